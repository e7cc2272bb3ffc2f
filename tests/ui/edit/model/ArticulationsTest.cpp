// The articulation name tokenizer, the hi-hat ladder and tom order analyses, the tom
// band routes, and the model's proposals with their gates, commands and events.
#include "ui/edit/EditFixture.h"
#include "runtime/DiagLog.h"
#include "ui/edit/model/Articulations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace kv6::test {

namespace articulations_test {

using edit::ArticulationEntry;
using edit::NameToken;

// The list lives in a function-local static so that keepLine, a plain function without state, can
// reach it. It outlasts a single test, so the Proposals fixture empties it in SetUp.
std::vector<std::string>& loggedLines()
{
    static std::vector<std::string> lines;
    return lines;
}
// Must stay a plain function: its address is what SetUp stores in diag::lineHook, and a capturing
// lambda could not be stored that way.
void keepLine(const std::string& line) { loggedLines().push_back(line); }

// Event lines of a code, without their time stamp.
std::vector<std::string> eventsOf(const char* code)
{
    std::vector<std::string> out;
    // Cuts from the code itself up to the line break. When the line has no break, find gives npos,
    // the length becomes huge, and substr stops at the end of the string.
    for (const auto& l : loggedLines())
        if (const auto at = l.find(code); at != std::string::npos)
            out.push_back(l.substr(at, l.find('\n', at) - at));
    return out;
}

// Renders tokens as one readable string for comparison: words as they are, numbers behind a #,
// inch marks as a quote and the remaining kind as a slash, with a space between tokens. "1/4 Open"
// thus reads "#1 / #4 Open", which shows that 1 and 4 are separate tokens.
std::string describe(const edit::NameTokens& t)
{
    std::string out;
    for (std::size_t i = 0; i < t.count; ++i) {
        const auto& k = t.tokens[i];
        if (!out.empty())
            out += ' ';
        switch (k.kind) {
        case NameToken::word: out += std::string(k.text); break;
        case NameToken::number: {
            char text[32];
            // %g drops trailing zeros, so 16 prints as #16 and 1.5 as #1.5, and the expected
            // strings need no fixed decimals.
            std::snprintf(text, sizeof text, "#%g", k.value);
            out += text;
            break;
        }
        case NameToken::inchMark: out += "\""; break;
        default: out += "/"; break;
        }
    }
    return out;
}

// Builds entries numbered from 1 in list order, so the numbers in an expected order are positions
// in the name list plus one. A name without a measure gets -1, which the analyses treat as not
// measured; measures may therefore be shorter than names.
std::vector<ArticulationEntry> named(const std::vector<const char*>& names, const std::vector<float>& measures = {})
{
    std::vector<ArticulationEntry> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out.push_back({static_cast<std::int32_t>(i + 1), names[i], i < measures.size() ? measures[i] : -1.0f});
    return out;
}

// Takes the used front part of a fixed-size order array. count must not exceed N, since nothing
// here checks it.
template <std::size_t N>
std::vector<int> placesOf(const std::array<std::uint8_t, N>& order, std::uint32_t count)
{
    return std::vector<int>(order.begin(), order.begin() + count);
}

// Fixture for the model's proposals. It catches diagnostic lines while a test runs, so a test can
// check both the changed lane and the event that was logged for it.
class Proposals : public EditModelTest {
protected:
    juce::UndoManager& undo() { return history; }
    void SetUp() override
    {
        EditModelTest::SetUp();
        loggedLines().clear();
        // Installed after the list is cleared, so a test sees only lines logged from here on.
        diag::lineHook.store(&keepLine);
    }
    // The hook is global. Left installed, it would go on collecting lines from tests that do not
    // use this fixture.
    void TearDown() override { diag::clearLineHook(); }
    // Adds a detected hit straight to bank 0, lane 3, the tom lane. The measure field carries the
    // pitch in Hz that setTomRoutes compares with the splits.
    void tomHit(std::int64_t frame, float pitch)
    {
        edit::DetectedHit h;
        h.frame = frame;
        h.measure = pitch;
        fake.banks[0].hits[3].hits.push_back(h);
    }
};

}  // namespace articulations_test

using namespace articulations_test;

