// The crash layer's hooks in this process: the opt-in gate, the handler-path check,
// the signal handlers as sigaction reports them, breadcrumbs from the log, tags, and
// a shutdown that puts the previous handlers back.
#include "services/support/DeliverySettingsFile.h"
#include "services/telemetry/CrashHooks.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <signal.h>

using namespace kv6::telem;

namespace {

void writeLayerSettings(bool optIn) { (void) kv6::test::writeDeliverySettings(optIn, "http://127.0.0.1:9"); }

// Each returned string starts at the code and ends before the line break, so what precedes the
// code in the log does not matter. For "xx D 0x0A02\r\n" the code is at 3 and the last kept
// character at 10, which gives the 8 characters of "D 0x0A02".
std::vector<std::string> layerLogLines()
{
    kv6::diag::LogStore& store = kv6::diag::logStore();
    // The store is shared, so the lock is held for the whole walk. The lines are copied out, and
    // callers compare them after it is released.
    const std::lock_guard<std::mutex> lock(store.mutex);
    std::vector<std::string> out;
    for (const auto& e : store.recent) {
        const std::size_t at = e.text.find("D 0x0A0");
        if (at != std::string::npos)
            out.push_back(e.text.substr(at, e.text.find_last_not_of("\r\n") + 1 - at));
    }
    return out;
}

// The order fixes the positions in the lists from handlersNow, which layerHandlersOn compares
// index by index.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The handler of each crash signal as sigaction reports it.
std::vector<void*> handlersNow()
{
    std::vector<void*> out;
    for (int sig : kCrashSignals) {
        // With a null new action sigaction only reports, so looking at the handlers does not
        // change them.
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        // SA_SIGINFO decides which of the two members holds the handler. They may share storage,
        // so the other one must not be read.
        out.push_back((now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(now.sa_sigaction)
                                                       : reinterpret_cast<void*>(now.sa_handler));
    }
    return out;
}

// Whether every crash signal has a handler other than the one before the layer.
bool layerHandlersOn(const std::vector<void*>& before)
{
    const std::vector<void*> now = handlersNow();
    // One unchanged signal is enough for false. True therefore means that all five were replaced,
    // while false does not mean that none was.
    for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i] == before[i])
            return false;
    return true;
}

}  // namespace

