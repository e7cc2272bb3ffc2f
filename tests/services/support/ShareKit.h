#pragma once
// The small kit the share tests send: three hits written by the kit writer, named
// "Share Kit", a snare with two dynamic groups.
#include "format/CommunityRecord.h"
#include "format/Save.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kv6::test {

// Writes the kit to `path` (its folder made), changed by `edit` first.
inline void writeShareKit(const std::filesystem::path& path, const std::function<void(fmt::Zem6Model&)>& edit = {})
{
    std::vector<lib::NamedRecording> recs;
    for (int i = 0; i < 3; ++i)
        recs.push_back({library::pcm16(48000, 2400, 0.2 + 0.3 * i), "hit " + std::to_string(i)});
    lib::ImportOptions options;
    options.kitName = "Share Kit";
    options.drumClass = 1;
    options.dynamicGroups = 2;
    auto kit = lib::buildZemFromSamples(recs, options);
    ASSERT_TRUE(kit.ok()) << kit.message();
    if (edit)
        edit(kit.value().model);
    std::filesystem::create_directories(path.parent_path());
    auto written = fmt::writeZem6(path.string(), kit.value().model, kit.value().blobs);
    ASSERT_TRUE(written.ok()) << written.message();
}

// A shared kit as the community serves it: the share kit carrying its community record.
inline void writeCommunityKit(const std::filesystem::path& path, const std::string& id, std::uint64_t version)
{
    writeShareKit(path, [&](fmt::Zem6Model& m) {
        fmt::community::CommunityRecord record;
        record.id = id;
        record.handle = "drummer";
        record.version = version;
        record.sharedAt = 1700000000;
        m.mtad.kept_keys.push_back({fmt::community::kMtadCommunityKey, fmt::community::encodeRecord(record).value()});
    });
}

}  // namespace kv6::test
