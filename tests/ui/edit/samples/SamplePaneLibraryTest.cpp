// The sample pane with its library attached: the list model's rows, selection and drum
// classes over generated index records of kits and samples on disk, the pane's bindings
// between its tabs, chip, category, switches, maps, ranked list, browser and search box
// and the two models, the lane switch, and the kit drags out of its lists with the drag
// description the page's drop targets read back.
#include "ui/edit/view/PageFixture.h"
#include "SamplePaneFakes.h"

#include "library/core/Favorites.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/edit/samples/ZemDrag.h"

#include <cmath>

namespace kv6::test::samplepane {
namespace {

using ui::library::logic::ZemDrag;

// Files of a little library: kits and samples of every drum type, one without a type
// and one that fails its verification; each a real file in the test's own folder.
struct Library {
    juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("sample-pane-library");
    lib::IndexSnapshot snapshot;

    struct Item {
        const char* file;
        const char* name;
        lib::DrumType type;
        // Records with 0, 1 or 3 are listed by the model; 4, given to "Broken" alone, is the value
        // that fails the verification.
        std::uint8_t provenance;
    };
    static constexpr Item kItems[] = {
        {"Kicks/Boom.zem", "Boom", lib::DrumType::Kick, 1},
        {"Kicks/ak.zem", "ak", lib::DrumType::Kick, 3},
        {"Kicks/Thud.wav", "Thud", lib::DrumType::Kick, 0},
        {"Kicks/Broken.zem", "Broken", lib::DrumType::Kick, 4},
        {"Snares/Crack.zem", "Crack", lib::DrumType::Snare, 1},
        {"Hats/Tight.zem", "Tight", lib::DrumType::Hat, 1},
        {"Cymbals/Wash.zem", "Wash", lib::DrumType::Cymbal, 1},
        {"Toms/Floor.zem", "Floor", lib::DrumType::Tom, 1},
        {"Misc/Thing.zem", "Thing", lib::DrumType::None, 1},
    };

