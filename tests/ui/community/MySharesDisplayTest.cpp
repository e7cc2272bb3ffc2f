// My Shares in a real window on the test's X display, over the real community hooks and
// the loopback community service holding five shares (live, processing, refused for store
// samples, taken down, unshared), two collections and the GOT and LIKED lists: the
// statistics and pills as the service gave them, a handle change the service receives,
// a collection unshared and a share deleted through the row menu and its dialog, and
// CONTACT SUPPORT handing the exact mail link to xdg-open; pictures of each step with the
// geometry they show.
#include "CommunityServer.h"

#include "services/community/CommunityHost.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/service/OpenUrl.h"
#include "ui/community/shares/MySharesPage.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CommunityDisplay.h"

namespace kv6::test {
namespace my_shares_display_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
namespace uc = ui::community;

juce::File shots() { return juce::File(KV6_SCREENSHOT_DIR); }
std::string op(const std::string& name) { return "/api/k6/community/" + name; }

std::string geometry(uc::MySharesPage& page)
{
    const auto box = [](const juce::Rectangle<int>& r) { return r.toString().toStdString(); };
    std::string out = "tableTop " + std::to_string(page.tableTop()) + "\nscroll " + box(page.scrollView.getBounds());
    out += "\ntabs " + box(page.tabs->getBounds()) + "\nprofile " + box(page.profileButton.getBounds());
    for (auto* b : {&page.fixButton, &page.detailsButton, &page.supportButton})
        if (b->isVisible()) out += "\n" + b->getButtonText().toStdString() + " " + box(b->getBounds());
    if (page.unshareDialog.isVisible()) out += "\nunshare card " + box(page.unshareDialog.cardBounds());
    if (page.deleteDialog.isVisible()) out += "\ndelete card " + box(page.deleteDialog.cardBounds());
    return out + "\n";
}

constexpr const char* kMine =
    R"({"status":"success","handle":"tester","items":[)"
    R"({"id":"L1","name":"Live Kit","state":"live","version":2,"gets":40,"likes":3,"rating":{"avg":4.0,"count":2},"collection_id":"C1"},)"
    R"({"id":"P1","name":"Busy Kit","state":"processing","version":0},)"
    R"({"id":"F1","name":"Store Kit","state":"refused","version":0,"refusal":{"code":"store_samples"}},)"
    R"({"id":"T1","name":"Caf\u00e9 Kit","state":"removed","version":1,"gets":2,"rating":{"avg":5.0,"count":1}},)"
    R"({"id":"U1","name":"Old Kit","state":"unshared","version":1,"collection_id":"C2"}],)"
    R"("collections":[{"id":"C1","name":"Live Set","status":"open","live_count":1},)"
    R"({"id":"C2","name":"Old Set","status":"open"}]})";

using MySharesDisplay = community_display::DisplayTest;

TEST_F(MySharesDisplay, TheManagementRoadInARealWindow)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    ASSERT_TRUE(server.answerJson("POST", op("mine"), kMine));
    ASSERT_TRUE(server.answerJson("POST", op("got"),
                                  R"({"status":"success","total":1,"page":1,"per_page":40,"items":[)"
                                  R"({"id":"G1","name":"Got Kit","version":3,"got_version":2,"got_at":1700000000}]})"));
    ASSERT_TRUE(server.answerJson("POST", op("liked"),
                                  R"({"status":"success","total":1,"page":1,"per_page":40,"items":[)"
                                  R"({"id":"K1","name":"Liked Kit","version":1,"liked_at":1700000000}]})"));
    const fs::path dir = fs::path(server.folder) / "myshares";
    auto host = std::make_unique<cs::CommunityHost>(
        transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
    auto hooks = uc::makeCommunityHooks([&host](uc::CommunityReach& r) {
        r.host = host.get();
        return true;
    });
    std::vector<std::vector<std::string>> launched;
    uc::setUrlLauncher([&](const std::vector<std::string>& arguments) {
        launched.push_back(arguments);
        return true;
    });

    uc::logic::MySharesModel model;
    uc::MySharesPage page(model, hooks);
    page.supportAddress = [] { return std::string("help@kolvaren.example"); };
    page.setBounds(0, 0, 1400, 900);
    page.addToDesktop(0);
    page.setVisible(true);
    page.toFront(true);
    page.markWanted(true);
    ASSERT_TRUE(pumpUntil([&] { return model.mineLoaded && model.got.loaded && model.liked.loaded; }, 30000))
        << int(model.mineState) << " " << int(model.got.state) << " " << int(model.liked.state);

    // What the service gave: five shares, the statistics and the pills.
    ASSERT_EQ(model.rows.size(), 5u);
    const auto stats = uc::shareStatistics(model);
    EXPECT_EQ(stats.shared, "1");  // only the live kit has a version and is still shared
    EXPECT_EQ(stats.gets, "42");
    EXPECT_EQ(stats.averageRating, "4.3");
    std::vector<std::string> pills;
    for (const auto& s : model.rows) pills.push_back(uc::pillLabel(uc::sharePill(s)));
    EXPECT_EQ(pills, (std::vector<std::string>{"LIVE", "PROCESSING", "NOT SHARED", "TAKEN DOWN", "UNSHARED"}));
    EXPECT_EQ(page.tableTop(), 266);  // the refused share's notice
    EXPECT_TRUE(page.fixButton.isVisible());
    EXPECT_TRUE(page.detailsButton.isVisible());
    std::string shape = "loaded\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-loaded.png")).isValid());

    // The handle, typed into the real field and saved with Return.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("handle"), R"({"status":"success","handle":"ringo"})"));
    page.profileButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return page.handleEditor.isShowing(); }, 5000));
    page.handleEditor.setText("ringo", true);
    page.handleEditor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&] { return !model.handleSaving && !model.handleEditing; }, 20000)) << model.handleProblem;
    EXPECT_EQ(model.handle, "ringo");
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("handle":"ringo")"), std::string::npos);

    // The collection's "…" opens the real row menu; its unshare choice opens the dialog.
    const auto entries = uc::buildSharedList(model);
    int collectionRow = -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == 1 && model.collections[entries[i].index].id == "C2") collectionRow = int(i);
    ASSERT_GE(collectionRow, 0);
    page.showRowMenu(entries[std::size_t(collectionRow)], page.table.moreBox(collectionRow));
    ASSERT_TRUE(pumpUntil([] { return juce::PopupMenu::dismissAllActiveMenus(); }, 5000));
    page.chooseRowMenuItem(uc::rowMenuUnshare, "C2", true);
    ASSERT_TRUE(page.unshareDialog.isShowing());
    EXPECT_EQ(page.unshareDialog.title, juce::String::fromUTF8("Unshare the collection \xE2\x80\x9COld Set\xE2\x80\x9D?"));
    shape += "unshare\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-unshare.png")).isValid());
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("unshare"), R"({"status":"success"})"));
    ASSERT_TRUE(server.answerJson("POST", op("mine"), kMine));
    page.unshareDialog.confirmButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !page.unshareDialog.isVisible(); }, 20000)) << model.unshareError;
    log = server.log();
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("C2")"), std::string::npos) << log[0].body;

    // A share deleted through its dialog.
    page.chooseRowMenuItem(uc::rowMenuDelete, "P1", false);  // still processing: refused
    EXPECT_FALSE(page.deleteDialog.isVisible());
    page.chooseRowMenuItem(uc::rowMenuDelete, "T1", false);
    ASSERT_TRUE(page.deleteDialog.isShowing());
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("delete"), R"({"status":"success"})"));
    page.deleteDialog.confirmButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !page.deleteDialog.isVisible(); }, 20000)) << model.deleteError;
    EXPECT_EQ(model.share("T1"), nullptr);
    log = server.log();
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("T1")"), std::string::npos) << log[0].body;
    shape += "deleted\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-deleted.png")).isValid());

    // CONTACT SUPPORT for a taken-down share: xdg-open gets the link as one argument.
    launched.clear();
    ASSERT_TRUE(server.clear());
    model.rows.push_back(model.rows.front());
    model.rows.back().kit.id = "T2";
    model.rows.back().kit.name = "Caf\xC3\xA9 Kit";
    model.rows.back().state = cs::ShareState::Removed;
    page.syncTexts();
    page.mailSupport("T2");
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", uc::supportMailLink("help@kolvaren.example",
                                                                                     "Caf\xC3\xA9 Kit", "T2")}));
    std::ofstream(shots().getChildFile("my-shares-geometry.txt").getFullPathName().toStdString()) << shape;

    uc::setUrlLauncher({});
    page.removeFromDesktop();
    host.reset();
}

}  // namespace my_shares_display_test
}  // namespace kv6::test
