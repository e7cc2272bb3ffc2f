// The scan client with the built kv6scan over real fixture bundles and with stub tools
// (shell scripts at the tool's place that record their arguments or play a scan step by
// step), on a pumped message thread: what it publishes, the tool's command lines, the end of
// a scan and the cancel when the client goes mid-scan.
#include "hosting/PluginScanClient.h"

#include "ScanFixtures.h"
#include "scanner/CacheText.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv6::PluginScanClient;
using kv6::scan::Phase;
using kv6::scan::ScanStatus;

// A program folder "<root>/bin" whose tool place "<root>/Resources/kv6scan" holds the real
// tool, a script, or nothing. The client finds the tool from "<root>/bin/app".
struct ToolPlace {
    std::string root = kv6::test::makeTempDir("app");
    juce::File executable() const { return juce::File(root + "/bin/app"); }
    std::string tool() const { return root + "/Resources/kv6scan"; }
    void realTool() const
    {
        fs::create_directories(root + "/Resources");
        fs::create_symlink(KV6SCAN_PATH, tool());
    }
    void script(const std::string& body) const
    {
        fs::create_directories(root + "/Resources");
        kv6::test::writeFile(tool(), "#!/bin/sh\n" + body);
        ::chmod(tool().c_str(), 0755);
    }
};

// The pids of processes whose command line mentions the text.
std::vector<int> processesMentioning(const std::string& text)
{
    std::vector<int> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// This process's children that have ended and were never reaped.
int zombieChildren()
{
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (state == 'Z' && parent == ::getpid())
            ++n;
    }
    return n;
}

std::vector<std::string> cancelFilesIn(const juce::File& folder)
{
    std::vector<std::string> out;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "scan_cancel_*"))
        out.push_back(f.getFileName().toStdString());
    return out;
}

class ScanClient : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI gui;

    // Waits for the scan's last re-read: the one after scanRunning went false.
    static bool waitForEnd(PluginScanClient& client, int& finalReads, int ms = 60000)
    {
        return kv6::test::pumpUntil([&] { return finalReads > 0 && !client.isThreadRunning(); }, ms);
    }
};

TEST_F(ScanClient, PublishesTheInstrumentsAndTheFailuresOfARealScan)
{
    const std::string plugins = kv6::test::makeTempDir("plugins");
    for (const char* name : { "Crash", "Hang", "Empty", "TwoClass" })
        fs::copy(kv6::test::fixtureBundle(name), plugins + "/" + name + ".vst3", fs::copy_options::recursive);
    fs::create_directory_symlink(kv6::test::fixtureBundle("KV6TestSynth"), plugins + "/KV6TestSynth.vst3");
    const auto item = [&](const std::string& name) { return plugins + "/" + name + ".vst3"; };
    ToolPlace place;
    place.realTool();
    PluginScanClient client({ plugins }, place.executable());
    EXPECT_EQ(client.helperPath().toStdString(), place.tool());
    EXPECT_EQ(client.getThreadName(), "kv6 plugin scan");

    // The hanging plug-in is quarantined first with a short limit of its own: the client's
    // scan finds it cached and does not wait the tool's 45 s for it.
    const std::string cache = client.cacheFolder().getFullPathName().toStdString();
    juce::ChildProcess first;
    ASSERT_TRUE(first.start(juce::StringArray { KV6SCAN_PATH, "--scan", item("Hang"), "--cache-dir", cache, "--timeout-ms", "1500" }));
    ASSERT_TRUE(first.waitForProcessToFinish(30000));

    int finalReads = 0;
    client.onResultsChanged = [&] {
        if (!client.scanRunning.load())
            ++finalReads;
    };
    client.startScan(false);
    EXPECT_TRUE(client.scanRunning.load());
    ASSERT_TRUE(waitForEnd(client, finalReads));
    EXPECT_EQ(finalReads, 1);  // one re-read after the end, however the polls fell

    std::vector<std::string> names;
    for (const juce::PluginDescription& d : client.instruments)
        names.push_back(d.name.toStdString());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "KV6 Two Synth", "KV6TestSynth" }));  // not TwoClass's Fx class

    std::vector<std::pair<std::string, ScanStatus>> failed;
    for (const kv6::scan::CacheEntry& e : client.failures)
        failed.emplace_back(e.path, e.status);
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::pair<std::string, ScanStatus>> {
                          { item("Crash"), ScanStatus::crashed }, { item("Empty"), ScanStatus::badbinary },
                          { item("Hang"), ScanStatus::timedout } }));
    EXPECT_EQ(client.progressPhase, Phase::none);
    EXPECT_TRUE(cancelFilesIn(client.cacheFolder()).empty());

    // Failed AudioUnits in the cache: an effect never shows, an instrument does.
    const juce::File cacheJson = client.cacheFolder().getChildFile("cache.json");
    std::vector<kv6::scan::CacheEntry> entries = *kv6::scan::parseCacheJson(cacheJson.loadFileAsString().toStdString());
    kv6::scan::CacheEntry effect, instrument;
    effect.path = "au:AudioUnit:Effects/aufx,dely,appl";
    effect.status = ScanStatus::crashed;
    effect.signal = 11;
    instrument.path = "au:AudioUnit:Synths/aumu,dls ,appl";
    instrument.status = ScanStatus::timedout;
    entries.push_back(effect);
    entries.push_back(instrument);
    kv6::test::writeFile(cacheJson.getFullPathName().toStdString(), kv6::scan::cacheJsonText(entries));
    client.readResults();
    ASSERT_EQ(client.failures.size(), 4u);
    EXPECT_EQ(client.failures.back().path, instrument.path);

    // One unknown status word: the whole cache is unreadable, so no failures; instruments stay.
    std::string text = kv6::scan::cacheJsonText(entries);
    text.replace(text.rfind("\"timedout\""), 10, "\"stalled\"");
    kv6::test::writeFile(cacheJson.getFullPathName().toStdString(), text);
    client.readResults();
    EXPECT_TRUE(client.failures.empty());
    EXPECT_EQ(client.instruments.size(), 2);

    // A known-plugins file that is not XML: no instruments.
    kv6::test::writeFile(client.cacheFolder().getChildFile("knownplugins.xml").getFullPathName().toStdString(), "not <xml");
    client.readResults();
    EXPECT_TRUE(client.instruments.isEmpty());
}

