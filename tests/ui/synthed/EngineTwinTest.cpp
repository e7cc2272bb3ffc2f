// The engine twin against the render engine's own synth voice: the same seed and
// parameters give the same samples, the frame counts and rate rules, the caption, the
// ghost outside the velocity range, the spectrum's calibration, and corrupt records.
#include "ui/synthed/EngineTwin.h"
#include "ui/synthed/SynthLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace kv6::ui::synthed {
namespace {

// Each test hands a lane record, level, rate and seed to the twin and reads back what one call
// leaves in the EngineTwin object. That is a solid trace at velocity 1.0, a ghost trace at 0.5,
// and the peaks, envelope, spectrum and caption. One object often serves several renders, so each
// call must replace the results of the one before. This helper scans the first n values for NaN or
// infinity. Its indexing is unchecked, so n must not exceed the vector's size, and n of 0 gives
// true.
bool allFinite(const std::vector<float>& v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[static_cast<std::size_t>(i)]))
            return false;
    return true;
}

TEST(EngineTwin, FrameCountsAndRates)
{
    const state::LaneSynthState d{};
    // The three default counts fit 1.052125 s of audio plus 64 frames, rounded up: 48000 x
    // 1.052125 = 50502, and 64 more make 50566.
    EXPECT_EQ(twinFrames(d, 44100.0), 46463);
    EXPECT_EQ(twinFrames(d, 48000.0), 50566);
    EXPECT_EQ(twinFrames(d, 96000.0), 101068);
    state::LaneSynthState longest{};
    longest.decay = 500, longest.noisedecay = 500, longest.attack = 30;
    EXPECT_EQ(twinFrames(longest, 96000.0), 280511);
    longest.decay = 2000;  // beyond the range: cut at the buffers' end
    EXPECT_EQ(twinFrames(longest, 96000.0), kTwinCapacity);
    // Rates above 96000 are capped, 8000 passes unchanged, and zero, negative or NaN rates fall
    // back to 44100.
    const std::pair<double, double> rates[] = {{192000, 96000}, {384000, 96000}, {96000, 96000}, {8000, 8000},
                                               {0, 44100},      {-1, 44100},     {std::nan(""), 44100}};
    for (auto [in, out] : rates)
        EXPECT_EQ(twinRate(in), out) << in;
}

TEST(EngineTwin, TheSolidTraceIsTheVoiceItself)
{
    state::LaneSynthState r{};
    r.noise = 60, r.click = 40, r.humanize = 30, r.pitchenv = 12, r.noisedecay = 90;
    const std::uint64_t seed = 31 * 7 + 1 + 1;
    auto twin = std::make_unique<EngineTwin>();
    renderEngineTwin(*twin, r, 64.0, 48000.0, seed);
    ASSERT_EQ(twin->frames, twinFrames(r, 48000.0));
    EXPECT_EQ(twin->seed, seed);
    EXPECT_FLOAT_EQ(twin->voiceParams.level, 0.64f);

    for (float velocity : {1.0f, 0.5f}) {
        std::vector<float> left(static_cast<std::size_t>(twin->frames)), right(left.size());
        // A fresh voice for each velocity starts the noise from the seed again. Reusing one voice
        // would carry state from the first hit into the second.
        auto voice = std::make_unique<synth::SynthVoice>();
        voice->setRateAndSeed(seed, 48000.0);
        voice->prepare(twinVoiceParams(r, 64.0));
        voice->queueEvent(0, velocity);
        render::synthVoice(*voice, left.data(), twin->frames, right.data(), twin->frames);
        const auto& tl = velocity == 1.0f ? twin->solidLeft : twin->ghostLeft;
        const auto& tr = velocity == 1.0f ? twin->solidRight : twin->ghostRight;
        // Samples are compared exactly, without a tolerance. Counting the mismatches gives one
        // failure per velocity instead of one for every differing sample.
        int differing = 0;
        for (int i = 0; i < twin->frames; ++i)
            differing += (tl[static_cast<std::size_t>(i)] != left[static_cast<std::size_t>(i)] ||
                          tr[static_cast<std::size_t>(i)] != right[static_cast<std::size_t>(i)])
                             ? 1
                             : 0;
        EXPECT_EQ(differing, 0) << "velocity " << velocity;
    }
    // The stereo legs differ in the noise stream.
    EXPECT_NE(twin->solidLeft[2000], twin->solidRight[2000]);
    EXPECT_GT(twin->solidPeak, 0.0);
    EXPECT_NEAR(twin->solidPeakDb, 20.0 * std::log10(twin->solidPeak), 1e-9);
    EXPECT_LT(twin->ghostPeakDb, twin->solidPeakDb);
    EXPECT_GT(twin->solidLength, 0);
    EXPECT_EQ(twin->spectrumDb.size(), 4097u);
    ASSERT_FALSE(twin->envelopeMs.empty());
    // One entry per started millisecond: at 48 kHz, 4801 frames are 100.02 ms and need 101
    // entries. The loudest entry is scaled to 1.
    EXPECT_EQ(static_cast<int>(twin->envelopeMs.size()), static_cast<int>(std::ceil(twin->solidLength * 1000.0 / 48000.0)));
    float top = 0.0f;
    for (float e : twin->envelopeMs)
        top = std::max(top, e);
    EXPECT_FLOAT_EQ(top, 1.0f);
}

