// The streaming plan's totals and read-ahead, and whole-buffer resampling lengths.
#include "audio/sources/SincResampler.h"
#include "audio/sources/StreamingPlan.h"
#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <vector>

namespace kv6::core {
namespace {

// Makes an instrument of equal samples that carry only their sizes. Frames beyond the resident
// ones count as streamed, so equal numbers give a fully resident instrument.
std::unique_ptr<Instrument> withSamples(std::uint64_t frames, std::uint64_t resident, std::uint16_t channels, int count,
                                        bool complete)
{
    auto inst = std::make_unique<Instrument>();
    inst->sampleCount = count;
    for (int i = 0; i < count; ++i) {
        InstrumentSample s;
        s.frames = frames;
        s.residentFrames = resident;
        s.channels = channels;
        inst->samples.push_back(std::move(s));
    }
    inst->complete = inst->completeData = complete ? 1 : 0;
    // The tap count is a factor of the cost figure, and the 64.0 in the read-ahead test's formula
    // has to match it.
    inst->taps = 64;
    return inst;
}

TEST(WholeBufferResampling, Lengths)
{
    struct Case {
        std::size_t count;
        int from, to;
        std::size_t expected;
    };
    // 160 x 44100 / 48000 is exactly 147, while 100 x 48000 / 44100 is about 108.8 and gives 109.
    // Equal rates must return the input unchanged.
    const Case cases[] = {{160, 48000, 44100, 147}, {100, 44100, 48000, 109}, {100, 48000, 48000, 100}};
    for (const Case& c : cases) {
        std::vector<float> in(c.count, 0.25f), out;
        resampleSamples(out, in.data(), in.size(), c.from, c.to, 64);
        EXPECT_EQ(out.size(), c.expected) << c.from << "->" << c.to;
        if (c.from == c.to) {
            EXPECT_EQ(out, in);
        }
    }
}

TEST(StreamingPlan, ResidentInstrumentsReadNothingAhead)
{
    StreamingPlan plan;
    plan.prepared = 1;
    auto a = withSamples(1000, 1000, 2, 3, true);
    auto b = withSamples(500, 500, 1, 1, true);
    b->serial = 0;  // below every real serial: sorted first though given last
    // The null in the middle must be skipped: only two identifiers are expected.
    const Instrument* list[] = {a.get(), nullptr, b.get()};
    platform::Semaphore wake{0};
    updateStreamingPlan(plan, list, &wake);
    EXPECT_EQ(plan.readAhead, 0);
    EXPECT_TRUE(plan.records.empty());
    EXPECT_EQ(plan.streamedBytes, 0u);
    // The total takes 8 bytes a frame for stereo and mono alike, 28000 here. The resident figure
    // takes 4 bytes per channel, 26000, so the two differ although nothing is streamed.
    EXPECT_EQ(plan.totalBytes, 3u * 1000 * 8 + 500 * 8);
    EXPECT_EQ(plan.residentBytes, 3u * 2 * 1000 * 4 + 500 * 4);
    ASSERT_EQ(plan.identifiers.size(), 2u);
    EXPECT_LT(plan.identifiers[0], plan.identifiers[1]);
    EXPECT_EQ(plan.planChanged, 1);
    EXPECT_TRUE(plan.stores.empty());  // kept only on request
    // The semaphore starts at 0, so this succeeds only if the update signalled it.
    EXPECT_TRUE(wake.tryWait());
}

TEST(StreamingPlan, ReadAheadRules)
{
    auto streaming = withSamples(1'000'000, 100'000, 2, 4, false);
    const Instrument* list[] = {streaming.get()};
    // Four samples with 900,000 streamed frames, two channels and 4 bytes each make 28,800,000
    // bytes.
    const std::uint64_t streamed = 4ull * 900'000 * 2 * 4;

    struct Case {
        const char* name;
        std::uint8_t enabled;
        std::int64_t fixed;
        std::uint64_t budget;
        double cost;
        std::int64_t expected;  // -1: the uncapped formula
    };
    // Disabled gives 0. A fixed value from 0 up is used as it is, and -1 leaves the choice to the
    // formula, which a budget of 0 does not cap.
    const Case cases[] = {
        {"disabled", 0, -1, 0, 1.0, 0},
        {"fixed used as given", 1, 12345, 0, 1.0, 12345},
        {"fixed zero", 1, 0, 0, 1.0, 0},
        {"budget 1 MiB caps at 64 KiB", 1, -1, 1u << 20, 1.0, 65536},
        {"computed", 1, -1, 0, 1.0, -1},
    };
    for (const Case& c : cases) {
        StreamingPlan plan;
        plan.prepared = 1;
        plan.planEnabled = c.enabled;
        plan.fixedReadAhead = c.fixed;
        plan.byteBudget = c.budget;
        // A set cost keeps the computed case independent of how fast the machine is.
        plan.costOverride = c.cost;
        plan.keepStoreList = 1;
        updateStreamingPlan(plan, list, nullptr);
        EXPECT_EQ(plan.streamedBytes, streamed) << c.name;
        std::int64_t expected = c.expected;
        if (expected < 0) {
            // f = taps x streamed samples x cost x 1e-9 x 8 / entries
            const double f = 64.0 * (4.0 * 900'000 * 2) * 1.0 * 1e-9 * 8.0 / 4.0;
            // With f = 0.9216 the part held back is 28,800,000 x 0.001 / 0.9216 = 31,250, so the
            // read-ahead is 28,768,750 bytes. Adding 0.5 before the floor rounds to the nearest
            // byte.
            const auto o = static_cast<std::int64_t>(std::floor(static_cast<double>(streamed) * (1.0 - 0.001 / f) + 0.5));
            expected = std::min<std::int64_t>(o, static_cast<std::int64_t>(streamed));
            EXPECT_NEAR(plan.costFigure, f, 1e-9);
        }
        EXPECT_EQ(plan.readAhead, expected) << c.name;
        EXPECT_EQ(plan.readAheadWanted, expected > 0 ? 1 : 0) << c.name;
    }
    // prepared is left unset here, and the update must then leave the plan unchanged.
    StreamingPlan unprepared;
    updateStreamingPlan(unprepared, list, nullptr);
    EXPECT_EQ(unprepared.planChanged, 0);
}

TEST(StreamingPlan, MeasuredCostIsPositiveAndStable)
{
    const double first = measureResamplerCost();
    EXPECT_GT(first, 0.0);
    // Exact equality is meant: two separate timings would hardly agree to the last bit, so the
    // first result has to be kept.
    EXPECT_EQ(measureResamplerCost(), first);
}

}  // namespace
}  // namespace kv6::core
