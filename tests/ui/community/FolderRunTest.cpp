// The folder share run against a real community host and the loopback community service:
// a folder of generated drum samples shared as one collection and the server's copies read
// back, the two-in-flight pump, stop, the collection answers, the resume from the state
// file, the sweep, the owner lock across processes, and results for a replaced run.
#include "ChildRun.h"
#include "CommunityServer.h"
#include "KeptKits.h"

#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "services/community/CommunityHost.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"
#include "ui/community/FolderFiles.h"
#include "ui/community/FolderSheet.h"
#include "ui/community/FolderState.h"
#include "ui/community/ShareLayer.h"
#include "ui/community/ShareSession.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace kv6::test {
namespace folder_run_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
namespace uc = ui::community;
using uc::ShareService;

constexpr const char* kApi = "/api/k6/community/";

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A drum hit: a decaying tone (kick, tom) or decaying noise (snare, hat), 16-bit mono.
void writeHit(const fs::path& path, float hz, bool noise, float decay, unsigned seed)
{
    juce::AudioBuffer<float> audio(1, 22050);
    juce::Random random(seed);
    for (int i = 0; i < audio.getNumSamples(); ++i) {
        const float env = std::exp(-static_cast<float>(i) / decay);
        const float tone = noise ? random.nextFloat() * 2.0f - 1.0f : std::sin(6.2831853f * hz * static_cast<float>(i) / 44100.0f);
        audio.setSample(0, i, 0.8f * env * tone);
    }
    ASSERT_TRUE(writeWav(juce::File(path.string()), audio, 44100.0, 16));
}

class FolderRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        store.setIdentity({"sys-1", "t@example.test", "sig-test"});
        uploads = fs::path(appDataFolder().getFullPathName().toStdString()) / "Community Uploads";
        fs::remove_all(uploads);
        folder = fs::path(server.folder) / "My Hits";
        fs::create_directories(folder);
        writeHit(folder / "Kick 1.wav", 55.0f, false, 3000.0f, 1);
        writeHit(folder / "Kick 2.wav", 60.0f, false, 2500.0f, 2);
        writeHit(folder / "__Snare__01.WAV", 0.0f, true, 1500.0f, 3);
        std::ofstream(folder / "notes.txt") << "not audio";
        host = std::make_unique<cs::CommunityHost>(transport, store);
        host->sharePolicy = {3, 5, 1, 1};
        layer.setBounds(0, 0, 800, 600);
    }

    void TearDown() override
    {
        service.reset();
        host.reset();
        fs::remove_all(uploads);
    }

    ShareService::Env env()
    {
        ShareService::Env e;
        e.host = [this] { return withHost ? host.get() : nullptr; };
        e.layer = &layer;
        e.msCounter = [this] { return clock; };
        e.wallMs = [this] { return wall; };
        e.askTerms = [](std::function<void()> then) { then(); };
        e.sharedListPath = (fs::path(server.folder) / "shared-community.txt").string();
        e.openSignIn = [this] { ++signIns; };
        return e;
    }

    bool answerCollection(const std::string& body, int status = 200)
    {
        return server.answerJson("POST", std::string(kApi) + "collection-create", body, status);
    }

    // A folder run, listed and read, ready for SHARE ALL.
    uc::logic::FolderShareModel& openReadFolder()
    {
        service->shareFolder(folder.string());
        EXPECT_NE(service->folderRun, nullptr);
        auto& model = service->folderRun->model;
        EXPECT_TRUE(pumpUntil([&] { return !model.rows.empty() && model.pendingRows().empty(); }, 30000));
        model.rightsConfirmed = true;
        model.handle = "tester";
        model.handleState = 2;
        model.editingHandle = false;
        return model;
    }

    // Closes the folder sheet the way its close hook does: the run goes on unseen.
    void closeSheet()
    {
        layer.closeSoon();
        EXPECT_TRUE(pumpUntil([&] { return layer.sheet == nullptr; }, 5000));
        EXPECT_EQ(service->openFolderRun, nullptr);
    }

    std::vector<std::string> staged()
    {
        std::vector<std::string> names;
        if (fs::is_directory(uploads / "Folder"))
            for (const auto& e : fs::directory_iterator(uploads / "Folder"))
                names.push_back(e.path().filename().string());
        return names;
    }

    CommunityServer server;
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    std::unique_ptr<cs::CommunityHost> host;
    bool withHost = true;
    uc::ShareLayer layer;
    std::unique_ptr<ShareService> service;
    std::uint64_t clock = 1000;
    std::int64_t wall = 1700000000000;
    int signIns = 0;
    fs::path uploads, folder;
};

