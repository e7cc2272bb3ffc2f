// Saving the working kit: the session key; a save whose temporary file cannot be made
// says why and leaves the kit's bytes alone; a save under a new name the reader opens;
// a folder as destination, the root folder, the unsaved-work folder and a kit without
// samples are refused. The target rule, chosen paths, articulation numbers, the stored
// strength and sort-lock keys read back, empty groups pruned on save, and a converted
// legacy kit whose file cannot be read again.
#include "../OverlayFixture.h"
#include "format/Payload.h"
#include "format/Reader.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/hits/AddSamples.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/ZemEditSave.h"

#include <cmath>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

namespace kv6::test::zem {
namespace {

namespace logic = ui::zemedit::logic;

// A save into the folder, as the save chooser's copy route asks: a name is the new file's
// name there, no name overwrites the kit's own file.
ui::zemedit::SaveResult saveInto(logic::ZemEditViewModel& vm, const juce::File& folder, const std::string& name,
                                 const std::string& refused = {},
                                 std::function<fmt::Result<fmt::Unit>(const std::string&, int)> measure = {})
{
    ui::zemedit::SaveRequest request;
    // Both folders get the same directory, so these tests know where the file lands whichever of
    // the two the target rule picks.
    request.saveFolder = request.copyFolder = folder.getFullPathName().toStdString();
    request.name = name;
    request.refusedFolder = refused;
    request.measure = std::move(measure);
    return ui::zemedit::buildSaveModel(vm, request);
}

TEST(SaveSessionKey, FnvOfTheSourcePathOrTheNewKitsName)
{
    // The expected strings pin the key at sixteen lower-case hex digits. A change to the hash, or
    // to what is fed into it, would give the same kit another key. The last two cases share the
    // name and differ only in the path, so the path must count.
    EXPECT_EQ(logic::makeHexId("", ""), "584b7314bcc13f2b");
    EXPECT_EQ(logic::makeHexId("", "Snare A"), "e495a753a1420e9f");
    EXPECT_EQ(logic::makeHexId("/tmp/a.zem", "Snare A"), "b72e055abe707fff");
}

TEST(SaveKit, RefusalsSayWhyAndLeaveTheKitAsItWas)
{
    const std::string kit = writeZemKit(spreadKit(4));
    ASSERT_FALSE(kit.empty());
    const juce::File kitFile(kit);
    // Read before the editor opens the kit, so the later comparison also covers anything that
    // opening or a failed save might write.
    juce::MemoryBlock original;
    ASSERT_TRUE(kitFile.loadFileAsData(original));
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    const juce::File folder = kitFile.getParentDirectory();

    // The temporary's name is taken by a folder: the write fails before the kit is touched.
    ASSERT_TRUE(juce::File(kit + ".kv6tmp").getChildFile("held").create().wasOk());
    // "kit.zem" is the opened kit's own name, so this save aims at the kit itself. The folder in
    // the temporary's place has a child, so it can neither be opened as a file nor cleared by a
    // plain remove.
    auto failed = saveInto(vm, folder, "kit.zem");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.errorCode, 455);
    EXPECT_FALSE(failed.message.empty());
    juce::File(kit + ".kv6tmp").deleteRecursively();
    juce::MemoryBlock after;
    ASSERT_TRUE(kitFile.loadFileAsData(after));
    EXPECT_TRUE(after == original);

    // Under a new name, ".zem" added, a file the reader opens with every sample.
    const auto copy = saveInto(vm, folder, "Copy");
    ASSERT_TRUE(copy.ok) << copy.message;
    EXPECT_EQ(copy.savedPath, folder.getChildFile("Copy.zem").getFullPathName().toStdString());
    auto reread = fmt::Zem6File::open(copy.savedPath);
    ASSERT_TRUE(reread.ok()) << reread.message();
    EXPECT_EQ(reread->model.samples.size(), 4u);

