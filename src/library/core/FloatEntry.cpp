#include "library/core/FloatEntry.h"

namespace kv6::fmt {

FoundFloat findFloatEntry(const KeptKeys& entries)
{
    for (const CborMapEntry& entry : entries) {
        if (entry.key != 5)
            continue;
        // Only the first key 5 counts; a value that is not one whole float is none.
        CborReader reader(ByteView(entry.bytes.data(), entry.bytes.size()));
        const Result<double> value = reader.readFloat();
        if (!value || !reader.finish())
            return {};
        return {*value, true};
    }
    return {};
}

}  // namespace kv6::fmt
