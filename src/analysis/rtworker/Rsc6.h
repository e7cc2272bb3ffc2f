#pragma once
// The real-time model worker "Kolvaren 6 Worker": the thread that separates Kit mode's
// whole-kit input into lane stems. The audio thread writes each block into a 44.1 kHz
// input ring and reads the stems back from seven output rows (rows 0-5 the lanes kick
// to crash, row 6 the rest); the worker moves the audio from the ring through the stem
// separator into the rows, which start with primed silence that fixes its latency.
//
// The model is the user's: "stems.model" (and optionally the kit classifier's
// "kit.model") in core::modelsFolder(). Without the stem model the worker does not
// start: it stays Failed with "model not installed", and Kit mode plays its input.
//
// Lock order: lifecycleLock, then modelLock, then statusLock (each taken only after the
// ones before it; no other lock is held while taking them). The audio thread takes none.
#include "analysis/kitsense/KitHits.h"
#include "analysis/rtworker/RtConversion.h"
#include "analysis/rtworker/ThreadGovernor.h"
#include "platform/PiRecursiveMutex.h"
#include "runtime/FloatRegion.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::nnrt {
struct ModelDescription;
struct TensorStore;
class StemSeparator;
}  // namespace kv6::nnrt

namespace kv6::rtworker {

// One single-producer, single-consumer ring of stereo frames: fill = write - read (plus
// the capacity when negative); one frame always stays free, so a full ring holds
// capacity - 1 frames. Capacities need not be powers of two: indices run modulo it.
struct RingCursor {
    explicit RingCursor(std::int32_t frames) noexcept : capacity(frames) {}
    const std::int32_t capacity;
    std::atomic<std::int32_t> readIndex{0};
    std::atomic<std::int32_t> writeIndex{0};

    // Either side; reads both indices (acquire).
    std::int32_t fill() const noexcept;
    std::int32_t free() const noexcept { return capacity - 1 - fill(); }
};

// Deletes a description made with new.
struct DescriptionDeleter {
    void operator()(nnrt::ModelDescription* d) const noexcept;
};

// The loaded model. Filled by the worker thread before its warm-up; released by
// releaseModel. The kit bytes wait here until the poll takes them.
struct ModelHolder {
    std::unique_ptr<nnrt::ModelDescription, DescriptionDeleter> description;
    std::unique_ptr<nnrt::TensorStore> tensors;
    std::unique_ptr<nnrt::StemSeparator> separator;  // owns the engine; built on tensors
    std::uint32_t version = 0;         // the stem-model file's version
    std::uint64_t generation = 0;      // this load's number in the process (from 1)
    std::uint64_t stemFileBytes = 0;
    std::uint64_t kitFileBytes = 0;
    std::uint64_t weightFloats = 0;    // floats of the tensor store
    std::int64_t outputShift = 0;      // the separator's output lag (Rsc6::separatorShift)
    std::string identification;        // the stem-model file's path
    std::vector<std::uint8_t> bytes;   // the kit model container (may be empty)
};

}  // namespace kv6::rtworker

class Rsc6 : private juce::Thread {
public:
    enum State : std::int32_t { Idle = 0, Starting = 1, Running = 2, Failed = 3 };

    using RingCursor = kv6::rtworker::RingCursor;
    using ModelHolder = kv6::rtworker::ModelHolder;
    using ThreadGovernor = kv6::rtworker::ThreadGovernor;

    static constexpr double kModelRate = 44100.0;
    static constexpr std::int32_t kInitialCapacity = 176400;  // 4 s at 44.1 kHz
    static constexpr int kStemRows = 7;                       // 0-5 the lanes, 6 the rest
    static constexpr const char* kThreadName = "Kolvaren 6 Worker";
    static constexpr const char* kStemModelFile = "stems.model";
    static constexpr const char* kKitModelFile = "kit.model";
    // The source each row takes by default (the model's order puts toms before hat).
    static constexpr std::array<std::int32_t, kStemRows> kSourceRows{0, 1, 3, 2, 4, 5, 6};

