// The library index hub on a test environment: a clock the test sets, a post
// queue the test drains as the message thread, and real index files.
#include "library/core/IndexFile.h"
#include "library/hub/LibraryServices.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

namespace kv6::core {
namespace {

using Hub = LibraryIndexHub;
using Client = LibraryIndexHub::Client;

// What the environment saw, and the message thread's queue; the worker writes,
// the test waits.
struct Seen {
    // The hooks take this before they touch the queue or the logs. The clock below is atomic, so a
    // hook can read it without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> posted;
    // One entry per load, in the order records, snares, milliseconds, status.
    std::vector<std::array<int, 4>> loads;
    std::vector<std::array<int, 3>> saves;  // records, reason, written
    // The first value is category * 10 + code, so category 1 with code 3 reads 13. The second is
    // the subject, a bar and the detail.
    std::vector<std::pair<int, std::string>> issues;
    std::atomic<unsigned> now{1000};

    // The predicate runs with the mutex held, so it may read the logs directly but must not lock
    // the mutex again. Posted jobs are not run here; a condition that depends on one needs
    // drainUntil.
    template <class Pred>
    bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return pred(); });
    }
    // Runs posted jobs on this (the message) thread until the predicate holds or 20 s pass.
    template <class Pred>
    bool drainUntil(Pred pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Jobs and the predicate both run without the mutex here, unlike in waitFor, so a
            // predicate may take a client's lock or read what a callback wrote on this thread.
            drain();
            if (pred())
                return true;
            std::unique_lock<std::mutex> lock(mutex);
            // The wait is cut into 5 ms slices because the predicate can turn true without a post,
            // for instance when the worker clears an atomic flag. False comes back only if the
            // queue is empty and the 20 s are over; a job queued at the last moment still gets one
            // more drain.
            if (changed.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                                   [&] { return !posted.empty(); }) == false
                && std::chrono::steady_clock::now() >= end)
                return false;
        }
    }
    // Runs what was posted so far on this (the message) thread.
    int drain()
    {
        std::deque<std::function<void()>> jobs;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // The queue is swapped out under the lock and run outside it. A job that posts again
            // would otherwise deadlock on the same mutex; its new job waits for the next drain and
            // is not in the returned count.
            jobs.swap(posted);
        }
        for (auto& job : jobs)
            job();
        return static_cast<int>(jobs.size());
    }
};

// Each hook holds its own shared pointer to the Seen, so a worker that outlives the test body
// still writes to live memory.
LibraryHubEnv testEnv(const std::shared_ptr<Seen>& seen)
{
    LibraryHubEnv env;
    env.nowMs = [seen] { return seen->now.load(); };
    env.post = [seen](std::function<void()> job) {
        const std::lock_guard<std::mutex> lock(seen->mutex);
        seen->posted.push_back(std::move(job));
        seen->changed.notify_all();
    };
    env.logLoadStats = [seen](int records, int snares, int ms, int status) {
        const std::lock_guard<std::mutex> lock(seen->mutex);
        seen->loads.push_back({records, snares, ms, status});
        seen->changed.notify_all();
    };
    env.logSaveStats = [seen](int records, int, int reason, bool written) {
        const std::lock_guard<std::mutex> lock(seen->mutex);
        seen->saves.push_back({records, reason, written ? 1 : 0});
        seen->changed.notify_all();
    };
    env.logIssue = [seen](int category, int code, std::string subject, const char* detail) {
        const std::lock_guard<std::mutex> lock(seen->mutex);
        // A null detail becomes an empty string, since building a std::string from a null pointer
        // is undefined.
        seen->issues.emplace_back(category * 10 + code, subject + "|" + (detail != nullptr ? detail : ""));
        seen->changed.notify_all();
    };
    // The longest teardown waits for the worker, in milliseconds. The test with a stuck worker
    // lowers it to 50.
    env.stopWaitMs = 5000;
    return env;
}

// The digest is one byte repeated, so two records with the same digestByte and size count as the
// same file. The default 0 gives an all-zero digest, which the snapshot tests expect never to
// merge.
lib::IndexRecord record(const std::string& path, std::uint8_t digestByte = 0, std::uint64_t size = 100, bool audio = false)
{
    lib::IndexRecord r;
    r.path = path;
    r.name = pathStem(path);
    r.fileSize = size;
    r.digest.fill(digestByte);
    if (audio) {
        r.sourceKind = 3;
        r.measurementPath = path + ".kvm";
    }
    return r;
}

void writeIndex(const std::string& path, const std::vector<lib::IndexRecord>& records)
{
    const auto image = lib::encodeIndex(records.data(), records.size());
    test::writeFile(path, std::string(image.begin(), image.end()));
}

