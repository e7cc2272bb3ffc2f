// The community client against the loopback community service: the request frame and
// its status mapping, the row readers, every operation's request and answer checks, the
// resumable file fetch, the download lane's cache and names, the upload protocol, and
// the host's lanes and teardown.
#include "CommunityServer.h"

#include "format/CommunityRecord.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"
#include "services/community/CommunityBackend.h"
#include "services/community/CommunityDownloadBackend.h"
#include "services/community/CommunityHost.h"
#include "services/community/KitCommunityRecord.h"
#include "services/store/InstallPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kv6::core::store::community {
namespace {

namespace fs = std::filesystem;
using Kind = CommunityStatus::Kind;

// Common prefix of the operation paths. The scripted answers are keyed by the full path, so op()
// below must produce it the same way for the answer and for the check on the log.
constexpr const char* kApi = "/api/k6/community/";
// The identity from SetUp() as a GET carries it: after the operation's own parameters, in this
// fixed order, with the @ percent-encoded. Targets are compared as whole strings, so a change to
// SetUp()'s identity has to be repeated here.
constexpr const char* kIdentityQuery = "systemID=sys-1&email=t%40example.test&sig=sig-test";
// The same identity as a POST body opens with it. The closing brace is left off on purpose: a test
// appends either "}" for a request without fields, or ",\"id\":...}" for one that has them.
constexpr const char* kEnvelope = R"({"product":"kolvaren6","systemID":"sys-1","email":"t@example.test","sig":"sig-test")";
// A digest of the right form, 64 lower-case hex digits, that does not belong to the bytes it
// travels with. Several tests pass it where only its form or its agreement with another field
// counts; the fetch rows expect Ok with it, so that call does not judge the digest of the finished
// file.
const std::string kSha(64, 'a');

std::string op(const char* name) { return std::string(kApi) + name; }

// Builds a small real kit in memory and returns its file bytes. The gain changes the sound, so
// kits made with different gains also differ in their bytes and digests. With an empty id no
// community record is written and the version is ignored.
std::string kitBytes(double gain, const std::string& id, std::uint64_t version)
{
    std::vector<lib::NamedRecording> recs{{test::library::pcm16(48000, 2400, gain), "hit"}};
    lib::ImportOptions options;
    options.kitName = "Shared Kit";
    auto kit = lib::buildZemFromSamples(recs, options);
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
    // failed build the code still goes on to kit.value().
    EXPECT_TRUE(kit.ok());
    if (!id.empty()) {
        fmt::community::CommunityRecord record;
        record.id = id;
        record.handle = "drummer";
        record.version = version;
        record.sharedAt = 1700000000;
        // The record rides in the model's kept keys, so it has to be added before the model is
        // serialized below. This is what later lets a file on disk be recognised as a given
        // community kit.
        kit.value().model.mtad.kept_keys.push_back(
            {fmt::community::kMtadCommunityKey, fmt::community::encodeRecord(record).value()});
    }
    const fmt::Bytes bytes = fmt::writeZem6ToBytes(kit.value().model, kit.value().blobs).value();
    return std::string(bytes.begin(), bytes.end());
}

// Creates the parent folders and replaces what the file held. The stream is a temporary that
// closes at the end of its statement, so the bytes are written out by the time the server or the
// backend opens the path.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike to the caller.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bad JSON marks the test as failed and prints the text, but the value is still returned, so the
// reader under test then runs on whatever the parser left in it.
JsonValue parsed(const std::string& text)
{
    JsonValue v;
    EXPECT_TRUE(parseJsonObject(text, v)) << text;
    return v;
}

// Each test gets its own server, transport, store client and backend, already signed in. Tests
// script an answer, call the backend, then compare both the returned status and the request that
// the server logged.
class CommunityTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // server that did not start.
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        // Identity lives in the store client, not in the community backend. Tests change it
        // through the store, and the next backend call picks it up.
        store.setIdentity({"sys-1", "t@example.test", "sig-test"});
        dir = fs::path(server.folder) / "work";
        fs::create_directories(dir);
    }

    // Compares kind, code and text together. Kinds are compared by name so a mismatch prints
    // words. Code 0 marks a status made without a server answer, but like, setHandle and
    // completeUpload are expected to give 0 on success as well, while fetchMine and reserveUpload
    // give 200; pass what the operation reports.
    void expectStatus(const CommunityStatus& s, Kind kind, int code, const std::string& text, const std::string& what)
    {
        EXPECT_EQ(kindName(s.kind), std::string(kindName(kind))) << what << " (" << s.text << ")";
        EXPECT_EQ(s.httpCode, code) << what;
        EXPECT_EQ(s.text, text) << what;
    }

    // The order of these members matters: the transport is built from the server's options, the
    // store from the transport, and the backend from both. They are destroyed in reverse, so the
    // server outlives its clients.
    test::CommunityServer server;
    JuceStoreTransport transport{"https://store.test", server.options()};
    HttpStoreBackend store{transport, test::CommunityServer::addresses()};
    HttpCommunityBackend backend{transport, store};
    fs::path dir;
};

TEST_F(CommunityTest, TheEnvelopeIsExactAndNothingLeavesWithoutAnIdentityOrAnAddress)
{
    // The answer leaves out the like count on purpose; the check below expects the missing number
    // to be read as 0 and not to fail the answer.
    ASSERT_TRUE(server.answerJson("POST", op("like"), R"({"status":"success","id":"Ab1","liked":true})"));
    LikeAnswer like;
    expectStatus(backend.like("Ab1", true, like, nullptr), Kind::Ok, 0, "", "like");
    EXPECT_TRUE(like.liked);
    EXPECT_EQ(like.likes, 0u);
    ASSERT_TRUE(server.answerJson("POST", op("mine"), R"({"status":"success","items":[]})"));
    MineAnswer mine;
    expectStatus(backend.fetchMine(mine, nullptr), Kind::Ok, 200, "", "mine");
    store.setIdentity({"s\"1\\", "e\n", "sig"});
    ASSERT_TRUE(server.answerJson("POST", op("unshare"), R"({"status":"success"})"));
    EXPECT_TRUE(backend.unshare("Ab1", nullptr).ok());
    auto log = server.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].target, op("like"));
    EXPECT_EQ(log[0].body, std::string(kEnvelope) + R"(,"id":"Ab1","on":true})");
    EXPECT_EQ(log[1].body, std::string(kEnvelope) + "}");
    EXPECT_EQ(log[2].body, R"({"product":"kolvaren6","systemID":"s\"1\\","email":"e\n","sig":"sig","id":"Ab1"})");

    // No sig: every POST answers SignIn locally; a GET goes out without the identity.
    ASSERT_TRUE(server.clear());
    // Only the sig is taken away. An empty sig alone counts as signed out, even with the system id
    // and the email still set.
    store.setIdentity({"sys-1", "t@example.test", ""});
    expectStatus(backend.like("Ab1", true, like, nullptr), Kind::SignIn, 0, "sign in", "no sig");
    std::string saved;
    expectStatus(backend.setHandle("sam", saved, nullptr), Kind::SignIn, 0, "sign in", "no sig handle");
    EXPECT_TRUE(server.log().empty());
    ASSERT_TRUE(server.answerJson("GET", op("catalog"), R"({"status":"success","items":[]})"));
    CatalogPage page;
    EXPECT_TRUE(backend.fetchCatalog({}, page, nullptr).ok());
    log = server.log();
    ASSERT_EQ(log.size(), 1u);
    // The target is the bare path: without a sig the system id and email are left out too, not
    // just the empty sig.
    EXPECT_EQ(log[0].target, op("catalog"));

    // No service address: Unavailable, code 0, and the server hears nothing.
    ASSERT_TRUE(server.clear());
    JuceStoreTransport bare{"", server.options()};
    HttpStoreBackend none{bare, StoreAddresses{}};
    // The identity is complete here, so the missing address is the one thing that can stop these
    // calls, and Unavailable cannot be confused with SignIn.
    none.setIdentity({"sys-1", "t@example.test", "sig-test"});
    HttpCommunityBackend off{bare, none};
    ZemDetail zem;
    DownloadItem item;
    UploadReservation reservation;
    // The braced list is evaluated from left to right and in full before the first status is
    // checked. It mixes GET and POST operations, and for each of them the address check must come
    // before a request is made.
    for (const CommunityStatus& s :
         {off.fetchCatalog({}, page, nullptr), off.fetchZem("Ab1", zem, nullptr), off.like("Ab1", true, like, nullptr),
          off.download("Ab1", item, nullptr), off.fetchMine(mine, nullptr), off.unshare("Ab1", nullptr),
          off.reserveUpload({}, reservation, nullptr), off.report("Ab1", "other", "", nullptr)})
        expectStatus(s, Kind::Unavailable, 0, kCommunityNotAvailable, "no address");
    EXPECT_TRUE(server.log().empty());
}

