// The analysis runner with a scripted analysis over the fake host document:
// queue order and cancellation with stale results dropped, the statuses of a
// job, the reading gate against playback, the block cache's shape, the lead-in
// and a teardown that joins a job inside slow host reads.
#include "ara/AraJobRunner.h"
#include "ara/RegionRender.h"

#include "support/FakeAraDocument.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace ara = kv6::ara;
using kv6::test::FakeAraDocument;
using kv6::test::FakeHostAudio;

namespace {

using Outcome = ara::AraAnalysisJob6::Outcome;
using Result = ara::AraAnalysisJob6::Result;

// Loads [srcStart, srcEnd) block by block through the run's checks, as the block cache does.
Outcome loadBlocks(ara::AraAnalysisJob6& job, ara::AraJobRun& run)
{
    juce::AudioBuffer<float> block(run.channels, static_cast<int>(run.chunk));
    for (std::int64_t at = job.srcStart; at < job.srcEnd; at += run.chunk) {
        if (!run.continueCheck())
            return {false, true};
        const int n = static_cast<int>(std::min(run.chunk, job.srcEnd - at));
        const bool ok = job.reader->read(&block, 0, n, at, true, true);
        run.afterLoad(ok, ok ? n : 0);
        if (run.stopFlag.load())
            return {false, true};
    }
    return {true, false};
}

struct ScriptedJob : ara::AraAnalysisJob6 {
    std::function<Outcome(ScriptedJob&, ara::AraJobRun&, Result&)> body;
    // What the analysis saw of the run.
    bool fits = false;
    std::int64_t chunk = 0;
    bool leadInKnown = false;
    bool leadInAtStart = false;
    std::int64_t leadInFrames = -1;
    const void* published = nullptr;
    ara::AraDocumentController6* controller = nullptr;

    Outcome analyse(ara::AraJobRun& run, Result& result) override
    {
        fits = run.fits;
        chunk = run.chunk;
        leadInKnown = run.leadInKnown;
        leadInAtStart = run.leadInAtTimelineStart;
        leadInFrames = run.leadInFrames;
        if (controller != nullptr)
            published = controller->analysingSource.load();
        return body ? body(*this, run, result) : loadBlocks(*this, run);
    }
};

}  // namespace

class AraJobRunner : public ::testing::Test {
protected:
    ara::AraDocumentController6 controller;
    FakeAraDocument doc{controller};
    FakeAraDocument::Source* clicks = nullptr;

    void SetUp() override
    {
        juce::MessageManager::getInstance();
        ara::lastAraRenderMs.store(0.0);
        clicks = &doc.addClickSource("clicks", 48000.0, 2, 96000, {1000, 50000});
    }
    void TearDown() override { ara::lastAraRenderMs.store(0.0); }

    std::unique_ptr<ScriptedJob> job(std::int64_t start = 0, std::int64_t end = 96000)
    {
        auto j = std::make_unique<ScriptedJob>();
        j->srcStart = start;
        j->srcEnd = end;
        j->sessionRate = 48000.0;
        j->controller = &controller;
        ara::prepareJobReaders(*j, clicks->model.get(), nullptr);
        return j;
    }
    // A reading callback and cancel flag: the gated mode; the callback's calls are noted.
    static void gate(ScriptedJob& j, std::vector<bool>& told)
    {
        j.cancelFlag = std::make_shared<std::atomic<bool>>(false);
        j.readingCallback = [&told](bool holding) { told.push_back(holding); };
    }
};

