// The worker's loop, one step at a time on a worker whose thread is not started, with the
// pass-through separator: chunks and the source-to-row map, the silence gate, the keep-warm
// call, resyncs with their replay, and the thread governor.
#include "analysis/rtworker/TestWorkers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6 {
namespace {

using test::PassThroughWorker;
using test::drainRows;
using test::runAt;
using test::stereoBlock;

void feedHop(Rsc6& w, float level)
{
    const auto block = stereoBlock(w.hopFrames, [&](int i) { return i == 7 ? level : 0.0f; }, [&](int i) { return i == 9 ? -level : 0.0f; });
    ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
}

TEST(RtWorkerRunLoop, AChunkGoesThroughTheSeparatorIntoTheRowsOfItsSources)
{
    PassThroughWorker w;
    runAt(w);
    Rsc6::RunLoop loop = w.makeLoop();
    const auto block = stereoBlock(1024, [](int i) { return 0.001f * static_cast<float>(i + 1); }, [](int i) { return -0.002f * static_cast<float>(i + 1); });
    ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
    loop.processChunk();
    EXPECT_EQ(w.engineRuns.load(), 1u);
    EXPECT_EQ(w.timedChunks.load(), 1);
    EXPECT_GE(w.rtfAveragePermille.load(), 1);
    EXPECT_EQ(w.chunksSinceReset.load(), 1);
    // Source s is the input times s + 1; sources 2 and 3 go to rows 3 and 2.
    const std::array<int, Rsc6::kStemRows> sourceOfRow{0, 1, 3, 2, 4, 5, 6};
    std::vector<float> l(1024), r(1024);
    for (int row = 0; row < Rsc6::kStemRows; ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(w.stemRowFill(row), 1024);
        ASSERT_TRUE(w.moveStemRow(row, l.data(), r.data(), 1024));
        const float g = static_cast<float>(sourceOfRow[static_cast<std::size_t>(row)] + 1);
        EXPECT_EQ(l[5], g * block.getSample(0, 5));
        EXPECT_EQ(r[1023], g * block.getSample(1, 1023));
    }

    // A row without room for the chunk: no row takes it, and the loss is counted.
    std::vector<float> fill(2 * 4096, 0.0f);
    for (std::int32_t left = w.rowCursors[4]->free(); left > 100;) {
        const std::int32_t n = std::min<std::int32_t>(4096, left - 100);
        w.writeOutputRow(4, fill.data(), 0, 1, 2, n);
        left -= n;
    }
    ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
    loop.processChunk();
    EXPECT_EQ(w.modelXruns.load(), 1u);
    for (int row : {0, 3, 6})
        EXPECT_EQ(w.stemRowFill(row), 0) << row;

    // A resync request during the model call drops the chunk's output.
    drainRows(w);
    w.onSeparate = [&] { w.resyncGeneration.fetch_add(1); };
    ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
    const std::int32_t chunks = w.chunksSinceReset.load();
    loop.processChunk();
    EXPECT_EQ(w.stemRowFill(0), 0);
    EXPECT_EQ(w.chunksSinceReset.load(), chunks) << "not counted";
}

TEST(RtWorkerRunLoop, TheSilenceGate)
{
    // Consecutive silent hops (one a chunk) and what the model does: the first 400 run it;
    // from then on 85 are answered with silence and the 86th runs it; any sound, a NaN
    // included, restarts the count.
    struct Phase {
        const char* what;
        int hops;
        float level;
        std::uint64_t runs;    // model calls these hops make
        std::uint64_t skipped; // chunks answered with silence
        bool deep;             // deep silence afterwards
    } phases[] = {
        {"399 silent hops", 399, 0.0f, 399, 0, false},
        {"the 400th", 1, 0.0f, 1, 0, true},
        {"85 skipped", 85, 0.0f, 0, 85, true},
        {"the 86th runs", 1, 0.0f, 1, 0, true},
        {"and again 85", 85, 0.0f, 0, 85, true},
        {"and 1", 1, 0.0f, 1, 0, true},
        {"a hop with sound", 1, 0.5f, 1, 0, false},
        {"silent again", 400, 0.0f, 400, 0, true},
        {"a NaN is sound", 1, std::nanf(""), 1, 0, false},
    };
    PassThroughWorker w;
    runAt(w);
    Rsc6::RunLoop loop = w.makeLoop();
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        const std::uint64_t runs = w.engineRuns.load();
        const std::uint64_t skipped = w.silentChunks.load();
        for (int h = 0; h < p.hops; ++h) {
            feedHop(w, p.level);
            loop.processChunk();
            drainRows(w);
        }
        EXPECT_EQ(w.engineRuns.load() - runs, p.runs);
        EXPECT_EQ(w.silentChunks.load() - skipped, p.skipped);
        EXPECT_EQ(w.deepSilence.load(), p.deep);
    }
}

