/*
 * Shapes the pass's audio sample by sample: a duck envelope that carries its state from block to
 * block, a tail that fades out from a lane's last sample pair, and a gain curve over the direct
 * outputs. The tail is built in the scratch pair first and then sent to the direct outs and the
 * mix, so both get the same samples.
 */
#include "audio/pass/LaneGainOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::render {

void DuckEnvelope::apply(float* left, float* right, std::int32_t frames) noexcept {
    if (state == 0 && startOffset < 0) return;
    const float f = static_cast<float>(fadeLength);
    for (std::int32_t i = 0; i < frames; ++i) {
        // A start that comes due during a running duck restarts the fall from full level, whatever
        // the state was.
        if (i == startOffset) {
            startOffset = -1;
            state = 1;
            counter = fadeLength;
        }
        long e = 100;
        switch (state) {
            case 0:
                continue;
            case 1: {
                const std::int32_t d = counter;
                counter = d - 1;
                // With fadeLength 4 the fall gives 75, 50, 25, 0 percent and the rise below 25,
                // 50, 75, 100.
                e = std::lroundf(static_cast<float>(d - 1) / f * 100.0f);
                if (d <= 1) {
                    state = 2;
                    counter = holdLength;
                }
                break;
            }
            case 2: {
                e = 0;
                const std::int32_t was = counter;
                counter -= 1;
                if (was <= 1) {
                    state = 3;
                    counter = fadeLength;
                }
                break;
            }
            case 3: {
                const std::int32_t d = counter;
                counter = d - 1;
                e = std::lroundf(static_cast<float>(fadeLength - d + 1) / f * 100.0f);
                if (d <= 1) {
                    state = 0;
                    counter = 0;
                }
                break;
            }
            default:
                break;
        }
        // The floor is added, not scaled in: with floor 30 a fall of 75, 50, 25, 0 becomes 100,
        // 80, 55, 30.
        e = std::clamp<long>(e + floorPercent, 0, 100);
        const float g = static_cast<float>(e) / 100.0f;
        if (left != nullptr) left[i] *= g;
        if (right != nullptr) right[i] *= g;
    }
    // A start beyond this block is carried over: offset 700 after 512 frames becomes 188. A start
    // already taken stays at -1.
    if (startOffset - frames >= 0) startOffset -= frames;
}

void fadeLaneTail(const LaneTailContext& ctx, int lane) noexcept {
    LaneBlockState& s = *ctx.state;
    LaneTail& t = s.tails[static_cast<std::size_t>(lane)];
    const std::int32_t n = std::max(*ctx.frames, 0);
    const std::int32_t m = std::min(std::max(t.remaining, 0), n);
    const float length = static_cast<float>(std::max(s.tailLength, 1));
    // The gain is read before the decrement, so a full tail of 4 plays at 1, 0.75, 0.5, 0.25; what
    // is left continues in the next segment.
    for (std::int32_t i = 0; i < m; ++i) {
        const float g = static_cast<float>(t.remaining) / length;
        s.scratchLeft[i] = t.lastLeft * g;
        s.scratchRight[i] = t.lastRight * g;
        t.remaining -= 1;
    }
    // The rest must be zeroed, because the copies below send all n samples.
    for (std::int32_t i = m; i < n; ++i) s.scratchLeft[i] = s.scratchRight[i] = 0.0f;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(n);
    const DirectOutPair& out = s.directOuts[static_cast<std::size_t>(lane)];
    if (n >= 1 && out.complete()) {
        std::memcpy(out.left, s.scratchLeft, bytes);
        std::memcpy(out.right, s.scratchRight, bytes);
    }
    if (*ctx.firstWrite != 0) {
        if (n > 0) {
            std::memcpy(ctx.mixLeft, s.scratchLeft, bytes);
            std::memcpy(ctx.mixRight, s.scratchRight, bytes);
        }
        *ctx.firstWrite = 0;
    } else {
        for (std::int32_t i = 0; i < n; ++i) {
            ctx.mixLeft[i] += s.scratchLeft[i];
            ctx.mixRight[i] += s.scratchRight[i];
        }
    }
    if (n >= 1) s.lastOutput[static_cast<std::size_t>(lane)] = {s.scratchLeft[n - 1], s.scratchRight[n - 1]};
    *ctx.done = 1;
}

void applyGainToLanes(LaneBlockState& state, const float* gains, std::int32_t frames) noexcept {
    if (frames <= 0) return;
    for (const DirectOutPair& out : state.directOuts) {
        // A pair with only one channel set is left unscaled on both sides.
        if (!out.complete()) continue;
        for (std::int32_t i = 0; i < frames; ++i) {
            out.left[i] *= gains[i];
            out.right[i] *= gains[i];
        }
    }
}

}  // namespace kv6::render
