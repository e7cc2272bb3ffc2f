// The poll's diagnostic events on a prepared processor: blocks go through
// processBlock, the poll ticks over the processor's rooms with a stepped
// clock, and the lines are read back from the log with the opt-in folder made.
// The rings are written here one record at a time, to reach their limits and
// edge cases directly; PollFeedsEndToEndTest has the render fill them.
#include "PollLines.h"
#include "PreparedRoom.h"
#include "processor/poll/PollEvents.h"
#include "processor/poll/PollRoom.h"
#include "processor/poll/ProcessorPollCalls.h"

#include "processor/block/BlockEntry.h"
#include "processor/block/BlockFixture.h"
#include "processor/core/EngineCore.h"
#include "processor/host/HostIdentity.h"
#include "processor/prepare/Preparation.h"
#include "processor/shared/SharedServices.h"
#include "analysis/map/session/MapSession.h"
#include "runtime/ProductVersion.h"

#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace kv6;
using namespace kv6::poll;
using kv6::polltest::SteppedClock;
using kv6::polltest::valuesOf;

namespace {

// Drives the poll by hand: a test sets parameters, sends blocks with play() or writes straight
// into the feeds and counters, then tickAt() moves the clock and runs one tick. lines() returns
// what the log holds under one code. Lines pile up over a test unless it resets the log, so most
// checks count all lines so far and look at the newest by index. Several steps measure time since
// their last report, so the tick times have to rise within a test. The plain TESTs check
// blendReason and joinTextAndDetail without a processor.
class PollEvents : public kv6::polltest::PreparedRoom {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        prepareRoom(true);
    }

    void TearDown() override
    {
        PreparedRoom::TearDown();
        // The override is global and would reach the next test. Clearing it here also covers a
        // test that leaves early through a failed ASSERT.
        host::setHostIdentityOverride(std::nullopt);
    }

    void tickAt(double ms)
    {
        clock.ms = ms;
        // Both clocks move together, so steps that read milliseconds and steps that read
        // microseconds see the same moment: 10,033 ms is 10,033,000 µs.
        clock.micros = static_cast<std::int64_t>(ms * 1000.0);
        room->tick();
    }

    void set(const char* id, float value) { setParameter(*p, id, value); }

    // Blocks of a steady level through processBlock, the transport playing from `at`.
    void play(int blocks, float level, std::int64_t at = 0, bool playing = true)
    {
        test::FakePlayHead head;
        head.info.setIsPlaying(playing);
        head.info.setBpm(120.0);
        p->setPlayHead(&head);
        // JUCE passes inputs and outputs in one buffer, so it needs as many channels as the larger
        // of the two counts.
        juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        // The position advances by a block each time, so one call plays without a gap. A later
        // call has to be given the position where the last one ended, or the transport appears to
        // jump.
        for (int k = 0; k < blocks; ++k, at += kBlock) {
            head.info.setTimeInSamples(at);
            // 120 BPM is two quarter notes a second, so a position of kRate samples is 2.0.
            head.info.setPpqPosition(static_cast<double>(at) * 2.0 / kRate);
            // processBlock writes its output over the input, so the level has to be set again for
            // each block.
            buffer.clear();
            for (int i = 0; i < kBlock; ++i) {
                buffer.setSample(0, i, level);
                // The right channel differs from the left in sign and size, so the two do not
                // cancel or pass for each other.
                buffer.setSample(1, i, -0.5f * level);
            }
            p->processBlock(buffer, midi);
        }
        // The play head is a local object; the processor must let go of its address before this
        // function returns.
        p->setPlayHead(nullptr);
    }

    PollFeeds& feeds() { return Access::blockState(*p).pollFeeds; }
    // A lane's value ring: its phase log, with a reference so that records count.
    render::PhaseLog& phaseLog(int lane)
    {
        render::PhaseLog& log = Access::engine(*p).renderEngine.lanes[static_cast<std::size_t>(lane)].phaseLog;
        log.reference = 0;
        return log;
    }
    std::vector<std::string> lines(std::uint16_t code) { return test::eventLines(code); }
};

