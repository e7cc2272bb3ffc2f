// libFuzzer target: an outbox file name as the outbox drain reads it.
#include "TelemetryFuzzChecks.h"

#include "support/FuzzAllocationPeak.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kv6::test::FuzzInsideTarget inside;
    if (!kv6::telem::fuzz::checkOutboxNameInput(data, size))
        std::abort();
    return 0;
}
