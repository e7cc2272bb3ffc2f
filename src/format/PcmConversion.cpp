/*
 * Converts packed little-endian PCM samples to floats, interleaved or split by channel, and packs
 * two planes of 24-bit integers into stereo bytes. Small per-sample converters define the values,
 * and template loops apply them for a given width. On x86, stereo 24-bit data first goes through
 * SSSE3 loops that take four frames per step and return how many frames they did; the scalar loops
 * go on from that frame.
 */
#include "format/PcmConversion.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV6_PCM_SSSE3 1
#endif

namespace kv6::fmt {
namespace {

// The exact value definitions; kept in one place so both entry points agree.
inline float from16(const std::uint8_t* p) noexcept {
    // Joined unsigned, then reread as signed: bytes 00 80 give 0x8000, which is -32768 and
    // converts to about -1.00003, while FF 7F gives exactly 1.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<float>(v) / 32767.0f;
}

inline float from24(const std::uint8_t* p) noexcept {
    // The three bytes in the top of a 32-bit word: exact in a float, then an
    // exact power-of-two scale.
    const auto word = static_cast<std::int32_t>((std::uint32_t(p[2]) << 24) | (std::uint32_t(p[1]) << 16) |
                                                (std::uint32_t(p[0]) << 8));
    // The low byte is zero, so at most 24 significant bits remain and the cast does not round.
    // Bytes 00 00 40 give 0x40000000, which scales to 0.5; 00 00 80 gives -1.
    return static_cast<float>(word) * 0x1p-31f;
}

// The same value from a four-byte load whose top byte belongs to the next
// sample: only for samples that are not the last in the buffer.
inline float from24Wide(const std::uint8_t* p) noexcept {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return static_cast<float>(static_cast<std::int32_t>(word << 8)) * 0x1p-31f;
}

inline float from32(const std::uint8_t* p) noexcept {
    float f;
    // The bits are copied without clamping, so NaN, infinities and values beyond 1 pass through.
    // memcpy also allows p to be unaligned.
    std::memcpy(&f, p, sizeof f);
    return f;
}

template <float (*Convert)(const std::uint8_t*) noexcept, std::size_t Width>
void convertRun(const std::uint8_t* bytes, std::size_t count, float* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = Convert(bytes + i * Width);
}

void convertRun24(const std::uint8_t* bytes, std::size_t count, float* out) noexcept {
    if (count == 0) return;
    // For three samples, the wide loads read bytes 0 to 3 and 3 to 6, and the last sample reads 6
    // to 8, so the nine bytes are not overrun.
    for (std::size_t i = 0; i + 1 < count; ++i) out[i] = from24Wide(bytes + i * 3);
    out[count - 1] = from24(bytes + (count - 1) * 3);
}

// Frames [first, end) of the packed bytes into out[c][k].
template <float (*Convert)(const std::uint8_t*) noexcept, std::size_t Width>
void convertChannels(const std::uint8_t* bytes, std::uint32_t channels, std::size_t first, std::size_t end,
                     float* const* out, std::uint32_t used) noexcept {
    // Steps over all channels of a frame, also those not wanted: six 16-bit channels give 12 bytes
    // even when used is 2.
    const std::size_t stride = std::size_t(channels) * Width;
    if (channels == 2 && used == 2) {
        float* l = out[0];
        float* r = out[1];
        for (std::size_t k = first; k < end; ++k) {
            l[k] = Convert(bytes + k * stride);
            r[k] = Convert(bytes + k * stride + Width);
        }
        return;
    }
    for (std::uint32_t c = 0; c < used; ++c) {
        float* dst = out[c];
        const std::uint8_t* src = bytes + std::size_t(c) * Width;
        for (std::size_t k = first; k < end; ++k) dst[k] = Convert(src + k * stride);
    }
}

#if KV6_PCM_SSSE3
bool haveSsse3() noexcept {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// Stereo 24-bit to two float channels, four frames (24 bytes) per step: each
// sample's three bytes go to the top of a 32-bit lane, exactly as from24 does.
__attribute__((target("ssse3"))) std::size_t stereo24ToFloatSsse3(const std::uint8_t* bytes, std::size_t frames,
                                                                  float* left, float* right) noexcept {
    // Four six-byte frames are gathered from two overlapping loads, a with bytes 0 to 15 and b
    // with 8 to 23. Left samples start at 0, 6, 12 and 18: the first three lie in a, the fourth at
    // index 10 of b. An index of -1 writes zero.
    const __m128i leftFromA = _mm_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, 12, 13, 14, -1, -1, -1, -1);
    const __m128i leftFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12);
    // Right samples start at 3, 9, 15 and 21. The third straddles the end of a, so it comes whole
    // from b at index 7.
    const __m128i rightFromA = _mm_setr_epi8(-1, 3, 4, 5, -1, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rightFromB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 7, 8, 9, -1, 13, 14, 15);
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    std::size_t k = 0;
    // The second load ends exactly where the four frames end, so nothing past them is read.
    for (; k + 4 <= frames; k += 4) {
        const std::uint8_t* p = bytes + k * 6;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i l = _mm_or_si128(_mm_shuffle_epi8(a, leftFromA), _mm_shuffle_epi8(b, leftFromB));
        const __m128i r = _mm_or_si128(_mm_shuffle_epi8(a, rightFromA), _mm_shuffle_epi8(b, rightFromB));
        _mm_storeu_ps(left + k, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
        _mm_storeu_ps(right + k, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
    }
    return k;
}

// Two planes of 24-bit values to interleaved three-byte samples, four frames per step.
__attribute__((target("ssse3"))) std::size_t interleaveStereo24Ssse3(const std::int32_t* left,
                                                                     const std::int32_t* right, std::size_t frames,
                                                                     std::uint8_t* out) noexcept {
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + k));
        const __m128i lo = _mm_shuffle_epi8(_mm_unpacklo_epi32(l, r), compact);
        const __m128i hi = _mm_shuffle_epi8(_mm_unpackhi_epi32(l, r), compact);
        std::uint8_t* o = out + k * 6;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);  // bytes 12..15 are overwritten next
        // The second half goes out as 8 plus 4 bytes, ending at byte 24. A 16-byte store at o + 12
        // would run four bytes past the step.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), hi);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(hi, 8));
        std::memcpy(o + 20, &last, 4);
    }
    return k;
}
#endif

}  // namespace