TEST(EngineTwin, CaptionAndGhostOutsideTheRange)
{
    auto twin = std::make_unique<EngineTwin>();
    renderEngineTwin(*twin, state::LaneSynthState{}, 50.0, 48000.0, 1);
    // Cents count from the nearest note: F3 is about 174.61 Hz, so 174 Hz reads -6c.
    EXPECT_EQ(twin->caption, "ONE HIT \xc2\xb7 174 Hz F3 -6c \xc2\xb7 DECAY 180 ms \xc2\xb7 TRIANGLE \xc2\xb7 48.0 kHz \xc2\xb7 seed 1");
    state::LaneSynthState r{};
    // The ghost's 0.5 counts as 50 on the record's velocity scale, below velmin 60, so only the
    // solid trace sounds.
    r.freq = 1500, r.wave = 9, r.velmin = 60;
    renderEngineTwin(*twin, r, 50.0, 192000.0, 7);
    EXPECT_EQ(twin->caption, "ONE HIT \xc2\xb7 1.5k Hz F#6 +23c \xc2\xb7 DECAY 180 ms \xc2\xb7 EXPONENTIAL \xc2\xb7 96.0 kHz \xc2\xb7 seed 7");
    EXPECT_EQ(twin->voiceParams.wave, 0);
    EXPECT_EQ(twin->sampleRate, 96000.0);
    EXPECT_EQ(twin->ghostPeakDb, -160.0);
    // The literal is split because a hex escape takes every hex digit that follows, so "160" would
    // otherwise join \x92.
    EXPECT_EQ(formatPeakDb(twin->ghostPeakDb), "\xe2\x88\x92" "160.0 dBFS");
    EXPECT_GT(twin->solidPeakDb, -160.0);
    // Both triggers outside the range: silence everywhere.
    r.velmin = 100, r.velmax = 100;
    r.vellevel = 100;
    state::LaneSynthState silent = r;
    // This narrow window lies between the two triggers at 50 and 100 and admits neither. The
    // envelope still holds one zero entry, and the spectrum's floor is -180 dB while the peak's is
    // -160.
    silent.velmin = 99.5f, silent.velmax = 99.6f;
    renderEngineTwin(*twin, silent, 50.0, 44100.0, 1);
    EXPECT_EQ(twin->solidPeakDb, -160.0);
    EXPECT_EQ(twin->solidLength, 0);
    EXPECT_EQ(twin->envelopeMs, std::vector<float>(1, 0.0f));
    EXPECT_NEAR(twin->spectrumDb[100], -180.0f, 0.01f);
}

TEST(EngineTwin, SpectrumCalibration)
{
    dsp::RealFft fft;
    std::vector<float> out;
    // With k whole cycles in 8192 samples the tone falls exactly on bin k, so a sine of amplitude
    // 1 must read 0 dB there.
    for (int k : {64, 500, 4000}) {
        std::vector<float> sine(8192);
        for (int i = 0; i < 8192; ++i)
            sine[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(6.283185307179586 * k * i / 8192.0));
        twinSpectrum(sine.data(), 8192, fft, out);
        ASSERT_EQ(out.size(), 4097u);
        EXPECT_NEAR(out[static_cast<std::size_t>(k)], 0.0f, 0.01f) << k;
        EXPECT_LT(out[static_cast<std::size_t>(k + 3)], -60.0f);
    }
    // The input is now far shorter than 8192 samples. The reused output must lose the last sine's
    // values, right out to its first and last bins.
    std::vector<float> silence(100, 0.0f);
    twinSpectrum(silence.data(), 100, fft, out);
    EXPECT_NEAR(out[0], -180.0f, 0.01f);
    EXPECT_NEAR(out[4096], -180.0f, 0.01f);
}

TEST(EngineTwin, CorruptRecordsGiveNumbersOnly)
{
    auto twin = std::make_unique<EngineTwin>();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<state::LaneSynthState> cases;
    for (float bad : {nan, inf, -inf}) {
        state::LaneSynthState r{};
        r.freq = r.decay = r.noisedecay = r.attack = r.cutoff = r.noise = r.velmin = r.vellevel = bad;
        cases.push_back(r);
    }
    state::LaneSynthState odd{};
    odd.wave = 200, odd.morphvariation = 9, odd.decay = -40, odd.noisemode = 9, odd.fmode = 7, odd.osc2ratio = 77;
    cases.push_back(odd);
    // The same odd record again with only morphvariation at 0, so the other out-of-range fields
    // are tried with both values.
    odd.morphvariation = 0;
    cases.push_back(odd);
    for (double rate : {0.0, -1.0, 8000.0, 192000.0, 384000.0})
        for (const auto& r : cases) {
            renderEngineTwin(*twin, r, 50.0, rate, 3);
            // Even a decay of -40 or NaN must leave the 64 fixed frames.
            EXPECT_GE(twin->frames, 64);
            EXPECT_TRUE(allFinite(twin->solidLeft, twin->frames));
            EXPECT_TRUE(allFinite(twin->ghostLeft, twin->frames));
            EXPECT_TRUE(std::isfinite(twin->solidPeakDb) && std::isfinite(twin->ghostPeakDb));
            EXPECT_TRUE(allFinite(twin->spectrumDb, 4097));
            EXPECT_TRUE(allFinite(twin->envelopeMs, static_cast<int>(twin->envelopeMs.size())));
            // The odd record asks for wave 200, noise mode 9, filter mode 7 and ratio 77. The
            // voice must receive values within these limits.
            EXPECT_LE(twin->voiceParams.wave, 6);
            EXPECT_LE(twin->voiceParams.noiseMode, 2);
            EXPECT_LE(twin->voiceParams.filterMode, 2);
            EXPECT_LE(twin->voiceParams.osc2Ratio, 4);
        }
}

}  // namespace
}  // namespace kv6::ui::synthed