void setAge(const std::string& path, long seconds)
{
    const timeval now{static_cast<time_t>(::time(nullptr) - seconds), 0};
    // Access and modification time are both moved back. A failed assertion in this helper ends
    // only the helper; the calling test goes on.
    const timeval times[2] = {now, now};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A null record list and an empty one both give an empty result, so tests that must tell them
// apart compare records with nullptr as well.
std::vector<std::string> paths(const lib::IndexSnapshot& s)
{
    std::vector<std::string> out;
    if (s.records)
        for (const auto& r : *s.records)
            out.push_back(r.path);
    return out;
}

// A core driven by the test thread as its worker.
struct CoreFixture : ::testing::Test {
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::string dir = test::makeTempDir("hub");
    // Built last because its initializer uses both members above; their order matters. No worker
    // thread is started, so the tests call the core's steps themselves and can look at the state
    // between them.
    std::shared_ptr<Hub::Core> core = std::make_shared<Hub::Core>(testEnv(seen), pathJoin(dir, "library.kvidx"));

    std::shared_ptr<Client> addClient()
    {
        auto client = std::make_shared<Client>();
        const std::lock_guard<std::mutex> lock(core->mutex);
        core->clients.push_back(client);
        // The atomic count is kept equal to the list's size under the same lock, because this
        // helper registers the client without going through attach().
        core->clientCount.store(static_cast<int>(core->clients.size()));
        return client;
    }
    // Writes the locations and their states straight into the handoff, with no look at the disk.
    // Made-up folders such as /a can so count as available (1) or missing (0). Both lists must
    // have the same length and order.
    void locations(const std::vector<std::string>& list, const std::vector<std::uint8_t>& states)
    {
        const std::lock_guard<std::mutex> lock(core->handoff->mutex);
        core->handoff->locations = list;
        core->handoff->locationStates = states;
        // Called with the handoff mutex still held, so the lists and what is republished from them
        // change together.
        core->republishLocations();
    }
    lib::IndexSnapshot view()
    {
        const std::lock_guard<std::mutex> lock(core->handoff->mutex);
        // Returns a copy that shares the record list, so a test that keeps it also keeps that list
        // alive.
        return *core->handoff->locationSnapshot;
    }
    // One pair per location, in the order of the locations: .zem records first, audio records
    // second. Files merged away as duplicates are still counted.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts()
    {
        const std::lock_guard<std::mutex> lock(core->handoff->mutex);
        return core->handoff->locationCounts;
    }
};

// ---- requests ----

TEST_F(CoreFixture, ScanRequestsHonourTheCooldownAndTheFolderBeingScanned)
{
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        core->lastScanMs["/lib/a"] = 1000;
    }
    struct Row {
        unsigned now;
        bool cooldown;
        bool queued;
    };
    // The last scan was at 1000 and the cooldown is 60000 ms. At 60999 only 59999 ms have passed
    // and the request is dropped; at 61000 it is queued. Without the cooldown 1 ms is enough.
    for (const Row row : {Row{1000 + 59999, true, false}, Row{1000 + 60000, true, true}, Row{1000 + 1, false, true}}) {
        {
            const std::lock_guard<std::mutex> lock(core->mutex);
            core->scanQueue.clear();
        }
        seen->now = row.now;
        // The stored time is under "/lib/a" and the request ends in a slash, so the lookup has to
        // go by the normal form while the queue keeps the caller's spelling.
        core->requestScan("/lib/a/", row.cooldown);
        const std::lock_guard<std::mutex> lock(core->mutex);
        EXPECT_EQ(core->scanQueue.size(), row.queued ? 1u : 0u) << row.now << " " << row.cooldown;
        if (row.queued) {
            EXPECT_EQ(core->scanQueue[0], "/lib/a/");  // as the caller passed it
        }
    }
    // Another spelling of a queued folder is the same folder.
    core->requestScan("/lib//a", false);
    core->requestScan("/lib/./a", false);
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        EXPECT_EQ(core->scanQueue.size(), 1u);
    }
    // The folder being scanned: without cooldown it runs once more; with it only wakes.
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        core->scanQueue.clear();
        // Set by hand to stand for a worker in the middle of scanning this folder.
        core->scanningFolder = "/lib/b";
    }
    core->requestScan("/lib//b", true);
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        EXPECT_FALSE(core->rescanRequested);
        EXPECT_TRUE(core->scanQueue.empty());
    }
    core->requestScan("/lib/b", false);
    // The repeat request is a flag and not a counter, so two requests during one scan lead to a
    // single further run.
    core->requestScan("/lib/b", false);
    const std::lock_guard<std::mutex> lock(core->mutex);
    EXPECT_TRUE(core->rescanRequested);
    EXPECT_TRUE(core->scanQueue.empty());
}

