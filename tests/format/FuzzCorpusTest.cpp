/*
 * Feeds each file of three corpus directories to the matching fuzz check as an ordinary test, so a
 * stored input that breaks a property fails here under its file name. corpus() loads a whole
 * directory before its test loops over it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/FuzzChecks.h"

// Replays the fuzz corpora (seeds and every crasher found so far).
namespace {

std::vector<std::pair<std::string, kv6::fmt::Bytes>> corpus(const char* name) {
    std::vector<std::pair<std::string, kv6::fmt::Bytes>> out;
    const std::filesystem::path dir = std::filesystem::path(KV6_FUZZ_CORPUS_DIR) / name;
    // A missing directory throws here, and the order of files is unspecified, so each name stays
    // beside its bytes.
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(f.path(), std::ios::binary);
        out.emplace_back(f.path().filename().string(),
                         kv6::fmt::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return out;
}

}  // namespace

TEST(FuzzCorpus, CborInputsKeepTheirProperties) {
    const auto files = corpus("cbor");
    // With no files the loop below would pass without checking anything.
    EXPECT_FALSE(files.empty());
    for (const auto& [name, bytes] : files) EXPECT_TRUE(kv6::fmt::fuzz::checkCborInput(bytes)) << name;
}

TEST(FuzzCorpus, DirectoryInputsKeepTheirProperties) {
    const auto files = corpus("directory");
    EXPECT_FALSE(files.empty());
    for (const auto& [name, bytes] : files) EXPECT_TRUE(kv6::fmt::fuzz::checkDirectoryInput(bytes)) << name;
}

TEST(FuzzCorpus, WholeFilesKeepTheirProperties) {
    const auto files = corpus("open");
    EXPECT_FALSE(files.empty());
    for (const auto& [name, bytes] : files) EXPECT_TRUE(kv6::fmt::fuzz::checkOpenInput(bytes)) << name;
}
