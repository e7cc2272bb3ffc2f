// libFuzzer target: one KVPF fingerprint record.
#include "PhysicalFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    // Refused input counts as a pass; false means a broken property, and the abort makes libFuzzer
    // save the input.
    if (!kv6::physical::fuzz::checkKvpfInput(data, size))
        std::abort();
    return 0;
}
