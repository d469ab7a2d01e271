// System-wide sharing of one network copy between engine processes of one
// user that run the same executable with the same network. The copy lives in
// an anonymous memory file; its descriptor is handed from process to process
// over Unix-domain stream sockets found in a per-user directory (by default
// under /tmp), one sub-directory per copy, with an advisory lock serialising
// "find a server or create the copy". Every holder serves the descriptor
// while it holds the copy. The memory file is sealed once filled, and only a
// sealed one is accepted, so a copy cannot change after it was checked.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board/types.h"
#include "nnue/network.h"
#include "platform/native_thread.h"
#include "platform/static_storage.h"

namespace QV_NS::shm {

// One owned file descriptor; -1 when none.
class UniqueFd {
public:
    int fd = -1;

    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }

    void reset(int f = -1);
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
    bool valid() const { return fd >= 0; }
};

constexpr size_t SHARED_NETWORK_BYTES = Eval::NNUE::NETWORK_BLOCK_SIZE;
constexpr size_t SOCKET_PATH_LIMIT = 107;  // sun_path less its terminating zero
// How long one candidate socket is given to take the connection (its queue
// may be full), and then again to answer.
constexpr int CANDIDATE_TIMEOUT_MS = 1000;
constexpr int LISTEN_BACKLOG = 5;
// A stopped or hung holder of the lock must not block every later start:
// after this long the process stops waiting. It still asks the candidates
// (attaching needs no lock) and keeps a private copy only when none hands
// one over. Longer than the candidate budget, so that a live holder busy
// with silent peers is waited for.
constexpr int LOCK_WAIT_MS = 4000;
// Total time spent on candidate sockets. All of them are asked at once (as
// many as descriptors allow), so a silent one costs no time that a live one
// needs; those still unanswered when it ends give the private copy (no copy
// is added beside them).
constexpr int CANDIDATE_BUDGET_MS = 2000;
// While a candidate's queue is full, its connection is retried this often.
constexpr int CONNECT_RETRY_MS = 5;
// Poll interval of the lock wait, doubled from the first up to the last.
constexpr int LOCK_POLL_FIRST_MS = 1;
constexpr int LOCK_POLL_LAST_MS = 20;
// Mode of the lock file and the socket files, set explicitly whatever the
// creation mask: a read-only lock file or an unconnectable socket would keep
// every later process of the user private.
constexpr mode_t RENDEZVOUS_FILE_MODE = 0600;
// The seals a shared copy carries once filled (F_SEAL_WRITE | F_SEAL_SHRINK
// | F_SEAL_GROW): nobody can change it or cut it short under its readers.
constexpr int REQUIRED_SEALS = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
// A server that cannot accept for lack of descriptors waits this long
// before trying again (the stop pipe still ends the wait at once).
constexpr int ACCEPT_BACKOFF_MS = 100;

// How long set-up may wait on other processes; tests shorten or lengthen
// these, the engine uses the defaults.
struct SharingLimits {
    int lock_wait_ms = LOCK_WAIT_MS;
    int candidate_timeout_ms = CANDIDATE_TIMEOUT_MS;
    int candidate_budget_ms = CANDIDATE_BUDGET_MS;
};

// Hash of the weights as this build holds them; 0 when the block was never
// loaded, so all such processes share one copy.
uint64_t network_content_hash(const Eval::NNUE::Network& network);

// murmur_hash64 of the target of /proc/self/exe (the empty text when it
// cannot be read).
uint64_t executable_hash();

// Where one shared copy is found.
struct SharedMemoryNames {
    std::string name;         // "/mw_" + 16 hex digits
    std::string socket_dir;   // <base>/mwshm_<decimal>
    std::string lock_path;    // <socket_dir>/init_lock
    std::string socket_path;  // <socket_dir>/<pid>.sock
    // Where this process's socket is bound until it listens. Not a candidate
    // name: a client removes a candidate that refuses it as stale.
    std::string bind_path;    // <socket_dir>/<pid>.new
};
SharedMemoryNames shared_memory_names(uint64_t content_hash, uint64_t exe_hash,
                                      uint64_t discriminator, const std::string& base_dir);

// The per-user directory <tmp_base>/marrowbay-<uid>, created with mode 0700
// when missing. No value unless it is a real directory (not a link) owned by
// the effective user with mode exactly 0700. Checked afresh on every call.
std::optional<std::string> socket_root_directory(const std::string& tmp_base = "/tmp");

// Whether `path` is a directory, not a link, owned by the effective user,
// mode exactly 0700.
bool is_private_directory(const std::string& path);
// Creates `path` with mode 0700 when missing; true when it then passes
// is_private_directory.
bool make_private_directory(const std::string& path);

class SharedMemory {
public:
    std::string name;
    void* base = nullptr;
    const Eval::NNUE::Network* object = nullptr;
    std::string socket_dir;
    std::string lock_path;
    std::string socket_path;  // empty until this process serves
    NativeThread server_thread;
    int stop_fd = -1;
    // Identity of the socket file this process bound, so that teardown never
    // removes another process's (or another copy's) socket at the same path.
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
    bool created = false;  // this process made the copy

    SharedMemory() = default;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    SharedMemory(SharedMemory&& other) noexcept { *this = std::move(other); }
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    ~SharedMemory() { teardown(); }

    // Attaches to a copy some process serves, or creates and serves it. No
    // value when anything fails on the way (all of it is undone then).
    static std::optional<SharedMemory> open(const Eval::NNUE::Network& source,
                                            uint64_t discriminator,
                                            const std::string& tmp_base = "/tmp",
                                            const SharingLimits& limits = {});

    // Starts the server over the three descriptors it takes over; not
    // joinable (descriptors closed) when it cannot start.
    static NativeThread make_server_thread(UniqueFd memory_file, UniqueFd stop_read,
                                           UniqueFd listener);

    bool mapped() const { return base != nullptr; }

private:
    void teardown();
};

// Socket files to remove at process exit.
struct SocketFile {
    std::string path;
    dev_t dev;
    ino_t ino;
};
struct SocketUnlinkList {
    std::vector<SocketFile> paths;
    std::mutex lock;
    std::once_flag exit_hook;
};
extern constinit StaticStorage<SocketUnlinkList> SOCKET_UNLINK_LIST;

// Static initialiser: the empty list, destroyed at exit.
void init_cleanup_path_list();
// Adds a bound socket file (its path and identity); the first call installs
// unlink_registered_sockets as an exit handler.
void register_socket_path(const std::string& path, dev_t dev, ino_t ino);
// Installs the exit handler once per process.
void install_socket_unlink_at_exit();
// Removes, in list order, every listed socket file that is still the one
// that was registered.
void unlink_registered_sockets();
size_t registered_socket_count();

// Accepts that failed for lack of descriptors or memory and were followed by
// the back-off wait (diagnostics).
extern constinit std::atomic<uint64_t> SERVER_ACCEPT_BACKOFFS;

}  // namespace QV_NS::shm
