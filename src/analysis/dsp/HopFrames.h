#pragma once
// A mono signal cut into overlapping Hann frames for the FFT, as a stream: a
// ring of the last frame's samples, a frame due every hop. Frames of 512
// points up to 50 kHz, 1024 up to 100 kHz, 2048 above (about 10 ms).
#include "analysis/dsp/RealFft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::dsp {

class HopFrames {
public:
    // A frame every size / hopDivisor samples; the window sampled at
    // (i + windowOffset) / size. Preparation thread; allocates (the shared FFT
    // plan, under its lock).
    void prepare(double rate, std::int32_t hopDivisor, double windowOffset)
    {
        const std::uint32_t order = rate <= 50000.0 ? 9 : rate <= 100000.0 ? 10 : 11;
        fft.init(order);
        size_ = static_cast<std::int32_t>(fft.size);
        hop_ = size_ / std::max(1, hopDivisor);
        window_.resize(static_cast<std::size_t>(size_));
        for (std::int32_t i = 0; i < size_; ++i)
            window_[static_cast<std::size_t>(i)] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * (i + windowOffset) / size_));
        input_.assign(static_cast<std::size_t>(size_), 0.0f);
        reset();
    }

    // No frames: a one-sample ring, for an owner that is off. Preparation
    // thread; allocates.
    void off()
    {
        size_ = hop_ = 1;
        input_.assign(1, 0.0f);
        reset();
    }

    // Forgets the samples heard. Audio thread, wait-free.
    void reset() noexcept
    {
        std::fill(input_.begin(), input_.end(), 0.0f);
        write_ = fill_ = 0;
    }

    // Takes the next sample; true when a frame ends with it. Audio thread, wait-free.
    bool push(float x) noexcept
    {
        input_[static_cast<std::size_t>(write_)] = x;
        write_ = (write_ + 1) & (size_ - 1);
        if (++fill_ < hop_)
            return false;
        fill_ = 0;
        return true;
    }

    // The frame ending with the last sample, windowed, through the forward FFT:
    // its size / 2 + 1 bins as (re, im) pairs in fft.scratch (fft.work keeps the
    // windowed frame). Audio thread, wait-free.
    float* forward() noexcept
    {
        float* work = fft.work.data();
        float* bins = fft.scratch.data();
        for (std::int32_t i = 0; i < size_; ++i)
            work[i] = input_[static_cast<std::size_t>((write_ + i) & (size_ - 1))] * window_[static_cast<std::size_t>(i)];
        fft.plan->forwardBins(work, bins);
        return bins;
    }

    std::int32_t size() const noexcept { return size_; }
    std::int32_t hop() const noexcept { return hop_; }
    float window(std::int32_t i) const noexcept { return window_[static_cast<std::size_t>(i)]; }

    RealFft fft;

private:
    std::int32_t size_ = 1, hop_ = 1, write_ = 0, fill_ = 0;
    std::vector<float> window_, input_;
};

}  // namespace kv6::dsp
