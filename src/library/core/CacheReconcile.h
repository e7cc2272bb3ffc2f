#pragma once
// The library's side of the audio cache: keep markers on converted kits the
// library itself holds, the retired list of converted kits whose source audio
// file the library knows, and the checks the cache's retirement pass uses. The
// cache's own naming and list reader belong to the audio layer and come in
// through AudioCacheNaming.
#include "format/Model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv6::core {

// Absolute, "\" as "/", A-Z lowered, trailing "/" dropped (down to two
// characters): how cache paths are compared. Any thread; allocates.
std::string normalizedCachePath(const std::string& path);

// Makes sure "<kit>.keep" exists when kitPath is a ".zem" directly inside
// cacheDir (compared normalised) and exists; an existing marker is left as it
// is. A failed creation notes errno in the thread's IoFailureRecord. Any thread.
void markKeptCacheKit(const std::string& cacheDir, const std::string& kitPath);

struct AudioCacheNaming {
    std::string cacheDir;          // the "Audio Cache" folder
    std::string retiredListPath;   // "Retired Audio Cache.txt"
    // The converted kit of an audio file under a trim setting; empty when the
    // file cannot be described.
    std::function<std::string(const std::string& audioPath, bool trim, int startDb, int endDb)> kitPath;
    std::function<std::map<std::string, std::string>(const std::string& listPath)> readList;
    // The library's current auto-trim thresholds.
    std::function<void(int& startDb, int& endDb)> thresholds;
    std::function<bool(const std::string& extension)> isAudioExtension;  // lower case, no dot
};

// Marks the cache kits the library lists and enters the converted kits of the
// library's audio files (trim off and on at -60/-90, and on at the current
// thresholds) in the retired list, rewritten only when a hash was added: a
// temporary "<list>.<pid>-<n>.tmp" moved over it. Every failure stops the step
// quietly. The hub worker's thread; allocates.
void reconcileAudioCacheWithLibrary(const std::vector<std::string>& paths, const AudioCacheNaming& naming);

// The retirement pass's checks. Any thread.
bool channelRowMatches(double level, const fmt::LayerEntry& row, std::uint64_t id, const std::string& name,
                       std::uint64_t kind) noexcept;
bool optionalTextDiffers(const std::optional<std::string>& a, const std::optional<std::string>& b) noexcept;

}  // namespace kv6::core
