/*
 * Drives whole blocks through the processor and checks what reaches the render, what comes back to
 * the host and what is counted. Most tests make and prepare a processor, hook a Seen record into
 * its render probe with watch, send blocks with run, and then read internal state through Access.
 * The probe takes its copy inside the render, before the block is finished, which lets a test tell
 * the render's input from the host's output. Log lines are read after timerCallback, since the
 * blocks leave their events for that poll. The wait tests run the block on a second thread,
 * because the test body itself is on the message thread, where the wait is skipped.
 */
#include "processor/block/BlockFixture.h"

#include "processor/block/CallbackLockRelease.h"
#include "audio/stream/RenderWorker.h"

#include <pthread.h>
#include <xmmintrin.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::BlockTest;
using kv6::test::FakeClock;
using kv6::test::FakeModel;
using kv6::test::FakePlayHead;
namespace block = kv6::block;

namespace {

using S = juce::AudioChannelSet;

// One mono input, a mono main output and six lane outputs. With the lanes disabled the host buffer
// has 1 channel; with stereo lanes it has 1 + 6 * 2 = 13.
juce::AudioProcessor::BusesLayout monoLayout(S lanes)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(S::mono());
    l.outputBuses.add(S::mono());
    for (int i = 0; i < 6; ++i)
        l.outputBuses.add(lanes);
    return l;
}

// What the block render saw.
struct Seen {
    int calls = 0;
    int channels = 0;
    int samples = 0;
    std::vector<float> ch0, ch1, ch2;
    // The SSE control word as it was during the render; by the time processBlock returns it has
    // been restored.
    unsigned csr = 0;
    bool zeroChannel1 = false;
    bool failIt = false;   // the render reports a failure
    bool throwIt = false;  // foreign code throws inside the render
};

// Called by the block render with the buffer it is about to work on. Returning false reports a
// failure and throwing imitates foreign code, so both failure paths can be driven from the test.
bool look(void* context, juce::AudioBuffer<float>& b)
{
    auto& s = *static_cast<Seen*>(context);
    ++s.calls;
    s.channels = b.getNumChannels();
    s.samples = b.getNumSamples();
    s.csr = _mm_getcsr();
    // A channel the buffer does not have gives an empty vector, so narrow layouts can be probed
    // too.
    const auto copy = [&](int ch) {
        return ch < b.getNumChannels() ? std::vector<float>(b.getReadPointer(ch), b.getReadPointer(ch) + b.getNumSamples())
                                       : std::vector<float>{};
    };
    s.ch0 = copy(0);
    s.ch1 = copy(1);
    s.ch2 = copy(2);
    // Must come after the copies, so that ch1 still shows what the render was given.
    if (s.zeroChannel1)
        b.clear(1, 0, b.getNumSamples());
    if (s.throwIt)
        throw std::runtime_error("render failed");
    return !s.failIt;
}

// The probe keeps a plain pointer to seen, so seen has to outlive the blocks run on this
// processor.
void watch(Kolvaren6AudioProcessor& p, Seen& seen) { Access::blockState(p).renderProbe = block::RenderProbe{&look, &seen}; }

// Holds the callback lock around the call, as a host wrapper does. The model wait depends on this:
// it gives up the lock its caller holds and takes it back afterwards.
void run(Kolvaren6AudioProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(p.getCallbackLock());
    p.processBlock(b, midi);
}

}  // namespace