TEST(ArticulationNames, Tokenizer)
{
    struct Case {
        const char* name;
        const char* tokens;
    };
    // The cases fix the splitting rules. Two apostrophes, a straight quote, a double prime and a
    // closing curly quote each give one inch mark, while a single apostrophe only separates words.
    // A number takes one decimal point, so "1.5.2" gives 1.5 and then 2. A change between digits
    // and letters also splits, so "10x8" gives three tokens. Letter case is kept.
    for (const Case k : {Case{"Half Open", "Half Open"}, Case{"1/4 Open", "#1 / #4 Open"},
                         Case{"Floor Tom 16\"", "Floor Tom #16 \""}, Case{"12''", "#12 \""},
                         Case{"14\xE2\x80\xB3 rack", "#14 \" rack"}, Case{"16\xE2\x80\x9D", "#16 \""},
                         Case{"1.5.2", "#1.5 #2"}, Case{"3.", "#3"}, Case{"HiHat", "HiHat"},
                         Case{"Rack 10x8", "Rack #10 x #8"}, Case{"it's", "it s"}, Case{"!!-- ()", ""},
                         Case{"", ""}}) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(describe(edit::tokenizeArticulationName(k.name)), k.tokens);
    }
    // 200 words go in and 24 tokens come out: the token list has a fixed capacity and further
    // words are dropped.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "a ";
    EXPECT_EQ(edit::tokenizeArticulationName(many).count, 24u);
}

TEST(ArticulationNames, PedalAndPositionWords)
{
    for (const char* w : {"foot", "feet", "stomp", "pedal", "chick", "stomps", "pedals", "chicks"})
        EXPECT_TRUE(edit::isPedalWord(w)) << w;
    // The match is on the whole word and is case-sensitive: "Pedal" fails, as do a longer word and
    // a mere prefix. A caller with mixed-case names has to lower them first.
    for (const char* w : {"Pedal", "pedalboard", "foo", ""})
        EXPECT_FALSE(edit::isPedalWord(w)) << w;
    struct Case {
        const char* word;
        int position;
    };
    // Unlike the pedal test, this one ignores case. The result is -1 for low, 0 for mid and 1 for
    // high; 2 means that the word states no position, so it must not be read as a height.
    for (const Case k : {Case{"lo", -1}, Case{"LOW", -1}, Case{"mid", 0}, Case{"Med", 0}, Case{"middle", 0},
                         Case{"medium", 0}, Case{"Hi", 1}, Case{"high", 1}, Case{"tom", 2}, Case{"", 2}})
        EXPECT_EQ(edit::tomPositionWord(k.word), k.position) << k.word;
}

