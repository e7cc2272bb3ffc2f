#pragma once
// The plug-in processor: JUCE's wrappers (the standalone one included) create
// it, drive it and delete it. It answers the host and hands the work to its
// rooms, each owned by the threads its header names:
//   services     any thread; each service guards itself (SharedServices)
//   engine       the render side: preparation writes it under the callback lock
//                and engineMutex, the audio thread reads it (EngineCore)
//   params       the host parameters and their mirrors, message thread (ProcessorParameters)
//   host         bus rules, latency, host loop, VST3 and ARA glue (host::HostAdapters)
//   blocks       the audio thread's block engine, wait-free (block::BlockEngine)
//   preparation  message thread, under the callback lock and stateLock (prepare::Preparation)
//   araRoom      the ARA side: binding, the instance link, the report; message thread (araside::AraInstanceRoom)
// Everything the audio path uses is allocated at construction or preparation.
#include "ara/AraSupport.h"
#include "processor/ara/AraInstance.h"
#include "processor/block/BlockEntry.h"
#include "audio/compat/HostLoopListener.h"
#include "processor/kitpass/ProcessorKitPass.h"
#include "processor/host/HostAdapters.h"
#include "processor/prepare/Preparation.h"
#include "processor/core/ClassKitTables.h"
#include "processor/core/EngineCore.h"
#include "processor/poll/PollClock.h"
#include "processor/core/ProcessorParameters.h"
#include "audio/snapshot/LaneFilterSettings.h"
#include "audio/timemap/HostTimeCapture.h"
#include "processor/shared/SharedServices.h"
#include "processor/workflow/Export.h"
#include "processor/workflow/ProcessorWorkflow.h"
#include "midi/MidiExportSnapshot.h"
#include "processor/state/RestoreState.h"
#include "state/save/StateRoom.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv6 {

namespace test {
struct ProcessorAccess;
}
namespace poll {
class PollRoom;
class ProcessorPollCalls;
}  // namespace poll

// The processor's last base: its destructor runs first of the bases' and marks where
// they begin to go (the timer's next). Message thread.
struct Kolvaren6TeardownBase {
    ~Kolvaren6TeardownBase();
};

