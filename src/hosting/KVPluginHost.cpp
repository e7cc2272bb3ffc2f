/*
 * Carries the hosted plug-in through loading, restoring, preparing and removal. Loading is
 * asynchronous: loadAsyncImpl stamps each request with loadGeneration, and completeLoad takes the
 * instance only if that number still stands, then lets negotiateBuses put it into a new chain. A
 * restore unloads first, keeps the record in `requested` and then uses the same load path, while a
 * user's load leaves the current chain in place until the new one fits. Once the new situation is
 * settled the snapshot is refreshed, and only after that are onChange and `done` called.
 */
#include "hosting/KVPluginHost.h"

#include "runtime/DiagLog.h"

#include <unistd.h>

#include <algorithm>

namespace kv6 {

namespace host {

double HostClock::nowHiRes() const
{
    return hiResMs != nullptr ? hiResMs() : juce::Time::getMillisecondCounterHiRes();
}

std::uint32_t HostClock::nowCounter() const
{
    return counterMs != nullptr ? counterMs() : juce::Time::getMillisecondCounter();
}

bool messageThreadTakesJobs()
{
    // Asks without creating, so a process that has no message manager does not get one from this
    // question.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && !mm->hasStopMessageBeenSent();
}

}  // namespace host

namespace {

void logLoadFailed(const juce::PluginDescription& d, const juce::String& error)
{
    juce::String text = d.name + " [" + d.pluginFormatName + "]";
    if (error.isNotEmpty())
        text << " : " << error;
    diag::dlog(host::event::loadFailed, diag::EventValues().add(error.isNotEmpty() ? 1 : 0), text.toRawUTF8());
}

}  // namespace

KVPluginHost::KVPluginHost()
{
    // Points at a member of the same object, which stays valid because the host can be neither
    // copied nor assigned.
    changeWatch.clock = &clock;
    // AudioUnit first where it exists, then VST3.
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    formatManager.addFormat(new juce::AudioUnitPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formatManager.addFormat(new juce::VST3PluginFormat());
#endif
}

KVPluginHost::~KVPluginHost()
{
    changeWatch.watched = nullptr;
    // Cleared before anything is freed, so posted jobs and load completions that run later return
    // without touching the host.
    alive->store(false);
    closeEditorWindow();
    // `current` points at this same chain and owns nothing, so it is only set to null afterwards.
    // No epoch is awaited for this chain or the retired ones: the audio thread must have finished
    // its last block by now.
    if (host::HostedChain* chain = live.chain.exchange(nullptr))
        freeChain(chain);
    current = nullptr;
    for (const host::ChainSlot::Retired& r : live.retired)
        freeChain(r.chain);
    live.retired.clear();
}

void KVPluginHost::freeChain(host::HostedChain* chain) noexcept
{
    if (chain == nullptr)
        return;
    // The function is noexcept, so an exception from the plug-in that left this block would end
    // the process.
    try {
        if (chain->instance != nullptr)
            chain->instance->releaseResources();
    } catch (...) {
        // A plug-in that throws while released is deleted all the same.
    }
    delete chain;
}

// ------------------------------------------------------------------------------------------------
// Loading

void KVPluginHost::loadAsync(const juce::PluginDescription& description, std::function<void(juce::String)> done)
{
    {
        // A queued restore must not replace the user's choice.
        const std::lock_guard<std::mutex> lock(applyMutex);
        // Any queued restore job now finds a different number and returns; clearing `pending` also
        // stops saves from handing out the superseded record.
        ++applyGeneration;
        pending.reset();
    }
    std::shared_ptr<std::atomic<bool>> keep = alive;
    auto wrapped = [this, keep, done = std::move(done)](juce::String error) {
        // A plug-in that took its place makes the project differ from its save.
        if (keep->load() && error.isEmpty())
            changeWatch.dirtyFlags.fetch_or(2);
        if (done)
            done(error);
    };
    loadAsyncImpl(description, std::move(wrapped), {});
}

void KVPluginHost::loadAsyncImpl(const juce::PluginDescription& description, std::function<void(juce::String)> done,
                                 juce::String stateBase64)
{
    // Makes every earlier load stale, so of several quick picks only the last can take its place.
    const std::uint64_t generation = ++loadGeneration;
    std::shared_ptr<std::atomic<bool>> keep = alive;
    // The description and the state are held by value, since the caller's may be gone when the
    // instance arrives. A stale load ends here without calling `done`.
    auto completion = [this, keep, description, generation, done = std::move(done),
                       stateBase64 = std::move(stateBase64)](std::unique_ptr<juce::AudioPluginInstance> instance,
                                                             const juce::String& error) {
        // A host that is gone, or a newer load, restore or removal: only the instance goes.
        if (!keep->load() || generation != loadGeneration)
            return;
        completeLoad(std::move(instance), error, description, generation, done, stateBase64);
    };
    formatManager.createPluginInstanceAsync(description, sampleRate, blockSize, std::move(completion));
}

void KVPluginHost::completeLoad(std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                const juce::PluginDescription& description, std::uint64_t,
                                const std::function<void(juce::String)>& done, const juce::String& stateBase64)
{
    // `current` is not touched, so a plug-in loaded before keeps running after a failed user load.
    if (instance == nullptr) {
        loadFailed = true;
        logLoadFailed(description, error);
        refreshStateSnapshot();
        if (onChange)
            onChange();
        if (done)
            done(error.isNotEmpty() ? error : juce::String("plugin instantiation failed"));
        return;
    }

    // A user load that does not fit leaves the plug-in loaded now in place,
    // with its description.
    const juce::PluginDescription previous = loadedDesc;
    juce::PluginDescription filled;
    instance->fillInPluginDescription(filled);
    loadedDesc = filled;
    loadFailed = false;
    const juce::String problem = negotiateBuses(instance, stateBase64);
    // Asked through `current`, because a successful negotiation has moved the instance into the
    // new chain and left `instance` null.
    const bool hasEditor = current != nullptr && current->instance != nullptr && problem.isEmpty()
                           && current->instance->hasEditor();
    diag::EventValues v;
    v.add(problem.isNotEmpty() ? 1 : 0).add(outputNames.size()).add(latencySamples).add(hasEditor ? 1 : 0);
    diag::dlog(host::event::loaded, v, (filled.name + " [" + filled.pluginFormatName + "]").toRawUTF8());
    // The refused instance is deleted before the refresh. After a failed user load the refresh
    // captures the plug-in still live; after a restore nothing is live, so it captures `requested`
    // and the record survives.
    if (problem.isNotEmpty()) {
        instance.reset();
        if (current != nullptr)
            loadedDesc = previous;
    }
    refreshStateSnapshot();
    if (onChange)
        onChange();
    if (done)
        done(problem);
}

// ------------------------------------------------------------------------------------------------
// Restore and removal

void KVPluginHost::applyStateNow(const state::HostedPluginState& state)
{
    ++loadGeneration;  // a load still running becomes stale
    unloadNow();
    // Must come before the refreshes below: with nothing loaded they capture `requested`, so a
    // save made while the plug-in is still loading writes the record just restored.
    requested = state;
    loadFailed = false;
    if (state.present != 1) {
        refreshStateSnapshot();
        if (onChange)
            onChange();
        return;
    }
    // Set before the load starts, so the gains are already in place when the new chain is
    // published.
    setGainsFrom(state);
    const juce::PluginDescription d = restoreDescription(state);

    // A VST3 must still be there (a file or a bundle folder); an AudioUnit is
    // the format's to find.
    const bool exists = state.isAudioUnit == 1
                        || (!state.identifier.empty() && ::access(state.identifier.c_str(), F_OK) == 0);
    if (!exists) {
        // Kept in `requested`: the next save writes it unchanged, and the plug-in
        // comes back once its file is there again.
        loadFailed = true;
        refreshStateSnapshot();
        if (onChange)
            onChange();
        return;
    }
    refreshStateSnapshot();
    // The load path takes its state as text; an empty blob becomes an empty string.
    const juce::String blob = juce::Base64::toBase64(state.stateBlob.data(), state.stateBlob.size());
    loadAsyncImpl(d, {}, blob);
}

void KVPluginHost::setGainsFrom(const state::HostedPluginState& state) noexcept
{
    for (int i = 0; i < host::kMaxHostedChannels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // A record with two gains sets channels 0 and 1 and puts channels 2 to 23 at 0 dB, so
        // nothing of the previous plug-in's mix remains.
        pmixGainDb[k].store(k < state.pmixGainsDb.size() ? state.pmixGainsDb[k] : 0.0f, std::memory_order_relaxed);
    }
}

juce::PluginDescription KVPluginHost::restoreDescription(const state::HostedPluginState& state)
{
    juce::PluginDescription d;
    d.pluginFormatName = state.isAudioUnit == 1 ? "AudioUnit" : "VST3";
    // Captured strings are UTF-8, so they are read back as such, with their length given
    // explicitly.
    d.fileOrIdentifier = juce::String::fromUTF8(state.identifier.data(), static_cast<int>(state.identifier.size()));
    d.uniqueId = state.uid;
    // The record has a single id, which therefore fills both id fields.
    d.deprecatedUid = state.uid;
    d.name = juce::String::fromUTF8(state.name.data(), static_cast<int>(state.name.size()));
    return d;
}

void KVPluginHost::unloadNow()
{
    // The order matters: the watch ends first so that the teardown marks no change, and the editor
    // goes while its instance still exists. `requested`, loadFailed and the gains are left for the
    // caller to set.
    changeWatch.watched = nullptr;
    closeEditorWindow();
    retireChain();
    current = nullptr;
    loadedDesc = juce::PluginDescription{};
    outputNames.clear();
    latencySamples = 0;
    for (auto& m : outputMeters)
        m.store(0.0f, std::memory_order_relaxed);
}

void KVPluginHost::unload()
{
    // The name is read before unloadNow clears loadedDesc; after a failed restore only `requested`
    // still has it.
    juce::String name;
    if (current != nullptr && current->instance != nullptr)
        name = loadedDesc.name;
    else if (loadFailed)
        name = juce::String::fromUTF8(requested.name.data(), static_cast<int>(requested.name.size()));
    diag::dlog(host::event::removed, diag::EventValues(), name.toRawUTF8());
    {
        const std::lock_guard<std::mutex> lock(applyMutex);
        ++applyGeneration;
        pending.reset();
    }
    // A load still in the background would otherwise bring a plug-in back after the removal.
    ++loadGeneration;
    unloadNow();
    // Emptied before the refresh, which would otherwise put the removed plug-in's old record into
    // the snapshot and so into the next save.
    requested = state::HostedPluginState{};
    loadFailed = false;
    refreshStateSnapshot();
    changeWatch.dirtyFlags.fetch_or(2);
    if (onChange)
        onChange();
}

// ------------------------------------------------------------------------------------------------
// Preparation

void KVPluginHost::prepare(double rate, int block)
{
    std::uint64_t generation = 0;
    {
        // The flag goes up together with the number and before any work, so the audio thread is
        // kept off the chain from the request on.
        const std::lock_guard<std::mutex> lock(prepareMutex);
        generation = ++prepareGeneration;
        preparePending.store(1);
    }

    const bool here = juce::MessageManager::existsAndIsLockedByCurrentThread();
    if (!here) {
        diag::EventValues v;
        v.addReal(rate).add(block);
        diag::dlog(host::event::preparePosted, v);
        if (host::messageThreadTakesJobs()) {
            std::shared_ptr<std::atomic<bool>> keep = alive;
            const bool posted = juce::MessageManager::callAsync([this, keep, rate, block, generation] {
                if (!keep->load())
                    return;
                {
                    const std::lock_guard<std::mutex> lock(prepareMutex);
                    if (prepareGeneration != generation)
                        return;  // a newer request does the work and clears the flag
                }
                // Called without the lock, since it enters the plug-in and another thread may file
                // a newer request meanwhile.
                prepareNow(rate, block);
                const std::lock_guard<std::mutex> lock(prepareMutex);
                // With requests 1 and 2 queued, job 1 returns early and leaves the flag at 1; job
                // 2 clears it. If request 2 comes while job 1 prepares, job 1 likewise leaves the
                // flag to it.
                if (prepareGeneration == generation)
                    preparePending.store(0);
            });
            if (posted)
                return;
        }
    }

    // Reached on the message thread or when the job could not be posted; without it the flag would
    // stay 1 and the plug-in would be skipped from then on.
    prepareNow(rate, block);
    const std::lock_guard<std::mutex> lock(prepareMutex);
    if (prepareGeneration == generation)
        preparePending.store(0);
}

void KVPluginHost::prepareNow(double rate, int block)
{
    sampleRate = rate;
    // A block of 0 or 8 becomes 16, one of 512 stays. With nothing loaded, both values simply wait
    // for the next load.
    blockSize = std::max(16, block);
    if (current == nullptr)
        return;

    // Releasing and negotiating can make the plug-in report changes, which are not the user's; the
    // count is lowered on the throwing path too.
    ++changeWatch.busy;
    // The instance leaves the chain while it is still published: safe because
    // preparePending is set before this runs and the audio thread skips the
    // chain until it is cleared (hosts never run a block beside their prepare).
    std::unique_ptr<juce::AudioPluginInstance> instance = std::move(current->instance);
    retireChain();
    current = nullptr;
    try {
        if (instance != nullptr) {
            instance->releaseResources();
            // No state is passed: the same instance goes on and still holds its own. If it fits,
            // it moves into a new chain and the reset below finds nothing to delete.
            negotiateBuses(instance, {});
            instance.reset();  // not taken: the host hosts nothing now
        }
        refreshStateSnapshot();
    } catch (...) {
        instance.reset();
        --changeWatch.busy;
        throw;
    }
    --changeWatch.busy;
}

}  // namespace kv6
