// The kit analysis of an instrument: record onsets by the quarter-peak walk-back,
// fallbacks for silent samples, lengths, bad input, the decimated and streamed
// reads, and the per-instrument cache of four entries.
#include "audio/detect/KitAnalysis.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace kv6::detect {
namespace {

using test::keyAt;
using test::makeInstrument;

struct OnsetCase {
    const char* name;
    std::vector<float> sample;
    std::uint32_t onset;
    std::uint8_t fallback;
    std::uint32_t length;
};

TEST(KitAnalysis, RecordsOnsetsLengthsAndFallbacksPerSample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withNan = test::rampHit(5000, 700);
    for (int i = 0; i < 50; ++i) {  // before the attack and in its tail
        withNan[100 + 10 * i] = (i % 2) != 0 ? nan : std::numeric_limits<float>::infinity();
        withNan[2000 + 40 * i] = (i % 2) != 0 ? -std::numeric_limits<float>::infinity() : nan;
    }
    std::vector<float> fullLevel = test::noiseBurst(3000, 0, 0.9f);
    fullLevel[0] = 1.0f;

    const std::vector<OnsetCase> cases = {
        {"silent to 1000 then rising", test::rampHit(8000, 1000), 1000, 0, 6000},
        {"silent to 37 then rising", test::rampHit(3000, 37), 37, 0, 3000},
        {"full level at 0", fullLevel, 0, 0, 3000},
        {"shorter than the attack window", test::rampHit(100, 10, 20), 10, 0, 100},
        {"non-finite values count as 0", withNan, 700, 0, 5000},
        {"exactly 6000 frames", test::rampHit(6000, 5000), 5000, 0, 6000},
    };
    std::vector<std::vector<float>> samples;
    for (const auto& c : cases)
        samples.push_back(c.sample);
    samples.push_back(std::vector<float>(4000, 0.0f));  // silent: fallback
    samples.push_back({});                              // no audio at all
    auto inst = makeInstrument(samples);

    Al6 a;
    ASSERT_TRUE(a.init(keyAt(44100.0f), inst->sampleCount).ok());
    const Al6BuildResult r = buildAl6(*inst, a);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.analysed, samples.size());
    EXPECT_FALSE(r.fromCache);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(a.records[k].onset, cases[k].onset);
        EXPECT_EQ(a.records[k].fallback, cases[k].fallback);
        EXPECT_EQ(a.records[k].length, cases[k].length);
        EXPECT_EQ(a.store.lengths[k], static_cast<std::int32_t>(cases[k].length));
        EXPECT_EQ(a.store.onsets[k], static_cast<std::int32_t>(cases[k].onset));
        for (std::uint32_t i = 0; i < a.records[k].length; ++i)
            ASSERT_TRUE(std::isfinite(a.head(static_cast<std::uint32_t>(k))[i])) << i;
    }
    const std::size_t silent = cases.size(), empty = cases.size() + 1;
    EXPECT_EQ(a.records[silent].fallback, 1);
    EXPECT_EQ(a.records[silent].length, 4000u);
    EXPECT_LT(a.records[silent].onset, 4000u);  // the weighted first estimate, less the leading zeros
    EXPECT_EQ(a.records[empty].length, 0u);
    EXPECT_EQ(a.records[empty].fallback, 1);
    EXPECT_EQ(a.store.lengths[empty], 0);
    EXPECT_EQ(a.fresh, 0);
    EXPECT_EQ(a.resetPolarity, 1);
}

TEST(KitAnalysis, DecimatedAndStreamedReadsKeepOnsetsAtTheAnalysisRate)
{
    // 96 kHz resident data analysed at 48 kHz: onsets halve.
    auto inst = makeInstrument({test::rampHit(9000, 2000, 40), test::rampHit(9000, 300, 40)}, 96000);
    Al6 a;
    ASSERT_TRUE(a.init(keyAt(96000.0f, 1), inst->sampleCount).ok());
    ASSERT_EQ(a.decimation, 2);
    ASSERT_TRUE(buildAl6(*inst, a).ok());
    EXPECT_NEAR(a.records[0].onset, 1000.0, 3.0);
    EXPECT_NEAR(a.records[1].onset, 150.0, 3.0);
    EXPECT_EQ(a.records[0].length, 4500u);

    // With a stream reader the kit's own 96 kHz data is read and brought to 48 kHz.
    auto streamed = makeInstrument({test::rampHit(9000, 2000, 40), test::rampHit(9000, 300, 40)}, 96000);
    auto reader = std::make_shared<test::FloatReader>(
        std::vector<std::vector<float>> {test::rampHit(30000, 8000, 80), test::rampHit(30000, 600, 80)});
    streamed->readers[1] = reader;
    streamed->tailSource.sourceRate = 96000;
    Al6 s;
    ASSERT_TRUE(s.init(keyAt(96000.0f, 1), streamed->sampleCount).ok());
    ASSERT_TRUE(buildAl6(*streamed, s).ok());
    EXPECT_NEAR(s.records[0].onset, 4000.0, 3.0);
    EXPECT_NEAR(s.records[1].onset, 300.0, 3.0);
    EXPECT_EQ(s.records[0].length, 6000u);
    EXPECT_GT(reader->reads.load(), 0);
    EXPECT_EQ(reader->pinnedReads.load(), reader->reads.load());  // pinned for the whole run
    EXPECT_EQ(reader->pins.load(), 0);              // and unpinned at the end
}

