// libFuzzer target: the stem-model file as the model worker reads it.
#include "ModelFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::analysis::fuzz::checkStemModelInput(data, size))
        std::abort();
    return 0;
}
