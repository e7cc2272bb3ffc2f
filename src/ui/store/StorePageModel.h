#pragma once
// The plain view model behind the store page: the catalogue's libraries with their
// installed state and download record, the category and search filter, and the open
// library's sounds sorted into drum groups and flattened into display rows. No threads,
// locks or services: every operation runs on the message thread.
#include "services/store/DownloadCoordinator.h"
#include "services/store/StoreBackend.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::store::logic {

struct StoreItem {
    core::store::CatalogLibrary library;
    bool installed = false;
    core::store::PackProgress progress;
};

// One display row of the detail's sound list in 64 bits: kind in bits 0-7 (1 header,
// 0 sound), the drum group in bits 8-15, the signed index into detailZems in bits 32-63
// (-1 for a header).
struct DetailRow {
    std::uint64_t bits = 0;

    static DetailRow make(std::uint8_t kind, std::uint8_t group, std::int32_t index) noexcept
    {
        return {static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(group) << 8)
                | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(index)) << 32)};
    }
    std::uint8_t kind() const noexcept { return static_cast<std::uint8_t>(bits & 0xFF); }
    std::uint8_t group() const noexcept { return static_cast<std::uint8_t>((bits >> 8) & 0xFF); }
    std::int32_t index() const noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)); }
    bool operator==(const DetailRow&) const = default;
};

inline constexpr int kDrumGroups = 5;

// The drum group of a sound's drum text: kick 0, snare 1, tom 2, hat/ride/crash 3, else 4.
int drumGroupOf(const std::string& drum);
// The text category 1..7 requires, or null for any other value.
const char* categoryText(std::uint8_t category) noexcept;

class StorePageModel {
public:
    std::vector<StoreItem> items;
    std::vector<std::int32_t> visible;
    core::store::CatalogLibrary detail;
    std::string detailDescription;
    std::vector<core::store::LibraryZem> detailZems;
    std::vector<core::store::LibraryDemo> detailDemos;
    std::array<std::vector<std::int32_t>, kDrumGroups> groups;
    std::array<bool, kDrumGroups> groupOpen{};
    std::vector<DetailRow> detailRows;
    std::string selectedId;
    std::string search;  // lower-cased by the page
    std::uint8_t category = 0;
    std::set<std::string> installedIds;
    bool catalogOk = false;
    bool detailLoaded = false;

    // Rebuilds visible from items, category and search. Message thread; allocates.
    void applyFilter();
    // Fills the detail side from a fetched detail and rebuilds the rows; a second load of
    // the same library keeps the groups the user opened. Message thread; allocates.
    void applyDetail(const core::store::LibraryDetail& fetched);
    // Empties the open library's detail: fields, groups, their flags and rows (the
    // selection stays). Message thread.
    void clearDetail();
    // Rebuilds detailRows from groups and groupOpen. Message thread; allocates.
    void rebuildDetailRows();
    // Whether needle (already lower case) occurs in text with its ASCII letters folded.
    static bool containsFolded(const std::string& text, const std::string& needle);
};

}  // namespace kv6::ui::store::logic
