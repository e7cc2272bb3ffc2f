#pragma once
// An ARA document without the ARA SDK: its audio sources, audio
// modifications, playback regions with their time ranges and region sequences
// (the host's tracks); the renderers that hold regions; and the document
// controller shared by the processor instances of one document, with its
// audio-side fields, its instance registry and its store of departed tracks.
// Region readers and the render are in SourceReaders.h and RegionRender.h.
#include "ara/AraSupport.h"
#include "ara/ModelGate.h"
#include "ara/TrackStates.h"

#include <juce_core/juce_core.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ara {

struct AraRegionSequence6;
struct AraAudioModification6;
struct AraAudioSource6;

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

// A playback region: a stretch of its modification's audio placed on the song
// timeline. All four times are in seconds.
struct AraPlaybackRegion6 {
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    const AraAudioModification6* modification = nullptr;
    const AraRegionSequence6* sequence = nullptr;

    // The audio source it plays, or null.
    const AraAudioSource6* source() const noexcept;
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
    const AraAudioSource6* source = nullptr;
    bool deactivated = false;  // deactivated for undo history
};

// The host's sample access of one audio source (ARA's host audio reader).
class AraHostAudioReader {
public:
    virtual ~AraHostAudioReader() = default;
    // Reads frames [start, start + count) of the source, which lie inside it, into
    // numChannels channels (null entries skipped; channels past the source's are
    // zeroed). Any thread but the audio thread; may block like a host read.
    virtual bool readAudio(float* const* channels, int numChannels, std::int64_t start, int count) = 0;
};

// What an audio source shares with the readers made from it: the host access,
// readable while the source lives and its sample access is on. Any thread;
// reads and the message thread's switches take its read-write lock.
class AraSourceAccess {
public:
    explicit AraSourceAccess(AraHostAudioReader* host) noexcept : hostReader(host) {}
    // Reads through the host unless the source is gone or its access is off.
    bool read(float* const* channels, int numChannels, std::int64_t start, int count);
    bool isValid() const noexcept { return alive.load() && enabled.load() && hostReader != nullptr; }
    // Message thread: waits for reads in progress.
    void setEnabled(bool on);
    void destroy();

private:
    juce::ReadWriteLock lock;
    AraHostAudioReader* hostReader = nullptr;
    std::atomic<bool> enabled{true};
    std::atomic<bool> alive{true};
};

struct AraAudioSource6 {
    std::vector<const AraAudioModification6*> modifications;
    std::string persistentId;  // the identity string
    double sampleRate = 0.0;
    std::int32_t channelCount = 0;
    std::int64_t sampleCount = 0;
    bool deactivated = false;  // deactivated for undo history
    // The sample access its readers read through; null: no readers can be made.
    std::shared_ptr<AraSourceAccess> access;

    // A destroyed source's readers fail from then on.
    ~AraAudioSource6()
    {
        if (access != nullptr)
            access->destroy();
    }
};

inline const AraAudioSource6* AraPlaybackRegion6::source() const noexcept
{
    return modification != nullptr ? modification->source : nullptr;
}

// A region's sample range [s0, s1) at the rate, with the render's rounding;
// false when its times or the rate are not finite or the range overflows, and
// such a region counts as absent everywhere. Any thread; no allocation.
bool regionSampleRange(const AraPlaybackRegion6& region, double rate, std::int64_t& s0, std::int64_t& s1) noexcept;

// Whether the region plays its audio at its own speed, by the render's tolerance.
bool regionUnstretched(const AraPlaybackRegion6& region) noexcept;

// floor(x + 0.5) as int64, false when not finite or out of range. Any thread.
bool roundedSample(double x, std::int64_t& out) noexcept;

// An id replacement for a claimant's map entries: (old id, new id).
using IdRemap = std::pair<std::int32_t, std::int32_t>;

// One track state kept when the instance that edited the track left it.
struct DepartedTrack {
    std::vector<std::uint8_t> stateBlock;      // the instance's whole plug-in state block
    std::string name;                          // the track's name
    std::vector<std::string> modificationIds;  // identity strings of the audio modifications it rendered
    std::int64_t orderIndex = 0;               // the track's order index
};

