// The Community browse pane in a real window on the test's X display, at the library
// view's area, over the real hooks and community host against the loopback service with
// 60 generated kits and 6 collections: the grid home with both rails, LIST sorted by
// rating, a filter, a search, a kit's page, the menus opened for real, TRY AGAIN once the service has
// gone, and a service without an address that is never contacted. Pictures of each step
// with the geometry they show.
#include "CommunityServer.h"

#include "services/community/CommunityHost.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/pane/CommunityPane.h"

#include "WidgetTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "CommunityDisplay.h"

namespace kv6::test {
namespace community_pane_display_test {

namespace cs = core::store::community;
namespace uc = ui::community;

juce::File shots() { return juce::File(KV6_SCREENSHOT_DIR); }

std::string geometry(const uc::CommunityPane& pane)
{
    const auto box = [](const juce::Rectangle<int>& r) { return r.toString().toStdString(); };
    std::string out = "pane " + box(pane.getBounds()) + "\ngridView " + box(pane.gridView.getBounds()) + " visible "
                      + std::to_string(pane.gridView.isVisible()) + "\nrail " + box(pane.rail.getBounds()) + "\nlistHeader "
                      + box(pane.listHeader.getBounds()) + "\nlistView " + box(pane.listView.getBounds()) + "\nstrip "
                      + box(pane.resultsStrip) + "\nretry " + box(pane.retryBounds) + "\n";
    for (const auto& c : pane.gridCards)
        out += "card " + c.id + " " + box(c.bounds) + "\n";
    for (const auto& c : pane.railCards)
        out += "railCard " + c.id + " " + box(c.bounds) + "\n";
    return out;
}

using CommunityPaneDisplay = community_display::DisplayTest;

using community_display::PaneWindow;

TEST_F(CommunityPaneDisplay, BrowseTheLoopbackCommunity)
{
    auto server = std::make_unique<CommunityServer>();
    ASSERT_TRUE(server->ok());
    ASSERT_TRUE(server->catalog(60, 6));
    core::store::JuceStoreTransport transport{"https://store.test", server->options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    auto host = std::make_unique<cs::CommunityHost>(transport, store);
    auto hooks = uc::makeCommunityHooks([&host](uc::CommunityReach& r) {
        r.host = host.get();
        return true;
    });
    PaneWindow w(hooks);
    auto& pane = w.pane;
    auto& m = pane.model;
    std::string shape;

    // The grid home: trending cards and the collections rail.
    ASSERT_TRUE(pumpUntil([&] { return m.trendingState == 2 && m.collectionsState == 2; }, 20000));
    pane.refreshMatches();
    EXPECT_EQ(m.trendingTotal, 60u);
    ASSERT_EQ(pane.gridCards.size(), 4u);
    EXPECT_EQ(pane.gridSections.at(0).title, "TRENDING THIS WEEK");
    EXPECT_EQ(m.railCollections.size(), 4u);
    EXPECT_EQ(pane.searchHint, "Search 60 community ZEMs, creators or tags");
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-home.png"));
    ASSERT_TRUE(pumpUntil([&] { return pane.railCards.size() == 4; }, 5000));
    shape += "home\n" + geometry(pane);

    // The menus open for real at their chips.
    pane.showSortMenu();
    pumpFor(200);
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    pane.showFiltersMenu();
    pumpFor(200);
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
    pumpFor(100);

    // LIST, sorted by rating.
    pane.layoutSwitch.pick(1);
    ASSERT_TRUE(m.listLayout);
    ASSERT_TRUE(uc::onSortMenu(m, 4));
    pane.afterBrowseClick();
    ASSERT_TRUE(pumpUntil([&] { return m.listState == 2; }, 20000));
    EXPECT_EQ(m.sort, 3);
    ASSERT_EQ(m.listIds.size(), 40u);
    EXPECT_EQ(m.listTotal, 60u);
    for (std::size_t i = 1; i < m.listIds.size(); ++i)
        EXPECT_GE(m.itemStore.at(m.listIds[i - 1]).ratingAvg, m.itemStore.at(m.listIds[i]).ratingAvg);
    EXPECT_TRUE(pane.listView.isVisible());
    EXPECT_FALSE(pane.rail.isVisible());
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-list-rating.png"));
    shape += "list by rating\n" + geometry(pane);

    // DYNAMIC GROUPS 4+.
    ASSERT_TRUE(uc::onFiltersMenu(m, 3));
    pane.afterBrowseClick();
    ASSERT_TRUE(pumpUntil([&] { return m.listState == 2; }, 20000));
    EXPECT_EQ(uc::resultsCaption(m), "37 ZEMs");
    for (const auto& id : m.listIds)
        EXPECT_GE(m.itemStore.at(id).dynamicGroups, 4u) << id;
    ASSERT_EQ(pane.filterPills().size(), 1u);
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-filtered.png"));
    shape += "dynamic groups 4+\n" + geometry(pane);

    // Search "snare": applied at the first tick 350 ms after the text.
    pane.setSearchInput("snare");
    EXPECT_EQ(m.searchText, "");
    ASSERT_TRUE(pumpUntil([&] { return m.searchText == "snare" && m.listState == 2; }, 20000));
    ASSERT_FALSE(m.listIds.empty());
    for (const auto& id : m.listIds)
        EXPECT_NE(m.itemStore.at(id).name.find("Snare"), std::string::npos) << id;
    const auto searched = server->log();
    EXPECT_TRUE(std::any_of(searched.begin(), searched.end(), [](const LoggedRequest& r) {
        return r.target.find("q=snare") != std::string::npos && r.target.find("min_dyn=4") != std::string::npos;
    }));
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-search.png"));
    shape += "search snare\n" + geometry(pane);

    // A row opens the kit's own page over the pane; back returns to the list.
    const std::string first = m.listIds.at(0);
    pane.listCanvas.pressAt({400, 23});
    EXPECT_EQ(m.view, 2);
    ASSERT_TRUE(pumpUntil([&] { return m.detailState == 2; }, 20000));
    EXPECT_EQ(m.detailStore.at(first).description, "Generated kit " + first + ".");
    ASSERT_NE(pane.detailPage(), nullptr);
    EXPECT_TRUE(pane.detailPage()->isVisible());
    EXPECT_FALSE(pane.listView.isVisible());
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-detail.png"));
    shape += "detail\n" + geometry(pane);
    pane.backFromDetail();
    EXPECT_TRUE(pane.listView.isVisible());

    // The service goes; the next page fails offline, then TRY AGAIN asks again.
    server.reset();
    pane.searchFor("kick");
    ASSERT_TRUE(pumpUntil([&] { return m.listState == uc::logic::offline; }, 20000));
    ASSERT_TRUE(pumpUntil([&] { return !pane.retryBounds.isEmpty(); }, 5000));
    const auto retry = pane.retryBounds.getCentre();
    pane.listCanvas.pressAt(retry);
    ASSERT_TRUE(pumpUntil([&] { return m.listState == uc::logic::offline; }, 20000));
    EXPECT_STREQ(uc::statusPanelTitle(m.listState), "You\xE2\x80\x99re offline");
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-offline.png"));
    shape += "offline\n" + geometry(pane);
    std::ofstream(shots().getChildFile("community-pane-geometry.txt").getFullPathName().toStdString()) << shape;
}

TEST_F(CommunityPaneDisplay, WithoutAnAddressTheServerIsNeverAsked)
{
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.catalog(60, 6));
    ASSERT_TRUE(server.clear());
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, core::store::StoreAddresses{}};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    auto host = std::make_unique<cs::CommunityHost>(transport, store);
    PaneWindow w(uc::makeCommunityHooks([&host](uc::CommunityReach& r) {
        r.host = host.get();
        return true;
    }));
    auto& m = w.pane.model;
    // Each panel's answer comes by itself: the trending one can land first.
    ASSERT_TRUE(pumpUntil([&] { return m.trendingState == uc::logic::notAvailable; }, 20000));
    EXPECT_TRUE(pumpUntil([&] { return m.collectionsState == uc::logic::notAvailable; }, 20000))
        << "collections state " << int(m.collectionsState);
    ASSERT_TRUE(pumpUntil([&] { return !w.pane.retryBounds.isEmpty(); }, 5000));
    EXPECT_STREQ(uc::statusPanelTitle(m.trendingState), "The Community isn\xE2\x80\x99t available right now");
    (void) shootShownWindow(w.window, shots().getChildFile("community-pane-not-available.png"));
    EXPECT_TRUE(server.log().empty());
}

}  // namespace community_pane_display_test
}  // namespace kv6::test