TEST(RtWorkerRunLoop, TheKeepWarmCallEveryHundredIdleSteps)
{
    PassThroughWorker w;
    runAt(w);
    Rsc6::RunLoop loop = w.makeLoop();
    const auto idle = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            w.notify();  // the step's 2 ms wait ends at once
            loop.idleStep();
        }
    };
    idle(99);
    EXPECT_EQ(w.calls.load(), 0);
    idle(1);
    EXPECT_EQ(w.calls.load(), 1) << "the 100th idle step keeps the model warm";
    EXPECT_EQ(w.resets.load(), 1) << "and resets its stream after";
    idle(100);
    EXPECT_EQ(w.calls.load(), 2);
    // Once audio has come, idle steps never call the model again.
    feedHop(w, 0.5f);
    loop.processChunk();
    const std::int64_t calls = w.calls.load();
    idle(300);
    EXPECT_EQ(w.calls.load(), calls);
}

TEST(RtWorkerRunLoop, ResyncsAndTheirReplay)
{
    // A resync with an empty history replays nothing.
    {
        PassThroughWorker w;
        runAt(w);
        Rsc6::RunLoop loop = w.makeLoop();
        w.requestResync(false);
        EXPECT_TRUE(w.blocked.load());
        ASSERT_TRUE(w.resyncRequested.exchange(false));
        loop.resync();
        EXPECT_EQ(loop.replayHopsRemaining, 0);
        EXPECT_EQ(loop.discardFrames, 0);
        EXPECT_FALSE(w.blocked.load());
        EXPECT_EQ(w.stemRowFill(0), w.primedFrames());
    }

    // The budget at 48 kHz with 512-sample blocks and a model at full load: D = 10,240,
    // ((D / 2) x 1000 / 1000) / 1024 = 5 hops; and the silence before the first loud hop
    // is not replayed.
    struct Row {
        std::int32_t rtf;
        int quietHops;
        int loudHops;
        std::int32_t replay;
    } rows[] = {
        {1000, 0, 35, 5}, {1001, 0, 35, 4}, {0, 0, 35, 35}, {1, 30, 5, 5}, {1, 0, 40, 35}, {1, 34, 1, 1}, {1, 35, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rtf << " permille, " << r.quietHops << " quiet, " << r.loudHops << " loud");
        PassThroughWorker w;
        runAt(w, 48000.0, 512);
        Rsc6::RunLoop loop = w.makeLoop();
        for (int h = 0; h < r.quietHops + r.loudHops; ++h) {
            // Straight into the history: the rows and the rates play no part here.
            std::vector<float> inter(2048, 0.0f);
            inter[200] = h >= r.quietHops ? 0.25f : 0.0f;
            loop.copyIntoHistory(inter.data(), 1024);
            loop.peaks[static_cast<std::size_t>((loop.historyWritten / 1024) % 35)] = h >= r.quietHops ? 0.25f : 0.0f;
            loop.historyWritten += 1024;
        }
        w.rtfAveragePermille.store(r.rtf);
        w.requestResync(false);
        w.resyncRequested.store(false);
        loop.resync();
        EXPECT_EQ(loop.replayHopsRemaining, r.replay);
    }
}

