/*
 * Delivers any frame range of one FLAC stream as packed PCM, with libFLAC pulling input and
 * pushing decoded frames through callbacks. open builds the decoder and reads the metadata, and
 * must succeed before read can deliver. For each target, readFrames copies from the last decoded
 * frame if that covers it; otherwise it decodes forward, restarts at a remembered frame start or
 * seeks, then looks again. Callbacks and readFrames meet in the cursor's fields: position_ is the
 * input offset, and the frame fields describe the block in frameBytes_. The first error recorded
 * sticks and ends all further decoding.
 */
#include "format/FlacStreamCursor.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "format/FlacPayload.h"

namespace kv6::fmt {
namespace {

// Targets this far past the next frame to come (eight FLAC frames) are reached
// by decoding forward; a seek would cost more.
constexpr std::uint64_t kForwardReach = 32'768;
// A remembered frame start is used for targets up to this far after it.
constexpr std::uint64_t kResyncReach = 32'767;

using detail::dec;

const char* stateName(FLAC__StreamDecoder* d) {
    return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d)];
}

Error cursorFlacError(std::string message) { return Error(ErrorCode::FlacError, std::move(message)); }

}  // namespace

Result<std::uint32_t> MemoryFlacSource::read(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    // This test also keeps the subtraction below from wrapping when offset lies past the end.
    if (offset >= stream_.size()) return std::uint32_t{0};
    // The limits are the caller's buffer, the bytes left and what the return type can count. With
    // 100 bytes stored, offset 90 and a 64-byte buffer give 10.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({bytes.size(), stream_.size() - offset, std::uint64_t{UINT32_MAX}}));
    std::memcpy(bytes.data(), stream_.data() + offset, n);
    return static_cast<std::uint32_t>(n);
}

