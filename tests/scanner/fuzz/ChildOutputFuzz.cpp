// libFuzzer target: a scan child's output as the coordinator reads it.
#include "ChildOutputFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::scan::fuzz::checkChildOutputInput(data, size))
        std::abort();
    return 0;
}
