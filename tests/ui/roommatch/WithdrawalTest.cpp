/*
 * Checks the tests that can take a proposed pair of room and direct back again. Each pair is
 * written as {room, direct}, both being indexes into the sample list. The checks read shared
 * tables through a context object, so a test changes one table, asks again and sees the new
 * verdict. Besides the verdict, some of them leave a reason code or a held pair behind, which is
 * checked as well.
 */
#include "ui/roommatch/Withdrawal.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;
using W = rm::Words;

TEST(RoomMatchWithdrawal, LabelWords)
{
    EXPECT_EQ(rm::ruleLabelWords(W{"room", "1"}), (W{}));
    // 007x stays because it is not a pure number, while 12 goes. The lone letter l goes too, as
    // does the single byte \xC3 in the next case.
    EXPECT_EQ(rm::ruleLabelWords(W{"oh", "l", "verb", "007x", "12"}), (W{"verb", "007x"}));
    EXPECT_EQ(rm::ruleLabelWords(W{"rooma", "\xC3", "hall2", "amb"}), (W{}));
}

TEST(RoomMatchWithdrawal, OddOneOutMarks)
{
    std::vector<rm::TokenList> tokens;
    for (auto name : {"kick room 1", "kick room 2", "kick room 3", "kick 4 room", "snare room", "snare 1 room", "snare 2 room"})
        tokens.push_back(rm::tokenize(name, false));
    const W label{"room"};
    // Three with the number after the label, one before it: only the fourth is marked.
    auto marks = rm::oddOneOutMarks(tokens, label, {{0, 9}, {1, 9}, {2, 9}, {3, 9}});
    EXPECT_EQ(marks.at(0), -1);
    EXPECT_EQ(marks.at(3), 1);
    // Two of three are a majority too: the third is the odd one out.
    marks = rm::oddOneOutMarks(tokens, label, {{0, 9}, {1, 9}, {3, 9}});
    // The majority gets -1 and the odd one out 1. Names 0 and 1 carry the number after "room",
    // name 3 before it.
    EXPECT_EQ(marks.at(0), -1);
    EXPECT_EQ(marks.at(1), -1);
    EXPECT_EQ(marks.at(3), 1);
    // Two and two: nothing dominates, nobody is marked.
    EXPECT_TRUE(rm::oddOneOutMarks(tokens, label, {{0, 9}, {1, 9}, {5, 9}, {6, 9}}).empty());
    // A name without digits gets no class.
    marks = rm::oddOneOutMarks(tokens, label, {{0, 9}, {1, 9}, {4, 9}});
    // "snare room" has no digits, so it is neither marked nor counted, and the two others still
    // form a majority.
    EXPECT_EQ(marks.count(4), 0u);
    EXPECT_EQ(marks.at(0), -1);
}

namespace {

// Owns the tables that a rule check reads and writes. The context works on these very objects, so
// the struct must stay alive and in place while a context made from it is in use.
struct WithdrawalTables {
    std::vector<rm::Sample> samples;
    std::vector<rm::TokenList> tokens;
    rm::ArenaMap<std::uint64_t, std::vector<rm::Record>> directs;
    rm::ArenaMap<std::uint64_t, rm::ArenaHashMap<std::string, std::uint64_t>> bandCounts;
    rm::ArenaHashSet<rm::Record> breakers;
    rm::ArenaHashMap<rm::Record, std::vector<rm::Record>> byNew, byMarkers;
    rm::ArenaHashMap<rm::Record, rm::WordMatch> matches;
    rm::ArenaMap<rm::GroupKey, rm::ArenaHashMap<std::string, std::vector<rm::Record>>> keyIndex;
    rm::ArenaHashMap<rm::Record, std::string> roomKeys;
    rm::ArenaMap<rm::Record, rm::WhyCode> reasons;
    std::vector<rm::RecordPair> held;
    bool conflict = false;

    void add(std::uint64_t id, const std::string& name, int channel)
    {
        rm::Sample s;
        s.id = id;
        s.name = name;
        s.channel = channel;
        samples.push_back(s);
        tokens.push_back(rm::tokenize(name, false));
        // Channel 0 makes a sample a direct; its record number is its index in samples, taken
        // after the push.
        if (channel == 0)
            directs[1].push_back(static_cast<rm::Record>(samples.size() - 1));
    }
    rm::RuleCheckContext context()
    {
        // The fields are filled by position, so their order here must follow the declaration. The
        // lambda reads conflict at each call, which lets a test switch it after the context is
        // built.
        return rm::RuleCheckContext{samples, tokens, directs, bandCounts, breakers, byNew, byMarkers, matches,
                                    [this](rm::Record, rm::Record) { return conflict; }, keyIndex, roomKeys, reasons, held};
    }
};

}  // namespace

