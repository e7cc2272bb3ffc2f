#pragma once
// Float storage that is reserved up front and made usable page by page, so large
// buffers (rings, IR staging) cost address space only until they are needed and
// a commit failure shows up where it happens instead of as a later fault.
#include <atomic>
#include <cstddef>

namespace kv6::core {

struct FloatRegion {
    float* data = nullptr;
    std::size_t capacity = 0;   // floats reserved
    std::size_t committed = 0;  // floats readable and writable from data on
};

// Reserves address space for capacity floats (nothing readable yet). A capacity
// of 0, or a failed reservation, gives an empty region.
FloatRegion reserveFloats(std::size_t capacity) noexcept;

// Returns the reservation; the region is empty afterwards. Safe on an empty region.
void releaseFloats(FloatRegion& region) noexcept;

// Makes the first min(count, capacity) floats usable, rounded up to whole pages
// but never past the capacity. True when the capacity or the count is 0 or the
// floats are already committed; false when data is null or the protection change
// fails (the region is left as it was).
bool commitFloats(FloatRegion& region, std::size_t count) noexcept;

// Tests: while positive, each commit that would change page protection fails
// instead, and the counter is decremented.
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
