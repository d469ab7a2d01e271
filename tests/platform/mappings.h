// What this process has mapped, as the shared-memory tests and their peer
// process both need to see it.
#pragma once

namespace QV_NS::platform_test {

// The inode of the memory-file mapping that starts at `address` (0 if none).
unsigned long mapping_inode(const void* address);
// The inode of an open file.
unsigned long file_inode(int fd);

}  // namespace QV_NS::platform_test
