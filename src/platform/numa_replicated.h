// Objects replicated per NUMA node, and the registry that tells them when
// the layout changes. The network is the one such object: one read-only copy
// per logical node, replica 0 built when a network is handed over, the
// others on first use by a thread bound to their node.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "board/types.h"
#include "nnue/network.h"
#include "platform/numa_config.h"
#include "platform/replica_slot.h"

namespace QV_NS {

class NumaReplicatedBase;

class NumaReplicaRegistry {
public:
    NumaConfig config;
    std::set<NumaReplicatedBase*> tracked;

    NumaReplicaRegistry() = default;
    explicit NumaReplicaRegistry(NumaConfig c) : config(std::move(c)) {}
    NumaReplicaRegistry(const NumaReplicaRegistry&) = delete;
    NumaReplicaRegistry& operator=(const NumaReplicaRegistry&) = delete;
    // A replicated object outliving its registry would later touch freed
    // memory: that ends the process with status 1, silently.
    ~NumaReplicaRegistry();

    // Stores the new layout, then tells every tracked object in set order.
    void replace_config(NumaConfig new_config);
};

class NumaReplicatedBase {
public:
    NumaReplicaRegistry* registry;

    explicit NumaReplicatedBase(NumaReplicaRegistry* r) : registry(r) {
        if (registry)
            registry->tracked.insert(this);
    }
    NumaReplicatedBase(const NumaReplicatedBase&) = delete;
    NumaReplicatedBase& operator=(const NumaReplicatedBase&) = delete;

    virtual void on_config_changed() = 0;
    virtual ~NumaReplicatedBase() {
        if (registry)
            registry->tracked.erase(this);
    }
};

// Where replicas look for the machine and meet other processes, and how long
// they wait on those; tests point both at private trees and set the waits.
struct ReplicaPaths {
    std::string tmp_base = "/tmp";
    std::string sysfs_root = "/sys";
    shm::SharingLimits sharing;
};

template <typename T>
class LazyNumaReplicatedSystemWide;

template <>
class LazyNumaReplicatedSystemWide<Eval::NNUE::Network> final : public NumaReplicatedBase {
public:
    using Network = Eval::NNUE::Network;

    explicit LazyNumaReplicatedSystemWide(NumaReplicaRegistry& registry, ReplicaPaths paths = {});
    ~LazyNumaReplicatedSystemWide() override;

    // Drops every replica and builds replica 0 from `source`, which is only
    // read and stays with the caller.
    void prepare_replicate_from(std::unique_ptr<Network>&& source);
    void prepare_replicate_from(const Network& source);

    // Makes sure the slot of `node` (below slot_count()) holds a replica.
    void ensure_present(NumaIndex node) const;

    // The replica of `node`, built on first use. Lock-free once built.
    const Network& replica(NumaIndex node) const {
        if (node < slot_count_)
            if (const Network* n = published_[node].load(std::memory_order_acquire))
                return *n;
        ensure_present(node);
        return *published_[node].load(std::memory_order_acquire);
    }

    void on_config_changed() override;

    size_t slot_count() const { return slot_count_; }
    // A slot for reporting; read only while no replica is being built.
    const ReplicaSlot& slot(size_t i) const { return instances[i]; }

private:
    void destroy_slots();
    void publish_slots();

    ReplicaPaths paths_;
    mutable std::vector<ReplicaSlot> instances;
    mutable std::mutex mutex;
    // Each slot's network pointer, stored with release order once the slot
    // is complete: what the lock-free first look reads.
    std::unique_ptr<std::atomic<const Network*>[]> published_;
    size_t slot_count_ = 0;
};

}  // namespace QV_NS
