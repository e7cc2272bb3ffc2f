// Audio into kit samples: the kit's rate, duplicates, auto-trim bounds, the cut's fades,
// refusals, the bounds command and the rate conversion.
#include "../commands/CommandKits.h"

#include "audio/sources/ResampleInterleaved.h"
#include "audio/sources/SincResampler.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/hits/AddSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kv6::test::zem {
namespace {

using namespace cmdkit;

// Fills interleaved floats with a 440 Hz sine: channel 0 at the full peak, any further channel at
// half of it, so the peak of the whole buffer comes from channel 0. The pitch is 440 Hz just when
// the caller passes on the same rate given here. Frame 0 is exactly zero.
std::vector<float> tone(std::size_t frames, int channels, float peak, double rate = 44100.0)
{
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                peak * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(f) / rate)) *
                (c == 0 ? 1.0f : 0.5f);
    return out;
}

// Shortens the calls to addAudio for these tests. The length handed over counts floats across all
// channels, not frames. The last two arguments, 0 and 1, come back as the layer and articulation
// in the first test. With trim left at 0 the two levels have no effect.
bool add(Kit& k, const std::vector<float>& audio, int channels, int rate, int* duplicate, std::uint8_t trim = 0,
         int startDb = -30, int endDb = -60)
{
    return logic::addAudio(k.vm, audio.data(), audio.size(), channels, rate, "New", startDb, endDb, trim, duplicate, 0,
                           1);
}

