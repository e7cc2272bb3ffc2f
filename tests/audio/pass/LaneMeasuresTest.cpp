/*
 * Checks the per-lane hit measures, the ring history they read, the off-band pitch search and the
 * recording of lane events, using generated tones and noise bursts. The Measuring fixture joins
 * one setup, measure, host and lane: a test installs audio with useHistory and calls measureHit,
 * which returns a value or -1 and can store the hat openness in the lane. The search is also
 * compared bit for bit with a scalar reference in namespace plain. The LaneEvents tests hand
 * recordLaneEvent a list and a host, then read back the list and the host's two measure rings.
 */
#include "audio/pass/LaneMeasures.h"

#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kv6::render {
namespace {

constexpr double kMeasureRate = 44100.0;

std::vector<float> tones(std::int64_t length, std::initializer_list<std::pair<double, float>> parts, double rate = kMeasureRate) {
    std::vector<float> out(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
        double v = 0.0;
        for (const auto& [hz, amplitude] : parts) v += amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate);
        out[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return out;
}

// Hat-like bursts: noise with an exponential decay starting at `at` and again
// every `every` samples after it.
std::vector<float> burst(std::int64_t length, std::int64_t at, double decaySamples, std::int64_t every = 0) {
    std::vector<float> out(static_cast<std::size_t>(length), 0.0f);
    // The fixed seed makes the noise the same on each call, so two bursts built with equal
    // arguments hold equal samples.
    std::uint32_t x = 12345;
    for (std::int64_t i = at; i < length; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type
        // would overflow here.
        x = x * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives 0 up to
        // just under 2, so the noise lies in [-1, 1).
        const float noise = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
        // With `every` at 10000 and `at` at 0, sample 20050 is 50 samples into its burst. The
        // envelope restarts there but the noise runs on, so successive bursts differ in detail.
        const std::int64_t since = every > 0 ? (i - at) % every : i - at;
        out[static_cast<std::size_t>(i)] = noise * static_cast<float>(std::exp(-static_cast<double>(since) / decaySamples));
    }
    return out;
}

// The measure and the host are wired together by raw pointers. The setup is declared before the
// measure and so is destroyed after it. Each test gets a new fixture, so the stored hat openness
// does not carry over between tests.
struct Measuring : ::testing::Test {
    std::unique_ptr<map::HitMeasureSetup> setup = std::make_unique<map::HitMeasureSetup>();
    map::HitMeasure measure;
    std::unique_ptr<LaneMeasureHost> host = std::make_unique<LaneMeasureHost>();
    LaneMeasureState lane;
    std::vector<float> audio;

    void SetUp() override {
        setup->prepare(kMeasureRate);
        // The setup has to be prepared first, and for the same rate, because the measure is
        // configured with a pointer to it.
        measure.configure(kMeasureRate, 0.15f, setup.get(), nullptr);
        host->measure = &measure;
    }
    void useHistory(std::vector<float> samples, std::int32_t factor = 1, std::int64_t base = 0) {
        // The history points into `audio`, so the samples are kept in the fixture. A second call
        // replaces them and the lane's history together.
        audio = std::move(samples);
        // Ring length and written count are equal here: position p sits at index p, nothing has
        // wrapped, and the newest sample is the last one.
        lane.history = {audio.data(), static_cast<std::int64_t>(audio.size()), static_cast<std::int64_t>(audio.size()),
                        factor, base};
    }
};

TEST_F(Measuring, NoAudioAfterTheHitOrAnUnmeasuredLaneGivesMinusOne) {
    useHistory(burst(20000, 1000, 3000.0));
    EXPECT_EQ(measureHit(*host, lane, kHatLane, 20000, true), -1.0f);  // at the history's end
    EXPECT_EQ(measureHit(*host, lane, kHatLane, 25000, true), -1.0f);
    // Lane 1 has no measure, so the result is -1 even though a burst starts right at sample 1000.
    EXPECT_EQ(measureHit(*host, lane, 1, 1000, true), -1.0f);
    // The three calls asked for storing, yet a result of -1 must leave the stored position at its
    // initial -1.
    EXPECT_EQ(lane.hatOpennessPos, -1);
}

TEST_F(Measuring, HatOpennessOnlyMovesForwardInPosition) {
    useHistory(burst(60000, 0, 4000.0, 10000));
    // Bursts start every 10000 samples, so 30000 is the attack of the fourth one and there is
    // decaying noise to measure after it.
    const float newer = measureHit(*host, lane, kHatLane, 30000, true);
    ASSERT_GE(newer, 0.0f);
    EXPECT_EQ(lane.hatOpennessPos, 30000);
    // The return value may exceed 1, while the stored openness is capped at 1.
    EXPECT_FLOAT_EQ(lane.hatOpenness, std::min(1.0f, newer));

    lane.hatOpenness = 0.25f;  // marks the stored value
    // A hit older than the stored one is still measured and returned, but it must not replace the
    // newer value. Without the marker, storing an equal measure again would go unnoticed.
    EXPECT_GE(measureHit(*host, lane, kHatLane, 10000, true), 0.0f);
    EXPECT_EQ(lane.hatOpennessPos, 30000);
    EXPECT_EQ(lane.hatOpenness, 0.25f);
    // Position 40000 is newer than the stored 30000, so it is the false flag alone that keeps the
    // stored pair as it is.
    measureHit(*host, lane, kHatLane, 40000, false);
    EXPECT_EQ(lane.hatOpennessPos, 30000);
}

// A decimated history whose base is not 0: the same audio at the same history
// positions measures the same whatever the base, as long as the hit moves with it.
TEST_F(Measuring, TheDetectorBaseShiftsOnlyTheHitNotTheRead) {
    const std::vector<float> samples = burst(30000, 5000, 3000.0);
    for (int lane3 : {kHatLane, kTomLane}) {
        SCOPED_TRACE(lane3);
        useHistory(samples, 2, 0);
        const float plain = measureHit(*host, lane, lane3, 2 * 5000, false);
        useHistory(samples, 2, 7001);
        // The hit is 17001 here. Taking off the base 7001 and dividing by the factor 2 gives
        // history position 5000, the start of the burst, just as 10000 does with base 0.
        const float based = measureHit(*host, lane, lane3, 2 * 5000 + 7001, false);
        EXPECT_EQ(plain, based);
    }
}

// The span measured depends only on the window, not on audio that arrived
// after it: a capped call reads nothing past its cap.
TEST_F(Measuring, AWindowCapMakesTheMeasureIndependentOfLaterAudio) {
    std::vector<float> samples = burst(40000, 2000, 2000.0);
    useHistory(samples);
    // At 44100 Hz this is 60 ms. With the hit at 2000, the measure may read samples 2000 to 4645.
    const std::int64_t cap = 2646;
    const float early = measureHit(*host, lane, kHatLane, 2000, false, cap);
    // Overwriting begins at 4646, the first sample outside the cap. The value 0.9 is far louder
    // than the decayed burst, so a read beyond the cap would be likely to change the result.
    for (std::size_t i = 2000 + cap; i < samples.size(); ++i) samples[i] = 0.9f;
    // useHistory took a copy of `samples`, so the overwritten audio has to be installed again
    // before it is measured.
    useHistory(samples);
    EXPECT_EQ(measureHit(*host, lane, kHatLane, 2000, false, cap), early);
}

// A ring that has wrapped: reads that cross its wrap, start before its oldest
// value (or before position 0) or run past its newest read what `at` reads, and
// a measure on it is the measure of the same audio laid out flat.
struct RingRead {
    // `written` counts the samples ever written and `from` is a position on that same scale, not a
    // ring index. With length 1000 and 2500 written, the ring holds positions 1500 to 2499 and
    // wraps at 2000.
    const char* name;
    std::int64_t length, written, from, count;
};

TEST(AnalysisHistoryRead, ACopiedSpanHoldsWhatAtReadsAtEveryPosition) {
    const RingRead cases[] = {
        {"inside, no wrap", 1000, 2500, 1600, 300},
        {"across the wrap", 1000, 2500, 1900, 300},
        {"ending exactly at the wrap", 1000, 2500, 1700, 300},
        {"from before the oldest", 1000, 2500, 1400, 300},
        {"past the newest", 1000, 2500, 2400, 300},
        {"over the whole ring and both edges", 1000, 2500, 1200, 1600},
        {"before position 0", 1000, 600, -50, 200},
        {"not yet full", 1000, 600, 500, 200},
        {"empty", 1000, 0, 0, 10},
        {"no ring", 0, 0, 0, 10},
        {"zero count", 1000, 2500, 1600, 0},
    };
    std::vector<float> ring(1000);
    // The values 1 to 1000 are distinct and none is 0, so a sample taken from the wrong slot
    // cannot pass for the right one.
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = 1.0f + static_cast<float>(i);
    for (const RingRead& c : cases) {
        SCOPED_TRACE(c.name);
        const AnalysisHistory h{c.length > 0 ? ring.data() : nullptr, c.length, c.written, 1, 0};
        // The extra last element is a guard. -7 does not occur in the ring, so a copy that runs
        // one value too far shows up.
        std::vector<float> out(static_cast<std::size_t>(c.count) + 1, -7.0f);
        h.copy(c.from, c.count, out.data());
        // `at` defines the expected result, also for positions outside the stored range. The read
        // from 1400, for example, has its first 100 positions before the oldest sample at 1500.
        for (std::int64_t i = 0; i < c.count; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], h.at(c.from + i)) << i;
        EXPECT_EQ(out.back(), -7.0f) << "wrote past the span";
    }
}

TEST_F(Measuring, AWrappedRingMeasuresAsTheSameAudioLaidOutFlat) {
    const std::vector<float> flat = burst(40000, 0, 2500.0, 5000);
    const std::int64_t length = 16384;
    std::vector<float> ring(static_cast<std::size_t>(length));
    // Just the newest 16384 samples fit, positions 23616 to 39999, each at its position modulo the
    // length. The wrap falls at 32768, so the hit at 32700 has 68 samples before it and the rest
    // after it.
    for (std::int64_t p = 40000 - length; p < 40000; ++p)
        ring[static_cast<std::size_t>(p % length)] = flat[static_cast<std::size_t>(p)];
    for (int which : {kHatLane, kTomLane})
        for (std::int64_t hit : {30000, 32700, 35000, 37500}) {
            SCOPED_TRACE(testing::Message() << which << " at " << hit);
            // The flat audio must be installed again for each hit, since the previous round left
            // the lane's history pointing at the ring.
            useHistory(flat);
            const float expected = measureHit(*host, lane, which, hit, false);
            lane.history = {ring.data(), length, 40000, 1, 0};
            EXPECT_EQ(measureHit(*host, lane, which, hit, false), expected);
        }
}

struct TomCase {
    const char* name;
    double semitonesFromReference;
    bool refined;
};

TEST_F(Measuring, TomPitchIsRefinedOffBandOnlyNearTheReferenceInKitMode) {
    // A tom at 100 Hz with a louder partial at 250 Hz.
    useHistory(tones(20000, {{100.0, 0.3f}, {250.0, 1.0f}}));
    host->mode = 2;
    host->refineToms = 1;
    // With no reference pitch the measure comes back unrefined, which gives the value the cases
    // below compare against.
    host->referenceTomPitch = 0.0f;
    const float plain = measureHit(*host, lane, kTomLane, 1000, false);
    ASSERT_GT(plain, 0.0f);
    const TomCase cases[] = {
        {"at the reference", 0.0, true},
        {"1.4 semitones off", 1.4, true},
        {"1.6 semitones off", 1.6, false},
        {"1.6 semitones below", -1.6, false},
    };
    for (const TomCase& c : cases) {
        SCOPED_TRACE(c.name);
        // This places the reference so that the measured pitch lies the given number of semitones
        // above it. For a plain pitch of 100 Hz, 1.4 semitones gives a reference near 92.2 Hz and
        // -1.6 gives one near 109.7 Hz.
        host->referenceTomPitch = static_cast<float>(plain / std::pow(2.0, c.semitonesFromReference / 12.0));
        const float got = measureHit(*host, lane, kTomLane, 1000, false);
        if (!c.refined) {
            EXPECT_EQ(got, plain);
            continue;
        }
        EXPECT_NE(got, plain);
        // Bank frequencies are 68 Hz plus a multiple of 2, so a refined pitch leaves no remainder:
        // 250 - 68 = 182. The comparison can be exact because floats hold these small whole
        // numbers exactly.
        EXPECT_EQ(std::fmod(got - 68.0f, 2.0f), 0.0f) << got;  // a bank frequency
    }
    // A reference equal to the pitch would be refined in mode 2, so an unchanged result here is
    // due to mode 0.
    host->referenceTomPitch = plain;
    host->mode = 0;
    EXPECT_EQ(measureHit(*host, lane, kTomLane, 1000, false), plain);
}

struct PeakCase {
    const char* name;
    std::vector<float> samples;
    std::int32_t n;
    float lo, hi;
    float frequency;  // expected; 0: no competitor
    bool inBandPower;
};

TEST(OffBandPeak, FindsTheStrongestPeakOutsideTheBandPreferringSubHarmonics) {
    // The third band, 60 to 330 Hz, covers the whole bank from 68 to 320 Hz, so power is found in
    // the band but no competitor. In the last case the window starts 529 samples in and would end
    // at 4625, beyond the 4000 available.
    const PeakCase cases[] = {
        {"competitor above the band", tones(8000, {{100.0, 0.3f}, {250.0, 1.0f}}), 4096, 90.0f, 112.0f, 250.0f, true},
        {"harmonic pair resolves to the fundamental", tones(8000, {{80.0, 1.0f}, {240.0, 1.0f}}), 4096, 150.0f, 170.0f,
         80.0f, true},
        {"nothing outside the band", tones(8000, {{100.0, 1.0f}}), 4096, 60.0f, 330.0f, 0.0f, true},
        {"silence", std::vector<float>(8000, 0.0f), 4096, 90.0f, 112.0f, 0.0f, false},
        {"window shorter than 256", tones(8000, {{250.0, 1.0f}}), 255, 90.0f, 112.0f, 0.0f, false},
        {"window past the end", tones(4000, {{250.0, 1.0f}}), 4096, 90.0f, 112.0f, 0.0f, false},
    };
    for (const PeakCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OffBandPeak peak = findOffBandPeak(c.samples.data(), static_cast<std::int64_t>(c.samples.size()), 0, c.n,
                                                 kMeasureRate, c.lo, c.hi);
        // The tolerance is one step of the 2 Hz bank. An expected 0 is also met by the exact 0
        // that stands for no competitor.
        EXPECT_NEAR(peak.frequency, c.frequency, 2.0f);
        EXPECT_EQ(peak.inBand > 0.0f, c.inBandPower);
    }
}

// The off-band search one bin at a time, each recomputing its window point by
// point, as it was before the bins went side by side: the reference the search
// must keep the bits of.
namespace plain {
// 127 bins spaced 2 Hz apart run from 68 Hz at bin 0 to 320 Hz at bin 126.
constexpr int kCoarseBins = 127;
float binHz(int k) noexcept { return 68.0f + 2.0f * static_cast<float>(k); }
// Both edges belong to the band: with 90 to 112 Hz, the bins at exactly 90 and 112 are in it.
bool inside(float f, float lo, float hi) noexcept { return f >= lo && f <= hi; }

// Around a sub-harmonic of the competitor: the strongest of three bins outside
// the band whose power reaches `least`, or -1.
int subHarmonicBin(const std::array<float, kCoarseBins>& power, float frequency, float least, float lo,
                   float hi) noexcept {
    auto centre = static_cast<int>(std::round((frequency - 68.0f) / 2.0f));
    // Keeping the centre within 1 to 125 keeps both neighbours inside the array. The third of a
    // 204 Hz peak is 68 Hz, which is bin 0 and moves to 1, so bins 0 to 2 are tried.
    centre = std::clamp(centre, 1, 125);
    int best = -1;
    float bestPower = 0.0f;
    for (int k = centre - 1; k <= centre + 1; ++k) {
        if (inside(binHz(k), lo, hi)) continue;
        const float p = power[static_cast<std::size_t>(k)];
        // The strict comparison leaves a tie with the lower bin.
        if (p >= least && (best < 0 || p > bestPower)) {
            best = k;
            bestPower = p;
        }
    }
    return best;
}

OffBandPeak plainOffBandPeak(const float* samples, std::int64_t count, std::int64_t start, std::int32_t n, double rate,
                            float lo, float hi) noexcept {
    OffBandPeak none;
    // Written as a negated comparison, the rate check also turns away NaN.
    if (!(rate > 0.0) || n < 256 || samples == nullptr) return none;
    // The window skips the first 12 ms after the start, 529 samples at 44100 Hz.
    const std::int64_t o = roundHalfUp(0.012 * rate);
    if (start + o + n > count) return none;
    const float* x = samples + start + o;
    float energy = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) energy += x[i] * x[i];
    // Near-silent input stops here, before any bin is computed, and reports no power at all.
    if (energy < 1e-6f) return none;

