// Committing one lane of a kit pass into the map session.
#include "processor/kitpass/KitPassCommit.h"

#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

namespace kv6::kitpass {
namespace {

map::MapHit hitAt(std::int64_t frame, std::int32_t profileId = 0, float level = 0.5f)
{
    map::MapHit h;
    h.frame = frame;
    h.profileId = profileId;
    h.level = level;
    return h;
}

std::int32_t addProfile(map::ProfileStore& store, int lane, std::int64_t frame, float value)
{
    const std::vector<float> samples(map::kProfileLength, value);
    return store.add(lane, frame, samples.data());
}

map::LaneProfile laneProfile(std::int64_t key)
{
    map::LaneProfile p;
    p.key = key;
    p.samples.assign(map::kProfileLength, 0.25f);
    return p;
}

TEST(KitPassCommit, LaneResultReplacesTheLaneOverTheTrackWithItsProfilesMoved)
{
    map::MapSession session;
    constexpr int lane = 2;
    constexpr std::int64_t length = 10000;
    // What the lane held: one hit inside the track, one beyond it (kept), and
    // another lane's hit (untouched).
    const map::MapHit oldInside = hitAt(5000);
    const map::MapHit beyond = hitAt(12000);  // stays
    map::spliceLaneHits(session.mapStates[0], lane, &oldInside, 1, 0, 0, 20000);
    map::spliceLaneHits(session.mapStates[0], lane, &beyond, 1, 0, 0, 20000);
    const map::MapHit otherLane = hitAt(5000);
    map::spliceLaneHits(session.mapStates[0], 4, &otherLane, 1, 0, 0, 20000);
    map::LaneProfile stale = laneProfile(10000);
    stale.lane = lane;
    session.laneProfiles.entries.push_back(stale);

    // The result's profile list.
    auto list = std::make_shared<map::ProfileStore>();
    const std::int32_t detectionOwn = addProfile(*list, lane, 3000, 0.1f);
    const std::int32_t otherFrame = addProfile(*list, lane, 7001, 0.2f);  // not the record's frame
    const std::int32_t hitOwn = addProfile(*list, lane, 3000, 0.3f);
    const std::int32_t otherLaneProfile = addProfile(*list, 1, 2000, 0.4f);     // not the record's lane
    const std::int32_t laterHit = addProfile(*list, lane, 6000, 0.5f);

    KitPassLaneResult r;
    r.run.profiles = list;
    r.settings.handTimingMs = 123.0f;
    r.analysed = {0, length};
    r.detectionsUsable = 1;
    r.detections = {hitAt(3000, detectionOwn, 0.9f), hitAt(1000, 0, 0.8f), hitAt(1000, 0, 0.1f),
                    hitAt(7000, otherFrame, 0.7f)};
    r.detections[0].class1 = 5;
    r.run.hits = {hitAt(3000, hitOwn), hitAt(2000, otherLaneProfile), hitAt(2000, 0), hitAt(length, 0), hitAt(-1, 0),
                  hitAt(6000, laterHit)};
    r.hitProfiles = {laneProfile(2000), laneProfile(length)};

    const std::vector<map::MapHit> detections = commitKitPassLane(session, lane, r, length, list.get(), 9);

    // Detections: sorted, the first of an equal frame kept, stamped; profiles moved or marked missing.
    ASSERT_EQ(detections.size(), 3u);
    EXPECT_EQ(detections[0].frame, 1000);
    EXPECT_FLOAT_EQ(detections[0].level, 0.8f);
    EXPECT_EQ(detections[1].frame, 3000);
    EXPECT_EQ(detections[2].frame, 7000);
    for (const map::MapHit& d : detections) {
        EXPECT_EQ(d.lane, lane);
        EXPECT_EQ(d.revision, 9);
    }
    ASSERT_NE(detections[1].profileId, 0);
    ASSERT_NE(session.profileStore.samplesOf(detections[1].profileId, lane, 3000), nullptr);
    EXPECT_EQ(session.profileStore.samplesOf(detections[1].profileId, lane, 3000)[0], 0.1f);
    EXPECT_EQ(detections[2].profileId, 0);
    EXPECT_EQ(detections[2].flags & map::kHitProfileStale, map::kHitProfileStale);

    // Hits over [0, length): the result's, on the track only; the old hit there gone, the one beyond kept.
    const std::vector<map::MapHit>& hits = session.mapStates[0].lanes[lane].hits;
    std::vector<std::int64_t> frames;
    for (const map::MapHit& h : hits)
        frames.push_back(h.frame);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{2000, 3000, 6000, 12000}));
    const map::MapHit& atDetection = hits[1];
    EXPECT_FLOAT_EQ(atDetection.level, 0.9f) << "a hit at a detection's frame takes its values";
    EXPECT_EQ(atDetection.class1, 5);
    EXPECT_EQ(atDetection.revision, 9);
    EXPECT_EQ(session.profileStore.samplesOf(atDetection.profileId, lane, 3000)[0], 0.3f);
    EXPECT_EQ(hits[0].profileId, 0) << "a profile of another lane is not this hit's";
    EXPECT_EQ(hits[0].flags & map::kHitProfileStale, map::kHitProfileStale);
    EXPECT_EQ(session.profileStore.samplesOf(hits[2].profileId, lane, 6000)[0], 0.5f);
    EXPECT_EQ(hits[3].revision, 0) << "the hit beyond the track is the old one";
    EXPECT_EQ(session.mapStates[0].lanes[4].hits.size(), 1u);