// Urgent jobs jump the queue (A then B runs B first); cancelQueued keeps only
// the urgent ones, the running plain job stops at its next check and its
// stale result never reaches its completion; a published source names the
// job's source while it runs.
TEST_F(AraJobRunner, UrgentJobsGoFirstAndCancellationDropsStaleResults)
{
    ara::AraJobRunner runner(&controller);
    EXPECT_EQ(runner.getThreadName(), "Kolvaren6 ARA Analysis");
    runner.submit(nullptr, [](Result) {}, false, false);
    EXPECT_EQ(runner.queued(), 0u);

    std::mutex m;
    std::vector<std::string> ran, completed;
    std::atomic<bool> blockerIn{false}, release{false};
    const auto make = [&](const std::string& name, bool blocks) {
        auto j = job();
        j->body = [&, name, blocks](ScriptedJob& self, ara::AraJobRun& run, Result&) -> Outcome {
            {
                const std::lock_guard<std::mutex> lock(m);
                ran.push_back(name);
            }
            if (blocks) {
                blockerIn.store(true);
                while (!release.load() && !run.stopCheck())
                    juce::Thread::sleep(1);
                if (run.stopFlag.load())
                    return {false, true};
            }
            return loadBlocks(self, run);
        };
        return j;
    };
    const auto note = [&](const std::string& name) {
        return [&, name](Result r) { completed.push_back(name + (r.ok != 0 ? " ok" : " status " + std::to_string(r.status))); };
    };

    runner.submit(make("running", true), note("running"), false, true);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return blockerIn.load(); }));
    EXPECT_EQ(controller.analysingSource.load(), clicks->model.get());
    for (const char* name : {"p1", "p2", "p3"})
        runner.submit(make(name, false), note(name), false, false);
    runner.submit(make("u1", false), note("u1"), true, false);
    EXPECT_EQ(runner.queued(), 4u);
    runner.cancelQueued();
    // The cancel also stops the running job, so the worker may already have taken u1.
    EXPECT_LE(runner.queued(), 1u);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return completed.size() == 1; }));
    EXPECT_EQ(completed, (std::vector<std::string>{"u1 ok"}));  // "running" was stale
    EXPECT_EQ(controller.analysingSource.load(), nullptr);

    // Urgent A then B: B runs first.
    release.store(false);
    blockerIn.store(false);
    runner.submit(make("blocker", true), note("blocker"), true, false);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return blockerIn.load(); }));
    runner.submit(make("A", false), note("A"), true, false);
    runner.submit(make("B", false), note("B"), true, false);
    release.store(true);
    ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return completed.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"running", "u1", "blocker", "B", "A"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"u1 ok", "blocker ok", "B ok", "A ok"}));
}

