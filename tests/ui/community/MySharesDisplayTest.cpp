// My Shares in a real window on the test's X display, over the real community hooks and
// the loopback community service holding five shares (live, processing, refused for store
// samples, taken down, unshared), two collections and the GOT and LIKED lists: the
// statistics and pills as the service gave them, a handle change the service receives,
// a collection unshared and a share deleted through the row menu and its dialog, and
// CONTACT SUPPORT handing the exact mail link to xdg-open; then, over a real share
// service, UPDATE on a got kit downloading the newer version, the refused share's details
// and fix with its question card, and a new version of the live kit the server keeps;
// pictures of each step with the geometry they show.
#include "CommunityServer.h"
#include "ShareKit.h"

#include "format/Reader.h"
#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareService.h"
#include "ui/community/ShareSession.h"
#include "ui/community/service/FixAskCard.h"
#include "ui/community/service/OpenUrl.h"
#include "ui/community/shares/MySharesPage.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "CommunityDisplay.h"

namespace kv6::test {
namespace my_shares_display_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
namespace uc = ui::community;

// KV6_SCREENSHOT_DIR is a string fixed when the test is built. The pictures and the geometry texts
// go to the same folder, so a picture can be compared with the rectangles noted at its step.
juce::File shots() { return juce::File(KV6_SCREENSHOT_DIR); }
std::string op(const std::string& name) { return "/api/k6/community/" + name; }

// Writes the layout as text, one named rectangle per line. Buttons and dialog cards are listed
// only while visible, so the same call gives a different set of lines at each step, and a missing
// line means the part was hidden. JUCE bounds are relative to the parent component, not to the
// screen.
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

// Runs as one long road: each step works on the model the step before it left, so the steps cannot
// be reordered freely. Every server answer is set before the action that asks for it.
TEST_F(MySharesDisplay, TheManagementRoadInARealWindow)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    // The three list answers have to be in place before markWanted, because from then on the page
    // may send its requests.
    ASSERT_TRUE(server.answerJson("POST", op("mine"), kMine));
    ASSERT_TRUE(server.answerJson("POST", op("got"),
                                  R"({"status":"success","total":1,"page":1,"per_page":40,"items":[)"
                                  R"({"id":"G1","name":"Got Kit","version":3,"got_version":2,"got_at":1700000000}]})"));
    ASSERT_TRUE(server.answerJson("POST", op("liked"),
                                  R"({"status":"success","total":1,"page":1,"per_page":40,"items":[)"
                                  R"({"id":"K1","name":"Liked Kit","version":1,"liked_at":1700000000}]})"));
    const fs::path dir = fs::path(server.folder) / "myshares";
    // Held by pointer so that the end of the test can destroy it at a chosen moment, after the
    // window is gone. The hooks reach it through a reference to this variable.
    auto host = std::make_unique<cs::CommunityHost>(
        transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
    auto hooks = uc::makeCommunityHooks([&host](uc::CommunityReach& r) {
        r.host = host.get();
        return true;
    });
    std::vector<std::vector<std::string>> launched;
    // Takes the place of the real launcher, so no program starts and the test sees the exact
    // argument list. The launcher is set for the whole process and this one refers to a local
    // vector, which is why the test takes it out again at its end.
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
    // The three lists come from separate requests and may arrive in any order, so all of them are
    // awaited. On a timeout the printed states tell which one failed.
    ASSERT_TRUE(pumpUntil([&] { return model.mineLoaded && model.got.loaded && model.liked.loaded; }, 30000))
        << int(model.mineState) << " " << int(model.got.state) << " " << int(model.liked.state);

    // What the service gave: five shares, the statistics and the pills.
    ASSERT_EQ(model.rows.size(), 5u);
    // Gets are summed over all five shares, so the two of the taken-down kit count as well,
    // although that kit is not counted as shared.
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
    // shape collects the geometry step by step and is written to disk once, after the last step.
    std::string shape = "loaded\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-loaded.png")).isValid());

    // The handle, typed into the real field and saved with Return.
    ASSERT_TRUE(server.clear());
    // The request log was emptied just before this, so the check for exactly one entry below also
    // shows that saving the handle sends a single request.
    ASSERT_TRUE(server.answerJson("POST", op("handle"), R"({"status":"success","handle":"ringo"})"));
    // JUCE's triggerClick only posts a message. The click takes effect while the loop is pumped,
    // so each such call is followed by a wait for its visible result.
    page.profileButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return page.handleEditor.isShowing(); }, 5000));
    // The second argument sends the text change message, so listeners react as they do to typing.
    // The Return key is then handed to the editor directly and does not depend on which window
    // holds the keyboard.
    page.handleEditor.setText("ringo", true);
    page.handleEditor.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // Both flags are needed: a failed answer also ends the saving but leaves the field in editing,
    // with the reason in handleProblem. Only a successful one clears both.
    ASSERT_TRUE(pumpUntil([&] { return !model.handleSaving && !model.handleEditing; }, 20000)) << model.handleProblem;
    EXPECT_EQ(model.handle, "ringo");
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("handle":"ringo")"), std::string::npos);

    // The collection's "…" opens the real row menu; its unshare choice opens the dialog.
    const auto entries = uc::buildSharedList(model);
    // The table shows one row for each entry, so a position in entries is a table row, while index
    // points into rows or collections. With both collections closed the list reads C1, P1, F1, T1,
    // C2, because a collection stands where its first share is. C2 is therefore row 4.
    int collectionRow = -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == 1 && model.collections[entries[i].index].id == "C2") collectionRow = int(i);
    ASSERT_GE(collectionRow, 0);
    page.showRowMenu(entries[std::size_t(collectionRow)], page.table.moreBox(collectionRow));
    // dismissAllActiveMenus returns true only if a menu was open. Waiting for true thus proves
    // that the menu really appeared, and closes it in the same call.
    ASSERT_TRUE(pumpUntil([] { return juce::PopupMenu::dismissAllActiveMenus(); }, 5000));
    // The choice is made through the page's own function, as the menu is already closed. The last
    // argument tells a collection (true) from a single share (false), since both are named by
    // plain ids.
    page.chooseRowMenuItem(uc::rowMenuUnshare, "C2", true);
    ASSERT_TRUE(page.unshareDialog.isShowing());
    // The curly quotes are UTF-8 bytes, which a JUCE string takes in correctly only through
    // fromUTF8. A hex escape in a literal runs on while hex digits follow, so \x9C may stand
    // directly before the O of Old but could not before a letter from A to F.
    EXPECT_EQ(page.unshareDialog.title, juce::String::fromUTF8("Unshare the collection \xE2\x80\x9COld Set\xE2\x80\x9D?"));
    shape += "unshare\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-unshare.png")).isValid());
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("unshare"), R"({"status":"success"})"));
    // A successful unshare makes the model ask for its list again, so a second answer is set. It
    // is the same text as at the start.
    ASSERT_TRUE(server.answerJson("POST", op("mine"), kMine));
    page.unshareDialog.confirmButton.triggerClick();
    // The dialog stays open with an error text when the service refuses or cannot be reached, so
    // its closing is the sign of success.
    ASSERT_TRUE(pumpUntil([&] { return !page.unshareDialog.isVisible(); }, 20000)) << model.unshareError;
    log = server.log();
    // At least one, not exactly one: the reload of the list may already be in the log. The unshare
    // request comes first, because the log was emptied just before the click.
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("C2")"), std::string::npos) << log[0].body;

    // A share deleted through its dialog.
    page.chooseRowMenuItem(uc::rowMenuDelete, "P1", false);  // still processing: refused
    EXPECT_FALSE(page.deleteDialog.isVisible());
    // A taken-down share can no longer be unshared but can still be deleted from the user's own
    // list, unlike P1, which is still processing.
    page.chooseRowMenuItem(uc::rowMenuDelete, "T1", false);
    ASSERT_TRUE(page.deleteDialog.isShowing());
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("delete"), R"({"status":"success"})"));
    page.deleteDialog.confirmButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !page.deleteDialog.isVisible(); }, 20000)) << model.deleteError;
    // The delete answer itself takes the row out of the model, so nothing waits for a reload here.
    EXPECT_EQ(model.share("T1"), nullptr);
    log = server.log();
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log[0].body.find(R"("T1")"), std::string::npos) << log[0].body;
    shape += "deleted\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-deleted.png")).isValid());

    // CONTACT SUPPORT for a taken-down share: xdg-open gets the link as one argument.
    launched.clear();
    ASSERT_TRUE(server.clear());
    // T1 has just been deleted, so a taken-down share is made from a copy of the first row with
    // its id, name and state changed. A vector accepts one of its own elements in push_back even
    // when it has to grow.
    model.rows.push_back(model.rows.front());
    model.rows.back().kit.id = "T2";
    model.rows.back().kit.name = "Caf\xC3\xA9 Kit";
    model.rows.back().state = cs::ShareState::Removed;
    // The rows were changed directly in the model, so the page is brought up to date before it is
    // asked to write about T2 by id alone.
    page.syncTexts();
    page.mailSupport("T2");
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", uc::supportMailLink("help@kolvaren.example",
                                                                                     "Caf\xC3\xA9 Kit", "T2")}));
    // The temporary stream closes at the end of the statement. A failed ASSERT earlier leaves the
    // test function, so the text is written only when the road reached this point.
    std::ofstream(shots().getChildFile("my-shares-geometry.txt").getFullPathName().toStdString()) << shape;

    // The launcher goes first because it refers to launched, then the window leaves the display,
    // and the host goes last because the page's hooks reach into it.
    uc::setUrlLauncher({});
    page.removeFromDesktop();
    host.reset();
}

