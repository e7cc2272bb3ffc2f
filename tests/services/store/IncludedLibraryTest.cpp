// The included library's controller against the loopback HTTPS store: the offer, the
// download through the queue, an update that keeps the user's edited kit, the state
// files' exact bytes and their hostile forms, the invitation's claim, the write check
// on a folder the user cannot write, and the store that is not configured.
#include "StoreServer.h"

#include "HangWatchdog.h"

#include "format/Reader.h"
#include "runtime/Paths.h"
#include "services/included/IncludedLibraryController.h"
#include "services/store/FavoriteAcks.h"
#include "services/store/InstallNames.h"
#include "services/store/ZipArchive.h"

#include "StoreFiles.h"
#include "KilledInstall.h"
#include "ManualClock.h"
#include "StoreKits.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;
using Controller = IncludedLibraryController;

struct Kit {
    std::string path, bytes;
    std::vector<std::string> previous;  // earlier official versions
};

class IncludedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        fs::create_directories(served);
        dirs.downloadsDir = state.string();
        dirs.libraryDir = (dir / "Packs").string();
        dirs.unzipWithReport = [](const std::string& archive, const std::string& destination, const PackManifest& m,
                                  std::atomic<bool>* cancel, lib::IndexStore*, std::vector<std::string>& installed,
                                  std::string& error, InstallReport* report) {
            return extractZipArchive(archive, destination, m, cancel, installed, error, report);
        };
        downloads.attach(&backend, dirs, nullptr);
    }

    // The included library's manifest, its archive's redirect and its bytes.
    // A non-empty `firstContent` is added to the archive's first answer only.
    void serveLibrary(const std::string& version, const std::vector<Kit>& kits, const std::string& firstContent = {})
    {
        test::ZipSpec spec;
        spec.entries.push_back(test::zipFolder("Zem Files/"));
        std::string inventory;
        for (const Kit& k : kits) {
            test::ZipEntrySpec e;
            e.name = "Zem Files/" + k.path;
            e.data = k.bytes;
            spec.entries.push_back(e);
            std::string previous;
            for (const std::string& p : k.previous)
                previous += std::string(previous.empty() ? "" : ",") + "{\"bytes\":" + std::to_string(p.size())
                            + ",\"sha256\":\"" + test::sha256Text(p) + "\"}";
            inventory += std::string(inventory.empty() ? "" : ",") + "{\"relativePath\":" + jsonQuote(k.path)
                         + ",\"bytes\":" + std::to_string(k.bytes.size()) + ",\"sha256\":\""
                         + test::sha256Text(k.bytes) + "\",\"previousVersions\":[" + previous + "]}";
        }
        const std::string zip = test::makeZip(spec);
        const std::string name = "Library-" + version + ".zip";
        test::writeWhole(served / name, zip);
        manifestText = "{\"packId\":\"included-library\",\"folder\":\"Zem Files\",\"version\":" + jsonQuote(version)
                       + ",\"files\":[{\"name\":\"" + name + "\",\"bytes\":" + std::to_string(zip.size())
                       + ",\"sha256\":\"" + test::sha256Text(zip) + "\"}],\"installedFiles\":[" + inventory + "]}";
        ASSERT_TRUE(server.answer("GET", "/api/k6/manifest?packId=included-library&installTargets=morph",
                                  "{\"body\":" + jsonQuote(manifestText) + "}"));
        const std::string object = "/packs/included-library/" + name;
        ASSERT_TRUE(server.answer("GET", "/api/k6/download?packId=included-library&file=" + name + "&installTargets=morph",
                                  R"({"status":302,"headers":[["Location","https://storage.test)" + object + "\"]]}"));
        const std::string content = "{\"file\":" + jsonQuote((served / name).string()) + ",\"range\":true";
        if (!firstContent.empty()) {
            ASSERT_TRUE(server.answer("GET", object, content + firstContent + ",\"times\":1}"));
        }
        ASSERT_TRUE(server.answer("GET", object, content + "}"));
    }

    std::unique_ptr<Controller> make(StoreBackend& with)
    {
        auto c = std::make_unique<Controller>(with, downloads, juce::File(juce::String(state.string())),
                                              juce::File(juce::String(installed.string())),
                                              [this](const juce::String& line) {
                                                  std::lock_guard<std::mutex> l(logMutex);
                                                  lines.push_back(line.toStdString());
                                              },
                                              std::string{});
        c->start();
        return c;
    }
    std::unique_ptr<Controller> make() { return make(backend); }

    // Waits (10 ms steps, 20 s at most) until the status satisfies `done`.
    static Controller::Status waitFor(Controller& c, const std::function<bool(const Controller::Status&)>& done)
    {
        test::HangWatchdog watchdog;
        for (;;) {
            Controller::Status s = c.status();
            if (done(s))
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static Controller::Status waitKind(Controller& c, int kind)
    {
        return waitFor(c, [kind](const Controller::Status& s) { return s.statusKind == kind; });
    }

    std::vector<std::string> eventLines()
    {
        std::lock_guard<std::mutex> l(logMutex);
        std::vector<std::string> out;
        for (const std::string& line : lines)
            if (line.rfind("D 0x0A31 ", 0) == 0)
                out.push_back(line);
        return out;
    }
    std::string expectedText() const
    {
        return jsonQuote(installed.string()) + " " + jsonQuote(state.string());
    }

    test::StoreServer server;
    JuceStoreTransport transport{"https://store.test", server.options()};
    HttpStoreBackend backend{transport, test::StoreServer::addresses()};
    DownloadCoordinator downloads;
    fs::path dir = test::storeScratch();
    fs::path served = dir / "served";
    fs::path state = dir / "Downloads";
    fs::path installed = dir / "Zem Files";
    DownloadDirs dirs;
    std::string manifestText;
    std::mutex logMutex;
    std::vector<std::string> lines;
    const std::string V = test::storeKitBytes(0.2), F = test::storeKitBytes(0.5), E = test::storeKitBytes(0.8),
                      N = test::storeKitBytes(0.35);
};

// Nothing installed: the offer, the fetched manifest kept; the download then installs
// through the queue, the kits read back, and the files and events say what happened.
TEST_F(IncludedLibrary, OfferThenDownloadInstalls)
{
    serveLibrary("1", {{"Kick.zem", F, {}}, {"Sub/Snare.zem", N, {}}});
    auto c = make();
    Controller::Status s = waitKind(*c, 1);
    EXPECT_EQ(s.statusMessage, "Download the full included ZEM library");
    PackManifest m;
    JsonValue v;
    ASSERT_TRUE(parseJsonObject(manifestText, v));
    ASSERT_TRUE(readPackManifest(kIncludedLibraryPackId, v, m).ok());
    EXPECT_EQ(test::readWhole(state / "included-library.json"), writeIncludedReceipt(m));
    EXPECT_EQ(s.totalBytes, m.files[0].bytes);

    c->requestDownload();
    s = waitKind(*c, 3);
    EXPECT_EQ(s.statusMessage, "Included ZEM library installed");
    EXPECT_FALSE(s.needsAttention);
    EXPECT_EQ(s.keptEdited, 0u);
    EXPECT_EQ(test::readWhole(state / "included-library-intent.json"), "{\"running\":false}");
    EXPECT_TRUE(fmt::Zem6File::open((installed / "Sub" / "Snare.zem").string()).ok());
    EXPECT_EQ(test::readWhole(installed / "Kick.zem"), F);
    const Controller::HandOver h = c->takeHandOver();
    EXPECT_EQ(h.includedPaths, (std::vector<std::string>{(installed / "Kick.zem").string(),
                                                         (installed / "Sub" / "Snare.zem").string()}));
    EXPECT_EQ(h.handedOverRoot, installed.string());
    EXPECT_TRUE(h.addRootToLibrary);
    EXPECT_TRUE(c->takeHandOver().includedPaths.empty());  // moved out once
    c->stop();

    // Requested (4), enqueued (10), verified with the record attached (7): seven values each.
    const std::vector<std::string> events = eventLines();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "D 0x0A31 4 0 0 0 0 0 0 | " + expectedText());
    EXPECT_EQ(events[1], "D 0x0A31 10 0 0 0 0 0 0 | " + expectedText());
    const std::string size = std::to_string(m.files[0].bytes);
    EXPECT_EQ(events[2], "D 0x0A31 7 1 " + size + " " + size + " 1 2 0 | " + expectedText());
}

// An update over version 1 in which the user edited one kit: the official kit moves to
// version 2, the edit stays, and the status counts it.
TEST_F(IncludedLibrary, UpdateKeepsTheEditedKit)
{
    fs::create_directories(installed);
    test::writeWhole(installed / "B.zem", V);  // version 1, untouched
    test::writeWhole(installed / "C.zem", E);  // version 1, edited by the user
    serveLibrary("2", {{"B.zem", F, {V}}, {"C.zem", F, {V}}, {"New.zem", N, {}}});
    auto c = make();
    EXPECT_EQ(waitKind(*c, 1).statusMessage, "Download the full included ZEM library");
    c->requestDownload();
    const Controller::Status s = waitKind(*c, 3);
    EXPECT_EQ(s.statusMessage, "Included ZEM library updated; 1 edited ZEMs kept");
    EXPECT_EQ(s.keptEdited, 1u);
    EXPECT_EQ(test::readWhole(installed / "B.zem"), F);
    EXPECT_EQ(test::readWhole(installed / "C.zem"), E);
    EXPECT_EQ(test::readWhole(installed / "New.zem"), N);
    const Controller::HandOver h = c->takeHandOver();
    EXPECT_NE(std::find(h.includedPaths.begin(), h.includedPaths.end(), (installed / "C.zem").string()),
              h.includedPaths.end());
    // The replaced official kit is a favourite transfer, handed over once.
    const std::vector<CompletedUpdate> transfers = c->favoriteTransfersCopy();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].targetPath, (installed / "B.zem").string());
    // Once the view saved the moved favourite, the key is acknowledged in the folder's file.
    c->transfersApplied(transfers);
    const fs::path acks = favoriteAckPath(state.string(), installed.string());
    const std::string acked = favoriteAckText({favoriteTransferKey(transfers[0])});
    waitFor(*c, [&](const Controller::Status&) { return test::readWhole(acks) == acked; });
    EXPECT_TRUE(c->favoriteTransfersCopy().empty());
    c->stop();

    // A new start finds it intact through the completed journal: no download, same count.
    ASSERT_TRUE(server.clear());
    serveLibrary("2", {{"B.zem", F, {V}}, {"C.zem", F, {V}}, {"New.zem", N, {}}});
    auto again = make();
    EXPECT_EQ(waitKind(*again, 3).statusMessage, "Included ZEM library updated; 1 edited ZEMs kept");
    EXPECT_TRUE(again->favoriteTransfersCopy().empty());  // acknowledged: never handed over again
    again->stop();
    for (const test::LoggedRequest& r : server.log())
        EXPECT_EQ(r.target, "/api/k6/manifest?packId=included-library&installTargets=morph");
}

