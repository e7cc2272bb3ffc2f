#pragma once
// Short previews of store libraries and shared kits: the clip comes from the
// "StorePreviews" cache or the configured store hosts, at most 45 s of two channels are
// decoded on one pool thread, and the samples go to the plug-in's preview player.
#include "audio/preview/PreviewService.h"
#include "services/store/StoreBackend.h"
#include "services/store/StoreTransport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv6::ui::store {

inline constexpr std::int64_t kPreviewLargestFile = 8388608;  // 8 MiB
inline constexpr int kPreviewLongestSeconds = 45;

// appDataFolder()/"StorePreviews", created when it is no folder. Any thread; touches the disk.
juce::File storePreviewFolder();
// storePreviewFolder()/(SHA-256 of the address's bytes in lower-case hex + ".clip"). Any thread.
juce::File previewCacheFile(const std::string& address);

class StoreAudition {
public:
    enum class FailReason : int { FetchFailed = 1, Undecodable = 2, Empty = 3, ReadFailed = 4, PlaybackRefused = 5 };
    using Post = std::function<void(std::function<void()>)>;

    // `post` runs a call on the message thread (empty: juce::MessageManager::callAsync).
    // Message thread; allocates, starts the "kv6-t33" thread.
    StoreAudition(lib::PreviewService& previews, std::shared_ptr<core::store::StoreTransport> transport,
                  core::store::StoreAddresses hosts, Post post = {});
    // Stops, then waits for a running job (its request is cancelled). Message thread.
    ~StoreAudition();

    // Stops the playing preview and queues a fetch-and-decode of the address; an empty
    // address does nothing. Only the clip of the latest address is played. Message thread.
    void audition(const std::string& address);
    // Drops queued jobs, cancels a running fetch, stops the preview. Message thread; waits
    // up to 3 s for the running job.
    void stop();
    // The address last auditioned, empty when none. Message thread.
    const std::string& currentUrl() const noexcept { return current; }

    // Called on the message thread once per failed job, with the job's address. A failed
    // job of the latest address ends the audition first: currentUrl() is empty then.
    std::function<void(FailReason, const std::string& address)> onFail;

private:
    void work(const std::string& address, const std::shared_ptr<std::atomic<bool>>& cancel);
    void fail(FailReason reason, const std::string& address);
    bool fetch(const std::string& address, std::atomic<bool>& cancel, juce::MemoryBlock& bytes);

    std::string current;
    lib::PreviewService& previews;
    const std::shared_ptr<core::store::StoreTransport> transport;
    const core::store::StoreAddresses hosts;
    const Post post;
    juce::AudioFormatManager formats;
    std::shared_ptr<std::atomic<bool>> cancel;  // message thread; replaced by each stop
    juce::ThreadPool pool;
    JUCE_DECLARE_WEAK_REFERENCEABLE(StoreAudition)
};

// What the user is told when an audition fails, by its reason. Any thread.
const char* auditionFailureText(StoreAudition::FailReason reason) noexcept;

}  // namespace kv6::ui::store
