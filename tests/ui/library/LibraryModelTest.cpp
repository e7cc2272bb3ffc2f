#include "ui/library/LibraryViewModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv6::ui::library::model_tests {
namespace {

ZemEntry row(const std::string& name, const std::string& path = {}, int score = -1)
{
    ZemEntry e;
    e.name = name;
    e.path = path.empty() ? "/lib/" + name + ".zem" : path;
    e.matchPercent = score;
    return e;
}

ZemEntry unclassifiedRow(const std::string& name)
{
    ZemEntry e = row(name);
    e.unclassified = true;
    return e;
}

ZemEntry withId(ZemEntry e, std::uint64_t id)
{
    e.articulation = id;
    e.hasArticulation = true;
    return e;
}

ZemEntry hashed(ZemEntry e, std::uint8_t h, bool exact = false)
{
    e.contentId.fill(h);
    e.hasHash = true;
    e.hashExact = exact;
    return e;
}

std::vector<std::string> listedNames(LibraryViewModel& m)
{
    std::vector<std::string> out;
    for (std::int32_t i : m.visibleOrder())
        out.push_back(m.visibleRows[static_cast<std::size_t>(i)].name);
    return out;
}

// The name of the visible row at the model's selection.
std::string selectedName(LibraryViewModel& m)
{
    const ZemEntry* e = m.visibleRowAt(m.selectedIndex);
    return e != nullptr ? e->name : std::string("(none)");
}

// Six classes of rows, each with one unclassified row at the end.
void fillClasses(LibraryViewModel& m)
{
    for (int c = 0; c < 6; ++c) {
        const std::string p = "c" + std::to_string(c);
        m.rows[static_cast<std::size_t>(c)] = {row(p + "a"), unclassifiedRow(p + "u"), row(p + "b")};
    }
    m.visibleDirty = true;
}

TEST(LibraryModel, ListsTheFamilyThenThePrimaryClassesUnclassifiedRows)
{
    struct Case {
        std::uint32_t currentClass;
        std::optional<int> familyOverride;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {4, std::nullopt, {"c2a", "c2b", "c4a", "c4b", "c5a", "c5b", "c4u"}},
        {2, std::nullopt, {"c2a", "c2b", "c4a", "c4b", "c5a", "c5b", "c2u"}},
        {0, std::nullopt, {"c0a", "c0b", "c0u"}},
        {3, std::nullopt, {"c3a", "c3b", "c3u"}},
        // A toms override while the snare is current: the primary class is the toms'.
        {1, 2, {"c3a", "c3b", "c3u"}},
        // A cymbal override from the snare: the representative is the hi-hat.
        {1, 3, {"c2a", "c2b", "c4a", "c4b", "c5a", "c5b", "c2u"}},
    };
    for (const Case& c : cases) {
        LibraryViewModel m;
        fillClasses(m);
        m.currentClass = c.currentClass;
        m.familyOverride = c.familyOverride;
        EXPECT_EQ(listedNames(m), c.listed) << "class " << c.currentClass;
        // visibleIndexOf agrees with the built list for every row of every class.
        for (std::uint32_t k = 0; k < 6; ++k)
            for (std::int32_t r = 0; r < 3; ++r) {
                const std::int32_t v = m.visibleIndexOf(k, r);
                std::int32_t expected = -1;
                for (std::size_t i = 0; i < m.visibleSource.size(); ++i)
                    if (m.visibleSource[i] == std::make_pair(k, static_cast<std::uint32_t>(r)))
                        expected = static_cast<std::int32_t>(i);
                EXPECT_EQ(v, expected) << "class " << c.currentClass << " row " << k << "/" << r;
            }
    }
    LibraryViewModel m;
    fillClasses(m);
    m.currentClass = 4;
    EXPECT_EQ(m.visibleIndexOf(2, 1), -1);  // the hi-hat's unclassified row is not listed under the ride
    EXPECT_EQ(m.visibleIndexOf(6, 0), -1);
    EXPECT_EQ(m.visibleIndexOf(4, -1), -1);
    EXPECT_EQ(m.visibleIndexOf(4, 3), -1);
}

TEST(LibraryModel, FiltersBySearchFavouritesAndStemSlot)
{
    LibraryViewModel m;
    m.currentClass = 5;
    ZemEntry crash = row("Crash BIG");
    crash.stemBits = 2;
    ZemEntry ride = row("Ride");
    ride.stemBits = 1;
    ride.isFavourite = true;
    ZemEntry hat = row("\xC3\x89tude hat");  // "Étude": only A-Z fold
    hat.stemBits = 2;
    m.rows[5] = {crash};
    m.rows[4] = {ride};
    m.rows[2] = {hat};
    EXPECT_TRUE(m.passesFilters(crash, 5));
    m.searchText = "big";
    EXPECT_EQ(listedNames(m), std::vector<std::string>{"Crash BIG"});
    m.searchText = "\xC3\xA9tude";  // "étude" does not fold to "Étude"
    EXPECT_TRUE(listedNames(m).empty());
    m.searchText = "TUDE";
    EXPECT_EQ(listedNames(m), std::vector<std::string>{"\xC3\x89tude hat"});
    m.searchText.clear();
    m.favouritesOnly = true;
    EXPECT_EQ(listedNames(m), std::vector<std::string>{"Ride"});
    m.favouritesOnly = false;
    // The crash reads slot 4 (with the ride); bit 2 alone is partial: the hi-hat has
    // another slot and the ride misses the bit.
    m.filterBits[4] = 2;
    EXPECT_EQ(listedNames(m), std::vector<std::string>{"Crash BIG"});
    m.filterBits[4] = 63;  // every bit: not partial
    EXPECT_EQ(listedNames(m).size(), 3u);
    m.filterBits[4] = 2;
    m.filterBits[5] = 1;  // slot 5 is never the crash's
    EXPECT_EQ(listedNames(m), std::vector<std::string>{"Crash BIG"});
    // A class above 5 counts as slot 5 and fails a partial filter.
    EXPECT_FALSE(m.passesFilters(crash, 7));
}

TEST(LibraryModel, FormatThousands)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(formatThousands(n), text);
}

