#pragma once
// Reading one float out of a kit record's kept extra keys (a dynamic group's
// group_impulse travels as key 5).
#include "format/Cbor.h"

namespace kv6::fmt {

struct FoundFloat {
    double value = 0.0;
    bool found = false;
};

// The first entry with key 5 read as one canonical CBOR float (half, single or double)
// that uses the whole entry; {0, false} when there is none or it does not decode.
// Any thread, no allocation.
FoundFloat findFloatEntry(const KeptKeys& entries);

}  // namespace kv6::fmt
