// Whole-Review cases: what the engine keeps, and the reason it gives for every
// room sample it leaves unpaired.
#include "EngineFixture.h"
#include "KitGenerator.h"

#include <gtest/gtest.h>

#include <functional>

using namespace roommatch_test;

namespace {

using Pair = std::tuple<std::uint64_t, std::uint64_t, std::int32_t, int>;  // room id, direct id, channel, source
using Reason = std::pair<std::uint64_t, int>;                              // room id, code

std::vector<Pair> pairsOf(const rm::Review& r)
{
    std::vector<Pair> out;
    for (const auto& p : r.pairs)
        out.emplace_back(p.roomId, p.directId, p.channel, static_cast<int>(p.source));
    return out;
}

std::vector<Reason> reasonsOf(const rm::Review& r)
{
    std::vector<Reason> out;
    for (const auto& w : r.whys)
        out.emplace_back(w.roomId, static_cast<int>(w.code));
    return out;
}

struct ReviewCase {
    const char* name;
    std::function<Kit()> kit;
    std::vector<Pair> pairs;
    std::vector<Reason> reasons;
    std::uint64_t roomCount;
};

std::ostream& operator<<(std::ostream& os, const ReviewCase& c) { return os << c.name; }

// Ids are the 1-based positions in the order samples are added.
std::vector<ReviewCase> reviewCases()
{
    return {
        {"EmptyInput", [] { return Kit{}; }, {}, {}, 0},
        {"DirectsOnly",
         [] {
             Kit k;
             k.direct("kick 1");
             k.direct("kick 2");
             return k;
         },
         {},
         {},
         0},
        {"ChannelsOutsideTheRoomsTakeNoPart",
         [] {
             Kit k;
             k.direct("kick 1");
             k.add("kick room 1", -1);
             k.add("kick room 1", 4);
             return k;
         },
         {},
         {},
         0},
        {"NamePairsByMicLabel",
         [] {
             Kit k;
             for (int i = 1; i <= 3; ++i)
                 k.direct("snare close 0" + std::to_string(i));
             for (int i = 1; i <= 3; ++i)
                 k.room("snare room a 0" + std::to_string(i));
             return k;
         },
         {{4, 1, 1, 5}, {5, 2, 1, 5}, {6, 3, 1, 5}},
         {},
         3},
        {"SameSpacedNameIsSourceThree",
         [] {
             Kit k;
             k.direct("Tom_1");
             k.direct("Tom_2");
             k.room("tom 1");
             return k;
         },
         {{3, 1, 1, 3}},
         {},
         1},
        {"ChoiceOfNoPartnerBeatsAStoredRoomPartner",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room("kick room 1");
             k.input.samples[0].roomPartners = {2, 0, 0};
             k.input.choices[2] = 0;
             return k;
         },
         {},
         {{2, 5}},
         1},
        {"TwoChoicesOfOneDirectShareIt",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room("kick room 1");
             k.room("kick room 1 b");
             k.input.choices[2] = 1;
             k.input.choices[3] = 1;
             return k;
         },
         {},
         {{2, 2}, {3, 2}},
         2},
        {"ChoiceOfAnotherArticulationIsIgnored",
         [] {
             Kit k;
             k.direct("kick 1 close");
             k.direct("kick 1 close", 2);
             k.room("kick 1 room");
             k.input.choices[3] = 2;
             return k;
         },
         {{3, 1, 1, 5}},
         {},
         1},
        {"ChoiceIsYourChoice",
         [] {
             Kit k;
             k.direct("kick 1");
             k.direct("kick 2");
             k.room("kick room 1");
             k.input.choices[3] = 2;
             return k;
         },
         {{3, 2, 1, 0}},
         {},
         1},
        {"RoomListedByTwoDirects",
         [] {
             Kit k;
             k.direct("kick 2");
             k.direct("kick 1");
             k.room("xyz");
             k.input.samples[0].roomPartners = {3, 0, 0};
             k.input.samples[1].roomPartners = {3, 0, 0};
             return k;
         },
         {{3, 1, 1, 1}, {3, 2, 1, 1}},
         {},
         1},
        {"StoredRoomPartnerInTheWrongSlotRecordsNothing",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room("xyz");
             k.input.samples[0].roomPartners = {0, 2, 0};
             return k;
         },
         {},
         {{2, 0}},
         1},
        {"StoredDirectPartnerFollowedToTheOwnArticulation",
         [] {
             Kit k;
             k.direct("Kick_1", 2);
             k.direct("kick 1");
             k.room("xyz");
             k.input.samples[2].directPartner = 1;
             return k;
         },
         {{3, 2, 1, 2}},
         {},
         1},
        {"StoredDirectPartnerWithTwoNamesakesRecordsNothing",
         [] {
             Kit k;
             k.direct("Kick_1", 2);
             k.direct("kick 1");
             k.direct("kick-1");
             k.room("xyz");
             k.input.samples[3].directPartner = 1;
             return k;
         },
         {},
         {{4, 0}},
         1},
        {"TwoRoomsStoringOneDirectStayOpen",
         [] {
             Kit k;
             k.direct("abc");
             k.room("xyz");
             k.room("uvw");
             k.input.samples[1].directPartner = 1;
             k.input.samples[2].directPartner = 1;
             return k;
         },
         {},
         {{3, 0}, {2, 0}},
         2},
        {"NotMatchableWithoutPartnerHasNoReason",
         [] {
             Kit k;
             k.direct("kick 1");
             k.add("kick room 1", 1, 1, false);
             return k;
         },
         {},
         {},
         1},
        {"TwoRoomsNamePairedToOneDirect",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room("kick 1 room");
             k.room("kick 01 room");
             k.room("kick 001 room");
             return k;
         },
         {},
         {{4, 2}, {3, 2}, {2, 2}},
         3},
        {"NamePairOfADirectTakenByAChoice",
         [] {
             Kit k;
             k.direct("kick 1");
             k.direct("kick 2");
             k.room("kick 1 room");
             k.room("tom 7 amb");
             k.input.choices[4] = 1;
             return k;
         },
         {{4, 1, 1, 0}},
         {{3, 3}},
         2},
        {"HeldRoomPairedByName",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room("kick room 1");
             k.input.held.insert(2);
             return k;
         },
         {},
         {{2, 9}},
         1},
        {"HeldStoredPartnerLeavesTheDirectFree",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room("kick 1 room");
             k.room("whatever");
             k.input.samples[2].directPartner = 1;
             k.input.held.insert(3);
             return k;
         },
         {{2, 1, 1, 5}},
         {{3, 9}},
         2},
        {"ChannelsOrderThePairs",
         [] {
             Kit k;
             k.direct("kick 2");
             k.direct("kick 1");
             k.room("kick 1 room", 3);
             k.room("kick 2 room", 1);
             k.room("kick 1 room", 2);
             k.room("kick 2 room", 2);
             return k;
         },
         {{4, 1, 1, 5}, {6, 1, 2, 5}, {5, 2, 2, 5}, {3, 2, 3, 5}},
         {},
         4},
        {"UnrelatedNames",
         [] {
             Kit k;
             k.direct("abc");
             k.room("xyz");
             return k;
         },
         {},
         {{2, 0}},
         1},
        {"NameTooLongToRead",
         [] {
             Kit k;
             k.direct("kick 1");
             k.room(std::string(300, 'k'));
             k.room(std::string("kick 1 room"));
             std::string many;
             for (int i = 0; i < 60; ++i)
                 many += "a1";
             k.room(many);
             return k;
         },
         {{3, 1, 1, 5}},
         {{4, 10}, {2, 10}},
         3},
    };
}

