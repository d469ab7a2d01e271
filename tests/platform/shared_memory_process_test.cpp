// Several engine-like processes (the peer helper) meeting in a private
// rendezvous directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_peer.h"
#include "platform/mappings.h"
#include "platform/numa_config.h"
#include "platform/platform_test_support.h"
#include "platform/test_network.h"

using namespace QV_NS;
using namespace QV_NS::platform_test;

namespace {

constexpr const char* SHARED_LINE = "Network replica 1: Shared memory.";
constexpr const char* PRIVATE_LINE =
    "Network replica 1: Local memory. Shared memory not supported by the OS. Local allocation fallback.";

struct PeerReport {
    std::vector<std::string> replicas;
    unsigned long inode = 0;
    bool created = false;
    bool ready = false;
};

class Peer {
public:
    // Starts the helper, as the user "nobody" when asked, and reads its
    // report unless told to leave that for later.
    Peer(const std::string& tmp, const std::vector<std::string>& extra = {}, bool as_nobody = false,
         bool read_now = true) {
        std::vector<std::string> argv;
        if (as_nobody)
            argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        argv.push_back(peer_path());
        argv.insert(argv.end(), {"--tmp", tmp});
        argv.insert(argv.end(), extra.begin(), extra.end());
        started_ = child_.start(argv);
        if (read_now)
            read_report();
    }
    void read_report() {
        if (!started_)
            return;
        for (const std::string& line : child_.read_until("READY")) {
            if (line.rfind("REPORT ", 0) == 0)
                report.replicas.push_back(line.substr(7));
            else if (line.rfind("INODE ", 0) == 0)
                report.inode = std::stoul(line.substr(6));
            else if (line == "CREATED 1")
                report.created = true;
            else if (line == "READY")
                report.ready = true;
        }
    }
    // Tears down and exits; true when it said so and exited with status 0.
    bool finish(const char* command = "exit") {
        child_.send(command);
        child_.close_input();
        bool done = std::string(command) != "exit" || child_.read_line() == std::optional<std::string>("DONE");
        const int status = child_.wait();
        return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void kill() { child_.kill_now(); }
    pid_t pid() const { return child_.pid(); }

    PeerReport report;

private:
    ChildProcess child_;
    bool started_ = false;
};

// `later` took the copy `first` made instead of making one of its own.
void expect_attached_to(const Peer& later, const Peer& first, const char* why = "") {
    EXPECT_EQ(later.report.replicas, std::vector<std::string>{SHARED_LINE}) << why;
    EXPECT_FALSE(later.report.created) << why;
    EXPECT_EQ(later.report.inode, first.report.inode) << why;
}

// The one copy directory below the user directory of `uid` (empty if none).
std::string only_copy_directory(const std::string& tmp, uid_t uid) {
    std::string dir;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp + "/marrowbay-" + std::to_string(uid), ec))
        dir = e.path().string();
    return dir;
}

// Runs one process that makes the copy directory below `tmp` and leaves;
// `dir` is that directory.
void leave_copy_directory(const TempDir& tmp, std::string* dir) {
    Peer first(tmp.path());
    ASSERT_TRUE(first.report.ready);
    EXPECT_TRUE(first.finish());
    *dir = only_copy_directory(tmp.path(), geteuid());
    ASSERT_FALSE(dir->empty());
}

std::string pid_socket_name(pid_t pid) { return std::to_string(pid) + ".sock"; }

bool has_socket_of(const std::vector<std::string>& socks, pid_t pid) {
    for (const std::string& s : socks)
        if (s.size() >= pid_socket_name(pid).size() &&
            s.compare(s.size() - pid_socket_name(pid).size(), std::string::npos, pid_socket_name(pid)) == 0 &&
            s[s.size() - pid_socket_name(pid).size() - 1] == '/')
            return true;
    return false;
}

TEST(SharedMemoryProcesses, TwoAndThreeProcessesShareOneCopy) {
    TempDir tmp;
    Peer a(tmp.path(), {"--seed", "31"});
    ASSERT_TRUE(a.report.ready);
    EXPECT_EQ(a.report.replicas, std::vector<std::string>{SHARED_LINE});
    EXPECT_TRUE(a.report.created);
    ASSERT_NE(a.report.inode, 0u);

    Peer b(tmp.path(), {"--seed", "31"});
    ASSERT_TRUE(b.report.ready);
    expect_attached_to(b, a, "the second process copied the network");

    // Another network is another copy.
    Peer other(tmp.path(), {"--seed", "32"});
    EXPECT_TRUE(other.report.created);
    EXPECT_NE(other.report.inode, a.report.inode);
    EXPECT_TRUE(other.finish());

    // The creator leaves; a third process attaches through the second.
    const pid_t a_pid = a.pid();
    EXPECT_TRUE(a.finish());
    EXPECT_FALSE(has_socket_of(socket_files_below(tmp.path()), a_pid));
    Peer c(tmp.path(), {"--seed", "31"});
    expect_attached_to(c, a);
    EXPECT_EQ(socket_files_below(tmp.path()).size(), 2u);

    EXPECT_TRUE(b.finish());
    EXPECT_TRUE(c.finish());
    EXPECT_TRUE(socket_files_below(tmp.path()).empty());
}

