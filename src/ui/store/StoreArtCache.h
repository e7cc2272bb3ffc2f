#pragma once
// Cover art by address for the store's painters: from memory, else on a pool thread from
// the "StoreArt" file or the configured store hosts, with a growing wait after failures.
#include "services/store/StoreBackend.h"
#include "services/store/StoreTransport.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kv6::ui::store {

inline constexpr std::int64_t kArtFirstWaitMs = 3000;
inline constexpr std::int64_t kArtLongestWaitMs = 60000;

// The wait after the (failuresBefore + 1)th failed fetch in a row: 3 s doubling, at most 60 s.
std::int64_t artRetryWaitMs(std::uint32_t failuresBefore) noexcept;

class StoreArtCache {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic, 64-bit

    // `transport` fetches only from `hosts`' content hosts. `post` runs a call on the
    // message thread (empty: juce::MessageManager::callAsync); `clock` defaults to the
    // monotonic clock. Message thread; allocates, starts two pool threads.
    StoreArtCache(std::shared_ptr<core::store::StoreTransport> transport, core::store::StoreAddresses hosts,
                  Post post = {}, Clock clock = {});
    // Cancels the running fetches (through the transport's cancel flag) and waits for them.
    ~StoreArtCache();

    // The decoded image, or a null one while none is cached; then starts a fetch unless
    // one runs or the address's wait has not passed. Message thread; locks briefly, never
    // waits for input or output.
    juce::Image get(const std::string& address);

    // Called on the message thread after every finished fetch. May be empty.
    std::function<void()> onReady;

    // Tests: whether a fetch of the address is queued or running. Any thread; locks.
    bool fetching(const std::string& address);

    static constexpr std::size_t kPoolThreads = 2;

private:
    void fetch(const std::string& address);
    juce::Image download(const std::string& address, const juce::File& file);

    const std::shared_ptr<core::store::StoreTransport> transport;
    const core::store::StoreAddresses hosts;
    const Post post;
    const Clock clock;
    std::mutex mutex;
    std::map<std::string, juce::Image> images;        // under mutex
    std::set<std::string> inFlight;                   // under mutex
    std::map<std::string, std::uint32_t> failures;    // under mutex
    std::map<std::string, std::int64_t> retryAt;      // under mutex; clock ms
    std::atomic<bool> stopping{false};
    juce::ThreadPool pool;
    JUCE_DECLARE_WEAK_REFERENCEABLE(StoreArtCache)
};

}  // namespace kv6::ui::store
