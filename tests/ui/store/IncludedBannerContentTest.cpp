// The included library's banner content from the controller's status and the queue's
// record of its download: running (sizes, percent, a retry countdown, PAUSE and no
// primary button), offered with its size, paused, installed with and without kept edits,
// a failure the user asked about, and the checking state.
#include "ui/store/IncludedBannerContent.h"

#include <gtest/gtest.h>

namespace kv6::ui::store {
namespace {

using core::store::PackProgress;
using Status = core::store::IncludedLibraryController::Status;

Status statusOf(int kind, const char* message)
{
    Status s;
    s.statusKind = kind;
    s.statusMessage = message;
    return s;
}

PackProgress progressOf(std::uint8_t state, int percent = 0, std::uint64_t done = 0, std::uint64_t total = 0)
{
    PackProgress p;
    p.state = state;
    p.packId = "included-library";
    p.percent = percent;
    p.bytesDone = done;
    p.bytesTotal = total;
    p.message = "Queued";
    return p;
}

juce::String dot() { return juce::String::fromUTF8(" \xc2\xb7 "); }

TEST(IncludedBannerContent, ADownloadInProgress)
{
    const std::uint64_t gb = 1024ull * 1024ull * 1024ull;
    const Status status = statusOf(1, "Download the full included ZEM library");
    const library::BannerState s =
        includedLibraryContent(status, progressOf(PackProgress::Downloading, 37, gb * 12 / 10, gb * 34 / 10));
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.title, "Included ZEM library");
    EXPECT_EQ(s.detail, "1.2 GB of 3.4 GB" + dot() + "37%");
    EXPECT_TRUE(s.pauseVisible);
    EXPECT_TRUE(s.buttonLabel.isEmpty());
    EXPECT_FALSE(s.primaryEnabled);
    EXPECT_FLOAT_EQ(s.progress, 0.37f);
    EXPECT_FALSE(s.closeVisible);

    PackProgress waiting = progressOf(PackProgress::Waiting, 12);
    waiting.message = "Connection lost.";
    waiting.retryInSeconds = 8;
    EXPECT_EQ(includedLibraryContent(status, waiting).detail, "Connection lost. Retrying in 8 s");
    EXPECT_EQ(bannerSizeText(1), "1 byte");
    EXPECT_EQ(bannerSizeText(512), "512 bytes");
}

TEST(IncludedBannerContent, OfferedPausedInstalledAndFailed)
{
    struct Case {
        const char* what;
        Status status;
        std::uint8_t download;
        bool visible;
        juce::String label, detail;
        bool enabled;
    };
    Status offered = statusOf(1, "Download the full included ZEM library");
    offered.totalBytes = 3 * 1024ull * 1024ull;
    Status paused = offered;
    paused.paused = true;
    Status kept = statusOf(3, "Included ZEM library updated; 2 edited ZEMs kept");
    kept.keptEdited = 2;
    Status asked = statusOf(2, "The store is not available.");
    asked.needsAttention = true;
    const Case cases[] = {
        {"offered", offered, PackProgress::Idle, true, "DOWNLOAD",
         "Download the full included ZEM library" + dot() + "3.0 MB", true},
        {"paused", paused, PackProgress::Idle, true, "RESUME", "Download paused. Your progress is saved.", true},
        {"installed", statusOf(3, "Included ZEM library installed"), PackProgress::Installed, false, "DOWNLOAD",
         "Included ZEM library installed", true},
        {"installed, edits kept", kept, PackProgress::Installed, true, "DOWNLOAD",
         "Included ZEM library updated; 2 edited ZEMs kept", true},
        {"failed after asking", asked, PackProgress::Idle, true, "DOWNLOAD", "The store is not available.", true},
        {"a problem nobody asked about", statusOf(2, "The store is not available."), PackProgress::Idle, false, "",
         "", false},
        {"checking", statusOf(0, "Checking the included ZEM library"), PackProgress::Idle, false, "", "", false},
    };
    for (const Case& c : cases) {
        const library::BannerState s = includedLibraryContent(c.status, progressOf(c.download));
        EXPECT_EQ(s.visible, c.visible) << c.what;
        EXPECT_EQ(s.buttonLabel, c.label) << c.what;
        EXPECT_EQ(s.detail, c.detail) << c.what;
        EXPECT_EQ(s.primaryEnabled, c.enabled) << c.what;
        EXPECT_FALSE(s.pauseVisible) << c.what;
        EXPECT_LT(s.progress, 0.0f) << c.what;
    }
}

}  // namespace
}  // namespace kv6::ui::store
