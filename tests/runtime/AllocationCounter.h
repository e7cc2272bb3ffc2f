#pragma once
// Counts heap allocations made by the calling thread. A test program that links
// AllocationCounter.cpp has the global operator new and delete replaced by
// counting versions; nothing else changes.
#include <cstdint>

namespace kv6::test {

// Allocations (every form of operator new) made so far on this thread.
std::uint64_t threadAllocations() noexcept;

// Allocations made on this thread while it lives.
class AllocationScope {
public:
    AllocationScope() noexcept : start(threadAllocations()) {}
    std::uint64_t count() const noexcept { return threadAllocations() - start; }

private:
    std::uint64_t start;
};

}  // namespace kv6::test
