#include "audio/hits/OnsetDetectorB.h"

#include "audio/engine/LaneEngine.h"
#include "../../analysis/detect/DrumTrack.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace kv6::detect {
namespace {

DetectorBConfig presetConfig(std::int64_t preset, float rate, std::int32_t block = 512, bool decimate = false)
{
    render::LaneConfig lane;
    lane.sampleRate = rate;
    lane.mode = preset;
    lane.maximumBlock = block;
    lane.block = block;
    render::LaneDetector d;
    render::resetDetector(d, lane, 1);
    return configureDetectorB(d.preset, static_cast<std::int32_t>(preset), rate, 0.187928f, block, decimate);
}

// A drum-like transient at `at`: a decaying low sine plus decaying noise.
void addClick(std::vector<float>& x, std::int64_t at, float rate, std::uint32_t seed)
{
    std::minstd_rand noise(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto n = static_cast<std::int64_t>(0.08f * rate);
    for (std::int64_t i = 0; i < n && at + i < static_cast<std::int64_t>(x.size()); ++i) {
        const float t = static_cast<float>(i) / rate;
        x[static_cast<std::size_t>(at + i)] +=
            0.5f * std::exp(-t / 0.03f) * std::sin(6.2831853f * 90.0f * t) + 0.9f * std::exp(-t / 0.004f) * u(noise);
    }
}

// x scaled so its peak lies at peakDb dBFS.
std::vector<float> atPeak(std::vector<float> x, float peakDb)
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max(peak, std::fabs(v));
    const float g = std::pow(10.0f, peakDb / 20.0f) / peak;
    for (float& v : x)
        v *= g;
    return x;
}

// addClick's transient alone, scaled so its peak lies at peakDb dBFS.
std::vector<float> clickAtPeak(float rate, std::uint32_t seed, float peakDb)
{
    std::vector<float> c(static_cast<std::size_t>(0.08f * rate), 0.0f);
    addClick(c, 0, rate, seed);
    return atPeak(std::move(c), peakDb);
}

// A kick's bleed into another drum's mic: its low body alone, peaking at db dBFS.
std::vector<float> kickBleed(float rate, float db)
{
    std::vector<float> x(static_cast<std::size_t>(0.1f * rate), 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float t = static_cast<float>(i) / rate;
        x[i] = std::exp(-t / 0.025f) * std::sin(6.2831853f * 60.0f * t) * std::min(1.0f, t / 0.002f);
    }
    return atPeak(std::move(x), db);
}

void mixIn(std::vector<float>& x, const std::vector<float>& c, std::int64_t at)
{
    for (std::size_t i = 0; i < c.size() && static_cast<std::size_t>(at) + i < x.size(); ++i)
        x[static_cast<std::size_t>(at) + i] += c[i];
}

struct BlockRun {
    std::vector<TriggerEvent> triggers;
    std::vector<DetectionRecord> candidates;
    std::vector<PeakRecord> peaks;
    std::vector<float> atOnset;  // each candidate window's sample 1279, read in its block
    std::int64_t frames = 0;
};

BlockRun runAll(OnsetDetectorB& d, const std::vector<float>& left, const std::vector<float>& right, std::int32_t block)
{
    BlockRun r;
    for (std::size_t at = 0; at < left.size(); at += static_cast<std::size_t>(block)) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - at));
        d.process(left.data() + at, right.data() + at, n);
        r.triggers.insert(r.triggers.end(), d.triggers().begin(), d.triggers().end());
        r.candidates.insert(r.candidates.end(), d.candidates().begin(), d.candidates().end());
        for (const DetectionRecord& c : d.candidates())
            r.atOnset.push_back(c.windowLength > 0 ? c.window[1279] : std::nanf(""));
        r.peaks.insert(r.peaks.end(), d.peaks().begin(), d.peaks().end());
        r.frames += static_cast<std::int64_t>(d.frames().size());
    }
    return r;
}

// A fresh detector with this configuration over a mono take, in 64-sample blocks.
std::vector<TriggerEvent> monoTriggers(const DetectorBConfig& cf, const std::vector<float>& take)
{
    OnsetDetectorB d;
    d.prepare(cf);
    return runAll(d, take, take, 64).triggers;
}

// On each lane as it runs by default, the take gives one hit at each stroke.
void expectHitsAtStrokes(const std::vector<float>& take, const std::vector<std::int64_t>& strokes,
                         std::initializer_list<std::int32_t> lanes, float rate)
{
    for (const std::int32_t lane : lanes) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, rate);
        holdLaneRing(config, lane);
        trackLaneFloor(config, lane);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 8.0) << "stroke " << i;
    }
}

TEST(OnsetDetectorB, MonoSignalIsOneSampleLate)
{
    OnsetDetectorB d;
    d.prepare(presetConfig(1, 44100.0f));
    std::vector<float> x(64, 0.0f);
    x[0] = 1.0f;
    d.process(x.data(), x.data(), 64);
    EXPECT_EQ(d.history(0), 0.0f);
    EXPECT_EQ(d.history(1), 1.0f);
}

TEST(OnsetDetectorB, ClicksAtKnownPositionsAreFoundAndSilenceGivesNothing)
{
    // Every row of the band table, the two-band ones (kick, toms) included,
    // at the common rates.
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (std::int64_t preset = 0; preset < render::kDetectorPresetCount; ++preset) {
            SCOPED_TRACE(testing::Message() << "preset " << preset << " at " << rate);
            const DetectorBConfig config = presetConfig(preset, rate);
            std::vector<float> x(static_cast<std::size_t>(rate * 3.6f), 0.0f);
            std::vector<std::int64_t> at;
            for (int k = 0; k < 10; ++k) {
                at.push_back(4000 + k * static_cast<std::int64_t>(rate / 3.0f) + k * 37);
                addClick(x, at.back(), rate, 11u + static_cast<std::uint32_t>(k));
            }
            OnsetDetectorB d;
            d.prepare(config);
            const BlockRun r = runAll(d, x, x, 512);
            ASSERT_EQ(r.triggers.size(), 10u);
            ASSERT_EQ(r.candidates.size(), 10u);
            for (std::size_t k = 0; k < 10; ++k) {
                EXPECT_LE(std::llabs(r.triggers[k].onset - at[k]), config.refineLength) << k;
                EXPECT_GE(r.triggers[k].end, r.triggers[k].onset);
                EXPECT_TRUE(std::isfinite(r.triggers[k].level));
                // The candidate's window holds the onset at 1279.
                EXPECT_EQ(r.candidates[k].position, r.triggers[k].onset + 1024);
                EXPECT_EQ(r.candidates[k].windowLength, kScoreWindowLength);
                // the mono signal at the onset, one sample behind the input
                EXPECT_EQ(r.atOnset[k], std::clamp(x[static_cast<std::size_t>(r.triggers[k].onset - 1)], -1.0f, 1.0f));
            }
            EXPECT_EQ(r.frames, static_cast<std::int64_t>(x.size()) / 256);

            // Silence and a noise floor 40 dB down give nothing.
            std::minstd_rand noise(5);
            std::uniform_real_distribution<float> u(-0.01f, 0.01f);
            std::vector<float> floor(x.size());
            for (float& v : floor)
                v = u(noise);
            for (const std::vector<float>& quietInput : {std::vector<float>(x.size(), 0.0f), floor}) {
                OnsetDetectorB quiet;
                quiet.prepare(config);
                const BlockRun q = runAll(quiet, quietInput, quietInput, 512);
                EXPECT_TRUE(q.triggers.empty());
                EXPECT_TRUE(q.candidates.empty());
            }
        }
    }
}

TEST(OnsetDetectorB, TwoBandRowsKeepTheirMinimumRetriggerTime)
{
    // Kick and toms: 25 ms minimum between triggers; a second hit inside it is
    // part of the first, one after it is a hit of its own.
    struct Case {
        std::int64_t preset;
        float gapMs;
        std::size_t triggers;
    };
    const Case cases[] = {{0, 12.0f, 1}, {0, 120.0f, 2}, {3, 12.0f, 1}, {3, 120.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " gap " << c.gapMs);
        const float rate = 48000.0f;
        std::vector<float> x(static_cast<std::size_t>(rate), 0.0f);
        addClick(x, 4000, rate, 1u);
        addClick(x, 4000 + static_cast<std::int64_t>(c.gapMs * rate / 1000.0f), rate, 2u);
        OnsetDetectorB d;
        d.prepare(presetConfig(c.preset, rate));
        EXPECT_EQ(runAll(d, x, x, 256).triggers.size(), c.triggers);
    }
}

TEST(OnsetDetectorB, RebaseDropsTailsAndAJumpRestartsTheFrames)
{
    const float rate = 48000.0f;
    std::vector<float> x(static_cast<std::size_t>(rate), 0.0f);
    addClick(x, 4000, rate, 1u);
    addClick(x, 30000, rate, 2u);
    for (const std::int64_t preset : {0, 1}) {
        SCOPED_TRACE(preset);
        OnsetDetectorB d;
        d.prepare(presetConfig(preset, rate));
        // Up to just after the first trigger: its candidate is 1024 samples away.
        std::size_t at = 0;
        std::size_t triggers = 0;
        while (triggers == 0 && at < 10000) {
            d.process(x.data() + at, x.data() + at, 64);
            triggers += d.triggers().size();
            at += 64;
        }
        ASSERT_EQ(triggers, 1u);
        d.rebase();
        EXPECT_TRUE(d.triggers().empty());
        for (std::int64_t m = 0; m < kBHistory; ++m)
            ASSERT_EQ(d.history(m), 0.0f);
        // The dropped slot never becomes a candidate; the second click is found.
        std::vector<TriggerEvent> later;
        std::size_t candidates = 0;
        for (; at + 64 <= x.size(); at += 64) {
            d.process(x.data() + at, x.data() + at, 64);
            later.insert(later.end(), d.triggers().begin(), d.triggers().end());
            candidates += d.candidates().size();
        }
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(candidates, 1u);
        EXPECT_LE(std::llabs(later[0].onset - 30000), d.config().refineLength);

        // A block start that does not follow on: positions follow the block.
        OnsetDetectorB j;
        j.prepare(presetConfig(preset, rate));
        j.process(x.data(), x.data(), 512);
        j.follow(100000);
        std::vector<TriggerEvent> moved;
        for (std::size_t b = 25600; b + 64 <= x.size(); b += 64) {
            j.process(x.data() + b, x.data() + b, 64);
            moved.insert(moved.end(), j.triggers().begin(), j.triggers().end());
        }
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_LE(std::llabs(moved[0].onset - (100000 + 30000 - 25600)), j.config().refineLength);
    }
}

// A struck cymbal alone: noise that rings for `seconds` and swells by `swell`
// within a few milliseconds 80 ms after the stick (its body blooming after
// the attack); with a `second` force, another stroke 400 ms later.
std::vector<float> ringingCymbal(float rate, float swell, float second, float seconds = 1.2f)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * rate), 0.0f);
    const auto strike = [&](std::int64_t at, std::uint32_t seed, float force) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (std::int64_t i = 0; at + i < static_cast<std::int64_t>(x.size()); ++i) {
            const float t = static_cast<float>(i) / rate;
            const float b = t - 0.08f;
            const float bloom = b < 0.0f ? 1.0f : 1.0f + (swell - 1.0f) * (1.0f - std::exp(-b / 0.003f)) * std::exp(-b / 0.05f);
            x[static_cast<std::size_t>(at + i)] += force * std::exp(-t / 0.8f) * bloom * u(noise);
        }
    };
    strike(2000, 7u, 0.2f);
    if (second > 0.0f)
        strike(2000 + static_cast<std::int64_t>(0.4f * rate), 8u, second);
    return x;
}

TEST(OnsetDetectorB, ACymbalsRingDoesNotTriggerItAgainButANewStrokeDoes)
{
    struct Case {
        std::int32_t lane;
        float swell;
        float second;  // the second stroke's force (the first's 0.2), 0: none
        bool tracked;  // the lane's tracked floor, as the lanes run by default
        std::size_t triggers;
    };
    // The ride and crash lanes on the general row every lane runs; the snare
    // lane (last case), without the ring hold, hears the swell as a hit. With
    // the tracked floor the ring sounds for 3 s, under the floor's minimum
    // only near its end, and a stroke as hard as the first still triggers.
    const Case cases[] = {{5, 1.0f, 0.0f, false, 1}, {5, 4.0f, 0.0f, false, 1}, {4, 4.0f, 0.0f, false, 1},
                          {5, 1.0f, 0.4f, false, 2}, {4, 1.0f, 0.4f, false, 2}, {1, 4.0f, 0.0f, false, 2},
                          {5, 4.0f, 0.0f, true, 1},  {4, 4.0f, 0.0f, true, 1},  {5, 1.0f, 0.2f, true, 2},
                          {4, 1.0f, 0.2f, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane << " swell " << c.swell << " second " << c.second << " tracked "
                                        << c.tracked);
        const float rate = 44100.0f;
        const std::vector<float> x = ringingCymbal(rate, c.swell, c.second, c.tracked ? 3.0f : 1.2f);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, rate);
        holdLaneRing(config, c.lane);
        if (c.tracked)
            trackLaneFloor(config, c.lane);
        OnsetDetectorB d;
        d.prepare(config);
        const BlockRun r = runAll(d, x, x, 64);
        EXPECT_EQ(r.triggers.size(), c.triggers);
        if (!r.triggers.empty()) {
            EXPECT_NEAR(static_cast<double>(r.triggers[0].onset), 2001.0, 8.0);
        }
        if (c.second > 0.0f && r.triggers.size() == 2) {
            EXPECT_NEAR(static_cast<double>(r.triggers[1].onset), 2001.0 + 0.4 * rate, 8.0);
        }
    }
}

// Five strokes over a ring of partials (w: radians a sample, fall: decay a
// sample), each with its own stick (stick(voice, samples)) and its partials'
// own phases, taken in turn; their partials reach their level over about
// `rise` samples (0: at once). `strokes` at `apart` samples from 2000 on,
// their force within 1 dB of each other (drawn from r).
template <class Stick>
std::vector<float> strokesOnRing(float rate, std::int64_t strokes, std::int64_t apart, float peakDb, std::minstd_rand& r,
                                 const std::vector<double>& w, const std::vector<double>& fall, float ringSeconds,
                                 double rise, Stick stick)
{
    std::vector<float> x(static_cast<std::size_t>(2000 + strokes * apart + static_cast<std::int64_t>(rate)), 0.0f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const auto ring = static_cast<std::size_t>(ringSeconds * rate);
    std::array<std::vector<float>, 5> stroke;
    for (std::size_t v = 0; v < stroke.size(); ++v) {
        stroke[v].assign(ring, 0.0f);
        stick(v, stroke[v]);
        for (std::size_t p = 0; p < w.size(); ++p) {
            // A decaying phasor turned a step a sample.
            const double phase = 6.283185307179586 * static_cast<double>(u(r));
            double re = 0.06 * std::cos(phase), im = 0.06 * std::sin(phase);
            const double c = std::cos(w[p]) * fall[p], sn = std::sin(w[p]) * fall[p];
            for (std::size_t i = 0; i < ring; ++i) {
                stroke[v][i] += static_cast<float>(rise > 0.0 ? im * (1.0 - std::exp(-static_cast<double>(i) / rise)) : im);
                const double t = re * c - im * sn;
                im = re * sn + im * c;
                re = t;
            }
        }
    }
    for (std::int64_t k = 0; k < strokes; ++k) {
        const auto at = static_cast<std::size_t>(2000 + k * apart);
        const float force = std::pow(10.0f, (u(r) * 2.0f - 1.0f) / 20.0f);
        const std::vector<float>& s = stroke[static_cast<std::size_t>(k) % stroke.size()];
        for (std::size_t i = 0; i < s.size() && at + i < x.size(); ++i)
            x[at + i] += force * s[i];
    }
    return atPeak(std::move(x), peakDb);
}

// How many of `strokes` strokes `apart` samples from 2000 on have a hit
// within `within` samples.
std::int64_t strokesFound(const std::vector<TriggerEvent>& hits, std::int64_t strokes, std::int64_t apart, std::int64_t within)
{
    std::int64_t n = 0;
    for (std::int64_t k = 0; k < strokes; ++k)
        n += std::any_of(hits.begin(), hits.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - (2000 + k * apart)) <= within; }) ? 1 : 0;
    return n;
}

// A big ride: each stroke a short stick burst over a ring of inharmonic
// partials whose high ones die within a fraction of a second and whose low
// ones sing on for seconds; played in eighths the ring of the strokes before
// builds up until it is as loud as a stroke's own attack. `strokes` at
// `apart` samples from 2000 on, their force within 1 dB of each other.
std::vector<float> ringingRide(float rate, std::int64_t strokes, std::int64_t apart, float peakDb)
{
    std::minstd_rand r(77u);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<double> w(24), fall(24);
    for (std::size_t p = 0; p < w.size(); ++p) {
        const double f = 350.0 * std::pow(30.0, static_cast<double>(u(r)));
        w[p] = 6.283185307179586 * f / rate;
        fall[p] = std::exp(-1.0 / (std::max(0.1, 5.0 * std::pow(350.0 / f, 1.2)) * rate));
    }
    return strokesOnRing(rate, strokes, apart, peakDb, r, w, fall, 1.5f, 0.0, [rate](std::size_t v, std::vector<float>& s) {
        std::minstd_rand noise(1000u + static_cast<std::uint32_t>(v));
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.02f * rate); ++i)
            s[i] = std::exp(-static_cast<float>(i) / (0.0015f * rate)) * n(noise);
    });
}

// A kick: a low thump that drops in pitch, under a short beater click.
std::vector<float> kickAtPeak(float rate, float peakDb)
{
    std::vector<float> k(static_cast<std::size_t>(0.3f * rate), 0.0f);
    double phase = 0.0;
    for (std::size_t i = 0; i < k.size(); ++i) {
        const float t = static_cast<float>(i) / rate;
        phase += 6.283185307 * (50.0 + 70.0 * std::exp(-t / 0.02f)) / rate;
        k[i] = std::exp(-t / 0.09f) * static_cast<float>(std::sin(phase)) * std::min(1.0f, t / 0.006f) +
               0.2f * std::exp(-t / 0.001f) * std::sin(6.2831853f * 3000.0f * t);
    }
    return atPeak(std::move(k), peakDb);
}

// A kick sample that opens on 6 ms of near-silence (-44 dBFS, 32 dB under
// its -12 dBFS attack), the take's first stroke, then soft and hard strokes,
// measured over Live mode's 2 ms opening. Before the lane's level is learnt
// the sample tests run at the minimum, so the lead-in opened the hold: the
// hit's onset lay 6 ms early and its opening measured the lead-in, so the
// soft stroke after it set the lane's loud-hit level and played as hard.
TEST(OnsetDetectorB, AKicksFirstStrokeStartsAtItsAttackNotItsFaintLeadIn)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 24000;
    constexpr std::int64_t kLead = 288;  // 6 ms
    std::vector<float> take(static_cast<std::size_t>(5 * kBeat), 0.0f);
    std::minstd_rand noise(9u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const std::int64_t attack = 4000;
    for (std::int64_t i = attack - kLead; i < attack; ++i)
        take[static_cast<std::size_t>(i)] = std::pow(10.0f, -44.0f / 20.0f) * u(noise);
    for (std::int64_t k = 0; k < 4; ++k)
        mixIn(take, kickAtPeak(kRate, k == 1 ? -20.0f : -12.0f), attack + k * kBeat);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 0);
    OnsetDetectorB d;
    d.prepare(config);
    LevelPlacement placement;
    placement.count = 2;
    placement.share = {0.25f, 1.0f};
    placement.level = {0.25f, 1.0f};
    d.placeLevels(placement, 96);
    std::vector<TriggerEvent> hits;
    float firstOpening = 0.0f;
    for (std::size_t at = 0; at < take.size(); at += 64) {
        d.process(take.data() + at, take.data() + at, 64);
        hits.insert(hits.end(), d.triggers().begin(), d.triggers().end());
        if (hits.size() == 1 && firstOpening == 0.0f)
            firstOpening = d.hitDynamics();
    }
    ASSERT_EQ(hits.size(), 4u);
    // The attack's first 2 ms peak near 0.07, the lead-in at 0.006.
    EXPECT_GT(firstOpening, 0.04f);
    EXPECT_NEAR(static_cast<double>(hits[0].onset), static_cast<double>(attack), 48.0);
    EXPECT_LT(hits[1].level, 0.5f) << "the soft stroke plays soft";
    EXPECT_GT(hits[2].level, 0.9f);
}

