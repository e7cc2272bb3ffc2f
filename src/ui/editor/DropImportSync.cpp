// The library import's progress on the library page, from the import's job record,
// and its finished result: the log lines, the browser pointed at the user's kits
// and the notice. The record's mutex is held only to copy and to take the result.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "library/ImportJob.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

namespace kv6 {

void Kolvaren6AudioProcessorEditor::syncDropImport()
{
    if (dropImportJob == nullptr || shell == nullptr)
        return;
    auto& job = *dropImportJob;
    bool active, counting, stopping;
    std::uint64_t found, done, total, imported, failed;
    {
        const std::lock_guard<std::mutex> lock(job.mutex);
        active = job.active;
        counting = job.counting;
        stopping = job.stopRequested;
        found = job.found;
        done = job.done;
        total = job.total;
        imported = job.imported;
        failed = job.failed;
    }
    using lib::importCountText;
    using lib::importDigits;
    ui::shell::LibraryPage::ImportProgress state;
    if (active) {
        state.visible = true;
        state.title = "Importing zems";
        const float fraction = total == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
        if (stopping) {
            state.detail = "Stopping after the current zem.";
            state.progress = counting ? -1.0f : fraction;
        } else {
            state.buttonCaption = "STOP";
            if (counting) {
                state.detail = found > 0 ? "Found " + juce::String(importCountText(found)) + " to import so far."
                                         : juce::String("Looking through what you chose.");
            } else {
                juce::String detail = "Imported " + juce::String(importDigits(imported)) + " of "
                                      + juce::String(importCountText(total)) + " so far.";
                if (failed > 0)
                    detail += " " + juce::String(importDigits(failed)) + " could not be imported.";
                state.detail = detail;
                state.progress = fraction;
            }
        }
    }
    state.buttonShown = state.buttonCaption.isNotEmpty();
    auto& library = *shell->workspace.libraryView;
    if (library.setImportProgress(state))
        library.resized();

    lib::ImportResult result;
    {
        const std::lock_guard<std::mutex> lock(job.mutex);
        if (!job.resultReady)
            return;
        result = std::move(job.result);
        job.result = {};
        job.resultReady = false;
    }
    const auto skipped = static_cast<std::int64_t>(result.skippedPaths.size());
    for (std::size_t i = 0; i < result.importedPaths.size() && i < 50; ++i)
        diag::dlog(0x0710, diag::EventValues{}.add(skipped), core::pathFileName(result.importedPaths[i]).c_str());
    diag::dlog(0x0715, diag::EventValues{}
                           .add(static_cast<std::int64_t>(result.importedPaths.size()))
                           .add(result.k2)
                           .add(result.k3)
                           .add(result.k4)
                           .add(result.k6)
                           .add(result.k7)
                           .add(result.k1));
    if (result.k1 != 0)
        diag::dlog(0x0711, diag::EventValues{}.add(result.k1).add(result.k2).add(result.k3).add(0));
    if (result.k4 > 0)
        diag::dlog(0x0713, diag::EventValues{}.add(result.k4));
    if (result.k5 > 0)
        diag::dlog(0x071A, diag::EventValues{}.add(result.k5));
    const auto faults = static_cast<std::int64_t>(result.writeFaults.size());
    for (std::size_t i = 0; i < result.writeFaults.size(); ++i) {
        const auto& f = result.writeFaults[i];
        diag::dlog(0x0711, diag::EventValues{}.add(result.k1).add(static_cast<std::int64_t>(i)).add(faults).add(f.first));
        if (f.step == 0 && f.osError == 0)
            continue;
        diag::dlog(0x0719, diag::EventValues{}
                               .add(static_cast<std::int64_t>(i))
                               .add(f.step)
                               .add(lib::importOsErrorClass(f.osError, f.windows))
                               .add(f.osError)
                               .add(f.windows ? 1 : 0));
    }
    for (std::int64_t i = 0; i < skipped && i < 50; ++i)
        diag::dlog(0x0712, diag::EventValues{}.add(i).add(skipped));
    if (!result.importedPaths.empty())
        library.browseFolder(ui::library::userZemFolder(), true);
    if (result.title.empty())
        return;
    showEditorNotice(juce::String::fromUTF8(result.title.c_str()), juce::String::fromUTF8(result.text.c_str()),
                     importNoticeDetails(result));
}

juce::StringPairArray Kolvaren6AudioProcessorEditor::importNoticeDetails(const lib::ImportResult& result)
{
    juce::StringPairArray details;
    const lib::ImportWriteFault* first = nullptr;
    int known = 0;
    for (const auto& f : result.writeFaults) {
        if (f.step == 0 && f.osError == 0)
            continue;
        if (first == nullptr)
            first = &f;
        ++known;
    }
    if (first == nullptr)
        return details;
    details.set("import_step", juce::String(first->step));
    details.set("os_error_class", juce::String(lib::importOsErrorClass(first->osError, first->windows)));
    details.set("os_error", (first->windows ? "win" : "") + juce::String(first->osError));
    details.set("import_write_faults", juce::String(known));
    return details;
}

}  // namespace kv6