TEST(RtWorkerRunLoop, ReplayDepthHalvesUnderResyncsAndDoublesWhenAReplayCompletes)
{
    PassThroughWorker w;
    runAt(w);
    Rsc6::RunLoop loop = w.makeLoop();
    for (int h = 0; h < 35; ++h) {
        feedHop(w, 0.5f);
        loop.processChunk();
    }
    w.rtfAveragePermille.store(1);  // a budget far beyond the history
    const auto resync = [&] {
        w.requestResync(false);
        ASSERT_TRUE(w.resyncRequested.exchange(false));
        loop.resync();
    };
    resync();
    EXPECT_EQ(loop.replayDepth, 35);
    EXPECT_EQ(loop.replayHopsRemaining, 35);
    // Resyncs that each arrive while a replay is under way: 35 -> 17 -> 8 -> 4 -> 2 -> 1 -> 1.
    for (const std::int32_t depth : {17, 8, 4, 2, 1, 1}) {
        resync();
        EXPECT_EQ(loop.replayDepth, depth);
        EXPECT_EQ(loop.replayHopsRemaining, depth);
    }
    // Replays that complete: 1 -> 2 -> 4 -> 8 -> 16 -> 32 -> 35 -> 35.
    for (const std::int32_t depth : {2, 4, 8, 16, 32, 35, 35}) {
        const std::uint64_t replayed = w.replayedHops.load();
        const std::int32_t hops = loop.replayHopsRemaining;
        while (loop.replayHopsRemaining > 0)
            loop.replayStep();
        EXPECT_EQ(w.replayedHops.load() - replayed, static_cast<std::uint64_t>(hops));
        EXPECT_EQ(loop.replayDepth, depth);
        resync();
    }
    // A full resync forgets the history: nothing to replay.
    w.requestResync(true);
    ASSERT_TRUE(w.resyncRequested.exchange(false));
    loop.resync();
    EXPECT_EQ(loop.replayHopsRemaining, 0);
    EXPECT_EQ(loop.historyWritten, 0);
    EXPECT_EQ(w.fullResets.load(), 1u);
}

TEST(RtWorkerRunLoop, AReplayedStreamStaysAlignedWithItsInput)
{
    // The separator hands its output 300 frames late and lags by 64: after a resync with
    // a replay the rows still hold the input at the primed latency exactly.
    PassThroughWorker w;
    w.lag = 300;
    w.shift = 64;
    runAt(w);
    Rsc6::RunLoop loop = w.makeLoop();
    const auto level = [](std::int64_t i) { return 0.001f * static_cast<float>(i % 997 + 1); };
    std::int64_t fed = 0;
    const auto feed = [&](int hops) {
        for (int h = 0; h < hops; ++h) {
            const auto block = stereoBlock(1024, [&](int i) { return level(fed + i); }, [&](int i) { return -level(fed + i); });
            ASSERT_TRUE(kitsense::feedMainRing(w, block, true));
            fed += 1024;
            loop.processChunk();
        }
    };
    feed(10);
    w.rtfAveragePermille.store(1);
    w.requestResync(false);
    ASSERT_TRUE(w.resyncRequested.exchange(false));
    loop.resync();
    ASSERT_GT(loop.replayHopsRemaining, 0);
    while (loop.replayHopsRemaining > 0)
        loop.replayStep();
    const std::int64_t restart = fed;  // the rows' stream starts here, after D primed frames
    drainRows(w);
    // Rows were reset at the resync: their primed frames are gone now; count from them.
    feed(6);
    std::vector<float> l(2048), r(2048);
    const std::int32_t have = w.stemRowFill(5);
    ASSERT_GE(have, 2048);
    ASSERT_TRUE(w.moveStemRow(5, l.data(), r.data(), 2048));
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(l[static_cast<std::size_t>(i)], 6.0f * level(restart + i)) << i;
        ASSERT_EQ(r[static_cast<std::size_t>(i)], -6.0f * level(restart + i)) << i;
    }
}

