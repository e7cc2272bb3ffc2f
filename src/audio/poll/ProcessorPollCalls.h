#pragma once
// The poll's calls as the processor makes them: forwards to the processor,
// its rooms and the neighbours' code.
//
// Threads: message thread only.
#include "audio/poll/PollCalls.h"
#include "audio/poll/PollRoom.h"

namespace kv6 {
class Kolvaren6AudioProcessor;
}

namespace kv6::poll {

class ProcessorPollCalls final : public PollCalls {
public:
    // Message thread; no lock.
    ProcessorPollCalls(Kolvaren6AudioProcessor& processor, PollRooms rooms);

    void runPendingRestore(bool notify) override;
    void updateHostDisplayParameterInfo() override;

private:
    Kolvaren6AudioProcessor& processor;
    PollRooms rooms;
};

}  // namespace kv6::poll
