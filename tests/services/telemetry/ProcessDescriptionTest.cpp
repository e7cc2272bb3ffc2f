// What a processor tells telemetry and the crash-reporting kit about the process: the
// description's fields by wrapper type, the crash configuration's paths, one configuration
// per process (none under the program's own tools) and the old UI log removed once.
#include "runtime/Paths.h"
#include "services/telemetry/ProcessDescription.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kv6::telem {
namespace {

TEST(ProcessDescription, FieldsByWrapperType)
{
    const TelemetryConfig standalone = describeProcess(6, "Ardour", "/usr/bin/kolvaren", true, "s1");
    EXPECT_EQ(standalone.hostName, "Kolvaren 6 (standalone)");
    EXPECT_EQ(standalone.pluginFormat, "Standalone");
    EXPECT_EQ(standalone.sessionId, "s1");
    EXPECT_TRUE(standalone.crashReportingActive);
    EXPECT_EQ(standalone.version, "6.0.13");
    EXPECT_EQ(standalone.processId, static_cast<std::int64_t>(::getpid()));
    EXPECT_TRUE(standalone.os.startsWith("Linux "));
    EXPECT_EQ(standalone.telemetryFolder, telemetryFolder().getFullPathName());
    EXPECT_TRUE(juce::String(buildId()).containsOnly("0123456789abcdef"));
    EXPECT_EQ(juce::String(buildId()).length(), 12);

    const TelemetryConfig plugin = describeProcess(2, "Ardour", "/usr/bin/ardour7", false, "ignored");
    EXPECT_EQ(plugin.hostName, "Ardour");
    EXPECT_EQ(plugin.pluginFormat, "VST3");
    EXPECT_TRUE(plugin.sessionId.isEmpty());
    EXPECT_FALSE(plugin.crashReportingActive);
    EXPECT_EQ(describeProcess(2, "", "/x", false, "").hostName, "Unknown");

    const char* const names[] = {"Undefined", "VST", "VST3", "AU", "AUv3", "AAX", "Standalone", "Unity", "LV2"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(wrapperTypeName(i), names[i]);
    EXPECT_TRUE(wrapperTypeName(9).isEmpty());
    EXPECT_TRUE(wrapperTypeName(-1).isEmpty());

    // The kernel's record: the process started before now, and not before the machine.
    const std::int64_t start = processStartMs();
    const std::int64_t now = juce::Time::currentTimeMillis();
    EXPECT_GT(start, 0);
    EXPECT_LE(start, now + 20);
}

TEST(ProcessDescription, CrashConfigurationPaths)
{
    const CrashSdkOptions c = crashReportingConfig("abc", "id-1");
    EXPECT_EQ(c.version, "6.0.13");
    EXPECT_TRUE(c.databasePath.endsWith("/SentryDB"));
    EXPECT_EQ(c.handlerPath, juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName())
        << "the layer runs in-process: its handler is the application itself";
    EXPECT_FALSE(c.development);
    EXPECT_EQ(c.userId, "id-1");
    const juce::File log(c.attachmentPath);
    EXPECT_EQ(log.getParentDirectory(), telemetryFolder());
    EXPECT_EQ(log.getFileName(), "log-abc.txt");
    EXPECT_EQ(c.sourceCommit, buildId());
}

// The first processor configures the service (its thread stays off by default); a second one keeps
// the first description. Under one of the program's own tools nothing is configured.
TEST(ProcessDescription, ConfiguredOnceAndNeverUnderOwnTools)
{
    for (const char* tool : {"/usr/lib/kv6scan", "/opt/bin/TessmoorProbe"}) {
        TelemetryService6 service;
        EXPECT_FALSE(configureOnce(service, describeProcess(2, "", tool, false, ""))) << tool;
        EXPECT_FALSE(service.configured);
    }
    TelemetryService6 service;
    EXPECT_TRUE(configureOnce(service, describeProcess(2, "Ardour", "/usr/bin/ardour7", false, "")));
    EXPECT_FALSE(configureOnce(service, describeProcess(2, "REAPER", "/usr/bin/reaper", false, "")));
    EXPECT_EQ(service.config.hostName, "Ardour");
    EXPECT_FALSE(service.isThreadRunning()) << "telemetry is off by default";

    int calls = 0;
    installMainThreadProbe(service, [&calls] { return ++calls > 0; });
    installMainThreadProbe(service, [] { return false; });
    ASSERT_TRUE(static_cast<bool>(service.probe));
    EXPECT_TRUE(service.probe());
    EXPECT_EQ(calls, 1) << "the first probe stays";
}

TEST(ProcessDescription, TheOldUiLogGoesOncePerProcess)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("uilog");
    ASSERT_TRUE(folder.createDirectory());
    testhooks::resetOldUiLogRemoval();
    folder.getChildFile("ui.log").replaceWithText("a");
    EXPECT_TRUE(removeOldUiLogOnce(folder));  // a missing "ui.log.old" is no error
    EXPECT_FALSE(folder.getChildFile("ui.log").exists());
    folder.getChildFile("ui.log").replaceWithText("b");
    folder.getChildFile("ui.log.old").replaceWithText("c");
    EXPECT_FALSE(removeOldUiLogOnce(folder));
    EXPECT_TRUE(folder.getChildFile("ui.log").exists());
    EXPECT_TRUE(folder.getChildFile("ui.log.old").exists());
    folder.deleteRecursively();
}

}  // namespace
}  // namespace kv6::telem
