// Detection window refinement: where the look-back reaches, when earlier
// windows let a window be refined, the agreement of the repeated onset
// searches, the result's hash and RMS, the order the cap evicts in and the
// invalidation on a key or settings change.
#include "analysis/map/session/MapSession.h"
#include "analysis/map/signal/OnsetRefine.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace kv6::map {
namespace {

constexpr int kLane = 1;
constexpr std::int64_t kBlock = 1000;
constexpr std::int64_t kPre44k = 882;  // 20 ms at 44.1 kHz

std::int64_t windowStartOf(std::int64_t b) { return b * 256 - 1536; }

// Silence, then a decaying burst from `at` whose magnitude only falls.
void addBurst(std::vector<float>& x, std::int64_t at, float level, double decay, std::int64_t length = 100000)
{
    for (std::int64_t i = 0; at + i < static_cast<std::int64_t>(x.size()) && i < length; ++i)
        x[static_cast<std::size_t>(at + i)] += static_cast<float>(level * std::exp(-static_cast<double>(i) / decay)) *
                                               (i % 2 == 0 ? 1.0f : -1.0f);
}

std::vector<float> attackAt(std::int64_t at)
{
    std::vector<float> x(kProfileLength, 0.0f);
    addBurst(x, at, 0.8f, 300.0);
    return x;
}

WindowRecordView record(std::int64_t b, const std::vector<float>& samples, std::int64_t earliest = 0, int lane = kLane,
                        std::int32_t key = 7)
{
    return WindowRecordView{b, earliest, key, static_cast<std::uint8_t>(lane), 1, samples.data()};
}

// A refined entry whose onsets sit at the given offsets of block b's window
// (offset x is onset - windowStart(b) + pre).
WindowEntry refinedEntry(std::int64_t block, std::int64_t earliest, const std::vector<std::int64_t>& offsetsInB,
                         std::int64_t b = kBlock, std::int64_t pre = kPre44k)
{
    WindowEntry e;
    e.block = block;
    e.earliestBlock = earliest;
    e.refined = 1;
    for (std::int64_t x : offsetsInB)
        e.onsets[e.onsetCount++] = x - pre + windowStartOf(b);
    return e;
}

class WindowRefine : public ::testing::Test {
protected:
    WindowRefine() { s.windowCaches[kLane] = WindowCache{7, 1, {}}; }

    const WindowEntry& lastEntry() const { return s.windowCaches[kLane].entries.back(); }
    const std::vector<WindowResult>& results(int lane = kLane) const { return s.windowResults[static_cast<std::size_t>(lane)]; }

    MapSession s;
};

TEST(WindowLookBack, ReachesBackTenBlocksAt44kAndElevenAt48k)
{
    struct Case {
        std::int64_t b;
        std::int32_t rate;
        std::int64_t want;
    };
    const Case cases[] = {
        {100, 44100, 90}, {100, 48000, 89}, {11, 44100, 1}, {5, 44100, 0}, {0, 44100, 0}, {-5, 44100, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lookBackBlock(c.b, windowPreRoll(c.rate, 1)), c.want) << c.b << " at " << c.rate;
    EXPECT_EQ(windowPreRoll(44100, 1), 882);
    EXPECT_EQ(windowPreRoll(96000, 2), 960);
}

TEST_F(WindowRefine, AnAttackAtAKnownPlaceGivesOneOnsetFromEveryStart)
{
    constexpr std::int64_t kAttack = 1500;
    const std::vector<float> x = attackAt(kAttack);
    const std::vector<std::int64_t> starts{400, 650, 900, 1200, 1450};
    ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, 0, true, 44100.0).index, kAttack);
    for (std::int64_t start : starts)
        ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, start, true, 44100.0).index, kAttack) << start;

    // Two earlier windows found onsets at those starts; one of them also
    // looked back further than this window would.
    s.windowCaches[kLane].entries = {refinedEntry(kBlock - 3, kBlock - 40, {400, 650, 900}),
                                     refinedEntry(kBlock - 1, kBlock - 12, {1200, 1450})};
    s.takeWindowRecord(record(kBlock, x));

    ASSERT_EQ(s.windowCaches[kLane].entries.size(), 3u);
    const WindowEntry& e = lastEntry();
    EXPECT_EQ(e.refined, 1);
    EXPECT_EQ(e.earliestBlock, kBlock - 40);
    ASSERT_EQ(e.onsetCount, 1);  // every search landed on the first onset
    EXPECT_EQ(e.onsets[0], windowStartOf(kBlock) + kAttack);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].block, kBlock);
    EXPECT_EQ(results()[0].firstOnset, kAttack);
    EXPECT_EQ(results()[0].back, 40);
    EXPECT_EQ(results()[0].lane, kLane);

    // A window with no earlier onsets agrees with itself; its look-back is
    // its own: ten blocks and the eight before them.
    s.takeWindowRecord(record(kBlock + 500, x));
    ASSERT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1].back, 18);
}

