#pragma once
// Telemetry's own small JSON model: a bounded recursive reader over raw bytes and a
// writer that emits UTF-8 as is (JUCE's writer escapes non-ASCII text and BEL).
// Values carry no locks; a tree belongs to the thread that builds or reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::telem {

struct JsonMember;

struct JsonValue {
    enum class Kind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    Kind kind = Kind::Null;
    bool flag = false;
    std::string text;  // a String's bytes, or a Number's exact source text
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    JsonValue() = default;
    JsonValue(const JsonValue&) = default;
    JsonValue& operator=(const JsonValue&) = default;
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;

    // Builders. Any thread; allocate.
    static JsonValue string(std::string_view bytes);
    static JsonValue number(long long n);
    static JsonValue boolean(bool b);
    static JsonValue object();
    static JsonValue array();

    // The first member with this key byte for byte, else the shared null. Any thread.
    const JsonValue& member(std::string_view key) const noexcept;
    // On an object: replaces the first member of that key, or appends one.
    void set(std::string_view key, JsonValue value);
    void push(JsonValue value);
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// The reader's state over one text, which need not end in a zero byte.
struct JsonCursor {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::int32_t depth = 0;
    bool failed = false;
};

// The shared, never modified null. Any thread.
const JsonValue& jsonNull() noexcept;

// Reads one value at pos; on error sets failed (sticky) and the partial value is to be
// dropped. At most 96 values may be open at once. Any thread; allocates, never throws
// on bad input.
JsonValue parseJsonValue(JsonCursor& cursor);
// Reads one string token at pos; false on error.
bool readJsonString(JsonCursor& cursor, std::string& out);

// Appends the JSON text of a value. Compact, or with JUCE's single-line spacing
// (": " after keys, ", " between members and items) when spaced. Any thread; allocates.
void writeJson(const JsonValue& value, std::string& out, bool spaced = false);
void writeJsonString(std::string_view bytes, std::string& out);
// Appends a code point as UTF-8 (1 to 4 bytes).
void appendUtf8(std::string& out, std::uint32_t codePoint);

// The field readers: a String's text else ""; a Number as strtoll (else the
// fallback); a Number not starting with '-' as strtoull (else 0). Any thread.
std::string stringField(const JsonValue& v);
long long signedField(const JsonValue& v, long long fallback = 0);
unsigned long long unsignedField(const JsonValue& v);

}  // namespace kv6::telem