TEST_F(CommunityTest, AnswersMapToKindsCodesAndTexts)
{
    // One scripted HTTP status and body, with the kind, code and text the caller must see for
    // them.
    struct Row {
        int http;
        std::string body;
        Kind kind;
        int code;
        std::string text;
    };
    // Builds the service's error body. jsonQuote does the escaping, so a message can hold
    // characters that JSON reserves.
    const auto msg = [](const std::string& m) { return "{\"message\":" + jsonQuote(m) + "}"; };
    // The kind follows from the HTTP code and, for 400, 403, 404 and 409, from the exact message.
    // "removed" gives Removed but "Removed" gives Refused, and a 404 is Unavailable only with the
    // sentence's full stop. An unlisted message falls back to the general kind of its code, so 409
    // "busy" is Refused. With no message, the text is made from the code, as in the 429 row.
    const Row rows[] = {
        {200, R"({"status":"success"})", Kind::Ok, 200, ""},
        {200, R"({"status":"ok"})", Kind::Malformed, 200, "answer was not a success envelope"},
        {200, R"({"status":true})", Kind::Malformed, 200, "answer was not a success envelope"},
        {200, "{}", Kind::Malformed, 200, "answer was not a success envelope"},
        {200, "[1]", Kind::Malformed, 200, "answer was not a JSON object"},
        {400, msg("handle characters"), Kind::HandleInvalid, 400, "handle characters"},
        {400, msg("handle length"), Kind::HandleInvalid, 400, "handle length"},
        {400, msg("handle required"), Kind::HandleInvalid, 400, "handle required"},
        {400, msg("what"), Kind::BadRequest, 400, "what"},
        {401, msg("x"), Kind::SignIn, 401, "x"},
        {403, msg("removed"), Kind::Removed, 403, "removed"},
        {403, msg("own zem"), Kind::OwnZem, 403, "own zem"},
        {403, msg("Removed"), Kind::Refused, 403, "Removed"},
        {404, msg("This service is not available."), Kind::Unavailable, 404, "This service is not available."},
        {404, msg("This service is not available"), Kind::NotFound, 404, "This service is not available"},
        {409, msg("handle required"), Kind::HandleRequired, 409, "handle required"},
        {409, msg("handle taken"), Kind::HandleTaken, 409, "handle taken"},
        {409, msg("handle reserved"), Kind::HandleTaken, 409, "handle reserved"},
        {409, msg("collection full"), Kind::CollectionFull, 409, "collection full"},
        {409, msg("collection unshared"), Kind::CollectionUnshared, 409, "collection unshared"},
        {409, msg("collection mismatch"), Kind::CollectionMismatch, 409, "collection mismatch"},
        {409, msg("upload closed"), Kind::UploadClosed, 409, "upload closed"},
        {409, msg("reservation expired"), Kind::ReservationExpired, 409, "reservation expired"},
        {409, msg("not ticketed"), Kind::NotTicketed, 409, "not ticketed"},
        {409, msg("processing"), Kind::Processing, 409, "processing"},
        {409, msg("busy"), Kind::Refused, 409, "busy"},
        {413, msg("big"), Kind::TooLarge, 413, "big"},
        {410, msg("gone"), Kind::Refused, 410, "gone"},
        {503, msg("later"), Kind::Offline, 503, "later"},
        {429, "{}", Kind::Offline, 429, "request failed (HTTP 429)"},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(server.clear());
        // deleteShare stands in for the operations here because it returns nothing but a status,
        // so the row tests the mapping alone.
        ASSERT_TRUE(server.answerJson("POST", op("delete"), row.body, row.http));
        expectStatus(backend.deleteShare("Ab1", nullptr), row.kind, row.code, row.text,
                     std::to_string(row.http) + " " + row.body);
    }
    // A 5xx is repeated once by the store client, never for report and collection-create.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("POST", op("report"), msg("later"), 503));
    ASSERT_TRUE(server.answerJson("POST", op("collection-create"), msg("later"), 503));
    ASSERT_TRUE(server.answerJson("POST", op("unshare"), msg("later"), 503));
    expectStatus(backend.report("Ab1", "other", "", nullptr), Kind::Offline, 503, "later", "report");
    CollectionFields fields;
    fields.name = "Mine";
    std::string newId;
    expectStatus(backend.createCollection(fields, newId, nullptr), Kind::Offline, 503, "later", "create");
    EXPECT_EQ(backend.unshare("Ab1", nullptr).kind, Kind::Offline);
    std::map<std::string, int> counts;
    // POST targets carry no query, so the bare path works as the counting key. One unshare call
    // gives a count of 2: the first try and its repeat.
    for (const auto& r : server.log())
        ++counts[r.target];
    EXPECT_EQ(counts[op("report")], 1);
    EXPECT_EQ(counts[op("collection-create")], 1);
    EXPECT_EQ(counts[op("unshare")], 2);
}

// The readers work on parsed JSON and a set of host names alone, so these checks need no server
// and no fixture.
TEST(CommunityRows, RowsAreAcceptedOrRejectedAsTheirRulesSay)
{
    const StoreAddresses hosts{"https://store.test", "storage.test", "cdn.test"};
    // Base64 turns 4 characters into 3 bytes: 680 characters give 510 bytes, 684 give 513 and 1024
    // give 768. The rows below expect 510 to be kept, and 513 and 768 to be dropped.
    const std::string wave1024(1024, 'A'), wave684(684, 'A'), wave680(680, 'A');
    // Builds a, an empty string, the number 7, a tag of 97 characters, then t0 to t19. The reader
    // should pass over the empty, the non-string and the overlong entry and stop at 16 tags, which
    // leaves a and t0 to t14.
    std::string tags = R"(["a","",7,")" + std::string(97, 'b') + "\"";
    for (int i = 0; i < 20; ++i)
        tags += ",\"t" + std::to_string(i) + "\"";
    tags += "]";
    // One row of JSON, whether the reader takes it, and an optional look at the result. An empty
    // check means that acceptance alone is tested.
    struct Row {
        std::string json;
        bool accepted;
        std::function<void(const CatalogItem&)> check;
    };
    // Two grades of error are told apart. A bad id, a number out of range or a wrong shape for
    // stats, rating or me rejects the whole row. A bad wave, tag or preview is dropped and the row
    // is kept without it. Absent and null are not the same either: missing stats read as zeros
    // while null stats reject the row, yet a null me counts as absent. 9007199254740992 is 2^53,
    // where a double stops telling neighbouring integers apart, and 4294967296 is 2^32.
    const Row rows[] = {
        {R"({"id":"Ab1","stats":null})", false, {}},
        {R"({"id":"Ab1"})", true, [](const CatalogItem& k) { EXPECT_EQ(k.samples, 0u); }},
        {R"({"id":"Ab1","rating":{"count":3}})", true,
         [](const CatalogItem& k) {
             EXPECT_EQ(k.ratingCount, 3u);
             EXPECT_EQ(k.ratingAvg, 0.0);
         }},
        {R"({"id":"Ab1","rating":{"count":3,"avg":5.5}})", false, {}},
        {R"({"id":"Ab1","rating":{"count":3,"avg":null}})", false, {}},
        {"{\"id\":\"" + std::string(33, 'a') + "\"}", false, {}},
        {R"({"id":"a-b"})", false, {}},
        {R"({"id":""})", false, {}},
        {R"({"id":"Ab1","collection_id":""})", true, {}},
        {R"({"id":"Ab1","collection_id":"c_1"})", false, {}},
        {"{\"id\":\"Ab1\",\"wave\":\"" + wave1024 + "\"}", true, [](const CatalogItem& k) { EXPECT_TRUE(k.wave.empty()); }},
        {"{\"id\":\"Ab1\",\"wave\":\"" + wave684 + "\"}", true, [](const CatalogItem& k) { EXPECT_TRUE(k.wave.empty()); }},
        {"{\"id\":\"Ab1\",\"wave\":\"" + wave680 + "\"}", true,
         [](const CatalogItem& k) { EXPECT_EQ(k.wave.size(), 510u); }},
        {R"({"id":"Ab1","wave":"A=AA"})", true, [](const CatalogItem& k) { EXPECT_TRUE(k.wave.empty()); }},
        {"{\"id\":\"Ab1\",\"tags\":" + tags + "}", true,
         [](const CatalogItem& k) {
             ASSERT_EQ(k.tags.size(), 16u);
             EXPECT_EQ(k.tags[0], "a");
             EXPECT_EQ(k.tags[1], "t0");
             EXPECT_EQ(k.tags[15], "t14");
         }},
        {R"({"id":"Ab1","preview":{"art":0,"level":"f","url":"https://cdn.test/community-preview/a/b/c.flac?x=1"}})", true,
         [](const CatalogItem& k) { EXPECT_FALSE(k.preview); }},
        {R"({"id":"Ab1","preview":{"art":2,"level":"f","url":"https://cdn.test/community-preview/a/b/c.flac"}})", true,
         [](const CatalogItem& k) {
             ASSERT_TRUE(k.preview);
             EXPECT_EQ(k.preview->art, 2u);
         }},
        {R"({"id":"Ab1","preview":{"art":2,"level":"","url":"https://cdn.test/community-preview/a/b/c.flac"}})", true,
         [](const CatalogItem& k) { EXPECT_FALSE(k.preview); }},
        {R"({"id":"Ab1","me":[]})", false, {}},
        {R"({"id":"Ab1","me":null})", true, [](const CatalogItem& k) { EXPECT_FALSE(k.me); }},
        {R"({"id":"Ab1","me":{"stars":6}})", false, {}},
        {R"({"id":"Ab1","me":{"liked":true,"stars":5,"got_version":3}})", true,
         [](const CatalogItem& k) {
             ASSERT_TRUE(k.me);
             EXPECT_TRUE(k.me->liked);
             EXPECT_EQ(k.me->gotVersion, 3u);
         }},
        {R"({"id":"Ab1","version":9007199254740992})", false, {}},
        {R"({"id":"Ab1","likes":3.5})", false, {}},
        {R"({"id":"Ab1","stats":{"samples":4294967296}})", false, {}},
    };
    for (const Row& row : rows) {
        CatalogItem item;
        EXPECT_EQ(readCatalogItem(parsed(row.json), item, hosts), row.accepted) << row.json;
        // A rejected item may be half filled, so its fields are looked at only after acceptance.
        if (row.accepted && row.check)
            row.check(item);
    }

    // One optional serves all the refusal checks, so its state carries over from call to call. The
    // first call fills it.
    std::optional<Refusal> refusal;
    EXPECT_TRUE(readRefusal(parsed(R"({"refusal":{"code":"duplicate","original":{"id":"ab12","handle":"sam"}}})"), refusal));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->verdict, "duplicate");
    EXPECT_EQ(refusal->originalId, "ab12");
    EXPECT_EQ(refusal->originalHandle, "sam");
    EXPECT_FALSE(readRefusal(parsed(R"({"refusal":{"code":""}})"), refusal));
    EXPECT_FALSE(readRefusal(parsed(R"({"refusal":"x"})"), refusal));
    // A null refusal is a valid answer that means there is none. The reader must succeed and also
    // leave the optional empty.
    EXPECT_TRUE(readRefusal(parsed(R"({"refusal":null})"), refusal));
    EXPECT_FALSE(refusal);
    // The original is extra information: a wrong shape there is tolerated, whereas a refusal that
    // is not an object, or has an empty code, fails the read.
    EXPECT_TRUE(readRefusal(parsed(R"({"refusal":{"code":"empty","original":"x"}})"), refusal));

    ZemArticulation art;
    // An articulation without an index is refused. The next two calls cover previews that are not
    // an array and an index of 2^32, one past the largest 32-bit value.
    EXPECT_FALSE(readZemArticulation(parsed(R"({"name":"x"})"), art, hosts));
    EXPECT_FALSE(readZemArticulation(parsed(R"({"index":1,"previews":{}})"), art, hosts));
    EXPECT_FALSE(readZemArticulation(parsed(R"({"index":4294967296})"), art, hosts));
    // The preview entries name no articulation themselves, so the reader gives them the index of
    // their parent, 7. The second entry has an empty level and is dropped, which leaves one.
    EXPECT_TRUE(readZemArticulation(
        parsed(R"({"index":7,"previews":[{"level":"f","url":"https://storage.test/community-preview/a/b/c.flac"},{"level":""}]})"),
        art, hosts));
    ASSERT_EQ(art.previews.size(), 1u);
    EXPECT_EQ(art.previews[0].art, 7u);

    std::uint64_t v = 0;
    // The largest 64-bit value is accepted and one more must be refused, not wrapped to 0. The
    // text has to be digits throughout: empty text, a leading blank and a plus sign fail.
    EXPECT_TRUE(parseDecimalU64("18446744073709551615", v));
    EXPECT_EQ(v, ~std::uint64_t{0});
    for (const char* bad : {"18446744073709551616", "", " 1", "+1"})
        EXPECT_FALSE(parseDecimalU64(bad, v)) << bad;
    // One object for the number and string readers. The two refusals that follow are an integer of
    // 2^53 and a fraction; a missing key, with the last argument false, succeeds and sets the
    // value to 0. The maximum is inclusive: 64 passes against a limit of 64 and 65 does not.
    const JsonValue numbers = parsed(R"({"big":9007199254740992,"frac":3.5,"n64":64,"n65":65,"nul":null,"five":5})");
    EXPECT_FALSE(readInteger(numbers, "big", v, kLargestCount, false));
    EXPECT_FALSE(readInteger(numbers, "frac", v, kLargestCount, false));
    EXPECT_TRUE(readInteger(numbers, "missing", v, kLargestCount, false));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(readInteger(numbers, "n64", v, 64, false));
    EXPECT_FALSE(readInteger(numbers, "n65", v, 64, false));
    // Starts with a value so that the null case shows something: null must succeed and clear the
    // string, not leave the old "x" behind.
    std::string s = "x";
    EXPECT_TRUE(readString(numbers, "nul", s, 10));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(readString(numbers, "five", s, 10));

    // A digest of 32 bytes needs 11 groups of 3, the last one padded, and so 11 * 4 = 44
    // characters. Decoding must give back exactly the 32 bytes, without a byte for the padding.
    const std::vector<std::uint8_t> digest(32, 0xAB);
    EXPECT_EQ(base64Encode(digest.data(), digest.size()).size(), 44u);
    std::vector<std::uint8_t> back;
    EXPECT_TRUE(base64Decode(base64Encode(digest.data(), digest.size()), back));
    EXPECT_EQ(back, digest);
}

