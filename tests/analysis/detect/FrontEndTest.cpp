#include "analysis/detect/DetectorFrontEnd.h"
#include "analysis/detect/HitGate.h"
#include "analysis/detect/SpectralOnset.h"
#include "detect/DrumTrack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kv6::detect {
namespace {

TEST(DetectorFrontEnd, PreparedConstants)
{
    const struct {
        float rate;
        std::uint8_t decimate;
        float holdMs;
        std::int32_t factor;
        float r;
        std::int32_t hold, late;
        std::int64_t silence;
        std::int32_t taps;
    } cases[] = {
        {44100, 0, 23, 1, 44100, 1014, 882, 5512, 0},     {44100, 0, 5, 1, 44100, 882, 882, 5512, 0},
        {50000, 1, 23, 1, 50000, 1150, 1000, 6250, 0},    {50001, 1, 23, 2, 25000.5f, 575, 500, 3125, 130},
        {96000, 0, 23, 1, 96000, 2208, 1920, 12000, 0},   {96000, 1, 23, 2, 48000, 1104, 960, 6000, 128},
        {176400, 1, 23, 4, 44100, 1014, 882, 5512, 256},  {192000, 1, 30, 4, 48000, 1440, 960, 6000, 256},
        {352800, 1, 23, 8, 44100, 1014, 882, 5512, 512},  {384000, 1, 23, 8, 48000, 1104, 960, 6000, 512},
    };
    for (const auto& c : cases) {
        DetectorConfig config;
        config.rate = c.rate;
        config.decimate = c.decimate;
        config.holdMs = c.holdMs;
        DetectorFrontEnd fe;
        ASSERT_TRUE(fe.prepare(config, 512)) << c.rate;
        EXPECT_EQ(fe.factor(), c.factor) << c.rate;
        EXPECT_EQ(fe.decimatedRate(), c.r) << c.rate;
        EXPECT_EQ(fe.mainHold(), c.hold) << c.rate;
        EXPECT_EQ(fe.lateHold(), c.late) << c.rate;
        EXPECT_EQ(fe.minimumLongSilence(), c.silence) << c.rate;
        EXPECT_EQ(fe.decimator().taps(), c.taps) << c.rate;
        // Capacities for a 512-sample maximum block.
        const std::uint64_t cap = c.factor == 1 ? 512 : 512 / static_cast<std::uint64_t>(c.factor) + 2;
        EXPECT_EQ(fe.frameCapacity(), cap / 256 + 2);
        EXPECT_EQ(fe.candidateCapacity(), cap / 256 + 8);
    }
}

TEST(DetectorFrontEnd, SmoothingLowPassToFiveDigits)
{
    PeakThreshold t;
    t.prepare(0.5);
    const auto& c = t.coefficients();
    EXPECT_NEAR(c[0], 0.16274, 5e-6);
    EXPECT_NEAR(c[1], 0.32547, 5e-6);
    EXPECT_NEAR(c[2], 0.16274, 5e-6);
    EXPECT_NEAR(c[3], -0.60420, 5e-6);
    EXPECT_NEAR(c[4], 0.25514, 5e-6);
}

TEST(PeakThreshold, PeakRules)
{
    // The first three values never give a peak, whatever they are.
    for (float first : {0.0f, 1e9f, 5.0f}) {
        PeakThreshold t;
        t.prepare(0.5);
        EXPECT_FALSE(t.push(first).peak);
        EXPECT_FALSE(t.push(0.0f).peak);
        EXPECT_FALSE(t.push(0.0f).peak);
    }
    // Once the history holds nothing but one constant value, no peak: J = 0, K = -lambda A.
    PeakThreshold flat;
    flat.prepare(0.5);
    for (int i = 0; i < 9; ++i)
        flat.push(1000.0f);
    for (int i = 0; i < 50; ++i)
        ASSERT_FALSE(flat.push(1000.0f).peak) << i;
    // One spike in a quiet stream gives exactly one peak, a frame or two later.
    PeakThreshold spike;
    spike.prepare(0.5);
    for (int i = 0; i < 9; ++i)
        spike.push(10.0f);
    int peaks = 0;
    for (int i = 0; i < 40; ++i) {
        const auto r = spike.push(i == 20 ? 1e6f : 10.0f);
        peaks += r.peak ? 1 : 0;
        if (r.peak) {
            EXPECT_GE(i, 20);
        }
    }
    EXPECT_EQ(peaks, 1);
}

TEST(DetectorFrontEnd, AlignedSeekSetsPhaseAndStart)
{
    DetectorConfig config;
    config.rate = 192000.0f;
    config.decimate = 1;
    config.alignToReference = 1;
    DetectorFrontEnd fe;
    ASSERT_TRUE(fe.prepare(config, 512));
    ASSERT_EQ(fe.factor(), 4);
    fe.seek(10, 17);
    EXPECT_EQ(fe.phaseOffset(), -3);
    EXPECT_EQ(fe.decimator().position(), 13);
    EXPECT_EQ(fe.decimator().channel(0).next, 4);
    // Without a reference there is no phase offset.
    fe.reset();
    fe.seek(10, -1);
    EXPECT_EQ(fe.phaseOffset(), 0);
    EXPECT_EQ(fe.decimator().position(), 10);
}

// ---- Hit gate ----

TEST(HitGate, FloorAndFirstHits)
{
    HitGate g;
    g.prepare(0.0f, 44100.0f, true);
    EXPECT_EQ(g.classify(1000, false, false, 0.0f, 1e6f, -1, -1).kind, BelowFloor);  // level 0, floor 0
    const HitDecision first = g.classify(1000, false, false, 0.5f, 2000.0f, -1, -1);
    EXPECT_TRUE(first.accepted);  // no mean yet, nothing louder near
    EXPECT_EQ(first.kind, Accepted);
    g.prepare(0.187928f, 44100.0f, true);
    EXPECT_EQ(g.classify(1000, false, false, 0.1879f, 1e6f, -1, -1).kind, BelowFloor);
}

// A level at the floor is below it: the margin of 1e-10 holds in double, where a
// float sum with a floor near 0.19 would round it away.
TEST(HitGate, LevelAtTheFloorIsRejected)
{
    const float floor = 0.187928f;
    const float levels[] = {floor, std::nextafter(floor, 1.0f), std::nextafter(floor, 0.0f)};
    for (const bool adaptive : {false, true}) {
        for (const float c : levels) {
            HitGate g;
            g.prepare(floor, 44100.0f, adaptive);
            const bool below = static_cast<double>(c) < static_cast<double>(floor) + 1e-10;
            const HitDecision h = g.classify(1000, false, false, c, 2e6f, -1, -1);
            EXPECT_EQ(h.kind, below ? BelowFloor : Accepted) << "level " << c << " adaptive " << adaptive;
            EXPECT_EQ(h.accepted, !below) << "level " << c << " adaptive " << adaptive;
        }
    }
    EXPECT_TRUE(static_cast<double>(floor) < static_cast<double>(floor) + 1e-10);
    EXPECT_FALSE(static_cast<double>(std::nextafter(floor, 1.0f)) < static_cast<double>(floor) + 1e-10);
}

TEST(HitGate, MeanAScheduleIsCumulativeForEightThenFifteenPercent)
{
    HitGate g;
    g.prepare(0.01f, 44100.0f, true);
    float want = 0.0f;
    for (int i = 1; i <= 12; ++i) {
        const float level = 0.5f;
        const float d = 1000.0f * static_cast<float>(i);
        g.commit(1000 * i, level, d, -1.0f);
        const float x = std::log(d / (level * level));
        if (i == 1)
            want = x;
        else if (i <= 8)
            want += (x - want) / static_cast<float>(i);
        else
            want += 0.15f * (x - want);
        EXPECT_NEAR(g.meanA().mean, want, 1e-5f) << i;
        EXPECT_EQ(g.meanA().count, std::min(i, 8));
    }
    EXPECT_EQ(g.meanB().valid, 0);  // no second values
    // A hit below a quarter of the largest level does not move the mean.
    g.commit(20000, 0.1f, 1e9f, -1.0f);
    EXPECT_NEAR(g.meanA().mean, want, 1e-5f);
}

TEST(HitGate, QuietHitPath)
{
    // minLevel 0.01, adaptive, no peak tracking, no second value, strict test passed:
    // the quiet test level is 1000 (0.05 / 0.187928)^2, about 70.8.
    const struct {
        float onset;
        bool accepted;
        std::int32_t kind;
    } cases[] = {{50.0f, false, WeakOnset}, {70.0f, false, WeakOnset}, {71.0f, true, QuietHitFlag},
                 {100.0f, true, QuietHitFlag}, {1000.0f, true, Accepted}};
    for (const auto& c : cases) {
        HitGate g;
        g.prepare(0.01f, 44100.0f, true);
        const HitDecision d = g.classify(5000, false, true, 0.05f, c.onset, -1.0f, -1.0f);
        EXPECT_EQ(d.accepted, c.accepted) << c.onset;
        EXPECT_EQ(d.kind, c.kind) << c.onset;
        // Without the strict quiet-before pass the quiet path is closed.
        if (c.onset < 1000.0f) {
            EXPECT_FALSE(g.classify(5000, false, false, 0.05f, c.onset, -1.0f, -1.0f).accepted);
        }
    }
}

TEST(HitGate, NonAdaptiveMaskingAfterALoudHit)
{
    // A hit of level 0.2, 50 ms after a committed 0.5 (within 0.1 s): masked below 100,000.
    const struct {
        float onset;
        bool accepted;
        std::int32_t kind;
    } cases[] = {{99999.0f, false, Masked}, {100000.0f, true, Accepted}, {150000.0f, true, Accepted},
                 {999.0f, false, WeakOnset}};
    for (const auto& c : cases) {
        HitGate g;
        g.prepare(0.187928f, 44100.0f, false);
        g.commit(10000, 0.5f, 1e6f, -1.0f);
        const HitDecision d = g.classify(10000 + 2205, false, false, 0.2f, c.onset, -1.0f, -1.0f);
        EXPECT_EQ(d.accepted, c.accepted) << c.onset;
        EXPECT_EQ(d.kind, c.kind) << c.onset;
    }
    // "Within 0.1 s" ends one sample before 4410: exactly 0.1 s after it the bar is 50,000.
    for (const auto& [distance, masked] : {std::pair{4409, true}, std::pair{4410, false}}) {
        HitGate g;
        g.prepare(0.187928f, 44100.0f, false);
        g.commit(10000, 0.5f, 1e6f, -1.0f);
        EXPECT_EQ(g.classify(10000 + distance, false, false, 0.2f, 60000.0f, -1, -1).kind, masked ? Masked : Accepted)
            << distance;
    }
    // Outside 0.1 s and within 0.8 s the bar is 50,000 whatever the later hit's level:
    // a hard kick's body 0.1-0.2 s on is within 6 dB of it, and its weak onsets there
    // are its ring, not kicks.
    const float loud = 0.9f;
    const struct {
        std::int64_t distance;
        float last;
        float level;
        float onset;
        std::int32_t kind;
    } later[] = {
        {22050, loud, 0.2f, 40000.0f, Masked},
        {22050, loud, 0.85f, 40000.0f, Masked},
        {22050, loud, 0.2f, 49999.0f, Masked},
        {22050, loud, 0.2f, 50000.0f, Accepted},
        {22050, 0.5f, 0.2f, 40000.0f, Masked},
        {22050, 0.3f, 0.2f, 40000.0f, Accepted},   // 0.3 is not loud: no mask
        {4410, 0.81f, 0.44f, 32000.0f, Masked},    // a kick's ring 0.1 s on
        {9000, 0.81f, 0.44f, 49999.0f, Masked},
        {35279, loud, 0.2f, 40000.0f, Masked},     // one sample inside 0.8 s
        {35280, loud, 0.2f, 40000.0f, Accepted},   // 0.8 s: no longer within
    };
    for (const auto& c : later) {
        HitGate g;
        g.prepare(0.187928f, 44100.0f, false);
        g.commit(10000, c.last, 1e6f, -1.0f);
        // A second cycle: a new loud hit moves the mask with it.
        for (const std::int64_t at : {std::int64_t{10000}, std::int64_t{200000}}) {
            if (at != 10000)
                g.commit(at, c.last, 1e6f, -1.0f);
            const HitDecision d = g.classify(at + c.distance, false, false, c.level, c.onset, -1, -1);
            EXPECT_EQ(d.kind, c.kind) << c.distance << " level " << c.level << " after " << c.last << " onset " << c.onset;
            EXPECT_EQ(d.accepted, c.kind == Accepted);
        }
    }
    // And, above a lower floor, a quiet moderate onset is refused for what it is.
    HitGate low;
    low.prepare(0.01f, 44100.0f, false);
    EXPECT_EQ(low.classify(200000, false, false, 0.09f, 20000.0f, -1, -1).kind, QuietModerate);
}

TEST(HitGate, QuieterEchoIsMaskedAgainstTheMean)
{
    HitGate g;
    g.prepare(0.01f, 44100.0f, true);
    for (int i = 0; i < 4; ++i)
        g.commit(44100 * i, 0.9f, 5e7f, -1.0f);
    // 100 ms after a 0.9 hit, at 0.3 and with a far weaker onset: masked.
    const std::int64_t at = 44100 * 3 + 4410;
    EXPECT_EQ(g.classify(at, false, false, 0.3f, 5e7f * 0.001f, -1, -1).kind, Masked);
    // As sharp as the others: accepted.
    EXPECT_TRUE(g.classify(at, false, false, 0.3f, 5e7f * 0.3f, -1, -1).accepted);

    // "Within 0.8 s" of the reference (the 0.9 hit at 132300) is 0 < distance < 35280:
    // a weak hit at the reference's own position or exactly 0.8 s after it is accepted.
    const struct {
        std::int64_t distance;
        bool masked;
    } window[] = {{0, false}, {1, true}, {4410, true}, {35279, true}, {35280, false}, {-1, false}};
    for (const auto& w : window) {
        const HitDecision d = g.classify(44100 * 3 + w.distance, false, false, 0.3f, 5e7f * 0.001f, -1, -1);
        EXPECT_EQ(d.kind, w.masked ? Masked : Accepted) << w.distance;
        EXPECT_EQ(d.accepted, !w.masked) << w.distance;
    }

    // A timeline rebase moves what the gate remembers with it: the echo 100 ms after the
    // loud hit is masked on the shifted timeline as before, and the second cycle goes on
    // from there.
    const std::int64_t by = 44100 * 2;
    g.shift(by);
    EXPECT_EQ(g.classify(at - by, false, false, 0.3f, 5e7f * 0.001f, -1, -1).kind, Masked);
    EXPECT_TRUE(g.classify(at - by, false, false, 0.3f, 5e7f * 0.3f, -1, -1).accepted);
    EXPECT_TRUE(g.classify(at, false, false, 0.3f, 5e7f * 0.001f, -1, -1).accepted) << "the old position is 2 s later now";
    g.commit(at - by + 44100, 0.9f, 5e7f, -1.0f);
    EXPECT_EQ(g.classify(at - by + 44100 + 4410, false, false, 0.3f, 5e7f * 0.001f, -1, -1).kind, Masked);
}

// ---- Block pass on constructed signals ----

struct Found {
    std::int64_t position;
    std::int64_t onset;  // input position of the refined onset
    HitCandidate c;
};

std::vector<Found> runFrontEnd(DetectorFrontEnd& fe, const std::vector<float>& x, std::size_t block,
                               bool acceptedOnly = true)
{
    std::vector<Found> out;
    for (std::size_t at = 0; at < x.size(); at += block) {
        const std::size_t n = std::min(block, x.size() - at);
        const DetectorOutput o = fe.process(x.data() + at, x.data() + at, n);
        for (std::uint64_t i = 0; i < o.candidateCount; ++i) {
            const HitCandidate& c = o.candidates[i];
            if (acceptedOnly && c.accepted == 0)
                continue;
            out.push_back({c.position, c.position - fe.factor() * (kSnapshotLength - 1 - c.onsetIndex), c});
        }
    }
    return out;
}

// A hit that decays at once has no rising flux after its attack's frame, and the
// excess peaks a frame or two later: without the adaptive state the candidate must
// carry the attack frame's value, or a loud snare is refused as a weak onset (or
// masked by the kick before it) as its attack falls on the frame grid. Each
// placement of the burst against the 256-sample grid, at 48 kHz, after a kick.
TEST(DetectorFrontEnd, ADecayingHitCarriesItsAttackFramesOnsetValue)
{
    constexpr double kRate = 48000.0;
    const auto burst = [](double hz, double decayMs, float peak) {
        std::vector<float> v(1680);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            v[i] = static_cast<float>(peak * std::exp(-t * 1000.0 / decayMs) * std::cos(2.0 * 3.14159265358979 * hz * t));
        }
        return v;
    };
    const std::vector<float> kick = burst(90.0, 9.0, 0.9f), snare = burst(230.0, 6.0, 0.7f);
    for (const std::int64_t shift : {0, 1, 64, 128, 191, 255}) {
        SCOPED_TRACE(shift);
        std::vector<float> x(48000, 0.0f);
        const std::int64_t kickAt = 4800 + shift, snareAt = 16800 + shift;  // the snare 0.25 s later
        for (std::size_t i = 0; i < kick.size(); ++i) {
            x[static_cast<std::size_t>(kickAt) + i] += kick[i];
            x[static_cast<std::size_t>(snareAt) + i] += snare[i];
        }
        DetectorFrontEnd fe;
        DetectorConfig c;
        c.rate = static_cast<float>(kRate);
        ASSERT_TRUE(fe.prepare(c, 256));
        fe.seek(0, -1);
        std::vector<float> values;  // every frame's onset value, in order
        std::vector<HitCandidate> found;
        for (std::size_t at = 0; at < x.size(); at += 256) {
            const DetectorOutput o = fe.process(x.data() + at, x.data() + at, 256);
            for (std::uint64_t i = 0; i < o.frameCount; ++i)
                values.push_back(o.frames[i].onsetValue);
            for (std::uint64_t i = 0; i < o.candidateCount; ++i)
                if (o.candidates[i].level > c.minLevel)
                    found.push_back(o.candidates[i]);
        }
        ASSERT_EQ(found.size(), 2u);
        for (std::size_t k = 0; k < found.size(); ++k) {
            const HitCandidate& h = found[k];
            EXPECT_EQ(h.accepted, 1) << "hit " << k << " kind " << int(h.kind) << " onset value " << h.onsetValue;
            // The value of the largest of the three frames up to the one the peak was seen in.
            const auto seen = static_cast<std::size_t>((h.position - 511) / 256) - 1;
            ASSERT_GE(seen, 2u);
            ASSERT_LT(seen, values.size());
            EXPECT_EQ(h.onsetValue, std::max({values[seen], values[seen - 1], values[seen - 2]})) << "hit " << k;
        }
    }
}