TEST(SharedMemoryProcesses, KilledPeersStaleSocketIsCleaned) {
    TempDir tmp;
    Peer a(tmp.path());
    ASSERT_TRUE(a.report.ready);
    const pid_t a_pid = a.pid();
    a.kill();
    ASSERT_TRUE(has_socket_of(socket_files_below(tmp.path()), a_pid)) << "a killed process leaves its socket";

    Peer b(tmp.path());
    EXPECT_EQ(b.report.replicas, std::vector<std::string>{SHARED_LINE});
    EXPECT_TRUE(b.report.created) << "nobody else holds the copy any more";
    const std::vector<std::string> socks = socket_files_below(tmp.path());
    EXPECT_FALSE(has_socket_of(socks, a_pid)) << "the stale socket was not removed";
    EXPECT_TRUE(has_socket_of(socks, b.pid()));
    EXPECT_TRUE(b.finish());
}

TEST(SharedMemoryProcesses, ExitWithoutTeardownRemovesTheSocket) {
    TempDir tmp;
    Peer a(tmp.path());
    ASSERT_TRUE(a.report.ready);
    EXPECT_EQ(socket_files_below(tmp.path()).size(), 1u);
    EXPECT_TRUE(a.finish("exit-now"));
    EXPECT_TRUE(socket_files_below(tmp.path()).empty());
}

TEST(SharedMemoryProcesses, LogicalNodesOfOneMachineNodeShareOneCopy) {
    const CpuSet& cpus = STARTUP_AFFINITY.get();
    if (cpus.size() < 2 || NumaConfig::detect(0, false).num_nodes() != 1)
        GTEST_SKIP() << "needs two CPUs on one machine node";
    TempDir tmp;
    const std::string policy = std::to_string(*cpus.begin()) + ":" + std::to_string(*cpus.rbegin());
    Peer a(tmp.path(), {"--policy", policy, "--all-nodes"});
    EXPECT_EQ(a.report.replicas,
              (std::vector<std::string>{SHARED_LINE, "Network replica 2: Shared memory."}));
    Peer b(tmp.path(), {"--policy", policy});
    EXPECT_EQ(b.report.replicas,
              (std::vector<std::string>{SHARED_LINE, "Network replica 2: No allocation."}));
    EXPECT_EQ(b.report.inode, a.report.inode);
    EXPECT_TRUE(a.finish());
    EXPECT_TRUE(b.finish());
    EXPECT_TRUE(socket_files_below(tmp.path()).empty());
}

// ------------------------------------------------------------ bad and stopped peers

TEST(SharedMemoryProcesses, BadEntriesDoNotKeepLaterProcessesPrivate) {
    TempDir tmp;
    std::string dir;
    ASSERT_NO_FATAL_FAILURE(leave_copy_directory(tmp, &dir));

    // Squatters in the copy's directory: one closes at once, one hands out
    // the right content in a memory file that can still be written.
    auto net = make_test_network(1);
    FakeServer closes(dir + "/1.sock", [](int) {});
    FakeServer writable(dir + "/2.sock", [&net](int c) {
        const int fd = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get(), Seals::None);
        send_with_fds(c, 0, {fd});
        close(fd);
    });

    Peer a(tmp.path());
    EXPECT_EQ(a.report.replicas, std::vector<std::string>{SHARED_LINE});
    EXPECT_TRUE(a.report.created);
    EXPECT_GE(closes.answered, 1);
    EXPECT_GE(writable.answered, 1);
    Peer b(tmp.path());
    expect_attached_to(b, a);
    EXPECT_TRUE(a.finish());
    EXPECT_TRUE(b.finish());
}

