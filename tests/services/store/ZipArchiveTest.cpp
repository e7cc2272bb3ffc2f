// The archive checks before anything is unpacked: the classic ZIP form, the entry types
// and names, pack and included-library rules, as one table of crafted archives. The
// fixture writer's own output is read back by Python's zipfile.
#include "services/store/ZipArchive.h"

#include "StoreFiles.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;
using test::ZipEntrySpec;
using test::ZipSpec;

// Method 0 stores the data and 8 deflates it. The name is not checked, so rows also use this for
// names that must be refused.
ZipEntrySpec kit(std::string name, std::string data = "kit bytes", std::uint16_t method = 0)
{
    ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

// The entry claims `size` bytes but carries none, so the size limit can be tested at 512 MiB
// without writing such a file.
ZipEntrySpec declared(std::string name, std::uint32_t size)
{
    ZipEntrySpec e = kit(std::move(name), "");
    e.declaredSize = size;
    return e;
}

// Works on its own copy and returns it, so a change can sit inside a table row. The parameter is a
// plain function pointer, so the lambda must not capture anything.
ZipEntrySpec with(ZipEntrySpec e, void (*change)(ZipEntrySpec&))
{
    change(e);
    return e;
}

ZipSpec zipOf(std::vector<ZipEntrySpec> entries)
{
    ZipSpec s;
    s.entries = std::move(entries);
    return s;
}

// One line per path below the folder, with a digest for regular files. Comparing two listings
// therefore shows a file that was added, removed, renamed or altered.
std::string listing(const fs::path& dir)
{
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out += e.path().string() + (e.is_regular_file() ? ":" + test::sha256Text(test::readWhole(e.path())) : "") + "\n";
    return out;
}

// The sizes 3 and 4 fit the "aaa" and "kkkk" that the included-library table packs. The digests
// are filler: the complete archive is still accepted, so reading the members does not compare
// contents with them. K.zem has a predecessor for the rows that spoil one.
PackManifest includedManifest()
{
    PackManifest m;
    // This id brings in the inventory rules. The default manifest of the other table has no
    // inventory, and there kits in subfolders are refused.
    m.packId = kIncludedLibraryPackId;
    m.folder = "Zem Files";
    m.version = "1";
    m.installedFiles = {{"A.zem", 3, std::string(64, 'a'), {}},
                        {"Sub/K.zem", 4, std::string(64, 'b'), {{2, std::string(64, 'c')}}}};
    return m;
}

const std::string kMalformed = "unsupported or malformed archive (classic ZIP required)";

// Every archive is read with an empty manifest into a library that already holds a user's kit, and
// the library must look the same after each row.
TEST(ZipArchive, PackArchiveTable)
{
    // Exactly at the entry limit; the copy below adds one more to reach 20,001 and leaves this
    // list as it is.
    std::vector<ZipEntrySpec> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(kit("k" + std::to_string(i) + ".zem", "x"));
    std::vector<ZipEntrySpec> tooMany = many;
    tooMany.push_back(kit("last.zem", "x"));
    ZipSpec commented = zipOf({kit("Kit.zem")});
    commented.comment = "made by hand";
    // Copied after the comment was set, so it has both the comment and one byte behind it. The
    // pair of rows shows that the archive must end exactly where its comment ends.
    ZipSpec commentedPlus = commented;
    commentedPlus.appended = "x";
    ZipSpec prepended = zipOf({kit("Kit.zem")});
    // The junk begins with "PK" as a real ZIP does, so looking at the first two bytes would not be
    // enough to refuse it.
    prepended.prepended = "PK junk";
    ZipSpec locator = zipOf({kit("Kit.zem")});
    locator.zip64Locator = true;

    // An accepted row with no `members` checks only that the archive passes, which spares the
    // 20,000-entry row a list of names.
    struct Row {
        const char* what;
        ZipSpec zip;
        std::string error;  // "" for accepted
        std::vector<std::string> members;
    };
    // Extra fields are made with an explicit length because they contain zero bytes. The cut
    // record announces 9 bytes of data and has 1. The size rows sit on both sides of the limit:
    // 512 * 1024 * 1024 = 536870912 passes, 536870913 does not. Attributes are shifted by 16
    // because the upper half of that field holds the Unix mode, where 0120000 marks a symbolic
    // link, 020000 a character device and 040000 a folder.
    const std::vector<Row> rows = {
        {"stored and deflated kits", zipOf({kit("Kick.zem"), kit("Snare.zem", std::string(5000, 's'), 8)}), "",
         {"Kick.zem", "Snare.zem"}},
        {"a comment to the end", commented, "", {"Kit.zem"}},
        {"a byte after the comment", commentedPlus, kMalformed, {}},
        {"prepended bytes", prepended, kMalformed, {}},
        {"no entries", zipOf({}), kMalformed, {}},
        {"20,000 entries", zipOf(many), "", {}},
        {"20,001 entries", zipOf(tooMany), kMalformed, {}},
        {"a ZIP64 locator", locator, kMalformed, {}},
        {"a ZIP64 extra field", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.extra = std::string("\x01\x00\x00\x00", 4); })}),
         kMalformed, {}},
        {"a cut extra record", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.extra = std::string("\x55\x54\x09\x00\x01", 5); })}),
         kMalformed, {}},
        {"an encrypted entry", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.flags = 1; })}), kMalformed, {}},
        {"method 12", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.method = 12; })}), kMalformed, {}},
        {"method 14", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.method = 14; })}), kMalformed, {}},
        {"version 45", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.versionNeeded = 45; })}), kMalformed, {}},
        {"upper-case suffix", zipOf({kit("Kit.ZEM")}), "", {"Kit.ZEM"}},
        {"case duplicate", zipOf({kit("Kit.zem"), kit("kit.ZEM")}), "archive contains an unsafe or duplicate path", {}},
        {"a member in a folder", zipOf({kit("Sub/Kit.zem")}), "store archive contains an unsupported member", {}},
        {"a folder entry alone is ignored", zipOf({test::zipFolder("Sub/"), kit("Kit.zem")}), "", {"Kit.zem"}},
        {"a nested folder entry", zipOf({test::zipFolder("Sub/Inner/"), kit("Kit.zem")}), "store archive paths must be flat", {}},
        {"only a folder", zipOf({test::zipFolder("Sub/")}), "archive inventory incomplete", {}},
        {"not a kit", zipOf({kit("notes.txt")}), "store archive contains an unsupported member", {}},
        {"0 bytes", zipOf({kit("Kit.zem", "")}), "store archive contains an unsupported member", {}},
        {"512 MiB", zipOf({declared("Kit.zem", 536870912)}), "", {"Kit.zem"}},
        {"512 MiB and a byte", zipOf({declared("Kit.zem", 536870913)}), "store archive contains an unsupported member", {}},
        {"a symbolic link", zipOf({with(kit("Kit.zem", "target"), [](ZipEntrySpec& e) { e.externalAttributes = 0120777u << 16; })}),
         "archive contains a link or special file", {}},
        {"a device", zipOf({with(kit("Kit.zem"), [](ZipEntrySpec& e) { e.externalAttributes = 020644u << 16; })}),
         "archive contains a link or special file", {}},
        {"a folder with data", zipOf({with(test::zipFolder("Sub/"), [](ZipEntrySpec& e) { e.data = "x"; })}),
         "archive contains a link or special file", {}},
        {"a folder type without '/'", zipOf({with(kit("Sub"), [](ZipEntrySpec& e) { e.externalAttributes = 040755u << 16; e.data = ""; })}),
         "archive contains a link or special file", {}},
        {"..", zipOf({kit("../x.zem")}), "archive contains an unsafe or duplicate path", {}},
        {"absolute", zipOf({kit("/x.zem")}), "archive contains an unsafe or duplicate path", {}},
        {"backslash", zipOf({kit("a\\b.zem")}), "archive contains an unsafe or duplicate path", {}},
        {"device name", zipOf({kit("CON.zem")}), "archive contains an unsafe or duplicate path", {}},
        {"overlong UTF-8", zipOf({kit("a\xC0\x80.zem")}), "archive contains an unsafe or duplicate path", {}},
        {"hidden", zipOf({kit(".kv6-install")}), "archive contains an unsafe or duplicate path", {}},
    };
    const fs::path dir = test::storeScratch();
    fs::create_directories(dir / "Library");
    test::writeWhole(dir / "Library" / "Mine.zem", "the user's own kit");
    // Taken once before the loop, so a change made by any row shows up in that row's comparison.
    const std::string before = listing(dir / "Library");
    for (const Row& row : rows) {
        // Each row overwrites the same pack.zip. The ZipFile, the members and the error live
        // inside the loop, so nothing of one row is carried into the next.
        const fs::path archive = dir / "pack.zip";
        test::writeWhole(archive, test::makeZip(row.zip));
        std::unique_ptr<juce::ZipFile> zip;
        std::vector<ArchiveMember> members;
        std::string error;
        const bool ok = readArchiveMembers(archive.string(), (dir / "Library").string(), PackManifest{}, nullptr, zip, members,
                                           error);
        EXPECT_EQ(ok, row.error.empty()) << row.what << ": " << error;
        // The message is compared only for refused rows; an accepted row with listed names checks
        // those instead, in archive order and without folder entries.
        if (!row.error.empty()) {
            EXPECT_EQ(error, row.error) << row.what;
        } else if (!row.members.empty()) {
            std::vector<std::string> names;
            for (const ArchiveMember& m : members)
                names.push_back(m.name);
            EXPECT_EQ(names, row.members) << row.what;
        }
        EXPECT_EQ(listing(dir / "Library"), before) << row.what;  // nothing is unpacked here
    }
}

