// The lane scan pass on synthesised drum tracks: detection, given hits,
// classifier mode, reference tails, and the three ways the scan hears a lane
// (unfiltered, streamed through the chain, filtered whole).
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/PreChainSource.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/signal/PcmSources.h"
#include "detect/DrumTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Allocations above this size fail on the calling thread (see MapListsTest.cpp).
extern thread_local std::size_t failAllocationsAbove;

namespace kv6::map {
namespace {

using test::Drum;
using test::DrumHit;

detect::DetectorConfig detectorConfig(double rate)
{
    detect::DetectorConfig c;
    c.rate = static_cast<float>(rate);
    c.adaptive = 1;
    c.decimate = 1;
    c.trackPeakOdf = 1;
    c.quietBeforeCheck = 1;
    c.quietBeforeStrict = 1;
    c.silenceRescue = 1;
    return c;
}

std::vector<DrumHit> kicks(int count, Drum drum = Drum::Kick)
{
    std::vector<DrumHit> hits;
    for (int k = 0; k < count; ++k)
        hits.push_back({0.3 + 0.5 * k, drum, 0.5f + 0.4f * static_cast<float>((k * 7) % 10) / 10.0f});
    return hits;
}

LaneScanSettings scanSettings(double rate)
{
    LaneScanSettings s;
    s.detector = detectorConfig(rate);
    s.blockSize = 1024;
    return s;
}

std::int64_t onsetFrame(const MapHit& h, std::int64_t d) { return h.frame - (kProfileLength - 1 - h.onsetIndex) * d; }

class LaneScan : public ::testing::TestWithParam<double> {};

TEST_P(LaneScan, BurstsBecomeHitsWithOnsetsProfilesAndFeatures)
{
    const double rate = GetParam();
    const std::int64_t d = rate > 50000.0 ? 2 : 1;
    const test::DrumTrack track = test::makeDrumTrack(rate, 6.0, kicks(11));
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    ProfileStore store;
    LaneScanSettings settings = scanSettings(rate);
    settings.startFrame = 1000;  // the source starts 1000 frames into the track
    std::vector<double> fractions;
    LaneScanResult result;
    scanLaneSource(result, source, 0, settings, &store, [&fractions](double f) {
        fractions.push_back(f);
        return true;
    });

    EXPECT_EQ(result.refused, nullptr);
    EXPECT_EQ(result.hitsGiven, 0);
    EXPECT_EQ(result.firstFrame, 1000 / (256 * d));
    ASSERT_EQ(result.hits.size(), track.onsets.size());
    for (std::size_t i = 0; i < result.hits.size(); ++i) {
        const MapHit& h = result.hits[i];
        SCOPED_TRACE("hit " + std::to_string(i));
        ASSERT_TRUE(knownOnset(h.onsetIndex));
        EXPECT_LE(std::llabs(onsetFrame(h, d) - (1000 + track.onsets[i])), 32 * d);
        EXPECT_GT(h.rms, 0.01f);
        EXPECT_LE(h.level, 1.0f);
        EXPECT_EQ(h.lane, 0);
        EXPECT_EQ(h.measure, -1.0f);  // kicks are not measured
        ASSERT_TRUE(store.isValid(h.profileId, 0, h.frame));
        // The profile is the window ending at the hit: loud after the onset, quiet before.
        const float* p = store.samplesOf(h.profileId, 0, h.frame);
        float before = 0.0f, after = 0.0f;
        for (int k = 0; k < h.onsetIndex - 8; ++k)
            before = std::max(before, std::fabs(p[k]));
        for (int k = h.onsetIndex; k < kProfileLength; ++k)
            after = std::max(after, std::fabs(p[k]));
        EXPECT_LT(before, 0.1f * after);
    }
    // Features: one per 256 decimated samples from the first frame on, with the
    // frame record's checks bit 0 in flag bit 4, and sixteen levels each.
    ASSERT_GT(result.frames.size(), static_cast<std::size_t>(result.firstFrame) + track.samples.size() / (256 * d) - 2);
    EXPECT_EQ(result.frameLevels.size(), 16 * result.frames.size());
    for (std::size_t i = static_cast<std::size_t>(result.firstFrame); i + 1 < result.frames.size(); ++i)
        EXPECT_EQ(result.frames[i].flags & 0x13, 0x10) << "frame " << i;
    float loudest = 0.0f;
    for (std::uint16_t v : result.frameLevels)
        loudest = std::max(loudest, static_cast<float>(v));
    EXPECT_GT(loudest, 0.3f * 65535.0f);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, LaneScan, ::testing::Values(44100.0, 96000.0));

// Frame levels: clamped to 0..1, NaN as 0, rounded to the nearest 65535th with
// halves up; the same whether a value falls in a group of four or the tail.
TEST(MapLaneScan, FrameLevelsAreRoundedClampedSixteenthBitValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float step = 1.0f / 65535.0f;
    struct Case {
        float value;
        std::uint16_t level;
    };
    const Case cases[] = {
        {0.0f, 0},           {-0.0f, 0},          {-0.5f, 0},          {nan, 0},
        {-inf, 0},           {inf, 65535},        {1.0f, 65535},       {7.0f, 65535},
        {0.5f, 32768},       {step, 1},           {0.49f * step, 0},   {0.51f * step, 1},
        {1.0f - step, 65534}, {1.0f - 0.49f * step, 65535},           {0.25f, 16384},
        {std::numeric_limits<float>::denorm_min(), 0},                {-nan, 0},
    };
    constexpr std::size_t n = std::size(cases);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        std::vector<float> in(offset, 0.25f);
        for (const Case& c : cases)
            in.push_back(c.value);
        std::vector<std::uint16_t> out(in.size(), 1234);
        quantiseLevels(in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(out[offset + i], cases[i].level) << "value " << cases[i].value << " at " << offset + i;
    }
}

TEST(MapLaneScan, GivenHitsAreJudgedByPeakAndStrictness)
{
    const test::DrumTrack track = test::makeDrumTrack(44100.0, 3.0, kicks(5));
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    struct Case {
        const char* name;
        float strictness, peakFloor, score, prior;
        bool accepted;
    } cases[] = {
        {"strictness 1 needs 0.999 whatever the prior", 1.0f, 0.0f, 0.999f, 0.01f, true},
        {"strictness 1 needs 0.999 whatever the prior, 0.9989", 1.0f, 0.0f, 0.9989f, 0.9f, false},
        {"strictness 0.5, prior 0.5", 0.5f, 0.0f, 0.97f, 0.5f, true},   // needs 0.9693
        {"strictness 0.5, prior 0.5, 0.96", 0.5f, 0.0f, 0.96f, 0.5f, false},
        {"no strictness: only the peak floor", 0.0f, 0.0f, 0.0f, 0.5f, true},
        {"the peak floor above every peak", 0.0f, 5.0f, 1.0f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto given = std::make_shared<std::vector<GivenHit>>();
        for (std::int64_t at : track.onsets)
            given->push_back({at, c.score, c.prior});
        given->push_back({track.onsets[2], c.score, c.prior});      // the same anchor: one measured hit
        given->push_back({-50000, c.score, c.prior});                 // before the track: dropped
        LaneScanSettings s = scanSettings(44100.0);
        s.hitList = given;
        s.strictness = c.strictness;
        s.peakFloor = c.peakFloor;
        ProfileStore store;
        LaneScanResult r;
        scanLaneSource(r, source, 2, s, &store, {});
        EXPECT_EQ(r.hitsGiven, 1);
        ASSERT_EQ(r.measured.size(), track.onsets.size());
        EXPECT_EQ(r.hits.size(), c.accepted ? r.measured.size() : 0u);
        for (const MeasuredHit& m : r.measured) {
            EXPECT_NEAR(m.hit.onsetIndex, 1279, 32);  // the window ends 1024 samples after the hit
            EXPECT_TRUE(store.isValid(m.hit.profileId, 2, m.hit.frame));
            EXPECT_EQ(m.score, c.score);
        }
        // The given-hits mode switches the front end's first gate off: no checks bit.
        EXPECT_EQ(r.frames[10].flags & 0x10, 0);
    }
}

TEST(MapLaneScan, ClassifierModeScansLongerAndOnlyFeedsFrames)
{
    const test::DrumTrack track = test::makeDrumTrack(44100.0, 2.0, kicks(3));
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    LaneScanSettings s = scanSettings(44100.0);
    s.tailPad = 0;
    s.blockSize = 256;
    LaneScanResult detection;
    scanLaneSource(detection, source, 0, s, nullptr, {});
    EXPECT_EQ(detection.hits.size(), 3u);
    EXPECT_EQ(detection.hits[0].profileId, 0);  // no store, no profiles

    s.classIndex = 0;
    LaneScanResult classifier;
    scanLaneSource(classifier, source, 0, s, nullptr, {});
    EXPECT_TRUE(classifier.hits.empty());
    // 0.1 s longer: 4410 frames, 17 more features.
    EXPECT_EQ(classifier.frames.size(), detection.frames.size() + 17);
    for (const FrameFeature& f : classifier.frames)
        EXPECT_NE(f.flags & 2, 0);
}

TEST(MapLaneScan, ReferenceTailsOfIsolatedLoudHits)
{
    const test::DrumTrack track = test::makeDrumTrack(44100.0, 11.0, kicks(20));
    BufferPcmSource source(track.samples.data(), track.samples.data(), static_cast<std::int64_t>(track.samples.size()));
    LaneScanSettings s = scanSettings(44100.0);
    s.collectTails = 1;
    LaneScanResult r;
    scanLaneSource(r, source, 1, s, nullptr, {});
    ASSERT_GT(r.hits.size(), 16u);  // more isolated hits than tails are kept
    ASSERT_EQ(r.tails.size(), 16u);
    float previous = std::numeric_limits<float>::max();
    for (const ReferenceTail& t : r.tails) {
        EXPECT_GE(t.samples.size(), static_cast<std::size_t>(kProfileLength));
        EXPECT_EQ(t.rate, 44100);
        // Loudest first, each ending before the next hit's onset.
        float level = 0.0f;
        for (const MapHit& h : r.hits)
            if (h.frame == t.frame)
                level = h.level;
        EXPECT_LE(level, previous);
        previous = level;
    }

    // References whose tail would be shorter than a window give none.
    LaneScanSettings given = s;
    given.tailRefs = std::vector<TailReference>{{r.hits[0].frame, r.hits[0].frame - 100, 1}, {r.hits[1].frame, 0, 0}};
    LaneScanResult refs;
    scanLaneSource(refs, source, 1, given, nullptr, {});
    ASSERT_EQ(refs.tails.size(), 1u);
    EXPECT_EQ(refs.tails[0].frame, r.hits[1].frame);
}

TEST(MapLaneScan, ProfilesAtPositionsAndOnsetSnapshots)
{
    const test::DrumTrack track = test::makeDrumTrack(44100.0, 1.0, kicks(2));
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    LaneScanSettings s = scanSettings(44100.0);
    s.startFrame = 2560;  // feature frame 10
    s.blockSize = 256;    // a frame's snapshot position (3 frames on) is still ahead when it is listed
    s.profilePositions = {2560 + 5000, 2560 + 5000, 2560 + 9000};
    s.snapshotOnsets = 1;
    s.maxSnapshots = 5;
    ProfileStore store;
    LaneScanResult r;
    scanLaneSource(r, source, 0, s, &store, {});

    // The window of a position x holds the mono mix of the 2304 samples before it
    // (the front end mixes with a one-sample delay).
    const auto windowBefore = [&track](std::int64_t x) {
        std::vector<float> w(kProfileLength, 0.0f);
        for (std::int64_t k = 0; k < kProfileLength; ++k)
            if (x - kProfileLength + k >= 0)
                w[static_cast<std::size_t>(k)] = track.samples[static_cast<std::size_t>(x - kProfileLength + k)];
        return w;
    };
    ASSERT_EQ(r.profiles.size(), 2u);  // the repeated position is served once
    EXPECT_EQ(r.profiles[0].frame, 7560);
    EXPECT_EQ(r.profiles[1].frame, 11560);
    const float* p = store.samplesOf(r.profiles[1].id, 0, 11560);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<float>(p, p + kProfileLength), windowBefore(9000));

    // Snapshots: the two frames before the first (not before the start), then the
    // first 24 frames of the scan, at most maxSnapshots.
    EXPECT_EQ(r.snapshotFrames, (std::vector<std::int64_t>{2815, 3071, 3327, 3583, 3839}));
    ASSERT_EQ(r.snapshots.size(), 5u * kProfileLength);
    EXPECT_EQ(std::vector<float>(r.snapshots.begin() + 2 * kProfileLength, r.snapshots.begin() + 3 * kProfileLength),
              windowBefore(3327 - 2560));
}

TEST(MapLaneScan, EdgesAndRefusals)
{
    // An empty source with no padding scans no block but still reports the end.
    BufferPcmSource empty(nullptr, nullptr, 0);
    LaneScanSettings s = scanSettings(44100.0);
    s.tailPad = 0;
    s.startFrame = 5120;
    s.hitList = std::make_shared<std::vector<GivenHit>>();
    std::vector<double> fractions;
    LaneScanResult r;
    scanLaneSource(r, empty, 0, s, nullptr, [&fractions](double f) {
        fractions.push_back(f);
        return true;
    });
    EXPECT_EQ(r.hitsGiven, 1);
    EXPECT_EQ(r.firstFrame, 20);
    EXPECT_EQ(fractions, std::vector<double>{1.0});

    // A false progress answer stops at once, without the final call.
    const test::DrumTrack track = test::makeDrumTrack(44100.0, 2.0, kicks(3));
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    int calls = 0;
    LaneScanResult stopped;
    scanLaneSource(stopped, source, 0, scanSettings(44100.0), nullptr, [&calls](double) { return ++calls < 3; });
    EXPECT_EQ(stopped.cancelled, 1);
    EXPECT_EQ(calls, 3);

    // Settings a scan cannot run with are refused with a reason.
    struct Bad {
        const char* name;
        void (*change)(detect::DetectorConfig&);
    } bad[] = {
        {"rate 0", [](detect::DetectorConfig& c) { c.rate = 0.0f; }},
        {"NaN sensitivity", [](detect::DetectorConfig& c) { c.sensitivity = std::numeric_limits<float>::quiet_NaN(); }},
        {"infinite hold", [](detect::DetectorConfig& c) { c.holdMs = std::numeric_limits<float>::infinity(); }},
        {"a block beyond 2^24 samples", nullptr},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        LaneScanSettings broken = scanSettings(44100.0);
        if (b.change != nullptr)
            b.change(broken.detector);
        else
            broken.blockSize = (1 << 24) + 1;
        LaneScanResult refused;
        scanLaneSource(refused, source, 0, broken, nullptr, {});
        EXPECT_NE(refused.refused, nullptr);
        EXPECT_TRUE(refused.hits.empty());
        EXPECT_TRUE(refused.frames.empty());
    }
}

TEST(MapLaneScan, SeededSilenceCarriesIntoTheSource)
{
    // A source that starts 200 frames before a quiet low hit (96 kHz, decimated
    // by 2): only known silence before the source lets the rescue take the hit.
    const double rate = 96000.0;
    std::vector<float> x(static_cast<std::size_t>(rate), 0.0f);
    for (int i = 0; i < 28000; ++i)
        x[static_cast<std::size_t>(200 + i)] =
            0.02f * static_cast<float>(std::cos(2 * 3.141592653589793 * 100 * i / rate) * std::exp(-i / (0.05 * rate)));
    BufferPcmSource source(x.data(), nullptr, static_cast<std::int64_t>(x.size()));
    const struct {
        const char* name;
        std::int64_t seed;  // input frames
        std::uint8_t fromStart;
        std::size_t hits;
    } cases[] = {
        {"a run not from the start that covers nothing", 0, 0, 0},
        {"a long run before the source", 40000, 0, 1},
        {"a long run from the stream's start", 40000, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneScanSettings s = scanSettings(rate);
        s.detector.minLevel = 0.005f;
        s.seedSilence = 1;
        s.silenceSeed = c.seed;
        s.seedFromStart = c.fromStart;
        LaneScanResult r;
        scanLaneSource(r, source, 0, s, nullptr, {});
        EXPECT_EQ(r.refused, nullptr);
        ASSERT_EQ(r.hits.size(), c.hits);
        bool marked = false;
        for (const FrameFeature& f : r.frames)
            marked = marked || (f.flags & 0x04) != 0;  // the frame record's silence mark
        EXPECT_EQ(marked, c.hits > 0);
    }
}

TEST(MapLaneScan, StreamingAndWholeBufferFilteringGiveTheSameHits)
{
    const test::DrumTrack track = test::makeDrumTrack(48000.0, 8.0, test::groove(0.2, 3));
    std::vector<float> right(track.samples.size());
    for (std::size_t i = 0; i < right.size(); ++i)
        right[i] = 0.8f * track.samples[i];
    BufferPcmSource source(track.samples.data(), right.data(), static_cast<std::int64_t>(track.samples.size()));
    LaneScanSettings s = scanSettings(48000.0);
    s.filter.gate.on = 1;
    s.filter.gate.thresholdDb = -50.0f;
    s.filter.preEq.on = 1;
    s.filter.preEq.bands[3] = {1, 3, 40.0f, 0.0f, 0.7f};
    s.filter.preShaper.on = 1;
    s.filter.preShaper.attack = 25.0f;

    const std::size_t trackBytes = track.samples.size() * sizeof(float);
    struct Run {
        const char* name;
        std::uint8_t stream;
        std::int64_t wholeLimit;
        std::size_t failAbove;  // allocations above this many bytes fail
    } runs[] = {
        {"whole buffer", 0, kWholeBufferFrames, std::numeric_limits<std::size_t>::max()},
        {"streamed", 1, kWholeBufferFrames, std::numeric_limits<std::size_t>::max()},
        {"too long for a whole buffer", 0, 1000, std::numeric_limits<std::size_t>::max()},
        {"no memory for a whole buffer", 0, kWholeBufferFrames, trackBytes - 1},
    };
    std::vector<MapHit> reference;
    std::vector<float> referenceProfiles;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        LaneScanSettings settings = s;
        settings.streamFilter = run.stream;
        ProfileStore store;
        LaneScanResult r;
        failAllocationsAbove = run.failAbove;
        if (run.failAbove < trackBytes) {
            float* whole = new (std::nothrow) float[track.samples.size()];
            EXPECT_EQ(whole, nullptr);  // the whole-buffer path cannot have its memory
            delete[] whole;
        }
        scanWithPreChain(r, source, 0, settings, &store, {}, run.wholeLimit);
        failAllocationsAbove = std::numeric_limits<std::size_t>::max();
        std::vector<float> profiles;
        for (const MapHit& h : r.hits) {
            const float* p = store.samplesOf(h.profileId, 0, h.frame);
            ASSERT_NE(p, nullptr);
            profiles.insert(profiles.end(), p, p + kProfileLength);
        }
        if (reference.empty()) {
            reference = r.hits;
            referenceProfiles = profiles;
            EXPECT_GE(reference.size(), 12u);
            continue;
        }
        EXPECT_EQ(r.hits, reference);
        EXPECT_EQ(profiles, referenceProfiles);
    }
    // With every section off the scan hears the source itself.
    LaneScanSettings plain = s;
    plain.filter = dsp::LaneFilterSettings{};
    LaneScanResult direct, through;
    scanLaneSource(direct, source, 0, plain, nullptr, {});
    scanWithPreChain(through, source, 0, plain, nullptr, {});
    EXPECT_EQ(direct.hits, through.hits);
}

}  // namespace
}  // namespace kv6::map

