// The import runner's progress on the library page and its finished outcome: the
// log lines, the browser pointed at the user's kits and the notice. The runner's
// mutex is held only to copy the progress and to take the outcome.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "library/scan/ImportJob.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

namespace kv6 {

// The timer calls this on each poll, and startLibraryImport and stopLibraryImport call it at once
// so that the page need not wait for the next tick. One copy of the progress serves both the
// display and the running test. The outcome is asked for only when that copy says the import is
// over, and an empty outcome, the usual case with no import, ends the call quietly.
void Kolvaren6AudioProcessorEditor::syncDropImport()
{
    if (importLink == nullptr || importLink->runner == nullptr || shell == nullptr)
        return;
    core::ImportRunner& runner = *importLink->runner;
    const auto progress = runner.progress();
    showImportProgress(progress);
    if (progress.running)
        return;
    if (auto outcome = runner.takeOutcome())
        finishImport(lib::importResultOf(std::move(*outcome)));
}

void Kolvaren6AudioProcessorEditor::showImportProgress(const core::ImportRunner::ProgressView& p)
{
    if (shell == nullptr)
        return;
    using core::formatCountWithSeparators;
    using core::formatZemCount;
    ui::shell::LibraryPage::ImportProgress state;
    if (p.running) {
        state.visible = true;
        state.title = "Importing zems";
        // A total of zero gives 0 in place of a division by zero. With 3 of 12 done the fraction
        // is 0.25.
        const float fraction =
            p.total == 0 ? 0.0f : static_cast<float>(static_cast<double>(p.done) / static_cast<double>(p.total));
        // No caption is set on this branch, and the button is shown only for a caption that is not
        // empty, so a stop that is already asked for does not offer STOP again.
        if (p.stopRequested) {
            state.detail = "Stopping after the current zem.";
            // A fraction means nothing while the files are still being gathered, so -1, outside
            // the 0 to 1 range, is passed then.
            state.progress = p.scanning ? -1.0f : fraction;
        } else {
            state.buttonCaption = "STOP";
            if (p.scanning) {
                state.detail = p.found > 0 ? "Found " + juce::String(formatZemCount(p.found)) + " to import so far."
                                           : juce::String("Looking through what you chose.");
            } else {
                juce::String detail = "Imported " + juce::String(formatCountWithSeparators(p.imported)) + " of "
                                      + juce::String(formatZemCount(p.total)) + " so far.";
                if (p.failed > 0)
                    detail += " " + juce::String(formatCountWithSeparators(p.failed)) + " could not be imported.";
                state.detail = detail;
                state.progress = fraction;
            }
        }
    }
    state.buttonShown = state.buttonCaption.isNotEmpty();
    auto& library = *shell->workspace.libraryView;
    // The layout runs again only when setImportProgress returns true, so a poll that changes
    // nothing there does not lay out the page four times a second.
    if (library.setImportProgress(state))
        library.resized();
}

void Kolvaren6AudioProcessorEditor::finishImport(lib::ImportResult result)
{
    if (shell == nullptr)
        return;
    auto& library = *shell->workspace.libraryView;
    const auto skipped = static_cast<std::int64_t>(result.skippedPaths.size());
    // At most 50 names are logged, so a very large import does not flood the log. The summary
    // event below still carries the full number of imported paths.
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
        // An entry with neither a step nor an OS error has nothing to classify, so it gets the
        // line above but no detail line. importNoticeDetails uses the same test, which keeps its
        // fault count equal to the number of detail lines logged here.
        if (f.step == 0 && f.osError == 0)
            continue;
        diag::dlog(0x0719, diag::EventValues{}
                               .add(static_cast<std::int64_t>(i))
                               .add(f.step)
                               .add(core::classifyIoError(f.osError, f.windows))
                               .add(f.osError)
                               .add(f.windows ? 1 : 0));
    }
    for (std::int64_t i = 0; i < skipped && i < 50; ++i)
        diag::dlog(0x0712, diag::EventValues{}.add(i).add(skipped));
    // The browser moves only if something was imported. When each file was skipped it stays where
    // the user left it.
    if (!result.importedPaths.empty())
        library.browseFolder(ui::library::userZemFolder(), true);
    // An empty title means there is nothing to tell the user. The log lines are written and the
    // browser is moved by then, so only the notice is left out.
    if (result.title.empty())
        return;
    showEditorNotice(juce::String::fromUTF8(result.title.c_str()), juce::String::fromUTF8(result.text.c_str()),
                     importNoticeDetails(result));
}

// Describes the first write fault that has a step or an OS error and counts how many such faults
// there are. Take three faults: one with both values zero, then step 2 with Windows error 5, then
// step 4. The result has import_step 2, os_error "win5" and import_write_faults 2. With no such
// fault the array is empty.
juce::StringPairArray Kolvaren6AudioProcessorEditor::importNoticeDetails(const lib::ImportResult& result)
{
    juce::StringPairArray details;
    // Points into result.writeFaults, so it is valid only while result lives and its list is
    // unchanged.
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
    details.set("os_error_class", juce::String(core::classifyIoError(first->osError, first->windows)));
    details.set("os_error", (first->windows ? "win" : "") + juce::String(first->osError));
    details.set("import_write_faults", juce::String(known));
    return details;
}

}  // namespace kv6
