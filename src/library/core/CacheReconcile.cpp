/*
 * Records which cache kits the library's paths still refer to. Kits listed directly get an empty
 * ".keep" file beside them; for audio files the possible cache kits are looked up, and the hashes
 * of those found are merged into the list at retiredListPath. Folders and kits are compared
 * through normalizedCachePath, so both sides must be normalised. The entry points return no
 * result: a file that cannot be created is passed to recordIoFailure and the work ends or moves
 * on.
 */
#include "library/core/CacheReconcile.h"

#include "library/core/DirList.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace kv6::core {

namespace {

std::string folderPart(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool isZemPath(const std::string& path) { return pathExtension(path) == ".zem"; }

bool statOk(const std::string& path, bool* directory = nullptr)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (directory != nullptr)
        *directory = S_ISDIR(st.st_mode);
    return true;
}

void createMarker(const std::string& kitPath)
{
    const std::string marker = kitPath + ".keep";
    if (statOk(marker))
        return;
    // Cleared first so that a recorded code comes from this fopen and not from an earlier call.
    errno = 0;
    std::FILE* f = std::fopen(marker.c_str(), "wb");
    if (f == nullptr) {
        recordIoFailure(errno, marker);
        return;
    }
    std::fclose(f);
}

// The hash text of a cache kit "<stem>-<hash>.zem".
std::string cacheHashOf(const std::string& kitPath)
{
    const std::string name = pathFileName(kitPath);
    const std::size_t dash = name.find_last_of('-');
    if (dash == std::string::npos || name.size() < 4)
        return {};
    // "kick-1a2b.zem" has 13 characters and its last dash at 4, so 13 - 4 - 4 - 1 = 4 characters
    // from position 5 give "1a2b".
    return name.substr(dash + 1, name.size() - 4 - dash - 1);
}

}  // namespace

std::string normalizedCachePath(const std::string& path)
{
    std::string s = pathAbsolute(path);
    // The result is a comparison key, not a path to open: lower-casing may name another file where
    // case counts. Only ASCII letters are folded.
    for (char& c : s) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    while (s.size() >= 2 && s.back() == '/')
        s.pop_back();
    return s;
}

void markKeptCacheKit(const std::string& cacheDir, const std::string& kitPath)
{
    if (cacheDir.empty() || kitPath.empty() || !isZemPath(kitPath))
        return;
    if (normalizedCachePath(folderPart(kitPath)) != normalizedCachePath(cacheDir) || !statOk(kitPath))
        return;
    createMarker(kitPath);
}

void reconcileAudioCacheWithLibrary(const std::vector<std::string>& paths, const AudioCacheNaming& naming)
{
    bool isDir = false;
    if (naming.cacheDir.empty() || !statOk(naming.cacheDir, &isDir) || !isDir)
        return;
    const std::string cache = normalizedCachePath(naming.cacheDir);

    std::vector<std::string> kept;
    for (const auto& p : paths)
        if (!p.empty() && isZemPath(p) && normalizedCachePath(folderPart(p)) == cache)
            kept.push_back(normalizedCachePath(p));
    if (!kept.empty()) {
        std::sort(kept.begin(), kept.end());
        // Walks the folder rather than the paths, so the marker takes the kit's spelling on disk
        // even when the library's differs in case.
        for (const auto& e : listDirectory(naming.cacheDir)) {
            if (e.isDirectory || !isZemPath(e.name))
                continue;
            const std::string joined = pathJoin(naming.cacheDir, e.name);
            if (std::binary_search(kept.begin(), kept.end(), normalizedCachePath(joined)))
                createMarker(joined);
        }
    }

    if (!naming.kitPath || !naming.isAudioExtension)
        return;
    int startDb = -60, endDb = -90;
    if (naming.thresholds)
        naming.thresholds(startDb, endDb);
    // Up to three kits per audio file: untrimmed, trimmed at -60/-90, and trimmed at the
    // callback's thresholds. Without other thresholds the third lookup repeats the second, and the
    // map drops the duplicate.
    const struct {
        bool trim;
        int start, end;
    } settings[] = {{false, -60, -90}, {true, -60, -90}, {true, startDb, endDb}};
    std::map<std::string, std::string> found;
    for (const auto& p : paths) {
        std::string ext = pathExtension(pathFileName(p));
        if (ext.size() < 2 || !naming.isAudioExtension(ext.substr(1)))
            continue;
        bool dir = false;
        if (!statOk(pathAbsolute(p), &dir) || dir)
            continue;
        for (const auto& s : settings) {
            const std::string kit = naming.kitPath(p, s.trim, s.start, s.end);
            bool kitDir = false;
            if (kit.empty() || ::access(kit.c_str(), F_OK) != 0 || !statOk(kit, &kitDir) || kitDir)
                continue;
            const std::string hash = cacheHashOf(kit);
            // The first path to reach a hash keeps it.
            if (!hash.empty())
                found.emplace(hash, p);
        }
    }
    if (found.empty())
        return;
    std::map<std::string, std::string> list = naming.readList ? naming.readList(naming.retiredListPath)
                                                              : std::map<std::string, std::string>{};
    bool added = false;
    // emplace stands left of the || so that it runs for every hash; the other way round, the first
    // addition would stop the rest. Hashes already listed keep their source.
    for (auto& [hash, source] : found)
        added = list.emplace(hash, source).second || added;
    if (!added)
        return;
    std::string text;
    for (const auto& [hash, source] : list)
        text += hash + "\t" + source + "\n";
    // Two writers in one process never share the temporary.
    static std::atomic<std::uint64_t> counter{0};
    // Sits beside the list so the rename stays within one folder; the process id keeps other
    // processes' temporaries apart.
    const std::string temp = naming.retiredListPath + "." + std::to_string(static_cast<long long>(::getpid())) + "-"
                           + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1) + ".tmp";
    errno = 0;
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        recordIoFailure(errno, temp);
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    // fclose writes out what is still buffered, so a full disk may show only there. The rename is
    // tried only after a complete write and close.
    if (!written || !closed || !renamePath(temp, naming.retiredListPath))
        std::remove(temp.c_str());
}

bool channelRowMatches(double level, const fmt::LayerEntry& row, std::uint64_t id, const std::string& name,
                       std::uint64_t kind) noexcept
{
    // A missing room_channel reads as 99 and a missing aux5 as false, but a missing level never
    // matches. Levels are compared exactly, without a tolerance.
    return row.id == id && row.name.value_or(std::string()) == name && row.room_channel.value_or(99) == kind
        && row.level.has_value() && *row.level == level && !row.aux5.value_or(false) && row.kept_keys.empty();
}

bool optionalTextDiffers(const std::optional<std::string>& a, const std::optional<std::string>& b) noexcept
{
    // Absent and empty differ: nullopt against "" gives true, while two nullopts give false.
    if (a.has_value() != b.has_value())
        return true;
    return a.has_value() && *a != *b;
}

}  // namespace kv6::core
