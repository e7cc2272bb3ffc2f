// libFuzzer target: readMapChunk and the KVMP decoder.
#include "StateFuzzChecks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!kv6::state::fuzz::checkMapInput(data, size))
        std::abort();
    return 0;
}
