#pragma once
// A two-channel phase vocoder that changes the pitch and the playing speed of a sample voice
// independently. Every hop it analyses the newest block of input, maps the input spectrum
// onto output frequencies (pitch) and carries the output phases forward so that the hop
// taken through the input may differ from the hop written to the output (speed). With the
// identity map and one input hop per output hop it gives back its input, delayed by
// inputDelay() + outputDelay().
//
// Everything is sized in setUp; render, renderGroup, primeInput and primeOutput allocate
// nothing and take no lock, so they run on the audio thread.
#include "audio/voices/stretch/HalfBinRealFft.h"
#include "audio/voices/stretch/StretchStft.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::dsp {

// What setUp made of a configuration; anything but ok leaves the engine unusable (render
// writes silence) and the voices play in plain mode instead.
enum class StretchSetUpResult : std::uint8_t {
    notSetUp,
    ok,
    badChannelCount,   // only two channels are supported
    badSampleRate,     // zero, negative or not finite
    badDuration,       // frame or hop length zero, negative or not finite
    blockTooLong,      // the transform for this block exceeds maxTransformSize
    hopLongerThanBlock,
    outOfMemory,
};

// Short English name of a result, for the render state's report. Any thread, wait-free.
const char* toString(StretchSetUpResult result);

// Bad input met on the audio thread. Written by the audio thread only; read from any thread.
struct StretchCounters {
    std::atomic<std::uint64_t> nonFiniteInputs{0};   // input samples that entered the ring as 0
    std::atomic<std::uint64_t> spectrumClears{0};    // channels cleared for a non-finite spectrum
    std::atomic<std::uint64_t> badPitchRatios{0};    // pitch ratios <= 0 or not finite, used as 1
    std::atomic<std::uint64_t> scratchCuts{0};       // writes cut to the scratch capacity

    // Audio thread, wait-free (single writer).
    static void bump(std::atomic<std::uint64_t>& c, std::uint64_t by = 1)
    {
        c.store(c.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }
};

class StretchEngine {
public:
    // One band of one channel, as the spectral processing sees it.
    struct BinState {
        Complex32 input;    // newest analysed bin
        Complex32 prevBin;  // bin of the input one hop older, rotated forward by one hop
        Complex32 output;   // bin last written to the output
        float binEnergy = 0.0f;  // |input|^2 after the energy step
    };
    struct SpectralPeak {
        float input = 0.0f;   // bin position in the input spectrum
        float output = 0.0f;  // bin position it is moved to
    };
    struct BandSource {
        float sourceBin = 0.0f;  // fractional input bin read for this output band
        float amplitude = 0.0f;  // energy weight: the slope of the map
    };
    struct MappedBin {
        float bandEnergy = 0.0f;
        Complex32 input;
    };

    // Transforms above this size are refused by setUp.
    static constexpr int maxTransformSize = 65536;
    static constexpr int minBlockLength = 256;
    static constexpr int minInterval = 64;

    StretchEngine() = default;
    StretchEngine(const StretchEngine&) = delete;
    StretchEngine& operator=(const StretchEngine&) = delete;

    // Block B and hop I for a rate: B = max(256, trunc(frameSeconds x rate)),
    // I = max(64, trunc(hopSeconds x rate)). Returns ok or why the rate is refused.
    // Any thread, wait-free.
    static StretchSetUpResult sizesForRate(double sampleRate, double frameSeconds, double hopSeconds,
                                           int& blockLength, int& interval);

    // Sizes the engine for `channels` (2) channels, block B and hop I. B below 256 becomes
    // 256 and I below 64 becomes 64. Plans come from the process-wide cache under the FFTW
    // planner lock. Message thread; locks, allocates.
    StretchSetUpResult setUp(int channels, int blockLength, int interval);
    // setUp for a rate with sizesForRate, keeping the rate and durations in the voice-pass
    // fields. Message thread; locks, allocates.
    StretchSetUpResult setUpForRate(double sampleRate, double frameSeconds = 0.12, double hopSeconds = 0.03);
    // Sizes the voice pass's staged buffers for the largest host block and sets
    // buffersReady. Message thread; allocates.
    void prepareVoiceBuffers(int maxHostBlockSize);