    Library()
    {
        // The folder has one fixed name, so it is emptied first; files left by an earlier test
        // would otherwise still exist and count as part of this library.
        root.deleteRecursively();
        auto& records = snapshot.mutableRecords();
        for (const Item& item : kItems) {
            const juce::File f = root.getChildFile(item.file);
            f.getParentDirectory().createDirectory();
            // The same text goes into each file, because the records are filled in by hand and
            // take nothing from the content. The files matter only to checks that ask whether a
            // path exists.
            f.replaceWithText("kit");
            lib::IndexRecord r;
            r.path = f.getFullPathName().toStdString();
            r.name = item.name;
            r.drumType = item.type;
            r.provenance = item.provenance;
            // Numbers the records from 1 in the order of the table, before the sort below moves
            // them: "Boom" is 1, "Thud" 3, "Wash" 7. The favourite lists of these tests name
            // records by this number, so a new item belongs at the end of the table.
            r.digest[0] = static_cast<std::uint8_t>(records.size() + 1);
            records.push_back(r);
        }
        // The index is kept in path order, compared byte by byte, so "Kicks/Boom.zem" comes before
        // "Kicks/ak.zem". This differs from the order in which the lists show names, which lets
        // the tests tell the two apart.
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        snapshot.generation = 1;
    }
    std::string path(const char* file) const { return root.getChildFile(file).getFullPathName().toStdString(); }
};

// The names in the order of the rows, so that one comparison of vectors checks content, order and
// count together.
std::vector<std::string> names(const edit::IndexListModel& m)
{
    std::vector<std::string> out;
    for (const auto& r : m.rows)
        out.push_back(r.name);
    return out;
}

// The sorted favourite ids of records numbered by their digests' first byte.
std::shared_ptr<const std::vector<fmt::Hash16>> favouriteList(std::vector<std::uint8_t> numbers)
{
    // Each id holds its number in the first byte and zeros after it, so sorting the numbers first
    // also sorts the ids: {7, 1} becomes the ids 1 and 7.
    std::sort(numbers.begin(), numbers.end());
    auto ids = std::make_shared<std::vector<fmt::Hash16>>();
    for (const std::uint8_t n : numbers)
        ids->push_back(fmt::Hash16{n});
    return ids;
}

void feed(edit::IndexListModel& m, const Library& library)
{
    // The library is held by reference and its snapshot is read afresh on each call, so a test may
    // change the index after this and the model sees it. The library must therefore outlive every
    // use of the model.
    m.snapshot = [&library] { return library.snapshot; };
    // Favourites by digest: "Boom" (record 1) and "Wash" (record 7).
    m.favouriteIds = [ids = favouriteList({1, 7})] { return ids; };
}

// --- the list model -------------------------------------------------------------------------

TEST(SampleListModel, RowsOfTheShownCategoryWithTheFiltersAndSelection)
{
    Library library;
    struct Case {
        int lane;
        int filter;  // -1: none set
        bool favourites;
        const char* search;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {0, -1, false, "", {"ak", "Boom", "Thud"}},  // by name, case folded; the unverified kit and the untyped one never list
        {1, -1, false, "", {"Crack"}},
        {2, -1, false, "", {"Tight", "Wash"}},  // the hi-hat lane shows the cymbals, hats among them
        {3, -1, false, "", {"Floor"}},
        {5, -1, false, "", {"Tight", "Wash"}},
        {0, 3, false, "", {"Tight", "Wash"}},   // a set category wins over the lane
        {0, -1, true, "", {"Boom"}},
        {2, -1, true, "", {"Wash"}},
        {0, -1, false, "H", {"Thud"}},          // the search text, case folded
        {0, -1, false, "zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane << " filter " << c.filter << " fav " << c.favourites
                                        << " '" << c.search << "'");
        edit::IndexListModel m;
        feed(m, library);
        // The lane comes first, then the filters are written straight into the fields. Those
        // writes rebuild nothing by themselves, so the refresh below is what applies them.
        m.showLane(c.lane, {});
        m.classFilterSet = c.filter >= 0;
        // Turns the -1 of "none set" into category 0, a valid index. With classFilterSet false
        // that 0 must have no effect, which the cases on lanes 1, 2, 3 and 5 show.
        m.classFilter = std::max(c.filter, 0);
        m.favouritesOnly = c.favourites;
        m.searchText = c.search;
        m.refresh(true);
        EXPECT_EQ(names(m), c.rows);
        EXPECT_EQ(m.isSelectableRow(0), !c.rows.empty());
        // Asks for the row just past the last one: row 3 for the three kicks. For "zzz" this is
        // row 0, so both checks then ask about the same row and both expect a refusal.
        EXPECT_FALSE(m.isSelectableRow(static_cast<int>(c.rows.size())));
    }
}

TEST(SampleListModel, SelectionStaysOnARowAndCachedRowsMustBeRebuiltFirst)
{
    Library library;
    edit::IndexListModel m;
    feed(m, library);
    int changes = 0;
    // Set before the first showLane so that its notification counts too. The expected total is 2:
    // one for showLane and one for refresh(false), with none for clearing or for
    // ensureVisibleRows.
    m.onChanged = [&changes] { ++changes; };
    m.showLane(0, {});
    EXPECT_EQ(changes, 1);
    // Row 2 is the last of the three kicks. With favourites only, just "Boom" is left, so the
    // selection points past the end and has to move back to row 0.
    m.selectedRow = 2;
    m.favouritesOnly = true;
    m.refresh(false);
    EXPECT_EQ(m.selectedRow, 0) << "one row left";
    m.clearCachedRows();
    EXPECT_FALSE(m.isSelectableRow(0)) << "no row is picked from a cleared list";
    m.ensureVisibleRows();
    EXPECT_TRUE(m.isSelectableRow(0));
    EXPECT_EQ(changes, 2) << "bringing the rows up to date tells nobody";
    // An empty index lists nothing and keeps row 0.
    edit::IndexListModel empty;
    // This model was never fed, so it has neither a snapshot nor a favourites hook from the test.
    // Showing a lane must still work and leave a valid selection number.
    empty.showLane(0, {});
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.selectedRow, 0);
}

TEST(SampleListModel, TheRankingHoldsUntilARankedRefresh)
{
    Library library;
    edit::IndexListModel m;
    feed(m, library);
    std::string rankedFor;
    // The library's ranking: reverse name order, scores by place.
    m.rank = [&rankedFor](std::vector<edit::SampleRow>& rows, const edit::SamplePane::LoadedZem& ref, int category) {
        // Notes what the model passed on, so the test can see that the loaded kit's path and
        // category 0 of the kick lane both reach the hook.
        rankedFor = ref.path + "@" + std::to_string(category);
        // The rows arrive in name order, ak, Boom, Thud, and leave as Thud 1.0, Boom 0.75, ak 0.5.
        // This order matches neither names nor paths, so it can only come from the hook.
        std::reverse(rows.begin(), rows.end());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].score = 1.0 - 0.25 * static_cast<double>(i);
    };
    m.showLane(0, {library.path("Kicks/Boom.zem"), std::nullopt, std::nullopt});
    EXPECT_EQ(rankedFor, library.path("Kicks/Boom.zem") + "@0");
    EXPECT_EQ(names(m), (std::vector<std::string>{"Thud", "Boom", "ak"}));
    // A kit new in the index follows the ranked rows until the next ranking.
    lib::IndexRecord added;
    added.path = library.path("Kicks/Aaa.zem");
    added.name = "Aaa";
    added.drumType = lib::DrumType::Kick;
    auto& records = library.snapshot.mutableRecords();
    // The record goes in at the front and the sort puts the list back into path order, as the
    // index keeps it. The generation stays at 1, so the model has to notice the change without it.
    records.insert(records.begin(), added);
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    // Without a new ranking the three ranked rows keep their places and "Aaa" goes to the end,
    // although by name it would come first.
    m.refresh(false);
    EXPECT_EQ(names(m), (std::vector<std::string>{"Thud", "Boom", "ak", "Aaa"}));
    EXPECT_EQ(m.rankedScores().size(), 3u) << "the new kit has no score yet";
    m.refresh(true);
    // Now all four rows are ranked: ak, Boom and Thud with "Aaa" before them, reversed, give the
    // same sequence as before. The last place is now earned by the hook and no longer that of a
    // row without a score.
    EXPECT_EQ(names(m), (std::vector<std::string>{"Thud", "Boom", "ak", "Aaa"}));
    EXPECT_EQ(m.rankedScores().front(), std::make_pair(library.path("Kicks/Thud.wav"), 1.0));
}