    std::array<float, kCoarseBins> power{};
    for (int k = 0; k < kCoarseBins; ++k) {
        // Each bin is a Goertzel filter over the Hann-windowed samples. The coefficient is
        // computed in double and then rounded to float, and the recursion runs in float. Changing
        // a type or the order of the operations can change the last bits that the comparison test
        // checks.
        const auto coefficient = static_cast<float>(2.0 * std::cos(2.0 * std::numbers::pi * binHz(k) / rate));
        float s1 = 0.0f;
        float s2 = 0.0f;
        for (std::int32_t i = 0; i < n; ++i) {
            const auto window =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / static_cast<double>(n - 1)));
            const float s = x[i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        power[static_cast<std::size_t>(k)] = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    float inBand = 0.0f;
    for (int k = 0; k < kCoarseBins; ++k)
        if (inside(binHz(k), lo, hi)) inBand = std::max(inBand, power[static_cast<std::size_t>(k)]);

    float best = 0.0f;
    int j = 0;
    // Bin 0 has no lower neighbour, so it is compared with bin 1 alone.
    if (!inside(binHz(0), lo, hi) && power[0] >= power[1]) best = std::max(power[0], 0.0f);
    for (int k = 1; k < kCoarseBins; ++k) {
        if (inside(binHz(k), lo, hi)) continue;
        const float p = power[static_cast<std::size_t>(k)];
        // Neighbours inside the band count too. The skirt of a strong in-band tone falls away from
        // the band edge, so its first outside bin is lower than its in-band neighbour and is not
        // taken for a competitor.
        const bool peak = p >= power[static_cast<std::size_t>(k - 1)] &&
                          (k == kCoarseBins - 1 || p >= power[static_cast<std::size_t>(k + 1)]);
        if (peak && p > best) {
            best = p;
            j = k;
        }
    }
    const float f = binHz(j);
    if (f >= 150.0f) {
        int sub = -1;
        // The third is tried before the half and must reach more of the peak's power, 0.62 against
        // 0.5. A 240 Hz peak looks around 80 Hz first. Below 201 Hz the third would fall under 67
        // Hz, so just the half is tried.
        if (f / 3.0f >= 67.0f) sub = subHarmonicBin(power, f / 3.0f, 0.62f * best, lo, hi);
        if (sub < 0 && f / 2.0f >= 67.0f) sub = subHarmonicBin(power, f / 2.0f, 0.5f * best, lo, hi);
        // The bin moves to the sub-harmonic, but `best` keeps the power of the peak found first.
        // The energy test and the returned competitor power both use that value.
        if (sub >= 0) j = sub;
    }
    // Frequency 0 means no competitor, though both powers are still returned. If no peak was
    // found, `best` is 0 and this return is taken as well.
    if (0.35f * energy >= best) return {0.0f, inBand, best};

    const std::int64_t o2 = roundHalfUp(0.046 * rate);
    // The second window starts 46 ms in and ends where the first one ends. At 44100 Hz with n =
    // 4096 that leaves 529 + 4096 - 2029 = 2596 samples.
    const std::int64_t len2 = o + n - o2;
    // With n = 256 the length is negative at 44100 Hz, so the answer stays at the bin of the first
    // pass.
    if (len2 < 256) return {binHz(j), inBand, best};
    const float* y = samples + start + o2;
    int winner = -1;
    double winnerPower = 0.0;
    // Up to four bins on either side are searched again, cut off at the ends of the bank: bin 2
    // gives 0 to 6 and bin 125 gives 121 to 126.
    const int first = std::max(j, 4) - 4;
    const int last = std::min(j, 122) + 4;
    for (int k = first; k <= last; ++k) {
        const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * binHz(k) / rate);
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::int64_t i = 0; i < len2; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                       static_cast<double>(len2 - 1));
            const double s = y[i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double p = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (inside(binHz(k), lo, hi)) continue;
        if (winner < 0 || p > winnerPower) {
            winner = k;
            winnerPower = p;
        }
    }
    if (winner < 0) winner = first;
    // The second pass settles the frequency alone; both powers come from the first pass.
    return {binHz(winner), inBand, best};
}
}  // namespace plain

