// The kit analysis of an instrument: record onsets by the quarter-peak walk-back,
// fallbacks for silent samples, lengths, bad input, the decimated and streamed
// reads, the helpers' share of a kit (the one-thread bytes, under the caller's
// floating-point mode), and the per-instrument cache of four entries.
#include "audio/detect/KitAnalysis.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include "analysis/nnrt/WorkerPool.h"
#include "platform/Threads.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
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

// Equal element bytes (NaN included), so a reordering that changes one bit shows.
// The work buffers are not compared: past what the last measure wrote they hold
// whatever earlier samples left, which no reader looks at.
template <typename T>
::testing::AssertionResult sameBytes(const char* what, const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << what << ": " << a.size() << " against " << b.size() << " entries";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
            return ::testing::AssertionFailure() << what << " differs first at " << i;
    return ::testing::AssertionSuccess();
}

void expectSameAnalysis(const Al6& shared, const Al6& alone)
{
    ASSERT_EQ(shared.records.size(), alone.records.size());
    for (std::size_t k = 0; k < alone.records.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(shared.records[k].onset, alone.records[k].onset);
        EXPECT_EQ(shared.records[k].length, alone.records[k].length);
        EXPECT_EQ(shared.records[k].fallback, alone.records[k].fallback);
    }
    const Al6SampleStore& s = shared.store;
    const Al6SampleStore& o = alone.store;
    EXPECT_TRUE(sameBytes("bodies", s.bodies, o.bodies));
    EXPECT_TRUE(sameBytes("onsets", s.onsets, o.onsets));
    EXPECT_TRUE(sameBytes("peak positions", s.peakPositions, o.peakPositions));
    EXPECT_TRUE(sameBytes("lengths", s.lengths, o.lengths));
    EXPECT_EQ(shared.fresh, alone.fresh);
}

// 13 samples: distinct onsets and levels, a stereo one with different sides, a
// silent one, an empty one, an unusable one, and a last sample unlike the others.
std::unique_ptr<Instrument> oddKit(int rate)
{
    std::vector<std::vector<float>> samples;
    for (std::uint32_t k = 0; k < 13; ++k)
        samples.push_back(test::rampHit(7000 + 300 * k, 150 + 170 * k, 10 + 3 * k, k + 1));
    samples[4] = std::vector<float>(5000, 0.0f);
    samples[7] = {};
    samples[12] = test::noiseBurst(9000, 2600, 0.6f, 900.0);
    auto inst = makeInstrument(samples, rate);
    auto& stereo = inst->samples[2];
    stereo.channels = 2;
    stereo.resident[1] = test::noiseBurst(stereo.resident[0].size(), 900, 0.3f, 200.0, 9);
    inst->samples[9].unusable = 1;
    return inst;
}

