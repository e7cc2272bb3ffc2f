// The plug-in's state through the host: saved with a project and restored into a new instance,
// and garbage refused without harm.
//
// Values are compared as each parameter keeps them: a stepped parameter set to 0.669 by a host
// holds its nearest step, which is what a save carries.
#include "HostHarness.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace kv6::hosting {
namespace {

using StateTest = HostFixture;

void processOneBlock(juce::AudioPluginInstance& plugin, OutputStats& stats)
{
    juce::AudioBuffer<float> block(14, 256);
    juce::MidiBuffer midi;
    Source(Signal::drums, 48000.0, 4).render(block, 256);
    plugin.processBlock(block, midi);
    stats.add(block, 256);
}

// Sets every automatable parameter but the bypass to a random value; returns the host's values.
std::vector<float> scramble(juce::AudioPluginInstance& plugin, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    auto* bypass = plugin.getBypassParameter();
    for (auto* p : plugin.getParameters())
        if (p->isAutomatable() && p != bypass)
            p->setValueNotifyingHost(value(rng));
    return readBackFromPlugin(plugin);
}

// The bytes of a block, to compare: JUCE's own comparison hands memcmp a null pointer when both
// blocks are empty.
std::string bytesOf(const juce::MemoryBlock& m)
{
    return m.isEmpty() ? std::string() : std::string(static_cast<const char*>(m.getData()), m.getSize());
}

int differences(juce::AudioPluginInstance& plugin, const std::vector<float>& a, const std::vector<float>& b)
{
    const auto& parameters = plugin.getParameters();
    int n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const int steps = i < static_cast<std::size_t>(parameters.size()) ? parameters[static_cast<int>(i)]->getNumSteps() : 0;
        n += std::abs(quantised(a[i], steps) - quantised(b[i], steps)) > 1e-5f ? 1 : 0;
    }
    return n + static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
}

// The plug-in restores on its own message thread when the host calls from another thread:
// waits up to 5 s for its values to reach `expected`, and returns what it reads then.
std::vector<float> valuesOnceRestored(juce::AudioPluginInstance& plugin, const std::vector<float>& expected)
{
    std::vector<float> now = readBackFromPlugin(plugin);
    for (int i = 0; i < 250 && differences(plugin, now, expected) != 0; ++i) {
        juce::Thread::sleep(20);
        now = readBackFromPlugin(plugin);
    }
    return now;
}

// What the plug-in saves once its own message thread has caught up (a preparation moves the
// map to the new rate there, a host-thread restore runs there): saves until two agree, up to
// 10 s. Until a host-thread restore has run, a save hands back the bytes it was given: with
// `given`, a save that still carries those as its component state has not settled.
juce::MemoryBlock settledState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock* given = nullptr)
{
    // Only a blob the host parses reaches the plug-in (and is handed back).
    const bool handedOn = given != nullptr && [given] {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(given->getData(), static_cast<int>(given->getSize()));
        return xml != nullptr && xml->hasTagName("VST3PluginState");
    }();
    const auto settled = [&](const juce::MemoryBlock& m) {
        return !handedOn || processorBytes(m) != processorBytes(*given);
    };
    juce::MemoryBlock last;
    plugin.getStateInformation(last);
    for (int i = 0; i < 500; ++i) {
        juce::Thread::sleep(20);
        juce::MemoryBlock now;
        plugin.getStateInformation(now);
        if (now == last && settled(now))
            break;
        last = now;
    }
    return last;
}

TEST_F(StateTest, ADefaultInstanceRoundTripsToDefaults)
{
    Host host;
    auto saved = host.instantiate();
    ASSERT_NE(saved, nullptr);
    juce::MemoryBlock blob;
    saved->getStateInformation(blob);
    ASSERT_GT(processorBytes(blob).getSize(), 0u);

    auto restored = host.instantiate();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(differences(*restored, hostValues(*restored), hostDefaults(*restored)), 0);

    restored->prepareToPlay(48000.0, 256);
    OutputStats stats;
    processOneBlock(*restored, stats);
    EXPECT_TRUE(stats.clean()) << stats.describe();
}