    // A worker with the settings below, its rings allocated for 176,400 frames, not
    // started. Message thread; allocates (throws std::bad_alloc).
    Rsc6();
    // Stops the thread however long that takes, then frees everything. Whichever thread
    // deletes the worker (normally the stopper "kv6-t40"); blocks.
    ~Rsc6() override;

    // ---- Lifecycle (message thread, or the stopper thread for stop) ----

    // (Re)starts the thread: true when it is already Starting or Running or was launched.
    // False when the old thread has not ended (nothing else changes), when the stem model
    // is not installed ("model not installed"), when the launch fails ("error 610") or a
    // ring storage is unusable ("error 612"). Locks lifecycleLock and statusLock; may wait
    // up to 250 ms for an old thread; allocates.
    bool startRtWorker();
    // Whether the worker failed for want of its stem model ("model not installed") and the
    // file is there now, copied in since: a start would run it. Message thread; locks
    // statusLock; touches the file system.
    bool stemModelArrived() const;
    // Asks the thread to end and waits up to timeoutMs (none when <= 0). True when it has
    // ended (or never ran) and the worker is Idle (a Failed one stays Failed) with its
    // model released. Logs 0x0B03 on a timeout and 0x0B04 when a timed-out stop completes
    // (with logEvents). Locks lifecycleLock and modelLock; blocks up to timeoutMs.
    bool stopRtWorker(int timeoutMs, bool logEvents);
    // Releases the model holder; harmless when empty. The caller holds modelLock or no
    // thread runs. Frees.
    void releaseModel() noexcept;

    // New cursors and storages of capacity frames for all eight rings. Never while
    // Starting or Running. Throws std::bad_alloc.
    void allocateRings(std::int32_t capacity);
    // Every cursor's write index, then its read index, to 0; chunksSinceReset to 0. The
    // caller keeps the audio side out (state not Running, or blocked raised).
    void resetRingPositions() noexcept;

    // The worker's prepare for a host block and rate: the audio-side conversion sized and
    // its filter built, the reset generation raised. The caller holds lifecycleLock and
    // the audio thread is not in a ring operation. Allocates.
    void configure(std::int32_t block, double rate);
    // The ring capacity a rate and block need: max(176,400, 64 ceil(block x 44,100 / r)
    // + 512), r the rate or 44,100 when not above 1. Any thread.
    static std::int32_t ringCapacityFor(double rate, std::int32_t block) noexcept;
    // The worker latency in session samples for a rate and block with a low-pass of
    // firHalf and hops of hop frames: D = max(ceil(block x 44,100 / max(rate, 1)) + hop,
    // 2 hop) + 8192; D itself within 1 Hz of 44.1 kHz, else max(1, llround(D r + 100 r +
    // firHalf + 100)) with r = rate / 44,100. Any thread.
    static std::int64_t latencyFor(double rate, std::int32_t block, std::int32_t firHalf, std::int32_t hop) noexcept;
    // latencyFor with the current settings. Any thread; no lock.
    std::int32_t latencySamples() const noexcept;
    // The primed frames D of the current settings.
    std::int32_t primedFrames() const noexcept;

    // A resync of the running worker: fullResetRequested when full, then blocked, then
    // resyncGeneration + 1, then resyncRequested. Nothing while not Running. Any thread
    // (the audio thread included); no lock.
    void requestResync(bool full) noexcept;

    // The status text (empty while nothing is to say). Any thread but the audio thread;
    // locks statusLock; allocates.
    juce::String copyStatusText() const;
    void setStatusText(const juce::String& text);

    // The overload monitor's step (the processor's checkWorkerOverload): takes and clears
    // xrunsSinceCheck; nothing more when it was not above 0. Otherwise adds it to the
    // window, and once 5,000 ms have passed restarts the window and follows the streak
    // of windows with rtfAveragePermille 1000 or more (and timedChunks above 0): two
    // within 12,000 ms of each other mark the worker overloaded once. Message thread.
    int takeOverruns();
    // Moves the kit model bytes out (the worker keeps an empty buffer), only while
    // Running; true when there were bytes. Message thread; locks modelLock.
    bool takeModelBytes(std::vector<std::uint8_t>& out);