// Most fields get a value of their own, so a number in the logged line shows which field it came
// from. The index also fills the first wide value, which the ring tests read to tell records
// apart.
DecisionRecord decision(std::int64_t index, float start0, float end0, float start1, float end1, bool mark = false)
{
    DecisionRecord r;
    r.wide = {index, index * 10};
    r.value = 7;
    r.leading = {0.5f, 0.25f, 0.125f};
    r.quantities[0] = {start0, end0, 1.5f};
    r.quantities[1] = {start1, end1, 2.5f};
    r.third = 33;
    r.tail = {44, 55};
    r.flags = {1, 0, 1, 0, 1, 1};
    r.referenceMark = mark ? 1 : 0;
    return r;
}

// The ten reals run from 0.5 to 5 in steps of 0.5, which makes each one recognisable in the line.
// The index goes into the first 32-bit value.
TriggerRecord trigger(std::uint8_t lane, std::int32_t index)
{
    TriggerRecord r;
    r.lane = lane;
    r.small = -3;
    for (int k = 0; k < 10; ++k)
        r.reals[static_cast<std::size_t>(k)] = static_cast<float>(k + 1) * 0.5f;
    r.firstFlag = 1;
    r.values = {index, 9};
    r.secondFlag = 0;
    return r;
}

// ---- The blend watch ----

TEST_F(PollEvents, ABlendIsReportedOnce250msAfterItsLastChange)
{
    set("input.mode", 1.0f);  // Drum: the input lane alone sounds
    set("crash.blend", 30.0f);
    tickAt(10000.0);
    EXPECT_TRUE(lines(event::blendSettled).empty()) << "the first tick only records";

    // The crash lane's blend keeps moving for 200 ms, then rests.
    double t = 10000.0;
    // Six changes from 35 to 60, each 33 ms after the last, so none of them gets its 250 ms of
    // rest.
    for (int k = 1; k <= 6; ++k) {
        t += 33.0;
        set("crash.blend", 30.0f + 5.0f * static_cast<float>(k));
        tickAt(t);
    }
    const double lastChange = t;
    // Seven quiet ticks fit in, the last one 231 ms after the change; the next would fall at 264
    // ms, past the limit.
    while (t + 33.0 < lastChange + 250.0) {
        t += 33.0;
        tickAt(t);
    }
    EXPECT_TRUE(lines(event::blendSettled).empty()) << "249 ms after the last change";
    // Exactly 250 ms is enough for the report.
    tickAt(lastChange + 250.0);
    ASSERT_EQ(lines(event::blendSettled).size(), 1u);
    for (double later = lastChange + 283.0; later < lastChange + 2000.0; later += 33.0)
        tickAt(later);
    const auto reported = lines(event::blendSettled);
    ASSERT_EQ(reported.size(), 1u) << "reported once";
    // The first values are the lane, its blend, the reason and the input mode.
    const auto v = valuesOf(reported[0]);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0], "5");
    EXPECT_EQ(v[1], "60");
    EXPECT_EQ(v[2], "5") << "no kit in the lane";
    EXPECT_EQ(v[3], "1") << "Drum mode";

    // Back to the old value within 250 ms: still one report, with the value then.
    set("kick.blend", 75.0f);
    tickAt(20000.0);
    set("kick.blend", 100.0f);
    tickAt(20100.0);
    // The second change, at 20,100, starts the wait again, so the report comes here and not at
    // 20,250. The tick after it shows that it comes once.
    tickAt(20350.0);
    tickAt(20600.0);
    const auto kick = lines(event::blendSettled);
    ASSERT_EQ(kick.size(), 2u);
    EXPECT_EQ(valuesOf(kick[1])[0], "0");
    EXPECT_EQ(valuesOf(kick[1])[1], "100");

    // "original" on in Drum mode: reason 2.
    set("original", 1.0f);
    set("kick.blend", 50.0f);
    // This tick notices the change; the one 300 ms later reports it.
    tickAt(21000.0);
    tickAt(21300.0);
    const auto original = lines(event::blendSettled);
    ASSERT_EQ(original.size(), 3u);
    EXPECT_EQ(valuesOf(original[2])[2], "2");
    EXPECT_EQ(valuesOf(original[2])[10], "1");
}

