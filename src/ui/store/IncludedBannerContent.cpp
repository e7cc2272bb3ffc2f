#include "ui/store/IncludedBannerContent.h"

namespace kv6::ui::store {

juce::String bannerSizeText(std::uint64_t bytes)
{
    return juce::File::descriptionOfSizeInBytes(static_cast<juce::int64>(bytes));
}

library::BannerState includedLibraryContent(const core::store::IncludedLibraryController::Status& status,
                                            const core::store::PackProgress& dl)
{
    using core::store::PackProgress;
    library::BannerState s;
    const bool active = dl.state >= PackProgress::Queued && dl.state <= PackProgress::Installing;
    const int kind = status.statusKind;
    // needsAttention: the user asked for the download and it has not installed yet.
    if (!(active || kind == 1 || kind == 3 || (kind == 2 && (dl.state == PackProgress::Failed || status.needsAttention))))
        return s;
    s.visible = kind != 3 || status.keptEdited > 0 || active;
    s.title = "Included ZEM library";
    s.detail = juce::String::fromUTF8(status.statusMessage.c_str());
    s.primaryEnabled = !active && kind != 0;
    s.buttonLabel = status.paused ? "RESUME" : "DOWNLOAD";
    s.pauseVisible = active;
    if (active) {
        s.buttonLabel.clear();
        s.detail = juce::String::fromUTF8(dl.message.c_str());
        if (dl.state == PackProgress::Downloading)
            s.detail = bannerSizeText(dl.bytesDone) + " of " + bannerSizeText(dl.bytesTotal)
                       + juce::String::fromUTF8(" \xc2\xb7 ") + juce::String(dl.percent) + "%";
        if (dl.state == PackProgress::Waiting && dl.retryInSeconds > 0)
            s.detail += " Retrying in " + juce::String(dl.retryInSeconds) + " s";
        s.progress = static_cast<float>(dl.percent) * 0.01f;
    } else if (kind != 3) {
        if (status.paused)
            s.detail = "Download paused. Your progress is saved.";
        else if (kind == 1 && status.totalBytes > 0)
            s.detail += juce::String::fromUTF8(" \xc2\xb7 ") + bannerSizeText(status.totalBytes);
    }
    return s;
}

}  // namespace kv6::ui::store
