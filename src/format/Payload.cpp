/*
 * Parses, checks and writes the 64-byte head in front of an audio payload, and picks the decoder
 * for the codec bytes behind it. parse and buildPayload both go through validate, so a head meets
 * the same field rules when it is read and when it is built. decodeCodecBytes takes a codec id and
 * a geometry instead of a head, and looks the id up in a process-wide table of eight slots. Raw
 * PCM is there from the start; another codec has to be added with registerPayloadCodec before its
 * payloads can be decoded.
 */
#include "format/Payload.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace kv6::fmt {

namespace {

using detail::dec;

Error headError(std::string message) { return Error(ErrorCode::PayloadHeadInvalid, std::move(message)); }

constexpr std::uint8_t kPayloadMagic[4] = {'P', 'C', 'M', 'A'};

// Lookups read the slots without a lock; registrations are serialised and
// publish a slot's decoder before marking it in use.
struct CodecSlot {
    // An unused slot also holds id 0, the valid id of raw PCM, so inUse has to be tested before id
    // is compared.
    std::atomic<std::uint16_t> id{0};
    std::atomic<PayloadDecoder> decoder{nullptr};
    std::atomic<bool> inUse{false};
};

struct CodecRegistry {
    CodecSlot slots[8];
    std::mutex registering;

    // Codec 1 is not installed here: decodeCodecBytes answers CodecUnknown for it until a decoder
    // is registered.
    CodecRegistry() {
        slots[0].id.store(0, std::memory_order_relaxed);
        slots[0].decoder.store(&decodeRawPcm, std::memory_order_relaxed);
        slots[0].inUse.store(true, std::memory_order_release);
    }
};

// The local static is built once on first use, even when several threads arrive together, so a
// static initialiser elsewhere can register a codec without depending on initialisation order.
CodecRegistry& registry() {
    static CodecRegistry r;
    return r;
}

}  // namespace

// b must point to at least 64 readable bytes, as no length is passed in. Multi-byte fields are
// little-endian at fixed offsets.
Result<PayloadHead> PayloadHead::parse(const std::uint8_t* b) {
    if (!std::equal(std::begin(kPayloadMagic), std::end(kPayloadMagic), b))
        return headError("payload head magic is not 'PCMA'");
    PayloadHead h;
    h.codec = readLe16(b + 4);
    h.bits = readLe16(b + 6);
    h.sample_rate = readLe32(b + 8);
    h.channels = readLe16(b + 12);
    h.role = b[14];
    h.flags = b[15];
    h.first_frame = readLe64(b + 16);
    h.frames = readLe64(b + 24);
    h.plain_bytes = readLe64(b + 32);
    // The hash is only copied; comparing it with the decoded samples is up to the caller.
    std::copy(b + 40, b + 56, h.plain_hash.begin());
    h.max_blocksize = readLe16(b + 60);
    // Checked here because the value is not stored in h, so validate cannot see it.
    const std::uint16_t reserved = readLe16(b + 62);
    if (reserved != 0) return headError("payload head reserved field must be 0 (is " + dec(reserved) + ")");
    auto v = validate(h);
    if (!v) return std::move(v).error();
    return h;
}

Result<Unit> PayloadHead::validate(const PayloadHead& h) {
    if (h.codec > 1)
        return Error(ErrorCode::CodecUnknown,
                     "payload head declares codec " + dec(h.codec) + " (known: 0 raw packed PCM, 1 FLAC)");
    if (h.bits != 16 && h.bits != 24 && h.bits != 32)
        return headError("payload head declares bits=" + dec(h.bits) + " (legal: 16, 24, 32)");
    if (h.bits == 32 && h.codec != 0)
        return headError("32-bit float is ALWAYS codec 0 (raw packed PCM) \xE2\x80\x94 head declares codec " +
                         dec(h.codec));
    if (h.sample_rate == 0 || h.sample_rate > kMaxSampleRate)
        return headError("payload head declares sample_rate=" + dec(h.sample_rate) + "; the limit is 1000000");
    if (h.channels == 0 || h.channels > kMaxPayloadChannels)
        return headError("payload head declares channels=" + dec(h.channels) + "; the limit is 8");
    if (h.role > 2) return headError("payload head declares role=" + dec(h.role) + " (legal: 0 whole, 1 head, 2 tail)");
    // Bit 0 is the one known flag. The message shows just the unknown bits: flags 5 is reported as
    // 0x4.
    if (h.flags > 1) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%X", unsigned(h.flags & ~1u));
        return headError(std::string("payload head carries unknown flag bits 0x") + buf);
    }
    // A tail continues after at least one earlier frame, while whole and head payloads start the
    // sample at frame 0.
    if (h.role == 2 && h.first_frame == 0) return headError("tail payload must have first_frame > 0");
    if (h.role != 2 && h.first_frame != 0)
        return headError("whole/head payload must have first_frame 0 (declares " + dec(h.first_frame) + ")");
    // This and the channel limit must come before the product below, which they keep far from
    // 64-bit overflow: 67108864 frames of 8 channels at 4 bytes is 2^31.
    if (h.frames > kMaxPayloadFrames)
        return headError("payload head declares " + dec(h.frames) + " frames; the per-payload limit is 67108864");
    // For example, 100 stereo frames at 24 bits need 100 * 2 * 3 = 600 bytes. Zero frames pass
    // with plain_bytes 0.
    const std::uint64_t expected = h.frames * h.channels * (h.bits / 8u);
    if (h.plain_bytes != expected)
        return headError("payload head plain_bytes=" + dec(h.plain_bytes) + " but frames*channels*bits/8=" +
                         dec(expected));
    if (h.codec == 1 && h.max_blocksize != kFlacBlockSize)
        return headError("codec-1 payload must declare max_blocksize 4096 (declares " + dec(h.max_blocksize) + ")");
    if (h.codec == 0 && h.max_blocksize != 0)
        return headError("codec-0 payload must declare max_blocksize 0 (declares " + dec(h.max_blocksize) + ")");
    return Unit{};
}

