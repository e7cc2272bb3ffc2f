#pragma once
// Short display names of library folders that stay apart when two folders share
// their last segment.
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kv6::ui::library {

// One label per path: its last segment; segments shared by several paths get
// " (" + their parent's name + ")"; labels still shared become the whole path.
// Any thread; allocates.
std::vector<juce::String> folderLabels(const std::vector<std::string>& paths);

}  // namespace kv6::ui::library