// A job's status, run directly: each row a job made wrong in one way.
TEST_F(AraJobRunner, StatusesOfAJob)
{
    ara::AraJobRunner runner(&controller);
    enum class Edit { none, noReader, kitWithoutHitList, kitHitList, emptyRange, invertedRange, negativeStart,
                      cancelled, failingReads, accessOff, recentPlayback };
    const struct {
        const char* name;
        Edit edit;
        int ok, status;
        bool interrupted;
    } rows[] = {
        {"fine", Edit::none, 1, 0, false},
        {"no reader", Edit::noReader, 0, 1, false},
        {"kit mode without a hit list", Edit::kitWithoutHitList, 0, 4, false},
        {"kit mode with a hit list", Edit::kitHitList, 1, 0, false},
        {"empty range", Edit::emptyRange, 0, 5, false},
        {"inverted range", Edit::invertedRange, 0, 5, false},
        {"negative start", Edit::negativeStart, 0, 5, false},
        {"cancel flag set", Edit::cancelled, 0, 2, false},
        {"every read fails", Edit::failingReads, 0, 3, false},
        {"sample access off", Edit::accessOff, 0, 3, false},
        {"gated, a render 100 ms ago", Edit::recentPlayback, 0, 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto j = job();
        std::vector<bool> told;
        switch (row.edit) {
        case Edit::none: break;
        case Edit::noReader: j->reader.reset(); break;
        case Edit::kitWithoutHitList: j->mode = 2; break;
        case Edit::kitHitList: j->mode = 2; j->hitListOnly = true; break;
        case Edit::emptyRange: j->srcEnd = j->srcStart; break;
        case Edit::invertedRange: j->srcStart = 5000; j->srcEnd = 4000; break;
        case Edit::negativeStart: j->srcStart = -1; break;
        case Edit::cancelled: gate(*j, told); j->cancelFlag->store(true); break;
        case Edit::failingReads: clicks->host.failNext.store(1 << 30); break;
        case Edit::accessOff: clicks->model->access->setEnabled(false); break;
        case Edit::recentPlayback: gate(*j, told); ara::lastAraRenderMs.store(ara::araNowMs() - 100.0); break;
        }
        Result r;
        runner.runJob(*j, r);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.playbackInterrupted, row.interrupted);
        EXPECT_TRUE(told.empty());  // held off before the host's audio was asked for
        if (row.ok != 0) {
            EXPECT_GE(r.elapsedSeconds, 0.0);
        }
        clicks->host.failNext.store(0);
        clicks->model->access->setEnabled(true);
        ara::lastAraRenderMs.store(0.0);
    }
    // prepareJobReaders refuses what cannot be read, and opens nothing then.
    ScriptedJob empty;
    empty.srcStart = empty.srcEnd = 10;
    EXPECT_FALSE(ara::prepareJobReaders(empty, clicks->model.get(), nullptr));
    EXPECT_FALSE(empty.readerOpen);
    empty.srcEnd = 20;
    EXPECT_FALSE(ara::prepareJobReaders(empty, nullptr, nullptr));
    empty.prevSourceIndex = 0;
    EXPECT_TRUE(ara::prepareJobReaders(empty, clicks->model.get(), clicks->model.get()));
    EXPECT_TRUE(empty.sameSource);
    EXPECT_EQ(empty.sideReader, nullptr);
}

// Gated, the host's audio is held while the blocks are read; playback that
// resumes during the read stops the job before its next block.
TEST_F(AraJobRunner, PlaybackResumingMidReadStopsBeforeTheNextBlock)
{
    ara::AraJobRunner runner(&controller);
    auto j = job();
    std::vector<bool> told;
    gate(*j, told);
    int blocks = 0;
    j->body = [&blocks](ScriptedJob& self, ara::AraJobRun& run, Result&) -> Outcome {
        juce::AudioBuffer<float> block(run.channels, static_cast<int>(run.chunk));
        for (std::int64_t at = self.srcStart; at < self.srcEnd; at += run.chunk) {
            if (!run.continueCheck())
                return {false, true};
            const bool ok = self.reader->read(&block, 0, static_cast<int>(run.chunk), at, true, true);
            run.afterLoad(ok, run.chunk);
            ++blocks;
            ara::lastAraRenderMs.store(ara::araNowMs() + 1.0);  // the host renders playback
        }
        return {true, false};
    };
    Result r;
    runner.runJob(*j, r);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.playbackInterrupted);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

// The block cache's shape: gated, a stereo range of 2^25 frames fits in
// memory, one frame more is streamed; ungated, everything streams in blocks
// of 65536. No audio is held for it: the source only claims its length.
TEST_F(AraJobRunner, ALongStereoRangeIsStreamed)
{
    ara::AraJobRunner runner(&controller);
    FakeHostAudio silent;
    ara::AraAudioSource6 longSource;
    longSource.sampleRate = 48000.0;
    longSource.channelCount = 2;
    longSource.sampleCount = std::int64_t{1} << 26;
    longSource.access = std::make_shared<ara::AraSourceAccess>(&silent);
    const struct {
        std::int64_t frames;
        bool gated, fits;
        std::int64_t chunk;
    } rows[] = {{33554432, true, true, 8192}, {33554433, true, false, 8192}, {1000, false, false, 65536}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frames);
        ScriptedJob j;
        j.srcEnd = row.frames;
        j.sessionRate = 48000.0;
        ASSERT_TRUE(ara::prepareJobReaders(j, &longSource, nullptr));
        std::vector<bool> told;
        if (row.gated)
            gate(j, told);
        j.body = [](ScriptedJob&, ara::AraJobRun&, Result&) { return Outcome{true, false}; };
        Result r;
        runner.runJob(j, r);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(j.fits, row.fits);
        EXPECT_EQ(j.chunk, row.chunk);
        // Streaming lets go of the host's audio before the cache reads block by block.
        if (row.gated) {
            EXPECT_EQ(told, (std::vector<bool>{true, false}));
        }
    }
}

