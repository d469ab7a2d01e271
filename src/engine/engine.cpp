/*
 * Builds the engine and keeps changes to its threads, hash table and network apart from running
 * searches. Construction loads the network, sets the start position, registers the options and
 * only then creates the threads, since that last step reads the Hash option. Starting a search
 * records whether it can end without "stop". Later operations use that record to choose between
 * waiting for the search and stopping it first, because the thread that waits is also the one that
 * reads "stop".
 */
#include "engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "engine/uci_output.h"
#include "nnue/network_allocation.h"
#include "nnue/network_writer.h"
#include "platform/numa_report.h"

namespace QV_NS {

namespace {

// No path gives an empty string, a bare "engine" gives ".", and "/opt/x/engine" gives "/opt/x".
std::string directory_of(const std::optional<std::string>& path) {
    if (!path)
        return std::string();
    const std::string parent = std::filesystem::path(*path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

Eval::NNUE::NetworkPtr allocate_network_or_abort() {
    Eval::NNUE::NetworkPtr net = Eval::NNUE::allocate_network();
    if (!net) {
        std::fprintf(stderr, "Failed to allocate %zu bytes.\n", Eval::NNUE::NETWORK_BLOCK_SIZE);
        std::abort();
    }
    return net;
}

}  // namespace

// Members are initialised in declaration order, which puts the registry before `networks`, which
// is built on it.
Engine::Engine(std::optional<std::string> executable_path)
    : binary_directory(directory_of(executable_path)),
      replica_registry(NumaConfig::detect(NUMA_MODE_L3_BUNDLED, true)),
      states(std::make_unique<std::deque<StateInfo>>(1)),
      networks(replica_registry) {
    {
        Eval::NNUE::NetworkPtr net = allocate_network_or_abort();
        std::string name;  // empty: the default network
        // Nothing in the new block needs protecting from a bad file.
        Eval::NNUE::Network::load(*net, binary_directory, name, network_info,
                                  Eval::NNUE::LoadTarget::FRESH_BLOCK);
        // Must come before the end of this scope, which lets go of the working block.
        networks.prepare_replicate_from(*net);
    }
    pos.set(START_FEN, &states->back());
    add_options();
    rebuild_threads();
}

Engine::~Engine() {
    // An empty pool has no main thread to wait for.
    if (threads.size())
        threads.main_thread()->wait_until_idle();
}

void Engine::rebuild_threads() {
    threads.wait_for_non_main_threads();
    threads.set(replica_registry.config, shared_state(), updates);
    // Comes after threads.set because resizing the table is handed the thread pool, which must be
    // the new one.
    resize_hash(size_t(options["Hash"].int_value()));
    threads.ensure_node_replicas();
}

void Engine::resize_hash(size_t size_mb) {
    // Keeps the table from being replaced under a search that is still using it.
    if (threads.size())
        threads.main_thread()->wait_until_idle();
    tt.resize(size_mb, threads);
}

std::string Engine::thread_binding_text() const {
    return QV_NS::thread_binding_text(replica_registry.config, threads.bound_thread_to_node);
}

std::string Engine::thread_allocation_text() const {
    return QV_NS::thread_allocation_text(threads.size(), replica_registry.config, threads.bound_thread_to_node);
}

// "infinite" overrides the other limits, so "infinite depth 5" gives false. A lone "wtime 0" gives
// true with White to move and false with Black to move.
bool search_ends_by_itself(const Search::LimitsType& limits, Color us) {
    if (limits.infinite)
        return false;
    // The time budget reads only the clock of the side to move. A mate limit
    // alone stops the search only once the mate is found, so without one
    // within reach it runs to the maximum depth. A negative depth or move
    // time ends the search at once.
    return limits.depth != 0 || limits.nodes != 0 || limits.movetime != 0 || limits.has_time[us];
}

void Engine::start_search(const Search::LimitsType& limits) {
    verify_network_or_exit();
    // Read before start_thinking is handed the position and its states.
    const Color us = pos.side_to_move;
    threads.start_thinking(pos, states, limits);
    last_search_unbounded = !search_ends_by_itself(limits, us);
}

void Engine::stop_unbounded_search() {
    if (!threads.size())
        return;
    // The ponder flag is read live, since a search with a clock still cannot end while pondering.
    // When neither condition holds the search keeps running, and the caller has to wait for it.
    if (last_search_unbounded || threads.main_manager()->ponder.load()) {
        threads.stop.store(true);
        threads.main_thread()->wait_until_idle();
    }
}

void Engine::wait_until_main_thread_idle() {
    if (threads.size())
        threads.main_thread()->wait_until_idle();
}

void Engine::wait_until_all_threads_idle() {
    if (!threads.size())
        return;
    threads.main_thread()->wait_until_idle();
    threads.wait_for_non_main_threads();
}

// `source` must be a block of its own, not one of the replicas, since those are dropped while it
// is being read.
void Engine::replace_network(const Eval::NNUE::Network& source) {
    wait_until_all_threads_idle();
    networks.prepare_replicate_from(source);
}

void export_network(Engine& engine, std::istream& is) {
    std::optional<std::string> file_name;
    std::string word;
    if (is >> word)
        file_name = word;
    // Waiting alone would block forever on an infinite search.
    engine.stop_unbounded_search();
    engine.wait_until_all_threads_idle();
    Eval::NNUE::NetworkPtr copy = allocate_network_or_abort();
    // A shared replica maps only the weights and the loaded byte.
    std::memcpy(static_cast<void*>(copy.get()), engine.networks.slot(0).network(),
                Eval::NNUE::NETWORK_SHARED_BYTES);
    // A failed export also comes back as a message, so the reply is written and the replicas are
    // rebuilt in either case.
    const Eval::NNUE::ExportResult result = Eval::NNUE::save_network(*copy, engine.network_info, file_name);
    write_reply(result.message);
    engine.replace_network(*copy);
}

}  // namespace QV_NS
