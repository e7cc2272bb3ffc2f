/*
 * Checks the thread naming and priority helpers on Linux. The cut of a long name is tested on
 * strings first, then read back from the kernel for a live thread. Names and priority are changed
 * on short-lived threads that are joined before their captured results are read, so the test
 * runner's own thread keeps its state.
 */
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace {

TEST(ThreadName, OsNameIsCutToFifteenBytesWithoutSplittingCharacters)
{
    // "Kolvaren 6 Sch" is 14 bytes, so a plain cut at 15 would keep the first byte of the two-byte
    // character; the whole character goes instead.
    const struct {
        std::string full;
        std::string os;
    } cases[] = {
        { "kv6-t40", "kv6-t40" },
        { "reaper/mediaafx", "reaper/mediaafx" },          // exactly 15
        { "Kolvaren 6 Worker", "Kolvaren 6 Work" },        // 17
        { "Kolvaren6 ARA Analysis", "Kolvaren6 ARA A" },   // 22
        { "Kolvaren 6 Sch\xC3\xBCler", "Kolvaren 6 Sch" }, // two-byte character across the limit
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv6::platform::osThreadName(c.full), c.os) << c.full;
        EXPECT_LE(kv6::platform::osThreadName(c.full).size(), 15u);
    }
}

TEST(ThreadName, LongNameIsAppliedCutAndKeptWholeForLogs)
{
    std::string comm, kept;
    std::thread t([&] {
        kv6::platform::setCurrentThreadName("Kolvaren6 ARA Analysis");
        // Read inside the thread, because its /proc entry is gone once the thread ends.
        std::ifstream in("/proc/self/task/" + std::to_string(kv6::platform::currentThreadId()) + "/comm");
        std::getline(in, comm);
        kept = kv6::platform::currentThreadName();
    });
    t.join();
    EXPECT_EQ(comm, "Kolvaren6 ARA A");
    EXPECT_EQ(kept, "Kolvaren6 ARA Analysis");
}

TEST(ThreadName, UnnamedThreadReportsItsOsName)
{
    std::string name;
    std::thread t([&] { name = kv6::platform::currentThreadName(); });
    t.join();
    EXPECT_FALSE(name.empty());
}

TEST(ThreadPriority, BackgroundLowersTheCallingThreadOnly)
{
    errno = 0;
    // Linux keeps the nice value per thread, so a thread id works here.
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(kv6::platform::currentThreadId()));
    bool ok = false;
    int inThread = 0;
    std::thread t([&] {
        ok = kv6::platform::setCurrentThreadBackground();
        inThread = getpriority(PRIO_PROCESS, static_cast<id_t>(kv6::platform::currentThreadId()));
    });
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(inThread, 10);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(kv6::platform::currentThreadId())), before);
}

}  // namespace
