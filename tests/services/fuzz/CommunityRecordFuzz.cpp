// libFuzzer target: the community record a kit's metadata carries.
#include "StoreFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::core::store::fuzz::checkCommunityRecordInput(data, size))
        std::abort();
    return 0;
}
