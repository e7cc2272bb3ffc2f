/*
 * Exercises the reading of legacy kits at each stage: the decoder for FLAC payloads, the slot that
 * holds a decoder, the checks on one sample record, conversion to a Zem6 model, recognition of
 * format tags, and the tail reader used from several threads. Kits come from LegacyBuilder, which
 * fills in the records directly, because parseLegacyZem refuses the file layout itself. The
 * builder also keeps the packed PCM from packedTone, so decoded, converted and streamed audio can
 * be compared with what went in. Sample indexes count from 0 in calls, while error messages count
 * from 1.
 */
#include "format/instruments/Legacy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "format/FlacPayload.h"
#include "format/Metadata.h"
#include "format/Payload.h"
#include "format/PcmConversion.h"
#include "format/Reader.h"
#include "KitPcm.h"
#include "runtime/Checksums.h"
#include "support/TestEnv.h"

namespace kv6::fmt {
namespace {

// Returns interleaved samples: 32 bits means float, other depths are signed little-endian
// integers. Channel c runs at c + 1 times the base frequency, so swapped or duplicated channels do
// not compare equal.
Bytes packedTone(std::uint32_t bits, std::uint32_t channels, std::uint64_t frames, double amp)
{
    Bytes out;
    for (std::uint64_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            const double v = amp * std::sin(0.01 * static_cast<double>(i) * (c + 1));
            if (bits == 32) {
                const auto f = static_cast<float>(v);
                std::uint8_t b[4];
                std::memcpy(b, &f, 4);
                out.insert(out.end(), b, b + 4);
            } else {
                // Full scale is the largest positive value, 32767 at 16 bits, so a negative peak
                // mirrors the positive one and the lowest code is not used.
                const auto q = static_cast<std::int32_t>(std::lround(v * ((1 << (bits - 1)) - 1)));
                // The low byte goes first. Going through unsigned keeps the two's complement
                // pattern: -2 at 16 bits becomes FE FF.
                for (std::uint32_t k = 0; k < bits / 8; ++k)
                    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(q) >> (8 * k)) & 0xFF));
            }
        }
    return out;
}

// A legacy kit built in memory: the tag, a header, then each payload in turn.
struct LegacyBuilder {
    zem::LegacyZem kit;
    Bytes bytes;
    std::vector<Bytes> pcm;  // what each sample decodes to

    // Pads the 8-byte tag to a 64-byte header, so the first payload starts at offset 64. The
    // non-zero filler lets a test see whether the header is carried over byte for byte.
    LegacyBuilder()
    {
        const std::string tag = "Zem_v4.0";
        bytes.assign(tag.begin(), tag.end());
        bytes.resize(64, 0xA5);
        kit.formatTag = tag;
        kit.v4Layout = true;
        kit.header.assign(bytes.begin(), bytes.end());
    }