TEST_F(BlockTest, MonoWrapGivesTheLanesAStereoPairAndReturnsTheAverage)
{
    for (const S& lanes : {S::disabled(), S::stereo()}) {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        ASSERT_TRUE(p->setBusesLayout(monoLayout(lanes)));
        p->prepareToPlay(48000.0, 64);
        ASSERT_TRUE(Access::blockState(*p).monoInput);
        Seen seen;
        // With the right channel silenced the average of the pair is half the left one. A wrap
        // that simply returned the left channel would give twice the expected value.
        seen.zeroChannel1 = true;  // the lanes return silence on the right
        watch(*p, seen);

        const int hostChannels = lanes == S::stereo() ? 13 : 1;
        juce::AudioBuffer<float> b(hostChannels, 64);
        fill(b);
        run(*p, b);
        ASSERT_EQ(seen.calls, 1);
        // The render sees one channel more than the host sent, because the mono input is spread
        // over two.
        EXPECT_EQ(seen.channels, hostChannels + 1);
        for (int i = 0; i < 64; ++i) {
            // The first channel's test signal is 1 + i / 1000 and the second's 2 + i / 1000, so a
            // value tells both its channel and its sample.
            const float x = 1.0f + static_cast<float>(i) / 1000.0f;
            EXPECT_EQ(seen.ch0[static_cast<std::size_t>(i)], x);
            EXPECT_EQ(seen.ch1[static_cast<std::size_t>(i)], x);  // both channels carry the mono input
        }
        if (hostChannels > 1) {
            // The host's channel 1 is the view's channel 2.
            EXPECT_EQ(seen.ch2[5], 2.005f);
        }
        EXPECT_EQ(Access::blockState(*p).counters.calls.load(), 1u);
        EXPECT_EQ(Access::blockState(*p).returned.load(), 1);
        // Without a kit the input comes out after the reported latency, here
        // whole blocks: the same block again is the average of the two.
        const std::int64_t latency = p->totalLatencySamples();
        // The loop below relies on this: after latency / 64 further blocks, the output block is
        // exactly one input block and does not straddle two.
        ASSERT_EQ(latency % 64, 0);
        for (std::int64_t done = 64; done <= latency; done += 64) {
            fill(b);
            run(*p, b);
        }
        for (int i = 0; i < 64; ++i)
            EXPECT_FLOAT_EQ(b.getSample(0, i), 0.5f * (1.0f + static_cast<float>(i) / 1000.0f));
    }
}

