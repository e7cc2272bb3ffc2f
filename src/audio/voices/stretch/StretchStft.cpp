/*
 * Turns streamed audio into spectra and back with overlap-add over two rings. Samples enter with
 * pushInput and advanceInput, analyseFrame writes a channel's spectrum, synthesiseFrame adds it to
 * the output ring, and advanceOutput clears what takeOutput has read. All channels share one write
 * position, one read position, one scratch frame and one set of window sums, so a position may
 * move only after each channel has been served. configure must run before anything else, since it
 * sizes the buffers.
 */
#include "audio/voices/stretch/StretchStft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kv6::dsp {

namespace {

// Modified Bessel function of the first kind, order 0: the series stops at the first term
// not above 1e-4.
double besselI0(double x)
{
    // Each term is the previous one times q / m^2, so no factorials are needed. The negated test
    // below also ends the loop on NaN.
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int m = 1;; ++m) {
        term *= q / (static_cast<double>(m) * m);
        if (!(term > 1e-4))
            break;
        sum += term;
    }
    return sum;
}

}  // namespace

double StretchStft::kaiserBandwidth(int blockLength, int interval)
{
    // With B / I = 4 this gives 4 + 8/49 = 4.163. The floor of 2 keeps the square root in
    // kaiserBeta real; at 2 beta is 0 and the window is flat.
    const double b = static_cast<double>(blockLength) / interval;
    const double widened = b + 8.0 / ((b + 3.0) * (b + 3.0)) + 0.25 * std::max(3.0 - b, 0.0);
    return std::max(widened, 2.0);
}

double StretchStft::kaiserBeta(int blockLength, int interval)
{
    const double b = kaiserBandwidth(blockLength, interval);
    return std::numbers::pi * std::sqrt(b * b / 4.0 - 1.0);
}

void StretchStft::configure(int channels, int blockLength_, int interval_)
{
    analysisChannels = synthesisChannels = static_cast<std::uint64_t>(channels);
    blockLength = static_cast<std::uint64_t>(blockLength_);
    interval = static_cast<std::uint64_t>(interval_);
    // A block of B samples ending up to interval + 1 samples back still fits in the ring. setHop
    // changes the hop later but not this length.
    inputLength = blockLength + interval + 1;
    size = static_cast<std::uint64_t>(HalfBinRealFft::sizeForBlock(blockLength_));
    bins = size / 2;
    fft.setUp(static_cast<int>(size));
    const auto ch = static_cast<std::size_t>(channels);
    inRing.assign(ch * inputLength, 0.0f);
    outRing.assign(ch * blockLength, 0.0f);
    // The tiny floor keeps the division in takeOutput defined where no window has been added.
    windowSums.assign(blockLength, 1e-30f);
    spectrum.assign(ch * bins, Complex32{});
    frameBuffer.assign(std::max(blockLength, size), 0.0f);
    analysisWindow.assign(blockLength, 0.0f);
    synthesisWindow.assign(blockLength, 0.0f);
    inWrite = 0;
    outRead = 0;
    setHop(interval_);
}

void StretchStft::setHop(int interval_)
{
    interval = static_cast<std::uint64_t>(interval_);
    const int B = static_cast<int>(blockLength);
    const double beta = kaiserBeta(B, interval_);
    const double norm0 = besselI0(beta);
    std::vector<double> window(blockLength);
    for (int i = 0; i < B; ++i) {
        // r runs over -1 to 1 and is 0 at i = B / 2 for even and odd B: B = 5 gives -0.8, -0.4, 0,
        // 0.4, 0.8.
        const double r = static_cast<double>(2 * i + (B % 2)) / B - 1.0;
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm0);
    }
    // Perfect reconstruction: the squared window summed at hop I is 1 at every position.
    const int phases = std::min(interval_, B);
    for (int q = 0; q < phases; ++q) {
        double s = 0.0;
        for (int i = q; i < B; i += interval_)
            s += window[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
        const double scale = 1.0 / std::sqrt(s);
        for (int i = q; i < B; i += interval_)
            window[static_cast<std::size_t>(i)] = static_cast<float>(window[static_cast<std::size_t>(i)] * scale);
    }
    for (int i = 0; i < B; ++i)
        synthesisWindow[static_cast<std::size_t>(i)] = static_cast<float>(window[static_cast<std::size_t>(i)]);
    analysisWindow = synthesisWindow;
    const auto peakOf = [&](const std::vector<float>& w) {
        // The search starts in the middle and needs a strictly larger value, so a flat window
        // keeps B / 2.
        std::uint64_t offset = blockLength / 2;
        for (std::uint64_t i = 0; i < blockLength; ++i)
            if (w[i] > w[offset])
                offset = i;
        return offset;
    };
    analysisPeakIndex = peakOf(analysisWindow);
    synthesisPeakIndex = peakOf(synthesisWindow);
}

void StretchStft::accumulateWindowProduct()
{
    const auto B = static_cast<std::int64_t>(blockLength);
    // The products are lined up at the two peaks, as the frames are; the loop bounds keep i - d
    // inside the analysis window.
    const std::int64_t d = static_cast<std::int64_t>(synthesisPeakIndex) - static_cast<std::int64_t>(analysisPeakIndex);
    const float n = static_cast<float>(size);
    for (std::int64_t i = std::max<std::int64_t>(d, 0); i < std::min(B, B + d); ++i) {
        const auto pos = (outRead + static_cast<std::uint64_t>(i)) % blockLength;
        windowSums[pos] += analysisWindow[static_cast<std::size_t>(i - d)] * synthesisWindow[static_cast<std::size_t>(i)] * n;
    }
}

