#include "audio/synth/SynthVoice.h"

#include "analysis/dsp/PortableMath.h"
#include "audio/synth/FastMath.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace kv6::synth {
namespace {

#include "SynthGolden.inc"

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// A voice at 48 kHz with lane 0's seed of an engine seeded with 1.
std::unique_ptr<SynthVoice> voiceWith(const SynthSettings& s, std::uint64_t seed = 32)
{
    auto v = std::make_unique<SynthVoice>();
    v->settings = s;
    v->setRateAndSeed(seed, 48000.0);
    return v;
}

Stereo render(SynthVoice& v, int frames, int block = 512)
{
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames), 0.0f), std::vector<float>(static_cast<std::size_t>(frames), 0.0f)};
    for (int i = 0; i < frames; i += block) {
        const int n = std::min(block, frames - i);
        render::synthVoice(v, out.left.data() + i, n, out.right.data() + i, n);
    }
    return out;
}

// A voice with no noise, click, attack or duck: a plain tone from its first sample.
SynthSettings plain()
{
    SynthSettings s;
    s.noise = 0.0f;
    s.attackMs = 0.0f;
    return s;
}

TEST(RandomStream, IsPcg32)
{
    // The PCG reference generator's first outputs for state 42, sequence 54.
    dsp::RandomStream r;
    r.seed(42, 54);
    for (const std::uint32_t want : {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu})
        EXPECT_EQ(r.next(), want);
    r.seed(42, 54);
    EXPECT_EQ(r.uniform(), static_cast<float>(0xa15c02b7u >> 8) / 8388608.0f - 1.0f);
    r.seed(0, 0);
    for (int i = 0; i < 1000; ++i) {
        const float u = r.uniform();
        ASSERT_TRUE(u >= -1.0f && u < 1.0f);
    }
}

// The voice's own exp, exp2, tan and tanh stay within a few float steps of the
// library's over the ranges it uses.
TEST(SynthFastMath, CloseToTheLibrary)
{
    const auto worstRelative = [](float lo, float hi, auto mine, auto libm) {
        double worst = 0.0;
        for (int i = 0; i <= 200000; ++i) {
            const float x = lo + (hi - lo) * static_cast<float>(i) / 200000.0f;
            const double want = libm(static_cast<double>(x));
            worst = std::max(worst, std::fabs(static_cast<double>(mine(x)) - want) / std::max(std::fabs(want), 1e-30));
        }
        return worst;
    };
    EXPECT_LT(worstRelative(-80.0f, 80.0f, [](float x) { return fast::exp(x); }, [](double x) { return std::exp(x); }), 5e-7);
    EXPECT_LT(worstRelative(-40.0f, 40.0f, [](float x) { return fast::exp2(x); }, [](double x) { return std::exp2(x); }), 5e-7);
    EXPECT_LT(worstRelative(1e-4f, 1.4137167f, [](float x) { return fast::tan(x); }, [](double x) { return std::tan(x); }), 1e-6);
    const auto tanh1 = [](float x) {
        float v[4] = {x, -x, 0.0f, 0.0f};
        fast::tanh4(v);
        return v[1] == -v[0] ? v[0] : std::numeric_limits<float>::quiet_NaN();  // odd
    };
    EXPECT_LT(worstRelative(-12.0f, 12.0f, tanh1, [](double x) { return std::tanh(x); }), 5e-7);
    EXPECT_LT(worstRelative(1e-6f, 0.3f, tanh1, [](double x) { return std::tanh(x); }), 3e-7);
    EXPECT_EQ(fast::exp(-100.0f), 0.0f);
    EXPECT_TRUE(std::isnan(fast::exp(std::numeric_limits<float>::quiet_NaN())));
    float nan4[4] = {std::numeric_limits<float>::quiet_NaN(), 100.0f, -100.0f, 0.0f};
    fast::tanh4(nan4);
    EXPECT_TRUE(std::isnan(nan4[0]));
    EXPECT_EQ(nan4[1], 1.0f);
    EXPECT_EQ(nan4[2], -1.0f);
    EXPECT_EQ(nan4[3], 0.0f);
}