// The lists keep each category's rows in name order per index: every change of the index
// or of the favourites lists what they now hold, map places included.
TEST(SampleListModel, TheKeptNameOrderFollowsEachChangeOfTheIndex)
{
    using Records = std::vector<lib::IndexRecord>;
    const auto rename = [](Records& records, const std::string& from, const char* to) {
        for (auto& r : records)
            if (r.name == from)
                r.name = to;
    };
    const struct Case {
        const char* what;
        std::function<void(Library&, edit::IndexListModel&)> change;
        std::vector<std::string> rows;  // a favourite marked "*"
    } cases[] = {
        {"nothing changed", [](Library&, edit::IndexListModel&) {}, {"ak", "Boom*", "Thud"}},
        {"another list of records at the same generation",
         [&](Library& l, edit::IndexListModel&) {
             // Copies the records into a new list and leaves the generation alone, so only the
             // list itself is different. "Zed" keeps the digest of "Boom" and with it the
             // favourite mark, and moves behind "Thud".
             auto moved = std::make_shared<Records>(*l.snapshot.records);
             rename(*moved, "Boom", "Zed");
             l.snapshot.records = moved;
         },
         {"ak", "Thud", "Zed*"}},
        {"the same list renamed at a new generation",
         [&](Library& l, edit::IndexListModel&) {
             // Renames within the snapshot's own list, so the number of records stays at nine and
             // the raised generation tells the model to sort again.
             rename(l.snapshot.mutableRecords(), "ak", "Zz");
             ++l.snapshot.generation;
         },
         {"Boom*", "Thud", "Zz"}},
        {"a record fewer in the same list at the same generation",
         [](Library& l, edit::IndexListModel&) {
             auto& records = l.snapshot.mutableRecords();
             // Nine records become eight at an unchanged generation, so the size is what gives the
             // change away. The search has to find "Thud": erasing at the end iterator would be
             // undefined.
             records.erase(std::find_if(records.begin(), records.end(), [](const auto& r) { return r.name == "Thud"; }));
         },
         {"ak", "Boom*"}},
        {"a record placed on the map at a new generation",
         [](Library& l, edit::IndexListModel&) {
             for (auto& r : l.snapshot.mutableRecords())
                 if (r.name == "Thud") {
                     // No name changes here, so the order stays as it was. The case checks that
                     // the kept rows take over the new map place too and do not just keep their
                     // sequence.
                     r.mapX = 5.0;
                     r.hasDescriptor = true;
                 }
             ++l.snapshot.generation;
         },
         {"ak", "Boom*", "Thud@5"}},
        {"other favourites",
         [](Library&, edit::IndexListModel& m) { m.favouriteIds = [ids = favouriteList({3})] { return ids; }; },
         {"ak", "Boom", "Thud*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh library and model, since the changes would otherwise pile up from
        // one case to the next.
        Library library;
        edit::IndexListModel m;
        feed(m, library);
        m.showLane(0, {});
        c.change(library, m);
        // The first showLane fills the kept order and this one, for the same lane, has to find out
        // whether that order still holds. Without the first call there would be nothing out of
        // date to catch.
        m.showLane(0, {});
        std::vector<std::string> shown;
        for (const auto& r : m.rows)
            shown.push_back(r.name + (r.favourite ? "*" : "") +
                            (r.place == 1 ? "@" + std::to_string(static_cast<int>(r.mapX)) : ""));
        EXPECT_EQ(shown, c.rows);
    }
}

// The rows' favourite marks are kept between rebuilds while the index and the favourites
// list stay; each step changes one of them (through the real favourites set, whose list
// is new after each change) and the rows must show the marks of that moment, whichever
// way the list is rebuilt and whatever another list with other favourites asked between.
TEST(SampleListModel, TheFavouriteMarksFollowEveryChangeOfTheFavourites)
{
    Library library;
    // Looks the digest up in the records as they are at the time of the call. This matters in the
    // later steps: once the content of "Thud" has changed, the same name gives the new digest. An
    // unknown name gives an all-zero id.
    const auto digestOf = [&](const char* name) {
        for (const auto& r : *library.snapshot.records)
            if (r.name == name)
                return r.digest;
        return fmt::Hash16{};
    };
    lib::FavoriteSet favourites;
    favourites.set(digestOf("Boom"), {true, {}});
    edit::IndexListModel m, other;
    feed(m, library);
    // Replaces the fixed list from feed with the live set, asked anew on each call, so every
    // change made to the set can reach the model.
    m.favouriteIds = [&favourites] { return favourites.ids(); };
    feed(other, library);
    other.favouriteIds = [ids = favouriteList({3})] { return ids; };  // "Thud"
    const auto shown = [](const edit::IndexListModel& model) {
        std::vector<std::string> out;
        for (const auto& r : model.rows)
            out.push_back(r.name + (r.favourite ? "*" : ""));
        return out;
    };
    const struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> rows;
    } steps[] = {
        {"the first list", [&] { m.showLane(0, {}); }, {"ak", "Boom*", "Thud"}},
        {"another list with other favourites, then this one again",
         [&] {
             // The second model reads the same index with other favourites. If the marks were kept
             // for the index alone, "Thud" would come back marked in the first model as well.
             other.showLane(0, {});
             EXPECT_EQ(shown(other), (std::vector<std::string>{"ak", "Boom", "Thud*"}));
             m.refresh(false);
         },
         {"ak", "Boom*", "Thud"}},
        {"a favourite added, the list kept in its order",
         [&] {
             favourites.set(digestOf("Thud"), {true, {}});
             m.refresh(false);
         },
         {"ak", "Boom*", "Thud*"}},
        {"a favourite removed while another lane shows",
         [&] {
             // The favourite changes while the kicks are out of sight, so nothing rebuilds them at
             // that moment. Coming back to lane 0 has to notice that the marks kept for it are
             // old.
             m.showLane(1, {});
             favourites.set(digestOf("Boom"), {false, {}});
             m.showLane(0, {});
         },
         {"ak", "Boom", "Thud*"}},
        {"a favourite's settings changed",
         [&] {
             // The set hands out a new list although it holds the same digests. The marks must
             // come out unchanged: a new list is a reason to look again, not a reason to drop
             // them.
             favourites.set(digestOf("Thud"), {true, {1, 2}});
             m.showLane(0, {});
         },
         {"ak", "Boom", "Thud*"}},
        {"the same favourites over another index where a file's content changed",
         [&] {
             auto records = std::make_shared<std::vector<lib::IndexRecord>>(*library.snapshot.records);
             for (auto& r : *records)
                 if (r.name == "Thud")
                     r.digest[0] = 99;
             library.snapshot.records = records;
             m.showLane(0, {});
         },
         {"ak", "Boom", "Thud"}},
        {"the same file favourite again, only favourites shown",
         [&] {
             // digestOf now returns the digest that starts with 99, so this adds a second entry
             // beside the old one. With favourites only, "Thud" is then the single row.
             favourites.set(digestOf("Thud"), {true, {}});
             m.favouritesOnly = true;
             m.refresh(false);
         },
         {"Thud*"}},
        {"the favourites read from a missing file",
         [&] {
             // Loading from a file that does not exist leaves the set empty, so marks from the
             // earlier steps must not live on.
             favourites.load(library.root.getChildFile("none.kvfav").getFullPathName().toStdString());
             // Switched off again because an empty set with favourites only would give an empty
             // list, which could not show that the marks are gone.
             m.favouritesOnly = false;
             m.showLane(0, {});
         },
         {"ak", "Boom", "Thud"}},
    };
    // The steps run in order on the same models, set and library, and each expects the state the
    // one before it left. They cannot be reordered or run alone.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(shown(m), step.rows);
    }
}

