/*
 * Serves decoded covers to painters without making them wait. A miss marks the address as in
 * flight and queues a pool job, which tries the disk file, then the network, records the image or
 * the next retry time, and posts onReady so the caller can ask again. The mutex guards the maps
 * shared by the message thread and the pool, and is not held during disk or network work.
 */
#include "ui/store/StoreArtCache.h"

#include "platform/Clock.h"
#include "ui/store/StoreArt.h"
#include "ui/store/StoreMedia.h"

#include <algorithm>
#include <utility>

namespace kv6::ui::store {

namespace {

std::int64_t monotonicMs()
{
    return static_cast<std::int64_t>(platform::monotonicNanos() / 1000000u);
}

}  // namespace

std::int64_t artRetryWaitMs(std::uint32_t failuresBefore) noexcept
{
    // Counts 0 to 4 wait 3, 6, 12, 24 and 48 s; from 5 on the doubled value (96 s) is cut to 60 s.
    // Capping the shift at 6 keeps a long run of failures from shifting past the integer's width.
    return std::min(kArtFirstWaitMs << std::min<std::uint32_t>(failuresBefore, 6), kArtLongestWaitMs);
}

StoreArtCache::StoreArtCache(std::shared_ptr<core::store::StoreTransport> transport_,
                             core::store::StoreAddresses hosts_, Post post_, Clock clock_)
    : transport(std::move(transport_)),
      hosts(std::move(hosts_)),
      post(post_ ? std::move(post_) : Post([](std::function<void()> call) {
          juce::MessageManager::callAsync(std::move(call));
      })),
      clock(clock_ ? std::move(clock_) : Clock(monotonicMs)),
      pool(static_cast<int>(kPoolThreads))
{
}

StoreArtCache::~StoreArtCache()
{
    // Calls already posted find a null pointer from here on; the pool is then drained while the
    // maps its jobs use still exist.
    masterReference.clear();
    stopping.store(true);
    // Every job's request watches `stopping`, so this wait ends without killing a thread.
    pool.removeAllJobs(true, -1);
}

juce::Image StoreArtCache::get(const std::string& address)
{
    if (address.empty())
        return {};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = images.find(address); it != images.end())
            return it->second;
        if (inFlight.count(address) != 0)
            return {};
        if (const auto it = retryAt.find(address); it != retryAt.end() && clock() < it->second)
            return {};
        // Marked before the lock is released, so a repaint asking for the same address cannot
        // queue a second job.
        inFlight.insert(address);
    }
    pool.addJob([this, address] { fetch(address); });
    return {};
}

bool StoreArtCache::fetching(const std::string& address)
{
    const std::lock_guard<std::mutex> lock(mutex);
    return inFlight.count(address) != 0;
}

juce::Image StoreArtCache::download(const std::string& address, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!transport || !fetchStoreMedia(*transport, address, hosts, &stopping,
                                       static_cast<std::size_t>(kStoreArtLargestFile), bytes))
        return {};
    const std::size_t used = bytes.getSize();
    juce::Image image = juce::ImageFileFormat::loadFrom(bytes.getData(), used);
    // Only bytes that decode reach the disk, so a reply that is no image is not cached.
    if (image.isValid())
        file.replaceWithData(bytes.getData(), used);  // a failed write only costs a later download
    return image;
}

void StoreArtCache::fetch(const std::string& address)
{
    const juce::File file = artCacheFile(address);
    juce::Image image;
    if (file.existsAsFile() && file.getSize() >= 1 && file.getSize() <= kStoreArtLargestFile) {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData(bytes) && static_cast<std::int64_t>(bytes.getSize()) == file.getSize()) {
            file.setLastModificationTime(juce::Time::getCurrentTime());
            image = juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getSize());
        }
    }
    // Also reached when the cached file is missing, empty, over 4 MiB or undecodable; a good
    // download then replaces it.
    if (!image.isValid() && !stopping.load())
        image = download(address, file);
    {
        // One lock covers the end of the fetch and its result, so get() cannot find the address
        // idle with neither image nor wait and start over.
        const std::lock_guard<std::mutex> lock(mutex);
        inFlight.erase(address);
        if (image.isValid()) {
            images[address] = image;
            retryAt.erase(address);
            failures.erase(address);
        } else {
            std::uint32_t& n = failures[address];
            // n is still the count before this failure, so the first one waits 3 s.
            retryAt[address] = clock() + artRetryWaitMs(n);
            ++n;
        }
    }
    post([weak = juce::WeakReference<StoreArtCache>(this)] {
        if (auto* cache = weak.get(); cache != nullptr && cache->onReady)
            cache->onReady();
    });
}

}  // namespace kv6::ui::store