// tanh computes only the branch (series below 0.25, exponential form above)
// its lanes need: a lane gets the same bits beside any neighbours as alone.
TEST(SynthFastMath, TanhLanesAsAlone)
{
    const float below = std::nextafter(0.25f, 0.0f);
    const float above = std::nextafter(0.25f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 4> vectors[] = {
        {0.1f, -0.2f, below, -below},          // all on the series
        {0.25f, above, -3.0f, 12.0f},          // all on the exponential form
        {below, 0.25f, -above, 0.0f},          // mixed, at the limit
        {nan, 0.1f, -0.1f, 0.5f},              // NaN beside both
        {nan, nan, nan, nan},
    };
    for (const auto& v : vectors) {
        float together[4] = {v[0], v[1], v[2], v[3]};
        fast::tanh4(together);
        for (int i = 0; i < 4; ++i) {
            float alone[4] = {v[i], v[i], v[i], v[i]};
            fast::tanh4(alone);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(together[i]), std::bit_cast<std::uint32_t>(alone[0])) << v[i];
        }
    }
}

TEST(SynthSetUp, RateAndSeedIdleEverythingAndPrepare)
{
    SynthVoice v;
    EXPECT_EQ(v.rate, 44100.0);
    EXPECT_EQ(v.seed, 1u);
    EXPECT_EQ(v.prepared, 0);
    v.settings.decay = 90.0f;
    v.slots[3].active = 1;
    v.slots[3].sections[1].g = 0.5f;
    v.slots[3].sections[1].k = 2.0f;
    v.triggerCount = 9;
    v.queueEvent(3, 0.5f);
    v.setRateAndSeed(31 * 7 + 2 + 1, 96000.0);
    EXPECT_EQ(v.rate, 96000.0);
    EXPECT_EQ(v.seed, 220u);
    EXPECT_EQ(v.triggerCount, 0u);
    EXPECT_EQ(v.eventCount, 0);
    for (const auto& slot : v.slots) {
        EXPECT_EQ(slot.active, 0);
        for (const auto& s : slot.sections)
            EXPECT_FLOAT_EQ(s.warp, static_cast<float>(std::numbers::pi / 96000.0));
    }
    const dsp::SvfSection& s = v.slots[3].sections[1];
    EXPECT_FLOAT_EQ(s.a1, 1.0f / (1.0f + 0.5f * (0.5f + 2.0f)));
    EXPECT_FLOAT_EQ(s.a3, 0.5f * s.a2);
    EXPECT_EQ(v.prepared, 1);
    EXPECT_EQ(v.preparedRate, 96000.0);
    EXPECT_FLOAT_EQ(v.decayThirdMs, 30.0f);

    v.setRateAndSeed(1, 0.0);  // no usable rate: 44.1 kHz
    EXPECT_EQ(v.rate, 44100.0);
}

TEST(SynthEvents, OffsetsAcrossBlocks)
{
    auto a = voiceWith(plain());
    a->queueEvent(5, 1.0f);
    const Stereo one = render(*a, 600, 600);
    auto b = voiceWith(plain());
    b->queueEvent(100 + 5, 1.0f);  // n + 5: the next block's sample 5
    Stereo two{std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f)};
    render::synthVoice(*b, two.left.data(), 100, two.right.data(), 100);
    EXPECT_EQ(two.left, std::vector<float>(100, 0.0f));
    EXPECT_EQ(b->eventCount, 1);
    EXPECT_EQ(b->events[0].offset, 5);
    std::vector<float> l(600, 0.0f), r(600, 0.0f);
    render::synthVoice(*b, l.data(), 600, r.data(), 600);
    EXPECT_EQ(l, one.left);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(l[static_cast<std::size_t>(i)], 0.0f);
    EXPECT_NE(l[5], 0.0f);  // offset 0 of a block sounds on its first sample

    // Two events at one offset use two slots; a negative offset never sounds and is dropped.
    auto c = voiceWith(plain());
    c->queueEvent(0, 1.0f);
    c->queueEvent(0, 0.5f);
    c->queueEvent(-3, 1.0f);
    render(*c, 10);
    EXPECT_EQ(c->slots[0].active + c->slots[1].active, 2);
    EXPECT_EQ(c->triggerCount, 2u);
    EXPECT_EQ(c->eventCount, 0);

    // n = 0 only carries the queue.
    c->queueEvent(7, 1.0f);
    render::synthVoice(*c, l.data(), 0, r.data(), 0);
    EXPECT_EQ(c->eventCount, 1);
    EXPECT_EQ(c->events[0].offset, 7);
}

