// The host with the real KV6TestSynth bundle (its layout picked per test by
// KV6_TESTSYNTH_MODE) and a pumped message thread: bus negotiation, the load
// and restore races, a too-wide load beside a loaded plug-in, the AudioUnit
// record on Linux, the change watch and the capture with the editor shown.
#include "hosting/KVPluginHost.h"

#include "../audio/LogLines.h"
#include "ScanFixtures.h"
#include "state/StateChunks.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

using kv6::KVPluginHost;
namespace host = kv6::host;
namespace state = kv6::state;

namespace {

// The synth's description as a DAW's scan gives it (made once; the mode does not change it).
const juce::PluginDescription& synthDescription()
{
    // A function-local static runs the scan on the first call and keeps its result for the whole
    // process, even an empty one. If the bundle does not scan, each later test in the same run
    // fails at the ASSERT in SetUp without a second try.
    static const juce::PluginDescription d = [] {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, kv6::test::fixtureBundle("KV6TestSynth"));
        return found.isEmpty() ? juce::PluginDescription{} : *found[0];
    }();
    return d;
}

// The mode lives in the process environment, so it stays in force for later loads until it is set
// again. Null and "" both remove the variable instead of leaving it empty.
void setMode(const char* mode)
{
    if (mode == nullptr || *mode == '\0')
        ::unsetenv("KV6_TESTSYNTH_MODE");
    else
        ::setenv("KV6_TESTSYNTH_MODE", mode, 1);
}

// The record of the synth as a saved state names it.
state::HostedPluginState synthRecord(std::vector<float> gains = {})
{
    // The identifier and uid come from the scan, so a restore of this record can find the real
    // bundle. A test that wants a missing plug-in overwrites the identifier.
    state::HostedPluginState r;
    r.present = 1;
    r.enabled = 1;
    r.identifier = synthDescription().fileOrIdentifier.toStdString();
    r.uid = synthDescription().uniqueId;
    r.name = "KV6TestSynth";
    r.pmixGainsDb = std::move(gains);
    return r;
}

// Comparing serialised payloads checks all that the writer emits, in one byte comparison, rather
// than a chosen set of fields.
std::vector<std::uint8_t> payloadOf(const state::HostedPluginState& r)
{
    state::Bytes out;
    state::writeHostedPluginPayload(out, r);
    return out;
}

// The synth's own bytes inside a saved blob: JUCE's host keeps a VST3 state as its
// XML, with the plug-in's component stream in Base64.
juce::MemoryBlock synthBytes(const std::vector<std::uint8_t>& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.data(), static_cast<int>(blob.size()));
    juce::MemoryBlock bytes;
    // A blob that does not parse, or one without an IComponent element, gives an empty block.
    // Callers must check the size before they read from it.
    if (xml != nullptr)
        if (auto* component = xml->getChildByName("IComponent"))
            bytes.fromBase64Encoding(component->getAllSubText());
    return bytes;
}