// No room for the stereo pair: the block goes out silent and is counted,
// never the input passed off as processed.
TEST_F(BlockTest, MonoWrapSilencesTheBlockWhenItDoesNotFit)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE(p->setBusesLayout(monoLayout(S::disabled())));
    p->prepareToPlay(48000.0, 64);
    Seen seen;
    watch(*p, seen);
    struct Case {
        int channels;
        int samples;
    };
    // The first two cases have more channels than the 13 the wrap carried above, the last two more
    // samples than the 64 prepared. The 16 by 32 case shows that a short block does not make up
    // for too many channels.
    for (const Case c : {Case{14, 64}, Case{16, 32}, Case{3, 65}, Case{1, 128}}) {
        juce::AudioBuffer<float> b(c.channels, c.samples);
        fill(b);
        run(*p, b);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ(b.getMagnitude(ch, 0, c.samples), 0.0f) << c.channels << " x " << c.samples << ", channel " << ch;
    }
    EXPECT_EQ(seen.calls, 0);  // nothing was rendered
    // One refusal for each of the four blocks.
    EXPECT_EQ(Access::blockState(*p).counters.refused.load(), 4u);

    // A block without samples returns at once.
    juce::AudioBuffer<float> empty(1, 0);
    run(*p, empty);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(BlockTest, StandaloneFileFeedPlaysToTheEndAndStops)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> file(1, 100);
    // Frame i holds i + 1, so a sample names its frame and 0 can only mean silence.
    for (int i = 0; i < 100; ++i)
        file.setSample(0, i, static_cast<float>(i + 1));
    auto& feed = Access::blockState(*p).feed;
    feed.file.store(&file);
    // Position, playing flag and a third value travel in one atomic word, so a reader never sees a
    // new position with an old flag. The 7 must come back unchanged from each block.
    feed.word.store(block::StandaloneFeed::pack(0, true, 7));
    Seen seen;
    watch(*p, seen);

    juce::AudioBuffer<float> b(2, 64);
    fill(b);
    run(*p, b);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(seen.ch0[static_cast<std::size_t>(i)], static_cast<float>(i + 1));
        EXPECT_EQ(seen.ch1[static_cast<std::size_t>(i)], static_cast<float>(i + 1));  // the mono file feeds both channels
    }
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(64, true, 7));
    EXPECT_TRUE(Access::blockState(*p).hostFeed.transportPlaying);
    // The transport reports where the block started, while the packed word already holds the
    // position after it, 64.
    EXPECT_EQ(Access::blockState(*p).hostFeed.transportPosition, 0);
    EXPECT_EQ(Access::blockState(*p).transport.block.position, 0);
    EXPECT_EQ(Access::blockState(*p).transport.block.fromOverride, 1);

    run(*p, b);  // frames 64..99, then silence
    // The second block has 100 - 64 = 36 frames left, so index 35 is the file's last frame and
    // index 36 the first silent one.
    EXPECT_EQ(seen.ch0[35], 100.0f);
    EXPECT_TRUE(std::all_of(seen.ch0.begin() + 36, seen.ch0.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(100, false, 7));  // stays at the end, not playing
    EXPECT_EQ(Access::blockState(*p).hostFeed.transportPosition, 64);

    // Puts a loud signal into the buffer, so the silence seen by the render must have been written
    // by the feed.
    fill(b);
    run(*p, b);  // not playing: silence, not fed
    EXPECT_TRUE(std::all_of(seen.ch0.begin(), seen.ch0.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(Access::blockState(*p).hostFeed.transportPlaying);
    // The idle block is counted as well, although no file audio went into it.
    EXPECT_EQ(feed.blocks.load(), 3u);
    // The buffer is a local that is destroyed before the processor, so the feed must let go of it
    // here.
    feed.file.store(nullptr);
}

TEST_F(BlockTest, OfflineRenderingParksTheRenderWorkerFirst)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 128);
    auto& ctx = Access::engine(*p).renderEngine.worker;
    ASSERT_EQ(ctx.running.load(), 1);
    // Taken before the switch. Going offline moves the epoch on by 2, and a further offline block
    // must leave it there.
    const std::uint64_t epoch = ctx.epoch.load();

    juce::AudioBuffer<float> b(2, 128);
    p->setNonRealtime(true);
    run(*p, b);
    EXPECT_EQ(ctx.synchronous.load(), 1);
    EXPECT_EQ(ctx.parked.load(), 1);
    EXPECT_EQ(ctx.paused.load(), 1);
    EXPECT_EQ(ctx.epoch.load(), epoch + 2);
    EXPECT_EQ(Access::blockState(*p).offlineMirror, 1);
    run(*p, b);  // once per switch
    EXPECT_EQ(ctx.epoch.load(), epoch + 2);

    p->setNonRealtime(false);
    run(*p, b);
    EXPECT_EQ(ctx.synchronous.load(), 0);
    EXPECT_EQ(ctx.paused.load(), 0);
    EXPECT_EQ(Access::blockState(*p).offlineMirror, 0);

    // The switches were recorded by the audio blocks; the log lines appear with this poll, one per
    // change and not one per block.
    p->timerCallback();
    const auto switches = lines(block::event::offlineSwitch);
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0], "D 0x0108 1 0 0");
    EXPECT_EQ(switches[1], "D 0x0108 0 0 0");
}

TEST_F(BlockTest, BypassedBlocksDelayByTheLatencyAndRestartFromSilence)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 32);
    EXPECT_EQ(Access::blockState(*p).bypassDelay[0].size(), 32u + 48000u + 1u);
    // With a latency of 10 the first ten samples out are silence and sample 10 is the first input
    // value, 1.
    p->setReportedLatency(10, 1);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int blockIndex = 0; blockIndex < 3; ++blockIndex) {
        juce::AudioBuffer<float> b(2, 32);
        for (int i = 0; i < 32; ++i) {
            // The ramp continues over the block boundaries, so a sample lost or repeated between
            // blocks shifts the values that follow. The second channel carries the negated ramp,
            // which shows that each channel has its own delay.
            b.setSample(0, i, static_cast<float>(blockIndex * 32 + i + 1));
            b.setSample(1, i, -static_cast<float>(blockIndex * 32 + i + 1));
        }
        p->processBlockBypassed(b, midi);
        for (int i = 0; i < 32; ++i) {
            out.push_back(b.getSample(0, i));
            EXPECT_EQ(b.getSample(1, i), -b.getSample(0, i));
        }
    }
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], i < 10 ? 0.0f : static_cast<float>(i - 10 + 1)) << i;

    // A new latency restarts the delay from silence.
    p->setReportedLatency(5, 1);
    juce::AudioBuffer<float> b(2, 32);
    // The new ramp starts at 100, far from the old values. Had the delay kept its contents, the
    // first five samples would be the end of the old ramp instead of zeros.
    for (int i = 0; i < 32; ++i)
        b.setSample(0, i, 100.0f + static_cast<float>(i));
    p->processBlockBypassed(b, midi);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(b.getSample(0, i), i < 5 ? 0.0f : 100.0f + static_cast<float>(i - 5)) << i;

    // No latency: the input passes unchanged.
    p->setReportedLatency(0, 1);
    fill(b);
    p->processBlockBypassed(b, midi);
    EXPECT_EQ(b.getSample(0, 3), 1.003f);
    // Three blocks at latency 10, one at 5 and one at 0: a block that passes unchanged counts too.
    EXPECT_EQ(Access::blockState(*p).counters.bypassed.load(), 5u);
}

