// The web API client and the pack file download against the loopback HTTPS store:
// statuses and retries, row validation, and one table of download scenarios whose
// staging files are compared with the served file after every row.
#include "StoreServer.h"

#include "runtime/Paths.h"
#include "services/store/StoreBackend.h"

#include <juce_data_structures/juce_data_structures.h>

#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

// Drives HttpStoreBackend through the real JUCE transport against a scripted local server, so each
// test checks both the status handed back and the requests the server logged. A test registers
// answers by method and target, makes the call, then compares kind, text, output and request
// count; server.clear() drops answers and log between table rows. An answer with "times" is used
// up after that many requests, one without it stays. Downloads take two steps, a redirect from the
// store and then the content from the address it names, and write to a staging file that must hold
// a prefix of the true body.
constexpr const char* kCatalog = "/api/k6/catalog?installTargets=morph";

// The server's generated body: byte i of seed s.
std::string generated(std::uint64_t size, std::uint64_t seed, std::uint64_t from = 0)
{
    // from must not exceed size, since the subtraction is unsigned. The 64-bit types matter below
    // as well: the product reaches about 8.3 billion, too large for 32 bits. With seed 7, byte 0
    // is 7 >> 3 = 0 and byte 1 is (7919 + 7) >> 3 = 990, which masks to 222.
    std::string out(size - from, '\0');
    for (std::uint64_t i = from; i < size; ++i)
        out[i - from] = static_cast<char>(((((i % 1048583) * 7919) + seed) >> 3) & 255);
    return out;
}

// Returns the text with its surrounding quotes, so callers paste it straight after "body": and add
// none of their own.
std::string escaped(const std::string& json)
{
    return jsonQuote(json);
}

// The members are built in declaration order: the transport needs the server's options and the
// backend needs the transport, so the order must stay.
class StoreBackendTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a server.
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // The answer carries no "times", so one call can serve several requests for the same target.
    // The status is what the client sees over HTTP; json becomes the body.
    bool serve(const std::string& target, const std::string& json, int status = 200)
    {
        return server.answer("GET", target, "{\"status\":" + std::to_string(status) + ",\"body\":" + escaped(json) + "}");
    }

    test::StoreServer server;
    JuceStoreTransport transport{"https://store.test", server.options()};
    HttpStoreBackend backend{transport, test::StoreServer::addresses()};
};

TEST_F(StoreBackendTest, NothingIsSentWithoutAStore)
{
    // No address at all, plain http, a trailing slash after the host, and a scheme without a host:
    // each must count as no store.
    for (const StoreAddresses& where :
         {StoreAddresses{}, StoreAddresses{"http://store.test", "storage.test", "cdn.test"},
          StoreAddresses{"https://store.test/", "storage.test", ""}, StoreAddresses{"https://", "", ""}}) {
        // Uses the fixture's working transport, so a request that did slip out would reach the
        // server and show in its log.
        HttpStoreBackend off(transport, where);
        std::vector<CatalogPack> packs;
        std::vector<CatalogLibrary> libraries;
        LibraryDetail detail;
        PackManifest manifest;
        JsonValue json;
        // Availability is judged before the arguments: the empty library id gets the same text
        // here, whereas with a usable store it is answered with "no library named".
        const StoreStatus results[] = {
            off.fetchPacks(packs, nullptr),
            off.fetchLibraries(libraries, nullptr),
            off.fetchLibraryDetail("l1", detail, nullptr),
            off.fetchLibraryDetail("", detail, nullptr),
            off.fetchManifest("p1", manifest, nullptr),
            off.downloadFile("p1", {"a.zip", 5, std::string(64, 'a')}, (test::storeScratch() / "a.part").string(), 0, {}, nullptr),
            off.requestJson(true, "/api/x", "{}", json, nullptr),
        };
        for (const StoreStatus& s : results) {
            EXPECT_EQ(s.kind, StoreStatus::Refused) << where.apiBase;
            EXPECT_EQ(s.text(), "The store is not available.");
        }
    }
    EXPECT_TRUE(server.log().empty());
    EXPECT_FALSE(fs::exists(test::storeScratch() / "a.part"));
    EXPECT_EQ(readStoreAddresses().apiBase, "");  // a new user's settings carry no address
}

