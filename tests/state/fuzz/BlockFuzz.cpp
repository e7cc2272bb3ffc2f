// libFuzzer target: readStateBlock with dispatch to every chunk parser.
#include "StateFuzzChecks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!kv6::state::fuzz::checkBlockInput(data, size))
        std::abort();
    return 0;
}
