// libFuzzer target: a community API answer as the community client reads it.
#include "StoreFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::core::store::fuzz::checkCommunityAnswerInput(data, size))
        std::abort();
    return 0;
}
