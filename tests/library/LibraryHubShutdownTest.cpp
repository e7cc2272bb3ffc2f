// A hub worker left running at teardown once the application's shutdown has
// begun leaves without writing the index. Its own program: the flag is
// process-wide and never lowered.
#include "library/core/IndexFile.h"
#include "library/hub/LibraryServices.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <thread>

namespace kv6::core {
namespace {

TEST(LibraryHubShutdown, ADetachedWorkerLeavesWithoutSaving)
{
    const std::string dir = test::makeTempDir("shut");
    const std::string sub = pathJoin(dir, "sub"), away = pathJoin(dir, "away");
    ASSERT_TRUE(makeDirectory(sub));
    const std::string index = pathJoin(sub, "library.kvidx");
    std::vector<lib::IndexRecord> records(2);
    records[0].path = pathJoin(dir, "lib/a.zem");
    records[1].path = pathJoin(dir, "lib/gone.zem");
    const auto image = lib::encodeIndex(records.data(), records.size());
    test::writeFile(index, std::string(image.begin(), image.end()));

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool loaded = false, saveBlocked = false;
        std::atomic<bool> release{false};
    };
    auto shared = std::make_shared<Shared>();
    auto hub = acquireLibraryIndexHub(index, pathJoin(dir, "fav"), [shared] {
        LibraryHubEnv env;
        env.nowMs = [] { return 1000u; };  // the failed save's back-off never ends
        env.stopWaitMs = 50;
        env.logLoadStats = [shared](int, int, int, int) {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->loaded = true;
            shared->changed.notify_all();
        };
        env.logSaveStats = [shared](int, int, int, bool written) {
            if (written)
                return;
            {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->saveBlocked = true;
                shared->changed.notify_all();
            }
            while (!shared->release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return env;
    });
    const auto waitFor = [&](bool Shared::*flag) {
        std::unique_lock<std::mutex> lock(shared->mutex);
        return shared->changed.wait_for(lock, std::chrono::seconds(20), [&] { return shared.get()->*flag; });
    };
    auto client = hub->attach();
    ASSERT_TRUE(waitFor(&Shared::loaded));
    // The save after the change fails (its folder is away) and the index stays dirty.
    ASSERT_EQ(std::rename(sub.c_str(), away.c_str()), 0);
    hub->core->requestReindex(records[1].path);
    ASSERT_TRUE(waitFor(&Shared::saveBlocked));
    ASSERT_EQ(std::rename(away.c_str(), sub.c_str()), 0);

    beginProcessShutdown();
    std::weak_ptr<LibraryIndexHub::Core> core = hub->core;
    hub.reset();  // the editor never detached: the worker is left running
    ASSERT_FALSE(core.expired());
    shared->release.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!core.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(core.expired());
    EXPECT_EQ(test::readFile(index), std::string(image.begin(), image.end()));
}

}  // namespace
}  // namespace kv6::core
