#include "library/core/Names.h"

#include "runtime/Paths.h"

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
    static constexpr std::string_view kinds[] = {"wav", "wave", "aif",  "aiff", "aifc", "flac",
                                                 "mp3", "ogg",  "m4a", "aac",  "caf"};
    for (const std::string_view k : kinds)
        if (extension == k)
            return true;
    return false;
}

}  // namespace kv6::lib

namespace kv6::ui::library {

std::string normalizeFolderPath(std::string_view path)
{
    if (path.empty())
        return {};
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    if (!separator(path.front()))
        return core::pathAbsolute(path);
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (!separator(c))
            out += c;
        else if (out.empty() || out.back() != '/')
            out += '/';
    }
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool isNormalFolderPath(std::string_view path) noexcept
{
    if (path.empty() || path.front() != '/')
        return false;
    if (path.size() > 1 && path.back() == '/')
        return false;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\' || (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/'))
            return false;
    return true;
}

}  // namespace kv6::ui::library
