// Files dropped on the editor: the plan of a drop over real file trees, what the
// drag shows over lanes, ladder rows and nothing, what the drop does, and the
// drop import through the real kit builder.
#include "DropFixture.h"

#include "runtime/AppDataFolder.h"
#include "runtime/Paths.h"
#include "ui/editor/kits/DropTargets.h"
#include "ui/zemedit/commands/ZemCommands.h"

#include <chrono>

namespace kv6::test {
namespace {

using Plan = Kolvaren6AudioProcessorEditor::DropPlan;

// Any tree left by an earlier run is deleted first, so counts and orders in a test depend only on
// what it creates itself. The tree is not removed afterwards, and two tests that share a name
// would wipe each other's files.
juce::File tempTree(const char* name)
{
    const juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    root.deleteRecursively();
    root.createDirectory();
    return root;
}

// Keeps the order and drops the folders, so an expected list can be written without knowing where
// the temporary directory lies.
std::vector<std::string> names(const std::vector<std::string>& paths)
{
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(core::pathFileName(p));
    return out;
}

class FileDrops : public DropFixture {
protected:
    void SetUp() override
    {
        DropFixture::SetUp();
        makeWithKits();
    }
};

// Each row goes through planDrop alone and nothing is dropped, so the table pins the choice of
// action, the paths kept and the number skipped apart from what the drop later does with them.
TEST_F(FileDrops, PlanTable)
{
    const juce::File root = tempTree("plan");
    const juce::File folder = root.getChildFile("Drums");
    touch(folder.getChildFile("Kick 10.wav"));
    touch(folder.getChildFile("kick 2.wav"));
    // This name has an audio extension, so only the rule about hidden files keeps it out. The
    // expected skipped count of 0 shows that neither it nor the file in the subfolder is counted
    // as skipped.
    touch(folder.getChildFile(".hidden.wav"));
    touch(folder.getChildFile("Sub/inner.wav"));
    // The upper-case extension here and on b.AIFF below checks that extensions are matched without
    // regard to case.
    const juce::File kit = touch(root.getChildFile("Room.ZEM"));
    const juce::File kit2 = touch(root.getChildFile("Other.zem"));
    const juce::File a = touch(root.getChildFile("a.wav")), b = touch(root.getChildFile("b.AIFF"));
    const juce::File text = touch(root.getChildFile("notes.txt"));
    // This file is never created. The plan still says LoadAudio, because a path is judged by its
    // extension and a missing file is left for the load to find.
    const juce::String missing = root.getChildFile("gone.flac").getFullPathName();
    struct Case {
        const char* what;
        juce::StringArray dropped;
        bool kitEditor;
        int kind;
        std::vector<std::string> files;
        int skipped;
    };
    // One audio file means LoadAudio, two or more mean ImportSamples, and a kit outranks audio:
    // {a, kit, b} keeps the kit and skips 2. With the kit editor open it is the other way round:
    // {kit, a, text} keeps a.wav and skips 2. In "/x/a.b/c" the dot belongs to the folder, and
    // "/x/y." has nothing after its dot, so both are skipped.
    const std::vector<Case> cases = {
        {"folder: natural order, no hidden files, no subfolder", paths({folder}), false, Plan::ImportSamples,
         {"kick 2.wav", "Kick 10.wav"}, 0},
        {"kit with two audio files", paths({a, kit, b}), false, Plan::LoadZem, {"Room.ZEM"}, 2},
        {"two kits: the first", paths({kit2, kit}), false, Plan::LoadZem, {"Other.zem"}, 1},
        {"a text file", paths({text}), false, Plan::Nothing, {}, 1},
        {"one audio file, also a missing one", {missing}, false, Plan::LoadAudio, {"gone.flac"}, 0},
        {"audio and text", paths({a, text, b}), false, Plan::ImportSamples, {"a.wav", "b.AIFF"}, 1},
        {"kit editor, only kits", paths({kit, kit2}), true, Plan::Nothing, {}, 2},
        {"kit editor, kits and audio", paths({kit, a, text}), true, Plan::AddToKitEditor, {"a.wav"}, 2},
        {"no extension after a dotted folder", {"/x/a.b/c", "/x/y."}, false, Plan::Nothing, {}, 2},
        {"relative and empty paths", {"rel.wav", ""}, false, Plan::LoadAudio, {"rel.wav"}, 1},
        {"nothing", {}, false, Plan::Nothing, {}, 0},
    };
    for (const Case& c : cases) {
        // Closes the kit editor an earlier row may have opened. Without this, the rows after it
        // would be planned by the kit editor's rules.
        shell().overlayHost.dismiss();
        if (c.kitEditor)
            shell().openZemEditor();
        const Plan plan = editor->planDrop(c.dropped);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(names(plan.paths), c.files) << c.what;
        EXPECT_EQ(plan.skipped, c.skipped) << c.what;
        // The plan carries a lane whatever its kind, Nothing included. It is 1 here because the
        // test has not selected another lane yet.
        EXPECT_EQ(plan.lane, 1) << c.what;
    }
    // The plan takes the selected lane at the moment it is made, so a change of selection shows in
    // the next plan.
    fakes.edit->viewModel.selectedLane = 5;
    EXPECT_EQ(editor->planDrop(paths({a})).lane, 5);
}

TEST_F(FileDrops, HugeFolderStaysOneLevelAndReadsNoFile)
{
    const juce::File folder = tempTree("huge");
    for (int i = 0; i < 20000; ++i)
        folder.getChildFile("hit " + juce::String(i) + ".wav").create();  // empty: never decoded
    // If the scan went below the first level, this file would make the count 20001.
    touch(folder.getChildFile("deeper/more.wav"));
    const auto start = std::chrono::steady_clock::now();
    const Plan plan = editor->planDrop(paths({folder}));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(plan.kind, Plan::ImportSamples);
    // Stops the test on a wrong count, because the lines below index up to 19999.
    ASSERT_EQ(plan.paths.size(), 20000u);
    EXPECT_EQ(core::pathFileName(plan.paths[0]), "hit 0.wav");
    // The numbers have no leading zeros, so plain text order would put "hit 1.wav", "hit 10.wav"
    // and "hit 100.wav" first. Finding "hit 2.wav" at index 2 proves the digits are compared as a
    // number.
    EXPECT_EQ(core::pathFileName(plan.paths[2]), "hit 2.wav");
    EXPECT_EQ(core::pathFileName(plan.paths[19999]), "hit 19999.wav");
    EXPECT_LT(seconds, 20.0);  // a generous limit: the ratio lives in the benchmark
}

// A folder's files come in the natural order of their full paths, names that start with
// a space or a digit run included.
TEST_F(FileDrops, AFoldersFilesComeInTheNaturalOrderOfTheirPaths)
{
    // The folder's own name holds a space and a number, so a comparison of full paths passes
    // through both before it reaches the file names.
    const juce::File folder = tempTree("natural 12");
    // Listed out of order on purpose. "a 9.wav" has to come before "a 10.wav", and "A 9b.wav"
    // brings in a difference of case, which compareNatural ignores by default.
    const char* const names[] = {" c.wav", "b.wav", "a 10.wav", "a 9.wav", "A 9b.wav", "10.wav", "9.wav", "_x.wav"};
    juce::StringArray expected;
    for (const char* n : names) {
        folder.getChildFile(n).create();
        expected.add(folder.getChildFile(n).getFullPathName());
    }
    // The expected order is computed with JUCE's compareNatural over full paths, so the editor's
    // sort is held to the same result as JUCE's, whatever method it uses.
    std::sort(expected.begin(), expected.end(), [](const juce::String& a, const juce::String& b) { return a.compareNatural(b) < 0; });
    const Plan plan = editor->planDrop(paths({folder}));
    ASSERT_EQ(plan.paths.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(plan.paths[static_cast<std::size_t>(i)], expected[i].toStdString()) << i;
}

TEST_F(FileDrops, InterestAndFirstKit)
{
    // Interest is a looser question than the plan. Files count by extension without existing,
    // while a folder has to be on the disk: the empty one is accepted although a drop of it loads
    // nothing, and "/nowhere/dir" is refused.
    const juce::File root = tempTree("interest");
    const juce::File empty = root.getChildFile("Empty");
    empty.createDirectory();
    struct Case {
        juce::StringArray files;
        bool interested;
    };
    const Case cases[] = {
        {{"/a/b.WAV"}, true},       {{"/a/b.zem"}, true},   {{"/a/b.txt", "/a/c.ogg"}, true},
        {{empty.getFullPathName()}, true}, {{"/a/b.txt"}, false}, {{"/nowhere/dir"}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(editor->isInterestedInFileDrag(c.files), c.interested) << c.files.joinIntoString(";");
    // The first match in the dropped order wins and comes back as it was given, relative path
    // included. The later "/k/Kit.ZeM" is not reached.
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::firstZemFile({"/a.wav", "x.zem", "/k/Kit.ZeM"}), "x.zem");
    // A name that is nothing but the extension is no kit; there has to be at least one character
    // before it.
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::firstZemFile({".zem", "/a.wav"}), "");  // 4 characters
    EXPECT_EQ(Kolvaren6AudioProcessorEditor::firstZemFile({"a.zemx"}), "");
}

// Plan kind x pointer x kit class: the overlay text (or hidden) and the highlights.
TEST_F(FileDrops, DragTextMatrix)
{
    auto& page = *fakes.edit;
    // The ladder rows lie on the card, so it is shown before the pointer is placed over them.
    page.card.setVisible(true);
    const juce::File root = tempTree("matrix");
    const juce::File hatKit = touch(root.getChildFile("HiHat Kit.zem"));
    const juce::File tomKit = touch(root.getChildFile("Toms Kit.zem"));
    const juce::File oddKit = touch(root.getChildFile("Thing.zem"));
    const juce::File w1 = touch(root.getChildFile("1.wav")), w2 = touch(root.getChildFile("2.wav")),
                     w3 = touch(root.getChildFile("3.wav"));
    const juce::File text = touch(root.getChildFile("a.txt"));
    // The kit's class is taken from its path, here with an empty first argument. These two checks
    // stop the test if the names are no longer classed as hi-hats (2) and toms (3), since the
    // table's first rows would then test something else.
    ASSERT_EQ(core::itemDrumType({}, hatKit.getFullPathName().toStdString()), 2);
    ASSERT_EQ(core::itemDrumType({}, tomKit.getFullPathName().toStdString()), 3);
    // With rows of about 64.6 px, 226 is three and a half rows down, well inside row 3 counted
    // from 0.
    const juce::Point<int> overLane3 = onPage(300, 100 + 226);  // row 3 of the 400 px panel
    // Left of the card, which starts at x 1100, and below the lane panel, which ends at y 500, so
    // the pointer is on no target.
    const juce::Point<int> nowhere = onPage(1060, 700);
    // toms row 1 and hi-hat row 1 in card coordinates (card at 1100, 100)
    const juce::Point<int> tomRow1 = onPage(1100 + 40, 100 + 87 + 36 + 25);
    // The same row index sits at different heights on the two ladders: row 1 is at y 248 for the
    // toms and at y 297 for the hi-hats. The hit test therefore has to know the class of the
    // selected lane.
    const juce::Point<int> hatRow1 = onPage(1100 + 40, 100 + 87 + 85 + 25);
    // The dash is written as UTF-8 bytes, which need fromUTF8 to be read correctly. The table
    // below keeps raw pointers into this string, so it has to outlive the table unchanged.
    const juce::String newZem = juce::String::fromUTF8("DROP 3 FILES \xe2\x80\x94 NEW ZEM");
    struct Case {
        const char* what;
        juce::StringArray files;
        int selectedLane;
        juce::Point<int> at;
        const char* text;
        int laneHighlight, rowHighlight;
    };
    // A kit over a ladder row is taken only when its class fits the row; a wrong or unknown class
    // hides the overlay and does not fall back to a lane. Several audio files ignore the target
    // under the pointer. A single file goes by the lane under it, so lane 3 is lit although lane 1
    // is selected.
    const std::vector<Case> cases = {
        {"hi-hat kit on HALF-OPEN", paths({hatKit}), 2, hatRow1, "DROP FOR HALF-OPEN HI-HATS", -1, 1},
        {"toms kit on HALF-OPEN", paths({tomKit}), 2, hatRow1, "(hidden)", -1, -1},
        {"toms kit on LOW", paths({tomKit}), 3, tomRow1, "DROP FOR THE LOW TOM", -1, 1},
        {"unknown kit on LOW", paths({oddKit}), 3, tomRow1, "(hidden)", -1, -1},
        {"audio over a ladder row", paths({w1, w2, w3}), 3, tomRow1, newZem.toRawUTF8(), -1, -1},
        {"one audio file over lane 3", paths({w1}), 1, overLane3, "DROP TO LOAD SAMPLE", 3, -1},
        {"a kit over lane 3", paths({oddKit}), 1, overLane3, "DROP TO LOAD SAMPLE", 3, -1},
        {"three audio files over nothing", paths({w1, w2, w3}), 1, nowhere, newZem.toRawUTF8(), -1, -1},
        {"a text file over lane 3", paths({text}), 1, overLane3, "(hidden)", -1, -1},
    };
    for (const Case& c : cases) {
        // Set before the enter, because the selected lane decides which ladder the pointer is
        // tested against.
        page.viewModel.selectedLane = c.selectedLane;
        editor->fileDragEnter(c.files, c.at.x, c.at.y);
        EXPECT_EQ(overlayText(), juce::String::fromUTF8(c.text)) << c.what;
        EXPECT_EQ(page.laneHighlight, c.laneHighlight) << c.what;
        EXPECT_EQ(page.rowHighlight, c.rowHighlight) << c.what;
        // The exit has to take down the text and both highlights; otherwise the next row could
        // pass on what this one left behind.
        editor->fileDragExit(c.files);
        EXPECT_EQ(overlayText(), "(hidden)");
        EXPECT_EQ(page.laneHighlight, -1);
        EXPECT_EQ(page.rowHighlight, -1);
    }
    // A move without an enter makes its own plan.
    editor->fileDragMove(paths({w1}), overLane3.x, overLane3.y);
    EXPECT_EQ(overlayText(), "DROP TO LOAD SAMPLE");
    EXPECT_TRUE(editor->hasDropPlan);
    // The kit editor: its add text only while it takes samples.
    auto* zemEditor = shell().openZemEditor();
    const auto policy = kv6::ui::zemedit::logic::zemEditReaderPolicy();
    // Loading a file that does not exist leaves the kit editor open without a kit, so it can take
    // no samples and the overlay stays hidden.
    zemEditor->viewModel.load(root.getChildFile("missing.zem").getFullPathName().toStdString(), policy);
    editor->fileDragEnter(paths({w1, hatKit}), nowhere.x, nowhere.y);
    EXPECT_EQ(overlayText(), "(hidden)");
    zemEditor->viewModel.startNewKit();
    // Only a move follows, with no new enter. The text changes all the same, so whether the kit
    // editor takes samples is asked again on each move and not remembered from the enter.
    editor->fileDragMove(paths({w1, hatKit}), nowhere.x, nowhere.y);
    EXPECT_EQ(overlayText(), "DROP TO ADD TO ZEM");
    zemEditor->busy = true;
    editor->fileDragMove(paths({w1, hatKit}), nowhere.x, nowhere.y);
    EXPECT_EQ(overlayText(), "(hidden)");
}

TEST_F(FileDrops, DropActions)
{
    auto& page = *fakes.edit;
    page.card.setVisible(true);
    const juce::File root = tempTree("actions");
    const juce::File hatKit = touch(root.getChildFile("HiHat Kit.zem"));
    const juce::File tomKit = touch(root.getChildFile("Toms Kit.zem"));
    const juce::File w1 = touch(root.getChildFile("ONE.WAV"));
    const juce::File text = touch(root.getChildFile("a.txt"));
    const juce::File empty = root.getChildFile("Empty");
    empty.createDirectory();
    const auto hatRow1 = onPage(1100 + 40, 100 + 87 + 85 + 25);
    const auto overLane1 = onPage(300, 100 + 1 * 65 + 10);  // the panel is 400 high: rows of 64.6 px
    const auto nowhere = onPage(1060, 700);

    // A hi-hat kit on its ladder row goes to the row pick (option -1 becomes 0).
    page.viewModel.selectedLane = 2;
    // The audio file dropped with the kit is left out: the plan keeps the kit, and the row pick
    // gets one build on lane 2, row 1.
    editor->filesDropped(paths({hatKit, w1}), hatRow1.x, hatRow1.y);
    ASSERT_EQ(kits.builds.size(), 1u);
    EXPECT_EQ(kits.builds[0], std::make_tuple(2, 1, hatKit.getFullPathName().toStdString(), 0));
    EXPECT_EQ(kits.retired, std::vector<int>{2});
    // A toms kit there does nothing at all: no row pick, no lane load.
    editor->filesDropped(paths({tomKit}), hatRow1.x, hatRow1.y);
    EXPECT_EQ(kits.builds.size(), 1u);
    EXPECT_TRUE(rowLoads.empty());

    // One upper-case WAV over lane 1 loads into lane 1 as a library row.
    page.viewModel.selectedLane = 4;
    // Clears the recorded events, so the check below sees only those of this drop.
    diag::testhooks::reset();
    editor->filesDropped(paths({w1}), overLane1.x, overLane1.y);
    ASSERT_EQ(rowLoads.size(), 1u);
    // The lane under the pointer wins over the selected lane 4.
    EXPECT_EQ(rowLoads[0].first, 1);
    // The row's name is the file name without its extension, with the case kept.
    EXPECT_EQ(rowLoads[0].second.name, "ONE");
    EXPECT_EQ(rowLoads[0].second.path, w1.getFullPathName().toStdString());
    EXPECT_EQ(rowLoads[0].second.score, -1.0);
    EXPECT_EQ(events("D 0x0774"), std::vector<std::string>{"D 0x0774 1 | " + w1.getFullPathName().toStdString()});
    // Off the lanes the plan's lane (the selected one) holds.
    editor->filesDropped(paths({w1}), nowhere.x, nowhere.y);
    EXPECT_EQ(rowLoads.back().first, 4);
    // Without the library's row hook a single load does nothing.
    listModel.loadRow = nullptr;
    diag::testhooks::reset();
    editor->filesDropped(paths({w1}), nowhere.x, nowhere.y);
    EXPECT_TRUE(events("D 0x0774").empty());

    // A text file and an empty folder: 0x770 with 1 and nothing else.
    diag::testhooks::reset();
    editor->filesDropped(paths({text, empty}), nowhere.x, nowhere.y);
    // The argument is a prefix that covers 0x0770 to 0x077f, so one expected entry also rules out
    // the other events of that group. The count is 1 because the text file is skipped, while the
    // empty folder adds nothing to it.
    EXPECT_EQ(events("D 0x077"), std::vector<std::string>{"D 0x0770 1"});
    diag::testhooks::reset();
    // A drop with no files at all takes a different path: 0x0771, and no skipped count.
    editor->filesDropped({}, nowhere.x, nowhere.y);
    EXPECT_EQ(events("D 0x077"), std::vector<std::string>{"D 0x0771"});

    // The kit editor: audio files are offered to it, kits are skipped.
    auto* zemEditor = shell().openZemEditor();
    zemEditor->viewModel.load(root.getChildFile("missing.zem").getFullPathName().toStdString(),
                              kv6::ui::zemedit::logic::zemEditReaderPolicy());
    diag::testhooks::reset();
    editor->filesDropped(paths({w1, hatKit}), nowhere.x, nowhere.y);
    // Two separate reports: one kit skipped by the plan, then one audio file turned away because
    // the kit editor holds no kit.
    EXPECT_EQ(events("D 0x077"), (std::vector<std::string>{"D 0x0770 1", "D 0x0772 1"}));
    zemEditor->viewModel.startNewKit();
    diag::testhooks::reset();
    editor->filesDropped(paths({w1, hatKit}), nowhere.x, nowhere.y);
    // The window gives the kit editor no decoder yet: it adds nothing, in one "Add sample" step.
    EXPECT_EQ(events("D 0x077"), (std::vector<std::string>{"D 0x0770 1", "D 0x0773 0 1"}));
    // A step in which no command was executed leaves nothing to undo, so the history shows no
    // description.
    EXPECT_EQ(zemEditor->history.getUndoDescription(), "");
    EXPECT_EQ(rowLoads.size(), 2u);
    // No enter or move ran in this test, so this checks that the drops themselves do not bring up
    // the overlay.
    EXPECT_EQ(overlayText(), "(hidden)");
}

TEST_F(FileDrops, AddDroppedFilesOneTransactionNamedByCount)
{
    namespace zl = kv6::ui::zemedit::logic;
    using kv6::ui::zemedit::ZemEditOverlay;
    auto* zemEditor = shell().openZemEditor();
    // A failed load is the way to get a kit editor without a kit.
    zemEditor->viewModel.load("/missing.zem", zl::zemEditReaderPolicy());
    EXPECT_EQ(zemEditor->addDroppedFiles({"/a.wav"}), 0);  // no kit: nothing at all
    EXPECT_EQ(zemEditor->history.getUndoDescription(), "");
    zemEditor->viewModel.startNewKit();
    // There is a kit now, so only the protection can be the reason for the refusal. It has to come
    // before any change, which is why contentFlag is still false.
    zemEditor->protectedKit = true;
    EXPECT_EQ(zemEditor->addDroppedFiles({"/a.wav"}), 0);
    EXPECT_FALSE(zemEditor->contentFlag);
    zemEditor->protectedKit = false;

    // Every file decodes; each add is one command, and the drop is one step of the history.
    std::vector<bool> told;
    // Records each call and not just the last value, so a repeated notification would show up as a
    // second entry.
    zemEditor->deps.onContentChanged = [&told](bool flag) { told.push_back(flag); };
    // Gives the same short mono result for any path, so the dropped paths need not exist.
    zemEditor->decode = [](const juce::String&) {
        ZemEditOverlay::DecodeResult r;
        r.channels = 1;
        r.rate = 44100;
        r.data = {0x00, 0x40, 0x00, 0xc0};
        r.ok = true;
        return r;
    };
    std::vector<std::string> names;
    // Takes over the real add and ignores the audio. It notes the name and executes one real
    // command per file, because without an action in the history there would be no step to name,
    // count or undo.
    zemEditor->ops.addAudio = [&names](zl::ZemEditViewModel& vm, const float*, std::size_t, int, int,
                                       const std::string& name, std::int32_t, std::int32_t, std::uint8_t, int*,
                                       std::int32_t, std::int32_t) {
        names.push_back(name);
        vm.execute(std::make_unique<zl::SetChannelLevelCmd>(0, 1.0, 0.5));
        return true;
    };
    // A leftover of an earlier add; the drop has to clear it, or it would be reported as belonging
    // to this one.
    zemEditor->duplicates = {"left over.wav"};
    EXPECT_EQ(zemEditor->addDroppedFiles({"/x/a.wav", "/x/b.wav"}), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(zemEditor->history.getUndoDescription(), "Add samples");
    // JUCE reports 0 here once a new transaction has been started, although both commands are
    // still in the history as the step undone below.
    EXPECT_EQ(zemEditor->history.getNumActionsInCurrentTransaction(), 0);  // later edits: a new step
    ASSERT_TRUE(zemEditor->history.undo());
    EXPECT_FALSE(zemEditor->history.canUndo());  // both adds were the one step
    EXPECT_TRUE(zemEditor->duplicates.empty());
    // The undo does not take the flag back. The second drop therefore finds it set already, which
    // is why told keeps its single entry.
    EXPECT_TRUE(zemEditor->contentFlag);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(zemEditor->addDroppedFiles({"/x/c.wav"}), 1);
    EXPECT_EQ(zemEditor->history.getUndoDescription(), "Add sample");
    EXPECT_EQ(told, std::vector<bool>{true});  // unchanged: not told again
}

TEST_F(FileDrops, DropsOnLanesOutsideTheRange)
{
    const juce::File root = tempTree("range");
    const juce::File w1 = touch(root.getChildFile("a.wav"));
    auto& page = *fakes.edit;
    // Maps panel rows to lanes: row 0 gives lane 6, one past the last, and row 1 gives -1, meaning
    // no lane.
    page.rowLanes = {6, -1, 0, 1, 2, 3};
    editor->filesDropped(paths({w1}), onPage(300, 105).x, onPage(300, 105).y);  // row 0 shows "lane 6"
    ASSERT_EQ(rowLoads.size(), 1u);
    EXPECT_EQ(rowLoads[0].first, 6);  // the row's lane, for the load to refuse
    editor->filesDropped(paths({w1}), onPage(300, 100 + 70).x, onPage(300, 100 + 70).y);  // a row without a lane
    // Row 1 has no lane, so the plan's own lane is used, which is the selected lane 1.
    EXPECT_EQ(rowLoads[1].first, 1);
    editor->runDropImport({w1.getFullPathName().toStdString()}, 6);
    editor->runDropImport({w1.getFullPathName().toStdString()}, -1);
    // There are six counters, for lanes 0 to 5. Lanes 6 and -1 must not be used as an index, so
    // the counters are all still zero right after both calls.
    EXPECT_EQ(editor->dropImportsPending, (std::array<int, 6>{}));
    // With no counter to wait on for these lanes, the failure events are the sign that both
    // imports have ended.
    ASSERT_TRUE(pumpUntil([&] { return !events("D 0x0777").empty() && events("D 0x0777").size() == 2; }));
    EXPECT_EQ(kits.userKit, (std::vector<int>{6, -1}));  // the processor refuses lanes outside 0..5
}

// These tests write real audio files and build real kits. The build runs on a pool and its result
// arrives through the message queue, so each test starts an import, pumps messages until the
// lane's counter is back to 0, and only then checks.
class DropImport : public DropFixture {
protected:
    juce::File sources;
    void SetUp() override
    {
        DropFixture::SetUp();
        makeWithKits();
        sources = tempTree("import");
        // This folder lies outside the temporary tree, so kits from an earlier test would stay in
        // it and spoil a count of its files.
        unsavedFolder().deleteRecursively();
    }
    juce::File unsavedFolder() const { return appDataFolder().getChildFile("Unsaved").getChildFile(kits.id); }
    // Returns the paths in number order, which the import is expected to keep. The first file is
    // written with 2 as writeWav's last argument and the others with 1, so a set is not uniform.
    std::vector<std::string> wavs(const juce::String& folder, int n)
    {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i)
            out.push_back(writeWav(sources.getChildFile(folder).getChildFile("Snare " + juce::String(i + 1) + ".wav"),
                                   i == 0 ? 2 : 1)
                              .getFullPathName()
                              .toStdString());
        return out;
    }
    // Null while no notice is shown, so tests check the pointer before reading its title or text.
    ui::shell::EditorNotice6* notice() { return editor->getNotice(); }
};

TEST_F(DropImport, ThreeWavsMakeAKitInTheInstancesUnsavedFolder)
{
    const auto files = wavs("Snares", 3);
    EXPECT_EQ(editor->dropImportsPending[2], 0);
    editor->runDropImport(files, 2);
    // The call only starts the work. The counter goes up at once and comes down when the
    // completion runs on the message thread, by which time the row has been loaded.
    EXPECT_EQ(editor->dropImportsPending[2], 1);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[2] == 0; }));
    ASSERT_EQ(rowLoads.size(), 1u);
    const juce::File kit(rowLoads[0].second.path);
    EXPECT_TRUE(kit.existsAsFile());
    EXPECT_EQ(kit.getParentDirectory(), unsavedFolder());
    EXPECT_EQ(rowLoads[0].first, 2);
    EXPECT_EQ(rowLoads[0].second.name, kit.getFileNameWithoutExtension().toStdString());
    ASSERT_EQ(kits.dropKits.size(), 1u);
    EXPECT_EQ(kits.dropKits[0].first, 2);
    EXPECT_EQ(kits.dropKits[0].second, files);
    EXPECT_EQ(notice(), nullptr);
    diag::EventValues start;
    // The values are the file count 3, the lane 2 and a 64-bit number. The expected text comes
    // from formatEvent itself, so the number's printed form is not repeated here; 1909 is 0x0775
    // in decimal.
    start.add(3).add(2).add(static_cast<std::int64_t>(0x00c0ffee12345678ll));
    EXPECT_EQ(events("D 0x0775"), std::vector<std::string>{diag::formatEvent(1909, start)});
}

