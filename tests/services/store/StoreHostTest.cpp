// The store host against the loopback store: catalogue refreshes and their completions,
// a failed list that keeps the last good catalogue, library details, and a teardown
// while a request hangs.
#include "StoreServer.h"

#include "HangWatchdog.h"

#include "services/store/StoreHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kv6::core::store {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCatalogTarget = "/api/k6/catalog?installTargets=morph";

// The message thread as the test runs it: posted calls wait here until run.
struct Posted {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> calls;

    StoreHost::Post poster()
    {
        return [this](std::function<void()> call) {
            {
                const std::lock_guard<std::mutex> l(m);
                calls.push_back(std::move(call));
            }
            cv.notify_all();
        };
    }
    // Runs the next posted call; false when none came in time.
    bool runOne(std::chrono::seconds limit = 20s)
    {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> l(m);
            if (!cv.wait_for(l, limit, [&] { return !calls.empty(); }))
                return false;
            call = std::move(calls.front());
            calls.pop_front();
        }
        call();
        return true;
    }
    std::size_t pending()
    {
        const std::lock_guard<std::mutex> l(m);
        return calls.size();
    }
};

std::string catalogAnswer(const std::string& pack, const std::string& library)
{
    return "{\"status\":200,\"body\":" + jsonQuote("{\"packs\":[{\"packId\":\"" + pack + "\",\"title\":\"T\"}],"
                                                   "\"libraries\":[{\"libraryId\":\"" + library + "\",\"title\":\"L\"}]}")
           + "}";
}

class StoreHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }
    std::unique_ptr<StoreHost> makeHost(StoreAddresses where = test::StoreServer::addresses())
    {
        return std::make_unique<StoreHost>(where, server.options(), posted.poster());
    }
    std::pair<std::string, std::string> firstRows(StoreHost& host)
    {
        const std::lock_guard<std::mutex> l(host.catalogMutex);
        return {host.packs.empty() ? "" : host.packs[0].packId,
                host.libraries.empty() ? "" : host.libraries[0].libraryId};
    }
    bool ok(StoreHost& host)
    {
        const std::lock_guard<std::mutex> l(host.catalogMutex);
        return host.catalogOk;
    }

    test::StoreServer server;
    Posted posted;
};

// The first fetch and a refresh read packs and libraries (two requests each); a
// refresh whose library list fails keeps the last good lists and reports not ok;
// a second one-time fetch does nothing.
TEST_F(StoreHostTest, CatalogueKeepsTheLastGoodLists)
{
    auto host = makeHost();
    ASSERT_TRUE(server.answer("GET", kCatalogTarget, catalogAnswer("p1", "l1")));
    int done = 0;
    host->ensureCatalogFetch([&] { ++done; });
    host->ensureCatalogFetch([&] { done += 100; });
    ASSERT_TRUE(posted.runOne());
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(ok(*host));
    EXPECT_EQ(firstRows(*host), (std::pair<std::string, std::string>{"p1", "l1"}));
    EXPECT_EQ(server.log().size(), 2u);

    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("GET", kCatalogTarget, "{\"status\":200,\"times\":1,\"body\":"
                                                   + jsonQuote(R"({"packs":[{"packId":"p2","title":"T"}]})") + "}"));
    ASSERT_TRUE(server.answer("GET", kCatalogTarget, R"({"status":404,"body":"{}"})"));
    host->refreshCatalog([&] { ++done; });
    ASSERT_TRUE(posted.runOne());
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(ok(*host));
    EXPECT_EQ(firstRows(*host), (std::pair<std::string, std::string>{"p1", "l1"}));  // not p2 beside l1

    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("GET", kCatalogTarget, catalogAnswer("p3", "l3")));
    host->refreshCatalog([&] { ++done; });
    ASSERT_TRUE(posted.runOne());
    EXPECT_TRUE(ok(*host));
    EXPECT_EQ(firstRows(*host), (std::pair<std::string, std::string>{"p3", "l3"}));
    EXPECT_EQ(server.log().size(), 2u);
    host.reset();
    EXPECT_EQ(posted.pending(), 0u);
    EXPECT_EQ(done, 3);
}

// No store address: the lists stay empty, the completion still runs, nothing is sent,
// and a download ends with the store's one text.
TEST_F(StoreHostTest, NoStoreSendsNothing)
{
    auto host = makeHost(StoreAddresses{});
    host->refreshCatalog([] {});
    ASSERT_TRUE(posted.runOne());
    EXPECT_FALSE(ok(*host));
    bool detailOk = true;
    host->fetchDetail("l1", [&](bool ok, LibraryDetail) { detailOk = ok; });
    ASSERT_TRUE(posted.runOne());
    EXPECT_FALSE(detailOk);
    host->attachDownloads(nullptr);
    ASSERT_TRUE(host->downloads.enqueue("p1"));
    for (int i = 0; i < 2000 && host->downloads.snapshot("p1").state != PackProgress::Failed; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(host->downloads.snapshot("p1").message, "The store is not available.");
    EXPECT_TRUE(server.log().empty());
}

// A detail posts once with what was read; after the teardown began nothing is posted.
// The teardown returns while a request hangs.
TEST_F(StoreHostTest, DetailsAndTeardownWhileBlocked)
{
    auto host = makeHost();
    ASSERT_TRUE(server.answer("GET", "/api/k6/library?libraryId=l1&installTargets=morph",
                              "{\"body\":" + jsonQuote(R"({"library":{"libraryId":"l1","title":"Lib"}})") + "}"));
    std::vector<std::string> titles;
    host->fetchDetail("l1", [&](bool ok, LibraryDetail d) { titles.push_back(ok ? d.title : "failed"); });
    ASSERT_TRUE(posted.runOne());
    EXPECT_EQ(titles, std::vector<std::string>{"Lib"});

    ASSERT_TRUE(server.answer("GET", "/api/k6/library?libraryId=hang&installTargets=morph", R"({"hang":true})"));
    host->fetchDetail("hang", [&](bool, LibraryDetail) { titles.push_back("hang"); });
    for (int i = 0; i < 2000 && server.log().size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.log().size(), 2u);
    {
        const test::HangWatchdog watchdog;
        host->shutdown();
    }
    host->fetchDetail("l1", [&](bool, LibraryDetail) { titles.push_back("late"); });
    host.reset();
    EXPECT_EQ(posted.pending(), 0u);
    EXPECT_EQ(titles.size(), 1u);
    EXPECT_FALSE(host);
}

}  // namespace
}  // namespace kv6::core::store
