/*
 * Tests how signed kits are checked, from the label shown for a publisher to the opening of whole
 * files. Tests without the fixture call the slot, payload and certificate functions directly;
 * those with it write kit bytes to a temporary directory and open them through Zem6File. A kit is
 * built first and signed second, because the signature covers its directory as it stands. A test
 * then alters one part and expects an exact error code and message. Signing times are fixed
 * numbers around the certificate's range of 100 to 200, so the clock plays no part.
 */
#include <gtest/gtest.h>

#include "Hex.h"
#include "KitFixtures.h"
#include "TestSigner.h"
#include "format/Reader.h"
#include "support/TestEnv.h"

using namespace kv6::fmt;
using namespace kv6::fmt::testing;

namespace {

// Different seeds give unrelated key pairs that are the same in each run. kRoot signs
// certificates, kPublisher signs kits, and kOtherRoot plays a root that does not match.
const TestKey kRoot = seededKey(1);
const TestKey kPublisher = seededKey(2);
const TestKey kOtherRoot = seededKey(3);

// A kit with a certificate for "com.acme" under the test root, and its audio.
struct SignedKitFactory {
    Zem6Model model;
    // The order of the blobs sets the order of the audio chunks in the written kit, which the
    // reordering case relies on. The case that drops a sample also drops its blob.
    std::vector<PayloadBlob> blobs;

    explicit SignedKitFactory(const PublisherCert& cert) {
        addSample(model, blobs, 30);
        addSample(model, blobs, 10, 5);
        // The certificate travels in the kit's MTAD metadata, not in the signature slot, so it is
        // written with the model before any signing takes place.
        putKeptKey(model.mtad.kept_keys, {kCertificateKey, encodeCert(cert)});
    }
    Bytes kit() const { return writeZem6ToBytes(model, blobs).value(); }
};

PublisherCert acmeCert(const TestKey& root = kRoot) { return makeCert(root, kPublisher, "com.acme", "Acme"); }

class Signatures : public ::testing::Test {
protected:
    std::string dir = kv6::test::makeTempDir("signed");
    int counter = 0;

