#pragma once
// Single-producer, single-consumer rings that carry what the audio thread
// finds to the message thread. The producer fills the slot at the write count
// and then publishes it with a release store; the consumer copies the slot at
// the read count and then frees it with a release store. Counts are 32-bit,
// only grow and wrap; the capacity is a power of two so that the slot of a
// count (count & mask) stays in step across the wrap.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv6::render {

// The two counts both rings share, each on its own cache line.
class RingCounts {
public:
    // Records waiting. Any thread, wait-free (a snapshot).
    std::uint32_t size() const noexcept {
        return write_.value.load(std::memory_order_acquire) - read_.value.load(std::memory_order_acquire);
    }

    // Empties the ring and sets both counts. Only while neither side runs
    // (preparation, reset, tests). Any thread, wait-free.
    void resetCounts(std::uint32_t count = 0) noexcept {
        write_.value.store(count, std::memory_order_relaxed);
        read_.value.store(count, std::memory_order_release);
    }

protected:
    struct alignas(64) Count {
        std::atomic<std::uint32_t> value{0};
    };
    Count write_;
    Count read_;
};

// Fixed-capacity ring; the records live inside the object.
template <typename Record, std::uint32_t Capacity>
class FeedRing : public RingCounts {
    static_assert(std::has_single_bit(Capacity), "capacity must be a power of two");

public:
    static constexpr std::uint32_t capacity = Capacity;

    // Copies the record in; false (nothing written) when the ring is full.
    // Audio thread, wait-free.
    bool push(const Record& record) noexcept {
        const std::uint32_t w = write_.value.load(std::memory_order_relaxed);
        if (w - read_.value.load(std::memory_order_acquire) >= Capacity) return false;
        slots_[w & (Capacity - 1)] = record;
        write_.value.store(w + 1, std::memory_order_release);
        return true;
    }

    // Copies the oldest record out and frees its slot; false when empty.
    // Message thread, wait-free.
    bool pop(Record& out) noexcept {
        const std::uint32_t r = read_.value.load(std::memory_order_relaxed);
        if (write_.value.load(std::memory_order_acquire) == r) return false;
        out = slots_[r & (Capacity - 1)];
        read_.value.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    Record slots_[Capacity]{};
};

// Ring whose capacity is chosen at preparation. The requested capacity is
// rounded up to a power of two: with slot = count mod capacity and a capacity
// that does not divide 2^32, the slot sequence would jump at the wrap and could
// overwrite an unread slot.
template <typename Record>
class FeedStore : public RingCounts {
public:
    // Sizes the store for at least minCapacity records (at least one) and
    // empties it. Preparation (neither side running); allocates.
    void prepare(std::uint32_t minCapacity) {
        const std::uint32_t want = minCapacity < 1 ? 1u : minCapacity;
        capacity_ = std::bit_ceil(want);
        slots_ = std::make_unique<Record[]>(capacity_);
        resetCounts();
    }

    std::uint32_t capacity() const noexcept { return capacity_; }

    // Claims the slot at the write count for the producer to fill in place
    // (the record is large); null when full or unprepared. Call publish() once
    // the record is complete. Audio thread, wait-free.
    Record* claim() noexcept {
        if (capacity_ == 0) return nullptr;
        const std::uint32_t w = write_.value.load(std::memory_order_relaxed);
        if (w - read_.value.load(std::memory_order_acquire) >= capacity_) return nullptr;
        return &slots_[w & (capacity_ - 1)];
    }

    // Publishes the slot handed out by the last claim(). Audio thread, wait-free.
    void publish() noexcept {
        write_.value.store(write_.value.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // The oldest record, or null when empty; release() frees it after the
    // consumer has copied it. Message thread, wait-free.
    const Record* front() const noexcept {
        if (capacity_ == 0) return nullptr;
        const std::uint32_t r = read_.value.load(std::memory_order_relaxed);
        if (write_.value.load(std::memory_order_acquire) == r) return nullptr;
        return &slots_[r & (capacity_ - 1)];
    }

    // Frees the record front() returned. Message thread, wait-free.
    void release() noexcept {
        read_.value.store(read_.value.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

private:
    std::unique_ptr<Record[]> slots_;
    std::uint32_t capacity_ = 0;
};

}  // namespace kv6::render