struct PlainPeakCase {
    const char* name;
    double rate;
    std::vector<float> samples;
    std::int32_t n;
    float lo, hi;
};

TEST(OffBandPeak, KeepsTheBitsOfTheSearchOneBinAtATime) {
    const PlainPeakCase cases[] = {
        {"competitor above the band", kMeasureRate, tones(8000, {{100.0, 0.3f}, {250.0, 1.0f}}), 4096, 90.0f, 112.0f},
        {"harmonic pair", kMeasureRate, tones(8000, {{80.0, 1.0f}, {240.0, 1.0f}}), 3616, 150.0f, 170.0f},
        {"three partials at 48 kHz", 48000.0, tones(9000, {{97.3, 0.4f}, {161.0, 0.5f}, {233.7, 0.3f}}, 48000.0), 3300,
         90.0f, 110.0f},
        {"noise bursts at 48 kHz", 48000.0, burst(9000, 0, 900.0, 1500), 3936, 120.0f, 150.0f},
        {"a short window", kMeasureRate, tones(6000, {{140.0, 0.5f}, {300.0, 0.6f}}), 256, 130.0f, 150.0f},
        {"96 kHz, a long window", 96000.0, tones(12000, {{75.0, 0.6f}, {190.0, 0.7f}}, 96000.0), 7872, 70.0f, 80.0f},
    };
    for (const PlainPeakCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = static_cast<std::int64_t>(c.samples.size());
        // An odd start such as 37 shifts the sample pointer, so the result is also checked when
        // the window does not begin at the buffer's first sample.
        for (const std::int64_t start : {0, 37}) {
            const OffBandPeak want = plain::plainOffBandPeak(c.samples.data(), count, start, c.n, c.rate, c.lo, c.hi);
            const OffBandPeak got = findOffBandPeak(c.samples.data(), count, start, c.n, c.rate, c.lo, c.hi);
            // Without this, a case in which both searches gave up early would compare empty
            // results and pass.
            EXPECT_GT(want.inBand + want.competitor, 0.0f) << "the case must measure something";
            // Comparing bit patterns is stricter than comparing floats, which would treat 0.0 and
            // -0.0 as equal.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got.frequency), std::bit_cast<std::uint32_t>(want.frequency));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got.inBand), std::bit_cast<std::uint32_t>(want.inBand));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got.competitor), std::bit_cast<std::uint32_t>(want.competitor));
        }
    }
}

