// The stages of one (articulation, room channel) pair of the pair loop.
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace roommatch_test;
using W = rm::Words;

namespace {

// Drives single stages of the pair loop by hand on small kits and checks the state each one leaves
// behind. A test adds direct and room names to a Kit, builds a Staged on it and gets back the run
// on which it calls the stages it needs, in order. Results land partly in the PairState passed
// along and partly in the run, so a stage can read what an earlier one wrote. Samples are told
// apart by the Record the kit returned when the name was added, and expected keys are spelled with
// stageKey.
const std::string kUnitMark = "\x1F";

// Ends every part with the mark, the last one too: {"snare", "3"} becomes snare, mark, 3, mark. An
// empty list gives the empty string, and a key of one part still differs from the bare word.
std::string stageKey(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const auto& p : parts)
        s += p + kUnitMark;
    return s;
}

}  // namespace

TEST(RoomMatchMicWordClasses, LearnedPerSide)
{
    Kit kit;
    kit.direct("snare close 01");
    kit.direct("snare close 02");
    kit.direct("kick oh 01");
    // The same suffix in five names: a follows room each time while the last number runs from 1 to
    // 5, hence the suffixCount of 5 below.
    for (int i = 1; i <= 5; ++i)
        kit.room("snare room a 0" + std::to_string(i));
    kit.room("snare rooma 01", 2);
    kit.room("snare room room b", 3);
    Staged s(kit);
    auto& run = s.names();
    const auto& one = run.micWordClassesFor(1);
    // close is seen with two numbers, 1 and 2, and oh with just one, and their kinds come out
    // different. The suffix of oh 01 is stored as 1, without its zero.
    EXPECT_EQ(one.side[0].at("close").kind, rm::MicWordKind::Numbered);
    EXPECT_EQ(one.side[0].at("oh").kind, rm::MicWordKind::Flexible);
    EXPECT_EQ(one.side[0].at("oh").suffix, "1");
    const auto& room = one.side[1].at("room");
    EXPECT_EQ(room.kind, rm::MicWordKind::Flexible);
    EXPECT_EQ(room.suffix, "a");
    EXPECT_EQ(room.suffixCount, 5u);
    EXPECT_FALSE(room.attached);
    EXPECT_TRUE(room.letterSuffix);
    EXPECT_FALSE(room.digitSuffix);
    // rooma is split into room and a; attached records that no separator stood between them,
    // unlike room a in channel 1.
    EXPECT_TRUE(run.micWordClassesFor(2).side[1].at("room").attached);
    // A word twice in one name counts once, with the suffix of its first occurrence.
    const auto& three = run.micWordClassesFor(3).side[1].at("room");
    EXPECT_EQ(three.suffix, "");
    EXPECT_EQ(three.kind, rm::MicWordKind::Bare);
    // Channel 4 has no samples. The lookup must still return classes, with an empty room side.
    EXPECT_TRUE(run.micWordClassesFor(4).side[1].empty());
    // Compares addresses: the lookups for channels 2 to 4 must not have moved or rebuilt the entry
    // of channel 1, since one and room are references into it.
    EXPECT_EQ(&run.micWordClassesFor(1), &one);
}

// One kit whose room names have the mic word spaced from its suffix, glued to it and standing
// alone. The Record members are 0 until SetUp fills them, and 0 is itself a valid record. staged
// is declared last, so it is destroyed before pair and kit.
struct RoomMatchNameKeyFixture : ::testing::Test {
    Kit kit;
    rm::Record close3 = 0, roomA3 = 0, roomGlued = 0, onlyMic = 0;
    rm::PairState pair;
    std::unique_ptr<Staged> staged;

    void SetUp() override
    {
        kit.direct("Snare Close 01");
        kit.direct("Snare Close 02");
        close3 = kit.direct("Snare Close 03");
        kit.room("snare room a 01");
        kit.room("snare room a 02");
        roomA3 = kit.room("Snare Room A 03");
        roomGlued = kit.room("snare rooma 03");
        onlyMic = kit.room("Room");
        // Built once all names are in the kit. The pair is articulation 1 with room channel 1, the
        // one these room names are in.
        staged = std::make_unique<Staged>(kit);
        staged->pair(pair, {1, 1});
    }
    rm::Run& run() { return *staged->run; }
};