TEST_F(CommunityTest, QueriesSendTheirParametersInOrderAndReadTheirAnswers)
{
    struct Row {
        CatalogQuery query;
        std::string target;
    };
    // Page 1 is the default and is left out of the target, while page 2 in the copy below is sent.
    CatalogQuery base;
    base.drum = "kick";
    base.sort = "newest";
    base.page = 1;
    base.perPage = 40;
    CatalogQuery second = base;
    second.page = 2;
    CatalogQuery search;
    // The blank and the ampersand must be percent-encoded; a raw & would end the q parameter and
    // start a new one.
    search.q = "a b&c";
    search.group = 1;
    search.minDyn = 3;
    // Unset fields are not sent, the order of the parameters is fixed, and the identity comes
    // last. The group value 1 goes out as the word "collections".
    const Row rows[] = {
        {base, "/api/k6/community/catalog?drum=kick&sort=newest&per_page=40&" + std::string(kIdentityQuery)},
        {second, "/api/k6/community/catalog?drum=kick&sort=newest&page=2&per_page=40&" + std::string(kIdentityQuery)},
        {search, "/api/k6/community/catalog?q=a%20b%26c&min_dyn=3&group=collections&" + std::string(kIdentityQuery)},
    };
    for (const Row& row : rows) {
        // Empties the log, so that log[0] is this row's request.
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.answerJson("GET", op("catalog"), R"({"status":"success","items":[]})"));
        CatalogPage page;
        EXPECT_TRUE(backend.fetchCatalog(row.query, page, nullptr).ok());
        const auto log = server.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].target, row.target);
    }

    // Id mode: the request's order, one copy each, everything else counted.
    ASSERT_TRUE(server.clear());
    // Five entries, of which two are usable: A1, whose missing kind is taken as a zem, and B2. The
    // collection, the unknown kind and the bare number cannot be kits and raise the skipped count
    // to 3.
    ASSERT_TRUE(server.answerJson(
        "GET", op("catalog"),
        R"({"status":"success","total":3,"items":[{"id":"A1"},{"kind":"collection","id":"C1"},{"kind":"zem","id":"B2"},{"kind":"odd","id":"D1"},7]})"));
    CatalogQuery ids;
    // B2 is asked for twice and the answer lists A1 first. The page must come back as B2, A1: the
    // order of the request, with the repeat removed.
    ids.ids = {"B2", "A1", "B2"};
    CatalogPage page;
    expectStatus(backend.fetchCatalog(ids, page, nullptr), Kind::Ok, 200, "", "id mode");
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].kit.id, "B2");
    EXPECT_EQ(page.items[1].kit.id, "A1");
    EXPECT_EQ(page.skipped, 3u);
    // The total is the service's own figure, passed on as it is. It matches the skipped count here
    // by chance of the scripted numbers.
    EXPECT_EQ(page.total, 3u);
    // Repeats are removed from the result but not from the request, and the commas between ids
    // stay unencoded.
    EXPECT_EQ(server.log().at(0).target, "/api/k6/community/catalog?ids=B2,A1,B2&" + std::string(kIdentityQuery));

    // A scripted body and the expected error text. In the zem rows an empty text stands for
    // success.
    struct Answer {
        std::string body;
        std::string text;
    };
    const Answer catalogAnswers[] = {
        {R"({"status":"success","items":{}})", "catalog carried no items array"},
        {R"({"status":"success","items":[],"page":1.5})", "catalog paging"},
    };
    for (const Answer& a : catalogAnswers) {
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.answerJson("GET", op("catalog"), a.body));
        expectStatus(backend.fetchCatalog({}, page, nullptr), Kind::Malformed, 200, a.text, a.body);
    }

    // Makes an array of n minimal articulations; n = 2 gives [{"index":0},{"index":1}]. It is used
    // at the limit of 256 and one above it.
    const auto articulations = [](int n) {
        std::string out = "[";
        for (int i = 0; i < n; ++i)
            out += (i > 0 ? "," : "") + std::string("{\"index\":") + std::to_string(i) + "}";
        return out + "]";
    };
    // One entry beyond the limit, or one bad articulation row, fails the whole detail instead of
    // shortening the list. An answer for another id is refused too, so a caller never shows one
    // kit under another's id.
    const Answer zemAnswers[] = {
        {R"({"status":"success","zem":{"id":"Z1","articulations":)" + articulations(256) + "}}", ""},
        {R"({"status":"success","zem":{"id":"Z1","articulations":)" + articulations(257) + "}}", "zem articulations"},
        {R"({"status":"success","zem":{"id":"Z2"}})", "zem answer named another id"},
        {R"({"status":"success","zem":[]})", "zem answer shape"},
        {R"({"status":"success","zem":{"id":"Z1","articulations":[{"name":"x"}]}})", "zem articulation row"},
    };
    for (const Answer& a : zemAnswers) {
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.answerJson("GET", op("zem"), a.body));
        ZemDetail zem;
        const CommunityStatus s = backend.fetchZem("Z1", zem, nullptr);
        expectStatus(s, a.text.empty() ? Kind::Ok : Kind::Malformed, 200, a.text, a.text);
        if (s.ok()) {
            EXPECT_EQ(zem.articulations.size(), 256u);
        }
    }
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answerJson("GET", op("collection"),
                                  R"({"status":"success","collection":{"id":"X2"},"items":[]})"));
    CollectionPage collection;
    expectStatus(backend.fetchCollection("X1", collection, nullptr), Kind::Malformed, 200,
                 "collection answer named another id", "collection");
}

