#pragma once
// The streaming plan of the lane engines: how much sample data of the loaded
// instruments is resident and how much streams, and from the measured cost of
// resampling how many bytes the render worker should read ahead. Recomputed
// after every install or voice-pool change.
#include "format/instruments/Instrument.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kv6::platform {
class Semaphore;
}

namespace kv6::core {

// One instrument that streams: frames not resident x channels, entries whose
// resident length is below their length, and its resampling taps.
struct StreamingRecord {
    std::int64_t streamedSamples = 0;
    std::int32_t streamedEntries = 0;
    std::int32_t taps = 0;
};

struct StreamingPlan {
    // Inputs.
    std::uint8_t prepared = 0;
    std::uint8_t planEnabled = 1;
    std::uint64_t byteBudget = 0;        // 0: none
    std::int64_t fixedReadAhead = -1;    // negative: computed
    std::uint8_t keepStoreList = 0;
    double costOverride = 0.0;           // ns per output sample and tap; <= 0: measured

    // Outputs of the last update.
    std::uint64_t streamedBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t residentBytes = 0;
    double costFigure = 0.0;
    std::uint64_t budget = 0;
    std::vector<StreamingRecord> records;

    // What the render worker reads, under planMutex.
    std::mutex planMutex;
    std::int64_t readAhead = 0;
    std::vector<std::uint64_t> identifiers;  // ascending
    std::vector<const render::TailSource*> stores;
    std::uint8_t planChanged = 0;
    std::uint8_t readAheadWanted = 0;
};

// The resampler's cost in nanoseconds per output sample per tap: the fastest of
// eight 44.1 -> 48 kHz conversions of 44,100 noise samples with 64 taps, measured
// once per process; concurrent first callers wait for it.
// Any thread; locks, allocates.
double measureResamplerCost();

// The read-ahead in bytes for the given totals and streaming records at a cost
// (ns per output sample and tap); writes the cost figure. Pure arithmetic.
// Any thread, wait-free.
std::int64_t computeReadAhead(const StreamingPlan& plan, double cost, double& costFigure) noexcept;

// Walks the instruments (lane cells first, then stack cells; null entries are
// skipped), stores the totals and hands the plan to the render worker under the
// plan mutex, then signals wake (when given). Nothing when the plan is not prepared.
// Message thread or the preparing host thread, under the engine mutex; locks, allocates.
void updateStreamingPlan(StreamingPlan& plan, std::span<const Instrument* const> instruments,
                         platform::Semaphore* wake);

}  // namespace kv6::core
