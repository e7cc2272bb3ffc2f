#pragma once
// The rings through which the audio thread hands the map session what it found
// while it processed blocks: hit profiles, analysis requests, block values,
// detection windows, captured profiles, lane events, hits, classifier
// confidences, removals, overview values, span marks and range invalidations.
// The processor's render engine owns one AnalysisRings, made before the first
// block and never replaced; the session's ring drain (MapSession::runAnalysisGlue)
// is the only consumer.
//
// Every ring has two free-running unsigned 32-bit indices: the producer
// advances the write index after the slot is complete, the consumer advances
// the read index once it is done with the record. Fixed rings have a
// power-of-two capacity (slot = index & mask). The two vector rings compute the
// slot with a true modulo; their capacity is rounded up to a power of two when
// they are sized, because a capacity that does not divide 2^32 makes the slot
// sequence jump where the indices wrap and two unread records share a slot.
//
// Producers of the non-skipping rings check for room and refuse a record when
// the ring is full. Producers of the skipping rings never wait: they overwrite
// the oldest slot, so those slots are read through a sequence check that drops a
// record the writer is rewriting instead of tearing it. Whatever the kind, the
// consumer never reads more than a capacity behind the write index: a backlog
// beyond it is skipped and counted as lost.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/LiveMap.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace kv6::map {

// ---------------------------------------------------------------- records

// Ring 1: a hit profile of `count` floats (at most kProfileLength).
struct ProfileRecord {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    std::uint8_t variant = 0;  // 0 live, 1 map
    std::int32_t count = 0;
    std::array<float, kProfileLength> values{};
};

// Ring 2: a request for the map analysis thread; its samples sit in the
// rings' request buffer at slot index x requestSampleCount.
struct AnalysisRequestRecord {
    std::uint8_t skip = 0;
    std::uint8_t lane = 0;
    std::array<std::uint8_t, 16> data{};  // the frame (signed 64-bit) first
};

// Ring 3: one analysis block's values for a lane's block table. The values
// are the audio side's: A holds two floats (low word, high word = peak), C a
// float's bit pattern, F the block's flag bits, G and H eight band levels each
// scaled by 65,535.
struct BlockValueRecord {
    std::int64_t block = 0;
    std::uint64_t a = 0;
    float b = 0.0f;
    std::int32_t c = 0;
    std::uint16_t d = 0;
    std::uint8_t e = 0;
    std::uint8_t f = 0;
    std::array<std::uint16_t, 8> g{};
    std::array<std::uint16_t, 8> h{};
    std::uint8_t lane = 0;
    std::uint8_t tableSelect = 0;  // 1: the second (live) table
    std::uint8_t updateOnly = 0;
};

// Ring 4: the analysis samples of a detection window around block `block`.
struct WindowRecord {
    std::int64_t block = 0;
    std::int64_t earliestBlock = 0;
    std::int32_t key = 0;
    std::uint8_t lane = 0;
    std::uint8_t hasSamples = 0;
    std::array<float, kProfileLength> samples{};
};

// Ring 5: a hit profile captured for a live or a map hit.
struct ProfileCaptureRecord {
    std::uint8_t lane = 0;
    std::uint8_t mapFlag = 0;
    std::uint8_t keepFlag = 0;
    std::int64_t frame = 0;
    std::array<float, kProfileLength> samples{};
};

// Ring 6: one lane's detection events, handed whole to the session's capture.
using LaneEventRecord = render::DetectionEvent;

// Ring 7: a hit (rangeEnd < 0) or a live range result (rangeEnd >= 0: the
// range [frame, rangeEnd) of source t, hits with an onset before rangeKeep
// kept). The words p to w are the audio side's.
struct AnalysisHitRecord {
    std::int64_t frame = 0;
    float p = 0.0f;
    float q = 0.0f;  // strength
    std::int32_t r = 0;
    std::int32_t windowOffset = -1;  // onset inside the 2304-sample window; negative: none
    std::uint8_t lane = 0;
    std::uint8_t s = 0;
    std::uint8_t committed = 0;
    std::int64_t t = 0;  // the detection source
    std::int64_t rangeEnd = -1;
    std::int64_t rangeKeep = 0;
    std::uint8_t u = 0;
    std::uint8_t v = 0;
    std::uint8_t w = 0;
};

// Ring 8: the real-time kit classifier's confidence for one added hit event.
struct ConfidenceRecord {
    std::int32_t eventId = 0;
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    float confidence = 0.0f;  // counts in [0, 1,000,000]
};

// Ring 9: a map hit the audio side removed.
struct RemovalRecord {
    std::int64_t frame = 0;
    std::uint8_t lane = 0;
};

