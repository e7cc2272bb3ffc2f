#pragma once
// The result every community operation returns, the kinds a caller acts on, and the
// identity a request carries.
#include <cstdint>
#include <string>
#include <utility>

namespace kv6::core::store::community {

struct CommunityStatus {
    enum class Kind : std::uint8_t {
        Ok,
        Offline,
        Cancelled,
        Unavailable,
        SignIn,
        HandleRequired,
        HandleTaken,
        HandleInvalid,
        TooLarge,
        NotFound,
        Removed,
        OwnZem,
        CollectionFull,
        CollectionUnshared,
        CollectionMismatch,
        BadRequest,
        Refused,
        Malformed,
        Integrity,
        HostRefused,
        Invalid,
        UploadClosed,
        ReservationExpired,
        NotTicketed,
        Processing,
    };
    Kind kind = Kind::Ok;
    std::int32_t httpCode = 0;
    std::string text;

    bool ok() const noexcept { return kind == Kind::Ok; }
    static CommunityStatus make(Kind k, std::int32_t code = 0, std::string t = {}) { return {k, code, std::move(t)}; }
};

// The short word of a kind ("" for Ok, Offline and Cancelled). Any thread.
const char* kindWord(CommunityStatus::Kind kind) noexcept;
// The kind's name as in code ("HandleTaken"), for logs and test tables. Any thread.
const char* kindName(CommunityStatus::Kind kind) noexcept;

// The fixed-text results the operations share: a refused input (nothing sent) and an
// answer of the wrong shape.
inline CommunityStatus badRequest(const char* text) { return CommunityStatus::make(CommunityStatus::Kind::BadRequest, 0, text); }
inline CommunityStatus malformedAnswer(const char* text) { return CommunityStatus::make(CommunityStatus::Kind::Malformed, 200, text); }

// The answer of every operation while no service address is set: nothing is sent.
inline constexpr const char* kCommunityNotAvailable = "This service is not available.";

struct CommunityIdentity {
    std::string systemID, email, sig;
    bool present() const noexcept { return !sig.empty(); }
};

// 1 to 32 ASCII letters or digits: the rule for kit, collection and upload ids. Any thread.
bool isPlainId(const std::string& id) noexcept;
// Exactly `count` hex digits of either case. Any thread.
bool isHexDigits(const std::string& text, std::size_t count) noexcept;
// The ASCII letters A-F as a-f, every other byte unchanged. Any thread; allocates.
std::string lowerHex(std::string text);

}  // namespace kv6::core::store::community
