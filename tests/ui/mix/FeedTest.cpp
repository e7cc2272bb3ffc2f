#include "ui/mix/MixVizFeed.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/mix/MixView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace kv6::ui::mix;
namespace render = kv6::render;

namespace {

// A sink that records the calls the drain makes.
struct RecordingSink : LaneScopeSink {
    std::vector<std::array<float, 7>> valuesA;  // lane, six values
    std::vector<size_t> scopeA;
    std::vector<float> scopeASamples;
    std::vector<float> master;
    void pushValuesA(int lane, float a, float b, float c, float d, float e, float f) override
    {
        valuesA.push_back({float(lane), a, b, c, d, e, f});
    }
    void pushValuesB(int, float, float, float, float, float, float) override {}
    void pushScopeA(int, const float* s, size_t n) override
    {
        scopeA.push_back(n);
        scopeASamples.insert(scopeASamples.end(), s, s + n);
    }
    void pushScopeB(int, const float*, size_t) override {}
    void pushMaster(float v) override { master.push_back(v); }
};

// Rings the way the engine lays them out: records of seven floats, a mono ring.
struct FakeRings {
    std::vector<float> records = std::vector<float>(render::kValueQueueRecords * 7);
    std::vector<float> mono = std::vector<float>(render::kSampleQueueLength);
    std::int64_t recordCount = 0;
    std::atomic<std::uint64_t> monoCount{0};
    render::VizQueues view()
    {
        render::VizQueues q;
        q.lanes[1].valuesA = {records.data(), 7, 7, render::kValueQueueRecords, &recordCount,
                              render::VizRing::Count::PlainSigned};
        q.lanes[1].samplesA = {mono.data(), 1, 1, render::kSampleQueueLength, &monoCount,
                               render::VizRing::Count::Unsigned};
        return q;
    }
    void writeRecords(std::int64_t n)
    {
        for (std::int64_t i = 0; i < n; ++i, ++recordCount)
            for (int f = 0; f < 7; ++f)
                records[std::size_t(recordCount % 4096) * 7 + f] = float(recordCount) + f * 0.125f;
    }
    void writeSamples(std::uint64_t n)
    {
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto c = monoCount.load();
            mono[c % render::kSampleQueueLength] = float(c);
            monoCount.store(c + 1);
        }
    }
};