TEST(KitAnalysis, SharedAmongTheHelpersGivesTheOneThreadRecordByteForByte)
{
    // Resident at the analysis rate, resident and decimated, read through a stream
    // reader, and with stored onsets; one after another, so the helpers' own
    // records are made again for each new key and reused for a repeated one.
    struct Case {
        const char* name;
        int rate;
        Al6Key key;
        bool streamed;
    };
    Al6Key stored = keyAt(44100.0f);
    stored.useStoredOnsets = 1;
    const std::vector<Case> cases = {
        {"resident 44.1 kHz", 44100, keyAt(44100.0f), false},
        {"resident 96 kHz decimated", 96000, keyAt(96000.0f, 1), false},
        {"streamed 96 kHz", 96000, keyAt(96000.0f, 1), true},
        {"stored onsets", 44100, stored, false},
        {"resident 44.1 kHz again", 44100, keyAt(44100.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = oddKit(c.rate);
        if (c.streamed) {
            std::vector<std::vector<float>> own;
            for (std::uint32_t k = 0; k < 13; ++k)
                own.push_back(test::rampHit(20000, 400 + 350 * k, 30, k + 7));
            auto reader = std::make_shared<test::FloatReader>(own);
            inst->readers[1] = reader;
            inst->tailSource.sourceRate = c.rate;
        }
        Al6 shared, alone;
        ASSERT_TRUE(shared.init(c.key, inst->sampleCount).ok());
        ASSERT_TRUE(alone.init(c.key, inst->sampleCount).ok());
        const Al6BuildResult a = analyseKitSamples(*inst, shared);
        const Al6BuildResult b = analyseKitSamples(*inst, alone, KitAnalysisThreads::callerOnly);
        ASSERT_TRUE(a.ok()) << a.message;
        ASSERT_TRUE(b.ok()) << b.message;
        EXPECT_EQ(a.analysed, 12u);
        EXPECT_EQ(b.analysed, 12u);
        expectSameAnalysis(shared, alone);
        // The first and the last sample were measured, not left at their initial values.
        EXPECT_GT(shared.records[0].length, 0u);
        EXPECT_GT(shared.records[12].length, 0u);
        EXPECT_GT(shared.records[12].onset, 0u);
        EXPECT_NE(shared.records[12].onset, shared.records[11].onset);
        EXPECT_EQ(shared.records[9].length, 0u);  // unusable: as init left it
    }
}

// Whether row ka of one analysis and row kb of another differ anywhere: record,
// body, onset, peak, length.
bool rowDiffers(const Al6& a, std::uint32_t ka, const Al6& b, std::uint32_t kb)
{
    const Al6SampleRecord& x = a.records[ka];
    const Al6SampleRecord& y = b.records[kb];
    return x.onset != y.onset || x.length != y.length || x.fallback != y.fallback
           || std::memcmp(a.store.body(ka), b.store.body(kb), std::size_t{kHeadLength} * sizeof(float)) != 0
           || a.store.onsets[ka] != b.store.onsets[kb] || a.store.peakPositions[ka] != b.store.peakPositions[kb]
           || a.store.lengths[ka] != b.store.lengths[kb];
}

// A hit whose tail falls to about 1e-36 after the attack: the band filters and
// transforms take it below the normal range, where flush-to-zero and
// denormals-are-zero change what the measures give.
std::vector<float> quietTail(std::size_t length, std::size_t onset, std::uint32_t seed)
{
    std::vector<float> v = test::rampHit(length, onset, 30, seed);
    for (std::size_t i = onset + 200; i < length; ++i)
        v[i] *= 1e-36f;
    return v;
}

// Sets the calling thread's MXCSR for a scope and puts the old one back.
struct ControlWordScope {
    std::uint32_t saved;
    explicit ControlWordScope(std::uint32_t word) : saved(nnrt::readMxcsr()) { nnrt::writeMxcsr(word); }
    ~ControlWordScope() { nnrt::writeMxcsr(saved); }
    ControlWordScope(const ControlWordScope&) = delete;
    ControlWordScope& operator=(const ControlWordScope&) = delete;
};

TEST(KitAnalysis, HelperThreadsMeasurePartOfTheKitUnderTheCallersFloatingPointMode)
{
    if (kitAnalysisHelperCount() == 0)
        GTEST_SKIP() << "one processor: the caller measures every sample itself";
    // Each read on the caller's thread waits (at most 10 s) until a helper has
    // read a sample, so the helpers must have taken part before the caller ends.
    // Every sample measures differently with flush-to-zero and denormals-are-zero
    // than without, so a helper that kept its own mode changes a row. The helpers
    // were started by whichever caller came first; of the two modes, one is not
    // theirs.
    constexpr std::uint32_t kFlushBits = 0x8040;  // FTZ | DAZ
    const std::uint32_t plain = nnrt::readMxcsr() & ~kFlushBits;
    struct Mode {
        const char* name;
        std::uint32_t word;
    };
    const Mode modes[] = {{"denormals kept", plain}, {"flush-to-zero and denormals-are-zero", plain | kFlushBits}};

    std::vector<std::vector<float>> own;
    for (std::uint32_t k = 0; k < 9; ++k)
        own.push_back(quietTail(20000, 500 + 200 * k, k + 1));
    auto inst = makeInstrument(std::vector<std::vector<float>>(9, test::rampHit(9000, 300)), 96000);
    auto reader = std::make_shared<test::FloatReader>(own);
    inst->readers[3] = reader;
    inst->tailSource.sourceRate = 96000;
    const Al6Key key = keyAt(96000.0f, 1);

    Al6 alone[2];
    for (int m = 0; m < 2; ++m) {
        const ControlWordScope scope(modes[m].word);
        ASSERT_TRUE(alone[m].init(key, 9).ok());
        ASSERT_TRUE(analyseKitSamples(*inst, alone[m], KitAnalysisThreads::callerOnly).ok());
    }
    for (std::uint32_t k = 0; k < 9; ++k)
        ASSERT_TRUE(rowDiffers(alone[0], k, alone[1], k)) << "sample " << k << " measures alike in both modes";

    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(modes[m].name);
        std::mutex mutex;
        std::condition_variable helped;
        int helperReads = 0;
        const std::thread::id caller = std::this_thread::get_id();
        reader->onRead = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (std::this_thread::get_id() != caller) {
                EXPECT_EQ(platform::currentThreadName(), "kv6-t44");
                ++helperReads;
                helped.notify_all();
                return;
            }
            helped.wait_for(lock, std::chrono::seconds(10), [&] { return helperReads > 0; });
        };
        reader->reads = 0;
        reader->pinnedReads = 0;
        Al6 shared;
        ASSERT_TRUE(shared.init(key, 9).ok());
        {
            const ControlWordScope scope(modes[m].word);
            ASSERT_TRUE(analyseKitSamples(*inst, shared).ok());
            EXPECT_EQ(nnrt::readMxcsr() & kFlushBits, modes[m].word & kFlushBits);  // the caller's own mode stays
        }
        reader->onRead = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            EXPECT_GT(helperReads, 0);
        }
        EXPECT_EQ(reader->pinnedReads.load(), reader->reads.load());  // every helper read lies inside the pin
        EXPECT_EQ(reader->pins.load(), 0);
        expectSameAnalysis(shared, alone[m]);
    }
}

