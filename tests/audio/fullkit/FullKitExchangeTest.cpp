// The full-kit model exchange against the fake model worker: the dry delay,
// the debt paid back by throwing surplus stems away, the real-time wait budget
// and its bound, a restart, the start-up countdown, underruns, the offline
// waits, non-finite samples and the transport-jump check.
#include "audio/fullkit/FullKitTestSupport.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::render {
namespace {

using test::FakeModelWorker;
using test::ModelPathBuffers;
using test::SteppedModelClock;

class ModelExchange : public ::testing::Test {
protected:
    double rate = 44100.0;
    std::int32_t frames = 512;
    std::int64_t latency = 0;
    std::unique_ptr<FakeModelWorker> worker;
    std::unique_ptr<ModelPathBuffers> buffers;
    FullKitBuffers view{};
    std::unique_ptr<FullKitExchange> exchanger = std::make_unique<FullKitExchange>();
    SteppedModelClock clock;
    std::vector<float> ramp = test::rampSignal(1 << 18);
    juce::AudioBuffer<float> block;

    void make(double r, std::int32_t n, std::int64_t modelLatency = 0)
    {
        rate = r;
        frames = n;
        latency = modelLatency;
        worker = std::make_unique<FakeModelWorker>(r, n);
        for (int k = 0; k < FakeModelWorker::kRows; ++k)
            worker->sources[static_cast<std::size_t>(k)] = &ramp;
        worker->start();
        buffers = std::make_unique<ModelPathBuffers>(n, modelLatency);
        view = buffers->view();
        block.setSize(2, n);
        block.clear();
        exchanger = std::make_unique<FullKitExchange>();
        X().debtGeneration = worker->resyncGeneration.load();
        X().streamGeneration = worker->ringResetGeneration.load();
    }
    void SetUp() override { make(44100.0, 512); }
    void TearDown() override
    {
        if (worker)
            worker->state.store(Rsc6::Idle);
    }

    FullKitExchangeCall call(bool offline = false)
    {
        FullKitExchangeCall c;
        c.worker = worker.get();
        c.wanted = true;
        c.modelPath = true;
        c.offline = offline;
        c.frames = frames;
        c.timing.rate = rate;
        c.timing.latency = latency;
        c.timing.latencySeconds = static_cast<double>(latency) / rate;
        c.clock = clock.clock();
        c.offlineLimitNanos = 50'000'000;  // 50 ms for the tests
        return c;
    }
    // One block: the input copy, then the exchange.
    bool exchange(const FullKitExchangeCall& c)
    {
        copyFullKitInput(view, X().stats, block, frames);
        return exchangeWithModel(X(), view, c);
    }
    FullKitExchange& X() { return *exchanger; }
    float stem(int k, int i) const { return buffers->stems[static_cast<std::size_t>(k)].getSample(0, i); }
    // The worker's rows filled with `fill` frames of the ramp, the stream at frame 0.
    void prefill(std::int64_t fill)
    {
        const std::int64_t feed = fill - worker->lead;
        std::vector<float> zeros(static_cast<std::size_t>(feed), 0.0f);
        worker->writeInputRing(zeros.data(), zeros.data(), static_cast<std::int32_t>(feed));
    }
};

TEST_F(ModelExchange, TheDryDelayPassesTheInputAtLatencyZeroAndDelaysItOtherwise)
{
    for (const std::int64_t delay : {std::int64_t{0}, std::int64_t{100}, std::int64_t{1300}}) {
        SCOPED_TRACE(delay);
        make(48000.0, 256, delay);
        std::vector<float> in(256 * 8), out;
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = std::sin(0.01f * static_cast<float>(i)) + 0.001f * static_cast<float>(i);
        for (int b = 0; b < 8; ++b) {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, in.data() + b * 256, 256);
            copyFullKitInput(view, X().stats, block, 256);
            delayDry(view, delay, buffers->input, 256);
            for (int i = 0; i < 256; ++i) {
                out.push_back(buffers->delayed.getSample(0, i));
                EXPECT_EQ(buffers->delayed.getSample(1, i), out.back());
            }
        }
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ(out[i], i >= static_cast<std::size_t>(delay) ? in[i - static_cast<std::size_t>(delay)] : 0.0f) << i;
    }
}