// Member order matters here: the JUCE initialiser is declared first and so destroyed last, which
// lets the host go while the message system still exists.
class HostedSynthTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<KVPluginHost> owned = std::make_unique<KVPluginHost>();
    // This refers into owned and dangles once owned is reset, so a test that destroys the host
    // must not touch h afterwards.
    KVPluginHost& h = *owned;
    int changes = 0;

    void SetUp() override
    {
        kv6::diag::testhooks::reset();
        setMode(nullptr);
        ASSERT_TRUE(synthDescription().fileOrIdentifier.isNotEmpty()) << "the KV6TestSynth bundle did not scan";
        h.onChange = [this] { ++changes; };
        // The test that renders a block uses the same 512 samples that are prepared here.
        h.prepareNow(48000.0, 512);
    }
    // Without this the last mode would stay in the environment and reach whatever runs next in
    // this process.
    void TearDown() override { setMode(nullptr); }

    // A user load of the synth in a mode; the text its callback got.
    juce::String load(const char* mode)
    {
        // The mode has to be set before the load starts, because the instance is created while the
        // messages are pumped below.
        setMode(mode);
        // An empty string means success, so the optional is needed to tell "succeeded" from "has
        // not answered". After 10 s without a callback the caller gets "no answer", which fails a
        // comparison with "".
        std::optional<juce::String> result;
        h.loadAsync(synthDescription(), [&](juce::String e) { result = e; });
        EXPECT_TRUE(kv6::test::pumpUntil([&] { return result.has_value(); }, 10000));
        return result.value_or("no answer");
    }

    // Runs the message thread until a restore's load has settled.
    void settle()
    {
        // The count is taken on entry, so a change that already fired inside applyState is not
        // seen. Call this only after a restore whose outcome arrives later through the message
        // thread.
        const int before = changes;
        EXPECT_TRUE(kv6::test::pumpUntil([&] { return changes > before; }, 10000));
    }

    std::vector<int> codes() const
    {
        // Only the first routedChannels entries are read. A chain must be loaded, since h.current
        // is dereferenced unchecked.
        std::vector<int> out;
        for (int i = 0; i < h.current->routedChannels; ++i)
            out.push_back(h.current->channelCode[static_cast<std::size_t>(i)]);
        return out;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& n : h.outputNames)
            out.push_back(n.toStdString());
        return out;
    }
    static std::string lastLine(std::uint16_t code)
    {
        // An event that was never logged gives "", so a comparison fails with a readable message
        // instead of reading past an empty list.
        const auto lines = kv6::test::eventLines(code);
        return lines.empty() ? std::string() : lines.back();
    }
};

// ---- Negotiation over the synth's layouts -------------------------------------------------

TEST_F(HostedSynthTest, NegotiationFitsEachLayoutIntoTwentyFourChannels)
{
    struct Case {
        const char* mode;
        std::vector<std::string> names;
        // The expected code follows the place in the bus, not the channel's name: "Output C" is 0
        // as the third of three channels, but 1 in the six-channel bus, where Lfe follows it with
        // 2.
        std::vector<int> codes;
        const char* summary;  // the 0x0909 line
    };
    // The two numbers after 0x0909 are the output buses the plug-in has and those left enabled: "2
    // 2" for the named pair here, "16 12" when sixteen stereo buses are cut down. The inputs30 row
    // must stay last, because the checks after the loop look at the instance it leaves loaded.
    const Case cases[] = {
        {"", {"Output L", "Output R"}, {1, 2}, "D 0x0909 1 1 | KV6TestSynth : Output(2)"},
        {"three", {"Output L", "Output R", "Output C"}, {1, 2, 0}, "D 0x0909 1 1 | KV6TestSynth : Output(3)"},
        {"named", {"1 L", "1 R", "2 L", "2 R"}, {1, 2, 1, 2},
         "D 0x0909 2 2 | KV6TestSynth : KV6TestSynth 1(2) | KV6TestSynth 2(2)"},
        {"surround51",
         {"Output L", "Output R", "Output C", "Output Lfe", "Output Ls", "Output Rs"},
         {1, 2, 1, 2, 1, 2},
         "D 0x0909 1 1 | KV6TestSynth : Output(6)"},
        {"inputs30", {"Output L", "Output R"}, {1, 2}, "D 0x0909 1 1 | KV6TestSynth : Output(2)"},
    };
    // All rows share one host with no unload between them, so each load also has to replace the
    // plug-in, names and codes of the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(load(c.mode), "");
        ASSERT_NE(h.current, nullptr);
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(codes(), c.codes);
        EXPECT_EQ(h.current->routedChannels, static_cast<int>(c.codes.size()));
        EXPECT_EQ(lastLine(host::event::negotiated), c.summary);
        EXPECT_EQ(h.latencySamples, 0);
        // The first number is 0 for a successful load and 1 for a failed one, the second is the
        // count of output channels. The named row therefore expects "D 0x0902 0 4 0 1".
        EXPECT_EQ(lastLine(host::event::loaded),
                  "D 0x0902 0 " + std::to_string(c.names.size()) + " 0 1 | KV6TestSynth [VST3]");
    }
    // 30 inputs: disabled from the last bus down until 24 remain.
    juce::AudioPluginInstance& p = *h.current->instance;
    EXPECT_EQ(p.getTotalNumInputChannels(), 24);
    // Fifteen stereo buses make 30 channels. Disabling buses 14, 13 and 12 takes away 6, so buses
    // 0 to 11 stay enabled with 24.
    for (int b = 0; b < 15; ++b)
        EXPECT_EQ(p.getBus(true, b)->isEnabled(), b < 12) << b;
}