TEST(AddSamples, ARecordingBecomesOneSampleInTheMiddleGroupAndUndoesWholly)
{
    Kit k;
    const auto audio = tone(4410, 2, 0.5f);
    int duplicate = -1;
    // Taken before the add, so that the comparison after the undo covers the whole command.
    const auto before = snap(k.vm);
    ASSERT_TRUE(add(k, audio, 2, 44100, &duplicate));
    EXPECT_EQ(duplicate, 0);
    ASSERT_EQ(k.vm.addedSampleIds.size(), 1u);
    const logic::Sample* s = k.m().findSample(k.vm.addedSampleIds[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "New");
    EXPECT_EQ(s->layer, 0);
    EXPECT_EQ(s->articulation, 1);
    EXPECT_EQ(s->bandId, k.m().bandOrder[2]) << "the middle of four groups";
    // Frames count per channel: 8820 floats over 2 channels give 4410, which also shows that no
    // rate conversion took place.
    EXPECT_EQ(s->frames, 4410u);
    EXPECT_EQ(s->channels, 2u);
    EXPECT_EQ(s->bits, 32u);
    EXPECT_EQ(s->playStart, 0u);
    EXPECT_EQ(s->playEnd, 4410u);
    EXPECT_FALSE(s->saved);
    EXPECT_FALSE(s->measure.measured);
    // The sampled sine comes within about 1.3e-7 of its 0.5 peak, so a tolerance of 1e-6 is
    // enough.
    EXPECT_NEAR(s->valueB, 0.5, 1e-6) << "the peak";
    // The hash covers the raw bytes of the interleaved floats, so the sample count has to be
    // multiplied by the size of a float.
    EXPECT_EQ(s->contentHash, fmt::blake2b128(audio.data(), audio.size() * sizeof(float)));
    ASSERT_EQ(k.vm.addedAudio.count(s->uid), 1u);
    EXPECT_EQ(k.vm.addedAudio.at(s->uid)->audio, audio);
    // The same audio again is a duplicate and adds nothing.
    EXPECT_FALSE(add(k, audio, 2, 44100, &duplicate));
    EXPECT_EQ(duplicate, 1);
    EXPECT_EQ(k.vm.addedSampleIds.size(), 1u);
    // One command: its undo gives the kit back as it was.
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(snap(k.vm), before);
    // The undo drops the audio but leaves the uid in addedSampleIds, and this line relies on that
    // when it still reads entry 0.
    EXPECT_EQ(k.vm.addedAudio.count(k.vm.addedSampleIds[0]), 0u);
}

TEST(AddSamples, AddedAudioTakesTheRateMostSamplesUse)
{
    struct Case {
        const char* what;
        // One rate for each sample; the length of the list also sets how many samples the kit is
        // built with.
        std::vector<std::uint64_t> kitRates;
        int expected;
    };
    const Case cases[] = {
        {"an empty kit keeps the audio's rate", {}, 22050},
        {"all 44.1 kHz", {44100, 44100}, 44100},
        {"a tie goes to the higher rate", {44100, 48000}, 48000},
        {"rates of 0 do not count", {0, 0, 0, 96000}, 96000},
    };
    for (const Case& c : cases) {
        Kit k(static_cast<int>(c.kitRates.size()));
        for (std::size_t i = 0; i < c.kitRates.size(); ++i)
            k.m().samples[i].rate = c.kitRates[i];
        // 2205 frames at 22050 Hz last 0.1 s, so the converted lengths are easy to check: 4410
        // frames at 44.1 kHz, 4800 at 48 kHz and 9600 at 96 kHz.
        const auto audio = tone(2205, 1, 0.5f, 22050.0);
        int duplicate = 0;
        ASSERT_TRUE(add(k, audio, 1, 22050, &duplicate)) << c.what;
        const logic::Sample* s = k.m().findSample(k.vm.addedSampleIds.back());
        EXPECT_EQ(s->rate, static_cast<std::uint64_t>(c.expected)) << c.what;
        EXPECT_EQ(s->frames, static_cast<std::uint64_t>(std::ceil(2205.0 * c.expected / 22050.0))) << c.what;
        // The duplicate check hashes the converted audio.
        EXPECT_FALSE(add(k, audio, 1, 22050, &duplicate)) << c.what;
        // Even with the sample just added counted in, the chosen rate stays the same: 44.1 and 48
        // kHz plus the new 48 kHz still give 48 kHz. Both passes therefore convert alike and their
        // hashes match.
        EXPECT_EQ(duplicate, 1) << c.what;
    }
}

TEST(AddSamples, AutoTrimSetsThePlaybackBoundsAndKeepsTheAudio)
{
    // 0.1 s of silence, 0.2 s of tone at -6 dB, silence to 1 s.
    std::vector<float> audio(44100, 0.0f);
    // The tone fills frames 4410 to 13229. It spans 88 whole cycles, so its last frame is not a
    // zero crossing and still lies well above -60 dB.
    const auto t = tone(8820, 1, 0.5f);
    std::copy(t.begin(), t.end(), audio.begin() + 4410);
    struct Case {
        const char* what;
        int startDb, endDb;
        std::uint8_t trim;
        std::uint64_t start, end;
    };
    // A start level of 0 dB is out of reach for a peak of 0.5, so the bounds stay at the whole
    // audio even with trim on. In the last case the end works out as 4410 + 8819 + 441 = 13670.
    const Case cases[] = {
        {"off", -30, -60, 0, 0, 44100},
        {"nothing reaches the start level", 0, -60, 1, 0, 44100},
        // The first frame at -30 dB, 10 ms past the last frame at -60 dB.
        {"on", -30, -60, 1, 4411, 4410 + 8819 + 441},
    };
    for (const Case& c : cases) {
        Kit k;
        int duplicate = 0;
        ASSERT_TRUE(add(k, audio, 1, 44100, &duplicate, c.trim, c.startDb, c.endDb)) << c.what;
        const logic::Sample* s = k.m().findSample(k.vm.addedSampleIds.back());
        EXPECT_EQ(s->frames, 44100u) << c.what;
        // The 2 frames of slack absorb where the sine crosses the level: -30 dB is about 0.0316
        // and the tone's frame 1 reaches about 0.0313, so the crossing comes one frame later.
        EXPECT_NEAR(static_cast<double>(s->playStart), static_cast<double>(c.start), 2.0) << c.what;
        EXPECT_NEAR(static_cast<double>(s->playEnd), static_cast<double>(c.end), 2.0) << c.what;
        EXPECT_EQ(k.vm.addedAudio.at(s->uid)->audio.size(), 44100u) << "the whole audio is kept";
    }
    // The 10 ms tail never reaches past the end of the audio.
    Kit k;
    std::vector<float> late(4410, 0.0f);
    // A single loud frame is both the first and the last one found. Its end would be 4405 + 441 =
    // 4846, which is cut back to the 4410 frames there are.
    late[4405] = 0.5f;
    int duplicate = 0;
    ASSERT_TRUE(add(k, late, 1, 44100, &duplicate, 1));
    const logic::Sample* s = k.m().findSample(k.vm.addedSampleIds.back());
    EXPECT_EQ(s->playStart, 4405u);
    EXPECT_EQ(s->playEnd, 4410u);
}

TEST(AddSamples, RefusalsLeaveTheKitAsItWas)
{
    const auto audio = tone(441, 1, 0.5f);
    struct Case {
        const char* what;
        // Returns the new sample's uid, where 0 stands for a refusal; the silence case turns its
        // bool into the same form.
        std::function<std::uint64_t(Kit&)> run;
        int bands = 4;
    };
    const Case cases[] = {
        {"rate 0", [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", audio, 1, 0, 0, 0.1, 0, {}); }},
        {"no channels", [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", audio, 0, 44100, 0, 0.1, 0, {}); }},
        {"no audio", [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", {}, 1, 44100, 0, 0.1, 0, {}); }},
        {"layer past the last", [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", audio, 1, 44100, 3, 0.1, 0, {}); }},
        {"articulation past the last",
         [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", audio, 1, 44100, 0, 0.1, 3, {}); }},
        {"nine channels (the decoder's limit is eight)",
         [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", std::vector<float>(900, 0.1f), 9, 44100, 0, 0.1, 0, {}); }},
        {"no dynamic group", [&](Kit& k) { return logic::addSampleFromPcm(k.vm, "x", audio, 1, 44100, 0, 0.1, 0, {}); },
         0},
        {"silence", [&](Kit& k) {
             // Starts at a value the call would not leave by itself, so reading 0 afterwards
             // proves that the call wrote it.
             int duplicate = 5;
             const std::vector<float> zeros(441, 0.0f);
             const bool added = add(k, zeros, 1, 44100, &duplicate);
             EXPECT_EQ(duplicate, 0) << "silence is no duplicate";
             return static_cast<std::uint64_t>(added);
         }},
    };
    for (const Case& c : cases) {
        Kit k(12, std::max(c.bands, 1));
        // The kit is built with at least one group, so the case without any empties it here. The
        // order and the boundaries go as well, since they would otherwise describe groups that are
        // gone.
        if (c.bands == 0) {
            k.m().bands.clear();
            k.m().bandOrder.clear();
            k.m().boundaries.clear();
        }
        // Taken after the groups are cleared, so that the setup does not count as a change.
        const auto before = snap(k.vm);
        EXPECT_EQ(c.run(k), 0u) << c.what;
        EXPECT_EQ(snap(k.vm), before) << c.what;
        // A refusal must not leave an empty step on the undo stack either.
        EXPECT_FALSE(k.undo.canUndo()) << c.what;
    }
}

TEST(AddSamples, TheCutFadesInAndOutAtTheKitsRate)
{
    Kit k;
    // With every input at 1.0, each output value is the fade's gain itself.
    const std::vector<float> ones(2 * 4410, 1.0f);  // stereo, 0.1 s
    int rate = 0;
    // The bounds 100 and 1100 are frames while the size counts floats, so 1000 stereo frames come
    // back as 2000 values.
    const auto cut = logic::cutHitAudio(k.vm, ones.data(), ones.size(), 2, 44100, 100, 1100, rate);
    EXPECT_EQ(rate, 44100);
    ASSERT_EQ(cut.size(), 2000u);
    // 0.5 ms in (22 samples), 8 ms out (353 samples), raised cosines.
    EXPECT_NEAR(cut[0], 0.5 - 0.5 * std::cos(std::numbers::pi / 23.0), 1e-6);
    // The fade-in covers frames 0 to 21 and divides by 23, one more than its length, so frame 0 is
    // already above zero and frame 22 is the first at full level.
    EXPECT_FLOAT_EQ(cut[2 * 22], 1.0f);
    EXPECT_FLOAT_EQ(cut[2 * (1000 - 354)], 1.0f);
    // Frame 647 is the first of the 353 faded ones. Its gain is just about 2e-5 below 1, hence the
    // strict comparison.
    EXPECT_LT(cut[2 * (1000 - 353)], 1.0f);
    EXPECT_NEAR(cut[2 * 999 + 1], 0.5 + 0.5 * std::cos(std::numbers::pi * 353.0 / 354.0), 1e-6);
    // A hit shorter than 706 samples fades out over its last half.
    const auto shortCut = logic::cutHitAudio(k.vm, ones.data(), ones.size(), 2, 44100, 0, 600, rate);
    // Half of 600 frames is 300, so frame 299 is the last at full level.
    EXPECT_FLOAT_EQ(shortCut[2 * 299], 1.0f);
    EXPECT_LT(shortCut[2 * 300], 1.0f);
    // Outside the audio: zeros of the asked length; a kit of another rate converts.
    EXPECT_EQ(logic::cutHitAudio(k.vm, ones.data(), ones.size(), 2, 44100, 4000, 5000, rate), std::vector<float>(2000, 0.0f));
    for (auto& s : k.m().samples)
        s.rate = 48000;
    const auto converted = logic::cutHitAudio(k.vm, ones.data(), ones.size(), 2, 44100, 100, 1100, rate);
    EXPECT_EQ(rate, 48000);
    // The bounds count frames of the source audio, but the result is at the kit's rate: 1088.4
    // rounds up to 1089 frames, or 2178 floats.
    EXPECT_EQ(converted.size(), 2u * static_cast<std::size_t>(std::ceil(1000.0 * 48000.0 / 44100.0)));
}

TEST(AddSamples, BoundsRunOneCommandOnlyWhenTheyChange)
{
    Kit k;
    const std::uint64_t uid = 100;
    // The pointer is read again after each command and after the undo, so the test depends on
    // these editing the sample in place.
    logic::Sample* s = k.m().findSample(uid);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(logic::setSampleBounds(k.vm, uid, s->playStart, s->playEnd)) << "the bounds it has";
    // A call that changes nothing must not cost the user an undo step.
    EXPECT_FALSE(k.undo.canUndo());
    EXPECT_FALSE(logic::setSampleBounds(k.vm, 999, 1, 2)) << "no such sample";
    EXPECT_FALSE(logic::setSampleBounds(k.vm, uid, 50, 200)) << "past the last frame";
    // The start has to lie below the end, so equal bounds are refused.
    EXPECT_FALSE(logic::setSampleBounds(k.vm, uid, 60, 60)) << "empty";
    ASSERT_TRUE(logic::setSampleBounds(k.vm, uid, 10, 90));
    EXPECT_EQ(s->playStart, 10u);
    EXPECT_EQ(s->playEnd, 90u);
    EXPECT_FALSE(s->measure.measured) << "new bounds want a new measurement";
    ASSERT_TRUE(k.undo.undo());
    EXPECT_EQ(s->playStart, 0u);
    EXPECT_EQ(s->playEnd, 100u);
    // End 0 means the last frame.
    logic::ReplacedAudio a;
    // The end is left at its default, and every other argument is the sample's own value, so the
    // bounds are what this replacement changes.
    a.start = 5;
    ASSERT_TRUE(logic::replaceSampleAudio(k.vm, uid, s->rate, s->bits, s->channels, s->frames, s->valueA, s->valueB, a));
    EXPECT_EQ(s->playEnd, 100u);
}

TEST(AddSamples, ResamplingInterleavedAudio)
{
    // 1 s at 44.1 kHz to 48 kHz: 48000 frames, both channels.
    const auto stereo = tone(44100, 2, 0.5f);
    const auto up = dsp::resampleInterleaved(stereo.data(), stereo.size(), 2, 44100, 48000);
    EXPECT_EQ(up.size(), 96000u);
    // Down from 96 kHz uses ceil(64 x 96000 / 44100) = 140 taps, channel by channel.
    const auto hi = tone(9600, 2, 0.5f, 96000.0);
    const auto down = dsp::resampleInterleaved(hi.data(), hi.size(), 2, 96000, 44100);
    std::vector<float> left(9600), expected;
    for (std::size_t f = 0; f < 9600; ++f)
        left[f] = hi[2 * f];
    // Runs the left channel alone through the mono resampler with the tap count stated outright,
    // as the reference for the interleaved result.
    core::resampleSamples(expected, left.data(), left.size(), 96000, 44100, 140);
    ASSERT_EQ(down.size(), 2 * expected.size());
    // Compares floats exactly, which holds as long as both paths do the same arithmetic with the
    // same number of taps.
    for (std::size_t f = 0; f < expected.size(); ++f)
        ASSERT_EQ(down[2 * f], expected[f]) << f;
    // Equal rates or a bad count: a plain copy; less than a frame: nothing.
    EXPECT_EQ(dsp::resampleInterleaved(stereo.data(), 10, 2, 44100, 44100), std::vector<float>(stereo.begin(), stereo.begin() + 10));
    // A channel count of 0 cannot be split into frames, so the input comes back unconverted
    // although the rates differ.
    EXPECT_EQ(dsp::resampleInterleaved(stereo.data(), 10, 0, 44100, 48000), std::vector<float>(stereo.begin(), stereo.begin() + 10));
    // One float is half a stereo frame, so there is no whole frame to convert.
    EXPECT_TRUE(dsp::resampleInterleaved(stereo.data(), 1, 2, 44100, 48000).empty());
}

}  // namespace
}  // namespace kv6::test::zem
