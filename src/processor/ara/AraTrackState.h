#pragma once
// A per-track state block from the document's store put back into this
// instance's map session: its header checked first ("KV6S", version 1, a
// payload length that fits), then the payload handed to the map-state apply.
// The blocks come from the host's project: outside input.
#include "analysis/map/session/MapSession.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv6::araside {

struct StateHeaderResult {
    bool ok = false;
    std::uint8_t code = 0;  // 0 when ok; 1-4 the header, else the map-state apply's code
    std::string text;       // empty when ok
};

// Codes 1 "state shorter than its header", 2 "not a KV6S state block",
// 3 "KV6S version N", 4 "payload length exceeds the block"; past them the
// payload's first `payload length` bytes go to the map-state apply, whose
// result is the result. Nothing is applied on failure. Message thread;
// locks (the analysis queue), allocates.
void checkStateHeader(StateHeaderResult& result, map::MapSession& session, const std::uint8_t* data,
                      std::size_t size);

}  // namespace kv6::araside