TEST(MixDrain, OverrunsKeepTheNewestAndChunksOf1024)
{
    struct Case {
        std::int64_t records;
        std::uint64_t samples;
        std::size_t expectRecords;
        std::vector<size_t> chunks;
    };
    const Case cases[] = {
        {5000, 20000, 4096, std::vector<size_t>(16, 1024)},
        {4096, 16384, 4096, std::vector<size_t>(16, 1024)},
        {4097, 16385, 4096, std::vector<size_t>(16, 1024)},
        {4095, 1030, 4095, {1024, 6}},
        {0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        FakeRings rings;
        VizCursors cursors;
        RecordingSink sink;
        rings.writeRecords(c.records);
        rings.writeSamples(c.samples);
        drainQueues(rings.view(), cursors, sink);
        ASSERT_EQ(sink.valuesA.size(), c.expectRecords) << c.records;
        EXPECT_EQ(sink.scopeA, c.chunks) << c.samples;
        if (!sink.valuesA.empty()) {
            // Fields 2..7 of the newest record; lane 1 as written.
            const auto& last = sink.valuesA.back();
            EXPECT_EQ(last[0], 1.0f);
            EXPECT_FLOAT_EQ(last[1], float(c.records - 1) + 0.125f);
            EXPECT_FLOAT_EQ(last[6], float(c.records - 1) + 0.75f);
            EXPECT_FLOAT_EQ(sink.valuesA.front()[1], float(c.records - std::int64_t(c.expectRecords)) + 0.125f);
        }
        if (!sink.scopeASamples.empty()) {
            EXPECT_EQ(sink.scopeASamples.back(), float(c.samples - 1));
        }
        // A second cycle delivers only what came since.
        sink = {};
        rings.writeRecords(3);
        drainQueues(rings.view(), cursors, sink);
        EXPECT_EQ(sink.valuesA.size(), 3u);
    }
}

TEST(MixDrain, CountJumpsAndRestarts)
{
    FakeRings rings;
    VizCursors cursors;
    RecordingSink sink;
    rings.writeRecords(10);
    drainQueues(rings.view(), cursors, sink);
    // A jump of 2^40 gives the newest 4096, then nothing more.
    rings.recordCount += std::int64_t(1) << 40;
    sink = {};
    drainQueues(rings.view(), cursors, sink);
    EXPECT_EQ(sink.valuesA.size(), 4096u);
    sink = {};
    drainQueues(rings.view(), cursors, sink);
    EXPECT_TRUE(sink.valuesA.empty());
    // A count that went back (a new preparation) restarts there.
    rings.recordCount = 2;
    drainQueues(rings.view(), cursors, sink);
    EXPECT_TRUE(sink.valuesA.empty());
    rings.writeRecords(5);
    drainQueues(rings.view(), cursors, sink);
    EXPECT_EQ(sink.valuesA.size(), 5u);
    // Discarding skips everything pending.
    rings.writeRecords(7);
    discardQueues(rings.view(), cursors);
    sink = {};
    drainQueues(rings.view(), cursors, sink);
    EXPECT_TRUE(sink.valuesA.empty());
}

// Every slot the drain hands on is the one written there, whatever the run's start
// and length (single slots, runs shorter and longer than a few floats, chunks, the
// ring's end): samples and packed six-float records from a ring base that is not
// 16-byte aligned, and seven-float records whose fields start at every alignment.
TEST(MixDrain, EverySlotArrivesAtAnyStartAndLength)
{
    struct Sink : LaneScopeSink {
        std::vector<float> samples, rowsA, rowsB;
        void pushValuesA(int, float, float, float, float, float, float) override {}
        void pushValuesB(int, float, float, float, float, float, float) override {}
        void pushScopeA(int, const float* s, size_t n) override { samples.insert(samples.end(), s, s + n); }
        void pushScopeB(int, const float*, size_t) override {}
        void pushMaster(float) override {}
        void pushValueRowsA(int, const float* r, size_t n) override { rowsA.insert(rowsA.end(), r, r + 6 * n); }
        void pushValueRowsB(int, const float* r, size_t n) override { rowsB.insert(rowsB.end(), r, r + 6 * n); }
    };
    constexpr std::uint64_t kMono = 64, kRecords = 16;
    // One float in, so no ring starts on a 16-byte boundary.
    std::vector<float> store(1 + kMono + 7 * kRecords + 6 * kRecords);
    float* mono = store.data() + 1;
    float* seven = mono + kMono;
    float* six = seven + 7 * kRecords;
    std::uint64_t monoCount = 0, countA = 0, countB = 0;
    render::VizQueues q;
    q.lanes[0].samplesA = {mono, 1, 1, kMono, &monoCount, render::VizRing::Count::Unsigned};
    q.lanes[0].valuesA = {seven, 7, 7, kRecords, &countA, render::VizRing::Count::Unsigned};
    q.lanes[0].valuesB = {six, 6, 6, kRecords, &countB, render::VizRing::Count::Unsigned};
    VizCursors cursors;
    Sink sink;
    std::uint64_t expectSample = 0, expectRecord = 0;
    for (const std::uint64_t step : {1, 1, 2, 3, 4, 5, 7, 8, 9, 13, 31, 33, 63, 64, 3, 17}) {
        SCOPED_TRACE(step);
        for (std::uint64_t i = 0; i < step; ++i, ++monoCount)
            mono[monoCount % kMono] = float(monoCount);
        const std::uint64_t records = std::min<std::uint64_t>(step, kRecords);
        for (std::uint64_t i = 0; i < records; ++i, ++countA, ++countB)
            for (int f = 0; f < 7; ++f) {
                seven[(countA % kRecords) * 7 + std::uint64_t(f)] = float(countA) * 8.0f + float(f);
                if (f < 6)
                    six[(countB % kRecords) * 6 + std::uint64_t(f)] = -float(countB) * 8.0f - float(f);
            }
        sink = {};
        drainQueues(q, cursors, sink);
        ASSERT_EQ(sink.samples.size(), step);
        for (std::uint64_t i = 0; i < step; ++i)
            ASSERT_EQ(sink.samples[i], float(expectSample + i)) << i;
        ASSERT_EQ(sink.rowsA.size(), 6 * records);
        ASSERT_EQ(sink.rowsB.size(), 6 * records);
        for (std::uint64_t r = 0; r < records; ++r)
            for (int f = 0; f < 6; ++f) {
                ASSERT_EQ(sink.rowsA[6 * r + std::uint64_t(f)], float(expectRecord + r) * 8.0f + float(f + 1)) << r;
                ASSERT_EQ(sink.rowsB[6 * r + std::uint64_t(f)], -float(expectRecord + r) * 8.0f - float(f)) << r;
            }
        expectSample += step;
        expectRecord += records;
    }
}

TEST(MixVizFeedTest, PushRulesAndClear)
{
    MixVizFeed feed;
    ValueRing& r = feed.lane(0).rings[0];
    feed.pushValuesA(0, -0.5f, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.data[0], 0.0f);
    EXPECT_FALSE(r.changed);
    feed.pushValuesA(0, 0.2f, 0, 0, 0, 0, 0);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.changeIndex, 1u);
    feed.pushValuesA(0, 0.2f, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.changeIndex, 1u);  // a repeated value is no change
    feed.pushValuesA(0, std::nanf(""), 0, 0, 0, 0, 0);
    EXPECT_EQ(r.changeIndex, 3u);

    // Lanes clamp; the six values land in their rings, A and B apart.
    feed.pushValuesA(9, 1, 2, 3, 4, 5, 6);
    feed.pushValuesB(-3, 7, 8, 9, 10, 11, 12);
    const int ringsA[] = {0, 1, 2, 6, 7, 8}, ringsB[] = {3, 4, 5, 9, 10, 11};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(feed.lane(5).rings[ringsA[i]].newest(), float(i + 1));
        EXPECT_EQ(feed.lane(0).rings[ringsB[i]].newest(), float(i + 7));
    }

    std::vector<float> s(10000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(i);
    ScopeTap& tap = feed.lane(2).tapA;
    feed.pushScopeA(2, s.data(), s.size());
    EXPECT_EQ(tap.count, 10000u);
    EXPECT_EQ(tap.samples[(10000 - 1) % 8192], 9999.0f);
    EXPECT_EQ(tap.samples[(10000 - 8192) % 8192], float(10000 - 8192));
    tap.dirty = false;
    feed.pushScopeA(2, s.data(), 0);
    EXPECT_TRUE(tap.dirty);

    // The window: Hann over 4096 points.
    EXPECT_FLOAT_EQ(tap.window[0], 0.0f);
    EXPECT_FLOAT_EQ(tap.window[2047], float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * 2047 / 4095.0)));
    const auto windowBefore = tap.window;
    feed.levelHistory[3][109] = 0.7f;
    tap.spectrumDb[5] = -3.0f;
    tap.analysedTick = 12;
    tap.sampleRate = 48000.0;
    feed.clear();
    EXPECT_EQ(tap.generation, 1u);
    EXPECT_EQ(feed.lane(4).tapB.generation, 1u);
    EXPECT_EQ(tap.spectrumDb[5], -140.0f);
    EXPECT_EQ(tap.analysedTick, -1);
    EXPECT_EQ(tap.count, 0u);
    EXPECT_EQ(tap.sampleRate, 48000.0);
    EXPECT_EQ(tap.window, windowBefore);
    EXPECT_EQ(feed.levelHistory[3][109], 0.0f);
    EXPECT_EQ(feed.lane(0).rings[0].count, 0u);
}

