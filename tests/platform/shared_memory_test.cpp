#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "platform/fake_peer.h"
#include "platform/large_pages.h"
#include "platform/numa_report.h"
#include "platform/platform_test_support.h"
#include "platform/replica_slot.h"
#include "platform/shared_memory.h"
#include "platform/test_network.h"
#include "platform/text_helpers.h"

using namespace QV_NS;
using namespace QV_NS::platform_test;
using Eval::NNUE::Network;

namespace {

constexpr const char* PRIVATE_LINE =
    "Network replica 1: Local memory. Shared memory not supported by the OS. Local allocation fallback.";
constexpr const char* SHARED_LINE = "Network replica 1: Shared memory.";

// ------------------------------------------------------------ content hash

uint64_t ref_combine(uint64_t s, uint64_t v) { return s ^ (v + 0x9E3779B9ULL + (s << 6) + (s >> 2)); }

// The content hash recomputed from the byte offsets of the block layout.
uint64_t reference_content_hash(const Network& net) {
    const auto* b = reinterpret_cast<const unsigned char*>(&net);
    if (b[Eval::NNUE::NETWORK_SHARED_BYTES - 1] != 1)
        return 0;
    auto m = [b](size_t offset, size_t len) { return murmur_hash64(b + offset, len); };
    uint64_t s = 0;
    s = ref_combine(s, m(0, 2048));
    s = ref_combine(s, m(2048, 16932864));
    s = ref_combine(s, m(63575040, 1058304));
    s = ref_combine(s, m(16934912, 46640128));
    s = ref_combine(s, m(64633344, 2915008));
    uint64_t h = ref_combine(0, ref_combine(s, 0x23F47EB0));
    for (size_t k = 0; k < 16; ++k) {
        const size_t base = 67548352 + k * 35264;
        auto layer = [&](size_t bo, size_t bl, size_t wo, size_t wl, uint64_t n) {
            return ref_combine(ref_combine(ref_combine(0, m(base + bo, bl)), m(base + wo, wl)), 0xCC03DAE4 + n);
        };
        uint64_t t = 0;
        t = ref_combine(t, layer(0, 128, 128, 32768, 32));
        t = ref_combine(t, 0xF1C49E80);
        t = ref_combine(t, 0xF1C49E80);
        t = ref_combine(t, layer(32896, 128, 33024, 2048, 32));
        t = ref_combine(t, 0xF1C49E80);
        t = ref_combine(t, layer(35072, 4, 35136, 128, 1));
        h = ref_combine(h, ref_combine(t, 0x63337116));
    }
    return h;
}

TEST(NetworkContentHash, MatchesTheLayoutAndTheLoadedRule) {
    auto net = make_test_network(5);
    const uint64_t h = shm::network_content_hash(*net);
    EXPECT_EQ(h, reference_content_hash(*net));
    EXPECT_NE(h, 0u);

    net->loaded = 0;
    EXPECT_EQ(shm::network_content_hash(*net), 0u);
    net->loaded = 2;
    EXPECT_EQ(shm::network_content_hash(*net), 0u);
    net->loaded = 1;

    // Padding outside the arrays does not count; every array does.
    net->reserved[100] ^= 0xFF;
    net->stacks[3].l1_biases[31] = net->stacks[3].l1_biases[31];  // no change
    EXPECT_EQ(shm::network_content_hash(*net), h);
    auto flip = [&](void* p) {
        *static_cast<unsigned char*>(p) ^= 1;
        EXPECT_NE(shm::network_content_hash(*net), h);
        *static_cast<unsigned char*>(p) ^= 1;
    };
    flip(&net->biases[1023]);
    flip(&net->psq_weights[7][9]);
    flip(&net->threat_weights[45546][1023]);
    flip(&net->psq_psqt[0][0]);
    flip(&net->threat_psqt[1][15]);
    flip(&net->stacks[15].out_bias);
    flip(&net->stacks[0].l2_weights[2047]);
    EXPECT_EQ(shm::network_content_hash(*net), h);
}

TEST(SharedMemoryNames, Forms) {
    shm::SharedMemoryNames n = shm::shared_memory_names(1, 2, 3, "/base");
    char key[64];
    std::snprintf(key, sizeof key, "Local\\mw_1$2$3");
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016lx", (unsigned long)murmur_hash64(key, std::strlen(key)));
    EXPECT_EQ(n.name, std::string("/mw_") + hex);
    char dir[40];
    std::snprintf(dir, sizeof dir, "mwshm_%016lu", (unsigned long)murmur_hash64(n.name));
    EXPECT_EQ(n.socket_dir, std::string("/base/") + dir);
    EXPECT_EQ(n.lock_path, n.socket_dir + "/init_lock");
    EXPECT_EQ(n.socket_path, n.socket_dir + "/" + std::to_string(getpid()) + ".sock");
    EXPECT_EQ(n.bind_path, n.socket_dir + "/" + std::to_string(getpid()) + ".new");
    EXPECT_EQ(n.name.size(), 20u);
}

// ------------------------------------------------------------ directories

std::string user_dir(const TempDir& t) { return t.path() + "/marrowbay-" + std::to_string(getuid()); }

TEST(SocketRootDirectory, CreatedPrivateAndRechecked) {
    TempDir tmp;
    const std::string dir = user_dir(tmp);
    EXPECT_EQ(shm::socket_root_directory(tmp.path()), dir);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(shm::socket_root_directory(tmp.path()), dir);  // existing and fine
    chmod(dir.c_str(), 0755);
    EXPECT_FALSE(shm::socket_root_directory(tmp.path()).has_value());  // checked every time
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(shm::socket_root_directory(tmp.path()), dir);
    EXPECT_FALSE(shm::socket_root_directory(tmp.path() + "/missing").has_value());

    // A restrictive creation mask does not make a fresh directory unusable.
    TempDir other;
    const mode_t old_mask = umask(0177);
    EXPECT_EQ(shm::socket_root_directory(other.path()), user_dir(other));
    umask(old_mask);
}

// Each way the per-user directory can be unfit.
void unfit_directory(const TempDir& tmp, int how) {
    const std::string dir = user_dir(tmp);
    switch (how) {
    case 0:  // a symbolic link to a directory that is itself fine
        mkdir((tmp.path() + "/real").c_str(), 0700);
        symlink((tmp.path() + "/real").c_str(), dir.c_str());
        break;
    case 1:  // mode 0755
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0755);
        break;
    case 2:  // owned by another user
        mkdir(dir.c_str(), 0700);
        if (chown(dir.c_str(), 65534, 65534) != 0)
            ADD_FAILURE() << "chown";
        break;
    case 3:  // a plain file
        write_file(dir, "x");
        break;
    case 4:  // sticky bit on top of 0700
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 01700);
        break;
    }
}

