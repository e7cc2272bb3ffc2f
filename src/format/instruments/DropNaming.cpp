/*
 * Derives a new kit's name and drum class from the paths of its source files. Both results lean on
 * sharedParentFolder: naming tries that folder first and then the common part of the file stems,
 * while the class is voted on by the files first and taken from the folder only when the vote
 * decides nothing.
 */
#include "format/instruments/DropNaming.h"

#include <algorithm>
#include <array>

#include "format/instruments/DrumClassGuess.h"
#include "runtime/Paths.h"

namespace kv6::core {

namespace {

std::string dropLastComponent(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool dropTrailingJunk(char c) noexcept { return c == ' ' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9'); }

}  // namespace

// The direct parents must be identical, not merely related: "k/a.wav" and "k/b/c.wav" have the
// parents "k" and "k/b", so the result is empty. A path without a separator also makes it empty.
std::string sharedParentFolder(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return {};
    const std::size_t cut = paths.front().find_last_of("/\\");
    if (cut == std::string::npos)
        return {};
    const std::string folder = paths.front().substr(0, cut);
    for (const std::string& p : paths) {
        const std::size_t c = p.find_last_of("/\\");
        if (c == std::string::npos || p.compare(0, c, folder) != 0 || c != folder.size())
            return {};
    }
    return folder;
}

std::string dropKitName(const std::vector<std::string>& sources)
{
    const std::string folder = sharedParentFolder(sources);
    if (!folder.empty()) {
        std::string last = dropLastComponent(folder);
        // A folder such as "a/", from "a//x.wav", has an empty last component; naming then goes on
        // with the stems.
        if (!last.empty())
            return last;
    }
    std::string prefix;
    if (!sources.empty()) {
        prefix = pathStem(sources.front());
        for (const std::string& s : sources) {
            const std::string stem = pathStem(s);
            std::size_t n = 0;
            while (n < prefix.size() && n < stem.size() && prefix[n] == stem[n])
                ++n;
            // The prefix can only shrink: "Kick 01" and "Kick 02" leave "Kick 0", which the
            // trimming below cuts to "Kick".
            prefix.resize(n);
        }
    }
    while (!prefix.empty() && dropTrailingJunk(prefix.back()))
        prefix.pop_back();
    const std::size_t start = prefix.find_first_not_of(' ');
    prefix = start == std::string::npos ? std::string() : prefix.substr(start);
    return prefix.empty() ? std::string("Dropped Samples") : prefix;
}

int dropDrumClass(const std::vector<std::string>& sources)
{
    std::array<int, 5> counts{};
    for (const std::string& s : sources) {
        // A guess of 5 names no class and casts no vote.
        const int c = lib::guessDrumClass(s);
        if (c >= 0 && c <= 4)
            ++counts[static_cast<std::size_t>(c)];
    }
    const auto top = std::max_element(counts.begin(), counts.end());
    if (*top > 0 && std::count(counts.begin(), counts.end(), *top) == 1)
        return static_cast<int>(top - counts.begin());
    const std::string name = dropLastComponent(sharedParentFolder(sources));
    return name.empty() ? 5 : guessDrumClassFromName(name);
}

}  // namespace kv6::core
