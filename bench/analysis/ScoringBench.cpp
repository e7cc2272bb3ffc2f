// Library similarity scoring, one run pinned to one core (taskset -c 0). Targets, each
// a figure of this run (the tree models are the committed ones; without them every
// model answers ln 2 and the tree share is near 0, which the counters then say):
//   PairScore            compareFingerprints plus one (class, mode)'s trees per cached
//                        candidate <= 0.5 ms; features_share and trees_share split it
//                        (PairScoreDistinct: sixteen candidates in turn, as a pass meets them)
//   LanePass/N           a pass over a class of N articulations from real measurement
//                        rows: cold, warm and (past the cache) thrashing; the warm pass
//                        of 1,000 <= 1 s; hit ratio and bytes read per pass
//   CancelLatency        from a new key to the end of the old pass <= one articulation
//                        plus 128 items (reported in articulation times)
//   LaneFairness         lane 0's key changes every 250 ms, lanes 1-5 fixed, 2,000 per
//                        class: lanes 1-5 all answered within 10 s; lane 0's count too,
//                        and the thread's time in lane 0's passes against the others'
//   Browse               100,000 indexed samples (five classes and the map) whose rows
//                        share 40 measurement rows: the whole job, and the map layout
//                        alone <= 200 ms (MapLayout: the map stage alone on the same count)
#include "IndexedSamples.h"

#include "analysis/physical/PairFeatures.h"
#include "analysis/physical/TreeModels.h"
#include "library/similarity/LibraryMap.h"
#include "library/similarity/ScoreClass.h"
#include "library/similarity/ScoringWorkers.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace kv6;
using Clock = std::chrono::steady_clock;
using test::physical::kitPrint;
using test::physical::queryPrint;
using test::physical::synthHit;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Eight real measured recordings per drum type, and libraries of any size made of
// hard links to them: each record its own path (so its own cache key), every
// fingerprint read from a real row.
struct Corpus {
    std::string dir;
    std::array<std::vector<lib::IndexRecord>, 5> real;

    Corpus()
    {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp ? tmp : "/tmp") + "/kv6-scoring-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir + "/rows");
        for (int t = 0; t < 5; ++t)
            for (int k = 0; k < 8; ++k)
                real[static_cast<std::size_t>(t)].push_back(test::similarity::indexAudio(
                    dir + "/" + test::similarity::drumWord(t) + " " + std::to_string(k) + ".wav", synthHit(t, k % 4, k), dir + "/rows"));
    }
    ~Corpus() { std::filesystem::remove_all(dir); }

    // count records of drum type t, appended to out.
    void library(int t, std::size_t count, std::vector<lib::IndexRecord>& out, const std::string& tag)
    {
        std::filesystem::create_directories(dir + "/" + tag);
        for (std::size_t i = 0; i < count; ++i) {
            lib::IndexRecord r = real[static_cast<std::size_t>(t)][i % 8];
            const std::string link = dir + "/" + tag + "/" + std::to_string(t) + "-" + std::to_string(i) + ".wav";
            if (::link(r.path.c_str(), link.c_str()) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot link " + link);
            r.path = link;
            out.push_back(std::move(r));
        }
    }
};

Corpus& corpus()
{
    static Corpus c;
    return c;
}

physical::QueryAudio queryOf(int t, int family)
{
    physical::QueryAudio q;
    q.samples = synthHit(t, family, 9);
    return q;
}

