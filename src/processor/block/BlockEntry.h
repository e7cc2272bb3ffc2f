#pragma once
// The audio thread's entries into the processor, processBlock and
// processBlockBypassed, and everything they keep between blocks. All of it is
// sized by preparation; a block never allocates, never locks (it only releases
// and re-takes the callback lock around the bounded non-realtime waits) and
// never lets an exception out.
#include "ara/AraDocument6.h"
#include "ara/RegionRender.h"
#include "processor/ara/AraAlignment.h"
#include "processor/block/AlignmentSteps.h"
#include "processor/block/BlockCalls.h"
#include "processor/block/BlockCapture.h"
#include "processor/block/AnalysisWait.h"
#include "processor/block/BlockDiagnostics.h"
#include "audio/block/BlockTransport.h"
#include "processor/block/FullKitSegments.h"
#include "audio/block/HostPositionFeed.h"
#include "audio/block/InputArchiveFeed.h"
#include "processor/block/MonoCapture.h"
#include "processor/block/LoadMeter.h"
#include "audio/block/OutputStageState.h"
#include "audio/block/StandaloneFeed.h"
#include "processor/block/PreRender.h"
#include "processor/host/HostAdapters.h"
#include "audio/midi/MidiNoteMap.h"
#include "audio/midi/MidiOutput.h"
#include "audio/preview/PreviewClipSet.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/block/AheadRender.h"
#include "processor/poll/PollFeeds.h"
#include "audio/fullkit/FullKitRoom.h"
#include "runtime/AudioEventQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace kv6::block {

// Events the block entry writes (through the event queue, by the timer poll).
namespace event {
inline constexpr std::uint16_t callbackFailed = 0x0106;    // [3] | "processBlock"
inline constexpr std::uint16_t modelWaitTimeout = 0x0107;  // [waited ms, timeouts so far]
inline constexpr std::uint16_t offlineSwitch = 0x0108;     // [1 on / 0 off, 0 done / 1 worker not parked, park time-outs]
inline constexpr std::uint16_t blockAbandoned = 0x0109;    // [preparation before, after, abandoned so far]
inline constexpr std::uint16_t blockRefused = 0x010A;      // [channels, frames, refused so far]: silence went out
inline constexpr std::uint16_t loadMeter = 0x0160;         // the load meter's summaries
inline constexpr std::uint16_t blockCapture = 0x0161;      // a captured block's record
inline constexpr std::uint16_t startTrace = 0x0810;        // written by hand from the closed start trace
}  // namespace event

// The real-time model worker as the non-realtime catch-up wait sees it. The
// worker's owner installs an adapter; without one the wait never applies.
class ModelCatchUp {
public:
    virtual ~ModelCatchUp() = default;
    virtual bool inputActive() const noexcept = 0;    // the engine feeds the model
    virtual bool waitInhibited() const noexcept = 0;  // either of the worker's wait-inhibit flags
    virtual bool caughtUp() const noexcept = 0;
    virtual bool engineEnabled() const noexcept = 0;
    virtual bool running() const noexcept = 0;
    virtual std::int64_t latency() const noexcept = 0;
    virtual void setWaiting(bool waiting) noexcept = 0;
};

// The clock and sleep of the bounded waits (tests replace them).
struct WaitClock {
    std::uint64_t (*nowMs)() noexcept = nullptr;
    void (*sleepMs)(std::uint32_t ms) noexcept = nullptr;
};
WaitClock systemWaitClock() noexcept;

// Diagnostic counters of the ARA paths.
struct AraPlaybackStats {
    std::atomic<std::int64_t> rendererBlocks{0};
    std::atomic<std::int64_t> noRendererBlocks{0};
    std::atomic<std::int64_t> stoppedBlocks{0};
    std::atomic<std::int64_t> silentBlocks{0};
    std::atomic<std::int64_t> nonRealtimeBlocks{0};
    std::atomic<std::int64_t> playedSamples{0};
    std::atomic<std::int64_t> firstAudible{-1};
    std::atomic<float> stoppedPeak{0.0f};
    std::atomic<float> playingPeak{0.0f};
    std::atomic<std::uint64_t> startMs{0};
    bool wasPlaying = false;
    // The role-3 analysis wait.
    std::atomic<std::int32_t> waits{0};
    std::atomic<std::int32_t> waitTimeouts{0};
    std::atomic<float> longestWaitMs{0.0f};
    bool waitTimedOut = false;
    // Role-3 roads.
    std::atomic<std::int64_t> normalBlocks{0};
    std::atomic<std::int64_t> rearmBlocks{0};
    std::atomic<std::int64_t> expectedWraps{0};
    std::atomic<std::int64_t> jitterShifts{0};
    std::atomic<std::int64_t> jitterSettled{0};
    std::atomic<std::int64_t> loopReentries{0};
    std::atomic<std::int64_t> aheadDone{0};
    std::atomic<std::int64_t> aheadHits{0};
};