class RoomMatchReviewCases : public ::testing::TestWithParam<ReviewCase> {};

TEST_P(RoomMatchReviewCases, PairsAndReasons)
{
    const auto& c = GetParam();
    const auto kit = c.kit();
    const auto review = rm::match(kit.input);
    EXPECT_EQ(pairsOf(review), c.pairs);
    EXPECT_EQ(reasonsOf(review), c.reasons);
    EXPECT_EQ(review.roomCount, c.roomCount);
    EXPECT_EQ(rm::match(kit.input), review);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomMatchReviewCases, ::testing::ValuesIn(reviewCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

TEST(RoomMatchReview, DuplicateIdsOnlyTheFirstIsReachable)
{
    Kit kit;
    kit.direct("kick 1");
    kit.direct("kick 2");
    kit.room("kick room 2");
    kit.input.samples[1].id = 1;  // the second direct shares the first one's id
    kit.input.choices[3] = 1;     // names the first record
    const auto review = rm::match(kit.input);
    ASSERT_EQ(review.pairs.size(), 1u);
    EXPECT_EQ(review.pairs[0].directId, 1u);
    EXPECT_EQ(review.pairs[0].source, rm::PairSource::UserChoice);
}

TEST(RoomMatchReview, LookupMapsAgreeWithTheLists)
{
    Kit kit;
    kit.direct("kick 2");
    kit.direct("kick 1");
    kit.room("xyz");
    kit.room("abc");
    kit.input.samples[0].roomPartners = {3, 0, 0};
    kit.input.samples[1].roomPartners = {3, 0, 0};
    const auto review = rm::match(kit.input);
    ASSERT_EQ(review.alternatives.at(3).size(), 2u);
    EXPECT_EQ(review.pairs[review.alternatives.at(3)[0]].directId, 1u);
    EXPECT_EQ(review.pairs[review.alternatives.at(3)[1]].directId, 2u);
    EXPECT_EQ(review.roomsOfDirect.at(1), (std::array<std::uint64_t, 3>{3, 0, 0}));
    EXPECT_EQ(review.whyIndex.at(4), 0u);
    EXPECT_EQ(review.whyIndex.count(3), 0u);
}

TEST(RoomMatchReview, CandidatesOfAnAmbiguousRoom)
{
    Kit kit;
    kit.direct("snare_1");
    kit.direct("snare 01");
    kit.room("snare room 01");
    const auto review = rm::match(kit.input);
    ASSERT_EQ(review.whys.size(), 1u);
    const auto& why = review.whys[0];
    EXPECT_EQ(why.code, rm::WhyCode::Ambiguous);
    ASSERT_EQ(why.candidates.size(), 2u);
    EXPECT_EQ(why.candidates[0].directId, 2u);  // "snare 01" before "snare 1"
    EXPECT_EQ(why.candidates[1].directId, 1u);
    EXPECT_DOUBLE_EQ(why.candidates[0].score, 1.0);
    EXPECT_DOUBLE_EQ(why.candidates[1].score, 1.0);
}

TEST(RoomMatchReview, WhysComeInReviewOrder)
{
    Kit kit;
    kit.direct("abc");
    kit.room("Zed", 2);
    kit.room("zed", 1);
    kit.room("Yak", 1);
    kit.room("nothing", 3, 7);  // an articulation without directs
    const auto review = rm::match(kit.input);
    EXPECT_EQ(reasonsOf(review), (std::vector<Reason>{{4, 0}, {3, 0}, {2, 0}, {5, 0}}));
    EXPECT_TRUE(review.whys[3].candidates.empty());
}

TEST(RoomMatchReview, OffersAreCappedAndThePreferredDirectComesFirst)
{
    Kit kit;
    for (int i = 0; i < 12; ++i)
        kit.direct("kick " + std::string(1, static_cast<char>('a' + i)) + " 1");
    kit.room("kick room 1");
    const auto review = rm::match(kit.input);
    ASSERT_EQ(review.whys.size(), 1u);
    const auto& why = review.whys[0];
    EXPECT_EQ(why.code, rm::WhyCode::NoNameFit);
    ASSERT_EQ(why.candidates.size(), 8u);
    for (std::size_t i = 1; i < why.candidates.size(); ++i)
        EXPECT_LT(why.candidates[i - 1].directId, why.candidates[i].directId);  // equal scores: name order
}

TEST(RoomMatchReview, AHeldDirectIsOfferedAgain)
{
    Kit kit;
    kit.direct("kick 1");
    kit.room("kick room 1");
    kit.room("kick room 1", 1);
    kit.input.held.insert(2);
    kit.input.held.insert(3);
    const auto review = rm::match(kit.input);
    ASSERT_EQ(review.whys.size(), 2u);
    for (const auto& why : review.whys) {
        EXPECT_EQ(why.code, rm::WhyCode::Held);
        ASSERT_FALSE(why.candidates.empty());
        EXPECT_EQ(why.candidates[0].directId, 1u);
        EXPECT_EQ(why.candidates[0].holderRoomId, 0u);
    }
}

TEST(RoomMatchReview, TextsOfTheReasons)
{
    EXPECT_EQ(rm::whyText(rm::WhyCode::ReadingsDisagree),
              "its name reads more than one way, and the readings don\xE2\x80\x99t name the same direct sample");
    EXPECT_EQ(rm::whyText(rm::WhyCode::Held), "held for you to check, so pick its direct sample");
    EXPECT_EQ(rm::whyText(static_cast<rm::WhyCode>(42)), rm::whyText(rm::WhyCode::NoNameFit));
}

// ---- properties on generated kits -------------------------------------------

class RoomMatchGeneratedKits : public ::testing::TestWithParam<unsigned> {};

TEST_P(RoomMatchGeneratedKits, EndOfCallInvariants)
{
    const auto input = generateKit(GetParam(), 160);
    const auto review = rm::match(input);
    checkInvariants(input, review);
    EXPECT_EQ(rm::match(input), review);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoomMatchGeneratedKits, ::testing::Range(1u, 25u));

// Names of arbitrary bytes (separators, the engine's own mark bytes, broken
// UTF-8) never break the promises.
TEST_P(RoomMatchGeneratedKits, ArbitraryBytesInNames)
{
    std::mt19937 rng(GetParam());
    rm::MatchInput input;
    const char alphabet[] = {'a', 'b', 'o', 'h', 'r', 'm', '0', '1', '2', ' ', '_', '#', '\x1C', '\x1D', '\x1E', '\x1F',
                             '\xC3', '\x84', '\xFF', 'R', 'O', 'M', '.'};
    for (std::uint64_t i = 0; i < 60; ++i) {
        rm::Sample s;
        s.id = 1 + rng() % 70;
        s.channel = static_cast<std::int32_t>(rng() % 5) - (rng() % 7 == 0 ? 1 : 0);
        s.articulation = 1 + rng() % 2;
        s.matchable = rng() % 4 != 0;
        const std::size_t length = rng() % 24;
        for (std::size_t k = 0; k < length; ++k)
            s.name.push_back(alphabet[rng() % sizeof alphabet]);
        if (rng() % 5 == 0)
            s.name += ".wav";
        input.samples.push_back(std::move(s));
    }
    const auto review = rm::match(input);
    checkInvariants(input, review);
    EXPECT_EQ(rm::match(input), review);
}