// Ring 10: one value of the track overview (blocks of 1,024 frames).
struct OverviewRecord {
    std::int64_t block = 0;
    std::uint32_t value = 0;
};

// Ring 11: a span of a lane to mark in the map's span record.
struct SpanMarkRecord {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t lane = 0;
};

// Ring 12: a range of the track whose live results no longer hold.
struct InvalidationRecord {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int32_t word1 = 0;
    std::int32_t word2 = 0;
    std::int32_t levelCount = 0;
    std::array<std::int64_t, 3> levelPositions{};
    std::array<std::uint32_t, 3> firstWords{};
    std::array<std::uint32_t, 3> secondWords{};
};

// ---------------------------------------------------------------- rings

// What one drain of a ring covers: the records [first, first + count), after
// skipping `lost` records the writer had run past.
struct RingSpan {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t lost = 0;
};

// The two indices every ring kind shares, each on its own cache line.
class RingIndices {
public:
    // Records written and not yet released (may exceed the capacity when a
    // skipping writer ran ahead). Any thread, wait-free (a snapshot).
    std::uint32_t size() const noexcept
    {
        return write_.value.load(std::memory_order_acquire) - read_.value.load(std::memory_order_acquire);
    }

    // Sets both indices, emptying the ring (or, with write ahead of read,
    // pretending the writer wrote that much). Only while neither side runs:
    // preparation and tests. Any thread, wait-free.
    void resetIndices(std::uint32_t write, std::uint32_t read) noexcept
    {
        write_.value.store(write, std::memory_order_relaxed);
        read_.value.store(read, std::memory_order_release);
    }
    // Empties the ring with both indices at `count`. The same callers.
    void resetCounts(std::uint32_t count = 0) noexcept { resetIndices(count, count); }

    // Consumer: reads the write index once and skips what lies more than
    // `capacity` behind it (the read index moves there at once).
    // Message thread, wait-free.
    RingSpan open(std::uint32_t capacity) noexcept
    {
        const std::uint32_t w = write_.value.load(std::memory_order_acquire);
        std::uint32_t r = read_.value.load(std::memory_order_relaxed);
        std::uint32_t lost = 0;
        if (w - r > capacity) {
            lost = w - r - capacity;
            r = w - capacity;
            read_.value.store(r, std::memory_order_release);
        }
        return RingSpan{r, w - r, lost};
    }