// A stub plays a scan in steps, each released by the test: the published progress passes
// listing, then scanning with its counts and item; a request meanwhile changes nothing; the
// progress file it leaves behind means nothing once the scan is over.
TEST_F(ScanClient, PublishesTheProgressOfEachStep)
{
    const std::string stage = kv6::test::makeTempDir("stage");
    kv6::test::writeFile(stage + "/p1", kv6::scan::progressText({ Phase::listing, 0, 0, "" }));
    kv6::test::writeFile(stage + "/p2", kv6::scan::progressText({ Phase::scanning, 1, 3, "/plugins/Second.vst3" }));
    ToolPlace place;
    place.script("echo \"$@\" >> '" + stage + "/argv'\n"
                 "while [ $# -gt 0 ]; do [ \"$1\" = --cache-dir ] && dir=\"$2\"; shift; done\n"
                 "step() { cp '" + stage + "'/$1 \"$dir/.p\" && mv \"$dir/.p\" \"$dir/scan_progress.txt\"; }\n"
                 "step p1\nwhile [ ! -e '" + stage + "/go1' ]; do sleep 0.02; done\n"
                 "step p2\nwhile [ ! -e '" + stage + "/go2' ]; do sleep 0.02; done\n");
    PluginScanClient client({}, place.executable());
    int finalReads = 0;
    client.onResultsChanged = [&] {
        if (!client.scanRunning.load())
            ++finalReads;
    };
    client.startScan(false);
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return client.progressPhase == Phase::listing; }));
    EXPECT_EQ(client.progressTotal, 0);

    client.startScan(true);  // not queued: the "--force" is lost
    client.rescanItem("/plugins/First.vst3");
    EXPECT_EQ(client.targets, juce::StringArray { "--au-all" });

    kv6::test::writeFile(stage + "/go1", "");
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return client.progressPhase == Phase::scanning; }));
    EXPECT_EQ(client.progressDone, 1);
    EXPECT_EQ(client.progressTotal, 3);
    EXPECT_EQ(client.progressItem, "/plugins/Second.vst3");

    kv6::test::writeFile(stage + "/go2", "");
    ASSERT_TRUE(waitForEnd(client, finalReads));
    EXPECT_TRUE(client.cacheFolder().getChildFile("scan_progress.txt").existsAsFile());
    EXPECT_EQ(client.progressPhase, Phase::none);
    EXPECT_EQ(client.progressDone, 0);
    EXPECT_EQ(client.progressTotal, 0);
    EXPECT_EQ(client.progressItem, "");
    EXPECT_EQ(kv6::test::readFile(stage + "/argv").find("--force"), std::string::npos);
}

