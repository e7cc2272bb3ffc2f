// libFuzzer target: a telemetry session marker as the dead-session scan reads it.
#include "TelemetryFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::telem::fuzz::checkMarkerInput(data, size))
        std::abort();
    return 0;
}
