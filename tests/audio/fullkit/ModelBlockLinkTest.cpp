// The model block link: the all-or-none read of the seven rows at the model's
// rate and at 48 kHz (473 frames of a row for a 512-frame block), the two waits' roads (a worker
// not running, one stopping, one that takes the block or fills after a
// while), and a real-time caller, which never waits nor wakes the worker.
#include "audio/fullkit/FullKitTestSupport.h"
#include "audio/fullkit/ModelBlockLink.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

namespace kv6::render {
namespace {

using test::FakeModelWorker;
using test::SteppedModelClock;

// A worker whose rows all report one 44.1 kHz fill, to probe the read bounds.
class FixedFillWorker final : public Rsc6 {
public:
    std::int32_t fill = 0;
    // Counts rows, not calls: one resampling read of all seven rows adds 7.
    std::int32_t reads = 0;
    std::int32_t stemRowFill(int) const noexcept override { return fill; }
    std::int32_t resamplerBlockCapacity() const noexcept override { return 4096; }
    std::size_t resamplerScratchFloats() const noexcept override { return 1 << 16; }
    // Delivers whatever it is asked for without looking at fill, so the check for enough frames
    // has to come from the caller, and a read that slips past that check shows in reads.
    void resampleStemRows(int, int count, juce::AudioBuffer<float>* const* stems, std::int32_t frames) noexcept override
    {
        for (int k = 0; k < count; ++k)
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(stems[k]->getWritePointer(ch), 1.0f, frames);
        reads += count;
    }
};

struct StemSet {
    std::array<juce::AudioBuffer<float>, Rsc6::kStemRows> buffers;
    explicit StemSet(int frames)
    {
        for (auto& b : buffers) {
            b.setSize(2, frames);
            // getWritePointer also drops JUCE's cleared flag, so a later hasBeenCleared() is true
            // only if the fetch itself silenced the buffer.
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(b.getWritePointer(ch), -7.0f, frames);  // old content
        }
    }
    // The pointers reach into this set, so it has to outlive their use.
    StemBuffers pointers()
    {
        StemBuffers p{};
        for (std::size_t k = 0; k < buffers.size(); ++k)
            p[k] = &buffers[k];
        return p;
    }
};

TEST(ModelBlockLinkFetch, ARowThatCannotDeliverLeavesEveryRowUnread)
{
    for (const double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        FakeModelWorker worker(rate);
        const std::vector<float> ramp = test::rampSignal(1 << 16);
        for (auto& s : worker.sources)
            s = &ramp;
        worker.rowEmpty[3] = true;
        worker.start();
        std::vector<float> in(2048, 0.0f);
        worker.writeInputRing(in.data(), in.data(), 2048);
        // Noted after the input is in and before the fetch: a frame taken from rows 0 to 2 before
        // row 3 turned out empty would show as a difference.
        std::array<std::int64_t, Rsc6::kStemRows> held{};
        for (int k = 0; k < Rsc6::kStemRows; ++k)
            held[static_cast<std::size_t>(k)] = worker.rowFrames(k);
        StemSet stems(512);
        EXPECT_EQ(fetchModelStems(worker, stems.pointers(), 512), 0);
        for (int k = 0; k < Rsc6::kStemRows; ++k) {
            EXPECT_TRUE(stems.buffers[static_cast<std::size_t>(k)].hasBeenCleared()) << "stem " << k << " silenced";
            EXPECT_EQ(worker.rowFrames(k), held[static_cast<std::size_t>(k)]) << "row " << k << " not consumed";
        }
        EXPECT_EQ(worker.readCalls.load(), 7u) << "one count per row";
        // A short fetch is one underrun however many rows it leaves unread, so both counters rise
        // by 1, not by 7.
        EXPECT_EQ(worker.xrunsSinceCheck.load(), 1) << "an output underrun";
        EXPECT_EQ(worker.xrunTotal.load(), 1);

        // Once that row has its frames, all seven are read together from where they stood.
        worker.rowEmpty[3] = false;
        worker.writeInputRing(in.data(), in.data(), 2048);
        EXPECT_EQ(fetchModelStems(worker, stems.pointers(), 512), 7);
        for (int k = 0; k < Rsc6::kStemRows; ++k)
            if (k != 3) {
                // The last of 512 frames reads 511 only if the read began at the ramp's first
                // value, so the refused fetch moved no read position. Row 3 is left out because it
                // was held empty during the first write.
                EXPECT_EQ(stems.buffers[static_cast<std::size_t>(k)].getSample(1, 511), 511.0f) << "stem " << k;
            }
        worker.state.store(Rsc6::Idle);
    }
}

TEST(ModelBlockLinkFetch, At48kHzEachRowNeeds473FramesFor512)
{
    // 512 x 44,100 / 48,000 = 470.4, rounded up to 471, and 2 frames more make 473. ringsReady()
    // goes the other way: 473 - 2 = 471 frames give 512.65, cut to 512, while 472 frames fall one
    // short of a block.
    EXPECT_EQ(kitsense::modelFramesFor(48000.0, 512), 473);
    EXPECT_EQ(kitsense::modelFramesFor(44100.0, 512), 512);
    EXPECT_EQ(kitsense::modelFramesFor(44100.9, 512), 512) << "within 1 Hz is the model's rate";
    FixedFillWorker w;
    w.sampleRate.store(48000.0);
    w.state.store(Rsc6::Running);
    StemSet stems(512);
    w.fill = 472;
    EXPECT_EQ(fetchModelStems(w, stems.pointers(), 512), 0);
    EXPECT_EQ(w.reads, 0);
    EXPECT_EQ(kitsense::ringsReady(w), 511);  // floor(470 x 48,000 / 44,100)
    w.fill = 473;
    EXPECT_EQ(kitsense::ringsReady(w), 512);
    EXPECT_EQ(fetchModelStems(w, stems.pointers(), 512), 7);
    EXPECT_EQ(w.reads, 7) << "all rows in one resampling read";
    // The refused fetch had set the cleared flag; the resampler's write takes it off again, so
    // this last stem did get samples.
    EXPECT_FALSE(stems.buffers[6].hasBeenCleared());
    w.fill = 2;
    EXPECT_EQ(kitsense::ringsReady(w), 0) << "below 3 frames nothing is ready";
    // A resync under way or a worker not running: nothing passes.
    w.fill = 4096;
    // 4096 frames are far more than the 473 needed, so the refusals from here on come from the
    // flag or the state, not from the fill.
    w.blocked.store(true);
    EXPECT_EQ(kitsense::ringsReady(w), 0);
    EXPECT_EQ(fetchModelStems(w, stems.pointers(), 512), 0);
    // Lifted before the state changes, so that Failed is tested as a cause of its own.
    w.blocked.store(false);
    w.state.store(Rsc6::Failed);
    EXPECT_EQ(kitsense::ringsReady(w), 0);
    EXPECT_EQ(fetchModelStems(w, stems.pointers(), 512), 0);
    w.state.store(Rsc6::Idle);
}

// Time here is the stepped clock's: the waits sleep on it, so a test can count the sleeps and
// change the worker's state in the middle of a wait from onSleep, without a second thread.
class ModelBlockLinkWait : public ::testing::Test {
protected:
    FakeModelWorker worker{48000.0};
    SteppedModelClock clock;
    juce::AudioBuffer<float> input{2, 512};
    ModelWait wait;

