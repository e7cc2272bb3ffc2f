#pragma once
// From the coordinator's targets to items, and the identity by which a cached result
// stays valid. All of it runs on kv6scan's main thread, allocates and does file-system
// look-ups (no locks); nothing here loads plug-in code.
#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv6::scan {

// A modification time (whole seconds since 1970) and a size in bytes.
struct ItemIdentity {
    std::int64_t mtime = 0;
    std::int64_t size = 0;

    bool operator==(const ItemIdentity&) const = default;
};

// A command-line path as juce::File: a relative one is taken from the working folder; an
// empty one is no file at all.
juce::File fileFromArgument(const juce::String& path);

// Appends every name that ends in ".vst3" (any letter case) after at least one character
// (a folder called just ".vst3" is searched like any other) under folder that exists (a link counts when its
// target exists), never looking inside one. Sub-folders are searched down to six levels
// below the start folder (depth 0); a sub-folder that is a symbolic link is never entered,
// so link loops cannot trap the search. The start folder itself may be a link.
void findVst3Bundles(const juce::File& folder, juce::Array<juce::File>& results, int depth);

// Appends the candidate's full path to items, or counts it in skipped when its
// "Contents/Resources/moduleinfo.json" has a sub-categories key and never the letters
// "instrument" (any case), or ignores it when nothing exists at its path.
void describeBundle(juce::StringArray& items, int& skipped, const juce::File& candidate);

// One target of the coordinator to items: an "au:" target as it is; a folder whose name is
// not a bundle's (as findVst3Bundles tells them; ~/.vst3 is none) searched with it; anything else one candidate for
// describeBundle.
void addItemsOfTarget(const juce::String& target, juce::StringArray& items, int& skipped);

// (0, 0) for an "au:" item. A bundle folder is measured by the first file of the first of
// Contents/x86_64-linux, MacOS, x86_64-win, arm64x-win, arm64-win that holds one (Linux
// first: that is where a Linux bundle keeps its binary, so a rebuilt plug-in is seen as
// changed); a bundle without a binary by its own folder time and size 0; a file by itself;
// nothing at the path gives (0, 0).
ItemIdentity itemIdentity(const juce::String& item);

}  // namespace kv6::scan
