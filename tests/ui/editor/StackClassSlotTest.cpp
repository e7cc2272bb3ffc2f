// Stacked samples and the tom and hi-hat class slots over the real processor and
// its editor: undoable adds and removes of stacked samples, and kits written by the
// kit writer loaded into class slots, with their articulation picked from the audio.
#include "RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "../../audio/sources/KitFixtures.h"

#include "format/instruments/Instrument.h"
#include "ui/editor/EditPageAdapter.h"
#include "ui/session/SessionBackend.h"
#include "ui/session/StackHistoryAction.h"
#include "ui/shell/Shell.h"

#include <cmath>

namespace kv6::test {
namespace {

constexpr double kRate = 44100.0;

// A decaying sine at `hz` with time constant `tau` seconds, 16-bit mono.
fmt::SampleAudio decayingTone(double hz, double tau, double seconds, double amp = 0.8, std::uint32_t rate = 44100)
{
    fmt::SampleAudio a;
    a.bits = 16;
    a.channels = 1;
    a.rate = rate;
    a.frames = static_cast<std::uint64_t>(seconds * rate);
    for (std::uint64_t i = 0; i < a.frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double v = amp * std::exp(-t / tau) * std::sin(2.0 * 3.14159265358979 * hz * t);
        const auto q = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
        a.pcm.push_back(static_cast<std::uint8_t>(q & 0xFF));
        a.pcm.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
    }
    return a;
}

class StackClassSlot : public RealEditorFixture {
protected:
    juce::File kits;
    ui::edit::SessionBackend* backend = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(kRate, 256, true);
        if (editor == nullptr)
            return;
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("stack-kits");
        kits.deleteRecursively();
        kits.createDirectory();
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        backend = dynamic_cast<ui::edit::SessionBackend*>(page->view.ownedBackend.get());
        ASSERT_NE(backend, nullptr);
    }
    std::string writeKitFile(const char* name, KitSpec spec)
    {
        return writeKit(spec, kits.getChildFile(name).getFullPathName().toStdString());
    }
    std::string oneSampleKit(const char* name, double hz)
    {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, decayingTone(hz, 0.05, 0.2)});
        return writeKitFile(name, spec);
    }
    void loadMain(int lane, const std::string& path)
    {
        std::optional<state::ZemLoadOutcome> outcome;
        road->loadZemAsync(lane, path, state::ZemLoadOrigin::User,
                           [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->ok()) << outcome->message;
    }
    // The input mode, played at once by the processor's poll.
    void switchMode(int index)
    {
        setInputMode(index);
        ProcessorAccess::pollRoom(*processor).tick();
    }
    state::kit::LaneStackRoom& stacks() { return *processor->preparationRoom().laneStacks; }
    const Instrument* stackCell(int lane, int record)
    {
        return stacks().site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)].load();
    }
    juce::UndoManager& history() { return editor->getShell()->undoHost.history; }
    juce::String noticeText() const { return editor->getNotice() != nullptr ? editor->getNotice()->text : ""; }
    juce::String noticeTitle() const { return editor->getNotice() != nullptr ? editor->getNotice()->title : ""; }
    void closeNotice()
    {
        if (editor->getNotice() == nullptr)
            return;
        editor->getNotice()->okButton.onClick();
        EXPECT_TRUE(pumpUntil([&] { return editor->getNotice() == nullptr; }));
    }
    std::vector<std::uint64_t> serials(int lane)
    {
        std::vector<std::uint64_t> out;
        for (const auto& e : core::StackHistoryAction::readStack(stacks().stacks[static_cast<std::size_t>(lane)],
                                                                 stacks().site.instruments, lane))
            out.push_back(e.identity);
        return out;
    }
};

