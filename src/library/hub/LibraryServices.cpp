/*
 * Runs sample imports on one background thread and hands out the shared library hubs. A caller
 * fills the runner's single request slot, the thread empties it and runs the job, and progress and
 * outcome travel back through the mutex-guarded state; kits created on the way are queued for
 * re-indexing at the registered hubs. Hubs are found through a per-path registry of weak pointers,
 * so a hub lives only as long as its holders do. HubAttachment and ImportRunnerLink tie attaching
 * and registering to an editor's lifetime.
 */
#include "library/hub/LibraryServices.h"

#include "platform/Threads.h"
#include "runtime/AppDataFolder.h"
#include "runtime/DiagLog.h"
#include "runtime/LeftoverTemporaries.h"
#include "runtime/SharedService.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace kv6::lib {

std::atomic<bool> autoTrimOnImport{true};

}  // namespace kv6::lib

namespace kv6::core {

ImportRunner::ImportRunner(ImportAudioIo audioIo) : juce::Thread("KV6 Import"), audio(std::move(audioIo))
{
    request.options.drumClass = 5;
    request.options.dynamicGroups = 4;
    request.options.compressed = 1;
    request.options.autoTrim = 0;
    request.options.trimStartDb = -60;
    request.options.trimEndDb = -90;
}

ImportRunner::~ImportRunner()
{
    // release() has seen the thread end; a runner that never went through it
    // waits here without a time limit, as a killed job could leave a lock held.
    stopFlags();
    // The flag ends the loop in run(), and the notify cuts its 500 ms idle wait short.
    signalThreadShouldExit();
    notify();
    stopThread(-1);
}

void ImportRunner::stopFlags()
{
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Does nothing when idle, so a stop is shown only for a job that exists. The job sees cancel
    // at its next stopNow() check.
    if (state.running) {
        state.stopRequested = true;
        state.cancel.store(true, std::memory_order_release);
    }
}

// The deleter of the shared pointer made in acquireImportRunner, so it owns the runner and must
// destroy it exactly once, here or in the helper thread.
void ImportRunner::release(ImportRunner* runner)
{
    if (runner == nullptr)
        return;
    runner->stopFlags();
    runner->signalThreadShouldExit();
    runner->notify();
    if (runner->waitForThreadToExit(runner->stopWaitMs.load(std::memory_order_relaxed))) {
        delete runner;
        return;
    }
    diag::appendLine("KV6 Import did not stop in time; its job is left to finish");
    // The helper takes over the raw pointer; deleting the runner earlier would free the state that
    // the job still uses.
    std::thread([runner] {
        runner->waitForThreadToExit(-1);
        delete runner;
    }).detach();
}

void ImportRunner::startImport(ImportRequest next)
{
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (state.running)
            return;
        state.stopRequested = false;
        state.found = state.done = state.total = state.imported = state.failed = 0;
        // Set here rather than by the thread, so a second call made before the thread wakes is
        // already turned away and cannot overwrite the waiting request.
        state.running = true;
        state.scanning = true;
        state.jobId = ++state.jobCounter;
        state.cancel.store(false, std::memory_order_release);
    }
    {
        const std::lock_guard<std::mutex> lock(queueMutex);
        request = std::move(next);
        pending = true;
    }
    // The thread starts with the first job and then stays for later ones. A notify sent before it
    // waits is not lost, as the JUCE event stays signalled, and run() looks at the slot before
    // waiting.
    if (!isThreadRunning())
        startThread(juce::Thread::Priority::low);
    notify();
}

void ImportRunner::requestStop() { stopFlags(); }

ImportRunner::ProgressView ImportRunner::progress()
{
    const std::lock_guard<std::mutex> lock(state.mutex);
    return {state.running, state.scanning, state.stopRequested, state.found,   state.done,
            state.total,   state.imported, state.failed};
}