// A clear after pushes of any length (none, short, to the ring's end, past its wrap,
// one block longer than a tap) leaves every ring and tap sample as a new feed has them.
TEST(MixVizFeedTest, ClearLeavesRingsAndTapsAsNew)
{
    const MixVizFeed fresh;
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{8192},
                                std::size_t{8193}, std::size_t{20000}}) {
        MixVizFeed feed;
        std::vector<float> values(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = 0.5f + static_cast<float>(i % 7);
        for (int lane = 0; lane < kMixLanes; ++lane) {
            for (std::size_t i = 0; i < n; ++i)
                feed.pushValuesA(lane, values[i], values[i], values[i], values[i], values[i], values[i]);
            feed.pushScopeA(lane, values.data(), n);
            // Two pushes of one tap: the second starts where the first ended.
            feed.pushScopeB(lane, values.data(), n / 2);
            feed.pushScopeB(lane, values.data(), n - n / 2);
        }
        for (std::size_t i = 0; i < n; ++i)
            feed.pushMaster(values[i]);
        feed.clear();
        for (int lane = 0; lane < kMixLanes; ++lane) {
            for (std::size_t r = 0; r < 12; ++r) {
                const ValueRing& ring = feed.lane(lane).rings[r];
                EXPECT_EQ(ring.data, fresh.lane(lane).rings[r].data) << "n " << n << " lane " << lane << " ring " << r;
                EXPECT_EQ(ring.count, 0u);
                EXPECT_EQ(ring.changeIndex, 0u);
                EXPECT_FALSE(ring.changed);
            }
            EXPECT_EQ(feed.lane(lane).tapA.samples, fresh.lane(lane).tapA.samples) << "n " << n << " lane " << lane;
            EXPECT_EQ(feed.lane(lane).tapB.samples, fresh.lane(lane).tapB.samples) << "n " << n << " lane " << lane;
        }
        EXPECT_EQ(feed.master.data, fresh.master.data) << "n " << n;
        EXPECT_EQ(feed.master.count, 0u);
        EXPECT_FALSE(feed.master.changed);
    }
}

