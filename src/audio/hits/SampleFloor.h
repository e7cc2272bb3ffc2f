#pragma once
// The level a lane's sample tests compare the input with before a trigger
// may open a hold, once its floor follows the lane's own hits.
#include <algorithm>
#include <cmath>

namespace kv6::detect {

// Until the lane's level is learnt nothing but an absolute level (`minimum`)
// tells a soft hit from noise; once it is, `below` dB under the learnt floor,
// never under `noise`: the same take 10 dB quieter or louder then opens its
// holds at the same strokes. At an absolute minimum a quieter recording's
// soft strokes (a snare's ghost notes) opened none. below 0: `minimum`
// throughout. Any thread, wait-free.
inline float sampleFloor(bool learnt, float hitFloor, float below, float minimum, float noise) noexcept
{
    if (!learnt || below <= 0.0f)
        return minimum;
    return std::max(noise, hitFloor * std::pow(10.0f, -below / 20.0f));
}

}  // namespace kv6::detect
