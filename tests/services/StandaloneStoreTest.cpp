// The standalone application against the loopback HTTPS store: with the store settings
// pointing at it, the app fetches the catalogue, resumes the included library's download
// that the last session left running, installs it, lists its kits in "installed-packs.txt",
// and its scan puts them in the library index. The app is unchanged: a private mount
// namespace gives it a hosts file naming the store hosts and a CA bundle that also holds
// the test CA.
#include "StoreServer.h"

#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Paths.h"
#include "services/store/StoreJson.h"

#include "ChildRun.h"
#include "StoreFiles.h"
#include "StoreKits.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kv6::core::store::jsonQuote;

std::string portOf(const kv6::net::TransportOptions& o)
{
    const std::string& mapping = o.connectTo.front();
    return mapping.substr(mapping.rfind(':') + 1);
}

TEST(StandaloneStore, FetchesTheCatalogueAndInstallsTheIncludedLibrary)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs a private mount namespace for the test hosts and CA";
    kv6::test::StoreServer server;
    ASSERT_TRUE(server.ok());
    const fs::path dir = kv6::test::storeScratch();
    const std::string port = portOf(server.options());

    // The catalogue, and the included library: two real kits in one archive.
    ASSERT_TRUE(server.answer("GET", "/api/k6/catalog",
                              "{\"body\":" + jsonQuote(R"({"packs":[{"packId":"p1","title":"Rock"}],"libraries":[]})") + "}"));
    const std::string kick = kv6::test::storeKitBytes(0.4), snare = kv6::test::storeKitBytes(0.7);
    kv6::test::ZipSpec spec;
    spec.entries.push_back(kv6::test::zipFolder("Zem Files/"));
    std::string inventory;
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"Kick.zem", kick}, {"Snare.zem", snare}}) {
        kv6::test::ZipEntrySpec e;
        e.name = "Zem Files/Included/" + name;
        e.data = bytes;
        spec.entries.push_back(e);
        inventory += std::string(inventory.empty() ? "" : ",") + "{\"relativePath\":\"Included/" + name
                     + "\",\"bytes\":" + std::to_string(bytes.size()) + ",\"sha256\":\""
                     + kv6::test::sha256Text(bytes) + "\"}";
    }
    const std::string zip = kv6::test::makeZip(spec);
    kv6::test::writeWhole(dir / "Library.zip", zip);
    const std::string manifest = R"({"packId":"included-library","folder":"Zem Files","version":"1","files":[{"name":"Library.zip","bytes":)"
                                 + std::to_string(zip.size()) + ",\"sha256\":\"" + kv6::test::sha256Text(zip)
                                 + "\"}],\"installedFiles\":[" + inventory + "]}";
    ASSERT_TRUE(server.answer("GET", "/api/k6/manifest", "{\"body\":" + jsonQuote(manifest) + "}"));
    ASSERT_TRUE(server.answer("GET", "/api/k6/download",
                              R"({"status":302,"headers":[["Location","/files/Library.zip"]]})"));
    ASSERT_TRUE(server.answer("GET", "/files/Library.zip",
                              "{\"file\":" + jsonQuote((dir / "Library.zip").string()) + ",\"range\":true}"));

    // The settings, and the last session's intent: the download was running.
    {
        const juce::File file(juce::String(kv6::core::pathJoin(kv6::core::settingsFolder(), "Kolvaren6.settings")));
        (void) file.getParentDirectory().createDirectory();
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile values(file, o);
        values.setValue("store.apiBase", juce::String("https://store.test:" + port));
        values.setValue("store.contentHost", "storage.test");
        ASSERT_TRUE(values.saveIfNeeded());
    }
    const fs::path data(kv6::appDataFolder().getFullPathName().toStdString());
    fs::create_directories(data / "Downloads");
    kv6::test::writeWhole(data / "Downloads" / "included-library-intent.json", "{\"running\":true}");

    kv6::test::writeWhole(dir / "hosts", "127.0.0.1 store.test storage.test cdn.test media.test localhost\n");
    kv6::test::writeWhole(dir / "ca-bundle.crt", kv6::test::readWhole("/etc/ssl/certs/ca-certificates.crt")
                                                     + kv6::test::readWhole(server.folder + "/ca.pem"));
    const std::string script = "mount --bind '" + (dir / "hosts").string() + "' /etc/hosts && mount --bind '"
                               + (dir / "ca-bundle.crt").string() + "' /etc/ssl/certs/ca-certificates.crt && exec '"
                               + KV6_STANDALONE_APP + "'";
    const fs::path list = data / "installed-packs.txt";
    const std::string kickPath = (data / "Zem Files" / "Included" / "Kick.zem").string();
    const std::string snarePath = (data / "Zem Files" / "Included" / "Snare.zem").string();
    const std::string expected = "included-library\t" + kickPath + "\nincluded-library\t" + snarePath + "\n";
    {
        kv6::test::ChildRun app("/usr/bin/unshare", {"-m", "sh", "-c", script}, {});
        ASSERT_TRUE(app.started());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (kv6::test::readWhole(list) != expected && std::chrono::steady_clock::now() < until && !app.wait(0.2)) {
        }
        // The installed kits reach the library: the included root is scanned, and the index
        // file the scan saves names both kits.
        const auto indexed = [&] {
            const std::string index = kv6::test::readWhole(data / "library.kvidx");
            return index.find(kickPath) != std::string::npos && index.find(snarePath) != std::string::npos;
        };
        while (!indexed() && std::chrono::steady_clock::now() < until && !app.wait(0.2)) {
        }
        EXPECT_TRUE(indexed()) << "the library index never named the included library's kits";
        app.kill(SIGTERM);
        (void) app.wait(30.0);
    }
    EXPECT_EQ(kv6::test::readWhole(list), expected);
    EXPECT_TRUE(kv6::fmt::Zem6File::open(kickPath).ok());
    EXPECT_EQ(kv6::test::readWhole(snarePath), snare);
    std::vector<std::string> targets;
    for (const kv6::test::LoggedRequest& r : server.log())
        targets.push_back(r.host + " " + r.target.substr(0, r.target.find('?')));
    const auto seen = [&](const std::string& t) { return std::find(targets.begin(), targets.end(), t) != targets.end(); };
    EXPECT_TRUE(seen("store.test /api/k6/catalog"));
    EXPECT_TRUE(seen("store.test /api/k6/manifest"));
    EXPECT_TRUE(seen("store.test /files/Library.zip"));
}

}  // namespace