TEST_F(CommunityTest, BadInputsAreRefusedLocallyAndBoundariesAreSent)
{
    const std::string id33(33, 'a');
    // Each list comes as a pair, one above the limit and one exactly at it. The larger ones are
    // refused below without a request and the smaller ones are sent at the end. The ids in a list
    // are all alike, as the limits count entries and not distinct ids.
    std::vector<std::string> ids101(101, "A1"), ids100(100, "A1"), ids501(501, "A1"), ids500(500, "A1");
    CatalogQuery many;
    many.ids = ids101;
    CatalogQuery dash;
    dash.ids = {"A1", "a-b"};
    CatalogPage page;
    ZemDetail zem;
    CollectionPage collectionPage;
    LikeAnswer like;
    RateAnswer rate;
    DownloadItem item;
    CollectionDownload collectionDownload;
    ShareStatusRow row;
    std::vector<ShareStatusRow> rows;
    AccountListPage list;
    std::string text;
    CollectionItem collection;
    UploadReservation reservation;
    UploadTicket ticket;
    UploadCompleteAnswer complete;
    CollectionFields nameless;
    nameless.description = "d";
    UploadCompleteRequest nineTags{std::string(32, 'a'), "n", "kick", "", std::vector<std::string>(9, "t")};
    // 56 values are one short and fail as "share details". The next request has the right 57, so
    // it gets past the count and fails on the NaN with a text of its own.
    UploadCompleteRequest shortDescriptor{std::string(32, 'a'), "n", "kick", "", {}, 0, 1, std::vector<float>(56, 0.f)};
    UploadCompleteRequest nanDescriptor{std::string(32, 'a'), "n", "kick", "", {}, 0, 1, std::vector<float>(57, 0.f)};
    nanDescriptor.descriptor[3] = std::numeric_limits<float>::quiet_NaN();
    // The call is stored as a function, so nothing runs while the table is built. The lambdas
    // capture by reference, and the inputs and outputs above have to outlive the loop.
    struct Row {
        const char* what;
        std::function<CommunityStatus()> call;
        Kind kind;
        std::string text;
    };
    // The expected code is 0 throughout, because no HTTP exchange took place. Some operations use
    // one text for several causes: a bad id in rate() gives the stars text, and an overlong note
    // gives "report reason". A size of 0 is refused with the same kind as one over 2 GiB, where
    // 2147483649 is 2^31 + 1.
    const Row refusals[] = {
        {"101 ids", [&] { return backend.fetchCatalog(many, page, nullptr); }, Kind::BadRequest, "too many ids"},
        {"id with a dash", [&] { return backend.fetchCatalog(dash, page, nullptr); }, Kind::BadRequest, "not a community id"},
        {"zem id of 33", [&] { return backend.fetchZem(id33, zem, nullptr); }, Kind::BadRequest, "not a community id"},
        {"empty collection id", [&] { return backend.fetchCollection("", collectionPage, nullptr); }, Kind::BadRequest,
         "not a community id"},
        {"like of a dash", [&] { return backend.like("-", true, like, nullptr); }, Kind::BadRequest, "not a community id"},
        {"stars 0", [&] { return backend.rate("A1", 0, rate, nullptr); }, Kind::BadRequest, "stars are 1 to 5"},
        {"stars 6", [&] { return backend.rate("A1", 6, rate, nullptr); }, Kind::BadRequest, "stars are 1 to 5"},
        {"rate of a blank id", [&] { return backend.rate("A 1", 3, rate, nullptr); }, Kind::BadRequest, "stars are 1 to 5"},
        {"report Broken", [&] { return backend.report("A1", "Broken", "", nullptr); }, Kind::BadRequest, "report reason"},
        {"note of 4001", [&] { return backend.report("A1", "other", std::string(4001, 'n'), nullptr); }, Kind::BadRequest,
         "report reason"},
        {"blank handle", [&] { return backend.setHandle("   ", text, nullptr); }, Kind::HandleInvalid, "handle characters"},
        {"download of a dash", [&] { return backend.download("a-b", item, nullptr); }, Kind::BadRequest, "not a community id"},
        {"collection download of 33", [&] { return backend.downloadCollection(id33, collectionDownload, nullptr); },
         Kind::BadRequest, "not a community id"},
        {"status of a dash", [&] { return backend.fetchShareStatus("a-b", row, nullptr); }, Kind::BadRequest, "not a community id"},
        {"501 status ids", [&] { return backend.fetchShareStatuses(ids501, rows, nullptr); }, Kind::BadRequest, "status batch size"},
        {"no status ids", [&] { return backend.fetchShareStatuses({}, rows, nullptr); }, Kind::BadRequest, "status batch size"},
        {"unshare of a blank", [&] { return backend.unshareCollection("a b", nullptr); }, Kind::BadRequest, "not a community id"},
        {"nameless collection", [&] { return backend.createCollection(nameless, text, nullptr); }, Kind::BadRequest,
         "a collection needs a name"},
        {"nothing to change", [&] { return backend.updateCollection("C1", {}, collection, nullptr); }, Kind::BadRequest,
         "nothing to change"},
        {"page 0", [&] { return backend.fetchAccountList(AccountList::Got, 0, 20, list, nullptr); }, Kind::BadRequest, "bad page"},
        {"per page 101", [&] { return backend.fetchAccountList(AccountList::Liked, 1, 101, list, nullptr); }, Kind::BadRequest,
         "bad page"},
        {"reserve of a dash", [&] { return backend.reserveUpload({"", "c-1"}, reservation, nullptr); }, Kind::BadRequest,
         "reserve request"},
        {"ticket of 0 bytes", [&] { return backend.requestUploadTicket({std::string(32, 'a'), 0, kSha}, ticket, nullptr); },
         Kind::TooLarge, "too_large"},
        {"ticket of 2 GiB + 1",
         [&] { return backend.requestUploadTicket({std::string(32, 'a'), 2147483649ULL, kSha}, ticket, nullptr); },
         Kind::TooLarge, "too_large"},
        {"ticket of a short sha", [&] { return backend.requestUploadTicket({std::string(32, 'a'), 5, kSha.substr(1)}, ticket, nullptr); },
         Kind::BadRequest, "ticket request"},
        {"nine tags", [&] { return backend.completeUpload(nineTags, complete, nullptr); }, Kind::BadRequest, "share details"},
        {"56 descriptor values", [&] { return backend.completeUpload(shortDescriptor, complete, nullptr); }, Kind::BadRequest,
         "share details"},
        {"a NaN descriptor", [&] { return backend.completeUpload(nanDescriptor, complete, nullptr); }, Kind::BadRequest,
         "descriptor"},
    };
    for (const Row& r : refusals)
        expectStatus(r.call(), r.kind, 0, r.text, r.what);
    // The statuses alone would not prove a local refusal; the empty log does.
    EXPECT_TRUE(server.log().empty());

    // The boundaries go out.
    for (const char* name : {"catalog", "zem"})
        ASSERT_TRUE(server.answerJson("GET", op(name), R"({"status":"success","items":[]})"));
    // One body serves three operations: report looks at the status alone, while the account list
    // also needs the items and the total.
    for (const char* name : {"report", "status", "got"})
        ASSERT_TRUE(server.answerJson("POST", op(name), R"({"status":"success","items":[],"total":0})"));
    CatalogQuery hundred;
    hundred.ids = ids100;
    EXPECT_TRUE(backend.fetchCatalog(hundred, page, nullptr).ok());
    for (const char* reason : {"broken", "misleading", "copyright", "offensive", "store_samples", "other"})
        EXPECT_TRUE(backend.report("A1", reason, "", nullptr).ok()) << reason;
    EXPECT_TRUE(backend.report("A1", "other", std::string(4000, 'n'), nullptr).ok());
    EXPECT_TRUE(backend.fetchShareStatuses(ids500, rows, nullptr).ok());
    EXPECT_TRUE(backend.fetchAccountList(AccountList::Got, 10000, 100, list, nullptr).ok());
    const auto log = server.log();
    // One catalog request, six reasons, the long note, one status batch and one account list make
    // 10. The indexes below rest on that order: 1 is the first reason, 8 the status batch and 9
    // the list.
    ASSERT_EQ(log.size(), 10u);
    EXPECT_NE(log[1].body.find(R"("reason":"broken","note":""})"), std::string::npos);
    // Each id takes five characters as "A1", with its quotes and comma, so 500 of them take 2500,
    // less the comma that the last one lacks, plus 2 for the closing ]}. The size also shows that
    // repeated ids are sent as given.
    EXPECT_EQ(log[8].body.size(), std::string(kEnvelope).size() + std::string(R"(,"zem_ids":[)").size() + 500 * 5 - 1 + 2);
    EXPECT_EQ(log[9].body, std::string(kEnvelope) + R"(,"page":10000,"per_page":100})");
}