TEST(SampleListModel, TheDrumClassOfAPath)
{
    Library library;
    edit::IndexListModel m;
    // No lane is shown in this test, so the class has to come from the index itself and not from
    // rows that happen to be listed. Hats are 2 and cymbals 4 here, although the lists show both
    // in one category.
    feed(m, library);
    const std::pair<std::string, int> cases[] = {
        {library.path("Kicks/Boom.zem"), 0},  {library.path("Snares/Crack.zem"), 1},
        {library.path("Hats/Tight.zem"), 2},  {library.path("Toms/Floor.zem"), 3},
        {library.path("Cymbals/Wash.zem"), 4}, {library.path("Misc/Thing.zem"), 5},
        {library.path("Kicks/Broken.zem"), 5},  // fails its verification: not usable
        {library.path("Kicks/Nowhere.zem"), 5}, {"", 5},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(m.classOfPath(path), type) << path;
    // A model that was never fed answers 5, the same as for an unknown path.
    edit::IndexListModel none;
    EXPECT_EQ(none.classOfPath(library.path("Kicks/Boom.zem")), 5);
}

// --- the pane's bindings ----------------------------------------------------------------------

class SamplePaneLibraryTest : public PageTest {
protected:
    Library library;
    FakeLibrary lib;
    juce::PropertySet settings;
    std::vector<juce::String> pagesSet;
    // Returned by the libraryPage hook at the time of the call, so a test can change it and attach
    // again to get another start page.
    juce::String storedPage = "map";

    edit::SamplePane& pane() { return *page->samplePane; }
    // Models, settings and page hooks are all in place before attachLibrary, since attaching
    // already reads the stored page, the switches and the browse folder. Anything set later would
    // miss that first read.
    void attach()
    {
        feed(lib.match, library);
        feed(lib.browse, library);
        page->setSettings(&settings);
        pane().libraryPage = [this] { return storedPage; };
        pane().setLibraryPage = [this](const juce::String& name) { pagesSet.push_back(name); };
        pane().attachLibrary(lib.parts());
    }
};

TEST_F(SamplePaneLibraryTest, FirstStartAndTheStoredLibraryPage)
{
    attach();
    // The settings are empty at this point, so these are the defaults: the map open, auto preview
    // off and the heatmap on. The heatmap has to reach both maps as well as the button.
    EXPECT_TRUE(pane().mapOpen);
    EXPECT_FALSE(lib.autoPreview.getToggleState());
    EXPECT_TRUE(lib.heatmap.getToggleState());
    EXPECT_TRUE(lib.matchMap.heatmap);
    EXPECT_TRUE(lib.browseMap.heatmap);
    EXPECT_EQ(pane().tabs.selected, 0);
    EXPECT_EQ(pane().pageName(), "map");
    EXPECT_EQ(lib.favourites.getName(), "Favorites filter");
    EXPECT_EQ(lib.favourites.getTooltip(), "Show favorites only");
    EXPECT_EQ(lib.favourites.getProperties()["kv6NameTip"].toString(), "Favorites");
    EXPECT_EQ(lib.autoPreview.getTooltip(), "Play each sample you select while playback is stopped");
    EXPECT_EQ(lib.heatmap.getName(), "Sample heatmap");
    EXPECT_EQ(lib.ranked.component.getName(), "Sample ranked");
    EXPECT_EQ(lib.search.component.getTitle(), "Search this folder");
    EXPECT_EQ(lib.search.placeholder, "Search this folder");
    EXPECT_EQ(lib.search.component.getName(), "Sample browse search");
    EXPECT_EQ(lib.matchMap.component.getTitle(), "Sample map");
    EXPECT_EQ(lib.browseMap.component.getName(), "Sample browse map");
    EXPECT_EQ(lib.browser.component.getName(), "Sample browser");
    EXPECT_EQ(pane().tabs.getName(), "Sample tabs");
    EXPECT_EQ(pane().createAccessibilityHandler()->getRole(), juce::AccessibilityRole::group);
    // A stored "browser" opens BROWSE; "community" stays on MATCH in its own mode.
    for (const auto& [stored, mode, tab] : {std::tuple{"browser", "browser", 1}, {"community", "community", 0},
                                            {"banana", "map", 0}}) {
        SCOPED_TRACE(stored);
        // Each stored page gets untouched parts, so nothing the previous start set can pass for a
        // result of this one. An unknown word such as "banana" ends on the map.
        FakeLibrary other;
        storedPage = stored;
        pane().attachLibrary(other.parts());
        EXPECT_EQ(other.match.viewMode, mode);
        EXPECT_EQ(pane().tabs.selected, tab);
        EXPECT_EQ(other.browser.component.isVisible(), tab == 1);
        EXPECT_EQ(other.ranked.component.isVisible(), tab == 0);
        // Detaches the parts before they go out of scope at the end of the loop body; the pane
        // holds their addresses.
        pane().attachLibrary({});
    }
}

TEST_F(SamplePaneLibraryTest, TheTabsSwitchTheMatchModelsModeAndTheStoredPage)
{
    attach();
    struct Case {
        const char* from;
        int tab;
        const char* to;
    };
    const Case cases[] = {{"map", 1, "browser"}, {"browser", 0, "map"}, {"community", 0, "community"},
                          {"community", 1, "browser"}, {"map", 0, "map"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " tab " << c.tab);
        // Written straight into the model, past the pane, so the tabs still show what the previous
        // case left. In the last case the strip stands on BROWSE while the mode is already "map",
        // and picking MATCH must then store nothing.
        lib.match.viewMode = c.from;
        pagesSet.clear();
        pane().tabs.pick(c.tab);
        EXPECT_EQ(lib.match.viewMode, c.to);
        // Only "browser" belongs to the second tab. "map" and "community" share the first, which
        // is why picking MATCH in "community" keeps that mode and does not return to the map.
        EXPECT_EQ(pane().tabs.selected, std::string(c.to) == "browser" ? 1 : 0);
        if (std::string(c.from) == c.to)
            EXPECT_TRUE(pagesSet.empty()) << "an unchanged mode stores nothing";
        else
            EXPECT_EQ(pagesSet, std::vector<juce::String>{c.to});
    }
}

TEST_F(SamplePaneLibraryTest, TheFavouritesChipAndTheBrowsersFilter)
{
    attach();
    // Attaching may have refreshed the model already, so the record is emptied and only the click
    // counts.
    lib.match.refreshes.clear();
    // Calls the handler directly, which does not flip the button as a real click would. The toggle
    // state checked below is therefore the pane's own work, taken from the model.
    lib.favourites.onClick();
    EXPECT_TRUE(lib.match.favouritesOnly);
    EXPECT_EQ(lib.match.refreshes, std::vector<bool>{false}) << "refreshed without re-ranking";
    EXPECT_TRUE(lib.favourites.getToggleState());
    EXPECT_TRUE(lib.browser.favouritesOnly);
    // Turning it off while the browser has a search text and no walk restarts the walk.
    lib.browser.searchText = "bo";
    lib.browse.searchText = "bo";
    lib.favourites.onClick();
    EXPECT_FALSE(lib.browser.favouritesOnly);
    // The fake only counts the start and leaves its walking flag false. A test that needs a
    // running walk has to set the flag itself, as is done further down.
    EXPECT_EQ(lib.browser.walks, 1);
    // The browser's own filter: the model follows, refreshed only on a change.
    lib.match.refreshes.clear();
    lib.browser.onFavouritesFilterChanged(true);
    // The repeated value must be ignored: the filter goes on once, so one refresh is recorded, and
    // it is not a ranked one.
    lib.browser.onFavouritesFilterChanged(true);
    EXPECT_EQ(lib.match.refreshes, std::vector<bool>{false});
    EXPECT_TRUE(lib.favourites.getToggleState());
    lib.browser.walking = true;
    lib.browser.onFavouritesFilterChanged(false);
    EXPECT_EQ(lib.browser.walks, 1) << "a running walk is not restarted";
}

TEST_F(SamplePaneLibraryTest, TheCategoryReRanksOnlyOnAChange)
{
    attach();
    // Lane 0 already shows category 0, but as the lane's own choice and not as a set filter. The
    // first pick below therefore changes classFilterSet even though the rows stay the same.
    pane().showLane(0);
    // Moves the selection off the first row, so that the reset to 0 after the pick can be seen.
    lib.match.selectedRow = 2;
    lib.match.refreshes.clear();
    pane().categories.pick(0);
    EXPECT_TRUE(lib.match.classFilterSet) << "a first pick sets the filter even on the shown category";
    EXPECT_EQ(lib.match.refreshes, std::vector<bool>{true});
    EXPECT_EQ(lib.match.selectedRow, 0);
    pane().categories.pick(0);
    EXPECT_EQ(lib.match.refreshes.size(), 1u);
    pane().categories.pick(3);
    EXPECT_EQ(lib.match.refreshes.size(), 2u);
    EXPECT_EQ(names(lib.match), (std::vector<std::string>{"Tight", "Wash"}));
    EXPECT_EQ(pane().categories.selected, 3);
    // Goes past the strip to the bound handler with a number no tab has. It is limited to 3, which
    // is already the filter, so no further refresh follows.
    pane().categories.onChange(9);
    EXPECT_EQ(lib.match.classFilter, 3) << "limited to 0..3";
    EXPECT_EQ(lib.match.refreshes.size(), 2u);
}

TEST_F(SamplePaneLibraryTest, AMapContextRequestSelectsTheRowAndOpensItsMenu)
{
    attach();
    pane().showLane(0);
    int rankedChanges = 0;
    // Keeps the pane's own handler and wraps it, so the notification is counted and its normal
    // effect still happens.
    const auto bound = lib.ranked.onChanged;
    lib.ranked.onChanged = [&] {
        ++rankedChanges;
        bound();
    };
    // With the rows cleared no row can be selected. Row 2 is accepted only if the request rebuilds
    // the list before it checks the number.
    lib.match.clearCachedRows();
    lib.match.refreshes.clear();
    lib.matchMap.onContextRequest(2, {40, 50});
    EXPECT_EQ(lib.match.selectedRow, 2) << "the rows were brought up to date first";
    EXPECT_EQ(lib.match.refreshes, std::vector<bool>{true});
    EXPECT_EQ(rankedChanges, 1);
    ASSERT_EQ(lib.ranked.menus.size(), 1u);
    EXPECT_EQ(lib.ranked.menus[0], std::make_pair(2, juce::Point<int>(40, 50)));
    // The list has three rows, so 7 changes neither selection nor rows. The request still goes on
    // to the ranked list, which is why a second menu is recorded.
    lib.matchMap.onContextRequest(7, {1, 2});
    EXPECT_EQ(lib.match.selectedRow, 2) << "no such row";
    EXPECT_EQ(lib.match.refreshes.size(), 1u);
    EXPECT_EQ(lib.ranked.menus.size(), 2u);
    // Choosing an entry on the map scrolls the ranked list to the selection, once per choice.
    lib.matchMap.onEntryChosen(0, library.path("Kicks/Boom.zem"));
    EXPECT_EQ(lib.ranked.clamps, 1);
}

TEST_F(SamplePaneLibraryTest, ABrowseMapEntryOpensOnlyAnExistingFile)
{
    attach();
    const std::string file = library.path("Snares/Crack.zem");
    struct Case {
        std::string path;
        bool opens;
    };
    // Only a file that exists opens. The others are a folder, a missing file, an empty path and a
    // relative one, and each must leave filter, query and browser as they were.
    const Case cases[] = {{file, true},
                          {library.root.getChildFile("Snares").getFullPathName().toStdString(), false},
                          {library.path("Snares/Gone.zem"), false},
                          {"", false},
                          {"relative/Crack.zem", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // All of this is set again for each case, because the one that opens a file switches the
        // filter off and replaces the query.
        lib.match.favouritesOnly = true;
        lib.browser.favouritesOnly = true;
        lib.browser.searchText = "cr";
        lib.browse.searchText = "cr";
        lib.browse.query = "before";
        lib.browser.revealed.clear();
        // The counters run on through all cases, so each compares with the values from just before
        // its own call.
        const int walks = lib.browser.walks, syncs = lib.ranked.refreshes;
        lib.browseMap.onEntryChosen(0, c.path);
        EXPECT_EQ(lib.ranked.refreshes, syncs + 1) << "always a sync";
        // A file that opens also ends the favourites filter, which could otherwise hide it. With a
        // search text present and no walk running, that in turn starts one walk, as with the chip.
        EXPECT_EQ(lib.match.favouritesOnly, !c.opens);
        EXPECT_EQ(lib.browse.query, c.opens ? c.path : "before");
        EXPECT_EQ(lib.browser.revealed.size(), c.opens ? 1u : 0u);
        EXPECT_EQ(lib.browser.walks, walks + (c.opens ? 1 : 0));
    }
}

TEST_F(SamplePaneLibraryTest, TheBrowsersFileHooks)
{
    attach();
    // Lane 2 shows category 3, so the two numbers differ. The hooks below expect 2, which shows
    // that they are given the lane and not the category.
    pane().showLane(2);
    std::vector<std::tuple<int, std::string, int>> loads;
    std::vector<std::pair<int, std::string>> previews;
    const juce::File kit(library.path("Hats/Tight.zem"));
    // Without the editor's hooks nothing loads or previews, but the preview is noted.
    lib.browser.onFileOpened(kit);
    lib.browser.onPreview(kit, 3);
    // The preview is noted with its path and gesture in any case, while previewed takes a path
    // only when a previewEntry hook was there to play it.
    EXPECT_TRUE(lib.match.previewed.empty());
    EXPECT_EQ(lib.match.notedPreview, kit.getFullPathName().toStdString());
    EXPECT_EQ(lib.match.notedGesture, 3);
    lib.match.loadEntry = [&loads](int c, const std::string& p, int art) { loads.emplace_back(c, p, art); };
    lib.match.previewEntry = [&previews](int c, const std::string& p) { previews.emplace_back(c, p); };
    lib.browser.onFileOpened(kit);
    ASSERT_EQ(loads.size(), 1u);
    // The browser names no art of its own, so the pane passes -1 for it.
    EXPECT_EQ(loads[0], std::make_tuple(2, kit.getFullPathName().toStdString(), -1));
    lib.browser.onPreview(kit, 1);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0], std::make_pair(2, kit.getFullPathName().toStdString()));
    EXPECT_EQ(lib.match.previewed, std::vector<std::string>{kit.getFullPathName().toStdString()});
    // A preview also moves the browse model's query to the file, just as a selection does.
    EXPECT_EQ(lib.browse.query, kit.getFullPathName().toStdString());
    EXPECT_EQ(lib.match.notedGesture, 1);
    // Selection follows into the browse model's query; no file clears it.
    const juce::File other(library.path("Toms/Floor.zem"));
    lib.browser.onFileSelected(other);
    EXPECT_EQ(lib.browse.query, other.getFullPathName().toStdString());
    lib.browser.onFileSelected(juce::File());
    EXPECT_EQ(lib.browse.query, "");
    // The folder is remembered, without an explicit save; pointing the browser at no
    // folder or at the stored one writes nothing.
    lib.browser.onFolderChanged("");
    EXPECT_FALSE(settings.containsKey("ui.library.browsePath"));
    // The path is stored as given. It is not required to exist here; that is checked when the
    // folder is opened at the next attach.
    lib.browser.onFolderChanged("/somewhere/else");
    EXPECT_EQ(settings.getValue("ui.library.browsePath"), "/somewhere/else");
}