TEST(DetectorFrontEnd, QueuedPeakWhoseSearchStartIsTooLate)
{
    // At 192 kHz undecimated the 20 ms guard after a committed hit reaches past the
    // 2304-sample snapshot of a peak that queued behind it.
    const double rate = 192000.0;
    std::vector<float> x(static_cast<std::size_t>(rate * 0.5));
    test::Noise noise(3);
    for (float& v : x)
        v = 0.001f * noise.next();
    test::addDrum(x, 20000, rate, test::Drum::Hat, 0.5f, noise);
    test::addDrum(x, 20680, rate, test::Drum::Hat, 0.9f, noise);
    DetectorConfig config;
    config.rate = static_cast<float>(rate);
    config.adaptive = 1;
    DetectorFrontEnd fe;
    ASSERT_TRUE(fe.prepare(config, 512));
    fe.seek(0, -1);
    const std::vector<Found> all = runFrontEnd(fe, x, 512, false);
    int tooLate = 0;
    for (const Found& f : all) {
        if (f.c.onsetIndex == 2240) {
            ++tooLate;
            EXPECT_EQ(f.c.accepted, 0);
            EXPECT_EQ(f.c.kind, Masked);
            EXPECT_EQ(f.c.level, 0.0f);
        }
    }
    EXPECT_EQ(tooLate, 1);
}