TEST_F(RoomMatchNameKeyFixture, KeysAndLabels)
{
    ASSERT_EQ(pair.flexWords, (W{"room"}));
    std::string label;
    // Snare Close 03 gives the parts snare and 3: lower case and without padding. The mic word
    // leaves the key for the label, which keeps the spelling of the name.
    EXPECT_EQ(run().nameKey(pair, close3, 0, 0, &label, rm::TagMode::Plain), stageKey({"snare", "3"}));
    EXPECT_EQ(label, "Close");
    // Cleared before each further call that takes a label, so that an expected text cannot be left
    // over from the call before.
    label.clear();
    // The fourth argument decides whether the suffix goes with room. At 1 the a leaves the key
    // (snare, 3) and joins the label (Room A); at 0, in the next call, it stays (snare, a, 3) and
    // the label is Room.
    EXPECT_EQ(run().nameKey(pair, roomA3, 1, 1, &label, rm::TagMode::Plain), stageKey({"snare", "3"}));
    EXPECT_EQ(label, "Room A");
    label.clear();
    EXPECT_EQ(run().nameKey(pair, roomA3, 1, 0, &label, rm::TagMode::Plain), stageKey({"snare", "a", "3"}));
    EXPECT_EQ(label, "Room");
    label.clear();
    // The argument is still 0, but TagWhole moves the a to the label all the same. TagLetterStays
    // gives this name the same key and label as Plain.
    EXPECT_EQ(run().nameKey(pair, roomA3, 1, 0, &label, rm::TagMode::TagWhole), stageKey({"snare", "3"}));
    EXPECT_EQ(label, "Room A");
    label.clear();
    EXPECT_EQ(run().nameKey(pair, roomA3, 1, 0, &label, rm::TagMode::TagLetterStays), stageKey({"snare", "a", "3"}));
    EXPECT_EQ(label, "Room");
    // The glued rooma must give the same two keys as the spaced room a. A null label asks for the
    // key alone.
    EXPECT_EQ(run().nameKey(pair, roomGlued, 1, 1, nullptr, rm::TagMode::Plain), stageKey({"snare", "3"}));
    EXPECT_EQ(run().nameKey(pair, roomGlued, 1, 0, nullptr, rm::TagMode::Plain), stageKey({"snare", "a", "3"}));
    // With the mic word gone no part is left, so the key is the empty string and not a lone mark.
    EXPECT_EQ(run().nameKey(pair, onlyMic, 1, 1, nullptr, rm::TagMode::Plain), "");
    // A mic word that varies between names is an ordinary part.
    const rm::ArenaSet<std::string> varying{"close"};
    // pair holds just the address of this local set, so the set must outlive the nameKey call
    // below.
    pair.directVarying = &varying;
    label.clear();
    EXPECT_EQ(run().nameKey(pair, close3, 0, 0, &label, rm::TagMode::Plain), stageKey({"snare", "close", "3"}));
    EXPECT_EQ(label, "");
}

TEST(RoomMatchPairByNameKeys, LabelsOfAMatchedPair)
{
    Kit kit;
    for (int i = 1; i <= 3; ++i)
        kit.direct("snare close 0" + std::to_string(i));
    for (int i = 1; i <= 3; ++i)
        kit.room("Snare Room A 0" + std::to_string(i));
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.pairByNameKeys(pair);
    // Records are numbered in the order of adding, directs 0 to 2 and then rooms 3 to 5, so room r
    // belongs to direct r - 3: Snare Room A 02 is 4 and its partner, snare close 02, is 1.
    for (rm::Record r = 3; r < 6; ++r) {
        const auto& o = run.roomOutcomes.at(r);
        EXPECT_EQ(o.status, rm::NameMatch::KeyMatched);
        EXPECT_EQ(o.partner, static_cast<std::int32_t>(r - 3));
        EXPECT_EQ(o.roomLabel, "Room A");
        EXPECT_EQ(o.directLabel, "close");
    }
}

