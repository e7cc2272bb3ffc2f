/*
 * Converts packed 16- or 24-bit little-endian PCM to a FLAC stream in memory and back through
 * libFLAC's callback interface. The public functions check the geometry, then run encodeChecked or
 * decodeChecked. Each of those drives libFLAC while the callbacks move bytes through one state
 * struct, EncodeSink or DecodeContext, which is passed as the client pointer and must outlive the
 * run. Callbacks that grow the output catch exceptions and note the failure in that struct,
 * because nothing may unwind through the C library; the driver reads it once libFLAC has finished.
 */
#include "format/FlacPayload.h"

#include <FLAC/format.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "format/PcmConversion.h"

namespace kv6::fmt {
namespace {

// Frames handed to libFLAC per call, which bounds the scratch buffer of widened samples: stereo
// needs 32,768 ints, or 128 KiB.
constexpr std::uint64_t kEncodeChunkFrames = 16'384;
// The decoder's first reservation is capped so that a tiny stream cannot make
// us allocate the largest geometry a head may declare before any audio exists;
// the buffer grows as frames really decode.
constexpr std::uint64_t kDecodeReserveCap = 64ull << 20;

using detail::dec;

// The returned text is a static libFLAC string, so it stays valid after the encoder is deleted.
const char* encoderStateName(const FLAC__StreamEncoder* e) {
    return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
}
// Takes the state and not the decoder, so a saved state can still be named after the decoder is
// gone.
const char* decoderStateName(FLAC__StreamDecoderState s) { return FLAC__StreamDecoderStateString[s]; }

Error flacError(std::string message) { return Error(ErrorCode::FlacError, std::move(message)); }

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder* e) const noexcept { FLAC__stream_encoder_delete(e); }
};
struct DecoderDeleter {
    void operator()(FLAC__StreamDecoder* d) const noexcept { FLAC__stream_decoder_delete(d); }
};

// ---- encoding -------------------------------------------------------------

// The output stream in memory; libFLAC seeks back to rewrite STREAMINFO and
// the seek table when it finishes.
struct EncodeSink {
    Bytes out;
    // Where the next write lands. A seek moves it without changing the size of out.
    std::uint64_t position = 0;
    // End of the furthest write. The final size comes from here, since position may finish near
    // the start after the header is rewritten.
    std::uint64_t highest = 0;
    // Set when out could not grow, so that encodeChecked reports AllocationFailed and not a
    // general FLAC error.
    bool outOfMemory = false;
};