TEST(DetectorFrontEnd, HitAfterDigitalSilenceIsRescuedOnlyWhenAsked)
{
    // 0.3 s of zeros, then a quiet low hit whose onset value stays below 1000.
    std::vector<float> x(44100, 0.0f);
    for (int i = 0; i < 13000; ++i)
        x[static_cast<std::size_t>(13230 + i)] =
            0.02f * static_cast<float>(std::cos(2 * 3.141592653589793 * 100 * i / 44100.0) * std::exp(-i / 2205.0));
    for (std::uint8_t rescue : {0, 1}) {
        DetectorConfig config;
        config.adaptive = 1;
        config.minLevel = 0.005f;
        config.silenceRescue = rescue;
        DetectorFrontEnd fe;
        ASSERT_TRUE(fe.prepare(config, 512));
        fe.seek(0, -1);
        const std::vector<Found> all = runFrontEnd(fe, x, 512, false);
        ASSERT_FALSE(all.empty());
        const Found& hit = all.front();
        EXPECT_LT(hit.c.onsetValue, 1000.0f);
        EXPECT_EQ(hit.onset, 13231);  // one sample of mono delay
        EXPECT_EQ(hit.c.accepted, rescue);
        EXPECT_EQ(hit.c.kind, rescue == 1 ? Accepted : WeakOnset);
        EXPECT_EQ(hit.c.quietAccepted, 0);
        EXPECT_EQ(hit.c.afterInitialSilence, 0);  // a long silence, not the stream's first
    }
}

