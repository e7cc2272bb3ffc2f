#pragma once
// Streams any frame range of a codec-1 FLAC payload without decoding all of
// it. Built for sequential reads with occasional jumps: the last decoded frame
// is kept, short jumps ahead decode forward, frame starts seen while decoding
// are remembered so jumping back costs a resync instead of a search, and only
// other targets pay for a libFLAC seek.
#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "format/Bytes.h"
#include "format/Payload.h"
#include "format/Result.h"

namespace kv6::fmt {

// The bytes a cursor decodes from: a payload in a kit file, a legacy blob or
// memory. Owned by whoever owns the cursor, and kept alive as long as it.
class FlacPayloadSource {
public:
    virtual ~FlacPayloadSource() = default;
    // Bytes read at offset: fewer than asked at the end of the stream, 0 at or past it.
    virtual Result<std::uint32_t> read(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
    virtual std::uint64_t size() const = 0;
};

// A stream held in memory (borrowed, not copied).
class MemoryFlacSource final : public FlacPayloadSource {
public:
    explicit MemoryFlacSource(ByteView stream) : stream_(stream) {}
    Result<std::uint32_t> read(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
    std::uint64_t size() const override { return stream_.size(); }

private:
    ByteView stream_;
};

class FlacStreamCursor {
public:
    struct SeekPoint {
        std::uint64_t frame = 0;
        std::uint64_t byte_offset = 0;
        friend bool operator==(const SeekPoint&, const SeekPoint&) = default;
    };

    // How the cursor reached its targets; read by tests and benchmarks.
    struct Counters {
        std::uint64_t seeks = 0;          // libFLAC seeks
        std::uint64_t resyncs = 0;        // jumps back to a remembered frame start
        std::uint64_t framesDecoded = 0;  // frames delivered by libFLAC
    };

    // Replaces whatever the slot held with a new cursor over source, positioned
    // at the first frame. The new cursor stays in the slot even when opening
    // fails (the owner then discards it); a head that is not codec 1 leaves the
    // slot as it was.
    static Result<Unit> open(std::unique_ptr<FlacStreamCursor>& slot, FlacPayloadSource& source,
                             const PayloadHead& head);

    // Frames frame .. frame+count-1 as plain packed PCM in out (resized to
    // exactly the frames delivered). Fewer than count only at the end of the
    // payload; a start at or past it delivers 0. After any error the cursor is
    // failed and returns that error every time, without touching the source.
    static Result<std::uint32_t> read(FlacStreamCursor* cursor, std::uint64_t frame, std::uint32_t count, Bytes& out);
    Result<std::uint32_t> read(std::uint64_t frame, std::uint32_t count, Bytes& out) {
        return read(this, frame, count, out);
    }

    ~FlacStreamCursor();
    FlacStreamCursor(const FlacStreamCursor&) = delete;
    FlacStreamCursor& operator=(const FlacStreamCursor&) = delete;

    bool failed() const { return failed_; }
    const Error& error() const { return error_; }
    const Counters& counters() const { return counters_; }
    const std::vector<SeekPoint>& seekIndex() const { return seekIndex_; }

private:
    FlacStreamCursor(FlacPayloadSource& source, const PayloadHead& head);

    void record(Error e);
    Result<std::uint32_t> fail(Error e);
    Result<std::uint32_t> readFrames(std::uint64_t f0, std::uint32_t n, Bytes& out);
    // libFLAC seek to the frame that holds t; the error message is the caller's.
    bool seekTo(std::uint64_t t);

    struct Callbacks;  // libFLAC's callbacks, defined beside the decoder calls
    friend struct Callbacks;

    FlacPayloadSource* source_;
    PayloadHead head_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    std::uint64_t position_ = 0;

    Bytes frameBytes_;
    std::uint64_t frameFirst_ = 0;
    std::uint32_t frameCount_ = 0;
    bool frameReady_ = false;
    std::uint64_t resyncFrame_ = 0;

    std::vector<SeekPoint> seekIndex_;
    std::uint64_t frameStart_ = 0;
    bool frameStartKnown_ = false;

    bool streaminfoSeen_ = false;
    bool failed_ = false;
    Error error_{ErrorCode::FlacError, {}};
    Counters counters_;
};

}  // namespace kv6::fmt