TEST_F(CommunityTest, AccountAnswersAreCheckedRowByRow)
{
    // The number 1 is not accepted for true. A wrong type in a single-object answer fails the
    // whole call, unlike the list answers further down, where a bad row is skipped.
    ASSERT_TRUE(server.answerJson("POST", op("like"), R"({"status":"success","id":"A1","liked":1})"));
    LikeAnswer like;
    expectStatus(backend.like("A1", true, like, nullptr), Kind::Malformed, 200, "like answer shape", "liked 1");
    ASSERT_TRUE(server.answerJson("POST", op("handle"), R"({"status":"success","handle":"sam"})"));
    std::string saved;
    // The blanks around the name are trimmed before the request is built, as the logged body
    // shows. A name of nothing but blanks is therefore empty, and was refused locally in the test
    // above.
    expectStatus(backend.setHandle("  sam ", saved, nullptr), Kind::Ok, 0, "", "handle");
    EXPECT_EQ(saved, "sam");
    // 31 day counts, with the third above the 32-bit range and the fourth negative. Those two are
    // dropped and not set to zero, so 29 remain and the later ones move up.
    std::string gets = "[";
    for (int i = 0; i < 31; ++i)
        gets += (i > 0 ? "," : "") + std::string(i == 2 ? "5000000000" : i == 3 ? "-1" : "7");
    gets += "]";
    // An unknown state keeps its row and reads as Unknown, but a negative version rejects the row.
    // Of the collections, k-1 has an invalid id. The skipped count of 2 is B1 plus k-1; the
    // dropped day counts do not add to it.
    ASSERT_TRUE(server.answerJson(
        "POST", op("mine"),
        R"({"status":"success","items":[{"id":"A1","state":"weird","gets_30d":)" + gets
            + R"(},{"id":"B1","state":"live","latest_version":-1},{"id":"C1","state":"live","refusal":{"code":"duplicate"}}],"collections":[{"id":"K1"},{"id":"k-1"}]})"));
    MineAnswer mine;
    expectStatus(backend.fetchMine(mine, nullptr), Kind::Ok, 200, "", "mine");
    ASSERT_EQ(mine.shares.size(), 2u);
    EXPECT_EQ(mine.shares[0].state, ShareState::Unknown);
    EXPECT_EQ(mine.shares[0].gets30d.size(), 29u);
    EXPECT_EQ(mine.shares[1].refusal->verdict, "duplicate");
    EXPECT_EQ(mine.collections.size(), 1u);
    EXPECT_EQ(mine.skipped, 2u);
    ASSERT_TRUE(server.answerJson("POST", op("got"), R"({"status":"success","items":[]})"));
    AccountListPage list;
    // A per-page value of 0 gets past the local check, unlike a page of 0. The answer is then
    // refused for its missing total, because without it a caller could not tell an empty list from
    // an incomplete answer.
    expectStatus(backend.fetchAccountList(AccountList::Got, 1, 0, list, nullptr), Kind::Malformed, 200,
                 "got answer shape", "got without total");
    // Only A1 is usable: the second id has a dash and the third entry is no object. B1 was asked
    // for and is not in the answer, which is no error, so callers must match rows by id and not by
    // position.
    ASSERT_TRUE(server.answerJson(
        "POST", op("status"),
        R"({"status":"success","items":[{"zem_id":"A1","state":"live"},{"zem_id":"a-1","state":"live"},"x"]})"));
    std::vector<ShareStatusRow> rows;
    EXPECT_TRUE(backend.fetchShareStatuses({"A1", "B1"}, rows, nullptr).ok());
    EXPECT_EQ(rows.size(), 1u);
    // A field that is set is sent even when it is empty, as with the description here. One that
    // was never set is left out, as the tags are here and the name and description are in the
    // update below.
    CollectionFields fields;
    fields.name = "N";
    fields.description = "";
    ASSERT_TRUE(server.answerJson("POST", op("collection-create"), R"({"status":"success","collection_id":"C9"})"));
    std::string id;
    EXPECT_TRUE(backend.createCollection(fields, id, nullptr).ok());
    EXPECT_EQ(id, "C9");
    CollectionFields tagsOnly;
    tagsOnly.tags = std::vector<std::string>{"a\"b"};
    ASSERT_TRUE(server.answerJson("POST", op("collection-update"), R"({"status":"success","collection":{"id":"C9"}})"));
    CollectionItem collection;
    EXPECT_TRUE(backend.updateCollection("C9", tagsOnly, collection, nullptr).ok());
    const auto log = server.log();
    // The index into the log is the order of the calls: like, handle, mine, got, status, create,
    // update. A new request placed among them shifts the entries checked below.
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[1].body, std::string(kEnvelope) + R"(,"handle":"sam"})");
    EXPECT_EQ(log[5].body, std::string(kEnvelope) + R"(,"name":"N","description":""})");
    EXPECT_EQ(log[6].body, std::string(kEnvelope) + R"(,"collection_id":"C9","tags":["a\"b"]})");
}

TEST(CommunityDownloadRules, ItemsAndAddressesAreChecked)
{
    const StoreAddresses hosts{"https://store.test", "storage.test", "cdn.test"};
    // The part shared by the rows, without size and file, so that each row can vary just those
    // two.
    const std::string good = R"("id":"Ab1","url":"https://storage.test/community/live/Ab1/v3/k.zem","sha256":")" + kSha + "\"";
    struct Row {
        std::string fields;
        bool accepted;
    };
    // The size may be 1 to 2^31 bytes inclusive. The file must be a bare name ending in .zem in
    // either case, with no folder part and no leading dot; ".zem" alone is refused too. The last
    // two rows fail on a sha of 63 digits and on an id other than the one asked for.
    const Row rows[] = {
        {good + R"(,"size":5,"file":"a.zem")", true},
        {good + R"(,"size":5,"file":"A.ZEM")", true},
        {good + R"(,"size":2147483648,"file":"kit.zem")", true},
        {good + R"(,"size":0,"file":"kit.zem")", false},
        {good + R"(,"size":2147483649,"file":"kit.zem")", false},
        {good + R"(,"size":5,"file":"../x.zem")", false},
        {good + R"(,"size":5,"file":".zem")", false},
        {good + R"(,"size":5,"file":"a/b")", false},
        {good + R"(,"size":5,"file":"kit.zem.txt")", false},
        {good + R"(,"size":5,"file":".kit.zem")", false},
        {R"("id":"Ab1","url":"u","sha256":")" + kSha.substr(1) + R"(","size":5,"file":"kit.zem")", false},
        {R"("id":"Ab2","url":"u","sha256":")" + kSha + R"(","size":5,"file":"kit.zem")", false},
    };
    for (const Row& row : rows) {
        DownloadItem item;
        EXPECT_EQ(readDownloadItem(parsed("{" + row.fields + "}"), item, "Ab1"), row.accepted) << row.fields;
    }
    DownloadItem upper;
    // An empty expected id turns the id comparison off. The address is missing and the item still
    // passes, since the address is judged separately by isLiveDownloadUrl. The digest is lowered
    // to f so that later comparisons can be exact.
    ASSERT_TRUE(readDownloadItem(parsed(R"({"id":"Ab1","sha256":")" + std::string(64, 'F') + R"(","size":5,"file":"k.zem"})"),
                                 upper, ""));
    EXPECT_EQ(upper.sha256, std::string(64, 'f'));

    struct Url {
        std::string url;
        bool live;
    };
    // The accepted form is one of the two known hosts, then community/live, the id asked for, v
    // with digits only, and one file name. A query may follow, but not with a blank in it. The
    // refused rows each break one of these parts.
    const Url urls[] = {
        {"https://storage.test/community/live/Ab1/v12/kit.zem", true},
        {"https://cdn.test/community/live/Ab1/v12/kit.zem?sig=abc", true},
        {"https://other.test/community/live/Ab1/v12/kit.zem", false},
        {"https://storage.test/community/incoming/Ab1/v12/kit.zem", false},
        {"https://storage.test/community/live/Ab1/v12/kit.zem?sig=a b", false},
        {"https://storage.test/community/live/Ab1/v/kit.zem", false},
        {"https://storage.test/community/live/Ab1/v1x/kit.zem", false},
        {"https://storage.test/community/live/Ab1/v12/a/kit.zem", false},
        {"https://storage.test/community/live/Ab2/v12/kit.zem", false},
    };
    for (const Url& u : urls)
        EXPECT_EQ(isLiveDownloadUrl(u.url, "Ab1", hosts), u.live) << u.url;
    // The upload id is lowered before the comparison, so an upper-case id fits a lower-case
    // address, but an upper-case address never fits. Uploads are accepted for the storage host
    // alone, while downloads may also come from the other host.
    EXPECT_TRUE(isIncomingUploadUrl("https://storage.test/community/incoming/" + std::string(32, 'a') + ".zem",
                                    std::string(32, 'A'), hosts));
    EXPECT_FALSE(isIncomingUploadUrl("https://cdn.test/community/incoming/" + std::string(32, 'a') + ".zem",
                                     std::string(32, 'a'), hosts));
    EXPECT_FALSE(isIncomingUploadUrl("https://storage.test/community/incoming/" + std::string(32, 'A') + ".zem",
                                     std::string(32, 'a'), hosts));
}

