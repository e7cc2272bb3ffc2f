// The poll's diagnostic steps with their clocks given: the playback-start trace and its
// forward-jump tolerance, the ARA playback report, the host notice's throttle.
#include "processor/poll/PollDiagnostics.h"

#include "../../audio/LogLines.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <sstream>

namespace kv6::poll {
namespace {

// Runs single diagnostic steps on hand-made state and clock values and compares the log lines they
// leave, whole or by their opening. Tests on this fixture begin with a reset log and read the
// lines back from it; closeTrace fills the feed in the order a reader depends on. Each step keeps
// its memory in a variable the test owns, so a second call with the same input shows what the step
// holds back. The DiagnosticPoll tests do without the fixture and collect lines through a callback
// or a return value.
class PollDiagnostics : public ::testing::Test {
protected:
    void SetUp() override { diag::testhooks::reset(); }
    std::unique_ptr<render::HostPositionFeed> feed = std::make_unique<render::HostPositionFeed>();

    // Closes a trace as the audio thread does: fills the slot, then moves the counter.
    void closeTrace(std::int64_t stop, std::int64_t start, std::int64_t origin, bool cutShort,
                    std::vector<render::StartTraceCopy::Entry> entries, std::int64_t startMicros = 0)
    {
        const std::uint32_t counter = feed->traceCounter.load();
        // The counter's low bit picks the slot, so traces alternate: counter 0 fills slot 0,
        // counter 1 fills slot 1.
        render::StartTrace& t = feed->traces[counter & 1u];
        t.stopPosition = stop;
        t.startPosition = start;
        t.origin = origin;
        t.startMicros = startMicros;
        t.count = static_cast<std::int32_t>(entries.size());
        t.complete = 1;
        t.cutShort = cutShort ? 1 : 0;
        // The slot's array must have room for the entries passed; the tests here pass two at most.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            t.entries[i].position = entries[i].position;
            t.entries[i].elapsedMicros = entries[i].elapsedMicros;
            t.entries[i].numSamples = entries[i].numSamples;
            t.entries[i].playing = entries[i].playing ? 1 : 0;
        }
        // The counter moves last, so a reader that sees the new value finds the slot already
        // filled.
        feed->traceCounter.store(counter + 1);
    }
};

render::StartWindowInput window(double rate, std::int32_t latency)
{
    render::StartWindowInput in;
    in.sampleRate = rate;
    in.latency = latency;
    return in;
}

TEST_F(PollDiagnostics, ATraceIsLoggedOnceWithItsEntriesAndTolerance)
{
    // The caller's copy of the last counter handled. It equals the feed's counter at first, which
    // is why the first call reports nothing.
    std::uint32_t seen = 0;
    const std::string host = "Test Host";
    EXPECT_FALSE(logBlockTiming(*feed, seen, window(48000.0, 100), &host, 1000000, 0));
    EXPECT_TRUE(test::eventLines(event::startTrace).empty()) << "no new trace: nothing";

    closeTrace(100, 200, 150, true, {}, 5000000);
    // The trace started at 5,000,000 µs and the clock reads 5,250,000 µs, so 250 ms come off the
    // millisecond time: 1,000,000 - 250 = 999,750, the last value of the tolerance line. The 4512
    // before it is 0.094 × 48,000.
    EXPECT_TRUE(logBlockTiming(*feed, seen, window(48000.0, 100), &host, 1000000, 5250000));
    EXPECT_EQ(test::eventLines(event::startTrace), (std::vector<std::string>{"D 0x0810 100 200 150 0 1 | Test Host"}));
    // Not REAPER: H and I are 0, J is the floor of 94 ms; the start was 250 ms ago.
    EXPECT_EQ(test::eventLines(event::jumpTolerance), (std::vector<std::string>{"D 0x081D 0 0 200 0 0 4512 999750"}));
    // The call above moved `seen` up to the counter, so the same trace is not written twice.
    EXPECT_FALSE(logBlockTiming(*feed, seen, window(48000.0, 100), &host, 1000000, 5250000));

    // A stopped entry's block length is negated; without a host text "?".
    closeTrace(-1, 4096, 4096, false, {{4096, 1500, 512, true}, {4608, 12000, 256, false}});
    EXPECT_TRUE(logBlockTiming(*feed, seen, window(48000.0, 100), nullptr, 0, 0));
    // After the five leading values each entry takes three: elapsed time in ms, position and block
    // length. 1500 µs reads 1.5 and 12,000 µs reads 12.
    EXPECT_EQ(test::eventLines(event::startTrace).back(), "D 0x0810 -1 4096 4096 2 0 1.5 4096 512 12 4608 -256 | ?");
}

// Checks the three parts of the tolerance apart, since a wrong h or i can hide behind the floor in
// j. With a block delay of 512, latency plus h is 1000 + 1792 = 2792, still under 4512, so j alone
// would not show h.
TEST_F(PollDiagnostics, ForwardJumpTolerance)
{
    struct Case {
        const char* name;
        render::StartWindowInput in;
        JumpTolerance want;
    };
    render::StartWindowInput reaper = window(48000.0, 1000);
    reaper.reaper = true;
    reaper.reaperTiming.blockDelay = 512;
    // Each variant is a copy of the one before with one change, so an edit to `reaper` reaches the
    // expected values of all three.
    render::StartWindowInput anticipative = reaper;
    anticipative.anticipativeThread = true;
    render::StartWindowInput leadOver = anticipative;
    // 9000 ms would be 432,000 samples at 48 kHz; the clamp leaves 5 × 48,000 = 240,000.
    leadOver.reaperTiming.anticipativeLeadMs = 9000;  // clamped to 5 s
    // Neither the floor nor the host's delays enter here: 700 stays 700 although 94 ms would be
    // 4512.
    render::StartWindowInput standalone = window(48000.0, 700);
    standalone.standalone = true;
    render::StartWindowInput standaloneNegative = window(48000.0, -5);
    standaloneNegative.standalone = true;
    const Case cases[] = {
        {"the floor of 94 ms", window(48000.0, 100), {0, 0, 4512}},
        {"a latency above the floor", window(48000.0, 6000), {0, 0, 6000}},
        {"no rate: the fixed floor", window(0.0, 0), {0, 0, 4145}},
        {"REAPER's block delay", reaper, {1792, 0, 4512}},
        {"and its anticipative lead", anticipative, {1792, 9600, 1000 + 1792 + 9600}},
        {"a lead past 5 s", leadOver, {1792, 240000, 1000 + 1792 + 240000}},
        {"standalone: the latency alone", standalone, {0, 0, 700}},
        {"a negative latency counts as 0", standaloneNegative, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JumpTolerance t = forwardJumpTolerance(c.in);
        EXPECT_EQ(t.h, c.want.h);
        EXPECT_EQ(t.i, c.want.i);
        EXPECT_EQ(t.j, c.want.j);
    }
}

TEST_F(PollDiagnostics, ReasonsEveryTickNotifyTheHostOnceASecondAndReportEveryThirtySeconds)
{
    HostDisplayUpdate u;
    std::atomic<std::uint32_t> reasons{0};
    int notices = 0;
    const auto tell = [&] { ++notices; };
    // This idle call must not write a report either, or the count of three further down would be
    // off.
    flushHostDisplayUpdate(u, reasons, 100000.0, tell);
    EXPECT_EQ(notices, 0) << "nothing pending";

    std::vector<double> at;
    // The first tick a full second after a notice is the 31st, at 1023 ms, so 65 s have room for
    // 64 notices; the check for 60 leaves some slack.
    for (double t = 100000.0; t < 165000.0; t += 33.0) {
        // The reason changes from 2 to 4 halfway, so the report after 60 s can show that it no
        // longer carries the 2.
        reasons.fetch_or(t < 130000.0 ? 2u : 4u);
        const int before = notices;
        flushHostDisplayUpdate(u, reasons, t, tell);
        if (notices != before)
            at.push_back(t);
    }
    ASSERT_GE(at.size(), 60u);
    for (std::size_t i = 1; i < at.size(); ++i)
        ASSERT_GE(at[i] - at[i - 1], 1000.0) << i;
    // The shared bits are cleared on ticks that send no notice too; what still waits is kept in
    // `u`.
    EXPECT_EQ(reasons.load(), 0u) << "taken every tick";
    const auto reports = test::eventLines(event::displayUpdates);
    ASSERT_EQ(reports.size(), 3u);  // at the start, after 30 s and after 60 s
    EXPECT_EQ(reports[0], "D 0x0173 2 1");
    // Only the opening is compared, because the number after the reason depends on how the ticks
    // fall.
    EXPECT_EQ(reports[2].rfind("D 0x0173 4 ", 0), 0u);

    // A reason that arrives within the second goes out once the second has passed.
    reasons.fetch_or(8u);
    // The ticks after the last notice left reason 4 waiting as well, so the single notice a second
    // after `last` answers both reasons.
    const double last = at.back();
    flushHostDisplayUpdate(u, reasons, last + 500.0, tell);
    const int waiting = notices;
    flushHostDisplayUpdate(u, reasons, last + 1000.0, tell);
    EXPECT_EQ(notices, waiting + 1);
    flushHostDisplayUpdate(u, reasons, last + 5000.0, tell);
    EXPECT_EQ(notices, waiting + 1) << "nothing more pending";
}

TEST_F(PollDiagnostics, TheAraPlaybackReportStopsAfterFourSecondsOfSamples)
{
    AraReportState s;
    AraReport r;
    r.firstAudible = 24000;
    int reports = 0;
    double now = 10000.0;
    // Six rounds, from 1 s to 6 s of rendered samples. The clock gains 1001 ms a round, so the
    // one-second throttle holds none of them back and only the sample limit ends the reports.
    for (std::int64_t rendered = 48000; rendered <= 288000; rendered += 48000) {
        r.rendered = rendered;
        now += 1001.0;
        reports += reportAraPlayback(s, 1, true, r, 48000.0, now) ? 1 : 0;
    }
    EXPECT_EQ(reports, 3) << "1, 2 and 3 s; not at 4 s and after";
    const auto lines = test::eventLines(event::araPlayback);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("D 0x0502 48000 24000 0.5 ", 0), 0u) << lines[0];

    AraReportState fresh;
    r.rendered = 1000;
    EXPECT_FALSE(reportAraPlayback(fresh, 3, true, r, 48000.0, 50000.0)) << "ARA mode 3";
    EXPECT_FALSE(reportAraPlayback(fresh, 1, false, r, 48000.0, 50000.0)) << "not playing";
    // The two refused calls above do not use up the turn: the same clock and counter still give a
    // report here.
    EXPECT_TRUE(reportAraPlayback(fresh, 1, true, r, 48000.0, 50000.0));
    r.rendered = 2000;
    EXPECT_FALSE(reportAraPlayback(fresh, 1, true, r, 48000.0, 51000.0)) << "only 1000 ms later";
    // The interval must be longer than 1000 ms: exactly 1000 is refused, 1000.5 is enough.
    EXPECT_TRUE(reportAraPlayback(fresh, 1, true, r, 48000.0, 51000.5));
    EXPECT_FALSE(reportAraPlayback(fresh, 1, true, r, 48000.0, 60000.0)) << "the counter did not move";
}


// ---- The opt-in log's status and parameter lines, and the kit-slot line ----

struct FakeParameters {
    // Each value has its own allocation, so its address stays the same when the struct is moved.
    std::map<juce::String, std::unique_ptr<std::atomic<float>>> values;
    // Creates a missing value at 0, unlike raw(), whose lookup returns null for an unknown id. A
    // test can therefore remove a parameter with erase and the poll will find it missing.
    std::atomic<float>& operator[](const juce::String& id)
    {
        auto& v = values[id];
        if (v == nullptr)
            v = std::make_unique<std::atomic<float>>(0.0f);
        return *v;
    }
    // The returned function keeps a pointer to this object and must not outlive it.
    RawParameter raw()
    {
        return [this](const juce::String& id) -> const std::atomic<float>* {
            const auto it = values.find(id);
            return it == values.end() ? nullptr : it->second.get();
        };
    }
};

// Gives 4 global values and 36 for each of the six lanes: 6 of the lane's own and 6 layers × 5.
// The line lengths checked below rest on these counts.
FakeParameters everyLaneParameter()
{
    FakeParameters p;
    for (const char* g : {"input.mode", "original", "master.xfade", "master.plugin.on"})
        p[g] = 0.5f;
    for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"}) {
        for (const char* q : {"blend", "mute", "solo", "gate.on", "synth.on", "synth.solo"})
            p[juce::String(lane) + "." + q] = 0.0f;
        for (int layer = 1; layer <= 6; ++layer)
            for (const char* q : {"level", "trim", "mute", "solo", "vcurve"})
                p[juce::String(lane) + ".layer" + juce::String(layer) + "." + q] = 1.0f;
    }
    return p;
}

