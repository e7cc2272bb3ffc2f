// One poll tick with every diagnostic event due: the decision and trigger rings
// full (512 records each), the kit-path detail ring and the six lanes' phase
// logs full (64 each), the kit-mode health report due and six lanes' "blend" and
// "mute" moved, with the opt-in log on and off. The tick's time is a share of
// the 33 ms timer period ("period_share" in percent). Filling the rings and
// moving the values is not timed; the clock the poll reads steps 2.1 s a tick,
// so the health report runs on every tick.
#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/params/ParamSlots.h"
#include "processor/block/BlockDiagnostics.h"
#include "processor/block/BlockEntry.h"
#include "processor/core/EngineCore.h"
#include "processor/poll/PollRoom.h"
#include "processor/poll/ProcessorPollCalls.h"
#include "runtime/DiagLog.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Access = kv6::test::ProcessorAccess;

struct SteppedClock final : kv6::poll::PollClock {
    double ms = 10000.0;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return static_cast<std::int64_t>(ms * 1000.0); }
};

// A prepared processor in Kit mode with its own poll room on the stepped clock;
// the log's opt-in folder made or not.
class DiagTick {
public:
    explicit DiagTick(bool logging)
        : desktop(std::filesystem::temp_directory_path() / ("kv6-polldiag-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(desktop);
        std::filesystem::create_directories(desktop);
        if (logging)
            std::filesystem::create_directories(desktop / "kolvaren");
        ::setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
        kv6::diag::testhooks::reset();
        p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
        p->setPlayConfigDetails(2, 2, 48000.0, 512);
        p->prepareToPlay(48000.0, 512);
        p->stopTimer();  // only this room ticks
        auto& tree = Access::params(*p).parameters;
        tree.getRawParameterValue("input.mode")->store(2.0f);
        for (int lane = 0; lane < 6; ++lane)
            for (const char* name : {"blend", "mute"})
                if (auto* c = tree.getRawParameterValue(kv6::params::laneParamId(lane, name)))
                    cells.push_back(c);
        Access::engine(*p).warmUp = 1;
        kv6::poll::ProcessorHooks hooks;
        hooks.runPendingRestore = [](bool) {};
        hooks.updateHostDisplayParameterInfo = [] {};
        hooks.updateHostDisplayState = [] {};
        hooks.setReportedLatency = [](int, int) {};
        hooks.refreshHostTimeMap = [] {};
        hooks.drainBlockEvents = [this] { kv6::block::pollBlockEvents(Access::blocks(*p)); };
        hooks.processorAddress = [] { return std::int64_t{77}; };
        calls = std::make_unique<kv6::poll::ProcessorPollCalls>(std::move(hooks), Access::pollRooms(*p));
        room = std::make_unique<kv6::poll::PollRoom>(Access::pollRooms(*p), *calls, clock);
        tick();  // the start line and the blend watch's first look
    }

    ~DiagTick()
    {
        room.reset();
        calls.reset();
        p.reset();
        ::unsetenv("XDG_DESKTOP_DIR");
        kv6::diag::testhooks::reset();
        std::error_code ignored;
        std::filesystem::remove_all(desktop, ignored);
    }

    // Fills every ring and moves the lanes' values, as a busy render between ticks would.
    void fill()
    {
        kv6::block::BlockState& s = Access::blockState(*p);
        kv6::poll::PollFeeds& feeds = s.pollFeeds;
        for (std::uint32_t k = 0; k < kv6::poll::kDecisionRecords; ++k) {
            kv6::poll::DecisionRecord d;
            d.wide = {k, k};
            d.referenceMark = k % 64 == 0 ? 1 : 0;
            feeds.decisions.push(d);
        }
        for (std::uint32_t k = 0; k < kv6::poll::kTriggerRecords; ++k) {
            kv6::poll::TriggerRecord t;
            t.lane = static_cast<std::uint8_t>(k % 6);
            t.values = {0, static_cast<std::int32_t>(k)};
            feeds.triggers.push(t);
        }
        for (std::uint32_t k = 0; k < kv6::poll::kDetailRecords; ++k)
            feeds.details.push(kv6::poll::DetailRecord{static_cast<std::int32_t>(k % 5), k});
        for (auto& lane : Access::engine(*p).renderEngine.lanes) {
            lane.phaseLog.reference = 0;
            for (std::int64_t k = 0; k < kv6::render::kPhaseLogEntries; ++k)
                lane.phaseLog.record(k * 7, 1);
        }
        kv6::render::countStemBlock(s.diagnostics, true);
        step = step == 0.0f ? 1.0f : 0.0f;
        for (std::atomic<float>* c : cells)
            c->store(step);
    }

    double timedTick()
    {
        const auto t0 = std::chrono::steady_clock::now();
        tick();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    void tick()
    {
        clock.ms += 2100.0;
        room->tick();
    }

    std::filesystem::path desktop;
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p;
    SteppedClock clock;
    std::unique_ptr<kv6::poll::ProcessorPollCalls> calls;
    std::unique_ptr<kv6::poll::PollRoom> room;
    std::vector<std::atomic<float>*> cells;
    float step = 0.0f;
};

void runDiagTick(benchmark::State& state, bool logging)
{
    juce::ScopedJuceInitialiser_GUI juce;
    DiagTick t(logging);
    double seconds = 0.0;
    for (auto _ : state) {
        t.fill();
        seconds += t.timedTick();
    }
    const double perTick = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
    state.counters["period_share"] = perTick / 0.033 * 100.0;
}

void BM_PollDiagTickLoggingOn(benchmark::State& state) { runDiagTick(state, true); }
BENCHMARK(BM_PollDiagTickLoggingOn)->Unit(benchmark::kMicrosecond);

void BM_PollDiagTickLoggingOff(benchmark::State& state) { runDiagTick(state, false); }
BENCHMARK(BM_PollDiagTickLoggingOff)->Unit(benchmark::kMicrosecond);

}  // namespace
