/*
 * Captures the hosted plug-in's state for a save, hands a restored state to the message thread and
 * decides which plug-in changes count as the user's. A save takes a queued restore first, then a
 * fresh capture on the message thread, and otherwise the snapshot kept under snapshotMutex. A
 * restore from another thread waits in `pending` until its posted job has applied it;
 * applyGeneration tells that job whether it is still the newest. The change watch runs on the
 * message thread and ignores reports made while `busy` is above 0.
 */
#include "hosting/KVPluginHost.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace kv6 {

namespace {

constexpr auto kCaptureWait = std::chrono::milliseconds(150);
// The first timeout is logged, later ones only when 30 s have passed since the last logged one.
constexpr std::uint32_t kTimeoutLogGapMs = 30000;
constexpr double kUserChangeWindowMs = 1500.0;
constexpr double kSnapshotIntervalMs = 500.0;
// A caught failure of a call into the hosted plug-in (value 6: a state read).
constexpr std::uint16_t kHostedCallFailed = 0x0106;

// Rethrows the stored exception to reach its text; something not derived from std::exception has
// none to give.
std::string whatOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

void logStateReadFailed(std::exception_ptr e)
{
    const std::string text = "hosted plug-in state: " + whatOf(e);
    diag::dlog(kHostedCallFailed, diag::EventValues().add(6), text.c_str());
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Capture

void KVPluginHost::captureState(state::HostedPluginState& out, bool enabled)
{
    // With nothing loaded the restored record goes out whole, with its own enabled flag and tail;
    // the `enabled` argument is not used then.
    if (current == nullptr || current->instance == nullptr) {
        out = requested;
        return;
    }
    // Filled apart from `out`, so a plug-in that throws below leaves the caller's record
    // untouched.
    state::HostedPluginState s;
    s.present = 1;
    s.enabled = enabled ? 1 : 0;
    // No AudioUnit format exists here: a loaded instance is always a VST3.
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    s.isAudioUnit = loadedDesc.pluginFormatName == "AudioUnit" ? 1 : 0;
#endif
    s.identifier = loadedDesc.fileOrIdentifier.toStdString();
    s.uid = loadedDesc.uniqueId;
    s.name = loadedDesc.name.toStdString();
    const int routed = std::min(outputNames.size(), host::kMaxHostedChannels);
    s.pmixGainsDb.resize(static_cast<std::size_t>(routed));
    for (int i = 0; i < routed; ++i)
        s.pmixGainsDb[static_cast<std::size_t>(i)] = pmixGainDb[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    juce::MemoryBlock block;
    // Listener reports the plug-in sends while it writes its state must not mark the project
    // changed. Both ways out lower the count again; left above 0, it would make mark() ignore
    // every later change.
    ++changeWatch.busy;
    try {
        current->instance->getStateInformation(block);
    } catch (...) {
        --changeWatch.busy;
        throw;
    }
    --changeWatch.busy;
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    s.stateBlob.assign(bytes, bytes + block.getSize());
    out = std::move(s);
}

void KVPluginHost::storeSnapshot(const state::HostedPluginState& state)
{
    // The copy allocates, so it is made before the lock; under the lock it is only moved.
    state::HostedPluginState copy = state;
    const bool liveNow = current != nullptr && current->instance != nullptr;
    {
        const std::lock_guard<std::mutex> lock(snapshotMutex);
        snapshot = std::move(copy);
        snapshotLive = liveNow;
        ++snapshotCount;
    }
    snapshotAtMs = clock.nowHiRes();
}

void KVPluginHost::refreshStateSnapshot()
{
    state::HostedPluginState s;
    try {
        // The enabled flag is a placeholder here: captureOffMessageThread puts the caller's value
        // into a live snapshot when it hands one out.
        captureState(s, false);
    } catch (...) {
        // The plug-in could not give its state: the snapshot stays as it was.
        logStateReadFailed(std::current_exception());
        return;
    }
    storeSnapshot(s);
}

void KVPluginHost::captureOffMessageThread(state::HostedPluginState& out, bool enabled)
{
    {
        // The state about to be applied is what gets saved.
        const std::lock_guard<std::mutex> lock(applyMutex);
        // Until the queued restore has run, the instance and the snapshot still hold the state
        // from before it.
        if (pending.has_value()) {
            out = *pending;
            return;
        }
    }
    if (juce::MessageManager::existsAndIsLockedByCurrentThread()) {
        try {
            state::HostedPluginState s;
            captureState(s, enabled);
            // Stored before the move below empties `s`, so later saves from other threads start
            // from this capture too.
            storeSnapshot(s);
            out = std::move(s);
            return;
        } catch (...) {
            // The save goes on with the last snapshot.
            logStateReadFailed(std::current_exception());
        }
    } else {
        const bool shown = editorShown.load();
        // Besides limiting the log to the first such save, this flag is what lets pollSnapshot
        // start refreshing.
        if (!offThreadCaptureSeen.exchange(true))
            diag::dlog(host::event::offThreadCapture, diag::EventValues().add(shown ? 1 : 0));
        if (shown) {
            // The user may be changing the plug-in right now: the snapshot is
            // refreshed on the message thread first, waited for at most 150 ms.
            auto meet = std::make_shared<host::Rendezvous>();
            std::shared_ptr<std::atomic<bool>> keep = alive;
            // The job shares ownership of the rendezvous and of `alive`, so it may run after the
            // wait ended or the host went. It reports done even when the host is gone or the
            // capture failed; the waiter then uses the snapshot as it is.
            const bool posted = host::messageThreadTakesJobs() && juce::MessageManager::callAsync([this, keep, meet] {
                if (keep->load())
                    refreshStateSnapshot();
                {
                    // Set under the mutex, so the change cannot fall between the waiter's check of
                    // `done` and its sleep, where the notification would be lost.
                    const std::lock_guard<std::mutex> lock(meet->mutex);
                    meet->done = true;
                }
                meet->condition.notify_all();
            });
            if (posted) {
                bool done = false;
                {
                    std::unique_lock<std::mutex> lock(meet->mutex);
                    const auto deadline = std::chrono::steady_clock::now() + kCaptureWait;
                    // The predicate covers a job that finished before the wait began as well as a
                    // spurious wake-up.
                    done = meet->condition.wait_until(lock, deadline, [&] { return meet->done; });
                }
                if (!done) {
                    const std::uint32_t now = clock.nowCounter();
                    // Unsigned subtraction survives the counter's wrap: last logged at 4294967000
                    // and now 29704 gives 30000, which logs again.
                    if (!captureTimeoutLogged.load() || now - captureTimeoutLoggedAtMs.load() >= kTimeoutLogGapMs) {
                        captureTimeoutLogged.store(true);
                        captureTimeoutLoggedAtMs.store(now);
                        diag::dlog(host::event::captureTimedOut, diag::EventValues().add(150));
                    }
                }
            }
        }
    }

    state::HostedPluginState copy;
    bool wasLive = false;
    {
        const std::lock_guard<std::mutex> lock(snapshotMutex);
        copy = snapshot;
        wasLive = snapshotLive;
    }
    // A snapshot that is not live is the requested record, which must be saved back with its own
    // gains and enabled flag.
    if (wasLive) {
        // Gains change through parameters and the mixer without a new snapshot.
        copy.enabled = enabled ? 1 : 0;
        const std::size_t n = std::min<std::size_t>(copy.pmixGainsDb.size(), host::kMaxHostedChannels);
        for (std::size_t i = 0; i < n; ++i)
            copy.pmixGainsDb[i] = pmixGainDb[i].load(std::memory_order_relaxed);
    }
    out = std::move(copy);
}

void KVPluginHost::pollSnapshot()
{
    if (current == nullptr || current->instance == nullptr || !offThreadCaptureSeen.load() || !editorShown.load())
        return;
    // A failed refresh does not move snapshotAtMs, so the next poll tries again.
    if (clock.nowHiRes() - snapshotAtMs >= kSnapshotIntervalMs)
        refreshStateSnapshot();
}

// ------------------------------------------------------------------------------------------------
// Restore hand-over

void KVPluginHost::applyState(const state::HostedPluginState& state)
{
    const bool here = juce::MessageManager::existsAndIsLockedByCurrentThread();
    std::uint64_t generation = 0;
    {
        // The number and `pending` change under one lock, so a save or an older job never sees one
        // without the other. A restore made here drops the queued one, since it is newer.
        const std::lock_guard<std::mutex> lock(applyMutex);
        generation = ++applyGeneration;
        if (here)
            pending.reset();
        else
            pending = state;
    }
    if (here) {
        applyStateNow(state);
        return;
    }
    diag::dlog(host::event::restorePosted, diag::EventValues().add(state.present));
    std::shared_ptr<std::atomic<bool>> keep = alive;
    // The job keeps its own copy of the state, because the caller's reference may be gone when it
    // runs.
    const bool posted = host::messageThreadTakesJobs() && juce::MessageManager::callAsync([this, keep, state, generation] {
        if (keep->load())
            runRestoreJob(state, generation);
    });
    if (posted)
        return;
    applyStateNow(state);
    const std::lock_guard<std::mutex> lock(applyMutex);
    if (applyGeneration == generation)
        pending.reset();
}

void KVPluginHost::runRestoreJob(const state::HostedPluginState& state, std::uint64_t generation)
{
    {
        // A later restore, a load or a removal superseded this one.
        const std::lock_guard<std::mutex> lock(applyMutex);
        if (applyGeneration != generation)
            return;
    }
    // Runs without the lock, as it calls into the plug-in; `pending` stays set meanwhile, so a
    // save on another thread still gets this record.
    applyStateNow(state);
    const std::lock_guard<std::mutex> lock(applyMutex);
    // Another thread may have queued a newer restore during the call: if job 5 finds generation 6,
    // `pending` belongs to 6 and must stay.
    if (applyGeneration == generation)
        pending.reset();
}

// ------------------------------------------------------------------------------------------------
// Change watch

void KVPluginHost::ChangeWatch::audioProcessorParameterChanged(juce::AudioProcessor* processor, int, float)
{
    mark(processor);
}

void KVPluginHost::ChangeWatch::audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details)
{
    // Changes of latency, program or parameter info alone do not count as a change of the saved
    // state.
    if (details.nonParameterStateChanged)
        mark(processor);
}

void KVPluginHost::ChangeWatch::mark(juce::AudioProcessor* processor)
{
    // Reports from the audio thread or another thread never count (and the
    // fields below are the message thread's).
    if (!juce::MessageManager::existsAndIsCurrentThread())
        return;
    // The null test matters because `watched` is null while nothing is watched, and a null
    // processor would match it.
    if (processor == nullptr || processor != watched || busy > 0)
        return;
    bool counts = editorOpen;
    if (!counts && editorClosedAtMs >= 0.0) {
        const double now = clock != nullptr ? clock->nowHiRes() : juce::Time::getMillisecondCounterHiRes();
        const double since = now - editorClosedAtMs;
        // With the editor closed at 10000 ms, a report at 11499 counts and one at 11500 does not.
        // A negative difference, from a clock that went back, does not count either.
        counts = since >= 0.0 && since < kUserChangeWindowMs;
    }
    // Or-ing keeps a 2 set by a load or a removal until takeChangeFlags reads both.
    if (counts)
        dirtyFlags.fetch_or(1);
}

}  // namespace kv6
