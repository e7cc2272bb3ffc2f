// The library import over a real processor and editor: chosen sample folders become
// kits in "User Zems" through the process-wide runner, the notice says so once, the
// hub indexes the new kits, and the refusals leave everything as it was. The settings
// page's locations are the hub's location snapshot.
#include "DropFixture.h"
#include "../../audio/sources/KitFixtures.h"
#include "RealEditorFixture.h"

#include "audio/settings/AppSettings.h"
#include "format/Reader.h"
#include "library/hub/LibraryServices.h"
#include "runtime/AppDataFolder.h"
#include "support/MessagePump.h"
#include "support/DrumWav.h"
#include "support/ScriptedChooser.h"

#include <algorithm>
#include <cstdio>

namespace kv6::test {
namespace {

// The stored diagnostic events holding `part`, from "D 0x" on, oldest first.
std::vector<std::string> eventLines(const std::string& part)
{
    std::vector<std::string> out;
    for (std::string line : logLinesWith(part)) {
        line = line.substr(line.find("D 0x"));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

class LibraryImport : public RealEditorFixture {
protected:
    juce::File root, drops;
    void SetUp() override
    {
        RealEditorFixture::SetUp();
        root = ui::library::userZemFolder();
        drops = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("drops");
        openEditor(48000.0, 512);
    }
    core::ImportRunner& runner() { return *editor->importLink->runner; }
    // The notice on the shell, or null (a dismissed one is no longer the shell's child).
    const ui::shell::EditorNotice6* shownNotice() const
    {
        const auto* n = editor->getNotice();
        return n != nullptr && n->getParentComponent() == editor->getShell() ? n : nullptr;
    }
    void dismiss() { editor->getShell()->removeChildComponent(editor->getNotice()); }
    // Ticks the editor's import sync until a notice shows.
    const ui::shell::EditorNotice6* awaitNotice()
    {
        pumpUntil([&] {
            editor->syncDropImport();
            return shownNotice() != nullptr;
        });
        return shownNotice();
    }
    std::vector<juce::File> userKits() const
    {
        auto found = root.getChildFile("User Zems").findChildFiles(juce::File::findFiles, false, "*.zem");
        std::vector<juce::File> out(found.begin(), found.end());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool indexed(const std::string& path) const
    {
        auto& handoff = *editor->hubAttachment->hub->core->handoff;
        const std::lock_guard<std::mutex> lock(handoff.mutex);
        if (handoff.indexSnapshot == nullptr || handoff.indexSnapshot->records == nullptr)
            return false;
        for (const auto& r : *handoff.indexSnapshot->records)
            if (r.path == path)
                return true;
        return false;
    }
};

TEST_F(LibraryImport, TheEditorHoldsTheProcessorsHubAndRunner)
{
    ASSERT_NE(editor->hubAttachment, nullptr);
    EXPECT_EQ(editor->hubAttachment->hub, processor->sharedServices().libraryHub);
    EXPECT_EQ(editor->library.links.hub, processor->sharedServices().libraryHub);
    EXPECT_EQ(editor->hubAttachment->hub->core->clientCount.load(), 1);
    ASSERT_NE(editor->importLink, nullptr);
    EXPECT_EQ(editor->importLink->runner, processor->sharedServices().importRunner);
    // The processor registered the hub first, so closing the editor leaves it registered.
    EXPECT_FALSE(editor->importLink->registered);
    const auto hub = processor->sharedServices().libraryHub;
    made.reset();
    EXPECT_EQ(hub->core->clientCount.load(), 0);
    EXPECT_FALSE(processor->sharedServices().importRunner->registerHub(hub));
}

TEST_F(LibraryImport, ChosenSampleFoldersBecomeKitsInUserZemsAndReachTheIndex)
{
    ASSERT_TRUE(root.createDirectory());
    writeWav(drops.getChildFile("Drums/kick.wav"));
    writeWav(drops.getChildFile("Drums/snare.wav"), 2, 44100.0);
    touch(drops.getChildFile("Drums/notes.txt"));
    editor->startLibraryImport({drops.getChildFile("Drums").getFullPathName().toStdString()});
    const auto* notice = awaitNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->title, "Samples imported") << notice->text;
    const auto kits = userKits();
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].getFileName(), "Drums.zem");
    EXPECT_TRUE(fmt::Zem6File::open(kits[0].getFullPathName().toStdString()).ok());
    // The runner handed the kit to the hub, whose worker indexes it.
    EXPECT_TRUE(pumpUntil([&] { return indexed(kits[0].getFullPathName().toStdString()); }));
    // Taken once: the next tick shows nothing more.
    dismiss();
    editor->syncDropImport();
    EXPECT_EQ(shownNotice(), nullptr);
    EXPECT_FALSE(runner().takeOutcome().has_value());

    // The same folder again gets the next free name.
    editor->startLibraryImport({drops.getChildFile("Drums").getFullPathName().toStdString()});
    pumpUntil([&] {
        editor->syncDropImport();
        return userKits().size() == 2 && !runner().progress().running;
    });
    ASSERT_EQ(userKits().size(), 2u);
    EXPECT_EQ(userKits()[0].getFileName(), "Drums 2.zem");
}

// Forty generated drum WAVs in one folder, chosen through the LIBRARY page's import
// button: the runner makes one kit of them in "User Zems", which the kit reader opens
// and the hub indexes, and the page's browser shows the kits. The time is only recorded.
TEST_F(LibraryImport, FortyWavsChosenThroughThePageBecomeOneIndexedKit)
{
    auto chooser = std::make_unique<ScriptedChooser>();
    ScriptedChooser& script = *chooser;
    editor->setChooserLauncher(std::move(chooser));
    ASSERT_TRUE(root.createDirectory());
    const juce::File folder = drops.getChildFile("Forty");
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeDrumWav(folder.getChildFile("hit " + juce::String(i + 1).paddedLeft('0', 2) + ".wav"),
                                 4800 + 480 * i, 1 + i % 2, 48000.0)
                        .existsAsFile());
    auto* page = editor->libraryPageView();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->fileBrowser.onImport);
    script.answers.push_back(folder);
    const double start = juce::Time::getMillisecondCounterHiRes();
    page->fileBrowser.onImport();
    ASSERT_EQ(script.launches.size(), 1u);
    EXPECT_EQ(script.launches[0].title, "Import samples (audio files, folders or .zem files)");
    // A clean import says nothing: its end is the outcome's log line.
    ASSERT_TRUE(pumpUntil(
        [&] {
            editor->syncDropImport();
            return !runner().progress().running && !eventLines("D 0x0715").empty();
        },
        120000));
    const double importMs = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_EQ(shownNotice(), nullptr);
    // One kit of the forty files.
    EXPECT_EQ(eventLines("D 0x0715").back(), "D 0x0715 1 0 0 0 0 40 0");
    EXPECT_EQ(page->fileBrowser.folder, root.getFullPathName()) << "the browser shows the kits";
    const auto kits = userKits();
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].getFileName(), "Forty.zem");
    EXPECT_TRUE(fmt::Zem6File::open(kits[0].getFullPathName().toStdString()).ok());
    EXPECT_TRUE(pumpUntil([&] { return indexed(kits[0].getFullPathName().toStdString()); }));
    RecordProperty("import_ms", static_cast<int>(importMs));
    std::printf("40-WAV import through the page: %.0f ms to the outcome\n", importMs);
}

