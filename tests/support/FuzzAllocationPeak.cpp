// Linked into every fuzz target: with KV6_FUZZ_PEAK set in the environment, the largest
// single allocation made while a check ran is printed at exit, for the run's report. The
// sanitizer's allocation hook runs on whichever thread allocates.
#include "support/FuzzAllocationPeak.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<std::size_t> largestAllocation {0};
std::atomic<bool> insideTarget {false};

void noteAllocation(const volatile void*, std::size_t size)
{
    if (!insideTarget.load(std::memory_order_relaxed))
        return;
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void noteFree(const volatile void*) {}

void printLargest()
{
    std::fprintf(stderr, "kv6-fuzz: largest allocation %zu bytes\n", largestAllocation.load());
}

const bool installed = [] {
    if (std::getenv("KV6_FUZZ_PEAK") == nullptr)
        return false;
    __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
    std::atexit(printLargest);
    return true;
}();

}  // namespace

kv6::test::FuzzInsideTarget::FuzzInsideTarget() noexcept { insideTarget.store(true, std::memory_order_relaxed); }
kv6::test::FuzzInsideTarget::~FuzzInsideTarget() { insideTarget.store(false, std::memory_order_relaxed); }