TEST_F(CommunityTest, FetchFileResumesRestartsAndRefusesWhatDoesNotFit)
{
    // Since 7 is odd, i * 7 takes a different value modulo 256 for each of the 200 positions. A
    // piece that is lost, repeated or written at the wrong offset therefore changes the
    // comparison.
    const std::string body = [] {
        std::string b(200, '\0');
        for (int i = 0; i < 200; ++i)
            b[static_cast<std::size_t>(i)] = static_cast<char>(i * 7);
        return b;
    }();
    const fs::path served = dir / "served.bin";
    writeFile(served, body);
    const std::string url = "https://storage.test/community/live/Ab1/v3/kit.zem";
    const std::string target = "/community/live/Ab1/v3/kit.zem";
    // Builds a server answer that serves the file, with further JSON fields pasted in behind it.
    // The extra text must start with its own comma.
    const auto spec = [&](const std::string& extra) { return "{\"file\":" + jsonQuote(served.string()) + extra + "}"; };
    // Forces a Content-Range of the row's choice onto the answer, along with a length of 100, to
    // imitate a server that answers a range request with the wrong span.
    const auto range = [](const std::string& cr, int status = 206) {
        return ",\"status\":" + std::to_string(status) + ",\"headers\":[[\"Content-Range\"," + jsonQuote(cr)
             + "],[\"Content-Length\",\"100\"]]";
    };
    // The offset is both the number of bytes staged beforehand and the resume point handed to the
    // call; the size is what the item promises.
    struct Row {
        const char* what;
        std::string answer;
        std::uint64_t offset;
        std::uint64_t size;
        std::uint8_t kind;
        std::string text;
        std::string staged;  // the staging file after the call
    };
    // A resume is taken only when the answer states exactly the missing span: for offset 100 and
    // size 200 that is 100-199/200. An unknown total or an end of 198 is refused and the 100
    // staged bytes stay. A plain 200 restarts the file, so 200 bytes result and not 300. Without a
    // length header the excess shows only as bytes arrive, as with 200 bytes against a size of
    // 199. 401, 403 and 410 mean an expired link.
    const Row rows[] = {
        {"200", spec(""), 0, 200, StoreStatus::Ok, "", body},
        {"206 100-199/200", spec(",\"range\":true"), 100, 200, StoreStatus::Ok, "", body},
        {"a total of *", spec(range("bytes 100-199/*")), 100, 200, StoreStatus::Malformed,
         "download range or length does not match", body.substr(0, 100)},
        {"an end of 198", spec(range("bytes 100-198/200")), 100, 200, StoreStatus::Malformed,
         "download range or length does not match", body.substr(0, 100)},
        {"200 to a range request", spec(""), 100, 200, StoreStatus::Ok, "", body},
        {"gzip", spec(",\"headers\":[[\"Content-Encoding\",\"gzip\"]]"), 0, 200, StoreStatus::Malformed,
         "download range or length does not match", ""},
        {"a wrong length", spec(",\"headers\":[[\"Content-Length\",\"150\"]],\"closeAfter\":150"), 0, 200,
         StoreStatus::Malformed, "download range or length does not match", ""},
        {"one byte more than the size", spec(",\"noLength\":true"), 0, 199, StoreStatus::ChecksumMismatch,
         "download exceeds its size", ""},
        {"401", "{\"status\":401}", 0, 200, StoreStatus::Unreachable, "download link expired; refreshing", ""},
        {"403", "{\"status\":403}", 0, 200, StoreStatus::Unreachable, "download link expired; refreshing", ""},
        {"410", "{\"status\":410}", 0, 200, StoreStatus::Unreachable, "download link expired; refreshing", ""},
        {"offset = size", spec(range("bytes 100-199/200")), 200, 200, StoreStatus::Malformed,
         "download range or length does not match", body},
    };
    const fs::path staging = dir / "staging.part";
    for (const Row& row : rows) {
        ASSERT_TRUE(server.clear());
        // The rows share one staging path, so what the last row left must go. For offset 0 the
        // fetch then starts with no file at all.
        fs::remove(staging);
        if (row.offset > 0)
            writeFile(staging, body.substr(0, row.offset));
        ASSERT_TRUE(server.answer("GET", target, row.answer));
        const DownloadItem item{"Ab1", 3, url, kSha, row.size, "", "kit.zem"};
        const StoreStatus s = backend.fetchFile(item, staging.string(), row.offset, {}, nullptr);
        // The kind is an 8-bit integer that would print as a character; the cast makes a failure
        // show a number.
        EXPECT_EQ(int(s.kind), int(row.kind)) << row.what << ": " << s.message;
        EXPECT_EQ(s.message, row.text) << row.what;
        // When a failed row expects nothing staged, the file is not looked at, so those rows do
        // not say whether it is missing or empty.
        if (row.kind == StoreStatus::Ok || !row.staged.empty()) {
            EXPECT_EQ(readFile(staging), row.staged.empty() ? body : row.staged) << row.what;
        }
    }

    // The staging path as a link, and a staged size that changed before the resume.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("GET", target, spec(",\"range\":true")));
    fs::remove(staging);
    const fs::path elsewhere = dir / "elsewhere";
    writeFile(elsewhere, "keep");
    // Opening the path for writing would follow the link and overwrite the file behind it. The
    // fetch must refuse, and "keep" must still be there afterwards.
    fs::create_symlink(elsewhere, staging);
    const DownloadItem item{"Ab1", 3, url, kSha, 200, "", "kit.zem"};
    StoreStatus s = backend.fetchFile(item, staging.string(), 0, {}, nullptr);
    EXPECT_EQ(s.message, "download staging path is a link");
    EXPECT_EQ(readFile(elsewhere), "keep");
    fs::remove(staging);
    // 90 bytes are on disk but the caller resumes at 100. Going on would leave 10 bytes missing in
    // the middle, so the call refuses and does not touch the file.
    writeFile(staging, body.substr(0, 90));
    s = backend.fetchFile(item, staging.string(), 100, {}, nullptr);
    EXPECT_EQ(s.message, "staged size changed before resume");
    EXPECT_EQ(readFile(staging), body.substr(0, 90));
    // An address that is not live is never fetched.
    ASSERT_TRUE(server.clear());
    // The path is a proper live path and the host alone is wrong. The address is checked again at
    // fetch time, even though the item came from the caller.
    const DownloadItem foreign{"Ab1", 3, "https://other.test/community/live/Ab1/v3/kit.zem", kSha, 200, "", "kit.zem"};
    EXPECT_EQ(backend.fetchFile(foreign, staging.string(), 0, {}, nullptr).message,
              "the download address is not one this build accepts");
    EXPECT_TRUE(server.log().empty());
}

TEST_F(CommunityTest, TheDownloadLaneUsesItsCacheAndNeverTakesAnotherKitsName)
{
    // A clock under the test's control. The lane receives a function that reads this variable by
    // reference, so adding to it makes cached entries age without waiting.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    CommunityDownloadBackend lane(backend, [&now] { return now; });
    const DownloadItem item{"abcdefgh1", 2, "https://storage.test/community/live/abcdefgh1/v2/Kick.zem", kSha, 10, "",
                            "Kick.zem"};
    PackManifest manifest;
    // The prefix without an id behind it is refused before the service is asked.
    EXPECT_EQ(lane.fetchManifest("community:", manifest, nullptr).message, "not a community download");

    // Primed: the first manifest within 600 s sends nothing, the second asks again.
    lane.prime({item});
    now += std::chrono::seconds(599);
    ASSERT_TRUE(lane.fetchManifest("community:abcdefgh1", manifest, nullptr).ok());
    EXPECT_EQ(manifest.files.at(0).name, "Kick.zem");
    // The manifest's version is text, made from the item's number 2.
    EXPECT_EQ(manifest.version, "2");
    EXPECT_TRUE(server.log().empty());
    const std::string answer = R"({"status":"success","id":"abcdefgh1","version":2,"url":")" + item.url
                             + R"(","sha256":")" + kSha + R"(","size":10,"file":"Kick.zem"})";
    ASSERT_TRUE(server.answerJson("POST", op("download"), answer));
    // This call is still within the 600 s, yet it goes to the service: a primed entry is good for
    // one manifest.
    ASSERT_TRUE(lane.fetchManifest("community:abcdefgh1", manifest, nullptr).ok());
    EXPECT_EQ(server.log().size(), 1u);
    lane.prime({item});
    // A freshly primed entry, one second too old. It is passed over and the log grows to two
    // requests.
    now += std::chrono::seconds(601);
    ASSERT_TRUE(lane.fetchManifest("community:abcdefgh1", manifest, nullptr).ok());
    EXPECT_EQ(server.log().size(), 2u);

    // Names in a real install root with kits carrying their community records.
    const fs::path root = dir / "Community";
    lane.setInstallRoot(root.string());
    // The item has no folder, and its competing files are placed in "community" under the install
    // root. The names are judged by what is really on disk there.
    const fs::path target = root / "community";
    struct Row {
        std::vector<std::pair<std::string, std::string>> present;  // name, kit id ("" for a plain file, "/" a folder)
        std::string chosen;
    };
    // Three names are tried in turn: the plain one, one with the first six characters of the id,
    // and one with the whole id. A name is free when nothing is there or when the file's record
    // has this same id, so a newer version replaces its own file. Another kit, a file without a
    // record and a folder all count as taken. When the third is taken as well, the manifest fails
    // and nothing is overwritten.
    const Row rows[] = {
        {{}, "Kick.zem"},
        {{{"Kick.zem", "abcdefgh1"}}, "Kick.zem"},
        {{{"Kick.zem", "other1"}}, "Kick (abcdef).zem"},
        {{{"Kick.zem", "other1"}, {"Kick (abcdef).zem", "/"}}, "Kick (abcdefgh1).zem"},
        {{{"Kick.zem", "other1"}, {"Kick (abcdef).zem", ""}, {"Kick (abcdefgh1).zem", "other2"}}, ""},
    };
    for (const Row& row : rows) {
        fs::remove_all(root);
        fs::create_directories(target);
        for (const auto& [name, kit] : row.present) {
            if (kit == "/")
                fs::create_directories(target / name);
            else
                writeFile(target / name, kit.empty() ? std::string("plain") : kitBytes(0.4, kit, 1));
        }
        // Each manifest uses up its primed entry, so it has to be primed again for each row;
        // otherwise the row would ask the server.
        lane.prime({item});
        const StoreStatus s = lane.fetchManifest("community:abcdefgh1", manifest, nullptr);
        if (row.chosen.empty()) {
            EXPECT_EQ(s.message, "every name for this ZEM is taken by another file");
        } else {
            ASSERT_TRUE(s.ok()) << s.message;
            EXPECT_EQ(manifest.files.at(0).name, row.chosen);
        }
    }

    // A file request that does not match the cached item asks for a fresh manifest.
    const ManifestFile other{"Kick (abcdefgh1).zem", 11, kSha};
    EXPECT_EQ(lane.downloadFile("community:abcdefgh1", other, (dir / "s").string(), 0, {}, nullptr).message,
              "download link expired; refreshing");
    // With no identity and an id that was never primed, the manifest needs the service and stops
    // at the sign-in check. The community status text is passed on as the store message.
    store.setIdentity({});
    lane.setInstallRoot({});
    EXPECT_EQ(lane.fetchManifest("community:zz9", manifest, nullptr).message, "sign in");
}