// Many cases set a later reason beside the expected one, which fixes the order and not just the
// single results: "original" together with an unready worker and kit output still gives 2.
TEST(BlendReason, TheFirstThatAppliesInEachMode)
{
    struct Case {
        const char* name;
        BlendReasonInputs in;
        int want;
    };
    // Starts from a lane that sounds, which gives 0, so whatever reason comes out is due to the
    // change made by the case.
    const auto kit = [](auto change) {
        BlendReasonInputs in;
        in.inputMode = 2;
        in.hasKit = true;
        change(in);
        return in;
    };
    // As above for one input lane, lane 0. The cases that set lane 5 stand for a lane other than
    // the input.
    const auto single = [](auto change) {
        BlendReasonInputs in;
        in.inputMode = 1;
        in.inputLane = 0;
        in.hasKit = true;
        change(in);
        return in;
    };
    const Case cases[] = {
        {"kit: original before everything", kit([](auto& i) { i.original = true; i.workerNotReady = true; i.kitOutput = true; }), 2},
        {"kit: worker not ready", kit([](auto& i) { i.workerNotReady = true; i.kitOutput = true; }), 3},
        {"kit: kit output", kit([](auto& i) { i.kitOutput = true; i.hasKit = false; }), 4},
        {"kit: no kit", kit([](auto& i) { i.hasKit = false; i.muted = true; }), 5},
        {"kit: muted", kit([](auto& i) { i.muted = true; i.anySoloed = true; }), 7},
        {"kit: another lane soloed", kit([](auto& i) { i.anySoloed = true; i.synthSolo = true; }), 8},
        {"kit: this lane soloed", kit([](auto& i) { i.anySoloed = true; i.soloed = true; }), 0},
        {"kit: synthesis solo", kit([](auto& i) { i.synthSolo = true; }), 9},
        {"kit: sounding", kit([](auto&) {}), 0},
        {"single: original", single([](auto& i) { i.original = true; i.hasKit = false; }), 2},
        {"single: worker state does not count", single([](auto& i) { i.workerNotReady = true; i.kitOutput = true; }), 0},
        {"single: no kit", single([](auto& i) { i.hasKit = false; i.lane = 5; }), 5},
        {"single: lane 5 is not the input lane", single([](auto& i) { i.lane = 5; i.muted = true; }), 6},
        {"single: muted", single([](auto& i) { i.muted = true; i.anySoloed = true; }), 7},
        {"single: a solo elsewhere does not count", single([](auto& i) { i.anySoloed = true; }), 0},
        {"single: synthesis solo", single([](auto& i) { i.synthSolo = true; }), 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blendReason(c.in), c.want) << c.name;
}

// ---- Rings: the newest records, and the counts at their limits ----

TEST_F(PollEvents, RingsKeepTheNewestRecordsAtTheirLimits)
{
    // The last two entries use the same kind of ring in different lanes, so the line's leading
    // lane number is checked as well.
    enum class Ring { Decisions, Triggers, Details, Lane0Values, Lane5Values };
    struct Case {
        const char* name;
        Ring ring;
        int pushed;
        std::size_t lines;   // lines of the ring's code after the drain
        std::size_t values;  // values in the first (or only) line
        const char* firstValue;  // the value that tells which record came first
    };
    // Decision and trigger lines carry 20 values each; the detail line two per
    // record; a lane's value line its lane and one value per record.
    const Case cases[] = {
        {"decisions: one inside", Ring::Decisions, 511, 511, 20, "0"},
        {"decisions: the limit", Ring::Decisions, 512, 512, 20, "0"},
        {"decisions: one past", Ring::Decisions, 513, 512, 20, "1"},
        {"decisions: a long hold-up", Ring::Decisions, 2000, 512, 20, "1488"},
        {"triggers: one inside", Ring::Triggers, 511, 511, 20, "0"},
        {"triggers: the limit", Ring::Triggers, 512, 512, 20, "0"},
        {"triggers: one past", Ring::Triggers, 513, 512, 20, "1"},
        {"details: one inside", Ring::Details, 63, 1, 126, "0"},
        {"details: the limit", Ring::Details, 64, 1, 128, "0"},
        {"details: one past", Ring::Details, 65, 1, 128, "1"},
        {"lane 0 values: one inside", Ring::Lane0Values, 63, 1, 64, "0"},
        {"lane 0 values: the limit", Ring::Lane0Values, 64, 1, 65, "0"},
        {"lane 5 values: one past", Ring::Lane5Values, 65, 1, 65, "1"},
    };
    set("input.mode", 2.0f);
    Access::engine(*p).warmUp = 1;  // as the ARA warm-up leaves it: the health report runs
    // Time runs on across the cases, because the health report measures from its last one, which
    // the same poll wrote in the case before.
    double t = 10000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of the case before, so the counts below belong to this case alone; the
        // log is then switched on again.
        diag::testhooks::reset();
        logOn(true);
        std::uint16_t code = 0;
        // No tick runs between the pushes, so a ring that is too small has to overwrite its oldest
        // records: 2000 pushes into 512 places leave 1488 to 1999.
        for (int k = 0; k < c.pushed; ++k) {
            switch (c.ring) {
            case Ring::Decisions:
                feeds().decisions.push(decision(k, 0.0f, 0.0f, 0.0f, 0.0f));
                code = event::decision;
                break;
            case Ring::Triggers:
                feeds().triggers.push(trigger(5, k));
                code = event::trigger;
                break;
            case Ring::Details:
                feeds().details.push(DetailRecord{k, 1000 + k});
                code = event::kitDetail;
                break;
            case Ring::Lane0Values:
            case Ring::Lane5Values:
                phaseLog(c.ring == Ring::Lane0Values ? 0 : 5).record(k, 1);
                code = event::laneValues;
                break;
            }
        }
        // The detail and value lines come with the kit-mode health report.
        render::countStemBlock(Access::blockState(*p).diagnostics, true);
        // 2500 ms is more than the 2000 ms the health report waits, so each tick here may write
        // it.
        t += 2500.0;
        tickAt(t);
        const auto got = lines(code);
        ASSERT_EQ(got.size(), c.lines);
        const auto v = valuesOf(got[0]);
        // For example, 65 detail records leave 64, two values each: 128 values, beginning with
        // record 1. For a lane's values the lane number comes on top: 64 + 1 = 65.
        ASSERT_EQ(v.size(), c.values);
        switch (c.ring) {
        case Ring::Decisions:
            EXPECT_EQ(v[1], c.firstValue) << "the record's first 64-bit value";
            break;
        case Ring::Triggers:
            EXPECT_EQ(v[13], c.firstValue) << "the record's first 32-bit value";
            break;
        case Ring::Details:
            EXPECT_EQ(v[0], c.firstValue);
            break;
        case Ring::Lane0Values:
        case Ring::Lane5Values:
            EXPECT_EQ(v[0], c.ring == Ring::Lane0Values ? "0" : "5");
            EXPECT_EQ(v[1], c.firstValue);
            break;
        }
        // A second cycle with nothing new writes nothing more of the ring.
        t += 2500.0;
        // Counted again so that this cycle has the same conditions as the first, and a missing
        // line says something about the ring itself.
        render::countStemBlock(Access::blockState(*p).diagnostics, true);
        tickAt(t);
        EXPECT_EQ(lines(code).size(), c.lines);
    }
}

