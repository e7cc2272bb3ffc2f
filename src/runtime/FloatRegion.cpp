/*
 * Backs float buffers with page mappings or heap memory, and turns address space into usable
 * memory on demand. A region either starts inaccessible through reserveFloats and gains a growing
 * usable prefix through commitFloats, or arrives fully usable from allocate. Both kinds end in
 * releaseFloats, which picks munmap or free by the heap flag and recomputes the mapping's length
 * from capacity, so neither field may be altered in between.
 */
#include "runtime/FloatRegion.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace kv6::core {

namespace {

std::size_t pageBytes() noexcept
{
    static const std::size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t {4096};
    }();
    return page;
}

std::size_t roundUpToPage(std::size_t bytes) noexcept
{
    const std::size_t page = pageBytes();
    return (bytes + page - 1) / page * page;
}

std::size_t reservedBytes(std::size_t capacity) noexcept { return roundUpToPage(capacity * sizeof(float)); }

}  // namespace

std::atomic<int>& commitFailureInjection() noexcept
{
    static std::atomic<int> counter {0};
    return counter;
}

FloatRegion reserveFloats(std::size_t capacity) noexcept
{
    FloatRegion region;
    // Keeps the byte count and its rounding up to a page from wrapping around to a small mapping.
    if (capacity == 0 || capacity > std::numeric_limits<std::size_t>::max() / sizeof(float) - pageBytes())
        return region;
    void* p = ::mmap(nullptr, reservedBytes(capacity), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return region;
    region.data = static_cast<float*>(p);
    region.capacity = capacity;
    return region;
}

void releaseFloats(FloatRegion& region) noexcept
{
    if (region.data != nullptr) {
        if (region.heap)
            std::free(region.data);
        else
            ::munmap(region.data, reservedBytes(region.capacity));
    }
    region = {};
}

void FloatRegion::release() noexcept { releaseFloats(*this); }

void FloatRegion::allocate(std::uint64_t count)
{
    // Comes before the checks that throw, so every failure leaves an empty region.
    release();
    if (count == 0)
        return;
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    const auto n = static_cast<std::size_t>(count);
    if (n >= kHeapBelow) {
        void* p = ::mmap(nullptr, reservedBytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data = static_cast<float*>(p);
    } else {
        data = static_cast<float*>(std::calloc(n, sizeof(float)));
        if (data == nullptr)
            throw std::bad_alloc();
        heap = true;
    }
    capacity = n;
    committed = n;
}

bool commitFloats(FloatRegion& region, std::size_t count) noexcept
{
    if (region.capacity == 0 || count == 0)
        return true;
    // An injected failure also hits floats that are usable already: it stands for
    // memory the system can no longer back, however the region was made.
    auto& inject = commitFailureInjection();
    // A failed exchange reloads left, so concurrent commits cannot take the counter below zero.
    for (int left = inject.load(std::memory_order_relaxed); left > 0;) {
        if (inject.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
    }
    const std::size_t wanted = std::min(count, region.capacity);
    if (region.committed >= wanted)
        return true;
    if (region.data == nullptr)
        return false;

    // With 4096-byte pages, 1500 floats are 6000 bytes, rounded to 8192, so 2048 floats become
    // usable if the capacity allows. The rounding matches the reservation's, so the range never
    // passes its end.
    const std::size_t bytes = roundUpToPage(wanted * sizeof(float));
    if (::mprotect(region.data, bytes, PROT_READ | PROT_WRITE) != 0)
        return false;
    region.committed = std::min(region.capacity, bytes / sizeof(float));
    return true;
}

}  // namespace kv6::core
