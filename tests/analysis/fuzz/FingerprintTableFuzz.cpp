// libFuzzer target: the KVAM articulation fingerprint table.
#include "PhysicalFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::physical::fuzz::checkFingerprintTableInput(data, size))
        std::abort();
    return 0;
}
