// The hit editor's two hot model paths, each as a ratio to std::stable_sort of the
// same 20,000 cached hits (shuffled, copied and sorted by start) in the same run:
// - rebuilding a lane's hit cache from 20,000 detected hits and 5,000 edits
//   (target: at most 3x the sort);
// - one run of an "Add hit" through the history sink into a juce::UndoManager that
//   holds 30,000 units (target: at most 0.1x the sort).
#include "support/FakeEditBackend.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/model/EditViewModel.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

namespace edit = kv6::ui::edit;

constexpr int kHits = 20000;
constexpr int kEdits = 5000;

using kv6::bench::secondsOf;

// A lane of 20,000 detected hits, every tenth with a refined onset, and 5,000 edits
// of every kind spread over them (a fifth adds at new frames).
void fillLane(kv6::test::FakeEditBackend& fake)
{
    std::mt19937 random(7);
    auto& lane = fake.banks[0].hits[2];
    for (int i = 0; i < kHits; ++i) {
        edit::DetectedHit h;
        h.frame = static_cast<std::int64_t>(i) * 2400 + static_cast<std::int64_t>(random() % 200);
        h.velocity = static_cast<float>(random() % 1000) / 1000.0f;
        h.level = h.velocity;
        h.onsetOffset = i % 10 == 0 ? static_cast<std::uint32_t>(random() % 2304) : 0xffffffffu;
        lane.hits.push_back(h);
    }
    for (int i = 0; i < kEdits; ++i) {
        edit::HitEvent e;
        e.id = static_cast<std::uint32_t>(i + 1);
        e.kind = static_cast<std::uint8_t>(i % 7);
        e.lane = 2;
        const auto& target = lane.hits[static_cast<std::size_t>(random() % kHits)];
        e.frame = e.kind == 1 && i % 2 == 0 ? target.frame + 1200 : target.frame;
        e.value = e.kind == 2 ? 64 : 3;
        e.velocity = 0.5f;
        fake.banks[0].events.push_back(e);
    }
    fake.banks[0].nextEventId = kEdits + 1;
}

std::vector<edit::LaneHit> shuffledCache(edit::EditViewModel& model)
{
    std::vector<edit::LaneHit> hits = model.hitsOf(2);
    hits.resize(std::min<std::size_t>(hits.size(), kHits));
    std::shuffle(hits.begin(), hits.end(), std::mt19937(11));
    return hits;
}

double sortSeconds(const std::vector<edit::LaneHit>& shuffled)
{
    std::vector<edit::LaneHit> work;
    return secondsOf(
        [&] {
            work = shuffled;
            std::stable_sort(work.begin(), work.end(),
                             [](const edit::LaneHit& a, const edit::LaneHit& b) { return a.start < b.start; });
            benchmark::DoNotOptimize(work.data());
        },
        20);
}

// A model over the filled lane, and the reference's shuffled copy of its cache.
struct Bench {
    kv6::test::FakeEditBackend fake;
    edit::EditViewModel model;
    std::vector<edit::LaneHit> shuffled;
    Bench()
    {
        fillLane(fake);
        model.attachBackend(&fake);
        model.setViewMode(1);
        shuffled = shuffledCache(model);
    }
};

void BM_RebuildLaneHits(benchmark::State& state)
{
    Bench b;
    auto& model = b.model;
    for (auto _ : state) {
        model.rebuildLaneHits(2);
        benchmark::DoNotOptimize(model.laneHits[2].data());
    }
    const double rebuild = secondsOf([&] { model.rebuildLaneHits(2); }, 20);
    const double sort = sortSeconds(b.shuffled);
    state.counters["hits"] = static_cast<double>(model.laneHits[2].size());
    state.counters["ratio"] = sort > 0 ? rebuild / sort : 0.0;
}
BENCHMARK(BM_RebuildLaneHits)->Unit(benchmark::kMicrosecond);

void BM_RunAddHit(benchmark::State& state)
{
    Bench b;
    auto& model = b.model;
    juce::UndoManager history(30000, 30);
    edit::JuceHistorySink sink(history);
    model.historySink = &sink;
    // 30,000 units: 1,875 steps of 16.
    std::int64_t frame = 100000000;
    const auto addOne = [&] {
        std::unique_ptr<edit::EditCmdBase> command = std::make_unique<edit::cmds::SimpleEditCmd>(1, 2, frame, 0.5f);
        frame += 2400;
        model.run(command, true, "Add hit");
    };
    for (int i = 0; i < 30000 / 16; ++i)
        addOne();
    for (auto _ : state)
        addOne();
    const double run = secondsOf(addOne, 200);
    const double sort = sortSeconds(b.shuffled);
    state.counters["historyUnits"] = static_cast<double>(history.getNumberOfUnitsTakenUpByStoredCommands());
    state.counters["ratio"] = sort > 0 ? run / sort : 0.0;
}
BENCHMARK(BM_RunAddHit)->Unit(benchmark::kMicrosecond);

}  // namespace