// A feed made after another was filled, analysed, cleared and destroyed starts as one
// made from nothing: every ring and every field of every tap.
TEST(MixVizFeedTest, ANewFeedStartsAsNewAfterAnotherWent)
{
    {
        MixVizFeed used;
        std::vector<float> values(9000);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = 0.25f + static_cast<float>(i % 5);
        for (int lane = 0; lane < kMixLanes; ++lane) {
            used.pushValueRowsA(lane, values.data(), values.size() / 6);
            used.pushValuesB(lane, 1, 2, 3, 4, 5, 6);
            used.pushScopeA(lane, values.data(), values.size());
            used.pushScopeB(lane, values.data(), 100);
        }
        used.clear();
        for (int lane = 0; lane < kMixLanes; ++lane) {
            used.pushValuesA(lane, 7, 7, 7, 7, 7, 7);
            for (ScopeTap* tap : {&used.lane(lane).tapA, &used.lane(lane).tapB}) {
                tap->push(values.data(), 300);
                tap->work.fill(0.5f);
                tap->window[7] = 2.0f;
                tap->spectrumDb.fill(-12.0f);
                tap->sampleRate = 96000.0;
                tap->dirty = false;
                tap->analysedTick = 40;
            }
        }
    }
    const MixVizFeed after, fromNothing;
    for (const MixVizFeed* feed : {&after, &fromNothing})
        for (int lane = 0; lane < kMixLanes; ++lane) {
            for (const ValueRing& ring : feed->lane(lane).rings) {
                EXPECT_TRUE(std::all_of(ring.data.begin(), ring.data.end(), [](float v) { return v == 0.0f; }));
                EXPECT_EQ(ring.count, 0u);
                EXPECT_EQ(ring.changeIndex, 0u);
                EXPECT_FALSE(ring.changed);
            }
            for (const ScopeTap* tap : {&feed->lane(lane).tapA, &feed->lane(lane).tapB}) {
                const ScopeTap& fresh = fromNothing.lane(lane).tapA;
                EXPECT_TRUE(std::all_of(tap->samples.begin(), tap->samples.end(), [](float v) { return v == 0.0f; }));
                EXPECT_TRUE(std::all_of(tap->work.begin(), tap->work.end(), [](float v) { return v == 0.0f; }));
                EXPECT_TRUE(std::all_of(tap->spectrumDb.begin(), tap->spectrumDb.end(),
                                        [](float v) { return v == kSpectrumFloorDb; }));
                EXPECT_EQ(tap->window, fresh.window) << "lane " << lane;
                EXPECT_FLOAT_EQ(tap->window[2047],
                                float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * 2047 / 4095.0)));
                EXPECT_EQ(tap->count, 0u);
                EXPECT_EQ(tap->generation, 0u);
                EXPECT_EQ(tap->sampleRate, 44100.0);
                EXPECT_TRUE(tap->dirty);
                EXPECT_EQ(tap->analysedTick, -1);
            }
        }
}