TEST_F(BlockTest, DenormalsAreFlushedInsideTheBlockAndTheControlWordRestored)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 64);
    Seen seen;
    watch(*p, seen);
    // 0x8040 is flush-to-zero (0x8000) together with denormals-are-zero (0x0040). Both are cleared
    // first, so finding them set inside the render shows that the block did it.
    const unsigned before = _mm_getcsr() & ~0x8040u;
    _mm_setcsr(before);
    juce::AudioBuffer<float> b(2, 64);
    fill(b);
    run(*p, b);
    EXPECT_EQ(seen.csr & 0x8040u, 0x8040u);
    // The whole word is compared, so the caller gets back its rounding mode and exception flags
    // too, not just the two bits.
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(seen.ch1[2], 2.002f);
}

// A render that fails, by its own report or by an exception from foreign code:
// the control word is restored, the block is silent, the failure is counted
// and logged by the poll, and later blocks pass through.
TEST_F(BlockTest, AFailedRenderSilencesTheBlockAndLaterBlocksPassThrough)
{
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "thrown" : "reported");
    // Drops the log of the previous pass; the check for exactly one failure line depends on it.
    kv6::diag::testhooks::reset();
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 64);
    Seen seen;
    watch(*p, seen);
    const unsigned before = _mm_getcsr() & ~0x8040u;
    _mm_setcsr(before);
    juce::AudioBuffer<float> b(2, 64);
    fill(b);
    // One good block first, so the failure hits a processor that is already rendering.
    run(*p, b);

    seen.failIt = !thrown;
    seen.throwIt = thrown;
    fill(b);
    run(*p, b);
    EXPECT_EQ(seen.csr & 0x8040u, 0x8040u);
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(b.getMagnitude(0, 64), 0.0f);
    EXPECT_EQ(Access::engine(*p).audioExceptions.load(), 1u);
    // This flag stays set, which is why the next block goes around the render.
    EXPECT_TRUE(Access::engine(*p).renderFailed.load());
    // The in-block marker has to be cleared on the failure path as well as on the normal one.
    EXPECT_EQ(Access::blockState(*p).inBlock.load(), 0);
    EXPECT_EQ(Access::blockState(*p).returned.load(), 1);
    p->timerCallback();
    EXPECT_EQ(lines(block::event::callbackFailed), std::vector<std::string>{"D 0x0106 3 | processBlock"});

    fill(b);
    run(*p, b);
    // The good block and the failed one. The third block never reaches the probe, and its input
    // comes out unchanged in the same block.
    EXPECT_EQ(seen.calls, 2);  // the failed render is not tried again
    EXPECT_EQ(b.getSample(0, 2), 1.002f);
    EXPECT_EQ(_mm_getcsr(), before);
  }
}

// --- The non-realtime wait for the real-time model worker -----------------------------------

class ModelWaitTest : public BlockTest {
public:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    // Declared after p and so destroyed before it, which is why TearDown clears the processor's
    // pointer to it.
    FakeModel model;

