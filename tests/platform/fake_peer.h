// Stand-ins for other processes at the shared-copy rendezvous: servers that
// answer with whatever a test wants, and the memory files they hand out.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "board/types.h"
#include "nnue/network.h"
#include "platform/mappings.h"

namespace QV_NS::platform_test {

// How a handed-out memory file is protected.
enum class Seals { None, AllButWrite, All };

// A memory file of `size` bytes holding the start of `net` (zeros when
// null), with the given seals.
int memory_file(size_t size, const Eval::NNUE::Network* net, Seals seals = Seals::All);

// Sends one data byte and the descriptors (none: no control message).
// Allocates nothing, so that a server thread answering with it maps no
// arena of its own (the tests count mappings).
void send_with_fds(int conn, char byte, std::initializer_list<int> fds);

// Connects to a server socket and takes the one descriptor it sends; -1 when
// it sends none.
int receive_fd_from(const std::string& socket_path);

// A socket bound at `path` and listening: connections to it are taken into
// its queue, but nothing answers them until someone accepts.
int listening_socket(const std::string& path);

// The ".sock" entries of `dir` in the order the directory listing returns
// them, which is the order the engine asks them in (all at once).
std::vector<std::string> sockets_in_listing_order(const std::string& dir);

// A server at `path` that answers every connection with `answer` until it
// is dropped.
class FakeServer {
public:
    FakeServer(const std::string& path, std::function<void(int)> answer);
    // Serves on a socket already bound at `path` and listening, which it
    // takes over (its directory entry, and so its place in the listing, stays).
    FakeServer(const std::string& path, int listener, std::function<void(int)> answer);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::atomic<int> answered{0};

private:
    void serve(std::function<void(int)> answer);

    std::string path_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace QV_NS::platform_test
