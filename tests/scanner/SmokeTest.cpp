// "--smoke" of the built kv6scan against the fixture bundles: the exact lines and exit status
// per subject and KV6TestSynth mode; and, in this process, the gain that must survive the
// round trip in both captured states.
#include "ScanFixtures.h"
#include "ToolRun.h"

#include "scanner/SmokeTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

// Checks the tool's smoke run from outside, by its printed lines, and then the same load, capture,
// restore and render steps from inside this process. The outside test picks a synth mode through
// the environment, runs the tool, splits the output with this function and matches it line by line
// against regular expressions. The inside test calls the scanner's helpers directly, because it
// needs a gain that the command line does not set. Splitting adds no empty line for a final
// newline: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Without a further newline the length is a huge number, which substr cuts down to the
        // rest of the text.
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

// Holds the mode for one scope. Children started by runTool inherit the variable, so the object
// must exist before the run. The destructor clears the variable and does not bring back an earlier
// value.
struct SynthMode {
    explicit SynthMode(const char* mode)
    {
        if (mode != nullptr)
            ::setenv("KV6_TESTSYNTH_MODE", mode, 1);
        else
            ::unsetenv("KV6_TESTSYNTH_MODE");
    }
    ~SynthMode() { ::unsetenv("KV6_TESTSYNTH_MODE"); }
};

const std::string kSmokeDash = "\xE2\x80\x94";