// A block of values leaves a ring as the same values pushed one by one would: the data,
// count, change flag and index, across the ring's wrap, with negatives, repeats and NaN
// (first, last and in a row), from a strided source and as the master's block.
TEST(MixVizFeedTest, BlockPushesAsOneByOne)
{
    const float nan = std::nanf("");
    const std::vector<std::vector<float>> blocks = {
        {},
        {0.0f, 0.0f, -1.0f},
        {nan},
        {nan, nan, 0.3f},
        {0.3f, 0.3f, 0.3f},
        {0.1f, -2.0f, 0.0f, 0.5f, 0.5f, nan, 0.5f},
    };
    for (const std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{8190}, std::size_t{20000}})
        for (const auto& block : blocks) {
            ValueRing one, many;
            for (std::size_t i = 0; i < start; ++i) {
                one.push(0.25f);
                many.push(0.25f);
            }
            one.changed = many.changed = false;
            // the block spread over every sixth value, as rows of six columns hold it
            std::vector<float> rows(block.size() * 6, 9.0f);
            for (std::size_t i = 0; i < block.size(); ++i) {
                one.push(block[i]);
                rows[i * 6] = block[i];
            }
            many.pushStrided(rows.data(), 6, block.size());
            EXPECT_EQ(many.count, one.count);
            EXPECT_EQ(many.changed, one.changed) << start << " " << block.size();
            EXPECT_EQ(many.changeIndex, one.changeIndex) << start << " " << block.size();
            EXPECT_EQ(std::memcmp(many.data.data(), one.data.data(), sizeof(float) * one.data.size()), 0);
        }
    MixVizFeed feed;
    std::vector<float> values(9000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 7) - 2.0f;
    feed.pushMasterBlock(values.data(), values.size());
    ValueRing one;
    for (float v : values)
        one.push(v);
    EXPECT_EQ(feed.master.count, one.count);
    EXPECT_EQ(feed.master.changeIndex, one.changeIndex);
    EXPECT_EQ(feed.master.newest(), one.newest());
}

TEST(MixDrain, BeforePrepareLeavesTheFeedAlone)
{
    SessionMixBackend unprepared{MixSession{}};
    MixVizFeed feed;
    feed.pushMaster(0.5f);
    EXPECT_FALSE(unprepared.drainViz(feed));
    EXPECT_EQ(feed.master.count, 1u);
    EXPECT_EQ(unprepared.vizRate(), 1000.0);
    float levels[6] = {9, 9, 9, 9, 9, 9};
    float master = 9;
    EXPECT_FALSE(unprepared.pollMeters(levels, master));
    EXPECT_EQ(levels[0], 9.0f);
    EXPECT_EQ(master, 9.0f);
}

