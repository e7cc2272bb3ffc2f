// Hit edits through the session backend change what the processor renders: a drum
// track of the kit's own samples plays in Drum mode and stops, its hits are committed
// and replayed; then a hit is removed, one added (the two halves of a move to another
// lane) and one moved through the backend, and the replay from silence follows, sample
// by sample. A re-analysis keeps the edits: after the track is captured again the same
// edits apply to the hits found anew.
#include "processor/block/DrumTrackProcessor.h"
#include "support/MessagePump.h"

#include "analysis/map/session/MapSession.h"
#include "audio/prepare/MapPublish.h"
#include "ui/session/SessionBackend.h"

#include <cmath>

namespace kv6 {
namespace {

constexpr int kBlock = 64;
constexpr float kFloor = 1e-4f;

class SessionRender : public kv6::test::DrumTrackProcessor {
protected:
    SessionRender() : DrumTrackProcessor("session-render", kBlock) {}

    render::RenderEngine& engine() { return Access::engine(*p).renderEngine; }

    // Plays `in` from track frame 0 with the host transport playing or not, ticking the
    // poll every 33 ms of audio; the main pair's left side.
    std::vector<float> play(const std::vector<float>& in, bool playing)
    {
        head.info.setIsPlaying(playing);
        const int tickBlocks = static_cast<int>(drumrig::kRate * 0.033) / kBlock + 1;
        return drumrig::play(*p, in, kBlock,
                             [&](int block) {
                                 if (block > 0 && block % tickBlocks == 0)
                                     tick();
                                 head.info.setTimeInSamples(static_cast<std::int64_t>(block) * kBlock);
                             })
            .main;
    }
    // Plays from silence with the transport running, then stops.
    std::vector<float> replay(std::size_t frames)
    {
        std::vector<float> out = play(std::vector<float>(frames, 0.0f), true);
        play(std::vector<float>(kBlock, 0.0f), false);
        tick();
        return out;
    }
    // Plays the track, stops, and waits for the committed hits' triggers.
    std::size_t capture(const std::vector<float>& track)
    {
        play(track, true);
        tick();
        play(std::vector<float>(kBlock, 0.0f), false);
        tick();
        std::size_t triggers = 0;
        kv6::test::pumpUntil(
            [&] {
                tick();
                const map::LaneAnalysis* a = engine().stage.analysisSlot.read();
                const std::size_t hits = session().liveSet.lanes[0].hits.size();
                triggers = a != nullptr ? a->triggers[0].size() : 0;
                return hits > 0 && triggers >= hits;
            },
            10000);
        return triggers;
    }
};

std::int64_t nearest(const std::vector<std::int64_t>& v, std::int64_t x)
{
    std::int64_t best = -1;
    for (const std::int64_t y : v)
        if (best < 0 || std::llabs(y - x) < std::llabs(best - x))
            best = y;
    return best;
}

// The largest difference between two stretches of `n` samples.
float difference(const std::vector<float>& a, std::int64_t at, const std::vector<float>& b, std::int64_t bt, std::int64_t n)
{
    float d = 0.0f;
    for (std::int64_t i = 0; i < n; ++i)
        d = std::max(d, std::fabs(a[static_cast<std::size_t>(at + i)] - b[static_cast<std::size_t>(bt + i)]));
    return d;
}

float peakIn(const std::vector<float>& v, std::int64_t from, std::int64_t to)
{
    float m = 0.0f;
    for (std::int64_t i = std::max<std::int64_t>(0, from); i < to && i < static_cast<std::int64_t>(v.size()); ++i)
        m = std::max(m, std::fabs(v[static_cast<std::size_t>(i)]));
    return m;
}

// How well a stretch matches a kit sample up to a gain: the largest residual over the
// stretch's peak, after the least-squares gain.
float matchToSample(const std::vector<float>& out, std::int64_t at, const std::vector<float>& sample)
{
    double xy = 0.0, yy = 0.0;
    const auto n = static_cast<std::int64_t>(sample.size());
    for (std::int64_t i = 0; i < n; ++i) {
        xy += static_cast<double>(out[static_cast<std::size_t>(at + i)]) * sample[static_cast<std::size_t>(i)];
        yy += static_cast<double>(sample[static_cast<std::size_t>(i)]) * sample[static_cast<std::size_t>(i)];
    }
    const double g = yy > 0.0 ? xy / yy : 0.0;
    double worst = 0.0, peak = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double x = out[static_cast<std::size_t>(at + i)];
        worst = std::max(worst, std::fabs(x - g * sample[static_cast<std::size_t>(i)]));
        peak = std::max(peak, std::fabs(x));
    }
    return peak > 0.0 ? static_cast<float>(worst / peak) : 1.0f;
}

TEST_F(SessionRender, EditsThroughTheBackendChangeTheRenderAndSurviveAReanalysis)
{
    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const int latency = p->getLatencySamples();
    const std::size_t frames = static_cast<std::size_t>(hits.back().frame + latency + 30000) / kBlock * kBlock;
    const std::vector<float> track = drumrig::makeTrack(hits, frames);
    ASSERT_GE(capture(track), 1u);
    const std::vector<map::MapHit> committed = session().liveSet.lanes[0].hits;
    ASSERT_GE(committed.size(), 5u);

    const std::vector<float> before = replay(frames);
    const std::vector<std::int64_t> startsBefore = drumrig::soundStarts(before);
    ASSERT_EQ(startsBefore.size(), committed.size());

    ui::edit::SessionBackend backend(session(), &engine());
    EXPECT_EQ(backend.currentBank(), 0);
    ASSERT_EQ(backend.hitMap().hits[0].hits.size(), committed.size());
    const std::int64_t removed = committed[1].frame;
    const std::int64_t movedFrom = committed[3].frame;
    const std::int64_t shift = 2400;  // 50 ms later
    const std::int64_t added = static_cast<std::int64_t>(frames) - 20000;
    const std::int64_t removedStart = startsBefore[1];
    const std::int64_t movedStart = startsBefore[3];
    EXPECT_NE(backend.removeHit(0, removed + 10), 0u);
    EXPECT_NE(backend.removeHit(1, added), 0u);  // the first half of a move from lane 1
    EXPECT_NE(backend.addHitFull(0, added, 0, -1, 0.9f, -1.0f), 0u);
    EXPECT_NE(backend.moveHit(0, movedFrom, shift), 0u);
    ASSERT_EQ(session().liveSet.events.size(), 4u);

    const auto checkEdited = [&](const std::vector<float>& out, const char* when) {
        SCOPED_TRACE(when);
        const std::vector<std::int64_t> starts = drumrig::soundStarts(out);
        // The removed hit is silent where it sounded.
        EXPECT_LT(peakIn(out, removedStart - 100, removedStart + 1200), kFloor);
        // The moved hit sounds `shift` later, the same sample by sample.
        const std::int64_t moved = nearest(starts, movedStart + shift);
        EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(movedStart + shift), 1.0);
        EXPECT_LT(peakIn(out, movedStart - 100, movedStart + 1200), kFloor);
        EXPECT_LT(difference(out, moved, before, movedStart, 1500), 1e-4f);
        // The added hit plays one of the kit's samples from its start.
        const std::int64_t at = nearest(starts, added + latency);
        ASSERT_GE(at, added - 3000);
        EXPECT_LE(at, added + latency + 3000);
        const float match = std::min(matchToSample(out, at, drumrig::kickSample()), matchToSample(out, at, drumrig::snareSample()));
        EXPECT_LT(match, 0.02f) << "at " << at;
        // Every other hit plays as before.
        for (std::size_t k = 0; k < startsBefore.size(); ++k) {
            if (k == 1 || k == 3)
                continue;
            const std::int64_t s = nearest(starts, startsBefore[k]);
            EXPECT_EQ(s, startsBefore[k]) << "hit " << k;
            EXPECT_LT(difference(out, s, before, startsBefore[k], 1000), 1e-4f) << "hit " << k;
        }
        EXPECT_EQ(starts.size(), startsBefore.size());  // one gone, one added
    };
    checkEdited(replay(frames), "after the edits");

