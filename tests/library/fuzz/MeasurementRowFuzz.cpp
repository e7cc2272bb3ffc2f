// libFuzzer target: an audio file's measurement row.
#include "ScanFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::lib::fuzz::checkMeasurementRowInput(data, size))
        std::abort();
    return 0;
}