// A silence is long from exactly its minimum length (rate / 8 zeros) on, however
// the input is cut: at 1500 Hz that is shorter than a frame, so the silence, the
// sample before it and the hit's start can all fall within one frame.
TEST(DetectorFrontEnd, ASilenceIsLongFromItsMinimumLengthOn)
{
    const struct {
        float rate;
        float amplitude;
        std::size_t hit;  // where the quiet hit starts
        std::int64_t run;  // zeros between one small sample and the hit (both as the mono mix sees them)
        std::uint8_t rescued;
    } cases[] = {
        {44100.0f, 0.02f, 13230, 5511, 0}, {44100.0f, 0.02f, 13230, 5512, 1},
        {1500.0f, 0.01f, 2504, 186, 0},    {1500.0f, 0.01f, 2504, 187, 1},
    };
    for (const auto& c : cases) {
        std::vector<float> x(44100, 0.0f);
        x[c.hit - static_cast<std::size_t>(c.run) - 1] = 1e-4f;
        for (std::size_t i = 0; i < 13000; ++i)
            x[c.hit + i] = c.amplitude * static_cast<float>(std::cos(2 * 3.141592653589793 * 100 * static_cast<double>(i) / 44100.0) *
                                                            std::exp(-static_cast<double>(i) / 2205.0));
        for (const std::size_t block : {std::size_t{1}, std::size_t{1024}}) {
            DetectorConfig config;
            config.rate = c.rate;
            config.adaptive = 1;
            config.minLevel = 0.005f;
            config.silenceRescue = 1;
            DetectorFrontEnd fe;
            ASSERT_TRUE(fe.prepare(config, 1024));
            ASSERT_EQ(fe.minimumLongSilence(), static_cast<std::int64_t>(c.rate * 0.125f));
            fe.seek(0, -1);
            std::vector<Found> hits = runFrontEnd(fe, x, block, false);
            std::erase_if(hits, [](const Found& f) { return f.c.level < 0.001f; });  // the small sample's own
            ASSERT_FALSE(hits.empty()) << c.rate << " " << c.run;
            EXPECT_EQ(hits.front().c.accepted, c.rescued) << c.rate << " " << c.run << " block " << block;
        }
    }
}