TEST(SharedMemoryFallback, UnfitUserDirectoryGivesAPrivateCopy) {
    auto net = make_test_network(1);
    for (int how = 0; how < 5; ++how) {
        if (how == 2 && geteuid() != 0)
            continue;
        TempDir tmp;
        unfit_directory(tmp, how);
        EXPECT_FALSE(shm::socket_root_directory(tmp.path()).has_value()) << how;
        ReplicaSlot slot(net.get(), 1, tmp.path());
        EXPECT_EQ(replica_report_line(1, slot), PRIVATE_LINE) << how;
        EXPECT_EQ(std::memcmp(slot.network(), net.get(), sizeof(Network)), 0);
        EXPECT_TRUE(registered_large_page_length(slot.network()).has_value());
        EXPECT_TRUE(socket_files_below(tmp.path()).empty());
    }
}

TEST(SharedMemoryFallback, UnfitCopyDirectoryOrLockFileGivesAPrivateCopy) {
    auto net = make_test_network(1);
    for (int how = 0; how < 3; ++how) {
        TempDir tmp;
        const std::string root = *shm::socket_root_directory(tmp.path());
        shm::SharedMemoryNames n =
            shm::shared_memory_names(shm::network_content_hash(*net), shm::executable_hash(), 4, root);
        if (how == 0) {
            mkdir(n.socket_dir.c_str(), 0755);
            chmod(n.socket_dir.c_str(), 0755);
        } else if (how == 1) {
            mkdir((tmp.path() + "/elsewhere").c_str(), 0700);
            symlink((tmp.path() + "/elsewhere").c_str(), n.socket_dir.c_str());
        } else {
            mkdir(n.socket_dir.c_str(), 0700);
            write_file(tmp.path() + "/target", "");
            symlink((tmp.path() + "/target").c_str(), n.lock_path.c_str());
        }
        ReplicaSlot slot(net.get(), 4, tmp.path());
        EXPECT_EQ(replica_report_line(1, slot), PRIVATE_LINE) << how;
    }
}

// ------------------------------------------------------------ in-process sharing

// The permission field of the mapping that starts at `address`.
std::string mapping_permissions(const void* address) {
    FILE* f = std::fopen("/proc/self/maps", "r");
    char line[4096];
    std::string perms;
    while (std::fgets(line, sizeof line, f)) {
        char* rest = nullptr;
        if (std::strtoul(line, &rest, 16) == reinterpret_cast<unsigned long>(address)) {
            perms = std::string(std::strchr(line, ' ') + 1, 4);
            break;
        }
    }
    std::fclose(f);
    return perms;
}

