/*
 * Checks a document controller's bookkeeping on plain structs built on the stack, with FakeLink as
 * the instance link. Registering a link gives it a number, and that number later decides which
 * link is primary on a track and which links a reserved entry accepts. Live tracks exchange state
 * blocks through publishTrackState and fetchTrackState, where a cursor per instance records what
 * it has seen. Tracks that left go into the parallel vectors departed, departedInfo and
 * departedClaimed, and claimDepartedTrack hands an entry out at most once. The tests read and set
 * the controller's fields directly, so they also pin how those fields move together.
 */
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
    // The controller keeps plain pointers to links and tracks and owns neither, so everything
    // registered here has to stay alive while the controller is still asked about it.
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
    // Numbers count up from 0 in order of registration: a 0, b 1, d 2, e 3. The refused second
    // call for a used up no number, so the counter ends at 4 and not 5.
    EXPECT_EQ(c.registrationNumbers.at(&a), 0u);
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    EXPECT_EQ(c.registrationCounter, 4u);

    EXPECT_TRUE(ara::isPrimaryInstance(c, &a));
    EXPECT_FALSE(ara::isPrimaryInstance(c, &b));
    EXPECT_TRUE(ara::isPrimaryInstance(c, &e));  // alone on its track
    EXPECT_FALSE(ara::isPrimaryInstance(c, nullptr));

    // Only links with a track role count; a link without one is never first.
    a.trackRole = false;
    // The answer is worked out from the current role and not fixed at registration. With a out of
    // the running, b is the earliest registered link on drums that still has a role.
    EXPECT_FALSE(ara::isPrimaryInstance(c, &a));
    EXPECT_TRUE(ara::isPrimaryInstance(c, &b));

    // Leaving removes only the leaver; the others keep order and numbers.
    c.unregisterInstance(&b);
    EXPECT_EQ(c.instances, (std::vector<ara::AraInstanceLink*>{&a, &d, &e}));
    EXPECT_EQ(c.registrationNumbers.count(&b), 0u);
    // Numbers are not closed up after a departure: d keeps 2 although it is now second in the
    // list. Reserved entries compare against these numbers, so renumbering would change who may
    // claim them.
    EXPECT_EQ(c.registrationNumbers.at(&d), 2u);
    // a still stands before d in the list but has no track role, so d is now first among those
    // that count.
    EXPECT_TRUE(ara::isPrimaryInstance(c, &d));
    TrackLink stranger;
    stranger.track = &drums;
    EXPECT_FALSE(ara::isPrimaryInstance(c, &stranger));  // not registered
}

TEST(AraController, TheDepartedStoreGrowsByOneEntryBitAndRecordAtATime)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    EXPECT_FALSE(c.matchDepartedTrack("Drums", {"Kit"}, 3));  // an empty store matches nothing
    ara::DepartedTrackInfo info;
    // The reserved track is set without the reserved flag, only to show below that the info lands
    // at the same index as its entry.
    info.reservedTrack = &drums;
    // The result runs 1, 2 over the two calls, in step with the size of the store, the open count
    // and the generation checked below.
    EXPECT_EQ(c.keepDepartedTrack({{1, 2, 3}, "Drums", {"Kit"}, 3}, info), 1u);
    EXPECT_EQ(c.keepDepartedTrack({{4}, "Toms", {}, 5}, {}), 2u);
    ASSERT_EQ(c.departed.size(), 2u);
    EXPECT_EQ(c.departedInfo.size(), 2u);
    EXPECT_EQ(c.departedClaimed, (std::vector<bool>{false, false}));
    EXPECT_EQ(c.departedOpen, 2u);
    EXPECT_EQ(c.departedGeneration, 2u);
    EXPECT_EQ(c.departed[0].stateBlock, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.departedInfo[0].reservedTrack, &drums);
    // The second entry was kept with a default info, so this pins the default weight.
    EXPECT_EQ(c.departedInfo[1].weight, 1.0);
}