    // Wakes the thread from its wait (juce::Thread::notify), counted in wakeCalls. Not the
    // audio thread in real time (it locks the event's mutex).
    void notify();
    using juce::Thread::getThreadId;
    using juce::Thread::getThreadName;
    using juce::Thread::isThreadRunning;

    // ---- Ring primitives ----
    // The audio side's (virtual: a test seam, so a test double can script the rings the
    // render sees). Each runs on the audio thread (or an offline render's thread) inside
    // the ring functions of kitsense below, never locks, never allocates.

    // Writes frames of the pair (null: silence) into the input ring, through the
    // conversion at other rates; false (nothing written, the block dropped whole) when
    // there is no ring, too little room or the block does not fit the conversion.
    virtual bool writeInputRing(const float* left, const float* right, std::int32_t frames) noexcept;
    // The 44.1 kHz frames row `row` (0..6) holds; -1 when the row is absent.
    virtual std::int32_t stemRowFill(int row) const noexcept;
    // Moves frames 44.1 kHz frames of the row into the pair; false (nothing moved) when
    // it holds fewer.
    virtual bool moveStemRow(int row, float* left, float* right, std::int32_t frames) noexcept;
    // The lazy reset of the conversion state to the worker's reset generation.
    virtual void syncResamplers() noexcept;
    // The first write of each stream places it on the host timeline: from feedPosition it
    // publishes the 44.1 kHz host frame of the stream's first input frame, and at other
    // rates sets both conversions' phases so that their samples fall where a stream begun
    // at position 0 puts them. A later write of the stream does nothing.
    void anchorStream() noexcept;
    // Whether a block at `position` on the host timeline keeps the stream the audio side
    // placed last on its grid: the shift from where its frames have come to is a whole
    // number of grid periods (no stream placed, or no position, keeps it). A stream that
    // no longer lies on the timeline's grid frames the audio otherwise than one begun there
    // (a play start after the frames heard while stopped, a seek). Audio thread; pure.
    bool keepsStreamGrid(std::int64_t position) const noexcept;
    // The session samples between two placements of a stream that frame the audio alike:
    // whole separator hops at whole model-rate frames (0: none, at a rate not in whole
    // samples). Any thread; pure.
    std::int64_t streamGridFrames() const noexcept;
    // Counts `frames` written into the stream (after a write the ring took). Audio thread.
    void advanceStreamPlace(std::int32_t frames) noexcept { streamNext += frames; }
    // The largest block one converted read takes, and the 44.1 kHz frames it may peek.
    virtual std::int32_t resamplerBlockCapacity() const noexcept;
    virtual std::size_t resamplerScratchFloats() const noexcept;
    // The converted read of `count` rows from `first`, `frames` session samples each into
    // stems[0 .. count - 1]; each row holds enough (see kitsense::readRowsResampled).
    virtual void resampleStemRows(int first, int count, juce::AudioBuffer<float>* const* stems, std::int32_t frames) noexcept;

    // The worker's own (its thread only; no lock, no allocation but the chunk's resize).
    // The input ring's fill in frames (0 without a ring).
    std::int32_t inputFill() const noexcept;
    // Copies min(fill, frames) frames of input into dest (resized to 2 x frames floats).
    void readInputChunk(std::vector<float>& dest, std::int32_t frames);
    // Writes frames of one source of the model output src (frame-major, then source, then
    // channel) into a row; nothing without room for all of them.
    void writeOutputRow(int row, const float* src, int source, int sourceCount, int channels, std::int32_t frames) noexcept;
    // D frames of silence into every row (as far as it has room) and preRollRemaining set
    // to the latency.
    void primeOutputRings() noexcept;

    // ---- Settings (set before a start; read by the worker thread) ----
    std::int32_t warmUpRuns = 16;
    std::int32_t hopsPerChunk = 1;
    std::int32_t hopFrames = 1024;
    std::int32_t idleBlockFrames = 1024;
    std::int32_t historyHops = 35;
    std::int32_t historyFrames = 35840;

