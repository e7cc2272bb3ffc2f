#pragma once
// Latency learning of detector B's hits: each trigger is logged in a small
// reference list; when the candidate window of that trigger arrives later, the
// measured offset between the true attack and the trigger feeds a robust
// median, which a slew-limited applied latency follows hit by hit.
#include <array>
#include <cstdint>

namespace kv6::render {

struct LatencyReference {
    std::int64_t position = 0;
    std::int32_t sampleIndex = 0;
    std::int32_t lead = 0;
    double appliedLatency = 0.0;
};

struct PerSampleOffsets {
    std::int32_t sampleIndex = 0;
    std::array<float, 5> offsets{};
    std::int32_t fill = 0;
    std::int32_t write = 0;
};

struct LatencyTracker {
    double rate = 44100.0;
    std::array<LatencyReference, 8> references{};
    std::uint32_t referenceCounter = 0;
    std::array<double, 8> history{};
    std::int32_t historyWrite = 0;
    std::int32_t historyFill = 0;
    std::array<PerSampleOffsets, 64> perSample{};
    std::int32_t perSampleCount = 0;
    double learnedLatency = 0.0;
    bool learnedValid = false;
    double appliedLatency = 0.0;
    bool appliedSettled = false;
    std::uint64_t rejected = 0;
    std::uint64_t accepted = 0;
    std::uint64_t spreadTooWide = 0;
    std::uint64_t updates = 0;
    std::uint64_t notFinite = 0;

    // Back to nothing learned, at rate (44,100 Hz for a rate that is not a
    // positive finite number). Audio thread, wait-free.
    void reset(double sampleRate) noexcept;

    // Logs a trigger (round-robin over 8). Audio thread, wait-free.
    void addReference(std::int64_t position, std::int32_t sampleIndex, std::int32_t lead) noexcept;

    // The first reference with a sample index >= 1 within tolerance of t, or
    // nullptr. Audio thread, wait-free.
    const LatencyReference* match(std::int64_t t, std::int32_t tolerance) const noexcept;

    // One measured offset in samples: score >= 0.5 and flag clear make it
    // valid; valid ones are clamped to +-12.5 ms and may update the learned
    // latency. Returns true when it was valid. Audio thread, wait-free.
    bool addMeasurement(std::int32_t sampleIndex, double offset, float score, bool flag) noexcept;

    // Moves the applied latency toward the learned one by at most 0.5 ms.
    // Audio thread, wait-free.
    void stepApplied() noexcept;

    // The per-sample correction: median of that sample's last offsets minus
    // the learned latency when more than 2 are held, else 0.
    // Audio thread, wait-free.
    double correction(std::int32_t sampleIndex) const noexcept;
};

// The matching tolerance for decimation factor f: 3, 4, 6 or 10 samples for
// f = 1, 2, 4, 8. Any thread, wait-free.
std::int32_t latencyTolerance(std::int32_t factor) noexcept;

// Median of n (<= 8) values sorted in place. Any thread, wait-free.
double medianOf(double* values, std::int32_t n) noexcept;

}  // namespace kv6::render
