#pragma once
// The plug-in processor: JUCE's wrappers (the standalone one included) create
// it, drive it and delete it. It keeps all of its audio-side state inside the
// one object, allocated at construction; nothing on the audio path allocates.
#include "analysis/map/MapSession.h"
#include "ara/AraSupport.h"
#include "audio/block/BlockEntry.h"
#include "audio/compat/HostLoopListener.h"
#include "audio/host/ReaperVst3Extensions.h"
#include "audio/engine/EngineRebuild.h"
#include "audio/params/ParamSlots.h"
#include "audio/prepare/PreparationMembers.h"
#include "audio/render/LaneSettings.h"
#include "audio/render/ParamSnapshot.h"
#include "audio/render/SettingsSignature.h"
#include "audio/shared/PiRecursiveMutex.h"
#include "audio/shared/ProcessServices.h"
#include "hosting/KVPluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6 {

namespace telem {
class TelemetryService6;
}
namespace ara {
class SharedTimeSliceThread6;
}
namespace core {
class ImportRunner;
class LibraryIndexHub;
}  // namespace core

class Kolvaren6AudioProcessor : public juce::AudioProcessor,
                                public compat::AAXLoopListener,
                                public core::offthreadrestore::RenderGate,
                                public ara::ProcessorAraExtension,
                                public ara::AraInstanceLink,
                                public juce::Timer,
                                public juce::VST3ClientExtensions {
public:
    Kolvaren6AudioProcessor();
    ~Kolvaren6AudioProcessor() override;

    static constexpr int kInitialLatency = 3528;  // 80 ms at 44.1 kHz
    static constexpr int kTimerMs = 33;

    // juce::AudioProcessor
    const juce::String getName() const override { return "Kolvaren 6"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int size) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The AAX host's loop notification: a usable loop is stored, else -1/-1.
    void hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end) override;
    // The host loop pair as one unit (never a torn pair).
    std::pair<std::int64_t, std::int64_t> hostLoop() const noexcept;

    // RenderGate
    bool isRenderGateOpen() const override;
    void noteDeferredRestore() override;

    // AraInstanceLink
    map::MapSession* mapSession() override { return &trackMap; }
    std::vector<std::uint8_t> mapStateBlob() override;
    const void* boundTrack() override { return nullptr; }
    std::int64_t firstTrackOrder() override { return 0; }
    bool isTrackEditor() override;
    juce::AudioProcessor* processor() override { return this; }
    bool isTrackEditorWithoutView() override;
    std::string boundTrackName() override { return {}; }
    std::vector<std::string> renderedSourceNames() override { return {}; }
    std::vector<std::uint8_t> stateBlob() override;
    std::vector<std::uint8_t> stateBlobForAraArchive() override;
    bool hasTrackRole() override;
    std::pair<bool, bool> editorRoles() override;
    bool isTrackEditorOnly() override;
    std::uint64_t changeStamp() override { return araChangeStamp; }
    void araPeerGoingAway(AraInstanceLink*) override;

    // juce::Timer: the message-thread poll.
    void timerCallback() override;

    // juce::VST3ClientExtensions, forwarded to the processor's own extensions
    // object (JUCE 7.0.5 finds them by casting the processor).
    int32_t queryIEditController(const Steinberg::TUID iid, void** obj) override;
    int32_t queryIAudioProcessor(const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler(Steinberg::FUnknown* handler) override;
    void setIHostApplication(Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override { return true; }
    Kv6ReaperVst3Extensions* getVST3ClientExtensions() { return reaperExtensions.get(); }

    // Stores the latency, tells the host and logs the change; reason 0 at
    // construction, 1 from every other caller. Unchanged values do nothing.
    void setReportedLatency(int samples, int reason);

    // Brings the render engine to the config's rate and block size (lanes,
    // render worker, convolvers, stream slots, analysis front end). The caller
    // holds engineMutex; never on the audio thread.
    void rebuildEngines(const render::EngineConfig& config);
    static void prepareLaneConvolver(render::LaneConvolver& convolver, int stagger, double rate, double seconds)
    {
        render::prepareLaneConvolver(convolver, stagger, rate, seconds);
    }

    // Device starts and stops in the standalone application.
    void noteDeviceState(bool started, int block, double rate);
    // Which lanes write a direct output, and from which host channel.
    void updateDirectOutLayout();

    // Fills a lane's trigger front group from its parameters.
    void collectLaneSettings(render::TriggerFrontEnd& out, int lane);
    // Publishes the hat and tom lanes' trigger settings when they changed.
    void syncLaneParameters(int lane);
    // The lane's trigger settings from the parameters, normalised (position mode 0 on other lanes).
    render::TriggerSettings buildTriggerSettings(int lane);
    static void resetLaneSettings(render::LaneSettingsRecord& r) { render::resetLaneSettings(r); }

    // Sizes and refills the parameter mirror.
    void resetParameterMirrors();

    // The slot cache and raw value pointers of the render side.
    void cacheParameterPointers(params::ParamSlotCache& cache) const;
    void fillRawValues(params::RawValues& raw) const;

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

    // Lane k writes the stereo pair of output bus k + 1, starting at the total
    // channel count of the buses before it; a bus that is missing or not
    // stereo leaves its lane without a direct output.
    static std::array<DirectOut, 6> mapDirectOuts(const std::vector<int>& busChannels);

    struct CallbackLockHooks {
        void (*lock)(void*) = nullptr;
        void (*unlock)(void*) = nullptr;
        void* context = nullptr;
    };

    struct ParamMirrors {
        params::ParamSlotCache slots{};
        std::vector<float> values;
        std::vector<const std::atomic<float>*> valuePointers;
        std::vector<std::uint8_t> changeClass;
        std::vector<std::uint8_t> laneOf;
    };

    struct LastTrigger {
        render::TriggerSettings settings{};
        std::uint8_t valid = 0;
    };

    // --- Members, in construction order ---------------------------------------------------------
    std::shared_ptr<telem::TelemetryService6> telemetry;
    bool teardownMarked = false;
    juce::String headText{"map"};
    std::array<std::int64_t, 4> headMarkers{-1, -1, -1, -1};
    PiRecursiveMutex stateLock;
    std::shared_ptr<KvSharedBus> sharedBus;

    // Render engine: the published lane records, the lane engines and the snapshot hand-over.
    std::array<render::LaneSettingsRecord, 6> engineLaneSettings{};
    render::RenderEngine renderEngine;
    std::unique_ptr<render::EngineNeighbours> engineNeighbours{std::make_unique<render::EngineNeighbours>()};
    render::SnapshotExchange snapshotExchange{};

    float autoHiHatThreshold = 0.15f;
    float autoHiHatChoke = 0.1f;
    std::mutex engineMutex;
    CallbackLockHooks callbackLockHooks{};
    map::MapSession trackMap;
    std::shared_ptr<map::MapSession::Fkp6> mapCache;
    std::uint64_t mapCacheClientId = 0;

    juce::AudioProcessorValueTreeState parameters;
    render::ParamSnapshot paramSnapshot{};
    render::SettingsSignature settingsSignature{};
    ParamMirrors paramMirrors{};
    std::array<LastTrigger, 6> lastTriggerSettings{};
    struct CollectCache {
        std::array<std::array<const std::atomic<float>*, 11>, 6> lanes{};
        const std::atomic<float>* handTiming = nullptr;
        std::uint8_t built = 0;
    } collectCache;

    std::int32_t stateSentinel = -1;
    bool hostIsReaper = false;
    double sessionRate = 44100.0;
    std::int32_t preparedBlockSize = 0;
    std::atomic<bool> prepared{false};
    std::int64_t lastBlockPosition = -1;
    std::int32_t focusedLane = 1;

    std::shared_ptr<core::ImportRunner> importRunner;
    std::shared_ptr<core::LibraryIndexHub> libraryHub;
    std::shared_ptr<VirtualMidiOutputPort> midiPort;
    std::shared_ptr<telem::TelemetryService6> noticeTelemetry;
    juce::String midiTempId;
    juce::String hostName;
    const std::atomic<float>* inputModeValue = nullptr;
    KVPluginHost pluginHost;
    std::mutex hostedMixMutex;
    bool hostedPreparedOnce = false;
    const std::atomic<float>* pluginOnValue = nullptr;
    const std::atomic<float>* xfadeValue = nullptr;
    ReaperHostFunctions reaperFunctions{};
    std::unique_ptr<Kv6ReaperVst3Extensions> reaperExtensions;

    bool araBound = false;
    std::uint64_t araChangeStamp = 0;
    std::shared_ptr<ara::SharedTimeSliceThread6> araReader;
    PiRecursiveMutex settingsLock;
    std::array<DirectOut, 6> laneDirectOuts{};
    DeviceState deviceState{};
    std::uint8_t hatEnable = 0;
    std::uint8_t tomEnable = 0;
    std::array<float, 3> tomSplitMirror{115.0f, 155.0f, 210.0f};

    // The host loop pair, written under a sequence counter so the audio thread
    // never reads half of an update.
    std::atomic<std::uint32_t> hostLoopSequence{0};
    std::atomic<std::int64_t> hostLoopStart{-1};
    std::atomic<std::int64_t> hostLoopEnd{-1};
    juce::SpinLock hostLoopWriters;

    std::int32_t reportedLatency = 0;
    std::atomic<std::int32_t> audioLatency{0};
    std::uint8_t warmUp = 0;
    std::atomic<std::uint8_t> restorePending{0};
    std::atomic<std::int32_t> deferredRestoreCount{0};
    mutable std::atomic<std::int32_t> layoutRejectLogCount{0};

    // A host callback that caught an exception: the audio thread only counts,
    // the poll logs. A failed render passes the input through from then on.
    std::atomic<std::uint32_t> audioExceptions{0};
    std::atomic<bool> renderFailed{false};
    bool constructionFailed = false;

    // Block entry: processBlock and processBlockBypassed, the host position
    // feed, the load meter and the audio thread's event queue (audio/block).
    block::BlockState blockState;

    struct ZemLoadPoolOptions {
        juce::String threadName{"Kolvaren6 Zem Load"};
        int threads = 1;
        std::mutex mutex;
    } zemLoadPoolOptions;

    // --- Preparation and release, input modes, the real-time model worker, the map
    // session's preparation and the layer gains ------------------------------------------

    // Instruments at the session rate.
    SlotInstrument rebuildInstrumentAtRate(const int& rate, const Instrument* instrument);
    void refreshKitStoreAtRate(int rate, int lane, std::unique_ptr<Instrument>& record);
    void refreshLaneStackAtRate(int rate, int lane, prepare::StackInstruments& entries);
    // Retires a replaced instrument off the audio thread (null does nothing).
    void retireInstrument(int lane, std::unique_ptr<Instrument> instrument);

    // Input mode and look-ahead.
    void pollInputMode();
    void applyInputMode();
    bool serviceLanePending(map::PendingLookAhead& record, render::RenderEngine& engine);

    // The render's layer table of a lane from its kit and layer settings (lanes 0..5).
    void refreshLaneLayerGains(int lane);
    // The lane's current kit description, null when it has none.
    const prepare::LaneKitDescription* laneKitDescription(int lane) const;

    // The model worker.
    std::pair<std::uint64_t, std::uint64_t> workerStatusWord() const;
    static bool stopRtWorker(Rsc6& worker, int timeoutMs, bool wait);
    void startRtWorker(Rsc6& worker);

    // The kit-load and finishing pools, made on first use.
    juce::ThreadPool& zemLoadPool();
    juce::ThreadPool& finishingPool();

    prepare::ExportDeviceHold exportDeviceHold;
    std::int32_t renderPreparedBlock = 0;  // the render's copy of the prepared block
    bool lightPrepared = false;            // prepared on the light road: createEditor prepares in full
    std::int32_t lightBlock = 0;
    render::ThreeSlotExchange<prepare::LaneSettingsSet> laneSettingsSets;
    bool singleLaneOff = false;
    std::array<float, 6> laneReverbSize{};
    std::array<std::int32_t, 6> laneVariation{};
    std::array<std::array<float, 3>, 6> laneTuning{};
    prepare::MidiOutScheduler midiScheduler;
    prepare::ArticulationSettings articulationSettings;
    render::ThreeSlotExchange<prepare::ArticulationSettings> articulationExchange;
    std::uint8_t articulationNotice = 0;
    std::array<prepare::LaneLayerState, 6> laneLayerState{};
    prepare::InputModeState inputMode;
    prepare::LaneDetectors laneDetectors{};

    std::unique_ptr<Rsc6> rtWorker;
    kitsense::KitClassifier kitClassifier;
    std::int32_t kitModelLatency = 0;
    bool kitRoutingHold = false;
    std::int32_t kitRoutingLatency = 0;
    std::int64_t renderKitModelLatency = 0;
    double renderHopSeconds = 0.0;
    std::uint8_t renderKitRoutingEngaged = 0;
    std::uint8_t renderWorkerRunning = 0;
    std::uint8_t renderWorkerFailed = 0;
    prepare::WorkerBuffers workerBuffers;
    prepare::KitTimingWindows kitTimingWindows;
    prepare::KitFeedState kitFeed;
    std::atomic<bool> modelHandedOver{false};
    // Kept by the poll, the block entry and the standalone workflow.
    bool kitActive = false;
    bool kitPassActive = false;
    std::atomic<bool> inputSignalSeen{false};
    bool standaloneFileLoaded = false;
    bool analysisRunning = false;
    bool exportRunning = false;

    // The ARA side's share of preparation.
    std::uint8_t araRole = 0;
    bool trackBoundHost = false;
    std::uint8_t araLightMode = 0;  // bit 0: the last preparation took the light road
    std::atomic<bool> warmUpAllowed{false};
    std::unique_ptr<juce::ThreadPool> araWarmPool;
    prepare::AraBuffers araBuffers;

    prepare::LaneSampleHolders laneSamples;
    lib::PreviewPlayer previewPlayer;
    std::uint8_t timingStamps = 0;
    std::uint8_t anyDirectOut = 0;
    struct BusView {
        KvSharedBus* bus = nullptr;
        std::uint32_t memberId = 0;
        std::uint64_t firstWord = 0;
        std::array<std::uint64_t, 2> words{};
    } renderBus, engineBusView;
    struct KitPassWorker {
        std::mutex mutex;
        std::atomic<bool> started{false};
    } kitPassWorker;
    std::mutex poolMutex;
    std::unique_ptr<juce::ThreadPool> zemLoadPoolInstance;
    std::unique_ptr<juce::ThreadPool> finishPool;

private:
    void prepareLight(double rate, int block);
    bool prepareFull(double rate, int block);
    void prepareSamplesAtRate(double rate);
    bool prepareRtWorker(double rate, int block);
    void prepareTrackMap(bool modeByteChanged);
    void installMapHooks();
    void logPreparation(double rate, int block, int warmUpBefore, int latencyBefore, int mapState);

public:

    juce::WeakReference<Kolvaren6AudioProcessor>::SharedRef selfRef;

private:
    static BusesProperties makeBusLayout();
    void construct();
    void seedFromSettings();
    void cleanTempMidiFolder();
    void logInstallLocationOnce();
    void logCallbackFailure(int callback, const char* what);

    JUCE_DECLARE_WEAK_REFERENCEABLE(Kolvaren6AudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Kolvaren6AudioProcessor)
};

}  // namespace kv6
