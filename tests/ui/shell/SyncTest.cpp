// The pages kept in step with the input mode, the selected lane and the engine
// parameters; the mirrors; the edit model's engine-field setter.
#include "EngineFixture.h"

#include <thread>

using namespace kv6::ui::shell;
using kv6::test::EngineShellTest;
using kv6::test::settle;
using kv6::test::settleUntil;
using EF = kv6::ui::edit::EngineField;

namespace {

class SyncTest : public EngineShellTest {
protected:
    void setMode(int index) { processor.setRaw("input.mode", static_cast<float>(index)); }
};

TEST_F(SyncTest, SectionFocusSurvival)
{
    auto& mix = *fakes.mix;
    std::vector<std::pair<int, int>> backendCalls;
    mix.setSectionFocus = [&backendCalls](int strip, int section) { backendCalls.emplace_back(strip, section); };
    struct Case {
        int fromMode, toMode, strip;
        bool stagePre, survives;
    };
    // focusLane is 2 throughout.
    const Case cases[] = {
        {1, 2, 4, true, true},   // DRUM to KIT: any strip stays
        {1, 2, 2, true, true},   {2, 0, 4, true, false},  // KIT to LIVE: only the focused lane's strip
        {2, 0, 2, true, true},   {2, 1, 2, false, false}, // stage setting off: always cleared
        {0, 2, 3, false, false},
    };
    for (const auto& c : cases) {
        setMode(c.fromMode);
        shell->syncMixViewMode();
        mix.focusLane = 2;
        model().selectedLane = 2;
        mix.stagePre = c.stagePre;
        mix.sectionFocus = {c.strip, 3};
        backendCalls.clear();
        setMode(c.toMode);
        shell->syncMixViewMode();
        EXPECT_EQ(mix.stageMode, c.toMode);
        const std::pair<std::int32_t, std::int32_t> expected =
            c.survives ? std::pair<std::int32_t, std::int32_t>{c.strip, 3} : std::pair<std::int32_t, std::int32_t>{-1, 0};
        EXPECT_EQ(mix.sectionFocus, expected) << c.fromMode << "->" << c.toMode << " strip " << c.strip;
        EXPECT_EQ(backendCalls.size(), c.survives ? 0u : 1u);
    }
    // A lane change re-checks it too.
    setMode(0);
    shell->syncMixViewMode();
    mix.stagePre = true;
    mix.sectionFocus = {2, 1};
    model().selectedLane = 4;
    shell->syncMixViewMode();
    EXPECT_EQ(mix.focusLane, 4);
    EXPECT_EQ(mix.sectionFocus.first, -1);
}

TEST_F(SyncTest, SelectLane)
{
    auto& midi = *fakes.midi;
    int changes = 0;
    model().onViewChanged = [&changes] { ++changes; };
    model().selection = kv6::ui::edit::HitKey{1, 7};
    const int syncs = midi.syncs;
    fakes.edit->onSelectLane(9);
    EXPECT_EQ(model().selectedLane, 5);
    EXPECT_FALSE(model().selection.has_value());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(fakes.mix->focusLane, 5);
    EXPECT_EQ(midi.lane(), 5);
    // The same lane again: the model is left alone, the MIDI page still re-syncs.
    model().pendingAdds.push_back({4800, 0});
    shell->selectLane(5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model().pendingAdds.size(), 1u);
    EXPECT_EQ(midi.syncs, syncs + 2);
    // Another lane: the queued add is flushed into a command first.
    shell->selectLane(-3);
    EXPECT_EQ(model().selectedLane, 0);
    EXPECT_TRUE(model().pendingAdds.empty());
}

TEST_F(SyncTest, EngineParameterTable)
{
    // Writes: flags become on for any non-zero value, the kit fields convert and clamp.
    EXPECT_TRUE(shell->setEngineParam(EF::Hand, 1, 0.4f));
    EXPECT_EQ(processor.raw("snare.hand"), 1.0f);
    EXPECT_TRUE(shell->setEngineParam(EF::Stealth, 9, 1.0f));
    EXPECT_EQ(processor.raw("crash.stealth"), 1.0f);
    EXPECT_TRUE(shell->setEngineParam(EF::KitThreshold, 2, -200.0f));
    EXPECT_EQ(processor.raw("hat.kit.threshold"), -96.0f);
    EXPECT_TRUE(shell->setEngineParam(EF::ZemSetting, 2, 3.0f));
    EXPECT_FALSE(shell->setEngineParam(static_cast<EF>(8), 2, 3.0f));
    // Not a number: nothing written.
    const float before = processor.raw("kick.kit.detail");
    EXPECT_FALSE(shell->setEngineParam(EF::KitDetail, 0, std::nanf("")));
    EXPECT_FALSE(shell->setEngineParam(EF::KitDetail, 0, INFINITY));
    EXPECT_EQ(processor.raw("kick.kit.detail"), before);

    // Reads: lane 9 is the crash lane, the zem setting has no parameter.
    processor.setRaw("crash.kit.detail", 40.0f);
    EXPECT_EQ(shell->engineParamValue(EF::KitDetail, 9), std::optional<float>(40.0f));
    EXPECT_EQ(shell->engineParamValue(EF::KitDetail, -3), std::optional<float>(processor.raw("kick.kit.detail")));
    EXPECT_FALSE(shell->engineParamValue(EF::ZemSetting, 1).has_value());
    EXPECT_FALSE(shell->engineParamValue(static_cast<EF>(11), 1).has_value());
}

// The mirror's threshold: flags read as on from 0.5, over float parameters.
class EngineMirrorThreshold : public kv6::test::WidgetTest {};

TEST_F(EngineMirrorThreshold, HalfIsOn)
{
    struct P : kv6::test::StubProcessor<> {
        static juce::AudioProcessorValueTreeState::ParameterLayout layout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout l;
            for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"})
                for (const char* s : {".hand", ".rr", ".stealth", ".det.gauge", ".align.mode", ".kit.threshold", ".kit.detail"})
                    l.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{juce::String(lane) + s, 1},
                                                                      juce::String(lane) + s,
                                                                      juce::NormalisableRange<float>(0.0f, 1.0f), 0.0f));
            return l;
        }
        P() : state(*this, nullptr, "P", layout()) {}
        juce::AudioProcessorValueTreeState state;
    } p;
    juce::PropertySet settings;
    ViewState viewState(&settings);
    kv6::test::FakePages fakes;
    ShellEditor shell(p.state, viewState, fakes.factory());
    struct Case {
        const char* id;
        float value;
        EF field;
        int lane;
        float cached;
    };
    for (const Case c : {Case{"kick.hand", 0.5f, EF::Hand, 0, 1.0f}, Case{"kick.hand", 0.49f, EF::Hand, 0, 0.0f},
                         Case{"toms.align.mode", 0.5f, EF::AlignMode, 3, 1.0f},
                         Case{"toms.align.mode", 0.49f, EF::AlignMode, 3, 0.0f},
                         Case{"ride.kit.detail", 0.25f, EF::KitDetail, 4, 0.25f}}) {
        p.state.getParameter(c.id)->setValueNotifyingHost(c.value);
        shell.syncEngineFields();
        fakes.edit->viewModel.queryEngineField = nullptr;
        EXPECT_EQ(fakes.edit->viewModel.engineField(c.field, c.lane), c.cached) << c.id << " " << c.value;
    }
}

