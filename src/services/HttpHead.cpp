/*
 * Builds up one answer's status and headers from single lines; each status line discards what came
 * before, so after a redirect or interim answer the last head remains.
 */
#include "services/HttpHead.h"

namespace kv6::net {

HttpHead::Line HttpHead::take(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        lines.clear();
        bytes = 0;
        const std::size_t space = line.find(' ');
        code = 0;
        // "HTTP/1.1 200 OK" gives 200. Reading stops once the code reaches 1000, so "12345" gives
        // 1234 and cannot overflow; without a space it stays 0.
        for (std::size_t i = space == std::string_view::npos ? line.size() : space + 1;
             i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000; ++i)
            code = code * 10 + (line[i] - '0');
        return Line::taken;
    }
    if (line.empty())
        return Line::end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return Line::taken;
    std::string_view value = line.substr(colon + 1);
    // Blanks around a value are no part of it; a stray CR there is dropped with them.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    // "Content-Length: 42" counts 14 + 2 = 16. The check precedes the storing, so a refused line
    // is never kept.
    bytes += colon + value.size();
    if (bytes > maxHeaderBytes)
        return Line::refused;
    lines.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return Line::taken;
}

void HttpHead::clear() noexcept
{
    lines.clear();
    bytes = 0;
    code = 0;
}

}  // namespace kv6::net
