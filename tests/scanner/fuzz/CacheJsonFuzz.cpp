// libFuzzer target: the scan cache's "cache.json" as both readers read it.
#include "CacheFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::scan::fuzz::checkCacheJsonInput(data, size))
        std::abort();
    return 0;
}