// The state files as another process or a broken disk may leave them: each counts as
// absent (no resume, no paused mark) or, valid but not a boolean, as paused.
TEST_F(IncludedLibrary, HostileIntentFiles)
{
    serveLibrary("1", {{"Kick.zem", F, {}}});
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> write;
        bool paused;
    };
    const std::vector<Row> rows{
        {"empty", [](const fs::path& p) { test::writeWhole(p, ""); }, false},
        {"16,384 bytes", [](const fs::path& p) { test::writeWhole(p, "{\"running\":true}" + std::string(16384 - 16, ' ')); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, false},
        {"not JSON", [](const fs::path& p) { test::writeWhole(p, "{\"running\":tru"); }, false},
        {"a string member", [](const fs::path& p) { test::writeWhole(p, "{\"running\":\"yes\"}"); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(state);
        fs::create_directories(state);
        row.write(state / "included-library-intent.json");
        {
            std::lock_guard<std::mutex> l(logMutex);
            lines.clear();
        }
        auto c = make();
        const Controller::Status s = waitKind(*c, 1);
        c->stop();
        EXPECT_FALSE(s.needsAttention);
        EXPECT_FALSE(s.downloading);
        EXPECT_EQ(c->status().paused, row.paused);
        EXPECT_TRUE(eventLines().empty());
        EXPECT_EQ(downloads.snapshot(kIncludedLibraryPackId).state, PackProgress::Idle);
    }
    // A valid intent at true: code 3, and the download runs again at once.
    fs::remove_all(state);
    fs::create_directories(state);
    test::writeWhole(state / "included-library-intent.json", "{\"running\":true}");
    auto c = make();
    EXPECT_EQ(waitKind(*c, 3).statusMessage, "Included ZEM library installed");
    c->stop();
    ASSERT_FALSE(eventLines().empty());
    EXPECT_EQ(eventLines()[0], "D 0x0A31 3 0 0 0 0 0 0 | " + expectedText());
}

// Pause: the queue's download stops, the intent file says false and the status reads
// paused; a later request resumes and installs.
TEST_F(IncludedLibrary, PauseThenResume)
{
    // The archive drips at first, so the pause meets a running transfer.
    serveLibrary("1", {{"Kick.zem", F, {}}}, ",\"drip\":2000");
    auto c = make();
    waitKind(*c, 1);
    c->requestDownload();
    waitFor(*c, [&](const Controller::Status&) {
        const PackProgress p = downloads.snapshot(kIncludedLibraryPackId);
        return p.state == PackProgress::Downloading && p.bytesDone > 0;
    });
    c->requestPause();
    const fs::path intent = state / "included-library-intent.json";
    Controller::Status s = waitFor(*c, [&](const Controller::Status& st) {
        return st.paused && !st.downloading && test::readWhole(intent) == "{\"running\":false}";
    });
    EXPECT_EQ(s.statusKind, 1);
    waitFor(*c, [&](const Controller::Status&) {
        return downloads.snapshot(kIncludedLibraryPackId).state == PackProgress::Idle;
    });
    c->requestDownload();
    s = waitKind(*c, 3);
    EXPECT_EQ(s.statusMessage, "Included ZEM library installed");
    EXPECT_EQ(test::readWhole(installed / "Kick.zem"), F);
    // The resumed transfer asked for the rest only.
    bool resumed = false;
    for (const test::LoggedRequest& r : server.log())
        if (r.target == "/packs/included-library/Library-1.zip" && r.headers.count("range") != 0)
            resumed = resumed || (r.headers.at("range").rfind("bytes=", 0) == 0 && r.headers.at("range") != "bytes=0-");
    EXPECT_TRUE(resumed);
}

// The invitation: its exact bytes, and of two instances only the one that holds the
// claim lock offers it.
TEST_F(IncludedLibrary, InvitationOfferedByOneInstance)
{
    serveLibrary("1", {{"Kick.zem", F, {}}});
    auto first = make();
    waitKind(*first, 1);
    first->requestInvitation();
    const std::string invitation = (state / "included-library-invitation.json").string();
    waitFor(*first, [](const Controller::Status& s) { return s.offerInvitation; });
    EXPECT_EQ(test::readWhole(invitation), "{\"pending\":true}");

    // A second instance meets the held claim: it offers nothing.
    DownloadCoordinator otherQueue;
    otherQueue.attach(&backend, dirs, nullptr);
    auto second = std::make_unique<Controller>(backend, otherQueue, juce::File(juce::String(state.string())),
                                               juce::File(juce::String(installed.string())), Controller::Log{},
                                               std::string{});
    second->start();
    waitKind(*second, 1);
    second->libraryFolderChanged("elsewhere");  // a further full iteration
    waitKind(*second, 1);
    EXPECT_FALSE(second->status().offerInvitation);
    EXPECT_FALSE(second->takeInvitation());

    EXPECT_TRUE(first->takeInvitation());
    EXPECT_FALSE(first->takeInvitation());
    waitFor(*first, [&](const Controller::Status&) { return test::readWhole(invitation) == "{\"pending\":false}"; });
    first->stop();
    second->stop();
}

// The install folder the user cannot write (checked as uid 65534): the write error, code
// 5, and no download queued.
TEST_F(IncludedLibrary, ReadOnlyInstallFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as uid 65534";
    fs::create_directories(installed);
    fs::create_directories(state);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(state, fs::perms::all);
    fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read
                                   | fs::perms::group_exec | fs::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No network after fork: the store is not configured here, which the write check
        // does not need.
        ::alarm(20);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(90);
        HttpStoreBackend none{transport, StoreAddresses{}};
        DownloadCoordinator queue;
        queue.attach(&none, dirs, nullptr);
        std::vector<std::string> seen;
        std::mutex m;
        Controller c(none, queue, juce::File(juce::String(state.string())), juce::File(juce::String(installed.string())),
                     [&](const juce::String& line) {
                         std::lock_guard<std::mutex> l(m);
                         seen.push_back(line.toStdString());
                     },
                     {});
        c.start();
        while (c.status().statusMessage != kStoreNotAvailable)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.requestDownload();
        while (c.status().statusMessage != kIncludedNotWritable)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.stop();
        bool code5 = false;
        {
            std::lock_guard<std::mutex> l(m);
            for (const std::string& line : seen)
                code5 = code5 || line.rfind("D 0x0A31 5 0 0 0 0 0 0 | ", 0) == 0;
        }
        const bool idle = queue.snapshot(kIncludedLibraryPackId).state == PackProgress::Idle;
        ::_exit(c.status().statusKind == 2 && code5 && idle ? 0 : 91);
    }
    test::HangWatchdog watchdog;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(installed / "Kick.zem"));
}