TEST(SharedMemory, TwoSlotsOfOneKeyShareOneCopy) {
    TempDir tmp;
    auto net = make_test_network(2);
    const size_t fds = open_descriptor_count();
    {
        ReplicaSlot a(net.get(), 9, tmp.path());
        ReplicaSlot b(net.get(), 9, tmp.path());
        ReplicaSlot other(net.get(), 10, tmp.path());  // another hardware node
        EXPECT_EQ(replica_report_line(1, a), SHARED_LINE);
        EXPECT_EQ(replica_report_line(1, b), SHARED_LINE);
        const auto& sa = *std::get<1>(a.backend);
        const auto& sb = *std::get<1>(b.backend);
        const auto& so = *std::get<1>(other.backend);
        EXPECT_TRUE(sa.created);
        EXPECT_FALSE(sb.created);
        EXPECT_TRUE(so.created);
        EXPECT_NE(sa.socket_dir, so.socket_dir);
        EXPECT_EQ(sa.socket_path, sb.socket_path);
        EXPECT_NE(a.network(), b.network());  // two mappings ...
        EXPECT_EQ(mapping_permissions(a.network()), "r--s");
        EXPECT_EQ(mapping_permissions(b.network()), "r--s");
        // ... of one memory: what the creator's mapping holds, the other sees.
        EXPECT_EQ(std::memcmp(b.network(), net.get(), Eval::NNUE::NETWORK_SHARED_BYTES), 0);
        const auto* tail = reinterpret_cast<const unsigned char*>(a.network()) + Eval::NNUE::NETWORK_SHARED_BYTES;
        for (size_t i = 0; i < Eval::NNUE::NETWORK_BLOCK_SIZE - Eval::NNUE::NETWORK_SHARED_BYTES; ++i)
            ASSERT_EQ(tail[i], 0) << "bytes past the loaded flag stay zero";
        struct stat st_a, st_b;
        // Both mappings are 2 MiB aligned.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.network()) % TWO_MIB, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.network()) % TWO_MIB, 0u);
        // b bound its socket at the same path after a; tearing a down must
        // not remove b's file.
        ASSERT_EQ(lstat(sb.socket_path.c_str(), &st_b), 0);
        EXPECT_EQ(st_b.st_ino, sb.socket_ino);
        a = ReplicaSlot();
        EXPECT_EQ(lstat(sb.socket_path.c_str(), &st_a), 0) << "a's teardown removed b's socket";
        EXPECT_EQ(shm::registered_socket_count(), 2u);
    }
    EXPECT_TRUE(socket_files_below(tmp.path()).empty());
    EXPECT_EQ(shm::registered_socket_count(), 0u);
    EXPECT_EQ(open_descriptor_count(), fds);
}

TEST(SharedMemory, UnloadedNetworksShareOneCopy) {
    TempDir tmp;
    auto a_net = make_test_network(3, 0);
    auto b_net = make_test_network(4, 0);
    ReplicaSlot a(a_net.get(), 1, tmp.path());
    ReplicaSlot b(b_net.get(), 1, tmp.path());
    EXPECT_EQ(b.status(), REPLICA_STATUS_SHARED);
    EXPECT_FALSE(std::get<1>(b.backend)->created);
    EXPECT_EQ(std::memcmp(b.network(), a_net.get(), 4096), 0);
}

TEST(SharedMemory, StaleSocketIsRemovedAndSilentPeerTimesOut) {
    TempDir tmp;
    auto net = make_test_network(6);
    const std::string root = *shm::socket_root_directory(tmp.path());
    shm::SharedMemoryNames n =
        shm::shared_memory_names(shm::network_content_hash(*net), shm::executable_hash(), 2, root);
    mkdir(n.socket_dir.c_str(), 0700);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A socket file with nobody listening: what a killed process leaves.
    const std::string stale = n.socket_dir + "/1.sock";
    std::strcpy(addr.sun_path, stale.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
    // A peer that listens but never answers.
    const std::string silent = n.socket_dir + "/2.sock";
    std::strcpy(addr.sun_path, silent.c_str());
    int q = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(q, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(q, 5), 0);

    ReplicaSlot slot(net.get(), 2, tmp.path());
    EXPECT_EQ(replica_report_line(1, slot), SHARED_LINE);
    EXPECT_TRUE(std::get<1>(slot.backend)->created);
    EXPECT_NE(access(stale.c_str(), F_OK), 0) << "stale socket left behind";
    EXPECT_EQ(access(silent.c_str(), F_OK), 0) << "a live peer's socket is kept";
    close(q);
}

// ------------------------------------------------------------ hostile peers

// The descriptor count and mapping count before a step, to compare after it.
struct ResourceCounts {
    size_t fds = open_descriptor_count();
    size_t maps = mapping_count();
};

// Every way a candidate can fail to hand over a good copy. A memory file that
// can still be written, or any other kind of file, is refused even with the
// right size and content: it could change under the readers after the check.
struct BadAnswer {
    const char* what;
    std::function<void(int)> answer;
};

std::vector<BadAnswer> bad_answers(const Network& net, const Network& other, const std::string& plain_file) {
    constexpr size_t BLOCK = Eval::NNUE::NETWORK_BLOCK_SIZE;
    auto send_file = [](int c, int fd, char byte = 0) {
        send_with_fds(c, byte, {fd});
        close(fd);
    };
    return {
        {"no descriptor", [](int c) { send_with_fds(c, 0, {}); }},
        {"closes at once", [](int) {}},
        {"two descriptors",
         [&net](int c) {
             int a = memory_file(BLOCK, &net);
             int b = memory_file(BLOCK, &net);
             send_with_fds(c, 0, {a, b});
             close(a);
             close(b);
         }},
        {"short file", [&net, send_file](int c) { send_file(c, memory_file(4096, &net)); }},
        {"right size, wrong content", [&other, send_file](int c) { send_file(c, memory_file(BLOCK, &other)); }},
        {"not a file",
         [](int c) {
             int p[2];
             if (pipe(p) == 0) {
                 send_with_fds(c, 0, {p[0]});
                 close(p[0]);
                 close(p[1]);
             }
         }},
        {"wrong data byte", [&net, send_file](int c) { send_file(c, memory_file(BLOCK, &net), 7); }},
        {"unsealed memory file",
         [&net, send_file](int c) { send_file(c, memory_file(BLOCK, &net, Seals::None)); }},
        {"writable memory file",
         [&net, send_file](int c) { send_file(c, memory_file(BLOCK, &net, Seals::AllButWrite)); }},
        {"not a memory file",
         [plain_file, send_file](int c) { send_file(c, open(plain_file.c_str(), O_RDWR | O_CLOEXEC)); }},
    };
}

// A regular file of the block's size holding the network, as a peer could
// hand out instead of a memory file.
void write_plain_copy(const std::string& path, const Network& net) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (pwrite(fd, &net, Eval::NNUE::NETWORK_SHARED_BYTES, 0) != ssize_t(Eval::NNUE::NETWORK_SHARED_BYTES) ||
        ftruncate(fd, off_t(Eval::NNUE::NETWORK_BLOCK_SIZE)) != 0)
        ADD_FAILURE() << "plain copy";
    close(fd);
}

