/*
 * Steps a gain linearly toward a target, one sample at a time, so a level change is spread over
 * its ramp even when that spans several blocks. setTarget and rampTo arm the ramp; next and apply
 * use it up, sharing remaining and current.
 */
#include "audio/chain/GainRamp.h"

#include <cstddef>
#include <cstring>

namespace kv6::render {

void GainRamp::setTarget(float t) noexcept {
    if (reset != 0) {
        reset = 0;
        rampTo(t, 0);
        return;
    }
    if (t != target) rampTo(t, length);
}

void GainRamp::rampTo(float t, std::int32_t frames) noexcept {
    target = t;
    if (frames < 1) {
        current = t;
        remaining = 0;
        step = 0.0f;
        return;
    }
    remaining = frames;
    step = (t - current) / static_cast<float>(frames);
}

float GainRamp::next() noexcept {
    if (remaining > 0) {
        --remaining;
        // The last step takes the target itself, since rounding in the summed steps could leave
        // current slightly off and defeat the exact 0 and 1 tests in apply.
        current = remaining == 0 ? target : current + step;
    }
    return current;
}

void GainRamp::apply(float* left, float* right, std::int32_t frames) noexcept {
    if (frames < 1) return;
    if (remaining <= 0) {
        if (current == 1.0f) return;
        for (float* ch : {left, right}) {
            if (ch == nullptr) continue;
            if (current == 0.0f)
                std::memset(ch, 0, sizeof(float) * static_cast<std::size_t>(frames));
            else
                for (std::int32_t i = 0; i < frames; ++i) ch[i] *= current;
        }
        return;
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        const float g = next();
        if (left != nullptr) left[i] *= g;
        if (right != nullptr) right[i] *= g;
    }
}

}  // namespace kv6::render
