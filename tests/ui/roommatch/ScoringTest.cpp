#include "ui/roommatch/Orderings.h"
#include "ui/roommatch/Scoring.h"

#include "TestNames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace rm = kv6::ui::zemedit::logic::roommatch;
using W = rm::Words;

struct ScoreCase {
    W room;
    W direct;
    double score;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << roommatch_test::label(c.room) << "_vs_" << roommatch_test::label(c.direct); }

class RoomMatchWordRunScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(RoomMatchWordRunScore, IsTwiceTheCommonRunOverBothLengths)
{
    std::vector<std::uint64_t> a, b;
    EXPECT_DOUBLE_EQ(rm::wordRunScore(GetParam().room, GetParam().direct, a, b), GetParam().score);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomMatchWordRunScore,
                         ::testing::Values(ScoreCase{{"kick", "1"}, {"kick", "1"}, 1.0},
                                           ScoreCase{{"kick", "1"}, {"kick", "2"}, 0.5},
                                           ScoreCase{{"kick", "1"}, {"snare", "1"}, 0.5},
                                           ScoreCase{{"kick", "1"}, {"1", "kick"}, 0.5},
                                           ScoreCase{{"kick"}, {"kick", "sub", "1"}, 0.5},
                                           ScoreCase{{}, {"kick"}, 0.0},
                                           ScoreCase{{"a", "b", "c", "d"}, {"a", "x", "c", "d", "y"}, 6.0 / 9.0}));

namespace {

struct Fixture {
    std::vector<rm::Sample> samples;
    rm::ArenaMap<rm::DirectChannelKey, rm::Record> taken, linked;
    rm::ArenaMap<rm::Record, rm::ArenaSet<rm::Record>> allowed;
    std::vector<std::uint64_t> a, b;
    std::vector<rm::WhyCandidate> out;
    W roomWords{"kick", "1"};

    Fixture()
    {
        for (std::uint64_t i = 0; i < 4; ++i) {
            rm::Sample s;
            s.id = 100 + i;
            s.channel = i == 0 ? 1 : 0;
            samples.push_back(s);
        }
    }
    rm::ScoreContext context(std::int64_t expected)
    {
        return rm::ScoreContext{samples, 0, roomWords, taken, linked, allowed, expected, a, b, out};
    }
};

}  // namespace

TEST(RoomMatchScoreCandidate, RefusesADirectTakenOutsideTheEngine)
{
    Fixture f;
    f.taken[{101, 1}] = 3;
    auto ctx = f.context(-1);
    EXPECT_FALSE(rm::scoreCandidate(ctx, 1, W{"kick", "1"}));
    f.linked[{101, 1}] = 0;
    EXPECT_TRUE(rm::scoreCandidate(ctx, 1, W{"kick", "1"}));
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0].holderRoomId, 100u);
    EXPECT_DOUBLE_EQ(f.out[0].score, 1.0);
}

TEST(RoomMatchScoreCandidate, ZeroScoreNeedsAnAllowanceOrTheExpectedPartner)
{
    Fixture f;
    f.roomWords.clear();
    auto ctx = f.context(2);
    EXPECT_FALSE(rm::scoreCandidate(ctx, 1, W{"kick"}));
    EXPECT_TRUE(f.allowed.count(0) == 1 && f.allowed[0].empty());  // an empty entry is made
    EXPECT_TRUE(rm::scoreCandidate(ctx, 2, W{"kick"}));
    EXPECT_EQ(f.out.back().preferred, 1);
    f.allowed[0].insert(3);
    EXPECT_TRUE(rm::scoreCandidate(ctx, 3, W{"kick"}));
    EXPECT_EQ(f.out.back().preferred, 0);
    EXPECT_EQ(f.out.back().holderRoomId, 0u);
}

TEST(RoomMatchOrderings, SampleOrder)
{
    std::vector<rm::Sample> s(5);
    const char* names[] = {"Kick_1", "Kick 1", "kick", "kick 2", "Kick"};
    std::vector<std::string> spaced;
    for (std::size_t i = 0; i < 5; ++i) {
        s[i].name = names[i];
        s[i].id = 10 - i;
        spaced.push_back(rm::spacedName(names[i]));
    }
    std::vector<rm::Record> order{0, 1, 2, 3, 4};
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return rm::sampleLess(spaced, s, a, b); });
    // "kick" (Kick before kick: capitals first) before "kick 1" (Kick 1 before Kick_1) before "kick 2".
    EXPECT_EQ(order, (std::vector<rm::Record>{4, 2, 1, 0, 3}));
}

TEST(RoomMatchOrderings, PairsRulesAndOffers)
{
    std::vector<rm::PairProposal> pairs{{5, 9, 2, rm::PairSource::UserChoice},
                                        {7, 9, 1, rm::PairSource::LabelMatch},
                                        {6, 9, 1, rm::PairSource::StoredRoomPartner},
                                        {1, 10, -1, rm::PairSource::SameName}};
    std::sort(pairs.begin(), pairs.end(), rm::proposalLess);
    EXPECT_EQ(pairs[0].channel, -1);
    EXPECT_EQ(pairs[1].roomId, 6u);
    EXPECT_EQ(pairs[2].roomId, 7u);
    EXPECT_EQ(pairs[3].channel, 2);

    std::vector<rm::NamingRule> rules{{1, "b", "x", 3, 3, 0}, {1, "a", "x", 3, 0, 1}, {1, "z", "x", 9, 0, 0},
                                      {0, "z", "z", 1, 0, 0}};
    std::stable_sort(rules.begin(), rules.end(), rm::namingRuleLess);
    EXPECT_EQ(rules[0].channel, 0);
    EXPECT_EQ(rules[1].support, 9u);
    EXPECT_EQ(rules[2].directLabel, "a");

    rm::PatternOffer upper, lower;
    upper.channel = lower.channel = 1;
    upper.key = "A:Close>Room";
    lower.key = "A:close>room";
    EXPECT_TRUE(rm::offerLess(upper, lower));
}