// A crash's bleed, near silent (-48 dBFS, bright), starts 6 ms before the
// first of 36 kicks at -12 to -16 dBFS. Its trigger waits for its peak and
// the first kick is its hit: its brightness was the bleed's and, taught to
// the lane as its own, it refused every kick after it as another drum's
// bleed (the kicks' holds peak far under their level, so none of them ever
// taught the lane otherwise): one hit for the whole take. Now the lane
// learns its brightness from the middle of its first three triggers near
// its level, judged by their whole peak, and the first hit's level is the
// kick's it became.
TEST(OnsetDetectorB, ANearSilentBleedBeforeTheFirstKickLeavesTheLaneHearingItsKicks)
{
    constexpr float kRate = 48000.0f;
    const std::int64_t beat = 24000;
    std::vector<float> take(static_cast<std::size_t>(38 * beat), 0.0f);
    std::minstd_rand n(5u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const std::int64_t first = 4000;
    float previous = 0.0f;
    for (std::int64_t i = 0; first - 288 + i < static_cast<std::int64_t>(take.size()); ++i) {
        const float v = u(n);
        take[static_cast<std::size_t>(first - 288 + i)] += 0.004f * std::exp(-static_cast<float>(i) / (2.0f * kRate)) * (v - previous);
        previous = v;
    }
    std::vector<std::int64_t> kicks;
    for (std::int64_t k = 0; k < 36; ++k) {
        mixIn(take, kickAtPeak(kRate, k % 3 == 1 ? -16.0f : -12.0f), first + k * beat);
        kicks.push_back(first + k * beat);
    }
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
    trackLaneFloor(config, 0);
    const std::vector<TriggerEvent> hits = monoTriggers(config, take);
    ASSERT_GE(hits.size(), kicks.size() - 2);
    EXPECT_NEAR(static_cast<double>(hits.front().onset), static_cast<double>(first), 300.0);
    EXPECT_GT(hits.front().level, 0.05f) << "the first hit's level is the kick's, not the bleed's";
    // From the fourth kick on, every kick is a hit.
    for (std::size_t k = 3; k < kicks.size(); ++k)
        EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - kicks[k]) <= 48; }))
            << "kick " << k;
}

// A ride in eighths and a crash every 200 ms, each stroke over the ring of
// those before it, on their lanes as they run by default: every stroke is one
// hit within 2 ms of its stick. By level alone (the decayed hold level, the
// look-back) the built-up ring masked more than 10 of the 24 strokes on
// either lane.
TEST(OnsetDetectorB, AStrokeOverItsOwnCymbalsRingIsOneHit)
{
    const float rate = 44100.0f;
    struct Case {
        std::int32_t lane;
        float apart;  // s
        std::int64_t maskedAtLeast;  // strokes lost by level alone
    };
    for (const Case& c : {Case{4, 0.25f, 10}, Case{5, 0.2f, 10}}) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane);
        const auto apart = static_cast<std::int64_t>(c.apart * rate);
        constexpr std::int64_t kStrokes = 24;
        const std::vector<float> x = ringingRide(rate, kStrokes, apart, -12.0f);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, rate);
        holdLaneRing(config, c.lane);
        trackLaneFloor(config, c.lane);
        const auto found = [&](const std::vector<TriggerEvent>& hits) { return strokesFound(hits, kStrokes, apart, 88); };
        const std::vector<TriggerEvent> hits = monoTriggers(config, x);
        EXPECT_EQ(found(hits), kStrokes);
        EXPECT_EQ(static_cast<std::int64_t>(hits.size()), kStrokes);
        config.strokeRise = 0.0f;
        EXPECT_LE(found(monoTriggers(config, x)), kStrokes - c.maskedAtLeast) << "by level alone";
    }
}

// A dark ride: each stroke's nine partials lie from 300 Hz to 2.4 kHz and
// rise over 5 ms, its stick's burst is low-passed (18 dB an octave from
// 1.6 kHz); played in eighths each stroke sounds into the ring of those
// before, its level rising little over it.
std::vector<float> darkRide(float rate, std::int64_t strokes, std::int64_t apart, float peakDb)
{
    std::minstd_rand r(78u);
    std::vector<double> w(9), fall(9);
    for (std::size_t p = 0; p < w.size(); ++p) {
        const double f = 300.0 * std::pow(1.3, static_cast<double>(p));
        w[p] = 6.283185307179586 * f / rate;
        fall[p] = std::exp(-1.0 / (4.0 * std::pow(300.0 / f, 0.5) * rate));
    }
    return strokesOnRing(rate, strokes, apart, peakDb, r, w, fall, 2.0f, 0.005 * rate, [rate](std::size_t v, std::vector<float>& s) {
        std::minstd_rand noise(2000u + static_cast<std::uint32_t>(v));
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        float low = 0.0f, lower = 0.0f, lowest = 0.0f;
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.02f * rate); ++i) {
            low += 0.2f * (n(noise) - low);
            lower += 0.2f * (low - lower);
            lowest += 0.2f * (lower - lowest);
            s[i] = 1.6f * std::exp(-static_cast<float>(i) / (0.004f * rate)) * (lower - lowest);
        }
    });
}

// A dark ride in eighths on the ride lane with its phase novelty on, the
// lane taken as dark from the start: its strokes fail the cymbal lanes'
// brightness test and barely rise over the ring, so by level and brightness
// alone the lane heard its first stroke and nothing after it; told by phase,
// many more are one hit each within 5 ms of their start, with few hits
// besides.
TEST(OnsetDetectorB, ADarkRidesStrokesOnItsOwnRingAreHeard)
{
    const float rate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.25f * rate);
    constexpr std::int64_t kStrokes = 32;
    const std::vector<float> x = darkRide(rate, kStrokes, apart, -3.0f);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, rate);
    holdLaneRing(config, 4);
    trackLaneFloor(config, 4);
    config.noveltyRise = 3.0f;
    config.darkMargin = 1.0f;
    config.darkCount = 1;
    const auto found = [&](const std::vector<TriggerEvent>& hits) { return strokesFound(hits, kStrokes, apart, 220); };
    const std::vector<TriggerEvent> hits = monoTriggers(config, x);
    const std::int64_t heard = found(hits);
    EXPECT_GE(heard, 6);
    EXPECT_LE(static_cast<std::int64_t>(hits.size()), heard + 5);
    config.noveltyRise = 0.0f;
    config.pickThreshold = 0.0f;
    EXPECT_LE(found(monoTriggers(config, x)), 3) << "by level and brightness alone";
}

// A ride mic that opens on the hats' bleed (bright, every 125 ms from the
// start, 24 dB under the ride) and hears a dark ride from 3 s on (partials
// from 980 Hz to 3.1 kHz, a stroke every 600 ms), the ride lane as it runs
// by default: the bleed teaches the lane a bright sound, and by the cymbal
// lanes' brightness tests every dark stroke was taken for bleed. Once its
// loudest triggers are plainly dark, the lane judges by their colour: the
// strokes after the first few are one hit each, the bleed none.
TEST(OnsetDetectorB, ARideMicThatHearsItsDarkStrokesOverTheHatsBleedFindsThem)
{
    const float rate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.6f * rate);
    const auto lead = static_cast<std::int64_t>(3.0f * rate);
    constexpr std::int64_t kStrokes = 24;
    std::vector<float> take(static_cast<std::size_t>(lead + (kStrokes + 1) * apart), 0.0f);
    std::minstd_rand n(31u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float g = std::pow(10.0f, -30.0f / 20.0f);
    for (std::int64_t at = 1000; at + 4000 < static_cast<std::int64_t>(take.size()); at += static_cast<std::int64_t>(0.125f * rate)) {
        float previous = 0.0f;
        for (std::int64_t i = 0; i < 4000; ++i) {
            const float v = u(n);
            take[static_cast<std::size_t>(at + i)] += g * std::exp(-static_cast<float>(i) / (0.01f * rate)) * 0.5f * (v - previous);
            previous = v;
        }
    }
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < kStrokes; ++k) {
        const std::array<float, 4> partials{980.0f, 1630.0f, 2270.0f, 3110.0f};
        std::vector<float> c(static_cast<std::size_t>(1.25f * rate), 0.0f);
        for (std::size_t i = 0; i < c.size(); ++i) {
            const float t = static_cast<float>(i) / rate;
            float v = 0.0f;
            for (std::size_t p = 0; p < partials.size(); ++p)
                v += std::sin(6.2831853f * partials[p] * t + static_cast<float>(p + static_cast<std::size_t>(k)));
            c[i] = std::exp(-t / 0.25f) * v;
        }
        strokes.push_back(lead + k * apart);
        mixIn(take, atPeak(std::move(c), k % 2 == 0 ? -6.0f : -9.0f), strokes.back());
    }
    DetectorBConfig config = presetConfig(render::kGeneralPreset, rate);
    holdLaneRing(config, 4);
    trackLaneFloor(config, 4);
    // The hits from the ride's entry on at the strokes (within 5 ms), and all of them.
    const auto count = [&](const DetectorBConfig& cf) {
        std::int64_t atStrokes = 0, all = 0;
        for (const TriggerEvent& e : monoTriggers(cf, take)) {
            if (e.onset < lead - 1000)
                continue;
            ++all;
            atStrokes += std::any_of(strokes.begin(), strokes.end(), [&](std::int64_t s) { return std::llabs(e.onset - s) <= 220; }) ? 1 : 0;
        }
        return std::pair{atStrokes, all};
    };
    const auto [heard, all] = count(config);
    EXPECT_GE(heard, kStrokes - 5);
    EXPECT_EQ(all, heard);
    // Counted only once their own dark ring sounds on, four loud dark
    // strokes take the lane for dark; twelve came too late for half the take.
    DetectorBConfig unheard = config;
    unheard.darkRing = 0.0f;
    unheard.darkCount = 12;
    EXPECT_LE(count(unheard).first, kStrokes - 10) << "twelve strokes near the loudest";
    config.darkMargin = 0.0f;
    EXPECT_LE(count(config).first, 1) << "by the brightness tests";
}

// A dark ride in eighths (250 ms apart from 2000 on) whose strokes swell out
// of its ring: partials from 980 Hz to 3.1 kHz reaching their level over
// about 15 ms, a faint stick; a kick's bleed between every other pair.
std::vector<float> swellingDarkRide(float rate, std::int64_t strokes)
{
    const auto apart = static_cast<std::int64_t>(0.25f * rate);
    std::minstd_rand r(79u);
    const std::array<double, 4> partials{980.0, 1630.0, 2270.0, 3110.0};
    std::vector<double> w, fall;
    for (const double f : partials) {
        w.push_back(6.283185307179586 * f / rate);
        fall.push_back(std::exp(-1.0 / (0.13 * rate)));
    }
    std::vector<float> take = strokesOnRing(rate, strokes, apart, -9.0f, r, w, fall, 2.0f, 0.006 * rate,
                                            [rate](std::size_t v, std::vector<float>& s) {
        std::minstd_rand noise(3000u + static_cast<std::uint32_t>(v));
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t>(0.003f * rate); ++i)
            s[i] = 0.02f * std::exp(-static_cast<float>(i) / (0.001f * rate)) * n(noise);
    });
    const std::vector<float> kick = kickAtPeak(rate, -24.0f);
    for (std::int64_t k = 1; k < strokes; k += 2)
        mixIn(take, kick, 2000 + k * apart + apart / 2);
    return take;
}

// A dark ride in eighths whose strokes swell out of its ring (partials from
// 980 Hz to 3.1 kHz reaching their level over about 15 ms, a faint stick),
// a kick's bleed between every other pair, the ride lane as it runs by
// default: once the lane hears itself as dark, every stroke is one hit
// within 10 ms of its start (by the median within 2 ms) and the bleed none.
// The ring raised the hold level with each swell, which then stood under
// 1.3 times over it: a quarter of the strokes were lost. With the swell rule
// off, so that the hold level as it stands masks the strokes, the onset
// function's peaks still find all but two (one hit each, by the median
// within 2.5 ms); without either, 10 of 40 were lost.
TEST(OnsetDetectorB, ADarkRidesStrokesThatSwellOutOfItsRingAreHeard)
{
    const float rate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.25f * rate);
    constexpr std::int64_t kStrokes = 48, kLearnt = 8, kJudged = kStrokes - kLearnt;
    const std::vector<float> take = swellingDarkRide(rate, kStrokes);
    // The strokes after the first kLearnt with a hit, those with more than
    // one, the hits near no stroke, and the found strokes' median onset error.
    struct Heard {
        std::int64_t found = 0, twice = 0, elsewhere = 0, median = 0;
    };
    const auto run = [&](bool swell, bool peaks) {
        DetectorBConfig cf = presetConfig(render::kGeneralPreset, rate);
        holdLaneRing(cf, 4);
        trackLaneFloor(cf, 4);
        if (!swell)
            cf.swellBaseMs = cf.swellRiseMs = 0.0f;
        if (!peaks)
            cf.pickThreshold = 0.0f;
        std::vector<std::vector<std::int64_t>> off(kStrokes);
        Heard h;
        for (const TriggerEvent& e : monoTriggers(cf, take)) {
            const std::int64_t k = (e.onset - 2000 + apart / 2) / apart;
            if (k >= 0 && k < kStrokes && std::llabs(e.onset - (2000 + k * apart)) <= 441)
                off[static_cast<std::size_t>(k)].push_back(e.onset - (2000 + k * apart));
            else if (k >= kLearnt)
                ++h.elsewhere;
        }
        std::vector<std::int64_t> errors;
        for (std::int64_t k = kLearnt; k < kStrokes; ++k) {
            const std::vector<std::int64_t>& o = off[static_cast<std::size_t>(k)];
            h.found += o.empty() ? 0 : 1;
            h.twice += o.size() > 1 ? 1 : 0;
            errors.insert(errors.end(), o.begin(), o.end());
        }
        if (!errors.empty()) {
            std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
            h.median = std::llabs(errors[errors.size() / 2]);
        }
        return h;
    };
    struct Case {
        const char* rules;
        bool swell, peaks;
        std::int64_t atLeast, medianAtMost;
    };
    for (const Case& c : {Case{"both", true, true, kJudged, 88}, Case{"the onset peaks alone", false, true, kJudged - 2, 110}}) {
        const Heard h = run(c.swell, c.peaks);
        EXPECT_GE(h.found, c.atLeast) << c.rules;
        EXPECT_EQ(h.twice, 0) << c.rules << ": one hit a stroke";
        EXPECT_EQ(h.elsewhere, 0) << c.rules << ": on the kick's bleed or the ring";
        EXPECT_GT(h.found, 0) << c.rules;
        EXPECT_LE(h.median, c.medianAtMost) << c.rules << ": median onset error, samples";
    }
    EXPECT_LE(run(false, false).found, kJudged - 8) << "by the hold level as it stands";
}

// Crash strokes after each other on the crash lane as it runs by default:
// each stroke is one hit at its stick, whatever its body does after it.
// - A body that blooms 13 dB over the stick from 10 ms on (as some kits'
//   crashes peak 60 to 170 ms in): the strokes teach the lane's level by the
//   bloom, so judged by their first 10 ms every stroke lay under its own floor
//   and the lane gave no hit at all (one at most, its stick's high band
//   standing in for its level's rise).
// - A body that swells steeply 12 ms after the stick: the stick's trigger
//   waits for the swell to reach the floor and is the hit; the swell rising
//   on over the held level started a second hold within the same sound.
TEST(OnsetDetectorB, ACrashStrokeIsOneHitAtItsStickWhateverItsBodyDoesAfter)
{
    struct Case {
        const char* body;
        std::int64_t strokes;
        std::uint32_t seed;
        float gain;
        float (*envelope)(float t);
        bool deafAtTenMs;  // judged by its first 10 ms, at most one stroke is a hit
    };
    const Case cases[] = {
        {"blooms", 6, 90u, std::pow(10.0f, -18.0f / 20.0f) / 0.9f,
         [](float t) {
             const float b = t - 0.010f;
             return 0.2f * std::exp(-t / 0.3f) + (b < 0.0f ? 0.0f : 0.8f * (1.0f - std::exp(-b / 0.006f)) * std::exp(-b / 0.3f));
         },
         true},
        {"swells", 8, 70u, std::pow(10.0f, -18.0f / 20.0f),
         [](float t) {
             const float b = t - 0.012f;
             return (0.2f + (b < 0.0f ? 0.0f : 0.8f * (1.0f - std::exp(-b / 0.003f)))) * std::exp(-t / 0.3f);
         },
         false}};
    const float rate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(1.5f * rate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<float> take(static_cast<std::size_t>(c.strokes * apart + apart / 2), 0.0f);
        std::vector<std::int64_t> strokes;
        for (std::int64_t k = 0; k < c.strokes; ++k) {
            const std::int64_t at = 2000 + k * apart;
            std::minstd_rand noise(c.seed + static_cast<std::uint32_t>(k));
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            for (std::int64_t i = 0; at + i < static_cast<std::int64_t>(take.size()); ++i)
                take[static_cast<std::size_t>(at + i)] += c.gain * c.envelope(static_cast<float>(i) / rate) * u(noise);
            strokes.push_back(at);
        }
        DetectorBConfig config = presetConfig(render::kGeneralPreset, rate);
        holdLaneRing(config, 5);
        trackLaneFloor(config, 5);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 8.0) << "stroke " << i;
        if (c.deafAtTenMs) {
            config.judgeWindow = static_cast<std::int32_t>(0.01f * rate);
            config.quietOver = 0.0f;  // the first stroke over silence aside
            EXPECT_LE(monoTriggers(config, take).size(), 1u) << "judged by its first 10 ms";
        }
    }
}

// Crash strokes whose first milliseconds are dark (a 2.2 kHz tone, as a
// stick's attack with a kick on the same beat sounds in some crash mics)
// before their bright bloom, strokes whose stick comes 4 ms after a kick's
// dark bleed on their beat and blooms over 10 ms, between strokes that are
// bright from the start, and a dark bleed 7 dB under the strokes between
// them: every stroke is one hit, the bleed none. Judged by their opening's
// brightness alone, the dark-opened strokes were taken for bleed; judged by
// the peak their hold had heard (the bleed's), so were the strokes after it.
TEST(OnsetDetectorB, ACrashWhoseOpeningIsDarkIsAHitAndDarkBleedUnderItIsNot)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(1.0f * kRate);
    const auto tone = [](float t) { return std::sin(6.2831853f * 2200.0f * t); };
    enum class Opening { bright, dark, afterBleed };
    const auto crash = [&](Opening opening, std::uint32_t seed) {
        std::vector<float> c(static_cast<std::size_t>(0.9f * kRate), 0.0f);
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const bool dark = opening == Opening::dark;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            const float bloom = dark ? std::clamp((t - 0.002f) / 0.010f, 0.0f, 1.0f)
                                     : opening == Opening::afterBleed ? std::min(1.0f, t / 0.010f) : 1.0f;
            const float darkPart = dark ? std::clamp(1.0f - t / 0.010f, 0.0f, 1.0f) : 0.0f;
            c[i] = std::exp(-t / 0.3f) * (bloom * u(noise) + darkPart * tone(t));
        }
        return atPeak(std::move(c), -6.0f);
    };
    std::vector<float> bleed(static_cast<std::size_t>(0.15f * kRate), 0.0f);
    for (std::size_t i = 0; i < bleed.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        bleed[i] = std::exp(-t / 0.03f) * tone(t);
    }
    bleed = atPeak(std::move(bleed), -13.0f);
    using enum Opening;
    const Opening openings[] = {bright, bright, dark, bright, dark, dark, afterBleed, afterBleed};
    const auto lag = static_cast<std::int64_t>(0.004f * kRate);
    std::vector<float> take(static_cast<std::size_t>(9 * apart), 0.0f);
    std::vector<std::int64_t> strokes;
    for (std::size_t k = 0; k < std::size(openings); ++k) {
        const std::int64_t at = 2000 + static_cast<std::int64_t>(k) * apart;
        const bool led = openings[k] == afterBleed;
        if (led)
            mixIn(take, bleed, at);
        mixIn(take, crash(openings[k], 30u + static_cast<std::uint32_t>(k)), at + (led ? lag : 0));
        strokes.push_back(at);
        if (k >= 2)
            mixIn(take, bleed, at + apart / 2);
    }
    expectHitsAtStrokes(take, strokes, {5}, kRate);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
    holdLaneRing(config, 5);
    trackLaneFloor(config, 5);
    config.openingNear = 0.0f;
    EXPECT_EQ(monoTriggers(config, take).size(), 3u) << "by the opening's brightness alone";
}