// The command lines the tool gets: the folders that exist (in order), "--au-all" and
// "--force"; one item and "--force" for a rescan; the cache folder and a fresh cancel file.
TEST_F(ScanClient, StartsTheToolWithTheTargetsAndTheCacheFolder)
{
    const std::string argv = kv6::test::makeTempDir("argv") + "/argv";
    ToolPlace place;
    place.script("for a in \"$@\"; do echo \"$a\"; done > '" + argv + "'\n");
    const std::string a = kv6::test::makeTempDir("vst3a"), c = kv6::test::makeTempDir("vst3c");
    const std::string missing = a + "/missing";
    const std::string file = a + "/file.vst3";
    kv6::test::writeFile(file, "");

    const auto run = [&](PluginScanClient& client, const std::function<void()>& start) {
        fs::remove(argv);
        int finalReads = 0;
        client.onResultsChanged = [&] {
            if (!client.scanRunning.load())
                ++finalReads;
        };
        start();
        EXPECT_TRUE(waitForEnd(client, finalReads));
        std::vector<std::string> got;
        std::istringstream in(kv6::test::readFile(argv));
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        return got;
    };
    const auto joined = [](const juce::StringArray& s) { return s.joinIntoString(" ").toStdString(); };

    {
        PluginScanClient none({ missing, file }, place.executable());
        run(none, [&] { none.startScan(false); });
        EXPECT_EQ(joined(none.targets), "--au-all");
        run(none, [&] { none.startScan(true); });
        EXPECT_EQ(joined(none.targets), "--au-all --force");
    }

    PluginScanClient client({ a, missing, c }, place.executable());
    const std::string cache = client.cacheFolder().getFullPathName().toStdString();
    std::vector<std::string> got = run(client, [&] { client.startScan(false); });
    EXPECT_EQ(joined(client.targets), a + " " + c + " --au-all");
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 7),
              (std::vector<std::string> { "--scan", a, c, "--au-all", "--cache-dir", cache, "--cancel-file" }));
    EXPECT_TRUE(std::regex_match(got[7], std::regex(std::regex_replace(cache, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&")
                                                   + "/scan_cancel_[0-9a-f]{1,16}")))
        << got[7];

    const std::string item = "/plugins/Crashing Synth.vst3";
    got = run(client, [&] { client.rescanItem(item); });
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
              (std::vector<std::string> { "--scan", item, "--force", "--cache-dir", cache, "--cancel-file" }));
    EXPECT_TRUE(cancelFilesIn(client.cacheFolder()).empty());
    EXPECT_EQ(zombieChildren(), 0);
}

// No tool at its place, or a folder there: no process, and the run ends at once.
TEST_F(ScanClient, WithoutTheToolTheRunEndsAtOnce)
{
    ToolPlace none;
    ToolPlace folder;
    fs::create_directories(folder.tool());
    for (const ToolPlace* place : { &none, &folder }) {
        PluginScanClient client({}, place->executable());
        EXPECT_EQ(client.helperPath(), "");
        int finalReads = 0;
        client.onResultsChanged = [&] {
            if (!client.scanRunning.load())
                ++finalReads;
        };
        client.startScan(false);
        ASSERT_TRUE(waitForEnd(client, finalReads, 5000));
        EXPECT_FALSE(client.scanRunning.load());
        EXPECT_TRUE(client.instruments.isEmpty());
        EXPECT_TRUE(client.failures.empty());
    }
}

// The client goes while the real tool waits on a hanging plug-in: the tool sees the cancel
// file and ends with its child; nothing of the run is left.
TEST_F(ScanClient, DestroyedMidScanLeavesNoToolNoCancelFileAndNoZombie)
{
    const std::string plugins = kv6::test::makeTempDir("hanging");
    fs::copy(kv6::test::fixtureBundle("Hang"), plugins + "/Hang.vst3", fs::copy_options::recursive);
    ToolPlace place;
    place.realTool();
    auto client = std::make_unique<PluginScanClient>(juce::StringArray { plugins }, place.executable());
    const juce::File folder = client->cacheFolder();
    client->startScan(false);
    // Scanning the hanging item: the tool and its child both run now.
    ASSERT_TRUE(kv6::test::pumpUntil([&] {
        return client->progressPhase == Phase::scanning && client->progressItem == "Hang";
    }));
    const std::vector<int> running = processesMentioning(plugins);
    EXPECT_EQ(running.size(), 2u);  // "--scan <folder>" and "--scan-file <folder>/Hang.vst3"

    const auto before = std::chrono::steady_clock::now();
    client.reset();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(ms, 3100.0);
    EXPECT_TRUE(cancelFilesIn(folder).empty());
    for (const int pid : running)
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid;
    EXPECT_EQ(zombieChildren(), 0);
}

// A tool that ignores the cancel file is killed 3000 ms after the request, and reaped.
TEST_F(ScanClient, AToolThatIgnoresTheCancelIsKilledAndReaped)
{
    const std::string pidFile = kv6::test::makeTempDir("pid") + "/pid";
    ToolPlace place;
    place.script("echo $$ > '" + pidFile + "'\nexec sleep 60\n");
    auto client = std::make_unique<PluginScanClient>(juce::StringArray {}, place.executable());
    client->startScan(false);
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return kv6::test::readFile(pidFile).find('\n') != std::string::npos; }));
    const int pid = std::stoi(kv6::test::readFile(pidFile));

    const auto before = std::chrono::steady_clock::now();
    client.reset();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(ms, 3000.0);
    EXPECT_LT(ms, 3600.0);  // the Part's bound is 3070 ms; room for a loaded machine
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // killed and reaped: no zombie either
    EXPECT_EQ(zombieChildren(), 0);
}

}  // namespace