TEST_F(SamplePaneLibraryTest, TheSearchTextTravelsToTheBrowseModelAndTheBrowser)
{
    attach();
    lib.browse.refreshes.clear();
    lib.search.onTextChanged("wa");
    // The same text a second time must stop at the comparison with the model's text, so one
    // refresh is recorded for two calls.
    lib.search.onTextChanged("wa");
    EXPECT_EQ(lib.browse.searchText, "wa");
    EXPECT_EQ(lib.browse.refreshes, std::vector<bool>{false}) << "an identical text does not refresh";
    EXPECT_EQ(lib.browser.searchText, "wa");
    EXPECT_EQ(lib.search.text, "wa") << "the sync shows the model's text";
    lib.browser.onSearchCleared();
    EXPECT_EQ(lib.browse.searchText, "");
    EXPECT_EQ(lib.search.text, "");
    // One refresh came from "wa" and one from clearing. Clearing again finds the text already
    // empty, so the count below stays at 2.
    EXPECT_EQ(lib.browse.refreshes.size(), 2u);
    lib.browser.onSearchCleared();
    EXPECT_EQ(lib.browse.refreshes.size(), 2u);
}

TEST_F(SamplePaneLibraryTest, TheBrowseModelsScoresReachTheBrowser)
{
    attach();
    // Only the browse model gets this hook, so the scores the browser receives cannot come from
    // the match model's ranking.
    lib.browse.rank = [](std::vector<edit::SampleRow>& rows, const edit::SamplePane::LoadedZem&, int) {
        for (auto& r : rows)
            r.score = r.name == "Wash" ? 0.9 : 0.4;
    };
    pane().showLane(5);
    // The scores travel with full paths, by which the browser can find its files, and in the order
    // of the rows: "Tight" before "Wash", although by path "Cymbals" would come before "Hats".
    EXPECT_EQ(lib.browser.scores,
              (std::vector<std::pair<std::string, double>>{{library.path("Hats/Tight.zem"), 0.4},
                                                           {library.path("Cymbals/Wash.zem"), 0.9}}));
}