TEST(SynthEvents, AFullQueueDropsAndCounts)
{
    auto v = voiceWith(plain());
    for (int i = 0; i < kSynthEvents; ++i)
        ASSERT_TRUE(v->queueEvent(1000 + i, 0.5f));
    EXPECT_FALSE(v->queueEvent(0, 1.0f));
    EXPECT_EQ(v->droppedEvents, 1u);
    EXPECT_EQ(v->eventCount, kSynthEvents);
}

TEST(SynthEvents, TheNinthTriggerStealsTheOldestVoice)
{
    SynthSettings s = plain();
    s.decay = 500.0f;
    auto v = voiceWith(s);
    for (int i = 0; i < 9; ++i)
        v->queueEvent(i, 1.0f);
    render(*v, 20);
    for (const auto& slot : v->slots)
        EXPECT_EQ(slot.active, 1);
    EXPECT_EQ(v->slots[0].serial, 9u);  // serial 1 was the smallest
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_EQ(v->slots[i].serial, i + 1);
}

TEST(SynthEvents, VelocityWindow)
{
    const struct {
        float velMin, velMax, velocity;
        bool sounds;
    } cases[] = {
        {50.0f, 100.0f, 0.4f, false}, {50.0f, 100.0f, 0.5f, true},  {0.0f, 100.0f, 0.0f, true},
        {0.0f, 100.0f, 1.0f, true},   {0.0f, 80.0f, 0.9f, false},   {0.0f, 80.0f, 0.8f, true},
        {0.0f, 100.0f, std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        SynthSettings s = plain();
        s.velMin = c.velMin;
        s.velMax = c.velMax;
        auto v = voiceWith(s);
        v->queueEvent(0, c.velocity);
        render(*v, 8);
        EXPECT_EQ(v->triggerCount, c.sounds ? 1u : 0u) << c.velMin << " " << c.velMax << " " << c.velocity;
    }
}

TEST(SynthEnvelope, NoAttackStartsAtOneAndTheVoiceEndsBelowAMillionth)
{
    SynthSettings s = plain();
    s.decay = 2.0f;
    auto v = voiceWith(s);
    v->queueEvent(0, 1.0f);
    std::vector<float> l(1, 0.0f), r(1, 0.0f);
    render::synthVoice(*v, l.data(), 1, r.data(), 1);
    const SynthVoice::Slot& slot = v->slots[0];
    EXPECT_EQ(slot.ampEnv.value, 1.0f);
    const float d = slot.ampEnv.decayFactor;
    render::synthVoice(*v, l.data(), 1, r.data(), 1);
    EXPECT_EQ(slot.ampEnv.value, d);  // decaying from the second sample

    // The voice lives until the sample at which the envelope falls below 1e-6.
    int expected = 2;
    for (float e = d; (e = dsp::flushDenormal(e * d)) >= 0.000001f;)
        ++expected;
    ++expected;  // the sample that ends it
    int lived = 2;
    while (slot.active != 0 && lived < 100000) {
        render::synthVoice(*v, l.data(), 1, r.data(), 1);
        ++lived;
    }
    EXPECT_EQ(lived, expected);
    EXPECT_EQ(slot.ampEnv.value, 0.0f);
}

TEST(SynthStereo, NoiseAndWidth)
{
    const struct {
        float noise, width;
        bool same;
    } cases[] = {{0.0f, 100.0f, true}, {40.0f, 0.0f, true}, {40.0f, 100.0f, false}};
    for (const auto& c : cases) {
        SynthSettings s;
        s.noise = c.noise;
        s.noiseWidth = c.width;
        auto v = voiceWith(s);
        v->queueEvent(0, 0.8f);
        const Stereo out = render(*v, 2000);
        EXPECT_EQ(out.left == out.right, c.same) << c.noise << " " << c.width;
    }
}

TEST(SynthAttack, DuckSilencesTheFirstSampleAndInvertNegatesTheClick)
{
    SynthSettings s;
    s.click = 80.0f;
    s.clickTone = 30.0f;
    s.attackMs = 0.0f;
    s.duckMs = 3.0f;
    auto v = voiceWith(s);
    v->queueEvent(17, 1.0f);
    const Stereo out = render(*v, 3000);
    EXPECT_EQ(out.left[17], 0.0f);
    EXPECT_EQ(out.right[17], 0.0f);
    EXPECT_NE(out.left[18], 0.0f);

    s.duckMs = 0.0f;
    auto up = voiceWith(s);
    s.polarity = 1;
    auto down = voiceWith(s);
    up->queueEvent(0, 0.9f);
    down->queueEvent(0, 0.9f);
    const Stereo a = render(*up, 3000);
    const Stereo b = render(*down, 3000);
    EXPECT_NE(a.left[0], 0.0f);  // the click's first sample
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        ASSERT_EQ(b.left[i], -a.left[i]) << i;
        ASSERT_EQ(b.right[i], -a.right[i]) << i;
    }
}

