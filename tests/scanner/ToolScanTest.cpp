// Whole runs of the built kv6scan over a folder of real bundles, with real children: each bad
// plug-in is quarantined with its reason, the good ones are described, the coordinator lives,
// and a quarantined plug-in is scanned again once its binary changes.
#include "ScanFixtures.h"
#include "ToolRun.h"

#include "scanner/CacheFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv6::scan::ScanStatus;

// Follows one cache folder through four runs of the tool, each relying on what the earlier ones
// stored, so their order matters. The first run lets the hanging plug-in time out, and the second
// scans the whole folder and finds that verdict in the cache. The cache file and the list of known
// plug-ins are then read back and compared with the printed lines' story. The last two runs show
// that the crashing plug-in is skipped while its binary stays the same and is scanned again once
// it is replaced.
const std::string kDash = "\xE2\x80\x94";
const std::string kAlive = "COORDINATOR ALIVE: the parent process survived every scan";

// A final newline adds no empty line, so the count equals the number of printed lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(Kv6scanRun, QuarantinesEveryBadPluginAndDescribesTheGoodOnes)
{
    const std::string plugins = kv6::test::makeTempDir("plugins");
    // Copies, because the binary inside Crash is overwritten further down and the built fixture
    // must stay as it is. The two good plug-ins below are links, which also shows that items are
    // reported under the link's path and not its target's.
    for (const char* name : { "Crash", "Hang", "Empty", "TwoClass", "Chatty" })
        fs::copy(kv6::test::fixtureBundle(name), plugins + "/" + name + ".vst3", fs::copy_options::recursive);
    kv6::test::makeGarbageBundle(plugins);
    kv6::test::makeFxInfoBundle(plugins);
    fs::create_directory_symlink(kv6::test::fixtureBundle("KV6TestSynth"), plugins + "/KV6TestSynth.vst3");
    fs::create_directory_symlink(KV6_VST3_BUNDLE, plugins + "/Kolvaren 6.vst3");
    const std::string cache = kv6::test::makeTempDir("cache");
    const auto item = [&](const std::string& name) { return plugins + "/" + name + ".vst3"; };

    // The hanging plug-in with a short limit of its own, so that no good plug-in ever runs
    // against that limit on a slow machine.
    auto run = kv6::test::runTool({ "--scan", item("Hang"), "--cache-dir", cache, "--timeout-ms", "1500" });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "TIMEDOUT (>1500 ms): " + item("Hang") + " " + kDash + " quarantined\n"
                           "SUMMARY: scanned=1 ok=0 quarantined=1 (crashed=0 timedout=1 badbinary=0) cached=0 "
                           "skipped_not_instrument=0\n" + kAlive + "\n");

    // The generous limit does not cost time on Hang, which is answered from the cache. Its line
    // therefore still names the 1500 ms of the first run.
    run = kv6::test::runTool({ "--scan", plugins, "--cache-dir", cache, "--timeout-ms", "120000" });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    auto printed = lines(run.out);
    // Eight items plus the two closing lines. The folder holds nine bundles, but the skipped
    // effect prints no line.
    ASSERT_EQ(printed.size(), 10u) << run.out;
    // The sums: 3 ok + 5 quarantined = 8 scanned, and 1 crashed + 1 timed out + 3 bad binaries =
    // 5. The cached Hang counts in scanned and in timedout too.
    EXPECT_EQ(printed[8], "SUMMARY: scanned=8 ok=3 quarantined=5 (crashed=1 timedout=1 badbinary=3) cached=1 "
                          "skipped_not_instrument=1");
    EXPECT_EQ(printed[9], kAlive);
    printed.resize(8);
    // The folder's own order decides the order of the items.
    std::sort(printed.begin(), printed.end());
    // The bundle with two classes gets one OK line, under its instrument's name; its effect shows
    // up only in the list of known plug-ins.
    std::vector<std::string> expected {
        "CRASHED (signal 11): " + item("Crash") + " " + kDash + " quarantined",
        "QUARANTINED (cached, skipped): " + item("Hang") + " " + kDash + " scan exceeded 1500 ms; killed",
        "BADBINARY (exit 2): " + item("Empty") + " " + kDash + " quarantined",
        "BADBINARY (exit 2): " + item("Garbage") + " " + kDash + " quarantined",
        "BADBINARY (exit 2): " + item("Chatty") + " " + kDash + " quarantined",
        "OK: KV6 Two Synth [VST3] " + item("TwoClass"),
        "OK: KV6TestSynth [VST3] " + item("KV6TestSynth"),
        "OK: Kolvaren 6 [VST3] " + item("Kolvaren 6"),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(printed, expected);

    const auto entries = kv6::scan::loadCacheFile(juce::File(juce::String::fromUTF8(cache.c_str())));
    ASSERT_TRUE(entries.has_value());
    std::set<std::string> paths;
    for (const auto& e : *entries) {
        paths.insert(e.path);
        if (e.path == item("Crash")) {
            EXPECT_EQ(e.status, ScanStatus::crashed);
            EXPECT_EQ(e.signal, 11);
        }
        if (e.path == item("Chatty")) {
            EXPECT_EQ(e.status, ScanStatus::badbinary);
            EXPECT_EQ(e.exit, 2);
            // No description was accepted, so the entry bears the bundle's name and not the forged
            // one.
            EXPECT_EQ(e.name, "Chatty");
        }
        if (e.path == item("KV6TestSynth")) {
            EXPECT_EQ(e.status, ScanStatus::ok);
            EXPECT_EQ(e.format, "VST3");
            // The stored size is that of the binary inside the bundle, reached through the link,
            // not that of the bundle folder.
            EXPECT_EQ(e.size, static_cast<std::int64_t>(fs::file_size(kv6::test::bundleBinary(kv6::test::fixtureBundle("KV6TestSynth")))));
        }
    }
    // Hang is still there from the first run, and the skipped effect leaves no entry.
    EXPECT_EQ(paths.size(), 8u);
    EXPECT_EQ(paths.count(item("FxInfo")), 0u);

    // Every description found, from the two-class bundle both; none that plug-in output made up.
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto xml = juce::XmlDocument::parse(juce::File(juce::String::fromUTF8((cache + "/knownplugins.xml").c_str())));
    ASSERT_NE(xml, nullptr);
    juce::KnownPluginList known;
    known.recreateFromXml(*xml);
    // A multiset, so that a description listed twice would fail the comparison.
    std::multiset<std::string> names;
    for (const auto& d : known.getTypes())
        names.insert(d.name.toStdString());
    EXPECT_EQ(names, (std::multiset<std::string> { "KV6 Two Synth", "KV6 Two Fx", "KV6TestSynth", "Kolvaren 6" }));
    EXPECT_EQ(kv6::test::readFile(cache + "/knownplugins.xml").find("Forged"), std::string::npos);

    // The next run skips the crashing plug-in ...
    run = kv6::test::runTool({ "--scan", item("Crash"), "--cache-dir", cache });
    // The line now gives the stored reason in place of "CRASHED (signal 11)". A skipped item still
    // counts as scanned, and again as crashed.
    EXPECT_EQ(run.out, "QUARANTINED (cached, skipped): " + item("Crash") + " " + kDash
                           + " crashed with signal 11 during out-of-process scan\n"
                             "SUMMARY: scanned=1 ok=0 quarantined=1 (crashed=1 timedout=0 badbinary=0) cached=1 "
                             "skipped_not_instrument=0\n" + kAlive + "\n");

    // ... until an update replaces its binary.
    fs::copy_file(kv6::test::bundleBinary(item("TwoClass")), kv6::test::bundleBinary(item("Crash")),
                  fs::copy_options::overwrite_existing);
    // The path is still Crash, but the binary is now that of TwoClass, hence the name in the OK
    // line. No "--force" is given: the changed binary alone ends the quarantine, and cached=0
    // shows a real scan.
    run = kv6::test::runTool({ "--scan", item("Crash"), "--cache-dir", cache });
    EXPECT_EQ(run.out, "OK: KV6 Two Synth [VST3] " + item("Crash") + "\n"
                       "SUMMARY: scanned=1 ok=1 quarantined=0 (crashed=0 timedout=0 badbinary=0) cached=0 "
                       "skipped_not_instrument=0\n" + kAlive + "\n");
    // Neither working file may outlast a finished run.
    EXPECT_FALSE(fs::exists(cache + "/scan_progress.txt"));
    EXPECT_FALSE(fs::exists(cache + "/scan_inprogress.marker"));
}

}  // namespace