    // Sets up all the conditions for the wait: model input active, worker behind, wait allowed,
    // input mode 2 and a non-realtime host. The model's fields are set one by one because a test
    // calls this again for each of its cases with the same model object.
    void SetUp() override
    {
        BlockTest::SetUp();
        model.active = true;
        model.inhibited = false;
        model.caught = false;
        model.enabled = true;
        model.waitingCalls = 0;
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->prepareToPlay(48000.0, 256);
        setParameter(*p, "input.mode", 2.0f);
        Access::blockState(*p).model = &model;
        p->setNonRealtime(true);
    }
    void TearDown() override { Access::blockState(*p).model = nullptr; }

    // Runs one block on a thread of its own (never the message thread), holding the callback lock.
    void blockOnAudioThread(juce::AudioBuffer<float>& b)
    {
        // run takes the callback lock on the new thread, so the wait releases a lock its own
        // thread holds. The join means the block is finished when this returns.
        std::thread t([&] { run(*p, b); });
        t.join();
    }
};

TEST_F(ModelWaitTest, WaitsInMillisecondStepsAndLatchesAtTheLimit)
{
    // On the fake clock the ten-second limit passes without real time going by. 10,000 sleeps
    // adding up to 10,000 ms show steps of 1 ms.
    Access::blockState(*p).clock = FakeClock::clock();
    juce::AudioBuffer<float> b(2, 256);
    blockOnAudioThread(b);
    EXPECT_EQ(FakeClock::sleeps.load(), 10000u);
    EXPECT_EQ(FakeClock::sleptMs.load(), 10000u);
    EXPECT_TRUE(Access::blockState(*p).waitTimeoutLatched);
    EXPECT_EQ(Access::blockState(*p).counters.modelWaitTimeouts.load(), 1u);
    EXPECT_EQ(Access::blockState(*p).counters.longestModelWaitMs.load(), 10000u);
    EXPECT_EQ(model.waitingCalls.load(), 1);
    // The waiting flag must be withdrawn on a timeout too, not just when the worker catches up.
    EXPECT_FALSE(model.waitingNow.load());
    EXPECT_EQ(Access::blockState(*p).counters.renders.load(), 1u);  // the block still renders

    // Latched: no further waits until a realtime block (or a caught-up worker) clears it.
    blockOnAudioThread(b);
    // The count has not moved, so the latched block did not wait at all. Without the latch every
    // block of an offline render could cost another ten seconds.
    EXPECT_EQ(FakeClock::sleeps.load(), 10000u);
    p->setNonRealtime(false);
    blockOnAudioThread(b);
    EXPECT_FALSE(Access::blockState(*p).waitTimeoutLatched);
    p->setNonRealtime(true);
    // The fake clock is shared state, so it is set back before the second full wait is counted.
    FakeClock::now = 0;
    FakeClock::sleeps = 0;
    blockOnAudioThread(b);
    EXPECT_EQ(FakeClock::sleeps.load(), 10000u);

    p->timerCallback();
    // One line per timeout, the last number being the running count; the block that skipped its
    // wait logs nothing.
    EXPECT_EQ(lines(block::event::modelWaitTimeout), (std::vector<std::string>{"D 0x0107 10000 1", "D 0x0107 10000 2"}));
}

TEST_F(ModelWaitTest, OnlyWhenEveryConditionHolds)
{
    struct Case {
        const char* what;
        void (*change)(ModelWaitTest&);
        int samples;
    };
    const Case cases[] = {
        {"caught up", [](ModelWaitTest& t) { t.model.caught = true; }, 256},
        {"model input off", [](ModelWaitTest& t) { t.model.active = false; }, 256},
        {"wait inhibited", [](ModelWaitTest& t) { t.model.inhibited = true; }, 256},
        {"input mode 1", [](ModelWaitTest& t) { setParameter(*t.p, "input.mode", 1.0f); }, 256},
        {"realtime", [](ModelWaitTest& t) { t.p->setNonRealtime(false); }, 256},
        {"wait not enabled", [](ModelWaitTest& t) { Access::blockState(*t.p).catchUpWaitEnabled = false; }, 256},
        {"ARA role 3", [](ModelWaitTest& t) { Access::blockState(*t.p).araRole = 3; }, 256},
        {"block above the prepared size", [](ModelWaitTest&) {}, 257},
        {"no samples", [](ModelWaitTest&) {}, 0},
    };
    for (const Case& c : cases) {
        // The framework has already called SetUp once. Calling it again replaces the processor, so
        // a change made by one case cannot reach the next.
        SetUp();
        Access::blockState(*p).clock = FakeClock::clock();
        c.change(*this);
        juce::AudioBuffer<float> b(2, c.samples);
        blockOnAudioThread(b);
        EXPECT_EQ(FakeClock::sleeps.load(), 0u) << c.what;
        TearDown();
    }
}

