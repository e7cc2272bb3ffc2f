// libFuzzer target: opening whole kit files under a small policy.
#include <cstdlib>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kv6::fmt::fuzz::checkOpenInput(kv6::fmt::ByteView(data, size))) std::abort();
    return 0;
}