TEST_F(PollEvents, DecisionJumpsCountFromTheReferenceMark)
{
    // The first record has nothing before it to compare with, so both of its jumps are 0. Its end
    // values, 3 and 4, are what the next record's start values are measured against.
    feeds().decisions.push(decision(0, 1.0f, 3.0f, 2.0f, 4.0f, true));
    feeds().decisions.push(decision(1, 5.0f, 6.0f, 10.0f, 12.0f));
    tickAt(10000.0);
    // Carried over to the next tick: the held end values of the last record.
    feeds().decisions.push(decision(2, 4.0f, 0.0f, 12.5f, 0.0f));
    // The ring was emptied by the tick before, so the end values 6 and 12 must come from the
    // poll's own memory.
    tickAt(10033.0);
    const auto got = lines(event::decision);
    ASSERT_EQ(got.size(), 3u);
    const std::vector<std::string> first = valuesOf(got[0]);
    // The line does not follow the record's order: 55, the second tail value, stands before 33 and
    // 44. The jumps are at index 17 and 19, with the first quantity's third value, 1.5, between
    // them.
    EXPECT_EQ(first, (std::vector<std::string>{"1", "0", "1", "0", "0", "7", "1", "0", "1", "1", "55", "33", "44", "2.5",
                                                "0.5", "0.25", "0.125", "0", "1.5", "0"}));
    const auto second = valuesOf(got[1]);
    EXPECT_EQ(second[17], "2") << "|5 - 3|";
    EXPECT_EQ(second[19], "6") << "|10 - 4|";
    const auto third = valuesOf(got[2]);
    EXPECT_EQ(third[17], "2") << "|4 - 6|";
    EXPECT_EQ(third[19], "0.5") << "|12.5 - 12|";
}