TEST_F(DropImport, ImportsForOneLaneCompleteInStartOrder)
{
    const auto first = wavs("First", 2), second = wavs("Second", 2);
    editor->runDropImport(first, 0);
    editor->runDropImport(second, 0);
    // Pending imports are counted, not flagged: with two on one lane, the wait below ends only
    // after both completions.
    EXPECT_EQ(editor->dropImportsPending[0], 2);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[0] == 0; }));
    ASSERT_EQ(kits.dropKits.size(), 2u);
    EXPECT_EQ(kits.dropKits[0].second, first);
    EXPECT_EQ(kits.dropKits[1].second, second);
    ASSERT_EQ(rowLoads.size(), 2u);
    // The files are called "Snare 1.wav" and so on in both sets, so the kit's name has to come
    // from their folder.
    EXPECT_TRUE(juce::String(rowLoads[0].second.name).startsWith("First"));
    EXPECT_TRUE(juce::String(rowLoads[1].second.name).startsWith("Second"));
}

TEST_F(DropImport, BrokenFilesAmongGoodOnesAreSkipped)
{
    auto files = wavs("Mixed", 2);
    // Two kinds of unreadable file: one with no bytes at all, and one that begins like a WAV but
    // does not hold a whole one.
    const juce::File zero = sources.getChildFile("Mixed/empty.wav");
    zero.create();
    const juce::File broken = touch(sources.getChildFile("Mixed/broken.wav"), "RIFF\x10\0\0\0WAVEfmt junk junk");
    files.push_back(zero.getFullPathName().toStdString());
    files.push_back(broken.getFullPathName().toStdString());
    editor->runDropImport(files, 1);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[1] == 0; }));
    ASSERT_EQ(rowLoads.size(), 1u);
    EXPECT_EQ(events("D 0x0776"), std::vector<std::string>{"D 0x0776 2"});
    ASSERT_EQ(kits.dropKits.size(), 1u);
    // The kit is recorded with the two files that could be read, not with all four that were
    // dropped.
    EXPECT_EQ(kits.dropKits[0].second.size(), 2u);
}

