/*
 * Answers two questions from a kit file on disk: which community record it carries, and which of
 * its samples a refusal means. Each function opens the file itself, and a failed open gives false
 * or an empty list.
 */
#include "services/community/KitCommunityRecord.h"

#include "format/CommunityRecord.h"
#include "format/Reader.h"

#include <map>
#include <set>
#include <tuple>

namespace kv6::core::store::community {

bool readKitCommunityRecord(const std::string& path, KitCommunityRecord& out)
{
    // Cleared before the open, so a false return leaves an empty id and revision 0.
    out = {};
    auto file = fmt::Zem6File::open(path);
    if (!file.ok())
        return false;
    auto record = fmt::community::decodeRecord(file.value().model.mtad.kept_keys);
    if (!record.ok() || !record.value().has_value())
        return false;
    out.id = record.value()->id;
    out.revision = record.value()->version;
    return true;
}

std::vector<std::uint64_t> matchRefusedSamples(const std::string& kitPath, const Refusal& refusal)
{
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    std::set<Key> wanted;
    for (const RefusedSample& s : refusal.samples)
        wanted.insert({s.articulation, s.group, s.roundRobin});
    std::vector<std::uint64_t> ids;
    if (wanted.empty())
        return ids;
    auto file = fmt::Zem6File::open(kitPath);
    if (!file.ok())
        return ids;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> seen;
    for (const fmt::SmplEntry& row : file.value().model.samples) {
        const std::uint64_t articulation = row.articulation.value_or(0), group = row.band.value_or(0);
        // Every row advances its pair's counter, wanted or not: three rows of one articulation and
        // group get 0, 1 and 2, so an entry with roundRobin 2 takes the third.
        const std::uint64_t position = seen[{articulation, group}]++;
        if (wanted.count({articulation, group, position}) != 0)
            ids.push_back(row.uid);
    }
    return ids;
}

}  // namespace kv6::core::store::community
