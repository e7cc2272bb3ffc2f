// The real-time model worker's lifecycle: start, stop, the model's release, the hand-off,
// the loading step on real model files in the test's own data folder, and the overload
// monitor's step. The separator is the pass-through test double unless a row says the
// worker's own loading step runs.
#include "analysis/rtworker/TestWorkers.h"
#include "analysis/rtworker/WorkerHandOff.h"
#include "audio/LogLines.h"
#include "runtime/DiagLog.h"
#include "runtime/FloatRegion.h"
#include "support/StemModelFiles.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace kv6 {
namespace {

using Clock = std::chrono::steady_clock;
using test::PassThroughWorker;
using test::waitUntil;

std::size_t linesOf(std::uint16_t code) { return test::eventLines(code).size(); }
std::string lastLineOf(std::uint16_t code)
{
    const auto lines = test::eventLines(code);
    return lines.empty() ? std::string() : lines.back();
}

TEST(RtWorkerLifecycle, StartFailuresAndTheNormalRoad)
{
    // Each row: how the start is set up, what it answers and leaves.
    struct Row {
        const char* name;
        bool installed;
        bool launchFails;
        int commitFailures;
        bool started;
        std::int32_t state;
        const char* status;
    } rows[] = {
        {"a model and a thread", true, false, 0, true, Rsc6::Running, ""},
        {"the launch fails", true, true, 0, false, Rsc6::Failed, "error 610"},
        {"the first storage cannot be committed", true, false, 1, false, Rsc6::Failed, "error 612"},
        {"no model installed", false, false, 0, false, Rsc6::Failed, "model not installed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PassThroughWorker w;
        w.installed = r.installed;
        w.launchFails = r.launchFails;
        const std::size_t storageLines = linesOf(kitsense::event::ringStorageUnusable);
        core::commitFailureInjection().store(r.commitFailures);
        EXPECT_EQ(w.startRtWorker(), r.started);
        core::commitFailureInjection().store(0);
        if (r.started) {
            ASSERT_TRUE(waitUntil([&] { return w.state.load() == Rsc6::Running; }));
            EXPECT_EQ(w.phase.load(), 4);
            EXPECT_TRUE(w.startRtWorker()) << "a running worker is left alone";
            EXPECT_EQ(w.loads.load(), 1);
        }
        EXPECT_EQ(w.state.load(), r.state);
        EXPECT_EQ(w.copyStatusText().toStdString(), r.status);
        if (r.commitFailures > 0) {
            // The bytes of the eight storages: 8 rings x 2 x 176,400 floats x 4 bytes.
            ASSERT_EQ(linesOf(kitsense::event::ringStorageUnusable), storageLines + 1);
            EXPECT_EQ(lastLineOf(kitsense::event::ringStorageUnusable), "D 0x0B02 11289600");
        }
        EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, true));
        EXPECT_EQ(w.state.load(), r.started ? Rsc6::Idle : Rsc6::Failed) << "Failed stays Failed through stops";
        EXPECT_EQ(w.phase.load(), 0);
        EXPECT_FALSE(w.isThreadRunning());
        EXPECT_TRUE(w.stopRtWorker(0, false));
        EXPECT_EQ(w.state.load(), r.started ? Rsc6::Idle : Rsc6::Failed);
        w.releaseModel();
        w.releaseModel();  // twice is harmless
        if (!r.started) {
            // A later start retries, and with the cause gone it runs.
            w.installed = true;
            w.launchFails = false;
            EXPECT_TRUE(w.startRtWorker());
            ASSERT_TRUE(waitUntil([&] { return w.state.load() == Rsc6::Running; }));
            EXPECT_EQ(w.copyStatusText().toStdString(), "");
            EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, true));
            EXPECT_EQ(w.state.load(), Rsc6::Idle);
        }
    }
}

TEST(RtWorkerLifecycle, TheStartingPhaseEndsInRunningOnlyAfterTheWarmUp)
{
    PassThroughWorker w;
    test::Gate gate;
    w.onSeparate = [&] {
        if (w.state.load() == Rsc6::Starting)
            gate.pass();
    };
    const std::uint64_t epoch = w.epoch.load();
    ASSERT_TRUE(w.startRtWorker());
    ASSERT_TRUE(gate.waitReached());
    EXPECT_EQ(w.state.load(), Rsc6::Starting);
    EXPECT_EQ(w.phase.load(), 3);
    EXPECT_EQ(w.getThreadName(), juce::String("Kolvaren 6 Worker"));
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return w.state.load() == Rsc6::Running; }));
    EXPECT_GE(w.calls.load(), w.warmUpRuns);
    EXPECT_EQ(w.preRollRemaining.load(), w.latencySamples()) << "the rows are primed before Running";
    EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, true));
    EXPECT_EQ(w.state.load(), Rsc6::Idle);
    EXPECT_GT(w.epoch.load(), epoch);
}

