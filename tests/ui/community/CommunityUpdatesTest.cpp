// Update and download marks of installed community kits: the rescan over real kit files
// and the installed list, the once-per-id update requests of 100 ids with the probe
// they double as, and the badges.
#include "ShareKit.h"

#include "ui/community/CommunityAvailability.h"
#include "ui/community/CommunityUpdates.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kv6::test {
namespace community_updates_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using ui::community::CommunityAvailability;
using ui::community::InstalledCommunityKits;
using ui::community::KitBadge;
using ui::community::UpdateCheck;
using Kind = cs::CommunityStatus::Kind;

// Builds the answer to an update request: a page that gives every asked id the same version.
cs::CatalogPage versions(const std::vector<std::string>& ids, std::uint64_t version)
{
    cs::CatalogPage page;
    for (const std::string& id : ids) {
        cs::CatalogEntry e;
        e.kit.id = id;
        e.kit.version = version;
        page.items.push_back(e);
    }
    return page;
}

// A rescan turns the list of installed paths into one path and version per id, reading the kit
// files only where the earlier result can't be reused.
TEST(CommunityUpdates, TheRescanTakesTheFirstFileAndItsRecord)
{
    const fs::path dir = fs::path(juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString())
                         / "community-updates";
    // Leftovers of an interrupted run would add their own list entries, so the folder is emptied
    // first.
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    writeCommunityKit(dir / "K1.zem", "K1", 3);
    writeCommunityKit(dir / "Other.zem", "K9", 4);
    core::InstalledFileList list((dir / "installed-community.txt").string());
    // The first path recorded for K1 is a folder. The rescan passes over it and takes the kit file
    // after it.
    ASSERT_TRUE(list.record("K1", {(dir / "folder").string(), (dir / "K1.zem").string()}));
    ASSERT_TRUE(list.record("K2", {(dir / "gone.zem").string()}));
    // Other.zem carries the record of K9 but is listed under K3. The kit is kept, with version 0,
    // because its version 4 says nothing about K3.
    ASSERT_TRUE(list.record("K3", {(dir / "Other.zem").string()}));
    InstalledCommunityKits kits = ui::community::rescanInstalledCommunity(list, {});
    ASSERT_EQ(kits.size(), 2u);  // K2 has no file
    EXPECT_EQ(kits.at("K1").path, (dir / "K1.zem").string());
    EXPECT_EQ(kits.at("K1").version, 3u);
    EXPECT_EQ(kits.at("K3").version, 0u);  // another share's record
    // Unchanged files keep what was read; a new time reads the record again.
    InstalledCommunityKits cached = kits;
    // 42 stands in no file, so getting it back proves that the cached entry was used and the file
    // was not read.
    cached.at("K1").version = 42;
    EXPECT_EQ(ui::community::rescanInstalledCommunity(list, cached).at("K1").version, 42u);
    writeCommunityKit(dir / "K1.zem", "K1", 5);
    // The time is moved on by hand, because a rewrite this soon may get the same time stamp and
    // then count as unchanged.
    fs::last_write_time(dir / "K1.zem", fs::last_write_time(dir / "K1.zem") + std::chrono::seconds(5));
    EXPECT_EQ(ui::community::rescanInstalledCommunity(list, cached).at("K1").version, 5u);
    fs::remove_all(dir);
}

TEST(CommunityUpdates, BadgesShowUpdateOrTheClampedPercent)
{
    // The last number is the installed version. K1 has 3 against the catalog's 5 and gets the
    // mark, K2 is equal, and K3 has 0, an unknown version, which gets no mark even against 9.
    InstalledCommunityKits kits{{"K1", {"/k/One.zem", 1, 3}}, {"K2", {"/k/Two.zem", 1, 5}}, {"K3", {"/k/Three.zem", 1, 0}}};
    UpdateCheck check;
    check.catalogVersions = {{"K1", 5}, {"K2", 5}, {"K3", 9}};
    std::map<std::string, ui::community::logic::DownloadView> progress;
    // Holds the map by reference, so changes to progress below are seen. An id without a download
    // gets a default entry.
    const auto view = [&progress](const std::string& id) { return progress[id]; };
    EXPECT_EQ(ui::community::communityBadges(kits, check, view),
              (std::map<std::string, KitBadge>{{"/k/One.zem", {"UPDATE", false}}}));
    const std::pair<int, std::string> percents[] = {{250, "100%"}, {-5, "0%"}, {42, "42%"}};
    for (const auto& [percent, text] : percents) {
        // State 2 is a running download: its percent replaces the update mark, and the badge's
        // flag turns true.
        progress["K1"] = {2, percent};
        EXPECT_EQ(ui::community::communityBadges(kits, check, view).at("/k/One.zem"), (KitBadge{text, true})) << percent;
    }
    progress["K1"] = {5, 100};  // installed: the update mark again until the rescan
    EXPECT_EQ(ui::community::communityBadges(kits, check, view).at("/k/One.zem").text, "UPDATE");
}

