/*
 * Checks a stored block's 16-byte header field by field, then hands the payload to the map-state
 * apply and passes its outcome on. Each check relies on the ones before it.
 */
#include "processor/ara/AraTrackState.h"

#include "state/restore/MapChunkApply.h"

#include <cstring>

namespace kv6::araside {

namespace {

// Starts at the last byte, so 01 02 reads as 0x0201 whatever the machine's byte order.
std::uint64_t readLe(const std::uint8_t* p, int bytes) noexcept
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace

void checkStateHeader(StateHeaderResult& result, map::MapSession& session, const std::uint8_t* data,
                      std::size_t size)
{
    result = StateHeaderResult{};
    const auto fail = [&result](std::uint8_t code, std::string text) {
        result.ok = false;
        result.code = code;
        result.text = std::move(text);
    };
    if (data == nullptr || size < 16)
        return fail(1, "state shorter than its header");
    if (std::memcmp(data, "KV6S", 4) != 0)
        return fail(2, "not a KV6S state block");
    const auto version = static_cast<std::uint32_t>(readLe(data + 4, 4));
    if (version != 1)
        return fail(3, "KV6S version " + std::to_string(version));
    const std::uint64_t length = readLe(data + 8, 8);
    // The size was found to be at least 16, so the subtraction cannot wrap; adding 16 to a length
    // near the 64-bit limit would.
    if (length > size - 16)
        return fail(4, "payload length exceeds the block");
    state::MapChunkResult applied;
    state::applyMapChunk(applied, session, data + 16, static_cast<std::size_t>(length));
    result.ok = applied.ok != 0;
    result.code = result.ok ? 0 : applied.code;
    result.text = result.ok ? std::string() : applied.message;
}

}  // namespace kv6::araside
