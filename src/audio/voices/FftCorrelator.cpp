#include "audio/voices/FftCorrelator.h"

#include "runtime/Pending.h"

namespace kv6::dsp {

FftCorrelator::FftCorrelator(std::int32_t fftSize) noexcept : size_(fftSize) {}

void FftCorrelator::setUpWindow(std::int32_t, int) noexcept { KV6_PENDING("audio/voices"); }

void FftCorrelator::reset(float) noexcept { KV6_PENDING("audio/voices"); }

}  // namespace kv6::dsp