    // ---- Lifecycle state ----
    std::recursive_mutex lifecycleLock;  // first in the lock order
    std::mutex modelLock;                // second: the model holder
    std::atomic<std::uint64_t> epoch{1}; // + 1 each time a stop begins with none pending
    bool stopPending = false;            // under lifecycleLock, like the four below
    std::int32_t pendingRingCapacity = 0;
    std::uint32_t stopTimeoutAtMs = 0;
    bool wasRunningAtStop = false;
    bool stopTimedOut = false;
    std::atomic<std::int32_t> phase{0};  // 0 stopped, 1 started, 3 warming up, 4 looping, 5 left run
    std::atomic<std::int32_t> state{Idle};
    std::atomic<double> sampleRate{kModelRate};
    std::atomic<std::int32_t> hostBlockSize{512};

    // ---- Rings ----
    std::int32_t ringCapacity = 0;
    std::unique_ptr<RingCursor> inputCursor;
    kv6::core::FloatRegion inputStorage;
    std::array<std::unique_ptr<RingCursor>, kStemRows> rowCursors;
    std::array<kv6::core::FloatRegion, kStemRows> rowStorage;
    // Audio-side ring operations in flight: each raises it before it reads `blocked` and
    // lowers it when done; a position reset waits for 0 (sequentially consistent).
    mutable std::atomic<std::int32_t> audioOps{0};

    // ---- The audio side's conversion ----
    std::atomic<std::int32_t> ringResetGeneration{1};
    std::int32_t audioSideGeneration = 0;  // the audio thread's copy
    kv6::kitsense::RateConversion conversion;
    std::atomic<std::int32_t> preRollRemaining{0};
    // The host sample position of the block the audio side writes next (kNoFeedPosition:
    // unknown, taken as 0), set by the exchange around the audio thread's own feeds only; a
    // stream the kit pass writes reads it unset.
    // It may lie before 0: an offline render's priming silence stands before its first block.
    static constexpr std::int64_t kNoFeedPosition = kv6::kitsense::kNoTimeline;
    std::atomic<std::int64_t> feedPosition{kNoFeedPosition};
    std::int32_t anchoredGeneration = 0;  // the audio thread's: the stream it placed last
    std::int64_t streamNext = 0;          // the audio thread's: the host position that stream has reached
    // The 44.1 kHz host frame of the stream's first input frame; anchorGeneration (stored
    // after it, release) says which stream it belongs to.
    std::atomic<std::int64_t> streamAnchor{0};
    std::atomic<std::int32_t> anchorGeneration{0};
    std::atomic<std::uint64_t> feedCalls{0};
    std::atomic<std::uint64_t> readCalls{0};
    std::atomic<std::int32_t> xrunsSinceCheck{0};
    std::atomic<std::int32_t> xrunTotal{0};

    // ---- The model ----
    ModelHolder model;  // under modelLock
    std::atomic<std::uint64_t> modelGeneration{0};  // the holder's generation, for readers without the lock
    std::array<std::int32_t, kStemRows> sourceRows = kSourceRows;  // the loaded model's row per source

    // ---- Status ----
    juce::String statusText;          // under statusLock
    mutable kv6::PiRecursiveMutex statusLock;

    // ---- The overload monitor's (takeOverruns; message thread) ----
    std::atomic<bool> escalation{false};
    std::atomic<std::uint32_t> escalationCounter{0};
    std::int64_t overrunWindowSum = 0;
    std::uint32_t overrunWindowStart = 0;
    std::int32_t overrunStreak = 0;
    std::uint32_t lastStreakMs = 0;
    // The millisecond counter the monitor and the stop read; tests step their own.
    std::function<std::uint32_t()> millisecondClock;

    // ---- The run loop's ----
    std::int32_t resyncsDone = 0;
    std::atomic<std::int32_t> chunksSinceReset{0};
    std::atomic<std::int32_t> resyncGeneration{0};
    std::atomic<bool> resyncRequested{false};
    std::atomic<bool> blocked{false};
    ThreadGovernor governor;
    std::int32_t silentHops = 0;
    std::int32_t silenceSkipCount = 0;
    std::atomic<std::uint64_t> silentChunks{0};
    std::atomic<bool> deepSilence{false};
    std::atomic<std::int32_t> currentThreads{0};
    std::atomic<std::int32_t> maxThreads{0};
    std::atomic<std::int32_t> engineKernelLevel{0};
    std::atomic<std::int32_t> rtfAveragePermille{0};
    std::atomic<std::int32_t> rtfPeakPermille{0};
    std::atomic<std::int32_t> timedChunks{0};
    std::atomic<bool> active{true};
    std::atomic<bool> fullResetRequested{false};
    std::atomic<std::uint64_t> engineRuns{0};
    std::atomic<std::uint64_t> sleeps{0};
    std::atomic<std::uint64_t> fullResets{0};
    std::atomic<std::uint64_t> resyncsStarted{0};
    std::atomic<std::uint64_t> replayedHops{0};
    std::atomic<std::uint64_t> wakeCalls{0};
    std::atomic<std::uint64_t> modelXruns{0};  // chunks of output lost for want of row room

