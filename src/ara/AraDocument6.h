#pragma once
// The parts of an ARA document the audio thread touches, without the ARA SDK:
// playback regions with their time ranges, the renderers that hold them, and
// the document controller's audio-side fields. The region renders are neutral
// until the ARA work brings region readers: they leave silence and read nothing.
#include "ara/AraSupport.h"
#include "runtime/Pending.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace kv6::ara {

struct AraRegionSequence6;

// A musical context of the document; its address is its identity.
struct AraMusicalContext6 {};

// A musical context's content as the host reports it.
struct AraContentTempoEntry6 {
    double timePosition = 0.0;  // seconds
    double quarterPosition = 0.0;
};

struct AraContentBarSignature6 {
    std::int32_t numerator = 4;
    std::int32_t denominator = 4;
    double position = 0.0;  // quarter notes
};

struct AraMusicalContent6 {
    std::vector<AraContentTempoEntry6> tempoEntries;
    std::vector<AraContentBarSignature6> barSignatures;
};

struct AraPlaybackRegion6 {
    double startTime = 0.0;  // seconds on the song timeline
    double endTime = 0.0;
    double sampleRate = 0.0;
    const AraRegionSequence6* sequence = nullptr;
};

struct AraRegionSequence6 {
    std::vector<const AraPlaybackRegion6*> regions;
    const AraMusicalContext6* musicalContext = nullptr;
};

// The audio thread's name for the one renderer type.
using AraRenderer6 = AraRenderer;

// The document controller's fields read and written on the audio thread.
class AraDocumentController6 {
public:
    std::atomic<std::uint8_t> stopping{0};
    std::atomic<std::int32_t> inUse{0};  // raised around every audio-thread use

    // Copied from the host loop; counted wraps inside it.
    std::atomic<std::int64_t> loopStart{-1};
    std::atomic<std::int64_t> loopEnd{-1};
    std::atomic<std::int32_t> loopWraps{0};

    std::atomic<std::int64_t> lastPosition{-1};
    std::atomic<std::uint8_t> lastPlaying{0};
    // How far ahead of the play position the document wants audio rendered, in seconds.
    std::atomic<double> aheadSeconds{0.0};

    // The document analysis the playback renderer depends on.
    std::atomic<std::uint8_t> analysisStarted{0};
    std::atomic<std::uint8_t> analysisDone{0};
    std::atomic<std::uint8_t> analysisResult{0};

    // Whether the controller's own loop tracking saw a wrap inside the loop.
    std::atomic<std::uint8_t> wrapConfirmed{0};

    // Message thread only. The document's musical contexts in document order,
    // the content cached for each, and a count that moves whenever that cache
    // changes; the edit count moves with every document edit.
    std::vector<const AraMusicalContext6*> documentMusicalContexts;
    std::map<const AraMusicalContext6*, AraMusicalContent6> musicalContexts;
    std::uint64_t musicalContentCount = 0;
    std::uint64_t editCount = 0;

    // Raises the in-use count unless the controller is stopping.
    bool enter() noexcept
    {
        inUse.fetch_add(1, std::memory_order_acq_rel);
        if (stopping.load(std::memory_order_acquire) == 0)
            return true;
        inUse.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    void leave() noexcept { inUse.fetch_sub(1, std::memory_order_acq_rel); }
};

// The musical context of the first playback region in this instance's scope,
// walking the document's sources, modifications and regions in order. The
// document walk comes with the ARA document model; until then no region is
// found. Message thread.
inline const AraMusicalContext6* scopedMusicalContext(const AraDocumentController6& controller) noexcept
{
    juce::ignoreUnused(controller);
    KV6_PENDING("ara");
    return nullptr;
}

// Adds the renderer's regions overlapping [position, position + frames) into
// the first numChannels channels through its region source. Without one (until
// the document work brings region readers) the channels stay as the caller
// cleared them. Callback lock held; no allocation.
inline void renderRegionChannels(AraRenderer6& renderer, float* const* channels, int numChannels, int frames,
                                 std::int64_t position, bool realtime) noexcept
{
    if (renderer.regionSource != nullptr && channels != nullptr && numChannels > 0 && frames > 0) {
        renderer.regionSource->addRegions(channels, numChannels, frames, position, realtime);
        return;
    }
    KV6_PENDING("ara");
}

// Renders the renderer's regions overlapping [position, position + n) into the
// buffer, as renderRegionChannels does.
inline void renderRendererRegions(AraRenderer6& renderer, juce::AudioBuffer<float>& buffer, std::int64_t position,
                                  int numSamples, bool realtime) noexcept
{
    if (renderer.regionSource == nullptr) {
        KV6_PENDING("ara");
        return;
    }
    renderRegionChannels(renderer, buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                         std::min(numSamples, buffer.getNumSamples()), position, realtime);
}

// Asks the renderer's region readers to have [from, to) ready.
inline void prefetchRegions(AraRenderer6& renderer, std::int64_t from, std::int64_t to) noexcept
{
    juce::ignoreUnused(renderer, from, to);
    KV6_PENDING("ara");
}

// Renders the listed regions of this rate overlapping the block into the buffer.
inline void renderPlaybackRegions(double sampleRate, const std::vector<const AraPlaybackRegion6*>& regions,
                                  juce::AudioBuffer<float>& buffer, std::int64_t position, int numSamples,
                                  bool realtime) noexcept
{
    juce::ignoreUnused(sampleRate, regions, buffer, position, numSamples, realtime);
    KV6_PENDING("ara");
}

// Asks the readers of the listed regions to have [from, to) ready.
inline void readRegionAudio(const std::vector<const AraPlaybackRegion6*>& regions, std::int64_t from,
                            std::int64_t to) noexcept
{
    juce::ignoreUnused(regions, from, to);
    KV6_PENDING("ara");
}

}  // namespace kv6::ara
