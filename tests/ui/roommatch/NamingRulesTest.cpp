// Naming-rule inference, acceptance and application, label lookups, and the
// Review cases they lead to.
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace roommatch_test;
using W = rm::Words;

namespace {

// Carries one kit through the engine up to the stage before rule inference. Fill the kit first,
// then call throughPairLoop, and only then use run or rules: run is null until that call. It
// points to the run obtained from staged, so it must not be used after staged is replaced.
struct RuleRun {
    Kit kit;
    std::unique_ptr<Staged> staged;
    rm::Run* run = nullptr;

    rm::Run& throughPairLoop()
    {
        staged = std::make_unique<Staged>(kit);
        run = &staged->searched();
        return *run;
    }
    // Rules store label ids, which mean something only with this run's label table. Resolving them
    // to words lets the tests compare readable pairs in the order the rules were stored.
    std::vector<std::pair<W, W>> rules(int pass, int channel) const
    {
        std::vector<std::pair<W, W>> out;
        for (const auto& r : run->inferredRules[pass][channel])
            out.emplace_back(run->labels.tokens[r.directLabel], run->labels.tokens[r.roomLabel]);
        return out;
    }
};

TEST(RoomMatchRuleInference, EmptyDirectLabelAndAddedRoomLabel)
{
    RuleRun t;
    for (int i = 1; i <= 3; ++i)
        t.kit.direct("snare 0" + std::to_string(i));
    for (int i = 1; i <= 3; ++i)
        t.kit.room("snare 0" + std::to_string(i) + " verb");
    auto& run = t.throughPairLoop();
    run.namingRulePasses();
    EXPECT_EQ(t.rules(0, 1), (std::vector<std::pair<W, W>>{{W{}, W{"verb"}}}));
    const auto& rule = run.inferredRules[0][1][0];
    EXPECT_EQ(rule.support, 3u);
    EXPECT_EQ(rule.articulations, (rm::ArenaSet<std::uint64_t>{1}));
    EXPECT_EQ(run.labels.roomText[rule.roomLabel], "verb");
    // Directs were added first, so they are records 0 to 2 and the rooms 3 to 5; room r belongs to
    // direct r - 3.
    for (rm::Record r = 3; r < 6; ++r) {
        EXPECT_EQ(run.nameProposals.at(r).direct, static_cast<std::int32_t>(r - 3));
        EXPECT_EQ(run.nameProposals.at(r).pass, 0);
    }
}

TEST(RoomMatchRuleInference, SharedKeysAndSingleVotesMakeNoRule)
{
    // The snare names give verb and hall one vote each. The two kick rooms could add a second vote
    // to both, but without their last word both read kick 1, so neither identifies its direct and
    // no rule arises.
    RuleRun t;
    t.kit.direct("snare 01");
    t.kit.direct("snare 02");
    t.kit.room("snare 01 verb");  // supported by one pair only
    t.kit.room("snare 02 hall");
    t.kit.room("kick 1 verb");    // two room names equal once a window is cut
    t.kit.room("kick 1 hall");
    t.kit.direct("kick 1");
    auto& run = t.throughPairLoop();
    run.namingRulePasses();
    EXPECT_TRUE(t.rules(0, 1).empty());
}

// A kit of three articulations for the acceptance checks; votes are handed in directly.
struct RoomMatchAcceptance : ::testing::Test {
    RuleRun t;
    // Keyed by the ids of the direct and room label; the value holds the (direct, room) record
    // pairs that voted. acceptRules reads it to find the articulations behind a candidate.
    rm::ArenaMap<std::pair<std::uint32_t, std::uint32_t>, rm::ArenaSet<std::pair<rm::Record, rm::Record>>> votes;