TEST(SynthSeeds, EqualSeedsRepeatAndOthersChangeOnlyTheRandomParts)
{
    SynthSettings noisy;
    noisy.click = 50.0f;
    noisy.humanize = 0.5f;
    SynthSettings tonal = plain();
    tonal.driveDb = 0.0f;
    const struct {
        const SynthSettings* s;
        bool seedMatters;
    } cases[] = {{&noisy, true}, {&tonal, false}};
    for (const auto& c : cases) {
        auto a = voiceWith(*c.s, 32);
        auto b = voiceWith(*c.s, 32);
        auto other = voiceWith(*c.s, 33);
        for (auto* v : {a.get(), b.get(), other.get()}) {
            v->queueEvent(0, 0.9f);
            v->queueEvent(900, 0.4f);
        }
        const Stereo x = render(*a, 4000, 300);
        const Stereo y = render(*b, 4000, 300);
        const Stereo z = render(*other, 4000, 300);
        EXPECT_EQ(x.left, y.left);
        EXPECT_EQ(x.right, y.right);
        EXPECT_EQ(x.left != z.left, c.seedMatters);
    }
}

// Voices render several at a time; each gives the same bits as the one-sample
// step on its own, summed in slot order.
TEST(SynthVoices, TogetherAsEachOnItsOwn)
{
    SynthSettings cluster;
    cluster.wave = 6;
    cluster.osc2 = 30.0f;
    cluster.noiseWidth = 50.0f;
    cluster.noiseDecayMs = 20.0f;
    cluster.click = 40.0f;
    cluster.duckMs = 1.0f;
    cluster.pitchEnvSemitones = 3.0f;
    cluster.humanize = 0.3f;
    cluster.filterMode = 1;
    // A table wave with its second oscillator, drive and a resonant low-pass.
    SynthSettings table = cluster;
    table.wave = 4;
    table.osc2Ratio = 2;
    table.driveDb = 6.0f;
    table.resonance = 40.0f;
    table.filterMode = 0;
    table.velToCutoff = 1.0f;
    // The third filter output, one envelope for all, no pitch envelope.
    SynthSettings notch = table;
    notch.wave = 1;
    notch.filterMode = 2;
    notch.noiseMode = 2;
    notch.noiseDecayMs = 0.0f;
    notch.pitchEnvSemitones = 0.0f;
    // Non-finite filter inputs are counted per voice.
    SynthSettings broken = table;
    broken.freq = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        const SynthSettings* settings;
    } cases[] = {{"cluster", &cluster}, {"table", &table}, {"notch", &notch}, {"non-finite", &broken}};
    for (const auto& c : cases) {
        for (const int voices : {2, 3, 5, 8}) {
            SCOPED_TRACE(c.name);
            const SynthSettings& s = *c.settings;
            auto together = voiceWith(s);
            auto alone = voiceWith(s);
            for (int i = 0; i < voices; ++i) {
                together->queueEvent(0, 0.3f + 0.08f * static_cast<float>(i));
                triggerVoice(*alone, 0.3f + 0.08f * static_cast<float>(i));
            }
            const Stereo out = render(*together, 3000, 256);
            std::uint64_t nonFinite = 0;
            for (std::size_t t = 0; t < 3000; ++t) {
                float l = 0.0f, r = 0.0f;
                for (auto& slot : alone->slots)
                    render::renderSynthSlot(*alone, slot, l, r, nonFinite);
                ASSERT_EQ(out.left[t], 0.0f + l) << voices << " voices, sample " << t;
                ASSERT_EQ(out.right[t], 0.0f + r) << voices << " voices, sample " << t;
            }
            EXPECT_EQ(together->nonFiniteSamples, nonFinite) << voices << " voices";
        }
    }
}

