// The full-kit transition machine: its timings at three rates, one step from
// every state under each condition of its table, and whole roads block by
// block (mute, warm up, fade in; the offline shortcut; an abort; leaving while
// playing and while stopped; one block without stems).
#include "processor/block/OutputStage.h"
#include "audio/fullkit/FullKitTransition.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::render {
namespace {

using block::OutputGainRamp;

TEST(FullKitTimings, FollowTheRate)
{
    struct Case {
        double rate;
        std::int32_t fade;
        // The warm-up is 35,840 samples at 44,100 Hz, scaled by the rate and rounded up rather
        // than to nearest: at 96,000 Hz the exact length is about 78,019.05 and 78,020 is
        // expected.
        std::int64_t warm;
        // settle is the one length expected to reach 0 when the rate is 0; at 1 Hz, 80 ms is 0.08
        // of a sample and no minimum of one sample applies to it.
        std::int32_t cross, settle, laneFade;
        std::int64_t copyWin;
    };
    // Halves round away from zero: 0.005 x 44,100 = 220.5 gives 221.
    const Case cases[] = {
        {44100.0, 221, 35840, 441, 3528, 1103, 8820},
        {48000.0, 240, 39010, 480, 3840, 1200, 9600},
        {96000.0, 480, 78020, 960, 7680, 2400, 19200},
        {0.0, 1, 1, 1, 0, 1, 1},  // no rate: 1 Hz, every length at least one sample where it must be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        FullKitTransition t;
        setFullKitTimings(t, c.rate);
        EXPECT_EQ(t.fadeLen, c.fade);
        EXPECT_EQ(t.warmLen, c.warm);
        EXPECT_EQ(t.crossLen, c.cross);
        EXPECT_EQ(t.settleLen, c.settle);
        EXPECT_EQ(t.laneFadeLen, c.laneFade);
        EXPECT_EQ(t.copyWin, c.copyWin);
    }
}

// One step of the table.
struct StepCase {
    const char* name;
    int state;
    // Feed the step inputs wanted, preRender and offline, in that order. The rows are filled by
    // position, so swapping two of these flags still compiles but tests another condition.
    bool W, PR, OFF;
    // The output gain before the step. Together with ramping it tells muted (0, at rest) from
    // still fading (0.5, on the way to 0), which decides whether a muting state may go on to
    // warming.
    float gainNow;
    bool ramping;
    std::int64_t warmPos;  // -1: one sample short of warmLen, 0: at it
    bool hold;             // preRenderHold
    bool playing;
    int sub;
    std::int64_t pos;      // -1: one sample short of the state's end, 0: at it, else as given
    // Expected.
    int next;
    // Expected to be 0 in each row, even where sub starts at 1 or 2: leaving the active state, or
    // holding a stale sub-state outside it, clears the sub-state.
    int nextSub;
    const char* requests;  // letters: L lane reset, V voice reset, M model restart, I restart when idle,
                           // R engine fade release, F stem fade-in, X lane fade reset
    float gainTo;
    bool jumped;  // gain 1 with no ramp
    bool live;    // modelLive
    // Expected true in just one row, where active is left from sub-state 1. Leaving from sub-state
    // 2 asks for the engine fade's release (R) instead.
    bool leaveHold;
};

// Turns the request flags into one string, so a single comparison catches both a missing and an
// unexpected request. The letters come out in the fixed order L V M I R F X, and an expected
// string has to follow it: "VR" can match, "RV" cannot. engineFadeStart has no letter and does not
// show up here.
std::string requestLetters(const FullKitRequests& r)
{
    std::string s;
    if (r.laneReset) s += 'L';
    if (r.voiceReset) s += 'V';
    if (r.modelRestart) s += 'M';
    if (r.restartWhenIdle) s += 'I';
    if (r.engineFadeRelease) s += 'R';
    if (r.stemFadeIn) s += 'F';
    if (r.laneFadeReset) s += 'X';
    return s;
}

// Sets up a fresh machine for each row, runs exactly one step and compares the whole outcome. No
// row depends on the one before it, so rows can be added or moved freely.
TEST(FullKitTransitionStep, EveryStateUnderEachConditionOfItsTable)
{
    using namespace kitstate;
    // Neighbouring rows mostly differ in one condition, which shows what decides the step. Muting
    // with gain 0 at rest goes to warming and asks for L and M, while muting at 0.5 in mid-ramp
    // stays and asks for nothing. Offline with a pre-render goes straight to active from off,
    // muting, warming and aborting, unless preRenderHold is set.
    const StepCase cases[] = {
        {"off, not wanted", off, false, false, false, 1.0f, false, 0, false, true, 0, 0, off, 0, "", 1.0f, true, false, false},
        {"off, offline with pre-render: shortcut", off, true, true, true, 1.0f, false, 0, false, true, 0, 0, active, 0, "LM", 1.0f, true, true, false},
        {"off, offline: straight in", off, true, false, true, 1.0f, false, 0, false, true, 0, 0, active, 0, "LI", 1.0f, true, true, false},
        {"off, muted: warm-up", off, true, false, false, 0.0f, false, 0, false, true, 0, 0, warming, 0, "LM", 0.0f, false, false, false},
        {"off, audible: mute", off, true, false, false, 1.0f, false, 0, false, true, 0, 0, muting, 0, "", 0.0f, false, false, false},
        {"muting, not wanted", muting, false, false, false, 0.5f, true, 0, false, true, 0, 0, off, 0, "", 1.0f, false, false, false},
        {"muting, offline with pre-render", muting, true, true, true, 0.5f, true, 0, false, true, 0, 0, active, 0, "LM", 1.0f, true, true, false},
        {"muting, muted: warm-up", muting, true, false, false, 0.0f, false, 0, false, true, 0, 0, warming, 0, "LM", 0.0f, false, false, false},
        {"muting, still fading", muting, true, false, false, 0.5f, true, 0, false, true, 0, 0, muting, 0, "", 0.0f, false, false, false},
        {"warming, not wanted: abort", warming, false, false, false, 0.0f, false, 0, false, true, 0, 0, aborting, 0, "L", 0.0f, false, false, false},
        {"warming, offline with pre-render", warming, true, true, true, 0.0f, false, 0, false, true, 0, 0, active, 0, "LM", 1.0f, true, true, false},
        {"warming, planner's hold blocks the shortcut", warming, true, true, true, 0.0f, false, -1, true, true, 0, 0, warming, 0, "", 0.0f, false, false, false},
        {"warming, short of warmLen", warming, true, false, false, 0.0f, false, -1, false, true, 0, 0, warming, 0, "", 0.0f, false, false, false},
        {"warming, warm: fade in", warming, true, false, false, 0.0f, false, 0, false, true, 0, 0, active, 0, "", 1.0f, false, false, false},
        {"warming, warm with the hold: live at once", warming, true, false, false, 1.0f, false, 0, true, true, 0, 0, active, 0, "F", 1.0f, true, true, false},
        {"warming with a stale sub-state", warming, true, false, false, 0.0f, false, -1, false, true, 2, 0, warming, 0, "R", 0.0f, false, false, false},
        {"active, wanted", active, true, false, false, 1.0f, false, 0, false, true, 0, 0, active, 0, "", 1.0f, true, false, false},
        {"active, left while playing", active, false, false, false, 1.0f, false, 0, false, true, 0, 0, leaving, 0, "V", 1.0f, true, false, false},
        {"active, left while stopped", active, false, false, false, 1.0f, false, 0, false, false, 0, 0, off, 0, "L", 1.0f, true, false, false},
        {"active, left offline", active, false, false, true, 1.0f, false, 0, false, true, 0, 0, off, 0, "L", 1.0f, true, false, false},
        {"active, left in an underrun fade", active, false, false, false, 1.0f, false, 0, false, true, 1, 0, leaving, 0, "V", 1.0f, true, false, true},
        {"active, left in recovery", active, false, false, false, 1.0f, false, 0, false, true, 2, 0, leaving, 0, "VR", 1.0f, true, false, false},
        {"aborting, not wanted, settling", aborting, false, false, false, 0.0f, false, 0, false, true, 0, -1, aborting, 0, "", 0.0f, false, false, false},
        {"aborting, not wanted, settled", aborting, false, false, false, 0.0f, false, 0, false, true, 0, 0, off, 0, "", 1.0f, false, false, false},
        {"aborting, offline with pre-render", aborting, true, true, true, 0.0f, false, 0, false, true, 0, 0, active, 0, "LM", 1.0f, true, true, false},
        {"aborting, wanted again, muted", aborting, true, false, false, 0.0f, false, 0, false, true, 0, 0, warming, 0, "LM", 0.0f, false, false, false},
        {"aborting, wanted again, audible", aborting, true, false, false, 1.0f, false, 0, false, true, 0, 0, muting, 0, "", 0.0f, false, false, false},
        {"leaving, not yet through", leaving, false, false, false, 1.0f, false, 0, false, true, 0, -1, leaving, 0, "", 1.0f, true, false, false},
        {"leaving, through", leaving, false, false, false, 1.0f, false, 0, false, true, 0, 0, off, 0, "X", 1.0f, true, false, false},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        FullKitTransition t;
        setFullKitTimings(t, 44100.0);
        t.state = c.state;
        t.sub = c.sub;
        // At 44,100 Hz this gives 35,839 or 35,840, the two sides of the warm-up's limit. The row
        // that is one sample short must stay in warming.
        t.warmPos = c.warmPos < 0 ? t.warmLen - 1 : t.warmLen;
        t.preRenderHold = c.hold ? 1 : 0;
        // The position at which the state is over: 441 + 3,528 + 1,103 = 5,072 samples for
        // leaving, 3,528 for aborting. The other states get the settle length too, but their rows
        // do not test a position limit.
        const std::int64_t end = c.state == kitstate::leaving ? t.crossLen + t.settleLen + t.laneFadeLen : t.settleLen;
        // A negative pos gives the last position that still stays, anything else the first one
        // that moves on.
        t.pos = c.pos < 0 ? end - 1 : end;
        OutputGainRamp gain;
        gain.gainNow = gain.gainFrom = c.gainNow;
        // A ramping row is placed halfway through a fade to 0: position 110 of 221. A row at rest
        // has a ramp length of 0 and its target equal to its current gain, which is how a finished
        // ramp looks.
        gain.gainTo = c.ramping ? 0.0f : c.gainNow;
        gain.rampLen = c.ramping ? t.fadeLen : 0;
        gain.rampPos = c.ramping ? t.fadeLen / 2 : 0;
        EngineInputFade fade;
        FullKitStepInputs in;
        in.wanted = c.W;
        in.preRender = c.PR;
        in.offline = c.OFF;
        in.playing = c.playing;
        in.backlog = 3;  // blocks were fed: an idle restart has something to clear
        FullKitRequests req;
        stepFullKitTransition(t, gain, fade, in, req);
        EXPECT_EQ(t.state, c.next);
        EXPECT_EQ(t.sub, c.nextSub);
        EXPECT_EQ(requestLetters(req), c.requests);
        EXPECT_EQ(gain.gainTo, c.gainTo);
        // True for a gain that was already resting at 1 as well as for one set there by the step,
        // so rows in which nothing moves also expect true. A fade in that has just begun has the
        // target 1 but a ramp length above 0, and gives false.
        EXPECT_EQ(gain.rampLen == 0 && gain.gainNow == 1.0f, c.jumped);
        EXPECT_EQ(t.modelLive != 0, c.live);
        EXPECT_EQ(t.leaveHold != 0, c.leaveHold);
        if (t.state != c.state) {
            EXPECT_EQ(t.pos, 0) << "a change of state starts its count again";
        }
    }
}

// Covers the condition behind the letter I: blocks have been fed (backlog above 0) and no restart
// is pending (blocked false). Each of the first two rows breaks one half of it, the third meets
// both.
TEST(FullKitTransitionStep, AnOfflineEntryRestartsAnIdleModelOnlyWhenItHasBeenFedAndNoRestartIsPending)
{
    for (const auto& [backlog, pending, expected] : {std::tuple{0u, false, ""}, std::tuple{3u, true, ""}, std::tuple{3u, false, "I"}}) {
        FullKitTransition t;
        setFullKitTimings(t, 48000.0);
        OutputGainRamp gain;
        FullKitStepInputs in;
        in.wanted = in.offline = true;
        in.backlog = backlog;
        in.blocked = pending;
        FullKitRequests req;
        // A temporary is accepted as the engine fade, so the step can read the fade but not change
        // the caller's. That is why it asks for a release through the requests, which the caller
        // has to carry out.
        stepFullKitTransition(t, gain, EngineInputFade{}, in, req);
        EXPECT_EQ(t.state, kitstate::active);
        EXPECT_EQ(req.restartWhenIdle != 0 ? std::string("I") : std::string(), expected);
        // Without a pre-render, the offline entry must not ask for the immediate restart. In the
        // step table that request comes with the pre-render shortcut.
        EXPECT_EQ(req.modelRestart, 0);
    }
}

TEST(FullKitBlockFlags, FollowTheStateAndItsPosition)
{
    FullKitTransition t;
    setFullKitTimings(t, 44100.0);
    // Puts the machine at a given state and position and returns the flags of a 512-sample block
    // starting there. laneFadeStarted is cleared each time, because an earlier probe may have set
    // it and would hide the lane fade from the next one.
    const auto at = [&](int state, std::int64_t pos, int sub = 0) {
        t.state = state;
        t.pos = pos;
        t.sub = sub;
        t.laneFadeStarted = 0;
        return fullKitBlockFlags(t, 512);
    };
    FullKitBlockFlags f = at(kitstate::muting, 0);
    // Adding the flags checks five of them at once: the sum is 0 when each flag is 0, so a muting
    // block still runs without the model path.
    EXPECT_EQ(f.modelPath + f.exchange + f.stemsAudible + f.steady + f.stemsWanted, 0);
    f = at(kitstate::warming, 0);
    EXPECT_TRUE(f.modelPath && f.exchange && f.stemsWanted && !f.stemsAudible && !f.steady);
    f = at(kitstate::active, 0);
    EXPECT_TRUE(f.modelPath && f.exchange && f.stemsAudible && f.steady && !f.stemRestart);
    f = at(kitstate::active, 0, kitsub::underrunFade);
    EXPECT_TRUE(!f.steady && f.stemRestart);
    f = at(kitstate::active, 0, kitsub::recovery);
    EXPECT_TRUE(f.steady && !f.stemRestart);
    // Leaving: the exchange and the stems last for the crossfade.
    f = at(kitstate::leaving, t.crossLen - 1);
    // The block's start position decides. A block starting at 440, the crossfade's last sample,
    // still exchanges and has audible stems although most of it lies beyond; one starting at 441
    // does neither but stays on the model path.
    EXPECT_TRUE(f.modelPath && f.exchange && f.stemsAudible && f.leaving && !f.steady);
    f = at(kitstate::leaving, t.crossLen);
    EXPECT_TRUE(f.modelPath && !f.exchange && !f.stemsAudible);
    // The lane fade starts in the block that passes crossLen + settleLen, once.
    f = at(kitstate::leaving, t.crossLen + t.settleLen - 512);
    // The limit is 441 + 3,528 = 3,969. A block starting at 3,457 ends exactly on it and does not
    // start the fade; one starting at 3,458 ends at 3,970 and does.
    EXPECT_FALSE(f.laneFadeOut);
    f = at(kitstate::leaving, t.crossLen + t.settleLen - 511);
    EXPECT_TRUE(f.laneFadeOut);
    // Asking again at the same position gives false, so the first call has recorded the start in
    // the machine. The flags therefore have to be taken once per block: a second call would lose
    // the fade.
    EXPECT_FALSE(fullKitBlockFlags(t, 512).laneFadeOut);
    // The stem copies: only in the last copyWin of the warm-up.
    t.state = kitstate::warming;
    // The window opens at 35,840 - 8,820 = 27,020. A block starting at 26,508 ends exactly there
    // and copies nothing, while one starting a sample later reaches into the window and copies.
    t.warmPos = t.warmLen - t.copyWin - 512;
    EXPECT_FALSE(fullKitBlockFlags(t, 512).copyStems);
    t.warmPos += 1;
    EXPECT_TRUE(fullKitBlockFlags(t, 512).copyStems);
}

// The machine as the block render runs it, one block at a time: the step and
// its flags, the sub-states, the underrun check after the exchange, the
// engine fade, the end of the block and the output gain.
class TransitionRoad : public ::testing::Test {
protected:
    double rate = 44100.0;
    std::int32_t block = 512;
    FullKitTransition t;
    OutputGainRamp gain;
    EngineInputFade fade;
    // A block of ones passed through the output gain, so each sample holds the gain that was
    // applied to it.
    std::vector<float> out;
    // Samples run so far, counted at the end of a block. During a test, time - block is the start
    // of the block just run.
    std::int64_t time = 0;
    FullKitRequests lastRequests;
    FullKitBlockFlags lastFlags;

