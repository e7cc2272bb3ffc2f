// The download queue over a scripted backend on a manual clock: the exact texts of its
// countdowns and failures, the queue's bookkeeping, cancel and stop.
#include "services/store/DownloadCoordinator.h"

#include "runtime/Paths.h"
#include "services/support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDash = " \xE2\x80\x94 ";

using test::ManualClock;

// Answers each manifest request with the next scripted status (the last one repeats);
// a pack named "slow" holds its request until it is cancelled.
class ScriptedBackend final : public StoreBackend {
public:
    std::vector<StoreStatus> answers;
    bool withFiles = true;
    DownloadCoordinator* coordinator = nullptr;
    std::vector<PackProgress> seenAtFetch;  // the record as each request began
    std::string messageAtCancel;            // the record's text when "slow" saw its cancel

    StoreStatus fetchPacks(std::vector<CatalogPack>&, std::atomic<bool>*) override { return {}; }
    StoreStatus fetchLibraries(std::vector<CatalogLibrary>&, std::atomic<bool>*) override { return {}; }
    StoreStatus fetchLibraryDetail(const std::string&, LibraryDetail&, std::atomic<bool>*) override { return {}; }
    StoreStatus fetchManifest(const std::string& packId, PackManifest& out, std::atomic<bool>* cancel) override
    {
        {
            const std::lock_guard<std::mutex> l(m);
            seenAtFetch.push_back(coordinator->snapshot(packId));
        }
        entered.notify_all();
        if (packId == "slow") {
            std::unique_lock<std::mutex> l(m);
            while (!cancel->load())
                (void) entered.wait_for(l, 10ms);
            messageAtCancel = coordinator->snapshot(packId).message;
            return StoreStatus::make(StoreStatus::Canceled);
        }
        const std::lock_guard<std::mutex> l(m);
        const StoreStatus s = answers[std::min(fetches++, answers.size() - 1)];
        if (s.ok()) {
            out.packId = packId;
            if (withFiles)
                out.files = {{"Kick.zem", 4, std::string(64, 'a')}};
        }
        return s;
    }
    // Four bytes that never match the digest.
    StoreStatus downloadFile(const std::string&, const ManifestFile& file, const std::string& path, std::uint64_t,
                             const Progress& progress, std::atomic<bool>*) override
    {
        std::ofstream(path, std::ios::binary) << "abcd";
        if (progress)
            progress({file.bytes, file.bytes, 0});
        return {};
    }
    std::size_t fetchCount()
    {
        const std::lock_guard<std::mutex> l(m);
        return seenAtFetch.size();
    }
    bool awaitFetches(std::size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        return entered.wait_for(l, 20s, [&] { return seenAtFetch.size() >= n; });
    }
    PackProgress seen(std::size_t i)
    {
        const std::lock_guard<std::mutex> l(m);
        return seenAtFetch.at(i);
    }

private:
    std::mutex m;
    std::condition_variable entered;
    std::size_t fetches = 0;
};