shm::SharedMemoryNames names_for(const TempDir& tmp, const Network& net, uint64_t discriminator) {
    const std::string root = *shm::socket_root_directory(tmp.path());
    return shm::shared_memory_names(shm::network_content_hash(net), shm::executable_hash(), discriminator, root);
}

const shm::SharedMemory& shared_of(const ReplicaSlot& slot) { return *std::get<1>(slot.backend); }

// The network the engine shares, another one, a plain file holding the
// first, and the bad answers made of them.
struct BadAnswerSet {
    BadAnswerSet() { write_plain_copy(plain, *net); }

    std::unique_ptr<Network> net = make_test_network(7);
    std::unique_ptr<Network> other = make_test_network(8);
    TempDir files;
    const std::string plain = files.path() + "/plain_copy";
    const std::vector<BadAnswer> answers = bad_answers(*net, *other, plain);
};

TEST(SharedMemoryFallback, BadPeerAloneIsSkippedAndTheCopyIsCreatedAndServed) {
    const BadAnswerSet set;
    const std::unique_ptr<Network>& net = set.net;
    {
        // The control, first: a correct, sealed answer is taken as it is. It
        // also settles what a process sets up once for its first threads
        // (stacks, malloc arenas) before resources are counted.
        TempDir tmp;
        shm::SharedMemoryNames n = names_for(tmp, *net, 3);
        ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
        const int good = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
        {
            FakeServer server(n.socket_dir + "/1.sock", [good](int c) { send_with_fds(c, 0, {good}); });
            ReplicaSlot slot(net.get(), 3, tmp.path());
            EXPECT_EQ(replica_report_line(1, slot), SHARED_LINE);
            ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED);
            EXPECT_FALSE(shared_of(slot).created);
            EXPECT_EQ(mapping_inode(slot.network()), file_inode(good));
            ReplicaSlot next(net.get(), 3, tmp.path());  // as many threads as below
            EXPECT_EQ(mapping_inode(next.network()), file_inode(good));
        }
        close(good);
    }
    for (const BadAnswer& bad : set.answers) {
        TempDir tmp;
        shm::SharedMemoryNames n = names_for(tmp, *net, 3);
        ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
        const ResourceCounts before;
        {
            FakeServer server(n.socket_dir + "/1.sock", bad.answer);
            ReplicaSlot creator(net.get(), 3, tmp.path());
            EXPECT_EQ(replica_report_line(1, creator), SHARED_LINE) << bad.what;
            ASSERT_EQ(creator.status(), REPLICA_STATUS_SHARED) << bad.what;
            EXPECT_EQ(server.answered, 1) << bad.what;
            EXPECT_TRUE(shared_of(creator).created) << bad.what;
            EXPECT_EQ(std::memcmp(creator.network(), net.get(), Eval::NNUE::NETWORK_SHARED_BYTES), 0);
            // The next one to come shares what this one serves, the bad
            // entry notwithstanding.
            ReplicaSlot next(net.get(), 3, tmp.path());
            EXPECT_EQ(replica_report_line(1, next), SHARED_LINE) << bad.what;
            ASSERT_EQ(next.status(), REPLICA_STATUS_SHARED) << bad.what;
            EXPECT_FALSE(shared_of(next).created) << bad.what;
            EXPECT_EQ(mapping_inode(next.network()), mapping_inode(creator.network())) << bad.what;
        }
        EXPECT_EQ(open_descriptor_count(), before.fds) << bad.what << ": descriptors leaked";
        EXPECT_EQ(mapping_count(), before.maps) << bad.what << ": mappings leaked";
    }
}

