// The store transport against the loopback HTTPS store: trust, the fixed headers, the
// buffered and streamed reads, the header check, cancels, shutdown and the PUT.
#include "StoreServer.h"

#include "services/store/InstallPaths.h"
#include "services/store/StoreTransport.h"

#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a test can't stretch or shrink the
// measured span.
double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each test gets its own fixture object, hence its own server, log and transport; a shutdown in
// one test can't reach the next.
class StoreTransportTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that didn't start.
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // Must stay declared above the transport: members are built in this order, and the transport's
    // initializer calls server.options(). Destruction runs in reverse, so the transport goes
    // first.
    test::StoreServer server;
    JuceStoreTransport transport{"https://store.test", server.options()};
};

TEST_F(StoreTransportTest, TrustTable)
{
    // One trust case: the certificate the server presents, whether the client keeps its CA file,
    // and whether a request should then get an answer.
    struct Row {
        const char* served;
        bool withCa;
        bool answers;
    };
    // Only the first row should answer. The last row serves the same certificate without the CA
    // file, which shows that the first row's success rests on that file.
    const Row rows[] = {
        {"good", true, true}, {"untrusted", true, false}, {"mismatch", true, false}, {"good", false, false},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(server.cert(row.served));
        ASSERT_TRUE(server.answer("GET", "/ping", R"({"status":200,"body":"{}"})"));
        // A copy, so clearing caFile affects only this row's transport and leaves the fixture's
        // alone.
        net::TransportOptions o = server.options();
        if (!row.withCa)
            o.caFile.clear();
        JuceStoreTransport t("https://store.test", o);
        const auto answer = t.get("/ping", 0, nullptr, StoreTransport::Sink{});
        EXPECT_EQ(answer.has_value(), row.answers) << row.served << " " << row.withCa;
        // A refused certificate ends the connection before any request is read.
        EXPECT_EQ(server.log().size(), row.answers ? 1u : 0u) << row.served;
        ASSERT_TRUE(server.clear());
    }
    // Puts the accepted certificate back after the last row, so the refusals below come from the
    // scheme and not from trust.
    ASSERT_TRUE(server.cert("good"));
    // Plain http is never spoken, not even to a mapped host.
    EXPECT_FALSE(transport.get("http://store.test/ping", 0, nullptr, StoreTransport::Sink{}).has_value());
    // The line above passes an absolute http URL to an https transport; this one has http in the
    // base and passes relative paths. Both routes must be refused, for GET and for POST.
    JuceStoreTransport plain("http://store.test", server.options());
    EXPECT_FALSE(plain.get("/ping", 0, nullptr, StoreTransport::Sink{}).has_value());
    EXPECT_FALSE(plain.postJson("/ping", "{}", nullptr).has_value());
    EXPECT_TRUE(server.log().empty());
}