TEST_F(StateTest, AChangedInstanceRestoresWhatItsStateCarries)
{
    Host host;
    auto saved = host.instantiate();
    ASSERT_NE(saved, nullptr);
    const std::vector<float> changed = scramble(*saved, 21);
    const std::vector<float> defaults = hostDefaults(*saved);
    ASSERT_GT(differences(*saved, changed, defaults), 100);

    juce::MemoryBlock blob;
    saved->getStateInformation(blob);
    ASSERT_GT(processorBytes(blob).getSize(), 0u);

    auto restored = host.instantiate();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    const std::vector<float> after = valuesOnceRestored(*restored, changed);
    EXPECT_EQ(differences(*restored, after, changed), 0) << "a saved state must bring back every value";

    // Saving the restored instance gives the same processor bytes again.
    juce::MemoryBlock again;
    restored->getStateInformation(again);
    EXPECT_EQ(bytesOf(processorBytes(again)), bytesOf(processorBytes(blob)));
}

// The plug-in's own parameters (the automatable ones but the bypass; JUCE's wrapper adds the
// MIDI controllers) whose host values differ from `expected`, as "name (host value, expected)"
// lines.
std::string mismatches(juce::AudioPluginInstance& plugin, const std::vector<float>& now, const std::vector<float>& expected)
{
    std::string out;
    const auto& parameters = plugin.getParameters();
    for (int i = 0; i < parameters.size() && static_cast<std::size_t>(i) < std::min(now.size(), expected.size()); ++i) {
        const int steps = parameters[i]->getNumSteps();
        const auto u = static_cast<std::size_t>(i);
        if (parameters[i]->isAutomatable() && parameters[i] != plugin.getBypassParameter() && std::abs(quantised(now[u], steps) - quantised(expected[u], steps)) > 1e-5f)
            out += "\n  " + parameters[i]->getName(64).toStdString() + " (" + std::to_string(now[u]) + ", " +
                   std::to_string(expected[u]) + ")";
    }
    return out;
}

// A host reads every parameter back the moment setStateInformation returns (pluginval does,
// from its test thread): each state of the table, restored in turn into one instance, is there
// at once for every parameter, whether the host calls from its message thread or another thread.
TEST_F(StateTest, EveryParameterReadsBackTheRestoredValueAtOnce)
{
    Host host;
    auto source = host.instantiate();
    ASSERT_NE(source, nullptr);
    auto* sourceBypass = source->getBypassParameter();
    // Each row sets every parameter but the bypass: the ends, one step inside each, random values.
    const auto setAll = [&](const std::function<float(juce::AudioProcessorParameter&)>& value) {
        for (auto* p : source->getParameters())
            if (p->isAutomatable() && p != sourceBypass)
                p->setValueNotifyingHost(value(*p));
    };
    const auto step = [](juce::AudioProcessorParameter& p) {
        const int steps = p.getNumSteps();
        return steps >= 2 && steps < juce::AudioProcessor::getDefaultNumParameterSteps() ? 1.0f / static_cast<float>(steps - 1) : 0.001f;
    };
    std::mt19937 rng(55);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    struct Row {
        const char* what;
        std::function<float(juce::AudioProcessorParameter&)> value;
    };
    const Row rows[] = {
        {"every parameter at its minimum", [](juce::AudioProcessorParameter&) { return 0.0f; }},
        {"one step above the minimum", [&](juce::AudioProcessorParameter& p) { return step(p); }},
        {"one step below the maximum", [&](juce::AudioProcessorParameter& p) { return 1.0f - step(p); }},
        {"every parameter at its maximum", [](juce::AudioProcessorParameter&) { return 1.0f; }},
        {"random values", [&](juce::AudioProcessorParameter&) { return uniform(rng); }},
        {"the defaults", [](juce::AudioProcessorParameter& p) { return p.getDefaultValue(); }},
    };
    struct State {
        const char* what;
        juce::MemoryBlock blob;
        std::vector<float> values;
    };
    std::vector<State> states;
    for (const Row& row : rows) {
        setAll(row.value);
        State s{row.what, {}, {}};
        source->getStateInformation(s.blob);
        // What the plug-in holds: a parameter keeps its nearest step of a host's value.
        s.values = readBackFromPlugin(*source);
        states.push_back(std::move(s));
    }

    auto restored = host.instantiate();
    ASSERT_NE(restored, nullptr);
    for (const bool otherThread : {false, true}) {
        for (const State& s : states) {
            SCOPED_TRACE(std::string(s.what) + (otherThread ? ", from another host thread" : ", from the host's message thread"));
            std::vector<float> now;
            const auto restoreAndRead = [&] {
                restored->setStateInformation(s.blob.getData(), static_cast<int>(s.blob.getSize()));
                now = hostValues(*restored);
            };
            if (otherThread) {
                // JUCE's host locks its message thread for the call: it keeps running meanwhile.
                std::atomic<bool> done{false};
                std::thread caller([&] {
                    restoreAndRead();
                    done = true;
                });
                EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 20000));
                caller.join();
            } else {
                restoreAndRead();
            }
            EXPECT_EQ(mismatches(*restored, now, s.values), "");
        }
    }
}

