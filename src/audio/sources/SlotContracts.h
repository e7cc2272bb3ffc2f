#pragma once
// What kit loading needs from the processor around instruments, and the pieces of
// it that do not depend on the processor's own members.
//
// Processor operations (implemented with kit loading, on the processor):
// - retireInstrument(lane clamped to 0..5, owned instrument): nothing for null.
//   Under the engine mutex, RetireList::push the instrument with the lane list's
//   stamp onto the retired list of the lane's first stack-entry cell, copy the
//   current stamp into the install stamp, signal the render worker's wake
//   semaphore twice. The instrument is freed off the audio thread once the audio
//   side has passed the stamp (stamp + 2 <= the list's epoch). Callers never
//   delete an instrument the audio side may still read.
// - checkSlotRate(build): checkBuildRate below with the session rate.
// - completeWarmSlot(message): on the message thread; checkSlotRate, then under
//   the callback lock install the build's instrument in the warm slot (retiring
//   the previous one) or log the failure; every other case releases the build.
// - setLaneMorphBank(lane 0..5, path): cleanMorphBankPath, loadMorphBank into the
//   lane's reverb slot (an empty path clears it), store the cleaned path for the
//   state, return the load's message.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sources/AudioFileCache.h"
#include "format/instruments/Instrument.h"
#include "platform/Semaphore.h"

