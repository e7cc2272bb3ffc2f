#pragma once
// What the poll tests share: a clock the test steps, the hooks of a test's own room
// over a processor, and the values of a log line.
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/block/BlockEntry.h"
#include "processor/poll/PollClock.h"
#include "processor/poll/ProcessorPollCalls.h"
#include "support/ProcessorAccess.h"

#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kv6::polltest {

struct SteppedClock final : poll::PollClock {
    double ms = 10000.0;
    std::int64_t micros = 10000000;
    double nowMs() override { return ms; }
    std::int64_t steadyMicros() override { return micros; }
};

// The hooks of a room the test ticks itself: no host to tell, the processor's block
// events drained, the processor named 77 in the lines.
inline poll::ProcessorHooks roomHooks(Kolvaren6AudioProcessor& p)
{
    poll::ProcessorHooks hooks;
    hooks.runPendingRestore = [](bool) {};
    hooks.updateHostDisplayParameterInfo = [] {};
    hooks.updateHostDisplayState = [] {};
    hooks.setReportedLatency = [](int, int) {};
    hooks.refreshHostTimeMap = [] {};
    hooks.drainBlockEvents = [&p] { block::pollBlockEvents(test::ProcessorAccess::blocks(p)); };
    hooks.processorAddress = [] { return std::int64_t{77}; };
    return hooks;
}

// The words of a line after its code ("D 0x0510 1 2" gives {"1", "2"}).
inline std::vector<std::string> valuesOf(const std::string& line)
{
    std::istringstream in(line.substr(0, line.find(" | ")));
    std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
    return words.size() < 2 ? std::vector<std::string>{} : std::vector<std::string>(words.begin() + 2, words.end());
}

}  // namespace kv6::polltest