TEST(KitAnalysis, UnusableSamplesAndBadNativeRatesAreLeftOutAndReported)
{
    auto inst = makeInstrument({test::rampHit(5000, 100), test::rampHit(5000, 200), test::rampHit(5000, 300),
                                test::rampHit(5000, 400)});
    inst->samples[1].unusable = 1;
    auto source = std::make_shared<KitSource>();
    source->sampleRates = {44100, 44100, 0, 1000000};
    inst->kitSource = source;
    Al6 a;
    ASSERT_TRUE(a.init(keyAt(44100.0f), inst->sampleCount).ok());
    const Al6BuildResult r = buildAl6(*inst, a);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.analysed, 1u);
    EXPECT_EQ(r.badRateSamples, (std::vector<std::int32_t> {2, 3}));
    EXPECT_NE(r.message.find("2 kit samples were left out"), std::string::npos) << r.message;
    EXPECT_EQ(a.records[0].onset, 100u);
    for (int k : {1, 2, 3}) {
        EXPECT_EQ(a.records[k].onset, 0u) << k;
        EXPECT_EQ(a.records[k].length, 0u) << k;
    }
}

TEST(KitAnalysis, UsingStoredOnsetsTakesTheAttackEnvelopeOnset)
{
    auto inst = makeInstrument({test::rampHit(6000, 1200, 30), std::vector<float>(500, 0.0f)});
    Al6Key key = keyAt(44100.0f);
    key.useStoredOnsets = 1;
    Al6 a;
    ASSERT_TRUE(a.init(key, 2).ok());
    ASSERT_TRUE(buildAl6(*inst, a).ok());
    EXPECT_EQ(a.records[0].onset, static_cast<std::uint32_t>(a.store.onsets[0]));
    EXPECT_NEAR(a.records[0].onset, 1200.0, 4.0);
    EXPECT_EQ(a.records[0].fallback, 0);
    EXPECT_EQ(a.records[1].fallback, 1);  // silent: flagged, onset from the store
    EXPECT_EQ(a.records[1].onset, static_cast<std::uint32_t>(a.store.onsets[1]));
}

TEST(Al6Cache, CountsHitsAndBuildsMatchesKeysExactlyAndEvictsTheOldest)
{
    auto inst = makeInstrument({test::rampHit(6000, 500), test::noiseBurst(6000, 800)});
    Al6Cache& cache = inst->al6Cache;
    auto build = [&](const Al6Key& key, std::uint8_t simple = 0) {
        Al6 a;
        EXPECT_TRUE(a.init(key, inst->sampleCount).ok());
        a.setSimpleAlign(simple);
        const Al6BuildResult r = buildAl6(*inst, a);
        EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(a.simpleAlign, simple);  // kept across a cache hit
        EXPECT_EQ(a.analysis.simpleAlign, simple);
        return r;
    };
    const Al6Key k1 = keyAt(44100.0f);
    EXPECT_FALSE(build(k1).fromCache);
    const Al6BuildResult again = build(k1, 1);
    EXPECT_TRUE(again.fromCache);
    EXPECT_EQ(again.analysed, 2u);
    EXPECT_EQ(cache.builds.load(), 1u);
    EXPECT_EQ(cache.hits.load(), 1u);

    Al6Key k2 = k1;
    k2.lagRatio = 1.2f;  // differs in one float only
    EXPECT_FALSE(build(k2).fromCache);
    Al6Key k3 = k1;
    k3.wideSearch = 1;
    Al6Key k4 = keyAt(48000.0f);
    Al6Key k5 = keyAt(96000.0f, 1);
    build(k3);
    build(k4);
    EXPECT_EQ(cache.entries.size(), 4u);
    build(k5);  // a fifth key evicts k1, the oldest
    ASSERT_EQ(cache.entries.size(), 4u);
    EXPECT_EQ(cache.entries.front().key, k2);
    EXPECT_EQ(cache.entries.back().key, k5);
    EXPECT_EQ(cache.builds.load(), 5u);
    EXPECT_FALSE(build(k1).fromCache);  // analysed again
    EXPECT_EQ(cache.builds.load(), 6u);
    EXPECT_EQ(cache.entries.back().key, k1);
    EXPECT_EQ(cache.hits.load(), 1u);

    // acquireAl6 copies a cached record without analysing.
    Al6 acquired;
    const Al6BuildResult got = acquireAl6(*inst, acquired, k4);
    EXPECT_TRUE(got.fromCache);
    EXPECT_EQ(acquired.key, k4);
    EXPECT_EQ(acquired.ready, 1);
    EXPECT_EQ(cache.hits.load(), 2u);
}