TEST_F(CoreFixture, TwoReindexRequestsOfOnePathQueueOne)
{
    core->requestReindex("/lib/a.zem");
    core->requestReindex("/lib/a.zem");
    core->requestReindex("/lib/b.zem");
    const std::lock_guard<std::mutex> lock(core->mutex);
    // The second request for a.zem is dropped and the first keeps its place in the queue.
    EXPECT_EQ(core->reindexQueue, (std::vector<std::string>{"/lib/a.zem", "/lib/b.zem"}));
}

// ---- snapshots ----

TEST_F(CoreFixture, LocationSnapshotMergesDuplicatesAndCountsEveryLocation)
{
    auto& s = core->store;
    s.upsert(record("/a/kick.wav", 7, 100, true));      // duplicate of /b/kick.wav
    s.upsert(record("/a/snare.zem", 0));                // zero digests never merge
    s.upsert(record("/b/kick.wav", 7, 100, true));
    s.upsert(record("/b/snare.zem", 0));
    s.upsert(record("/b/other.wav", 7, 101, true));     // same digest, other size
    s.upsert(record("/a/inner/deep.zem", 9));           // nested: /a listed first
    s.upsert(record("/ab/sibling.zem", 3));             // one more letter: not under /a
    s.upsert(record("/c/missing.zem", 4));
    locations({"/a", "/b", "/a/inner", "/c"}, {1, 1, 1, 0});
    core->publish(true, nullptr, 0, {});
    // /b/kick.wav is merged into /a/kick.wav because /a comes first in the locations. other.wav
    // stays since its size is 101 and not 100, /ab is under no location, and /c is missing.
    EXPECT_EQ(paths(view()), (std::vector<std::string>{"/a/inner/deep.zem", "/a/kick.wav", "/a/snare.zem",
                                                       "/b/other.wav", "/b/snare.zem"}));
    using C = std::pair<std::uint64_t, std::uint64_t>;
    // /a has snare.zem and deep.zem plus kick.wav, giving 2 and 1. /b has snare.zem plus kick.wav
    // and other.wav, giving 1 and 2 although its kick is not listed. deep.zem was already counted
    // for /a, so /a/inner gets nothing.
    EXPECT_EQ(counts(), (std::vector<C>{C{2, 1}, C{1, 2}, C{0, 0}, C{0, 0}}));

    locations({"/a/", "/b"}, {0, 0});
    core->publish(true, nullptr, 0, {});
    // With no location available the list is null and not just empty, while the counts still have
    // one entry per location.
    EXPECT_EQ(view().records, nullptr);
    EXPECT_EQ(counts(), (std::vector<C>{C{0, 0}, C{0, 0}}));
}

TEST_F(CoreFixture, LocationSnapshotMergesAFileInThreeLocationsUnderTheFirstAndPlacesUnnormalPaths)
{
    auto& s = core->store;
    for (const char* folder : {"/a", "/b", "/c"})
        s.upsert(record(std::string(folder) + "/x.wav", 5, 100, true));  // listed under /a only
    s.upsert(record("/c/y.wav", 6, 100, true));                         // first found under /b
    // Stored after its twin in /c, yet it is the one listed: the order of the locations decides,
    // not the order of the upserts.
    s.upsert(record("/b/y.wav", 6, 100, true));
    s.upsert(record("/a/twice1.zem", 8));  // one location, same file twice: both stay
    s.upsert(record("/a/twice2.zem", 8));
    s.upsert(record("/c//z.zem", 9));      // kept as it came, placed by its normal form
    s.upsert(record("/b\\w.zem", 10));
    locations({"/a", "/b", "/c"}, {1, 1, 1});
    core->publish(true, nullptr, 0, {});
    // The list is sorted by the path as stored. A backslash sorts after a slash, so /b\w.zem
    // follows /b/y.wav, although its normal form /b/w.zem would come before it.
    EXPECT_EQ(paths(view()), (std::vector<std::string>{"/a/twice1.zem", "/a/twice2.zem", "/a/x.wav", "/b/y.wav",
                                                       "/b\\w.zem", "/c//z.zem"}));
    using C = std::pair<std::uint64_t, std::uint64_t>;
    // /b counts w.zem plus x.wav and y.wav, giving 1 and 2, even though its x.wav is listed under
    // /a. /c counts z.zem plus the same two audio names.
    EXPECT_EQ(counts(), (std::vector<C>{C{2, 1}, C{1, 2}, C{1, 2}}));
}