    // A destination that is a folder, the root folder, and a kit left without samples.
    ASSERT_TRUE(folder.getChildFile("Taken.zem").createDirectory().wasOk());
    // "Taken" gains ".zem" first and so meets the directory made above.
    EXPECT_FALSE(saveInto(vm, folder, "Taken").ok);
    EXPECT_FALSE(saveInto(vm, juce::File("/"), "Kit").ok);
    // The uids are gathered before the removal, because removeSamples changes the vector this loop
    // walks.
    std::vector<std::uint64_t> all;
    for (const auto& s : vm.model.samples)
        all.push_back(s.uid);
    ASSERT_TRUE(vm.removeSamples(all));
    const auto none = saveInto(vm, folder, "Empty");
    EXPECT_EQ(none.message, "no samples to save");
    // One result gives two texts: with true the notice names the missing samples, with false it
    // falls back to the general wording. Both end in the result's error code, 455.
    EXPECT_EQ(ui::zemedit::saveFailureNotice(none, true).text,
              "This ZEM has no samples. Add a sample, then save it. (Error 455)");
    EXPECT_EQ(ui::zemedit::saveFailureNotice(none, false).text,
              "The ZEM could not be saved. The file on disk was not changed. (Error 455)");
    EXPECT_FALSE(folder.getChildFile("Empty.zem").exists());
}

// The notice after a save that left room samples unpaired: by reason when every name has
// one and one is not 0, else the no-matching-name text; then the rule or the mic-label example.
TEST(SaveKit, TheRoomPairingNoticeNamesTheUnpairedAndWhy)
{
    // This closes the notice as long as the result carries no pairing rule of its own.
    const std::string example = "A room sample plays with the direct sample whose name is the same apart from the mic "
                                "label, for example Snare 3 Direct and Snare 3 Room A.";
    // The right single quotation mark, U+2019, as its three UTF-8 bytes. Rows 4, 6, 7 and 8 expect
    // it, while row 10 and the notice's opening sentence have the plain apostrophe. The comparison
    // is byte for byte, so the two cannot be swapped.
    const std::string q = "\xE2\x80\x99";
    const std::string after = ". " + example;
    // A reason code with the words the notice uses for it. The words carry no end punctuation,
    // since the notice puts a colon and the names behind them.
    struct Row {
        std::uint8_t code;
        std::string reason;
    } rows[] = {
        {1, "More than one direct sample fits"},
        {2, "Another room sample fits the same direct sample"},
        {3, "Its direct sample already has a room sample on this channel"},
        {4, "Its name reads more than one way, and the readings don" + q + "t name the same direct sample"},
        {5, "Set to no partner"},
        {6, "The recordings don" + q + "t match"},
        {7, "Only an articulation word (such as Center or Edge) sets its name apart from a direct sample" + q +
                "s, so it isn" + q + "t paired by itself; rename it to match its direct sample apart from the mic label"},
        {8, "Its name matches a direct sample" + q + "s only through a label Kolvaren can" + q +
                "t confirm; rename it to match its direct sample apart from the mic label"},
        {9, "Held for you to check, so pick its direct sample"},
        {10, "No direct sample's name fits"},
    };
    // One name at a time, hence the singular "This room sample doesn't play yet". Code 0 is not in
    // the table: alone it gives the plain text without a reason, checked further down.
    for (const auto& r : rows) {
        ui::zemedit::SaveResult saved;
        saved.unpairedNames = {"Snare Room"};
        saved.unpairedReasons = {r.code};
        EXPECT_EQ(ui::zemedit::roomPairingNoticeText(saved),
                  "The zem was saved. This room sample doesn't play yet. " + r.reason + ": Snare Room" + after)
            << int(r.code);
    }
    // Codes in ascending order, names in outcome order; a 0 among them keeps its own group.
    ui::zemedit::SaveResult saved;
    // Names and reasons are parallel lists, matched by index: A has 5, B has 0, C has 5. Grouped
    // by ascending code, B comes first under the words for 0, then A and C share the words for 5.
    // Code 0 reads the same as code 10 here.
    saved.unpairedNames = {"A", "B", "C"};
    saved.unpairedReasons = {5, 0, 5};
    // With a rule set, the notice quotes it and ends on "apart from that label" in place of the
    // Snare 3 example.
    saved.pairingRule = "Direct files are labeled \"Close\".";
    EXPECT_EQ(ui::zemedit::roomPairingNoticeText(saved),
              "The zem was saved. These room samples don't play yet. No direct sample's name fits: B. Set to no "
              "partner: A, C. Direct files are labeled \"Close\". A room sample plays with the direct sample whose "
              "name is the same apart from that label.");
    // No reasons, or only 0s: the names alone.
    for (const std::vector<std::uint8_t>& codes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 0, 0}}) {
        // The empty list is shorter than the three names and must read the same as three 0s, so a
        // result without reasons still gives a full notice.
        saved.unpairedReasons = codes;
        saved.pairingRule.clear();
        EXPECT_EQ(ui::zemedit::roomPairingNoticeText(saved),
                  "The zem was saved. These room samples don't play yet because no direct sample has a matching "
                  "name: A, B, C. " + example);
    }
    // The three 0 codes are still set, so it is the empty name list alone that makes the notice
    // empty.
    saved.unpairedNames.clear();
    EXPECT_EQ(ui::zemedit::roomPairingNoticeText(saved), "");
    EXPECT_EQ(ui::zemedit::joinNames({}), "");
    EXPECT_EQ(ui::zemedit::joinNames({"a"}), "a");
    // Six names are the most that are spelled out; a seventh turns into the count "and 1 more".
    EXPECT_EQ(ui::zemedit::joinNames({"1", "2", "3", "4", "5", "6"}), "1, 2, 3, 4, 5, 6");
    EXPECT_EQ(ui::zemedit::joinNames({"1", "2", "3", "4", "5", "6", "7"}), "1, 2, 3, 4, 5, 6 and 1 more");
}

