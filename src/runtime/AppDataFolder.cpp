/*
 * Builds the per-user paths from core::dataFolder(), decoding them as UTF-8 so non-ASCII folder
 * names survive; appDataFolder alone also creates its folder.
 */
#include "runtime/AppDataFolder.h"

#include "runtime/Paths.h"

namespace kv6 {

juce::File appDataFolder()
{
    const juce::File folder(juce::String::fromUTF8(core::dataFolder().c_str()));
    folder.createDirectory();
    return folder;
}

juce::File zemFilesFolder()
{
    return juce::File(juce::String::fromUTF8(core::pathJoin(core::dataFolder(), "Zem Files").c_str()));
}

juce::File morphFilesFolder()
{
    return juce::File(juce::String::fromUTF8(core::pathJoin(core::dataFolder(), "Morph Files").c_str()));
}

}  // namespace kv6
