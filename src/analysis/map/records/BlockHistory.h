#pragma once
// The message thread's rolling picture of the last minute of analysis blocks:
// per block a level record and sixteen band values, plus the hit marks that
// fall into it. The audio side writes one record per block and per hit mark
// into a single-producer ring; the drain moves them into the history and keeps
// the history moving with the wall clock while no blocks arrive.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6 {

// The block's five level words: three level values, then two words whose last
// one carries the block's flag bits in its top byte. Stored as they come.
struct BlockLevels {
    std::array<float, 3> values{};
    std::array<std::uint32_t, 2> words{};

    bool operator==(const BlockLevels&) const = default;
};

// One ring record: a block (kind 0) or a hit mark (kind 1).
struct BlockRingRecord {
    std::int64_t position = 0;  // kind 0: block index in the stream; kind 1: hit frame in stream frames
    BlockLevels levels{};
    std::array<std::uint16_t, 16> bands{};  // two groups of eight levels in [0, 1] scaled by 65,535
    float markValue = 0.0f;                 // the hit's strength, at most 1
    std::int32_t markDetail = -1;
    std::int32_t stream = 0;
    std::uint8_t kind = 0;
    std::array<std::uint8_t, 7> spare{};
    std::int64_t time = -1;  // block start on the steady clock, microseconds; -1 none
};

inline constexpr std::uint8_t kBlockRecord = 0;
inline constexpr std::uint8_t kMarkRecord = 1;

// The single-producer ring between the block producer (audio thread) and the
// history drain (message thread). Free-running 32-bit indices, slot = index & 0xfff.
class BlockHistoryRing {
public:
    static constexpr std::uint32_t kCapacity = 4096;

    // Appends a record; a full ring drops it and counts it in dropCount.
    // Audio thread (the one producer); wait-free, never allocates.
    bool push(const BlockRingRecord& record) noexcept;

    // Copies the records between the read and write index to `out`, oldest
    // first, publishing the read index after each copy. A backlog beyond the
    // capacity (a producer that did not check room) is skipped to write -
    // capacity and counted in lostCount. Message thread (the one consumer);
    // never locks; allocates when `out` grows.
    void drainInto(std::vector<BlockRingRecord>& out);

    std::atomic<std::int32_t> decimation{1};  // a block covers 256 x max(1, decimation) frames
    std::atomic<std::int32_t> stream{0};      // the producer's stream number
    std::atomic<std::uint64_t> dropCount{0};  // records the producer found no room for
    std::uint64_t lostCount = 0;              // message thread: records skipped by the consumer

private:
    std::array<BlockRingRecord, kCapacity> slots_{};
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
};

struct BlockMark {
    std::int64_t frame = 0;  // history frames: 0 is the first block of `levels`
    float value = 0.0f;
    std::int32_t detail = -1;

    bool operator==(const BlockMark&) const = default;
};

struct BlockHistory {
    std::vector<BlockLevels> levels;         // one per history block, oldest first
    std::vector<std::uint16_t> bands;        // sixteen per history block
    std::vector<BlockMark> marks;            // arrival order
    std::vector<BlockRingRecord> drained;    // scratch of one drain
    std::int64_t firstBlock = 0;             // history block index of levels[0]
    std::int64_t streamOffset = 0;           // history block index of the stream's block 0
    std::int64_t nextBlock = 0;              // one past the largest stream block applied since the reset
    std::int64_t minuteBlocks = 0;           // blocks in 60 s at the last reset
    std::int64_t anchorFrames = 0;
    double anchorTime = 0.0;                 // ms
    std::uint8_t anchorTimed = 0;
    std::int64_t baseFrames = 0;             // where the clock extrapolation counts from
    double baseTime = 0.0;                   // ms
    std::uint8_t baseTimed = 0;
    std::uint8_t extrapolating = 0;
    std::int64_t blockLength = 0;            // frames per block
    std::int32_t stream = 0;
    std::int32_t resetCount = 0;
    std::uint64_t updateCount = 0;           // drains that changed the history
    std::uint8_t initialized = 0;
    std::uint8_t levelsChanged = 0;

    // Takes every record the ring holds into the history. `rate` is the session
    // sample rate, `now` the steady clock in ms. With `extrapolate` (the hit
    // editor's reads) the history also advances with the clock, 47 ms behind,
    // once no block has come for the grace time; `blockSize` is the host block
    // size in samples then (0 or less: unknown). The timer poll passes false and 0.
    // Message thread; no lock; allocates.
    void drain(BlockHistoryRing& ring, std::int32_t rate, bool extrapolate, std::int64_t blockSize, double now);

    // Moves the stream's block 0 to history block `offset`, growing the history
    // with silence up to the stream's next block; a gap of a minute or more
    // leaves one minute of silence ending there. Returns whether it moved.
    // Message thread; no lock; allocates.
    bool advance(std::int64_t offset, std::int32_t rate);

private:
    std::int64_t minuteOf(std::int32_t rate) const noexcept;
    void fillSilence(std::int64_t blocks);
};

}  // namespace kv6
