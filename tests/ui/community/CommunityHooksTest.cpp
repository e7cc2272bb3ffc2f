// The community pages' hooks over a real community host and the loopback community
// service: each forwarder's request and answer, the neutral answers once the editor is
// gone, getting a kit into the "Community" folder, the installed-items answers, the
// preview address check and the availability probe shared by editors.
#include "CommunityServer.h"
#include "ShareKit.h"

#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "services/store/StoreHost.h"
#include "support/MessagePump.h"
#include "ui/community/CommunityAvailability.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/service/OpenUrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace kv6::test {
namespace community_hooks_test {

namespace fs = std::filesystem;
namespace cs = core::store::community;
using ui::community::CommunityHooks;
using ui::community::CommunityReach;
using Kind = cs::CommunityStatus::Kind;

constexpr const char* kApi = "/api/k6/community/";
// The expected targets in forwarders() and the scripted answers are both built here, so a request
// and the answer meant for it can't drift apart in their prefix.
std::string op(const std::string& name) { return std::string(kApi) + name; }

// A 57-float descriptor of `count` floats in base64, little-endian.
std::string descriptorBase64(std::size_t count, float value)
{
    // Float i holds value + i, so a reader can tell from one number whether it landed at the right
    // index. 57 floats make 228 bytes and 304 base64 characters; 56 floats make 224 bytes and 300
    // characters.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(value + float(i));
        // The shifts put the lowest byte first whatever the machine's own byte order: 0.5f has the
        // bits 0x3F000000 and goes out as 00 00 00 3F.
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
    }
    return cs::base64Encode(bytes.data(), bytes.size());
}

std::string readAll(const fs::path& path)
{
    // Binary mode and the unformatted iterator keep each byte, white space included, because the
    // length of the result is sent as the kit's size in a download answer. A file that can't be
    // opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins a real host, store and transport to the loopback service, with the editor played by plain
// members: the hooks reach them through the callback given in SetUp, and the tests change the
// flags and read the recorded calls.
class CommunityHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, but TearDown still runs;
        // resetting a host that was never made does nothing.
        ASSERT_TRUE(server.ok());
        store.setIdentity({"sys-1", "t@example.test", "sig-test"});
        dir = fs::path(server.folder) / "hooks";
        fs::create_directories(dir);
        host = std::make_unique<cs::CommunityHost>(
            transport, store, cs::CommunityHost::Folders{(dir / "Zem Files").string(), (dir / "Downloads").string()});
        installed = std::make_unique<core::InstalledFileList>((dir / "installed-community.txt").string());
        // The hooks ask the first callback for the editor when they are used, not once at
        // creation, which is why a test can clear editorAlive later and see the answers change.
        // The second callback takes the calls the hooks want run later.
        hooks = ui::community::makeCommunityHooks(
            [this](CommunityReach& r) {
                // Returning false before any field is set is how the editor reports that it is
                // gone; the hooks then fall back to their neutral values.
                if (!editorAlive)
                    return false;
                // The reach gets plain pointers while the fixture keeps ownership, so host and
                // installed must outlive any hook call that goes through them.
                r.host = host.get();
                r.installed = installed.get();
                r.previewPlaying = [this] { return playing; };
                r.loadFile = [this](int lane, const std::string& path) { loads.emplace_back(lane, path); };
                r.playPreview = [this](const std::string& address) { played.push_back(address); };
                r.showSignIn = [this] { ++signInsShown; };
                return true;
            },
            [this](std::function<void()> call) { posted.push_back(std::move(call)); });
    }

    // The host goes while every other member still exists. Left to the destructor, it would
    // outlast the hooks, the installed list and the recording vectors, which are declared after it
    // and so destroyed before it.
    void TearDown() override { host.reset(); }

    // The order of these members matters: the transport is made from the server's options, the
    // store from the transport and the host from both, and destruction runs the other way.
    CommunityServer server;
    core::store::JuceStoreTransport transport{"https://store.test", server.options()};
    core::store::HttpStoreBackend store{transport, CommunityServer::addresses()};
    std::unique_ptr<cs::CommunityHost> host;
    std::unique_ptr<core::InstalledFileList> installed;
    CommunityHooks hooks;
    bool editorAlive = true, playing = false;
    int signInsShown = 0;
    std::vector<std::pair<int, std::string>> loads;
    std::vector<std::string> played;
    // Calls wait here until a test runs them by hand, so it can look at the state between the
    // posting and the running.
    std::vector<std::function<void()>> posted;
    fs::path dir;
};

