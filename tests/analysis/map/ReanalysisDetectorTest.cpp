// Hit re-analysis through the lane detector's own hit analysis: a state over
// the detector configuration of a synthesised kit, as the audio side hands it
// to the map. Hits recorded upright keep the lane's polarity; hits recorded
// inverted win the vote for inversion and are then matched at their offsets.
#include "MapRunFixture.h"
#include "analysis/map/session/MapSession.h"
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <vector>

namespace kv6::map {
namespace {

// A lane's analysis state: its own copy of the lane's detector configuration.
class DetectorState : public HitAnalysisState {
public:
    explicit DetectorState(const detect::Al6& built) : al6_(built) {}
    HitAnalysisOutcome analyse(const float* p, std::size_t n, std::int32_t row, std::int64_t frame) noexcept override
    {
        // Kept for notePreviousHit, which is given no frame and so refers to the window analysed
        // last.
        frame_ = frame;
        const detect::HitWindowResult r = detect::analyseHitWindow(al6_, p, n, row, frame);
        // The fraction's bits are passed on unchanged in a 32-bit integer, so a reader has to cast
        // them back, not convert the number.
        return {r.offset, std::bit_cast<std::int32_t>(r.fraction), r.similarity, r.rejected != 0};
    }
    void notePreviousHit() noexcept override
    {
        // At least 1, because the next line divides by it.
        const std::int64_t d = std::max<std::int32_t>(1, al6_.decimation);
        // The integer division drops the part of the onset below one decimation step: with d = 4
        // and windowOnset = 1002 it gives 250, so the time is 4 * (250 - kProfileLength) + frame_.
        // With d = 1 it is windowOnset - kProfileLength + frame_.
        al6_.lastOnsetTime = d * (al6_.windowOnset / d - kProfileLength) + frame_;
    }
    void resetContext() noexcept override
    {
        // The onset time is set after the clearing, so it ends as kNoOnsetTime whatever
        // clearRunningState leaves there.
        al6_.clearRunningState();
        al6_.lastOnsetTime = detect::kNoOnsetTime;
    }
    void setOption(std::uint8_t on) noexcept override { al6_.setSimpleAlign(on); }

private:
    detect::Al6 al6_;
    std::int64_t frame_ = 0;
};

class DetectorConfig : public LaneAnalysisConfig {
public:
    explicit DetectorConfig(std::shared_ptr<const detect::Al6> built) : built_(std::move(built)) {}
    bool usable() const noexcept override { return built_ != nullptr && built_->ready == 1; }
    std::shared_ptr<HitAnalysisState> makeState(const AnalysisConfig&) const override
    {
        // Dereferences built_, so usable() must hold first. Each state copies the configuration,
        // which keeps running state and options of one analysis out of the shared const object.
        return std::make_shared<DetectorState>(*built_);
    }

private:
    std::shared_ptr<const detect::Al6> built_;
};

// Records the polarity calls in order and answers instrument lookups; the other callbacks do
// nothing, so the test sees just the outcome of the vote.
struct Host : ReanalysisHost {
    LaneInstruments instruments{};
    std::vector<std::pair<int, int>> polarity;
    void collectLaneInputs(RebuildInputs&, const MapSession&) override {}
    const Instrument* laneInstrument(int lane) const noexcept override { return instruments[static_cast<std::size_t>(lane)]; }
    bool blockActive() const noexcept override { return false; }
    void setLanePolarity(int lane, std::uint8_t invert) noexcept override { polarity.emplace_back(lane, invert); }
    void rebuildEngine(MapSession&, std::uint8_t, std::uint8_t, std::uint8_t) override {}
};

TEST(ReanalysisWithTheDetector, TheVoteFollowsTheRecordedPolarity)
{
    const std::unique_ptr<Instrument> kit = test::makeInstrument({test::noiseBurst(6000, 200, 0.8f, 400.0, 31, 12)});
    auto built = std::make_shared<detect::Al6>();
    ASSERT_TRUE(built->init(test::keyAt(44100.0f, 1, 1), 1).ok());
    ASSERT_TRUE(detect::buildAl6(*kit, *built).ok());

    for (const float gain : {1.0f, -1.0f}) {
        SCOPED_TRACE(gain);
        // Both hooks only queue their work here, so results may be checked only after pump(). The
        // hooks hold a reference to the queue, which is therefore declared before the session and
        // outlives it.
        test::CallQueue queue;
        MapSession s;
        s.sessionReady = 1;
        s.finishHook = [&queue](std::function<void()> f) { queue.push(std::move(f)); };
        s.messageHook = [&queue](std::function<void()> f) { queue.push(std::move(f)); };
        Host host;
        RebuildInputs inputs;
        inputs.voteEnabled = 1;
        inputs.configs[1] = std::make_shared<DetectorConfig>(built);
        inputs.instruments[1] = kit.get();
        host.instruments = inputs.instruments;
        std::vector<ProfiledHitRef> refs;
        for (int i = 0; i < 6; ++i) {
            std::vector<float> window(kProfileLength, 0.0f);
            // The hits sit at 600, 640, up to 800, so a match that always returned one fixed
            // offset would fail the checks below.
            const std::size_t at = 600 + 40 * static_cast<std::size_t>(i);
            test::place(window, built->head(0), built->records[0].length, at, gain);
            const std::int64_t frame = 100000 + 44100 * i;
            MapHit h;
            h.frame = frame;
            // The profile is stored under the same lane and frame as the hit, since an id is valid
            // only together with both.
            h.profileId = s.profileStore.add(1, frame, window.data());
            s.mapStates[0].lanes[1].hits.push_back(h);
            refs.push_back({1, frame, 1, 0, h.profileId, frame});
        }
        s.startHitReanalysis(host, inputs, refs, 0);
        queue.pump();
        const int inverted = gain < 0.0f ? 1 : 0;
        // Exactly one call is expected for either gain: upright hits also report their result, as
        // lane 1 with 0.
        EXPECT_EQ(host.polarity, (std::vector<std::pair<int, int>>{{1, inverted}}));
        EXPECT_EQ(s.polarity[1].voters, 6);
        for (int i = 0; i < 6; ++i) {
            const MapHit& h = s.mapStates[0].lanes[1].hits[static_cast<std::size_t>(i)];
            // The offsets are the same for both gains, so inverted hits must be found where they
            // were placed and not at a neighbouring peak of opposite sign.
            EXPECT_EQ(h.class1, 600 + 40 * i) << i;
            EXPECT_EQ((h.class3 & kFlagPolarityInverted) != 0, inverted == 1) << i;
        }
    }
}

}  // namespace
}  // namespace kv6::map