    // With allowModified 0 a failed signature check refuses the file; with 1 the file opens and is
    // reported as modified.
    Zem6ReaderPolicy policy(const TestKey& root = kRoot, int allowModified = 0) {
        Zem6ReaderPolicy p;
        p.root_public_key = root.pk;
        p.allow_modified = allowModified;
        return p;
    }
    Result<Zem6File> openBytes(const Bytes& bytes, const Zem6ReaderPolicy& p) {
        // The counter gives each opened kit its own path, so a later write in the same test cannot
        // replace a file that an earlier result came from.
        const std::string path = dir + "/s" + std::to_string(++counter) + ".zem";
        writeBytesFile(path, bytes);
        return Zem6File::open(path, p);
    }
    // Opens under the default policy, which takes kRoot as the root and refuses modified kits. The
    // whole message must match, so rewording an error in the reader also means changing it here.
    void expectRefused(const Bytes& bytes, ErrorCode code, const std::string& message) {
        auto r = openBytes(bytes, policy());
        EXPECT_EQ(r.code(), code) << r.message();
        EXPECT_EQ(r.message(), message);
    }
};

// Only class 2 shows the name it is given. The names passed with the other classes must not appear
// in the label.
TEST(PublisherLabels, PerClass) {
    EXPECT_EQ(publisherLabel(0, "x"), "FACTORY");
    EXPECT_EQ(publisherLabel(1, "Maker"), "FACTORY");
    EXPECT_EQ(publisherLabel(2, "Acme"), "Acme \xE2\x9C\x93");
    EXPECT_EQ(publisherLabel(3, "x"), "USER");
    EXPECT_EQ(publisherLabel(4, "x"), "\xE2\x9A\xA0 MODIFIED");
}

TEST(SignatureSlot, FramingChecks) {
    // The transcript is a made-up record of 40 bytes that matches no kit. The slot check still
    // accepts it, since comparing records with a directory is a separate, later step.
    const Bytes payload = signPayloadBytes(kPublisher, "com.acme", Bytes(40, 1), 150);
    auto ok = checkSignatureSlot(signChunk(payload));
    ASSERT_TRUE(ok.ok()) << ok.message();
    EXPECT_EQ(ok->publisher_id, "com.acme");
    EXPECT_EQ(ok->signed_at, 150u);

    struct Case {
        Bytes slot;
        std::string message;
    };
    std::vector<Case> cases;
    // The smallest chunk takes 28 bytes, a 24-byte header and a 4-byte crc trailer, so 27 is the
    // largest size that cannot hold one.
    cases.push_back({Bytes(27, 0), "SIGNED flag set but the signature slot holds only 27 bytes (no SIGN chunk)"});
    {
        Bytes s = signChunk(payload);
        // Byte 4 belongs to the flags, right after the four type bytes, so the slot still reads as
        // SIGN and only the flag bits are at fault.
        s[4] = 0x10;
        cases.push_back({s, "SIGNED flag set but the signature slot does not frame a chunk (chunk 'SIGN' carries "
                            "unknown flag bits 0x10)"});
    }
    {
        Bytes s;
        writeChunk(s, chunk::DIRC, 1, 0, payload);
        cases.push_back({s, "SIGNED flag set but the signature slot frames 'DIRC', not SIGN"});
    }
    {
        Bytes s;
        // The two numbers are flags and uid, in that order. Each case breaks one of them and
        // leaves the other at 0.
        writeChunk(s, chunk::SIGN, 0, 1, payload);
        cases.push_back({s, "SIGN chunk must be ancillary with uid 0 (flags=0 uid=1)"});
        Bytes c;
        writeChunk(c, chunk::SIGN, 1, 0, payload);
        cases.push_back({c, "SIGN chunk must be ancillary with uid 0 (flags=1 uid=0)"});
    }
    {
        Bytes s = signChunk(payload);
        // 24 header bytes, n payload bytes and only 3 of the 4 trailer bytes remain. The check
        // sets aside 28 bytes for header and trailer, so it reports n - 1 payload bytes held.
        s.resize(24 + payload.size() + 3);
        cases.push_back({s, "SIGN chunk declares " + std::to_string(payload.size()) +
                                " payload bytes but the slot holds only " + std::to_string(payload.size() - 1)});
    }
    {
        Bytes s = signChunk(payload);
        // Byte 30 is payload byte 6, after the 24-byte header. Header and length stay valid, so
        // the checksum is what reports the change.
        s[30] ^= 1;
        cases.push_back({s, "SIGN chunk fails its crc32c trailer"});
    }
    {
        Bytes s = signChunk(payload);
        s.resize(s.size() + 16, 0);
        EXPECT_TRUE(checkSignatureSlot(s).ok());  // zero bytes up to the footer are fine
        s.back() = 1;
        cases.push_back({s, "signature slot carries non-zero bytes past the SIGN chunk"});
    }
    // Each framing fault shares the code SignMissing, so only the message tells them apart.
    for (const auto& c : cases) {
        auto r = checkSignatureSlot(c.slot);
        EXPECT_EQ(r.code(), ErrorCode::SignMissing) << c.message;
        EXPECT_EQ(r.message(), c.message);
    }
}

TEST(SignPayloadCodec, Refusals) {
    const Bytes sig(64, 7);
    auto map = [&](std::vector<CborMapEntry> entries) { return encodeSortedMap(std::move(entries)); };
    // One valid entry per key. The cases below leave out or replace one of them, so the rest of
    // the payload gives no error of its own. The 40 zero bytes in k3 count as one record.
    const CborMapEntry k1{1, encodeUintItem(1)}, k2{2, encodeTextItem("id")}, k3{3, encodeBytesItem(Bytes(40, 0))},
        k4{4, encodeBytesItem(sig)}, k5{5, encodeUintItem(9)};
    struct Case {
        Bytes payload;
        std::string message;
    };
    // Two faults are written as raw CBOR: in the first, key 2 comes before key 1; in the second,
    // 80 is an empty array instead of a map. The last case also lacks keys 2 to 5, yet the wrong
    // type of key 1 is reported, because values are checked while reading and missing keys
    // afterwards.
    const Case cases[] = {
        {map({k1, k2, k3, k4}), "SIGN payload: missing key 5"},
        {map({k2, k3, k4, k5}), "SIGN payload: missing key 1"},
        {map({k1, k2, k3, k4, k5, {6, encodeUintItem(0)}}), "SIGN payload: unknown key 6"},
        {map({{1, encodeUintItem(2)}, k2, k3, k4, k5}), "SIGN payload: sig_version 2 (this reader supports 1)"},
        {map({k1, k2, {3, encodeBytesItem(Bytes(41, 0))}, k4, k5}),
         "SIGN payload: records length 41 is not a positive multiple of 40"},
        {map({k1, k2, {3, encodeBytesItem(Bytes())}, k4, k5}),
         "SIGN payload: records length 0 is not a positive multiple of 40"},
        {map({k1, k2, k3, {4, encodeBytesItem(Bytes(63, 0))}, k5}), "SIGN payload: signature must be 64 bytes (got 63)"},
        {map({k1, {2, encodeTextItem("")}, k3, k4, k5}), "SIGN payload: empty publisher_id"},
        {hex("A2 02 60 01 01"), "SIGN payload: map keys not in ascending order"},
        {hex("80"), "SIGN payload: not a CBOR map (expected map)"},
        {map({{1, encodeTextItem("x")}}), "expected unsigned integer"},
    };
    for (const auto& c : cases) {
        auto r = decodeSignPayload(c.payload);
        EXPECT_EQ(r.code(), ErrorCode::SignPayloadInvalid) << c.message;
        EXPECT_EQ(r.message(), c.message);
    }
    Bytes trailing = map({k1, k2, k3, k4, k5});
    trailing.push_back(0);
    EXPECT_EQ(decodeSignPayload(trailing).message(), "SIGN payload: trailing bytes (trailing bytes after CBOR value)");
    // 80 bytes are two records of 40, so more than one record is accepted.
    EXPECT_TRUE(decodeSignPayload(map({k1, k2, {3, encodeBytesItem(Bytes(80, 0))}, k4, k5})).ok());
}

TEST(PublisherCertificate, FieldRulesAndDecoding) {
    PublisherCert c = acmeCert();
    auto back = decodeCert(encodeCert(c));
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->publisher_id, "com.acme");
    EXPECT_TRUE(verifyCert(*back, kRoot.pk, 150).ok());

