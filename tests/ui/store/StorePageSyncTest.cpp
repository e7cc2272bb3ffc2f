// The store page's model sync over a real store host and download queue against the
// loopback HTTPS store: a finished install and a half-finished one are each reindexed and
// listed once over many syncs, and the items follow the installed packs on disk.
#include "StoreServer.h"

#include "runtime/AppDataFolder.h"
#include "StoreKits.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"
#include "ui/store/StorePageSync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

namespace kv6::ui::store {
namespace {

namespace fs = std::filesystem;
using core::store::jsonQuote;
using core::store::PackProgress;

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Serves a pack of plain kit files: its manifest, each file's redirect and bytes.
void servePack(test::StoreServer& server, const fs::path& served, const std::string& id,
               const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string list;
    for (const auto& [name, bytes] : files) {
        const fs::path path = served / (id + "-" + name);
        std::ofstream(path, std::ios::binary) << bytes;
        list += std::string(list.empty() ? "" : ",") + "{\"name\":" + jsonQuote(name) + ",\"bytes\":"
                + std::to_string(bytes.size()) + ",\"sha256\":\"" + core::store::sha256Hex(bytes) + "\"}";
        const std::string object = "/packs/" + id + "/" + name;
        ASSERT_TRUE(server.answer("GET", "/api/k6/download?packId=" + id + "&file=" + name + "&installTargets=morph",
                                  R"({"status":302,"headers":[["Location","https://storage.test)" + object + "\"]]}"));
        ASSERT_TRUE(server.answer("GET", object, "{\"file\":" + jsonQuote(path.string()) + "}"));
    }
    const std::string body = "{\"packId\":\"" + id + "\",\"folder\":\"" + id + "\",\"files\":[" + list + "]}";
    ASSERT_TRUE(server.answer("GET", "/api/k6/manifest?packId=" + id + "&installTargets=morph",
                              "{\"body\":" + jsonQuote(body) + "}"));
}

TEST(StorePageSync, FinishedInstallsArePresentedOnce)
{
    test::StoreServer server;
    ASSERT_TRUE(server.ok());
    const fs::path served = fs::path(std::getenv("TMPDIR")) / "served";
    fs::create_directories(served);
    const std::string catalog = R"({"packs":[],"libraries":[{"libraryId":"rock","title":"Rock"},)"
                                R"({"libraryId":"half","title":"Half"},{"libraryId":"idle","title":"Idle"}]})";
    ASSERT_TRUE(server.answer("GET", "/api/k6/catalog?installTargets=morph", "{\"body\":" + jsonQuote(catalog) + "}"));
    const std::string kick = test::storeKitBytes(0.4), snare = test::storeKitBytes(0.7);
    servePack(server, served, "rock", {{"Kick.zem", kick}});
    servePack(server, served, "half", {{"Snare.zem", snare}, {"Notes.zem", "not a kit at all"}});

    // Completions run on the host's own threads here; the test waits for each.
    std::mutex m;
    std::condition_variable cv;
    int fetched = 0, ended = 0;
    core::store::StoreHost host(test::StoreServer::addresses(), server.options(), [&](std::function<void()> call) {
        call();
    });
    core::InstalledFileList packs((fs::path(appDataFolder().getFullPathName().toStdString()) / "installed-packs.txt").string());
    std::set<std::string> presented;
    std::vector<std::string> reindexed;
    const StoreSyncLinks links{&host, &packs, &presented, [&](const std::string& p) { reindexed.push_back(p); }};

    logic::StorePageModel model;
    syncStoreModel(model, links);  // before any fetch
    EXPECT_TRUE(model.items.empty());
    EXPECT_FALSE(model.catalogOk);

    host.ensureCatalogFetch([&] {
        std::lock_guard<std::mutex> l(m);
        ++fetched;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return fetched == 1; }));
    }
    host.attachDownloads(nullptr);
    for (const char* id : {"rock", "half"})
        ASSERT_TRUE(host.downloads.enqueue(id, {}, [&](const std::string&, bool) {
            std::lock_guard<std::mutex> l(m);
            ++ended;
            cv.notify_all();
        }));
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return ended == 2; }));
    }
    for (int i = 0; i < 10; ++i)
        syncStoreModel(model, links);

    const std::string root = core::store::StoreHost::libraryRoot().getFullPathName().toStdString();
    const std::string rockKick = root + "/rock/Kick.zem", halfSnare = root + "/half/Snare.zem";
    EXPECT_TRUE(model.catalogOk);
    ASSERT_EQ(model.items.size(), 3u);
    EXPECT_EQ(model.visible, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(model.items[0].progress.state, PackProgress::Installed);
    EXPECT_EQ(model.items[1].progress.state, PackProgress::Failed);
    EXPECT_EQ(model.items[1].progress.installedPaths, std::vector<std::string>{halfSnare});
    EXPECT_EQ(model.items[2].progress.state, PackProgress::Idle);
    EXPECT_TRUE(model.items[0].installed);
    EXPECT_TRUE(model.items[1].installed);  // its kit is on disk, so the library knows it
    EXPECT_FALSE(model.items[2].installed);
    // Each presented once, in catalogue order, and listed as its pack's.
    EXPECT_EQ(reindexed, (std::vector<std::string>{rockKick, halfSnare}));
    EXPECT_EQ(readAll(packs.path), "half\t" + halfSnare + "\nrock\t" + rockKick + "\n");

    // Once the files are gone, the pack no longer counts as installed.
    fs::remove(rockKick);
    syncStoreModel(model, links);
    EXPECT_FALSE(model.items[0].installed);
    EXPECT_EQ(reindexed.size(), 2u);
    host.shutdown();
}

}  // namespace
}  // namespace kv6::ui::store
