// The live side of the map: hit re-analysis throughput (request, worker and
// application) on 10,000 profiled hits over six lanes; the message-thread time
// of applying one partial post of 1,000 results (target: at most 2 ms, so the
// editor stays responsive; the counter "of_target" is the ratio to it); and the
// message-thread cost of capturing one live detection.
//
// The analysis is a stand-in that reads the whole 2304-sample profile once (the
// detector's own analysis is measured with the detector): the figures are the
// map's share of the work.
#include "analysis/map/session/MapSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace kv6::map;

// The result depends only on the profile's samples and the row. The three context overrides do
// nothing, so hits can be analysed in any order with equal outcomes.
class SumState : public HitAnalysisState {
public:
    HitAnalysisOutcome analyse(const float* p, std::size_t n, std::int32_t row, std::int64_t) noexcept override
    {
        float sum = 0.0f;
        for (std::size_t i = 0; i < n; ++i)
            sum += p[i];
        // Putting the sum in the result keeps the loop from being optimised away. The fixture's
        // profiles average 8/17 - 0.4, about 0.07 a sample, so 2304 samples sum to roughly 160 to
        // 165: the cast can't overflow and the last field stays false.
        return {row, static_cast<std::int32_t>(sum), sum, sum < 0.0f};
    }
    void notePreviousHit() noexcept override {}
    void resetContext() noexcept override {}
    void setOption(std::uint8_t) noexcept override {}
};

class SumConfig : public LaneAnalysisConfig {
public:
    bool usable() const noexcept override { return true; }
    std::shared_ptr<HitAnalysisState> makeState(const AnalysisConfig&) const override
    {
        // A new state per call, so no two callers share one through this config.
        return std::make_shared<SumState>();
    }
};

// Every override is empty or returns a fixed idle answer, so no host work, such as an engine
// rebuild, enters the timings.
struct Host : ReanalysisHost {
    void collectLaneInputs(RebuildInputs&, const MapSession&) override {}
    const kv6::Instrument* laneInstrument(int) const noexcept override { return nullptr; }
    bool blockActive() const noexcept override { return false; }
    void setLanePolarity(int, std::uint8_t) noexcept override {}
    void rebuildEngine(MapSession&, std::uint8_t, std::uint8_t, std::uint8_t) override {}
};

// Both session hooks put their tasks on one queue, and nothing on it runs until drain() is called.
// The hooks hold a pointer to the fixture, so it must stay where it was built; the queue has no
// lock, so tasks must be posted on the draining thread.
struct Fixture {
    MapSession session;
    Host host;
    RebuildInputs inputs;
    std::vector<ProfiledHitRef> refs;
    std::deque<std::function<void()>> queue;

    explicit Fixture(int hits)
    {
        session.sessionReady = 1;
        session.finishHook = [this](std::function<void()> f) { queue.push_back(std::move(f)); };
        session.messageHook = [this](std::function<void()> f) { queue.push_back(std::move(f)); };
        for (auto& c : inputs.configs)
            c = std::make_shared<SumConfig>();
        inputs.voteEnabled = 1;
        std::vector<float> profile(kProfileLength);
        for (int i = 0; i < hits; ++i) {
            const int lane = i % 6;
            // Six consecutive hits share a frame, one per lane: i = 0 to 5 give frame 1000, i = 6
            // is lane 0 at 1500. Frames therefore ascend within a lane, 500 apart.
            const std::int64_t frame = 1000 + 500 * static_cast<std::int64_t>(i / 6);
            for (int k = 0; k < kProfileLength; ++k)
                profile[static_cast<std::size_t>(k)] = static_cast<float>((i + k) % 17) / 17.0f - 0.4f;
            MapHit h;
            h.frame = frame;
            h.profileId = session.profileStore.add(lane, frame, profile.data());
            session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.push_back(h);
            refs.push_back({static_cast<std::uint8_t>(lane), frame, 1, 0, h.profileId, frame});
        }
    }

    void drain()
    {
        while (!queue.empty()) {
            // The task is moved out and popped before it runs, since it may post more; those go to
            // the back and the loop runs them too.
            auto f = std::move(queue.front());
            queue.pop_front();
            f();
        }
    }
};

void BM_ReanalysisThroughput(benchmark::State& state)
{
    Fixture f(10000);
    for (auto _ : state) {
        f.session.startHitReanalysis(f.host, f.inputs, f.refs, 0);
        f.drain();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ReanalysisThroughput)->Unit(benchmark::kMillisecond);

void BM_ApplyOnePartialPost(benchmark::State& state)
{
    Fixture f(10000);
    f.session.reanalysisGeneration = 1;
    ReanalysisPost post;
    post.generation = 1;
    post.results = std::make_shared<std::vector<ReanalysisResult>>();
    post.polarity = std::make_shared<std::vector<PolarityDecision>>();
    // The first 1,000 refs cover all six lanes at frames 1000 to 84000. The post is built once and
    // applied in each iteration, on the state the one before left.
    for (int i = 0; i < 1000; ++i) {
        const ProfiledHitRef& r = f.refs[static_cast<std::size_t>(i)];
        // The entry must exist, as it is read unchecked; its sequence makes the owner below match
        // the stored profile.
        const auto* e = f.session.profileStore.entryOf(r.profileId);
        ReanalysisResult res;
        res.lane = r.lane;
        res.hitFrame = r.hitFrame;
        res.row = 1;
        res.class1 = i;
        res.owner = {r.lane, r.profileFrame, r.profileId, 0, static_cast<std::uint64_t>(e->sequence), 0};
        post.results->push_back(res);
    }
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f.session.applyPartialReanalysis(f.host, post);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Mean seconds over 2 ms: a mean of 1.5 ms reads 0.75.
    state.counters["of_target"] = seconds / static_cast<double>(state.iterations()) / 0.002;
}
BENCHMARK(BM_ApplyOnePartialPost)->Unit(benchmark::kMicrosecond);

void BM_CaptureOneDetection(benchmark::State& state)
{
    MapSession s;
    // The span must reach past the last hit, at 3000 + 4410 * 19999 = 88,198,590.
    s.mapStates[1].length = 1LL << 40;
    resetSpanSet(s.spanSets[1], 1LL << 40);
    tagLaneSpans(s.spanSets[1], 0, 0, 1LL << 40, 1);
    s.holdRuns = 1;
    for (int i = 0; i < 20000; ++i) {
        MapHit h;
        h.frame = 3000 + 4410LL * i;
        h.onsetIndex = 2203;
        s.mapStates[1].lanes[0].hits.push_back(h);
    }
    LiveLaneView engine;
    std::uint8_t flag = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        kv6::render::DetectionEvent e;
        e.code = 1;
        // Each detection falls 50 frames after one map hit, with its onset 90 before it: n = 1
        // gives 7460 and 7320 around the hit at 7410.
        e.detectFrame = 3050 + 4410 * (n % 20000);
        e.onsetFrame = e.detectFrame - 140;
        e.frame = e.detectFrame;
        e.level = 0.5f;
        e.source = 9;
        s.captureDetection(0, &engine, &flag, e);
        // After 20,000 detections the frames start over, so the captures are dropped, untimed,
        // before any frame comes round again.
        if (++n % 20000 == 0) {
            state.PauseTiming();
            s.captures[0].clear();
            s.hitLevels.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_CaptureOneDetection);

}  // namespace