// Checks how a ladder from closed to open is found. Names decide when each one scores and no two
// scores tie; otherwise usable measures decide, and failing those the given order stays. The
// source tells which it was: 1 names, 2 measures, 3 given order, 0 for empty input.
TEST(HatLadder, OrderFromNamesMeasuresOrNumbers)
{
    struct Case {
        const char* what;
        std::vector<const char*> names;
        std::vector<float> measures;
        std::vector<int> order;
        int source;
        bool reordered;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two cases traced. "1/5" gives no score, so the names are given up for the measures 0.9 and
    // 0.1, which put the second entry first. With measures 0.1, 0.5, 0.0 the third moves ahead of
    // the second, 0.5 above it, but stays behind the first, only 0.1 above it; a drop of 0.2 moves
    // nothing. One negative, NaN or infinite measure rules out the measures of the whole set.
    for (const Case& k : std::vector<Case>{
             {"closed half open", {"Closed", "Half", "Open"}, {}, {1, 2, 3}, 1, false},
             {"open first", {"Open", "Closed Tip", "Half Open"}, {}, {2, 3, 1}, 1, true},
             {"fractions", {"3/4 Open", "1/4", "1/2 open"}, {}, {2, 3, 1}, 1, true},
             {"three quarter ties a fraction", {"3/4 Open", "Three Quarter"}, {}, {1, 2}, 3, false},
             {"quarter below half", {"Half", "Qtr"}, {}, {2, 1}, 1, true},
             {"closed wins over open", {"Half", "Closed Open"}, {}, {2, 1}, 1, true},
             {"a foot word scores 0", {"Closed", "Foot Splash"}, {}, {2, 1}, 1, true},
             {"a fraction needs b in 2 3 4 8", {"Open", "1/5"}, {0.9f, 0.1f}, {2, 1}, 2, true},
             {"measures within the tolerance keep their order", {"A", "B", "C"}, {0.1f, 0.5f, 0.3f}, {1, 2, 3}, 2, false},
             {"measures beyond it move", {"A", "B", "C"}, {0.1f, 0.5f, 0.0f}, {1, 3, 2}, 2, true},
             {"a negative measure", {"A", "B"}, {0.9f, -0.5f}, {1, 2}, 3, false},
             {"a NaN measure", {"A", "B"}, {nan, 0.1f}, {1, 2}, 3, false},
             {"an infinite measure", {"A", "B"}, {inf, 0.1f}, {1, 2}, 3, false},
             {"one articulation", {"Open"}, {}, {1}, 3, false},
             {"none", {}, {}, {}, 0, false},
         }) {
        SCOPED_TRACE(k.what);
        const auto entries = named(k.names, k.measures);
        // With false and an empty mask nothing is left out, which is why "Foot Splash" can take a
        // place on the ladder in this table.
        const auto r = edit::assignHatArticulations(entries.data(), entries.size(), false, 0);
        EXPECT_EQ(placesOf(r.order, r.count), k.order);
        EXPECT_EQ(r.source, k.source);
        EXPECT_EQ(r.reordered, k.reordered ? 1 : 0);
    }
}

TEST(HatLadder, ClaimedAndPedalArticulationsAreLeftOut)
{
    // The fourth name is a pedal word, so with the flag set it gets no rung: Closed, 1/4, Open
    // gives 2, 3, 1.
    const auto entries = named({"Open", "Closed", "1/4", "Pedal"});
    auto r = edit::assignHatArticulations(entries.data(), entries.size(), true, 0);
    EXPECT_EQ(placesOf(r.order, r.count), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(r.reordered, 1);
    // Claimed by the mask (articulation 1): the rest is ordered alone.
    r = edit::assignHatArticulations(entries.data(), entries.size(), true, 0x1);
    EXPECT_EQ(placesOf(r.order, r.count), (std::vector<int>{2, 3}));
    // Everything claimed: the whole input.
    r = edit::assignHatArticulations(entries.data(), entries.size(), true, 0xf);
    // Bit n-1 of the mask stands for articulation n, so 0xf claims all four. Leaving them all out
    // would give an empty ladder; instead all four come back, the pedal included.
    EXPECT_EQ(r.count, 4u);
    // Repeated and out-of-range numbers are skipped.
    std::vector<ArticulationEntry> odd{{0, "Open", -1}, {2, "Open", -1}, {2, "Closed", -1}, {17, "Half", -1}, {1, "Closed", -1}};
    // Numbers run from 1 to 16, so 0 and 17 drop out. Articulation 2 keeps its first name, Open;
    // the later "Closed" is ignored, and articulation 1, Closed, goes before it.
    r = edit::assignHatArticulations(odd.data(), odd.size(), false, 0);
    EXPECT_EQ(placesOf(r.order, r.count), (std::vector<int>{1, 2}));
}

// Toms are ordered from lowest to highest. The source is 1 for keys read from the names, 2 for
// measured pitches and 3 for the input reversed, which assumes a kit listed from high to low.
TEST(TomOrder, KeysSizesMeasuresAndTheDescendingFallback)
{
    struct Case {
        const char* what;
        std::vector<const char*> names;
        std::vector<float> measures;
        std::vector<int> order;
        int source;
    };
    // Some rules behind the rows: a floor tom goes below a rack tom, a larger size or a higher
    // number means a lower tom, and in "10x8" the first number is the size. Plain numbers cannot
    // be compared with a position, so "Tom 1" beside "Hi Tom" leaves the names; pitches 300, 200,
    // 100 then give 3, 2, 1. Two toms with the same key count as one, so the result can be shorter
    // than the input.
    for (const Case& k : std::vector<Case>{
             {"rack and floor indexes", {"Rack 1", "Rack 2", "Floor 1"}, {}, {3, 2, 1}, 1},
             {"sizes, largest first", {"12\"", "14 in", "Floor Tom 16\""}, {}, {3, 2, 1}, 1},
             {"N x M sizes", {"Rack 10x8", "Floor 16 x 14", "Rack 12x9"}, {}, {2, 3, 1}, 1},
             {"positions", {"Hi Tom", "Lo Tom", "Mid Tom", "Mid High"}, {}, {2, 3, 4, 1}, 1},
             {"floor positions", {"Floor Hi", "Floor Lo"}, {}, {2, 1}, 1},
             {"tom numbers", {"Tom 2", "Tom 1", "T 3"}, {}, {3, 1, 2}, 1},
             {"numbered with a position: the measures", {"Tom 1", "Tom 2", "Hi Tom"}, {300, 200, 100}, {3, 2, 1}, 2},
             {"numbered with a position: descending", {"Tom 1", "Tom 2", "Hi Tom"}, {}, {3, 2, 1}, 3},
             {"equal measures: descending", {"A", "B"}, {100, 100}, {2, 1}, 3},
             {"one tom", {"Kit Tom"}, {}, {1}, 3},
             {"one measured tom", {"Kit Tom"}, {120}, {1}, 3},
             {"same keys keep the first", {"Rack", "Rack"}, {}, {1}, 1},
         }) {
        SCOPED_TRACE(k.what);
        const auto entries = named(k.names, k.measures);
        const auto r = edit::orderTomArticulations(entries.data(), entries.size());
        EXPECT_EQ(placesOf(r.order, r.count), k.order);
        EXPECT_EQ(r.source, k.source);
    }
}

TEST(TomRoutes, BandsByPopulatedCountsOrSpread)
{
    struct Case {
        const char* what;
        std::uint32_t toms;
        std::array<std::int32_t, 4> counts;
        std::array<std::uint8_t, 4> routes;
        bool byCounts;
    };
    // When as many bands are populated as there are toms, each populated band takes the next tom
    // and an empty one repeats the tom below: counts 10, 0, 10, 10 give 1, 1, 2, 3. Otherwise the
    // toms are spread evenly over the four bands, lowest and highest at the ends: 5 toms give 1,
    // 2, 4, 5 and 16 give 1, 6, 11, 16.
    for (const Case& k : std::vector<Case>{
             {"3 toms on bands 0, 2, 3", 3, {10, 0, 10, 10}, {1, 1, 2, 3}, true},
             {"5 toms, no band populated", 5, {1, 1, 1, 1}, {1, 2, 4, 5}, false},
             {"threshold 6 of 111", 2, {100, 6, 5, 0}, {1, 2, 2, 2}, true},
             {"threshold 6 of 110", 2, {100, 5, 5, 0}, {1, 1, 2, 2}, false},
             {"at least 2", 2, {1, 1, 0, 0}, {1, 1, 2, 2}, false},
             {"one tom", 1, {0, 0, 0, 0}, {1, 1, 1, 1}, false},
             {"negative counts add nothing", 4, {-50, 3, 3, 3}, {1, 2, 3, 4}, false},
             {"16 toms", 16, {0, 0, 0, 0}, {1, 6, 11, 16}, false},
         }) {
        SCOPED_TRACE(k.what);
        // The order is filled with 1, 2, 3 and so on, so the routes can be read directly as places
        // from the lowest tom upwards.
        edit::TomRouteOrder r;
        r.count = k.toms;
        for (std::uint32_t i = 0; i < k.toms; ++i)
            r.order[i] = static_cast<std::uint8_t>(i + 1);
        edit::assignTomRoutes(r, k.counts);
        EXPECT_EQ(r.routes, k.routes);
        EXPECT_EQ(r.byCounts, k.byCounts ? 1 : 0);
    }
    // Without toms the routes stay 0, even though every band has hits.
    edit::TomRouteOrder none;
    edit::assignTomRoutes(none, {5, 5, 5, 5});
    EXPECT_EQ(none.routes, (std::array<std::uint8_t, 4>{}));
}

TEST_F(Proposals, HatLadderIsOneUndoStepAndLogged)
{
    fake.articulations[2] = {"Open", "Closed", "Half"};
    const auto outcome = model.applyHatLadder(2, false, true, true, true);
    ASSERT_TRUE(outcome.applied);
    EXPECT_EQ(placesOf(model.panels.lanes[2].ladderOrder, 3), (std::vector<int>{2, 3, 1}));
    ASSERT_EQ(undoSteps(), 1);
    EXPECT_EQ(history.getUndoDescription(), "Reorder ladder");
    // The tom outcome comes first and is empty here, so only the hat event may appear. The event
    // ends with the new ladder, 2 3 1.
    edit::logAutoRouteOutcome({}, outcome);
    EXPECT_EQ(eventsOf("D 0x0823"), std::vector<std::string>{"D 0x0823 1 2 3 2 3 1"});
    EXPECT_TRUE(eventsOf("D 0x0822").empty());

    // A ladder exists now: later loads leave it alone.
    EXPECT_FALSE(model.applyHatLadder(2, false, true, true, true).applied);
    // One undo brings back the all-zero ladder, the state in which a proposal may be made again.
    history.undo();
    EXPECT_EQ(model.panels.lanes[2].ladderOrder, (std::array<std::uint8_t, 16>{}));
}

TEST_F(Proposals, HatLadderGates)
{
    fake.articulations[2] = {"Open", "Closed"};
    struct Case {
        std::uint8_t reason;
        bool oldAuto, newAuto, asCommand;
        bool applied;
    };
    // Reason 1 needs the automatic setting to change from off to on; reason 4 also passes when it
    // was already on. Reasons 3 and 5 are accepted only as silent changes, without a command.
    // Reason 2 is refused while the setting is off, and 0 and 6 are refused even when silent.
    for (const Case k : {Case{1, true, true, true, false}, Case{1, false, false, true, false},
                         Case{1, false, true, true, true}, Case{2, false, false, true, false},
                         Case{4, true, true, true, true}, Case{3, false, true, true, false},
                         Case{5, false, true, true, false}, Case{3, false, true, false, true},
                         Case{5, false, true, false, true}, Case{6, false, true, false, false},
                         Case{0, false, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << int(k.reason) << k.oldAuto << k.newAuto << k.asCommand);
        // An existing ladder blocks a proposal, so it is reset before each case; otherwise every
        // case after the first applied one would fail for that reason.
        model.panels.lanes[2].ladderOrder = {};
        EXPECT_EQ(model.applyHatLadder(k.reason, k.oldAuto, k.newAuto, true, k.asCommand).applied, k.applied);
    }
    // Silent proposals leave no undo step.
    EXPECT_EQ(undoSteps(), 2);
    // A lane with a mask of substitutes counts as set up.
    model.panels.lanes[2].ladderOrder = {};
    // The order is empty here, so it is the ladderWord alone that blocks the proposal.
    model.panels.lanes[2].ladderWord = 1;
    EXPECT_FALSE(model.applyHatLadder(2, false, true, true, true).applied);
}

TEST_F(Proposals, HatLadderFallsBackOnTheOpennessMeasures)
{
    fake.articulations[2] = {"A", "B", "C"};
    // The names A, B and C carry no score, so these values decide: 0.1, 0.5, 0.9 gives 2, 3, 1.
    fake.hatOpenness[2] = {0.9f, 0.1f, 0.5f};
    const auto outcome = model.applyHatLadder(2, false, true, true, true);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.hat.source, 2);
    EXPECT_EQ(placesOf(outcome.hat.order, 3), (std::vector<int>{2, 3, 1}));
}

TEST_F(Proposals, TomRoutesFromNamesAndCountedHits)
{
    fake.articulations[3] = {"Rack 1", "Rack 2", "Floor 1"};
    // Splits 115/155/210 Hz; bands 0, 2 and 3 get hits, band 1 none.
    for (int i = 0; i < 10; ++i) {
        // 100 Hz lies below the first split, 180 between 155 and 210, and 250 above the last,
        // giving counts of 10, 0, 10, 10. Each hit has its own frame, because suppression is by
        // frame.
        tomHit(1000 + i, 100.0f);
        tomHit(2000 + i, 180.0f);
        tomHit(3000 + i, 250.0f);
    }
    tomHit(4000, 0.0f);    // no pitch: not counted
    tomHit(4001, 130.0f);  // suppressed
    fake.suppressed[3] = {4001};
    const auto outcome = model.setTomRoutes(2, false, true, {115.0f, 155.0f, 210.0f}, true, true);
    ASSERT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.tom.byCounts, 1);
    // From low to high the toms are Floor 1, Rack 2, Rack 1, that is 3, 2, 1. Three populated
    // bands match three toms, so bands 0, 2 and 3 take them in turn and band 1 repeats the floor
    // tom.
    EXPECT_EQ(model.panels.lanes[3].zoneArticulation, (std::array<std::uint8_t, 4>{3, 3, 2, 1}));
    EXPECT_EQ(history.getUndoDescription(), "Tom sounds");
    edit::logAutoRouteOutcome(outcome, {});
    // The last four numbers are the routes of bands 0 to 3.
    EXPECT_EQ(eventsOf("D 0x0822"), std::vector<std::string>{"D 0x0822 1 2 3 1 3 3 2 1"});

    // Routes exist now: nothing more.
    EXPECT_FALSE(model.setTomRoutes(2, false, true, {115.0f, 155.0f, 210.0f}, true, true).applied);
    history.undo();
    EXPECT_EQ(model.panels.lanes[3].zoneArticulation, (std::array<std::uint8_t, 4>{}));
}

TEST_F(Proposals, TomRoutesNeedTwoTomsAndUseThePitchMeasures)
{
    fake.articulations[3] = {"Rack", "Rack"};
    // Both names give the same key, so only one tom remains and there is nothing to spread.
    EXPECT_FALSE(model.setTomRoutes(2, false, true, {115.0f, 155.0f, 210.0f}, true, true).applied);

    fake.articulations[3] = {"A", "B", "C"};
    fake.tomPitches[3] = {200.0f, 100.0f, 150.0f};
    const auto outcome = model.setTomRoutes(3, false, true, {115.0f, 155.0f, 210.0f}, true, false);
    ASSERT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.tom.source, 2);
    // The pitches order the toms 2, 3, 1. There are no hits to count, so they are spread over the
    // bands and the middle tom gets both inner ones.
    EXPECT_EQ(model.panels.lanes[3].zoneArticulation, (std::array<std::uint8_t, 4>{2, 3, 3, 1}));
    EXPECT_EQ(undoSteps(), 0);  // applied without a command
    // Cleared so that the next two refusals come from the reason codes and not from routes already
    // in place.
    model.panels.lanes[3].zoneArticulation = {};
    EXPECT_FALSE(model.setTomRoutes(1, true, true, {115.0f, 155.0f, 210.0f}, true, true).applied);
    EXPECT_FALSE(model.setTomRoutes(9, false, true, {115.0f, 155.0f, 210.0f}, true, true).applied);
}

