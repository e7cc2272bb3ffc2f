// The Kit-mode export snapshot over a large committed map, as the editor's
// drag-possible query runs it (a kit-less detector run over the whole map,
// then the snapshot's refinement and sort), on a processor; and the detector
// run alone. Maps of 6,000 hits (ten minutes of a full kit) and 60,000.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/detect/ExportHits.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

using kv6::test::ProcessorAccess;

void fillCommittedMap(kv6::map::MapStateRecord& map, std::int64_t hits)
{
    std::mt19937 rng(9);
    for (std::int64_t i = 0; i < hits; ++i) {
        auto& lane = map.lanes[static_cast<std::size_t>(i % 6)].hits;
        kv6::map::MapHit h;
        h.frame = (lane.empty() ? 4800 : lane.back().frame) + 2400 + static_cast<std::int64_t>(rng() % 48000);
        h.lane = static_cast<std::uint8_t>(i % 6);
        h.level = 0.2f + 0.0008f * static_cast<float>(rng() % 1000);
        h.onsetIndex = static_cast<std::int32_t>(rng() % 2304);
        h.revision = 1;
        lane.push_back(h);
    }
}

struct Fixture {
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();

    explicit Fixture(std::int64_t hits)
    {
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        auto* mode = ProcessorAccess::params(*processor).parameters.getParameter("input.mode");
        mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));  // Kit
        auto& session = ProcessorAccess::services(*processor).trackMap;
        session.sampleRate = 48000;
        fillCommittedMap(session.mapStates[0], hits);
    }
};

void BM_KitDragPossibleOverCommittedMap(benchmark::State& state)
{
    Fixture f(state.range(0));
    for (auto _ : state) {
        if (!f.processor->midiDragPossible()) {
            state.SkipWithError("no hits to drag");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KitDragPossibleOverCommittedMap)->Arg(6'000)->Arg(60'000)->Unit(benchmark::kMillisecond);

void BM_FreshExportAnalysisAlone(benchmark::State& state)
{
    kv6::map::MapStateRecord map;
    fillCommittedMap(map, state.range(0));
    kv6::detect::ExportBuildInputs in;
    in.sessionRate = 48000;
    for (auto _ : state) {
        kv6::midi::AnalysedExportHits out;
        benchmark::DoNotOptimize(kv6::detect::freshExportAnalysis(map, in, out));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FreshExportAnalysisAlone)->Arg(6'000)->Arg(60'000)->Unit(benchmark::kMillisecond);

}  // namespace
