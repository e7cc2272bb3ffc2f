#pragma once
// The processor's side of the map session's per-lane finishing: the three
// hooks a preparation installs (the lane's finish source, whether incoming
// audio may make a live map, and the hi-hat measure), the finish sources of the
// live, ARA and standalone kinds, the span jobs of the last two, and the hits a
// finished span hands back.
//
// Everything the finishing needs of the processor goes through FinishHost, so
// the jobs run against a fake in tests. Standalone and ARA span jobs hold only
// the host's handle; a job whose host is gone delivers nothing.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/FinishStage.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/signal/HitMeasure.h"
#include "analysis/map/signal/PcmSources.h"
#include "audio/archive/AuditionArchive.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv6::finishing {

// The standalone workflow's loaded file.
struct StandaloneTrack {
    std::shared_ptr<juce::AudioBuffer<float>> buffer;
    bool fileReady = false;
    std::uint64_t loadGeneration = 0;  // moves on with every loaded file
    double fileRate = 0.0;             // 0 when unknown
};

// What one whole-source analysis pass produced.
struct AnalysisRunResult {
    std::vector<map::MapHit> hits;
    std::shared_ptr<const map::ProfileStore> profiles;  // may be absent
    bool cancelled = false;
};

// The ARA analysis runner's answer for one span.
struct AraAnalysisResult {
    bool ok = false;
    AnalysisRunResult body;
    std::uint8_t rerun = 0;  // 1: the document asks for the lanes' map runs again
};

// An audio source of the bound ARA document.
struct AraSource {
    const void* handle = nullptr;  // null: the source is gone
    std::string identifier;        // the host's persistent id, UTF-8
    std::uint64_t identity = 0;
};

// One span of a lane in the ARA document, as the document cuts it.
struct AraSpanEntry {
    std::uint8_t lane = 0;
    std::int32_t sourceIndex = -1;
    std::array<std::int64_t, 2> placement{};
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::array<std::uint8_t, 9> afterEnd{};
    std::array<std::uint8_t, 2> flags{};
    std::array<std::uint8_t, 10> middle{};
    std::array<std::uint8_t, 12> closing{};
    std::int32_t companionIndex = -1;  // a second source read with it, -1 none
};

// What identifies a span's audio: it changes when the source or its placement does.
struct AraSpanDescriptor {
    std::string identifier;
    std::array<std::int64_t, 2> placement{};
    std::int64_t start = 0;
    std::uint64_t changeStamp = 0;
    std::int64_t sourceField = 0;
    std::int64_t end = 0;
    std::uint64_t identity = 0;
    std::int64_t sourceValue = 0;
    double rate = 0.0;

    bool operator==(const AraSpanDescriptor&) const = default;
};

// A read of one span by the ARA analysis runner.
struct AraReadJob {
    double gain = 1.0;
    double readerRate = 44100.0;
    std::int64_t frameLimit = 0x4000000;
    AraSpanEntry entry;
    std::int32_t sessionRate = 0;
    map::LaneScanSettings settings;
    // Set in Cubase and Nuendo: true publishes the source being read in the
    // document record, false clears it (one atomic exchange).
    std::function<void(bool)> publishSource;
};

// The hi-hat model the measure uses, shared with the model set.
struct HatModelRecord {
    std::mutex mutex;
    std::uint8_t ready = 0;
    const map::TreeModel* hatTrees = nullptr;  // two consecutive models, or null: the decay measure
};

class FinishHost {
public:
    FinishHost() : anchor_(std::make_shared<FinishHost*>(this)) {}
    virtual ~FinishHost() = default;
    FinishHost(const FinishHost&) = delete;
    FinishHost& operator=(const FinishHost&) = delete;

    // The handle jobs hold; it expires with the host. Any thread, wait-free.
    std::weak_ptr<FinishHost*> handle() const noexcept { return anchor_; }

    // --- The processor (message thread unless said) ---
    // A document controller is bound. Any thread.
    virtual bool boundToAra() const = 0;
    // The wrapper is the standalone application's. Any thread.
    virtual bool standaloneWrapper() const = 0;
    virtual bool prepared() const = 0;
    // The raw "input.mode" value (2 when missing).
    virtual float inputModeValue() const = 0;
    // The lane's detection settings of a map run (filter settings and the
    // clamped auto hi-hat threshold among them).
    virtual void snapshotLaneSettings(int lane, map::LaneScanSettings& out) const = 0;
    virtual std::int32_t sessionRate() const = 0;
    virtual std::int32_t decimationFactor() const = 0;
    virtual std::array<std::uint8_t, map::kLaneCount> laneActiveFlags() const = 0;
    // The recorded input. Lives as long as the host.
    virtual OriginalAuditionCache& auditionCache() = 0;
    // Posts to the message thread; nothing when its loop is gone. Any thread.
    virtual void postToMessageThread(std::function<void()> job) = 0;

    // --- The standalone file ---
    virtual StandaloneTrack standaloneTrack() const = 0;
    // Queues a job on the standalone pool. Any thread.
    virtual void addStandaloneJob(std::function<void()> job) = 0;
    // One whole-source analysis pass; true when it completed. A pool thread.
    virtual bool runAnalysisPass(map::PcmSource& source, int lane, const map::LaneScanSettings& settings,
                                 std::int64_t start, std::int64_t frameLimit, const std::atomic<bool>* cancel,
                                 AnalysisRunResult& out, const std::function<void(double)>& progress) = 0;

