// The kit pass's stored candidates end to end: a pass over the echo worker and
// a scripted clone, its lanes analysed by the real lane scan from the clone's
// candidates, committed and stored; then the workflow's kit threshold and
// detail watch re-filters them (or drops them when the pass no longer fits).
// A re-filter must give the lane the hits a fresh pass at the new settings
// would commit.
#include "processor/kitpass/KitPass.h"

#include "processor/kitpass/KitPassDoubles.h"
#include "analysis/map/passes/AnalysisRuns.h"
#include "processor/kitpass/KitPassCommit.h"
#include "standalone/RecordingWorkflowHost.h"
#include "analysis/map/DrumScanSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::test::kitpass {
namespace {

constexpr int kCandTrack = 40000;
constexpr int kCandLane = 1;  // snare

// One burst of the track and the clone's candidate on it.
struct CandBurst {
    int frame;
    float amplitude;
    float probability;
    float threshold;
};
// Amplitudes either side of -6 dB; probabilities either side of the detail's
// moved thresholds; one low threshold that lets a middling probability pass.
const std::vector<CandBurst> kCandBursts = {
    {3000, 0.9f, 0.99f, 0.5f}, {10000, 0.7f, 0.95f, 0.5f}, {17000, 0.3f, 0.9f, 0.5f},
    {24000, 0.8f, 0.92f, 0.05f}, {31000, 0.2f, 0.97f, 0.5f},
};

// Decaying 300 Hz bursts, cut to zero after 3000 samples, on both channels.
std::shared_ptr<juce::AudioBuffer<float>> candTrack()
{
    auto t = std::make_shared<juce::AudioBuffer<float>>(2, kCandTrack);
    t->clear();
    for (const CandBurst& b : kCandBursts)
        for (int i = 0; i < 3000 && b.frame + i < kCandTrack; ++i) {
            const double v = b.amplitude * std::exp(-i / 1300.0) * std::sin(2.0 * 3.14159265358979 * 300.0 * i / 44100.0);
            t->setSample(0, b.frame + i, static_cast<float>(v));
            t->setSample(1, b.frame + i, static_cast<float>(0.9 * v));
        }
    return t;
}

// The lane analysis the processor's adapter makes: the real whole-track run
// over the seeded scan, its hits, store and given-hit measurements kept.
bool candScanLane(map::PcmSource& source, int lane, const LaneAnalysisSettings& setup, const std::atomic<bool>& cancel,
                  KitPassLaneResult& result)
{
    ara::AnalysisRunResult run;
    const bool done = map::runAnalysisPass(source, static_cast<std::uint8_t>(lane), setup.scan, false,
                                           map::kStandaloneRunBudget, &cancel, run, nullptr);
    result.run.hits = run.output.hits;
    result.run.profiles = std::shared_ptr<const map::ProfileStore>(std::move(run.profiles));
    result.run.cancelled = run.cancelled;
    result.analysed = {0, source.length()};
    result.measured = std::move(run.output.measured);
    result.hitsGiven = run.output.hitsGiven;
    return done;
}

// A kit pass over the echo worker on the burst track; the clone reports one
// candidate per burst on the snare lane.
struct CandRig {
    std::shared_ptr<juce::AudioBuffer<float>> buffer = candTrack();
    std::unique_ptr<EchoWorker> echo;
    FakeKitPassHost host;
    std::unique_ptr<KitPassRoom> room;
    float gateThresholdDb = -40.0f;  // the snare lane's gate, in front of its detection
    float outputLevelDb = 0.0f;      // the snare lane's output level, after it

    explicit CandRig(bool clone = true)
    {
        echo = std::make_unique<EchoWorker>(*buffer, 44100.0, 512);
        host.rtWorker = &echo->worker;
        host.track = {buffer, 44100.0, "kit.wav"};
        host.clock.onSleep = [this] {
            if (echo->worker.serviceRestart())
                echo->worker.feedTime = 0;
        };
        host.snapshot = [this](int lane, map::LaneScanSettings& out) {
            drumScanSettings(out, 44100.0);
            if (lane == kCandLane) {
                out.filter.gate.thresholdDb = gateThresholdDb;
                out.filter.level = outputLevelDb;
            }
        };
        host.analysis = candScanLane;
        if (clone) {
            host.boundSerial = 7;
            host.modelIdentity = 0x51;
            host.makeClone = [this] {
                std::vector<ScriptedHit> hits;
                for (const CandBurst& b : kCandBursts)
                    hits.push_back({kCandLane, {.position = b.frame, .score = b.probability, .extra = b.threshold}});
                return std::make_unique<ScriptedClone>(buffer.get(), hits);
            };
        }
        room = std::make_unique<KitPassRoom>(host);
    }