TEST_F(StoreBackendTest, SettingsNameTheStore)
{
    const juce::File settings(juce::String(pathJoin(settingsFolder(), "Kolvaren6.settings")));
    (void) settings.getParentDirectory().createDirectory();
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile values(settings, o);
    values.setValue(kApiBaseSetting, "https://store.test");
    values.setValue(kContentHostSetting, "storage.test");
    values.setValue(kDeliveryHostSetting, "cdn.test");
    // The values have to be on disk first, because readStoreAddresses is handed nothing and must
    // find the settings file by itself.
    ASSERT_TRUE(values.saveIfNeeded());
    const StoreAddresses read = readStoreAddresses();
    EXPECT_EQ(read.apiBase, "https://store.test");
    EXPECT_EQ(read.contentHost, "storage.test");
    EXPECT_EQ(read.deliveryHost, "cdn.test");
    EXPECT_TRUE(read.available());
}

TEST_F(StoreBackendTest, StatusesAndRetries)
{
    const std::string catalog = R"({"packs":[{"packId":"p1","title":"T"}]})";
    struct Row {
        const char* what;
        // An answer that is never asked for goes unnoticed here; the request count reveals it.
        std::vector<std::string> answers;  // in order, each given once
        std::uint8_t kind;
        std::string text;
        std::size_t requests;
    };
    // Used up after one request, so a second try gets the next answer in the list. Without "times"
    // a repeated 503 could never turn into the 200 behind it.
    const auto once = [](int status, const std::string& body) {
        return "{\"status\":" + std::to_string(status) + ",\"times\":1,\"body\":" + jsonQuote(body) + "}";
    };
    // A 503 is tried once more and a dropped connection up to three times in all, while 408 and
    // 429 are Unreachable without a second try. A server message is used only if it is non-empty
    // text. Worked sizes: the JSON around the run of letters takes 19 bytes, so 8388608 - 19
    // letters make exactly 8 MiB and 8388608 - 18 one byte more. Depth 13 is the outer object plus
    // 12 arrays. Byte counts stop at 2^53 - 1, the end of the range in which a double holds every
    // integer.
    const std::vector<Row> rows = {
        {"503 then 200", {once(503, "{}"), once(200, catalog)}, StoreStatus::Ok, "ok", 2},
        {"two 503s", {once(503, "{}"), once(503, R"({"message":"down for a bit"})")}, StoreStatus::Unreachable,
         "down for a bit", 2},
        {"503 without a message twice", {once(503, ""), once(503, "")}, StoreStatus::Unreachable,
         "request failed (HTTP 503)", 2},
        {"429", {once(429, "")}, StoreStatus::Unreachable, "request failed (HTTP 429)", 1},
        {"408", {once(408, "")}, StoreStatus::Unreachable, "request failed (HTTP 408)", 1},
        {"404 with a message", {once(404, R"({"message":"no such thing"})")}, StoreStatus::Refused, "no such thing", 1},
        {"404 without one", {once(404, "not json")}, StoreStatus::Refused, "request failed (HTTP 404)", 1},
        {"404 with a number message", {once(404, R"({"message":5})")}, StoreStatus::Refused, "request failed (HTTP 404)", 1},
        {"404 with an empty message", {once(404, R"({"message":""})")}, StoreStatus::Refused, "request failed (HTTP 404)", 1},
        {"302 on a JSON path", {R"({"status":302,"times":1,"headers":[["Location","https://store.test/x"]]})"},
         StoreStatus::Refused, "request failed (HTTP 302)", 1},
        {"three unanswered tries", {R"({"drop":true,"times":3})"}, StoreStatus::Unreachable, "store unreachable", 3},
        {"non-JSON", {once(200, "<html>")}, StoreStatus::Malformed, "answer was not a JSON object", 1},
        {"an array", {once(200, "[]")}, StoreStatus::Malformed, "answer was not a JSON object", 1},
        {"trailing text", {once(200, catalog + " x")}, StoreStatus::Malformed, "answer was not a JSON object", 1},
        {"trailing space", {once(200, catalog + " \r\n")}, StoreStatus::Ok, "ok", 1},
        {"depth 13", {once(200, "{\"packs\":[],\"x\":" + std::string(12, '[') + "1" + std::string(12, ']') + "}")},
         StoreStatus::Malformed, "answer was not a JSON object", 1},
        {"lone surrogate", {once(200, R"({"packs":[],"x":"\ud800"})")}, StoreStatus::Malformed,
         "answer was not a JSON object", 1},
        {"1e999", {once(200, R"({"packs":[],"x":1e999})")}, StoreStatus::Malformed, "answer was not a JSON object", 1},
        {"8 MiB + 1 of JSON", {once(200, "{\"packs\":[],\"x\":\"" + std::string(8388608 - 18, 'a') + "\"}")},
         StoreStatus::Malformed, "answer was not a JSON object", 1},
        {"8 MiB of JSON", {once(200, "{\"packs\":[],\"x\":\"" + std::string(8388608 - 19, 'a') + "\"}")}, StoreStatus::Ok,
         "ok", 1},
        {"no packs", {once(200, R"({"libraries":[]})")}, StoreStatus::Malformed, "catalog carried no packs array", 1},
        {"row not an object", {once(200, R"({"packs":[1]})")}, StoreStatus::Malformed, "catalog row was not an object", 1},
        {"row without a title", {once(200, R"({"packs":[{"packId":"p1"}]})")}, StoreStatus::Malformed,
         "catalog row missing packId/title", 1},
        {"bytes 12.5", {once(200, R"({"packs":[{"packId":"p","title":"t","bytes":12.5}]})")}, StoreStatus::Malformed,
         "catalog byte count", 1},
        {"bytes -1", {once(200, R"({"packs":[{"packId":"p","title":"t","bytes":-1}]})")}, StoreStatus::Malformed,
         "catalog byte count", 1},
        {"bytes 2^53", {once(200, R"({"packs":[{"packId":"p","title":"t","bytes":9007199254740992}]})")},
         StoreStatus::Malformed, "catalog byte count", 1},
        {"bytes as text", {once(200, R"({"packs":[{"packId":"p","title":"t","bytes":"5"}]})")}, StoreStatus::Malformed,
         "catalog byte count", 1},
        {"bytes 2^53-1", {once(200, R"({"packs":[{"packId":"p","title":"t","bytes":9007199254740991}]})")},
         StoreStatus::Ok, "ok", 1},
    };
    for (const Row& row : rows) {
        // Drops the previous row's leftover answers and its log; otherwise the request count below
        // would include earlier rows.
        ASSERT_TRUE(server.clear());
        for (const std::string& a : row.answers)
            ASSERT_TRUE(server.answer("GET", kCatalog, a));
        std::vector<CatalogPack> packs;
        const StoreStatus s = backend.fetchPacks(packs, nullptr);
        EXPECT_EQ(s.kind, row.kind) << row.what << ": " << s.text();
        EXPECT_EQ(s.text(), row.text) << row.what;
        if (row.kind != StoreStatus::Ok) {
            EXPECT_TRUE(packs.empty()) << row.what;  // no partial rows
        }
        EXPECT_EQ(server.log().size(), row.requests) << row.what;
    }
    // A POST follows the same rule and sends its body.
    ASSERT_TRUE(server.clear());
    // Answers for the same target are given in the order they were added, so the retry meets the
    // 200.
    ASSERT_TRUE(server.answer("POST", "/api/x", once(503, "")));
    ASSERT_TRUE(server.answer("POST", "/api/x", once(200, R"({"ok":true})")));
    JsonValue json;
    // Starts at a value no answer has, to show that it is written. After the retry it holds the
    // status of the last try, 200, not the 503 before it.
    int http = -1;
    EXPECT_TRUE(backend.requestJson(true, "/api/x", "{\"q\":1}", json, nullptr, &http).ok());
    EXPECT_EQ(http, 200);
    EXPECT_EQ(server.log().size(), 2u);
    // Already raised before the call. The status variable still holds 200 from the POST, so the 0
    // shows that a canceled call resets it.
    std::atomic<bool> stop{true};
    const StoreStatus canceled = backend.requestJson(false, "/api/x", {}, json, &stop, &http);
    EXPECT_EQ(canceled.kind, StoreStatus::Canceled);
    EXPECT_EQ(http, 0);
}

TEST_F(StoreBackendTest, CatalogueLibrariesAndDetails)
{
    // The three packs differ in their install target: p1 gives it under both spellings with one
    // value, p2 gives two different values, and p3 gives a text of 65 characters.
    ASSERT_TRUE(serve(kCatalog,
                      R"({"packs":[{"packId":"p1","title":"Rock","publisher":"K","badge":"NEW","meta":"m","bytes":123,)"
                      R"("drum":"kick","sealed":true,"installTo":"morph","install_to":"morph"},)"
                      R"({"packId":"p2","title":"Two","installTo":"a","install_to":"b"},)"
                      R"({"packId":"p3","title":"Three","installTo":")" + std::string(65, 'm') + R"("}],)"
                      R"("libraries":[{"libraryId":"l1","title":"Lib","highlights":["a","",3,"b"],"drums":["kick"],)"
                      R"("categories":["acoustic"],"zemCount":12,"bytes":1572864,"downloadable":true,"included":true,)"
                      R"("isNew":true,"artUrl":"https://media.test/a.png"}]})"));
    std::vector<CatalogPack> packs;
    std::vector<CatalogLibrary> libraries;
    ASSERT_TRUE(backend.fetchPacks(packs, nullptr).ok());
    ASSERT_TRUE(backend.fetchLibraries(libraries, nullptr).ok());
    ASSERT_EQ(packs.size(), 3u);
    EXPECT_EQ(packs[0].installTo, "morph");
    EXPECT_EQ(packs[0].bytes, 123u);
    EXPECT_TRUE(packs[0].sealed);
    EXPECT_EQ(packs[0].badge, "NEW");
    // A contradictory or overlong target does not fail the catalogue. The pack stays in the list
    // with "?" in place of a target.
    EXPECT_EQ(packs[1].installTo, "?");
    EXPECT_EQ(packs[2].installTo, "?");
    ASSERT_EQ(libraries.size(), 1u);
    // The empty text and the number 3 are skipped one by one; neither spoils the row.
    EXPECT_EQ(libraries[0].highlights, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(libraries[0].zemCount, 12u);
    EXPECT_TRUE(libraries[0].included && libraries[0].isNew && libraries[0].downloadable);
    // The catalogue is one document fetched twice, each time asking for morph targets.
    const auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log)
        EXPECT_EQ(r.target, kCatalog);

    // A catalogue without "libraries" is valid and gives an empty list, but a value of the wrong
    // type is an error. A zemCount sent as text is reported with the same words as a missing id or
    // title.
    const struct {
        std::string body;
        std::uint8_t kind;
        const char* text;
    } libraryRows[] = {
        {R"({"packs":[]})", StoreStatus::Ok, "ok"},
        {R"({"packs":[],"libraries":{}})", StoreStatus::Malformed, "catalog libraries was not an array"},
        {R"({"packs":[],"libraries":[1]})", StoreStatus::Malformed, "library row was not an object"},
        {R"({"packs":[],"libraries":[{"libraryId":"l","title":"t","zemCount":"5"}]})", StoreStatus::Malformed,
         "library row missing libraryId/title"},
        {R"({"packs":[],"libraries":[{"libraryId":"l"}]})", StoreStatus::Malformed, "library row missing libraryId/title"},
    };
    for (const auto& row : libraryRows) {
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(serve(kCatalog, row.body));
        // Starts with one stale entry, so the empty list below proves that the call clears its
        // output on success and on failure alike.
        libraries.assign(1, CatalogLibrary{});
        const StoreStatus s = backend.fetchLibraries(libraries, nullptr);
        EXPECT_EQ(s.kind, row.kind) << row.body;
        EXPECT_EQ(s.text(), row.text) << row.body;
        EXPECT_TRUE(libraries.empty()) << row.body;
    }

    ASSERT_TRUE(server.clear());
    LibraryDetail detail;
    const StoreStatus unnamed = backend.fetchLibraryDetail("", detail, nullptr);
    EXPECT_EQ(unnamed.kind, StoreStatus::Refused);
    EXPECT_EQ(unnamed.text(), "no library named");
    EXPECT_TRUE(server.log().empty());

    // The id "a b/c" must arrive percent-encoded, the slash included: left bare, the request would
    // not match this target.
    ASSERT_TRUE(serve("/api/k6/library?libraryId=a%20b%2Fc&installTargets=morph",
                      R"({"library":{"libraryId":"a b/c","title":"Lib","description":"Long text",)"
                      R"("zems":[{"zemId":"z1","name":"Kick A","drum":"kick","previewUrl":"https://media.test/z1.ogg"},)"
                      R"({"zemId":"z2","name":7}],)"
                      R"("demos":[{"id":"d1","group":"A","url":"https://media.test/d1.ogg"},{"id":"d2"},)"
                      R"({"id":"d3","title":"Third","url":"https://media.test/d3.ogg"}]}})"));
    ASSERT_TRUE(backend.fetchLibraryDetail("a b/c", detail, nullptr).ok());
    EXPECT_EQ(detail.description, "Long text");
    ASSERT_EQ(detail.zems.size(), 2u);
    EXPECT_EQ(detail.zems[0].name, "Kick A");
    EXPECT_EQ(detail.zems[1].name, "z2");  // no usable name: the zemId
    ASSERT_EQ(detail.demos.size(), 2u);    // a demo without a url is dropped
    // The first demo has no title, so its id stands in. This is also why d2, which lacks a url,
    // may not shift the third demo out of second place.
    EXPECT_EQ(detail.demos[0].title, "d1");
    EXPECT_EQ(detail.demos[1].title, "Third");

    // The two rows about demos carry no zems at all and still get as far as the demos check, so a
    // missing zems array is accepted and only a wrong type is refused.
    const struct {
        std::string body;
        const char* text;
    } detailRows[] = {
        {R"({"lib":{}})", "library answer carried no library"},
        {R"({"library":{"libraryId":"l"}})", "library missing libraryId/title"},
        {R"({"library":{"libraryId":"l","title":"t","zems":{}}})", "library zems was not an array"},
        {R"({"library":{"libraryId":"l","title":"t","zems":[1]}})", "zem row was not an object"},
        {R"({"library":{"libraryId":"l","title":"t","zems":[{"name":"x"}]}})", "zem row missing zemId"},
        {R"({"library":{"libraryId":"l","title":"t","demos":1}})", "library demos was not an array"},
        {R"({"library":{"libraryId":"l","title":"t","demos":["x"]}})", "demo row was not an object"},
    };
    for (const auto& row : detailRows) {
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(serve("/api/k6/library?libraryId=l&installTargets=morph", row.body));
        const StoreStatus s = backend.fetchLibraryDetail("l", detail, nullptr);
        EXPECT_EQ(s.kind, StoreStatus::Malformed) << row.body;
        EXPECT_EQ(s.text(), row.text) << row.body;
    }

    ASSERT_TRUE(server.clear());
    // The id "p/1" is encoded in the query but compared in plain form with the packId in the
    // answer.
    ASSERT_TRUE(serve("/api/k6/manifest?packId=p%2F1&installTargets=morph",
                      "{\"packId\":\"p/1\",\"folder\":\"Rock\",\"files\":[{\"name\":\"a.zip\",\"bytes\":5,\"sha256\":\""
                          + std::string(64, 'a') + "\"}]}"));
    PackManifest manifest;
    ASSERT_TRUE(backend.fetchManifest("p/1", manifest, nullptr).ok());
    EXPECT_EQ(manifest.folder, "Rock");
    ASSERT_TRUE(serve("/api/k6/manifest?packId=p2&installTargets=morph", R"({"packId":"p1","files":[]})"));
    // manifest still holds "p/1" from the fetch above, so the empty packId afterwards shows that a
    // failed fetch leaves no earlier data behind.
    const StoreStatus wrong = backend.fetchManifest("p2", manifest, nullptr);
    EXPECT_EQ(wrong.kind, StoreStatus::Malformed);
    EXPECT_EQ(wrong.text(), "manifest shape");
    EXPECT_TRUE(manifest.packId.empty());
}

TEST_F(StoreBackendTest, IdentityIsHeldNotSent)
{
    EXPECT_TRUE(backend.identitySnapshot().sig.empty());
    backend.setIdentity({"sys1", "a@b.test", "s3cret"});
    const StoreIdentity copy = backend.identitySnapshot();
    EXPECT_EQ(copy.systemId, "sys1");
    EXPECT_EQ(copy.email, "a@b.test");
    EXPECT_EQ(copy.sig, "s3cret");
    // An error answer makes the client compose a status text, which gives one more place to search
    // besides the targets and headers.
    ASSERT_TRUE(server.answer("GET", kCatalog, R"({"status":404,"body":"{\"message\":\"nope\"}"})"));
    std::vector<CatalogPack> packs;
    const StoreStatus s = backend.fetchPacks(packs, nullptr);
    EXPECT_EQ(s.text().find("s3cret"), std::string::npos);
    for (const auto& r : server.log()) {
        EXPECT_EQ(r.target.find("s3cret"), std::string::npos);
        for (const auto& [name, value] : r.headers)
            EXPECT_EQ(value.find("s3cret"), std::string::npos) << name;
    }
}

// One download from a fresh server script. prefill and offset are separate so that a row can claim
// more staged bytes than there are, and manifestBytes can differ from the size the server really
// sends.
struct DownloadRow {
    const char* what;
    std::string redirect;  // the redirect answers, one JSON object each line
    std::string content;   // the content answers for /packs/p1/Pack.zip
    std::uint64_t prefill;  // bytes of the real file already staged
    std::uint64_t offset;   // resume offset passed
    std::uint64_t manifestBytes;
    std::uint8_t kind;
    std::string text;
    std::size_t redirects;  // requests to /api/k6/download
    // Zero means the client gave up before contacting the content address; a wrong kind of refusal
    // that came after the request would show here.
    std::size_t contentRequests;
};

// The rows spell these two values out again inside their JSON answers, so a change here has to be
// made there too, or the staged bytes no longer match the expected body.
constexpr std::uint64_t kSize = 300000;
constexpr std::uint64_t kSeed = 7;

// With times at 0 the field is left out and the redirect can be given repeatedly, as the restart
// row needs: it asks for two. Quoting the address lets the control byte and the backslash reach
// the client unchanged.
std::string locationTo(const std::string& where, int times = 0)
{
    return "{\"status\":302,\"headers\":[[\"Location\"," + jsonQuote(where) + "]]"
           + (times > 0 ? ",\"times\":" + std::to_string(times) : std::string()) + "}";
}

TEST_F(StoreBackendTest, DownloadScenarios)
{
    // The signature query belongs to the content address. The answers below are registered by path
    // alone and are matched whatever query follows.
    const std::string good = locationTo("https://storage.test/packs/p1/Pack.zip?X-Sig=a%2Fb&e=1");
    // With "range" the server honours a Range header by a 206; the restart row leaves it out and
    // so gets a 200 with the whole body.
    const std::string served = R"({"gen":{"size":300000,"seed":7},"range":true})";
    // Shared by the rows whose redirect leads elsewhere. The address is judged as a whole before
    // any content request, so a port is refused even when it is the https default, 443, and a
    // matching host does not help if userinfo, a fragment or a space is present.
    const std::string refused = "the store sent this download to an address this build does not accept";
    // Resuming at 1000 keeps bytes 0 to 999 and asks for the rest. If a 200 with the full body
    // comes instead, the client starts over through a new redirect, hence two of each. An offset
    // of 300000 is sent and earns a 416, while 300001 is refused without any request. The last two
    // rows still count one content request: the staged size is checked only once the content
    // answer is there.
    const std::vector<DownloadRow> rows = {
        {"full 200", good, served, 0, 0, kSize, StoreStatus::Ok, "ok", 1, 1},
        {"resume with 206", good, served, 1000, 1000, kSize, StoreStatus::Ok, "ok", 1, 1},
        {"200 to a Range restarts once", good, R"({"gen":{"size":300000,"seed":7}})", 1000, 1000, kSize, StoreStatus::Ok,
         "ok", 2, 2},
        {"offset equal to the size", good, served, kSize, kSize, kSize, StoreStatus::Refused, "download failed (HTTP 416)",
         1, 1},
        {"offset beyond the size", good, served, kSize, kSize + 1, kSize, StoreStatus::Malformed,
         "resume exceeds manifest size", 0, 0},
        {"401", good, R"({"status":401})", 0, 0, kSize, StoreStatus::Unreachable, "download link expired; refreshing", 1, 1},
        {"403", good, R"({"status":403})", 0, 0, kSize, StoreStatus::Unreachable, "download link expired; refreshing", 1, 1},
        {"410", good, R"({"status":410})", 0, 0, kSize, StoreStatus::Unreachable, "download link expired; refreshing", 1, 1},
        {"500 on content", good, R"({"status":500})", 0, 0, kSize, StoreStatus::Unreachable, "download failed (HTTP 500)",
         1, 1},
        {"path on the store", locationTo("/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Ok, "ok", 1, 1},
        {"store origin", locationTo("https://store.test/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Ok, "ok", 1,
         1},
        {"second content host", locationTo("https://cdn.test/packs/p1/Pack.zip"), served, 0, 0, kSize,
         StoreStatus::Malformed, refused, 1, 0},
        {"another host", locationTo("https://evil.test/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"a port", locationTo("https://storage.test:443/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"userinfo", locationTo("https://u@storage.test/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"plain http", locationTo("http://storage.test/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"//", locationTo("//storage.test/packs/p1/Pack.zip"), served, 0, 0, kSize, StoreStatus::Malformed, refused, 1, 0},
        {"'#'", locationTo("https://storage.test/packs/p1/Pack.zip#x"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"a space", locationTo("https://storage.test/packs/p1/Pack zip"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"a control byte", locationTo("https://storage.test/packs/p1/Pack.zip\x01"), served, 0, 0, kSize,
         StoreStatus::Malformed, refused, 1, 0},
        {"a backslash", locationTo("https://storage.test\\@evil.test/x"), served, 0, 0, kSize, StoreStatus::Malformed,
         refused, 1, 0},
        {"no Location", R"({"status":302})", served, 0, 0, kSize, StoreStatus::Malformed, "download redirect missing", 1, 0},
        {"200 for a redirect", R"({"status":200,"body":"{}"})", served, 0, 0, kSize, StoreStatus::Malformed,
         "download redirect missing", 1, 0},
        {"404 for a redirect", R"({"status":404})", served, 0, 0, kSize, StoreStatus::Refused,
         "download redirect failed (HTTP 404)", 1, 0},
        {"wrong Content-Range", good,
         R"({"gen":{"size":300000,"seed":7},"status":206,"headers":[["Content-Range","bytes 999-299999/300000"]]})", 1000,
         1000, kSize, StoreStatus::Malformed, "download range or length does not match manifest", 1, 1},
        {"wrong total", good, R"({"gen":{"size":300001,"seed":7},"range":true})", 1000, 1000, kSize,
         StoreStatus::Malformed, "download range or length does not match manifest", 1, 1},
        {"gzip", good, R"({"gen":{"size":300000,"seed":7},"range":true,"headers":[["Content-Encoding","gzip"]]})", 0, 0,
         kSize, StoreStatus::Malformed, "download range or length does not match manifest", 1, 1},
        {"disagreeing Content-Length", good,
         R"({"gen":{"size":300000,"seed":7},"headers":[["Content-Length","299999"]]})", 0, 0, kSize,
         StoreStatus::Malformed, "download range or length does not match manifest", 1, 1},
        {"a byte beyond the manifest", good, R"({"gen":{"size":300000,"seed":7},"noLength":true})", 0, 0, kSize - 1,
         StoreStatus::ChecksumMismatch, "download exceeds manifest size", 1, 1},
        {"early close", good, R"({"gen":{"size":300000,"seed":7},"range":true,"closeAfter":100000})", 0, 0, kSize,
         StoreStatus::Unreachable, "download interrupted", 1, 1},
        {"staged size changed", good, served, 500, 1000, kSize, StoreStatus::Refused, "staged size changed before resume",
         1, 1},
        {"staged file gone", good, served, 0, 1000, kSize, StoreStatus::Refused, "staged size changed before resume", 1, 1},
    };
    const fs::path dir = test::storeScratch();
    const std::string real = generated(kSize, kSeed);
    for (const DownloadRow& row : rows) {
        ASSERT_TRUE(server.clear());
        // One answer per non-empty line, added in order. The loop stops when getline has reached
        // the end of the text.
        for (std::istringstream lines(row.redirect); !lines.eof();) {
            std::string line;
            std::getline(lines, line);
            if (!line.empty()) {
                ASSERT_TRUE(server.answer("GET", "/api/k6/download", line));
            }
        }
        // Registered even for rows that must not ask for it, so a wrongly sent request is answered
        // and counted.
        ASSERT_TRUE(server.answer("GET", "/packs/p1/Pack.zip", row.content));
        const fs::path staging = dir / "Pack.zip.part";
        fs::remove(staging);
        // The file is missing only if nothing is staged and yet an offset is passed, which is the
        // "staged file gone" row. With offset 0 an empty file is made.
        if (row.prefill > 0 || row.offset == 0)
            std::ofstream(staging, std::ios::binary) << real.substr(0, row.prefill);
        std::uint64_t lastDone = 0;
        // The hash is 64 times the letter a, not that of the body, and complete rows still end
        // with Ok: downloadFile holds the transfer to the manifest's size and does not compare the
        // hash.
        const StoreStatus s = backend.downloadFile(
            "p1", {"Pack.zip", row.manifestBytes, std::string(64, 'a')}, staging.string(), row.offset,
            [&](const DownloadProgress& p) {
                EXPECT_EQ(p.total, row.manifestBytes);
                // Each report must be higher than the last and the first above zero, so a
                // repeated, empty or backward report fails, the restarted download included.
                EXPECT_GT(p.done, lastDone);
                lastDone = p.done;
            },
            nullptr);
        EXPECT_EQ(s.kind, row.kind) << row.what << ": " << s.text();
        EXPECT_EQ(s.text(), row.text) << row.what;
        const std::string staged = test::readWhole(staging);
        // Matters for the row whose manifest says 299999 while 300000 bytes are sent without a
        // length: the surplus byte must not reach the file.
        EXPECT_LE(staged.size(), row.manifestBytes) << row.what;
        EXPECT_EQ(staged, real.substr(0, staged.size())) << row.what;  // a prefix of the real file, always
        if (row.kind == StoreStatus::Ok) {
            EXPECT_EQ(staged.size(), kSize) << row.what;
        }
        // The log is split by target: whatever is not a redirect request counts as content, so a
        // request to an unexpected path is caught by the count or by the host check.
        std::size_t redirects = 0, content = 0;
        for (const auto& r : server.log()) {
            if (r.target.rfind("/api/k6/download?", 0) == 0) {
                ++redirects;
                EXPECT_EQ(r.target, "/api/k6/download?packId=p1&file=Pack.zip&installTargets=morph") << row.what;
            } else {
                ++content;
                EXPECT_TRUE(r.host == "storage.test" || r.host == "store.test") << row.what << " " << r.host;
            }
        }
        EXPECT_EQ(redirects, row.redirects) << row.what;
        EXPECT_EQ(content, row.contentRequests) << row.what;
    }
}

TEST_F(StoreBackendTest, DownloadRefusesALinkAndADrip)
{
    const fs::path dir = test::storeScratch();
    const std::string good = locationTo("https://storage.test/packs/p1/Pack.zip");
    // Has no "times", so this one redirect serves all three downloads of the test; only the
    // content answer changes between them.
    ASSERT_TRUE(server.answer("GET", "/api/k6/download", good));
    ASSERT_TRUE(server.answer("GET", "/packs/p1/Pack.zip", R"({"gen":{"size":300000,"seed":7},"range":true,"times":1})"));
    // The target does not exist. Opening the link for writing would create it, and the check below
    // would find it.
    fs::create_symlink(dir / "target", dir / "dangling.part");
    const StoreStatus linked =
        backend.downloadFile("p1", {"Pack.zip", kSize, std::string(64, 'a')}, (dir / "dangling.part").string(), 0, {}, nullptr);
    EXPECT_EQ(linked.kind, StoreStatus::Refused);
    EXPECT_EQ(linked.text(), "download staging path is a link");
    EXPECT_FALSE(fs::exists(dir / "target"));

    // One byte a second: the transfer is given up (below 100 B/s for 8 s) and what
    // arrived is a valid prefix to resume from.
    ASSERT_TRUE(server.answer("GET", "/packs/p1/Pack.zip", R"({"gen":{"size":300000,"seed":7},"range":true,"drip":1,"times":1})"));
    const StoreStatus dripped =
        backend.downloadFile("p1", {"Pack.zip", kSize, std::string(64, 'a')}, (dir / "drip.part").string(), 0, {}, nullptr);
    EXPECT_EQ(dripped.kind, StoreStatus::Unreachable);
    EXPECT_EQ(dripped.text(), "download interrupted");
    const std::string staged = test::readWhole(dir / "drip.part");
    // At one byte a second only about eight bytes arrive before the client gives up, so 100 leaves
    // ample room and still rules out a complete transfer.
    EXPECT_LT(staged.size(), 100u);
    EXPECT_EQ(staged, generated(kSize, kSeed).substr(0, staged.size()));

    // A cancel during the stream ends it at once.
    ASSERT_TRUE(server.answer("GET", "/packs/p1/Pack.zip", R"({"gen":{"size":300000,"seed":7},"range":true,"drip":1000})"));
    // Raised from inside the progress callback, so the stream has certainly begun. At this rate
    // the whole body would take about 300 seconds, and the speed is well above the limit that
    // ended the previous download, so only the flag can stop it early.
    std::atomic<bool> cancel{false};
    const StoreStatus canceled = backend.downloadFile(
        "p1", {"Pack.zip", kSize, std::string(64, 'a')}, (dir / "cancel.part").string(), 0,
        [&](const DownloadProgress& p) {
            if (p.done >= 50)
                cancel = true;
        },
        &cancel);
    EXPECT_EQ(canceled.kind, StoreStatus::Canceled);
}

}  // namespace
}  // namespace kv6::core::store