TEST_F(PollEvents, ATriggerDrainWithoutRecordsKeepsTheDropCount)
{
    // Drops are reported as part of a trigger line. Clearing the count on a tick without such a
    // line would lose it.
    feeds().triggerDrops.store(3);
    tickAt(10000.0);
    EXPECT_TRUE(lines(event::trigger).empty());
    EXPECT_EQ(feeds().triggerDrops.load(), 3u) << "kept for the next drain";

    set("crash.blend", 25.0f);
    feeds().triggers.push(trigger(5, 0));
    feeds().triggers.push(trigger(0, 1));
    tickAt(10033.0);
    const auto got = lines(event::trigger);
    ASSERT_EQ(got.size(), 2u);
    const auto first = valuesOf(got[0]);
    // Index 1 is the lane and index 16 that lane's blend, the 25 set above. The last two values
    // are the records skipped, 0, and the drops kept from the tick before, 3.
    EXPECT_EQ(first, (std::vector<std::string>{"1", "5", "1", "1", "1.5", "2", "5", "2.5", "3", "3.5", "0", "4", "4.5",
                                                "0", "9", "0.5", "25", "-3", "0", "3"}));
    EXPECT_EQ(valuesOf(got[1])[18], "0");
    EXPECT_EQ(valuesOf(got[1])[19], "0") << "only the first record carries the counts";
    // Written once, then cleared, so the next drain does not report the same three drops again.
    EXPECT_EQ(feeds().triggerDrops.load(), 0u);

    // After a hold-up the first record tells how many were skipped.
    for (int k = 0; k < 515; ++k)
        feeds().triggers.push(trigger(1, k));
    tickAt(10066.0);
    const auto held = lines(event::trigger);
    ASSERT_EQ(held.size(), 2u + 512u);
    // 515 records went into 512 places, so 3 were skipped and the oldest one left has index 3. The
    // two lines from the earlier tick come first, which makes this one held[2].
    EXPECT_EQ(valuesOf(held[2])[18], "3");
    EXPECT_EQ(valuesOf(held[2])[13], "3");
}

// ---- The kit-mode health report ----

