#pragma once
// The services a processor instance holds: its handles on the process-wide
// shared objects, the track map session, the hosted plug-in, the kit store
// (the instruments the lanes play), the preview player and the worker pools.
//
// Threads: any thread; each service guards itself (the MIDI port by its
// open mutex, the hosted plug-in by prepareMutex and hostedMixMutex, the pools by
// poolMutex and zemLoadPoolOptions.mutex). The kit store's instruments are
// replaced only on the message thread under EngineCore::engineMutex and the
// callback lock; the render worker and the audio thread read them.
#include "analysis/map/session/MapSession.h"
#include "audio/ir/ReverbState.h"
#include "state/kitload/LaneSampleHolders.h"
#include "audio/preview/PreviewPlayer.h"
#include "processor/shared/ProcessServices.h"
#include "hosting/KVPluginHost.h"
#include "midi/MidiExportFile.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kv6 {

namespace telem {
class TelemetryService6;
}
namespace core {
class ImportRunner;
class LibraryIndexHub;
}  // namespace core

class SharedServices {
public:
    // Takes the telemetry service, the shared bus and the map cache.
    // Message thread; locks, allocates; may throw.
    SharedServices();
    // Stops the pools, then lets go of the MIDI port. Message thread; locks.
    ~SharedServices();
    SharedServices(const SharedServices&) = delete;
    SharedServices& operator=(const SharedServices&) = delete;

    // Takes the rest of the shared objects (MIDI port, ARA reader, import
    // runner, library hub) and cleans this instance's temporary MIDI folder.
    // inPluginHost: the MIDI port writes its lines to the diagnostic log.
    // Message thread; locks, allocates; may throw.
    void connect(bool inPluginHost);

    // Holds the shared virtual MIDI port for this instance, with the user's
    // setting. Message thread; locks the port's open mutex, may open it.
    void joinMidiPort(bool wanted);

    // The kit-load and finishing pools, made on first use. Any thread; locks, allocates.
    juce::ThreadPool& zemLoadPool();
    juce::ThreadPool& finishingPool();
    // The kit-load pool's jobs, queued or running; 0 while there is no pool
    // (none is made). Any thread; locks the pool's creation mutex, then its own.
    int zemLoadJobs();
    // The standalone pool "Kolvaren6 Standalone" (the file workflow's load,
    // fill, re-pass and export jobs, the standalone file's map finishing jobs
    // and its kit pass): one thread at normal priority, made on first use; its
    // jobs name their thread. Its users wait for their own jobs before
    // shutDownPools, so the pool never has to kill one.
    // Any thread; locks, allocates.
    juce::ThreadPool& standalonePool();
    // Waits for the pools' jobs and deletes the pools; jobs still queued are
    // dropped. Message thread; locks, blocks up to the pools' stop time.
    void shutDownPools();
    // Teardown: removes every job of one pool (running ones asked to stop, up to
    // 5000 ms), when the pool exists; the pool stays. False when there is no pool.
    // Message thread; locks, blocks.
    bool removeLoadJobs();
    bool removeFinishingJobs();
    bool removeStandaloneJobs();
    // Teardown: this instance no longer uses the virtual MIDI output; the port stays
    // open while other users remain and it is enabled. False when this instance was
    // not one of its users. Message thread; locks.
    bool leaveMidiPort();

    // Process-wide shared objects.
    std::shared_ptr<telem::TelemetryService6> telemetry;
    std::shared_ptr<KvSharedBus> sharedBus;
    std::shared_ptr<map::MapSession::Fkp6> mapCache;
    std::uint64_t mapCacheClientId = 0;
    std::shared_ptr<core::ImportRunner> importRunner;
    std::shared_ptr<core::LibraryIndexHub> libraryHub;
    std::shared_ptr<VirtualMidiOutputPort> midiPort;
    std::shared_ptr<telem::TelemetryService6> noticeTelemetry;
    std::shared_ptr<ara::SharedTimeSliceThread6> araReader;
    // This processor's MIDI export folder and its newest files (message thread).
    midi::MidiExportCache midiExportCache;

    // The track map session.
    map::MapSession trackMap;

    // The hosted plug-in.
    KVPluginHost pluginHost;
    std::mutex hostedMixMutex;
    bool hostedPreparedOnce = false;

    // The impulse responses: every lane's IR choice, the factory IR list and the
    // morph banks. Preparation points them at the lane reverbs and the IR rate.
    // Message thread, under the callback lock.
    reverb::ReverbSlots reverbSlots;
    // Per lane: a morph bank path asked for before the lane could load it
    // (loaded at the next preparation), and why the lane's last morph bank
    // load failed ("" after a success or a clear), for the editor to show.
    std::array<std::string, reverb::kLaneCount> requestedMorphBankPaths;
    std::array<std::string, reverb::kLaneCount> morphBankMessages;

    // The kit store: the instruments every lane plays.
    prepare::LaneSampleHolders laneSamples;
    lib::PreviewPlayer previewPlayer;

    struct ZemLoadPoolOptions {
        juce::String threadName{"Kolvaren6 Zem Load"};
        int threads = 1;
        std::mutex mutex;
    } zemLoadPoolOptions;

private:
    bool midiPortJoined = false;
    std::mutex poolMutex;
    std::unique_ptr<juce::ThreadPool> zemLoadPoolInstance;
    std::unique_ptr<juce::ThreadPool> finishPool;
    std::unique_ptr<juce::ThreadPool> standalonePoolInstance;
};

}  // namespace kv6
