// One node's network replica: nothing yet, a system-wide shared copy, or a
// private copy when sharing is impossible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "board/types.h"
#include "nnue/network.h"
#include "platform/shared_memory.h"

namespace QV_NS {

// Where a replica lives, as the replica report prints it.
constexpr int REPLICA_STATUS_NONE = 0;
constexpr int REPLICA_STATUS_LOCAL = 1;
constexpr int REPLICA_STATUS_SHARED = 2;

// A private copy from allocate_large_pages, returned there on destruction.
class PrivateNetworkCopy {
public:
    Eval::NNUE::Network* network = nullptr;

    PrivateNetworkCopy() = default;
    explicit PrivateNetworkCopy(Eval::NNUE::Network* n) : network(n) {}
    PrivateNetworkCopy(const PrivateNetworkCopy&) = delete;
    PrivateNetworkCopy& operator=(const PrivateNetworkCopy&) = delete;
    PrivateNetworkCopy(PrivateNetworkCopy&& o) noexcept : network(o.network) { o.network = nullptr; }
    PrivateNetworkCopy& operator=(PrivateNetworkCopy&& o) noexcept;
    ~PrivateNetworkCopy();
};

class ReplicaSlot {
public:
    using Backend = std::variant<std::monostate, std::optional<shm::SharedMemory>, PrivateNetworkCopy>;
    Backend backend;

    ReplicaSlot() = default;
    // Attaches to or creates the shared copy of `network` for the hardware
    // node named by `discriminator`; otherwise makes a private copy. Never
    // leaves the slot empty: a failed private copy ends the process with
    // "Failed to allocate 68114688 bytes.".
    ReplicaSlot(const Eval::NNUE::Network* network, uint64_t discriminator,
                const std::string& tmp_base = "/tmp", const shm::SharingLimits& limits = {});
    ReplicaSlot(ReplicaSlot&&) noexcept = default;
    ReplicaSlot& operator=(ReplicaSlot&&) noexcept = default;

    const Eval::NNUE::Network* network() const;
    int status() const;
    std::optional<std::string> error_text() const;
};

}  // namespace QV_NS
