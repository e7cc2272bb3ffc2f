// libFuzzer target: the favourites file as the editor loads it.
#include "LibraryFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::lib::fuzz::checkFavoritesInput(data, size))
        std::abort();
    return 0;
}
