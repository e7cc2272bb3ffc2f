#pragma once
// The block's stage timing and the load meter: how much of each block's real
// time the processor used, summarised about once a second into a 16-record ring
// that the message thread drains.
// The audio-thread table (noteAudioThread) lives in runtime, where telemetry reads it.
#include "runtime/ThreadTables.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6 {

inline constexpr int kBlockStages = 7;

// One block's timing: opened at block start, closed by the load meter.
struct BlockStageRecord {
    bool active = false;
    std::uint64_t startNanos = 0;
    std::uint64_t lastSwitchNanos = 0;
    std::int32_t stage = 0;
    std::array<std::uint64_t, kBlockStages> stageNanos{};

    void open(std::uint64_t nowNanos) noexcept;
    // Adds the time since the last switch to the current stage and moves to `next`.
    void mark(std::int32_t next, std::uint64_t nowNanos) noexcept;
};

// One summary, in the field order the load-meter event prints from.
struct LoadMeterRecord {
    std::int64_t blocks = 0;
    std::int64_t over50 = 0;
    std::int64_t over100 = 0;
    std::int64_t over100Total = 0;  // since the meter started
    std::int64_t measuredAtPeak = 0;  // the logged-block count of the peak block
    std::int32_t longestBlock = 0;
    std::int32_t blockAtPeak = 0;
    std::int32_t mode = 0;  // input mode 0..2
    std::uint8_t playing = 0;
    double sampleRate = 0.0;
    double averageLoad = 0.0;         // percent of the summed block durations
    double peakLoad = 0.0;            // percent of the worst block's duration
    double peakIntervalLoad = 0.0;    // worst block time in percent of the time since the block before started
    std::array<double, kBlockStages> peakStagesMs{};
};

class LoadMeter {
public:
    static constexpr std::uint32_t kRingSize = 16;

    // Audio thread: closes the block's record (nothing when it is not active),
    // and publishes a summary once a second of frames has gone by or the
    // playing state or mode changed. Without a rate or frames the block counts
    // with load 0 and only a change of state publishes.
    void endBlock(BlockStageRecord& record, std::uint64_t nowNanos, std::int64_t loggedBlocks, std::int32_t numSamples,
                  bool playing, std::int32_t inputMode, double sampleRate) noexcept;

    // Reader (one thread): the next summary, false when none is unread.
    bool read(LoadMeterRecord& out) noexcept;

    std::uint64_t drops() const noexcept { return dropCount.load(std::memory_order_relaxed); }
    std::uint64_t blocksMeasured() const noexcept { return totalBlocks.load(std::memory_order_relaxed); }
    // The latest block's load in percent, for a display.
    double lastLoad() const noexcept { return latestLoad.load(std::memory_order_relaxed); }

private:
    void publish() noexcept;

    std::array<LoadMeterRecord, kRingSize> ring{};
    std::atomic<std::uint32_t> writeIndex{0};
    std::atomic<std::uint32_t> loadRingRead{0};
    std::atomic<std::uint64_t> dropCount{0};
    std::atomic<std::uint64_t> totalBlocks{0};
    std::atomic<double> latestLoad{0.0};

    // The summary being gathered (audio thread only).
    LoadMeterRecord current{};
    std::int64_t frames = 0;
    double elapsedNanos = 0.0;
    double budgetNanos = 0.0;
    std::int64_t over100Total = 0;
    std::uint64_t previousStartNanos = 0;
};

}  // namespace kv6
