#pragma once
// TEST DOUBLES of the kit pass's neighbours. No trained model exists, so
// nothing here separates or classifies anything:
//   - the worker is the shared fake model worker, scripted to echo the track
//     (every stem row is the track, delayed by the worker's stated latency,
//     with a pre-roll of that many samples to drop);
//   - the classifier clone reports scripted hits once the stream reaches them
//     and checks that it is fed the track where the pass says;
//   - the host's whole-track analysis turns each lane's candidates into hits.
// The pass's control flow, statuses, limits and commit are what the tests
// check; the candidates and hits mean nothing.
#include "processor/kitpass/KitPass.h"
#include "analysis/map/session/MapSession.h"
#include "support/FakeModelWorker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kv6::test::kitpass {

using namespace kv6::kitpass;

// A stereo track whose channels differ: a decaying ramp pattern, so a shift
// or a swapped channel shows.
inline juce::AudioBuffer<float> makeKitTrack(int n, int channels = 2)
{
    juce::AudioBuffer<float> t(channels, n);
    for (int i = 0; i < n; ++i) {
        t.setSample(0, i, static_cast<float>((i % 997) - 498) / 512.0f);
        if (channels > 1)
            t.setSample(1, i, static_cast<float>((i * 7) % 389) / -400.0f);
    }
    return t;
}

inline std::vector<float> channelOf(const juce::AudioBuffer<float>& b, int ch)
{
    const int c = std::min(ch, b.getNumChannels() - 1);
    return std::vector<float>(b.getReadPointer(c), b.getReadPointer(c) + b.getNumSamples());
}

// The fake worker set up as an echo of the track: every row delivers the
// track `delay` samples late and the stream's pre-roll to drop is `preRoll`.
struct EchoWorker {
    FakeModelWorker worker;
    std::vector<float> left;
    std::vector<float> right;

    EchoWorker(const juce::AudioBuffer<float>& track, double rate, int block, std::int64_t preRollExtra = 0)
        : worker(rate, block), left(channelOf(track, 0)), right(channelOf(track, 1))
    {
        const std::int64_t o = rtWorkerStatedLatency(worker);
        worker.delay = o;
        worker.startupFrames = static_cast<std::int32_t>(o + preRollExtra);
        for (int r = 0; r < FakeModelWorker::kRows; ++r) {
            worker.sources[static_cast<std::size_t>(r)] = &left;
            worker.rightSources[static_cast<std::size_t>(r)] = &right;
        }
        worker.start();
        worker.epoch.store(7);
    }
};

struct ScriptedHit {
    int lane = 0;
    kitsense::KitHitRecord hit;
};

// What a scripted clone saw; it outlives the clone, which the pass destroys.
struct CloneLog {
    std::int64_t blocks = 0;
    std::int64_t primed = 0;
    std::int64_t inputMismatches = 0;
    std::int64_t rowMismatches = 0;
};

// A clone that reports each scripted hit when the stream's block reaches its
// frame, and counts blocks whose input or later input is not the track.
class ScriptedClone final : public KitPassClone {
public:
    ScriptedClone(const juce::AudioBuffer<float>* track, std::vector<ScriptedHit> hits,
                  std::shared_ptr<CloneLog> log = std::make_shared<CloneLog>())
        : KitPassClone(std::make_unique<kitsense::KitClassifier>()), log(std::move(log)), track_(track),
          hits_(std::move(hits))
    {
        kitsense::KitClassifier& k = *classifier;
        k.grace = 1 << 30;
        k.maxHitAge = 1 << 30;
        for (auto& t : k.laneThresholds)
            t.store(0.3);
        k.generation.store(0x51);
        k.secondStageReady.store(1);
        k.secondStageInfo[0] = 33;
    }

    void feedBlock(const float* inLeft, const float* inRight, const float* const* stemLeft, const float* const*,
                   std::int32_t count, std::int64_t position, const float* laterLeft, const float*) override
    {
        ++log->blocks;
        const std::int64_t later = classifier->primeLength;
        for (std::int32_t i = 0; i < count; ++i) {
            if (inLeft[i] != trackAt(0, position + i) || inRight[i] != trackAt(1, position + i)
                || laterLeft[i] != trackAt(0, position + later + i))
                ++log->inputMismatches;
            if (position < track_->getNumSamples() && stemLeft[6][i] != trackAt(0, position + i))
                ++log->rowMismatches;
        }
        for (const ScriptedHit& s : hits_)
            if (s.hit.position >= position && s.hit.position < position + count)
                classifier->laneFifos[static_cast<std::size_t>(s.lane)].insert(s.hit);
        if (onFeed)
            onFeed(*this, position);
    }

