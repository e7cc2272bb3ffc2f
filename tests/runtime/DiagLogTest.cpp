/*
 * Checks how an event becomes a text line and follows that line into two memory stores, an
 * optional hook and a log file that is written once a kolvaren folder is found on the desktop. The
 * format tests call the text functions directly; the fixture tests go the whole way through dlog
 * and appendLine. For them a fresh temporary desktop and two settable clocks are put in place: the
 * counter decides when the folder is looked for again, the wall clock fills the stamps. The log's
 * state is global, so SetUp resets it, and tests hold the stores' mutex while reading them.
 */
#include "runtime/DiagLog.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <limits>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace kv6::diag;

// 5 March 2026, 09:05:00 UTC.
std::int64_t fiveMarch()
{
    std::tm t {};
    // tm counts years from 1900 and months from 0, so 126 and 2 give March 2026. timegm reads the
    // fields as UTC whatever TZ says.
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 5;
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// The log takes plain function pointers, so the times live in statics that a test sets directly.
// ms moves the log's intervals and wall moves the stamps, independently of each other.
struct Clocks {
    static inline std::uint32_t ms = 1000;
    static inline std::int64_t wall = 0;
    static std::uint32_t counter() { return ms; }
    static std::int64_t wallClock() { return wall; }
};

std::vector<std::string> folderNames(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool exists(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

class DiagLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        desktop = kv6::test::makeTempDir("Desktop");
        setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);
        optIn = desktop + "/kolvaren";
        logFile = optIn + "/kolvaren.log";
        Clocks::ms = 1000;
        Clocks::wall = fiveMarch();
        testhooks::setClocks(&Clocks::counter, &Clocks::wallClock);
        // Once the log has found its folder it stays on, so without this reset a test would
        // inherit the enabled state and the stored lines of the one before it.
        testhooks::reset();
        // A test that stops at a failed ASSERT skips its own clearLineHook, and its recorder would
        // then write through a pointer to a vector that is gone.
        lineHook.store(nullptr);
    }
    void TearDown() override { testhooks::setClocks(nullptr, nullptr); }

    std::string desktop, optIn, logFile;
};

TEST(DiagFormat, EventLines)
{
    EventValues v;
    // Reals are printed with six significant digits, so 1234567.0 becomes 1.23457e+06. The last
    // integer is 2^53 + 1, which a double cannot hold, so its last digit would change if integers
    // passed through a real.
    v.addReal(1234567.0).add(-1).addReal(0.5).add(9007199254740993LL);
    EXPECT_EQ(formatEvent(0x0810, v, "kit | loaded"), "D 0x0810 1.23457e+06 -1 0.5 9007199254740993 | kit | loaded");
    EXPECT_EQ(formatEvent(0xABCD, EventValues {}), "D 0xABCD");
    // Empty text drops the " | " separator too. The last argument is the text's length, so 2 cuts
    // "xyz" to "xy".
    EXPECT_EQ(formatEvent(0x1, EventValues {}, ""), "D 0x0001");
    EXPECT_EQ(formatEvent(0x1, EventValues {}, "xyz", 2), "D 0x0001 | xy");

    EventValues odd;
    odd.values[0] = EventValue { 7, 42, 3.5 };  // any kind but 1 is an integer
    odd.values[1] = EventValue { 1, 42, 1e-7 };
    odd.count = 2;
    EXPECT_EQ(formatEvent(0x0002, odd), "D 0x0002 42 1e-07");

    EventValues many;
    for (int i = 0; i < 60; ++i)
        many.add(1);
    EXPECT_EQ(many.count, 48u);
    many.count = 1000;  // a caller's bad count still prints at most 48 values
    // 8 characters for "D 0x0003" plus 48 times the two of " 1" make 104; the 12 values beyond 48
    // were dropped by add.
    EXPECT_EQ(formatEvent(0x0003, many).size(), std::string("D 0x0003").size() + 48 * 2);
}

