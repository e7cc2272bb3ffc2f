// Pack archives installed into a temporary library with real kits: new members linked in,
// identical ones counted, conflicting, unverified, short, long and linked ones refused,
// and the library byte-identical after every refusal.
#include "services/store/ZipArchive.h"

#include "services/store/InstallStaging.h"

#include "StoreFiles.h"
#include "ZipFixture.h"
#include "StoreKits.h"

#include <gtest/gtest.h>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

// Builds small ZIP archives in memory, writes them to a scratch folder and runs extractZipArchive
// on them against a real directory. A test describes its members, extracts, then compares the
// error text, the list of installed paths and a text fingerprint of the library taken before and
// after. The plain tests go through Fixture::install; the ones that patch archive bytes or want an
// install report call the extraction directly. The fingerprint leaves out the .kv6-install staging
// folder, so what should remain or vanish there is checked by separate lines.
test::ZipEntrySpec member(std::string name, std::string data, std::uint16_t method = 0)
{
    test::ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

// Gives one line per entry below dir: its path, then a mark for a link or the SHA-256 of a regular
// file. Two results are compared as whole strings, so an added, removed or changed file shows up.
// The iteration order is unspecified, which is enough for comparing a directory with itself. A
// missing dir gives an empty string.
std::string tree(const fs::path& dir)
{
    std::string out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // The search is over the whole path, so it drops the staging folder itself and whatever
        // lies below it. That folder stays behind after a successful install and would otherwise
        // make the fingerprint differ.
        if (e.path().string().find(".kv6-install") != std::string::npos)
            continue;
        out += e.path().string();
        // The link test has to come first: is_regular_file follows links, so a link to a file
        // would be hashed as if it were that file. A directory matches neither branch and adds its
        // path alone.
        if (e.is_symlink())
            out += " -> link";
        else if (e.is_regular_file())
            out += ":" + test::sha256Text(test::readWhole(e.path()));
        out += "\n";
    }
    return out;
}

// One scratch folder with the library and two different kits in it. The library path is built from
// dir, so dir must stay declared before it.
struct Fixture {
    fs::path dir = test::storeScratch();
    fs::path library = dir / "Library";
    std::string kick = test::storeKitBytes(0.4), snare = test::storeKitBytes(0.7);

    // Overwrites pack.zip with the archive built from spec and extracts it into the library. The
    // list is new for this call and is copied to the caller on failure too, so counts do not add
    // up over several calls.
    bool install(const test::ZipSpec& spec, std::string& error, std::vector<std::string>* installed = nullptr,
                 const PackManifest& manifest = {}, std::atomic<bool>* cancel = nullptr)
    {
        test::writeWhole(dir / "pack.zip", test::makeZip(spec));
        std::vector<std::string> list;
        const bool ok = extractZipArchive((dir / "pack.zip").string(), library.string(), manifest, cancel, list, error);
        if (installed != nullptr)
            *installed = list;
        return ok;
    }
};

TEST(ArchiveInstall, NewAndIdenticalMembers)
{
    Fixture f;
    fs::create_directories(f.library);
    test::ZipSpec spec;
    // Method 0 is a stored member and method 8 a deflated one, so both ways of reading data are
    // run.
    spec.entries = {member("Kick.zem", f.kick), member("Snare.zem", f.snare, 8)};
    std::string error;
    std::vector<std::string> installed;
    ASSERT_TRUE(f.install(spec, error, &installed)) << error;
    EXPECT_EQ(installed, (std::vector<std::string>{(f.library / "Kick.zem").string(), (f.library / "Snare.zem").string()}));
    EXPECT_EQ(test::readWhole(f.library / "Kick.zem"), f.kick);
    EXPECT_EQ(test::readWhole(f.library / "Snare.zem"), f.snare);
    // The temporary member file must be gone after success, while the owner note in the same
    // folder stays.
    EXPECT_FALSE(fs::exists(f.library / ".kv6-install" / "member.bin"));
    EXPECT_TRUE(fs::exists(f.library / ".kv6-install" / "owner.txt"));

    // Again: identical files count as installed and nothing changes.
    const std::string before = tree(f.library);
    ASSERT_TRUE(f.install(spec, error, &installed)) << error;
    EXPECT_EQ(installed.size(), 2u);
    EXPECT_EQ(tree(f.library), before);
    EXPECT_FALSE(fs::exists(f.library / ".kv6-install" / "member.bin"));
}