TEST(RtWorkerLifecycle, AStopThatTimesOutIsReportedAndBlocksTheNextStartUntilTheThreadEnds)
{
    diag::testhooks::reset();
    PassThroughWorker w;
    std::uint32_t now = 5000;
    w.millisecondClock = [&now] { return now; };
    test::Gate gate;
    w.onSeparate = [&] { gate.pass(); };  // the first warm-up call blocks
    ASSERT_TRUE(w.startRtWorker());
    ASSERT_TRUE(gate.waitReached());

    const auto t0 = Clock::now();
    EXPECT_FALSE(w.stopRtWorker(250, true));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(240));
    EXPECT_TRUE(w.stopTimedOut);
    EXPECT_EQ(lastLineOf(kitsense::event::stopTimedOut), "D 0x0B03 250 3");
    EXPECT_EQ(w.state.load(), Rsc6::Idle);
    EXPECT_FALSE(w.startRtWorker()) << "the old thread still runs";
    EXPECT_FALSE(w.stopRtWorker(0, true)) << "a pending stop answers at once";
    EXPECT_EQ(linesOf(kitsense::event::stopTimedOut), 1u) << "(once: a repeated stop only notes it)";

    now += 1234;
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !w.isThreadRunning(); }));
    EXPECT_EQ(w.phase.load(), 5) << "the thread left run";
    EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, true));
    EXPECT_EQ(lastLineOf(kitsense::event::stopCompleted), "D 0x0B04 1234");
    EXPECT_EQ(w.phase.load(), 0);
    w.onSeparate = nullptr;
    EXPECT_TRUE(w.startRtWorker());
    EXPECT_TRUE(waitUntil([&] { return w.state.load() == Rsc6::Running; }));
}

