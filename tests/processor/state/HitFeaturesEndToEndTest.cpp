// Hit records from the lane engines' request ring to the saved state and back,
// in real processors: the glue submits, "kv6-t04" classifies with tables the
// test generates, the lookup answers pending then ready, the save carries the
// classified records and a fresh processor restored from it answers the same.
#include "processor/ProcessorFixture.h"
#include "state/restore/StoredFeatures.h"
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/queue/HitClassifier.h"
#include "analysis/map/session/MapSession.h"
#include "audio/engine/RenderEngine.h"
#include "processor/core/EngineCore.h"
#include "processor/shared/SharedServices.h"
#include "processor/state/RestoreState.h"
#include "state/StateBlock.h"
#include "state/StateModel.h"
#include "support/HitClassifierTables.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kv6::state {
namespace {

using namespace std::chrono_literals;
using HitFeaturesEndToEnd = kv6::test::ProcessorFixture;

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kCount = 14000;
constexpr std::int32_t kOnsetIndex = 4000;

struct Random {
    std::uint64_t state;
    float next()  // -1 .. 1
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0);
    }
};

// A hit around the onset index: a decaying noise burst over a quiet floor; an
// amplitude of 0 gives silence.
std::vector<float> hitSamples(std::uint64_t seed, float amplitude)
{
    std::vector<float> x(kCount);
    Random r{seed};
    for (std::int32_t i = 0; i < kCount; ++i) {
        const double t = static_cast<double>(i - kOnsetIndex) / kRate;
        const double env = t < 0.0 ? 0.01 : 0.01 + 0.8 * std::exp(-t / 0.05);
        x[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * env * r.next());
    }
    return x;
}

struct Hit {
    std::uint8_t lane;
    std::int64_t frame;
    std::int64_t onset;
    std::vector<float> samples;
    map::AnalysisKey key() const { return {lane, 0, frame, onset, kRate}; }
};

map::MapSession& sessionOf(Kolvaren6AudioProcessor& p) { return Access::services(p).trackMap; }

// Writes the hits into the processor's request ring as a lane engine does:
// the samples into the slot's buffer, then the record.
void postRequests(Kolvaren6AudioProcessor& p, const std::vector<Hit>& hits)
{
    map::AnalysisRings& rings = *Access::engine(p).renderEngine.analysisRings;
    rings.prepareRequests(kRate, kOnsetIndex, kCount);
    for (std::uint32_t i = 0; i < hits.size(); ++i) {
        const Hit& h = hits[i];
        std::copy(h.samples.begin(), h.samples.end(), rings.requestSamplesOf(map::AnalysisRequestRing::slotOf(i)));
        map::AnalysisRequestRecord r;
        r.lane = h.lane;
        std::memcpy(r.data.data(), &h.frame, 8);
        std::memcpy(r.data.data() + 8, &h.onset, 8);
        ASSERT_TRUE(rings.analysisRequestRing.push(r));
    }
}

// Whether a thread of this process carries the name.
bool threadNamed(const std::string& name)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

std::int32_t lookup(Kolvaren6AudioProcessor& p, const Hit& h, std::vector<float>& out)
{
    out.assign(map::kHitPayloadFloats, -1.0f);
    return map::lookupAnalysis(sessionOf(p).analysisQueue, h.key(), out.data(), out.size());
}

