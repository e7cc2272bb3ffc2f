/*
 * Turns download records and offers into the values the banner draws. There are two separate
 * contents: includedLibraryContent for the included library itself, and includedUpdatesContent for
 * updates of included kits. The second builds on the others: includedUpdateList picks the offers,
 * updateProgress folds the queue's records of the started ones into one total, and
 * pruneHiddenIncludedKits trims the hidden ids it is given. The functions keep no state between
 * calls, so the caller passes everything in each time.
 */
#include "ui/store/IncludedBannerContent.h"

#include <algorithm>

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
    // The range test relies on the queue's states being ordered Queued, Downloading, Waiting,
    // Installing, with idle below and Installed and Failed above.
    const bool active = dl.state >= PackProgress::Queued && dl.state <= PackProgress::Installing;
    const int kind = status.statusKind;
    // needsAttention: the user asked for the download and it has not installed yet.
    if (!(active || kind == 1 || kind == 3 || (kind == 2 && (dl.state == PackProgress::Failed || status.needsAttention))))
        return s;
    // Kind 3 passes the test above but shows only if edited kits were kept or a download runs;
    // otherwise the content is filled in and stays invisible.
    s.visible = kind != 3 || status.keptEdited > 0 || active;
    s.title = "Included ZEM library";
    s.detail = juce::String::fromUTF8(status.statusMessage.c_str());
    s.primaryEnabled = !active && kind != 0;
    s.buttonLabel = status.paused ? "RESUME" : "DOWNLOAD";
    s.pauseVisible = active;
    // While the queue works, its record replaces the controller's message and the button label is
    // cleared, which also overrides RESUME.
    if (active) {
        s.buttonLabel.clear();
        s.detail = juce::String::fromUTF8(dl.message.c_str());
        if (dl.state == PackProgress::Downloading)
            s.detail = bannerSizeText(dl.bytesDone) + " of " + bannerSizeText(dl.bytesTotal)
                       + juce::String::fromUTF8(" \xc2\xb7 ") + juce::String(dl.percent) + "%";
        // Appended to the queue's message, so a wait with no countdown shows that message alone.
        if (dl.state == PackProgress::Waiting && dl.retryInSeconds > 0)
            s.detail += " Retrying in " + juce::String(dl.retryInSeconds) + " s";
        s.progress = static_cast<float>(dl.percent) * 0.01f;
    } else if (kind != 3) {
        // Paused wins over the size. Kind 3 never gets here, so its message about the finished
        // install stays as it is.
        if (status.paused)
            s.detail = "Download paused. Your progress is saved.";
        else if (kind == 1 && status.totalBytes > 0)
            s.detail += juce::String::fromUTF8(" \xc2\xb7 ") + bannerSizeText(status.totalBytes);
    }
    return s;
}

std::vector<IncludedUpdateOffer> includedUpdateList(const std::vector<core::store::CatalogLibrary>& libraries,
                                                    const std::set<std::string>& installed)
{
    std::vector<IncludedUpdateOffer> fresh, rest;
    for (const core::store::CatalogLibrary& lib : libraries) {
        // An id in the installed set drops the library, so an offer disappears once the caller's
        // set names its pack.
        if (!lib.included || !lib.downloadable || lib.libraryId.empty() || !lib.installTo.empty()
            || installed.count(lib.libraryId) != 0)
            continue;
        IncludedUpdateOffer offer{lib.libraryId, lib.title.empty() ? lib.libraryId : lib.title, lib.bytes};
        (lib.isNew ? fresh : rest).push_back(std::move(offer));
    }
    // Two lists joined at the end keep the catalogue order inside each group: old A, new B, old C,
    // new D becomes B, D, A, C.
    fresh.insert(fresh.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return fresh;
}

UpdateProgress updateProgress(const std::vector<IncludedUpdateOffer>& started,
                              const std::vector<core::store::PackProgress>& downloads)
{
    using core::store::PackProgress;
    UpdateProgress out;
    const PackProgress *working = nullptr, *queued = nullptr, *failed = nullptr;
    // Offers and records are paired by position; the shorter list ends the sum.
    for (std::size_t i = 0; i < started.size() && i < downloads.size(); ++i) {
        const PackProgress& p = downloads[i];
        // Until the queue knows a size, the offer's own stands in, so the total does not start at
        // 0 and jump later.
        const std::uint64_t size = p.bytesTotal != 0 ? p.bytesTotal : started[i].value;
        out.total += size;
        // An installed pack counts in full whatever its bytesDone says, and a running one is
        // capped at its size, so done cannot pass total. With 100 of 100 installed and 150 of 300
        // loaded, done is 250 of 400 and percent is 62.
        if (p.state == PackProgress::Installed)
            out.done += size;
        else if (p.state >= PackProgress::Downloading && p.state <= PackProgress::Installing)
            out.done += std::min(size, p.bytesDone);
        if (p.state == PackProgress::Queued && queued == nullptr)
            queued = &p;
        if (p.state >= PackProgress::Downloading && p.state <= PackProgress::Installing && working == nullptr)
            working = &p;
        if (p.state == PackProgress::Failed && failed == nullptr)
            failed = &p;
    }
    // A failed pack is the current one only when nothing is working or queued, so one failure does
    // not hide downloads that still run.
    const PackProgress* current = working != nullptr ? working : queued != nullptr ? queued : failed;
    out.active = working != nullptr || queued != nullptr;
    out.failed = !out.active && failed != nullptr;
    if (current != nullptr)
        out.current = *current;
    // Without any known size the percentage is 0 rather than a division by zero.
    out.percent = out.total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(out.done * 100 / out.total, 100));
    return out;
}

