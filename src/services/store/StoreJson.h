#pragma once
// The store's own strict JSON reader (bounded nesting and container sizes, a closed
// grammar) and the text routines its requests need. Every JSON text the store and
// community code write is put together by hand with jsonQuote.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::core::store {

struct JsonValue {
    std::uint8_t kind = 0;  // 0 null, 1 bool, 2 number, 3 string, 4 array, 5 object
    bool boolValue = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // duplicates kept, in order

    // Declared here and defaulted below, where the type is complete: clang with libstdc++
    // cannot build the members' pair while the class is still being defined.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;

// A cursor over a text that is neither copied nor needs a terminating zero.
struct JsonReader {
    const char* data = nullptr;
    std::size_t length = 0;
    std::size_t pos = 0;
};

inline constexpr int kJsonDeepestNesting = 12;
inline constexpr std::size_t kJsonMostItems = 65536;
inline constexpr std::size_t kJsonMostMembers = 4096;

// Reads one value at the cursor (after white space) and leaves the cursor after it;
// the caller demands the end of the text. Callers pass depth 0. On false the value is
// partly built and must not be used. Any thread; allocates.
bool parseJson(JsonReader& reader, JsonValue& out, int depth);
// The whole text as one value of kind object, white space around it allowed.
bool parseJsonObject(const std::string& text, JsonValue& out);

// The first member with exactly this key, or null (also for a non-object). Any thread.
const JsonValue* jsonMember(const JsonValue& value, const char* key, std::size_t keyLength);
const JsonValue* jsonMember(const JsonValue& value, const std::string& key);
// Appends the non-empty strings of the first member `key` when it is an array.
void readStringList(const JsonValue& value, const char* key, std::vector<std::string>& out);

// The bytes as a JSON string literal, quotes included. Any thread; allocates.
std::string jsonQuote(const char* bytes, std::size_t length);
std::string jsonQuote(const std::string& bytes);
// Query-safe form: letters, digits and "-._~" kept, every other byte as %XX.
std::string percentEncode(const char* bytes, std::size_t length);
std::string percentEncode(const std::string& bytes);
// Pairs of hex digits as bytes; empty for an odd length or a non-hex byte.
std::vector<std::uint8_t> hexDecode(const char* text, std::size_t length);
std::string toLowerAscii(std::string text);

}  // namespace kv6::core::store
