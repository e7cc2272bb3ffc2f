/*
 * Ties one processor instance to the objects its process shares and runs its three lazily made
 * worker pools. Construction takes the telemetry, bus and map cache handles, connect takes the
 * others, and only then can joinMidiPort do anything, since it needs the port connect fetched.
 * Pool members are read, made or moved out under a mutex, while waits for jobs happen after it is
 * released, because jobs may call back into the pool accessors. Destruction ends the pools first
 * and gives up the port last.
 */
#include "processor/shared/SharedServices.h"

#include "analysis/physical/AnalysisInput.h"
#include "audio/settings/AppSettings.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/sources/AudioFiles.h"
#include "audio/sources/SincResampler.h"
#include "library/core/CacheReconcile.h"
#include "library/hub/LibraryServices.h"
#include "midi/TempMidiFolder.h"
#include "midi/VirtualMidiOutputPort.h"
#include "audio/settings/Identity.h"
#include "services/telemetry/TelemetryService6.h"
#include "state/kitload/DropKit.h"

namespace kv6 {

// Members initialise in the order the class declares them, so mapCache must stay declared before
// mapCacheClientId, whose value comes from a call through it.
SharedServices::SharedServices()
    : telemetry(telem::acquireTelemetryService()),
      sharedBus(acquireSharedBus()),
      mapCache(mapCacheHolder()),
      mapCacheClientId(mapCache->registerOwner())
{
}

SharedServices::~SharedServices()
{
    shutDownPools();
    leaveMidiPort();
}

bool SharedServices::leaveMidiPort()
{
    // midiPortJoined pairs each addUser with one removeUser. After an explicit leave, the
    // destructor's second call finds the flag false and takes no other instance's use away.
    const bool left = midiPort != nullptr && midiPortJoined;
    if (left)
        midiPort->removeUser();
    midiPortJoined = false;
    return left;
}

namespace {
bool removeAllJobsOf(juce::ThreadPool* pool)
{
    if (pool == nullptr)
        return false;
    // The wait's outcome is not examined: teardown goes on either way.
    pool->removeAllJobs(true, 5000);
    return true;
}
}  // namespace

bool SharedServices::removeLoadJobs()
{
    // The raw pointer stays usable after the lock because the pool is deleted only by
    // shutDownPools or destruction, which belong to the message thread like this call.
    juce::ThreadPool* pool = nullptr;
    {
        const std::lock_guard<std::mutex> lock(zemLoadPoolOptions.mutex);
        pool = zemLoadPoolInstance.get();
    }
    // Outside the lock: a job that ends may post another load.
    return removeAllJobsOf(pool);
}

bool SharedServices::removeFinishingJobs()
{
    juce::ThreadPool* pool = nullptr;
    {
        const std::lock_guard<std::mutex> lock(poolMutex);
        pool = finishPool.get();
    }
    return removeAllJobsOf(pool);
}

bool SharedServices::removeStandaloneJobs()
{
    juce::ThreadPool* pool = nullptr;
    {
        const std::lock_guard<std::mutex> lock(poolMutex);
        pool = standalonePoolInstance.get();
    }
    return removeAllJobsOf(pool);
}

void SharedServices::connect(bool inPluginHost)
{
    midiPort = acquireVirtualMidiPort(inPluginHost);
    // The constructor's handle keeps the service alive, so this is a second handle on the same
    // object, not a second service.
    noticeTelemetry = telem::acquireTelemetryService();
    midi::resetMidiExportCache(midiExportCache);
    midi::sweepMidiExportFolders(midiExportCache, juce::Time::currentTimeMillis());
    araReader = ara::acquireAraReader();
    core::ImportAudioIo importAudio;
    importAudio.readAudio = [](const std::string& path) { return core::readAudioFile(path); };
    importAudio.convertRate = [](lib::WavData& wav, unsigned rate) {
        core::resampleDecoded(wav, static_cast<std::int32_t>(rate));
    };
    importRunner = core::acquireImportRunner(std::move(importAudio));
    // The analysis resamples measurement windows through the audio layer's resampler.
    physical::installSampleResampler(&core::resampleSamples);
    // The hub is shared and can outlive this instance, so none of these callbacks captures it.
    // Keep it that way when adding a hook.
    libraryHub = core::acquireLibraryIndexHub(core::libraryIndexPath(), core::libraryFavoritesPath(), [] {
        core::LibraryAudioHooks hooks;
        hooks.readAudio = [](const std::string& path) { return core::readAudioFile(path); };
        // Read afresh at each call, so a changed trim setting counts from the next call on.
        hooks.trimSettings = [](bool& autoTrim, int& startDb, int& endDb) {
            autoTrim = lib::autoTrimOnImport.load(std::memory_order_relaxed);
            startDb = lib::autoTrimStartDb();
            endDb = lib::autoTrimEndDb();
        };
        hooks.noteLibraryPaths = [](const std::vector<std::string>& paths) {
            core::AudioCacheNaming naming;
            naming.cacheDir = core::AudioFileCache::cacheFolder();
            naming.retiredListPath = core::AudioFileCache::retiredListPath();
            // An entry's path depends on the audio path, the trim flag and both thresholds; going
            // through AudioFileCache keeps the names the reconciliation derives equal to the
            // cache's own.
            naming.kitPath = [](const std::string& audio, bool trim, int startDb, int endDb) {
                return core::AudioFileCache::cacheEntryPath(audio, trim, startDb, endDb);
            };
            naming.readList = [](const std::string& list) { return core::AudioFileCache::readRetiredList(list); };
            naming.thresholds = [](int& startDb, int& endDb) {
                startDb = lib::autoTrimStartDb();
                endDb = lib::autoTrimEndDb();
            };
            naming.isAudioExtension = [](const std::string& ext) { return core::isAudioFileExtension(ext); };
            core::reconcileAudioCacheWithLibrary(paths, naming);
        };
        hooks.retireAudioCache = [] { return core::AudioFileCache::retire(); };
        return core::juceLibraryHubEnvWith(std::move(hooks));
    });
    // New kits of an import reach the library index; a second registration is ignored.
    importRunner->registerHub(libraryHub);
}

void SharedServices::joinMidiPort(bool wanted)
{
    // A repeated join is ignored along with its argument: after joinMidiPort(false),
    // joinMidiPort(true) leaves the port's setting untouched until leaveMidiPort has run.
    if (midiPort == nullptr || midiPortJoined)
        return;
    midiPortJoined = true;
    midiPort->addUser(wanted);
}

juce::ThreadPool& SharedServices::zemLoadPool()
{
    const std::lock_guard<std::mutex> lock(zemLoadPoolOptions.mutex);
    // The thread count is read only here, so changing it later has no effect on a pool that
    // exists.
    if (zemLoadPoolInstance == nullptr)
        zemLoadPoolInstance = std::make_unique<juce::ThreadPool>(zemLoadPoolOptions.threads);
    return *zemLoadPoolInstance;
}

int SharedServices::zemLoadJobs()
{
    const std::lock_guard<std::mutex> lock(zemLoadPoolOptions.mutex);
    return zemLoadPoolInstance != nullptr ? zemLoadPoolInstance->getNumJobs() : 0;
}

juce::ThreadPool& SharedServices::finishingPool()
{
    // Made on the first poster's thread; posters may run on any thread.
    const std::lock_guard<std::mutex> lock(poolMutex);
    // With a single thread, finishing jobs never overlap each other.
    if (finishPool == nullptr)
        finishPool = std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::low);
    return *finishPool;
}

juce::ThreadPool& SharedServices::standalonePool()
{
    const std::lock_guard<std::mutex> lock(poolMutex);
    if (standalonePoolInstance == nullptr)
        standalonePoolInstance = std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::normal);
    return *standalonePoolInstance;
}

void SharedServices::shutDownPools()
{
    std::unique_ptr<juce::ThreadPool> finishing;
    std::unique_ptr<juce::ThreadPool> standalone;
    std::unique_ptr<juce::ThreadPool> loading;
    {
        // The two mutexes are taken one after the other, never nested, so no lock order has to be
        // kept between them. The moves leave the members null: a second call finds nothing to
        // delete, and an accessor called later makes a new pool.
        const std::lock_guard<std::mutex> lock(poolMutex);
        finishing = std::move(finishPool);
        standalone = std::move(standalonePoolInstance);
    }
    {
        const std::lock_guard<std::mutex> lock(zemLoadPoolOptions.mutex);
        loading = std::move(zemLoadPoolInstance);
    }
    // Deleted outside the locks: a running job may post another one.
    finishing.reset();
    standalone.reset();
    loading.reset();
}

}  // namespace kv6