TEST(LibraryModel, FindRowStrictAndLoose)
{
    LibraryViewModel m;
    const RowRef byPath{1, "/a/k.zem", std::nullopt, {}, {}, std::nullopt};
    const auto withRef = [](RowRef r, std::optional<std::uint64_t> id) {
        r.id = id;
        return r;
    };
    struct Case {
        const char* what;
        std::vector<ZemEntry> rows;
        RowRef ref;
        bool unambiguous;
        int expected;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, byPath, false, -1},
        {"id match", {withId(row("a", "/a/k.zem"), 3), withId(row("b", "/a/k.zem"), 4)}, withRef(byPath, 4), false, 1},
        {"last without id", {row("a", "/a/k.zem"), row("b", "/a/k.zem"), withId(row("c", "/a/k.zem"), 9)},
         withRef(byPath, 4), false, 1},
        {"other ids only", {withId(row("a", "/a/k.zem"), 3)}, withRef(byPath, 4), false, -1},
        {"first when ambiguous allowed", {withId(row("a", "/a/k.zem"), 3), withId(row("b", "/a/k.zem"), 4)}, byPath,
         false, 0},
        {"disagreeing ids", {withId(row("a", "/a/k.zem"), 3), withId(row("b", "/a/k.zem"), 4)}, byPath, true, -1},
        {"agreeing ids: the last", {withId(row("a", "/a/k.zem"), 3), withId(row("b", "/a/k.zem"), 3)}, byPath, true,
         1},
        {"no path: name and secondary", {row("x", "/x"), [] {
             ZemEntry e = row("n");
             e.path.clear();
             e.secondary = "s";
             return e;
         }()},
         RowRef{1, {}, std::nullopt, "n", "s", std::nullopt}, false, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.findRow(c.rows, c.ref, c.unambiguous, false), c.expected) << c.what;

    // Loose: the moved copy sharing more trailing folders wins; an exact hash needs no reading.
    RowRef moved{1, "/old/drums/snare/k.zem", std::nullopt, {}, {}, fmt::Hash16{}};
    moved.contentHash->fill(7);
    std::vector<ZemEntry> list = {hashed(row("a", "/new/k.zem"), 7, true), hashed(row("b", "/new/snare/k.zem"), 7, true),
                                  hashed(row("c", "/other/k.zem"), 8, true)};
    EXPECT_EQ(m.findRow(list, moved, false, true), 1);
    EXPECT_EQ(m.findRow(list, moved, false, false), -1);
    // Without exact hashes only sameContent decides, and at most four times.
    std::vector<ZemEntry> five;
    for (int k = 0; k < 5; ++k)
        five.push_back(hashed(row("r" + std::to_string(k), "/m" + std::string(static_cast<std::size_t>(k + 1), 'x') +
                                                               "/drums/snare/k.zem"),
                              7));
    // Deeper shared tails first would all tie; give each a longer shared tail than the last.
    five[0].path = "/z/k.zem";
    five[1].path = "/z/snare/k.zem";
    five[2].path = "/z/drums/snare/k.zem";
    five[3].path = "/y/z/drums/snare/k.zem";
    five[4].path = "/old/drums/snare/k.zem";
    int asked = 0;
    m.sameContent = [&asked](const std::string&, const std::string&) {
        ++asked;
        return false;
    };
    EXPECT_EQ(m.findRow(five, moved, false, true), -1);
    EXPECT_EQ(asked, 4);
    m.sameContent = nullptr;  // empty: a mismatch
    EXPECT_EQ(m.findRow(five, moved, false, true), -1);
    // Missing files: the editor's sameContent answers false, so nothing is found.
    m.sameContent = [](const std::string&, const std::string&) { return false; };
    EXPECT_EQ(m.findRow(list, [&] {
        RowRef r = moved;
        r.contentHash->fill(8);
        r.path = "/gone/k.zem";
        return r;
    }(), false, true), 2);  // exact hash: found without reading
}