void StretchStft::reset(float sumWeight)
{
    inWrite = blockLength;
    outRead = 0;
    std::fill(inRing.begin(), inRing.end(), 0.0f);
    std::fill(outRing.begin(), outRing.end(), 0.0f);
    std::fill(spectrum.begin(), spectrum.end(), Complex32{});
    std::fill(windowSums.begin(), windowSums.end(), 0.0f);
    accumulateWindowProduct();
    // Running downwards sums every later hop: with B = 8 and I = 2, position 1 collects 1, 3, 5
    // and 7. This is the state after a long run of frames. The test keeps the unsigned subtraction
    // from wrapping.
    if (blockLength > interval)
        for (std::uint64_t i = blockLength - interval; i-- > 0;)
            windowSums[i] += windowSums[i + interval];
    for (auto& s : windowSums)
        s = s * sumWeight + 1e-30f;
    // The cleared hop becomes the end of the next block, where no earlier frame reaches.
    advanceOutput(static_cast<int>(interval));
}

void StretchStft::pushInput(int channel, int n, const float* source)
{
    float* ring = inRing.data() + static_cast<std::size_t>(channel) * inputLength;
    std::uint64_t pos = inWrite;
    int done = 0;
    while (done < n) {
        // Copies up to the ring's end, then goes on from 0: with L = 10, position 8 and n = 5, the
        // runs are 2 and 3.
        const int run = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n - done), inputLength - pos));
        std::memcpy(ring + pos, source + done, static_cast<std::size_t>(run) * sizeof(float));
        done += run;
        pos = (pos + static_cast<std::uint64_t>(run)) % inputLength;
    }
}

void StretchStft::advanceInput(int n)
{
    inWrite = (inWrite + static_cast<std::uint64_t>(n)) % inputLength;
}

void StretchStft::analyseFrame(int channel, int lookBack)
{
    const std::uint64_t L = inputLength;
    const std::uint64_t B = blockLength;
    const std::uint64_t A = analysisPeakIndex;
    // Adding 2L keeps the unsigned sum from going below zero. With L = 11, B = 8, inWrite = 3 and
    // lookBack = 1, start is 5 and the block ends at index 1.
    const std::uint64_t start = (inWrite + 2 * L - static_cast<std::uint64_t>(lookBack) - B) % L;
    const float* ring = inRing.data() + static_cast<std::size_t>(channel) * L;
    const float* w = analysisWindow.data();
    float* frame = frameBuffer.data();
    // The window peak goes to index 0; the part before it wraps to the end, negated (the
    // half-bin transform's shift rule).
    const auto sample = [&](std::uint64_t i) {
        std::uint64_t p = start + i;
        if (p >= L)
            p -= L;
        return ring[p];
    };
    for (std::uint64_t i = A; i < B; ++i)
        frame[i - A] = w[i] * sample(i);
    std::fill(frame + (B - A), frame + (size - A), 0.0f);
    for (std::uint64_t i = 0; i < A; ++i)
        frame[size - A + i] = -(w[i] * sample(i));
    fft.forward(frame, spectrumOf(channel));
}

void StretchStft::synthesiseFrame(int channel)
{
    // The sums are shared by the channels, so each frame must synthesise channel 0, and just once.
    if (channel == 0)
        accumulateWindowProduct();
    float* frame = frameBuffer.data();
    fft.inverse(spectrumOf(channel), frame);
    const std::uint64_t B = blockLength;
    const std::uint64_t S = synthesisPeakIndex;
    const float* w = synthesisWindow.data();
    float* ring = outRing.data() + static_cast<std::size_t>(channel) * B;
    std::uint64_t pos = outRead;
    // Undoes analyseFrame's layout: the part before the peak is at the frame's end with its sign
    // flipped, hence the subtraction.
    for (std::uint64_t i = 0; i < S; ++i) {
        ring[pos] -= w[i] * frame[size - S + i];
        if (++pos == B)
            pos = 0;
    }
    for (std::uint64_t i = S; i < B; ++i) {
        ring[pos] += w[i] * frame[i - S];
        if (++pos == B)
            pos = 0;
    }
}

void StretchStft::advanceOutput(int n)
{
    // Called once per output sample: step the position without a division.
    const std::uint64_t B = blockLength;
    std::uint64_t pos = outRead;
    for (int k = 0; k < n; ++k) {
        for (std::uint64_t c = 0; c < synthesisChannels; ++c)
            outRing[c * B + pos] = 0.0f;
        windowSums[pos] = 1e-30f;
        if (++pos == B)
            pos = 0;
    }
    outRead = pos;
}

// Scaling by the current sum cancels takeOutput's division: 0.5 at a sum of 512 is stored as 256.
// A frame synthesised later over these positions raises the sum and so lowers the mixed sound.
void StretchStft::mixIntoOutput(int channel, int n, const float* source)
{
    const std::uint64_t B = blockLength;
    float* ring = outRing.data() + static_cast<std::size_t>(channel) * B;
    for (int k = 0; k < n; ++k) {
        const std::uint64_t pos = (outRead + static_cast<std::uint64_t>(k)) % B;
        ring[pos] += source[k] * windowSums[pos];
    }
}

}  // namespace kv6::dsp