TEST(RoomMatchWithdrawal, RuleChecksInOrder)
{
    WithdrawalTables t;
    t.add(1, "kick 01", 0);       // 0
    t.add(2, "kick 02 amb", 0);   // 1
    t.add(3, "kick 01 amb", 1);   // 2 room
    t.add(4, "kick 03", 0);       // 3
    const rm::ArenaHashMap<rm::Record, std::int32_t> noMarks;
    auto ctx = t.context();
    // The label word amb is carried by some direct of the band but not by direct 0.
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{"amb"}, noMarks, {2, 0}));
    EXPECT_EQ(t.reasons.at(2), rm::WhyCode::Ambiguous);
    EXPECT_TRUE(t.held.empty());
    // A word no direct of the band uses never fires.
    t.reasons.clear();
    EXPECT_FALSE(rm::ruleCheckFails(ctx, W{"hall"}, noMarks, {2, 0}));
    EXPECT_TRUE(t.reasons.empty());
    // An odd one out is withdrawn and held.
    const rm::ArenaHashMap<rm::Record, std::int32_t> marks{{2, 1}};
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, marks, {2, 0}));
    EXPECT_EQ(t.held.size(), 1u);
    // A marked direct pairs only with a marked room.
    t.breakers.insert(0);
    // Direct 0 is marked while room 2 is not, so the pair fails; once both are marked it passes.
    // The set is then emptied so that later steps fail for their own reason.
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.breakers.insert(2);
    EXPECT_FALSE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.breakers.clear();
    // Fit lists: two different directs with nothing excluded fire.
    t.byNew[2] = {0, 3};
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    // A single entry equal to the pair's own direct confirms it, and it can stay in place for the
    // following steps.
    t.byNew[2] = {0};
    EXPECT_FALSE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    // Word searches.
    t.matches[2].exact = {0};
    t.matches[2].plain = {0, 3};
    // The exact list names direct 0 alone and decides, although the plain list is ambiguous. Once
    // exact is empty, plain with 0 and 3 is consulted and the pair fails.
    EXPECT_FALSE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.matches[2].exact = {};
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.matches.clear();
    // The variant search of a room is kept under its record plus kVariantFlag, and two exact
    // directs there are enough to fail the pair.
    t.matches[2 + rm::kVariantFlag].exact = {0, 3};
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.matches.clear();
    t.conflict = true;
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.conflict = false;
    // Key test: needs an entry for the group, a room key and directs under it.
    t.keyIndex[{1, 1}]["kick\x1F" "1\x1F"] = {0, 3};
    // The index entry alone does nothing, because room 2 has no key yet. With the key set, the two
    // directs 0 and 3 under it fail the pair, and direct 0 alone passes.
    EXPECT_FALSE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.roomKeys[2] = "kick\x1F" "1\x1F";
    EXPECT_TRUE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
    t.keyIndex[{1, 1}]["kick\x1F" "1\x1F"] = {0};
    EXPECT_FALSE(rm::ruleCheckFails(ctx, W{}, noMarks, {2, 0}));
}

TEST(RoomMatchWithdrawal, WordMatchDisputes)
{
    // The exact list decides when it has entries, otherwise the plain list does. The deciding list
    // disputes 5 if it holds another record, alone or beside 5; two empty lists dispute nothing.
    EXPECT_FALSE(rm::wordMatchDisputes({{5}, {5, 6}}, 5));
    EXPECT_TRUE(rm::wordMatchDisputes({{6}, {6}}, 5));
    EXPECT_FALSE(rm::wordMatchDisputes({{}, {5}}, 5));
    EXPECT_TRUE(rm::wordMatchDisputes({{5, 6}, {5, 6}}, 5));
    EXPECT_FALSE(rm::wordMatchDisputes({{}, {}}, 5));
}

TEST(RoomMatchWithdrawal, DirectClaimsAndGroups)
{
    std::vector<rm::Sample> samples(4);
    for (std::size_t i = 0; i < 4; ++i) {
        // Ids start at 10 so that they differ from the indexes: record 0 has id 10, and the claim
        // key {10, 1} means its id with channel 1.
        samples[i].id = 10 + i;
        samples[i].channel = i == 0 ? 0 : 1;
        samples[i].articulation = 7;
    }
    rm::ArenaSet<rm::DirectChannelKey> claimed;
    rm::ArenaMap<rm::DirectChannelKey, rm::Record> assigned;
    rm::ArenaMap<rm::DirectChannelKey, std::vector<rm::Record>> lists;
    rm::ArenaMap<rm::Record, rm::WhyCode> reasons;
    rm::ClaimContext claims{samples, claimed, assigned, lists, reasons};
    EXPECT_FALSE(rm::directContested(claims, {1, 0}));
    EXPECT_EQ(lists.count({10, 1}), 1u);  // looked up, so added
    // Rooms 1 and 2 both want the direct with id 10, which makes it contested.
    lists[{10, 1}] = {1, 2};
    EXPECT_TRUE(rm::directContested(claims, {1, 0}));
    EXPECT_EQ(reasons.at(1), rm::WhyCode::SharedDirect);
    assigned[{10, 1}] = 3;
    EXPECT_TRUE(rm::directContested(claims, {1, 0}));
    EXPECT_EQ(reasons.at(1), rm::WhyCode::DirectTaken);  // the last check decides

    rm::ArenaMap<rm::GroupKey, std::uint8_t> marks;
    rm::ArenaSet<rm::Record> flagged{2};
    rm::GroupDoubtContext groups{marks, samples, flagged, reasons};
    // Room 1 is not in flagged and its group {7, 1}, articulation and channel, has no mark yet.
    // The lookup adds that mark with value 0.
    EXPECT_FALSE(rm::groupDoubtful(groups, {1, 0}));
    EXPECT_EQ(marks.at({7, 1}), 0);
    EXPECT_TRUE(rm::groupDoubtful(groups, {2, 0}));
    // A mark on the group makes room 1 doubtful although it is not flagged itself, and Ambiguous
    // replaces the DirectTaken left by the claim test above.
    marks[{7, 1}] = 1;
    EXPECT_TRUE(rm::groupDoubtful(groups, {1, 0}));
    EXPECT_EQ(reasons.at(1), rm::WhyCode::Ambiguous);
}
