/*
 * Builds the labels in passes over whole lists, each pass judging clashes on the finished result
 * of the one before, and returns them in the order of the paths.
 */
#include "ui/library/FolderLabels.h"

#include "runtime/Paths.h"

namespace kv6::ui::library {

namespace {

std::string stripSeparators(std::string path)
{
    // Stops at one character, so a bare "/" survives and does not turn into an empty label.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

std::string plainLabel(const std::string& path)
{
    const std::string stripped = stripSeparators(path);
    const std::string name = core::pathFileName(stripped);
    return name.empty() || name == stripped ? stripped : name;
}

template <typename Labels>
bool shared(const Labels& labels, std::size_t i)
{
    for (std::size_t j = 0; j < labels.size(); ++j)
        if (j != i && labels[j] == labels[i])
            return true;
    return false;
}

}  // namespace

std::vector<juce::String> folderLabels(const std::vector<std::string>& paths)
{
    std::vector<std::string> labels;
    labels.reserve(paths.size());
    for (const auto& p : paths)
        labels.push_back(plainLabel(p));
    std::vector<std::string> named = labels;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Tests `labels`, which this loop leaves alone: renaming in place would hide the clash
        // from the later twin. "/x/Kits" and "/y/Kits" become "Kits (x)" and "Kits (y)".
        if (!shared(labels, i))
            continue;
        const std::string stripped = stripSeparators(paths[i]);
        const auto cut = stripped.find_last_of("/\\");
        const std::string parent = cut == std::string::npos ? std::string() : stripped.substr(0, cut);
        // A folder directly under "/" has an empty parent here and keeps its bare name.
        if (!parent.empty())
            named[i] = labels[i] + " (" + plainLabel(parent) + ")";
    }
    std::vector<juce::String> out;
    out.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        out.push_back(juce::String::fromUTF8((shared(named, i) ? paths[i] : named[i]).c_str()));
    return out;
}

}  // namespace kv6::ui::library
