// The kit summary reader on kit files written by the tests: the head checks in
// their order, the SUMM overhang, the meta keys, the directory phase only when
// it is needed, and the "⚠ MODIFIED" outcomes of signed kits.
#include "library/scan/ZemSummary.h"

#include "KitFixtures.h"
#include "KitImage.h"
#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"
#include "format/Metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace kv6::fmt;
using namespace kv6::fmt::testing;
using kv6::lib::ReadCounters;
using kv6::lib::readZemSummary;

std::string tempPath(const std::string& name)
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t ? t : "/tmp") + "/" + name;
}

Bytes floats(std::size_t n, double v)
{
    CborWriter w;
    w.beginArray(n);
    for (std::size_t i = 0; i < n; ++i) w.writeFloat(v);
    return w.takeBytes();
}

struct KitSpec {
    std::string description;               // pads MTAD
    KeptKeys summaryKeys;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> histogram;
    std::optional<Bytes> table;            // a PHDM payload
    std::size_t summPadding = 0;           // bytes of an extra kept key
    int previews = 0;
};

Bytes makeKit(const KitSpec& spec, std::uint32_t flags = 0)
{
    MtadRecord mtad;
    if (!spec.description.empty()) mtad.description = spec.description;
    SummRecord summ;
    summ.present = true;
    summ.articulation_histogram = spec.histogram;
    summ.kept_keys = spec.summaryKeys;
    if (spec.summPadding) summ.kept_keys.push_back({30, encodeTextItem(std::string(spec.summPadding, 'p'))});
    std::vector<ImageChunk> chunks{{chunk::MTAD, 0, 0, encodeMtad(mtad).value()},
                                   {chunk::SUMM, 0, 0, encodeSumm(summ).value()}};
    if (spec.table) chunks.push_back({chunk::PHDM, 0, 0, *spec.table});
    for (int i = 0; i < spec.previews; ++i) chunks.push_back({chunk::PRVW, 0, std::uint64_t(10 + i), Bytes(8, 1)});
    return finishKit(layOut(chunks), flags);
}

std::string write(const Bytes& kit, const std::string& name = "kit.zem")
{
    const std::string p = tempPath(name);
    writeBytesFile(p, kit);
    return p;
}

Bytes emptyTable(const std::vector<std::uint64_t>& ids)
{
    std::vector<kv6::physical::ArticulationFingerprint> entries;
    for (auto id : ids) entries.push_back({id, 2, {}, {}});
    return kv6::physical::encodeFingerprintTable(entries.data(), entries.size()).value();
}

Bytes tableCount(std::uint64_t n)
{
    CborWriter w;
    w.beginArray(2);
    w.writeUnsigned(1);
    w.writeUnsigned(n);
    return w.takeBytes();
}

