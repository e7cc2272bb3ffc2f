/*
 * Drives InstalledFileList against a real file and checks both directions: the bytes on disk after
 * record, and the map from items after load. A line is an id, a tab and a file path, so the cases
 * turn on keeping that format when ids repeat, separators sit inside values or the file is
 * damaged. The helpers read and write the file directly, without the class's own parser.
 */
#include "services/InstalledFileList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv6::core {
namespace {

namespace fs = std::filesystem;

// The folder carries the running test's name, so tests do not share a list file.
std::string listPath()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") / test->name();
    fs::create_directories(dir);
    return (dir / "installed-packs.txt").string();
}

// A missing file gives "" just as an empty one does.
std::string readAll(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(InstalledFileList, RecordWritesIdsInByteOrder)
{
    const std::string p = listPath();
    InstalledFileList list(p);
    EXPECT_TRUE(list.record("b", {"/f/b1", "/f/b2"}));
    EXPECT_TRUE(list.record("a", {"/f/a1"}));
    EXPECT_EQ(readAll(p), "a\t/f/a1\nb\t/f/b1\nb\t/f/b2\n");
    // An empty file list removes the id's lines.
    EXPECT_TRUE(list.record("b", {}));
    EXPECT_EQ(readAll(p), "a\t/f/a1\n");
    EXPECT_FALSE(list.record("", {"/x"}));
    EXPECT_EQ(readAll(p), "a\t/f/a1\n");
    EXPECT_TRUE(list.record("a", {}));
    EXPECT_EQ(readAll(p), "");
    // No part file is left behind.
    for (const auto& e : fs::directory_iterator(fs::path(p).parent_path()))
        EXPECT_EQ(e.path().filename(), "installed-packs.txt");
}

TEST(InstalledFileList, RefusesLineBreaksAndTabsFromOutside)
{
    const std::string p = listPath();
    InstalledFileList list(p);
    ASSERT_TRUE(list.record("ok", {"/f"}));
    // Let through, "/f\nzz\t/evil" would add a line of its own for the id "zz".
    for (const auto& [id, file] : std::vector<std::pair<std::string, std::string>>{
             {"a\tb", "/f"}, {"a\nb", "/f"}, {"a\rb", "/f"}, {"id", "/f\nzz\t/evil"}, {"id", "/f\r"}, {"id", "/f\tg"}}) {
        EXPECT_FALSE(list.record(id, {file}));
    }
    EXPECT_EQ(readAll(p), "ok\t/f\n");
    EXPECT_EQ(list.items().size(), 1u);
}

TEST(InstalledFileList, LoadRulesAndDoubling)
{
    const std::string p = listPath();
    writeAll(p, "id\tfile one\r\nnotab\n\tfirst\nlast\t\nx\ty\tz\n\n");
    InstalledFileList list(p);
    list.load();
    // The first tab splits, so "x\ty\tz" gives "y\tz"; lines with no tab, an empty id or an empty
    // path are skipped.
    auto items = list.items();
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(items["id"], (std::vector<std::string>{"file one"}));
    EXPECT_EQ(items["x"], (std::vector<std::string>{"y\tz"}));
    // load appends to what is held, so "file one" is now there twice.
    list.load();
    EXPECT_EQ(list.items()["id"].size(), 2u);
    // A read changes no file.
    EXPECT_EQ(readAll(p), "id\tfile one\r\nnotab\n\tfirst\nlast\t\nx\ty\tz\n\n");
    // Binary junk: nothing crashes, only well-formed lines count.
    writeAll(p, std::string("\0\xff\x01\t\n\x80z\tq\n", 10));
    // The explicit length 10 keeps the leading NUL; the first line has no path, which leaves only
    // the one with path "q".
    InstalledFileList junk(p);
    junk.load();
    EXPECT_EQ(junk.items().size(), 1u);
}

TEST(InstalledFileList, ALineCutAtTheLimitIsDropped)
{
    const std::string p = listPath();
    // 5 MiB of lines: reading stops after 4 MiB and the line cut there is not read.
    std::string text;
    const std::string line = "id\t/" + std::string(100, 'p') + "\n";  // 105 bytes
    while (text.size() < 5u * 1024u * 1024u)
        text += line;
    writeAll(p, text);
    InstalledFileList list(p);
    list.load();
    const auto files = list.items()["id"];
    ASSERT_FALSE(files.empty());
    // 4 MiB holds 39945 whole lines and 79 bytes of the next, whose path would be shorter than
    // 101.
    for (const auto& f : files)
        ASSERT_EQ(f.size(), 101u);
    EXPECT_LT(files.size() * line.size(), 4u * 1024u * 1024u + 8192u);
}

TEST(InstalledFileList, TwoWritersKeepEachOthersLines)
{
    const std::string p = listPath();
    InstalledFileList first(p), second(p);
    ASSERT_TRUE(first.record("one", {"/1"}));
    ASSERT_TRUE(second.record("two", {"/2"}));
    EXPECT_EQ(readAll(p), "one\t/1\ntwo\t/2\n");
    // first has not loaded since second wrote, yet "two" must survive its rewrite.
    ASSERT_TRUE(first.record("three", {"/3"}));
    EXPECT_EQ(readAll(p), "one\t/1\nthree\t/3\ntwo\t/2\n");
}

}  // namespace
}  // namespace kv6::core
