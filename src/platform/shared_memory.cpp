#include "platform/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/large_pages.h"
#include "platform/process_exit.h"
#include "platform/text_helpers.h"

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif

namespace QV_NS::shm {

using Eval::NNUE::Network;

constinit StaticStorage<SocketUnlinkList> SOCKET_UNLINK_LIST;
constinit std::atomic<uint64_t> SERVER_ACCEPT_BACKOFFS{0};

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

void UniqueFd::reset(int f) {
    if (fd >= 0)
        ::close(fd);
    fd = f;
}

// ---------------------------------------------------------------- hashes

namespace {

constexpr uint64_t combine(uint64_t s, uint64_t v) {
    return s ^ (v + 0x9E3779B9ULL + (s << 6) + (s >> 2));
}

template <typename A>
uint64_t array_hash(const A& a) {
    return murmur_hash64(&a, sizeof a);
}

template <typename B, typename W>
uint64_t affine_hash(const B& biases, const W& weights, uint64_t outputs) {
    return combine(combine(combine(0, array_hash(biases)), array_hash(weights)),
                   0xCC03DAE4ULL + outputs);
}

constexpr uint64_t ACTIVATION_HASH = combine(0, 0x538D24C7ULL);
static_assert(ACTIVATION_HASH == 0xF1C49E80ULL);

}  // namespace

uint64_t network_content_hash(const Network& net) {
    if (net.loaded != 1)
        return 0;
    uint64_t s = 0;
    s = combine(s, array_hash(net.biases));
    s = combine(s, array_hash(net.psq_weights));
    s = combine(s, array_hash(net.psq_psqt));
    s = combine(s, array_hash(net.threat_weights));
    s = combine(s, array_hash(net.threat_psqt));
    const uint64_t ft = combine(s, 0x23F47EB0ULL);

    uint64_t h = combine(0, ft);
    for (const Eval::NNUE::LayerStack& st : net.stacks) {
        uint64_t t = 0;
        t = combine(t, affine_hash(st.l1_biases, st.l1_weights, Eval::NNUE::L1_OUTPUTS));
        t = combine(t, ACTIVATION_HASH);
        t = combine(t, ACTIVATION_HASH);
        t = combine(t, affine_hash(st.l2_biases, st.l2_weights, Eval::NNUE::L2_OUTPUTS));
        t = combine(t, ACTIVATION_HASH);
        t = combine(t, affine_hash(st.out_bias, st.out_weights, 1));
        h = combine(h, combine(t, 0x63337116ULL));
    }
    return h;
}

uint64_t executable_hash() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, 4095);
    return murmur_hash64(path, n > 0 ? size_t(n) : 0);
}

SharedMemoryNames shared_memory_names(uint64_t content_hash, uint64_t exe_hash,
                                      uint64_t discriminator, const std::string& base_dir) {
    SharedMemoryNames names;
    char key[1024];
    std::snprintf(key, sizeof key, "Local\\mw_%zu$%zu$%zu", size_t(content_hash), size_t(exe_hash),
                  size_t(discriminator));
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016lx", (unsigned long)murmur_hash64(key, std::strlen(key)));
    names.name = std::string("/mw_") + hex;

    char dir[32];
    std::snprintf(dir, sizeof dir, "mwshm_%016lu", (unsigned long)murmur_hash64(names.name));
    names.socket_dir = base_dir + "/" + dir;
    names.lock_path = names.socket_dir + "/init_lock";
    names.socket_path = names.socket_dir + "/" + std::to_string(getpid()) + ".sock";
    names.bind_path = names.socket_dir + "/" + std::to_string(getpid()) + ".new";
    return names;
}

// ---------------------------------------------------------------- directories

bool is_private_directory(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

bool make_private_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0)
        chmod(path.c_str(), 0700);  // exactly 0700 whatever the creation mask took away
    else if (errno != EEXIST)
        return false;
    return is_private_directory(path);
}

std::optional<std::string> socket_root_directory(const std::string& tmp_base) {
    std::string path = tmp_base + "/marrowbay-" + std::to_string(getuid());
    if (!make_private_directory(path))
        return std::nullopt;
    return path;
}

// ---------------------------------------------------------------- socket list

void init_cleanup_path_list() {
    SOCKET_UNLINK_LIST.construct();
    std::atexit([] { SOCKET_UNLINK_LIST.destroy(); });
    // A failure exit runs no exit handler, but must not leave sockets behind.
    set_immediate_exit_hook(unlink_registered_sockets);
}

