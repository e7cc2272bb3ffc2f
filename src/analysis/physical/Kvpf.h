#pragma once
// The "KVPF" record, the stored form of a Cd6.
#include "analysis/physical/Cd6.h"

#include <cstdint>
#include <vector>

namespace kv6::physical {

// The record of fp. Every stored value must already lie on its grid. Any thread; allocates.
std::vector<std::uint8_t> encodeKvpf(const Cd6& fp);

}  // namespace kv6::physical
