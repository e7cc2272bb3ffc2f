// Reference picks: the spacing and pitch rules, the pick of one lane from the
// committed map or the live hits, the map candidates listed while playing and
// the stop picks with their event.
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::map {
namespace {

constexpr std::size_t kLive = 0;  // map state of the live hits (variant 0)
constexpr std::size_t kMap = 1;   // map state of the committed map (variant 1)
constexpr int kSnare = 1;
constexpr int kToms = 3;
constexpr std::int64_t kGap = 7200;  // 150 ms at 48 kHz

class Picks : public ::testing::Test {
protected:
    Picks()
    {
        for (MapStateRecord& m : s.mapStates)
            m.rate = 48000;
        s.analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
    }

    MapHit& hit(std::size_t state, int lane, std::int64_t frame, float strength, float pitch = -1.0f)
    {
        MapHit h;
        h.frame = frame;
        h.level = strength;
        h.lane = static_cast<std::uint8_t>(lane);
        h.measure = pitch;
        std::vector<MapHit>& hits = s.mapStates[state].lanes[static_cast<std::size_t>(lane)].hits;
        return *hits.insert(hits.begin() + static_cast<std::ptrdiff_t>(lowerBoundHit(hits, frame)), h);
    }

    void profile(int lane, std::int64_t key, int variant, std::int32_t source = 1, float value = 0.5f)
    {
        LaneProfile p;
        p.lane = static_cast<std::uint8_t>(lane);
        p.key = key;
        p.variant = static_cast<std::uint8_t>(variant);
        p.source = source;
        p.samples.assign(8, value);
        storeLaneProfile(s.laneProfiles, std::move(p));
    }

    const LaneProfileList::Reference& pick(int lane, int variant) const
    {
        return s.laneProfiles.current[static_cast<std::size_t>(lane)][static_cast<std::size_t>(variant)];
    }

    std::vector<std::int64_t> candidates(int lane) const
    {
        const LaneProfileList::Pinned& p = s.laneProfiles.pinned[static_cast<std::size_t>(lane)];
        return {p.keys.begin(), p.keys.begin() + p.count};
    }

    MapSession s;
    std::vector<std::string> lines;
};

TEST(PickRules, SpacingAt48kHz)
{
    EXPECT_EQ(pickSpacing(48000).gap, 7200);
    EXPECT_EQ(pickSpacing(48000).tolerance, 1920);
    EXPECT_EQ(pickSpacing(44100).gap, 6615);
    EXPECT_EQ(pickSpacing(44100).tolerance, 1764);
    EXPECT_EQ(pickSpacing(0).gap, 0);  // a rate below 1 counts as 1

    const std::vector<MapHit> lone{MapHit{.frame = 50000}};
    EXPECT_TRUE(isIsolatedHit(lone, 50000, 7200, 1920));
    EXPECT_TRUE(isIsolatedHit({}, 50000, 7200, 1920));
    const std::vector<MapHit> spaced{MapHit{.frame = 50000}, MapHit{.frame = 57200}};
    EXPECT_TRUE(isIsolatedHit(spaced, 50000, 7200, 1920));
    EXPECT_TRUE(isIsolatedHit(spaced, 57200, 7200, 1920));

    const std::vector<MapHit> close{MapHit{.frame = 50000}, MapHit{.frame = 57199}};
    struct Case {
        std::int64_t frame;
        bool want;
    };
    const Case cases[] = {
        {50000, false},  // its successor is 1 frame too close
        {57199, false},
        {42800, true},   // no hit within the tolerance, none closer than the gap
        {49000, true},   // 50,000 stands for it; 57,199 lies beyond the gap
        {53000, false},  // no hit within the tolerance, both closer than the gap
    };
    for (const Case& c : cases)
        EXPECT_EQ(isIsolatedHit(close, c.frame, 7200, 1920), c.want) << c.frame;
}

TEST(PickRules, TheTomPitchBitAroundTheReferencePitch)
{
    const float ref = 120.0f;
    const auto at = [ref](double semitones) { return static_cast<float>(ref * std::exp2(semitones / 12.0)); };
    struct Case {
        const char* what;
        bool check;
        int lane;
        float pitch;
        float reference;
        int want;
    };
    const Case cases[] = {
        {"tom 1.4 semitones up", true, kToms, at(1.4), ref, 0},
        {"tom 1.4 semitones down", true, kToms, at(-1.4), ref, 0},
        {"tom 1.6 semitones up", true, kToms, at(1.6), ref, 1},
        {"snare 1.4 semitones up", true, kSnare, at(1.4), ref, 1},
        {"tom without a pitch", true, kToms, -1.0f, ref, 1},
        {"tom without a reference", true, kToms, ref, 0.0f, 1},
        {"tom of a NaN pitch", true, kToms, std::nanf(""), ref, 1},
        {"no pitch check", false, kToms, at(1.6), ref, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pitchBit(c.check, c.lane, c.pitch, c.reference), c.want) << c.what;
}

TEST_F(Picks, OnlyAHitWithAStoredProfileBecomesAPick)
{
    hit(kMap, kSnare, 100000, 0.95f);  // strongest, no profile
    hit(kMap, kSnare, 200000, 0.4f);
    profile(kSnare, 200000, 1);
    profile(kSnare, 100000, 0);  // a live profile does not serve the map pick

    EXPECT_TRUE(s.pickReferenceHit(kSnare, 1, 9));
    EXPECT_EQ(pick(kSnare, 1).valid, 1);
    EXPECT_EQ(pick(kSnare, 1).key, 200000);
    EXPECT_EQ(pick(kSnare, 1).value, 9);
    EXPECT_FLOAT_EQ(pick(kSnare, 1).score, 0.4f);
    // Asked again, the same hit does not beat itself.
    EXPECT_FALSE(s.pickReferenceHit(kSnare, 1, 10));
    EXPECT_EQ(pick(kSnare, 1).value, 9);
    // A lane without hits keeps what it has.
    EXPECT_FALSE(s.pickReferenceHit(2, 1, 9));
    EXPECT_EQ(pick(2, 1).valid, 0);
}

TEST_F(Picks, TheClassOfAMapHitDecidesBeforeItsStrength)
{
    // Toms: an isolated hit off the reference pitch (class 3) beats an
    // isolated one at it (class 2), and both beat a crowded strong one (class 1).
    s.referencePitch = 100.0f;
    hit(kMap, kToms, 100000, 0.9f, 100.0f);
    hit(kMap, kToms, 103000, 0.99f, 200.0f);  // crowds the hit before it
    hit(kMap, kToms, 200000, 0.6f, 100.0f);
    hit(kMap, kToms, 300000, 0.5f, 130.0f);
    for (std::int64_t f : {100000, 103000, 200000, 300000})
        profile(kToms, f, 1);

    EXPECT_TRUE(s.pickReferenceHit(kToms, 1, 1));
    EXPECT_EQ(pick(kToms, 1).key, 300000);

    // Without the isolation ranking only isolated hits take part and the class
    // is the pitch bit alone: 200,000 is off the new reference pitch (bit 1),
    // 300,000 at it (bit 0).
    s.laneProfiles.current[kToms][1] = {};
    s.isolationRanking = 0;
    s.referencePitch = 130.0f;
    EXPECT_TRUE(s.pickReferenceHit(kToms, 1, 2));
    EXPECT_EQ(pick(kToms, 1).key, 200000);
}

TEST_F(Picks, ACurrentPickIsKeptUnlessTheBestCandidateOutranksIt)
{
    hit(kMap, kSnare, 100000, 0.5f);
    hit(kMap, kSnare, 200000, 0.8f);
    profile(kSnare, 200000, 1);
    struct Case {
        const char* what;
        LaneProfileList::Reference current;
        bool stored;
        std::int64_t key;
    };
    const Case cases[] = {
        {"a weaker isolated pick", {1, 100000, 3, 0.5f}, true, 200000},
        {"a stronger isolated pick", {1, 100000, 3, 0.9f}, false, 100000},
        // A pick whose hit left the map: its frame still passes the isolation test.
        {"a stronger pick off the map", {1, 400000, 3, 0.9f}, false, 400000},
        // No map hit stands for a pick 4,000 frames from one, and that hit
        // crowds it: it falls to class 1 and goes.
        {"a stronger crowded pick", {1, 104000, 3, 0.99f}, true, 200000},
    };
    for (const Case& c : cases) {
        s.laneProfiles.current[kSnare][1] = c.current;
        EXPECT_EQ(s.pickReferenceHit(kSnare, 1, 4), c.stored) << c.what;
        EXPECT_EQ(pick(kSnare, 1).key, c.key) << c.what;
        EXPECT_EQ(pick(kSnare, 1).value, c.stored ? 4 : 3) << c.what;
    }
}

TEST_F(Picks, AMapHitBorrowsTheProfileOfItsLinkedLiveFrame)
{
    hit(kMap, kSnare, 100000, 0.7f);
    s.liveFrameByMapFrame(kSnare)[100000] = 99000;
    profile(kSnare, 99000, 1, 1, 0.25f);

    EXPECT_TRUE(s.pickReferenceHit(kSnare, 1, 5));
    EXPECT_EQ(pick(kSnare, 1).key, 100000);
    // The live frame's profile was stored again under the map hit's frame.
    const LaneProfile& copy = s.laneProfiles.entries.back();
    EXPECT_EQ(copy.key, 100000);
    EXPECT_EQ(copy.variant, 1);
    EXPECT_EQ(copy.samples, std::vector<float>(8, 0.25f));

    // Without the removed-hit switch a link is not followed.
    MapSession t;
    t.mapStates[kMap] = s.mapStates[kMap];
    t.liveFrameByMapFrame(kSnare)[100000] = 99000;
    t.skipRemovedHits = 0;
    LaneProfile p = s.laneProfiles.entries.front();
    storeLaneProfile(t.laneProfiles, std::move(p));
    EXPECT_FALSE(t.pickReferenceHit(kSnare, 1, 5));
    EXPECT_EQ(t.laneProfiles.current[kSnare][1].valid, 0);
}

TEST_F(Picks, RemovedHitsStayOutOfTheMapPick)
{
    hit(kMap, kSnare, 100000, 0.9f).flags = kHitRemovedByUser;
    hit(kMap, kSnare, 200000, 0.3f);
    profile(kSnare, 100000, 1);
    profile(kSnare, 200000, 1);
    EXPECT_TRUE(s.pickReferenceHit(kSnare, 1, 1));
    EXPECT_EQ(pick(kSnare, 1).key, 200000);
}

TEST_F(Picks, TheLivePickLeavesExcludedFramesOutAndIgnoresTheSwitches)
{
    // 50 ms apart, neither hit is isolated until the excluded one is left out.
    hit(kLive, kToms, 100000, 0.9f, 100.0f);
    hit(kLive, kToms, 102400, 0.4f, 100.0f).flags = kHitRemovedByUser;
    profile(kToms, 100000, 0);
    profile(kToms, 102400, 0);
    s.referencePitch = 100.0f;

    EXPECT_FALSE(s.pickReferenceHit(kToms, 0, 1));
    s.pickExcludedFrames[kToms] = {100000};
    EXPECT_TRUE(s.pickReferenceHit(kToms, 0, 1));
    EXPECT_EQ(pick(kToms, 0).key, 102400);  // removed or not: the live pick does not skip it
    EXPECT_EQ(pick(kToms, 1).valid, 0);
}

TEST_F(Picks, MapCandidatesAreTheBestTwoOfTheTopClasses)
{
    // Snare hits carry pitch bit 1: isolated ones are class 3, crowded ones class 1.
    hit(kMap, kSnare, 100000, 0.5f);
    hit(kMap, kSnare, 200000, 0.7f);
    hit(kMap, kSnare, 300000, 0.9f);
    hit(kMap, kSnare, 400000, 0.95f);
    hit(kMap, kSnare, 401000, 0.99f);
    hit(kMap, kSnare, 500000, 0.8f);  // reached through the live frame 490,000
    for (std::int64_t f : {100000, 200000, 300000, 400000, 401000})
        profile(kSnare, f, 1);
    profile(kSnare, 490000, 1);
    profile(kSnare, 600000, 1, 0);  // not a live capture
    s.mapFrameByLiveFrame(kSnare)[490000] = 500000;
    // A link is not followed to a map frame that has a profile of its own.
    hit(kMap, kSnare, 700000, 0.99f);
    profile(kSnare, 700000, 1, 0);
    profile(kSnare, 690000, 1);
    s.mapFrameByLiveFrame(kSnare)[690000] = 700000;

    s.refreshMapCandidates();
    EXPECT_EQ(candidates(kSnare), (std::vector<std::int64_t>{300000, 490000}));
    EXPECT_TRUE(candidates(0).empty());

    // Against a current pick of class 3 and strength 0.85 only 300,000 is better.
    s.laneProfiles.current[kSnare][1] = {1, 200000, 1, 0.85f};
    s.refreshMapCandidates();
    EXPECT_EQ(candidates(kSnare), (std::vector<std::int64_t>{300000}));

    // A crowded pick falls to class 1: every isolated candidate beats it.
    s.laneProfiles.current[kSnare][1] = {1, 401000, 1, 0.97f};
    s.refreshMapCandidates();
    EXPECT_EQ(candidates(kSnare), (std::vector<std::int64_t>{300000, 490000}));

    // A lane with crowded hits only lists classes 0 and 1, the stronger first;
    // without the isolation ranking it lists nothing.
    hit(kMap, 0, 10000, 0.5f);
    hit(kMap, 0, 12000, 0.6f);
    profile(0, 10000, 1);
    profile(0, 12000, 1);
    s.refreshMapCandidates();
    EXPECT_EQ(candidates(0), (std::vector<std::int64_t>{12000, 10000}));
    s.isolationRanking = 0;
    s.refreshMapCandidates();
    EXPECT_TRUE(candidates(0).empty());
}

TEST_F(Picks, StopPicksLogEachStoredPick)
{
    s.mapStates[kMap].revision = 7;
    hit(kMap, kSnare, 48000, 0.6f);
    hit(kMap, kToms, 96000, 0.6f);
    profile(kSnare, 48000, 1);
    profile(kToms, 96000, 1);
    s.liveFrameByMapFrame(0)[1] = 2;
    s.laneProfiles.pinned[kSnare].count = 2;

    std::array<std::uint8_t, kLaneCount> markers{};
    markers[kToms] = 1;
    s.refreshStopPicks(markers, false);
    EXPECT_EQ(lines, (std::vector<std::string>{"D 0x0350 3 1 96000 7 2"}));
    EXPECT_EQ(pick(kSnare, 1).valid, 0);
    EXPECT_TRUE(s.liveFrameByMapFrame(0).empty());
    EXPECT_EQ(s.laneProfiles.pinned[kSnare].count, 0);

    lines.clear();
    s.refreshStopPicks({}, true);
    EXPECT_EQ(lines, (std::vector<std::string>{"D 0x0350 1 1 48000 7 2"}));  // toms already holds its pick

    lines.clear();
    s.skipRemovedHits = 0;
    s.laneProfiles.current[kToms][1] = {};
    s.refreshStopPicks(markers, false);
    EXPECT_TRUE(lines.empty());

    s.logLaneEvent(kToms, 0, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"D 0x0350 3 0 -1 -1 2"}));
    s.analysisLogSink = nullptr;
    s.logLaneEvent(kToms, 0, 2);  // no sink, no event
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace kv6::map