// The status values are the same on each call, so a status line that appears was brought on by the
// clock and not by a change.
std::vector<std::string> runAt(DiagnosticPoll& poll, double ms, FakeParameters& p)
{
    std::vector<std::string> lines;
    DiagStatusValues status;
    status.processor = 77;
    status.wrapperType = 2;
    status.blocks = 10;
    poll.run(ms, status, p.raw(), "6.0.13 Ardour", [&](const std::string& l) { lines.push_back(l); });
    return lines;
}

int countWithCode(const std::vector<std::string>& lines, const char* code)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.rfind(code, 0) == 0 ? 1 : 0;
    return n;
}

TEST(DiagnosticPoll, StartOnceThenStatusEverySecondAndOnlyChangedLanes)
{
    FakeParameters p = everyLaneParameter();
    DiagnosticPoll poll;
    const auto first = runAt(poll, 5000.0, p);
    ASSERT_EQ(first.size(), 8u) << "start, status, six lanes";
    EXPECT_EQ(first[0], "D 0x0A20 77 5 2 0 | 6.0.13 Ardour");
    EXPECT_EQ(first[1].rfind("D 0x0A22 77 10 0 0 0 0 0 0 0 0", 0), 0u) << first[1];
    EXPECT_EQ(countWithCode(first, "D 0x0A23"), 6);
    // Lane 0 carries the four global values: 4 + 6 + 30 after its three leading values.
    std::istringstream lane0(first[2]);
    std::vector<std::string> words{std::istream_iterator<std::string>(lane0), {}};
    // The two words before the leading values are "D" and the code, so index 3 is the lane.
    EXPECT_EQ(words.size(), 2u + 3u + 40u);
    EXPECT_EQ(words[3], "0");
    EXPECT_EQ(words[4], "4");

    // Within the second nothing; after it the status line alone.
    EXPECT_TRUE(runAt(poll, 5500.0, p).empty());
    // Exactly 1000 ms after the first run is enough here.
    const auto quiet = runAt(poll, 6000.0, p);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(countWithCode(quiet, "D 0x0A22"), 1);

    // "kick.mute" changes: exactly one line, lane 0's, in the next window.
    p["kick.mute"] = 1.0f;
    const auto changed = runAt(poll, 7000.0, p);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[1].rfind("D 0x0A23 77 0 4", 0), 0u) << changed[1];

    // A change below the sixth decimal writes no line.
    p["snare.blend"] = 0.1234567f;
    // Changing from 0 gives a line. The next value differs only in the seventh decimal, and both
    // read 0.123457 when rounded to six.
    ASSERT_EQ(runAt(poll, 8000.0, p).size(), 2u);
    p["snare.blend"] = 0.1234568f;
    EXPECT_EQ(runAt(poll, 9000.0, p).size(), 1u);
}

