/*
 * Forwards the poll's calls to the processor, which is held by reference and must outlive this
 * object.
 */
#include "audio/poll/ProcessorPollCalls.h"

#include "audio/Kolvaren6AudioProcessor.h"

namespace kv6::poll {

ProcessorPollCalls::ProcessorPollCalls(Kolvaren6AudioProcessor& p, PollRooms r) : processor(p), rooms(r) {}

void ProcessorPollCalls::runPendingRestore(bool notify) { processor.runPendingRestore(notify); }

void ProcessorPollCalls::updateHostDisplayParameterInfo()
{
    // Flags just the parameter info as changed; the other change details keep their defaults.
    processor.updateHostDisplay(juce::AudioProcessor::ChangeDetails{}.withParameterInfoChanged(true));
}

}  // namespace kv6::poll
