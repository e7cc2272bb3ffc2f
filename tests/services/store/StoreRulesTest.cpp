// The install path rules, the content-address checks, the range rule, the manifest
// reader's edge cases and the receipt's bytes, as tables.
#include "runtime/Checksums.h"
#include "services/store/ContentAddress.h"
#include "services/store/InstallPaths.h"
#include "services/store/PackManifest.h"
#include "services/store/StoreBackend.h"

#include "StoreFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv6::core::store {
namespace {

namespace fs = std::filesystem;

TEST(StoreRules, SafeRelativePaths)
{
    const std::string part255(255, 'a'), part256(256, 'a');
    std::string long1024, long1025;
    // Each round adds 201 bytes: five rounds give 1,005, and 19 more letters fill the path to
    // 1,024. No segment comes near 255 bytes, so only the total length is on trial in these two
    // rows.
    while (long1024.size() + 201 <= 1024)
        long1024 += std::string(200, 'b') + "/";
    long1024 += std::string(1024 - long1024.size(), 'c');
    long1025 = long1024 + "c";
    // Device names are refused in either letter case and with any extension, but only when the
    // whole part before the first dot matches: CON.zem and Aux.kit.zem fail, CONSOLE.zem and
    // COM10.zem pass. The byte rows cover an overlong form (C0 80), a surrogate (ED A0 80), a
    // value above U+10FFFF (F4 90 80 80), a stray continuation byte and sequences cut short. The
    // length limits count bytes, 255 for a segment and 1,024 for the path.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"Kit.zem", true}, {"Drums/Kick 01.zem", true}, {"Caf\xC3\xA9/\xE2\x82\xAC.zem", true},
        {"\xF0\x9F\xA5\x81.zem", true}, {"CONSOLE.zem", true}, {"COM10.zem", true}, {"LPTX.zem", true},
        {"CON.zem", false}, {"con", false}, {"Aux.kit.zem", false}, {"LPT0.zem", false}, {"com9", false},
        {"COM1", false}, {"CLOCK$.zem", false}, {"nul.txt", false},
        {"/a.zem", false}, {"a.zem/", false}, {"a//b.zem", false}, {"./a.zem", false}, {"a/../b.zem", false},
        {".hidden.zem", false}, {".kv6-install/x.zem", false}, {"a/b.", false}, {"a/b ", false},
        {"a\\b.zem", false}, {"a:b", false}, {"a*b", false}, {"a?b", false}, {"a|b", false}, {"a\"b", false},
        {"a<b", false}, {"a\x7F", false}, {"a\tb", false}, {std::string("a\0b", 3), false}, {"", false},
        {"a\xC0\x80" "b.zem", false}, {"a\xED\xA0\x80.zem", false}, {"a\xF4\x90\x80\x80.zem", false},
        {"a\x80.zem", false}, {"a\xC3", false}, {"a\xE2\x82", false}, {"\xF5\x80\x80\x80", false},
        {"a\xE0\x9F\xBF", false},  // overlong three-byte form
        {long1024, true}, {long1025, false}, {part255, true}, {part256, false},
        {"x/" + part255, true}, {"x/" + part256, false},
    };
    ASSERT_EQ(long1024.size(), 1024u);
    for (const auto& [path, safe] : rows)
        EXPECT_EQ(isSafeRelativePath(path), safe) << "\"" << path << "\"";
}

// The byte rules above judge raw names only because JUCE hands them over unchanged.
TEST(StoreRules, JuceKeepsInvalidUtf8ByteForByte)
{
    // The literal is split before the b because b is a hex digit and would otherwise be taken into
    // the \x80 escape.
    const std::string raw = "a\xC0\x80" "b.zem";
    const juce::String text = juce::String::fromUTF8(raw.data(), static_cast<int>(raw.size()));
    // If JUCE replaced or dropped the two bad bytes, the path check would judge another name than
    // the raw one and could accept it.
    EXPECT_EQ(text.toStdString(), raw);
    EXPECT_FALSE(isSafeRelativePath(text.toStdString()));
}

