/*
 * Finds the inode behind a mapping or an open descriptor, so that a caller can compare the two.
 */
#include "platform/mappings.h"

#include <sys/stat.h>

#include <cstdio>

namespace QV_NS::platform_test {

unsigned long mapping_inode(const void* address) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps)
        return 0;
    char line[4096];
    unsigned long inode = 0;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start, end, offset, ino;
        char perms[8], dev[16];
        // Only an exact start address matches; one inside a mapping yields 0, as does an anonymous
        // mapping, whose inode field is 0.
        if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu", &start, &end, perms, &offset, dev, &ino) == 6 &&
            start == reinterpret_cast<unsigned long>(address)) {
            inode = ino;
            break;
        }
    }
    std::fclose(maps);
    return inode;
}

unsigned long file_inode(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace QV_NS::platform_test