// What goes with a departed track: where it was and who may take it. The
// keeper reserves every entry it makes: for the track while it is still in
// the document, else for instances registered from then on, never for the
// tracks the document had beside it.
struct DepartedTrackInfo {
    bool strictMatch = false;          // only shared modification ids match; the claim's keep flag
    std::vector<IdRemap> remapPairs;   // id replacements for the claimant's map entries
    bool excluded = false;             // never claimable
    bool reserved = false;             // the restrictions below apply; no match by name or order
    const AraRegionSequence6* reservedTrack = nullptr;   // non-null: only this track may claim
    std::uint64_t minOrder = 0;                          // lowest registration number that may claim
    std::vector<const AraRegionSequence6*> refusedTracks;  // sorted; may not claim
    double weight = 1.0;               // kept, read by nobody
};

// Which regions of the document an instance works on: with a focus, only the
// listed regions (none when empty); else, with tracks, the regions of those
// tracks; else every region. Message thread.
struct AraScope {
    bool focusSet = false;
    std::vector<const AraPlaybackRegion6*> regions;
    std::vector<const AraRegionSequence6*> tracks;
    bool admits(const AraPlaybackRegion6& region) const noexcept;
};

// A document notification as the controller received it, one per notification
// in host order; the change planner joins, empties and counts them.
enum class AraNotification : std::uint8_t {
    sourceAdded = 1,
    sourceRemoved,
    sourceDestroyed,
    sourceUpdated,
    sourceDeactivated,
    sourceReactivated,
    regionAdded,
    regionRemoved,
    regionDestroyed,
    regionUpdated,
    contentChanged,
    musicalContextChanged,
};

struct AraChangeToken {
    AraNotification kind = AraNotification::sourceAdded;
    const void* object = nullptr;  // the source, region or context named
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

    // Readers of shared reader tables enter as readers; the message thread
    // changes those tables as writer.
    ModelGate modelGate;
    // The source an analysis job reads at this moment, or null; renders skip it.
    // Only a key, compared and never read through: the map finishing jobs
    // publish their source's opaque handle here too.
    std::atomic<const void*> analysingSource{nullptr};

    // The host's transport and the renderer's own, as the block entry last saw them.
    std::atomic<std::int64_t> transportPosition{-1};
    std::atomic<std::uint8_t> transportPlaying{0};
    std::atomic<std::int64_t> renderPosition{-1};
    std::atomic<std::uint8_t> renderPlaying{0};
    std::atomic<std::int32_t> loopCounter{0};

    // Message thread only. One token per notification, in the order received.
    std::vector<AraChangeToken> changeTokens;
    // Moves with every source change; a source's entry only with its audio content.
    std::uint64_t sourceStamp = 0;
    std::map<const AraAudioSource6*, std::int64_t> sourceReaderStamps;
    std::vector<const AraAudioSource6*> touchedSources;  // whose content changed since taken
    std::uint64_t trackCounter = 0;  // moves when the document's tracks change

    // The controller's working of the layer's notifications. Each appends its
    // token and moves editCount; source changes move sourceStamp, content
    // changes the source's stamp, context changes the content cache and its
    // count. Message thread; allocates.
    void notify(AraNotification kind, const void* object);
    void musicalContextChanged(const AraMusicalContext6* context, AraMusicalContent6 content);
    // The source's reader stamp, 0 without one. Message thread.
    std::int64_t readerStamp(const AraAudioSource6* source) const noexcept
    {
        const auto it = sourceReaderStamps.find(source);
        return it != sourceReaderStamps.end() ? it->second : 0;
    }

    // Message thread only. The document's musical contexts in document order,
    // the content cached for each, and a count that moves whenever that cache
    // changes; the edit count moves with every document edit.
    std::vector<const AraMusicalContext6*> documentMusicalContexts;
    std::map<const AraMusicalContext6*, AraMusicalContent6> musicalContexts;
    std::uint64_t musicalContentCount = 0;
    std::uint64_t editCount = 0;

    // Message thread only. The document: its audio sources and its tracks in
    // document order.
    std::vector<const AraAudioSource6*> audioSources;
    std::vector<const AraRegionSequence6*> regionSequences;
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
    // The per-track state store (TrackStates.h): each track's latest block,
    // a block that came before any track was known, the archived full states.
    std::map<const void*, TrackStateSlot> trackStates;
    std::vector<std::uint8_t> pendingState;
    bool hasPendingState = false;
    bool pendingParked = false;  // the pending block is already copied under the null key
    std::map<const void*, ArchivedTrackState> archivedStates;
    std::uint64_t registrationCounter = 0;
    bool trackBoundHost = false;

