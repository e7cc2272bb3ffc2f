#include "analysis/physical/Kvpf.h"

#include "runtime/Pending.h"

#include <stdexcept>

namespace kv6::physical {

std::vector<std::uint8_t> encodeKvpf(const Cd6&)
{
    // The record codec is built with the library's file formats.
    KV6_PENDING("analysis/physical");
    throw std::runtime_error("fingerprint record encoder not available");
}

}  // namespace kv6::physical
