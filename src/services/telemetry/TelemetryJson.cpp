#include "services/telemetry/TelemetryJson.h"
#include "runtime/Utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv6::telem {
namespace {

constexpr std::int32_t kMaxOpenValues = 96;

void skipBlanks(JsonCursor& c)
{
    while (c.pos < c.size) {
        const char b = c.data[c.pos];
        if (b != '\t' && b != '\n' && b != '\r' && b != ' ')
            return;
        ++c.pos;
    }
}

bool atEnd(const JsonCursor& c) { return c.pos >= c.size; }

// Reads the four hex digits after "\u" at pos; -1 when any is missing or bad.
long readUnit(JsonCursor& c)
{
    if (c.size - c.pos < 4)
        return -1;
    long unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = core::hexDigitValue(c.data[c.pos + static_cast<std::size_t>(i)]);
        if (d < 0)
            return -1;
        unit = unit * 16 + d;
    }
    c.pos += 4;
    return unit;
}

bool literalAt(const JsonCursor& c, const char* word)
{
    const std::size_t n = std::strlen(word);
    return c.size - c.pos >= n && std::memcmp(c.data + c.pos, word, n) == 0;
}

bool isNumberByte(char b) { return b != 0 && std::strchr("+-0123456789.eE", b) != nullptr; }

void parseInto(JsonCursor& c, JsonValue& out);

void parseArray(JsonCursor& c, JsonValue& out)
{
    out.kind = JsonValue::Kind::Array;
    ++c.pos;
    skipBlanks(c);
    if (!atEnd(c) && c.data[c.pos] == ']') {
        ++c.pos;
        return;
    }
    for (;;) {
        out.items.emplace_back();
        parseInto(c, out.items.back());
        skipBlanks(c);
        if (atEnd(c)) {
            c.failed = true;
            return;
        }
        const char b = c.data[c.pos];
        if (b == ',') {
            ++c.pos;
            if (c.failed)
                return;
            continue;
        }
        if (b == ']') {
            ++c.pos;
            return;
        }
        c.failed = true;
        return;
    }
}

void parseObject(JsonCursor& c, JsonValue& out)
{
    out.kind = JsonValue::Kind::Object;
    ++c.pos;
    skipBlanks(c);
    if (!atEnd(c) && c.data[c.pos] == '}') {
        ++c.pos;
        return;
    }
    while (!c.failed) {
        skipBlanks(c);
        JsonMember m;
        if (!readJsonString(c, m.key))
            return;
        skipBlanks(c);
        if (atEnd(c) || c.data[c.pos] != ':') {
            c.failed = true;
            return;
        }
        ++c.pos;
        parseInto(c, m.value);
        out.members.push_back(std::move(m));
        skipBlanks(c);
        if (atEnd(c)) {
            c.failed = true;
            return;
        }
        const char b = c.data[c.pos];
        ++c.pos;
        if (b == '}')
            return;
        if (b != ',') {
            c.failed = true;
            return;
        }
    }
}

void parseInto(JsonCursor& c, JsonValue& out)
{
    out = JsonValue();
    skipBlanks(c);
    if (atEnd(c)) {
        c.failed = true;
        return;
    }
    const std::int32_t noted = c.depth;
    c.depth = noted + 1;
    if (noted >= kMaxOpenValues) {
        c.failed = true;
        c.depth = noted;
        return;
    }
    const char b = c.data[c.pos];
    if (b == '"') {
        out.kind = JsonValue::Kind::String;
        (void) readJsonString(c, out.text);
    } else if (b == '[') {
        parseArray(c, out);
    } else if (b == '{') {
        parseObject(c, out);
    } else if (literalAt(c, "true")) {
        out.kind = JsonValue::Kind::Bool;
        out.flag = true;
        c.pos += 4;
    } else if (literalAt(c, "false")) {
        out.kind = JsonValue::Kind::Bool;
        c.pos += 5;
    } else if (literalAt(c, "null")) {
        c.pos += 4;
    } else {
        const std::size_t from = c.pos;
        while (c.pos < c.size && isNumberByte(c.data[c.pos]))
            ++c.pos;
        if (c.pos == from)
            c.failed = true;
        else {
            out.kind = JsonValue::Kind::Number;
            out.text.assign(c.data + from, c.pos - from);
        }
    }
    c.depth = noted;
}

void writeInto(const JsonValue& v, std::string& out, bool spaced)
{
    switch (v.kind) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += v.flag ? "true" : "false"; return;
    case JsonValue::Kind::Number: out += v.text.empty() ? std::string("0") : v.text; return;
    case JsonValue::Kind::String: writeJsonString(v.text, out); return;
    case JsonValue::Kind::Array:
        out += '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0)
                out += spaced ? ", " : ",";
            writeInto(v.items[i], out, spaced);
        }
        out += ']';
        return;
    case JsonValue::Kind::Object:
        out += '{';
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            if (i > 0)
                out += spaced ? ", " : ",";
            writeJsonString(v.members[i].key, out);
            out += spaced ? ": " : ":";
            writeInto(v.members[i].value, out, spaced);
        }
        out += '}';
        return;
    }
}

}  // namespace

