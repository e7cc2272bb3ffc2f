// The hosted plug-in's capture for a save: the message thread asked directly,
// the 150 ms meeting with an open editor off it, and the events of both.
#include "state/save/HostedCapture.h"

#include "audio/LogLines.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kv6::state;

namespace {

// Drives captureHostedPlugin through hooks that are lambdas over this fixture's fields, so a test
// picks the thread, the editor and the answer by setting members before the call. On the message
// thread captureNow fills the state. Off it a job is posted to refresh the snapshot if the editor
// is open, then the snapshot is copied and the current enabled flag and output values are laid
// over it. One log object goes into all the calls of a test, so the events that are limited in
// number can be counted across calls.
struct HostedCapture : ::testing::Test {
    HostedCaptureHooks hooks;
    HostedCaptureLog log;
    bool messageThread = false;
    bool editorOpen = true;
    bool answer = true;  // the message thread runs the posted job at once
    std::uint32_t now = 1000;
    int refreshes = 0;
    int captures = 0;
    std::vector<float> snapshotOutputs{1, 2, 3};

    void SetUp() override
    {
        kv6::diag::testhooks::reset();
        hooks.takeStored = [](HostedPluginState&) { return false; };
        hooks.onMessageThread = [this] { return messageThread; };
        hooks.captureNow = [this](HostedPluginState& s) {
            ++captures;
            s.present = 1;
        };
        hooks.editorOpen = [this] { return editorOpen; };
        // With answer false the job is dropped but the post still reports success, which is how a
        // test gets a timeout.
        hooks.post = [this](std::function<void()> job) {
            if (answer)
                job();
            return true;
        };
        hooks.refreshSnapshot = [this] { ++refreshes; };
        hooks.copySnapshot = [this](HostedPluginState& s) {
            s.present = 1;
            s.outputValues = snapshotOutputs;
            return true;
        };
        hooks.enabled = [] { return std::uint8_t{1}; };
        hooks.currentOutputs = [](std::vector<float>& v) { v.assign(30, 9.0f); };
        hooks.nowMs = [this] { return now; };
        // Keeps the real wait short; nowMs is a separate, settable clock, so the log interval
        // passes without sleeping.
        hooks.waitMs = 20;
    }
};

}  // namespace

TEST_F(HostedCapture, MessageThreadCapturesDirectly)
{
    messageThread = true;
    HostedPluginState s;
    captureHostedPlugin(s, hooks, log);
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(kv6::test::eventLines(0x0916).empty());
}

TEST_F(HostedCapture, StoredStateWinsOverTheInstance)
{
    hooks.takeStored = [](HostedPluginState& s) {
        s.identifier = "stored";
        return true;
    };
    HostedPluginState s;
    captureHostedPlugin(s, hooks, log);
    EXPECT_EQ(s.identifier, "stored");
    EXPECT_EQ(refreshes, 0);
}

TEST_F(HostedCapture, OffThreadMeetingRefreshesTheSnapshot)
{
    HostedPluginState s;
    captureHostedPlugin(s, hooks, log);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(s.enabled, 1);
    // Only the values the state holds are overwritten, at most 24.
    EXPECT_EQ(s.outputValues, (std::vector<float>{9, 9, 9}));
    EXPECT_EQ(kv6::test::eventLines(0x0916), std::vector<std::string>{"D 0x0916 1"});
    EXPECT_TRUE(kv6::test::eventLines(0x0917).empty());

    // Logged on the first off-thread capture only.
    snapshotOutputs.assign(40, 0.0f);
    captureHostedPlugin(s, hooks, log);
    EXPECT_EQ(kv6::test::eventLines(0x0916).size(), 1u);
    // The snapshot has 40 values and the hook offers 30, so 24 nines can only come from the cap.
    EXPECT_EQ(std::count(s.outputValues.begin(), s.outputValues.end(), 9.0f), 24);
}

TEST_F(HostedCapture, ClosedEditorMeansNoWaitAndEventWithZero)
{
    editorOpen = false;
    HostedPluginState s;
    captureHostedPlugin(s, hooks, log);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(kv6::test::eventLines(0x0916), std::vector<std::string>{"D 0x0916 0"});
    EXPECT_EQ(s.present, 1);  // the previous snapshot is saved
}

TEST_F(HostedCapture, TimeoutsLogAtMostOnceInThirtySeconds)
{
    answer = false;
    // The interval counts from the last logged timeout, not the last timeout: 30999 is 29999 ms
    // after 1000 and stays silent, 31000 is exactly 30000 ms after it and logs, and 61000 is 30000
    // ms after 31000.
    const std::pair<std::uint32_t, std::size_t> steps[] = {
        {1000, 1}, {20000, 1}, {30999, 1}, {31000, 2}, {40000, 2}, {61000, 3}};
    for (const auto& [at, lines] : steps) {
        now = at;
        HostedPluginState s;
        captureHostedPlugin(s, hooks, log);
        EXPECT_EQ(kv6::test::eventLines(0x0917).size(), lines) << at;
        EXPECT_EQ(s.present, 1) << at;  // the previous snapshot after a timeout
    }
    // The event says 150 although waitMs is 20 here, so its number does not follow the hook.
    EXPECT_EQ(kv6::test::eventLines(0x0917)[0], "D 0x0917 150");
}

TEST_F(HostedCapture, InvalidSnapshotLeavesTheState)
{
    hooks.copySnapshot = [](HostedPluginState&) { return false; };
    HostedPluginState s;
    s.outputValues = {5};
    captureHostedPlugin(s, hooks, log);
    // The enabled hook would give 1, so 0 shows that no current values are laid over a state
    // without a snapshot.
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(s.outputValues, std::vector<float>{5});
}