TEST(DetectorFrontEnd, SeededSilenceDecidesHowAHitAtTheStartIsRescued)
{
    // 100 zeros, then the same quiet low hit: on its own a short silence from the
    // stream's start; seeded, the silence the caller knows came before it.
    std::vector<float> x(44100, 0.0f);
    for (int i = 0; i < 13000; ++i)
        x[static_cast<std::size_t>(100 + i)] =
            0.02f * static_cast<float>(std::cos(2 * 3.141592653589793 * 100 * i / 44100.0) * std::exp(-i / 2205.0));
    const struct {
        const char* name;
        bool seed;
        std::int64_t run;
        bool fromStart;
        std::uint8_t accepted, afterInitial;
    } cases[] = {
        {"unseeded: a short initial silence", false, 0, false, 1, 1},
        {"empty seed from the start: the same", true, 0, true, 1, 1},
        {"empty seed not from the start: no silence at all", true, 0, false, 0, 0},
        {"long seed from the start: a long silence", true, 10000, true, 1, 0},
        {"long seed not from the start: a long silence", true, 10000, false, 1, 0},
        {"negative seed counts as none", true, -5, false, 0, 0},
    };
    for (const auto& c : cases) {
        DetectorConfig config;
        config.adaptive = 1;
        config.minLevel = 0.005f;
        config.silenceRescue = 1;
        DetectorFrontEnd fe;
        ASSERT_TRUE(fe.prepare(config, 512));
        fe.seek(0, -1);
        if (c.seed)
            fe.seedSilence(c.run, c.fromStart);
        const std::vector<Found> all = runFrontEnd(fe, x, 512, false);
        ASSERT_FALSE(all.empty()) << c.name;
        const Found& hit = all.front();
        EXPECT_EQ(hit.onset, 101) << c.name;
        EXPECT_EQ(hit.c.accepted, c.accepted) << c.name;
        EXPECT_EQ(hit.c.afterInitialSilence, c.afterInitial) << c.name;
    }
}

