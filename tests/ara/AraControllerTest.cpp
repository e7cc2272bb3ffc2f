#include "ara/AraDocument6.h"

#include <gtest/gtest.h>

#include "support/FakeAraLink.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ara = kv6::ara;

namespace {

using TrackLink = kv6::test::FakeLink;

}  // namespace

TEST(AraController, RegistrationNumbersStayWithTheirLinkAndThePrimaryOnATrackIsTheFirstRegistered)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums, bass;
    TrackLink a, b, d, e;
    a.track = b.track = d.track = &drums;
    e.track = &bass;
    a.trackRole = b.trackRole = d.trackRole = e.trackRole = true;
    EXPECT_TRUE(c.registerInstance(&a));
    EXPECT_TRUE(c.registerInstance(&b));
    EXPECT_FALSE(c.registerInstance(&a));  // listed already: keeps place and number
    EXPECT_TRUE(c.registerInstance(&d));
    EXPECT_TRUE(c.registerInstance(&e));
    EXPECT_EQ(c.instances, (std::vector<ara::AraInstanceLink*>{&a, &b, &d, &e}));
    EXPECT_EQ(c.registrationNumbers.at(&a), 0u);
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    EXPECT_EQ(c.registrationCounter, 4u);

    EXPECT_TRUE(ara::isPrimaryInstance(c, &a));
    EXPECT_FALSE(ara::isPrimaryInstance(c, &b));
    EXPECT_TRUE(ara::isPrimaryInstance(c, &e));  // alone on its track
    EXPECT_FALSE(ara::isPrimaryInstance(c, nullptr));

    // Only links with a track role count; a link without one is never first.
    a.trackRole = false;
    EXPECT_FALSE(ara::isPrimaryInstance(c, &a));
    EXPECT_TRUE(ara::isPrimaryInstance(c, &b));

    // Leaving removes only the leaver; the others keep order and numbers.
    c.unregisterInstance(&b);
    EXPECT_EQ(c.instances, (std::vector<ara::AraInstanceLink*>{&a, &d, &e}));
    EXPECT_EQ(c.registrationNumbers.count(&b), 0u);
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    EXPECT_TRUE(ara::isPrimaryInstance(c, &d));
    TrackLink stranger;
    stranger.track = &drums;
    EXPECT_FALSE(ara::isPrimaryInstance(c, &stranger));  // not registered
}

TEST(AraController, TheDepartedStoreGrowsByOneEntryBitAndRecordAtATime)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    EXPECT_FALSE(c.matchDepartedTrack("Drums", {"Kit"}, 3));  // no matching rules yet: never a match
    ara::DepartedTrackInfo info;
    info.track = &drums;
    EXPECT_EQ(c.keepDepartedTrack({{1, 2, 3}, "Drums", {"Kit"}, 3}, info), 1u);
    EXPECT_EQ(c.keepDepartedTrack({{4}, "Toms", {}, 5}, {}), 2u);
    ASSERT_EQ(c.departed.size(), 2u);
    EXPECT_EQ(c.departedInfo.size(), 2u);
    EXPECT_EQ(c.departedBits, (std::vector<bool>{false, false}));
    EXPECT_EQ(c.departedGeneration, 2u);
    EXPECT_EQ(c.departed[0].stateBytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.departedInfo[0].track, &drums);
    EXPECT_EQ(c.departedInfo[1].weight, 1.0);
    EXPECT_TRUE(c.departedInfo[1].active);
}

TEST(AraController, TrackMembership)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    EXPECT_FALSE(c.containsTrack(&drums));
    EXPECT_FALSE(c.containsTrack(nullptr));
    c.regionSequences = {&drums};
    EXPECT_TRUE(c.containsTrack(&drums));
}