namespace kv6::map {
namespace {

// The scan as a standalone load runs it while the user sets no threshold:
// the lane engine's classic front end, the session's tuning, the floor taken
// from the lane's own hits.
LaneScanSettings loadScanSettings(double rate)
{
    LaneScanSettings s;
    s.detector.rate = static_cast<float>(rate);
    s.detector.minLevel = kDefaultMapThreshold;
    s.detector.holdMs = 42.0f;
    s.blockSize = 1024;
    s.floorFromLane = 1;
    return s;
}

std::vector<std::int64_t> hitOnsets(const LaneScanResult& r)
{
    std::vector<std::int64_t> onsets;
    for (const MapHit& h : r.hits)
        onsets.push_back(onsetFrame(h, 1));
    return onsets;
}

// A snare mic recorded 20 dB under full scale (under the fixed floor of old):
// backbeats, each followed by a ghost stroke 20 dB under them and, alone, the
// hi-hat's bleed, below the ghost or above it; the hi-hat's bleed also sounds
// 2 ms before every other backbeat. Every backbeat and ghost is a hit within
// 1 ms of its onset (not where the bleed before it starts); the bleed, level
// alone or not, is none.
TEST(MapLaneScan, AGhostStrokeAfterABackbeatIsAHitAndTheHatsBleedIsNone)
{
    constexpr double rate = 48000.0;
    for (const float hatDb : {-24.0f, -16.0f}) {
        SCOPED_TRACE("hi-hat bleed " + std::to_string(hatDb) + " dB");
        const float backbeat = 0.1f;
        std::vector<DrumHit> hits, bleed;
        for (int k = 0; k < 8; ++k) {
            const double t = 0.3 + 0.9 * k;
            hits.push_back({t, Drum::Snare, backbeat});
            hits.push_back({t + 0.45, Drum::Snare, backbeat * 0.1f});
            bleed.push_back({t + 0.7, Drum::Hat, backbeat * 0.7f * std::pow(10.0f, hatDb / 20.0f)});
            if (k % 2 == 1)
                bleed.push_back({t - 0.002, Drum::Hat, backbeat * 0.7f * std::pow(10.0f, -24.0f / 20.0f)});
        }
        std::vector<DrumHit> all = hits;
        all.insert(all.end(), bleed.begin(), bleed.end());
        std::sort(all.begin(), all.end(), [](const DrumHit& a, const DrumHit& b) { return a.seconds < b.seconds; });
        const test::DrumTrack track = test::makeDrumTrack(rate, 7.8, all);
        BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
        LaneScanResult r;
        ProfileStore store;
        scanLaneSource(r, source, 1, loadScanSettings(rate), &store, {});
        std::vector<std::int64_t> expected;
        for (const DrumHit& h : hits)
            expected.push_back(std::llround(h.seconds * rate));
        std::sort(expected.begin(), expected.end());
        const std::vector<std::int64_t> found = hitOnsets(r);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_LE(std::llabs(found[i] - expected[i]), 48) << "hit " << i << " at " << found[i];
    }
}

// Flams, their grace stroke 8 dB under the main one and 20 or 30 ms before it:
// one hit per flam, the louder, later stroke, at its onset; with the floor
// following the lane and with a threshold the user set under the strokes.
TEST(MapLaneScan, AFlamsLouderMainStrokeIsTheHit)
{
    constexpr double rate = 48000.0;
    for (const std::uint8_t floorMode : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(floorMode == 1 ? "the floor follows the lane" : "the user's threshold");
        std::vector<DrumHit> hits;
        std::vector<std::int64_t> mains;
        for (int k = 0; k < 8; ++k) {
            const double t = 0.3 + 0.6 * k;
            const double grace = k % 2 == 0 ? 0.020 : 0.030;
            hits.push_back({t - grace, Drum::Snare, 0.4f * std::pow(10.0f, -8.0f / 20.0f)});
            hits.push_back({t, Drum::Snare, 0.4f});
            mains.push_back(std::llround(t * rate));
        }
        const test::DrumTrack track = test::makeDrumTrack(rate, 5.5, hits);
        BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
        LaneScanResult r;
        ProfileStore store;
        LaneScanSettings settings = loadScanSettings(rate);
        settings.floorFromLane = floorMode;
        settings.detector.minLevel = floorMode == 2 ? 0.03f : settings.detector.minLevel;
        scanLaneSource(r, source, 1, settings, &store, {});
        const std::vector<std::int64_t> found = hitOnsets(r);
        ASSERT_EQ(found.size(), mains.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_LE(std::llabs(found[i] - mains[i]), 48) << "flam " << i << " hit at " << found[i];
    }
}

}  // namespace
}  // namespace kv6::map

namespace kv6::map {
namespace {

// A soft snare stroke that swells, as a soft layer may: a step to a fifth of
// its peak, 4 ms there, then a slow rise to its peak 120 ms in. Its onset, as
// a kit sample's is drawn: its first sample at a quarter of its peak, walked
// back while the level falls going back and stays above 2 % of it.
struct SoftStroke {
    std::vector<float> samples;
    std::int64_t onset = 0;
};

// A stroke's onset, drawn on its peak-normalised samples.
std::int64_t quarterLine(const std::vector<float>& x)
{
    auto k = static_cast<std::size_t>(std::find_if(x.begin(), x.end(), [](float v) { return std::fabs(v) >= 0.25f; }) - x.begin());
    while (k > 0 && std::fabs(x[k - 1]) < std::fabs(x[k]) && std::fabs(x[k - 1]) >= 0.02f)
        --k;
    return static_cast<std::int64_t>(k);
}

// The stroke scaled to a peak of 1, its onset drawn.
void normalise(SoftStroke& s)
{
    float peak = 0.0f;
    for (const float v : s.samples)
        peak = std::max(peak, std::fabs(v));
    for (float& v : s.samples)
        v /= peak;
    s.onset = quarterLine(s.samples);
}

SoftStroke swellingStroke(double rate)
{
    SoftStroke s;
    test::Noise noise(11);
    s.samples.resize(static_cast<std::size_t>(0.3 * rate));
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = t < 0.004 ? 0.2 : t < 0.12 ? 0.2 + 0.8 * (t - 0.004) / 0.116 : std::exp(-(t - 0.12) / 0.05);
        s.samples[i] = static_cast<float>(envelope * (0.5 * std::sin(2.0 * 3.141592653589793 * 190.0 * t) + 0.5 * noise.next()));
    }
    normalise(s);
    return s;
}

// A snare mic in sixteenths at 100 bpm: backbeats on 2 and 4, three swelling
// ghost strokes a bar 20 dB under them on the off-sixteenths, the hi-hat's
// bleed on the eighths 24 dB under them, and once, before the first stroke,
// with the kick's 22 dB under them. Every ghost is a hit within 1 ms of
// its onset (not where its sound starts, 4 ms before, nor a swing off where the
// bleed under it lifts a swell's early swings over its quarter line), every
// backbeat too, the bleed none.
TEST(MapLaneScan, SwellingGhostStrokesAreHitsAtTheirOnset)
{
    constexpr double rate = 48000.0;
    constexpr double slot = 0.15;
    const SoftStroke ghost = swellingStroke(rate);
    std::vector<float> one(static_cast<std::size_t>(0.4 * rate), 0.0f);
    test::Noise probe(3);
    test::addDrum(one, 0, rate, test::Drum::Snare, 1.0f, probe);
    float backbeatPeak = 0.0f;
    for (const float v : one)
        backbeatPeak = std::max(backbeatPeak, std::fabs(v));
    const float backbeat = 0.3f;
    const float ghostPeak = backbeat * backbeatPeak * 0.1f;
    std::vector<test::DrumHit> drums;
    std::vector<std::int64_t> backbeats, ghosts;
    test::Noise jitter(5);
    for (int bar = 0; bar < 5; ++bar) {
        const double base = 0.5 + bar * 16 * slot;
        for (int s = 0; s < 16; s += 2)
            drums.push_back({base + s * slot + 0.0015 + 0.001 * jitter.next(), test::Drum::Hat,
                             backbeat * 0.7f * std::pow(10.0f, -24.0f / 20.0f)});
        for (const int s : {4, 12}) {
            drums.push_back({base + s * slot, test::Drum::Snare, backbeat});
            backbeats.push_back(std::llround((base + s * slot) * rate));
        }
        for (const int s : {7, 9, 15})
            ghosts.push_back(std::llround((base + s * slot + 0.002 * jitter.next()) * rate));
    }
    // The kick's and hi-hat's bleed together before the lane's first stroke.
    drums.push_back({0.2, test::Drum::Kick, backbeat * std::pow(10.0f, -22.0f / 20.0f)});
    drums.push_back({0.2015, test::Drum::Hat, backbeat * 0.7f * std::pow(10.0f, -24.0f / 20.0f)});
    std::sort(drums.begin(), drums.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    test::DrumTrack track = test::makeDrumTrack(rate, 12.8, drums);
    for (std::int64_t& g : ghosts) {
        for (std::size_t i = 0; i < ghost.samples.size() && g + static_cast<std::int64_t>(i) < static_cast<std::int64_t>(track.samples.size()); ++i)
            track.samples[static_cast<std::size_t>(g) + i] += ghostPeak * ghost.samples[i];
        g += ghost.onset;
    }
    std::vector<std::int64_t> expected = backbeats;
    expected.insert(expected.end(), ghosts.begin(), ghosts.end());
    std::sort(expected.begin(), expected.end());

    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    LaneScanResult r;
    ProfileStore store;
    scanLaneSource(r, source, 1, loadScanSettings(rate), &store, {});
    const std::vector<std::int64_t> found = hitOnsets(r);
    std::size_t within = 0;
    for (const std::int64_t e : expected)
        within += std::any_of(found.begin(), found.end(), [e](std::int64_t f) { return std::llabs(f - e) <= 48; }) ? 1 : 0;
    EXPECT_EQ(within, expected.size());
    EXPECT_EQ(found.size(), expected.size());
    for (const std::int64_t f : found)
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [f](std::int64_t e) { return std::llabs(f - e) <= 48; }))
            << "a hit at " << f << " away from every stroke";
}

// A kick close mic: kicks, with a floor tom's bleed 22 dB under them, alone
// between them and 2.5 ms after a kick. Every kick is a hit; the bleed, as
// near the kicks' attack as the loud hits' test asks of a quiet stroke but
// lying higher, is none: on the kick lane and on the snare lane, where a load
// puts the take first.
TEST(MapLaneScan, AKickMicsTomBleedIsNoKick)
{
    constexpr double rate = 48000.0;
    constexpr double pi = 3.141592653589793;
    const float kick = 0.5f;
    std::vector<DrumHit> drums;
    std::vector<std::int64_t> kicks, toms;
    for (int k = 0; k < 8; ++k) {
        const double t = 0.3 + 0.5 * k;
        drums.push_back({t, Drum::Kick, kick});
        kicks.push_back(std::llround(t * rate));
        toms.push_back(std::llround((t + (k % 2 == 0 ? 0.25 : 0.0025)) * rate));
    }
    test::DrumTrack track = test::makeDrumTrack(rate, 4.4, drums);
    // The tom: its body at 100 Hz under its stick's broad attack.
    test::Noise noise(11);
    const float tom = kick * std::pow(10.0f, -22.0f / 20.0f);
    const double lowPass = 1.0 - std::exp(-2.0 * pi * 2500.0 / rate);
    for (const std::int64_t at : toms) {
        double stick = 0.0;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.3 * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            stick += lowPass * (noise.next() - stick);
            const double v = std::sin(2.0 * pi * 180.0 * t) * std::exp(-t / 0.15) + 2.0 * stick * std::exp(-t / 0.01);
            track.samples[static_cast<std::size_t>(at + i)] += tom * static_cast<float>(v);
        }
    }
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    for (const std::uint8_t lane : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE("lane " + std::to_string(lane));
        LaneScanResult r;
        ProfileStore store;
        scanLaneSource(r, source, lane, loadScanSettings(rate), &store, {});
        const std::vector<std::int64_t> found = hitOnsets(r);
        ASSERT_EQ(found.size(), kicks.size());
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_LE(std::llabs(found[i] - kicks[i]), 48) << "hit " << i << " at " << found[i];
    }
}