JsonValue::JsonValue(JsonValue&& o) noexcept
    : kind(o.kind), flag(o.flag), text(std::move(o.text)), items(std::move(o.items)), members(std::move(o.members))
{
    o.text.clear();
    o.items.clear();
    o.members.clear();
}

JsonValue& JsonValue::operator=(JsonValue&& o) noexcept
{
    if (this != &o) {
        kind = o.kind;
        flag = o.flag;
        text = std::move(o.text);
        items = std::move(o.items);
        members = std::move(o.members);
        o.text.clear();
        o.items.clear();
        o.members.clear();
    }
    return *this;
}

JsonValue JsonValue::string(std::string_view bytes)
{
    JsonValue v;
    v.kind = Kind::String;
    v.text.assign(bytes.data(), bytes.size());
    return v;
}

JsonValue JsonValue::number(long long n)
{
    JsonValue v;
    v.kind = Kind::Number;
    v.text = std::to_string(n);
    return v;
}

JsonValue JsonValue::boolean(bool b)
{
    JsonValue v;
    v.kind = Kind::Bool;
    v.flag = b;
    return v;
}

JsonValue JsonValue::object()
{
    JsonValue v;
    v.kind = Kind::Object;
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.kind = Kind::Array;
    return v;
}

const JsonValue& jsonNull() noexcept
{
    // Immortal: the telemetry thread may still read it during static destruction.
    static const JsonValue* const null = new JsonValue();
    return *null;
}

const JsonValue& JsonValue::member(std::string_view key) const noexcept
{
    if (kind == Kind::Object)
        for (const JsonMember& m : members)
            if (m.key == key)
                return m.value;
    return jsonNull();
}

void JsonValue::set(std::string_view key, JsonValue value)
{
    if (kind != Kind::Object)
        return;
    for (JsonMember& m : members)
        if (m.key == key) {
            m.value = std::move(value);
            return;
        }
    members.push_back({std::string(key), std::move(value)});
}

void JsonValue::push(JsonValue value) { items.push_back(std::move(value)); }

JsonValue parseJsonValue(JsonCursor& cursor)
{
    JsonValue v;
    parseInto(cursor, v);
    return v;
}

bool readJsonString(JsonCursor& c, std::string& out)
{
    if (atEnd(c) || c.data[c.pos] != '"') {
        c.failed = true;
        return false;
    }
    ++c.pos;
    for (;;) {
        if (atEnd(c)) {
            c.failed = true;
            return false;
        }
        const char b = c.data[c.pos++];
        if (b == '"')
            return true;
        if (b != '\\') {
            out += b;
            continue;
        }
        if (atEnd(c)) {
            c.failed = true;
            return false;
        }
        const char e = c.data[c.pos++];
        switch (e) {
        case '"': out += '"'; break;
        case '/': out += '/'; break;
        case '\\': out += '\\'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            const long unit = readUnit(c);
            if (unit < 0) {
                c.failed = true;
                return false;
            }
            std::uint32_t point = static_cast<std::uint32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF && c.size - c.pos >= 2 && c.data[c.pos] == '\\'
                && c.data[c.pos + 1] == 'u') {
                JsonCursor probe = c;
                probe.pos += 2;
                const long second = readUnit(probe);
                if (second >= 0) {
                    c.pos = probe.pos;
                    point = static_cast<std::uint32_t>(unit * 1024 + second - 56613888L);
                }
            }
            appendUtf8(out, point);
            break;
        }
        default: c.failed = true; return false;
        }
    }
}

void writeJson(const JsonValue& value, std::string& out, bool spaced) { writeInto(value, out, spaced); }

void writeJsonString(std::string_view bytes, std::string& out)
{
    out += '"';
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        if (b == '\t')
            out += "\\t";
        else if (b == '\n')
            out += "\\n";
        else if (b == '\r')
            out += "\\r";
        else if (b == '"')
            out += "\\\"";
        else if (b == '\\')
            out += "\\\\";
        else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", u);
            out += buf;
        } else
            out += b;
    }
    out += '"';
}

void appendUtf8(std::string& out, std::uint32_t p)
{
    // A high surrogate joined with any unit can reach 0x111FFF: never write invalid UTF-8.
    if (p > 0x10FFFF)
        p = 0xFFFD;
    if (p < 0x80) {
        out += static_cast<char>(p);
    } else if (p < 0x800) {
        out += static_cast<char>(0xC0 | (p >> 6));
        out += static_cast<char>(0x80 | (p & 0x3F));
    } else if (p <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (p >> 12));
        out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (p & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((p >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (p & 0x3F));
    }
}

std::string stringField(const JsonValue& v) { return v.kind == JsonValue::Kind::String ? v.text : std::string(); }

long long signedField(const JsonValue& v, long long fallback)
{
    if (v.kind != JsonValue::Kind::Number || v.text.empty())
        return fallback;
    return std::strtoll(v.text.c_str(), nullptr, 10);
}

unsigned long long unsignedField(const JsonValue& v)
{
    if (v.kind != JsonValue::Kind::Number || v.text.empty() || v.text[0] == '-')
        return 0;
    return std::strtoull(v.text.c_str(), nullptr, 10);
}

}  // namespace kv6::telem