// One transport note of the ARA paths (a 256-entry ring).
struct TransportNote {
    std::int64_t time = -1;
    std::uint32_t flags = 0;
    std::int32_t numSamples = 0;
    std::int32_t regions = -1;
    std::int64_t regionStart = -1;
    std::int64_t regionEnd = -1;
};

// The range rendered ahead of an ARA playback start.
struct AheadWindow {
    std::int64_t position = -1;
    std::int64_t lead = -1;
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool done = false;
    bool armed = false;
};

// What the ARA warm-up jobs rendered ahead and the role-3 road adopts, and
// the continuity the road keeps for them. The jobs write it holding the
// callback lock (taken by try-lock); the audio callback holds that lock too, so
// writes never interleave. Relaxed atomics: the jobs' validity checks and the
// planner read some fields without the lock, where a stale value only delays
// a stop by one chunk.
struct AraWarmUpRecord {
    // The warmed start offered to the ahead road: adopted by a block at
    // araWarmStartPosition with the lead araWarmStartLatency while
    // araWarmStartReady is set. A block whose position equals
    // araWarmStartMark (the stopped-start warm-up sets INT64_MIN) advances the
    // transport epoch.
    std::atomic<std::int64_t> araWarmStartPosition{-1};
    std::atomic<std::int64_t> araWarmStartLatency{-1};
    std::atomic<std::uint8_t> araWarmStartReady{0};
    std::atomic<std::int64_t> araWarmStartMark{std::numeric_limits<std::int64_t>::min()};
    // The latency and host position of the ahead road's last start, for the
    // poll's mode-3 warm-up range (-1 before the first).
    std::atomic<std::int64_t> startLatency{-1};
    std::atomic<std::int64_t> startOffset{-1};

    // Continuity: the next host block continues the rendered state when it
    // starts at aheadNextPosition with lead aheadLatency and this loop.
    // aheadLastBlock is the last block the road rendered (0: a job published).
    std::atomic<std::uint8_t> aheadValid{0};
    std::atomic<std::int64_t> aheadNextPosition{-1};
    std::atomic<std::int32_t> aheadLastBlock{0};
    std::atomic<std::int64_t> aheadLatency{-1};
    std::atomic<std::int64_t> aheadLoopStart{-1};
    std::atomic<std::int64_t> aheadLoopEnd{-1};
    // How far a loop bridge rendered; every block sets -1.
    std::atomic<std::int64_t> araBridgeProgress{-1};
    // The monotonic time of the latest ARA block (ms, nanosecond resolution),
    // and the epoch a block advances when it makes a stopped-start warm-up obsolete.
    std::atomic<double> lastBlockMs{0.0};
    std::atomic<std::int32_t> araTransportEpoch{0};
    std::atomic<std::int64_t> epochBlockMs{-1};  // the previous block's time for the epoch rule
    // Bit 0: a render ahead of playback left state that no block has used yet;
    // the lane map runs wait while it is set. The next playing block clears it.
    std::atomic<std::uint8_t> aheadHold{0};
    // Continuity states established: by the warm-ups and by the road's own pre-roll.
    std::atomic<std::int32_t> araWarmHandoffs{0};
    // Whether the engine had rendered its whole pre-roll when the last warm-up
    // published the continuity above (its copy of the ahead render's flag).
    std::atomic<std::uint8_t> settledReported{0};
};

// Role 3's memory of the previous block.
struct EditorPairState {
    render::ExpectedBlock expected{};
    render::OffsetTracker tracker{};
    std::int64_t lookAhead = -1;
    render::LoopRange loop{-1, -1};
    bool jumpPending = false;
    std::int64_t rearmPosition = -1;
    std::int64_t previousCallMs = -1;
    std::int64_t reentryPosition = -1;
    std::int64_t reentryExpected = -1;
    std::int64_t shiftExpected = -1;
    std::int64_t shiftPosition = -1;
    std::atomic<std::int64_t> displayPosition{-1};
    std::atomic<std::int64_t> displayLookAhead{0};
};

// Hooks for tests: called where the block render runs, before it; answering
// false fails the render as a lane pass that cannot go on would.
struct RenderProbe {
    bool (*call)(void* context, juce::AudioBuffer<float>& buffer) = nullptr;
    void* context = nullptr;
};

