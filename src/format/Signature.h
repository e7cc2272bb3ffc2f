#pragma once
// Publisher signatures: the SIGN chunk in the signature slot, the 40-byte
// transcript records it signs, the publisher certificate under MTAD key 15,
// the Ed25519 chain check from root key to transcript, and the verdict.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/Bytes.h"
#include "format/Directory.h"
#include "format/Model.h"
#include "format/Result.h"

namespace kv6::fmt {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

inline constexpr std::size_t kTranscriptRecordBytes = 40;
inline constexpr std::size_t kSignLabelBytes = 20;
inline constexpr std::uint64_t kCertificateKey = 15;  // MTAD key of the publisher certificate

struct SignPayload {
    std::uint64_t sig_version = 0;
    std::string publisher_id;
    Bytes records;
    Signature64 signature{};
    std::uint64_t signed_at = 0;
};

struct PublisherCert {
    std::string publisher_id;
    std::string name;
    PublicKey pubkey{};
    std::uint64_t valid_from = 0;
    std::uint64_t valid_until = 0;
    Signature64 root_sig{};
};

struct TranscriptRecord {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t length = 0;
    std::uint64_t uid = 0;
    Hash16 hash{};

    friend bool operator==(const TranscriptRecord&, const TranscriptRecord&) = default;
};

struct PublisherVerdict {
    std::uint32_t publisherClass = 0;  // 1 factory, 2 other publisher, 3 unsigned, 4 failed but opened
    std::uint8_t signedMark = 0;
    std::string publisherId;
    std::string publisherName;
    std::string label;
    ErrorCode failureCode = ErrorCode::ReadIo;
    std::string failureMessage;
};

// Build settings (placeholders unless the build supplies the real values).
const std::array<std::uint8_t, kSignLabelBytes>& certificateLabel();
const std::array<std::uint8_t, kSignLabelBytes>& fileLabel();
const PublicKey& builtInRootKey();
std::string_view factoryPublisherId();

Result<SignPayload> checkSignatureSlot(ByteView slot);
Result<SignPayload> decodeSignPayload(ByteView payload);

void appendTranscriptRecord(Bytes& out, std::uint32_t type, std::uint32_t flags, std::uint64_t length,
                            std::uint64_t uid, const Hash16& hash);
Bytes buildTranscript(const std::vector<DirEntry>& entries);
std::vector<TranscriptRecord> parseTranscript(ByteView transcript);
std::string describeRecord(const TranscriptRecord& record);

std::array<std::uint8_t, 60> fileSignatureMessage(ByteView transcript, std::uint64_t signedAt);
bool verifyFileSignature(ByteView transcript, const SignPayload& payload, const PublicKey& publisherKey);

// The certificate without key 6, canonically encoded, and the 52-byte message the root key signs.
Bytes encodeCertBody(const PublisherCert& cert);
std::array<std::uint8_t, 52> certificateMessage(const PublisherCert& cert);

Result<PublisherCert> decodeCert(ByteView bytes);
Result<Unit> checkCertFields(const PublisherCert& cert);
Result<Unit> verifyCert(const PublisherCert& cert, const PublicKey& rootKey, std::uint64_t time);

Result<PublisherVerdict> verifyChain(const Zem6Model* model, ByteView liveTranscript, const SignPayload* payload,
                                     const PublicKey& rootKey);

std::string publisherLabel(std::uint32_t publisherClass, std::string_view name);

}  // namespace kv6::fmt