// Overwrites or extends the stream at position. With 100 bytes held, a 34-byte write at 8 replaces
// bytes 8 to 41 and leaves the size alone; the same write at 100 grows it to 134.
FLAC__StreamEncoderWriteStatus sinkWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], std::size_t bytes,
                                         std::uint32_t, std::uint32_t, void* client) {
    auto& s = *static_cast<EncodeSink*>(client);
    try {
        const std::uint64_t end = s.position + bytes;
        if (end > s.out.size()) s.out.resize(end);  // zero-fills any gap
        if (bytes) std::memcpy(s.out.data() + s.position, buffer, bytes);
        s.position = end;
        s.highest = std::max(s.highest, end);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    } catch (const std::exception&) {
        // libFLAC only learns that the write failed; the flag carries the cause past it.
        s.outOfMemory = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
}

// Accepts an offset beyond the end too; the next write fills the gap.
FLAC__StreamEncoderSeekStatus sinkSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
    static_cast<EncodeSink*>(client)->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus sinkTell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<EncodeSink*>(client)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// Expects arguments that encodeFlacPayload has checked: bits is 16 or 24 and length matches the
// frame count. The settings must be made before the init call, as libFLAC refuses them afterwards.
Result<Bytes> encodeChecked(const std::uint8_t* pcm, std::uint64_t length, std::uint32_t bits, std::uint32_t channels,
                            std::uint32_t sampleRate, std::uint64_t frames) {
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
    if (!enc) return flacError("FLAC__stream_encoder_new failed");

    // One seek point at the start of every 4096-sample frame; libFLAC fills in
    // the offsets and sizes while it encodes.
    std::vector<FLAC__StreamMetadata_SeekPoint> points;
    // libFLAC keeps a pointer to this block and updates its points while it encodes, so seekTable
    // and points must stay alive until the encoder has finished.
    FLAC__StreamMetadata seekTable{};
    FLAC__StreamMetadata* metadata[1] = {&seekTable};
    if (frames > 0) {
        // Rounds up so that a short last block gets a point as well: 10,000 frames give three
        // points, at samples 0, 4096 and 8192.
        const std::uint64_t count = (frames + kFlacBlockSize - 1) / kFlacBlockSize;
        points.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) points[i] = {i * kFlacBlockSize, 0, 0};
        seekTable.type = FLAC__METADATA_TYPE_SEEKTABLE;
        seekTable.is_last = true;
        // A seek point takes 18 bytes in the stream, so three points make a block of 54 bytes.
        seekTable.length = static_cast<std::uint32_t>(count * FLAC__STREAM_METADATA_SEEKPOINT_LENGTH);
        seekTable.data.seek_table.num_points = static_cast<std::uint32_t>(count);
        seekTable.data.seek_table.points = points.data();
        FLAC__format_seektable_sort(&seekTable.data.seek_table);
        if (!FLAC__format_seektable_is_legal(&seekTable.data.seek_table))
            return Error(ErrorCode::SeektableInvalid, "seektable template failed FLAC__format_seektable_is_legal");
    }

    FLAC__StreamEncoder* e = enc.get();
    // The level sets the prediction settings; the fixed block size is set after
    // it so that the level can never change it.
    bool ok = FLAC__stream_encoder_set_streamable_subset(e, true);
    // The chain stops at the first refused setting, and the later ones are not tried.
    ok = ok && FLAC__stream_encoder_set_channels(e, channels);
    ok = ok && FLAC__stream_encoder_set_bits_per_sample(e, bits);
    ok = ok && FLAC__stream_encoder_set_sample_rate(e, sampleRate);
    ok = ok && FLAC__stream_encoder_set_compression_level(e, 5);
    ok = ok && FLAC__stream_encoder_set_blocksize(e, kFlacBlockSize);
    ok = ok && FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    // Without frames there is no seek table, and the stream consists of metadata only.
    if (ok && frames > 0) ok = FLAC__stream_encoder_set_metadata(e, metadata, 1);
    if (!ok) return flacError(std::string("FLAC encoder configuration refused (state ") + encoderStateName(e) + ")");

    EncodeSink sink;
    // A starting guess and not a limit; sinkWrite grows the buffer when the stream needs more.
    sink.out.reserve(length / 2 + 4096);
    // The init call already writes the stream header through sinkWrite, so the sink has to be
    // ready here.
    if (FLAC__stream_encoder_init_stream(e, sinkWrite, sinkSeek, sinkTell, nullptr, &sink) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return flacError(std::string("FLAC encoder init failed (state ") + encoderStateName(e) + ")");

    const std::uint32_t width = bits / 8;
    const std::uint64_t chunk = std::min<std::uint64_t>(frames, kEncodeChunkFrames);
    std::vector<FLAC__int32> ints(chunk * channels);
    bool fed = true;
    std::string failedState;
    // done moves on only after libFLAC has accepted a block, so the loop header has no step of its
    // own.
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min(kEncodeChunkFrames, frames - done);
        const std::uint8_t* src = pcm + done * channels * width;
        const std::size_t samples = static_cast<std::size_t>(n * channels);
        if (bits == 16) {
            // The cast to int16 restores the sign: bytes FF FF become -1 and 00 80 become -32768.
            for (std::size_t i = 0; i < samples; ++i)
                ints[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
        } else {
            for (std::size_t i = 0; i < samples; ++i) {
                const std::uint8_t* p = src + 3 * i;
                const std::uint32_t u = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
                // Moves the 24-bit value to the top of the word, then shifts back so that the sign
                // fills the upper byte. Bytes FF FF FF go through 0xFFFFFF00 and come out as -1.
                ints[i] = static_cast<std::int32_t>(u << 8) >> 8;
            }
        }
        // n counts samples per channel, not the total number of ints.
        if (!FLAC__stream_encoder_process_interleaved(e, ints.data(), static_cast<std::uint32_t>(n))) {
            fed = false;
            failedState = encoderStateName(e);
            break;
        }
        done += n;
    }

    // Flushes the last short block through sinkWrite, so out is not complete before this returns.
    // It also runs after a failed block.
    const bool finished = FLAC__stream_encoder_finish(e);
    // After a failed block the state of that failure names the cause; finish
    // may reset it.
    const std::string state = fed ? std::string(encoderStateName(e)) : failedState;
    enc.reset();
    // Tested first, because a failed allocation also makes fed or finished false and would
    // otherwise be reported as a FLAC failure.
    if (sink.outOfMemory) return Error(ErrorCode::AllocationFailed, "not enough memory to encode a FLAC payload");
    if (!fed || !finished) return flacError("FLAC encode failed (state " + state + ")");
    sink.out.resize(sink.highest);
    // sink.out is a member, which a plain return would copy.
    return std::move(sink.out);
}

// ---- decoding -------------------------------------------------------------

struct DecodeContext {
    // Borrowed from the caller, and must stay valid until decoding ends.
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    // The geometry the caller expects. The stream is compared with it and never changes it.
    std::uint32_t bits = 0, channels = 0, sampleRate = 0;
    std::uint64_t frames = 0;
    Bytes out;
    // Frames stored in out so far, counted per channel.
    std::uint64_t decoded = 0;
    bool streaminfoSeen = false;
    std::optional<Error> error;

    // The first error wins; later ones are often only its consequences.
    void record(Error e) {
        if (!error) error = std::move(e);
    }
};

// On entry bytes holds the room in the buffer, on return the number delivered. For a 1,000-byte
// stream and room for 8,192, the first call gives 1,000 and the next reports the end.
FLAC__StreamDecoderReadStatus memRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                      void* client) {
    auto& c = *static_cast<DecodeContext*>(client);
    if (c.position >= c.length) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*bytes, c.length - c.position));
    std::memcpy(buffer, c.data + c.position, n);
    c.position += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus memSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
    auto& c = *static_cast<DecodeContext*>(client);
    // An offset equal to the length is allowed; the next read then reports the end of the stream.
    if (offset > c.length) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    c.position = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus memTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
    *offset = static_cast<DecodeContext*>(client)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus memLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
    *length = static_cast<DecodeContext*>(client)->length;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool memEof(const FLAC__StreamDecoder*, void* client) {
    auto& c = *static_cast<DecodeContext*>(client);
    return c.position >= c.length;
}

