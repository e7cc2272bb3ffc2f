// The standalone application against the loopback HTTPS store: with the store settings
// pointing at it, the app fetches the catalogue, resumes the included library's download
// that the last session left running, installs it, lists its kits in "installed-packs.txt",
// and its scan puts them in the library index. The app is unchanged: a private mount
// namespace gives it a hosts file naming the store hosts and a CA bundle that also holds
// the test CA. Against the loopback community, a folder of samples is shared from the
// window, the app is killed mid-run, and the next start resumes the run once signed in.
#include "CommunityServer.h"
#include "StoreServer.h"

#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "runtime/Paths.h"
#include "services/store/StoreJson.h"

#include "ChildRun.h"
#include "StoreFiles.h"
#include "StoreKits.h"
#include "ZipFixture.h"
#include "support/DrumWav.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;
using kv6::core::store::jsonQuote;

std::string portOf(const kv6::net::TransportOptions& o)
{
    const std::string& mapping = o.connectTo.front();
    return mapping.substr(mapping.rfind(':') + 1);
}

// Why the app cannot run here against the test hosts, or none.
const char* whatThisMachineLacks()
{
    if (std::getenv("DISPLAY") == nullptr)
        return "no display: run this program under xvfb-run";
    if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
        return "needs a private mount namespace for the test hosts and CA";
    return nullptr;
}

// The shell line that starts the app in its own mount namespace, seeing a hosts file that
// names the test hosts and a CA bundle that also holds the server's test CA.
std::string privateHostsScript(const fs::path& dir, const kv6::test::StoreServer& server)
{
    kv6::test::writeWhole(dir / "hosts", "127.0.0.1 store.test storage.test cdn.test media.test localhost\n");
    kv6::test::writeWhole(dir / "ca-bundle.crt", kv6::test::readWhole("/etc/ssl/certs/ca-certificates.crt")
                                                     + kv6::test::readWhole(server.folder + "/ca.pem"));
    return "mount --bind '" + (dir / "hosts").string() + "' /etc/hosts && mount --bind '"
           + (dir / "ca-bundle.crt").string() + "' /etc/ssl/certs/ca-certificates.crt && exec '"
           + KV6_STANDALONE_APP + "'";
}

// The app's settings file with the store (and so the community) at the test server.
void writeStoreSettings(const std::string& port, const std::string& contentHost = "storage.test")
{
    const juce::File file(juce::String(kv6::core::pathJoin(kv6::core::settingsFolder(), "Kolvaren6.settings")));
    (void) file.getParentDirectory().createDirectory();
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile values(file, o);
    values.setValue("store.apiBase", juce::String("https://store.test:" + port));
    values.setValue("store.contentHost", juce::String(contentHost));
    ASSERT_TRUE(values.saveIfNeeded());
}

TEST(StandaloneStore, FetchesTheCatalogueAndInstallsTheIncludedLibrary)
{
    if (const char* missing = whatThisMachineLacks())
        GTEST_SKIP() << missing;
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
    writeStoreSettings(port);
    const fs::path data(kv6::appDataFolder().getFullPathName().toStdString());
    fs::create_directories(data / "Downloads");
    kv6::test::writeWhole(data / "Downloads" / "included-library-intent.json", "{\"running\":true}");

    const std::string script = privateHostsScript(dir, server);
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

// A folder of samples shared from the real standalone, killed mid-run and started again.
// The window is driven as a user drives it, with the X pointer and keyboard at spots of the
// app's own layout at its first size on the 1920 x 1200 screen: the points below, relative
// to the main window's top left (the folder chooser's to its own), measured on the pictures this case keeps in the screenshot folder
// ("standalone-folder-share-*-xvfb.png") and written out with them
// ("standalone-folder-share-geometry.txt").
struct Spot {
    const char* name;
    int x, y;
};
constexpr Spot kLibraryTab{"LIBRARY tab", 391, 154};
constexpr Spot kCommunityView{"COMMUNITY view", 1429, 246};
constexpr Spot kTermsAgree{"terms card: I AGREE", 1017, 745};
constexpr Spot kShareButton{"+ SHARE A ZEM", 1386, 286};
constexpr Spot kShareFolderItem{"SHARE menu: A folder of samples", 1402, 335};
constexpr Spot kSignInFields[3] = {
    {"sign-in card: System ID", 743, 486}, {"sign-in card: E-mail", 743, 524}, {"sign-in card: Signature", 743, 562}};
constexpr Spot kSignInButton{"sign-in card: SIGN IN", 764, 638};
constexpr Spot kChooserOpen{"folder chooser (its own window): Open", 542, 476};
constexpr Spot kRightsBox{"folder sheet: rights box", 134, 633};
constexpr Spot kShareAll{"folder sheet: SHARE ALL", 1288, 887};
constexpr const char* kChooserTitle = "Share a folder of samples to the Community";

// Runs a tool to its end; its exit code, or -1.
int runTool(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string toolOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, p))
            out.append(chunk, n);
        (void) ::pclose(p);
    }
    return out;
}

