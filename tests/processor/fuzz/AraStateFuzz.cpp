// libFuzzer target: a track's archived state as the ARA side reads it back from a host.
#include "AraStateFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::araside::fuzz::checkAraStateInput(data, size))
        std::abort();
    return 0;
}
