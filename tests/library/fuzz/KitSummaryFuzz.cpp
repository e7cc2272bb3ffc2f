// libFuzzer target: a kit file read for the index (the kit summary).
#include "ScanFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::lib::fuzz::checkKitSummaryInput(data, size))
        std::abort();
    return 0;
}
