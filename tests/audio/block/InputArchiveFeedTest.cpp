// The input archive feed's packets, its drops and its waits for the archive thread.
#include "audio/block/InputArchiveFeed.h"
#include "TransportRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kv6::render {
namespace {

using test::playingAt;

class ArchiveFeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        feed->enabled = 1;
        for (int ch = 0; ch < kArchiveChannels; ++ch) {
            // Each channel holds its own number on the left and the negated number on the right,
            // so a packet's samples show which channel and side they came from.
            left[static_cast<std::size_t>(ch)].assign(4096, static_cast<float>(ch));
            right[static_cast<std::size_t>(ch)].assign(4096, -static_cast<float>(ch));
            lefts[static_cast<std::size_t>(ch)] = left[static_cast<std::size_t>(ch)].data();
            rights[static_cast<std::size_t>(ch)] = right[static_cast<std::size_t>(ch)].data();
        }
    }
    std::uint32_t written() const { return feed->ring->write.load(); }
    // The ring counters run on without wrapping to the slot count, so the packet number is reduced
    // to a slot here.
    const ArchivePacket& packet(std::uint32_t i) const { return feed->ring->slots[i % kArchiveRingSlots]; }
    void block(std::int64_t position, std::int64_t frames, std::uint32_t mask = 63, bool withSamples = true)
    {
        // Mask 63 sets bits 0 to 5, the six lanes. Mask 64 is bit 6, the seventh input, which is
        // sent as source 1 instead of source 0.
        archiveInputAudio(*feed, mask == 64 ? 1 : 0, lefts, rights, mask, playingAt(position), frames, withSamples);
    }
    // The archive thread's side: takes n packets and reports its progress.
    void consume(std::uint32_t n)
    {
        // Both counters have to move: read frees the slots, and consumerProgress shows the feed
        // that the consumer is alive again.
        feed->ring->read.fetch_add(n);
        feed->consumerProgress.fetch_add(n);
    }

    std::unique_ptr<InputArchiveFeed> feed = std::make_unique<InputArchiveFeed>();
    std::array<std::vector<float>, kArchiveChannels> left, right;
    std::array<const float*, kArchiveChannels> lefts{}, rights{};
};

TEST_F(ArchiveFeed, PacketsOfAtMost256Frames)
{
    left[2][300] = std::nanf("");
    block(1000, 300);
    // 300 frames split into 256 + 44, times six lanes. The first chunk of all lanes comes before
    // the second chunk of any, hence the i < 6 tests below.
    ASSERT_EQ(written(), 12u);
    for (std::uint32_t i = 0; i < 12; ++i) {
        const ArchivePacket& p = packet(i);
        EXPECT_EQ(p.channel, static_cast<std::int32_t>(i % 6));
        EXPECT_EQ(p.frames, i < 6 ? 256 : 44);
        EXPECT_EQ(p.position, i < 6 ? 1000 : 1256);
        EXPECT_EQ(p.sequence, i + 1);
        EXPECT_EQ(p.hasSamples, 1);
        // Samples are interleaved, so index 1 is the right sample of the first frame.
        EXPECT_EQ(p.samples[1], -static_cast<float>(p.channel));
    }
    EXPECT_EQ(feed->sequence.load(), 12u);
    block(1300, 64, 64);  // the seventh input
    EXPECT_EQ(packet(12).channel, 6);
    EXPECT_EQ(packet(12).discontinuities, 2u);  // its own source: a new stream, then a first position
}

TEST_F(ArchiveFeed, PositionsBeforeZeroAreDropped)
{
    left[0][100] = 0.5f;
    block(-100, 300, 1);
    // The block is split before it is clipped: the first chunk covers [-100, 156) and keeps 156
    // frames, the second keeps its 44. Clipping first would give a single packet of 200.
    ASSERT_EQ(written(), 2u);
    EXPECT_EQ(packet(0).position, 0);
    EXPECT_EQ(packet(0).frames, 156);
    EXPECT_EQ(packet(0).samples[0], 0.5f);  // the frame at position 0
    EXPECT_EQ(packet(1).position, 156);
    EXPECT_EQ(packet(1).frames, 44);
    // This block ends at -136, so nothing of it is left to write.
    block(-200, 64, 1);
    EXPECT_EQ(written(), 2u);
}