// A crash mic's soft strokes 10.5 dB under its loud ones, just under its
// floor, are hits by their brightness; a bright bleed that rises as slowly
// to the same level (a drum's bleed smeared over 12 ms, its trigger opened
// early in the rise and waiting for its peak) is none. Rescued by its
// brightness as well, every such bleed was a hit.
TEST(OnsetDetectorB, ACrashsSoftStrokeUnderItsFloorIsAHitAndBleedGrowingThereIsNot)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.8f * kRate);
    const auto burst = [&](float rise, float decay, float db, std::uint32_t seed) {
        std::vector<float> c(static_cast<std::size_t>((rise + 5.0f * decay) * kRate), 0.0f);
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (std::size_t i = 0; i < c.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            const float up = rise > 0.0f ? std::min(1.0f, t / rise) : 1.0f;
            c[i] = up * std::exp(-std::max(0.0f, t - rise) / decay) * u(noise);
        }
        return atPeak(std::move(c), db);
    };
    // Loud, soft, loud, soft, ...; a bleed after each soft stroke.
    std::vector<float> take(static_cast<std::size_t>(9 * apart), 0.0f);
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < 8; ++k) {
        const std::int64_t at = 2000 + k * apart;
        mixIn(take, burst(0.0f, 0.15f, k % 2 == 0 ? -6.0f : -16.5f, 40u + static_cast<std::uint32_t>(k)), at);
        strokes.push_back(at);
        if (k % 2 == 1)
            mixIn(take, burst(0.012f, 0.01f, -16.5f, 60u + static_cast<std::uint32_t>(k)), at + apart / 2);
    }
    expectHitsAtStrokes(take, strokes, {5}, kRate);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
    holdLaneRing(config, 5);
    trackLaneFloor(config, 5);
    config.rescueGrow = 0.0f;
    EXPECT_EQ(monoTriggers(config, take).size(), strokes.size() + 4) << "rescued whatever it grew";
}

// A crash struck again 120 ms into its own ring, 3 dB softer, on the crash
// lane as it runs by default: two hits, each within 2 ms of its stick; the ring alone
// (the first stroke only) one. Its ring keeps much of its high band, so the
// second stick raised it only 3 to 6 times: with the other lanes' rise of 6
// and the level under 1.3 times the held ring, the second stroke was lost.
TEST(OnsetDetectorB, ACrashStruckAgainInItsOwnRingIsASecondHit)
{
    constexpr float kRate = 44100.0f;
    const auto again = static_cast<std::int64_t>(0.12f * kRate);
    std::minstd_rand r(91u);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<double> w(24), fall(24), phase(24);
    for (std::size_t p = 0; p < w.size(); ++p) {
        const double f = 350.0 * std::pow(30.0, static_cast<double>(u(r)));
        w[p] = 6.283185307179586 * f / kRate;
        fall[p] = std::max(0.1, 5.0 * std::pow(350.0 / f, 1.2));  // s: the high partials die first
        phase[p] = 6.283185307179586 * static_cast<double>(u(r));
    }
    // Partials that reach their level over bloomMs, under a 1.5 ms stick.
    const auto stroke = [&](std::uint32_t seed, float bloomMs, float db) {
        std::vector<float> s(static_cast<std::size_t>(1.5f * kRate), 0.0f);
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> n(-1.0f, 1.0f);
        const float g = std::pow(10.0f, db / 20.0f);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            double v = 0.0;
            for (std::size_t p = 0; p < w.size(); ++p)
                v += 0.06 * std::sin(w[p] * static_cast<double>(i) + phase[p] + seed) * std::exp(-t / fall[p]);
            const double bloom = bloomMs > 0.0f ? 1.0 - std::exp(-t * 1000.0 / bloomMs) : 1.0;
            const float stick = t < 0.02 ? 0.3f * std::exp(-static_cast<float>(t) / 0.0015f) * n(noise) : 0.0f;
            s[i] = g * (static_cast<float>(bloom * v) + stick);
        }
        return s;
    };
    for (const float bloomMs : {0.0f, 20.0f}) {
        SCOPED_TRACE(testing::Message() << "bloom " << bloomMs << " ms");
        std::vector<float> ring(static_cast<std::size_t>(2.0f * kRate), 0.0f);
        mixIn(ring, stroke(1u, bloomMs, -6.0f), 2000);
        std::vector<float> take = ring;
        mixIn(take, stroke(2u, bloomMs, -9.0f), 2000 + again);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
        holdLaneRing(config, 5);
        trackLaneFloor(config, 5);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_NEAR(static_cast<double>(hits[0].onset), 2000.0, 88.0);
        EXPECT_NEAR(static_cast<double>(hits[1].onset), 2000.0 + static_cast<double>(again), 88.0);
        EXPECT_EQ(monoTriggers(config, ring).size(), 1u) << "the ring alone";
        config.strokeRise = 6.0f;
        EXPECT_EQ(monoTriggers(config, take).size(), 1u) << "the other lanes' rise";
    }
}

// The floor that follows the lane's hits while the user sets none. One take
// (hits at five strengths over 12 dB, another drum's bleed 32 dB under the
// loudest between them, one hit 12 dB over the rest and soft ones after it) played at -10, 0 and
// +10 dB finds the same hits at each level, the bleed at none, and the soft
// hits after the loud one.
TEST(OnsetDetectorB, TheTrackedFloorFindsTheSameHitsAtEveryLevel)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;  // 250 ms
    const float strengths[] = {0.0f, -3.0f, -6.0f, -9.0f, -12.0f};
    std::vector<float> take(static_cast<std::size_t>(48 * kBeat), 0.0f);
    std::vector<std::int64_t> own;
    const auto place = [&](std::int64_t at, float db, std::uint32_t seed) {
        std::vector<float> c(take.size(), 0.0f);
        addClick(c, at, kRate, seed);
        const float g = std::pow(10.0f, db / 20.0f);
        for (std::size_t i = 0; i < c.size(); ++i)
            take[i] += g * c[i];
    };
    for (std::int64_t k = 0; k < 44; ++k) {
        const std::int64_t at = 2000 + k * kBeat;
        if (k == 31)
            continue;
        // Hit 30 is the loud one; 500 ms after it (its ring has decayed) come
        // four of the softest.
        const float db = k == 30 ? 12.0f : k > 31 && k <= 35 ? -12.0f : strengths[k % 5];
        place(at, db - 26.0f, 7u + static_cast<std::uint32_t>(k));
        own.push_back(at);
        place(at + kBeat / 2, -32.0f - 26.0f, 100u + static_cast<std::uint32_t>(k));
    }
    const auto run = [&](float offsetDb, float userFloor) {
        std::vector<float> x = take;
        const float g = std::pow(10.0f, offsetDb / 20.0f);
        for (float& v : x)
            v *= g;
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
        trackLaneFloor(config, 1);
        OnsetDetectorB d;
        d.prepare(config);
        d.retune(userFloor >= 0.0f ? userFloor : config.threshold, config.rearm, userFloor < 0.0f);
        return runAll(d, x, x, 64).triggers;
    };
    // The first eight hits learn the lane's level: until then only those at
    // the fixed floor are hits. From the ninth on, every level gives every hit.
    const std::int64_t ninth = own[8];
    const auto learnt = [&](std::vector<TriggerEvent> t) {
        t.erase(std::remove_if(t.begin(), t.end(), [&](const TriggerEvent& e) { return e.onset < ninth - 100; }), t.end());
        return t;
    };
    own.erase(own.begin(), own.begin() + 8);
    const std::vector<TriggerEvent> middle = learnt(run(0.0f, -1.0f));
    ASSERT_EQ(middle.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i)
        EXPECT_NEAR(static_cast<double>(middle[i].onset), static_cast<double>(own[i]), 8.0) << "hit " << i;
    for (const float offset : {-10.0f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << " dB");
        const std::vector<TriggerEvent> moved = learnt(run(offset, -1.0f));
        ASSERT_EQ(moved.size(), middle.size());
        for (std::size_t i = 0; i < moved.size(); ++i)
            EXPECT_NEAR(static_cast<double>(moved[i].onset), static_cast<double>(middle[i].onset), 2.0) << "hit " << i;
    }
}

// A line the user sets keeps its place against the lane's own hits: loud and
// soft strokes in turn (the soft 14 dB down) with a line 12 dB over the
// lane's floor give the loud strokes alone, the same at 0, +10 and -10 dB
// from the ninth stroke on (the first eight learn the level). As a level, a
// line between the loud and soft strokes at 0 dB kept the soft ones 10 dB up
// and took every stroke off 10 dB down.
TEST(OnsetDetectorB, ALineTheUserSetsKeepsItsPlaceAtAnyRecordingLevel)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;
    std::vector<float> take(static_cast<std::size_t>(25 * kBeat), 0.0f);
    std::vector<std::int64_t> loud;
    for (std::int64_t k = 0; k < 24; ++k) {
        const std::int64_t at = 2000 + k * kBeat;
        mixIn(take, clickAtPeak(kRate, 7u + static_cast<std::uint32_t>(k), k % 2 == 0 ? -20.0f : -34.0f), at);
        if (k % 2 == 0 && k >= 8)
            loud.push_back(at);
    }
    const float line = 0.187928f * std::pow(10.0f, 12.0f / 20.0f);
    const auto hitsAt = [&](float offsetDb, bool lined) {
        std::vector<float> x = take;
        for (float& v : x)
            v *= std::pow(10.0f, offsetDb / 20.0f);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
        trackLaneFloor(config, 1);
        OnsetDetectorB d;
        d.prepare(config);
        d.retune(lined ? line : config.threshold, config.rearm, !lined);
        std::vector<TriggerEvent> t = runAll(d, x, x, 64).triggers;
        t.erase(std::remove_if(t.begin(), t.end(), [&](const TriggerEvent& e) { return e.onset < 2000 + 8 * kBeat - 100; }), t.end());
        return t;
    };
    ASSERT_EQ(hitsAt(0.0f, false).size(), 16u) << "with no line every stroke is a hit";
    for (const float offset : {0.0f, 10.0f, -10.0f}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset << " dB");
        const std::vector<TriggerEvent> hits = hitsAt(offset, true);
        ASSERT_EQ(hits.size(), loud.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(loud[i]), 8.0) << "hit " << i;
    }
}

// The tracked floor weighs a trigger's shape beside its level. Eight hits of
// the lane's own sound set its level; then one trigger, 250 ms after the last:
// the same sound a little under the floor (a ghost stroke) is a hit, a dark
// tone there (a kick's bleed) is not, nor the same sound further under; on
// the ride lane the tone is not a hit even at the ride's own level, a stroke is.
TEST(OnsetDetectorB, TheTrackedFloorWeighsATriggersShapeBesideItsLevel)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;
    const auto stroke = [](std::vector<float>& x, std::int64_t at, std::uint32_t seed, float db) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = std::pow(10.0f, db / 20.0f);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.2f * kRate); ++i)
            x[static_cast<std::size_t>(at + i)] += g * std::exp(-static_cast<float>(i) / (0.05f * kRate)) * u(noise);
    };
    const auto tone = [](std::vector<float>& x, std::int64_t at, std::uint32_t, float db) {
        const float g = std::pow(10.0f, db / 20.0f);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.2f * kRate); ++i) {
            const float t = static_cast<float>(i) / kRate;
            x[static_cast<std::size_t>(at + i)] += g * std::exp(-t / 0.08f) * std::sin(6.2831853f * 70.0f * t);
        }
    };
    // A stroke's noise through a one-pole low-pass: far darker than Stroke.
    const auto dark = [](std::vector<float>& x, std::int64_t at, std::uint32_t seed, float db) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = 4.0f * std::pow(10.0f, db / 20.0f);
        float y = 0.0f;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.2f * kRate); ++i) {
            y += 0.1f * (u(noise) - y);
            x[static_cast<std::size_t>(at + i)] += g * std::exp(-static_cast<float>(i) / (0.05f * kRate)) * y;
        }
    };
    enum Sound { Click, Stroke, Tone, Dark };
    struct Case {
        const char* name;
        std::int32_t lane;
        Sound own, last;
        float lastDb;  // under the lane's own hits
        bool hit, byLevel;  // a hit with the shape tests, and by the level alone
    };
    const Case cases[] = {
        {"snare: a ghost stroke 19.5 dB under", 1, Click, Click, 19.5f, true, false},
        {"snare: a kick's bleed 19.5 dB under", 1, Click, Tone, 19.5f, false, false},
        {"snare: the same sound 22 dB under", 1, Click, Click, 22.0f, false, false},
        {"toms: a soft hit 11 dB under", 3, Click, Click, 11.0f, true, false},
        {"toms: a kick's bleed 6 dB under", 3, Click, Tone, 6.0f, false, true},
        {"ride: a stroke 6 dB under", 4, Stroke, Stroke, 6.0f, true, true},
        {"ride: a kick's bleed at the ride's level", 4, Stroke, Tone, 0.0f, false, true},
        // A hat lane whose strokes so far were dark (open strokes, or bleed
        // that taught its brightness) and then a pedal chick, bright and
        // sharp, 3 dB under them: its own stroke, brighter, is no bleed.
        {"hat: a pedal chick brighter than the lane's strokes", 2, Dark, Stroke, 3.0f, true, true},
        {"hat: a kick's bleed 3 dB under", 2, Stroke, Tone, 3.0f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(static_cast<std::size_t>(11 * kBeat), 0.0f);
        const auto play = [&](Sound s, std::int64_t at, std::uint32_t seed, float db) {
            if (s == Click) {
                std::vector<float> one(x.size(), 0.0f);
                addClick(one, at, kRate, seed);
                const float g = std::pow(10.0f, db / 20.0f);
                for (std::size_t i = 0; i < x.size(); ++i)
                    x[i] += g * one[i];
            } else if (s == Stroke) {
                stroke(x, at, seed, db);
            } else if (s == Dark) {
                dark(x, at, seed, db);
            } else {
                tone(x, at, seed, db);
            }
        };
        for (std::int64_t k = 0; k < 8; ++k)
            play(c.own, 2000 + k * kBeat, 7u + static_cast<std::uint32_t>(k), -20.0f);
        const std::int64_t last = 2000 + 9 * kBeat;
        play(c.last, last, 50u, -20.0f - c.lastDb);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
        holdLaneRing(config, c.lane);
        trackLaneFloor(config, c.lane);
        const auto hitsWith = [&](const DetectorBConfig& cf) { return monoTriggers(cf, x); };
        const std::vector<TriggerEvent> hits = hitsWith(config);
        ASSERT_GE(hits.size(), 8u);
        EXPECT_EQ(hits.size(), c.hit ? 9u : 8u);
        if (c.hit && hits.size() == 9u) {
            EXPECT_NEAR(static_cast<double>(hits.back().onset), static_cast<double>(last), 8.0);
        }
        config.shapeRise = config.shapeMatch = config.shapeLowestHz = 0.0f;
        EXPECT_EQ(hitsWith(config).size(), c.byLevel ? 9u : 8u) << "by the level alone";
    }
}

// A close mic's first sounds may all be another drum's bleed: a take opens
// with a crash and hats 22 dB under the snare's own hits (the hits at -6 dBFS,
// the bleed under the fixed floor), before the first snare hit and between the
// hits after it. Before the lane has learnt its level the bleed would pass a
// floor 18 dB under a level it learnt from itself; only the snare's hits are hits.
TEST(OnsetDetectorB, BleedBeforeTheLanesFirstHitIsNoHit)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;
    std::vector<float> take(static_cast<std::size_t>(14 * kBeat), 0.0f);
    const auto bright = [&](std::int64_t at, std::uint32_t seed, float db, float seconds) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = std::pow(10.0f, db / 20.0f);
        float previous = 0.0f;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.3f * kRate); ++i) {
            const float v = u(noise);
            take[static_cast<std::size_t>(at + i)] += g * std::exp(-static_cast<float>(i) / (seconds * kRate)) * (v - previous) * 0.5f;
            previous = v;
        }
    };
    bright(1000, 3u, -28.0f, 0.15f);  // the crash
    bright(1000 + kBeat, 4u, -30.0f, 0.02f);  // hats
    bright(1000 + 2 * kBeat, 5u, -30.0f, 0.02f);
    std::vector<std::int64_t> own;
    for (std::int64_t k = 0; k < 10; ++k) {
        const std::int64_t at = 1000 + (3 + k) * kBeat;
        std::vector<float> c(take.size(), 0.0f);
        addClick(c, at, kRate, 20u + static_cast<std::uint32_t>(k));
        for (std::size_t i = 0; i < c.size(); ++i)
            take[i] += 0.5f * c[i];
        own.push_back(at);
        bright(at + kBeat / 2, 40u + static_cast<std::uint32_t>(k), -30.0f, 0.02f);
    }
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
    trackLaneFloor(config, 1);
    OnsetDetectorB d;
    d.prepare(config);
    d.retune(config.threshold, config.rearm, true);
    const std::vector<TriggerEvent> hits = runAll(d, take, take, 64).triggers;
    ASSERT_EQ(hits.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i)
        EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(own[i]), 8.0) << "hit " << i;
}

// With the tracked floor the trigger test runs near the noise, so a hit whose
// sound opens softly (a kick's beater before its body, a crash's bloom)
// triggers on its opening, and the hold's peak is that opening, 22 dB under
// the body that comes 5 ms later (the settle then keeps the body from
// triggering by itself). The hit is judged by the peak it reaches within
// 10 ms of its onset: each of ten such hits is one; an opening alone after
// them, under the learnt floor, is none; judged at the hold's end, no hit is found.
TEST(OnsetDetectorB, AHitWhoseBodyComesAfterItsHoldIsJudgedByItsBody)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 48000;  // 1 s: the slow follower has let go of the last hit
    constexpr std::int64_t kBody = 240;  // 5 ms
    std::vector<float> take(static_cast<std::size_t>(14 * kBeat), 0.0f);
    const auto opening = [&](std::int64_t at, std::uint32_t seed) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = std::pow(10.0f, (-6.0f - 22.0f) / 20.0f);
        for (std::int64_t i = 0; i < kBody; ++i)
            take[static_cast<std::size_t>(at + i)] += g * u(noise);
    };
    std::vector<std::int64_t> own;
    for (std::int64_t k = 0; k < 10; ++k) {
        const std::int64_t at = 2000 + k * kBeat;
        opening(at, 10u + static_cast<std::uint32_t>(k));
        std::vector<float> c(take.size(), 0.0f);
        addClick(c, at + kBody, kRate, 30u + static_cast<std::uint32_t>(k));
        for (std::size_t i = 0; i < c.size(); ++i)
            take[i] += 0.5f * c[i];
        own.push_back(at);
    }
    for (std::int64_t k = 10; k < 13; ++k)
        opening(2000 + k * kBeat, 10u + static_cast<std::uint32_t>(k));
    for (const std::int32_t lane : {0, 1, 5}) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
        holdLaneRing(config, lane);
        trackLaneFloor(config, lane);
        ASSERT_GT(config.judgeWindow, kBody);
        const auto hitsWith = [&](const DetectorBConfig& cf) { return monoTriggers(cf, take); };
        const std::vector<TriggerEvent> hits = hitsWith(config);
        ASSERT_EQ(hits.size(), own.size());
        for (std::size_t i = 0; i < own.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(own[i]), 8.0) << "hit " << i;
        config.judgeWindow = config.swellWindow = 0;  // nor a swell's wait out of silence
        config.quietOver = 0.0f;  // the first stroke over silence aside
        EXPECT_EQ(hitsWith(config).size(), 0u) << "judged at the hold's end";
    }
}

// Every lane tracks its floor by default: a mic whose strokes all peak under
// the fixed floor (-23.5 dBFS) gives every hit on each lane once the first
// triggers have learnt its level, where the fixed floor gives none.
TEST(OnsetDetectorB, EveryLaneFindsAQuietMicsHitsByDefault)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 24000;
    std::vector<float> take(static_cast<std::size_t>(16 * kBeat), 0.0f);
    std::vector<std::int64_t> own;
    for (std::int64_t k = 0; k < 14; ++k) {
        const std::int64_t at = 2000 + k * kBeat;
        std::minstd_rand noise(60u + static_cast<std::uint32_t>(k));
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = std::pow(10.0f, -34.0f / 20.0f);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.2f * kRate); ++i)
            take[static_cast<std::size_t>(at + i)] += g * std::exp(-static_cast<float>(i) / (0.05f * kRate)) * u(noise);
        own.push_back(at);
    }
    for (std::int32_t lane = 0; lane < 6; ++lane) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        DetectorBConfig fixed = presetConfig(render::kGeneralPreset, kRate);
        holdLaneRing(fixed, lane);
        // As the lanes' wiring configures it.
        DetectorBConfig config = fixed;
        if (laneFloorTrackedByDefault(lane))
            trackLaneFloor(config, lane);
        const auto hitsWith = [&](const DetectorBConfig& cf) { return monoTriggers(cf, take); };
        // Kick, snare and hat mics hear their own drum from the start: four
        // triggers learn the level there (eight lost a quiet mic's first bar).
        EXPECT_EQ(static_cast<std::size_t>(config.learnCount), lane < 3 ? 4u : 8u);
        // The crash lane hears a quiet mic's first stroke over silence (a
        // take's first crash), and learns the level from it.
        const std::size_t learning = lane == 5 ? 0u : static_cast<std::size_t>(config.learnCount);
        const std::vector<TriggerEvent> hits = hitsWith(config);
        ASSERT_EQ(hits.size(), own.size() - learning);
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(own[i + learning]), 8.0) << "hit " << i;
        EXPECT_TRUE(hitsWith(fixed).empty()) << "with the fixed floor";
    }
}