// Does not validate; buildPayload does that first. The array starts zeroed, so bytes not set
// below, including the reserved field parse requires to be 0, are written as 0.
std::array<std::uint8_t, 64> PayloadHead::write(const PayloadHead& h) {
    std::array<std::uint8_t, 64> b{};
    std::copy(std::begin(kPayloadMagic), std::end(kPayloadMagic), b.begin());
    writeLe16(&b[4], h.codec);
    writeLe16(&b[6], h.bits);
    writeLe32(&b[8], h.sample_rate);
    writeLe16(&b[12], h.channels);
    b[14] = h.role;
    b[15] = h.flags;
    writeLe64(&b[16], h.first_frame);
    writeLe64(&b[24], h.frames);
    writeLe64(&b[32], h.plain_bytes);
    std::copy(h.plain_hash.begin(), h.plain_hash.end(), b.begin() + 40);
    writeLe16(&b[60], h.max_blocksize);
    return b;
}

Result<Bytes> buildPayload(const PayloadHead& head, ByteView codecBytes) {
    auto v = PayloadHead::validate(head);
    if (!v) return std::move(v).error();
    // The size test comes first so that the comparison never reads past a short input.
    if (head.codec == 1 && (codecBytes.size() < 4 || !std::equal(codecBytes.begin(), codecBytes.begin() + 4,
                                                                  reinterpret_cast<const std::uint8_t*>("fLaC"))))
        return headError("codec-1 payload does not start with a FLAC stream ('fLaC')");
    // Raw PCM is stored as it is, so its size must equal plain_bytes. A FLAC stream has its own
    // size, and no such check applies to it.
    if (head.codec == 0 && codecBytes.size() != head.plain_bytes)
        return headError("codec-0 payload carries " + dec(codecBytes.size()) + " codec bytes but plain_bytes=" +
                         dec(head.plain_bytes));
    Bytes out(kPayloadHeadBytes + codecBytes.size());
    const auto h = PayloadHead::write(head);
    std::copy(h.begin(), h.end(), out.begin());
    std::copy(codecBytes.begin(), codecBytes.end(), out.begin() + kPayloadHeadBytes);
    return out;
}

Result<Bytes> decodeCodecBytes(std::uint16_t codec, ByteView codecBytes, const PayloadGeometry& geometry) {
    CodecRegistry& reg = registry();
    for (auto& slot : reg.slots) {
        // The acquire pairs with the release in registerPayloadCodec: once inUse reads true, the
        // id and decoder stored before it are visible too. Slots are never freed and their id
        // never changes, so the relaxed id load is enough.
        if (!slot.inUse.load(std::memory_order_acquire)) continue;
        if (slot.id.load(std::memory_order_relaxed) != codec) continue;
        // The decoder of a slot in use can be replaced at any time, so it is loaded once and
        // called from that load.
        return slot.decoder.load(std::memory_order_acquire)(codecBytes, geometry);
    }
    return Error(ErrorCode::CodecUnknown, "unknown payload codec id " + dec(codec) +
                                              " (known: 0 raw PCM, 1 FLAC) \xE2\x80\x94 refusing, never skipping");
}

// Repeats the size checks because it receives a bare geometry, which need not have passed
// PayloadHead::validate. A geometry that contradicts itself gives GeometryMismatch; a consistent
// one with the wrong number of bytes gives PlainBytesMismatch.
Result<Bytes> decodeRawPcm(ByteView codecBytes, const PayloadGeometry& g) {
    if (g.bits != 16 && g.bits != 24 && g.bits != 32)
        return Error(ErrorCode::GeometryMismatch, "codec 0: bits must be 16/24/32 (got " + dec(g.bits) + ")");
    const std::uint64_t expected = (g.bits / 8u) * g.frames * g.channels;
    if (expected != g.plain_bytes)
        return Error(ErrorCode::GeometryMismatch, "codec 0: frames*channels*bytes = " + dec(expected) +
                                                      " but plain_bytes = " + dec(g.plain_bytes));
    if (codecBytes.size() != g.plain_bytes)
        return Error(ErrorCode::PlainBytesMismatch, "codec 0: payload holds " + dec(codecBytes.size()) +
                                                        " bytes but plain_bytes = " + dec(g.plain_bytes));
    return Bytes(codecBytes.begin(), codecBytes.end());
}

void registerPayloadCodec(std::uint16_t codec, PayloadDecoder decoder) {
    CodecRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.registering);
    // Looks for the id first, so a codec holds at most one slot and registering it again replaces
    // its decoder. Registering codec 0 would replace decodeRawPcm in slot 0. Relaxed loads suffice
    // since the lock keeps other registrations out.
    for (auto& slot : reg.slots) {
        if (slot.inUse.load(std::memory_order_relaxed) && slot.id.load(std::memory_order_relaxed) == codec) {
            slot.decoder.store(decoder, std::memory_order_release);
            return;
        }
    }
    for (auto& slot : reg.slots) {
        if (slot.inUse.load(std::memory_order_relaxed)) continue;
        slot.id.store(codec, std::memory_order_relaxed);
        slot.decoder.store(decoder, std::memory_order_relaxed);
        slot.inUse.store(true, std::memory_order_release);
        return;
    }
}

}  // namespace kv6::fmt
