// The library install of one kit file on real files: kits built and written by the
// format layer, installed into a folder of the test's own with and without an
// index store, a kit the verification refuses, and a sound kit whose summary the
// library scan refuses.
#include "library/scan/LibraryInstall.h"

#include "Pcm16Tone.h"
#include "ResamplerInstalled.h"
#include "format/Cbor.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/Paths.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kv6::lib {
namespace {

using core::pathJoin;

BuiltKit kickKit()
{
    using test::library::pcm16;
    std::vector<NamedRecording> recs{{pcm16(48000, 4800, 0.3), "hit 1"}, {pcm16(48000, 4800, 0.6), "hit 2"}};
    ImportOptions options;
    options.kitName = "Store Kick";
    options.drumClass = 0;
    auto kit = buildZemFromSamples(recs, options);
    EXPECT_TRUE(kit.ok()) << kit.message();
    return std::move(kit).value();
}

std::string kitBytes(const BuiltKit& kit)
{
    const fmt::Bytes bytes = fmt::writeZem6ToBytes(kit.model, kit.blobs).value();
    return std::string(bytes.begin(), bytes.end());
}

std::string folderOf(const std::string& name)
{
    return test::makeTempDir(name);
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const IndexRecord* findRecord(IndexStore& store, const std::string& path)
{
    store.consolidate();
    for (const auto& r : store.sortedRecords)
        if (r.path == path)
            return &r;
    return nullptr;
}

TEST(LibraryInstall, InstalledKitLandsInTheIndexAndTheStagingFileStays)
{
    const test::library::ResamplerInstalled resampler;
    const std::string staging = pathJoin(folderOf("staging"), "download.part");
    test::writeFile(staging, kitBytes(kickKit()));
    const std::string library = folderOf("library");
    IndexStore store;

    const InstallResult r = installIntoLibrary(staging, library, "Store Kick.zem", &store);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.installedPath, pathJoin(library, "Store Kick.zem"));
    EXPECT_EQ(test::readFile(r.installedPath), test::readFile(staging));
    EXPECT_EQ(entries(library), (std::vector<std::string>{"Store Kick.zem"}));  // no temporary left
    const IndexRecord* record = findRecord(store, core::pathAbsolute(r.installedPath));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->drumType, DrumType::Kick);
    EXPECT_EQ(record->label, "USER");
    EXPECT_EQ(record->fileSize, test::readFile(staging).size());

    // A second install of the same name replaces the kit and its one record.
    const InstallResult again = installIntoLibrary(staging, library, "Store Kick.zem", &store);
    ASSERT_TRUE(again.success) << again.message;
    store.consolidate();
    EXPECT_EQ(store.sortedRecords.size(), 1u);

    // Without an index the kit is installed and nothing is scanned.
    const InstallResult plain = installIntoLibrary(staging, library, "Plain.zem", nullptr);
    ASSERT_TRUE(plain.success) << plain.message;
    EXPECT_EQ(plain.message, "");
    EXPECT_EQ(findRecord(store, core::pathAbsolute(plain.installedPath)), nullptr);
}

TEST(LibraryInstall, NamesAreMadeSafeOrRefused)
{
    const std::string staging = pathJoin(folderOf("staging"), "names.part");
    test::writeFile(staging, kitBytes(kickKit()));
    const std::string library = folderOf("names");
    struct Case {
        std::string name, installedAs;  // empty: refused
    };
    for (const Case& c : {Case{"a/b:c\\d.zem", "a-b-c-d.zem"}, Case{"../up.zem", ""}, Case{"", ""},
                          Case{".hidden.zem", ""}, Case{"x.zem", "x.zem"}}) {
        const InstallResult r = installIntoLibrary(staging, library, c.name, nullptr);
        EXPECT_EQ(r.success, !c.installedAs.empty()) << c.name;
        if (c.installedAs.empty()) {
            EXPECT_EQ(r.message, "invalid kit file name '" + c.name + "'");
            EXPECT_EQ(r.installedPath, "");
        } else {
            EXPECT_EQ(r.installedPath, pathJoin(library, c.installedAs));
        }
    }
    EXPECT_EQ(entries(library), (std::vector<std::string>{"a-b-c-d.zem", "x.zem"}));
}