// Voices that start and end at different samples inside the eight-voice vector,
// the later ones without noise: each still renders as it does on its own.
TEST(SynthVoices, StaggeredVoicesWithAndWithoutNoiseRenderAsAlone)
{
    SynthSettings noisy;
    noisy.decay = 8.0f;
    noisy.velToDecay = 1.0f;
    noisy.noiseWidth = 60.0f;
    SynthSettings quiet = noisy;
    quiet.noise = 0.0f;
    struct Hit {
        int at;
        float velocity;
    };
    const Hit first[] = {{0, 0.9f}, {37, 0.2f}, {90, 0.6f}, {150, 0.35f}};
    const Hit second[] = {{266, 0.5f}, {316, 0.95f}, {356, 0.25f}, {456, 0.7f}, {470, 0.4f}};
    constexpr int kSwitch = 256;
    constexpr int kFrames = 3000;

    auto together = voiceWith(noisy);
    for (const Hit& h : first)
        together->queueEvent(h.at, h.velocity);
    Stereo out{std::vector<float>(kFrames, 0.0f), std::vector<float>(kFrames, 0.0f)};
    render::synthVoice(*together, out.left.data(), kSwitch, out.right.data(), kSwitch);
    together->prepare(quiet);
    for (const Hit& h : second)
        together->queueEvent(h.at - kSwitch, h.velocity);
    for (int i = kSwitch; i < kFrames; i += 128) {
        const int n = std::min(128, kFrames - i);
        render::synthVoice(*together, out.left.data() + i, n, out.right.data() + i, n);
    }

    auto alone = voiceWith(noisy);
    std::uint64_t nonFinite = 0;
    int sounding = 0;
    for (int t = 0; t < kFrames; ++t) {
        if (t == kSwitch)
            alone->prepare(quiet);
        for (const Hit& h : first)
            if (h.at == t)
                triggerVoice(*alone, h.velocity);
        for (const Hit& h : second)
            if (h.at == t)
                triggerVoice(*alone, h.velocity);
        float l = 0.0f, r = 0.0f;
        int active = 0;
        for (auto& slot : alone->slots) {
            active += slot.active != 0 ? 1 : 0;
            render::renderSynthSlot(*alone, slot, l, r, nonFinite);
        }
        sounding = std::max(sounding, active);
        ASSERT_EQ(out.left[static_cast<std::size_t>(t)], 0.0f + l) << "sample " << t;
        ASSERT_EQ(out.right[static_cast<std::size_t>(t)], 0.0f + r) << "sample " << t;
    }
    EXPECT_GT(sounding, 4);  // the eight-voice vector ran
}

TEST(SynthBadInput, NonFiniteFilterInputsEnterAsZero)
{
    SynthSettings s = plain();
    s.freq = std::numeric_limits<float>::quiet_NaN();
    auto v = voiceWith(s);
    v->queueEvent(0, 1.0f);
    const Stereo out = render(*v, 256);
    EXPECT_EQ(v->nonFiniteSamples, 2u * 255u);  // the phase is NaN from the second sample on
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
}

// The velocity curve and humanize use fixed series, the same on every machine.
TEST(SynthCurves, SeriesLnAndPortableExpMatchTheReference)
{
    for (const auto& c : kCurves)
        EXPECT_EQ(velocityCurve(c[0], c[1]), c[2]) << c[0] << "^" << c[1];
    for (const auto& s : kSeries) {
        EXPECT_EQ(dsp::portableExp(s[0]), s[1]) << s[0];
        EXPECT_EQ(dsp::portableLog(s[0]), s[2]) << s[0];
    }
}

// Golden vectors of an independent model of the voice (reference/synth_reference.py).
struct GoldenCase {
    const char* name;
    SynthSettings settings;
    std::vector<SynthEvent> events;
    const float* left;
    const float* right;
    std::size_t count;
};

