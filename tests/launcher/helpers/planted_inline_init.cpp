// Second source of the initialiser-list fixture, linked after planted_init.cpp
// as a later source of an engine copy is: no stream set-up of its own and,
// chosen by PLANT, one global whose dynamic initialiser the compiler gives an
// initialiser list of its own (in the global's COMDAT group), which the
// partial link keeps beside the first source's list. The initialisers call
// nothing, so only the globals they build give them away.
#include <x86intrin.h>

#if PLANT == 5  // an inline variable
inline unsigned long long planted_seed = __rdtsc();
unsigned long long read_planted_seed() { return planted_seed; }
#elif PLANT == 6  // a template's static member
template <typename T>
struct Planted_table {
    static T value;
};
template <typename T>
T Planted_table<T>::value = static_cast<T>(__rdtsc());
unsigned read_planted_table() { return Planted_table<unsigned>::value; }
#endif
