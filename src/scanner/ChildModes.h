#pragma once
// The two child modes of kv6scan and the protocol between child and coordinator.
// A "--scan-file" child prints, on standard output:
//   for each description: juce::PluginDescription::createXml as text (XML declaration,
//   CR LF, 60-column wrap), then a line feed;
//   then "KV6SCAN-END <number of descriptions>\n".
// Plug-in code shares the child's process, and whatever it prints would land in the
// protocol: before any plug-in code runs, the child keeps a copy of its standard output for
// the protocol and points descriptor 1 at standard error, so plug-in output can neither fake
// the end line nor add descriptions.
#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace kv6::scan {

// "--scan-file": describes one item (a VST3 path, or "au:" and an AudioUnit identifier),
// prints the result and ends the process with status 0 (descriptions found) or 2 (none).
// Never returns. Main thread.
[[noreturn]] void scanOneItem(const juce::String& item);

// "--list-au": prints every AudioUnit identifier, one a line, and returns 0. On Linux there
// is no AudioUnit format, so it prints nothing.
int listAudioUnits();

// Writes the descriptions and the end line to the protocol output, flushes, and ends the
// process at once (_Exit, no clean-up, the plug-in never unloaded): 0 when there was at
// least one description, 2 when none. Main thread.
[[noreturn]] void printScanResult(const juce::OwnedArray<juce::PluginDescription>& descriptions);

// The coordinator's reading of a child's output: every "<PLUGIN " ... "/>" element that
// parses into a description is appended to found, in order; endLine tells whether the
// bytes "KV6SCAN-END" occur anywhere. Main thread (it builds JUCE XML); allocates.
void readChildOutput(const std::string& output, juce::OwnedArray<juce::PluginDescription>& found, bool& endLine);

}  // namespace kv6::scan
