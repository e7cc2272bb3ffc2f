/*
 * Turns text from file names and folders into values the library can compare: drum words into
 * types, paths into lower-case extensions, and folder spellings into one normal form. The
 * normaliser splits a path into components and rebuilds it, while its companion check recognises
 * many finished paths without allocating, so callers can skip the rebuild.
 */
#include "library/core/Names.h"

#include "runtime/Paths.h"

#include <vector>

namespace kv6::lib {

DrumType drumTypeFromName(std::string_view word) noexcept
{
    if (word == "kick")
        return DrumType::Kick;
    if (word == "snare")
        return DrumType::Snare;
    if (word == "hh" || word == "hi-hat")
        return DrumType::Hat;
    if (word == "tom" || word == "toms")
        return DrumType::Tom;
    if (word == "cymbal")
        return DrumType::Cymbal;
    return DrumType::None;
}

std::string libraryLowerExtension(std::string_view path)
{
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    // The slash test keeps a dot in a folder name from counting: "/kits.v2/snare" has its last dot
    // before its last slash and gives nothing, while "/kits/Snare.WAV" gives "wav".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) || dot + 1 == path.size())
        return {};
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool isLibraryAudioExtension(std::string_view extension) noexcept
{
    // Compared exactly, so the caller lowers the case first, as libraryLowerExtension does.
    static constexpr std::string_view kinds[] = {"wav", "wave", "aif",  "aiff", "aifc", "flac",
                                                 "mp3", "ogg",  "m4a", "aac",  "caf"};
    for (const std::string_view k : kinds)
        if (extension == k)
            return true;
    return false;
}

}  // namespace kv6::lib

namespace kv6::ui::library {

namespace {

bool isSeparator(char c) noexcept { return c == '/' || c == '\\'; }

// No separator is needed after the colon, so "C:kits" counts as a drive path and normalises to
// "c:/kits".
bool hasDrivePrefix(std::string_view p) noexcept
{
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

}  // namespace

std::string normalizeFolderPath(std::string_view path)
{
    if (path.empty())
        return {};
    std::string absolute;
    // path is pointed at the text in absolute, which is declared outside this block because the
    // components kept below are views into it.
    if (!isSeparator(path.front()) && !hasDrivePrefix(path)) {
        absolute = core::pathAbsolute(path);
        path = absolute;
        if (path.empty())
            return {};
    }
    std::string root = "/";
    std::size_t at = 0;
    bool foldCase = false, network = false;
    if (hasDrivePrefix(path)) {
        root = std::string(path.substr(0, 2)) + "/";
        at = 2;
        foldCase = true;
    } else if (path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
        root = "//";
        at = 2;
        foldCase = network = true;
    }
    std::vector<std::string_view> kept;
    while (at < path.size()) {
        while (at < path.size() && isSeparator(path[at]))
            ++at;
        std::size_t end = at;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string_view part = path.substr(at, end - at);
        at = end;
        if (part.empty() || part == ".")
            continue;
        // A ".." with nothing left to drop is ignored, so a path cannot climb above its root.
        // "//srv/share/../x" keeps both leading parts and becomes "//srv/share/x".
        if (part == "..") {
            // A network path keeps its server and share.
            if (!kept.empty() && (!network || kept.size() > 2))
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out = root;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    // Folding comes last and covers the root as well: "C:\Kits\.\Old\..\Snare\" is joined as
    // "C:/Kits/Snare" and leaves as "c:/kits/snare".
    if (foldCase)
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Drive paths answer false at the first test, so they take the full normalisation even when
// already in normal form.
bool isNormalFolderPath(std::string_view path) noexcept
{
    if (path.empty() || path.front() != '/')
        return false;
    if (path.size() > 1 && path.back() == '/')
        return false;
    std::size_t start = 1;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' || (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/'))
            return false;
        // A component ends here. In "/a/.." the first ends at index 1 and moves start to 3, and
        // the second is the ".." that fails. For "/" alone the part is empty and passes.
        if (i + 1 == path.size() || path[i + 1] == '/') {
            const std::string_view part = path.substr(start, i + 1 - start);
            if (part == "." || part == "..")
                return false;
            start = i + 2;
        }
    }
    return true;
}

}  // namespace kv6::ui::library
