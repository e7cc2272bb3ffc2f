// A forked child runs an install and is killed (SIGKILL) before its Nth file-system step,
// for N = 1, 2, ... until it finishes without reaching N. After each kill the parent
// checks that no library name holds anything but a known version or the user's edit,
// re-runs the install (recovery first, as the pipeline does), and checks that it
// converges, keeps every edit, and that one more run changes nothing.
#include "services/store/InstallFiles.h"
#include "services/store/ZipArchive.h"

#include "KilledInstall.h"
#include "StoreFiles.h"
#include "StoreKits.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

using test::killedinstall::runKilledBefore;

struct Versions {
    std::string V = test::storeKitBytes(0.2), F = test::storeKitBytes(0.5), E = test::storeKitBytes(0.8),
                S = test::storeKitBytes(0.9), N = test::storeKitBytes(0.4);
};

const Versions& versions()
{
    static const Versions v;
    return v;
}

std::map<std::string, std::string> libraryFiles(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().string().find(".kv6-install") == std::string::npos)
            out[fs::relative(e.path(), root).string()] = test::readWhole(e.path());
    return out;
}

TEST(InstallCrash, KilledAtEveryStepConverges)
{
    const Versions& v = versions();
    const fs::path dir = test::storeScratch();
    PackManifest m;
    m.packId = kIncludedLibraryPackId;
    m.folder = "Zem Files";
    m.version = "2";
    m.files = {{"Lib.zip", 1, std::string(64, 'a')}};
    const PreviousVersion previous{v.V.size(), test::sha256Text(v.V)};
    test::ZipSpec spec;
    spec.entries = {test::zipFolder("Zem Files/")};
    // Five official kits: three hold the previous release, one the user edited, one is new.
    for (const char* name : {"K1.zem", "K2.zem", "Edited.zem", "Saved.zem", "Sub/New.zem"}) {
        const bool isNew = std::string(name) == "Sub/New.zem";
        const std::string& bytes = isNew ? v.N : v.F;
        m.installedFiles.push_back(
            {name, bytes.size(), test::sha256Text(bytes), isNew ? std::vector<PreviousVersion>{} : std::vector{previous}});
        spec.entries.push_back({});
        spec.entries.back().name = std::string("Zem Files/") + name;
        spec.entries.back().data = bytes;
        spec.entries.back().method = 8;
    }
    const std::string archive = (dir / "lib.zip").string();
    test::writeWhole(archive, test::makeZip(spec));

    int finishedAt = 0;
    for (int n = 1; n < 400 && finishedAt == 0; ++n) {
        const fs::path root = dir / ("run" + std::to_string(n)) / "Zem Files";
        fs::create_directories(root / "Sub");
        for (const char* name : {"K1.zem", "K2.zem", "Saved.zem"})
            test::writeWhole(root / name, v.V);
        test::writeWhole(root / "Edited.zem", v.E);

        const int outcome = runKilledBefore(
            n,
            [&] {
                std::vector<std::string> installed;
                std::string error;
                InstallReport report;
                return extractZipArchive(archive, root.string(), m, nullptr, installed, error, &report);
            },
            (root / "Saved.zem").string(), v.S);
        ASSERT_GE(outcome, 0) << "step " << n;
        if (outcome == 0)
            finishedAt = n;
        // No library name holds a partial or unknown file, whatever the step.
        for (const auto& [name, bytes] : libraryFiles(root))
            EXPECT_TRUE(bytes == v.V || bytes == v.F || bytes == v.E || bytes == v.S || bytes == v.N)
                << "step " << n << ": " << name;

        std::vector<std::string> installed;
        std::string error;
        InstallReport report;
        ASSERT_TRUE(extractZipArchive(archive, root.string(), m, nullptr, installed, error, &report))
            << "step " << n << ": " << error;
        auto files = libraryFiles(root);
        EXPECT_EQ(files["K1.zem"], v.F) << "step " << n;
        EXPECT_EQ(files["K2.zem"], v.F) << "step " << n;
        EXPECT_EQ(files["Sub/New.zem"], v.N) << "step " << n;
        EXPECT_EQ(files["Edited.zem"], v.E) << "step " << n;  // the edit is never lost
        // The save mid-run happened before the kill or not at all: kept, or updated.
        EXPECT_TRUE(files["Saved.zem"] == v.S || files["Saved.zem"] == v.F) << "step " << n;
        bool savedSomewhere = files["Saved.zem"] == v.S;
        for (const auto& e : fs::recursive_directory_iterator(root / ".kv6-install"))
            savedSomewhere = savedSomewhere || (e.is_regular_file() && test::readWhole(e.path()) == v.S);
        if (savedSomewhere) {
            EXPECT_EQ(files["Saved.zem"], v.S) << "step " << n;
        }
        // One more run changes nothing, and no lock or marker is in its way.
        ASSERT_TRUE(extractZipArchive(archive, root.string(), m, nullptr, installed, error, &report))
            << "step " << n << ": " << error;
        EXPECT_EQ(libraryFiles(root), files) << "step " << n;
        fs::remove_all(root.parent_path());
    }
    EXPECT_GT(finishedAt, 20);  // every member and update step was a place to be killed
}

// A pack of three kits, one of them already in the library byte for byte, killed at
// every step: a re-run always ends with the three kits and the user's own kit untouched.
TEST(InstallCrash, PackInstallKilledAtEveryStepConverges)
{
    const Versions& v = versions();
    const fs::path dir = test::storeScratch();
    test::ZipSpec spec;
    const std::map<std::string, std::string> kits = {{"A.zem", v.F}, {"B.zem", v.N}, {"C.zem", v.V}};
    for (const auto& [name, bytes] : kits) {
        spec.entries.push_back({});
        spec.entries.back().name = name;
        spec.entries.back().data = bytes;
    }
    const std::string archive = (dir / "pack.zip").string();
    test::writeWhole(archive, test::makeZip(spec));
    int finishedAt = 0;
    for (int n = 1; n < 200 && finishedAt == 0; ++n) {
        const fs::path root = dir / ("run" + std::to_string(n)) / "Rock Kits";
        fs::create_directories(root);
        test::writeWhole(root / "B.zem", v.N);
        test::writeWhole(root / "Mine.zem", v.E);
        const int outcome = runKilledBefore(n, [&] {
            std::vector<std::string> installed;
            std::string error;
            return extractZipArchive(archive, root.string(), {}, nullptr, installed, error);
        });
        ASSERT_GE(outcome, 0) << "step " << n;
        if (outcome == 0)
            finishedAt = n;
        for (const auto& [name, bytes] : libraryFiles(root))
            EXPECT_TRUE(name == "Mine.zem" ? bytes == v.E : kits.count(name) == 1 && kits.at(name) == bytes)
                << "step " << n << ": " << name;
        std::vector<std::string> installed;
        std::string error;
        ASSERT_TRUE(extractZipArchive(archive, root.string(), {}, nullptr, installed, error)) << "step " << n << ": " << error;
        auto expected = kits;
        expected["Mine.zem"] = v.E;
        EXPECT_EQ(libraryFiles(root), expected) << "step " << n;
        fs::remove_all(root.parent_path());
    }
    EXPECT_GT(finishedAt, 5);
}

}  // namespace
}  // namespace kv6::core::store