// Does `act` until `done` holds (looking for up to 3 s after each), for at most `seconds`:
// for a click whose target the app may not have laid out yet.
bool repeatUntil(const std::function<void()>& act, const std::function<bool()>& done, double seconds);

bool waitFor(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool repeatUntil(const std::function<void()>& act, const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        act();
        if (waitFor(done, 3.0))
            return true;
    }
    return false;
}

// A top-level window found by its title, and the pointer and keyboard on it.
class ScreenWindow {
public:
    // Waits for a mapped window of exactly this title; false when none showed.
    bool find(const std::string& title, double seconds)
    {
        return waitFor([&] {
            const std::string id = toolOutput("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1");
            const std::string where =
                id.empty() ? std::string() : toolOutput("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
            if (where.find("X=") == std::string::npos)
                return false;
            x = std::stoi(where.substr(where.find("X=") + 2));
            y = std::stoi(where.substr(where.find("Y=") + 2));
            width = std::stoi(where.substr(where.find("WIDTH=") + 6));
            height = std::stoi(where.substr(where.find("HEIGHT=") + 7));
            return true;
        }, seconds);
    }
    // The screen's pixels in a 48 x 16 box around a spot.
    std::string look(const Spot& spot) const
    {
        return toolOutput("import -window root -crop 48x16+" + std::to_string(x + spot.x - 24) + "+"
                          + std::to_string(y + spot.y - 8) + " rgb:- 2>/dev/null");
    }
    // Waits until the box around a spot differs from `before` and then holds still for
    // a moment (the app painted what it answers with); false when it never changed.
    bool changes(const Spot& spot, const std::string& before, double seconds = 30.0) const
    {
        std::string now;
        if (!waitFor([&] { return (now = look(spot)) != before && !now.empty(); }, seconds))
            return false;
        return waitFor([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const std::string next = look(spot);
            return std::exchange(now, next) == next;
        }, seconds);
    }
    // Whether the pixel at a spot (moved by dx, dy) has the face of a primary button.
    bool primaryAt(const Spot& spot, int dx, int dy) const
    {
        const std::string pixel = toolOutput("import -window root -crop 1x1+" + std::to_string(x + spot.x + dx) + "+"
                                             + std::to_string(y + spot.y + dy) + " -depth 8 rgb:- 2>/dev/null");
        if (pixel.size() != 3)
            return false;
        const auto near = [&](int i, int want) { return std::abs(static_cast<unsigned char>(pixel[i]) - want) <= 16; };
        return near(0, 253) && near(1, 104) && near(2, 63);
    }
    // Clicks a spot and waits for the box around `watch` to change; false when it did not.
    bool clickAndSee(const Spot& spot, const Spot& watch)
    {
        const std::string before = look(watch);
        click(spot);
        return changes(watch, before);
    }
    void click(const Spot& spot)
    {
        (void) runTool({"xdotool", "mousemove", std::to_string(x + spot.x), std::to_string(y + spot.y), "click", "1"});
    }
    int x = 0, y = 0, width = 0, height = 0;
};

void type(const std::string& text) { (void) runTool({"xdotool", "type", "--delay", "15", text}); }

// The whole screen into the screenshot folder.
void shoot(const std::string& name)
{
    (void) runTool({"import", "-window", "root",
                    std::string(KV6_SCREENSHOT_DIR) + "/standalone-folder-share-" + name + "-xvfb.png"});
}

// How many members the state file says are live; -1 when there is no such file.
int liveInStateFile(const fs::path& file)
{
    if (!fs::is_regular_file(file))
        return -1;
    const std::string text = kv6::test::readWhole(file);
    int live = 0;
    for (std::size_t at = text.find("\"state\":\"live\""); at != std::string::npos;
         at = text.find("\"state\":\"live\"", at + 1))
        ++live;
    return live;
}

std::string bodyValue(const std::string& body, const std::string& key)
{
    const std::string head = "\"" + key + "\":\"";
    const std::size_t at = body.find(head);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + head.size();
    return body.substr(from, body.find('"', from) - from);
}

std::size_t countRequests(const std::vector<kv6::test::LoggedRequest>& log, const std::string& method,
                          const std::string& target, std::size_t from = 0)
{
    std::size_t n = 0;
    for (std::size_t i = from; i < log.size(); ++i)
        n += log[i].method == method && log[i].target.rfind(target, 0) == 0;
    return n;
}

TEST(StandaloneStore, AKilledFolderShareGoesOnOnceSignedInAgain)
{
    if (const char* missing = whatThisMachineLacks())
        GTEST_SKIP() << missing;
    kv6::test::CommunityServer server;
    ASSERT_TRUE(server.ok());
    const std::string api = "/api/k6/community/";
    const fs::path dir = kv6::test::storeScratch();
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    const std::string port = portOf(server.options());
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.catalog(4, 2));  // the community answers: the LIBRARY page offers it
    ASSERT_TRUE(server.polls(0));
    // The app reaches the hosts by name: the upload address carries the server's port.
    ASSERT_TRUE(server.content("storage.test:" + port));
    ASSERT_TRUE(server.answerJson("POST", api + "collection-create", R"({"status":"success","collection_id":"ColS"})"));
    ASSERT_TRUE(server.answerJson("POST", api + "mine", R"({"status":"success","handle":"tester","items":[]})"));
    writeStoreSettings(port, "storage.test:" + port);