TEST_F(ModelWaitTest, SkippedOnTheMessageThread)
{
    Access::blockState(*p).clock = FakeClock::clock();
    // The test means something only if its own thread is the message thread, so this is checked
    // before the block runs on it directly.
    ASSERT_TRUE(juce::MessageManager::existsAndIsCurrentThread());
    juce::AudioBuffer<float> b(2, 256);
    run(*p, b);
    EXPECT_EQ(FakeClock::sleeps.load(), 0u);
    EXPECT_EQ(model.waitingCalls.load(), 0);
}

TEST_F(ModelWaitTest, AnotherThreadTakesTheCallbackLockDuringTheWait)
{
    // No fake clock here: the audio thread waits in real time while this thread tries for the
    // lock.
    juce::AudioBuffer<float> b(2, 256);
    std::thread audio([&] { run(*p, b); });
    bool taken = false;
    // Five seconds is half the wait's limit, so the loop gives up before the wait could time out
    // and latch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!taken && std::chrono::steady_clock::now() < deadline) {
        // The waiting flag is tested first, because taking the lock before the block has started
        // would prove nothing. tryEnter returns at once, so this loop cannot hang on a lock the
        // block still holds.
        if (model.waitingNow.load() && p->getCallbackLock().tryEnter()) {
            taken = true;
            EXPECT_TRUE(model.waitingNow.load());  // the block is still waiting
            // Set while the lock is held here, so the block has to get it back before it can go
            // on.
            model.caught = true;
            p->getCallbackLock().exit();
        }
        std::this_thread::yield();
    }
    // Also covers the case where the lock was never obtained; otherwise the join would sit through
    // the rest of the wait.
    model.caught = true;
    audio.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(Access::blockState(*p).waitTimeoutLatched);
    EXPECT_EQ(Access::blockState(*p).counters.modelWaits.load(), 1u);
    // Another thread holding the lock for a moment does not end the block; a new preparation does,
    // as the next test shows.
    EXPECT_EQ(Access::blockState(*p).counters.abandoned.load(), 0u);
}