struct BlockCounters {
    std::atomic<std::uint64_t> calls{0};       // processBlock and processBlockBypassed entries
    std::atomic<std::uint64_t> renders{0};     // block renders run
    std::atomic<std::uint64_t> bypassed{0};
    std::atomic<std::uint64_t> abandoned{0};   // blocks ended because preparation changed during a wait
    std::atomic<std::uint64_t> loggedBlocks{0};
    std::atomic<std::uint32_t> modelWaits{0};
    std::atomic<std::uint32_t> modelWaitTimeouts{0};
    std::atomic<std::uint32_t> longestModelWaitMs{0};
    std::atomic<std::uint32_t> parkTimeouts{0};
    std::atomic<std::uint64_t> refused{0};       // blocks answered with silence (a mono buffer, no room to wrap)
    std::atomic<std::uint64_t> splitBlocks{0};   // host blocks longer than prepared, rendered in pieces
    std::atomic<std::uint64_t> midiDropped{0};   // MIDI events past the split buffers' reserve
};

// Our own MIDI buffers of a split block, reserved by preparation: a host block
// longer than prepared renders in prepared-size pieces, each with its slice of
// the MIDI input; what does not fit the reserve is dropped and counted.
struct SplitMidi {
    static constexpr int kReserveBytes = 16384;  // 1,365 three-byte events with JUCE's 6-byte header
    juce::MidiBuffer piece;
    juce::MidiBuffer joined;
};

struct BlockState {
    BlockState();

    // Mono-input wrap.
    juce::AudioBuffer<float> wrapBuffer;
    bool monoInput = false;
    bool wrapReentry = false;
    std::int32_t wrapDepth = 0;

    BlockStageRecord stage{};
    LoadMeter loadMeter;
    BlockCallBook calls;
    BlockCapture capture;
    std::atomic<std::int64_t> audioAliveMicros{0};
    std::atomic<std::int32_t> inBlock{0};
    std::atomic<std::int64_t> blockStartMicros{0};
    std::atomic<std::int64_t> blockDurationMicros{0};
    std::atomic<float> peakBlockMs{0.0f};
    std::atomic<std::int64_t> lastReturnNanos{0};
    std::atomic<std::uint8_t> returned{0};

    std::uint8_t offlineMirror = 0;
    std::uint8_t nonRealtimeMirror = 0;
    std::int32_t engineInputLane = -1;  // the pass's input lane outside "Kit" mode, else -1

    StandaloneFeed feed;
    std::atomic<std::uint8_t> inputSignalSeen{0};
    bool anticipativeThread = false;
    render::ReaperTiming reaperTiming{};
    render::HostPositionFeed hostFeed;
    render::BlockTransportState transport;
    std::atomic<std::uint8_t> diagLoggingOn{0};  // mirrored by the timer poll
    std::array<std::atomic<float>, 2> inputPeaks{};

    // Non-realtime catch-up wait for the real-time model worker.
    ModelCatchUp* model = nullptr;
    bool catchUpWaitEnabled = false;
    std::uint32_t waitLimitMs = 10000;
    bool waitTimeoutLatched = false;
    std::atomic<std::uint8_t> waiting{0};
    WaitClock clock{};

    // Raised by every preparation while it holds the callback lock: a block that
    // released the lock compares it on resuming.
    std::atomic<std::uint64_t> preparation{0};

    // Direct outputs.
    std::int32_t directOutChannelOffset = 0;  // 1 while the block renders through the mono-wrap view
    std::uint64_t directOutsDone = 0;          // 1 + the entry count of the block that handled its pairs; 0 none

    // The output stage: hosted plug-in mix, crossfade, output gain, offline peak.
    OutputStageState output;

    // The block render's own state: the mono capture ring, the offline wait
    // for the lane analysis, MIDI in and out, and the input archive feed.
    MonoCaptureRing monoCapture;
    AnalysisWaitRecord analysisWait;
    render::MidiNoteMapExchange midiNoteMap{};  // published by the MIDI page
    render::MidiOutputState midiOut{};
    VirtualMidiOutputPort* virtualMidiPort = nullptr;  // the shared port the services hold; set at construction
    std::atomic<std::uint8_t> midiFlushRequest{0};  // any thread sets it; the next block flushes held notes
    bool midiWasPlaying = false;
    SplitMidi splitMidi;
    render::InputArchiveFeed archiveFeed;

    // Kit mode: the full-kit transition, the model exchange and their buffers.
    render::FullKitRoom fullKit;

    // Full-kit block segments, the sub-block pre-render and the block's
    // diagnostic feeds (processor/block/FullKitSegments.h, PreRender.h,
    // BlockDiagnostics.h).
    render::FullKitSegmentState fullKitSegments;
    render::PreRenderState preRender;
    render::BlockDiagnostics diagnostics;
    // The rings and stamps of the poll's diagnostic events (processor/poll/PollFeeds.h).
    poll::PollFeeds pollFeeds;

