#include "services/store/DownloadCoordinator.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::core::store {
namespace {

// stop refuses new pack ids, drops the queue and the waiting requests without
// calling them (their callbacks are released), and joins the worker; a second stop
// and the destructor after it do nothing more.
TEST(DownloadCoordinator, StopDropsRequestsUncalledAndRefusesNewOnes)
{
    auto called = std::make_shared<int>(0);
    std::weak_ptr<int> alive = called;
    {
        DownloadCoordinator coordinator;
        EXPECT_TRUE(coordinator.enqueue("pack-a", [called](const std::string&, bool) { ++*called; }));
        EXPECT_TRUE(coordinator.enqueue("pack-b", [called](const std::string&, bool) { ++*called; }));
        EXPECT_EQ(coordinator.queuedCount(), 2u);
        EXPECT_EQ(coordinator.waitingCount(), 2u);
        EXPECT_EQ(coordinator.snapshot("pack-a").state, 0);
        const int seen = *called;
        called.reset();
        coordinator.stop();
        EXPECT_EQ(seen, 0);
        EXPECT_TRUE(alive.expired());  // the callbacks went without a call
        EXPECT_EQ(coordinator.queuedCount(), 0u);
        EXPECT_EQ(coordinator.waitingCount(), 0u);
        EXPECT_FALSE(coordinator.enqueue("pack-c", nullptr));
        coordinator.stop();
    }
    // The destructor alone stops a coordinator with requests waiting.
    DownloadCoordinator other;
    EXPECT_TRUE(other.enqueue("pack-d", nullptr));
}

}  // namespace
}  // namespace kv6::core::store
