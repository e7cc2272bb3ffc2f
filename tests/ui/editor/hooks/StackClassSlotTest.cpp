// Stacked samples and the tom and hi-hat class slots over the real processor and
// its editor: undoable adds and removes of stacked samples, and kits written by the
// kit writer loaded into class slots, with their articulation picked from the audio.
#include "ui/editor/RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "../../../audio/sources/KitFixtures.h"

#include "format/instruments/Instrument.h"
#include "ui/editor/hooks/ClassSlotEdit.h"
#include "ui/editor/hooks/ClassSlotPick.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/hooks/EditPageHooks.h"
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
    loadInto(3, kit);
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
    loadInto(1, kit);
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
    // Back in Kit mode the lane's kit returns from the kit-load pool.
    ASSERT_TRUE(pumpUntil([&] { return stacks().site.instruments.lanes[1].load() != nullptr; }, 10000));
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


// --- the articulation pick ------------------------------------------------------------

TEST(ClassSlotPick, CandidatesPickByLadderPositionAndTomRoute)
{
    using core::ClassSlotCandidate;
    const std::vector<ClassSlotCandidate> three{{1, "A", -1.0f}, {2, "B", -1.0f}, {3, "C", -1.0f}};
    const std::vector<ClassSlotCandidate> two{{4, "A", -1.0f}, {9, "B", -1.0f}};
    struct Case {
        const char* what;
        const std::vector<ClassSlotCandidate>* list;
        bool hat;
        int classIndex;
        int pick;
    };
    const std::vector<ClassSlotCandidate> none;
    // Hi-hat thresholds for three: 0.25 and 0.75 against F = 0, 0.6315, 1; for two:
    // 0.5 against 0.6315.
    const Case cases[] = {
        {"hat class 0 of three: the first", &three, true, 0, 1},
        {"hat class 1 of three: the middle", &three, true, 1, 2},
        {"hat class 2 of three: the last", &three, true, 2, 3},
        {"hat class 1 of two: the second", &two, true, 1, 9},
        {"hat class 0 of two", &two, true, 0, 4},
        {"hat class 3: outside the lane", &three, true, 3, 0},
        {"hat class -1", &three, true, -1, 0},
        {"tom class 4: outside the lane", &three, false, 4, 0},
        {"no candidates", &none, true, 1, 0},
        // Unmeasured toms without order words follow their numbers: the highest
        // number is the floor tom.
        {"tom class 0 of three unmeasured", &three, false, 0, 3},
        {"tom class 3 of three unmeasured", &three, false, 3, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::pickFromCandidates(*c.list, c.hat, c.classIndex, false, 0), c.pick) << c.what;

    // Measured toms order by pitch, lowest first: 90 Hz floor, 200 Hz high.
    const std::vector<ClassSlotCandidate> measured{{1, "A", 200.0f}, {2, "B", 90.0f}, {3, "C", 140.0f}};
    EXPECT_EQ(core::pickFromCandidates(measured, false, 0, false, 0), 2);
    EXPECT_EQ(core::pickFromCandidates(measured, false, 3, false, 0), 1);
    // A named ladder puts Closed before Open: a pick at the first position gives the
    // list's first entry, a later one walks the ladder order.
    const std::vector<ClassSlotCandidate> named{{1, "Open", -1.0f}, {2, "Half", -1.0f}, {3, "Closed", -1.0f}};
    EXPECT_EQ(core::pickFromCandidates(named, true, 0, false, 0), 1);
    EXPECT_EQ(core::pickFromCandidates(named, true, 2, false, 0), 1);
    EXPECT_EQ(core::pickFromCandidates(named, true, 1, false, 0), 2);
    // Pedal sounds skipped while the option is set: Closed, Pedal Chick, Open leaves
    // two candidates, class 1 the second of them.
    const std::vector<ClassSlotCandidate> pedal{{1, "Closed", -1.0f}, {2, "Pedal Chick", -1.0f}, {3, "Open", -1.0f}};
    EXPECT_EQ(core::pickFromCandidates(pedal, true, 1, true, 0b010), 3);
}

// --- class slots with real kits ----------------------------------------------------------

class ClassSlotKits : public StackClassSlot {
protected:
    std::vector<std::pair<std::uint16_t, std::vector<std::int64_t>>> events;
    void SetUp() override
    {
        StackClassSlot::SetUp();
        if (editor == nullptr)
            return;
        editor->editPageRoom->event = [this](std::uint16_t code, const diag::EventValues& v) {
            std::vector<std::int64_t> values;
            for (std::size_t i = 0; i < v.count; ++i)
                values.push_back(v.values[i].integer);
            events.emplace_back(code, values);
        };
    }
    // Three toms named without order words, at 200, 90 and 140 Hz.
    std::string tomKit(const char* name = "Toms.zem")
    {
        KitSpec spec;
        spec.articulations = {{1, "A"}, {2, "B"}, {3, "C"}};
        const double pitches[] = {200.0, 90.0, 140.0};
        for (int a = 0; a < 3; ++a)
            spec.rows.push_back(KitRow{1, static_cast<std::uint64_t>(a + 1), 1, decayingTone(pitches[a], 0.3, 0.4)});
        return writeKitFile(name, spec);
    }
    std::string hatKit(const char* name = "Hats.zem")
    {
        KitSpec spec;
        spec.articulations = {{1, "Closed"}, {2, "Half"}, {3, "Open"}};
        const double decays[] = {0.01, 0.08, 0.4};
        for (int a = 0; a < 3; ++a)
            spec.rows.push_back(KitRow{1, static_cast<std::uint64_t>(a + 1), 1, decayingTone(6000.0, decays[a], 0.5, 0.6)});
        return writeKitFile(name, spec);
    }
    // Picks the kit for the class slot and waits for the step or the notice.
    void pick(int lane, int classIndex, const std::string& path, int articulation)
    {
        const int actions = countSteps();
        editor->pickRowZem(lane, classIndex, path, articulation);
        ASSERT_TRUE(pumpUntil([&] { return countSteps() != actions || editor->getNotice() != nullptr; }, 10000));
    }
    int countSteps()
    {
        // Every recorded step and every refusal leaves an event 328 or a notice.
        int n = 0;
        for (const auto& e : events)
            n += e.first == 328 ? 1 : 0;
        return n;
    }
    int record(int lane, int classIndex) { return core::classSlotRecord(stacks(), lane, classIndex); }
    std::uint64_t identity(int lane, int classIndex) { return core::classSlotIdentity(stacks(), lane, classIndex); }
};

TEST_F(ClassSlotKits, ATomKitIsPickedByPitchAndItsStepsSwapTheSlot)
{
    setInputMode(2);
    loadInto(3, oneSampleKit("Main Toms.zem", 110.0));
    history().clearUndoHistory();
    const std::string toms = tomKit();
    pick(3, 0, toms, -1);
    EXPECT_EQ(noticeText(), "");
    ASSERT_EQ(history().getUndoDescription(), "Tom ZEM");
    // Floor: the lowest measured tom, B at 90 Hz; the record is 63 - class.
    EXPECT_EQ(record(3, 0), 63);
    auto info = backend->classSlot(3, 0);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.fileName, "Toms");
    EXPECT_EQ(info.option, 2);
    EXPECT_EQ(info.articulationName, "B");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().second, (std::vector<std::int64_t>{3, 0, 1, 63, 2}));
    const std::uint64_t serial = identity(3, 0);
    ASSERT_NE(serial, 0u);

    // The high tom of the same kit goes to record 60, the toms' class 3.
    pick(3, 3, toms, -1);
    EXPECT_EQ(record(3, 3), 60);
    EXPECT_EQ(backend->classSlot(3, 3).option, 1);  // A, 200 Hz
    // Out of range: nothing to read.
    EXPECT_FALSE(backend->classSlot(3, 4).found);
    EXPECT_FALSE(backend->classSlot(2, 3).found);
    EXPECT_FALSE(backend->classSlot(9, 0).found);

    // Clearing the slot and undoing puts the same instrument back; redo takes it out.
    backend->resetRowZem(3, 0);
    EXPECT_EQ(history().getUndoDescription(), "Tom back on the ZEM");
    EXPECT_EQ(record(3, 0), -1);
    EXPECT_EQ(stacks().stacks[3][63].present, 0);
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(identity(3, 0), serial);
    EXPECT_EQ(record(3, 0), 63);
    ASSERT_TRUE(history().redo());
    EXPECT_EQ(identity(3, 0), 0u);
    // Undo of the first pick after the clear's undo: back to the main kit.
    ASSERT_TRUE(history().undo());
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(identity(3, 3), 0u);
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(identity(3, 0), 0u);
    EXPECT_EQ(noticeText(), "");
    // A clear of an empty class slot records nothing.
    history().clearUndoHistory();
    backend->resetRowZem(3, 1);
    EXPECT_FALSE(history().canUndo());

    core::ClassSlotHistoryAction sized;
    EXPECT_EQ(sized.getSizeInUnits(), 10);
}