TEST(DetectorFrontEnd, RefusedPreparationEmitsNothing)
{
    std::vector<float> x(44100);
    test::Noise n(1);
    for (float& v : x)
        v = n.next();
    for (float rate : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(), 1e7f}) {
        DetectorConfig config;
        config.rate = rate;
        DetectorFrontEnd fe;
        EXPECT_FALSE(fe.prepare(config, 512)) << rate;
        EXPECT_TRUE(fe.inert());
        fe.seek(0, -1);
        const DetectorOutput o = fe.process(x.data(), x.data(), x.size());
        EXPECT_EQ(o.frameCount, 0u);
        EXPECT_EQ(o.candidateCount, 0u);
    }
    DetectorFrontEnd fe;
    EXPECT_FALSE(fe.prepare(DetectorConfig{}, 0));
    EXPECT_FALSE(fe.prepare(DetectorConfig{}, std::uint64_t{1} << 40));  // no huge allocation
}

TEST(DetectorFrontEnd, InfinityNaNAndFullScaleSquareStayFinite)
{
    DetectorConfig config;
    config.rate = 96000.0f;
    config.decimate = 1;
    config.adaptive = 1;
    config.trackPeakOdf = 1;
    config.quietBeforeCheck = 1;
    DetectorFrontEnd fe;
    ASSERT_TRUE(fe.prepare(config, 512));
    fe.seek(0, -1);
    std::vector<float> x(96000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = (i / 300) % 2 == 0 ? 1.0f : -1.0f;
    x[1000] = std::numeric_limits<float>::infinity();
    x[5000] = std::numeric_limits<float>::quiet_NaN();
    x[7000] = -std::numeric_limits<float>::infinity();
    std::uint64_t frames = 0;
    for (std::size_t at = 0; at < x.size(); at += 512) {
        const std::uint64_t n = std::min<std::size_t>(512, x.size() - at);  // the last block is short
        const DetectorOutput o = fe.process(x.data() + at, x.data() + at, n);
        frames += o.frameCount;
        for (std::uint64_t i = 0; i < o.frameCount; ++i) {
            ASSERT_TRUE(std::isfinite(o.frames[i].onsetValue));
            ASSERT_TRUE(std::isfinite(o.frames[i].threshold));
        }
        for (std::uint64_t i = 0; i < o.candidateCount; ++i)
            ASSERT_TRUE(std::isfinite(o.candidates[i].level));
    }
    EXPECT_GT(frames, 100u);
    EXPECT_EQ(fe.nonFiniteSamples(), 6u);  // both channels of three samples
    EXPECT_TRUE(std::isfinite(fe.gate().meanA().mean));
}

TEST(DetectorFrontEnd, OversizedBlockRunsInPiecesAndDropsWhatDoesNotFit)
{
    const test::DrumTrack t = test::makeDrumTrack(44100.0, 6.0, test::groove(0.3, 3));
    DetectorConfig config;
    config.adaptive = 1;
    DetectorFrontEnd whole, pieces;
    ASSERT_TRUE(whole.prepare(config, 256));
    ASSERT_TRUE(pieces.prepare(config, 256));
    whole.seek(0, -1);
    pieces.seek(0, -1);
    // One call with the whole track: at most 10 candidates and 3 frame records fit.
    const DetectorOutput o = whole.process(t.samples.data(), t.samples.data(), t.samples.size());
    EXPECT_EQ(o.candidateCount, whole.candidateCapacity());
    EXPECT_EQ(o.frameCount, whole.frameCapacity());
    EXPECT_GT(whole.droppedCandidates(), 0u);
    EXPECT_GT(whole.droppedFrames(), 0u);
    // What was kept is what blocks of the maximum give.
    const std::vector<Found> ref = runFrontEnd(pieces, t.samples, 256, false);
    ASSERT_GE(ref.size(), o.candidateCount);
    for (std::uint64_t i = 0; i < o.candidateCount; ++i) {
        EXPECT_EQ(o.candidates[i].position, ref[i].position);
        EXPECT_EQ(o.candidates[i].onsetIndex, ref[i].c.onsetIndex);
    }
}

// The onset value as one frame alone computes it: the packed transform of the
// windowed 1024 samples, its magnitudes, then HFC x flux summed bin by bin.
class PlainOnsetValue {
public:
    PlainOnsetValue()
    {
        fft_.init(10);
        for (int i = 0; i < 1024; ++i)
            hann_[static_cast<std::size_t>(i)] =
                static_cast<float>((1.0 - std::cos(2.0 * 3.141592653589793 * i / 1024.0)) / 2.0);
    }
    float next(const float* hop)
    {
        float* w = fft_.work.data();
        std::copy(carried_.begin(), carried_.end(), w);
        std::copy(hop, hop + 256, w + 768);
        std::copy(w + 256, w + 1024, carried_.begin());
        for (int i = 0; i < 1024; ++i)
            w[i] *= hann_[static_cast<std::size_t>(i)];
        fft_.forward();
        std::array<float, 513> m{};
        m[0] = std::fabs(w[0]);
        for (int k = 1; k < 512; ++k)
            m[static_cast<std::size_t>(k)] = std::sqrt(w[2 * k - 1] * w[2 * k - 1] + w[2 * k] * w[2 * k]);
        m[512] = std::fabs(w[1023]);
        float hfc = 0.0f, flux = 0.0f;
        for (std::size_t k = 0; k <= 512; ++k) {
            hfc += static_cast<float>(k + 1) * m[k];
            if (m[k] > previous_[k])
                flux += m[k] - previous_[k];
            previous_[k] = m[k];
        }
        return hfc * flux;
    }

private:
    dsp::RealFft fft_;
    std::array<float, 1024> hann_{};
    std::array<float, 768> carried_{};
    std::array<float, 513> previous_{};
};

std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Frames taken four at a time, frames of zeros known without their transform:
// every value is the one-frame value, bit for bit, whatever the grouping.
TEST(SpectralOnset, GroupedAndSilentFramesGiveTheValuesOfOneFrameAlone)
{
    // One hop per letter: n noise, z zeros, m negative zeros, L loud square, t tiny
    // values, e one sample at the hop's end, f one sample at its start (which later
    // sits where the window is 0).
    const std::string pattern = "zzzznzzzzzfzzzzzezzzzzmmnnnzmzzzztzzzzLLzzzzzznfnzenzzzzz";
    std::vector<std::vector<float>> hops;
    test::Noise noise(11);
    for (const char c : pattern) {
        std::vector<float> h(256, 0.0f);
        for (std::size_t i = 0; i < h.size(); ++i) {
            if (c == 'n')
                h[i] = 0.5f * noise.next();
            else if (c == 'm')
                h[i] = -0.0f;
            else if (c == 'L')
                h[i] = i % 2 == 0 ? 1.0f : -1.0f;
            else if (c == 't')
                h[i] = 1e-30f * noise.next();
        }
        if (c == 'e')
            h[255] = 0.25f;
        if (c == 'f')
            h[0] = -0.3f;
        hops.push_back(std::move(h));
    }
    std::vector<const float*> pointers;
    std::vector<std::uint16_t> zeros;
    for (const auto& h : hops) {
        pointers.push_back(h.data());
        zeros.push_back(static_cast<std::uint16_t>(trailingZeros(h.data(), 256)));
    }
    PlainOnsetValue plain;
    std::vector<std::uint32_t> want;
    for (const auto& h : hops)
        want.push_back(bitsOf(plain.next(h.data())));

    SpectralOnset alone, grouped, counted;
    alone.prepare();
    grouped.prepare();
    counted.prepare();
    std::vector<std::uint32_t> one, groups, given;
    for (const auto& h : hops)
        one.push_back(bitsOf(alone.frameValue(h.data())));
    const std::size_t counts[] = {1, 2, 3, 4, 5, 7};
    std::vector<float> out(hops.size());
    for (std::size_t at = 0, k = 0; at < hops.size(); ++k) {
        const std::size_t n = std::min(counts[k % std::size(counts)], hops.size() - at);
        grouped.frameValues(pointers.data() + at, nullptr, n, out.data() + at);
        at += n;
    }
    for (const float v : out)
        groups.push_back(bitsOf(v));
    counted.frameValues(pointers.data(), zeros.data(), hops.size(), out.data());
    for (const float v : out)
        given.push_back(bitsOf(v));
    EXPECT_EQ(one, want);
    EXPECT_EQ(groups, want);
    EXPECT_EQ(given, want);
}

// What a frame and a candidate carry does not depend on how the input is cut
// into blocks, through digital silence (of both signs), samples that are not
// numbers, a long silence shorter than a frame (at 1500 Hz) and decimation.
TEST(DetectorFrontEnd, FramesAndCandidatesDoNotDependOnHowTheInputIsCut)
{
    struct Case {
        float rate;
        std::uint8_t decimate;
    };
    for (const Case c : {Case{44100.0f, 0}, Case{1500.0f, 0}, Case{96000.0f, 1}}) {
        test::DrumTrack t = test::makeDrumTrack(c.rate, 3.0, test::groove(0.3, 1));
        const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * c.rate); };
        std::fill(t.samples.begin(), t.samples.begin() + static_cast<std::ptrdiff_t>(at(0.29)), 0.0f);
        std::fill(t.samples.begin() + static_cast<std::ptrdiff_t>(at(1.05)),
                  t.samples.begin() + static_cast<std::ptrdiff_t>(at(1.29)), -0.0f);
        std::fill(t.samples.begin() + static_cast<std::ptrdiff_t>(at(2.2)), t.samples.end(), 0.0f);
        t.samples[at(0.7)] = std::numeric_limits<float>::quiet_NaN();
        t.samples[at(1.6)] = std::numeric_limits<float>::infinity();

        DetectorConfig config;
        config.rate = c.rate;
        config.decimate = c.decimate;
        config.adaptive = 1;
        config.trackPeakOdf = 1;
        config.quietBeforeCheck = 1;
        config.quietBeforeStrict = 1;
        config.silenceRescue = 1;
        config.lateCandidates = 1;
        // Every block-independent field of every frame record, then of every
        // candidate, as words.
        const auto run = [&](const std::vector<std::size_t>& sizes) {
            DetectorFrontEnd fe;
            EXPECT_TRUE(fe.prepare(config, 1024));
            fe.seek(0, -1);
            std::vector<std::uint32_t> frames, words;
            const auto put = [&](std::int64_t v) {
                words.push_back(static_cast<std::uint32_t>(v));
                words.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
            };
            for (std::size_t from = 0, k = 0; from < t.samples.size(); ++k) {
                const std::size_t n = std::min(sizes[k % sizes.size()], t.samples.size() - from);
                const DetectorOutput o = fe.process(t.samples.data() + from, t.samples.data() + from, n);
                from += n;
                for (std::uint64_t i = 0; i < o.frameCount; ++i) {
                    const FrameRecord& r = o.frames[i];
                    frames.push_back(static_cast<std::uint32_t>(r.index));
                    frames.push_back(static_cast<std::uint32_t>(r.position));
                    for (const float v : {r.onsetValue, r.smoothed, r.threshold, r.maxAbs, r.rms})
                        frames.push_back(bitsOf(v));
                    for (const float v : r.subMax)
                        frames.push_back(bitsOf(v));
                    frames.push_back(r.peak * 2u + r.queued);
                }
                for (std::uint64_t i = 0; i < o.candidateCount; ++i) {
                    const HitCandidate& h = o.candidates[i];
                    put(h.position);
                    put(h.decimatedPosition);
                    words.push_back(bitsOf(h.level));
                    words.push_back(bitsOf(h.onsetValue));
                    words.push_back(static_cast<std::uint32_t>(h.onsetIndex));
                    words.push_back(h.accepted | h.kind << 8 | h.late << 16 | h.afterInitialSilence << 20 |
                                    h.quietAccepted << 24);
                    for (std::uint64_t k2 = 0; k2 < h.snapshotLength; ++k2)
                        words.push_back(bitsOf(h.snapshot[k2]));
                }
            }
            put(static_cast<std::int64_t>(fe.nonFiniteSamples()));
            return std::make_pair(frames, words);
        };
        const auto whole = run({1024});
        ASSERT_GE(whole.first.size(), 16u * 24u) << c.rate;  // 24 words per frame
        ASSERT_GT(whole.second.size(), 2304u) << c.rate;
        EXPECT_EQ(run({1}), whole) << c.rate;
        EXPECT_EQ(run({7, 256, 1000, 1, 333, 255, 257}), whole) << c.rate;
    }
}

}  // namespace
}  // namespace kv6::detect
