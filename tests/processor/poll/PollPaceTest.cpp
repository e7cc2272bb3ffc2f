// The poll's pace: the rule on its own, then a prepared processor's room on a stepped
// clock that goes to rest after 3 s of nothing and comes back at the first block that
// carries anything (a level, a hit), the first parameter change, with the log on, or
// with an editor; blocks of silence with the transport stopped let it rest.
#include "PreparedRoom.h"
#include "processor/poll/PollPace.h"

#include "audio/LogLines.h"
#include "processor/block/ClickKit.h"

#include <functional>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kv6;
using namespace kv6::poll;
using kv6::polltest::SteppedClock;

namespace {

constexpr int kActive = PollPace::kActiveMs;
constexpr int kResting = PollPace::kRestingMs;

struct PaceStep {
    double at;         // the tick's time (ms)
    std::uint64_t seen;
    bool waiting;
    bool wakeBefore;   // a host call wakes the poll before this tick
    bool wakeRestarts; // what that wake answers
    int period;        // the period after the tick
};

TEST(PollPace, RestsAfterThreeQuietSecondsUntilAChangeWorkOrAWake)
{
    const std::vector<std::vector<PaceStep>> cases{
        // Quiet from the first tick: full rate for 3 s, then resting; a wake while resting
        // asks for the timer once, and the tick after it runs the full rate.
        {{0, 1, false, false, false, kActive},
         {2999, 1, false, false, false, kActive},
         {3000, 1, false, false, false, kResting},
         {3250, 1, false, true, true, kActive},
         {3283, 1, false, false, false, kActive},
         {6283, 1, false, false, false, kResting}},
        // A change of what the tick sees starts the 3 s again, at rest or not.
        {{0, 1, false, false, false, kActive},
         {2000, 2, false, false, false, kActive},
         {4999, 2, false, false, false, kActive},
         {5000, 2, false, false, false, kResting},
         {5250, 3, false, false, false, kActive},
         {8250, 3, false, false, false, kResting}},
        // Work waiting keeps the full rate however long nothing changes.
        {{0, 1, true, false, false, kActive},
         {10000, 1, true, false, false, kActive},
         {12999, 1, false, false, false, kActive},
         {13000, 1, false, false, false, kResting}},
        // A wake at the full rate restarts nothing (a restart would postpone the tick).
        {{0, 1, false, true, false, kActive}, {33, 1, false, true, false, kActive}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        PollPace pace;
        for (const PaceStep& s : cases[c]) {
            SCOPED_TRACE("case " + std::to_string(c) + " at " + std::to_string(s.at));
            if (s.wakeBefore) {
                EXPECT_EQ(pace.wake(), s.wakeRestarts);
            }
            EXPECT_EQ(pace.afterTick(s.seen, s.waiting, s.at), s.period);
            EXPECT_EQ(pace.resting(), s.period == kResting);
        }
    }
}

class PollPaceRoom : public kv6::polltest::PreparedRoom {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        prepareRoom(false);
    }

    // Ticks every 33 ms for ms; the period the last tick asked for.
    int tickFor(double ms)
    {
        int period = 0;
        for (const double end = clock.ms + ms; clock.ms < end;) {
            clock.ms += kActive;
            clock.micros = static_cast<std::int64_t>(clock.ms * 1000.0);
            room->tick();
            period = room->nextPeriodMs();
        }
        return period;
    }

    // One block of the input a fill leaves in the buffer (none: silence), with the MIDI it adds.
    using Fill = std::function<void(juce::AudioBuffer<float>&, juce::MidiBuffer&)>;
    void oneBlock(const Fill& fill = {})
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi;
        if (fill)
            fill(buffer, midi);
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    }

    // The block a fill makes, then silence for as long as the reported latency: what
    // the block carried has reached the output by then.
    void carry(const Fill& fill)
    {
        oneBlock(fill);
        for (int fed = 0; fed < p->getLatencySamples(); fed += kBlock)
            oneBlock();
    }

