/*
 * Follows a hit from its trigger to the voices, logs and output it leaves in a LayerEngine. A Kit
 * owns the sample data and the instrument, engineFor builds an engine that points at them, and the
 * tests inspect the engine's state directly. Some call triggerHit, which starts voices without
 * rendering; others call sampleVoices, which runs a whole block with its hits, chokes and level
 * updates. Block starts are absolute frame positions and hit offsets count from them, so
 * successive blocks have to be passed rising starts. The Kit is created before the engine because
 * it has to outlive it.
 */
#include "audio/voices/LayerEngine.h"
#include "audio/voices/VoiceSeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace kv6::render {
namespace {

// An instrument of `samples` samples of `frames` frames each, wholly resident, with sample 1
// linked to samples 2.. in slots 1..
struct Kit {
    // The samples hold raw pointers into `data`, so a copied Kit would still point at the
    // original's frames. Helpers therefore take it by reference.
    VoiceInstrument instrument;
    std::vector<float> data;

    Kit(std::int32_t samples, std::int64_t frames, float value = 1.0f)
        : data(static_cast<std::size_t>(frames), value)
    {
        // All samples share the same constant frames. A test that tells voices apart does so by
        // slot, sample number or gain, not by sound.
        instrument.sampleCount = samples;
        for (std::int32_t s = 0; s < samples; ++s) {
            VoiceSampleData d;
            d.outputLength = frames;
            // A head as long as the sample means that nothing is left to stream.
            d.headLength = frames;
            d.channels = 1;
            d.head[0] = data.data();
            instrument.samples.push_back(d);
        }
        instrument.slotRows = 1;
        // One sample gives no columns and so no linked voices; eleven give ten. The cap of 12
        // matches the number of slot gains.
        instrument.slotColumns = std::min(samples - 1, 12);
        // Column j links to sample j + 1, as sample 1 is the main one and numbers count from 1.
        for (std::int32_t j = 1; j <= instrument.slotColumns; ++j)
            instrument.slotCells.push_back(j + 1);
    }
};

std::unique_ptr<LayerEngine> engineFor(const Kit& kit)
{
    auto e = std::make_unique<LayerEngine>();
    // The third value is the number of stretchers; with 0 these engines have none to lend.
    e->setUpRenderState({44100.0f, 512, 0, 0.12f, 0.03f});
    e->setInstrument(&kit.instrument);
    // Adopts the instrument before the first block. A change that is still pending when a block
    // starts makes that block ignore its hits, as the instrument change test shows.
    e->resync();
    return e;
}

// A hit at full level that is not late. Tests change single fields from here.
VoiceHit hitAt(std::int32_t offset, std::int32_t sample = 1)
{
    VoiceHit h;
    h.offset = offset;
    h.sample = sample;
    h.level = 1.0f;
    h.levelClamped = 1.0f;
    return h;
}

// A multiset, so that a slot started twice is noticed and not merged into one.
std::multiset<std::int32_t> activeSlots(const LayerEngine& e)
{
    std::multiset<std::int32_t> slots;
    for (std::int32_t k = 0; k < e.voiceSlotCount; ++k) {
        if (e.voices[static_cast<std::size_t>(k)].active != 0)
            slots.insert(e.voices[static_cast<std::size_t>(k)].slot);
    }
    return slots;
}

TEST(TriggerHit, KeepsTheMainSampleAndTheSevenLoudestLinkedSamples)
{
    struct Case {
        const char* name;
        std::array<float, 12> gains;
        std::multiset<std::int32_t> expect;
    };
    // A hit starts at most eight voices: slot 0 for the main sample and seven linked ones. With
    // gains 1 to 10 the seven loudest are slots 4 to 10. A later candidate has to be louder than
    // the quietest kept one to replace it, so equal gains keep slots 1 to 7. In the last case slot
    // 8 with gain 2 meets seven equal ones and takes the place of slot 1.
    const Case cases[] = {
        {"gains 1..10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 4, 5, 6, 7, 8, 9, 10}},
        {"equal gains: later candidates dropped", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"equal kept gains: the earliest replaced", {1, 1, 1, 1, 1, 1, 1, 2}, {0, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        Kit kit(11, 1000);
        auto e = engineFor(kit);
        e->settings.slotGains = c.gains;
        e->settings.slotMix.fill(1.0f);
        triggerHit(*e, hitAt(0), 0);
        EXPECT_EQ(activeSlots(*e), c.expect) << c.name;
        // Linked voices carry the slot gain without the mix; the mix rides in gainB.
        for (std::int32_t k = 0; k < e->voiceSlotCount; ++k) {
            const SampleVoice& v = e->voices[static_cast<std::size_t>(k)];
            // Gains are stored by column from 0, while voices number their linked slots from 1.
            const float expectGain = v.slot == 0 ? 1.0f : c.gains[static_cast<std::size_t>(v.slot - 1)];
            EXPECT_EQ(v.gainA, expectGain) << c.name << " slot " << v.slot;
            EXPECT_EQ(v.sample, v.slot + 1) << c.name;
        }
    }
}

TEST(TriggerHit, SilentLinkedSlotsStartWhenRoomIsLeft)
{
    Kit kit(4, 1000);
    auto e = engineFor(kit);
    e->settings.slotGains = {1, 1, 1};
    // Slot 2 has a mix of 0. It would lose to audible candidates, but here three linked slots
    // compete for seven places.
    e->settings.slotMix = {1, 0, 1};
    triggerHit(*e, hitAt(0), 0);
    EXPECT_EQ(activeSlots(*e), (std::multiset<std::int32_t>{0, 1, 2, 3}));
    for (std::int32_t k = 0; k < e->voiceSlotCount; ++k) {
        const SampleVoice& v = e->voices[static_cast<std::size_t>(k)];
        // The silent voice runs with gainB at 0, so its slot's mix can be seen apart from gainA.
        EXPECT_EQ(v.gainB, v.slot == 2 ? 0.0f : 1.0f) << v.slot;
    }
}

// A late hit's voice starts as far into its sample as it is late. It fades in
// when that start lies inside the sample's sound (past its lead, the frames
// before its attack), where it would jump in with a step; skipping only the
// lead makes none.
TEST(TriggerHit, PositionFadeInAndLengthOfALateHit)
{
    struct Case {
        std::int32_t lateBy;
        float offset;
        std::int32_t lead;
        double position;
        std::int32_t fadeIn;
        std::int64_t limit;
    };
    // The position is the lateness minus the sub-sample offset: 100 - 0.25 = 99.75. The limit is
    // what remains of the 1000 frames, 900 here, and does not fall below 1 even when the hit comes
    // 1200 frames late. In the last two cases the start at frame 100 equals a lead of 100, so
    // there is no fade, but passes a lead of 99, so there is one.
    for (const Case c : {Case{0, 0.25f, 0, -0.25, 0, 1000}, Case{100, 0.25f, 0, 99.75, 64, 900}, Case{1200, 0.0f, 0, 1200.0, 64, 1},
                         Case{100, 0.0f, 100, 100.0, 0, 900}, Case{100, 0.0f, 99, 100.0, 64, 900}}) {
        Kit kit(1, 1000);
        auto e = engineFor(kit);
        e->settings.lateFadeIn = 64;
        // One lead per sample, the first belonging to sample 1. The engine gets a pointer to this
        // local array.
        const std::int32_t leads[] = {c.lead};
        e->handover.leads = leads;
        e->handover.leadCount = 1;
        VoiceHit h = hitAt(5);
        h.lateBy = c.lateBy;
        h.subSampleOffset = c.offset;
        triggerHit(*e, h, 1000);
        const SampleVoice& v = e->voices[0];
        EXPECT_DOUBLE_EQ(v.cursor.position, c.position) << c.lateBy << " late, lead " << c.lead;
        EXPECT_EQ(v.fadeInLeft, c.fadeIn) << c.lateBy << " late, lead " << c.lead;
        EXPECT_EQ(v.lengthLimit, c.limit) << c.lateBy;
        // Block start 1000 plus offset 5. Lateness moves the position in the sample, not the
        // recorded start.
        EXPECT_EQ(v.startedAt, 1005);
        EXPECT_EQ(v.active, 1);
        // The array is destroyed before the engine, as locals go in reverse order, so the pointer
        // is cleared while it is still valid.
        e->handover.leads = nullptr;
    }
    // The lanes' layers fade a late start in over 1 ms.
    EXPECT_EQ(lateStartFadeIn(48000.0), 48);
    EXPECT_EQ(lateStartFadeIn(44100.0), 44);
    // A rate of 0 gives the same 44 frames as 44100 Hz, not a fade of length 0.
    EXPECT_EQ(lateStartFadeIn(0.0), 44);
}

TEST(TriggerHit, StealsASilentVoiceBeforeTheQuietestAudibleOne)
{
    Kit kit(1, 100000);
    auto e = engineFor(kit);
    // Fills every voice slot, so that each further hit has to replace a voice.
    for (int i = 0; i < kVoiceSlots; ++i)
        triggerHit(*e, hitAt(0), 0);
    ASSERT_EQ(e->voiceSlotCount, kVoiceSlots);
    // Gives each voice its own loudness, from 1 upwards, so the exceptions set below decide alone
    // which voice goes.
    for (int k = 0; k < kVoiceSlots; ++k)
        e->voices[static_cast<std::size_t>(k)].gainA = 1.0f + static_cast<float>(k);
    // gainB and its target are both 0, so the voice is silent and not on its way up. Its gainA of
    // 201 would make it one of the loud ones if the silence were not looked at first.
    e->voices[200].gainB = e->voices[200].gainBTarget = 0.0f;  // silent
    e->voices[50].gainA = 0.5f;                                 // the quietest audible one
    e->voices[60].gainA = 0.5f;
    e->voices[60].framesRendered = 10;                          // as quiet, but older

    triggerHit(*e, hitAt(0), 777);
    // The start position marks the slot that was taken, since the earlier voices all started at 0.
    EXPECT_EQ(e->voices[200].startedAt, 777);
    EXPECT_EQ(e->voicesStolen, 1u);
    triggerHit(*e, hitAt(0), 888);
    // Voices 50 and 60 are equally quiet; the one with more frames rendered is replaced.
    EXPECT_EQ(e->voices[60].startedAt, 888);
    EXPECT_EQ(e->voices[50].startedAt, 0);
    EXPECT_EQ(e->voicesStolen, 2u);
}

TEST(TriggerHit, EnvelopesInFrames)
{
    Kit kit(2, 1000);
    auto e = engineFor(kit);
    // The ends are running totals: the attack ends at 44, the hold at 44 + 88 = 132 and the decay
    // one frame later, at 133.
    e->settings.attackMs = 1.0f;   // 44.1 -> 44 frames
    e->settings.holdMs = 2.0f;     // 88.2 -> 88
    e->settings.decayMs = 0.0f;    // at least 1
    e->settings.slotGains = {1};
    e->settings.slotMix = {1};
    // A negative value means that the slot has no attack of its own. The index counts the main
    // sample as 0, unlike slotGains, which begins with slot 1, so 0.5 belongs to the first linked
    // voice.
    e->settings.slotAttackMs = {-1, 0.5f, -1, -1, -1, -1};
    triggerHit(*e, hitAt(0), 0);
    const SampleVoice& main = e->voices[0];
    EXPECT_EQ(main.envelopeOn, 1);
    EXPECT_EQ(main.attackEnd, 44);
    EXPECT_EQ(main.holdEnd, 132);
    EXPECT_EQ(main.envelopeEnd, 133);
    const SampleVoice& linked = e->voices[1];
    EXPECT_EQ(linked.attackEnd, 22);  // the slot's own attack (0.5 ms)
    // A slot with its own attack does not take over the common hold of 2 ms: its hold ends where
    // its attack does.
    EXPECT_EQ(linked.holdEnd, 22);

    // With envelopes off no slot keeps an envelope of its own.
    auto off = engineFor(kit);
    // Copies the settings, slot attack included, so that the switch is the one difference between
    // the two engines.
    off->settings = e->settings;
    off->settings.envelopeOff = 1;
    triggerHit(*off, hitAt(0), 0);
    EXPECT_EQ(off->voices[0].envelopeOn, 0);
    EXPECT_EQ(off->voices[1].envelopeOn, 0);
}

TEST(TriggerHit, StretchersAreLentForARateThatDiffersFromTheStep)
{
    Kit kit(3, 20000);
    struct Case {
        double timeRate;
        std::int32_t stretchers;
        bool stretchMode;
        std::uint64_t shortages;
    };
    // At rate 0.5 the hit needs three stretchers. With four in stock all three voices get one.
    // With a single one the hit gets none and counts three shortages, although one was free. Rate
    // 1 equals the step, so nothing needs stretching, and a rate of 0 does not switch stretching
    // on either.
    for (const Case c : {Case{0.5, 4, true, 0}, Case{0.5, 1, false, 3}, Case{1.0, 4, false, 0}, Case{0.0, 4, false, 0}}) {
        auto e = std::make_unique<LayerEngine>();
        e->setUpRenderState({44100.0f, 512, c.stretchers, 0.12f, 0.03f});
        e->setInstrument(&kit.instrument);
        e->resync();
        e->settings.slotGains = {1, 1};
        e->settings.slotMix = {1, 1};
        e->settings.timeRate = c.timeRate;
        triggerHit(*e, hitAt(0), 0);
        const SampleVoice& v = e->voices[0];
        EXPECT_EQ(v.stretchMode == 1, c.stretchMode) << c.timeRate << " with " << c.stretchers;
        EXPECT_EQ(e->stretcherShortages, c.shortages) << c.timeRate << " with " << c.stretchers;
        if (c.stretchMode) {
            EXPECT_EQ(e->stretchersLent, 3u);
            EXPECT_EQ(e->freeStretchers.size(), 1u);
            // The engine takes over where the lead-in ends, so its read position equals the 882
            // frames played plainly before it.
            EXPECT_DOUBLE_EQ(v.engineReadPosition, 882.0);
            EXPECT_EQ(v.leadInLeft, 882);
            EXPECT_EQ(v.crossfadeLeft, 221);
            // Lead-in frames plus the rest at the stretch rate.
            EXPECT_EQ(v.lengthLimit, 882 + static_cast<std::int64_t>(std::ceil((20000.0 - 882.0) / 0.5)));
        }
        // Ended voices give their stretchers back.
        for (auto& voice : e->voices)
            voice.active = 0;
        // Clearing `active` alone returns nothing; the stretchers come back when the finished
        // voices are reclaimed.
        reclaimFinishedVoices(*e);
        EXPECT_EQ(e->freeStretchers.size(), static_cast<std::size_t>(c.stretchers));
    }
    EXPECT_EQ(voiceSeed(1, 0), 0x1E3779B3u);
}

TEST(SampleVoices, AChokeFadesOlderVoicesButNotTheHitsOwn)
{
    Kit kit(1, 10000);
    auto e = engineFor(kit);
    std::vector<float> l(64);
    std::vector<float> r(64);
    VoiceHit first = hitAt(0);
    first.voiceLayer = 2;
    // The first block leaves voice 0 sounding at a constant 1, so in the second block every change
    // of level comes from the choke or the new hit.
    sampleVoices(*e, &first, 1, 0, l.data(), r.data(), 64);
    ASSERT_EQ(e->voices[0].active, 1);

    VoiceHit second = hitAt(10);
    second.voiceLayer = 1;
    // The choke begins at frame 10, the very frame of the second hit, and fades over 4 frames. The
    // new voice must be left out although it starts at the same moment.
    e->chokes[0] = {10, 0, 4};
    e->chokeCount = 1;
    sampleVoices(*e, &second, 1, 64, l.data(), r.data(), 64);
    EXPECT_EQ(e->chokedVoices, 1u);
    EXPECT_EQ(e->voices[0].active, 0);  // faded over 4 frames
    EXPECT_EQ(e->voices[1].active, 1);
    // A step of 0 means that no release was started on the new voice.
    EXPECT_EQ(e->voices[1].releaseStep, 0.0f);
    // Frames 0..9: the old voice; 10..13 its linear fade plus the new voice; then the new one.
    EXPECT_FLOAT_EQ(l[9], 1.0f);
    EXPECT_FLOAT_EQ(l[10], 2.0f);
    // The old voice goes 1, 0.75, 0.5, 0.25 from frame 10 on while the new one adds 1.
    EXPECT_FLOAT_EQ(l[11], 1.75f);
    EXPECT_FLOAT_EQ(l[13], 1.25f);
    EXPECT_FLOAT_EQ(l[14], 1.0f);
    // The block uses up its chokes, so the next one starts with an empty list.
    EXPECT_EQ(e->chokeCount, 0);
    EXPECT_EQ(e->lastBlockEnd, 128);
}

TEST(SampleVoices, AnInstrumentChangeIgnoresTheBlocksHitsAndFadesTheLastOutput)
{
    Kit kit(1, 100000, 0.5f);
    // The second instrument plays at another level, so a voice wrongly started from it would not
    // pass for the old one.
    Kit other(1, 100000, 0.25f);
    auto e = engineFor(kit);
    std::vector<float> l(256);
    std::vector<float> r(256);
    VoiceHit h = hitAt(0);
    sampleVoices(*e, &h, 1, 0, l.data(), r.data(), 256);
    // The last output value is what the tail fades from, so it has to be known before the change.
    ASSERT_FLOAT_EQ(e->lastOutput[0], 0.5f);

    // There is no resync here: the next block has to notice the change by itself.
    e->setInstrument(&other.instrument);
    sampleVoices(*e, &h, 1, 256, l.data(), r.data(), 256);
    // 5 ms at 44.1 kHz is 220.5 frames, rounded down to 220.
    EXPECT_EQ(e->tailLength, 220);
    // The tail begins at the full last value, 0.5, and its final frame is 0.5 / 220, one step
    // above silence.
    for (int i = 0; i < 220; ++i)
        ASSERT_FLOAT_EQ(l[static_cast<std::size_t>(i)], 0.5f * static_cast<float>(220 - i) / 220.0f) << i;
    // Silence after the tail shows that the old instrument's voice was stopped, not just turned
    // down for a while.
    for (int i = 220; i < 256; ++i)
        ASSERT_EQ(l[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_EQ(e->hitsTriggered, 1u);  // the second block's hit was ignored

    // Two resyncs with the same instrument change nothing; adopting a first one leaves no tail.
    EXPECT_FALSE(e->resync());
    LayerEngine fresh;
    fresh.setInstrument(&kit.instrument);
    EXPECT_FALSE(fresh.resync());
    EXPECT_EQ(fresh.tailLeft, 0);
}

TEST(SampleVoices, BadInputPlaysNothing)
{
    Kit kit(1, 1000);
    struct Case {
        const char* name;
        std::int32_t sample;
        std::int32_t sampleCount;
        bool withInstrument;
    };
    // Sample numbers are valid from 1 to the sample count, so 0, 2 of 1 and 1 of 0 are all
    // refused.
    for (const Case c : {Case{"sample 0", 0, 1, true}, Case{"sample past the count", 2, 1, true},
                         Case{"no sample data", 1, 0, true}, Case{"no instrument", 1, 1, false}}) {
        Kit k(1, 1000);
        k.instrument.sampleCount = c.sampleCount;
        auto e = engineFor(k);
        if (!c.withInstrument)
            e->setInstrument(nullptr);
        // The buffer starts at 9, so a block that plays nothing still has to overwrite it with
        // silence.
        std::vector<float> l(64, 9.0f);
        std::vector<float> r(64, 9.0f);
        VoiceHit h = hitAt(3, c.sample);
        sampleVoices(*e, &h, 1, 0, l.data(), r.data(), 64);
        EXPECT_EQ(std::count(l.begin(), l.end(), 0.0f), 64) << c.name;
        EXPECT_EQ(e->hitsTriggered, 0u) << c.name;
    }
}

TEST(LevelUpdates, RegainVoicesOfTheHitWithTheTermsTheTriggerUsed)
{
    struct Case {
        const char* name;
        std::uint8_t curveOn;
        float exponent;     // slot 1's level exponent above slot 0's
        std::uint8_t levelMeasured;
        float level;
        float rawLevel;
        float newLevel;
        float expectMain;   // gainA ratio of the main voice
        float expectLinked;
    };
    // Each case starts a hit at the old level, sends a new level and expects the gain to change by
    // the ratio of the two. With the curve, 0.5 to 1 doubles it. In the third case the raw level
    // 0.25 to 0.5 also doubles it, whereas starting from `level` would give no change. In the
    // last, an exponent of -3 is limited to -2.15, so doubling the level scales the linked voice
    // by about 0.225.
    const Case cases[] = {
        {"curve 1, level 0.5 -> 1", 1, 0.0f, 0, 0.5f, 0.5f, 1.0f, 2.0f, 2.0f},
        {"no curve, no exponent: consumed, nothing regained", 0, 0.0f, 0, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f},
        // The curve used the raw level (measured level without a measured reference).
        {"curve on the raw level", 1, 0.0f, 1, 0.5f, 0.25f, 0.5f, 2.0f, 2.0f},
        // The exponent the trigger clamped to -2.15, applied to the clamped levels.
        {"clamped exponent", 0, -3.0f, 0, 0.5f, 0.5f, 1.0f, 1.0f, std::pow(0.5f, 2.15f)},
    };
    for (const Case& c : cases) {
        Kit kit(2, 100000);
        auto e = engineFor(kit);
        e->isStackLayer = 1;
        e->settings.curveOn = c.curveOn;
        e->settings.curveAmount = 1.0f;
        e->settings.slotGains = {1};
        e->settings.slotMix = {1};
        e->settings.levelExponents = {0, c.exponent};
        VoiceHit h = hitAt(0);
        h.sourceKind = 3;
        // The position identifies the hit; the update below carries the same 4242 to find its
        // voices.
        h.hitPosition = 4242;
        h.level = c.level;
        h.levelClamped = c.level;
        h.rawLevel = c.rawLevel;
        h.levelMeasured = c.levelMeasured;
        std::vector<float> l(64);
        std::vector<float> r(64);
        sampleVoices(*e, &h, 1, 0, l.data(), r.data(), 64);
        // The gains are read before the update is entered, so the ratios are measured against what
        // the trigger set.
        const float main = e->voices[0].gainA;
        const float linked = e->voices[1].gainA;
        // In order: in use, the hit's position, the frame at which the update expires and the new
        // level.
        e->levelUpdates[0] = {1, 4242, 44100, c.newLevel};
        // A block without hits still has to work through the waiting updates.
        sampleVoices(*e, nullptr, 0, 64, l.data(), r.data(), 64);
        EXPECT_EQ(e->levelUpdates[0].used, 0) << c.name;
        // The record of the hit's voices is released as well, even when no gain had to change.
        EXPECT_EQ(e->hitVoiceSets[0].used, 0) << c.name;
        const bool regained = c.expectMain != 1.0f || c.expectLinked != 1.0f;
        // Counts updates and not voices: two regained voices still make one.
        EXPECT_EQ(e->levelUpdatesApplied, regained ? 1u : 0u) << c.name;
        // Re-gained voices ramp over 5 ms (220 frames at 44.1 kHz) from the next block on.
        const float ratios[2] = {c.expectMain, c.expectLinked};
        const float gains[2] = {main, linked};
        for (std::size_t k = 0; k < 2; ++k) {
            // A voice whose ratio is 1 must not be given a ramp, not even one that leads to its
            // present gain.
            if (ratios[k] == 1.0f) {
                EXPECT_EQ(e->voices[k].gainASteps, 0) << c.name << " voice " << k;
                continue;
            }
            EXPECT_NEAR(e->voices[k].gainATarget, ratios[k] * gains[k], 1e-5f) << c.name << " voice " << k;
            EXPECT_EQ(e->voices[k].gainASteps, 220) << c.name << " voice " << k;
        }
    }
}

TEST(LevelUpdates, AnUpdateWithoutItsHitWaitsUntilItsExpiry)
{
    Kit kit(1, 100000);
    auto e = engineFor(kit);
    e->isStackLayer = 1;
    e->settings.curveOn = 1;
    e->settings.curveAmount = 1.0f;
    std::vector<float> l(64);
    std::vector<float> r(64);
    // Expires at frame 128. The first block ends at 64 without a matching hit, so the update has
    // to stay.
    e->levelUpdates[0] = {1, 7, 128, 1.0f};
    sampleVoices(*e, nullptr, 0, 0, l.data(), r.data(), 64);
    EXPECT_EQ(e->levelUpdates[0].used, 1);  // waits for its hit
    VoiceHit h = hitAt(0);
    h.sourceKind = 3;
    h.hitPosition = 7;
    h.level = 0.5f;
    // The hit arrives in this block and the update is applied to it at once, without waiting for
    // another block.
    sampleVoices(*e, &h, 1, 64, l.data(), r.data(), 64);
    EXPECT_EQ(e->levelUpdates[0].used, 0);
    EXPECT_EQ(e->voicesRegained, 1u);

    e->levelUpdates[1] = {1, 99, 150, 1.0f};  // no such hit: dropped once its expiry passed
    // The block from 128 to 192 passes frame 150, so the update is given up.
    sampleVoices(*e, nullptr, 0, 128, l.data(), r.data(), 64);
    EXPECT_EQ(e->levelUpdates[1].used, 0);
}

TEST(Reclaim, GroupsShrinkThenDissolveAndStretchersComeBackOnce)
{
    Kit kit(1, 1000);
    auto e = std::make_unique<LayerEngine>();
    e->setUpRenderState({44100.0f, 256, 3, 0.12f, 0.03f});
    e->setInstrument(&kit.instrument);
    e->groups.resize(2);
    // Three voices holding stretchers in group 1.
    for (std::int16_t k = 0; k < 3; ++k) {
        // The state is built by hand, without triggers: each voice takes a stretcher from the free
        // list and is entered in group 1, in both the voice's and the group's records, which have
        // to agree.
        e->voices[static_cast<std::size_t>(k)].active = 1;
        e->stretcherBySlot[static_cast<std::size_t>(k)] = e->freeStretchers.back();
        e->freeStretchers.pop_back();
        e->groupBySlot[static_cast<std::size_t>(k)] = 1;
        e->groups[1].members[static_cast<std::size_t>(k)] = k;
    }
    e->groups[1].memberCount = 3;
    e->voiceSlotCount = 3;

    e->voices[1].active = 0;
    reclaimFinishedVoices(*e);
    // The members close up and keep their order: 0, 1, 2 becomes 0, 2.
    EXPECT_EQ(e->groups[1].memberCount, 2);
    EXPECT_EQ(e->groups[1].members[0], 0);
    EXPECT_EQ(e->groups[1].members[1], 2);
    EXPECT_EQ(e->groupBySlot[1], -1);
    EXPECT_EQ(e->freeStretchers.size(), 1u);

    e->voices[0].active = 0;
    reclaimFinishedVoices(*e);
    EXPECT_EQ(e->groups[1].memberCount, 0);  // a group of one runs alone
    EXPECT_EQ(e->groupBySlot[2], -1);
    // Voice 2 keeps its stretcher after the group is gone, because it is still playing.
    EXPECT_EQ(e->stretcherBySlot[2] != nullptr, true);
    EXPECT_EQ(e->freeStretchers.size(), 2u);

    // A full free list drops extra returns instead of growing.
    e->voices[2].active = 0;
    reclaimFinishedVoices(*e);
    EXPECT_EQ(e->freeStretchers.size(), 3u);
    // Hands back a stretcher that is already in the list, when all three places are taken.
    e->returnStretcher(e->freeStretchers.front());
    EXPECT_EQ(e->freeStretchers.size(), 3u);
    // An unchanged capacity shows that the list was not reallocated.
    EXPECT_EQ(e->freeStretchers.capacity(), 3u);
}

TEST(TriggerTrace, OutcomesPerSlotAndTheHistoryRing)
{
    Kit kit(3, 1000);  // two columns: slots 1 and 2
    auto e = engineFor(kit);
    e->trace.enabled = 1;
    e->settings.slotGains = {1, 1, 1};
    e->settings.slotMix = {1, 1, 1};
    VoiceHit h = hitAt(7);
    h.hitPosition = 99;
    triggerHit(*e, h, 1000);
    ASSERT_EQ(e->trace.writeIndex, 1u);
    const TraceRecord& r = e->trace.history[0];
    EXPECT_EQ(r.sequence, 1u);
    // Block start 1000 plus the hit's offset of 7; the hit's own position is recorded apart from
    // it.
    EXPECT_EQ(r.position, 1007);
    EXPECT_EQ(r.hitPosition, 99);
    // The main sample and both linked slots start a voice and get code 7. Slots 3 to 5 have no
    // column in this Kit and stay at 0, although a third gain is set.
    const std::uint8_t expect[6] = {7, 7, 7, 0, 0, 0};
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_EQ(r.entries[j].outcome, expect[j]) << "slot " << j;
    EXPECT_EQ(r.entries[1].voice, 1);
    EXPECT_EQ(r.entries[2].sample, 3);
    EXPECT_EQ(r.entries[0].lengthLimit, 1000);
    EXPECT_EQ(e->trace.stats[0].outcomes[0], 1u);  // code 7 lands in counter 0
    // The start list counts voices and the hit log counts hits, so one hit gives 3 and 1.
    EXPECT_EQ(e->startList.count, 3u);
    EXPECT_EQ(e->hitLog.count, 1u);
    EXPECT_EQ(e->starts.writeCount.load(), 3);
    EXPECT_EQ(e->starts.last.sequence, 3);

    // An invalid main sample commits at once with outcome 3 and the flag.
    VoiceHit bad = hitAt(0, 9);
    // Sample 9 does not exist in a Kit of three, so no voice starts, yet the hit still takes a
    // record in the history.
    triggerHit(*e, bad, 0);
    EXPECT_EQ(e->trace.flaggedCount, 1u);
    EXPECT_EQ(e->trace.history[1].entries[0].outcome, 3);

    // The 33rd record without a drain loses the oldest, counted twice.
    for (int i = 0; i < 31; ++i)
        triggerHit(*e, h, 0);
    // The two records above and these 31 make 33, one more than the ring holds.
    EXPECT_EQ(e->trace.droppedTotal, 1u);
    EXPECT_EQ(e->trace.droppedSinceDrain, 1u);
    EXPECT_EQ(e->trace.readIndex, 1u);
    // The read index moved on with the loss, so the distance stays at the ring's size: 33 - 1 =
    // 32. Both indices keep counting and are not wrapped; the place in the ring is taken from
    // them, which puts record 33 in place 0.
    EXPECT_EQ(e->trace.writeIndex - e->trace.readIndex, kTraceHistory);
    EXPECT_EQ(e->trace.history[0].sequence, 33u);
}

TEST(VoiceLogs, LevelMonitorDropsWhenFullAndTheTriggerLogOverwrites)
{
    Kit kit(1, 100);
    kit.instrument.sampleTags = {1234};
    auto e = engineFor(kit);
    e->levelMonitor.enabled = 1;
    e->sampleLog.enabled = 1;
    // The loop goes one past 1024 to make the trigger log wrap exactly once. Nothing reads the
    // logs meanwhile.
    for (int i = 1; i <= 1025; ++i) {
        VoiceHit h = hitAt(0);
        // A level above 1 is stored as 1 in the monitor, as checked below.
        h.levelClamped = 1.5f;
        h.hitPosition = i;
        h.hostPosition = i;
        triggerHit(*e, h, i);
    }
    // 64 unread monitor records; the 65th and later dropped while the sequence went on.
    EXPECT_EQ(e->levelMonitor.writeCount.load(), 64u);
    EXPECT_EQ(e->levelMonitor.sequence, 1025u);
    // The first 64 records stay and later ones are refused, so the last place holds sequence 64.
    // The sequence itself reaches 1025, which lets a reader see how many were lost.
    EXPECT_EQ(e->levelMonitor.entries[63].sequence, 64u);
    EXPECT_EQ(e->levelMonitor.entries[0].level, 1.0f);
    EXPECT_EQ(e->levelMonitor.entries[0].sampleTag, 1234);
    EXPECT_EQ(e->sampleLog.writeCount.load(), 64u);
    // The trigger log holds records 2..1025: record 1 was overwritten by 1025.
    EXPECT_EQ(e->triggerLog.writeCount.load(), 1025);
    // Places go by record number minus 1, modulo 1024: record 1025 lands in place 0 and record 2
    // is still in place 1, now the oldest.
    EXPECT_EQ(e->triggerLog.records[0].hostPosition, 1025);
    EXPECT_EQ(e->triggerLog.records[1].hostPosition, 2);
    EXPECT_EQ(e->triggerLog.records[1023].hostPosition, 1024);
    EXPECT_EQ(e->triggerLog.records[1].hostStart, 2);
}

}  // namespace
}  // namespace kv6::render