// A process of the same program stopped while it holds the lock. The wait
// for it is shortened here; the start comes after it, not never.
TEST(SharedMemoryProcesses, StoppedLockHolderDoesNotBlockStart) {
    for (const bool live_server : {false, true}) {
        SCOPED_TRACE(live_server ? "a live server holds the copy" : "nobody holds the copy");
        TempDir tmp;
        std::unique_ptr<Peer> live;
        std::string dir;
        if (live_server) {
            live = std::make_unique<Peer>(tmp.path());
            ASSERT_TRUE(live->report.created);
            dir = only_copy_directory(tmp.path(), geteuid());
        } else {
            ASSERT_NO_FATAL_FAILURE(leave_copy_directory(tmp, &dir));
        }
        ChildProcess holder;
        ASSERT_TRUE(holder.start({peer_path(), "--hold-lock", dir + "/init_lock"}));
        ASSERT_EQ(holder.read_line(), std::optional<std::string>("LOCKED"));
        ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);

        Peer b(tmp.path(), {"--lock-wait-ms", "300"});
        ASSERT_TRUE(b.report.ready) << "the stopped holder blocked the start";
        if (live) {
            // Attaching needs no lock: the live server's copy is taken.
            expect_attached_to(b, *live, "the start went private beside a live server");
            EXPECT_TRUE(has_socket_of(socket_files_below(tmp.path()), b.pid())) << "the copy is served on";
        } else {
            // Without the lock no copy is made.
            EXPECT_EQ(b.report.replicas, std::vector<std::string>{PRIVATE_LINE});
            EXPECT_TRUE(socket_files_below(tmp.path()).empty());
        }
        EXPECT_TRUE(b.finish());

        // Once the holder is gone, sharing works as before.
        holder.kill_now();
        Peer c(tmp.path());
        if (live)
            expect_attached_to(c, *live);
        else
            EXPECT_EQ(c.report.replicas, std::vector<std::string>{SHARED_LINE});
        EXPECT_TRUE(c.finish());
        if (live)
            EXPECT_TRUE(live->finish());
        EXPECT_TRUE(socket_files_below(tmp.path()).empty());
    }
}

// Engines stopped while they serve the copy: their sockets take connections
// and never answer. A start finds them listed in front of a live one and
// still shares its copy. Each candidate's time is the whole budget here, so a silent
// socket asked before the live one would leave no time for it: the outcome,
// not a clock, shows that the silent ones no longer starve the live one.
TEST(SharedMemoryProcesses, SilentSocketsInFrontOfALiveServerDoNotStarveIt) {
    TempDir tmp;
    std::vector<std::unique_ptr<Peer>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<Peer>(tmp.path()));
        ASSERT_TRUE(holders.back()->report.ready);
    }
    const std::string dir = only_copy_directory(tmp.path(), geteuid());
    const std::vector<std::string> order = sockets_in_listing_order(dir);
    ASSERT_EQ(order.size(), 3u);
    // The two listed first are stopped; the one listed last stays live.
    Peer* live = nullptr;
    for (auto& h : holders) {
        if (has_socket_of({order.back()}, h->pid()))
            live = h.get();
        else
            ASSERT_EQ(kill(h->pid(), SIGSTOP), 0);
    }
    ASSERT_NE(live, nullptr);
    const std::vector<std::string> patient = {"--candidate-timeout-ms", "30000", "--candidate-ms", "30000",
                                              "--lock-wait-ms", "120000"};

    Peer one(tmp.path(), patient);
    ASSERT_TRUE(one.report.ready);
    expect_attached_to(one, *live, "the silent sockets sent the start private");
    EXPECT_TRUE(one.finish());

    // Ten at once: each holds the lock only while it attaches, so none waits
    // out the others or the silent sockets (whose queues fill up meanwhile).
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 10; ++i)
        peers.push_back(std::make_unique<Peer>(tmp.path(), patient, false, false));
    for (auto& p : peers)
        p->read_report();
    for (auto& p : peers) {
        ASSERT_TRUE(p->report.ready);
        expect_attached_to(*p, *live, "one of ten went private");
    }
    for (auto& p : peers)
        EXPECT_TRUE(p->finish());

    for (auto& h : holders)
        if (h.get() != live)
            h->kill();
    EXPECT_TRUE(live->finish());
}

