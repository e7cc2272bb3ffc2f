#pragma once
// Readable, stable names for value-parameterised cases: letters and digits
// as they are, every other byte as _XX.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace roommatch_test {

inline std::string label(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "_%02X", c);
            out += hex;
        }
    }
    return out.empty() ? "_" : out;
}

template <typename Allocator>
std::string label(const std::vector<std::string, Allocator>& words)
{
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : "__") + label(w);
    return out.empty() ? "_" : out;
}

}  // namespace roommatch_test