TEST_F(PollEvents, KitHealthReportsEveryTwoSecondsAndResetsItsCounters)
{
    set("input.mode", 2.0f);
    render::BlockDiagnostics& d = Access::blockState(*p).diagnostics;
    // Without the warm-up flag nothing runs.
    render::countStemBlock(d, true);
    // This tick neither reports nor clears: the block counted before it is still there and appears
    // below as the one block with stems.
    tickAt(10000.0);
    EXPECT_TRUE(lines(event::kitHealth).empty());

    Access::engine(*p).warmUp = 1;
    // Each counter gets a different number, lane × 10 + k + 1, from 1 for lane 0 to 54 for lane 5.
    // The line lists them lane by lane, so the first and last values fix the order.
    for (int lane = 0; lane < 6; ++lane)
        for (int k = 0; k < 4; ++k)
            feeds().laneHealth[static_cast<std::size_t>(lane)][static_cast<std::size_t>(k)].store(lane * 10 + k + 1);
    d.laneHits[0].store(4);
    d.laneHits[5].store(9);
    render::countStemBlock(d, false);
    // Two blocks owe model frames and only the first has a jump pending, hence 2 and 1 in the
    // report.
    render::countKitPathBlock(d, true, true);
    render::countKitPathBlock(d, true, false);
    tickAt(10033.0);
    ASSERT_EQ(lines(event::kitHealth).size(), 1u);
    const auto health = valuesOf(lines(event::kitHealth)[0]);
    ASSERT_EQ(health.size(), 42u);
    EXPECT_EQ(health[0], "4");
    EXPECT_EQ(health[5], "9");
    EXPECT_EQ(health[12], "1") << "blocks with stems";
    EXPECT_EQ(health[13], "1") << "blocks without stems";
    EXPECT_EQ(health[16], "2") << "blocks owing model frames";
    EXPECT_EQ(health[26], "1") << "blocks with a jump pending";
    const auto laneLine = lines(event::laneHealth);
    ASSERT_EQ(laneLine.size(), 1u);
    const auto numbers = valuesOf(laneLine[0]);
    ASSERT_EQ(numbers.size(), 24u);
    EXPECT_EQ(numbers[0], "1");
    EXPECT_EQ(numbers[23], "54");
    // An empty ring gives no line at all, not a line without values.
    EXPECT_TRUE(lines(event::kitDetail).empty()) << "no detail records";
    EXPECT_TRUE(lines(event::laneValues).empty()) << "no value records";
    const auto slots = lines(event::kitSlots);
    ASSERT_EQ(slots.size(), 1u);
    // Two leading values and one flag for each of the 13 slots.
    EXPECT_EQ(valuesOf(slots[0]).size(), 15u);
    EXPECT_EQ(slots[0].find(" | "), std::string::npos) << "no kits, no names";

    // 2000 ms later is not more than 2000 ms; then counters start from 0.
    render::countStemBlock(d, true);
    tickAt(12033.0);
    EXPECT_EQ(lines(event::kitHealth).size(), 1u);
    // One millisecond more than 2000 after the report at 10,033.
    tickAt(12034.0);
    ASSERT_EQ(lines(event::kitHealth).size(), 2u);
    EXPECT_EQ(valuesOf(lines(event::kitHealth)[1])[0], "0");
    EXPECT_EQ(valuesOf(lines(event::kitHealth)[1])[16], "0");
    EXPECT_EQ(valuesOf(lines(event::kitHealth)[1])[26], "0");
    // The 24 lane values were cleared as well, not only the block counters.
    EXPECT_EQ(valuesOf(lines(event::laneHealth)[1]), std::vector<std::string>(24, "0"));

    // Out of Kit mode: none.
    set("input.mode", 1.0f);
    render::countStemBlock(d, true);
    // Almost eight seconds after the last report, so the interval cannot be what holds it back.
    tickAt(20000.0);
    EXPECT_EQ(lines(event::kitHealth).size(), 2u);
}

// ---- The single-lane snapshot ----

