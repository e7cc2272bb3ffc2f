#pragma once
// One shared kit as the community answers it, for the detail page's tests: a snare row
// with every count set, and articulations with previews at the level words given.
#include "services/community/CommunityRows.h"

#include <string>
#include <vector>

namespace kv6::test {
namespace detail_kit {

namespace cs = core::store::community;

inline cs::ZemArticulation articulation(std::uint32_t index, const std::string& name, std::uint32_t groups,
                                        std::vector<std::string> levels)
{
    cs::ZemArticulation a;
    a.index = index;
    a.name = name;
    a.dynamicGroups = groups;
    a.roundRobins = 1;
    a.samples = groups;
    for (const std::string& level : levels)
        a.previews.push_back({index, level, "https://content.test/community-preview/k/" + name + "/" + level + ".flac"});
    return a;
}

inline cs::CatalogItem kitRow(const std::string& id)
{
    cs::CatalogItem item;
    item.id = id;
    item.name = "Dry Maple Snare";
    item.drum = "snare";
    item.handle = "ringo";
    item.version = 2;
    item.likes = 1234;
    item.gets = 1;
    item.created = 1709164800;
    item.samples = 96;
    item.articulations = 2;
    item.dynamicGroups = 5;
    item.roundRobins = 1;
    item.sizeBytes = 2'500'000;
    item.rate = 44100;
    item.bits = 24;
    item.ratingCount = 3;
    item.ratingAvg = 4.25;
    item.tags = {"dry", "maple", "vintage"};
    item.wave.assign(64, 128);
    return item;
}

}  // namespace detail_kit
}  // namespace kv6::test