TEST_F(WindowRefine, SearchesThatLandElsewhereGiveNoResult)
{
    std::vector<float> x(kProfileLength, 0.0f);
    addBurst(x, 600, 0.8f, 60.0);
    addBurst(x, 1500, 0.8f, 300.0);
    ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, 0, true, 44100.0).index, 600);
    ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, 1000, true, 44100.0).index, 1500);

    s.windowCaches[kLane].entries = {refinedEntry(kBlock - 2, kBlock - 20, {1000})};
    s.takeWindowRecord(record(kBlock, x));

    const WindowEntry& e = lastEntry();
    EXPECT_EQ(e.refined, 1);  // refined and cached, with both onsets
    ASSERT_EQ(e.onsetCount, 2);
    EXPECT_EQ(e.onsets[0], windowStartOf(kBlock) + 600);
    EXPECT_EQ(e.onsets[1], windowStartOf(kBlock) + 1500);
    EXPECT_TRUE(results().empty());
}

TEST_F(WindowRefine, WhatLetsAWindowBeRefined)
{
    const std::vector<float> x = attackAt(1800);
    const auto offsets = [](int n) {
        std::vector<std::int64_t> v;
        for (int i = 0; i < n; ++i)
            v.push_back(400 + 100 * i);
        return v;
    };
    WindowEntry unrefined;
    unrefined.block = kBlock - 1;
    WindowEntry unrefinedBeforeLookBack = unrefined;
    unrefinedBeforeLookBack.block = kBlock - 11;
    // Onsets at or below the search floor, or past the window, count once.
    WindowEntry edges = refinedEntry(kBlock - 1, kBlock - 18, {378, 2304, 2500, 2600});

    struct Case {
        const char* what;
        std::vector<WindowEntry> earlier;
        std::int64_t earliest;
        std::uint8_t hasSamples;
        bool refined;
        bool result;
    };
    const std::vector<Case> cases{
        {"eight distinct earlier onsets", {refinedEntry(kBlock - 1, kBlock - 18, offsets(8))}, 0, 1, true, true},
        {"the same eight from two windows",
         {refinedEntry(kBlock - 2, kBlock - 18, offsets(8)), refinedEntry(kBlock - 1, kBlock - 18, offsets(8))}, 0, 1,
         true, true},
        {"nine distinct earlier onsets", {refinedEntry(kBlock - 1, kBlock - 18, offsets(9))}, 0, 1, false, false},
        {"nine over two windows",
         {refinedEntry(kBlock - 2, kBlock - 18, offsets(5)),
          refinedEntry(kBlock - 1, kBlock - 18, {900, 1000, 1100, 1200})},
         0, 1, false, false},
        {"onsets outside the searched part", {edges}, 0, 1, true, true},
        {"an unrefined window inside the look-back", {unrefined}, 0, 1, false, false},
        {"an unrefined window before the look-back", {unrefinedBeforeLookBack}, 0, 1, true, true},
        {"a look-back of more than 255 blocks", {refinedEntry(kBlock - 1, kBlock - 256, {})}, 0, 1, false, false},
        {"a look-back of 255 blocks", {refinedEntry(kBlock - 1, kBlock - 255, {})}, 0, 1, true, true},
        {"an earliest block after the look-back", {}, kBlock - 9, 1, false, false},
        {"an earliest block at the look-back", {}, kBlock - 10, 1, true, true},
        {"no samples", {}, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        MapSession t;
        t.windowCaches[kLane] = WindowCache{7, 1, c.earlier};
        WindowRecordView r = record(kBlock, x, c.earliest);
        r.hasSamples = c.hasSamples;
        t.takeWindowRecord(r);
        const WindowCache& cache = t.windowCaches[kLane];
        ASSERT_EQ(cache.entries.size(), c.earlier.size() + 1) << c.what;
        EXPECT_EQ(cache.entries.back().block, kBlock) << c.what;
        EXPECT_EQ(cache.entries.back().refined == 1, c.refined) << c.what;
        if (!c.refined) {
            EXPECT_EQ(cache.entries.back().onsetCount, 0) << c.what;
        }
        EXPECT_EQ(t.windowResults[kLane].size(), c.result ? 1u : 0u) << c.what;
    }
}

TEST_F(WindowRefine, WithoutFullRateTheSearchRunsAt44kWhateverTheSessionRate)
{
    // A quiet blip 600 samples before the attack: the longer body window of a
    // 96 kHz search takes the blip, the 44.1 kHz one the attack.
    std::vector<float> x(kProfileLength, 0.0f);
    addBurst(x, 700, 0.3f, 1e9, 20);
    addBurst(x, 1300, 1.0f, 400.0);
    ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, 0, true, 44100.0).index, 1300);
    ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, 0, true, 96000.0).index, 700);

    struct Case {
        std::int32_t rate;
        std::int32_t decimation;
        std::uint8_t fullRate;
        std::uint16_t want;
    };
    for (const Case& c : {Case{96000, 1, 0, 1300}, Case{96000, 1, 1, 700}, Case{192000, 2, 1, 700}}) {
        MapSession t;
        t.sampleRate = c.rate;
        t.analysisFactor = c.decimation;
        t.fullRateRefine = c.fullRate;
        t.takeWindowRecord(record(kBlock, x));
        ASSERT_EQ(t.windowResults[kLane].size(), 1u) << c.rate << " " << int(c.fullRate);
        EXPECT_EQ(t.windowResults[kLane][0].firstOnset, c.want) << c.rate << " " << int(c.fullRate);
    }
}

