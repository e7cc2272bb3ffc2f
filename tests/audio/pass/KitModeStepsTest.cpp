// Kit mode in the six-lane pass: the classifier feed and the hits taken from
// its lane FIFOs, the bleed check with its deferral, the kick pitch tracker
// and the model rows.
#include "audio/pass/KitModeSteps.h"

#include "audio/hits/HitProduction.h"
#include "audio/pass/LanePass.h"
#include "audio/pass/ScriptedKitClassifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kv6::render {
namespace {

constexpr double kKitRate = 48000.0;
constexpr std::int64_t kKitSegment = 48000;  // segment start in engine time
constexpr std::int64_t kKitStart = 96000;    // the same segment in kit time
constexpr std::int32_t kKitFrames = 512;

detect::HitEntry kitHitAt(std::int64_t kitPosition, float level, float clamped = 0.2f) {
    detect::HitEntry e{};
    e.offset = static_cast<std::int32_t>(kitPosition - kKitStart);
    e.hit.hitPosition = kitPosition - kKitStart + kKitSegment;  // segment time
    e.hit.level = level;
    e.hit.levelClamped = clamped;
    e.hit.sourceKind = static_cast<std::uint8_t>(detect::HitSource::DetectorA);
    return e;
}

// A pass in kit mode at 48 kHz whose segment starts at kKitSegment (kit time kKitStart).
struct KitPassFixture : ::testing::Test {
    std::unique_ptr<EngineRecord> pass = std::make_unique<EngineRecord>();