TEST(RtWorkerGovernor, TheThreadCountFollowsTheLoad)
{
    using G = Rsc6::ThreadGovernor;
    // reset: at most 8, 4 to begin with from 5 on.
    struct Reset {
        std::int32_t a;
        std::int32_t max;
        std::int32_t threads;
    } resets[] = {{0, 1, 1}, {1, 1, 1}, {4, 4, 4}, {5, 5, 4}, {8, 8, 4}, {9, 8, 4}};
    for (const Reset& r : resets) {
        G g;
        g.reset(r.a);
        EXPECT_EQ(g.maxThreads, r.max) << r.a;
        EXPECT_EQ(g.threads, r.threads) << r.a;
    }

    {
        SCOPED_TRACE("one thread: never changes, still smooths");
        G g;
        g.reset(1);
        EXPECT_EQ(g.update(0.99, 0.023), 1);
        EXPECT_EQ(g.update(0.49, 0.023), 1);
        EXPECT_NEAR(g.load, 0.99 + 0.3 * (0.49 - 0.99), 1e-12);
    }
    {
        SCOPED_TRACE("a near miss on 4 of 8: all 8 at once, load scaled");
        G g;
        g.reset(8);
        EXPECT_EQ(g.update(0.97, 0.023), 8);
        EXPECT_NEAR(g.measured[4].load, 0.97, 1e-12);
        EXPECT_NEAR(g.load, 0.485, 1e-12);
        EXPECT_EQ(g.lastMove, 1);
        EXPECT_EQ(g.previousThreads, 4);
    }
    {
        SCOPED_TRACE("0.94 is no near miss");
        G g;
        g.reset(8);
        EXPECT_EQ(g.update(0.94, 0.023), 4);
    }
    for (const double load : {0.3, 0.35}) {
        SCOPED_TRACE(testing::Message() << load << " on 4 threads for 3 s");
        G g;
        g.reset(4);
        std::int32_t n = 4;
        double t = 0.0;
        for (; t < 2.99; t += 0.01)
            EXPECT_EQ(n = g.update(load, 0.01), 4);
        n = g.update(load, 0.02);  // 3 s
        EXPECT_EQ(n, load == 0.3 ? 3 : 4) << "0.3 x 4 / 3 = 0.4 < 0.45; 0.35 x 4 / 3 = 0.467";
    }
    {
        SCOPED_TRACE("a step up that brought no gain is undone");
        G g;
        g.reset(8);
        g.threads = 3;
        g.measured[3] = {0.8, 0.0};
        g.load = 0.8;
        g.highLoadTime = 1.0;
        g.sinceMove = 2.0;
        EXPECT_EQ(g.update(0.8, 0.01), 4) << "sustained high load: one more";
        EXPECT_EQ(g.lastMove, 1);
        std::int32_t n = 4;
        for (double t = 0.0; t < 0.99; t += 0.01)
            n = g.update(0.8 * 3 / 4 * 1.2, 0.01);  // little gain: 0.72 > 0.85 x 0.8
        EXPECT_EQ(n, 4);
        EXPECT_EQ(g.update(0.72, 0.02), 3);
        EXPECT_EQ(g.lastMove, 0);
    }
    {
        SCOPED_TRACE("measurements older than 30 s are not used");
        G g;
        g.reset(8);
        g.measured[8] = {0.2, 29.99};
        EXPECT_TRUE(g.fresh(8));
        g.measured[8].age = 30.0;
        EXPECT_FALSE(g.fresh(8));
        EXPECT_EQ(g.update(0.97, 0.0), 8);
        EXPECT_NEAR(g.load, 0.485, 1e-12) << "the proportional estimate";
        G h;
        h.reset(8);
        h.measured[8] = {0.2, 0.0};
        EXPECT_EQ(h.update(0.97, 0.0), 8);
        EXPECT_NEAR(h.load, 0.2, 1e-12) << "the fresh measurement";
    }
}

