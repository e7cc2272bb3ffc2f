// The install file-name rules as one table each: staging names and their key, the lock
// name, the manifest file rule, pack and community folders and safe folder components.
#include "services/store/InstallNames.h"

#include "StoreFiles.h"

#include <gtest/gtest.h>

namespace kv6::core::store {
namespace {

// The version is fixed at "3", which is the "1:3" field in the staging key below.
PackManifest manifestOf(const std::string& packId, std::vector<ManifestFile> files = {})
{
    PackManifest m;
    m.packId = packId;
    m.version = "3";
    m.files = std::move(files);
    return m;
}

TEST(InstallNames, StagingNamesAndKey)
{
    const PackManifest m = manifestOf("kit/1");
    const ManifestFile f{"a b.zem", 1234, std::string(64, 'A')};
    EXPECT_EQ(stagingLockName(m), "kit_1__pack.part.lock");
    // The lock name is the staging name for "pack" plus ".lock". It holds no version or file key,
    // so different versions of one pack share a lock.
    EXPECT_EQ(stagingName(m, "pack") + ".lock", stagingLockName(m));
    // The key: each field framed as its length, ':' and its bytes ("5:kit/1" ... "4:1234").
    const std::string key = test::sha256Text("5:kit/11:37:a b.zem4:123464:" + std::string(64, 'a'));
    EXPECT_EQ(stagedFileName(m, f), "kit_1__a_b.zem__" + key + ".part");
    // Any field changed, a new staging file.
    PackManifest newer = m;
    newer.version = "4";
    EXPECT_NE(stagedFileName(newer, f), stagedFileName(m, f));
    ManifestFile bigger = f;
    bigger.bytes = 1235;
    EXPECT_NE(stagedFileName(m, bigger), stagedFileName(m, f));
    // The same hash in the other letter case names the same staging file, so a partial download is
    // found again.
    EXPECT_EQ(stagedFileName(m, ManifestFile{"a b.zem", 1234, std::string(64, 'a')}), stagedFileName(m, f));
    EXPECT_EQ(stagingName(manifestOf("\xC3\xA9"), "x"), "____x.part");  // one '_' per byte

    // A name that would pass 255 bytes is cut in its visible part; the key keeps it unique.
    const ManifestFile longName{std::string(300, 'n') + ".zip", 5, std::string(64, 'b')};
    const ManifestFile longName2{std::string(300, 'n') + "x.zip", 5, std::string(64, 'b')};
    const std::string staged = stagedFileName(m, longName);
    EXPECT_EQ(staged.size(), kLongestFileName);
    EXPECT_EQ(staged.substr(0, 9), "kit_1__nn");
    // The tail that is never cut is 71 bytes: "__" (2), the key (64) and ".part" (5). That leaves
    // 255 - 71 = 184 bytes for the visible part, of which "kit_1__" takes 7.
    EXPECT_EQ(staged.substr(staged.size() - 71, 2), "__");
    EXPECT_EQ(staged.substr(staged.size() - 5), ".part");
    EXPECT_NE(stagedFileName(m, longName2), staged);
    EXPECT_EQ(stagingLockName(manifestOf(std::string(300, 'p'))).size(), kLongestFileName);
    // Here the tail "__pack.part.lock" takes 16 bytes, so the pack id is cut to 239.
    EXPECT_EQ(stagingLockName(manifestOf(std::string(300, 'p'))).substr(kLongestFileName - 16), "__pack.part.lock");
}

TEST(InstallNames, ManifestFileRule)
{
    const auto file = [](std::string name, std::uint64_t bytes = 5) {
        return ManifestFile{std::move(name), bytes, std::string(64, 'a')};
    };
    struct Row {
        const char* what;
        std::vector<ManifestFile> files;
        bool target;
        bool safe;
    };
    // Both collision rows hold names that are fine alone but could meet in one file: "kick.zem" on
    // a file system that ignores case, "a b.zem" once its space becomes '_'. In the overflow row
    // the sizes would wrap to 0, so the sum must be checked before it is used. With a target the
    // rule changes: a morph passes and a zip does not.
    const std::vector<Row> rows = {
        {"plain", {file("Kick.zem"), file("Pack.zip")}, false, true},
        {"case collision", {file("Kick.zem"), file("kick.zem")}, false, false},
        {"mapped collision", {file("a b.zem"), file("a_b.zem")}, false, false},
        {"size 0", {file("a.zem", 0)}, false, false},
        {"trailing space", {file("a.zem ")}, false, false},
        {"trailing dot", {file("a.zem.")}, false, false},
        {"colon", {file("a:b.zem")}, false, false},
        {"folder", {file("a/b.zem")}, false, false},
        {"hidden", {file(".a.zem")}, false, false},
        {"device name", {file("CON.zem")}, false, false},
        {"overflow", {file("a.zem", ~std::uint64_t{0}), file("b.zem", 1)}, false, false},
        {"morph with a target", {file("Hall.morph")}, true, true},
        {"zip with a target", {file("Hall.zip")}, true, false},
    };
    for (const Row& row : rows) {
        std::uint64_t total = 0;
        EXPECT_EQ(manifestFilesAreSafe(manifestOf("p", row.files), row.target, &total), row.safe) << row.what;
    }
    std::uint64_t total = 0;
    ASSERT_TRUE(manifestFilesAreSafe(manifestOf("p", {file("a.zem", 7), file("b.zip", 9)}), false, &total));
    EXPECT_EQ(total, 16u);

    EXPECT_TRUE(isZipName("a.ZIP"));
    // An extension with nothing before it does not count. Extensions ignore letter case, but the
    // "community:" prefix below does not.
    EXPECT_FALSE(isZipName(".zip"));
    EXPECT_TRUE(isMorphName("Hall.Morph"));
    EXPECT_FALSE(isMorphName(".morph"));
    EXPECT_TRUE(isCommunityPackId("community:x"));
    EXPECT_FALSE(isCommunityPackId("community:"));
    EXPECT_FALSE(isCommunityPackId("Community:x"));
}

TEST(InstallNames, Folders)
{
    // Spaces and dots go from both ends, while '&' and the brackets inside stay.
    EXPECT_EQ(packFolderName("  ..Rock & Roll (Live).. ", "p1"), "Rock & Roll (Live)");
    EXPECT_EQ(packFolderName("***", "p1"), "p1");
    EXPECT_EQ(packFolderName("Caf\xC3\xA9 Kits", "p1"), "Caf Kits");
    // A title over 96 bytes is not shortened here but dropped for the pack id, unlike
    // safeFolderComponent below, which cuts.
    EXPECT_EQ(packFolderName(std::string(97, 'a'), "p1"), "p1");
    EXPECT_EQ(packFolderName(std::string(96, 'a'), "p1"), std::string(96, 'a'));
    // The pack id is held to the folder rules too when it stands in for the title. If it fails
    // there is no folder name at all, so "../x" cannot lead out of the library.
    for (const char* bad : {"../x", "", ".", "..", "a:b", "a\\b", ".kv6-install", "CON", "a "})
        EXPECT_FALSE(packFolderName("***", bad).has_value()) << bad;

    // "F" is the fallback, returned when nothing usable is left, when the bytes are not valid
    // UTF-8 and for device names, even with an extension. COM10 is kept because the reserved names
    // end at COM9.
    const struct {
        std::string name, expected;
    } components[] = {
        {"a<>b", "a-b"},
        {"a<\xE2\x80\x8E>b", "a-b"},  // U+200E inside the run: still one dash
        {"a\xE2\x80\x8E" "b", "ab"},
        {"con.txt", "F"},
        {"COM10", "COM10"},
        {"  -.Kits.- ", "Kits"},
        {"a\xC0\x80", "F"},
        {"***", "F"},
        {"", "F"},
        {std::string(50, '\0').replace(0, 50, [] {
             // 50 characters of 2 bytes make 100, over the limit of 96; 48 of them fit exactly.
             std::string s;
             for (int i = 0; i < 50; ++i)
                 s += "\xC3\xA9";
             return s;
         }()),
         [] {
             std::string s;
             for (int i = 0; i < 48; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
        {[] {
             std::string s = "x";
             for (int i = 0; i < 40; ++i)
                 s += "\xE2\x82\xAC";
             return s;
         }(),
         [] {
             // The cut never splits a character: 1 + 31 * 3 = 94 bytes, and a 32nd would reach 97.
             std::string s = "x";
             for (int i = 0; i < 31; ++i)
                 s += "\xE2\x82\xAC";
             return s;
         }()},
    };
    for (const auto& c : components)
        EXPECT_EQ(safeFolderComponent(c.name, "F"), c.expected) << c.name;
    EXPECT_EQ(safeFolderComponent([] {
                  std::string s = "x";
                  for (int i = 0; i < 40; ++i)
                      s += "\xE2\x82\xAC";
                  return s;
              }(), "F").size(),
              94u);

    const PackManifest community = manifestOf("community:abc");
    // The result lists folders from the outside in, so a parent comes before its child. A path
    // with three parts or none falls back to "community", and a second part with no usable
    // characters is replaced by the id after its prefix, here "abc".
    EXPECT_EQ(communityInstallFolders("B", "Snares", community), (std::vector<std::string>{"B/Snares"}));
    EXPECT_EQ(communityInstallFolders("B", "a/b/c", community), (std::vector<std::string>{"B/community"}));
    EXPECT_EQ(communityInstallFolders("B/", "Kits/Snares", community), (std::vector<std::string>{"B/Kits", "B/Kits/Snares"}));
    EXPECT_EQ(communityInstallFolders("B", "Kits/***", community), (std::vector<std::string>{"B/Kits", "B/Kits/abc"}));
    EXPECT_EQ(communityInstallFolders("B", "", community), (std::vector<std::string>{"B/community"}));
    // The replacement "a/b" would add a folder level, so there is no result. An empty id gives
    // "collection" instead.
    EXPECT_EQ(communityInstallFolders("B", "Kits/***", manifestOf("community:a/b")), std::nullopt);
    EXPECT_EQ(communityInstallFolders("B", "Kits/***", manifestOf("")), (std::vector<std::string>{"B/Kits", "B/Kits/collection"}));
}

}  // namespace
}  // namespace kv6::core::store
