/*
 * Tests the Rsc6 worker: how it sizes its rings, filter and scratch buffers, how it counts
 * overruns, and how it is stopped or handed off. The sizing functions are static and are checked
 * against hand-computed values at several rates. The overrun tests replace the millisecond clock,
 * so windows of seconds pass without waiting. The hand-off tests start real threads and measure
 * how long the caller is held up when a worker stops in time and when it does not.
 */
#include "analysis/rsc/Rsc6.h"
#include "analysis/rsc/WorkerHandOff.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Capacity is the block converted to 44.1 kHz and rounded up, times 64, plus 512. A block of 256
// at 48000 is 235.2 frames, so 236, which needs 15616. The result is then raised to the floor of
// four seconds.
TEST(Rsc6Sizing, CapacityLatencyAndFilterAtTheEdgeRates)
{
    struct Case {
        double rate;
        std::int32_t block;
        std::int32_t capacityNeeded;  // before the 176,400 floor
        std::int32_t order;
        std::size_t taps;
    } cases[] = {
        {44100.0, 512, 512 * 64 + 512, 0, 0},
        {96000.0, 4096, 120960, 192, 193},
        {48000.0, 256, 236 * 64 + 512, 96, 97},
        {192000.0, 64, 15 * 64 + 512, 384, 385},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(Rsc6::ringCapacityFor(c.rate, c.block), std::max(c.capacityNeeded, Rsc6::kInitialCapacity));
        const auto filter = kv6::kitsense::designAntiAliasFilter(c.rate);
        EXPECT_EQ(filter.order, c.order);
        EXPECT_EQ(filter.taps.size(), c.taps);
    }
    EXPECT_EQ(Rsc6::ringCapacityFor(96000.0, 4096), Rsc6::kInitialCapacity);  // 120,960 needed
    // A block that needs more than four seconds of ring.
    EXPECT_EQ(Rsc6::ringCapacityFor(44100.0, 4096), 4096 * 64 + 512);
    // A rate of 0 counts as 44.1 kHz.
    EXPECT_EQ(Rsc6::ringCapacityFor(0.0, 4096), 4096 * 64 + 512);

    // The third argument is the filter order and the fourth a step of 1024. The base is the larger
    // of 2048 and block plus step, with 8192 added: 512 + 1024 stays below 2048, so the result is
    // 2048 + 8192.
    EXPECT_EQ(Rsc6::latency(44100.0, 512, 0, 1024), 10240);
    EXPECT_EQ(Rsc6::latency(44100.0, 4096, 0, 1024), 4096 + 1024 + 8192);
    EXPECT_EQ(Rsc6::latency(44100.9, 512, 0, 1024), 10240);  // within 1 Hz: the model rate
    // 96 kHz, block 4096: base max(2048, 1882 + 1024) + 8192 = 11098, then scaled by q.
    const double q = 96000.0 / 44100.0;
    // The filter and the first 100 frames count at the device rate, while the other terms count at
    // the model rate and are multiplied by q. The sum is about 24668.6 and rounds to 24669.
    EXPECT_EQ(Rsc6::latency(96000.0, 4096, 192, 1024), std::llround(192 + 100 + 100 * q + 11098 * q));
}