    void SetUp() override
    {
        for (int i = 1; i <= 3; ++i) {
            t.kit.direct("kick close " + std::to_string(i));
            t.kit.room("kick room " + std::to_string(i));
        }
        for (int i = 1; i <= 2; ++i) {
            t.kit.direct("tom close " + std::to_string(i), 2);
            t.kit.room("tom room " + std::to_string(i), 1, 2);
        }
        t.kit.direct("hat close 1", 9);  // an articulation without rooms on the channel
        t.throughPairLoop();
    }
    rm::InferredRule candidate(const W& direct, const W& room, rm::Record votingDirect)
    {
        auto& labels = t.run->labels;
        rm::InferredRule r{labels.intern(direct), labels.intern(room), 2, 0, 0, {}};
        // Assigning replaces an earlier vote for the same label pair, so a test can hand one rule
        // to another voter. Room 99 is no record of this 11-record kit; only the voting direct
        // steers the outcome. The support of 2 set above is the same for every candidate.
        votes[{r.directLabel, r.roomLabel}] = {{votingDirect, 99}};
        return r;
    }
    std::vector<std::pair<W, W>> accept(std::vector<rm::InferredRule> candidates)
    {
        std::vector<std::pair<W, W>> out;
        for (const auto& r : t.run->acceptRules(0, 1, std::move(candidates), votes))
            out.emplace_back(t.run->labels.tokens[r.directLabel], t.run->labels.tokens[r.roomLabel]);
        return out;
    }
};

// These numbers follow the order of the calls in SetUp: three kick pairs take records 0 to 5, two
// tom pairs 6 to 9, and the hat comes last. Adding or moving a sample there shifts them.
constexpr rm::Record kKick = 0;  // "kick close 1", articulation 1
constexpr rm::Record kTom = 6;   // "tom close 1", articulation 2
constexpr rm::Record kHat = 10;  // "hat close 1", articulation 9

TEST_F(RoomMatchAcceptance, CommonLabelsAndTheirArticulations)
{
    auto kick = candidate({"close"}, {"room"}, kKick);
    EXPECT_EQ(accept({kick}), (std::vector<std::pair<W, W>>{{W{"close"}, W{"room"}}}));
    const auto accepted = t.run->acceptRules(0, 1, {kick}, votes);
    EXPECT_EQ(accepted[0].articulations, (rm::ArenaSet<std::uint64_t>{1}));  // two toms are too few
    // The labels are the same as before, so this overwrites the kick's vote. Now only articulation
    // 2 has voted, and with two directs and two rooms it is too small to carry the rule.
    auto tom = candidate({"close"}, {"room"}, kTom);
    EXPECT_TRUE(accept({tom}).empty());
    auto hat = candidate({"top"}, {"amb"}, kHat);
    const auto unvoted = t.run->acceptRules(0, 1, {hat}, votes);
    ASSERT_EQ(unvoted.size(), 1u);  // no voting articulation has rooms here: no test, no articulation
    EXPECT_TRUE(unvoted[0].articulations.empty());
}

TEST_F(RoomMatchAcceptance, LabelsThatAreNoMicLabels)
{
    // The hat votes in these cases because its articulation has no rooms on the channel, which
    // switches off the test for common labels. What remains is the check of the words: a label
    // that starts with a number and a word such as soft are both turned down.
    EXPECT_TRUE(accept({candidate({"1", "top"}, {"amb"}, kHat)}).empty());
    EXPECT_TRUE(accept({candidate({"top"}, {"soft"}, kHat)}).empty());
    EXPECT_TRUE(accept({candidate({"kit1"}, {"kit2"}, kHat)}).empty());  // differ by a take number
    EXPECT_EQ(accept({candidate({"oh1"}, {"oh2"}, kHat)}).size(), 1u);  // differ by a mic index
    EXPECT_EQ(accept({candidate({"oh", "1"}, {"oh", "2"}, kHat)}).size(), 1u);
}

TEST_F(RoomMatchAcceptance, ChannelLettersAfterAMicWordAreMicLabels)
{
    // The letters a and b would be no mic labels alone; behind a mic word they count as channel
    // letters, even if the two mic words differ.
    EXPECT_EQ(accept({candidate({"top", "a"}, {"top", "b"}, kHat)}).size(), 1u);
    EXPECT_EQ(accept({candidate({"top", "a"}, {"amb", "b"}, kHat)}).size(), 1u);
}

TEST_F(RoomMatchAcceptance, CompatibilityWithRulesAcceptedBefore)
{
    const auto first = candidate({}, {"room"}, kHat);
    const auto sameRoom = candidate({"close"}, {"room"}, kHat);
    const auto otherRoom = candidate({"close"}, {"amb"}, kHat);
    // Candidates are checked in list order against those already accepted. The second claims the
    // room label of the first for another direct label and is dropped; the third brings a room
    // label of its own and stays.
    EXPECT_EQ(accept({first, sameRoom, otherRoom}),
              (std::vector<std::pair<W, W>>{{W{}, W{"room"}}, {W{"close"}, W{"amb"}}}));
    votes.clear();
    const auto base = candidate({"top"}, {"room", "hall"}, kHat);
    const auto shares = candidate({"top"}, {"oh", "hall"}, kHat);
    const auto reordered = candidate({"top"}, {"hall", "room"}, kHat);
    const auto disjoint = candidate({"top"}, {"amb"}, kHat);
    // With one direct label, room labels must hold the same words or share none. Oh hall has only
    // hall in common with room hall and is dropped, while hall room and amb pass.
    EXPECT_EQ(accept({base, shares, reordered, disjoint}),
              (std::vector<std::pair<W, W>>{{W{"top"}, W{"room", "hall"}}, {W{"top"}, W{"hall", "room"}}, {W{"top"}, W{"amb"}}}));
}

TEST_F(RoomMatchAcceptance, HitWordRules)
{
    auto rim = candidate({"center"}, {"rim"}, kHat);
    const auto accepted = t.run->acceptRules(0, 1, {rim}, votes);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].hitWords, 1);
    // A hit word beside a mic label that is not one: rejected.
    EXPECT_TRUE(accept({candidate({"top"}, {"rim", "room"}, kHat)}).empty());
}

