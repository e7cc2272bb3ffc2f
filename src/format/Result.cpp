/*
 * Turns error codes into their constant names and appends an error number to a user-facing
 * message. Both name lookups end in one range-checked read of a table, so a code past its end
 * yields a fallback name. The returned views point at string literals and stay valid for the whole
 * run.
 */
#include "format/Result.h"

#include <array>

namespace kv6::fmt {

namespace {

// Indexed by the code's numeric value, so names keep the order of the enum: 37 has to find
// "WriteIo". A surplus name fails to compile, but a forgotten one shifts those after it and leaves
// the last entry empty.
constexpr std::array<std::string_view, kLastErrorCode + 1> kNames = {
    "BadMagic",
    "BadSuperblockCrc",
    "UnknownSuperblockFlag",
    "UnknownChunkFlag",
    "BadFooter",
    "FileBytesMismatch",
    "DirectoryUnrecoverable",
    "DirHashMismatch",
    "DirEntryUnsorted",
    "DirEntryOverlap",
    "DirEntryOutOfBounds",
    "DirUidDuplicate",
    "DirPolicyEntries",
    "DirPolicyBytes",
    "LengthOverflow",
    "ChunkCrcMismatch",
    "ChunkTruncated",
    "ChunkHeaderDirMismatch",
    "ChunkHashMismatch",
    "UnknownCriticalChunk",
    "HashSchemeUnsupported",
    "CborNonCanonical",
    "CborDepth",
    "CborType",
    "CborTag",
    "CborDuplicateKey",
    "ModelInvalid",
    "MtadTooLarge",
    "SummTooLarge",
    "PayloadHeadInvalid",
    "CodecUnknown",
    "FlacError",
    "GeometryMismatch",
    "PlainHashMismatch",
    "PlainBytesMismatch",
    "SeektableInvalid",
    "UidLaw",
    "WriteIo",
    "ReadIo",
    "SignMissing",
    "SignPayloadInvalid",
    "SignatureInvalid",
    "SignedChunkAdded",
    "SignedChunkMissing",
    "SignedChunkChanged",
    "SignedChunksReordered",
    "CertMissing",
    "CertInvalid",
    "CertExpired",
    "CertRootSignatureInvalid",
    "Reserved50",
    "Reserved51",
    "Reserved52",
    "Reserved53",
    "Reserved54",
    "Reserved55",
    "Reserved56",
    "Reserved57",
    "Reserved58",
    "MetadataPolicyBytes",
    "SignaturePolicyBytes",
    "RecoveryPolicyBytes",
    "AllocationFailed",
    "ChunkReadPolicyBytes",
    "NoSamples",
};

}  // namespace

std::string_view errorName(std::uint16_t code) noexcept {
    // 64 still reads the table; 65 takes the fallback.
    if (code > kLastErrorCode) return "UnknownErrorCode";
    return kNames[code];
}

std::string_view errorName(ErrorCode code) noexcept { return errorName(static_cast<std::uint16_t>(code)); }

}  // namespace kv6::fmt

namespace kv6::core {

std::string withErrorCode(std::string_view message, long long number) {
    std::string out;
    // The fixed text takes 9 characters, leaving 15 for the number; a longer one just makes the
    // string grow.
    out.reserve(message.size() + 24);
    out.append(message);
    out.append(" (Error ");
    out.append(std::to_string(number));
    out.push_back(')');
    return out;
}

}  // namespace kv6::core
