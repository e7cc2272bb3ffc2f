// The shell's hooks into the edit page: the channel-trims drag and its undo, the
// library caption of the selected lane's zem, and the alignment toggle.
#include "EngineFixture.h"
#include "support/FakeEditBackend.h"

#include "ui/edit/model/Commands.h"

#include <stdexcept>

using namespace kv6::ui::shell;
using kv6::test::EngineShellTest;
namespace edit = kv6::ui::edit;

namespace {

class EditHooksTest : public EngineShellTest {
protected:
    TrimDrag startDrag(bool all, int channel, float offset)
    {
        TrimDrag d;
        d.context = model().captureContext();
        d.target = {1, -1};
        d.before = model().layerTrims(d.target);
        d.allChannels = all;
        d.channel = channel;
        d.offsetDb = offset;
        d.active = true;
        // The panel previews the live trims while it drags.
        model().applyLayerTrims(d.target, d.key, liveTrims(d));
        return d;
    }
};

TEST_F(EditHooksTest, LiveTrimsClamp)
{
    TrimDrag d;
    d.before = {0.0f, -39.0f, 5.0f, 2.0f, -10.0f, 6.0f};
    struct Case {
        bool all;
        int channel;
        float offset;
        edit::Trims expected;
    };
    const Case cases[] = {{true, 0, 3.0f, {3.0f, -36.0f, 6.0f, 5.0f, -7.0f, 6.0f}},
                          {true, 0, -5.0f, {-5.0f, -40.0f, 0.0f, -3.0f, -15.0f, 1.0f}},
                          {false, 2, 10.0f, {0.0f, -39.0f, 6.0f, 2.0f, -10.0f, 6.0f}},
                          {false, 1, -10.0f, {0.0f, -40.0f, 5.0f, 2.0f, -10.0f, 6.0f}}};
    for (const auto& c : cases) {
        d.allChannels = c.all;
        d.channel = c.channel;
        d.offsetDb = c.offset;
        EXPECT_EQ(liveTrims(d), c.expected) << c.all << " " << c.channel << " " << c.offset;
    }
}

TEST_F(EditHooksTest, TrimDragsAndUndo)
{
    auto& page = *fakes.edit;
    auto& history = shell->undoHost.history;
    const edit::LayerRef address{1, -1};
    ASSERT_EQ(model().selectedLane, 1);
    ASSERT_EQ(model().layerTrims(address), (edit::Trims{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));

    // A drag that ends where it started records nothing.
    page.trimDrag = startDrag(true, 0, 0.0f);
    page.finishTrimDrag();
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(page.trimDrag.active);

    // Each drag is its own "Channel trims" step; undo walks back one drag at a time.
    page.trimDrag = startDrag(true, 0, 4.0f);
    page.finishTrimDrag();
    EXPECT_EQ(history.getUndoDescription(), "Channel trims");
    page.trimDrag = startDrag(true, 0, 4.0f);
    page.finishTrimDrag();
    EXPECT_EQ(model().layerTrims(address)[0], 6.0f);  // clamped at +6
    EXPECT_EQ(history.getUndoDescriptions().size(), 2);
    history.undo();
    EXPECT_EQ(model().layerTrims(address), (edit::Trims{4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f}));
    history.undo();
    EXPECT_EQ(model().layerTrims(address), (edit::Trims{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    history.redo();
    history.redo();
    EXPECT_EQ(model().layerTrims(address)[3], 6.0f);

    // A single channel is a "Panel setting".
    page.trimDrag = startDrag(false, 4, -50.0f);
    page.finishTrimDrag();
    EXPECT_EQ(history.getUndoDescription(), "Panel setting");
    EXPECT_EQ(model().layerTrims(address)[4], -40.0f);

    // Two drags on one layer with a step of another name between them stay two steps;
    // one undo takes back only the second drag.
    history.clearUndoHistory();
    model().applyLayerTrims(address, 0, edit::Trims{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    page.trimDrag = startDrag(true, 0, 2.0f);
    page.finishTrimDrag();
    ParamUndo gate(&processor.state);
    gate.host = &shell->undoHost;
    gate.setParameters({"snare.gate.thresh"});
    processor.setRaw("snare.gate.thresh", -30.0f);
    gate.commit("Gate threshold", false);
    ASSERT_EQ(history.getUndoDescription(), "Gate threshold");
    page.trimDrag = startDrag(true, 0, 3.0f);
    page.finishTrimDrag();
    EXPECT_EQ(history.getUndoDescriptions(), (juce::StringArray{"Channel trims", "Gate threshold", "Channel trims"}));
    history.undo();
    EXPECT_EQ(model().layerTrims(address), (edit::Trims{2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}));
    EXPECT_NEAR(processor.raw("snare.gate.thresh"), -30.0f, 1e-3f);
    history.undo();
    EXPECT_EQ(history.getUndoDescription(), "Channel trims");

    // Picking an input mode mid-drag commits it.
    history.clearUndoHistory();
    page.trimDrag = startDrag(true, 0, -1.0f);
    shell->titleBar.inputModeGroup->pick(2);
    EXPECT_TRUE(history.getUndoDescriptions().contains("Channel trims"));

    // A changed selection rolls the preview back and records nothing.
    history.clearUndoHistory();
    const auto before = model().layerTrims(address);
    page.trimDrag = startDrag(true, 0, -3.0f);
    model().selectedLane = 4;
    page.finishTrimDrag();
    EXPECT_EQ(model().layerTrims(address), before);
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(page.calls.back(), "repaintLayers");
    // When the edit no longer applies, the preview is left as it is.
    page.editCurrent = false;
    page.trimDrag = startDrag(false, 0, -3.0f);
    model().selectedLane = 1;
    page.finishTrimDrag();
    EXPECT_EQ(model().layerTrims(address)[0], before[0] - 3.0f);
}

TEST_F(EditHooksTest, LibraryCaption)
{
    auto& library = *fakes.library;
    auto& page = *fakes.edit;
    juce::Component caption;
    juce::TextButton editZem;
    library.captionComponent = &caption;
    library.editZemButton = &editZem;
    auto& backend = page.backend;
    const juce::String dash = juce::String(juce::CharPointer_UTF8(" \xe2\x80\x94 "));
    const juce::String dot = juce::String(juce::CharPointer_UTF8(" \xc2\xb7 "));

    struct Case {
        bool noZem;
        int entries;
        const char* entry;
        std::vector<edit::EditBackend::StackSlotInfo> slots;
        int edited;
        juce::String first, second, line;
        bool stack, editEnabled;
    };
    const Case cases[] = {
        {true, 0, "", {}, -1, "", "", "", false, false},
        {false, 1, "Hard", {}, -1, "Maple", "", "", false, true},
        {false, 3, "  Rim  ", {}, -1, "Maple", " (Rim)", "", false, true},
        {false, 1, "", {{4, "Maple"}, {9, "Brass"}}, -1, "Stack", "", "Stack" + dash + "Maple" + dot + "Brass", true, true},
        {true, 0, "", {{4, "Maple"}, {9, "Brass"}}, 9, "Stack (editing: Brass)", "",
         "Stack (editing: Brass)" + dash + "Maple" + dot + "Brass", true, false},
    };
    for (const auto& c : cases) {
        backend.caption = {!c.noZem, c.noZem ? "" : "Maple", "", "ZEM 6"};
        backend.sampleNames.assign(static_cast<std::size_t>(c.entries), "Hard");
        if (c.entries > 0)
            backend.sampleNames[0] = c.entry;
        backend.activeSample = 1;
        page.stackSlots = c.slots;
        page.stackEditedId = c.edited;
        page.onEditChange();
        EXPECT_EQ(juce::String(library.captionFirst), c.first);
        EXPECT_EQ(juce::String(library.captionSecond), c.second);
        EXPECT_EQ(juce::String(library.captionLine), c.line);
        EXPECT_EQ(library.captionIsStack, c.stack);
        EXPECT_EQ(editZem.isEnabled(), c.editEnabled);
        EXPECT_EQ(caption.getDescription(), c.first + c.second);
    }
    // No change: the caption is not described again (and not repainted).
    caption.setDescription("untouched");
    shell->syncLibraryCaption();
    EXPECT_EQ(caption.getDescription(), "untouched");
}

TEST_F(EditHooksTest, AlignmentToggle)
{
    juce::ToggleButton button("Show Alignment");
    fakes.edit->alignmentButton = &button;
    int changes = 0;
    model().onViewChanged = [&changes] { ++changes; };
    fakes.edit->onToggleAlignment();
    EXPECT_TRUE(model().showAlignment);
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(changes, 1);
    // Inside a batch only the pending flag is set.
    model().batchDepth = 1;
    fakes.edit->onToggleAlignment();
    EXPECT_FALSE(button.getToggleState());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(model().notifyPending);
    model().batchDepth = 0;
    fakes.edit->alignmentButton = nullptr;
}

TEST_F(EditHooksTest, EditPageHooks)
{
    fakes.edit->onOpenTriggerRanges(3);
    EXPECT_EQ(fakes.midi->triggerRanges, std::vector<int>{3});
    const int syncs = fakes.midi->syncs;
    fakes.edit->onSyncMidi();
    EXPECT_EQ(fakes.midi->syncs, syncs + 1);
    fakes.edit->onOpenZemEditor();
    EXPECT_EQ(shell->overlayHost.kind, 5);
    fakes.mix->onOpenPmix();  // no factory: nothing replaces the kit editor
    EXPECT_EQ(shell->overlayHost.kind, 5);
}

// The shared history's undo and redo reach the edit page's backend as one batch per
// transaction, however many hit edits it holds; a throwing step still closes the batch;
// the history goes while the page still exists, and the hooks left behind do nothing.
TEST_F(EditHooksTest, UndoAndRedoReplayATransactionAsOneBatch)
{
    kv6::test::FakeEditBackend backend;
    model().attachBackend(&backend);
    auto& host = shell->undoHost;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<edit::EditCmdBase> add =
            std::make_unique<edit::cmds::SimpleEditCmd>(1, 1, 1000 * (i + 1), 0.5f);
        model().run(add, i == 0, "Add hits");
    }
    ASSERT_EQ(host.history.getNumActionsInCurrentTransaction(), 3);
    ASSERT_EQ(backend.eventsOn(1, 1).size(), 3u);
    int changes = 0;
    model().onViewChanged = [&changes] { ++changes; };

    for (const bool redo : {false, true}) {
        const int batches = backend.batchesRun;
        changes = 0;
        host.step(redo);
        EXPECT_EQ(backend.batchesRun, batches + 1) << redo;
        EXPECT_EQ(backend.batchDepth, 0);
        EXPECT_EQ(model().batchDepth, 0);
        EXPECT_EQ(changes, 1) << redo;
        EXPECT_EQ(backend.eventsOn(1, 1).size(), redo ? 3u : 0u);
    }

    // A step that throws: the exception reaches the caller, the batch is closed.
    struct Throws : juce::UndoableAction {
        bool perform() override { return true; }
        bool undo() override { throw std::runtime_error("E9002"); }
    };
    host.history.beginNewTransaction("Throws");
    host.history.perform(new Throws);
    EXPECT_THROW(host.step(false), std::runtime_error);
    EXPECT_EQ(model().batchDepth, 0);
    EXPECT_EQ(backend.batchDepth, 0);

    // The stored steps are released while the page they refer to is still there.
    struct Watch : juce::UndoableAction {
        juce::Component::SafePointer<juce::Component> page;
        bool* pageAlive;
        Watch(juce::Component* p, bool* alive) : page(p), pageAlive(alive) {}
        ~Watch() override { *pageAlive = page != nullptr; }
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    bool pageAliveAtRelease = false;
    host.history.beginNewTransaction("Watch");
    host.history.perform(new Watch(fakes.edit, &pageAliveAtRelease));
    const auto before = host.beforeStep;
    const auto after = host.afterStep;
    ASSERT_TRUE(before && after);
    model().onViewChanged = nullptr;
    model().attachBackend(nullptr);
    shell.reset();
    EXPECT_TRUE(pageAliveAtRelease);
    before();  // the page is gone: nothing to reach
    after();
}

}  // namespace
