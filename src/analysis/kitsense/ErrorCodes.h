#pragma once
// Numbered failures of the model loaders and readers: each throws std::runtime_error whose
// text is "E" and the code in decimal; callers turn the code back into their own message.
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace kv6::kitsense {

// Throws std::runtime_error("E<code>"). Any thread; allocates (the exception's text).
[[noreturn]] inline void throwCode(int code)
{
    throw std::runtime_error("E" + std::to_string(code));
}

// The code of a caught exception: the decimal number after a leading "E" of its text, else 0.
// Any thread; no lock, no allocation.
inline int codeFromError(const std::exception& e) noexcept
{
    const char* text = e.what();
    if (text == nullptr || text[0] != 'E' || text[1] < '0' || text[1] > '9')
        return 0;
    long code = 0;
    for (const char* p = text + 1; *p >= '0' && *p <= '9'; ++p) {
        code = code * 10 + (*p - '0');
        if (code > 0x7fffffffL)
            return 0;
    }
    return static_cast<int>(code);
}

}  // namespace kv6::kitsense