// Binary mode and the stream buffer iterator hand over each byte as it is, with no line end or
// white space handling, so two kits can be compared byte for byte. A file that cannot be opened
// gives an empty string.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real click at the centre of a rectangle of `c`, through the X server.
void clickOn(juce::Component& c, juce::Rectangle<int> area)
{
    // xdotool works in screen coordinates, so the centre is converted from those of `c`. The area
    // must be given in the coordinates of `c` itself. The click comes back as an X event, so
    // callers have to pump messages before they look for its effect.
    const auto at = c.localPointToGlobal(area.getCentre());
    runCommand({"xdotool", "mousemove", juce::String(at.x), juce::String(at.y), "click", "1"});
}

// Here the page is joined to a real ShareService: the page calls a hook, the hook calls the
// service, and the service puts its sheets on the layer above the page. The editor, the file
// chooser and the terms question are replaced by small functions that record, count or pass on the
// call.
TEST_F(MySharesDisplay, UpdateFixAndANewVersionFromThePageOverTheShareService)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    const fs::path dir = fs::path(server.folder) / "myshares-road";
    const fs::path liveKit = dir / "Kits" / "Live.zem", storeKit = dir / "Kits" / "Store.zem";
    const fs::path oldKit = dir / "Kits" / "Unshared.zem", list = dir / "shared-community.txt";
    writeShareKit(liveKit);
    writeShareKit(oldKit);
    writeShareKit(storeKit);
    // The store-samples refusal names the kit's second row by its articulation, group
    // and place among the rows of both.
    auto stored = fmt::Zem6File::open(storeKit.string());
    ASSERT_TRUE(stored.ok());
    // The second row is needed again much later, when the editor has to be opened with this row's
    // uid.
    const auto& rows = stored.value().model.samples;
    ASSERT_GE(rows.size(), 2u);
    std::uint64_t place = 0;
    // The comparison adds 1 when the first row has the same articulation and band, otherwise 0.
    // The place is thus counted from zero among matching rows: two rows of one articulation and
    // band give 1 for the second.
    place += rows[0].articulation == rows[1].articulation && rows[0].band == rows[1].band;
    const std::string refused = R"({"code":"store_samples","samples":[{"articulation":)"
                                + std::to_string(rows[1].articulation.value_or(0)) + R"(,"group":)"
                                + std::to_string(rows[1].band.value_or(0)) + R"(,"round_robin":)"
                                + std::to_string(place) + R"(,"library":"Library","kit":"Kit"}]})";
    std::string mine = kMine;
    const std::string plain = R"({"code":"store_samples"})";
    // The text searched for must stay letter for letter as it stands in kMine. Otherwise find
    // returns npos, and replace throws std::out_of_range.
    mine.replace(mine.find(plain), plain.size(), refused);
    // One share per line, the id and the kit path parted by a tab. The service finds the kit file
    // for a share in this list, and the end of the test reads the same file back.
    const std::string listText = "L1\t" + liveKit.string() + "\nF1\t" + storeKit.string() + "\nU1\t" + oldKit.string() + "\n";
    {
        // The inner block closes the stream, so the list is complete on disk before the service is
        // built.
        fs::create_directories(dir);
        std::ofstream(list, std::ios::binary) << listText;
    }
    // Equal answers are set several times so that a reload along the way brings the same five
    // rows.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(server.answerJson("POST", op("mine"), mine));
    ASSERT_TRUE(server.answerJson("POST", op("got"),
                                  R"({"status":"success","total":1,"page":1,"per_page":40,"items":[)"
                                  R"({"id":"G1","name":"Got Kit","version":3,"got_version":2,"got_at":1700000000}]})"));
    ASSERT_TRUE(server.answerJson("POST", op("liked"), R"({"status":"success","total":0,"page":1,"per_page":40,"items":[]})"));

    // The got kit is installed at version 2; the service serves version 3.
    const fs::path gotOld = dir / "Zem Files" / "Community" / "G1" / "GotKit.zem";
    const fs::path gotNew = dir / "served" / "GotKit.zem";
    // Both kits carry the id G1 and differ in revision. The list row says version 3 with
    // got_version 2, and that difference is what makes the page offer UPDATE.
    writeCommunityKit(gotOld, "G1", 2);
    writeCommunityKit(gotNew, "G1", 3);
    ASSERT_TRUE(server.serve("G1", 3, gotNew.string()));
    core::InstalledFileList installed((dir / "installed-community.txt").string());
    // Ties G1 to the old file, so the page sees the kit as installed.
    ASSERT_TRUE(installed.record("G1", {gotOld.string()}));

    auto host = std::make_unique<cs::CommunityHost>(
        transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
    host->sharePolicy = {3, 5, 1, 1};
    uc::ShareLayer layer;
    struct EditorCall {
        std::string path;
        std::vector<std::uint64_t> ids;
        bool loadFirst = false;
    };
    std::vector<EditorCall> editorCalls;
    int choosers = 0;
    uc::ShareService::Env env;
    env.host = [&host] { return host.get(); };
    env.layer = &layer;
    // Agrees to the terms at once, so each share step goes straight on to its sheet.
    env.askTerms = [](std::function<void()> then) { then(); };
    env.sharedListPath = list.string();
    // The live kit is the one on the lane. Live.zem is not Store.zem, so fixing the store kit has
    // to ask first, and the lane name returns in the question's text.
    env.currentLaneZem = [&] { return std::make_pair(liveKit.string(), std::string("SNARE")); };
    env.openZemEditorOn = [&](const std::string& path, std::vector<std::uint64_t> ids, bool loadFirst) {
        editorCalls.push_back({path, std::move(ids), loadFirst});
    };
    // Only counts and never calls back. The count must still be zero at the end, which shows that
    // each kit file was found through the shared list.
    env.chooseKitFile = [&](const std::string&, std::function<void(const std::string&)>) { ++choosers; };
    auto service = std::make_unique<uc::ShareService>(env);
    auto hooks = uc::makeCommunityHooks([&](uc::CommunityReach& r) {
        r.host = host.get();
        r.installed = &installed;
        r.shareNewVersion = [&](std::string id, std::string name) { service->shareNewVersion(id, name); };
        r.fixShare = [&](std::string id, std::string name, std::optional<cs::Refusal> refusal) {
            service->fixShare(id, name, std::move(refusal));
        };
        r.showShareDetails = [&](std::string id, std::string name, cs::ShareState state,
                                 std::optional<cs::Refusal> refusal) {
            service->showShareDetails(id, name, state, std::move(refusal));
        };
        return true;
    });

    uc::logic::MySharesModel model;
    uc::MySharesPage page(model, hooks);
    page.setBounds(0, 0, 1400, 900);
    layer.setBounds(page.getLocalBounds());
    // addChildComponent adds the layer without making it visible. As a child of the page it lies
    // in the same window, so its sheets appear in the pictures and take real clicks.
    page.addChildComponent(layer);
    page.addToDesktop(0);
    page.setVisible(true);
    page.toFront(true);
    page.markWanted(true);
    ASSERT_TRUE(pumpUntil([&] { return model.mineLoaded && model.got.loaded; }, 30000));
    ASSERT_EQ(model.rows.size(), 5u);
    // Rows keep the order of the answer, so index 2 is F1.
    ASSERT_TRUE(model.rows[2].refusal);
    ASSERT_EQ(model.rows[2].refusal->samples.size(), 1u);
    std::string shape;

    // UPDATE on the GOT tab: a real click downloads version 3 under the community folder.
    page.selectTab(1);
    pumpFor(100);
    ASSERT_EQ(model.got.items.size(), 1u);
    // A copy, so it stays valid if a later answer replaces the list's items.
    const auto gotItem = model.got.items[0];
    EXPECT_EQ(page.table.getButtonOf(gotItem).second, "UPDATE");
    const auto update = page.table.getButtonBounds(gotItem, 0);
    shape += "got\nupdate " + update.toString().toStdString() + "\n" + geometry(page);
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-update.png")).isValid());
    clickOn(page.table, update);
    // State 6 ends the wait as well, so a download that does not reach 5 fails at the next check
    // with the coordinator's message instead of using up the 30 seconds.
    ASSERT_TRUE(pumpUntil([&] {
        const auto v = hooks.downloadView("G1").state;
        return v == 5 || v == 6;
    }, 30000));
    ASSERT_EQ(int(hooks.downloadView("G1").state), 5) << host->coordinator.snapshot("community:G1").message;
    // One click must lead to one download request. The log also holds the list requests, hence the
    // count by target.
    std::size_t downloads = 0;
    for (const auto& r : server.log())
        downloads += r.target == op("download") ? 1 : 0;
    EXPECT_EQ(downloads, 1u);
    // The installed file is checked twice: its own record must name G1 at revision 3, and its
    // bytes must equal those of the served kit.
    const auto progress = host->coordinator.snapshot("community:G1");
    ASSERT_EQ(progress.installedPaths.size(), 1u);
    cs::KitCommunityRecord record;
    ASSERT_TRUE(cs::readKitCommunityRecord(progress.installedPaths[0], record));
    EXPECT_EQ(record.id, "G1");
    EXPECT_EQ(record.revision, 3u);
    EXPECT_EQ(fileText(progress.installedPaths[0]), fileText(gotNew));

    // The refused share's DETAILS: its sheet reopens at the store-samples refusal, replacing it.
    page.selectTab(0);
    pumpFor(100);
    ASSERT_TRUE(page.detailsButton.isVisible());
    clickOn(page.detailsButton, page.detailsButton.getLocalBounds());
    // The session list may still be empty, so that is tested before back(), which needs at least
    // one element.
    ASSERT_TRUE(pumpUntil([&] { return !service->sessions.empty() && service->sessions.back()->outcome.has_value(); },
                          30000));
    auto& details = *service->sessions.back();
    EXPECT_EQ(details.previousId, "F1");
    EXPECT_FALSE(details.fresh);
    ASSERT_TRUE(details.outcome->refusal);
    EXPECT_EQ(details.outcome->refusal->verdict, "store_samples");
    ASSERT_NE(layer.holds(), nullptr);
    shape += "details\nsheet " + layer.sheet->getBounds().toString().toStdString() + "\n";
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-details.png")).isValid());
    // The layer covers the whole page, so it is emptied before the next real click is aimed at a
    // button below it.
    layer.show(nullptr);

    // FIX IT: the kit is not on the lane, so the question card; LOAD AND EDIT opens the
    // kit editor on it, loaded first, with the refused row selected.
    clickOn(page.fixButton, page.fixButton.getLocalBounds());
    // Set inside the wait below. The cast gives null while the layer is empty or holds another
    // sheet, and isShowing makes sure the button is on screen before the real click.
    uc::ShareService::FixAskCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        card = dynamic_cast<uc::ShareService::FixAskCard*>(layer.sheet.get());
        return card != nullptr && card->loadButton.isShowing();
    }, 20000));
    EXPECT_EQ(card->bodyText.toStdString(), "To edit it, Store Kit is loaded on the SNARE lane.");
    EXPECT_TRUE(editorCalls.empty());
    shape += "fix\nbox " + card->boxArea().toString().toStdString() + "\nload "
             + card->loadButton.getBounds().toString().toStdString() + "\n";
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-fix-ask.png")).isValid());
    clickOn(card->loadButton, card->loadButton.getLocalBounds());
    // The editor call and the closing of the card are both awaited, so neither is checked half
    // done.
    ASSERT_TRUE(pumpUntil([&] { return !editorCalls.empty() && layer.holds() == nullptr; }, 20000));
    ASSERT_EQ(editorCalls.size(), 1u);
    EXPECT_EQ(editorCalls[0].path, storeKit.string());
    // The refusal named the row only by articulation, group and place. The service has turned
    // these into the row's uid.
    EXPECT_EQ(editorCalls[0].ids, std::vector<std::uint64_t>{rows[1].uid});
    EXPECT_TRUE(editorCalls[0].loadFirst);

    // SHARE NEW VERSION on the live kit's row: the recorded file is sent under its id and
    // the server keeps the upload.
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(0));
    // The live kit is a member of its collection: shown once the collection is open.
    model.toggleCollection("C1");
    // The collection was opened in the model directly, so the page is told to rebuild its table
    // before any bounds are read from it.
    page.changed();
    pumpFor(100);
    const auto entries = uc::buildSharedList(model);
    int liveRow = -1;
    // Kind 2 is a share shown inside an open collection. With C1 open the list starts with C1 and
    // then L1, so the row found is 1.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == 2 && model.rows[entries[i].index].kit.id == "L1") liveRow = int(i);
    ASSERT_GE(liveRow, 0);
    const auto pill = page.table.actionPillBounds(*model.share("L1"), liveRow);
    ASSERT_FALSE(pill.isEmpty());
    shape += "new version\npill " + pill.toString().toStdString() + "\n";
    // The DETAILS step has already made a session, so the new one is recognised by the count
    // growing by one, not by a fixed number.
    const std::size_t before = service->sessions.size();
    clickOn(page.table, pill);
    ASSERT_TRUE(pumpUntil([&] { return service->sessions.size() == before + 1; }, 20000));
    auto& s = *service->sessions.back();
    EXPECT_EQ(s.previousId, "L1");
    // The form is ready only when its own loading and the handle's are both done. Each stands at 0
    // until then.
    ASSERT_TRUE(pumpUntil([&] { return s.state != 0 && s.handleState != 0; }, 30000));
    ASSERT_EQ(s.state, 1) << s.errorText;
    EXPECT_TRUE(shootShownWindow(page, shots().getChildFile("my-shares-new-version.png")).isValid());
    s.rightsConfirmed = true;
    s.description = "The live kit, again";
    // Zero means nothing holds the sending back. It is asked after the rights and the description
    // are filled in.
    ASSERT_EQ(s.sendProblem(), 0);
    service->send(s);
    // jobId returns to 0 when the job ends, whatever its result, so the state is what tells that
    // the upload worked.
    ASSERT_TRUE(pumpUntil([&] { return s.jobId == 0; }, 30000));
    EXPECT_EQ(s.state, 3) << s.errorText;
    // Keeps the last reserve request. Its zem_id must be the existing id, which makes the upload a
    // new version of L1 and not another share.
    std::string reserve;
    for (const auto& r : server.log())
        if (r.target == op("upload-reserve"))
            reserve = r.body;
    EXPECT_NE(reserve.find(R"("zem_id":"L1")"), std::string::npos) << reserve;
    // Read back on the server side: the kept upload holds the live kit's samples.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kept))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    auto sent = fmt::Zem6File::open(files[0].string());
    auto local = fmt::Zem6File::open(liveKit.string());
    ASSERT_TRUE(sent.ok());
    ASSERT_TRUE(local.ok());
    ASSERT_EQ(sent.value().model.samples.size(), local.value().model.samples.size());
    // The sizes were asserted equal before, so one index fits both lists. Equal hashes at equal
    // positions show that the order of the samples was kept too.
    for (std::size_t i = 0; i < local.value().model.samples.size(); ++i)
        EXPECT_EQ(sent.value().model.samples[i].plain_hash, local.value().model.samples[i].plain_hash);
    layer.show(nullptr);

    // Unshare and delete through the dialogs: the shared list keeps its rows, so SHARE
    // AGAIN and a later new version still find the kit files.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("unshare"), R"({"status":"success"})"));
    ASSERT_TRUE(server.answerJson("POST", op("delete"), R"({"status":"success"})"));
    ASSERT_TRUE(server.answerJson("POST", op("mine"), mine));
    page.chooseRowMenuItem(uc::rowMenuUnshare, "L1", false);
    ASSERT_TRUE(page.unshareDialog.isShowing());
    page.unshareDialog.confirmButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !page.unshareDialog.isVisible(); }, 20000)) << model.unshareError;
    page.chooseRowMenuItem(uc::rowMenuDelete, "U1", false);
    ASSERT_TRUE(page.deleteDialog.isShowing());
    page.deleteDialog.confirmButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return !page.deleteDialog.isVisible(); }, 20000)) << model.deleteError;
    // A new list object reads the file from disk, so the check covers what was stored and not what
    // some object still holds in memory.
    core::InstalledFileList readBack(list.string());
    readBack.load();
    EXPECT_EQ(readBack.items(), (std::map<std::string, std::vector<std::string>>{
                                    {"F1", {storeKit.string()}}, {"L1", {liveKit.string()}}, {"U1", {oldKit.string()}}}));
    EXPECT_EQ(choosers, 0);
    std::ofstream(shots().getChildFile("my-shares-road-geometry.txt").getFullPathName().toStdString()) << shape;

    // Taken down from the outside in: the layer leaves the page, the page leaves the display, then
    // the service goes, and the host last because the service reaches it through its Env.
    page.removeChildComponent(&layer);
    page.removeFromDesktop();
    service.reset();
    host.reset();
}

}  // namespace my_shares_display_test
}  // namespace kv6::test