TEST_F(FolderRunTest, AFolderOfDrumSamplesBecomesOneCollectionWhoseCopiesReadBack)
{
    const fs::path kept = fs::path(server.folder) / "kept";
    fs::create_directories(kept);
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(0));
    ASSERT_TRUE(answerCollection(R"({"status":"success","collection_id":"Col1"})"));
    service = std::make_unique<ShareService>(env());
    auto& model = openReadFolder();
    EXPECT_EQ(model.name, "My Hits");
    ASSERT_EQ(model.rows.size(), 4u);
    EXPECT_EQ(model.rows[0].name, "Snare 01");  // "_" sorts before the letters
    EXPECT_EQ(model.rows[0].guessedDrum, "snare");
    EXPECT_EQ(model.rows[3].skip, 1);  // notes.txt
    EXPECT_NEAR(model.rows[0].seconds, 0.5, 1e-9);
    EXPECT_EQ(model.validate(), 0);
    EXPECT_EQ(service->shareStatusPill().kind, 0);  // a fresh folder: no pill
    EXPECT_NE(dynamic_cast<uc::FolderShareSheet*>(layer.sheet.get()), nullptr);

    service->startFolderShare();
    closeSheet();
    ASSERT_TRUE(service->folderRun->runActive);
    EXPECT_TRUE(fs::exists(uploads / "folder-share.json"));
    EXPECT_EQ(model.members, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(service->shareStatusPill().text, "SHARING FOLDER \xC2\xB7 0 OF 3");
    // The state file written mid-run reads back as the run.
    const auto midRun = uc::readFolderShareState(readAll(uploads / "folder-share.json"));
    ASSERT_TRUE(midRun);
    EXPECT_EQ(midRun->members.size(), 3u);
    EXPECT_EQ(midRun->rows[0].name, "Snare 01");

    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->runActive; }, 60000));
    EXPECT_EQ(model.phase, 2);
    for (const std::size_t m : model.members) {
        EXPECT_EQ(model.rows[m].state, 3) << m << " " << model.rows[m].reason;
        EXPECT_FALSE(model.rows[m].zemId.empty());
    }
    EXPECT_EQ(model.collectionId, "Col1");
    EXPECT_FALSE(fs::exists(uploads / "folder-share.json"));
    EXPECT_TRUE(staged().empty());
    EXPECT_EQ(service->shareStatusPill().text, "FOLDER SHARED \xC2\xB7 3 LIVE");
    // The sheet was not showing: the finished run leaves its note.
    ASSERT_FALSE(service->notes.empty());
    EXPECT_EQ(service->notes.back().key, "folder:" + folder.string());
    EXPECT_EQ(service->notes.back().liveCount, 3);
    EXPECT_EQ(service->notes.back().memberCount, 3);
    EXPECT_FALSE(service->notes.back().pending);
    EXPECT_FALSE(service->notes.back().nothingShared);
    EXPECT_TRUE(service->notes.back().folder);

    // What the service received: one collection with the mixed drum, three uploads into it.
    std::size_t reserves = 0;
    for (const auto& r : server.log()) {
        if (r.target == std::string(kApi) + "collection-create") {
            EXPECT_NE(r.body.find("\"name\":\"My Hits\""), std::string::npos) << r.body;
            EXPECT_NE(r.body.find("\"drum\":\"mixed\""), std::string::npos) << r.body;
        }
        if (r.target == std::string(kApi) + "upload-reserve") {
            ++reserves;
            EXPECT_NE(r.body.find("\"collection_id\":\"Col1\""), std::string::npos) << r.body;
        }
    }
    EXPECT_EQ(reserves, 3u);
    // The server's copies: each a kit of one sample named after its file.
    EXPECT_EQ(keptSampleNames(kept), (std::vector<std::string>{"Kick 1", "Kick 2", "Snare 01"}));
}