TEST(KitSummary, SizeMagicCrcAndFlagsInOrder)
{
    const Bytes kit = makeKit({});
    // 95 bytes refused before any read, 96 get past the size check.
    {
        auto r = readZemSummary(write(Bytes(kit.begin(), kit.begin() + 95)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.message(), "file is 95 bytes \xE2\x80\x94 smaller than superblock+footer");
        auto r96 = readZemSummary(write(Bytes(kit.begin(), kit.begin() + 96)));
        ASSERT_FALSE(r96);
        EXPECT_EQ(r96.code(), ErrorCode::FileBytesMismatch);
    }
    // A bad magic with a good CRC names the magic; a bad CRC with a good magic the CRC;
    // both bad: the magic first.
    Bytes badMagic = kit;
    badMagic[0] = 'Y';
    writeLe32(badMagic.data() + 60, crc32c(badMagic.data(), 60));
    const std::string path = write(badMagic);
    EXPECT_EQ(readZemSummary(path).message(), "'" + path + "' is not a zem 6 file");
    Bytes badCrc = kit;
    badCrc[60] ^= 1;
    EXPECT_EQ(readZemSummary(write(badCrc)).message(), "superblock crc32c fails");
    badCrc[0] = 'Y';
    EXPECT_EQ(readZemSummary(write(badCrc)).code(), ErrorCode::BadMagic);

    struct Case { std::uint32_t flags; bool ok; };
    for (const Case c : {Case{15, true}, Case{16, false}}) {
        Bytes k = kit;
        editSuperblock(k, [&](Superblock& sb) { sb.flags = c.flags; });
        auto r = readZemSummary(write(k));
        EXPECT_EQ(r.message() == "unknown superblock flag bits", !c.ok) << c.flags;
    }
    Bytes major = kit;
    editSuperblock(major, [](Superblock& sb) { sb.format_major = 2; sb.format_minor = 9; });
    EXPECT_EQ(readZemSummary(write(major)).message(), "format_major 2 is not 1");
    Bytes minor = kit;
    editSuperblock(minor, [](Superblock& sb) { sb.format_minor = 9; });
    EXPECT_TRUE(readZemSummary(write(minor)));
}

TEST(KitSummary, UnsignedKitWithoutTableSkipsTheDirectory)
{
    KitSpec spec;
    spec.previews = 2;
    spec.summaryKeys = {{9, encodeSortedMap({{1, Bytes{0xF9, 0x00, 0x00}},
                                             {2, Bytes{0xF9, 0x3C, 0x00}}})},
                        {10, [] {
                             CborWriter w;
                             w.beginMap(2);
                             w.writeUnsigned(1);
                             w.writeUnsigned(2);
                             w.writeUnsigned(2);
                             w.beginArray(56);
                             for (int i = 0; i < 56; ++i) w.writeFloat(0.5);
                             return w.takeBytes();
                         }()},
                        {11, floats(2, 3.25)}};
    const Bytes kit = makeKit(spec);
    ReadCounters counters{0, 0};
    auto r = readZemSummary(write(kit), &counters);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(counters, (ReadCounters{kit.size(), 1}));
    EXPECT_EQ(r->previewCount, 0);
    EXPECT_EQ(r->verification.label, "USER");
    EXPECT_EQ(r->verification.provenanceKind, 3u);
    EXPECT_TRUE(r->hasSummary);
    ASSERT_TRUE(r->levels);
    EXPECT_EQ(*r->levels, (std::pair<double, double>{0.0, 1.0}));
    EXPECT_FALSE(r->storedDescriptor);  // 56 floats are not a descriptor
    ASSERT_TRUE(r->storedMapPoint);
    EXPECT_EQ(r->storedMapPoint->first, 3.25);

    // With flag bit 1 the directory is read and the previews counted.
    Bytes flagged = makeKit(spec, 2);
    counters = {0, 0};
    auto f = readZemSummary(write(flagged), &counters);
    ASSERT_TRUE(f) << f.message();
    EXPECT_EQ(f->kitFlag1, 1);
    EXPECT_EQ(f->previewCount, 2);
    EXPECT_EQ(counters.second, 2u);
}

TEST(KitSummary, SummOverhangIsCompletedFromTheFile)
{
    KitSpec spec;
    spec.description = std::string(64000, 'd');
    spec.summPadding = 4000;
    spec.summaryKeys = {{11, floats(2, -1.5)}};
    const Bytes kit = makeKit(spec);
    ASSERT_GT(kit.size(), 65536u + 2000);
    ReadCounters counters{0, 0};
    auto r = readZemSummary(write(kit), &counters);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(counters.second, 2u);
    ASSERT_TRUE(r->storedMapPoint);
    EXPECT_EQ(r->storedMapPoint->second, -1.5);

    Bytes cut(kit.begin(), kit.begin() + 65600);
    editSuperblock(cut, [&](Superblock& sb) { sb.file_bytes = cut.size(); });
    auto c = readZemSummary(write(cut, "cut.zem"));
    EXPECT_EQ(c.message(), "SUMM chunk extends past the file");
    EXPECT_EQ(c.code(), ErrorCode::ChunkTruncated);
}

TEST(KitSummary, ArticulationTableIsReadThroughTheDirectory)
{
    KitSpec spec;
    spec.table = emptyTable({2, 5});
    spec.histogram = {{2, 3}, {5, 1}};
    spec.summaryKeys = {{16, tableCount(2)}};
    ReadCounters counters{0, 0};
    auto r = readZemSummary(write(makeKit(spec)), &counters);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(counters.second, 3u);  // head, tail, table
    ASSERT_EQ(r->articulations.size(), 2u);
    EXPECT_EQ(r->articulations[0].name, "Default");
    EXPECT_EQ(r->articulations[1].name, "Articulation 5");

    spec.summaryKeys = {{16, tableCount(3)}};
    EXPECT_EQ(readZemSummary(write(makeKit(spec))).message(), "E8272");
    spec.summaryKeys = {{16, encodeUintItem(2)}};
    EXPECT_EQ(readZemSummary(write(makeKit(spec))).message(), "E8247");
    spec.summaryKeys = {{16, tableCount(2)}};
    spec.table.reset();
    EXPECT_EQ(readZemSummary(write(makeKit(spec))).message(), "E8271");
}

TEST(KitSummary, SignedKitsThatFailReadAsModified)
{
    KitSpec spec;
    spec.table = emptyTable({1});
    spec.histogram = {{1, 1}};
    spec.summaryKeys = {{16, tableCount(1)}};
    const Bytes plain = makeKit(spec);
    auto badHash = [&](std::uint32_t flags) {
        Bytes k = plain;
        editSuperblock(k, [&](Superblock& sb) { sb.flags = flags; sb.dir_hash[0] ^= 0xFF; });
        return k;
    };
    auto s = readZemSummary(write(badHash(kSuperblockSigned)));
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(s->verification.label, "\xE2\x9A\xA0 MODIFIED");
    EXPECT_EQ(s->verification.provenanceKind, 4u);
    EXPECT_EQ(s->verification.signedFile, 1);
    EXPECT_EQ(s->verification.failureCode, ErrorCode::DirHashMismatch);
    EXPECT_EQ(s->verification.failureText, "directory does not hash to dir_hash");
    EXPECT_TRUE(s->articulations.empty());

    auto u = readZemSummary(write(badHash(0)));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.message(), "directory does not hash to dir_hash");

    // The directory ends at the footer: no signature slot.
    Bytes noSlot = plain;
    editSuperblock(noSlot, [&](Superblock& sb) { sb.flags = kSuperblockSigned; });
    auto m = readZemSummary(write(noSlot));
    ASSERT_TRUE(m) << m.message();
    EXPECT_EQ(m->verification.failureCode, ErrorCode::SignMissing);
    EXPECT_EQ(m->articulations.size(), 1u);
    EXPECT_EQ(m->verification.label, "\xE2\x9A\xA0 MODIFIED");

    // A directory pointer past the file cannot wrap into range.
    Bytes wild = plain;
    editSuperblock(wild, [&](Superblock& sb) { sb.flags = kSuperblockSigned; sb.dir_offset = ~std::uint64_t(0) - 8; });
    auto w = readZemSummary(write(wild));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->verification.failureCode, ErrorCode::BadFooter);
}

TEST(KitSummary, MutatedKitsNeverCrash)
{
    KitSpec spec;
    spec.table = emptyTable({1, 2});
    spec.histogram = {{1, 1}, {2, 1}};
    spec.summaryKeys = {{16, tableCount(2)}, {11, floats(2, 1.0)}};
    const Bytes kit = makeKit(spec, kSuperblockSigned);
    const std::string path = tempPath("mutant.zem");
    for (std::size_t n = 0; n <= kit.size(); ++n) {  // every truncation
        writeBytesFile(path, Bytes(kit.begin(), kit.begin() + std::ptrdiff_t(n)));
        (void)readZemSummary(path);
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        Bytes k = kit;
        seed = seed * 1103515245u + 12345u;
        k[(seed >> 8) % k.size()] ^= std::uint8_t(1u << ((seed >> 4) % 8));
        writeBytesFile(path, k);
        (void)readZemSummary(path);
    }
}

}  // namespace