// A pass-through worker that notes when it is gone (after its thread has ended).
struct WatchedWorker : PassThroughWorker {
    static inline std::atomic<bool> gone{false};
    static inline std::atomic<std::uint64_t> deletedOn{0};
    ~WatchedWorker() override
    {
        stopRtWorker(0, false);
        while (isThreadRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        deletedOn.store(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        gone.store(true);
    }
};

TEST(RtWorkerLifecycle, AHandOffNeverHoldsItsCallerPastTheStopWait)
{
    diag::testhooks::reset();
    static test::Gate gate;  // outlives the worker the stopper deletes
    struct Owner {
        std::unique_ptr<Rsc6> rtWorker;
    } owner;
    EXPECT_FALSE(kitsense::stoplaw::handOff<Rsc6>(owner).hadWorker);

    // A worker that stops: deleted at once on the caller's thread.
    owner.rtWorker = std::make_unique<PassThroughWorker>();
    ASSERT_TRUE(owner.rtWorker->startRtWorker());
    ASSERT_TRUE(waitUntil([&] { return owner.rtWorker->state.load() == Rsc6::Running; }));
    const std::int64_t before = kitsense::stoplaw::handOffCount().load();
    auto report = kitsense::stoplaw::handOff<Rsc6>(owner);
    EXPECT_TRUE(report.stoppedInTime);
    EXPECT_FALSE(report.stopperStarted);
    EXPECT_EQ(owner.rtWorker, nullptr);
    EXPECT_EQ(kitsense::stoplaw::handOffCount().load(), before);

    // A worker whose separator blocks: handed to "kv6-t40" after 250 ms.
    WatchedWorker::gone.store(false);
    auto stubborn = std::make_unique<WatchedWorker>();
    stubborn->onSeparate = [] { gate.pass(); };
    ASSERT_TRUE(stubborn->startRtWorker());
    ASSERT_TRUE(gate.waitReached());
    owner.rtWorker = std::move(stubborn);
    const auto t0 = Clock::now();
    report = kitsense::stoplaw::handOff<Rsc6>(owner);
    const auto took = Clock::now() - t0;
    EXPECT_EQ(owner.rtWorker, nullptr);
    EXPECT_TRUE(report.hadWorker);
    EXPECT_FALSE(report.stoppedInTime);
    EXPECT_TRUE(report.stopperStarted);
    EXPECT_EQ(report.phase, 3);
    EXPECT_GE(took, std::chrono::milliseconds(240));
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(kitsense::stoplaw::handOffCount().load(), before + 1);
    EXPECT_EQ(lastLineOf(kitsense::event::workerHandedOff), "D 0x0B05 3 " + std::to_string(before + 1));
    EXPECT_FALSE(WatchedWorker::gone.load()) << "still being stopped on the stopper";
    gate.release();
    ASSERT_TRUE(waitUntil([] { return WatchedWorker::gone.load(); }));
    EXPECT_NE(WatchedWorker::deletedOn.load(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// Byte offsets of description fields in a stem-model file (after magic and version).
constexpr std::size_t kBinsAt = 12;
constexpr std::size_t kWidthAt = 16;
constexpr std::size_t kHeadsAt = 24;

// data/models/stems.model, the separator the project trained, as "stems.model", with the
// given description fields replaced.
void installShippedStemModel(std::vector<std::pair<std::size_t, std::int32_t>> changes)
{
    std::ifstream in(std::string(KV6_SHIPPED_MODELS_DIR) + "/stems.model", std::ios::binary);
    ASSERT_TRUE(in) << "no data/models/stems.model";
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 64u);
    for (const auto& [at, value] : changes)
        std::memcpy(bytes.data() + at, &value, sizeof value);
    test::installModelFile(test::stemModelPath(), bytes);
}

TEST(RtWorkerModelFiles, TheLoadingStepOnRealFiles)
{
    // The worker's own loading step reads "stems.model" from the models folder. Each row:
    // what the folder holds, and the status the start leads to.
    struct Row {
        const char* name;
        std::function<void()> install;
        const char* status;
    } rows[] = {
        {"none", [] {}, "model not installed"},
        {"empty", [] { test::installModelFile(test::stemModelPath(), {}); }, "model damaged: E7313"},
        {"truncated",
         [] {
             auto bytes = test::workerIdentityModel().bytes();
             bytes.resize(bytes.size() / 2);
             test::installModelFile(test::stemModelPath(), bytes);
         },
         "model damaged: E7205"},
        {"a wrong magic",
         [] {
             auto bytes = test::workerIdentityModel().bytes();
             bytes[0] ^= 0x5A;
             test::installModelFile(test::stemModelPath(), bytes);
         },
         "model damaged: E7205"},
        {"over 1 GiB",
         [] {
             test::installModelFile(test::stemModelPath(), test::workerIdentityModel().bytes());
             std::filesystem::resize_file(test::stemModelPath(), (std::uintmax_t{1} << 30) + 1);
         },
         "model damaged: E7313"},
        {"the identity model", [] { test::installIdentityStemModel(); }, ""},
        {"the shipped model", [] { installShippedStemModel({}); }, ""},
        // The shipped file with one description field changed: its tensors no longer fit.
        {"the shipped model, 5 heads for a width of 48", [] { installShippedStemModel({{kHeadsAt, 5}}); },
         "model damaged: E7204"},
        {"the shipped model, bins beyond its FFT", [] { installShippedStemModel({{kBinsAt, 1025}}); },
         "model damaged: E7204"},
        {"the shipped model, a width its tensors do not have", [] { installShippedStemModel({{kWidthAt, 64}}); },
         "model damaged: E7200"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::filesystem::remove_all(test::modelsFolderPath());
        r.install();
        Rsc6 w;
        const std::size_t damagedLines = linesOf(kitsense::event::modelDamaged);
        const bool launched = w.startRtWorker();
        ASSERT_TRUE(waitUntil([&] { return w.state.load() != Rsc6::Starting; }));
        EXPECT_EQ(w.copyStatusText().toStdString(), r.status);
        if (std::string(r.status).empty()) {
            EXPECT_TRUE(launched);
            EXPECT_EQ(w.state.load(), Rsc6::Running);
            EXPECT_GT(w.modelGeneration.load(), 0u);
            // Deleting the file changes nothing for the running worker.
            std::filesystem::remove(test::stemModelPath());
            EXPECT_TRUE(w.startRtWorker());
            EXPECT_EQ(w.state.load(), Rsc6::Running);
            EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, true));
            EXPECT_FALSE(w.startRtWorker()) << "the next start finds no model";
            EXPECT_EQ(w.copyStatusText().toStdString(), "model not installed");
            continue;
        }
        EXPECT_EQ(w.state.load(), Rsc6::Failed);
        if (launched) {
            // The thread says why and ends; nothing is left spinning.
            ASSERT_TRUE(waitUntil([&] { return !w.isThreadRunning(); }));
            EXPECT_EQ(w.phase.load(), 5);
            EXPECT_EQ(linesOf(kitsense::event::modelDamaged), damagedLines + 1);
            EXPECT_EQ(w.modelGeneration.load(), 0u);
        }
    }
    std::filesystem::remove_all(test::modelsFolderPath());
}

TEST(RtWorkerModelFiles, AnUnreadableModelFileIsAClearFailure)
{
    KV6_SKIP_IF_ROOT();
    std::filesystem::remove_all(test::modelsFolderPath());
    test::installIdentityStemModel();
    std::filesystem::permissions(test::stemModelPath(), std::filesystem::perms::none);
    Rsc6 w;
    EXPECT_TRUE(w.startRtWorker());
    ASSERT_TRUE(waitUntil([&] { return !w.isThreadRunning(); }));
    EXPECT_EQ(w.state.load(), Rsc6::Failed);
    EXPECT_EQ(w.copyStatusText().toStdString(), "model damaged: E7311");
    std::filesystem::remove_all(test::modelsFolderPath());
}

TEST(RtWorkerModelFiles, TheKitContainerGoesToTheHolderAndIsTakenOnlyWhileRunning)
{
    std::filesystem::remove_all(test::modelsFolderPath());
    test::installIdentityStemModel();
    const std::vector<std::uint8_t> kit{'K', 'V', 'K', 'M', 1, 2, 3, 4, 5, 6};
    test::installModelFile(test::kitModelPath(), kit);
    Rsc6 w;
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(w.takeModelBytes(out)) << "nothing before a start";
    ASSERT_TRUE(w.startRtWorker());
    ASSERT_TRUE(waitUntil([&] { return w.state.load() == Rsc6::Running; }));
    EXPECT_TRUE(w.takeModelBytes(out));
    EXPECT_EQ(out, kit);
    EXPECT_FALSE(w.takeModelBytes(out)) << "taken once";
    EXPECT_TRUE(w.stopRtWorker(test::kStopWaitMs, false));
    std::filesystem::remove_all(test::modelsFolderPath());
}

TEST(RtWorkerOverruns, WindowsStreaksAndTheOverloadMark)
{
    // One monitor step per row: xruns added since the last, the millisecond counter, the
    // worker's average load in thousandths and its timed chunks, whether the mark was
    // cleared before the step; then what the step returns and leaves.
    struct Step {
        std::int32_t add;
        std::uint32_t t;
        std::int32_t rtf;
        std::int32_t timed;
        bool cleared;
        int taken;
        std::int64_t windowSum;
        std::uint32_t windowStart;
        std::int32_t streak;
        std::uint32_t marks;
    } steps[] = {
        {0, 100000, 1500, 4, false, 0, 0, 0, 0, 0},       // nothing taken: nothing moves
        {3, 100000, 1500, 4, false, 3, 0, 100000, 1, 0},  // window passed; last streak long ago
        {2, 102000, 1500, 4, false, 2, 2, 100000, 1, 0},  // inside the window
        {1, 104999, 1500, 4, false, 1, 3, 100000, 1, 0},
        {1, 105000, 1500, 4, false, 1, 0, 105000, 2, 1},  // 5000 ms: the second high window marks
        {1, 110000, 1500, 4, false, 1, 0, 110000, 3, 1},  // marked already: once
        {1, 115000, 999, 4, false, 1, 0, 115000, 0, 1},   // below 1000 ends the streak
        {1, 120000, 1000, 4, false, 1, 0, 120000, 1, 1},
        {1, 132001, 1000, 4, false, 1, 0, 132001, 1, 1},  // 12001 ms after: the streak starts again
        {1, 144001, 1000, 4, true, 1, 0, 144001, 2, 2},   // 12000 ms and cleared: marks again
        {1, 150000, 5000, 0, false, 1, 0, 150000, 0, 2},  // nothing timed yet
    };
    PassThroughWorker w;
    std::uint32_t now = 0;
    w.millisecondClock = [&now] { return now; };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        now = s.t;
        w.xrunsSinceCheck.fetch_add(s.add);
        w.rtfAveragePermille.store(s.rtf);
        w.timedChunks.store(s.timed);
        if (s.cleared)
            w.escalation.store(false);
        EXPECT_EQ(w.takeOverruns(), s.taken);
        EXPECT_EQ(w.xrunsSinceCheck.load(), 0);
        EXPECT_EQ(w.overrunWindowSum, s.windowSum);
        EXPECT_EQ(w.overrunWindowStart, s.windowStart);
        EXPECT_EQ(w.overrunStreak, s.streak);
        EXPECT_EQ(w.escalationCounter.load(), s.marks);
    }
}

}  // namespace
}  // namespace kv6