    void setKit(float thresholdDb, float detail)
    {
        host.params["snare.kit.threshold"] = thresholdDb;
        host.params["snare.kit.detail"] = detail;
    }
    void pass()
    {
        room->standaloneKitPassIfWanted();
        ASSERT_EQ(host.poolJobs.size(), 1u) << "the poll started no pass";
        host.runPoolJobs();
        ASSERT_EQ(room->state.done, 1) << room->state.statusText;
    }
    std::vector<map::MapHit>& laneHits() { return host.session.mapStates[0].lanes[kCandLane].hits; }
};

// The workflow's host with the kit-pass members of a real kit pass room and
// the room's map session.
class CandWorkflowHost final : public standalone::fakes::RecordingHost {
public:
    explicit CandWorkflowHost(CandRig& rig) : rig_(rig) { mode = 2.0f; }
    map::MapSession& mapSession() override { return rig_.host.session; }
    standalone::KitPassView kitPassView() override
    {
        standalone::KitPassView v;
        v.resultPresent = rig_.room->state.done != 0;
        return v;
    }
    standalone::LaneKitCandidates* kitCandidates(int lane) override { return rig_.room->kitCandidates(lane); }
    bool kitPassMatches(int lane) override { return rig_.room->kitPassMatches(lane); }

private:
    CandRig& rig_;
};

// The rig's pass with the watch seeing its first settings.
struct CandWatch {
    CandRig rig;
    CandWorkflowHost host{rig};
    standalone::StandaloneWorkflow workflow{host};

    CandWatch()
    {
        rig.pass();
        workflow.kitThresholdWatch();  // the first tick records the settings
    }
    void change(float thresholdDb, float detail)
    {
        rig.setKit(thresholdDb, detail);
        host.params = {{"snare.kit.threshold", thresholdDb}, {"snare.kit.detail", detail}};
        workflow.kitThresholdWatch();
    }
};

// The onset frames (candidate frames) of hits, from their window ends.
std::vector<int> candBurstsOf(const std::vector<map::MapHit>& hits)
{
    std::vector<int> out;
    for (const map::MapHit& h : hits)
        for (std::size_t i = 0; i < kCandBursts.size(); ++i)
            if (h.frame == kCandBursts[i].frame + 1024)
                out.push_back(static_cast<int>(i));
    return out;
}

TEST(KitCandidates, PassStoresEveryCandidateWithItsProbabilityAndThreshold)
{
    CandRig rig;
    rig.setKit(-6.0f, 100.0f);
    rig.pass();
    const standalone::LaneKitCandidates* c = rig.room->kitCandidates(kCandLane);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->valid, 1);
    EXPECT_EQ(c->passNumber, rig.host.session.mapStates[0].revision);
    EXPECT_EQ(c->second, kCandTrack);
    ASSERT_EQ(c->candidates.size(), kCandBursts.size()) << "the quiet ones too: a lower threshold may take them";
    for (std::size_t i = 0; i < kCandBursts.size(); ++i) {
        const standalone::KitPassCandidate& k = c->candidates[i];
        EXPECT_EQ(k.hit.frame, kCandBursts[i].frame + 1024);
        EXPECT_EQ(k.probability, kCandBursts[i].probability);
        EXPECT_EQ(k.detectionThreshold, kCandBursts[i].threshold);
        EXPECT_NEAR(k.hit.level, kCandBursts[i].amplitude, 0.1f) << "the peak the scan measured";
        EXPECT_EQ(k.hit.lane, kCandLane);
        // A candidate that became a hit shares its profile; the others have none.
        const map::MapHit* hit = map::findHit(rig.laneHits(), k.hit.frame);
        EXPECT_EQ(hit != nullptr, kCandBursts[i].amplitude > 0.5f) << i;
        if (hit != nullptr)
            EXPECT_EQ(k.hit.profileId, hit->profileId);
        else
            EXPECT_EQ(k.hit.profileId, 0);
    }
    EXPECT_EQ(rig.room->kitCandidates(0)->valid, 1) << "a lane the clone found nothing on has an empty list";
    EXPECT_TRUE(rig.room->kitCandidates(0)->candidates.empty());
    EXPECT_EQ(rig.room->kitCandidates(6), nullptr);
    EXPECT_TRUE(rig.room->kitPassMatches(kCandLane));
}

