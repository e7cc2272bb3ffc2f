#pragma once
// Properties of the answer-head reader on whatever lines a server sends, shared by its
// fuzz target and the corpus replay: each line is taken, ends the head or refuses it;
// the headers are exactly the named lines after the last status line, trimmed, within
// the cap; the status has at most four digits.
#include "services/HttpHead.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv6::net::fuzz {

inline bool checkHttpHeadInput(const std::uint8_t* data, std::size_t size)
{
    HttpHead head;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::size_t named = 0;
    while (!rest.empty()) {
        // curl hands over one line at a time, its LF included.
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        const HttpHead::Line got = head.take(line);
        if (got == HttpHead::Line::refused)
            return bare.find(':') != std::string_view::npos;
        if ((got == HttpHead::Line::end) != bare.empty())
            return false;
        if (bare.rfind("HTTP/", 0) == 0)
            named = 0;
        else if (bare.find(':') != std::string_view::npos)
            ++named;
        if (head.headers().size() != named || head.status() < 0 || head.status() > 9999)
            return false;
    }
    std::size_t bytes = 0;
    for (const auto& [name, value] : head.headers()) {
        bytes += name.size() + value.size();
        if (name.find(':') != std::string::npos || value.find('\n') != std::string::npos)
            return false;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        if (!value.empty() && (blank(value.front()) || blank(value.back())))
            return false;
    }
    return bytes <= HttpHead::maxHeaderBytes;
}

}  // namespace kv6::net::fuzz