// A quiet mic's take and the same take 10 dB quieter and louder give the same
// hits on every lane once it has learnt its level (from the tenth stroke on):
// bright bursts each at its own peak, loud and soft ones in turn. The kick's,
// snare's and hat's soft strokes lie 14 to 16 dB under the loud ones, 48 to
// 50 dBFS down: 10 dB quieter they fell under the -57 dBFS every sample test
// compared with once the level was learnt, and were lost.
TEST(OnsetDetectorB, AQuieterOrLouderTakeGivesTheSameHitsOnEveryLane)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 24000;
    constexpr std::int64_t kStrokes = 24, kLearnt = 10;
    struct Case {
        std::int32_t lane;
        float loudDb, softDb;
    };
    for (const Case& c : {Case{0, -34.0f, -48.0f}, Case{1, -34.0f, -50.0f}, Case{2, -34.0f, -50.0f},
                          Case{3, -22.0f, -22.0f}, Case{4, -22.0f, -22.0f}, Case{5, -22.0f, -22.0f}}) {
        SCOPED_TRACE(testing::Message() << "lane " << c.lane);
        std::vector<float> take(static_cast<std::size_t>((kStrokes + 1) * kBeat), 0.0f);
        std::vector<std::int64_t> strokes;
        for (std::int64_t k = 0; k < kStrokes; ++k) {
            std::minstd_rand noise(60u + static_cast<std::uint32_t>(k));
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            std::vector<float> x(static_cast<std::size_t>(0.2f * kRate));
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = std::exp(-static_cast<float>(i) / (0.05f * kRate)) * u(noise);
            const std::int64_t at = 2000 + k * kBeat;
            mixIn(take, atPeak(std::move(x), k % 2 == 0 ? c.loudDb : c.softDb), at);
            if (k >= kLearnt)
                strokes.push_back(at);
        }
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
        holdLaneRing(config, c.lane);
        trackLaneFloor(config, c.lane);
        const auto hitsAt = [&](float offsetDb) {
            std::vector<float> x = take;
            for (float& v : x)
                v *= std::pow(10.0f, offsetDb / 20.0f);
            std::vector<TriggerEvent> t = monoTriggers(config, x);
            t.erase(std::remove_if(t.begin(), t.end(), [&](const TriggerEvent& e) { return e.onset < strokes.front() - 100; }), t.end());
            return t;
        };
        const std::vector<TriggerEvent> middle = hitsAt(0.0f);
        ASSERT_EQ(middle.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            EXPECT_NEAR(static_cast<double>(middle[i].onset), static_cast<double>(strokes[i]), 8.0) << "stroke " << i;
        for (const float offset : {-10.0f, 10.0f}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " dB");
            const std::vector<TriggerEvent> moved = hitsAt(offset);
            ASSERT_EQ(moved.size(), middle.size());
            for (std::size_t i = 0; i < moved.size(); ++i)
                EXPECT_NEAR(static_cast<double>(moved[i].onset), static_cast<double>(middle[i].onset), 2.0) << "hit " << i;
        }
    }
}

// A hat's sixteenths at 170 bpm (88 ms apart): an accent at -10 dBFS on each
// beat, soft strokes between, each a bright burst whose ring falls 20 dB
// within 10 ms and then rings on softly. The hold level after an accent
// decays over 120 ms, so a soft stroke 14 dB under the accent right after it
// lay under it and gave no hit, though it rises 10 dB over the ring just
// before it (too little in its high band for a stroke over the ring). 17 dB
// under, the strokes after the first rose only 1.4 to 1.6 times over the
// ring in band A and 2 to 3 times in the high band, and several gave no hit.
TEST(OnsetDetectorB, AHatsSoftStrokesBetweenItsAccentsAreHits)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kStep = 4235;  // a sixteenth at 170 bpm
    struct Case {
        float softDb;
        float recentOver, recentStroke;  // the values that missed them
        bool afterAccentsOnly;           // only the stroke right after an accent was missed
    };
    for (const Case& c : {Case{-24.0f, 0.0f, 0.0f, true}, Case{-27.0f, 1.6f, 3.0f, false}}) {
        SCOPED_TRACE(testing::Message() << "soft strokes at " << c.softDb << " dBFS");
        std::vector<float> take(static_cast<std::size_t>(26 * kStep), 0.0f);
        std::vector<std::int64_t> strokes, missable;
        for (std::int64_t k = 0; k < 24; ++k) {
            std::minstd_rand noise(20u + static_cast<std::uint32_t>(k));
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            std::vector<float> x(static_cast<std::size_t>(0.3f * kRate));
            for (std::size_t i = 0; i < x.size(); ++i) {
                const float t = static_cast<float>(i) / kRate;
                x[i] = (std::exp(-t / 0.003f) + 0.29f * std::exp(-t / 0.06f)) * u(noise);
            }
            const std::int64_t at = 2000 + k * kStep;
            mixIn(take, atPeak(std::move(x), k % 4 == 0 ? -10.0f : c.softDb), at);
            strokes.push_back(at);
            if (k % 4 != 0 && k > 4 && (k % 4 == 1 || !c.afterAccentsOnly))
                missable.push_back(at);
        }
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        holdLaneRing(config, 2);
        trackLaneFloor(config, 2);
        ASSERT_GT(config.recentOver, 0.0f);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 8.0) << "stroke " << i;
        DetectorBConfig before = config;
        before.recentOver = c.recentOver;
        before.recentStroke = c.recentStroke;
        const std::vector<TriggerEvent> missed = monoTriggers(before, take);
        const auto found = std::count_if(missable.begin(), missable.end(), [&](std::int64_t at) {
            return std::any_of(missed.begin(), missed.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - at) <= 480; });
        });
        EXPECT_LT(found + 3, static_cast<std::ptrdiff_t>(missable.size())) << "with the values that missed them";
    }
}

// A ride or crash mic hears only the hat's sixteenths for its first four
// seconds, 27 dB under the fixed floor and bright enough for a cymbal, then
// its own strokes with the hat going on. Rejected, the bleed still taught the
// level: after eight triggers the floor lay under it and the bleed gave hits.
TEST(OnsetDetectorB, HatBleedBeforeACymbalsFirstStrokeTeachesNoLevel)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kSixteenth = 6000;
    std::vector<float> take(static_cast<std::size_t>(10 * kRate), 0.0f);
    const auto noise = [&](std::int64_t at, std::uint32_t seed, float db, float seconds, bool differenced) {
        std::minstd_rand n(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = std::pow(10.0f, db / 20.0f);
        float previous = 0.0f;
        for (std::int64_t i = 0; at + i < static_cast<std::int64_t>(take.size()) && i < static_cast<std::int64_t>(5.0f * seconds * kRate); ++i) {
            const float v = u(n);
            take[static_cast<std::size_t>(at + i)] += g * std::exp(-static_cast<float>(i) / (seconds * kRate)) * (differenced ? 0.5f * (v - previous) : v);
            previous = v;
        }
    };
    for (std::int64_t at = 1000, k = 0; at < static_cast<std::int64_t>(take.size()); at += kSixteenth, ++k)
        noise(at, 100u + static_cast<std::uint32_t>(k), -50.0f, 0.02f, true);
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < 6; ++k) {
        const std::int64_t at = 4 * static_cast<std::int64_t>(kRate) + 3000 + k * static_cast<std::int64_t>(kRate);
        noise(at, 10u + static_cast<std::uint32_t>(k), -16.0f, 0.3f, false);
        strokes.push_back(at);
    }
    expectHitsAtStrokes(take, strokes, {4, 5}, kRate);
}

// A cymbal mic whose own strokes are dark (a crash that sounds mostly under
// 3.5 kHz in its first milliseconds, as some kits' are): the lane never hears
// the bright hit that teaches its brightness, so a dark trigger is judged by
// its level. Six strokes at -6 dBFS and, between them, a tom's bleed 16 dB
// under them, over the fixed floor (-23.5 dBFS): only the strokes are hits.
// Passed by the fixed floor alone, every bleed was a hit too (a louder
// recording of the same cymbal gave four notes a stroke).
TEST(OnsetDetectorB, ADarkCymbalsStrokesAreHitsAndBleedFarUnderThemIsNot)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(1.5f * kRate);
    std::vector<float> take(static_cast<std::size_t>(6 * apart + apart / 2), 0.0f);
    // Inharmonic partials from 420 Hz to 3.1 kHz, a bell's more than a
    // cymbal's wash: no high band to speak of. With `tone`, a drum's 110 Hz.
    const auto dark = [&](std::int64_t at, float db, float decay, bool tone) {
        const std::array<float, 5> partials{420.0f, 980.0f, 1630.0f, 2270.0f, 3110.0f};
        std::vector<float> c(static_cast<std::size_t>(5.0f * decay * kRate), 0.0f);
        for (std::size_t i = 0; i < c.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            float v = tone ? 2.0f * std::sin(6.2831853f * 110.0f * t) : 0.0f;
            for (std::size_t p = 0; p < partials.size(); ++p)
                v += std::sin(6.2831853f * partials[p] * t + static_cast<float>(p));
            c[i] = std::exp(-t / decay) * v;
        }
        mixIn(take, atPeak(std::move(c), db), at);
    };
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < 6; ++k) {
        const std::int64_t at = 2000 + k * apart;
        dark(at, -6.0f, 0.25f, false);
        strokes.push_back(at);
        dark(at + apart / 2, -22.0f, 0.05f, true);
    }
    expectHitsAtStrokes(take, strokes, {4, 5}, kRate);
}

// A kick mic's first stroke hard and bright (its beater's click), the next a
// soft one 9 dB under it and about 20 dB darker (a low thump, no click), then
// hard again. The lane's brightness is the middle of its first triggers: the
// first alone judged the soft stroke another drum's bleed, and it gave no hit.
TEST(OnsetDetectorB, AKicksSoftStrokeAfterItsFirstHardOneIsAHit)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.25f * kRate);
    std::vector<float> take(static_cast<std::size_t>(5 * apart), 0.0f);
    std::vector<float> soft(static_cast<std::size_t>(0.12f * kRate), 0.0f);
    std::minstd_rand noise(5u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t i = 0; i < soft.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        soft[i] = std::exp(-t / 0.04f) * std::sin(6.2831853f * 60.0f * t) + 0.01f * std::exp(-t / 0.004f) * u(noise);
    }
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < 4; ++k) {
        const std::int64_t at = 2000 + k * apart;
        mixIn(take, k == 1 ? atPeak(soft, -15.0f) : clickAtPeak(kRate, 20u + static_cast<std::uint32_t>(k), -6.0f), at);
        strokes.push_back(at);
    }
    expectHitsAtStrokes(take, strokes, {0}, kRate);
}

// A kick mic: hard kicks at -12 dBFS, a soft stroke 24 dB under them (9 dB
// under the lane's floor) and a snare's bleed at the soft stroke's level, a
// decaying 200 Hz tone with its wires' noise. No level tells the two apart;
// the soft stroke's body is the lane's own, as low as the hard kicks', the
// snare's rings above it. Without the body test the soft stroke gave no hit;
// judged by its level alone (within 12 dB under the floor) the bleed is one too.
// Under LIVE's look-ahead (both 4 dB under the floor, where the trigger test
// opens them) its body is judged from its onset to the end of its wait for
// its peak, and the hit is due then, not 35 ms in.
TEST(OnsetDetectorB, AKicksSoftStrokeUnderItsFloorIsAHitAndSnareBleedThereIsNot)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.5f * kRate);
    const auto after = static_cast<std::int64_t>(0.45f * kRate);
    std::vector<std::int64_t> hard;
    for (std::int64_t k = 0; k < 9; ++k)
        hard.push_back(2000 + k * apart);
    const std::int64_t soft = hard[6] + after, bleed = hard[8] + after;
    std::vector<float> snare(static_cast<std::size_t>(0.15f * kRate), 0.0f);
    std::minstd_rand noise(7u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t i = 0; i < snare.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        snare[i] = std::exp(-t / 0.05f) * std::sin(6.2831853f * 200.0f * t) + 0.1f * std::exp(-t / 0.02f) * u(noise);
    }
    // The soft stroke and the bleed at quietDb.
    const auto takeAt = [&](float quietDb) {
        std::vector<float> take(static_cast<std::size_t>(10 * apart), 0.0f);
        for (const std::int64_t at : hard)
            mixIn(take, kickAtPeak(kRate, -12.0f), at);
        mixIn(take, kickAtPeak(kRate, quietDb), soft);
        mixIn(take, atPeak(snare, quietDb), bleed);
        return take;
    };
    struct Case {
        const char* what;
        float ownBelow, ownShareUnder;
        std::vector<std::int64_t> expected;
        std::int32_t lookAhead = 0;  // samples; 0: Drum mode's
        bool inWait = true;
        float quietDb = -36.0f;
    };
    std::vector<std::int64_t> withSoft = hard, withBoth = hard;
    withSoft.insert(withSoft.begin() + 7, soft);
    withBoth.insert(withBoth.begin() + 7, soft);
    withBoth.push_back(bleed);
    for (const Case& c : {Case{"as configured", -1.0f, -1.0f, withSoft}, Case{"without the body test", 0.0f, -1.0f, hard},
                          Case{"by its level alone", -1.0f, 100.0f, withBoth},
                          Case{"under LIVE's look-ahead", -1.0f, -1.0f, withSoft, 264, true, -31.0f},
                          Case{"under LIVE's look-ahead, no body test", -1.0f, -1.0f, hard, 264, false, -31.0f}}) {
        SCOPED_TRACE(c.what);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 0);
        ASSERT_GT(config.ownBelow, 0.0f);
        if (c.ownBelow >= 0.0f)
            config.ownBelow = c.ownBelow;
        if (c.ownShareUnder >= 0.0f)
            config.ownShareUnder = c.ownShareUnder;
        config.ownInWait = c.inWait;
        if (c.lookAhead > 0)
            fitLookAhead(config, static_cast<double>(c.lookAhead) / kRate);
        const std::vector<TriggerEvent> hits = monoTriggers(config, takeAt(c.quietDb));
        ASSERT_EQ(hits.size(), c.expected.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(c.expected[i]), 0.002 * kRate) << "hit " << i;
        if (c.lookAhead > 0 && c.expected == withSoft) {
            EXPECT_LE(hits[7].end, hits[7].onset + config.judgeWindow + 1) << "judged when its wait ends";
        }
    }
}

// Short kicks (a 60 Hz body gone within 120 ms, as some kits' samples are)
// in a 250 ms groove: the soft stroke 24 dB under the hard ones rises out of
// silence, but under the hard one's decayed hold, which the trigger test's
// rise must pass; it opens its hold from where it rises out of the quiet.
TEST(OnsetDetectorB, AKicksSoftStrokeUnderTheLastHardOnesHoldOpensItsOwn)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.25f * kRate);
    const auto kick = [&](float peakDb) {
        std::vector<float> k(static_cast<std::size_t>(0.12f * kRate), 0.0f);
        for (std::size_t i = 0; i < k.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            k[i] = std::exp(-t / 0.02f) * std::sin(6.2831853f * 60.0f * t) * std::min(1.0f, t / 0.004f);
        }
        return atPeak(std::move(k), peakDb);
    };
    std::vector<float> take(static_cast<std::size_t>(11 * apart), 0.0f);
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < 10; ++k) {
        strokes.push_back(2000 + k * apart);
        mixIn(take, kick(k == 8 ? -36.0f : -12.0f), strokes.back());
    }
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 0);
    const std::vector<TriggerEvent> hits = monoTriggers(config, take);
    ASSERT_EQ(hits.size(), strokes.size());
    EXPECT_NEAR(static_cast<double>(hits[8].onset), static_cast<double>(strokes[8]), 0.004 * kRate);
    config.ownOver = 0.0f;
    EXPECT_EQ(monoTriggers(config, take).size(), strokes.size() - 1) << "opened by the trigger test alone";
}

// A snare mic: hard strokes at -12 dBFS (a 200 Hz shell under its wires'
// noise), a ghost stroke 28 dB under them (10 dB under the lane's floor)
// and at the ghost's level a hat's bleed, bright noise with no shell, and a
// tom's, a 200 Hz ring as low as the snare's shell with no wires' noise. Only
// the ghost's shares under 150 Hz and over 4 kHz are the snare's own; by its
// level alone the bleed is a hit too. A roll's stroke, 45 ms after one as
// loud, rises out of no quiet: the snare's own sound, but no ghost stroke.
TEST(OnsetDetectorB, ASnaresGhostStrokeUnderItsFloorIsAHitAndBleedAtItsLevelIsNot)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(1.0f * kRate);
    const auto after = static_cast<std::int64_t>(0.5f * kRate);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto snare = [&](float peakDb, std::uint32_t seed) {
        std::minstd_rand noise(seed);
        std::vector<float> x(static_cast<std::size_t>(0.2f * kRate), 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            x[i] = std::exp(-t / 0.06f) * std::sin(6.2831853f * 200.0f * t) + 0.4f * std::exp(-t / 0.04f) * u(noise);
        }
        return atPeak(std::move(x), peakDb);
    };
    std::vector<float> hat(static_cast<std::size_t>(0.1f * kRate), 0.0f);
    std::minstd_rand noise(14u);
    float last = 0.0f;
    for (std::size_t i = 0; i < hat.size(); ++i) {
        const float v = u(noise), t = static_cast<float>(i) / kRate;
        hat[i] = std::exp(-t / 0.03f) * (v - last);  // a first difference: nearly all over 4 kHz
        last = v;
    }
    std::vector<float> tom(static_cast<std::size_t>(0.2f * kRate), 0.0f);
    for (std::size_t i = 0; i < tom.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        tom[i] = std::exp(-t / 0.06f) * std::sin(6.2831853f * 200.0f * t);
    }
    const auto takeWith = [&](bool roll, std::vector<std::int64_t>& hard, std::int64_t& ghost, std::int64_t& bleed, std::int64_t& tomBleed) {
        std::vector<float> take(static_cast<std::size_t>(10 * apart), 0.0f);
        hard.clear();
        for (std::int64_t k = 0; k < 9; ++k) {
            hard.push_back(2000 + k * apart);
            mixIn(take, snare(-12.0f, 20u + static_cast<std::uint32_t>(k)), hard.back());
        }
        ghost = hard[6] + after;
        bleed = hard[8] + after;
        tomBleed = hard[4] + after;
        mixIn(take, atPeak(tom, -40.0f), tomBleed);
        mixIn(take, snare(-40.0f, 6u), ghost);
        if (roll)
            mixIn(take, snare(-40.0f, 6u + 1u), ghost - static_cast<std::int64_t>(0.045f * kRate));
        mixIn(take, atPeak(hat, -40.0f), bleed);
        return take;
    };
    struct Case {
        const char* what;
        bool roll;
        float ownBelow, within, quietRise, highHz;  // -1: as configured
        bool ghostHit, bleedHit, tomHit;
    };
    for (const Case& c : {Case{"as configured", false, -1.0f, -1.0f, -1.0f, -1.0f, true, false, false},
                          Case{"without the body test", false, 0.0f, -1.0f, -1.0f, -1.0f, false, false, false},
                          Case{"by its level alone", false, -1.0f, 100.0f, -1.0f, -1.0f, true, true, true},
                          Case{"without the wires' share", false, -1.0f, -1.0f, -1.0f, 0.0f, true, false, true},
                          Case{"as a roll", true, -1.0f, -1.0f, -1.0f, -1.0f, false, false, false},
                          Case{"as a roll, without the rise out of quiet", true, -1.0f, -1.0f, 0.0f, -1.0f, true, false, false}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::int64_t> hard;
        std::int64_t ghost = 0, bleed = 0, tomBleed = 0;
        const std::vector<float> take = takeWith(c.roll, hard, ghost, bleed, tomBleed);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 1);
        ASSERT_GT(config.ownBelow, 0.0f);
        if (c.ownBelow >= 0.0f)
            config.ownBelow = c.ownBelow;
        if (c.within >= 0.0f)
            config.ownShareUnder = config.ownShareOver = config.ownHighUnder = config.ownBodyUnder = c.within;
        if (c.quietRise >= 0.0f)
            config.ownQuietRise = c.quietRise;
        if (c.highHz >= 0.0f)
            config.ownHighHz = c.highHz;
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        const auto heard = [&hits](std::int64_t at) {
            return std::any_of(hits.begin(), hits.end(), [at](const TriggerEvent& h) { return std::llabs(h.onset - at) <= 88; });
        };
        for (const std::int64_t h : hard)
            EXPECT_TRUE(heard(h)) << "hard stroke at " << h;
        EXPECT_EQ(heard(ghost), c.ghostHit) << "the ghost stroke";
        EXPECT_EQ(heard(bleed), c.bleedHit) << "the hat's bleed";
        EXPECT_EQ(heard(tomBleed), c.tomHit) << "the tom's bleed";
        EXPECT_EQ(hits.size(), hard.size() + (c.ghostHit ? 1 : 0) + (c.bleedHit ? 1 : 0) + (c.tomHit ? 1 : 0));
    }
}

