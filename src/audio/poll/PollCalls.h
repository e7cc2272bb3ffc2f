#pragma once
// The poll's calls into the rest of the processor and its neighbours, one
// function per callee in the order the tick makes them. The processor's
// implementation forwards to the real code; tests record the calls.
//
// Threads: message thread only; each call says whether it locks.
#include <cstdint>

namespace kv6::poll {

class PollCalls {
public:
    virtual ~PollCalls() = default;

    // Step 1: restores a parked state block if one waits. Locks, allocates.
    virtual void runPendingRestore(bool notify) = 0;
    // Step 2: the host re-reads the parameter list. No lock.
    virtual void updateHostDisplayParameterInfo() = 0;
};

}  // namespace kv6::poll
