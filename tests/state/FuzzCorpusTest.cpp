// Replays the state fuzz corpora (golden seeds and every input the fuzzers kept).
#include "fuzz/StateFuzzChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Loads every file of one corpus folder as a name and its bytes, and each test then hands those
// bytes to the matching fuzz check, with the file name in the failure text.
std::vector<std::pair<std::string, kv6::state::Bytes>> corpus(const char* name)
{
    std::vector<std::pair<std::string, kv6::state::Bytes>> out;
    const std::filesystem::path dir = std::filesystem::path(KV6_STATE_CORPUS_DIR) / name;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        // Binary mode keeps the bytes as stored, with no newline translation.
        std::ifstream in(f.path(), std::ios::binary);
        out.emplace_back(f.path().filename().string(),
                         kv6::state::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return out;
}

}  // namespace

TEST(StateFuzzCorpus, BlockInputsKeepTheirProperties)
{
    const auto files = corpus("block");
    // Without this an empty folder would pass, since the loop would check nothing.
    EXPECT_FALSE(files.empty());
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(kv6::state::fuzz::checkBlockInput(bytes.data(), bytes.size())) << name;
}

TEST(StateFuzzCorpus, MapInputsKeepTheirProperties)
{
    const auto files = corpus("map");
    EXPECT_FALSE(files.empty());
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(kv6::state::fuzz::checkMapInput(bytes.data(), bytes.size())) << name;
}