// One forwarder: its call with a completion that records the answer's kind and thread.
struct Forward {
    const char* name;
    // The hooks' completions differ in their second argument. Each entry wraps its own kind, drops
    // the payload and passes on the status, so one loop can drive them all.
    std::function<void(CommunityHooks&, std::function<void(cs::CommunityStatus)>)> call;
    std::string method, target;  // the request the service saw (target up to the identity)
    // Left empty where the body isn't checked: searching for an empty string succeeds at position
    // 0 in any body.
    std::string inBody;          // text the POST body holds
};

// Two tests share this table: one expects each request to reach the service, the other expects
// none to leave once the host has shut down. A new forwarder added here is covered by both.
std::vector<Forward> forwarders()
{
    using Done = std::function<void(cs::CommunityStatus)>;
    // Taking back a kit and a collection share one address, and so do the two deletes. Only the
    // body's key, "id" or "collection_id", tells them apart, so those rows must state it.
    return {
        {"fetchCatalog",
         [](CommunityHooks& h, Done d) {
             // Each value set here has to show up in the expected target. The target ends in "&"
             // because the identity parameters follow, and the table leaves those out.
             cs::CatalogQuery q;
             q.drum = "kick";
             q.sort = "newest";
             q.page = 2;
             q.perPage = 40;
             h.fetchCatalog(q, [d](cs::CommunityStatus s, cs::CatalogPage) { d(s); });
         },
         "GET", op("catalog?drum=kick&sort=newest&page=2&per_page=40&"), ""},
        {"fetchZem", [](CommunityHooks& h, Done d) { h.fetchZem("Z1", [d](cs::CommunityStatus s, cs::ZemDetail) { d(s); }); },
         "GET", op("zem?id=Z1&"), ""},
        {"fetchCollection",
         [](CommunityHooks& h, Done d) {
             h.fetchCollection("C1", [d](cs::CommunityStatus s, cs::CollectionPage) { d(s); });
         },
         "GET", op("collection?id=C1&"), ""},
        {"fetchMatchSet",
         [](CommunityHooks& h, Done d) {
             h.fetchMatchSet("hh", 2, [d](cs::CommunityStatus s, cs::MatchSet) { d(s); });
         },
         "GET", op("match-set?drum=hh&descriptor_version=2&"), ""},
        {"like", [](CommunityHooks& h, Done d) { h.like("Z1", true, [d](cs::CommunityStatus s, cs::LikeAnswer) { d(s); }); },
         "POST", op("like"), R"("id":"Z1","on":true)"},
        {"rate", [](CommunityHooks& h, Done d) { h.rate("Z1", 4, [d](cs::CommunityStatus s, cs::RateAnswer) { d(s); }); },
         "POST", op("rate"), R"("id":"Z1")"},
        {"report", [](CommunityHooks& h, Done d) { h.report("Z1", "broken", "a note", d); }, "POST", op("report"),
         R"("id":"Z1")"},
        {"fetchMine", [](CommunityHooks& h, Done d) { h.fetchMine([d](cs::CommunityStatus s, cs::MineAnswer) { d(s); }); },
         "POST", op("mine"), ""},
        {"fetchAccountList",
         [](CommunityHooks& h, Done d) {
             // The call names a list and a page but no page size, yet the body must carry 40: the
             // size is supplied below the hook.
             h.fetchAccountList(cs::AccountList::Liked, 3, [d](cs::CommunityStatus s, cs::AccountListPage) { d(s); });
         },
         "POST", op("liked"), R"("per_page":40)"},
        {"unshare", [](CommunityHooks& h, Done d) { h.unshare("Z1", d); }, "POST", op("unshare"), R"("id":"Z1")"},
        {"unshareCollection", [](CommunityHooks& h, Done d) { h.unshareCollection("C1", d); }, "POST", op("unshare"),
         R"("collection_id":"C1")"},
        {"deleteShare", [](CommunityHooks& h, Done d) { h.deleteShare("Z1", d); }, "POST", op("delete"), R"("id":"Z1")"},
        {"deleteCollection", [](CommunityHooks& h, Done d) { h.deleteCollection("C1", d); }, "POST", op("delete"),
         R"("collection_id":"C1")"},
        {"setHandle",
         [](CommunityHooks& h, Done d) { h.setHandle("sam", [d](cs::CommunityStatus s, std::string) { d(s); }); }, "POST",
         op("handle"), R"("handle":"sam")"},
        {"getCollection",
         [](CommunityHooks& h, Done d) {
             h.getCollection("C1", [d](cs::CommunityStatus s, std::vector<std::string>) { d(s); });
         },
         "POST", op("download-collection"), R"("id":"C1")"},
    };
}