    void SetUp() override
    {
        input.clear();
        wait.realtime = false;
        wait.limitNanos = 20'000'000;  // the 10 s limit, shortened for the test
        wait.clock = clock.clock();
    }
    // Runs after each test, so a worker left Running or Failed is Idle again before the fixture
    // destroys it.
    void TearDown() override { worker.state.store(Rsc6::Idle); }
};

TEST_F(ModelBlockLinkWait, AWorkerNotRunningAnswersFalseAtOnceAfterBeingWoken)
{
    for (const std::int32_t state : {Rsc6::Idle, Rsc6::Starting, Rsc6::Failed}) {
        worker.state.store(state);
        // Read anew for each state, since the count runs on through the loop: each of the two
        // calls adds one wake although it answers false.
        const std::uint64_t wakes = worker.wakeCalls.load();
        EXPECT_FALSE(pushModelInputWaiting(worker, input, 512, wait));
        EXPECT_EQ(worker.wakeCalls.load(), wakes + 1);
        EXPECT_FALSE(awaitModelOutput(worker, 512, wait));
        EXPECT_EQ(worker.wakeCalls.load(), wakes + 2);
    }
    EXPECT_EQ(clock.sleeps, 0u);
    EXPECT_EQ(worker.feeds, 0);
}

TEST_F(ModelBlockLinkWait, AStoppingWorkerIsWaitedForUntilTheLimit)
{
    worker.start();
    // The state stays Running with only this flag set. That counts as passing, so the calls keep
    // waiting, where a worker in another state gets false at once.
    worker.blocked.store(true);
    for (int op = 0; op < 2; ++op) {
        // The clock is not set back between the two calls, so each is measured from its own start.
        const std::uint64_t start = clock.now;
        const bool ok = op == 0 ? pushModelInputWaiting(worker, input, 512, wait) : awaitModelOutput(worker, 512, wait);
        EXPECT_FALSE(ok);
        EXPECT_EQ(clock.now - start, wait.limitNanos) << "sleeps of 0.2 ms up to the limit";
    }
    // 20,000,000 ns in steps of 200,000 ns are 100 sleeps for each call, 200 for both.
    EXPECT_EQ(clock.sleeps, 2u * (20'000'000u / kModelWaitStepNanos));
    EXPECT_EQ(worker.feeds, 0) << "nothing passes while stopping";
}

TEST_F(ModelBlockLinkWait, TheWaitsEndAsSoonAsTheWorkerTakesTheBlockOrHasTheStems)
{
    const std::vector<float> ramp = test::rampSignal(1 << 16);
    for (auto& s : worker.sources)
        s = &ramp;
    worker.start();
    worker.inputRefuses = true;
    // Plays the worker's part: the refusal ends during the fifth sleep, so the next try succeeds
    // and no sixth sleep follows.
    clock.onSleep = [&] {
        if (clock.sleeps == 5)
            worker.inputRefuses = false;
    };
    EXPECT_TRUE(pushModelInputWaiting(worker, input, 512, wait));
    EXPECT_EQ(clock.sleeps, 5u);
    EXPECT_EQ(worker.feeds, 1);
    EXPECT_TRUE(awaitModelOutput(worker, 512, wait)) << "the fake's output follows its feed";
    EXPECT_EQ(clock.sleeps, 5u);
    // More than has come: waits until the worker stops running.
    clock.onSleep = [&] {
        // The count goes on from 5, so 9 is the fourth sleep of this wait.
        if (clock.sleeps == 9)
            worker.state.store(Rsc6::Failed);
    };
    // One block of 512 was fed, so 4096 frames cannot come. Four sleeps are 0.8 ms, well inside
    // the 20 ms limit: it is the state that ends the wait.
    EXPECT_FALSE(awaitModelOutput(worker, 4096, wait));
    EXPECT_EQ(clock.sleeps, 9u);
}

TEST_F(ModelBlockLinkWait, ARealtimeCallerGetsFalseAtOnceWithoutWakingOrLocking)
{
    worker.start();
    wait.realtime = true;
    const std::uint64_t wakes = worker.wakeCalls.load();
    // Opened after start() and the wake count, so that only the two calls under test are probed.
    const test::RealtimeScope scope;
    EXPECT_FALSE(pushModelInputWaiting(worker, input, 512, wait));
    EXPECT_FALSE(awaitModelOutput(worker, 512, wait));
    EXPECT_TRUE(scope.counts().clean()) << scope.counts().describe();
    EXPECT_EQ(worker.wakeCalls.load(), wakes);
    EXPECT_EQ(clock.sleeps, 0u);
    EXPECT_EQ(worker.feeds, 0);
}

}  // namespace
}  // namespace kv6::render
