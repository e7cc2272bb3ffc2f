// The kit editor's record as the real editor builds it over a real processor: the
// lane's kit, folders and save folder, the hooks a live lane adds, the save and audio
// choosers through a scripted launcher, the remembered save folder across editors,
// and the end of the lane's editor preview.
#include "EditorFixture.h"
#include "RealEditorFixture.h"

#include "../../audio/sources/KitFixtures.h"
#include "runtime/AppDataFolder.h"
#include "support/ScriptedChooser.h"
#include "ui/editor/UserKitLoad.h"
#include "ui/zemedit/KitPaths.h"

namespace kv6::test {
namespace {

class ZemEditDepsFixture : public RealEditorFixture {
protected:
    ScriptedChooser* chooser = nullptr;
    juce::File kits;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(48000.0, 256);
        if (editor == nullptr)
            return;
        useScriptedChooser();
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("deps-kits");
        kits.deleteRecursively();
        kits.createDirectory();
    }
    void useScriptedChooser()
    {
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
    }
    std::string writeSmallKit(const juce::File& file)
    {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, 0.5, 48000, 7)});
        return writeKit(spec, file.getFullPathName().toStdString());
    }
    void loadInto(int lane, const std::string& path)
    {
        std::optional<state::ZemLoadOutcome> outcome;
        road->loadZemAsync(lane, path, state::ZemLoadOrigin::User,
                           [&](state::ZemLoadOutcome o) { outcome = std::move(o); });
        ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
        ASSERT_TRUE(outcome->ok()) << outcome->message;
    }
};

TEST_F(ZemEditDepsFixture, TheRecordNamesTheLanesKitFoldersAndPlayer)
{
    const std::string kit = writeSmallKit(kits.getChildFile("Snare Top.zem"));
    loadInto(1, kit);
    const auto d = editor->zemEditDeps(1, true);
    EXPECT_EQ(d.lane, 1);
    EXPECT_EQ(d.kitPath, kit);
    EXPECT_EQ(d.kitName, "Snare Top");
    EXPECT_TRUE(d.workingCopyPath.empty());
    // The kit's own folder is where it is saved.
    EXPECT_EQ(d.saveFolder, kits.getFullPathName().toStdString());
    EXPECT_EQ(d.userZemsFolder, ui::zemedit::userZemsFolder().getFullPathName().toStdString());
    EXPECT_EQ(d.unsavedFolder, appDataFolder().getChildFile("Unsaved").getFullPathName().toStdString());
    EXPECT_EQ(d.preview, &processor->sharedServices().previewPlayer);
    EXPECT_DOUBLE_EQ(d.sampleRate, 48000.0);
    EXPECT_TRUE(d.liveLane);
    EXPECT_FALSE(d.resumed);
    for (const bool set : {static_cast<bool>(d.playPreview), static_cast<bool>(d.shareKit),
                           static_cast<bool>(d.loadSaveDir), static_cast<bool>(d.storeSaveDir),
                           static_cast<bool>(d.chooseSavePath), static_cast<bool>(d.chooseAudioFile),
                           static_cast<bool>(d.endPreview)})
        EXPECT_TRUE(set);
    // The defaults the factory never touches.
    EXPECT_FALSE(d.leadFlag);
    EXPECT_EQ(d.optionWord, 1u);
    EXPECT_EQ(d.shellContext, nullptr);

    // Not the live lane: the live-lane hooks stay empty.
    const auto other = editor->zemEditDeps(1, false);
    EXPECT_FALSE(other.liveLane);
    EXPECT_FALSE(other.armPlayedFeed);
    EXPECT_FALSE(other.readPlayedFeed);
    EXPECT_FALSE(other.liveLevelBegin);
    EXPECT_FALSE(other.liveLevelSet);
    EXPECT_FALSE(other.liveLevelEnd);
}

TEST_F(ZemEditDepsFixture, ALaneOutsideTheSixHasNoKitAndNoEndOfPreview)
{
    for (const int lane : {-1, 6, 40}) {
        const auto d = editor->zemEditDeps(lane, true);
        EXPECT_EQ(d.lane, lane);
        EXPECT_TRUE(d.kitPath.empty()) << lane;
        EXPECT_TRUE(d.kitName.empty()) << lane;
        EXPECT_EQ(d.sourceModel, nullptr) << lane;
        EXPECT_FALSE(d.endPreview) << lane;
    }
}