TEST(RoomMatchLabelLookups, LabelEndsInIndex)
{
    RuleRun t;
    const auto glued = t.kit.room("snare room1");
    const auto spaced = t.kit.room("snare room 1");
    const auto word = t.kit.room("snare room one");
    t.kit.direct("snare");
    auto& run = t.throughPairLoop();
    std::vector<rm::TokenList> split(run.n);
    // The lookup needs tokens with numbers split off, so room1 becomes room and 1. The list is
    // indexed by record and must cover all samples.
    for (rm::Record r = 0; r < run.n; ++r)
        split[r] = rm::tokenize(run.samples[r].name, true);
    rm::MicWordClasses classes;
    EXPECT_TRUE(run.labelEndsInIndex(classes, split, glued, 1, W{"room"}));
    EXPECT_FALSE(run.labelEndsInIndex(classes, split, spaced, 1, W{"room"}));
    EXPECT_FALSE(run.labelEndsInIndex(classes, split, word, 1, W{"room"}));
    EXPECT_FALSE(run.labelEndsInIndex(classes, split, glued, 1, W{}));
    EXPECT_FALSE(run.labelEndsInIndex(classes, split, glued, 1, W{"snare"}));
    // A number after a space counts only once the word is marked Flexible, and only for the marked
    // side: the same lookup with side 0 still fails.
    classes.side[1]["room"].kind = rm::MicWordKind::Flexible;
    EXPECT_TRUE(run.labelEndsInIndex(classes, split, spaced, 1, W{"room"}));
    EXPECT_FALSE(run.labelEndsInIndex(classes, split, spaced, 0, W{"room"}));
}

TEST(RoomMatchGroupSearchInputs, MicWordsAndSkeletons)
{
    RuleRun t;
    const auto a = t.kit.direct("kick oh rooma 1");
    t.kit.direct("kick oh rooma 2");
    t.kit.room("x", 3);
    t.kit.add("y", -1);
    auto& run = t.throughPairLoop();
    EXPECT_EQ(run.roomChannels, (rm::ArenaSet<std::int32_t>{3}));
    // Rooma is reduced to room in the first list. The second keeps only tokens that are mic words
    // exactly as they stand, which leaves oh.
    EXPECT_EQ(run.micWordsBySample[a], (W{"oh", "room"}));
    EXPECT_EQ(run.exactMicWordsBySample[a], (W{"oh"}));
    EXPECT_EQ(run.keysByArticulation.at(1).size(), 1u);
    EXPECT_EQ(run.misplacementMemo.size(), 4u * run.n);
}

// ---- whole Reviews -----------------------------------------------------------

Kit series(std::vector<std::string> directs, std::vector<std::string> rooms, int channel = 1)
{
    // Ids count from 1 in the order of adding, directs before rooms. With three directs the rooms
    // are therefore 4 to 6, which the expected ids below rely on.
    Kit kit;
    for (const auto& d : directs)
        kit.direct(d);
    for (const auto& r : rooms)
        kit.room(r, channel);
    return kit;
}

TEST(RoomMatchRuleReview, CloseAndRoomNamingRule)
{
    const auto review = rm::match(
        series({"Snare Close 01", "Snare Close 02", "Snare Close 03"}, {"Snare Room 01", "Snare Room 02", "Snare Room 03"}).input);
    ASSERT_EQ(review.pairs.size(), 3u);
    for (const auto& p : review.pairs)
        EXPECT_EQ(p.source, rm::PairSource::LabelMatch);
    ASSERT_EQ(review.rules.size(), 1u);
    // The label texts keep the spelling of the names, not the lower case of the tokens. The two
    // counts agree here because all three supporting name pairs became pairs.
    EXPECT_EQ(review.rules[0], (rm::NamingRule{1, "Close", "Room", 3, 3, 0}));
    EXPECT_TRUE(review.whys.empty());
    EXPECT_TRUE(review.offers.empty());
}