    // Appends a payload and its record. Tests change the record through the returned reference
    // before the next add, because a growing vector would leave that reference dangling.
    zem::LegacySample& add(std::uint8_t bits, bool stereo, std::uint64_t frames, bool flac, std::int32_t group = 1)
    {
        zem::LegacySample s;
        s.bits = bits;
        s.stereo = stereo ? 1 : 0;
        s.sampleRate = 44100;
        const std::uint32_t ch = stereo ? 2 : 1;
        // Values are counted over all channels: 3000 stereo frames give 6000.
        s.valueCount = static_cast<std::int32_t>(frames * ch);
        s.dynamicGroup = group;
        // The amplitude grows with the sample index (0.5, 0.6, 0.7), so audio taken from the wrong
        // record does not match.
        auto p = packedTone(bits, ch, frames, 0.5 + 0.1 * static_cast<double>(pcm.size()));
        // Must be read before the payload is appended, while the size of bytes is still the start
        // of the new payload.
        s.payloadOffset = bytes.size();
        // The decoded size, for FLAC too; the length of the encoded stream goes in blobSize.
        s.payloadSize = p.size();
        s.codec = flac ? 1 : 0;
        if (flac) {
            auto stream = encodeFlacPayload(p.data(), p.size(), bits, ch, 44100, frames);
            EXPECT_TRUE(stream.ok()) << stream.message();
            s.blobSize = stream->size();
            // The checksum covers the encoded stream, not the PCM, so it can be checked before
            // decoding.
            s.storedCrc = crc32Ieee(stream->data(), stream->size());
            bytes.insert(bytes.end(), stream->begin(), stream->end());
        } else {
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        pcm.push_back(std::move(p));
        kit.samples.push_back(s);
        return kit.samples.back();
    }

    // Call after the last add: the size, the hash and the shared copy of the bytes are all taken
    // here and do not follow later changes to the builder.
    zem::LegacyZem done()
    {
        kit.fileSize = bytes.size();
        kit.fileHash = blake2b128(bytes.data(), bytes.size());
        kit.dynamicCount = 2;
        kit.data = std::make_shared<const Bytes>(bytes);
        return kit;
    }
};

TEST(Zem4FlacBlobDecoder, CrcCheckThenDecode)
{
    const auto pcm = packedTone(16, 2, 5000, 0.5);
    auto stream = encodeFlacPayload(pcm.data(), pcm.size(), 16, 2, 44100, 5000);
    ASSERT_TRUE(stream.ok());
    const auto decode = makeZem4FlacBlobDecoder();
    // The 10000 is the value count, 5000 frames times 2 channels, and the last field is the sample
    // number that error messages quote.
    zem::Zem4Blob blob {stream->data(), stream->size(), 16, 2, 44100, 10000, crc32Ieee(stream->data(), stream->size()), 3};
    auto good = decode(blob);
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.pcm, pcm);

    blob.storedCrc = 0;  // the record has none: nothing to compare
    EXPECT_EQ(decode(blob).error, "");

    blob.storedCrc = 0x12345678;
    char expected[128];
    // The computed half is formatted here with eight padded digits, so a checksum with leading
    // zeros still matches the text.
    std::snprintf(expected, sizeof expected,
                  "sample 3: v4 payload CRC-32/IEEE mismatch (stored 0x12345678, computed 0x%08X)",
                  crc32Ieee(stream->data(), stream->size()));
    const auto bad = decode(blob);
    EXPECT_EQ(bad.error, expected);
    EXPECT_TRUE(bad.pcm.empty());

    // With no stored checksum to compare, the next two cases get as far as the value count checks.
    blob.storedCrc = 0;
    blob.valueCount = 9999;
    EXPECT_EQ(decode(blob).error, "sample 3: v4 value count 9999 is not a multiple of 2 channels");
    blob.valueCount = 8000;  // the stream holds 5000 frames, not 4000
    EXPECT_NE(decode(blob).error, "");
}

TEST(LegacyBlobDecoderSlot, InstalledOnceAndReadSafely)
{
    // The slot is shared by the process, so this holds only while nothing that ran earlier has
    // left a decoder in it.
    EXPECT_FALSE(static_cast<bool>(legacyBlobDecoder()));
    EXPECT_TRUE(installLegacyBlobDecoderIfEmpty(makeZem4FlacBlobDecoder()));
    EXPECT_FALSE(installLegacyBlobDecoderIfEmpty(makeZem4FlacBlobDecoder()));
    EXPECT_TRUE(static_cast<bool>(legacyBlobDecoder()));
    // Unlike the install call, set replaces whatever is there; an empty decoder clears the slot
    // for later tests.
    setLegacyBlobDecoder({});
    EXPECT_FALSE(static_cast<bool>(legacyBlobDecoder()));
}

