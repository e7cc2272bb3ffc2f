#pragma once
// Rendering the host's playback regions as the plug-in's input: the regions
// overlapping a block are read through their sources' buffered readers and
// added into the block, copied at the same rate or resampled through a
// 16-tap windowed-sinc kernel; priming moves the buffered readers just ahead
// of the play position so the audio thread finds the samples buffered.
#include "ara/SourceReaders.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::ara {

// Weights for 513 fractional positions (p / 512) of 16 taps, each row summing to 1.
using RegionKernel = std::array<std::array<float, 16>, 513>;
extern const RegionKernel& regionInterpKernel;

// The start of the latest renderPlaybackRegions call (ms of araNowMs, 0 before the first).
extern std::atomic<double> lastAraRenderMs;

// Adds the regions' audio for [blockStart, blockStart + numSamples) into out.
// realtime reads only what is buffered (0 ms timeout); else waits up to
// 1000 ms per read. Regions of skipSource, stretched regions, regions without
// an entry and regions whose times are not finite add nothing. Audio thread
// (inside the model gate as reader) and warm-up threads; no allocation, no lock
// of its own (the buffered reader's lock guards its buffer).
void renderPlaybackRegions(const std::vector<const AraPlaybackRegion6*>& regions, SourceReaderMap& readers,
                           juce::AudioBuffer<float>& out, std::int64_t blockStart, int numSamples, bool realtime,
                           double sampleRate, juce::AudioBuffer<float>& scratch, const AraAudioSource6* skipSource,
                           bool useWarmReaders) noexcept;

// Moves the buffered readers of the (at most 32 earliest) sources overlapping
// [rangeStart, rangeEnd) to where that range begins. Audio and message
// threads; no allocation.
void readRegionAudio(const std::vector<const AraPlaybackRegion6*>& regions, SourceReaderMap& readers,
                     std::int64_t rangeStart, std::int64_t rangeEnd, const AraAudioSource6* skipSource,
                     double sampleRate) noexcept;

// The ARA playback renderer: the regions the host gave it, a reader per
// source and a scratch buffer sized at preparation.
class AraPlaybackRenderer6 : public AraRenderer {
public:
    explicit AraPlaybackRenderer6(AraDocumentController6* controller = nullptr) : documentController(controller) {}

    // Sizes the scratch buffer: room for a resampled block of up to 4:1.
    // Message thread; allocates.
    void prepareToPlay(double sampleRate, int maximumSamplesPerBlock, int numChannels,
                       juce::AudioProcessor::ProcessingPrecision precision) override;
    void releaseResources() override;

    // Renders the renderer's regions into out inside the controller's model
    // gate as reader (a refused gate renders nothing); skips the analysed source
    // when asked. Audio thread and warm-up threads; no allocation.
    void renderRegions(juce::AudioBuffer<float>& out, std::int64_t blockStart, int numSamples, bool realtime,
                       bool skipAnalysingSource, bool useWarmReaders) noexcept;
    // The channel-pointer form, for the ahead render's views (virtual: the
    // live-alignment tests play their click track through it).
    virtual void renderRegions(float* const* channels, int numChannels, int numSamples, std::int64_t blockStart,
                               bool realtime, bool skipAnalysingSource, bool useWarmReaders) noexcept;
    // Primes the readers for [rangeStart, rangeEnd) inside the gate, always
    // skipping the analysed source. Audio and message threads; no allocation.
    void primeAhead(std::int64_t rangeStart, std::int64_t rangeEnd) noexcept;
    // Whether some region lacks a fresh, valid warm reader. Message thread.
    bool warmReadersStale() const;

    const AraAudioSource6* analysedSource() const noexcept
    {
        return documentController != nullptr
                   ? static_cast<const AraAudioSource6*>(documentController->analysingSource.load())
                   : nullptr;
    }

    AraDocumentController6* documentController = nullptr;
    // Set while a render runs (the poll leaves a busy renderer alone), and how
    // far ahead of playback the host asks the renderer to lead, in seconds.
    std::atomic<bool> busy{false};
    std::atomic<double> leadSeconds{0.0};
    SourceReaderMap readers;
    juce::AudioBuffer<float> scratch;
    double sampleRate = 0.0;
    std::int32_t maxBlockSize = 0;
};

// An instance's own reader table, for the regions of its editor renderer: the
// regions it was built for, a reader per source and the render's scratch.
// The message thread swaps its lists inside the model gate as writer.
struct AraReaderTable {
    std::vector<const AraPlaybackRegion6*> araReaderRegions;
    SourceReaderMap araSourceReaders;
    juce::AudioBuffer<float> scratch;

    // Renders and primes inside the controller's gate as reader; a refused
    // gate leaves the block as it is (false). The analysed source is skipped.
    // Audio thread (and the message thread's poll for prime); no allocation.
    bool render(AraDocumentController6& controller, juce::AudioBuffer<float>& out, std::int64_t blockStart,
                int numSamples, bool realtime, double sampleRate) noexcept;
    bool prime(AraDocumentController6& controller, std::int64_t rangeStart, std::int64_t rangeEnd,
               double sampleRate) noexcept;
};

// The renderer as a playback renderer, or null. Any thread; no allocation.
inline AraPlaybackRenderer6* asPlaybackRenderer(AraRenderer* renderer) noexcept
{
    return dynamic_cast<AraPlaybackRenderer6*>(renderer);
}

// Adds reader entries for the renderer's sources that have none. Message
// thread, inside the model gate as writer; allocates.
void fillRendererReaders(AraPlaybackRenderer6& renderer, juce::TimeSliceThread& thread);

// The process-wide reader thread "Kolvaren6 ARA Reader", started on first use. Message thread.
SharedTimeSliceThread6& araReaderThread();

}  // namespace kv6::ara