    // The limit of 160 bytes is inclusive: 160 pass and 161 fail. The name changes here without a
    // new root signature, and checkCertFields still passes, so it looks at the fields alone and
    // verifyCert must be called for the signature.
    c.name = std::string(160, 'n');
    EXPECT_TRUE(checkCertFields(c).ok());
    c.name.push_back('n');
    EXPECT_EQ(checkCertFields(c).message(), "publisher cert: id/name exceed 160 bytes");
    c = acmeCert();
    // An empty range is refused: valid_until must be greater than valid_from, not equal to it.
    c.valid_until = c.valid_from;
    EXPECT_EQ(checkCertFields(c).message(), "publisher cert: valid_until 100 is not after valid_from 100");
    // The range is still the empty one from above, so the certificate now has two faults. The
    // message shows that the id is checked before the range.
    c.publisher_id.clear();
    EXPECT_EQ(checkCertFields(c).message(), "publisher cert: empty publisher_id");

    const PublisherCert good = acmeCert();
    // Both ends of the range count as valid, so 100 and 200 pass and 201 is the first time
    // refused.
    EXPECT_TRUE(verifyCert(good, kRoot.pk, 100).ok());
    EXPECT_TRUE(verifyCert(good, kRoot.pk, 200).ok());
    auto late = verifyCert(good, kRoot.pk, 201);
    EXPECT_EQ(late.code(), ErrorCode::CertExpired);
    EXPECT_EQ(late.message(), "publisher cert 'com.acme' validity [100,200] does not cover the verification time 201");
    auto otherRoot = verifyCert(good, kOtherRoot.pk, 150);
    EXPECT_EQ(otherRoot.code(), ErrorCode::CertRootSignatureInvalid);
    // rfind with position 0 can match only at the start, so this tests the beginning of the
    // message and leaves its ending open.
    EXPECT_EQ(otherRoot.message().rfind("publisher cert 'com.acme'", 0), 0u);

