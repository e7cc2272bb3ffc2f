// A kit file on disk through the whole road into lane 1 and out of the lane's
// layer engine as sound; the lane's kit analysis, shared out among threads,
// against the same analysis on one thread; and a kit whose samples claim a rate of 0.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "../../audio/sources/KitFixtures.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitRecord.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/voices/LayerEngine.h"
#include "format/Payload.h"
#include "state/kitload/VoiceViews.h"
#include "support/RealtimeProbe.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::pumpUntil;
using test::writeFixtureKit;

std::optional<ZemLoadOutcome> loadAndWait(ApplyRig& r, int lane, const std::string& path)
{
    std::optional<ZemLoadOutcome> outcome;
    r.road->loadZemAsync(lane, path, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { outcome = std::move(o); });
    if (!pumpUntil([&] { return outcome.has_value(); }))
        ADD_FAILURE() << "no answer for " << path;
    return outcome;
}

// The kit writer refuses a rate of 0, so the staged rows (and, when asked, the
// payload heads) are rewritten by hand before the file is laid out.
std::string writeKitAtRateZero(const std::string& path, bool heads)
{
    kv6::test::KitSpec spec;
    spec.rows.push_back(kv6::test::KitRow{1, 1, 1, kv6::test::toneAudio(2000, 1, 0.5)});
    std::vector<fmt::PayloadBlob> blobs;
    fmt::Zem6Model model = kv6::test::modelOf(spec, blobs);
    for (fmt::PayloadBlob& blob : blobs) {
        if (!heads)
            break;
        EXPECT_GE(blob.bytes.size(), fmt::kPayloadHeadBytes);
        for (int i = 8; i < 12; ++i)  // the head's little-endian sample rate
            blob.bytes[static_cast<std::size_t>(i)] = 0;
    }
    for (fmt::SmplEntry& row : model.samples)
        row.rate = 0;
    model.summ.rates = {0};
    auto bytes = fmt::writeZem6ToBytes(model, blobs);
    EXPECT_TRUE(bytes.ok()) << bytes.message();
    kv6::test::writeFile(path, std::string(bytes->begin(), bytes->end()));
    return path;
}

TEST(KitRoad, KitAtRateZeroFailsAndTheLaneKeepsItsKit)
{
    const std::string dir = kv6::test::makeTempDir("ratezero");
    const std::string good = writeFixtureKit(dir, "good.zem", 2);
    ApplyRig r;
    const auto first = loadAndWait(r, 1, good);
    ASSERT_TRUE(first && first->ok()) << (first ? first->message : "");

    struct Case {
        const char* name;
        bool heads;
        const char* why;  // a part of the message
    };
    const Case cases[] = {{"rows at 0, heads sound", false, "SMPL rate disagrees"},
                          {"rows and heads at 0", true, "sample_rate=0"}};
    for (const Case& c : cases) {
        const Instrument* before = r.cells->lanes[1].load();
        const std::string zero = writeKitAtRateZero(dir + "/" + (c.heads ? "heads" : "rows") + ".zem", c.heads);
        const auto o = loadAndWait(r, 1, zero);
        ASSERT_TRUE(o.has_value()) << c.name;
        EXPECT_FALSE(o->ok()) << c.name;
        EXPECT_NE(o->message.find(c.why), std::string::npos) << c.name << ": " << o->message;
        EXPECT_FALSE(o->noFile) << c.name;  // the file is there; its contents are bad
        EXPECT_EQ(r.cells->lanes[1].load(), before) << c.name;
        EXPECT_EQ(r.road->laneKit(1).path, good) << c.name;
        EXPECT_EQ(r.road->laneClaimed[1], 1) << c.name;
    }
}

// The record a live hit reaches the lane's layer engine with: the offset in the
// block and the hit's positions and levels (no sample chosen yet: the kit's
// selection table picks one).
render::VoiceHit handedOver(const detect::HitEntry& entry)
{
    render::VoiceHit v = render::choiceView(entry.hit);
    v.offset = entry.offset;
    return v;
}