// One query against the candidates in turn.
void pairScore(benchmark::State& state, const std::vector<physical::Cd6>& candidates)
{
    const physical::Cd6 a = queryPrint(synthHit(1, 0, 0), 1);
    physical::PairFeatures f{};
    double featureSeconds = 0.0, treeSeconds = 0.0;
    std::size_t n = 0;
    for (auto _ : state) {
        const physical::Cd6& b = candidates[n % candidates.size()];
        auto t0 = Clock::now();
        physical::compareFingerprints(f, a, b, 0, 0.5f);
        featureSeconds += secondsSince(t0);
        t0 = Clock::now();
        const float d = physical::specDistance(physical::kInnerSpecs[3], physical::kOuterSpecs[3],
                                               [&f](int k) { return physical::scoreTreeModel(f, k); });
        benchmark::DoNotOptimize(d);
        treeSeconds += secondsSince(t0);
        ++n;
    }
    state.counters["ms_per_candidate"] = (featureSeconds + treeSeconds) * 1e3 / static_cast<double>(n);
    state.counters["features_share"] = featureSeconds / (featureSeconds + treeSeconds);
    state.counters["trees_share"] = treeSeconds / (featureSeconds + treeSeconds);
    state.counters["models_loaded"] = physical::kTreeModels().loaded ? 1 : 0;
}

void BM_PairScore(benchmark::State& state)
{
    pairScore(state, {kitPrint(synthHit(1, 1, 1), synthHit(1, 1, 2), 1)});
}
BENCHMARK(BM_PairScore)->Unit(benchmark::kMillisecond);

// As in a pass: a different candidate every time, so only the query's own side of
// the comparisons can carry over from one candidate to the next.
void BM_PairScoreDistinct(benchmark::State& state)
{
    std::vector<physical::Cd6> candidates;
    for (int family = 0; family < 4; ++family)
        for (int take = 0; take < 4; ++take)
            candidates.push_back(kitPrint(synthHit(1, family, 2 * take + 1), synthHit(1, family, 2 * take + 2), 1));
    pairScore(state, candidates);
}
BENCHMARK(BM_PairScoreDistinct)->Unit(benchmark::kMillisecond);

void BM_LanePass(benchmark::State& state)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    lib::IndexSnapshot snapshot;
    corpus().library(0, count, snapshot.mutableRecords(), "pass" + std::to_string(count));
    const auto query = std::optional<physical::QueryAudio>(queryOf(0, 2));
    for (auto _ : state) {
        physical::Cd6Cache cache;
        lib::Psr6 out;
        std::array<double, 2> seconds{};
        std::array<double, 2> hitRatio{}, megabytes{};
        for (int pass = 0; pass < 2; ++pass) {
            const auto hits = cache.hits, misses = cache.misses, bytes = cache.bytesRead;
            const auto t0 = Clock::now();
            physical::scoreClass(out, cache, snapshot, 0, query, "", 1, {});
            seconds[static_cast<std::size_t>(pass)] = secondsSince(t0);
            const double h = static_cast<double>(cache.hits - hits), m = static_cast<double>(cache.misses - misses);
            hitRatio[static_cast<std::size_t>(pass)] = h / (h + m);
            megabytes[static_cast<std::size_t>(pass)] = static_cast<double>(cache.bytesRead - bytes) / 1e6;
        }
        if (out.entries.size() != count)
            state.SkipWithError("not every articulation was scored");
        state.counters["cold_s"] = seconds[0];
        state.counters["warm_s"] = seconds[1];
        state.counters["warm_hit_ratio"] = hitRatio[1];
        state.counters["cold_MB_read"] = megabytes[0];
        state.counters["warm_MB_read"] = megabytes[1];
        state.counters["cache_MiB"] = static_cast<double>(cache.totalCharge) / 1048576.0;
        state.counters["cached_entries"] = static_cast<double>(cache.entries.size());
    }
}
BENCHMARK(BM_LanePass)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond);

// The lane worker over scoreClass, with the pass's start and end and its articulation
// count noted.
struct Observed {
    std::mutex m;
    std::condition_variable cv;
    int started = 0, ended = 0;
    Clock::time_point lastEnd;
    std::size_t lastPolls = 0;