namespace {

bool same_file(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
           st.st_ino == ino;
}

}  // namespace

void install_socket_unlink_at_exit() {
    std::call_once(SOCKET_UNLINK_LIST.get().exit_hook, [] { std::atexit(unlink_registered_sockets); });
}

void register_socket_path(const std::string& path, dev_t dev, ino_t ino) {
    if (!SOCKET_UNLINK_LIST.constructed())
        return;
    SocketUnlinkList& list = SOCKET_UNLINK_LIST.get();
    install_socket_unlink_at_exit();
    std::lock_guard<std::mutex> guard(list.lock);
    list.paths.push_back(SocketFile{path, dev, ino});
}

void unlink_registered_sockets() {
    if (!SOCKET_UNLINK_LIST.constructed())
        return;
    SocketUnlinkList& list = SOCKET_UNLINK_LIST.get();
    std::lock_guard<std::mutex> guard(list.lock);
    for (const SocketFile& f : list.paths)
        if (same_file(f.path, f.dev, f.ino))
            unlink(f.path.c_str());
}

size_t registered_socket_count() {
    if (!SOCKET_UNLINK_LIST.constructed())
        return 0;
    SocketUnlinkList& list = SOCKET_UNLINK_LIST.get();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.paths.size();
}

// ---------------------------------------------------------------- server

namespace {

bool peer_is_same_user(int sock) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == geteuid();
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
    if (path.size() > SOCKET_PATH_LIMIT)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void send_descriptor(int conn, int memory_fd) {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof control);
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &memory_fd, sizeof(int));
    while (sendmsg(conn, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

struct ServerJob {
    UniqueFd memory_file;
    UniqueFd stop_read;
    UniqueFd listener;

    ServerJob(UniqueFd m, UniqueFd s, UniqueFd l)
        : memory_file(std::move(m)), stop_read(std::move(s)), listener(std::move(l)) {}
    ServerJob(ServerJob&&) = default;
    // Listening socket first, then the stop pipe, then the memory file.
    ~ServerJob() {
        listener.reset();
        stop_read.reset();
        memory_file.reset();
    }

    // Waits only on the stop pipe; true when it reported anything.
    bool stop_requested_within(int timeout_ms) const {
        pollfd p{stop_read.fd, POLLIN, 0};
        return poll(&p, 1, timeout_ms) > 0 && p.revents != 0;
    }

    void operator()() {
        while (true) {
            pollfd fds[2] = {{listener.fd, POLLIN, 0}, {stop_read.fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            if (fds[0].revents & (POLLERR | POLLNVAL))
                return;  // a broken listener would otherwise wake us forever
            if (!(fds[0].revents & POLLIN))
                continue;
            const int conn = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The pending connection keeps the listener readable; do not
                    // spin on it until descriptors are free again.
                    SERVER_ACCEPT_BACKOFFS.fetch_add(1, std::memory_order_relaxed);
                    if (stop_requested_within(ACCEPT_BACKOFF_MS))
                        return;
                }
                continue;
            }
            if (peer_is_same_user(conn))
                send_descriptor(conn, memory_file.fd);
            ::close(conn);
        }
    }
};

}  // namespace

NativeThread SharedMemory::make_server_thread(UniqueFd memory_file, UniqueFd stop_read,
                                              UniqueFd listener) {
    ServerJob job(std::move(memory_file), std::move(stop_read), std::move(listener));
    auto* callable = new (std::nothrow) ThreadCallable<ServerJob>(std::move(job));
    // Without a job object, `job` still owns the descriptors and closes them
    // in its own order on return.
    return NativeThread::start(callable);
}

// ---------------------------------------------------------------- teardown

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this == &other)
        return *this;
    teardown();
    name = std::move(other.name);
    base = other.base;
    object = other.object;
    socket_dir = std::move(other.socket_dir);
    lock_path = std::move(other.lock_path);
    socket_path = std::move(other.socket_path);
    server_thread = std::move(other.server_thread);
    stop_fd = other.stop_fd;
    socket_dev = other.socket_dev;
    socket_ino = other.socket_ino;
    created = other.created;
    other.base = nullptr;
    other.object = nullptr;
    other.socket_path.clear();
    other.stop_fd = -1;
    return *this;
}