TEST(LibraryModel, SelectionSurvivesReorderRenameAndMove)
{
    LibraryViewModel m;
    m.currentClass = 1;
    m.rows[1] = {row("a"), hashed(row("b", "/lib/snares/b.zem"), 5), row("c")};
    m.selectedIndex = 1;
    m.refresh(true, true);
    ASSERT_TRUE(m.selectionRef);
    m.selectionRef->contentHash = fmt::Hash16{};
    m.selectionRef->contentHash->fill(5);
    m.followRef = true;

    m.rows[1] = {row("c"), row("a"), hashed(row("b", "/lib/snares/b.zem"), 5)};  // re-ranked
    m.refresh(false, false);
    EXPECT_EQ(m.selectedIndex, 2);
    m.rows[1][2].name = "b renamed";  // the name only
    m.refresh(false, false);
    EXPECT_EQ(m.selectedIndex, 2);
    int asked = 0;
    m.sameContent = [&asked](const std::string& a, const std::string& b) {
        ++asked;
        return a == "/lib/snares/b.zem" && b == "/moved/snares/b.zem";
    };
    m.rows[1] = {hashed(row("b", "/moved/snares/b.zem"), 5), row("a")};  // moved, found by its content
    m.refresh(false, false);
    EXPECT_EQ(m.selectedIndex, 0);
    EXPECT_LE(asked, 4);
    m.rows[1] = {row("a")};
    m.refresh(false, false);
    EXPECT_EQ(m.selectedIndex, -1);
}

TEST(LibraryModel, ViewModeAndHash)
{
    LibraryViewModel m;
    std::vector<std::string> calls;
    m.onViewModeChanged = [&calls](const std::string& mode) { calls.push_back("mode " + mode); };
    m.onChanged = [&calls] { calls.push_back("changed"); };
    m.setViewMode("Map");
    m.setViewMode("map");
    m.setViewMode("maps");
    EXPECT_TRUE(calls.empty());
    m.setViewMode("browser");
    EXPECT_EQ(calls, (std::vector<std::string>{"mode browser", "changed"}));

    m.rows[1] = {row("kit", "/a.zem", 40)};
    m.visibleDirty = true;
    const std::uint64_t h0 = m.visibleRowsHash();
    // The start value, then generation (8 bytes), family (4 bytes), name bytes and score (4 bytes).
    std::uint64_t h = kRowsHashStart;
    const auto mix = [&h](std::uint64_t v, int n) {
        for (int b = 0; b < n; ++b) {
            h ^= (v >> (8 * b)) & 0xffu;
            h *= kRowsHashPrime;
        }
    };
    mix(0, 8);
    mix(1, 4);
    for (unsigned char c : std::string("kit"))
        mix(c, 1);
    mix(40, 4);
    EXPECT_EQ(h0, h);
    const auto after = [&m](auto change) {
        change(m);
        m.visibleDirty = true;
        return m.visibleRowsHash();
    };
    EXPECT_EQ(after([](LibraryViewModel& x) { x.rows[1][0].path = "/moved.zem"; }), h0);
    EXPECT_EQ(after([](LibraryViewModel& x) { x.rows[1][0].isFavourite = true; }), h0);
    EXPECT_NE(after([](LibraryViewModel& x) { x.rows[1][0].name = "kiT"; }), h0);
    after([](LibraryViewModel& x) { x.rows[1][0].name = "kit"; });
    EXPECT_NE(after([](LibraryViewModel& x) { x.rows[1][0].matchPercent = 41; }), h0);
    after([](LibraryViewModel& x) { x.rows[1][0].matchPercent = 40; });
    EXPECT_EQ(m.visibleRowsHash(), h0);
    ++m.generation;  // the cache follows the generation without a rebuild
    EXPECT_NE(m.visibleRowsHash(), h0);
}