// Compares the stream's own description with the expected geometry before any audio is stored.
// FLAC uses a total of 0 samples for an unknown length, so such a stream is refused here unless 0
// frames are expected.
void memMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    auto& c = *static_cast<DecodeContext*>(client);
    c.streaminfoSeen = true;
    const auto& si = m->data.stream_info;
    if (si.channels != c.channels || si.bits_per_sample != c.bits || si.sample_rate != c.sampleRate ||
        si.total_samples != c.frames) {
        c.record(Error(ErrorCode::GeometryMismatch, "FLAC STREAMINFO (" + dec(si.channels) + "ch/" +
                                                        dec(si.bits_per_sample) + "b/" + dec(si.sample_rate) + "Hz/" +
                                                        dec(si.total_samples) + "f) disagrees with the PCMA head (" +
                                                        dec(c.channels) + "ch/" + dec(c.bits) + "b/" +
                                                        dec(c.sampleRate) + "Hz/" + dec(c.frames) + "f)"));
    }
}

FLAC__StreamDecoderWriteStatus memWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const planes[], void* client) {
    auto& c = *static_cast<DecodeContext*>(client);
    // memMetadata and memError have no status to return, so an error they recorded stops the
    // decoder here, before another frame is stored.
    if (c.error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const auto& h = frame->header;
    // Each FLAC frame header carries its own geometry, so a matching STREAMINFO is not enough.
    // packFlacFrame reads exactly c.channels planes and relies on this test.
    if (h.channels != c.channels || h.bits_per_sample != c.bits) {
        c.record(Error(ErrorCode::GeometryMismatch, "FLAC frame geometry disagrees with the PCMA head"));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // Tested before out grows, so the output cannot pass the declared size. With 5,000 frames
    // declared and 4,096 decoded, a block of 904 passes and one of 905 fails.
    if (c.decoded + h.blocksize > c.frames) {
        c.record(
            Error(ErrorCode::PlainBytesMismatch, "FLAC stream decodes past the declared " + dec(c.frames) + " frames"));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A stereo 24-bit block of 4,096 frames takes 24,576 bytes.
    const std::size_t bytes = std::size_t(h.blocksize) * c.channels * (c.bits / 8);
    try {
        // Kept as an offset because resize may move the buffer; data() is therefore read again
        // after it.
        const std::size_t at = c.out.size();
        c.out.resize(at + bytes);
        packFlacFrame(planes, c.channels, h.blocksize, c.bits, c.out.data() + at);
    } catch (const std::exception&) {
        c.record(Error(ErrorCode::AllocationFailed, "not enough memory to decode a FLAC payload"));
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    c.decoded += h.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC can find the next frame and carry on after such an error. Recording it makes the whole
// decode fail even if later frames are good.
void memError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    static_cast<DecodeContext*>(client)->record(
        flacError(std::string("libFLAC error callback: ") + FLAC__StreamDecoderErrorStatusString[status]));
}

// Expects bits and channels already checked by decodeFlacPayload. The output is returned only if
// no callback recorded an error, STREAMINFO was seen and the frame count matches exactly.
Result<Bytes> decodeChecked(const std::uint8_t* stream, std::uint64_t length, std::uint32_t bits,
                            std::uint32_t channels, std::uint32_t sampleRate, std::uint64_t frames) {
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> owned(FLAC__stream_decoder_new());
    if (!owned) return flacError("FLAC__stream_decoder_new failed");
    FLAC__StreamDecoder* d = owned.get();
    // With MD5 checking off, the result of the finish call below carries no verdict and is
    // ignored. Turning it on would mean testing that result.
    FLAC__stream_decoder_set_md5_checking(d, false);

    DecodeContext c;
    c.data = stream;
    c.length = length;
    c.bits = bits;
    c.channels = channels;
    c.sampleRate = sampleRate;
    c.frames = frames;
    // For stereo 24-bit audio the cap takes effect above 11,184,810 frames.
    c.out.reserve(static_cast<std::size_t>(std::min(frames * channels * (bits / 8), kDecodeReserveCap)));

    if (FLAC__stream_decoder_init_stream(d, memRead, memSeek, memTell, memLength, memEof, memWrite, memMetadata,
                                         memError, &c) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return flacError(std::string("FLAC decoder init failed (state ") +
                         decoderStateName(FLAC__stream_decoder_get_state(d)) + ")");

    const bool decodedOk = FLAC__stream_decoder_process_until_end_of_stream(d);
    // Must be read before finish, which resets the state.
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(d);
    FLAC__stream_decoder_finish(d);
    owned.reset();

    // A recorded error goes first because it names the cause; after an abort in memWrite,
    // libFLAC's own state says only that decoding was aborted.
    if (c.error) return std::move(*c.error);
    if (!c.streaminfoSeen) return flacError("FLAC stream carries no STREAMINFO");
    if (!decodedOk) return flacError(std::string("FLAC decode failed (state ") + decoderStateName(state) + ")");
    // Catches a stream that ends early; memWrite has already stopped one that runs too long.
    if (c.decoded != frames)
        return Error(ErrorCode::PlainBytesMismatch,
                     "FLAC stream decoded " + dec(c.decoded) + " frames; the PCMA head declares " + dec(frames));
    return std::move(c.out);
}

// The registry's codec-1 entry; plain_bytes is not passed on (the frame count
// and the geometry decide the size).
Result<Bytes> decodeRegisteredFlac(ByteView codecBytes, const PayloadGeometry& g) {
    return decodeFlacPayload(codecBytes.data(), codecBytes.size(), g.bits, g.channels, g.sample_rate, g.frames);
}

}  // namespace

void registerFlacCodec() { registerPayloadCodec(1, &decodeRegisteredFlac); }

// Interleaves one plane per channel into packed little-endian samples. out needs room for
// blocksize * channels * bits / 8 bytes. A bits value other than 16 is treated as 24, so callers
// must check it first.
void packFlacFrame(const std::int32_t* const* planes, std::uint32_t channels, std::uint32_t blocksize,
                   std::uint32_t bits, std::uint8_t* out) noexcept {
    if (bits == 16) {
        if (channels == 2) {
            const std::int32_t* l = planes[0];
            const std::int32_t* r = planes[1];
            for (std::uint32_t k = 0; k < blocksize; ++k) {
                const auto a = static_cast<std::uint32_t>(l[k]);
                const auto b = static_cast<std::uint32_t>(r[k]);
                // The mask keeps the sign bits of a negative left sample out of the right half.
                // Left -1 and right 2 give 0x0002FFFF, stored as FF FF 02 00.
                const std::uint32_t word = (a & 0xFFFFu) | (b << 16);
                std::memcpy(out + 4 * std::size_t(k), &word, 4);  // little-endian target
            }
            return;
        }
        // Mono and multichannel audio is filled one channel at a time. With six channels the
        // stride is 12 bytes, and channel 2 starts at byte 4.
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::int32_t* p = planes[c];
            std::uint8_t* o = out + 2 * std::size_t(c);
            const std::size_t stride = 2 * std::size_t(channels);
            for (std::uint32_t k = 0; k < blocksize; ++k) {
                const auto v = static_cast<std::uint32_t>(p[k]);
                o[k * stride] = std::uint8_t(v);
                o[k * stride + 1] = std::uint8_t(v >> 8);
            }
        }
        return;
    }
    // 24-bit: three little-endian bytes per sample, written as four-byte
    // stores that the next sample overwrites; the last sample of the buffer is
    // written byte by byte so nothing lands past its end.
    const std::size_t total = std::size_t(blocksize) * channels;
    // Also keeps blocksize - 1 below from wrapping when the block is empty.
    if (total == 0) return;
    // The fourth byte spills into the next sample, so stores must run in ascending order; a late
    // store would damage the first byte of its right neighbour.
    auto put4 = [](std::uint8_t* o, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        std::memcpy(o, &u, 4);
    };
    if (channels == 2) {
        interleaveStereo24(planes[0], planes[1], blocksize, out);
        return;
    }
    // Leaves out the whole last frame. For four mono samples in 12 bytes, the last store here
    // covers bytes 6 to 9, and the code below then writes bytes 9 to 11.
    for (std::uint32_t k = 0; k + 1 < blocksize; ++k)
        for (std::uint32_t c = 0; c < channels; ++c) put4(out + 3 * (std::size_t(k) * channels + c), planes[c][k]);
    const std::uint32_t lastFrame = blocksize - 1;
    std::uint8_t* o = out + 3 * std::size_t(lastFrame) * channels;
    for (std::uint32_t c = 0; c < channels; ++c, o += 3) {
        const auto v = static_cast<std::uint32_t>(planes[c][lastFrame]);
        o[0] = std::uint8_t(v);
        o[1] = std::uint8_t(v >> 8);
        o[2] = std::uint8_t(v >> 16);
    }
}

// Tests each argument before any encoder exists, so a bad value gets a message that names it and
// the limit.
Result<Bytes> encodeFlacPayload(const std::uint8_t* pcm, std::uint64_t length, std::uint32_t bits,
                                std::uint32_t channels, std::uint32_t sampleRate, std::uint64_t frames) {
    if (bits == 32)
        return flacError(
            "32-bit float is ALWAYS codec 0 (raw packed PCM) — the FLAC encoder refuses it (plan §6.4 container law "
            "1)");
    if (bits != 16 && bits != 24)
        return flacError("FLAC encode supports 16/24-bit packed PCM (asked for " + dec(bits) + ")");
    if (channels < 1 || channels > kMaxPayloadChannels)
        return flacError("FLAC encode channels=" + dec(channels) + "; the limit is " + dec(kMaxPayloadChannels));
    if (sampleRate < 1 || sampleRate > kMaxSampleRate)
        return flacError("FLAC encode sample_rate=" + dec(sampleRate) + "; the limit is " + dec(kMaxSampleRate));
    if (frames > kMaxPayloadFrames)
        return flacError("FLAC encode frames=" + dec(frames) + "; the per-payload limit is " + dec(kMaxPayloadFrames));
    const std::uint64_t expected = frames * channels * (bits / 8);
    // encodeChecked walks pcm by frame count and does not use length as a bound, so the two must
    // agree: 1,000 stereo 24-bit frames need exactly 6,000 bytes.
    if (length != expected)
        return flacError("FLAC encode packed byte count " + dec(length) +
                         " != frames*channels*bits/8 = " + dec(expected));
    return guardAllocation("encode a FLAC payload", "FLAC payload",
                           [&] { return encodeChecked(pcm, length, bits, channels, sampleRate, frames); });
}

// The geometry comes from the caller, not from the stream. The sample rate has no range test here
// because it is only compared with STREAMINFO.
Result<Bytes> decodeFlacPayload(const std::uint8_t* stream, std::uint64_t length, std::uint32_t bits,
                                std::uint32_t channels, std::uint32_t sampleRate, std::uint64_t frames) {
    // Restricts bits to the two widths packFlacFrame can write.
    if (bits != 16 && bits != 24)
        return flacError("codec-1 decode supports 16/24-bit (head declares " + dec(bits) + ")");
    if (channels < 1 || channels > kMaxPayloadChannels || frames > kMaxPayloadFrames)
        return flacError("codec-1 decode geometry out of range");
    return guardAllocation("decode a FLAC payload", "FLAC payload",
                           [&] { return decodeChecked(stream, length, bits, channels, sampleRate, frames); });
}

}  // namespace kv6::fmt
