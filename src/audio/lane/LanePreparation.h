#pragma once
// The detector preparation of all six lanes and the latency alignment of the
// render engine's signal paths.
#include <cstdint>

namespace kv6::render {

class RenderEngine;

// D = the largest latency of the active paths (at least 0); each lane's two
// delay records get D minus the lane's latency, path 6's two D minus its own,
// the last two D; each limited to its record's maximum and never negative.
// Preparation thread, wait-free.
void alignPathLatencies(RenderEngine& engine) noexcept;

// Prepares every lane's detectors for the engine's maximum block with the
// kind flag, takes each delay record's maximum from its ring and aligns the
// path latencies. Preparation thread; allocates.
void prepareLaneDetectors(RenderEngine& engine, std::uint8_t kindFlag);

}  // namespace kv6::render