TEST(SaveKit, NeverIntoTheUnsavedWorkFolder)
{
    const std::string kit = writeZemKit(spreadKit(4));
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    const juce::File unsaved = juce::File(kit).getParentDirectory().getChildFile("Unsaved");
    ASSERT_TRUE(unsaved.getChildFile("inner").createDirectory().wasOk());
    // The subfolder is tried as well, because the refusal must cover everything below the
    // unsaved-work folder and not just an exact match of its path.
    for (const juce::File& folder : {unsaved, unsaved.getChildFile("inner")}) {
        const auto r = saveInto(vm, folder, "Kit", unsaved.getFullPathName().toStdString());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "That folder holds unsaved work. Choose a folder in your zem library.");
    }
    // The search is recursive and counts files only, so it would also find a temporary left behind
    // in "inner", while the folder itself does not count.
    EXPECT_EQ(unsaved.findChildFiles(juce::File::findFiles, true).size(), 0);
}

TEST(SaveTargets, TheTargetRuleAndChosenPaths)
{
    // The kit is written just to get a folder; the cases below use other file names in it.
    const juce::File dir = juce::File(writeZemKit(spreadKit(1))).getParentDirectory();
    const std::string d = dir.getFullPathName().toStdString();
    ASSERT_TRUE(dir.getChildFile("Factory/Kick.zem").create().wasOk());
    ASSERT_TRUE(dir.getChildFile("Saves/Kick.zem").create().wasOk());
    ASSERT_TRUE(dir.getChildFile("Saves/Kick 2.zem").create().wasOk());
    // Without a name, kind 1 goes to the Saves folder under the kit's own name, counted up past
    // what exists: Kick and Kick 2 are taken there, so Kick 3. Kinds 0 and 3 without a name give
    // the kit's own path, which is no new file. A name with kind 0 lands beside the kit, or in the
    // copies folder when one is given, and a kit path without an extension still yields ".zem".
    // Kind 2 with a name goes to Saves.
    const struct {
        std::string kit;
        int kind;
        std::string name, copies, path;
        bool newFile;
    } cases[] = {
        {d + "/Factory/Kick.zem", 1, "", "", d + "/Saves/Kick 3.zem", true},
        {d + "/Snare.zem", 0, "Snare B", "", d + "/Snare B.zem", true},
        {d + "/Snare.zem", 0, "Snare B", d + "/Copies", d + "/Copies/Snare B.zem", true},
        {d + "/Snare", 0, "Snare B", "", d + "/Snare B.zem", true},
        {d + "/Snare.zem", 0, "", "", d + "/Snare.zem", false},
        {d + "/Old.zem", 3, "", "", d + "/Old.zem", false},
        {d + "/Factory/Kick.zem", 2, "Mine", "", d + "/Saves/Mine.zem", true},
    };
    for (const auto& c : cases) {
        // The Saves folder is passed in every case, so the kind 0 and kind 3 rows also show that
        // it is ignored there.
        const auto t = logic::resolveSaveTarget(c.kit, c.kind, d + "/Saves", c.name, c.copies);
        EXPECT_EQ(t.path, c.path) << c.kit << " " << c.name;
        EXPECT_EQ(t.newFile, c.newFile) << c.kit << " " << c.name;
    }
    // The dialog's default names: Kick_1 taken gives Kick_2.
    ASSERT_TRUE(dir.getChildFile("Kick.zem").create().wasOk());
    ASSERT_TRUE(dir.getChildFile("Kick_1.zem").create().wasOk());
    // The names are looked up beside the kit, not in the Saves folder passed along: Saves has no
    // Kick_1.zem, so a search there would have stopped at Kick_1. The result is a bare name
    // without folder or extension.
    EXPECT_EQ(ui::zemedit::defaultSavePath(d + "/Kick.zem", 0, dir.getChildFile("Saves")), "Kick_2");

    // This test never creates the folder, so the refusal has to come from comparing paths and not
    // from what is on disk.
    const std::string unsaved = d + "/Unsaved";
    // Code 0 comes with a usable path, 1 means no file name was given, and 2 means the path is the
    // unsaved-work folder or lies in it; for 1 and 2 the path stays empty. An extension is
    // recognised in either case and kept as typed, so "Kit.ZEM" does not become "Kit.ZEM.zem".
    const struct {
        std::string chosen;
        int code;
        std::string path;
    } chosen[] = {
        {"", 1, ""},
        {d + "/", 1, ""},
        {d + "/Kit", 0, d + "/Kit.zem"},
        {d + "/Kit.ZEM", 0, d + "/Kit.ZEM"},
        {unsaved + "/Kit.zem", 2, ""},
        {unsaved, 2, ""},
    };
    for (const auto& c : chosen) {
        const auto r = logic::resolveChosenSavePath(c.chosen, unsaved);
        EXPECT_EQ(r.code, c.code) << c.chosen;
        EXPECT_EQ(r.path, c.path) << c.chosen;
    }
}

