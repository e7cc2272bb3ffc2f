// A shared kit's page in a real window on the test's X display, with the hooks over a real
// community host and the loopback community service: like, rate and report pressed on the
// page reach the service with their bodies and their answers show; the report card takes
// the keyboard focus; pictures of the page and of the card.
#include "CommunityServer.h"
#include "DetailKit.h"

#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/detail/CommunityDetail.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "CommunityDisplay.h"

namespace kv6::test {
namespace community_detail_display_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
namespace uc = ui::community;

// Drives one CommunityDetail page from a mouse press to the HTTP body and back into the model. The
// loopback server gets its canned answers first, then the transport, store and host are stacked on
// it, and the hooks reach the host through a callback. Page and test share one CommunityModel, so
// each answer is awaited by pumping messages until the model or page changes. The steps build on
// each other: the like answer supplies the viewer marks that the rating step reads.
constexpr const char* kApi = "/api/k6/community/";

using CommunityDetailDisplay = community_display::DisplayTest;

// Matches target as a prefix and text as a raw substring of the logged body, so the key order and
// spacing of the JSON matter.
bool bodyHas(CommunityServer& server, const std::string& target, const std::string& text)
{
    for (const auto& r : server.log())
        if (r.target.rfind(target, 0) == 0 && r.body.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(CommunityDetailDisplay, LikeRateAndReportReachTheServiceFromTheRealPage)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    const std::string api = kApi;
    ASSERT_TRUE(server.answerJson("POST", api + "like", R"({"status":"success","id":"Zk1","liked":true,"likes":1235})"));
    ASSERT_TRUE(server.answerJson("POST", api + "rate",
                                  R"({"status":"success","id":"Zk1","rating":{"avg":4.5,"count":4},"stars":4})"));
    ASSERT_TRUE(server.answerJson("POST", api + "report", R"({"status":"success"})"));
    const fs::path dir = fs::path(server.folder) / "detail";
    fs::create_directories(dir);
    auto host = std::make_unique<cs::CommunityHost>(
        transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
    core::InstalledFileList installed((dir / "installed-community.txt").string());
    uc::CommunityHooks hooks = uc::makeCommunityHooks([&](uc::CommunityReach& r) {
        r.host = host.get();
        r.installed = &installed;
        return true;
    });

    // Every answer's status, for the failure messages.
    std::string answers;
    // Copied before hooks.like is replaced; calling hooks.like from inside the wrapper would
    // recurse. The inner lambda takes done by value because the answer arrives after the wrapper
    // has returned.
    const auto realLike = hooks.like;
    hooks.like = [&](std::string id, bool on, uc::CommunityHooks::Done<cs::LikeAnswer> done) {
        realLike(id, on, [&answers, done](cs::CommunityStatus s, cs::LikeAnswer a) {
            answers += std::string("like ") + cs::kindName(s.kind) + " " + s.text + "\n";
            done(s, a);
        });
    };
    uc::logic::CommunityModel model;
    cs::CatalogItem row = detail_kit::kitRow("Zk1");
    row.roundRobins = 3;
    // Starting from zero ratings makes the count of 4 checked later attributable to the rate
    // answer.
    row.ratingCount = 0;
    row.ratingAvg = 0;
    row.wave.clear();
    // 37 is odd, so the 200 levels are all different modulo 256: 0, 37, ... 222, then 259 wraps to
    // 3.
    for (int i = 0; i < 200; ++i)
        row.wave.push_back(static_cast<std::uint8_t>((i * 37) % 256));
    model.itemStore[row.id] = row;
    auto& detail = model.detailStore[row.id];
    detail.item = row;
    detail.description = "Recorded in a small room with one ribbon microphone.";
    detail.articulations = {detail_kit::articulation(0, "Center", 5, {"soft", "medium", "hard"}),
                            detail_kit::articulation(1, "Rim", 5, {"soft", "medium", "hard"})};
    model.view = 2;
    model.detailId = row.id;
    model.detailState = 2;
    model.articulationRow = 0;
    model.signedIn = true;
    // Stars react only for a kit the user has got; without this entry the star press would send
    // nothing and the wait would time out.
    model.installedIds.insert(row.id);

    uc::CommunityDetail::Callbacks calls;
    uc::CommunityDetail page(model, hooks, std::move(calls));
    page.setBounds(0, 0, 1480, 920);
    page.addToDesktop(0);
    page.setVisible(true);
    page.toFront(true);
    ASSERT_TRUE(pumpUntil([&] { return page.isShowing(); }, 5000));
    pumpMessages(100);
    const juce::String wid = windowIdOf(page);
    const juce::File shots(KV6_SCREENSHOT_DIR);
    keepPng(shootWindow(wid, shots.getChildFile("community-detail-1480x920.png")),
            shots.getChildFile("community-detail-1480x920.png"));

    // Calls mouseDown directly in page coordinates, so the page's own hit testing picks the target
    // and no X pointer event is involved.
    const auto press = [&](juce::Point<int> at) { page.mouseDown(mouseAt(page, at.toFloat())); };
    press(page.likeBounds().getCentre());
    ASSERT_TRUE(pumpUntil([&] { return model.itemStore[row.id].likes == 1235; }, 20000)) << answers;
    EXPECT_TRUE(bodyHas(server, api + "like", R"("id":"Zk1","on":true)"));
    EXPECT_TRUE(model.itemStore[row.id].me->liked);

    // Right edge of the side column, 1468 here. Star cells start at A - 130 and repeat every 24
    // px, so the fourth begins at A - 58 and the press lands at x = 1415.
    const int A = 1480 - 12;
    press({A - 58 + 5, 260});  // the fourth star
    // me can be dereferenced here because the applied like answer has already filled it.
    ASSERT_TRUE(pumpUntil([&] { return model.itemStore[row.id].me->stars == 4; }, 20000));
    EXPECT_TRUE(bodyHas(server, api + "rate", R"("stars":4)"));
    EXPECT_EQ(model.itemStore[row.id].ratingCount, 4u);

    // Left edge of the side column: 1468 - 372 + 6 = 1102. The report link starts 24 px above the
    // page's bottom, so y = 905 falls inside it.
    const int cx = A - 372 + 6;
    press({cx + 20, 920 - 15});
    ASSERT_TRUE(page.reportOpen);
    // Passing true also counts focus held by a child, such as the note field.
    ASSERT_TRUE(pumpUntil([&] { return page.reportDialog.hasKeyboardFocus(true); }, 5000));
    // Reason rows are 30 px high and start 112 px above the card's middle at 460. Two rows down
    // plus half a row gives y = 423, the third reason, index 2.
    page.reportDialog.mouseDown(mouseAt(page.reportDialog, {page.reportDialog.formLeft() + 40.0f, 460 - 112 + 60 + 15.0f}));
    EXPECT_EQ(page.reportDialog.reason, 2);
    page.reportDialog.note.insertTextAtCaret("Name is\nnot right");
    pumpMessages(50);
    keepPng(shootWindow(wid, shots.getChildFile("community-report-card.png")),
            shots.getChildFile("community-report-card.png"));
    // triggerClick is delivered through the message loop, so the report goes out only while the
    // following wait pumps.
    page.reportDialog.send.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return page.reportNote.isNotEmpty(); }, 20000));
    EXPECT_TRUE(bodyHas(server, api + "report", R"("reason":"offensive")"));
    // In this raw string \n is a backslash and an n, the JSON escape for the line break typed into
    // the note.
    EXPECT_TRUE(bodyHas(server, api + "report", R"("note":"Name is\nnot right")"));
    EXPECT_FALSE(page.reportDialog.isVisible());
    EXPECT_TRUE(page.reportDialog.send.isEnabled());
    pumpMessages(50);
    keepPng(shootWindow(wid, shots.getChildFile("community-detail-reported.png")),
            shots.getChildFile("community-detail-reported.png"));
    std::cout << "geometry: like " << page.likeBounds().toString() << " moreFrom " << page.moreFromBounds().toString()
              << " strip " << page.velocityStripBounds().toString() << " report card "
              << page.reportDialog.cardBounds().toString() << "\n";
    // The smallest editor's size.
    page.setSize(1110, 690);
    pumpMessages(100);
    keepPng(shootWindow(wid, shots.getChildFile("community-detail-1110x690.png")),
            shots.getChildFile("community-detail-1110x690.png"));
    page.removeFromDesktop();
    // Declared before answers, model and page, the host would otherwise outlive them at scope
    // exit, although its completions write into them.
    host.reset();
}

}  // namespace community_detail_display_test
}  // namespace kv6::test