    // The settings stored, the analysed span covered, the profile list kept within the track.
    EXPECT_EQ(session.laneSettings[lane].handTimingMs, 123.0f);
    EXPECT_FALSE(session.featureSets[0].covered[lane].empty());
    ASSERT_EQ(session.laneProfiles.entries.size(), 1u);
    EXPECT_EQ(session.laneProfiles.entries[0].key, 2000);
    EXPECT_EQ(session.laneProfiles.entries[0].lane, lane);
}

// With the session's automatic re-detection on, a lane commit queues the lane
// over the whole track; off (as it starts), nothing is queued.
TEST(KitPassCommit, AutomaticRedetectionQueuesTheWholeTrackForTheLane)
{
    for (const std::uint8_t on : {std::uint8_t{0}, std::uint8_t{1}}) {
        map::MapSession session;
        EXPECT_EQ(session.autoRedetection, 0);
        session.autoRedetection = on;
        KitPassLaneResult r;
        r.analysed = {0, 8000};
        r.detectionsUsable = 1;
        r.detections = {hitAt(1000)};
        commitKitPassLane(session, 4, r, 8000, nullptr, 1);
        if (on == 1)
            EXPECT_EQ(session.redetections, (std::vector<map::MapSession::RedetectionRange>{{4, 0, 8000}}));
        else
            EXPECT_TRUE(session.redetections.empty());
    }
}

TEST(KitPassCommit, UnusableDetectionsLeaveHitValuesAndABadLaneCommitsNothing)
{
    map::MapSession session;
    KitPassLaneResult r;
    r.detections = {hitAt(100, 0, 0.9f)};
    r.run.hits = {hitAt(100, 0, 0.2f)};
    commitKitPassLane(session, 0, r, 1000, nullptr, 1);
    ASSERT_EQ(session.mapStates[0].lanes[0].hits.size(), 1u);
    EXPECT_FLOAT_EQ(session.mapStates[0].lanes[0].hits[0].level, 0.2f);

    for (const int lane : {-1, 6})
        EXPECT_TRUE(commitKitPassLane(session, lane, r, 1000, nullptr, 2).empty());
    EXPECT_EQ(session.mapStates[0].lanes[0].hits[0].revision, 1);
}

}  // namespace
}  // namespace kv6::kitpass