TEST_F(CoreFixture, AHeldSnapshotKeepsItsRecordsWhileLaterPublishesReuseListsNobodyHolds)
{
    for (int i = 0; i < 20; ++i)
        core->store.upsert(record("/lib/kit" + std::to_string(i) + ".zem", static_cast<std::uint8_t>(i + 1)));
    // The digests used here are 1 to 20, 50 to 53 and 100 to 103. None is zero and no two current
    // records share one, so nothing merges and the view must equal the whole store.
    locations({"/lib"}, {1});
    core->publish(true, nullptr, 0, {});
    const lib::IndexSnapshot held = view();
    ASSERT_NE(held.records, nullptr);
    // A deep copy, taken to show later that the shared list behind the held snapshot was not
    // written to.
    const std::vector<lib::IndexRecord> heldRecords = *held.records;
    std::vector<const void*> lists;
    for (int round = 0; round < 4; ++round) {
        auto changed = record("/lib/kit" + std::to_string(round) + ".zem", static_cast<std::uint8_t>(100 + round));
        changed.label = "round " + std::to_string(round);
        core->store.upsert(std::move(changed));
        core->store.upsert(record("/lib/new" + std::to_string(round) + ".zem", static_cast<std::uint8_t>(50 + round)));
        core->publish(false, nullptr, 0, {});
        const lib::IndexSnapshot now = view();
        ASSERT_NE(now.records, nullptr);
        EXPECT_EQ(*now.records, core->store.sortedRecords) << round;
        {
            // Every record lies under the location: one list serves both snapshots.
            const std::lock_guard<std::mutex> lock(core->handoff->mutex);
            EXPECT_EQ(now.records, core->handoff->indexSnapshot->records) << round;
        }
        // Only the address is kept. Storing the shared pointer would count as holding the list and
        // prevent the reuse checked below.
        lists.push_back(now.records.get());
    }
    EXPECT_EQ(*held.records, heldRecords);
    // Once replaced and let go, a list comes back for the publish after next.
    EXPECT_EQ(lists[2], lists[0]);
    EXPECT_EQ(lists[3], lists[1]);
    EXPECT_NE(lists[0], held.records.get());
}

TEST(IndexRecordEquality, NaNAndArticulationsMakeRecordsDiffer)
{
    auto a = record("/x.zem", 1);
    auto b = a;
    EXPECT_TRUE(a == b);
    b.mapX = std::numeric_limits<double>::quiet_NaN();
    a.mapX = b.mapX;
    // Both sides hold the same NaN and still differ, because NaN never equals itself. A record
    // with such a value therefore always looks changed.
    EXPECT_FALSE(a == b);
    a = b = record("/x.zem", 1);
    a.articulations.resize(1);
    EXPECT_FALSE(a == b);
    b.articulations.resize(1);
    b.articulations[0].name = "open";
    EXPECT_FALSE(a == b);
}

TEST_F(CoreFixture, BrowseSelectsFilesBelowTheFolderWithOrWithoutItsSlash)
{
    lib::IndexSnapshot index;
    // The last two entries must not be selected: drumsX only shares the leading letters, and
    // /lib/drums is the folder's own path, not something below it.
    for (const char* p : {"/lib/drums/a.zem", "/lib/drums/sub/b.wav", "/lib/drumsX/c.zem", "/lib/drums"})
        index.mutableRecords().push_back(record(p));
    for (const char* folder : {"/lib/drums", "/lib/drums/", "/lib//drums"}) {
        Client::BrowseState browse;
        const auto g = browse.setFolder(folder);
        // setFolder hands out the generation, and collect and complete must be given that same
        // number. A result computed for a folder that has since been replaced is recognised by its
        // older number and refused.
        EXPECT_EQ(paths(browse.collect(index, g)), (std::vector<std::string>{"/lib/drums/a.zem", "/lib/drums/sub/b.wav"}))
            << folder;
        EXPECT_TRUE(browse.complete(g, index, {}));
        EXPECT_FALSE(browse.complete(g, index, {}));      // once
        EXPECT_FALSE(browse.complete(g - 1, index, {}));  // an older generation never lands
    }
    Client::BrowseState failed;
    const auto g = failed.setFolder("/lib/drums");
    ASSERT_TRUE(failed.complete(g, index, "The sample folder is unavailable."));
    // With a message the list is null even though the index has matching files, so a failure
    // cannot be mistaken for an empty folder. The generation is still set to tell which request
    // failed.
    EXPECT_EQ(failed.result->records, nullptr);
    EXPECT_EQ(failed.result->generation, g);
}

