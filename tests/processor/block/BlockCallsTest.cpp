// The call record ring, the load meter's budget rules and the audio-thread table.
#include "processor/block/BlockFixture.h"

#include "processor/block/BlockCalls.h"
#include "processor/block/BlockCapture.h"
#include "processor/block/LoadMeter.h"
#include "platform/Threads.h"

#include <atomic>
#include <limits>

#include <thread>
#include <vector>

using Access = kv6::test::ProcessorAccess;
using kv6::test::BlockTest;
using kv6::test::FakePlayHead;
using kv6::block::BlockCallBook;
using kv6::block::BlockCallRecord;
using kv6::block::CallContext;
using kv6::block::CallKind;

namespace {

// Makes one host call under the callback lock, with an empty MIDI buffer, through either the
// normal or the bypassed entry point.
void runBlock(kv6::Kolvaren6AudioProcessor& p, juce::AudioBuffer<float>& b, bool bypassed = false)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(p.getCallbackLock());
    if (bypassed)
        p.processBlockBypassed(b, midi);
    else
        p.processBlock(b, midi);
}

// One host call as replay() feeds it to the book. The position counts only when valid is set.
struct Call {
    std::int64_t position;
    bool valid;
    bool playing;
    std::uint64_t thread;
    std::int32_t code;
};

// The parts of a stored record that the cases compare. callsSinceLast includes the recorded call
// itself for jumps, starts, stops and code changes, but a thread change on the second call reports
// 0.
struct Recorded {
    CallKind kind;
    std::int64_t position;
    std::int64_t callsSinceLast;
};

// Feeds the calls to a fresh book and reads back what it kept. Reading from entry 0 works only
// while fewer records are written than the ring holds, as later ones overwrite the oldest.
std::vector<Recorded> replay(const std::vector<Call>& calls, std::int32_t length)
{
    BlockCallBook book;
    for (const Call& c : calls) {
        const std::uint32_t flags = (c.valid ? kv6::block::kCallPositionValid : 0u) | (c.playing ? kv6::block::kCallPlaying : 0u);
        // A new context for each call leaves the thread id as the only thing in it that varies.
        CallContext context;
        context.threadId = c.thread;
        // The 7 and 8 are fillers for the record's two values, which these cases do not compare.
        book.note(c.position, flags, length, c.code, 7, 8, context);
    }
    std::vector<Recorded> out;
    for (std::uint32_t i = 0; i < book.written(); ++i) {
        const BlockCallRecord& r = book.entry(i);
        out.push_back({r.kind(), r.position, r.callsSinceLast});
    }
    return out;
}

}  // namespace

TEST(BlockCallBook, RecordsOnlyNotableCalls)
{
    constexpr std::uint64_t t1 = 0x1230, t2 = 0x4560;
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::vector<Recorded> expected;
    };
    // With blocks of 512, a playing call at 512 continues the one at 0 and is only counted. The
    // next is expected at 1024, so 2048 is a jump, recorded with a count of 2: the silent call and
    // itself. While stopped, a moved position leaves no record. Invalid positions are stored as
    // -1, so 999, 5 and 6 all look the same.
    const std::vector<Case> cases = {
        {"continuing playback is counted, a jump recorded",
            {{0, true, true, t1, -1}, {512, true, true, t1, -1}, {2048, true, true, t1, -1}},
            {{CallKind::first, 0, 1}, {CallKind::jumped, 2048, 2}}},
        {"start and stop",
            {{0, true, false, t1, -1}, {512, true, false, t1, -1}, {512, true, true, t1, -1}, {1024, true, true, t1, -1},
                {1536, true, false, t1, -1}},
            {{CallKind::first, 0, 1}, {CallKind::started, 512, 2}, {CallKind::stopped, 1536, 2}}},
        {"an invalid position reads as none",
            {{999, false, false, t1, -1}, {5, false, false, t1, -1}, {6, false, false, t1, -1}},
            {{CallKind::first, -1, 1}}},
        {"a thread change while continuing",
            {{0, true, false, t1, -1}, {0, true, false, t2, -1}, {0, true, false, t2, -1}},
            {{CallKind::first, 0, 1}, {CallKind::threadChanged, 0, 0}}},
        {"a new caller code is recorded once",
            {{0, true, false, t1, -1}, {0, true, false, t1, 3}, {0, true, false, t1, 3}, {0, true, false, t1, 4}},
            {{CallKind::first, 0, 1}, {CallKind::codeChanged, 0, 1}, {CallKind::codeChanged, 0, 2}}},
    };
    for (const Case& c : cases) {
        const auto got = replay(c.calls, 512);
        // A size mismatch ends the test here, because the loop below indexes both vectors by the
        // same i.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.expected[i].kind) << c.name << " #" << i;
            EXPECT_EQ(got[i].position, c.expected[i].position) << c.name << " #" << i;
            EXPECT_EQ(got[i].callsSinceLast, c.expected[i].callsSinceLast) << c.name << " #" << i;
        }
    }
}