TEST(RoomMatchPairByNameKeys, SeveralMatchesAndReadingsThatDisagree)
{
    Kit kit;
    const auto a = kit.direct("snare 01");
    // Separator and padding do not count in a key, so this name has the same one as snare 01 and
    // the room name snare room 01 meets two directs.
    const auto b = kit.direct("snare_1");
    const auto c = kit.direct("snare a 2");
    const auto d = kit.direct("snare 2");
    const auto two = kit.room("snare room 01");
    // Reads two ways: with the a taken as part of room it is snare 2 and meets d, with the a kept
    // it is snare a 2 and meets c. Each reading has one match, but not the same one.
    const auto split = kit.room("snare room a 2", 2);
    // Only separators, so there is no word to build a key from; the outcome is NoKeyMatch and not
    // an error.
    const auto none = kit.room("__");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.pairByNameKeys(pair);
    // The second room channel gets a PairState of its own. The run is shared and roomOutcomes
    // gathers the results of both pairs, so they are checked after both passes.
    rm::PairState second;
    run.preparePair({1, 2}, second);
    run.pairByNameKeys(second);
    EXPECT_EQ(run.roomOutcomes.at(two).status, rm::NameMatch::SeveralKeyMatches);
    EXPECT_EQ(run.roomOutcomes.at(two).candidates, (rm::ArenaSet<rm::Record>{a, b}));
    EXPECT_EQ(run.roomOutcomes.at(split).status, rm::NameMatch::ReadingsConflict);
    EXPECT_EQ(run.roomOutcomes.at(split).candidates, (rm::ArenaSet<rm::Record>{c, d}));
    EXPECT_EQ(run.roomOutcomes.at(none).status, rm::NameMatch::NoKeyMatch);
}

TEST(RoomMatchPairLoop, SevenFlexibleWordsReadEveryWay)
{
    Kit kit;
    kit.direct("kick oh 1 mic 1 ch 1 amb 1 spot 1 far 1 top 1");
    const auto r = kit.room("kick room a 1");
    Staged s(kit);
    // No PairState is handed in here: pairLoop goes through the pairs itself.
    auto& run = s.numbers();
    run.pairLoop();
    // A conflict with no candidates, unlike the one in the test above, which lists the direct of
    // each reading. Code that reads candidates has to cope with an empty set under this status.
    EXPECT_EQ(run.roomOutcomes.at(r).status, rm::NameMatch::ReadingsConflict);
    EXPECT_TRUE(run.roomOutcomes.at(r).candidates.empty());
    EXPECT_TRUE(run.roomKeys.empty());  // no later stage ran
}