TEST(Al6Cache, UsedRecordsAreMeasuredAgainAndBadKeysNeverReachTheCache)
{
    auto inst = makeInstrument({test::rampHit(6000, 500)});
    Al6Cache& cache = inst->al6Cache;
    Al6 a;
    ASSERT_TRUE(a.init(keyAt(44100.0f), 1).ok());
    ASSERT_TRUE(buildAl6(*inst, a).ok());
    ASSERT_EQ(cache.entries.size(), 1u);
    const auto cached = cache.entries.front().config;

    // A record that was used is measured again; the cache stays as it was.
    a.locked = 1;
    a.mismatchRun = 4;
    inst->samples[0].resident[0] = test::rampHit(6000, 900);
    const Al6BuildResult again = buildAl6(*inst, a);
    EXPECT_TRUE(again.ok());
    EXPECT_FALSE(again.fromCache);
    EXPECT_EQ(a.records[0].onset, 900u);
    EXPECT_EQ(a.locked, 0);
    EXPECT_EQ(a.mismatchRun, 0);
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.entries.front().config, cached);
    EXPECT_EQ(cached->records[0].onset, 500u);
    EXPECT_EQ(cache.builds.load(), 1u);
    EXPECT_EQ(cache.hits.load(), 0u);

    // A NaN rate is refused with a clear error, never built, never cached.
    Al6Key bad = keyAt(std::numeric_limits<float>::quiet_NaN());
    Al6 b;
    const Al6BuildResult refused = acquireAl6(*inst, b, bad);
    EXPECT_EQ(refused.error, Al6Error::badKey);
    EXPECT_NE(refused.message.find("not a number"), std::string::npos) << refused.message;
    EXPECT_EQ(b.ready, 0);
    // A record whose key was spoilt after its init is refused too.
    Al6 c;
    ASSERT_TRUE(c.init(keyAt(44100.0f), 1).ok());
    c.key.inputRate = -1.0f;
    EXPECT_EQ(buildAl6(*inst, c).error, Al6Error::badKey);
    // And one that was never initialised says so.
    Al6 d;
    EXPECT_EQ(buildAl6(*inst, d).error, Al6Error::notPrepared);
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.builds.load(), 1u);
}

TEST(Al6Cache, AnalysesRunOutsideTheMutexAndConcurrentBuildsKeepOneEntry)
{
    // Streamed reads (96 kHz, decimated) call back into the test on every read:
    // another thread checks that the cache mutex is free at that moment. One builder
    // runs alone for that check, since concurrent builders take the mutex briefly
    // for their own lookups.
    auto inst = makeInstrument({test::rampHit(9000, 500), test::rampHit(9000, 900)}, 96000);
    auto reader = std::make_shared<test::FloatReader>(
        std::vector<std::vector<float>> {test::rampHit(13000, 500), test::rampHit(13000, 900)});
    inst->readers[3] = reader;
    inst->tailSource.sourceRate = 96000;
    std::atomic<int> heldDuringRead {0};
    reader->onRead = [&] {
        std::thread probe([&] {
            if (inst->al6Cache.mutex.try_lock())
                inst->al6Cache.mutex.unlock();
            else
                ++heldDuringRead;
        });
        probe.join();
    };
    const Al6Key key = keyAt(96000.0f, 1);
    {
        Al6 a;
        ASSERT_TRUE(a.init(key, inst->sampleCount).ok());
        ASSERT_TRUE(buildAl6(*inst, a).ok());
    }
    EXPECT_GT(reader->reads.load(), 0);
    EXPECT_EQ(heldDuringRead.load(), 0);

    // Now four builders of the same key at once, starting from an empty cache.
    reader->onRead = nullptr;
    {
        const std::lock_guard<std::mutex> lock(inst->al6Cache.mutex);
        inst->al6Cache.entries.clear();
    }
    const auto before = inst->al6Cache.builds.load() + inst->al6Cache.hits.load();
    std::vector<std::thread> builders;
    std::atomic<int> ok {0};
    for (int i = 0; i < 4; ++i)
        builders.emplace_back([&] {
            Al6 a;
            if (a.init(key, inst->sampleCount).ok() && buildAl6(*inst, a).ok() && a.records[1].onset > 400)
                ++ok;
        });
    for (auto& t : builders)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(inst->al6Cache.entries.size(), 1u);  // the later inserters dropped their copies
    EXPECT_EQ(inst->al6Cache.builds.load() + inst->al6Cache.hits.load() - before, 4u);
}

}  // namespace
}  // namespace kv6::detect
