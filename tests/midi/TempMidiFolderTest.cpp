/*
 * Builds entries with back-dated modification times in a scratch directory and checks what
 * cleanTempMidiFolder deletes for a fixed present time. The result it expects is the number of
 * entries removed, 0 for a missing root and -1 for a root that is a symbolic link. The last test
 * checks which folder tempMidiRoot picks from the XDG variables.
 */
#include "midi/TempMidiFolder.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

namespace fs = std::filesystem;

namespace {

// Passed in as the present, so the ages below do not depend on the real clock.
constexpr std::int64_t kNow = 2'000'000'000'000;  // ms since 1970
constexpr std::int64_t kDay = 86'400'000;

std::string kInstance(char c) { return std::string(32, c); }

void setAge(const std::string& path, std::int64_t mtimeMs)
{
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(mtimeMs / 1000);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    // lutimes stamps a symbolic link itself, where utimes would stamp its target; the link test
    // below needs that.
    ASSERT_EQ(::lutimes(path.c_str(), tv), 0) << path;
}

std::string makeEntry(const std::string& root, const std::string& name, std::int64_t mtimeMs)
{
    const std::string p = root + "/" + name;
    fs::create_directories(p);
    kv6::test::writeFile(p + "/drag.mid", "MThd");
    // Has to come after the write: creating a file in the folder renews the folder's modification
    // time.
    setAge(p, mtimeMs);
    return p;
}

}  // namespace

TEST(TempMidiFolder, DeletesOnlyOtherEntriesOlderThanADay)
{
    const std::string root = kv6::test::makeTempDir("midi") + "/Kolvaren6Midi";
    fs::create_directories(root);
    const std::string mineName = kInstance('c');
    // One second past the limit, and the next entry one minute short of it. setAge drops fractions
    // of a second, so whole seconds are the finest step.
    const std::string old = makeEntry(root, kInstance('a'), kNow - kDay - 1000);
    const std::string young = makeEntry(root, kInstance('b'), kNow - kDay + 60'000);
    // Three days old, yet it stays because its name is the one handed to the sweep.
    const std::string mine = makeEntry(root, mineName, kNow - 3 * kDay);
    const std::string stray = root + "/" + kInstance('d');
    kv6::test::writeFile(stray, "MThd");
    setAge(stray, kNow - 2 * kDay);
    // Only names of the instance form are the sweep's: anything else stays.
    const std::string other = makeEntry(root, "notes", kNow - 3 * kDay);
    kv6::test::writeFile(root + "/stray.mid", "MThd");
    setAge(root + "/stray.mid", kNow - 2 * kDay);

    // The two are the folder old and the plain file stray, so a file with an instance name goes as
    // well.
    EXPECT_EQ(kv6::midi::cleanTempMidiFolder(root, mineName, kNow), 2);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(root + "/stray.mid"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_EQ(kv6::midi::cleanTempMidiFolder(root + "-missing", mineName, kNow), 0);
}

TEST(TempMidiFolder, RefusesARootThatIsASymbolicLink)
{
    const std::string base = kv6::test::makeTempDir("midi");
    const std::string victim = base + "/victim";
    fs::create_directories(victim);
    // Old enough and rightly named, so a sweep that followed the link would delete it.
    const std::string precious = makeEntry(victim, kInstance('f'), kNow - 10 * kDay);
    fs::create_directory_symlink(victim, base + "/Kolvaren6Midi");
    EXPECT_EQ(kv6::midi::cleanTempMidiFolder(base + "/Kolvaren6Midi", "x", kNow), -1);
    EXPECT_TRUE(fs::exists(precious));
}

TEST(TempMidiFolder, AnOldLinkInsideIsRemovedWithoutTouchingItsTarget)
{
    const std::string base = kv6::test::makeTempDir("midi");
    const std::string root = base + "/Kolvaren6Midi";
    fs::create_directories(root);
    const std::string target = makeEntry(base, "elsewhere", kNow - 10 * kDay);
    const std::string link = root + "/" + kInstance('e');
    fs::create_directory_symlink(target, link);
    setAge(link, kNow - 10 * kDay);
    EXPECT_EQ(kv6::midi::cleanTempMidiFolder(root, "x", kNow), 1);
    // symlink_status looks at the link itself; a plain exists follows it and would also report
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(target + "/drag.mid"));
}

TEST(TempMidiFolder, LivesInAPerUserFolder)
{
    const std::string runtime = kv6::test::makeTempDir("runtime");
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(kv6::midi::tempMidiRoot(), runtime + "/QuilloryLabs/Kolvaren6/Kolvaren6Midi");
    // XDG_STATE_HOME must be set before this runs, since a std::string cannot be built from a null
    // pointer.
    const std::string state = std::string(std::getenv("XDG_STATE_HOME")) + "/QuilloryLabs/Kolvaren6/Kolvaren6Midi";
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    // A relative runtime path counts as unset: both give the state folder.
    EXPECT_EQ(kv6::midi::tempMidiRoot(), state);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(kv6::midi::tempMidiRoot(), state);
}