bool pruneHiddenIncludedKits(std::vector<std::string>& hidden, const std::set<std::string>& installed)
{
    const std::size_t before = hidden.size();
    // The ids that stay keep their order.
    hidden.erase(std::remove_if(hidden.begin(), hidden.end(),
                                [&](const std::string& id) { return installed.count(id) != 0; }),
                 hidden.end());
    return hidden.size() != before;
}

library::BannerState includedUpdatesContent(const IncludedBannerState& state, const UpdateProgress& progress,
                                            const std::vector<std::string>& hidden)
{
    using core::store::PackProgress;
    library::BannerState s;
    const auto isHidden = [&](const IncludedUpdateOffer& o) {
        return std::find(hidden.begin(), hidden.end(), o.packId) != hidden.end();
    };
    const bool offered = std::any_of(state.includedUpdates.begin(), state.includedUpdates.end(),
                                     [&](const IncludedUpdateOffer& o) { return !isHidden(o); });
    // A running download keeps the banner up even when every offer is hidden.
    if (!offered && !progress.active)
        return s;
    s.visible = true;
    s.title = "Update available to your sample library";
    // The started packs are listed while they download or are paused. Once they finish or fail,
    // the list falls back to the current offers.
    const std::vector<IncludedUpdateOffer>& shown =
        !state.startedUpdates.empty() && (progress.active || state.updatesStopped) ? state.startedUpdates
                                                                                   : state.includedUpdates;
    // Three packs get a line each; from four on, two are named and the third line counts the
    // others, so five packs end with "and 3 more".
    const std::size_t count = shown.size() > 3 ? 2 : shown.size();
    for (std::size_t i = 0; i < count; ++i)
        s.lines.emplace_back(juce::String::fromUTF8(shown[i].text.c_str()),
                             shown[i].value == 0 ? juce::String()
                                                 : juce::String::fromUTF8(" \xc2\xb7 ") + bannerSizeText(shown[i].value));
    if (shown.size() > 3)
        s.lines.emplace_back("and " + juce::String(static_cast<juce::int64>(shown.size() - 2)) + " more", juce::String());
    if (progress.active) {
        const PackProgress& c = progress.current;
        s.pauseVisible = true;
        s.progress = static_cast<float>(progress.percent) * 0.01f;
        s.detail = juce::String::fromUTF8(c.message.c_str());
        if (c.state == PackProgress::Waiting && c.retryInSeconds > 0)
            s.detail << " Retrying in " << c.retryInSeconds << " s";
        // While downloading, the sums over all started packs replace the current pack's message,
        // so the numbers match the progress bar.
        if (c.state == PackProgress::Downloading)
            s.detail = bannerSizeText(progress.done) + " of " + bannerSizeText(progress.total) + juce::String::fromUTF8(" \xc2\xb7 ")
                       + juce::String(progress.percent) + "%";
    } else {
        s.primaryEnabled = true;
        s.closeVisible = true;
        s.buttonLabel = state.updatesStopped ? "RESUME" : "DOWNLOAD";
        // A pause set by the user takes precedence over a failure message.
        if (state.updatesStopped)
            s.detail = "Download paused. Your progress is saved.";
        else if (progress.failed)
            s.detail = juce::String::fromUTF8(progress.current.message.c_str());
    }
    return s;
}

}  // namespace kv6::ui::store