    void pushInput(const float* left, const float*, std::int32_t count) override
    {
        for (std::int32_t i = 0; i < count; ++i)
            if (left[i] != trackAt(0, log->primed + i))
                ++log->inputMismatches;
        log->primed += count;
    }

    float trackAt(int ch, std::int64_t at) const
    {
        const int c = std::min(ch, track_->getNumChannels() - 1);
        return at >= 0 && at < track_->getNumSamples() ? track_->getSample(c, static_cast<int>(at)) : 0.0f;
    }

    std::shared_ptr<CloneLog> log;
    std::function<void(ScriptedClone&, std::int64_t position)> onFeed;

private:
    const juce::AudioBuffer<float>* track_;
    std::vector<ScriptedHit> hits_;
};

// A clock that only moves when the pass sleeps; a sleep may play another
// thread (the worker's) through onSleep.
struct SteppedClock {
    double now = 0.0;
    std::int64_t sleeps = 0;
    std::function<void()> onSleep;

    KitPassWaits waits()
    {
        KitPassWaits w;
        w.nowMs = [this] { return now; };
        w.sleepMs = [this](double ms) {
            now += ms;
            ++sleeps;
            if (onSleep)
                onSleep();
        };
        return w;
    }
};

// A host over plain fields: the poll's inputs, the worker, the classifier's
// answers, a stepped clock, the real audition archive and a real map session.
class FakeKitPassHost final : public KitPassHost {
public:
    FakeKitPassHost()
    {
        analysis = [this](map::PcmSource& source, int lane, const LaneAnalysisSettings& setup, const std::atomic<bool>& cancel,
                          KitPassLaneResult& result) { return candidatesAsHits(source, lane, setup, cancel, result); };
    }

    // --- The poll's inputs ---
    bool standalone = true;
    bool modeParameter = true;
    float mode = 2.0f;
    int applied = 2;
    bool changePending = false;
    std::map<std::string, float> params;
    int block = 512;
    double rate = 44100.0;
    int host = 512;
    bool inputSeen = false;
    bool kitPassActive = false;
    bool secondModel = false;
    StandaloneTrack track;
    bool fillRunning = false;
    int fillCancels = 0;
    int rangeReanalyses = 0;

    // --- The worker and the classifier ---
    Rsc6* rtWorker = nullptr;
    int workerStarts = 0;
    std::function<void(Rsc6&)> onStartWorker;
    std::uint64_t boundSerial = 0;
    bool modelRequested = false;
    std::int32_t sourceState = 0;
    std::function<std::unique_ptr<KitPassClone>()> makeClone;
    int cloneRequests = 0;
    std::int32_t cloneBlock = 0;
    double cloneRate = 0.0;
    std::uint64_t modelIdentity = 0;
    std::shared_ptr<kitsense::kitmodels::KitModelSet> modelSet;

    // --- Threads and clock ---
    std::vector<std::function<void()>> poolJobs;
    bool postInline = true;
    std::vector<std::function<void()>> posted;
    int posts = 0;
    SteppedClock clock;

    // --- The analysis, the archive and the map ---
    std::function<bool(map::PcmSource&, int, const LaneAnalysisSettings&, const std::atomic<bool>&, KitPassLaneResult&)>
        analysis;
    std::array<std::vector<float>, 6> analysedLeft;
    std::array<std::vector<float>, 6> analysedRight;
    std::array<LaneAnalysisSettings, 6> analysedSetups;
    int analyses = 0;
    bool archiveFails = false;
    std::array<std::int64_t, 6> archivedFrames{-1, -1, -1, -1, -1, -1};
    ArchivePtr adopted;
    map::MapSession session;
    int rebuilds = 0;
    int committedPasses = 0;

    // Runs the jobs the poll added, in order.
    void runPoolJobs()
    {
        auto jobs = std::move(poolJobs);
        poolJobs.clear();
        for (auto& j : jobs)
            j();
    }
    void runPosted()
    {
        auto calls = std::move(posted);
        posted.clear();
        for (auto& c : calls)
            c();
    }

    // The default analysis: one hit per candidate, the stem kept for the test.
    bool candidatesAsHits(map::PcmSource& source, int lane, const LaneAnalysisSettings& setup, const std::atomic<bool>& cancel,
                          KitPassLaneResult& result)
    {
        const auto l = static_cast<std::size_t>(lane);
        analysedLeft[l].assign(static_cast<std::size_t>(source.length()), 0.0f);
        analysedRight[l].assign(static_cast<std::size_t>(source.length()), 0.0f);
        source.read(0, 0, source.length(), analysedLeft[l].data());
        source.read(1, 0, source.length(), analysedRight[l].data());
        analysedSetups[l] = setup;
        result.analysed = {0, source.length()};
        if (setup.candidates != nullptr)
            for (const KitCandidateRow6& c : *setup.candidates) {
                map::MapHit h;
                h.frame = c.frame;
                h.level = c.level;
                result.run.hits.push_back(h);
            }
        return !cancel.load();
    }