void interleaveStereo24(const std::int32_t* left, const std::int32_t* right, std::size_t frames,
                        std::uint8_t* out) noexcept {
    std::size_t k = 0;
#if KV6_PCM_SSSE3
    if (haveSsse3()) k = interleaveStereo24Ssse3(left, right, frames, out);
#endif
    // Finishes what the vector loop left, or does everything without it: of 10 frames, 8 are done
    // above and 2 here.
    for (; k < frames; ++k) {
        const auto a = static_cast<std::uint32_t>(left[k]);
        const auto b = static_cast<std::uint32_t>(right[k]);
        std::uint8_t* o = out + 6 * k;
        // Keeps the low 24 bits, so -1 becomes FF FF FF and a value outside the 24-bit range
        // wraps.
        o[0] = std::uint8_t(a);
        o[1] = std::uint8_t(a >> 8);
        o[2] = std::uint8_t(a >> 16);
        o[3] = std::uint8_t(b);
        o[4] = std::uint8_t(b >> 8);
        o[5] = std::uint8_t(b >> 16);
    }
}

void packedPcmToFloat(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t bits, std::size_t n,
                      float* out) noexcept {
    if (n == 0) return;
    if (bits != 16 && bits != 24 && bits != 32) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const std::size_t width = bits / 8;
    // Samples wholly inside the byte count; the rest are silent.
    const std::uint64_t whole = byteCount / width;
    // With byteCount 10, 24 bits and n 5, three samples are whole, the odd tenth byte is ignored
    // and two outputs become 0. Comparing in 64 bits first keeps the cast from truncating.
    const std::size_t full = whole < n ? static_cast<std::size_t>(whole) : n;
    switch (bits) {
        case 16:
            convertRun<from16, 2>(bytes, full, out);
            break;
        case 24:
            convertRun24(bytes, full, out);
            break;
        default:
            convertRun<from32, 4>(bytes, full, out);
            break;
    }
    std::fill(out + full, out + n, 0.0f);
}

void packedPcmToChannels(const std::uint8_t* bytes, std::uint32_t bits, std::uint32_t channels, std::size_t frames,
                         float* const* out, std::uint32_t outCount) noexcept {
    const std::uint32_t used = std::min(channels, outCount);
    if (frames == 0 || used == 0) return;
    switch (bits) {
        case 16:
            convertChannels<from16, 2>(bytes, channels, 0, frames, out, used);
            break;
        case 24: {
            // For 10 stereo frames the vector loop does 8, the wide load takes frame 8 and the
            // three-byte load frame 9. frames is at least 1 here, so frames - 1 cannot wrap.
            std::size_t done = 0;
#if KV6_PCM_SSSE3
            if (channels == 2 && used == 2 && haveSsse3()) done = stereo24ToFloatSsse3(bytes, frames, out[0], out[1]);
#endif
            if (done == frames) break;
            // Every frame but the last may load one byte past its samples.
            convertChannels<from24Wide, 3>(bytes, channels, done, frames - 1, out, used);
            convertChannels<from24, 3>(bytes, channels, frames - 1, frames, out, used);
            break;
        }
        case 32:
            convertChannels<from32, 4>(bytes, channels, 0, frames, out, used);
            break;
        default:
            for (std::uint32_t c = 0; c < used; ++c) std::fill(out[c], out[c] + frames, 0.0f);
            break;
    }
}

}  // namespace kv6::fmt
