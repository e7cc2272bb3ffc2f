// Hit profiles (the ring store, attachment rounds and budget, onset measurement)
// and the binding of edit events to hits.
#include "analysis/map/records/HitEvents.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/ProfileStore.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv6::map {
namespace {

std::vector<float> burstProfile(int onset, float gain = 0.8f)
{
    std::vector<float> p(kProfileLength, 0.0f);
    for (int k = onset; k < kProfileLength; ++k)
        p[static_cast<std::size_t>(k)] = gain * std::exp(-(k - onset) / 300.0f) * ((k % 2) != 0 ? 1.0f : -1.0f);
    return p;
}

MapHit profileHit(std::int64_t frame, std::int32_t onset = -1)
{
    MapHit h;
    h.frame = frame;
    h.onsetIndex = onset;
    return h;
}

TEST(MapProfileStore, SlotsAreReusedAndIdsWrap)
{
    ProfileStore store;
    EXPECT_EQ(store.capacity, 29127u);
    const std::vector<float> p = burstProfile(100);
    const std::int32_t first = store.add(0, 1000, p.data());
    const std::int32_t second = store.add(0, 2000, nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(store.isValid(first, 0, 1000));
    EXPECT_FALSE(store.isValid(first, 1, 1000));
    EXPECT_FALSE(store.isValid(first, 0, 1001));
    EXPECT_EQ(store.samplesOf(first, 0, 1000)[150], p[150]);
    for (std::uint64_t i = 2; i < store.capacity; ++i)
        store.add(1, static_cast<std::int64_t>(i), nullptr);
    EXPECT_TRUE(store.isValid(first, 0, 1000));
    // The 29,128th addition lands in slot 0 again: the first id is gone, the second stays.
    const std::int32_t next = store.add(2, 5, nullptr);
    EXPECT_EQ(store.slotOf(next), 0u);
    EXPECT_FALSE(store.isValid(first, 0, 1000));
    EXPECT_TRUE(store.isValid(second, 0, 2000));
    EXPECT_EQ(store.added, 29128u);

    // Ids run up to 0xFFFFFFFF (-1 as signed) and continue with 1; 0 never comes.
    ProfileStore small(4);
    small.nextId = -2;
    EXPECT_EQ(small.add(0, 1, nullptr), -2);
    EXPECT_EQ(small.add(0, 2, nullptr), -1);
    EXPECT_EQ(small.add(0, 3, nullptr), 1);
    EXPECT_FALSE(small.isValid(0, 0, 0));
    EXPECT_EQ(small.slotOf(-1), (0xFFFFFFFFull - 1) % 4);
}

class Attachment : public ::testing::Test {
protected:
    void SetUp() override
    {
        session.sampleRate = 44100;
        for (std::int64_t f : {10000, 20000, 30000})
            session.mapStates[0].lanes[0].hits.push_back(profileHit(f));
        ProfileSource source;
        source.lane = 0;
        source.start = 0;
        source.end = 40000;
        for (std::int64_t f : {10000, 20000, 30000, 35000}) {
            source.frames.push_back(f);
            const std::vector<float> p = burstProfile(1200);
            source.profiles.insert(source.profiles.end(), p.begin(), p.end());
        }
        session.profileSources.push_back(source);
        session.profileSourceChanges[1] = 1;
    }
    MapSession session;
};

TEST_F(Attachment, ProfilesAttachAndMeasureOnsets)
{
    EXPECT_EQ(attachHitProfiles(session, 0), 3);
    for (const MapHit& h : session.mapStates[0].lanes[0].hits) {
        EXPECT_TRUE(session.profileStore.isValid(h.profileId, 0, h.frame));
        EXPECT_NEAR(h.onsetIndex, 1200, 2);
        EXPECT_GT(h.rms, 0.1f);
    }
    EXPECT_EQ(session.onsetsMeasured, 3u);
    EXPECT_EQ(session.attachPasses, 1u);
    EXPECT_EQ(attachHitProfiles(session, 0), 0);  // nothing left to attach
    EXPECT_EQ(attachHitProfiles(session, 6), 0);
}

TEST_F(Attachment, TheBudgetStopsProfilesEvictingEachOther)
{
    // Two slots for three hits: every round would evict an earlier profile.
    session.profileStore = ProfileStore(2);
    EXPECT_EQ(attachHitProfiles(session, 0), 2);
    EXPECT_EQ(session.attachBudget, 2u);
    EXPECT_EQ(attachHitProfiles(session, 0), 0);  // the same revision: the budget is spent

    ++session.mapStates[0].revision;  // a new revision resets the budget
    EXPECT_EQ(attachHitProfiles(session, 0), 2);
    EXPECT_EQ(session.attachBudget, 2u);
    int valid = 0;
    for (const MapHit& h : session.mapStates[0].lanes[0].hits)
        valid += session.profileStore.isValid(h.profileId, 0, h.frame) ? 1 : 0;
    EXPECT_EQ(valid, 2);
}

TEST(MapOnsetMeasure, ThePreviousHitLimitsTheSearch)
{
    MapSession session;
    session.sampleRate = 44100;
    auto& hits = session.mapStates[0].lanes[1].hits;
    const std::vector<float> p = burstProfile(1500);
    struct Case {
        const char* name;
        std::vector<MapHit> before;  // hits before the measured one at frame 100000
        bool measured;
    } cases[] = {
        {"no previous hit", {}, true},
        {"previous onset long before", {profileHit(90000, 100)}, true},
        // 20 ms after the previous onset lies at index 2303 - 100 + 882 = 3085 > 2239.
        {"previous onset plus 20 ms beyond 2239", {profileHit(99900, 2303)}, false},
        {"previous hit without onset inside the window", {profileHit(99000, -1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hits = c.before;
        MapHit h = profileHit(100000);
        h.profileId = session.profileStore.add(1, 100000, p.data());
        hits.push_back(h);
        measureHitOnset(session, 1, hits.back());
        EXPECT_EQ(knownOnset(hits.back().onsetIndex), c.measured);
        if (c.measured) {
            EXPECT_NEAR(hits.back().onsetIndex, 1500, 2);
        }
    }

    // Frames at the 64-bit limits measure without wrapping around.
    hits = {profileHit(std::numeric_limits<std::int64_t>::min() + 3, 5)};
    MapHit far = profileHit(std::numeric_limits<std::int64_t>::max() - 1);
    far.profileId = session.profileStore.add(1, far.frame, p.data());
    hits.push_back(far);
    measureHitOnset(session, 1, hits.back());
    EXPECT_NEAR(hits.back().onsetIndex, 1500, 2);
}

// The events' map: hits at 44.1 kHz.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        map.rate = 44100;
        map.length = 1000000;
        map.lanes[0].hits = {profileHit(100000, 2000), profileHit(200000, 2000)};
        features.assign(1000000 / 256 + 1, FrameFeature{});
        // A loud frame at each hit.
        for (std::int64_t f : {100000, 200000}) {
            features[static_cast<std::size_t>(f / 256)].peak = 0.9f;
            features[static_cast<std::size_t>(f / 256)].onsetValue = 5.0f;
            features[static_cast<std::size_t>(f / 256) - 1].peak = 0.1f;
        }
    }
    HitEditEvent event(std::uint8_t kind, std::int64_t frame, std::int32_t sequence = 1)
    {
        HitEditEvent e;
        e.kind = kind;
        e.frame = frame;
        e.sequence = sequence;
        return e;
    }
    MapStateRecord map;
    std::vector<FrameFeature> features;
};

TEST_F(Events, NearestHitWithin30ms)
{
    struct Case {
        std::int64_t frame;
        std::int64_t want;
    } cases[] = {
        {100000 + 1323, 100000},  // 30 ms at 44.1 kHz still qualifies
        {100000 + 1324, -1},
        {100000 - 1323, 100000},
        {150000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        HitEditEvent e = event(0, c.frame);
        applyHitEvent(map, e, features.data(), features.size());
        EXPECT_EQ(e.resolvedFrame, c.want);
        EXPECT_EQ(e.unresolved, 0);
    }
    // Equal distances go to the earlier hit.
    map.lanes[0].hits = {profileHit(1000), profileHit(1200)};
    HitEditEvent mid = event(1, 1100);
    applyHitEvent(map, mid, features.data(), features.size());
    EXPECT_EQ(mid.resolvedFrame, 1000);
}

TEST_F(Events, SignatureIsFnv1aOverPeakAndOnsetClasses)
{
    // g = round(44100 x 0.025 / 256) = 4: nine records, one loud in the middle.
    std::vector<FrameFeature> f(20);
    f[10].peak = 1.0f;
    f[10].onsetValue = 3.0f;
    f[9].peak = 0.5f;        // -6.02 dB: class round(-2.007) + 20 = 18
    f[9].onsetValue = 0.6f;  // >= 0.1 M: class 1
    std::uint64_t want = rt::kFnv1a64Basis;
    const auto step = [&want](std::uint64_t v) { want = rt::fnv1a64Mix(want, v); };
    step(4);
    for (int i = 6; i <= 14; ++i) {
        step(i == 10 ? 20 : i == 9 ? 18 : 0);
        step(i == 10 ? 2 : i == 9 ? 1 : 0);
    }
    EXPECT_EQ(hitSignature(f.data(), f.size(), 10 * 256 + 17, 44100, 1), want);
    EXPECT_EQ(hitSignature(f.data(), f.size(), 300 * 256, 44100, 1), 0u);  // silence: no signature
    EXPECT_EQ(hitSignature(nullptr, 0, 0, 44100, 1), 0u);
}

TEST_F(Events, SignatureCheckedKindsAndTheKindSixRule)
{
    // Kind 2 with bit 0 binds to the nearest hit and takes its signature.
    HitEditEvent renew = event(2, 100100);
    renew.flags = kEventRenewSignature;
    applyHitEvent(map, renew, features.data(), features.size());
    EXPECT_EQ(renew.resolvedFrame, 100000);
    EXPECT_NE(renew.signature, 0u);
    EXPECT_EQ(renew.flags & kEventRenewSignature, 0);

    // Kind 3 binds again over unchanged audio and stays unresolved after a change.
    HitEditEvent keep = event(3, 100000);
    keep.signature = renew.signature;
    applyHitEvent(map, keep, features.data(), features.size());
    EXPECT_EQ(keep.resolvedFrame, 100000);
    features[100000 / 256 - 1].peak = 0.0f;
    applyHitEvent(map, keep, features.data(), features.size());
    EXPECT_EQ(keep.unresolved, 1);
    EXPECT_EQ(keep.resolvedFrame, -1);

    // Kind 6 on a frame without a hit: after a kind-1 event there it resolves to
    // none without being unresolved; alone it is unresolved.
    map.events = {event(1, 150000, 1), event(6, 150000, 2)};
    resolveEventHit(map, map.events[1]);
    EXPECT_EQ(map.events[1].unresolved, 0);
    EXPECT_EQ(map.events[1].resolvedFrame, -1);
    HitEditEvent alone = event(6, 160000, 3);
    resolveEventHit(map, alone);
    EXPECT_EQ(alone.unresolved, 1);
    HitEditEvent exact = event(6, 200000);
    applyHitEvent(map, exact, features.data(), features.size());
    EXPECT_EQ(exact.resolvedFrame, 200000);

    // Out of range, ignored or superseded events are unresolved.
    for (HitEditEvent e : {event(0, -5), event(0, 1000000), event(9, 100000)}) {
        applyHitEvent(map, e, features.data(), features.size());
        EXPECT_EQ(e.unresolved, 1);
    }
    HitEditEvent ignored = event(0, 100000);
    ignored.flags = kEventIgnore;
    applyHitEvent(map, ignored, features.data(), features.size());
    EXPECT_EQ(ignored.unresolved, 1);
}

TEST_F(Events, RemovedHitsAreFoundAgainByTheirOnset)
{
    // The event's hit at 100000 was removed; its onset (index 2000) lies at 99697.
    map.lanes[0].onsets = {{100000, 2000}};
    map.lanes[0].hits = {profileHit(100200, 1800), profileHit(101000, 2000)};
    HitEditEvent e = event(4, 100000);
    e.flags = kEventBindByOnset;
    applyHitEvent(map, e, features.data(), features.size());
    EXPECT_EQ(e.resolvedFrame, 100200);  // same onset frame, moved window
    EXPECT_EQ(e.flags & kEventBindByOnset, 0);

    // The onset must lie within rate / 100 = 441 frames of the removed hit's onset,
    // on either side; 442 away it is not found.
    const struct {
        std::int64_t onsetDistance;
        bool found;
    } distances[] = {{441, true}, {440, true}, {442, false}, {-441, true}, {-442, false}};
    for (const auto& d : distances) {
        SCOPED_TRACE(d.onsetDistance);
        const std::int64_t frame = 99697 + d.onsetDistance + (2303 - 2000);
        map.lanes[0].hits = {profileHit(frame, 2000)};
        HitEditEvent near = event(4, 100000);
        near.flags = kEventBindByOnset;
        applyHitEvent(map, near, features.data(), features.size());
        EXPECT_EQ(near.unresolved, d.found ? 0 : 1);
        EXPECT_EQ(near.resolvedFrame, d.found ? frame : -1);
    }

    // Without a known onset and without bit 0 there is nothing to bind.
    HitEditEvent lost = event(4, 500000);
    lost.flags = kEventBindByOnset;
    applyHitEvent(map, lost, features.data(), features.size());
    EXPECT_EQ(lost.unresolved, 1);
}

}  // namespace
}  // namespace kv6::map

TEST(MapSessionKeySets, LaneSetHoldsOnlyExactKeys)
{
    kv6::map::MapSession session;
    session.removedHitFrames[4] = {100, 300};
    EXPECT_TRUE(session.laneSetContains(4, 300));
    EXPECT_FALSE(session.laneSetContains(4, 200));
    EXPECT_FALSE(session.laneSetContains(4, 301));
    EXPECT_FALSE(session.laneSetContains(3, 300));
    EXPECT_FALSE(session.laneSetContains(6, 300));
    EXPECT_FALSE(session.laneSetContains(-1, 300));
}
