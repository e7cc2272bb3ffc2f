#pragma once
// The short-time transform under the stretch engine: input rings, a Kaiser window normalised
// for perfect reconstruction at its hop, half-bin analysis and synthesis, and the running sum
// of window products that the output is divided by when it is read. It does only what the
// engine tells it; the engine decides when to analyse and synthesise.
#include "audio/voices/stretch/HalfBinRealFft.h"

#include <cstdint>
#include <vector>

namespace kv6::dsp {

class StretchStft {
public:
    // Sizes everything for `channels` analysis and synthesis channels and block B; the input
    // ring holds L = B + interval + 1 samples. Message thread; allocates, locks (FFTW planner).
    void configure(int channels, int blockLength, int interval);

    // Designs the Kaiser window for hop I and finds the peak offsets. Message thread.
    void setHop(int interval);

    // Input position B, output one hop on, rings and spectrum cleared, window-product sums
    // rebuilt to sumWeight x their steady state. Audio thread, wait-free.
    void reset(float sumWeight);

    // Copies n samples of one channel into the input ring at the write position (the ring
    // moves only with advanceInput). Audio thread, wait-free.
    void pushInput(int channel, int n, const float* source);
    // Audio thread, wait-free.
    void advanceInput(int n);

    // Transforms the block ending lookBack samples before the write position into the
    // channel's spectrum. Audio thread, wait-free.
    void analyseFrame(int channel, int lookBack);
    // Overlap-adds the channel's spectrum into the output ring (channel 0 first adds the
    // window product). Audio thread, wait-free.
    void synthesiseFrame(int channel);

    // Audio thread, wait-free.
    float takeOutput(int channel) const
    {
        return outRing[static_cast<std::size_t>(channel) * blockLength + outRead] / windowSums[outRead];
    }
    // Clears n output positions and moves the read position on. Audio thread, wait-free.
    void advanceOutput(int n);
    // Adds n samples (n <= B) so that takeOutput gives them back. Audio thread, wait-free.
    void mixIntoOutput(int channel, int n, const float* source);

    Complex32* spectrumOf(int channel) { return spectrum.data() + static_cast<std::size_t>(channel) * bins; }
    const Complex32* spectrumOf(int channel) const
    {
        return spectrum.data() + static_cast<std::size_t>(channel) * bins;
    }

    HalfBinRealFft fft;
    std::uint64_t inWrite = 0;
    std::vector<float> inRing;  // channels x L, channel-major
    std::uint64_t outRead = 0;
    std::vector<float> outRing;  // channels x B, channel-major
    std::vector<float> windowSums;  // B
    std::uint64_t analysisChannels = 0;
    std::uint64_t synthesisChannels = 0;
    std::uint64_t inputLength = 0;  // L
    std::uint64_t blockLength = 0;  // B
    std::uint64_t size = 0;  // N
    std::uint64_t bins = 0;  // N / 2
    std::uint64_t interval = 0;  // I
    std::vector<float> analysisWindow;
    std::vector<float> synthesisWindow;
    std::uint64_t analysisPeakIndex = 0;
    std::uint64_t synthesisPeakIndex = 0;
    AlignedVector<Complex32> spectrum;  // channels x N/2
    AlignedVector<float> frameBuffer;  // max(B, N)

    // Kaiser shape parameter for block B and hop I (the window's bandwidth rule).
    // Any thread, wait-free.
    static double kaiserBeta(int blockLength, int interval);
    // The modified bandwidth b' behind kaiserBeta. Any thread, wait-free.
    static double kaiserBandwidth(int blockLength, int interval);

private:
    void accumulateWindowProduct();
};

}  // namespace kv6::dsp