// The manifest and the archive have to agree in both directions: a file missing from the archive
// is refused just like one missing from the inventory.
TEST(ZipArchive, IncludedLibraryTable)
{
    // Entry order matters: the two folders are 0 and 1, A.zem is 2, K.zem is 3, and extras follow
    // from 4. The index check at the end of the test relies on it.
    const auto tree = [](std::vector<ZipEntrySpec> extra = {}) {
        std::vector<ZipEntrySpec> e = {test::zipFolder("Zem Files/"), test::zipFolder("Zem Files/Sub/"),
                                       kit("Zem Files/A.zem", "aaa"), kit("Zem Files/Sub/K.zem", "kkkk", 8)};
        for (auto& x : extra)
            e.push_back(std::move(x));
        return zipOf(std::move(e));
    };
    // `change` spoils the row's own manifest before the read; null leaves it intact, so the fault
    // is then in the archive.
    struct Row {
        const char* what;
        ZipSpec zip;
        void (*change)(PackManifest&);
        std::string error;
    };
    // Names and digests are compared without regard to case: "a.ZEM" duplicates "A.zem", and 64
    // times 'B' equals K.zem's own digest of 'b'. The collision row needs a folder "a.zem" beside
    // the file "A.zem". In the wrong-size row A.zem has 4 bytes where the inventory says 3.
    const std::vector<Row> rows = {
        {"the whole inventory", tree(), nullptr, ""},
        {"a missing file", zipOf({kit("Zem Files/A.zem", "aaa")}), nullptr, "archive inventory incomplete"},
        {"an extra file", tree({kit("Zem Files/B.zem", "b")}), nullptr, "archive member is absent from inventory"},
        {"a wrong size", zipOf({kit("Zem Files/A.zem", "aaaa"), kit("Zem Files/Sub/K.zem", "kkkk")}), nullptr,
         "archive member size does not match inventory"},
        {"a folder outside the inventory", tree({test::zipFolder("Zem Files/Other/")}), nullptr,
         "archive directory is absent from inventory"},
        {"a file/folder collision", zipOf({kit("Zem Files/A.zem", "aaa"), kit("Zem Files/a.zem/k.zem", "kkkk")}),
         [](PackManifest& m) { m.installedFiles[1].relativePath = "a.zem/k.zem"; }, "archive has a file/directory collision"},
        {"another folder", tree(), [](PackManifest& m) { m.folder = "Kits"; }, "included library inventory missing"},
        {"an empty version", tree(), [](PackManifest& m) { m.version.clear(); }, "included library inventory missing"},
        {"an empty inventory", tree(), [](PackManifest& m) { m.installedFiles.clear(); }, "included library inventory missing"},
        {"a duplicate inventory path", tree(), [](PackManifest& m) { m.installedFiles[1].relativePath = "a.ZEM"; },
         "unsafe or duplicate inventory path"},
        {"nine predecessors", tree(),
         [](PackManifest& m) {
             // The existing predecessor is removed first, so '0' to '8' gives exactly nine. Each
             // digest is 63 times 'd' and one digit, 64 characters and distinct, which leaves the
             // count as the only fault.
             m.installedFiles[1].previousVersions.clear();
             for (char c = '0'; c <= '8'; ++c)
                 m.installedFiles[1].previousVersions.push_back({1, std::string(63, 'd') + c});
         },
         "too many official library predecessors"},
        {"a predecessor with the file's digest", tree(),
         [](PackManifest& m) { m.installedFiles[1].previousVersions[0].sha256 = std::string(64, 'B'); },
         "invalid official library predecessor"},
    };
    const fs::path dir = test::storeScratch();
    fs::create_directories(dir / "Zem Files");
    for (const Row& row : rows) {
        const fs::path archive = dir / "included.zip";
        test::writeWhole(archive, test::makeZip(row.zip));
        // Built anew for each row so that changes do not add up. It must also outlive `members`,
        // whose `file` pointers lead into it.
        PackManifest m = includedManifest();
        if (row.change != nullptr)
            row.change(m);
        std::unique_ptr<juce::ZipFile> zip;
        std::vector<ArchiveMember> members;
        std::string error;
        const bool ok = readArchiveMembers(archive.string(), (dir / "Zem Files").string(), m, nullptr, zip, members, error);
        EXPECT_EQ(ok, row.error.empty()) << row.what << ": " << error;
        // Unlike the pack table, this compares the message for accepted rows too, so a success
        // must leave it empty.
        EXPECT_EQ(error, row.error) << row.what;
        if (ok) {
            // Two members from four entries: folders are checked but not listed. ASSERT stops the
            // test before the indexing below could run past the end.
            ASSERT_EQ(members.size(), 2u);
            // Member names are relative to the manifest's folder, without the "Zem Files/" prefix.
            EXPECT_EQ(members[0].name, "A.zem");
            EXPECT_EQ(members[1].name, "Sub/K.zem");
            // The index counts all entries of the archive, folders included, so it is not the
            // position in `members`: K.zem is member 1 but entry 3.
            EXPECT_EQ(members[1].index, 3);
            // The pointer leads to the caller's own inventory element, not to a copy, so
            // installedFiles must not be resized while the members are in use.
            EXPECT_EQ(members[1].file, &m.installedFiles[1]);
        }
    }
}

