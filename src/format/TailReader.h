#pragma once
// The one pull interface through which sample audio reaches the rest of the
// system: frames F .. F+n-1 of sample i as float channels. Kit files, legacy
// kits, audio held in memory and regions of other sources all implement it.
#include <cstdint>

namespace kv6::stream {

enum class TailReadStatus : std::uint8_t {
    Ok = 0,          // frames were written
    OutOfRange = 1,  // unknown sample, or a start at or past its end; nothing written
    Failed = 2,      // the source could not produce the frames
};

// Laid out so that it also reads as one 64-bit word: status in the low byte,
// the frame count in the high 32 bits.
struct TailReadResult {
    TailReadStatus status = TailReadStatus::Ok;
    std::uint8_t reserved[3] = {};
    std::uint32_t frames = 0;  // 0 unless status is Ok

    static TailReadResult ok(std::uint32_t n) { return {TailReadStatus::Ok, {}, n}; }
    static TailReadResult outOfRange() { return {TailReadStatus::OutOfRange, {}, 0}; }
    static TailReadResult failed() { return {TailReadStatus::Failed, {}, 0}; }
};
static_assert(sizeof(TailReadResult) == 8);

class TailReader {
public:
    virtual ~TailReader() = default;

    // n = min(count, frames(sample) - frame) frames: a read that runs past the
    // end is cut short, never padded. Channel c goes to channels[c][0 .. n-1]
    // for c below min(channelCount, channels(sample)); other buffers are not
    // touched. Unknown samples and starts at or past the end give OutOfRange.
    // Any thread may call it; sources with state serialise their reads, and a
    // file-backed source may block on file reads and decoding (never call it
    // from the audio thread).
    virtual TailReadResult read(std::uint32_t sample, std::uint64_t frame, std::uint32_t count, float* const* channels,
                                int channelCount) = 0;
    // 0 for an unknown sample.
    virtual std::uint64_t frames(std::uint32_t sample) const = 0;
    virtual std::uint32_t channels(std::uint32_t sample) const = 0;
    // A caller that reads a source repeatedly may pin it; sources that load on
    // demand keep their data while pins are outstanding.
    virtual void pin() {}
    virtual void unpin() {}
};

}  // namespace kv6::stream
