// The child runner with shell-script children: how each kind of end is seen, what output
// arrives, and that time limits and the cancel file end a child however it behaves.
#include "scanner/ChildRunner.h"

#include "platform/Clock.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

namespace {

using kv6::scan::ChildKind;
using kv6::scan::ChildResult;

// A script that starts with "ulimit -c 0", so a child killed by a signal leaves no core file.
std::string script(const std::string& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir + "/" + name;
    kv6::test::writeFile(path, "#!/bin/sh\nulimit -c 0\n" + body + "\n");
    // The script is started as a program by its path, which needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
}

double elapsedMs(std::uint64_t since)
{
    return static_cast<double>(kv6::platform::monotonicNanos() - since) / 1e6;
}

// Sets the process-wide cancel path for one scope. The destructor also runs when an ASSERT leaves
// the test early; a path left behind could cancel children of later tests.
struct CancelPath {
    explicit CancelPath(const std::string& path) { kv6::scan::cancelFilePath = juce::String::fromUTF8(path.c_str()); }
    ~CancelPath() { kv6::scan::cancelFilePath = {}; }
};

TEST(RunChild, HowAChildEndsAndWhatItPrinted)
{
    const std::string dir = kv6::test::makeTempDir("child");
    // The fields that do not apply to an end stay 0: a signalled child has exit code 0, and an
    // exited one has signal 0. Complete output does not hide a crash, as endThenSegv shows. In
    // stdoutClosedThenExit the output ends 0.3 s before the child does, and status 4 must still be
    // collected.
    const struct {
        const char* name;
        std::string body;
        int limitMs;
        ChildKind kind;
        int exitCode;
        int signal;
        std::string output;  // exact
    } rows[] = {
        { "silent", "exit 0", 30000, ChildKind::Exited, 0, 0, "" },
        { "status3", "printf 'x'; exit 3", 30000, ChildKind::Exited, 3, 0, "x" },
        { "status255", "exit 255", 30000, ChildKind::Exited, 255, 0, "" },
        { "endThenSegv", "printf '<PLUGIN a/>\\nKV6SCAN-END 1\\n'; kill -SEGV $$", 30000, ChildKind::Signalled, 0, 11,
          "<PLUGIN a/>\nKV6SCAN-END 1\n" },
        { "abort", "kill -ABRT $$", 30000, ChildKind::Signalled, 0, 6, "" },
        { "limit0", "printf 'started'; exec sleep 30", 0, ChildKind::TimedOut, 0, 0, "" },
        { "stdoutClosedThenExit", "exec 1>&-; sleep 0.3; exit 4", 30000, ChildKind::Exited, 4, 0, "" },
    };
    for (const auto& row : rows) {
        // RUSAGE_SELF counts the CPU time of this process alone, so the work of the shell children
        // does not disturb the measurement.
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        const ChildResult r = kv6::scan::runChild({ script(dir, row.name, row.body) }, row.limitMs);
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(r.kind, row.kind) << row.name;
        EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(r.signal, row.signal) << row.name;
        // With a limit of 0 it is a matter of timing whether "started" arrives before the kill, so
        // the output is not compared.
        if (row.kind != ChildKind::TimedOut) {
            EXPECT_EQ(r.output, row.output) << row.name;
        }
        // Waiting is polling, never spinning, also once the child's output is closed.
        const double cpuMs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1e3
                             + (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e3
                             + (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1e3
                             + (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e3;
        // A busy loop during the 0.3 s sleep of the last row would cost about 300 ms of CPU time,
        // twice this bound.
        EXPECT_LT(cpuMs, 150.0) << row.name;
    }
}

TEST(RunChild, OutputLargerThanThePipeArrivesWhole)
{
    const std::string dir = kv6::test::makeTempDir("big");
    // 1 MiB is far more than a pipe holds, so the runner has to read while the child runs. Waiting
    // for the exit first would block both sides until the time limit.
    const ChildResult r = kv6::scan::runChild(
        { script(dir, "mib", "head -c 1048576 /dev/zero | tr '\\000' 'a'; exit 0") }, 30000);
    EXPECT_EQ(r.kind, ChildKind::Exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, std::string(1 << 20, 'a'));
}

TEST(RunChild, OutputPastTheLimitIsReadAndDropped)
{
    const std::string dir = kv6::test::makeTempDir("huge");
    const ChildResult r = kv6::scan::runChild(
        { script(dir, "twenty", "head -c 20971520 /dev/zero | tr '\\000' 'b'; printf 'KV6SCAN-END 9\\n'; exit 0") }, 60000);
    // The child was never blocked on a full pipe: it ended by itself.
    EXPECT_EQ(r.kind, ChildKind::Exited);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.output.size(), kv6::scan::kMaxChildOutput);
    // The end line printed after the 20 MiB is absent: what is kept is the beginning of the
    // output, and everything past the limit is dropped.
    EXPECT_EQ(r.output.find_first_not_of('b'), std::string::npos);
    // Growth by doubling could reserve far more than the limit, so the capacity is checked as well
    // as the size.
    EXPECT_LE(r.output.capacity(), kv6::scan::kMaxChildOutput + 64);
}

TEST(RunChild, TimeLimitIsNeverEarly)
{
    const std::string dir = kv6::test::makeTempDir("limit");
    const auto start = kv6::platform::monotonicNanos();
    // exec replaces the shell with sleep, so the process that is killed is the sleep itself and
    // none is left running.
    const ChildResult r = kv6::scan::runChild({ script(dir, "sleeper", "printf 'up\\n'; exec sleep 30") }, 300);
    const double took = elapsedMs(start);
    EXPECT_EQ(r.kind, ChildKind::TimedOut);
    EXPECT_GE(took, 300.0);
    // Loose enough for a busy machine, yet well below the 30 s sleep, so it still proves that the
    // child was killed.
    EXPECT_LT(took, 20000.0);
}

TEST(RunChild, CancelFileEndsTheChildAndAFolderDoesNot)
{
    const std::string dir = kv6::test::makeTempDir("cancel");
    const std::string cancel = dir + "/scan_cancel_1f";

    // A folder at the cancel path is no request: the child runs to its end.
    ASSERT_EQ(mkdir(cancel.c_str(), 0755), 0);
    {
        const CancelPath path(cancel);
        EXPECT_FALSE(kv6::scan::cancelRequested());
        // The 0.5 s sleep outlasts the first cancel check at 200 ms, so the folder is really
        // looked at while the child runs.
        const ChildResult r = kv6::scan::runChild({ script(dir, "ends", "sleep 0.5; printf 'done'; exit 0") }, 30000);
        EXPECT_EQ(r.kind, ChildKind::Exited);
        EXPECT_EQ(r.output, "done");
    }
    ASSERT_EQ(rmdir(cancel.c_str()), 0);

    // The child itself asks for the stop, then hangs: it is killed at the next check.
    const CancelPath path(cancel);
    const auto start = kv6::platform::monotonicNanos();
    const ChildResult r = kv6::scan::runChild(
        { script(dir, "asks", ": > '" + cancel + "'; printf 'asked'; exec sleep 30") }, 60000);
    EXPECT_EQ(r.kind, ChildKind::Cancelled);
    // Output that arrived before the cancellation is kept in the result.
    EXPECT_EQ(r.output, "asked");
    EXPECT_LT(elapsedMs(start), 20000.0);
    // The runner leaves the cancel file in place; the next run depends on finding it.
    EXPECT_TRUE(kv6::scan::cancelRequested());

    // Present before the start: the first check, 200 ms in, stops the child.
    const auto again = kv6::platform::monotonicNanos();
    EXPECT_EQ(kv6::scan::runChild({ script(dir, "late", "exec sleep 30") }, 60000).kind, ChildKind::Cancelled);
    EXPECT_GE(elapsedMs(again), 200.0);
}

TEST(RunChild, NoChildWhenTheProgramCannotStart)
{
    const std::string dir = kv6::test::makeTempDir("spawn");
    kv6::test::writeFile(dir + "/plain", "not a program\n");
    chmod((dir + "/plain").c_str(), 0644);
    // A missing file, a file without the execute bit and a folder. Each must be told apart from a
    // child that ran and failed, so the exit code stays 0.
    for (const std::string& program : { dir + "/missing", dir + "/plain", dir }) {
        const ChildResult r = kv6::scan::runChild({ program, "--scan-file", "x" }, 1000);
        EXPECT_EQ(r.kind, ChildKind::SpawnFailed) << program;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.output.empty());
    }
    EXPECT_EQ(kv6::scan::runChild({}, 1000).kind, ChildKind::SpawnFailed);
}

TEST(RunChild, AProcessTheChildLeftBehindDoesNotHoldTheRun)
{
    const std::string dir = kv6::test::makeTempDir("orphan");
    const std::string pidFile = dir + "/pid";
    const auto start = kv6::platform::monotonicNanos();
    // The background sleep inherits the child's output pipe and keeps it open for 30 s. The runner
    // must therefore go by the exit of the child, not by the end of its output; the 20 s bound
    // below shows the difference.
    const ChildResult r = kv6::scan::runChild(
        { script(dir, "leaves", "sleep 30 & echo $! > '" + pidFile + "'; printf 'bye'; exit 0") }, 60000);
    EXPECT_EQ(r.kind, ChildKind::Exited);
    EXPECT_EQ(r.output, "bye");
    EXPECT_LT(elapsedMs(start), 20000.0);
    const int orphan = std::atoi(kv6::test::readFile(pidFile).c_str());
    // An empty pid file would give 0, and kill(0, SIGKILL) would hit the test's own process group.
    ASSERT_GT(orphan, 0);
    kill(orphan, SIGKILL);
}

}  // namespace