// The message thread of the host tests: posted calls run where the test drains them.
class MessageQueue {
public:
    // The returned function keeps a pointer to this queue and may be called from the host's worker
    // threads, hence the lock. The queue must outlive each host that holds the function.
    CommunityHost::Post poster()
    {
        return [this](std::function<void()> call) {
            const std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(std::move(call));
            wake.notify_all();
        };
    }
    // Runs posted calls until `count` ran in all, or the time is up.
    bool runUntil(std::size_t count, double seconds)
    {
        // One deadline for the whole wait, set before the loop, so many slow calls cannot stretch
        // the limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (ran < count) {
            std::unique_lock<std::mutex> lock(mutex);
            // The condition covers calls posted before the wait began as well as wake-ups without
            // a cause. On a timeout with the queue still empty the wait gives false.
            if (!wake.wait_until(lock, deadline, [this] { return !calls.empty(); }))
                return false;
            auto call = std::move(calls.front());
            calls.pop_front();
            // The call runs without the lock, so a callback can start work that posts again, and
            // worker threads are not held up while it runs.
            lock.unlock();
            call();
            ++ran;
        }
        return true;
    }
    // Counts the calls that were posted but not run. After a host is gone this shows whether it
    // still delivered something.
    std::size_t pending()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }

private:
    // Guards the queue of calls. The counter ran is left out, since it is touched only by the
    // thread that drains.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    std::size_t ran = 0;
};

TEST_F(CommunityTest, LanesRunTwoAtATimeReportInCompletionOrderAndStopCleanly)
{
    // The queue and the order list stand outside the inner block, so they are still alive while
    // the host is destroyed and can be checked afterwards.
    MessageQueue messages;
    std::vector<std::string> order;
    {
        CommunityHost host(transport, store, {(dir / "lib").string(), (dir / "dl").string()}, messages.poster());
        // The full target with its query, because the three requests share one path and each must
        // get its own answer.
        const auto zemTarget = [](const std::string& id) {
            return std::string(kApi) + "zem?id=" + id + "&" + kIdentityQuery;
        };
        // The answers for A1 and A2 wait at a gate until the test opens it, which puts the order
        // of completion under the test's control. A3 has no gate and is answered as soon as it is
        // asked.
        for (const char* id : {"A1", "A2", "A3"}) {
            std::string body = std::string(R"({"status":200,"body":)")
                             + jsonQuote(std::string(R"({"status":"success","zem":{"id":")") + id + "\"}}");
            body += std::string(id) == "A3" ? "}" : std::string(",\"gate\":\"") + id + "\"}";
            ASSERT_TRUE(server.answer("GET", zemTarget(id), body));
        }
        for (const char* id : {"A1", "A2", "A3"})
            host.fetchZem(id, [&order, id](CommunityStatus s, ZemDetail d) {
                EXPECT_TRUE(s.ok()) << s.text;
                EXPECT_EQ(d.kit.id, id);
                order.push_back(id);
            });
        ASSERT_TRUE(server.waitForRequests(2, 10.0));
        EXPECT_EQ(server.log().size(), 2u);  // the third waits for a free lane
        ASSERT_TRUE(server.open("A2"));
        // Opening A2 frees its lane, A3 takes it and finishes at once, while A1 still waits at its
        // gate. That makes two callbacks, and A1 becomes the third, hence the order A2, A3, A1.
        ASSERT_TRUE(messages.runUntil(2, 10.0));
        ASSERT_TRUE(server.open("A1"));
        ASSERT_TRUE(messages.runUntil(3, 10.0));
        EXPECT_EQ(order, (std::vector<std::string>{"A2", "A3", "A1"}));

        // Status-only lanes call back with the status alone; an empty callback is fine.
        ASSERT_TRUE(server.answerJson("POST", op("report"), R"({"status":"success"})"));
        host.report("A1", "other", "", [&order](CommunityStatus s) { order.push_back(kindName(s.kind)); });
        // The id is invalid and there is no callback to tell. It must not crash, and it still
        // counts as one posted call in the total below.
        host.unshare("a-b", {});
        host.getCollection("a-b", [&order](CommunityStatus s, std::vector<std::string> queued) {
            EXPECT_TRUE(queued.empty());
            order.push_back(s.text);
        });
        // Three earlier calls and three new ones make 6. The order list grows only to 5, because
        // the unshare had no callback to add to it.
        ASSERT_TRUE(messages.runUntil(6, 10.0));
        EXPECT_EQ(order.size(), 5u);

        // Teardown with a lane held on a silent server: it returns and the server sees the hang-up.
        ASSERT_TRUE(server.clear());
        // The server takes the request and never answers, so the lane is still in the middle of
        // its transfer when the host shuts down.
        ASSERT_TRUE(server.answer("GET", zemTarget("H1"), R"({"hold":true})"));
        bool called = false;
        host.fetchZem("H1", [&called](CommunityStatus, ZemDetail) { called = true; });
        ASSERT_TRUE(server.waitForRequests(1, 10.0));
        const auto started = std::chrono::steady_clock::now();
        // Shutdown must break off the open transfer instead of waiting for it, which the time
        // limit and the closed connection on the server's side confirm.
        host.shutdown();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
        EXPECT_TRUE(server.waitClosed(zemTarget("H1"), 10.0));
        // A call made after shutdown must neither reach the server nor post a callback. The second
        // shutdown, like the destructor after it, must be harmless.
        host.fetchZem("A1", [&called](CommunityStatus, ZemDetail) { called = true; });
        host.shutdown();
    }
    // Neither the broken-off call nor the late one left a callback behind. The log of one entry,
    // counted since the last clear(), is the request for H1.
    EXPECT_EQ(messages.pending(), 0u);
    EXPECT_EQ(server.log().size(), 1u);
}

TEST_F(CommunityTest, ACollectionIsPrimedQueuedAndInstalledUnderCommunity)
{
    const fs::path library = dir / "lib";
    std::string items;
    const char* ids[] = {"kit1", "kit2", "kit3"};
    // The gains are 0.2, 0.4 and 0.6, so the three kits differ in sound as well as in id. They
    // share the file name Shared.zem, which forces the naming rule to decide at installation.
    for (int i = 0; i < 3; ++i) {
        const std::string bytes = kitBytes(0.2 + 0.2 * i, ids[i], 4);
        const fs::path file = dir / "served" / (std::string(ids[i]) + ".zem");
        writeFile(file, bytes);
        const std::string key = std::string("/community/live/") + ids[i] + "/v4/Shared.zem";
        ASSERT_TRUE(server.answer("GET", key, "{\"file\":" + jsonQuote(file.string()) + ",\"range\":true}"));
        // Digest and size are computed from the very bytes that are served, and the id and version
        // match the record inside the kit, so the whole install path runs on consistent data.
        items += std::string(i > 0 ? "," : "") + R"({"id":")" + ids[i] + R"(","version":4,"url":"https://storage.test)"
               + key + R"(","sha256":")" + sha256Hex(bytes) + R"(","size":)" + std::to_string(bytes.size())
               + R"(,"folder":"Drums","file":"Shared.zem"})";
    }
    ASSERT_TRUE(server.answerJson("POST", op("download-collection"),
                                  R"({"status":"success","collection_id":"C1","folder":"Drums","items":[)" + items + "]}"));
    MessageQueue messages;
    CommunityHost host(transport, store, {library.string(), (dir / "dl").string()}, messages.poster());
    std::vector<std::string> queued;
    host.getCollection("C1", [&queued](CommunityStatus s, std::vector<std::string> got) {
        EXPECT_TRUE(s.ok()) << s.text;
        queued = std::move(got);
    });
    // The callback reports that the kits are queued, not that they are installed. Installation
    // goes on in the background, which is why the test polls below.
    ASSERT_TRUE(messages.runUntil(1, 20.0));
    EXPECT_EQ(queued, (std::vector<std::string>{"kit1", "kit2", "kit3"}));
    for (const char* id : ids) {
        PackProgress p;
        // Up to 1500 looks 20 ms apart give each kit about 30 s. Failed ends the loop as well, so
        // that a failure shows its message at once instead of after the full wait.
        for (int i = 0; i < 1500; ++i) {
            p = host.coordinator.snapshot(std::string("community:") + id);
            if (p.state == PackProgress::Installed || p.state == PackProgress::Failed)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(int(p.state), int(PackProgress::Installed)) << id << ": " << p.message;
    }
    // The first kit keeps its name; the others get theirs with the id beside it.
    const fs::path folder = library / "Community" / "Drums";
    // The ids have four characters, so a suffix cut to six characters already shows the whole id.
    const std::pair<const char*, const char*> expected[] = {
        {"Shared.zem", "kit1"}, {"Shared (kit2).zem", "kit2"}, {"Shared (kit3).zem", "kit3"}};
    for (const auto& [name, id] : expected) {
        KitCommunityRecord record;
        ASSERT_TRUE(readKitCommunityRecord((folder / name).string(), record)) << name;
        EXPECT_EQ(record.id, id);
        // The record's revision is the version 4 that kitBytes wrote into the file, so it shows
        // that the installed bytes are the served kit.
        EXPECT_EQ(record.revision, 4u);
    }
    std::size_t downloadPosts = 0;
    for (const auto& r : server.log())
        downloadPosts += r.target == op("download") ? 1 : 0;
    EXPECT_EQ(downloadPosts, 0u);  // every manifest came from the primed cache
}

