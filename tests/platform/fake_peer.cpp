/*
 * Gives socket tests both ends of a Unix-domain exchange in which one byte carries file
 * descriptors. A descriptor from memory_file can be handed to send_with_fds inside a server's
 * answer callback, and receive_fd_from plays the client that collects it. The server runs its
 * accept loop on its own thread, one connection at a time, until its destructor wakes it through a
 * pipe. Setup failures are mostly reported as test failures without stopping the run.
 */
#include "platform/fake_peer.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QV_NS::platform_test {

// The caller owns the returned descriptor. A size below the network's shared bytes keeps only a
// prefix of it; any excess stays zero, as ftruncate fills with zeros.
int memory_file(size_t size, const Eval::NNUE::Network* net, Seals seals) {
    int fd = memfd_create("fake", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (ftruncate(fd, off_t(size)) != 0)
        ADD_FAILURE() << "ftruncate";
    if (net) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        std::memcpy(p, net, std::min(size, Eval::NNUE::NETWORK_SHARED_BYTES));
        // The writable shared mapping must be gone before sealing, because F_SEAL_WRITE fails with
        // EBUSY while one exists.
        munmap(p, size);
    }
    const int add = seals == Seals::All           ? F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW
                    : seals == Seals::AllButWrite ? F_SEAL_SHRINK | F_SEAL_GROW
                                                  : 0;
    if (add && fcntl(fd, F_ADD_SEALS, add) != 0)
        ADD_FAILURE() << "seal";
    return fd;
}

void send_with_fds(int conn, char byte, std::initializer_list<int> fds) {
    // On a Linux stream socket, descriptors travel only alongside at least one byte of real data.
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fds.size() != 0) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // The length excludes the trailing padding that CMSG_SPACE counts: on 64-bit Linux one
        // descriptor gives 20 here and 24 there.
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.begin(), sizeof(int) * fds.size());
    }
    // MSG_NOSIGNAL turns a peer that has already hung up into an error return instead of a SIGPIPE
    // that would end the test process.
    sendmsg(conn, &msg, MSG_NOSIGNAL);
}

int receive_fd_from(const std::string& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    int fd = -1;
    // A peer that closes without sending yields 0, so the result stays -1, as it does for a byte
    // without a descriptor.
    if (recvmsg(s, &msg, MSG_CMSG_CLOEXEC) == 1)
        if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    close(s);
    return fd;
}

int listening_socket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 5) != 0)
        ADD_FAILURE() << "listening socket " << path;
    return s;
}

// Names keep readdir's order, deliberately unsorted; a directory that cannot be opened gives an
// empty list.
std::vector<std::string> sockets_in_listing_order(const std::string& dir) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 5, 5, ".sock") == 0)
            found.push_back(dir + "/" + name);
    }
    closedir(d);
    return found;
}

FakeServer::FakeServer(const std::string& path, std::function<void(int)> answer) : path_(path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 5) != 0)
        ADD_FAILURE() << "fake server " << path;
    serve(std::move(answer));
}

// Takes over a socket that is already listening: the destructor closes it and unlinks the path.
FakeServer::FakeServer(const std::string& path, int listener, std::function<void(int)> answer)
    : path_(path), listener_(listener) {
    serve(std::move(answer));
}

void FakeServer::serve(std::function<void(int)> answer) {
    if (pipe2(stop_, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe";
    thread_ = std::thread([this, answer] {
        while (true) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // The stop pipe is checked before accepting, so shutdown wins over a connection still
            // waiting.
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

FakeServer::~FakeServer() {
    // Closing the write end raises POLLHUP on the read end, which poll reports unrequested. The
    // join must precede the other closes, since the thread still polls those descriptors.
    close(stop_[1]);
    thread_.join();
    close(stop_[0]);
    close(listener_);
    unlink(path_.c_str());
}

}  // namespace QV_NS::platform_test
