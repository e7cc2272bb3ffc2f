#pragma once
// Sample payloads: the 64-byte "PCMA" head in front of every AUDI/AUDT
// payload, codec 0 (raw packed PCM) and the process-wide codec registry.
#include <cstdint>

#include "format/Bytes.h"
#include "format/Result.h"

namespace kv6::fmt {

inline constexpr std::uint64_t kPayloadHeadBytes = 64;
inline constexpr std::uint64_t kMaxPayloadFrames = 67'108'864;
inline constexpr std::uint32_t kMaxSampleRate = 1'000'000;
inline constexpr std::uint16_t kMaxPayloadChannels = 8;
inline constexpr std::uint16_t kFlacBlockSize = 4096;

enum class PayloadRole : std::uint8_t { Whole = 0, Head = 1, Tail = 2 };

struct PayloadHead {
    std::uint16_t codec = 0;
    std::uint16_t bits = 16;
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 1;
    std::uint8_t role = 0;
    std::uint8_t flags = 1;
    std::uint64_t first_frame = 0;
    std::uint64_t frames = 0;
    std::uint64_t plain_bytes = 0;
    Hash16 plain_hash{};
    std::uint16_t max_blocksize = 0;

    // The caller guarantees 64 readable bytes.
    static Result<PayloadHead> parse(const std::uint8_t* bytes64);
    static Result<Unit> validate(const PayloadHead& head);
    // The 64 head bytes (reserved fields 0).
    static std::array<std::uint8_t, 64> write(const PayloadHead& head);

    friend bool operator==(const PayloadHead&, const PayloadHead&) = default;
};

struct PayloadGeometry {
    std::uint16_t bits = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t frames = 0;
    std::uint64_t plain_bytes = 0;

    static PayloadGeometry of(const PayloadHead& h) {
        return PayloadGeometry{h.bits, h.channels, h.sample_rate, h.frames, h.plain_bytes};
    }
};

// Head plus codec bytes, ready to stage as an AUDI or AUDT payload.
Result<Bytes> buildPayload(const PayloadHead& head, ByteView codecBytes);

// The payload's plain packed PCM, by way of the codec registry.
Result<Bytes> decodeCodecBytes(std::uint16_t codec, ByteView codecBytes, const PayloadGeometry& geometry);

// Codec 0: the codec bytes are the plain PCM.
Result<Bytes> decodeRawPcm(ByteView codecBytes, const PayloadGeometry& geometry);

using PayloadDecoder = Result<Bytes> (*)(ByteView codecBytes, const PayloadGeometry& geometry);

// Replaces the decoder of a registered id, or takes the first free of the 8
// slots; with all slots in use the registration is dropped.
void registerPayloadCodec(std::uint16_t codec, PayloadDecoder decoder);

}  // namespace kv6::fmt
