/*
 * Remembers which threads have run the audio callback, in one process-wide ring that is read and
 * written through relaxed atomics without locks. noteAudioThread inserts the caller's cached id
 * when the ring lacks it, and the other functions look ids up, copy the slots or report the
 * insertion count.
 */
#include "runtime/ThreadTables.h"

#include "platform/Threads.h"

#include <array>
#include <atomic>

namespace kv6::rt {
namespace {

// A ring of ids: a thread already listed is not added again. Static storage of
// constant initialisation, never destroyed before the threads that read it.
template <std::size_t Slots>
struct IdRing {
    std::array<std::atomic<std::uint64_t>, Slots> ids{};
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> inserts{0};

    bool holds(std::uint64_t id) const noexcept
    {
        for (const auto& slot : ids)
            if (slot.load(std::memory_order_relaxed) == id)
                return true;
        return false;
    }
    void add(std::uint64_t id) noexcept
    {
        if (holds(id))
            return;
        // next only grows and the remainder picks the slot, so with 16 slots the 17th insertion
        // (16 % 16 = 0) replaces the oldest id in slot 0.
        const std::uint64_t slot = next.fetch_add(1, std::memory_order_relaxed) % Slots;
        ids[slot].store(id, std::memory_order_relaxed);
        inserts.fetch_add(1, std::memory_order_relaxed);
    }
    std::size_t copy(std::uint64_t (&out)[Slots]) const noexcept
    {
        for (std::size_t i = 0; i < Slots; ++i)
            out[i] = ids[i].load(std::memory_order_relaxed);
        return Slots;
    }
};

IdRing<kAudioThreadSlots> audioThreads;
thread_local std::uint64_t cachedThreadId = 0;

std::uint64_t thisThread() noexcept
{
    // 0 means not asked yet, so a thread normally fetches its id once.
    if (cachedThreadId == 0)
        cachedThreadId = platform::currentThreadId();
    return cachedThreadId;
}

}  // namespace

void noteAudioThread() noexcept { audioThreads.add(thisThread()); }

bool isNotedAudioThread(std::uint64_t threadId) noexcept { return audioThreads.holds(threadId); }

std::uint64_t audioThreadInsertions() noexcept { return audioThreads.inserts.load(std::memory_order_relaxed); }

std::size_t audioThreadSlots(std::uint64_t (&out)[kAudioThreadSlots]) noexcept { return audioThreads.copy(out); }

}  // namespace kv6::rt
