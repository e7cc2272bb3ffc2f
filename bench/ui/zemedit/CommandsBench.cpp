// The kit editor's commands on generated kits (four groups, two layers, two
// articulations, every sample measured), each figure as a ratio to fillFromSource of
// the same kit in the same run:
// - 10,000 MoveSamplesCmd apply and undo pairs on samples of one band bucket, on the
//   10,000-sample kit (target: at most 1.0x);
// - reindexSamples with assignDynamicGroups after one mute, on 2,000 and on 10,000
//   samples (target: at most 0.25x);
// - linkPluginRoomSamples on 2,000 named samples (1,000 room samples new against the kit
//   as opened), against one roommatch::match of the same input (target: at most 2.5x,
//   since the linker runs the engine twice).
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/ZemEditOverlay.h"
#include "ui/zemedit/RoomLinks.h"
#include "ui/zemedit/ZemKits.h"
#include "../edit/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>

namespace {

namespace zem = kv6::ui::zemedit;
namespace logic = kv6::ui::zemedit::logic;
namespace kit = kv6::test::zem;

using kv6::bench::secondsOf;

const std::string& kitPath(int samples)
{
    static std::map<int, std::string> paths;
    auto& path = paths[samples];
    if (!path.empty())
        return path;
    kit::KitSpec spec;
    spec.layers = {kit::layer(1, std::string("Direct"), 0), kit::layer(2, std::string("Room"), 1)};
    spec.articulations = {kit::articulation(1, std::string("Center")), kit::articulation(2, std::string("Rim"))};
    spec.dynamics = kit::fourGroups();
    std::mt19937 random(131);
    for (int i = 0; i < samples; ++i) {
        kit::KitSample s;
        s.band = static_cast<std::uint64_t>(random() % 4 + 1);
        s.layer = static_cast<std::uint64_t>(random() % 2 + 1);
        s.articulation = static_cast<std::uint64_t>(random() % 2 + 1);
        s.frames = 16;
        const double db = -48.0 + static_cast<double>(random() % 4800) / 100.0;
        s.edit = [db](kv6::fmt::SmplEntry& row) {
            kit::Measurement r;
            r.value = db;
            kv6::fmt::putKeptKey(row.kept_keys, {1002, kit::measurementBytes(r, row)});
        };
        spec.samples.push_back(s);
    }
    path = kit::writeZemKitToTempFile(spec);
    return path;
}

double fillSeconds(logic::ZemEditViewModel& vm)
{
    logic::ZemEditModel copy;
    return secondsOf([&] { copy.fillFromSource(*vm.dataSource()); }, 5);
}

void BM_MoveUndoPairs(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    logic::ZemEditViewModel vm;
    vm.load(kitPath(10000), logic::zemEditReaderPolicy());
    auto& m = vm.model;
    // The samples of band 0's first bucket, moved to band 1 and back.
    const logic::Band& band = m.bands[0];
    const logic::Cell& cell = band.cells.begin()->second;
    std::vector<std::uint64_t> ids;
    for (std::size_t k = 0; k < cell.serials.size(); ++k)
        if (cell.live[k] != 0)
            ids.push_back(m.samples[cell.positions[k]].uid);
    const auto pairs = [&] {
        for (int i = 0; i < 10000; ++i) {
            const logic::Sample& s = *m.findSample(ids[static_cast<std::size_t>(i) % ids.size()]);
            logic::MoveSamplesCmd cmd({{s.uid, s.bandId, m.bandOrder[1], s.serial, m.nextSerial++, false, false, false}});
            cmd.apply(vm);
            cmd.revert(vm);
        }
    };
    for (auto _ : state)
        pairs();
    const double moves = secondsOf(pairs, 1);
    const double fill = fillSeconds(vm);
    state.counters["bucket"] = static_cast<double>(ids.size());
    state.counters["fillMs"] = fill * 1e3;
    state.counters["ratio"] = fill > 0 ? moves / fill : 0.0;
}
BENCHMARK(BM_MoveUndoPairs)->Unit(benchmark::kMillisecond)->Iterations(3);

class BenchOverlay : public zem::ZemEditOverlay {
public:
    using ZemEditOverlay::ZemEditOverlay;
    void resized() override
    {
        contentArea = {0, 120, getWidth(), std::max(getHeight() - 120, 0)};
        updateHeader();
        updateScrollRange();
    }
};

void BM_ReindexAfterMute(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto samples = static_cast<int>(state.range(0));
    zem::ZemEditDeps deps;
    deps.kitPath = kitPath(samples);
    BenchOverlay overlay(std::move(deps));
    overlay.setSize(1270, 720);
    auto& m = overlay.viewModel.model;
    int round = 0;
    const auto once = [&] {
        const std::uint64_t id = m.samples[static_cast<std::size_t>(round++ * 7919 % samples)].uid;
        overlay.viewModel.setMuted(id, m.findSample(id)->mute == 0);
        // The mute moves no placement; the whole ordering runs again all the same.
        m.indexedRevision = logic::kNoRevision;
        overlay.reindexSamples(m);
    };
    for (auto _ : state)
        once();
    const double reindex = secondsOf(once, 10);
    const double fill = fillSeconds(overlay.viewModel);
    state.counters["proposals"] = static_cast<double>(m.predictions.size());
    state.counters["fillMs"] = fill * 1e3;
    state.counters["ratio"] = fill > 0 ? reindex / fill : 0.0;
}
BENCHMARK(BM_ReindexAfterMute)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 1,000 direct and 1,000 room snares named alike; the base kit holds only the directs.
void BM_LinkRoomSamples(benchmark::State& state)
{
    kit::KitSpec spec;
    spec.layers = {kit::layer(1, std::string("Direct"), 0), kit::layer(2, std::string("Room"), 1)};
    spec.articulations = {kit::articulation(1, std::string("Center"))};
    spec.dynamics = kit::fourGroups();
    for (int i = 0; i < 2000; ++i) {
        kit::KitSample s;
        s.frames = 4;
        s.layer = static_cast<std::uint64_t>(i < 1000 ? 1 : 2);
        s.name = "Snare " + std::to_string(i % 1000 + 1) + (i < 1000 ? " Close.wav" : " Room.wav");
        spec.samples.push_back(s);
    }
    std::vector<kv6::fmt::PayloadBlob> blobs;
    const kv6::fmt::Zem6Model model = kit::modelOf(spec, blobs);
    kv6::fmt::Zem6Model base = model;
    base.samples.resize(1000);
    std::size_t unpaired = 0;
    const auto link = [&] {
        kv6::fmt::Zem6Model m = model;
        unpaired = logic::linkPluginRoomSamples(m, base, nullptr, nullptr).size();
        benchmark::DoNotOptimize(m);
    };
    logic::roommatch::MatchInput input;
    for (const auto& row : model.samples) {
        logic::roommatch::Sample r;
        r.id = row.uid;
        r.name = *row.name;
        r.channel = row.layer == 1u ? 0 : 1;
        r.matchable = true;
        input.samples.push_back(std::move(r));
    }
    const auto matchOnce = [&] { benchmark::DoNotOptimize(logic::roommatch::match(input)); };
    for (auto _ : state)
        link();
    const double linking = secondsOf(link, 3);
    const double engine = secondsOf(matchOnce, 3);
    state.counters["unpaired"] = static_cast<double>(unpaired);
    state.counters["matchMs"] = engine * 1e3;
    state.counters["ratio"] = engine > 0 ? linking / engine : 0.0;
}
BENCHMARK(BM_LinkRoomSamples)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
