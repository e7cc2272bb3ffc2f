// What a host's parameter tests do right after its state restoration test (pluginval at
// strictness 10): a restore for every parameter, then every parameter's name, label, steps,
// default and texts read from the host's test thread while the host's message thread runs,
// and so the plug-in's own message thread with whatever the restores left it to do. The
// plug-in neither crashes nor corrupts memory (the sanitizer runs of the battery watch this
// program), and every text read meanwhile is the text the parameter gives afterwards.
#include "HostHarness.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace kv6::hosting {
namespace {

using RestoreThreadsTest = HostFixture;

// What the host's test thread reads of one parameter.
struct Reading {
    juce::String name, label, text, currentText;
    int steps = 0;
    float defaultValue = 0.0f;
    float valueForText = 0.0f;
    bool operator==(const Reading&) const = default;
};

Reading readOf(juce::AudioProcessorParameter& p, float value)
{
    Reading r;
    r.name = p.getName(512);
    r.label = p.getLabel();
    r.steps = p.getNumSteps();
    r.defaultValue = p.getDefaultValue();
    r.text = p.getText(value, 1024);
    r.valueForText = p.getValueForText(r.text);
    r.currentText = p.getCurrentValueAsText();
    return r;
}

TEST_F(RestoreThreadsTest, ARestorePerParameterThenTextReadsFromAnotherThread)
{
    Host host;
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);
    std::vector<juce::AudioProcessorParameter*> parameters;
    for (auto* p : plugin->getParameters())
        if (p->isAutomatable() && p != plugin->getBypassParameter())
            parameters.push_back(p);
    ASSERT_GT(parameters.size(), 1000u);

    juce::MemoryBlock original;
    plugin->getStateInformation(original);
    const std::vector<float> before = hostValues(*plugin);

    // The host's test thread: a random value for each parameter, the original state restored
    // after each, then the reads, in three rounds, while this (the host's message) thread runs.
    std::atomic<bool> done{false};
    std::vector<std::vector<Reading>> rounds(3);
    std::vector<float> probe(parameters.size());
    std::thread tests([&] {
        std::mt19937 rng(0x19);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        for (auto* p : parameters) {
            p->setValue(uniform(rng));
            plugin->setStateInformation(original.getData(), static_cast<int>(original.getSize()));
        }
        for (std::size_t i = 0; i < parameters.size(); ++i)
            probe[i] = uniform(rng);
        for (auto& round : rounds)
            for (std::size_t i = 0; i < parameters.size(); ++i)
                round.push_back(readOf(*parameters[i], probe[i]));
        done = true;
    });
    const bool finished = pumpUntil([&] { return done.load(); }, 240000);
    tests.join();
    ASSERT_TRUE(finished);

    // Every restore brought the original values back.
    const std::vector<float> after = hostValues(*plugin);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], before[i]) << plugin->getParameters()[static_cast<int>(i)]->getName(64);
    // What the test thread read is what each parameter gives now, on the host's thread.
    pumpMessages(100);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Reading now = readOf(*parameters[i], probe[i]);
        for (std::size_t r = 0; r < rounds.size(); ++r)
            EXPECT_TRUE(rounds[r][i] == now) << parameters[i]->getName(64) << ", round " << r;
    }
    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
}

}  // namespace
}  // namespace kv6::hosting