TEST(LibraryModel, BatchAndPartnerChainNotifyOnce)
{
    LibraryViewModel a, b;
    a.partner = &b;
    b.partner = &a;
    fillClasses(a);
    fillClasses(b);
    int changedA = 0, changedB = 0;
    a.onChanged = [&] { ++changedA; };
    b.onChanged = [&] { ++changedB; };
    a.selectedIndex = 1;
    a.refresh(true, true);
    // a's refresh mirrors into b (b reapplies once), then a reapplies once.
    EXPECT_EQ(changedA, 1);
    EXPECT_EQ(changedB, 1);
    EXPECT_EQ(b.selectedIndex, 1);
    EXPECT_EQ(b.selectionRef, a.selectionRef);

    // A reveal: a → b (b reveals and mirrors back into a, a's reveal is then done) → a.
    changedA = changedB = 0;
    a.selectionRef = RowRef{4, "/lib/c4b.zem", std::nullopt, {}, {}, std::nullopt};
    a.followRef = true;
    a.revealPending = true;
    a.refresh(false, false);
    EXPECT_FALSE(a.revealPending);
    EXPECT_FALSE(b.revealPending);
    EXPECT_EQ(a.familyOverride, 3);
    EXPECT_EQ(selectedName(a), "c4b");
    EXPECT_EQ(selectedName(b), "c4b");
    EXPECT_EQ(changedA, 2);
    EXPECT_EQ(changedB, 1);

    // Inside a batch: one notification at its end.
    changedA = changedB = 0;
    a.partner = nullptr;
    b.partner = nullptr;
    ++a.batchDepth;
    a.refresh(false, false);
    a.refresh(true, true);
    a.setViewMode("community");
    EXPECT_EQ(changedA, 0);
    a.endBatch();
    EXPECT_EQ(changedA, 1);
    a.endBatch();  // nothing pending
    EXPECT_EQ(changedA, 1);
}

TEST(LibraryModel, RevealClearsTheFiltersThatHideTheRow)
{
    LibraryViewModel m;
    m.currentClass = 2;
    ZemEntry hidden = row("Ride dark");
    hidden.stemBits = 1;
    m.rows[4] = {row("Ride light"), hidden};
    m.rows[2] = {row("Hat")};
    m.searchText = "light";
    m.favouritesOnly = true;
    m.filterBits[2] = 2;
    std::vector<std::pair<int, std::uint32_t>> chips;
    m.onChipsChanged = [&chips](std::uint8_t slot, std::uint32_t bits) { chips.emplace_back(slot, bits); };
    m.viewMode = "browser";
    m.selectionRef = RowRef{4, hidden.path, std::nullopt, {}, {}, std::nullopt};
    m.revealPending = true;
    m.scrollPending = true;
    m.refresh(false, false);
    EXPECT_TRUE(m.revealPending);  // never in the browser
    m.setViewMode("map");
    EXPECT_FALSE(m.revealPending);
    EXPECT_EQ(m.scrollSerial, m.revealSerial);
    EXPECT_TRUE(m.searchText.empty());
    EXPECT_FALSE(m.favouritesOnly);
    EXPECT_EQ(m.filterBits[2], 0u);
    EXPECT_EQ(chips, (std::vector<std::pair<int, std::uint32_t>>{{2, 0}}));
    EXPECT_EQ(listedNames(m), (std::vector<std::string>{"Hat", "Ride light", "Ride dark"}));
    EXPECT_EQ(m.selectedIndex, 2);
}

