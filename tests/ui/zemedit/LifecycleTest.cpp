// The overlay's construction and destruction as the host sees them: the hooks it calls
// in order (a recording record that logs "name(args)"), its timers, the visualisation
// client it adds once, and an AUTO-SORT worker joined before the model goes.
#include "OverlayFixture.h"

#include "ui/viz/K6VizService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kv6::test::zem {
namespace {

class Lifecycle : public WidgetTest {};

struct HookLog {
    std::vector<std::string> entries;
    ui::viz::K6VizService viz;
    const ui::zemedit::ZemEditOverlay* overlay = nullptr;

    bool registered() const
    {
        return std::find(viz.clients.begin(), viz.clients.end(), overlay) != viz.clients.end();
    }
    // The record: each hook logs its call, with whether the overlay is a viz client then.
    ZemEditDeps deps(const std::string& path)
    {
        ZemEditDeps d = depsFor(path);
        d.viz = &viz;
        d.setUnsavedEdits = [this](bool on) { entries.push_back(std::string("setUnsavedEdits(") + (on ? "true" : "false") + ")"); };
        d.armPlayedFeed = [this](bool on) {
            entries.push_back(std::string("armPlayedFeed(") + (on ? "true" : "false") + ")" +
                              (registered() ? " client" : ""));
        };
        d.liveLevelEnd = [this](int slot, bool commit) {
            entries.push_back("liveLevelEnd(" + std::to_string(slot) + ", " + (commit ? "true" : "false") + ")");
        };
        return d;
    }
};

TEST_F(Lifecycle, ConstructionStepsInOrder)
{
    HookLog log;
    ZemEditDeps d = log.deps(writeZemKit(spreadKit(4)));
    d.resumed = true;  // a new kit: unsaved during construction
    d.userZemsFolder = "/tmp/zems";
    auto o = std::make_unique<ZemEditOverlay>(std::move(d));
    log.overlay = o.get();
    // Steps 11 (the unsaved state), 13 (the played feed, not yet a client), 14 (the client).
    EXPECT_EQ(log.entries, (std::vector<std::string>{"setUnsavedEdits(true)", "armPlayedFeed(true)"}));
    EXPECT_TRUE(log.registered());
    // Step 12 and 15: the snapshot timer at 500 ms, the sort poll at 100 ms.
    EXPECT_TRUE(o->snapshotTimer.isTimerRunning());
    EXPECT_EQ(o->snapshotTimer.getTimerInterval(), 500);
    EXPECT_TRUE(o->sortPollTick.isTimerRunning());
    EXPECT_EQ(o->sortPollTick.getTimerInterval(), 100);
    EXPECT_FALSE(o->captureTimer.isTimerRunning());
    EXPECT_EQ(o->getTitle(), "Kit editor");
    EXPECT_EQ(std::count(log.viz.clients.begin(), log.viz.clients.end(), o.get()), 1);
    // A client added twice stays one client.
    log.viz.addClient(o.get());
    EXPECT_EQ(std::count(log.viz.clients.begin(), log.viz.clients.end(), o.get()), 1);

    log.entries.clear();
    o.reset();
    // Destruction: out of the viz list before the feed is disarmed, the unsaved state
    // cleared once, nothing else.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"armPlayedFeed(false)", "setUnsavedEdits(false)"}));
    EXPECT_TRUE(log.viz.clients.empty());
}

TEST_F(Lifecycle, TimersFollowTheHooks)
{
    const std::string path = writeZemKit(spreadKit(2));
    {
        auto o = std::make_unique<ZemEditOverlay>(depsFor(path));
        EXPECT_FALSE(o->snapshotTimer.isTimerRunning());  // neither hook
        EXPECT_TRUE(o->sortPollTick.isTimerRunning());
    }
    ZemEditDeps d = depsFor(path);
    d.runSnapshot = [](ui::zemedit::logic::SnapshotJob, std::function<void(const std::string&)>) {};
    d.liveLane = true;
    auto o = std::make_unique<ZemEditOverlay>(std::move(d));
    EXPECT_EQ(o->snapshotTimer.getTimerInterval(), 30);
    // A clean kit reports nothing, at construction or at destruction.
    HookLog log;
    ZemEditDeps clean = log.deps(path);
    auto c = std::make_unique<ZemEditOverlay>(std::move(clean));
    c.reset();
    EXPECT_EQ(std::count(log.entries.begin(), log.entries.end(), "setUnsavedEdits(false)"), 0);
    EXPECT_EQ(std::count(log.entries.begin(), log.entries.end(), "setUnsavedEdits(true)"), 0);
}

TEST_F(Lifecycle, AWorkerStillRunningIsJoinedBeforeTheModelGoes)
{
    HookLog log;
    ZemEditDeps d = log.deps(writeZemKit(spreadKit(4)));
    d.resumed = true;
    d.userZemsFolder = "/tmp/zems";
    auto o = std::make_unique<ZemEditOverlay>(std::move(d));
    std::mutex lock;
    std::condition_variable latch;
    bool started = false;
    std::size_t samplesSeen = 0;
    auto work = std::make_shared<logic::HitSortWork>();
    o->hitSortWork = work;
    const auto* model = &o->viewModel.model;
    o->hitSortThread = std::thread([&, work, model] {
        {
            std::lock_guard<std::mutex> hold(lock);
            started = true;
        }
        latch.notify_all();
        while (!work->cancel.load())
            std::this_thread::yield();
        // Still alive: the destructor waits for this read.
        samplesSeen = model->samples.size();
        std::lock_guard<std::mutex> hold(lock);
        log.entries.push_back("worker ended");
    });
    {
        std::unique_lock<std::mutex> wait(lock);
        latch.wait(wait, [&] { return started; });
    }
    log.entries.clear();
    o.reset();
    EXPECT_EQ(samplesSeen, 4u);
    EXPECT_EQ(log.entries,
              (std::vector<std::string>{"worker ended", "armPlayedFeed(false)", "setUnsavedEdits(false)"}));
}

}  // namespace
}  // namespace kv6::test::zem
