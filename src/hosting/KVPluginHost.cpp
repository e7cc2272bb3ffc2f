#include "hosting/KVPluginHost.h"

#include "runtime/DiagLog.h"
#include "runtime/Pending.h"

#include <algorithm>
#include <cmath>

namespace kv6 {

namespace host {

namespace {
std::atomic<std::uint64_t> chainSerials{0};
}  // namespace

std::int32_t hostedGainRampFrames(double rate) noexcept
{
    const double frames = std::trunc(rate * 0.005);
    return frames >= 1.0 && frames < 1.0e9 ? static_cast<std::int32_t>(frames) : 1;
}

juce::String prepareHostedChain(HostedChain& chain, int maxBlock, std::int32_t gainRampLength)
{
    if (chain.instance == nullptr)
        return "no plug-in instance to host";
    if (maxBlock < 1)
        return "the hosted block size must be at least 1 frame, not " + juce::String(maxBlock);
    const int ins = chain.instance->getTotalNumInputChannels();
    const int outs = chain.instance->getTotalNumOutputChannels();
    if (outs < 1)
        return "the plug-in has no output channel to mix";
    const int channels = std::max(ins, outs);
    if (channels > kMaxHostedChannels)
        return "the plug-in uses " + juce::String(channels) + " channels; at most " + juce::String(kMaxHostedChannels)
               + " can be hosted";

    chain.work.setSize(channels, maxBlock);
    chain.work.clear();
    chain.bus.setSize(2, maxBlock);
    chain.bus.clear();
    chain.midi.clear();
    chain.midi.ensureSize(static_cast<std::size_t>(kHostedMidiReserveBytes));
    chain.maxBlock = maxBlock;
    chain.inputChannels = ins;
    chain.outputChannels = outs;
    chain.gainRampLength = std::max<std::int32_t>(0, gainRampLength);
    for (int c = 0; c < kMaxHostedChannels; ++c) {
        const std::uint8_t where = outs == 1 ? placement::both : (c % 2 == 0 ? placement::left : placement::right);
        chain.placement[static_cast<std::size_t>(c)].store(where, std::memory_order_relaxed);
    }
    chain.serial = chainSerials.fetch_add(1) + 1;
    return {};
}

}  // namespace host

KVPluginHost::KVPluginHost()
{
    // AudioUnit first where it exists, then VST3.
#if JUCE_PLUGINHOST_AU && JUCE_MAC
    formats.addFormat(new juce::AudioUnitPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formats.addFormat(new juce::VST3PluginFormat());
#endif
}

KVPluginHost::~KVPluginHost()
{
    alive->store(false);
    host::HostedChain* live = published.record.exchange(nullptr);
    if (live != nullptr && live != current)
        delete live;
    delete current;
    current = nullptr;
}

void KVPluginHost::prepare(double rate, int block)
{
    std::int64_t serial = 0;
    {
        const std::lock_guard<std::mutex> lock(prepareMutex);
        serial = ++prepareSerial;
        preparePending.store(1);
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool here = mm != nullptr && (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager());
    if (!here) {
        diag::EventValues v;
        v.addReal(rate).add(block);
        diag::dlog(host::event::preparePosted, v);
        if (mm != nullptr && !mm->hasStopMessageBeenSent()) {
            std::shared_ptr<std::atomic<bool>> keep = alive;
            const bool posted = juce::MessageManager::callAsync([this, keep, rate, block, serial] {
                if (!keep->load())
                    return;
                {
                    const std::lock_guard<std::mutex> lock(prepareMutex);
                    if (prepareSerial != serial)
                        return;  // a newer request does the work and clears the flag
                }
                prepareNow(rate, block);
                const std::lock_guard<std::mutex> lock(prepareMutex);
                if (prepareSerial == serial)
                    preparePending.store(0);
            });
            if (posted)
                return;
        }
    }

    prepareNow(rate, block);
    const std::lock_guard<std::mutex> lock(prepareMutex);
    if (prepareSerial == serial)
        preparePending.store(0);
}

void KVPluginHost::prepareNow(double rate, int block)
{
    hostRate = rate;
    hostBlock = std::max(16, block);
    if (current == nullptr)
        return;

    ++busyCount;
    std::unique_ptr<juce::AudioPluginInstance> instance = std::move(current->instance);
    withdrawPublished(published);
    current = nullptr;
    try {
        if (instance != nullptr) {
            instance->releaseResources();
            negotiateBuses(instance, {});
            instance.reset();  // not taken: the host hosts nothing now
        }
        refreshStateSnapshot();
    } catch (...) {
        instance.reset();
        --busyCount;
        throw;
    }
    --busyCount;
}

void KVPluginHost::withdrawPublished(PublishedSlot& slot)
{
    host::HostedChain* old = slot.record.exchange(nullptr);
    if (old != nullptr)
        slot.retired.push_back({std::unique_ptr<host::HostedChain>(old), slot.useCounter.load()});
}

juce::String KVPluginHost::negotiateBuses(std::unique_ptr<juce::AudioPluginInstance>&, const juce::String&)
{
    // Bus negotiation and the hosted chain come with the hosting work; until
    // then no instance is taken over.
    KV6_PENDING("hosting");
    return "hosted plug-in bus negotiation is not available in this build";
}

juce::String KVPluginHost::publishChain(std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    if (instance == nullptr)
        return "no plug-in instance to host";
    auto chain = std::make_unique<host::HostedChain>();
    chain->instance = std::move(instance);
    // Sized first: a refused layout is never prepared.
    juce::String problem = host::prepareHostedChain(*chain, hostBlock, host::hostedGainRampFrames(hostRate));
    if (problem.isEmpty()) {
        try {
            chain->instance->setRateAndBufferSizeDetails(hostRate, hostBlock);
            chain->instance->prepareToPlay(hostRate, hostBlock);
            // Preparing may settle another layout: size the record for the one it runs with.
            if (chain->instance->getTotalNumInputChannels() != chain->inputChannels
                || chain->instance->getTotalNumOutputChannels() != chain->outputChannels)
                problem = host::prepareHostedChain(*chain, hostBlock, host::hostedGainRampFrames(hostRate));
        } catch (const std::exception& ex) {
            problem = juce::String("the plug-in failed to prepare: ") + ex.what();
        } catch (...) {
            problem = "the plug-in failed to prepare";
        }
    }
    if (problem.isNotEmpty()) {
        instance = std::move(chain->instance);
        return problem;
    }

    releaseRetired(published);
    withdrawPublished(published);
    current = chain.release();
    published.record.store(current);
    return {};
}

void KVPluginHost::releaseRetired(PublishedSlot& slot)
{
    const std::int64_t uses = slot.useCounter.load();
    std::erase_if(slot.retired, [uses](const PublishedSlot::Retired& r) { return r.stamp < uses; });
}

void KVPluginHost::refreshStateSnapshot()
{
    KV6_PENDING("hosting");
}

bool KVPluginHost::openEditorWindow(bool)
{
    // The editor window comes with the hosting work: no window is opened.
    KV6_PENDING("hosting");
    return editorWindow != nullptr;
}

void KVPluginHost::attachEditorToHostWindow(bool)
{
    KV6_PENDING("hosting");
}

}  // namespace kv6