struct Queue {
    explicit Queue(std::vector<StoreStatus> answers)
    {
        backend.answers = std::move(answers);
        backend.coordinator = &coordinator;
        const fs::path dir = fs::path(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp")
                             / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        DownloadDirs dirs;
        dirs.downloadsDir = (dir / "Downloads").string();
        dirs.libraryDir = (dir / "Zem Files").string();
        coordinator.attach(&backend, dirs, nullptr);
    }
    // Until the worker is in its n-th countdown second; then the record.
    PackProgress atWait(int n, const std::string& id = "p1")
    {
        EXPECT_TRUE(clock.awaitWait(n)) << n;
        return coordinator.snapshot(id);
    }
    // Until the pack's record leaves the running states.
    PackProgress settled(const std::string& id)
    {
        std::unique_lock<std::mutex> l(m);
        EXPECT_TRUE(ended.wait_for(l, 20s, [&] { return finished.count(id) != 0; })) << id;
        return coordinator.snapshot(id);
    }
    DownloadCoordinator::Callback done()
    {
        return [this](const std::string& id, bool) {
            {
                const std::lock_guard<std::mutex> l(m);
                finished.insert(id);
            }
            ended.notify_all();
        };
    }

    ManualClock clock;
    ScriptedBackend backend;
    DownloadCoordinator coordinator{clock};
    std::mutex m;
    std::condition_variable ended;
    std::set<std::string> finished;
};

StoreStatus status(std::uint8_t kind, std::string text = {})
{
    return StoreStatus::make(kind, std::move(text));
}

// An unreachable store: 2 s counted down by the second, the second attempt, then
// countdowns of 4, 8, 16, 32 and 60 s, without end; a second pack queued during a
// countdown neither shortens it nor starts.
TEST(DownloadCoordinator, UnreachableStoreCountsDownThenRetries)
{
    Queue q({status(StoreStatus::Unreachable)});
    ASSERT_TRUE(q.coordinator.enqueue("p1"));
    PackProgress r = q.atWait(1);
    EXPECT_EQ(r.state, PackProgress::Waiting);
    EXPECT_EQ(r.message, "No connection" + kDash + "retrying in 2s");
    EXPECT_EQ(r.retryInSeconds, 2);
    EXPECT_EQ(r.attempt, 1);
    EXPECT_EQ(q.backend.seen(0).message, "Starting");
    EXPECT_EQ(q.backend.seen(0).state, PackProgress::Downloading);

    ASSERT_TRUE(q.coordinator.enqueue("p2"));
    EXPECT_EQ(q.coordinator.snapshot("p2").message, "Waiting to start");
    EXPECT_EQ(q.clock.waitCount(), 1);
    EXPECT_EQ(q.coordinator.snapshot("p1").message, "No connection" + kDash + "retrying in 2s");

    q.clock.advance(1000);
    EXPECT_EQ(q.atWait(2).message, "No connection" + kDash + "retrying in 1s");
    q.clock.advance(1000);
    r = q.atWait(3);
    EXPECT_EQ(q.backend.seen(1).message, "Retrying (attempt 2)");
    EXPECT_EQ(r.message, "No connection" + kDash + "retrying in 4s");
    EXPECT_EQ(r.attempt, 2);
    int wait = 3;
    for (const int seconds : {4, 8, 16, 32, 60, 60}) {
        EXPECT_EQ(q.atWait(wait).message, "No connection" + kDash + "retrying in " + std::to_string(seconds) + "s");
        for (int s = 0; s < seconds; ++s) {
            ASSERT_TRUE(q.clock.awaitWait(wait));
            q.clock.advance(1000);
            ++wait;
        }
    }
    ASSERT_TRUE(q.clock.awaitWait(wait));  // the eighth attempt failed and counts down
    EXPECT_EQ(q.backend.fetchCount(), 8u);
    EXPECT_EQ(q.coordinator.snapshot("p2").state, PackProgress::Queued);

    // Cancelled during a countdown: "Stopping" at once, then Idle "Stopped"; the next pack starts.
    q.coordinator.cancel("p1");
    ASSERT_TRUE(q.backend.awaitFetches(9));
    r = q.coordinator.snapshot("p1");
    EXPECT_EQ(r.state, PackProgress::Idle);
    EXPECT_EQ(r.message, "Stopped");
    EXPECT_EQ(r.percent, 0);
    EXPECT_EQ(q.backend.seen(8).packId, "p2");
}

// The fifth checksum failure fails the pack with its bar reset; so does the fifth
// malformed answer, without the reset; an empty file list fails at once.
TEST(DownloadCoordinator, RepeatedFailuresEndThePack)
{
    struct Row {
        const char* what;
        StoreStatus answer;
        bool withFiles;
        std::string waitText, failure;
        std::size_t fetches;
    };
    const std::vector<Row> rows = {
        {"checksum", status(StoreStatus::Ok), true, "sha256 mismatch for Kick.zem",
         "the download kept failing its checksum" + kDash + "please contact support", 5},
        {"malformed", status(StoreStatus::Malformed, "manifest shape"), true, "manifest shape",
         "the store kept answering with something unexpected", 5},
        {"no files", status(StoreStatus::Ok), false, "", "this library has no files to download yet", 1},
        {"refused without text", status(StoreStatus::Refused), true, "", "store refused the request", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Queue q({row.answer});
        q.backend.withFiles = row.withFiles;
        ASSERT_TRUE(q.coordinator.enqueue("p1", {}, q.done()));
        int wait = 1;
        for (std::size_t attempt = 1; attempt < row.fetches; ++attempt) {
            const PackProgress r = q.atWait(wait);
            EXPECT_EQ(r.message, row.waitText + kDash + "retrying in " + std::to_string(2 << (attempt - 1)) + "s");
            for (int s = 0; s < (2 << (attempt - 1)); ++s) {
                ASSERT_TRUE(q.clock.awaitWait(wait));
                q.clock.advance(1000);
                ++wait;
            }
            if (row.answer.ok() && attempt == 1) {
                ASSERT_TRUE(q.backend.awaitFetches(2));
                EXPECT_EQ(q.backend.seen(1).percent, 0);  // the failed checksum reset the bar
                EXPECT_EQ(q.backend.seen(1).bytesDone, 0u);
            }
        }
        const PackProgress r = q.settled("p1");
        EXPECT_EQ(r.state, PackProgress::Failed);
        EXPECT_EQ(r.message, row.failure);
        EXPECT_EQ(r.percent, 0);
        EXPECT_EQ(r.bytesDone, 0u);
        EXPECT_EQ(q.backend.fetchCount(), row.fetches);
    }
}

// A queued pack cancelled leaves no record and no request; the running one shows
// "Stopping", then Idle "Stopped". Queuing a queued or running id changes nothing.
TEST(DownloadCoordinator, CancelQueuedAndRunning)
{
    Queue q({status(StoreStatus::Unreachable)});
    bool calledBack = false;
    ASSERT_TRUE(q.coordinator.enqueue("slow"));
    ASSERT_TRUE(q.backend.awaitFetches(1));
    ASSERT_TRUE(q.coordinator.enqueue("queued", "/elsewhere", [&](const std::string&, bool) { calledBack = true; }));
    EXPECT_EQ(q.coordinator.snapshot("queued").libraryDir, "/elsewhere");
    EXPECT_TRUE(q.coordinator.enqueue("queued"));
    EXPECT_TRUE(q.coordinator.enqueue("slow"));
    EXPECT_EQ(q.coordinator.queuedCount(), 1u);
    EXPECT_EQ(q.coordinator.currentPack(), "slow");
    EXPECT_EQ(q.coordinator.snapshot("slow").message, "Starting");

    q.coordinator.cancel("queued");
    EXPECT_EQ(q.coordinator.queuedCount(), 0u);
    EXPECT_EQ(q.coordinator.waitingCount(), 0u);
    const PackProgress gone = q.coordinator.snapshot("queued");
    EXPECT_EQ(gone.state, PackProgress::Idle);
    EXPECT_EQ(gone.packId, "queued");
    EXPECT_EQ(gone.message, "");

    ASSERT_TRUE(q.coordinator.enqueue("after", {}, q.done()));
    q.coordinator.cancel("slow");
    ASSERT_TRUE(q.backend.awaitFetches(2));  // the next pack has begun
    EXPECT_EQ(q.backend.messageAtCancel, "Stopping");
    const PackProgress stopped = q.coordinator.snapshot("slow");
    EXPECT_EQ(stopped.state, PackProgress::Idle);
    EXPECT_EQ(stopped.message, "Stopped");
    EXPECT_FALSE(calledBack);
}

// stop refuses new pack ids, drops the queue and the waiting requests without calling
// them (their callbacks are released), keeps the records, and joins the worker; a
// second stop and the destructor after it do nothing more. Nothing is queued before a
// backend is attached.
TEST(DownloadCoordinator, StopDropsRequestsUncalledAndRefusesNewOnes)
{
    auto called = std::make_shared<int>(0);
    std::weak_ptr<int> alive = called;
    {
        Queue q({status(StoreStatus::Unreachable)});
        DownloadCoordinator& coordinator = q.coordinator;
        EXPECT_TRUE(coordinator.enqueue("slow", {}, [called](const std::string&, bool) { ++*called; }));
        ASSERT_TRUE(q.backend.awaitFetches(1));
        EXPECT_TRUE(coordinator.enqueue("pack-a", {}, [called](const std::string&, bool) { ++*called; }));
        EXPECT_TRUE(coordinator.enqueue("pack-b", {}, [called](const std::string&, bool) { ++*called; }));
        EXPECT_EQ(coordinator.queuedCount(), 2u);
        EXPECT_EQ(coordinator.waitingCount(), 3u);
        EXPECT_EQ(coordinator.snapshot("pack-a").state, PackProgress::Queued);
        const int seen = *called;
        called.reset();
        coordinator.stop();
        EXPECT_EQ(seen, 0);
        EXPECT_TRUE(alive.expired());  // the callbacks went without a call
        EXPECT_EQ(coordinator.queuedCount(), 0u);
        EXPECT_EQ(coordinator.waitingCount(), 0u);
        EXPECT_EQ(coordinator.snapshot("pack-a").message, "Waiting to start");  // records stay
        EXPECT_EQ(coordinator.snapshot("slow").message, "Stopped");
        EXPECT_FALSE(coordinator.enqueue("pack-c"));
        EXPECT_EQ(coordinator.snapshot("pack-c").message, "");
        coordinator.stop();
    }
    DownloadCoordinator unattached;
    EXPECT_FALSE(unattached.enqueue("pack-d"));
    EXPECT_EQ(unattached.snapshot("pack-d").state, PackProgress::Idle);
    EXPECT_FALSE(unattached.enqueue(""));
}

}  // namespace
}  // namespace kv6::core::store
