// The kit pass over a real processor's rooms: without a trained model the
// worker cannot run, and the pass says so with status 4 and the worker's text.
#include "processor/kitpass/ProcessorKitPass.h"
#include "processor/workflow/ProcessorWorkflow.h"

#include "processor/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

// The processor's host with the track a load would leave and the standalone
// wrapper's answer.
class TrackHoldingHost final : public kitpass::ProcessorKitPassHost {
public:
    using ProcessorKitPassHost::ProcessorKitPassHost;
    bool isStandalone() override { return true; }
    kitpass::StandaloneTrack loadedTrack() override { return track; }
    // Empty until a test fills it, so the host has no track to offer at first.
    kitpass::StandaloneTrack track;
};

class ProcessorKitPass : public ProcessorFixture {
protected:
    // Declared before the host, which works on this processor's rooms and therefore has to be
    // destroyed first.
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    std::unique_ptr<TrackHoldingHost> host;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        p = make();
        // Keeps the processor's own timer from polling in between, so that state changes come from
        // the test's calls alone.
        p->stopTimer();
        // Set before the input-mode step below, which applies what the parameter holds at that
        // moment.
        setParameter(*p, "input.mode", 2.0f);
        p->prepareToPlay(44100.0, 512);
        {
            // The poll's input-mode step applies Kit mode, as a first tick would.
            const juce::ScopedLock lock(p->getCallbackLock());
            Access::preparation(*p).pollInputMode();
        }
        host = std::make_unique<TrackHoldingHost>(kitpass::ProcessorKitPassRooms{
            Access::engine(*p), Access::params(*p), Access::host(*p), Access::services(*p), Access::preparation(*p), {}});
    }
    void TearDown() override
    {
        // The host goes before the processor whose rooms it uses.
        host.reset();
        p.reset();
    }
};

TEST_F(ProcessorKitPass, WithoutAModelThePassReportsTheWorkersFailure)
{
    Rsc6* worker = host->worker();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->state.load(), Rsc6::Failed);
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(2, 4096);
    // A new AudioBuffer does not clear its samples, so the silence has to be written.
    buffer->clear();
    host->track = {buffer, 44100.0, "kit.wav"};

    kitpass::KitPassRoom room(*host);
    room.standaloneKitPassIfWanted();
    // The poll reports this by itself, with no job run: the worker has already failed by the time
    // the track is there.
    EXPECT_EQ(room.state.status, kitpass::status::workerFailed);
    EXPECT_EQ(room.state.statusText, kitsense::kModelNotInstalled);
    EXPECT_EQ(room.state.running, 0);
    EXPECT_FALSE(Access::preparation(*p).kitPassActive) << "the worker's stream stays the live input's";
}

TEST_F(ProcessorKitPass, LaneSetupsReadTheProcessorsLaneParameters)
{
    setParameter(*p, "snare.kit.threshold", -20.0f);
    setParameter(*p, "snare.kit.detail", 25.0f);
    std::array<kitpass::LaneAnalysisSettings, 6> setups;
    kitpass::buildKitPassLaneSetups(setups, *host);
    // -20 dB is a gain of 0.1 and 25 % a detail of 0.75. The small tolerance leaves room for
    // rounding on the way through the processor's parameters.
    EXPECT_NEAR(setups[1].thresholdGain, 0.1f, 1e-5f);
    EXPECT_NEAR(setups[1].detail, 0.75f, 1e-5f);
    // The defaults (-96 dB, 100 %) give neither gain nor detail.
    EXPECT_EQ(setups[0].thresholdGain, 0.0f);
    EXPECT_EQ(setups[0].detail, 0.0f);
    // The rate comes from prepareToPlay() in SetUp, so the snapshot follows the session and not a
    // fixed default.
    EXPECT_EQ(setups[0].scan.detector.rate, 44100.0f) << "the lane's snapshot at the session rate";
}

TEST_F(ProcessorKitPass, TheWorkflowHostReachesTheKitPassCandidatesAndReleasesItsWorkerHold)
{
    kitpass::KitPassRoom room(*host);
    standalone::ProcessorWorkflowRooms rooms{Access::engine(*p), Access::params(*p), Access::host(*p),
                                             Access::services(*p), Access::blocks(*p), Access::preparation(*p),
                                             nullptr, {}, {}, {}, {}};
    // Built while the rooms name no kit pass: the queries have to answer with nothing, and the
    // release has to return without a room to act on.
    standalone::ProcessorWorkflowHost without(rooms);
    EXPECT_EQ(without.kitCandidates(1), nullptr) << "no kit pass, no candidates";
    EXPECT_FALSE(without.kitPassMatches(1));
    without.releaseRtWorkerHold();

    rooms.kitPassRoom = [&room] { return &room; };
    // A second host is built now that the rooms lead to a kit pass.
    standalone::ProcessorWorkflowHost workflow(rooms);
    // Compared by address: the workflow sees the room's own candidates, not a copy of them.
    EXPECT_EQ(workflow.kitCandidates(1), &room.state.candidates[1]);
    // Lanes run from 0 to 5, so 6 is the first index out of range and gives null.
    EXPECT_EQ(workflow.kitCandidates(6), nullptr);
    // Candidates can be reached before any pass is committed, so having them says nothing about
    // whether they match the track.
    EXPECT_FALSE(workflow.kitPassMatches(1)) << "no pass was committed";

    // The two flags are set by hand to play a pass that holds the worker, one in the processor and
    // one in the room. The release has to clear both.
    host->setKitPassActive(true);
    room.state.active = 1;
    workflow.releaseRtWorkerHold();
    EXPECT_FALSE(Access::preparation(*p).kitPassActive) << "the live input has the worker's stream again";
    EXPECT_EQ(room.state.active, 0);
}

}  // namespace
}  // namespace kv6::test