// The save folder candidates in order: the kit's folder, the library folder, the user
// kits folder (made when it is the one chosen), each outside the refused root.
TEST_F(ZemEditDepsFixture, TheSaveFolderIsTheFirstUsableCandidate)
{
    const juce::File lib = kits.getChildFile("library");
    const juce::File user = kits.getChildFile("user").getChildFile("User Zems");
    const juce::File refused = kits.getChildFile("Unsaved");
    ASSERT_TRUE(lib.createDirectory());
    ASSERT_TRUE(refused.createDirectory());
    const juce::File aFile = kits.getChildFile("plain.txt");
    ASSERT_TRUE(aFile.replaceWithText("x"));
    const auto s = [](const juce::File& f) { return f.getFullPathName().toStdString(); };
    const std::string inKits = s(kits.getChildFile("Kick.zem"));
    struct Row {
        std::string kit, library, userZems, refusedRoot, expected;
    } rows[] = {
        {inKits, s(lib), s(user), "", s(kits)},
        {"Kick.zem", s(lib), s(user), "", s(lib)},                         // no folder in the path
        {s(refused.getChildFile("Kick.zem")), s(lib), s(user), s(refused), s(lib)},
        {s(kits.getChildFile("gone/Kick.zem")), "", s(user), "", s(user)},  // missing folder, no library
        {"", "", s(refused.getChildFile("User Zems")), s(refused), ""},     // user kits inside the refused root
        {"", s(aFile), s(aFile), "", ""},                                   // files are no folders
        {"", "", "", "", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(editor::zemEditSaveFolder(r.kit, r.library, r.userZems, r.refusedRoot), r.expected)
            << r.kit << " | " << r.library << " | " << r.userZems << " | " << r.refusedRoot;
    EXPECT_TRUE(user.isDirectory());
    EXPECT_FALSE(refused.getChildFile("User Zems").exists());
}

TEST_F(ZemEditDepsFixture, TheSaveChooserStartsAtTheLegalNameInAnAbsoluteFolder)
{
    const auto d = editor->zemEditDeps(0, true);
    std::vector<std::string> chosen;
    const auto keep = [&](const std::string& path) { chosen.push_back(path); };
    const juce::File picked = kits.getChildFile("Picked.zem");
    chooser->answers.push_back(picked);
    d.chooseSavePath("~", "Kick", keep);
    d.chooseSavePath(kits.getFullPathName().toStdString(), "Ki:ck", keep);  // cancelled
    d.chooseSavePath("relative/folder", "Kick", keep);
    ASSERT_EQ(chooser->launches.size(), 3u);
    for (const auto& launch : chooser->launches) {
        EXPECT_EQ(launch.title, "Save zem");
        EXPECT_EQ(launch.patterns, "*.zem");
        EXPECT_EQ(launch.flags, ui::shell::kSaveFileFlags);
    }
    EXPECT_EQ(chooser->launches[0].start, juce::File("~").getChildFile("Kick"));
    EXPECT_EQ(chooser->launches[1].start, kits.getChildFile("Kick"));
    EXPECT_EQ(chooser->launches[2].start, juce::File());
    // The callback runs each time, with an empty path for a cancel.
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0], picked.getFullPathName().toStdString());
    EXPECT_EQ(chosen[1], "");
    EXPECT_EQ(chosen[2], "");
}

TEST_F(ZemEditDepsFixture, TheAudioChooserOffersTheAudioFilesAndReportsACancel)
{
    const auto d = editor->zemEditDeps(0, true);
    std::vector<juce::File> chosen;
    const juce::File take = kits.getChildFile("take.wav");
    chooser->answers.push_back(take);
    d.chooseAudioFile([&](const juce::File& f) { chosen.push_back(f); });
    d.chooseAudioFile([&](const juce::File& f) { chosen.push_back(f); });
    ASSERT_EQ(chooser->launches.size(), 2u);
    EXPECT_EQ(chooser->launches[0].title, "Add hits from an audio file");
    EXPECT_EQ(chooser->launches[0].patterns, "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    EXPECT_EQ(chooser->launches[0].flags, ui::shell::kOpenFileFlags);
    EXPECT_EQ(chooser->launches[0].start, juce::File());
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0], take);
    EXPECT_EQ(chosen[1], juce::File());
}

TEST_F(ZemEditDepsFixture, TheSaveFolderIsRememberedForTheNextEditor)
{
    const auto d = editor->zemEditDeps(0, true);
    EXPECT_EQ(d.loadSaveDir(), "");
    d.storeSaveDir(kits.getFullPathName().toStdString());
    EXPECT_EQ(d.loadSaveDir(), kits.getFullPathName().toStdString());
    // A new editor over the same processor reads it back.
    made.reset();
    made.reset(createKolvarenEditor(*processor));
    editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->zemEditDeps(0, true).loadSaveDir(), kits.getFullPathName().toStdString());
}

}  // namespace
}  // namespace kv6::test
