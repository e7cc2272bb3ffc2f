#include "audio/hits/CymbalNovelty.h"
#include "audio/hits/RingTail.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kv6::detect {
namespace {

// A dark cymbal's ring: seven partials from 400 Hz to 2.6 kHz, each
// decaying over seconds. A second stroke at `second` restarts every partial
// 8 dB under the ring with phases of its own (over 5 ms) under a short stick
// burst low-passed under 2 kHz: its level hardly rises over the ring.
std::vector<float> darkRing(float rate, std::int64_t second)
{
    std::vector<float> x(static_cast<std::size_t>(1.0f * rate), 0.0f);
    std::minstd_rand r(11u);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int p = 0; p < 7; ++p) {
        const double w = 6.283185307179586 * 400.0 * std::pow(1.35, p) / rate;
        const double fall = 1.0 / (3.0 * rate);
        const double first = 6.283185307179586 * u(r), again = 6.283185307179586 * u(r);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i);
            double v = std::exp(-t * fall) * std::sin(w * t + first);
            if (static_cast<std::int64_t>(i) >= second) {
                const double s = t - static_cast<double>(second);
                v += 0.4 * (1.0 - std::exp(-s / (0.005 * rate))) * std::sin(w * s + again);
            }
            x[i] += static_cast<float>(0.02 * v);
        }
    }
    std::uniform_real_distribution<float> n(-1.0f, 1.0f);
    float low = 0.0f, lower = 0.0f;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(0.02f * rate); ++i) {
        low += 0.2f * (n(r) - low);
        lower += 0.2f * (low - lower);
        x[static_cast<std::size_t>(second + i)] += 0.2f * std::exp(-static_cast<float>(i) / (0.004f * rate)) * (low - lower);
    }
    return x;
}

// The ring alone gives no stroke after its first frames; the second stroke
// is found once, within a frame of its start, placed within 2 ms of it, at
// about its own level (under the ring's), at 44.1 and 96 kHz.
TEST(CymbalNovelty, FindsAStrokeInItsOwnRingAndNotTheRing)
{
    for (const float rate : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const auto second = static_cast<std::int64_t>(0.6f * rate);
        const std::vector<float> x = darkRing(rate, second);
        CymbalNovelty n;
        n.prepare(rate, 3.0f, 0.1f, 300.0f);
        std::vector<std::int64_t> found;
        float level = 0.0f;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (n.push(x[i]) && static_cast<float>(i) > 0.1f * rate) {
                found.push_back(static_cast<std::int64_t>(i) - n.strokeBack());
                level = n.strokeLevel();
            }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(static_cast<double>(found[0]), static_cast<double>(second), 0.002 * rate);
        float ring = 0.0f;
        for (std::int64_t i = second - static_cast<std::int64_t>(0.05f * rate); i < second; ++i)
            ring = std::max(ring, std::fabs(x[static_cast<std::size_t>(i)]));
        EXPECT_GT(level, 0.0f);
        EXPECT_LT(level, ring) << "the stroke's own level, not the ring's";

        // Off, or after a reset over the ring's first frames, nothing.
        CymbalNovelty off;
        off.prepare(rate, 0.0f, 0.1f, 300.0f);
        EXPECT_FALSE(off.on());
        n.reset();
        int again = 0;
        for (std::int64_t i = static_cast<std::int64_t>(0.1f * rate); i < second; ++i)
            again += n.push(x[static_cast<std::size_t>(i)]) ? 1 : 0;
        EXPECT_EQ(again, 0);
    }
}

