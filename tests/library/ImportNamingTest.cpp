// Where imported kits land: the file-name sanitiser and the naming of units.
#include "library/core/ImportNaming.h"
#include "runtime/Paths.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kv6::lib::libimport {
namespace {

// Checks how raw text becomes one safe file name, then how a unit of samples gets a folder and a
// kit name under the destination. The naming tests set rootNames, call placeUnit, and pass its
// folder and name to uniqueKitName where a number may be needed. Names handed out stay reserved in
// the naming object, so the order of calls within a test matters.
TEST(SanitizeFileName, MakesOneSafeComponent)
{
    const std::string cut(300, 'x');
    std::string emoji;
    for (int i = 0; i < 130; ++i)
        emoji += "\xF0\x9F\xA5\x81";  // a drum: two UTF-16 units each
    struct Row {
        std::string in, out;
    };
    // The hyphen for a device name goes before the first dot, so con.txt becomes con-.txt. Length
    // is limited to 245 UTF-16 units: 122 drums make 244 and a 123rd would make 246, so it is
    // dropped whole, never split.
    for (const auto& row : std::vector<Row>{
             {"CON", "CON-"}, {"con.txt", "con-.txt"}, {"COM1", "COM1-"}, {"COM0", "COM0"}, {"LPT9 .x", "LPT9 -.x"},
             {"CONSOLE", "CONSOLE"}, {"a:b", "a-b"}, {"..name..", "name"}, {"...", "Imported Samples"},
             {"", "Imported Samples"}, {"../up", "-up"}, {"a/../b", "a-..-b"}, {"a\\b|c?d*e\"f<g>h", "a-b-c-d-e-f-g-h"},
             {std::string("tab\there\x7f"), "tab-here-"}, {" . lead", "lead"}, {cut, std::string(245, 'x')},
             {std::string(244, 'x') + "\xF0\x9F\xA5\x81", std::string(244, 'x')},
             {emoji, emoji.substr(0, 122 * 4)}}) {
        const std::string got = sanitizeFileName(row.in);
        EXPECT_EQ(got, row.out) << row.in;
        EXPECT_EQ(got.find('/'), std::string::npos);
        EXPECT_NE(got, "..");
    }
}

// GoogleTest builds a new fixture for each test, so no reservation carries over.
struct NamingFixture : ::testing::Test {
    std::string dest = test::makeTempDir("dest");
    ImportNaming naming;
    void SetUp() override { naming.destination = dest; }
    bool isDir(const std::string& p)
    {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(NamingFixture, MirrorsTheDroppedFolder)
{
    // Kicks/Deep.zem, Kicks/Deep/Soft.zem and Kicks.zem beside the folder Kicks.
    naming.rootNames = {"Kicks"};
    const auto direct = naming.placeUnit({1, "Kicks", {"/in/Kicks/a.wav"}, 0, {}});
    EXPECT_EQ(direct.folder, dest);
    EXPECT_EQ(direct.baseName, "Kicks");
    EXPECT_TRUE(direct.nameTaken);
    EXPECT_EQ(naming.uniqueKitName(direct.folder, direct.baseName, direct.nameTaken), "Kicks");

    const auto deep = naming.placeUnit({1, "Deep", {"/in/Kicks/Deep/a.wav"}, 0, {"Deep"}});
    EXPECT_EQ(deep.folder, core::pathJoin(dest, "Kicks"));
    EXPECT_EQ(deep.baseName, "Deep");
    // The last level names the kit and the levels before it become folders: Deep, Soft gives
    // Kicks/Deep with the name Soft.
    const auto soft = naming.placeUnit({1, "Soft", {"/in/Kicks/Deep/Soft/a.wav"}, 0, {"Deep", "Soft"}});
    EXPECT_EQ(soft.folder, core::pathJoin(dest, "Kicks/Deep"));
    EXPECT_EQ(soft.baseName, "Soft");
    EXPECT_TRUE(isDir(soft.folder));

    // A kit file in the dropped folder keeps its stem.
    const auto kit = naming.placeUnit({0, "", {"/in/Kicks/Deep/Old Kit.zem"}, 0, {"Deep"}});
    // Here the stem names the kit, so Deep stays a folder level.
    EXPECT_EQ(kit.folder, core::pathJoin(dest, "Kicks/Deep"));
    EXPECT_EQ(kit.baseName, "Old Kit");
}

TEST_F(NamingFixture, AnExistingKitOrFolderGetsTheNextNumber)
{
    test::writeFile(core::pathJoin(dest, "Drums.zem"), "x");
    naming.rootNames = {"Drums"};
    const auto place = naming.placeUnit({1, "Drums", {"/in/Drums/kick.wav"}, 0, {}});
    EXPECT_EQ(place.baseName, "Drums 2");
    EXPECT_FALSE(isDir(core::pathJoin(dest, "Drums")));  // samples directly inside make no folder
    EXPECT_EQ(naming.uniqueKitName(dest, "kick", false), "kick");
    // No file was written; the call above alone makes the name count as taken.
    EXPECT_EQ(naming.uniqueKitName(dest, "kick", false), "kick 2");  // reserved by this job
    EXPECT_EQ(naming.uniqueKitName(dest, "kick", false), "kick 3");
    EXPECT_TRUE(naming.isReserved(dest, "kick 3.zem"));
}

TEST_F(NamingFixture, EveryNumberTakenFailsInsteadOfReplacingAKit)
{
    test::writeFile(core::pathJoin(dest, "Snare.zem"), "x");
    // Stops one short of kLastNumber, so the last number is left to the file on disk.
    for (int n = 2; n < ImportNaming::kLastNumber; ++n)
        naming.reserve(dest, "Snare " + std::to_string(n) + ".zem");
    test::writeFile(core::pathJoin(dest, "Snare 99999.zem"), "kept");
    // An empty name is the failure result, so a caller has to test for it before building a path.
    EXPECT_EQ(naming.uniqueKitName(dest, "Snare", false), "");
    EXPECT_EQ(test::readFile(core::pathJoin(dest, "Snare 99999.zem")), "kept");
}

}  // namespace
}  // namespace kv6::lib::libimport
