#pragma once
// The mixer's view of the meter and scope rings the render engine already
// writes: per lane the input chain's peak windows (value queue A, seven floats
// in map::PeakChannel order), the stage peak strip's history (value queue B,
// six floats), the input chain's mono scope ring after the pre-EQ (sample
// queue A) and the scope sink's ring after the post-EQ (sample queue B); once
// the output meter ring (the master queue). The audio thread writes each ring
// and publishes its count with release after the records; a reader takes the
// count with acquire and the slots as relaxed atomics (runtime/SharedSlots.h).
#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

class RenderEngine;

inline constexpr int kVizLanes = 6;
inline constexpr std::uint64_t kValueQueueRecords = 4096;
inline constexpr std::uint64_t kSampleQueueLength = 16384;
inline constexpr std::uint64_t kMasterQueueLength = 4096;

// One ring of records of `width` floats, `stride` floats apart, behind a write
// count. An absent ring (no slots) has nothing pending.
struct VizRing {
    enum class Count : std::uint8_t { Unsigned, Signed, PlainSigned };
    const float* slots = nullptr;
    int stride = 1;
    int width = 1;
    std::uint64_t capacity = 1;
    const void* count = nullptr;
    Count kind = Count::Unsigned;

    // The write count (acquire); 0 for an absent ring. Any thread, wait-free.
    std::uint64_t written() const noexcept;
    // Field f of record i (i taken modulo the capacity), relaxed. Any thread, wait-free.
    float at(std::uint64_t i, int f) const noexcept;
    // Field f of the n records from record i on into out[0..n), relaxed: one index
    // reduction per run up to the ring's end, not one per record. Any thread, wait-free.
    void copyOut(std::uint64_t i, std::uint64_t n, int f, float* out) const noexcept;
};

struct LaneVizQueues {
    VizRing valuesA, valuesB, samplesA, samplesB;
};

// The queues and levels of one engine as the mixer reads them.
struct VizQueues {
    std::array<LaneVizQueues, kVizLanes> lanes{};
    VizRing master{};
    // MeterLevels: the lanes' output peaks and the master pair, relaxed.
    std::array<const std::atomic<float>*, kVizLanes> laneLevels{};
    const std::atomic<float>* masterLeft = nullptr;
    const std::atomic<std::uint32_t>* masterOvers = nullptr;
    const std::atomic<float>* masterRight = nullptr;
    // Lane 0's peak window length: samples per value point.
    std::int32_t laneInterval = 256;
};

// The view of a built engine's rings. Message thread, wait-free; the rings live
// as long as the engine.
VizQueues vizQueues(RenderEngine& engine) noexcept;

// The block render's preview word (0, or (lane + 1) * 256 + stage); relaxed.
// Any thread, wait-free.
void writePreviewWord(RenderEngine& engine, std::uint16_t word) noexcept;
std::uint16_t previewWord(const RenderEngine& engine) noexcept;

}  // namespace kv6::render