TEST(ZipArchive, PathsAndCancel)
{
    const fs::path dir = test::storeScratch();
    fs::create_directories(dir / "Library");
    test::writeWhole(dir / "pack.zip", test::makeZip(zipOf({kit("Kit.zem")})));
    // Both links lead to a good archive and a real folder, so a refusal can only come from the
    // link.
    fs::create_symlink(dir / "pack.zip", dir / "link.zip");
    fs::create_directory_symlink(dir / "Library", dir / "LinkedLibrary");
    std::unique_ptr<juce::ZipFile> zip;
    std::vector<ArchiveMember> members;
    std::string error;
    EXPECT_FALSE(readArchiveMembers((dir / "link.zip").string(), (dir / "Library").string(), {}, nullptr, zip, members, error));
    EXPECT_EQ(error, "unsafe archive or destination path");
    EXPECT_FALSE(readArchiveMembers((dir / "pack.zip").string(), (dir / "LinkedLibrary").string(), {}, nullptr, zip, members, error));
    EXPECT_EQ(error, "unsafe archive or destination path");
    // Here the archive path is a folder, which is refused with the same message as a link.
    EXPECT_FALSE(readArchiveMembers(dir.string(), (dir / "Library").string(), {}, nullptr, zip, members, error));
    EXPECT_EQ(error, "unsafe archive or destination path");
    // The flag is set before the call and the archive is valid, so the stop alone makes it fail.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(readArchiveMembers((dir / "pack.zip").string(), (dir / "Library").string(), {}, &stop, zip, members, error));
    EXPECT_EQ(error, "download stopped");
    // The 48 bytes are more than the 22 of the smallest ZIP end record, so the file is not refused
    // merely for being too short.
    test::writeWhole(dir / "text.zip", "not an archive at all, but long enough to be one");
    EXPECT_FALSE(readArchiveMembers((dir / "text.zip").string(), (dir / "Library").string(), {}, nullptr, zip, members, error));
    EXPECT_EQ(error, kMalformed);
}

