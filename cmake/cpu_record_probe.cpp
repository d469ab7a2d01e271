// Links the compiler runtime's processor record as the launcher does, so that
// the build can read how many feature words the record holds.
extern "C" unsigned int __cpu_features2[];

int main() {
    __builtin_cpu_init();
    return static_cast<int>(__cpu_features2[0] & 1u);
}