std::vector<GoldenCase> goldenCases()
{
    SynthSettings cluster;
    cluster.wave = 6;
    cluster.osc2 = 60.0f;
    cluster.osc2Ratio = 3;
    cluster.noiseDecayMs = 40.0f;
    cluster.click = 70.0f;
    cluster.clickTone = -50.0f;
    cluster.duckMs = 5.0f;
    cluster.pitchEnvSemitones = 12.0f;
    cluster.pitchEnvMs = 30.0f;
    cluster.velToLevel = 1.5f;
    cluster.velToCutoff = 1.0f;
    cluster.velToPitch = 0.5f;
    cluster.velToDecay = 0.8f;
    cluster.humanize = 0.7f;
    cluster.noiseMode = 1;
    cluster.noiseFilterHz = 1200.0f;
    cluster.filterMode = 1;
    cluster.noiseWidth = 40.0f;
    cluster.decay = 90.0f;
    cluster.resonance = 60.0f;

    SynthSettings exp;
    exp.wave = 0;
    exp.polarity = 1;
    exp.filterMode = 2;
    exp.driveDb = 9.0f;
    exp.click = 40.0f;
    exp.clickTone = 60.0f;
    exp.noise = 0.0f;
    exp.sweep = 100.0f;
    exp.drop = 80.0f;
    exp.resonance = 80.0f;
    exp.pitchEnvSemitones = -7.0f;
    exp.attackMs = 3.0f;
    exp.cutoff = 900.0f;
    exp.freq = 95.0f;
    exp.velMin = 30.0f;
    exp.noiseMode = 0;
    exp.decay = 260.0f;

    return {
        {"defaults", SynthSettings{}, {{0, 1.0f}}, kDefaultsLeft, kDefaultsRight, std::size(kDefaultsLeft)},
        {"cluster, click, duck", cluster, {{0, 0.7f}, {700, 0.35f}}, kClusterClickDuckLeft, kClusterClickDuckRight,
         std::size(kClusterClickDuckLeft)},
        {"exponential, inverted, high-pass", exp, {{0, 0.9f}, {300, 0.2f}, {1000, 0.6f}}, kExpInvertHighPassLeft,
         kExpInvertHighPassRight, std::size(kExpInvertHighPassLeft)},
    };
}

TEST(SynthGolden, MatchesTheIndependentModel)
{
    for (const GoldenCase& g : goldenCases()) {
        auto v = voiceWith(g.settings);
        for (const auto& e : g.events)
            v->queueEvent(e.offset, e.velocity);
        const Stereo out = render(*v, 2048, 512);
        double worst = 0.0;
        double peak = 0.0;
        for (std::size_t i = 0; i < g.count; ++i) {
            worst = std::max({worst, std::fabs(static_cast<double>(out.left[i * 16]) - g.left[i]),
                              std::fabs(static_cast<double>(out.right[i * 16]) - g.right[i])});
            peak = std::max(peak, std::fabs(static_cast<double>(g.left[i])));
        }
        EXPECT_GT(peak, 0.05) << g.name;  // the case sounds
        EXPECT_LT(worst, 1e-4) << g.name;
    }
}

}  // namespace
}  // namespace kv6::synth

namespace kv6::synth {
namespace {

std::uint64_t stereoDigest(const std::vector<float>& a, const std::vector<float>& b)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const auto* v : {&a, &b})
        h = rt::fnv1a64Bytes(h, v->data(), sizeof(float) * v->size());
    return h;
}

// Driven voices keep their bytes through changes to how the work is laid out:
// one voice (scalar), three (four lanes) and seven (eight lanes), hard enough
// that the drive's tanh sees inputs on both sides of its series' limit. The
// digests were recorded from the renderer that computed both tanh forms always.
TEST(SynthRecorded, DrivenVoicesKeepTheirBytes)
{
    SynthSettings s;
    s.wave = 4;
    s.osc2 = 40.0f;
    s.osc2Ratio = 2;
    s.noise = 40.0f;
    s.noiseWidth = 60.0f;
    s.driveDb = 18.0f;
    s.pitchEnvSemitones = 7.0f;
    s.click = 50.0f;
    s.resonance = 40.0f;
    s.velToCutoff = 1.0f;
    s.decay = 400.0f;
    const struct {
        int voices;
        std::uint64_t digest;
    } cases[] = {{1, 0x2b413544e332117bull}, {3, 0x49277d62359e38e9ull}, {7, 0x58ea63472f8c05e4ull}};
    for (const auto& c : cases) {
        auto v = voiceWith(s);
        for (int i = 0; i < c.voices; ++i)
            v->queueEvent(11 * i, 0.2f + 0.11f * static_cast<float>(i));
        const Stereo out = render(*v, 24000, 64);
        EXPECT_EQ(stereoDigest(out.left, out.right), c.digest) << c.voices << " voices";
    }
}


