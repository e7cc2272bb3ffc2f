#pragma once
// The editor's view of the installed plug-ins, without loading any of them
// here: the thread "kv6 plugin scan" runs kv6scan as a child process and
// watches the files it leaves in the scan cache folder; the message thread
// re-reads them and publishes the instruments found, the items that crashed,
// hung or would not load, and the progress of a running scan.
//
// Threads: every member function but run is for the message thread, and the
// published members are read there without a lock: only readResults writes
// them. The scan thread writes scanRunning alone and asks for re-reads through
// the async updater. targets changes only while the thread is not running.
#include "scanner/CacheText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace kv6 {

class PluginScanClient final : public juce::Thread, public juce::AsyncUpdater {
public:
    // The VST3 folders a full scan covers, in order (JUCE's Linux defaults):
    // ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3. Allocates.
    static juce::StringArray defaultVst3Folders();

    // vst3Folders: the folders of a full scan, kept when they exist as folders.
    // executable: the running program the tool is found from (none: this
    // process's executable file, or the plug-in's .so inside its bundle).
    // Starts no scan. Allocates.
    explicit PluginScanClient(juce::StringArray vst3Folders = defaultVst3Folders(), juce::File executable = {});
    // Cancels a running scan and waits for the tool to end: at most the 3000 ms
    // cancel wait and one poll step. Blocks the message thread that long.
    ~PluginScanClient() override;

    // The tool: the executable's folder, its parent, "Resources", "kv6scan";
    // empty unless something that is not a folder is there. Any thread; a stat.
    juce::String helperPath() const;
    // "PluginScan" in the product's data folder. Any thread.
    juce::File cacheFolder() const;

    // A scan of every VST3 folder that exists and of the AudioUnits (force:
    // every item again). Ignored while a scan runs.
    void startScan(bool force);
    // Scans one item (a cache entry's path) again. Ignored while a scan runs.
    void rescanItem(const juce::String& item);
    // Re-reads the three files into the published members, then onResultsChanged.
    // Allocates; file reads.
    void readResults();
    void handleAsyncUpdate() override { readResults(); }
    // The scan thread's body: the tool run and the polls of its files.
    void run() override;

    std::function<void()> onResultsChanged;
    juce::Array<juce::PluginDescription> instruments;
    std::vector<scan::CacheEntry> failures;
    scan::Phase progressPhase = scan::Phase::none;
    std::int32_t progressDone = 0;
    std::int32_t progressTotal = 0;
    std::string progressItem;
    std::atomic<bool> scanRunning{false};
    juce::StringArray targets;

private:
    void begin();

    const juce::StringArray vst3Folders;
    const juce::File executable;
};

}  // namespace kv6