TEST_F(HostedSynthTest, SixteenStereoBusesLoseTheLastFourAndThirtyTwoMainChannelsFail)
{
    ASSERT_EQ(load("buses16"), "");
    juce::AudioPluginInstance& p = *h.current->instance;
    // 16 buses of 2 channels are 32; without the last four, 12 * 2 = 24 remain.
    EXPECT_EQ(p.getTotalNumOutputChannels(), 24);
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(p.getBus(false, b)->isEnabled(), b < 12) << b;
    ASSERT_EQ(h.outputNames.size(), 24);
    EXPECT_EQ(h.outputNames[0], "Out 1 L");
    EXPECT_EQ(h.outputNames[23], "Out 12 R");
    EXPECT_EQ(h.current->routedChannels, 24);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // long bus list is not checked.
    EXPECT_EQ(lastLine(host::event::negotiated).rfind("D 0x0909 16 12 | KV6TestSynth : Out 1(2) | Out 2(2) | ", 0), 0u);

    // A failed load keeps the plug-in that was there before, so without this unload h.current
    // would still be the buses16 instance below.
    h.unloadNow();
    // The total is 32 channels as with buses16, but this time the load fails instead of being
    // trimmed to 24.
    EXPECT_EQ(load("main32"), "Kolvaren can host up to 24 outputs; KV6TestSynth needs 32.");
    EXPECT_EQ(h.current, nullptr);
    EXPECT_TRUE(h.loadFailed);
    EXPECT_TRUE(h.outputNames.isEmpty());
    EXPECT_EQ(lastLine(host::event::tooManyOutputs), "D 0x0908 32 24 | KV6TestSynth");
    EXPECT_EQ(lastLine(host::event::loaded), "D 0x0902 1 0 0 0 | KV6TestSynth [VST3]");
}

// ---- The mend: a too-wide load beside a loaded, edited plug-in ------------------------------

TEST_F(HostedSynthTest, ATooWideLoadLeavesTheLoadedPluginHeardAndItsEditsSaved)
{
    ASSERT_EQ(load(""), "");
    // Kept only to compare identity later: the same address after the failed load shows that the
    // instance was neither replaced nor recreated.
    juce::AudioPluginInstance* stereo = h.current->instance.get();
    stereo->getParameters()[0]->setValueNotifyingHost(0.25f);  // the user's edit
    // Taking the flags also clears them, so the check after the failed load sees only what that
    // load added. The value is 2 from the load alone; an edit counts as 1 only while the editor is
    // open.
    EXPECT_EQ(h.takeChangeFlags(), 2u);                       // the load marked the project

    EXPECT_EQ(load("main32"), "Kolvaren can host up to 24 outputs; KV6TestSynth needs 32.");
    EXPECT_TRUE(h.loadFailed);
    ASSERT_NE(h.current, nullptr);
    EXPECT_EQ(h.current->instance.get(), stereo);
    EXPECT_EQ(h.loadedDesc.name, "KV6TestSynth");
    EXPECT_EQ(h.outputNames.size(), 2);
    EXPECT_EQ(h.takeChangeFlags(), 0u) << "a failed load does not change the project";

    // Still heard: a note gives a sine on both sides.
    const auto note = [](void*, juce::MidiBuffer& midi, int) noexcept {
        // The note starts at sample 0 so that it sounds through the whole block. Note 69 is 440
        // Hz, about 109 samples per cycle at 48 kHz, so 512 samples hold more than four cycles and
        // the sine reaches its full peak.
        midi.addEvent(juce::MidiMessage::noteOn(1, 69, 1.0f), 0);
    };
    host::HostedChain* chain = h.chainForBlock(512);
    ASSERT_NE(chain, nullptr);
    bool threw = false;
    ASSERT_TRUE(h.runBlock(*chain, 512, note, nullptr, threw));
    float peak = 0.0f;
    for (int i = 0; i < 512; ++i)
        peak = std::max(peak, std::abs(chain->sum.getSample(0, i)));
    // The expected peak equals the gain set above, so this shows both that the plug-in still plays
    // and that the edit survived the failed load.
    EXPECT_NEAR(peak, 0.25f, 0.01f);

    // And saved with its edit.
    state::HostedPluginState saved;
    h.captureOffMessageThread(saved, true);
    EXPECT_EQ(saved.name, "KV6TestSynth");
    const juce::MemoryBlock bytes = synthBytes(saved.stateBlob);
    // The 4 tag bytes and the 4-byte float read below need at least 8 bytes, so a short block has
    // to stop the test here.
    ASSERT_GE(bytes.getSize(), 8u);
    EXPECT_EQ(std::memcmp(bytes.getData(), "KV6S", 4), 0);
    // With false the stream reads directly from bytes without a copy, so bytes must outlive it.
    juce::MemoryInputStream in(bytes, false);
    in.skipNextBytes(4);
    EXPECT_FLOAT_EQ(in.readFloat(), 0.25f);
}