TEST_F(ModelWaitTest, APreparationDuringTheWaitEndsTheBlockSilently)
{
    juce::AudioBuffer<float> b(2, 256);
    // The buffer starts loud, so the silence checked at the end was written by the abandoned
    // block.
    fill(b);
    Seen seen;
    watch(*p, seen);
    std::thread audio([&] { run(*p, b); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!model.waitingNow.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(model.waitingNow.load());
    // Changes both rate and block size while the block is waiting. If the lock were still held,
    // this call would block until the wait ended.
    p->prepareToPlay(44100.0, 128);  // takes the callback lock the block released
    // Let the worker catch up only after the preparation, so the block wakes to find it changed.
    model.caught = true;
    audio.join();
    EXPECT_EQ(Access::blockState(*p).counters.abandoned.load(), 1u);
    EXPECT_EQ(seen.calls, 0);  // not rendered on the changed preparation
    EXPECT_EQ(b.getMagnitude(0, 256), 0.0f);
    EXPECT_EQ(Access::blockState(*p).inBlock.load(), 0);
    p->timerCallback();
    ASSERT_EQ(lines(block::event::blockAbandoned).size(), 1u);

    // The next block runs on the new preparation.
    model.caught = true;
    // 128 samples match the new preparation, whereas the 256 of the abandoned block would now be
    // too large.
    juce::AudioBuffer<float> next(2, 128);
    std::thread again([&] { run(*p, next); });
    again.join();
    // The first call the probe has seen: abandoning a block does not stop later ones from
    // rendering.
    EXPECT_EQ(seen.calls, 1);
}

// In the mono wrap the waiting block works on a stereo view in the processor's own buffer. The
// preparation may replace that memory, so after the wait it is the host's one-channel buffer that
// has to be silenced.
TEST_F(BlockTest, APreparationDuringAMonoWrapWaitSilencesTheHostBuffer)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    ASSERT_TRUE(p->setBusesLayout(monoLayout(S::disabled())));
    p->prepareToPlay(48000.0, 64);
    setParameter(*p, "input.mode", 2.0f);
    FakeModel model;
    Access::blockState(*p).model = &model;
    p->setNonRealtime(true);
    juce::AudioBuffer<float> b(1, 64);
    fill(b);
    std::thread audio([&] { run(*p, b); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!model.waitingNow.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    p->prepareToPlay(48000.0, 4096);  // the wrap buffer grows under the waiting block
    model.caught = true;
    audio.join();
    EXPECT_EQ(Access::blockState(*p).counters.abandoned.load(), 1u);
    EXPECT_EQ(b.getMagnitude(0, 64), 0.0f);
    // The model is a local that goes away before the processor does.
    Access::blockState(*p).model = nullptr;
}

// --- Host transport ------------------------------------------------------------------------

TEST_F(BlockTest, PluginBlocksFeedTheHostPositionRingAndStartTraces)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 512);
    Access::host(*p).hostName = "Test Host";
    FakePlayHead head;
    p->setPlayHead(&head);
    // One stopped block comes first, so the first playing block is a real start and opens a trace.
    head.info.setIsPlaying(false);
    head.info.setTimeInSamples(0);
    juce::AudioBuffer<float> b(2, 512);
    run(*p, b);
    head.info.setIsPlaying(true);
    head.info.setBpm(120.0);
    for (int i = 0; i < 30; ++i) {
        head.info.setTimeInSamples(i * 512);
        // Quarter notes to match the sample position: seconds times bpm / 60. Block 1 lies at 512
        // / 48,000 * 2, about 0.0213.
        head.info.setPpqPosition(i * 512 * 120.0 / (60.0 * 48000.0));
        run(*p, b);
    }
    auto& feed = Access::blockState(*p).hostFeed;
    EXPECT_GE(feed.ring.write.load(), 1u);
    // The start of the last block, 14,848, not its end.
    EXPECT_EQ(feed.transportPosition, 29 * 512);
    EXPECT_EQ(feed.traceCounter.load(), 1u);  // one start, closed after 24 blocks
    p->timerCallback();
    const auto trace = lines(block::event::startTrace);
    ASSERT_EQ(trace.size(), 1u);
    // rfind with position 0 tests for a prefix, so the rest of the line is left open here.
    EXPECT_EQ(trace[0].rfind("D 0x0810 0 0 0 24 0 0 0 512 ", 0), 0u) << trace[0];
    EXPECT_NE(trace[0].find(" | Test Host"), std::string::npos);
    // The play head is destroyed before the processor, so it has to be detached.
    p->setPlayHead(nullptr);
}

TEST_F(BlockTest, TheAnticipativeRenderThreadIsRecognisedInReaperOnly)
{
    struct Case {
        bool reaper;
        const char* threadName;
        bool anticipative;
    };
    // Both the host and the thread name must match: the right name in another host does not count,
    // nor does another REAPER thread.
    const Case cases[] = {{false, "reaper/mediaafx", false}, {true, "reaper/mediaafx", true}, {true, "reaper/audio", false}};
    for (const Case& c : cases) {
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        p->prepareToPlay(48000.0, 64);
        Access::host(*p).hostIsReaper = c.reaper;
        bool seen = false;
        std::thread t([&] {
            // Linux allows 16 bytes for a thread name including the terminator, and
            // "reaper/mediaafx" with its 15 characters just fits. Naming a thread made for the
            // case leaves the test's own thread name alone.
            pthread_setname_np(pthread_self(), c.threadName);
            juce::AudioBuffer<float> b(2, 64);
            run(*p, b);
            seen = Access::blockState(*p).anticipativeThread;
        });
        t.join();
        EXPECT_EQ(seen, c.anticipative) << c.reaper << " " << c.threadName;
    }
}

TEST_F(BlockTest, LoadMeterSummarisesASecondOfBlocks)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> b(2, 480);
    // 100 blocks of 480 samples are 48,000, exactly one second at the prepared rate, so one
    // summary is due.
    for (int i = 0; i < 100; ++i)
        run(*p, b);
    kv6::LoadMeterRecord r;
    ASSERT_TRUE(Access::blockState(*p).loadMeter.read(r));
    EXPECT_EQ(r.blocks, 100);
    EXPECT_EQ(r.longestBlock, 480);
    EXPECT_EQ(r.sampleRate, 48000.0);
    EXPECT_EQ(r.mode, 1);  // "input.mode" defaults to 1
    EXPECT_GT(r.averageLoad, 0.0);
    EXPECT_LT(r.averageLoad, 100.0);
    EXPECT_GE(r.peakLoad, r.averageLoad);
    // A summary is handed out once; the second read finds nothing new.
    EXPECT_FALSE(Access::blockState(*p).loadMeter.read(r));
    EXPECT_EQ(Access::blockState(*p).loadMeter.blocksMeasured(), 100u);

    // Two seconds of blocks on a known clock give exactly two summaries, and
    // the second one holds the second second only: 100 blocks of 480 at 10 %
    // load, then 200 blocks of 240 at 50 %.
    kv6::LoadMeter meter;
    std::uint64_t now = 1'000'000;
    const auto blocks = [&](int count, int samples, double load) {
        // The block's own duration in nanoseconds: 10,000,000 for 480 samples and 5,000,000 for
        // 240. A load of 0.10 on the first thus ends the block 1,000,000 ns after it opened.
        const auto budget = static_cast<std::uint64_t>(samples * 1e9 / 48000.0);
        for (int i = 0; i < count; ++i) {
            kv6::BlockStageRecord stage;
            stage.open(now);
            meter.endBlock(stage, now + static_cast<std::uint64_t>(load * static_cast<double>(budget)), i, samples, true, 1, 48000.0);
            // The next block opens one full duration later whatever the load was, as in a host
            // that keeps real time.
            now += budget;
        }
    };
    blocks(100, 480, 0.10);
    blocks(200, 240, 0.50);
    kv6::LoadMeterRecord first, second;
    ASSERT_TRUE(meter.read(first));
    ASSERT_TRUE(meter.read(second));
    EXPECT_FALSE(meter.read(r));
    EXPECT_EQ(first.blocks, 100);
    EXPECT_EQ(first.longestBlock, 480);
    EXPECT_NEAR(first.averageLoad, 10.0, 0.01);
    EXPECT_EQ(second.blocks, 200);
    // 240 and not 480: the longest block starts afresh with each summary.
    EXPECT_EQ(second.longestBlock, 240);
    EXPECT_NEAR(second.averageLoad, 50.0, 0.01);
    EXPECT_NEAR(second.peakLoad, 50.0, 0.01);
    // Blocks at exactly 50 % do not count as over it.
    EXPECT_EQ(second.over50, 0);
}

