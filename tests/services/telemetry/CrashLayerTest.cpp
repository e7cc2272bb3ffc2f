// The crash layer's hooks in this process: the opt-in gate, the handler-path check,
// the signal handlers as sigaction reports them, breadcrumbs from the log, tags, and
// a shutdown that puts the previous handlers back.
#include "services/telemetry/CrashHooks.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <signal.h>

using namespace kv6::telem;

namespace {

void writeLayerSettings(bool optIn)
{
    const juce::File settings(juce::String(kv6::core::pathJoin(kv6::core::settingsFolder(), "Kolvaren6.settings")));
    (void) settings.getParentDirectory().createDirectory();
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile values(settings, o);
    values.setValue("telemetry.optIn", optIn);
    values.setValue("telemetry.ingestHost", "http://127.0.0.1:9");
    values.setValue("telemetry.projectId", "42");
    values.setValue("telemetry.publicKey", "0123456789abcdef0123456789abcdef");
    (void) values.saveIfNeeded();
}

std::vector<std::string> layerLogLines()
{
    kv6::diag::LogStore& store = kv6::diag::logStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    std::vector<std::string> out;
    for (const auto& e : store.recent) {
        const std::size_t at = e.text.find("D 0x0A0");
        if (at != std::string::npos)
            out.push_back(e.text.substr(at, e.text.find_last_not_of("\r\n") + 1 - at));
    }
    return out;
}

bool ourHandlerOn(int sig)
{
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) != 0 && (now.sa_flags & SA_ONSTACK) != 0;
}

}  // namespace

TEST(CrashLayerHooks, InitCheckAndShutdownTable)
{
    ::unsetenv("KV6_SENTRY_TEST_CRASH");  // it would crash this process three seconds on
    const juce::File base = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("layer");
    base.deleteRecursively();
    (void) base.createDirectory();
    const juce::String self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    struct Row {
        const char* name;
        bool optIn;
        juce::String handler;
        bool development;
        bool started;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"opted out", false, self, false, false, {}},
        {"the handler path is a folder", true, base.getFullPathName(), false, false,
         {"D 0x0A02 | " + base.getFullPathName().toStdString()}},
        {"no handler path", true, "", false, false, {"D 0x0A02"}},
        {"development", true, self, true, true, {"D 0x0A04 1 | kolvaren6@6.0.14 ; " + self.toStdString()}},
        {"production", true, self, false, true, {"D 0x0A04 0 | kolvaren6@6.0.14 ; " + self.toStdString()}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        kv6::diag::testhooks::reset();
        writeLayerSettings(r.optIn);
        const juce::File database = base.getChildFile(juce::String("db-") + juce::String(&r - rows.data()));
        CrashSdkOptions o;
        o.version = "6.0.14";
        o.databasePath = database.getFullPathName();
        o.handlerPath = r.handler;
        o.development = r.development;
        o.sourceCommit = "0123456789abcdef";
        EXPECT_EQ(crashSdkInit(&o), r.started);
        EXPECT_EQ(crashSdkIsActive(), r.started);
        EXPECT_EQ(layerLogLines(), r.lines);
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            EXPECT_EQ(ourHandlerOn(sig), r.started) << sig;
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
        crashSdkSetTag("mode", "kit");
        EXPECT_EQ(crashLayerState().tags.back(), (std::pair<std::string, std::string>{"mode", "kit"}));
        EXPECT_EQ(crashLayerState().tags.size(), 2u);

        refreshCrashModuleList();
        crashSdkShutdown();
        crashSdkShutdown();  // a second shutdown does nothing
        EXPECT_FALSE(crashSdkIsActive());
        for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
            EXPECT_FALSE(ourHandlerOn(sig)) << sig << ": the previous handler is back";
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
    crashSdkShutdown();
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
    EXPECT_TRUE(startCrashReportingOnce([&o] { return o; }));
    EXPECT_TRUE(crashReportingActive());
    setCrashTag("mode", "during");
    shutDownCrashReporting();
    setCrashTag("mode", "after");
    const CrashLayerState s = crashLayerState();
    EXPECT_EQ(s.tags.back(), (std::pair<std::string, std::string>{"mode", "during"}));
    crashSdkHooks.store(nullptr);
    testhooks::resetCrashReportingStart();
    writeLayerSettings(false);
    database.deleteRecursively();
}
