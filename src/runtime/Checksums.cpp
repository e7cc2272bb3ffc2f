/*
 * Computes the CRC-32C, CRC-32/IEEE, BLAKE2b and SHA-256 values of byte ranges. CRC-32C and
 * SHA-256 have two implementations, processor instructions and portable code; a processor check
 * cached on first use and a process-wide atomic override decide between them, so both must keep
 * the same state format and give the same result. The one-shot CRC functions wrap the running ones
 * with the start value and the final inversion. A SHA-256 object passes its input through a
 * 64-byte buffer into the chosen compression function, and finish must come last because it pads
 * that buffer.
 */
#include "runtime/Checksums.h"

#include "runtime/Bytes.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#include <nmmintrin.h>
#define KV6_HAVE_X86 1
#else
#define KV6_HAVE_X86 0
#endif

namespace kv6::fmt {
namespace {

// Eight 256-entry tables for slicing-by-8 over one reflected polynomial.
struct SlicingTables {
    // t[k][b] is the register left by byte b followed by k zero bytes, starting from zero. That
    // lets update look up eight bytes independently and XOR the results.
    std::uint32_t t[8][256];

    // Runs the eight bit steps for each byte value. For b = 128, seven shifts bring the set bit to
    // position 0 and the eighth step XORs in the polynomial, so t[0][128] equals poly.
    explicit SlicingTables(std::uint32_t poly) noexcept
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? (c >> 1) ^ poly : c >> 1;
            t[0][i] = c;
        }
        // Each table pushes one more zero byte through the previous one, so t[0] must be complete
        // and k must rise.
        for (int k = 1; k < 8; ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }

    std::uint32_t update(std::uint32_t crc, const std::uint8_t* p, std::size_t n) const noexcept
    {
        while (n >= 8) {
            // The register is 32 bits wide, so it mixes with the first four bytes only. The
            // little-endian read pairs its low byte with p[0], as the byte-wise loop below does.
            const std::uint32_t lo = crc ^ core::readLe32(p);
            const std::uint32_t hi = core::readLe32(p + 4);
            // The table index is the number of bytes still to follow in the group: p[0] has seven
            // after it and uses t[7], p[7] has none and uses t[0].
            crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24]
                ^ t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
            p += 8;
            n -= 8;
        }
        // Handles the last 0 to 7 bytes; with nothing left the register comes back unchanged.
        while (n-- > 0)
            crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
        return crc;
    }
};

const SlicingTables& castagnoliTables() noexcept
{
    // Built on first use; initialisation of a local static is thread-safe. One set of tables takes
    // 8 KiB.
    static const SlicingTables tables(0x82F63B78u);
    return tables;
}

const SlicingTables& ieeeTables() noexcept
{
    static const SlicingTables tables(0xEDB88320u);
    return tables;
}

bool detectSse42() noexcept
{
#if KV6_HAVE_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 is not reported: counts as no SSE4.2.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ecx & (1u << 20)) != 0;
#else
    return false;
#endif
}

// Relaxed access is enough for this value, since no other data is published through it.
std::atomic<int> forcedPath { static_cast<int>(Crc32cPath::Auto) };

}  // namespace

bool crc32cHardwareAvailable() noexcept
{
    static const bool available = detectSse42();
    return available;
}