TEST_F(SamplePaneLibraryTest, SwitchesAndChipsAreStored)
{
    attach();
    std::vector<bool> heat, preview;
    pane().onHeatmapChanged = [&heat](bool on) { heat.push_back(on); };
    pane().onAutoPreviewChanged = [&preview](bool on) { preview.push_back(on); };
    // Calling onClick directly does not flip the button, so the state is set first and without a
    // notification. The handler then reads it as it would after a real click.
    lib.heatmap.setToggleState(false, juce::dontSendNotification);
    lib.heatmap.onClick();
    EXPECT_EQ(settings.getValue("ui.library.mapHeatmap"), "0");
    EXPECT_FALSE(lib.matchMap.heatmap);
    EXPECT_TRUE(lib.browseMap.heatmap) << "the browse map stays a heatmap";
    EXPECT_EQ(heat, std::vector<bool>{false});
    lib.autoPreview.setToggleState(true, juce::dontSendNotification);
    lib.autoPreview.onClick();
    EXPECT_EQ(settings.getValue("ui.library.autoPreview"), "1");
    EXPECT_EQ(preview, std::vector<bool>{true});
    const std::pair<int, const char*> chips[] = {{0, "kick"}, {2, "hh"}, {4, "cymbal"}, {5, "unknown"}, {9, "unknown"}};
    for (const auto& [type, word] : chips) {
        // The value differs for each type, 5 for the kick up to 14 for type 9, so a write under
        // the wrong word shows up. Types 5 and 9 share "unknown": 10 is checked first and then
        // replaced by 14.
        lib.match.onChipsChanged(type, 5u + static_cast<unsigned>(type));
        EXPECT_EQ(settings.getIntValue(juce::String("ui.library.chips.") + word), 5 + type) << word;
    }
}

