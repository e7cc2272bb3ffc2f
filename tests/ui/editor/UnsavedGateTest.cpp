// The editor's unsaved-load gate: which lanes hold unsaved edits, what the prompt
// says, saving and discarding, the prompt raised and answered through the overlay
// host, and the library import's progress on the library page.
#include "DropFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "library/scan/ImportJob.h"
#include "runtime/AppDataFolder.h"
#include "ui/shell/UnsavedLoad.h"

namespace kv6::test {
namespace {

using ui::shell::UnsavedLoadPrompt;
using ui::shell::unsavedload::Answer;

// Tests steer the editor by writing kits.facts and read the outcome back from kits.calls, the
// logged events, the notice and the disk. unsavedKit is a real file in the folder of kits.id under
// "Unsaved", so checks on its place and existence run against the file system.
class UnsavedGate : public DropFixture {
protected:
    juce::File unsavedKit;
    void SetUp() override
    {
        DropFixture::SetUp();
        makeWithKits();
        // The file stays empty on purpose: it passes as an existing unsaved file, yet the kit
        // reader refuses it with code 3. A test that needs a loadable kit must write one over it.
        unsavedKit = touch(appDataFolder().getChildFile("Unsaved").getChildFile(kits.id).getChildFile("Edit-1.zem"));
    }
    // Puts the kit edit on one lane and points it back at unsavedKit. A test that wants another
    // unsavedPath must therefore set it after this call. The per-lane laneUnsaved flags are left
    // alone and have to be set separately.
    void editing(int lane, const std::string& source = {}, int kind = 0)
    {
        kits.facts.active = true;
        kits.facts.lane = lane;
        kits.facts.unsavedPath = unsavedKit.getFullPathName().toStdString();
        kits.facts.sourcePath = source;
        kits.facts.kind = kind;
    }
    // Null both when no modal is up and when the modal is of another type.
    UnsavedLoadPrompt* prompt() { return dynamic_cast<UnsavedLoadPrompt*>(shell().overlayHost.modal.get()); }
};

TEST_F(UnsavedGate, WhichLanesHoldUnsavedEdits)
{
    EXPECT_FALSE(editor->laneHasUnsavedEdits(1));
    // The lane's own flag is enough, with no kit edit set up for it.
    kits.facts.laneUnsaved[5] = true;
    EXPECT_TRUE(editor->laneHasUnsavedEdits(5));
    EXPECT_FALSE(editor->laneHasUnsavedEdits(6));
    EXPECT_FALSE(editor->laneHasUnsavedEdits(-1));
    // Second way to count: lane 0 has no flag, but the active kit edit is on it and its file is in
    // place. Lane 1 shows that the edit marks its own lane and no other.
    editing(0);
    EXPECT_TRUE(editor->laneHasUnsavedEdits(0));
    EXPECT_FALSE(editor->laneHasUnsavedEdits(1));
    // The unsaved file must exist inside "Unsaved".
    kits.facts.unsavedPath = "/tmp/elsewhere.zem";
    EXPECT_FALSE(editor->laneHasUnsavedEdits(0));
    // A drop kit of the lane, its file in "Unsaved".
    kits.facts.dropKitPresent = true;
    // Third way to count, resting on dropKitPresent, the lane's drop source and its kit path
    // together. Changing just the path to one outside "Unsaved" turns the answer to false.
    kits.facts.laneDropSources[3] = true;
    kits.facts.laneKitPath[3] = unsavedKit.getFullPathName().toStdString();
    EXPECT_TRUE(editor->laneHasUnsavedEdits(3));
    kits.facts.laneKitPath[3] = "/tmp/library/kit.zem";
    EXPECT_FALSE(editor->laneHasUnsavedEdits(3));
}

TEST_F(UnsavedGate, PromptFactsFollowTheSourceAndKind)
{
    const juce::File saveDir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("saves");
    // The temp folder outlives a run, so a leftover Untitled_2.zem could shift the number expected
    // below.
    saveDir.deleteRecursively();
    touch(saveDir.getChildFile("Untitled.zem"));
    touch(saveDir.getChildFile("Untitled_1.zem"));
    settings->setValue("ui.zemedit.saveDir", saveDir.getFullPathName());
    editing(2);
    auto facts = editor->unsavedPromptFacts(2);
    EXPECT_EQ(facts.title, "Save changes to Untitled?");
    EXPECT_TRUE(facts.askName);
    // Untitled.zem and Untitled_1.zem are taken in the save folder, so the next free name is
    // Untitled_2.
    EXPECT_EQ(facts.suggestedName, "Untitled_2");
    // An empty file is no kit: the name load fails with the reader's code and says so.
    EXPECT_EQ(events("D 0x0C11"), std::vector<std::string>{"D 0x0C11 2 3"});
    // A source of kind 0 or 3 saves without a name; 1, 2 and 4 ask.
    for (const int kind : {0, 1, 2, 3, 4}) {
        // The suggestion is "Big Room_1" although the save folder holds no Big Room.zem: with a
        // source, the numbering starts at 1 instead of offering the source's own name. When no
        // name is asked, the suggestion is empty.
        editing(2, "/library/Big Room.zem", kind);
        facts = editor->unsavedPromptFacts(2);
        EXPECT_EQ(facts.title, "Save changes to Big Room?") << kind;
        EXPECT_EQ(facts.askName, kind == 1 || kind == 2 || kind == 4) << kind;
        EXPECT_EQ(facts.suggestedName, facts.askName ? "Big Room_1" : "") << kind;
    }
    // A source inside "Unsaved" counts as none.
    editing(2, unsavedKit.getFullPathName().toStdString(), 0);
    // Kind 0 is used because it does not ask when the source lies elsewhere, so a true here can
    // come only from the place of the source.
    EXPECT_TRUE(editor->unsavedPromptFacts(2).askName);
    // Another lane: the name of its kit, or Untitled.
    kits.facts.laneKitPath[4] = "/library/Tight Snare.zem";
    EXPECT_EQ(editor->unsavedPromptFacts(4).title, "Save changes to Tight Snare?");
    EXPECT_FALSE(editor->unsavedPromptFacts(4).askName);
    EXPECT_EQ(editor->unsavedPromptFacts(5).title, "Save changes to Untitled?");
    // Lane 9 does not exist; the title falls back to Untitled.
    EXPECT_EQ(editor->unsavedPromptFacts(9).title, "Save changes to Untitled?");
}

TEST_F(UnsavedGate, SaveFailsHonestlyAndTheLoadDoesNotRun)
{
    // The load is requested for lane 1 in each case, while editLane says where the kit edit is.
    // event is the complete expected log line.
    struct Case {
        const char* what;
        int editLane;
        std::string path;
        const char* event;
    };
    const std::string inUnsaved = unsavedKit.getFullPathName().toStdString();
    const Case cases[] = {
        {"another lane", 3, inUnsaved, "D 0x0C13 1"},
        {"not an unsaved kit", 1, "/tmp/outside.zem", "D 0x0C14 1 | outside.zem"},
        {"an empty file is no kit", 1, inUnsaved, "D 0x0C15 1 3"},
    };
    for (const Case& c : cases) {
        // The event checks compare whole lists, so lines from the previous case must be gone.
        diag::testhooks::reset();
        editing(c.editLane);
        // Has to follow editing(), which sets unsavedPath back to the fixture's file.
        kits.facts.unsavedPath = c.path;
        // The flag makes the gate hold the load in each case, even where the edit is on lane 3 or
        // its path is outside "Unsaved".
        kits.facts.laneUnsaved[1] = true;
        int loads = 0;
        editor->loadGate.request(1, [&] { ++loads; });
        editor->loadGate.resolve(editor->loadGate.pendingToken, Answer::Save, "Mine");
        EXPECT_EQ(loads, 0) << c.what;
        EXPECT_EQ(events("D 0x0C10"), (std::vector<std::string>{"D 0x0C10 2 1 | Untitled", "D 0x0C10 4 1"})) << c.what;
        // The first eight characters are the event's code, for example "D 0x0C13", so this
        // collects each line of that code and would also show a duplicate.
        const auto saveLines = events(std::string(c.event).substr(0, 8));
        EXPECT_EQ(saveLines, std::vector<std::string>{c.event}) << c.what;
        ASSERT_NE(editor->getNotice(), nullptr) << c.what;
        EXPECT_EQ(editor->getNotice()->title, "Cannot save the ZEM");
        EXPECT_TRUE(unsavedKit.existsAsFile());  // nothing of the edits is lost
    }
    // A real kit loads, and its name titles the prompt; the save folder this home gives
    // does not exist, so the kit editor's writer refuses with its code (455) and the file
    // stays.
    KitSpec spec;
    spec.rows.push_back(KitRow{1, 1, 1, toneAudio(3000, 1, 0.5, 44100, 3)});
    ASSERT_FALSE(writeKit(spec, unsavedKit.getFullPathName().toStdString()).empty());
    // Compared after the failed save: an unchanged size shows that the kit was neither emptied nor
    // replaced by another of a different length.
    const juce::int64 size = unsavedKit.getSize();
    diag::testhooks::reset();
    editing(1);
    kits.facts.laneUnsaved[1] = true;
    int loads = 0;
    editor->loadGate.request(1, [&] { ++loads; });
    editor->loadGate.resolve(editor->loadGate.pendingToken, Answer::Save, "Mine");
    EXPECT_EQ(loads, 0);
    // No 0x0C15 line means the kit was read this time, so the save got further and failed in the
    // writer. The reset above matters here, since the last case of the table logged that very
    // code.
    EXPECT_TRUE(events("D 0x0C15").empty());
    EXPECT_EQ(events("D 0x0C17"), std::vector<std::string>{"D 0x0C17 1 455"});
    EXPECT_EQ(unsavedKit.getSize(), size);
}

TEST_F(UnsavedGate, DontSaveRemovesTheFileClearsTheFlagThenLoads)
{
    editing(1);
    kits.facts.laneUnsaved[1] = true;
    std::vector<std::string> order;
    // The checks sit inside the load because the order is the point: the file must be gone and the
    // flag cleared before the load runs, not just by the time resolve returns.
    editor->loadGate.request(1, [&] {
        order.push_back("load");
        EXPECT_FALSE(unsavedKit.existsAsFile());
        EXPECT_FALSE(kits.facts.laneUnsaved[1]);
    });
    editor->loadGate.resolve(editor->loadGate.pendingToken, Answer::DontSave, {});
    EXPECT_EQ(kits.calls, (std::vector<std::string>{"generation", "name 1 Edit-1.zem", "clearFlag 1", "laneState 1"}));
    EXPECT_EQ(order, std::vector<std::string>{"load"});
    EXPECT_FALSE(unsavedKit.existsAsFile());
    // A path without a file name: the fields are cleared directly, event 529.
    editing(2);
    // The trailing slash leaves nothing after the last separator, so there is no file name to pass
    // on. In the calls below, clearKitEdit takes the place of the "name" call and the rest stays
    // the same.
    kits.facts.unsavedPath = unsavedKit.getParentDirectory().getFullPathName().toStdString() + "/";
    kits.calls.clear();
    editor->discardUnsavedLane(2);
    EXPECT_EQ(kits.calls, (std::vector<std::string>{"generation", "clearKitEdit", "clearFlag 2", "laneState 2"}));
    EXPECT_EQ(events("D 0x0211"), std::vector<std::string>{"D 0x0211 2"});
    kits.calls.clear();
    // A lane out of range returns before even the "generation" call.
    editor->discardUnsavedLane(6);
    EXPECT_TRUE(kits.calls.empty());
}

TEST_F(UnsavedGate, RefusalWhileTheKitEditorIsOpenIsShown)
{
    editing(1);
    shell().openZemEditor();
    int loads = 0;
    editor->loadGate.request(1, [&] { ++loads; });
    EXPECT_EQ(loads, 0);
    // Code 0 is the refusal. It is the sole 0x0C10 line, so no prompt was raised (that would log
    // code 2).
    EXPECT_EQ(events("D 0x0C10"), std::vector<std::string>{"D 0x0C10 0 1"});
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Cannot load that ZEM");
    EXPECT_TRUE(editor->getNotice()->text.contains("Save it or close the kit editor"));
    editor->loadGate.request(2, [&] { ++loads; });  // a clean lane still loads
    // The load has run by the time request returns; nothing was pumped in between.
    EXPECT_EQ(loads, 1);
}

TEST_F(UnsavedGate, PromptThroughTheOverlayHost)
{
    editing(1);
    kits.facts.laneUnsaved[1] = kits.facts.laneUnsaved[3] = true;
    std::vector<std::string> loads;
    editor->loadGate.request(1, [&] { loads.push_back("first"); });
    editor->loadGate.request(3, [&] { loads.push_back("second"); });
    // Each line holds the token, the lane and whether a name is asked: lane 1 has an edit without
    // a source, so 1; lane 3 has just its flag, so 0. The second request takes over from the
    // first.
    EXPECT_EQ(events("D 0x0C12"), (std::vector<std::string>{"D 0x0C12 1 1 1", "D 0x0C12 2 3 0"}));
    EXPECT_EQ(prompt(), nullptr);  // made a little later
    pumpFor(50);
    // Only the current token's prompt was made.
    ASSERT_NE(prompt(), nullptr);
    EXPECT_EQ(shell().overlayHost.kind, 10);
    EXPECT_EQ(prompt()->hooks.title, "Save changes to Untitled?");
    EXPECT_FALSE(prompt()->hooks.askName);
    // Kept to show that closing an answered prompt leaves the host's generation as it was.
    const int generation = shell().overlayHost.generation;
    // triggerClick posts the click as a message, so the answer arrives only while the loop is
    // pumped.
    prompt()->dontSaveButton->triggerClick();
    pumpUntil([&] { return !loads.empty(); }, 2000);
    // The superseded first load is dropped for good, not run after the second.
    EXPECT_EQ(loads, std::vector<std::string>{"second"});
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_EQ(shell().overlayHost.generation, generation);

    // Another overlay over the prompt cancels its load.
    kits.facts.laneUnsaved[3] = true;
    // The flag had to be set again because the previous answer cleared it; a lane without unsaved
    // edits would load at once and raise no prompt.
    editor->loadGate.request(3, [&] { loads.push_back("third"); });
    pumpFor(50);
    ASSERT_NE(prompt(), nullptr);
    shell().openQuantizeDialog(ui::midiview::logic::QuantizeDiv{}, [](std::optional<ui::midiview::logic::QuantizeDiv>) {});
    pumpFor(50);
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_EQ(events("D 0x0C10").back(), "D 0x0C10 7 3");
    // Token 0 means that no request is pending.
    EXPECT_EQ(editor->loadGate.pendingToken, 0u);
}

// --- the library import's progress -----------------------------------------------------------

class ImportProgress : public DropFixture {
protected:
    void SetUp() override
    {
        DropFixture::SetUp();
        makeWithKits();
    }
    // What the editor last handed to the fake library page.
    const ui::shell::LibraryPage::ImportProgress& shown() const { return fakes.library->progress; }
};

TEST_F(ImportProgress, DisplayFollowsTheJob)
{
    struct Case {
        bool active, counting, stopping;
        std::uint64_t found, done, total, imported, failed;
        const char* detail;
        const char* caption;
        float progress;
    };
    // While counting, the total is unknown and progress is -1. After that it is done / total: 3 of
    // 12 gives 0.25, and a total of 0 gives 0 instead of a division by zero. A count of 1 takes
    // the singular "zem". Stopping replaces the detail text in both phases and empties the
    // caption, which hides the button, but keeps the progress value.
    const Case cases[] = {
        {true, true, false, 0, 0, 0, 0, 0, "Looking through what you chose.", "STOP", -1.0f},
        {true, true, false, 1, 0, 0, 0, 0, "Found 1 zem to import so far.", "STOP", -1.0f},
        {true, true, false, 1234, 0, 0, 0, 0, "Found 1,234 zems to import so far.", "STOP", -1.0f},
        {true, false, false, 0, 3, 12, 3, 2, "Imported 3 of 12 zems so far. 2 could not be imported.", "STOP", 0.25f},
        {true, false, false, 0, 0, 1, 0, 0, "Imported 0 of 1 zem so far.", "STOP", 0.0f},
        {true, false, false, 0, 0, 0, 0, 0, "Imported 0 of 0 zems so far.", "STOP", 0.0f},
        {true, true, true, 5, 0, 0, 0, 0, "Stopping after the current zem.", "", -1.0f},
        {true, false, true, 0, 6, 12, 6, 0, "Stopping after the current zem.", "", 0.5f},
    };
    core::ImportRunner::ProgressView last;
    for (const Case& c : cases) {
        core::ImportRunner::ProgressView p;
        p.running = c.active;
        p.scanning = c.counting;
        p.stopRequested = c.stopping;
        p.found = c.found;
        p.done = c.done;
        p.total = c.total;
        p.imported = c.imported;
        p.failed = c.failed;
        last = p;
        editor->showImportProgress(p);
        EXPECT_TRUE(shown().visible);
        EXPECT_EQ(shown().title, "Importing zems");
        EXPECT_EQ(shown().detail, c.detail);
        EXPECT_EQ(shown().buttonCaption, c.caption) << c.detail;
        EXPECT_EQ(shown().buttonShown, juce::String(c.caption).isNotEmpty());
        EXPECT_FLOAT_EQ(shown().progress, c.progress) << c.detail;
    }
    const int layouts = fakes.library->layouts;
    editor->showImportProgress(last);  // unchanged: no new layout
    EXPECT_EQ(fakes.library->layouts, layouts);
    // A default view is not running, which hides the display at the cost of exactly one layout.
    editor->showImportProgress({});
    EXPECT_FALSE(shown().visible);
    EXPECT_EQ(fakes.library->layouts, layouts + 1);
}

TEST_F(ImportProgress, ResultLogsOnceWithCapsAndShowsItsNotice)
{
    // The construction's own lines (the library locations' start-up event, 0x0716) are
    // not the import's.
    diag::testhooks::reset();
    lib::ImportResult r;
    // 60 imported and 55 skipped paths both exceed the cap of 50 lines per list, while the logged
    // totals stay uncapped.
    for (int i = 0; i < 60; ++i)
        r.importedPaths.push_back("/kits/k" + std::to_string(i) + ".zem");
    for (int i = 0; i < 55; ++i)
        r.skippedPaths.push_back("/in/s" + std::to_string(i) + ".wav");
    r.title = "Some samples were not imported";
    r.text = "55 files were skipped.";
    // The values all differ, so two swapped fields would show up in the log lines.
    r.k1 = 7;
    r.k2 = 2;
    r.k3 = 3;
    r.k4 = 4;
    r.k5 = 5;
    r.k6 = 1;
    r.k7 = 9;
    // Each fault holds a number, a step, an error code and a flag for Windows codes. The first has
    // step and code 0 and gets no 0x0719 line; the other two do.
    r.writeFaults = {{11, 0, 0, false}, {12, 3, 5, true}, {13, 4, 28, false}};
    editor->finishImport(r);
    // The prefix gathers the codes 0x0710 to 0x071F in the order logged, so the comparison below
    // also catches extra or misplaced lines.
    const auto lines = events("D 0x071");
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back("D 0x0710 55 | k" + std::to_string(i) + ".zem");
    expected.push_back("D 0x0715 60 2 3 4 1 9 7");
    expected.push_back("D 0x0711 7 2 3 0");
    expected.push_back("D 0x0713 4");
    expected.push_back("D 0x071A 5");
    expected.push_back("D 0x0711 7 0 3 11");
    expected.push_back("D 0x0711 7 1 3 12");
    // The class is computed by the same function, so this checks that the code and flag are passed
    // on, not how errors are classed.
    expected.push_back("D 0x0719 1 3 " + std::to_string(core::classifyIoError(5, true)) + " 5 1");
    expected.push_back("D 0x0711 7 2 3 13");
    expected.push_back("D 0x0719 2 4 " + std::to_string(core::classifyIoError(28, false)) + " 28 0");
    for (int i = 0; i < 50; ++i)
        expected.push_back("D 0x0712 " + std::to_string(i) + " 55");
    EXPECT_EQ(lines, expected);
    // One browse for the whole import, not one per path.
    EXPECT_EQ(fakes.library->browsed.size(), 1u);
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Some samples were not imported");
}

TEST_F(ImportProgress, NoticeDetailsAndEmptyTitles)
{
    lib::ImportResult r;
    r.title = "Cannot import samples";
    // The details come from the second fault, the one with a step. The third has an error code but
    // step 0, and its code 2 does not appear as os_error.
    r.writeFaults = {{1, 0, 0, false}, {2, 3, 5, true}, {3, 0, 2, false}};
    editor->finishImport(r);
    ASSERT_NE(editor->getNotice(), nullptr);
    juce::StringPairArray expected;
    expected.set("import_step", "3");
    expected.set("os_error_class", juce::String(core::classifyIoError(5, true)));
    // "win" comes from the fault's flag, 5 from its error code.
    expected.set("os_error", "win5");
    expected.set("import_write_faults", "2");
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::importNoticeDetails(r), expected);
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::importNoticeDetails({}).size(), 0);
    EXPECT_TRUE(fakes.library->browsed.empty());  // nothing was imported

    // An empty title logs but shows nothing.
    editor->getShell()->removeChildComponent(editor->getNotice());
    lib::ImportResult quiet;
    quiet.importedPaths = {"/kits/a.zem"};
    diag::testhooks::reset();
    const auto* before = editor->getNotice();
    editor->finishImport(quiet);
    EXPECT_EQ(editor->getNotice(), before);
    // The number is the count of skipped paths, here 0, and the text is the file name without its
    // folder.
    EXPECT_EQ(events("D 0x0710"), std::vector<std::string>{"D 0x0710 0 | a.zem"});
}

}  // namespace
}  // namespace kv6::test
