/*
 * Checks how a mode parameter turns into actions on the audio setup, and how a requested
 * look-ahead length reaches the lane detectors. For the mode, a poll compares the parameter with
 * the state kept from earlier polls, updates the session's routing and calls reload, strip swap or
 * rebuild through an interface, where a spy writes the calls down. For the look-ahead,
 * serviceLanePending takes a pending request, holds the callback off, prepares the detectors and
 * releases the callback again. Both give way to a warm-up by leaving work pending.
 */
#include "audio/prepare/InputMode.h"
#include "audio/prepare/LookAhead.h"

#include "../LogLines.h"

#include <gtest/gtest.h>

#include "audio/Diag.h"

#include <string>
#include <vector>

using namespace kv6::prepare;
using kv6::test::eventLines;

namespace {

// Writes each call as text into one list, so an expectation checks the order and arguments of the
// calls as well as their presence.
class SpyActions : public InputModeActions {
public:
    void reloadPendingKits(bool fullKit) override { calls.push_back(fullKit ? "reload full" : "reload lanes"); }
    void rewarmStacks() override { calls.push_back("rewarm"); }
    void swapModeStrips(int oldMode, int newMode) override
    {
        calls.push_back("swap " + std::to_string(oldMode) + ">" + std::to_string(newMode));
    }
    void rebuildMapEngine() override { calls.push_back("rebuild"); }