TEST_F(SamplePaneLibraryTest, TheBrowseFolderFallsBackToTheFirstExistingLibraryFolder)
{
    const juce::String kicks = library.root.getChildFile("Kicks").getFullPathName();
    const juce::String snares = library.root.getChildFile("Snares").getFullPathName();
    const juce::String gone = library.root.getChildFile("Gone").getFullPathName();
    const juce::String file = library.root.getChildFile("Kicks/Boom.zem").getFullPathName();
    struct Case {
        juce::String stored;
        std::vector<juce::String> folders;
        juce::String opened;
    };
    // A stored folder that exists wins over the library's list. A missing, relative or file path
    // falls back to the first listed folder that exists, so {gone, kicks, snares} opens kicks.
    // With nothing stored and no folders, the browser is given an empty path.
    const Case cases[] = {{snares, {kicks}, snares},   {gone, {gone, kicks, snares}, kicks},
                          {file, {kicks}, kicks},      {"", {}, ""},
                          {"relative", {snares}, snares}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FakeLibrary other;
        // Filled before attaching, because the pane asks for the folders while it attaches.
        other.folders = c.folders;
        settings.setValue("ui.library.browsePath", c.stored);
        page->setSettings(&settings);
        pane().attachLibrary(other.parts());
        EXPECT_EQ(other.browser.folders, std::vector<juce::String>{c.opened});
        // The fallback serves only this start. The stored path stays, so a folder that exists
        // again later is opened as before.
        EXPECT_EQ(settings.getValue("ui.library.browsePath"), c.stored) << "nothing written back";
        // The parts live only inside this loop body, so they are detached before the next round.
        pane().attachLibrary({});
    }
}

TEST_F(SamplePaneLibraryTest, TheLaneSwitchAsksForTheLanesKitOnce)
{
    attach();
    // Settles the pane on lane 0 before the hooks are installed, so the lists hold only the
    // switches that follow.
    pane().showLane(0);
    std::vector<int> asked, shown;
    pane().loadedZemFor = [&](int lane) {
        asked.push_back(lane);
        // Lane 4 answers with an empty path, the sign for a lane without a kit. It is still asked,
        // but onLaneShown stays silent for it.
        return edit::SamplePane::LoadedZem{lane == 4 ? "" : library.path("Kicks/Boom.zem"), 1, std::nullopt};
    };
    pane().onLaneShown = [&shown](int lane) { shown.push_back(lane); };
    pane().showLane(1);
    pane().showLane(1);
    pane().showLane(4);
    // Lanes are limited to 5, so 9 is asked for as lane 5, and both models end on that lane.
    pane().showLane(9);
    EXPECT_EQ(asked, (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(shown, (std::vector<int>{1, 5})) << "not for a lane without a kit";
    EXPECT_EQ(lib.match.lane, 5);
    EXPECT_EQ(lib.browse.lane, 5);
    EXPECT_EQ(lib.match.reference.path, library.path("Kicks/Boom.zem"));
    EXPECT_EQ(pane().categories.selected, 3);
    // The page's refresh points the pane at the selected lane.
    model().selectLane(3);
    // The page's refresh takes the selected lane from the page model, with no call to showLane by
    // the test.
    refresh();
    EXPECT_EQ(pane().laneShown, 3);
    EXPECT_EQ(names(lib.match), std::vector<std::string>{"Floor"});
}

TEST_F(SamplePaneLibraryTest, ThePanesOwnModelsServeWhenTheLibraryBringsNone)
{
    edit::SamplePane::Library panes = lib.parts();
    // Everything else still comes from the fake library, so the views must be bound to models they
    // did not arrive with.
    panes.matchModel = panes.browseModel = nullptr;
    page->setSettings(&settings);
    pane().attachLibrary(panes);
    // These stop the test on a mismatch, since the steps below work on the pane's own models and
    // would otherwise check the wrong ones.
    ASSERT_EQ(pane().library.matchModel, pane().matchModel.get());
    ASSERT_EQ(pane().library.browseModel, pane().browseModel.get());
    feed(*pane().matchModel, library);
    std::vector<std::tuple<int, std::string, int>> loads;
    pane().matchModel->loadEntry = [&loads](int c, const std::string& p, int art) { loads.emplace_back(c, p, art); };
    pane().showLane(0);
    // A repeated lane does nothing, so going through 0 first makes this a real change whatever
    // lane was current. The change is what lists the index fed after attaching.
    pane().showLane(1);
    EXPECT_EQ(names(*pane().matchModel), std::vector<std::string>{"Crack"});
    lib.browser.onFileOpened(juce::File(library.path("Snares/Crack.zem")));
    EXPECT_EQ(loads, (std::vector<std::tuple<int, std::string, int>>{{1, library.path("Snares/Crack.zem"), -1}}));
    pane().tabs.pick(1);
    EXPECT_EQ(pane().pageName(), "browser");
    EXPECT_TRUE(lib.browser.component.isVisible());
    pane().attachLibrary({});
}

// --- drags out of the lists -------------------------------------------------------------------

TEST_F(SamplePaneLibraryTest, ADragCarriesTheDescriptionTheDropTargetsRead)
{
    attach();
    std::vector<juce::var> started;
    std::vector<juce::ScaledImage> images;
    pane().onDragStarted = [&](const juce::var& d, const juce::ScaledImage& image) {
        started.push_back(d);
        images.push_back(image);
    };
    const ZemDrag entry{library.path("Kicks/Boom.zem"), 3, 0, "Boom"};
    lib.ranked.onDragEntry(entry, lib.ranked.component);
    // Stops here if no drag began, because the lines below read the first entry.
    ASSERT_EQ(started.size(), 1u);
    const juce::DynamicObject* object = started[0].getDynamicObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getProperty("kind").toString(), "kv6.zemDrag");
    // Reads the description back with the parser the drop targets use, so all four fields are
    // checked through the whole way and not only as properties.
    const auto back = ui::library::logic::parseZemDrag(started[0]);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->path, entry.path);
    EXPECT_EQ(back->art, 3);
    EXPECT_EQ(back->type, 0);
    EXPECT_EQ(back->name, "Boom");
    EXPECT_DOUBLE_EQ(images[0].getScale(), 2.0);
    // Only zem files drag, whatever the case of the extension; and only inside a container.
    struct Case {
        std::string path;
        bool drags;
    };
    // The extension must belong to the file name itself: "/x/zem" has none, and in "/x.zem/kit" it
    // is the folder's. "/x/Loud.ZEM" does not exist on disk and still drags, so only the name
    // counts.
    const Case cases[] = {{library.path("Kicks/Thud.wav"), false}, {"/x/Loud.ZEM", true}, {"/x/zem", false},
                          {"/x.zem/kit", false}, {"", false}};
    for (const Case& c : cases) {
        const std::size_t before = started.size();
        EXPECT_EQ(pane().startZemDrag({c.path, 0, 0, "x"}, lib.ranked.component), c.drags) << c.path;
        EXPECT_EQ(started.size(), before + (c.drags ? 1 : 0));
    }
    // This component was never added to the page, so no drag container can be found above it.
    juce::Component outside;
    EXPECT_FALSE(pane().startZemDrag(entry, outside));
}