    struct Case {
        Bytes bytes;
        std::string message;
    };
    // A wrong length or an unknown key is reported even though these maps also lack other keys, so
    // missing keys are looked for last. Only the first case, with key 1 in order, gets that far.
    const Case cases[] = {
        {encodeSortedMap({{1, encodeTextItem("a")}}), "publisher cert: missing key 2"},
        {encodeSortedMap({{7, encodeUintItem(0)}}), "publisher cert: unknown key 7"},
        {encodeSortedMap({{3, encodeBytesItem(Bytes(31, 0))}}), "publisher cert: pubkey must be 32 bytes (got 31)"},
        {encodeSortedMap({{6, encodeBytesItem(Bytes(65, 0))}}), "publisher cert: root_sig must be 64 bytes (got 65)"},
        {hex("81 00"), "publisher cert: not a CBOR map (expected map)"},
        {hex("A1 01 01"), "expected text string"},
    };
    for (const auto& cs : cases) {
        auto r = decodeCert(cs.bytes);
        EXPECT_EQ(r.code(), ErrorCode::CertInvalid) << cs.message;
        EXPECT_EQ(r.message(), cs.message);
    }
    // Null inputs must come back as an error result and not be dereferenced.
    EXPECT_EQ(verifyChain(nullptr, {}, nullptr, kRoot.pk).message(), "verifyChain: missing inputs (internal)");
}

TEST_F(Signatures, SignedKitsOpenWithTheirPublisher) {
    SignedKitFactory acme(acmeCert());
    auto f = openBytes(signKit(acme.kit(), kPublisher, "com.acme"), policy());
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->publisher.publisherClass, 2u);
    EXPECT_EQ(f->publisher.signedMark, 1);
    EXPECT_EQ(f->publisher.label, "Acme \xE2\x9C\x93");
    EXPECT_EQ(f->publisher.publisherId, "com.acme");
    EXPECT_TRUE(f->warnings.empty());

    // Key and root are the same as for the Acme kit. The factory publisher id alone moves the kit
    // to class 1, where the label no longer shows the name "Maker".
    const std::string factory(factoryPublisherId());
    SignedKitFactory maker(makeCert(kRoot, kPublisher, factory, "Maker"));
    f = openBytes(signKit(maker.kit(), kPublisher, factory), policy());
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->publisher.publisherClass, 1u);
    EXPECT_EQ(f->publisher.label, "FACTORY");

    // The built-in root key did not sign the test certificate.
    auto builtIn = openBytes(signKit(acme.kit(), kPublisher, "com.acme"), Zem6ReaderPolicy{});
    // A policy without an explicit root falls back to the built-in key, so kits signed under the
    // test root need policy() to open.
    EXPECT_EQ(builtIn.code(), ErrorCode::CertRootSignatureInvalid);
    auto otherPolicyRoot = openBytes(signKit(acme.kit(), kPublisher, "com.acme"), policy(kOtherRoot));
    EXPECT_EQ(otherPolicyRoot.code(), ErrorCode::CertRootSignatureInvalid);
    SignedKitFactory otherRoot(acmeCert(kOtherRoot));
    // The reverse of the case above: the policy keeps kRoot, while the certificate was signed by
    // another root.
    expectRefused(signKit(otherRoot.kit(), kPublisher, "com.acme"), ErrorCode::CertRootSignatureInvalid,
                  "publisher cert 'com.acme' is not signed by the trusted root key");
}