    // The thread body's state and steps (analysis/rtworker/RunLoop.h): run() drives one;
    // tests drive one step by step on a worker whose thread is not started.
    struct RunLoop;

protected:
    void run() override;

    // ---- Seams of the thread and the model (tests put their own in place) ----
    // Launches the thread at high priority; false when it could not be launched.
    virtual bool launchThread();
    // Whether the stem model file exists. Message thread; touches the file system.
    virtual bool modelInstalled() const;
    // The loading step on the worker thread before the warm-up: reads the model files
    // and fills the holder (under modelLock). Returns 0, the failure's code, or
    // kModelOutOfMemory.
    static constexpr int kModelOutOfMemory = -1;
    virtual int loadModel();
    // The separator calls of the run loop: whether one is loaded, one streaming call
    // (interleaved stereo frames in; the new output time samples' count out, their
    // values at separatorOutput(), sourceCount x channelCount floats each), the stream's
    // reset, and the shape of its output. The worker thread.
    virtual bool separatorReady() const noexcept;
    virtual std::int32_t separate(const float* interleaved, std::int32_t frames);
    virtual const float* separatorOutput() const noexcept;
    virtual void resetSeparator();
    virtual std::int32_t separatorSources() const noexcept;
    virtual std::int32_t separatorChannels() const noexcept;
    // How far the separator's output lags its input, in 44.1 kHz frames (negative: it
    // leads): output sample t of a stream is input sample t - shift. After every stream
    // start the run loop drops that many output frames (or writes as many frames of
    // silence), so the rows stay aligned to the input at the worker's latency.
    virtual std::int32_t separatorShift() const noexcept;
    // The separator's hop in 44.1 kHz frames (0 without a separator): its frames fall on
    // multiples of it from its stream's start, so the run loop starts each stream at the
    // host frame's place in that grid (see RunLoop::placeOnGrid).
    virtual std::int32_t separatorHop() const noexcept;

    // The waits of the worker loop, on the thread's own event.
    bool waitForNotify(int timeoutMs) { return juce::Thread::wait(timeoutMs); }
    using juce::Thread::threadShouldExit;

private:
    // Waits until no audio-side ring operation is in flight (spins, then yields).
    void quiesceAudioSide() const noexcept;
    void logValueEvent(std::uint16_t code, std::int64_t value) const;
    void failStart(const char* text);

};