    // Returns the calls since the last take, so each check sees only what the step before it
    // caused. The clear is needed because a moved-from vector has no guaranteed content.
    std::vector<std::string> take()
    {
        auto out = std::move(calls);
        calls.clear();
        return out;
    }

    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class InputModeTest : public ::testing::Test {
protected:
    // The tests count log lines from zero, so lines left by an earlier test would break them.
    void SetUp() override { kv6::diag::testhooks::reset(); }

    // Runs one poll at the given value. The context is built anew each time, but state and session
    // live in the fixture, so a poll sees what earlier ones applied.
    void poll(float mode)
    {
        value.store(mode);
        InputModeContext c{&value, state, session, warmUp, actions};
        pollInputMode(c);
    }

    std::atomic<float> value{1.0f};
    InputModeState state;
    kv6::map::MapSession session;
    std::uint8_t warmUp = 0;
    SpyActions actions;
};

TEST(InputModeValues, ThresholdsAndAMissingParameter)
{
    // The borders are 0.5 and 1.5, each belonging to the higher mode. NaN reads as full kit, the
    // same answer a missing parameter gives.
    const struct {
        float v;
        int mode;
        bool full, off;
    } cases[] = {{0.0f, 0, false, true},  {0.49f, 0, false, true}, {0.5f, 1, false, false}, {1.49f, 1, false, false},
                 {1.5f, 2, true, false},  {2.0f, 2, true, false},  {NAN, 2, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        const std::atomic<float> v{c.v};
        EXPECT_EQ(inputModeOf(&v), c.mode);
        EXPECT_EQ(isFullKit(&v), c.full);
        EXPECT_EQ(isSingleLaneOff(&v), c.off);
    }
    EXPECT_EQ(inputModeOf(nullptr), 2);
    EXPECT_TRUE(isFullKit(nullptr));
    EXPECT_FALSE(isSingleLaneOff(nullptr));
}

TEST_F(InputModeTest, TheFirstPollReloadsTheKitsOfTheModeAndLogs)
{
    poll(1.0f);
    EXPECT_EQ(actions.take(), (Calls{"reload lanes", "rewarm"}));
    EXPECT_EQ(state.appliedInputMode, 1);
    EXPECT_EQ(state.inputModeReapply, 0);
    ASSERT_EQ(eventLines(kv6::audio::event::inputModeApplied).size(), 1u);
    // rfind with position 0 tests only the start of the line; what follows the mode number is left
    // open.
    EXPECT_EQ(eventLines(kv6::audio::event::inputModeApplied)[0].rfind("D 0x0132 1 ", 0), 0u);
    // Leaving full kit (the session starts as full kit): input lane 1 only.
    EXPECT_EQ(session.fullKit, 0);
    EXPECT_EQ(session.inputRouting[0], (std::array<std::uint8_t, 6>{0, 1, 0, 0, 0, 0}));

    poll(1.0f);  // unchanged and nothing to re-apply: nothing at all
    EXPECT_TRUE(actions.take().empty());
    EXPECT_EQ(eventLines(kv6::audio::event::inputModeApplied).size(), 1u);
}

TEST_F(InputModeTest, ModeChangesSwapStripsAndMoveTheFullKitFlag)
{
    poll(0.0f);
    actions.take();
    // Engine rebuilds need an active session, so without this the change to full kit below would
    // call no rebuild.
    session.active = 1;

    poll(1.0f);  // 0 to 1: strips only
    EXPECT_EQ(actions.take(), (Calls{"swap 0>1"}));
    EXPECT_EQ(session.fullKit, 0);

    poll(2.0f);  // 1 to 2: strips, full kit, and an engine rebuild at once
    EXPECT_EQ(actions.take(), (Calls{"swap 1>2", "rebuild"}));
    EXPECT_EQ(session.fullKit, 1);
    // Kit routing not engaged: only the input lane takes the input.
    EXPECT_EQ(session.inputRouting[1], (std::array<std::uint8_t, 6>{0, 1, 0, 0, 0, 0}));

    warmUp = 1;  // leaving full kit while audio is held: the rebuild waits
    poll(1.0f);
    EXPECT_EQ(actions.take(), (Calls{"swap 2>1"}));
    // The rebuild is remembered instead of called, since the full-kit flag did change while the
    // warm-up was on.
    EXPECT_EQ(state.rebuildPending, 1);
    EXPECT_EQ(eventLines(kv6::audio::event::inputModeApplied).size(), 4u);
}

TEST_F(InputModeTest, AReapplyReloadsOrSwapsByTheKindOfChange)
{
    poll(1.0f);
    actions.take();
    state.inputModeReapply = 1;
    poll(1.0f);
    EXPECT_EQ(actions.take(), (Calls{"reload lanes", "rewarm"}));
    // One re-apply of an unchanged mode clears the request: the next poll does nothing.
    EXPECT_EQ(state.inputModeReapply, 0);
    const std::size_t logged = eventLines(kv6::audio::event::inputModeApplied).size();
    poll(1.0f);
    EXPECT_TRUE(actions.take().empty());
    EXPECT_EQ(eventLines(kv6::audio::event::inputModeApplied).size(), logged);

    state.inputModeReapply = 1;
    // The mode goes from 1 to 0 here. Without the re-apply request such a change only swaps
    // strips; with it the kits are reloaded and no strips are swapped.
    poll(0.0f);  // both below 2: reload the kits of the new mode
    EXPECT_EQ(actions.take(), (Calls{"reload lanes", "rewarm"}));

    state.inputModeReapply = 1;
    poll(2.0f);  // across full kit: the old mode's kits, then the strips
    EXPECT_EQ(actions.take(), (Calls{"reload lanes", "swap 0>2"}));
}

TEST_F(InputModeTest, RoutingFollowsTheInputLaneAndKitRouting)
{
    // One context serves the whole test: it refers to the state, so the fields changed below are
    // seen by the next applyInputMode.
    InputModeContext c{&value, state, session, warmUp, actions};
    value.store(0.0f);
    state.inputLane = 2;
    applyInputMode(c);
    EXPECT_EQ(state.audioInputLane.load(), 2);
    EXPECT_EQ(session.inputRouting[0], (std::array<std::uint8_t, 6>{0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(actions.take().empty());  // the session is not active

    session.active = 1;
    value.store(2.0f);
    // With kit routing engaged, all six lanes take the input in full kit, and not just the
    // selected lane 2.
    state.kitRoutingEngaged = true;
    applyInputMode(c);
    EXPECT_EQ(session.inputRouting[1], (std::array<std::uint8_t, 6>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(actions.take(), (Calls{"rebuild"}));
    applyInputMode(c);  // no change, no rebuild
    EXPECT_TRUE(actions.take().empty());

    state.inputLane = 9;  // out of range: the audio copy stays, no lane by selection
    state.kitRoutingEngaged = false;
    applyInputMode(c);
    EXPECT_EQ(state.audioInputLane.load(), 2);
    // Row 0 is rewritten although the mode is still full kit, and lane 9 matches none of its six
    // entries, so it ends up empty.
    EXPECT_EQ(session.inputRouting[0], (std::array<std::uint8_t, 6>{}));
}

class LookAheadTest : public ::testing::Test {
protected:
    // Builds the engine view over the fixture's detectors, table and warm-up flag, with callbacks
    // that only count. Tests read holds and releases to see that the audio callback was held off
    // and let go in pairs.
    LookAheadEngine engine(bool built = true)
    {
        return LookAheadEngine{detectors, table, built, false, warmUp, [this] { ++holds; }, [this] { ++releases; },
                               engineMutex, [this] { ++aligned; }};
    }

    LaneDetectors detectors{};
    std::array<kv6::render::LatencySlot, 12> table{};
    std::uint8_t warmUp = 0;
    std::mutex engineMutex;
    int holds = 0, releases = 0, aligned = 0;
    kv6::map::PendingLookAhead record;
};

TEST_F(LookAheadTest, APendingLengthPreparesTheDetectorsOnce)
{
    // A slot is an enabled flag and a length. The disabled 9000 must not count, which leaves a
    // total of 3528.
    table[0] = {1, 3528};
    table[1] = {0, 9000};  // not enabled
    record.length = 3528;
    record.pending = 1;
    auto e = engine();
    EXPECT_TRUE(serviceLanePending(record, e));
    EXPECT_EQ(record.pending, 0);
    EXPECT_EQ(record.lastTotal, 3528);
    EXPECT_EQ(detectors[3].length, 3528);
    EXPECT_EQ(aligned, 1);
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(releases, 1);

    record.pending = 1;  // the same length again: nothing touched, latency unchanged
    // The result says whether the total latency changed. An equal length also skips the hold, so
    // audio is not interrupted for nothing.
    EXPECT_FALSE(serviceLanePending(record, e));
    EXPECT_EQ(record.pending, 0);
    EXPECT_EQ(holds, 1);

    record.length = -5;
    record.pending = 1;
    serviceLanePending(record, e);
    EXPECT_EQ(detectors[0].length, 0);  // a negative request means 0
}

TEST_F(LookAheadTest, AWarmUpLeavesTheRequestPending)
{
    record.length = 88;
    record.pending = 1;
    warmUp = 1;
    auto e = engine();
    EXPECT_FALSE(serviceLanePending(record, e));
    EXPECT_EQ(record.pending, 1);
    EXPECT_EQ(holds, 0);

    // A warm-up that starts while the callback is being held off.
    warmUp = 0;
    // The flag is clear on entry and set during the hold, so only a second look after holding can
    // catch it. The callback must still be released, while the request stays for a later call.
    e.holdCallback = [this] {
        ++holds;
        warmUp = 1;
    };
    EXPECT_FALSE(serviceLanePending(record, e));
    EXPECT_EQ(record.pending, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(detectors[0].length, 0);

    warmUp = 0;
    auto unbuilt = engine(false);
    serviceLanePending(record, unbuilt);
    EXPECT_EQ(record.pending, 0);  // taken, but no engine to prepare
    EXPECT_EQ(detectors[0].length, 0);
}

TEST(LookAheadTotal, NoEnabledSlotIsZero)
{
    std::array<kv6::render::LatencySlot, 12> table{};
    table[4] = {0, 500};
    EXPECT_EQ(totalLatency(table), 0);
    table[7] = {1, -20};
    EXPECT_EQ(totalLatency(table), 0);
    // The result is 120, not 100: the enabled slot with -20 takes nothing away from the total.
    table[2] = {1, 120};
    EXPECT_EQ(totalLatency(table), 120);
}

}  // namespace