TEST_F(ModelExchange, ADebtIsPaidBackByThrowingSurplusAwayThenTheBlockIsRead)
{
    // A debt of 1,000 frames, and a worker that suddenly has 3,000 ready for a 512-frame block.
    X().debt = 1000;
    prefill(3000 - 512);  // the block's own feed brings the rest
    ASSERT_TRUE(exchange(call()));
    EXPECT_EQ(X().stats.framesDropped.load(), 1000u);
    EXPECT_EQ(X().debt, 0);
    for (int k = 0; k < FakeModelWorker::kRows; ++k) {
        EXPECT_EQ(stem(k, 0), 1000.0f) << "stem " << k << " starts after the thrown-away frames";
        EXPECT_EQ(stem(k, 511), 1511.0f);
        EXPECT_EQ(worker->rowFrames(k), 3000 - 1512);
    }
}

TEST_F(ModelExchange, AWorkerBehindIsAnUnderrunTheDebtGrowsAndAtTheLimitTheStreamRestartsOnce)
{
    worker->stalledFeeds = {0, 1, 2};
    for (int b = 0; b < 3; ++b) {
        EXPECT_FALSE(exchange(call()));
        EXPECT_TRUE(buffers->stems[0].hasBeenCleared()) << "no stems heard from an underrun";
    }
    EXPECT_EQ(X().debt, 3 * 512);
    EXPECT_EQ(worker->xrunsSinceCheck.load(), 3);
    EXPECT_EQ(worker->xrunTotal.load(), 3);
    // A worker that never catches up: at 96,001 frames of debt one restart, debt 0.
    worker->stalledFeeds.clear();
    worker->rowEmpty.fill(true);
    const std::int32_t generation = worker->resyncGeneration.load();
    int blocks = 0;
    while (worker->resyncGeneration.load() == generation && blocks < 400) {
        exchange(call());
        ++blocks;
    }
    EXPECT_EQ(blocks, (96001 - 3 * 512 + 511) / 512);
    EXPECT_EQ(X().debt, 0);
    EXPECT_TRUE(worker->blocked.load());
    EXPECT_EQ(X().stats.restartsAsked.load(), 1u);
    // While the restart is pending nothing passes, and no second restart is asked.
    for (int b = 0; b < 5; ++b)
        EXPECT_FALSE(exchange(call()));
    EXPECT_EQ(X().stats.restartsAsked.load(), 1u);
}

TEST_F(ModelExchange, ARestartResetsDebtAndLatencyAndNoStemIsHeardWhileTheWorkerStartsUp)
{
    X().debt = 5000;
    X().latencyRemaining = 700;
    worker->startupFrames = 1024;
    worker->requestResync(false);
    worker->serviceRestart();  // the new generation, the countdown running
    prefill(1024);             // output from before the restart, which it did not clear
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(exchange(call()));
        EXPECT_EQ(X().debt, 0);
        EXPECT_TRUE(buffers->stems[0].hasBeenCleared()) << "stems read during the start-up are thrown away";
    }
    EXPECT_EQ(X().latencyRemaining, 0);
    EXPECT_EQ(worker->preRollRemaining.load(), 0);
    EXPECT_EQ(worker->rowFrames(0), 1024) << "each start-up block drained a block";
    EXPECT_TRUE(exchange(call()));
    EXPECT_EQ(stem(0, 0), 1024.0f) << "the first stems heard are the restarted stream's";
}