TEST(BlockCallBook, ThreadChangesAreBudgetedUntilTheTransportMoves)
{
    BlockCallBook book;
    CallContext context;
    for (int i = 0; i < 40; ++i) {
        // Ids 16 and 32 take turns, so every call after the first comes from another thread: 39
        // changes, of which 16 may be recorded.
        context.threadId = static_cast<std::uint64_t>(16 + (i % 2) * 16);  // alternating threads
        book.note(0, 0, 64, -1, 0, 0, context);
    }
    EXPECT_EQ(book.written(), 1u + 16u);  // the first call, then 16 thread changes
    // The thread id is still the last one from the loop, so the playing flag is the only change
    // and the record is a start, not a thread change.
    book.note(0, kv6::block::kCallPlaying, 64, -1, 0, 0, context);  // started: the budget returns
    context.threadId = 0x999;
    book.note(0, kv6::block::kCallPlaying, 64, -1, 0, 0, context);
    EXPECT_EQ(book.entry(book.written() - 1).kind(), CallKind::threadChanged);
}

TEST(BlockCallBook, RingOverwritesItsOldestEntriesAndTagsTheRecord)
{
    BlockCallBook book;
    CallContext context;
    context.threadId = 0xabcdef0;
    context.onMessageThread = true;
    context.bypassStyle = true;
    // Every call a jump while playing.
    for (int i = 0; i < 300; ++i)
        book.note(i * 10'000, kv6::block::kCallPositionValid | kv6::block::kCallPlaying, 64, -1, 5, 6, context);
    // written() counts all records ever made and does not stop at the ring size, so 300 calls give
    // 300 even though the early ones are gone.
    EXPECT_EQ(book.written(), 300u);
    const BlockCallRecord& last = book.entry(299);
    // Indices a ring size apart name the same slot, which is why the addresses are compared and
    // not just the contents.
    EXPECT_EQ(&last, &book.entry(299 - BlockCallBook::kRingSize));
    EXPECT_EQ(last.position, 299 * 10'000);
    EXPECT_EQ(last.kind(), CallKind::jumped);
    // The tag drops the low four bits of the id and keeps the next sixteen: 0xabcdef0 becomes
    // 0xabcdef, then 0xcdef.
    EXPECT_EQ(last.threadTag, 0xcdef);
    EXPECT_EQ(last.value, 5);
    EXPECT_EQ(last.value2, 6);
    EXPECT_EQ(last.spare, -1);
    EXPECT_NE(last.flags & kv6::block::kCallRecordPlaying, 0);
    EXPECT_NE(last.flags & kv6::block::kCallOnMessageThread, 0);
    EXPECT_NE(last.flags & kv6::block::kCallBypassStyle, 0);
}

TEST_F(BlockTest, ProcessBlockRecordsHostCallsAndTheMessageThread)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 512);
    FakePlayHead head;
    head.info.setIsPlaying(true);
    p->setPlayHead(&head);
    auto& s = Access::blockState(*p);
    juce::AudioBuffer<float> b(2, 512);
    const auto at = [&](std::int64_t position) {
        head.info.setTimeInSamples(position);
        runBlock(*p, b);
    };
    // With no message thread known, none of the next calls can be taken for one made on it.
    s.messageThread.store(nullptr);
    at(0);
    at(512);
    // This call both jumps, from an expected 1024 to 4096, and comes from a new thread. It must
    // leave one record, and the jump wins.
    std::thread other([&] { at(4096); });
    other.join();
    // The play head is a local declared after p and is destroyed first. It is detached before the
    // ASSERT, which may leave the test early.
    p->setPlayHead(nullptr);
    ASSERT_EQ(s.calls.written(), 2u);
    EXPECT_EQ(s.calls.entry(0).kind(), CallKind::first);
    EXPECT_EQ(s.calls.entry(1).kind(), CallKind::jumped);
    EXPECT_EQ(s.calls.entry(1).position, 4096);

    // A block on the thread the message thread recorded carries its bit.
    s.messageThread.store(juce::Thread::getCurrentThreadId());
    runBlock(*p, b, true);
    s.messageThread.store(nullptr);
    const BlockCallRecord& bypassed = s.calls.entry(s.calls.written() - 1);
    EXPECT_NE(bypassed.flags & kv6::block::kCallOnMessageThread, 0);
    EXPECT_NE(bypassed.flags & kv6::block::kCallBypassStyle, 0);
}

