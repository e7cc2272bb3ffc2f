/*
 * Runs a lane's stereo block in place through gate, equaliser and shaper, and records per-window
 * peaks after the stages. Non-finite samples are zeroed first, and one chosen point of the chain
 * can be copied out for listening. The peak helpers share one window walk and only ever raise the
 * stored values, so peaks build up over successive blocks until the caller resets them.
 */
#include "analysis/map/lane/LaneInputChain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kv6::map {

std::uint32_t magnitudeKey(float x) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7fffffffu;
    return bits > 0x7f800000u ? 0u : bits;
}

namespace {

// Calls f(window, from, to) for each touched window's share [from, to) of the segment.
template <typename F>
void forEachWindow(const WindowPeaks& layout, std::int32_t n, F&& f) noexcept {
    if (layout.windowLength <= 0 || n <= 0) return;
    const std::int32_t windows = std::min(layout.windows, kSegmentWindows);
    std::int32_t from = 0;
    for (std::int32_t w = 0; w < windows && from < n; ++w) {
        // openFill is the part of the first window already filled. With length 512, fill 100 and n
        // = 1000 the shares are [0, 412), [412, 924) and [924, 1000). Samples past the last window
        // are not visited.
        const std::int64_t end = static_cast<std::int64_t>(w + 1) * layout.windowLength - layout.openFill;
        const auto to = static_cast<std::int32_t>(std::min<std::int64_t>(end, n));
        if (to > from) f(w, from, to);
        from = std::max(from, to);
    }
}

}  // namespace

void raiseWindowPeaks(float* peaks, const WindowPeaks& layout, const float* a, const float* b, std::int32_t n) noexcept {
    if (peaks == nullptr || a == nullptr) return;
    forEachWindow(layout, n, [&](std::int32_t w, std::int32_t from, std::int32_t to) {
        std::uint32_t best = magnitudeKey(peaks[w]);
        for (std::int32_t i = from; i < to; ++i) best = std::max(best, magnitudeKey(a[i]));
        if (b != nullptr)
            for (std::int32_t i = from; i < to; ++i) best = std::max(best, magnitudeKey(b[i]));
        // The winning key is itself the bit pattern of a non-negative float, so casting it back
        // gives the magnitude.
        peaks[w] = std::bit_cast<float>(best);
    });
}

void raiseGainPeaks(float* peaks, const WindowPeaks& layout, const float* gain, GainReading reading,
                    std::int32_t n) noexcept {
    if (peaks == nullptr || gain == nullptr) return;
    forEachWindow(layout, n, [&](std::int32_t w, std::int32_t from, std::int32_t to) {
        float best = peaks[w];
        for (std::int32_t i = from; i < to; ++i) {
            // Lift and cut measure distance from unity: a gain of 1.25 lifts by 0.25, and 0.75
            // cuts by 0.25.
            const float v = reading == GainReading::Value ? gain[i]
                            : reading == GainReading::Lift ? gain[i] - 1.0f
                                                           : 1.0f - gain[i];
            if (v > best) best = v;  // NaN never wins
        }
        peaks[w] = best;
    });
}

std::uint64_t LaneInputChain::process(float* left, float* right, float* output, float* focusLeft, float* focusRight,
                                      std::uint8_t focusKind, float* gateWork, float* shaperWork, std::int32_t n,
                                      const WindowPeaks& peaks) noexcept {
    if (left == nullptr || right == nullptr || n <= 0) return 0;
    const auto count = static_cast<std::uint64_t>(n);
    std::uint64_t replaced = 0;
    for (float* ch : {left, right}) {
        for (std::int32_t i = 0; i < n; ++i) {
            // Done before any stage or copy sees the samples; the return value counts replacements
            // over both channels.
            if (!std::isfinite(ch[i])) {
                ch[i] = 0.0f;
                ++replaced;
            }
        }
    }
    const bool focus = focusLeft != nullptr && focusRight != nullptr;
    // Kinds 1, 2 and 3 copy the signal after gate, equaliser and shaper; other kinds copy nothing.
    // memcpy needs focus buffers that do not overlap the channels.
    const auto tap = [&](std::uint8_t kind) {
        if (!focus || focusKind != kind) return;
        std::memcpy(focusLeft, left, count * sizeof(float));
        std::memcpy(focusRight, right, count * sizeof(float));
    };
    if (!chain.inert()) {
        chain.gate.process(left, count, right, count, gateWork, gateWork != nullptr ? count : 0);
        raiseWindowPeaks(peaks.channels[AfterGatePeak], peaks, left, right, n);
        if (chain.gate.settings().on != 0) raiseGainPeaks(peaks.channels[GateOpenPeak], peaks, gateWork, GainReading::Value, n);
        tap(1);

        chain.preEq.process(left, count, right, count);
        raiseWindowPeaks(peaks.channels[AfterEqPeak], peaks, left, right, n);
        if (chain.scope != nullptr) dsp::appendScopeRing(*chain.scope, left, right, count);  // the mixer's tap A
        tap(2);

        // An untouched gain buffer reads as unity, so a shaper that is off raises nothing.
        if (shaperWork != nullptr) std::fill(shaperWork, shaperWork + n, 1.0f);
        chain.preShaper.process(left, count, right, count, shaperWork);
        raiseGainPeaks(peaks.channels[ShaperLiftPeak], peaks, shaperWork, GainReading::Lift, n);
        raiseGainPeaks(peaks.channels[ShaperCutPeak], peaks, shaperWork, GainReading::Cut, n);
        tap(3);
    } else {
        // An inert chain leaves the signal unchanged, so all three points carry the same samples,
        // and no peaks are raised.
        tap(1);
        tap(2);
        tap(3);
    }
    if (output != nullptr)
        for (std::int32_t i = 0; i < n; ++i) output[i] = 0.5f * (left[i] + right[i]);
    return replaced;
}

}  // namespace kv6::map