// A clipped cymbal mic: six crash strokes 6 dB over full scale, clipped to
// it, and a hi-hat's bleed (as bright) 17 dB under the strokes, 11 dB under
// full scale. The lane's level is learnt from the clipped strokes, so its
// floor lies 6 dB nearer the bleed than the strokes' own level puts it: a
// trigger of the lane's brightness under that floor is no hit. Taken as a soft
// stroke there (up to 3 dB under the floor), every bleed was a hit.
TEST(OnsetDetectorB, AClippedMicsBleedUnderItsFloorIsNoSoftStroke)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(1.5f * kRate);
    std::vector<float> take(static_cast<std::size_t>(6 * apart + apart / 2), 0.0f);
    const auto noise = [&](std::int64_t at, std::uint32_t seed, float db, float decay, bool differenced) {
        std::minstd_rand n(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> c(static_cast<std::size_t>(5.0f * decay * kRate), 0.0f);
        float previous = 0.0f;
        for (std::size_t i = 0; i < c.size(); ++i) {
            const float v = u(n);
            c[i] = std::exp(-static_cast<float>(i) / (decay * kRate)) * (differenced ? v - previous : v);
            previous = v;
        }
        mixIn(take, atPeak(std::move(c), db), at);
    };
    std::vector<std::int64_t> strokes;
    for (std::int64_t k = 0; k < 6; ++k) {
        const std::int64_t at = 2000 + k * apart;
        noise(at, 10u + static_cast<std::uint32_t>(k), 6.0f, 0.2f, false);
        strokes.push_back(at);
        noise(at + apart / 2, 50u + static_cast<std::uint32_t>(k), -11.0f, 0.02f, true);
    }
    for (float& v : take)
        v = std::clamp(v, -1.0f, 1.0f);
    expectHitsAtStrokes(take, strokes, {5}, kRate);
}

// A tom mic opens on the other drums' bleed: twelve triggers 12 to 30 dB under
// the toms' own hits, the loudest first, then six tom hits at -10 dBFS with
// the bleed between them. The eighth trigger learns a level from the bleed;
// until a trigger at the fixed floor (-23.5 dBFS) confirms it, the floor lies
// 3 dB under it, and the first tom hit raises it to the toms' own level: only
// the toms are hits. With the floor 10 dB under the bleed from the eighth
// trigger on, raised 3 dB a tom hit, the bleed gave hits before and after the
// first tom hit.
TEST(OnsetDetectorB, BleedThatOpensATomMicSetsNoFloorUnderItself)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;
    const float bleed[] = {-28.0f, -36.0f, -38.0f, -35.0f, -40.0f, -37.0f, -36.0f, -39.0f, -38.0f, -35.0f, -40.0f, -37.0f};
    std::vector<float> take(static_cast<std::size_t>(20 * kBeat), 0.0f);
    std::uint32_t seed = 1u;
    for (std::size_t k = 0; k < std::size(bleed); ++k)
        mixIn(take, clickAtPeak(kRate, seed++, bleed[k]), 2000 + static_cast<std::int64_t>(k) * kBeat);
    std::vector<std::int64_t> toms;
    for (std::int64_t k = 12; k < 18; ++k) {
        const std::int64_t at = 2000 + k * kBeat;
        mixIn(take, clickAtPeak(kRate, seed++, -10.0f), at);
        mixIn(take, clickAtPeak(kRate, seed++, bleed[static_cast<std::size_t>(k - 12)] - 2.0f), at + kBeat / 2);
        toms.push_back(at);
    }
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    ASSERT_GT(config.unconfirmedBelow, 0.0f);
    const auto hitsWith = [&](const DetectorBConfig& cf) { return monoTriggers(cf, take); };
    const std::vector<TriggerEvent> hits = hitsWith(config);
    ASSERT_EQ(hits.size(), toms.size());
    for (std::size_t i = 0; i < toms.size(); ++i)
        EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(toms[i]), 8.0) << "hit " << i;
    config.unconfirmedBelow = 0.0f;
    const std::vector<TriggerEvent> unconfirmed = hitsWith(config);
    const auto before = std::count_if(unconfirmed.begin(), unconfirmed.end(),
                                      [&](const TriggerEvent& e) { return e.onset < toms.front() - 100; });
    EXPECT_GT(before, 0) << "with the level learnt from the bleed";
}

// A kick's bleed on a tom mic sounds on for 38 ms: its first 12 ms, a dip, a
// shoulder at the same level, a short dip and a return 1.6 dB louder at
// 30 ms. The return rises 4 dB over its look-back and so triggers again; it
// is the same sound, barely over the 10 ms before it: one hit, on a loud mic
// (each burst over the fixed floor) as on a quiet one (the first eight
// triggers learn the level). A tom fill's strokes 60 ms apart stay two hits.
TEST(OnsetDetectorB, ABurstThatComesBackWithinItselfIsOneTomHit)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 24000;
    const auto burst = [&](std::vector<float>& x, std::int64_t at, float db) {
        const float g = std::pow(10.0f, db / 20.0f);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.038f * kRate); ++i) {
            const float t = static_cast<float>(i) / kRate;
            const float env = t < 0.012f ? 1.0f : t < 0.016f ? 0.05f : t < 0.024f ? 1.0f : t < 0.030f ? 0.3f : 1.2f;
            x[static_cast<std::size_t>(at + i)] += g * env * std::sin(6.2831853f * 1000.0f * t);
        }
    };
    struct Case {
        float db;
        bool fill;  // strokes 60 ms apart in place of the bursts
        std::size_t hits, hitsAlike;  // with the rule, and with every trigger alike
    };
    // Quiet: ten bursts' twenty triggers, the first eight learning the level.
    const Case cases[] = {{-12.0f, false, 10, 20}, {-30.0f, false, 6, 12}, {-12.0f, true, 20, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.db << " dBFS" << (c.fill ? ", a fill" : ""));
        std::vector<float> take(static_cast<std::size_t>(11 * kBeat), 0.0f);
        std::vector<std::int64_t> strokes;
        for (std::int64_t k = 0; k < 10; ++k) {
            strokes.push_back(2000 + k * kBeat);
            if (c.fill)
                strokes.push_back(strokes.back() + static_cast<std::int64_t>(0.06f * kRate));
        }
        const std::vector<float> stroke = clickAtPeak(kRate, 1u, c.db);
        for (const std::int64_t at : strokes)
            if (c.fill)
                mixIn(take, stroke, at);
            else
                burst(take, at, c.db);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 3);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), c.hits);
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[strokes.size() - hits.size() + i]), 8.0)
                << "hit " << i;
        config.againWithin = 0;
        EXPECT_EQ(monoTriggers(config, take).size(), c.hitsAlike) << "with every trigger alike";
    }
    // A drum track played into the lane: a snare 40 ms after a kick rises
    // less than 2 dB over the kick's tail, yet it is a stroke of its own (its
    // onset 45 ms after the kick's).
    std::vector<test::DrumHit> drums;
    for (int k = 0; k < 8; ++k)
        drums.push_back({0.25 * k, k % 2 == 0 ? test::Drum::Kick : test::Drum::Snare, k % 3 == 0 ? 0.5f : 0.9f});
    drums.push_back({1.04, test::Drum::Snare, 0.7f});
    const std::vector<float> track = test::makeDrumTrack(kRate, 2.0, drums).samples;
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    const auto snareFound = [&](const DetectorBConfig& cf) {
        const std::vector<TriggerEvent> t = monoTriggers(cf, track);
        return std::any_of(t.begin(), t.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - static_cast<std::int64_t>(1.045 * kRate)) <= 240; });
    };
    EXPECT_TRUE(snareFound(config));
}

// A tom mic hears the kit's bleed for its first six seconds, a loud stroke's
// (the kick's, the back beat's) 10 dB over the quieter ones, all under the
// fixed floor, then tom fills 18 dB over the loud bleed, the bleed going on.
// The lane's level, learnt from the bleed, put its floor under the loud
// bleed, which gave hits until the first tom. The same take 6 dB quieter and
// 8 dB louder gives the toms alone too.
TEST(OnsetDetectorB, ATomMicThatOpensOnTheKitsBleedWaitsForItsOwnToms)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kStep = 12000;  // a quarter second
    constexpr std::int64_t kFirstTom = 24;
    const auto takeAt = [&](float offset) {
        std::vector<float> take(static_cast<std::size_t>(40 * kStep), 0.0f);
        std::vector<std::int64_t> toms;
        std::uint32_t seed = 1u;
        for (std::int64_t k = 0; k < 40; ++k) {
            const std::int64_t at = 2000 + k * kStep;
            const bool fill = k >= kFirstTom && k % 8 < 2;
            if (fill) {
                for (std::int64_t s = 0; s < 2; ++s) {
                    mixIn(take, clickAtPeak(kRate, seed++, offset - 16.0f - 2.0f * static_cast<float>(s)), at + s * kStep / 2);
                    toms.push_back(at + s * kStep / 2);
                }
                continue;
            }
            mixIn(take, clickAtPeak(kRate, seed++, offset + (k % 2 == 0 ? -34.0f - 0.5f * static_cast<float>(k % 4) : -44.0f)), at);
        }
        return std::make_pair(take, toms);
    };
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    ASSERT_GT(config.ownRise, 0.0f);
    for (const float offset : {-6.0f, 0.0f, 8.0f}) {
        SCOPED_TRACE(testing::Message() << offset << " dB");
        const auto [take, toms] = takeAt(offset);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), toms.size());
        for (std::size_t i = 0; i < toms.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(toms[i]), 8.0) << "hit " << i;
        if (offset != 0.0f)
            continue;
        DetectorBConfig without = config;
        without.ownRise = 0.0f;
        const std::vector<TriggerEvent> before = monoTriggers(without, take);
        EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const TriggerEvent& e) { return e.onset < toms.front() - 100; }))
            << "without the rule";
    }
}

// A tom whose ring falls 250 dB a second (a tight, damped tom) struck with
// a dull stick (no high band to speak of over the ring): four loud
// strokes 600 ms apart teach the lane how fast it rings down, then a loud
// stroke and a soft one 70 ms after it on the same tom, 6 dB under, then a
// last loud stroke whose ring sounds alone. Each stroke is one hit and the
// ring none. With the hold level falling at decay G alone (72 dB a second)
// the soft stroke still lay under the loud one's hold and was lost.
TEST(OnsetDetectorB, ASoftTomStrokeAfterALoudOneOnTheSameTomIsHeard)
{
    constexpr float kRate = 44100.0f;
    const auto tom = [&](float db, float phase) {
        std::vector<float> x(static_cast<std::size_t>(0.4f * kRate), 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            const float ring = std::pow(10.0f, -250.0f * t / 20.0f) * std::min(1.0f, t / 0.0005f);
            x[i] = ring * std::sin(6.2831853f * 110.0f * t + phase);
        }
        return atPeak(std::move(x), db);
    };
    std::vector<float> take(static_cast<std::size_t>(4.0f * kRate), 0.0f);
    std::vector<std::int64_t> strokes;
    for (int k = 0; k < 5; ++k)
        strokes.push_back(static_cast<std::int64_t>((0.1f + 0.6f * static_cast<float>(k)) * kRate));
    const std::int64_t soft = strokes.back() + static_cast<std::int64_t>(0.07f * kRate);
    strokes.push_back(soft);
    strokes.push_back(strokes.back() + static_cast<std::int64_t>(0.6f * kRate));
    for (std::size_t i = 0; i < strokes.size(); ++i)
        mixIn(take, tom(strokes[i] == soft ? -12.0f : -6.0f, 0.7f * static_cast<float>(i)), strokes[i]);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    const std::vector<TriggerEvent> hits = monoTriggers(config, take);
    ASSERT_EQ(hits.size(), strokes.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 8.0) << "stroke " << i;
    config.ringFollow = 0.0f;
    const std::vector<TriggerEvent> without = monoTriggers(config, take);
    EXPECT_TRUE(std::none_of(without.begin(), without.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - soft) <= 8; }))
        << "with the hold at decay G alone";
}

// A tom that rings long, struck at `at`: a dull stick (4 ms of low-passed
// noise, stickGain) over a body of two modes, `low` and 153 Hz, each beating
// against a partial 3 Hz above it as the ring falls 12 dB a second.
void addRingingTom(std::vector<float>& x, std::int64_t at, float rate, float db, std::uint32_t seed, float stickGain, float low)
{
    std::minstd_rand noise(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float g = std::pow(10.0f, db / 20.0f);
    float stick = 0.0f;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(1.8f * rate) && at + i < static_cast<std::int64_t>(x.size()); ++i) {
        const float t = static_cast<float>(i) / rate;
        const float ring = std::pow(10.0f, -12.0f * t / 20.0f) * (0.6f + 0.4f * std::exp(-t / 0.04f));
        const auto beating = [t](float f) { return std::sin(6.2831853f * f * t) + 0.6f * std::sin(6.2831853f * (f + 3.0f) * t); };
        stick += 0.3f * (u(noise) - stick);
        x[static_cast<std::size_t>(at + i)] += g * (0.5f * ring * (beating(low) + 0.5f * beating(153.0f)) + stickGain * std::exp(-t / 0.004f) * stick);
    }
}

// A tom that rings long: a dull stick's attack (4 ms of low-passed noise)
// over a body of two modes, 96 and 153 Hz, each beating against a partial
// 3 Hz above it as the ring falls 12 dB a second, so the ring swells past
// the lane's decayed hold level again and again for a second after each
// stroke, 7 dB darker than the strokes. Six strokes 1.5 s apart are six
// hits; a fill of four strokes 120 ms apart on that ring, four. Without the rule
// the ring's swells gave hits of their own.
TEST(OnsetDetectorB, ALongRingingTomsSwellsAreNoHitsAndItsFillsAre)
{
    constexpr float kRate = 48000.0f;
    const auto stroke = [&](std::vector<float>& x, std::int64_t at, float db, std::uint32_t seed) {
        addRingingTom(x, at, kRate, db, seed, 0.2f, 96.0f);
    };
    constexpr std::size_t kAlone = 6;
    const auto apart = static_cast<std::int64_t>(1.5f * kRate);
    std::vector<float> take(static_cast<std::size_t>((kAlone + 1) * apart + static_cast<std::int64_t>(kRate)), 0.0f);
    std::vector<std::int64_t> strokes;
    std::uint32_t seed = 1u;
    for (std::size_t k = 0; k <= kAlone; ++k)
        strokes.push_back(2000 + static_cast<std::int64_t>(k) * apart);
    for (std::int64_t k = 1; k < 4; ++k)
        strokes.push_back(strokes[kAlone] + k * static_cast<std::int64_t>(0.12f * kRate));
    for (std::size_t k = 0; k < strokes.size(); ++k)
        stroke(take, strokes[k], k < kAlone ? -12.0f - static_cast<float>(k % 3) : -14.0f + static_cast<float>(k - kAlone), seed++);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    ASSERT_GT(config.ringDarker, 0.0f);
    const std::vector<TriggerEvent> hits = monoTriggers(config, take);
    ASSERT_EQ(hits.size(), strokes.size());
    // Within a millisecond: a stroke on the ring is placed where it leaves it.
    for (std::size_t i = 0; i < strokes.size(); ++i)
        EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 48.0) << "stroke " << i;
    config.ringDarker = 0.0f;
    EXPECT_GT(monoTriggers(config, take).size(), strokes.size()) << "without the rule";
}

// Eight loud strokes on a ringing tom 1.5 s apart in a take of 15 s, the
// lane learnt before the stroke a test adds; their starts in `strokes`.
std::vector<float> learntRingingTom(float rate, std::vector<std::int64_t>& strokes, std::uint32_t& seed)
{
    const auto apart = static_cast<std::int64_t>(1.5f * rate);
    std::vector<float> take(static_cast<std::size_t>(10 * apart), 0.0f);
    for (std::int64_t k = 0; k < 8; ++k) {
        strokes.push_back(2000 + k * apart);
        addRingingTom(take, strokes.back(), rate, -12.0f, seed++, 0.2f, 96.0f);
    }
    return take;
}

// A stroke on its own tom while it still rings, 90 ms after the last: a
// soft stick (its high band a few times the ring's, a small share of the
// level) over a body whose lowest mode (55-60 Hz) swells through its first
// half wave, so the input's level stands over the ring's hold only well
// into the attack. Eight strokes 1.5 s apart learn the lane first. Its hit
// lies within a millisecond of the stroke; placed by its level alone, the
// trigger came late and was judged by its dark body, a ring: no hit there.
TEST(OnsetDetectorB, AStrokeOnItsOwnRingingTomIsPlacedAtItsStick)
{
    constexpr float kRate = 48000.0f;
    struct Case {
        float lowHz, db;
    };
    for (const Case c : {Case{55.0f, -9.0f}, Case{60.0f, -10.0f}}) {
        SCOPED_TRACE(testing::Message() << c.lowHz << " Hz, " << c.db << " dB");
        std::vector<std::int64_t> strokes;
        std::uint32_t seed = 1u;
        std::vector<float> take = learntRingingTom(kRate, strokes, seed);
        strokes.push_back(strokes.back() + static_cast<std::int64_t>(0.09f * kRate));
        addRingingTom(take, strokes.back(), kRate, c.db, seed++, 0.05f, c.lowHz);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 3);
        ASSERT_GT(config.ringStrokeShare, 0.0f);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 48.0) << "stroke " << i;
        config.ringStrokeShare = 0.0f;
        const std::vector<TriggerEvent> before = monoTriggers(config, take);
        EXPECT_TRUE(std::none_of(before.begin(), before.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - strokes.back()) <= 48; }))
            << "placed by its level";
    }
}

// A stroke on its own tom while it still rings, 90 ms after the last, whose
// stick clicks 1 or 1.4 ms before the stroke's loud attack (as some sampled
// toms do): the click's high band rises over the ring's, but less than 6x.
// Its hit lies within 0.3 ms of the click; with the rise measured over the
// 1 ms before it, the click hid the attack's rise too and the hit came
// after the attack began.
TEST(OnsetDetectorB, AStrokeOnARingingTomIsPlacedAtTheClickBeforeItsLoudWave)
{
    constexpr float kRate = 48000.0f;
    for (const float leadMs : {1.0f, 1.4f}) {
        SCOPED_TRACE(testing::Message() << leadMs << " ms");
        std::vector<std::int64_t> strokes;
        std::uint32_t seed = 1u;
        std::vector<float> take = learntRingingTom(kRate, strokes, seed);
        const std::int64_t click = strokes.back() + static_cast<std::int64_t>(0.09f * kRate);
        const auto lead = static_cast<std::int64_t>(leadMs / 1000.0f * kRate);
        strokes.push_back(click);
        std::minstd_rand noise(99u);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (std::int64_t i = 0; i < lead; ++i)
            take[static_cast<std::size_t>(click + i)] += 0.01f * std::exp(-static_cast<float>(i) / (0.0003f * kRate)) * u(noise);
        addRingingTom(take, click + lead, kRate, -10.0f, seed++, 0.2f, 96.0f);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 3);
        ASSERT_GT(config.ringStrokeLeadMs, 0.0f);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        EXPECT_NEAR(static_cast<double>(hits.back().onset), static_cast<double>(click), 14.0);
        config.ringStrokeLeadMs = 0.0f;
        const std::vector<TriggerEvent> before = monoTriggers(config, take);
        const auto near = std::find_if(before.begin(), before.end(), [&](const TriggerEvent& e) { return std::llabs(e.onset - click) <= 480; });
        ASSERT_NE(near, before.end());
        EXPECT_GE(near->onset, click + lead) << "measured over the click";
    }
}

// addRingingTom's stroke opened slowly, as some sampled toms open: from
// `at` (2 % of the stroke's peak) a rise evenly in dB to 10 % of it over
// openMs, then the stroke. openMs 0: the stroke at `at`.
void addSlowOpeningTom(std::vector<float>& x, std::int64_t at, float rate, float db, std::uint32_t seed, float openMs)
{
    std::vector<float> tom(static_cast<std::size_t>(1.8f * rate), 0.0f);
    addRingingTom(tom, 0, rate, db, seed, 0.2f, 96.0f);
    float peak = 0.0f;
    for (const float v : tom)
        peak = std::max(peak, std::fabs(v));
    const auto n = static_cast<std::int64_t>(openMs / 1000.0f * rate);
    for (std::int64_t j = 0; j < n; ++j)
        x[static_cast<std::size_t>(at + j)] += 0.02f * peak * std::pow(5.0f, static_cast<float>(j) / static_cast<float>(n));
    mixIn(x, tom, at + n);
}