TEST_F(StackClassSlot, StackedSamplesAreAddedAndRemovedAsUndoSteps)
{
    setInputMode(2);  // Kit
    // A lane without a kit has nothing to stack: the notice, and no step.
    backend->addStackSlot(3);
    EXPECT_EQ(noticeTitle(), "Stack");
    EXPECT_EQ(noticeText(), "stack add: no zem loaded");
    EXPECT_FALSE(history().canUndo());
    closeNotice();

    const std::string kit = oneSampleKit("Floor Tom.zem", 90.0);
    loadMain(3, kit);
    history().clearUndoHistory();
    backend->addStackSlot(3);
    ASSERT_TRUE(history().canUndo());
    EXPECT_EQ(history().getUndoDescription(), "Add stacked sample");
    EXPECT_EQ(noticeText(), "");
    backend->addStackSlot(3);
    auto list = backend->stackSlots(3);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].slot, 0);
    EXPECT_EQ(list[1].slot, 1);
    EXPECT_EQ(list[0].name, "Floor Tom");
    EXPECT_EQ(list[0].level, 100);
    EXPECT_EQ(stacks().stacks[3][1].path, kit);
    const auto added = serials(3);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_NE(added[0], 0u);
    EXPECT_NE(added[0], added[1]);
    // Each record has its own decoded kit, never the lane's own instrument.
    EXPECT_NE(stackCell(3, 0), stacks().site.instruments.lanes[3].load());

    // Remove the first: the second closes up, its instrument with it.
    backend->removeStackSlot(3, 0);
    EXPECT_EQ(history().getUndoDescription(), "Remove stacked sample");
    EXPECT_EQ(serials(3), (std::vector<std::uint64_t>{added[1]}));
    EXPECT_EQ(stackCell(3, 1), nullptr);
    // Undo puts the same instrument back at its place; redo takes it again.
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(serials(3), added);
    ASSERT_TRUE(history().redo());
    EXPECT_EQ(serials(3), (std::vector<std::uint64_t>{added[1]}));
    // Back to the start, then the first add again as a redo: the same kit, its own
    // record.
    ASSERT_TRUE(history().undo());
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(serials(3), (std::vector<std::uint64_t>{added[0]}));
    ASSERT_TRUE(history().undo());
    EXPECT_TRUE(serials(3).empty());
    EXPECT_EQ(stacks().stacks[3][0].present, 0);
    ASSERT_TRUE(history().redo());
    EXPECT_EQ(serials(3), (std::vector<std::uint64_t>{added[0]}));
    EXPECT_EQ(noticeText(), "");

    // The stack moved to another lane with the same entries: undo finds it there.
    {
        state::kit::TakenStackRecord moved = state::kit::takeStackRecord(stacks(), 3, 0);
        ASSERT_TRUE(state::kit::insertStackRecord(stacks(), 4, 0, moved));
    }
    ASSERT_TRUE(history().undo());
    EXPECT_TRUE(serials(4).empty());
    EXPECT_TRUE(serials(3).empty());
    EXPECT_EQ(noticeText(), "");
}

TEST_F(StackClassSlot, StackEditsRefusedAfterTheModeOrTheStackChanged)
{
    setInputMode(2);
    const std::string kit = oneSampleKit("Snare.zem", 200.0);
    loadMain(1, kit);
    history().clearUndoHistory();
    backend->addStackSlot(1);
    ASSERT_EQ(serials(1).size(), 1u);
    // Into Drum mode and back is fine; an undo while Drum plays is refused, and the
    // step is dead from then on.
    switchMode(1);
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(noticeTitle(), "Stack");
    EXPECT_EQ(noticeText(), core::kStackChangedText);
    closeNotice();
    switchMode(2);
    const auto back = serials(1);
    ASSERT_TRUE(history().redo());
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(serials(1), back);  // nothing happened
    EXPECT_EQ(noticeText(), "");
    history().clearUndoHistory();
    for (auto& e : stacks().stacks[1])
        e = state::kit::StackEntry{};
    stacks().publish(1);

    // A full stack takes no more: the notice, no step.
    history().clearUndoHistory();
    auto& lane = stacks().stacks[1];
    for (int r = 0; r < 64; ++r) {
        lane[static_cast<std::size_t>(r)].present = 1;
        if (lane[static_cast<std::size_t>(r)].path.empty())
            lane[static_cast<std::size_t>(r)].path = "/kits/filler.zem";
    }
    backend->addStackSlot(1);
    EXPECT_EQ(noticeText(), "stack add: stack full");
    EXPECT_FALSE(history().canUndo());
    closeNotice();
    for (auto& e : lane)
        e = state::kit::StackEntry{};

    // A remove whose record was replaced meanwhile: undo cannot put it back where the
    // stack no longer reads as it did.
    backend->addStackSlot(1);
    backend->addStackSlot(1);
    ASSERT_EQ(serials(1).size(), 2u);
    backend->removeStackSlot(1, 1);
    ASSERT_EQ(serials(1).size(), 1u);
    stacks().stacks[1][0].data.value = 77;  // the remaining entry is not what the step left
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(noticeText(), core::kStackChangedText);
    EXPECT_EQ(serials(1).size(), 1u);
}

}  // namespace
}  // namespace kv6::test
