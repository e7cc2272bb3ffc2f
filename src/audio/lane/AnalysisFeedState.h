#pragma once
// The analysis feed's state on the audio side: what the per-frame feed has
// half-collected per lane, the four single-producer rings the map session
// drains, the table of recent hit windows and the play anchor. The feed
// itself belongs to the six-lane pass; this file holds the state and the
// resets that close it.
//
// Every ring here has one producer, the audio thread. A message-thread caller
// that wants the feed reset posts a request (requestAnalysisReset) that the
// audio thread takes at its next block, so no reset ever writes concurrently
// with the feed.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace kv6::render {

inline constexpr int kFeedLanes = 6;
inline constexpr std::uint32_t kBlockValueSlots = 8192;
inline constexpr std::uint32_t kHitSlots = 2048;
inline constexpr std::uint32_t kSpanMarkSlots = 512;
inline constexpr std::uint32_t kInvalidationSlots = 16;
inline constexpr std::uint32_t kInvalidationStaging = 8;
inline constexpr int kCaptureSamples = 2304;
inline constexpr int kHitTableEntries = 16;

// A fixed single-producer, single-consumer ring with free-running indices.
template <class T, std::uint32_t N>
struct SpscRing {
    static_assert((N & (N - 1)) == 0, "a power of two");
    std::array<T, N> slots{};
    std::atomic<std::uint32_t> write{0};
    std::atomic<std::uint32_t> read{0};

    std::uint32_t used() const noexcept
    {
        return write.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire);
    }
    // Producer: false (nothing written) when N records are unread.
    bool push(const T& record) noexcept
    {
        const std::uint32_t w = write.load(std::memory_order_relaxed);
        if (w - read.load(std::memory_order_acquire) >= N)
            return false;
        slots[w & (N - 1)] = record;
        write.store(w + 1, std::memory_order_release);
        return true;
    }
};

struct BlockValueSlot {
    std::int64_t blockIndex = 0;
    std::uint64_t valueA = 0;  // low 32 bits A, high 32 bits the peak's float bits
    float valueB = 0.0f;
    std::array<float, 4> cdef{};
    std::array<std::uint16_t, 8> g{};
    std::array<std::uint16_t, 8> h{};
    std::uint8_t lane = 0;
    std::uint8_t tableSelect = 0;
    std::uint8_t updateOnly = 0;
};

struct HitSlot {
    std::int64_t frame = 0;
    float p = 0.0f, q = 0.0f, r = 0.0f;
    std::int32_t windowOffset = -1;
    std::uint8_t lane = 0;
    float s = 0.0f;
    std::uint8_t committed = 0;
    float t = 0.0f;
    std::int64_t rangeEnd = 0;
    std::int64_t following = 0;
    float u = 0.0f, v = 0.0f, w = 0.0f;
};

struct SpanMark {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t lane = 0;
};

struct InvalidationRecord {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint32_t flags = 0;
    std::uint8_t lane = 0;
};

struct PendingBlock {
    std::int64_t blockIndex = -1;
    float peak = 0.0f;
    float sumSquares = 0.0f;
    std::array<float, 8> bandsG{};
    std::array<float, 8> bandsH{};
    std::int32_t frames = 0;
};

struct PendingHit {
    std::int64_t a = -1;
    std::int64_t second = -1;
    std::int64_t b = 0;
    std::int64_t start = -1;
    std::int64_t end = -1;
};

struct OpenSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t open = 0;
};

struct LaneCapture {
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::int32_t count = 0;
    std::array<float, kCaptureSamples> samples{};
};

struct WindowCapture {
    std::array<std::int64_t, 2> state{};
    float peak = -std::numeric_limits<float>::infinity();
    std::int64_t position = -1;
    std::uint64_t generation = 0;
    std::uint32_t flags = 0;
    std::array<float, kCaptureSamples> samples{};
    std::array<std::int64_t, 2> closing{-1, 0};
};

