#include "services/store/StoreJson.h"
#include "runtime/Utf8.h"

#include "services/telemetry/TelemetryJson.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace kv6::core::store {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipSpace(JsonReader& r)
{
    while (r.pos < r.length && isSpace(r.data[r.pos]))
        ++r.pos;
}

bool readHex4(JsonReader& r, std::uint32_t& out)
{
    if (r.length - r.pos < 4)
        return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = core::hexDigitValue(r.data[r.pos + i]);
        if (d < 0)
            return false;
        out = out * 16 + static_cast<std::uint32_t>(d);
    }
    r.pos += 4;
    return true;
}

bool readString(JsonReader& r, std::string& out)
{
    skipSpace(r);
    if (r.pos >= r.length || r.data[r.pos] != '"')
        return false;
    ++r.pos;
    out.clear();
    for (;;) {
        // Copy the plain run in one go: most of a catalogue is plain text.
        const std::size_t start = r.pos;
        while (r.pos < r.length) {
            const auto c = static_cast<unsigned char>(r.data[r.pos]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++r.pos;
        }
        out.append(r.data + start, r.pos - start);
        if (r.pos >= r.length)
            return false;
        const auto c = static_cast<unsigned char>(r.data[r.pos]);
        if (c == '"') {
            ++r.pos;
            return true;
        }
        if (c < 0x20)
            return false;
        ++r.pos;  // the backslash
        if (r.pos >= r.length)
            return false;
        const char e = r.data[r.pos++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\x08'; break;
        case 'f': out += '\x0C'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::uint32_t unit = 0;
            if (!readHex4(r, unit))
                return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                std::uint32_t low = 0;
                if (r.length - r.pos < 2 || r.data[r.pos] != '\\' || r.data[r.pos + 1] != 'u')
                    return false;
                r.pos += 2;
                if (!readHex4(r, low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                unit = (unit - 0xD800) * 1024 + (low - 0xDC00) + 0x10000;
            }
            telem::appendUtf8(out, unit);
            break;
        }
        default:
            return false;
        }
    }
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool readNumber(JsonReader& r, double& out)
{
    const std::size_t start = r.pos;
    std::size_t p = r.pos;
    if (p < r.length && r.data[p] == '-')
        ++p;
    if (p >= r.length || !isDigit(r.data[p]))
        return false;
    if (r.data[p] == '0')
        ++p;
    else
        while (p < r.length && isDigit(r.data[p]))
            ++p;
    if (p < r.length && r.data[p] == '.') {
        ++p;
        if (p >= r.length || !isDigit(r.data[p]))
            return false;
        while (p < r.length && isDigit(r.data[p]))
            ++p;
    }
    if (p < r.length && (r.data[p] == 'e' || r.data[p] == 'E')) {
        ++p;
        if (p < r.length && (r.data[p] == '+' || r.data[p] == '-'))
            ++p;
        if (p >= r.length || !isDigit(r.data[p]))
            return false;
        while (p < r.length && isDigit(r.data[p]))
            ++p;
    }
    // from_chars is locale-free and reports overflow and underflow as range errors.
    const auto [end, error] = std::from_chars(r.data + start, r.data + p, out, std::chars_format::general);
    if (error != std::errc() || end != r.data + p || !std::isfinite(out))
        return false;
    r.pos = p;
    return true;
}

bool matchLiteral(JsonReader& r, const char* word)
{
    const std::size_t n = std::strlen(word);
    if (r.length - r.pos < n || std::memcmp(r.data + r.pos, word, n) != 0)
        return false;
    r.pos += n;
    return true;
}

// After an element of a container: 1 at a ',' (another element follows), 0 at the
// closing byte (stepped past), -1 for anything else.
int afterElement(JsonReader& r, char close)
{
    skipSpace(r);
    if (r.pos >= r.length)
        return -1;
    const char c = r.data[r.pos++];
    return c == ',' ? 1 : c == close ? 0 : -1;
}

}  // namespace

bool parseJson(JsonReader& r, JsonValue& out, int depth)
{
    if (depth > kJsonDeepestNesting)
        return false;
    skipSpace(r);
    if (r.pos >= r.length)
        return false;
    switch (r.data[r.pos]) {
    case '"':
        out.kind = 3;
        return readString(r, out.text);
    case '[':
        out.kind = 4;
        ++r.pos;
        skipSpace(r);
        if (r.pos < r.length && r.data[r.pos] == ']') {
            ++r.pos;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!parseJson(r, item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
            if (out.items.size() > kJsonMostItems)
                return false;
            const int more = afterElement(r, ']');
            if (more != 1)
                return more == 0;
        }
    case '{':
        out.kind = 5;
        ++r.pos;
        skipSpace(r);
        if (r.pos < r.length && r.data[r.pos] == '}') {
            ++r.pos;
            return true;
        }
        for (;;) {
            std::string key;
            if (!readString(r, key))
                return false;
            skipSpace(r);
            if (r.pos >= r.length || r.data[r.pos] != ':')
                return false;
            ++r.pos;
            JsonValue value;
            if (!parseJson(r, value, depth + 1))
                return false;
            out.members.emplace_back(std::move(key), std::move(value));
            if (out.members.size() > kJsonMostMembers)
                return false;
            const int more = afterElement(r, '}');
            if (more != 1)
                return more == 0;
        }
    case 't':
        out.kind = 1;
        out.boolValue = true;
        return matchLiteral(r, "true");
    case 'f':
        out.kind = 1;
        out.boolValue = false;
        return matchLiteral(r, "false");
    case 'n':
        out.kind = 0;
        return matchLiteral(r, "null");
    default:
        out.kind = 2;
        return readNumber(r, out.number);
    }
}

bool parseJsonObject(const std::string& text, JsonValue& out)
{
    JsonReader r{text.data(), text.size(), 0};
    out = JsonValue{};
    if (!parseJson(r, out, 0))
        return false;
    skipSpace(r);
    return r.pos == r.length && out.kind == 5;
}

const JsonValue* jsonMember(const JsonValue& value, const char* key, std::size_t keyLength)
{
    if (value.kind != 5)
        return nullptr;
    for (const auto& [name, member] : value.members)
        if (name.size() == keyLength && std::memcmp(name.data(), key, keyLength) == 0)
            return &member;
    return nullptr;
}

const JsonValue* jsonMember(const JsonValue& value, const std::string& key)
{
    return jsonMember(value, key.data(), key.size());
}

void readStringList(const JsonValue& value, const char* key, std::vector<std::string>& out)
{
    const JsonValue* list = jsonMember(value, key, std::strlen(key));
    if (list == nullptr || list->kind != 4)
        return;
    for (const JsonValue& item : list->items)
        if (item.kind == 3 && !item.text.empty())
            out.push_back(item.text);
}

std::string jsonQuote(const char* bytes, std::size_t length)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(length + 2);
    out += '"';
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonQuote(const std::string& bytes)
{
    return jsonQuote(bytes.data(), bytes.size());
}

std::string percentEncode(const char* bytes, std::size_t length)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentEncode(const std::string& bytes)
{
    return percentEncode(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> hexDecode(const char* text, std::size_t length)
{
    std::vector<std::uint8_t> out;
    if (length % 2 != 0)
        return out;
    out.reserve(length / 2);
    for (std::size_t i = 0; i < length; i += 2) {
        const int hi = core::hexDigitValue(text[i]), lo = core::hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string toLowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace kv6::core::store