struct EventCase {
    const char* name;
    std::uint8_t lane;
    bool ringEnabled;
    std::int64_t alreadyUnread;
    // Index into the host's rings: 0 takes hat events and 1 takes tom events.
    int ring;  // -1: no ring entry expected
};

TEST(LaneEvents, EventsAreListedAndOnlyHatAndTomEventsFeedTheirEnabledRings) {
    const EventCase cases[] = {
        {"kick", 0, true, 0, -1},
        {"snare", 1, true, 0, -1},
        {"hat", kHatLane, true, 0, 0},
        {"tom", kTomLane, true, 0, 1},
        {"hat ring off", kHatLane, false, 0, -1},
        {"tom ring with 63 unread", kTomLane, true, 63, 1},
        {"tom ring full", kTomLane, true, 64, -1},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_unique<LaneMeasureHost>();
        host->blockLength = 512;
        for (MeasureRing& ring : host->rings) {
            ring.enabled = c.ringEnabled;
            ring.ringBase = 10000;
            // The unread entries are the difference of the two counts. At 163 against 100 there is
            // room for one more; at 164 the ring is full and the new entry is dropped, though the
            // event is still listed.
            ring.writeCount = 100 + c.alreadyUnread;
            ring.readCount = 100;
        }
        std::array<LaneEventEntry, 4> list{};
        std::int32_t count = 0;
        const LaneEventContext context{&count, list.data(), 4, host.get(), nullptr};
        recordLaneEvent(context, c.lane, 40, 7, 8, 3, 0.5f, 0.75f, 9);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(list[0].lane, c.lane);
        EXPECT_EQ(list[0].offset, 40);
        EXPECT_EQ(list[0].measure, 0.75f);
        EXPECT_EQ(list[0].value2, 8);
        for (int r = 0; r < 2; ++r) {
            const MeasureRing& ring = host->rings[static_cast<std::size_t>(r)];
            const std::int64_t before = 100 + c.alreadyUnread;
            EXPECT_EQ(ring.writeCount.load(), r == c.ring ? before + 1 : before);
            if (r != c.ring) continue;
            // The slot is the write count before the event, modulo the ring size, as the counts
            // themselves keep growing.
            const MeasureEntry& e = ring.entries[static_cast<std::size_t>(before % kMeasureRingSize)];
            // Without a history the position counts back from the block's end, where ringBase
            // applies: 40 - 512 + 10000 = 9528.
            EXPECT_EQ(e.position, 40 - 512 + 10000);
            EXPECT_EQ(e.measure, 0.75f);
            EXPECT_EQ(e.level, 0.5f);
        }
    }
}