// A store that does not answer: the error status, and the next check exactly 60 s later on
// the controller's clock.
TEST_F(IncludedLibrary, UnreachableStoreChecksAgainAfterAMinute)
{
    test::ManualClock clock;
    Controller c(backend, downloads, juce::File(juce::String(state.string())), juce::File(juce::String(installed.string())),
                 {}, {}, clock);
    c.start();
    ASSERT_TRUE(clock.awaitWait(1));
    EXPECT_EQ(c.status().statusKind, 2);
    EXPECT_FALSE(c.status().statusMessage.empty());
    const std::size_t perCheck = server.log().size();  // the manifest request, answered 599, and its one retry
    EXPECT_EQ(perCheck, 2u);
    clock.advance(kIncludedRecheckMs - 1);
    ASSERT_TRUE(clock.awaitWait(2));
    EXPECT_EQ(server.log().size(), perCheck);
    // The iteration's own 500 ms wait ends past the minute: the check runs again.
    clock.advance(500);
    ASSERT_TRUE(clock.awaitWait(3));
    EXPECT_EQ(server.log().size(), 2 * perCheck);
    c.stop();
}

// An update killed at each step of a kit's exchange: the next start's check finishes or
// undoes what it can before anything else touches the folder. Afterwards the kit is one of
// its official versions, a displaced file left is only the prepared new version (the kit
// still the old one), no rollback is pending, and the download completes the update.
TEST_F(IncludedLibrary, KilledUpdateIsRepairedByTheNextCheck)
{
    serveLibrary("2", {{"B.zem", F, {V}}, {"New.zem", N, {}}});
    PackManifest m;
    JsonValue v;
    ASSERT_TRUE(parseJsonObject(manifestText, v));
    ASSERT_TRUE(readPackManifest(kIncludedLibraryPackId, v, m).ok());
    const std::string zip = (served / "Library-2.zip").string();
    const fs::path records = installed / ".kv6-install" / "updates";
    const auto filesNamed = [&](const char* name) {
        std::vector<fs::path> out;
        if (fs::is_directory(records))
            for (const auto& r : fs::recursive_directory_iterator(records))
                if (r.path().filename() == name)
                    out.push_back(r.path());
        return out;
    };
    int exchangesSeen = 0;
    for (int n = 1; n < 400; ++n) {
        SCOPED_TRACE("killed before step " + std::to_string(n));
        fs::remove_all(installed);
        fs::remove_all(dir / ".Zem Files.kv6-install");
        fs::remove_all(state);
        fs::create_directories(installed);
        test::writeWhole(installed / "B.zem", V);
        const int outcome = test::killedinstall::runKilledBefore(n, [&] {
            std::vector<std::string> out;
            std::string error;
            InstallReport report;
            return extractZipArchive(zip, installed.string(), m, nullptr, out, error, &report);
        });
        ASSERT_NE(outcome, -1);
        if (outcome == 0)
            break;
        if (filesNamed("displaced.bin").empty() && filesNamed("rollback.bin").empty())
            continue;  // no exchange under way at this step
        ++exchangesSeen;
        auto c = make();
        const Controller::Status s =
            waitFor(*c, [](const Controller::Status& st) { return st.statusKind == 1 || st.statusKind == 3; });
        const std::string b = test::readWhole(installed / "B.zem");
        EXPECT_TRUE(b == V || b == F);
        EXPECT_TRUE(filesNamed("rollback.bin").empty());
        for (const fs::path& displaced : filesNamed("displaced.bin")) {
            EXPECT_EQ(test::readWhole(displaced), F);
            EXPECT_EQ(b, V);
        }
        if (s.statusKind == 1) {
            c->requestDownload();
            waitKind(*c, 3);
        }
        c->stop();
        EXPECT_EQ(test::readWhole(installed / "B.zem"), F);
        EXPECT_EQ(test::readWhole(installed / "New.zem"), N);
        EXPECT_EQ(c->status().keptEdited, 0u);
        downloads.cancel(kIncludedLibraryPackId);
    }
    EXPECT_GE(exchangesSeen, 2);
}

// No store address: the check ends with the store's one answer, and nothing is sent.
TEST_F(IncludedLibrary, NoStoreAddress)
{
    HttpStoreBackend none{transport, StoreAddresses{}};
    auto c = make(none);
    const Controller::Status s = waitKind(*c, 2);
    EXPECT_EQ(s.statusMessage, "The store is not available.");
    c->stop();
    EXPECT_TRUE(server.log().empty());
    EXPECT_FALSE(fs::exists(state / "included-library.json"));
}

}  // namespace
}  // namespace kv6::core::store