TEST_F(LibraryImport, RefusalsShowTheirNoticeAndStartNothing)
{
    const auto job = runner().jobId();
    const auto refused = [&](const char* expected) {
        const auto* notice = shownNotice();
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->title, "Cannot import samples");
        EXPECT_TRUE(notice->text.startsWith(expected)) << notice->text;
        dismiss();
    };
    writeWav(drops.getChildFile("a.wav"));
    const std::string wav = drops.getChildFile("a.wav").getFullPathName().toStdString();

    // No library root.
    ASSERT_FALSE(root.exists());
    editor->startLibraryImport({wav});
    refused("Your Zem Files folder is missing.");
    EXPECT_FALSE(root.exists());

    // A destination that cannot be made: a file stands where "User Zems" would be.
    ASSERT_TRUE(root.createDirectory());
    touch(root.getChildFile("User Zems"));
    editor->startLibraryImport({wav});
    refused("Could not write to the installed Zem Files folder.");
    EXPECT_TRUE(root.getChildFile("User Zems").existsAsFile());
    EXPECT_EQ(runner().jobId(), job);

    // Nothing chosen: nothing at all.
    editor->startLibraryImport({"", ""});
    EXPECT_EQ(shownNotice(), nullptr);
    EXPECT_EQ(runner().jobId(), job);
}

