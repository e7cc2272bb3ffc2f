#pragma once
// The kits the loopback community service kept from its uploads, read back with the kit
// reader: one sample name per kit, sorted; a kit that does not open, or holds other than
// one sample, appears as "<bad FILE>".
#include "format/Reader.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kv6::test {

inline std::vector<std::string> keptSampleNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        auto kit = fmt::Zem6File::open(e.path().string());
        if (!kit || kit.value().model.samples.size() != 1)
            names.push_back("<bad " + e.path().filename().string() + ">");
        else
            names.push_back(kit.value().model.samples[0].name.value_or(""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kv6::test