TEST_F(CoreFixture, ForcedPublishWithoutChangeNotifiesOnlyTheBrowseTargetExceptAfterALoad)
{
    core->store.upsert(record("/a/k.zem", 1));
    locations({"/a"}, {1});
    auto target = addClient();
    auto other = addClient();
    core->publish(true, nullptr, 0, {});  // the first publish reaches everyone
    EXPECT_EQ(seen->drain(), 2);
    const auto generation = view().generation;

    core->publish(false, nullptr, 0, {});  // nothing changed: nothing at all
    EXPECT_EQ(seen->drain(), 0);

    std::uint64_t g = 0;
    {
        const std::lock_guard<std::mutex> lock(target->mutex);
        // The folder is set directly under the client's lock, so no worker is asked to browse; the
        // publish below delivers the result.
        g = target->browse.setFolder("/a");
    }
    core->publish(true, target, g, {});
    // A forced publish with an unchanged store keeps the generation. It only completes the
    // target's browse, and so one job is posted and not two.
    EXPECT_EQ(view().generation, generation);
    int calls = 0;
    {
        const std::lock_guard<std::mutex> lock(target->mutex);
        // Set after the publish but before the drain, and still called: the posted job looks up
        // the callback when it runs.
        target->callback = [&](const lib::IndexSnapshot&) { ++calls; };
        EXPECT_TRUE(target->browse.done);
        EXPECT_EQ(paths(*target->browse.result), (std::vector<std::string>{"/a/k.zem"}));
    }
    EXPECT_EQ(seen->drain(), 1);
    EXPECT_EQ(calls, 1);

    // A kept browse follows a change under its folder with a new generation.
    core->store.upsert(record("/a/s.zem", 2));
    core->publish(false, nullptr, 0, {});
    const std::lock_guard<std::mutex> lock(target->mutex);
    EXPECT_EQ(target->browse.generation, g + 1);
    // The number the client waits for has to move along with the browse, or the refreshed result
    // would not match it.
    EXPECT_EQ(target->requestedGeneration.load(), g + 1);
    EXPECT_EQ(target->browse.result->records->size(), 2u);
}

TEST_F(CoreFixture, TenNotificationsBeforeTheMessageThreadRunsGiveOneCallbackWithTheNewest)
{
    auto client = addClient();
    std::vector<std::uint64_t> got;
    client->callback = [&](const lib::IndexSnapshot& s) { got.push_back(s.generation); };
    locations({"/a"}, {1});
    for (int i = 0; i < 10; ++i) {
        core->store.upsert(record("/a/" + std::to_string(i) + ".zem", static_cast<std::uint8_t>(i + 1)));
        core->publish(false, nullptr, 0, {});
    }
    // While a client's job is waiting in the queue, further publishes post no second one. The job
    // reads the snapshot when it runs, so it delivers the tenth and skips the nine before it.
    EXPECT_EQ(seen->drain(), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], view().generation);
    EXPECT_EQ(view().records->size(), 10u);
}

TEST_F(CoreFixture, ALocationThatComesBackIsRescannedAndTheSameLocationsChangeNothing)
{
    const std::string a = test::makeTempDir("locA");
    const std::string b = pathJoin(dir, "later");
    auto editor = addClient();
    core->setLibraryLocations({a, b + "/", b}, editor);
    {
        const std::lock_guard<std::mutex> lock(core->handoff->mutex);
        // b is given twice, with and without its slash, and is kept once in the first spelling.
        EXPECT_EQ(core->handoff->locations.size(), 2u);
        // Both states read 255 until the first check has run.
        EXPECT_EQ(core->handoff->locationStates, (std::vector<std::uint8_t>{255, 255}));
    }
    EXPECT_EQ(core->locationsEpoch.load(), 1u);
    core->checkLocationsIfChanged();  // the first check: found available, not rescanned
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        EXPECT_TRUE(core->scanQueue.empty());
    }
    ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
    // b was missing at the first check and exists now, and that change is what queues the scan. a
    // was available both times and is left alone.
    core->checkLocations({a, b + "/"}, false);
    {
        const std::lock_guard<std::mutex> lock(core->mutex);
        EXPECT_EQ(core->scanQueue, (std::vector<std::string>{b + "/"}));
        core->scanQueue.clear();
    }
    const auto generation = view().generation;
    {
        const std::lock_guard<std::mutex> lock(editor->mutex);
        editor->browse.setFolder(a);
    }
    // The same two folders in other spellings: neither the epoch nor the generation moves, so no
    // new check is triggered.
    core->setLibraryLocations({a + "//", b}, editor);
    EXPECT_EQ(view().generation, generation);
    EXPECT_EQ(core->locationsEpoch.load(), 1u);
    core->setLibraryLocations({b}, editor);
    EXPECT_EQ(core->locationsEpoch.load(), 2u);
    const std::lock_guard<std::mutex> lock(editor->mutex);
    // The browsed folder a is no longer under a location, so the browse is dropped. Its generation
    // and the requested one must still agree afterwards.
    EXPECT_TRUE(editor->browse.folder.empty());
    EXPECT_EQ(editor->requestedGeneration.load(), editor->browse.generation);
}

