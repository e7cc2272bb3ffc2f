// libFuzzer target: the kit classifier's model 2 (the second-stage model set).
#include "ModelFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::analysis::fuzz::checkKitModelSetInput(data, size))
        std::abort();
    return 0;
}
