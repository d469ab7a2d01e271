// Fixture for the check that drops a copy's initialiser list: one source of
// an engine copy as it may be (it includes <iostream>, whose stream set-up is
// the one initialiser allowed) and, chosen by PLANT, one kind of code the C
// runtime would run for it. Compiled once per kind; never linked.
#include <cstdlib>
#include <iostream>

void write_line() { std::cout << "line\n"; }

#if PLANT == 1  // a global with a constructor
struct Planted {
    Planted();
    int value;
};
[[gnu::noinline]] Planted::Planted() : value(std::rand()) {}
Planted planted;
#elif PLANT == 2  // a dynamic initialiser storing into a file-local object
static volatile int source;
static int copied = source;
int read_copied() { return copied; }
#elif PLANT == 3  // a constructor function
[[gnu::constructor]] static void seed() { std::srand(1); }
#elif PLANT == 4  // a global with a constructor and an initialisation priority
struct Early {
    Early() { std::srand(2); }
};
[[gnu::init_priority(200)]] Early early;
#endif
