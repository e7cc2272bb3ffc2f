// libFuzzer target: the library index file as the hub loads it into its store.
#include "LibraryFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::lib::fuzz::checkIndexInput(data, size))
        std::abort();
    return 0;
}