TEST_F(DropImport, FailuresShowTheirNoticeAndMarkTheLane)
{
    // Two broken files: nothing readable.
    const juce::File a = sources.getChildFile("a.wav"), b = touch(sources.getChildFile("b.wav"), "not audio");
    a.create();
    editor->runDropImport({a.getFullPathName().toStdString(), b.getFullPathName().toStdString()}, 5);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[5] == 0; }));
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(notice()->title, "Cannot import samples");
    EXPECT_EQ(notice()->text, "None of those audio files could be read. (Error 411)");
    // A failed import loads no row but still marks its lane, so the lane's state is settled either
    // way.
    EXPECT_EQ(kits.userKit, std::vector<int>{5});
    EXPECT_TRUE(rowLoads.empty());
    EXPECT_EQ(events("D 0x0777"), std::vector<std::string>{"D 0x0777 5 0 2"});

    // The instance's folder cannot be made: a file stands in its place.
    unsavedFolder().deleteRecursively();
    // A plain file at the folder's path makes creating the directory fail. The sources are good
    // this time, so the error can only come from the writing side.
    touch(unsavedFolder(), "in the way");
    editor->runDropImport(wavs("Good", 2), 0);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[0] == 0; }));
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(notice()->text, "The new zem could not be written. Check that your disk has free space. (Error 413)");
    // The list grows in order: lane 5 from the first failure, then lane 0 from this one.
    EXPECT_EQ(kits.userKit, (std::vector<int>{5, 0}));
    EXPECT_TRUE(rowLoads.empty());
}

