// A switch between Kit mode and Drum mode with six lanes, each holding a kit
// and a 16-entry stack: the message thread's time for the switch and the
// longest callback-lock hold, with the parked stacks warm (decoded ahead by
// the warm store) or cold (the switch starts their decodes on the pool). The
// switch itself takes no callback lock (cells change under the engine mutex);
// "completionHoldMs" is the longest hold of a warm slot's completion, and a
// poll that held the callback lock around the whole switch would hold it for
// "worstSwitchMs".
// The pool and the way back run by hand after the timed span, so the time is
// the message thread's alone; "readyMs" adds the decodes that follow it,
// "loadingLanes" counts the lanes whose restored stack waits for decodes.
#include "support/StubProcessor.h"
#include "audio/params/ParamLayout.h"
#include "audio/stream/RenderWorker.h"
#include "audio/sources/AudioFileCache.h"
#include "state/kitload/ModeStrips.h"
#include "BenchKits.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStackDepth = 16;

using QuietProcessor = kv6::test::StubProcessor<>;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_ModeSwitch(benchmark::State& state)
{
    const bool warmFirst = state.range(0) != 0;
    const juce::ScopedJuceInitialiser_GUI juceInit;
    std::vector<std::string> kits;
    for (int i = 0; i < kStackDepth + 7; ++i)
        kits.push_back(kv6::bench::writeBenchKit("kv6-mode-bench-", 2 + i, false));

    std::mutex engineMutex;
    auto worker = std::make_unique<kv6::render::RenderWorkerContext>();
    auto cells = std::make_unique<kv6::voices::LaneInstruments>();
    kv6::render::StreamPoolSettings settings;
    settings.poolSize = 1;
    kv6::render::resetWorkerContext(*worker, settings);
    cells->plan.prepared = 1;
    kv6::voices::InstallSite site{engineMutex, *worker, *cells, true};
    QuietProcessor processor;
    juce::AudioProcessorValueTreeState parameters{processor, nullptr, "kv6", kv6::params::makeParameterLayout()};
    std::atomic<float> inputMode{1.0f};
    std::int32_t inputLane = 1;

    kv6::state::KitLoadHooks hooks;
    hooks.sessionRate = [] { return 48000.0; };
    hooks.parameters = &parameters;
    hooks.inputLane = &inputLane;
    hooks.inputModeValue = [&]() -> const std::atomic<float>* { return &inputMode; };
    hooks.log = [](std::uint16_t, const kv6::diag::EventValues&, const std::string&) {};
    kv6::state::KitLoadRoad road(site, std::move(hooks));

    auto holders = std::make_unique<kv6::prepare::LaneSampleHolders>();
    kv6::state::kit::LaneStackRoom stacks(site, *holders);
    std::deque<std::function<void()>> pool, arrivals;
    int decodes = 0;
    stacks.sessionRate = [] { return 48000.0; };
    stacks.loadKit = [&](const std::string& path) {
        ++decodes;
        kv6::core::SourceBuild b = kv6::core::AudioFileCache::acquireSource(48000.0, path);
        return kv6::state::kit::StackKitLoad{std::move(b.instrument), std::move(b.error), b.failureSource,
                                             b.failureCode};
    };
    stacks.post = [&](std::function<void()> job) { pool.push_back(std::move(job)); };
    stacks.deliver = [&](std::function<void()> job) { arrivals.push_back(std::move(job)); };
    stacks.log = hooks.log;
    const auto settle = [&] {
        while (!pool.empty() || !arrivals.empty()) {
            while (!pool.empty()) {
                auto j = std::move(pool.front());
                pool.pop_front();
                j();
            }
            while (!arrivals.empty()) {
                auto j = std::move(arrivals.front());
                arrivals.pop_front();
                j();
            }
        }
    };

    double longestHold = 0.0;
    kv6::state::kit::ModeStripRecords records;
    kv6::state::kit::ModeStripHooks h;
    h.inputLane = &inputLane;
    h.inputLaneChosen = &road.inputLaneChosenFlag();
    h.kitModeNow = [&] { return !(inputMode.load() < 1.5f); };
    h.parameters = &parameters;
    h.log = stacks.log;
    h.appendLine = [](const std::string&) {};
    h.warm.kitMode = h.kitModeNow;
    h.warm.singleLane = [&] { return road.singlePendingLane; };
    Clock::time_point completionHeld;
    h.warm.lockCallback = [&] { completionHeld = Clock::now(); };
    h.warm.unlockCallback = [&] { longestHold = std::max(longestHold, msSince(completionHeld)); };
    kv6::state::KitStoreSlots& store = road.kitStore();
    kv6::state::kit::ModeStripRoom room{road, site, stacks, store.storeSlots, store.singleStoreSlot, records, h};

    // Drum mode: lane 1 plays a kit with a full stack; the Kit family is parked
    // with a kit and a 16-entry stack on every lane.
    const auto instrumentOf = [](const std::string& path) {
        return kv6::core::AudioFileCache::acquireSource(48000.0, path).instrument;
    };
    {
        kv6::state::ZemBuild b;
        b.instrument = instrumentOf(kits[kStackDepth]);
        road.applyZemBuild(1, kits[kStackDepth], kv6::state::ZemLoadOrigin::System, b, std::nullopt);
    }
    for (int k = 0; k < 6; ++k) {
        kv6::state::StripSlot& slot = store.storeSlots[static_cast<std::size_t>(k)];
        slot.path = kits[static_cast<std::size_t>(kStackDepth + 1 + k)];
        slot.instrument = instrumentOf(slot.path);
        slot.retireSite = &site;
        slot.retireLane = k;
        // As the store's load leaves it: the lane's detector configuration cached.
        kv6::voices::warmDetectorConfig(site, k, -1, slot.instrument.get());
        kv6::state::kit::LaneStackState& parked = stacks.kitParked[static_cast<std::size_t>(k)];
        parked.present = 1;
        for (int e = 0; e < kStackDepth; ++e) {
            parked.entries[static_cast<std::size_t>(e)].present = 1;
            parked.entries[static_cast<std::size_t>(e)].path = kits[static_cast<std::size_t>(e)];
        }
    }
    for (int e = 0; e < kStackDepth; ++e) {
        stacks.stacks[1][static_cast<std::size_t>(e)].present = 1;
        stacks.stacks[1][static_cast<std::size_t>(e)].path = kits[static_cast<std::size_t>(e)];
    }
    kv6::state::kit::syncLaneStack(stacks, 1);
    settle();
    stacks.warmMarks.armed = 1;

    double worstSwitch = 0.0, totalSwitch = 0.0, readyTotal = 0.0;
    int switches = 0, lanesLoading = 0, decodesInSettle = 0;
    int mode = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (warmFirst) {
            kv6::state::kit::warmStackStore(stacks, h.warm);
            settle();
        } else {
            for (auto& lane : holders->stacks)
                for (auto& slot : lane)
                    slot.reset();
            for (auto& slot : holders->singleKitStack)
                slot.reset();
        }
        for (auto& lane : cells->stacks)
            lane[0].retired.entries.clear();
        for (auto& cell : cells->lanes)
            cell.retired.entries.clear();
        const int next = mode == 1 ? 2 : 1;
        inputMode = static_cast<float>(next);
        const int decodesBefore = decodes;
        state.ResumeTiming();

        const Clock::time_point t = Clock::now();
        kv6::state::kit::swapModeStrips(room, mode, next);
        const double ms = msSince(t);

        state.PauseTiming();
        // Lanes whose restored stack still waits for decodes (the warm store's
        // jobs for the family just parked are the next switch's warm-up).
        for (int k = 0; k < 6; ++k)
            lanesLoading += stacks.loadsInFlight(k);
        const Clock::time_point settleStart = Clock::now();
        settle();
        readyTotal += ms + msSince(settleStart);
        decodesInSettle += decodes - decodesBefore;
        worstSwitch = std::max(worstSwitch, ms);
        totalSwitch += ms;
        ++switches;
        mode = next;
        state.ResumeTiming();
    }
    state.counters["meanSwitchMs"] = totalSwitch / std::max(switches, 1);
    state.counters["worstSwitchMs"] = worstSwitch;
    state.counters["completionHoldMs"] = longestHold;
    state.counters["worstSwitchPerBlock"] = worstSwitch / (64.0 * 1000.0 / 48000.0);
    state.counters["readyMs"] = readyTotal / std::max(switches, 1);
    state.counters["loadingLanes"] = static_cast<double>(lanesLoading) / std::max(switches, 1);
    state.counters["decodes"] = static_cast<double>(decodesInSettle) / std::max(switches, 1);
    store.releaseAll();
    for (const std::string& k : kits)
        std::remove(k.c_str());
}

}  // namespace

BENCHMARK(BM_ModeSwitch)->ArgName("warm")->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);
