#pragma once
// The head of an HTTP answer as curl hands it over, a line at a time: the status of the
// last status line and the header lines after it. A server decides how many lines it
// sends, so the head is capped; past the cap it is refused and the request ends.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv6::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpHead {
public:
    // Names and values of one answer's headers together, far above any real answer's.
    static constexpr std::size_t maxHeaderBytes = 256 * 1024;

    enum class Line { taken, end, refused };

    // One line as curl passes it (its CR LF included or not). A status line ("HTTP/...")
    // starts a new answer: an interim 1xx answer's headers are not the final one's. An
    // empty line is the end of a head. Any thread that owns the object; allocates.
    Line take(std::string_view line);
    void clear() noexcept;

    // The last status line's code (at most four digits read), 0 before one.
    int status() const noexcept { return code; }
    const HttpHeaders& headers() const noexcept { return lines; }

private:
    HttpHeaders lines;
    std::size_t bytes = 0;
    int code = 0;
};

}  // namespace kv6::net
