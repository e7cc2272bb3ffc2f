#pragma once
// The analysis runner of an ARA-bound instance, the thread "Kolvaren6 ARA
// Analysis": a queue of analysis jobs run one at a time, urgent ones first.
// A job reads one source range through the host and analyses it; the runner
// checks the job, holds the host's audio only while playback leaves it alone
// (the reading gate), measures the lead-in, lets the job's own analysis run
// and posts the result to the message thread, dropping results a
// cancellation made stale.
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace kv6::ara {

struct AraAudioSource6;
class AraDocumentController6;
struct AraAnalysisJob6;

// The progress meter a job shares with its producer. A credit of n frames
// adds the time since the last update to the busy seconds, then n to the
// frames done; the first credit is kept as the first report. Written by the
// runner's thread; framesDone read by any thread.
struct AraProgressMeter {
    void* clockContext = nullptr;
    double (*clock)(void*) = nullptr;  // seconds; null: the steady clock
    std::atomic<std::int64_t> framesDone{0};
    double busySeconds = 0.0;
    std::int64_t firstFrames = 0;
    double firstBusySeconds = 0.0;
    bool firstReported = false;
    double lastUpdate = 0.0;

    double now() const;
    void stamp() { lastUpdate = now(); }
    void credit(std::int64_t frames);
};

// What a job's analysis sees of its run: the stop and progress calls and the
// block cache's shape. Runner thread only.
class AraJobRun {
public:
    std::int64_t chunk = 65536;  // block cache frames per block
    bool fits = false;           // the whole range is read before the analysis
    int channels = 1;
    std::int64_t total = 0;      // expected frames at the session rate
    // The lead-in, in timeline frames.
    bool leadInKnown = false;
    bool leadInAtTimelineStart = false;
    std::int64_t leadInFrames = 0;
    std::atomic<bool> stopFlag{false};

    // Before each block load: false stops the load.
    bool continueCheck();
    // After each block load, with its success and the frames it newly loaded.
    void afterLoad(bool ok, std::int64_t frames);
    // The analysis's progress, f in [0, 1].
    void progress(double f);
    // Sets and reports the stop flag.
    bool stopCheck();

    // Lets go of the host's audio when the gate holds it (after a whole-range read).
    void letGo()
    {
        if (gate && held)
            tell(false);
    }

    bool readFailed = false;
    bool gateHeld() const noexcept { return gate && held; }

private:
    friend class AraJobRunner;
    AraJobRun(AraAnalysisJob6& job, const std::atomic<bool>& cancelCurrent);
    bool playbackSince() const noexcept;
    void tell(bool holding);

    AraAnalysisJob6& job;
    const std::atomic<bool>& cancelCurrent;
    bool gate = false;
    double startMs = 0.0;
    bool held = false;
    bool started = false;
    std::int64_t loaded = 0;
    std::int64_t reported = 0;
};

// One analysis job, filled by its producer and prepareJobReaders. The
// analysis itself (the block cache, the pass) is the derived job's.
struct AraAnalysisJob6 {
    struct Payload {
        virtual ~Payload() = default;
    };
    struct Result {
        std::uint8_t ok = 0;
        // 0 none, 1 no reader, 2 cancelled or held off by playback, 3 reading
        // failed, 4 refused (kit mode without a hit list), 5 empty range.
        std::uint8_t status = 0;
        std::shared_ptr<Payload> output;  // the analysis's output and profiles
        double elapsedSeconds = 0.0;
        bool playbackInterrupted = false;
    };
    // How the analysis ended.
    struct Outcome {
        bool passed = false;        // the pass returned true
        bool cacheStopped = false;  // the block cache was stopped
    };

    virtual ~AraAnalysisJob6() = default;
    // Runs the analysis over the block cache of [srcStart, srcEnd) of reader:
    // when run.fits it loads every block first; it calls run's checks and
    // fills result.output. Runner thread.
    virtual Outcome analyse(AraJobRun& run, Result& result) = 0;

    std::uint8_t lane = 0;
    std::int64_t srcStart = 0;
    std::int64_t srcEnd = 0;
    std::int64_t pieceStart = 0;
    std::int64_t gapBefore = 0;
    std::uint8_t firstInTimeline = 0;
    std::int32_t prevSourceIndex = -1;
    std::int64_t prevSrcStart = 0;
    std::int64_t prevSrcEnd = 0;
    double prevRatio = 1.0;
    double sessionRate = 0.0;
    std::uint8_t mode = 0;  // 0 drum, 1 live, 2 kit
    std::int64_t byteBudget = 0;
    bool hitListOnly = false;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    std::shared_ptr<AraProgressMeter> progress;
    std::function<void(bool)> readingCallback;
    const AraAudioSource6* source = nullptr;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReader> sideReader;
    bool sameSource = false;
    double sourceSampleRate = 0.0;
    bool readerOpen = false;
    std::int64_t preRollReads = 0;  // pre-roll reads made (diagnostics)
};

// Opens the job's readers: copies nothing but the source fields (the
// producer filled the rest), then a reader of the source and, for a previous
// piece of another source, a side reader. False for a missing source, an
// empty range, or a source without rate or channels. Message thread; allocates.
bool prepareJobReaders(AraAnalysisJob6& job, const AraAudioSource6* source, const AraAudioSource6* previous);

class AraJobRunner : public juce::Thread {
public:
    using Completion = std::function<void(AraAnalysisJob6::Result)>;
    struct Item {
        std::unique_ptr<AraAnalysisJob6> job;
        Completion done;  // run on the message thread
        bool urgent = false;
        bool publishSource = false;
    };

    // Starts the thread. Message thread; allocates.
    explicit AraJobRunner(AraDocumentController6* controller);
    // Sets cancelCurrent and every job's cancel flag, asks the thread to
    // exit and joins it without a time limit: a job inside a host read ends
    // at its next check rather than being killed. Queued items are destroyed
    // without their completions. Message thread.
    ~AraJobRunner() override;

    // Queues the job, an urgent one at the front, and wakes the thread; a null
    // job does nothing. Any thread; locks the runner's mutex, allocates.
    void submit(std::unique_ptr<AraAnalysisJob6> job, Completion done, bool urgent, bool publishSource);

    // Keeps only the urgent items, in their order; then moves the generation
    // on and sets cancelCurrent. The dropped items are destroyed after the
    // mutex is released. Message thread; locks the runner's mutex, allocates.
    void cancelQueued();

    // Items waiting. Any thread; locks the runner's mutex.
    std::size_t queued() const;

    // Runs one job into result (the runner's thread does this for each item).
    // Runner thread; public for the tests' direct runs.
    void runJob(AraAnalysisJob6& job, AraAnalysisJob6::Result& result);

    AraDocumentController6* const controller;
    std::atomic<bool> cancelCurrent{false};
    std::atomic<std::int64_t> generation{0};

private:
    void run() override;
    void leadIn(AraAnalysisJob6& job, AraJobRun& run, bool& stopped);

    mutable juce::CriticalSection mutex;  // guards queue and running
    std::deque<Item> queue;
    AraAnalysisJob6* running = nullptr;
};

}  // namespace kv6::ara
