#pragma once
// Properties shared by the library-file fuzz targets and their corpus replay tests. Each
// check returns false when a property breaks; refusing bad input is fine.
#include "library/core/Favorites.h"
#include "library/core/IndexFile.h"
#include "library/core/IndexStore.h"
#include "runtime/Checksums.h"
#include "support/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv6::lib::fuzz {

// Mutated inputs almost never keep a valid CRC-32C, which would stop them at the trailer.
// The checks therefore recompute the trailer over the bytes before it; a zero first byte
// of the trailer keeps the input's own CRC, so mismatches are still explored.
inline void refreshTrailer(std::uint8_t* image, std::size_t size)
{
    if (size < 4 || image[size - 4] == 0)
        return;
    const std::uint32_t crc = fmt::crc32c(image, size - 4);
    std::memcpy(image + size - 4, &crc, 4);
}

// The library index file as the hub loads it: decoded, installed as the store's whole
// content, the pending part merged. A refusal carries its text; an
// accepted index encodes again with no record left out and settles, and the store holds
// every record once, in path order. Limit: nothing is reserved from the stored count
// beyond what the image can hold.
inline bool checkIndexInput(const std::uint8_t* raw, std::size_t size)
{
    std::vector<std::uint8_t> bytes(raw, raw + size);
    refreshTrailer(bytes.data(), bytes.size());
    auto decoded = decodeIndex(bytes.data(), bytes.size());
    if (!decoded)
        return decoded.code() == fmt::ErrorCode::ModelInvalid && !decoded.message().empty();
    std::size_t leftOut = 0;
    const fmt::Bytes once = encodeIndex(decoded->data(), decoded->size(), &leftOut);
    if (leftOut != 0)
        return false;
    auto again = decodeIndex(once.data(), once.size());
    if (!again || again->size() != decoded->size() || encodeIndex(again->data(), again->size()) != once)
        return false;

    IndexStore store;
    store.replaceAll(std::move(decoded.value()));
    store.consolidate();
    // A scan then replaces, adds and removes records by path.
    for (const IndexRecord& r : *again) {
        IndexRecord changed = r;
        changed.fileSize += 1;
        store.upsert(std::move(changed));
    }
    store.consolidate();
    for (std::size_t i = 1; i < store.sortedRecords.size(); ++i)
        if (!(store.sortedRecords[i - 1].path < store.sortedRecords[i].path))
            return false;
    for (const IndexRecord& r : *again)
        store.remove(r.path);
    store.consolidate();
    return store.sortedRecords.empty() && store.pendingRecords.empty();
}

// The favourites file as the editor loads it: a refused image leaves the set empty; an
// accepted one (version 2 or 3) writes as version 3 and settles, the set answers for
// every id the file holds once, and clearing those ids leaves no favourite behind. Limit: nothing is reserved from the stored count.
inline bool checkFavoritesInput(const std::uint8_t* raw, std::size_t size)
{
    std::vector<std::uint8_t> bytes(raw, raw + size);
    refreshTrailer(bytes.data(), bytes.size());
    auto decoded = decodeFavorites(bytes.data(), bytes.size());
    const test::MemoryFile file(bytes.data(), bytes.size());
    if (!file.usable())
        return true;
    FavoriteSet set;
    set.load(file.path());
    if (!decoded)
        return set.ids()->empty();
    const fmt::Bytes once = encodeFavorites(*decoded);
    auto again = decodeFavorites(once.data(), once.size());
    if (!again || again->size() != decoded->size() || encodeFavorites(*again) != once)
        return false;
    // Entries that share an id are all kept, in no defined order; the set's answers are
    // only determined for ids the file holds once.
    std::vector<fmt::Hash16> ids;
    for (const FavoriteSet::Item& item : *decoded)
        ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        return true;
    for (const FavoriteSet::Item& item : *decoded)
        if (set.find(item.id).favorite != item.entry.favorite || set.find(item.id).settings != item.entry.settings)
            return false;
    for (const FavoriteSet::Item& item : *decoded)
        set.set(item.id, FavEntry {});
    return set.ids()->empty();
}

}  // namespace kv6::lib::fuzz
