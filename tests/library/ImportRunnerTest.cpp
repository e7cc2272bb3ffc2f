// The import runner with its real thread: one runner per process while it is
// held, one job at a time, the outcome taken once, new kits queued at the
// registered hubs, and a job that will not stop is left to finish, never killed.
#include "library/hub/LibraryServices.h"

#include "audio/sources/AudioFiles.h"
#include "Folders.h"
#include "ResamplerInstalled.h"
#include "runtime/Paths.h"
#include "support/DrumWav.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <deque>

namespace kv6::core {
namespace {

// A reader that holds each call until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;

    fmt::Result<lib::WavData> read(const std::string& path)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        return fmt::makeError(fmt::ErrorCode::ReadIo, "held: " + path);
    }
    bool waitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Waits (without spinning on the runner's progress) until the job has ended.
bool waitIdle(ImportRunner& runner)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runner.progress().running) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

LibraryHubEnv quietEnv()
{
    LibraryHubEnv env;
    env.nowMs = [] { return 1000u; };
    env.stopWaitMs = 5000;
    return env;
}

TEST(ImportRunner, OneRunnerPerProcessWhileHeld)
{
    auto first = acquireImportRunner();
    auto second = acquireImportRunner();
    EXPECT_EQ(first, second);
    std::weak_ptr<ImportRunner> old = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(old.expired());
    auto fresh = acquireImportRunner();
    EXPECT_FALSE(fresh->progress().running);
    EXPECT_EQ(fresh->jobId(), 0u);
    fresh->requestStop();  // idle: nothing changes
    EXPECT_FALSE(fresh->progress().stopRequested);
}

TEST(ImportRunner, RunsOneJobAtATimeAndHandsItsOutcomeOnce)
{
    auto gate = std::make_shared<Gate>();
    ImportAudioIo io;
    io.readAudio = [gate](const std::string& path) { return gate->read(path); };
    auto runner = acquireImportRunner(io);
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    test::writeDrumWav(juce::File(pathJoin(in, "Set/k.wav")), 4800, 1, 48000.0);

    runner->startImport({{pathJoin(in, "Set")}, lib, {}});
    EXPECT_EQ(runner->jobId(), 1u);
    ASSERT_TRUE(gate->waitEntered(1));
    const auto during = runner->progress();
    EXPECT_TRUE(during.running);
    EXPECT_FALSE(during.scanning);
    EXPECT_EQ(during.total, 1u);
    // A drop while the job runs changes nothing, now or when the job ends.
    runner->startImport({{pathJoin(in, "Other")}, lib, {}});
    EXPECT_EQ(runner->jobId(), 1u);
    EXPECT_EQ(runner->progress().total, 1u);
    gate->release();
    ASSERT_TRUE(waitIdle(*runner));
    auto outcome = runner->takeOutcome();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, 411);  // no sample of the set could be read
    EXPECT_FALSE(runner->takeOutcome().has_value());
    EXPECT_EQ(runner->jobId(), 1u);

    // The next job counts up and starts from zero.
    runner->startImport({{pathJoin(in, "Set")}, lib, {}});
    EXPECT_EQ(runner->jobId(), 2u);
    ASSERT_TRUE(waitIdle(*runner));
    ASSERT_TRUE(runner->takeOutcome().has_value());
}

TEST(ImportRunner, NewKitsAreQueuedAtEveryLiveHubOnce)
{
    const std::string dir = test::makeTempDir("hub");
    auto hub = std::make_shared<LibraryIndexHub>(pathJoin(dir, "a.kvidx"), pathJoin(dir, "a.kvfav"), quietEnv());
    auto gone = std::make_shared<LibraryIndexHub>(pathJoin(dir, "b.kvidx"), pathJoin(dir, "b.kvfav"), quietEnv());
    hub->core->requestReindex("/already/queued.zem");
    ImportAudioIo io;
    io.readAudio = [](const std::string& path) { return readAudioFile(path); };
    auto runner = acquireImportRunner(io);
    EXPECT_TRUE(runner->registerHub(hub));
    EXPECT_FALSE(runner->registerHub(hub));
    EXPECT_TRUE(runner->registerHub(gone));
    EXPECT_FALSE(runner->registerHub(nullptr));
    gone.reset();  // never unregistered: skipped and dropped

    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    const std::string kit = pathJoin(lib, "Set.zem");
    test::writeDrumWav(juce::File(pathJoin(in, "Set/k.wav")), 4800, 1, 48000.0);
    runner->startImport({{pathJoin(in, "Set")}, lib, {}});
    ASSERT_TRUE(waitIdle(*runner));
    auto outcome = runner->takeOutcome();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->created, std::vector<std::string>{kit}) << outcome->message;
    const std::lock_guard<std::mutex> lock(hub->core->mutex);
    EXPECT_EQ(hub->core->reindexQueue, (std::vector<std::string>{"/already/queued.zem", kit}));
}

