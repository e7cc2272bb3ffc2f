#pragma once
// The child's output protocol as the coordinator reads it, shared by its fuzz target and
// the corpus replay test.
#include "scanner/ChildModes.h"

#include <string>

namespace kv6::scan::fuzz {

// The protocol text of descriptions, as a "--scan-file" child prints it.
inline std::string protocolText(const juce::OwnedArray<juce::PluginDescription>& descriptions)
{
    std::string out;
    for (const auto* description : descriptions)
        if (const auto xml = description->createXml())
            out += xml->toString().toStdString() + "\n";
    return out + "KV6SCAN-END " + std::to_string(descriptions.size()) + "\n";
}

// Whatever a child prints: the descriptions found, printed again as a child would, read
// back to the same descriptions and the end line. Limit: one description per element.
inline bool checkChildOutputInput(const std::uint8_t* data, std::size_t size)
{
    const std::string output(reinterpret_cast<const char*>(data), size);
    juce::OwnedArray<juce::PluginDescription> found;
    bool endLine = false;
    readChildOutput(output, found, endLine);
    if (endLine != (output.find("KV6SCAN-END") != std::string::npos))
        return false;
    const std::string once = protocolText(found);
    juce::OwnedArray<juce::PluginDescription> again;
    bool againEnd = false;
    readChildOutput(once, again, againEnd);
    return againEnd && again.size() == found.size() && protocolText(again) == once;
}

}  // namespace kv6::scan::fuzz
