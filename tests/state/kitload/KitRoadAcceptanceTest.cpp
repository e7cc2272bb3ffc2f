// A kit file on disk through the whole road into lane 1 and out of the lane's
// layer engine as sound; and a kit whose samples claim a rate of 0.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "../../audio/sources/KitFixtures.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitRecord.h"
#include "audio/voices/LayerEngine.h"
#include "format/Payload.h"
#include "state/kitload/VoiceViews.h"
#include "support/RealtimeProbe.h"

#include <cmath>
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
