// The one-kit share session's upload bookkeeping: the send reset, progress reports,
// failures with their texts and actions, trying again, and the editor ask text.
#include "ui/community/ShareSession.h"

#include "runtime/Paths.h"

#include <gtest/gtest.h>

#include <string>

namespace kv6::test {
namespace share_session_test {

using kv6::core::store::community::ShareProgress;
using kv6::core::store::community::ShareStep;
using Session = kv6::ui::community::ShareService::Session;

// Takes a bare Session through beginSend, applyProgress, fail and tryAgain without a service, host
// or message loop; times are plain numbers passed in and progress reports are built by hand. State
// 2 (sending) is where progress counts, fail() leads to 6, and tryAgain() leads from there back to
// the form in 1. Whether a retry is offered hangs on kitReadOk, which a new Session leaves false.
// The last tests cover the service's fallback clock and the notice shown before a kit is loaded
// for editing.
ShareProgress report(ShareStep stage, std::uint64_t done = 0, std::uint64_t total = 0)
{
    ShareProgress p;
    p.stage = stage;
    p.done = done;
    p.total = total;
    return p;
}

TEST(ShareSession, BeginSendResetsTheUploadBookkeepingOnly)
{
    Session s;
    // The upload fields start away from their defaults, so a field beginSend forgot would show.
    s.state = 6;
    s.phase = 6;
    s.slow = true;
    s.bytesSent = 5;
    s.bytesTotal = 9;
    s.uploadStartMs = 100;
    s.lastProgressMs = 200;
    s.outcome.emplace();
    s.name = "Maple";
    s.tags = {"dry"};
    s.errorCode = 7;
    s.jobId = 4;
    s.beginSend(5'000'000'000ull);  // past a 32-bit millisecond counter
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.phase, 0);
    EXPECT_FALSE(s.slow);
    EXPECT_EQ(s.bytesSent, 0u);
    EXPECT_EQ(s.bytesTotal, 0u);
    EXPECT_EQ(s.uploadStartMs, 0u);
    EXPECT_FALSE(s.outcome);
    // Set to the start time and not to 0, so that the time since the last progress counts from the
    // start of the send.
    EXPECT_EQ(s.lastProgressMs, 5'000'000'000ull);
    // The form and the rest belong to other steps.
    EXPECT_EQ(s.name, "Maple");
    EXPECT_EQ(s.tags.size(), 1u);
    EXPECT_EQ(s.errorCode, 7u);
    EXPECT_EQ(s.jobId, 4u);
}

TEST(ShareSession, ProgressKeepsTheFirstUploadStartAndStopsAfterTheOutcome)
{
    Session s;
    s.state = 1;
    s.beginSend(1000);
    s.applyProgress(report(ShareStep::Reserving), 1100);
    EXPECT_EQ(s.phase, 1);
    EXPECT_EQ(s.uploadStartMs, 0u);
    s.applyProgress(report(ShareStep::Uploading, 10, 100), 1200);
    // A second upload report moves the byte counts but not the start time, which must stay at 1200
    // for a rate taken over the whole upload.
    s.applyProgress(report(ShareStep::Uploading, 60, 100), 1300);
    EXPECT_EQ(s.uploadStartMs, 1200u);
    EXPECT_EQ(s.bytesSent, 60u);
    EXPECT_EQ(s.bytesTotal, 100u);
    EXPECT_EQ(s.lastProgressMs, 1300u);
    s.applyProgress(report(ShareStep::Completing), 1400);
    EXPECT_EQ(s.phase, 4);
    EXPECT_EQ(s.bytesSent, 60u);  // counts kept outside the upload phase

    s.state = 3;  // the outcome arrived
    s.phase = 6;
    s.applyProgress(report(ShareStep::Uploading, 99, 100), 1500);
    EXPECT_EQ(s.phase, 6);
    EXPECT_EQ(s.bytesSent, 60u);
    // The late report is ignored whole, its time included: 1400 stays, not 1500.
    EXPECT_EQ(s.lastProgressMs, 1400u);
}

TEST(ShareSession, FailuresCarryTheirTextNumberAndAction)
{
    // Runs past both ends of the numbered codes: 1 to 11 show as errors 440 to 450, while 0 and 12
    // to 14 have no number.
    for (unsigned code = 0; code <= 14; ++code) {
        Session s;
        // Needed for the retry codes below; without a good read fail() gives action 0 for them
        // too.
        s.kitReadOk = true;
        s.state = 2;
        s.fail(code);
        EXPECT_EQ(s.state, 6);
        EXPECT_EQ(s.errorCode, code);
        const std::string reason = kv6::ui::community::shareReasonText(static_cast<int>(code));
        if (code >= 1 && code <= 11)
            EXPECT_EQ(s.errorText, reason + " (Error " + std::to_string(code + 439) + ")") << code;
        else
            EXPECT_EQ(s.errorText, reason) << code;
        const bool retry = code == 7 || code == 8 || code == 10 || code == 12 || code == 13;
        EXPECT_EQ(s.errorAction, retry ? 1 : 0) << code;
    }
    EXPECT_EQ(std::string(kv6::ui::community::shareReasonText(12)),
              "You're offline. Nothing was shared. Try again when you're connected.");

    Session badRead;
    badRead.fail(8);
    EXPECT_EQ(badRead.errorAction, 0);  // a kit that did not read cannot be tried again
}

TEST(ShareSession, TryAgainOnlyFromAReadKit)
{
    Session s;
    s.state = 6;
    s.fail(10);
    EXPECT_FALSE(s.tryAgain());
    EXPECT_EQ(s.state, 6);

    s.kitReadOk = true;
    s.fail(10);
    EXPECT_TRUE(s.tryAgain());
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(s.errorCode, 0u);
    EXPECT_EQ(s.errorText, "");
    EXPECT_EQ(s.errorAction, 0);

    // The kit has been read but the state is still 0: trying again also needs a failed session to
    // start from.
    Session reading;
    reading.kitReadOk = true;
    EXPECT_FALSE(reading.tryAgain());
    EXPECT_EQ(reading.state, 0);
}

TEST(ShareSession, TheFallbackClockIsMonotonic)
{
    const auto a = kv6::ui::community::ShareService::fallbackNowMs();
    const auto b = kv6::ui::community::ShareService::fallbackNowMs();
    // Two calls may fall in the same millisecond, so equal values are allowed.
    EXPECT_LE(a, b);
}

TEST(ShareSession, EditAskNoticeOnlyForAnotherKit)
{
    using kv6::ui::community::editAskNotice;
    // The relative path below is resolved against the same working directory, so it names the same
    // kit as the absolute ones. The spellings are compared as paths; the test creates no files.
    const std::string dir = kv6::core::pathAbsolute("kits");
    const std::string kit = dir + "/maple.zem";
    EXPECT_FALSE(editAskNotice(kit, dir + "/sub/../maple.zem", "Maple", "SNARE"));
    EXPECT_FALSE(editAskNotice(kit, dir + "//maple.zem", "Maple", "SNARE"));
    EXPECT_FALSE(editAskNotice(kit, "kits/./maple.zem", "Maple", "SNARE"));
    EXPECT_EQ(editAskNotice(kit, dir + "/other.zem", "Maple", "SNARE"),
              std::optional<std::string>("To edit it, Maple is loaded on the SNARE lane."));
    // An empty path, a lane with no kit, counts as another kit and gets the notice too.
    EXPECT_EQ(editAskNotice(kit, "", "Maple", "SNARE"),
              std::optional<std::string>("To edit it, Maple is loaded on the SNARE lane."));
}

}  // namespace share_session_test
}  // namespace kv6::test
