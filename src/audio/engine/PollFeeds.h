#pragma once
// What the audio side leaves for the poll's diagnostic events beyond the
// counters it already keeps: the per-lane decision ring, the trigger ring, the
// kit-path detail ring and the lanes' timing stamps (each lane's 16-bit value
// ring is its phase log, kept in the lane engine). Every ring has one producer (the block render) and one consumer (the
// message-thread poll); a record is a handful of atomic words, so a producer
// that laps a slow poll never races it: the poll sees the overwrite and skips
// that record.
//
// Threads: push and the stamps' stores on the audio thread (wait-free, no
// allocation); everything else on the message thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kv6::poll {

// A single-producer ring that keeps the newest N records.
template <typename Record, std::uint32_t N>
class NewestRing {
    static_assert(std::is_trivially_copyable_v<Record>);
    static constexpr std::size_t kWords = (sizeof(Record) + 7) / 8;

public:
    static constexpr std::uint32_t kRecords = N;

    // Producer: writes the record at the write index and then moves it.
    // Audio thread, wait-free.
    void push(const Record& r) noexcept
    {
        const std::uint32_t w = writeIndex.load(std::memory_order_relaxed);
        // Marks the slot as being rewritten before any of its words change.
        started.store(w + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &r, sizeof(Record));
        auto& slot = slots[w % N];
        for (std::size_t k = 0; k < kWords; ++k)
            slot[k].store(words[k], std::memory_order_relaxed);
        writeIndex.store(w + 1, std::memory_order_release);
    }

    // Records ever written (free-running). Any thread, wait-free.
    std::uint32_t written() const noexcept { return writeIndex.load(std::memory_order_acquire); }

    // Copies the record of index i (below written()); false when the producer
    // has begun to overwrite it. Consumer thread, wait-free.
    bool read(std::uint32_t i, Record& out) const noexcept
    {
        std::array<std::uint64_t, kWords> words{};
        const auto& slot = slots[i % N];
        for (std::size_t k = 0; k < kWords; ++k)
            words[k] = slot[k].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (started.load(std::memory_order_relaxed) - i > N)
            return false;
        std::memcpy(static_cast<void*>(&out), words.data(), sizeof(Record));
        return true;
    }

private:
    std::array<std::array<std::atomic<std::uint64_t>, kWords>, N> slots{};
    std::atomic<std::uint32_t> writeIndex{0};
    std::atomic<std::uint32_t> started{0};
};

// One hit a lane's render decided to play in a segment (the lane's hit list
// after admission), in the field order the poll's event reads.
struct DecisionRecord {
    std::array<std::int64_t, 2> wide{};  // the hit's position and its sound position (engine timeline)
    std::int32_t value = 0;              // the hit's offset from the block start
    std::array<float, 3> leading{};      // level, clamped level, raw level
    struct Quantity {
        float start = 0.0f;
        float end = 0.0f;
        float third = 0.0f;
    };
    // [0] time in ms on the engine timeline: start the hit, end its sound,
    //     third how late the hit came (ms);
    // [1] level: start the velocity level, end the level, third the window's
    //     classifier probability (-1 none).
    // The poll's jumps compare a start with the previous record's end: the
    // time between a lane's hits and its level step.
    std::array<Quantity, 2> quantities{};
    std::int64_t third = 0;               // the scheduled position
    std::array<std::int32_t, 2> tail{};   // the alignment offset, the lane
    // Source kind, alignment flag, keep-polarity, edit choice, level measured, verdict flag.
    std::array<std::uint8_t, 6> flags{};
    std::uint8_t referenceMark = 0;       // the first record since another lane's (the jumps restart)
};

// One hit of the block's hit list (what the MIDI output and the voices take).
struct TriggerRecord {
    std::uint8_t lane = 0;
    std::int8_t small = 0;  // the articulation, -1 none
    // velocity 0..1, offset from the block start, transport position of the hit
    // (-1 unknown), articulation value (-1 none), note length, output delay
    // (samples), block frames, session rate, host tempo (-1 unknown), the
    // monotonic clock in ms when the block wrote it.
    std::array<double, 10> reals{};
    std::uint8_t firstFlag = 0;             // the transport plays
    std::array<std::int32_t, 2> values{};   // the layer, the hit's index in the block
    std::uint8_t secondFlag = 0;            // the hit stays out of the articulation status
};

// One change of the kit path's state: the new state (0-5) and the block's
// transport position (-1 unknown).
struct DetailRecord {
    std::int32_t small = 0;
    std::int64_t value = 0;
};

inline constexpr std::uint32_t kDecisionRecords = 512;
inline constexpr std::uint32_t kTriggerRecords = 512;
inline constexpr std::uint32_t kDetailRecords = 64;

struct PollFeeds {
    NewestRing<DecisionRecord, kDecisionRecords> decisions;
    NewestRing<TriggerRecord, kTriggerRecords> triggers;
    // Triggers the producer could not write; the poll takes it by exchange.
    std::atomic<std::uint64_t> triggerDrops{0};
    NewestRing<DetailRecord, kDetailRecords> details;

    // A lane's timing: the producer stores the references, then the stamp t
    // (above 0); the poll claims t by exchanging it with 0.
    struct LaneTiming {
        std::atomic<double> stamp{0.0};
        std::atomic<double> first{0.0};
        std::atomic<double> second{0.0};
    };
    std::array<LaneTiming, 6> laneTiming;

    // Four counters per lane for the kit-mode health line, the lane's hit
    // hand-over in heard blocks: hits handed to stacked slots with a group mask,
    // hits handed to slots without one, late hand-overs and their samples. The
    // poll exchanges them with 0.
    std::array<std::array<std::atomic<std::int64_t>, 4>, 6> laneHealth{};

    // Producer side, audio thread only: the lane of the last decision record,
    // the hit-list drops already counted, the kit path state last recorded.
    std::int32_t lastDecisionLane = -1;
    std::int64_t hitDropsSeen = 0;
    std::int32_t lastDetailState = 0;
    // The lanes' hand-over counters as the last block left them.
    std::array<std::array<std::uint64_t, 4>, 6> handoverSeen{};
};

}  // namespace kv6::poll
