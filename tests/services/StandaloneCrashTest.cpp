// The built standalone application with telemetry on and "KV6_SENTRY_TEST_CRASH" set,
// on a virtual display: it dies by SIGSEGV about three seconds after the crash layer
// started, leaving one minidump in "SentryDB/completed". A next session with short
// timings reports it to the ingest endpoint on 127.0.0.1, once.
#include "services/support/ChildRun.h"
#include "services/support/DeliverySettingsFile.h"
#include "services/support/ReceivedEnvelope.h"
#include "services/telemetry/ProcessDescription.h"
#include "services/telemetry/TelemetryService6.h"
#include "runtime/Paths.h"
#include "support/VersionPageServer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace kv6::telem;

TEST(StandaloneCrash, TheNextSessionReportsTheDumpOnce)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    const std::string key = kv6::test::kTestIngestKey;
    const juce::File received = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("received");
    (void) received.createDirectory();
    kv6::test::VersionPageServer server(KV6_INGEST_SERVER, {key, received.getFullPathName().toStdString()});
    ASSERT_TRUE(server.ok());
    const juce::String host = "http://127.0.0.1:" + juce::String(server.port());
    // The child shares this process's private XDG folders.
    ASSERT_TRUE(kv6::test::writeDeliverySettings(true, host));
    const juce::File completed = telemetryFolder().getSiblingFile("SentryDB").getChildFile("completed");
    const auto started = std::chrono::steady_clock::now();
    {
        kv6::test::ChildRun app(KV6_STANDALONE_APP, {}, {"KV6_SENTRY_TEST_CRASH=display-test"});
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(app.wait(90.0)) << "the test crash never came";
        EXPECT_EQ(app.termSignal(), SIGSEGV);
    }
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 3.0)
        << "the crash comes three seconds after the layer started";
    const auto dumps = completed.findChildFiles(juce::File::findFiles, false, "*.dmp");
    ASSERT_EQ(dumps.size(), 1);
    const auto markers = telemetryFolder().findChildFiles(juce::File::findFiles, false, "marker-*.json");
    ASSERT_EQ(markers.size(), 1) << "the crashed session's marker";
    EXPECT_NE(markers[0].loadFileAsString().indexOf("\"crashSdk\": true"), -1);

    // The next session, with the dead marker examined at once.
    auto next = std::make_shared<TelemetryService6>();
    TelemetryService6::Timing t;
    t.firstScanDelayMs = 0;
    t.scanIntervalMs = 0;
    t.deadAfterMs = 0;
    next->setTiming(t);
    TelemetryConfig c = describeProcess(6, "", "", false, "");
    ASSERT_TRUE(next->configure(c, telemetryFolder(), {}, readDeliverySettings()));
    ASSERT_TRUE(server.waitForRequests(1, 60.0));
    const kv6::test::Received e = kv6::test::readEnvelope(received.getChildFile("1.env"));
    EXPECT_EQ(e.event.member("tags").member("kind").text, "standalone-crash");
    EXPECT_EQ(e.event.member("message").text, "the Kolvaren 6 standalone app crashed");
    const std::string* dump = e.attachment("event.minidump");
    ASSERT_NE(dump, nullptr);
    const MinidumpFacts facts = readMinidump(dump->data(), dump->size());
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.exceptionCode, static_cast<std::uint32_t>(SIGSEGV));
    EXPECT_FALSE(facts.moduleNames.empty());
    // Later scans of this session find the dump's key in the sent records.
    EXPECT_FALSE(server.waitForRequests(2, 5.0));
    next.reset();
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_TRUE(dumps[0].existsAsFile()) << "the dump stays; its key keeps it from a second report";
}