    // --- The ARA document ---
    // The analysis runner and the document record exist.
    virtual bool araReady() const = 0;
    virtual bool araHasDocument() const = 0;
    virtual std::vector<AraSource> araCollectSources() = 0;
    virtual std::vector<AraSpanEntry> araDocumentSpans(const std::vector<AraSource>& sources,
                                                       const std::array<std::uint8_t, map::kLaneCount>& laneActive) = 0;
    virtual AraSpanDescriptor araSpanDescriptor(const AraSpanEntry& entry, const AraSource& source) const = 0;
    // The source's change counter in the document record (0 when the record
    // has none for it); empty when there is no document record.
    virtual std::optional<std::uint64_t> araChangeCounter(const AraSource& source) const = 0;
    virtual bool araSpanStillCurrent(const AraSpanDescriptor& descriptor) = 0;
    virtual bool araPrepareRead(AraReadJob& job, const AraSource& source, const AraSource* companion) = 0;
    // Queues a read on the runner; the completion runs on the message thread.
    virtual void araEnqueue(AraReadJob job, std::function<void(AraAnalysisResult)> completion, bool toFront) = 0;
    // JUCE's host detection reports Cubase or Nuendo.
    virtual bool hostIsCubaseOrNuendo() const = 0;
    // Where the document record publishes the source being read; null: none.
    virtual std::atomic<const void*>* araReadSourceSlot() = 0;
    virtual void raiseAraRerun() = 0;

    // --- The hi-hat model ---
    // Null unless a hi-hat model is in use.
    virtual std::shared_ptr<HatModelRecord> hatModel() const = 0;
    virtual float autoHatThreshold() const = 0;

private:
    std::shared_ptr<FinishHost*> anchor_;
};

// Installs the three hooks in the session (the hi-hat measure factory, the
// finish source provider with its flag, the live capture predicate with its
// flag), each holding only the host. Message thread.
void installMapFinishHooks(map::MapSession& session, FinishHost& host);

// Not bound to an ARA document and not the standalone application. Any thread.
bool liveMapCaptureAllowed(const FinishHost& host);

// The lane's finish source: ARA when bound to a document, standalone in the
// standalone application, live otherwise; empty when its conditions fail.
// Message thread; allocates.
std::shared_ptr<const map::finish::Fsa6> makeFinishSource(FinishHost& host, std::uint8_t lane);

// FNV-1a (start 0x14650fb0739d0383, prime 0x100000001b3) over the load
// generation, the sample count and the buffer's identity as whole words; 0
// becomes 1. Any thread, wait-free.
std::uint64_t standaloneSourceKey(std::uint64_t loadGeneration, std::uint64_t sampleCount,
                                  std::uint64_t bufferIdentity) noexcept;
// The key of the loaded file's one span. Any thread, wait-free.
std::uint64_t standaloneSourceKey(const StandaloneTrack& track) noexcept;

// A span of the ARA document: FNV-1a over the descriptor's bytes, the lane in
// the top byte, the entry's descriptive bytes, the identifier and (with a
// document record) the source's change counter; 0 becomes 1.
// Any thread, wait-free.
std::uint64_t araSpanKey(const AraSpanDescriptor& descriptor, const AraSpanEntry& entry, const std::string& identifier,
                         std::optional<std::uint64_t> changeCounter) noexcept;
std::uint64_t araSpanKey(FinishHost& host, const AraSpanEntry& entry, const AraSource& source);

// The span jobs. Each returns true when it started a job, whose Fst6 (filled
// or not) reaches the job's sink on the message thread. Message thread; allocates.
bool listStandaloneSpan(FinishHost& host, std::vector<map::finish::KeyedSpan>& out);
bool startStandaloneSpanAnalysis(FinishHost& host, map::finish::SpanJob&& job);
bool listAraSpans(FinishHost& host, std::uint8_t lane, std::vector<map::finish::KeyedSpan>& out);
bool startAraSpanAnalysis(FinishHost& host, map::finish::SpanJob&& job);

// The span's hits (start <= frame < end) for the lane, their profile ids and
// revisions cleared, with their profiles from the store; a hit whose profile
// slot no longer carries its id gets zeros, the stale flag and a 1 in
// deferProfile (emptied when no hit lacks its profile). Sets complete.
// Any thread; allocates.
void buildFinishHits(const std::vector<map::MapHit>& hits, const map::ProfileStore* store, std::uint8_t lane,
                     std::int64_t start, std::int64_t end, map::finish::Fst6& out);

// --- The hi-hat measure ---

struct HatMeasureParams {
    float threshold = 0.15f;
    std::int32_t rate = 44100;  // the session's
    std::int32_t decimation = 1;
};

// The measure over the recorded hi-hat stream, or empty without a ready hi-hat
// model. Message thread; locks the model's mutex, allocates.
map::MapSession::LaneKernel makeHatMeasure(FinishHost& host);

// One value per position from the recorded hi-hat lane (stream 2) around it,
// -1 where it cannot be measured. Stops at the cancel flag. The map session's
// workers; locks and waits on the cache (one 250 ms slice at most per read), allocates.
void measureHatHits(OriginalAuditionCache& cache, const HatModelRecord& model, const HatMeasureParams& params,
                    const std::vector<long long>& positions, std::vector<float>& values,
                    const std::atomic<bool>& cancel);

}  // namespace kv6::finishing