TEST_F(CommunityHooksTest, EachForwarderSendsItsRequestAndPassesTheAnswerOnTheMessageThread)
{
    // Nothing scripted: the service answers 404 "not found" to each, passed on unchanged.
    for (const Forward& f : forwarders()) {
        // Empties the log, so that the count of one further down speaks of this forwarder alone.
        ASSERT_TRUE(server.clear());
        bool done = false, onMessageThread = false;
        cs::CommunityStatus got;
        f.call(hooks, [&](cs::CommunityStatus s) {
            done = true;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            got = std::move(s);
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }, 20000)) << f.name;
        EXPECT_TRUE(onMessageThread) << f.name;
        // With one side made a std::string the texts are compared, and a failure prints the names
        // of the kinds instead of bare numbers.
        EXPECT_EQ(kindName(got.kind), std::string(kindName(Kind::NotFound))) << f.name << ": " << got.text;
        EXPECT_EQ(got.httpCode, 404) << f.name;
        const auto log = server.log();
        // Exactly one entry: a forwarder that sent its request twice, or retried after the 404,
        // would fail here.
        ASSERT_EQ(log.size(), 1u) << f.name;
        EXPECT_EQ(log[0].method, f.method) << f.name;
        // Only the front of the target is compared, because the identity follows it. A target
        // shorter than the expected one fails as well, since substr then returns just what there
        // is.
        EXPECT_EQ(log[0].target.substr(0, f.target.size()), f.target) << f.name << ": " << log[0].target;
        EXPECT_NE(log[0].body.find(f.inBody), std::string::npos) << f.name << ": " << log[0].body;
    }
}

TEST_F(CommunityHooksTest, AMatchSetKeepsItsGoodItemsAndCountsTheOthers)
{
    const std::string good = descriptorBase64(57, 0.5f);
    // Six items, two of them good. K2 is one float short, "a-b" has a sound descriptor but an id
    // that isn't accepted, K3 has no descriptor and 7 is no object. K1 and K4 stay in their order
    // and the other four are counted as skipped.
    ASSERT_TRUE(server.answerJson(
        "GET", op("match-set"),
        R"({"status":"success","drum":"hh","descriptor_version":2,"items":[{"id":"K1","d":")" + good + R"("},{"id":"K2","d":")"
            + descriptorBase64(56, 0.5f) + R"("},{"id":"a-b","d":")" + good + R"("},{"id":"K3"},7,{"id":"K4","d":")"
            + good + R"("}]})"));
    bool done = false;
    cs::MatchSet set;
    cs::CommunityStatus status;
    hooks.fetchMatchSet("hh", 2, [&](cs::CommunityStatus s, cs::MatchSet m) {
        status = s;
        set = std::move(m);
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 20000));
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(set.drum, "hh");
    EXPECT_EQ(set.descriptorVersion, 2u);
    ASSERT_EQ(set.items.size(), 2u);
    EXPECT_EQ(set.items[0].id, "K1");
    EXPECT_EQ(set.items[1].id, "K4");
    // Exact equality is fine for these floats: 0.5 and 56.5 have exact binary forms, and the last
    // one, 0.5 + 56, shows that the descriptor was read to its end.
    EXPECT_EQ(set.items[0].descriptor[0], 0.5f);
    EXPECT_EQ(set.items[0].descriptor[56], 56.5f);
    EXPECT_EQ(set.skipped, 4u);

    // Shapes without a drum word, with items of another kind or a version past 32 bits.
    for (const char* body : {R"({"status":"success","items":[]})", R"({"status":"success","drum":"hh","items":{}})",
                             R"({"status":"success","drum":7,"items":[]})",
                             R"({"status":"success","drum":"hh","items":[],"descriptor_version":4294967296})"}) {
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.answerJson("GET", op("match-set"), body));
        // Without this reset the wait below would end at once and the checks would read the status
        // of the previous body.
        done = false;
        // 4294967296 is 2 to the power 32. Cut down to 32 bits it would become 0, the very version
        // asked for here, so the reader has to refuse it rather than narrow it.
        hooks.fetchMatchSet("hh", 0, [&](cs::CommunityStatus s, cs::MatchSet) {
            status = s;
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }, 20000)) << body;
        // A wrong outer shape fails the whole answer, whereas a wrong item in a good list is
        // merely skipped.
        EXPECT_EQ(kindName(status.kind), std::string(kindName(Kind::Malformed))) << body;
        EXPECT_EQ(status.text, "match-set shape") << body;
    }
}

