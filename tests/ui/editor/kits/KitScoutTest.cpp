/*
 * Checks how kits are chosen for drum lanes, first through the name and ranking functions alone,
 * then through whole scout runs. The later tests fill a fake library, wrap it in a host of
 * callbacks and call run once per simulated tick. Loads are only recorded, so the expectations
 * read the recorded lists together with the scout's own per-lane flags. One scout is kept across
 * the ticks of a scenario, because its decisions, waits and seen swap count must carry over from
 * one run to the next.
 */
#include "ui/editor/kits/KitScout.h"

#include <gtest/gtest.h>

#include <map>

namespace kv6::editor {
namespace {

using ui::library::ZemEntry;

// Leaves the articulations empty; a test that needs a ranked articulation adds it to the record
// afterwards.
lib::IndexRecord rec(const std::string& path, const std::string& name, lib::DrumType type)
{
    lib::IndexRecord r;
    r.path = path;
    r.name = name;
    r.drumType = type;
    return r;
}

// An entry carries no name, so the ranking tests pair it with an index record through the path. A
// path without a record is still a valid candidate.
ZemEntry entry(const std::string& path, bool unclassified = false)
{
    ZemEntry e;
    e.path = path;
    e.unclassified = unclassified;
    return e;
}

TEST(KitScout, CymbalKindOfNameWords)
{
    struct Row {
        const char* text;
        CymbalKind kind;
    };
    // Rows with two kind words fix the precedence: "Crash Ride" is a crash. "bell" counts as a
    // ride only when nothing else claims it: "hat bell" stays a hi-hat, while cow, bicycle and
    // tubular bells are no cymbal at all.
    for (const Row& r : {Row{"Big Ride 20", CymbalKind::Ride}, Row{"rides", CymbalKind::Ride},
                         Row{"Crash Ride", CymbalKind::Crash}, Row{"crashes", CymbalKind::Crash},
                         Row{"China 18", CymbalKind::Effects}, Row{"choked splash", CymbalKind::Effects},
                         Row{"stackers", CymbalKind::Effects}, Row{"HH open", CymbalKind::HiHat},
                         Row{"hihats", CymbalKind::HiHat}, Row{"cowbell", CymbalKind::None},
                         Row{"cow bell", CymbalKind::None}, Row{"bicycle bell", CymbalKind::None},
                         Row{"tubular bell", CymbalKind::None}, Row{"ride bell", CymbalKind::Ride},
                         Row{"bell", CymbalKind::Ride}, Row{"big bell", CymbalKind::Ride},
                         Row{"hat bell", CymbalKind::HiHat}, Row{"", CymbalKind::None}, Row{"Kick", CymbalKind::None}})
        EXPECT_EQ(cymbalKindOfName(r.text), r.kind) << r.text;
}

TEST(KitScout, CymbalKindOfRecordWalksFolders)
{
    // The name goes in both as the argument and in the record, and defaults to the neutral "Kit",
    // so in most rows the path alone decides.
    const auto kind = [](const std::string& path, const std::string& name = "Kit") {
        return cymbalKindOfRecord(name, rec(path, name, lib::DrumType::Cymbal));
    };
    EXPECT_EQ(kind("/lib/Hats/Kit.zem"), CymbalKind::HiHat);
    // The walk starts at the nearest folder and stops at one that names another drum, so the outer
    // "Hats" is not reached.
    EXPECT_EQ(kind("/lib/Hats/Snare Drums/Kit.zem"), CymbalKind::None);
    EXPECT_EQ(kind("/lib/Hats/snare drums x/Kit.zem"), CymbalKind::None);  // names another drum
    EXPECT_EQ(kind("/lib/Crash/a/b/c/d/e/f/g/Kit.zem"), CymbalKind::Crash);  // the 8th folder
    EXPECT_EQ(kind("/lib/Crash/a/b/c/d/e/f/g/h/Kit.zem"), CymbalKind::None);  // beyond 8
    // The file's own name counts too, although the kit name and the folders say nothing.
    EXPECT_EQ(kind("/lib/x/My Ride.zem"), CymbalKind::Ride);
    EXPECT_EQ(kind("", ""), CymbalKind::None);
    EXPECT_EQ(kind("/lib/Splash/Kit.zem", "Crash"), CymbalKind::Crash);  // the name first
}

// Lane 4 prefers rides and lane 5 crashes; other kits stay usable at a penalty, so a lane gets a
// poor match rather than nothing. The last argument holds paths already taken, which are excluded
// outright.
TEST(KitScout, PickLaneZemPenalties)
{
    const std::vector<lib::IndexRecord> records{
        rec("/c/crash.zem", "Crash 18", lib::DrumType::Cymbal), rec("/c/plain.zem", "Plain", lib::DrumType::Cymbal),
        rec("/c/ride.zem", "Ride 20", lib::DrumType::Cymbal), rec("/c/china.zem", "China", lib::DrumType::Cymbal),
        rec("/c/hat.zem", "Hat", lib::DrumType::Cymbal)};
    const std::vector<ZemEntry> list{entry("/c/crash.zem"), entry("/c/plain.zem"), entry("/c/ride.zem")};
    EXPECT_EQ(pickLaneZem(list, 4, records, {})->path, "/c/ride.zem");
    EXPECT_EQ(pickLaneZem(list, 5, records, {})->path, "/c/crash.zem");
    EXPECT_EQ(pickLaneZem(list, 5, records, {"/c/crash.zem"})->path, "/c/plain.zem");  // 2 ties keep the first
    // The hat is listed first and still loses, so a hi-hat costs more than an effects cymbal on
    // both cymbal lanes.
    EXPECT_EQ(pickLaneZem({entry("/c/hat.zem"), entry("/c/china.zem")}, 5, records, {})->path, "/c/china.zem");
    EXPECT_EQ(pickLaneZem({entry("/c/hat.zem"), entry("/c/china.zem")}, 4, records, {})->path, "/c/china.zem");
    // An unclassified entry ranks below even a hi-hat.
    EXPECT_EQ(pickLaneZem({entry("/u/x.zem", true), entry("/c/hat.zem")}, 4, records, {})->path, "/c/hat.zem");
    ZemEntry withheld = entry("/k/a.zem");
    withheld.withheld = true;
    // Withheld entries and empty paths are skipped before ranking, even when they come first.
    EXPECT_EQ(pickLaneZem({withheld, entry(""), entry("/k/b.zem")}, 0, records, {})->path, "/k/b.zem");
    EXPECT_FALSE(pickLaneZem({entry("/k/b.zem")}, 3, records, {"/k/b.zem"}).has_value());

    // Mismatch only while the index is busy, on the cymbal lanes.
    EXPECT_FALSE(cymbalLaneMismatch(entry("/c/plain.zem"), 4, records, false));
    EXPECT_TRUE(cymbalLaneMismatch(entry("/c/plain.zem"), 4, records, true));
    EXPECT_FALSE(cymbalLaneMismatch(entry("/c/ride.zem"), 4, records, true));
    EXPECT_TRUE(cymbalLaneMismatch(entry("/c/ride.zem"), 5, records, true));
    EXPECT_FALSE(cymbalLaneMismatch(entry("/c/crash.zem"), 5, records, true));
    // Being unclassified is a mismatch by itself, even though the record's name suits the lane.
    EXPECT_TRUE(cymbalLaneMismatch(entry("/c/crash.zem", true), 5, records, true));
    EXPECT_FALSE(cymbalLaneMismatch(entry("/c/plain.zem"), 3, records, true));
}

// A processor and library of the test's own.
struct FakeLibrary {
    // The scout sees these fields through the host's callbacks, so a test can change one between
    // two runs and the same host reports the new value.
    std::vector<lib::IndexRecord> records;
    std::uint64_t generation = 1;
    bool kit = true;
    bool busy = false;
    std::uint64_t swaps = 0;
    int focus = 0;
    std::array<bool, 6> slotFree{true, true, true, true, true, true};
    std::array<bool, 6> hadKit{};
    std::array<bool, 6> inFlight{};
    std::array<int, 6> imports{};
    std::map<int, std::shared_ptr<const lib::Psr6>> matches;
    // Holds kind, lane and path in call order; laneLoads below holds lane, path and articulation.
    std::vector<std::tuple<int, int, std::string>> storeLoads;
    std::vector<std::tuple<int, std::string, int>> laneLoads;
    int snapshots = 0;