// A pass-through separator whose frames leave a mark: every output frame that starts one
// of its 256-frame hops (counted from its stream's start) gets 0.5 added, so its output
// shows where its hops fell on the input.
class HopMarkingWorker : public PassThroughWorker {
public:
    static constexpr std::int32_t kHop = 256;

protected:
    std::int32_t separatorHop() const noexcept override { return kHop; }
    std::int32_t separate(const float* interleaved, std::int32_t frames) override
    {
        const std::int32_t n = PassThroughWorker::separate(interleaved, frames);
        const std::size_t floats = static_cast<std::size_t>(n) * static_cast<std::size_t>(sources * channels);
        marked.assign(PassThroughWorker::separatorOutput(), PassThroughWorker::separatorOutput() + floats);
        for (std::int32_t t = 0; t < n; ++t, ++written)
            if (written % kHop == 0)
                for (std::int32_t k = 0; k < sources * channels; ++k)
                    marked[static_cast<std::size_t>(t) * static_cast<std::size_t>(sources * channels) + static_cast<std::size_t>(k)] += 0.5f;
        return n;
    }
    const float* separatorOutput() const noexcept override { return marked.data(); }
    void resetSeparator() override
    {
        PassThroughWorker::resetSeparator();
        written = 0;
    }

private:
    std::vector<float> marked;
    std::int64_t written = 0;
};

// A transport that stands, then plays: silence in until host sample `at`, from where the
// blocks lie `shift` later.
struct Jump {
    std::int64_t at = std::numeric_limits<std::int64_t>::max();
    std::int64_t shift = 0;
};

// One stream begun at host sample `start` (the worker's own start: primed rows, then the
// loop), fed the signal from there in host blocks of 512 with their positions until host
// sample `end` (`jump`: silence, then the positions move on as it says, the stream going on); row 0's
// left channel as read, by block from the first. `keptGrid`: what the worker said of the
// jump's first block.
std::vector<float> streamFrom(double rate, std::int64_t start, std::int64_t end, float (*signal)(std::int64_t),
                              Jump jump = {}, bool* keptGrid = nullptr)
{
    HopMarkingWorker w;
    runAt(w, rate, 512);
    w.primeOutputRings();
    Rsc6::RunLoop loop = w.makeLoop();
    loop.beginStream(0);
    juce::AudioBuffer<float> row0(2, 512), other(2, 512);
    kitsense::StemBuffers stems{};
    stems.fill(&other);
    stems[0] = &row0;
    std::vector<float> got;
    bool playing = jump.at == std::numeric_limits<std::int64_t>::max();
    for (std::int64_t at = start; at < end; at += 512) {
        if (!playing && at == jump.at) {
            playing = true;
            at += jump.shift;
            end += jump.shift;
            if (keptGrid != nullptr)
                *keptGrid = w.keepsStreamGrid(at);
        }
        const float gain = playing ? 1.0f : 0.0f;
        const auto block = stereoBlock(512, [&](int i) { return gain * signal(at + i); }, [&](int i) { return -gain * signal(at + i); });
        w.feedPosition = at;
        EXPECT_TRUE(kitsense::feedMainRing(w, block, true));
        w.feedPosition = Rsc6::kNoFeedPosition;
        while (w.inputFill() >= w.hopFrames)
            loop.processChunk();
        if (kitsense::readAllRows(w, stems, 512) != Rsc6::kStemRows) {
            ADD_FAILURE() << "rows short at " << at;
            break;
        }
        got.insert(got.end(), row0.getReadPointer(0), row0.getReadPointer(0) + 512);
    }
    return got;
}

// The streams' test signal by host sample: silence before `silentBefore`, then two slow
// sines' product.
std::int64_t silentBefore = 0;
float signal(std::int64_t n)
{
    return n < silentBefore ? 0.0f : 0.1f * std::sin(0.013f * static_cast<float>(n)) * std::cos(0.0021f * static_cast<float>(n));
}

