#pragma once
// FNV-1a, 64 and 32 bits: the cheap hash behind cache keys, fingerprints and the
// recorded digests of renders. The byte forms hash bytes in memory order (the
// target is little-endian, so a value's lowest byte first); the word forms take a
// whole word in one step, which is not the same hash as its bytes.
// Every function here may be called from any thread, is wait-free and allocates nothing.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kv6::rt {

inline constexpr std::uint64_t kFnv1a64Basis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ull;
inline constexpr std::uint32_t kFnv1a32Basis = 0x811c9dc5u;
inline constexpr std::uint32_t kFnv1a32Prime = 16777619u;

// One step over a whole word.
constexpr std::uint64_t fnv1a64Mix(std::uint64_t h, std::uint64_t word) noexcept { return (h ^ word) * kFnv1a64Prime; }
constexpr std::uint32_t fnv1a32Mix(std::uint32_t h, std::uint32_t word) noexcept { return (h ^ word) * kFnv1a32Prime; }

// Continues `h` over `size` bytes. A hash fed in pieces equals the hash of the pieces joined.
inline std::uint64_t fnv1a64Bytes(std::uint64_t h, const void* data, std::size_t size) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        h = fnv1a64Mix(h, p[i]);
    return h;
}

inline std::uint32_t fnv1a32Bytes(std::uint32_t h, const void* data, std::size_t size) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        h = fnv1a32Mix(h, p[i]);
    return h;
}

// Fed piece by piece; each value goes in as its bytes. Word is std::uint64_t or
// std::uint32_t: use Fnv1a64 or Fnv1a32.
template <class Word>
struct Fnv1aFeed {
    static_assert(std::is_same_v<Word, std::uint64_t> || std::is_same_v<Word, std::uint32_t>);
    Word state = static_cast<Word>(sizeof(Word) == 8 ? kFnv1a64Basis : kFnv1a32Basis);

    void bytes(const void* data, std::size_t n) noexcept
    {
        if constexpr (sizeof(Word) == 8)
            state = fnv1a64Bytes(state, data, n);
        else
            state = fnv1a32Bytes(state, data, n);
    }
    void f64(double v) noexcept { bytes(&v, sizeof v); }
    void u64(std::uint64_t v) noexcept { bytes(&v, sizeof v); }
    void i64(std::int64_t v) noexcept { bytes(&v, sizeof v); }
    void i32(std::int32_t v) noexcept { bytes(&v, sizeof v); }
};

using Fnv1a64 = Fnv1aFeed<std::uint64_t>;
using Fnv1a32 = Fnv1aFeed<std::uint32_t>;

}  // namespace kv6::rt