TEST_F(DropImport, UnwritableFolderGivesTheWriteNotice)
{
    // Root ignores permission bits, so the chmod below would not stop the write.
    KV6_SKIP_IF_ROOT();
    unsavedFolder().createDirectory();
    // 0500 lets the owner list and enter the folder but not create files in it. The folder exists
    // here, unlike in the test above, and the same notice is expected.
    ASSERT_EQ(::chmod(unsavedFolder().getFullPathName().toRawUTF8(), 0500), 0);
    editor->runDropImport(wavs("Good", 2), 3);
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[3] == 0; }));
    ::chmod(unsavedFolder().getFullPathName().toRawUTF8(), 0700);
    // Checked only after write permission is back, so a failure here does not leave a folder that
    // the next set-up cannot empty.
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(notice()->title, "Cannot import samples");
    EXPECT_EQ(notice()->text, "The new zem could not be written. Check that your disk has free space. (Error 413)");
    EXPECT_EQ(kits.userKit, std::vector<int>{3});
}

TEST_F(DropImport, ACompletionAfterTheEditorIsGoneDoesNothing)
{
    editor->runDropImport(wavs("Late", 2), 2);
    // The build ends on the pool; its completion waits in the message queue.
    for (int i = 0; i < 3000 && editor->dropImportPool->getNumJobs() > 0; ++i)
        juce::Thread::sleep(5);
    ASSERT_EQ(editor->dropImportPool->getNumJobs(), 0);
    editor.reset();
    // The queued completion is delivered here, with its editor destroyed, and has to notice that
    // before touching anything of it.
    pumpFor(300);
    EXPECT_TRUE(rowLoads.empty());
    EXPECT_TRUE(kits.dropKits.empty());
    EXPECT_TRUE(events("D 0x0777").empty());
    // The kit that was written stays in the "Unsaved" folder.
    EXPECT_EQ(unsavedFolder().findChildFiles(juce::File::findFiles, false, "*.zem").size(), 1);
}

TEST_F(DropImport, ThreeFilesThroughTheGateStartTheImport)
{
    const auto files = wavs("Gate", 3);
    juce::StringArray dropped;
    for (const auto& f : files)
        dropped.add(f);
    fakes.edit->viewModel.selectedLane = 4;
    // Takes the whole way from the drop through the plan to the import, where the other tests call
    // runDropImport directly. The pointer is over nothing, so the selected lane 4 is used.
    editor->filesDropped(dropped, onPage(1060, 700).x, onPage(1060, 700).y);
    EXPECT_EQ(editor->dropImportsPending[4], 1);  // a clean lane: the import started at once
    ASSERT_TRUE(pumpUntil([&] { return editor->dropImportsPending[4] == 0; }));
    ASSERT_EQ(notice(), nullptr) << (notice() != nullptr ? notice()->text.toStdString() : "");
    ASSERT_EQ(rowLoads.size(), 1u);
    EXPECT_EQ(rowLoads[0].first, 4);
}

}  // namespace
}  // namespace kv6::test