    bool isStandalone() override { return standalone; }
    bool inputModeValue(float& v) override
    {
        v = mode;
        return modeParameter;
    }
    int appliedInputMode() override { return applied; }
    bool modeChangePending() override { return changePending; }
    bool parameterValue(const std::string& id, float& v) override
    {
        const auto it = params.find(id);
        if (it == params.end())
            return false;
        v = it->second;
        return true;
    }
    // The lane snapshot: by default only the class index marks the lane.
    std::function<void(int, map::LaneScanSettings&)> snapshot;
    void snapshotLaneSettings(int lane, map::LaneScanSettings& out) override
    {
        if (snapshot)
            snapshot(lane, out);
        else
            out.classIndex = lane;
    }
    int preparedBlock() override { return block; }
    double preparedRate() override { return rate; }
    int hostBlock() override { return host; }
    bool kitInputSeen() override { return inputSeen; }
    void setKitPassActive(bool active) override { kitPassActive = active; }
    bool secondModelWanted() override { return secondModel; }
    double nowMs() override { return clock.now; }
    StandaloneTrack loadedTrack() override { return track; }
    bool fillJobRunning() override { return fillRunning; }
    void cancelFillJob() override { ++fillCancels; }
    void runPendingRangeReanalysis() override { ++rangeReanalyses; }
    bool runAnalysisPass(map::PcmSource& source, int lane, const LaneAnalysisSettings& setup, std::int64_t start,
                         std::int64_t frameLimit, const std::atomic<bool>& cancel, KitPassLaneResult& result,
                         const std::function<void(double)>& progress) override
    {
        ++analyses;
        EXPECT_EQ(start, 0);
        EXPECT_EQ(frameLimit, kLaneFrameLimit);
        if (progress)
            progress(0.5);
        return analysis(source, lane, setup, cancel, result);
    }
    Rsc6* worker() override { return rtWorker; }
    void startWorker(Rsc6& w) override
    {
        ++workerStarts;
        if (onStartWorker)
            onStartWorker(w);
    }
    std::uint64_t classifierStreamSerial() override { return boundSerial; }
    bool kitModelRequested() override { return modelRequested; }
    std::int32_t classifierState() override { return sourceState; }
    std::unique_ptr<KitPassClone> cloneClassifier(std::int32_t b, double r) override
    {
        ++cloneRequests;
        cloneBlock = b;
        cloneRate = r;
        return makeClone ? makeClone() : nullptr;
    }
    std::uint64_t classifierModelSetIdentity() override { return modelIdentity; }
    // A scripted set, else the clone's own.
    std::shared_ptr<const kitsense::kitmodels::KitModelSet> classifierModelSet(KitPassClone& clone) override
    {
        if (modelSet != nullptr)
            return modelSet;
        return clone.modelSet();
    }
    void addPoolJob(std::function<void()> job) override { poolJobs.push_back(std::move(job)); }
    bool postToMessageThread(std::function<void()> call) override
    {
        ++posts;
        if (postInline)
            call();
        else
            posted.push_back(std::move(call));
        return true;
    }
    const KitPassWaits& waits() override { return waits_; }
    ArchivePtr makeArchive() override { return audition::makeArchive(); }
    bool archiveLaneStem(audition::Archive& archive, int stream, const float* left, const float* right,
                         std::int64_t frames, const std::atomic<bool>* cancel) override
    {
        if (archiveFails)
            return false;
        archivedFrames[static_cast<std::size_t>(stream)] = frames;
        return audition::archiveLaneStem(archive, stream, left, right, frames, cancel);
    }
    void adoptArchive(ArchivePtr archive) override { adopted = std::move(archive); }
    map::MapSession& mapSession() override { return session; }
    void rebuildEngine() override { ++rebuilds; }
    // Two revision values per lane engine: {lane, 100 + lane} until a test changes them.
    std::array<std::array<std::uint64_t, 2>, 6> revisions{{{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}, {5, 105}}};
    std::array<std::array<std::uint64_t, 2>, 6> laneEngineRevisions() override { return revisions; }
    void noteCommittedPass() override { ++committedPasses; }

private:
    KitPassWaits waits_ = clock.waits();
};

}  // namespace kv6::test::kitpass