// ---- persistence ----

TEST_F(CoreFixture, LoadStatusFollowsTheFile)
{
    struct Row {
        const char* what;
        std::function<void(const std::string&)> make;
        int status, records;
    };
    // Status 0 is a good file, 1 a missing one and 2 a rejected one. The oversized row is one byte
    // more than 512 MiB; truncate extends the file without writing that much data.
    const std::vector<Row> rows{
        {"missing", [](const std::string&) {}, 1, 0},
        {"foreign", [](const std::string& p) { test::writeFile(p, "not an index at all"); }, 2, 0},
        {"above the cap", [](const std::string& p) { test::writeFile(p, ""); ASSERT_EQ(::truncate(p.c_str(), 536870913), 0); }, 2, 0},
        {"good", [](const std::string& p) { auto s = record("/a/s.zem", 1); s.drumType = lib::DrumType::Snare; writeIndex(p, {record("/a/k.zem", 2), s}); }, 0, 2},
    };
    for (const auto& row : rows) {
        auto c = std::make_shared<Hub::Core>(testEnv(seen), pathJoin(test::makeTempDir("load"), "library.kvidx"));
        row.make(c->indexPath);
        seen->loads.clear();
        c->loadIndex();
        ASSERT_EQ(seen->loads.size(), 1u) << row.what;
        EXPECT_EQ(seen->loads[0][0], row.records) << row.what;
        // The good file has two records of which one is a snare, so half of row.records fits that
        // row as well as the empty ones.
        EXPECT_EQ(seen->loads[0][1], row.records / 2) << row.what;
        EXPECT_EQ(seen->loads[0][3], row.status) << row.what;
        // A missing or rejected file also counts as loaded, with an empty index.
        EXPECT_TRUE(c->indexLoaded.load());
        // A loaded index is clean: an idle save writes nothing.
        c->saveIndex(3);
        EXPECT_TRUE(seen->saves.empty()) << row.what;
    }
}

TEST_F(CoreFixture, AFailedSaveBacksOffButTheLastSaveGoesAtOnce)
{
    // The folder "gone" does not exist yet, so writing the index there fails until the test
    // creates it.
    core = std::make_shared<Hub::Core>(testEnv(seen), pathJoin(dir, "gone/library.kvidx"));
    core->loadIndex();
    core->store.upsert(record("/a/k.zem", 1));
    core->saveIndex(3);
    ASSERT_EQ(seen->saves.size(), 1u);
    EXPECT_EQ(seen->saves[0][2], 0);
    // 29999 ms after the failure at 1000, one short of the 30000 ms back-off. Reasons 3 and 1 are
    // both held back; reason 4 ignores the back-off and is tried, which fails again and makes the
    // second entry.
    seen->now = 1000 + 29999;
    core->saveIndex(3);
    core->saveIndex(1);
    EXPECT_EQ(seen->saves.size(), 1u);
    core->saveIndex(4);
    EXPECT_EQ(seen->saves.size(), 2u);
    ASSERT_EQ(::mkdir(pathJoin(dir, "gone").c_str(), 0755), 0);
    seen->now = seen->now + 30000;
    core->saveIndex(3);
    ASSERT_EQ(seen->saves.size(), 3u);
    // One record, reason 3, written. The failed attempts left the index dirty, so nothing was
    // lost.
    EXPECT_EQ(seen->saves[2], (std::array<int, 3>{1, 3, 1}));
    EXPECT_TRUE(exists(core->indexPath));
}

TEST_F(CoreFixture, LoadRemovesOnlyOldTemporariesOfTheIndex)
{
    const std::string old = core->indexPath + ".tmp-old", young = core->indexPath + ".tmp-young";
    const std::string other = pathJoin(dir, "other.kvidx.tmp-old");
    for (const auto& p : {old, young, other})
        test::writeFile(p, "x");
    // An hour is 3600 s, so 3601 is old enough to be removed and 3500 is not. The third file is
    // far older but belongs to another index name.
    setAge(old, 3601);
    setAge(young, 3500);
    setAge(other, 100000);
    core->loadIndex();
    EXPECT_FALSE(exists(old));
    EXPECT_TRUE(exists(young));
    EXPECT_TRUE(exists(other));
}

