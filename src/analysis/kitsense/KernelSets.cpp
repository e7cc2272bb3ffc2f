/*
 * Builds the tables of the power-spectrum FFT and compiles one kernel source twice, once per Ops
 * type, into the two entries of a constant table. A caller asks chosenKernelSet for an entry and
 * calls the kernels through its pointers. A forced set wins over the processor check, and that
 * forced pointer is the one piece of mutable state here.
 */
#include "analysis/kitsense/KernelSets.h"

#include "analysis/kitsense/VectorOps.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace kv6::kitsense {

void buildFftTables(std::int32_t fftSize, FftTables& fft)
{
    const std::int32_t half = fftSize / 2;
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    fft.fftSize = fftSize;
    fft.bitReverse.assign(static_cast<std::size_t>(half), 0);
    // With fftSize 16, half is 8 and bits is 3, so index 1 (001) maps to 4 (100) and 3 (011) to 6
    // (110).
    for (std::int32_t i = 0; i < half; ++i) {
        std::int32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        fft.bitReverse[static_cast<std::size_t>(i)] = r;
    }
    fft.postCos.assign(static_cast<std::size_t>(half) + 1, 0.0f);
    fft.postSin.assign(static_cast<std::size_t>(half) + 1, 0.0f);
    for (std::int32_t k = 0; k <= half; ++k) {
        const double a = -2.0 * M_PI * k / fftSize;
        fft.postCos[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
        fft.postSin[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
    }
    fft.stageCos.clear();
    fft.stageSin.clear();
    // Sizes 2 and 4 need no table, their twiddles being just 1 and -i. The stages lie end to end,
    // so the one of a given size starts at size / 2 - 4: 0 for 8, 4 for 16, 12 for 32.
    for (std::int32_t size = 8; size <= half; size *= 2)
        for (std::int32_t g = 0; g < size / 2; ++g) {
            const double a = -2.0 * M_PI * g / size;
            fft.stageCos.push_back(static_cast<float>(std::cos(a)));
            fft.stageSin.push_back(static_cast<float>(std::sin(a)));
        }
}

namespace sse2 {
namespace {
using Ops = Sse2Ops;
#include "analysis/kitsense/KernelSetBody.inc"
}  // namespace
}  // namespace sse2

KV6_AVX2_BEGIN
namespace avx2 {
namespace {
using Ops = Avx2Ops;
#include "analysis/kitsense/KernelSetBody.inc"
}  // namespace
}  // namespace avx2
KV6_AVX2_END

const KernelSet kKernelSets[kKernelSetCount] = {
    {&sse2::convolve, &sse2::denseForward, &sse2::powerSpectrum, "sse2"},
    {&avx2::convolve, &avx2::denseForward, &avx2::powerSpectrum, "avx2"},
};

namespace {
std::atomic<const KernelSet*> forced{nullptr};
}  // namespace

const KernelSet& chosenKernelSet() noexcept
{
    // Pairs with the release store in forceKernelSetForTests.
    if (const KernelSet* set = forced.load(std::memory_order_acquire))
        return *set;
    return processorHasAvx2() ? kKernelSets[1] : kKernelSets[0];
}

void forceKernelSetForTests(const KernelSet* set) noexcept
{
    forced.store(set, std::memory_order_release);
}

}  // namespace kv6::kitsense