// The fixture writer is held to the format by another reader: Python's zipfile.
TEST(ZipArchive, FixtureReadsBackInPython)
{
    const fs::path archive = test::storeScratch() / "check.zip";
    // One folder, one stored and one deflated entry, so each form the writer produces for accepted
    // archives is read back.
    test::writeWhole(archive, test::makeZip(zipOf({test::zipFolder("Sub/"), kit("Kick.zem", "kick"),
                                                   kit("Snare.zem", std::string(4000, 's'), 8)})));
    // testzip() reads every member and checks its CRC, and a failed assert gives a non-zero exit
    // code. The single quotes keep a path with spaces in one piece, and 2>&1 brings Python's error
    // text into `out`.
    const std::string command =
        "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
        "print(' '.join('%s:%d:%o:%d' % (i.filename, i.file_size, i.external_attr >> 16, i.compress_type) "
        "for i in z.infolist())); print(z.read('Snare.zem') == b's' * 4000)\" '" + archive.string() + "' 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr)
        out += buffer;
    // Called after the output was read to its end; the result covers the shell and Python
    // together, and `out` explains a failure.
    EXPECT_EQ(::pclose(p), 0) << out;
    // Each item is name, size, octal Unix mode and method, so "Snare.zem:4000:100644:8" is a
    // regular file of 4000 bytes, deflated.
    EXPECT_EQ(out, "Sub/:0:40755:0 Kick.zem:4:100644:0 Snare.zem:4000:100644:8\nTrue\n");
    int entries = 0;
    EXPECT_TRUE(isClassicZip(archive.string(), entries));
    // The count includes the folder entry: Sub/, Kick.zem and Snare.zem.
    EXPECT_EQ(entries, 3);
}

}  // namespace
}  // namespace kv6::core::store
