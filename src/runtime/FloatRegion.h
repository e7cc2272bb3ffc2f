#pragma once
// Float storage that is reserved up front and made usable page by page, so large
// buffers (rings, IR staging) cost address space only until they are needed and
// a commit failure shows up where it happens instead of as a later fault.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kv6::core {

struct FloatRegion {
    static constexpr std::size_t kHeapBelow = 16384;  // allocate() maps from this many floats on

    float* data = nullptr;
    std::size_t capacity = 0;   // floats reserved
    std::size_t committed = 0;  // floats readable and writable from data on
    bool heap = false;          // data came from calloc (allocate() below kHeapBelow floats)

    // Releases the old storage, then takes count zeroed, usable floats (none for 0): an
    // anonymous private mapping from kHeapBelow floats on, else calloc. capacity and
    // committed are count afterwards. Throws std::bad_alloc when the memory cannot be had
    // or count passes 2^32 - 1 floats (the region is empty then). Not the audio thread:
    // allocates.
    void allocate(std::uint64_t count);
    // Frees the storage (unmapped or freed as it was made); empty afterwards. Not the
    // audio thread.
    void release() noexcept;
};

// Reserves address space for capacity floats (nothing readable yet). A capacity
// of 0, or a failed reservation, gives an empty region.
FloatRegion reserveFloats(std::size_t capacity) noexcept;

// Returns the reservation; the region is empty afterwards. Safe on an empty region.
void releaseFloats(FloatRegion& region) noexcept;

// Makes the first min(count, capacity) floats usable, rounded up to whole pages
// but never past the capacity. True when the capacity or the count is 0 or the
// floats are already committed; false when data is null or the protection change
// fails (the region is left as it was). Any thread that owns the region; no lock.
bool commitFloats(FloatRegion& region, std::size_t count) noexcept;

// Tests: while positive, each commit of a region with a capacity and a count
// fails instead (also one whose floats are already usable), and the counter is
// decremented.
std::atomic<int>& commitFailureInjection() noexcept;

// Owns one reservation; movable, not copyable.
class ReservedFloats {
public:
    ReservedFloats() = default;
    explicit ReservedFloats(std::size_t capacity) noexcept : region_(reserveFloats(capacity)) {}
    ~ReservedFloats() { releaseFloats(region_); }
    ReservedFloats(ReservedFloats&& other) noexcept : region_(other.region_) { other.region_ = {}; }
    ReservedFloats& operator=(ReservedFloats&& other) noexcept
    {
        if (this != &other) {
            releaseFloats(region_);
            region_ = other.region_;
            other.region_ = {};
        }
        return *this;
    }
    ReservedFloats(const ReservedFloats&) = delete;
    ReservedFloats& operator=(const ReservedFloats&) = delete;

    FloatRegion& region() noexcept { return region_; }
    const FloatRegion& region() const noexcept { return region_; }
    bool commit(std::size_t count) noexcept { return commitFloats(region_, count); }
    float* data() const noexcept { return region_.data; }
    std::size_t capacity() const noexcept { return region_.capacity; }
    std::size_t committed() const noexcept { return region_.committed; }

private:
    FloatRegion region_;
};

}  // namespace kv6::core
