// processBlock must not allocate: this program counts every operator new made
// by the calling thread between a block's start and its end.
#include "BlockFixture.h"
#include "runtime/AllocationCounter.h"

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::AllocationScope;
using kv6::test::BlockTest;
using kv6::test::FakePlayHead;

namespace {

// Runs blocks through a processor in several setups and expects zero allocations once it has
// warmed up. Each test prepares a processor, puts it into a state such as a moving transport, a
// file feed, bypass, a failing render or an ARA role, and hands it to allocationsOf. That helper
// calls an optional hook before each block, outside the counted span, so the hook may allocate
// while it changes the transport or a parameter. Several tests then read counters to show that the
// intended path really ran.
class NoAllocationTest : public BlockTest {
protected:
    // Runs warm-up blocks, then counts the allocations of `blocks` more.
    static std::uint64_t allocationsOf(Kolvaren6AudioProcessor& p, juce::AudioBuffer<float>& b, int blocks,
                                       void (*between)(Kolvaren6AudioProcessor&, int) = nullptr, bool bypassed = false)
    {
        // The MIDI buffer reserves its storage here, before any scope is open, so its own
        // allocation is not counted.
        juce::MidiBuffer midi;
        midi.ensureSize(1024);
        const auto once = [&](int i) -> std::uint64_t {
            if (between != nullptr)
                between(p, i);  // outside the counted span
            // Refilled for each block because processing writes its output into the same buffer.
            fill(b);
            const AllocationScope scope;
            {
                const juce::ScopedLock lock(p.getCallbackLock());
                if (bypassed)
                    p.processBlockBypassed(b, midi);
                else
                    p.processBlock(b, midi);
            }
            return scope.count();
        };
        // Whatever the first 20 blocks allocate is discarded; only the steady state has to be free
        // of allocations.
        for (int i = 0; i < 20; ++i)
            once(i);
        std::uint64_t total = 0;
        // The index carries on from the warm-up, so a hook sees one unbroken sequence and can aim
        // at a counted block by number.
        for (int i = 20; i < 20 + blocks; ++i)
            total += once(i);
        return total;
    }
};

void playOn(Kolvaren6AudioProcessor& p, int i)
{
    // The cast is unchecked: a test that passes playOn must have set a FakePlayHead on the
    // processor first.
    auto* head = static_cast<FakePlayHead*>(p.getPlayHead());
    head->info.setIsPlaying(i % 40 < 30);  // starts, stops and restarts
    head->info.setTimeInSamples(i * 256);
    // The quarter position assumes a steady 120 bpm at 48000 Hz, while the reported tempo below
    // cycles through 120 to 126. Block 100 starts at sample 25600, which is quarter 1.0667.
    head->info.setPpqPosition(i * 256 * 120.0 / (60.0 * 48000.0));
    head->info.setBpm(120.0 + (i % 7));
    head->info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    if (i % 25 == 0)
        Access::params(p).parameters.getParameter("kick.level")->setValueNotifyingHost(static_cast<float>(i % 10) / 10.0f);
}

}  // namespace

TEST_F(NoAllocationTest, PluginBlocksWithAMovingTransport)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    FakePlayHead head;
    p->setPlayHead(&head);
    Access::blockState(*p).diagLoggingOn = 1;
    juce::AudioBuffer<float> b(14, 256);
    EXPECT_EQ(allocationsOf(*p, b, 300, &playOn), 0u);
    // These counters show that the host feed, its trace and the settings snapshots were active, so
    // the zero above does not come from skipped work.
    EXPECT_GT(Access::blockState(*p).hostFeed.ring.write.load(), 0u);
    EXPECT_GT(Access::blockState(*p).hostFeed.traceCounter.load(), 0u);
    EXPECT_GT(Access::engine(*p).settingsSignature.snapshots, 1u);
    p->setPlayHead(nullptr);
}

TEST_F(NoAllocationTest, StandaloneFileFeedAndBypass)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> file(2, 44100 * 2);
    Access::blockState(*p).feed.file.store(&file);
    Access::blockState(*p).feed.word.store(kv6::block::StandaloneFeed::pack(0, true, 0));
    juce::AudioBuffer<float> b(14, 512);
    EXPECT_EQ(allocationsOf(*p, b, 200), 0u);
    p->setReportedLatency(1000, 1);
    EXPECT_EQ(allocationsOf(*p, b, 100, nullptr, true), 0u);
    // The feed holds a plain pointer and the file buffer is destroyed before the processor, so the
    // pointer is cleared first.
    Access::blockState(*p).feed.file.store(nullptr);
}

TEST_F(NoAllocationTest, MonoWrapAndAnExceptionInTheRender)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(juce::AudioChannelSet::mono());
    for (int i = 0; i < 7; ++i)
        l.outputBuses.add(i == 0 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    ASSERT_TRUE(p->setBusesLayout(l));
    p->prepareToPlay(48000.0, 128);
    // One mono output and six stereo ones make 1 + 12 = 13 channels.
    juce::AudioBuffer<float> b(13, 128);
    EXPECT_EQ(allocationsOf(*p, b, 100), 0u);

    // The block whose render fails allocates nothing either.
    static bool armed = false;
    Access::blockState(*p).renderProbe = kv6::block::RenderProbe{[](void*, juce::AudioBuffer<float>&) {
        return !armed;
    }, nullptr};
    // The hook arms the probe for block 25 alone, the sixth counted one, and disarms it before
    // block 26. That gives exactly one exception.
    EXPECT_EQ(allocationsOf(*p, b, 10, [](Kolvaren6AudioProcessor&, int i) { armed = i == 25; }), 0u);
    EXPECT_EQ(Access::engine(*p).audioExceptions.load(), 1u);
}

TEST_F(NoAllocationTest, EditorPairAndTransportOnlyRoles)
{
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    p->prepareToPlay(48000.0, 256);
    FakePlayHead head;
    p->setPlayHead(&head);
    kv6::ara::AraDocumentController6 controller;
    kv6::ara::AraRenderer6 renderer;
    kv6::ara::AraPlaybackRegion6 region{0.0, 10.0, 48000.0, nullptr};
    renderer.regions = {&region};
    renderer.active = true;
    Access::host(*p).araBound = true;
    Access::blockState(*p).araController = &controller;
    Access::blockState(*p).playbackRenderer = &renderer;
    p->hostLoopChanged(true, 0, 48000);
    juce::AudioBuffer<float> b(14, 256);
    for (const std::uint8_t role : {3, 4, 1}) {
        Access::blockState(*p).araRole = role;
        Access::blockState(*p).editorPair = role == 3;
        // The cast makes the role print as a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(allocationsOf(*p, b, 200, &playOn), 0u) << int(role);
    }
    p->setPlayHead(nullptr);
}
