#pragma once
// The answer of every store operation: a kind that decides what the caller does (retry,
// report, give up) and a text for the user.
#include <cstdint>
#include <string>
#include <utility>

namespace kv6::core::store {

struct StoreStatus {
    enum Kind : std::uint8_t {
        Ok = 0,
        Unreachable = 1,  // every transient condition; retried
        Refused = 2,      // a retry will not change it
        Malformed = 3,    // the answer broke the format
        Canceled = 4,
        ChecksumMismatch = 5,
    };
    std::uint8_t kind = Ok;
    std::string message;  // empty: the kind's default text

    bool ok() const noexcept { return kind == Ok; }
    // The message, or the kind's default text when it is empty. Any thread; allocates.
    std::string text() const;

    static StoreStatus make(std::uint8_t kind, std::string message = {}) { return {kind, std::move(message)}; }
};

// The default text of a kind ("store error" for an unknown one). Any thread.
const char* defaultStatusText(std::uint8_t kind) noexcept;

// The one answer while no store address is set: nothing is sent.
inline constexpr const char* kStoreNotAvailable = "The store is not available.";
inline StoreStatus notAvailableStatus()
{
    return StoreStatus::make(StoreStatus::Refused, kStoreNotAvailable);
}

}  // namespace kv6::core::store