TEST_F(CoreFixture, MaintenanceRemovesStaleRowsAfterACompletedScan)
{
    const std::string rows = test::makeTempDir("rows");
    LibraryHubEnv env = testEnv(seen);
    env.measurementDir = rows;
    core = std::make_shared<Hub::Core>(std::move(env), pathJoin(dir, "library.kvidx"));
    core->loadIndex();
    auto audio = record("/a/k.wav", 1, 100, true);
    // This record refers to kept.kvm, and that alone protects the file: at 900000 s it is older
    // than old.kvm, which goes.
    audio.measurementPath = pathJoin(rows, "kept.kvm");
    core->store.upsert(audio);
    struct File {
        const char* name;
        long age;
        bool stays;
    };
    // A week is 604800 s: 604801 is removed and 604000 stays. Stale .tmp files go too, while a
    // file with another extension stays at any age.
    const std::vector<File> files{{"kept.kvm", 900000, true},   {"old.kvm", 604801, false}, {"young.kvm", 604000, true},
                                  {"old.tmp", 604801, false},   {"old.txt", 900000, true}};
    for (const auto& f : files) {
        test::writeFile(pathJoin(rows, f.name), "x");
        setAge(pathJoin(rows, f.name), f.age);
    }
    core->maintain();  // no completed scan yet
    EXPECT_TRUE(exists(pathJoin(rows, "old.kvm")));
    // Until a scan has completed, the records may not yet name every row still in use, so
    // maintenance leaves the rows alone.
    core->scanCompleted = true;
    core->maintain();
    for (const auto& f : files)
        EXPECT_EQ(exists(pathJoin(rows, f.name)), f.stays) << f.name;
}

// ---- the hub with its worker ----

struct HubFixture : ::testing::Test {
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::string dir = test::makeTempDir("hubw");
    std::string index = pathJoin(dir, "library.kvidx");

    std::shared_ptr<Hub> acquire(const std::string& favourites = "fav")
    {
        // The lambda copies the shared pointer and not the fixture, so the environment does not
        // depend on the fixture's lifetime.
        return acquireLibraryIndexHub(index, pathJoin(dir, favourites), [s = seen] { return testEnv(s); });
    }
};

TEST_F(HubFixture, OneHubPerIndexPathUntilItDies)
{
    auto first = acquire("one");
    // The second favourites path is ignored while the hub lives. The pointer returned here is a
    // temporary, so first is the only owner again when it is reset below.
    EXPECT_EQ(acquire("two"), first);
    EXPECT_EQ(first->favoritesPath, pathJoin(dir, "one"));
    first.reset();
    EXPECT_EQ(acquire("two")->favoritesPath, pathJoin(dir, "two"));
}

TEST_F(HubFixture, AMissingBrowseFolderIsReportedAndTheLastDetachSavesAndFrees)
{
    writeIndex(index, {record(dir + "/lib/k.zem", 1), record(dir + "/lib/gone.zem", 2)});
    ::mkdir((dir + "/lib").c_str(), 0755);
    auto hub = acquire();
    auto client = hub->attach();
    std::vector<std::size_t> delivered;
    {
        const std::lock_guard<std::mutex> lock(client->mutex);
        // The worker is already running, so the callback is set under the client's lock. The
        // vector itself needs none: the callback runs inside drain, on this thread.
        client->callback = [&](const lib::IndexSnapshot& s) { delivered.push_back(s.records ? s.records->size() : 0); };
    }
    hub->core->setLibraryLocations({dir + "/lib"}, client);
    ASSERT_TRUE(seen->waitFor([&] { return seen->loads.size() == 1; }));
    EXPECT_EQ(seen->loads[0][0], 2);
    ASSERT_TRUE(seen->drainUntil([&] { return !delivered.empty() && delivered.back() == 2; }));

    hub->core->requestBrowse(client, dir + "/nowhere");
    ASSERT_TRUE(seen->waitFor([&] { return !seen->issues.empty(); }));
    EXPECT_EQ(seen->issues[0].first, 13);
    EXPECT_EQ(seen->issues[0].second, dir + "/nowhere|The sample folder is unavailable.");
    // The issue can be logged before the browse is completed, so its end is waited for separately.
    ASSERT_TRUE(seen->drainUntil([&] {
        const std::lock_guard<std::mutex> lock(client->mutex);
        return client->browse.done;
    }));
    {
        const std::lock_guard<std::mutex> lock(client->mutex);
        EXPECT_EQ(client->browse.message, "The sample folder is unavailable.");
        EXPECT_EQ(client->browse.result->records, nullptr);
    }

    // A file that is gone loses its record; the index is saved after the pass.
    hub->core->requestReindex(dir + "/lib/gone.zem");
    ASSERT_TRUE(seen->waitFor([&] { return !seen->saves.empty(); }));
    EXPECT_EQ(seen->saves[0], (std::array<int, 3>{1, 3, 1}));

    hub->detach(client);
    // The index is unloaded some time after the last detach returns, so the test waits for the
    // flag while it keeps draining posted jobs.
    ASSERT_TRUE(seen->drainUntil([&] { return !hub->core->indexLoaded.load(); }));
    EXPECT_EQ(hub->latestSnapshot().records, nullptr);
    EXPECT_FALSE(hub->core->recordLists->holdsList());  // an unloaded index keeps no list for reuse
    auto again = hub->attach();
    ASSERT_TRUE(seen->waitFor([&] { return seen->loads.size() == 2; }));
    // One record and not two: the second load reads the file saved after gone.zem was removed.
    EXPECT_EQ(seen->loads[1][0], 1);
    EXPECT_EQ(seen->loads[1][3], 0);
    hub->detach(again);
    seen->drain();
}