    // Any thread, wait-free (after setUp).
    bool usable() const { return setUpResult == StretchSetUpResult::ok; }
    StretchSetUpResult lastSetUpResult() const { return setUpResult; }

    // Back to the start state; sizes, the pitch ratio and the generator are kept.
    // Audio thread, wait-free.
    void reset();
    // Audio thread, wait-free. A ratio <= 0 or not finite is used as 1 and counted.
    void setPitchRatio(float multiplier);
    // Stores a 31-bit seed into the generator (0 modulo 2^31 - 1 becomes 1).
    // Audio thread, wait-free.
    void setSeed(std::uint32_t seed);

    // Renders outCount output samples of each channel from inCount input samples: the input
    // advances by inCount while the output advances by outCount. Audio thread, wait-free.
    void render(const float* const* inputs, int inCount, float* const* outputs, int outCount);
    // render for engines in lock-step: one hop schedule, one frequency map and one loudest
    // channel per band, led by engines[0]. Channel pointers are engine 0's, then engine 1's,
    // and so on. All engines must have the same sizes. Audio thread, wait-free.
    static void renderGroup(StretchEngine* const* engines, int count, const float* const* inputs, int inCount,
                            float* const* outputs, int outCount);
    // Seeks onto inputs[c][0..inCount): the newest B + I samples fill the input ring (older
    // ring content is zero), and the next hop has time factor 1 / playbackRate.
    // Audio thread, wait-free.
    void primeInput(const float* const* inputs, int inCount, float playbackRate);
    // Resets, seeks onto the start of a sound and folds a pre-roll pass back into the output
    // ring, so the next render continues with the sound from inputLength on.
    // Audio thread, wait-free.
    void primeOutput(const float* const* inputs, int inputLength);
    // primeOutput for engines in lock-step, led by engines[0] (at most maxGroup): every
    // engine seeks onto its own channels (laid out as in renderGroup) with the lead's delays,
    // the silence test sums all engines' seek input, and one grouped pre-roll pass is folded
    // back into each engine's output ring. Does nothing unless every engine is usable.
    // Audio thread, wait-free.
    static constexpr int maxGroup = 8;
    static void primeGroup(StretchEngine* const* engines, int count, const float* const* inputs, int inputLength);

    // Any thread, wait-free (after setUp).
    int inputDelay() const { return static_cast<int>(stft.blockLength - stft.analysisPeakIndex); }
    int outputDelay() const { return static_cast<int>(stft.synthesisPeakIndex); }
    int blockLength() const { return static_cast<int>(stft.blockLength); }
    int interval() const { return static_cast<int>(stft.interval); }
    int transformSize() const { return static_cast<int>(stft.size); }
    float currentPitchRatio() const { return pitchRatio; }
    std::uint32_t generatorState() const { return jitterState; }
    // One band's state, for checks. Any thread, wait-free (no concurrent render).
    BinState binState(int channel, int band) const;
    const StretchStft& framing() const { return stft; }
    StretchStft& framing() { return stft; }
    const StretchCounters& counters() const { return counters_; }
    // The peaks of the last mapped hop, in input order. Any thread, wait-free (no concurrent
    // render).
    const SpectralPeak* peaks(int& count) const
    {
        count = peakCount;
        return peakList.data();
    }

    // Finds one peak per run of bands whose energy exceeds its smoothed energy (the run's
    // energy-weighted centre), moved by pitchRatio; writes at most `capacity` peaks and returns
    // how many. Any thread, wait-free.
    static int findPeaks(const float* energy, const float* smoothed, int bands, int transformSize, float pitchRatio,
                         SpectralPeak* out, int capacity);

    // The spectral processing of one hop, as numbered steps (single-engine form):
    // rotation per channel (fresh analysis), 5 map steps or 1 identity step, one map
    // application per channel, 8 prediction slices, the previous-input step (fresh analysis).
    // Audio thread, wait-free.
    int hopStepCount() const;
    void transformHopStep(int step);
    // The whole hop for a set of engines led by engines[0]. Audio thread, wait-free.
    static void transformHop(StretchEngine* const* engines, int count);

    // Configuration
    int channels = 2;
    int bands = 0;

private:
    StretchStft stft;

public:
    // Block schedule
    std::uint64_t outputSinceHop = ~std::uint64_t{0};
    bool freshAnalysis = false;
    bool redoPrevious = false;
    bool pitchMapped = false;
    float hopRatio = 0.0f;