TEST_F(StoreTransportTest, FixedHeadersRangeAndHeaderCase)
{
    // The header names come in three different casings, so the checks below hold only if the
    // transport matches names without regard to case.
    ASSERT_TRUE(server.answer("GET", "/a",
                              R"({"status":200,"body":"hello","headers":[["LOCATION","/x"],["content-range","bytes 0-4/5"],)"
                              R"(["Content-Encoding","identity"]]})"));
    const auto first = transport.get("/a", 0, nullptr, StoreTransport::Sink{});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "hello");
    EXPECT_EQ(first->location, "/x");
    EXPECT_EQ(first->contentRange, "bytes 0-4/5");
    // Content-Length isn't among the headers listed above; the value is the length of "hello".
    EXPECT_EQ(first->contentLength, "5");
    EXPECT_EQ(first->contentEncoding, "identity");
    // An absolute URL on the store's own host is accepted too. The offset of 1000 should turn up
    // as the open-ended range "bytes=1000-" in the second log entry.
    ASSERT_TRUE(transport.get("https://store.test/a", 1000, nullptr, StoreTransport::Sink{}).has_value());
    ASSERT_TRUE(server.answer("POST", "/p", R"({"status":201,"body":"{\"ok\":true}"})"));
    const auto posted = transport.postJson("/p", "{\"a\":1}", nullptr);
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, "{\"ok\":true}");

    const auto log = server.log();
    ASSERT_EQ(log.size(), 3u);
    // Entries 0 and 1 are the two GETs; entry 2 is the POST, checked separately below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(log[i].headers.at("accept"), "application/json");
        EXPECT_EQ(log[i].headers.at("accept-encoding"), "identity");
        EXPECT_EQ(log[i].host, "store.test");
    }
    // An offset of 0 sends no Range header at all, rather than "bytes=0-".
    EXPECT_EQ(log[0].headers.count("range"), 0u);
    EXPECT_EQ(log[1].headers.at("range"), "bytes=1000-");
    EXPECT_EQ(log[2].method, "POST");
    EXPECT_EQ(log[2].headers.at("content-type"), "application/json");
    // The text {"a":1} is 7 bytes long; the hash on the next line then shows that the body arrived
    // unchanged.
    EXPECT_EQ(log[2].length, 7u);
    EXPECT_EQ(log[2].sha256, test::sha256Text("{\"a\":1}"));
    EXPECT_EQ(log[2].headers.count("cookie"), 0u);
}

TEST_F(StoreTransportTest, BufferedStreamedAndCheckedReads)
{
    ASSERT_TRUE(server.answer("GET", "/missing", R"({"status":404,"body":"{\"message\":\"gone\"}"})"));
    int sinkCalls = 0;
    // Returning true asks for more data. The counter shows whether any body bytes reached the
    // sink.
    const StoreTransport::Sink sink = [&](const char*, std::size_t) {
        ++sinkCalls;
        return true;
    };
    const auto missing = transport.get("/missing", 0, nullptr, sink);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "{\"message\":\"gone\"}");  // an error body is buffered, not streamed
    EXPECT_EQ(sinkCalls, 0);

    ASSERT_TRUE(server.answer("GET", "/file", R"({"gen":{"size":100000,"seed":3}})"));
    std::string streamed;
    // The sink may be called with pieces of any size, so the test joins them and checks only the
    // total.
    const auto file = transport.get("/file", 0, nullptr, [&](const char* d, std::size_t n) {
        streamed.append(d, n);
        return true;
    });
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->body.empty());
    EXPECT_EQ(streamed.size(), 100000u);

    ASSERT_TRUE(server.answer("GET", "/file2", R"({"gen":{"size":100000,"seed":3}})"));
    sinkCalls = 0;
    // This overload runs a check on the response head before the body. The status is 200, so the
    // test for 206 fails: the caller still gets the status and length, but no body byte goes to
    // the sink or the buffer. A sink that returns false, as below, yields no answer at all.
    const auto refused = transport.get("/file2", 0, nullptr, [](const HttpResponse& r) { return r.status == 206; }, sink);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(refused->contentLength, "100000");
    EXPECT_TRUE(refused->body.empty());
    EXPECT_EQ(sinkCalls, 0);

    // A sink that refuses ends the request with no answer.
    ASSERT_TRUE(server.answer("GET", "/file3", R"({"gen":{"size":100000,"seed":3}})"));
    EXPECT_FALSE(transport.get("/file3", 0, nullptr, [](const char*, std::size_t) { return false; }).has_value());

    // The limit for a buffered body is inclusive: 16 x 1,048,576 = 16,777,216 bytes pass, and one
    // byte more gives no answer instead of a shortened body.
    ASSERT_TRUE(server.answer("GET", "/16m", R"({"gen":{"size":16777216,"seed":1}})"));
    ASSERT_TRUE(server.answer("GET", "/16m1", R"({"gen":{"size":16777217,"seed":1}})"));
    const auto exact = transport.get("/16m", 0, nullptr, StoreTransport::Sink{});
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->body.size(), 16777216u);
    EXPECT_FALSE(transport.get("/16m1", 0, nullptr, StoreTransport::Sink{}).has_value());

    // A buffered answer that breaks off is no answer.
    ASSERT_TRUE(server.answer("GET", "/cut", R"({"body":"{\"packs\":[]}","closeAfter":5})"));
    EXPECT_FALSE(transport.get("/cut", 0, nullptr, StoreTransport::Sink{}).has_value());

    // A head is capped: 2,000 header lines of about 140 bytes are no answer, 1,500 are one.
    for (const int lines : {1500, 2000}) {
        // A line such as "X-Pad-1000: " plus 128 characters and the line end takes 142 bytes. The
        // 1,500 lines add up to about 212,000 bytes and the 2,000 to about 283,000, so the cap
        // must lie between these for both checks to pass.
        std::string list;
        for (int i = 0; i < lines; ++i)
            list += (i == 0 ? "" : ",") + std::string("[\"X-Pad-") + std::to_string(i) + "\",\"" + std::string(128, 'v') + "\"]";
        const std::string target = "/head" + std::to_string(lines);
        ASSERT_TRUE(server.answer("GET", target, R"({"body":"{}","headers":[)" + list + "]}"));
        const auto padded = transport.get(target, 0, nullptr, StoreTransport::Sink{});
        EXPECT_EQ(padded.has_value(), lines == 1500) << lines;
    }
}

