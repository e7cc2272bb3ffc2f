#pragma once
// The record a shared kit carries of its share (MTAD key 27): community id,
// handle, share version and time, and further fields carried unchanged. Also
// the two text rules the community code uses on its own: handle validity and
// trimming of Unicode white space.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/Bytes.h"
#include "format/Cbor.h"
#include "format/Result.h"

namespace kv6::fmt::community {

inline constexpr std::uint64_t kMtadCommunityKey = 27;

struct CommunityRecord {
    std::string id;                    // 1-32 ASCII letters or digits
    std::string handle;                // a valid handle
    std::uint64_t version = 1;         // at least 1
    std::uint64_t sharedAt = 0;        // seconds since 1970-01-01 UTC
    std::vector<CborMapEntry> extras;  // keys other than 1-4, ascending, each one canonical item

    friend bool operator==(const CommunityRecord&, const CommunityRecord&) = default;
};

// The field rules; failures are ModelInvalid "community record: ...".
Result<Unit> checkIdAndHandle(const CommunityRecord& record);

// The record's canonical CBOR map, after the field rules.
Result<Bytes> encodeRecord(const CommunityRecord& record);

// The record under key 27 of a decoded MTAD's kept keys: no value when the kit
// carries none, the record, or an error (always ModelInvalid).
Result<std::optional<CommunityRecord>> decodeRecord(const KeptKeys& keptKeys);

// 1-128 bytes of well-formed UTF-8, at most 32 code points, no control or
// bidirectional-override code points, no white space at either end.
bool isValidHandle(const std::uint8_t* bytes, std::size_t length);
inline bool isValidHandle(std::string_view s) {
    return isValidHandle(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The text without leading and trailing Unicode white space; malformed UTF-8
// comes back unchanged.
std::string trimText(const std::uint8_t* bytes, std::size_t length);
inline std::string trimText(std::string_view s) {
    return trimText(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace kv6::fmt::community