// The value texts are made without printf and must read exactly as " %.6g" and " %lld".
TEST(DiagFormat, ValueTextsReadAsPrintfWould)
{
    // The reals sit where %.6g changes its form or its digits: 999999.5 rounds up to 1e+06,
    // 9.9999995e-5 rounds up into the fixed form 0.0001 while 1e-5 stays 1e-05, and -0.0 keeps its
    // sign. -2.5e-310 and 5e-324 are subnormal.
    const double reals[] = {0.0, -0.0, 1.0, -1.5, 0.1234567, 0.1234565, 123456.0, 123456.5, 1234567.0, 999999.5,
                            1e-4, 1e-5, 9.9999995e-5, 1e300, -2.5e-310, 5e-324, 0.3, 2.0 / 3.0,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    for (const double v : reals) {
        char want[64];
        std::snprintf(want, sizeof want, " %.6g", v);
        std::string got;
        appendRealValue(got, v);
        EXPECT_EQ(got, want) << v;
    }
    // The minimum is in the list because its absolute value does not fit the type: a conversion
    // that simply negates first would overflow on it.
    const std::int64_t integers[] = {0, -1, 7, 1234567890123LL, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()};
    for (const std::int64_t v : integers) {
        char want[64];
        std::snprintf(want, sizeof want, " %lld", static_cast<long long>(v));
        std::string got;
        appendIntegerValue(got, v);
        EXPECT_EQ(got, want) << v;
    }
    for (const unsigned code : {0x0u, 0x1u, 0x0A2Fu, 0xFFFFu}) {
        char want[16];
        std::snprintf(want, sizeof want, "D 0x%04X", code);
        std::string got;
        appendCodeText(got, static_cast<std::uint16_t>(code));
        EXPECT_EQ(got, want) << code;
    }
}

TEST(DiagFormat, StampInLocalTime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const std::int64_t t = fiveMarch();
    EXPECT_EQ(stampText(t + 999, false), "5 Mar 2026 9:05:00");
    EXPECT_EQ(stampText(t, true), "5 Mar 2026 9:05:00am");
    // Going back 9 h 5 min from 9:05 gives midnight, and going on 2 h 55 min gives noon. Both
    // hours read 12 on the twelve-hour clock and differ just in am and pm.
    EXPECT_EQ(stampText(t - 9 * 3600000LL - 5 * 60000LL, true), "5 Mar 2026 12:00:00am");
    EXPECT_EQ(stampText(t + 3 * 3600000LL - 5 * 60000LL, true), "5 Mar 2026 12:00:00pm");
    EXPECT_EQ(stampText(t + 4 * 3600000LL + 7000, true), "5 Mar 2026 1:05:07pm");
    EXPECT_EQ(stampText(t + 4 * 3600000LL + 7000, false), "5 Mar 2026 13:05:07");
    setenv("TZ", "XYZ-1", 1);  // POSIX form: one hour east of UTC, no zone files needed
    tzset();
    EXPECT_EQ(stampText(t, false), "5 Mar 2026 10:05:00");
}

TEST(DiagFormat, ParseEventCode)
{
    // The code is looked for after the first double space, or at the start if there is none. It
    // must read "D 0x" and four hex digits in either case, followed by a space, a line break or
    // the end. What departs from that gives 0, so a real code 0x0000 cannot be told from no code.
    const struct {
        std::string text;
        std::uint16_t code;
    } cases[] = {
        { "5 Mar 2026 9:05:00  D 0x0810 1 2\n", 0x0810 },
        { "D 0x0815", 0x0815 },
        { "D 0xabcd\r\n", 0xABCD },
        { "1 Jan 2026 0:00:00  D 0x0000 5\n", 0 },
        { "1 Jan 2026 0:00:00  D 0x08G0\n", 0 },
        { "1 Jan 2026 0:00:00  D 0x08100\n", 0 },  // a fifth digit
        { "1 Jan 2026 0:00:00  D 0x0810|x\n", 0 },
        { "1 Jan 2026 0:00:00  D 0x081", 0 },
        { "1 Jan 2026 0:00:00  W 0x0810\n", 0 },
        { "1 Jan 2026 0:00:00  free text\n", 0 },
        { "x  y  D 0x0810", 0 },  // only the first double space counts
        { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseEventCode(c.text.data(), c.text.size()), c.code) << c.text;
    EXPECT_EQ(parseEventCode(nullptr, 0), 0);
}

TEST(DiagFormat, RoutineCodes)
{
    // The codes sit at the edges of runs, and the second list holds neighbours just outside:
    // 0x0A21 and 0x0A27 are kept while 0x0A20 and 0x0A28 are not. 0x0815 is a gap between the kept
    // 0x0814 and 0x0816.
    for (std::uint16_t c : { 0x0160, 0x0340, 0x0343, 0x0351, 0x0424, 0x0501, 0x0508, 0x0510, 0x0520, 0x0531, 0x0801,
                             0x0809, 0x0810, 0x0814, 0x0816, 0x081E, 0x0820, 0x0821, 0x0850, 0x0A21, 0x0A27, 0x0F01,
                             0x0F07 })
        EXPECT_TRUE(isKeptCode(c)) << std::hex << c;
    for (std::uint16_t c : { 0x0000, 0x0161, 0x0344, 0x0352, 0x0500, 0x0509, 0x0800, 0x080A, 0x0815, 0x081F, 0x0822,
                             0x0A20, 0x0A28, 0x0F00, 0x0F08, 0xFFFF })
        EXPECT_FALSE(isKeptCode(c)) << std::hex << c;
}

TEST_F(DiagLog, StoresKeepRoutineAndNotableLinesApart)
{
    dlog(0x0810, EventValues {}.add(1));  // routine
    dlog(0x0815, EventValues {});         // notable
    appendLine("free text");              // no code: notable
    appendLine("D 0x0000 zero");          // code 0 reads back as none: notable
    LogStore& s = logStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    // recent takes the four lines, routine or not; notable leaves out the one whose code
    // isKeptCode accepts. Numbering starts at 0 after the reset, so 0x0815, logged second, has 1.
    ASSERT_EQ(s.recent.size(), 4u);
    EXPECT_EQ(s.recent[0].text, "5 Mar 2026 9:05:00  D 0x0810 1\n");
    EXPECT_EQ(s.recent[0].code, 0x0810);
    EXPECT_EQ(s.recent[0].sequence, 0u);
    ASSERT_EQ(s.notable.size(), 3u);
    EXPECT_EQ(s.notable[0].code, 0x0815);
    EXPECT_EQ(s.notable[0].sequence, 1u);  // the same number in both stores
    EXPECT_EQ(s.notable[1].code, 0);
    EXPECT_EQ(notableLineCount.load(), 3u);
}

TEST_F(DiagLog, AtMostTwentyFourNotableLinesPerCode)
{
    dlog(0x0700, EventValues {}.add(-1));
    for (int i = 0; i < 25; ++i) {
        dlog(0x0100, EventValues {}.add(i));
        appendLine("no code");
    }
    LogStore& s = logStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    int of0100 = 0, of0700 = 0, noCode = 0;
    for (const auto& e : s.notable) {
        of0100 += e.code == 0x0100;
        of0700 += e.code == 0x0700;
        noCode += e.code == 0;
    }
    EXPECT_EQ(of0100, 24);
    EXPECT_EQ(of0700, 1);
    EXPECT_EQ(noCode, 25);  // lines without a code are never limited per code
    for (const auto& e : s.notable)
        EXPECT_NE(e.text, "5 Mar 2026 9:05:00  D 0x0100 0\n") << "the oldest line of the code goes first";
    // The counter counts lines as they arrive, not as they are held: 1 + 25 + 25 is 51, while the
    // store holds 50 after the first 0x0100 line was dropped.
    EXPECT_EQ(notableLineCount.load(), 51u);
}

TEST_F(DiagLog, StoresAreBoundedInBytesButKeepTheNewestLine)
{
    const std::string big(200 * 1024, 'x');
    appendLine(big);
    {
        LogStore& s = logStore();
        std::lock_guard<std::mutex> lock(s.mutex);
        ASSERT_EQ(s.recent.size(), 1u);
        EXPECT_EQ(s.notable.size(), 1u);
    }
    dlog(0x0810, EventValues {});
    {
        LogStore& s = logStore();
        std::lock_guard<std::mutex> lock(s.mutex);
        ASSERT_EQ(s.recent.size(), 1u);
        EXPECT_EQ(s.recent[0].code, 0x0810);
        EXPECT_EQ(s.recentBytes, s.recent[0].text.size());
    }
    // Fifty codes get 40 lines each, more than the 24 held per code, so notable has to drop lines,
    // and its byte total must be lowered by each of them.
    for (int i = 0; i < 2000; ++i)
        dlog(static_cast<std::uint16_t>(0x0100 + i % 50), EventValues {}.add(i), "some words of text");
    LogStore& s = logStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_LE(s.recentBytes, LogStore::kRecentCapBytes);
    EXPECT_LE(s.notableBytes, LogStore::kNotableCapBytes);
    std::uint64_t sum = 0;
    for (const auto& e : s.notable)
        sum += e.text.size();
    EXPECT_EQ(sum, s.notableBytes);
    // The short lines that followed hold no part of the big one's memory.
    std::uint64_t recentSum = 0;
    for (const auto& e : s.recent) {
        recentSum += e.text.size();
        // Capacity is checked as well as size because a reused string keeps its old buffer: 200
        // KiB could stay allocated behind a short line and escape the byte total.
        EXPECT_LT(e.text.capacity(), 1024u) << e.text;
    }
    EXPECT_EQ(recentSum, s.recentBytes);
}

TEST_F(DiagLog, NothingIsWrittenWithoutTheOptInFolder)
{
    dlog(0x0100, EventValues {}.add(1));
    EXPECT_FALSE(loggingEnabled());
    EXPECT_TRUE(folderNames(desktop).empty());
    EXPECT_FALSE(exists(optIn));
}

TEST_F(DiagLog, FolderPresentAtStartGivesTheStartHeaderAndCrLfLines)
{
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    dlog(0x0100, EventValues {}.add(1).addReal(2.5), "two\nlines");
    // A bare "\n" in the text becomes "\r\n" in the file, while one that already follows "\r" is
    // left as it is, so the "\r" is not doubled.
    appendLine("already\r\nwindows");
    EXPECT_EQ(kv6::test::readFile(logFile),
              "===== Application started at 5 Mar 2026 9:05:00am =====\r\n"
              "5 Mar 2026 9:05:00  D 0x0100 1 2.5 | two\r\nlines\r\n"
              "5 Mar 2026 9:05:00  already\r\nwindows\r\n");
    EXPECT_TRUE(loggingEnabled());
    // In memory the line keeps its "\n".
    LogStore& s = logStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    EXPECT_EQ(s.recent.front().text, "5 Mar 2026 9:05:00  D 0x0100 1 2.5 | two\nlines\n");
}

TEST_F(DiagLog, FolderCreatedLaterIsFoundAtMostEveryFiveSeconds)
{
    dlog(0x0100, EventValues {}.add(1));  // first look at 1000 ms: no folder
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    // 4999 ms after the first look is still too soon, so neither dlog nor loggingEnabled finds the
    // new folder; at 6000 exactly five seconds have passed and the look happens.
    Clocks::ms = 5999;
    dlog(0x0100, EventValues {}.add(2));
    EXPECT_FALSE(loggingEnabled());
    EXPECT_FALSE(exists(logFile));

    Clocks::ms = 6000;
    Clocks::wall += 3 * 3600000LL;  // 12:05 pm
    dlog(0x0100, EventValues {}.add(3));
    // The values 1 and 2 are missing from the file: lines logged before the folder was found are
    // not written afterwards. The header differs from the one at start and bears the time of the
    // finding.
    EXPECT_EQ(kv6::test::readFile(logFile),
              "===== Logging enabled (opt-in folder found) at 5 Mar 2026 12:05:00pm =====\r\n"
              "5 Mar 2026 12:05:00  D 0x0100 3\r\n");

    // Once on, it stays on; a removed folder only makes writes fail silently.
    ASSERT_EQ(unlink(logFile.c_str()), 0);
    ASSERT_EQ(rmdir(optIn.c_str()), 0);
    dlog(0x0100, EventValues {}.add(4));
    EXPECT_TRUE(loggingEnabled());
}

TEST_F(DiagLog, LoggingEnabledLooksForTheFolderAndWritesOnlyTheHeader)
{
    EXPECT_FALSE(loggingEnabled());
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    Clocks::ms += 5000;
    EXPECT_TRUE(loggingEnabled());
    EXPECT_EQ(kv6::test::readFile(logFile),
              "===== Logging enabled (opt-in folder found) at 5 Mar 2026 9:05:00am =====\r\n");
}

TEST_F(DiagLog, RotatesAboveTenMebibytesKeepingOneOldFile)
{
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    ASSERT_TRUE(loggingEnabled());
    kv6::test::writeFile(logFile + ".old", "older");

    ASSERT_EQ(truncate(logFile.c_str(), 10485760), 0);  // exactly 10 MiB: not yet
    dlog(0x0100, EventValues {});
    struct stat st {};
    ASSERT_EQ(stat(logFile.c_str(), &st), 0);
    // The size is tested before the line is added, so a file at exactly the limit takes one more
    // line of 30 bytes and ends at 10485790.
    EXPECT_EQ(st.st_size, 10485760 + static_cast<off_t>(std::string("5 Mar 2026 9:05:00  D 0x0100\r\n").size()));
    EXPECT_EQ(kv6::test::readFile(logFile + ".old"), "older");

    ASSERT_EQ(truncate(logFile.c_str(), 10485761), 0);
    dlog(0x0101, EventValues {});
    EXPECT_EQ(kv6::test::readFile(logFile), "5 Mar 2026 9:05:00  D 0x0101\r\n");
    ASSERT_EQ(stat((logFile + ".old").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10485761);
    auto names = folderNames(optIn);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "kolvaren.log", "kolvaren.log.old" }));
}

