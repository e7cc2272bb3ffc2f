#pragma once
// The live classifier front end of one lane: it follows the lane input in
// look-ahead mode and posts verdicts (a window position and two values) that
// the lane stage offers to its layer engine as candidate windows. The lane
// stage owns the record; only the audio thread touches it.
#include "analysis/onset/OnsetStream.h"

#include <array>
#include <cstdint>

namespace kv6::map {

inline constexpr std::int32_t kLiveVerdicts = 16;

struct LiveVerdict {
    std::int64_t position = 0;  // the onset the window begins at (lane input samples)
    float first = 0.0f;         // the hit probability
    float second = 0.0f;        // the base probability the window is judged against
};

struct LiveClassifier;

// Lets a test play the model: called by `step` in its place with the step's
// arguments. Must be wait-free; it may set the state, generation and expected
// position and post verdicts.
using LiveClassifierScript = void (*)(void* context, LiveClassifier& front, const float* left, const float* right,
                                      std::int32_t length, std::int64_t segmentStart);

struct LiveClassifier {
    // Bit 0: the front end runs (set by whoever loads its model); 1 exactly:
    // running and in step with the lane.
    std::uint8_t state = 0;
    std::int64_t modelGeneration = -1;   // the model loaded, counted by the loader; -1 none
    std::int64_t expectedPosition = -1;  // the segment start its analysis is aligned with
    // Per-model fields, cleared by the lane stage when the generation changes.
    std::int32_t modelWindows = 0;
    std::uint8_t modelPrimed = 0;

    std::array<LiveVerdict, kLiveVerdicts> pending{};
    std::int32_t pendingCount = 0;
    std::uint64_t verdictsDropped = 0;  // posted while 16 waited

    LiveClassifierScript script = nullptr;
    void* scriptContext = nullptr;

    // The lane's onset network; it runs once a model is installed into it.
    kitsense::OnsetStream onset;
    std::int64_t streamEnd = -1;  // where the stream's last segment ended

    // One segment of the lane input (length frames from segmentStart) through
    // the lane's onset stream: its detections become verdicts (position, the
    // probability as first, the lane threshold as second). The expected
    // position is where the stream's analysis continues from: the segment
    // start when the segment follows the last one or starts the stream; a
    // segment that does not follow restarts the stream there; -1 when the
    // stream cannot take the segment (longer than its buffer). A stream
    // without a model leaves everything as it is; a test's script runs in its
    // place when installed. Audio thread, wait-free.
    static void step(LiveClassifier& front, const float* left, const float* right, std::int32_t length,
                     std::int64_t segmentStart) noexcept;

    // Appends a verdict; false (counted) when 16 wait. Audio thread, wait-free.
    bool post(const LiveVerdict& verdict) noexcept;

    // Moves up to `max` pending verdicts, oldest first, into out; the rest move
    // to the front. Returns how many. Audio thread, wait-free.
    std::int32_t take(LiveVerdict* out, std::int32_t max) noexcept;
};

}  // namespace kv6::map
