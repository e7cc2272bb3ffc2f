#include "ui/zemedit/model/ZemEditSave.h"

#include "runtime/Paths.h"
#include "runtime/Pending.h"

namespace kv6::ui::zemedit::logic {

void makeHexId(std::string& text, std::uint64_t value)
{
    static const char* digits = "0123456789abcdef";
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[value & 15u];
        value >>= 4;
    } while (value != 0);
    while (n > 0)
        text.push_back(buffer[--n]);
}

}  // namespace kv6::ui::zemedit::logic

namespace kv6::ui::zemedit {

SaveResult buildSaveModel(logic::ZemEditViewModel&, const juce::File&, const std::string&)
{
    // Writing a kit from the editor's model comes with the kit editor; nothing is written.
    KV6_PENDING("ui/zemedit");
    SaveResult r;
    r.errorCode = 1;
    r.message = "kit editor not built";
    return r;
}

std::string defaultSavePath(const std::string& source, int, const juce::File& folder)
{
    const std::string stem = core::pathStem(source);
    for (int n = 1; n <= 9999; ++n) {
        const std::string name = stem + "_" + std::to_string(n);
        if (!folder.getChildFile(juce::String::fromUTF8(name.c_str()) + ".zem").exists())
            return name;
    }
    return stem + "_copy";
}

juce::File pickSaveFolder(const juce::String& settingFolder, const juce::File& firstLocation, const juce::File& userZems,
                          const juce::File& unsavedFolder)
{
    const std::string refused = unsavedFolder.getFullPathName().toStdString();
    const auto usable = [&refused](const juce::File& f) {
        return f != juce::File() && logic::isUsableSaveFolder(refused, f.getFullPathName().toStdString());
    };
    if (juce::File::isAbsolutePath(settingFolder) && usable(juce::File(settingFolder)))
        return juce::File(settingFolder);
    if (usable(firstLocation))
        return firstLocation;
    if (usable(userZems))
        return userZems;
    return {};
}

SaveNotice saveFailureNotice(const SaveResult& result, bool noSamples)
{
    // The kit editor's own notice texts come with the kit editor.
    KV6_PENDING("ui/zemedit");
    if (noSamples)
        return {"Cannot save the ZEM", "This zem has no samples to save."};
    return {"Cannot save the ZEM", "The zem could not be saved: " + juce::String::fromUTF8(result.message.c_str())};
}

}  // namespace kv6::ui::zemedit
