// The library view model and the session feed on one core.
// BM_ModelRefresh/<rows>/<classes>: one refresh followed by visibleOrder and
//   visibleRowsHash over the rows spread over that many classes of one family (6 x 5,000
//   with the cymbal family listing three of them, or 100,000 snare rows), against one
//   std::stable_sort of the same rows by name (ratio_refresh, target <= 1 at 30,000);
//   hash_us is a repeated visibleRowsHash with nothing changed (target <= 2,000 us).
// BM_FeedApply: the apply alone of six lanes of 16,000 rows, freeing the replaced rows
//   on the calling thread (the feed hands them to its worker instead).
// BM_FeedEndToEnd: a rebuild over a 100,000-record snapshot to onChanged on the
//   builder's worker; message_ms is the message thread's share (capture plus apply,
//   target <= 10 ms), total_ms the whole run.
#include "ui/library/LibraryViewModel.h"
#include "ui/library/SessionFeed.h"

#include "ui/library/PostedMailbox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
namespace L = kv6::ui::library;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::vector<L::ZemEntry> makeRows(std::size_t n, std::mt19937& rng)
{
    std::vector<L::ZemEntry> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].name = "kit " + std::to_string(rng() % 1000000) + " " + std::to_string(i);
        rows[i].path = "/library/kits/" + rows[i].name + ".zem";
        rows[i].matchPercent = static_cast<int>(rng() % 101);
        rows[i].stemBits = 1u << (i % 5);
    }
    return rows;
}

void BM_ModelRefresh(benchmark::State& state)
{
    const auto total = static_cast<std::size_t>(state.range(0));
    const auto classes = static_cast<std::size_t>(state.range(1));
    std::mt19937 rng(11);
    L::LibraryViewModel m;
    std::vector<L::ZemEntry> listed;
    if (classes == 1) {
        m.rows[1] = makeRows(total, rng);
        m.currentClass = 1;
        listed = m.rows[1];
    } else {
        for (auto& list : m.rows)
            list = makeRows(total / 6, rng);
        m.currentClass = 2;
        for (std::size_t c : {2u, 4u, 5u})
            listed.insert(listed.end(), m.rows[c].begin(), m.rows[c].end());
    }
    int changed = 0;
    m.onChanged = [&changed] { ++changed; };
    double sortMs = 0, refreshMs = 0, hashMs = 0;
    std::size_t listedRows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = listed;
        state.ResumeTiming();
        auto t = Clock::now();
        std::stable_sort(copy.begin(), copy.end(), [](const L::ZemEntry& a, const L::ZemEntry& b) {
            return a.name < b.name;
        });
        sortMs += msSince(t);
        benchmark::DoNotOptimize(copy.data());

        t = Clock::now();
        m.refresh(false, false);
        const auto order = m.visibleOrder();
        benchmark::DoNotOptimize(m.visibleRowsHash());
        refreshMs += msSince(t);
        listedRows = order.size();

        t = Clock::now();
        benchmark::DoNotOptimize(m.visibleRowsHash());
        hashMs += msSince(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["listed"] = static_cast<double>(listedRows);
    state.counters["sort_ms"] = sortMs / n;
    state.counters["refresh_ms"] = refreshMs / n;
    state.counters["ratio_refresh"] = refreshMs / sortMs;
    state.counters["hash_us"] = hashMs / n * 1000.0;
}
BENCHMARK(BM_ModelRefresh)->Args({30000, 6})->Args({100000, 1})->Unit(benchmark::kMillisecond)->Iterations(5);

using Mailbox = kv6::test::PostedMailbox;

void BM_FeedEndToEnd(benchmark::State& state)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    auto records = std::make_shared<std::vector<kv6::lib::IndexRecord>>(100000);
    for (std::size_t i = 0; i < records->size(); ++i) {
        auto& r = (*records)[i];
        r.name = "kit " + std::to_string(i);
        r.path = "/library/" + std::to_string(rng() % 997) + "/" + r.name + ".zem";
        r.drumType = static_cast<kv6::lib::DrumType>(i % 6);
        r.hasDescriptor = true;
        for (double& v : r.descriptor)
            v = value(rng);
    }
    std::sort(records->begin(), records->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    kv6::lib::IndexSnapshot snapshot;
    snapshot.records = records;
    snapshot.generation = 1;

    Mailbox box;
    L::LibraryViewModel model;
    L::LibrarySessionFeed feed;
    feed.builder = std::make_shared<L::LibraryFeedBuilder>(box.hook());
    feed.hooks.indexSnapshot = [&snapshot] { return snapshot; };
    kv6::physical::PhysicalDescriptor d{};
    feed.hooks.laneDescriptor = [&d](int) { return std::optional<kv6::physical::PhysicalDescriptor>(d); };
    bool changed = false;
    model.onChanged = [&changed] { changed = true; };
    double messageMs = 0, totalMs = 0, captureMs = 0;
    for (auto _ : state) {
        changed = false;
        const auto start = Clock::now();
        feed.rebuild(model);
        captureMs += msSince(start);
        messageMs += msSince(start);
        auto completion = box.next();
        const auto apply = Clock::now();
        completion();
        messageMs += msSince(apply);
        totalMs += msSince(start);
        benchmark::DoNotOptimize(changed);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["message_ms"] = messageMs / n;
    state.counters["total_ms"] = totalMs / n;
    state.counters["capture_ms"] = captureMs / n;
    state.counters["rows"] = static_cast<double>(model.rows[1].size() + model.rows[0].size());
}
// The apply alone, on a result computed beforehand (the old rows are freed in it).
void BM_FeedApply(benchmark::State& state)
{
    std::mt19937 rng(3);
    L::FeedResult base;
    for (auto& lane : base.laneRows)
        lane = makeRows(16000, rng);
    L::LibraryViewModel model;
    (void)applyFeed(base, model);
    double applyMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        L::FeedResult r = base;
        state.ResumeTiming();
        const auto t = Clock::now();
        benchmark::DoNotOptimize(applyFeed(std::move(r), model));
        applyMs += msSince(t);
    }
    state.counters["apply_ms"] = applyMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeedApply)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_FeedEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