TEST(LegacySamplePcm, RecordChecks)
{
    LegacyBuilder b;
    b.add(16, false, 1000, false);
    b.add(24, true, 3000, true);
    auto kit = b.done();
    const auto decode = makeZem4FlacBlobDecoder();
    EXPECT_EQ(*legacySamplePcm(kit, 0, decode), b.pcm[0]);
    EXPECT_EQ(*legacySamplePcm(kit, 1, decode), b.pcm[1]);

    // An empty decoder matters only for FLAC records.
    auto noDecoder = legacySamplePcm(kit, 1, {});
    EXPECT_EQ(noDecoder.message(), "sample 2: no decoder for v4 FLAC payloads");

    // Each case below spoils one field in a fresh copy, so the message can come from that field
    // alone.
    auto wrongSize = kit;
    wrongSize.samples[1].payloadSize += 6;  // the record claims one frame more than the blob holds
    EXPECT_EQ(legacySamplePcm(wrongSize, 1, decode).message(),
              "sample 2: v4 payload decoded to 18000 bytes; the record stores 18006");

    auto outside = kit;
    // Only 10 bytes remain from this offset, while the record asks for 2000.
    outside.samples[0].payloadOffset = kit.fileSize - 10;
    EXPECT_EQ(legacySamplePcm(outside, 0, decode).message(),
              "sample 1: payload at offset " + std::to_string(kit.fileSize - 10) +
                  " (2000 bytes) lies outside the file (" + std::to_string(kit.fileSize) + " bytes)");

    auto shortRaw = kit;
    // 1001 values of 2 bytes need 2002 bytes, 2 more than the payload has.
    shortRaw.samples[0].valueCount = 1001;
    EXPECT_EQ(legacySamplePcm(shortRaw, 0, decode).message(),
              "sample 1: payload holds 2000 bytes; 1001 values of 16 bits need 2002");

    auto badBits = kit;
    badBits.samples[0].bits = 12;
    EXPECT_EQ(legacySamplePcm(badBits, 0, decode).message(), "sample 1: unsupported bit depth 12");
}

TEST(LegacyToZem6, ConvertsRecordsIntoAVerifiedKit)
{
    LegacyBuilder b;
    b.add(16, false, 20000, false, 5);  // 453 ms: longer than the 250 ms head
    auto& flac = b.add(24, true, 4000, true, 2);
    flac.articulation = 2;
    auto& room = b.add(32, false, 3000, false, 5);
    room.roomSlot = 1;
    room.aux17 = 1;
    room.articulation = 40;
    auto kit = b.done();

    LegacyConvertOptions options;
    const auto decode = makeZem4FlacBlobDecoder();
    // The options hold a pointer, so decode has to outlive the conversion.
    options.decoder = &decode;
    options.split = true;
    // The instrument name comes from the file name, without folder and extension.
    auto conv = legacyToZem6(kit, "/old/kits/Vintage Snare.zem", options);
    ASSERT_TRUE(conv.ok) << conv.message;
    const auto& m = conv.model;
    EXPECT_EQ(m.mtad.instrument_name, "Vintage Snare");
    EXPECT_EQ(m.mtad.drum_type, "snare");
    ASSERT_TRUE(m.mtad.legacy.has_value());
    EXPECT_EQ(std::string(m.mtad.legacy->source_format.begin(), m.mtad.legacy->source_format.end()), "Zem_v4.0");
    EXPECT_EQ(m.mtad.legacy->orig_file_hash, kit.fileHash);
    ASSERT_TRUE(m.lgcy.has_value());
    EXPECT_EQ(std::string(m.lgcy->source_format.begin(), m.lgcy->source_format.end()), "Zem_v4.0");
    EXPECT_EQ(m.lgcy->source_header, kit.header);
    EXPECT_EQ(m.lgcy->source_file_blake2b128, kit.fileHash);
    EXPECT_FALSE(m.lgcy->notes.empty());  // renumbered groups, the articulation stored as 0, the room link

    ASSERT_EQ(m.samples.size(), 3u);
    // Groups are renumbered by rank without gaps, so the records' 5, 2, 5 become bands 2, 1, 2.
    EXPECT_EQ(m.samples[0].band, 2u);  // groups {2, 5} become {1, 2}
    EXPECT_EQ(m.samples[1].band, 1u);
    EXPECT_EQ(m.samples[1].articulation, 2u);
    // Articulation 40 is not kept and becomes 0, whereas the 2 above passes through.
    EXPECT_EQ(m.samples[2].articulation, 0u);
    EXPECT_EQ(m.samples[2].layer, 2u);
    EXPECT_EQ(m.samples[2].aux17, true);
    // Split at 250 ms: 11025 head frames, the tail starts there.
    EXPECT_EQ(m.samples[0].head_frames, 11025u);
    EXPECT_TRUE(m.samples[0].audt_uid.has_value());
    EXPECT_FALSE(m.samples[1].audt_uid.has_value());  // 4000 frames fit in the head
    EXPECT_EQ(m.samples[1].codec, 1u);
    EXPECT_EQ(m.samples[2].codec, 0u);  // 32-bit float stays raw

    Zem6WriteOptions write;
    write.legacyMark = true;
    auto bytes = writeZem6ToBytes(m, conv.blobs, write);
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    // Going through a real file and reading each row back shows that head and tail join again:
    // sample 0 must return all 20000 frames, not just the 11025 in its head.
    const auto path = kv6::test::makeTempDir() + "/converted.zem";
    kv6::test::writeFile(path, std::string(bytes->begin(), bytes->end()));
    auto file = Zem6File::open(path);
    ASSERT_TRUE(file.ok()) << file.message();
    for (std::size_t i = 0; i < 3; ++i) {
        const auto pcm = test::kitRowPcm(*file, file->model.samples[i]);
        EXPECT_EQ(pcm, b.pcm[i]) << "sample " << i;
    }
}