TEST(KitCandidates, RefilterGivesTheHitsAFreshPassWouldCommit)
{
    struct Case {
        float thresholdDb;
        float detail;
        std::vector<int> kept;  // bursts that stay hits
    };
    const Case cases[] = {
        {-6.0f, 100.0f, {0, 1, 3}},     // level only
        {-96.0f, 50.0f, {0, 3, 4}},     // q(0.5) = 0.96933; the low threshold lets 0.92 pass
        {-6.0f, 50.0f, {0, 3}},         // both tests
        {-96.0f, 0.0f, {}},             // every threshold at 0.999
        {-96.0f, 100.0f, {0, 1, 2, 3, 4}},
    };
    CandWatch w;
    ASSERT_EQ(candBurstsOf(w.rig.laneHits()), (std::vector<int>{0, 1, 2, 3, 4}));
    for (const Case& c : cases) {
        const int analyses = w.rig.host.analyses;
        const int rebuilds = w.host.rebuilds;
        w.change(c.thresholdDb, c.detail);
        EXPECT_EQ(w.rig.host.analyses, analyses) << "no new analysis";
        EXPECT_EQ(w.host.rebuilds, rebuilds + 1);
        EXPECT_EQ(candBurstsOf(w.rig.laneHits()), c.kept) << c.thresholdDb << " dB, " << c.detail << " %";

        CandRig fresh;
        fresh.setKit(c.thresholdDb, c.detail);
        fresh.pass();
        ASSERT_EQ(fresh.laneHits().size(), w.rig.laneHits().size()) << c.thresholdDb << " dB, " << c.detail << " %";
        for (std::size_t i = 0; i < fresh.laneHits().size(); ++i) {
            EXPECT_EQ(w.rig.laneHits()[i].frame, fresh.laneHits()[i].frame);
            EXPECT_EQ(w.rig.laneHits()[i].level, fresh.laneHits()[i].level);
            EXPECT_EQ(w.rig.laneHits()[i].peak, fresh.laneHits()[i].peak);
        }
        EXPECT_EQ(w.rig.room->kitCandidates(kCandLane)->candidates.size(), kCandBursts.size()) << "the candidates stay";
    }
}

TEST(KitCandidates, RefilterKeepsTheUsersHitsAndEdits)
{
    CandWatch w;
    std::vector<map::MapHit>& hits = w.rig.laneHits();
    map::MapHit added;
    added.frame = 6000;
    added.level = 0.4f;
    added.lane = kCandLane;
    hits.insert(std::upper_bound(hits.begin(), hits.end(), added,
                                 [](const map::MapHit& a, const map::MapHit& b) { return a.frame < b.frame; }),
                added);
    map::findHit(hits, kCandBursts[0].frame + 1024)->measure = 0.42f;

    w.change(-6.0f, 100.0f);
    EXPECT_EQ(candBurstsOf(hits), (std::vector<int>{0, 1, 3}));
    ASSERT_NE(map::findHit(hits, 6000), nullptr) << "a hit no candidate made is never dropped";
    EXPECT_EQ(map::findHit(hits, kCandBursts[0].frame + 1024)->measure, 0.42f) << "the edit of a kept hit survives";
}