TEST_F(StoreTransportTest, CancelAndShutdown)
{
    // Raised from the start, for the two calls that must return without sending.
    std::atomic<bool> cancel{true};
    ASSERT_TRUE(server.answer("GET", "/drip", R"({"gen":{"size":1000000,"seed":1},"drip":2000})"));
    EXPECT_FALSE(transport.get("/drip", 0, &cancel, StoreTransport::Sink{}).has_value());
    EXPECT_FALSE(transport.postJson("/drip", "{}", &cancel).has_value());
    EXPECT_TRUE(server.log().empty());  // a flag set before the call sends nothing

    // Lowered before the thread starts, so the request can go out and the raise 300 ms later meets
    // it under way.
    cancel = false;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = Clock::now();
    EXPECT_FALSE(transport.get("/drip", 0, &cancel, StoreTransport::Sink{}).has_value());
    // The thread holds a reference to the local flag and must be joined before the flag goes out
    // of scope; destroying an unjoined std::thread would end the process.
    raiser.join();
    EXPECT_LT(secondsSince(start), 5.0);  // the drip would take 500 s

    // Shutdown cancels the open request and refuses every later one.
    ASSERT_TRUE(server.answer("GET", "/hang", R"({"hang":true})"));
    // Starts out holding a value, so finding it empty at the end proves that get() returned and
    // assigned no answer.
    std::optional<HttpResponse> hung = HttpResponse{};
    std::thread caller([&] { hung = transport.get("/hang", 0, nullptr, StoreTransport::Sink{}); });
    ASSERT_TRUE(server.clear());
    for (int i = 0; i < 500 && server.log().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto stopped = Clock::now();
    transport.shutdown();
    // The join returns only once get() has, so the time limit below covers the whole release of
    // the blocked call. It also makes the write to hung visible to this thread.
    caller.join();
    EXPECT_FALSE(hung.has_value());
    EXPECT_LT(secondsSince(stopped), 5.0);
    // Empties the log, so the final check counts only requests made after the shutdown.
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("GET", "/ping", R"({"status":200})"));
    EXPECT_FALSE(transport.get("/ping", 0, nullptr, StoreTransport::Sink{}).has_value());
    EXPECT_FALSE(transport.postJson("/ping", "{}", nullptr).has_value());
    // A real one-byte file whose size matches the request, so the PUT is refused because of the
    // shutdown and not for a bad file or size.
    const fs::path f = test::storeScratch() / "f";
    std::ofstream(f) << "x";
    EXPECT_FALSE(transport.putFile({"https://storage.test/up", {}, f.string(), 1}, {}, nullptr).has_value());
    EXPECT_TRUE(server.log().empty());
}