TEST(ArchiveInstall, RefusalsLeaveTheLibraryAlone)
{
    Fixture f;
    fs::create_directories(f.library);
    test::writeWhole(f.library / "Kick.zem", "the user's own kick");
    fs::create_directories(f.dir / "outside");
    test::writeWhole(f.dir / "outside" / "Tom.zem", "elsewhere");
    fs::create_symlink(f.dir / "outside" / "Tom.zem", f.library / "Tom.zem");
    std::string corrupt = f.snare;
    // One flipped bit in the middle keeps the length right, so size checks pass and the content
    // check has to catch it.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x40);
    // Declares the full kit size but carries 1000 bytes, so the data ends before the declared
    // count is reached. The long member below is the reverse: it carries four bytes more than it
    // declares.
    test::ZipEntrySpec shortMember = member("Short.zem", f.snare.substr(0, 1000));
    shortMember.declaredSize = static_cast<std::uint32_t>(f.snare.size());
    test::ZipEntrySpec longMember = member("Long.zem", f.snare + "tail");
    longMember.declaredSize = static_cast<std::uint32_t>(f.snare.size());
    // The members carry no data but declare 512 MiB apiece: 20000 * 536870912 is 10737418240000
    // bytes, nearly 10 TiB. The row relies on the scratch volume having less than that free.
    std::vector<test::ZipEntrySpec> bomb;
    for (int i = 0; i < 20000; ++i) {
        test::ZipEntrySpec e = member("b" + std::to_string(i) + ".zem", "");
        e.declaredSize = 536870912;
        bomb.push_back(e);
    }
    PackManifest included;
    included.packId = kIncludedLibraryPackId;
    included.folder = "Zem Files";
    included.version = "1";

    struct Row {
        const char* what;
        std::vector<test::ZipEntrySpec> entries;
        std::string error;
        PackManifest manifest;
    };
    // The expected error differs by cause, so a row also fails when the archive is refused for
    // another reason than the one it was built for.
    const std::vector<Row> rows = {
        {"a differing file at the name", {member("Kick.zem", f.kick)}, "an existing user file conflicts with this library", {}},
        {"not a kit", {member("Noise.zem", std::string(5000, 'n'))}, "archive member failed checksum or ZEM verification", {}},
        {"a corrupt audio chunk", {member("Snare.zem", corrupt)}, "archive member failed checksum or ZEM verification", {}},
        {"fewer bytes than declared", {shortMember}, "archive member was interrupted or could not be staged", {}},
        {"more bytes than declared", {longMember}, "archive member exceeds its declared size", {}},
        {"a link at the name", {member("Tom.zem", f.kick)}, "install path contains a link", {}},
        {"more than the volume holds", bomb, "not enough free space to install this library", {}},
        {"an included kit in place of a link", {member("Zem Files/Tom.zem", f.kick)}, "install path contains a link",
         [&] {
             // The copy gets an inventory whose size and digest match the kit, so the member
             // itself is acceptable and the link at its target is the reason left to refuse it.
             // The archive's "Zem Files/Tom.zem" corresponds to "Tom.zem" in the inventory.
             PackManifest m = included;
             m.installedFiles = {{"Tom.zem", f.kick.size(), test::sha256Text(f.kick), {}}};
             return m;
         }()},
    };
    // Taken once for the whole table: a file left behind by one row also fails the rows after it.
    const std::string before = tree(f.library);
    for (const Row& row : rows) {
        test::ZipSpec spec;
        spec.entries = row.entries;
        std::string error;
        EXPECT_FALSE(f.install(spec, error, nullptr, row.manifest)) << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(tree(f.library), before) << row.what;
        // The fingerprint marks a link without reading its target, so a write through Tom.zem into
        // the outside folder would not show there.
        EXPECT_EQ(test::readWhole(f.dir / "outside" / "Tom.zem"), "elsewhere") << row.what;
    }

    // A cancel before the first member: nothing happens.
    test::ZipSpec spec;
    spec.entries = {member("New.zem", f.kick)};
    std::atomic<bool> stop{true};
    std::string error;
    EXPECT_FALSE(f.install(spec, error, nullptr, {}, &stop));
    EXPECT_EQ(error, "download stopped");
    EXPECT_EQ(tree(f.library), before);
}