// Four tom strokes 2 s apart, each over silence, then one 90 ms after the
// last on its ring. A tom that opens over a millisecond: its stroke on the
// ring lies within 0.3 ms of its opening (the lane learnt the opening from
// the strokes heard clearly); without the rule its opening lay whole under
// the ring and its hit came at the attack, a millisecond late. A tom that
// opens at once: every hit as without the rule.
TEST(OnsetDetectorB, ATomThatOpensSlowlyIsPlacedAtItsOpeningOverItsRing)
{
    constexpr float kRate = 48000.0f;
    for (const float openMs : {1.0f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << "opening " << openMs << " ms");
        const auto apart = static_cast<std::int64_t>(2.0f * kRate);
        std::vector<float> take(static_cast<std::size_t>(6 * apart), 0.0f);
        std::vector<std::int64_t> strokes;
        std::uint32_t seed = 1u;
        for (std::int64_t k = 0; k < 4; ++k)
            strokes.push_back(2000 + k * apart);
        strokes.push_back(strokes.back() + static_cast<std::int64_t>(0.09f * kRate));
        for (const std::int64_t at : strokes)
            addSlowOpeningTom(take, at, kRate, at == strokes.back() ? -10.0f : -12.0f, seed++, openMs);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 3);
        ASSERT_GT(config.openingLeastMs, 0.0f);
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 14.0) << "stroke " << i;
        config.openingLeastMs = 0.0f;
        const std::vector<TriggerEvent> before = monoTriggers(config, take);
        ASSERT_EQ(before.size(), hits.size());
        if (openMs > 0.0f) {
            EXPECT_GE(before.back().onset, strokes.back() + static_cast<std::int64_t>(0.0008f * kRate)) << "without the rule";
        } else {
            for (std::size_t i = 0; i < hits.size(); ++i)
                EXPECT_EQ(hits[i].onset, before[i].onset) << "stroke " << i;
        }
    }
}

// A tom mic that hears only a kick's dark bleed for its first seconds (a
// 60 Hz thump, 36 dB down, every half second) learns its level and
// brightness from it. Then a sixteenth-note fill across two toms, the first
// still ringing under the second: every stroke is one hit at its stick. With
// the learnt bleed kept, the fill's strokes, 20 dB over it and far brighter,
// were taken for another drum's bleed.
TEST(OnsetDetectorB, AFillAcrossTwoTomsAfterTheKicksBleedAloneIsEveryStroke)
{
    constexpr float kRate = 48000.0f;
    const auto half = static_cast<std::int64_t>(0.5f * kRate), sixteenth = static_cast<std::int64_t>(0.125f * kRate);
    std::vector<float> take(static_cast<std::size_t>(14 * half), 0.0f);
    for (std::int64_t k = 0; k < 10; ++k)
        mixIn(take, kickBleed(kRate, -36.0f - static_cast<float>(k % 3)), 2000 + k * half);
    // Each tom: a stick of 4 ms of noise over a body ringing 150 ms.
    std::vector<std::int64_t> strokes;
    std::minstd_rand noise(1u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::int64_t k = 0; k < 4; ++k) {
        strokes.push_back(2000 + 10 * half + k * sixteenth);
        std::vector<float> tom(static_cast<std::size_t>(0.6f * kRate), 0.0f);
        for (std::size_t i = 0; i < tom.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            tom[i] = 0.5f * std::exp(-t / 0.15f) * std::sin(6.2831853f * (k < 2 ? 140.0f : 95.0f) * t) +
                     0.9f * std::exp(-t / 0.004f) * u(noise);
        }
        mixIn(take, atPeak(std::move(tom), -14.0f - static_cast<float>(k % 2)), strokes.back());
    }
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    ASSERT_GT(config.relearnOver, 0.0f);
    const auto fillHits = [&](const DetectorBConfig& cf) {
        std::vector<TriggerEvent> hits = monoTriggers(cf, take);
        std::erase_if(hits, [&](const TriggerEvent& e) { return e.onset < strokes.front() - 100; });
        return hits;
    };
    const std::vector<TriggerEvent> hits = fillHits(config);
    ASSERT_EQ(hits.size(), strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i)
        EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 48.0) << "stroke " << i;
    config.relearnOver = 0.0f;
    EXPECT_LT(fillHits(config).size(), strokes.size()) << "without the rule";
}

// A quiet tom mic: the kick's bleed for six seconds, a fill of four strokes
// under the fixed floor (before the lane has learnt its level), the kick's
// bleed on after it. Every stroke is a hit, the bleed none; at the fixed floor
// alone the fill's first strokes were lost. A take may also open with seconds
// of silence, of the mic's own noise or of a quiet verse before the kit comes
// in loud: its first loud bleed, far over what came before, is no tom. The
// kick's bleed is told from a tom by its dark hold (no stick).
TEST(OnsetDetectorB, AQuietTomMicsFirstFillIsEveryStrokeBeforeItsLevelIsLearnt)
{
    constexpr float kRate = 48000.0f;
    struct Case {
        const char* name;
        float quietSeconds, noise, verseDb, bleedDb, tomDb;
        bool fill, bleedStandsOver;  // bleedStandsOver: the first loud bleed stands quietOver over what came before
    };
    // verseDb 0: no verse.
    const Case cases[] = {
        {"bleed from the start", 0.0f, 0.0f, 0.0f, -50.0f, -30.0f, true, false},
        {"six seconds of silence first", 6.0f, 0.0f, 0.0f, -42.0f, -28.0f, true, false},
        {"six seconds of the mic's noise first", 6.0f, 0.0003f, 0.0f, -42.0f, -28.0f, true, true},
        {"a quiet verse first, no tom", 8.0f, 0.0f, -60.0f, -42.0f, 0.0f, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto half = static_cast<std::int64_t>(0.5f * kRate), sixteenth = static_cast<std::int64_t>(0.125f * kRate);
        const auto start = static_cast<std::int64_t>(k.quietSeconds * kRate) + 2000;
        std::vector<float> take(static_cast<std::size_t>(start + 20 * half), 0.0f);
        std::minstd_rand noise(1u);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& x : take)
            x = k.noise * u(noise);
        if (k.verseDb < 0.0f) {
            // The verse: the kick's bleed on every beat, a soft hat's between.
            for (std::int64_t b = 0; 2000 + (b + 1) * half <= start; ++b) {
                mixIn(take, kickBleed(kRate, k.verseDb - static_cast<float>(b % 3)), 2000 + b * half);
                std::vector<float> hat(static_cast<std::size_t>(0.05f * kRate), 0.0f);
                for (std::size_t i = 0; i < hat.size(); ++i)
                    hat[i] = std::exp(-static_cast<float>(i) / (0.01f * kRate)) * u(noise);
                mixIn(take, atPeak(std::move(hat), k.verseDb), 2000 + b * half + half / 2);
            }
        }
        for (std::int64_t b = 0; b < 20; ++b) {
            if (k.fill && (b == 12 || b == 13))
                continue;
            mixIn(take, kickBleed(kRate, k.bleedDb - static_cast<float>(b % 3)), start + b * half);
        }
        std::vector<std::int64_t> strokes;
        for (std::int64_t s = 0; k.fill && s < 4; ++s) {
            strokes.push_back(start + 12 * half + s * sixteenth);
            std::vector<float> tom(static_cast<std::size_t>(0.6f * kRate), 0.0f);
            for (std::size_t i = 0; i < tom.size(); ++i) {
                const float t = static_cast<float>(i) / kRate;
                tom[i] = 0.5f * std::exp(-t / 0.15f) * std::sin(6.2831853f * 120.0f * t) + 0.9f * std::exp(-t / 0.004f) * u(noise);
            }
            mixIn(take, atPeak(std::move(tom), k.tomDb - static_cast<float>(s % 2)), strokes.back());
        }
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        trackLaneFloor(config, 3);
        ASSERT_GT(config.quietOver, 0.0f);
        ASSERT_LT(k.fill ? k.tomDb : k.bleedDb, 20.0f * std::log10(config.threshold / config.gain));
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size());
        for (std::size_t i = 0; i < strokes.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i]), 48.0) << "stroke " << i;
        if (k.bleedStandsOver) {
            DetectorBConfig levelOnly = config;
            levelOnly.quietLowestHz = 0.0f;
            EXPECT_GT(monoTriggers(levelOnly, take).size(), strokes.size()) << "by the level alone";
        }
        if (k.fill) {
            config.quietOver = 0.0f;
            EXPECT_LT(monoTriggers(config, take).size(), strokes.size()) << "without the rule";
        }
    }
}

// Quiet cymbal mics, every stroke under the fixed floor: a ride that comes in
// after seconds of the kick's bleed, its first strokes rising over a second
// (each masked the next when counted at once); a take's first crash on its
// first beat, over the mic's noise; a ride mic that hears only the kick's
// bleed, far over the noise before it, which a cymbal's bright hold tells
// apart.
TEST(OnsetDetectorB, AQuietCymbalMicsStrokesAreHeardBeforeItsLevelIsLearnt)
{
    constexpr float kRate = 48000.0f;
    struct Case {
        const char* name;
        std::int32_t lane;
        float bleedFrom, bleedDb;    // the kick's bleed on every half second from bleedFrom s; bleedDb 0: none
        float strokesFrom, apart;    // the cymbal's strokes from strokesFrom s, apart s apart
        std::int32_t strokes;
        float firstDb, riseDb, topDb;  // first stroke, rising riseDb a stroke up to topDb
        std::int32_t lost;             // strokes heard before the level can be
    };
    const Case cases[] = {
        {"a ride rising in after the kick's bleed", 4, 0.0f, -58.0f, 6.0f, 0.25f, 24, -56.0f, 4.0f, -40.0f, 2},
        {"a take's first crash on its first beat", 5, 0.0f, 0.0f, 0.05f, 2.0f, 5, -35.0f, 0.0f, -35.0f, 0},
        {"the kick's bleed alone after the mic's noise", 4, 6.0f, -45.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<float> take(static_cast<std::size_t>(14.0f * kRate), 0.0f);
        std::minstd_rand noise(7u);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (float& x : take)
            x = 0.0003f * u(noise);  // the mic's own noise, -70 dBFS
        if (k.bleedDb < 0.0f)
            for (float at = k.bleedFrom; at + 0.5f < 14.0f; at += 0.5f)
                mixIn(take, kickBleed(kRate, k.bleedDb), static_cast<std::int64_t>(at * kRate));
        std::vector<std::int64_t> strokes;
        for (std::int32_t s = 0; s < k.strokes; ++s) {
            strokes.push_back(static_cast<std::int64_t>((k.strokesFrom + static_cast<float>(s) * k.apart) * kRate));
            // Differenced noise: a cymbal's bright hold.
            std::vector<float> cymbal(static_cast<std::size_t>(0.4f * kRate), 0.0f);
            float last = 0.0f;
            for (std::size_t i = 0; i < cymbal.size(); ++i) {
                const float n = u(noise);
                cymbal[i] = std::exp(-static_cast<float>(i) / (0.12f * kRate)) * (n - last);
                last = n;
            }
            mixIn(take, atPeak(std::move(cymbal), std::min(k.topDb, k.firstDb + k.riseDb * static_cast<float>(s))), strokes.back());
        }
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        holdLaneRing(config, k.lane);
        trackLaneFloor(config, k.lane);
        ASSERT_GT(config.quietOver, 0.0f);
        const float loudest = std::max(k.strokes > 0 ? k.topDb : -120.0f, k.bleedDb < 0.0f ? k.bleedDb : -120.0f);
        ASSERT_LT(loudest, 20.0f * std::log10(config.threshold / config.gain));
        const std::vector<TriggerEvent> hits = monoTriggers(config, take);
        ASSERT_EQ(hits.size(), strokes.size() - static_cast<std::size_t>(k.lost));
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR(static_cast<double>(hits[i].onset), static_cast<double>(strokes[i + static_cast<std::size_t>(k.lost)]), 48.0)
                << "stroke " << i + static_cast<std::size_t>(k.lost);
        if (k.lane == 4 && k.strokes > 0) {
            DetectorBConfig atOnce = config;
            atOnce.quietLagSeconds = 0.0f;
            EXPECT_LT(monoTriggers(atOnce, take).size(), strokes.size() / 2) << "its own strokes counted at once";
        }
        if (k.lane == 5) {
            DetectorBConfig later = config;
            later.quietListenSeconds = 4.0f;
            EXPECT_TRUE(monoTriggers(later, take).empty()) << "listening for 4 s first";
        }
        if (k.strokes == 0) {
            DetectorBConfig levelOnly = config;
            levelOnly.quietLowestHz = 0.0f;
            EXPECT_FALSE(monoTriggers(levelOnly, take).empty()) << "by the level alone";
        }
    }
}

// A tom played loud, then about 11 dB softer (just under the lane's floor).
// Its soft strokes are darker, the softest 16 dB darker than the loud ones
// (the stick's click is quieter beside the drum's tone) but near the soft
// strokes the lane took before them; a sound as quiet and far darker still
// (another drum's low bleed, no stick at all) is no stroke. Weighed against
// the loud strokes' brightness alone, the darkest soft strokes were taken
// for bleed.
TEST(OnsetDetectorB, ATomsSoftStrokesAreWeighedAgainstItsStrokesAtTheirLevel)
{
    constexpr float kRate = 44100.0f;
    const auto stroke = [&](std::vector<float>& x, std::int64_t at, float db, float stick, std::uint32_t seed) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        const float g = std::pow(10.0f, db / 20.0f);
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.3f * kRate) && at + i < static_cast<std::int64_t>(x.size()); ++i) {
            const float t = static_cast<float>(i) / kRate;
            x[static_cast<std::size_t>(at + i)] +=
                g * (std::exp(-t / 0.06f) * std::sin(6.2831853f * 120.0f * t) + stick * std::exp(-t / 0.003f) * u(noise));
        }
    };
    struct Stroke {
        float db, stick;
        bool hit;
    };
    const std::vector<Stroke> strokes{{-12.0f, 1.0f, true},  {-12.0f, 1.0f, true},  {-12.0f, 1.0f, true},  {-12.0f, 1.0f, true},
                                      {-21.0f, 0.35f, true}, {-21.0f, 0.35f, true}, {-21.0f, 0.35f, true}, {-21.0f, 0.12f, true},
                                      {-21.0f, 0.0f, false}, {-21.0f, 0.12f, true}, {-12.0f, 1.0f, true},  {-21.0f, 0.12f, true}};
    const auto apart = static_cast<std::int64_t>(0.4f * kRate);
    std::vector<float> take(static_cast<std::size_t>(static_cast<std::int64_t>(strokes.size() + 1) * apart), 0.0f);
    std::vector<std::int64_t> expected;
    for (std::size_t k = 0; k < strokes.size(); ++k) {
        const std::int64_t at = 2000 + static_cast<std::int64_t>(k) * apart;
        stroke(take, at, strokes[k].db, strokes[k].stick, 40u + static_cast<std::uint32_t>(k));
        if (strokes[k].hit)
            expected.push_back(at);
    }
    expectHitsAtStrokes(take, expected, {3}, kRate);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    ASSERT_GT(config.levelNear, 0.0f);
    config.levelNear = 0.0f;
    EXPECT_LT(monoTriggers(config, take).size(), expected.size()) << "against the loud strokes alone";
}

// A tom struck softly opens slower than its hard strokes: on a clean mic,
// after three hard strokes 1 s apart, one soft stroke whose faint stick
// leaves it 5 dB darker than them peaks 11 dB under them 6 ms in, 16 dB under
// over the lane's hold (3 dB short of the floor's rescue). Waited for, it is
// a hit at its start. The kick's bleed at its level, at the same place,
// stays none; so does the soft stroke judged at its hold's end.
TEST(OnsetDetectorB, ATomsSoftStrokeThatOpensSlowlyOnACleanMicIsAHit)
{
    constexpr float kRate = 44100.0f;
    const auto stroke = [&](float openMs, float stick, float peakDb, std::uint32_t seed) {
        std::minstd_rand noise(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> x(static_cast<std::size_t>(0.3f * kRate), 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            const float open = std::pow(std::min(1.0f, 1000.0f * t / openMs), openMs > 1.0f ? 1.5f : 1.0f);
            x[i] = open * std::exp(-t / 0.08f) * std::sin(6.2831853f * 200.0f * t) + stick * std::exp(-t / 0.002f) * u(noise);
        }
        return atPeak(std::move(x), peakDb);
    };
    const auto apart = static_cast<std::int64_t>(kRate);
    const std::int64_t last = 2000 + 3 * apart;
    const auto takeWith = [&](const std::vector<float>& fourth) {
        std::vector<float> take(static_cast<std::size_t>(last + apart), 0.0f);
        for (std::int64_t k = 0; k < 3; ++k)
            mixIn(take, stroke(0.5f, 0.5f, -6.0f, 70u + static_cast<std::uint32_t>(k)), 2000 + k * apart);
        mixIn(take, fourth, last);
        return take;
    };
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);
    struct Case {
        const char* name;
        std::vector<float> fourth;
        bool hit;
    };
    const Case cases[] = {{"the soft stroke", stroke(6.0f, 0.1f, -17.0f, 80u), true},
                          {"the kick's bleed at its level", kickBleed(kRate, -17.0f), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TriggerEvent> hits = monoTriggers(config, takeWith(c.fourth));
        ASSERT_EQ(hits.size(), c.hit ? 4u : 3u);
        if (c.hit)
            EXPECT_NEAR(static_cast<double>(hits[3].onset), static_cast<double>(last), 8.0);
    }
    config.swellWindow = 0;
    EXPECT_EQ(monoTriggers(config, takeWith(cases[0].fourth)).size(), 3u) << "judged at its hold's end";
}

// A snare's softest stroke on a clean mic's silence, after six hard ones: it
// swells for 60 ms to its peak 20 dB under theirs (just over the lane's
// floor less its rescue), its first 10 ms under 30 dB. Judged over its
// first 10 ms it was under the floor and gave nothing; waited for, it is a
// soft hit at its start. The same swell 3 dB quieter stays no hit.
TEST(OnsetDetectorB, ASnaresSoftStrokeThatSwellsOutOfSilenceIsASoftHit)
{
    constexpr float kRate = 44100.0f;
    const auto apart = static_cast<std::int64_t>(0.25f * kRate);
    const std::int64_t swellAt = 2000 + 6 * apart + static_cast<std::int64_t>(0.6f * kRate);
    const auto takeWith = [&](float swellDb) {
        std::vector<float> take(static_cast<std::size_t>(swellAt + static_cast<std::int64_t>(0.4f * kRate)), 0.0f);
        for (std::int64_t k = 0; k < 6; ++k)
            mixIn(take, clickAtPeak(kRate, 60u + static_cast<std::uint32_t>(k), -6.0f), 2000 + k * apart);
        std::minstd_rand noise(7u);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> swell(static_cast<std::size_t>(0.3f * kRate), 0.0f);
        for (std::size_t i = 0; i < swell.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            const float db = t < 0.06f ? -14.0f + 14.0f * t / 0.06f : -40.0f * (t - 0.06f);
            swell[i] = std::pow(10.0f, db / 20.0f) * u(noise);
        }
        mixIn(take, atPeak(swell, swellDb), swellAt);
        return take;
    };
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 1);
    ASSERT_GT(config.swellWindow, config.judgeWindow);
    const std::vector<TriggerEvent> hits = monoTriggers(config, takeWith(-26.0f));
    ASSERT_EQ(hits.size(), 7u);
    EXPECT_NEAR(static_cast<double>(hits[6].onset), static_cast<double>(swellAt), 44.0);
    EXPECT_LT(hits[6].level, 0.15f * hits[5].level) << "a soft hit";
    EXPECT_EQ(monoTriggers(config, takeWith(-29.0f)).size(), 6u);
    config.swellWindow = 0;
    EXPECT_EQ(monoTriggers(config, takeWith(-26.0f)).size(), 6u) << "judged over its first 10 ms";
}