TEST_F(CommunityHooksTest, WithTheEditorGoneEveryMemberAnswersItsNeutralValueAndDropsItsCompletion)
{
    // A kit is on disk and recorded before the editor goes, so the empty answers below come from
    // the missing editor and not from an empty library.
    writeCommunityKit(dir / "Zem Files" / "Community" / "K1.zem", "K1", 3);
    ASSERT_TRUE(installed->record("K1", {(dir / "Zem Files" / "Community" / "K1.zem").string()}));
    editorAlive = false;
    auto token = std::make_shared<int>(0);
    int called = 0;
    // Each completion made here holds its own copy of token, and its variadic parameters fit every
    // completion signature. The count of token's owners thus tells how many completions are still
    // kept somewhere.
    const auto later = [&] { return [token, &called](auto&&...) { ++called; }; };
    EXPECT_FALSE(hooks.isSignedIn());
    EXPECT_FALSE(hooks.recordedDrum().has_value());
    EXPECT_TRUE(hooks.installedIds().empty());
    EXPECT_EQ(hooks.installedPath("K1"), "");
    EXPECT_EQ(hooks.downloadView("K1"), ui::community::logic::DownloadView{});
    EXPECT_EQ(hooks.auditionAddress(), "");
    EXPECT_FALSE(hooks.isPreviewPlaying());
    EXPECT_EQ(hooks.currentLane(), 1);
    hooks.fetchCatalog({}, later());
    hooks.fetchZem("Z1", later());
    hooks.fetchCollection("C1", later());
    hooks.fetchMatchSet("hh", 0, later());
    hooks.like("Z1", true, later());
    hooks.rate("Z1", 3, later());
    hooks.report("Z1", "spam", "", later());
    // This member has no completion to drop; it reports through its return value that nothing was
    // queued.
    EXPECT_EQ(hooks.getZem("K1"), ui::community::logic::GetAnswer::notQueued);
    hooks.getCollection("C1", later());
    hooks.showSignIn();
    hooks.audition("https://cdn.test/community-preview/a/b/c.flac");
    hooks.stopAudition();
    hooks.loadOnLane(1, "/x.zem");
    hooks.chooseZemToShare();
    hooks.chooseFolderToShare();
    EXPECT_EQ(hooks.shareStatusPill(), ui::community::logic::ShareStatusPill{});
    hooks.showShareProgress();
    hooks.fetchMine(later());
    hooks.fetchAccountList(cs::AccountList::Got, 1, later());
    hooks.unshare("Z1", later());
    hooks.unshareCollection("C1", later());
    hooks.deleteShare("Z1", later());
    hooks.deleteCollection("C1", later());
    hooks.setHandle("sam", later());
    EXPECT_FALSE(hooks.installedVersion("K1").has_value());
    EXPECT_GT(hooks.nowSeconds(), 1700000000ULL);  // needs no editor
    hooks.shareNewVersion("Z1", "Old Kit");
    hooks.fixShare("Z1", "Old Kit", std::nullopt);
    hooks.showShareDetails("Z1", "Old Kit", cs::ShareState::Live, std::nullopt);
    hooks.openUrl("file:///etc/passwd");  // refused before any browser
    // The posted sign-in finds no editor either.
    for (auto& call : posted)
        call();
    // Gives a late completion or request the chance to turn up before the checks that none did.
    pumpFor(300);
    EXPECT_EQ(called, 0);
    // The one owner left is the local variable. A single completion still stored by the hooks or
    // the host would make this 2, even if it was never called.
    EXPECT_EQ(token.use_count(), 1);  // every completion was destroyed
    EXPECT_EQ(signInsShown, 0);
    EXPECT_TRUE(loads.empty());
    EXPECT_TRUE(played.empty());
    EXPECT_TRUE(host->queuedIds().empty());
    EXPECT_TRUE(server.log().empty());
}

