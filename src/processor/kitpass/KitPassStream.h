#pragma once
// The kit pass's stream: a whole track pushed through the real-time model
// worker block by block, its six lane rows kept as stems, the seventh row and
// the track handed to the classifier clone through a block sink, and the
// clone's hits collected per lane as kit candidates.
//
// Everything here runs on the kit pass's pool thread. The worker runs on its
// own thread and converts to and from the session rate itself; this only
// pushes, waits and pulls, reading the worker's flags without locks.
#include "analysis/rtworker/Rsc6.h"
#include "processor/kitpass/KitPassClone.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kv6::kitpass {

// A kit candidate of one lane: a hit the clone found on the track.
struct KitCandidateRow6 {
    std::int64_t frame = 0;  // 0 <= frame < track length
    float value = 0.0f;      // the hit's score
    float level = 0.0f;      // its own threshold, else the lane's effective threshold
    std::array<float, 2> extra{};  // velocity, hat openness
    std::uint8_t flag = 0;

    bool operator==(const KitCandidateRow6&) const = default;
};
using KitCandidates = std::vector<KitCandidateRow6>;
using LaneCandidates = std::array<std::shared_ptr<KitCandidates>, 6>;

inline constexpr std::int64_t kStreamMargin = 16384;

struct KitPassStreamPlan {
    std::int64_t n = 0;          // track length
    std::int64_t latency = 0;    // O, the worker's stated latency
    std::int64_t margin = 0;     // samples pushed ahead of what was pulled, besides one block
    std::int64_t feedEnd = 0;    // n + O: samples to pull
    std::int64_t pushLimit = 0;  // n + O + margin: samples that may be pushed
    std::int32_t block = 0;      // P
    std::uint8_t valid = 0;      // P > 0, O >= 0 and n > 0; otherwise everything is 0
    // The lane whose stem also takes what no row took of the track (the input lane, as
    // Kit mode's blocks do); -1 none.
    std::int32_t remainderLane = -1;

    bool operator==(const KitPassStreamPlan&) const = default;
};
// The plan for a track of n samples, stated latency O and block P. Any thread, wait-free.
KitPassStreamPlan makeKitPassStreamPlan(std::int64_t n, std::int64_t latency, std::int32_t block) noexcept;

// Outcome status: 0 done, 1 cancelled, 2 did not begin, 3 the worker or the
// sink broke off, 4 done but the pre-roll or the length did not match.
struct KitPassStreamOutcome {
    std::uint8_t status = 2;
    std::int64_t fed = 0;
    std::int64_t pulled = 0;
    std::int64_t written = 0;
    std::int64_t dropped = 0;
};

// The clock and sleep of the pass's waits (tests step their own).
struct KitPassWaits {
    std::function<double()> nowMs;
    std::function<void(double ms)> sleepMs;
    // The millisecond counter and a real sleep. Any thread.
    static KitPassWaits system();
};

inline constexpr int kWaitWindows = 50;
inline constexpr double kWaitWindowMs = 200.0;
inline constexpr double kWaitSleepMs = 0.2;

using KitPassProgress = std::function<void(double)>;
using KitPassBlockSink = std::function<bool(long long, int, const float*, const float*)>;

// Streams the track through the worker into the six stems (sized to 2 x n and
// cleared first), handing each written block's row 6 to the sink. The stems'
// memory may throw std::bad_alloc. The pass's thread; waits in short sleeps.
void runKitPassStream(KitPassStreamOutcome& out, Rsc6& worker, const juce::AudioBuffer<float>& track,
                      const KitPassStreamPlan& plan, std::array<juce::AudioBuffer<float>, 6>& stems,
                      const std::atomic<bool>& cancel, const KitPassProgress& progress, const KitPassBlockSink& sink,
                      const KitPassWaits& waits);

// What candidate collection reads: the clone, the track length and the six
// candidate vectors it appends to.
struct KitCandidateContext {
    KitPassClone* clone = nullptr;
    std::int64_t n = 0;
    LaneCandidates* candidates = nullptr;
};

// Takes the hits of each lane FIFO of the clone for a collection point `position`: those
// more than maxHitAge before it, or before the horizon less maxHitAge, are counted and
// dropped; the rest keep their onsets, also those before the horizon (the classifier
// answers after the grace); kept hits on the track become candidates. The pass's thread;
// allocates.
void collectKitCandidates(KitCandidateContext& c, std::int64_t position);

// What the block sink reads, all by reference to the pass job's state.
struct KitPassSinkContext {
    std::function<bool()> stillValid;  // kitPassStillValid over the job's cancel flag and result
    KitPassClone* clone = nullptr;
    std::array<juce::AudioBuffer<float>, 6>* stems = nullptr;
    const juce::AudioBuffer<float>* track = nullptr;
    std::int64_t n = 0;
    juce::AudioBuffer<float>* blockA = nullptr;  // the track at the block
    juce::AudioBuffer<float>* blockB = nullptr;  // the track O samples later
    std::int64_t latency = 0;
    KitCandidateContext candidates;
};

// One written block [pos, pos + count) for the clone: false stops the stream.
// The pass's thread; allocates only through the clone.
bool kitPassBlockSink(KitPassSinkContext& c, long long pos, int count, const float* row6Left, const float* row6Right);

// Copies count track samples from `from` into the stereo buffer (channel 1,
// or channel 0 again for a mono track), zeros outside the track.
// Any thread, wait-free.
void copyTrackBlock(const juce::AudioBuffer<float>& track, std::int64_t n, std::int64_t from, int count,
                    juce::AudioBuffer<float>& out) noexcept;

}  // namespace kv6::kitpass