bool forceCrc32cPath(Crc32cPath path) noexcept
{
    // A refusal leaves the earlier choice in force.
    if (path == Crc32cPath::Hardware && !crc32cHardwareAvailable())
        return false;
    forcedPath.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

std::uint32_t crc32cUpdateTable(std::uint32_t running, const void* bytes, std::size_t length) noexcept
{
    return castagnoliTables().update(running, static_cast<const std::uint8_t*>(bytes), length);
}

#if KV6_HAVE_X86
// The target attribute allows SSE4.2 instructions in this function alone, while the rest can be
// built for older processors. Call it only after the processor check, or the instruction may be
// illegal.
__attribute__((target("sse4.2"))) static std::uint32_t crc32cSse42(std::uint32_t running, const std::uint8_t* p,
                                                                   std::size_t n) noexcept
{
    std::uint64_t crc = running;
    while (n >= 8) {
        std::uint64_t word;
        // memcpy makes the read valid at any alignment of p.
        std::memcpy(&word, p, 8);
        crc = _mm_crc32_u64(crc, word);
        p += 8;
        n -= 8;
    }
    // The instruction leaves the upper 32 bits zero, so the narrowing loses nothing.
    auto c = static_cast<std::uint32_t>(crc);
    while (n-- > 0)
        c = _mm_crc32_u8(c, *p++);
    return c;
}
#endif

// Ignores the forced path and falls back to the tables, so it can be called on any processor.
std::uint32_t crc32cUpdateHardware(std::uint32_t running, const void* bytes, std::size_t length) noexcept
{
#if KV6_HAVE_X86
    if (crc32cHardwareAvailable())
        return crc32cSse42(running, static_cast<const std::uint8_t*>(bytes), length);
#endif
    return crc32cUpdateTable(running, bytes, length);
}

std::uint32_t crc32cUpdate(std::uint32_t running, const void* bytes, std::size_t length) noexcept
{
    const auto path = static_cast<Crc32cPath>(forcedPath.load(std::memory_order_relaxed));
    if (path == Crc32cPath::Table || (path == Crc32cPath::Auto && !crc32cHardwareAvailable()))
        return crc32cUpdateTable(running, bytes, length);
    return crc32cUpdateHardware(running, bytes, length);
}

std::uint32_t crc32c(const void* bytes, std::size_t length) noexcept
{
    return ~crc32cUpdate(0xFFFFFFFFu, bytes, length);
}

std::uint32_t crc32IeeeUpdate(std::uint32_t running, const void* bytes, std::size_t length) noexcept
{
    // There is no hardware choice here: the SSE4.2 instruction has the Castagnoli polynomial built
    // in and cannot compute this CRC.
    return ieeeTables().update(running, static_cast<const std::uint8_t*>(bytes), length);
}

std::uint32_t crc32Ieee(const void* bytes, std::size_t length) noexcept
{
    // Empty input leaves the start value as it is, so the result is ~0xFFFFFFFF = 0.
    return ~crc32IeeeUpdate(0xFFFFFFFFu, bytes, length);
}

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> blake2b(const void* bytes, std::size_t length) noexcept
{
    static_assert(N >= crypto_generichash_BYTES_MIN && N <= crypto_generichash_BYTES_MAX);
    std::array<std::uint8_t, N> out {};
    // Stands in for the input pointer at length 0, so bytes may be null then.
    static const std::uint8_t empty = 0;
    // Picks the fastest BLAKE2b code once; safe to call from many threads.
    [[maybe_unused]] static const int sodiumReady = sodium_init();
    // crypto_generichash is BLAKE2b; it cannot fail for these sizes and no key.
    crypto_generichash(out.data(), N, length ? static_cast<const unsigned char*>(bytes) : &empty, length, nullptr, 0);
    return out;
}
}  // namespace

std::array<std::uint8_t, 16> blake2b128(const void* bytes, std::size_t length) noexcept
{
    return blake2b<16>(bytes, length);
}

std::array<std::uint8_t, 32> blake2b256(const void* bytes, std::size_t length) noexcept
{
    return blake2b<32>(bytes, length);
}

}  // namespace kv6::fmt