TEST(SharedMemoryFallback, BadPeerIsSkippedForTheNextGoodOne) {
    const BadAnswerSet set;
    const std::unique_ptr<Network>& net = set.net;
    const std::vector<BadAnswer>& answers = set.answers;
    const int good_copy = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
    // The first case runs twice, the first time unchecked: it settles what a
    // process sets up once for its first threads (stacks, malloc arenas).
    for (size_t i = 0; i <= answers.size(); ++i) {
        const BadAnswer& bad = answers[i == 0 ? 0 : i - 1];
        TempDir tmp;
        shm::SharedMemoryNames n = names_for(tmp, *net, 3);
        ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
        // Two servers, both asked at once; whichever the listing gives first
        // answers badly, and the other answers only once the engine is done
        // with that answer (it closes the connection), so that the good copy
        // is reached only past the bad one. The peers' time is generous: the
        // order is what is tested, not the clock.
        std::atomic<int> bad_index{-1};
        std::atomic<bool> bad_done{false};
        auto answer = [&, bad](int index) {
            return [&, bad, index](int c) {
                if (index == bad_index.load()) {
                    bad.answer(c);
                    shutdown(c, SHUT_WR);
                    pollfd p{c, POLLIN, 0};
                    char byte;
                    if (poll(&p, 1, 30000) == 1 && read(c, &byte, 1) < 0)
                        ADD_FAILURE() << "read";
                    bad_done = true;
                } else {
                    for (int waited = 0; !bad_done && waited < 30000; ++waited)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    send_with_fds(c, 0, {good_copy});
                }
            };
        };
        shm::SharingLimits limits;
        limits.candidate_timeout_ms = 60000;
        limits.candidate_budget_ms = 60000;
        const ResourceCounts before;
        {
            FakeServer first(n.socket_dir + "/1.sock", answer(0));
            FakeServer second(n.socket_dir + "/2.sock", answer(1));
            const std::vector<std::string> order = sockets_in_listing_order(n.socket_dir);
            ASSERT_EQ(order.size(), 2u);
            bad_index = order[0] == n.socket_dir + "/1.sock" ? 0 : 1;
            const FakeServer& bad_server = bad_index == 0 ? first : second;
            const FakeServer& good_server = bad_index == 0 ? second : first;

            ReplicaSlot slot(net.get(), 3, tmp.path(), limits);
            EXPECT_EQ(replica_report_line(1, slot), SHARED_LINE) << bad.what;
            ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED) << bad.what;
            EXPECT_FALSE(shared_of(slot).created) << bad.what;
            EXPECT_TRUE(bad_done) << bad.what;
            EXPECT_EQ(bad_server.answered, 1) << bad.what;
            EXPECT_EQ(good_server.answered, 1) << bad.what;
            EXPECT_EQ(mapping_inode(slot.network()), file_inode(good_copy)) << bad.what;
        }
        if (i == 0)
            continue;
        EXPECT_EQ(open_descriptor_count(), before.fds) << bad.what << ": descriptors leaked";
        EXPECT_EQ(mapping_count(), before.maps) << bad.what << ": mappings leaked";
    }
    close(good_copy);
}

// Sockets that take the connection but never answer (a stopped or hung
// process) are all asked at once, each for its own time, within the budget.
TEST(SharedMemoryFallback, SilentPeersAreAskedAtOnce) {
    struct Case {
        const char* what;
        int timeout_ms;
        int budget_ms;
        bool good_listed_last;
        const char* line;
        bool created;
    };
    const Case cases[] = {
        // Nothing is added beside peers that had no time to answer.
        {"budget ends first", 1000, 200, false, PRIVATE_LINE, false},
        // Silent for all their time: the lock holder makes the copy.
        {"silent throughout", 100, 30000, false, SHARED_LINE, true},
        // Each silent peer's time is the whole budget, so asking them one
        // after another would never reach the good server behind them.
        {"good server behind", 30000, 30000, true, SHARED_LINE, false},
    };
    auto net = make_test_network(6);
    const int good_copy = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
    for (const Case& c : cases) {
        TempDir tmp;
        shm::SharedMemoryNames n = names_for(tmp, *net, 2);
        ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
        constexpr size_t SOCKETS = 5;
        std::map<std::string, int> silent;
        for (size_t i = 1; i <= SOCKETS; ++i) {
            const std::string path = n.socket_dir + "/" + std::to_string(i) + ".sock";
            silent[path] = listening_socket(path);
        }
        std::unique_ptr<FakeServer> good;
        if (c.good_listed_last) {
            const std::string last = sockets_in_listing_order(n.socket_dir).back();
            good = std::make_unique<FakeServer>(last, silent[last],
                                                [good_copy](int s) { send_with_fds(s, 0, {good_copy}); });
            silent.erase(last);
        }
        shm::SharingLimits limits;
        limits.candidate_timeout_ms = c.timeout_ms;
        limits.candidate_budget_ms = c.budget_ms;
        {
            ReplicaSlot slot(net.get(), 2, tmp.path(), limits);
            EXPECT_EQ(replica_report_line(1, slot), c.line) << c.what;
            if (slot.status() == REPLICA_STATUS_SHARED)
                EXPECT_EQ(shared_of(slot).created, c.created) << c.what;
            if (good) {
                EXPECT_EQ(mapping_inode(slot.network()), file_inode(good_copy)) << c.what;
                EXPECT_EQ(good->answered, 1) << c.what;
            }
        }
        size_t asked = 0;
        for (const auto& [path, q] : silent) {
            pollfd p{q, POLLIN, 0};
            asked += poll(&p, 1, 0) == 1;  // a connection waits to be accepted
            close(q);
        }
        EXPECT_EQ(asked, silent.size()) << c.what << ": a silent peer was not asked";
        good.reset();
        EXPECT_EQ(socket_files_below(tmp.path()).size(), silent.size()) << c.what << ": only the peers' own sockets";
    }
    close(good_copy);
}

