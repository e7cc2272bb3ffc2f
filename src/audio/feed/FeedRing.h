#pragma once
// Single-producer, single-consumer rings that carry what the audio thread
// finds to the message thread. The producer fills the slot at the write count
// and then publishes it with a release store; the consumer copies the slot at
// the read count and then frees it with a release store. Counts are 32-bit,
// only grow and wrap; the capacity is a power of two so that the slot of a
// count (count & mask) stays in step across the wrap.
#include "analysis/map/session/AnalysisRings.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kv6::render {

// The counts every ring shares and the fixed-capacity ring (records inside
// the object) are the map session's analysis ring types.
using RingCounts = map::RingIndices;
template <typename Record, std::uint32_t Capacity>
using FeedRing = map::FixedRing<Record, Capacity>;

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
