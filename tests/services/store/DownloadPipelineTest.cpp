// A pack from the loopback HTTPS store to installed kits: the verifying install alone
// and through the download queue, one table of its failures with the server scripting
// each fault, a second process holding the pack, and a process killed mid-download.
#include "StoreServer.h"

#include "HangWatchdog.h"

#include "format/CommunityRecord.h"
#include "format/Reader.h"
#include "format/Result.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"
#include "runtime/Paths.h"
#include "services/store/DownloadCoordinator.h"
#include "services/store/DownloadManager.h"
#include "services/store/InstallNames.h"
#include "services/store/ZipArchive.h"

#include "ChildRun.h"
#include "StoreFiles.h"
#include "StoreKits.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the HTTP store client against a loopback server with scripted answers and checks what lands
// in the library, which requests were made and which staging files remain. servePack registers the
// manifest, redirect and content answers and returns the matching manifest. install() hands that
// manifest straight to DownloadManager, so no manifest request is made; tests that go through
// DownloadCoordinator fetch it first. Answers must be registered before the transfer starts, and
// the server is cleared before a new count of requests. Lock and resume behaviour is tested with a
// forked child and with a second run of this same program.
struct PackFile {
    std::string name, bytes;
};

// The names of this process's threads right now.
std::set<std::string> threadNames()
{
    std::set<std::string> out;
    // Linux lists a process's threads here, with the name of a thread in its comm file. The kernel
    // ends that name with a newline, which has to go before names can be compared. Threads of the
    // same name collapse into one entry, so a count is 0 or 1.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name = test::readWhole(task.path() / "comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        out.insert(name);
    }
    return out;
}

// Builds a kit with one recording and adds a community record under the community key before the
// model is written out, so the record is part of the returned bytes. The failure table uses it
// with revision 2 against a manifest that says version 3.
std::string kitWithRecord(double gain, const std::string& id, std::uint64_t revision)
{
    std::vector<lib::NamedRecording> recs{{test::library::pcm16(48000, 2400, gain), "hit"}};
    lib::ImportOptions options;
    options.kitName = "Shared Kit";
    auto kit = lib::buildZemFromSamples(recs, options);
    EXPECT_TRUE(kit.ok());
    fmt::community::CommunityRecord record;
    record.id = id;
    record.handle = "drummer";
    record.version = revision;
    record.sharedAt = 1700000000;
    kit.value().model.mtad.kept_keys.push_back({fmt::community::kMtadCommunityKey, fmt::community::encodeRecord(record).value()});
    const fmt::Bytes bytes = fmt::writeZem6ToBytes(kit.value().model, kit.value().blobs).value();
    return std::string(bytes.begin(), bytes.end());
}