TEST_F(SyncTest, MirrorBurstFromAnotherThread)
{
    auto* parameter = processor.state.getParameter("snare.kit.threshold");
    const int before = shell->engineMirror->syncs;
    std::atomic<bool> finished{false};
    std::thread t([&] {
        for (int i = 0; i < 10000; ++i)
            parameter->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(-12.0f));
        finished = true;
    });
    while (!finished)
        settle(5);
    t.join();
    settle(80);
    settleUntil([&] { return shell->engineMirror->syncs > before && !shell->engineMirror->pending; });
    const int syncs = shell->engineMirror->syncs - before;
    EXPECT_GE(syncs, 1);
    EXPECT_LT(syncs, 1000);
    model().queryEngineField = nullptr;
    EXPECT_NEAR(model().engineField(EF::KitThreshold, 1), -12.0f, 1.0e-3f);

    // Many notifications before a drain give one sync.
    const int at = shell->engineMirror->syncs;
    for (int i = 0; i < 50; ++i)
        shell->engineMirror->parameterChanged("kick.hand", 1.0f);
    shell->engineMirror->drain();
    shell->engineMirror->drain();
    EXPECT_EQ(shell->engineMirror->syncs, at + 1);

    // The mode mirror drains in the engine mirror's tick: a change raised on another
    // thread still reaches one sync.
    const int modeAt = shell->modeMirror->syncs;
    std::thread([&] { shell->modeMirror->parameterChanged("input.mode", 0.0f); }).join();
    settleUntil([&] { return shell->modeMirror->syncs > modeAt; });
    EXPECT_EQ(shell->modeMirror->syncs, modeAt + 1);
}