// Walks through the failure codes, numbered in the comments below. To reach a given check a kit
// must pass those before it, so each case is valid except for the part it is about.
TEST_F(Signatures, EveryFailureCode) {
    SignedKitFactory acme(acmeCert());
    const Bytes kit = acme.kit();
    const Bytes signedKit = signKit(kit, kPublisher, "com.acme");

    // 39: the flag without a SIGN chunk, or a slot that holds something else.
    Bytes stripped = kit;
    editSuperblock(stripped, [](Superblock& s) { s.flags |= kSuperblockSigned; });
    expectRefused(stripped, ErrorCode::SignMissing, "SIGNED flag set but the signature slot is empty (SIGN chunk stripped)");
    expectRefused(withSlot(kit, Bytes(27, 0)), ErrorCode::SignMissing,
                  "SIGNED flag set but the signature slot holds only 27 bytes (no SIGN chunk)");

    // 40: a malformed payload.
    expectRefused(withSlot(kit, signChunk(encodeSortedMap({{1, encodeUintItem(1)}}))), ErrorCode::SignPayloadInvalid,
                  "SIGN payload: missing key 2");

    // 41: one signature byte flipped.
    {
        // The payload ends with key 5 in one byte and the value 150 in two, since CBOR numbers
        // above 23 need an extra byte. The 64 signature bytes lie just before those three, from
        // size - 67 to size - 4, so size - 20 falls inside them.
        Bytes payload = signPayloadBytes(kPublisher, "com.acme", transcriptOf(kit), 150);
        payload[payload.size() - 20] ^= 1;  // inside the signature, before signed_at
        expectRefused(withSlot(kit, signChunk(payload)), ErrorCode::SignatureInvalid,
                      "file signature by 'com.acme' does not verify over the transcript (wrong key or forged signature)");
    }

    // 42 and 43: kit A's SIGN chunk grafted onto a kit with one chunk more, or one fewer.
    const Bytes slotA = signChunk(signPayloadBytes(kPublisher, "com.acme", transcriptOf(kit), 150));
    {
        SignedKitFactory more = acme;
        // The fields run type, flags, length, uid and bytes, so this is an ancillary chunk with
        // one payload byte and uid 5.
        more.model.preserved_chunks = {PreservedChunk{chunk::XTRA, 0, 1, 5, {1}, true}};
        expectRefused(withSlot(more.kit(), slotA), ErrorCode::SignedChunkAdded,
                      "chunk 'XTRA' uid 5 was added after signing (unsigned chunk)");
        // Removing the second sample also changes the sample table, so two chunks differ from the
        // signed ones. The missing audio is reported ahead of the changed content.
        SignedKitFactory fewer = acme;
        fewer.model.samples.pop_back();
        fewer.blobs.resize(1);
        expectRefused(withSlot(fewer.kit(), slotA), ErrorCode::SignedChunkMissing,
                      "signed chunk 'AUDI' uid 4 is missing from the file");
    }

    // 44: an SMPL value changed, its length kept.
    {
        SignedKitFactory changed = acme;
        // With the length kept, the chunk has the same type, uid and size as before, which leaves
        // the content hash as the only sign of the change.
        changed.model.samples[0].name = "sample X";
        expectRefused(withSlot(changed.kit(), slotA), ErrorCode::SignedChunkChanged,
                      "chunk 'SMPL' uid 0: content hash differs from the signed transcript");
    }

    // 45: the same model with its audio staged in another order.
    {
        SignedKitFactory reordered = acme;
        // No content changes here. Every signed chunk is present with its hash intact, so only the
        // order check can refuse the kit.
        std::swap(reordered.blobs[0], reordered.blobs[1]);
        expectRefused(withSlot(reordered.kit(), slotA), ErrorCode::SignedChunksReordered,
                      "chunk order differs from the signed transcript (chunks reordered)");
    }

    // 46: no certificate.
    {
        SignedKitFactory none = acme;
        // The certificate is removed before signKit runs, so the file signature matches the kit
        // and the search for a certificate is what fails.
        none.model.mtad.kept_keys.clear();
        expectRefused(signKit(none.kit(), kPublisher, "com.acme"), ErrorCode::CertMissing,
                      "SIGNED file carries no publisher certificate (MTAD key 15)");
    }

    // 47: a publisher id that is not the certificate's, and an over-long name.
    expectRefused(signKit(kit, kPublisher, "com.other"), ErrorCode::CertInvalid,
                  "SIGN publisher_id 'com.other' does not match the certificate's 'com.acme'");
    {
        // makeCert signs the long name too, so the root signature is good and the refusal comes
        // from the length rule: 161 is one byte over the limit.
        SignedKitFactory longName(makeCert(kRoot, kPublisher, "com.acme", std::string(161, 'n')));
        expectRefused(signKit(longName.kit(), kPublisher, "com.acme"), ErrorCode::CertInvalid,
                      "publisher cert: id/name exceed 160 bytes");
    }

    // 48: signed after the certificate ran out; its first and last instants pass.
    expectRefused(signKit(kit, kPublisher, "com.acme", 201), ErrorCode::CertExpired,
                  "publisher cert 'com.acme' validity [100,200] does not cover the verification time 201");
    EXPECT_TRUE(openBytes(signKit(kit, kPublisher, "com.acme", 100), policy()).ok());
    EXPECT_TRUE(openBytes(signKit(kit, kPublisher, "com.acme", 200), policy()).ok());

    // 60: the signature slot is bounded.
    Zem6ReaderPolicy small = policy();
    // 16 bytes are less than even an empty chunk needs, so the size limit refuses this otherwise
    // valid kit.
    small.max_signature_bytes = 16;
    auto r = openBytes(signedKit, small);
    EXPECT_EQ(r.code(), ErrorCode::SignaturePolicyBytes);
    EXPECT_EQ(r.message().rfind("signature slot requires ", 0), 0u);
}