// A kick at -12 dBFS whose attack comes after 5 ms of low noise (-44 dBFS, a
// mic's rumble or another drum's bleed), once nine kicks have learnt the
// lane's level: with the sample tests at the minimum (-57 dBFS) the noise
// began a hold that waited for the attack's peak, and the onset was the
// noise's, 5 ms early; 10 dB under the learnt floor (-37 dBFS here) the
// attack starts the hold.
TEST(OnsetDetectorB, NoiseJustBeforeAKicksAttackDoesNotMoveItsOnset)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 24000;
    constexpr std::int64_t kLead = 240;  // 5 ms
    std::vector<float> take(static_cast<std::size_t>(11 * kBeat), 0.0f);
    std::vector<std::int64_t> own;
    for (std::int64_t k = 0; k < 10; ++k) {
        const std::int64_t at = 2000 + k * kBeat;
        mixIn(take, clickAtPeak(kRate, 10u + static_cast<std::uint32_t>(k), -12.0f), at);
        own.push_back(at);
    }
    std::minstd_rand noise(3u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const float g = std::pow(10.0f, -44.0f / 20.0f);
    for (std::int64_t i = own.back() - kLead; i < own.back(); ++i)
        take[static_cast<std::size_t>(i)] += g * u(noise);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 0);
    ASSERT_GT(config.sampleBelow, 0.0f);
    const auto lastWith = [&](const DetectorBConfig& cf) {
        const std::vector<TriggerEvent> t = monoTriggers(cf, take);
        return t.empty() ? std::int64_t{-1} : t.back().onset;
    };
    EXPECT_NEAR(static_cast<double>(lastWith(config)), static_cast<double>(own.back()), 8.0);
    config.sampleBelow = 0.0f;

    EXPECT_LT(lastWith(config), own.back() - kLead / 2) << "the sample tests at the minimum";
}

// Loud kicks after silence, each rising out of a faint beater lead-in (5 ms,
// growing with the square of time to a tenth of the hit's peak) before its
// attack, once the lane's level is learnt. The sample tests run 25 dB under
// the hits, so each triggers early in the lead-in; 2 % of the level there lay
// near its start, and the onset came about 1.7 ms before the hit reaches 2 %
// of its peak. On the kick, snare and toms lanes, at -6 and -20 dBFS.
TEST(OnsetDetectorB, ALoudHitAfterSilenceStartsWhereItReachesTwoPercentOfItsPeak)
{
    constexpr float kRate = 44100.0f;
    constexpr std::int64_t kBeat = 22050;
    constexpr std::int64_t kLead = 220;  // 5 ms
    for (const std::int32_t lane : {0, 1, 3}) {
        for (const float peakDb : {-6.0f, -20.0f}) {
            std::vector<float> take(static_cast<std::size_t>(11 * kBeat), 0.0f);
            std::vector<std::int64_t> reach;  // each hit's first sample at 2 % of its peak
            for (std::int64_t k = 0; k < 10; ++k) {
                const std::int64_t at = 4000 + k * kBeat;
                std::vector<float> hit = clickAtPeak(kRate, 20u + static_cast<std::uint32_t>(k), peakDb);
                const float peak = std::pow(10.0f, peakDb / 20.0f);
                std::vector<float> lead(static_cast<std::size_t>(kLead));
                for (std::int64_t i = 0; i < kLead; ++i) {
                    const float t = static_cast<float>(i) / static_cast<float>(kLead);
                    lead[static_cast<std::size_t>(i)] = 0.1f * peak * t * t * std::sin(6.2831853f * 400.0f * static_cast<float>(i) / kRate);
                }
                mixIn(take, lead, at - kLead);
                mixIn(take, hit, at);
                std::int64_t first = at - kLead;
                while (std::fabs(take[static_cast<std::size_t>(first)]) < 0.02f * peak)
                    ++first;
                reach.push_back(first + 1);  // the mono signal is one sample late
            }
            DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
            trackLaneFloor(config, lane);
            const std::vector<TriggerEvent> t = monoTriggers(config, take);
            ASSERT_EQ(t.size(), reach.size()) << "lane " << lane << " at " << peakDb << " dBFS";
            for (std::size_t i = 2; i < t.size(); ++i)
                EXPECT_NEAR(static_cast<double>(t[i].onset), static_cast<double>(reach[i]), 10.0)
                    << "lane " << lane << " at " << peakDb << " dBFS, hit " << i;
        }
    }
}

// A lane takes whatever drum is played into it: the drum track's synthetic
// kicks (a 90 Hz burst at full amplitude from its first sample, 9 ms decay)
// and snares (230 Hz, 6 ms), at gains from 0.35 to 1 and one pair 40 ms
// apart, each over the fixed floor. Every lane, as its wiring configures it,
// gives a hit at each, the cymbal lanes too, whose brightness test would
// take a dark drum for bleed.
TEST(OnsetDetectorB, EveryLaneHearsADrumTracksKicksAndSnaresOverTheFixedFloor)
{
    constexpr float kRate = 48000.0f;
    const auto burst = [kRate](double hz, double decayMs, float peak) {
        std::vector<float> v(1680);  // 35 ms, cut to zero over its last 5 ms
        const int taper = 240;
        for (int i = 0; i < 1680; ++i) {
            const double t = i / static_cast<double>(kRate);
            double g = peak * std::exp(-t * 1000.0 / decayMs);
            if (i >= 1680 - taper)
                g *= static_cast<double>(1680 - 1 - i) / taper;
            v[static_cast<std::size_t>(i)] = static_cast<float>(g * std::cos(2.0 * 3.14159265358979 * hz * t));
        }
        return v;
    };
    const std::vector<float> kick = burst(90.0, 9.0, 0.9f), snare = burst(230.0, 6.0, 0.7f);
    struct Hit {
        std::int64_t at;
        bool snare;
        float gain;
    };
    const Hit hits[] = {{12000, false, 1.0f}, {24000, true, 1.0f},  {36017, false, 0.6f},
                        {48031, true, 0.6f},  {60000, false, 0.35f}, {72050, true, 0.4f},
                        {84000, false, 0.5f}, {84000 + 1920, false, 1.0f}, {100003, false, 0.8f}};
    std::vector<float> track(static_cast<std::size_t>(3 * kRate), 0.0f);
    for (const Hit& h : hits) {
        const std::vector<float>& s = h.snare ? snare : kick;
        for (std::size_t i = 0; i < s.size(); ++i)
            track[static_cast<std::size_t>(h.at) + i] += h.gain * s[i];
    }
    for (std::int32_t lane = 0; lane < 6; ++lane) {
        SCOPED_TRACE(testing::Message() << "lane " << lane);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
        holdLaneRing(config, lane);
        if (laneFloorTrackedByDefault(lane))
            trackLaneFloor(config, lane);
        OnsetDetectorB d;
        d.prepare(config);
        d.retune(config.threshold, config.rearm, true);
        const std::vector<TriggerEvent> found = runAll(d, track, track, 64).triggers;
        ASSERT_EQ(found.size(), std::size(hits));
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR(static_cast<double>(found[i].onset), static_cast<double>(hits[i].at), 8.0) << "hit " << i;
    }
}

// The detector runs on through a stop. A take of loud hits, a stop, then a
// take of hits 24 dB softer: from the playback's start the soft take gives a
// fresh detector's hits, sample for sample; played on without the start the
// loud take's level mutes them.
TEST(OnsetDetectorB, APlaybackAfterAStopGivesAFreshDetectorsHits)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;
    const auto takeOf = [&](float db, std::uint32_t seed) {
        std::vector<float> x(static_cast<std::size_t>(18 * kBeat), 0.0f);
        for (std::int64_t k = 0; k < 16; ++k) {
            std::vector<float> c(x.size(), 0.0f);
            addClick(c, 2000 + k * kBeat, kRate, seed + static_cast<std::uint32_t>(k));
            const float g = std::pow(10.0f, db / 20.0f);
            for (std::size_t i = 0; i < c.size(); ++i)
                x[i] += g * c[i];
        }
        return x;
    };
    const std::vector<float> loud = takeOf(-14.0f, 7u);
    const std::vector<float> soft = takeOf(-38.0f, 50u);
    const std::vector<float> stop(24000, 0.0f);
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate);
    trackLaneFloor(config, 1);
    const auto softHits = [&](bool played, bool started) {
        OnsetDetectorB d;
        d.prepare(config);
        if (played) {
            runAll(d, loud, loud, 64);
        } else {
            const std::vector<float> rest(loud.size(), 0.0f);
            runAll(d, rest, rest, 64);
        }
        runAll(d, stop, stop, 64);
        if (started)
            d.startPlayback();
        return runAll(d, soft, soft, 64).triggers;
    };
    // The soft take's first hits, under the fixed floor, learn its level.
    const std::vector<TriggerEvent> fresh = softHits(false, true);
    ASSERT_EQ(fresh.size(), static_cast<std::size_t>(16 - config.learnCount));
    const std::vector<TriggerEvent> after = softHits(true, true);
    ASSERT_EQ(after.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(after[i].onset, fresh[i].onset) << "hit " << i;
        EXPECT_EQ(after[i].end, fresh[i].end) << "hit " << i;
    }
    EXPECT_LT(softHits(true, false).size(), fresh.size());
}

// The level a trigger teaches the tracked floor is its peak over the window
// after its hold, whatever the frame summaries' grid (256 samples, running on
// through a stop). Eight hits learn the lane's level, a softer hit X, a loud
// hit Y just after X's window (inside the grid frame that closes it on the
// first playback), then a hit Z between the floors X would give with and
// without Y's attack. A playback of the take, a stop that moves the grid by
// half a frame, then the take again: the first playback's hits.
TEST(OnsetDetectorB, APlaybackAfterAStopLearnsTheFirstPlaybacksLevel)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kBeat = 12000;
    constexpr std::int64_t kTake = 657 * 256;
    const auto place = [&](std::vector<float>& x, std::int64_t at, float peakDb, std::uint32_t seed) {
        mixIn(x, clickAtPeak(kRate, seed, peakDb), at);
    };
    DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, 64);
    trackLaneFloor(config, 3);  // 10 dB under the lane's level, no wait for the peak
    config.shapeMatch = config.shapeRescue = 0.0f;  // the level alone
    const auto run = [&](const std::vector<float>& take, std::int64_t stop) {
        OnsetDetectorB d;
        d.prepare(config);
        if (stop > 0) {
            runAll(d, take, take, 64);
            const std::vector<float> rest(static_cast<std::size_t>(stop), 0.0f);
            runAll(d, rest, rest, 64);
            d.startPlayback();
        }
        std::vector<TriggerEvent> t = runAll(d, take, take, 64).triggers;
        const std::int64_t shift = stop > 0 ? kTake + stop : 0;  // positions from the take's start
        for (TriggerEvent& e : t) {
            e.onset -= shift;
            e.end -= shift;
        }
        return t;
    };
    std::vector<float> learn(static_cast<std::size_t>(kTake), 0.0f);
    for (std::int64_t k = 0; k < 8; ++k)
        place(learn, 2000 + k * kBeat, -20.0f, 7u + static_cast<std::uint32_t>(k));
    // X where its window ends 40 samples into a grid frame of the first
    // playback; Y 115 samples after that end, in the same frame. The stop's
    // grid closes the window 87 samples after its end, before Y.
    std::vector<float> take = learn;
    place(take, 2000 + 8 * kBeat, -26.0f, 20u);
    const std::vector<TriggerEvent> probe = run(take, 0);
    ASSERT_EQ(probe.size(), 9u);
    const std::int64_t x = 2000 + 8 * kBeat - (probe.back().end + config.floorWindow - 40) % 256;
    take = learn;
    place(take, x, -26.0f, 20u);
    const std::vector<TriggerEvent> placed = run(take, 0);
    ASSERT_EQ(placed.size(), 9u);
    const std::int64_t windowEnd = placed.back().end + config.floorWindow;
    ASSERT_EQ(windowEnd % 256, 40);
    place(take, windowEnd + 115, -6.0f, 21u);
    // Z a second later (Y's slow follower has fallen): 1.5 dB over the floor
    // Y alone gives (3 dB over the lane's level, less 10 dB).
    place(take, windowEnd + 4 * kBeat, -25.5f, 22u);
    const std::vector<TriggerEvent> first = run(take, 0);
    // 24000 samples and a half frame of 256 (the take is whole frames long).
    constexpr std::int64_t kStop = 24000 - 24000 % 256 + 128;
    const std::vector<TriggerEvent> again = run(take, kStop);
    EXPECT_EQ(first.size(), 11u) << "Z, over the floor of the level X and Y teach";
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].onset, first[i].onset) << "hit " << i;
        EXPECT_EQ(again[i].end, first[i].end) << "hit " << i;
    }
}

TEST(OnsetDetectorB, HoldLengthZeroNeverTriggersButFramesRun)
{
    DetectorBConfig config = presetConfig(1, 44100.0f);
    config.holdLength = 0;
    std::vector<float> x(44100, 0.0f);
    for (int k = 0; k < 5; ++k)
        addClick(x, 2000 + k * 8000, 44100.0f, 3u);
    OnsetDetectorB d;
    d.prepare(config);
    const BlockRun r = runAll(d, x, x, 441);
    EXPECT_TRUE(r.triggers.empty());
    EXPECT_EQ(r.frames, 44100 / 256);
}

// The level tests hear the input raised by the reset's gain (+9 dB unless the
// lane sets its own): a hit is found down to the threshold less the gain. A
// ghost stroke 400 ms after a full one (its hold level has decayed) and a
// hat over a kick's bleed in its close mic, on the general row the lanes run
// by default and on the snare's row.
TEST(OnsetDetectorB, ASoftHitIsFoundDownToTheThresholdLessTheGain)
{
    constexpr float kRate = 48000.0f;
    const auto scaledClick = [](std::uint32_t seed, float peakDb) { return clickAtPeak(kRate, seed, peakDb); };
    const auto place = mixIn;
    struct Case {
        std::int64_t row;
        float gainDb;   // the lane's own gain, -1: the reset's default
        float softDb;   // the soft stroke's peak, dBFS
        bool found;
    } cases[] = {
        // threshold 0.187928 (-14.5 dBFS) less 9 dB: -23.5 dBFS
        {6, -1.0f, -20.0f, true},
        {6, -1.0f, -23.0f, true},
        {6, -1.0f, -26.0f, false},
        {1, -1.0f, -20.0f, true},
        {1, -1.0f, -26.0f, false},
        // a gain of 0 dB leaves the threshold where it is
        {6, 0.0f, -20.0f, false},
        {6, 0.0f, -12.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " gain " << c.gainDb << " dB, soft " << c.softDb << " dBFS");
        render::LaneConfig lane;
        lane.sampleRate = kRate;
        lane.mode = c.row;
        lane.maximumBlock = lane.block = 512;
        lane.optional[0] = c.gainDb;
        render::LaneDetector ld;
        render::resetDetector(ld, lane, 1);
        const DetectorBConfig config = configureDetectorB(ld.preset, static_cast<std::int32_t>(c.row), kRate, 0.187928f, 512, false);
        EXPECT_NEAR(config.gain, c.gainDb < 0.0f ? std::pow(10.0f, 0.45f) : std::pow(10.0f, c.gainDb / 20.0f), 1e-5f);
        // full, soft 400 ms later, full 400 ms after it
        std::vector<float> x(static_cast<std::size_t>(1.4f * kRate), 0.0f);
        const std::int64_t at[] = {4800, 4800 + 19200, 4800 + 38400};
        place(x, scaledClick(3u, -1.0f), at[0]);
        place(x, scaledClick(4u, c.softDb), at[1]);
        place(x, scaledClick(5u, -1.0f), at[2]);
        OnsetDetectorB d;
        d.prepare(config);
        const BlockRun r = runAll(d, x, x, 64);
        std::vector<bool> hit(3, false);
        for (const TriggerEvent& e : r.triggers)
            for (std::size_t k = 0; k < 3; ++k)
                hit[k] = hit[k] || std::llabs(e.onset - at[k]) <= config.refineLength;
        EXPECT_TRUE(hit[0]);
        EXPECT_EQ(hit[1], c.found);
        EXPECT_TRUE(hit[2]);
        EXPECT_EQ(r.triggers.size(), c.found ? 3u : 2u) << "nothing else";
    }

    // A hat at -18 dBFS 60 ms after a kick's bleed at -30 dBFS in the hat's
    // close mic: the hat alone.
    std::vector<float> x(static_cast<std::size_t>(0.6f * kRate), 0.0f);
    std::vector<float> thump(static_cast<std::size_t>(0.3f * kRate));
    for (std::size_t i = 0; i < thump.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        thump[i] = 0.0316f * std::exp(-t / 0.15f) * std::sin(6.2831853f * 60.0f * t);
    }
    place(x, thump, 4800);
    std::vector<float> hat(static_cast<std::size_t>(0.05f * kRate));
    std::minstd_rand noise(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t i = 0; i < hat.size(); ++i)
        hat[i] = 0.126f * std::exp(-static_cast<float>(i) / (0.01f * kRate)) * u(noise);
    const std::int64_t hatAt = 4800 + 60 * 48;
    place(x, hat, hatAt);
    OnsetDetectorB d;
    d.prepare(presetConfig(6, kRate, 64));
    const BlockRun r = runAll(d, x, x, 64);
    ASSERT_EQ(r.triggers.size(), 1u);
    EXPECT_LE(std::llabs(r.triggers[0].onset - hatAt), 48);
}

// Triggers on every loud sample: no filters, instant followers, no decays.
DetectorBConfig everySampleConfig(std::int32_t factor, double rate)
{
    DetectorBConfig c;
    c.holdLength = 1;
    c.attack = c.release = 1.0;
    c.ratio = 0.0f;
    c.riseFactor = 0.0f;
    c.threshold = 0.1f;
    c.onsetLookBack = 0;
    c.factor = factor;
    c.rate = rate;
    c.maxBlock = 4096;
    return c;
}

TEST(OnsetDetectorB, ThirteenthTriggerTakesTheEarliestSlot)
{
    OnsetDetectorB d;
    d.prepare(everySampleConfig(1, 44100.0));
    std::vector<float> x(4096, 0.0f);
    for (int i = 0; i < 13; ++i)
        x[static_cast<std::size_t>(i)] = 0.5f;
    const BlockRun r = runAll(d, x, x, 4096);
    ASSERT_EQ(r.triggers.size(), 13u);
    ASSERT_EQ(r.candidates.size(), 12u);
    EXPECT_EQ(r.candidates.front().position, 2 + 1024);  // the first trigger's slot was reused
    EXPECT_EQ(r.candidates.back().position, 13 + 1024);
}

TEST(OnsetDetectorB, DecimatedSlotIsDueByTheFloorFormula)
{
    for (std::int32_t offset : {0, 1}) {
        DetectorBConfig c = everySampleConfig(2, 96000.0);
        c.offset = offset;
        OnsetDetectorB d;
        d.prepare(c);
        std::vector<float> x(8192, 0.0f);
        x[99] = 0.5f;  // mono at 100
        const BlockRun r = runAll(d, x, x, 4096);
        ASSERT_EQ(r.triggers.size(), 1u);
        EXPECT_EQ(r.triggers[0].onset, 100);
        ASSERT_EQ(r.candidates.size(), 1u);
        EXPECT_EQ(r.candidates[0].position, (100 + 2048 + offset) / 2 * 2 - offset);
    }
}

TEST(OnsetDetectorB, SlidingMaximumEqualsTheLiteralScan)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> gap(1, 400);
    for (int round = 0; round < 6; ++round) {
        DetectorBConfig c = presetConfig(round % 2 == 0 ? 0 : 2, 48000.0f, 64);
        c.quietArming = round % 4 == 0;
        c.lookBackGap = round == 0 ? 1 : gap(random);
        c.lookBackLength = round == 0 ? 2045 : 2046 - c.lookBackGap;
        DetectorBConfig literal = c;
        literal.slidingMaximum = false;
        OnsetDetectorB fast, slow;
        fast.prepare(c);
        slow.prepare(literal);
        std::vector<float> x(24000);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = (i / 700) % 3 == 0 ? u(random) * std::exp(-static_cast<float>(i % 700) / 80.0f) : 0.01f * u(random);
        std::size_t triggers = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            fast.process(&x[i], &x[i], 1);
            slow.process(&x[i], &x[i], 1);
            ASSERT_EQ(fast.lastLookBack(), slow.lastLookBack()) << "round " << round << " sample " << i;
            ASSERT_EQ(fast.triggers().size(), slow.triggers().size());
            triggers += fast.triggers().size();
        }
        if (round % 2 == 1) {
            EXPECT_GT(triggers, 0u);
        }
    }
}