// ---- Load and restore races --------------------------------------------------------------

TEST_F(HostedSynthTest, OfTwoQuickLoadsOnlyTheSecondStays)
{
    int firstCalls = 0;
    std::optional<juce::String> second;
    // Nothing is pumped between the two calls, so the first load is still outstanding when the
    // second one replaces it.
    h.loadAsync(synthDescription(), [&](juce::String) { ++firstCalls; });
    h.loadAsync(synthDescription(), [&](juce::String e) { second = e; });
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return second.has_value(); }, 10000));
    // The extra 50 ms give a late callback of the first load the chance to arrive before it is
    // counted.
    kv6::test::pumpFor(50);
    EXPECT_EQ(*second, "");
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(kv6::test::eventLines(host::event::loaded).size(), 1u) << "the first instance only deleted";
    EXPECT_TRUE(h.live.retired.empty());
    EXPECT_NE(h.current, nullptr);
}

TEST_F(HostedSynthTest, ARestoreDuringALoadWinsAndItsGainsAreSet)
{
    int loadCalls = 0;
    h.loadAsync(synthDescription(), [&](juce::String) { ++loadCalls; });
    // 9 dB is a marker that appears nowhere in the record. It shows that the three saved gains are
    // written and that the channels beyond them go back to 0 instead of keeping the old value.
    for (auto& g : h.pmixGainDb)
        g.store(9.0f);
    h.applyState(synthRecord({1.0f, 2.0f, 3.0f}));  // on the message thread: at once
    settle();
    kv6::test::pumpFor(50);
    EXPECT_EQ(loadCalls, 0) << "the load's completion was discarded";
    ASSERT_NE(h.current, nullptr);
    for (int i = 0; i < host::kMaxHostedChannels; ++i)
        EXPECT_EQ(h.pmixGainDb[static_cast<std::size_t>(i)].load(), i < 3 ? static_cast<float>(i + 1) : 0.0f) << i;
    // The stored request keeps the three gains as they came and is not padded to the channel
    // count.
    EXPECT_EQ(h.requested.pmixGainsDb.size(), 3u);

    // A record with present 0 unloads it.
    h.applyState(state::HostedPluginState{});
    EXPECT_EQ(h.current, nullptr);
    EXPECT_EQ(h.live.chain.load(), nullptr);
    EXPECT_FALSE(h.loadFailed);
}

TEST_F(HostedSynthTest, AMissingBundleIsSavedBackByteForByteAndRemovedByName)
{
    state::HostedPluginState r = synthRecord({-1.0f, 0.5f});
    r.identifier = "/nowhere/Gone.vst3";
    r.name = "Gone";
    r.stateBlob = {1, 2, 3};
    r.tailFormat = 2;
    r.tailBytes = {9, 8, 7};
    // The failure is known before applyState returns, so the checks follow at once; settle() would
    // miss that change.
    h.applyState(r);
    EXPECT_TRUE(h.loadFailed);
    EXPECT_EQ(h.current, nullptr);
    state::HostedPluginState saved;
    // The join blocks the message thread for the whole capture, so this also shows that a capture
    // with no editor shown completes without the message thread's help.
    std::thread([&] { h.captureOffMessageThread(saved, false); }).join();
    EXPECT_EQ(payloadOf(saved), payloadOf(r));

    // Nothing is loaded at this point, so the name in the removal line can only come from the
    // record that was restored.
    h.unload();
    EXPECT_EQ(lastLine(host::event::removed), "D 0x0913 | Gone");
    EXPECT_EQ(h.takeChangeFlags(), 2u);
    EXPECT_EQ(h.requested, state::HostedPluginState{});
    EXPECT_FALSE(h.loadFailed);
}

