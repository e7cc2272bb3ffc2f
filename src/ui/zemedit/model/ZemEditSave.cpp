#include "ui/zemedit/model/ZemEditSave.h"

#include "runtime/Paths.h"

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

std::string makeHexId(const std::string& path, const std::string& kitName)
{
    const std::string key = path.empty() ? "new:" + kitName : "src:" + path;
    std::uint64_t h = 0x14650fb0739d0383ull;
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    std::string text(16, '0');
    static const char* digits = "0123456789abcdef";
    for (int i = 15; i >= 0; --i, h >>= 4)
        text[static_cast<std::size_t>(i)] = digits[h & 15u];
    return text;
}

}  // namespace kv6::ui::zemedit::logic

namespace kv6::ui::zemedit {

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
    if (noSamples)
        return {"Cannot save the ZEM", "This zem has no samples to save."};
    return {"Cannot save the ZEM", "The zem could not be saved: " + juce::String::fromUTF8(result.message.c_str())};
}

}  // namespace kv6::ui::zemedit