    // Undoing the move to the other lane through the backend silences the add again;
    // made again, it plays again.
    const std::uint32_t pair[] = {static_cast<std::uint32_t>(session().liveSet.events[2].sequence),
                                  static_cast<std::uint32_t>(session().liveSet.events[1].sequence)};
    backend.removeEdits(pair, 2);
    const std::vector<float> undone = replay(frames);
    EXPECT_LT(peakIn(undone, added - 100, added + latency + 3000), kFloor);
    EXPECT_NE(backend.removeHit(1, added), 0u);
    EXPECT_NE(backend.addHitFull(0, added, 0, -1, 0.9f, -1.0f), 0u);

    // A re-analysis drops the hits and keeps the edits that survive it; the track
    // captured again brings the hits back, and the edits with them.
    const ui::edit::RedetectLoss loss = backend.redetectLoss(false);
    EXPECT_EQ(loss.keptEdits, 4);
    ASSERT_TRUE(backend.reanalyseAudioMap());
    EXPECT_TRUE(session().liveSet.lanes[0].hits.empty());
    ASSERT_EQ(session().liveSet.events.size(), 4u);
    ASSERT_GE(capture(track), 1u);
    ASSERT_EQ(session().liveSet.lanes[0].hits.size(), committed.size());
    checkEdited(replay(frames), "after the re-analysis");
}

}  // namespace
}  // namespace kv6