    // Silence tracking
    std::uint64_t quietSamples = 0;
    bool quietPending = true;

    // Seek state
    std::int32_t lastBlockInputIndex = -1;
    bool afterSeek = false;
    float seekHopRatio = 1.0f;

    // Fields of the voice pass (written at set-up, read by the voice render)
    double sampleRate = 44100.0;
    int maxHostBlock = 4096;
    double frameSeconds = 0.12;
    double hopSeconds = 0.03;
    std::uint8_t buffersReady = 0;
    int inputCapacity = 0;
    std::vector<float> stagedInput[2];
    std::vector<float> stagedOutput[2];
    std::vector<float> plainReads[2];

private:
    // Per-band state, channel-major, one array per field of BinState so the per-band loops
    // vectorise.
    struct ChannelBins {
        AlignedVector<Complex32> input;
        AlignedVector<Complex32> prevBin;
        AlignedVector<Complex32> output;
        AlignedVector<float> binEnergy;
    };

    // The hop's derived constants, taken from the lead.
    struct HopConstants {
        float smoothingWidth;
        int longStep;
        float W;
    };

    float pitchRatio = 1.0f;
    std::vector<ChannelBins> binStates;  // channels
    std::vector<SpectralPeak> peakList;  // capacity bands / 2 + 1, used up to peakCount
    int peakCount = 0;
    AlignedVector<float> bandEnergy;
    AlignedVector<float> smoothedBandEnergy;
    std::vector<BandSource> bandMap;
    // mappedBins: what the map application writes and the phase prediction reads.
    std::vector<MappedBin> mappedBins;  // channels x bands, channel-major
    std::uint32_t jitterState = 1;
    std::vector<float> channelScratch;  // B + I: one channel on its way into the input ring
    std::vector<float> primeBuffer;     // outputDelay x channels, channel-major
    int stagedUpTo = 0;                 // per-call count of input already staged
    StretchSetUpResult setUpResult = StretchSetUpResult::notSetUp;
    StretchCounters counters_;

    MappedBin* mappedOf(int channel) { return mappedBins.data() + static_cast<std::size_t>(channel) * bands; }
    void clearBins();
    void clearChannel(int channel);
    void clearSchedule();
    void stageInputFrom(const float* const* inputs, int toIndex);
    // The seek of primeInput without the silence bookkeeping; returns the energy copied.
    float seekInput(const float* const* inputs, int inCount, float playbackRate);
    void foldPreRoll(float* const* preRoll, int length);
    void writeRing(int channel, const float* source, int n);
    float nextDraw(float W);
    HopConstants hopConstants() const;

    // Steps of one hop over a set of engines (engines[0] leads).
    static void rotate(StretchEngine* const* set, int count, int channel);
    static void energies(StretchEngine* const* set, int count);
    void smoothPasses(int firstPass, int passes, float smoothingWidth);
    float smoothCarry = 0.0f;  // the smoothing's running value, kept between passes
    bool identityMap = true;   // the band map reads every band's own bin with weight 1
    AlignedVector<Complex32> rotation;  // bands: the per-band phase turn of one hop

    // What the phase prediction of one band needs besides this hop's new outputs.
    struct PredictionTerms {
        Complex32 below;      // P.input x conj(in(c*, source - J))
        Complex32 belowLong;  // the same, longStep bands down
        Complex32 above;      // the band above's step-6 output, turned
        Complex32 aboveLong;  // the same, longStep bands up
        std::uint16_t engine = 0;   // the loudest pair
        std::uint16_t channel = 0;
    };
    std::vector<PredictionTerms> predictionTerms;  // bands
    void collectPeaks();
    void buildBandMap();
    static void applyMap(StretchEngine* const* set, int count, int channel);
    static void predictBands(StretchEngine* const* set, int count, int from, int to, const HopConstants& k);
    static void keepPrevious(StretchEngine* const* set, int count);
    static void runHops(StretchEngine* const* set, int count, const float* const* inputs, int inCount,
                        float* const* outputs, int outCount);
    static void runHop(StretchEngine* const* set, int count, const float* const* inputs, int inputOffset);
    void analyseInto(int channel, bool previous, int lookBack);
    void synthesiseChannel(int channel);
};

}  // namespace kv6::dsp