TEST(SaveNumbering, NewArticulationsTakeTheFreeNumbersInIdOrder)
{
    KitSpec spec = spreadKit(4);
    spec.articulations = {articulation(1, std::string("Center")), articulation(2, std::string("Edge"))};
    logic::ZemEditViewModel vm;
    vm.openKit(writeZemKit(spec), nullptr);
    ASSERT_TRUE(vm.isLoaded());
    // A reference, so it shows the model as each command below leaves it.
    auto& m = vm.model;
    // The ids 9, 7 and 5 run against the order of adding, so numbering by position and numbering
    // by id give different results.
    ASSERT_TRUE(vm.execute(std::make_unique<logic::AddDefCmd>(false, "Rim", 9)));
    ASSERT_TRUE(vm.execute(std::make_unique<logic::AddDefCmd>(false, "Flam", 7)));
    ASSERT_TRUE(vm.execute(std::make_unique<logic::AddDefCmd>(false, "Unused", 5)));
    // One sample on each of Edge, Rim and Flam; Center keeps the rest.
    for (std::uint32_t k = 0; k < 3; ++k) {
        // The new value k + 1 is a position in the articulation list: 1 is Edge, 2 is Rim, 3 is
        // Flam. The fourth sample is not touched and keeps Center in use.
        const auto& s = m.samples[k];
        ASSERT_TRUE(vm.execute(std::make_unique<logic::AssignFieldCmd>(s.uid, 'a', static_cast<std::uint32_t>(s.articulation),
                                                                      k + 1, s.serial, s.serial)));
    }
    // The result is listed by position: Center, Edge, Rim, Flam, Unused. Center and Edge keep 1
    // and 2. Of the new ones Flam (id 7) comes before Rim (id 9), so Flam gets 3 and Rim 4. Unused
    // has the lowest id but no sample, so it gets 0 and uses up no number.
    EXPECT_EQ(logic::numberArticulations(vm), (std::vector<std::uint64_t>{1, 2, 4, 3, 0}));
    // A preferred number that is free is kept; a taken one is not.
    m.articulations[2].preferredId = 2;
    m.articulations[3].preferredId = 8;
    // Rim asks for 2, which Edge holds, and falls back to the lowest free number, 3. Flam asks for
    // 8, which is free, and gets it even though that leaves a gap.
    EXPECT_EQ(logic::numberArticulations(vm), (std::vector<std::uint64_t>{1, 2, 3, 8, 0}));
    // Cleared again so that the save below numbers as in the first call, with Flam 3 and Rim 4.
    m.articulations[2].preferredId = 0;
    m.articulations[3].preferredId = 0;

    // The save writes 1, 2, 3, 4 and leaves the unused one and the empty groups out.
    const juce::File folder = juce::File(vm.fileSource->path()).getParentDirectory();
    const auto saved = saveInto(vm, folder, "Numbered");
    ASSERT_TRUE(saved.ok) << saved.message;
    auto file = fmt::Zem6File::open(saved.savedPath);
    ASSERT_TRUE(file.ok()) << file.message();
    std::vector<std::uint64_t> ids;
    for (const auto& a : file->model.mtad.articulations)
        ids.push_back(a.id);
    // The vector keeps the file's order, so this also checks that articulations are written by
    // number: Flam (3) stands before Rim (4), although the model lists Rim first.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    std::map<std::string, std::uint64_t> byName;
    for (const auto& a : file->model.mtad.articulations)
        byName[a.name.value_or("")] = a.id;
    EXPECT_EQ(byName["Flam"], 3u);
    EXPECT_EQ(byName["Rim"], 4u);
    // A row written without an articulation would show up under key 0 and fail the comparison.
    std::map<std::uint64_t, int> used;
    for (const auto& row : file->model.samples)
        ++used[row.articulation.value_or(0)];
    EXPECT_EQ(used, (std::map<std::uint64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

TEST(SaveKeys, FloatItemsStrengthAndSortLock)
{
    // CBOR items: F9 announces a half-precision float in two bytes, high byte first. 0x3800 is
    // 2^-1. 0xCA40 has the sign set, exponent 18 - 15 = 3 and fraction 576/1024, so -(1.5625 * 8)
    // = -12.5. Both values fit a half exactly.
    EXPECT_EQ(logic::floatItemBytes(0.5), (fmt::Bytes{0xF9, 0x38, 0x00}));
    EXPECT_EQ(logic::floatItemBytes(-12.5), (fmt::Bytes{0xF9, 0xCA, 0x40}));
    fmt::SmplEntry row;
    row.frames = 100;
    logic::HitStrength m;
    m.measured = true;
    m.valid = true;
    m.strengthDb = -6.0;
    m.onsetFrame = 3;
    logic::storeHitStrength(row, m);
    EXPECT_TRUE(row.kept_keys.empty()) << "no key 1002 without a content hash";
    row.plain_hash = fmt::Hash16{};
    row.plain_hash->fill(7);
    logic::storeHitStrength(row, m);
    ASSERT_EQ(row.kept_keys.size(), 1u);
    // Valid only until the next key is stored: storeSortLock below adds to kept_keys, which may
    // move its elements. Don't use the reference past that call.
    const fmt::Bytes& item = row.kept_keys[0].bytes;
    // The comparison below reads eight bytes through iterators, so a shorter item must stop the
    // test here.
    ASSERT_GT(item.size(), 8u);
    // CBOR keeps the type in the top three bits and a short length in the low five: 0x80 + 11 is
    // 0x8B. In the same way the 0x50 below is 0x40 + 16, a byte string of 16.
    EXPECT_EQ(item[0], 0x8B);  // an array of 11
    // version, true, -6.0 (F9 C6 00), onset 3, then the 16-byte string.
    EXPECT_EQ(fmt::Bytes(item.begin(), item.begin() + 8), (fmt::Bytes{0x8B, 0x01, 0xF5, 0xF9, 0xC6, 0x00, 0x03, 0x50}));
    logic::storeSortLock(row, true);
    ASSERT_EQ(row.kept_keys.size(), 2u);
    EXPECT_EQ(row.kept_keys[1].key, 1003u);
    EXPECT_EQ(row.kept_keys[1].bytes, (fmt::Bytes{0xF5}));
    // Unlocking removes key 1003; no item holding false is written.
    logic::storeSortLock(row, false);
    // A failed measurement takes the stored key 1002 away, even though measured and valid are
    // still set. Otherwise the row would keep a strength that no longer holds.
    m.failed = true;
    logic::storeHitStrength(row, m);
    EXPECT_TRUE(row.kept_keys.empty());
}

TEST(SaveKeys, StoredStrengthAndLockSurviveASaveAndALockCleared)
{
    KitSpec spec = spreadKit(2);
    for (auto& s : spec.samples)
        s.edit = [](fmt::SmplEntry& row) {
            // Both keys are in the file before the editor opens it, so the test covers reading
            // them as well as writing them back.
            row.kept_keys.push_back({1002, measurementBytes({}, row)});
            row.kept_keys.push_back({1003, boolItem(true)});
        };
    const std::string kit = writeZemKit(spec);
    auto original = fmt::Zem6File::open(kit);
    ASSERT_TRUE(original.ok()) << original.message();
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    // If the reader had rejected the prepared item, the comparisons below would no longer test a
    // stored strength.
    ASSERT_TRUE(vm.model.samples[0].measure.valid);
    // Only the second sample is unlocked; the first is the control and must come back with both
    // keys unchanged.
    vm.model.samples[1].sortLock = 0;
    const auto saved = saveInto(vm, juce::File(kit).getParentDirectory(), "Kept");
    ASSERT_TRUE(saved.ok) << saved.message;
    auto file = fmt::Zem6File::open(saved.savedPath);
    ASSERT_TRUE(file.ok()) << file.message();
    ASSERT_EQ(file->model.samples.size(), 2u);
    // Compares keys, order and bytes at once, so a strength encoded again in another form would
    // fail too.
    EXPECT_EQ(file->model.samples[0].kept_keys, original->model.samples[0].kept_keys);
    const auto& second = file->model.samples[1].kept_keys;
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].key, 1002u);
    EXPECT_EQ(second[0].bytes, original->model.samples[1].kept_keys[0].bytes);
}

// Saves beside `kept` under each name: the first overwrites it, the second makes a copy.
// Each fails with 455 (its message holding `because`), `kept` keeps its bytes, the copy is
// not made and no temporary is left.
void expectSavesRefused(logic::ZemEditViewModel& vm, std::initializer_list<const char*> names, const juce::File& kept,
                        const juce::MemoryBlock& bytes, const std::string& because)
{
    const juce::File folder = kept.getParentDirectory();
    // Both saves use the same view model, so the first refusal must leave it fit for a second
    // attempt.
    for (const char* name : names) {
        const auto r = saveInto(vm, folder, name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.errorCode, 455);
        EXPECT_NE(r.message.find(because), std::string::npos) << r.message;
        // A name that already ends in ".zem" is the kept file itself, which has to exist; only the
        // other names stand for a copy that must not appear.
        if (!juce::String(name).endsWith(".zem")) {
            EXPECT_FALSE(folder.getChildFile(juce::String(name) + ".zem").exists()) << name;
        }
    }
    juce::MemoryBlock after;
    ASSERT_TRUE(kept.loadFileAsData(after));
    EXPECT_TRUE(after == bytes);
    // The temporary is named after its target with ".kv6tmp" added, so the pattern finds leftovers
    // of both the overwrite and the copy.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.kv6tmp").size(), 0);
}

TEST(SaveKit, AConvertedLegacyKitWhoseFileCannotBeReadAgainIsRefused)
{
    // The converted model stands for a legacy file this build cannot read again.
    const std::string kit = writeZemKit(spreadKit(2));
    auto opened = fmt::Zem6File::open(kit);
    ASSERT_TRUE(opened.ok());
    // A separate file beside the current kit. The current kit only lends its model; its audio is
    // never offered to the save.
    const juce::File legacy = juce::File(kit).getParentDirectory().getChildFile("Old.zem");
    ASSERT_TRUE(legacy.replaceWithText("Zem_v4.0" + juce::String::repeatedString(juce::String::charToString(' '), 40)));
    juce::MemoryBlock before;
    ASSERT_TRUE(legacy.loadFileAsData(before));
    logic::ZemEditViewModel vm;
    // Passing a model makes openKit treat the file as a converted legacy kit, which the
    // legacySource check below confirms. With nullptr, as in the other tests, the file is read as
    // a current kit.
    vm.openKit(legacy.getFullPathName().toStdString(), std::make_shared<const fmt::Zem6Model>(opened->model));
    ASSERT_TRUE(vm.isLoaded());
    ASSERT_NE(vm.legacySource, nullptr);
    // Overwriting and copying both need the audio from the legacy file again, so both must fail in
    // the same way.
    expectSavesRefused(vm, {"Old.zem", "Converted"}, legacy, before, "legacy read refused");
}

TEST(SaveKit, AnAddedSampleIsAFloatPayloadHashedOverItsFloats)
{
    logic::ZemEditViewModel vm;
    vm.openKit(writeZemKit(spreadKit(2)), nullptr);
    ASSERT_TRUE(vm.isLoaded());
    // 480 frames of two channels, which is 960 floats or 10 ms at 48000 Hz.
    std::vector<float> audio(2 * 480);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) * std::exp(-static_cast<float>(i) / 300.0f);
    // A copy taken before the audio is moved into the view model; the hash and byte comparisons
    // below need the samples as they went in.
    const std::vector<float> floats = audio;
    const std::uint64_t uid = logic::addSampleFromPcm(vm, "hit", std::move(audio), 2, 48000, 0, 0.5, 0, {});
    ASSERT_NE(uid, 0u);
    const auto saved = saveInto(vm, juce::File(vm.fileSource->path()).getParentDirectory(), "Added");
    ASSERT_TRUE(saved.ok) << saved.message;
    auto file = fmt::Zem6File::open(saved.savedPath);
    ASSERT_TRUE(file.ok()) << file.message();
    EXPECT_EQ(file->model.mtad.authoring_tool, std::optional<std::string>("Kolvaren 6 editor"));
    // Found by the uid the editor handed out, so a null here would mean that the save gave the
    // sample another uid. The pointer looks into the opened file's model and is good only while
    // that file lives.
    const fmt::SmplEntry* row = nullptr;
    for (const auto& r : file->model.samples)
        if (r.uid == uid)
            row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->codec, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(row->audt_uid.has_value());
    // The chunk is looked up by the row's audi_uid; the sample's own uid does not name it.
    const fmt::DirEntry* entry = file->findChunk(fmt::chunk::AUDI, row->audi_uid);
    ASSERT_NE(entry, nullptr);
    auto payload = file->readChunk(*entry);
    ASSERT_TRUE(payload.ok());
    auto head = fmt::PayloadHead::parse(payload->data());
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head->codec, 0u);
    EXPECT_EQ(head->bits, 32u);
    EXPECT_EQ(head->channels, 2u);
    EXPECT_EQ(head->role, 0u);
    EXPECT_EQ(head->first_frame, 0u);
    // Frames count per channel: 480, not the 960 floats.
    EXPECT_EQ(head->frames, 480u);
    EXPECT_EQ(head->max_blocksize, 0u);
    // The hash covers the 3840 bytes of raw floats and leaves the payload head out, so any
    // conversion or scaling on the way to the file would change it.
    EXPECT_EQ(head->plain_hash, fmt::blake2b128(floats.data(), floats.size() * sizeof(float)));
    // Must stop the test on a mismatch, or the memcmp below could read past the end of the
    // payload.
    ASSERT_EQ(payload->size(), fmt::kPayloadHeadBytes + floats.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(payload->data() + fmt::kPayloadHeadBytes, floats.data(), floats.size() * sizeof(float)), 0);
}