// plan hands out the ids of the next request and answer takes its result. The two must alternate,
// and the shared availability decides whether plan may start at all.
TEST(CommunityUpdates, TwoHundredThirtyKitsAreAskedAsOneHundredOneHundredAndThirty)
{
    InstalledCommunityKits kits;
    for (int i = 0; i < 230; ++i)
        kits["K" + std::to_string(1000 + i)] = {"/k/" + std::to_string(i) + ".zem", 1, 1};
    // An id with a hyphen is left out of the requests. It must neither be counted as asked nor
    // keep the loop below running.
    kits["bad-id"] = {"/k/bad.zem", 1, 1};
    UpdateCheck check;
    std::atomic<int> availability{int(CommunityAvailability::available)};
    std::uint64_t number = 0;
    EXPECT_TRUE(check.plan(kits, false, availability, number).empty());  // the view hidden
    std::vector<std::size_t> sizes;
    for (;;) {
        const auto ids = check.plan(kits, true, availability, number);
        if (ids.empty())
            break;
        sizes.push_back(ids.size());
        EXPECT_TRUE(check.plan(kits, true, availability, number).empty());  // one in flight
        // The answer stores the versions and ends the request in flight, which lets the next plan
        // go on: 230 ids leave 130, then 30, then none, and the empty plan ends the loop.
        check.answer(check.inFlight, cs::CommunityStatus::make(Kind::Ok, 200), versions(ids, 2), availability);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 30}));
    EXPECT_EQ(check.catalogVersions.size(), 230u);
    EXPECT_EQ(check.askedIds.count("bad-id"), 0u);
}

TEST(CommunityUpdates, TheFirstRequestDoublesAsTheProbeAndNoneStartsWhileChecking)
{
    InstalledCommunityKits kits{{"K1", {"/k/One.zem", 1, 3}}};
    UpdateCheck check;
    // While someone else's probe is running, no update request starts.
    std::atomic<int> availability{int(CommunityAvailability::checking)};
    std::uint64_t number = 0;
    EXPECT_TRUE(check.plan(kits, true, availability, number).empty());
    availability = int(CommunityAvailability::unchecked);
    ASSERT_EQ(check.plan(kits, true, availability, number).size(), 1u);
    EXPECT_EQ(availability.load(), int(CommunityAvailability::checking));
    // plan raises the number it was given and remembers it as the probe, so the answer to this
    // request also settles the availability.
    EXPECT_EQ(check.probe, number);
    // A cancel hands the probe back; the next one answers it.
    check.answer(number, cs::CommunityStatus::make(Kind::Cancelled), {}, availability);
    EXPECT_EQ(availability.load(), int(CommunityAvailability::unchecked));
    // 0 means that no request is in flight.
    EXPECT_EQ(check.inFlight, 0u);
    // The cancelled id is handed out again: a cancel does not use up the one request per id.
    ASSERT_EQ(check.plan(kits, true, availability, number).size(), 1u);
    check.answer(number, cs::CommunityStatus::make(Kind::Unavailable, 404, cs::kCommunityNotAvailable), {},
                 availability);
    EXPECT_EQ(availability.load(), int(CommunityAvailability::unavailable));
    // This answer ends the checks for good: stopped is set, and a later plan stays empty.
    EXPECT_TRUE(check.stopped);
    EXPECT_TRUE(check.plan(kits, true, availability, number).empty());
}

}  // namespace community_updates_test
}  // namespace kv6::test
