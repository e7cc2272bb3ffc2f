/*
 * Stores the correlator's set-up, namely its size, two window lengths and last floor level, and
 * counts resets.
 */
#include "audio/voices/FftCorrelator.h"

namespace kv6::dsp {

FftCorrelator::FftCorrelator(std::int32_t fftSize) noexcept : size_(fftSize) {}

bool FftCorrelator::setUpWindow(std::int32_t length, int slot) noexcept
{
    // Slots are numbered from 1, so slot 2 lands in windows_[1]; a zero length is accepted.
    if ((slot != 1 && slot != 2) || length < 0)
        return false;
    windows_[static_cast<std::size_t>(slot - 1)] = length;
    return true;
}

std::int32_t FftCorrelator::windowLength(int slot) const noexcept
{
    return slot == 1 || slot == 2 ? windows_[static_cast<std::size_t>(slot - 1)] : 0;
}

void FftCorrelator::reset(float floor) noexcept
{
    floor_ = floor;
    ++resets_;
}

}  // namespace kv6::dsp
