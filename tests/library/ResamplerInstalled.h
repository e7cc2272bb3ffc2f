#pragma once
// Window descriptors at rates other than 44.1 kHz go through the audio layer's
// resampler, which the program installs at start-up; a test installs it for its
// own lifetime.
#include "analysis/physical/AnalysisInput.h"
#include "audio/sources/SincResampler.h"

namespace kv6::test::library {

struct ResamplerInstalled {
    ResamplerInstalled() { physical::installSampleResampler(&core::resampleSamples); }
    ~ResamplerInstalled() { physical::installSampleResampler(nullptr); }
    ResamplerInstalled(const ResamplerInstalled&) = delete;
    ResamplerInstalled& operator=(const ResamplerInstalled&) = delete;
};

}  // namespace kv6::test::library
