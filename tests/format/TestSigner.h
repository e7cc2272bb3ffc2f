/*
 * Builds certificates, signature payloads and signed kits out of fixed test keys. Signing a kit
 * takes three steps: transcriptOf reads its live directory, signPayloadBytes signs that transcript
 * with a time, and withSlot places the framed result in front of a new footer. The steps are
 * separate functions so that a test can change the data between them or attach one kit's signature
 * to another.
 */
#pragma once
// A signer for tests only: seeded Ed25519 keys sign certificates and kits the
// way an outside publisher would. Nothing in the product signs.
#include <sodium.h>

#include "KitImage.h"
#include "format/Cbor.h"
#include "format/Signature.h"

namespace kv6::fmt::testing {

struct TestKey {
    PublicKey pk{};
    std::array<std::uint8_t, 64> sk{};
};

// The 32-byte seed repeats one value, so the same argument gives the same key pair. sodium_init
// may be called again for each key; only a negative result is a failure.
inline TestKey seededKey(std::uint8_t seed) {
    if (sodium_init() < 0) std::abort();
    std::array<std::uint8_t, 32> s{};
    s.fill(seed);
    TestKey k;
    crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), s.data());
    return k;
}

inline Signature64 signBytes(const TestKey& key, const std::uint8_t* m, std::size_t n) {
    Signature64 sig{};
    // The length output can be null because a detached Ed25519 signature has a fixed size of 64
    // bytes.
    crypto_sign_detached(sig.data(), nullptr, m, n, key.sk.data());
    return sig;
}

inline PublisherCert makeCert(const TestKey& root, const TestKey& publisher, std::string id, std::string name,
                              std::uint64_t validFrom = 100, std::uint64_t validUntil = 200) {
    PublisherCert c;
    c.publisher_id = std::move(id);
    c.name = std::move(name);
    c.pubkey = publisher.pk;
    c.valid_from = validFrom;
    c.valid_until = validUntil;
    // The message is built after the other fields are set. Changing one of the signed fields later
    // makes root_sig stale.
    const auto m = certificateMessage(c);
    c.root_sig = signBytes(root, m.data(), m.size());
    return c;
}

inline Bytes encodeCert(const PublisherCert& c) {
    return encodeSortedMap({{1, encodeTextItem(c.publisher_id)},
                            {2, encodeTextItem(c.name)},
                            {3, encodeBytesItem(c.pubkey)},
                            {4, encodeUintItem(c.valid_from)},
                            {5, encodeUintItem(c.valid_until)},
                            {6, encodeBytesItem(c.root_sig)}});
}

inline Bytes transcriptOf(const Bytes& kit) {
    const Superblock sb = Superblock::parse(kit.data()).value();
    // UINT64_MAX lifts the size limit on the directory. The value() calls expect a well-formed
    // kit, so take the transcript before damaging one.
    auto view = chunkAt(kit, sb.dir_offset, UINT64_MAX, ErrorCode::DirPolicyBytes).value();
    auto dir = decodeDirectory(view.payloadView(), kit.size(), Zem6ReaderPolicy{}).value();
    return buildTranscript(dir.entries);
}

inline Bytes signPayloadBytes(const TestKey& publisher, const std::string& id, const Bytes& transcript,
                              std::uint64_t signedAt) {
    // The signed time is part of the message and is also stored under key 5, so a reader can
    // rebuild the same message.
    const auto m = fileSignatureMessage(transcript, signedAt);
    const Signature64 sig = signBytes(publisher, m.data(), m.size());
    return encodeSortedMap({{1, encodeUintItem(1)},
                            {2, encodeTextItem(id)},
                            {3, encodeBytesItem(transcript)},
                            {4, encodeBytesItem(sig)},
                            {5, encodeUintItem(signedAt)}});
}

// Puts slot bytes between the DIRC chunk and a new footer and sets SIGNED.
inline Bytes withSlot(const Bytes& kit, const Bytes& slot, bool setSigned = true) {
    // The kit must end with its footer, which is cut off here. The directory comes before the
    // slot, so its offset stays valid.
    Bytes out(kit.begin(), kit.end() - std::ptrdiff_t(kFooterBytes));
    out.insert(out.end(), slot.begin(), slot.end());
    const Superblock sb = Superblock::parse(kit.data()).value();
    // The footer is not yet appended, so its size is added by hand. A kit of 1000 bytes with a
    // slot of 200 gives 1200, and both the footer and the superblock must record that total.
    const std::uint64_t size = out.size() + kFooterBytes;
    const auto footer = Footer::write(Footer{sb.dir_offset, sb.dir_length, size});
    out.insert(out.end(), footer.begin(), footer.end());
    editSuperblock(out, [&](Superblock& s) {
        if (setSigned) s.flags |= kSuperblockSigned;
        s.file_bytes = size;
    });
    return out;
}

inline Bytes signChunk(const Bytes& payload) {
    Bytes slot;
    writeChunk(slot, chunk::SIGN, 0, 0, payload);
    return slot;
}

// Signs the kit as it stands: its live directory becomes the signed transcript.
inline Bytes signKit(const Bytes& kit, const TestKey& publisher, const std::string& id, std::uint64_t signedAt = 150) {
    return withSlot(kit, signChunk(signPayloadBytes(publisher, id, transcriptOf(kit), signedAt)));
}

}  // namespace kv6::fmt::testing