TEST(SaveKit, NamesThatCouldLeaveTheFolderStayInIt)
{
    const std::string kit = writeZemKit(spreadKit(2));
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    // A folder one level down, so that a name climbing out with "../" would land where the last
    // check can see it.
    const juce::File folder = juce::File(kit).getParentDirectory().getChildFile("Saves");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // A step to the parent, separators inside the name, nothing but dots, and 300 characters,
    // which is more than the 255 bytes common file systems allow for a name.
    for (const std::string& name : {std::string("../Up"), std::string("a/b:c"), std::string(".."), std::string(300, 'k')}) {
        const auto r = saveInto(vm, folder, name);
        // Such names are altered and not refused: each save must succeed and leave a readable kit
        // in the folder.
        ASSERT_TRUE(r.ok) << name << ": " << r.message;
        const juce::File written(juce::String::fromUTF8(r.savedPath.c_str()));
        EXPECT_EQ(written.getParentDirectory(), folder) << name;
        EXPECT_TRUE(written.getFileName().endsWith(".zem")) << name;
        EXPECT_TRUE(fmt::Zem6File::open(r.savedPath).ok()) << name;
    }
    // The fallback when nothing usable is left of a name, as with "..".
    EXPECT_TRUE(folder.getChildFile("Untitled.zem").existsAsFile());
    EXPECT_EQ(juce::File(kit).getParentDirectory().findChildFiles(juce::File::findFiles, false, "Up*").size(), 0);
}