TEST_F(Signatures, ModifiedKitsOpenOnlyWhenAllowed) {
    SignedKitFactory acme(acmeCert());
    Bytes stripped = acme.kit();
    editSuperblock(stripped, [](Superblock& s) { s.flags |= kSuperblockSigned; });
    // The same kind of kit is refused as SignMissing under the default policy. Here the failure
    // becomes class 4 plus one warning, and the code stays readable in failureCode.
    auto f = openBytes(stripped, policy(kRoot, 1));
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->publisher.publisherClass, 4u);
    // The mark follows the SIGNED flag, not the outcome of the check, so it stays 1 on a kit that
    // failed.
    EXPECT_EQ(f->publisher.signedMark, 1);
    EXPECT_EQ(f->publisher.label, "\xE2\x9A\xA0 MODIFIED");
    EXPECT_EQ(f->publisher.failureCode, ErrorCode::SignMissing);
    ASSERT_EQ(f->warnings.size(), 1u);
    EXPECT_EQ(f->warnings[0], "signature verification failed [SignMissing]: SIGNED flag set but the signature slot is "
                              "empty (SIGN chunk stripped)");
}

TEST_F(Signatures, ScanRebuiltKitFindsItsSignChunk) {
    SignedKitFactory acme(acmeCert());
    Bytes kit = signKit(acme.kit(), kPublisher, "com.acme");
    // Both pointers and the DIRC hash unusable: the directory is rebuilt from the chunks.
    editSuperblock(kit, [](Superblock& s) { s.dir_offset = 80; s.dir_hash[3] ^= 1; });
    // Changes the last byte of the footer, so the footer cannot serve as the second way to the
    // directory.
    kit[kit.size() - 1] = 0;
    auto f = openBytes(kit, policy());
    ASSERT_TRUE(f.ok()) << f.message();
    // Source 2 shows that the directory came from the scan. The signature still holds, since the
    // edited superblock fields are not part of what was signed.
    EXPECT_EQ(f->directory_source, 2u);
    EXPECT_EQ(f->publisher.publisherClass, 2u);
}

TEST_F(Signatures, ChunksMovedWithoutOtherChangeStillVerify) {
    SignedKitFactory acme(acmeCert());
    const Bytes kit = acme.kit();
    const Bytes slot = signChunk(signPayloadBytes(kPublisher, "com.acme", transcriptOf(kit), 150));
    // The same chunks with a 16-byte gap after the first audio chunk: offsets
    // move, directory order, contents and flags do not.
    const Superblock sb = Superblock::parse(kit.data()).value();
    auto dirView = chunkAt(kit, sb.dir_offset, UINT64_MAX, ErrorCode::DirPolicyBytes).value();
    auto dir = decodeDirectory(dirView.payloadView(), kit.size(), Zem6ReaderPolicy{}).value();
    Image moved;
    // The superblock takes the first 64 bytes and is copied as it is; finishKit completes the
    // image once the chunks are in place.
    moved.bytes.assign(kit.begin(), kit.begin() + 64);
    for (const auto& e : dir.entries) {
        DirEntry shifted = e;
        // The offset is taken before the bytes are appended, so it points to the start of the
        // chunk in the new image. Copying the padded length keeps the spacing of the chunks that
        // follow.
        shifted.offset = moved.bytes.size();
        moved.bytes.insert(moved.bytes.end(), kit.begin() + std::ptrdiff_t(e.offset),
                           kit.begin() + std::ptrdiff_t(e.offset + paddedChunkBytes(e.length)));
        moved.entries.push_back(shifted);
        // The entry has already been added, so a size of 3 means this is the third chunk. The gap
        // goes in once, and only if that chunk is audio.
        if (e.type == chunk::AUDI && moved.entries.size() == 3) moved.bytes.insert(moved.bytes.end(), 16, 0);
    }
    moved.bytes.insert(moved.bytes.end(), 32, 0);  // footer place
    const Bytes movedKit = finishKit(moved);
    // Fails if no gap was inserted, which would otherwise let the test pass on an unmoved kit.
    ASSERT_NE(movedKit.size(), kit.size());
    // Equal transcripts show that offsets are not part of the signed records, so the old slot can
    // be attached to the moved kit.
    ASSERT_EQ(transcriptOf(movedKit), transcriptOf(kit));
    auto f = openBytes(withSlot(movedKit, slot), policy());
    ASSERT_TRUE(f.ok()) << f.message();
    EXPECT_EQ(f->publisher.publisherClass, 2u);
}

}  // namespace