void SharedMemory::teardown() {
    if (!socket_path.empty()) {
        if (SOCKET_UNLINK_LIST.constructed()) {
            SocketUnlinkList& list = SOCKET_UNLINK_LIST.get();
            std::lock_guard<std::mutex> guard(list.lock);
            if (same_file(socket_path, socket_dev, socket_ino))
                unlink(socket_path.c_str());
            std::erase_if(list.paths, [this](const SocketFile& f) {
                return f.path == socket_path && f.dev == socket_dev && f.ino == socket_ino;
            });
        } else if (same_file(socket_path, socket_dev, socket_ino)) {
            unlink(socket_path.c_str());
        }
        socket_path.clear();
    }
    if (stop_fd >= 0) {
        ::close(stop_fd);
        stop_fd = -1;
    }
    server_thread.join();
    if (base) {
        munmap(base, SHARED_NETWORK_BYTES);
        base = nullptr;
        object = nullptr;
    }
}

// ---------------------------------------------------------------- set-up

namespace {

constexpr size_t SHARED_COPY_BYTES = Eval::NNUE::NETWORK_SHARED_BYTES;
// Room for several descriptors, so that a peer sending more than one is
// seen (and every extra one closed) rather than silently truncated.
constexpr size_t RECEIVE_CONTROL_FDS = 8;

// Every holder maps the copy read-only, after it was sealed. Kernels before
// 6.7 refuse a shared mapping of a write-sealed file even without write
// access; a private read-only mapping shares the same pages there.
void* map_shared(int fd) {
    const int prot = PROT_READ;
    void* p = nullptr;
    for (const int flags : {MAP_SHARED, MAP_PRIVATE}) {
        p = map_aligned_2mib(SHARED_NETWORK_BYTES, prot, flags, fd);
        if (p)
            break;
        p = mmap(nullptr, SHARED_NETWORK_BYTES, prot, flags, fd, 0);
        if (p != MAP_FAILED)
            break;
        p = nullptr;
    }
    if (p)
        madvise(p, SHARED_NETWORK_BYTES, MADV_HUGEPAGE);
    return p;
}

using Clock = std::chrono::steady_clock;

// Whole milliseconds from `now` until `deadline`, rounded up; 0 once it passed.
int milliseconds_until(Clock::time_point deadline, Clock::time_point now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left <= 0 ? 0 : int(std::min<decltype(left)>(left, INT32_MAX));
}

enum class Answer { Copy, NotYet, Refused };

// Receives the descriptor a connected server sends, without waiting. Exactly
// one descriptor in untruncated control data, with the one data byte 0, is
// accepted; every other descriptor received is closed here.
Answer receive_descriptor(int sock, UniqueFd& out) {
    char byte = 1;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * RECEIVE_CONTROL_FDS)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? Answer::NotYet : Answer::Refused;

    std::vector<UniqueFd> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0))
            continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
    if (n != 1 || byte != 0 || (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || fds.size() != 1)
        return Answer::Refused;
    out = std::move(fds[0]);
    return Answer::Copy;
}

// A memory file worth mapping: a regular file of exactly the block's size
// that nobody can write, shrink or grow any more. Only memory files can
// carry seals, so this also turns away any other kind of file.
bool sealed_memory_file(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != SHARED_NETWORK_BYTES)
        return false;
    const int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & REQUIRED_SEALS) == REQUIRED_SEALS;
}

// Takes the answer waiting on a connected candidate. On Copy, `memory` holds
// the descriptor and `mapping` the verified mapping; otherwise nothing is kept.
Answer take_answer(int sock, uint64_t content_hash, UniqueFd& memory, void*& mapping) {
    if (!peer_is_same_user(sock))
        return Answer::Refused;
    UniqueFd fd;
    const Answer answer = receive_descriptor(sock, fd);
    if (answer != Answer::Copy)
        return answer;
    if (!sealed_memory_file(fd.fd))
        return Answer::Refused;
    void* p = map_shared(fd.fd);
    if (!p)
        return Answer::Refused;
    if (network_content_hash(*static_cast<const Network*>(p)) != content_hash) {
        munmap(p, SHARED_NETWORK_BYTES);
        return Answer::Refused;
    }
    memory = std::move(fd);
    mapping = p;
    return Answer::Copy;
}

