// The morph bank install: names, the link test, the 320 MiB boundary, the container check
// (handed in; empty, it refuses every bank) and what a refusal leaves: nothing new.
#include "services/store/MorphInstall.h"

#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folderNames(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Accepts what starts with the container signature: a stand-in for the state layer's reader.
bool signatureOnly(const std::uint8_t* bytes, std::size_t length)
{
    return length >= 8 && std::memcmp(bytes, "KV6B\r\n\x1A\n", 8) == 0;
}

TEST(MorphInstall, NamesLinksContainersAndRefusals)
{
    const fs::path dir = test::storeScratch();
    const fs::path folder = dir / "Morph Files" / "Halls";
    fs::create_directories(folder);
    const std::string bank = std::string("KV6B\r\n\x1A\n", 8) + std::string(1000, 'm');
    test::writeWhole(dir / "staged.part", bank);
    const auto file = [&](std::string name) { return ManifestFile{std::move(name), bank.size(), test::sha256Text(bank)}; };

    for (const char* bad : {".Hall.morph", "sub/Hall.morph", "Hall.morph.txt", "", "a:b.morph", ".morph"})
        EXPECT_EQ(installMorphBank((dir / "staged.part").string(), folder.string(), file(bad), signatureOnly), "") << bad;
    EXPECT_TRUE(folderNames(folder).empty());

    const std::string installed = installMorphBank((dir / "staged.part").string(), folder.string(), file("Hall.morph"), signatureOnly);
    EXPECT_EQ(installed, (folder / "Hall.morph").string());
    EXPECT_EQ(test::readWhole(folder / "Hall.morph"), bank);
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"Hall.morph"});
    EXPECT_EQ(test::readWhole(dir / "staged.part"), bank);  // the staging file is the caller's

    // Not a container, or no reader to tell: the bank there stays, nothing is left over.
    test::writeWhole(dir / "other.part", std::string(2000, 'x'));
    EXPECT_EQ(installMorphBank((dir / "other.part").string(), folder.string(), file("Hall.morph"), signatureOnly), "");
    EXPECT_EQ(installMorphBank((dir / "staged.part").string(), folder.string(), file("Room.morph"), MorphContainerCheck{}), "");
    EXPECT_EQ(test::readWhole(folder / "Hall.morph"), bank);
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"Hall.morph"});

    // A link at the target: refused before any copy, the link untouched.
    test::writeWhole(dir / "elsewhere.morph", "theirs");
    fs::create_symlink(dir / "elsewhere.morph", folder / "Link.morph");
    EXPECT_EQ(installMorphBank((dir / "staged.part").string(), folder.string(), file("Link.morph"), signatureOnly), "");
    EXPECT_EQ(test::readWhole(dir / "elsewhere.morph"), "theirs");
    EXPECT_TRUE(fs::is_symlink(folder / "Link.morph"));
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"Hall.morph", "Link.morph"}));

    // A missing staging file fails before anything is created.
    EXPECT_EQ(installMorphBank((dir / "missing.part").string(), folder.string(), file("Gone.morph"), signatureOnly), "");
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{"Hall.morph", "Link.morph"}));
}

TEST(MorphInstall, SizeBoundary)
{
    const fs::path dir = test::storeScratch();
    const fs::path folder = dir / "Morph Files";
    fs::create_directories(folder);
    int checked = 0;
    const MorphContainerCheck counting = [&](const std::uint8_t* bytes, std::size_t length) {
        ++checked;
        return signatureOnly(bytes, length);
    };
    for (const std::uint64_t size : {kLargestMorphBank, kLargestMorphBank + 1}) {
        const fs::path staged = dir / "big.part";
        test::writeWhole(staged, std::string("KV6B\r\n\x1A\n", 8));
        ASSERT_EQ(::truncate(staged.c_str(), static_cast<off_t>(size)), 0);  // sparse: zeros after the signature
        checked = 0;
        const std::string name = size == kLargestMorphBank ? "Exact.morph" : "Over.morph";
        const std::string installed =
            installMorphBank(staged.string(), folder.string(), {name, size, std::string(64, 'a')}, counting);
        EXPECT_EQ(installed.empty(), size > kLargestMorphBank) << size;
        EXPECT_EQ(checked, size > kLargestMorphBank ? 0 : 1) << size;  // refused before the container check
        fs::remove(staged);
    }
    EXPECT_EQ(folderNames(folder), std::vector<std::string>{"Exact.morph"});
    EXPECT_EQ(fs::file_size(folder / "Exact.morph"), kLargestMorphBank);
    fs::remove(folder / "Exact.morph");  // 320 MiB: not left for the rest of the run
}

}  // namespace
}  // namespace kv6::core::store
