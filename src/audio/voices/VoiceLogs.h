#pragma once
// What a layer engine records while it starts voices: the trigger trace (the fate of each
// instrument slot per hit, committed into a ring of 32), the last-start ring, the sample log,
// the level monitor the hit editor reads, the trigger log, and the block's start list and hit
// log. All fixed-size: a full ring drops or overwrites as each says, a full list counts drops.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::render {

struct TraceSlotEntry {
    std::int32_t sample = 0;
    float kitGain = 0.0f;
    float gain = 0.0f;
    float mix = 0.0f;
    float finalGain = 0.0f;
    // 0 slot absent, 1 no linked sample, 2 gain not above 0, 3 invalid sample, 4 candidate,
    // 5 no stretcher left, 6 no voice slot, 7 voice started.
    std::uint8_t outcome = 0;
    std::int32_t voice = -1;
    std::int64_t sampleFrames = 0;
    std::int64_t headFrames = 0;
    std::int64_t lengthLimit = 0;
    double startPosition = 0.0;
    double step = 1.0;
    double rate = 1.0;
    double rateUsed = 1.0;
    std::int32_t attack = -1;
    std::int32_t hold = 0;
    std::int32_t decay = 0;
    std::uint8_t streams = 0;
    std::uint8_t streamed = 0;
    std::uint8_t stretched = 0;
};

struct TraceRecord {
    std::uint64_t sequence = 0;
    std::int64_t layerGeneration = 0;
    std::int64_t position = 0;
    std::int64_t hitPosition = 0;
    std::int64_t hostPosition = -1;
    std::int32_t sample = 0;
    std::uint8_t sourceKind = 0;
    std::uint8_t ownGains = 0;
    std::array<TraceSlotEntry, 6> entries{};
};

struct TraceSlotStats {
    std::array<std::uint64_t, 7> outcomes{};  // by outcome code mod 7
    std::uint64_t streamRequests = 0;
    std::uint64_t streamFailures = 0;
    std::uint64_t underruns = 0;
    std::int32_t underrunSample = 0;
    std::int32_t underrunWanted = 0;
    std::int32_t underrunGot = 0;
};

inline constexpr std::uint64_t kTraceHistory = 32;

struct TriggerTrace {
    std::uint8_t enabled = 0;
    std::uint64_t sequence = 0;
    std::uint64_t flaggedCount = 0;
    std::uint64_t droppedTotal = 0;
    std::array<TraceSlotStats, 6> stats{};
    TraceRecord current{};
    std::array<TraceRecord, kTraceHistory> history{};
    std::uint64_t readIndex = 0;
    std::uint64_t writeIndex = 0;
    std::uint64_t droppedSinceDrain = 0;
};

// Commits the current record into the history; a full history loses its oldest record.
// Audio thread, wait-free.
void commitTriggerTrace(TriggerTrace& trace, std::uint8_t flag) noexcept;

struct VoiceStartRecord {
    float velocity = 0.0f;
    float levelClamped = 0.0f;
    float peakReference = 0.0f;
    float startGain = 0.0f;
    float layerGain = 0.0f;
    float curveAmount = 0.0f;
    float exponentFactor = 1.0f;
    float finalGain = 0.0f;
    float measuredReference = 0.0f;
    float reference = 1.0f;
    std::uint8_t measuredUsed = 0;
    std::int32_t sample = 0;
    std::int32_t slot = 0;
    std::uint8_t curveOn = 0;
    std::int32_t sequence = 0;
};

struct VoiceStartRing {
    VoiceStartRecord last{};
    std::array<VoiceStartRecord, 64> records{};
    std::atomic<std::int32_t> writeCount{0};
};

struct SampleLogEntry {
    std::int32_t sample = 0;
    std::int64_t position = 0;
};

// The lane's played-sample feed: the kit editor on the message thread arms it,
// copies unread entries and then advances readCount; the writer (the audio
// thread) never passes it.
struct SampleLog {
    std::atomic<std::uint8_t> enabled{0};
    std::array<SampleLogEntry, 64> entries{};
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
};

struct LevelMonitorEntry {
    float level = 0.0f;
    std::int64_t position = 0;
    std::uint64_t sequence = 0;
    std::int32_t sampleTag = 0;
    std::int32_t sample = 0;  // the triggered sample's number
};

// Read by the hit editor on another thread: it copies unread records, then advances
// readCount; the writer never passes it. The reader also arms and disarms it.
struct LevelMonitor {
    std::atomic<std::uint8_t> enabled{0};
    std::array<LevelMonitorEntry, 64> entries{};
    std::atomic<std::uint64_t> writeCount{0};
    std::atomic<std::uint64_t> readCount{0};
    std::uint64_t sequence = 0;
};

struct TriggerLogRecord {
    std::int64_t hostStart = 0;
    std::int32_t sample = 0;
    float subSample = 0.0f;
    float finalGain = 0.0f;
    std::int32_t lateBy = 0;
    std::int64_t hostPosition = 0;
    std::int64_t layerGeneration = 0;
    float levelClamped = 0.0f;
    std::uint8_t sourceKind = 0;
    std::uint8_t levelMeasured = 0;
    float level = 0.0f;
    float rawLevel = 0.0f;
};

// Overwrites: a reader that falls 1024 records behind loses the oldest. Each slot
// carries the write index it holds (2 x index + 2 once written, odd while being
// written), so a reader on another thread can tell a record it copied whole from one
// the writer overwrote meanwhile.
struct TriggerLog {
    static constexpr std::size_t kCapacity = 1024;
    std::array<TriggerLogRecord, kCapacity> records{};
    std::array<std::atomic<std::uint64_t>, kCapacity> stamps{};
    std::atomic<std::int32_t> writeCount{0};
};

// Writes one entry when the reader has left room and publishes it; false when the
// entry was dropped. The caller checks that the monitor is armed. Audio thread (the one
// writer), wait-free.
bool appendLevelEntry(LevelMonitor& monitor, const LevelMonitorEntry& entry) noexcept;

// Writes one record into the next slot and publishes it. Audio thread (the one
// writer), wait-free.
void appendTriggerRecord(TriggerLog& log, const TriggerLogRecord& record) noexcept;

// Replaces `out` with the records the log still holds, oldest first, leaving out any
// the writer overwrote while they were copied. Any thread other than the writer's;
// never locks; allocates only when `out` grows.
void readTriggerLog(const TriggerLog& log, std::vector<TriggerLogRecord>& out);

struct StartListEntry {
    std::int32_t voice = 0;
    std::int32_t sample = 0;
    std::int64_t position = 0;
    std::int32_t slot = 0;
    float finalGain = 0.0f;
    double step = 1.0;
    float subSample = 0.0f;
    double startPosition = 0.0;
};

struct HitLogEntry {
    std::int64_t hitPosition = 0;
    std::int64_t position = 0;
    float level = 0.0f;
    std::int32_t sample = 0;
    float mainGain = 0.0f;
    std::uint8_t sourceKind = 0;
    std::int32_t lateBy = 0;
};

// One block's starts: room for 128 hits of 8 voices; more are dropped and counted.
inline constexpr std::size_t kStartListCapacity = 1024;
inline constexpr std::size_t kHitLogCapacity = 256;

struct StartList {
    std::array<StartListEntry, kStartListCapacity> entries{};
    std::size_t count = 0;
    std::uint64_t dropped = 0;
};

struct HitLog {
    std::array<HitLogEntry, kHitLogCapacity> entries{};
    std::size_t count = 0;
    std::uint64_t dropped = 0;
};

}  // namespace kv6::render
