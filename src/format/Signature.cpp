/*
 * Checks the publisher signature of a kit. The signature slot is unframed and decoded into a
 * SignPayload, while the directory is flattened into a transcript of 40-byte records. verifyChain
 * joins the two: the root key vouches for the certificate, the certificate's key vouches for the
 * transcript, and the live transcript must equal the stored one byte for byte. If it differs, the
 * stored records are compared with the live ones to name what changed. The slot has to be decoded
 * before the chain can be checked. The only shared state is a few function-local statics, set on
 * first use and constant afterwards.
 */
#include "format/Signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "format/Cbor.h"
#include "format/Container.h"
#include "format/SignSettings.h"
#include "runtime/Checksums.h"

#ifndef KV6_SIGN_CERT_LABEL
#error "KV6_SIGN_CERT_LABEL must be set by the build"
#endif
#ifndef KV6_SIGN_FILE_LABEL
#error "KV6_SIGN_FILE_LABEL must be set by the build"
#endif
#ifndef KV6_SIGN_ROOT_KEY
#error "KV6_SIGN_ROOT_KEY must be set by the build"
#endif
#ifndef KV6_FACTORY_PUBLISHER_ID
#error "KV6_FACTORY_PUBLISHER_ID must be set by the build"
#endif

namespace kv6::fmt {

using detail::dec;

namespace {

// labelOf copies exactly kSignLabelBytes without looking for a terminator, so a shorter literal
// would be read past its end. The minus 1 drops the terminating zero that sizeof counts in a
// string literal.
static_assert(sizeof(KV6_SIGN_CERT_LABEL) - 1 == kSignLabelBytes, "the certificate label is 20 bytes");
static_assert(sizeof(KV6_SIGN_FILE_LABEL) - 1 == kSignLabelBytes, "the file label is 20 bytes");
// builtInRootKey reads two digits for each of the 32 key bytes, so it needs exactly 64.
static_assert(sizeof(KV6_SIGN_ROOT_KEY) - 1 == 64, "the root key is 64 hexadecimal digits");

std::array<std::uint8_t, kSignLabelBytes> labelOf(const char* text) {
    std::array<std::uint8_t, kSignLabelBytes> out{};
    std::memcpy(out.data(), text, kSignLabelBytes);
    return out;
}

// sodium_init returns 0 on the first success, 1 when the library is already initialised and -1 on
// failure, hence the test for >= 0. The static runs it once, with thread-safe initialisation; a
// failure is remembered and not retried.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Returns false both for a signature that does not match and for a library that could not start,
// so a failed start can never pass as a valid signature.
bool ed25519Verify(const Signature64& sig, const std::uint8_t* message, std::size_t length, const PublicKey& key) {
    if (!sodiumReady()) return false;
    return crypto_sign_verify_detached(sig.data(), message, length, key.data()) == 0;
}

std::array<std::uint8_t, 32> blake2b256Of(ByteView bytes) { return blake2b256(bytes.data(), bytes.size()); }

// These three helpers fix which error code a stage reports: a slot that does not hold a
// well-framed SIGN chunk, a SIGN payload with bad contents, or a bad certificate.
Error slotError(std::string message) { return Error(ErrorCode::SignMissing, std::move(message)); }
Error payloadError(std::string message) { return Error(ErrorCode::SignPayloadInvalid, std::move(message)); }
Error certError(std::string message) { return Error(ErrorCode::CertInvalid, std::move(message)); }

}  // namespace

// Returns a reference to one static array. The message builders take begin() and end() from two
// separate calls, which is valid only because both calls refer to the same object.
const std::array<std::uint8_t, kSignLabelBytes>& certificateLabel() {
    static const auto label = labelOf(KV6_SIGN_CERT_LABEL);
    return label;
}

const std::array<std::uint8_t, kSignLabelBytes>& fileLabel() {
    static const auto label = labelOf(KV6_SIGN_FILE_LABEL);
    return label;
}

// Decodes the hexadecimal build setting once, on first use; later calls return the same static
// key.
const PublicKey& builtInRootKey() {
    static const PublicKey key = [] {
        PublicKey k{};
        const char* hex = KV6_SIGN_ROOT_KEY;
        auto nibble = [](char c) {
            // Digits sort below letters in ASCII, so one comparison separates them. Setting bit
            // 0x20 turns an upper-case letter into lower case, so 'A' and 'a' both give 10.
            return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        };
        // The high digit comes first: the pair "a7" gives 10 * 16 + 7 = 167.
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = std::uint8_t(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
        return k;
    }();
    return key;
}

// The view points into a string literal, so it stays valid for the whole run of the program.
std::string_view factoryPublisherId() { return KV6_FACTORY_PUBLISHER_ID; }

// Proves the framing of the slot step by step before decoding its payload. The order matters: each
// check makes the reads of the next one stay inside the slot. A framing fault is reported as
// SignMissing, a fault inside the payload by decodeSignPayload under its own code.
Result<SignPayload> checkSignatureSlot(ByteView slot) {
    const std::uint64_t n = slot.size();
    if (n < kChunkFramingBytes)
        return slotError("SIGNED flag set but the signature slot holds only " + dec(n) + " bytes (no SIGN chunk)");
    auto h = ChunkHeader::parse(slot.data());
    if (!h) return slotError("SIGNED flag set but the signature slot does not frame a chunk (" + h.message() + ")");
    if (h->type != chunk::SIGN)
        return slotError("SIGNED flag set but the signature slot frames '" + fourccText(h->type) + "', not SIGN");
    // The transcript does not cover this chunk, so its header fields are pinned to fixed values
    // here instead.
    if (h->flags != 0 || h->uid != 0)
        return slotError("SIGN chunk must be ancillary with uid 0 (flags=" + dec(h->flags) + " uid=" + dec(h->uid) +
                         ")");
    const std::uint64_t L = h->length;
    // The framing size is subtracted from n rather than added to L: n is already known to be at
    // least that large, while a huge declared L could wrap around in an addition. If n leaves room
    // for 500 payload bytes, L = 500 passes and L = 501 fails.
    if (L > n - kChunkFramingBytes)
        return slotError("SIGN chunk declares " + dec(L) + " payload bytes but the slot holds only " +
                         dec(n - kChunkFramingBytes));
    // The checksum covers the header and the payload together; its stored value follows directly
    // after the payload in little-endian order.
    if (crc32c(slot.data(), kChunkHeaderBytes + L) != readLe32(slot.data() + kChunkHeaderBytes + L))
        return slotError("SIGN chunk fails its crc32c trailer");
    // The slot may be larger than the chunk. The rest has to be zero, so no data can sit unnoticed
    // behind the signature.
    if (std::any_of(slot.begin() + std::ptrdiff_t(kChunkFramingBytes + L), slot.end(), [](std::uint8_t b) { return b != 0; }))
        return slotError("signature slot carries non-zero bytes past the SIGN chunk");
    return decodeSignPayload(slot.subspan(kChunkHeaderBytes, L));
}

// Reads a CBOR map with exactly the keys 1 to 5, all of them required. Field values are copied
// into the SignPayload, and rules on them are checked after the whole map has been read, except
// the signature length, which has to be known before the copy into a fixed array.
Result<SignPayload> decodeSignPayload(ByteView bytes) {
    return guardAllocation("decode SIGN payload", "SIGN payload", [&]() -> Result<SignPayload> {
        SignPayload p;
        CborReader r(bytes);
        if (auto m = r.enterMap(); !m) return payloadError("SIGN payload: not a CBOR map (" + m.message() + ")");
        bool seen[6] = {};
        while (true) {
            auto key = r.nextMapKey();
            if (!key) return payloadError("SIGN payload: " + key.message());
            if (!key->has_value()) break;
            const std::uint64_t k = **key;
            switch (k) {
                case 1: case 5: {
                    auto v = r.readUnsigned();
                    if (!v) return payloadError(v.message());
                    (k == 1 ? p.sig_version : p.signed_at) = *v;
                    break;
                }
                case 2: {
                    auto v = r.readText();
                    if (!v) return payloadError(v.message());
                    p.publisher_id.assign(*v);
                    break;
                }
                case 3: {
                    auto v = r.readBytes();
                    if (!v) return payloadError(v.message());
                    p.records.assign(v->begin(), v->end());
                    break;
                }
                case 4: {
                    auto v = r.readBytes();
                    if (!v) return payloadError(v.message());
                    if (v->size() != 64)
                        return payloadError("SIGN payload: signature must be 64 bytes (got " + dec(v->size()) + ")");
                    std::copy(v->begin(), v->end(), p.signature.begin());
                    break;
                }
                default:
                    return payloadError("SIGN payload: unknown key " + dec(k));
            }
            // The default case has already returned for other keys, so k is 1 to 5 here and stays
            // within the array.
            seen[k] = true;
        }
        if (auto fin = r.finish(); !fin) return payloadError("SIGN payload: trailing bytes (" + fin.message() + ")");
        // A missing key is reported before any value is judged, because a default value such as
        // sig_version 0 would otherwise give a misleading message.
        for (int k = 1; k <= 5; ++k)
            if (!seen[k]) return payloadError("SIGN payload: missing key " + dec(std::uint64_t(k)));
        if (p.sig_version != 1)
            return payloadError("SIGN payload: sig_version " + dec(p.sig_version) + " (this reader supports 1)");
        // Whole records only: 80 bytes are two records, while 0 and 90 are refused.
        // parseTranscript relies on this, since it drops an incomplete tail without an error.
        if (p.records.empty() || p.records.size() % kTranscriptRecordBytes != 0)
            return payloadError("SIGN payload: records length " + dec(p.records.size()) +
                                " is not a positive multiple of 40");
        if (p.publisher_id.empty()) return payloadError("SIGN payload: empty publisher_id");
        return p;
    });
}

// Appends one record with little-endian fields: type at 0, flags at 4, length at 8, uid at 16 and
// the 16-byte hash at 24, which makes 40 bytes. parseTranscript reads the same offsets. The
// signature covers these bytes, so a change of layout would invalidate existing signatures.
void appendTranscriptRecord(Bytes& out, std::uint32_t type, std::uint32_t flags, std::uint64_t length,
                            std::uint64_t uid, const Hash16& hash) {
    std::uint8_t rec[kTranscriptRecordBytes];
    writeLe32(rec, type);
    writeLe32(rec + 4, flags);
    writeLe64(rec + 8, length);
    writeLe64(rec + 16, uid);
    std::copy(hash.begin(), hash.end(), rec + 24);
    out.insert(out.end(), rec, rec + kTranscriptRecordBytes);
}

// Records follow the order of the entries, so moving a chunk within the directory changes the
// transcript even if its contents stay the same.
Bytes buildTranscript(const std::vector<DirEntry>& entries) {
    Bytes out;
    out.reserve(entries.size() * kTranscriptRecordBytes);
    for (const auto& e : entries) appendTranscriptRecord(out, e.type, e.flags, e.length, e.uid, e.hash);
    return out;
}

// The inverse of appendTranscriptRecord. The loop takes whole records only: with 95 bytes it reads
// those at 0 and 40 and stops, as a third would end at 120.
std::vector<TranscriptRecord> parseTranscript(ByteView t) {
    std::vector<TranscriptRecord> out;
    out.reserve(t.size() / kTranscriptRecordBytes);
    for (std::size_t p = 0; p + kTranscriptRecordBytes <= t.size(); p += kTranscriptRecordBytes) {
        TranscriptRecord r;
        r.type = readLe32(&t[p]);
        r.flags = readLe32(&t[p + 4]);
        r.length = readLe64(&t[p + 8]);
        r.uid = readLe64(&t[p + 16]);
        std::copy(t.begin() + std::ptrdiff_t(p + 24), t.begin() + std::ptrdiff_t(p + 40), r.hash.begin());
        out.push_back(r);
    }
    return out;
}

std::string describeRecord(const TranscriptRecord& r) { return "'" + fourccText(r.type) + "' uid " + dec(r.uid); }

// Layout of the signed message: 20 label bytes, signed_at as 8 little-endian bytes at 20, and the
// 32-byte BLAKE2b hash of the transcript at 28, together 60. As signed_at is inside, the signing
// time cannot be altered without breaking the signature.
std::array<std::uint8_t, 60> fileSignatureMessage(ByteView transcript, std::uint64_t signedAt) {
    std::array<std::uint8_t, 60> m{};
    std::copy(fileLabel().begin(), fileLabel().end(), m.begin());
    writeLe64(&m[20], signedAt);
    const auto h = blake2b256Of(transcript);
    std::copy(h.begin(), h.end(), m.begin() + 28);
    return m;
}

bool verifyFileSignature(ByteView transcript, const SignPayload& payload, const PublicKey& publisherKey) {
    const auto m = fileSignatureMessage(transcript, payload.signed_at);
    return ed25519Verify(payload.signature, m.data(), m.size(), publisherKey);
}

// root_sig is left out because a signature cannot cover itself.
Bytes encodeCertBody(const PublisherCert& c) {
    return encodeSortedMap({{1, encodeTextItem(c.publisher_id)},
                            {2, encodeTextItem(c.name)},
                            {3, encodeBytesItem(c.pubkey)},
                            {4, encodeUintItem(c.valid_from)},
                            {5, encodeUintItem(c.valid_until)}});
}

// The hash is taken over a fresh encoding of the decoded fields, not over the bytes read from the
// kit. Every field that must be protected therefore has to appear in encodeCertBody.
std::array<std::uint8_t, 52> certificateMessage(const PublisherCert& c) {
    std::array<std::uint8_t, 52> m{};
    std::copy(certificateLabel().begin(), certificateLabel().end(), m.begin());
    const auto h = blake2b256Of(encodeCertBody(c));
    std::copy(h.begin(), h.end(), m.begin() + 20);
    return m;
}

// Works like decodeSignPayload, with six required keys. It checks form and field limits only;
// whether the root key signed the certificate is decided in verifyCert.
Result<PublisherCert> decodeCert(ByteView bytes) {
    PublisherCert c;
    CborReader r(bytes);
    if (auto m = r.enterMap(); !m) return certError("publisher cert: not a CBOR map (" + m.message() + ")");
    bool seen[7] = {};
    while (true) {
        auto key = r.nextMapKey();
        if (!key) return certError("publisher cert: " + key.message());
        if (!key->has_value()) break;
        const std::uint64_t k = **key;
        switch (k) {
            case 1: case 2: {
                auto v = r.readText();
                if (!v) return certError(v.message());
                (k == 1 ? c.publisher_id : c.name).assign(*v);
                break;
            }
            case 3: {
                auto v = r.readBytes();
                if (!v) return certError(v.message());
                if (v->size() != 32)
                    return certError("publisher cert: pubkey must be 32 bytes (got " + dec(v->size()) + ")");
                std::copy(v->begin(), v->end(), c.pubkey.begin());
                break;
            }
            case 4: case 5: {
                auto v = r.readUnsigned();
                if (!v) return certError(v.message());
                (k == 4 ? c.valid_from : c.valid_until) = *v;
                break;
            }
            case 6: {
                auto v = r.readBytes();
                if (!v) return certError(v.message());
                if (v->size() != 64)
                    return certError("publisher cert: root_sig must be 64 bytes (got " + dec(v->size()) + ")");
                std::copy(v->begin(), v->end(), c.root_sig.begin());
                break;
            }
            default:
                return certError("publisher cert: unknown key " + dec(k));
        }
        seen[k] = true;
    }
    if (auto fin = r.finish(); !fin) return certError("publisher cert: trailing bytes (" + fin.message() + ")");
    for (int k = 1; k <= 6; ++k)
        if (!seen[k]) return certError("publisher cert: missing key " + dec(std::uint64_t(k)));
    if (auto ok = checkCertFields(c); !ok) return std::move(ok).error();
    return c;
}

// Called from both decodeCert and verifyCert, so a certificate that was filled in by other means
// meets the same limits. The limits count bytes, not characters; an empty name is allowed, an
// empty publisher_id is not.
Result<Unit> checkCertFields(const PublisherCert& c) {
    if (c.publisher_id.empty()) return certError("publisher cert: empty publisher_id");
    if (c.publisher_id.size() > 160 || c.name.size() > 160) return certError("publisher cert: id/name exceed 160 bytes");
    if (c.valid_until <= c.valid_from)
        return certError("publisher cert: valid_until " + dec(c.valid_until) + " is not after valid_from " +
                         dec(c.valid_from));
    return Unit{};
}

Result<Unit> verifyCert(const PublisherCert& c, const PublicKey& rootKey, std::uint64_t time) {
    if (auto ok = checkCertFields(c); !ok) return ok;
    const auto m = certificateMessage(c);
    if (!ed25519Verify(c.root_sig, m.data(), m.size(), rootKey))
        return Error(ErrorCode::CertRootSignatureInvalid,
                     "publisher cert '" + c.publisher_id + "' is not signed by the trusted root key");
    // Both ends of the period are included: with valid_from 100 and valid_until 200, the times 100
    // and 200 pass, 99 and 201 fail.
    if (time < c.valid_from || time > c.valid_until)
        return Error(ErrorCode::CertExpired, "publisher cert '" + c.publisher_id + "' validity [" +
                                                 dec(c.valid_from) + "," + dec(c.valid_until) +
                                                 "] does not cover the verification time " + dec(time));
    return Unit{};
}

namespace {

// What changed after a valid signing: the stored records S against the live ones L.
Error diagnoseChanges(ByteView stored, ByteView live) {
    // The maps below hold pointers into these two vectors, which therefore must not grow or be
    // destroyed while the maps are in use.
    const auto S = parseTranscript(stored);
    const auto L = parseTranscript(live);
    using Id = std::pair<std::uint32_t, std::uint64_t>;
    // Chunks are matched by type and uid, independent of position. Missing chunks are reported
    // before added ones: stored A, B, C against live A, C, D names B as missing and does not
    // mention D.
    std::map<Id, const TranscriptRecord*> byIdS, byIdL;
    for (const auto& r : S) byIdS[{r.type, r.uid}] = &r;
    for (const auto& r : L) byIdL[{r.type, r.uid}] = &r;
    for (const auto& r : S)
        if (!byIdL.count({r.type, r.uid}))
            return Error(ErrorCode::SignedChunkMissing, "signed chunk " + describeRecord(r) + " is missing from the file");
    for (const auto& r : L)
        if (!byIdS.count({r.type, r.uid}))
            return Error(ErrorCode::SignedChunkAdded,
                         "chunk " + describeRecord(r) + " was added after signing (unsigned chunk)");
    // Both sides now hold the same identities. Sizes can still differ if an identity occurs twice,
    // and then the general message at the end applies.
    if (!S.empty() && S.size() == L.size()) {
        for (std::size_t i = 0; i < S.size(); ++i)
            if (S[i].type != L[i].type || S[i].uid != L[i].uid)
                return Error(ErrorCode::SignedChunksReordered,
                             "chunk order differs from the signed transcript (chunks reordered)");
        // Order is known to match here, so records at the same index describe the same chunk and
        // only hash, length or flags can differ. The hash is named first when several do.
        for (std::size_t i = 0; i < S.size(); ++i) {
            if (S[i] == L[i]) continue;
            const char* what = S[i].hash != L[i].hash ? "content hash" : S[i].length != L[i].length ? "length" : "flags";
            return Error(ErrorCode::SignedChunkChanged,
                         "chunk " + describeRecord(S[i]) + ": " + what + " differs from the signed transcript");
        }
    }
    return Error(ErrorCode::SignedChunkChanged, "live directory differs from the signed transcript");
}

}  // namespace

// Works from the root key down, and returns an error rather than a verdict for any failure. The
// publisher's key is used only after verifyCert has accepted the certificate that carries it.
Result<PublisherVerdict> verifyChain(const Zem6Model* model, ByteView live, const SignPayload* payload,
                                     const PublicKey& rootKey) {
    if (!model || !payload) return payloadError("verifyChain: missing inputs (internal)");
    const auto& kept = model->mtad.kept_keys;
    auto it = std::find_if(kept.begin(), kept.end(), [](const CborMapEntry& e) { return e.key == kCertificateKey; });
    if (it == kept.end())
        return Error(ErrorCode::CertMissing, "SIGNED file carries no publisher certificate (MTAD key 15)");
    auto cert = decodeCert(it->bytes);
    if (!cert) return std::move(cert).error();
    if (payload->publisher_id != cert->publisher_id)
        return certError("SIGN publisher_id '" + payload->publisher_id + "' does not match the certificate's '" +
                         cert->publisher_id + "'");
    // The certificate is judged at the signing time, not at the current time, so a kit signed
    // within the period stays valid after the certificate has expired.
    if (auto ok = verifyCert(*cert, rootKey, payload->signed_at); !ok) return std::move(ok).error();
    const ByteView stored = payload->records;
    const bool same = live.size() == stored.size() && std::equal(live.begin(), live.end(), stored.begin());
    if (same) {
        if (!verifyFileSignature(live, *payload, cert->pubkey))
            return Error(ErrorCode::SignatureInvalid, "file signature by '" + cert->publisher_id +
                                                          "' does not verify over the transcript (wrong key or "
                                                          "forged signature)");
        // Only classes 1 and 2 can arise here; failureCode and failureMessage keep their initial
        // values.
        PublisherVerdict v;
        v.publisherClass = cert->publisher_id == factoryPublisherId() ? 1 : 2;
        v.signedMark = 1;
        v.publisherId = cert->publisher_id;
        v.publisherName = cert->name;
        v.label = publisherLabel(v.publisherClass, v.publisherName);
        return v;
    }
    // The stored records must carry a valid signature before they may serve as the reference for
    // what changed; otherwise the comparison would prove nothing.
    if (!verifyFileSignature(stored, *payload, cert->pubkey))
        return Error(ErrorCode::SignatureInvalid, "file signature by '" + cert->publisher_id +
                                                      "' verifies neither over the live directory nor over its own "
                                                      "stored transcript");
    return diagnoseChanges(stored, live);
}

// The name is used for class 2 only. Class 1 has no case of its own and takes the default.
std::string publisherLabel(std::uint32_t publisherClass, std::string_view name) {
    switch (publisherClass) {
        case 2: return std::string(name) + " \xE2\x9C\x93";
        case 3: return "USER";
        case 4: return "\xE2\x9A\xA0 MODIFIED";
        default: return "FACTORY";
    }
}

}  // namespace kv6::fmt