TEST_F(HitFeaturesEndToEnd, LaneRequestsAreClassifiedSavedAndRestored)
{
    const kv6::test::SeededHitTables tables;
    // A silent hit between the others (not classified, and the queue goes on),
    // and one whose onset lies after its frame: classified, but a key the state
    // reader refuses, so the save leaves it out.
    const std::vector<Hit> hits = {{1, 30000, 29990, hitSamples(1, 1.0f)},
                                   {2, 70000, 69990, hitSamples(3, 0.0f)},
                                   {4, 52000, 51992, hitSamples(2, 0.6f)},
                                   {5, 90000, 90010, hitSamples(4, 0.8f)}};
    const std::size_t classified[] = {0, 2, 3};

    auto first = make(juce::AudioProcessor::wrapperType_VST3);
    map::MapSession& session = sessionOf(*first);
    map::AnalysisQueue& queue = session.analysisQueue;
    queue.tables = &tables.t;
    // The worker's start is held back so that the queued jobs can be seen.
    bool startAsked = false;
    queue.startWorker = [&startAsked](map::AnalysisQueue&) { startAsked = true; };

    postRequests(*first, hits);
    map::GlueRenderState glue = render::analysisGlueState(Access::engine(*first).renderEngine);
    session.runAnalysisGlue(glue);
    ASSERT_TRUE(startAsked);
    std::vector<float> out;
    for (const Hit& h : hits)
        EXPECT_EQ(lookup(*first, h, out), map::kAnalysisPending) << int(h.lane);
    // By hit alone, as the editor asks for a hit whose window it does not know.
    const StoredFeatures firstFeatures{&queue};
    std::int64_t start = -1;
    out.assign(map::kHitPayloadFloats, -1.0f);
    EXPECT_EQ(lookupStoredFeatures(&firstFeatures, 4, 52000, kRate, out.data(), out.size(), start), 1) << "waiting";
    EXPECT_EQ(start, -1);

    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        queue.thread = std::thread([&queue] { map::analysisWorkerMain(queue); });
    }
    queue.workAvailable.notify_one();
    {
        std::unique_lock<std::mutex> lock(queue.mutex);
        ASSERT_TRUE(queue.idle.wait_for(lock, 60s, [&] { return !queue.busy && queue.jobs.empty(); }));
    }

    EXPECT_TRUE(threadNamed("kv6-t04"));

    // The cached payloads are the classifier's for the same audio.
    std::vector<std::vector<float>> payloads;
    map::HitClassifier classifier(&tables.t);
    classifier.prepare(kRate);
    for (const std::size_t i : classified) {
        const Hit& h = hits[i];
        ASSERT_EQ(lookup(*first, h, out), map::kAnalysisReady) << int(h.lane);
        map::HitAnalysisJob job;
        job.rate = kRate;
        job.onsetFrame = h.onset;
        job.onsetIndex = kOnsetIndex;
        job.samples = h.samples;
        std::vector<float> direct(map::kHitPayloadFloats);
        ASSERT_TRUE(classifier.analyse(job, direct.data()));
        EXPECT_EQ(out, direct) << int(h.lane);
        payloads.push_back(out);
    }
    EXPECT_EQ(lookup(*first, hits[1], out), map::kAnalysisFailed);

    juce::MemoryBlock saved;
    first->getStateInformation(saved);

    auto second = make(juce::AudioProcessor::wrapperType_VST3);
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (std::size_t i = 0; i < 2; ++i) {
        const Hit& h = hits[classified[i]];
        ASSERT_EQ(lookup(*second, h, out), map::kAnalysisReady) << int(h.lane);
        EXPECT_EQ(out, payloads[i]) << int(h.lane);
    }
    // Only classified records with readable keys are saved.
    EXPECT_EQ(lookup(*second, hits[1], out), map::kAnalysisUnknown);
    EXPECT_EQ(lookup(*second, hits[3], out), map::kAnalysisUnknown);
    EXPECT_EQ(second->restoreRoom().hitFeatureRecords, 2);
    // The restored features by hit: the record and its window start for a
    // restored hit; nothing for another hit, another rate or a lane beyond 5.
    const StoredFeatures restored{&sessionOf(*second).analysisQueue};
    for (std::size_t i = 0; i < 2; ++i) {
        const Hit& h = hits[classified[i]];
        std::int64_t windowStart = -1;
        out.assign(map::kHitPayloadFloats, -1.0f);
        ASSERT_EQ(lookupStoredFeatures(&restored, h.lane, h.frame, kRate, out.data(), out.size(), windowStart), 2) << int(h.lane);
        EXPECT_EQ(windowStart, h.onset);
        EXPECT_EQ(out, payloads[i]);
    }
    {
        std::int64_t windowStart = -1;
        const Hit& h = hits[classified[0]];
        EXPECT_EQ(lookupStoredFeatures(&restored, hits[1].lane, hits[1].frame, kRate, out.data(), out.size(), windowStart), 0);
        EXPECT_EQ(lookupStoredFeatures(&restored, h.lane, h.frame, kRate / 2, out.data(), out.size(), windowStart), 0);
        EXPECT_EQ(lookupStoredFeatures(&restored, 6, h.frame, kRate, out.data(), out.size(), windowStart), 0);
        EXPECT_EQ(lookupStoredFeatures(&restored, h.lane, h.frame, kRate, out.data(), 100, windowStart), 0) << "too small";
        EXPECT_EQ(lookupStoredFeatures(nullptr, h.lane, h.frame, kRate, out.data(), out.size(), windowStart), 0);
        EXPECT_EQ(windowStart, -1);
    }

    // The restored records are saved again as they came.
    juce::MemoryBlock again;
    second->getStateInformation(again);
    auto a = makeStateRecord();
    auto b = makeStateRecord();
    StateReadResult ra, rb;
    readStateBlock(ra, static_cast<const std::uint8_t*>(saved.getData()), saved.getSize(), *a);
    readStateBlock(rb, static_cast<const std::uint8_t*>(again.getData()), again.getSize(), *b);
    ASSERT_EQ(ra.ok, 1) << ra.text;
    ASSERT_EQ(rb.ok, 1) << rb.text;
    EXPECT_FALSE(a->hidnBytes.empty());
    EXPECT_EQ(a->hidnBytes, b->hidnBytes);
}

}  // namespace
}  // namespace kv6::state