// The page's tick over a scripted backend: levels clamped into the histories (NaN
// as 0), ticks counted only when the poll brought levels, the value rate and the
// session rate taken (a new rate into every tap), one drain per tick; a pause of
// more than 500 ms clears the feed and drops the backend's pending entries first,
// one of exactly 500 ms does not.
TEST(MixViewTick, PollShiftDrainAndThePause)
{
    struct Scripted final : EmptyMixBackend {
        bool polls = true;
        float lane5 = 0.25f;
        double rate = 187.5, session = 48000.0;
        int drains = 0, discards = 0;
        bool pollMeters(float levels[6], float& master) override
        {
            if (!polls)
                return false;
            const float v[6] = {1.5f, -0.5f, std::nanf(""), 0.0f, 0.5f, lane5};
            std::copy(v, v + 6, levels);
            master = 2.0f;
            return true;
        }
        double vizRate() override { return rate; }
        double sampleRate() override { return session; }
        bool drainViz(LaneScopeSink& sink) override
        {
            ++drains;
            sink.pushMaster(0.125f);
            return true;
        }
        void discardViz() override { ++discards; }
    } backend;
    MixView view(nullptr, nullptr);
    view.setBackend(&backend);
    EXPECT_EQ(backend.discards, 1);

    view.tick(1000.0);
    const auto& h = view.feed.levelHistory;
    const float want[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.25f};
    for (int k = 0; k < kMixLanes; ++k) {
        EXPECT_EQ(h[static_cast<std::size_t>(k)].back(), want[k]) << k;
        EXPECT_EQ(h[static_cast<std::size_t>(k)][kLevelHistory - 2], 0.0f) << k;
    }
    EXPECT_EQ(view.feed.masterLevel, 1.0f);
    EXPECT_EQ(view.feed.ticks, 1);
    EXPECT_EQ(view.feed.rate, 187.5);
    EXPECT_EQ(view.feed.sampleRate, 48000.0);
    EXPECT_EQ(view.feed.lane(0).tapA.sampleRate, 48000.0);
    EXPECT_EQ(view.feed.lane(5).tapB.sampleRate, 48000.0);
    EXPECT_EQ(backend.drains, 1);

    // The second tick shifts: the last lane's older level moves one place on.
    backend.lane5 = 0.75f;
    backend.rate = 0.0;
    backend.session = -1.0;
    view.tick(1500.0);  // exactly 500 ms: no clear
    EXPECT_EQ(h[5][kLevelHistory - 2], 0.25f);
    EXPECT_EQ(h[5].back(), 0.75f);
    EXPECT_EQ(view.feed.rate, 1000.0);
    EXPECT_EQ(view.feed.sampleRate, 44100.0);
    EXPECT_EQ(view.feed.lane(3).tapA.sampleRate, 44100.0);
    EXPECT_EQ(view.feed.ticks, 2);
    EXPECT_EQ(view.feed.master.count, 2u);
    EXPECT_EQ(backend.discards, 1);

    // A poll without levels is not counted; a pause of 501 ms clears first.
    backend.polls = false;
    view.tick(2001.0);
    EXPECT_EQ(backend.discards, 2);
    EXPECT_EQ(view.feed.ticks, 2) << "the clear keeps the count; this tick brought no levels";
    EXPECT_EQ(h[5].back(), 0.0f);
    EXPECT_EQ(view.feed.master.count, 1u) << "cleared, then this tick's drain";
    EXPECT_EQ(view.feed.lane(0).tapA.generation, 2u);
    EXPECT_EQ(backend.drains, 3);
}

}  // namespace
