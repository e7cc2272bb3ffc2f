// The library view's store rows over a list model of the test's own: the catalogue's
// libraries as lane rows with their install and download states, the open detail
// following its row through a new catalogue, the pinned rows put back after a feed
// replaced the lists, and a pinned row selected in the list opening the store panel
// through the view's host.
#include "ui/store/LibraryStoreRows.h"

#include <gtest/gtest.h>

namespace kv6::ui::store {
namespace {

using core::store::CatalogLibrary;
using core::store::PackProgress;
using library::LibraryViewModel;
using library::ZemEntry;

CatalogLibrary lib(const std::string& id, std::vector<std::string> drums, std::vector<std::string> categories = {})
{
    CatalogLibrary l;
    l.libraryId = id;
    l.title = "Title " + id;
    l.publisher = "Northern Drums";
    l.drums = std::move(drums);
    l.categories = std::move(categories);
    return l;
}

PackProgress progress(std::uint8_t state, int percent)
{
    PackProgress p;
    p.state = state;
    p.percent = percent;
    return p;
}

TEST(LibraryStoreRows, LanesStatesAndFields)
{
    const std::vector<CatalogLibrary> libs{
        lib("a", {"kick", "snare", "kick"}, {"vintage"}),  // a lane named twice: one row
        lib("b", {}),                                      // no drums: the snare's
        lib("c", {"cowbell", "hat"}),                      // a word naming no lane adds none
        lib("", {"kick"}),                                 // no id: no row
    };
    const std::map<std::string, std::vector<std::string>> installed{{"a", {"/lib/a/Snare 1.zem", "/lib/a/Kick.zem"}}};
    std::map<std::string, PackProgress> queue{{"b", progress(PackProgress::Downloading, 140)},
                                              {"c", progress(PackProgress::Failed, 30)}};
    const auto rows = storeRowsFor(libs, installed, [&](const std::string& id) { return queue[id]; });
    ASSERT_EQ(rows[0].size(), 1u);
    ASSERT_EQ(rows[1].size(), 2u);
    ASSERT_EQ(rows[2].size(), 1u);
    for (int lane : {3, 4, 5})
        EXPECT_TRUE(rows[static_cast<std::size_t>(lane)].empty()) << lane;

    const ZemEntry& kick = rows[0][0];
    EXPECT_EQ(kick.name, "Title a");
    EXPECT_EQ(kick.author, "Northern Drums");
    EXPECT_EQ(kick.subtitle, "VINTAGE");
    EXPECT_EQ(kick.storeItemId, "a");
    EXPECT_TRUE(library::pinsOnSelect(kick));
    EXPECT_FALSE(kick.secondary.empty());  // a pinned row opens only with it
    EXPECT_TRUE(kick.available);
    EXPECT_EQ(kick.path, "/lib/a/Kick.zem");       // the file naming the lane's drum
    EXPECT_EQ(rows[1][0].path, "/lib/a/Snare 1.zem");
    // Downloading: pending, the percent clamped; a failed download asks again.
    EXPECT_TRUE(rows[1][1].pending);
    EXPECT_EQ(rows[1][1].storePercent, 100);
    EXPECT_EQ(rows[1][1].subtitle, "STORE");
    EXPECT_FALSE(rows[2][0].pending);
    EXPECT_FALSE(rows[2][0].available);
}

// A model whose snare list holds one file row and the store rows of libraries a and b.
struct RowsFixture {
    LibraryViewModel model;
    std::map<std::string, PackProgress> queue;
    std::map<std::string, std::vector<std::string>> installed;
    std::vector<CatalogLibrary> libs{lib("a", {"snare"}), lib("b", {"snare"})};
    RowsFixture()
    {
        ZemEntry own;
        own.name = "My snare";
        own.path = "/home/me/snare.zem";
        model.rows[1] = {own};
        apply();
    }
    bool apply(bool online = true)
    {
        return applyStoreRows(model, storeRowsFor(libs, installed, [&](const std::string& id) { return queue[id]; }),
                              online);
    }
    int storeRowsIn(std::size_t lane) const
    {
        int n = 0;
        for (const ZemEntry& r : model.rows[lane])
            n += r.storeItemId.empty() ? 0 : 1;
        return n;
    }
};

TEST(LibraryStoreRows, TheOpenDetailFollowsItsRow)
{
    RowsFixture f;
    EXPECT_TRUE(f.model.storeOnline);
    EXPECT_EQ(f.storeRowsIn(1), 2);
    EXPECT_EQ(f.model.rows[1].front().name, "My snare");
    EXPECT_FALSE(f.apply());  // nothing new: no refresh

    f.model.openStoreDetail(1, 1);
    ASSERT_TRUE(f.model.storeDetailOpen);
    // Queued, then failed: the panel offers the download again.
    f.queue["b"] = progress(PackProgress::Queued, 0);
    EXPECT_TRUE(f.apply());
    EXPECT_EQ(f.model.storeDetailState, 1);
    f.queue["b"] = progress(PackProgress::Failed, 0);
    EXPECT_TRUE(f.apply());
    EXPECT_EQ(f.model.storeDetailState, 0);
    EXPECT_FALSE(f.model.storeDetailRow()->pending);
    // A new library listed first: the detail moves with "b"; its download runs.
    f.libs.insert(f.libs.begin(), lib("n", {"snare"}));
    f.queue["b"] = progress(PackProgress::Downloading, 37);
    EXPECT_TRUE(f.apply());
    EXPECT_EQ(f.model.storeDetailIndex, 2);
    EXPECT_EQ(f.model.storeDetailRow()->storeItemId, "b");
    EXPECT_EQ(f.model.storeDetailState, 2);
    EXPECT_EQ(f.model.storeDetailPercent, 37);
    EXPECT_EQ(f.storeRowsIn(1), 3);
    // Installed, the row loads; offline, the panel says so.
    f.installed["b"] = {"/lib/b/Snare.zem"};
    f.apply(false);
    EXPECT_EQ(f.model.storeDetailState, 3);
    EXPECT_TRUE(f.model.storeDetailRow()->available);
    EXPECT_FALSE(f.model.storeOnline);
    // The library leaves the catalogue: the detail closes.
    f.libs.erase(f.libs.begin() + 2);
    f.apply();
    EXPECT_FALSE(f.model.storeDetailOpen);
    EXPECT_EQ(f.model.storeDetailRow(), nullptr);
}

TEST(LibraryStoreRows, PinnedRowsComeBackAfterAFeedAndOpenThePanel)
{
    RowsFixture f;
    // A feed replaces the lists with the user's rows only.
    ZemEntry own = f.model.rows[1].front();
    f.model.rows[1] = {own};
    EXPECT_TRUE(mergeStoreRows(f.model));
    EXPECT_EQ(f.storeRowsIn(1), 2);
    EXPECT_FALSE(mergeStoreRows(f.model));  // twice: no duplicates
    EXPECT_EQ(f.storeRowsIn(1), 2);

    // Wired as the editor does, without a store host: the list's pinned row opens the
    // panel through the host; nothing is asked of a store.
    std::vector<std::string> calls;
    std::unique_ptr<juce::Component> shown;
    auto alive = std::make_shared<int>(0);
    LibraryStoreWiring w;
    w.alive = alive;
    w.modalHost.beforeOverlay = [&] { calls.push_back("before"); };
    w.modalHost.presentOverlay = [&](std::unique_ptr<juce::Component> c) {
        calls.push_back("present");
        shown = std::move(c);
    };
    wireLibraryStore(f.model, std::move(w));
    ASSERT_TRUE(f.model.onStoreRequest);
    EXPECT_FALSE(f.model.onStoreRequest(1, 0, f.model.storeRows[1][0]));  // no host: refused
    f.model.ensureVisibleRows();
    int at = -1;
    for (std::size_t i = 0; i < f.model.visibleRows.size(); ++i)
        if (f.model.visibleRows[i].storeItemId == "b")
            at = static_cast<int>(i);
    ASSERT_GE(at, 0) << "the store row is not listed";
    f.model.selectRow(at, 1);
    ASSERT_NE(dynamic_cast<library::StoreModal*>(shown.get()), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "present"}));
    ASSERT_TRUE(f.model.storeDetailOpen);
    EXPECT_EQ(f.model.storeDetailRow()->storeItemId, "b");
    // A user row selected opens nothing.
    calls.clear();
    shown.reset();
    f.model.closeStoreDetail();
    f.model.ensureVisibleRows();
    for (std::size_t i = 0; i < f.model.visibleRows.size(); ++i)
        if (f.model.visibleRows[i].storeItemId.empty())
            f.model.selectRow(static_cast<int>(i), 1);
    EXPECT_TRUE(calls.empty());
    // With the editor gone, an opened row shows nothing.
    alive.reset();
    f.model.openStoreDetail(1, 0);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kv6::ui::store