namespace {

// One simulated block: its length and rate set the time budget, and loadShare says how much of it
// the block uses.
struct MeterBlock {
    int samples;
    double rate;
    double loadShare;  // of the block's budget; with no rate, a fixed 1 ms
    bool playing;
};

}  // namespace

TEST(LoadMeter, BudgetRules)
{
    struct Case {
        const char* name;
        std::vector<MeterBlock> blocks;
        // Only published summaries count here; blocks still gathering in an open one are left out.
        std::vector<std::int64_t> summaryBlocks;  // blocks per summary published
        std::int64_t over50;                      // of the first summary
        double averageLoad;                       // of the first summary
    };
    // 480 samples at 48 kHz last 10 ms, so 100 blocks make one second and one summary. Using 5 ms
    // of the 10 is exactly 50 percent and not over it, while 5.1 ms is. On a playing change the
    // summary closes with the blocks before it: of three blocks with the change on the third, it
    // holds 2.
    const std::vector<Case> cases = {
        {"exactly half the budget is not over 50", std::vector<MeterBlock>(100, {480, 48000.0, 0.5, false}), {100}, 0, 50.0},
        {"just over half is", std::vector<MeterBlock>(100, {480, 48000.0, 0.51, false}), {100}, 100, 51.0},
        {"no rate: load 0 and no periodic summary", std::vector<MeterBlock>(500, {480, 0.0, 1.0, false}), {}, 0, 0.0},
        {"no rate: a playing change still closes a summary",
            {{480, 0.0, 1.0, false}, {480, 0.0, 1.0, false}, {480, 0.0, 1.0, true}}, {2}, 0, 0.0},
        {"empty blocks count without load", {{0, 48000.0, 1.0, false}, {0, 48000.0, 1.0, true}}, {1}, 0, 0.0},
    };
    for (const Case& c : cases) {
        kv6::LoadMeter meter;
        std::uint64_t now = 1'000'000;
        for (const MeterBlock& m : c.blocks) {
            // The budget is in nanoseconds: 480 * 1e9 / 48000 = 10,000,000. A block of 0 samples
            // has a budget of 0 and so takes no time.
            const double budget = m.rate > 0.0 ? m.samples * 1e9 / m.rate : 1e6;
            kv6::BlockStageRecord stage;
            stage.open(now);
            meter.endBlock(stage, now + static_cast<std::uint64_t>(m.loadShare * budget), 0, m.samples, m.playing, 1, m.rate);
            // The clock moves on by the full budget, not by the time used, so blocks start as
            // evenly as in real playback.
            now += static_cast<std::uint64_t>(budget);
        }
        std::vector<kv6::LoadMeterRecord> got;
        kv6::LoadMeterRecord r;
        while (meter.read(r))
            got.push_back(r);
        ASSERT_EQ(got.size(), c.summaryBlocks.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].blocks, c.summaryBlocks[i]) << c.name;
        // The case without a rate publishes nothing, so there is no first summary to look at.
        if (!got.empty()) {
            EXPECT_EQ(got[0].over50, c.over50) << c.name;
            EXPECT_NEAR(got[0].averageLoad, c.averageLoad, 1e-6) << c.name;
        }
        // Every block is measured, including those without a rate, without samples, or still
        // waiting in an open summary.
        EXPECT_EQ(meter.blocksMeasured(), c.blocks.size()) << c.name;
    }
}

TEST(AudioThreads, TheSeventeenthReplacesTheOldestAndNoneEntersTwice)
{
    // Every thread stays alive to the end, so no id is reused by a later one.
    std::vector<std::uint64_t> ids;
    std::vector<std::thread> threads;
    std::atomic<bool> release{false};
    // Starts a thread that notes itself the given number of times and then stays alive. The id is
    // stored after the notes, so once it is non-zero they have all been made. The thread does not
    // touch the local id after that store, so the lambda may return.
    const auto noteFrom = [&](int times) {
        std::atomic<std::uint64_t> id{0};
        threads.emplace_back([&release, &id, times] {
            for (int i = 0; i < times; ++i)
                kv6::rt::noteAudioThread();
            id.store(kv6::platform::currentThreadId());
            while (!release.load())
                std::this_thread::yield();
        });
        while (id.load() == 0)
            std::this_thread::yield();
        return id.load();
    };
    // The count may already include threads noted earlier in the same run, so only the difference
    // is checked.
    const std::uint64_t before = kv6::rt::audioThreadInsertions();
    // Each call waits for its thread before the next one starts, so ids is in order of entry and
    // its front is the oldest.
    for (int i = 0; i < 16; ++i)
        ids.push_back(noteFrom(3));  // repeated notes enter once
    // Checks up to the join do not return early: leaving with running threads would destroy
    // joinable std::thread objects, which terminates the program.
    EXPECT_EQ(kv6::rt::audioThreadInsertions() - before, 16u);
    for (const std::uint64_t id : ids)
        EXPECT_TRUE(kv6::rt::isNotedAudioThread(id));
    const std::uint64_t seventeenth = noteFrom(1);
    EXPECT_TRUE(kv6::rt::isNotedAudioThread(seventeenth));
    int kept = 0;
    for (const std::uint64_t id : ids)
        kept += kv6::rt::isNotedAudioThread(id) ? 1 : 0;
    EXPECT_EQ(kept, 15);
    EXPECT_FALSE(kv6::rt::isNotedAudioThread(ids.front()));
    // Must come before the joins, as the threads spin until they see it.
    release.store(true);
    for (auto& t : threads)
        t.join();
}