TEST_F(PollEvents, TheInputSnapshotCoversTheFirstFourSecondsOfSingleLaneInput)
{
    set("input.mode", 1.0f);
    Access::engine(*p).warmUp = 1;
    // The span table the ARA timeline plan keeps: three spans on every lane, two not analysed.
    for (auto& spans : Access::services(*p).trackMap.spanSets[0].spans)
        spans = {{0, 100, map::SpanTag::Unanalysed, 0}, {100, 200, map::SpanTag::Settled, 3},
                 {200, 300, map::SpanTag::Unanalysed, 0}};
    // Four blocks must run first, as the snapshot is written only when blocks have come in since
    // the last one.
    play(4, 0.25f);
    tickAt(10000.0);
    auto got = lines(event::inputSnapshot);
    ASSERT_EQ(got.size(), 1u);
    const auto v = valuesOf(got[0]);
    ASSERT_EQ(v.size(), 35u);
    EXPECT_EQ(v[0], "0") << "Drum mode, not Live";
    EXPECT_EQ(v[7], std::to_string(4 * kBlock)) << "input frames";
    EXPECT_EQ(v[8], "0") << "the first sample was not zero";
    EXPECT_EQ(v[9], "3") << "the lane's spans";
    EXPECT_EQ(v[10], "2") << "those not analysed";
    EXPECT_EQ(v[24], "0");
    EXPECT_EQ(v[30], "0") << "not bound to an ARA document";

    // No new block: nothing; a new one within the second: nothing; after it: one.
    tickAt(10500.0);
    play(1, 0.25f, 4 * kBlock);
    // Only 900 ms after the first snapshot, so the new block has to wait. It is not forgotten: the
    // tick at 11,001 writes it without another block.
    tickAt(10900.0);
    EXPECT_EQ(lines(event::inputSnapshot).size(), 1u);
    tickAt(11001.0);
    EXPECT_EQ(lines(event::inputSnapshot).size(), 2u);
    tickAt(12500.0);
    EXPECT_EQ(lines(event::inputSnapshot).size(), 2u) << "no new block";

    // Four seconds of input are 375 blocks: at 374 blocks the snapshot is written, at 375 not.
    const int fourSeconds = static_cast<int>(4.0 * kRate) / kBlock;
    // Five blocks have been played, 4 + 1, so 374 - 5 = 369 more, starting at block 5, bring the
    // total to 374 with no jump in position.
    play(fourSeconds - 1 - 5, 0.25f, 5 * kBlock);
    tickAt(14000.0);
    ASSERT_EQ(lines(event::inputSnapshot).size(), 3u);
    EXPECT_EQ(valuesOf(lines(event::inputSnapshot)[2])[7], std::to_string((fourSeconds - 1) * kBlock));
    play(1, 0.25f, (fourSeconds - 1) * kBlock);
    // A new block and 1500 ms since the last snapshot: only the four-second limit is left to hold
    // it back.
    tickAt(15500.0);
    EXPECT_EQ(lines(event::inputSnapshot).size(), 3u);

    // Kit mode never writes it, however fresh the input: a new start counts from 0.
    play(1, 0.0f, 0, false);
    set("input.mode", 2.0f);
    play(2, 0.25f, 0);
    tickAt(17000.0);
    EXPECT_EQ(lines(event::inputSnapshot).size(), 3u);
    set("input.mode", 0.0f);  // Live: written again, its first value 1
    // Just 33 ms after the Kit mode tick and without a new block. The snapshot still comes, so the
    // tick in Kit mode used up neither the blocks nor the interval.
    tickAt(17033.0);
    ASSERT_EQ(lines(event::inputSnapshot).size(), 4u);
    EXPECT_EQ(valuesOf(lines(event::inputSnapshot)[3])[0], "1");
}

// ---- Counters and stamps ----

TEST_F(PollEvents, CountersAreLoggedWhenTheyMoveAndStampsOnceClaimed)
{
    // A first tick before any block, so that the counters move between two ticks.
    tickAt(10000.0);
    play(3, 0.1f);
    tickAt(10033.0);
    auto render = lines(event::renderCounters);
    ASSERT_FALSE(render.empty());
    // The line carries the running total and not the increase since the last line.
    EXPECT_EQ(valuesOf(render.back())[0], std::to_string(Access::blockState(*p).counters.renders.load()));
    const std::size_t renderLines = render.size();
    tickAt(10066.0);
    EXPECT_EQ(lines(event::renderCounters).size(), renderLines) << "unchanged: no line";

    // The longest block time in µs as llround(x·1000).
    ASSERT_EQ(Access::services(*p).trackMap.prepared, 1) << "the map steps run";
    Access::blockState(*p).peakBlockMs.store(1.2345f);
    tickAt(10100.0);
    const auto spread = lines(event::blockSpread);
    ASSERT_FALSE(spread.empty());
    // 1.2345 ms is right at the edge between 1234 and 1235 µs, and the float's own error decides
    // the rounding. The expected value is therefore computed from the same float and not written
    // out.
    EXPECT_EQ(valuesOf(spread.back())[0], std::to_string(std::llround(static_cast<double>(1.2345f) * 1000.0)));
    EXPECT_EQ(valuesOf(spread.back())[1], std::to_string(Access::blockState(*p).blockDurationMicros.load()));

    // Lane timing: lanes 0 and 5 stamped; claimed once.
    PollFeeds::LaneTiming& kick = feeds().laneTiming[0];
    kick.first.store(100.0);
    kick.second.store(40.0);
    // A stamp other than 0 marks the pair as ready, so it is stored after the two times it is
    // measured against.
    kick.stamp.store(150.5);
    PollFeeds::LaneTiming& crash = feeds().laneTiming[5];
    crash.first.store(10.0);
    crash.second.store(20.0);
    crash.stamp.store(30.0);
    tickAt(10133.0);
    tickAt(10166.0);
    // Each value is the stamp less one of the two times: 150.5 - 100 = 50.5 and 150.5 - 40 =
    // 110.5. The lanes without a stamp write no line, and the second tick adds none.
    EXPECT_EQ(lines(event::laneTiming), (std::vector<std::string>{"D 0x0203 0 50.5 110.5", "D 0x0203 5 20 10"}));
    // Claiming sets the stamp back to 0, which is why the tick at 10,166 found nothing.
    EXPECT_EQ(kick.stamp.load(), 0.0);
}

