#pragma once
// The block's unprocessed input, lane by lane, handed to the archive writer
// thread "kv6-t03" in fixed packets through a single-producer ring. In
// realtime processing the producer never waits: a full ring drops. Offline it
// waits in 1 ms steps for room; once such a wait has timed out, later packets
// drop at once until the consumer makes progress again, so a dead consumer
// costs one wait, not one per block.
#include "audio/block/BlockTransport.h"
#include "audio/block/TransportSegments.h"
#include "platform/Semaphore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kv6::render {

inline constexpr std::uint32_t kArchiveRingSlots = 2048;
inline constexpr std::int32_t kArchivePacketFrames = 256;
inline constexpr int kArchiveChannels = 7;

// One ring slot: 2096 bytes, fields at 0, 8, 16, 24, 32, 36, 40 and the
// samples at 44.
struct ArchivePacket {
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::uint64_t discontinuities = 0;  // the run tag: a new one wherever the input does not continue
    std::int64_t position = 0;
    std::int32_t channel = 0;  // 0-5 the lanes, 6 the seventh input
    std::int32_t frames = 0;   // 1..256
    std::uint8_t hasSamples = 0;  // 0: the packet erases its range
    std::array<float, 2 * kArchivePacketFrames> samples{};  // (left, right) pairs
};
static_assert(sizeof(ArchivePacket) == 2096, "ring slots are 2096 bytes apart");

// The two indices on cache lines of their own, after the slots: the write
// index at byte 4,292,608, the read index at 4,292,672, 4,292,736 bytes in all.
struct alignas(64) ArchiveRing {
    std::array<ArchivePacket, kArchiveRingSlots> slots{};
    alignas(64) std::atomic<std::uint32_t> write{0};
    alignas(64) std::atomic<std::uint32_t> read{0};  // advanced by the archive thread
};
static_assert(sizeof(ArchiveRing) == 4292736, "the ring block's size");

struct ArchiveSource {
    std::uint64_t seenGeneration = 0;
    SegmentCursor cursor{};
    std::uint64_t discontinuities = 0;
    std::int64_t expected = -1;
    HostRateTracker tracker{};
};

struct InputArchiveFeed {
    // Allocates the ring. Message thread; allocates.
    InputArchiveFeed();

    std::unique_ptr<ArchiveRing> ring;
    std::atomic<std::uint64_t> generation{1};
    // The last packet's sequence number, read by the archive's readers as the
    // point the writer must reach. Only the producer stores it.
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> consumerProgress{0};  // the sequence number the archive thread handled last
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint8_t> stopping{0};
    platform::Semaphore wake;
    std::int32_t sinceWake = 0;
    // Set by the archive thread while it waits without a time-out (no packet came
    // for a while); the producer's next packet clears it and wakes the thread.
    // Both sides use sequentially consistent order with the ring's write index.
    std::atomic<std::uint8_t> writerIdle{0};
    std::array<ArchiveSource, 2> sources{};  // 0 the six lane inputs, 1 the seventh input
    std::uint8_t mayWait = 0;
    std::atomic<std::uint64_t> waits{0};
    std::uint8_t rateTracking = 0;
    std::atomic<std::uint8_t> enabled{0};  // the archive thread runs
    // How long the producer waits for a consumer that makes no progress.
    std::uint32_t stallTimeoutMs = 10000;
    // Set when a wait timed out, with the consumer progress seen then.
    std::uint8_t stalled = 0;
    std::uint64_t stalledProgress = 0;
};

// One block of a source (0: lanes, mask 63; 1: the seventh input, mask 64):
// segments planned at the loop end, cut into packets of at most 256 frames per
// channel, non-finite samples as 0, positions before 0 dropped. Realtime:
// audio thread, wait-free. With mayWait (offline renders only) it may sleep.
void archiveInputAudio(InputArchiveFeed& feed, int source, const std::array<const float*, kArchiveChannels>& lefts,
                       const std::array<const float*, kArchiveChannels>& rights, std::uint32_t mask,
                       const TransportRecord& transport, std::int64_t frames, bool withSamples) noexcept;

}  // namespace kv6::render