// libFLAC hands the cursor back as the client pointer. Failures are recorded in the cursor because
// libFLAC's status codes can't carry a message.
struct FlacStreamCursor::Callbacks {
    static FlacStreamCursor& of(void* client) { return *static_cast<FlacStreamCursor*>(client); }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                              void* client) {
        auto& c = of(client);
        if (c.position_ >= c.source_->size()) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        // On entry *bytes is the buffer's capacity, on return the amount read. A short read is
        // fine, since libFLAC asks again when it needs more.
        auto got = c.source_->read(c.position_, std::span<std::uint8_t>(buffer, *bytes));
        if (!got) {
            c.record(std::move(got).error());
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        if (*got == 0) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        c.position_ += *got;
        *bytes = *got;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
        auto& c = of(client);
        // An offset equal to the size is accepted; the next read then reports the end of the
        // stream.
        if (offset > c.source_->size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        c.position_ = offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
        *offset = of(client).position_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
        *length = of(client).source_->size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof(const FLAC__StreamDecoder*, void* client) {
        auto& c = of(client);
        return c.position_ >= c.source_->size();
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        auto& c = of(client);
        c.streaminfoSeen_ = true;
        const auto& si = m->data.stream_info;
        // This callback has no return value to stop libFLAC with, so a mismatch is only recorded
        // and open looks for it afterwards. A total of 0, which means unknown in FLAC, passes only
        // when the head also declares 0 frames.
        if (si.channels != c.head_.channels || si.bits_per_sample != c.head_.bits ||
            si.sample_rate != c.head_.sample_rate || si.total_samples != c.head_.frames)
            c.record(Error(ErrorCode::GeometryMismatch, "FLAC STREAMINFO disagrees with the PCMA head"));
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const planes[], void* client) {
        auto& c = of(client);
        if (c.failed_) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const auto& h = frame->header;
        if (h.channels != c.head_.channels || h.bits_per_sample != c.head_.bits) {
            c.record(Error(ErrorCode::GeometryMismatch, "FLAC frame geometry disagrees with the PCMA head"));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // A 4096-sample stereo block takes 16384 bytes at 16 bits and 24576 at 24 bits.
        const std::size_t bytes = std::size_t(h.blocksize) * h.channels * (h.bits_per_sample / 8);
        // The exception is caught here because it must not travel through libFLAC's C code.
        try {
            c.frameBytes_.resize(bytes);  // same size frame after frame: no allocation
        } catch (const std::exception&) {
            c.record(Error(ErrorCode::AllocationFailed, "not enough memory to decode a FLAC frame"));
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        packFlacFrame(planes, h.channels, h.blocksize, h.bits_per_sample, c.frameBytes_.data());
        // A frame number counts blocks and has to be scaled to a position, while a sample number
        // already is one. With 4096-sample blocks, frame number 3 starts at 12288.
        c.frameFirst_ = h.number_type == FLAC__FRAME_NUMBER_TYPE_FRAME_NUMBER
                            ? std::uint64_t(h.number.frame_number) * kFlacBlockSize
                            : h.number.sample_number;
        c.frameCount_ = h.blocksize;
        c.frameReady_ = true;
        ++c.counters_.framesDecoded;
        // The byte offset is known only when readFrames took it just before this decode; frames
        // that arrive through a seek are not indexed. Inserting at the lower bound keeps the index
        // sorted and free of duplicates, which the search in readFrames relies on.
        if (c.frameStartKnown_) {
            auto& idx = c.seekIndex_;
            auto at = std::lower_bound(idx.begin(), idx.end(), c.frameFirst_,
                                       [](const SeekPoint& p, std::uint64_t f) { return p.frame < f; });
            if (at == idx.end() || at->frame != c.frameFirst_) {
                try {
                    idx.insert(at, SeekPoint{c.frameFirst_, c.frameStart_});
                } catch (const std::exception&) {
                    // Only an optimisation is lost.
                }
            }
            c.frameStartKnown_ = false;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // libFLAC would carry on after reporting an error, for example by hunting for the next frame
    // sync. Recording it makes the error final, so audio with a gap is not passed on as complete.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
        of(client).record(cursorFlacError(std::string("libFLAC error callback (streamed read): ") +
                                    FLAC__StreamDecoderErrorStatusString[status]));
    }
};

FlacStreamCursor::FlacStreamCursor(FlacPayloadSource& source, const PayloadHead& head)
    : source_(&source), head_(head) {}

FlacStreamCursor::~FlacStreamCursor() {
    if (decoder_) {
        FLAC__stream_decoder_finish(decoder_);
        FLAC__stream_decoder_delete(decoder_);
    }
}

// Later errors are dropped because they tend to be consequences of the first.
void FlacStreamCursor::record(Error e) {
    if (failed_) return;
    failed_ = true;
    error_ = std::move(e);
}

// Returns error_ and not e, so an error that a callback recorded earlier wins over the caller's
// more general one.
Result<std::uint32_t> FlacStreamCursor::fail(Error e) {
    record(std::move(e));
    return error_;
}

Result<Unit> FlacStreamCursor::open(std::unique_ptr<FlacStreamCursor>& slot, FlacPayloadSource& source,
                                    const PayloadHead& head) {
    if (head.codec != 1)
        return Error(ErrorCode::CodecUnknown, "FlacStreamCursor over a codec-" + dec(head.codec) + " payload");
    try {
        // The cursor must have its final address before the decoder is initialised, because
        // libFLAC keeps the pointer for its callbacks.
        slot.reset(new FlacStreamCursor(source, head));
    } catch (const std::bad_alloc&) {
        slot.reset();
        return Error(ErrorCode::AllocationFailed, "not enough memory to open a FLAC cursor");
    }
    FlacStreamCursor& c = *slot;
    c.decoder_ = FLAC__stream_decoder_new();
    if (!c.decoder_) {
        c.record(cursorFlacError("FLAC__stream_decoder_new failed"));
        return c.error_;
    }
    // MD5 checking needs the whole stream decoded in order, which a cursor that jumps can't offer.
    // The setting is accepted only before init.
    FLAC__stream_decoder_set_md5_checking(c.decoder_, false);
    if (FLAC__stream_decoder_init_stream(c.decoder_, Callbacks::read, Callbacks::seek, Callbacks::tell,
                                         Callbacks::length, Callbacks::eof, Callbacks::write, Callbacks::metadata,
                                         Callbacks::error, &c) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        c.record(cursorFlacError("FLAC decoder init failed"));
        return c.error_;
    }
    // This stops just before the first audio frame, which matches the initial resyncFrame_ of 0.
    // The recorded error is tested before ok because the call can succeed although the metadata
    // callback found a mismatch.
    const bool ok = FLAC__stream_decoder_process_until_end_of_metadata(c.decoder_);
    if (c.failed_) return c.error_;
    if (!ok) {
        c.record(cursorFlacError("FLAC metadata read failed"));
        return c.error_;
    }
    if (!c.streaminfoSeen_) {
        c.record(cursorFlacError("FLAC stream carries no STREAMINFO"));
        return c.error_;
    }
    return success();
}

// Taking the cursor as a pointer lets a null or unopened cursor be answered with an error.
Result<std::uint32_t> FlacStreamCursor::read(FlacStreamCursor* cursor, std::uint64_t frame, std::uint32_t count,
                                             Bytes& out) {
    if (!cursor || !cursor->decoder_) {
        // A cursor whose open failed keeps its own error.
        if (cursor && cursor->failed_) return cursor->error_;
        return cursorFlacError("FlacStreamCursor used before open");
    }
    if (cursor->failed_) return cursor->error_;
    return cursor->readFrames(frame, count, out);
}

// Seeks to the start of the block, so that the whole frame is delivered and kept: libFLAC trims a
// frame when the target lies inside it. With 4096-frame blocks, t = 10000 becomes 8192. Both flags
// are cleared first, so that an old frame can't pass for the result and an old byte offset isn't
// indexed with the new frame.
bool FlacStreamCursor::seekTo(std::uint64_t t) {
    frameReady_ = false;
    frameStartKnown_ = false;
    ++counters_.seeks;
    const std::uint64_t target = t - t % kFlacBlockSize;
    return FLAC__stream_decoder_seek_absolute(decoder_, target) != 0;
}

Result<std::uint32_t> FlacStreamCursor::readFrames(std::uint64_t f0, std::uint32_t n, Bytes& out) {
    const std::size_t bpf = std::size_t(head_.bits / 8) * head_.channels;
    try {
        // Room for the full request is made first and cut down at the end to what was delivered.
        out.resize(std::size_t(n) * bpf);
    } catch (const std::exception&) {
        return Error(ErrorCode::AllocationFailed, "not enough memory to read FLAC frames");
    }
    std::uint32_t delivered = 0;
    // A well-formed stream needs one seek per target at most; a second one for
    // the same target means its frame numbers contradict its seek table.
    bool seekedForTarget = false;
    std::uint64_t seekedTarget = 0;
    auto seekOnce = [&](std::uint64_t t) {
        if (seekedForTarget && seekedTarget == t) return false;
        seekedForTarget = true;
        seekedTarget = t;
        return true;
    };

    while (delivered < n) {
        const std::uint64_t t = f0 + delivered;
        if (t >= head_.frames) break;

        // The kept frame may cover the target only in part of the request. If it holds 8192 to
        // 12287 and t is 12000 with 1000 frames wanted, 288 are copied and the next pass looks for
        // 12288.
        if (frameCount_ > 0 && frameFirst_ <= t && t < frameFirst_ + frameCount_) {
            const std::uint64_t take =
                std::min<std::uint64_t>(frameFirst_ + frameCount_ - t, std::uint64_t(n - delivered));
            if ((t - frameFirst_ + take) * bpf > frameBytes_.size())
                return fail(cursorFlacError("FLAC frame shorter than its header declares"));
            std::memcpy(out.data() + std::size_t(delivered) * bpf, frameBytes_.data() + (t - frameFirst_) * bpf,
                        std::size_t(take) * bpf);
            delivered += static_cast<std::uint32_t>(take);
            continue;
        }

        // next is the frame the decoder would produce now: the end of the kept frame, or the
        // restart point when none is kept. With next at 12288, targets from 12288 to 45055 are
        // decoded forward.
        const std::uint64_t next = frameCount_ > 0 ? frameFirst_ + frameCount_ : resyncFrame_;
        bool forward = next <= t && t < next + kForwardReach;
        if (!forward) {
            // The entry before the first one above t is the closest remembered start at or before
            // it. For t = 9000 and starts at 0, 4096, 8192 and 12288, that is 8192.
            auto above = std::upper_bound(seekIndex_.begin(), seekIndex_.end(), t,
                                          [](std::uint64_t f, const SeekPoint& p) { return f < p.frame; });
            if (above != seekIndex_.begin() && t - std::prev(above)->frame <= kResyncReach) {
                const SeekPoint point = *std::prev(above);
                // The flush drops input that libFLAC has buffered from the old place. Without it,
                // decoding would go on with those bytes before reading at the new position_.
                if (!FLAC__stream_decoder_flush(decoder_)) return fail(cursorFlacError("FLAC flush failed before resync"));
                ++counters_.resyncs;
                position_ = point.byte_offset;
                // With no frame kept, the next pass measures from resyncFrame_. kResyncReach is
                // below kForwardReach, so the target stays within forward reach and no seek
                // follows.
                frameCount_ = 0;
                resyncFrame_ = point.frame;
                forward = true;
            }
        }
        if (!forward) {
            if (!seekOnce(t)) return fail(cursorFlacError("FLAC frames out of order near frame " + dec(t)));
            if (!seekTo(t)) {
                if (failed_) return error_;
                return fail(cursorFlacError("FLAC seek_absolute(" + dec(t) + ") failed (state " + stateName(decoder_) + ")"));
            }
            if (failed_) return error_;
            // The frame is needed by the next pass, which copies from it if it covers t; if it
            // doesn't, seekOnce refuses to repeat the same seek.
            if (!frameReady_) return fail(cursorFlacError("FLAC seek delivered no frame"));
            continue;
        }

        // Decode forward one frame.
        frameReady_ = false;
        FLAC__uint64 start = 0;
        // This has to be asked before decoding, while the decoder stands at the start of the
        // coming frame. It accounts for bytes libFLAC has buffered but not used, which position_
        // alone does not.
        if (FLAC__stream_decoder_get_decode_position(decoder_, &start)) {
            frameStart_ = start;
            frameStartKnown_ = true;
        } else {
            frameStartKnown_ = false;
        }
        const bool ok = FLAC__stream_decoder_process_single(decoder_);
        // A callback's error names the cause; the failed step only follows from it.
        if (failed_) return error_;
        if (!ok) return fail(cursorFlacError(std::string("FLAC process_single failed (state ") + stateName(decoder_) + ")"));
        // A step can end without audio, and at the end of the stream the loop stops and the caller
        // gets a short count.
        if (!frameReady_) {
            frameStartKnown_ = false;
            if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM) break;
            continue;
        }
        // The frame either covers t or ends before it, and then another is decoded. Going from
        // 12288 to t = 20000 takes two frames, starting at 12288 and 16384.
        if (frameFirst_ <= t) continue;

        // The resync landed after the target: forget it and seek instead.
        frameCount_ = 0;
        resyncFrame_ = 0;
        if (!seekOnce(t) || !seekTo(t)) {
            if (failed_) return error_;
            return fail(cursorFlacError("FLAC seek after a stale resync failed"));
        }
        if (failed_) return error_;
        if (!frameReady_) return fail(cursorFlacError("FLAC seek after a stale resync failed"));
    }
    out.resize(std::size_t(delivered) * bpf);
    return delivered;
}

}  // namespace kv6::fmt