namespace kv6 {

// One owned object of any type waiting on a retire list: instruments, lane
// analyses, suppressed-frame records, render states. Destroys what it holds
// with the holder's own type.
class Retired {
public:
    Retired() noexcept = default;
    Retired(std::nullptr_t) noexcept {}
    template <class T>
    Retired(std::unique_ptr<T> owned) noexcept : ptr_(owned.release()), destroy_(&destroyAs<T>)
    {
    }
    Retired(Retired&& other) noexcept : ptr_(other.ptr_), destroy_(other.destroy_) { other.ptr_ = nullptr; }
    Retired& operator=(Retired&& other) noexcept
    {
        if (this != &other) {
            reset();
            ptr_ = other.ptr_;
            destroy_ = other.destroy_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    Retired(const Retired&) = delete;
    Retired& operator=(const Retired&) = delete;
    ~Retired() { reset(); }

    // Destroys the object now. Never on the audio thread.
    void reset() noexcept
    {
        if (ptr_ != nullptr)
            destroy_(ptr_);
        ptr_ = nullptr;
    }
    const void* get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    template <class T>
    static void destroyAs(void* p) noexcept
    {
        delete static_cast<T*>(p);
    }

    void* ptr_ = nullptr;
    void (*destroy_)(void*) noexcept = nullptr;
};

struct RetireEntry {
    // Any retired type; the name is kept from when instruments were the only one.
    Retired instrument;
    std::uint64_t stamp = 0;  // the list's epoch read right after the object was replaced
};

// A slot's retired objects, oldest first.
struct RetireList {
    std::vector<RetireEntry> entries;
    std::uint64_t stamp = 0;  // the list's current stamp

    // Appends the entry; the caller holds the slot mutex.
    // Message thread; allocates.
    static void push(RetireList& list, RetireEntry entry);

    // Frees the entries the audio side has passed (stamp + 2 <= epoch, unsigned);
    // returns how many. The one rule every retire list is reclaimed by.
    // Message thread (never the audio thread); frees.
    std::size_t freePassed(std::uint64_t epoch);

    // Frees every entry: only while no block can read a published pointer (the
    // processor released or never prepared). Returns how many.
    // Message thread; frees.
    std::size_t freeAll();
};

// A pointer published to the audio thread: swapped in with one atomic exchange,
// the replaced object retired with the slot's epoch read right after it. The
// audio thread reads `current` only inside a stage-driver call (or earlier in the
// same block), never keeps it across blocks, and calls `passEpoch` at the end of
// every call; so an object retired at stamp e is unread once the epoch reaches
// e + 2.
template <class T>
struct PublishSlot {
    std::atomic<T*> current {nullptr};
    std::atomic<std::uint64_t> epoch {0};
    // Raised by one per publish: a reader that remembers it sees a replacement
    // even when the new object reuses the old one's address.
    std::atomic<std::uint64_t> serial {0};
    RetireList retired;

    PublishSlot() = default;
    PublishSlot(const PublishSlot&) = delete;
    PublishSlot& operator=(const PublishSlot&) = delete;
    ~PublishSlot() { delete current.exchange(nullptr); }

    // Swaps `next` in (null clears the slot) and retires the previous object; true
    // when something was retired. The caller holds the hand-over mutex.
    // Message thread; allocates.
    bool publish(std::unique_ptr<T> next)
    {
        T* previous = current.exchange(next.release(), std::memory_order_seq_cst);
        serial.fetch_add(1, std::memory_order_seq_cst);
        if (previous == nullptr)
            return false;
        const std::uint64_t stamp = epoch.load(std::memory_order_seq_cst);
        RetireList::push(retired, RetireEntry {std::unique_ptr<T>(previous), stamp});
        return true;
    }
    // The published object or null. Audio thread, wait-free.
    const T* read() const noexcept { return current.load(std::memory_order_seq_cst); }
    // Ends a use of the slot: every pointer read before it is dropped.
    // Audio thread, wait-free.
    void passEpoch() noexcept { epoch.fetch_add(1, std::memory_order_seq_cst); }
};

// A fixed ring of 2,048 pool indices with free-running 32-bit read and write
// indices; one producer and one consumer.
struct PoolIndexRing {
    static constexpr std::uint32_t kCapacity = 2048;
    std::array<std::uint32_t, kCapacity> slots {};
    std::atomic<std::uint32_t> write {0};
    std::atomic<std::uint32_t> read {0};

    std::uint32_t size() const noexcept { return write.load(std::memory_order_acquire) - read.load(std::memory_order_acquire); }
    // False when full. Any thread (the one producer), wait-free.
    bool push(std::uint32_t index) noexcept;
    // False when empty. Any thread (the one consumer), wait-free.
    bool pop(std::uint32_t& index) noexcept;
};

// The processor's pool of two-buffer records. Indices below `size` circulate
// through the free ring; records above it were made for one use and are freed
// when handed back.
struct BufferPool {
    struct Record {
        std::unique_ptr<float[]> first;
        std::unique_ptr<float[]> second;
        std::atomic<std::uint8_t> inUse {0};
    };
    std::vector<Record> records;
    std::uint32_t size = 0;
    PoolIndexRing freeRing;
    PoolIndexRing returnRing;  // indices the audio thread handed back
};

// What decides whether reclamation may run now.
struct ReclaimGate {
    bool audioStopped = false;  // processor released or not prepared: nothing can read a published pointer
    bool offlineMode = false;
    std::int64_t workerEpoch = 0;
    std::int64_t retireEpoch = 0;  // the worker epoch the last retirement recorded
};

// One retire list with its epoch, read (acquire) by the caller just before.
struct RetireSource {
    RetireList* list = nullptr;
    std::uint64_t epoch = 0;
};

struct ReclaimResult {
    std::size_t freed = 0;        // retired objects destroyed
    std::size_t poolReturned = 0; // handed-back indices put on the free ring
    std::size_t poolFreed = 0;    // one-use pool records freed
    std::size_t poolDropped = 0;  // indices dropped: free ring full, or no such record
    bool blocked = false;         // the worker gate held; the worker was woken twice
};

// The reclamation step, the one routine for every retire list. Under the caller's
// hand-over mutex: unless the audio is stopped, it runs only when offline or the
// worker epoch has passed the retire epoch by 2 (otherwise it wakes the worker
// twice and frees nothing). It takes the pool's handed-back indices oldest first,
// then frees, list by list in the order given, every entry whose stamp + 2 <= the
// list's epoch; with the audio stopped every entry goes.
// Message thread; frees.
ReclaimResult reclaimRetired(const RetireSource* lists, std::size_t count, BufferPool* pool, const ReclaimGate& gate,
                             platform::Semaphore* workerWake);

// The text of a rebuildAtRate error code.
std::string rebuildErrorText(int code, int rate);

// When the build's instrument was made for another rate than the session's,
// rebuilds it at that rate and swaps it in. On failure the build carries
// "sample-rate preparation: " + the rebuild's text, failure source 5 and the
// rebuild's code, and keeps no instrument. True when the build is usable.
bool checkBuildRate(core::SourceBuild& build, int sessionRate);

// A morph-bank path as the state keeps it: bytes below 0x20 and 0x7F dropped,
// at most 4096 bytes kept (bytes, so the path round-trips through the state
// exactly; a cut may split a multi-byte character).
std::string cleanMorphBankPath(std::string_view path);

inline constexpr std::size_t kMorphPathMaxBytes = 4096;
inline constexpr std::int32_t kRatePreparationFailure = 5;

}  // namespace kv6