namespace {

// Every sample has the same value, so that value is also the peak. The default of 64 frames is
// what the one-second count below is based on.
juce::AudioBuffer<float> filled(float value, int n = 64)
{
    juce::AudioBuffer<float> b(2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample(ch, i, value);
    return b;
}

// Reading takes the records out, so a second call returns only what was added since.
std::vector<kv6::block::DiagRecord> drain(kv6::block::BlockCapture& c)
{
    std::vector<kv6::block::DiagRecord> out;
    kv6::block::DiagRecord r;
    while (kv6::block::readDiagRecord(c, r))
        out.push_back(r);
    return out;
}

}  // namespace

TEST(BlockCapture, NonFiniteSamplesAreCountedNotPeaked)
{
    kv6::block::BlockCapture c;
    c.logging = 1;
    auto in = filled(0.25f);
    in.setSample(0, 3, std::numeric_limits<float>::infinity());  // not an input peak either
    // The input is handed over here and the output in finishCapture, so the switch has to be
    // updated first in each block.
    kv6::block::updateCaptureSwitch(c, in);
    auto out = filled(0.5f);
    out.setSample(0, 5, std::numeric_limits<float>::quiet_NaN());
    out.setSample(1, 9, std::numeric_limits<float>::infinity());
    kv6::block::CaptureBlockInfo info;
    info.rate = 48000.0;
    kv6::block::finishCapture(c, out, info);
    const auto records = drain(c);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].summary, 1);  // the first captured block
    // Only the two bad output samples are counted; the infinity in the input is not among them.
    EXPECT_EQ(records[0].nonFinite, 2);
    // Both peaks are powers of two and exact in float, so plain equality holds.
    EXPECT_EQ(records[0].outputPeak, 0.5f);
    EXPECT_EQ(records[0].inputPeak, 0.25f);
}

TEST(BlockCapture, SummariesAndTheSwitch)
{
    kv6::block::BlockCapture c;
    kv6::block::CaptureBlockInfo info;
    info.rate = 48000.0;
    const auto block = [&](bool logging, bool playing) {
        c.logging = logging ? 1 : 0;
        const auto b = filled(0.1f);
        kv6::block::updateCaptureSwitch(c, b);
        info.playing = playing;
        kv6::block::finishCapture(c, b, info);
    };
    // Off: nothing. On: the first block and every playing change summarise,
    // steady blocks only once a second of frames is gathered.
    block(false, false);
    EXPECT_TRUE(drain(c).empty());
    for (const bool playing : {false, false, true, false, false})
        block(true, playing);
    std::vector<int> summaries;
    for (const auto& r : drain(c))
        summaries.push_back(r.summary);
    // In order: the first block, a steady one, the start, the stop, and a steady one again. The
    // last already counts towards the next summary.
    EXPECT_EQ(summaries, (std::vector<int>{1, 0, 1, 1, 0}));
    std::vector<kv6::block::DiagRecord> steady;
    for (int i = 0; i < 749; ++i) {  // with the one block since the last summary, 750 × 64 = 48000 frames
        block(true, false);
        for (const auto& r : drain(c))  // a reader keeps up, as the poll does
            steady.push_back(r);
    }
    ASSERT_EQ(steady.size(), 749u);
    // Index 747 is the 749th block since the stop, at 749 * 64 = 47936 frames, still 64 short of a
    // second.
    EXPECT_EQ(steady[747].summary, 0);
    EXPECT_EQ(steady.back().summary, 1);
    EXPECT_EQ(steady.back().frames, 64 * 750);
    // Nobody reading: the ring keeps 128 records and counts the rest.
    for (int i = 0; i < 130; ++i)
        block(true, false);
    EXPECT_EQ(drain(c).size(), kv6::block::BlockCapture::kRingSize);
    // All earlier records were drained in time, so the total is just the 130 - 128 = 2 from this
    // loop.
    EXPECT_EQ(c.droppedRecords.load(), 2);
    block(false, false);  // switched off: disarmed, no record
    EXPECT_TRUE(drain(c).empty());
    EXPECT_EQ(c.armed, 0);
}