// A hit of the fixture tone: `onset` frames of silence, then the tone.
fmt::SampleAudio hitAudio(std::uint64_t frames, std::uint64_t onset, std::uint32_t channels, std::uint32_t rate,
                          std::uint32_t seed)
{
    fmt::SampleAudio a = kv6::test::toneAudio(frames, channels, 0.3 + 0.02 * (seed % 20), rate, seed);
    std::fill(a.pcm.begin(), a.pcm.begin() + static_cast<std::ptrdiff_t>(onset * channels * 2), std::uint8_t{0});
    return a;
}

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(KitRoad, TheLanesKitAnalysisIsTheOneThreadAnalysisByteForByte)
{
    // Raw and FLAC payloads, mono and stereo, a sample split into head and tail,
    // samples at the lane's rate and above it, onsets from 0 to past the head.
    kv6::test::KitSpec spec;
    for (std::uint32_t k = 0; k < 40; ++k) {
        kv6::test::KitRow row;
        const std::uint32_t rate = k % 5 == 4 ? 96000 : 44100;
        row.audio = hitAudio(3000 + 500 * (k % 9), (k * 97) % (k % 7 == 6 ? 6500 : 2500), 1 + k % 2, rate, k + 1);
        row.flac = k % 3 == 1;
        row.headFrames = k == 7 ? 1024 : 0;
        spec.rows.push_back(std::move(row));
    }
    const std::string dir = kv6::test::makeTempDir("analysis");
    const std::string path = kv6::test::writeKit(spec, dir + "/many.zem");
    ApplyRig r;
    const auto o = loadAndWait(r, 1, path);
    ASSERT_TRUE(o && o->ok()) << (o ? o->message : "");
    const Instrument* inst = r.cells->lanes[1].load();
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->sampleCount, 40);
    // The hand-over job analysed the kit on the kit-load pool, sharing its
    // samples out, and left the record in the instrument's cache; the lane's
    // configuration is a copy of it.
    EXPECT_GE(inst->al6Cache.builds.load(), 1u);
    const std::uint64_t hits = inst->al6Cache.hits.load();
    const std::unique_ptr<detect::Al6> lane = voices::buildDetectorConfig(*inst, r.cells->detectors[1].key);
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(inst->al6Cache.hits.load(), hits + 1);

    detect::Al6 alone;
    ASSERT_TRUE(alone.init(lane->key, inst->sampleCount).ok());
    const detect::Al6BuildResult b = detect::analyseKitSamples(*inst, alone, detect::KitAnalysisThreads::callerOnly);
    ASSERT_TRUE(b.ok()) << b.message;
    EXPECT_EQ(b.analysed, 40u);
    ASSERT_EQ(lane->records.size(), alone.records.size());
    std::uint32_t placed = 0;
    for (std::size_t k = 0; k < alone.records.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(lane->records[k].onset, alone.records[k].onset);
        EXPECT_EQ(lane->records[k].length, alone.records[k].length);
        EXPECT_EQ(lane->records[k].fallback, alone.records[k].fallback);
        placed += alone.records[k].onset > 0 ? 1u : 0u;
    }
    EXPECT_GT(placed, 30u);  // the samples' own onsets, not a common default
    EXPECT_TRUE(sameBytes(lane->store.bodies, alone.store.bodies));
    EXPECT_TRUE(sameBytes(lane->store.onsets, alone.store.onsets));
    EXPECT_TRUE(sameBytes(lane->store.peakPositions, alone.store.peakPositions));
    EXPECT_TRUE(sameBytes(lane->store.lengths, alone.store.lengths));
}

TEST(KitRoad, KitOnDiskPlaysInLaneOneWhenAHitArrives)
{
    const std::string dir = kv6::test::makeTempDir("acceptance");
    const std::string path = writeFixtureKit(dir, "snare.zem", 3);
    ApplyRig r;
    const auto o = loadAndWait(r, 1, path);
    ASSERT_TRUE(o && o->ok()) << (o ? o->message : "");
    const Instrument* inst = r.cells->lanes[1].load();
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->sampleCount, 3);

    render::VoiceInstrument view;
    fillVoiceInstrument(view, *inst);
    ASSERT_EQ(view.samples.size(), 3u);
    for (const render::VoiceSampleData& d : view.samples)
        ASSERT_EQ(d.headLength, d.outputLength);  // short samples stay wholly resident
    auto engine = std::make_unique<render::LayerEngine>();
    engine->setUpRenderState({44100.0f, 512, 0, 0.12f, 0.03f});
    engine->setInstrument(&view);
    engine->resync();

    detect::HitEntry entry;
    entry.offset = 64;
    entry.hit.hitPosition = 1000 + 64;
    entry.hit.hostPosition = 1000 + 64;
    entry.hit.level = 1.0f;
    entry.hit.levelClamped = 1.0f;
    entry.hit.rawLevel = 1.0f;
    entry.hit.levelMeasured = 1;
    const render::VoiceHit hit = handedOver(entry);

    constexpr int kFrames = 512;
    std::vector<float> left(kFrames, 1.0f);
    std::vector<float> right(kFrames, 1.0f);
    {
        const ::kv6::test::RealtimeScope scope;
        render::sampleVoices(*engine, &hit, 1, 1000, left.data(), right.data(), kFrames);
        const ::kv6::test::RtCounts seen = scope.counts();
        EXPECT_TRUE(seen.clean()) << seen.describe();
    }
    EXPECT_EQ(engine->hitsTriggered, 1u);
    std::int32_t sample = 0;
    for (std::int32_t k = 0; k < engine->voiceSlotCount; ++k)
        if (engine->voices[static_cast<std::size_t>(k)].active != 0)
            sample = engine->voices[static_cast<std::size_t>(k)].sample;
    ASSERT_GE(sample, 1);
    ASSERT_LE(sample, 3);
    const float* played = inst->residentChannel(sample - 1, 0);
    ASSERT_NE(played, nullptr);

    for (int i = 0; i < entry.offset; ++i)
        ASSERT_EQ(left[static_cast<std::size_t>(i)], 0.0f) << i;  // silence before the hit
    // After it, the kit's sample at one gain on both sides (a mono head serves both).
    int peak = 0;
    for (int i = 0; i < kFrames - entry.offset; ++i)
        if (std::fabs(played[i]) > std::fabs(played[peak]))
            peak = i;
    const float gain = left[static_cast<std::size_t>(entry.offset + peak)] / played[peak];
    EXPECT_GT(gain, 0.1f);
    for (int i = 0; i < kFrames - entry.offset; ++i) {
        const auto at = static_cast<std::size_t>(entry.offset + i);
        ASSERT_NEAR(left[at], gain * played[i], 1e-4f) << i;
        ASSERT_EQ(right[at], left[at]) << i;
    }
}

}  // namespace
}  // namespace kv6::state