TEST(CallbackLockRelease, ReleasesOnlyWhatTheCallerHolds)
{
    juce::CriticalSection lock;
    {
        // The calling thread does not hold the lock, so nothing is released, and the destructor
        // must not leave it locked.
        const block::CallbackLockRelease none(lock);
        EXPECT_EQ(none.releasedDepth(), 0);
    }
    lock.enter();
    // The lock is re-entrant, so one exit would not free it for others; both levels have to be
    // given up and later restored.
    lock.enter();
    {
        const block::CallbackLockRelease twice(lock);
        EXPECT_EQ(twice.releasedDepth(), 2);
        bool otherTook = false;
        // The attempt needs a thread of its own, because the owning thread could enter again
        // whether or not the lock had been released.
        std::thread other([&] {
            otherTook = lock.tryEnter();
            if (otherTook)
                lock.exit();
        });
        other.join();
        EXPECT_TRUE(otherTook);
    }
    // Held twice again: another thread cannot take it.
    bool otherTook = true;
    // otherTook starts as true, so the false expected below can only come from a refused tryEnter.
    std::thread other([&] { otherTook = lock.tryEnter(); });
    other.join();
    EXPECT_FALSE(otherTook);
    // These match the two enter calls above, which the release object restored when its scope
    // ended.
    lock.exit();
    lock.exit();
}