TEST(Rsc6Sizing, FilterTapsAreSymmetricAndSumToOne)
{
    EXPECT_NEAR(kv6::kitsense::besselI0(7.5), 268.16131151518937, 1e-9);
    EXPECT_DOUBLE_EQ(kv6::kitsense::besselI0(0.0), 1.0);
    // 44101.5 is just over 1 Hz away from the model rate and gets a filter. At 44101.0, checked
    // below, the distance is exactly 1 Hz and there is none.
    for (const double rate : {44101.5, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        const auto f = kv6::kitsense::designAntiAliasFilter(rate);
        // An odd count gives the filter a middle tap, and so a delay of whole samples: half the
        // order.
        ASSERT_EQ(f.taps.size() % 2, 1u);
        double sum = 0.0;
        for (std::size_t i = 0; i < f.taps.size(); ++i) {
            EXPECT_FLOAT_EQ(f.taps[i], f.taps[f.taps.size() - 1 - i]);
            // A sum of one means that a constant signal passes at its own level.
            sum += f.taps[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // The centre tap is the largest: a low-pass.
        const std::size_t mid = f.taps.size() / 2;
        EXPECT_EQ(std::max_element(f.taps.begin(), f.taps.end()) - f.taps.begin(), static_cast<long>(mid));
    }
    EXPECT_TRUE(kv6::kitsense::designAntiAliasFilter(44101.0).taps.empty());
    EXPECT_TRUE(kv6::kitsense::designAntiAliasFilter(44100.0).taps.empty());
}

TEST(Rsc6Worker, ConfigureSizesScratchAndFilterStates)
{
    Rsc6 w;
    EXPECT_EQ(w.getThreadName(), "Kolvaren 6 Worker");
    EXPECT_EQ(w.state.load(), Rsc6::Idle);
    EXPECT_EQ(w.ringCapacity, 0);
    // Construction counts as the first configuration, so the configure call below brings the
    // counter to 2.
    EXPECT_EQ(w.configCounter.load(), 1);
    const std::array<std::int32_t, 6> geometry{16, 1, 1024, 1024, 35, 140};
    EXPECT_EQ(w.geometry, geometry);

    w.configure(4096, 96000.0);
    EXPECT_EQ(w.configuredBlock, 4096);
    EXPECT_EQ(w.filterOrder, 192);
    EXPECT_EQ(w.taps.size(), 193u);
    EXPECT_EQ(w.configCounter.load(), 2);
    ASSERT_EQ(w.scratch.size(), 33u);
    const std::size_t c = 1882;  // ceil(4096 x 44100 / 96000)
    EXPECT_EQ(w.scratch[0].size(), 4096u + 16);
    EXPECT_EQ(w.scratch[1].size(), 4096u + 16);
    EXPECT_EQ(w.scratch[2].size(), c + 16);
    EXPECT_EQ(w.scratch[3].size(), c + 16);
    EXPECT_EQ(w.scratch[4].size(), 2 * c + 32);
    EXPECT_EQ(w.scratch[5].size(), c + 16);
    EXPECT_EQ(w.scratch[18].size(), c + 16);
    EXPECT_EQ(w.scratch[19].size(), 4096u);
    EXPECT_EQ(w.scratch[32].size(), 4096u);
    for (const auto& s : w.filterStates) {
        // A state holds the taps followed by a block of zeros: index 96 is the middle tap, and
        // index 193 is the first slot after the taps.
        ASSERT_EQ(s.size(), 193u + 4096);
        EXPECT_EQ(s[96], w.taps[96]);
        EXPECT_EQ(s[193], 0.0f);
    }

    w.configure(512, 0.0);  // a rate of 0 sizes as the model rate
    EXPECT_EQ(w.scratch[4].size(), 2u * 512 + 32);
    EXPECT_TRUE(w.taps.empty());

    w.configure(0, 44100.0);  // a block of 0 counts as 1; no filter at the model rate
    EXPECT_EQ(w.configuredBlock, 1);
    EXPECT_EQ(w.filterOrder, 0);
    EXPECT_TRUE(w.taps.empty());
    // No taps and a block of 1 leave a single float.
    EXPECT_EQ(w.filterStates[0].size(), 1u);
}

TEST(Rsc6Worker, RingsAreMappedFromSixteenKFloats)
{
    Rsc6 w;
    w.allocateRings(Rsc6::kInitialCapacity);
    EXPECT_EQ(w.ringCapacity, Rsc6::kInitialCapacity);
    for (auto& ring : w.rings) {
        // Each ring has room for twice the capacity.
        EXPECT_EQ(ring.size(), 2u * Rsc6::kInitialCapacity);
        EXPECT_TRUE(ring.mapped());
        // Reading the very last float shows that the whole range is accessible and starts as
        // zeros.
        EXPECT_EQ(ring.data()[ring.size() - 1], 0.0f);
    }
    EXPECT_EQ(w.staging.size(), static_cast<std::size_t>(Rsc6::kInitialCapacity));

    w.allocateRings(8000);  // 16,000 floats: a heap block
    EXPECT_FALSE(w.rings[0].mapped());
    EXPECT_EQ(w.rings[0].size(), 16000u);
    // 2 * 8192 is exactly 16384 floats, the smallest size that is mapped.
    w.allocateRings(8192);
    EXPECT_TRUE(w.rings[0].mapped());
}

TEST(Rsc6Worker, AWorkerThatIsNotRunningStopsAtOnce)
{
    Rsc6 w;
    // No thread was started, so there is nothing to wait for and the stop counts as done.
    EXPECT_TRUE(w.stopWithin(250));
    w.startThread();
    EXPECT_TRUE(w.stopWithin(250));  // the waiting loop ends when woken
    EXPECT_FALSE(w.isThreadRunning());
}

// A worker whose thread ignores stop requests until the test lets it go.
class StubbornWorker : public Rsc6 {
public:
    // Static, because the tests read them after the worker object has been deleted.
    static inline std::atomic<bool> release{false};
    static inline std::atomic<bool> destroyed{false};
    static inline std::atomic<std::uint64_t> deletingThread{0};

    // Notes which thread deletes the worker, then waits without a limit for run() to end. The wait
    // belongs in this destructor, as the thread is still executing this class's run(). The
    // destroyed flag comes last, so whoever sees it knows that the thread has ended.
    ~StubbornWorker() override
    {
        deletingThread.store(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        waitForThreadToExit(-1);
        destroyed.store(true);
    }
    void run() override
    {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST(Rsc6Overruns, WindowsStreaksAndEscalation)
{
    // One keep-alive call per row, in order: overruns added since the last
    // call, the millisecond counter, the smoothed load and measurement count,
    // whether the worker cleared its escalation flag before the call, then
    // what the call returns and leaves.
    struct Step {
        std::int32_t add;
        std::uint32_t t;
        float load;
        std::int32_t measurements;
        bool workerClearsFlag;
        int taken;
        std::int64_t windowSum;
        std::uint32_t windowStart;
        std::int32_t streak;
        std::uint32_t escalations;
    } steps[] = {
        {0, 100000, 1500, 4, false, 0, 0, 0, 0, 0},             // nothing taken: nothing moves
        {-2, 100000, 1500, 4, false, -2, 0, 0, 0, 0},           // a negative count is returned as it is
        {3, 100000, 1500, 4, false, 3, 0, 100000, 1, 0},        // window passed; last streak long ago
        {2, 102000, 1500, 4, false, 2, 2, 100000, 1, 0},        // 2000 ms: inside the window
        {1, 104999, 1500, 4, false, 1, 3, 100000, 1, 0},
        {1, 105000, 1500, 4, false, 1, 0, 105000, 2, 1},        // 5000 ms: second high window escalates
        {1, 110000, 1500, 4, false, 1, 0, 110000, 3, 1},        // flag still set: counted once
        {1, 115000, 999, 4, false, 1, 0, 115000, 0, 1},         // load below 1000 ends the streak
        {1, 120000, 1000, 4, false, 1, 0, 120000, 1, 1},        // 10000 ms after the last: from 0 to 1
        {1, 132001, 1000, 4, false, 1, 0, 132001, 1, 1},        // 12001 ms: the streak starts again
        {1, 144001, 1000, 4, true, 1, 0, 144001, 2, 2},         // 12000 ms and the flag cleared: escalates
        {1, 150000, 5000, 0, false, 1, 0, 150000, 0, 2},        // no measurement yet
    };
    Rsc6 w;
    std::uint32_t now = 0;
    // Reads the local variable by reference, so setting now moves the worker's time.
    w.millisecondClock = [&now] { return now; };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        now = s.t;
        // Added and not stored, as the producer side would do it. The call before left the counter
        // at 0, so the row's value is what the next call takes.
        w.overruns.fetch_add(s.add);
        w.smoothedLoad.store(s.load);
        w.loadMeasurements.store(s.measurements);
        if (s.workerClearsFlag)
            w.escalation.store(false);
        // A window closes 5000 ms or more after its start. The rows at 102000 and 104999 add 2 and
        // 1 to the sum, and the one at 105000 closes the window, sets the sum to 0 and lifts the
        // streak to 2, which escalates.
        EXPECT_EQ(w.takeOverruns(), s.taken);
        EXPECT_EQ(w.overruns.load(), 0);  // taken, whatever its sign
        EXPECT_EQ(w.overrunWindowSum, s.windowSum);
        EXPECT_EQ(w.overrunWindowStart, s.windowStart);
        EXPECT_EQ(w.overrunStreak, s.streak);
        EXPECT_EQ(w.escalationCounter.load(), s.escalations);
        // The one row that clears the flag also escalates again, so the flag is up after each call
        // from the first escalation on.
        EXPECT_EQ(w.escalation.load(), s.escalations > 0);
    }
}

TEST(Rsc6Overruns, WindowsSpanTheMillisecondCounterWrap)
{
    Rsc6 w;
    std::uint32_t now = 0xFFFFF000u;
    w.millisecondClock = [&now] { return now; };
    w.smoothedLoad.store(2000.0f);
    w.loadMeasurements.store(1);
    w.overruns.store(1);
    w.takeOverruns();
    EXPECT_EQ(w.overrunWindowStart, 0xFFFFF000u);
    // The counter is now 903, smaller than the start. Unsigned subtraction still gives 4999, so
    // the overrun is added to the open window.
    now = 0xFFFFF000u + 4999u;  // wrapped, 4999 ms later
    w.overruns.store(1);
    w.takeOverruns();
    EXPECT_EQ(w.overrunWindowStart, 0xFFFFF000u);
    EXPECT_EQ(w.overrunWindowSum, 1);
    now = 0xFFFFF000u + 5000u;
    w.overruns.store(1);
    w.takeOverruns();
    EXPECT_EQ(w.overrunWindowStart, now);
    // The load of 2000 makes both windows high ones, and the second brings the streak to two.
    EXPECT_EQ(w.escalationCounter.load(), 1u);  // the two windows were 5000 ms apart
}

TEST(Rsc6Model, BytesAreTakenOnlyWhileRunning)
{
    Rsc6 w;
    w.modelBytes = {1, 2, 3};
    std::vector<std::uint8_t> out;
    // In these states the call refuses and leaves the bytes where they are, so they can still be
    // taken once the worker runs.
    for (std::int32_t s : {Rsc6::Idle, Rsc6::Starting, Rsc6::Failed}) {
        w.state.store(s);
        EXPECT_FALSE(w.takeModelBytes(out));
    }
    EXPECT_TRUE(out.empty());
    w.state.store(Rsc6::Running);
    EXPECT_TRUE(w.takeModelBytes(out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(w.modelBytes.empty());
    EXPECT_FALSE(w.takeModelBytes(out));  // nothing left to take
    // The state was set by hand and no thread runs, so it is put back before the worker is
    // destroyed.
    w.state.store(Rsc6::Idle);
}

TEST(WorkerHandOff, AWorkerThatWillNotStopIsDeletedOffTheCallersThread)
{
    kv6::diag::testhooks::reset();
    StubbornWorker::release.store(false);
    StubbornWorker::destroyed.store(false);
    // handOff is a template that works on the member called rtWorker, so a small local struct can
    // act as the owner.
    struct Owner {
        std::unique_ptr<Rsc6> rtWorker;
    } owner;
    owner.rtWorker = std::make_unique<StubbornWorker>();
    // The stubborn run() does not set the state, so the test does. The report and the logged event
    // have to show this value.
    owner.rtWorker->state.store(Rsc6::Running);
    ASSERT_TRUE(owner.rtWorker->startThread());
    // The count belongs to the process and not to a worker, so the tests check how far it moves.
    const std::int64_t before = kv6::kitsense::stoplaw::handOffCount().load();

    const auto start = Clock::now();
    const auto report = kv6::kitsense::stoplaw::handOff<Rsc6>(owner);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    EXPECT_EQ(owner.rtWorker, nullptr);
    EXPECT_TRUE(report.hadWorker);
    EXPECT_FALSE(report.stoppedInTime);
    EXPECT_TRUE(report.stopperStarted);
    EXPECT_EQ(report.state, Rsc6::Running);
    // The lower bound shows that the worker was given its time to stop, with a little room for
    // timer rounding. The upper bound shows that the caller did not stay until the worker ended.
    EXPECT_GE(took, 240);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(kv6::kitsense::stoplaw::handOffCount().load(), before + 1);
    EXPECT_FALSE(StubbornWorker::destroyed.load());  // still running on "kv6-t40"

    // Comes after the checks above, because from here on the worker may be deleted at any moment.
    StubbornWorker::release.store(true);
    // A limit, so a worker that is not deleted fails the test instead of hanging it.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!StubbornWorker::destroyed.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(StubbornWorker::destroyed.load());
    EXPECT_NE(StubbornWorker::deletingThread.load(), std::hash<std::thread::id>{}(std::this_thread::get_id()));

    // The event carries the state and the count.
    auto& store = kv6::diag::logStore();
    // The list is shared with threads that log, so it is read under the store's lock.
    const std::lock_guard<std::mutex> lock(store.mutex);
    bool found = false;
    // The text holds the code, then 2 for the Running state, then the new count.
    for (const auto& e : store.recent)
        found = found || (e.code == 0x0B05 && e.text.find("D 0x0B05 2 " + std::to_string(before + 1)) != std::string::npos);
    EXPECT_TRUE(found);
}

TEST(WorkerHandOff, AWorkerThatStopsIsDeletedAtOnceAndAnEmptySlotIsNothing)
{
    struct Owner {
        std::unique_ptr<Rsc6> rtWorker;
    } owner;
    // An empty slot yields a report without a worker and needs no stop.
    EXPECT_FALSE(kv6::kitsense::stoplaw::handOff<Rsc6>(owner).hadWorker);

    owner.rtWorker = std::make_unique<Rsc6>();
    owner.rtWorker->startThread();
    const std::int64_t before = kv6::kitsense::stoplaw::handOffCount().load();
    const auto start = Clock::now();
    const auto report = kv6::kitsense::stoplaw::handOff<Rsc6>(owner);
    // Less than the wait the stubborn worker used up: a worker that wakes and ends does not cost
    // the caller the full time.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 250);
    EXPECT_TRUE(report.stoppedInTime);
    EXPECT_FALSE(report.stopperStarted);
    EXPECT_EQ(owner.rtWorker, nullptr);
    // The count covers workers passed to another thread for deletion, so a worker that stopped in
    // time leaves it alone.
    EXPECT_EQ(kv6::kitsense::stoplaw::handOffCount().load(), before);
}

}  // namespace
