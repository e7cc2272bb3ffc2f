#pragma once
// Two-channel streaming rate conversion over the windowed-sinc SincResampler, for
// whole files: a loaded file brought to the session rate, an export brought back
// to the file's own rate. The caller asks for output frames per channel and gets
// told how many input frames each call took; input past the end reads as zeros,
// so the output has exactly the length the caller asks for.
//
// The caller's loop, per channel: output length max(1, round(frames x target /
// source)), blocks of 65,536 output frames, the input pointer at min(consumed,
// frames), available = frames - consumed, consumed += process(...), and a cancel
// flag polled before each block.
#include "audio/sources/SincResampler.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kv6::core {

class StereoRateConverter {
public:
    static constexpr std::int32_t kUpTaps = 64;
    static constexpr std::int32_t kMaxTaps = 512;

    // Rates rounded and limited to 1 .. 2^31 - 1 (NaN as 1); 64 taps, or when
    // converting down ceil(64 x source / target) made even and limited to 64 .. 512.
    // Empties both channels and makes their resamplers. Any thread; allocates.
    void reset(double sourceRate, double targetRate);

    // Delivers count output frames of a channel (0, or any other value for the
    // second) into out, zeros where the FIFO runs dry. `in` holds `available`
    // frames (none when not positive). Returns the input frames it took, which may
    // exceed `available`: the missing ones counted as zeros. 0 when count is not
    // positive or before reset. Any thread; allocates only when a buffer grows.
    std::int32_t process(int channel, const float* in, float* out, std::int32_t count, std::int64_t available);

    std::int32_t sourceRate() const noexcept { return sourceRate_; }
    std::int32_t targetRate() const noexcept { return targetRate_; }
    std::int32_t taps() const noexcept { return taps_; }
    std::int64_t up() const noexcept { return up_; }
    std::int64_t down() const noexcept { return down_; }

private:
    struct Channel {
        std::optional<SincResampler> resampler;
        std::vector<float> scratch;   // the input of one call, zero-padded
        std::vector<float> rendered;  // what the resampler returned for it
        std::vector<float> fifo;
        std::size_t readIndex = 0;
        std::int64_t fed = 0;
        std::int64_t delivered = 0;
    };

    std::int32_t sourceRate_ = 0;
    std::int32_t targetRate_ = 0;
    std::int32_t taps_ = 0;
    std::int32_t halfTaps_ = 0;
    std::int64_t up_ = 1;
    std::int64_t down_ = 1;
    Channel channels_[2];
};

}  // namespace kv6::core