TEST(Kv6scanSmoke, LinesAndExitStatusPerSubject)
{
    const std::string synth = kv6::test::fixtureBundle("KV6TestSynth");
    const std::string emptyBundle = kv6::test::fixtureBundle("Empty");
    const std::string garbage = kv6::test::makeGarbageBundle(kv6::test::makeTempDir("garbage"));
    // Only the form of a hash is checked, 16 lowercase hex digits, since its value is not fixed
    // here. Whether two renders agree is read from the tool's own verdict line.
    const std::string hash = "[0-9a-f]{16}";
    const std::string dls = "SMOKE: FAIL " + kSmokeDash + " DLSMusicDevice not found in the AU registry";
    // The lines shared by the runs that load a stereo synth and get as far as capturing its state.
    // They are regular expressions, so literal brackets, parentheses and dots are escaped.
    const std::vector<std::string> loaded {
        "SUBJECT: " + synth,
        "LOADED: KV6TestSynth \\[VST3\\]",
        "LATENCY: 0 samples \\(read from the inner instance " + kSmokeDash + " defect 7's fix\\)",
        "CHANNELS: 2",
        "  \\[0\\] Output L  \\(0\\.00 dB\\)",
        "  \\[1\\] Output R  \\(0\\.00 dB\\)",
        "RENDER 1: hash=" + hash,
        "STATE A: [0-9]+ bytes, 2 gain channels",
    };
    // Works on a copy, so the shared lines stay unchanged for the next row.
    const auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> all = loaded;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    struct Row {
        const char* why;
        const char* mode;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // regular expressions, one per line
        int status;
    };
    // In the counter row \1 repeats the first number, so both sizes must be equal: "(120 vs 120
    // bytes)" matches and "(120 vs 121 bytes)" does not. That row fails on content, not on length.
    // The mono row ends before any render, and rows without a usable plug-in name end with the
    // missing DLS device.
    const Row rows[] = {
        { "stereo passes", nullptr, { "--smoke", "--plugin", synth },
          with({ "STATE ROUND TRIP: OK " + kSmokeDash + " [0-9]+ bytes byte-equal after load/save/reload",
                 "RENDER 2: hash=" + hash, "RENDER 3: hash=" + hash,
                 "RENDER DETERMINISM: OK " + kSmokeDash + " two restored renders byte-identical", "SMOKE: PASS" }),
          0 },
        { "mono: one channel line", "mono", { "--smoke", "--plugin", synth },
          { "SUBJECT: " + synth, "LOADED: KV6TestSynth \\[VST3\\]", loaded[2], "CHANNELS: 1",
            "  \\[0\\] Output  \\(0\\.00 dB\\)", "SMOKE: FAIL " + kSmokeDash + " bus negotiation produced < 2 channels" },
          1 },
        { "a counter in the state", "counter", { "--smoke", "--plugin", synth },
          with({ "SMOKE: FAIL " + kSmokeDash + " state blob round trip NOT byte-equal \\(([0-9]+) vs \\1 bytes\\)" }), 1 },
        { "noise", "noise", { "--smoke", "--plugin", synth },
          with({ "STATE ROUND TRIP: OK " + kSmokeDash + " [0-9]+ bytes byte-equal after load/save/reload",
                 "RENDER 2: hash=" + hash, "RENDER 3: hash=" + hash,
                 "SMOKE: FAIL " + kSmokeDash + " restored renders are not deterministic" }),
          1 },
        { "a bundle without classes", nullptr, { "--smoke", "--plugin", emptyBundle },
          { "SUBJECT: " + emptyBundle, "SMOKE: FAIL " + kSmokeDash + " no plugin description for " + emptyBundle }, 1 },
        { "a bundle of noise", nullptr, { "--smoke", "--plugin", garbage },
          { "SUBJECT: " + garbage, "SMOKE: FAIL " + kSmokeDash + " no plugin description for " + garbage }, 1 },
        { "an AudioUnit: no such format here", nullptr, { "--smoke", "--plugin", "au:AudioUnit:Synths/aumu,dls ,appl" },
          { "SUBJECT: au:AudioUnit:Synths/aumu,dls ,appl",
            "SMOKE: FAIL " + kSmokeDash + " no plugin description for au:AudioUnit:Synths/aumu,dls ,appl" },
          1 },
        { "no --plugin: no DLS device on Linux", nullptr, { "--smoke" }, { dls }, 1 },
        { "--plugin as the last word", nullptr, { "--smoke", "--plugin" }, { dls }, 1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const SynthMode mode(row.mode);
        const kv6::test::ToolRun run = kv6::test::runTool(row.args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, row.status);
        const std::vector<std::string> got = linesOf(run.out);
        // The loop below indexes the expected lines by the same number, so a different count has
        // to end the test here.
        ASSERT_EQ(got.size(), row.lines.size()) << run.out;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(std::regex_match(got[i], std::regex(row.lines[i]))) << "line " << i << ": " << got[i];
    }
}

// Renders 2 and 3 follow a restore of the same state: equal to each other and to a fresh
// host's render of that state; the gain set before the capture is in both states.
TEST(Kv6scanSmoke, TheGainSurvivesInBothStatesAndRestoredRendersAgree)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const SynthMode mode(nullptr);
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat().findAllTypesForFile(found, kv6::test::fixtureBundle("KV6TestSynth"));
    ASSERT_EQ(found.size(), 1);

    kv6::KVPluginHost host;
    // 0 is the answer for an empty host, which is why the later check for a value other than 0
    // shows that something was rendered.
    EXPECT_EQ(kv6::scan::smokeRenderHash(host), 0u);  // nothing loaded
    host.prepare(48000.0, 512);
    ASSERT_EQ(kv6::scan::loadSync(host, *found[0], {}), "");
    // 1.75 is exact in binary, so plain equality is enough after the round trip. Only the first
    // channel is changed; the second must stay at 0 dB, which shows that gains are kept per
    // channel.
    host.pmixGainDb[0].store(1.75f);
    kv6::state::HostedPluginState a, b;
    host.captureOffMessageThread(a, true);
    ASSERT_EQ(a.pmixGainsDb.size(), 2u);
    EXPECT_EQ(a.pmixGainsDb[0], 1.75f);
    EXPECT_EQ(a.pmixGainsDb[1], 0.0f);

    // With the instance gone, the restore has to load the plug-in again from the state and cannot
    // lean on what was still in the host.
    kv6::scan::unloadSync(host);
    EXPECT_EQ(host.current, nullptr);
    // Only this one bit is tested; others may be set as well.
    EXPECT_EQ(host.takeChangeFlags() & 2u, 2u);
    ASSERT_EQ(kv6::scan::applyStateSync(host, a), "");
    host.captureOffMessageThread(b, true);
    EXPECT_EQ(b.pmixGainsDb, a.pmixGainsDb);
    EXPECT_EQ(b.stateBlob, a.stateBlob);
    const std::uint64_t render2 = kv6::scan::smokeRenderHash(host);
    EXPECT_NE(render2, 0u);

    // This host has not seen the gain or the first instance. An equal hash therefore means that
    // the state alone carries what shapes the sound, given the same sample rate and block size.
    kv6::KVPluginHost other;
    other.prepare(48000.0, 512);
    ASSERT_EQ(kv6::scan::applyStateSync(other, a), "");
    EXPECT_EQ(kv6::scan::smokeRenderHash(other), render2);

    // A default state names no plug-in, so the restore must report an error text, where success is
    // an empty string.
    kv6::state::HostedPluginState none;
    EXPECT_EQ(kv6::scan::applyStateSync(host, none), "state has no hosted instrument");
}

}  // namespace