TEST_F(CommunityHooksTest, AClosingHostQueuesAndPostsNothing)
{
    // Here the editor is still reachable, so it is the host that turns the calls away. The
    // completions are not called at all, not even with a cancelled status.
    host->shutdown();
    int called = 0;
    for (const Forward& f : forwarders())
        f.call(hooks, [&called](cs::CommunityStatus) { ++called; });
    EXPECT_EQ(hooks.getZem("K1"), ui::community::logic::GetAnswer::notQueued);
    pumpFor(300);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(server.log().empty());
}

TEST_F(CommunityHooksTest, GettingAKitAnswersByNameAndInstallsUnderCommunity)
{
    using ui::community::logic::GetAnswer;
    for (const std::string& bad : {std::string(), std::string("a-b"), std::string(33, 'a')})
        EXPECT_EQ(hooks.getZem(bad), GetAnswer::badId) << bad;
    // The identity changes on the store after the hooks were made, so isSignedIn and getZem have
    // to look it up at each call.
    store.setIdentity({"sys-1", "t@example.test", ""});
    EXPECT_FALSE(hooks.isSignedIn());
    EXPECT_EQ(hooks.getZem("K1"), GetAnswer::needsSignIn);
    EXPECT_TRUE(host->queuedIds().empty());
    // The log hasn't been cleared since the start, so this also covers the three bad ids: they
    // were turned down without a request.
    EXPECT_TRUE(server.log().empty());

    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    EXPECT_TRUE(hooks.isSignedIn());
    const fs::path served = dir / "served" / "K1.zem";
    // Version 5 is written into the kit itself and repeated in the address and the download
    // answer, so the three have to be changed together.
    writeCommunityKit(served, "K1", 5);
    const std::string bytes = readAll(served);
    const std::string key = "/community/live/K1/v5/Shared.zem";
    ASSERT_TRUE(server.answer("GET", key, "{\"file\":" + core::store::jsonQuote(served.string()) + ",\"range\":true}"));
    // The hash and size are computed from the file that the GET serves, so the answer describes
    // the very bytes that arrive. The address ends in the same key the GET was scripted under.
    ASSERT_TRUE(server.answerJson("POST", op("download"),
                                  R"({"status":"success","id":"K1","version":5,"url":"https://storage.test)" + key
                                      + R"(","sha256":")" + core::store::sha256FileHex(served.string(), nullptr)
                                      + R"(","size":)" + std::to_string(bytes.size()) + R"(,"file":"Shared.zem"})"));
    EXPECT_EQ(hooks.getZem("K1"), GetAnswer::started);
    EXPECT_EQ(hooks.getZem("K1"), GetAnswer::started);  // one key: queued once
    // State 6 ends the wait too, so a download that ends there fails at the next check with the
    // coordinator's message instead of running into the timeout.
    ASSERT_TRUE(pumpUntil([&] { return hooks.downloadView("K1").state == 5 || hooks.downloadView("K1").state == 6; },
                          30000));
    ASSERT_EQ(int(hooks.downloadView("K1").state), 5) << host->coordinator.snapshot("community:K1").message;
    EXPECT_EQ(hooks.downloadView("K1").percent, 100);
    EXPECT_EQ(host->completedIds(), (std::set<std::string>{"K1"}));

    // What the editor's install step records: the coordinator's files under the id.
    const auto progress = host->coordinator.snapshot("community:K1");
    ASSERT_EQ(progress.installedPaths.size(), 1u);
    const fs::path file = progress.installedPaths[0];
    // Two steps up from the file is the "Community" folder, so the kit lies in a folder of its own
    // inside it.
    EXPECT_EQ(file.parent_path().parent_path(), dir / "Zem Files" / "Community");
    ASSERT_TRUE(installed->record("K1", progress.installedPaths));
    EXPECT_EQ(hooks.installedIds(), (std::set<std::string>{"K1"}));
    EXPECT_EQ(hooks.installedPath("K1"), file.string());
    EXPECT_EQ(hooks.installedVersion("K1"), std::optional<unsigned long long>(5));
    cs::KitCommunityRecord record;
    ASSERT_TRUE(cs::readKitCommunityRecord(file.string(), record));
    EXPECT_EQ(record.id, "K1");
    std::size_t downloads = 0;
    // The whole target is compared, so the GET of the kit file isn't counted. Two getZem calls
    // must have led to a single download request.
    for (const auto& r : server.log())
        downloads += r.target == op("download") ? 1 : 0;
    EXPECT_EQ(downloads, 1u);
    // The list read back as after a restart.
    core::InstalledFileList again(installed->path);
    // This second list knows only the path, so it can hold the kit only if record() had already
    // written it to disk.
    again.load();
    EXPECT_EQ(again.items().at("K1"), progress.installedPaths);
}