// The file stays open between lines, yet follows its path: a file deleted under the log
// is made again by the next line, and a file another writer rotated away (above the size)
// is left for the new one at the path. A file renamed by hand is followed within a second.
TEST_F(DiagLog, TheOpenFileFollowsItsPath)
{
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    ASSERT_TRUE(loggingEnabled());
    const std::string line0 = "5 Mar 2026 9:05:00  D 0x0100\r\n";
    const std::string line1 = "5 Mar 2026 9:05:00  D 0x0101\r\n";

    ASSERT_EQ(unlink(logFile.c_str()), 0);
    // The counter has not moved since the header was written, so the loss has to be noticed on the
    // very next line, not at a later timed check.
    dlog(0x0100, EventValues {});
    EXPECT_EQ(kv6::test::readFile(logFile), line0);

    // Another process rotated the file above 10 MiB and started a new one.
    ASSERT_EQ(truncate(logFile.c_str(), 10485761), 0);
    // The log's open handle still belongs to the file now called .old. Its size gives it away:
    // above the limit the log turns to the path, finds a small file there and appends to it
    // without rotating again.
    ASSERT_EQ(rename(logFile.c_str(), (logFile + ".old").c_str()), 0);
    kv6::test::writeFile(logFile, "theirs\r\n");
    dlog(0x0101, EventValues {});
    EXPECT_EQ(kv6::test::readFile(logFile), "theirs\r\n" + line1);
    struct stat st {};
    ASSERT_EQ(stat((logFile + ".old").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10485761) << "nothing more went into the rotated file";

    // Moved away by hand: the next line a second later goes to a new file at the path.
    ASSERT_EQ(rename(logFile.c_str(), (optIn + "/moved.log").c_str()), 0);
    // A small file that was renamed gives no such sign by its size, so the clock must move a full
    // second before the log is bound to notice.
    Clocks::ms += 1000;
    dlog(0x0100, EventValues {});
    EXPECT_EQ(kv6::test::readFile(logFile), line0);

    // The folder removed: lines are dropped, the memory stores still get them.
    ASSERT_EQ(unlink(logFile.c_str()), 0);
    ASSERT_EQ(unlink((logFile + ".old").c_str()), 0);
    ASSERT_EQ(unlink((optIn + "/moved.log").c_str()), 0);
    ASSERT_EQ(rmdir(optIn.c_str()), 0);
    dlog(0x0101, EventValues {});
    EXPECT_FALSE(exists(optIn));
    std::lock_guard<std::mutex> lock(logStore().mutex);
    EXPECT_EQ(logStore().recent.back().text, "5 Mar 2026 9:05:00  D 0x0101\n");
}

// The hook is a plain function pointer and cannot capture, so it reaches the test's vector through
// this global. The vector must outlive the hook, hence clearLineHook before the test ends.
std::vector<std::string>* batchLines = nullptr;
void recordingBatchHook(const std::string& line) { batchLines->push_back(line); }

// Inside a batch (nested ones too) the file gets the lines in one append when the
// outer batch ends, in order and with "\r\n" ends; the stores and the hook get each
// line at once; other threads' lines go out at once. A file above the size is rotated
// before the gathered lines go out.
TEST_F(DiagLog, ABatchWritesItsLinesInOneAppendAtItsEnd)
{
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    ASSERT_TRUE(loggingEnabled());
    const std::string header = kv6::test::readFile(logFile);
    std::vector<std::string> hooked;
    batchLines = &hooked;
    lineHook.store(&recordingBatchHook);
    {
        const LogBatch outer;
        dlog(0x0100, EventValues {}.add(1), "a\nb");
        {
            const LogBatch inner;
            dlog(0x0101, EventValues {});
        }
        EXPECT_EQ(kv6::test::readFile(logFile), header) << "nothing before the outer batch ends";
        EXPECT_EQ(hooked.size(), 2u);
        // Declared after outer, so it is destroyed first and the mutex is free again when the
        // batch writes its lines.
        std::lock_guard<std::mutex> lock(logStore().mutex);
        EXPECT_EQ(logStore().recent.back().text, "5 Mar 2026 9:05:00  D 0x0101\n");
    }
    clearLineHook();
    EXPECT_EQ(kv6::test::readFile(logFile), header + "5 Mar 2026 9:05:00  D 0x0100 1 | a\r\nb\r\n"
                                                  "5 Mar 2026 9:05:00  D 0x0101\r\n");

    // Another thread's line, and its own batch, do not wait for this thread's batch: the
    // file has it before the batch ends, and this batch's line still comes in one append.
    const std::string before = kv6::test::readFile(logFile);
    {
        const LogBatch mine;
        dlog(0x0103, EventValues {});
        // The thread is joined inside the batch, so its line is in the file before 0x0103,
        // although 0x0103 was logged first. Gathering is per thread, and file order can thus
        // differ from the order of the calls.
        std::thread([] {
            const LogBatch theirs;
            dlog(0x0104, EventValues {});
        }).join();
        EXPECT_EQ(kv6::test::readFile(logFile), before + "5 Mar 2026 9:05:00  D 0x0104\r\n");
    }
    EXPECT_EQ(kv6::test::readFile(logFile), before + "5 Mar 2026 9:05:00  D 0x0104\r\n"
                                                  "5 Mar 2026 9:05:00  D 0x0103\r\n");

    ASSERT_EQ(truncate(logFile.c_str(), 10485761), 0);
    {
        const LogBatch batch;
        dlog(0x0102, EventValues {});
    }
    EXPECT_EQ(kv6::test::readFile(logFile), "5 Mar 2026 9:05:00  D 0x0102\r\n");
    struct stat st {};
    ASSERT_EQ(stat((logFile + ".old").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10485761);
}

std::vector<std::string>* hookLines = nullptr;
void recordingHook(const std::string& line) { hookLines->push_back(line); }

TEST_F(DiagLog, HookSeesEveryStampedLineUntilCleared)
{
    std::vector<std::string> seen;
    hookLines = &seen;
    lineHook.store(&recordingHook);
    dlog(0x0810, EventValues {}.add(1));
    appendLine("L 0x0001 free");
    clearLineHook();
    dlog(0x0811, EventValues {});
    EXPECT_EQ(seen, (std::vector<std::string> { "5 Mar 2026 9:05:00  D 0x0810 1\n", "5 Mar 2026 9:05:00  L 0x0001 free\n" }));
}

TEST_F(DiagLog, ManyThreadsGetUniqueOrderedSequenceNumbers)
{
    ASSERT_EQ(mkdir(optIn.c_str(), 0755), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // These are 400 short lines of one routine code. recent has no limit of 24 per code,
            // so none is dropped and the numbers must run from 0 to 399 without a gap.
            for (int i = 0; i < 100; ++i)
                dlog(0x0810, EventValues {}.add(t).add(i));
        });
    for (auto& th : threads)
        th.join();
    LogStore& s = logStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    ASSERT_EQ(s.recent.size(), 400u);
    for (std::size_t i = 0; i < s.recent.size(); ++i)
        EXPECT_EQ(s.recent[i].sequence, i);
    // The file holds the same lines in the same order, after the header.
    std::ifstream in(logFile);
    std::string line;
    // Skips the header. getline takes off the "\n" and leaves the "\r", so adding "\n" rebuilds
    // the file's ending, and the stored text has its "\n" exchanged for "\r\n" to match.
    std::getline(in, line);
    for (const auto& e : s.recent) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line + "\n", e.text.substr(0, e.text.size() - 1) + "\r\n");
    }
}

}  // namespace