TEST_F(FolderRunTest, TwoMembersInFlightStopAndTheSheetSeeingTheEnd)
{
    withHost = true;
    service = std::make_unique<ShareService>(env());
    auto& model = openReadFolder();
    model.collectionId = "Col9";  // no collection request
    withHost = false;               // builds that end find no host: the members wait again
    service->startFolderShare();
    ASSERT_TRUE(service->folderRun->runActive);
    withHost = true;
    service->pumpFolderRun();
    EXPECT_EQ(model.rows[0].state, 1);
    EXPECT_EQ(model.rows[1].state, 1);
    EXPECT_EQ(model.rows[2].state, 0);  // the third waits for one of the two
    withHost = false;
    ASSERT_TRUE(pumpUntil([&] { return model.rows[0].state == 0 && model.rows[1].state == 0; }, 30000));
    EXPECT_TRUE(model.rows[0].reason.empty());  // built but no host: waiting, not "can't be read"
    EXPECT_TRUE(staged().empty());

    // Stop with two in flight: the waiting one is stopped, the two finish.
    withHost = true;
    service->pumpFolderRun();
    ASSERT_EQ(model.rows[0].state, 1);
    service->stopFolderShare();
    EXPECT_EQ(model.rows[2].state, 5);
    EXPECT_TRUE(readAll(uploads / "folder-share.json").find("\"stopped\":true") != std::string::npos);
    // The sheet shows when the run ends: seen, no note.
    ASSERT_NE(dynamic_cast<uc::FolderShareSheet*>(layer.sheet.get()), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->runActive; }, 60000));
    EXPECT_EQ(model.rows[0].state, 3) << model.rows[0].reason;
    EXPECT_EQ(model.rows[1].state, 3) << model.rows[1].reason;
    EXPECT_EQ(model.rows[2].state, 5);
    EXPECT_TRUE(model.seen);
    EXPECT_TRUE(service->notes.empty());
    EXPECT_FALSE(fs::exists(uploads / "folder-share.json"));
}

TEST_F(FolderRunTest, CollectionAnswersWaitOrEndEveryMemberWithItsReason)
{
    const auto coded = [](int code) { return core::withErrorCode(uc::shareReasonText(code), code + 439); };
    struct Row {
        const char* what;
        std::string name;
        std::string body;
        int status;
        bool waits;
        std::string reason;
    };
    const std::vector<Row> rows{
        {"unavailable", "Hits", R"({"message":"busy"})", 503, true, ""},
        {"too large", "Hits", R"({"message":"too large"})", 413, false, coded(4)},
        {"taken down", "Hits", R"({"message":"removed"})", 403, false, coded(9)},
        {"a bad id", "Hits", R"({"status":"success","collection_id":"C-1"})", 200, false, coded(10)},
        {"an empty resumed name", "", "", 0, false, coded(10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(server.clear());
        if (row.status != 0) {
            ASSERT_TRUE(answerCollection(row.body, row.status));
        }
        withHost = true;
        service = std::make_unique<ShareService>(env());
        auto& model = openReadFolder();
        withHost = false;
        service->startFolderShare();
        closeSheet();
        model.name = row.name;  // the form refuses an empty name; a resumed file may carry one
        withHost = true;
        service->pumpFolderRun();
        ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->creatingCollection; }, 30000));
        if (row.waits) {
            EXPECT_EQ(service->folderRun->retryAt, clock + 30000);
            const std::size_t before = server.log().size();
            clock += 29999;
            service->pumpFolderRun();
            EXPECT_FALSE(service->folderRun->creatingCollection);
            clock += 1;
            service->pumpFolderRun();
            EXPECT_TRUE(service->folderRun->creatingCollection);
            EXPECT_GE(server.log().size(), before);
            continue;
        }
        for (const std::size_t m : model.members) {
            EXPECT_EQ(model.rows[m].state, 4);
            EXPECT_EQ(model.rows[m].reason, row.reason);
        }
        service->pumpFolderRun();
        EXPECT_FALSE(service->folderRun->runActive);
        ASSERT_FALSE(service->notes.empty());
        EXPECT_TRUE(service->notes.back().nothingShared);
        EXPECT_EQ(service->shareStatusPill().text, "FOLDER NOT SHARED");
        service.reset();
    }
}

TEST_F(FolderRunTest, TheCollectionTakesTheTidiedNameAndTheMembersCommonDrum)
{
    ASSERT_TRUE(answerCollection(R"({"status":"success","collection_id":"Col8"})"));
    service = std::make_unique<ShareService>(env());
    auto& model = openReadFolder();
    for (auto& row : model.rows)
        row.drum = "kick";
    withHost = false;
    service->startFolderShare();
    ASSERT_TRUE(service->folderRun->runActive);
    closeSheet();
    model.name = "  My   Hits\t x ";  // the form refuses the tab; a saved run may carry one
    withHost = true;
    service->pumpFolderRun();
    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->creatingCollection; }, 30000));
    EXPECT_EQ(model.collectionId, "Col8");
    bool seen = false;
    for (const auto& r : server.log())
        if (r.target == std::string(kApi) + "collection-create") {
            seen = true;
            EXPECT_NE(r.body.find("\"name\":\"My Hits x\""), std::string::npos) << r.body;
            EXPECT_NE(r.body.find("\"drum\":\"kick\""), std::string::npos) << r.body;
        }
    EXPECT_TRUE(seen);
    // Stopped at once: the members already started finish, nothing else goes.
    service->stopFolderShare();
    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->runActive; }, 60000));
}

