#pragma once
// An ARA document without the ARA SDK: its audio sources, audio
// modifications, playback regions with their time ranges and region sequences
// (the host's tracks); the renderers that hold regions; and the document
// controller shared by the processor instances of one document, with its
// audio-side fields, its instance registry and its store of departed tracks.
// The region renders are neutral until the ARA work brings region readers:
// they leave silence and read nothing.
#include "ara/AraSupport.h"
#include "runtime/Pending.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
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

// A host track; its address is its identity.
struct AraRegionSequence6 {
    std::vector<const AraPlaybackRegion6*> regions;
    const AraMusicalContext6* musicalContext = nullptr;
    std::string name;
    std::int32_t orderIndex = 0;  // the host's order of its tracks
};

// An edit of an audio source; its playback regions play it on the timeline.
struct AraAudioModification6 {
    std::string name;
    std::vector<const AraPlaybackRegion6*> playbackRegions;
};

struct AraAudioSource6 {
    std::vector<const AraAudioModification6*> modifications;
};

// One track state kept when the instance that edited the track left it.
struct DepartedTrack {
    std::vector<std::uint8_t> stateBytes;  // the instance's whole plug-in state block
    std::string name;                      // the track's name
    std::vector<std::string> names;        // the audio modifications it rendered
    std::int64_t order = 0;                // the track's order index
};

// What goes with a departed track: where it was and who may take it.
struct DepartedTrackInfo {
    const AraRegionSequence6* track = nullptr;  // the track while still in the document, else null
    std::uint64_t registrations = 0;            // the controller's registration counter when it was kept
    std::vector<const AraRegionSequence6*> otherTracks;  // the document's other tracks at that moment
    double weight = 1.0;
    bool active = true;
};

// The audio thread's name for the one renderer type.
using AraRenderer6 = AraRenderer;

// The document controller: the fields read and written on the audio thread
// (atomics), then the message thread's document model, instance registry and
// departed-track store.
class AraDocumentController6 {
public:
    virtual ~AraDocumentController6() = default;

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

    // Message thread only. The document: its audio sources and its tracks in
    // document order; pendingChanges while an edit has not been taken up yet.
    std::vector<const AraAudioSource6*> audioSources;
    std::vector<const AraRegionSequence6*> regionSequences;
    bool pendingChanges = false;
    // Whether the document has work: pending changes or any audio source. Message thread.
    bool hasWork() const noexcept { return pendingChanges || !audioSources.empty(); }
    // Whether the track is one of the document's. Message thread.
    bool containsTrack(const AraRegionSequence6* track) const noexcept
    {
        return track != nullptr && std::find(regionSequences.begin(), regionSequences.end(), track) != regionSequences.end();
    }

    // Message thread only. The registered instances in registration order,
    // each with its registration number; the counter hands out the next one.
    // A track-bound host gives each track its own instance.
    std::vector<AraInstanceLink*> instances;
    std::map<const AraInstanceLink*, std::uint64_t> registrationNumbers;
    std::uint64_t registrationCounter = 0;
    bool trackBoundHost = false;

    // A track window of the host's per-track editor: it shows one instance's track and
    // hears when an instance leaves. Message thread.
    struct TrackWindow {
        virtual ~TrackWindow() = default;
        virtual void trackOwnerGoingAway(AraInstanceLink* link) = 0;
    };
    // Message thread only. The open track windows and, for each, the instance it shows.
    std::vector<TrackWindow*> trackWindows;
    std::map<TrackWindow*, AraInstanceLink*> windowOwners;
    // Erases every window-owner entry whose instance is the link. Message thread.
    void forgetWindowsOf(const AraInstanceLink* link);

    // Appends the link and gives it the next registration number; a link
    // already listed keeps its place and number (false). Message thread; allocates.
    bool registerInstance(AraInstanceLink* link);
    // Removes the link's number and its place, keeping the others' order.
    // Message thread.
    void unregisterInstance(const AraInstanceLink* link);
    // Whether the link, whose hasTrackRole() holds, has the lowest registration
    // number among the registered links with a track role on its track; false
    // for a link without a track role or not registered. Message thread.
    bool isFirstOnTrack(AraInstanceLink& link) const;

    // Message thread only. The departed-track store: entries, one bit each,
    // one info record each, and a generation that moves with every entry.
    std::vector<DepartedTrack> departed;
    std::vector<bool> departedBits;
    std::vector<DepartedTrackInfo> departedInfo;
    std::uint64_t departedGeneration = 0;

    // Whether a stored departed track matches the track identity (name, names,
    // order); a match refreshes the store's bookkeeping. The matching rules
    // come with the departed-track claims; until then nothing matches.
    // Message thread; may throw (the keeper catches it).
    virtual bool matchDepartedTrack(const std::string& name, const std::vector<std::string>& names,
                                    std::int64_t order);
    // Appends an entry with its info record: the bit set grows by one and the
    // generation moves on. Returns the number of entries. Message thread; allocates.
    std::size_t keepDepartedTrack(DepartedTrack entry, DepartedTrackInfo info);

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