// --- kit-mode merge ---------------------------------------------------------------------

TEST(LibraryMerge, GroupsRowsByFile)
{
    ZemEntry a = withId(row("Hat 1", "/h.zem", -1), 3), b = withId(row("Hat 2", "/h.zem", -1), 1),
             c = withId(row("Hat 3", "/h.zem", -1), 2);
    a.stemBits = 1;
    b.stemBits = 2;
    c.stemBits = 4;
    a.label = b.label = c.label = "Hats";
    ZemEntry u = a;
    u.unclassified = true;
    ZemEntry noPath = row("loose");
    noPath.path.clear();
    ZemEntry s1 = row("S low", "/s.zem", 20), s2 = row("S high", "/s.zem", 70), t = row("B", "/b.zem", -1),
             t2 = row("A", "/a.zem", -1);
    const auto out = mergeRowsByFile({noPath, a, s1, b, u, t, c, s2, t2});
    std::vector<std::string> names;
    for (const auto& e : out)
        names.push_back(e.name);
    // Scored groups by input position, unscored by name then path, the path-less last.
    // (Sorted by the representatives' own names: "Hat 1" of the unclassified copy, "Hat 2".)
    EXPECT_EQ(names, (std::vector<std::string>{"S high", "A", "B", "Hats (Unclassified)", "Hats", "loose"}));
    EXPECT_EQ(out[4].stemBits, 7u);
    EXPECT_EQ(out[3].stemBits, 1u);  // a classified and an unclassified row of one file stay two
    // Unscored without map points: the lowest id represents, then the id moves aside.
    EXPECT_FALSE(out[4].hasArticulation);
    EXPECT_EQ(out[4].unmergedId, std::optional<std::uint64_t>(1));
    EXPECT_EQ(out[0].matchPercent, 70);

    // A map point beats a lower id; a scored row beats any unscored one.
    ZemEntry p = withId(row("P", "/p.zem", -1), 9), q = withId(row("Q", "/p.zem", -1), 1), r = row("R", "/p.zem", 0);
    p.hasMapPos = true;
    EXPECT_EQ(mergeRowsByFile({q, p})[0].name, "P");
    EXPECT_EQ(mergeRowsByFile({q, p, r})[0].name, "R");
    ZemEntry none = row("N", "/n.zem", -1), one = withId(row("O", "/n.zem", -1), 0);
    EXPECT_EQ(mergeRowsByFile({one, none})[0].name, "O");  // no id counts as 0: not below 0
}