// Holds the server, the client and the folders for one test; GoogleTest makes a new object per
// test. The store is reached through the real transport, so redirects and ranges travel over a
// connection.
class DownloadPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that did not start. The failure table also calls SetUp itself to restore the
        // folders and the unpacker between rows.
        ASSERT_TRUE(server.ok());
        fs::create_directories(served);
        dirs.downloadsDir = (dir / "Downloads").string();
        dirs.libraryDir = (dir / "Zem Files").string();
        dirs.morphDir = (dir / "Morph Files").string();
        // Adapts extractZipArchive to the hook's signature; the index store argument is dropped.
        // One row of the failure table empties this hook, and the next SetUp puts it back.
        dirs.unzipWithReport = [](const std::string& archive, const std::string& destination, const PackManifest& m,
                                  std::atomic<bool>* cancel, lib::IndexStore*, std::vector<std::string>& installed,
                                  std::string& error, InstallReport* report) {
            return extractZipArchive(archive, destination, m, cancel, installed, error, report);
        };
    }

    // The manifest, and for each file its download redirect and its bytes (served with
    // Range support; `content` replaces the bytes served, `extra` adds to the answer).
    PackManifest servePack(const std::string& packId, const std::string& folder, const std::vector<PackFile>& files,
                           const std::string& manifestExtra = {}, const std::string& content = {},
                           const std::string& extra = {})
    {
        PackManifest m;
        m.packId = packId;
        m.folder = folder;
        std::string list;
        for (const PackFile& f : files) {
            const fs::path path = served / f.name;
            // What is served may be replaced by content, while the size and digest below are taken
            // from f.bytes. That is how a test gets a server whose bytes disagree with the
            // manifest.
            test::writeWhole(path, content.empty() ? f.bytes : content);
            const std::string digest = test::sha256Text(f.bytes);
            m.files.push_back({f.name, f.bytes.size(), digest});
            list += std::string(list.empty() ? "" : ",") + "{\"name\":" + jsonQuote(f.name)
                    + ",\"bytes\":" + std::to_string(f.bytes.size()) + ",\"sha256\":\"" + digest + "\"}";
            const std::string object = "/packs/" + packId + "/" + f.name;
            // The download address answers with a redirect to a second host name, so fetching one
            // file costs two requests. The pack id goes into the address unencoded.
            EXPECT_TRUE(server.answer("GET", "/api/k6/download?packId=" + packId + "&file=" + f.name + "&installTargets=morph",
                                      R"({"status":302,"headers":[["Location","https://storage.test)" + object + "\"]]}"));
            // The extra text is pasted in before the closing brace, so it has to begin with a
            // comma, as in ,"noLength":true.
            EXPECT_TRUE(server.answer("GET", object, "{\"file\":" + jsonQuote(path.string()) + ",\"range\":true" + extra + "}"));
        }
        // The same rule holds for manifestExtra: it follows the file list inside the object and
        // must bring its own comma. Without files the list is an empty array.
        const std::string body = "{\"packId\":" + jsonQuote(packId) + ",\"folder\":" + jsonQuote(folder)
                                 + ",\"files\":[" + list + "]" + manifestExtra + "}";
        EXPECT_TRUE(server.answer("GET", "/api/k6/manifest?packId=" + packId + "&installTargets=morph",
                                  "{\"body\":" + jsonQuote(body) + "}"));
        return m;
    }

    // Runs the install on the calling thread without a cancel flag and returns when it has ended.
    InstallOutcome install(const PackManifest& m, const DownloadManager::Progress& progress = {})
    {
        return DownloadManager::downloadAndInstall(backend, m, dirs, nullptr, progress, nullptr);
    }

    // Lists host and target of the logged requests in their logged order, without the scheme, so
    // one comparison covers both the order and the host that was asked.
    std::vector<std::string> targets()
    {
        std::vector<std::string> out;
        for (const test::LoggedRequest& r : server.log())
            out.push_back(r.host + r.target);
        return out;
    }

    // The staging path of file i. It is worked out from the manifest and its entry, so it must be
    // asked with the same manifest that is given to the install, and i must be below the number of
    // files.
    std::string staged(const PackManifest& m, std::size_t i) const
    {
        return pathJoin(dirs.downloadsDir, stagedFileName(m, m.files[i]));
    }

    // The order of these members matters: the transport takes its options from the server, the
    // backend takes the transport, and the served and library paths are built from dir.
    test::StoreServer server;
    JuceStoreTransport transport{"https://store.test", server.options()};
    HttpStoreBackend backend{transport, test::StoreServer::addresses()};
    fs::path dir = test::storeScratch();
    fs::path served = dir / "served";
    fs::path library = dir / "Zem Files";
    DownloadDirs dirs;
    std::string kick = test::storeKitBytes(0.4), snare = test::storeKitBytes(0.7), tom = test::storeKitBytes(0.2);
};

// One kit: manifest, redirect and content; verified on the calling thread alone; the
// kit reads back from the pack's folder and its staging file is gone.
TEST_F(DownloadPipeline, OneKitPackInstalls)
{
    const PackManifest m = servePack("p1", "Rock", {{"Kick.zem", kick}});
    std::vector<DownloadProgress> reports;
    bool verifyThreadSeen = false;
    // The thread list is sampled at every progress report. With a single file no helper thread may
    // appear in any of them.
    const InstallOutcome out = install(m, [&](const DownloadProgress& p) {
        reports.push_back(p);
        verifyThreadSeen = verifyThreadSeen || threadNames().count("kv6-t18") != 0;
    });
    ASSERT_TRUE(out.status.ok()) << out.status.text();
    EXPECT_FALSE(verifyThreadSeen);
    EXPECT_EQ(out.installedPaths, std::vector<std::string>{(library / "Rock" / "Kick.zem").string()});
    EXPECT_EQ(test::readWhole(library / "Rock" / "Kick.zem"), kick);
    EXPECT_TRUE(fmt::Zem6File::open((library / "Rock" / "Kick.zem").string()).ok());
    EXPECT_FALSE(fs::exists(staged(m, 0)));
    EXPECT_EQ(out.manifest.packId, "p1");
    ASSERT_FALSE(reports.empty());
    // The last report is of phase 2 and counts the full size of the kit.
    EXPECT_EQ(reports.back().phase, 2);
    EXPECT_EQ(reports.back().done, kick.size());
    // Two requests and no manifest among them, because the install was given the manifest.
    EXPECT_EQ(targets(), (std::vector<std::string>{"store.test/api/k6/download?packId=p1&file=Kick.zem&installTargets=morph",
                                                   "storage.test/packs/p1/Kick.zem"}));
}

// Two kits verify on two threads: "kv6-t18" lives during the verification only.
TEST_F(DownloadPipeline, TwoFilesVerifyOnTwoThreads)
{
    const PackManifest m = servePack("p2", "Pair", {{"Kick.zem", kick}, {"Snare.zem", snare}});
    bool verifyThreadSeen = false;
    const InstallOutcome out = install(m, [&](const DownloadProgress& p) {
        // Samples during phase 0 alone, so a helper thread seen here was running before the later
        // phases began.
        if (p.phase == 0)
            verifyThreadSeen = verifyThreadSeen || threadNames().count("kv6-t18") != 0;
    });
    ASSERT_TRUE(out.status.ok()) << out.status.text();
    EXPECT_TRUE(verifyThreadSeen);
    // Checked right after the return: the helper must have ended by then, not merely be about to.
    EXPECT_EQ(threadNames().count("kv6-t18"), 0u);
    EXPECT_EQ(out.installedPaths.size(), 2u);
    EXPECT_EQ(test::readWhole(library / "Pair" / "Snare.zem"), snare);
}

// The digest is taken while the stream writes: a backend that rewrites the staging file
// under it must not get the digest of bytes that are no longer there. Each row writes
// `first` in pieces, then optionally starts over with `second`.
TEST_F(DownloadPipeline, DigestFollowsOnlyAnAppendingStream)
{
    // Stands in for the HTTP backend and implements the file transfer alone. The catalogue and
    // manifest calls answer "not available", which is enough because downloadAndInstall is given
    // its manifest.
    class WritingBackend final : public StoreBackend {
    public:
        std::string first, second;
        bool restartReports = true;  // the rewrite reports from 0, else only its last size
        StoreStatus fetchPacks(std::vector<CatalogPack>&, std::atomic<bool>*) override { return notAvailableStatus(); }
        StoreStatus fetchLibraries(std::vector<CatalogLibrary>&, std::atomic<bool>*) override { return notAvailableStatus(); }
        StoreStatus fetchLibraryDetail(const std::string&, LibraryDetail&, std::atomic<bool>*) override
        {
            return notAvailableStatus();
        }
        StoreStatus fetchManifest(const std::string&, PackManifest&, std::atomic<bool>*) override
        {
            return notAvailableStatus();
        }
        StoreStatus downloadFile(const std::string&, const ManifestFile& file, const std::string& path, std::uint64_t,
                                 const Progress& progress, std::atomic<bool>*) override
        {
            // Writes the bytes in pieces of 4096. With report false just the last piece is
            // reported: after a first pass of the same length the count goes from full size to
            // full size, so the progress numbers give no sign that the file was rewritten.
            const auto write = [&](const std::string& bytes, bool report) {
                std::FILE* out = std::fopen(path.c_str(), "wb");  // truncates the same inode
                for (std::size_t at = 0; at < bytes.size(); at += 4096) {
                    const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
                    std::fwrite(bytes.data() + at, 1, n, out);
                    // Flushed before the report, so that a reader with its own handle on the file
                    // finds the bytes the report speaks of.
                    std::fflush(out);
                    if (report || at + n == bytes.size())
                        progress({at + n, file.bytes, 0});
                }
                std::fclose(out);
            };
            write(first, true);
            if (!second.empty())
                write(second, restartReports);
            return {};
        }
    };
    // One changed byte at the same length: the size agrees, so the digest alone can tell the two
    // apart.
    std::string wrong = kick;
    wrong[wrong.size() / 2] ^= 0x55;
    struct Row {
        const char* what;
        std::string first, second;
        bool restartReports;
        bool installs;
    };
    const std::vector<Row> rows = {
        {"appended once", kick, {}, true, true},
        {"wrong bytes, then the right ones from 0", wrong, kick, true, true},
        {"right bytes, then wrong ones reported only at their end", kick, wrong, false, false},
        {"right bytes, then wrong ones from 0", kick, wrong, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this, a staging file or an installed kit from the row before could decide the
        // outcome of this one.
        fs::remove_all(dir / "Downloads");
        fs::remove_all(library);
        WritingBackend fake;
        fake.first = row.first;
        fake.second = row.second;
        fake.restartReports = row.restartReports;
        PackManifest m;
        m.packId = "p7";
        m.folder = "Rewritten";
        m.files = {{"Kick.zem", kick.size(), test::sha256Text(kick)}};
        const InstallOutcome out = DownloadManager::downloadAndInstall(fake, m, dirs, nullptr, {}, nullptr);
        if (row.installs) {
            ASSERT_TRUE(out.status.ok()) << out.status.text();
            EXPECT_EQ(test::readWhole(library / "Rewritten" / "Kick.zem"), kick);
        } else {
            // After a mismatch neither the library nor the staging folder may keep the bytes, so a
            // later try starts from nothing.
            EXPECT_EQ(out.status.kind, StoreStatus::ChecksumMismatch);
            EXPECT_EQ(out.status.message, "sha256 mismatch for Kick.zem");
            EXPECT_FALSE(fs::exists(library / "Rewritten" / "Kick.zem"));
            EXPECT_FALSE(fs::exists(staged(m, 0)));
        }
    }
}

// Through the queue: a three-kit ZIP pack ends Installed with its paths, and the store
// saw manifest, redirect and content.
TEST_F(DownloadPipeline, ZipPackThroughTheQueue)
{
    test::ZipSpec spec;
    // The first element names std::pair and so fixes the list's element type; the two that follow
    // can then be plain braces.
    for (const auto& [name, bytes] : {std::pair{"Kick.zem", kick}, {"Snare.zem", snare}, {"Tom.zem", tom}}) {
        test::ZipEntrySpec e;
        e.name = name;
        e.data = bytes;
        // Method 8 stores the kit deflated, so the pack has to be unpacked, not just copied out.
        e.method = 8;
        spec.entries.push_back(e);
    }
    servePack("z1", "Zipped", {{"KitPack.zip", test::makeZip(spec)}});
    DownloadCoordinator coordinator;
    coordinator.attach(&backend, dirs, nullptr);
    std::mutex m;
    std::condition_variable cv;
    // -1 means not ended, 0 failed, 1 installed. The completion callback may run on another
    // thread, so the value is written and read under the mutex.
    int ended = -1;
    ASSERT_TRUE(coordinator.enqueue("z1", {}, [&](const std::string&, bool installed) {
        const std::lock_guard<std::mutex> l(m);
        ended = installed ? 1 : 0;
        cv.notify_all();
    }));
    {
        std::unique_lock<std::mutex> l(m);
        // The predicate makes an end that comes before the wait count as well; the limit keeps a
        // stuck queue from holding up the run.
        ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return ended >= 0; }));
    }
    const PackProgress r = coordinator.snapshot("z1");
    EXPECT_EQ(ended, 1) << r.message;
    EXPECT_EQ(r.state, PackProgress::Installed);
    EXPECT_EQ(r.message, "Installed");
    EXPECT_EQ(r.percent, 100);
    EXPECT_EQ(r.attempt, 1);
    // This is the library's root, not the pack's own folder; the installed paths carry the folder.
    EXPECT_EQ(r.libraryDir, library.string());
    const fs::path folder = library / "Zipped";
    EXPECT_EQ(r.installedPaths, (std::vector<std::string>{(folder / "Kick.zem").string(), (folder / "Snare.zem").string(),
                                                            (folder / "Tom.zem").string()}));
    for (const std::string& p : r.installedPaths)
        EXPECT_TRUE(fmt::Zem6File::open(p).ok()) << p;
    // The queue knows just the pack id, so the manifest request comes first here, unlike in the
    // tests that call install().
    EXPECT_EQ(targets(), (std::vector<std::string>{"store.test/api/k6/manifest?packId=z1&installTargets=morph",
                                                   "store.test/api/k6/download?packId=z1&file=KitPack.zip&installTargets=morph",
                                                   "storage.test/packs/z1/KitPack.zip"}));
}