TEST_F(CommunityTest, AnUploadGoesReserveTicketPutCompleteAndLive)
{
    // No id, so the kit carries no community record.
    const std::string copy = kitBytes(0.5, "", 1);
    const fs::path file = dir / "upload.zem";
    writeFile(file, copy);
    const std::string sha = sha256Hex(copy);
    // Makes the server report the share as being processed for two status requests before it goes
    // live, which gives the three states checked below.
    ASSERT_TRUE(server.polls(2));
    // The steps hand data forward: the reservation gives the upload id, the ticket for that id
    // gives the address and headers, the PUT uses the ticket, and the completion names the id
    // again and returns the zem id to poll with.
    UploadReservation reservation;
    expectStatus(backend.reserveUpload({}, reservation, nullptr), Kind::Ok, 200, "", "reserve");
    UploadTicket ticket;
    expectStatus(backend.requestUploadTicket({reservation.uploadId, copy.size(), sha}, ticket, nullptr), Kind::Ok, 200,
                 "", "ticket");
    std::uint64_t sent = 0;
    expectStatus(backend.putUpload(ticket, file.string(), copy.size(), sha,
                                   [&sent](std::uint64_t s, std::uint64_t) { sent = s; }, nullptr),
                 Kind::Ok, 200, "", "put");
    UploadCompleteRequest details{reservation.uploadId, "My Kick", "kick", "", {"punchy"}, 0, 1,
                                  std::vector<float>(57, 0.f)};
    // Value i is i * 0.5, so that each position can be told from the others when the sent bytes
    // are decoded: index 3 holds 1.5.
    for (int i = 0; i < 57; ++i)
        details.descriptor[static_cast<std::size_t>(i)] = float(i) * 0.5f;
    UploadCompleteAnswer done;
    expectStatus(backend.completeUpload(details, done, nullptr), Kind::Ok, 0, "", "complete");
    EXPECT_EQ(done.state, ShareState::Processing);
    ShareStatusRow row;
    std::vector<ShareState> states;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(backend.fetchShareStatus(done.zemId, row, nullptr).ok());
        states.push_back(row.state);
    }
    EXPECT_EQ(states, (std::vector<ShareState>{ShareState::Processing, ShareState::Processing, ShareState::Live}));

    // Entries 0 to 3 are reserve, ticket, PUT and complete; the status requests follow.
    const auto log = server.log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].body, std::string(kEnvelope) + "}");
    EXPECT_EQ(log[1].body, std::string(kEnvelope) + R"(,"upload_id":")" + reservation.uploadId + R"(","bytes":)"
                               + std::to_string(copy.size()) + R"(,"sha256":")" + sha + "\"}");
    EXPECT_EQ(log[2].method, "PUT");
    EXPECT_EQ(log[2].sha256, sha);
    EXPECT_EQ(log[2].target, "/community/incoming/" + reservation.uploadId + ".zem");
    // The header carries the 32 raw digest bytes in base64, not the hex text, so the hex has to be
    // decoded first.
    const std::vector<std::uint8_t> digest = hexDecode(sha.data(), sha.size());
    EXPECT_EQ(log[2].headers.at("x-amz-checksum-sha256"), base64Encode(digest.data(), digest.size()));
    // The marker found here is 14 characters long and the body ends in a quote and a brace, so the
    // value runs from at + 14 for the rest less 16 in all. This holds only while the descriptor is
    // the last field of the body.
    const std::size_t at = log[3].body.find(R"("descriptor":")");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::uint8_t> raw;
    ASSERT_TRUE(base64Decode(log[3].body.substr(at + 14, log[3].body.size() - at - 16), raw));
    // 57 floats of 4 bytes each. Offset 12 below is the start of index 3.
    ASSERT_EQ(raw.size(), 228u);
    float third = 0;
    std::memcpy(&third, raw.data() + 12, 4);  // little-endian on this machine, as sent
    EXPECT_EQ(third, 1.5f);
    EXPECT_NE(log[3].body.find(R"("tags":["punchy"],"description":"","preview_art":0,"descriptor_version":1,)"),
              std::string::npos);

    // A PUT whose body is not the ticketed one gets the storage service's BadDigest.
    writeFile(file, std::string(copy.size(), 'x'));
    expectStatus(backend.putUpload(ticket, file.string(), copy.size(), sha, {}, nullptr), Kind::Integrity, 400,
                 "the upload did not match its checksum", "bad digest");
}

TEST_F(CommunityTest, TicketsThatDoNotFitAreNeverUsed)
{
    const std::string upload(32, 'a');
    const std::string put = "https://storage.test/community/incoming/" + upload + ".zem";
    // Seventeen headers, each with a proper name and value, so that their number is the only thing
    // to refuse.
    std::string seventeen = "{";
    for (int i = 0; i < 17; ++i)
        seventeen += (i > 0 ? "," : "") + std::string("\"x-amz-h") + std::to_string(i) + "\":\"v\"";
    seventeen += "}";
    // Builds a complete ticket answer from its parts, so that each row can spoil one part and keep
    // the rest valid.
    const auto ticket = [&](const std::string& id, const std::string& url, const std::string& headers,
                            const std::string& method = "PUT") {
        return R"({"status":"success","upload_id":")" + id + R"(","put_url":")" + url + R"(","put_method":")" + method
             + R"(","put_headers":)" + headers + "}";
    };
    struct Row {
        std::string answer;
        Kind kind;
        std::string text;
    };
    // The code is 200 in each row because the exchange itself worked and the content was turned
    // down afterwards. A wrong host or another upload's path gives HostRefused, while a ticket
    // with a fitting address but another upload id is Malformed.
    const Row rows[] = {
        {ticket(upload, put, seventeen), Kind::Malformed, "upload ticket headers"},
        {ticket(upload, put, R"({"x_amz":"v"})"), Kind::Malformed, "upload ticket header name"},
        {ticket(upload, put, R"({"x-amz-a":"a\tb"})"), Kind::Malformed, "upload ticket header value"},
        {ticket(upload, put, "{}", "POST"), Kind::Malformed, "upload ticket shape"},
        {ticket(upload, "https://cdn.test/community/incoming/" + upload + ".zem", "{}"), Kind::HostRefused,
         "the upload address is not one this build accepts"},
        {ticket(upload, "https://storage.test/community/incoming/" + std::string(32, 'b') + ".zem", "{}"),
         Kind::HostRefused, "the upload address is not one this build accepts"},
        {ticket(std::string(32, 'b'), put, "{}"), Kind::Malformed, "the upload ticket named another upload"},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.answerJson("POST", op("upload-ticket"), row.answer));
        UploadTicket t;
        expectStatus(backend.requestUploadTicket({upload, 10, kSha}, t, nullptr), row.kind, 200, row.text, row.text);
    }

    // Headers the PUT would carry, checked before anything is sent.
    const fs::path file = dir / "ten.zem";
    writeFile(file, "0123456789");
    const std::vector<std::uint8_t> digest = hexDecode(kSha.data(), kSha.size());
    // The header must agree with the digest handed to putUpload. The file's real digest is a
    // different one, and the first row still passes here because the scripted answer is a plain
    // 200.
    const std::string checksum = base64Encode(digest.data(), digest.size());
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Header names are matched without regard to case. The checksum must be present and equal to
    // the file's digest as given, a length must be equal to the size, and a name such as
    // Cache-Control is refused. Only the first row meets these rules.
    const std::pair<Headers, bool> headerRows[] = {
        {{{"Content-Length", "10"}, {"X-Amz-Checksum-SHA256", checksum}, {"x-amz-meta-k", "v"}}, true},
        {{{"x-amz-checksum-sha256", "AAAA"}}, false},
        {{{"x-amz-checksum-sha256", checksum}, {"Cache-Control", "no"}}, false},
        {{{"content-length", "11"}, {"x-amz-checksum-sha256", checksum}}, false},
        {{{"x-amz-meta-k", "v"}}, false},
    };
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("PUT", "/community/incoming/" + upload + ".zem", R"({"status":200})"));
    for (const auto& [headers, passes] : headerRows) {
        const UploadTicket t{upload, put, headers, 0};
        const CommunityStatus s = backend.putUpload(t, file.string(), 10, kSha, {}, nullptr);
        if (passes)
            EXPECT_TRUE(s.ok()) << s.text;
        else
            expectStatus(s, Kind::Malformed, 0, "the upload ticket does not match the file", headers.front().first);
    }
    const auto log = server.log();
    // Five attempts and one request: the four refused tickets were stopped before the PUT. Its
    // headers are looked up by lower-case names, although two were given in mixed case.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].headers.at("x-amz-checksum-sha256"), checksum);
    EXPECT_EQ(log[0].headers.at("x-amz-meta-k"), "v");
    EXPECT_EQ(log[0].headers.count("cache-control"), 0u);
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("PUT", "/community/incoming/" + upload + ".zem", R"({"status":403})"));
    const UploadTicket t{upload, put, headerRows[0].first, 0};
    // For the PUT a 403 becomes Refused with a text made from the code; the message rules of the
    // community answers play no part.
    expectStatus(backend.putUpload(t, file.string(), 10, kSha, {}, nullptr), Kind::Refused, 403,
                 "upload refused (HTTP 403)", "403");
    // The caller now states 9 bytes, while the ticket's Content-Length says 10 and the file holds
    // 10. The mismatch is found locally, hence code 0.
    expectStatus(backend.putUpload(t, file.string(), 9, kSha, {}, nullptr), Kind::Malformed, 0,
                 "the upload ticket does not match the file", "changed length");
}

}  // namespace
}  // namespace kv6::core::store::community
