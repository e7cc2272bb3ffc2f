// What a host's tests do around its state restoration test (pluginval at strictness 10, one
// instance for all of them): the instance prepared and processing, a restore for every
// parameter, then preparations at other rates on the host's message thread with blocks and
// automation on the host's test thread, then the parameter fuzz and every parameter's name,
// label, steps, default and texts read from the test thread. The plug-in's own message thread meanwhile does
// whatever the restores left it. The plug-in neither crashes nor corrupts memory (the
// sanitizer runs of the battery watch this program), every restore is in force when it
// returns, and every text read is the text the parameter gives afterwards (the current text: the
// text of the value it was read with).
#include "HostHarness.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace kv6::hosting {
namespace {

using RestoreThreadsTest = HostFixture;

// What the host's test thread reads of one parameter. The current value may move meanwhile
// (an input-mode switch on the plug-in's message thread rewrites the lanes' articulation
// parameters), so the current text is checked against the value read on either side of it
// rather than compared with a later reading.
struct Reading {
    juce::String name, label, text;
    int steps = 0;
    float defaultValue = 0.0f;
    float valueForText = 0.0f;
    bool currentTextIsTheValuesText = false;
    bool operator==(const Reading& o) const
    {
        return name == o.name && label == o.label && text == o.text && steps == o.steps
            && defaultValue == o.defaultValue && valueForText == o.valueForText;
    }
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
    const float before = p.getValue();
    const juce::String currentText = p.getCurrentValueAsText();
    const float after = p.getValue();
    r.currentTextIsTheValuesText = currentText == p.getText(before, 1024) || currentText == p.getText(after, 1024);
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

    // The host's message thread (this one) runs what the test thread hands it and waits.
    const auto onMessageThread = [](std::function<void()> call) {
        juce::WaitableEvent ran;
        juce::MessageManager::callAsync([&] {
            call();
            ran.signal();
        });
        ran.wait();
    };
    const auto blocks = [&](int block, int count, std::mt19937& rng) {
        juce::AudioBuffer<float> buffer(14, block);
        juce::MidiBuffer midi;
        Source source(Signal::drums, plugin->getSampleRate(), 5);
        std::uniform_int_distribution<std::size_t> which(0, parameters.size() - 1);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        for (int i = 0; i < count; ++i) {
            parameters[which(rng)]->setValueNotifyingHost(uniform(rng));
            source.render(buffer, block);
            plugin->processBlock(buffer, midi);
        }
    };

    std::atomic<bool> done{false};
    std::vector<std::vector<Reading>> rounds(3);
    std::vector<float> probe(parameters.size());
    std::vector<float> restored;
    std::thread tests([&] {
        std::mt19937 rng(0x19);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        onMessageThread([&] { plugin->prepareToPlay(44100.0, 512); });
        blocks(512, 20, rng);
        // The restoration test: a value for a parameter, the original state back, and so on.
        for (auto* p : parameters) {
            p->setValue(uniform(rng));
            plugin->setStateInformation(original.getData(), static_cast<int>(original.getSize()));
        }
        restored = hostValues(*plugin);
        // The automation test: other rates and blocks, automation with every block.
        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const int block : {64, 512}) {
                onMessageThread([&] {
                    plugin->releaseResources();
                    plugin->prepareToPlay(rate, block);
                });
                blocks(block, 30, rng);
            }
        // The parameter fuzz: five values for each parameter (the input mode among them, so
        // the plug-in's message thread switches modes meanwhile), each read back as text.
        for (auto* p : parameters)
            for (int k = 0; k < 5; ++k) {
                const float value = uniform(rng);
                p->setValue(value);
                static_cast<void>(p->getValue());
                static_cast<void>(p->getCurrentValueAsText());
                static_cast<void>(p->getValueForText(p->getText(value, 1024)));
            }
        // The parameter tests.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            probe[i] = uniform(rng);
        for (auto& round : rounds)
            for (std::size_t i = 0; i < parameters.size(); ++i)
                round.push_back(readOf(*parameters[i], probe[i]));
        onMessageThread([&] { plugin->releaseResources(); });
        done = true;
    });
    const bool finished = pumpUntil([&] { return done.load(); }, 300000);
    if (!finished) {
        ADD_FAILURE() << "the host's tests did not end: the plug-in keeps a host thread waiting";
        std::fflush(stdout);
        std::_Exit(1);
    }
    tests.join();

    // Every restore had brought the original values back when it returned.
    ASSERT_EQ(restored.size(), before.size());
    for (std::size_t i = 0; i < restored.size(); ++i)
        EXPECT_EQ(restored[i], before[i]) << plugin->getParameters()[static_cast<int>(i)]->getName(64);
    // What the test thread read is what each parameter gives now, on the host's thread.
    pumpMessages(100);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Reading now = readOf(*parameters[i], probe[i]);
        for (std::size_t r = 0; r < rounds.size(); ++r) {
            EXPECT_TRUE(rounds[r][i] == now) << parameters[i]->getName(64) << ", round " << r;
            EXPECT_TRUE(rounds[r][i].currentTextIsTheValuesText) << parameters[i]->getName(64) << ", round " << r;
        }
    }
    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
}

}  // namespace
}  // namespace kv6::hosting
