/*
 * Names the cached cover files and decides what a tile shows when a library has no cover. Cache
 * files take their names from a hash of the address, and pruning judges their age by modification
 * time, which the art cache renews whenever it loads a file. A catalogue row becomes a tile from
 * its first drum word, its title and its publisher.
 */
#include "ui/store/StoreArt.h"

#include "runtime/AppDataFolder.h"
#include "services/store/InstallPaths.h"

#include <sys/stat.h>

namespace kv6::ui::store {

juce::File storeArtFolder()
{
    const juce::File folder = appDataFolder().getChildFile("StoreArt");
    if (!folder.isDirectory())
        (void) folder.createDirectory();
    return folder;
}

juce::File artCacheFile(const std::string& address)
{
    return storeArtFolder().getChildFile(juce::String(core::store::sha256Hex(address)) + ".art");
}

void pruneStoreArt(const juce::File& folder, std::int64_t nowMs)
{
    if (!folder.isDirectory())
        return;
    // With nowMs at 5,000,000,000 the limit is 1,112,000,000, and a file stamped exactly then
    // stays.
    const std::int64_t limit = nowMs - kStoreArtKeepMs;
    for (const juce::File& f : folder.findChildFiles(juce::File::findFiles, false, "*.art")) {
        struct stat st {};
        const std::string path = f.getFullPathName().toStdString();
        const bool readable = ::stat(path.c_str(), &st) == 0;
        const std::int64_t usedMs =
            readable ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000 : 0;
        if (!readable || usedMs < limit)
            (void) f.deleteFile();
    }
}

int laneIndexOfDrumWord(const std::string& word)
{
    static const char* const words[] = {"kick", "snare", "hat", "tom", "ride", "crash"};
    for (int i = 0; i < 6; ++i)
        if (word == words[i])
            return i;
    return 6;
}

juce::String artMonogram(const std::string& title)
{
    std::string letters;
    // Bytes outside A-Z and a-z are skipped, so "808 Deep" gives "DE" and multibyte UTF-8 letters
    // add nothing.
    for (const char c : title) {
        if (letters.size() == 2)
            break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            letters += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    }
    return letters.empty() ? juce::String("Z6") : juce::String(letters);
}

int placeholderColourLane(std::int32_t lane) noexcept
{
    return lane < 0 ? 0 : (lane > 5 ? 5 : lane);
}

PlaceholderArt placeholderFor(const core::store::CatalogLibrary& row, bool onCard)
{
    PlaceholderArt art;
    art.lane = row.drums.empty() ? 1 : laneIndexOfDrumWord(row.drums.front());
    art.monogram = artMonogram(row.title);
    art.title = juce::String::fromUTF8(row.publisher.c_str()).toUpperCase();
    // An unknown word such as "cowbell" gives lane 6, which paints in the crash's colour yet keeps
    // the drum pictogram.
    art.cymbal = onCard && (art.lane == 2 || art.lane == 4 || art.lane == 5);
    return art;
}

}  // namespace kv6::ui::store
