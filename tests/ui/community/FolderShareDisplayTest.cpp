// The folder share in a real window on the test's X display, against the loopback community
// service: a folder of generated drum samples listed and read in the sheet, ticked and
// shared with its buttons, followed on the progress face, the server's copies read back,
// and pictures of the window before, during and after with the geometry they show.
#include "CommunityServer.h"
#include "KeptKits.h"

#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "services/community/CommunityHost.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"
#include "ui/community/FolderSheet.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareSession.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CommunityDisplay.h"

namespace kv6::test {
namespace folder_share_display_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
namespace uc = ui::community;

juce::File shots() { return juce::File(KV6_SCREENSHOT_DIR); }

// Gives the sheet's layout as text, read live from its components, so it has to be called while
// the wanted face is on screen. A rectangle prints as its x, y, width and height, so a card at 60,
// 50 sized 1280 by 800 would read "60 50 1280 800".
std::string geometry(uc::FolderShareSheet& sheet)
{
    const auto box = [](const juce::Rectangle<int>& r) { return r.toString().toStdString(); };
    std::string out = "card " + box(uc::folderSheetCard(sheet.getWidth(), sheet.getHeight()));
    out += "\nshareAll " + box(sheet.shareAllButton.getBounds()) + " visible " + std::to_string(sheet.shareAllButton.isVisible());
    out += "\nrows " + box(sheet.rowsViewport.getBounds()) + "\nprogress " + box(sheet.progressViewport.getBounds());
    out += "\nrights " + box(sheet.boxes.rights) + "\ninclude " + box(sheet.boxes.include) + "\n";
    return out;
}

using FolderShareDisplay = community_display::DisplayTest;

TEST_F(FolderShareDisplay, AFolderIsSharedFromTheSheetInARealWindow)
{
    // Declared first so that it outlives the transport, store and host built on top of it; locals
    // are destroyed in reverse order.
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    const fs::path kept = fs::path(server.folder) / "kept";
    fs::create_directories(kept);
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(0));
    ASSERT_TRUE(server.answerJson("POST", "/api/k6/community/collection-create", R"({"status":"success","collection_id":"Col7"})"));
    ASSERT_TRUE(server.answerJson("POST", "/api/k6/community/mine", R"({"status":"success","handle":"tester","items":[]})"));
    // The folder's own name matters: the sheet offers it as the collection name, checked below as
    // "Studio Hits".
    const fs::path folder = fs::path(server.folder) / "Studio Hits";
    // Different lengths: equal files would be one file and its repeats.
    int frames = 24000;
    // The count grows before it is passed on, so the files get 24100, 24200 and 24300 frames.
    for (const char* name : {"Kick 1.wav", "Snare 2.wav", "Hat 3.wav"})
        ASSERT_TRUE(writeDrumWav(juce::File((folder / name).string()), frames += 100, 1, 48000.0).existsAsFile());
    // Held by pointer, like the service further down, so that the end of the test can choose the
    // order in which they go.
    auto host = std::make_unique<cs::CommunityHost>(transport, store);
    host->sharePolicy = {3, 5, 1, 1};

    uc::ShareLayer layer;
    layer.setBounds(0, 0, 1400, 900);
    layer.addToDesktop(0);
    layer.setVisible(true);
    layer.toFront(true);
    uc::ShareService::Env env;
    env.host = [&host] { return host.get(); };
    env.layer = &layer;
    // Runs the continuation at once, so no terms question holds up the share.
    env.askTerms = [](std::function<void()> then) { then(); };
    env.sharedListPath = (fs::path(server.folder) / "shared.txt").string();
    auto service = std::make_unique<uc::ShareService>(env);
    service->shareFolder(folder.string());
    auto* sheet = dynamic_cast<uc::FolderShareSheet*>(layer.sheet.get());
    ASSERT_NE(sheet, nullptr);
    // A reference into the service's run: it must not be used once the service is reset.
    auto& model = service->folderRun->model;
    // Listing, reading and the handle lookup finish in their own time. The button text and the
    // first picture depend on all three, so wait for them together.
    ASSERT_TRUE(pumpUntil([&] { return model.rows.size() == 3 && model.pendingRows().empty() && model.handleState == 2; }, 30000));
    EXPECT_EQ(model.name, "Studio Hits");
    EXPECT_EQ(sheet->shareAllButton.getButtonText(), "SHARE ALL 3");
    EXPECT_FALSE(sheet->shareAllButton.isEnabled());
    const auto before = shootShownWindow(layer, shots().getChildFile("folder-share-form.png"));
    EXPECT_TRUE(before.isValid());
    EXPECT_EQ(before.getWidth(), 1400);

    // The rights box, clicked where the sheet drew it, then SHARE ALL.
    const auto at = sheet->boxes.rights.getCentre().toFloat();
    // The event is handed straight to the sheet, so the real pointer stays where it is. Its
    // position is in the sheet's own coordinates, as the boxes are.
    sheet->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      sheet, sheet, juce::Time(), at, juce::Time(), 1, false));
    ASSERT_TRUE(sheet->shareAllButton.isEnabled());
    std::string shape = "form\n" + geometry(*sheet);
    // triggerClick posts the click for later, so the phase changes only once messages are pumped.
    sheet->shareAllButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return model.phase == 1; }, 5000));
    EXPECT_TRUE(sheet->progressViewport.isVisible());
    EXPECT_FALSE(sheet->rowsViewport.isVisible());
    (void) shootShownWindow(layer, shots().getChildFile("folder-share-running.png"));
    shape += "running\n" + geometry(*sheet);
    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->runActive; }, 60000));
    // Members are indexes into rows, and state 3 is the one shown as Live. A failure prints the
    // row's reason.
    for (const std::size_t m : model.members)
        EXPECT_EQ(model.rows[m].state, 3) << model.rows[m].reason;
    EXPECT_TRUE(model.seen);  // ended on screen: no note
    EXPECT_TRUE(service->notes.empty());
    EXPECT_FALSE(sheet->stopButton.isEnabled());
    const auto after = shootShownWindow(layer, shots().getChildFile("folder-share-done.png"));
    EXPECT_TRUE(after.isValid());
    shape += "done\n" + geometry(*sheet);
    // Written in one go after the last stage, so a run that stops at an earlier ASSERT leaves the
    // previous text in place.
    std::ofstream(shots().getChildFile("folder-share-geometry.txt").getFullPathName().toStdString()) << shape;

    // The server's copies: each a kit of one sample named after its file.
    EXPECT_EQ(keptSampleNames(kept), (std::vector<std::string>{"Hat 3", "Kick 1", "Snare 2"}));
    // The service goes before the host, because its env looks the host up through a lambda over
    // that pointer.
    service.reset();
    host.reset();
    layer.removeFromDesktop();
    // Deletes this folder with everything in it, after the service and host are gone.
    fs::remove_all(fs::path(appDataFolder().getFullPathName().toStdString()) / "Community Uploads");
}

}  // namespace folder_share_display_test
}  // namespace kv6::test