TEST_F(CommunityHooksTest, InstalledAnswersFollowTheFilesOnDisk)
{
    const fs::path first = dir / "a" / "First.zem", second = dir / "b" / "Second.zem", folder = dir / "c";
    writeCommunityKit(first, "K1", 2);
    writeCommunityKit(second, "K1", 3);
    fs::create_directories(folder);
    // The order of the paths counts: the answers come from the first one that is a kit file, here
    // First.zem with version 2, and Second.zem with version 3 waits behind it.
    ASSERT_TRUE(installed->record("K1", {folder.string(), first.string(), second.string()}));
    writeCommunityKit(dir / "Other.zem", "K9", 7);
    ASSERT_TRUE(installed->record("K2", {(dir / "Other.zem").string()}));

    EXPECT_EQ(hooks.installedPath("K1"), first.string());  // the folder is skipped
    EXPECT_EQ(hooks.installedVersion("K1"), std::optional<unsigned long long>(2));
    // The file recorded for K2 carries K9's record, so its version 7 must not be passed off as
    // K2's. 0 means installed with no version known for this id, unlike the missing value for K3,
    // which isn't installed.
    EXPECT_EQ(hooks.installedVersion("K2"), std::optional<unsigned long long>(0));  // another id's record
    EXPECT_FALSE(hooks.installedVersion("K3").has_value());
    EXPECT_EQ(hooks.installedIds(), (std::set<std::string>{"K1", "K2"}));

    // A newer version in place: the changed time makes the record be read again.
    writeCommunityKit(first, "K1", 4);
    // Rewriting the file could leave the same time stamp if the clock is coarse, and the
    // remembered version 2 would then be returned. Five seconds more makes the change certain to
    // show.
    fs::last_write_time(first, fs::last_write_time(first) + std::chrono::seconds(5));
    EXPECT_EQ(hooks.installedVersion("K1"), std::optional<unsigned long long>(4));
    // The list itself isn't touched from here on. Deleting files is enough to move the answers to
    // the next path, and then to none.
    fs::remove(first);
    EXPECT_EQ(hooks.installedPath("K1"), second.string());
    EXPECT_EQ(hooks.installedVersion("K1"), std::optional<unsigned long long>(3));
    fs::remove(second);
    EXPECT_EQ(hooks.installedPath("K1"), "");
    EXPECT_FALSE(hooks.installedVersion("K1").has_value());
    // The recorded folder still exists, but a folder alone doesn't keep K1 installed.
    EXPECT_EQ(hooks.installedIds(), (std::set<std::string>{"K2"}));
}