// A sealed memory file of the block's size with the loaded byte set and
// every other page unwritten: a wrong copy that is turned away only after a
// full map and hash. Reading it through a mapping gives it its pages, so its
// size in blocks shows afterwards whether it was checked.
int unwritten_wrong_copy() {
    const int fd = memfd_create("wrong", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const char loaded = 1;
    if (ftruncate(fd, off_t(Eval::NNUE::NETWORK_BLOCK_SIZE)) != 0 ||
        pwrite(fd, &loaded, 1, off_t(Eval::NNUE::NETWORK_SHARED_BYTES - 1)) != 1 ||
        fcntl(fd, F_ADD_SEALS, shm::REQUIRED_SEALS) != 0)
        ADD_FAILURE() << "wrong copy";
    return fd;
}

bool was_read(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && size_t(st.st_blocks) * 512 >= Eval::NNUE::NETWORK_BLOCK_SIZE / 2;
}

// Checking one wrong copy costs more than the whole budget here, so at most
// the first answer may be checked: every further one would be taken after the
// budget ran out. Those not taken had no time, so no copy is added beside them.
TEST(SharedMemoryFallback, BudgetIsCheckedBeforeEachAnswer) {
    {
        const int fd = unwritten_wrong_copy();
        const auto* p = static_cast<const volatile char*>(
            mmap(nullptr, Eval::NNUE::NETWORK_BLOCK_SIZE, PROT_READ, MAP_PRIVATE, fd, 0));
        ASSERT_NE(p, MAP_FAILED);
        for (size_t at = 0; at < Eval::NNUE::NETWORK_BLOCK_SIZE; at += 4096)
            (void)p[at];
        munmap(const_cast<char*>(p), Eval::NNUE::NETWORK_BLOCK_SIZE);
        const bool counts = was_read(fd);
        close(fd);
        if (!counts)
            GTEST_SKIP() << "reading a memory file does not give it pages on this kernel";
    }
    TempDir tmp;
    auto net = make_test_network(16);
    shm::SharedMemoryNames n = names_for(tmp, *net, 9);
    ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
    constexpr int HOSTILE = 8;
    std::vector<int> copies;
    std::vector<std::unique_ptr<FakeServer>> servers;
    for (int i = 0; i < HOSTILE; ++i) {
        const int fd = unwritten_wrong_copy();
        copies.push_back(fd);
        servers.push_back(std::make_unique<FakeServer>(n.socket_dir + "/" + std::to_string(i) + ".sock",
                                                       [fd](int c) { send_with_fds(c, 0, {fd}); }));
    }
    shm::SharingLimits limits;
    limits.candidate_timeout_ms = 30000;
    limits.candidate_budget_ms = 1;
    {
        ReplicaSlot slot(net.get(), 9, tmp.path(), limits);
        EXPECT_EQ(replica_report_line(1, slot), PRIVATE_LINE);
    }
    servers.clear();
    int checked = 0;
    for (const int fd : copies) {
        checked += was_read(fd);
        close(fd);
    }
    EXPECT_LE(checked, 1) << "answers were checked after the budget ran out";
}

TEST(SharedMemoryFallback, LockHeldElsewhereIsWaitedForOnlySoLong) {
    TempDir tmp;
    auto net = make_test_network(14);
    shm::SharedMemoryNames n = names_for(tmp, *net, 8);
    ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
    const int held = open(n.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    shm::SharingLimits limits;
    limits.lock_wait_ms = 100;
    {
        // Nobody serves: without the lock no copy may be made.
        ReplicaSlot slot(net.get(), 8, tmp.path(), limits);
        EXPECT_EQ(replica_report_line(1, slot), PRIVATE_LINE);
        EXPECT_TRUE(socket_files_below(tmp.path()).empty());
    }
    {
        // A server is still asked after the wait: attaching needs no lock,
        // and the attached copy is served on.
        const int good = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
        FakeServer server(n.socket_dir + "/1.sock", [good](int c) { send_with_fds(c, 0, {good}); });
        ReplicaSlot slot(net.get(), 8, tmp.path(), limits);
        EXPECT_EQ(replica_report_line(1, slot), SHARED_LINE);
        ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED);
        EXPECT_FALSE(shared_of(slot).created);
        EXPECT_EQ(mapping_inode(slot.network()), file_inode(good));
        const int served = receive_fd_from(shared_of(slot).socket_path);
        ASSERT_GE(served, 0);
        EXPECT_EQ(file_inode(served), file_inode(good));
        close(served);
        close(good);
    }
    close(held);
    ReplicaSlot slot(net.get(), 8, tmp.path(), limits);
    EXPECT_EQ(replica_report_line(1, slot), SHARED_LINE);
}

// ------------------------------------------------------------ sealed copies

TEST(SharedMemory, SealedCopyCannotBeWrittenOrTruncated) {
    TempDir tmp;
    auto net = make_test_network(13);
    ReplicaSlot creator(net.get(), 6, tmp.path());
    ReplicaSlot reader(net.get(), 6, tmp.path());
    ASSERT_EQ(creator.status(), REPLICA_STATUS_SHARED);
    ASSERT_EQ(reader.status(), REPLICA_STATUS_SHARED);
    ASSERT_FALSE(shared_of(reader).created);
    // The descriptor exactly as any process of the user receives it.
    const int fd = receive_fd_from(shared_of(creator).socket_path);
    ASSERT_GE(fd, 0);
    const int seals = fcntl(fd, F_GET_SEALS);
    EXPECT_EQ(seals & shm::REQUIRED_SEALS, shm::REQUIRED_SEALS);
    EXPECT_TRUE(seals & F_SEAL_SEAL) << "the seals themselves can still change";
    // A second, writable open of the same file, as a process could make
    // through /proc.
    const int reopened = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reopened, 0);

    constexpr off_t BLOCK = off_t(Eval::NNUE::NETWORK_BLOCK_SIZE);
    const char byte = 0x55;
    struct Attempt {
        const char* what;
        std::function<bool()> succeeded;
    } attempts[] = {
        {"pwrite", [&] { return pwrite(fd, &byte, 1, 4096) >= 0; }},
        {"write through a fresh open", [&] { return write(reopened, &byte, 1) >= 0; }},
        {"truncate to half", [&] { return ftruncate(fd, BLOCK / 2) == 0; }},
        {"truncate to zero", [&] { return ftruncate(reopened, 0) == 0; }},
        {"grow", [&] { return ftruncate(fd, BLOCK + 4096) == 0; }},
        {"punch a hole", [&] { return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 1 << 21) == 0; }},
        {"allocate past the end", [&] { return fallocate(fd, 0, BLOCK, 4096) == 0; }},
        {"writable shared mapping",
         [&] {
             void* p = mmap(nullptr, size_t(BLOCK), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             if (p == MAP_FAILED)
                 return false;
             munmap(p, size_t(BLOCK));
             return true;
         }},
        {"more seals", [&] { return fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) == 0; }},
    };
    for (const Attempt& a : attempts) {
        errno = 0;
        EXPECT_FALSE(a.succeeded()) << a.what;
        EXPECT_EQ(errno, EPERM) << a.what;
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, BLOCK);
    close(reopened);
    close(fd);
    EXPECT_EQ(std::memcmp(creator.network(), net.get(), Eval::NNUE::NETWORK_SHARED_BYTES), 0);
    EXPECT_EQ(std::memcmp(reader.network(), net.get(), Eval::NNUE::NETWORK_SHARED_BYTES), 0);
}

