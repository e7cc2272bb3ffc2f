// The grouped stretch pass: which members run, how each member's lead-in, hand-over and
// engine output are mixed, and members of one hit running their engines in lock step.
#include "audio/voices/LayerEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kv6::render {
namespace {

// A layer with two stretchers whose engines are sized but not ready, so the pass mixes what
// the staged buffers hold; voices 0 and 1 form group 0.
std::unique_ptr<LayerEngine> twoMemberGroup()
{
    auto e = std::make_unique<LayerEngine>();
    e->setUpRenderState({44100.0f, 512, 2, 0.12f, 0.03f});
    EXPECT_EQ(e->groups.size(), 1u);
    e->voiceSlotCount = 2;
    for (std::int32_t k = 0; k < 2; ++k) {
        VoiceStretcher* st = e->stretchers[static_cast<std::size_t>(k)].get();
        st->engine->buffersReady = 0;
        for (int c = 0; c < 2; ++c) {
            std::fill(st->engine->plainReads[c].begin(), st->engine->plainReads[c].end(), 1.0f);
            std::fill(st->engine->stagedOutput[c].begin(), st->engine->stagedOutput[c].end(), 0.0f);
        }
        e->stretcherBySlot[static_cast<std::size_t>(k)] = st;
        e->groupBySlot[static_cast<std::size_t>(k)] = 0;
        SampleVoice& v = e->voices[static_cast<std::size_t>(k)];
        v.active = 1;
        v.stretchMode = 1;
        v.lengthLimit = 1 << 20;
        v.crossfadeLength = 3;
        v.gainA = k == 0 ? 10.0f : 1.0f;  // tells the members apart in the output
        v.stretcher = st;
    }
    e->groups[0].members = {0, 1};
    e->groups[0].memberCount = 2;
    return e;
}

float handOverWeight(std::int32_t left)
{
    return static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (3 - left + 1) / 4.0));
}

TEST(GroupedStretchPass, MixesLeadInHandOverAndEngineOutput)
{
    const float w3 = handOverWeight(3), w2 = handOverWeight(2), w1 = handOverWeight(1);
    struct Case {
        const char* name;
        bool firstMarked;
        std::int32_t engineFrames;
        std::int32_t handOver;
        std::int32_t endIndex;
        std::vector<float> expect;  // of the second member, gain 1
        bool stillActive;
    };
    const Case cases[] = {
        {"two lead-in frames, then a three-frame hand-over", true, 6, 3, -1,
         {1, 1, 1 - w3, 1 - w2, 1 - w1, 0, 0, 0}, true},
        {"lead-in reaching the sample end at index 5", true, 0, 0, 5, {1, 1, 1, 1, 1, 1, 0, 0}, false},
        {"the first member left out: the second leads alone", false, 0, 0, -1, {1, 1, 1, 1, 1, 1, 1, 1}, true},
    };
    for (const Case& c : cases) {
        auto e = twoMemberGroup();
        for (std::int32_t k = 0; k < 2; ++k) {
            VoiceStretcher& st = *e->stretcherBySlot[static_cast<std::size_t>(k)];
            st.engineOutputFrames = c.engineFrames;
            st.handOverReads = c.handOver;
            st.handOverLeftAtStart = c.handOver;
            st.endIndex = c.endIndex;
        }
        e->groupedThisBlock[0] = c.firstMarked ? 1 : 0;
        e->groupedThisBlock[1] = 1;
        std::vector<float> l(8, 0.0f), r(8, 0.0f);
        runGroupedStretchPass(*e, 8, l.data(), r.data());
        const float first = c.firstMarked ? 10.0f : 0.0f;
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_NEAR(l[i], (first + 1.0f) * c.expect[i], 1e-5f) << c.name << " frame " << i;
            EXPECT_EQ(l[i], r[i]) << c.name;
        }
        EXPECT_EQ(e->voices[1].active != 0, c.stillActive) << c.name;
        EXPECT_EQ(e->groupedThisBlock[1], 0) << c.name;
        EXPECT_EQ(e->voices[0].framesRendered, c.firstMarked ? 8 - (c.stillActive ? 0 : 2) : 0) << c.name;
    }
}

// Three samples of the same stereo sound; sample 1 links to 2 and 3. The right channel is
// quieter than the left: with equal channels the lead engine's second channel takes the
// general phase rule while the other members copy the loudest channel, which differs in the
// last bits.
struct SameSound {
    VoiceInstrument instrument;
    std::vector<float> data;
    std::vector<float> right;

    SameSound() : data(30000), right(30000)
    {
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)) * std::exp(-1e-4 * static_cast<double>(i)));
            right[i] = 0.5f * data[i];
        }
        instrument.sampleCount = 3;
        for (int s = 0; s < 3; ++s) {
            VoiceSampleData d;
            d.outputLength = static_cast<std::int64_t>(data.size());
            d.headLength = d.outputLength;
            d.channels = 2;
            d.head[0] = data.data();
            d.head[1] = right.data();
            instrument.samples.push_back(d);
        }
        instrument.slotRows = 1;
        instrument.slotColumns = 2;
        instrument.slotCells = {2, 3};
    }
};

TEST(GroupedStretchPass, MembersOfOneHitRunInLockStep)
{
    const SameSound kit;
    auto e = std::make_unique<LayerEngine>();
    e->settings.slotGains.fill(1.0f);
    e->settings.slotMix.fill(1.0f);
    e->settings.timeRate = 0.4;  // a time factor above 2: the phase draws come from the lead alone
    e->setUpRenderState({44100.0f, 256, 6, 0.12f, 0.03f});
    e->setInstrument(&kit.instrument);
    VoiceHit hit;
    hit.sample = 1;
    hit.level = hit.levelClamped = 1.0f;
    std::vector<float> l(256), r(256);
    double energy = 0.0;
    std::int32_t lockedBlocks = 0;
    for (std::int64_t block = 0; block < 24; ++block) {
        sampleVoices(*e, &hit, block == 0 ? 1 : 0, block * 256, l.data(), r.data(), 256);
        if (block == 0) {
            ASSERT_EQ(e->groups[0].memberCount, 3);
            for (std::int32_t k = 0; k < 3; ++k)
                ASSERT_EQ(e->voices[static_cast<std::size_t>(k)].stretchMode, 1);
        }
        const VoiceStretcher* lead = e->stretcherBySlot[0];
        ASSERT_NE(lead, nullptr);
        if (lead->engineOutputFrames > 0)
            ++lockedBlocks;
        for (std::int32_t k = 1; k < 3; ++k) {
            const VoiceStretcher* m = e->stretcherBySlot[static_cast<std::size_t>(k)];
            for (int c = 0; c < 2; ++c)
                for (std::int32_t i = 0; i < lead->engineOutputFrames; ++i)
                    ASSERT_EQ(m->engine->stagedOutput[c][static_cast<std::size_t>(i)],
                              lead->engine->stagedOutput[c][static_cast<std::size_t>(i)])
                        << "block " << block << " member " << k << " frame " << i;
        }
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
            energy += static_cast<double>(l[i]) * l[i];
        }
    }
    EXPECT_GT(lockedBlocks, 15);
    EXPECT_GT(energy, 1.0);
}

}  // namespace
}  // namespace kv6::render
