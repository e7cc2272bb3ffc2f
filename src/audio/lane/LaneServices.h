#pragma once
// What the lane resets call of the areas around them: the render state's
// playback reset (kit loading into lanes), the per-kind detector clear and the
// real-time classifier feed reset (drum classifiers). The defaults do the
// engine's own resets; tests install services that record the calls.
#include "audio/engine/LaneEngine.h"

namespace kv6::render {

class RenderEngine;

class LaneServices {
public:
    virtual ~LaneServices() = default;
    // Clears a render state's playing voices, MIDI trigger queue count,
    // detector history and running values. Audio thread, wait-free.
    virtual void resetPlayback(LaneEngine::RenderState& state) noexcept;
    // Clears the running state of a detector of the given kind (0 classic,
    // 1 preset-based). Audio thread, wait-free.
    virtual void clearDetector(LaneEngine::RenderState& state, std::int32_t kind) noexcept;
    // Resets the real-time classifier feed as at a play start, its marker
    // tables included. Audio thread, wait-free.
    virtual void resetClassifierFeed(RenderEngine& engine) noexcept;
};

// The services in use. Any thread, wait-free.
LaneServices& laneServices() noexcept;
// Installs other services (nullptr: the defaults). Only while no lane runs;
// message thread.
void installLaneServices(LaneServices* services) noexcept;

}  // namespace kv6::render