TEST_F(ClassSlotKits, HiHatSlotsTakeAnExplicitArticulationAndRefuseWhatChanged)
{
    setInputMode(2);
    const std::string hats = hatKit();
    pick(2, 1, hats, 3);  // an explicit articulation skips the measuring
    ASSERT_EQ(history().getUndoDescription(), "Hi-hat ZEM");
    EXPECT_EQ(record(2, 1), 58);  // 59 - class
    EXPECT_EQ(backend->classSlot(2, 1).option, 3);
    EXPECT_EQ(backend->classSlot(2, 1).articulationName, "Open");

    // Another edit replaced the kit in that slot: undo is refused with the hi-hat
    // text, and the step does nothing from then on.
    {
        std::unique_ptr<Instrument> other = std::make_unique<Instrument>();
        other->name = hats;
        voices::setStackInstrument(stacks().site, 2, 58, other);
    }
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(noticeTitle(), "Hi-hats");
    EXPECT_EQ(noticeText(), "The hi-hats changed since this edit. This undo or redo could not be applied.");
    closeNotice();
    ASSERT_TRUE(history().redo());
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(noticeText(), "");
    EXPECT_EQ(record(2, 1), 58);

    // A tom step made in Kit mode and undone in Drum mode is refused too.
    pick(3, 2, tomKit(), 1);
    ASSERT_EQ(history().getUndoDescription(), "Tom ZEM");
    setInputMode(1);
    ASSERT_TRUE(history().undo());
    EXPECT_EQ(noticeText(), "The toms changed since this edit. This undo or redo could not be applied.");
    closeNotice();
    setInputMode(2);
}

