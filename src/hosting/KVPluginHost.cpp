#include "hosting/KVPluginHost.h"

#include "runtime/DiagLog.h"
#include "runtime/Pending.h"

#include <algorithm>

namespace kv6 {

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

void KVPluginHost::refreshStateSnapshot()
{
    KV6_PENDING("hosting");
}

}  // namespace kv6
