#pragma once
// Moving both folder browsers (the library page's and the sample pane's) to one
// folder: remembered in the settings, rescanned when it is a library location, and
// browsed by the index hub for the editor's client. Message thread.
#include "library/hub/LibraryServices.h"
#include "ui/edit/samples/SamplePane.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>

namespace kv6::ui::library {

struct BrowseTargets {
    juce::PropertySet* settings = nullptr;
    std::array<edit::SamplePane::BrowserView*, 2> browsers{};
    core::LibraryIndexHub::Core* hub = nullptr;
    std::shared_ptr<core::LibraryIndexHub::Client> client;
    std::function<void()> syncLibraryFeed;
    bool running = false;  // a browser calling back while the move runs is ignored
};

// Folders no browse may start from: the kernel's and devices' pseudo file systems.
bool isPseudoFileSystem(const juce::File& folder);

// Moves the browsers to an existing folder (anything else changes nothing, not even
// the setting) and asks the hub to rescan it when rescan is set and it is a library
// location. Message thread; takes the hub's locks one after the other; allocates.
void setBrowsePath(BrowseTargets& targets, const juce::String& path, bool rescan);

}  // namespace kv6::ui::library
