/*
 * Holds one network copy, either in shared memory or, when SharedMemory::open yields nothing, in a
 * private block of large pages. The index of `backend` records which: 1 is shared, 2 is private,
 * and anything else counts as an empty slot. The query methods switch on that index, so a new kind
 * of backend needs a case in each of them.
 */
#include "platform/replica_slot.h"

#include <cstring>

#include "platform/large_pages.h"

namespace QV_NS {

using Eval::NNUE::Network;

PrivateNetworkCopy& PrivateNetworkCopy::operator=(PrivateNetworkCopy&& o) noexcept {
    // Without this test a self-move would free the block and then lose the pointer. Clearing the
    // source afterwards leaves exactly one owner to free it.
    if (this != &o) {
        free_large_pages(network);
        network = o.network;
        o.network = nullptr;
    }
    return *this;
}

PrivateNetworkCopy::~PrivateNetworkCopy() { free_large_pages(network); }

ReplicaSlot::ReplicaSlot(const Network* source, uint64_t discriminator, const std::string& tmp_base,
                         const shm::SharingLimits& limits) {
    if (std::optional<shm::SharedMemory> shared =
            shm::SharedMemory::open(*source, discriminator, tmp_base, limits)) {
        backend.emplace<1>(std::move(shared));
        return;
    }
    void* block = allocate_large_pages(Eval::NNUE::NETWORK_BLOCK_SIZE, false);
    if (!block)
        report_allocation_failure(Eval::NNUE::NETWORK_BLOCK_SIZE);
    std::memcpy(block, source, Eval::NNUE::NETWORK_BLOCK_SIZE);
    backend.emplace<2>(static_cast<Network*>(block));
}

const Network* ReplicaSlot::network() const {
    switch (backend.index()) {
    case 1: {
        const auto& shared = std::get<1>(backend);
        return shared ? shared->object : nullptr;
    }
    case 2:
        return std::get<2>(backend).network;
    default:
        return nullptr;
    }
}

int ReplicaSlot::status() const {
    switch (backend.index()) {
    case 1: {
        const auto& shared = std::get<1>(backend);
        // Stricter than network(): a shared copy whose server thread is not joinable reports no
        // allocation here, although network() still returns its object.
        return shared && shared->mapped() && shared->server_thread.joinable()
                   ? REPLICA_STATUS_SHARED
                   : REPLICA_STATUS_NONE;
    }
    case 2:
        return std::get<2>(backend).network ? REPLICA_STATUS_LOCAL : REPLICA_STATUS_NONE;
    default:
        return REPLICA_STATUS_NONE;
    }
}

std::optional<std::string> ReplicaSlot::error_text() const {
    switch (backend.index()) {
    case 1: {
        const auto& shared = std::get<1>(backend);
        // The order matters, as the later checks dereference `shared`.
        if (!shared)
            return "Shared memory not initialized";
        if (!shared->mapped())
            return "Shared memory is not mapped";
        if (!shared->server_thread.joinable())
            return "Shared memory is not serving to other processes";
        return std::nullopt;
    }
    case 2:
        // This text accompanies a working private copy; it explains the fallback and does not mean
        // the slot is unusable.
        if (std::get<2>(backend).network)
            return "Shared memory not supported by the OS. Local allocation fallback.";
        return "Not initialized";
    default:
        return std::nullopt;
    }
}

}  // namespace QV_NS