// 22.106's failures, each scripted by the server or the staging folder: the outcome's
// kind and text, what the store was asked, and what stays on disk.
TEST_F(DownloadPipeline, FailureTable)
{
    // One failure or recovery case. With a kind other than Ok an empty text means that some
    // message is required, whatever it says. The two defaulted fields stay empty where the server
    // sends the right bytes.
    struct Row {
        const char* what;
        std::vector<PackFile> files;
        std::function<void(PackManifest&)> prepare;  // after serving
        std::uint8_t kind;
        std::string text;
        std::size_t requests;
        std::vector<std::string> installed;  // below the library
        std::vector<bool> stagedLeft;        // per file
        std::string content = {};            // served instead of the files' bytes
        std::string extra = {};              // added to the file's answer
    };
    // Returns a step that puts the given bytes at file i's staging path before the install starts,
    // as if an earlier download had left them. The bytes are captured by value, because the step
    // runs long after this call.
    const auto stagedWith = [this](std::size_t i, std::string bytes) {
        return [this, i, bytes](PackManifest& m) {
            fs::create_directories(dirs.downloadsDir);
            test::writeWhole(staged(m, i), bytes);
        };
    };
    std::string notKit = "not a kit at all";
    const std::string k425 = withErrorCode("install failed: the downloaded file did not verify", 425);
    // The request count shows how far a row got: a fetched file costs 2, so three files cost 6,
    // and 0 means the case was decided from the manifest, the folders or the staged bytes. In the
    // row with three files, the first kit stays installed, and both the bad file and the one after
    // it keep their staging files.
    const std::vector<Row> rows = {
        {"complete staging file: hashed, not fetched", {{"Kick.zem", kick}}, stagedWith(0, kick), StoreStatus::Ok, "",
         0, {"Pack/Kick.zem"}, {false}},
        {"complete staging file with other bytes", {{"Kick.zem", kick}}, stagedWith(0, snare.substr(0, kick.size())),
         StoreStatus::ChecksumMismatch, "sha256 mismatch for Kick.zem", 0, {}, {false}},
        {"staging file one byte larger: again from 0", {{"Kick.zem", kick}}, stagedWith(0, kick + "x"), StoreStatus::Ok,
         "", 2, {"Pack/Kick.zem"}, {false}},
        {"served bytes differ from the digest", {{"Kick.zem", kick}}, nullptr, StoreStatus::ChecksumMismatch,
         "sha256 mismatch for Kick.zem", 2, {}, {false}, snare.substr(0, kick.size())},
        {"more bytes than the manifest, served without a length", {{"Kick.zem", kick}}, nullptr,
         StoreStatus::ChecksumMismatch, "download exceeds manifest size", 2, {}, {false}, kick + "more", ",\"noLength\":true"},
        {"an upper-case digest with an F", {{"Kick.zem", kick}},
         [](PackManifest& m) {
             // Raises the hex letters, a to f becoming A to F, while the digits stay as they are.
             // The install must still succeed, so digests have to be compared without regard to
             // case.
             for (char& c : m.files[0].sha256)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             EXPECT_NE(m.files[0].sha256.find('F'), std::string::npos) << "the row needs a digest with an F";
         },
         StoreStatus::Ok, "", 2, {"Pack/Kick.zem"}, {false}},
        {"staging path is a link", {{"Kick.zem", kick}},
         [this](PackManifest& m) {
             fs::create_directories(dirs.downloadsDir);
             // The target is not created in this test, so the link dangles. A check that follows
             // links would report nothing at this path; the link itself has to be noticed.
             fs::create_symlink(dir / "elsewhere", staged(m, 0));
         },
         StoreStatus::Refused, "download staging path is a link", 0, {}, {true}},
        {"downloads folder is a link", {{"Kick.zem", kick}},
         [this](PackManifest&) {
             // Here the link leads to a real, usable folder, so the refusal comes from its being a
             // link and not from a missing directory.
             fs::create_directories(dir / "real");
             fs::create_symlink(dir / "real", dirs.downloadsDir);
         },
         StoreStatus::Refused, "download destination is a link", 0, {}, {false}},
        {"no files", {}, nullptr, StoreStatus::Malformed, "manifest has no files", 0, {}, {}},
        {"unsafe file name", {{"Kick.zem", kick}}, [](PackManifest& m) { m.files[0].name = "../Kick.zem"; },
         StoreStatus::Malformed, "manifest file names or sizes are unsafe", 0, {}, {false}},
        {"included library without inventory", {{"Lib.zip", kick}},
         [](PackManifest& m) {
             // Id, folder and version are set and the file is an archive by name, but
             // installedFiles stays empty, which leaves the inventory as the missing part.
             m.packId = kIncludedLibraryPackId;
             m.folder = "Zem Files";
             m.version = "3";
         },
         StoreStatus::Malformed, "included library requires a versioned archive and inventory", 0, {}, {false}},
        {"an install target for the included library", {{"Hall.morph", kick}},
         [](PackManifest& m) {
             // Both fields are needed for this case: the same target on an ordinary pack, in the
             // next row, gets as far as the transfer and ends with another error code.
             m.packId = kIncludedLibraryPackId;
             m.installTarget = "morph";
         },
         StoreStatus::Refused,
         withErrorCode("This library needs a newer version of Kolvaren 6. Update Kolvaren 6, then download it again.", 434),
         0, {}, {false}},
        {"a morph bank this build cannot read", {{"Hall.morph", kick}}, [](PackManifest& m) { m.installTarget = "morph"; },
         StoreStatus::Refused, k425, 2, {}, {true}},
        {"the second of three is no kit", {{"Kick.zem", kick}, {"Bad.zem", notKit}, {"Tom.zem", tom}}, nullptr,
         StoreStatus::Refused, k425, 6, {"Pack/Kick.zem"}, {false, true, true}},
        {"an archive this build cannot unpack", {{"Pack.zip", kick}}, [this](PackManifest&) { dirs.unzipWithReport = {}; },
         StoreStatus::Refused, "this build cannot unpack Pack.zip", 2, {}, {true}},
        {"an archive that is not one", {{"Pack.zip", kick}}, nullptr, StoreStatus::Refused, "", 2, {}, {true}},
        {"a community kit of a lower revision", {{"Shared.zem", kitWithRecord(0.3, "abc123", 2)}},
         [](PackManifest& m) { m.version = "3"; }, StoreStatus::Refused, "invalid", 2, {}, {false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // remove_all deletes a link and not what it points to, so this also clears the row that
        // made the downloads folder a link.
        fs::remove_all(dir / "Downloads");
        fs::remove_all(library);
        fs::remove_all(dir / "Morph Files");
        // Brings back the served folder and the unpacker, which an earlier row may have emptied.
        SetUp();
        ASSERT_TRUE(server.clear());
        // The row's own text selects the community pack id, so renaming a row to include or lose
        // that word changes what it tests.
        const bool community = std::string(row.what).find("community") != std::string::npos;
        PackManifest m = servePack(community ? "community:abc123" : "p1", "Pack", row.files, {}, row.content, row.extra);
        if (community) {
            // The served file's address carries the id as the client encodes it.
            ASSERT_TRUE(server.answer("GET", "/api/k6/download?packId=community%3Aabc123&file=Shared.zem&installTargets=morph",
                                      R"({"status":302,"headers":[["Location","https://storage.test/packs/c/Shared.zem"]]})"));
            ASSERT_TRUE(server.answer("GET", "/packs/c/Shared.zem",
                                      "{\"file\":" + jsonQuote((served / "Shared.zem").string()) + ",\"range\":true}"));
        }
        // Runs after servePack, so a change to the manifest reaches the client alone; the server
        // keeps answering from the unchanged one. Rows with nullptr skip it.
        if (row.prepare)
            row.prepare(m);
        const InstallOutcome out = install(m);
        // Compared as int so that a failure prints numbers, not characters.
        EXPECT_EQ(static_cast<int>(out.status.kind), static_cast<int>(row.kind)) << out.status.text();
        if (!row.text.empty() || row.kind == StoreStatus::Ok)
            EXPECT_EQ(out.status.message, row.text);
        else
            EXPECT_FALSE(out.status.message.empty());
        EXPECT_EQ(server.log().size(), row.requests);
        std::vector<std::string> installed;
        // Made relative to the library, so the table can name paths without the scratch folder.
        for (const std::string& p : out.installedPaths)
            installed.push_back(fs::relative(p, library).string());
        EXPECT_EQ(installed, row.installed);
        // symlink_status looks at the entry itself. Plain exists() would follow the dangling link
        // of one row and report it as gone.
        for (std::size_t i = 0; i < row.stagedLeft.size(); ++i)
            EXPECT_EQ(fs::exists(fs::symlink_status(staged(m, i))), row.stagedLeft[i]) << i;
        EXPECT_FALSE(fs::exists(dir / "Morph Files" / "Pack"));  // never a half bank
        // Rows that installed something are left out, since their pack folder rightly exists.
        if (row.kind != StoreStatus::Ok && row.installed.empty()) {
            EXPECT_FALSE(fs::exists(library / "Pack")) << "an empty pack folder stayed";
        }
    }
}

// Another process holds the pack's staging lock: the waiting caller reports phase 1
// exactly once, then installs when the lock is free.
TEST_F(DownloadPipeline, SecondProcessWaitsForTheFirst)
{
    const PackManifest m = servePack("p1", "Rock", {{"Kick.zem", kick}});
    // The child opens its lock file in this folder before the queue has had a reason to create it.
    fs::create_directories(dirs.downloadsDir);
    const std::string lockPath = pathJoin(dirs.downloadsDir, stagingLockName(m));
    // The first pipe tells the parent that the lock is taken; the second tells the child to let
    // go, by being closed and not by carrying a byte.
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The lock path is worked out before the fork, and the child then makes plain system calls and
    // leaves through _exit, so it runs neither the test framework's ending nor destructors of the
    // copied objects.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(release[1]);
        ::close(locked[0]);
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        const bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        (void) !::write(locked[1], ok ? "1" : "0", 1);
        // Blocks until the parent closes its end, which ends the read with 0 bytes. The child had
        // to close its own copy of that end first, or the read would never see the end. Leaving
        // the process then releases the lock.
        char c = 0;
        (void) !::read(release[0], &c, 1);
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char c = 0;
    // Waiting for this byte makes sure the lock is held before the pack is queued; otherwise the
    // queue could get it first and there would be no wait to observe.
    ASSERT_EQ(::read(locked[0], &c, 1), 1);
    ASSERT_EQ(c, '1');

    DownloadCoordinator coordinator;
    coordinator.attach(&backend, dirs, nullptr);
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    ASSERT_TRUE(coordinator.enqueue("p1", {}, [&](const std::string&, bool) {
        const std::lock_guard<std::mutex> l(mu);
        ended = true;
        cv.notify_all();
    }));
    // The record shows the wait; then the other process lets go.
    PackProgress r;
    // Polls for up to 1000 * 10 ms, about ten seconds, and stops as soon as the waiting state
    // shows.
    for (int i = 0; i < 1000 && r.state != PackProgress::Waiting; ++i) {
        std::this_thread::sleep_for(10ms);
        r = coordinator.snapshot("p1");
    }
    EXPECT_EQ(r.state, PackProgress::Waiting);
    EXPECT_EQ(r.message, "Waiting for another Kolvaren instance");
    ::close(release[1]);
    int status = 0;
    // Must follow the close above: the child exits on that signal alone, so waiting for it first
    // would block both sides.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return ended; }));
    }
    EXPECT_EQ(coordinator.snapshot("p1").state, PackProgress::Installed);
    ::close(locked[0]);

    // The same wait seen by the install itself: phase 1 exactly once.
    fs::remove_all(library);
    ASSERT_TRUE(server.clear());
    const PackManifest again = servePack("p1", "Rock", {{"Kick.zem", kick}});
    // Opened without O_CREAT, so the lock file has to be there still after the first install.
    const int fd = ::open(lockPath.c_str(), O_RDWR);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a second open file is another holder, as a process is
    int waits = 0;
    std::thread releaser;
    const InstallOutcome out = install(again, [&](const DownloadProgress& p) {
        // The counter goes up with each phase 1 report, but the first one alone starts the
        // releasing thread. Its 100 ms delay leaves time for a repeated report, which the count
        // below would reveal.
        if (p.phase == 1 && ++waits == 1)
            releaser = std::thread([fd] {
                std::this_thread::sleep_for(100ms);
                ::close(fd);
            });
    });
    // If no wait was reported the thread was never started, and joining it would throw.
    if (releaser.joinable())
        releaser.join();
    EXPECT_TRUE(out.status.ok()) << out.status.text();
    EXPECT_EQ(waits, 1);
}

// The environment variable that carries the parent's settings to the child test below.
constexpr const char* kChildEnv = "KV6_PIPELINE_CHILD";

// The killed process: downloads a pack from the dripping server named in its
// environment until it is killed. Run only by KilledMidDownloadResumes.
TEST(DownloadPipelineChild, DISABLED_DownloadsUntilKilled)
{
    // The DISABLED_ prefix keeps this test out of ordinary runs; the parent enables and selects it
    // by command line.
    const char* spec = std::getenv(kChildEnv);
    ASSERT_NE(spec, nullptr);
    // "<ca file>|<port>|<downloads>|<library>|<size>|<sha256>"
    std::istringstream in(spec);
    // Six fields, in the order in which KilledMidDownloadResumes joins them. A path containing '|'
    // would shift the fields after it.
    std::vector<std::string> f(6);
    for (std::string& field : f)
        std::getline(in, field, '|');
    const std::string &ca = f[0], &downloads = f[2], &lib = f[3], &sha = f[5];
    const int port = std::atoi(f[1].c_str());
    const std::uint64_t size = std::strtoull(f[4].c_str(), nullptr, 10);
    net::TransportOptions o;
    o.caFile = ca;
    for (const char* host : {"store.test", "storage.test"})
        o.connectTo.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
    JuceStoreTransport transport("https://store.test", o);
    HttpStoreBackend backend(transport, test::StoreServer::addresses());
    // Id, folder, file name, size and digest must equal the parent's manifest, because the staging
    // file's name is derived from the manifest and the parent looks for that file.
    PackManifest m;
    m.packId = "p1";
    m.folder = "Rock";
    m.files = {{"Kick.zem", size, sha}};
    DownloadDirs dirs;
    dirs.downloadsDir = downloads;
    dirs.libraryDir = lib;
    std::printf("started\n");
    // Output to a pipe is buffered, so without the flush the parent might not see the line while
    // the download is running.
    std::fflush(stdout);
    (void) DownloadManager::downloadAndInstall(backend, m, dirs, nullptr, {}, nullptr);
}

// A process killed mid-download leaves its staging file; the next process asks for the
// rest only ("Range: bytes=N-", N the staged size) and installs the pack.
TEST_F(DownloadPipeline, KilledMidDownloadResumes)
{
    // Kits are appended until there are at least 400000 bytes, which leaves plenty to fetch when
    // the child is killed soon after 20000.
    std::string big = kick;
    while (big.size() < 400000)
        big += kick;  // not a kit; only the transfer matters until the last step
    PackManifest m = servePack("p1", "Rock", {{"Kick.zem", big}}, {}, {}, ",\"drip\":100000");
    const std::string stagingPath = staged(m, 0);
    const std::string connect = server.options().connectTo[0];
    // The port is what follows the last colon of the first connect entry.
    const std::string portText = connect.substr(connect.rfind(':') + 1);
    std::string self(4096, '\0');
    // readlink returns a length and adds no terminator, so the buffer is cut to that length to
    // give the path of this program.
    self.resize(static_cast<std::size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
    test::ChildRun child(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=DownloadPipelineChild.*"},
                         {std::string(kChildEnv) + "=" + server.folder + "/ca.pem|" + portText + "|" + dirs.downloadsDir
                          + "|" + dirs.libraryDir + "|" + std::to_string(big.size()) + "|" + m.files[0].sha256});
    ASSERT_TRUE(child.waitForLine("started", 20)) << child.seen;
    std::error_code ec;
    // The child prints its line before the transfer starts, so the staging file is polled as well,
    // for about 20 seconds at most. The error_code overloads keep a file that is not there yet
    // from throwing.
    for (int i = 0; i < 2000 && !(fs::exists(stagingPath, ec) && fs::file_size(stagingPath, ec) > 20000); ++i)
        std::this_thread::sleep_for(10ms);
    if (!fs::exists(stagingPath)) {
        std::string asked;
        for (const std::string& t : targets())
            asked += t + "\n";
        // The child is ended and reaped before FAIL leaves the test, so its signal and exit code
        // can be part of the message.
        child.kill(SIGKILL);
        (void) child.wait(5);
        FAIL() << asked << child.seen << " signal " << child.termSignal() << " exit " << child.exitCode();
    }
    // SIGKILL cannot be handled, so the child has no chance to tidy its staging file. The size is
    // read after the wait, when nothing can still add to the file.
    child.kill(SIGKILL);
    (void) child.wait(10.0);
    const std::uint64_t left = fs::file_size(stagingPath);
    ASSERT_GT(left, 0u);
    // Both bounds are needed: an empty file would not lead to a resume, and a complete one would
    // be hashed without a request.
    ASSERT_LT(left, big.size());

    ASSERT_TRUE(server.clear());
    // The same pack again without the slow drip. Its equal manifest leads to the same staging
    // file.
    m = servePack("p1", "Rock", {{"Kick.zem", big}});
    const InstallOutcome out = install(m);
    // The joined copies are no kit: the transfer and its verification pass, the kit check refuses.
    EXPECT_EQ(out.status.message, withErrorCode("install failed: the downloaded file did not verify", 425));
    const auto log = server.log();
    // The first entry is the redirect, the second the content. With 30000 bytes staged the second
    // must ask for "bytes=30000-".
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].headers.at("range"), "bytes=" + std::to_string(left) + "-");
    // The refused kit keeps its staging file, which lets the test compare the old and the resumed
    // part, joined, with the full content.
    EXPECT_EQ(test::readWhole(stagingPath), big);
}

// A transfer that never gets an answer: shutting the transport and stopping the queue
// return, and the record says "Stopped".
TEST_F(DownloadPipeline, TeardownWhileBlocked)
{
    ASSERT_TRUE(server.answer("GET", "/api/k6/manifest?packId=p1&installTargets=morph", R"({"hang":true})"));
    DownloadCoordinator coordinator;
    coordinator.attach(&backend, dirs, nullptr);
    ASSERT_TRUE(coordinator.enqueue("p1"));
    // Waits until the request has reached the server, so that the teardown below meets a transfer
    // that is really blocked.
    for (int i = 0; i < 2000 && server.log().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.log().size(), 1u);
    {
        // The inner scope limits the watchdog to the two teardown calls.
        const test::HangWatchdog watchdog;
        // The transport goes first, to end the blocked request that the queue's stop would
        // otherwise have to wait for.
        transport.shutdown();
        coordinator.stop();
    }
    EXPECT_EQ(coordinator.snapshot("p1").message, "Stopped");
}

}  // namespace
}  // namespace kv6::core::store