// The per-track state store: equal bytes publish once and force stores
// again; an instance never fetches its own block while another with an older
// cursor does, once per revision.
TEST(AraTrackStates, PublishOnceForceAgainAndNeverFetchTheOwnBlock)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    ara::TrackStateCursor mine, theirs;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_TRUE(ara::publishTrackState(c, &drums, mine, std::vector<std::uint8_t>(bytes), false));
    EXPECT_FALSE(ara::publishTrackState(c, &drums, mine, std::vector<std::uint8_t>(bytes), false));
    EXPECT_EQ(c.trackStates.at(&drums).revision, 1);
    EXPECT_TRUE(ara::publishTrackState(c, &drums, mine, std::vector<std::uint8_t>(bytes), true));
    EXPECT_EQ(c.trackStates.at(&drums).revision, 2);

    std::vector<std::uint8_t> out;
    bool ownerless = true;
    EXPECT_EQ(ara::fetchTrackState(c, &drums, mine, out, ownerless), 0);
    EXPECT_EQ(mine.revisionSeen, 0) << "its own block leaves the cursor alone";
    EXPECT_EQ(ara::fetchTrackState(c, &drums, theirs, out, ownerless), 2);
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(ownerless);
    EXPECT_EQ(ara::fetchTrackState(c, &drums, theirs, out, ownerless), 0) << "once per revision";
    // A newer empty block is handed out as such; an unknown track has nothing.
    EXPECT_TRUE(ara::publishTrackState(c, &drums, mine, {}, false));
    EXPECT_EQ(ara::fetchTrackState(c, &drums, theirs, out, ownerless), 1);
    ara::AraRegionSequence6 bass;
    EXPECT_EQ(ara::fetchTrackState(c, &bass, theirs, out, ownerless), 0);
}

// A block that reached the document before any track: parked once under the
// null key while no track holds a region (it stays pending), adopted by the
// only track with regions, discarded when two tracks have regions.
TEST(AraTrackStates, APendingBlockIsParkedAdoptedOrDiscarded)
{
    struct Row {
        const char* name;
        int tracksWithRegions;
        bool pendingAfter;
        bool onTrack;
    };
    for (const Row& row : {Row{"no track", 0, true, false}, Row{"one track", 1, false, true},
                           Row{"two tracks", 2, false, false}}) {
        SCOPED_TRACE(row.name);
        ara::AraDocumentController6 c;
        ara::AraRegionSequence6 drums, bass, empty;
        ara::AraPlaybackRegion6 r1, r2;
        c.regionSequences = {&empty, &drums, &bass};
        if (row.tracksWithRegions >= 1)
            drums.regions = {&r1};
        if (row.tracksWithRegions >= 2)
            bass.regions = {&r2};
        c.pendingState = {9, 9};
        c.hasPendingState = true;
        ara::TrackStateCursor cursor;
        std::vector<std::uint8_t> out;
        bool ownerless = false;
        const int got = ara::fetchTrackState(c, &drums, cursor, out, ownerless);
        EXPECT_EQ(c.hasPendingState, row.pendingAfter);
        EXPECT_EQ(got, row.onTrack ? 2 : 0);
        if (row.onTrack) {
            EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 9}));
            EXPECT_TRUE(ownerless);
        }
        if (row.tracksWithRegions == 0) {
            ASSERT_EQ(c.trackStates.count(nullptr), 1u);
            EXPECT_EQ(c.trackStates.at(nullptr).revision, 1);
            EXPECT_TRUE(c.pendingParked);
            ara::fetchTrackState(c, &drums, cursor, out, ownerless);
            EXPECT_EQ(c.trackStates.at(nullptr).revision, 1) << "parked once";
            // A track gains a region: it adopts the still pending block.
            drums.regions = {&r1};
            EXPECT_EQ(ara::fetchTrackState(c, &drums, cursor, out, ownerless), 2);
            EXPECT_FALSE(c.hasPendingState);
        } else {
            EXPECT_EQ(c.trackStates.count(nullptr), 0u);
        }
    }
}