TEST_F(LibraryImport, ADropWhileAnImportRunsIsRefused)
{
    ASSERT_TRUE(root.createDirectory());
    // Enough files that the first job still runs when the second request comes.
    for (int i = 0; i < 60; ++i)
        writeWav(drops.getChildFile("Big/hit " + juce::String(i) + ".wav"), 1, 48000.0, 48000);
    writeWav(drops.getChildFile("b.wav"));
    editor->startLibraryImport({drops.getChildFile("Big").getFullPathName().toStdString()});
    const auto job = runner().jobId();
    ASSERT_TRUE(runner().progress().running);
    editor->startLibraryImport({drops.getChildFile("b.wav").getFullPathName().toStdString()});
    ASSERT_NE(shownNotice(), nullptr);
    EXPECT_EQ(shownNotice()->title, "Cannot import samples");
    EXPECT_TRUE(shownNotice()->text.startsWith("An import is already running.")) << shownNotice()->text;
    EXPECT_EQ(runner().jobId(), job);
    dismiss();
    // STOP ends it early; its outcome still arrives.
    editor->stopLibraryImport();
    const auto* notice = awaitNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->title, "Import stopped") << notice->text;
    EXPECT_FALSE(runner().progress().running);
    EXPECT_EQ(runner().jobId(), job);
}

TEST_F(LibraryImport, TheSettingsPageReadsTheHubsLocations)
{
    // From the start the hub holds the user's kit folder: the root, which the page keeps.
    const auto first = editor->libraryLocationsView();
    ASSERT_EQ(first.locations.size(), 1u);
    EXPECT_EQ(first.locations[0].path, root.getFullPathName());
    EXPECT_TRUE(first.locations[0].permanent);
    ASSERT_TRUE(root.createDirectory());
    const juce::File other = drops.getChildFile("Kicks");
    writeWav(other.getChildFile("one.wav"));
    writeWav(other.getChildFile("two.wav"));
    const juce::File gone = drops.getChildFile("Gone");
    auto& core = *editor->hubAttachment->hub->core;
    core.setLibraryLocations({root.getFullPathName().toStdString(), other.getFullPathName().toStdString(),
                              gone.getFullPathName().toStdString()},
                             editor->hubAttachment->client);
    core.requestScan(other.getFullPathName().toStdString(), false);
    ASSERT_TRUE(pumpUntil([&] {
        const auto view = editor->libraryLocationsView();
        return view.locations.size() == 3 && view.locations[1].status == "2 samples"
               && view.locations[2].status == "Not found";
    })) << editor->libraryLocationsView().locations.size();
    const auto view = editor->libraryLocationsView();
    EXPECT_EQ(view.locations[0].name, "Zem Files");
    EXPECT_EQ(view.locations[0].status, "No ZEMs");
    EXPECT_TRUE(view.locations[0].permanent);
    EXPECT_FALSE(view.locations[0].missing);
    EXPECT_EQ(view.locations[1].name, "Kicks");
    EXPECT_FALSE(view.locations[1].permanent);
    EXPECT_TRUE(view.locations[2].missing);
    // The settings page's hook is the same view.
    ASSERT_TRUE(editor->getShell()->libraryLocations);
    EXPECT_EQ(editor->getShell()->libraryLocations(), view);
}