TEST(RoomMatchChannelIndex, StableTokensAndVarying)
{
    Kit kit;
    for (int i = 1; i <= 4; ++i)
        kit.direct("Snare 0" + std::to_string(i));
    kit.room("Snare Snare 01");
    kit.room("Snare Snare 02");
    kit.room("tom x room");
    kit.room("tom y room");
    kit.room("hat room");
    kit.room("hat");
    Staged s(kit);
    auto& run = s.names();
    const auto& index = run.indexForChannel(1);
    EXPECT_EQ(index.sideCount[0], 4u);
    // The value is how often a name carries the token: 1 here, while names such as Snare Snare 01
    // give 2 in LevelTwoAndCommonLists.
    EXPECT_EQ(index.stableTokens[0].at("snare"), 1);
    EXPECT_EQ(index.stableTokens[0].count("1"), 0u);
    // Numbers are held without padding, 01 as 1. The values of the changing place go to varying
    // and not to stableTokens, but the vocabulary still has them.
    EXPECT_EQ(index.varying[0], (rm::ArenaSet<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(index.stableTokens[1].count("snare"), 0u);  // 2 of 6 room names carry it (twice, in 2 of 6)
    // Counts the names with the mic word: tom x room, tom y room and hat room.
    EXPECT_EQ(index.micWordRecords[1].at("room"), 3u);
    EXPECT_EQ(index.vocabulary[0].count("1"), 1u);

    // Shows that names are counted, not occurrences: snare stands four times in these six names,
    // which would be more than half, but in just two of them.
    Kit half;
    half.direct("a x");
    half.direct("b x");
    half.direct("c");
    half.direct("d");
    half.direct("Snare Snare 01");
    half.direct("Snare Snare 02");
    Staged h(half);
    const auto& hi = h.names().indexForChannel(1);
    EXPECT_EQ(hi.stableTokens[0].count("x"), 0u);  // 2 of 6: below half
    EXPECT_EQ(hi.stableTokens[0].count("snare"), 0u);

    // With a single direct name nothing is stable, not even a word it carries twice.
    Kit one;
    one.direct("snare snare");
    Staged o(one);
    EXPECT_TRUE(o.names().indexForChannel(1).stableTokens[0].empty());
}

TEST(RoomMatchChannelIndex, LevelTwoAndCommonLists)
{
    Kit kit;
    kit.direct("Snare Snare 01");
    kit.direct("Snare Snare 02");
    kit.room("snare soft room 1");
    kit.room("snare soft room 2");
    kit.room("snare soft room 3");
    kit.room("snare soft 4");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.buildCommonTokens(pair);
    EXPECT_EQ(pair.index->stableTokens[0].at("snare"), 2);
    // The direct names carry snare twice and the room names once; the level is the larger of the
    // two.
    EXPECT_EQ(pair.commonTokenLevel.at("snare"), 2);
    EXPECT_EQ(pair.commonTokenLevel.count("soft"), 1u);
    EXPECT_TRUE(run.isKeepWord(pair, "soft") == false);  // soft is not on the direct side
    EXPECT_FALSE(run.isKeepWord(pair, "7"));  // a number is never kept for being a variation word
    // Three of the four room names carry room, which is enough to be listed although snare soft 4
    // goes without.
    EXPECT_EQ(pair.commonMicWords[1], (std::vector<std::string>{"room"}));
    EXPECT_TRUE(pair.commonMicWords[0].empty());
}

TEST(RoomMatchChannelIndex, KeepWords)
{
    Kit kit;
    kit.direct("snare soft 1");
    kit.direct("snare soft 2");
    kit.direct("snare copy 3");
    kit.room("snare soft room 1");
    kit.room("snare soft room 2");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.buildCommonTokens(pair);
    EXPECT_TRUE(run.isKeepWord(pair, "soft"));   // a variation word on both sides
    EXPECT_TRUE(run.isKeepWord(pair, "copy"));   // a copy word
    EXPECT_TRUE(run.isKeepWord(pair, "1"));      // varies between names
    EXPECT_FALSE(run.isKeepWord(pair, "snare"));
    // soft stands in two of three direct names and in both room names, yet it is not listed here:
    // it is a keep word, as checked above.
    EXPECT_EQ(pair.commonTokens[0], (std::vector<std::string>{"snare"}));
}

// Tests pairingKey apart from the learning stages. SetUp swaps what the pair has learned for empty
// tables owned by the fixture, and each test then fills in just the word kinds, varying words or
// levels it needs. The pair points to these members, so a change to classes takes effect in the
// next key.
struct RoomMatchPairingKeyFixture : ::testing::Test {
    Kit kit;
    rm::PairState pair;
    rm::MicWordClasses classes;
    rm::ArenaSet<std::string> noVarying;
    rm::ChannelIndex index;
    std::unique_ptr<Staged> staged;
    std::vector<rm::Record> records;

    void SetUp() override
    {
        // The tests pick these names by position, so a new one belongs at the end: 0 is snare 03
        // close, 4 is oh1, 7 is snare snare 1 and 8 is the name without words.
        for (auto name : {"snare 03 close", "snare 3 room", "snare close 03", "oh 1", "oh1", "snare oh l",
                          "snare oh left", "snare snare 1", "__"})
            records.push_back(kit.direct(name));
        kit.room("x");
        staged = std::make_unique<Staged>(kit);
        // The overrides below come after this call, so that what it learns from the nine names
        // does not reach the keys.
        staged->pair(pair, {1, 1});
        pair.classes = &classes;
        pair.directVarying = &noVarying;
        pair.roomVarying.clear();
        pair.index = &index;
    }
    // Leaves both reading switches off and passes null for the flexible and loose outputs; the
    // test of those calls pairingKey directly.
    std::string keyOf(std::size_t i, int side = 0, bool allMic = false, bool* sawVarying = nullptr)
    {
        return staged->run->pairingKey(pair, records[i], side, false, false, allMic, nullptr, nullptr, sawVarying);
    }
};

TEST_F(RoomMatchPairingKeyFixture, MicWordsAndTheirNumbers)
{
    // A number before the mic word is the sample's own and stays. In snare close 03, two checks
    // on, it follows the mic word and goes with it, leaving snare alone.
    EXPECT_EQ(keyOf(0), stageKey({"snare", "3"}));
    // This name was added as a direct sample; side 1 has it read as a room name.
    EXPECT_EQ(keyOf(1, 1), stageKey({"snare", "3"}));
    EXPECT_EQ(keyOf(2), stageKey({"snare"}));
    EXPECT_EQ(keyOf(3), "");
    EXPECT_EQ(keyOf(4), "");
    // As Numbered, oh no longer takes the number after it along, so both oh 1 and oh1 give the key
    // 1 where they were empty before.
    classes.side[0]["oh"].kind = rm::MicWordKind::Numbered;
    EXPECT_EQ(keyOf(3), stageKey({"1"}));
    EXPECT_EQ(keyOf(4), stageKey({"1"}));
    classes.side[0].clear();
    // Without a learned class a single letter after oh still goes with it, while the whole word
    // left in the next name stays in the key.
    EXPECT_EQ(keyOf(5), stageKey({"snare"}));
    EXPECT_EQ(keyOf(6), stageKey({"snare", "left"}));
    EXPECT_EQ(keyOf(8), "");
}

TEST_F(RoomMatchPairingKeyFixture, VaryingMicWordsAndCommonTokens)
{
    rm::ArenaSet<std::string> varying{"close"};
    pair.directVarying = &varying;
    bool saw = false;
    // As a varying word close stays, and so does the 3 that went with it before; saw reports this.
    // With allMic set, the next key drops both again.
    EXPECT_EQ(keyOf(2, 0, false, &saw), stageKey({"snare", "close", "3"}));
    EXPECT_TRUE(saw);
    EXPECT_EQ(keyOf(2, 0, true), stageKey({"snare"}));
    // The level is the number of copies taken out: from snare snare 1, level 1 leaves snare and 1,
    // and level 2 leaves the 1 alone.
    pair.commonTokenLevel["snare"] = 1;
    EXPECT_EQ(keyOf(7), stageKey({"snare", "1"}));
    pair.commonTokenLevel["snare"] = 2;
    EXPECT_EQ(keyOf(7), stageKey({"1"}));
}

TEST_F(RoomMatchPairingKeyFixture, FlexibleWordsAndNeighbours)
{
    classes.side[0]["oh"].kind = rm::MicWordKind::Flexible;
    bool flexible = false, loose = false;
    // For a Flexible word the plain reading drops the 1 of oh1 and raises flexible, and the first
    // switch, in the next key, gives the other reading, which keeps it.
    EXPECT_EQ(staged->run->pairingKey(pair, records[4], 0, false, false, false, &flexible, &loose, nullptr), "");
    EXPECT_TRUE(flexible);
    EXPECT_EQ(staged->run->pairingKey(pair, records[4], 0, true, false, false, nullptr, nullptr, nullptr), stageKey({"1"}));
    // snare oh left: left is a loose neighbour of the mic word.
    EXPECT_EQ(staged->run->pairingKey(pair, records[6], 0, false, false, false, nullptr, &loose, nullptr),
              stageKey({"snare", "left"}));
    EXPECT_TRUE(loose);
    // Both neighbours of oh go: snare is no keep word either.
    EXPECT_EQ(staged->run->pairingKey(pair, records[6], 0, false, true, false, nullptr, nullptr, nullptr), "");
}

TEST(RoomMatchDirectKeyIndex, PadWidthAndPatternBreakers)
{
    // Runs the stages up to the pairing keys, compares the names of the pattern breakers with the
    // expected ones and returns the pad width, 0 meaning none.
    const auto padWidthOf = [](std::vector<std::string> directs, std::vector<std::string> rooms,
                               rm::ArenaSet<std::string> breakers = {}) {
        const Kit kit = kitOf(directs, rooms);
        rm::PairState pair;
        Staged s(kit);
        auto& run = s.pair(pair, {1, 1});
        run.buildCommonTokens(pair);
        run.buildPairingKeys(pair);
        rm::ArenaSet<std::string> broken;
        for (auto r : run.patternBreakers)
            broken.insert(kit.input.samples[r].name);
        // EXPECT and not ASSERT: a fatal assertion may only stand in a function that returns void,
        // and this lambda returns the width.
        EXPECT_EQ(broken, breakers);
        return pair.padWidth;
    };
    EXPECT_EQ(padWidthOf({"kick 01", "kick 02", "kick 03", "kick 04"}, {"kick 5"}), 2u);
    // Four padded names outweigh one, so the width stays 2 and kick 5 is the breaker. It is the
    // direct that is meant: the room name of the same spelling broke nothing in the case above.
    EXPECT_EQ(padWidthOf({"kick 01", "kick 02", "kick 03", "kick 04", "kick 5"}, {"kick 5"}, {"kick 5"}), 2u);
    // Two padded names against one are not enough for a width, and without a width nothing breaks
    // it.
    EXPECT_EQ(padWidthOf({"kick 01", "kick 02", "kick 3"}, {"kick 5"}), 0u);
    // A further number of three digits, 123, neither changes the width nor makes its name a
    // breaker.
    EXPECT_EQ(padWidthOf({"kick 01", "kick 02", "kick 03", "kick 04", "kick 02 123"}, {"kick 5"}), 2u);
    EXPECT_EQ(padWidthOf({"kick 01 7", "kick 2", "kick 3"}, {"kick 5"}), 0u);
}

TEST(RoomMatchDirectKeyIndex, KeysOfDirectsAndRooms)
{
    Kit kit;
    const auto a = kit.direct("snare close 01");
    const auto b = kit.direct("snare close 02");
    const auto r = kit.room("snare room 01");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.buildCommonTokens(pair);
    run.buildPairingKeys(pair);
    const auto& index = run.directKeyIndex.at({1, 1});
    // snare and close are common to the direct names and drop out, so the number alone is the key.
    EXPECT_EQ(index.at(stageKey({"1"})), (std::vector<rm::Record>{a}));
    EXPECT_EQ(index.at(stageKey({"2"})), (std::vector<rm::Record>{b}));
    // room has been seen with one number only and takes it along, and snare is common, so no part
    // is left. The empty key is stored all the same: at would throw if the record had no entry.
    EXPECT_EQ(run.roomKeys.at(r), "");
}

TEST(RoomMatchRoomMarkers, AddedWordsOfTheRoomNames)
{
    const auto markersOf = [](std::vector<std::string> directs, std::vector<std::string> rooms) {
        const Kit kit = kitOf(directs, rooms);
        rm::PairState pair;
        Staged s(kit);
        auto& run = s.pair(pair, {1, 1});
        run.buildAffixesAndMarkers(pair);
        // Copied out because pair and run end with the lambda; as a set, the result does not
        // depend on the order of the markers.
        return rm::ArenaSet<std::string>(pair.markers->begin(), pair.markers->end());
    };
    using S = rm::ArenaSet<std::string>;
    EXPECT_EQ(markersOf({"kick 01", "kick 02", "kick 03"}, {"kick room 01", "kick room 02", "kick room 03"}), S{"room"});
    EXPECT_EQ(markersOf({"snare a", "snare b"}, {"snare a", "snare b"}), S{});
    // A single room name is not enough to make its new word a marker.
    EXPECT_EQ(markersOf({"kick 1"}, {"kick room 1"}), S{});
    // Two of four names, exactly half, are enough for amb; one of three in the next case is not.
    EXPECT_EQ(markersOf({"kick 1"}, {"amb 1", "amb 2", "x 3", "y 4"}), S{"amb"});
    EXPECT_EQ(markersOf({"kick 1"}, {"amb 1", "x 2", "y 3"}), S{});
    const std::vector<std::string> eight{"a1 tone", "a2", "a3", "a4", "a5", "a6", "a7", "a8"};
    // A marker may still occur among the directs if it is rare there: tone in one of eight passes,
    // in two of eight, below, it does not.
    EXPECT_EQ(markersOf(eight, {"tone p", "tone q"}), S{"tone"});
    auto eightTwo = eight;
    eightTwo[1] = "a2 tone";
    EXPECT_EQ(markersOf(eightTwo, {"tone p", "tone q"}), S{});
}

TEST(RoomMatchAddedWords, CandidatesByNewWords)
{
    Kit kit;
    const auto k1 = kit.direct("kick 01");
    kit.direct("kick 02");
    const auto k1c = kit.direct("kick 01 close");
    const auto amb = kit.direct("kick amb 01");
    const auto r1 = kit.room("kick room 01");
    const auto r2 = kit.room("kick 01 room");
    const auto r3 = kit.room("room kick 01");
    const auto r4 = kit.room("room");
    const auto r5 = kit.room("room kick hall 01");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.buildAffixesAndMarkers(pair);
    run.searchAddedWords(pair);
    const auto& found = run.candidatesByNewWords;
    // Without room the name is kick 01, which finds k1. A direct with another word in the same
    // place, kick amb 01, is a candidate as well; in the next check kick 01 close is one in the
    // same way, with the word at the end.
    EXPECT_EQ(found.at(r1), (std::vector<rm::Record>{k1, amb}));
    EXPECT_EQ(found.at(r2), (std::vector<rm::Record>{k1, k1c}));
    EXPECT_EQ(found.at(r3), (std::vector<rm::Record>{k1}));
    // Nothing is left once room is cut out, and the record then has no entry at all, not an empty
    // list.
    EXPECT_EQ(found.count(r4), 0u);
    // Two runs (room, hall): each is cut out with the other left in place.
    EXPECT_EQ(found.count(r5), 0u);
}

TEST(RoomMatchVaryingSlots, LeadsOfLetterGroups)
{
    const auto slotsOf = [](std::vector<std::string> names) {
        const Kit kit = kitOf(names, {"x 1"});
        rm::PairState pair;
        Staged s(kit);
        auto& run = s.pair(pair, {1, 1});
        run.buildWordStatistics(pair);
        rm::ArenaMap<std::pair<rm::Record, std::uint64_t>, std::uint64_t> out;
        // An id holds the record above the low 16 bits and the position of the word in them: word
        // 1 of record 1 is 0x10001.
        for (const auto& [id, lead] : *pair.directVaryingSlots)
            out[{static_cast<rm::Record>(id >> 16), id & 0xffff}] = lead;
        return out;
    };
    using M = rm::ArenaMap<std::pair<rm::Record, std::uint64_t>, std::uint64_t>;
    // The value is the length of the start that the varying words share, without zero padding: 0
    // for 01, 02 and 03, then 2 for oh1 and oh2, and 1 for 10, 12 and 19.
    EXPECT_EQ(slotsOf({"kick 01", "kick 02", "kick 03"}), (M{{{0, 1}, 0}, {{1, 1}, 0}, {{2, 1}, 0}}));
    EXPECT_EQ(slotsOf({"snare oh1", "snare oh2"}), (M{{{0, 1}, 2}, {{1, 1}, 2}}));
    EXPECT_EQ(slotsOf({"hat 10", "hat 12", "hat 19"}), (M{{{0, 1}, 1}, {{1, 1}, 1}, {{2, 1}, 1}}));
    EXPECT_EQ(slotsOf({"tom hi", "tom lo"}), (M{{{0, 1}, 0}, {{1, 1}, 0}}));
    // No slot comes from a lone name, nor, in the cases below, from names that differ in two
    // places, only in padding, or in their number of words.
    EXPECT_EQ(slotsOf({"kick 1"}), M{});
    EXPECT_EQ(slotsOf({"kick 1 a", "kick 2 b"}), M{});
    EXPECT_EQ(slotsOf({"kick 1", "kick 01"}), M{});
    EXPECT_EQ(slotsOf({"kick 1", "kick 1 a"}), M{});
}

TEST(RoomMatchWordStatistics, HistogramPrefixesAndCounts)
{
    Kit kit;
    kit.direct("snare rim rim oh1 01");
    kit.direct("snare rim vel120 tk011 tom1 2take");
    kit.direct("vel127 tk019 tom3 vel100x hat07");
    kit.room("room2 hat7 room");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.buildWordStatistics(pair);
    // Entry n counts the names that carry the word more than n times: rim is in two names, and
    // twice in one of them, so 2 and 1.
    EXPECT_EQ(pair.directWordHistogram.at("rim"), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(pair.directWordHistogram.at("snare"), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(pair.directWordHistogram.at("oh"), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(pair.stemNumberPrefix.count("vel"), 0u);  // 100 and 127 share only the 1
    EXPECT_EQ(pair.stemNumberPrefix.at("tk"), "01");
    EXPECT_EQ(pair.stemNumberPrefix.count("tom"), 0u);
    EXPECT_EQ(pair.stemNumberPrefix.count("hat"), 0u);
    EXPECT_EQ(pair.pairPlainWords.count("room"), 1u);
    EXPECT_EQ(pair.pairPlainWords.count("room2"), 0u);
    // Counts names: rim occurs three times, but in two of them.
    EXPECT_EQ(pair.directTokenCounts.at("rim"), 2u);
}

TEST(RoomMatchWordStatistics, StemPrefixOfTwoNumbers)
{
    const auto prefixOf = [](std::string a, std::string b) {
        Kit kit;
        kit.direct(a);
        kit.direct(b);
        kit.room("x");
        rm::PairState pair;
        Staged s(kit);
        s.pair(pair, {1, 1}).buildWordStatistics(pair);
        // The two names share one stem, so the first entry is the one of interest. The dash stands
        // for no entry, which an empty string would not tell from an empty prefix.
        auto it = pair.stemNumberPrefix.begin();
        return it == pair.stemNumberPrefix.end() ? std::string("-") : it->second;
    };
    EXPECT_EQ(prefixOf("vel120", "vel127"), "12");
    // A shared start is not enough by itself: 100 and 109 both begin with 10 and still give no
    // prefix, while 120 and 127 give 12.
    EXPECT_EQ(prefixOf("vel100", "vel109"), "-");
    EXPECT_EQ(prefixOf("tk011", "tk019"), "01");
    EXPECT_EQ(prefixOf("tom1", "tom3"), "-");
    EXPECT_EQ(prefixOf("hat07", "hat7"), "-");
}

TEST(RoomMatchDirectWordTables, LongNumberLeadsAndPostings)
{
    Kit kit;
    const auto a = kit.direct("snare 12301 vel03");
    kit.direct("snare 12302 tom");
    kit.direct("snare 12315 take03 555");
    kit.direct("snare 0101 555");
    kit.direct("snare 0102 hit");
    kit.direct("snare take03");
    kit.direct("snare take04");
    kit.room("snare room 12301");
    rm::PairState pair;
    Staged s(kit);
    auto& run = s.pair(pair, {1, 1});
    run.buildCommonTokens(pair);
    run.buildWordStatistics(pair);
    run.buildDirectWordTables(pair);
    // Leads are kept per number length: 12301, 12302 and 12315 share 123. The four-digit 0101 and
    // 0102 get none, although both begin with 010.
    EXPECT_EQ(pair.numberLeadByLength.at(5), "123");
    EXPECT_EQ(pair.numberLeadByLength.count(4), 0u);
    // 555 stands in two names; the lead stops one digit short of the whole number.
    EXPECT_EQ(pair.numberLeadByLength.at(3), "55");
    EXPECT_EQ(pair.numberFragments.count("take3"), 1u);
    // The key is the stem, a # and the number without padding, so vel03 is found under vel#3.
    EXPECT_EQ(pair.layerNumberIndex.at("vel#3"), (std::vector<rm::Record>{a}));
    EXPECT_EQ(pair.layerNumberIndex.count("take#3"), 1u);
    EXPECT_EQ(pair.looseWordIndex.count("3"), 1u);
    // One entry for each of the seven directs; the room name adds none. The two tables run in
    // parallel, with as many variants as words for each record.
    EXPECT_EQ(pair.directIdentityWords.size(), 7u);
    for (const auto& [d, words] : pair.directIdentityWords)
        EXPECT_EQ(pair.directWordVariants.at(d).size(), words.size());
}