    // Message thread only. Which modification another was made from (the
    // layer's notice of a duplicated modification), which track renders a
    // modification, the modifications whose content change the host was
    // told, and whether the host is told at all.
    std::map<const AraAudioModification6*, const AraAudioModification6*> modificationOrigins;
    std::map<const AraAudioModification6*, const void*> modificationOwners;
    std::vector<const AraAudioModification6*> notifiedModifications;
    bool notifyContentChanges = true;
    // Message thread only. Each track's tail in seconds, and the longest of them.
    std::map<const void*, double> trackTails;
    double documentTail = 0.0;
    // Tells the host that a playback region's content changed in the scopes of
    // the flags. The SDK's document controller does; here it does nothing.
    // Message thread.
    virtual void notifyPlaybackRegionContentChanged(const AraPlaybackRegion6* region, std::uint32_t flags,
                                                    bool notifyHost);
    // The layer's notice that `made` was made from `origin`. Message thread; allocates.
    void modificationMadeFrom(const AraAudioModification6* made, const AraAudioModification6* origin);
    // Tells the host that the modification's content changed in the scopes of
    // the flags. The SDK's document controller does; here it does nothing.
    // Message thread.
    virtual void notifyModificationContentChanged(const AraAudioModification6* modification, std::uint32_t flags,
                                                  bool notifyHost);

    // Message thread only. Diagnostics the controller queues for an instance
    // to log: a value pair, four slots (present while values[2] > 0) and a list.
    struct DiagSlot {
        std::array<std::int32_t, 10> values{};
        std::int64_t wide = 0;
    };
    std::uint64_t diagPair = 0;
    bool diagPairPending = false;
    std::array<DiagSlot, 4> diagSlots{};
    std::vector<std::array<std::int32_t, 10>> diagRecords;

    // A track window of the host's per-track editor: it shows one instance's track and
    // hears when an instance leaves. Message thread.
    struct TrackWindow {
        virtual ~TrackWindow() = default;
        virtual void trackOwnerGoingAway(AraInstanceLink* link) = 0;
        // Another window took the shown track: this one drops its editor and
        // shows the hint; returns the track's order (-1 for none).
        virtual std::int64_t trackShownElsewhere() = 0;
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

    // Message thread only. The departed-track store: entries, one claimed bit
    // each, one info record each, the number not yet claimed, and a generation
    // that moves with every entry.
    std::vector<DepartedTrack> departed;
    std::vector<bool> departedClaimed;
    std::vector<DepartedTrackInfo> departedInfo;
    std::size_t departedOpen = 0;
    std::uint64_t departedGeneration = 0;
    // Per entry: one of its modification ids is still one of the document's.
    // Rebuilt when presenceBuiltFor lags presenceGeneration, which moves with
    // every change of the document's sources and regions.
    std::vector<bool> departedPresence;
    std::uint64_t presenceGeneration = 0;
    std::uint64_t presenceBuiltFor = 0;
    std::uint64_t presenceRebuilds = 0;
    // The tracks the document knew; a scope track outside them is new.
    std::vector<const AraRegionSequence6*> knownTracks;
    bool knownTracksRecorded = false;
    bool knownTracksSealed = false;

    // Whether a stored departed track matches the track identity (name, ids,
    // order) by the claim's rules, without claiming it; the presence cache
    // may be rebuilt. Message thread; may throw (the keeper catches it).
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
// walking the document's sources, modifications and regions in order; null
// when no region in scope has one, or the scope has neither focus nor tracks.
// Message thread.
const AraMusicalContext6* scopedMusicalContext(const AraDocumentController6& controller, const AraScope& scope) noexcept;

// The primary instance of a track, the one that analyses it: of the
// registered links with a track role (they render) on the link's track, the
// one registered first. False for a null link, one without a track role or
// one not registered. Message thread.
bool isPrimaryInstance(const AraDocumentController6& controller, AraInstanceLink* link);

}  // namespace kv6::ara
