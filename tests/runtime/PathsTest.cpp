#include "runtime/Paths.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace kv6::core;

TEST(Paths, Join)
{
    EXPECT_EQ(pathJoin("dir/", "f"), "dir/f");
    EXPECT_EQ(pathJoin("dir\\", "f"), "dir\\f");
    EXPECT_EQ(pathJoin("dir", "f"), "dir/f");
    EXPECT_EQ(pathJoin("", "f"), "f");
    EXPECT_EQ(pathJoin("dir", ""), "dir");
    EXPECT_EQ(pathJoin("dir/", "/f"), "dir//f");  // nothing else is changed
}

TEST(Paths, AbsoluteResolvesComponents)
{
    ASSERT_EQ(chdir("/tmp"), 0);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        { "a/./b/../c", "/tmp/a/c" },
        { "/../x", "/x" },
        { "\\\\server\\share\\..\\kit.zem", "/server/kit.zem" },
        { "/", "/" },
        { "//", "/" },
        { "/a//b/", "/a/b" },
        { "", "/tmp" },
        { "..", "/" },
        { "../../../up", "/up" },
        { "/a/b/../../..", "/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathAbsolute(c.in), c.out) << c.in;
}

TEST(Paths, AbsoluteUsesTheWorkingFolder)
{
    const std::string dir = kv6::test::makeTempDir("cwd");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(pathAbsolute("x/y"), std::string(cwd) + "/x/y");
}

TEST(Paths, FileNameExtensionAndStem)
{
    const struct {
        const char* path;
        const char* name;
        const char* ext;
        const char* stem;
    } cases[] = {
        { "/kits/Kick.WAV", "Kick.WAV", ".wav", "Kick" },
        { "a.b.flac", "a.b.flac", ".flac", "a.b" },
        { "/x/.zem", ".zem", "", ".zem" },
        { "/x/name.", "name.", ".", "name" },
        { "/x/noext", "noext", "", "noext" },
        { "/x/dir.d/", "", "", "" },
        { "C:/kits\\snare.Zem", "snare.Zem", ".zem", "snare" },
        { "/dot.dir\\file", "file", "", "file" },
        { "plain", "plain", "", "plain" },
        { "x/\xC3\x84.\xC3\x84Z", "\xC3\x84.\xC3\x84Z", ".\xC3\x84z", "\xC3\x84" },  // only A-Z are lowered
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathFileName(c.path), c.name) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(pathStem(c.path), c.stem) << c.path;
    }
}

}  // namespace