    // Six different hits in the folder the chooser opens in (the user's Music folder).
    const fs::path folder = dir / "My Hits";
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        const std::string name = std::string(i < 2 ? "Kick" : i < 4 ? "Snare" : "Hat") + " 0" + std::to_string(i % 2 + 1);
        names.push_back(name);
        juce::AudioBuffer<float> hit(1, 8000 + 900 * i);
        for (int n = 0; n < hit.getNumSamples(); ++n)
            hit.setSample(0, n, 0.7f * std::exp(-float(n) / 1800.0f) * std::sin(0.01f * float(n) * float(i + 3)));
        ASSERT_TRUE(kv6::test::writeWav(juce::File((folder / (name + ".wav")).string()), hit, 44100.0, 16));
    }
    std::sort(names.begin(), names.end());
    const fs::path home(std::getenv("HOME"));
    fs::create_directories(home / ".config");
    kv6::test::writeWhole(home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + folder.string() + "\"\n");

    const fs::path stateFile = fs::path(kv6::appDataFolder().getFullPathName().toStdString()) / "Community Uploads"
                               / "folder-share.json";
    const std::string script = privateHostsScript(dir, server);
    ScreenWindow window;
    std::string geometry;
    const auto note = [&](const char* session) {
        geometry += std::string(session) + " window " + std::to_string(window.x) + " " + std::to_string(window.y) + " "
                    + std::to_string(window.width) + " " + std::to_string(window.height) + "\n";
    };
    // SHARE, "A folder of samples…": the sign-in card when signed out.
    const auto openShareMenuItem = [&](const Spot& watch) {
        ASSERT_TRUE(window.clickAndSee(kShareButton, kShareFolderItem)) << "no SHARE menu";
        ASSERT_TRUE(window.clickAndSee(kShareFolderItem, watch));
    };
    const auto signIn = [&](const std::string& picture) {
        const char* const values[3] = {"sys-1", "t@example.test", "sig-test"};
        for (int i = 0; i < 3; ++i) {
            window.click(kSignInFields[i]);
            type(values[i]);
        }
        shoot(picture);
        ASSERT_TRUE(window.clickAndSee(kSignInButton, kSignInButton)) << "the sign-in card stayed";
    };
    const auto logged = [&](const std::string& method, const std::string& target, std::size_t atLeast) {
        return waitFor([&] { return countRequests(server.log(), method, target) >= atLeast; }, 30.0);
    };
    int liveWhenKilled = -1;
    {
        kv6::test::ChildRun app("/usr/bin/unshare", {"-m", "sh", "-c", script}, {});
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(window.find("Kolvaren 6", 60.0)) << "the app's window never showed";
        note("first");
        // LIBRARY: the page asks the community whether it answers, then offers it; the
        // first look at the community asks for the terms.
        ASSERT_TRUE(repeatUntil([&] { window.click(kLibraryTab); },
                                [&] { return countRequests(server.log(), "GET", api + "catalog") >= 1; }, 60.0))
            << "the LIBRARY page never asked the community";
        ASSERT_TRUE(repeatUntil([&] { window.click(kCommunityView); },
                                [&] { return window.primaryAt(kTermsAgree, 0, 8); }, 60.0))
            << "no terms card";
        shoot("terms");
        window.click(kTermsAgree);
        ASSERT_TRUE(waitFor([&] { return window.primaryAt(kShareButton, -60, 0); }, 30.0)) << "no community pane";
        openShareMenuItem(kSignInFields[0]);
        ASSERT_TRUE(waitFor([&] { return window.primaryAt(kSignInButton, -40, 0); }, 30.0)) << "no sign-in card";
        signIn("sign-in");
        // Signed in: the chooser, in the Music folder; Open takes the folder it shows.
        ASSERT_TRUE(window.clickAndSee(kShareButton, kShareFolderItem));
        window.click(kShareFolderItem);
        ScreenWindow chooser;
        ASSERT_TRUE(chooser.find(kChooserTitle, 30.0)) << "no folder chooser";
        geometry += "chooser window " + std::to_string(chooser.x) + " " + std::to_string(chooser.y) + " "
                    + std::to_string(chooser.width) + " " + std::to_string(chooser.height) + "\n";
        shoot("chooser");
        chooser.click(kChooserOpen);
        // The folder sheet: rows listed and read, the handle learnt.
        ASSERT_TRUE(logged("POST", api + "mine", 1)) << "the sheet never asked for the handle";
        ASSERT_TRUE(window.changes(kRightsBox, {}));
        ASSERT_TRUE(window.changes(kShareAll, {}));
        shoot("sheet");
        // Ticked, with every file read and the handle known, SHARE ALL can be pressed.
        window.click(kRightsBox);
        ASSERT_TRUE(waitFor([&] { return window.primaryAt(kShareAll, -50, 0); }, 30.0)) << "SHARE ALL stayed off";
        window.click(kShareAll);
        ASSERT_TRUE(waitFor([&] { return fs::is_regular_file(stateFile); }, 30.0)) << "SHARE ALL wrote no state file";
        shoot("running");
        // Killed once some members are live and others are not.
        ASSERT_TRUE(waitFor([&] { return (liveWhenKilled = liveInStateFile(stateFile)) >= 1; }, 120.0))
            << "no member went live";
        app.kill(SIGKILL);
        ASSERT_TRUE(app.wait(30.0));
    }
    const std::size_t requestsAtKill = server.log().size();
    const std::string killedState = kv6::test::readWhole(stateFile);
    ASSERT_LT(liveInStateFile(stateFile), 6) << "the run ended before it was killed";
    ASSERT_EQ(countRequests(server.log(), "POST", api + "collection-create"), 1u);

    {
        kv6::test::ChildRun app("/usr/bin/unshare", {"-m", "sh", "-c", script}, {});
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(window.find("Kolvaren 6", 60.0)) << "the app's window never showed again";
        note("second");
        const std::size_t before = server.log().size();
        ASSERT_TRUE(repeatUntil([&] { window.click(kLibraryTab); },
                                [&] { return countRequests(server.log(), "GET", api + "catalog", before) >= 1; }, 60.0));
        // The terms stay agreed: the pane comes at once.
        ASSERT_TRUE(repeatUntil([&] { window.click(kCommunityView); },
                                [&] { return window.primaryAt(kShareButton, -60, 0); }, 60.0))
            << "no community pane";
        shoot("restarted");
        openShareMenuItem(kSignInFields[0]);
        ASSERT_TRUE(waitFor([&] { return window.primaryAt(kSignInButton, -40, 0); }, 30.0)) << "no sign-in card";
        // Signed out, the run waits: nothing was sent, the file is as the killed run left it.
        const auto log = server.log();
        EXPECT_EQ(countRequests(log, "POST", api + "upload-", before), 0u);
        EXPECT_EQ(countRequests(log, "PUT", "/community/incoming/", before), 0u);
        EXPECT_EQ(kv6::test::readWhole(stateFile), killedState);
        signIn("signed-in-again");
        // Signed in: the run goes on from its file to the end, which deletes the file.
        ASSERT_TRUE(waitFor([&] { return !fs::exists(stateFile); }, 120.0)) << "the resumed run never ended";
        shoot("resumed");
        app.kill(SIGTERM);
        (void) app.wait(30.0);
    }
    for (const Spot& spot : {kLibraryTab, kCommunityView, kTermsAgree, kShareButton, kShareFolderItem, kSignInFields[0],
                             kSignInFields[1], kSignInFields[2], kSignInButton, kChooserOpen, kRightsBox, kShareAll})
        geometry += std::string(spot.name) + " at " + std::to_string(spot.x) + " " + std::to_string(spot.y) + "\n";
    std::ofstream(KV6_SCREENSHOT_DIR "/standalone-folder-share-geometry.txt") << geometry;

    // What the server has: one collection, and every file published into it. A member the
    // killed run had recorded as live or sent is never sent again; one whose upload the
    // server completed just before the kill, with no outcome recorded yet, resumes as
    // waiting and is sent once more.
    const auto log = server.log();
    EXPECT_EQ(countRequests(log, "POST", api + "collection-create"), 1u);
    std::map<std::string, int> published, publishedBeforeKill;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& r = log[i];
        if (r.method == "POST" && r.target == api + "upload-reserve") {
            EXPECT_EQ(bodyValue(r.body, "collection_id"), "ColS") << r.body;
        }
        if (r.method != "POST" || r.target != api + "upload-complete")
            continue;
        auto kit = kv6::fmt::Zem6File::open((kept / (bodyValue(r.body, "upload_id") + ".zem")).string());
        ASSERT_TRUE(kit.ok()) << r.body;
        ASSERT_EQ(kit.value().model.samples.size(), 1u);
        const std::string name = kit.value().model.samples[0].name.value_or("");
        ++published[name];
        if (i < requestsAtKill)
            ++publishedBeforeKill[name];
    }
    std::set<std::string> finalAtKill;
    const std::regex member(R"re("name":"([^"]*)","drum":"[a-z]*","state":"(live|sent)")re");
    for (auto it = std::sregex_iterator(killedState.begin(), killedState.end(), member); it != std::sregex_iterator(); ++it)
        finalAtKill.insert((*it)[1].str());
    EXPECT_GE(finalAtKill.size(), 1u) << killedState;
    for (const std::string& name : names) {
        if (finalAtKill.count(name) != 0) {
            EXPECT_EQ(published[name], 1) << name << " was live before the kill";
        } else {
            EXPECT_EQ(published[name], 1 + publishedBeforeKill[name]) << name;
        }
    }
    EXPECT_EQ(published.size(), names.size());
}

}  // namespace