    ScoutHost host()
    {
        // The callbacks capture this, so the fake must outlive the host, and a copied fake needs a
        // host of its own.
        ScoutHost h;
        h.libraryFolderExists = [] { return true; };
        h.stripSwapCount = [this] { return swaps; };
        h.kitMode = [this] { return kit; };
        h.indexBusy = [this] { return busy; };
        h.latestSnapshot = [this] {
            ++snapshots;
            lib::IndexSnapshot s;
            // Copies the records for each snapshot, so later edits to the fake don't reach a
            // snapshot already handed out.
            s.records = std::make_shared<std::vector<lib::IndexRecord>>(records);
            s.generation = generation;
            return s;
        };
        h.laneMatches = [this](int lane) {
            const auto it = matches.find(lane);
            return it != matches.end() ? it->second : nullptr;
        };
        h.storeSlotFree = [this](int lane) { return slotFree[static_cast<std::size_t>(lane)]; };
        // Recording a load leaves slotFree unchanged, just as loadLaneAsync leaves hadKit and
        // inFlight unchanged. A repeated load can therefore be prevented only by the scout's own
        // flags.
        h.loadIntoStore = [this](int kind, int lane, const std::string& path) { storeLoads.emplace_back(kind, lane, path); };
        h.laneHadKit = [this](int lane) { return hadKit[static_cast<std::size_t>(lane)]; };
        h.laneLoadInFlight = [this](int lane) { return inFlight[static_cast<std::size_t>(lane)]; };
        h.importsInFlight = [this](int lane) { return imports[static_cast<std::size_t>(lane)]; };
        h.focusLane = [this] { return focus; };
        h.loadLaneAsync = [this](int lane, const std::string& path, int art) { laneLoads.emplace_back(lane, path, art); };
        return h;
    }
};

TEST(KitScout, KitModePassesPickDistinctPathsAndDecideOnce)
{
    FakeLibrary lib;
    lib.records = {rec("/k/kick.zem", "Kick", lib::DrumType::Kick), rec("/c/ride.zem", "Ride", lib::DrumType::Cymbal)};
    // Only lanes 0, 4 and 5 have a free store slot, so the first pass must pass over lanes 1 to 3.
    lib.slotFree = {true, false, false, false, true, true};
    KitScout scout;
    auto host = lib.host();
    scout.run(host);
    // Pass 1: kick for lane 0, the ride for lane 4; lane 5 finds every usable kit taken: decided.
    EXPECT_EQ(lib.storeLoads, (std::vector<std::tuple<int, int, std::string>>{{1, 0, "/k/kick.zem"}, {1, 4, "/c/ride.zem"}}));
    EXPECT_TRUE(scout.scoutStoreDone[5]);
    // Pass 2 keeps its own list: the same kits go into the lanes.
    EXPECT_EQ(lib.laneLoads, (std::vector<std::tuple<int, std::string, int>>{{0, "/k/kick.zem", 0}, {4, "/c/ride.zem", 0}}));
    EXPECT_TRUE(scout.autoLoadedLane[0]);
    EXPECT_TRUE(scout.scoutLaneDone[5]);  // no pickable entry left: decided
    // No snare is indexed. Deciding now would shut the lane to a snare found later.
    EXPECT_FALSE(scout.scoutLaneDone[1]);  // an empty list waits
    EXPECT_EQ(lib.snapshots, 1);          // one snapshot per tick
    scout.run(host);
    // The slots still read as free, so the unchanged count shows that the decisions are
    // remembered.
    EXPECT_EQ(lib.storeLoads.size(), 2u);
    EXPECT_EQ(lib.laneLoads.size(), 2u);
    // A failed load stays decided; a strip swap opens every lane again.
    EXPECT_FALSE(scout.loadFinished(0, "/k/kick.zem", "bad kit"));
    EXPECT_FALSE(scout.autoLoadedLane[0]);
    scout.run(host);
    EXPECT_EQ(lib.laneLoads.size(), 2u);
    lib.swaps = 1;
    scout.run(host);
    // Two earlier loads plus lanes 0 and 4 again; lane 5 still finds the only cymbal taken.
    EXPECT_EQ(lib.laneLoads.size(), 4u);
}

TEST(KitScout, LanesWithKitsOrImportsAreLeftAlone)
{
    FakeLibrary lib;
    lib.records = {rec("/k/kick.zem", "Kick", lib::DrumType::Kick), rec("/s/snare.zem", "Snare", lib::DrumType::Snare)};
    // With no free store slot, only the lane pass can load anything.
    lib.slotFree.fill(false);
    lib.hadKit[0] = true;
    lib.imports[1] = 1;
    KitScout scout;
    auto host = lib.host();
    scout.run(host);
    EXPECT_TRUE(lib.laneLoads.empty());
    EXPECT_TRUE(scout.scoutLaneDone[0]);
    // An import is a passing state, so the lane waits undecided; a lane that had a kit is settled
    // at once.
    EXPECT_FALSE(scout.scoutLaneDone[1]);
    lib.imports[1] = 0;
    scout.run(host);
    EXPECT_EQ(lib.laneLoads, (std::vector<std::tuple<int, std::string, int>>{{1, "/s/snare.zem", 0}}));
}

TEST(KitScout, PerLaneModeLoadsTheFocusLaneAfterTheDescriptorWait)
{
    FakeLibrary lib;
    lib.kit = false;
    lib.focus = 5;
    lib.records = {rec("/c/crash.zem", "Crash", lib::DrumType::Cymbal), rec("/c/ride.zem", "Ride", lib::DrumType::Cymbal)};
    lib.slotFree.fill(false);
    KitScout scout;
    auto host = lib.host();
    // No matches are set, so laneMatches returns null on each tick and the scout holds back for
    // seven runs.
    for (int tick = 1; tick <= 7; ++tick) {
        scout.run(host);
        ASSERT_TRUE(lib.laneLoads.empty()) << tick;
    }
    scout.run(host);  // the 8th tick goes on without the descriptor
    EXPECT_EQ(lib.laneLoads, (std::vector<std::tuple<int, std::string, int>>{{5, "/c/crash.zem", 0}}));
    EXPECT_FALSE(scout.scoutLaneDone[4]);  // not the focus lane

    // With a descriptor and a ranked articulation the lane loads at once with it.
    FakeLibrary other;
    other.kit = false;
    other.focus = 2;
    other.slotFree.fill(false);
    auto hat = rec("/h/hat.zem", "Hat", lib::DrumType::Hat);
    lib::IndexArticulation a;
    a.id = 16;
    a.name = "Open";
    hat.articulations.push_back(a);
    other.records = {hat};
    auto m = std::make_shared<lib::Psr6>();
    // An engaged descriptor, even a default one, ends the wait; the entry then supplies
    // articulation 16, where an unranked load passes 0.
    m->queryDescriptor = physical::PhysicalDescriptor{};
    m->entries = {{"/h/hat.zem", 16, 0.1, 90, -1}};
    other.matches[2] = m;
    KitScout second;
    auto h2 = other.host();
    second.run(h2);
    EXPECT_EQ(other.laneLoads, (std::vector<std::tuple<int, std::string, int>>{{2, "/h/hat.zem", 16}}));
    // Another lane's load in flight holds every lane in the per-lane modes.
    FakeLibrary held = other;
    // The copy was taken after the second scout ran, so it carries that load and must be cleared
    // first.
    held.laneLoads.clear();
    // Lane 0 is busy while the focus is lane 2, so the hold comes from a different lane.
    held.inFlight[0] = true;
    KitScout third;
    auto h3 = held.host();
    third.run(h3);
    EXPECT_TRUE(held.laneLoads.empty());
}

TEST(KitScout, BusyIndexHoldsACymbalLaneWithoutKindWords)
{
    FakeLibrary lib;
    lib.busy = true;
    lib.records = {rec("/c/plain.zem", "Plain", lib::DrumType::Cymbal)};
    lib.slotFree.fill(false);
    KitScout scout;
    auto host = lib.host();
    scout.run(host);
    EXPECT_TRUE(lib.laneLoads.empty());
    // The lane must stay undecided: a busy index may still produce a better match, and a decision
    // would bar it.
    EXPECT_FALSE(scout.scoutLaneDone[4]);
    lib.busy = false;
    scout.run(host);
    // The ride lane takes it; the crash lane finds it taken this tick and is decided.
    EXPECT_EQ(lib.laneLoads, (std::vector<std::tuple<int, std::string, int>>{{4, "/c/plain.zem", 0}}));
    EXPECT_TRUE(scout.scoutLaneDone[5]);
}

}  // namespace
}  // namespace kv6::editor