TEST(AraController, TrackMembership)
{
    ara::AraDocumentController6 c;
    ara::AraRegionSequence6 drums;
    EXPECT_FALSE(c.containsTrack(&drums));
    EXPECT_FALSE(c.containsTrack(nullptr));
    // Membership is read from this list alone; a track needs no regions and no registered link to
    // belong.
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
    // One cursor for the publishing instance and one for a reader. The store tells them apart by
    // cursor, so two instances must not share one.
    ara::TrackStateCursor mine, theirs;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_TRUE(ara::publishTrackState(c, &drums, mine, std::vector<std::uint8_t>(bytes), false));
    EXPECT_FALSE(ara::publishTrackState(c, &drums, mine, std::vector<std::uint8_t>(bytes), false));
    EXPECT_EQ(c.trackStates.at(&drums).revision, 1);
    EXPECT_TRUE(ara::publishTrackState(c, &drums, mine, std::vector<std::uint8_t>(bytes), true));
    EXPECT_EQ(c.trackStates.at(&drums).revision, 2);

    std::vector<std::uint8_t> out;
    // Starts as true so that the false expected after the fetch shows that the call wrote it.
    bool ownerless = true;
    EXPECT_EQ(ara::fetchTrackState(c, &drums, mine, out, ownerless), 0);
    EXPECT_EQ(mine.revisionSeen, 0) << "its own block leaves the cursor alone";
    // Fetch returns 0 for nothing new, 1 for a new block that is empty and 2 for a new block with
    // bytes. This reader missed revision 1 and gets just the latest block, once.
    EXPECT_EQ(ara::fetchTrackState(c, &drums, theirs, out, ownerless), 2);
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(ownerless);
    EXPECT_EQ(ara::fetchTrackState(c, &drums, theirs, out, ownerless), 0) << "once per revision";
    // A newer empty block is handed out as such; an unknown track has nothing.
    EXPECT_TRUE(ara::publishTrackState(c, &drums, mine, {}, false));
    // No force was needed, because an empty block differs from the stored {1, 2, 3}. Returning 1
    // rather than 0 lets the reader tell a cleared state from no news.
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
        // The track without regions is listed first in every row, so a rule that went by list
        // position or by the number of tracks, instead of by regions, would fail here.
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
        // With two tracks the block could belong to either, so drums gets nothing and the pending
        // flag is cleared as well.
        EXPECT_EQ(got, row.onTrack ? 2 : 0);
        if (row.onTrack) {
            EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 9}));
            EXPECT_TRUE(ownerless);
        }
        if (row.tracksWithRegions == 0) {
            ASSERT_EQ(c.trackStates.count(nullptr), 1u);
            EXPECT_EQ(c.trackStates.at(nullptr).revision, 1);
            EXPECT_TRUE(c.pendingParked);
            // The result is ignored; the call is repeated only to see that a second fetch does not
            // store the parked block again and raise its revision.
            ara::fetchTrackState(c, &drums, cursor, out, ownerless);
            EXPECT_EQ(c.trackStates.at(nullptr).revision, 1) << "parked once";
            // A track gains a region: it adopts the still pending block.
            drums.regions = {&r1};
            // The same cursor has already fetched twice without result. Those fetches must not use
            // up the block, or the late adoption would return 0 here.
            EXPECT_EQ(ara::fetchTrackState(c, &drums, cursor, out, ownerless), 2);
            EXPECT_FALSE(c.hasPendingState);
        } else {
            EXPECT_EQ(c.trackStates.count(nullptr), 0u);
        }
    }
}

// The departed-track claim: which entry a track takes, by shared ids first,
// then name, order index and fewest extra ids; by name or order alone only
// when nothing of the entry is still in the document; reserved entries only
// for the instances they name.
#include "ara/DepartedClaim.h"

namespace {

// After present() the controller points at the source member inside this same object, so a
// ClaimDocument must not be moved from then on.
struct ClaimDocument {
    ara::AraDocumentController6 c;
    ara::AraAudioSource6 source;
    std::vector<std::unique_ptr<ara::AraAudioModification6>> edits;

