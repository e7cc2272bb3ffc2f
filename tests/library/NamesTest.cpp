#include "library/core/Names.h"
#include "runtime/Paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using kv6::lib::DrumType;
using kv6::lib::drumTypeFromName;
using kv6::ui::library::isNormalFolderPath;
using kv6::ui::library::normalizeFolderPath;

TEST(DrumTypeFromName, TheDrumWords)
{
    const std::pair<const char*, DrumType> cases[] = {
        {"kick", DrumType::Kick},    {"snare", DrumType::Snare}, {"hh", DrumType::Hat},
        {"hi-hat", DrumType::Hat},   {"tom", DrumType::Tom},     {"toms", DrumType::Tom},
        {"cymbal", DrumType::Cymbal}, {"cymbals", DrumType::None}, {"hat", DrumType::None},
        {"Kick", DrumType::None},    {"kick ", DrumType::None},  {"", DrumType::None},
        {"unknown", DrumType::None},
    };
    for (const auto& [word, type] : cases)
        EXPECT_EQ(drumTypeFromName(word), type) << '"' << word << '"';
}

TEST(NormalizeFolderPath, SeparatorsRootsAndRelativePaths)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"/", "/"},
        {"///", "/"},
        {"/a//b/", "/a/b"},
        {"/a/b", "/a/b"},
        {"/a\\\\b\\", "/a/b"},
        {"/Samples/Kicks//", "/Samples/Kicks"},
        {"rel/x/", kv6::core::pathAbsolute("rel/x")},
        {"./y", here + "/y"},
        {".", here},
        {"/a/", "/a"},
        {"/a\\b", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a b/c.wav", "/a b/c.wav"},
        // "." and ".." (never above the root, never the server and share of a network path).
        {"/x/./y/../z//", "/x/z"},
        {"/..", "/"},
        {"/a/../../b", "/b"},
        {"/a/..b/...", "/a/..b/..."},
        {"//server/share/../..", "//server/share"},
        {"//server/share/a/..", "//server/share"},
        // Drive and network roots are lower-cased; other paths keep their case.
        {"C:\\Samples", "c:/samples"},
        {"c:/samples/", "c:/samples"},
        {"C:", "c:/"},
        {"D:..\\x", "d:/x"},
        {"\\\\Srv\\Sh\\X", "//srv/sh/x"},
        {"///Srv/sh", "/Srv/sh"},
        {"/Users/A", "/Users/A"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        const std::string once = normalizeFolderPath(in);
        EXPECT_EQ(once, out);
        EXPECT_EQ(normalizeFolderPath(once), once);
        // The quick test agrees with the normal form on absolute paths; a relative one is never normal.
        EXPECT_EQ(isNormalFolderPath(in), !in.empty() && in.front() == '/' && once == in);
        // A network path is never taken for normal by the quick test (it only costs a normalisation).
        EXPECT_EQ(isNormalFolderPath(once), !once.empty() && once.front() == '/' && once.rfind("//", 0) != 0);
    }
}

}  // namespace
