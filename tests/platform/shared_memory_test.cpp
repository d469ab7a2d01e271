#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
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
#include <memory>
#include <thread>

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

// A memory file of `size` bytes holding the start of `net`.
int memory_file(size_t size, const Network* net) {
    int fd = memfd_create("fake", MFD_CLOEXEC);
    if (ftruncate(fd, off_t(size)) != 0)
        ADD_FAILURE() << "ftruncate";
    if (net) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::memcpy(p, net, std::min(size, Eval::NNUE::NETWORK_SHARED_BYTES));
        munmap(p, size);
    }
    return fd;
}

void send_with_fds(int conn, char byte, const std::vector<int>& fds) {
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    sendmsg(conn, &msg, MSG_NOSIGNAL);
}

// A server at `path` that answers every connection with `answer` until it
// is dropped.
class FakeServer {
public:
    FakeServer(const std::string& path, std::function<void(int)> answer) : path_(path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener_, 5) != 0)
            ADD_FAILURE() << "fake server " << path;
        if (pipe2(stop_, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe";
        thread_ = std::thread([this, answer] {
            while (true) {
                pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (poll(p, 2, -1) <= 0 || p[1].revents)
                    return;
                int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0)
                    continue;
                // Counted before the answer goes out: the client may check
                // the count as soon as it has read (or missed) the answer.
                ++answered;
                answer(conn);
                close(conn);
            }
        });
    }
    ~FakeServer() {
        close(stop_[1]);
        thread_.join();
        close(stop_[0]);
        close(listener_);
        unlink(path_.c_str());
    }
    std::atomic<int> answered{0};

private:
    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

TEST(SharedMemoryFallback, HostilePeersGiveAPrivateCopy) {
    auto net = make_test_network(7);
    auto other = make_test_network(8);
    struct Case {
        const char* what;
        std::function<void(int)> answer;
        const char* line;
    } cases[] = {
        {"no descriptor", [](int c) { send_with_fds(c, 0, {}); }, PRIVATE_LINE},
        {"closes at once", [](int) {}, PRIVATE_LINE},
        {"two descriptors",
         [&](int c) {
             int a = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
             int b = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
             send_with_fds(c, 0, {a, b});
             close(a);
             close(b);
         },
         PRIVATE_LINE},
        {"short file",
         [&](int c) {
             int a = memory_file(4096, net.get());
             send_with_fds(c, 0, {a});
             close(a);
         },
         PRIVATE_LINE},
        {"right size, wrong content",
         [&](int c) {
             int a = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, other.get());
             send_with_fds(c, 0, {a});
             close(a);
         },
         PRIVATE_LINE},
        {"not a file",
         [&](int c) {
             int p[2];
             if (pipe(p) == 0) {
                 send_with_fds(c, 0, {p[0]});
                 close(p[0]);
                 close(p[1]);
             }
         },
         PRIVATE_LINE},
        {"wrong data byte",
         [&](int c) {
             int a = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
             send_with_fds(c, 7, {a});
             close(a);
         },
         PRIVATE_LINE},
        // The control case: a correct answer is taken.
        {"correct",
         [&](int c) {
             int a = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
             send_with_fds(c, 0, {a});
             close(a);
         },
         SHARED_LINE},
    };
    // The correct case goes first as well, unchecked: it settles what a
    // process sets up once for its first threads (stacks, malloc arenas).
    std::vector<const Case*> order{&cases[std::size(cases) - 1]};
    for (const Case& c : cases)
        order.push_back(&c);
    for (size_t i = 0; i < order.size(); ++i) {
        const Case& c = *order[i];
        TempDir tmp;
        const std::string root = *shm::socket_root_directory(tmp.path());
        shm::SharedMemoryNames n =
            shm::shared_memory_names(shm::network_content_hash(*net), shm::executable_hash(), 3, root);
        ASSERT_EQ(mkdir(n.socket_dir.c_str(), 0700), 0);
        const size_t fds = open_descriptor_count();
        const size_t maps = mapping_count();
        {
            FakeServer server(n.socket_dir + "/1.sock", c.answer);
            {
                ReplicaSlot slot(net.get(), 3, tmp.path());
                EXPECT_EQ(replica_report_line(1, slot), c.line) << c.what;
                EXPECT_EQ(server.answered, 1) << c.what;
                if (slot.status() == REPLICA_STATUS_SHARED)
                    EXPECT_FALSE(std::get<1>(slot.backend)->created);
                EXPECT_EQ(std::memcmp(slot.network(), net.get(), Eval::NNUE::NETWORK_SHARED_BYTES), 0);
            }
        }
        if (i == 0)
            continue;
        EXPECT_EQ(open_descriptor_count(), fds) << c.what << ": descriptors leaked";
        EXPECT_EQ(mapping_count(), maps) << c.what << ": mappings leaked";
    }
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
    ReplicaSlot slot(net.get(), 3, tmp.path());
    EXPECT_EQ(replica_report_line(1, slot), PRIVATE_LINE);
    server.reset();
    close(a);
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
            // everything it needs) before the descriptors run out.
            int first = socket(AF_UNIX, SOCK_STREAM, 0);
            char byte;
            if (connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                recv(first, &byte, 1, 0) != 1)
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
            if (connected)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            const uint64_t waits = shm::SERVER_ACCEPT_BACKOFFS.load();
            for (int f : filler)
                close(f);
            close(client);
            if (!connected)
                return 4;
            // A spinning server fails the accept millions of times here.
            return waits >= 1 && waits < 1000 ? 0 : 5;
    };
    EXPECT_EXIT(std::exit(run()), testing::ExitedWithCode(0), "");
}

}  // namespace