TEST_F(FolderRunTest, ASavedRunResumesWhenSignedInAndIsLeftAloneWhenNot)
{
    const fs::path kept = fs::path(server.folder) / "kept";
    fs::create_directories(kept);
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(0));
    uc::logic::FolderShareModel saved;
    saved.folder = folder.string();
    saved.name = "My Hits";
    saved.drum = "kick";
    saved.collectionId = "Col5";
    saved.phase = 1;
    for (const char* file : {"Kick 1.wav", "Kick 2.wav"}) {
        uc::logic::FolderShareRow row;
        row.path = (folder / file).string();
        row.rel = file;
        row.name = fs::path(file).stem().string();
        row.audio = row.read = true;
        saved.members.push_back(saved.rows.size());
        saved.rows.push_back(row);
    }
    saved.rows[0].state = 3;  // already live before the restart
    saved.rows[0].zemId = "Zlive";
    saved.rows[1].state = 2;  // was sending: starts again
    const std::string text = uc::folderShareStateText(saved);
    fs::create_directories(uploads);
    std::ofstream(uploads / "folder-share.json", std::ios::binary) << text;

    // Signed out: the file is neither read nor deleted.
    store.setIdentity({});
    service = std::make_unique<ShareService>(env());
    // The first tick sweeps, then looks at the file.
    ASSERT_TRUE(pumpUntil([&] { return service->swept; }, 5000));
    EXPECT_EQ(service->folderRun, nullptr);
    EXPECT_EQ(readAll(uploads / "folder-share.json"), text);
    EXPECT_FALSE(service->resumeSettled);

    // Signed in: the next tick adopts it, the live member stays live, the other is sent.
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    ASSERT_TRUE(pumpUntil([&] { return service->folderRun != nullptr; }, 5000));
    auto& model = service->folderRun->model;
    EXPECT_TRUE(service->folderRun->runActive);
    EXPECT_EQ(model.rows[1].state == 0 || model.rows[1].state == 1, true);
    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->runActive; }, 60000));
    EXPECT_EQ(model.rows[0].state, 3);
    EXPECT_EQ(model.rows[0].zemId, "Zlive");
    EXPECT_EQ(model.rows[1].state, 3) << model.rows[1].reason;
    EXPECT_FALSE(fs::exists(uploads / "folder-share.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);

    // A refused file is deleted and nothing is sent.
    service.reset();
    std::ofstream(uploads / "folder-share.json", std::ios::binary) << text.substr(0, 40);
    const std::size_t before = server.log().size();
    service = std::make_unique<ShareService>(env());
    ASSERT_TRUE(pumpUntil([&] { return service->resumeSettled; }, 5000));
    EXPECT_FALSE(fs::exists(uploads / "folder-share.json"));
    EXPECT_EQ(service->folderRun, nullptr);
    EXPECT_EQ(server.log().size(), before);
}

void touch(const fs::path& path, std::int64_t wallMs)
{
    std::ofstream(path) << "x";
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = wallMs / 1000;
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(FolderRunTest, TheSweepRemovesOldStagedFilesUnlessARunIsSaved)
{
    const std::int64_t now = 1700000000000;
    fs::create_directories(uploads / "Folder");
    const auto layout = [&] {
        touch(uploads / "Folder" / "member-1-abc.zem", now - 7200000);
        touch(uploads / "Folder" / "member-2-abc.zem", now - 600000);
        touch(uploads / "without-old.zem", now - 7200000);
        touch(uploads / "without-new.zem", now - 600000);
        touch(uploads / "Folder" / "keep.zem", now - 7200000);
    };
    layout();
    uc::sweepFolderUploads(now);
    EXPECT_FALSE(fs::exists(uploads / "Folder" / "member-1-abc.zem"));
    EXPECT_TRUE(fs::exists(uploads / "Folder" / "member-2-abc.zem"));
    EXPECT_FALSE(fs::exists(uploads / "without-old.zem"));
    EXPECT_TRUE(fs::exists(uploads / "without-new.zem"));
    EXPECT_TRUE(fs::exists(uploads / "Folder" / "keep.zem"));
    // With a saved run its staged files stay; the "without" files go all the same.
    layout();
    std::ofstream(uploads / "folder-share.json") << "{}";
    uc::sweepFolderUploads(now);
    EXPECT_TRUE(fs::exists(uploads / "Folder" / "member-1-abc.zem"));
    EXPECT_FALSE(fs::exists(uploads / "without-old.zem"));
}

TEST_F(FolderRunTest, AFailedBuildAndAReplacedRunLeaveNothingStaged)
{
    service = std::make_unique<ShareService>(env());
    auto& model = openReadFolder();
    wall = 500000;
    // A member whose file is gone fails as "can't be read" and leaves nothing staged.
    model.rows[1].path = (folder / "gone.wav").string();
    model.collectionId = "Col2";
    withHost = false;
    service->startFolderShare();
    service->startMember(1);
    EXPECT_EQ(model.rows[1].state, 1);
    ASSERT_TRUE(pumpUntil([&] { return model.rows[1].state != 1; }, 30000));
    EXPECT_EQ(model.rows[1].state, 4);
    EXPECT_EQ(model.rows[1].reason, "That file couldn't be read as audio. (Error 450)");
    EXPECT_TRUE(staged().empty());

    // A build whose run was replaced meanwhile deletes its kit and changes nothing.
    closeSheet();
    service->startMember(0);
    service->folderRun = std::make_unique<ShareService::FolderRun>();
    ASSERT_TRUE(pumpUntil([&] { return service->pool.getNumJobs() == 0; }, 30000));
    // The build's result was posted before this: the queue runs in order.
    bool after = false;
    juce::MessageManager::callAsync([&after] { after = true; });
    ASSERT_TRUE(pumpUntil([&] { return after; }, 30000));
    EXPECT_TRUE(staged().empty());
    EXPECT_TRUE(service->folderRun->model.rows.empty());
}

TEST_F(FolderRunTest, ASecondListingWinsAndARunningRunIsNeverReplaced)
{
    service = std::make_unique<ShareService>(env());
    fs::create_directories(folder / "Sub");
    writeHit(folder / "Sub" / "Tom 1.wav", 110.0f, false, 2000.0f, 4);
    auto& model = openReadFolder();
    model.rows[0].drum = "tom";
    service->listFolder(folder.string(), true);
    service->listFolder(folder.string(), false);
    const int generation = service->folderRun->listGeneration;
    ASSERT_TRUE(pumpUntil([&] { return service->pool.getNumJobs() == 0 && model.pendingRows().empty(); }, 30000));
    EXPECT_EQ(service->folderRun->listGeneration, generation);
    EXPECT_FALSE(model.includeSubfolders);
    EXPECT_EQ(model.rows.size(), 4u);
    EXPECT_EQ(model.rows[0].drum, "tom");

    // While the run is active another folder only shows the running run.
    model.collectionId = "Col3";
    withHost = false;
    service->startFolderShare();
    auto* running = service->folderRun.get();
    service->shareFolder((folder / "Sub").string());
    EXPECT_EQ(signIns, 0);
    EXPECT_EQ(service->folderRun.get(), running);
    EXPECT_EQ(service->openFolderRun, running);
    // Signed out: the sign-in is asked for instead.
    store.setIdentity({});
    withHost = true;
    service->shareFolder((folder / "Sub").string());
    EXPECT_EQ(signIns, 1);
}

// Run by the next case in a child process: shares the folder named by KV6_FOLDER_CHILD with a
// loopback service of its own, in the parent's data folder, until a member is live; then
// waits to be killed.
TEST(FolderShareKilledRun, SharesUntilOneIsLive)
{
    const char* folder = std::getenv("KV6_FOLDER_CHILD");
    const char* data = std::getenv("KV6_FOLDER_CHILD_DATA");
    if (folder == nullptr || data == nullptr)
        GTEST_SKIP() << "the child of the kill-and-resume case";
    ::setenv("XDG_DATA_HOME", data, 1);
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.polls(0));
    ASSERT_TRUE(server.answerJson("POST", std::string(kApi) + "collection-create",
                                  R"({"status":"success","collection_id":"ColK"})"));
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    cs::CommunityHost host(transport, store);
    host.sharePolicy = {3, 5, 1, 1};
    uc::ShareLayer layer;
    ShareService::Env e;
    e.host = [&host] { return &host; };
    e.layer = &layer;
    e.askTerms = [](std::function<void()> then) { then(); };
    ShareService service(e);
    service.shareFolder(folder);
    auto& model = service.folderRun->model;
    ASSERT_TRUE(pumpUntil([&] { return model.rows.size() == 4 && model.pendingRows().empty(); }, 30000));
    model.rightsConfirmed = true;
    model.handleState = 2;
    model.handle = "tester";
    service.startFolderShare();
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(model.members.begin(), model.members.end(), [&](std::size_t m) { return model.rows[m].state == 3; });
    }, 60000));
    std::printf("live\n");
    std::fflush(stdout);
    ::pause();
}