namespace kv6::kitsense {

// The worker's status while no stem model is installed.
inline constexpr const char* kModelNotInstalled = "model not installed";

namespace event {
// The stem model is not installed: value the state (3); text "model not installed". At
// most once per process.
inline constexpr std::uint16_t workerStartFailed = 0x0262;
// Kit mode with a worker that cannot run: its lanes stay silent. Once per entry into Kit
// mode; value the worker's state, text its status.
inline constexpr std::uint16_t kitModeSilent = 0x0265;
// A stem model that could not be read or built: value its code; text the status.
inline constexpr std::uint16_t modelDamaged = 0x0266;
// The kit model file could not be read (the worker runs without it): value its code.
inline constexpr std::uint16_t kitModelUnread = 0x0267;
// The worker's lifecycle events: ring storage unusable (total bytes), a stop timed out
// (timeout ms, phase), a timed-out stop completed (ms since), a worker handed off
// (phase, count).
inline constexpr std::uint16_t ringStorageUnusable = 0x0B02;
inline constexpr std::uint16_t stopTimedOut = 0x0B03;
inline constexpr std::uint16_t stopCompleted = 0x0B04;
inline constexpr std::uint16_t workerHandedOff = 0x0B05;
}  // namespace event

// ---- The ring functions the render and the kit pass call ----
// None locks, allocates or waits unless it says so; each may run on the audio thread.

// True when the worker is Running and not blocked: data may pass.
bool passesData(const Rsc6& worker) noexcept;
// True when the rate is the model's own (within 1 Hz of 44,100 Hz, or not above 1 Hz).
bool atModelRate(double rate) noexcept;

// Writes the block into the input ring (channel 0 twice for a mono block, channels 0 and
// 1 of more, silence for none); true when the whole block was taken, and for a block of
// no samples. False, nothing counted, while the worker does not pass data; false with an
// xrun counted (countXruns) when the block was dropped.
bool feedMainRing(Rsc6& worker, const juce::AudioBuffer<float>& block, bool countXruns) noexcept;
// The same for the first `frames` samples of the block.
bool feedMainRing(Rsc6& worker, const juce::AudioBuffer<float>& block, std::int32_t frames, bool countXruns) noexcept;

// The session-rate samples every row can deliver: the smallest fill F, at other rates
// floor(max(F - 2, 0) x rate / 44,100); 0 unless the worker passes data and has every row.
std::int32_t ringsReady(const Rsc6& worker) noexcept;

// The 44.1 kHz frames a read of `frames` session-rate samples takes from a row: frames
// at the model rate, else ceil(frames x 44,100 / max(1, rate)) + 2.
std::int64_t modelFramesFor(double rate, std::int32_t frames) noexcept;

// Reads numSamples of row `row` into out: channel 0 the left values, every further
// channel the right ones. Counts readCalls; out is cleared first unless marked clear.
// False, out silent, when the worker does not pass data, the row is above 6 or absent,
// or it holds too little.
bool readStemRow(Rsc6& worker, int row, juce::AudioBuffer<float>& out, std::int32_t numSamples) noexcept;

// The seven stem buffers of one read.
using StemBuffers = std::array<juce::AudioBuffer<float>*, Rsc6::kStemRows>;
// Reads n samples of all seven rows, or of none: every row is checked first (a null
// buffer fails the check). Returns 7, or 0 with every buffer silenced (an output
// underrun counted when a running worker's row held too little).
std::int32_t readAllRows(Rsc6& worker, const StemBuffers& stems, std::int32_t n) noexcept;

// The conversion's lazy reset, and the converted read of rows (the caller has checked
// each holds modelFramesFor(rate, n) frames).
void syncResamplers(Rsc6& worker) noexcept;
void readRowsResampled(Rsc6& worker, int first, int count, juce::AudioBuffer<float>* const* buffers, std::int32_t n) noexcept;

// The clock and sleep of the non-real-time waits; tests step their own.
struct ModelClock {
    std::uint64_t (*nowNanos)(void* context) noexcept = nullptr;
    void (*sleepNanos)(void* context, std::uint64_t nanos) noexcept = nullptr;
    void* context = nullptr;

    std::uint64_t now() const noexcept;
    void sleep(std::uint64_t nanos) const noexcept;
};
inline constexpr std::uint64_t kModelWaitStepNanos = 200000;  // 0.2 ms

// How a waiting operation may wait.
struct ModelWait {
    bool realtime = true;                       // a real-time caller never waits
    std::uint64_t limitNanos = 10000000000ull;  // 10 s
    ModelClock clock{};                         // unset: the steady clock
};

// The offline feed: wakes the worker, then while it is Running offers the block (without
// counting) whenever it is not blocked, every 0.2 ms, until it is taken (true) or the
// limit passes or the worker leaves Running (false). False at once for a real-time
// caller. An offline render's thread; locks the worker's event briefly; sleeps.
bool blockingFeed(Rsc6& worker, const juce::AudioBuffer<float>& block, std::int32_t frames, const ModelWait& wait) noexcept;
// The offline wait until ringsReady reaches count: as blockingFeed.
bool waitForReady(Rsc6& worker, std::int32_t count, const ModelWait& wait) noexcept;

}  // namespace kv6::kitsense