// JUCE's wrapper keeps the bypass in its own part of the blob, so it survives today.
TEST_F(StateTest, TheBypassSurvivesTheRoundTrip)
{
    Host host;
    auto saved = host.instantiate();
    ASSERT_NE(saved, nullptr);
    auto* bypass = saved->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    bypass->setValueNotifyingHost(1.0f);
    juce::MemoryBlock blob;
    saved->getStateInformation(blob);

    auto restored = host.instantiate();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    ASSERT_NE(restored->getBypassParameter(), nullptr);
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 1.0f);
}

// Garbage reaches the plug-in as its component state (JUCE's host only passes on what parses as
// its own XML). The plug-in refuses it: every value stays, it still processes, and it saves
// what it saved before.
TEST_F(StateTest, GarbageIsRefusedWithoutHarm)
{
    Host host;
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);
    const std::vector<float> before = scramble(*plugin, 33);
    // The read-back leaves a host-thread restore of the unprepared state pending; until it has
    // run, saves hand its bytes back, and two of them agree.
    juce::MemoryBlock unprepared;
    plugin->getStateInformation(unprepared);
    // What a prepared, running instance saves (the session rate is part of its state).
    plugin->prepareToPlay(48000.0, 256);
    OutputStats first;
    processOneBlock(*plugin, first);
    const juce::MemoryBlock goodBlob = settledState(*plugin, &unprepared);

    std::mt19937 rng(77);
    const auto randomBytes = [&rng](std::size_t n) {
        juce::MemoryBlock m(n);
        auto* d = static_cast<std::uint8_t*>(m.getData());
        for (std::size_t i = 0; i < n; ++i)
            d[i] = static_cast<std::uint8_t>(rng());
        return m;
    };
    juce::MemoryBlock truncated(processorBytes(goodBlob));
    truncated.setSize(truncated.getSize() / 2);
    struct Case {
        const char* what;
        juce::MemoryBlock blob;
    };
    const Case cases[] = {
        {"random bytes for the host", randomBytes(4096)},
        {"an empty blob", juce::MemoryBlock()},
        {"random component state", hostStateWith(randomBytes(4096), randomBytes(512))},
        {"one random byte", hostStateWith(randomBytes(1), juce::MemoryBlock())},
        {"a megabyte of random state", hostStateWith(randomBytes(1 << 20), juce::MemoryBlock())},
        {"zero bytes of component state", hostStateWith(juce::MemoryBlock(), juce::MemoryBlock())},
        {"a cut-off state", hostStateWith(truncated, juce::MemoryBlock())},
        {"the state text without its magic", hostStateWith(juce::MemoryBlock("KV6", 3), juce::MemoryBlock())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugin->setStateInformation(c.blob.getData(), static_cast<int>(c.blob.getSize()));
        EXPECT_EQ(differences(*plugin, readBackFromPlugin(*plugin), before), 0);
        OutputStats stats;
        processOneBlock(*plugin, stats);
        EXPECT_TRUE(stats.clean()) << stats.describe();
        const juce::MemoryBlock now = settledState(*plugin, &c.blob);
        EXPECT_EQ(bytesOf(processorBytes(now)), bytesOf(processorBytes(goodBlob)));
    }
    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
    plugin->releaseResources();
}

}  // namespace
}  // namespace kv6::hosting