// The settings page's add, remove and relink over the real editor: a folder picked in
// the (scripted) chooser is stored, logged, handed to the hub and scanned; every
// refusal shows its text in the page's note and leaves the settings as they were.
TEST_F(LibraryImport, SettingsPageLocationsAddRemoveRelinkAndRefuse)
{
    auto chooser = std::make_unique<ScriptedChooser>();
    ScriptedChooser& script = *chooser;
    editor->setChooserLauncher(std::move(chooser));
    auto* shell = editor->getShell();
    ASSERT_TRUE(shell->addLibraryLocation && shell->removeLibraryLocation && shell->relinkLibraryLocation);
    ASSERT_TRUE(root.createDirectory());
    const juce::File kicks = drops.getChildFile("Kicks");
    writeWav(kicks.getChildFile("one.wav"));
    // The stored extra folders (the list after the root).
    const auto stored = [&] {
        auto folders = editor->libraryFolderList();
        folders.erase(folders.begin());
        return folders;
    };
    const auto note = [&] { return editor->libraryLocationsView().note; };
    // Added: stored, logged with reason 1, scanned, and the page's row counts it.
    diag::testhooks::reset();
    script.answers.push_back(kicks);
    shell->addLibraryLocation();
    ASSERT_EQ(script.launches.size(), 1u);
    EXPECT_EQ(script.launches[0].title, "Choose a folder to add to your sample library");
    EXPECT_EQ(script.launches[0].flags,
              juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories);
    EXPECT_EQ(script.launches[0].start, root) << "the first existing library folder";
    EXPECT_EQ(stored(), std::vector<std::string>{kicks.getFullPathName().toStdString()});
    EXPECT_EQ(eventLines("D 0x0716"),
              std::vector<std::string>{"D 0x0716 1 1 0 1 0 | " + kicks.getFullPathName().toStdString()});
    ASSERT_TRUE(pumpUntil([&] {
        const auto view = editor->libraryLocationsView();
        return view.locations.size() == 2 && view.locations[1].status == "1 sample";
    })) << editor->libraryLocationsView().locations.size();
    EXPECT_EQ(note(), "");
    // Refusals: each code's text, the settings untouched; a refused add is logged with
    // its code, a refused remove is not.
    const juce::File link = drops.getChildFile("Kicks link");
    ASSERT_TRUE(kicks.createSymbolicLink(link, true));
    const juce::File inside = root.getChildFile("Mine");
    ASSERT_TRUE(inside.createDirectory());
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"inside the default folder", [&] { script.answers.push_back(inside); shell->addLibraryLocation(); },
         "That folder is inside Zem Files, which is already in your sample library."},
        {"a link to an added folder", [&] { script.answers.push_back(link); shell->addLibraryLocation(); },
         "That folder is already in your sample library."},
        {"the parent of an added folder", [&] { script.answers.push_back(drops); shell->addLibraryLocation(); },
         "That folder holds Kicks, which is already in your sample library."},
        {"a file", [&] { script.answers.push_back(kicks.getChildFile("one.wav")); shell->addLibraryLocation(); },
         "Kolvaren can't read that folder."},
        {"removing the root", [&] { shell->removeLibraryLocation(root.getFullPathName()); },
         "The first folder stays in your sample library."},
        {"relinking the root while it exists",
         [&] { script.answers.push_back(drops.getChildFile("Elsewhere")); shell->relinkLibraryLocation(root.getFullPathName()); },
         "That folder is already in your sample library."},
    };
    drops.getChildFile("Elsewhere").createDirectory();
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(note(), juce::String(c.text)) << c.what;
        EXPECT_EQ(stored(), std::vector<std::string>{kicks.getFullPathName().toStdString()}) << c.what;
    }
    EXPECT_EQ(eventLines("D 0x0716").size(), 6u) << "four refused adds and the relink logged; the remove not";
    EXPECT_EQ(eventLines("D 0x0716").back(), "D 0x0716 4 1 0 1 2 | " + drops.getChildFile("Elsewhere").getFullPathName().toStdString())
        << "the root relinked onto another folder while the default exists: code 2";
    // A cancelled chooser changes and logs nothing.
    const auto before = eventLines("D 0x0716");
    shell->addLibraryLocation();
    EXPECT_EQ(eventLines("D 0x0716"), before);
    EXPECT_EQ(note(), "");
    // Relinked, then removed: each saved with its reason, and the hub follows.
    const juce::File moved = drops.getChildFile("Kicks moved");
    ASSERT_TRUE(kicks.moveFileTo(moved));
    script.answers.push_back(moved);
    shell->relinkLibraryLocation(kicks.getFullPathName());
    EXPECT_EQ(stored(), std::vector<std::string>{moved.getFullPathName().toStdString()});
    EXPECT_EQ(eventLines("D 0x0716").back(), "D 0x0716 3 1 0 1 0 | " + moved.getFullPathName().toStdString());
    shell->removeLibraryLocation(moved.getFullPathName());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(eventLines("D 0x0716").back(), "D 0x0716 2 0 0 1 0 | " + moved.getFullPathName().toStdString());
    ASSERT_TRUE(pumpUntil([&] { return editor->libraryLocationsView().locations.size() == 1; }));
}

