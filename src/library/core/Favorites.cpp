/*
 * Keeps favourites in a vector sorted by id and converts it to and from a checksummed byte image.
 * Loading sorts what it decoded, because look-ups and changes rely on binary search; changes edit
 * the vector at the found position, so the order holds without another sort. The shared list of
 * favourite ids is derived from that vector on demand and dropped at each load or change. A change
 * reaches the disk once save is called.
 */
#include "library/core/Favorites.h"

#include "library/core/AtomicWrite.h"
#include "library/core/Ids.h"
#include "library/core/IndexFile.h"
#include "runtime/Bytes.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kv6::lib {
namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'V', 'F', 'V'};
constexpr std::uint32_t kWrittenVersion = 3;
constexpr std::size_t kHeadBytes = 12;
constexpr std::size_t kTrailerBytes = 4;

bool idLess(const fmt::Hash16& a, const fmt::Hash16& b) noexcept { return compareId16(a.data(), b.data()) < 0; }

std::vector<FavoriteSet::Item>::const_iterator position(const std::vector<FavoriteSet::Item>& entries,
                                                         const fmt::Hash16& id)
{
    return std::lower_bound(entries.begin(), entries.end(), id,
                            [](const FavoriteSet::Item& item, const fmt::Hash16& key) { return idLess(item.id, key); });
}

// lstat does not follow links, so a link whose target is gone still counts as existing, and load
// sets it aside instead of taking it for a missing file.
bool exists(const std::string& path) noexcept
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

fmt::Bytes encodeFavorites(const std::vector<FavoriteSet::Item>& entries)
{
    fmt::Bytes image(kMagic, kMagic + 4);
    core::appendLe(image, kWrittenVersion);
    core::appendLe(image, static_cast<std::uint32_t>(entries.size()));
    for (const FavoriteSet::Item& item : entries) {
        // The cut length is what goes into the image, so the decoder's limit on settings accepts
        // it. An entry with 3 settings bytes takes 16 + 1 + 4 + 3 = 24 bytes, and a file holding
        // just that entry 12 + 24 + 4 = 40.
        const std::size_t kept = std::min(item.entry.settings.size(), kMaxFavoriteSettings);
        image.insert(image.end(), item.id.begin(), item.id.end());
        image.push_back(item.entry.favorite ? 1 : 0);
        core::appendLe(image, static_cast<std::uint32_t>(kept));
        image.insert(image.end(), item.entry.settings.begin(), item.entry.settings.begin() + kept);
    }
    core::appendLe(image, fmt::crc32c(image.data(), image.size()));
    return image;
}

std::optional<std::vector<FavoriteSet::Item>> decodeFavorites(const std::uint8_t* image, std::size_t size)
{
    if (size < kHeadBytes + kTrailerBytes)
        return std::nullopt;
    const std::size_t end = size - kTrailerBytes;
    if (fmt::crc32c(image, end) != core::readLe32(image + end) || std::memcmp(image, kMagic, 4) != 0)
        return std::nullopt;
    const std::uint32_t version = core::readLe32(image + 4);
    if (version != 2 && version != 3)
        return std::nullopt;
    const std::uint32_t count = core::readLe32(image + 8);
    std::vector<FavoriteSet::Item> entries;
    std::size_t p = kHeadBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        FavoriteSet::Item item;
        // p never passes end, so end - p cannot wrap. Comparing with what is left also avoids
        // adding a stored length to p before it is checked.
        if (end - p < item.id.size() + 1)
            return std::nullopt;
        std::memcpy(item.id.data(), image + p, item.id.size());
        item.entry.favorite = image[p + item.id.size()] != 0;
        p += item.id.size() + 1;
        // Version 2 entries end after the flag byte, 17 bytes in all, and so load with empty
        // settings.
        if (version == 3) {
            if (end - p < 4)
                return std::nullopt;
            const std::uint32_t length = core::readLe32(image + p);
            p += 4;
            if (length > kMaxFavoriteSettings || length > end - p)
                return std::nullopt;
            item.entry.settings.assign(image + p, image + p + length);
            p += length;
        }
        entries.push_back(std::move(item));
    }
    // Leftover bytes mean that count and content disagree, so the image is refused whole.
    if (p != end)
        return std::nullopt;
    return entries;
}

void FavoriteSet::load(const std::string& path)
{
    entries.clear();
    idCache.reset();
    std::optional<std::vector<Item>> loaded;
    // Stays true when an allocation throws, so the empty handlers below still lead to the rename.
    bool refused = true;
    try {
        auto bytes = readFileCapped(path, kIndexFileCap);
        if (!bytes && !exists(path))
            return;  // no favourites yet
        if (bytes)
            loaded = decodeFavorites(bytes->data(), bytes->size());
        refused = !loaded;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (refused) {
        // Kept aside before any save can replace it; the set starts empty.
        core::renamePath(path, path + ".damaged");
        return;
    }
    entries = std::move(*loaded);
    std::sort(entries.begin(), entries.end(), [](const Item& a, const Item& b) { return idLess(a.id, b.id); });
}

FavEntry FavoriteSet::find(const fmt::Hash16& id) const
{
    const auto at = position(entries, id);
    if (at != entries.end() && at->id == id)
        return at->entry;
    return {};
}

std::shared_ptr<const FavoriteSet::IdList> FavoriteSet::ids()
{
    if (!idCache) {
        auto list = std::make_shared<IdList>();
        for (const Item& item : entries)
            if (item.entry.favorite)
                list->push_back(item.id);
        idCache = std::move(list);
    }
    return idCache;
}

void FavoriteSet::set(const fmt::Hash16& id, const FavEntry& entry)
{
    // Holders of an earlier list keep it unchanged; the next ids() builds a new one.
    idCache.reset();
    // The offset turns the const position into an iterator through which the entry can be changed.
    // Inserting at that place keeps the vector sorted.
    const auto at = entries.begin() + (position(entries, id) - entries.cbegin());
    const bool present = at != entries.end() && at->id == id;
    if (!present) {
        if (entry.favorite)
            entries.insert(at, Item {id, entry});
        return;
    }
    if (entry.favorite) {
        at->entry.favorite = true;
        at->entry.settings = entry.settings;
    } else {
        entries.erase(at);
    }
}

fmt::Result<fmt::Unit> FavoriteSet::save(const std::string& path) const
{
    const fmt::Bytes image = encodeFavorites(entries);
    return core::writeFileAtomically(path, image.data(), image.size());
}

}  // namespace kv6::lib