TEST_F(HostedSynthTest, AnAudioUnitRecordFindsNoFormatHereAndSurvivesARoundTrip)
{
    state::HostedPluginState r;
    r.present = 1;
    r.isAudioUnit = 1;
    r.identifier = "AudioUnit:Synths/aumu,tone,Mkr1";
    r.uid = 1234;
    r.name = "Tone AU";
    r.pmixGainsDb = {0.0f, -6.0f};
    r.stateBlob = {0x62, 0x70, 0x6C, 0x69, 0x73, 0x74};
    r.tailFormat = 1;
    r.tailBytes = {4, 4};
    h.applyState(r);
    // Unlike the missing bundle, this failure is delivered later on the message thread, so it has
    // to be pumped for.
    settle();
    EXPECT_TRUE(h.loadFailed);
    EXPECT_EQ(h.current, nullptr);
    EXPECT_EQ(lastLine(host::event::loadFailed),
              "D 0x0901 1 | Tone AU [AudioUnit] : No compatible plug-in format exists for this plug-in");
    state::HostedPluginState saved;
    h.captureOffMessageThread(saved, true);
    EXPECT_EQ(payloadOf(saved), payloadOf(r));
}

// ---- The change watch and the capture on the real instance ---------------------------------

TEST_F(HostedSynthTest, ChangesMadeInsideTheEditorWindowMarkTheProject)
{
    ASSERT_EQ(load(""), "");
    // Discards the mark left by the load, so that the next check sees only the parameter change.
    h.takeChangeFlags();
    juce::AudioProcessorParameter& gain = *h.current->instance->getParameters()[0];
    gain.setValueNotifyingHost(0.4f);
    EXPECT_EQ(h.takeChangeFlags(), 0u) << "no editor: not the user's";
    // The flag is set directly and no window is opened, so the test covers only the watch's rule.
    h.changeWatch.editorOpen = true;
    gain.setValueNotifyingHost(0.6f);
    EXPECT_EQ(h.takeChangeFlags(), 1u);
    // A capture asks the plug-in for its state: what it reports meanwhile is the host's doing.
    state::HostedPluginState out;
    // The editor still counts as open here, so the 0 that follows comes from the capture and not
    // from a closed editor.
    h.captureState(out, true);
    EXPECT_EQ(h.takeChangeFlags(), 0u);
    h.changeWatch.editorOpen = false;
}

TEST_F(HostedSynthTest, AnOffThreadSaveWithTheEditorShownRefreshesOnTheMessageThreadFirst)
{
    ASSERT_EQ(load("counter"), "");  // every state read raises a counter in the blob
    h.editorShown.store(true);
    state::HostedPluginState first, second;
    h.captureOffMessageThread(first, true);
    // The save runs on a worker while this thread keeps pumping. Blocking on the future instead
    // would hold up the message thread that the worker needs for its refresh.
    auto saved = std::async(std::launch::async, [&] { h.captureOffMessageThread(second, true); });
    ASSERT_TRUE(kv6::test::pumpUntil([&] { return saved.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 3000));
    // Since each read raises the counter, two equal blobs would mean that the second save reused
    // stored bytes.
    EXPECT_NE(first.stateBlob, second.stateBlob) << "a fresh state, not the snapshot of the load";
    EXPECT_TRUE(kv6::test::eventLines(host::event::captureTimedOut).empty());
    h.editorShown.store(false);
}

TEST_F(HostedSynthTest, DestroyingTheHostWithALoadOutstandingCallsNothing)
{
    int calls = 0;
    h.loadAsync(synthDescription(), [&](juce::String) { ++calls; });
    // From here on h dangles; only the local counter may be used.
    owned.reset();
    // Pumping lets the outstanding creation finish with its host already gone, which is when a
    // wrongly kept callback would run.
    kv6::test::pumpFor(200);
    EXPECT_EQ(calls, 0);
}

}  // namespace