TEST_F(Proposals, NothingWhileStackingIsDisabled)
{
    // The standalone application answers false: no proposal is ever made there.
    fake.articulations[2] = {"Open", "Closed"};
    fake.articulations[3] = {"Rack 1", "Floor 1"};
    model.stackingEnabled = [] { return false; };
    EXPECT_FALSE(model.laneHasArticulations(2));
    EXPECT_FALSE(model.applyHatLadder(2, false, true, true, true).applied);
    EXPECT_FALSE(model.setTomRoutes(2, false, true, {115.0f, 155.0f, 210.0f}, true, true).applied);
    // The callback is asked again on each query, so the same model answers differently at once.
    // Lane 1 has no names and stays false either way.
    model.stackingEnabled = [] { return true; };
    EXPECT_TRUE(model.laneHasArticulations(3));
    EXPECT_FALSE(model.laneHasArticulations(1));
}

TEST_F(Proposals, LaneArticulationFitsTheFlagsToTheNames)
{
    fake.articulations[2] = {"Closed", "Pedal Chick", "Open"};
    // Five flags for three names: the extra two are cut off. The mask is 2 because "Pedal Chick"
    // is articulation 2, bit 1.
    fake.presence[2] = {true, false, true, false, true};
    auto art = model.laneArticulation(2);
    EXPECT_EQ(art.inUse, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(art.claimedMask, 2);
    // One flag for three names: the missing ones are filled with true, so an articulation without
    // a flag counts as in use.
    fake.presence[2] = {false};
    art = model.laneArticulation(9);  // clamped to lane 5: nothing there
    EXPECT_TRUE(art.names.empty());
    art = model.laneArticulation(2);
    EXPECT_EQ(art.inUse, (std::vector<bool>{false, true, true}));
}

}  // namespace kv6::test
