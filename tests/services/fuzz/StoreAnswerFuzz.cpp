// libFuzzer target: a store API answer as the store client reads it (catalogue, library, manifest, download).
#include "StoreFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::core::store::fuzz::checkStoreAnswerInput(data, size))
        std::abort();
    return 0;
}