TEST(KitCandidates, WhetherThePassStillFitsDecidesRefilterOrDrop)
{
    struct Case {
        const char* what;
        std::function<void(CandRig&)> change;
        bool fits;           // the snare lane is re-filtered
        bool otherLaneFits;  // lane 0 still matches
    };
    const Case cases[] = {
        {"nothing", [](CandRig&) {}, true, true},
        {"the lane's output level", [](CandRig& r) { r.outputLevelDb = -3.0f; }, true, true},
        {"the session rate", [](CandRig& r) { r.host.rate = 48000.0; }, false, false},
        {"the file's rate", [](CandRig& r) { r.host.track.fileRate = 48000.0; }, false, false},
        {"another track", [](CandRig& r) { r.host.track.buffer = candTrack(); }, false, false},
        {"the worker's model", [](CandRig& r) { r.echo->worker.modelGeneration.store(99); }, false, false},
        {"a failed worker", [](CandRig& r) { r.echo->worker.state.store(Rsc6::Failed); }, false, false},
        {"the classifier's models", [](CandRig& r) { r.host.modelIdentity = 0x52; }, false, false},
        {"the lane's kit", [](CandRig& r) { r.host.revisions[kCandLane][0] = 77; }, false, true},
        {"the lane's gate", [](CandRig& r) { r.gateThresholdDb = -30.0f; }, false, true},
        {"a NaN gate", [](CandRig& r) { r.gateThresholdDb = std::numeric_limits<float>::quiet_NaN(); }, false, true},
    };
    for (const Case& c : cases) {
        CandWatch w;
        const std::vector<map::MapHit> before = w.rig.laneHits();
        c.change(w.rig);
        EXPECT_EQ(w.rig.room->kitPassMatches(kCandLane), c.fits) << c.what;
        EXPECT_EQ(w.rig.room->kitPassMatches(0), c.otherLaneFits) << c.what;

        w.change(-6.0f, 100.0f);
        const standalone::LaneKitCandidates& stored = *w.rig.room->kitCandidates(kCandLane);
        EXPECT_EQ(stored.valid, c.fits ? 1 : 0) << c.what;
        EXPECT_EQ(stored.candidates.size(), c.fits ? kCandBursts.size() : 0u) << c.what;
        EXPECT_EQ(w.host.rebuilds, c.fits ? 1 : 0) << c.what;
        if (c.fits) {
            EXPECT_EQ(candBurstsOf(w.rig.laneHits()), (std::vector<int>{0, 1, 3})) << c.what;
        } else {
            EXPECT_EQ(stored.candidates.capacity(), 0u) << c.what << ": the storage is freed";
            EXPECT_EQ(w.rig.laneHits(), before) << c.what << ": the lane waits for its new analysis";
        }
    }
}

TEST(KitCandidates, WithoutACloneNoLaneHasCandidatesAndANewPassReplacesThem)
{
    CandRig noClone(false);
    noClone.pass();
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(noClone.room->kitCandidates(lane)->valid, 0) << "the lane was detected, not judged from candidates";
    EXPECT_FALSE(noClone.room->kitPassMatches(kCandLane)) << "no classifier models to match";

    CandRig rig;
    rig.pass();
    ASSERT_EQ(rig.room->kitCandidates(kCandLane)->valid, 1);
    // A new track: the workflow clears the result and the poll starts its pass.
    const auto next = candTrack();
    rig.host.track.buffer = next;
    rig.room->state.done = 0;
    rig.room->standaloneKitPassIfWanted();
    ASSERT_EQ(rig.host.poolJobs.size(), 1u);
    EXPECT_EQ(rig.room->kitCandidates(kCandLane)->valid, 0) << "the older track's candidates are gone";
    EXPECT_EQ(rig.room->kitCandidates(kCandLane)->candidates.capacity(), 0u);
    rig.host.runPoolJobs();
    EXPECT_EQ(rig.room->kitCandidates(kCandLane)->valid, 1);
    EXPECT_EQ(rig.room->kitCandidates(kCandLane)->candidates.size(), kCandBursts.size());
    EXPECT_EQ(rig.room->state.committed.track.lock(), next);
    EXPECT_TRUE(rig.room->kitPassMatches(kCandLane));
}

TEST(KitCandidates, ReleasingTheWorkerHoldResetsTheStreamOnce)
{
    CandRig rig;
    rig.room->standaloneKitPassIfWanted();
    ASSERT_EQ(rig.room->state.active, 1);
    ASSERT_TRUE(rig.host.kitPassActive);
    Rsc6& worker = rig.echo->worker;
    rig.echo->worker.serviceRestart();  // the pass's own reset taken
    const std::int32_t resets = worker.resyncGeneration.load();

    rig.room->releaseWorkerHold();
    EXPECT_FALSE(rig.host.kitPassActive);
    EXPECT_EQ(rig.room->state.active, 0);
    EXPECT_EQ(worker.resyncGeneration.load(), resets + 1) << "the stream goes back to the live input";
    rig.echo->worker.serviceRestart();
    rig.room->releaseWorkerHold();
    EXPECT_EQ(worker.resyncGeneration.load(), resets + 1) << "nothing held, nothing released";

    // A new load released the hold: the old track's pass ends, dropped,
    // without asking for a second reset.
    rig.host.track.buffer = candTrack();
    rig.host.runPoolJobs();
    EXPECT_EQ(worker.resyncGeneration.load(), resets + 1);
    EXPECT_EQ(rig.room->state.running, 0);
    EXPECT_EQ(rig.room->state.done, 0);
    EXPECT_EQ(rig.room->kitCandidates(kCandLane)->valid, 0);
}

}  // namespace
}  // namespace kv6::test::kitpass