struct CaptureBuffer {
    std::uint8_t holdsData = 0;
};

struct HistoryBuffer {
    std::int64_t readMarker = -1;
};

struct HitTable {
    std::int32_t rate = 44100;
    std::int32_t word = 2048;
    struct Control {
        std::uint8_t enabled = 0;
        std::uint8_t busy = 0;
        std::int64_t a = 0;
        std::int64_t b = 0;
    };
    struct Entry {
        std::uint8_t valid = 0;
        std::int64_t position = 0;
        float level = 0.0f;
    };
    std::array<Control, kFeedLanes> controls{};
    std::array<Entry, kFeedLanes * kHitTableEntries> entries{};
};

struct PlayAnchor {
    std::int64_t position = -1;  // -1: no segment
    std::array<std::uint8_t, kFeedLanes> armed{};
    std::array<float, kFeedLanes> startPeak{};
    std::array<std::int64_t, kFeedLanes> firstHit{-1, -1, -1, -1, -1, -1};
};

// Bits of the reset request word.
inline constexpr std::uint32_t kResetHitTable = 1;
inline constexpr std::uint32_t kResetAnalysis = 2;

struct AnalysisFeedState {
    SpscRing<BlockValueSlot, kBlockValueSlots> blockValueRing;
    SpscRing<HitSlot, kHitSlots> hitRing;
    SpscRing<SpanMark, kSpanMarkSlots> spanMarkRing;
    SpscRing<InvalidationRecord, kInvalidationSlots> invalidationRing;

    CaptureBuffer* captureBuffers = nullptr;  // twelve, lane-major, when allocated
    HistoryBuffer* historyBuffers = nullptr;  // six, when allocated
    std::int32_t blockMultiple = 1;
    std::array<PendingBlock, kFeedLanes> pendingBlock{};
    std::array<PendingHit, kFeedLanes> pendingHit{};
    std::array<OpenSpan, kFeedLanes> openSpan{};
    std::array<LaneCapture, kFeedLanes> laneCaptures{};
    std::vector<WindowCapture> windowCaptures;  // sized by its owner, never on the audio thread
    std::uint8_t pendingByte = 0;
    std::uint8_t invalidationPending = 0;
    InvalidationRecord pendingInvalidation{};
    std::array<InvalidationRecord, kInvalidationStaging> staging{};
    std::uint32_t stagingWrite = 0;
    std::uint32_t stagingRead = 0;
    std::uint64_t pendingCount = 0;
    HitTable hitTable{};
    std::atomic<std::uint64_t> blockValuesDropped{0};
    std::atomic<std::uint64_t> hitsDropped{0};
    std::atomic<std::uint64_t> invalidationsDropped{0};
    std::array<std::int64_t, kFeedLanes> tailMarkers{};
    std::int32_t tailInt = 0;
    std::uint16_t tailWord = 0;
    PlayAnchor anchor{};

    std::atomic<std::uint32_t> resetRequest{0};
};

}  // namespace kv6::render

namespace kv6::map {

// Closes what the feed has half-collected: pending block values, hits,
// invalidations and open spans go into their rings (a full ring drops and
// counts), the hit table and captures are cleared. Only as the rings'
// producer: audio thread, wait-free (or while no block runs).
void resetAnalysisState(kv6::render::AnalysisFeedState& state) noexcept;

// Clears every lane's control record and every entry's valid byte; the rate
// and the word stay. Audio thread, wait-free (or while no block runs).
void resetHitTable(kv6::render::HitTable& table) noexcept;

// Asks the audio thread for resets (kResetHitTable, kResetAnalysis) at its
// next block. Any thread, wait-free.
void requestAnalysisReset(kv6::render::AnalysisFeedState& state, std::uint32_t bits) noexcept;

// Runs the requested resets; returns the bits it ran. Audio thread, wait-free.
std::uint32_t takeAnalysisResetRequests(kv6::render::AnalysisFeedState& state) noexcept;

}  // namespace kv6::map
