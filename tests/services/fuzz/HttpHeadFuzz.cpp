// libFuzzer target: the lines of an answer's head as the HTTP client reads them.
#include "HttpHeadFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::net::fuzz::checkHttpHeadInput(data, size))
        std::abort();
    return 0;
}