TEST(StoreRules, Sha256HexAndFileHash)
{
    // Either letter case counts as hex, but the length must be exactly 64.
    EXPECT_TRUE(isSha256Hex(std::string(64, 'a')));
    EXPECT_TRUE(isSha256Hex(std::string(64, 'F')));
    EXPECT_FALSE(isSha256Hex(std::string(63, 'a')));
    EXPECT_FALSE(isSha256Hex(std::string(65, 'a')));
    EXPECT_FALSE(isSha256Hex(std::string(63, 'a') + "g"));

    const fs::path dir = test::storeScratch();
    test::writeWhole(dir / "empty", "");
    test::writeWhole(dir / "abc", "abc");
    // An empty file has a digest of its own, so it stays distinct from the empty text that the
    // failures below return.
    EXPECT_EQ(sha256FileHex((dir / "empty").string(), nullptr),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256FileHex((dir / "abc").string(), nullptr),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A stop flag that is already set gives the same empty text as a missing file or a directory,
    // so a caller that must tell a cancel from a failure has to look at the flag itself.
    std::atomic<bool> stop{true};
    EXPECT_EQ(sha256FileHex((dir / "abc").string(), &stop), "");
    EXPECT_EQ(sha256FileHex((dir / "missing").string(), nullptr), "");
    EXPECT_EQ(sha256FileHex(dir.string(), nullptr), "");
    // Many 64 KiB pieces and a tail that is neither a whole piece nor a whole block,
    // against coreutils, on both compression paths.
    std::string big(3 * 65536 + 1000037, '\0');
    // A xorshift generator with a fixed start value, so the file is the same on every run. The
    // start must not be zero, because the shifts and XORs would then give zero for ever.
    std::uint32_t x = 2463534242u;
    for (char& c : big) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    // The file has 1,196,645 bytes: 18 pieces of 65,536 and a tail of 16,997, which is 265 blocks
    // of 64 bytes and 37 bytes over.
    test::writeWhole(dir / "big", big);
    std::string expected;
    // sha256sum prints the digest first and the file name after it, so the first 64 characters are
    // enough even if a long path does not fit into the line. When the command cannot run, expected
    // stays empty and the assertion below reports it.
    if (std::FILE* p = ::popen(("sha256sum '" + (dir / "big").string() + "'").c_str(), "r")) {
        char line[160] = {};
        if (std::fgets(line, sizeof line, p) != nullptr)
            expected.assign(line, std::min<std::size_t>(64, std::strlen(line)));
        ::pclose(p);
    }
    ASSERT_TRUE(isSha256Hex(expected)) << "sha256sum gave \"" << expected << "\"";
    // Both paths must agree with the outside tool and not just with each other, since a shared
    // mistake in feeding the pieces would give two equal wrong digests.
    for (const auto path : {core::Sha256Path::Software, core::Sha256Path::Hardware}) {
        if (!core::forceSha256Path(path))
            continue;  // no SHA extensions here: the software row stands alone
        EXPECT_EQ(sha256FileHex((dir / "big").string(), nullptr), expected)
            << (path == core::Sha256Path::Software ? "software" : "hardware");
    }
    // The forced path stays in effect for later hash calls, so it has to be put back. The checks
    // in the loop are EXPECTs, which do not leave the test, and so this line is reached even after
    // a mismatch.
    core::forceSha256Path(core::Sha256Path::Auto);
}

TEST(StoreRules, LinkGuards)
{
    const fs::path root = test::storeScratch() / "root";
    fs::create_directories(root / "real" / "b");
    // root/a/b and root/real/b now name the same directory, so the checks below differ only in the
    // way the path takes to it.
    fs::create_directory_symlink(root / "real", root / "a");
    const auto file = [](const fs::path& p) { return juce::File(juce::String(p.string())); };
    EXPECT_FALSE(isLinkFreeWithin(file(root / "a" / "b"), file(root)));
    EXPECT_TRUE(isLinkFreeWithin(file(root / "real" / "b"), file(root)));
    // Parts that do not exist count as link-free, so a path can be checked before its folders are
    // made.
    EXPECT_TRUE(isLinkFreeWithin(file(root / "none" / "x"), file(root)));
    EXPECT_TRUE(isLinkFreeWithin(file(root), file(root)));
    // Nothing here is a link; the path is refused because it does not lie within the given root.
    EXPECT_FALSE(isLinkFreeWithin(file(root / "real"), file(test::storeScratch() / "elsewhere")));
    fs::create_directory_symlink(root, test::storeScratch() / "rootlink");
    // The root itself is part of the check, so a root that is a link fails even when everything
    // below it is real.
    EXPECT_FALSE(isLinkFreeWithin(file(test::storeScratch() / "rootlink" / "real"), file(test::storeScratch() / "rootlink")));

    // With no root given only the direct parent is looked at. The parent of a/b is the link a,
    // which fails; the parent of a/b/c is b, a real directory, which passes although the way to it
    // leads through the link. Naming the root makes the check go over the whole way up, and the
    // same path is then refused.
    EXPECT_FALSE(noLinkBetween((root / "a" / "b").string(), ""));  // the parent is a link
    EXPECT_TRUE(noLinkBetween((root / "a" / "b" / "c").string(), ""));  // the link is higher up
    EXPECT_FALSE(noLinkBetween((root / "a" / "b" / "c").string(), root.string()));
    EXPECT_TRUE(noLinkBetween((root / "real" / "b").string(), root.string()));
    EXPECT_FALSE(noLinkBetween("", ""));

    // Only the last two folder names are fixed here, not where they lie.
    EXPECT_EQ(defaultMorphFolder().getFileName(), "Morph Files");
    EXPECT_EQ(defaultMorphFolder().getParentDirectory().getFileName(), "Zem Files");
}

TEST(StoreRules, KeySegmentsAndContentAddresses)
{
    // A segment is judged by what its escapes decode to: %41 is a plain letter and passes, while
    // an encoded slash, backslash, dot or NUL is refused, as is an escape that is cut short or not
    // hex. Three dots are an ordinary name, one or two are not. The limit is 512 bytes.
    const std::vector<std::pair<std::string, bool>> segments = {
        {"abc", true}, {"%41", true}, {"...", true}, {"a-b_c.d", true}, {std::string(512, 'a'), true},
        {"%2F", false}, {"%2f", false}, {"%5C", false}, {"%2E", false}, {"%00", false}, {"%4", false},
        {"%zz", false}, {".", false}, {"..", false}, {"", false}, {std::string(513, 'a'), false},
        {"a/b", false}, {"a b", false},
    };
    for (const auto& [s, safe] : segments)
        EXPECT_EQ(isSafeKeySegment(s.data(), s.size()), safe) << s;

    const StoreAddresses hosts{"https://store.test", "storage.test", "cdn.test"};
    struct Row {
        std::string url;
        const char* prefix;
        // Passed as the last argument. With it false the third host is refused, as two rows with
        // the same cdn.test URL show.
        bool second;
        bool accepted;
        // An empty key in a refused row means that the outputs are not compared.
        std::string key, query;
    };
    // The host must match exactly: another letter case, a port or plain http is refused. At least
    // one byte of key must follow the prefix. The query is handed back still encoded, so a%2Fb
    // stays a%2Fb.
    const std::vector<Row> rows = {
        {"https://storage.test/community/live/k1?X-Sig=a%2Fb&e=1", "community/live/", false, true, "k1", "X-Sig=a%2Fb&e=1"},
        {"https://cdn.test/community/live/k1", "community/live/", true, true, "k1", ""},
        {"https://cdn.test/community/live/k1", "community/live/", false, false, "", ""},
        {"https://cdn.test/community/incoming/k1", "community/incoming/", false, false, "", ""},
        {"https://storage.test/community/live/", "community/live/", true, false, "", ""},
        {"https://storage.test/community/live/k?a b", "community/live/", false, false, "k", "a b"},
        {"https://storage.test/community/live/k?a#b", "community/live/", false, false, "k", "a#b"},
        {"http://storage.test/community/live/k", "community/live/", false, false, "", ""},
        {"https://storage.test:8443/community/live/k", "community/live/", false, false, "", ""},
        {"https://STORAGE.test/community/live/k", "community/live/", false, false, "", ""},
        {"https://storage.test/community-preview/p.ogg", "community-preview/", true, true, "p.ogg", ""},
    };
    for (const Row& row : rows) {
        std::string key, query;
        EXPECT_EQ(isAcceptedContentUrl(row.url, hosts, row.prefix, key, query, row.second), row.accepted) << row.url;
        // The two rows with a bad query are refused only after key and query have been filled in.
        // A caller must therefore go by the return value and not by whether key is empty.
        if (row.accepted || !row.key.empty()) {
            EXPECT_EQ(key, row.key) << row.url;
            EXPECT_EQ(query, row.query) << row.url;
        }
    }
    // With no hosts set nothing is accepted.
    std::string key, query;
    // The URL has an empty host, which would equal an unset address in a plain comparison, so
    // unset hosts must be ruled out on their own. The last argument is true so that both hosts are
    // in play.
    EXPECT_FALSE(isAcceptedContentUrl("https:///community/live/k", StoreAddresses{}, "community/live/", key, query, true));
}

TEST(StoreRules, RangeAnswers)
{
    // An empty length or encoding stands for a header that the answer did not carry.
    const auto answer = [](int status, std::string range, std::string length = {}, std::string encoding = {}) {
        HttpResponse r;
        r.status = status;
        r.contentRange = std::move(range);
        r.contentLength = std::move(length);
        r.contentEncoding = std::move(encoding);
        return r;
    };
    struct Row {
        HttpResponse r;
        // The request asks for everything from offset to the end, so with 100 and 200 the only
        // fitting range is 100-199/200, with a body of 100 bytes.
        std::uint64_t offset, total;
        bool matches;
    };
    // A 206 must name the exact first byte, last byte and total; a length, if given, must agree
    // and be digits only, so "+100" fails. A 200 carries the whole file and fits only at offset 0,
    // without a range and with the full total as its length if it has one. Accepting a 200 at
    // offset 100 would put the start of the file in the middle of it. The total of twenty nines
    // does not fit into 64 bits and is refused. At offset 200 of 200 nothing is left to ask for,
    // so no range fits.
    const std::vector<Row> rows = {
        {answer(206, "bytes 100-199/200"), 100, 200, true},
        {answer(206, "bytes 100-199/200", "100"), 100, 200, true},
        {answer(206, "bytes 100-199/200", "101"), 100, 200, false},
        {answer(206, "bytes 100-199/200", "+100"), 100, 200, false},
        {answer(206, "bytes 100-199/*"), 100, 200, false},
        {answer(206, "bytes 100-198/200"), 100, 200, false},
        {answer(206, "bytes 101-199/200"), 100, 200, false},
        {answer(206, "bytes 100-199/201"), 100, 200, false},
        {answer(206, "bytes 100/199-200"), 100, 200, false},
        {answer(206, "bytes -199/200"), 100, 200, false},
        {answer(206, "bytes=100-199/200"), 100, 200, false},
        {answer(206, "bytes 100-199/200", "", "gzip"), 100, 200, false},
        {answer(206, "bytes 100-199/200", "", "identity"), 100, 200, true},
        {answer(206, "bytes 100-199/99999999999999999999"), 100, 200, false},
        {answer(200, "", "200"), 0, 200, true},
        {answer(200, ""), 0, 200, true},
        {answer(200, ""), 100, 200, false},
        {answer(200, "bytes 0-199/200"), 0, 200, false},
        {answer(200, "", "199"), 0, 200, false},
        {answer(206, "bytes 200-199/200"), 200, 200, false},
        {answer(416, ""), 0, 200, false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rangeAnswerMatches(rows[i].r, rows[i].offset, rows[i].total), rows[i].matches) << "row " << i;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Bad test text is
// reported here, and the test goes on with whatever was read.
JsonValue parsed(const std::string& text)
{
    JsonValue v;
    EXPECT_TRUE(parseJsonObject(text, v)) << text;
    return v;
}

// The result is a well-formed hash only if c is a hex digit.
std::string hashOf(char c)
{
    return std::string(64, c);
}

// The text in more goes inside the object after the hash, so it must start with a comma, as the
// previousVersions rows do.
std::string inventoryEntry(const std::string& path, const std::string& more = {})
{
    return "{\"relativePath\":" + jsonQuote(path) + ",\"bytes\":10,\"sha256\":\"" + hashOf('a') + "\"" + more + "}";
}

// Gives a manifest that is accepted as long as the inventory and the version are, so a refused row
// points at the one thing it changed. The inventory is raw JSON, with entries joined by commas.
std::string included(const std::string& inventory, const std::string& version = "3")
{
    return "{\"packId\":\"included-library\",\"folder\":\"Zem Files\",\"version\":" + jsonQuote(version)
           + ",\"files\":[{\"name\":\"Lib.zip\",\"bytes\":5,\"sha256\":\"" + hashOf('b') + "\"}],\"installedFiles\":["
           + inventory + "]}";
}

// Here more lands after the files array, at the top level of the manifest, and also needs its own
// leading comma.
std::string pack(const std::string& files, const std::string& more = {})
{
    return "{\"packId\":\"p1\",\"folder\":\"Rock\",\"version\":\"1\",\"files\":[" + files + "]" + more + "}";
}

// bytes is text and not a number so that rows can put 1.5, -1 or 2^53 into the JSON exactly as
// written.
std::string file(const std::string& name, const std::string& bytes = "5", const std::string& hash = hashOf('c'))
{
    return "{\"name\":" + jsonQuote(name) + ",\"bytes\":" + bytes + ",\"sha256\":\"" + hash + "\"}";
}

TEST(StoreRules, ManifestEdgeCases)
{
    std::string many;
    // The names all differ and each entry is valid by itself, so the count is what gets refused.
    // The row therefore expects the shape message and not the one for a bad entry.
    for (int i = 0; i < 10001; ++i)
        many += (i > 0 ? "," : "") + inventoryEntry("K" + std::to_string(i) + ".zem");
    std::string nine = ",\"previousVersions\":[";
    // The hashes end in the digits 0 to 8, so they differ from each other and from the entry's own
    // hash, and the length of the list is the one thing wrong.
    for (int i = 0; i < 9; ++i)
        nine += std::string(i > 0 ? "," : "") + "{\"bytes\":1,\"sha256\":\"" + std::string(63, 'c') + char('0' + i) + "\"}";
    nine += "]";
    struct Row {
        const char* what;
        std::string packId, text;
        const char* message;  // "" for Ok
    };
    // Each refused row names the exact message, which shows which check stopped it. The largest
    // byte count accepted is 2^53-1, the last value before a double stops telling neighbouring
    // integers apart. Letter case is ignored when two paths are compared, so Kick.zem and kick.ZEM
    // clash, and also when a predecessor's hash is held against the entry's: 64 times A equals 64
    // times a. Keeping the case of a hash, as the second row does, is a separate matter.
    const std::vector<Row> rows = {
        {"plain pack", "p1", pack(file("Pack.zip")), ""},
        {"upper-case hash kept", "p1", pack(file("Pack.zip", "5", std::string(64, 'C'))), ""},
        {"first packId counts", "p1", "{\"packId\":\"p1\",\"packId\":\"p2\",\"files\":[" + file("a.zip") + "]}", ""},
        {"other pack id", "p2", pack(file("Pack.zip")), "manifest shape"},
        {"empty files", "p1", pack(""), "manifest shape"},
        {"files not an array", "p1", "{\"packId\":\"p1\",\"files\":{}}", "manifest shape"},
        {"bytes 0", "p1", pack(file("a.zip", "0")), "manifest byte count"},
        {"bytes 1.5", "p1", pack(file("a.zip", "1.5")), "manifest byte count"},
        {"bytes 2^53", "p1", pack(file("a.zip", "9007199254740992")), "manifest byte count"},
        {"bytes 2^53-1", "p1", pack(file("a.zip", "9007199254740991")), ""},
        {"bytes -1", "p1", pack(file("a.zip", "-1")), "manifest byte count"},
        {"element not an object", "p1", pack("1"), "manifest byte count"},
        {"name with '/'", "p1", pack(file("a/b.zip")), "manifest file entry"},
        {"name with ':'", "p1", pack(file("a:b.zip")), "manifest file entry"},
        {"name with '\\'", "p1", pack(file("a\\b.zip")), "manifest file entry"},
        {"name with NUL", "p1", pack(file(std::string("a\0b", 3))), "manifest file entry"},
        {"leading dot", "p1", pack(file(".a.zip")), "manifest file entry"},
        {"trailing space", "p1", pack(file("a.zip ")), "manifest file entry"},
        {"trailing dot", "p1", pack(file("a.zip.")), "manifest file entry"},
        {"short hash", "p1", pack(file("a.zip", "5", std::string(63, 'c'))), "manifest file entry"},
        {"install targets differ", "p1", pack(file("a.zip"), ",\"installTo\":\"morph\",\"install_to\":\"x\""),
         "manifest install target"},
        {"install target 65 bytes", "p1", pack(file("a.zip"), ",\"installTo\":\"" + std::string(65, 'm') + "\""),
         "manifest install target"},
        {"inventory on another pack", "p1", pack(file("a.zip"), ",\"installedFiles\":[]"),
         "installed inventory is reserved for the included library"},
        {"included library", "included-library", included(inventoryEntry("Sub/K.zem")), ""},
        {"version 128 bytes", "included-library", included(inventoryEntry("K.zem"), std::string(128, 'v')), ""},
        {"version 129 bytes", "included-library", included(inventoryEntry("K.zem"), std::string(129, 'v')),
         "included library manifest shape"},
        {"empty version", "included-library", included(inventoryEntry("K.zem"), ""), "included library manifest shape"},
        {"10,001 entries", "included-library", included(many), "included library manifest shape"},
        {"case-folded duplicate", "included-library", included(inventoryEntry("Kick.zem") + "," + inventoryEntry("kick.ZEM")),
         "included library inventory entry"},
        {"not a kit", "included-library", included(inventoryEntry("K.wav")), "included library inventory entry"},
        {"only the suffix", "included-library", included(inventoryEntry(".zem")), "included library inventory entry"},
        {"unsafe path", "included-library", included(inventoryEntry("a/../K.zem")), "included library inventory entry"},
        {"overflowing total", "included-library",
         included("{\"relativePath\":\"A.zem\",\"bytes\":9007199254740991,\"sha256\":\"" + hashOf('a') + "\"},"
                  + [] {
                        std::string s;
                        // Each entry holds the largest byte count allowed for one file, so none is
                        // wrong alone. 2^64 divided by 2^53 is 2,048, so the sum passes 2^64 at
                        // the 2,049th of the 2,101 entries, and a reader that added without a
                        // check would wrap to a small total.
                        for (int i = 0; i < 2100; ++i)
                            s += (i > 0 ? "," : "") + std::string("{\"relativePath\":\"B") + std::to_string(i)
                                 + ".zem\",\"bytes\":9007199254740991,\"sha256\":\"" + hashOf('a') + "\"}";
                        return s;
                    }()),
         "included library inventory entry"},
        {"9 predecessors", "included-library", included(inventoryEntry("K.zem", nine)), "included library predecessor list"},
        {"predecessors not an array", "included-library", included(inventoryEntry("K.zem", ",\"previousVersions\":{}")),
         "included library predecessor list"},
        {"predecessor with the entry's hash", "included-library",
         included(inventoryEntry("K.zem", ",\"previousVersions\":[{\"bytes\":3,\"sha256\":\"" + std::string(64, 'A') + "\"}]")),
         "included library predecessor entry"},
        {"predecessor of 0 bytes", "included-library",
         included(inventoryEntry("K.zem", ",\"previousVersions\":[{\"bytes\":0,\"sha256\":\"" + hashOf('d') + "\"}]")),
         "included library predecessor entry"},
        {"wrong folder", "included-library",
         "{\"packId\":\"included-library\",\"folder\":\"Zems\",\"version\":\"1\",\"files\":[" + file("a.zip")
             + "],\"installedFiles\":[" + inventoryEntry("K.zem") + "]}",
         "included library manifest shape"},
        {"install target on the included library", "included-library",
         "{\"packId\":\"included-library\",\"folder\":\"Zem Files\",\"version\":\"1\",\"installTo\":\"morph\",\"files\":["
             + file("a.zip") + "],\"installedFiles\":[" + inventoryEntry("K.zem") + "]}",
         "included library manifest shape"},
    };
    for (const Row& row : rows) {
        PackManifest m;
        // Filled in beforehand so that the emptiness check for refused rows proves the reader
        // cleared the manifest; one that started empty would pass even if the reader never touched
        // it.
        m.packId = "left over";
        const StoreStatus s = readPackManifest(row.packId, parsed(row.text), m);
        if (*row.message == '\0') {
            EXPECT_EQ(s.kind, StoreStatus::Ok) << row.what << ": " << s.message;
        } else {
            EXPECT_EQ(s.kind, StoreStatus::Malformed) << row.what;
            EXPECT_EQ(s.message, row.message) << row.what;
            // A refused manifest must not leave half-read files behind that a caller could take
            // for a valid list.
            EXPECT_TRUE(m.packId.empty() && m.files.empty() && m.installedFiles.empty()) << row.what;
        }
    }
    PackManifest m;
    const JsonValue upper = parsed(pack(file("Pack.zip", "5", std::string(64, 'C')), ",\"installTo\":\"morph\""));
    ASSERT_TRUE(readPackManifest("p1", upper, m).ok());
    // The hash keeps the case it was written in, so whoever compares it with a computed digest has
    // to ignore case, as verifyInstalledFile does in the last test.
    EXPECT_EQ(m.files[0].sha256, std::string(64, 'C'));
    EXPECT_EQ(m.installTarget, "morph");
}

TEST(StoreRules, ReceiptBytesRoundTrip)
{
    PackManifest m;
    m.packId = "included-library";
    m.folder = "Zem Files";
    m.version = "7 \"beta\"";
    m.files = {{"Lib.zip", 1048576, hashOf('B')}};
    // The first entry has no predecessors, and its previousVersions member is then left out rather
    // than written as an empty list. The second has two, whose order must be kept. Its size is
    // 2^35+1, which does not fit into 32 bits and must come out as plain digits without an
    // exponent.
    m.installedFiles = {{"Sub/K\xC3\xA9.zem", 12, hashOf('a'), {}},
                        {"L.zem", 34359738369ULL, hashOf('c'), {{5, hashOf('d')}, {6, hashOf('e')}}}};
    // The reader refuses an included library that names an install target, so a receipt that
    // carried this value could not be read back.
    m.installTarget = "never written";
    const std::string text = writeIncludedReceipt(m);
    // Compared byte for byte: the order of the members is fixed, there are no spaces between them,
    // the accented letter stays raw UTF-8 and the hash keeps its upper case.
    const std::string expected =
        "{\"packId\":\"included-library\",\"folder\":\"Zem Files\",\"version\":\"7 \\\"beta\\\"\",\"files\":[{\"name\":\"Lib.zip\","
        "\"bytes\":1048576,\"sha256\":\"" + hashOf('B') + "\"}],\"installedFiles\":[{\"relativePath\":\"Sub/K\xC3\xA9.zem\","
        "\"bytes\":12,\"sha256\":\"" + hashOf('a') + "\"},{\"relativePath\":\"L.zem\",\"bytes\":34359738369,\"sha256\":\""
        + hashOf('c') + "\",\"previousVersions\":[{\"bytes\":5,\"sha256\":\"" + hashOf('d') + "\"},{\"bytes\":6,\"sha256\":\""
        + hashOf('e') + "\"}]}]}";
    EXPECT_EQ(text, expected);
    PackManifest back;
    // The receipt has the form of a manifest and goes through the same reader, so a change to what
    // the writer puts out must still pass the reader's rules for the included library.
    ASSERT_TRUE(readPackManifest("included-library", parsed(text), back).ok());
    // Writing the read-back manifest again gives the same bytes, which shows that no written field
    // was lost or changed on the way.
    EXPECT_EQ(writeIncludedReceipt(back), text);
    EXPECT_TRUE(back.installTarget.empty());

    PackManifest empty;
    // The writer does not judge what it is given: an empty manifest still becomes well-formed
    // JSON, with empty lists written as [].
    EXPECT_EQ(writeIncludedReceipt(empty), "{\"packId\":\"\",\"folder\":\"\",\"version\":\"\",\"files\":[],\"installedFiles\":[]}");
}

TEST(StoreRules, WholeFilesAndInstalledFiles)
{
    const fs::path dir = test::storeScratch();
    test::writeWhole(dir / "empty", "");
    test::writeWhole(dir / "small", "abc");
    // 8,388,608 bytes is 8 MiB, the largest size that is read; the file with one byte more is
    // refused whole and not cut to the limit.
    test::writeWhole(dir / "8mib", std::string(8388608, 'x'));
    test::writeWhole(dir / "8mib+1", std::string(8388609, 'x'));
    fs::create_symlink(dir / "small", dir / "link");
    EXPECT_EQ(readWholeFile((dir / "small").string()), "abc");
    EXPECT_EQ(readWholeFile((dir / "8mib").string()).size(), 8388608u);
    // This is a successful read, yet it looks the same as the refusals below, so the result alone
    // does not tell an empty file from one that was too large, a link or a directory.
    EXPECT_EQ(readWholeFile((dir / "empty").string()), "");
    EXPECT_EQ(readWholeFile((dir / "8mib+1").string()), "");
    EXPECT_EQ(readWholeFile((dir / "link").string()), "");
    EXPECT_EQ(readWholeFile(dir.string()), "");

    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = abc;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string root = dir.string();
    // The size and the hash must both fit, and the hash may be in upper case. The next two checks
    // each spoil one of them: 4 bytes with the right hash, then 3 bytes with a wrong one.
    EXPECT_TRUE(verifyInstalledFile((dir / "small").string(), 3, upper, nullptr, false, root));
    EXPECT_FALSE(verifyInstalledFile((dir / "small").string(), 4, abc, nullptr, false, root));
    EXPECT_FALSE(verifyInstalledFile((dir / "small").string(), 3, hashOf('a'), nullptr, false, root));
    // The link leads to the very file that passed above, so it is refused for being a link and not
    // for its contents.
    EXPECT_FALSE(verifyInstalledFile((dir / "link").string(), 3, abc, nullptr, false, root));
    std::atomic<bool> stop{true};
    // A stopped check gives false just as a damaged file does, so false under a set stop flag says
    // nothing about the file.
    EXPECT_FALSE(verifyInstalledFile((dir / "small").string(), 3, abc, &stop, false, root));
    // Not a kit: the deep check refuses what the hash alone accepts.
    EXPECT_FALSE(verifyInstalledFile((dir / "small").string(), 3, abc, nullptr, true, root));
}

}  // namespace
}  // namespace kv6::core::store
