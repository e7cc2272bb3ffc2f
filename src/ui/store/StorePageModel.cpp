/*
 * Derives what the store page displays from fetched data: visible holds indices into items, and
 * detailRows flattens the drum groups into headers and sounds. These are not updated by
 * themselves: applyFilter must follow a change to items, search or category, and rebuildDetailRows
 * a change to groups or groupOpen.
 */
#include "ui/store/StorePageModel.h"

#include "services/store/StoreJson.h"

#include <algorithm>

namespace kv6::ui::store::logic {

// Compares the whole text: "Snare" gives 1, but "snare rim" and an empty text give 4.
int drumGroupOf(const std::string& drum)
{
    const std::string d = core::store::toLowerAscii(drum);
    if (d == "kick")
        return 0;
    if (d == "snare")
        return 1;
    if (d == "tom")
        return 2;
    if (d == "hat" || d == "ride" || d == "crash")
        return 3;
    return 4;
}

const char* categoryText(std::uint8_t category) noexcept
{
    static const char* const texts[] = {"acoustic",  "vintage",      "percussion",  "electronic",
                                        "processed", "analog-drive", "room-control"};
    return category >= 1 && category <= 7 ? texts[category - 1] : nullptr;
}

bool StorePageModel::containsFolded(const std::string& text, const std::string& needle)
{
    if (needle.empty())
        return true;
    return core::store::toLowerAscii(text).find(needle) != std::string::npos;
}

void StorePageModel::clearDetail()
{
    detail = {};
    detailDescription.clear();
    detailZems.clear();
    detailDemos.clear();
    detailLoaded = false;
    for (auto& group : groups)
        group.clear();
    groupOpen.fill(false);
    detailRows.clear();
}

void StorePageModel::applyFilter()
{
    visible.clear();
    visible.reserve(items.size());
    const char* wanted = categoryText(category);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const core::store::CatalogLibrary& l = items[i].library;
        if (wanted != nullptr && std::find(l.categories.begin(), l.categories.end(), wanted) == l.categories.end())
            continue;
        // The search text needs to occur in just one of the three fields, but the category test
        // above must pass as well.
        if (!search.empty() && !containsFolded(l.title, search) && !containsFolded(l.publisher, search)
            && !containsFolded(l.tagline, search))
            continue;
        visible.push_back(static_cast<std::int32_t>(i));
    }
}

void StorePageModel::applyDetail(const core::store::LibraryDetail& fetched)
{
    // Read before the flag is set below. Only clearDetail resets it, so it must run between two
    // different libraries, or the second inherits the first one's open groups.
    const bool loadedBefore = detailLoaded;
    // Keeps just the catalogue part; the description, sounds and demos are copied separately.
    detail = static_cast<const core::store::CatalogLibrary&>(fetched);
    detailDescription = fetched.description;
    detailZems = fetched.zems;
    detailDemos = fetched.demos;
    detailLoaded = true;
    for (auto& g : groups)
        g.clear();
    for (std::size_t i = 0; i < detailZems.size(); ++i)
        groups[static_cast<std::size_t>(drumGroupOf(detailZems[i].drum))].push_back(static_cast<std::int32_t>(i));
    int filled = 0, only = -1;
    for (int g = 0; g < kDrumGroups; ++g) {
        if (groups[static_cast<std::size_t>(g)].empty()) {
            groupOpen[static_cast<std::size_t>(g)] = false;
        } else {
            ++filled;
            only = g;
        }
    }
    // A first load opens a group only if it is the sole filled one: kicks alone open, kicks and
    // snares both start closed.
    if (!loadedBefore)
        for (int g = 0; g < kDrumGroups; ++g)
            groupOpen[static_cast<std::size_t>(g)] = filled == 1 && g == only;
    rebuildDetailRows();
}

// With two kicks open and one snare closed the rows are kick header, sound, sound, snare header.
// An empty group gets no header.
void StorePageModel::rebuildDetailRows()
{
    detailRows.clear();
    for (int g = 0; g < kDrumGroups; ++g) {
        const auto& members = groups[static_cast<std::size_t>(g)];
        if (members.empty())
            continue;
        detailRows.push_back(DetailRow::make(1, static_cast<std::uint8_t>(g), -1));
        if (groupOpen[static_cast<std::size_t>(g)])
            for (const std::int32_t index : members)
                detailRows.push_back(DetailRow::make(0, static_cast<std::uint8_t>(g), index));
    }
}

}  // namespace kv6::ui::store::logic
