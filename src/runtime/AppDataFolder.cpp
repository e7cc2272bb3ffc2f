#include "runtime/AppDataFolder.h"

#include "runtime/Paths.h"

namespace kv6 {

juce::File appDataFolder()
{
    const juce::File folder(juce::String::fromUTF8(core::dataFolder().c_str()));
    folder.createDirectory();
    return folder;
}

}  // namespace kv6
