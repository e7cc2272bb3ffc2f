// The editor's side of the update check: the checker over the app-wide "update.host"
// setting, the settings page's hooks and the poll step that puts the notice in the
// title bar.
#include "runtime/ProductVersion.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "ui/shell/SettingsPage.h"

namespace kv6 {

namespace {

// The program's own version: the settings page's version line ends with it.
constexpr const char* kUpdateCheckOwnVersion = kProductVersion;

juce::String configuredUpdateHost(const juce::PropertySet* store)
{
    return store != nullptr ? store->getValue(core::updatecheck::kHostSetting).trim() : juce::String();
}

}  // namespace

std::unique_ptr<core::UpdateChecker6> Kolvaren6AudioProcessorEditor::makeUpdateChecker()
{
    // Seconds on the editor's clock (the high-resolution counter unless a test set one).
    return std::make_unique<core::UpdateChecker6>(kUpdateCheckOwnVersion, configuredUpdateHost(settingsStore.get()),
                                                  [this] { return clock() / 1000.0; });
}

void Kolvaren6AudioProcessorEditor::installUpdateHooks()
{
    shell->updateText = [this] { return updateChecker != nullptr ? updateChecker->statusText() : juce::String(); };
    // The page of the configured host; nothing to open while none is set.
    shell->openUpdatePage = [address = core::updatecheck::versionPageAddress(configuredUpdateHost(settingsStore.get()))] {
        core::updatecheck::openInBrowser(address);
    };
}

void Kolvaren6AudioProcessorEditor::stepUpdateText(Tick&)
{
    if (updateChecker == nullptr)
        return;
    const juce::String text = updateChecker->statusText();
    if (text == shell->titleText)
        return;
    shell->titleText = text;
    shell->syncTitleText();
}

}  // namespace kv6
