// The kit classifier on the audio thread, as a share of the block period: the inline step
// (models 1 and 2 at their default shapes) at 512-sample blocks and 48 kHz, and the threaded
// path's audio-thread side at 64-sample blocks (mix, rings, event, result moves). Also a
// reload: startLoad until the model state is 2. Targets: inline <= 25 %, threaded <= 2 %.
// BM_InlineStep512At48kShipped: the same inline step on the shipped "kit.model"
// (data/models, model 1 only).
// BM_SixLaneStreams512At48k: the six lanes' onset streams, each the representative model 2's
// network as a lane stream, one 512-sample block at 48 kHz each (through the resampler), on
// the classifier's chosen kernels.
#include "analysis/kitsense/KitClassifier.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/onset/KitStreamModel.h"
#include "analysis/onset/OnsetStream.h"
#include "support/KitModelWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;

std::vector<std::uint8_t> defaultContainer()
{
    return km::container(km::bytes(km::model1(km::Model1Config{}, 3)), km::bytes(km::model2(km::representativeModel2(), 4)));
}

void waitForLoad(const KitClassifier& k)
{
    while (k.modelState.load() == KitClassifier::Loading)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::vector<std::uint8_t> shippedModel()
{
    std::ifstream in(KV6_SHIPPED_KIT_MODEL, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void prepare(KitClassifier& k, std::int32_t block, std::vector<std::uint8_t> model = defaultContainer())
{
    k.threaded = true;
    k.pollManaged = true;
    k.secondStageEnabled = true;
    k.reset(block, 48000.0);
    k.startLoad(std::move(model), "mem-1");
    waitForLoad(k);
}

void feedBlocks(benchmark::State& state, std::int32_t block, bool threaded, bool shipped = false)
{
    KitClassifier k;
    prepare(k, block, shipped ? shippedModel() : defaultContainer());
    if (k.modelState.load() != KitClassifier::Ready) {
        state.SkipWithError("the model did not load");
        return;
    }
    if (threaded)
        k.setThreadRunning(true);
    const std::vector<float> audio = km::noise(static_cast<std::size_t>(block) * 256, 9, 0.2f);
    std::int64_t pos = 0;
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in = audio.data() + at;
        const float* stems[7] = {in, in, in, in, in, in, in};
        const auto t0 = std::chrono::steady_clock::now();
        feedClassifier(k, in, nullptr, stems, nullptr, block, pos, in, nullptr);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        pos += block;
        at = (at + static_cast<std::size_t>(block)) % (audio.size() - static_cast<std::size_t>(block));
        // Paced as in real time: "kv6-t06" takes each block before the next comes.
        while (threaded && k.eventWrite.load() != k.eventRead.load())
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    const double period = block / 48000.0;
    state.counters["periodUs"] = period * 1e6;
    state.counters["inlineSteps"] = static_cast<double>(k.inlineSteps.load());
    if (threaded)
        k.setThreadRunning(false);
}

}  // namespace

// The step's time over periodUs, the block period (target <= 25 %).
static void BM_InlineStep512At48k(benchmark::State& state) { feedBlocks(state, 512, false); }
BENCHMARK(BM_InlineStep512At48k)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The shipped model's step over periodUs.
static void BM_InlineStep512At48kShipped(benchmark::State& state) { feedBlocks(state, 512, false, true); }
BENCHMARK(BM_InlineStep512At48kShipped)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The audio thread's time over periodUs, the block period (target <= 2 %).
static void BM_ThreadedFeed64At48k(benchmark::State& state) { feedBlocks(state, 64, true); }
BENCHMARK(BM_ThreadedFeed64At48k)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20000);

// A reload at the default shapes: startLoad until the model state is 2 (reported).
static void BM_Reload(benchmark::State& state)
{
    KitClassifier k;
    prepare(k, 512);
    const std::vector<std::uint8_t> bytes = defaultContainer();
    std::uint64_t id = 2;
    for (auto _ : state) {
        k.startLoad(bytes, "mem-" + std::to_string(id++));
        waitForLoad(k);
    }
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The six streams' time over periodUs (each lane stream's share is a sixth of it).
static void BM_SixLaneStreams512At48k(benchmark::State& state)
{
    const std::vector<std::uint8_t> blob = km::bytes(km::model2(km::representativeModel2(), 4));
    kv6::kitsense::kitmodels::KitModelSet set;
    set.parse(blob.data(), blob.size());
    StreamModel model;
    streamModelOf(set, model);
    std::vector<std::unique_ptr<OnsetStream>> streams;
    for (int lane = 0; lane < 6; ++lane) {
        streams.push_back(std::make_unique<OnsetStream>());
        streams.back()->prepare(48000.0, 512);
        streams.back()->laneSlot = lane;
        if (!installOnsetModel(*streams.back(), model, kernelStreamOps())) {
            state.SkipWithError("the set's network was refused as a lane stream");
            return;
        }
    }
    const std::vector<float> audio = km::noise(512 * 256, 9, 0.2f);
    std::int64_t pos = 0;
    std::size_t at = 0;
    for (auto _ : state) {
        const float* in = audio.data() + at;
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& s : streams) {
            s->process(in, in, 512, pos);
            s->detectionCount = 0;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        pos += 512;
        at = (at + 512) % (audio.size() - 512);
    }
    state.counters["periodUs"] = 512.0 / 48000.0 * 1e6;
}
BENCHMARK(BM_SixLaneStreams512At48k)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(4000);