TEST_F(CommunityHooksTest, LaneSignInAndPreviewMembers)
{
    // Lanes are clamped to 0 to 5: 7 becomes 5 and -1 becomes 0. The third call leaves no entry,
    // although its lane is in range.
    hooks.loadOnLane(7, "/k/A.zem");
    hooks.loadOnLane(-1, "/k/B.zem");
    hooks.loadOnLane(2, "");
    EXPECT_EQ(loads, (std::vector<std::pair<int, std::string>>{{5, "/k/A.zem"}, {0, "/k/B.zem"}}));
    EXPECT_EQ(hooks.currentLane(), 1);  // no Edit page lane in this reach
    playing = true;
    EXPECT_TRUE(hooks.isPreviewPlaying());

    hooks.showSignIn();
    EXPECT_EQ(signInsShown, 0);  // posted, never run at once
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(signInsShown, 1);

    // Two addresses differing only in the case of the ending: the second is dropped without a
    // word, so played holds one entry.
    hooks.audition("https://cdn.test/community-preview/u1/k1/clip.flac");
    hooks.audition("https://cdn.test/community-preview/u1/k1/clip.FLAC");
    EXPECT_EQ(played, (std::vector<std::string>{"https://cdn.test/community-preview/u1/k1/clip.flac"}));

    // The fraction is cut off, not rounded: 1700000000.999 seconds gives 1700000000, where
    // rounding would give 1700000001. The LL suffix keeps the product, about 1.7e15, in 64 bits.
    EXPECT_EQ(ui::community::secondsFromMicros(1700000000LL * 1000000 + 999000), 1700000000ULL);
    EXPECT_EQ(ui::community::secondsFromMicros(1700000001LL * 1000000), 1700000001ULL);
    // Only links that must be refused are tried, so the test opens no browser.
    for (const char* link : {"file:///etc/passwd", "http://store.test/x", "xdg-open:x", "HTTPS:/x", ""})
        EXPECT_FALSE(ui::community::openUrl(link)) << link;
}

TEST(CommunityPreviewUrl, OnlyThreeSafeSegmentsEndingInFlacOnAContentHost)
{
    const auto hosts = CommunityServer::addresses();
    const std::string base = "https://cdn.test/community-preview/";
    // A segment may be up to 512 characters long; one more is refused.
    const std::string longest(512, 'a'), tooLong(513, 'a');
    // Escapes are not refused as such: %41 is a plain "A" and passes. Those standing for a dot
    // segment (%2e, %2E%2E), a slash (%2f), a backslash (%5c) or a zero byte (%00) are refused. So
    // is any query, even a bare "?", while a last segment of just ".flac" passes.
    const std::pair<std::string, bool> rows[] = {
        {base + "u1/k1/clip.flac", true},
        {"https://storage.test/community-preview/u1/k1/clip.flac", true},
        {base + "u1/k%41/clip.flac", true},
        {base + longest + "/k1/clip.flac", true},
        {base + "u1/k1/clip.flac?x=1", false},
        {base + "u1/k1/clip.flac?", false},
        {base + "k1/clip.flac", false},
        {base + "u1/k1/x/clip.flac", false},
        {base + "u1/k1/clip.FLAC", false},
        {base + "u1/k1/clip.wav", false},
        {base + "u1/%2e/clip.flac", false},
        {base + "u1/%2E%2E/clip.flac", false},
        {base + "u1/a%2fb/clip.flac", false},
        {base + "u1/a%5cb/clip.flac", false},
        {base + "u1/a%00b/clip.flac", false},
        {base + "u1//clip.flac", false},
        {base + "u1/k1/clip.flac/", false},
        {base + tooLong + "/k1/clip.flac", false},
        {base + "u1/k1/.flac", true},
        {"https://evil.test/community-preview/u1/k1/clip.flac", false},
        {"http://cdn.test/community-preview/u1/k1/clip.flac", false},
        {"https://cdn.test/community/live/u1/k1/clip.flac", false},
        {"", false},
    };
    // The address is cut to 120 characters so that the rows with the very long segments don't
    // flood a failure message.
    for (const auto& [address, accepted] : rows)
        EXPECT_EQ(ui::community::isCommunityPreviewUrl(address, hosts), accepted) << address.substr(0, 120);
}