TEST_F(StoreTransportTest, PutFile)
{
    const fs::path dir = test::storeScratch();
    // 3,145,728 + 17 = 3,145,745 bytes: not a whole number of MiB, so the upload ends on a partial
    // block.
    std::string bytes(3 * 1048576 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) >> 5);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before its size is compared.
    std::ofstream(dir / "up.bin", std::ios::binary) << bytes;
    std::ofstream(dir / "empty.bin", std::ios::binary);
    const std::string path = (dir / "up.bin").string();
    // The answers below are registered under the path alone, without the query.
    const std::string url = "https://storage.test/community/incoming/k1?X-Sig=1";

    // Nothing is sent for a bad request.
    const StoreTransport::PutRequest bad[] = {
        {url, {}, (dir / "empty.bin").string(), 0},
        {url, {}, dir.string(), 4096},
        {url, {}, path, bytes.size() - 1},
        {"http://storage.test/x", {}, path, bytes.size()},
        {url, {{"X-Note", "a\r\nX-Smuggled: 1"}}, path, bytes.size()},
    };
    for (const auto& request : bad)
        EXPECT_FALSE(transport.putFile(request, {}, nullptr).has_value()) << request.filePath;
    EXPECT_TRUE(server.log().empty());

    ASSERT_TRUE(server.answer("PUT", "/community/incoming/k1",
                              R"({"status":302,"times":1,"headers":[["Location","https://storage.test/again"]],"body":"moved"})"));
    std::uint64_t lastSent = 0, reports = 0;
    // The caller's own content-length of 5 must not reach the wire; the log check below expects
    // the real file size in its place.
    const auto answer = transport.putFile(
        {url, {{"Content-Type", "application/octet-stream"}, {"content-length", "5"}}, path, bytes.size()},
        [&](std::uint64_t sent, std::uint64_t total) {
            EXPECT_EQ(total, bytes.size());
            // Reports are running totals: a value may repeat but not fall, and the last one must
            // equal the file size.
            EXPECT_GE(sent, lastSent);
            lastSent = sent;
            ++reports;
        },
        nullptr);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 302);  // not followed
    EXPECT_EQ(answer->body, "moved");
    EXPECT_EQ(lastSent, bytes.size());
    EXPECT_GT(reports, 0u);
    const auto log = server.log();
    ASSERT_EQ(log.size(), 1u);  // no second request to the Location
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].host, "storage.test");
    EXPECT_EQ(log[0].length, bytes.size());
    EXPECT_EQ(log[0].headers.at("content-length"), std::to_string(bytes.size()));
    EXPECT_EQ(log[0].headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(log[0].sha256, sha256FileHex(path, nullptr));

    // The first MiB of a long answer is kept.
    ASSERT_TRUE(server.answer("PUT", "/community/incoming/k1", R"({"status":200,"times":1,"gen":{"size":3000000,"seed":2}})"));
    // Unlike a buffered GET over its limit, a PUT answer that is too long is cut and still
    // returned: 3,000,000 bytes come in and kPutAnswerKept of them stay.
    const auto big = transport.putFile({url, {}, path, bytes.size()}, {}, nullptr);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->body.size(), JuceStoreTransport::kPutAnswerKept);

    // A server that takes the body and never answers: the cancel ends the wait.
    ASSERT_TRUE(server.answer("PUT", "/community/incoming/k1", R"({"hang":true})"));
    std::atomic<bool> cancel{false};
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel = true;
    });
    const auto start = Clock::now();
    EXPECT_FALSE(transport.putFile({url, {}, path, bytes.size()}, {}, &cancel).has_value());
    raiser.join();
    // The flag goes up after 0.5 s, which leaves 5 s for the call to notice it and return.
    EXPECT_LT(secondsSince(start), 5.5);
}

}  // namespace
}  // namespace kv6::core::store
