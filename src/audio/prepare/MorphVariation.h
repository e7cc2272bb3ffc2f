#pragma once
#include <cstdint>

namespace kv6::prepare {

// A lane's "synth.morphvariation" as a variation number: rounded half away
// from zero and limited to 1..8 (NaN gives 1). Any thread; no lock.
std::int32_t morphVariation(float v) noexcept;

}  // namespace kv6::prepare
