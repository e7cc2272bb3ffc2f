// The archive producer on the audio thread with the writer "kv6-t03" running
// beside it: seven streams at 48 and 192 kHz, then a ring the writer no longer
// drains. The producer allocates, frees and locks nothing; a full ring drops.
#include "ArchiveFixture.h"
#include "block/TransportRecords.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kv6 {
namespace {

TEST(ArchiveRealtime, ProducerStaysRealtimeWhileTheWriterRuns)
{
    for (const int rate : {48000, 192000}) {
        SCOPED_TRACE(rate);
        test::ArchiveRig rig;
        rig.feed->enabled = 0;
        rig.feed->rateTracking = 1;
        ASSERT_TRUE(audition::ensureAuditionWriter(*rig.cache));
        const std::int64_t frames = rate / 48000 * 512;  // about 10.7 ms a block
        std::vector<float> samples(static_cast<std::size_t>(frames), 0.25f);
        std::array<const float*, render::kArchiveChannels> channels{};
        channels.fill(samples.data());
        render::TransportRecord t = render::test::playingAt(0);
        t.live = 1;

        // Half a second with the writer draining.
        const std::int64_t blocks = rate / 2 / frames;
        const auto play = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t b = from; b < to; ++b) {
                t.position = b * frames;
                render::archiveInputAudio(*rig.feed, 0, channels, channels, 63, t, frames, true);
                render::archiveInputAudio(*rig.feed, 1, channels, channels, 64, t, frames, true);
            }
        };
        test::RtCounts running;
        {
            const test::RealtimeScope scope;
            play(0, blocks);
            running = scope.counts();
        }
        // The writer paused (seen idle twice), then four seconds more: more than the ring holds.
        rig.cache->paused.store(1);
        const std::uint64_t beat = rig.cache->heartbeat.load();
        while (rig.cache->heartbeat.load() < beat + 2)
            std::this_thread::yield();
        const std::uint64_t droppedBefore = rig.feed->dropped.load();
        test::RtCounts seen;
        {
            const test::RealtimeScope scope;
            play(blocks, 9 * blocks);
            seen = scope.counts();
        }
        EXPECT_TRUE(running.clean()) << running.describe();
        EXPECT_EQ(seen.allocations(), 0u) << seen.describe();
        EXPECT_EQ(seen.frees(), 0u) << seen.describe();
        EXPECT_EQ(seen.locks(), 0u) << seen.describe();
        EXPECT_GT(rig.feed->dropped.load(), droppedBefore);  // the ring stayed full
        EXPECT_EQ(rig.feed->waits.load(), 0u);               // and the producer never waited
        rig.cache->paused.store(0);
    }
}

}  // namespace
}  // namespace kv6