TEST(ImportRunner, AnEditorsHoldsAttachAndRegisterForTheirLifetimeOnly)
{
    const std::string dir = test::makeTempDir("holds");
    auto hub = std::make_shared<LibraryIndexHub>(pathJoin(dir, "a.kvidx"), pathJoin(dir, "a.kvfav"), quietEnv());
    auto runner = acquireImportRunner();
    {
        // A hub nobody registered: the link registers it and takes it back.
        HubAttachment attached(hub);
        ImportRunnerLink link(runner, hub);
        EXPECT_TRUE(link.registered);
        EXPECT_EQ(hub->core->clientCount.load(), 1);
        ASSERT_NE(attached.client, nullptr);
    }
    EXPECT_EQ(hub->core->clientCount.load(), 0);
    EXPECT_TRUE(runner->registerHub(hub));  // it was taken back
    {
        // Registered by someone else first (the processor): it stays after the link.
        ImportRunnerLink link(runner, hub);
        EXPECT_FALSE(link.registered);
    }
    EXPECT_FALSE(runner->registerHub(hub));
    runner->unregisterHub(hub);
    // Without a hub or a runner the holds do nothing.
    HubAttachment none(nullptr);
    EXPECT_EQ(none.client, nullptr);
    ImportRunnerLink alone(runner, nullptr);
    EXPECT_FALSE(alone.registered);
    ImportRunnerLink empty(nullptr, hub);
    EXPECT_FALSE(empty.registered);
}

// A message thread the test runs itself: the hub posts, the test drains.
struct PostQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;

    void post(std::function<void()> job)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        changed.notify_all();
    }
    // Runs posted jobs here until the predicate holds or 30 s pass.
    template <typename Pred>
    bool drainUntil(Pred pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::deque<std::function<void()>> now;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                                   [&] { return !jobs.empty(); });
                now.swap(jobs);
            }
            for (auto& job : now)
                job();
            if (pred())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
        }
    }
};

TEST(ImportRunner, AnImportedKitAppearsInTheHubsNextSnapshot)
{
    const test::library::ResamplerInstalled resampler;
    const std::string dir = test::makeTempDir("hub"), in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    auto posts = std::make_shared<PostQueue>();
    LibraryHubEnv env = quietEnv();
    env.post = [posts](std::function<void()> job) { posts->post(std::move(job)); };
    std::atomic<unsigned> clock{1000};
    env.nowMs = [&clock] { return clock.fetch_add(100); };
    auto hub = std::make_shared<LibraryIndexHub>(pathJoin(dir, "library.kvidx"), pathJoin(dir, "library.kvfav"), env);
    auto client = hub->attach();
    std::vector<std::string> seen;
    {
        const std::lock_guard<std::mutex> lock(client->mutex);
        client->callback = [&seen](const lib::IndexSnapshot& s) {
            seen.clear();
            if (s.records != nullptr)
                for (const auto& r : *s.records)
                    seen.push_back(r.path);
        };
    }
    hub->core->setLibraryLocations({lib}, client);

    ImportAudioIo io;
    io.readAudio = [](const std::string& path) { return readAudioFile(path); };
    auto runner = acquireImportRunner(io);
    runner->registerHub(hub);
    test::writeDrumWav(juce::File(pathJoin(in, "Snares/snare.wav")), 4800, 1, 44100.0);
    runner->startImport({{pathJoin(in, "Snares")}, lib, {}});
    ASSERT_TRUE(waitIdle(*runner));
    auto outcome = runner->takeOutcome();
    ASSERT_TRUE(outcome.has_value());
    const std::string kit = pathJoin(lib, "Snares.zem");
    ASSERT_EQ(outcome->created, std::vector<std::string>{kit}) << outcome->message;
    EXPECT_TRUE(posts->drainUntil([&] { return std::find(seen.begin(), seen.end(), kit) != seen.end(); }));
    const auto snapshot = hub->latestSnapshot();
    ASSERT_NE(snapshot.records, nullptr);
    const auto record = std::find_if(snapshot.records->begin(), snapshot.records->end(),
                                     [&](const lib::IndexRecord& r) { return r.path == kit; });
    ASSERT_NE(record, snapshot.records->end());
    EXPECT_EQ(record->drumType, lib::DrumType::Snare);
    EXPECT_EQ(record->articulations.size(), 1u);  // from the kit's fingerprint table
    hub->detach(client);
    posts->drainUntil([] { return true; });
}

TEST(ImportRunner, AJobThatWillNotStopIsLeftToFinishOnItsThread)
{
    auto gate = std::make_shared<Gate>();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    ImportAudioIo io;
    io.readAudio = [gate, token](const std::string& path) { return gate->read(path); };
    token.reset();
    auto runner = acquireImportRunner(io);
    io = {};
    runner->stopWaitMs = 20;
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    test::writeDrumWav(juce::File(pathJoin(in, "Set/k.wav")), 4800, 1, 48000.0);
    runner->startImport({{pathJoin(in, "Set")}, lib, {}});
    ASSERT_TRUE(gate->waitEntered(1));
    runner.reset();  // the last holder: the wait times out, the job is not killed
    EXPECT_FALSE(alive.expired());
    gate->release();
    // The runner (and the reader it holds) goes once its thread has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!alive.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(alive.expired());
    EXPECT_TRUE(test::library::listFolder(lib).empty());
}

}  // namespace
}  // namespace kv6::core
