/*
 * Turns the coordinator's targets into item strings and gives each item the time and size by which
 * a later run knows it again. A target goes through addItemsOfTarget, which hands single
 * candidates straight to describeBundle and sends folders through findVst3Bundles first. The same
 * name test decides in both places whether a folder is a bundle or a place to search, so the two
 * cannot disagree. No state is kept between calls; results are appended to the caller's lists.
 */
#include "scanner/Discovery.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace kv6::scan {
namespace {

char asciiLower(char c) noexcept
{
    // Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
    // as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowered(std::string text)
{
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

// A bundle's name: something before ".vst3". A folder called just ".vst3" (the user's own
// plug-in folder, ~/.vst3) is a folder to search.
bool hasVst3Suffix(const juce::String& name)
{
    const std::string lowered = asciiLowered(name.toStdString());
    // "a.vst3" has 6 bytes and its last five match; ".vst3" has 5 and fails the length test, which
    // also keeps the subtraction from wrapping on shorter names.
    return lowered.size() > 5 && std::string_view(lowered).substr(lowered.size() - 5) == ".vst3";
}

bool isSymbolicLink(const juce::File& f)
{
    struct stat st {};
    // lstat looks at the link itself; stat would report its target and never show a link.
    return ::lstat(f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The modification time in whole seconds and the size, following links; nothing when
// the path is missing or a folder.
bool measureFile(const juce::File& f, ItemIdentity& out)
{
    struct stat st {};
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    out.mtime = static_cast<std::int64_t>(st.st_mtime);
    out.size = static_cast<std::int64_t>(st.st_size);
    return true;
}

std::string loadBytes(const juce::File& f)
{
    juce::MemoryBlock data;
    if (!f.loadFileAsData(data))
        return {};
    return std::string(static_cast<const char*>(data.getData()), data.getSize());
}

}  // namespace

juce::File fileFromArgument(const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

void findVst3Bundles(const juce::File& folder, juce::Array<juce::File>& results, int depth)
{
    for (const juce::File& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*")) {
        if (hasVst3Suffix(child.getFileName())) {
            if (child.exists())
                results.add(child);
            // Also reached when a link's target is gone, so a bundle name is never searched as a
            // folder.
            continue;
        }
        // A folder at depth 5 still enters its children at depth 6, which enter none.
        if (depth <= 5 && child.isDirectory() && !isSymbolicLink(child))
            findVst3Bundles(child, results, depth + 1);
    }
}

void describeBundle(juce::StringArray& items, int& skipped, const juce::File& candidate)
{
    if (!candidate.exists())
        return;
    const juce::File moduleInfo = candidate.getChildFile("Contents").getChildFile("Resources").getChildFile("moduleinfo.json");
    if (moduleInfo.existsAsFile()) {
        const std::string text = asciiLowered(loadBytes(moduleInfo));
        // Both words are lower case because the text was lowered. A file that cannot be read gives
        // empty text, lacks the key and so stays an item.
        if (text.find("\"sub categories\"") != std::string::npos && text.find("instrument") == std::string::npos) {
            ++skipped;
            return;
        }
    }
    items.add(candidate.getFullPathName());
}

void addItemsOfTarget(const juce::String& target, juce::StringArray& items, int& skipped)
{
    if (target.startsWith("au:")) {
        items.add(target);
        return;
    }
    const juce::File path = fileFromArgument(target);
    // The path's own name, so a trailing "/" changes nothing.
    if (!path.isDirectory() || hasVst3Suffix(path.getFileName())) {
        describeBundle(items, skipped, path);
        return;
    }
    juce::Array<juce::File> bundles;
    findVst3Bundles(path, bundles, 0);
    for (const juce::File& bundle : bundles)
        describeBundle(items, skipped, bundle);
}

ItemIdentity itemIdentity(const juce::String& item)
{
    ItemIdentity identity;
    if (item.startsWith("au:"))
        return identity;
    const juce::File path = fileFromArgument(item);
    juce::File binary = path;
    if (path.isDirectory()) {
        const juce::File contents = path.getChildFile("Contents");
        for (const char* folder : { "x86_64-linux", "MacOS", "x86_64-win", "arm64x-win", "arm64-win" }) {
            const auto files = contents.getChildFile(folder).findChildFiles(juce::File::findFiles, false, "*");
            if (!files.isEmpty()) {
                binary = files.getFirst();
                break;
            }
        }
    }
    // A folder without a binary leaves binary equal to path; measureFile refuses folders, so
    // control falls through to the folder's own time.
    if (measureFile(binary, identity))
        return identity;
    struct stat st {};
    if (path.isDirectory() && ::stat(path.getFullPathName().toRawUTF8(), &st) == 0)
        return { static_cast<std::int64_t>(st.st_mtime), 0 };
    return {};
}

}  // namespace kv6::scan