TEST(LegacyToZem6, RefusesWhatCannotBeDecoded)
{
    LegacyBuilder b;
    b.add(16, false, 1000, false);
    auto& s = b.add(16, true, 1000, true);
    // One flipped bit in the second record is enough to refuse the whole kit, although the first
    // sample is sound.
    s.storedCrc ^= 1;
    auto kit = b.done();
    const auto decode = makeZem4FlacBlobDecoder();
    LegacyConvertOptions options;
    options.decoder = &decode;
    auto conv = legacyToZem6(kit, "/k.zem", options);
    EXPECT_FALSE(conv.ok);
    // Searching backwards from position 0 makes this a prefix test, which leaves out the checksum
    // digits.
    EXPECT_EQ(conv.message.rfind("sample 2: v4 payload CRC-32/IEEE mismatch (stored 0x", 0), 0u);

    zem::LegacyZem empty;
    EXPECT_EQ(legacyToZem6(empty, "/k.zem").message, "legacy kit has no samples");
}

TEST(ParseLegacyZem, RecognisesTagsAndRefusesTheLayout)
{
    const auto dir = kv6::test::makeTempDir();
    kv6::test::writeFile(dir + "/v4.zem", "Zem_v4.0" + std::string(100, '\0'));
    kv6::test::writeFile(dir + "/v33.zem", "Zem_v3.3" + std::string(100, '\0'));
    kv6::test::writeFile(dir + "/z6.zem", std::string("ZEM6\r\n\x1A\n", 8) + std::string(100, '\0'));
    kv6::test::writeFile(dir + "/other.zem", "RIFFxxxxWAVE");
    kv6::test::writeFile(dir + "/short.zem", "Zem_v");
    // The last row names a file that is not written above. The v4.zem row has to stay first, since
    // the import check below reads cases[0].
    const struct {
        std::string file, message;
    } cases[] = {
        {"v4.zem", "legacy read refused: the layout of Zem_v4.0 kit files is not supported in this build"},
        {"v33.zem", "legacy read refused: the layout of Zem_v3.3 kit files is not supported in this build"},
        {"z6.zem", "legacy read refused: " + dir + "/z6.zem is a Zem6 kit, not a legacy kit"},
        {"other.zem", "legacy read refused: " + dir + "/other.zem does not start with a known legacy format tag"},
        {"short.zem", "legacy read refused: " + dir + "/short.zem is shorter than a format tag"},
        {"none.zem", "legacy read refused: cannot open " + dir + "/none.zem"},
    };
    for (const auto& c : cases) {
        // The length is checked before the tag: 5 bytes are too short for a tag, while the 12 of
        // other.zem are enough to be compared and rejected.
        const auto r = parseLegacyZem(dir + "/" + c.file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    const auto imported = importLegacyZemFile(dir + "/v4.zem");
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.message(), cases[0].message);
    EXPECT_TRUE(isLegacyFormatTag("Zem_v3.5"));
    EXPECT_FALSE(isLegacyFormatTag("Zem_v3.6"));
}

TEST(LegacyTailReader, ReadsRawAndFlacSamplesFromAnyThread)
{
    LegacyBuilder b;
    b.add(16, false, 3000, false);
    b.add(24, true, 5000, true);
    auto& broken = b.add(16, false, 100, true);
    // The reader can still be built with this record; the bad checksum shows only when the sample
    // is read.
    broken.storedCrc ^= 0xFF;
    auto kit = std::make_shared<const zem::LegacyZem>(b.done());
    LegacyTailReader reader(kit, makeZem4FlacBlobDecoder());
    EXPECT_EQ(reader.frames(0), 3000u);
    EXPECT_EQ(reader.channels(1), 2u);
    // An index past the last sample gives 0 frames.
    EXPECT_EQ(reader.frames(9), 0u);

    std::vector<float> expected(10000);
    packedPcmToFloat(b.pcm[1].data(), b.pcm[1].size(), 24, 10000, expected.data());

    std::vector<std::thread> threads;
    // Threads only count differences; the main thread checks the total after the joins.
    std::atomic<int> mismatches {0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<float> l(700), r(700);
            float* ch[2] = {l.data(), r.data()};
            // The threads start 13 frames apart, so their reads overlap without lining up. The
            // last block is short: thread 0 reads at 4900 and gets 100 frames.
            for (std::uint64_t f = static_cast<std::uint64_t>(t) * 13; f < 5000; f += 700) {
                const auto res = reader.read(1, f, 700, ch, 2);
                const auto n = std::min<std::uint64_t>(700, 5000 - f);
                if (res.status != stream::TailReadStatus::Ok || res.frames != n) {
                    ++mismatches;
                    continue;
                }
                for (std::uint64_t k = 0; k < n; ++k)
                    if (l[k] != expected[(f + k) * 2] || r[k] != expected[(f + k) * 2 + 1])
                        ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);

    std::vector<float> mono(10);
    float* one[1] = {mono.data()};
    auto res = reader.read(0, 2995, 10, one, 1);  // cut short at the end
    EXPECT_EQ(res.status, stream::TailReadStatus::Ok);
    EXPECT_EQ(res.frames, 5u);
    // The cast to 16 bits restores the sign after the two bytes are joined, and 32767 is the scale
    // packedTone used.
    EXPECT_FLOAT_EQ(mono[0], static_cast<float>(static_cast<std::int16_t>(b.pcm[0][2995 * 2] | (b.pcm[0][2995 * 2 + 1] << 8))) / 32767.0f);
    // Starting exactly at the end is out of range, not an Ok read of 0 frames.
    EXPECT_EQ(reader.read(0, 3000, 10, one, 1).status, stream::TailReadStatus::OutOfRange);
    res = reader.read(2, 0, 10, one, 1);
    EXPECT_EQ(res.status, stream::TailReadStatus::Failed);
    EXPECT_EQ(res.frames, 0u);
    EXPECT_NE(reader.lastError().find("CRC-32/IEEE mismatch"), std::string::npos);
}

}  // namespace
}  // namespace kv6::fmt