TEST_F(WindowRefine, TheHashTakesWholeWordsOfTheFirstBlockTable)
{
    // Block 20's window looks back 18 blocks: blocks 2..22 are hashed, and the
    // table ends before block 22.
    // Value A of a block is its onset value's bits (low half) and its peak's
    // bits (high half).
    std::vector<std::uint64_t> valueA(22);
    auto& table = s.featureSets[0].features[kLane];
    table.resize(valueA.size());
    for (std::size_t j = 0; j < table.size(); ++j) {
        valueA[j] = (static_cast<std::uint64_t>(j) << 32) | (0xA5000000u + static_cast<std::uint32_t>(j));
        table[j].onsetValue = std::bit_cast<float>(static_cast<std::uint32_t>(valueA[j]));
        table[j].peak = std::bit_cast<float>(static_cast<std::uint32_t>(valueA[j] >> 32));
    }
    s.featureSets[1].features[kLane] = table;
    s.featureSets[1].features[kLane][5].peak = 1.0f;  // the second table plays no part

    const std::vector<float> x = attackAt(1500);
    s.takeWindowRecord(record(20, x));
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].back, 18);
    // FNV-1a over 32-bit words (low half first); over bytes it would be 0xfe3162ad.
    EXPECT_EQ(results()[0].hash, 0x98e87c8du);

    const auto same = [](std::uint64_t a) { return a; };
    const auto mix = rt::fnv1a32Mix;
    EXPECT_EQ(windowBlockHash(valueA, 2, 22, same), 0x98e87c8du);
    EXPECT_EQ(windowBlockHash(valueA, 30, 31, same), mix(mix(mix(mix(rt::kFnv1a32Basis, 0), 0), 0), 0));
    EXPECT_EQ(windowBlockHash(valueA, 5, 4, same), rt::kFnv1a32Basis);
}