    // Bypassed blocks: the latency delay.
    std::array<std::vector<float>, 2> bypassDelay{};
    std::int32_t bypassWrite = 0;
    std::int32_t bypassLastDelay = -1;

    // ARA roles.
    std::uint8_t araRole = 0;  // 0..4
    bool editorPair = false;   // araRole is 3
    bool trackBoundHost = false;
    bool alignEnabled = false;
    ara::AraDocumentController6* araController = nullptr;
    ara::AraRenderer6* playbackRenderer = nullptr;
    ara::AraRenderer6* editorRenderer = nullptr;
    ara::AraReaderTable* readerTable = nullptr;  // role 2's own reader table (processor/ara)
    AraPlaybackStats araStats;
    // The live-input alignment's block rings and the verdict counters of the
    // live-versus-rendered comparison; the ARA report reads them (processor/ara).
    araside::AlignmentRings liveAlignment;
    // The block's live input and the render history the rings are fed from.
    render::AlignmentCapture liveCapture;
    araside::VerdictCounters verdicts;
    std::array<TransportNote, 256> transportNotes{};
    std::atomic<std::uint32_t> transportNoteWrite{0};
    std::int64_t role4Position = -1;
    bool role4Playing = false;
    AheadWindow ahead{};
    AraWarmUpRecord warmUp;
    // Rendering ahead of playback: the planner's memory, the chunk buffer and
    // its region views. araHostPositions is set by the ARA binding when
    // positions come from the ARA side.
    render::AheadState aheadRender;
    std::uint8_t araHostPositions = 0;
    EditorPairState pair;
    double fineStartMs = -1.0;

    BlockCounters counters;
    rt::AudioEventQueue<256> events;
    RenderProbe renderProbe{};
    lib::PreviewOutlet* previewOutlet = nullptr;  // the preview player's clips; null: no preview

    // The message thread as the message thread itself last recorded it: JUCE's
    // own check locks a mutex, so blocks compare against this copy.
    std::atomic<juce::Thread::ThreadID> messageThread{nullptr};

    // Message-thread reader state.
    std::uint32_t traceSeen = 0;
    std::uint64_t loadDropsSeen = 0;
    std::uint64_t eventDropsSeen = 0;
};

// The block engine: what the audio thread keeps between blocks, and the
// rooms it reads. Audio thread only and wait-free, except where a member of
// BlockState says another thread reads it (its atomics, the event queue, the
// load meter) and the three entries below that name the message thread.
struct BlockEngine {
    // Message thread, at construction; no lock.
    BlockEngine(EngineCore& engineCore, host::HostAdapters& hostAdapters, ProcessorParameters& parameters)
        : engine(engineCore), host(hostAdapters), params(parameters)
    {
    }

    EngineCore& engine;
    host::HostAdapters& host;
    ProcessorParameters& params;
    BlockState state;
};

// The lead the role-3 ahead road renders a start for: the largest enabled
// latency report, plus the model worker's latency while its engine is enabled.
// Any thread; wait-free.
std::int64_t aheadLeadOf(const EngineCore& engine, const BlockState& state) noexcept;

// Records the calling thread as the message thread when it is. Any thread;
// locks (JUCE's check), so never from a block.
void noteMessageThread(BlockState& state) noexcept;

// Sizes the wrap buffer, the bypass delay and the ahead render (for the output
// channel count) for a rate and maximum block, and raises the preparation
// count. Message thread, under the callback lock; allocates.
void prepareBlockEntry(BlockState& state, double sampleRate, int maximumBlock, bool monoInput, int channels = 2);

// The render worker to offline streaming or back when `offline` differs from
// its mode (the bounded park wait; a time-out is counted, logged and leaves it
// realtime), then the offline mirror from its mode. True unless the park timed
// out. Audio thread, or a thread holding the callback lock; waits at most the
// park bound.
bool switchRenderWorker(BlockState& state, render::RenderWorkerContext& worker, bool offline) noexcept;

// Audio thread, wait-free (the non-realtime waits release and re-take the callback lock).
void processBlock(BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
// Audio thread, wait-free.
void processBlockBypassed(BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;

// Writes the queued events, the captured block records and the load-meter
// summaries to the log. Whether the log is on is the poll's copy in
// diagLoggingOn, which its diagnostics step took this tick. Message thread (the
// timer poll); locks, allocates.
void pollBlockEvents(BlockEngine& e);

}  // namespace kv6::block
