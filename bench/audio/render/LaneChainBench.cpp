// Six lane chains and the output assembly per block, against the block's real
// time budget n / rate. Scenarios (first argument): 0 every lane dormant
// (silent, no kit); 1 every lane playing its kit (a 2 s resident sample, about
// 8 hits a second) with synth, stealth crossfade and blend on a steady input;
// 2 the same with 8 hits every block, so each lane keeps all 256 voices busy.
//
//   build/bench/audio/render/kv6_lane_chain_bench
//
// budgetShare is the mean block time over the budget (1.0 would take the whole
// core); load1 is the one-minute load average when the figure was taken.
#include <benchmark/benchmark.h>

#include "audio/chain/LaneChain.h"
#include "audio/pass/OutputAssembly.h"
#include "audio/synth/SynthVoice.h"
#include "audio/voices/LayerEngine.h"
#include "LoadAverage.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

// A resident 2 s sample of a decaying tone.
struct BenchKit {
    std::vector<float> data;
    kv6::render::VoiceInstrument instrument;
    BenchKit()
    {
        const auto frames = static_cast<std::size_t>(2.0 * kRate);
        data.resize(frames);
        for (std::size_t i = 0; i < frames; ++i)
            data[i] = 0.5f * std::exp(-static_cast<float>(i) / 20000.0f) * std::sin(0.05f * static_cast<float>(i));
        instrument.sampleCount = 1;
        kv6::render::VoiceSampleData d;
        d.outputLength = d.headLength = static_cast<std::int64_t>(frames);
        d.channels = 1;
        d.head[0] = data.data();
        instrument.samples.push_back(d);
    }
};

void BM_SixLaneChains(benchmark::State& state)
{
    const bool playing = state.range(0) != 0;
    const bool crowded = state.range(0) == 2;
    const auto n = static_cast<std::int32_t>(state.range(1));
    const BenchKit kit;
    std::vector<std::unique_ptr<kv6::LaneEngine>> lanes;
    std::vector<std::unique_ptr<kv6::render::LayerEngine>> players;
    for (int k = 0; k < 6; ++k) {
        auto lane = std::make_unique<kv6::LaneEngine>();
        kv6::render::prepareLaneChain(lane->chain, n, 3528, 0, 0);
        lane->chain.dormancy.silenceLimit = n;
        if (playing) {
            auto player = std::make_unique<kv6::render::LayerEngine>();
            player->setUpRenderState({static_cast<float>(kRate), n, 0, 0.12f, 0.03f});
            player->setInstrument(&kit.instrument);
            lane->handover.inlineEngine = player.get();
            players.push_back(std::move(player));
            lane->render.blendGain = 0.7f;
            lane->appliedSettings.voice.synthOn = 1;
            lane->synth.setRateAndSeed(static_cast<std::uint64_t>(k + 1), kRate);
            lane->synth.prepare(lane->appliedSettings.voice.synth);
            lane->chain.stealth.on = 1;
        }
        lanes.push_back(std::move(lane));
    }
    auto assembly = std::make_unique<kv6::render::OutputAssembly>();
    std::array<std::int64_t, 6> delays{};
    assembly->prepare(n, delays, 0);
    std::vector<float> in(static_cast<std::size_t>(n), playing ? 0.1f : 0.0f), outL(static_cast<std::size_t>(n)),
        outR(outL);
    std::array<std::vector<float>, 12> laneOut;
    for (auto& v : laneOut) v.assign(static_cast<std::size_t>(n), 0.0f);
    kv6::render::AssemblyInput ai;
    ai.sampleRate = kRate;
    for (int k = 0; k < 6; ++k) {
        ai.laneLeft[static_cast<std::size_t>(k)] = laneOut[static_cast<std::size_t>(2 * k)].data();
        ai.laneRight[static_cast<std::size_t>(k)] = laneOut[static_cast<std::size_t>(2 * k + 1)].data();
        ai.hasKit[static_cast<std::size_t>(k)] = playing ? 1 : 0;
        ai.inputPresent[static_cast<std::size_t>(k)] = 1;
    }
    std::array<kv6::detect::HitEntry, 8> hits{};
    for (std::size_t i = 0; i < hits.size(); ++i) {
        hits[i].offset = static_cast<std::int32_t>(i) * n / 8;
        hits[i].hit.level = hits[i].hit.levelClamped = 0.8f;
        hits[i].hit.sampleChoice.sample = 1;
    }
    std::int64_t position = 0;
    // Silent lanes go dormant a few blocks past their silence limit: run them there
    // so every measured block takes the dormant path.
    for (int warm = 0; !playing && warm < 100000 && lanes[5]->chain.dormancy.dormantBlocks == 0; ++warm) {
        for (int k = 0; k < 6; ++k)
            kv6::render::laneChain(*lanes[static_cast<std::size_t>(k)], position, in.data(), in.data(), n,
                                   laneOut[static_cast<std::size_t>(2 * k)].data(),
                                   laneOut[static_cast<std::size_t>(2 * k + 1)].data(), n);
        position += n;
    }
    std::int64_t block = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 6; ++k) {
            auto& c = lanes[static_cast<std::size_t>(k)]->chain;
            const bool hitNow = crowded || (playing && block % 12 == 0);  // about 8 hits a second at 512
            c.blockHits = hitNow ? hits.data() : nullptr;
            c.blockHitCount = hitNow ? (crowded ? 8 : 1) : 0;
            kv6::render::laneChain(*lanes[static_cast<std::size_t>(k)], position, in.data(), in.data(), n,
                                   laneOut[static_cast<std::size_t>(2 * k)].data(),
                                   laneOut[static_cast<std::size_t>(2 * k + 1)].data(), n);
        }
        kv6::render::assembleOutputs(*assembly, ai, outL.data(), outR.data(), n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(outL.data());
        position += n;
        ++block;
    }
    const double budget = static_cast<double>(n) / kRate;
    state.counters["budgetShare"] = seconds / static_cast<double>(block) / budget;
    state.counters["load1"] = kv6::bench::loadAverage();
    state.counters["dormantLanes"] = 0;
    for (const auto& lane : lanes)
        if (lane->chain.dormancy.dormantBlocks > 0) state.counters["dormantLanes"] += 1;
}
BENCHMARK(BM_SixLaneChains)->ArgsProduct({{0, 1, 2}, {64, 512}});

}  // namespace

