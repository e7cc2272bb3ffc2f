// The built kv6scan: which mode an argument list picks, what it prints and its exit status;
// and the "--scan-file" child against the real fixture bundles.
#include "ScanFixtures.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the built tool as a child process through runTool and compares its standard output and exit
// status with tables of expected values. The first test varies the argument list, the second feeds
// single items to child mode, and the last two look at what a crashing and a printing plug-in
// leave behind. A row's status is an exit status for a run that ended by itself and a signal
// number for one that was killed. This usage text is compared byte for byte, so new wording in the
// tool needs the same change here.
const std::string kUsage =
    "kv6scan \xE2\x80\x94 Kolvaren 6 out-of-process plugin scanner + hosting tool (M8)\n"
    "  --scan <path|dir|au:id>... [--cache-dir D] [--timeout-ms N] [--au-all] [--force]\n"
    "  --scan-file <path|au:id>      (child mode)\n"
    "  --list-au                     (child mode)\n"
    "  --smoke [--plugin <au:id|.vst3 path>]\n";

// The search resumes behind each hit, so overlapping hits are not counted: "aa" in "aaaa" gives 2.
// The text sought must not be empty, or the position would stop advancing and the loop would not
// end.
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

TEST(Kv6scanEntry, ModePrecedenceAndExitStatuses)
{
    const std::string folder = kv6::test::makeTempDir("fx");
    const std::string fxA = kv6::test::makeFxInfoBundle(folder, "FxA");
    const std::string fxB = kv6::test::makeFxInfoBundle(folder, "FxB");
    const std::string cache = kv6::test::makeTempDir("cache");
    const std::string empty = kv6::test::fixtureBundle("Empty");
    const std::string twoClass = kv6::test::fixtureBundle("TwoClass");
    // Both effect bundles count as skipped and not as scanned, hence scanned=0 beside
    // skipped_not_instrument=2, and neither gets a line of its own before the summary.
    const std::string summaryOfTwoSkipped =
        "SUMMARY: scanned=0 ok=0 quarantined=0 (crashed=0 timedout=0 badbinary=0) cached=0 skipped_not_instrument=2\n"
        "COORDINATOR ALIVE: the parent process survived every scan\n";

    // Status 2 covers two outcomes, a usage error and a child that found no description; the
    // output tells them apart, the usage text for one and "KV6SCAN-END 0" for the other.
    // "--scan-file" without a path gives 3 and prints nothing.
    const struct {
        const char* why;
        std::vector<std::string> args;
        int status;
        std::function<void(const std::string&)> checkOut;
    } rows[] = {
        { "no arguments", {}, 2, [&](const std::string& out) { EXPECT_EQ(out, kUsage); } },
        { "a help switch", { "--help" }, 2, [&](const std::string& out) { EXPECT_EQ(out, kUsage); } },
        { "a mode word in capitals", { "--SCAN", fxA }, 2, [&](const std::string& out) { EXPECT_EQ(out, kUsage); } },
        { "--scan-file wins over --scan", { "--scan", "--scan-file", empty }, 2,
          [&](const std::string& out) { EXPECT_EQ(out, "KV6SCAN-END 0\n"); } },
        { "--scan-file last", { "--scan-file" }, 3, [&](const std::string& out) { EXPECT_EQ(out, ""); } },
        { "two --scan-file: the first path", { "--scan-file", twoClass, "--scan-file", empty }, 0,
          [&](const std::string& out) {
              EXPECT_EQ(count(out, "<PLUGIN "), 2u);
              // The end line is 14 characters long with its newline, so this also checks that
              // nothing follows it.
              EXPECT_EQ(out.substr(out.size() - 14), "KV6SCAN-END 2\n");
          } },
        { "--scan twice: both targets", { "--scan", fxA, "--scan", fxB, "--cache-dir", cache }, 0,
          [&](const std::string& out) { EXPECT_EQ(out, summaryOfTwoSkipped); } },
        { "--list-au lists nothing here", { "--list-au" }, 0, [&](const std::string& out) { EXPECT_EQ(out, ""); } },
        { "--list-au wins over --scan", { "--scan", fxA, "--list-au" }, 0,
          [&](const std::string& out) { EXPECT_EQ(out, ""); } },
        { "an AudioUnit item has no format here", { "--scan-file", "au:AudioUnit:Synths/aumu,Abcd,Mfgr" }, 2,
          [&](const std::string& out) { EXPECT_EQ(out, "KV6SCAN-END 0\n"); } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto run = kv6::test::runTool(row.args);
        // A killed run carries a signal number in status, and signal 2 would pass for exit status
        // 2, so this comes first and ends the test.
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, row.status);
        row.checkOut(run.out);
    }
}

