/*
 * Carries a lane's impulse response from shared, resampled samples to a slot of the convolution
 * engine. Staging copies the samples unshaped into the reverb's reserved inputs; preparing then
 * cuts, scales and fades a copy of those, loads it into a spare slot and asks the engine to
 * switch. The two are apart so that a new gain or length can be applied from the inputs without
 * staging again. reserve must come first, since its maximum caps what is staged. The public
 * functions that take a reverb hold its irMutex, and the Locked helpers expect it held: calling a
 * public one from them would deadlock.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/ir/ReverbState.h"
#include "audio/chain/ConvolutionReverb.h"

#include <mutex>
#include <vector>

namespace kv6::reverb {

void LaneIrInputs::reserve(std::int32_t maxLength, double sampleRate)
{
    maxIrLength = std::max<std::int32_t>(0, maxLength);
    rate = sampleRate;
    left = core::ReservedFloats(static_cast<std::size_t>(maxIrLength));
    right = core::ReservedFloats(static_cast<std::size_t>(maxIrLength));
    length = leftLength = rightLength = 0;
    staged.reset();
    preparedSlot = -1;
}

namespace {

int prepareLocked(render::ConvolutionReverb& reverb);

// A null IR is staged as length zero and still prepared, which replaces the earlier response with
// an empty one.
bool stageLocked(render::ConvolutionReverb& reverb, std::shared_ptr<const ResampledIr> ir)
{
    LaneIrInputs& inputs = reverb.irInputs;
    std::int32_t len = 0, l = 0, r = 0;
    if (ir) {
        const auto cap = static_cast<std::size_t>(std::max<std::int32_t>(0, inputs.maxIrLength));
        l = static_cast<std::int32_t>(std::min(ir->left.size(), cap));
        r = static_cast<std::int32_t>(std::min(ir->right.size(), cap));
        len = std::max(l, r);
    }
    if (len > 0 && (!inputs.left.commit(static_cast<std::size_t>(len)) ||
                    !inputs.right.commit(static_cast<std::size_t>(len)))) {
        // With the lengths at zero a later prepare reads nothing from buffers that were not
        // committed, and with staged cleared selectLaneIr does not take this IR for one already in
        // place.
        inputs.length = inputs.leftLength = inputs.rightLength = 0;
        inputs.failed = 1;
        inputs.failureNotice = 1;
        inputs.failureCount.fetch_add(1);
        inputs.staged.reset();
        inputs.irChanges.fetch_add(1);
        return false;
    }
    if (len > 0) {
        std::memcpy(inputs.left.data(), ir->left.data(), sizeof(float) * static_cast<std::size_t>(l));
        // The shorter channel is filled with zeros to the common length, clearing what a longer
        // earlier IR left there: with 1000 left and 900 right, right 900 to 999 become 0.
        std::fill(inputs.left.data() + l, inputs.left.data() + len, 0.0f);
        std::memcpy(inputs.right.data(), ir->right.data(), sizeof(float) * static_cast<std::size_t>(r));
        std::fill(inputs.right.data() + r, inputs.right.data() + len, 0.0f);
    }
    inputs.length = len;
    inputs.leftLength = l;
    inputs.rightLength = r;
    inputs.failed = 0;
    inputs.staged = std::move(ir);
    inputs.irChanges.fetch_add(1);
    return prepareLocked(reverb) >= 0;
}

// failed tells of the latest attempt and is cleared by the next success; the notice and the count
// are not cleared here.
void refuse(LaneIrInputs& inputs)
{
    inputs.failed = 1;
    inputs.failureNotice = 1;
    inputs.failureCount.fetch_add(1);
}

int prepareLocked(render::ConvolutionReverb& reverb)
{
    LaneIrInputs& inputs = reverb.irInputs;
    render::PartitionedConvolver& engine = reverb.convolver;

    // What is kept of the staged IR, with the gain and the tail fade.
    const IrShape shape = planIrShape(inputs.leftLength, inputs.rightLength, inputs.lengthFraction, inputs.rate);
    // The plan knows only the staged lengths, so the reverb's own maximum is applied here as well.
    const std::int32_t usable = std::max(0, std::min({shape.usableLength, reverb.maxIrLength, inputs.length}));
    std::vector<float> left(static_cast<std::size_t>(usable));
    std::vector<float> right(static_cast<std::size_t>(usable));
    if (usable > 0) {
        shapeIrChannel(left.data(), inputs.left.data(), usable, inputs.irGain, shape);
        shapeIrChannel(right.data(), inputs.right.data(), usable, inputs.irGain, shape);
    }
    // One NaN or infinity would sound for the whole length of the IR.
    const auto finite = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
    };
    // Tested after the shaping, so a gain that is not finite is caught too. Refusing here leaves
    // the engine on the slot it was last asked for.
    if (!finite(left) || !finite(right)) {
        refuse(inputs);
        return -1;
    }

    const int slot = engine.spareSlot();
    if (slot < 0 || !engine.loadSlot(slot, left.data(), right.data(), usable)) {
        refuse(inputs);
        return -1;
    }
    // Last: the engine may take the slot from here on.
    engine.requestedSlot.store(slot);
    inputs.failed = 0;
    inputs.preparedSlot = slot;
    return slot;
}

}  // namespace

bool stageLaneIr(render::ConvolutionReverb& reverb, std::shared_ptr<const ResampledIr> ir)
{
    const std::lock_guard<std::mutex> lock(reverb.irMutex);
    return stageLocked(reverb, std::move(ir));
}

// Stages the selected list entry, or nothing when the selection is out of range. Entries are
// compared by pointer, so force is needed to stage the same one again.
void selectLaneIr(render::ConvolutionReverb& reverb, bool force)
{
    const std::lock_guard<std::mutex> lock(reverb.irMutex);
    LaneIrInputs& inputs = reverb.irInputs;
    if (!inputs.irEnabled)
        return;
    std::shared_ptr<const ResampledIr> entry;
    if (inputs.selection >= 0 && inputs.selection < static_cast<std::int32_t>(inputs.irList.size()))
        entry = inputs.irList[static_cast<std::size_t>(inputs.selection)];
    if (!force && entry == inputs.staged)
        return;
    stageLocked(reverb, std::move(entry));
}

// Works from the shorter channel, so what is kept holds samples of both. A fraction of 0.25 on
// 10000 and 9000 samples keeps 25 percent of 9000, which is 2250.
IrShape planIrShape(std::int32_t leftLength, std::int32_t rightLength, float lengthFraction, double rate)
{
    IrShape shape;
    const std::int32_t shorter = std::max<std::int32_t>(0, std::min(leftLength, rightLength));
    // Whole percent; a NaN fraction keeps the whole IR.
    const double fraction = std::isnan(lengthFraction) ? 1.0 : static_cast<double>(lengthFraction);
    std::int32_t percent = static_cast<std::int32_t>(std::clamp(std::trunc(fraction * 100.0), 0.0, 100.0));
    // 64-bit, as 100 times a length over about 21 million samples overflows 32 bits.
    auto keep = [&](std::int32_t p) { return static_cast<std::int32_t>(static_cast<std::int64_t>(shorter) * p / 100); };
    const double minimum = kIrMinimumSeconds * rate;
    if (keep(percent) < minimum && shorter > 0) {
        // Raises the percentage towards the minimum, in whole steps rounded down: for a minimum of
        // 2550 of 10000 samples, 10 percent becomes 25. An IR shorter than the minimum is kept
        // whole.
        const double needed = std::floor(minimum * 100.0 / shorter);
        percent = static_cast<std::int32_t>(std::clamp(needed, static_cast<double>(percent), 100.0));
    }
    shape.percent = percent;
    shape.usableLength = keep(percent);
    shape.shortened = shape.usableLength < shorter;
    // Only a cut needs a fade, as it would end in a step; a whole IR keeps its own ending.
    shape.fadeTail = shape.shortened && shape.usableLength > kIrFadeSamples;
    return shape;
}

void shapeIrChannel(float* out, const float* in, std::int32_t n, float gain, const IrShape& shape)
{
    for (std::int32_t i = 0; i < n; ++i)
        out[i] = in[i] * gain;
    // n may be under the planned length, so it is tested again before the tail is addressed. The
    // ramp starts at 1 and ends one step above 0.
    if (shape.fadeTail && n >= kIrFadeSamples) {
        float* tail = out + (n - kIrFadeSamples);
        for (std::int32_t k = 0; k < kIrFadeSamples; ++k)
            tail[k] *= static_cast<float>(kIrFadeSamples - k) / kIrFadeSamples;
    }
}

// Applies the current gain and length to the IR already staged. Returns the slot, or -1 when it
// was refused.
int prepareLaneIr(render::ConvolutionReverb& reverb)
{
    const std::lock_guard<std::mutex> lock(reverb.irMutex);
    return prepareLocked(reverb);
}

}  // namespace kv6::reverb
