/*
 * Checks the path helpers, which work on text, and the folders derived from the environment. The
 * pathAbsolute tests set the process's working folder first, because relative input is resolved
 * against it. The product folder test rewrites environment variables for each case and puts the
 * earlier values back at the end.
 */
#include "runtime/Paths.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    // Fixes the base for the relative cases below. For "a/./b/../c" the dot is dropped and ".."
    // removes b, which leaves /tmp/a/c. Surplus ".." steps stop at the root, so "../../../up"
    // gives /up. Backslashes separate like slashes, and repeated or trailing separators vanish.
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
    // The expected text is built from getcwd, not from dir, because getcwd returns the folder with
    // symbolic links resolved and the two can differ.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(pathAbsolute("x/y"), std::string(cwd) + "/x/y");
}

TEST(Paths, FileNameExtensionAndStem)
{
    // The last dot of the final component starts the extension, so "a.b.flac" splits into "a.b"
    // and ".flac", and the dot in "/dot.dir\\file" is ignored. A leading dot belongs to the stem,
    // a trailing dot is itself the extension, and a path ending in a separator has three empty
    // parts. Name and stem keep their case.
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

// The product's folders: one "QuilloryLabs/Kolvaren6" below each base, the bases
// taken from the XDG variables when absolute, else from HOME; the MIDI folder's
// base is the runtime folder only when it is a folder of this user.
TEST(Paths, ProductFoldersFollowTheXdgVariables)
{
    const std::string root = kv6::test::makeTempDir("product");
    const std::string home = root + "/home";
    const std::string run = root + "/run";
    // The runtime base has to exist as a folder to be accepted. The other bases, such as /c and
    // /d, are expected back without being created.
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    kv6::test::writeFile(root + "/runfile", "x");
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
    // An empty optional records a variable that was unset, as distinct from one set to an empty
    // string. The values are copied because later setenv calls may invalidate the pointers getenv
    // returned.
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names)
        saved.push_back(std::getenv(n) != nullptr ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    struct Case {
        const char* name;
        const char* config;
        const char* data;
        const char* state;
        std::string runtime;  // empty: unset
        std::string settings, dataFolder, temporary;
    };
    const std::string p = "/QuilloryLabs/Kolvaren6";
    // The trailing slash of "/c/" must not be doubled in the result. When the runtime path is
    // unset, relative, a file or missing, the temporary folder falls back to the state base, as in
    // "/s" + p.
    const Case cases[] = {
        {"all set", "/c/", "/d", "/s", run, "/c" + p, "/d" + p, run + p},
        {"none set", nullptr, nullptr, nullptr, "", home + "/.config" + p, home + "/.local/share" + p,
         home + "/.local/state" + p},
        {"relative ones are ignored", "c", "d", "s", "r", home + "/.config" + p, home + "/.local/share" + p,
         home + "/.local/state" + p},
        {"a runtime path that is a file", "/c", "/d", "/s", root + "/runfile", "/c" + p, "/d" + p, "/s" + p},
        {"a runtime path that is missing", "/c", "/d", "/s", root + "/gone", "/c" + p, "/d" + p, "/s" + p},
    };
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("HOME", home.c_str(), 1);
        set("XDG_CONFIG_HOME", c.config);
        set("XDG_DATA_HOME", c.data);
        set("XDG_STATE_HOME", c.state);
        set("XDG_RUNTIME_DIR", c.runtime.empty() ? nullptr : c.runtime.c_str());
        EXPECT_EQ(settingsFolder(), c.settings);
        EXPECT_EQ(supportFolder(), c.settings);
        EXPECT_EQ(dataFolder(), c.dataFolder);
        EXPECT_EQ(temporaryFolder(), c.temporary);
    }
    // saved was filled in the order of names, so one index pairs both. The checks above are
    // EXPECT, not ASSERT, so a failed one still lets the test reach this restore.
    for (std::size_t i = 0; i < saved.size(); ++i)
        set(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

}  // namespace