    lib::ClassScorer scorer()
    {
        return [this](lib::Psr6& out, physical::Cd6Cache& cache, const lib::IndexSnapshot& s, std::uint8_t c,
                      const std::optional<physical::QueryAudio>& q, const std::string& path, std::uint64_t id,
                      const std::function<bool()>& cancel) {
            {
                std::lock_guard<std::mutex> lock(m);
                ++started;
                cv.notify_all();
            }
            std::size_t polls = 0;
            physical::scoreClass(out, cache, s, c, q, path, id, [&] {
                ++polls;
                return cancel();
            });
            std::lock_guard<std::mutex> lock(m);
            ++ended;
            lastEnd = Clock::now();
            lastPolls = polls;
            cv.notify_all();
        };
    }
};

void BM_CancelLatency(benchmark::State& state)
{
    lib::IndexSnapshot snapshot;
    corpus().library(0, 600, snapshot.mutableRecords(), "cancel");
    for (auto _ : state) {
        Observed seen;
        lib::LaneScoringWorker worker(seen.scorer());
        // A warm pass first gives the time of one articulation.
        worker.post(0, 1, 0, snapshot, queryOf(0, 1), "", 1);
        worker.waitIdle(std::chrono::minutes(5));
        worker.post(0, 2, 0, snapshot, queryOf(0, 2), "", 1);
        worker.waitIdle(std::chrono::minutes(5));
        const double perArticulation = worker.counters(0).resultElapsedMs / 600.0;
        worker.post(0, 3, 0, snapshot, queryOf(0, 3), "", 1);
        {
            std::unique_lock<std::mutex> lock(seen.m);
            seen.cv.wait(lock, [&] { return seen.started == 3; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // mid-pass
        const auto posted = Clock::now();
        worker.post(0, 4, 0, snapshot, queryOf(0, 4), "", 1);
        std::unique_lock<std::mutex> lock(seen.m);
        seen.cv.wait(lock, [&] { return seen.ended == 3; });
        const double latencyMs = std::chrono::duration<double, std::milli>(seen.lastEnd - posted).count();
        state.counters["latency_ms"] = latencyMs;
        state.counters["articulation_ms"] = perArticulation;
        state.counters["latency_in_articulations"] = latencyMs / perArticulation;
        lock.unlock();
        worker.waitIdle(std::chrono::minutes(5));
    }
}
BENCHMARK(BM_CancelLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LaneFairness(benchmark::State& state)
{
    lib::IndexSnapshot snapshot;
    for (int t = 0; t < 5; ++t)
        corpus().library(t, 2000, snapshot.mutableRecords(), "fair");
    for (auto _ : state) {
        // Where the thread's time goes: lane 0's passes (each cancelled by its next
        // key) against the others'. Written by the worker thread, read after its join.
        std::array<double, 2> passSeconds{};
        std::array<std::size_t, 2> passes{};
        std::optional<lib::LaneScoringWorker> worker;
        worker.emplace([&](lib::Psr6& out, physical::Cd6Cache& cache, const lib::IndexSnapshot& s, std::uint8_t c,
                           const std::optional<physical::QueryAudio>& q, const std::string& path, std::uint64_t id,
                           const std::function<bool()>& cancel) {
            const auto p0 = Clock::now();
            physical::scoreClass(out, cache, s, c, q, path, id, cancel);
            passSeconds[c == 0 ? 0 : 1] += secondsSince(p0);
            ++passes[c == 0 ? 0 : 1];
        });
        const auto t0 = Clock::now();
        for (int lane = 1; lane < 6; ++lane)
            worker->post(lane, 1, 0, snapshot, queryOf(std::min(lane, 4), 1), "", 1);
        double allAnswered = -1.0;
        std::uint64_t key = 1;
        while (secondsSince(t0) < 20.0) {
            worker->post(0, key, 0, snapshot, queryOf(0, static_cast<int>(key % 4)), "", 1);
            ++key;
            bool all = true;
            for (int lane = 1; lane < 6; ++lane)
                all = all && worker->isCurrent(lane, 1);
            if (all && allAnswered < 0.0)
                allAnswered = secondsSince(t0);
            if (allAnswered >= 0.0 && secondsSince(t0) > allAnswered + 2.0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const auto lane0Results = worker->counters(0).resultCount;
        worker.reset();
        state.counters["lanes1to5_answered_s"] = allAnswered;
        state.counters["lane0_results"] = static_cast<double>(lane0Results);
        state.counters["lane0_keys_posted"] = static_cast<double>(key - 1);
        state.counters["lane0_passes"] = static_cast<double>(passes[0]);
        state.counters["lane0_pass_s"] = passSeconds[0];
        state.counters["other_passes"] = static_cast<double>(passes[1]);
        state.counters["other_pass_s"] = passSeconds[1];
    }
}
BENCHMARK(BM_LaneFairness)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Browse(benchmark::State& state)
{
    lib::IndexSnapshot snapshot;
    for (int t = 0; t < 5; ++t)
        corpus().library(t, 20000, snapshot.mutableRecords(), "browse");
    std::sort(snapshot.mutableRecords().begin(), snapshot.mutableRecords().end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    for (auto _ : state) {
        lib::BrowseScoringWorker worker;
        const auto t0 = Clock::now();
        worker.post(1, snapshot, queryOf(1, 1), 1);
        worker.waitIdle(std::chrono::minutes(30));
        const double whole = secondsSince(t0);
        auto result = worker.latest();
        if (result == nullptr) {
            state.SkipWithError("nothing published");
            return;
        }
        lib::Bpsr6 again;
        again.perLane = result->perLane;
        again.queryDescriptor = result->queryDescriptor;
        const auto t1 = Clock::now();
        const bool ok = lib::buildLibraryMap(snapshot, again, 1, {});
        state.counters["job_s"] = whole;
        state.counters["map_ms"] = secondsSince(t1) * 1e3;
        state.counters["dots"] = static_cast<double>(again.points.size());
        state.counters["published"] = ok ? 1 : 0;
    }
}
BENCHMARK(BM_Browse)->Iterations(1)->Unit(benchmark::kSecond);

// The map stage alone over 100,000 articulations of a browse result: every one
// scored, the query descriptor that of a snare hit.
void BM_MapLayout(benchmark::State& state)
{
    lib::IndexSnapshot snapshot;
    auto browse = std::make_shared<lib::Bpsr6>();
    std::array<std::shared_ptr<lib::Psr6>, 5> per;
    for (auto& p : per)
        p = std::make_shared<lib::Psr6>();
    auto& records = snapshot.mutableRecords();
    for (std::size_t i = 0; i < 100000; ++i) {
        const int t = static_cast<int>(i % 5);
        lib::IndexRecord r = corpus().real[static_cast<std::size_t>(t)][(i / 5) % 8];
        r.path = "/library/" + std::to_string(t) + "/" + std::to_string(i) + ".wav";
        records.push_back(r);
        lib::Psr6::Entry e;
        e.path = r.path;
        e.articulation = r.articulations[0].id;
        e.distance = static_cast<float>(0.01 * static_cast<double>(i % 97));
        e.percent = physical::scorePercent(static_cast<float>(e.distance));
        per[static_cast<std::size_t>(t)]->entries.push_back(e);
    }
    for (std::size_t t = 0; t < 5; ++t)
        browse->perLane[t] = per[t];
    browse->perLane[5] = browse->perLane[4];
    browse->queryDescriptor = corpus().real[1][0].descriptor;
    for (auto _ : state) {
        lib::Bpsr6 b;
        b.perLane = browse->perLane;
        b.queryDescriptor = browse->queryDescriptor;
        if (!lib::buildLibraryMap(snapshot, b, 1, [] { return false; }))
            state.SkipWithError("not published");
        benchmark::DoNotOptimize(b.points.size());
    }
}
BENCHMARK(BM_MapLayout)->Unit(benchmark::kMillisecond);

}  // namespace
