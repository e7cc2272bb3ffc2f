/*
 * Takes one plug-in through load, render, capture, unload and restore on a single KVPluginHost,
 * and ends at the first step that fails. State a, captured after the first render, is the
 * reference: it is restored twice, its blob and gains must come back unchanged, and the renders
 * after the two restores must hash alike. The synchronous load, restore and unload functions
 * change the host's fields directly, so their inner order matters. Failures travel up as text or a
 * zero hash, and smoke turns them into the exit status.
 */
#include "scanner/SmokeTest.h"

#include "runtime/Fnv1a.h"
#include "scanner/ChildRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>

namespace kv6::scan {

namespace {

// 24 blocks of 512 are 12288 samples, 0.256 seconds at 48000 Hz.
constexpr int kSmokeBlocks = 24;
constexpr int kSmokeBlockSize = 512;
constexpr double kSmokeRate = 48000.0;
// 1.75 has an exact binary form, so the later comparison with == meets no rounding from the
// literal.
constexpr float kRoundTripGainDb = 1.75f;

// The pattern: two drum notes on MIDI channel 10 in block 0, released in block 2.
void smokeMidi(void* context, juce::MidiBuffer& midi, int)
{
    // The context is the block index that smokeRenderHash passes, so each render plays the pattern
    // from its start.
    const int block = *static_cast<const int*>(context);
    if (block == 0) {
        // The low half of the status byte counts channels from 0, so 9 is channel 10; 0x9 in the
        // high half is note on, 0x8 note off. The last argument is the sample position in the
        // block.
        midi.addEvent(juce::MidiMessage(0x99, 36, 100), 0);
        midi.addEvent(juce::MidiMessage(0x99, 38, 90), 7);
    } else if (block == 2) {
        midi.addEvent(juce::MidiMessage(0x89, 36, 0), 0);
        midi.addEvent(juce::MidiMessage(0x89, 38, 0), 7);
    }
}

int fail(const char* reason)
{
    std::printf("SMOKE: FAIL — %s\n", reason);
    return 1;
}

juce::String textOf(const std::string& s) { return juce::String::fromUTF8(s.data(), static_cast<int>(s.size())); }

// The name the test shows: the loaded plug-in's, or the record's after a failed load.
juce::String shownName(const KVPluginHost& host)
{
    if (host.current != nullptr && host.current->instance != nullptr)
        return host.loadedDesc.name;
    return host.loadFailed ? textOf(host.requested.name) : juce::String();
}

void dropPendingRestores(KVPluginHost& host)
{
    // The generation and the pending restore change under one hold of the lock, so other code that
    // takes it sees both changes or neither.
    const std::lock_guard<std::mutex> lock(host.applyMutex);
    ++host.applyGeneration;
    host.pending.reset();
}

// The test proper, between the GUI subsystem's start and end.
int smoke(const juce::StringArray& args)
{
    juce::String subject;
    // The bound leaves a final "--plugin" without a value unread. There is no break, so of two
    // "--plugin" options the later one wins.
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--plugin")
            subject = args[i + 1];

    if (subject.isEmpty()) {
        // AudioUnit code runs only in a child; on Linux the listing is empty.
        const ChildResult listing = runChild({ ownExecutablePath().toStdString(), "--list-au" }, 30000);
        // A child that ended in another way or with a non-zero code is told apart from a good
        // listing without a match, which fails further down.
        if (listing.kind != ChildKind::Exited || listing.exitCode != 0)
            return fail("could not enumerate AudioUnits out of process");
        const juce::StringArray lines = juce::StringArray::fromLines(textOf(listing.output));
        for (const juce::String& line : lines)
            if (line.containsIgnoreCase("dls")) {
                subject = "au:" + line.trim();
                break;
            }
        if (subject.isEmpty())
            return fail("DLSMusicDevice not found in the AU registry");
    }
    std::printf("SUBJECT: %s\n", subject.toRawUTF8());

    juce::OwnedArray<juce::PluginDescription> found;
    if (!subject.startsWith("au:")) {
        juce::VST3PluginFormat vst3;
        vst3.findAllTypesForFile(found, subject);
    }
    // "au:...": no AudioUnit format exists here, so nothing describes it.
    if (found.isEmpty()) {
        std::printf("SMOKE: FAIL — no plugin description for %s\n", subject.toRawUTF8());
        return 1;
    }
    // A file may describe several plug-ins; the first one is tested.
    const juce::PluginDescription description = *found[0];

    KVPluginHost host;
    host.prepare(kSmokeRate, kSmokeBlockSize);
    dropPendingRestores(host);

    // The empty state text makes this a load without saved state.
    if (const juce::String problem = loadSync(host, description, {}); problem.isNotEmpty()) {
        std::printf("SMOKE: FAIL — load: %s\n", problem.toRawUTF8());
        return 1;
    }
    std::printf("LOADED: %s [%s]\n", shownName(host).toRawUTF8(), description.pluginFormatName.toRawUTF8());
    std::printf("LATENCY: %d samples (read from the inner instance — defect 7's fix)\n", static_cast<int>(host.latencySamples));
    std::printf("CHANNELS: %d\n", host.outputNames.size());
    if (host.outputNames.isEmpty())
        return fail("bus negotiation produced < 2 channels");
    for (int m = 0; m < host.outputNames.size(); ++m) {
        // Channels past kMaxHostedChannels are printed as 0.00 dB instead of being read from
        // beyond that limit.
        const double db = m < host::kMaxHostedChannels ? host.pmixGainDb[static_cast<std::size_t>(m)].load() : 0.0;
        std::printf("  [%d] %s  (%.2f dB)\n", m, host.outputNames[m].toRawUTF8(), db);
    }
    if (host.outputNames.size() == 1)
        return fail("bus negotiation produced < 2 channels");

    // Set before the capture, so state a carries this gain and the comparison below covers it.
    host.pmixGainDb[0].store(kRoundTripGainDb);
    // Printed but not compared: this instance was not restored from state a, as those of renders 2
    // and 3 are.
    std::printf("RENDER 1: hash=%016llx\n", static_cast<unsigned long long>(smokeRenderHash(host)));

    state::HostedPluginState a;
    host.captureOffMessageThread(a, true);
    if (a.present != 1 || a.stateBlob.empty())
        return fail("captured state is empty");
    std::printf("STATE A: %d bytes, %d gain channels\n", static_cast<int>(a.stateBlob.size()), static_cast<int>(a.pmixGainsDb.size()));

    // State b must come from an instance rebuilt out of a, not from the one that supplied a.
    unloadSync(host);
    if (const juce::String problem = applyStateSync(host, a); problem.isNotEmpty()) {
        std::printf("SMOKE: FAIL — reload: %s\n", problem.toRawUTF8());
        return 1;
    }
    state::HostedPluginState b;
    host.captureOffMessageThread(b, true);
    if (b.stateBlob != a.stateBlob) {
        std::printf("SMOKE: FAIL — state blob round trip NOT byte-equal (%d vs %d bytes)\n",
                    static_cast<int>(a.stateBlob.size()), static_cast<int>(b.stateBlob.size()));
        return 1;
    }
    // Compared as floats: a NaN never equals itself.
    bool gainsKept = b.pmixGainsDb.size() == a.pmixGainsDb.size();
    // The sizes are compared first, so the index stays inside both lists; the first difference
    // ends the loop.
    for (std::size_t i = 0; gainsKept && i < a.pmixGainsDb.size(); ++i)
        gainsKept = a.pmixGainsDb[i] == b.pmixGainsDb[i];
    if (!gainsKept)
        return fail("pmix gains did not survive the round trip");
    std::printf("STATE ROUND TRIP: OK — %d bytes byte-equal after load/save/reload\n", static_cast<int>(a.stateBlob.size()));

    // Each of the two compared renders is the first one after its own restore, so both instances
    // start from the same state with nothing played.
    const std::uint64_t render2 = smokeRenderHash(host);
    unloadSync(host);
    if (applyStateSync(host, a).isNotEmpty())
        return fail("third load failed");
    const std::uint64_t render3 = smokeRenderHash(host);
    std::printf("RENDER 2: hash=%016llx\nRENDER 3: hash=%016llx\n", static_cast<unsigned long long>(render2),
                static_cast<unsigned long long>(render3));
    // Zero means that a render failed. Without this test two failed renders would be equal and
    // pass.
    if (render2 != 0 && render2 == render3) {
        std::printf("RENDER DETERMINISM: OK — two restored renders byte-identical\n");
        std::printf("SMOKE: PASS\n");
        return 0;
    }
    return fail("restored renders are not deterministic");
}

}  // namespace

std::uint64_t smokeRenderHash(KVPluginHost& host)
{
    // The running value is fed into the next call, so the order of blocks and channels is part of
    // the result. In all 24 × 2 × 2048 = 98304 bytes are hashed.
    std::uint64_t h = rt::kFnv1a64Basis;
    for (int b = 0; b < kSmokeBlocks; ++b) {
        host::HostedChain* chain = host.chainForBlock(kSmokeBlockSize);
        if (chain == nullptr)
            return 0;
        bool threw = false;
        // A copy, so the callback gets a pointer to its own variable and not to the loop counter.
        int block = b;
        const bool ran = host.runBlock(*chain, kSmokeBlockSize, smokeMidi, &block, threw);
        if (!ran)
            host.skipBlock();
        // Once a chain was obtained, endBlock is called whether the block ran or was skipped; the
        // early return has to stay below it.
        host.endBlock();
        if (!ran)
            return 0;  // the sum is not to be used: this host cannot render
        constexpr std::size_t bytes = sizeof(float) * kSmokeBlockSize;
        h = rt::fnv1a64Bytes(h, chain->sum.getReadPointer(0), bytes);
        h = rt::fnv1a64Bytes(h, chain->sum.getReadPointer(1), bytes);
    }
    return h;
}

juce::String loadSync(KVPluginHost& host, const juce::PluginDescription& description, const juce::String& stateBase64)
{
    ++host.loadGeneration;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // Stays the answer when no format matches. A match clears it, so that afterwards the text is
    // the format's own or, if that is empty, the general one below.
    juce::String error = "No compatible plug-in format exists for this plug-in";
    for (juce::AudioPluginFormat* format : host.formatManager.getFormats()) {
        if (format->getName() == description.pluginFormatName
            && format->fileMightContainThisPluginType(description.fileOrIdentifier)) {
            error.clear();
            instance = format->createInstanceFromDescription(description, host.sampleRate, host.blockSize, error);
            // The first matching format decides; when it cannot create the instance, no other is
            // tried.
            break;
        }
    }
    if (instance == nullptr) {
        // Set before the snapshot is refreshed. From here shownName takes the name from requested.
        host.loadFailed = true;
        host.refreshStateSnapshot();
        return error.isNotEmpty() ? error : juce::String("plugin instantiation failed");
    }
    juce::PluginDescription filled;
    // The host keeps what the instance says about itself, not the description the caller searched
    // with.
    instance->fillInPluginDescription(filled);
    host.loadedDesc = filled;
    host.loadFailed = false;
    const juce::String result = host.negotiateBuses(instance, stateBase64);
    instance.reset();  // still here when negotiation did not take it
    host.refreshStateSnapshot();
    if (host.onChange)
        host.onChange();
    return result;
}

juce::String applyStateSync(KVPluginHost& host, const state::HostedPluginState& state)
{
    // Refused before anything is touched, so the host keeps its present plug-in and gains.
    if (state.present == 0)
        return "state has no hosted instrument";
    dropPendingRestores(host);
    ++host.loadGeneration;
    host.unloadNow();
    host.setGainsFrom(state);
    // Stored before the load, so that a failed one still leaves the name and state that were asked
    // for.
    host.requested = state;
    // loadSync takes the state as text, so the raw bytes are encoded here.
    const juce::String blob = juce::Base64::toBase64(state.stateBlob.data(), state.stateBlob.size());
    return loadSync(host, KVPluginHost::restoreDescription(state), blob);
}

void unloadSync(KVPluginHost& host)
{
    // Comes first, so that a restore still waiting is dropped before the plug-in is removed.
    dropPendingRestores(host);
    ++host.loadGeneration;
    host.unloadNow();
    host.requested = state::HostedPluginState {};
    host.loadFailed = false;
    host.refreshStateSnapshot();
    // Sets one bit and leaves the others: 1 becomes 3, and 2 stays 2.
    host.changeWatch.dirtyFlags.fetch_or(2);
    if (host.onChange)
        host.onChange();
}

int runSmokeTest(juce::StringArray args)
{
    // Must outlive smoke: the host in there is destroyed on return, while the GUI subsystem is
    // still up.
    const juce::ScopedJuceInitialiser_GUI gui;
    const int status = smoke(args);
    // Output to a pipe is buffered, so the verdict is pushed out before the GUI subsystem shuts
    // down.
    std::fflush(stdout);
    return status;
}

}  // namespace kv6::scan