TEST_F(SyncTest, SetEngineField)
{
    auto& m = model();
    auto& history = shell->undoHost.history;
    history.clearUndoHistory();
    m.selectedLane = 1;
    // Command path: one undo entry per change, named by the field.
    struct Case {
        EF field;
        float value;
        const char* name;
    };
    const float handNow = m.engineField(EF::Hand, 1);
    for (const Case c : {Case{EF::Hand, 1.0f - handNow, "Zem setting"}, Case{EF::KitThreshold, -30.0f, "Kit threshold"},
                         Case{EF::KitDetail, 50.0f, "Kit detail"}}) {
        m.setEngineField(c.field, c.value);
        EXPECT_EQ(history.getUndoDescription(), c.name);
        EXPECT_NEAR(m.engineField(c.field, 1), c.value, 1.0e-3f);
    }
    EXPECT_EQ(processor.raw("snare.hand"), 1.0f - handNow);
    history.undo();
    EXPECT_NEAR(processor.raw("snare.kit.detail"), 100.0f, 1.0e-3f);
    history.redo();

    // Unchanged and non-finite values make no entry.
    const int undoCount = history.getUndoDescriptions().size();
    m.setEngineField(EF::Hand, 1.0f - handNow);
    m.setEngineField(EF::KitDetail, std::nanf(""));
    EXPECT_EQ(history.getUndoDescriptions().size(), undoCount);

    // Gesture path: writes each time, no entry; another field in the middle makes its own.
    m.pendingEngineEdit = {true, EF::KitDetail, 3, 0.0f, 0.0f};
    for (const float v : {10.0f, 20.0f, 30.0f})
        m.setEngineField(EF::KitDetail, v);
    EXPECT_EQ(history.getUndoDescriptions().size(), undoCount);
    EXPECT_NEAR(processor.raw("toms.kit.detail"), 30.0f, 1.0e-3f);
    m.setEngineField(EF::KitThreshold, -50.0f);
    EXPECT_EQ(history.getUndoDescriptions().size(), undoCount + 1);
    EXPECT_NEAR(processor.raw("snare.kit.threshold"), -50.0f, 1.0e-3f);
}

TEST_F(SyncTest, InputModeSyncPass)
{
    int standalone = 0, polls = 0, changes = 0;
    shell->refreshStandalone = [&standalone] { ++standalone; };
    shell->pollNow = [&polls] { ++polls; };
    model().onViewChanged = [&changes] { ++changes; };
    setMode(0);
    shell->syncInputMode();
    ASSERT_EQ(model().viewMode, 2);
    changes = 0;
    const int editSyncs = fakes.edit->viewModeSyncs, refreshes = fakes.library->refreshes;
    setMode(2);
    shell->syncInputMode();
    EXPECT_EQ(model().viewMode, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(fakes.library->kitMode);
    EXPECT_EQ(fakes.mix->stageMode, 2);
    // A second pass leaves the model alone and still re-syncs the pages and the hooks.
    shell->syncInputMode();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(fakes.edit->viewModeSyncs, editSyncs + 2);
    EXPECT_EQ(fakes.library->refreshes, refreshes + 2);
    EXPECT_EQ(standalone, 3);
    EXPECT_EQ(polls, 3);

    // The mirror runs the pass on the message thread after a host change.
    setMode(1);
    EXPECT_TRUE(settleUntil([&] { return model().viewMode == 1; }));
    EXPECT_FALSE(fakes.library->kitMode);
}

TEST_F(SyncTest, LibraryKitMode)
{
    // The shell only switches the models' kit mode; what that does to the rows is the
    // library model's own (its tests).
    struct Model : kv6::ui::shell::LibraryViewModel {
        std::vector<bool> calls;
        void setKitMode(bool kit) override
        {
            kitMode = kit;
            calls.push_back(kit);
        }
    };
    Model a, b, pane;
    fakes.library->models[0] = &a;
    fakes.library->models[1] = &b;
    fakes.edit->paneModels[0] = &pane;
    juce::Component kitChild;
    fakes.library->kitModeChild = &kitChild;
    setMode(2);
    shell->syncLibraryViewMode();
    for (const Model* m : {&a, &b, &pane})
        EXPECT_EQ(m->calls, std::vector<bool>{true});
    EXPECT_TRUE(kitChild.isVisible());
    setMode(1);
    shell->syncLibraryViewMode();
    EXPECT_FALSE(kitChild.isVisible());
    for (const Model* m : {&a, &b, &pane})
        EXPECT_EQ(m->calls, (std::vector<bool>{true, false}));
}

}  // namespace