// A first start with the older single folder moves it into the list (reason 6, then
// the start-up line 0); a stand-in left from a missing default folder becomes the
// first extra folder once the default is back (reason 5).
TEST_F(LibraryImport, StartUpMovesTheOlderFolderAndFoldsTheStandIn)
{
    ASSERT_TRUE(root.createDirectory());
    const juce::File kicks = drops.getChildFile("Kicks"), standIn = drops.getChildFile("Stand In");
    ASSERT_TRUE(kicks.createDirectory() && standIn.createDirectory());
    const auto reopenWith = [&](const std::function<void(juce::PropertiesFile&)>& edit) {
        made.reset();
        editor = nullptr;
        auto file = settings::openSettings();
        edit(*file);
        ASSERT_TRUE(file->save());
        file.reset();
        processor->releaseResources();
        processor.reset();
        openEditor(48000.0, 512);
    };
    const std::string k = kicks.getFullPathName().toStdString(), s = standIn.getFullPathName().toStdString();
    reopenWith([&](juce::PropertiesFile& f) {
        f.removeValue("ui.library.locations");
        f.setValue("ui.library.path", kicks.getFullPathName());
    });
    EXPECT_EQ(eventLines("D 0x0716"), (std::vector<std::string>{"D 0x0716 6 1 0 1 0", "D 0x0716 0 1 0 1 0"}));
    EXPECT_EQ(editor->libraryFolderList(), (std::vector<std::string>{root.getFullPathName().toStdString(), k}));
    reopenWith([&](juce::PropertiesFile& f) { f.setValue("ui.library.standIn", standIn.getFullPathName()); });
    EXPECT_EQ(eventLines("D 0x0716"), (std::vector<std::string>{"D 0x0716 5 2 0 1 0", "D 0x0716 0 2 0 1 0"}));
    EXPECT_EQ(editor->libraryFolderList(), (std::vector<std::string>{root.getFullPathName().toStdString(), s, k}));
    reopenWith([](juce::PropertiesFile&) {});
    EXPECT_EQ(eventLines("D 0x0716"), std::vector<std::string>{"D 0x0716 0 2 0 1 0"}) << "nothing to mend: the start-up line alone";
}

// A kit dropped onto the window away from the lanes loads into the selected lane through
// the library page's list load; a second drop of another kit replaces it, and so does a
// dropped recording.
TEST_F(LibraryImport, ADroppedKitLoadsIntoTheSelectedLane)
{
    ASSERT_TRUE(drops.createDirectory());
    const auto kitAt = [&](const char* name, double amp) {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, amp)});
        return writeKit(spec, drops.getChildFile(name).getFullPathName().toStdString());
    };
    const std::string first = kitAt("Dropped One.zem", 0.5), second = kitAt("Dropped Two.zem", 0.3);
    ASSERT_FALSE(first.empty());
    auto* models = editor->getShell()->workspace.libraryView->models;
    ASSERT_NE(models[0], nullptr) << "the page's main model takes the drop";
    const int lane = editor->getShell()->workspace.editView->model().selectedLane;
    editor->filesDropped({juce::String(first)}, 1, 1);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(lane) == first; })) << lanePath(lane);
    editor->filesDropped({juce::String(second)}, 1, 1);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(lane) == second; })) << lanePath(lane);
    // A recording dropped the same way becomes the lane's sound.
    const juce::File take = drops.getChildFile("take.wav");
    writeWav(take);
    editor->filesDropped({take.getFullPathName()}, 1, 1);
    ASSERT_TRUE(pumpUntil([&] { return lanePath(lane) == take.getFullPathName().toStdString(); })) << lanePath(lane);
}

}  // namespace
}  // namespace kv6::test