TEST(KitAnalysis, ASampleMeasuresTheSameWhateverTheRecordMeasuredBefore)
{
    // A helper measures its samples one after another in one record, in whatever
    // order it claims them: a sample's row must not carry anything of the sample
    // before it (longer or shorter, louder or silent, empty).
    const std::vector<std::vector<float>> samples = {
        test::rampHit(9000, 300), test::rampHit(200, 10), test::noiseBurst(12000, 5500),
        quietTail(7000, 900, 5), std::vector<float>(3000, 0.0f), {}};
    for (const int rate : {44100, 96000}) {
        const Al6Key key = rate == 96000 ? keyAt(96000.0f, 1) : keyAt(44100.0f);
        for (std::size_t x = 0; x < samples.size(); ++x) {
            auto alone = makeInstrument({samples[x]}, rate);
            Al6 first;
            ASSERT_TRUE(first.init(key, 1).ok());
            ASSERT_TRUE(analyseKitSamples(*alone, first, KitAnalysisThreads::callerOnly).ok());
            for (std::size_t y = 0; y < samples.size(); ++y) {
                SCOPED_TRACE(std::to_string(rate) + " Hz: sample " + std::to_string(x) + " after " + std::to_string(y));
                auto pair = makeInstrument({samples[y], samples[x]}, rate);
                Al6 second;
                ASSERT_TRUE(second.init(key, 2).ok());
                ASSERT_TRUE(analyseKitSamples(*pair, second, KitAnalysisThreads::callerOnly).ok());
                EXPECT_FALSE(rowDiffers(first, 0, second, 1));
            }
        }
    }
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
    std::mutex probeTurn;  // reads on the helper threads probe one at a time, not into each other's try_lock
    reader->onRead = [&] {
        const std::lock_guard<std::mutex> turn(probeTurn);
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
