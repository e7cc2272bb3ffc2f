#pragma once
// The files of the scan cache folder as kv6scan writes them, and the lock that keeps two
// coordinators off one folder. The texts themselves are in CacheText.h.
//   scan_progress.txt        the run's phase, counts and current item (deleted at its end)
//   cache.json               one entry per item: identity and result
//   knownplugins.xml         every description found, as juce::KnownPluginList writes it
//   scan_inprogress.marker   the item whose child is running
//   scan_cancel_<hex>        the client's cancel request (never written here)
// Every file is replaced whole through a hidden temporary sibling, so a reader sees the old
// or the new file. kv6scan is single-threaded: these run on its main thread; they allocate
// and do file I/O, and take no locks but the folder lock itself.
#include "scanner/CacheText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <string>
#include <vector>

namespace kv6::scan {

inline constexpr const char* kProgressFileName = "scan_progress.txt";
inline constexpr const char* kCacheFileName = "cache.json";
inline constexpr const char* kKnownPluginsFileName = "knownplugins.xml";
inline constexpr const char* kMarkerFileName = "scan_inprogress.marker";

// The folder used when no "--cache-dir" is given: "PluginScan" in the product's data folder
// (which is created; this one is not).
juce::File defaultCacheFolder();

// Replaces the progress file with the record's five lines (no line-end conversion).
// A failed write is ignored.
void writeProgress(const juce::File& progressFile, const ProgressRecord& record);

// Creates the folder, then replaces "cache.json" and then "knownplugins.xml" (both with
// CR LF line ends): the client watches only the second, so when it changes the first is
// already current. Failed writes are ignored; the previous files stay.
void saveCache(const juce::File& folder, const std::vector<CacheEntry>& entries,
               juce::KnownPluginList& known);

// "cache.json" of the folder read and parsed; nothing when it is missing, a folder,
// unreadable or rejected.
std::optional<std::vector<CacheEntry>> loadCacheFile(const juce::File& folder);

// "kv6scan_" and the lowercase hex of the folder path's 64-bit code-point hash (×101).
juce::String lockNameFor(const juce::File& folder);

// An exclusive flock on "." + lockNameFor(folder) + ".lock" inside the folder. It lives in
// the user's own folder, unlike a lock in a folder all users share, which another user
// could take first and hold for ever. Released when the object goes (or the process ends).
class FolderLock {
public:
    explicit FolderLock(const juce::File& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when the lock file cannot be opened or made, or locking it failed for a reason
    // other than another holder: then no try can succeed.
    bool usable() const noexcept { return fd >= 0; }

    // Tries to take the lock for up to timeoutMs, polling every 10 ms. Blocks the caller.
    bool tryEnter(int timeoutMs);

    juce::File file() const { return lockFile; }

private:
    juce::File lockFile;
    int fd = -1;
    bool held = false;
};

}  // namespace kv6::scan
