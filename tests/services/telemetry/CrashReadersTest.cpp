// The readers of crash records: minidumps, crash-upload bodies and ".ips" reports,
// their limits, and mutated files that must never be read out of bounds.
#include "services/telemetry/CrashReports.h"
#include "services/support/CrashFixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace kv6::telem;
using kv6::test::Minidump;
using kv6::test::put32;
using kv6::test::utf16le;

namespace {

MinidumpFacts readDump(const std::string& b) { return readMinidump(b.data(), b.size()); }

// The first module's name string: where its Length field sits.
std::size_t firstNameAt(const std::string& b, std::size_t listRva)
{
    // In a minidump the module list starts with a 4-byte count, and the name's offset lies 20
    // bytes into a module entry, hence 24.
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + listRva + 24);
    // The bytes are little-endian. The last one is widened before the shift, because a value of
    // 128 or more would not fit in an int after it.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
}

}  // namespace

TEST(CrashReaders, MinidumpTable)
{
    Minidump full;
    full.timeDateStamp = 1766188800;
    full.pid = 4242;
    full.createTime = 1766188000;
    full.modules = {utf16le("/opt/Kolvaren 6/kolvaren6.so"), utf16le("libc.so.6")};
    const std::string good = full.bytes();
    // The list follows the 32-byte header, three directory entries of 12 bytes, the 168-byte
    // exception stream and 24 bytes of misc info, so it starts at 260. The edits below write at
    // offsets from here and must follow any change in the fixture's layout.
    const std::size_t listRva = 32 + 36 + 168 + 24;

    // This is the shortest header the reader takes, with the time in its last four bytes, at
    // offset 20. The stream count at 8 and the directory's offset at 12 stay zero.
    std::string header24(24, '\0');
    header24.replace(0, 4, "MDMP");
    put32(header24, 20, 77);

    // At 20 bytes the misc info is too short to be used at all, so the pid is lost along with the
    // creation time.
    Minidump misc20 = full;
    misc20.miscSize = 20;
    // Bit 0 vouches for the pid and bit 1 for the times, so this dump gives a pid of 4242 and a
    // creation time of 0.
    Minidump miscPidOnly = full;
    miscPidOnly.miscFlags = 0x101;  // only the low byte counts: bit 0

    std::string namePastEnd = good;
    put32(namePastEnd, firstNameAt(good, listRva), 4000);  // the name runs past the end
    // The name's offset now points two bytes before the end, where the 4-byte Length field does
    // not fit.
    std::string lengthOutside = good;
    put32(lengthOutside, listRva + 24, static_cast<std::uint32_t>(good.size() - 2));  // Length field cut
    // This name also runs past the end, yet the read fails where a length of 4000 only gave an
    // empty name. The size limit therefore has to be tested before the end of the data.
    std::string nameTooLong = good;
    put32(nameTooLong, firstNameAt(good, listRva), 65538);
    std::string streams4097 = header24;
    put32(streams4097, 8, 4097);
    std::string streams4096 = header24;
    put32(streams4096, 8, 4096);  // the directory then lies outside: read, not ok
    std::string modules8193 = good;
    put32(modules8193, listRva, 8193);
    // The third entry would lie at 0xFFFFFFF0 + 24, which wraps to 8 in 32 bits and would then
    // pass for an offset inside the file.
    std::string directoryOutside = good;
    put32(directoryOutside, 12, 0xFFFFFFF0u);  // rva + 12 × index would wrap in 32 bits

    Minidump surrogate;
    // The name is 9 bytes long: two pairs of 16-bit units and one byte over. The second pair gives
    // a single replacement character, and the odd byte is dropped.
    surrogate.modules = {std::string("\x3D\xD8\x00\xDE", 4) + std::string("\xFF\xDB\xFF\xFF", 4) + "x"};

    struct Row {
        const char* name;
        std::string bytes;
        bool ok;
        std::uint32_t time, pid, create;
        std::vector<std::string> modules;
    };
    const Row rows[] = {
        {"23 bytes", header24.substr(0, 23), false, 0, 0, 0, {}},
        {"24 bytes, no streams", header24, true, 77, 0, 0, {}},
        {"no signature", "MDMX" + header24.substr(4), false, 0, 0, 0, {}},
        {"all three streams", good, true, 1766188800, 4242, 1766188000, {"/opt/Kolvaren 6/kolvaren6.so", "libc.so.6"}},
        {"misc info of 20 bytes ignored", misc20.bytes(), true, 1766188800, 0, 0, {"/opt/Kolvaren 6/kolvaren6.so", "libc.so.6"}},
        {"misc flags low byte", miscPidOnly.bytes(), true, 1766188800, 4242, 0, {"/opt/Kolvaren 6/kolvaren6.so", "libc.so.6"}},
        {"a name past the end is empty", namePastEnd, true, 1766188800, 4242, 1766188000, {"", "libc.so.6"}},
        {"a Length field outside ends the read", lengthOutside, false, 1766188800, 4242, 1766188000, {}},
        {"a name of 65538 bytes", nameTooLong, false, 1766188800, 4242, 1766188000, {}},
        {"4097 streams", streams4097, false, 77, 0, 0, {}},
        {"4096 streams outside the data", streams4096, false, 77, 0, 0, {}},
        {"8193 modules", modules8193, false, 1766188800, 4242, 1766188000, {}},
        {"a directory past 4 GiB", directoryOutside, false, 1766188800, 0, 0, {}},
        {"surrogates: a pair, a clamped pair, an odd byte", surrogate.bytes(), true, 0, 0, 0,
         {"\xF0\x9F\x98\x80\xEF\xBF\xBD"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const MinidumpFacts f = readDump(r.bytes);
        EXPECT_EQ(f.ok, r.ok);
        // The time is compared for failed rows as well. It comes from the header, so a fault
        // further on does not clear it, while a bad signature or a short header leaves 0.
        EXPECT_EQ(f.timeDateStamp, r.time);
        if (!r.ok)
            continue;
        EXPECT_EQ(f.processId, r.pid);
        EXPECT_EQ(f.processCreateTime, r.create);
        EXPECT_EQ(f.moduleNames, r.modules);
        // Among the rows that read well, only the bare 24-byte header has no exception stream.
        EXPECT_EQ(f.hasException, r.bytes.size() > 24);
    }
    EXPECT_EQ(readDump(good).exceptionCode, 11u);
}

TEST(CrashReaders, MultipartTable)
{
    using kv6::test::field;
    using kv6::test::filePart;
    using kv6::test::multipart;
    Minidump a, b;
    // The times 1 and 2 tell the two dumps apart, so each row can say which one was picked.
    a.timeDateStamp = 1;
    b.timeDateStamp = 2;
    const std::string dumpA = a.bytes(), dumpB = b.bytes();
    struct Row {
        const char* name;
        std::string body;
        bool found;
        std::uint32_t dumpTime;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // found speaks of a dump only: the 8-byte first line is accepted and gives the field x, yet
    // found stays false. Fields keep their order, and a repeated or empty name is kept. A value of
    // 4096 bytes is the longest that counts; one byte more drops the field.
    const Row rows[] = {
        {"first line of 7 bytes", "--abcde\n" + field("x") + "\r\n\r\nv\r\n", false, 0, {}},
        {"first line of 8 bytes", "--abcdef\n" + field("x") + "\r\n\r\nv\n--abcdef--\n", false, 0, {{"x", "v"}}},
        {"not starting with --", "-xabcdefgh\r\n", false, 0, {}},
        {"the named dump wins", multipart("bnd12345", {{filePart("first"), dumpA}, {filePart("upload_file_minidump"), dumpB}}), true, 2, {}},
        {"two other dumps: the first", multipart("bnd12345", {{filePart("one"), dumpA}, {filePart("two"), dumpB}}), true, 1, {}},
        {"fields: a file part and 4097 bytes are not fields, CRLFCRLF stripped",
         multipart("bnd12345", {{field("plugin.name"), "Kolvaren 6"},
                                {filePart("notes"), "text"},
                                {field("big"), std::string(4097, 'x')},
                                {field("fits"), std::string(4096, 'y')},
                                {field("comment"), "hello\r\n\r\n"},
                                {field(""), "empty name"},
                                {field("comment"), "again"}}),
         false, 0,
         {{"plugin.name", "Kolvaren 6"}, {"fits", std::string(4096, 'y')}, {"comment", "hello"}, {"", "empty name"}, {"comment", "again"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const MultipartDump m = readMultipartDump(r.body.data(), r.body.size());
        EXPECT_EQ(m.found, r.found);
        // The dump's bytes are read only when one was found, but the fields are compared for every
        // row.
        if (r.found) {
            EXPECT_EQ(readMinidump(m.dump.data(), m.dump.size()).timeDateStamp, r.dumpTime);
        }
        EXPECT_EQ(m.fields, r.fields);
    }
}

TEST(CrashReaders, IpsReportTable)
{
    // The three threads have one, two and no frames, so the frame count tells which was taken. The
    // second holds a frame without an image index and a string where a frame belongs.
    const std::string threads = R"("threads":[{"id":1,"frames":[{"imageIndex":0,"imageOffset":16}]},)"
                                R"({"id":2,"frames":[{"imageOffset":5},"x"]},{"id":3,"frames":[]}])";
    // The string stands in the first image's place. It must still take up a slot, or every later
    // image index would point one image too far.
    const std::string images = R"("usedImages":["a string",{"name":"kolvaren6","base":-1,"size":8,"path":"/p/kolvaren6.vst3"}])";
    struct Row {
        const char* name;
        std::string text;
        bool ok;
        std::size_t frames;
        std::int32_t firstIndex;
    };
    // faultingThread is a position in the list, not an id: 1 gives the thread with id 2 and its
    // two frames, of which the first has index -1 for the missing one. A position past the end
    // still reads as ok, with no frames.
    const Row rows[] = {
        {"truncated body", kv6::test::ipsReport(R"({"procName":"Host","thr)"), false, 0, 0},
        {"array body", kv6::test::ipsReport("[1,2]"), false, 0, 0},
        {"no faultingThread: thread 0", kv6::test::ipsReport("{" + threads + "," + images + "}"), true, 1, 0},
        {"faultingThread 1", kv6::test::ipsReport(R"({"faultingThread":1,)" + threads + "," + images + "}"), true, 2, -1},
        {"faultingThread 7 of 3", kv6::test::ipsReport(R"({"faultingThread":7,)" + threads + "," + images + "}"), true, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const IpsReport rep = readIpsReport(r.text.data(), r.text.size());
        EXPECT_EQ(rep.ok, r.ok);
        if (!r.ok)
            continue;
        ASSERT_EQ(rep.frames.size(), r.frames);
        // The row with faultingThread 7 has no first frame to look at.
        if (r.frames > 0) {
            EXPECT_EQ(rep.frames[0].imageIndex, r.firstIndex);
        }
        ASSERT_EQ(rep.images.size(), 2u);
        EXPECT_TRUE(rep.images[0].name.empty());
        EXPECT_EQ(rep.images[0].base, 0u);
        EXPECT_EQ(rep.images[1].base, 0u) << "a number text of -1 is no base";
        EXPECT_EQ(rep.images[1].size, 8u);
        EXPECT_TRUE(isOwnImage(rep.images[1]));
        EXPECT_FALSE(isOwnImage(rep.images[0]));
    }
    // The bundle id alone is enough to make an image the product's own, and the capital in the
    // second id is enough to lose that.
    IpsImage bundle;
    bundle.bundleId = "com.quillorylabs.kolvaren6.vst3";
    EXPECT_TRUE(isOwnImage(bundle));
    bundle.bundleId = "com.quillorylabs.Kolvaren6";
    EXPECT_FALSE(isOwnImage(bundle));
}

TEST(CrashReaders, LaunchTimeTextTable)
{
    const std::int64_t utc = ipsLaunchMs("2026-12-20 03:00:00.000 +0000");
    // 0 stands for unreadable text, and a failed base would make all the differences below
    // meaningless.
    ASSERT_GT(utc, 0);
    struct Row {
        const char* text;
        std::int64_t minusUtc;  // INT64_MIN: the text reads as 0
    };
    // 0 is a real difference in this table, so the rows that must fail need a value no difference
    // can take.
    constexpr std::int64_t zero = INT64_MIN;
    // A time at -0800 is eight hours later in UTC, 8 × 3,600,000 = 28,800,000 ms. Digits after the
    // point are a decimal fraction, so .5 is 500 ms and .1234 is cut to 123. The zone is required
    // and has no colon, exactly one blank stands before it, and a point needs digits after it.
    const Row rows[] = {
        {"2026-12-20 03:00:00.000 -0800", 28800000},
        {"2026-12-20 03:00:00.5 +0000", 500},
        {"2026-12-20 03:00:00.1234 +0000", 123},
        {"2026-12-20 03:00:00 +0000", 0},
        {"2026-12-20 03:00:00.000", zero},
        {"2026-12-20 03:00:00.000 +08:00", zero},
        {"2026-13-20 03:00:00.000 +0000", zero},
        {"2026-12-20 03:00:00.000  +0000", zero},
        {"2026-12-20 03:00:00. +0000", zero},
        {"2026-12-20 24:00:00 +0000", zero},
        {"2026-11-31 03:00:00 +0000", 86400000LL * 0},  // 31 November rolls into 1 December: -19 days
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::int64_t v = ipsLaunchMs(r.text);
        if (r.minusUtc == zero)
            EXPECT_EQ(v, 0);
        else if (std::string(r.text).rfind("2026-11-31", 0) == 0)
            EXPECT_EQ(v, ipsLaunchMs("2026-12-01 03:00:00 +0000"));
        else
            EXPECT_EQ(v - utc, r.minusUtc);
    }
    // The epoch itself reads as 0, the same as unreadable text. The day after it shows that such
    // early dates are read.
    EXPECT_EQ(ipsLaunchMs("1970-01-01 00:00:00 +0000"), 0);
    EXPECT_EQ(ipsLaunchMs("1970-01-02 00:00:00 +0000"), 86400000);
}

// Mutated and cut copies of valid records: every reader returns, and (under ASan)
// never reads outside its bytes.
TEST(CrashReaders, MutatedRecordsStayInBounds)
{
    Minidump d;
    d.timeDateStamp = 5;
    d.modules = {utf16le("kolvaren6.so"), utf16le("/usr/lib/libc.so.6")};
    const std::string dump = d.bytes();
    const std::string upload = kv6::test::multipart("bnd12345", {{kv6::test::field("plugin.id"), "kv6"},
                                                                  {kv6::test::filePart("upload_file_minidump"), dump}});
    const std::string ips = kv6::test::ipsReport(
        R"({"faultingThread":0,"threads":[{"frames":[{"imageIndex":0,"imageOffset":1}]}],"usedImages":[{"name":"a"}],"procLaunch":"2026-12-20 03:00:00 +0000"})");
    // The fixed seed makes each run produce the same inputs, so a failure can be repeated. Adding
    // or moving a call to random() changes all the inputs after it.
    std::mt19937 random(92);
    // Each of the 9,000 inputs goes to all three readers, so every reader also meets records of
    // the other two formats.
    for (const std::string* seed : {&dump, &upload, &ips})
        for (int round = 0; round < 3000; ++round) {
            // A new copy each round keeps the edits from piling up. With one to eight changed
            // bytes much of the structure survives, and the readers get past their first checks.
            std::string m = *seed;
            const int edits = 1 + static_cast<int>(random() % 8);
            for (int e = 0; e < edits; ++e)
                m[random() % m.size()] = static_cast<char>(random() % 256);
            // Exact-size heap copies, so ASan sees any read past the end.
            const std::size_t cut = random() % (m.size() + 1);
            std::vector<char> bytes(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(cut));
            // An empty vector may have no storage, so the readers get an empty string with size 0
            // instead of a null pointer.
            const char* p = bytes.empty() ? nullptr : bytes.data();
            (void) readMinidump(p == nullptr ? "" : p, bytes.size());
            (void) readMultipartDump(p == nullptr ? "" : p, bytes.size());
            (void) readIpsReport(p == nullptr ? "" : p, bytes.size());
        }
}