// ------------------------------------------------------------ file modes

mode_t mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SharedMemory, LockAndSocketFilesGetTheirModeWhateverTheMask) {
    TempDir tmp;
    auto net = make_test_network(15);
    shm::SharedMemoryNames n = names_for(tmp, *net, 7);
    {
        const mode_t old_mask = umask(0377);
        ReplicaSlot slot(net.get(), 7, tmp.path());
        umask(old_mask);
        ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED);
        EXPECT_EQ(mode_of(n.lock_path), 0600u);
        EXPECT_EQ(mode_of(shared_of(slot).socket_path), 0600u);
    }
    // A lock file that a strict mask left read-only before is put right.
    ASSERT_EQ(chmod(n.lock_path.c_str(), 0400), 0);
    ReplicaSlot slot(net.get(), 7, tmp.path());
    EXPECT_EQ(slot.status(), REPLICA_STATUS_SHARED);
    EXPECT_EQ(mode_of(n.lock_path), 0600u);
}

TEST(SharedMemoryFallback, PeerOfAnotherUserIsNotTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir tmp;
    auto net = make_test_network(9);
    const std::string root = *shm::socket_root_directory(tmp.path());
    shm::SharedMemoryNames n =
        shm::shared_memory_names(shm::network_content_hash(*net), shm::executable_hash(), 3, root);
    ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
    // A server whose socket was made by another user (credentials are those
    // of the process that listened): start it from a thread that switched its
    // effective user id. The answer itself would be correct.
    int a = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
    std::unique_ptr<FakeServer> server;
    // Let the other user reach the copy's directory.
    chmod(tmp.path().c_str(), 0711);
    chmod(root.c_str(), 0711);
    chmod(n.socket_dir.c_str(), 0777);
    std::thread([&] {
        // Thread-local credentials: the raw system call changes only this
        // thread (and the server thread it starts).
        if (syscall(SYS_setresuid, -1, 65534, -1) != 0) {
            ADD_FAILURE() << "setresuid";
            return;
        }
        server = std::make_unique<FakeServer>(n.socket_dir + "/1.sock", [a](int c) { send_with_fds(c, 0, {a}); });
        if (syscall(SYS_setresuid, -1, 0, -1) != 0)
            ADD_FAILURE() << "setresuid back";
    }).join();
    chmod(n.socket_dir.c_str(), 0700);
    chmod(root.c_str(), 0700);
    ASSERT_TRUE(server);
    struct stat st;
    ASSERT_EQ(lstat((n.socket_dir + "/1.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    // Its copy is not taken: this process makes and serves its own.
    ReplicaSlot slot(net.get(), 3, tmp.path());
    EXPECT_EQ(replica_report_line(1, slot), SHARED_LINE);
    ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED);
    EXPECT_TRUE(shared_of(slot).created);
    EXPECT_NE(mapping_inode(slot.network()), file_inode(a));
    server.reset();
    close(a);
}

// A client removes a candidate that refuses it, as one left by a process
// that is gone. A server's socket must therefore never stand under a
// candidate name before it listens: it gets that name only by a rename.
TEST(SharedMemory, ServerSocketGetsItsNameOnlyOnceListening) {
    TempDir tmp;
    auto net = make_test_network(17);
    shm::SharedMemoryNames n = names_for(tmp, *net, 11);
    ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
    {
        // What an earlier process of this id left, killed while binding.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, n.bind_path.c_str());
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(s);
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, n.socket_dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ReplicaSlot slot(net.get(), 11, tmp.path());
    ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED);
    ASSERT_EQ(shared_of(slot).socket_path, n.socket_path);

    const std::string own = n.socket_path.substr(n.socket_dir.size() + 1);
    int renamed_in = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = read(watch, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = e->len ? e->name : "";
            if (name.size() > 4 && name.compare(name.size() - 5, 5, ".sock") == 0) {
                EXPECT_FALSE(e->mask & IN_CREATE) << name << " was bound in place, before it listened";
                renamed_in += (e->mask & IN_MOVED_TO) && name == own;
            }
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    close(watch);
    EXPECT_EQ(renamed_in, 1);
    EXPECT_NE(access(n.bind_path.c_str(), F_OK), 0) << "the socket's first name is left behind";
    const int served = receive_fd_from(n.socket_path);
    ASSERT_GE(served, 0);
    EXPECT_EQ(file_inode(served), mapping_inode(slot.network()));
    close(served);
}

// ------------------------------------------------------------ teardown

TEST(SharedMemory, TeardownAndExitHandlerRemoveOnlyTheirOwnSocket) {
    TempDir tmp;
    auto net = make_test_network(11);
    std::string path;
    {
        ReplicaSlot slot(net.get(), 5, tmp.path());
        ASSERT_EQ(slot.status(), REPLICA_STATUS_SHARED);
        path = std::get<1>(slot.backend)->socket_path;
        // Something else now sits at the path.
        unlink(path.c_str());
        FakeServer replacement(path, [](int) {});
        shm::unlink_registered_sockets();
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the exit handler removed a foreign file";
        slot = ReplicaSlot();
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << "teardown removed a foreign file";
    }
    {
        ReplicaSlot slot(net.get(), 5, tmp.path());
        shm::unlink_registered_sockets();
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the exit handler left our socket";
    }
}

TEST(SharedMemoryServer, BacksOffWhenOutOfDescriptors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
            TempDir tmp;
            auto net = make_test_network(12);
            ReplicaSlot slot(net.get(), 1, tmp.path());
            if (slot.status() != REPLICA_STATUS_SHARED)
                return 3;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, std::get<1>(slot.backend)->socket_path.c_str());
            // One ordinary client first: the server thread is running (and has
            // everything it needs) before the descriptors run out. Read on to
            // the end: the server has closed its side of the connection then,
            // so the descriptor it used is not freed after the filling below
            // (the accept would then succeed and never back off).
            int first = socket(AF_UNIX, SOCK_STREAM, 0);
            char byte;
            if (connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                recv(first, &byte, 1, 0) != 1 || recv(first, &byte, 1, 0) != 0)
                return 6;
            close(first);
            int client = socket(AF_UNIX, SOCK_STREAM, 0);
            // Use up every descriptor number, so that accepting the pending
            // connection fails with EMFILE for as long as this lasts.
            rlimit lim{};
            getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &lim);
            std::vector<int> filler;
            while (true) {
                int f = dup(0);
                if (f < 0)
                    break;
                filler.push_back(f);
            }
            const bool connected = connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            // Wait until the server has met the full descriptor table at least
            // once (a loaded machine may take a while to schedule it), then
            // give a spinning server time to show itself.
            if (connected) {
                for (int i = 0; i < 1000 && shm::SERVER_ACCEPT_BACKOFFS.load() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
            const uint64_t waits = shm::SERVER_ACCEPT_BACKOFFS.load();
            for (int f : filler)
                close(f);
            close(client);
            if (!connected)
                return 4;
            // A spinning server fails the accept millions of times here; one
            // that backs off 100 ms at a time at most a few hundred times.
            return waits >= 1 && waits < 1000 ? 0 : 5;
    };
    EXPECT_EXIT(std::exit(run()), testing::ExitedWithCode(0), "");
}

}  // namespace
