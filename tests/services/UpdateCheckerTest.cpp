#include "services/update/UpdateChecker6.h"

#include "runtime/DiagLog.h"
#include "support/VersionPageServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::core {
namespace {

using updatecheck::CancelToken;

void forgetLastAnswer()
{
    auto& record = lastUpdateAnswer();
    const std::lock_guard<std::mutex> lock(record.mutex);
    record.valid = false;
    record.status = 0;
    record.version.clear();
    record.time = 0.0;
}

// A checker over a fetch of the test's own and a clock the test sets.
struct FakeChecker {
    explicit FakeChecker(std::string body, double now = 1000.0) : page(std::move(body)), seconds(now)
    {
        checker = std::make_unique<UpdateChecker6>("6.0.13", "", [this] { return seconds; });
        checker->fetch = [this](CancelToken&) {
            ++fetches;
            return page;
        };
    }
    // Runs one start and waits for the check it started, if any.
    void startAndWait()
    {
        checker->start();
        if (checker->worker.joinable())
            checker->worker.join();
    }
    std::string page;
    double seconds;
    int fetches = 0;  // only the joined check thread writes it
    std::unique_ptr<UpdateChecker6> checker;
};

TEST(UpdateVersionCompare, ComponentsCompareAsNumbersWithMissingOnesZero)
{
    struct Case {
        const char* page;
        int expected;
    };
    const Case cases[] = {
        {"6.0.14", 3},   {"6.0.13.1", 3}, {"6.0.13", 2},  {"6.0.13.0", 2}, {"6.0.9", 2},
        {"6.0.12.99", 2}, {"6.1", 3},     {"7", 3},       {"6", 2},        {"5.99.99", 2},
        {"6..14", 3},    {"6.0.013", 2},  {".", 2},       {"6.0.13.0.0.1", 3},
        // A component too long for any integer saturates instead of overflowing.
        {"6.0.99999999999999999999999999", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updatecheck::compareVersions(c.page, "6.0.13"), c.expected) << c.page;
}

TEST(UpdateVersionPage, MarkerAndVersionAreReadAsWritten)
{
    struct Case {
        std::string text;
        int status;
        std::string version;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"Current version: 6.0.14\n", 3, "6.0.14"},
        {"Kolvaren\nCurrent version:6.0.14", 3, "6.0.14"},
        {"Current version: \t\r\n 6.0.13.1 (stable)", 3, "6.0.13.1"},
        {"Current version: 6.0.13\n", 2, "6.0.13"},
        {"Current version: 6.0.9 and Current version: 6.0.14", 2, "6.0.9"},  // the first counts
        {"Kolvaren\ncurrent version: 6.0.14", 1, ""},
        {"Current Version: 6.0.14", 1, ""},
        {"Current version: v6.0.14", 1, ""},
        {"Current version:", 1, ""},  // 16 bytes, nothing after the marker
        {"Current version:7", 3, "7"},
        {"6.0.14 is out!", 1, ""},  // under 16 bytes
        {"no marker at all on this page", 1, ""},
    };
    for (const auto& c : cases) {
        const auto [status, version] = updatecheck::parseVersionPage(c.text, "6.0.13");
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_EQ(version, c.version) << c.text;
    }
}

TEST(UpdateVersionPage, AddressNeedsAPlainHostAndOnlyLoopbackSpeaksHttp)
{
    struct Case {
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {"", ""},
        {"updates.example.com", "https://updates.example.com/kolvaren6version"},
        {"updates.example.com:8443", "https://updates.example.com:8443/kolvaren6version"},
        {"127.0.0.1", "http://127.0.0.1/kolvaren6version"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/kolvaren6version"},
        {"127.0.0.10:80", "https://127.0.0.10:80/kolvaren6version"},
        {"host:65535", "https://host:65535/kolvaren6version"},
        {"host:123456", ""},
        {"host:", ""},
        {":80", ""},
        {"http://updates.example.com", ""},
        {"example.com/other", ""},
        {"example.com\" && touch x", ""},
        {"exa mple.com", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updatecheck::versionPageAddress(c.host), juce::String(c.address)) << c.host;
}

// Statuses 0 and 1 show nothing and are never recorded, so the next checker asks
// again; 2 shows nothing but is recorded; 3 shows the notice and is recorded once.
TEST(UpdateChecker, OnlyANewerVersionShowsAndOnlyDefiniteAnswersAreRecorded)
{
    struct Case {
        const char* page;
        int status;
        const char* text;
        bool recorded;
    };
    const Case cases[] = {
        {"", 0, "", false},
        {"Current version: none yet", 1, "", false},
        {"Current version: 6.0.13", 2, "", true},
        {"Current version: 6.0.14", 3, "A newer version is available: 6.0.14", true},
    };
    for (const auto& c : cases) {
        forgetLastAnswer();
        FakeChecker fake(c.page, 500.0);
        fake.startAndWait();
        const auto result = fake.checker->result();
        EXPECT_TRUE(result.hasResult) << c.page;
        EXPECT_EQ(result.status, c.status) << c.page;
        EXPECT_EQ(fake.checker->statusText(), juce::String(c.text)) << c.page;
        EXPECT_TRUE(fake.checker->recorded);
        auto& record = lastUpdateAnswer();
        {
            const std::lock_guard<std::mutex> lock(record.mutex);
            EXPECT_EQ(record.valid, c.recorded) << c.page;
            if (c.recorded) {
                EXPECT_EQ(record.status, c.status);
                EXPECT_EQ(record.time, 500.0);
                // Recorded once: a later statusText leaves the record's time alone.
                record.time = 400.0;
            }
        }
        fake.seconds = 600.0;
        EXPECT_EQ(fake.checker->statusText(), juce::String(c.text));
        {
            const std::lock_guard<std::mutex> lock(record.mutex);
            if (c.recorded) {
                EXPECT_EQ(record.time, 400.0);
            }
        }
        // A second start of the same checker makes no second check.
        fake.checker->start();
        EXPECT_FALSE(fake.checker->worker.joinable());
    }
    forgetLastAnswer();
}

TEST(UpdateChecker, OneCheckPerCheckerWhateverTheStatus)
{
    forgetLastAnswer();
    FakeChecker fake("", 10.0);
    fake.startAndWait();
    fake.startAndWait();
    fake.page = "Current version: 6.0.14";
    fake.startAndWait();
    EXPECT_EQ(fake.fetches, 1);
    EXPECT_EQ(fake.checker->result().status, 0);
    EXPECT_EQ(fake.checker->statusText(), juce::String());
}

// The process-wide answer is fresh while it is valid, not in the future and less
// than 21600 s old: then a new checker adopts it without a request.
TEST(UpdateChecker, FreshProcessAnswerIsReusedAndOneAt21600SecondsIsNot)
{
    struct Case {
        double now;
        bool requests;
    };
    const Case cases[] = {
        {1000.0, false},           {1000.0 + 21599.999, false}, {1000.0 + 21600.0, true},
        {1000.0 + 21600.001, true}, {999.999, true},  // a recorded time later than now is stale
    };
    for (const auto& c : cases) {
        forgetLastAnswer();
        FakeChecker first("Current version: 6.0.14", 1000.0);
        first.startAndWait();
        ASSERT_EQ(first.checker->statusText(), juce::String("A newer version is available: 6.0.14"));
        FakeChecker second("Current version: 6.0.15", c.now);
        second.startAndWait();
        EXPECT_EQ(second.fetches, c.requests ? 1 : 0) << c.now;
        EXPECT_EQ(second.checker->cachedAnswer.has_value(), !c.requests) << c.now;
        EXPECT_EQ(second.checker->statusText(),
                  juce::String(c.requests ? "A newer version is available: 6.0.15"
                                          : "A newer version is available: 6.0.14"))
            << c.now;
    }
    forgetLastAnswer();
}

// A page reader that blocks until it is released or its request is cancelled.
struct BlockingFetch {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, cancelled = false;
    int calls = 0;

    std::string operator()(CancelToken& token)
    {
        {
            const std::lock_guard<std::mutex> lock(token.mutex);
            if (token.cancelled)
                return {};
            token.onCancel = [this] {
                const std::lock_guard<std::mutex> inner(mutex);
                cancelled = true;
                changed.notify_all();
            };
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++calls;
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released || cancelled; });
        lock.unlock();
        const std::lock_guard<std::mutex> tokenLock(token.mutex);
        token.onCancel = nullptr;
        return "Current version: 6.0.14";
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return entered; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// A checker whose check has entered the blocking fetch.
std::unique_ptr<UpdateChecker6> startBlocked(const std::shared_ptr<BlockingFetch>& blocking)
{
    auto checker = std::make_unique<UpdateChecker6>("6.0.13", "", [] { return 5.0; });
    checker->fetch = [blocking](CancelToken& t) { return (*blocking)(t); };
    checker->start();
    blocking->waitEntered();
    return checker;
}

TEST(UpdateChecker, StartsWhileACheckRunsStartNoSecondThread)
{
    forgetLastAnswer();
    auto blocking = std::make_shared<BlockingFetch>();
    auto owned = startBlocked(blocking);
    auto& checker = *owned;
    EXPECT_TRUE(checker.running.load());
    checker.start();
    checker.start();
    EXPECT_EQ(checker.statusText(), juce::String());
    blocking->release();
    checker.worker.join();
    EXPECT_FALSE(checker.running.load());
    EXPECT_EQ(blocking->calls, 1);
    EXPECT_EQ(checker.statusText(), juce::String("A newer version is available: 6.0.14"));
    forgetLastAnswer();
}

// Destroying the checker mid-request runs the request's cancel; the thread stores
// status 0 and the join completes.
TEST(UpdateChecker, DestructionCancelsTheRequestInFlight)
{
    forgetLastAnswer();
    auto blocking = std::make_shared<BlockingFetch>();
    startBlocked(blocking).reset();
    EXPECT_TRUE(blocking->cancelled);
    EXPECT_FALSE(blocking->released);
    const std::lock_guard<std::mutex> lock(lastUpdateAnswer().mutex);
    EXPECT_FALSE(lastUpdateAnswer().valid);
}

TEST(UpdateChecker, WithoutAHostNothingStarts)
{
    for (const char* host : {"", "bad host", "example.com/path"}) {
        UpdateChecker6 checker("6.0.13", host);
        EXPECT_FALSE(static_cast<bool>(checker.fetch)) << host;
        checker.start();
        EXPECT_FALSE(checker.worker.joinable()) << host;
        EXPECT_FALSE(checker.running.load());
        EXPECT_FALSE(checker.result().hasResult);
        EXPECT_EQ(checker.statusText(), juce::String());
    }
    UpdateChecker6 configured("6.0.13", "updates.example.com");
    EXPECT_TRUE(static_cast<bool>(configured.fetch));
}

std::vector<std::string>& loggedLines()
{
    static std::vector<std::string> lines;
    return lines;
}

TEST(UpdatePage, BrowserGoesThroughTheLauncherAndWithoutXdgOpenOnlyLogs)
{
    std::vector<juce::String> opened;
    updatecheck::setBrowserLauncher([&opened](const juce::String& a) { opened.push_back(a); });
    updatecheck::openInBrowser("");
    updatecheck::openInBrowser("https://updates.example.com/kolvaren6version");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://updates.example.com/kolvaren6version");
    updatecheck::setBrowserLauncher({});

    // No xdg-open on the search path: one log line, no program started.
    const auto oldPath = juce::SystemStats::getEnvironmentVariable("PATH", {});
    const auto empty = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("no-programs");
    ASSERT_TRUE(empty.createDirectory());
    setenv("PATH", empty.getFullPathName().toRawUTF8(), 1);
    diag::lineHook.store([](const std::string& line) { loggedLines().push_back(line); });
    updatecheck::openInBrowser("https://updates.example.com/kolvaren6version");
    diag::clearLineHook();
    setenv("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_EQ(loggedLines().size(), 1u);
    EXPECT_NE(loggedLines()[0].find("xdg-open is not installed"), std::string::npos);
    EXPECT_NE(loggedLines()[0].find("https://updates.example.com/kolvaren6version"), std::string::npos);
}

// --- against a real server on 127.0.0.1 -----------------------------------------------------

class UpdateServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetLastAnswer();
        ASSERT_TRUE(server.ok()) << "the version page server did not start";
    }
    void TearDown() override { forgetLastAnswer(); }
    test::VersionPageServer server;
};

TEST_F(UpdateServer, EachAnswerIsReadAsThePageSays)
{
    struct Case {
        const char* mode;
        int status;
        const char* version;
    };
    const Case cases[] = {
        {"newer", 3, "6.0.14"},
        {"same", 2, "6.0.13"},
        {"glued", 3, "6.0.14"},
        {"padded", 3, "6.0.13.1"},
        {"empty", 0, ""},
        {"lower", 1, ""},
        {"letter", 1, ""},
        {"short", 1, ""},
        {"marker-only", 1, ""},
        {"marker-digit", 3, "7"},
        // The body is read whatever the status code.
        {"not-found", 3, "6.0.14"},
        // Cut at 1 MiB: a marker after it is never seen, one before it is.
        {"big-late", 1, ""},
        {"big-early", 3, "6.0.14"},
        // The redirect's own body is read; the place it points to is never asked.
        {"redirect", 3, "6.0.15"},
    };
    int expectedCount = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(server.setMode(c.mode));
        UpdateChecker6 checker("6.0.13", juce::String(server.host()));
        checker.start();
        ASSERT_TRUE(checker.worker.joinable()) << c.mode;
        checker.worker.join();
        const auto result = checker.result();
        EXPECT_TRUE(result.hasResult) << c.mode;
        EXPECT_EQ(result.status, c.status) << c.mode;
        EXPECT_EQ(result.latestVersion, c.version) << c.mode;
        EXPECT_EQ(server.count(), ++expectedCount) << c.mode;
        forgetLastAnswer();
    }
    for (const auto& line : server.requests)
        EXPECT_EQ(line.find("/moved"), std::string::npos) << line;
}

// A server that accepts and then says nothing: the transfer gives up on its own
// (below 100 bytes a second for 8 s), with status 0.
TEST_F(UpdateServer, StallAfterAcceptEndsWithNothingRead)
{
    ASSERT_TRUE(server.setMode("stall"));
    UpdateChecker6 checker("6.0.13", juce::String(server.host()));
    checker.start();
    checker.worker.join();
    const auto result = checker.result();
    EXPECT_TRUE(result.hasResult);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(checker.statusText(), juce::String());
    const std::lock_guard<std::mutex> lock(lastUpdateAnswer().mutex);
    EXPECT_FALSE(lastUpdateAnswer().valid);
}

// Closing during a stall or a drip just fast enough to keep the transfer alive
// returns at once, not after the 8 s limit (nor ever, for the drip).
TEST_F(UpdateServer, DestructionDuringStallOrDripReturnsPromptly)
{
    std::size_t seen = 0;
    for (const char* mode : {"stall", "drip"}) {
        ASSERT_TRUE(server.setMode(mode));
        auto checker = std::make_unique<UpdateChecker6>("6.0.13", juce::String(server.host()));
        checker->start();
        ASSERT_TRUE(server.waitForRequests(++seen, 30.0)) << mode;
        const auto before = std::chrono::steady_clock::now();
        checker.reset();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LT(took, 4.0) << mode;
    }
}

}  // namespace
}  // namespace kv6::core