// Archives whose directory passes but whose data lies: a local header that disagrees with
// the central directory, and a member whose data runs past the end of the archive.
TEST(ArchiveInstall, LyingLocalHeadersAndData)
{
    Fixture f;
    fs::create_directories(f.library);
    test::ZipSpec spec;
    spec.entries = {member("Kick.zem", f.kick)};
    const std::string good = test::makeZip(spec);
    // Writes v at offset at, lowest byte first, as ZIP stores its numbers: 100000000 is 0x05F5E100
    // and becomes 00 E1 F5 05.
    const auto put32 = [](std::string& z, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Counts back from the end of the archive: 22 bytes of end record, 46 bytes of fixed central
    // header and the 8 bytes of the name, 76 in total. This holds for a single entry without extra
    // fields or comments.
    const std::size_t central = good.size() - 22 - 46 - std::string("Kick.zem").size();
    std::string shifted = good;
    // The archive starts with the local header, whose name length is at offset 26. It goes from 8
    // to 11, so data located by that length would start three bytes late.
    shifted[26] = static_cast<char>(shifted[26] + 3);  // the local name is 3 bytes longer than it is
    std::string pastEnd = good;
    // Both sizes get the same value, as they must agree for a stored member. The local header
    // keeps the true sizes.
    put32(pastEnd, central + 20, 100000000);  // compressed and uncompressed sizes far beyond the file
    put32(pastEnd, central + 24, 100000000);
    const struct {
        const char* what;
        std::string zip;
        std::string error;
    } rows[] = {
        {"a local header that disagrees", shifted, "archive member failed checksum or ZEM verification"},
        {"data past the archive", pastEnd, "archive member was interrupted or could not be staged"},
    };
    const std::string before = tree(f.library);
    for (const auto& row : rows) {
        test::writeWhole(f.dir / "lying.zip", row.zip);
        std::vector<std::string> installed;
        std::string error;
        // Called directly because Fixture::install builds its archive from a spec and could not
        // carry the patched bytes.
        EXPECT_FALSE(extractZipArchive((f.dir / "lying.zip").string(), f.library.string(), {}, nullptr, installed, error))
            << row.what;
        EXPECT_EQ(error, row.error) << row.what;
        EXPECT_EQ(tree(f.library), before) << row.what;
    }
}

// The included library: a new kit in a new subfolder, a previous official version updated
// durably, a user's edit kept, a current kit left alone; a second run changes nothing.
TEST(ArchiveInstall, IncludedLibraryUpdate)
{
    Fixture f;
    // V is the earlier official kit, F the one this library version brings, and E matches neither,
    // so it stands for a user's edit.
    const std::string V = test::storeKitBytes(0.2), F = test::storeKitBytes(0.5), E = test::storeKitBytes(0.8);
    f.library = f.dir / "Zem Files";
    fs::create_directories(f.library);
    test::writeWhole(f.library / "B.zem", V);
    test::writeWhole(f.library / "C.zem", E);
    test::writeWhole(f.library / "D.zem", F);
    PackManifest m;
    m.packId = kIncludedLibraryPackId;
    m.folder = "Zem Files";
    m.version = "2";
    // This size and digest do not describe lib.zip. The extraction succeeds all the same, so it
    // does not compare the archive with them.
    m.files = {{"Lib.zip", 1, std::string(64, 'a')}};
    const PreviousVersion previous{V.size(), test::sha256Text(V)};
    // An inventory entry holds path, size, digest and the earlier versions that may be replaced.
    // New.zem is absent and gets installed; B.zem holds V, a listed earlier version, and is
    // updated; C.zem holds E, which is neither F nor V, and is kept; D.zem already holds F.
    m.installedFiles = {{"Sub/New.zem", f.kick.size(), test::sha256Text(f.kick), {}},
                        {"B.zem", F.size(), test::sha256Text(F), {previous}},
                        {"C.zem", F.size(), test::sha256Text(F), {previous}},
                        {"D.zem", F.size(), test::sha256Text(F), {}}};
    test::ZipSpec spec;
    // The leading folder is dropped on install: "Zem Files/Sub/New.zem" lands at Sub/New.zem below
    // the library, not in a second "Zem Files".
    spec.entries = {test::zipFolder("Zem Files/"), test::zipFolder("Zem Files/Sub/"), member("Zem Files/Sub/New.zem", f.kick),
                    member("Zem Files/B.zem", F, 8), member("Zem Files/C.zem", F), member("Zem Files/D.zem", F)};
    test::writeWhole(f.dir / "lib.zip", test::makeZip(spec));

    std::vector<std::string> installed;
    std::string error;
    InstallReport report;
    ASSERT_TRUE(extractZipArchive((f.dir / "lib.zip").string(), f.library.string(), m, nullptr, installed, error, &report))
        << error;
    const auto at = [&](const char* name) { return (f.library / name).string(); };
    // The order is that of the archive. D.zem counts although nothing was written; C.zem is
    // missing because a kept edit goes to the report instead.
    EXPECT_EQ(installed, (std::vector<std::string>{at("Sub/New.zem"), at("B.zem"), at("D.zem")}));
    EXPECT_EQ(test::readWhole(f.library / "Sub" / "New.zem"), f.kick);
    EXPECT_EQ(test::readWhole(f.library / "B.zem"), F);
    EXPECT_EQ(test::readWhole(f.library / "C.zem"), E);  // the edit stays
    EXPECT_EQ(test::readWhole(f.library / "D.zem"), F);
    ASSERT_EQ(report.preservedFiles.size(), 1u);
    EXPECT_EQ(report.preservedFiles[0].relativePath, "C.zem");
    // The digest reported is that of the user's bytes, not of the official kit.
    EXPECT_EQ(report.preservedFiles[0].sha256, test::sha256Text(E));
    ASSERT_EQ(report.completedUpdates.size(), 1u);
    EXPECT_EQ(report.completedUpdates[0].targetPath, at("B.zem"));
    // The update record is looked up by the same inventory entry, index 1 for B.zem, and the
    // earlier version it replaced. The old bytes stay there as original.bin, while the two working
    // files of the exchange must be gone.
    const fs::path record = updateRecordFolder(juce::File(juce::String((f.library / ".kv6-install").string())),
                                               m.installedFiles[1], previous)
                                .getFullPathName()
                                .toStdString();
    EXPECT_EQ(report.completedUpdates[0].retainedPath, (record / "original.bin").string());
    EXPECT_EQ(test::readWhole(record / "original.bin"), V);
    EXPECT_FALSE(fs::exists(record / "displaced.bin"));
    EXPECT_FALSE(fs::exists(record / "replacement.bin"));

    const std::string before = tree(f.library);
    // Cleared so that the three paths counted below come from this run: New.zem, B.zem, which now
    // holds F, and D.zem. The report is handed in as it stands, and must still list one kept file,
    // not two.
    installed.clear();
    ASSERT_TRUE(extractZipArchive((f.dir / "lib.zip").string(), f.library.string(), m, nullptr, installed, error, &report))
        << error;
    EXPECT_EQ(installed.size(), 3u);
    EXPECT_EQ(report.preservedFiles.size(), 1u);
    EXPECT_EQ(tree(f.library), before);

    // A user file that is no kit where an official kit belongs is refused and left alone.
    test::writeWhole(f.library / "D.zem", "my notes");
    // C.zem was kept because it is a valid kit with other content. Text that is no kit fails the
    // whole install instead.
    EXPECT_FALSE(extractZipArchive((f.dir / "lib.zip").string(), f.library.string(), m, nullptr, installed, error, &report));
    EXPECT_EQ(error, "an existing file conflicts with this library and is not a valid ZEM");
    EXPECT_EQ(test::readWhole(f.library / "D.zem"), "my notes");
}

}  // namespace
}  // namespace kv6::core::store