    // The document holds modifications with these identity strings.
    void present(std::initializer_list<const char*> ids)
    {
        for (const char* id : ids) {
            // Each modification is allocated on its own, so the plain pointers in the source stay
            // valid when this vector grows.
            edits.push_back(std::make_unique<ara::AraAudioModification6>());
            edits.back()->name = id;
            source.modifications.push_back(edits.back().get());
        }
        c.audioSources = {&source};
        // The controller caches which ids are present. Without a new generation, a claim made
        // after an earlier one could still be judged by the old set.
        ++c.presenceGeneration;
    }
    std::size_t keep(std::string name, std::int64_t order, std::vector<std::string> ids, ara::DepartedTrackInfo info = {})
    {
        // The block is a single byte, the entry's index plus one: the first entry holds {1}, the
        // second {2}. That byte is how claim() finds out which entry was taken.
        return c.keepDepartedTrack({{static_cast<std::uint8_t>(c.departed.size() + 1)}, std::move(name), std::move(ids), order},
                                   std::move(info));
    }
    // The claimed entry's index, -1 for none.
    int claim(const ara::TrackDescriptor& track, ara::AraInstanceLink* link = nullptr,
              std::vector<const ara::AraRegionSequence6*> scope = {}, ara::ClaimNote* note = nullptr)
    {
        ara::DepartedClaim claim;
        ara::claimDepartedTrack(claim, c, track, scope, note, link);
        if (!claim.found)
            return -1;
        // The claimed entry's own block is empty by now, so the index is recovered from the byte
        // handed out: {2} gives index 1. A result of -2 means a block was handed out that no entry
        // was given.
        for (std::size_t i = 0; i < c.departed.size(); ++i)
            if (claim.stateBlock == std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1)})
                return static_cast<int>(i);
        return -2;
    }
};

}  // namespace