class Kolvaren6AudioProcessor : public juce::AudioProcessor,
                                public compat::AAXLoopListener,
                                public core::offthreadrestore::RenderGate,
                                public ara::ProcessorAraExtension,
                                public ara::AraInstanceLink,
                                public juce::Timer,
                                public juce::VST3ClientExtensions,
                                private standalone::ExportProcessor,
                                private Kolvaren6TeardownBase {
public:
    // Message thread; allocates. No exception leaves the body: a failed
    // construction leaves a processor that passes audio through.
    Kolvaren6AudioProcessor();
    // Message thread; stops the workers first, waits for them.
    ~Kolvaren6AudioProcessor() override;
    // Tests: each teardown calls `trace` with the number (1 to 18) of each step it
    // reaches whose member is there. Message thread only; allocates.
    static void setTeardownTrace(std::function<void(int step)> trace);

    static constexpr int kInitialLatency = 3528;  // 80 ms at 44.1 kHz
    static constexpr int kTimerMs = 33;

    // --- juce::AudioProcessor -------------------------------------------------------------------
    const juce::String getName() const override { return "Kolvaren 6"; }
    // Message thread; takes the callback lock; allocates.
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    // Message thread; locks.
    void releaseResources() override;
    // Audio thread, wait-free.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // Audio thread, wait-free.
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    // Message thread; allocates; may prepare again (takes the callback lock).
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    // The state block of the live state appended to dest; while a restore
    // waits, dest becomes exactly the parked block. Any thread (off the message
    // thread the capture runs there, with a bounded wait); locks, allocates.
    void getStateInformation(juce::MemoryBlock& dest) override;
    // Restores at once on the calling thread, so the host reads the restored values
    // back as soon as it returns. Only the AAX wrapper off the message thread parks
    // the block (the render gate closes) and restores it on the message thread. Any
    // thread; takes hostCallMutex, the callback lock and stateLock; allocates.
    void setStateInformation(const void* data, int size) override;
    // Restores a parked block if one waits; with notify every parameter's value
    // is sent again. Message thread; locks, allocates.
    void runPendingRestore(bool notify);
    // Any thread; no lock.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The AAX host's loop notification: a usable loop is stored, else -1/-1.
    // Any thread; a spin lock between writers.
    void hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end) override;
    // The host loop pair as one unit (never a torn pair). Any thread, wait-free.
    std::pair<std::int64_t, std::int64_t> hostLoop() const noexcept;

    // RenderGate. Any thread, wait-free.
    bool isRenderGateOpen() const override;
    void noteDeferredRestore() override;

    // The ARA extension's binding notification. Message thread; locks, allocates.
    void didBindToARA() override { araRoom.didBindToARA(); }

    // AraInstanceLink. Message thread unless said otherwise; they allocate.
    map::MapSession* mapSession() override { return &services.trackMap; }
    // The host document's audio over a timeline range, for the editor: channel
    // mean (average) or peak per sample, NaN where no region plays. Message thread.
    bool readAraAudioRange(std::int64_t start, std::int64_t count, std::vector<float>& out, bool average) const
    {
        return araRoom.readAraAudioRange(start, count, out, average);
    }
    std::vector<std::uint8_t> mapStateBlob() override { return araside::mapStateBlob(services.trackMap); }
    const ara::AraRegionSequence6* boundTrack() override { return araRoom.boundTrack; }
    std::int64_t firstTrackOrder() override { return araRoom.firstTrackOrder(); }
    bool isTrackEditor() override { return araRoom.isTrackEditor(); }
    juce::AudioProcessor* processor() override { return this; }
    bool isTrackEditorWithoutView() override { return araRoom.isTrackEditorWithoutView(); }
    std::string boundTrackName() override { return araRoom.boundTrackName(); }
    std::vector<std::string> renderedSourceNames() override { return araRoom.renderedSourceNames(); }
    // The state block, with event 0x0423. Any thread, as getStateInformation.
    std::vector<std::uint8_t> stateBlob() override { return araRoom.stateBlob(); }
    // The archive form of the state block. Any thread, as getStateInformation.
    std::vector<std::uint8_t> stateBlobForAraArchive() override { return araRoom.stateBlobForAraArchive(); }
    bool hasTrackRole() override { return araRoom.hasTrackRole(); }
    std::pair<bool, bool> editorRoles() override { return araRoom.editorRoles(); }
    bool isTrackEditorOnly() override { return araRoom.isTrackEditorOnly(); }
    // The processed audio blocks: peers compare it for activity.
    std::uint64_t changeStamp() override { return blocks.state.counters.calls.load(std::memory_order_relaxed); }
    void araPeerGoingAway(AraInstanceLink* peer) override { araRoom.araPeerGoingAway(peer); }

    // The ARA side's own operations (araside::AraInstanceRoom): keeping the
    // departing track (reason 0 teardown, 1 the track left; any thread, never
    // throws), the render-wait line and the statistics report. Message thread.
    using AraJobRunner = ara::AraJobRunner;
    void araKeepDepartedTrack(int reason) noexcept { araRoom.araKeepDepartedTrack(reason); }
    araside::AraInstanceRoom& araSideRoom() noexcept { return araRoom; }
    void araLogRenderWaits() { araRoom.araLogRenderWaits(); }
    void araReport() { araRoom.araReport(); }

    // juce::Timer: the message-thread poll. Message thread; locks, allocates.
    void timerCallback() override;
    // Brings a resting poll back to its full rate (a host call that starts work).
    // Any thread but the audio thread; takes JUCE's timer lock.
    void wakePoll();

    // juce::VST3ClientExtensions, forwarded to the processor's own extensions
    // object (JUCE 7.0.5 finds them by casting the processor). Message thread.
    int32_t queryIEditController(const Steinberg::TUID iid, void** obj) override;
    int32_t queryIAudioProcessor(const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler(Steinberg::FUnknown* handler) override;
    void setIHostApplication(Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override { return true; }

    // Stores the latency, tells the host and logs the change; reason 0 at
    // construction, 1 from every other caller. Unchanged values do nothing.
    // Message thread; locks (the log).
    void setReportedLatency(int samples, int reason);

    // Reports the latency after the track map changed: 0 while ARA rendering drives
    // the timeline or on the light road, else max(0, the map's look-ahead) + the kit
    // routing latency when that is at least 1. Reason 1. Message thread; locks (the log).
    void araReportLatency();
    // How far the processed signal lags its input, for renders ahead of playback and
    // the offline export: the render engine's largest enabled stage latency plus,
    // while the kit classifier's latency counts, that latency.
    // Message thread, or a worker holding the callback lock; wait-free.
    std::int64_t totalLatencySamples() const noexcept;

    // The lane filter records (built in render/LaneFilterSettings.h).
    using LaneFilterSettings = render::LaneEffectsSettings;
    using EqBandSettings = dsp::EqBand;
    using LaneFilterBands = render::LaneFilterBands;

    // Device starts and stops in the standalone application. Message thread; locks (the log).
    void noteDeviceState(bool started, int block, double rate);

    // --- The standalone export (the editor's export command) ---
    // What an export ended with; the message is empty unless Failed.
    using ExportOutcome = standalone::ExportOutcome;
    using ExportDone = standalone::ExportDone;
    // Renders the loaded file offline through this processor and writes it to
    // `destination` as a 24-bit WAV at the file's own rate and channel count. A
    // refusal calls onDone(Failed, why) before returning and changes nothing;
    // otherwise it returns at once and onDone runs later on the message thread,
    // exactly once (never after the message loop has ended).
    // Message thread; locks, allocates.
    void standaloneExport(const juce::File& destination, ExportDone onDone);

    // --- The standalone file workflow (message thread; see standalone::StandaloneWorkflow) ---
    // Checks the chosen file and starts its load: "" when started, else the
    // message the editor shows under "Cannot load that file". Allocates, opens the file.
    juce::String standaloneLoadFile(const juce::File& file);
    // Stops the current load, re-pass or export job, the fill job and Kit mode's pass, and
    // gives back the range the current job claimed. Message thread; wait-free.
    void cancelStandaloneJobs();
    // The workflow's poll: in Kit mode it starts the kit pass over the loaded file.
    // Message thread; allocates.
    void pollStandaloneWorkflow();
    // The workflow's room (the loaded file, the jobs' state, the status).
    standalone::StandaloneWorkflow& standaloneWorkflow() noexcept { return workflow->room; }
    // The loaded file's feed and play word (the transport moves the word by
    // compare-and-swap; see audio/standalone/StandaloneTransport.h).
    block::StandaloneFeed& standaloneFeed() noexcept { return workflow->host.feed(); }

    // The owned rooms the editor works with (never the processor's other fields).
    // The host parameters: message thread.
    ProcessorParameters& parameterRoom() noexcept { return params; }
    // The process-wide services: any thread; each service guards itself.
    SharedServices& sharedServices() noexcept { return services; }
    // The host glue; its atomic fields: any thread, wait-free.
    host::HostAdapters& hostAdapters() noexcept { return host; }

    // What the edit page's hooks work on: the preparation's parked strips, input mode
    // and lane operations (message thread, under the callback lock), the block state's
    // published words (atomics, any thread) and the render engine (message thread).
    prepare::Preparation& preparationRoom() noexcept { return preparation; }
    block::BlockState& blockRoom() noexcept { return blocks.state; }
    EngineCore& engineRoom() noexcept { return engine; }

    // The model worker's two status words (bits in prepare::statusbit): what the
    // editor's Kit-mode notice reads. Message thread; no lock.
    std::pair<std::uint64_t, std::uint64_t> workerStatusWord() const { return preparation.workerStatusWord(); }

    // --- What the editor's poll reads of the lanes and the transport ---
    // Raised by every applied state restore. Any thread, wait-free.
    std::uint64_t stateRestoreCount() const noexcept { return restoresApplied.load(std::memory_order_relaxed); }
    // Raised by each mode-strip swap. Message thread.
    std::uint64_t modeStripSwapCount() const noexcept;
    // The focus lane (the input-mode lane, 0..5) and whether it is locked (it starts
    // clear; nothing locks it yet). Message thread.
    int focusLane() const noexcept;
    bool focusLocked() const noexcept { return focusLock; }
    // Outside Kit mode, with both lanes 0..5 and different: moves the old focus lane's
    // mode-strip state to the new one, takes the new focus lane, unloads the other lanes
    // and applies the input mode. Anything else changes nothing.
    // Message thread; takes the callback lock and the preparation lock; allocates.
    void handOverFocus(int oldLane, int newLane);
    // The hi-hat and tom lanes' route tables as the last kit landing or tom split fit
    // left them. Message thread.
    const ClassKitTables& classKitTables() const noexcept { return classKits.tables(); }
    // The pending tom-route and hi-hat ladder requests (the route reason, 0 none),
    // each cleared by its read. Message thread.
    std::uint8_t takeTomRouteRequest() noexcept { return classKits.takeTomRequest(); }
    std::uint8_t takeHatLadderRequest() noexcept { return classKits.takeHatRequest(); }
    // True while a trigger of a send instance of this instance's duck group is ducking
    // this one's output. Any thread, wait-free.
    bool duckingReceiving() const noexcept;
    // A flag byte the editor's pending-flag query reads (bit 0); the constructor clears
    // it and nothing sets it yet. Message thread.
    std::uint8_t pendingFlag = 0;
    // The host transport played in the last block. Any thread, wait-free.
    bool hostTransportPlaying() const noexcept { return (engine.renderEngine.stage.transportPlaying.load() & 1u) != 0; }

    // The road of kits into the lanes (null only while construction failed).
    // Message thread.
    state::KitLoadRoad* kitLoadRoad() noexcept { return engine.kitLoads.get(); }
    // Marks the lane as holding (or meant to hold) a kit the user chose, and outside
    // Kit mode the input-mode lane too, so the automatic kit loading leaves them
    // alone. Lanes outside 0..5 are not marked. Message thread; takes the preparation lock.
    void markLaneUserKit(int lane);

    // This instance's id, 16 lowercase hex digits, made from the system's
    // random source on first use (and again after a restore clears it).
    // Message thread; allocates.
    const std::string& instanceId() { return preparation.instanceId.get(); }

    // Restores a saved state block: 0 when applied, else the refusal code, with
    // nothing changed but the last restore result. The host's thread or the message
    // thread; holds hostCallMutex, the callback lock and stateLock throughout (the
    // audio waits for it); allocates.
    int restoreState(const void* data, int size);
    // The saved-state room: the current model, the last restore result.
    // Message thread (the model under its mutex).
    state::RestoreRoom& restoreRoom() noexcept { return restoreRoomOf; }

    // --- The editor's MIDI hooks (message thread; they allocate, the drag writes files;
    // the drag, drag-possible and reuse hooks answer nothing while a preparation or
    // release runs on the host's thread: they only try-lock hostCallMutex) ---
    // The MIDI export's members; message thread. The host's tempo and meter
    // of the last block are the block render's (its transport's `published`).
    struct MidiExportRoom {
        midi::MidiExportAnchor anchor;  // of the last successful export
        std::atomic<double> standaloneBpm{120.0};  // the MIDI page writes it while blocks read it
        std::shared_ptr<const midi::ExportTimeMap> hostTimeMap;  // published by the time-map refresh
        std::int32_t oneTrack = 0;  // the MIDI page's "ONE TRACK" choice; the low byte counts
        std::uint32_t passCounter = 0;  // committed standalone kit passes
    };
    MidiExportRoom& midiExportRoom() noexcept { return midiRoom; }

    // What one editor of this instance leaves for the next, and the hook the
    // processor calls on the message thread with a lane whose kit it replaced
    // (the editor that set it clears it). Message thread.
    struct EditorRoom {
        std::string rememberedLibraryPage;  // empty before the first editor closed
        std::function<void(int lane)> onLaneKitChanged;
    };
    EditorRoom& editorRoom() noexcept { return editorRoomOf; }
    // The host's tempo and meter of the last block. Any thread, wait-free.
    const render::PublishedHostTempo& hostTempo() const noexcept { return blocks.state.transport.published; }
    // The host time map the poll last published (null before the first position).
    // Any thread; no lock.
    std::shared_ptr<const midi::HostTimeMap> hostTimeMap() const { return hostTime.published.load(); }
    // Whether a drag would have any hit to export.
    bool midiDragPossible();
    // Writes (or reuses) the MIDI file of a drag of `lane` ("Kit.mid" in Kit
    // mode) and returns its path, "" when there is nothing or it cannot be written.
    std::string midiDragFile(int lane);
    // Drains the host positions into the tempo store and hands a changed map to
    // the MIDI export. Message thread (the poll and the drag hook); allocates.
    void refreshTimeMaps();
    // The last exported file while the committed map it was made from is
    // unchanged (Kit mode with a working model worker only), else "".
    std::string midiReusableFile();
    // Whether the last midiDragPossible, midiDragFile or midiReusableFile found the host's
    // thread preparing and answered nothing: its "" or false says nothing about the hits.
    // Message thread; no lock.
    bool midiDragBusy() const noexcept { return midiDragTurnedAway; }
    // (pass counter x 0x9E3779B9) XOR the low 32 bits of the map revision.
    std::uint32_t midiStateToken() const noexcept;
    // The committed hit map's revision: every commit and every replacement of
    // the map (a restore) moves it on. Message thread, wait-free.
    std::int64_t midiMapRevision() const noexcept;
    // Turns the shared virtual MIDI output on or off and keeps the choice in
    // the app-wide settings. Locks the port's mutex; writes the settings file.
    void setVirtualMidiOutput(bool on);

private:
    friend struct test::ProcessorAccess;
    void collectMidiExport(midi::MidiExportSnapshot& out, int lane, midi::MidiExportAnchor* anchor);

    static BusesProperties makeBusLayout();
    void construct();
    void seedFromSettings();
    // Message thread; allocates.
    void makeKitLoadRoad();
    // The lane stack room and the input-move room over it, on the road's site.
    // Message thread; allocates.
    void makeLaneStackRooms(const std::function<void(std::function<void()>)>& post);
    // Describes the process to the telemetry service and, in the standalone application,
    // starts crash reporting once per process. Message thread; allocates.
    void describeToTelemetry();
    void logInstallLocationOnce();

    // Declared first, so destroyed last: marks the end of teardown in telemetry once
    // every other member is gone, then lets go of the service.
    struct TeardownMark {
        std::shared_ptr<telem::TelemetryService6> telemetry;
        bool teardownMarked = false;  // this instance counted itself into the teardowns
        ~TeardownMark();
    };
    TeardownMark teardownMark;

    // The rooms, in construction order (their destruction runs backwards;
    // the destructor stops the workers that read them before any goes).
    SharedServices services;
    EngineCore engine;
    ProcessorParameters params;
    host::HostAdapters host;
    block::BlockEngine blocks;
    prepare::Preparation preparation;
    // The live state model, the parked restore and the save's caches.
    state::StateRoom stateRoom{host.restorePending, host.deferredRestoreCount};

    state::RestoreEntryHooks restoreHooks();

    // The restore's room over the live model above; after the rooms, so its
    // kit-load answers go first.
    state::RestoreRoom restoreRoomOf{stateRoom.modelMutex, stateRoom.liveModel};
    state::RestoreRooms restoreRooms();

    MidiExportRoom midiRoom;
    EditorRoom editorRoomOf;
    std::atomic<std::uint64_t> restoresApplied{0};
    bool focusLock = false;
    ClassKitRoom classKits;
    // The tables as the parameters give them now. Message thread.
    ClassKitTables readClassKitTables();

    // The host's tempo and meter as the poll captures them; the MIDI export reads the published map.
    render::HostTimeCapture hostTime;

    // The host's calls that rebuild or replace the processor's state hold it: preparation,
    // release and the restore (the parked one too); a poll tick, the posted run of a parked
    // restore and the MIDI drag hooks only try-lock it and skip when it is busy. Never
    // taken by the audio thread.
    // Lock order, on every path (preparation, release, restore, the parked restore's run,
    // the poll, the kit road's answers, a save): hostCallMutex, then the callback lock
    // (JUCE's), then Preparation::stateLock, then ParamSyncState::mutex, then
    // EngineCore::engineMutex, then StateRoom::modelMutex. A path takes any subset of
    // them, in that order only; the other mutexes of the rooms are taken last and hold
    // none of these.
    std::recursive_mutex hostCallMutex;
    bool midiDragTurnedAway = false;  // the drag calls' last try of hostCallMutex failed

    // The message-thread poll, made at the end of construction just before the timer starts.
    poll::SystemPollClock pollClock;

    // The ARA side; after the rooms it reads.
    araside::AraInstanceRoom araRoom{araside::AraInstanceRoom::Rooms{
        *this, *this, *this, host, blocks.state, engine, services, stateRoom.araStateThread, &pollClock}};
    std::unique_ptr<poll::ProcessorPollCalls> pollCalls;
    std::unique_ptr<poll::PollRoom> pollRoom;

    // The standalone kit pass and its pool; made before the timer starts, it
    // goes first in the destructor (its job reads the worker and the rooms).
    std::unique_ptr<kitpass::StandaloneKitPass> kitPass;
    // The standalone file workflow; made after the poll (it retires buffers into
    // the poll's list), it goes first in the destructor: its jobs end before
    // anything they reach goes.
    std::unique_ptr<standalone::ProcessorWorkflow> workflow;

    // The standalone export over the workflow; it goes before the workflow (its
    // job ends before anything it reaches goes).
    std::unique_ptr<standalone::StandaloneExport> exporter;
    // What the export reaches of the processor (standalone::ExportProcessor).
    juce::AudioProcessor& audioProcessor() override { return *this; }
    std::int64_t renderLatency() override { return totalLatencySamples(); }
    void reportMapLatency() override { araReportLatency(); }
    void runApplyPass() override;

    juce::WeakReference<Kolvaren6AudioProcessor>::SharedRef selfRef;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Kolvaren6AudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Kolvaren6AudioProcessor)
};

}  // namespace kv6
