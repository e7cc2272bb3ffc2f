#pragma once
// A kit-load road with what it touches of the processor made small: a value
// tree state of the real parameter table, a map session, reverb slots, an
// input-mode value, an input lane and a log that records the events.
#include "support/MessagePump.h"
#include "../../audio/sources/KitFixtures.h"
#include "analysis/map/session/MapSession.h"
#include "audio/params/ParamLayout.h"
#include "audio/params/ParamSlots.h"
#include "audio/stream/RenderWorker.h"
#include "platform/Threads.h"
#include "state/kitload/ZemLoads.h"
#include "support/StubProcessor.h"
#include "support/TestEnv.h"

#include <juce_events/juce_events.h>

namespace kv6::state::test {

using kv6::test::pumpFor;
using kv6::test::pumpUntil;

inline std::string writeFixtureKit(const std::string& dir, const std::string& name, int samples)
{
    kv6::test::KitSpec spec;
    for (int i = 0; i < samples; ++i)
        spec.rows.push_back(kv6::test::KitRow{1, 1, 1,
                                              kv6::test::toneAudio(3000, 1, 0.5, 44100, static_cast<std::uint32_t>(i + 3))});
    return kv6::test::writeKit(spec, dir + "/" + name);
}

struct LoggedEvent {
    std::uint16_t code = 0;
    std::vector<double> values;
    std::string text;
};

// An instrument that never reached a kit file: enough for the cells and the apply.
inline std::unique_ptr<Instrument> fakeInstrument(int samples = 2, float direct = 1.0f)
{
    auto inst = std::make_unique<Instrument>();
    inst->sampleCount = samples;
    inst->kitMainGain = direct;
    inst->name = "/kits/fake.zem";
    return inst;
}

struct ApplyRig {
    std::mutex engineMutex;
    std::unique_ptr<render::RenderWorkerContext> worker = std::make_unique<render::RenderWorkerContext>();
    std::unique_ptr<voices::LaneInstruments> cells = std::make_unique<voices::LaneInstruments>();
    voices::InstallSite site{engineMutex, *worker, *cells, false};
    kv6::test::StubProcessor<> processor;
    juce::AudioProcessorValueTreeState parameters{processor, nullptr, "kv6", params::makeParameterLayout()};
    map::MapSession session;
    reverb::ReverbSlots reverb;
    std::atomic<float> inputMode{2.0f};
    bool inputModeMissing = false;
    std::int32_t inputLane = 0;
    bool inputLaneChosen = false;
    std::atomic<std::uint32_t> resetMask{0};
    std::vector<LoggedEvent> events;
    std::function<double()> rate = [] { return 44100.0; };
    std::function<std::vector<std::uint8_t>()> mapChunk;
    std::function<void()> beforeJob;  // runs on the pool thread before each job
    std::function<void()> afterJob;   // runs on the pool thread after each job
    juce::ThreadPool pool{1};
    int rebuilds = 0;
    // What the apply hands the lane engines, the host and the tom split fit.
    std::vector<std::pair<int, int>> polarityCalls;  // lane, invert
    std::vector<std::pair<int, int>> latencyCalls;   // samples, reason
    std::int64_t extraLatency = 0;
    bool zeroLatency = false;
    std::array<map::LaneDetectionSettings, 6> laneSettings{};
    std::vector<const map::MapStateRecord*> tomPitchSources;
    detect::TomSplitFit tomFitResult;
    std::vector<std::pair<detect::TomSplitFit, int>> tomFitCalls;
    std::unique_ptr<KitLoadRoad> road;

    // `more` may add hooks before the road is made.
    explicit ApplyRig(const std::function<void(KitLoadHooks&)>& more = {})
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        render::StreamPoolSettings settings;
        settings.poolSize = 2;
        settings.enabled = 1;
        render::resetWorkerContext(*worker, settings);
        cells->plan.prepared = 1;
        KitLoadHooks h;
        h.post = [this](std::function<void()> job) {
            pool.addJob([this, job = std::move(job)] {
                platform::setCurrentThreadName("Kolvaren6 Zem Load");
                if (beforeJob)
                    beforeJob();
                job();
                if (afterJob)
                    afterJob();
            });
        };
        h.inputModeValue = [this]() -> const std::atomic<float>* { return inputModeMissing ? nullptr : &inputMode; };
        h.sessionRate = [this] { return rate(); };
        h.inputLane = &inputLane;
        h.inputLaneChosen = &inputLaneChosen;
        h.parameters = &parameters;
        h.reverb = &reverb;
        h.session = &session;
        h.resetRequests = &resetMask;
        h.rebuildMapEngine = [this](std::uint8_t, std::uint8_t, std::uint8_t) { ++rebuilds; };
        h.mapChunk = [this] { return mapChunk ? mapChunk() : std::vector<std::uint8_t>{}; };
        h.setLanePolarity = [this](int lane, std::uint8_t invert) { polarityCalls.emplace_back(lane, invert); };
        h.setReportedLatency = [this](int samples, int reason) { latencyCalls.emplace_back(samples, reason); };
        h.extraLatency = [this] { return extraLatency; };
        h.zeroLatency = [this] { return zeroLatency; };
        h.laneSettings = [this](int lane) { return laneSettings[static_cast<std::size_t>(lane)]; };
        h.collectTomPitches = [this](const map::MapStateRecord& m) {
            tomPitchSources.push_back(&m);
            return std::vector<float>{120.0f, 160.0f};
        };
        h.fitTomSplits = [this](const std::vector<float>&) { return tomFitResult; };
        h.applyTomSplitFit = [this](const detect::TomSplitFit& fit, int mode) { tomFitCalls.emplace_back(fit, mode); };
        h.log = [this](std::uint16_t code, const diag::EventValues& v, const std::string& text) {
            LoggedEvent e{code, {}, text};
            for (std::uint64_t i = 0; i < v.count; ++i)
                e.values.push_back(v.values[i].kind == 1 ? v.values[i].real : static_cast<double>(v.values[i].integer));
            events.push_back(std::move(e));
        };
        if (more)
            more(h);
        road = std::make_unique<KitLoadRoad>(site, std::move(h));
    }
    ~ApplyRig()
    {
        pool.removeAllJobs(false, 20000);
        pumpFor(20);
        road.reset();
    }

    float param(int lane, const char* suffix)
    {
        return kit::currentParameterValue(parameters, params::laneParamId(lane, suffix));
    }
    std::vector<LoggedEvent> eventsOf(std::uint16_t code) const
    {
        std::vector<LoggedEvent> out;
        for (const LoggedEvent& e : events)
            if (e.code == code)
                out.push_back(e);
        return out;
    }
    // A generation as a load of the lane would carry it.
    std::uint32_t nextGeneration(int lane) { return road->loadState(lane).loadGeneration.fetch_add(1) + 1; }
};

}  // namespace kv6::state::test
