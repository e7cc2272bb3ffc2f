#pragma once
// The order of the library's 16-byte identifiers (digests and ids): bytes compared as
// unsigned values, the first difference decides. Sorted id tables are searched with it.
#include <cstdint>

namespace kv6::lib {

// -1, 0 or +1. Any thread, wait-free.
inline int compareId16(const std::uint8_t* a, const std::uint8_t* b) noexcept
{
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace kv6::lib
