#pragma once
// The user's favourite library files, keyed by 16-byte ids (the files' quick
// digests), and their file "library.kvfav" ("KVFV"; version 3 written, 2 and 3
// read): head (magic, version, count), entries, CRC-32C of everything before it.
// No lock: the owner serialises every call (the editor's message thread); every
// operation may allocate, load and save do file I/O.
#include "format/Bytes.h"
#include "format/Result.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::lib {

inline constexpr std::size_t kMaxFavoriteSettings = 4096;

struct FavEntry {
    bool favorite = false;
    std::vector<std::uint8_t> settings;  // opaque to the set; the file keeps at most 4096 bytes
};

class FavoriteSet {
public:
    struct Item {
        fmt::Hash16 id {};
        FavEntry entry;
    };
    using IdList = std::vector<fmt::Hash16>;

    // Sorted by id (bytes unsigned, byte 0 first). Entries with favorite false
    // come only from a file; an id can repeat when the file repeats it.
    std::vector<Item> entries;
    // What ids() last built; dropped by set and load.
    std::shared_ptr<const IdList> idCache;

    // Replaces the content with the file's. A missing file leaves the set empty.
    // A file that exists but is refused (unreadable, damaged, too large, or too
    // large for memory) also leaves it empty, and is first renamed to
    // path + ".damaged" (replacing an older one), so that the next save cannot
    // overwrite the favourites it may still hold. Nothing is reported.
    void load(const std::string& path);

    // A copy of the id's entry; favorite false and no settings when absent.
    FavEntry find(const fmt::Hash16& id) const;

    // The ids marked favourite, ascending. Built once per change and shared; the
    // list never changes afterwards, so its holders may read it on any thread.
    std::shared_ptr<const IdList> ids();

    // Marks, changes or (favorite false) removes one id.
    void set(const fmt::Hash16& id, const FavEntry& entry);

    // Writes version 3 through the atomic writer and returns its result.
    // Between two processes the last save wins; the writer's lock keeps either
    // save whole.
    fmt::Result<fmt::Unit> save(const std::string& path) const;
};

// The file image of the entries (version 3, settings cut to 4096 bytes).
fmt::Bytes encodeFavorites(const std::vector<FavoriteSet::Item>& entries);

// The entries of a version-2 or version-3 image in file order, or nothing when
// any check fails. Reserves nothing from the stored count.
std::optional<std::vector<FavoriteSet::Item>> decodeFavorites(const std::uint8_t* image, std::size_t size);

}  // namespace kv6::lib