TEST(LibraryInstall, ARefusedKitKeepsTheOldKitAndItsRecord)
{
    const std::string library = folderOf("refused");
    const std::string target = pathJoin(library, "Kit.zem");
    const std::string good = kitBytes(kickKit());
    test::writeFile(target, good);
    IndexStore store;
    IndexRecord old;
    old.path = core::pathAbsolute(target);
    old.name = "the earlier record";
    store.upsert(old);

    // A damaged payload: the verification reads every audio chunk.
    std::string damaged = good;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
    const std::string staging = pathJoin(folderOf("staging"), "damaged.part");
    test::writeFile(staging, damaged);
    const InstallResult r = installIntoLibrary(staging, library, "Kit.zem", &store);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(r.installedPath, "");
    EXPECT_EQ(test::readFile(target), good);
    EXPECT_EQ(entries(library), (std::vector<std::string>{"Kit.zem"}));
    ASSERT_NE(findRecord(store, old.path), nullptr);
    EXPECT_EQ(findRecord(store, old.path)->name, "the earlier record");

    // A staging file that is gone, and a folder that does not exist.
    const InstallResult missing = installIntoLibrary(pathJoin(library, "nothing.part"), library, "Kit.zem", &store);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.message, "cannot read '" + pathJoin(library, "nothing.part") + "'");
    const std::string nowhere = pathJoin(library, "no such folder");
    const InstallResult noFolder = installIntoLibrary(staging, nowhere, "Kit.zem", &store);
    EXPECT_FALSE(noFolder.success);
    EXPECT_EQ(noFolder.message, "cannot write '" + pathJoin(nowhere, ".Kit.zem.kv6install.tmp") + "'");
    EXPECT_EQ(test::readFile(target), good);
    EXPECT_EQ(entries(library), (std::vector<std::string>{"Kit.zem"}));
}

TEST(LibraryInstall, AKitTheScanRefusesIsInstalledAndTheIndexKeepsItsRecord)
{
    // Sound audio, but a summary that counts two fingerprint entries and carries
    // no table: the format layer reads it, the library's summary reader refuses it.
    const test::library::ResamplerInstalled resampler;
    BuiltKit kit = kickKit();
    fmt::CborWriter count;
    count.beginArray(2);
    count.writeUnsigned(1);
    count.writeUnsigned(2);
    kit.model.summ.kept_keys.push_back({16, count.takeBytes()});
    const std::string staging = pathJoin(folderOf("staging"), "unscannable.part");
    test::writeFile(staging, kitBytes(kit));
    const std::string library = folderOf("unscannable");
    IndexStore store;
    IndexRecord old;
    old.path = core::pathAbsolute(pathJoin(library, "Kit.zem"));
    old.name = "the earlier record";
    store.upsert(old);
    const std::uint64_t changes = store.modificationCount;

    const InstallResult r = installIntoLibrary(staging, library, "Kit.zem", &store);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.message, "E8271");
    EXPECT_EQ(test::readFile(r.installedPath), test::readFile(staging));
    EXPECT_EQ(store.modificationCount, changes);
    ASSERT_NE(findRecord(store, old.path), nullptr);
    EXPECT_EQ(findRecord(store, old.path)->name, "the earlier record");
}

TEST(LibraryInstall, AFailedRenameLeavesNoTemporaryAndTheOldKit)
{
    const std::string library = folderOf("renamefail");
    const std::string target = pathJoin(library, "Kit.zem");
    // The target is a folder that is not empty: the rename over it fails after the
    // copy and the verification, for root as well.
    std::filesystem::create_directories(pathJoin(target, "inside"));
    const std::string staging = pathJoin(folderOf("staging"), "rename.part");
    test::writeFile(staging, kitBytes(kickKit()));
    IndexStore store;
    const InstallResult r = installIntoLibrary(staging, library, "Kit.zem", &store);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "E8406");
    EXPECT_EQ(entries(library), (std::vector<std::string>{"Kit.zem"}));
    EXPECT_TRUE(std::filesystem::is_directory(pathJoin(target, "inside")));
    store.consolidate();
    EXPECT_TRUE(store.sortedRecords.empty());
}

}  // namespace
}  // namespace kv6::lib
