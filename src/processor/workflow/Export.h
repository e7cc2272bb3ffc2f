#pragma once
// The standalone export: the start checks and the arming on the message thread,
// one job on the standalone pool that renders the loaded file offline through
// the processor's own processBlock into the working file and then writes and
// places the destination, and the end back on the message thread, which undoes
// the arming on every outcome and calls the caller's onDone exactly once (never
// once the message loop has ended).
//
// Thread contract: every member function is message-thread only unless it says
// otherwise. The job reaches the processor raw; the destructor sets the job's
// token and waits for it (no kill) before anything it uses goes. The end
// reaches this object only through its anchor, so onDone still runs when the
// processor went meanwhile.
#include "standalone/Destination.h"
#include "processor/workflow/ProcessorWorkflow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kv6::standalone {

// What an export ended with; the message is empty unless Failed.
enum class ExportOutcome : int { Written = 0, Cancelled = 1, Failed = 2 };
using ExportDone = std::function<void(ExportOutcome, juce::String)>;

// What the export needs of the processor beyond its rooms.
class ExportProcessor {
public:
    virtual ~ExportProcessor() = default;
    // The processor itself: suspension, non-realtime, device calls, blocks, the callback lock.
    virtual juce::AudioProcessor& audioProcessor() = 0;
    // The latency the render drops (measured after the first block). Under the callback lock.
    virtual std::int64_t renderLatency() = 0;  // totalLatencySamples
    // The latency the processor reports after a map change (araReportLatency). Message thread.
    virtual void reportMapLatency() = 0;
    // The map session's apply pass, as the timer poll runs it. Message thread.
    virtual void runApplyPass() = 0;
};

class StandaloneExport {
public:
    // Message thread.
    StandaloneExport(ExportProcessor& processor, ProcessorWorkflow& workflow);
    // Sets the running job's token and waits for it to end. Message thread; blocks.
    ~StandaloneExport();
    StandaloneExport(const StandaloneExport&) = delete;
    StandaloneExport& operator=(const StandaloneExport&) = delete;

    // Refuses (onDone(Failed, why) before returning, nothing changed) or arms the
    // processor and posts the job. Message thread; locks, allocates.
    void standaloneExport(const juce::File& destination, ExportDone onDone);

    // The render and the write: waits for the live callback, secures working
    // space, renders the working file, writes and places the destination, and
    // puts the lanes back. error is set only for Failed. The standalone pool;
    // allocates, locks (the callback lock, block by block).
    ExportOutcome sfRenderAndWrite(const juce::File& destination, const logic::ExportSpec& spec, int blockSize,
                                   long long latencyEstimate, double renderRate, const std::atomic<bool>& cancel,
                                   juce::String& error);

    // Helper threads that finish the lanes' chains beside the render thread;
    // negative (the default): as many as the cores this process may use give
    // for six lanes (LaneFanOut::helpersForLanes). Only for render blocks of
    // 256 frames or more. The bytes written do not depend on it. Message
    // thread, before an export starts.
    void setLaneHelpers(int helpers) noexcept { laneHelpers_ = helpers; }

    // Resets one lane's live render state for the offline render. Under the callback lock; wait-free.
    void resetLaneForOfflineRender(int lane);
    // Under the callback lock, each lane's pending hand-over applied. Any thread; locks.
    void flushLaneHandovers();

private:
    struct Job;
    // The job body, on the standalone pool: sfRenderAndWrite, then the end posted.
    void runExportJob(Job& job);
    // The end on the message thread: the arming undone when the export object
    // still exists, then onDone.
    static void finishStandaloneExport(const std::weak_ptr<StandaloneExport*>& self, ExportOutcome outcome,
                                       const juce::String& message, std::uint32_t savedPosition, bool savedPlaying,
                                       const ExportDone& onDone);
    // One offline block under the callback lock; the first block keeps and resets
    // the lanes first. The measured latency after the first block. The standalone pool.
    std::int64_t renderOfflineBlock(juce::AudioBuffer<float>& block, bool first);
    bool kitMode() const noexcept;

    ExportProcessor& processor_;
    ProcessorWorkflow& workflow_;
    ProcessorWorkflowRooms& rooms_;
    int laneHelpers_ = -1;
    std::shared_ptr<StandaloneExport*> anchor_;
    // The jobs not finished yet.
    struct JobCount {
        std::mutex mutex;
        std::condition_variable finished;
        int running = 0;
    };
    std::shared_ptr<JobCount> jobs_ = std::make_shared<JobCount>();
    // The offline blocks' buffer (every bus channel) and MIDI: the job's only.
    juce::AudioBuffer<float> block_;
    juce::MidiBuffer midi_;
};

}  // namespace kv6::standalone