TEST_F(FolderRunTest, AKilledProcesssRunGoesOnFromItsStateFile)
{
    const fs::path kept = fs::path(server.folder) / "kept";
    fs::create_directories(kept);
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(0));
    const std::string data = std::getenv("XDG_DATA_HOME");
    {
        ChildRun child("/proc/self/exe", {"--gtest_filter=FolderShareKilledRun.*"},
                       {"KV6_FOLDER_CHILD=" + folder.string(), "KV6_FOLDER_CHILD_DATA=" + data});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitForLine("live", 90.0));
    }  // SIGKILL, mid-run
    const std::string text = readAll(uploads / "folder-share.json");
    const auto saved = uc::readFolderShareState(text);
    ASSERT_TRUE(saved) << text;
    EXPECT_EQ(saved->collectionId, "ColK");
    std::map<std::string, std::string> liveBefore;  // path to id
    std::vector<std::string> waitingNames;
    for (const auto& row : saved->rows) {
        if (row.state == 3)
            liveBefore.emplace(row.path, row.zemId);
        else
            waitingNames.push_back(row.name);
    }
    ASSERT_FALSE(liveBefore.empty());
    ASSERT_FALSE(waitingNames.empty());

    // Started again, signed in: the run goes on from the file and ends.
    service = std::make_unique<ShareService>(env());
    ASSERT_TRUE(pumpUntil([&] { return service->folderRun != nullptr; }, 5000));
    auto& model = service->folderRun->model;
    ASSERT_TRUE(pumpUntil([&] { return !service->folderRun->runActive; }, 60000));
    EXPECT_EQ(model.members.size(), 3u);
    for (const std::size_t m : model.members) {
        const auto& row = model.rows[m];
        EXPECT_EQ(row.state, 3) << row.name << " " << row.reason;
        if (const auto it = liveBefore.find(row.path); it != liveBefore.end()) {
            EXPECT_EQ(row.zemId, it->second) << row.name;  // live before: left as it was
        }
    }
    EXPECT_FALSE(fs::exists(uploads / "folder-share.json"));
    // This service sent only the members that were not live yet.
    std::sort(waitingNames.begin(), waitingNames.end());
    auto sent = keptSampleNames(kept);
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());  // a retried upload keeps a second copy
    EXPECT_EQ(sent, waitingNames);
}

