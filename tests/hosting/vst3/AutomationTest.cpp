// Every parameter automated while the host's audio thread runs blocks, as hosts do: random
// values and ramps from an automation thread, changes from the message thread too. The values
// then read back from the plug-in are the last ones the host set.
#include "HostHarness.h"

#include <algorithm>
#include <random>
#include <thread>

namespace kv6::hosting {
namespace {

using AutomationTest = HostFixture;

TEST_F(AutomationTest, EveryParameterFollowsRandomValuesAndRampsWhileBlocksRun)
{
    constexpr double rate = 48000.0;
    constexpr int maximumBlock = 256;
    Host host;
    auto plugin = host.instantiate(rate, maximumBlock);
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(rate, maximumBlock);

    const auto& parameters = plugin->getParameters();
    ASSERT_GT(parameters.size(), 100);
    std::vector<juce::AudioProcessorParameter*> automatable;
    // The input mode stays put: a mode switch exchanges the lanes' settings with the parked
    // mode strips, so the parameters then take the strip's values by design.
    for (auto* p : parameters)
        if (p->isAutomatable() && p->getName(64) != "Input Mode")
            automatable.push_back(p);
    ASSERT_FALSE(automatable.empty());

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> blocksRun{0};
    OutputStats audioStats;

    // The host's audio thread: blocks of random sizes of the drum track.
    std::thread audio([&] {
        Source source(Signal::drums, rate, 3);
        juce::AudioBuffer<float> storage(14, maximumBlock);
        juce::MidiBuffer midi;
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> size(1, maximumBlock);
        while (!stop.load()) {
            const int n = size(rng);
            juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), 14, n);
            source.render(block, n);
            plugin->processBlock(block, midi);
            audioStats.add(block, n);
            blocksRun.fetch_add(1);
        }
    });

    // The automation thread: random values for every parameter, and ramps on a quarter of them.
    std::atomic<std::int64_t> automationPasses{0};
    std::thread automation([&] {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        int pass = 0;
        while (!stop.load()) {
            for (std::size_t i = 0; i < automatable.size(); ++i) {
                auto* p = automatable[i];
                if (i % 4 == 0) {
                    const float t = static_cast<float>(pass % 64) / 63.0f;  // a ramp over 64 passes
                    p->setValue(i % 8 == 0 ? t : 1.0f - t);
                } else {
                    p->setValue(value(rng));
                }
            }
            ++pass;
            automationPasses.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // Meanwhile the message thread (this one) changes parameters as an editor or a control
    // surface does, and lets the host's dispatcher deliver them.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> pick(0, automatable.size() - 1);
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < end) {
        for (int i = 0; i < 20; ++i)
            automatable[pick(rng)]->setValueNotifyingHost(value(rng));
        pumpMessages(5);
    }
    // Enough happened on every side (a sanitizer build on a loaded machine may take a while).
    EXPECT_TRUE(pumpUntil([&] { return blocksRun.load() > 200 && automationPasses.load() > 64; }, 60000));

    stop.store(true);
    automation.join();
    audio.join();
    EXPECT_TRUE(audioStats.clean()) << audioStats.describe();
    EXPECT_LT(audioStats.peak, 100.0f) << audioStats.describe();

    // JUCE's host hands values set off the message thread to the plug-in's controller on its
    // next timer tick; let those land before the last pass, or they would overtake it.
    pumpMessages(100);

    // A last pass of known values, delivered with the next block, then read back from the plug-in.
    std::vector<float> last(parameters.size());
    for (int i = 0; i < parameters.size(); ++i) {
        last[static_cast<std::size_t>(i)] = parameters[i]->getValue();
        if (std::find(automatable.begin(), automatable.end(), parameters[i]) != automatable.end()) {
            last[static_cast<std::size_t>(i)] = value(rng);
            parameters[i]->setValue(last[static_cast<std::size_t>(i)]);
        }
    }
    {
        juce::AudioBuffer<float> block(14, maximumBlock);
        juce::MidiBuffer midi;
        block.clear();
        plugin->processBlock(block, midi);
    }
    const std::vector<float> readBack = readBackFromPlugin(*plugin);
    ASSERT_EQ(readBack.size(), last.size());
    int wrong = 0;
    for (int i = 0; i < parameters.size(); ++i) {
        // A stepped parameter may keep the value as given (a switch does) or its step: the
        // step is what counts. A few continuous ones (to the host) keep the nearest of their
        // own values, 1/127 apart at the closest ("Dynamics Input Low"/"High").
        const int steps = parameters[i]->getNumSteps();
        const float expected = quantised(last[static_cast<std::size_t>(i)], steps);
        const float tolerance = steps < juce::AudioProcessor::getDefaultNumParameterSteps() ? 1e-4f : 0.5f / 127.0f + 1e-4f;
        if (std::abs(quantised(readBack[static_cast<std::size_t>(i)], steps) - expected) > tolerance && ++wrong <= 10)
            ADD_FAILURE() << parameters[i]->getName(64) << ": set " << last[static_cast<std::size_t>(i)] << ", expected "
                          << expected << ", the plug-in holds " << readBack[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(wrong, 0) << "of " << parameters.size() << " parameters";

    juce::Thread::sleep(150);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
    plugin->releaseResources();
}

}  // namespace
}  // namespace kv6::hosting
