// The library import over a real processor and editor: chosen sample folders become
// kits in "User Zems" through the process-wide runner, the notice says so once, the
// hub indexes the new kits, and the refusals leave everything as it was. The settings
// page's locations are the hub's location snapshot.
#include "DropFixture.h"
#include "RealEditorFixture.h"

#include "format/Reader.h"
#include "library/hub/LibraryServices.h"
#include "runtime/AppDataFolder.h"
#include "support/MessagePump.h"

#include <algorithm>

namespace kv6::test {
namespace {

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

}  // namespace
}  // namespace kv6::test