    static void level(juce::AudioBuffer<float>& b, juce::MidiBuffer&)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
    }

    // Ticks every 33 ms for ms with the blocks of silence of each 33 ms fed before each
    // tick, as a host with its transport stopped does; the period the last tick asked for.
    // With `blockInFlight` each tick meets the next block running, as it may when the
    // host's audio thread calls while the message thread ticks.
    int tickWithSilenceFor(double ms, bool blockInFlight = false)
    {
        int period = 0;
        double fed = 0.0;
        for (const double end = clock.ms + ms; clock.ms < end;) {
            clock.ms += kActive;
            clock.micros = static_cast<std::int64_t>(clock.ms * 1000.0);
            for (fed += kActive * kRate / 1000.0; fed >= kBlock; fed -= kBlock)
                oneBlock();
            auto& inBlock = Access::blockState(*p).inBlock;
            if (blockInFlight)
                inBlock.fetch_add(1);
            room->tick();
            period = room->nextPeriodMs();
            if (blockInFlight)
                inBlock.fetch_sub(1);
        }
        return period;
    }
};

TEST_F(PollPaceRoom, AnIdleInstanceRestsAndTheFirstParameterChangeBringsTheFullRate)
{
    EXPECT_EQ(tickFor(2900), kActive);
    EXPECT_EQ(tickFor(300), kResting);

    // A block of silence carries nothing to act on.
    oneBlock();
    EXPECT_EQ(tickFor(33), kResting);

    setParameter(*p, "kick.blend", 0.25f);
    EXPECT_EQ(tickFor(33), kActive);
    EXPECT_EQ(tickFor(3300), kResting);
}

// Blocks of silence with the transport stopped carry nothing the poll acts on: it rests
// while they keep coming. A block that carries anything (a level in the input, a MIDI hit
// on a lane with a kit) brings the full rate at the tick after it, and the poll rests
// again once the silence that follows has lasted its quiet time past the meters' fall.
class PollPaceSilence : public PollPaceRoom {
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        desktop = test::makeTempDir("Desktop");
        setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
        logOn(false);
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->stopTimer();
        setParameter(*p, "input.mode", 1.0f);  // Drum
        setParameter(*p, "input.midiTrigger", 1.0f);
        p->setPlayConfigDetails(2, 2, kRate, kBlock);
        p->prepareToPlay(kRate, kBlock);
        clickkit::loadIntoLane(*p, 0, clickkit::writeKit(test::makeTempDir("pacekit")));
        calls = std::make_unique<poll::ProcessorPollCalls>(polltest::roomHooks(*p), Access::pollRooms(*p));
        room = std::make_unique<poll::PollRoom>(Access::pollRooms(*p), *calls, clock);
    }
};

TEST_F(PollPaceSilence, SilentBlocksLetThePollRestAndABlockCarryingALevelOrAHitBringsTheFullRate)
{
    struct Carrying {
        const char* what;
        Fill fill;
    };
    const std::vector<Carrying> cases{
        {"a level in the input", level},
        {"a MIDI hit",
         [](juce::AudioBuffer<float>&, juce::MidiBuffer& m) { m.addEvent(juce::MidiMessage::noteOn(10, 36, juce::uint8{110}), 16); }},
    };
    EXPECT_EQ(tickWithSilenceFor(2900), kActive);
    EXPECT_EQ(tickWithSilenceFor(300), kResting);
    EXPECT_EQ(tickWithSilenceFor(2000), kResting) << "blocks of silence keep coming";
    for (const Carrying& c : cases) {
        SCOPED_TRACE(c.what);
        // One resting period after the block the tick runs.
        carry(c.fill);
        clock.ms += kResting;
        clock.micros = static_cast<std::int64_t>(clock.ms * 1000.0);
        room->tick();
        EXPECT_EQ(room->nextPeriodMs(), kActive) << "the tick after it reached the output";
        EXPECT_EQ(tickWithSilenceFor(6000), kResting) << "silence again";
    }
}

// In a host the audio thread's blocks run beside the message thread's ticks: a tick that
// meets a block of silence in flight still lets the poll rest.
TEST_F(PollPaceSilence, TicksThatMeetABlockInFlightStillRest)
{
    EXPECT_EQ(tickWithSilenceFor(2900, true), kActive);
    EXPECT_EQ(tickWithSilenceFor(300, true), kResting);
    EXPECT_EQ(tickWithSilenceFor(2000, true), kResting);
}

// The log's status line is due every second: an instance with the log on never rests.
TEST_F(PollPaceRoom, WithTheLogOnTheFullRateStays)
{
    logOn(true);
    EXPECT_EQ(tickFor(6000), kActive);
    EXPECT_EQ(test::eventLines(event::diagStart).size(), 1u);
}

TEST_F(PollPaceRoom, AnOpenEditorKeepsTheFullRate)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(tickFor(4000), kActive);
    editor.reset();
    EXPECT_EQ(tickFor(3300), kResting);
}

}  // namespace
