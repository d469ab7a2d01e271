/*
 * Spreads a layout change to the registered objects and manages the network copy of each node.
 * prepare_replicate_from fills slot 0 and leaves the others empty until ensure_present builds
 * them. `instances` owns the copies, while `published_` holds the pointers readers load without
 * the lock; a non-null entry means that slot is complete. The mutex covers only the building of a
 * single slot, so no thread may use replicas while a network is handed over or the layout changes.
 */
#include "platform/numa_replicated.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_exit.h"

namespace QV_NS {

using Eval::NNUE::Network;

NumaReplicaRegistry::~NumaReplicaRegistry() {
    if (!tracked.empty())
        exit_process_now(1);
}

void NumaReplicaRegistry::replace_config(NumaConfig new_config) {
    // Stored before the calls below, because on_config_changed reads the new layout from here.
    config = std::move(new_config);
    // Copy first: a notified object may not change the set, but the copy
    // keeps the walk valid even if one does.
    const std::vector<NumaReplicatedBase*> objects(tracked.begin(), tracked.end());
    for (NumaReplicatedBase* object : objects)
        object->on_config_changed();
}

LazyNumaReplicatedSystemWide<Network>::LazyNumaReplicatedSystemWide(NumaReplicaRegistry& registry,
                                                                   ReplicaPaths paths)
    : NumaReplicatedBase(&registry), paths_(std::move(paths)) {}

LazyNumaReplicatedSystemWide<Network>::~LazyNumaReplicatedSystemWide() { destroy_slots(); }

void LazyNumaReplicatedSystemWide<Network>::destroy_slots() {
    slot_count_ = 0;
    published_.reset();
    while (!instances.empty())
        instances.pop_back();  // last first
}

void LazyNumaReplicatedSystemWide<Network>::publish_slots() {
    published_ = std::make_unique<std::atomic<const Network*>[]>(instances.size());
    for (size_t i = 0; i < instances.size(); ++i)
        published_[i].store(instances[i].network(), std::memory_order_release);
    slot_count_ = instances.size();
}

void LazyNumaReplicatedSystemWide<Network>::prepare_replicate_from(std::unique_ptr<Network>&& source) {
    prepare_replicate_from(*source);
}

void LazyNumaReplicatedSystemWide<Network>::prepare_replicate_from(const Network& source) {
    // Frees the old copies before `source` is read, so `source` must not lie in one of this
    // object's own slots.
    destroy_slots();
    const NumaConfig& config = registry->config;
    if (config.needs_replication()) {
        config.execute_on_numa_node(0, [&] {
            instances.emplace_back(&source, config.replica_discriminator(0, paths_.sysfs_root),
                                   paths_.tmp_base, paths_.sharing);
        });
        // The added slots are empty and get published as null, which is what sends a node's first
        // reader to ensure_present.
        if (instances.size() < config.num_nodes())
            instances.resize(config.num_nodes());
    } else {
        instances.emplace_back(&source, config.replica_discriminator(0, paths_.sysfs_root),
                               paths_.tmp_base, paths_.sharing);
    }
    publish_slots();
}

void LazyNumaReplicatedSystemWide<Network>::ensure_present(NumaIndex node) const {
    if (node >= slot_count_) {
        std::fprintf(stderr, "No network replica slot for NUMA node %zu\n", node);
        std::abort();
    }
    // Acquire pairs with the release store at the end, so a thread that sees the pointer also sees
    // the finished network behind it.
    if (published_[node].load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> guard(mutex);
    // Another thread may have built the slot while this one waited. Relaxed order is enough here,
    // since the mutex already orders the two.
    if (published_[node].load(std::memory_order_relaxed))
        return;
    const NumaConfig& config = registry->config;
    config.execute_on_numa_node(node, [&] {
        const Network* source = instances[0].network();
        ReplicaSlot fresh(source, config.replica_discriminator(node, paths_.sysfs_root),
                          paths_.tmp_base, paths_.sharing);
        instances[node] = std::move(fresh);
    });
    published_[node].store(instances[node].network(), std::memory_order_release);
}

void LazyNumaReplicatedSystemWide<Network>::on_config_changed() {
    if (instances.empty() || !instances[0].network()) {
        destroy_slots();  // nothing handed over yet
        return;
    }
    // A separate copy is needed because the hand-over destroys slot 0, the very network it would
    // otherwise read from.
    std::unique_ptr<Network> copy(new Network);  // filled right below
    std::memcpy(copy.get(), instances[0].network(), sizeof(Network));
    prepare_replicate_from(std::move(copy));
}

}  // namespace QV_NS
