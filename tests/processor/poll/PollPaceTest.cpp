// The poll's pace: the rule on its own, then a prepared processor's room on a stepped
// clock that goes to rest after 3 s of nothing and comes back at the first block, the
// first parameter change, with the log on, or with an editor.
#include "PreparedRoom.h"
#include "processor/poll/PollPace.h"

#include "audio/LogLines.h"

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
            if (s.wakeBefore)
                EXPECT_EQ(pace.wake(), s.wakeRestarts);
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

    void oneBlock()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p->processBlock(buffer, midi);
    }
};

TEST_F(PollPaceRoom, AnIdleInstanceRestsAndTheFirstBlockOrParameterChangeBringsTheFullRate)
{
    EXPECT_EQ(tickFor(2900), kActive);
    EXPECT_EQ(tickFor(300), kResting);

    oneBlock();
    EXPECT_EQ(tickFor(33), kActive);
    EXPECT_EQ(tickFor(2900), kActive);
    EXPECT_EQ(tickFor(300), kResting);

    setParameter(*p, "kick.blend", 0.25f);
    EXPECT_EQ(tickFor(33), kActive);
    EXPECT_EQ(tickFor(3300), kResting);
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
