#pragma once
// Codec 1 of the sample payloads: a complete native FLAC stream of 16- or
// 24-bit audio in fixed 4096-sample frames, with one seek point per frame so a
// streaming reader reaches any frame with one seek.
#include <cstddef>
#include <cstdint>

#include "format/Bytes.h"
#include "format/Payload.h"
#include "format/Result.h"

namespace kv6::fmt {

// Plain packed PCM (interleaved little-endian 16- or 24-bit) to the FLAC
// stream of a codec-1 payload: level 5, streamable subset, 4096-sample
// frames, a seek table of ceil(frames / 4096) points (none for 0 frames).
// The caller puts the stream behind a head with codec 1 and max_blocksize 4096.
Result<Bytes> encodeFlacPayload(const std::uint8_t* pcm, std::uint64_t length, std::uint32_t bits,
                                std::uint32_t channels, std::uint32_t sampleRate, std::uint64_t frames);

// A whole codec-1 stream back to plain packed PCM of frames x channels x
// bits/8 bytes. STREAMINFO and every frame must agree with the given
// geometry; the STREAMINFO MD5 is not checked (the head's plain_hash is).
Result<Bytes> decodeFlacPayload(const std::uint8_t* stream, std::uint64_t length, std::uint32_t bits,
                                std::uint32_t channels, std::uint32_t sampleRate, std::uint64_t frames);

// Puts the codec-1 decoder into the payload codec registry. Safe to call from
// any thread, any number of times; readers that decode codec-1 payloads
// through the registry call it once before they decode.
void registerFlacCodec();

// One decoded FLAC frame (one sample plane per channel, as libFLAC gives
// them) to interleaved little-endian packed PCM of 2 or 3 bytes per sample.
// out must hold blocksize x channels x bits/8 bytes.
void packFlacFrame(const std::int32_t* const* planes, std::uint32_t channels, std::uint32_t blocksize,
                   std::uint32_t bits, std::uint8_t* out) noexcept;

}  // namespace kv6::fmt