// The lead-in: a segment starting the timeline takes its gap; 0.2 s of gap
// at 48 kHz is known without a pre-roll read; a short gap measures the
// previous piece's trailing silence; a previous piece silent back to its
// start leaves a short lead-in unknown.
TEST_F(AraJobRunner, TheLeadInComesFromTheGapOrThePreviousPiecesTail)
{
    ara::AraJobRunner runner(&controller);
    // clicks at 1000 and 50000: the piece [0, 50010) ends with 9 silent frames.
    const struct {
        const char* name;
        std::int64_t gapBefore;
        bool first;
        std::int32_t prevIndex;
        std::int64_t prevStart, prevEnd;
        bool known, atStart;
        std::int64_t frames;
        std::int64_t preRollReads;
    } rows[] = {
        {"first in the timeline", 100, true, 0, 0, 50010, true, true, 100, 1},
        {"0.2 s of gap", 9600, false, 0, 0, 50010, true, false, 9600, 0},
        {"no previous piece", 100, false, -1, 0, 0, false, false, 0, 0},
        {"tail of the previous piece", 100, false, 0, 0, 50010, true, false, 100 + 9, 1},
        {"silent back to its start", 100, false, 0, 2000, 3000, false, false, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto j = job(60000, 96000);
        j->gapBefore = row.gapBefore;
        j->firstInTimeline = row.first ? 1 : 0;
        j->prevSourceIndex = row.prevIndex;
        j->prevSrcStart = row.prevStart;
        j->prevSrcEnd = row.prevEnd;
        j->prevRatio = 1.0;
        ASSERT_TRUE(ara::prepareJobReaders(*j, clicks->model.get(), row.prevIndex >= 0 ? clicks->model.get() : nullptr));
        Result r;
        runner.runJob(*j, r);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(j->leadInKnown, row.known);
        EXPECT_EQ(j->leadInAtStart, row.atStart);
        EXPECT_EQ(j->leadInFrames, row.frames);
        EXPECT_EQ(j->preRollReads, row.preRollReads);
    }
}

// Teardown with a job inside slow host reads: the runner sets the job's cancel
// flag and joins; the job stops at its next check, nothing is killed, and the
// queued job's completion is never called.
TEST_F(AraJobRunner, TeardownJoinsAJobInsideSlowReads)
{
    clicks->host.delayMs.store(20);
    std::atomic<bool> started{false};
    bool queuedCompleted = false;
    auto j = job();
    std::vector<bool> told;
    gate(*j, told);
    const auto flag = j->cancelFlag;
    j->body = [&started](ScriptedJob& self, ara::AraJobRun& run, Result&) {
        started.store(true);
        return loadBlocks(self, run);
    };
    auto queued = job();
    const auto queuedFlag = std::make_shared<std::atomic<bool>>(false);
    queued->cancelFlag = queuedFlag;
    {
        ara::AraJobRunner runner(&controller);
        runner.submit(std::move(j), [](Result) {}, false, false);
        runner.submit(std::move(queued), [&queuedCompleted](Result) { queuedCompleted = true; }, false, false);
        ASSERT_TRUE(FakeAraDocument::pumpUntil([&] { return started.load(); }));
    }
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(queuedFlag->load());
    kv6::test::pumpFor(50);
    EXPECT_FALSE(queuedCompleted);
    clicks->host.delayMs.store(0);
}