TEST(AraDepartedClaim, TheTableOfWhichEntryATrackTakes)
{
    using Ids = std::vector<std::string>;
    struct Entry {
        const char* name;
        std::int64_t order;
        Ids ids;
    };
    // The number that closes each row is the index in its entries, or -1 for no claim. In "more
    // shared ids win over the name", entry 0 matches name and order but shares one id, while entry
    // 1 shares two and is taken.
    const struct {
        const char* what;
        std::vector<Entry> entries;
        ara::TrackDescriptor track;
        int claimed;
    } rows[] = {
        {"equal sharing, one with the track's name", {{"Toms", 1, {"a", "b"}}, {"Drums", 2, {"a", "c"}}},
         {"Drums", 9, {"a"}}, 1},
        {"equal names, different orders", {{"Drums", 1, {"a"}}, {"Drums", 4, {"a"}}}, {"Drums", 4, {"a"}}, 1},
        {"an empty track name goes by order", {{"Drums", 1, {"a"}}, {"Drums", 4, {"a"}}}, {"", 1, {"a"}}, 0},
        {"equal names, no equal order: fewer extra ids", {{"Drums", 1, {"a", "x", "y"}}, {"Drums", 2, {"a", "x"}}},
         {"Drums", 7, {"a"}}, 1},
        {"... the first on ties", {{"Drums", 1, {"a", "x"}}, {"Drums", 2, {"a", "y"}}}, {"Drums", 7, {"a"}}, 0},
        {"more shared ids win over the name", {{"Drums", 1, {"a"}}, {"Other", 2, {"a", "b"}}},
         {"Drums", 1, {"a", "b"}}, 1},
        {"an empty id is never shared", {{"Drums", 1, {""}}, {"Other", 2, {"b"}}}, {"", 5, {"", "b"}}, 1},
        {"sharing none: by name", {{"Toms", 1, {"x"}}, {"Drums", 2, {"y"}}}, {"Drums", 9, {"z"}}, 1},
        {"sharing none: by order", {{"Toms", 1, {"x"}}, {"Drums", 2, {"y"}}}, {"Bass", 1, {"z"}}, 0},
        {"sharing none: two with the name, then by order", {{"Drums", 1, {"x"}}, {"Drums", 2, {"y"}}},
         {"Drums", 2, {}}, 1},
        {"sharing none, neither name nor order", {{"Toms", 1, {"x"}}}, {"Bass", 3, {"z"}}, -1},
        {"no entries", {}, {"Drums", 1, {"a"}}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A claim changes the store, so each row starts with a new document. No modifications are
        // present in it, which is what leaves the matches by name and order open.
        ClaimDocument d;
        for (const Entry& e : row.entries)
            d.keep(e.name, e.order, e.ids);
        EXPECT_EQ(d.claim(row.track), row.claimed);
    }
}

TEST(AraDepartedClaim, EntriesStillInTheDocumentStrictAndReservedOnesNeedSharedIds)
{
    ara::AraRegionSequence6 known, fresh;
    // Equals the entries below in name and order but shares no id with them, so only the loose
    // matching could give it one.
    const ara::TrackDescriptor byName{"Drums", 1, {"other"}};
    // Present in the document: not by name.
    {
        ClaimDocument d;
        d.keep("Drums", 1, {"kit"});
        d.present({"kit"});
        EXPECT_EQ(d.claim(byName), -1);
        EXPECT_EQ(d.c.presenceRebuilds, 1u);
        EXPECT_EQ(d.claim(byName), -1);
        EXPECT_EQ(d.c.presenceRebuilds, 1u) << "the cache holds while the document stays";
        // The name is blank and order 0 differs from the entry's 1, so the shared id alone
        // decides.
        EXPECT_EQ(d.claim({"", 0, {"kit"}}), 0) << "shared ids still claim it";
    }
    // Strict: not by name.
    {
        ClaimDocument d;
        ara::DepartedTrackInfo strict;
        strict.strictMatch = true;
        strict.remapPairs = {{3, 4}};
        // The id is not present in this document, so the strict flag is the only thing that stops
        // the match by name.
        d.keep("Drums", 1, {"kit"}, strict);
        EXPECT_EQ(d.claim(byName), -1);
        ara::DepartedClaim claim;
        ara::claimDepartedTrack(claim, d.c, {"", 0, {"kit"}}, {}, nullptr, nullptr);
        EXPECT_TRUE(claim.found);
        EXPECT_TRUE(claim.keep) << "the strict flag is handed on";
        EXPECT_EQ(claim.remapPairs, (std::vector<ara::IdRemap>{{3, 4}}));
    }
    // A new track (known tracks recorded, the scope outside them): nothing by name, ids still present or not.
    {
        ClaimDocument d;
        d.keep("Drums", 1, {"gone"});
        d.c.knownTracks = {&known};
        d.c.knownTracksRecorded = true;
        ara::ClaimNote note;
        EXPECT_EQ(d.claim(byName, nullptr, {&fresh}, &note), -1);
        EXPECT_TRUE(note.made) << "the loose matching would have taken it";
        EXPECT_TRUE(note.trackNew);
        EXPECT_TRUE(note.nameMatched);
        EXPECT_EQ(note.orderIndex, 1);
        EXPECT_EQ(d.claim(byName, nullptr, {&known}), 0) << "a known track takes it by name";
        d.keep("Drums", 1, {"gone"});
        // The claimed entry keeps its slot in the store, so the second one sits at index 1.
        EXPECT_EQ(d.claim({"Drums", 1, {"gone"}}, nullptr, {&fresh}), 1) << "a new track by shared ids";
    }
    // Sealed known tracks: every track counts as known.
    {
        ClaimDocument d;
        d.keep("Drums", 1, {"gone"});
        d.c.knownTracks = {&known};
        d.c.knownTracksRecorded = d.c.knownTracksSealed = true;
        EXPECT_EQ(d.claim(byName, nullptr, {&fresh}), 0);
    }
}

TEST(AraDepartedClaim, ReservedEntriesGoOnlyToTheInstancesTheyName)
{
    ara::AraRegionSequence6 drums, bass, toms;
    kv6::test::FakeLink early, late, onBass, onDrums;
    early.track = &toms;
    onDrums.track = &drums;
    ClaimDocument d;
    d.c.registerInstance(&early);  // 0
    // Matches every entry kept in this test by id, name and order, so each refusal below comes
    // from the reservation or the exclusion and not from poor matching.
    const ara::TrackDescriptor track{"Drums", 1, {"kit"}};

    ara::DepartedTrackInfo forDrums;
    forDrums.reserved = true;
    forDrums.reservedTrack = &drums;
    d.keep("Drums", 1, {"kit"}, forDrums);
    EXPECT_EQ(d.claim(track, &early), -1) << "another track's key";
    EXPECT_EQ(d.claim(track, nullptr), -1) << "no link, not eligible";
    d.c.registerInstance(&onDrums);
    EXPECT_EQ(d.claim(track, &onDrums), 0);

    ara::DepartedTrackInfo later;
    later.reserved = true;
    // Compared with registration numbers: early has 0 and onDrums 1, while onBass and late will
    // get 2 and 3.
    later.minOrder = 2;
    later.refusedTracks = {&bass, &toms};
    std::sort(later.refusedTracks.begin(), later.refusedTracks.end());
    d.keep("Drums", 1, {"kit"}, later);
    EXPECT_EQ(d.claim(track, &early), -1) << "registered before minOrder";
    onBass.track = &bass;
    d.c.registerInstance(&onBass);  // 2
    EXPECT_EQ(d.claim(track, &onBass), -1) << "a refused track";
    late.track = &drums;
    d.c.registerInstance(&late);  // 3
    // Called directly instead of through d.claim(), because the reserved flag of the result is
    // checked too.
    ara::DepartedClaim claim;
    ara::claimDepartedTrack(claim, d.c, track, {}, nullptr, &late);
    EXPECT_TRUE(claim.found);
    EXPECT_TRUE(claim.reserved);
    EXPECT_EQ(claim.stateBlock, (std::vector<std::uint8_t>{2}));

    // Claimed entries stay claimed: bits set, blocks empty, nothing open.
    EXPECT_EQ(d.c.departedClaimed, (std::vector<bool>{true, true}));
    EXPECT_EQ(d.c.departedOpen, 0u);
    EXPECT_TRUE(d.c.departed[1].stateBlock.empty());
    ara::DepartedClaim again;
    ara::claimDepartedTrack(again, d.c, track, {}, nullptr, &late);
    EXPECT_FALSE(again.found);

    // Excluded entries never go.
    ara::DepartedTrackInfo excluded;
    excluded.excluded = true;
    d.keep("Drums", 1, {"kit"}, excluded);
    // late was accepted for a reserved entry a moment ago, and here even the shared id does not
    // help.
    EXPECT_EQ(d.claim(track, &late), -1);
    d.c.unregisterInstance(&early);
    d.c.unregisterInstance(&onDrums);
    d.c.unregisterInstance(&onBass);
    d.c.unregisterInstance(&late);
}

TEST(AraDepartedClaim, TheKeepersMatchNeverClaims)
{
    ClaimDocument d;
    d.keep("Drums", 3, {"kit"});
    EXPECT_TRUE(d.c.matchDepartedTrack("Drums", {"kit"}, 3));
    // Blank name and order 0 match nothing in the entry, so this hit rests on the shared id.
    EXPECT_TRUE(d.c.matchDepartedTrack("", {"kit"}, 0));
    EXPECT_FALSE(d.c.matchDepartedTrack("Bass", {"bass"}, 9));
    // Three queries, two of them hits, leave the bit, the open count and the block untouched, so a
    // later claim can still take the entry.
    EXPECT_EQ(d.c.departedClaimed, (std::vector<bool>{false}));
    EXPECT_EQ(d.c.departedOpen, 1u);
    EXPECT_FALSE(d.c.departed[0].stateBlock.empty());
}
