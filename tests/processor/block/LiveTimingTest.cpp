// LIVE mode's timing through the processor as a host drives it (the lane's kit
// loaded into its lane, "input.mode" on LIVE before the preparation, a play
// head that reports playing and the position): the latency LIVE reports is
// where every lane's note-on lands, a hi-hat's note does not wait for its
// openness at any block size, and a replacement sounds from its sample's
// first frame, its attack where the input's lies plus the latency.
#include "processor/block/LaneDrums.h"
#include "processor/ProcessorFixture.h"

#include <cmath>

namespace kv6 {
namespace {

using lanedrums::Hit;
using lanedrums::kRate;

constexpr std::int64_t kTolerance = 14;  // 0.3 ms at 48 kHz

class LiveTiming : public test::ProcessorFixture {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

    // A processor in LIVE mode at `block` frames with the lane's kit in its lane.
    static std::unique_ptr<hostplay::HostPlayer> livePlayer(int lane, int block)
    {
        auto host = std::make_unique<hostplay::HostPlayer>(kRate, block);
        host->setParameter("input.mode", 0.0f);  // LIVE
        host->tickPollEvery(hostplay::pollFrames(kRate));
        host->prepare();
        const std::string error = host->loadKit(lane, lanedrums::writeLaneKit(lane, test::makeTempDir("live-kits")));
        EXPECT_TRUE(error.empty()) << error;
        return host;
    }

    // One stroke of the lane's drum (another take than the kit's) played from
    // the timeline's start, then the transport stopped until its note is out;
    // the note-ons, frames from the start.
    static std::vector<hostplay::Note> playStroke(hostplay::HostPlayer& host, int lane, const Hit& hit)
    {
        const std::vector<float> t = lanedrums::track(lane, {hit}, static_cast<std::size_t>(0.5 * kRate) / 1024 * 1024, 7);
        host.playFrom(t, 0);
        host.stop((host.latency() / host.block() + 2) * host.block(), static_cast<std::int64_t>(t.size()));
        return host.notesBetween(0);
    }
};

// The note-on of one stroke lands the reported latency after the stroke's
// onset on every lane: a host that compensates that latency puts it on the hit.
TEST_F(LiveTiming, EachLanesNoteLandsTheReportedLatencyAfterItsHit)
{
    const Hit hit{4800, 0.9f};
    for (int lane = 0; lane < 6; ++lane) {
        SCOPED_TRACE(lanedrums::kLaneNames[lane]);
        auto host = livePlayer(lane, 64);
        const std::vector<hostplay::Note> notes = playStroke(*host, lane, hit);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NEAR(static_cast<double>(notes[0].frame - host->latency()), static_cast<double>(hit.onset()), kTolerance)
            << "reported latency " << host->latency();
    }
}

// The hi-hat's openness needs 60 ms of audio after the stroke, far more than
// LIVE's latency: its note goes out at the stroke without it, whatever the block.
TEST_F(LiveTiming, AHatStrokesNoteIsOnTimeAtBlocksOf16And1024)
{
    const Hit hit{4800 + 37, 0.9f};
    for (const int block : {16, 1024}) {
        SCOPED_TRACE(testing::Message() << block << "-frame blocks");
        auto host = livePlayer(2, block);
        const std::vector<hostplay::Note> notes = playStroke(*host, 2, hit);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NEAR(static_cast<double>(notes[0].frame - host->latency()), static_cast<double>(hit.onset()), kTolerance);
    }
}

// A snare stroke at the standalone's usual 128-frame period: the replacement
// starts from its sample's first frames, with no step into the sound, and its
// attack lies where the input's does plus the reported latency.
TEST_F(LiveTiming, ASnareStrokesReplacementStartsWholeAndOnTime)
{
    const int lane = 1;
    const Hit hit{4800 + 21, 0.9f};
    auto host = livePlayer(lane, 128);
    host->captureOutput = true;
    const std::vector<float> input = lanedrums::track(lane, {hit}, static_cast<std::size_t>(0.5 * kRate) / 1024 * 1024, 7);
    playStroke(*host, lane, hit);
    const std::vector<float>& out = host->output;
    const auto latency = static_cast<std::int64_t>(host->latency());
    ASSERT_GT(out.size(), static_cast<std::size_t>(hit.frame + latency + 4800));

    const auto peakOf = [](const std::vector<float>& x, std::int64_t from, std::int64_t to) {
        float p = 0.0f;
        for (std::int64_t i = from; i < to; ++i)
            p = std::max(p, std::fabs(x[static_cast<std::size_t>(i)]));
        return p;
    };
    // The first frame at 10 % of the stroke's peak: its attack.
    const auto attackOf = [](const std::vector<float>& x, std::int64_t from, float peak) {
        std::int64_t i = from;
        while (std::fabs(x[static_cast<std::size_t>(i)]) < 0.1f * peak)
            ++i;
        return i;
    };
    const float inPeak = peakOf(input, hit.frame, hit.frame + 4800);
    const float outPeak = peakOf(out, hit.frame, hit.frame + latency + 4800);
    ASSERT_GT(outPeak, 0.05f);
    EXPECT_NEAR(static_cast<double>(attackOf(out, hit.frame, outPeak)), static_cast<double>(attackOf(input, hit.frame, inPeak) + latency),
                24.0)
        << "within 0.5 ms";
    // Silence until the replacement, then its sample from the sample's own
    // first sounding frame (the kit's layers are the drum at three gains),
    // not a jump into it: its first frames within a tenth of the peak of the
    // drum's own first frames at the replacement's gain.
    const std::vector<float>& drum = lanedrums::cachedDrum(lane);
    const float drumPeak = peakOf(drum, 0, static_cast<std::int64_t>(drum.size()));
    std::int64_t own = 0;
    while (std::fabs(drum[static_cast<std::size_t>(own)]) <= 1e-6f)
        ++own;
    std::int64_t first = hit.frame;
    while (std::fabs(out[static_cast<std::size_t>(first)]) <= 1e-6f)
        ++first;
    const float gain = outPeak / drumPeak;
    for (std::int64_t i = 0; i < 4; ++i)
        EXPECT_NEAR(out[static_cast<std::size_t>(first + i)], gain * drum[static_cast<std::size_t>(own + i)], 0.1f * outPeak)
            << "frame " << i << " of the replacement, from output frame " << first;
}

}  // namespace
}  // namespace kv6