    // Consumer: done with every record before `next`. Message thread, wait-free.
    void release(std::uint32_t next) noexcept { read_.value.store(next, std::memory_order_release); }

protected:
    // Producer of a checked ring: the slot index to write, or false when full.
    bool room(std::uint32_t capacity, std::uint32_t& w) const noexcept
    {
        w = write_.value.load(std::memory_order_relaxed);
        return w - read_.value.load(std::memory_order_acquire) < capacity;
    }
    void advanceWrite() noexcept
    {
        write_.value.store(write_.value.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    struct alignas(64) Index {
        std::atomic<std::uint32_t> value{0};
    };
    Index write_;
    Index read_;
};

// A checked ring of a fixed power-of-two capacity, records inside the object.
template <typename Record, std::uint32_t Capacity>
class FixedRing : public RingIndices {
    static_assert(std::has_single_bit(Capacity), "a fixed ring's capacity is a power of two");

public:
    static constexpr std::uint32_t capacity = Capacity;

    // Copies the record in; false (nothing written) when the ring is full.
    // Audio thread, wait-free.
    bool push(const Record& record) noexcept
    {
        std::uint32_t w = 0;
        if (!room(Capacity, w))
            return false;
        slots_[w & (Capacity - 1)] = record;
        advanceWrite();
        return true;
    }

    // The free slot at the write index to fill in place (large records), or
    // null when full; publish() makes it visible. `slot` receives the slot's
    // number, for what lives beside the ring. Audio thread, wait-free.
    Record* claim() noexcept
    {
        std::uint32_t slot = 0;
        return claim(slot);
    }
    Record* claim(std::uint32_t& slot) noexcept
    {
        std::uint32_t w = 0;
        if (!room(Capacity, w))
            return nullptr;
        slot = w & (Capacity - 1);
        return &slots_[slot];
    }
    void publish() noexcept { advanceWrite(); }

    // Copies the oldest record out and frees its slot; false when empty.
    // Message thread, wait-free.
    bool pop(Record& out) noexcept
    {
        const std::uint32_t r = read_.value.load(std::memory_order_relaxed);
        if (write_.value.load(std::memory_order_acquire) == r)
            return false;
        out = slots_[r & (Capacity - 1)];
        release(r + 1);
        return true;
    }

    // The slot of an index the consumer holds. Message thread, wait-free.
    const Record& slot(std::uint32_t index) const noexcept { return slots_[index & (Capacity - 1)]; }
    // The slot number of an index. Any thread, wait-free.
    static constexpr std::uint32_t slotOf(std::uint32_t index) noexcept { return index & (Capacity - 1); }

private:
    Record slots_[Capacity]{};
};

// A checked ring whose slots live in a vector sized at preparation.
template <typename Record>
class VectorRing : public RingIndices {
public:
    // Sizes the ring for at least minCapacity records (at least 1, rounded up
    // to a power of two) and empties it; nothing happens when it already has
    // that capacity. Preparation (neither side running); allocates.
    void prepare(std::uint32_t minCapacity)
    {
        const std::uint32_t want = std::bit_ceil(minCapacity < 1 ? 1u : minCapacity);
        if (want == capacity_)
            return;
        slots_ = std::make_unique<Record[]>(want);
        capacity_ = want;
        resetCounts();
    }

    std::uint32_t capacity() const noexcept { return capacity_; }

    // The free slot at the write index to fill in place, or null when full or
    // not sized; publish() makes it visible. Audio thread, wait-free.
    Record* claim() noexcept
    {
        std::uint32_t w = 0;
        if (capacity_ == 0 || !room(capacity_, w))
            return nullptr;
        return &slots_[w % capacity_];
    }
    void publish() noexcept { advanceWrite(); }

    // The slot of an index the consumer holds (the ring is sized).
    // Message thread, wait-free.
    const Record& slot(std::uint32_t index) const noexcept { return slots_[index % capacity_]; }

private:
    std::unique_ptr<Record[]> slots_;
    std::uint32_t capacity_ = 0;
};

// A skipping ring: the producer never waits and overwrites the oldest slot.
// Each slot carries the index it holds; the consumer copies the record's words
// and keeps the copy only when that index is the same before and after.
template <typename Record, std::uint32_t Capacity>
class SkipRing : public RingIndices {
    static_assert(std::has_single_bit(Capacity), "a skipping ring's capacity is a power of two");
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    static constexpr std::uint32_t capacity = Capacity;

    // Writes the record over the slot at the write index. Audio thread, wait-free.
    void push(const Record& record) noexcept
    {
        const std::uint32_t w = write_.value.load(std::memory_order_relaxed);
        Slot& s = slots_[w & (Capacity - 1)];
        s.index.store(kBusy, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &record, sizeof record);
        for (std::size_t i = 0; i < kWords; ++i)
            s.words[i].store(words[i], std::memory_order_relaxed);
        s.index.store(w, std::memory_order_release);
        write_.value.store(w + 1, std::memory_order_release);
    }

    // Copies the record of an index the consumer holds; false when the writer
    // has overwritten the slot meanwhile (the record is lost, never torn).
    // Message thread, wait-free.
    bool read(std::uint32_t index, Record& out) const noexcept
    {
        const Slot& s = slots_[index & (Capacity - 1)];
        const std::uint64_t before = s.index.load(std::memory_order_acquire);
        std::array<std::uint64_t, kWords> words{};
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = s.words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint64_t after = s.index.load(std::memory_order_relaxed);
        if (before != index || after != index)
            return false;
        std::memcpy(static_cast<void*>(&out), words.data(), sizeof out);
        return true;
    }

    // Hands every record since the last drain to f, oldest first, at most a
    // capacity of them; returns how many were lost to the writer (run past or
    // overwritten while being read) and adds them to `dropped`. Message thread.
    template <typename F>
    std::uint64_t drain(F&& f)
    {
        std::uint64_t lost = 0;
        drainCounting(lost, f);
        return lost;
    }

    // drain() adding each loss to `lost` as it happens, so the count holds
    // even when f throws (the record being handed over is then the caller's
    // to count). Message thread.
    template <typename F>
    void drainCounting(std::uint64_t& lost, F&& f)
    {
        const RingSpan span = open(Capacity);
        lost += span.lost;
        dropped += span.lost;
        Record record{};
        for (std::uint32_t k = 0; k < span.count; ++k) {
            const std::uint32_t index = span.first + k;
            const bool whole = read(index, record);
            release(index + 1);
            if (!whole) {
                ++lost;
                ++dropped;
                continue;
            }
            f(static_cast<const Record&>(record));
        }
    }

    std::uint64_t dropped = 0;  // the drains': message thread

private:
    // Index values are 32-bit; a 64-bit marker no index equals flags a slot
    // being rewritten.
    static constexpr std::uint64_t kBusy = ~std::uint64_t{0};
    static constexpr std::size_t kWords = (sizeof(Record) + 7) / 8;
    struct Slot {
        std::atomic<std::uint64_t> index{kBusy};
        std::array<std::atomic<std::uint64_t>, kWords> words{};
    };
    Slot slots_[Capacity]{};
};

inline constexpr std::uint32_t kProfileRingSlots = 32;
inline constexpr std::uint32_t kRequestRingSlots = 32;
inline constexpr std::uint32_t kBlockValueSlots = 8192;
inline constexpr std::uint32_t kWindowRingSlots = 64;
inline constexpr std::uint32_t kProfileCaptureSlots = 64;
inline constexpr std::uint32_t kLaneEventSlots = 1024;
inline constexpr std::uint32_t kHitRingSlots = 2048;
inline constexpr std::uint32_t kConfidenceSlots = 64;
inline constexpr std::uint32_t kRemovalSlots = 256;
inline constexpr std::uint32_t kOverviewSlots = 1024;
inline constexpr std::uint32_t kSpanMarkSlots = 512;
inline constexpr std::uint32_t kInvalidationSlots = 16;
inline constexpr std::int64_t kOverviewBlock = 1024;

using ProfileRing = FixedRing<ProfileRecord, kProfileRingSlots>;
using AnalysisRequestRing = FixedRing<AnalysisRequestRecord, kRequestRingSlots>;
using BlockValueRing = FixedRing<BlockValueRecord, kBlockValueSlots>;
using WindowRing = VectorRing<WindowRecord>;
using ProfileCaptureRing = VectorRing<ProfileCaptureRecord>;
using LaneEventRing = SkipRing<LaneEventRecord, kLaneEventSlots>;
// The lane engines' detection rings are the lane event rings.
using DetectionRing = LaneEventRing;
using AnalysisHitRing = FixedRing<AnalysisHitRecord, kHitRingSlots>;
using ConfidenceRing = SkipRing<ConfidenceRecord, kConfidenceSlots>;
using RemovalRing = SkipRing<RemovalRecord, kRemovalSlots>;
using OverviewRing = FixedRing<OverviewRecord, kOverviewSlots>;
using SpanMarkRing = FixedRing<SpanMarkRecord, kSpanMarkSlots>;
using InvalidationRing = FixedRing<InvalidationRecord, kInvalidationSlots>;

// The analysis rings of one render engine, in the order the drain takes them.
struct AnalysisRings {
    // Makes every ring empty, the vector rings unsized. Any thread; allocates.
    AnalysisRings();
    AnalysisRings(const AnalysisRings&) = delete;
    AnalysisRings& operator=(const AnalysisRings&) = delete;

    // Sizes the window and capture rings (kept when already sized).
    // Preparation (neither side running); allocates.
    void prepare();

    // The requests' geometry: their sample rate, the onset's index and
    // `requestSampleCount` floats per request slot. The same geometry keeps
    // the buffer and the requests not yet read; another one drops them (their
    // samples no longer fit). Preparation (neither side running); allocates.
    void prepareRequests(std::int32_t requestRate, std::int32_t requestOffset, std::int32_t requestSampleCount);

    // The samples of request slot `slot` (kRequestRingSlots of them), or null
    // without a request buffer. Any thread, wait-free.
    float* requestSamplesOf(std::uint32_t slot) noexcept;
    const float* requestSamplesOf(std::uint32_t slot) const noexcept;

    const std::unique_ptr<ProfileRing> profileRing;  // 1 (about 300 KB, held apart)
    AnalysisRequestRing analysisRequestRing;          // 2
    BlockValueRing blockValueRing;                    // 3
    WindowRing windowRing;                            // 4
    // Ring 5. Distinct from the analysis feed's capture ring, which carries
    // the feed's own hit captures of another layout.
    ProfileCaptureRing profileCaptureRing;
    std::array<LaneEventRing, kLaneCount> laneEventRings;  // 6, one per lane
    AnalysisHitRing hitRing;                               // 7
    ConfidenceRing confidenceRing;                         // 8, written by the real-time kit classifier
    RemovalRing removalRing;                               // 9
    OverviewRing overviewRing;                             // 10
    SpanMarkRing spanMarkRing;                             // 11
    InvalidationRing invalidationRing;                     // 12

    // What rings 1 and 2 copy into their outputs.
    std::int32_t profileGeneration = 0;
    std::int32_t requestRate = 0;
    std::int32_t requestOffset = 0;
    std::int32_t requestSampleCount = 0;
    std::vector<float> requestSamples;  // kRequestRingSlots x requestSampleCount
};

// What the drain reaches of the render state besides the rings: each lane
// engine's view for the detection capture, and the transport.
struct GlueRenderState {
    AnalysisRings* rings = nullptr;
    std::array<const LiveLaneView*, kLaneCount> laneViews{};
    std::uint8_t transportPlaying = 0;  // bit 0: the transport played in the last block
};

}  // namespace kv6::map