// Run by the next case in a child process: holds the folder-share lock until killed.
TEST(FolderShareLockHolder, HoldsTheLockUntilKilled)
{
    const char* data = std::getenv("KV6_HOLD_FOLDER_LOCK");
    if (data == nullptr)
        GTEST_SKIP() << "the child of the two-process case";
    ::setenv("XDG_DATA_HOME", data, 1);  // the parent's data folder, so the parent's lock
    juce::InterProcessLock lock(uc::folderShareLockName());
    ASSERT_TRUE(lock.enter(0));
    std::printf("held\n");
    std::fflush(stdout);
    ::pause();
}

TEST_F(FolderRunTest, AnotherProcessHoldingTheRunMakesShareAllDoNothing)
{
    service = std::make_unique<ShareService>(env());
    auto& model = openReadFolder();
    model.collectionId = "Col4";
    withHost = false;
    {
        ChildRun child("/proc/self/exe", {"--gtest_filter=FolderShareLockHolder.*"},
                       {std::string("KV6_HOLD_FOLDER_LOCK=") + std::getenv("XDG_DATA_HOME")});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitForLine("held", 30.0));
        service->startFolderShare();
        EXPECT_FALSE(service->folderRun->runActive);
        EXPECT_TRUE(model.members.empty());
        EXPECT_FALSE(fs::exists(uploads / "folder-share.json"));
    }
    // The child is gone: its lock with it.
    service->startFolderShare();
    EXPECT_TRUE(service->folderRun->runActive);
    EXPECT_EQ(model.members.size(), 3u);
}

}  // namespace folder_run_test
}  // namespace kv6::test
