/*
 * Maps drum words to types by exact match and brings folder paths to one spelling, so that
 * locations can be compared as text.
 */
#include "library/Names.h"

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

}  // namespace kv6::lib

namespace kv6::ui::library {

std::string normalizeFolderPath(std::string_view path)
{
    if (path.empty())
        return {};
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    // Only paths that start with a separator are collapsed below; others are returned just as
    // pathAbsolute gives them.
    if (!separator(path.front()))
        return core::pathAbsolute(path);
    std::string out;
    out.reserve(path.size());
    // "/a//b/" becomes "/a/b/" here and loses its last slash below, while "//" ends as "/".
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

}  // namespace kv6::ui::library