std::optional<ImportRunner::Outcome> ImportRunner::takeOutcome()
{
    const std::lock_guard<std::mutex> lock(state.mutex);
    std::optional<Outcome> out = std::move(state.outcome);
    // A moved-from optional still counts as filled, so without the reset the next call would
    // return an emptied outcome.
    state.outcome.reset();
    return out;
}

std::uint64_t ImportRunner::jobId()
{
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.jobId;
}

bool ImportRunner::registerHub(const std::shared_ptr<LibraryIndexHub>& hub)
{
    if (hub == nullptr)
        return false;
    const std::lock_guard<std::mutex> lock(hubMutex);
    for (const auto& held : hubs)
        if (held.lock() == hub)
            return false;
    hubs.push_back(hub);
    return true;
}

void ImportRunner::unregisterHub(const std::shared_ptr<LibraryIndexHub>& hub)
{
    const std::lock_guard<std::mutex> lock(hubMutex);
    hubs.erase(std::remove_if(hubs.begin(), hubs.end(),
                              [&](const std::weak_ptr<LibraryIndexHub>& held) {
                                  const auto live = held.lock();
                                  return live == nullptr || live == hub;
                              }),
               hubs.end());
}

void ImportRunner::filesCreated(const std::vector<std::string>& paths)
{
    const std::lock_guard<std::mutex> lock(hubMutex);
    for (auto it = hubs.begin(); it != hubs.end();) {
        const auto hub = it->lock();
        if (hub == nullptr) {
            it = hubs.erase(it);
            continue;
        }
        // The hub mutex stays held while requestReindex takes the core's mutex, so code that holds
        // a core's mutex must not call into this list.
        for (const std::string& path : paths)
            hub->core->requestReindex(path);
        ++it;
    }
}

void ImportRunner::run()
{
    platform::setCurrentThreadName("KV6 Import");
    while (!threadShouldExit()) {
        ImportRequest job;
        bool have = false;
        {
            // The request is moved out and the lock dropped before the job runs, so startImport
            // does not wait for an import on this mutex.
            const std::lock_guard<std::mutex> lock(queueMutex);
            if (pending) {
                job = std::move(request);
                request = ImportRequest{};
                pending = false;
                have = true;
            }
        }
        if (!have) {
            wait(500);
            continue;
        }
        lib::libimport::JobIo io;
        io.readAudio = audio.readAudio;
        io.convertRate = audio.convertRate;
        // Ends a job when the thread is told to exit, beside the cancel flag that requestStop()
        // sets.
        io.shouldStop = [this] { return threadShouldExit(); };
        io.filesCreated = [this](std::vector<std::string> paths) { filesCreated(paths); };
        io.nowMs = [] { return static_cast<std::int64_t>(juce::Time::currentTimeMillis()); };
        lib::libimport::runJob(state, job.paths, job.destination, job.options, io,
                               [](lib::libimport::RunOutcome&& raw) { return importSummary(std::move(raw)); });
    }
}

std::shared_ptr<ImportRunner> acquireImportRunner(ImportAudioIo audio)
{
    return acquireSharedService<ImportRunner>(
        [&] { return std::shared_ptr<ImportRunner>(new ImportRunner(std::move(audio)), &ImportRunner::release); });
}

std::vector<LibraryIndexHub::Core::Handoff::FolderStatus> LibraryIndexHub::Core::Handoff::folderStatus()
{
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<FolderStatus> out;
    out.reserve(locations.size());
    // The three lists may differ in length: with three locations and two states, the third is
    // neither available nor missing.
    for (std::size_t i = 0; i < locations.size(); ++i) {
        FolderStatus status;
        status.path = locations[i];
        status.available = i < locationStates.size() && locationStates[i] == 1;
        status.missing = i < locationStates.size() && locationStates[i] == 0;
        if (i < locationCounts.size()) {
            status.kits = locationCounts[i].first;
            status.audioFiles = locationCounts[i].second;
        }
        out.push_back(std::move(status));
    }
    return out;
}