TEST_F(ModelExchange, TheBaseBudgetNeedsABlockOf256FramesAndAFastOrRecentlyFastHost)
{
    make(48000.0, 128);
    X().waitAllowance = 1000;
    struct Case {
        std::int32_t frames;
        std::uint64_t budget;
    };
    for (const Case c : {Case{128, 0}, Case{255, 0}, Case{256, 2'666'666}, Case{512, 5'000'000}, Case{4096, 5'000'000}}) {
        FullKitExchangeCall k = call();
        k.frames = c.frames;
        EXPECT_EQ(fullKitWaitBudget(X(), k, true), c.budget) << c.frames;
    }
    // A 128-frame block waits only on the pacing rule, and never past half the block.
    X().pacing.active = 1;
    X().pacing.audioBefore = 0.2;
    X().pacing.lead = 0.031;
    FullKitExchangeCall k = call();
    k.frames = 128;
    k.timing.latencySeconds = 0.25;
    EXPECT_EQ(fullKitWaitBudget(X(), k, true), 1'333'333u) << "min(lead - 25 ms, latency) capped at half the block";
    k.frames = 1024;
    EXPECT_EQ(fullKitWaitBudget(X(), k, false), 5'000'000u) << "6 ms of pacing capped at 5 ms";
    EXPECT_EQ(X().stats.pacingRaises.load(), 2u);
    // Without the model path, or with the allowance spent, nothing waits.
    k.modelPath = false;
    EXPECT_EQ(fullKitWaitBudget(X(), k, true), 0u);
    X().waitAllowance = 0;
    k.modelPath = true;
    EXPECT_EQ(fullKitWaitBudget(X(), k, true), 0u);
}

TEST_F(ModelExchange, AHostAtTwiceRealTimeKeepsTheBaseBudgetFor32BlocksWhileInDebt)
{
    make(48000.0, 512);
    X().waitAllowance = 1000;
    FullKitExchangeCall k = call();
    X().debt = 0;
    EXPECT_EQ(fullKitWaitBudget(X(), k, true), 5'000'000u) << "a fast callback";
    EXPECT_EQ(fullKitWaitBudget(X(), k, false), 0u) << "recent, but nothing owed";
    X().debt = 512;
    int withBudget = 1;  // the block above counted the countdown down once
    while (fullKitWaitBudget(X(), k, false) > 0)
        ++withBudget;
    EXPECT_EQ(withBudget, 32);
}

TEST_F(ModelExchange, AFastCallbackIsSeenByItsSpacingAndAJumpOpensTheWaits)
{
    make(48000.0, 512);
    checkTransportJump(X(), true, 0, 512, 0.0f);  // starts playing: a jump
    EXPECT_EQ(X().waitAllowance, kJumpWaitBlocks);
    EXPECT_EQ(X().fastCountdown, kFastCountdownBlocks);
    worker->rowEmpty.fill(true);  // nothing ever comes: every wait runs to its budget
    const std::uint64_t blockNanos = 512ull * 1'000'000'000ull / 48000ull;
    exchange(call());
    EXPECT_EQ(X().stats.waitsTimedOut.load(), 0u) << "the first callback: neither fast nor owing";
    clock.now += blockNanos / 2 - 1000;  // the next one comes at twice real time
    exchange(call());
    EXPECT_EQ(X().stats.waitsTimedOut.load(), 1u);
    clock.now += 2 * blockNanos;  // slow again, but recently fast and owing
    exchange(call());
    EXPECT_EQ(X().stats.waitsTimedOut.load(), 2u);
    EXPECT_LE(X().stats.longestWaitNanos.load(), 5'000'000u);
}

TEST_F(ModelExchange, TheMeasuredWaitNeverExceedsHalfTheBlockOrFiveMilliseconds)
{
    for (const std::int32_t n : {256, 300, 512, 1024, 4096}) {
        SCOPED_TRACE(n);
        make(48000.0, n, 4800);  // 100 ms of model latency: pacing could ask for more
        clock.lateBy = n == 4096 ? 450'000 : 150'000;  // every sleep wakes late
        worker->rowEmpty.fill(true);
        X().waitAllowance = 1000;
        X().debt = 1;
        X().pacing.resetRequested = 1;
        const std::uint64_t cap = std::min<std::uint64_t>(static_cast<std::uint64_t>(n) * 500'000'000ull / 48000ull, 5'000'000ull);
        for (int b = 0; b < 40; ++b) {
            // The host runs far ahead of real time: every callback right after the last one returned.
            FullKitExchangeCall k = call();
            k.previousEndNanos = clock.now;
            clock.now += 1000;
            const std::uint64_t before = clock.now;
            exchange(k);
            EXPECT_LE(clock.now - before, cap);
        }
        EXPECT_GT(X().stats.waitsTimedOut.load(), 0u);
        EXPECT_LE(X().stats.longestWaitNanos.load(), cap);
        // A stalled worker is waited for the budget, less the slack a late wake-up needs.
        EXPECT_GE(X().stats.longestWaitNanos.load(), cap - 2 * std::max(kModelWaitStepNanos, clock.lateBy) - clock.lateBy);
        EXPECT_GT(X().stats.pacingRaises.load(), 0u) << "the pacing rule asked for more and was held to the bound";
    }
}

