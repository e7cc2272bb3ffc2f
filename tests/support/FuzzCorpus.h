#pragma once
// The files of one committed fuzz corpus folder, for the replay tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kv6::test {

// Every file of root/name with its bytes, in directory order. The test's thread.
inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> fuzzCorpus(const char* root, const char* name)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(root) / name)) {
        std::ifstream in(f.path(), std::ios::binary);
        out.emplace_back(f.path().filename().string(),
                         std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return out;
}

// One fuzz target's corpus folder and the check its inputs must pass.
struct FuzzCorpusCheck {
    const char* name;
    bool (*check)(const std::uint8_t* data, std::size_t size);
};

// Expects every corpus folder to hold inputs and every input to pass its target's check.
// The test's thread.
inline void expectCorporaKeepTheirProperties(const char* root, std::initializer_list<FuzzCorpusCheck> targets)
{
    for (const FuzzCorpusCheck& target : targets) {
        const auto files = fuzzCorpus(root, target.name);
        EXPECT_FALSE(files.empty()) << target.name;
        for (const auto& [file, bytes] : files)
            EXPECT_TRUE(target.check(bytes.data(), bytes.size())) << target.name << "/" << file;
    }
}

}  // namespace kv6::test