TEST_F(WindowRefine, RmsOfFifteenMillisecondsFromTheOnset)
{
    EXPECT_EQ(rmsLength(44100), 662);
    EXPECT_EQ(rmsLength(48000), 720);
    EXPECT_EQ(rmsLength(66), 1);

    // 0.5 from the onset for 15 ms less one sample, 0.25 on the last sample of
    // the span, then 1.0: a span one sample off either way gives another value.
    constexpr std::int64_t kOnset = 1000;
    std::vector<float> x(kProfileLength, 0.0f);
    for (std::int64_t i = kOnset; i < kProfileLength; ++i)
        x[static_cast<std::size_t>(i)] = i < kOnset + 661 ? 0.5f : (i == kOnset + 661 ? 0.25f : 1.0f);
    ASSERT_EQ(detect::refineOnset(x.data(), kProfileLength, 0, true, 44100.0).index, kOnset);
    s.takeWindowRecord(record(kBlock, x));
    ASSERT_EQ(results().size(), 1u);
    EXPECT_FLOAT_EQ(results()[0].rms, static_cast<float>(std::sqrt((661 * 0.25 + 0.0625) / 662.0)));

    // The span stops at the window's end; silence gives 0.
    EXPECT_FLOAT_EQ(windowRms(x.data(), kProfileLength, 2300, 662), 1.0f);
    const std::vector<float> silence(kProfileLength, 0.0f);
    EXPECT_EQ(windowRms(silence.data(), kProfileLength, 0, 662), 0.0f);
}

TEST_F(WindowRefine, ResultsStaySortedAndALaterOneReplacesItsBlock)
{
    const std::vector<float> loud = attackAt(1500);
    std::vector<float> quiet = attackAt(1500);
    for (float& v : quiet)
        v *= 0.5f;
    for (std::int64_t b : {3000, 1000, 2000})
        s.takeWindowRecord(record(b, loud));
    s.takeWindowRecord(record(2000, quiet));
    ASSERT_EQ(results().size(), 3u);
    EXPECT_EQ(results()[0].block, 1000);
    EXPECT_EQ(results()[1].block, 2000);
    EXPECT_EQ(results()[2].block, 3000);
    EXPECT_FLOAT_EQ(results()[1].rms, 0.5f * results()[0].rms);
}

TEST_F(WindowRefine, TheCapDropsTheNewestBlocksAndTheLowerLaneOnATie)
{
    const auto result = [](int lane, std::int64_t block) {
        WindowResult r;
        r.block = block;
        r.lane = static_cast<std::uint8_t>(lane);
        return r;
    };
    s.windowResults[0] = {result(0, 10), result(0, 5000)};
    s.windowResults[2] = {result(2, 5000)};
    s.windowResults[4] = {result(4, 3000)};
    s.windowResultCap = 4;

    s.takeWindowRecord(record(2000, attackAt(1500)));  // lane 1, a fifth result
    const auto blocks = [this](int lane) {
        std::vector<std::int64_t> out;
        for (const WindowResult& r : s.windowResults[static_cast<std::size_t>(lane)])
            out.push_back(r.block);
        return out;
    };
    EXPECT_EQ(blocks(0), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(blocks(1), (std::vector<std::int64_t>{2000}));
    EXPECT_EQ(blocks(2), (std::vector<std::int64_t>{5000}));
    EXPECT_EQ(blocks(4), (std::vector<std::int64_t>{3000}));

    // Three over the cap: the newest blocks go, the new result among them.
    s.windowResultCap = 2;
    s.takeWindowRecord(record(2500, attackAt(1500)));
    EXPECT_EQ(blocks(0), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(blocks(1), (std::vector<std::int64_t>{2000}));
    EXPECT_TRUE(blocks(2).empty());
    EXPECT_TRUE(blocks(4).empty());
}

TEST_F(WindowRefine, ANewKeyEmptiesTheLaneCacheAndNewSettingsEverything)
{
    const std::vector<float> x = attackAt(1500);
    s.takeWindowRecord(record(1000, x));
    s.takeWindowRecord(record(1000, x, 0, 4));
    ASSERT_EQ(s.windowCaches[kLane].entries.size(), 1u);

    // Another cache key starts the lane's cache again.
    s.takeWindowRecord(record(2000, x, 0, kLane, 8));
    ASSERT_EQ(s.windowCaches[kLane].entries.size(), 1u);
    EXPECT_EQ(s.windowCaches[kLane].key, 8);
    EXPECT_EQ(s.windowCaches[kLane].entries[0].block, 2000);
    EXPECT_EQ(s.windowCaches[4].entries.size(), 1u);
    EXPECT_EQ(results().size(), 2u);
    EXPECT_EQ(results(4).size(), 1u);

    // The first result made at another rate drops every result and cache.
    s.sampleRate = 48000;
    s.takeWindowRecord(record(3000, x));
    EXPECT_EQ(s.windowResultKey, (WindowResultKey{48000, 1, 1}));
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].block, 3000);
    EXPECT_TRUE(results(4).empty());
    for (const WindowCache& c : s.windowCaches) {
        EXPECT_EQ(c.valid, 0);
        EXPECT_TRUE(c.entries.empty());
    }
}

