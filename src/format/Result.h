#pragma once
// Outcome of every kit-format operation: a value, or an error code with a
// precise message. Bad input never throws; callers branch on ok() alone.
#include <cassert>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kv6::fmt {

enum class ErrorCode : std::uint16_t {
    BadMagic = 0,
    BadSuperblockCrc = 1,
    UnknownSuperblockFlag = 2,
    UnknownChunkFlag = 3,
    BadFooter = 4,
    FileBytesMismatch = 5,
    DirectoryUnrecoverable = 6,
    DirHashMismatch = 7,
    DirEntryUnsorted = 8,
    DirEntryOverlap = 9,
    DirEntryOutOfBounds = 10,
    DirUidDuplicate = 11,
    DirPolicyEntries = 12,
    DirPolicyBytes = 13,
    LengthOverflow = 14,
    ChunkCrcMismatch = 15,
    ChunkTruncated = 16,
    ChunkHeaderDirMismatch = 17,
    ChunkHashMismatch = 18,
    UnknownCriticalChunk = 19,
    HashSchemeUnsupported = 20,
    CborNonCanonical = 21,
    CborDepth = 22,
    CborType = 23,
    CborTag = 24,
    CborDuplicateKey = 25,
    ModelInvalid = 26,
    MtadTooLarge = 27,
    SummTooLarge = 28,
    PayloadHeadInvalid = 29,
    CodecUnknown = 30,
    FlacError = 31,
    GeometryMismatch = 32,
    PlainHashMismatch = 33,
    PlainBytesMismatch = 34,
    SeektableInvalid = 35,
    UidLaw = 36,
    WriteIo = 37,
    ReadIo = 38,
    SignMissing = 39,
    SignPayloadInvalid = 40,
    SignatureInvalid = 41,
    SignedChunkAdded = 42,
    SignedChunkMissing = 43,
    SignedChunkChanged = 44,
    SignedChunksReordered = 45,
    CertMissing = 46,
    CertInvalid = 47,
    CertExpired = 48,
    CertRootSignatureInvalid = 49,
    Reserved50 = 50,
    Reserved51 = 51,
    Reserved52 = 52,
    Reserved53 = 53,
    Reserved54 = 54,
    Reserved55 = 55,
    Reserved56 = 56,
    Reserved57 = 57,
    Reserved58 = 58,
    MetadataPolicyBytes = 59,
    SignaturePolicyBytes = 60,
    RecoveryPolicyBytes = 61,
    AllocationFailed = 62,
    ChunkReadPolicyBytes = 63,
    NoSamples = 64,
};

inline constexpr std::uint16_t kLastErrorCode = 64;

// Constant name of a code; "UnknownErrorCode" for any value above 64.
std::string_view errorName(ErrorCode code) noexcept;
std::string_view errorName(std::uint16_t code) noexcept;

struct Error {
    ErrorCode code = ErrorCode::ReadIo;
    std::string message;

    Error() = default;
    Error(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}
};

inline Error makeError(ErrorCode code, std::string message) { return Error(code, std::move(message)); }

struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(const T& v) : value_(v) {}
    Result(T&& v) : value_(std::move(v)) {}
    Result(Error e) : error_(std::move(e)) {}
    template <typename U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& v) : value_(std::in_place, std::forward<U>(v)) {}

    Result(const Result&) = default;
    Result(Result&&) noexcept = default;
    Result& operator=(const Result&) = default;
    Result& operator=(Result&&) noexcept = default;

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return *value_; }
    const T& value() const& { assert(ok()); return *value_; }
    T&& value() && { assert(ok()); return std::move(*value_); }
    T* operator->() { assert(ok()); return &*value_; }
    const T* operator->() const { assert(ok()); return &*value_; }
    T& operator*() & { assert(ok()); return *value_; }
    const T& operator*() const& { assert(ok()); return *value_; }

    // The error record; the default one (ReadIo, empty) when a value is held.
    const Error& error() const& noexcept { return error_; }
    Error&& error() && noexcept { return std::move(error_); }
    ErrorCode code() const noexcept { return error_.code; }
    const std::string& message() const noexcept { return error_.message; }

private:
    std::optional<T> value_;
    Error error_;
};

inline Result<Unit> success() { return Unit{}; }

namespace detail {
// Numbers in messages are unsigned decimal.
inline std::string dec(std::uint64_t v) { return std::to_string(v); }
}  // namespace detail

// Runs a reading operation and turns exhausted memory or an impossible size
// into AllocationFailed, following "not enough memory to <action>" and
// "<thing> allocation exceeds this machine's limits".
template <typename F>
auto guardAllocation(std::string_view action, std::string_view thing, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return Error(ErrorCode::AllocationFailed, "not enough memory to " + std::string(action));
    } catch (const std::length_error&) {
        return Error(ErrorCode::AllocationFailed, std::string(thing) + " allocation exceeds this machine's limits");
    }
}

}  // namespace kv6::fmt

namespace kv6::core {

// A user-facing message carrying an application error number:
// message + " (Error " + number + ")".
std::string withErrorCode(std::string_view message, long long number);

}  // namespace kv6::core