TEST(DiagnosticPoll, AMissingParameterIsNanAndTheLineGoesOn)
{
    FakeParameters p = everyLaneParameter();
    p.values.erase("hat.solo");
    juce::String comparison;
    // Lane 2 is the hat, whose "solo" was removed. The spaces around "nan" show that more values
    // follow it.
    const std::string line = diagParameterLine(1, 2, p.raw(), comparison);
    EXPECT_NE(line.find(" nan "), std::string::npos);
    std::istringstream in(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    // The missing value still takes its place, so the 36 values keep their positions.
    EXPECT_EQ(words.size(), 2u + 3u + 36u);
    EXPECT_EQ(comparison.trim().upToFirstOccurrenceOf(" ", false, false), "0.000000");
}

TEST(DiagnosticPoll, KitSlotLine)
{
    std::array<std::string, 13> slots{};
    std::string names = "stale";
    EXPECT_EQ(describeKitSlots(0x0508, 1, 0, slots, names), "D 0x0508 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_TRUE(names.empty());
    slots[0] = "/kits/Big Room Kick.v2.zem";
    slots[7] = "C:\\kits\\AVeryLongSnareNameIndeed.zem";
    // Two given values come first, then one flag for each of the 13 slots: the ones stand for
    // slots 0 and 7.
    EXPECT_EQ(describeKitSlots(0x0131, 0, 3, slots, names), "D 0x0131 0 3 1 0 0 0 0 0 0 1 0 0 0 0 0");
    // A name is taken after the last slash of either kind, ends at its first dot and is cut to 14
    // characters, which turns "AVeryLongSnareNameIndeed" into "AVeryLongSnare".
    EXPECT_EQ(names, "Big Room Kick,AVeryLongSnare");
}

}  // namespace
}  // namespace kv6::poll
