// The bound on the standalone start: a device scan that never returns does not keep
// the window away (the way out runs), one that returns leaves the start alone, and the
// way out starts the very program again without JACK.
#include "StartWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv6::app {
namespace {

using namespace std::chrono_literals;

TEST(StartWatch, AScanThatNeverReturnsDoesNotKeepTheWayOutAway)
{
    std::promise<void> scanEnds;  // kept until the test has seen the way out
    std::promise<void> wayOut;
    std::thread start([&] {
        StartWatch watch(1ms, cpuTimeOfThisThread(), [&] { wayOut.set_value(); });
        scanEnds.get_future().wait();  // the device scan that does not return
        watch.disarm();
    });
    wayOut.get_future().wait();
    scanEnds.set_value();
    start.join();
}

TEST(StartWatch, AScanThatReturnsLeavesTheStartAlone)
{
    bool ranWayOut = false;
    {
        StartWatch watch(std::chrono::hours(1), cpuTimeOfThisThread(), [&] { ranWayOut = true; });
        watch.disarm();
    }  // the watch's thread has ended here
    EXPECT_FALSE(ranWayOut);
}

// A slow start keeps working: the way out waits until a whole period passes without
// progress, however many periods that takes.
TEST(StartWatch, ASlowStartIsNotTakenForAStuckOne)
{
    std::atomic<std::uint64_t> reads{0};
    std::promise<void> wayOut;
    StartWatch watch(1ms, [&] { return std::min<std::uint64_t>(reads.fetch_add(1) + 1, 5); },
                     [&] { wayOut.set_value(); });
    wayOut.get_future().wait();
    // Read once at the start, after each of four periods with progress, and once more
    // to find none.
    EXPECT_EQ(reads.load(), 6u);
}

TEST(StartWatch, TheEnvironmentOfAStartWithoutJack)
{
    const std::vector<std::string> before{"HOME=/home/me", "JACK_DEFAULT_SERVER=studio", "JACK_DEFAULT_SERVERS=x",
                                          std::string(kWithoutJackVariable) + "=0", "PATH=/usr/bin"};
    const std::vector<std::string> after{"HOME=/home/me",
                                         "JACK_DEFAULT_SERVERS=x",
                                         "PATH=/usr/bin",
                                         "JACK_DEFAULT_SERVER=kv6-none",
                                         "JACK_NO_START_SERVER=1",
                                         std::string(kWithoutJackVariable) + "=1"};
    EXPECT_EQ(withoutJackEnvironment(before, "kv6-none"), after);
}

// A child plays the stuck start: its watch's way out is the application's own, and
// the program that comes back (this test program, with the same arguments) says what
// it was started with.
TEST(StartWatch, AStuckStartComesBackWithoutJack)
{
    if (std::getenv("KV6_START_WATCH_CHILD") != nullptr) {
        // The program that came back: it says how, and never plays the child again.
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        const char* noStart = std::getenv("JACK_NO_START_SERVER");
        std::printf("\ncame back: without=%d server=%s nostart=%s\n", startedWithoutJack() ? 1 : 0,
                    server != nullptr ? server : "", noStart != nullptr ? noStart : "");
        std::fflush(stdout);
        std::_Exit(0);
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // The program that comes back keeps its test folders inside this test's own.
        ::setenv("KV6_TEST_ROOT", std::getenv("TMPDIR"), 1);
        // Run without a filter of its own, the program runs this test alone.
        ::setenv("GTEST_FILTER", "StartWatch.AStuckStartComesBackWithoutJack", 1);
        ::setenv("JACK_DEFAULT_SERVER", "studio", 1);
        ::setenv("KV6_START_WATCH_CHILD", "1", 1);
        StartWatch watch(1ms, cpuTimeOfThisThread(), [] {
            restartWithoutJack();
            std::_Exit(3);
        });
        for (;;)
            ::pause();  // the device scan that does not return
    }
    ::close(out[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            said.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    const std::string expected = "came back: without=1 server=kv6-no-jack-" + std::to_string(child) + " nostart=1\n";
    EXPECT_NE(said.find(expected), std::string::npos) << said;
}

}  // namespace
}  // namespace kv6::app
