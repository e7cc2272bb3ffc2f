// libFuzzer target: the canonical CBOR reader and the metadata map codecs.
#include <cstdlib>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kv6::fmt::fuzz::checkCborInput(kv6::fmt::ByteView(data, size))) std::abort();
    return 0;
}
