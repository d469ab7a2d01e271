// The network weight block: every weight of the evaluation network in one
// contiguous, 64-byte-aligned block of fixed layout. The block is copied as raw
// bytes between NUMA replicas and processes, so its layout is part of the
// shared-memory contract and is pinned by the static_asserts below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "board/types.h"

namespace QV_NS {
class Position;
}

namespace QV_NS::Eval::NNUE {

struct AccumulatorStack;
struct AccumulatorCache;

constexpr int PSQ_FEATURE_COUNT = 16536;
constexpr int THREAT_FEATURE_COUNT = 45547;
constexpr int INPUT_COUNT = PSQ_FEATURE_COUNT + THREAT_FEATURE_COUNT;  // 62,083
constexpr int TRANSFORMED_LANES = 1024;
constexpr int L1_OUTPUTS = 32;
constexpr int L2_INPUTS = 64;
constexpr int L2_OUTPUTS = 32;
constexpr int OUT_INPUTS = 128;
constexpr int PSQT_BUCKETS = 16;
constexpr int LAYER_STACK_COUNT = 16;

// Network file constants (all values little-endian in the file).
constexpr uint32_t NETWORK_FILE_VERSION = 0x6A448AFA;
constexpr uint32_t TRANSFORMER_HASH = 0x23F47EB0;
constexpr uint32_t LAYER_STACK_HASH = 0x63337116;
constexpr uint32_t NETWORK_FILE_HASH = TRANSFORMER_HASH ^ LAYER_STACK_HASH;
static_assert(NETWORK_FILE_HASH == 0x40C70FA6);
constexpr const char DEFAULT_NETWORK_NAME[] = "quoravel.nnue";

// The record of the network that was last loaded successfully.
struct NetworkFileInfo {
    std::optional<std::string> current_file;  // the name as requested, not the joined path
    std::string description;
};

// The first four items of a network file.
struct NetworkFileHeader {
    uint32_t version = 0;
    uint32_t hash = 0;
    uint32_t description_length = 0;
    std::string description;
};

// What the network returns for a position, from the side to move's view.
struct NetworkOutput {
    int32_t psqt;        // material part
    int32_t positional;  // layer-stack part
};

// One bucket's three dense layers; weights output-major in file order (the
// in-memory order of a level may differ, see the loader).
struct LayerStack {
    alignas(64) int32_t l1_biases[L1_OUTPUTS];
    alignas(64) int8_t l1_weights[L1_OUTPUTS * TRANSFORMED_LANES];
    alignas(64) int32_t l2_biases[L2_OUTPUTS];
    alignas(64) int8_t l2_weights[L2_OUTPUTS * L2_INPUTS];
    alignas(64) int32_t out_bias;
    alignas(64) int8_t out_weights[OUT_INPUTS];
};

// What a load may do to the block it fills when the file turns out bad.
enum class LoadTarget {
    // The block holds weights that must survive a failed load (the working
    // copy of the weights in use): the file is parsed into a scratch block
    // and copied over only when all of it was valid.
    KEEP_ON_FAILURE,
    // The block is new and zero-filled, with nothing to keep: the file is
    // parsed straight into it, and a failed parse zero-fills it again, so
    // the outcome is the same without the scratch block and its copy.
    FRESH_BLOCK,
};

// No constructor: a new block is zero-filled and then loaded. Weights are held
// in this copy's in-memory order (weight_layout.h).
struct alignas(64) Network {
    alignas(64) int16_t biases[TRANSFORMED_LANES];
    alignas(64) int8_t psq_weights[PSQ_FEATURE_COUNT][TRANSFORMED_LANES];
    alignas(64) int8_t threat_weights[THREAT_FEATURE_COUNT][TRANSFORMED_LANES];
    alignas(64) int32_t psq_psqt[PSQ_FEATURE_COUNT][PSQT_BUCKETS];
    alignas(64) int32_t threat_psqt[THREAT_FEATURE_COUNT][PSQT_BUCKETS];
    LayerStack stacks[LAYER_STACK_COUNT];
    // Explicit padding: the block's size is fixed at 68,114,688 bytes with the
    // loaded byte right after the weights area.
    uint8_t reserved[2048];
    uint8_t loaded;  // 1 once a load was attempted on this block

    // Fills the block from the named network file unless that name is the one
    // `info` already records. Tries the name relative to the working directory
    // first, then relative to `exe_dir`. An empty `name` becomes the default
    // name (the caller's string too). Success shows only in `info`.
    static void load(Network& net, const std::string& exe_dir, std::string& name,
                     NetworkFileInfo& info, LoadTarget target = LoadTarget::KEEP_ON_FAILURE);
    // Reads one candidate path (`dir` joined with `name`). Always sets
    // `net.loaded`; the weights change only when the whole file parsed.
    static void load_file(Network& net, const std::string& dir, const std::string& name,
                          NetworkFileInfo& info, LoadTarget target = LoadTarget::KEEP_ON_FAILURE);

    // The network's two outputs for pos from its side to move's view, through
    // the layer stack and PSQT column of pos's material bucket. pos must be the
    // position of the stack's top state; its accumulators are brought up to
    // date first (evaluate.cpp).
    static NetworkOutput evaluate(const Network& net, const Position& pos, AccumulatorStack& stack,
                                  AccumulatorCache& cache);
};

constexpr size_t NETWORK_BLOCK_SIZE = 68114688;
// Bytes a shared copy takes from the source block: the weights and `loaded`.
constexpr size_t NETWORK_SHARED_BYTES = 68114625;

static_assert(sizeof(LayerStack) == 35264);
static_assert(offsetof(Network, biases) == 0);
static_assert(offsetof(Network, psq_weights) == 2048);
static_assert(offsetof(Network, threat_weights) == 16934912);
static_assert(offsetof(Network, psq_psqt) == 63575040);
static_assert(offsetof(Network, threat_psqt) == 64633344);
static_assert(offsetof(Network, stacks) == 67548352);
static_assert(offsetof(Network, loaded) == NETWORK_SHARED_BYTES - 1);
static_assert(sizeof(Network) == NETWORK_BLOCK_SIZE);
static_assert(alignof(Network) == 64);

}  // namespace QV_NS::Eval::NNUE