TEST_F(ModelExchange, AWaitEndsAsSoonAsTheStemsAreThereOrTheWorkerStops)
{
    make(48000.0, 512);
    X().waitAllowance = 10;
    X().fastCountdown = 0;
    worker->stalledFeeds = {0};
    // The worker catches up after three sleeps.
    int sleeps = 0;
    const std::vector<float> z(1024, 0.0f);
    clock.onSleep = [&] {
        if (++sleeps == 3)
            worker->writeInputRing(z.data(), z.data(), 1024);
    };
    checkTransportJump(X(), true, 0, 512, 0.0f);
    X().debt = 1;  // recently fast (the jump) and owing: the base budget
    exchange(call());
    EXPECT_EQ(X().stats.waitsSatisfied.load(), 1u);
    EXPECT_EQ(clock.sleeps, 3u);
    // A restart during the wait ends it at once.
    clock.onSleep = [&] { worker->blocked.store(true); };
    worker->rowEmpty.fill(true);
    X().debt = 4000;  // more than the worker holds: it is waited for
    checkTransportJump(X(), true, 0, 512, 0.0f);
    const std::uint64_t before = clock.sleeps;
    exchange(call());
    EXPECT_EQ(clock.sleeps - before, 1u);
    EXPECT_EQ(X().stats.waitsTimedOut.load(), 1u);
}

TEST_F(ModelExchange, OfflineTheBlockIsFedAndWaitedForWithinTheLimit)
{
    make(48000.0, 512, 2048);
    X().latencyRemaining = 2048;
    worker->inputRefuses = true;  // the ring is full for a while
    clock.onSleep = [&] {
        if (clock.sleeps == 4)
            worker->inputRefuses = false;
    };
    EXPECT_TRUE(exchange(call(true)));
    EXPECT_EQ(clock.sleeps, 4u);
    EXPECT_EQ(X().latencyRemaining, 2048 - 512);
    // A worker that never takes the block: false at the limit, no stems.
    worker->inputRefuses = true;
    clock.onSleep = nullptr;
    const std::uint64_t start = clock.now;
    EXPECT_FALSE(exchange(call(true)));
    EXPECT_GE(clock.now - start, 50'000'000u);
    EXPECT_LT(clock.now - start, 50'000'000u + kModelWaitStepNanos);
    EXPECT_TRUE(buffers->stems[0].hasBeenCleared());
    // Offline with the worker not running: nothing waits, the latency starts over.
    worker->state.store(Rsc6::Idle);
    const std::uint64_t sleepsBefore = clock.sleeps;
    EXPECT_FALSE(exchange(call(true)));
    EXPECT_EQ(clock.sleeps, sleepsBefore);
    EXPECT_EQ(X().latencyRemaining, 2048);
}

TEST_F(ModelExchange, NonFiniteInputAndStemsAreSilenceAndCounted)
{
    for (int i = 0; i < frames; ++i) {
        block.setSample(0, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.25f);
        block.setSample(1, i, i % 5 == 0 ? std::numeric_limits<float>::infinity() : -0.25f);
    }
    worker->poisonStems = true;
    prefill(2 * 512);
    ASSERT_TRUE(exchange(call()));
    EXPECT_EQ(worker->nonFiniteFed, 0) << "the worker is fed the clean copy";
    EXPECT_EQ(worker->fedPeak, 0.25f);
    const std::uint64_t inputBad = 171 + 103;
    EXPECT_EQ(X().stats.nonFinite.load(), inputBad + 7u * 2u * 512u);
    for (const auto& s : buffers->stems)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ(s.getSample(ch, i), 0.0f);
}