    void SetUp() override {
        pass->mode = EngineMode::Kit;
        pass->sampleRate = kKitRate;
        for (StemSampleRing& stem : pass->stems) stem.prepare(48000);
        pass->segmentStart = kKitSegment;
        pass->kitBlock.blockStart = kKitStart;
        pass->kitBlock.blockLength = kKitFrames;
        // Every source is complete well past the segment unless a test says otherwise.
        pass->completeUpTo.fill(kKitStart + 10 * kKitFrames);
    }
    // Sets a lane's stem over [from, to] (kit time) to `peak`; the rings hold
    // as far as every source is complete.
    void stemOver(int lane, std::int64_t from, std::int64_t to, float peak) {
        StemSampleRing& ring = pass->stems[static_cast<std::size_t>(lane)];
        const auto size = static_cast<std::int64_t>(ring.samples.size());
        for (std::int64_t t = from; t <= to; ++t) ring.samples[static_cast<std::size_t>(t % size)] = peak;
        ring.end = std::max(ring.end, kKitStart + 10 * kKitFrames);
        ring.held = size;
    }
    void listHit(int lane, const detect::HitEntry& e) {
        LaneHitList& list = pass->lanes[static_cast<std::size_t>(lane)].hits;
        list.entries[static_cast<std::size_t>(list.count++)] = e;
    }
    std::int32_t listed(int lane) const { return pass->lanes[static_cast<std::size_t>(lane)].hits.count; }
};

// ---- Bleed check -------------------------------------------------------------------------------

struct BleedCase {
    const char* name;
    int lane;
    int source;
    float sourcePeak;
    float ownPeak;
    float level;
    float clamped;
    std::int64_t sourceHitBefore;  // a source hit this many samples before the hit; -1 none
    float sourceHistory;           // the source's kept peaks (three of them); 0: none
    bool removed;
};

class BleedCases : public KitPassFixture, public ::testing::WithParamInterface<BleedCase> {};

TEST_P(BleedCases, RemovesOnlyHitsALouderSourceExplains) {
    const BleedCase& c = GetParam();
    const std::int64_t p = kKitStart + 200;
    stemOver(c.lane, p - 200, p + 1200, c.ownPeak);
    stemOver(c.source, p - 200, p + 1200, c.sourcePeak);
    KitLaneIntake& source = pass->bleedCheck.lanes[static_cast<std::size_t>(c.source)];
    if (c.sourceHitBefore >= 0) source.positions.push(p - c.sourceHitBefore);
    for (int i = 0; c.sourceHistory > 0.0f && i < 3; ++i) source.peaks.push(c.sourceHistory);
    detect::HitEntry e = kitHitAt(p, c.level, c.clamped);
    e.hit.mapFrame = 777;
    listHit(c.lane, e);

    pass->bleedCheck.run(*pass, kKitFrames);

    EXPECT_EQ(listed(c.lane), c.removed ? 0 : 1);
    EXPECT_EQ(pass->counters.kit.bleedRejections, c.removed ? 1 : 0);
    EXPECT_EQ(pass->counters.kit.deferred, 0);
    if (c.removed) {
        EXPECT_EQ(pass->bleedCheck.logWrite, 1);
        EXPECT_EQ(pass->bleedCheck.log[0].position, 777);
        EXPECT_EQ(pass->bleedCheck.log[0].lane, c.lane);
    }
    // A hit tested and kept leaves its peak for the lane's own median; a
    // skipped one leaves nothing.
    const bool tested = c.clamped < 0.45f;
    EXPECT_EQ(pass->bleedCheck.lanes[static_cast<std::size_t>(c.lane)].peaks.count, tested && !c.removed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    KitBleed, BleedCases,
    ::testing::Values(
        // A snare hit while the crash rings above 3 x its level and above the crash's median.
        BleedCase{"SnareUnderLoudCrash", kSnareLane, kCrashLane, 0.9f, 0.5f, 0.2f, 0.2f, -1, 0.3f, true},
        // The same loud kick is no source for the snare.
        BleedCase{"SnareUnderLoudKick", kSnareLane, kKickLane, 0.9f, 0.5f, 0.2f, 0.2f, -1, 0.3f, false},
        // A crash at its usual loudness is not loud.
        BleedCase{"SnareUnderUsualCrash", kSnareLane, kCrashLane, 0.9f, 0.5f, 0.2f, 0.2f, -1, 0.95f, false},
        // A ride hit 240 samples after a hat hit: within round(0.006 x 48,000) = 288.
        BleedCase{"RideAfterHatInside288", kRideLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.2f, 240, 0.0f, true},
        BleedCase{"RideAfterHatAt288", kRideLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.2f, 288, 0.0f, true},
        BleedCase{"RideAfterHatAt289", kRideLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.2f, 289, 0.0f, false},
        // The toms bleed into the kick, the hat into the crash.
        BleedCase{"KickUnderTomHit", kKickLane, kTomLane, 0.9f, 0.5f, 0.2f, 0.2f, 100, 0.0f, true},
        BleedCase{"CrashUnderHatHit", kCrashLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.2f, 100, 0.0f, true},
        BleedCase{"CrashOverUsualHat", kCrashLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.2f, -1, 0.95f, false},
        // The 0.45 limit: at 0.45 a hit is never tested.
        BleedCase{"ClampedAtLimitNeverTested", kRideLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.45f, 240, 0.0f, false},
        BleedCase{"ClampedBelowLimitTested", kRideLane, kHatLane, 0.9f, 0.5f, 0.2f, 0.449f, 240, 0.0f, true},
        // The level test: the source must pass 3 x the hit's level ...
        BleedCase{"SourceNotThreeTimesLouder", kRideLane, kHatLane, 0.55f, 0.5f, 0.2f, 0.2f, 240, 0.0f, false},
        // ... and the hit's own peak must not pass 1.2 x the source's.
        BleedCase{"OwnPeakAboveSource", kRideLane, kHatLane, 0.9f, 1.2f, 0.2f, 0.2f, 240, 0.0f, false},
        // The hat has no sources.
        BleedCase{"HatHasNoSource", kHatLane, kRideLane, 0.9f, 0.1f, 0.05f, 0.05f, 100, 0.0f, false}),
    [](const ::testing::TestParamInfo<BleedCase>& param) { return std::string(param.param.name); });

// A Kit-mode window plays its peak times the lane's stem gain; the stems
// compare its peak (its raw level), so the gain never changes which hits
// go. An RMS level (measured) is compared as before.
TEST_F(KitPassFixture, AScoredWindowIsJudgedByItsPeakNotTheLevelItPlays) {
    const struct {
        const char* name;
        std::uint8_t measured;
        bool removed;
    } cases[] = {{"placed", 0, true}, {"measured", 1, false}};
    for (const auto& c : cases) {
        SetUp();
        pass->counters.kit.bleedRejections = 0;
        const std::int64_t p = kKitStart + 200;
        stemOver(kRideLane, p - 200, p + 1200, 0.5f);
        stemOver(kHatLane, p - 200, p + 1200, 0.9f);
        pass->bleedCheck.lanes[kHatLane].positions.push(p - 240);
        detect::HitEntry e = kitHitAt(p, 1.0f, 1.0f);
        e.hit.sourceKind = static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
        e.hit.onsetPosition = e.hit.hitPosition;  // a window's hit is placed at its onset
        e.hit.rawLevel = 0.2f;
        e.hit.levelMeasured = c.measured;
        pass->lanes[kRideLane].hits.count = 0;
        listHit(kRideLane, e);
        pass->bleedCheck.run(*pass, kKitFrames);
        EXPECT_EQ(listed(kRideLane), c.removed ? 0 : 1) << c.name;
        EXPECT_EQ(pass->counters.kit.bleedRejections, c.removed ? 1u : 0u) << c.name;
    }
}

// Separated stems: a ride stroke puts much of its attack on the hat stem, and a
// hat stroke leaks onto the ride stem; what follows the hit over 40 to 70 ms
// (1920 to 3360 samples) on the stems' samples tells them apart.
struct RideRingCase {
    const char* name;
    int lane;
    int source;
    float sourceRing;       // the hat stem's peak over the span; its peak at the hit is 0.5
    float ownRing;          // the ride stem's peak over the span
    std::int64_t heldPast;  // the stems hold the samples up to this far past the hit
    bool removed;
    bool deferred;
};

class RideRingCases : public KitPassFixture, public ::testing::WithParamInterface<RideRingCase> {};

TEST_P(RideRingCases, ARideStrokeWhoseWashOutlastsTheHatsPlaysAndAHatLeakDoesNot) {
    const RideRingCase& c = GetParam();
    const std::int64_t p = kKitStart + 200;
    stemOver(c.lane, p - 200, p + 1200, 0.1f);
    stemOver(c.source, p - 200, p + 1200, 0.5f);
    // The stems from well before the hit up to p + heldPast, in one block.
    const std::int64_t from = p - 2000;
    std::array<std::vector<float>, 2> stems;
    for (std::size_t r = 0; r < 2; ++r) {
        stems[r].assign(static_cast<std::size_t>(c.heldPast + 2001), 0.0f);
        for (std::int64_t t = p - 200; t <= p + c.heldPast; ++t) {
            const bool span = t >= p + 1920;
            stems[r][static_cast<std::size_t>(t - from)] = r == 0 ? (span ? c.ownRing : 0.1f) : (span ? c.sourceRing : 0.5f);
        }
        StemSampleRing& ring = pass->stems[r == 0 ? kRideLane : kHatLane];
        ring.prepare(48000);
        ring.write(from, stems[r].data(), stems[r].data(), static_cast<std::int32_t>(stems[r].size()),
                                    static_cast<std::int32_t>(stems[r].size()));
    }
    pass->bleedCheck.lanes[static_cast<std::size_t>(c.source)].positions.push(p);  // the source hit with it
    listHit(c.lane, kitHitAt(p, 0.05f));

    pass->bleedCheck.run(*pass, kKitFrames);

    EXPECT_EQ(listed(c.lane), c.removed || c.deferred ? 0 : 1);
    EXPECT_EQ(pass->counters.kit.bleedRejections, c.removed ? 1 : 0);
    EXPECT_EQ(pass->counters.kit.deferred, c.deferred ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    KitBleed, RideRingCases,
    ::testing::Values(
        // The hat's share fades to 0.2 (at most 0.7 x 0.5) and the ride keeps 0.05 (at least 0.1 x 0.2).
        RideRingCase{"RideStrokeOverHatStroke", kRideLane, kHatLane, 0.2f, 0.05f, 3360, false, false},
        RideRingCase{"RideRingAtTheShare", kRideLane, kHatLane, 0.25f, 0.025f, 3360, false, false},
        RideRingCase{"HatAtTheFade", kRideLane, kHatLane, 0.35f, 0.1f, 3360, false, false},
        // A hat stroke rings on in its own stem: its leak on the ride stem is bleed.
        RideRingCase{"HatRingsOn", kRideLane, kHatLane, 0.4f, 0.1f, 3360, true, false},
        // The hat fades but the ride stem holds too little of a wash.
        RideRingCase{"RideRingUnderTheShare", kRideLane, kHatLane, 0.2f, 0.015f, 3360, true, false},
        // One sample of the span missing: the hit waits for it.
        RideRingCase{"SpanNotYetHeld", kRideLane, kHatLane, 0.2f, 0.05f, 3359, false, true},
        // Only the ride against the hat: a snare under a crash stays bleed.
        RideRingCase{"SnareUnderCrash", kSnareLane, kCrashLane, 0.2f, 0.05f, 3360, true, false}),
    [](const ::testing::TestParamInfo<RideRingCase>& param) { return std::string(param.param.name); });

// A stroke fed block by block from where kit time begins, the hit listed in
// the block after its onset, before the stems hold its span: the segment it
// plays in (-1: none) and the bleed rejections. `origin` moves kit time
// against the audio as a real-time run's later start does against an offline
// render's; the hop grid then falls elsewhere in the stroke.
struct RideFeedResult {
    std::int64_t playedAt = -1;  // the audio position of the segment the hit plays in
    std::int64_t rejections = 0;
};

// One hit of `level` on `lane` at the stroke at audio position `a`, fed block
// by block: every stem's samples from `sample(stem, t)` up to a + `length`; the
// hit is listed (onset in engine time, which runs 1000 apart from kit time) in
// the first block past a + `listAfter`, with `markLane`'s own hit there if any.
// The bleed check runs every block.
template <typename Sample>
RideFeedResult feedHit(EngineRecord& pass, std::int32_t lane, float level, std::int32_t markLane, std::int64_t a,
                       std::int64_t listAfter, std::int64_t length, std::int32_t block, std::int64_t origin,
                       const Sample& sample) {
    pass.mode = EngineMode::Kit;
    pass.sampleRate = kKitRate;
    for (StemSampleRing& stem : pass.stems) stem.prepare(48000);
    std::vector<float> stemBlock(static_cast<std::size_t>(block));
    RideFeedResult result;
    bool listedOnce = false;
    for (std::int64_t at = 0; at < a + length; at += block) {
        const std::int64_t kitStart = origin + at;
        pass.segmentStart = kitStart + 1000;
        pass.kitBlock.blockStart = kitStart;
        pass.kitBlock.blockLength = block;
        pass.completeUpTo.fill(kitStart + block);
        for (std::int32_t k = 0; k < kPassLanes; ++k) {
            for (std::int32_t i = 0; i < block; ++i) stemBlock[static_cast<std::size_t>(i)] = sample(k, at + i);
            pass.stems[static_cast<std::size_t>(k)].write(kitStart, stemBlock.data(), stemBlock.data(), block, block);
        }
        LaneHitList& list = pass.lanes[static_cast<std::size_t>(lane)].hits;
        list.count = 0;
        if (!listedOnce && at + block > a + listAfter) {
            listedOnce = true;
            if (markLane >= 0) pass.bleedCheck.lanes[static_cast<std::size_t>(markLane)].positions.push(origin + a);
            detect::HitEntry e{};
            e.hit.sourceKind = static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
            e.hit.onsetPosition = a + 1000 + origin;
            e.hit.level = e.hit.rawLevel = level;  // a window's raw level is its peak
            e.hit.levelClamped = 0.2f;
            list.entries[0] = e;
            list.count = 1;
        }
        pass.bleedCheck.run(pass, block);
        if (list.count > 0 && result.playedAt < 0) result.playedAt = at;
    }
    result.rejections = pass.counters.kit.bleedRejections;
    return result;
}

RideFeedResult feedStroke(bool rideStroke, std::int32_t block, std::int64_t origin) {
    auto pass = std::make_unique<EngineRecord>();
    // The stroke at audio position a: the hat stem carries its attack for 1900
    // samples, just short of the span; on a hat stroke the hat stem rings on.
    // The ride stem carries the wash, or the hat's leak.
    constexpr std::int64_t a = 5770;  // a + 1920 falls 10 samples into a hop at origin 0
    return feedHit(*pass, kRideLane, 0.05f, kHatLane, a, 100, 8000, block, origin, [&](std::int32_t k, std::int64_t t) {
        if (t < a || t >= a + 4000) return 0.0f;
        if (k == kHatLane) return t < a + 1900 || !rideStroke ? 0.5f : 0.05f;
        return k == kRideLane ? 0.1f : 0.0f;
    });
}

TEST(KitRideWash, ARideStrokeWaitsForItsWashAndAHatLeakStaysBleedAtAnyBlockSizeAndKitTimeOrigin) {
    for (const bool rideStroke : {true, false}) {
        for (const std::int32_t block : {64, 512, 4096}) {
            for (const std::int64_t origin : {0, 200}) {
                const RideFeedResult r = feedStroke(rideStroke, block, origin);
                SCOPED_TRACE(::testing::Message() << (rideStroke ? "ride stroke" : "hat leak") << ", block " << block
                                                << ", origin " << origin);
                if (!rideStroke) {
                    EXPECT_EQ(r.playedAt, -1);
                    EXPECT_EQ(r.rejections, 1);
                    continue;
                }
                // It plays in the first segment whose stems hold a + 3360.
                EXPECT_EQ(r.playedAt, (5770 + 3360) / block * block);
                EXPECT_EQ(r.rejections, 0);
            }
        }
    }
}

// A kick-lane hit under a toms stroke the toms lane also heard, fed block by
// block from where kit time begins: the kick stem at 0.5 over the 960
// samples the kick's own peak reads, the toms stem at 0.9 over [from, to]
// after the onset. Kept or removed, never moved: the bleed rejections.
std::int64_t feedKickUnderToms(std::int64_t from, std::int64_t to, std::int32_t block, std::int64_t origin) {
    auto pass = std::make_unique<EngineRecord>();
    constexpr std::int64_t a = 5770;
    return feedHit(*pass, kKickLane, 0.2f, kTomLane, a, 1400, 4000, block, origin, [&](std::int32_t k, std::int64_t at) {
        const std::int64_t t = at - a;
        if (k == kKickLane) return t >= 0 && t <= 960 ? 0.5f : 0.0f;
        return k == kTomLane && t >= from && t <= to ? 0.9f : 0.0f;
    }).rejections;
}

TEST(KitBleedWindows, ASourceIsReadOverTheSameSamplesAtAnyBlockSizeAndKitTimeOrigin) {
    struct Burst {
        std::int64_t from, to;
        bool removed;
    };
    // The window runs from 144 samples before the onset to 960 after it. A hop
    // grid counted from kit time's start read the burst past its end at origin
    // 200 and the one before its start at origin 0, and neither at the other.
    for (const Burst burst : {Burst{900, 950, true}, Burst{-100, -10, true}, Burst{1150, 1190, false}, Burst{-400, -150, false}}) {
        for (const std::int32_t block : {64, 512}) {
            for (const std::int64_t origin : {0, 200}) {
                SCOPED_TRACE(::testing::Message() << "burst " << burst.from << ".." << burst.to << ", block " << block
                                                << ", origin " << origin);
                EXPECT_EQ(feedKickUnderToms(burst.from, burst.to, block, origin), burst.removed ? 1 : 0);
            }
        }
    }
}

// A hat-lane hit at a stroke on the stems, fed block by block as feedStroke
// does: the hat stem's attack for 1900 samples then its ring, the ride
// stem's level throughout, and the hat levels the lane learnt before it.
struct HatStemCase {
    const char* name;
    float attack;   // the hat stem over the first 1900 samples
    float ring;     // the hat stem after them, over the span 1920-3360 after the onset
    float ride;     // the ride stem
    float learnt;   // the lane's three kept hat peaks; 0: none yet
    bool plays;
};

RideFeedResult feedHatHit(const HatStemCase& c, std::int32_t block, std::int64_t origin) {
    auto pass = std::make_unique<EngineRecord>();
    for (int i = 0; c.learnt > 0.0f && i < 3; ++i) pass->bleedCheck.hatLevels.push(c.learnt);
    constexpr std::int64_t a = 5770;
    return feedHit(*pass, kHatLane, 0.3f, -1, a, 100, 8000, block, origin, [&](std::int32_t k, std::int64_t t) {
        if (t < a || t >= a + 4000) return 0.0f;
        if (k == kHatLane) return t < a + 1900 ? c.attack : c.ring;
        return k == kRideLane ? c.ride : 0.0f;
    });
}

class HatStemCases : public ::testing::TestWithParam<HatStemCase> {};

TEST_P(HatStemCases, TheHatLaneWaitsForTheSpanAndRefusesARideStrokeOrTheNoiseFloorAtAnyBlockSizeAndKitTimeOrigin) {
    const HatStemCase& c = GetParam();
    for (const std::int32_t block : {64, 512, 4096}) {
        for (const std::int64_t origin : {0, 200}) {
            SCOPED_TRACE(::testing::Message() << "block " << block << ", origin " << origin);
            const RideFeedResult r = feedHatHit(c, block, origin);
            // A hit that plays does so in the first segment whose stems hold a + 3360.
            EXPECT_EQ(r.playedAt, c.plays ? (5770 + 3360) / block * block : -1);
            EXPECT_EQ(r.rejections, c.plays ? 0 : 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    KitBleed, HatStemCases,
    ::testing::Values(
        // The hat's share of a ride stroke fades to 0.1 (0.2 of its attack) under the ride's wash of 0.1.
        HatStemCase{"RideStroke", 0.5f, 0.1f, 0.1f, 0.0f, false},
        // The same fade with the ride stem holding under 0.4 of it: the hat's own short stroke.
        HatStemCase{"ShortHatStrokeOverAQuietRide", 0.5f, 0.1f, 0.03f, 0.0f, true},
        // The hat rings on at over 0.4 of its attack: a hat stroke over the ride's wash.
        HatStemCase{"HatStrokeOverRideWash", 0.5f, 0.25f, 0.1f, 0.0f, true},
        // Under 0.05 of the lane's learnt 0.5 (0.025): the noise floor; 0.04 is a soft stroke.
        HatStemCase{"NoiseFloor", 0.02f, 0.02f, 0.0f, 0.5f, false},
        HatStemCase{"SoftStroke", 0.04f, 0.04f, 0.0f, 0.5f, true},
        // Nothing learnt yet: the floor waits for the lane's own strokes.
        HatStemCase{"FloorBeforeAnyStroke", 0.02f, 0.02f, 0.0f, 0.0f, true}),
    [](const ::testing::TestParamInfo<HatStemCase>& param) { return std::string(param.param.name); });

TEST_F(KitPassFixture, AHitWaitingForAnIncompleteSourceIsDeferredOnceAndTestedAgain) {
    const std::int64_t p = kKitStart + 300;
    // Toms louder than the kick, but neither coincident nor above their median.
    stemOver(kKickLane, p - 200, p + 1200, 0.5f);
    stemOver(kTomLane, p - 200, p + 1200, 0.9f);
    pass->completeUpTo[kTomLane] = p;  // below p + 288: the toms' hits there may still come
    listHit(kKickLane, kitHitAt(p, 0.2f));
    listHit(kKickLane, kitHitAt(p + 40, 0.2f));  // a second one: both must come back

    pass->bleedCheck.run(*pass, kKitFrames);
    EXPECT_EQ(listed(kKickLane), 0);
    EXPECT_EQ(pass->counters.kit.deferred, 2);

    // Next segment: the lane has its own hits at offsets 0 and 5; the
    // deferred ones return at offset 0 after the first, marked, and are not
    // deferred again although the toms are still incomplete.
    LaneHitList& list = pass->lanes[kKickLane].hits;
    list.count = 0;
    detect::HitEntry atZero = kitHitAt(kKitStart + 600, 0.2f, 0.5f);
    atZero.offset = 0;
    detect::HitEntry atFive = kitHitAt(kKitStart + 605, 0.2f, 0.5f);
    atFive.offset = 5;
    listHit(kKickLane, atZero);
    listHit(kKickLane, atFive);
    pass->bleedCheck.run(*pass, kKitFrames);

    ASSERT_EQ(listed(kKickLane), 4);
    EXPECT_EQ(list.entries[0].hit.hitPosition, atZero.hit.hitPosition);
    EXPECT_EQ(list.entries[1].hit.hitPosition, kKitSegment + 300);
    EXPECT_EQ(list.entries[2].hit.hitPosition, kKitSegment + 340);
    EXPECT_EQ(list.entries[3].hit.hitPosition, atFive.hit.hitPosition);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(list.entries[static_cast<std::size_t>(i)].offset, 0);
        EXPECT_EQ(list.entries[static_cast<std::size_t>(i)].hit.reserved0, 1);
    }
    EXPECT_EQ(pass->counters.kit.deferred, 2);
    EXPECT_EQ(pass->bleedCheck.lanes[kKickLane].deferredCount, 0);
}

// ---- Hit position rings and window peaks -------------------------------------------------------

TEST_F(KitPassFixture, HitPositionsGoToTheRingInKitTime) {
    LaneHitList list{};
    detect::HitEntry scored = kitHitAt(kKitStart + 10, 0.1f);
    scored.hit.sourceKind = static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
    scored.hit.onsetPosition = kKitSegment + 50;
    scored.hit.blockOffset = 3000;
    detect::HitEntry offset = kitHitAt(kKitStart + 10, 0.1f);
    offset.hit.blockOffset = 2400;
    detect::HitEntry plain = kitHitAt(kKitStart + 70, 0.1f);
    list.entries[0] = scored;
    list.entries[1] = offset;
    list.entries[2] = plain;
    list.count = 3;
    KitHitRing ring{};
    recordKitHitPositions(ring, list, kKitSegment, kKitStart, 2);
    ASSERT_EQ(ring.count, 3);
    EXPECT_EQ(ring.positions[0], kKitStart + 50);
    EXPECT_EQ(ring.positions[1], kKitStart + 10 + 2400 - 2304 * 2);
    EXPECT_EQ(ring.positions[2], kKitStart + 70);
    // The ring keeps the last 16.
    for (int i = 0; i < 20; ++i) ring.push(1000 + i);
    EXPECT_EQ(ring.count, 16);
    EXPECT_FALSE(ring.near(1003, 0));
    EXPECT_TRUE(ring.near(1004, 0));
}

TEST(KitPeakHistory, MedianOfOddAndEvenCounts) {
    KitPeakHistory history;
    EXPECT_EQ(history.median(), 0.0f);
    for (float v : {0.5f, 0.1f, 0.3f}) history.push(v);
    EXPECT_FLOAT_EQ(history.median(), 0.3f);
    history.push(0.9f);
    EXPECT_FLOAT_EQ(history.median(), 0.4f);
    for (int i = 0; i < 8; ++i) history.push(1.0f);
    EXPECT_EQ(history.count, 8);
    EXPECT_FLOAT_EQ(history.median(), 1.0f);
}

// ---- Classifier hits and feed -----------------------------------------------------------------

kitsense::KitHitRecord fifoHit(std::int64_t position, float extra = -1.0f) {
    kitsense::KitHitRecord h{};
    h.position = position;
    h.score = 0.9f;
    h.velocity = 0.4f;
    h.hat = 0.25f;
    h.extra = extra;
    h.flag = 1;
    return h;
}

// One lane that takes the scripted classifier's hits into a scoring engine;
// its history is empty, so every offered hit parks.
struct FifoLane {
    KitClassifierLink link;
    testing::ScriptedKitClassifier scripted{link};
    kitsense::KitClassifier& k = scripted.classifier;
    LanePassState lane{};
    std::unique_ptr<HitProduction> engine = std::make_unique<HitProduction>();
    KitCounters counters{};

    explicit FifoLane(std::uint32_t index) {
        lane.lane = index;
        lane.prepareHistory(4096, 1, 0);
        engine->scoringEnabled = true;
    }
    kitsense::LaneHitFifo& fifo() { return k.laneFifos[lane.lane]; }
    void take(std::int64_t segmentStart, std::int32_t frames) {
        takeKitVerdicts(link, lane, *engine, segmentStart, frames, counters);
    }
};

struct HitAgeCase {
    const char* name;
    std::int64_t position;
    std::int64_t maxHitAge;
    int outcome;  // 0 kept, 1 too early, 2 expired
    std::int64_t parkedAt;
};

// Horizon 10,000 with a grace of 2,000 and a lane history of 4,096; the segment
// [12,000, 12,512) ends at 12,512. The lane reaches back over its history, not just the
// grace, and a hit keeps its onset: its window begins there.
TEST(KitFifoHits, TheLanesHistoryAndTheAgeDecideEachHitAndItKeepsItsOnset) {
    constexpr std::int64_t lead = kVerdictWindowLead;
    const HitAgeCase cases[] = {
        {"OneBeyondTheHistory", 5903, 100000, 1, 0},
        {"AtTheHistorysReach", 5904, 100000, 0, 5904 + lead},
        {"BeforeTheGrace", 7999, 100000, 0, 7999 + lead},
        {"OneBeforeTheHorizon", 9999, 100000, 0, 9999 + lead},
        {"AtTheHorizon", 10000, 100000, 0, 10000 + lead},
        {"AfterTheHorizon", 11000, 100000, 0, 11000 + lead},
        {"AtTheAgeLimit", 8512, 4000, 0, 8512 + lead},
        {"OnePastTheAgeLimit", 8511, 4000, 2, 0},
    };
    for (const HitAgeCase& c : cases) {
        FifoLane f(5);
        kitsense::KitClassifier& k = f.k;
        k.consumerHorizon = 10000;
        k.grace = 2000;
        k.maxHitAge = c.maxHitAge;
        f.fifo().insert(fifoHit(c.position));
        f.take(12000, 512);
        const KitCounters& counters = f.counters;
        const LanePassState& lane = f.lane;
        EXPECT_EQ(f.fifo().count, 0) << c.name << ": a hit is taken, kept or dropped";
        EXPECT_EQ(k.hitsTooEarly, c.outcome == 1 ? 1u : 0u) << c.name;
        EXPECT_EQ(k.hitsExpired, c.outcome == 2 ? 1u : 0u) << c.name;
        EXPECT_EQ(counters.verdictsTooOld + counters.verdictsLagging, c.outcome != 0 ? 1 : 0) << c.name;
        EXPECT_EQ(k.hitsClamped, 0u) << c.name;
        EXPECT_EQ(counters.verdictsMovedUp, 0) << c.name;
        ASSERT_EQ(lane.parkedCount, c.outcome == 0 ? 1 : 0) << c.name;
        if (c.outcome == 0) {
            EXPECT_EQ(lane.parked[0].start, c.parkedAt) << c.name;
        }
    }
}

// A hit becomes a candidate with the record's six fields in window order; a hit without a
// value of its own takes the lane's effective threshold: the header's with the lane's margin
// (the snare's stroke on separated stems peaks under the header's value, toms bleed over theirs).
TEST(KitFifoHits, TheRecordBecomesACandidateAndMissingThresholdsComeFromTheClassifier) {
    struct Case {
        const char* name;
        std::uint32_t lane;
        double header;
        float base;
    };
    const Case cases[] = {
        {"toms: header + 0.25", 3, 0.6, 0.85f},
        {"snare: header - 0.1", 1, 0.8, 0.7f},
        {"kick: the header's own", 0, 0.75, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FifoLane f(c.lane);
        f.k.laneThresholds[c.lane].store(c.header);
        f.fifo().insert(fifoHit(500));
        f.fifo().insert(fifoHit(600, 0.3f));
        f.take(512, 512);
        const LanePassState& lane = f.lane;
        ASSERT_EQ(lane.parkedCount, 2);
        const detect::CandidateHeader& a = lane.parked[0];
        EXPECT_EQ(a.start, 500 + kVerdictWindowLead) << "the window begins at the onset";
        EXPECT_EQ(a.knownOnset, 0) << "and the scoring keeps the onset there";
        EXPECT_FLOAT_EQ(a.probability, 0.9f);
        EXPECT_FLOAT_EQ(a.secondProbability, 0.4f);
        EXPECT_FLOAT_EQ(a.thresholdOverride, 0.25f);
        EXPECT_FLOAT_EQ(a.baseProbability, c.base);
        EXPECT_EQ(a.verdictFlag, 1);
        EXPECT_FLOAT_EQ(lane.parked[1].baseProbability, 0.3f);
    }
}

// A full FIFO loses its oldest hit; the lane takes the 32 it holds, oldest first.
TEST(KitFifoHits, AFullFifoOverwritesItsOldestAndTheLaneTakesThirtyTwoInOrder) {
    FifoLane f(0);
    kitsense::LaneHitFifo& fifo = f.fifo();
    for (int i = 0; i <= kKitVerdicts; ++i) EXPECT_EQ(fifo.insert(fifoHit(1000 + i)), i == kKitVerdicts);
    f.take(1024, 512);
    const LanePassState& lane = f.lane;
    EXPECT_EQ(fifo.count, 0);
    ASSERT_GT(lane.parkedCount, 1);
    EXPECT_EQ(lane.parked[0].start, 1001 + kVerdictWindowLead) << "the oldest was overwritten";
    EXPECT_EQ(lane.parked[1].start, 1002 + kVerdictWindowLead);
}

struct FeedCase {
    const char* name;
    bool kitInput;
    bool stemsReady;
    bool renderStems;
    bool mono;
    bool modelReady;
    bool accepted;  // the step takes the block
    bool domainMatches;
    int feeds;
    int monoMixes;
    bool verdictFlag;
    bool horizonMoved;
};

TEST_F(KitPassFixture, TheFeedFormDecidesTheVerdictFlagAndAnAcceptedBlockMovesTheHorizon) {
    const FeedCase cases[] = {
        {"ReadyAndAccepted", true, true, false, true, true, true, true, 1, 0, true, true},
        {"NoModel", true, true, false, true, false, true, true, 1, 0, false, true},
        {"BlockRefused", true, true, false, true, true, false, true, 1, 0, false, false},
        {"AnotherDomain", true, true, false, true, true, true, false, 1, 0, false, true},
        {"StemsNotReadyTakeTheRenderForm", true, false, true, true, true, true, true, 1, 0, false, true},
        {"NoStemsMixMono", true, false, false, true, true, true, true, 0, 1, false, false},
        {"NothingToFeed", false, false, false, false, true, true, true, 0, 0, false, false},
    };
    std::vector<float> a(kKitFrames, 0.1f);
    for (const FeedCase& c : cases) {
        KitClassifierLink link;
        testing::ScriptedKitClassifier scripted(link);
        scripted.makeReady(kKitSegment);
        kitsense::KitClassifier& k = scripted.classifier;
        if (!c.modelReady) k.modelState.store(kitsense::KitClassifier::NoModel);
        k.domainMatches.store(c.domainMatches);
        scripted.advance = c.accepted;
        k.consumerHorizon = 5;
        pass->classifier = &link;
        BlockIoRecord io{};
        for (auto& lane : io.lanes) lane = LaneInputPair{a.data(), a.data(), kKitFrames};
        io.kitFeed.kitLeft = c.kitInput ? a.data() : nullptr;
        io.kitFeed.kitRight = c.kitInput ? a.data() : nullptr;
        io.kitFeed.stemsReady = c.stemsReady ? 1 : 0;
        if (c.renderStems) {
            io.kitFeed.renderLeft.fill(a.data());
            io.kitFeed.renderRight.fill(a.data());
        }
        io.kitFeed.monoLeft = c.mono ? a.data() : nullptr;
        runKitIntake(*pass, io, kKitSegment, kKitSegment, kKitFrames);
        EXPECT_EQ(scripted.feeds, c.feeds) << c.name;
        EXPECT_EQ(scripted.monoMixes, c.monoMixes) << c.name;
        EXPECT_EQ(pass->kitVerdicts, c.verdictFlag ? 1 : 0) << c.name;
        EXPECT_EQ(k.consumerHorizon, c.horizonMoved ? kKitSegment + kKitFrames : 5) << c.name;
        EXPECT_EQ(k.lastFedBlock, -1) << c.name << ": taken by the horizon, or never set";
        EXPECT_EQ(k.blocksConsumed, c.horizonMoved ? 1u : 0u) << c.name;
    }
    pass->classifier = nullptr;
}

TEST_F(KitPassFixture, TheHorizonMovesOnlyWhenTheLastFedBlockIsThisSegment) {
    KitClassifierLink link;
    testing::ScriptedKitClassifier scripted(link);
    scripted.advance = false;
    pass->classifier = &link;
    kitsense::KitClassifier& k = scripted.classifier;
    std::vector<float> a(kKitFrames, 0.1f);
    BlockIoRecord io{};
    io.kitFeed.renderLeft.fill(a.data());
    io.kitFeed.renderRight.fill(a.data());
    // (lastFedBlock, expectedNextBlock) -> moved?
    const std::array<std::array<std::int64_t, 3>, 3> cases{{{kKitSegment, kKitSegment + kKitFrames, 1},
                                                             {kKitSegment, kKitSegment + kKitFrames + 1, 0},
                                                             {kKitSegment + 1, kKitSegment + kKitFrames, 0}}};
    for (const auto& c : cases) {
        k.lastFedBlock = c[0];
        k.expectedNextBlock = c[1];
        k.consumerHorizon = 5;
        const std::uint64_t feedsBefore = link.laneFeeds.load();
        runKitIntake(*pass, io, kKitSegment, kKitSegment, kKitFrames);
        EXPECT_EQ(k.consumerHorizon, c[2] != 0 ? c[1] : 5);
        EXPECT_EQ(k.lastFedBlock, c[2] != 0 ? -1 : c[0]);
        EXPECT_EQ(link.laneFeeds.load() - feedsBefore, static_cast<std::uint64_t>(c[2]));
    }
    // Outside kit mode only the mono mix runs.
    pass->mode = EngineMode::Live;
    io.kitFeed.monoLeft = a.data();
    const int feeds = scripted.feeds;
    runKitIntake(*pass, io, kKitSegment, kKitSegment, kKitFrames);
    EXPECT_EQ(scripted.feeds, feeds);
    EXPECT_EQ(scripted.monoMixes, 1);
    pass->classifier = nullptr;
}

TEST_F(KitPassFixture, AClassifierResetEmptiesTheRingsAndForgetsTheKickPitch) {
    KitClassifierLink link;
    pass->classifier = &link;
    pass->bleedCheck.lanes[2].positions.push(5);
    pass->bleedCheck.lanes[2].peaks.push(0.5f);
    pass->kickTracker.defaultPitch = 55.0f;
    pass->kickTracker.pitchKnown = 1;
    pass->kickTracker.pitchInEffect = 61.0f;
    BlockIoRecord io{};
    runKitIntake(*pass, io, kKitSegment, kKitSegment, kKitFrames);
    EXPECT_EQ(pass->bleedCheck.lanes[2].positions.count, 1) << "no reset yet";
    link.resetGeneration.fetch_add(1);
    runKitIntake(*pass, io, kKitSegment, kKitSegment, kKitFrames);
    EXPECT_EQ(pass->bleedCheck.lanes[2].positions.count, 0);
    EXPECT_EQ(pass->bleedCheck.lanes[2].peaks.count, 0);
    EXPECT_EQ(pass->kickTracker.pitchKnown, 0);
    EXPECT_EQ(pass->kickTracker.pitchInEffect, 55.0f);
    EXPECT_EQ(pass->counters.kit.resets, 1);
    pass->classifier = nullptr;
}

// ---- Model rows --------------------------------------------------------------------------------

TEST(KitModelRows, TheReferenceIsCountedWhileHeldAndUndoneWhenNoneIsPublished) {
    KitClassifierLink link;
    auto pass = std::make_unique<EngineRecord>();
    pass->classifier = &link;
    acquireModelRows(*pass);
    EXPECT_EQ(pass->modelRows, nullptr);
    EXPECT_EQ(link.rowUsers.load(), 0);

    alignas(8) static const unsigned char block[8] = {};
    const auto* rows = reinterpret_cast<const ModelOutputRows*>(block);
    EXPECT_EQ(link.exchangeRows(rows), nullptr);
    acquireModelRows(*pass);
    EXPECT_EQ(pass->modelRows, rows);
    EXPECT_TRUE(link.rowsInUse());
    // A publisher taking the block back must wait for the release.
    EXPECT_EQ(link.exchangeRows(nullptr), rows);
    EXPECT_TRUE(link.rowsInUse());
    releaseModelRows(*pass);
    EXPECT_FALSE(link.rowsInUse());
    EXPECT_EQ(pass->modelRows, nullptr);
}

// ---- Kick pitch --------------------------------------------------------------------------------

float semitonesAbove(float base, double semitones) { return base * static_cast<float>(std::exp2(semitones / 12.0)); }

struct ClusterCase {
    const char* name;
    std::vector<std::array<float, 2>> pairs;
    float expected;  // 0: no cluster
};

TEST(KickPitchCluster, ThreeWithinThreeQuartersOfASemitoneFormOneTwoDoNot) {
    const float b = 60.0f;
    const float up4 = semitonesAbove(b, 0.4);
    const float up7 = semitonesAbove(b, 0.7);
    const float up8 = semitonesAbove(b, 0.8);
    const float far = semitonesAbove(b, 5.0);
    const ClusterCase cases[] = {
        {"ThreeWithin", {{b, b}, {up4, b}, {up7, b}}, up4},
        {"TwoAtPointEight", {{b, b}, {up8, b}}, 0.0f},
        {"ThreeSpreadToPointEight", {{b, b}, {up4, b}, {up8, b}}, 0.0f},
        {"SecondPitchesTwoSemitonesOff", {{b, semitonesAbove(b, 2.0)}, {up4, semitonesAbove(b, 2.0)}, {up7, semitonesAbove(b, 2.0)}}, 0.0f},
        {"OnlyTwoPositiveSecondPitches", {{b, b}, {up4, -1.0f}, {up7, b}}, 0.0f},
        {"RunShorterThanHalfTheHistory", {{b, b}, {up4, b}, {up7, b}, {far, far}, {far * 1.2f, far}, {far * 1.5f, far}, {far * 2.0f, far}}, 0.0f},
        {"RunOfFourAmongSeven", {{b, b}, {b, b}, {up4, b}, {up7, b}, {far, far}, {far * 1.2f, far}, {far * 1.5f, far}}, up4},
    };
    for (const ClusterCase& c : cases) {
        KickPitchTracker tracker;
        for (const auto& pair : c.pairs) tracker.addPair(pair[0], pair[1]);
        EXPECT_FLOAT_EQ(tracker.clusterPitch(), c.expected) << c.name;
    }
}

// A kick tail heard on the kick lane and, louder, on the toms lane.
struct KickTrackerFixture : ::testing::Test {
    std::unique_ptr<EngineRecord> pass = std::make_unique<EngineRecord>();
    std::int64_t written = 0;

    void SetUp() override {
        pass->sampleRate = kKitRate;
        pass->lanes[kKickLane].prepareHistory(16384, 1, 0);
        pass->lanes[kTomLane].prepareHistory(16384, 1, 0);
    }
    // Appends n samples; kicks at the given positions ring at `hz`.
    void play(std::int64_t n, const std::vector<std::int64_t>& kicks, double hz) {
        std::vector<float> kick(static_cast<std::size_t>(n)), toms(kick.size());
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t t = written + i;
            double v = 0.0;
            for (const std::int64_t k : kicks) {
                if (t < k) continue;
                const double age = static_cast<double>(t - k) / kKitRate;
                v += std::exp(-age / 0.15) * std::sin(2.0 * std::numbers::pi * hz * age);
            }
            kick[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * v);
            toms[static_cast<std::size_t>(i)] = static_cast<float>(0.6 * v);
        }
        pass->lanes[kKickLane].writeHistory(kick.data(), static_cast<std::int32_t>(n));
        pass->lanes[kTomLane].writeHistory(toms.data(), static_cast<std::int32_t>(n));
        written += n;
    }
};

TEST_F(KickTrackerFixture, ThreeKickTailsGiveThePitchAndTheDefaultHoldsUntilThen) {
    KickPitchTracker& tracker = pass->kickTracker;
    tracker.defaultPitch = 50.0f;
    const double hz = 62.0;
    const std::vector<std::int64_t> kicks{1000, 7000, 13000};
    std::int64_t next = 0;
    for (int segment = 0; written < 20000; ++segment) {
        play(kKitFrames, kicks, hz);
        while (next < static_cast<std::int64_t>(kicks.size()) && kicks[static_cast<std::size_t>(next)] < written)
            tracker.noteKick(kicks[static_cast<std::size_t>(next++)]);
        tracker.run(*pass, kKitFrames);
        if (written < kicks[2] + 3120) {
            EXPECT_EQ(tracker.pitchKnown, 0) << "at " << written;
            EXPECT_EQ(tracker.pitchInEffect, 50.0f);
        }
    }
    EXPECT_EQ(tracker.pairCount, 3);
    EXPECT_EQ(tracker.kickCount, 0);
    ASSERT_EQ(tracker.pitchKnown, 1);
    EXPECT_NEAR(12.0 * std::log2(tracker.pitchInEffect / hz), 0.0, 0.15);
    EXPECT_EQ(tracker.pitchShown, tracker.pitchInEffect);
}

TEST_F(KickTrackerFixture, KickWindowsThatLeftTheHistoryAreDroppedAndIncompleteOnesWait) {
    KickPitchTracker& tracker = pass->kickTracker;
    play(30000, {500}, 62.0);
    tracker.noteKick(500);              // its window left the 16,384-sample history
    tracker.noteKick(written - 1000);  // its window has not arrived yet
    tracker.noteKick(written - 2000);  // not later than the last kick: not listed
    tracker.run(*pass, kKitFrames);
    ASSERT_EQ(tracker.kickCount, 1);
    EXPECT_EQ(tracker.kicks[0], written - 1000);
    EXPECT_EQ(tracker.pairCount, 0);
    // A quiet toms lane (less than twice the kick's energy) records nothing.
    pass->lanes[kTomLane].prepareHistory(16384, 1, 0);
    std::vector<float> quiet(static_cast<std::size_t>(written), 0.0f);
    pass->lanes[kTomLane].writeHistory(quiet.data(), static_cast<std::int32_t>(written));
    play(4000, {}, 62.0);
    tracker.run(*pass, kKitFrames);
    EXPECT_EQ(tracker.kickCount, 0);
    EXPECT_EQ(tracker.pairCount, 0);
}

}  // namespace
}  // namespace kv6::render
