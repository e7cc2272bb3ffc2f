/*
 * Pins down how a community record is checked, trimmed, written as CBOR and read back from the
 * value under key 27 of a kit's kept keys. Tables feed isValidHandle and trimText directly; the
 * field tests edit the record from validRecord and pass it to both checkIdAndHandle and
 * encodeRecord, while the decode tests build kept keys from hex and call decodeRecord. Refusals
 * are compared by their full message, so rewording an error means changing it here too. The tests
 * share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "Hex.h"
#include "format/CommunityRecord.h"

using namespace kv6::fmt;
using namespace kv6::fmt::community;
using kv6::fmt::testing::hex;
using kv6::fmt::testing::toHex;

namespace {

// Changing a value here also changes the bytes expected by EncodesCanonicalBytes. The record must
// pass unedited, so that a refusal in FieldRules comes from the edit under test.
CommunityRecord validRecord() {
    CommunityRecord r;
    r.id = "abc";
    r.handle = "Bo";
    r.version = 2;
    r.sharedAt = 1700000000;
    return r;
}

// Counts copies, not bytes: 32 copies of a four-byte sequence make 128 bytes but 32 code points.
// Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Length is limited in code points, from 1 to 32: 33 two-byte characters are refused at 66 bytes,
// while 32 four-byte ones pass at 128. An ordinary space may stand inside a handle but not at
// either end.
TEST(CommunityHandle, ValidityTable) {
    // Some literals below are split before a or b because a hex escape takes in all hex digits
    // that follow it: \x7F directly followed by b would be read as the single escape 7FB.
    const struct {
        const char* name;
        std::string handle;
        bool valid;
    } cases[] = {
        {"plain", "drummer", true},
        {"inner space", "big kit", true},
        {"32 code points", repeat("a", 32), true},
        {"33 code points under 128 bytes", repeat("a", 33), false},
        {"32 four-byte code points", repeat("\xF0\x9F\xA5\x81", 32), true},
        {"33 two-byte code points", repeat("\xC3\xA9", 33), false},
        {"empty", "", false},
        {"leading space", " kit", false},
        {"trailing space", "kit ", false},
        {"leading U+3000", "\xE3\x80\x80kit", false},
        {"trailing U+3000", "kit\xE3\x80\x80", false},
        {"trailing U+00A0", "kit\xC2\xA0", false},
        {"tab", "a\tb", false},
        {"U+0085",
         "a\xC2\x85"
         "b",
         false},
        {"U+007F",
         "a\x7F"
         "b",
         false},
        {"U+200F",
         "a\xE2\x80\x8F"
         "b",
         false},
        {"U+2066",
         "a\xE2\x81\xA6"
         "b",
         false},
        {"U+061C",
         "a\xD8\x9C"
         "b",
         false},
        {"over-long slash", "a\xC0\xAF", false},
        {"encoded surrogate", "a\xED\xA0\x80", false},
        {"above U+10FFFF", "a\xF4\x90\x80\x80", false},
        {"cut sequence", "a\xE2\x80", false},
        {"continuation as lead",
         "\x80"
         "a",
         false},
        {"lead byte F8", "a\xF8\x88\x80\x80\x80", false},
        {"U+10FFFF", "a\xF4\x8F\xBF\xBF", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidHandle(c.handle), c.valid) << c.name;
}

// Unicode spaces and separators are cut from both ends, but tabs and other controls stay, so
// trimming does not hide them from isValidHandle. Text that is not valid UTF-8 comes back whole,
// with even its plain outer spaces kept.
TEST(CommunityTrim, Table) {
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ideographic and no-break space", "\xE3\x80\x80x\xC2\xA0", "x"},
        {"only spaces", "   ", ""},
        {"empty", "", ""},
        {"tab is kept", "\tx", "\tx"},
        {"inner white space kept", " a  b ", "a  b"},
        {"controls kept", "\x01x\x01", "\x01x\x01"},
        {"en quad and line separator", "\xE2\x80\x80x\xE2\x80\xA8", "x"},
        {"over-long unchanged", " \xC0\xAF ", " \xC0\xAF "},
        {"surrogate unchanged", " \xED\xA0\x80 ", " \xED\xA0\x80 "},
    };
    for (const auto& c : cases) EXPECT_EQ(trimText(c.in), c.out) << c.name;
}

// checkIdAndHandle covers the version and the extras as well, and encodeRecord must refuse the
// same records with the same message, so a caller that skips the check still gets no bytes for
// them.
TEST(CommunityRecordCheck, FieldRules) {
    const std::string idMessage = "community record: id must be 1-32 letters or digits";
    const std::string handleMessage =
        "community record: handle must be 1-32 characters of trimmed UTF-8 with no control characters";
    const struct {
        const char* name;
        void (*edit)(CommunityRecord&);
        std::string message;  // empty: accepted
    } cases[] = {
        {"valid", [](CommunityRecord&) {}, ""},
        {"id of 32", [](CommunityRecord& r) { r.id = std::string(16, 'A') + std::string(16, '9'); }, ""},
        {"id of 33", [](CommunityRecord& r) { r.id = std::string(33, 'a'); }, idMessage},
        {"empty id", [](CommunityRecord& r) { r.id.clear(); }, idMessage},
        {"id with dash", [](CommunityRecord& r) { r.id = "ab-c"; }, idMessage},
        {"id with non-ASCII letter", [](CommunityRecord& r) { r.id = "caf\xC3\xA9"; }, idMessage},
        {"bad handle", [](CommunityRecord& r) { r.handle = " x"; }, handleMessage},
        {"version 0", [](CommunityRecord& r) { r.version = 0; }, "community record: version must be at least 1"},
        {"extra with typed key",
         [](CommunityRecord& r) {
             // Key 3 is written from the version field, so an extra under it would put the same
             // key into the map twice.
             r.extras = {{3, hex("01")}};
         },
         "community record: key 3 is a typed field"},
        {"extra twice",
         [](CommunityRecord& r) {
             // The two values differ, which shows that the key alone makes a duplicate.
             r.extras = {{7, hex("01")}, {7, hex("02")}};
         },
         "community record: key 7 appears twice"},
        {"extra not canonical",
         [](CommunityRecord& r) {
             // 0x18 announces a value in the next byte, but 1 fits into the head itself, so the
             // canonical form is the single byte 01.
             r.extras = {{9, hex("1801")}};
         },
         "community record: key 9 is not one canonical value"},
        {"extra of two items",
         [](CommunityRecord& r) {
             r.extras = {{9, hex("0102")}};
         },
         "community record: key 9 is not one canonical value"},
        {"extra empty",
         [](CommunityRecord& r) {
             // Key 0 is allowed for an extra; what is refused is the empty value, which holds no
             // CBOR item at all.
             r.extras = {{0, {}}};
         },
         "community record: key 0 is not one canonical value"},
        {"extra two levels deep",
         [](CommunityRecord& r) {
             // Each 81 opens an array of one item, so this is [[1]], the deepest nesting accepted
             // here; one more 81 gives the refused case below.
             r.extras = {{9, hex("818101")}};
         },
         ""},
        {"extra three levels deep",
         [](CommunityRecord& r) {
             r.extras = {{9, hex("81818101")}};
         },
         "community record: key 9 nests deeper than kit metadata allows"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps one edit from leaking into the next.
        CommunityRecord r = validRecord();
        c.edit(r);
        auto checked = checkIdAndHandle(r);
        auto encoded = encodeRecord(r);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.ok()) << c.name << ": " << checked.message();
            EXPECT_TRUE(encoded.ok()) << c.name;
        } else {
            ASSERT_FALSE(checked.ok()) << c.name;
            EXPECT_EQ(checked.code(), ErrorCode::ModelInvalid) << c.name;
            EXPECT_EQ(checked.message(), c.message) << c.name;
            ASSERT_FALSE(encoded.ok()) << c.name;
            EXPECT_EQ(encoded.message(), c.message) << c.name;
        }
    }
}

// a4 opens a map of four pairs in ascending key order. Version 2 fits into one byte, while
// 1700000000 is 0x6553f100 and needs the head 1a with four big-endian bytes.
TEST(CommunityRecordCodec, EncodesCanonicalBytes) {
    auto bytes = encodeRecord(validRecord());
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    EXPECT_EQ(toHex(*bytes),
              "a40163616263026242"
              "6f"
              "0302"
              "041a6553f100");
}

// A missing key 27 is a success holding an empty optional, not an error, so callers have to test
// both the result and the optional inside it.
TEST(CommunityRecordCodec, AbsentWhenTheKitCarriesNone) {
    const KeptKeys kept = {{26, hex("01")}, {28, hex("02")}};
    auto r = decodeRecord(kept);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_FALSE(r->has_value());
    auto none = decodeRecord({});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

// Extras, unknown keys 0 and above 4 included, come back byte for byte.
TEST(CommunityRecordCodec, ExtrasSurviveDecodeAndEncode) {
    // {0: true, 1: "abc", 2: "Bo", 3: 2, 4: 1700000000, 9: [1, "x"]}
    const Bytes stored = hex("a6 00f5 01 63616263 02 62426f 03 02 04 1a6553f100 09 82 01 6178");
    auto r = decodeRecord({{27, stored}});
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_TRUE(r->has_value());
    // The first star unwraps the result and the second the optional, which is why both are
    // asserted first.
    const CommunityRecord& rec = **r;
    EXPECT_EQ(rec.id, "abc");
    EXPECT_EQ(rec.handle, "Bo");
    EXPECT_EQ(rec.version, 2u);
    EXPECT_EQ(rec.sharedAt, 1700000000u);
    ASSERT_EQ(rec.extras.size(), 2u);
    EXPECT_EQ(rec.extras[0].key, 0u);
    EXPECT_EQ(rec.extras[1].key, 9u);
    // An extra holds the encoded value without its key: the 09 is kept apart in the key member.
    EXPECT_EQ(toHex(rec.extras[1].bytes), "82016178");
    // The encoder has to merge extras and typed fields by key, since 0 goes before the id and 9
    // after the time.
    auto again = encodeRecord(rec);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(toHex(*again), toHex(stored));
}

// Type, encoding and key order errors are reported ahead of missing keys: a map holding just key 3
// as text is refused for that type, not for lacking key 1. With several keys missing, the lowest
// is named.
TEST(CommunityRecordCodec, DecodeRefusals) {
    const struct {
        const char* name;
        const char* bytes;
        std::string message;
    } cases[] = {
        {"array, not a map", "8101", "community record: not a CBOR map (expected map)"},
        {"missing key 4", "a3 0163616263 0262426f 0302", "community record: missing key 4"},
        {"missing keys 2 and 4", "a2 0163616263 0302", "community record: missing key 2"},
        {"version 0", "a4 0163616263 0262426f 0300 0400", "community record: version must be at least 1"},
        {"keys out of order", "a2 0263616263 0162426f", "community record: map keys not in ascending order"},
        {"id not text", "a1 0105", "community record: key 1: expected text string"},
        {"version not unsigned", "a1 0361 78", "community record: key 3: expected unsigned integer"},
        {"bad extra", "a1 05 1801", "community record: key 5: integer/length not in shortest form"},
        {"trailing byte", "a4 0163616263 0262426f 0302 0400 00",
         "community record: trailing bytes (trailing bytes after CBOR value)"},
        {"invalid handle", "a4 0163616263 0262206f 0302 0400",
         "community record: handle must be 1-32 characters of trimmed UTF-8 with no control characters"},
    };
    for (const auto& c : cases) {
        auto r = decodeRecord({{27, hex(c.bytes)}});
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.code(), ErrorCode::ModelInvalid) << c.name;
        EXPECT_EQ(r.message(), c.message) << c.name;
    }
}

// The second entry is an array that would be refused if decoded, so success shows that later
// entries under key 27 are ignored.
TEST(CommunityRecordCodec, FirstKey27EntryDecides) {
    const KeptKeys kept = {{27, hex("a4 0163616263 0262426f 0302 0400")}, {27, hex("8101")}};
    auto r = decodeRecord(kept);
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->id, "abc");
}

}  // namespace