TEST(SaveKit, AKitFileDamagedAfterItWasOpenedIsNotSavedOver)
{
    const std::string kit = writeZemKit(spreadKit(4));
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    // Edited while the file is still whole, so the model holds a change to save when the damage
    // comes.
    ASSERT_TRUE(vm.moveSamples({vm.model.samples[0].uid}, 3));
    // Cut short on disk behind the editor's back.
    const juce::File file(kit);
    juce::MemoryBlock whole;
    ASSERT_TRUE(file.loadFileAsData(whole));
    ASSERT_TRUE(file.replaceWithData(whole.getData(), whole.getSize() - 200));
    // The baseline is the shortened file, not the whole one: a refused save must not touch even a
    // damaged kit.
    juce::MemoryBlock cut;
    ASSERT_TRUE(file.loadFileAsData(cut));
    // Tried over the kit and as a copy, since both take the unchanged audio from the damaged file.
    expectSavesRefused(vm, {"kit.zem", "Copy"}, file, cut, "");
}

TEST(SaveKit, TheMeasureRunsOnTheTemporaryAndItsFailureKeepsTheKit)
{
    KitSpec spec = spreadKit(2);
    // This word reaches the measure as drum number 1, the digit at the end of the expected call
    // below.
    spec.drumType = std::string("snare");
    const std::string kit = writeZemKit(spec);
    juce::MemoryBlock original;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(original));
    logic::ZemEditViewModel vm;
    vm.openKit(kit, nullptr);
    ASSERT_TRUE(vm.isLoaded());
    ASSERT_TRUE(vm.moveSamples({vm.model.samples[0].uid}, 3));
    const juce::File folder = juce::File(kit).getParentDirectory();
    // Collects one entry per call, so the comparison below checks the number of calls as well as
    // their arguments.
    std::vector<std::string> measured;
    const auto failing = [&](const std::string& path, int drum) -> fmt::Result<fmt::Unit> {
        measured.push_back(path + " " + std::to_string(drum));
        return fmt::makeError(fmt::ErrorCode::WriteIo, "E8253");
    };
    const auto failed = saveInto(vm, folder, "kit.zem", {}, failing);
    EXPECT_FALSE(failed.ok);
    // The measure's own message must come through unchanged, since it is the only account of what
    // went wrong.
    EXPECT_EQ(failed.message, "E8253");
    // The one call names the temporary and not the kit, so the measure runs before the commit,
    // while failing can still keep the old file.
    EXPECT_EQ(measured, std::vector<std::string>{kit + ".kv6tmp 1"});
    juce::MemoryBlock after;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(after));
    EXPECT_TRUE(after == original);
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.kv6tmp").size(), 0);
    // A measure that passes lets the save through.
    const auto passing = [](const std::string&, int) -> fmt::Result<fmt::Unit> { return fmt::success(); };
    // The same view model saves again after the failure, which shows that the pending edit and the
    // source survived it.
    EXPECT_TRUE(saveInto(vm, folder, "kit.zem", {}, passing).ok);
}

}  // namespace
}  // namespace kv6::test::zem