// A start under a low descriptor limit, with silent sockets listed in front
// of a live server: those that do not fit at once are asked as earlier ones
// time out, and an answer's descriptor still finds room, so the live copy is
// taken rather than a new one made beside it. The budget is long here: the
// outcome, not a clock, shows it.
TEST(SharedMemoryProcesses, LowDescriptorLimitStillAsksEveryCandidate) {
    struct Case {
        const char* what;
        int free_fds;
        int silent;
    };
    // With ten numbers free the lock file takes one, which leaves nine for
    // the candidates' sockets and the descriptor of the answer.
    const Case cases[] = {
        {"the sockets and the live answer take every free descriptor", 10, 7},
        {"the live server's socket would take the last free descriptor", 10, 8},
        {"one socket more than fits", 10, 9},
        {"sixty silent sockets", 40, 60},
    };
    auto net = make_test_network(1);  // the peer's network
    const int good = memory_file(Eval::NNUE::NETWORK_BLOCK_SIZE, net.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        std::string dir;
        ASSERT_NO_FATAL_FAILURE(leave_copy_directory(tmp, &dir));
        std::map<std::string, int> silent;
        for (int i = 0; i <= c.silent; ++i) {
            const std::string path = dir + "/" + std::to_string(i) + ".sock";
            silent[path] = listening_socket(path);
        }
        const std::string last = sockets_in_listing_order(dir).back();
        FakeServer live(last, silent[last], [good](int s) { send_with_fds(s, 0, {good}); });
        silent.erase(last);

        Peer p(tmp.path(), {"--free-fds", std::to_string(c.free_fds), "--candidate-ms", "60000"});
        ASSERT_TRUE(p.report.ready);
        EXPECT_EQ(p.report.replicas, std::vector<std::string>{SHARED_LINE});
        EXPECT_FALSE(p.report.created) << "a copy was made beside the live server";
        EXPECT_EQ(p.report.inode, file_inode(good));
        EXPECT_EQ(live.answered, 1);
        EXPECT_TRUE(p.finish());
        size_t asked = 0;
        for (const auto& [path, q] : silent) {
            pollfd fd{q, POLLIN, 0};
            asked += poll(&fd, 1, 0) == 1;  // a connection waits to be accepted
            close(q);
        }
        EXPECT_EQ(asked, silent.size()) << "a silent socket was never asked";
    }
    close(good);
}

// An entry named just ".sock" is a candidate like any other: asked while its
// server lives, removed once it is stale.
TEST(SharedMemoryProcesses, EntryNamedDotSockIsACandidate) {
    TempDir tmp;
    Peer a(tmp.path());
    ASSERT_TRUE(a.report.created);
    const std::string dir = only_copy_directory(tmp.path(), geteuid());
    const std::string dot_sock = dir + "/.sock";
    ASSERT_EQ(rename((dir + "/" + pid_socket_name(a.pid())).c_str(), dot_sock.c_str()), 0);

    Peer b(tmp.path());
    expect_attached_to(b, a, "the server behind .sock was not asked");
    EXPECT_TRUE(b.finish());

    a.kill();
    Peer c(tmp.path());
    EXPECT_EQ(c.report.replicas, std::vector<std::string>{SHARED_LINE});
    EXPECT_TRUE(c.report.created);
    EXPECT_NE(access(dot_sock.c_str(), F_OK), 0) << "the stale .sock was left behind";
    EXPECT_TRUE(c.finish());
    EXPECT_TRUE(socket_files_below(tmp.path()).empty());
}

TEST(SharedMemoryProcesses, TenProcessesAtOnceShareOneCopy) {
    TempDir tmp;
    // A generous lock wait: this checks that the lock makes one creator and
    // nine attachers, however slowly a loaded machine runs them.
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 10; ++i)
        peers.push_back(std::make_unique<Peer>(tmp.path(), std::vector<std::string>{"--lock-wait-ms", "60000"},
                                               false, false));
    for (auto& p : peers)
        p->read_report();
    int creators = 0;
    for (auto& p : peers) {
        ASSERT_TRUE(p->report.ready);
        EXPECT_EQ(p->report.replicas, std::vector<std::string>{SHARED_LINE});
        EXPECT_EQ(p->report.inode, peers[0]->report.inode);
        creators += p->report.created;
    }
    EXPECT_EQ(creators, 1);
    EXPECT_EQ(socket_files_below(tmp.path()).size(), 10u);
    for (auto& p : peers)
        EXPECT_TRUE(p->finish());
    EXPECT_TRUE(socket_files_below(tmp.path()).empty());
}

// ------------------------------------------------------------ other users

std::optional<uid_t> nobody_uid() {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    passwd* pw = getpwnam("nobody");
    return pw ? std::optional<uid_t>(pw->pw_uid) : std::nullopt;
}

// A rendezvous base that every user may use, like /tmp itself.
std::unique_ptr<TempDir> public_tmp() {
    auto tmp = std::make_unique<TempDir>();
    chmod(tmp->path().c_str(), 01777);
    return tmp;
}