// A snare take played from one sample: backbeats, and a flam whose main
// stroke comes 18 ms after its grace stroke, a softer sample, whose decay,
// swinging against it, leaves the main stroke's first swing only 1.1 times
// over it. One hit for the flam, at the main stroke's onset, as for every
// backbeat: not a swing late, where the main stroke first clears the decay.
TEST(MapLaneScan, AFlamsMainStrokeBarelyOverItsGraceStrokesDecayIsAtItsOnset)
{
    constexpr double rate = 48000.0;
    constexpr double pi = 3.141592653589793;
    // A snare-like stroke whose first swing, its wires still quiet, sounds at
    // `first` of its level (a drum's first swings build up).
    const auto stroke = [rate](std::uint32_t seed, double tone, double noiseDecay, double first) {
        SoftStroke s;
        test::Noise noise(seed);
        s.samples.resize(static_cast<std::size_t>(0.3 * rate));
        for (std::size_t i = 0; i < s.samples.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const bool firstSwing = t < 0.5 / tone;
            const double wires = firstSwing ? 0.0 : 0.3 * noise.next() * std::exp(-t / noiseDecay);
            s.samples[i] = static_cast<float>((firstSwing ? first : 1.0) * 0.6 * std::sin(2.0 * pi * tone * t) * std::exp(-t / 0.06) + wires);
        }
        normalise(s);
        return s;
    };
    const SoftStroke main = stroke(21, 300.0, 0.05, 0.5);
    SoftStroke grace = stroke(22, 330.0, 0.04, 1.0);
    const auto gap = static_cast<std::int64_t>(0.018 * rate);
    const auto at = [rate](double m) { return static_cast<std::int64_t>(m * 0.001 * rate); };
    // The grace stroke's decay swings against the main stroke's first swing.
    double against = 0.0;
    for (std::int64_t k = 0; k < at(1.6); ++k)
        against += static_cast<double>(main.samples[static_cast<std::size_t>(k)]) * grace.samples[static_cast<std::size_t>(gap + k)];
    if (against > 0.0)
        for (float& v : grace.samples)
            v = -v;
    // The grace stroke's gain at which its decay over the 2 to 5 ms before
    // the main stroke starts sounds at 1/1.1 of the two strokes' first swing.
    const float backbeat = 0.5f;
    float graceGain = 0.0f;
    for (float g = 0.01f; g < 0.6f; g += 0.001f) {
        float decay = 0.0f, swing = 0.0f;
        for (std::int64_t k = gap - at(5.0); k < gap - at(2.0); ++k)
            decay = std::max(decay, g * std::fabs(grace.samples[static_cast<std::size_t>(k)]));
        for (std::int64_t k = 0; k < at(1.6); ++k)
            swing = std::max(swing, std::fabs(backbeat * main.samples[static_cast<std::size_t>(k)] +
                                              g * grace.samples[static_cast<std::size_t>(gap + k)]));
        if (swing >= 1.1f * decay)
            graceGain = g;
    }
    test::DrumTrack track = test::makeDrumTrack(rate, 5.6, {});
    std::vector<std::int64_t> expected;
    const auto put = [&track](const SoftStroke& s, std::int64_t from, float gain) {
        for (std::size_t i = 0; i < s.samples.size(); ++i)
            track.samples[static_cast<std::size_t>(from) + i] += gain * s.samples[i];
    };
    for (int k = 0; k < 9; ++k) {
        const std::int64_t t = std::llround((0.3 + 0.6 * k) * rate) + 37 * k;
        if (k == 5)
            put(grace, t - gap, graceGain);
        put(main, t, backbeat);
        expected.push_back(t + main.onset);
    }
    BufferPcmSource source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()));
    LaneScanResult r;
    ProfileStore store;
    scanLaneSource(r, source, 1, loadScanSettings(rate), &store, {});
    const std::vector<std::int64_t> found = hitOnsets(r);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_LE(std::llabs(found[i] - expected[i]), 2) << "hit " << i << " at " << found[i] << ", the stroke at " << expected[i];
}

}  // namespace
}  // namespace kv6::map