// One candidate being asked for the copy.
struct Attempt {
    std::string path;
    UniqueFd sock;
    bool connected = false;
    Clock::time_point deadline;  // to connect, then to answer
};

enum class Connect { Done, QueueFull, Failed };

// One connection attempt that does not wait. A file nobody listens on any
// more was left behind by a process that is gone: it is removed.
Connect connect_now(Attempt& a) {
    sockaddr_un addr;
    if (!fill_address(addr, a.path))
        return Connect::Failed;
    int rc;
    while ((rc = connect(a.sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) < 0 && errno == EINTR) {
    }
    if (rc == 0 || errno == EISCONN || errno == EINPROGRESS)
        return Connect::Done;  // a failure after EINPROGRESS shows up as the answer
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return Connect::QueueFull;
    if (errno == ECONNREFUSED || errno == ENOENT)
        unlink(a.path.c_str());
    return Connect::Failed;
}

// Moves an attempt on after a connection try; false when it has failed.
bool advance(Attempt& a, Connect result, Clock::time_point now, int timeout_ms) {
    if (result == Connect::Failed)
        return false;
    if (result == Connect::Done) {
        a.connected = true;
        a.deadline = now + std::chrono::milliseconds(timeout_ms);
    }
    return true;
}

struct ServerSearch {
    UniqueFd memory;
    void* mapping = nullptr;
    bool cut_short = false;  // candidates were left unanswered or never asked
};

// A socket nobody uses, holding one descriptor number free.
UniqueFd spare_descriptor() { return UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Asks every candidate at once and waits for all of them with one poll, so
// that silent ones (a stopped or hung process) cost no time a live one needs.
// Each candidate keeps its own time to connect and then to answer; the
// budget bounds the whole search, and is looked at again before each answer
// is taken, since checking one can cost a map and a hash of the whole copy.
// The first good copy ends it. A candidate that fails (gone, refusing,
// answering anything but the sealed copy, silent for its whole time) is
// dropped: one bad entry must not keep every later process from sharing.
//
// Under a low descriptor limit not every candidate gets a socket at once.
// Those left over are asked as earlier ones finish, and one descriptor is
// kept free throughout for the one an answer carries, which would otherwise
// be lost when the sockets take the last free number. A candidate that could
// not be asked at all cuts the search short, like one without time to answer.
ServerSearch find_server(const std::vector<std::string>& candidates, uint64_t content_hash,
                         const SharingLimits& limits) {
    ServerSearch found;
    if (candidates.empty())
        return found;
    const Clock::time_point start = Clock::now();
    const Clock::time_point budget_end = start + std::chrono::milliseconds(limits.candidate_budget_ms);
    UniqueFd spare = spare_descriptor();
    if (!spare.valid()) {
        found.cut_short = true;
        return found;
    }
    std::vector<Attempt> pending;
    size_t next = 0;  // candidates[next..] are not asked yet
    auto ask_more = [&] {
        while (next < candidates.size()) {
            UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (!sock.valid())
                return;  // asked once a socket of the earlier ones is closed
            const Clock::time_point now = Clock::now();
            Attempt a{candidates[next++], std::move(sock), false,
                      now + std::chrono::milliseconds(limits.candidate_timeout_ms)};
            if (advance(a, connect_now(a), now, limits.candidate_timeout_ms))
                pending.push_back(std::move(a));
        }
    };
    ask_more();

    std::vector<pollfd> fds;
    while (!pending.empty()) {
        // Every deadline already passed when this look began gets this look
        // as its last: an answer that came while earlier ones were checked
        // still counts.
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = budget_end;
        bool queued = false;
        fds.clear();
        for (const Attempt& a : pending) {
            wake = std::min(wake, a.deadline);
            queued |= !a.connected;
            fds.push_back(pollfd{a.connected ? a.sock.fd : -1, POLLIN, 0});
        }
        int timeout_ms = milliseconds_until(wake, now);
        if (queued)
            timeout_ms = std::min(timeout_ms, CONNECT_RETRY_MS);
        int ready;
        while ((ready = poll(fds.data(), fds.size(), timeout_ms)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            found.cut_short = true;
            return found;
        }

        size_t kept = 0;
        for (size_t i = 0; i < pending.size(); ++i) {
            Attempt& a = pending[i];
            bool alive = true;
            if (a.connected) {
                Answer answer = Answer::NotYet;
                if (fds[i].revents != 0) {
                    if (Clock::now() >= budget_end) {
                        found.cut_short = true;
                        return found;
                    }
                    spare.reset();
                    answer = take_answer(a.sock.fd, content_hash, found.memory, found.mapping);
                    spare = spare_descriptor();
                }
                if (answer == Answer::Copy)
                    return found;
                alive = answer == Answer::NotYet && a.deadline > now;
            } else {
                alive = advance(a, connect_now(a), Clock::now(), limits.candidate_timeout_ms) &&
                        (a.connected || a.deadline > now);
            }
            if (alive && kept != i)
                pending[kept] = std::move(a);
            kept += alive;
        }
        pending.erase(pending.begin() + ptrdiff_t(kept), pending.end());
        ask_more();
        if (!pending.empty() && budget_end <= now) {
            found.cut_short = true;
            return found;
        }
    }
    found.cut_short = next < candidates.size();
    return found;
}

std::vector<std::string> list_candidates(const std::string& dir) {
    std::vector<std::string> candidates;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return candidates;
    while (dirent* e = readdir(d)) {
        const size_t len = std::strlen(e->d_name);
        if (len > 4 && std::strcmp(e->d_name + len - 5, ".sock") == 0)
            candidates.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    return candidates;
}

bool write_all(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pwrite(fd, p + done, length - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Gives the empty memory file huge pages before it is filled. Unless the
// system makes shared memory huge by itself, the writes would allocate small
// pages, and the collapse asked for once the copy is mapped would then copy
// all 68 MB again into huge ones and free sixteen thousand small pages.
// Collapsed while it holds one byte (the source's own) per 2 MiB piece, the
// file gets zeroed huge pages that the writes fill in place, and the later
// collapse finds little left to do. The mapping is read-only and gone again
// before the file is sealed. Results are ignored: without huge pages here,
// the writes fill small pages as before.
void back_with_huge_pages(int fd, const Network& source) {
    const auto* bytes = reinterpret_cast<const char*>(&source);
    for (size_t at = 0; at + TWO_MIB <= SHARED_NETWORK_BYTES; at += TWO_MIB)
        if (pwrite(fd, bytes + at, 1, off_t(at)) != 1)
            return;
    void* p = map_aligned_2mib(SHARED_NETWORK_BYTES, PROT_READ, MAP_SHARED, fd);
    if (!p)
        return;
    madvise(p, SHARED_NETWORK_BYTES, MADV_HUGEPAGE);
    madvise(p, SHARED_NETWORK_BYTES, MADV_COLLAPSE);
    munmap(p, SHARED_NETWORK_BYTES);
}

// A new memory file holding the first `length` bytes of `source`, sealed.
// Filled through the descriptor (the kernel fills whole pages without a
// fault per page, several times faster than through a mapping), and sealed
// before anything maps it: no writable mapping may exist at that point.
UniqueFd create_sealed_copy(const Network& source, size_t length) {
    UniqueFd memory(memfd_create("replicated_data", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memory.valid() || ftruncate(memory.fd, off_t(SHARED_NETWORK_BYTES)) != 0)
        return UniqueFd();
    back_with_huge_pages(memory.fd, source);
    if (!write_all(memory.fd, &source, length) ||
        fcntl(memory.fd, F_ADD_SEALS, REQUIRED_SEALS | F_SEAL_SEAL) != 0)
        return UniqueFd();
    return memory;
}

// Opens the lock file and gives it its mode. An existing lock file that a
// strict creation mask left read-only is opened read-only: the advisory
// lock needs no write access.
UniqueFd open_lock_file(const std::string& path) {
    const int flags = O_CLOEXEC | O_NOFOLLOW;
    UniqueFd f(open(path.c_str(), O_RDWR | O_CREAT | flags, RENDEZVOUS_FILE_MODE));
    if (!f.valid() && errno == EACCES)
        f.reset(open(path.c_str(), O_RDONLY | flags));
    struct stat st;
    if (!f.valid() || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return UniqueFd();
    if ((st.st_mode & 07777) != RENDEZVOUS_FILE_MODE && st.st_uid == geteuid())
        fchmod(f.fd, RENDEZVOUS_FILE_MODE);
    return f;
}

// Holds the exclusive advisory lock on the copy's lock file. Waits at most
// `wait_ms` for it: a holder that is stopped or hung must not block starts.
class InitLock {
public:
    InitLock(const std::string& path, int wait_ms) {
        UniqueFd f = open_lock_file(path);
        if (!f.valid())
            return;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        int pause_ms = LOCK_POLL_FIRST_MS;
        while (true) {
            if (flock(f.fd, LOCK_EX | LOCK_NB) == 0) {
                fd_ = std::move(f);
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return;
            const int left = milliseconds_until(deadline);
            if (left == 0) {
                busy_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pause_ms, left)));
            pause_ms = std::min(2 * pause_ms, LOCK_POLL_LAST_MS);
        }
    }
    ~InitLock() {
        if (fd_.valid())
            flock(fd_.fd, LOCK_UN);
    }
    bool held() const { return fd_.valid(); }
    // Another process kept the lock for the whole wait.
    bool busy() const { return busy_; }

private:
    UniqueFd fd_;
    bool busy_ = false;
};

}  // namespace

std::optional<SharedMemory> SharedMemory::open(const Network& source, uint64_t discriminator,
                                               const std::string& tmp_base, const SharingLimits& limits) {
    const uint64_t content_hash = network_content_hash(source);
    std::optional<std::string> root = socket_root_directory(tmp_base);
    if (!root)
        return std::nullopt;
    SharedMemoryNames names = shared_memory_names(content_hash, executable_hash(), discriminator, *root);
    if (names.socket_path.size() > SOCKET_PATH_LIMIT)
        return std::nullopt;
    if (!make_private_directory(names.socket_dir))
        return std::nullopt;

    // Past a holder that keeps the lock too long the candidates are still
    // asked: attaching needs no lock, only creating does.
    InitLock lock(names.lock_path, limits.lock_wait_ms);
    if (!lock.held() && !lock.busy())
        return std::nullopt;

    SharedMemory shm;
    shm.name = names.name;
    shm.socket_dir = names.socket_dir;
    shm.lock_path = names.lock_path;

    ServerSearch found = find_server(list_candidates(names.socket_dir), content_hash, limits);
    UniqueFd memory = std::move(found.memory);
    void* mapping = found.mapping;
    if (!mapping) {
        // Only the lock holder may add a copy, and not beside candidates
        // that had no time to answer.
        if (!lock.held() || found.cut_short)
            return std::nullopt;
        memory = create_sealed_copy(source, SHARED_COPY_BYTES);
        if (!memory.valid())
            return std::nullopt;
        mapping = map_shared(memory.fd);
        if (!mapping)
            return std::nullopt;
        madvise(mapping, SHARED_NETWORK_BYTES, MADV_COLLAPSE);
        shm.created = true;
    }
    shm.base = mapping;
    shm.object = static_cast<const Network*>(mapping);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd stop_read(pipe_fds[0]);
    shm.stop_fd = pipe_fds[1];

    // Bound under a name no client asks, and renamed into place (replacing
    // whatever is there) only once it listens: a client that finds a
    // candidate refusing connections removes it as stale.
    sockaddr_un addr;
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid() || !fill_address(addr, names.bind_path))
        return std::nullopt;
    unlink(names.bind_path.c_str());  // left by an earlier process of this id
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::nullopt;
    struct stat st;
    if (lstat(names.bind_path.c_str(), &st) != 0)
        return std::nullopt;
    // Connecting needs write access to the socket file; bind gave it the
    // creation mask's mode.
    const bool mode_ok = (st.st_mode & 07777) == RENDEZVOUS_FILE_MODE ||
                         chmod(names.bind_path.c_str(), RENDEZVOUS_FILE_MODE) == 0;
    if (!mode_ok || listen(listener.fd, LISTEN_BACKLOG) != 0 ||
        rename(names.bind_path.c_str(), names.socket_path.c_str()) != 0) {
        if (same_file(names.bind_path, st.st_dev, st.st_ino))
            unlink(names.bind_path.c_str());
        return std::nullopt;
    }
    shm.socket_path = names.socket_path;
    shm.socket_dev = st.st_dev;
    shm.socket_ino = st.st_ino;
    register_socket_path(shm.socket_path, shm.socket_dev, shm.socket_ino);

    shm.server_thread =
        make_server_thread(std::move(memory), std::move(stop_read), std::move(listener));
    if (!shm.server_thread.joinable())
        return std::nullopt;
    return shm;
}

}  // namespace QV_NS::shm
