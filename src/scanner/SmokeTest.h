#pragma once
// "--smoke": the hosting self-test. kv6scan carries the application's plug-in host and proves
// with it that a plug-in loads, negotiates its buses, renders a fixed MIDI pattern, keeps its
// state byte for byte through a save and reload, and renders the same twice after a restore.
// One line per step on standard output; the last is "SMOKE: PASS" or "SMOKE: FAIL — ...".
//
// Everything runs on the thread that called runSmokeTest, which is the message thread, so the
// host's message-thread operations run directly; no audio device is opened.
#include "hosting/KVPluginHost.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv6::scan {

// Runs the self-test with the arguments left after "--smoke"; 0 when it passes, 1 when it
// fails. Main thread; initialises and shuts down JUCE's GUI subsystem itself.
int runSmokeTest(juce::StringArray args);

// The 64-bit FNV-1a hash of 24 blocks of 512 samples of the host's live chain (left then
// right channel of the stereo sum, as bytes, per block) with the test's MIDI pattern, run
// through the audio thread's own block function; 0 when the host cannot render. Message thread
// (it stands in for the audio thread); no allocation.
std::uint64_t smokeRenderHash(KVPluginHost& host);

// The synchronous counterparts of the host's asynchronous load, restore and removal, for the
// self-test alone. "" on success, else the reason. Message thread; allocate; call the plug-in.
juce::String loadSync(KVPluginHost& host, const juce::PluginDescription& description, const juce::String& stateBase64);
juce::String applyStateSync(KVPluginHost& host, const state::HostedPluginState& state);
void unloadSync(KVPluginHost& host);

}  // namespace kv6::scan