TEST(LaneEvents, AFullListDropsTheEventAndItsRingEntry) {
    auto host = std::make_unique<LaneMeasureHost>();
    host->rings[0].enabled = true;
    std::array<LaneEventEntry, 1> list{};
    // The count already equals the list's capacity of 1, so the enabled ring with free space must
    // stay untouched too.
    std::int32_t count = 1;
    recordLaneEvent({&count, list.data(), 1, host.get(), nullptr}, kHatLane, 0, 0, 0, 0, 1.0f, 0.1f, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(host->rings[0].writeCount.load(), 0);
}

TEST(LaneEvents, DecimatedRingPositionsCountFromTheAnalysisBlockClamped) {
    auto host = std::make_unique<LaneMeasureHost>();
    host->blockStart = 96000;
    host->analysisFirst = 40000;  // history position of the analysis block's first sample
    host->analysisCount = 256;
    MeasureRing& ring = host->rings[1];
    ring.enabled = true;
    ring.ringBase = 5000;
    const AnalysisHistory history{nullptr, 0, 0, 2, 16000};
    std::array<LaneEventEntry, 8> list{};
    std::int32_t count = 0;
    const LaneEventContext context{&count, list.data(), 8, host.get(), &history};
    // (96000 + 100 - 16000) / 2 = 40050: 50 into the analysis block.
    recordLaneEvent(context, kTomLane, 100, 0, 0, 0, 1.0f, 90.0f, 0);
    // Far past the block: clamped to its last sample.
    recordLaneEvent(context, kTomLane, 4000, 0, 0, 0, 1.0f, 90.0f, 0);
    EXPECT_EQ(ring.entries[0].position, 50 - 256 + 5000);
    // Offset 4000 maps to (96000 + 4000 - 16000) / 2 = 42000, which is 2000 into a block of 256.
    // It is clamped to 255 and so recorded at 4999.
    EXPECT_EQ(ring.entries[1].position, 255 - 256 + 5000);
}

TEST_F(Measuring, MeasuresAndEventsRunWithoutAllocatingOrLocking) {
    useHistory(tones(20000, {{100.0, 0.3f}, {250.0, 1.0f}}));
    host->mode = 2;
    host->refineToms = 1;
    host->referenceTomPitch = 100.0f;
    std::array<LaneEventEntry, 4> list{};
    std::int32_t count = 0;
    host->rings[1].enabled = true;
    // Lists, audio and host are set up before the scope opens, because building them allocates.
    const kv6::test::RealtimeScope scope;
    const float pitch = measureHit(*host, lane, kTomLane, 1000, false);
    const float open = measureHit(*host, lane, kHatLane, 1000, true);
    recordLaneEvent({&count, list.data(), 4, host.get(), &lane.history}, kTomLane, 0, 0, 0, 0, 1.0f, pitch, 0);
    // The counts are read before the expectations run, so that work done by the test framework is
    // not included.
    const kv6::test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(pitch, 0.0f);
    // The hat measure is run for its realtime behaviour; no particular value is expected from a
    // tonal signal.
    static_cast<void>(open);
}

}  // namespace
}  // namespace kv6::render