TEST(CrashLayerHooks, InitCheckAndShutdownTable)
{
    ::unsetenv("KV6_SENTRY_TEST_CRASH");  // it would crash this process three seconds on
    const juce::File base = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("layer");
    // A folder left from an earlier run would make the database.exists() check fail for the
    // refused rows.
    base.deleteRecursively();
    (void) base.createDirectory();
    // The running test binary serves as a handler path that names an existing file, in contrast to
    // the folder and the empty path in the rows.
    const juce::String self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    struct Row {
        const char* name;
        bool optIn;
        juce::String handler;
        bool development;
        bool started;
        std::vector<std::string> lines;
    };
    // The opted-out row has a good handler path, so only the setting can refuse it, and it logs
    // nothing. A refused path logs 0x0A02, with the path when there is one. A start logs 0x0A04
    // with 1 for development or 0 for production.
    const std::vector<Row> rows = {
        {"opted out", false, self, false, false, {}},
        {"the handler path is a folder", true, base.getFullPathName(), false, false,
         {"D 0x0A02 | " + base.getFullPathName().toStdString()}},
        {"no handler path", true, "", false, false, {"D 0x0A02"}},
        {"development", true, self, true, true, {"D 0x0A04 1 | kolvaren6@6.0.14 ; " + self.toStdString()}},
        {"production", true, self, false, true, {"D 0x0A04 0 | kolvaren6@6.0.14 ; " + self.toStdString()}},
    };
    // Taken before the first init, this is the baseline for every row. A started row must shut
    // down again before the next one, or the later comparisons would see its handlers.
    const std::vector<void*> before = handlersNow();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The log is emptied before the init, since the expected lines are those of this row
        // alone.
        kv6::diag::testhooks::reset();
        writeLayerSettings(r.optIn);
        // The pointer difference is the row's index, so the last row uses "db-4". It needs r to be
        // a reference into rows; with a copy the subtraction would be meaningless.
        const juce::File database = base.getChildFile(juce::String("db-") + juce::String(&r - rows.data()));
        CrashSdkOptions o;
        o.version = "6.0.14";
        o.databasePath = database.getFullPathName();
        o.handlerPath = r.handler;
        o.development = r.development;
        // Sixteen characters go in, and the source_commit tag checked below keeps the first
        // twelve.
        o.sourceCommit = "0123456789abcdef";
        EXPECT_EQ(crashSdkInit(&o), r.started);
        EXPECT_EQ(crashSdkIsActive(), r.started);
        EXPECT_EQ(layerLogLines(), r.lines);
        EXPECT_EQ(layerHandlersOn(before), r.started);
        // layerHandlersOn is also false when only some handlers changed, so a refused row compares
        // the whole list.
        if (!r.started) {
            EXPECT_EQ(handlersNow(), before) << "no handler installed";
        }
        EXPECT_EQ(database.exists(), r.started) << "nothing is made unless the layer runs";
        if (!r.started)
            continue;
        CrashLayerState s = crashLayerState();
        EXPECT_EQ(s.environment, r.development ? "development" : "production");
        EXPECT_EQ(s.release, "kolvaren6@6.0.14");
        EXPECT_TRUE(s.userId.empty()) << "an empty user id sets no user";
        EXPECT_EQ(s.transaction, "init");
        EXPECT_EQ(s.tags, (std::vector<std::pair<std::string, std::string>>{{"source_commit", "0123456789ab"}}));
        EXPECT_EQ(juce::File(juce::String(s.dumpPath)).getParentDirectory(), database.getChildFile("completed"));

        // Log lines: a routine code makes no breadcrumb, a code-less line does, scrubbed.
        kv6::diag::dlog(0x0160, kv6::diag::EventValues().add(1));
        kv6::diag::appendLine("opened /home/jane/kits/a.zem");
        kv6::diag::dlog(0x0B01, kv6::diag::EventValues());
        s = crashLayerState();
        // An ASSERT, because the lines below index the first three entries.
        ASSERT_EQ(s.breadcrumbs.size(), 3u) << "the start's own line, then the two";
        EXPECT_NE(s.breadcrumbs[0].find("D 0x0A04"), std::string::npos) << s.breadcrumbs[0];
        EXPECT_NE(s.breadcrumbs[1].find("opened /home/USER/kits/a.zem"), std::string::npos) << s.breadcrumbs[1];
        EXPECT_EQ(s.breadcrumbs[1].find("jane"), std::string::npos);
        EXPECT_NE(s.breadcrumbs[2].find("D 0x0B01"), std::string::npos);
        for (int i = 0; i < 250; ++i)
            kv6::diag::appendLine("line " + std::to_string(i));
        s = crashLayerState();
        ASSERT_EQ(s.breadcrumbs.size(), 200u) << "the newest 200";
        EXPECT_NE(s.breadcrumbs.back().find("line 249"), std::string::npos);

        // Tags while it runs; a null key or value is ignored.
        crashSdkSetTag("mode", "drum");
        crashSdkSetTag(nullptr, "x");
        crashSdkSetTag("x", nullptr);
        // Setting a key again replaces its value. The list then holds source_commit and mode, two
        // tags in all.
        crashSdkSetTag("mode", "kit");
        EXPECT_EQ(crashLayerState().tags.back(), (std::pair<std::string, std::string>{"mode", "kit"}));
        EXPECT_EQ(crashLayerState().tags.size(), 2u);

        refreshCrashModuleList();
        crashSdkShutdown();
        crashSdkShutdown();  // a second shutdown does nothing
        EXPECT_FALSE(crashSdkIsActive());
        EXPECT_EQ(handlersNow(), before) << "the previous handlers are back";
        // The state can still be read after the shutdown, which is how the test sees that neither
        // this tag nor the log line below was taken.
        crashSdkSetTag("after", "shutdown");
        EXPECT_EQ(crashLayerState().tags.size(), 2u);
        kv6::diag::appendLine("not forwarded");
        EXPECT_EQ(crashLayerState().breadcrumbs.back().find("not forwarded"), std::string::npos);
    }
    crashSdkShutdown();  // without a running layer: nothing
    writeLayerSettings(false);
    base.deleteRecursively();
}

// The status tags reach the layer through the published table only while it runs.
TEST(CrashLayerHooks, TagsThroughTheTableOnlyWhileActive)
{
    ::unsetenv("KV6_SENTRY_TEST_CRASH");
    // An earlier test may have left the layer running, and the "before" tag needs it stopped.
    crashSdkShutdown();
    // setCrashTag goes through this pointer. Publishing the table first means the "before" call
    // meets a table whose layer is not running, not a missing table.
    crashSdkHooks.store(&applicationCrashHookTable);
    setCrashTag("mode", "before");
    EXPECT_FALSE(crashReportingActive());
    writeLayerSettings(true);
    const juce::File database = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("layer-table");
    CrashSdkOptions o;
    o.version = "6.0.14";
    o.databasePath = database.getFullPathName();
    o.handlerPath = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    testhooks::resetCrashReportingStart();
    // The lambda holds o by reference and returns a copy, so o must be alive whenever it is
    // called.
    EXPECT_TRUE(startCrashReportingOnce([&o] { return o; }));
    EXPECT_TRUE(crashReportingActive());
    setCrashTag("mode", "during");
    shutDownCrashReporting();
    setCrashTag("mode", "after");
    const CrashLayerState s = crashLayerState();
    // A tag taken after the shutdown would have replaced "during" here.
    EXPECT_EQ(s.tags.back(), (std::pair<std::string, std::string>{"mode", "during"}));
    // The pointer and the start state are process-wide, so they are cleared for the tests that
    // follow.
    crashSdkHooks.store(nullptr);
    testhooks::resetCrashReportingStart();
    writeLayerSettings(false);
    database.deleteRecursively();
}
