#include "runtime/AppDataFolder.h"

#include "platform/Folders.h"

namespace kv6 {

juce::File appDataFolder()
{
    const juce::File folder = juce::File(juce::String::fromUTF8(platform::userDataFolder().c_str()))
                                  .getChildFile("Kolvaren 6");
    folder.createDirectory();
    return folder;
}

}  // namespace kv6
