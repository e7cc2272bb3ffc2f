/*
 * Checks and repairs UTF-8 by walking the bytes from sequence to sequence. Both public functions
 * rely on sequenceAt, which returns a length to step over or 0 for a bad byte.
 */
#include "runtime/Utf8.h"

namespace kv6::core {
namespace {

// The length of the well-formed sequence at b[i], 0 when none starts there.
std::size_t sequenceAt(std::string_view b, std::size_t i) noexcept
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(b[i + k]); };
    const unsigned char c = at(0);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would form a
        // surrogate, so ED A0 80 is refused.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so at(1) is not read past the end of a cut-off sequence.
    if (b.size() - i < n || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((at(k) & 0xC0) != 0x80)
            return 0;
    return n;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) noexcept
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string wellFormedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceAt(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped: E2 82 41 becomes two U+FFFD and then "A".
            ++i;
        } else {
            out.append(bytes.data() + i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace kv6::core