TEST(CommunityAvailabilityProbe, TwoEditorsShareOneValueAndOnlyTheFirstProbes)
{
    using ui::community::CommunityAvailability;
    // One value for all editors, while each editor keeps its own flag for whether its view was
    // shown. A probe needs both: a view that has just become shown and a value that allows a new
    // attempt.
    std::atomic<int> byte{int(CommunityAvailability::unchecked)};
    bool firstShown = false, secondShown = false;
    // Hidden: nothing; the first editor's view becomes shown and probes; the second waits.
    EXPECT_FALSE(ui::community::startAvailabilityProbe(byte, false, firstShown));
    // True tells the caller to send the request. The value has already moved to checking by then,
    // which is what holds back the second editor.
    EXPECT_TRUE(ui::community::startAvailabilityProbe(byte, true, firstShown));
    EXPECT_EQ(byte.load(), int(CommunityAvailability::checking));
    EXPECT_FALSE(ui::community::startAvailabilityProbe(byte, true, secondShown));
    EXPECT_FALSE(ui::community::startAvailabilityProbe(byte, true, firstShown));  // still shown: no new probe
    // A failed answer: hiding and showing probes again; available stays.
    byte = int(ui::community::availabilityOf(cs::CommunityStatus::make(Kind::Offline, 0, "offline")));
    EXPECT_EQ(byte.load(), int(CommunityAvailability::failed));
    // The second view was already shown while the first probe ran, so it has to be hidden first
    // for the next showing to count as a new one.
    EXPECT_FALSE(ui::community::startAvailabilityProbe(byte, false, secondShown));
    EXPECT_TRUE(ui::community::startAvailabilityProbe(byte, true, secondShown));
    byte = int(ui::community::availabilityOf(cs::CommunityStatus::make(Kind::Ok, 200)));
    EXPECT_EQ(byte.load(), int(CommunityAvailability::available));
    // Clearing the flag by hand makes the next call a fresh showing, so the refusal can come only
    // from the value being available.
    firstShown = false;
    EXPECT_FALSE(ui::community::startAvailabilityProbe(byte, true, firstShown));
    // The cancelled probe of a closing editor counts as failed; a probe handed back is unchecked.
    EXPECT_EQ(ui::community::availabilityOf(cs::CommunityStatus::make(Kind::Cancelled)), CommunityAvailability::failed);
    byte = int(CommunityAvailability::checking);
    // The flag says whether this editor owns the running probe. An editor that doesn't must leave
    // the value alone, or it would let a second probe start beside the first; the owner sets it
    // back to unchecked so another editor can take over.
    ui::community::releaseAvailabilityProbe(byte, false);
    EXPECT_EQ(byte.load(), int(CommunityAvailability::checking));
    ui::community::releaseAvailabilityProbe(byte, true);
    EXPECT_EQ(byte.load(), int(CommunityAvailability::unchecked));
}

TEST(CommunityAvailabilityProbe, NoServiceAddressAnswersUnavailableAndSendsNothing)
{
    // The service runs although nothing should reach it, because its log is the proof that no
    // request was sent.
    CommunityServer server;
    ASSERT_TRUE(server.ok());
    core::store::JuceStoreTransport transport{"", server.options()};
    core::store::HttpStoreBackend store{transport, core::store::StoreAddresses{}};
    // With an identity in place, the answer can't be put down to a missing sign-in.
    store.setIdentity({"sys-1", "t@example.test", "sig-test"});
    cs::CommunityHost host(transport, store);
    bool done = false;
    cs::CommunityStatus status;
    cs::CatalogQuery probe;
    probe.page = 1;
    probe.perPage = 1;
    host.fetchCatalog(probe, [&](cs::CommunityStatus s, cs::CatalogPage) {
        status = s;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 20000));
    // Unavailable is kept apart from failed, the value after which hiding and showing the view
    // starts another probe.
    EXPECT_EQ(ui::community::availabilityOf(status), ui::community::CommunityAvailability::unavailable) << status.text;
    EXPECT_EQ(status.text, "This service is not available.");
    EXPECT_TRUE(server.log().empty());
}

}  // namespace community_hooks_test
}  // namespace kv6::test