TEST(LibraryMerge, KitModeRoundTripKeepsSelectionLassoAndDetail)
{
    LibraryViewModel m;
    m.currentClass = 2;
    ZemEntry h1 = withId(row("h1", "/h.zem", 50), 1), h2 = withId(row("h2", "/h.zem", 40), 2),
             k = row("k", "/k.zem", 30), loose = row("store");
    loose.path.clear();
    loose.secondary = "offer";
    m.rows[2] = {h1, h2, k, loose};
    m.captureSourceRows();
    EXPECT_FALSE(m.appliedMerge);
    m.selectedIndex = 2;  // k
    m.multiSelection = std::set<std::int32_t>{2, 3};
    m.detailRow = LibraryViewModel::DetailRow{2, 3, 0, 0};
    int changed = 0;
    m.onChanged = [&changed] { ++changed; };
    m.setKitMode(true);
    EXPECT_TRUE(m.appliedMerge);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(m.rows[2].size(), 3u);
    EXPECT_EQ(m.rows[2][0].name, "h1");
    EXPECT_EQ(listedNames(m), (std::vector<std::string>{"k", "store"}));  // the lasso's rows
    EXPECT_EQ(selectedName(m), "k");
    EXPECT_EQ(*m.multiSelection, (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(m.detailRow->index, 2);
    m.setKitMode(false);
    EXPECT_EQ(selectedName(m), "k");
    EXPECT_EQ(*m.multiSelection, (std::set<std::int32_t>{2, 3}));
    EXPECT_EQ(m.detailRow->index, 3);
    // Another class unmerges on the next refresh; the hi-hat merges again.
    m.setKitMode(true);
    m.currentClass = 1;
    m.refresh(false, false);
    EXPECT_FALSE(m.appliedMerge);
    m.currentClass = 2;
    m.refresh(false, false);
    EXPECT_TRUE(m.appliedMerge);
    m.setKitMode(false);
    // A selection that cannot be found gives 0; a lasso whose rows all vanish goes.
    m.sourceRows[2] = {row("x", "/x.zem", 5)};
    m.selectedIndex = 0;
    m.selectionRef.reset();
    m.multiSelection = std::set<std::int32_t>{1};
    m.rows[2][0].path = "/renamed.zem";
    m.setKitMode(true);
    EXPECT_EQ(m.selectedIndex, 0);
    EXPECT_FALSE(m.multiSelection);
}

// --- keys and clamp -------------------------------------------------------------------------

TEST(RankedKeys, KeysAndScrollClamp)
{
    LibraryViewModel m;
    for (int k = 0; k < 10; ++k)
        m.rows[1].push_back(row("r" + std::to_string(k)));
    m.rows[1][3].path.clear();
    m.rows[1][3].secondary = "s";
    EXPECT_EQ(rowAt(m, -1).drumClass, -1);
    EXPECT_EQ(rowAt(m, 10).drumClass, -1);
    EXPECT_EQ(rowAt(m, 3).name, "r3");
    EXPECT_TRUE(rowAt(m, 2).name.empty());  // rows with a path carry no name
    RankedRowKey a{1, "/p", {}, {}, std::nullopt}, b = a;
    EXPECT_TRUE(sameRankedRow(a, b));
    a.id = 3;
    EXPECT_FALSE(sameRankedRow(a, b));
    b.id = 4;
    EXPECT_FALSE(sameRankedRow(a, b));
    b.id = 3;
    EXPECT_TRUE(sameRankedRow(a, b));

    RankedScroll list;
    list.width = 300;
    list.height = 228;
    list.rowExtent = list.rowPitch = 40;
    list.lastHash = m.visibleRowsHash();
    m.selectedIndex = 7;
    EXPECT_TRUE(clampScrollToSelection(m, list, false));
    EXPECT_EQ(list.scroll, 120);
    list.scroll = 999;
    m.selectedIndex = 9;
    EXPECT_TRUE(clampScrollToSelection(m, list, false));
    EXPECT_EQ(list.scroll, 172);  // the largest scroll: 400 - 228
    m.selectedIndex = 3;
    EXPECT_TRUE(clampScrollToSelection(m, list, true));
    EXPECT_EQ(list.scroll, 120);
    ASSERT_TRUE(list.selectedKey);
    EXPECT_TRUE(sameRankedRow(*list.selectedKey, rowAt(m, 3)));
    // A changed hash starts from 0; degenerate panes change nothing.
    m.rows[1][0].name = "changed";
    m.visibleDirty = true;
    m.selectedIndex = 0;
    list.scroll = 80;
    EXPECT_TRUE(clampScrollToSelection(m, list, false));
    EXPECT_EQ(list.scroll, 0);
    for (const auto& [w, h, header] : {std::tuple{0, 228, false}, {300, 28, false}, {300, 98, true}}) {
        RankedScroll l = list;
        l.width = w;
        l.height = h;
        l.header = header;
        l.scroll = 55;
        EXPECT_FALSE(clampScrollToSelection(m, l, false));
        EXPECT_EQ(l.scroll, 55);
    }
    m.selectedIndex = 42;
    EXPECT_FALSE(clampScrollToSelection(m, list, false));
}

// --- row actions ------------------------------------------------------------------------------

struct ActionModel {
    LibraryViewModel m;
    std::uint32_t now = 1000;
    std::vector<std::string> log;
    ActionModel()
    {
        for (int k = 0; k < 4; ++k)
            m.rows[1].push_back(row("s" + std::to_string(k)));
        m.autoPreviewEnabled = [] { return true; };
        m.previewTransport = [] { return logic::ListPreviewTransport{1, 1, 0, 0}; };
        m.nowMs = [this] { return now; };
        m.previewRow = [this](std::int32_t c, const ZemEntry& e, std::int32_t s) {
            log.push_back("preview " + std::to_string(c) + " " + e.name + " " + std::to_string(s));
        };
        m.loadRow = [this](std::int32_t lane, const ZemEntry& e) {
            log.push_back("load " + std::to_string(lane) + " " + e.name);
        };
    }
};

TEST(RowActions, AutoPreviewWindows)
{
    ActionModel a;
    a.m.selectRow(0, 2);
    a.now += 139;
    a.m.selectRow(1, 2);  // an arrow step within 140 ms: loaded, not previewed
    a.now += 1;
    a.m.selectRow(2, 2);
    a.now += 100;
    a.m.selectRow(2, 1);  // the same index within 400 ms
    a.now += 300;
    a.m.selectRow(2, 1);
    EXPECT_EQ(a.log, (std::vector<std::string>{"load 1 s0", "preview 1 s0 -1", "load 1 s1", "load 1 s2",
                                                "preview 1 s2 -1", "load 1 s2", "load 1 s2", "preview 1 s2 -1"}));
    // Playback running, or a wrong source, refuses; no clock allows and records nothing.
    a.log.clear();
    a.m.previewTransport = [] { return logic::ListPreviewTransport{1, 1, 0, 1}; };
    EXPECT_FALSE(a.m.autoPreviewAllowed(a.m.rows[1][0], 1, 0));
    a.m.previewTransport = [] { return logic::ListPreviewTransport{1, 0, 1, 0}; };
    EXPECT_FALSE(a.m.autoPreviewAllowed(a.m.rows[1][0], 1, 0));
    a.m.previewTransport = [] { return logic::ListPreviewTransport{1, 0, 0, 1}; };
    EXPECT_FALSE(a.m.autoPreviewAllowed(a.m.rows[1][0], 4, 0));
    a.m.nowMs = nullptr;
    a.m.previewLastKey = 0;
    EXPECT_TRUE(a.m.autoPreviewAllowed(a.m.rows[1][0], 1, 0));
    EXPECT_TRUE(a.m.autoPreviewAllowed(a.m.rows[1][0], 1, 0));
    a.m.autoPreviewEnabled = [] { return false; };
    EXPECT_FALSE(a.m.autoPreviewAllowed(a.m.rows[1][0], 1, 0));
}

TEST(RowActions, PreviewSampleIndexAndKitModeLane)
{
    ActionModel a;
    a.m.rows[1][0] = withId(a.m.rows[1][0], 5);
    a.m.rows[1][1] = withId(a.m.rows[1][1], 17);
    a.m.rows[1][2].unmergedId = 2;
    a.m.rows[1][3].sampleSet = true;  // a set without samples never plays
    a.m.previewAt(0, -1);
    a.m.previewAt(0, 3);
    a.m.previewAt(1, -1);
    a.m.previewAt(2, -1);
    a.m.previewAt(3, -1);
    a.m.previewAt(9, -1);
    EXPECT_EQ(a.log, (std::vector<std::string>{"preview 1 s0 5", "preview 1 s0 0", "preview 1 s1 -1",
                                                "preview 1 s2 2"}));
    // In kit mode a hi-hat row loads into the current class's lane.
    LibraryViewModel m;
    m.rows[2] = {row("hat")};
    m.rows[4] = {row("ride")};
    m.currentClass = 4;
    std::vector<int> lanes;
    m.loadRow = [&lanes](std::int32_t lane, const ZemEntry&) { lanes.push_back(lane); };
    m.selectRow(0, 1);
    m.kitMode = true;
    m.selectRow(0, 1);
    EXPECT_EQ(lanes, (std::vector<int>{2, 4}));
}

TEST(RowActions, LookupOrderDragPayloadAndFavourites)
{
    LibraryViewModel m;
    const RowRef ref{0, "/k.zem", std::nullopt, {}, {}, std::nullopt};
    m.rows[3] = {row("t", "/k.zem")};
    m.rows[5] = {row("c", "/k.zem")};
    EXPECT_EQ(m.lookupRow(4, ref).drumClass, 5);  // 4, 5, ...
    m.rows[5].clear();
    m.rows[0] = {row("k", "/k.zem")};
    EXPECT_EQ(m.lookupRow(4, ref).drumClass, 0);  // ... 0, 1, 2, 3
    m.rows[0].clear();
    EXPECT_EQ(m.lookupRow(4, ref).drumClass, 3);
    EXPECT_EQ(m.lookupRow(9, ref).drumClass, 3);
    EXPECT_FALSE(m.lookupRow(4, RowRef{}).found);

    m.currentClass = 5;
    m.rows[5] = {withId(row("crash", "/c.zem"), 17), withId(unclassifiedRow("odd"), 4)};
    m.rows[4] = {withId(row("ride", "/r.zem"), 16)};
    m.visibleDirty = true;
    const auto crash = zemDragAt(m, 1);
    EXPECT_EQ(crash.type, 4);
    EXPECT_EQ(crash.art, 0);  // id 17 is no articulation
    EXPECT_EQ(crash.path, "/c.zem");
    EXPECT_EQ(zemDragAt(m, 0).art, 16);
    EXPECT_EQ(zemDragAt(m, 2).type, 5);  // unclassified
    EXPECT_TRUE(zemDragAt(m, 3).path.empty());

    // A favourite toggled on one model shows on its partner.
    LibraryViewModel a, b;
    a.partner = &b;
    b.partner = &a;
    a.rows[1] = {row("s", "/s.zem")};
    b.rows[1] = {row("s other lane", "/s.zem")};
    b.rows[3] = {row("t", "/s.zem")};
    std::vector<std::pair<int, int>> toggled;
    a.onFavouriteToggled = [&toggled](std::int32_t c, std::int32_t r) { toggled.emplace_back(c, r); };
    a.toggleFavourite(0);
    EXPECT_TRUE(a.rows[1][0].isFavourite);
    EXPECT_TRUE(b.rows[1][0].isFavourite);
    EXPECT_TRUE(b.rows[3][0].isFavourite);
    EXPECT_EQ(toggled, (std::vector<std::pair<int, int>>{{1, 0}}));
    a.toggleFavourite(1);  // past the listed rows: nothing
    EXPECT_EQ(toggled.size(), 1u);
}

TEST(RowActions, ActsOnlyOnTheRowTheUserSees)
{
    // A toms override with no tom rows while the snare is current: the card shows no row,
    // and LOAD or the heart must not reach snare row 0.
    LibraryViewModel m;
    m.rows[1] = {row("snare")};
    m.currentClass = 1;
    m.showFamilyOf(3);
    EXPECT_EQ(m.familyOverride, 2);
    m.selectedIndex = 0;
    int loads = 0, toggles = 0;
    m.loadRow = [&loads](std::int32_t, const ZemEntry&) { ++loads; };
    m.onFavouriteToggled = [&toggles](std::int32_t, std::int32_t) { ++toggles; };
    m.loadSelectedRow();
    m.toggleFavourite(0);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(toggles, 0);
    EXPECT_FALSE(m.rows[1][0].isFavourite);
    // refAt keeps its fallback for resolving a selection.
    ASSERT_TRUE(m.refAt(0));
    EXPECT_EQ(m.refAt(0)->name, "snare");
}

TEST(RowActions, SelectPathPinAndFamily)
{
    LibraryViewModel m;
    m.rows[1] = {row("a"), withId(row("b", "/b.zem"), 2), withId(row("b3", "/b.zem"), 3)};
    m.rows[3] = {row("tom", "/t.zem")};
    int changed = 0;
    m.onChanged = [&changed] { ++changed; };
    m.selectPath("/b.zem", 3, true, false);
    EXPECT_EQ(m.selectedIndex, 2);
    EXPECT_TRUE(m.followRef);
    EXPECT_EQ(changed, 1);
    m.selectPath("/b.zem", 0, false, true);  // same path, id kept
    EXPECT_EQ(m.selectedIndex, 2);
    m.selectPath("/t.zem", 0, false, false);  // another family: revealed there
    EXPECT_EQ(m.familyOverride, 2);
    EXPECT_EQ(selectedName(m), "tom");
    m.selectPath("", 0, false, false);
    EXPECT_EQ(m.selectedIndex, -1);
    EXPECT_FALSE(m.selectionRef);

    // A store row pins instead of being selected.
    LibraryViewModel p;
    ZemEntry offer = row("offer");
    offer.pinned = true;
    offer.secondary = "pack";
    offer.hasEntries = true;
    offer.entryCount = 3;
    p.rows[1] = {row("a"), offer};
    int detail = 0;
    p.onDetailRowChanged = [&detail] { ++detail; };
    p.selectedIndex = 0;
    p.selectRow(1, 1);
    EXPECT_EQ(p.selectedIndex, 0);
    ASSERT_TRUE(p.detailRow);
    EXPECT_EQ(p.detailRow->index, 1);
    EXPECT_EQ(p.detailRow->state, 2);
    EXPECT_EQ(p.detailRow->count, 3);
    EXPECT_EQ(detail, 1);
}

}  // namespace
}  // namespace kv6::ui::library::model_tests