// Every oscillator the renderer has (the six table waves and the cluster, each
// alone and with its second oscillator), with notes that overlap by one, by
// two to four and by five to eight, so the one-voice, four-lane and eight-lane
// renders all run, keep the bytes recorded before the renderer was reworked for
// speed. The other features rotate through the cases: drive, noise modes and
// width, a separate noise envelope, click and duck, pitch envelope, humanize,
// velocity to cutoff and decay, the three filter modes and the polarity.
TEST(SynthRecorded, EveryOscillatorKeepsItsBytes)
{
    const struct {
        std::uint8_t wave;
        float osc2;
        std::uint64_t digest;
    } cases[] = {
        {0, 0.0f, 0x1321b6822dfb733full}, {0, 45.0f, 0xa7e89709701dcac6ull}, {1, 0.0f, 0x19a204f39a76c609ull},
        {1, 45.0f, 0xab996fcc81ad2743ull}, {2, 0.0f, 0x604d89f86f3564e3ull}, {2, 45.0f, 0x0a4517a36c410bb1ull},
        {3, 0.0f, 0x5de4cf86409417b3ull}, {3, 45.0f, 0xdf536721875331e6ull}, {4, 0.0f, 0xb44b77477224ec20ull},
        {4, 45.0f, 0x0224f93d897ed2e7ull}, {5, 0.0f, 0x7e9ae3ba7d09a283ull}, {5, 45.0f, 0xb9e49d276438c95dull},
        {6, 0.0f, 0xef84fc40eec42743ull}, {6, 45.0f, 0x201998ec3f975c34ull},
    };
    int index = 0;
    for (const auto& c : cases) {
        const int k = index++;
        SynthSettings s;
        s.wave = c.wave;
        s.osc2 = c.osc2;
        s.osc2Ratio = static_cast<std::uint8_t>(k % 5);
        s.freq = 90.0f + 37.0f * static_cast<float>(k);
        s.decay = 25.0f + 6.0f * static_cast<float>(k % 4);
        s.noise = k % 3 == 0 ? 0.0f : 30.0f;
        s.noiseMode = static_cast<std::uint8_t>(k % 3);
        s.noiseWidth = k % 4 == 1 ? 35.0f : 100.0f;
        s.noiseDecayMs = k % 5 == 2 ? 12.0f : 0.0f;
        s.driveDb = k % 2 == 0 ? 9.0f : 0.0f;
        s.click = k % 4 == 3 ? 45.0f : 0.0f;
        s.clickTone = k % 8 == 3 ? -40.0f : 35.0f;
        s.duckMs = k % 6 == 5 ? 1.5f : 0.0f;
        s.pitchEnvSemitones = k % 3 == 1 ? 9.0f : 0.0f;
        s.humanize = k % 7 == 4 ? 0.5f : 0.0f;
        s.velToCutoff = k % 2 == 1 ? 1.0f : 0.0f;
        s.velToDecay = k % 5 == 1 ? 0.7f : 0.0f;
        s.filterMode = static_cast<std::uint8_t>(k % 3);
        s.resonance = 20.0f + 5.0f * static_cast<float>(k % 6);
        s.sweep = k % 2 == 0 ? 60.0f : 0.0f;
        s.attackMs = k % 4 == 2 ? 0.0f : 1.0f;
        s.polarity = k % 9 == 6 ? 1 : 0;
        auto v = voiceWith(s);
        // One note, then two to four at once, then eight, then the tails.
        const int at[] = {0, 700, 760, 820, 1500, 1530, 1560, 1590, 1620, 1650, 1680, 1710};
        for (int i = 0; i < static_cast<int>(std::size(at)); ++i)
            v->queueEvent(at[i], 0.35f + 0.05f * static_cast<float>(i));
        const Stereo out = render(*v, 9000, 64);
        EXPECT_EQ(stereoDigest(out.left, out.right), c.digest)
            << "wave " << int{c.wave} << ", second oscillator " << c.osc2 << ": 0x" << std::hex
            << stereoDigest(out.left, out.right);
    }
}
}  // namespace
}  // namespace kv6::synth