TEST_F(ModelExchange, NotWantedOrDisabledMeansNoExchangeAndTheLatencyStartsOver)
{
    X().latencyRemaining = 3;
    latency = 900;
    FullKitExchangeCall k = call();
    k.wanted = false;
    EXPECT_FALSE(exchange(k));
    EXPECT_EQ(X().latencyRemaining, 900);
    EXPECT_EQ(worker->feeds, 0);
    k.wanted = true;
    k.disabled = true;
    X().latencyRemaining = 3;
    EXPECT_FALSE(exchange(k));
    EXPECT_EQ(X().latencyRemaining, 900);
    EXPECT_EQ(worker->feeds, 0);
}

TEST_F(ModelExchange, ARealtimeExchangeTakesNoLockAndAllocatesNothing)
{
    make(48000.0, 512);
    checkTransportJump(X(), true, 0, 512, 0.0f);
    X().debt = 100;
    prefill(3 * 512);
    exchange(call());  // warm
    const test::RealtimeScope scope;
    for (int b = 0; b < 20; ++b) {
        clock.now += 1'000'000;
        exchange(call());
    }
    EXPECT_TRUE(scope.counts().clean()) << scope.counts().describe();
}

TEST_F(ModelExchange, OffThePathTheOfflineDrainFeedsTheWorkerAndThrowsItsStemsAway)
{
    make(48000.0, 512, 2048);
    X().latencyRemaining = 2048;
    clearStems(view);
    const std::uint64_t reads = worker->readCalls.load();
    drainModelOffline(X(), view, call(true), block);
    EXPECT_EQ(worker->feeds, 1);
    EXPECT_EQ(worker->readCalls.load() - reads, 7u) << "each of the seven stems read once";
    EXPECT_EQ(worker->rowFrames(0), worker->lead) << "a block of every row thrown away";
    for (const auto& stem : buffers->stems)
        EXPECT_TRUE(stem.hasBeenCleared()) << "the stems the lanes read are untouched";
    EXPECT_EQ(X().latencyRemaining, 2048 - 512);
    // A worker that never takes the block: the latency starts over.
    worker->inputRefuses = true;
    drainModelOffline(X(), view, call(true), block);
    EXPECT_EQ(X().latencyRemaining, 2048);
}

TEST(TransportJumpCheck, PlayStartsPositionJumpsAndTheSilentInputThatKeepsThemPending)
{
    FullKitExchange x;
    struct Step {
        bool playing;
        std::int64_t position;
        float peak;
        bool backward;   // the check's answer
        bool pending;    // afterwards
        bool jumpBackward;
        std::int32_t firstSound = 0;  // the block's first frame that is not 0
        std::int32_t silent = 0;      // the frames the jump still covers in this block
        bool silentBackward = false;
    };
    const Step steps[] = {
        {false, 0, 0.0f, false, false, false},    // stopped
        {true, 0, 0.0f, false, true, false},      // starts playing: a jump, the input silent
        {true, 512, 0.0f, false, true, false},    // continues, still silent: pending
        {true, 1024, 0.5f, false, false, false, 300, 300},  // sound from frame 300: the jump was heard there
        {true, 5000, 0.5f, false, false, false, 0, 0},      // forward jump with sound at once: not pending
        {true, 100, 0.5f, true, false, false, 64, 64, true}, // backward, its block sounding from frame 64
        {true, 100, 0.0f, true, true, true},      // backward
        {true, 612, 0.0f, false, true, true},
        {false, 1124, 0.0f, false, true, true},   // stopping is no jump
        {true, 0, 0.5f, false, false, false, 17, 17, false},  // a play start, sounding from frame 17
        {true, 512, 0.5f, false, false, false, 40, 0},       // nothing pending: nothing covered
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        x.waitAllowance = 0;
        EXPECT_EQ(checkTransportJump(x, s.playing, s.position, 512, s.peak, s.firstSound), s.backward);
        EXPECT_EQ(x.jumpPending != 0, s.pending);
        EXPECT_EQ(x.jumpBackward != 0, s.jumpBackward);
        EXPECT_EQ(x.jumpSilentFrames, s.silent);
        if (s.silent > 0) {
            EXPECT_EQ(x.jumpSilentBackward != 0, s.silentBackward);
        }
    }
}

}  // namespace
}  // namespace kv6::render