TEST_F(ClassSlotKits, AFullLaneRefusesAndFailuresShowTheirNotice)
{
    setInputMode(2);
    // The switch carried out first: it rebuilds the lane stacks the test fills below.
    editor->timerCallback();
    ASSERT_EQ(processor->preparationRoom().inputMode.appliedInputMode, 2);
    // Every usable record in use: no room, no step, records 0 and 1 never taken.
    auto& lane = stacks().stacks[4];
    for (int r = 2; r < 64; ++r) {
        lane[static_cast<std::size_t>(r)].present = 1;
        lane[static_cast<std::size_t>(r)].path = "/kits/filler.zem";
    }
    history().clearUndoHistory();
    editor->pickRowZem(4, 0, tomKit(), 2);
    ASSERT_TRUE(pumpUntil([&] { return editor->getNotice() != nullptr; }, 10000));
    EXPECT_EQ(noticeTitle(), "Toms");
    EXPECT_EQ(noticeText(), "There is no room on this lane for another ZEM.");
    EXPECT_FALSE(history().canUndo());
    EXPECT_EQ(lane[0].present, 0);
    EXPECT_EQ(lane[1].present, 0);
    closeNotice();

    // A missing kit on a tom slot and a kit without samples on the hi-hat lane.
    struct Case {
        int lane;
        std::string path;
        const char* title;
        const char* text;
    };
    KitSpec empty;
    const std::string noSamples = writeKitFile("Empty.zem", empty);
    const Case cases[] = {
        {3, kits.getChildFile("gone.zem").getFullPathName().toStdString(), "Toms",
         "That ZEM could not be loaded for this tom because its file is missing. (Error 454)"},
        {2, noSamples, "Hi-hats", "That ZEM has no samples, so it could not be loaded for these hi-hats. (Error 454)"},
        {3, "", "Toms", "That ZEM could not be loaded for this tom because its file is missing. (Error 454)"},
    };
    for (const Case& c : cases) {
        editor->pickRowZem(c.lane, 0, c.path, -1);
        ASSERT_TRUE(pumpUntil([&] { return editor->getNotice() != nullptr; }, 10000)) << c.path;
        EXPECT_EQ(noticeTitle(), c.title) << c.path;
        EXPECT_EQ(noticeText(), c.text) << c.path;
        closeNotice();
    }
    EXPECT_FALSE(history().canUndo());

    // A build that completes after the host restored a state installs nothing and
    // says nothing.
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    editor->pickRowZem(3, 1, tomKit("Late.zem"), 1);
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pumpFor(300);
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(record(3, 1), -1);
    EXPECT_FALSE(history().canUndo());
}

