/*
 * Opens JUCE's asynchronous file chooser and keeps it in a member, because the chooser must stay
 * alive after launch has returned.
 */
#include "ui/shell/ChooserLauncher.h"

namespace kv6::ui::shell {
namespace {

class NativeChooserLauncher final : public ChooserLauncher {
public:
    void launch(const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                Callback callback) override
    {
        chooser = std::make_unique<juce::FileChooser>(title, start, patterns, true);
        // The callback moves into the lambda, so it outlives this call; an empty one is skipped.
        chooser->launchAsync(flags, [cb = std::move(callback)](const juce::FileChooser& fc) {
            if (cb)
                cb(fc.getResult());
        });
    }

private:
    // Owning the chooser ends it (and its callback) with the launcher.
    std::unique_ptr<juce::FileChooser> chooser;
};

}  // namespace

std::unique_ptr<ChooserLauncher> makeNativeChooserLauncher() { return std::make_unique<NativeChooserLauncher>(); }

}  // namespace kv6::ui::shell