TEST_F(WindowRefine, RecordsPassedOver)
{
    const std::vector<float> x = attackAt(1500);
    int asks = 0;
    struct Case {
        const char* what;
        std::function<void(MapSession&)> setUp;
        int lane;
        std::size_t cached;  // entries of the record's lane after it
    };
    const std::vector<Case> cases{
        {"tracking off", [](MapSession& t) { t.windowTracking = 0; }, kLane, 0},
        {"results not wanted", [](MapSession& t) { t.windowResultsWanted = [] { return false; }; }, kLane, 0},
        {"no lane 6", [](MapSession&) {}, 6, 0},
        {"wanted for the record, not for its result",
         [&asks](MapSession& t) { t.windowResultsWanted = [&asks] { return ++asks == 1; }; }, kLane, 1},
    };
    for (const Case& c : cases) {
        MapSession t;
        c.setUp(t);
        t.takeWindowRecord(record(kBlock, x, 0, c.lane));
        if (c.lane < kLaneCount) {
            EXPECT_EQ(t.windowCaches[static_cast<std::size_t>(c.lane)].entries.size(), c.cached) << c.what;
        }
        for (const auto& list : t.windowResults)
            EXPECT_TRUE(list.empty()) << c.what;
    }
    EXPECT_EQ(asks, 2);
}

TEST_F(WindowRefine, BlocksBeforeTheTrackAndAtTheLimits)
{
    // A block at or before 0 looks back nowhere and hashes no block before 0;
    // blocks at the 64-bit limits neither wrap nor run away.
    const std::vector<float> x = attackAt(1500);
    const std::uint32_t zeros19 = windowBlockHash(std::vector<std::uint64_t>{}, 0, 18, [](std::uint64_t a) { return a; });
    const auto mix = rt::fnv1a32Mix;
    struct Case {
        std::int64_t b;
        std::uint8_t back;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::min(), 0, rt::kFnv1a32Basis},
        {-5, 0, rt::kFnv1a32Basis},
        {0, 0, mix(mix(mix(mix(mix(mix(rt::kFnv1a32Basis, 0), 0), 0), 0), 0), 0)},
        {std::numeric_limits<std::int64_t>::max(), 18, zeros19},
    };
    for (const Case& c : cases) {
        MapSession t;
        t.takeWindowRecord(record(c.b, x, std::min<std::int64_t>(c.b, 0)));
        ASSERT_EQ(t.windowResults[kLane].size(), 1u) << c.b;
        EXPECT_EQ(t.windowResults[kLane][0].back, c.back) << c.b;
        EXPECT_EQ(t.windowResults[kLane][0].hash, c.hash) << c.b;
        EXPECT_EQ(t.windowResults[kLane][0].firstOnset, 1500) << c.b;
    }
}

TEST_F(WindowRefine, TheCacheKeepsTheSixteenNewestWindows)
{
    const std::vector<float> x = attackAt(1500);
    for (std::int64_t b = 0; b < 20; ++b)
        s.takeWindowRecord(record(100 * (b + 1), x));
    const auto& entries = s.windowCaches[kLane].entries;
    ASSERT_EQ(entries.size(), kWindowCacheEntries);
    EXPECT_EQ(entries.front().block, 500);
    EXPECT_EQ(entries.back().block, 2000);
}

}  // namespace
}  // namespace kv6::map
