#pragma once
// A real track map session behind the session backend, the hit editor's view model on
// it and a juce::UndoManager through the history sink, as the editor wires them: the
// piano roll's commands, editor and roll run on this. Detected hits are placed per
// lane; the edit log is read back from the backend.
#include "analysis/map/session/MapSession.h"
#include "audio/engine/RenderEngine.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/midiview/PianoRoll.h"
#include "ui/session/SessionBackend.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kv6::test {

namespace edit = ui::edit;

// A step of another part of the editor (a parameter) in the same history.
struct OtherStep final : juce::UndoableAction {
    int* value;
    explicit OtherStep(int* v) : value(v) {}
    bool perform() override
    {
        ++*value;
        return true;
    }
    bool undo() override
    {
        --*value;
        return true;
    }
};

class RollFixture : public WidgetTest {
protected:
    map::MapSession session;
    render::RenderEngine engine;
    std::unique_ptr<edit::SessionBackend> backend;
    edit::EditViewModel model;
    juce::UndoManager history{100000, 1000};
    std::unique_ptr<edit::JuceHistorySink> sink;
    std::vector<std::string> lines;
    int other = 0;

    void SetUp() override
    {
        WidgetTest::SetUp();
        session.fullKit = 0;
        session.engineRebuildHook = [](std::uint8_t, std::uint8_t, std::uint8_t) {};
        session.clock = [] { return 100.0; };
        session.analysisQueue.startWorker = [](map::AnalysisQueue&) {};
        session.sampleRate = 44100;
        auto& bank = session.mapStates[0];
        bank.rate = 44100;
        bank.length = 44100 * 20;
        backend = std::make_unique<edit::SessionBackend>(session, &engine);
        model.attachBackend(backend.get());
        sink = std::make_unique<edit::JuceHistorySink>(history);
        model.historySink = sink.get();
        model.appendLogLine = [this](const std::string& line) { lines.push_back(line); };
    }
    void TearDown() override
    {
        model.historySink = nullptr;
        model.attachBackend(nullptr);
        backend.reset();
        WidgetTest::TearDown();
    }

    // Detected hits of a lane at the given times (before the first edit).
    void hits(int lane, std::initializer_list<std::int64_t> times, float level = 0.5f)
    {
        hits(lane, std::vector<std::int64_t>(times), level);
    }
    void hits(int lane, const std::vector<std::int64_t>& times, float level = 0.5f)
    {
        auto& list = session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits;
        for (const std::int64_t t : times) {
            map::MapHit h;
            h.frame = t;
            h.level = level;
            h.peak = level;
            h.lane = static_cast<std::uint8_t>(lane);
            const auto at = std::lower_bound(list.begin(), list.end(), t,
                                             [](const map::MapHit& x, std::int64_t f) { return x.frame < f; });
            list.insert(at, h);
        }
        // The backend mirrors the session when it is made: a new one sees the hits.
        model.attachBackend(nullptr);
        backend = std::make_unique<edit::SessionBackend>(session, &engine);
        model.attachBackend(backend.get());
    }
    // The edit log as (id, kind, lane, frame, value, velocity, tier), in log order.
    using Row = std::tuple<std::uint32_t, int, int, std::int64_t, std::int64_t, float, int>;
    std::vector<Row> log()
    {
        std::vector<Row> rows;
        for (const auto& e : backend->hitMap().events)
            rows.emplace_back(e.id, e.kind, e.lane, e.frame, e.value, e.velocity, e.tier);
        return rows;
    }
    // The same without ids (a redo may make an event again under a new id).
    std::vector<std::tuple<int, int, std::int64_t, std::int64_t, float, int>> logWithoutIds()
    {
        std::vector<std::tuple<int, int, std::int64_t, std::int64_t, float, int>> rows;
        for (const auto& [id, k, l, f, v, vel, t] : log())
            rows.emplace_back(k, l, f, v, vel, t);
        return rows;
    }
    void run(std::unique_ptr<edit::EditCmdBase> command, const char* name = nullptr)
    {
        model.run(command, true, name);
    }
    void recordOtherStep()
    {
        history.beginNewTransaction("Parameter");
        history.perform(new OtherStep(&other));
    }
    juce::String lastUndoName() { return history.getUndoDescription(); }
    bool undo() { return history.undo(); }
    bool redo() { return history.redo(); }
    // The lane's cached hits as the roll reads them.
    const std::vector<edit::LaneHit>& laneHits(int lane) { return model.hitsOf(lane); }
};

// The fixture with a piano roll over its model (parameters optional), 1200 x 560.
class PianoRollFixture : public RollFixture {
protected:
    std::unique_ptr<ui::midiview::PianoRoll> roll;
    void makeRoll(juce::AudioProcessorValueTreeState* parameters = nullptr)
    {
        roll = std::make_unique<ui::midiview::PianoRoll>(parameters, model);
        roll->setSize(1200, 560);
        roll->refresh();
    }
    void TearDown() override
    {
        roll.reset();
        RollFixture::TearDown();
    }
    std::size_t steps() { return static_cast<std::size_t>(history.getUndoDescriptions().size()); }
    // One new step of that name, or (step null) no step and the log as it was.
    void expectStepOrNone(const char* step, std::size_t stepsBefore, const std::vector<Row>& logBefore)
    {
        if (step != nullptr) {
            EXPECT_EQ(steps(), stepsBefore + 1);
            EXPECT_EQ(lastUndoName(), step);
        } else {
            EXPECT_EQ(steps(), stepsBefore);
            EXPECT_EQ(log(), logBefore);
        }
    }
    // Every recorded step undone, the roll refreshed.
    void undoAll()
    {
        while (steps() > 0)
            undo();
        roll->refresh();
    }
};

}  // namespace kv6::test
