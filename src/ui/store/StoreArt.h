#pragma once
// The store's cover art on disk and its placeholder tile: the "StoreArt" folder, one file
// per address, the 45-day clean-up, and what a tile shows when a library has no cover.
#include "services/store/StoreBackend.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace kv6::ui::store {

inline constexpr std::int64_t kStoreArtKeepMs = 3888000000LL;  // 45 days
inline constexpr std::int64_t kStoreArtLargestFile = 4194304;   // 4 MiB

struct PlaceholderArt {
    std::int32_t lane = 0;  // 0 kick .. 5 crash; painted clamped to that range
    juce::String monogram;
    juce::String title;
    bool cymbal = false;
};

// appDataFolder()/"StoreArt", created when it is no folder (a failure is ignored). Any
// thread; touches the disk.
juce::File storeArtFolder();
// storeArtFolder()/(SHA-256 of the address's bytes in lower-case hex + ".art"). Any thread.
juce::File artCacheFile(const std::string& address);
// Deletes the "*.art" files directly in the folder whose status cannot be read or that
// were last used before nowMs - 45 days (milliseconds since 1970). Message thread; blocks
// on the disk.
void pruneStoreArt(const juce::File& folder, std::int64_t nowMs);
// "kick" 0, "snare" 1, "hat" 2, "tom" 3, "ride" 4, "crash" 5, compared byte for byte; 6 else.
int laneIndexOfDrumWord(const std::string& word);
// The first two ASCII letters of the title upper-cased, or "Z6" when it has none.
juce::String artMonogram(const std::string& title);
// The lane a tile paints: below 0 is the kick's, above 5 the crash's.
int placeholderColourLane(std::int32_t lane) noexcept;
// The tile of a catalogue row: the first drum word's lane (snare without drums), the
// title's monogram, the publisher upper-cased; a cymbal on the cards for hat, ride, crash.
PlaceholderArt placeholderFor(const core::store::CatalogLibrary& row, bool onCard);

}  // namespace kv6::ui::store
