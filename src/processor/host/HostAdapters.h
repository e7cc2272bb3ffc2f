#pragma once
// The processor's side facing its host: bus rules, direct-output layout,
// reported latency, the host loop, device starts, the restore gate, REAPER's
// VST3 extension and the ARA glue. It holds the JUCE processor only to ask
// the host-facing questions (wrapper, buses, play head, callback lock).
//
// Threads: message thread unless a member says otherwise. The host loop is
// written from any thread and read wait-free by the audio thread;
// audioLatency and the restore flags are atomics the audio thread reads.
#include "ara/AraSupport.h"
#include "processor/host/ReaperVst3Extensions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv6::host {

class HostAdapters {
public:
    // Message thread; allocates (the REAPER extension object).
    HostAdapters(juce::AudioProcessor& processor, ara::ProcessorAraExtension& ara);

    struct DeviceState {
        std::atomic<std::int32_t> startCount{0};
        std::atomic<std::int32_t> stopCount{0};
        double rate = 0.0;
        std::int32_t block = 0;
    };

    struct DirectOut {
        bool enabled = false;
        std::int32_t channelOffset = -1;
    };

    // --- Questions to the host (any thread the JUCE call allows; no lock) ---------------------
    juce::AudioProcessor& processor() noexcept { return owner; }
    juce::AudioProcessor::WrapperType wrapperType() const noexcept { return owner.wrapperType; }
    bool isStandalone() const noexcept { return owner.wrapperType == juce::AudioProcessor::wrapperType_Standalone; }
    bool isNonRealtime() const noexcept { return owner.isNonRealtime(); }
    const juce::CriticalSection& callbackLock() const noexcept { return owner.getCallbackLock(); }
    int inputChannels() const;
    int outputChannels() const;
    ara::ProcessorAraExtension& ara() noexcept { return araExtension; }

    // --- Bus rules ------------------------------------------------------------------------------
    // Whether the layout is one the processor runs with; a refused VST3 layout
    // is logged (four times at most). Any thread; no lock.
    bool acceptsLayout(const juce::AudioProcessor::BusesLayout& layouts) const;

    // Lane k writes the stereo pair of output bus k + 1, starting at the total
    // channel count of the buses before it; a bus that is missing or not
    // stereo leaves its lane without a direct output. Any thread; allocates nothing.
    static std::array<DirectOut, 6> mapDirectOuts(const std::vector<int>& busChannels);
    // Which lanes write a direct output, and from which host channel. Message
    // thread, under the callback lock; allocates.
    void updateDirectOutLayout();

    // --- Latency ---------------------------------------------------------------------------------
    // How a change reaches the host. Made on the message thread, JUCE tells the host at
    // once, and a host may answer by waiting for its own process lock, whose holder (its
    // audio thread, or its thread activating this processor) may be waiting for
    // hostCallMutex or the callback lock. afterLocks: made on the message thread while it
    // holds those (the poll, the kit road, the restore's message-thread step), the host is
    // told from the message loop, after they are let go; on any other thread at once
    // (JUCE's wrapper then tells the host later itself).
    enum class LatencyNotice { now, afterLocks };
    // Stores the latency, tells the host and logs the change; reason 0 at
    // construction, 1 from every other caller. Unchanged values do nothing.
    // Message thread or a host's preparing thread; locks (the log).
    void setReportedLatency(int samples, int reason, int warmUp, LatencyNotice notice = LatencyNotice::now);

    // --- Host loop (AAX) ---------------------------------------------------------------------------
    // A usable loop is stored, else -1/-1. Any thread; a spin lock between writers.
    void hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end);
    // The pair as one unit (never a torn pair). Any thread, wait-free.
    std::pair<std::int64_t, std::int64_t> hostLoop() const noexcept;

    // --- Device and restore gate ---------------------------------------------------------------
    // Device starts and stops in the standalone application. Message thread; locks (the log).
    void noteDeviceState(bool started, int block, double rate);
    // Any thread, wait-free.
    bool isRenderGateOpen() const noexcept;
    void noteDeferredRestore() noexcept { deferredRestoreCount.fetch_add(1); }

    // --- State ------------------------------------------------------------------------------------
    bool hostIsReaper = false;
    juce::String hostName;
    // The editor's host diagnostic was written (once per processor). Message thread.
    bool hostDiagnosticLogged = false;
    ReaperHostFunctions reaperFunctions{};
    std::unique_ptr<Kv6ReaperVst3Extensions> reaperExtensions;

    std::array<DirectOut, 6> laneDirectOuts{};
    std::uint8_t anyDirectOut = 0;
    DeviceState deviceState{};
    // The standalone workflow's export and analysis flags and its status tags,
    // which the device-state path reports; set once the workflow exists.
    std::function<std::pair<bool, bool>()> workflowFlags;
    std::function<void()> workflowStatusLines;

    std::int32_t reportedLatency = 0;
    std::atomic<std::int32_t> audioLatency{0};

private:
    // Tells the host the latest latency (audioLatency) from the message loop.
    struct LatencyToHost final : juce::AsyncUpdater {
        explicit LatencyToHost(HostAdapters& h) : adapters(h) {}
        ~LatencyToHost() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { adapters.tellHostLatency(); }
        HostAdapters& adapters;
    };
    // Passes audioLatency to JUCE, one caller at a time: a host's preparing thread and the
    // message loop may both tell it. Neither waits for the other (the message loop may be
    // inside a host call that waits for the preparing thread): whoever finds it taken
    // leaves the latest value to the message loop. Any thread; never blocks.
    void tellHostLatency();
    std::atomic<std::uint8_t> latencyCaller{0};
    LatencyToHost latencyToHost{*this};

public:

    // Changes the processor reports to the host later; the editor's undo note ORs in 4.
    // Any thread, wait-free.
    std::atomic<std::uint32_t> changeFlags{0};
    std::atomic<std::uint8_t> restorePending{0};
    std::atomic<std::int32_t> deferredRestoreCount{0};
    std::int32_t stateSentinel = -1;
    juce::String headText{"map"};
    std::array<std::int64_t, 4> headMarkers{-1, -1, -1, -1};

    // ARA glue: the binding, this instance's role and the warm-up pool.
    // Message thread, under the callback lock where preparation reads them.
    bool araBound = false;
    std::uint8_t araRole = 0;
    bool trackBoundHost = false;
    std::uint8_t araLightMode = 0;  // bit 0: the last preparation took the light road
    bool araOwnsTimeline = false;   // ARA rendering drives the timeline: the reported latency is 0
    std::atomic<bool> warmUpAllowed{false};
    std::unique_ptr<juce::ThreadPool> araWarmPool;

private:
    juce::AudioProcessor& owner;
    ara::ProcessorAraExtension& araExtension;

    mutable std::atomic<std::int32_t> layoutRejectLogCount{0};

    // The host loop pair, written under a sequence counter so the audio thread
    // never reads half of an update.
    std::atomic<std::uint32_t> hostLoopSequence{0};
    std::atomic<std::int64_t> hostLoopStart{-1};
    std::atomic<std::int64_t> hostLoopEnd{-1};
    juce::SpinLock hostLoopWriters;
};

}  // namespace kv6::host
