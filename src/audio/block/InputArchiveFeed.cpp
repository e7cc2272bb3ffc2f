/*
 * Cuts a block's input into position-tagged packets and publishes them to the archive ring.
 * archiveInputAudio brings its source in line with the feed's generation, plans loop segments,
 * holds back while the host's rate is unsettled, then writes one packet per chosen channel and
 * chunk. awaitRoom decides whether a slot may be filled; when it refuses, dropPacket raises the
 * generation, so both sources start afresh on their next enabled block. The sources share the
 * ring's write index, the sequence and the wake count, all advanced by separate loads and stores,
 * so calls must come from one thread.
 */
#include "audio/block/InputArchiveFeed.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace kv6::render {

namespace {

float finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

// The run tag is raised, not zeroed, so packets after a reset do not share a tag with those this
// source sent before it.
void resetSource(ArchiveSource& s) noexcept
{
    s.cursor = SegmentCursor{};
    resetHostRate(s.tracker);
    s.expected = -1;
    ++s.discontinuities;
}

void dropPacket(InputArchiveFeed& feed) noexcept
{
    feed.dropped.fetch_add(1, std::memory_order_relaxed);
    feed.generation.fetch_add(1, std::memory_order_acq_rel);
}

// True when the slot at the write index may be filled. Offline, waits for the
// consumer in 1 ms steps; a consumer stalled past the timeout is not waited
// for again until its progress moves.
bool awaitRoom(InputArchiveFeed& feed) noexcept
{
    ArchiveRing& ring = *feed.ring;
    const auto full = [&ring] {
        // Unsigned subtraction keeps the fill level right when the indices wrap: write 5 and read
        // 4294965253 still give 2048, a full ring.
        return ring.write.load(std::memory_order_relaxed) - ring.read.load(std::memory_order_acquire)
            >= kArchiveRingSlots;
    };
    if (!full())
        return true;
    if (feed.mayWait == 0)
        return false;
    std::uint64_t progress = feed.consumerProgress.load(std::memory_order_acquire);
    if (feed.stalled != 0) {
        if (progress == feed.stalledProgress)
            return false;
        feed.stalled = 0;
    }
    feed.waits.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t since = platform::monotonicNanos();
    // Widened before multiplying, since 10000 ms is 10,000,000,000 ns and would overflow 32 bits.
    const std::uint64_t timeout = static_cast<std::uint64_t>(feed.stallTimeoutMs) * 1000000u;
    for (;;) {
        feed.wake.signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!full())
            return true;
        if (feed.stopping.load(std::memory_order_acquire) != 0)
            return false;
        const std::uint64_t now = platform::monotonicNanos();
        const std::uint64_t seen = feed.consumerProgress.load(std::memory_order_acquire);
        // Progress restarts the clock, so the timeout measures a consumer standing still and not
        // the whole wait.
        if (seen != progress) {
            progress = seen;
            since = now;
        } else if (now - since > timeout) {
            feed.stalled = 1;
            feed.stalledProgress = seen;
            return false;
        }
    }
}

}  // namespace

InputArchiveFeed::InputArchiveFeed() : ring(std::make_unique<ArchiveRing>()) {}

