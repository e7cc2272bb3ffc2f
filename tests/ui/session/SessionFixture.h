#pragma once
// A real track map session and render engine with synthetic content, and the session
// backend over them: analysis frames, hits and events per bank, kits in the lanes'
// cells, inline layer engines whose trigger logs and taps the test writes, a clock
// the test moves, and the engine rebuilds and diagnostic lines the session asked for.
#include "analysis/map/session/MapSession.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/voices/LayerEngine.h"
#include "format/instruments/Instrument.h"
#include "ui/session/SessionBackend.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kv6::test {

namespace edit = ui::edit;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// A named instrument with `samples` samples, each in articulation 1.
inline std::unique_ptr<Instrument> namedInstrument(const std::string& path, int samples = 1)
{
    auto inst = std::make_unique<Instrument>();
    inst->name = path;
    inst->sampleCount = samples;
    inst->samples.resize(static_cast<std::size_t>(samples));
    for (auto& s : inst->samples) {
        s.articulation = 1;
        s.band = 1;
    }
    inst->selection.valid = 1;
    inst->selection.bandCount = 1;
    inst->selection.bandLevels = {1.0f};
    inst->selection.index.assign(kArticulationColumns + 1, samples);
    inst->selection.index[0] = 0;
    for (int i = 0; i < samples; ++i)
        inst->selection.sampleIds.push_back(i + 1);
    return inst;
}

class SessionFixture : public ::testing::Test {
protected:
    map::MapSession session;
    std::unique_ptr<render::RenderEngine> engine = std::make_unique<render::RenderEngine>();
    std::array<std::unique_ptr<render::LayerEngine>, 6> voices;
    std::vector<std::unique_ptr<render::LayerEngine>> stacked;
    std::unique_ptr<edit::SessionBackend> backend;
    std::vector<std::tuple<int, int, int>> rebuilds;  // (postJobs, playing, useProfiles)
    std::vector<std::string> lines;
    double clock = 100.0;

    void SetUp() override
    {
        session.fullKit = 0;  // Drum input: bank 0 is the active one
        session.engineRebuildHook = [this](std::uint8_t a, std::uint8_t b, std::uint8_t c) { rebuilds.emplace_back(a, b, c); };
        session.analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
        session.clock = [this] { return clock; };
        // Submitted hit jobs stay queued where the cases look at them.
        session.analysisQueue.startWorker = [](map::AnalysisQueue&) {};
        backend = std::make_unique<edit::SessionBackend>(session, engine.get());
    }
    void TearDown() override
    {
        backend.reset();
        for (auto& lane : engine->lanes) {
            lane.handover.inlineEngine = nullptr;
            for (auto& s : lane.handover.slots)
                s.engine.store(nullptr);
        }
    }

    edit::SessionBackend& b() { return *backend; }

    // A lane's analysis frames in a bank: onset and level per step.
    std::vector<map::FrameFeature>& frames(int bank, int lane, std::size_t count = 0)
    {
        auto& f = session.featureSets[static_cast<std::size_t>(bank)].features[static_cast<std::size_t>(lane)];
        if (count > 0)
            f.assign(count, map::FrameFeature{});
        return f;
    }
    // A committed hit of a bank, kept in frame order.
    map::MapHit& hit(int bank, int lane, std::int64_t frame, float level = 0.5f, std::int32_t onset = -1)
    {
        auto& hits = session.mapStates[static_cast<std::size_t>(bank)].lanes[static_cast<std::size_t>(lane)].hits;
        map::MapHit h;
        h.frame = frame;
        h.level = level;
        h.peak = level;
        h.lane = static_cast<std::uint8_t>(lane);
        h.onsetIndex = onset;
        const auto at = std::lower_bound(hits.begin(), hits.end(), frame,
                                         [](const map::MapHit& x, std::int64_t f) { return x.frame < f; });
        return *hits.insert(at, h);
    }
    std::vector<map::HitEditEvent>& events(int bank) { return session.mapStates[static_cast<std::size_t>(bank)].events; }
    map::HitEditEvent& event(int bank, std::uint8_t kind, int lane, std::int64_t frame, std::int32_t id)
    {
        map::HitEditEvent e;
        e.sequence = id;
        e.kind = kind;
        e.lane = static_cast<std::uint8_t>(lane);
        e.frame = frame;
        e.originalFrame = frame;
        events(bank).push_back(e);
        return events(bank).back();
    }
    // Puts an instrument into a lane's cell (layer -1) or stack slot; the cell owns it.
    const Instrument* kit(int lane, std::unique_ptr<Instrument> inst, int layer = -1)
    {
        const Instrument* raw = inst.get();
        auto& cells = *engine->kitCells;
        if (layer < 0)
            voices::publishInstrument(cells.lanes[static_cast<std::size_t>(lane)], std::move(inst));
        else
            voices::publishInstrument(cells.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(layer)], std::move(inst));
        return raw;
    }
    static std::unique_ptr<Instrument> instrument(const std::string& path, int samples = 1)
    {
        return namedInstrument(path, samples);
    }
    // The lane's inline layer engine (its trigger log and tap); made on first use.
    render::LayerEngine& laneEngine(int lane)
    {
        auto& v = voices[static_cast<std::size_t>(lane)];
        if (!v) {
            v = std::make_unique<render::LayerEngine>();
            engine->lanes[static_cast<std::size_t>(lane)].handover.inlineEngine = v.get();
        }
        return *v;
    }
    render::LayerEngine& stackEngine(int lane, int slot)
    {
        stacked.push_back(std::make_unique<render::LayerEngine>());
        engine->lanes[static_cast<std::size_t>(lane)].handover.slots[static_cast<std::size_t>(slot)].engine.store(stacked.back().get());
        return *stacked.back();
    }
    // One trigger as the audio side writes it: into the log and, while armed, the tap.
    static void trigger(render::LayerEngine& e, std::int64_t hitFrame, std::int32_t sample, float level,
                        std::int64_t startShift = 0)
    {
        render::TriggerLogRecord r;
        r.hostPosition = hitFrame;
        r.hostStart = hitFrame + startShift;
        r.sample = sample;
        r.level = level;
        r.rawLevel = level;
        r.layerGeneration = e.layerGeneration;
        render::appendTriggerRecord(e.triggerLog, r);
        if (e.levelMonitor.enabled.load() & 1)
            render::appendLevelEntry(e.levelMonitor, {level, hitFrame, ++e.levelMonitor.sequence, 0, sample});
    }
    int rebuildCount() const { return static_cast<int>(rebuilds.size()); }
};

}  // namespace kv6::test
