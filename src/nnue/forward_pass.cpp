/*
 * Runs one bucket's layer stack over both sides' accumulators, in one combined kernel call or two
 * scalar reference steps, with the same final scaling.
 */
#include "nnue/forward_pass.h"

#include "nnue/nnue_kernels.h"
#include "nnue/reference_kernels.h"

namespace QV_NS::Eval::NNUE {

NetworkOutput forward_pass(const Network& net, int bucket, const int16_t* acc_us, const int16_t* acc_them,
                           const int32_t* psqt_us, const int32_t* psqt_them) {
    const int32_t out = transform_and_propagate(net.stacks[bucket], acc_us, acc_them);
    // PSQT sums bypass the layers: 3200 against 0 gives 100 whatever the accumulators hold.
    return {psqt_part(psqt_us[bucket], psqt_them[bucket]), positional_from_output(out)};
}

NetworkOutput Reference::forward_pass(const Network& net, int bucket, const int16_t* acc_us,
                                      const int16_t* acc_them, const int32_t* psqt_us,
                                      const int32_t* psqt_them) {
    // Uninitialised, so transform_features has to run before propagate_layers reads it.
    uint8_t transformed[TRANSFORMED_LANES];
    Reference::transform_features(acc_us, acc_them, transformed);
    const int32_t out = Reference::propagate_layers(net.stacks[bucket], transformed);
    // A raw output of 16384 scales to 9600, then 600.
    return {psqt_part(psqt_us[bucket], psqt_them[bucket]), positional_from_output(out)};
}

}  // namespace QV_NS::Eval::NNUE