void archiveInputAudio(InputArchiveFeed& feed, int source, const std::array<const float*, kArchiveChannels>& lefts,
                       const std::array<const float*, kArchiveChannels>& rights, std::uint32_t mask,
                       const TransportRecord& transport, std::int64_t frames, bool withSamples) noexcept
{
    // 1-2. On, and the stream this source writes into.
    if (feed.enabled.load(std::memory_order_acquire) == 0 || source < 0 || source > 1 || !feed.ring)
        return;
    ArchiveSource& src = feed.sources[static_cast<std::size_t>(source)];
    const std::uint64_t generation = feed.generation.load(std::memory_order_acquire);
    if (generation != src.seenGeneration) {
        src.seenGeneration = generation;
        resetSource(src);
    }

    // 3. Segments at the loop end.
    BlockSegments segments;
    planBlockSegments(segments, src.cursor, transport, frames);

    // 4. A host moving at another rate archives nothing until it settles.
    if (feed.rateTracking == 1 && transport.live == 1) {
        HostRateReport report;
        // Runs after planning because it needs the segment kind. In states 1 to 3 the block is
        // skipped and expected becomes -1, so the next segment at 0 or later starts a new run.
        trackHostRate(report, src.tracker, transport.playing != 0, transport.positionValid != 0, transport.position,
                      frames, segments.kind == 0, segments.kind == 1, 0);
        if (report.state >= 1 && report.state <= 3) {
            src.expected = -1;
            return;
        }
    } else {
        resetHostRate(src.tracker);
    }

    // 5. Nothing to place.
    if (transport.playing == 0 || transport.positionValid == 0 || frames <= 0) {
        src.expected = -1;
        return;
    }

    // 6. Packets.
    ArchiveRing& ring = *feed.ring;
    for (std::int32_t s = 0; s < segments.count; ++s) {
        const BlockSegment& seg = segments.segments[static_cast<std::size_t>(s)];
        // The last segment runs to the block's end whatever its planned length: 512 frames with an
        // offset of 300 give 212.
        const std::int64_t length = s + 1 == segments.count ? frames - seg.offset : seg.length;
        if (seg.position != src.expected)
            ++src.discontinuities;
        for (std::int64_t chunk = 0; chunk < length; chunk += kArchivePacketFrames) {
            const std::int64_t n = std::min<std::int64_t>(kArchivePacketFrames, length - chunk);
            std::int64_t position = seg.position + chunk;
            // A chunk wholly before 0 is left out and one across it is trimmed: at position -100
            // with 256 frames, skip is 100 and the packet holds 156 frames from position 0.
            if (position + n <= 0)
                continue;
            const std::int64_t skip = position < 0 ? -position : 0;
            position += skip;
            const std::int64_t first = seg.offset + chunk + skip;
            const auto count = static_cast<std::int32_t>(n - skip);
            for (int ch = 0; ch < kArchiveChannels; ++ch) {
                if ((mask & (1u << ch)) == 0)
                    continue;
                if (!awaitRoom(feed)) {
                    dropPacket(feed);
                    return;
                }
                const std::uint32_t w = ring.write.load(std::memory_order_relaxed);
                ArchivePacket& p = ring.slots[w % kArchiveRingSlots];
                p.generation = generation;
                p.sequence = feed.sequence.load(std::memory_order_relaxed) + 1;
                p.discontinuities = src.discontinuities;
                p.position = position;
                p.channel = ch;
                p.frames = count;
                const float* l = lefts[static_cast<std::size_t>(ch)];
                const float* r = rights[static_cast<std::size_t>(ch)];
                // With either side null the packet still goes out, as an erasing one. The slot's
                // old samples stay in place, so a reader must check this flag before using them.
                p.hasSamples = withSamples && l != nullptr && r != nullptr ? 1 : 0;
                if (p.hasSamples != 0) {
                    for (std::int32_t i = 0; i < count; ++i) {
                        p.samples[static_cast<std::size_t>(2 * i)] = finiteOrZero(l[first + i]);
                        p.samples[static_cast<std::size_t>(2 * i + 1)] = finiteOrZero(r[first + i]);
                    }
                }
                // Sequentially consistent with the writer's idle flag: either it sees
                // this packet before it sleeps, or this side sees it asleep.
                ring.write.store(w + 1, std::memory_order_seq_cst);
                // Stored after the write index, so a reader that acquires this number can rely on
                // the packet being in the ring already.
                feed.sequence.store(p.sequence, std::memory_order_release);
                // Each 32nd packet signals regardless; in between, only an idle writer is woken,
                // and the exchange lets a single packet claim the flag.
                if (feed.sinceWake++ >= 31) {
                    feed.sinceWake = 0;
                    feed.wake.signal();
                } else if (feed.writerIdle.load(std::memory_order_seq_cst) != 0 && feed.writerIdle.exchange(0) != 0) {
                    feed.wake.signal();
                }
            }
        }
        src.expected = seg.position + length;
    }

    // 7. A block without samples leaves a gap.
    if (!withSamples) {
        src.expected = -1;
        ++src.discontinuities;
    }
}

}  // namespace kv6::render