    void SetUp() override
    {
        setFullKitTimings(t, rate);
        out.assign(static_cast<std::size_t>(block), 1.0f);
    }

    // One block: W, offline, pre-render available, playing, whether the stems were valid.
    void run(bool W, bool valid = true, bool OFF = false, bool PR = false, bool playing = true)
    {
        // Requests start empty in each block and are gathered from the step, the sub-state and the
        // underrun check before they are carried out. They are kept in lastRequests, so a test
        // sees those of the latest block alone.
        FullKitRequests req;
        FullKitStepInputs in;
        in.wanted = W;
        in.offline = OFF;
        in.preRender = PR;
        in.playing = playing;
        stepFullKitTransition(t, gain, fade, in, req);
        // Taken before the sub-state moves and before the underrun check, so the flags describe
        // the block as it began. A block that turns to recovery is therefore still reported as not
        // steady.
        lastFlags = fullKitBlockFlags(t, block);
        stepActiveSubState(t, fade.done(), false, block, req);
        const bool exchanged = lastFlags.exchange != 0;
        // Has to follow the flags, since it needs to know whether this block exchanged and got
        // valid stems. An underrun found here changes the sub-state now but the flags from the
        // next block on.
        checkFullKitUnderrun(t, OFF, exchanged && valid, req);
        if (req.engineFadeRelease)
            releaseEngineFade(fade);
        if (req.engineFadeStart)
            startEngineFade(fade, 0, t.fadeLen);
        // Advancing after a start lets a new fade use up the current block. 221 samples fit into
        // 512, so fade.done() is already true when the next block asks.
        advanceEngineFade(fade, block);
        FullKitBlockEnd end;
        end.frames = block;
        // Stems count as valid only if the block exchanged at all; the valid argument has no
        // effect in a state without an exchange, such as muting.
        end.stemsValid = exchanged && valid;
        end.realtime = !OFF;
        end.stemsInPlace = t.state == kitstate::active && exchanged && valid && fade.enabled == 0;
        endFullKitBlock(t, gain, end);
        // The gain is applied in place, so the ones have to be written anew. Otherwise a muted
        // block would leave zeros behind and later blocks would read as silent at any gain.
        std::fill(out.begin(), out.end(), 1.0f);
        applyOutputGain(gain, out.data(), nullptr, block);
        lastRequests = req;
        time += block;
    }
    // Milliseconds to samples, with the fraction cut off: 500 ms at 44,100 Hz is 22,050.
    std::int64_t ms(double v) const { return static_cast<std::int64_t>(v * rate / 1000.0); }
};

TEST_F(TransitionRoad, SwitchingInFadesOutWarmsUpOnValidStemsAndFadesBackIn)
{
    run(true);
    EXPECT_EQ(t.state, kitstate::muting);
    EXPECT_EQ(out.back(), 0.0f) << "the 5 ms fade (221 samples) ends inside the first block";
    run(true, false);
    EXPECT_EQ(t.state, kitstate::warming);
    EXPECT_TRUE(lastRequests.modelRestart && lastRequests.laneReset);
    // Taken at the end of the first warming block. That block had no valid stems, so the warm-up
    // count is still 0 here.
    const std::int64_t warmStart = time;
    // Blocks without valid stems do not count towards the warm-up.
    for (int i = 0; i < 10; ++i)
        run(true, false);
    EXPECT_EQ(t.warmPos, 0);
    while (t.state == kitstate::warming) {
        run(true);
        // The block that leaves warming already fades in and ends at gain 1, so silence is asked
        // only of blocks that are still warming when they end.
        if (t.state == kitstate::warming) {
            EXPECT_EQ(out.back(), 0.0f) << "muted while warming up";
        }
        // Ends the test if the state stops moving on; without a bound the loop would run forever.
        ASSERT_LT(time, warmStart + 10 * t.warmLen);
    }
    EXPECT_EQ(t.state, kitstate::active);
    EXPECT_GE(t.warmPos, t.warmLen);
    // The 11 blocks taken off are the ten without stems and the one that turned active, whose step
    // found the count complete. What remains is 70 blocks of 512, exactly 35,840 samples.
    EXPECT_EQ(time - warmStart - 11 * block, (t.warmLen + block - 1) / block * block) << "35,840 samples of valid stems";
    EXPECT_EQ(gain.gainTo, 1.0f);
    EXPECT_EQ(t.counters.warmUpsCompleted, 1u);
    // The fade back in runs 5 ms with the stems in place; then the model is live.
    EXPECT_GT(out.front(), 0.0f);
    // An even ramp over 221 samples rises by about 0.0045 per sample, so the first sample has to
    // be close to 0 but no longer silent.
    EXPECT_LT(out.front(), 0.01f);
    EXPECT_EQ(out.back(), 1.0f);
    EXPECT_EQ(t.modelLive, 1);
}

TEST_F(TransitionRoad, OfflineWithThePreRenderGoesStraightToActiveAtFullGain)
{
    run(true, true, true, true);
    EXPECT_EQ(t.state, kitstate::active);
    // The very first sample is at full gain, so the shortcut neither mutes nor ramps.
    EXPECT_EQ(out.front(), 1.0f);
    EXPECT_EQ(t.modelLive, 1);
    EXPECT_EQ(t.counters.offlineShortcuts, 1u);
    EXPECT_EQ(t.counters.warmUpsStarted, 0u);
}

TEST_F(TransitionRoad, LeavingDuringTheWarmUpAbortsThenComesBackAfterTheSettleTime)
{
    run(true);
    run(true);
    ASSERT_EQ(t.state, kitstate::warming);
    run(true);
    run(false);
    EXPECT_EQ(t.state, kitstate::aborting);
    EXPECT_TRUE(lastRequests.laneReset);
    // The end of the aborting block, when the position already stands at 512.
    const std::int64_t abortAt = time;
    while (t.state == kitstate::aborting) {
        run(false);
        ASSERT_LT(time, abortAt + 4 * t.settleLen);
    }
    EXPECT_EQ(t.state, kitstate::off);
    // 80 ms: the first block that starts settleLen or more after the abort block's start.
    EXPECT_EQ(time - abortAt, (t.settleLen + block - 1) / block * block);
    EXPECT_EQ(gain.gainTo, 1.0f);
    run(false);
    EXPECT_EQ(out.back(), 1.0f);
}

TEST_F(TransitionRoad, LeavingWhilePlayingCrossesFadesTheLanesThenStops)
{
    run(true, true, true, true);  // active at once
    ASSERT_EQ(t.state, kitstate::active);
    run(false);
    EXPECT_EQ(t.state, kitstate::leaving);
    EXPECT_TRUE(lastRequests.voiceReset);
    EXPECT_TRUE(lastFlags.stemsAudible) << "the crossfade starts on the stems";
    // The start of the block that began leaving, which is position 0 of the state.
    const std::int64_t leftAt = time - block;
    std::int64_t fadeStart = -1;
    while (t.state == kitstate::leaving) {
        const std::int64_t blockStart = time;
        run(false);
        // A later flagged block would overwrite the start. The next one begins at 4,096, past the
        // limit of 3,969, so a fade flagged twice fails the check below.
        if (lastFlags.laneFadeOut)
            fadeStart = blockStart;
        ASSERT_LT(time, leftAt + ms(1000));
    }
    EXPECT_EQ(t.state, kitstate::off);
    EXPECT_TRUE(lastRequests.laneFadeReset);
    const std::int64_t span = t.crossLen + t.settleLen + t.laneFadeLen;  // 10 + 80 + 25 ms
    // The span is 5,072 samples, and the first block start not below it is 10 x 512 = 5,120. The
    // last block is taken off because time already includes the one that turned off.
    EXPECT_EQ(time - block - leftAt, (span + block - 1) / block * block) << "off in the first block that starts past it";
    // The lanes fade in the block that passes 10 + 80 ms.
    ASSERT_GE(fadeStart, 0);
    // The fade's block starts at 3,584 and ends at 4,096, on either side of 3,969.
    EXPECT_LE(fadeStart - leftAt, t.crossLen + t.settleLen);
    EXPECT_GT(fadeStart - leftAt + block, t.crossLen + t.settleLen);
    EXPECT_EQ(out.back(), 1.0f) << "the output gain never moves while leaving";
}

TEST_F(TransitionRoad, LeavingWhileStoppedIsOffAtOnce)
{
    run(true, true, true, true);
    run(false, true, false, false, false);
    EXPECT_EQ(t.state, kitstate::off);
    EXPECT_TRUE(lastRequests.laneReset);
    // Leaving while stopped skips the leaving state, and the counter stays at 0.
    EXPECT_EQ(t.counters.leaves, 0u);
}

TEST_F(TransitionRoad, OneBlockWithoutStemsFadesRecoversAndIsBackWithinHalfASecond)
{
    run(true, true, true, true);
    // The entry was made offline. A real-time block with valid stems comes first, so that the
    // missing stems hit a model that is live in real time.
    run(true);  // realtime now, live
    ASSERT_EQ(t.modelLive, 1);
    run(true, false);
    EXPECT_EQ(t.sub, kitsub::underrunFade);
    EXPECT_EQ(t.counters.underrunEpisodes, 1u);
    EXPECT_EQ(t.underrunNow, 1);
    run(true);  // the engine fade (5 ms, no lane latency) is done: recovery
    EXPECT_EQ(t.sub, kitsub::recovery);
    EXPECT_FALSE(lastFlags.steady) << "the block it becomes 2 is not steady";
    const std::int64_t recoverAt = time;
    while (t.sub != kitsub::normal) {
        run(true);
        EXPECT_TRUE(lastFlags.steady);
        ASSERT_LT(time, recoverAt + ms(2000));
    }
    // One block is allowed on top of the 22,050 samples, because the sub-state changes only at
    // block steps.
    EXPECT_LE(time - recoverAt, ms(500) + block);
    // The request belongs to the block that returned to normal, the last one run by the loop.
    EXPECT_TRUE(lastRequests.engineFadeRelease);
    EXPECT_EQ(t.state, kitstate::active);
    EXPECT_EQ(t.counters.underrunEpisodes, 1u);
}

// The reset mutes only when the model is wanted, has not failed, is not offline and is running or
// starting. In the other rows the gain goes to 1, so the input is not left silent while no model
// is on its way.
TEST(FullKitTransitionReset, WhileThePathIsOffTheGainGoesWhereTheModelWillBe)
{
    struct Case {
        const char* name;
        bool W, failed, offline, running, starting;
        float target;
        bool mute;
    };
    const Case cases[] = {
        {"not wanted", false, false, false, true, false, 1.0f, false},
        {"wanted, running", true, false, false, true, false, 0.0f, true},
        {"wanted, starting", true, false, false, false, true, 0.0f, true},
        {"wanted, idle", true, false, false, false, false, 1.0f, false},
        {"wanted, failed: the plain input", true, true, false, false, false, 1.0f, false},
        {"wanted, offline", true, false, true, true, false, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullKitTransition t;
        setFullKitTimings(t, 48000.0);
        // Starting from active, in recovery and live makes the three checks after the reset
        // meaningful; a fresh machine could pass them without being reset.
        t.state = kitstate::active;
        t.sub = kitsub::recovery;
        t.modelLive = 1;
        OutputGainRamp gain;
        gain.gainNow = gain.gainFrom = gain.gainTo = 0.0f;  // muted before
        EngineInputFade fade;
        startEngineFade(fade, 0, 10);
        // Runs the 10-sample fade well past its end, so the reset meets a fade that has finished
        // but has not been released.
        advanceEngineFade(fade, 100);
        // Filled by position from five flags of the same type, so their order has to match the
        // struct's: wanted, failed, offline, running, starting.
        FullKitResetInputs in{c.W, c.failed, c.offline, c.running, c.starting};
        EXPECT_EQ(resetFullKitTransition(t, gain, fade, in), c.mute);
        EXPECT_EQ(t.state, kitstate::off);
        EXPECT_EQ(t.sub, kitsub::normal);
        EXPECT_EQ(t.modelLive, 0);
        EXPECT_EQ(gain.gainTo, c.target);
        // The gain starts at 0, so a target of 0 needs no ramp, while a target of 1 gets the usual
        // fade of 240 samples at 48,000 Hz.
        EXPECT_EQ(gain.rampLen, c.target == 0.0f ? 0 : t.fadeLen) << "a ramp to the target (none when there)";
        EXPECT_EQ(fade.held, 1) << "the engine fade is released";
    }
}

}  // namespace
}  // namespace kv6::render
