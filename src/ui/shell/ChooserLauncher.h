#pragma once
// The one way the editor asks the user for a file: every open and save chooser goes
// through a launcher, so tests answer it with a script instead of a window. The
// product's launcher is juce::FileChooser with the native flag (on Linux without
// zenity or kdialog that is JUCE's own dialog window).
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kv6::ui::shell {

class ChooserLauncher {
public:
    // The chosen file, or a default juce::File when the user cancelled.
    using Callback = std::function<void(const juce::File&)>;

    virtual ~ChooserLauncher() = default;

    // Message thread. Shows a chooser titled `title`, starting at `start`, listing
    // files that match `patterns` ("*.zem", or several joined by ';'), with JUCE's
    // FileBrowserComponent flags. Returns at once; `callback` runs later on the message
    // thread, once, unless the launcher is destroyed first. May allocate.
    virtual void launch(const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                        Callback callback) = 0;
};

// The product's launcher: one juce::FileChooser at a time; a second launch while one
// is open replaces it (the first one's callback never runs).
std::unique_ptr<ChooserLauncher> makeNativeChooserLauncher();

// The flags of the usual open and save choosers.
inline constexpr int kOpenFileFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
inline constexpr int kSaveFileFlags = juce::FileBrowserComponent::saveMode |
                                      juce::FileBrowserComponent::canSelectFiles |
                                      juce::FileBrowserComponent::warnAboutOverwriting;

}  // namespace kv6::ui::shell