TEST(SharedMemoryProcesses, UsersDoNotMeet) {
    auto nobody = nobody_uid();
    if (!nobody)
        GTEST_SKIP() << "needs root and setpriv";
    auto tmp = public_tmp();
    Peer n1(tmp->path(), {}, true);
    ASSERT_TRUE(n1.report.ready);
    EXPECT_EQ(n1.report.replicas, std::vector<std::string>{SHARED_LINE});
    Peer n2(tmp->path(), {}, true);
    EXPECT_EQ(n2.report.inode, n1.report.inode);
    struct stat st;
    ASSERT_EQ(lstat((tmp->path() + "/marrowbay-" + std::to_string(*nobody)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, *nobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    Peer r(tmp->path());
    EXPECT_EQ(r.report.replicas, std::vector<std::string>{SHARED_LINE});
    EXPECT_TRUE(r.report.created);
    EXPECT_NE(r.report.inode, n1.report.inode);
    EXPECT_TRUE(n1.finish());
    EXPECT_TRUE(n2.finish());
    EXPECT_TRUE(r.finish());
}

TEST(SharedMemoryProcesses, StrictCreationMaskKeepsSharing) {
    auto nobody = nobody_uid();
    if (!nobody)
        GTEST_SKIP() << "needs root and setpriv (root ignores file modes)";
    auto tmp = public_tmp();
    // The first process runs with a mask that takes every write bit away.
    Peer strict(tmp->path(), {"--umask", "0377"}, true);
    ASSERT_TRUE(strict.report.ready);
    EXPECT_EQ(strict.report.replicas, std::vector<std::string>{SHARED_LINE});
    Peer later(tmp->path(), {}, true);
    expect_attached_to(later, strict);
    EXPECT_TRUE(strict.finish());
    EXPECT_TRUE(later.finish());
}

TEST(SharedMemoryProcesses, DirectoryOfAnotherOwnerGivesAPrivateCopy) {
    auto nobody = nobody_uid();
    if (!nobody)
        GTEST_SKIP() << "needs root and setpriv";
    auto tmp = public_tmp();
    // Made by root before nobody's first engine starts.
    const std::string dir = tmp->path() + "/marrowbay-" + std::to_string(*nobody);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    Peer n(tmp->path(), {}, true);
    EXPECT_EQ(n.report.replicas, std::vector<std::string>{PRIVATE_LINE});
    EXPECT_TRUE(n.finish());
}

TEST(SharedMemoryProcesses, CredentialsAreCheckedAtBothEnds) {
    auto nobody = nobody_uid();
    if (!nobody)
        GTEST_SKIP() << "needs root and setpriv";
    auto tmp = public_tmp();
    Peer r(tmp->path());
    ASSERT_EQ(r.report.replicas, std::vector<std::string>{SHARED_LINE});
    const std::vector<std::string> socks = socket_files_below(tmp->path());
    ASSERT_EQ(socks.size(), 1u);

    // Client side: root's server socket put into the copy directory nobody
    // uses (same network, so same names apart from the user directory).
    Peer n1(tmp->path(), {}, true);
    ASSERT_TRUE(n1.report.ready);
    EXPECT_TRUE(n1.finish());
    const std::string copy_dir = only_copy_directory(tmp->path(), *nobody);
    ASSERT_FALSE(copy_dir.empty());
    const std::string planted = copy_dir + "/1.sock";
    ASSERT_EQ(link(socks[0].c_str(), planted.c_str()), 0);
    chmod(socks[0].c_str(), 0777);  // let nobody connect at all
    // Root's copy is not taken: nobody's process makes and serves its own.
    Peer n2(tmp->path(), {}, true);
    EXPECT_EQ(n2.report.replicas, std::vector<std::string>{SHARED_LINE});
    EXPECT_TRUE(n2.report.created);
    EXPECT_NE(n2.report.inode, r.report.inode);
    EXPECT_TRUE(n2.finish());

    // Server side: nobody connecting to root's server gets no descriptor.
    const std::string open_link = tmp->path() + "/door.sock";
    ASSERT_EQ(link(socks[0].c_str(), open_link.c_str()), 0);
    ChildProcess probe;
    ASSERT_TRUE(probe.start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", peer_path(),
                             "--probe", open_link}));
    EXPECT_EQ(probe.read_line(), std::optional<std::string>("FDS 0"));
    probe.wait();
    // Root itself is served through the same door.
    ChildProcess root_probe;
    ASSERT_TRUE(root_probe.start({peer_path(), "--probe", open_link}));
    EXPECT_EQ(root_probe.read_line(), std::optional<std::string>("FDS 1"));
    root_probe.wait();
    unlink(open_link.c_str());
    unlink(planted.c_str());
    EXPECT_TRUE(r.finish());
}

}  // namespace