TEST_F(SamplePaneLibraryTest, ABrowserDragTakesItsDrumClassFromTheHookOrTheMatchModel)
{
    attach();
    std::vector<int> types;
    pane().onDragStarted = [&types](const juce::var& d, const juce::ScaledImage&) {
        types.push_back(ui::library::logic::parseZemDrag(d)->type);
    };
    // The entry says type 0, but the match model knows the path as a cymbal, so the drag leaves
    // with 4. "Thing" likewise turns from 1 into 5.
    lib.browser.onDragEntry({library.path("Cymbals/Wash.zem"), 0, 0, "Wash"}, lib.browser.component);
    lib.browser.onDragEntry({library.path("Misc/Thing.zem"), 0, 1, "Thing"}, lib.browser.component);
    lib.browser.onDragEntry({library.path("Kicks/Thud.wav"), 0, 1, "Thud"}, lib.browser.component);
    EXPECT_EQ(types, (std::vector<int>{4, 5})) << "an audio file does not drag";
    // With this hook set its answer replaces the model's: the same "Wash" now leaves as 2 and no
    // longer as 4.
    pane().onResolveDrumType = [](const ZemDrag& d, juce::Component&) { return d.name == "Wash" ? 2 : 1; };
    lib.browser.onDragEntry({library.path("Cymbals/Wash.zem"), 0, 0, "Wash"}, lib.browser.component);
    EXPECT_EQ(types.back(), 2);
}

TEST_F(SamplePaneLibraryTest, TheDragImageWidthFollowsTheNameWithinItsLimits)
{
    const juce::String longName = juce::String::repeatedString("Very long kit name ", 12);
    // The two ends of the range: a single letter stays at the minimum of 80, and a name of over
    // 200 characters stops at 260.
    for (const auto& [name, width] : {std::pair{juce::String("K"), 80.0f}, {longName, 260.0f}}) {
        EXPECT_FLOAT_EQ(edit::zemDragImageWidth(name), width);
        const juce::ScaledImage image = edit::zemDragImage(name);
        // The image is drawn at twice its shown size, so 80 becomes 160 pixels and 260 becomes
        // 520. Rounding up keeps the last, partly covered column when a width is not whole.
        EXPECT_EQ(image.getImage().getWidth(), static_cast<int>(std::ceil(2.0f * width)));
        EXPECT_EQ(image.getImage().getHeight(), 60);
        EXPECT_DOUBLE_EQ(image.getScale(), 2.0);
        EXPECT_TRUE(image.getImage().isARGB());
    }
    // A name between the limits shows that the width is measured from the text, which the two
    // clamped cases cannot show.
    const float mid = edit::zemDragImageWidth("Medium Kit Name");
    EXPECT_GT(mid, 80.0f);
    EXPECT_LT(mid, 260.0f);
    EXPECT_EQ(edit::zemDragImage("Medium Kit Name").getImage().getWidth(), static_cast<int>(std::ceil(2.0f * mid)));
    // The rounded box fills the image; its corners stay clear.
    const juce::Image box = edit::zemDragImage("K").getImage();
    // For "K" the image is 160 by 60 pixels, so this is its centre. The two points below lie just
    // inside opposite corners, where the rounding has to leave the image fully transparent.
    EXPECT_EQ(box.getPixelAt(80, 30).getAlpha(), 255);
    EXPECT_EQ(box.getPixelAt(1, 1).getAlpha(), 0);
    EXPECT_EQ(box.getPixelAt(158, 58).getAlpha(), 0);
}

}  // namespace
}  // namespace kv6::test::samplepane
