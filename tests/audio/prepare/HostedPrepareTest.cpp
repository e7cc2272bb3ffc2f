#include "hosting/KVPluginHost.h"

#include "../LogLines.h"
#include "support/StubProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using kv6::KVPluginHost;
using kv6::test::eventLines;

namespace {

// A hosted instance that counts what the host does to it.
class CountingInstance : public kv6::test::StubProcessor<juce::AudioPluginInstance> {
public:
    struct Counts {
        int releases = 0;
        bool deleted = false;
    };
    explicit CountingInstance(Counts& c) : counts(c) {}
    ~CountingInstance() override { counts.deleted = true; }

    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "Counting"; }
    const juce::String getName() const override { return "Counting"; }
    void releaseResources() override { ++counts.releases; }

    Counts& counts;
};

// Hosts an instance as a live chain, the way a completed load leaves it.
void hostInstance(KVPluginHost& host, CountingInstance::Counts& counts)
{
    auto chain = std::make_unique<kv6::host::HostedChain>();
    chain->instance = std::make_unique<CountingInstance>(counts);
    host.current = chain.get();
    host.publishChain(std::move(chain));
}

void runMessages()
{
    juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
}

class HostedPrepare : public ::testing::Test {
protected:
    void SetUp() override { kv6::diag::testhooks::reset(); }
};

TEST_F(HostedPrepare, OnTheMessageThreadItPreparesBeforeReturning)
{
    juce::ScopedJuceInitialiser_GUI juce;
    KVPluginHost host;
    CountingInstance::Counts counts;
    hostInstance(host, counts);
    kv6::host::HostedChain* before = host.current;
    host.live.epoch.store(41);

    host.prepare(96000.0, 8);
    EXPECT_EQ(host.preparePending.load(), 0);
    EXPECT_EQ(host.prepareGeneration, 1u);
    EXPECT_EQ(host.sampleRate, 96000.0);
    EXPECT_EQ(host.blockSize, 16);  // at least 16; the rate as it comes
    EXPECT_EQ(counts.releases, 1);
    // Negotiated again: the same instance in a new chain, sized for the new block.
    EXPECT_FALSE(counts.deleted);
    ASSERT_NE(host.current, nullptr);
    EXPECT_NE(host.current, before);
    EXPECT_EQ(host.live.chain.load(), host.current);
    EXPECT_EQ(host.current->blockSize, 16);
    EXPECT_EQ(host.current->rampSamples, 480);
    ASSERT_EQ(host.live.retired.size(), 1u);  // the old chain waits for the audio side
    EXPECT_EQ(host.live.retired[0].chain, before);
    EXPECT_EQ(host.live.retired[0].epoch, 41u);
    EXPECT_EQ(before->instance, nullptr);  // taken out of it
    EXPECT_EQ(host.changeWatch.busy, 0);
    EXPECT_TRUE(eventLines(kv6::host::event::preparePosted).empty());
}

TEST_F(HostedPrepare, FromAnotherThreadOnlyTheNewestRequestRuns)
{
    juce::ScopedJuceInitialiser_GUI juce;
    KVPluginHost host;
    CountingInstance::Counts counts;
    hostInstance(host, counts);

    std::thread([&] {
        host.prepare(48000.0, 256);
        host.prepare(88200.0, 1024);
    }).join();
    EXPECT_EQ(host.preparePending.load(), 1);
    EXPECT_EQ(host.sampleRate, 44100.0);  // nothing ran yet
    EXPECT_EQ(counts.releases, 0);
    const auto posted = eventLines(kv6::host::event::preparePosted);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], "D 0x0918 48000 256");

    runMessages();
    EXPECT_EQ(counts.releases, 1);  // prepared once, at the second request's values
    EXPECT_EQ(host.sampleRate, 88200.0);
    EXPECT_EQ(host.blockSize, 1024);
    EXPECT_EQ(host.preparePending.load(), 0);
}

TEST_F(HostedPrepare, AMessageThatFindsTheHostGoneDoesNothing)
{
    // Each part has its own message manager: running the messages stops the
    // dispatch loop, after which prepare would no longer post.
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // The host marked gone while its message waits: nothing is prepared,
        // the hosted instance is not released and the request stays pending.
        KVPluginHost host;
        CountingInstance::Counts counts;
        hostInstance(host, counts);
        std::thread([&] { host.prepare(48000.0, 256); }).join();
        host.alive->store(false);
        runMessages();
        EXPECT_EQ(counts.releases, 0);
        EXPECT_FALSE(counts.deleted);
        EXPECT_EQ(host.sampleRate, 44100.0);
        EXPECT_EQ(host.preparePending.load(), 1);
        EXPECT_NE(host.current, nullptr);
    }
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // The host deleted while its message waits: the message runs and
        // touches nothing (the sanitizer builds would see freed memory read).
        auto host = std::make_unique<KVPluginHost>();
        CountingInstance::Counts counts;
        hostInstance(*host, counts);
        std::thread([&] { host->prepare(48000.0, 256); }).join();
        host.reset();
        ASSERT_TRUE(counts.deleted);
        EXPECT_EQ(counts.releases, 1);  // the destructor releases the live chain's instance
        runMessages();
        EXPECT_EQ(counts.releases, 1);
        EXPECT_EQ(eventLines(kv6::host::event::preparePosted).size(), 2u);  // the two posts, nothing from the messages
    }
}

TEST_F(HostedPrepare, WithoutAMessageManagerItRunsOnTheCallingThread)
{
    ASSERT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    KVPluginHost host;
    host.prepare(48000.0, 4);
    EXPECT_EQ(host.sampleRate, 48000.0);
    EXPECT_EQ(host.blockSize, 16);
    EXPECT_EQ(host.preparePending.load(), 0);
    EXPECT_EQ(eventLines(kv6::host::event::preparePosted).size(), 1u);  // not the message thread: logged, then run here
}

TEST_F(HostedPrepare, AfterAQuitMessageItRunsOnTheCallingThread)
{
    juce::ScopedJuceInitialiser_GUI juce;
    KVPluginHost host;
    juce::MessageManager::getInstance()->stopDispatchLoop();
    std::thread([&] { host.prepare(48000.0, 512); }).join();
    EXPECT_EQ(host.sampleRate, 48000.0);
    EXPECT_EQ(host.preparePending.load(), 0);
}

}  // namespace
