#pragma once
// kv6scan's "--scan" mode: turns targets into items, reuses the cached results of unchanged
// items and scans every other item in a child of its own, one at a time. An item whose child
// crashes, runs past the limit, cannot start or gives no result is quarantined in
// "cache.json" and skipped by later runs until it changes or a run is forced. The coordinator
// never loads plug-in code itself. It reports by printed lines; the application reads only
// the cache folder.
#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv6::scan {

struct ScanOptions {
    juce::String cacheDir;           // "--cache-dir"; empty: defaultCacheFolder()
    std::int32_t timeoutMs = 45000;  // "--timeout-ms", read as C atoi reads it
    juce::String cancelFile;         // "--cancel-file"; empty: no cancel requests
    bool auAll = false;              // "--au-all"
    bool force = false;              // "--force": ignore cached results
    juce::StringArray targets;       // every other argument not starting with "--"
};

// The options of an argument list (without "--scan"): a value option takes the next element
// whatever it is, an option word without a value and any other "--" word are ignored, and a
// repeated option keeps its last value. Pure.
ScanOptions parseScanOptions(const juce::StringArray& args);

// One whole run. toolPath is the program started for every child ("--scan-file <item>",
// "--list-au"). Returns 1 when the cache folder cannot be made or used, 0 otherwise,
// cancelled runs included. Main thread; it blocks while children run and sets up (and shuts
// down) JUCE's message manager itself.
int runCoordinator(const juce::String& toolPath, const juce::StringArray& args);

}  // namespace kv6::scan