// A pick asked for right after the switch to Kit mode, before the poll carried the
// switch out, lands in Kit mode's lanes: the poll's late switch once swapped it away.
TEST_F(ClassSlotKits, APickRightAfterTheSwitchToKitModeStaysThere)
{
    setInputMode(2);
    pick(3, 1, tomKit(), 1);
    ProcessorAccess::pollRoom(*processor).tick();
    pumpFor(50);
    EXPECT_TRUE(backend->classSlot(3, 1).found);
    EXPECT_NE(record(3, 1), -1);
}

TEST_F(ClassSlotKits, BadRequestsAreRefusedOrClamped)
{
    setInputMode(2);
    const std::string toms = tomKit();
    history().clearUndoHistory();
    // Lanes outside 0..5 never reach the road: the tom notice at once, nothing recorded.
    for (const int lane : {-1, 6, 9}) {
        editor->pickRowZem(lane, 0, toms, 2);
        ASSERT_NE(editor->getNotice(), nullptr) << lane;
        EXPECT_EQ(noticeTitle(), "Toms") << lane;
        EXPECT_EQ(noticeText(), "That ZEM could not be loaded for this tom. It may be damaged, or it may not be a "
                                "Kolvaren ZEM. (Error 454)")
            << lane;
        closeNotice();
        backend->resetRowZem(static_cast<std::uint8_t>(lane & 0xFF), 0);
        EXPECT_FALSE(core::classSlotInfo(stacks(), lane, 0).found) << lane;
        EXPECT_EQ(core::classSlotRecord(stacks(), lane, 0), -1) << lane;
    }
    EXPECT_FALSE(history().canUndo());
    // Articulations outside 1..16 are stored as none; 0 skips the measuring too.
    struct Case {
        int classIndex;
        int articulation;
    };
    for (const Case c : {Case{1, 40}, Case{2, 17}, Case{3, 0}}) {
        pick(3, c.classIndex, toms, c.articulation);
        EXPECT_EQ(noticeText(), "") << c.articulation;
        const auto info = backend->classSlot(3, c.classIndex);
        EXPECT_TRUE(info.found) << c.articulation;
        EXPECT_EQ(info.option, 0) << c.articulation;
        // Three sounds with samples: the name of the first one plays.
        EXPECT_EQ(info.articulationName, "A") << c.articulation;
    }
    // Clearing a class the lane does not have records nothing.
    history().clearUndoHistory();
    backend->resetRowZem(2, 3);
    backend->resetRowZem(3, 4);
    EXPECT_FALSE(history().canUndo());
}
}  // namespace
}  // namespace kv6::test
