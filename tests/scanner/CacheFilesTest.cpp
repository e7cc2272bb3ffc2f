// The cache folder's files as written on disk, the lock name and the folder lock.
#include "scanner/CacheFiles.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using kv6::scan::CacheEntry;
using kv6::scan::ScanStatus;

// Serves for single files as well as folders. The path is decoded as UTF-8, so a non-ASCII
// temporary path still names the same file.
juce::File folderOf(const std::string& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

TEST(CacheFiles, CacheJsonOnDiskHasCrLfAndEveryByteComesBack)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const std::string dir = kv6::test::makeTempDir("cache");
    juce::KnownPluginList known;

    kv6::scan::saveCache(folderOf(dir), {}, known);
    EXPECT_EQ(kv6::test::readFile(dir + "/cache.json"), "{\r\n  \"version\": 1,\r\n  \"plugins\": [\r\n  ]\r\n}\r\n");

    // The second path holds raw line breaks. They must reach the file as escapes, or the line-end
    // conversion would change the path and the entries read back would differ.
    const std::vector<CacheEntry> entries {
        { "/a/Synth.vst3", 1700000000, 4096, ScanStatus::ok, 0, 0, "Synth", "VST3", "" },
        { std::string("/b/Line\nbreak\r\"quote\"\\back\tslash\x01\x1f\x7f\xC3\xA9.vst3"), 3, 0, ScanStatus::crashed, 11, 0,
          "Line", "", "crashed with signal 11 during out-of-process scan" },
        { "au:AudioUnit:Synths/aumu,Abcd,Mfgr", 0, 0, ScanStatus::badbinary, 0, -1, "au:AudioUnit:Synths/aumu,Abcd,Mfgr",
          "", "could not spawn the scanner child" },
    };
    kv6::scan::saveCache(folderOf(dir), entries, known);
    std::string expected = kv6::scan::cacheJsonText(entries);
    // Puts a CR before every LF of the expected text. Stepping by 2 passes both bytes: for an LF
    // at 1, the CR lands at 1, the LF moves to 2 and the search resumes at 3. A step of 1 would
    // find the same LF again and never end.
    for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
        expected.insert(at, "\r");
    EXPECT_EQ(kv6::test::readFile(dir + "/cache.json"), expected);
    EXPECT_EQ(kv6::scan::loadCacheFile(folderOf(dir)), entries);

    // A byte-order mark in front is no part of the text.
    kv6::test::writeFile(dir + "/cache.json", "\xEF\xBB\xBF" + expected);
    EXPECT_EQ(kv6::scan::loadCacheFile(folderOf(dir)), entries);
}

TEST(CacheFiles, CacheJsonIsReplacedBeforeKnownPlugins)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const std::string dir = kv6::test::makeTempDir("order");
    // Non-blocking, so that if nothing was renamed the read below returns -1 and the comparison
    // fails, where a blocking read would hang the test.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // IN_MOVED_TO reports the new name of a file renamed into the folder. The test therefore
    // demands that both files are put in place by a rename, and the events arrive in the order of
    // the renames. The watch has to exist before saveCache runs.
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO), 0);

    juce::KnownPluginList known;
    juce::PluginDescription d;
    d.name = "Synth";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/a/Synth.vst3";
    d.uniqueId = 7;
    d.isInstrument = true;
    known.addType(d);
    kv6::scan::saveCache(folderOf(dir), {}, known);

    std::vector<std::string> moved;
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(watch, buffer, sizeof buffer);
    // Events have no fixed size: the name follows the header, and len counts its padding NULs too.
    // The step must use len, while the name is read up to its first NUL.
    for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        moved.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    close(watch);
    EXPECT_EQ(moved, (std::vector<std::string> { "cache.json", "knownplugins.xml" }));

    const auto xml = juce::XmlDocument::parse(folderOf(dir + "/knownplugins.xml"));
    ASSERT_NE(xml, nullptr);
    juce::KnownPluginList back;
    back.recreateFromXml(*xml);
    ASSERT_EQ(back.getNumTypes(), 1);
    EXPECT_EQ(back.getTypes()[0].name, "Synth");
    EXPECT_TRUE(kv6::test::readFile(dir + "/knownplugins.xml").find("\r\n") != std::string::npos);
}

TEST(CacheFiles, UnreadableOrRejectedCacheIsNoCache)
{
    const std::string dir = kv6::test::makeTempDir("bad");
    EXPECT_FALSE(kv6::scan::loadCacheFile(folderOf(dir)).has_value());
    kv6::test::writeFile(dir + "/cache.json", "{\"version\":2,\"plugins\":[]}");
    EXPECT_FALSE(kv6::scan::loadCacheFile(folderOf(dir)).has_value());
    const std::string other = kv6::test::makeTempDir("folder");
    // A folder in the file's place exists but cannot be read as text, which must give no value
    // too.
    ASSERT_EQ(mkdir((other + "/cache.json").c_str(), 0755), 0);
    EXPECT_FALSE(kv6::scan::loadCacheFile(folderOf(other)).has_value());
}

TEST(CacheFiles, ProgressFileIsTheFiveLinesUnconverted)
{
    const std::string dir = kv6::test::makeTempDir("progress");
    const juce::File file = folderOf(dir + "/scan_progress.txt");
    kv6::scan::writeProgress(file, { kv6::scan::Phase::scanning, 3, 7, "A\nB\rC" });
    EXPECT_EQ(kv6::test::readFile(dir + "/scan_progress.txt"), "kv6scan-progress 1\nscanning\n3\n7\nA B C\n");
    kv6::scan::writeProgress(file, { kv6::scan::Phase::listing, 0, 0, "" });
    EXPECT_EQ(kv6::test::readFile(dir + "/scan_progress.txt"), "kv6scan-progress 1\nlisting\n0\n0\n\n");
}

TEST(CacheFiles, LockNameHashesCodePoints)
{
    // The values follow from multiplying by 101 and adding the next code point: 47 * 101 + 97 =
    // 4844 = 0x12ec for "/a", and 47 * 101 + 0xE9 = 4980 = 0x1374 below.
    EXPECT_EQ(kv6::scan::lockNameFor(juce::File("/a")), "kv6scan_12ec");
    // U+00E9 counts once (0xE9), not as its two UTF-8 bytes.
    EXPECT_EQ(kv6::scan::lockNameFor(juce::File(juce::String::fromUTF8("/\xC3\xA9"))), "kv6scan_1374");
}

TEST(CacheFiles, FolderLockExcludesASecondHolderUntilReleased)
{
    const std::string dir = kv6::test::makeTempDir("lock");
    const juce::File folder = folderOf(dir);
    // On the heap so that reset() can destroy this holder, and with it the lock, while the second
    // one lives on. Both are in one process, so a lock that only tells processes apart would let
    // the second in.
    auto first = std::make_unique<kv6::scan::FolderLock>(folder);
    ASSERT_TRUE(first->usable());
    EXPECT_EQ(first->file().getFileName(), "." + kv6::scan::lockNameFor(folder) + ".lock");
    EXPECT_EQ(first->file().getParentDirectory(), folder);
    ASSERT_TRUE(first->tryEnter(0));

    kv6::scan::FolderLock second(folder);
    ASSERT_TRUE(second.usable());
    EXPECT_FALSE(second.tryEnter(30));
    EXPECT_TRUE(second.usable());
    first.reset();
    // The same object that failed before must now succeed: a refused attempt may not spoil it for
    // later ones.
    EXPECT_TRUE(second.tryEnter(0));
}

}  // namespace
