// libFuzzer target: model bytes handed to the kit classifier's loader (container, model 1, model 2).
#include "ModelFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::analysis::fuzz::checkKitContainerInput(data, size))
        std::abort();
    return 0;
}
