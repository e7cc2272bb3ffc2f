#include "hosting/FakeHostedPlugin.h"
#include "hosting/KVPluginHost.h"

#include <gtest/gtest.h>

#include <memory>

using kv6::KVPluginHost;
using kv6::test::FakeHostedPlugin;
namespace host = kv6::host;

namespace {

class HostedChainTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    KVPluginHost pluginHost;

    void SetUp() override { pluginHost.prepareNow(48000.0, 256); }

    // Publishes a fake with the given channels; "" or the refusal.
    juce::String publish(int outputs, int inputs, FakeHostedPlugin** fake = nullptr)
    {
        auto made = std::make_unique<FakeHostedPlugin>(outputs, inputs);
        if (fake != nullptr)
            *fake = made.get();
        std::unique_ptr<juce::AudioPluginInstance> instance = std::move(made);
        const juce::String problem = pluginHost.publishChain(instance);
        // A refused instance comes back to the caller; a taken one does not.
        EXPECT_EQ(instance == nullptr, problem.isEmpty()) << problem;
        refused = std::move(instance);  // kept, so the caller may still look at it
        return problem;
    }

    std::unique_ptr<juce::AudioPluginInstance> refused;
};

TEST_F(HostedChainTest, PublishedChainIsSizedForTheInstanceAndPlacesItsOutputs)
{
    struct Case {
        int outputs, inputs;
        int workChannels;
        std::uint8_t first, second;
    };
    for (const Case c : {Case{1, 0, 1, host::placement::both, host::placement::both},
                         Case{2, 2, 2, host::placement::left, host::placement::right},
                         Case{4, 6, 6, host::placement::left, host::placement::right},
                         Case{24, 0, 24, host::placement::left, host::placement::right}}) {
        SCOPED_TRACE(testing::Message() << c.outputs << " out, " << c.inputs << " in");
        FakeHostedPlugin* fake = nullptr;
        ASSERT_EQ(publish(c.outputs, c.inputs, &fake), "");
        const host::HostedChain* chain = pluginHost.published.record.load();
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->instance.get(), fake);
        EXPECT_EQ(fake->prepares, 1);
        EXPECT_EQ(chain->work.getNumChannels(), c.workChannels);
        EXPECT_GE(chain->work.getNumSamples(), 256);
        EXPECT_EQ(chain->bus.getNumChannels(), 2);
        EXPECT_GE(chain->bus.getNumSamples(), 256);
        EXPECT_EQ(chain->maxBlock, 256);
        EXPECT_EQ(chain->outputChannels, c.outputs);
        EXPECT_EQ(chain->inputChannels, c.inputs);
        EXPECT_EQ(chain->gainRampLength, 240);  // 5 ms at 48 kHz
        EXPECT_EQ(chain->placement[0].load(), c.first);
        EXPECT_EQ(chain->placement[1].load(), c.second);
    }
}

TEST_F(HostedChainTest, RefusedInstanceStaysWithTheCallerAndThePublishedChainStays)
{
    ASSERT_EQ(publish(2, 0), "");
    const host::HostedChain* before = pluginHost.published.record.load();

    struct Case {
        int outputs, inputs;
        const char* reason;
    };
    for (const Case c : {Case{0, 2, "no output channel"}, Case{25, 0, "at most 24"}, Case{2, 26, "at most 24"}}) {
        SCOPED_TRACE(c.reason);
        FakeHostedPlugin* fake = nullptr;
        const juce::String problem = publish(c.outputs, c.inputs, &fake);
        EXPECT_TRUE(problem.contains(c.reason)) << problem;
        EXPECT_EQ(fake->prepares, 0);
        EXPECT_EQ(pluginHost.published.record.load(), before);
    }
    std::unique_ptr<juce::AudioPluginInstance> none;
    EXPECT_NE(pluginHost.publishChain(none), "");
}

TEST_F(HostedChainTest, ReplacedChainIsFreedOnlyAfterABlockHasPassed)
{
    ASSERT_EQ(publish(2, 0), "");
    const std::uint64_t firstSerial = pluginHost.published.record.load()->serial;
    ASSERT_EQ(publish(1, 0), "");
    EXPECT_NE(pluginHost.published.record.load()->serial, firstSerial);
    ASSERT_EQ(pluginHost.published.retired.size(), 1u);

    // No block has ended since the swap: a block may still hold the old chain.
    KVPluginHost::releaseRetired(pluginHost.published);
    EXPECT_EQ(pluginHost.published.retired.size(), 1u);

    pluginHost.published.useCounter.fetch_add(1);  // a block ended
    KVPluginHost::releaseRetired(pluginHost.published);
    EXPECT_TRUE(pluginHost.published.retired.empty());
}

}  // namespace