TEST(RtWorkerRunLoop, AStreamBegunAnywhereMeetsTheHopsOfOneBegunAtZero)
{
    // The separator's hops, and at 48 kHz the conversions' sample points, follow the host
    // timeline: a stream the worker begins at any host position gives, once the start's
    // transient has passed, the stems a stream begun at 0 gives there. A stream may begin
    // before 0: an offline render primes the worker with silence ahead of its first block.
    struct Row {
        double rate;
        std::int64_t start;
    };
    for (const Row row : {Row{44100.0, 1}, Row{44100.0, 300}, Row{44100.0, 12345}, Row{44100.0, -300}, Row{48000.0, 1},
                          Row{48000.0, 480}, Row{48000.0, 12345}, Row{48000.0, -1000}}) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz from " << row.start);
        silentBefore = std::max<std::int64_t>(row.start, 0);
        HopMarkingWorker probe;
        runAt(probe, row.rate, 512);
        const std::int64_t latency = probe.latencySamples();
        const std::int64_t from = silentBefore + latency + 512;  // past the start's transient
        const std::int64_t end = from + 4096;
        const std::vector<float> reference = streamFrom(row.rate, 0, end, signal);
        const std::vector<float> moved = streamFrom(row.rate, row.start, end, signal);
        ASSERT_GE(static_cast<std::int64_t>(reference.size()), end);
        ASSERT_GE(static_cast<std::int64_t>(moved.size()) + row.start, end);
        const float tolerance = row.rate == 44100.0 ? 0.0f : 1e-4f;
        int marks = 0;
        int differing = 0;
        std::int64_t first = -1;
        for (std::int64_t h = from; h < end; ++h) {
            const float want = reference[static_cast<std::size_t>(h)];
            if (!(std::fabs(moved[static_cast<std::size_t>(h - row.start)] - want) <= tolerance)) {
                ++differing;
                first = first < 0 ? h : first;
            }
            marks += std::fabs(want) > 0.25f ? 1 : 0;
        }
        EXPECT_EQ(differing, 0) << "first at host sample " << first;
        EXPECT_GT(marks, 0) << "the hops' marks reach the rows";
    }
}

TEST(RtWorkerRunLoop, AStreamKeepsItsGridOnlyWhereTheTimelineMovesByWholeGridPeriods)
{
    // Stopped, a stream takes silence on one timeline; the play start moves the blocks'
    // positions on. The stream then frames the audio as one begun at the play start only
    // when the move is a whole number of its grid periods (whole hops at whole 44.1 kHz
    // frames: 256 samples at 44.1 kHz, 40,960 at 48 kHz), and the worker says which.
    struct Row {
        double rate;
        std::int64_t shift;
        bool keeps;
    };
    for (const Row row : {Row{44100.0, 256 * 37, true}, Row{44100.0, 1000, false}, Row{44100.0, -512, true},
                          Row{48000.0, 40960, true}, Row{48000.0, -2 * 40960, true}, Row{48000.0, 480, false},
                          Row{48000.0, 20480, false}}) {
        SCOPED_TRACE(testing::Message() << row.rate << " Hz, moved by " << row.shift);
        constexpr std::int64_t kJumpAt = 8 * 512;
        const std::int64_t playFrom = kJumpAt + row.shift;
        silentBefore = playFrom;
        HopMarkingWorker probe;
        runAt(probe, row.rate, 512);
        const std::int64_t latency = probe.latencySamples();
        const std::int64_t end = playFrom + latency + 512 + 4096;
        bool kept = !row.keeps;
        const std::vector<float> moved = streamFrom(row.rate, 0, end - row.shift, signal, {kJumpAt, row.shift}, &kept);
        const std::vector<float> begun = streamFrom(row.rate, playFrom, end, signal);
        EXPECT_EQ(kept, row.keeps);
        // Block by block from the play start, past the start's transient.
        const auto skip = static_cast<std::size_t>(kJumpAt);
        const auto from = static_cast<std::size_t>(latency + 512);
        ASSERT_GE(moved.size(), skip + from + 4096);
        ASSERT_GE(begun.size(), from + 4096);
        const float tolerance = row.rate == 44100.0 ? 0.0f : 1e-4f;
        int differing = 0;
        for (std::size_t h = from; h < from + 4096; ++h)
            differing += std::fabs(moved[skip + h] - begun[h]) <= tolerance ? 0 : 1;
        EXPECT_EQ(differing == 0, row.keeps) << differing << " samples differ";
    }
}

}  // namespace
}  // namespace kv6
