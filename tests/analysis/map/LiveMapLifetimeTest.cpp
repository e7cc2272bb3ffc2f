// The live side's background jobs (hat rescoring, hit re-analysis) outliving
// their map session. Built with AddressSanitizer, the session code included, so
// any touch of the destroyed session fails the program.
#include "MapRunFixture.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <memory>

// Starts hat rescoring and hit re-analysis on a MapSession, then destroys the session at one of
// three points: before any job runs, after the executor has run, or after the messages were
// delivered. Two CallQueue objects take the jobs and their results, so the loop decides when each
// side moves. The stub state, config and host give re-analysis something to call without a real
// engine. Leak detection is off, so the runs are judged on memory errors and the few expectations
// of the last round.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace kv6::map {
namespace {

class NullState : public HitAnalysisState {
public:
    HitAnalysisOutcome analyse(const float* p, std::size_t, std::int32_t, std::int64_t) noexcept override
    {
        // Reads the profile it is handed, so profile memory that had gone with the session would
        // show up here as an invalid access.
        return {1, 2, p[0], false};
    }
    void notePreviousHit() noexcept override {}
    void resetContext() noexcept override {}
    void setOption(std::uint8_t) noexcept override {}
};

class NullConfig : public LaneAnalysisConfig {
public:
    bool usable() const noexcept override { return true; }
    std::shared_ptr<HitAnalysisState> makeState(const AnalysisConfig&) const override
    {
        return std::make_shared<NullState>();
    }
};

struct Host : ReanalysisHost {
    int rebuilds = 0;
    void collectLaneInputs(RebuildInputs&, const MapSession&) override {}
    const Instrument* laneInstrument(int) const noexcept override { return nullptr; }
    bool blockActive() const noexcept override { return false; }
    void setLanePolarity(int, std::uint8_t) noexcept override {}
    void rebuildEngine(MapSession&, std::uint8_t, std::uint8_t, std::uint8_t) override { ++rebuilds; }
};

TEST(LiveMapLifetime, JobsFindTheSessionGoneAtEveryStep)
{
    for (int destroyAfter = 0; destroyAfter < 3; ++destroyAfter) {
        test::CallQueue executor;
        // The queues and the host are declared before the session and so outlive it; the hooks
        // hold references to both queues.
        test::CallQueue messages;
        Host host;
        auto s = std::make_unique<MapSession>();
        s->sessionReady = 1;
        s->finishHook = [&executor](std::function<void()> f) { executor.push(std::move(f)); };
        s->messageHook = [&messages](std::function<void()> f) { messages.push(std::move(f)); };
        s->laneKernelProvider = [] {
            return MapSession::LaneKernel(
                [](const std::vector<long long>& in, std::vector<float>& out, const std::atomic<bool>&) {
                    out.assign(in.size(), 0.5f);
                });
        };
        std::vector<ProfiledHitRef> refs;
        std::vector<float> profile(kProfileLength, 0.1f);
        // 300 queued items are more than one scoring chunk of 256, so the rescoring run has a
        // second chunk to deal with.
        for (int i = 0; i < 300; ++i) {
            MapHit h;
            h.frame = 1000 + 10 * i;
            h.profileId = s->profileStore.add(i % 6, h.frame, profile.data());
            s->mapStates[0].lanes[static_cast<std::size_t>(i % 6)].hits.push_back(h);
            s->mapStates[1].lanes[2].hits.push_back(h);
            s->hatScoreQueue.push_back({h.frame, h.frame - 5});
            refs.push_back({static_cast<std::uint8_t>(i % 6), h.frame, 1, 0, h.profileId, h.frame});
        }
        RebuildInputs inputs;
        for (auto& c : inputs.configs)
            c = std::make_shared<NullConfig>();
        s->startHatScoring();
        s->startHitReanalysis(host, inputs, refs, 0);
        if (destroyAfter == 0)
            s.reset();
        executor.pump();
        if (destroyAfter == 1)
            s.reset();
        messages.pump();
        if (destroyAfter == 2) {
            EXPECT_EQ(s->scoreRunning, 0);
            EXPECT_EQ(s->reanalysisRunning, 0);
            s.reset();
        }
        // A job can post a message and a message can queue another job, so both queues are pumped
        // until neither has anything left.
        while (executor.pump() + messages.pump() > 0) {
        }
    }
}

}  // namespace
}  // namespace kv6::map
