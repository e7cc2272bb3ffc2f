#pragma once
// The largest allocation a fuzz target's reader makes (see FuzzAllocationPeak.cpp): the
// target holds one of these while it runs its check, so libFuzzer's own allocations are
// not counted. The fuzzing thread only.
namespace kv6::test {

struct FuzzInsideTarget {
    FuzzInsideTarget() noexcept;
    ~FuzzInsideTarget();
    FuzzInsideTarget(const FuzzInsideTarget&) = delete;
    FuzzInsideTarget& operator=(const FuzzInsideTarget&) = delete;
};

}  // namespace kv6::test