// ---- The log switch ----

TEST_F(PollEvents, WithTheLogOffNothingIsWrittenButTheRingsAreDrained)
{
    logOn(false);
    set("kick.blend", 20.0f);
    tickAt(10000.0);
    set("kick.blend", 40.0f);
    tickAt(10033.0);
    for (int k = 0; k < 10; ++k)
        feeds().decisions.push(decision(k, 0.0f, 0.0f, 0.0f, 0.0f));
    play(50, 0.1f);  // a second of frames: a load-meter record without a block over 100 %
    // 367 ms after the last blend change, late enough for a report if the log were on.
    tickAt(10400.0);
    EXPECT_TRUE(lines(event::blendSettled).empty());
    EXPECT_TRUE(lines(event::decision).empty());
    EXPECT_TRUE(lines(block::event::loadMeter).empty());
    // The poll passes the state of the log on to the block side during its tick, so the flag is
    // read after a tick, here and once the log is on again.
    EXPECT_EQ(Access::blockState(*p).diagLoggingOn.load(), 0);

    // On again: the records drained while off are not written late; new ones are.
    logOn(true);
    feeds().decisions.push(decision(10, 0.0f, 0.0f, 0.0f, 0.0f));
    play(50, 0.1f, 50 * kBlock);
    tickAt(10433.0);
    const auto got = lines(event::decision);
    ASSERT_EQ(got.size(), 1u);
    // Records 0 to 9 were taken out of the ring while the log was off, so only number 10 is left
    // to write.
    EXPECT_EQ(valuesOf(got[0])[1], "10");
    EXPECT_EQ(Access::blockState(*p).diagLoggingOn.load(), 1);
    // The block events' drain went by the poll's reading: the load meter's record is written.
    EXPECT_FALSE(lines(block::event::loadMeter).empty());
}

TEST_F(PollEvents, TheStartLineNamesTheHostFromItsIdentity)
{
    host::HostIdentity id;
    id.description = "Test Host";
    id.path = "/usr/bin/testhost";
    // Has to be in place before the first tick, since that is when the start line is written.
    host::setHostIdentityOverride(id);
    tickAt(10000.0);
    const auto start = lines(poll::event::diagStart);
    ASSERT_EQ(start.size(), 1u);
    // The version comes before the host's description; the path is not part of the line.
    EXPECT_EQ(start[0], std::string("D 0x0A20 77 5 0 0 | ") + kProductVersion + " Test Host");

    host::setHostIdentityOverride(std::nullopt);
    EXPECT_FALSE(host::currentHostIdentity().description.isEmpty()) << "\"Unknown\" at the least";
}

TEST(JoinTextAndDetail, TheDetailFollowsABar)
{
    // Without a detail there is no bar either. The kit-slot check in the health test counts on
    // this when it looks for " | ".
    EXPECT_EQ(joinTextAndDetail("D 0x0506 1 2", ""), "D 0x0506 1 2");
    EXPECT_EQ(joinTextAndDetail("D 0x0508 1", "kick,snare"), "D 0x0508 1 | kick,snare");
}

}  // namespace
