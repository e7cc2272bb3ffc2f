#include "analysis/physical/WindowDescriptor.h"

#include "analysis/physical/AnalysisInput.h"

#include <algorithm>
#include <vector>

namespace kv6::lib {

physical::PhysicalDescriptor windowDescriptor(const float* samples, std::size_t count, int rate,
                                              physical::DescriptorParams params)
{
    physical::PhysicalDescriptor d{};
    const long long cap = (static_cast<long long>(params.windowMs) * 44100 + 4410000) / 1000;
    const std::vector<float> window = physical::prepareAnalysisWindow(
        samples, count, rate, static_cast<int>(std::clamp<long long>(cap, 0, 0x7fffffff)));
    if (window.empty())
        return d;
    const std::vector<float> peaks = physical::blockPeakEnvelope(window.data(), window.size());
    physical::computeDescriptor(d, window.data(), window.size(), peaks.data(), peaks.size(), params);
    return d;
}

}  // namespace kv6::lib
