/*
 * Destroys objects the audio side has finished with, recycles pool record indices, and checks kit
 * data on its way to installation. Replaced objects wait in a RetireList under an epoch stamp;
 * reclaimRetired drains the pool's return ring and then empties the lists, once the worker gate
 * lets it. The rings are lock-free for one producer and one consumer, while the lists do no
 * locking and rely on the caller's mutex.
 */
#include "audio/sources/SlotContracts.h"

namespace kv6 {

void RetireList::push(RetireList& list, RetireEntry entry)
{
    list.entries.push_back(std::move(entry));
}

std::size_t RetireList::freePassed(std::uint64_t epoch)
{
    std::size_t freed = 0;
    // Survivors move forward over freed entries, so their order is kept. Until something is freed,
    // keep points at e itself, and the self-assignment check in Retired stops that move from
    // destroying the object.
    auto keep = entries.begin();
    for (auto& e : entries) {
        if (e.stamp + 2 <= epoch) {
            e.instrument.reset();
            ++freed;
        } else {
            *keep++ = std::move(e);
        }
    }
    entries.erase(keep, entries.end());
    return freed;
}

std::size_t RetireList::freeAll()
{
    const std::size_t n = entries.size();
    entries.clear();
    return n;
}

bool PoolIndexRing::push(std::uint32_t index) noexcept
{
    const std::uint32_t w = write.load(std::memory_order_relaxed);
    // Both indices wrap at 2^32, and unsigned subtraction still gives the fill level: w = 3 with
    // read = 4294967295 is 4. Slot order survives the wrap because 2048 divides 2^32.
    if (w - read.load(std::memory_order_acquire) >= kCapacity)
        return false;
    slots[w % kCapacity] = index;
    // Release pairs with the acquire load in pop, so the consumer cannot see the new index before
    // the slot is filled.
    write.store(w + 1, std::memory_order_release);
    return true;
}

bool PoolIndexRing::pop(std::uint32_t& index) noexcept
{
    const std::uint32_t r = read.load(std::memory_order_relaxed);
    if (write.load(std::memory_order_acquire) == r)
        return false;
    index = slots[r % kCapacity];
    read.store(r + 1, std::memory_order_release);
    return true;
}

ReclaimResult reclaimRetired(const RetireSource* lists, std::size_t count, BufferPool* pool, const ReclaimGate& gate,
                             platform::Semaphore* workerWake)
{
    ReclaimResult result;
    // With retireEpoch 10 the gate opens at workerEpoch 12. A blocked call also leaves the return
    // ring undrained, so its indices wait for a later call.
    if (!gate.audioStopped && !gate.offlineMode && gate.workerEpoch < gate.retireEpoch + 2) {
        if (workerWake != nullptr) {
            workerWake->signal();
            workerWake->signal();
        }
        result.blocked = true;
        return result;
    }
    if (pool != nullptr) {
        std::uint32_t w = 0;
        while (pool->returnRing.pop(w)) {
            if (w < pool->size) {
                if (pool->freeRing.push(w))
                    ++result.poolReturned;
                else
                    ++result.poolDropped;
            } else if (w < pool->records.size()) {
                auto& r = pool->records[w];
                r.first.reset();
                r.second.reset();
                // Cleared last with release, so a thread that acquires the 0 also sees both
                // buffers gone.
                r.inUse.store(0, std::memory_order_release);
                ++result.poolFreed;
            } else {
                ++result.poolDropped;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        RetireList* list = lists[i].list;
        if (list == nullptr)
            continue;
        result.freed += gate.audioStopped ? list->freeAll() : list->freePassed(lists[i].epoch);
    }
    return result;
}

std::string rebuildErrorText(int code, int rate)
{
    switch (code) {
    case core::AudioFileCache::RebuildOk: return {};
    case core::AudioFileCache::RebuildInvalidRate: return "invalid sample rate " + std::to_string(rate);
    case core::AudioFileCache::RebuildNoReader: return "a loaded sample has no reader to rebuild it from";
    case core::AudioFileCache::RebuildFailed: return "a sample could not be rebuilt";
    case core::AudioFileCache::RebuildSourceChanged: return "the kit file changed or moved since it was loaded";
    default: return "rebuild failed with code " + std::to_string(code);
    }
}

bool checkBuildRate(core::SourceBuild& build, int sessionRate)
{
    if (!build.instrument || build.instrument->builtFor(sessionRate))
        return static_cast<bool>(build.instrument);
    int code = 0;
    auto rebuilt = core::AudioFileCache::rebuildAtRate(*build.instrument, sessionRate, code);
    if (!rebuilt) {
        build.error = "sample-rate preparation: " + rebuildErrorText(code, sessionRate);
        build.failureSource = kRatePreparationFailure;
        build.failureCode = code;
        build.instrument.reset();
        return false;
    }
    build.instrument = std::move(rebuilt.instrument);
    return true;
}

std::string cleanMorphBankPath(std::string_view path)
{
    std::string out;
    out.reserve(std::min(path.size(), kMorphPathMaxBytes));
    for (const char ch : path) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be dropped as
        // control characters, which would break UTF-8 paths.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F)
            continue;
        if (out.size() == kMorphPathMaxBytes)
            break;
        out.push_back(ch);
    }
    return out;
}

}  // namespace kv6
