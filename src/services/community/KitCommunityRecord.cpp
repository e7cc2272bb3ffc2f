#include "services/community/KitCommunityRecord.h"

#include "format/CommunityRecord.h"
#include "format/Reader.h"

namespace kv6::core::store::community {

bool readKitCommunityRecord(const std::string& path, KitCommunityRecord& out)
{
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

}  // namespace kv6::core::store::community