TEST_F(HubFixture, AWorkerStuckAtTeardownIsLeftDetached)
{
    // Both flags are shared by value with the hook, because the worker may still be reading them
    // after the hub is gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto hub = acquireLibraryIndexHub(index, pathJoin(dir, "fav"), [s = seen, release, entered] {
        LibraryHubEnv env = testEnv(s);
        env.stopWaitMs = 50;
        env.logLoadStats = [s, release, entered](int, int, int, int) {
            {
                const std::lock_guard<std::mutex> lock(s->mutex);
                // Set under the mutex that waitFor checks with; otherwise the notification could
                // fall between its check and its sleep and be missed.
                entered->store(true);
                s->changed.notify_all();
            }
            // The hook blocks after giving the lock back. With the lock held, the test could never
            // see that the worker had entered.
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return env;
    });
    auto client = hub->attach();
    ASSERT_TRUE(seen->waitFor([&] { return entered->load(); }));
    // A weak pointer watches the core without keeping it alive. It expires only when the released
    // worker has finished and dropped its own reference.
    std::weak_ptr<Hub::Core> core = hub->core;
    hub->detach(client);
    const auto start = std::chrono::steady_clock::now();
    hub.reset();  // waits 50 ms, then goes on
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(core.expired());  // the worker keeps its core
    release->store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!core.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(core.expired());
}

// ---- the JUCE binding ----

TEST(JuceHubEnv, LogsIssuesWithTheFileNameOnlyForReindexAndPostsOnTheMessageLoop)
{
    // Posting needs JUCE's message manager, which lives as long as this object, so it is created
    // first.
    const juce::ScopedJuceInitialiser_GUI juce;
    LibraryHubEnv env = juceLibraryHubEnv();
    EXPECT_EQ(env.stopWaitMs, 3000u);
    EXPECT_FALSE(env.canRead(""));
    EXPECT_TRUE(env.canRead(test::makeTempDir("readable")));
    diag::testhooks::reset();
    // Category 2 logs just the file name, category 4 the whole path, and an empty subject drops
    // the bar with it. The detail text must not reach the log in any of them.
    env.logIssue(2, 1, "/lib/kits/Deep Kick.zem", "detail never written");
    env.logIssue(4, 2, "/lib/kits", nullptr);
    env.logIssue(1, 3, "", "x");
    std::vector<std::string> lines;
    {
        auto& store = diag::logStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        // Only entries with this code are taken, and the text before "D 0x" is cut off, so the
        // comparison does not depend on what precedes it.
        for (const auto& e : store.recent)
            if (e.code == 0x0A10)
                lines.push_back(e.text.substr(e.text.find("D 0x")));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"D 0x0A10 2 1 | Deep Kick.zem\n", "D 0x0A10 4 2 | /lib/kits\n",
                                               "D 0x0A10 1 3\n"}));
    bool ran = false;
    env.post([&] { ran = true; });
    EXPECT_TRUE(test::pumpUntil([&] { return ran; }));
}

TEST(JuceHubEnv, CannotReadAFolderWithoutPermission)
{
    // Root can read a folder whatever its permission bits say, so the check below would fail for
    // it.
    KV6_SKIP_IF_ROOT();
    const std::string closed = test::makeTempDir("closed");
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    EXPECT_FALSE(juceLibraryHubEnv().canRead(closed));
    ::chmod(closed.c_str(), 0755);
}

}  // namespace
}  // namespace kv6::core
