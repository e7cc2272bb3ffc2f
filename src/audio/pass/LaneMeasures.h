#pragma once
// Hat openness and tom pitch of a hit, measured from the lane's decimated
// analysis history once enough audio after the hit has arrived; the off-band
// peak search that refines a tom pitch in kit-classifier mode; and the lane
// event records of a block with the two measure rings they feed.
#include "analysis/map/signal/HitMeasure.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr int kHatLane = 2;
inline constexpr int kTomLane = 3;
inline constexpr std::int64_t kMeasureScratch = 16384;
inline constexpr int kMeasureRingSize = 64;

// floor(x + 0.5), the rounding of window lengths.
std::int64_t roundHalfUp(double x) noexcept;

// The lane's analysis history: a ring of `length` floats holding history
// positions [max(0, written - length), written); history position p stands for
// input position p x factor + base. Audio thread only.
struct AnalysisHistory {
    const float* data = nullptr;
    std::int64_t length = 0;
    std::int64_t written = 0;
    std::int32_t factor = 1;
    std::int64_t base = 0;

    // The history position of an input position (toward minus infinity).
    // Any thread, wait-free.
    std::int64_t positionOf(std::int64_t input) const noexcept;
    std::int64_t oldest() const noexcept { return written > length ? written - length : 0; }
    // The value at a history position, 0 outside what the ring holds.
    // Any thread, wait-free.
    float at(std::int64_t position) const noexcept;
    // count values from history position `from` into out, each what `at` gives:
    // runs of the ring copied whole, zeros outside it. Any thread, wait-free.
    void copy(std::int64_t from, std::int64_t count, float* out) const noexcept;
};

// What a measure reads and writes of a lane.
struct LaneMeasureState {
    AnalysisHistory history{};
    float hatOpenness = -1.0f;
    std::int64_t hatOpennessPos = -1;
};

struct MeasureEntry {
    std::int64_t position = 0;
    float measure = -1.0f;
    std::int32_t unused = -1;
    float level = 0.0f;
};

// Single producer (the audio thread), single consumer keeping `readCount`.
struct MeasureRing {
    std::array<MeasureEntry, kMeasureRingSize> entries{};
    std::atomic<std::int64_t> readCount{0};
    std::atomic<std::int64_t> writeCount{0};
    std::int64_t ringBase = 0;  // the ring position of the current block's end
    bool enabled = false;
};

// The lane host's side of measuring: settings, scratch and the measure rings.
struct LaneMeasureHost {
    map::HitMeasure* measure = nullptr;
    std::array<float, kMeasureScratch> scratch{};
    float referenceTomPitch = 0.0f;  // Hz; 0 or less: none
    std::uint8_t mode = 0;           // 2: kit classifier
    std::uint8_t refineToms = 0;
    std::int64_t blockStart = 0;
    std::int32_t blockLength = 0;
    // The detector's analysis block (decimated lanes): its first history
    // position and its length.
    std::int64_t analysisFirst = 0;
    std::int32_t analysisCount = 0;
    std::array<MeasureRing, 2> rings{};  // 0 hats, 1 toms
};

// The measure window after a hit at measure rate r: toms 12 ms + max(1024,
// 82 ms), hats 270 ms, other lanes 0; and the hat pre-roll (20 ms).
// Any thread, wait-free.
std::int64_t measureWindow(int lane, double rate) noexcept;
std::int64_t measurePreRoll(int lane, double rate) noexcept;

// The measure of the hit at input position `hit` on lane 2 (openness) or 3
// (pitch, refined off-band in kit-classifier mode); -1 when no audio follows
// the hit. `windowLimit` (when not negative) caps the span after the hit, so a
// caller can measure exactly the span it waited for. With `store`, a hat
// openness becomes the lane's newest unless a newer hit already set it.
// Audio thread, wait-free.
float measureHit(LaneMeasureHost& host, LaneMeasureState& lane, std::int32_t laneIndex, std::int64_t hit, bool store,
                 std::int64_t windowLimit = -1) noexcept;

struct OffBandPeak {
    float frequency = 0.0f;
    float inBand = 0.0f;
    float competitor = 0.0f;
};

// The strongest spectral peak of 68..320 Hz outside [lo, hi] over n samples
// starting 12 ms after `start` (with its sub-harmonics preferred), and the
// strongest power inside the band. Zeros when there is too little audio or
// energy. Any thread, wait-free.
OffBandPeak findOffBandPeak(const float* samples, std::int64_t count, std::int64_t start, std::int32_t n, double rate,
                            float lo, float hi) noexcept;

// One entry of a block's lane event list.
struct LaneEventEntry {
    std::uint8_t lane = 0;
    std::uint8_t code = 0;
    std::uint8_t tag = 0;
    std::uint8_t zero = 0;
    std::int32_t offset = 0;
    float level = 0.0f;
    float measure = -1.0f;
    std::int32_t value = 0;
    std::int32_t value2 = 0;
};

struct LaneEventContext {
    std::int32_t* count = nullptr;
    LaneEventEntry* list = nullptr;
    std::int32_t capacity = 0;
    LaneMeasureHost* host = nullptr;
    const AnalysisHistory* history = nullptr;  // the lane's, for its decimation
};

// Appends a lane event (nothing when the list is full); for the hat and tom
// lanes also a measure-ring entry, dropped when the ring is off or full.
// Audio thread, wait-free.
void recordLaneEvent(const LaneEventContext& context, std::uint8_t lane, std::int32_t offset, std::int32_t value,
                     std::int32_t value2, std::uint8_t code, float level, float measure, std::uint8_t tag) noexcept;

}  // namespace kv6::render