TEST_F(ArchiveFeed, GapsAndStopsCountDiscontinuities)
{
    block(0, 64, 1);
    const std::uint64_t first = packet(0).discontinuities;
    block(64, 64, 1);
    EXPECT_EQ(packet(1).discontinuities, first);  // continuous
    block(64 + 64, 64, 1, false);
    EXPECT_EQ(packet(2).hasSamples, 0);
    // The position follows on from 128 + 64, but the packet before it carried no samples, and that
    // alone counts as a break.
    block(192, 64, 1);
    EXPECT_GT(packet(3).discontinuities, packet(2).discontinuities);

    TransportRecord stopped = playingAt(256);
    stopped.playing = 0;
    archiveInputAudio(*feed, 0, lefts, rights, 1, stopped, 64, true);
    EXPECT_EQ(written(), 4u);
    // Playing and at the next expected position, so the switch is what keeps this block out.
    feed->enabled = 0;
    block(256, 64, 1);
    EXPECT_EQ(written(), 4u);
}

TEST_F(ArchiveFeed, FullRingInRealtimeDropsAtOnce)
{
    // Moving the write counter a full ring ahead of the reader makes the ring full without filling
    // any slots.
    feed->ring->write.store(kArchiveRingSlots);
    const std::uint64_t generation = feed->generation.load();
    block(0, 512);
    EXPECT_EQ(feed->dropped.load(), 1u);  // the call ends at its first drop
    EXPECT_EQ(feed->generation.load(), generation + 1);
    EXPECT_EQ(feed->waits.load(), 0u);
}

TEST_F(ArchiveFeed, StalledConsumerCostsOneWait)
{
    feed->mayWait = 1;
    feed->stallTimeoutMs = 20;
    feed->ring->write.store(kArchiveRingSlots);
    block(0, 64);
    EXPECT_EQ(feed->waits.load(), 1u);
    EXPECT_EQ(feed->dropped.load(), 1u);
    const auto start = std::chrono::steady_clock::now();
    // Each call stops at its first drop, so five calls of six lanes add 5 drops, not 30: 1 + 5 =
    // 6.
    for (int i = 0; i < 5; ++i)
        block(64 * (i + 1), 64);
    EXPECT_EQ(feed->waits.load(), 1u);  // no second wait for the same dead consumer
    EXPECT_EQ(feed->dropped.load(), 6u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    consume(kArchiveRingSlots);  // it came back
    block(1000, 64);
    EXPECT_EQ(feed->dropped.load(), 6u);
    // One packet for each of the six lanes, written after the reader caught up.
    EXPECT_EQ(written(), kArchiveRingSlots + 6);
}

TEST_F(ArchiveFeed, OfflineProducerWaitsForAConsumer)
{
    feed->mayWait = 1;
    std::atomic<bool> done{false};
    // Plain variables are enough here: the consumer thread alone touches them until join, and the
    // test reads them after it.
    std::uint64_t lastSequence = 0;
    bool inOrder = true;
    std::thread consumer([&] {
        ArchiveRing& ring = *feed->ring;
        // Leaves when the producer is done and the ring is empty; testing done alone could lose
        // the last packets.
        while (!done.load() || ring.read.load() != ring.write.load()) {
            const std::uint32_t r = ring.read.load();
            if (r == ring.write.load(std::memory_order_acquire)) {
                // The wait is bounded, so done is looked at again even if no further wake comes.
                feed->wake.waitFor(5);
                continue;
            }
            const ArchivePacket& p = ring.slots[r % kArchiveRingSlots];
            inOrder = inOrder && p.sequence == lastSequence + 1;
            lastSequence = p.sequence;
            // Must follow the last use of p, which refers into the slot: from here on the producer
            // may overwrite it.
            ring.read.store(r + 1, std::memory_order_release);
            feed->consumerProgress.fetch_add(1);
        }
    });
    for (int i = 0; i < 80; ++i)  // 80 x 4 chunks x 6 lanes: more than the ring holds
        block(1024 * i, 1024);
    done.store(true);
    consumer.join();
    EXPECT_EQ(feed->dropped.load(), 0u);
    EXPECT_TRUE(inOrder);
    // 1,920 packets. Together with inOrder this proves that none was lost or repeated.
    EXPECT_EQ(lastSequence, 80u * 4u * 6u);
}

TEST(HostTransportRead, TempoAndMeterWithoutUsableValues)
{
    TransportRecord out;
    HostTempo tempo;
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(true);
    // Neither a tempo of 0 nor a 0/4 meter is usable, so 120 bpm and 4/4 come out. The loop is
    // switched on but ends up marked invalid, while the playing flag still gets through.
    info.setBpm(0.0);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{0, 4});
    info.setIsLooping(true);
    info.setLoopPoints(juce::AudioPlayHead::LoopPoints{1.0, 2.0});
    readHostTransport(out, info, 48000.0, tempo);
    EXPECT_EQ(tempo.bpm, 120.0);
    EXPECT_EQ(tempo.numerator, 4);
    EXPECT_EQ(tempo.denominator, 4);
    EXPECT_EQ(out.loopValid, 0);
    EXPECT_EQ(out.playing, 1);
}

}  // namespace
}  // namespace kv6::render
