/*
 * Gives each overlay test its own parameter tree and undo host, and builds the hooks through which
 * the overlay reads and writes them. Reads and writes go to the real tree and leave a trace on the
 * way, so a test can check both the stored values and which lanes were touched. An overlay keeps
 * hooks that point into the fixture, so it must be gone before teardown.
 */
#pragma once
// The synth editor overlay over the product's real parameter tree and the shell's undo
// host, with deps as the editor fills them and a count of the record reads and writes.
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/TableProcessor.h"

#include "state/ParameterValues.h"
#include "state/SameState.h"
#include "state/kitload/LaneSettingsRecord.h"
#include "ui/synthed/SynthEditOverlay.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::ui::synthed {

class SynthOverlay : public test::WidgetTest {
protected:
    std::unique_ptr<test::TableProcessor> proc;
    shell::UndoHost host;
    int getCalls = 0;
    std::vector<int> setLanes;

    void SetUp() override
    {
        WidgetTest::SetUp();
        proc = std::make_unique<test::TableProcessor>();
    }
    void TearDown() override
    {
        // The tree is released before the base teardown. Overlays live inside the test bodies, so
        // none still refers to it.
        proc.reset();
        WidgetTest::TearDown();
    }
    juce::AudioProcessorValueTreeState& tree() { return proc->state; }
    SynthEditDeps deps(int lane)
    {
        SynthEditDeps d;
        d.lane = lane;
        d.params = &tree();
        d.undoHost = &host;
        d.getRecord = [this](int l) {
            ++getCalls;
            state::LaneSynthState out;
            state::readLaneSynthState(out, &tree(), l);
            return out;
        };
        d.setRecord = [this](int l, const state::LaneSynthState& r) {
            setLanes.push_back(l);
            state::writeLaneSynthState(tree(), l, r);
        };
        d.sessionSampleRate = [] { return 48000.0; };
        d.twinSeed = [](int l) { return 31ull * 1 + static_cast<unsigned long long>(l) + 1; };
        return d;
    }
    float value(const std::string& id)
    {
        auto* p = tree().getParameter(id);
        // Answers in real units, not 0..1. An unknown id gives NaN, which equals nothing and so
        // fails an equality check.
        return p != nullptr ? p->convertFrom0to1(p->getValue()) : std::nanf("");
    }
    void set(const std::string& id, float v)
    {
        auto* p = tree().getParameter(id);
        // The id must exist. Listeners are told, so an open overlay is left with a pending update.
        p->setValueNotifyingHost(p->convertTo0to1(v));
    }
    juce::StringArray steps() const
    {
        juce::StringArray out;
        auto& h = const_cast<shell::UndoHost&>(host).history;
        for (const auto& s : h.getUndoDescriptions())
            out.add(s);
        return out;
    }
    void undo()
    {
        host.step(false);
    }
    // A knob drag as the knob announces it: start, value steps, end.
    static void drag(juce::Slider& k, std::initializer_list<double> values)
    {
        // Synchronous notification runs the knob's handlers inside setValue, so each value is
        // handled before the next.
        k.onDragStart();
        for (double v : values)
            k.setValue(v, juce::sendNotificationSync);
        k.onDragEnd();
    }
};

}  // namespace kv6::ui::synthed