TEST(RoomMatchRuleReview, DryAgainstVerbIsOfferedNotPaired)
{
    const auto review = rm::match(
        series({"snare 01 dry", "snare 02 dry", "snare 03 dry"}, {"snare 01 verb", "snare 02 verb", "snare 03 verb"}).input);
    EXPECT_TRUE(review.pairs.empty());
    ASSERT_EQ(review.whys.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(review.whys[i].code, rm::WhyCode::InOfferedPattern);
        ASSERT_FALSE(review.whys[i].candidates.empty());
        EXPECT_EQ(review.whys[i].candidates[0].directId, i + 1);
        EXPECT_DOUBLE_EQ(review.whys[i].candidates[0].score, 1.0);
    }
    ASSERT_EQ(review.offers.size(), 1u);
    const auto& offer = review.offers[0];
    // The key starts with a letter for the channel, A for 1 and B for 2, followed by the direct
    // and room texts. The pairs below list the room id first.
    EXPECT_EQ(offer.key, "A:dry>verb");
    EXPECT_EQ(offer.articulations, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(offer.pairs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4, 1}, {5, 2}, {6, 3}}));
}

TEST(RoomMatchRuleReview, OfferWithAnEmptyDirectText)
{
    const auto review = rm::match(series({"snare 01", "snare 02", "snare 03"}, {"snare 01 verb", "snare 02 verb", "snare 03 verb"}, 2).input);
    ASSERT_EQ(review.offers.size(), 1u);
    EXPECT_EQ(review.offers[0].key, "B:>verb");
    EXPECT_EQ(review.offers[0].channel, 2);
}

TEST(RoomMatchRuleReview, HitWordsAreSuggestedAndWait)
{
    const auto review = rm::match(
        series({"snare center 01", "snare center 02", "snare center 03"}, {"snare rim 01", "snare rim 02", "snare rim 03"}).input);
    EXPECT_TRUE(review.pairs.empty());
    EXPECT_TRUE(review.offers.empty());
    ASSERT_EQ(review.whys.size(), 3u);
    for (const auto& why : review.whys)
        EXPECT_EQ(why.code, rm::WhyCode::ArticulationWord);
    ASSERT_EQ(review.rules.size(), 1u);
    // The rule is reported with its support of 3, but its second count is 0 because nothing was
    // paired, and the last value marks it as a hit-word rule.
    EXPECT_EQ(review.rules[0], (rm::NamingRule{1, "center", "rim", 3, 0, 1}));
}

TEST(RoomMatchRuleReview, TwoDirectsWithOneKeyAndUnrelatedNames)
{
    auto kit = series({"snare 01", "snare_1", "abc"}, {"snare room 01", "xyz"});
    const auto review = rm::match(kit.input);
    ASSERT_EQ(review.whys.size(), 2u);
    // Separator and zero padding do not count, so snare 01 and snare_1 fit the room equally well
    // and both are listed instead of one being picked.
    EXPECT_EQ(review.whys[0].roomId, 4u);
    EXPECT_EQ(review.whys[0].code, rm::WhyCode::Ambiguous);
    ASSERT_EQ(review.whys[0].candidates.size(), 2u);
    EXPECT_EQ(review.whys[0].candidates[0].directId, 1u);
    EXPECT_EQ(review.whys[0].candidates[1].directId, 2u);
    EXPECT_EQ(review.whys[1].roomId, 5u);
    EXPECT_EQ(review.whys[1].code, rm::WhyCode::NoNameFit);
    EXPECT_TRUE(review.whys[1].candidates.empty());
}

TEST(RoomMatchRuleReview, APairWithAPatternBreakerIsDisputed)
{
    // kick 5 is the one direct that does not pad its number: its name pair is disputed.
    const auto review = rm::match(series({"kick 01", "kick 02", "kick 03", "kick 04", "kick 5"},
                                         {"kick 01 room", "kick 02 room", "kick 03 room", "kick 04 room", "kick 5 room"})
                                      .input);
    EXPECT_EQ(review.pairs.size(), 4u);
    ASSERT_EQ(review.whys.size(), 1u);
    const auto& why = review.whys[0];
    EXPECT_EQ(why.roomId, 10u);
    EXPECT_EQ(why.code, rm::WhyCode::Ambiguous);
    ASSERT_FALSE(why.candidates.empty());
    EXPECT_EQ(why.candidates[0].directId, 5u);
    // The disputed direct is still marked as the preferred candidate, but the rule below counts
    // only the four undisputed pairs.
    EXPECT_EQ(why.candidates[0].preferred, 1);
    ASSERT_EQ(review.rules.size(), 1u);
    EXPECT_EQ(review.rules[0], (rm::NamingRule{1, "", "room", 4, 4, 0}));
}

}  // namespace