namespace kv6::core {
namespace {

constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31; with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) noexcept { return (x >> n) | (x << (32 - n)); }

// SHA-256 reads its words big-endian whatever the host order: bytes 61 62 63 80 give 0x61626380.
std::uint32_t readBe32(const std::uint8_t* p) noexcept
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16)
         | (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

void compressSoftware(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) noexcept
{
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = readBe32(data + 4 * i);
        // Word i needs word i - 2, so the schedule has to be filled in rising order.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const std::uint32_t ch = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
            const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = s0 + maj;
            // The order matters: each variable is copied on before it is overwritten, and e takes
            // the old d before d changes.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the working variables to the old state chains this block to those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if KV6_HAVE_X86
// The SHA extensions keep the state as two registers, ABEF and CDGH; sha256rnds2 runs
// two rounds, and sha256msg1/msg2 extend the message schedule four words at a time.
__attribute__((target("sha,sse4.1"))) void compressShaNi(std::uint32_t state[8], const std::uint8_t* data,
                                                         std::size_t blocks) noexcept
{
    // Reverses the bytes within each 32-bit lane, the vector form of readBe32.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The register names list lanes from highest to lowest, so dcba holds state[0] in its lowest
    // lane. The shuffles below regroup the words into the order the round instruction expects.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];  // the last sixteen schedule words, group g in w[g % 4]
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            } else {
                // W[t-16] + s0(W[t-15]) + W[t-7], then + s1(W[t-2]).
                m = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                // Picks W[t-7] to W[t-4] out of the two newest groups. For g = 4, t is 16 and the
                // words are 9 to 12.
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(m, w[(g + 3) & 3]);
            }
            w[g & 3] = m;
            __m128i wk = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
            // After two rounds the old ABEF is the new CDGH, so only the other half is computed.
            // The two variables swap roles here and swap back in the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // The round instruction reads the two low lanes only, so the upper two words move down
            // for the next two rounds.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}
#endif

bool detectShaNi() noexcept
{
#if KV6_HAVE_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    // Tested before the leaf 7 query, which overwrites ecx. The byte shuffle and alignr steps need
    // SSSE3, the blend SSE4.1.
    const bool sse41 = (ecx & (1u << 19)) != 0 && (ecx & (1u << 9)) != 0;  // SSE4.1 and SSSE3
    // __get_cpuid_count returns 0 when leaf 7 is beyond the highest one reported.
    if (!sse41 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ebx & (1u << 29)) != 0;
#else
    return false;
#endif
}

std::atomic<int> forcedSha256Path { static_cast<int>(Sha256Path::Auto) };

}  // namespace

bool sha256HardwareAvailable() noexcept
{
    static const bool available = detectShaNi();
    return available;
}

bool forceSha256Path(Sha256Path path) noexcept
{
    if (path == Sha256Path::Hardware && !sha256HardwareAvailable())
        return false;
    forcedSha256Path.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

Sha256::Sha256() noexcept
    : state { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
{
}

// The path is read on every call, so a forced change can take effect in the middle of a message.
// That works because both functions keep state in the same a to h order.
void Sha256::compress(const std::uint8_t* data, std::size_t blocks) noexcept
{
#if KV6_HAVE_X86
    if (static_cast<Sha256Path>(forcedSha256Path.load(std::memory_order_relaxed)) != Sha256Path::Software
        && sha256HardwareAvailable()) {
        compressShaNi(state, data, blocks);
        return;
    }
#endif
    compressSoftware(state, data, blocks);
}

void Sha256::update(const void* bytes, std::size_t length) noexcept
{
    if (length == 0)
        return;
    auto p = static_cast<const std::uint8_t*>(bytes);
    byteCount += length;
    // A partly filled buffer is completed first to keep the bytes in order. With 60 bytes held and
    // 200 arriving, 4 complete the block, 192 are compressed straight from the input and 4 stay
    // buffered.
    if (blockFill > 0) {
        const std::size_t take = std::min<std::size_t>(64 - blockFill, length);
        std::memcpy(block + blockFill, p, take);
        blockFill += static_cast<std::uint32_t>(take);
        p += take;
        length -= take;
        if (blockFill < 64)
            return;
        compress(block);
        blockFill = 0;
    }
    if (length >= 64) {
        const std::size_t blocks = length / 64;
        compress(p, blocks);
        p += blocks * 64;
        length -= blocks * 64;
    }
    // The buffer is empty at this point, so the rest, at most 63 bytes, goes to its start.
    if (length > 0) {
        std::memcpy(block, p, length);
        blockFill = static_cast<std::uint32_t>(length);
    }
}

std::array<std::uint8_t, 32> Sha256::finish() noexcept
{
    const std::uint64_t bitLength = byteCount * 8;
    // At most 63 bytes are buffered between calls, so the marker byte fits.
    block[blockFill++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte message fills 56 with the marker and
    // ends in one block; a 56-byte message fills 57 and needs a second.
    if (blockFill > 56) {
        std::memset(block + blockFill, 0, 64 - blockFill);
        compress(block);
        blockFill = 0;
    }
    std::memset(block + blockFill, 0, 56 - blockFill);
    // Stores the bit count big-endian: a 3-byte message has 24 bits, so block[63] becomes 0x18 and
    // the seven bytes before it 0.
    for (int i = 0; i < 8; ++i)
        block[56 + i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
    compress(block);
    blockFill = 0;

    std::array<std::uint8_t, 32> digest {};
    // Writes the words big-endian, so the digest bytes don't depend on the host's byte order.
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
    }
    return digest;
}

std::array<std::uint8_t, 32> sha256(const void* bytes, std::size_t length) noexcept
{
    Sha256 s;
    s.update(bytes, length);
    return s.finish();
}

}  // namespace kv6::core