// A cymbal lane's colour from its loudest triggers (peak dB, frequency Hz,
// onset s): dark only once `count` dark triggers near the loudest stand the
// margin over the loudest bright one; a kick's or tom's bleed under the
// lowest frequency counts for neither, and the loudest fall with time.
TEST(CymbalColour, IsDarkOnlyWhereTheLoudestTriggersAreDark)
{
    struct Trigger {
        double db, hz, at;
    };
    struct Case {
        const char* what;
        std::vector<Trigger> triggers;
        bool dark;
    };
    const auto ride = [](double db, double hz, double from, int n) {
        std::vector<Trigger> t;
        for (int k = 0; k < n; ++k)
            t.push_back({db - (k % 2) * 3.0, hz, from + 0.3 * k});
        return t;
    };
    const auto join = [](std::vector<Trigger> a, const std::vector<Trigger>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Trigger> hats = ride(-40.0, 8000.0, 0.0, 6);
    const Case cases[] = {
        {"a dark ride over the hats' bleed", join(hats, ride(-22.0, 1800.0, 2.0, 4)), true},
        {"too few of its strokes yet", join(hats, ride(-22.0, 1800.0, 2.0, 3)), false},
        {"a dark ride barely over the hats", join(hats, ride(-32.0, 1800.0, 2.0, 6)), false},
        {"a bright ride with dark bleed under it", join(ride(-20.0, 9000.0, 0.0, 6), ride(-34.0, 1500.0, 2.0, 8)), false},
        {"a kick's bleed louder than the hats'", join(hats, ride(-22.0, 300.0, 2.0, 8)), false},
        {"a bright ride fallen silent for a minute", join(ride(-20.0, 9000.0, 0.0, 6), ride(-25.0, 1800.0, 62.0, 6)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CymbalColour colour;
        colour.prepare(12.0f, 0.5f, 900.0f, 3500.0f, 4);
        for (const Trigger& t : c.triggers)
            colour.note(t.db, t.hz, t.at);
        EXPECT_EQ(colour.dark(), c.dark);
        if (c.dark) {
            EXPECT_TRUE(colour.matches(1800.0 * 1.9, 1.0));
            EXPECT_FALSE(colour.matches(8000.0, 1.0)) << "the hats' bleed";
            EXPECT_FALSE(colour.matches(600.0, 1.0)) << "a tom's bleed";
        }
    }
    CymbalColour off;
    off.prepare(0.0f, 0.5f, 900.0f, 3500.0f, 1);
    off.note(-10.0, 1800.0, 0.0);
    EXPECT_FALSE(off.dark());
}


// What rings on 60 to 80 ms after a trigger: a dark cymbal's ring stays near
// its stroke's peak at its own colour; a snare's crack dies; the same crack
// over a bright cymbal's ring leaves that ring, bright.
TEST(RingTail, HearsTheRingAfterATriggerAndItsColour)
{
    constexpr float kRate = 44100.0f;
    struct Case {
        const char* name;
        float hz, decay;      // the trigger's sound: a sine and its decay (s)
        float ringHz, ring;   // what rings under it (amplitude), 0: nothing
        bool rings, dark;     // within 24 dB of the peak; under 3.5 kHz
    };
    for (const Case& c : {Case{"a dark cymbal's ring", 1500.0f, 0.8f, 0.0f, 0.0f, true, true},
                          Case{"a snare's crack", 1500.0f, 0.004f, 0.0f, 0.0f, false, false},
                          Case{"a crack over a bright ring", 1500.0f, 0.004f, 7000.0f, 0.1f, true, false}}) {
        SCOPED_TRACE(c.name);
        RingTail tail;
        tail.prepare(kRate, 60.0f, 80.0f);
        tail.open(0, 0.0, c.hz, 0.0);
        float previous = 0.0f;
        bool done = false;
        for (std::int64_t m = 0; m < static_cast<std::int64_t>(0.1f * kRate) && !done; ++m) {
            const float t = static_cast<float>(m) / kRate;
            const float x = std::exp(-t / c.decay) * std::sin(6.2831853f * c.hz * t) + c.ring * std::sin(6.2831853f * c.ringHz * t);
            done = tail.push(m, x, static_cast<double>(x) - previous);
            previous = x;
        }
        ASSERT_TRUE(done);
        EXPECT_FALSE(tail.waiting());
        EXPECT_EQ(tail.tailDb() >= -24.0, c.rings) << tail.tailDb();
        EXPECT_EQ(tail.tailDb() >= -24.0 && tail.tailHz() < 3500.0, c.dark) << tail.tailHz();
    }
}

}  // namespace
}  // namespace kv6::detect
