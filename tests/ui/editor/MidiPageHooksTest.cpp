// The MIDI page's hook record as the editor builds it over the real processor:
// in the standalone application it can set the tempo (one undo step, clamped)
// and the page shows its tempo label; inside a host it cannot, the label stays
// hidden and the tempo follows the host's. The change token and the focused
// lane read the processor.
#include "processor/Kolvaren6AudioProcessor.h"
#include "support/ProcessorAccess.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/MidiPageHooks.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/shell/UndoHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace kv6::test {
namespace {

using Access = ProcessorAccess;

std::unique_ptr<Kolvaren6AudioProcessor> makeProcessor(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto p = std::make_unique<Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

void setMode(Kolvaren6AudioProcessor& p, float mode)
{
    auto* param = p.parameterRoom().parameters.getParameter("input.mode");
    param->setValueNotifyingHost(param->convertTo0to1(mode));
}

class MidiPageHooksTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

// The editor hands its page the record; only the standalone record sets the tempo.
TEST_F(MidiPageHooksTest, TheEditorsPageGetsTheRecordOfItsWrapper)
{
    for (const auto type : {juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3}) {
        const bool standalone = type == juce::AudioProcessor::wrapperType_Standalone;
        SCOPED_TRACE(standalone ? "standalone" : "VST3");
        auto p = makeProcessor(type);
        std::unique_ptr<juce::AudioProcessorEditor> editor(createKolvarenEditor(*p));
        auto* kv = dynamic_cast<Kolvaren6AudioProcessorEditor*>(editor.get());
        ASSERT_NE(kv, nullptr);
        auto* page = dynamic_cast<ui::midiview::MidiView*>(kv->getShell()->workspace.midiView.get());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(static_cast<bool>(page->hooks().setTempo), standalone);
        EXPECT_EQ(page->tempoLabelShown(), standalone);
        EXPECT_TRUE(page->hooks().midiDragFile && page->hooks().hasExportableHits && page->hooks().readNoteMap);
        EXPECT_FALSE(page->hooks().hasExportableHits());
        EXPECT_EQ(page->hooks().midiDragFile(1), juce::File());
        editor.reset();
    }
}

// Standalone: each accepted change is one "Change tempo" step, clamped to 20..300;
// values that are not finite or that clamp to the current tempo record nothing.
TEST_F(MidiPageHooksTest, TheStandaloneTempoIsOneUndoStepClamped)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    ui::shell::UndoHost undo;
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, &undo, nullptr);
    ASSERT_TRUE(h.setTempo);
    EXPECT_EQ(h.tempo(), 120.0);
    struct Case {
        double set;
        double shown;
        bool step;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    int steps = 0;
    for (const Case c : {Case{1000.0, 300.0, true}, Case{301.0, 300.0, false}, Case{299.0, 299.0, true},
                         Case{10.0, 20.0, true}, Case{19.0, 20.0, false}, Case{21.0, 21.0, true}, Case{nan, 21.0, false},
                         Case{inf, 21.0, false}, Case{0.0, 20.0, true}}) {
        SCOPED_TRACE(c.set);
        undo.history.clearUndoHistory();
        h.setTempo(c.set);
        EXPECT_EQ(h.tempo(), c.shown);
        EXPECT_EQ(p->midiExportRoom().standaloneBpm.load(), c.shown);
        EXPECT_EQ(undo.history.canUndo(), c.step);
        if (c.step)
            EXPECT_EQ(undo.history.getUndoDescription(), "Change tempo");
        steps += c.step ? 1 : 0;
    }
    EXPECT_EQ(steps, 5);
    // Undo puts the tempo before the last step back, redo the step again.
    undo.step(false);
    EXPECT_EQ(h.tempo(), 21.0);
    undo.step(true);
    EXPECT_EQ(h.tempo(), 20.0);
}

// Inside a host the tempo is the host's: none (0) reads 120, 1000 reads 300.
TEST_F(MidiPageHooksTest, AHostsTempoIsShownClamped)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    EXPECT_FALSE(h.setTempo);
    auto& bpm = Access::blockState(*p).transport.published.bpm;
    for (const auto& [host, shown] : {std::pair{0.0, 120.0}, {-5.0, 120.0}, {1000.0, 300.0}, {300.0, 300.0}, {12.0, 20.0}}) {
        bpm.store(host);
        EXPECT_EQ(h.tempo(), shown) << host;
    }
}

// The change token mixes the pass counter and the map revision; Kit mode has no focused lane.
TEST_F(MidiPageHooksTest, TheTokenAndTheFocusedLaneReadTheProcessor)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    p->midiExportRoom().passCounter = 3;
    Access::services(*p).trackMap.commitCounter = 7;
    EXPECT_EQ(h.changeToken(), (3u * 0x9E3779B9u) ^ 7u);
    EXPECT_EQ(h.dragChangeToken(), h.changeToken());
    setMode(*p, 2.0f);
    EXPECT_EQ(h.focusedLane(), -1);
    setMode(*p, 1.0f);
    EXPECT_EQ(h.focusedLane(), p->focusLane());
}

}  // namespace
}  // namespace kv6::test