TEST(OnsetDetectorB, BadInputAndRates)
{
    // Non-finite input counts as 0 and is counted; levels stay finite.
    OnsetDetectorB d;
    d.prepare(presetConfig(1, 44100.0f));
    std::vector<float> x(44100, 0.0f);
    addClick(x, 3000, 44100.0f, 5u);
    x[3005] = std::numeric_limits<float>::quiet_NaN();
    x[3010] = std::numeric_limits<float>::infinity();
    const BlockRun r = runAll(d, x, x, 512);
    EXPECT_EQ(d.nonFinite(), 4u);
    ASSERT_EQ(r.triggers.size(), 1u);
    EXPECT_TRUE(std::isfinite(r.triggers[0].level));

    struct RateCase {
        float rate;
        std::int32_t factor;
    };
    for (const RateCase rc : {RateCase{8000.0f, 1}, RateCase{44100.0f, 1}, RateCase{96000.0f, 2},
                              RateCase{192000.0f, 4}, RateCase{384000.0f, 8}}) {
        SCOPED_TRACE(rc.rate);
        const DetectorBConfig c = presetConfig(1, rc.rate, 2048, true);
        EXPECT_EQ(c.factor, rc.factor);
        OnsetDetectorB e;
        e.prepare(c);
        std::vector<float> y(static_cast<std::size_t>(rc.rate), 0.0f);
        addClick(y, static_cast<std::int64_t>(rc.rate / 10), rc.rate, 9u);
        const BlockRun got = runAll(e, y, y, 2048);
        EXPECT_EQ(got.triggers.size(), 1u);
        EXPECT_EQ(got.candidates.size(), 1u);
    }
}

// The onset walks back over whatever leads into the attack at more than 2 %
// of the hit's level and stops where the window before it is quieter: a track
// converted from another rate rings ahead of each step, and its hits start
// there. A lead-in below 2 % leaves the onset at the attack.
TEST(OnsetDetectorB, TheOnsetTakesInALeadInAboveTwoPercentOfTheHit)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kAttack = 4000;
    constexpr std::int64_t kLeadIn = 6;
    struct LeadInCase {
        float fraction;         // of the hit's first sample, alternating in sign
        std::int64_t earlier;   // samples the onset moves ahead of the attack
    };
    for (const LeadInCase lc : {LeadInCase{0.0f, 0}, LeadInCase{0.01f, 0}, LeadInCase{0.03f, kLeadIn},
                                LeadInCase{0.05f, kLeadIn}}) {
        SCOPED_TRACE(lc.fraction);
        std::vector<float> x(8192, 0.0f);
        for (std::int64_t i = 0; i < 1680; ++i) {
            const double t = static_cast<double>(i) / kRate;
            x[static_cast<std::size_t>(kAttack + i)] =
                static_cast<float>(0.8 * std::exp(-t / 0.006) * std::cos(6.283185307 * 230.0 * t));
        }
        for (std::int64_t k = 1; k <= kLeadIn; ++k)
            x[static_cast<std::size_t>(kAttack - k)] = (k % 2 == 0 ? 0.8f : -0.8f) * lc.fraction;
        OnsetDetectorB d;
        d.prepare(presetConfig(1, kRate));
        const BlockRun r = runAll(d, x, x, 512);
        ASSERT_EQ(r.triggers.size(), 1u);
        // History positions are one sample behind the input.
        EXPECT_EQ(r.triggers[0].onset, kAttack + 1 - lc.earlier);
    }
}


// A hat 60 to 100 ms after another, while the first one's decay still sounds
// at 2 % to 15 % of the new hit: the onset is the second hit's attack (the walk
// back stops where the level stops falling), not the look-back's far end.
TEST(OnsetDetectorB, AnOnsetOverThePreviousHitsDecayIsTheNewAttack)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kFirst = 4800;
    struct DecayCase {
        double gapMs;
        double decayMs;
        double first;  // the first hit's level; the second's is 0.9
    };
    const std::int64_t preset = 6;  // the preset the lanes run
    for (const DecayCase dc : {DecayCase{60.0, 20.0, 0.9}, DecayCase{70.0, 25.0, 0.9}, DecayCase{100.0, 30.0, 0.9},
                               DecayCase{100.0, 40.0, 0.6}}) {
        {
            SCOPED_TRACE(testing::Message() << dc.gapMs << " ms apart, decay " << dc.decayMs << " ms");
            const std::int64_t kSecond = kFirst + static_cast<std::int64_t>(dc.gapMs * kRate / 1000.0);
            std::vector<float> x(16384, 0.0f);
            std::minstd_rand noise(7);
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            for (const std::int64_t at : {kFirst, kSecond})
                for (std::int64_t i = 0; at + i < static_cast<std::int64_t>(x.size()); ++i) {
                    const double t = static_cast<double>(i) / kRate;
                    const double level = at == kFirst ? dc.first : 0.9;
                    x[static_cast<std::size_t>(at + i)] += static_cast<float>(level * std::exp(-t * 1000.0 / dc.decayMs) * u(noise));
                }
            OnsetDetectorB d;
            d.prepare(presetConfig(preset, kRate));
            const BlockRun r = runAll(d, x, x, 64);
            ASSERT_GE(r.triggers.size(), 2u);
            const TriggerEvent& second = r.triggers[1];
            // History positions are one sample behind the input; within the
            // half-millisecond window the onset search looks through.
            EXPECT_GE(second.onset, kSecond + 1 - 24) << "early by " << (kSecond + 1 - second.onset);
            EXPECT_LE(second.onset, kSecond + 1 + 24);
        }
    }
}


// A hit over a floor that dips: another drum's bleed at a tenth or less of
// the hit, a tone whose level falls to zero every 10 ms, so that its
// half-millisecond windows fall below the onset search's quiet level there.
// The onset is the hit's attack, not a dip of the floor up to the look-back
// before it: on every drum's row, the first (kick) and the last (crash) among
// them, with the dip 1 to 9 ms before the attack and the attack on the first,
// second and last frame of a 64-frame block. The earliest onset allowed is
// one window before the attack (the search looks through half-millisecond
// windows), the latest two milliseconds after it.
TEST(OnsetDetectorB, AnOnsetOverAFloorThatDipsIsTheNewAttack)
{
    constexpr float kRate = 48000.0f;
    constexpr double kRing = 100.0, kTone = 1100.0;
    constexpr std::int64_t kWindow = 24, kLate = 96;
    struct FloorCase {
        std::int32_t row;
        float floor;          // the bleed's amplitude
        double dipAgoMs;      // the bleed's last dip before the attack
        std::int64_t attack;  // the planted onset frame
    };
    const FloorCase cases[] = {
        {0, 0.04f, 3.0, 19200}, {0, 0.04f, 9.0, 19263}, {1, 0.04f, 1.0, 19201}, {1, 0.08f, 5.0, 19200},
        {2, 0.04f, 3.0, 19200}, {2, 0.08f, 9.0, 19263}, {2, 0.06f, 5.0, 19201}, {3, 0.04f, 5.0, 19263},
        {4, 0.06f, 7.0, 19200}, {5, 0.04f, 1.0, 19263}, {5, 0.08f, 9.0, 19201},
    };
    for (const FloorCase& fc : cases) {
        SCOPED_TRACE(testing::Message() << "row " << fc.row << ", floor " << fc.floor << ", dip " << fc.dipAgoMs
                                        << " ms before the attack at " << fc.attack);
        const std::int64_t kAttack = fc.attack;
        std::vector<float> x(32768, 0.0f);
        const double phase0 = static_cast<double>(kAttack) / kRate - fc.dipAgoMs / 1000.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double fadeIn = std::min(1.0, t / 0.2);
            x[i] = static_cast<float>(fc.floor * fadeIn * std::sin(3.141592653589793 * kRing * (t - phase0)) *
                                      std::sin(6.283185307179586 * kTone * t));
        }
        std::minstd_rand noise(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (std::int64_t i = 0; kAttack + i < static_cast<std::int64_t>(x.size()); ++i) {
            const double t = static_cast<double>(i) / kRate;
            // Kick and toms: a low body under a short click; the others noise over a tone.
            const bool low = fc.row == 0 || fc.row == 3;
            const double body = std::sin(6.283185307179586 * (low ? 90.0 : 180.0) * t) * std::exp(-t / (low ? 0.15 : 0.05));
            const double n = u(noise) * std::exp(-t / (low ? 0.003 : 0.03));
            x[static_cast<std::size_t>(kAttack + i)] += static_cast<float>(low ? 0.7 * body + 0.2 * n : 0.45 * body + 0.45 * n);
        }
        OnsetDetectorB d;
        d.prepare(presetConfig(fc.row, kRate));
        const BlockRun r = runAll(d, x, x, 64);
        // The trigger of the hit: the first whose hold starts after the attack.
        const TriggerEvent* hit = nullptr;
        for (const TriggerEvent& e : r.triggers)
            if (hit == nullptr && e.holdStart > kAttack)
                hit = &e;
        if (hit == nullptr) {
            ADD_FAILURE() << "the hit gave no trigger";
            continue;
        }
        // History positions are one sample behind the input.
        EXPECT_GE(hit->onset, kAttack + 1 - kWindow) << "early by " << (kAttack + 1 - hit->onset);
        EXPECT_LE(hit->onset, kAttack + 1 + kLate) << "late by " << (hit->onset - kAttack - 1);
    }
}

// A hit's level is what its hold window held: from the onset to the end of the
// hold, the trigger plus the preset's time D (4 ms on the general preset the
// lanes run), taken by the note's velocity; the peak tracker that follows
// over 15 ms from the onset keeps the whole peak for the later re-gain of the
// voices. A drum that passes the threshold early and peaks late (a hard kick:
// the beater's click, then the shell 6 ms later) has a lower level than its
// softer strokes, whose trigger comes nearer their peak. A peak on the hold's
// last sample counts, one sample later it does not.
TEST(OnsetDetectorB, TheLevelIsWhatTheHoldWindowHeldAndThePeakRecordKeepsTheWholePeak)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kAttack = 4800;
    constexpr std::int32_t kGeneral = 6;
    // The click: a step to 0.3 that the detector triggers on; then the peak.
    // The step lasts to the end: where it stops the band filter's ringing
    // alone would pass the threshold less the gain.
    const auto hit = [&](std::int64_t peakAt) {
        std::vector<float> x(16384, 0.0f);
        for (std::int64_t i = kAttack; i < static_cast<std::int64_t>(x.size()); ++i)
            x[static_cast<std::size_t>(i)] = ((i - kAttack) % 2 == 0 ? 0.3f : -0.3f);
        if (peakAt >= 0)
            x[static_cast<std::size_t>(peakAt)] = 0.9f;
        OnsetDetectorB d;
        d.prepare(presetConfig(kGeneral, kRate));
        return runAll(d, x, x, 64);
    };
    const BlockRun click = hit(-1);
    ASSERT_EQ(click.triggers.size(), 1u);
    const TriggerEvent& t = click.triggers[0];
    EXPECT_NEAR(t.level, 0.3f, 1e-6f);
    EXPECT_EQ(t.end - t.holdStart + 1, static_cast<std::int64_t>(std::lround(0.004 * kRate))) << "time D of the general preset";
    // History positions are one sample behind the input: the input sample at
    // the hold's last history position minus one is the last one held.
    const std::int64_t lastHeld = t.end - 1;
    struct PeakCase {
        std::int64_t at;
        float level;
    } cases[] = {{t.holdStart, 0.9f}, {lastHeld - 1, 0.9f}, {lastHeld, 0.9f}, {lastHeld + 1, 0.3f},
                 {kAttack + static_cast<std::int64_t>(0.012 * kRate), 0.3f}};
    for (const PeakCase& pc : cases) {
        SCOPED_TRACE(testing::Message() << "peak " << pc.at - t.holdStart << " samples after the trigger");
        const BlockRun r = hit(pc.at);
        ASSERT_EQ(r.triggers.size(), 1u);
        EXPECT_EQ(r.triggers[0].holdStart, t.holdStart);
        EXPECT_NEAR(r.triggers[0].level, pc.level, 1e-6f);
        ASSERT_EQ(r.peaks.size(), 1u);
        EXPECT_NEAR(r.peaks[0].level, 0.9f, 1e-6f) << "the peak tracker keeps the whole peak";
    }
}

}  // namespace
}  // namespace kv6::detect

namespace kv6::detect {
namespace {

// Every trigger's onset, hold start, end and levels over twenty seconds of
// hits at random gaps and levels, some with lead-ins, over silence, a noise
// floor and a tone that dips to zero every 10 ms, on the kick and the lanes'
// presets at two rates: the bytes recorded before the onset search was made
// cheaper.
TEST(OnsetDetectorB, TheOnsetSearchKeepsItsRecordedTriggers)
{
    struct DigestCase {
        std::int64_t preset;
        float rate;
        std::uint64_t digest;
    };
    const DigestCase cases[] = {{1, 48000.0f, 0x5f7ad9205a434edfull}, {6, 48000.0f, 0x8c2fedd463202744ull}, {6, 44100.0f, 0x5e9453a9e2850027ull}};
    for (const DigestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " at " << c.rate);
        const auto length = static_cast<std::size_t>(20.0f * c.rate);
        std::vector<float> x(length, 0.0f);
        std::mt19937 g(static_cast<std::uint32_t>(c.preset * 7 + static_cast<std::int64_t>(c.rate)));
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::uniform_int_distribution<int> gapMs(15, 180);
        std::uniform_real_distribution<float> level(0.05f, 1.0f);
        // The floor: 4 s of silence, 4 s of noise, 4 s of a dipping tone, again.
        for (std::size_t i = 0; i < length; ++i) {
            const auto part = static_cast<int>(static_cast<float>(i) / (4.0f * c.rate)) % 3;
            const float t = static_cast<float>(i) / c.rate;
            if (part == 1)
                x[i] = 0.01f * u(g);
            else if (part == 2)
                x[i] = 0.05f * std::fabs(std::sin(3.14159265f * 100.0f * t)) * std::sin(6.2831853f * 700.0f * t);
        }
        std::uint32_t seed = 1;
        for (auto at = static_cast<std::int64_t>(0.05f * c.rate); at < static_cast<std::int64_t>(length);
             at += static_cast<std::int64_t>(static_cast<float>(gapMs(g)) * c.rate / 1000.0f)) {
            const float a = level(g);
            const auto n = static_cast<std::int64_t>(0.12f * c.rate);
            for (std::int64_t i = 0; i < n && at + i < static_cast<std::int64_t>(length); ++i) {
                const float t = static_cast<float>(i) / c.rate;
                x[static_cast<std::size_t>(at + i)] += a * (0.6f * std::exp(-t / 0.03f) * std::sin(6.2831853f * 120.0f * t) +
                                                            0.8f * std::exp(-t / 0.005f) * u(g));
            }
            if (++seed % 3 == 0)
                for (std::int64_t k = 1; k <= 8 && at - k >= 0; ++k)
                    x[static_cast<std::size_t>(at - k)] += 0.04f * a * (k % 2 == 0 ? 1.0f : -1.0f);
        }
        OnsetDetectorB d;
        d.prepare(presetConfig(c.preset, c.rate, 64));
        const BlockRun r = runAll(d, x, x, 64);
        ASSERT_GT(r.triggers.size(), 100u);
        std::uint64_t h = rt::kFnv1a64Basis;
        const auto mix = [&h](const void* p, std::size_t n) { h = rt::fnv1a64Bytes(h, p, n); };
        for (const TriggerEvent& t : r.triggers) {
            mix(&t.onset, sizeof t.onset);
            mix(&t.holdStart, sizeof t.holdStart);
            mix(&t.end, sizeof t.end);
            for (const float v : {t.level, t.peak, t.earlyPeak, t.weightedLevel})
                mix(&v, sizeof v);
        }
        EXPECT_EQ(h, c.digest) << r.triggers.size() << " triggers: 0x" << std::hex << h;
    }
}

// A hat stroke over another drum's dark bleed at 16 % of its peak, its
// attack rising from 2 % of its peak to its peak over a millisecond. Walking
// back by level, the onset stopped where the attack first stood over the
// bleed's loudest, over 0.3 ms late; the stick's first difference over the
// bleed's places it at the stroke. At blocks of 16 and 1024.
TEST(OnsetDetectorB, AHatStrokeOverDarkBleedStartsAtItsStick)
{
    constexpr float kRate = 48000.0f;
    constexpr std::int64_t kAt = 3000;
    constexpr double kWithin = 0.0003 * kRate;
    std::vector<float> take(12000, 0.0f);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = 0.08f * std::sin(6.2831853f * 150.0f * static_cast<float>(i) / kRate);
    std::minstd_rand noise(40u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (std::size_t i = 0; kAt + i < take.size(); ++i) {
        const float t = static_cast<float>(i) / kRate;
        const float rise = std::min(1.0f, 0.02f * std::exp(t * std::log(50.0f) / 0.001f));
        take[kAt + i] += 0.5f * rise * std::exp(-std::max(0.0f, t - 0.001f) / 0.004f) * (u(noise) > 0.0f ? 1.0f : -1.0f);
    }
    const std::int64_t stroke = kAt + 1;  // the detector's mono is one sample late
    for (const std::int32_t block : {16, 1024}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, block);
        trackLaneFloor(config, 2);
        ASSERT_GT(config.floorLeadMs, 0.0f);
        // The bleed's own start, before the stroke, is no stroke.
        const auto onsets = [&](const DetectorBConfig& cf) {
            OnsetDetectorB d;
            d.prepare(cf);
            std::vector<TriggerEvent> t = runAll(d, take, take, block).triggers;
            t.erase(std::remove_if(t.begin(), t.end(), [](const TriggerEvent& e) { return e.onset < kAt - 1000; }), t.end());
            return t;
        };
        const std::vector<TriggerEvent> hits = onsets(config);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(static_cast<double>(hits[0].onset), static_cast<double>(stroke), kWithin);
        config.floorLeadMs = 0.0f;
        const std::vector<TriggerEvent> without = onsets(config);
        ASSERT_EQ(without.size(), 1u);
        EXPECT_GT(static_cast<double>(without[0].onset - stroke), kWithin) << "by level alone";
    }
}

// A kick whose beater touches the head before it strikes: a faint click
// (5 % of the stroke's level) 3 ms before its attack. Once the lane has
// learnt its level the trigger comes at the attack and the onset is walked
// back to the click, 3 ms before the trigger. Under LIVE's look-ahead (264
// samples at 44.1 kHz) the hold ends within it, at blocks of 16 and 1024; held
// in full (Drum mode's look-ahead) it ended past it and the note came late.
TEST(OnsetDetectorB, AKicksHoldEndsWithinLivesLookAheadWhenItsOnsetLiesFarBack)
{
    constexpr float kRate = 44100.0f;
    constexpr std::int64_t kLookAhead = 264;
    const auto gap = static_cast<std::int64_t>(0.003f * kRate);
    std::vector<float> take(static_cast<std::size_t>(5.0f * kRate), 0.0f);
    std::vector<std::int64_t> strokes;
    std::minstd_rand noise(5u);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int k = 0; k < 10; ++k) {
        strokes.push_back(static_cast<std::int64_t>((0.2f + 0.45f * static_cast<float>(k)) * kRate));
        for (std::int64_t i = 0; i < gap; ++i)
            take[static_cast<std::size_t>(strokes.back() + i)] += 0.03f * (u(noise) > 0.0f ? 1.0f : -1.0f);
        double phase = 0.0;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.3f * kRate); ++i) {
            const double t = static_cast<double>(i) / kRate;
            phase += 6.283185307179586 * (50.0 + 90.0 * std::exp(-t / 0.03)) / kRate;
            take[static_cast<std::size_t>(strokes.back() + gap + i)] +=
                static_cast<float>(0.5 * (0.85 * std::exp(-t / 0.18) * std::sin(phase) + 0.3 * std::exp(-t / 0.002) * u(noise)));
        }
    }
    for (const std::int32_t block : {16, 1024}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        const auto triggers = [&](double lookAheadSeconds) {
            DetectorBConfig config = presetConfig(render::kGeneralPreset, kRate, block);
            trackLaneFloor(config, 0);
            fitLookAhead(config, lookAheadSeconds);
            OnsetDetectorB d;
            d.prepare(config);
            return runAll(d, take, take, block).triggers;
        };
        const std::vector<TriggerEvent> live = triggers(static_cast<double>(kLookAhead) / kRate);
        ASSERT_EQ(live.size(), strokes.size());
        // The strokes after the lane has learnt its level.
        std::int64_t farBack = 0;
        for (std::size_t i = 1; i < strokes.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "stroke " << i);
            EXPECT_NEAR(static_cast<double>(live[i].onset), static_cast<double>(strokes[i] + 1), 0.0003 * kRate);
            EXPECT_LT(live[i].end, live[i].onset + kLookAhead);
            farBack += live[i].holdStart - live[i].onset > 100 ? 1 : 0;
        }
        EXPECT_GE(farBack, 5) << "strokes whose onset lies far before their trigger";
        const std::vector<TriggerEvent> drum = triggers(0.08);
        ASSERT_EQ(drum.size(), strokes.size());
        EXPECT_TRUE(std::any_of(drum.begin() + 1, drum.end(), [](const TriggerEvent& e) { return e.end >= e.onset + kLookAhead; }))
            << "held in full";
    }
}

}  // namespace
}  // namespace kv6::detect