TEST(Kv6scanChild, EachFixtureDescribedOrRefused)
{
    const std::string folder = kv6::test::makeTempDir("garbage");
    const std::string garbage = kv6::test::makeGarbageBundle(folder);
    const std::string synth = kv6::test::fixtureBundle("KV6TestSynth");
    const std::string noBinary = folder + "/NoBinary.vst3";
    std::filesystem::create_directories(noBinary + "/Contents/Resources");
    const struct {
        std::string item;
        bool exited;
        int status;
        std::vector<std::string> names;  // the descriptions, in order
        std::vector<std::string> categories;
    } rows[] = {
        { kv6::test::fixtureBundle("TwoClass"), true, 0, { "KV6 Two Synth", "KV6 Two Fx" }, { "Instrument|Synth", "Fx" } },
        { synth, true, 0, { "KV6TestSynth" }, { "Instrument|Synth" } },
        { KV6_VST3_BUNDLE, true, 0, { "Kolvaren 6" }, { "Fx" } },
        { kv6::test::fixtureBundle("Empty"), true, 2, {}, {} },
        { garbage, true, 2, {}, {} },
        { noBinary, true, 2, {}, {} },
        { folder + "/Missing.vst3", true, 2, {}, {} },
        { kv6::test::bundleBinary(synth), true, 2, {}, {} },
        { kv6::test::fixtureBundle("Crash"), false, SIGSEGV, {}, {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        const auto run = kv6::test::runTool({ "--scan-file", row.item });
        EXPECT_EQ(run.exited, row.exited);
        EXPECT_EQ(run.status, row.status);
        // A child that dies must have printed nothing, not even an end line. The checks below look
        // for that line, so they are left out.
        if (!row.exited) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        // The position carries over from name to name, which checks the order: "KV6 Two Fx" is
        // only found behind "KV6 Two Synth".
        std::size_t at = 0;
        for (const auto& name : row.names) {
            at = run.out.find("<PLUGIN name=\"" + name + "\"", at);
            EXPECT_NE(at, std::string::npos) << name;
        }
        // One XML declaration per description, as each is a document of its own; a refused item
        // must give none.
        EXPECT_EQ(count(run.out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"), row.names.size());
        for (const auto& category : row.categories)
            EXPECT_NE(run.out.find("category=\"" + category + "\""), std::string::npos) << category;
        EXPECT_EQ(run.out.substr(run.out.rfind("KV6SCAN-END")), "KV6SCAN-END " + std::to_string(row.names.size()) + "\n");
    }
}

// A crashing plug-in ends its child and nothing else: no core file, even where the limits
// and the kernel's pattern would write one.
TEST(Kv6scanChild, ACrashLeavesNoCoreFile)
{
    // A pattern that starts with "core" is a relative file name, so the kernel writes into the
    // working folder of the crashing process, where this test can look.
    if (kv6::test::readFile("/proc/sys/kernel/core_pattern").rfind("core", 0) != 0)
        GTEST_SKIP() << "core files go to a handler here, not to the working folder";
    rlimit limit {};
    getrlimit(RLIMIT_CORE, &limit);
    if (limit.rlim_max == 0)
        GTEST_SKIP() << "core files are off for this process";
    // The child inherits this limit. With a soft limit of 0 the kernel would write no core file
    // whatever the tool did, and the test would prove nothing.
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &limit), 0);
    // runTool keeps its two output files in another folder, so this one stays empty unless the
    // child writes to it.
    const std::string cwd = kv6::test::makeTempDir("cwd");
    const auto run = kv6::test::runTool({ "--scan-file", kv6::test::fixtureBundle("Crash") }, cwd);
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.status, SIGSEGV);
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
}

// Plug-in code that prints a description and an end line of its own, and 10 MB after them,
// reaches only standard error: the protocol holds the child's honest result alone.
TEST(Kv6scanChild, PluginOutputCannotForgeTheProtocol)
{
    const auto run = kv6::test::runTool({ "--scan-file", kv6::test::fixtureBundle("Chatty") });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "KV6SCAN-END 0\n");
    const std::string err = kv6::test::readFile(run.errFile);
    EXPECT_GE(err.size(), 10u << 20);
    // Shows that the plug-in really printed its forged lines; a silent one would pass the check of
    // standard output just as well.
    EXPECT_NE(err.find("<PLUGIN name=\"Forged\""), std::string::npos);
    EXPECT_NE(err.find("KV6SCAN-END 1"), std::string::npos);
}

}  // namespace