LibraryIndexHub::Core::Handoff::Published LibraryIndexHub::Core::Handoff::published()
{
    const std::lock_guard<std::mutex> lock(mutex);
    Published out;
    out.id = snapshotId;
    out.rowsId = rowsId;
    if (locationSnapshot != nullptr) {
        out.generation = locationSnapshot->generation;
        out.rows = locationSnapshot->records;
        out.hasRows = out.rows != nullptr;
    }
    return out;
}

lib::IndexSnapshot LibraryIndexHub::latestSnapshot() const
{
    Core::Handoff& handoff = *core->handoff;
    const std::lock_guard<std::mutex> lock(handoff.mutex);
    return handoff.locationSnapshot != nullptr ? *handoff.locationSnapshot : lib::IndexSnapshot{};
}

namespace {

// JUCE deletes these when the application's (or the plug-in module's) shutdown
// begins, before static destruction: the moment a detached hub worker must stop
// writing.
struct ShutdownSignal final : juce::DeletedAtShutdown {
    ~ShutdownSignal() override { beginProcessShutdown(); }
};

// The signal JUCE's shutdown deletes; kept here so that a program that never runs that
// shutdown still holds it (it is not a leak), never read.
ShutdownSignal* volatile shutdownSignal = nullptr;

void watchForShutdown()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Programs that never run JUCE's shutdown still raise the flag at exit.
        std::atexit([] { beginProcessShutdown(); });
        shutdownSignal = new ShutdownSignal();
    });
}

}  // namespace

std::shared_ptr<LibraryIndexHub> acquireLibraryIndexHub(const std::string& indexPath, const std::string& favouritesPath,
                                                        const LibraryHubEnvFactory& factory)
{
    watchForShutdown();
    // Entries are never erased: a dead hub's entry is reused by the next acquisition.
    static std::mutex mutex;
    // Allocated once and never freed, so the registry outlives static destruction and late callers
    // can still use it.
    static auto* hubs = new std::map<std::string, std::weak_ptr<LibraryIndexHub>>();
    const std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*hubs)[indexPath];
    // A live hub wins: the favouritesPath and the factory of this call are then ignored.
    if (auto live = slot.lock())
        return live;
    // The first hub of a path in this process: what a save killed before its rename left.
    (void) removeDeadWriterTemporaries(indexPath);
    (void) removeDeadWriterTemporaries(favouritesPath);
    // The factory runs under the registry's lock, so it must not acquire a hub itself. If it
    // throws, the slot still holds no live hub and the next call tries again.
    auto hub = std::make_shared<LibraryIndexHub>(indexPath, favouritesPath, factory());
    slot = hub;
    return hub;
}

// hub is declared before client, so it is already set when the second initialiser reads it; a null
// hub gives a null client.
HubAttachment::HubAttachment(std::shared_ptr<LibraryIndexHub> held)
    : hub(std::move(held)), client(hub != nullptr ? hub->attach() : nullptr)
{
}

HubAttachment::~HubAttachment()
{
    if (hub != nullptr && client != nullptr)
        hub->detach(client);
}

// registered is true only when this call added the hub, so a link that found it already listed
// leaves the list alone when it dies.
ImportRunnerLink::ImportRunnerLink(std::shared_ptr<ImportRunner> held, std::shared_ptr<LibraryIndexHub> heldHub)
    : runner(std::move(held)), hub(std::move(heldHub)), registered(runner != nullptr && runner->registerHub(hub))
{
}

ImportRunnerLink::~ImportRunnerLink()
{
    if (registered)
        runner->unregisterHub(hub);
}

std::string libraryIndexPath() { return appDataFolder().getChildFile("library.kvidx").getFullPathName().toStdString(); }
std::string libraryFavoritesPath() { return appDataFolder().getChildFile("library.kvfav").getFullPathName().toStdString(); }

}  // namespace kv6::core
