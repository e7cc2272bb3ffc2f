#pragma once
// Reduces a stereo stream by 1, 2, 4 or 8 before onset detection, so detection
// at high rates works on a signal of at most 50 kHz: a Kaiser-windowed sinc FIR
// evaluated only at every N-th input position. Output d stands for input
// position N x d, so decimation adds no delay to positions; an output waits
// until `half` samples beyond its centre have arrived. At N = 1 it passes the
// input through untouched.
#include <cstdint>
#include <vector>

namespace kv6::detect {

// The FIR of a factor: `taps` Kaiser (beta 9) sinc taps, cut at 1/N, unit sum.
// Any thread, allocates.
void designKaiserLowpass(std::int32_t factor, std::int32_t taps, std::vector<double>& kernel);

// The tap count of a factor at a rate: ceil(64 g / (g / N)) made even, 64..512
// (g the whole rate); 0 at N = 1. Any thread, wait-free.
std::int32_t decimatorTaps(std::int32_t factor, float rate) noexcept;

// I0(z) by its power series: each term the previous times (z / 2k)^2, until one
// falls below 1e-18 of the sum or after k = 63. Any thread, wait-free.
double decimatorBesselI0(double z) noexcept;

class Decimator {
public:
    struct Channel {
        std::int32_t factor = 1;
        std::int32_t taps = 0;
        std::int32_t half = 0;
        std::vector<double> kernel;
        std::vector<float> ring;
        std::int64_t mask = 0;
        std::int64_t written = 0;
        std::int64_t next = 0;

        // Computes outputs into out while their input has arrived and capacity lasts;
        // returns how many. Audio thread, wait-free.
        std::uint64_t process(float* out, std::uint64_t capacity) noexcept;
    };

    struct Block {
        const float* a = nullptr;
        std::uint64_t countA = 0;
        const float* b = nullptr;
        std::uint64_t countB = 0;
        std::int64_t start = 0;  // channel A's output index of the first output (N = 1: input position)
    };

    // Sets up both channels for a factor (below 2 counts as 1) and blocks of up to
    // maxBlock samples; every position starts at 0. Refuses (false, and passes
    // nothing until prepared) a rate that is not a positive finite number, a factor
    // above 8, or a maximum block of 0 or above 2^24. Any thread, allocates.
    bool prepare(std::int32_t factor, std::uint64_t maxBlock, float rate);

    // Pushes one block into both channels and returns the decimated block (at N = 1
    // the inputs themselves). A block longer than the maximum is taken in pieces of
    // the maximum block; outputs that no longer fit the output buffer are skipped
    // and counted (callers that need every output push at most the maximum block).
    // Non-finite samples enter the history as 0 and are counted.
    // Audio thread, wait-free.
    Block push(const float* a, std::uint64_t countA, const float* b, std::uint64_t countB) noexcept;

    // Moves both channels to a new input position: a step forward of at most T
    // samples reads the gap as silence; a longer step or a step back clears the
    // history. Audio thread, wait-free.
    void seek(std::int64_t position) noexcept;

    // Both channels' history cleared and positioned at `position`, the output index
    // at ceil(position / N). Audio thread, wait-free.
    void restart(std::int64_t position) noexcept;

    std::int32_t factor() const noexcept { return factor_; }
    std::int32_t taps() const noexcept { return channels_[0].taps; }
    std::int64_t position() const noexcept { return position_; }
    const Channel& channel(int i) const noexcept { return channels_[i]; }
    bool ready() const noexcept { return ready_; }
    std::uint64_t maxBlock() const noexcept { return maxBlock_; }
    std::uint64_t skippedOutputs() const noexcept { return skipped_; }
    std::uint64_t nonFiniteSamples() const noexcept { return nonFinite_; }

private:
    std::uint64_t write(Channel& c, const float* x, std::uint64_t n, std::vector<float>& out,
                        std::uint64_t filled) noexcept;

    std::int32_t factor_ = 1;
    Channel channels_[2];
    std::vector<float> out_[2];
    std::int64_t position_ = 0;
    std::uint64_t maxBlock_ = 0;
    bool ready_ = false;
    std::uint64_t skipped_ = 0;
    std::uint64_t nonFinite_ = 0;
};

}  // namespace kv6::detect
