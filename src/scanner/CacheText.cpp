/*
 * Turns scan results and scan progress into text and back. cacheJsonText writes the entries as
 * JSON, with strings passing through jsonEscape, and parseCacheJson reads them with a small cursor
 * parser whose helpers share the text and a position that moves past what they consume. A syntax
 * error or an unknown member name inside an entry makes the whole parse yield nothing.
 * progressText and parseProgress are the matching pair for the line-based progress record. No
 * state is kept between calls, so a format change has to be made on the writing and the reading
 * side together.
 */
#include "scanner/CacheText.h"
#include "runtime/Utf8.h"

#include <array>

namespace kv6::scan {
namespace {

bool isSkipped(char c) noexcept
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

// The reader's "skip": white space and commas, so missing or doubled commas do not matter.
void skip(const std::string& text, std::size_t& pos) noexcept
{
    while (pos < text.size() && isSkipped(text[pos]))
        ++pos;
}

// Consumes c only when it is the next character that skip does not pass over. On a mismatch pos
// may still have moved past white space and commas, which does no harm because the callers give up
// then.
bool expect(const std::string& text, std::size_t& pos, char c) noexcept
{
    skip(text, pos);
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// One code point below 0x10000 as one to three UTF-8 bytes, surrogate halves included.
void appendUtf8(std::string& out, unsigned cp)
{
    // Example: 0xE9 takes the two-byte branch and gives C3 A9. The two halves of an escaped
    // surrogate pair are not joined; each becomes three bytes of its own.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Compares against statusWord, so the written and the accepted spellings cannot drift apart. A new
// status has to be added to this list as well, or entries carrying it are refused on reading.
std::optional<ScanStatus> statusFromWord(const std::string& word) noexcept
{
    for (auto s : { ScanStatus::ok, ScanStatus::crashed, ScanStatus::timedout, ScanStatus::badbinary })
        if (word == statusWord(s))
            return s;
    return std::nullopt;
}

// The key is written as it is, without escaping, so it must hold no quote, backslash or control
// character; only the value is escaped.
void appendStringMember(std::string& out, const char* key, const std::string& value)
{
    out += '"';
    out += key;
    out += "\":\"";
    jsonEscape(out, value.data(), value.size());
    out += '"';
}

void appendNumberMember(std::string& out, const char* key, std::int64_t value)
{
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
}

// One entry of the "plugins" array, from its "{" to its "}".
bool readEntry(const std::string& text, std::size_t& pos, CacheEntry& entry)
{
    // An entry without a "status" member counts as ok.
    std::string statusText = "ok";
    for (;;) {
        skip(text, pos);
        if (pos >= text.size())
            return false;
        if (text[pos] == '}') {
            ++pos;
            break;
        }
        // Members may come in any order, and a repeated one replaces the earlier value.
        std::string key;
        if (!readJsonString(text, pos, key) || !expect(text, pos, ':'))
            return false;
        std::int64_t number = 0;
        if (key == "path" || key == "name" || key == "format" || key == "status" || key == "error") {
            std::string value;
            if (!readJsonString(text, pos, value))
                return false;
            if (key == "path")
                entry.path = std::move(value);
            else if (key == "name")
                entry.name = std::move(value);
            else if (key == "format")
                entry.format = std::move(value);
            else if (key == "status")
                statusText = std::move(value);
            else
                entry.error = std::move(value);
        } else if (key == "mtime" || key == "size" || key == "signal" || key == "exit") {
            if (!readJsonInteger(text, pos, number))
                return false;
            // signal and exit keep the low 32 bits of the number, so 4294967295 is stored as -1;
            // mtime and size keep all 64.
            if (key == "mtime")
                entry.mtime = number;
            else if (key == "size")
                entry.size = number;
            else if (key == "signal")
                entry.signal = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
            else
                entry.exit = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
        } else {
            // An unknown name is refused, not skipped, so a member added to cacheJsonText must be
            // added to this function too.
            return false;
        }
    }
    // Looked up only after the closing brace, because until then a later "status" could still
    // replace the word.
    const auto status = statusFromWord(statusText);
    if (!status)
        return false;
    entry.status = *status;
    return true;
}

}  // namespace

// These words are part of the cache format: changing one makes files that hold the old word
// unreadable.
const char* statusWord(ScanStatus status) noexcept
{
    switch (status) {
    case ScanStatus::ok:
        return "ok";
    case ScanStatus::crashed:
        return "crashed";
    case ScanStatus::timedout:
        return "timedout";
    case ScanStatus::badbinary:
        return "badbinary";
    }
    return "ok";
}

void jsonEscape(std::string& out, const char* bytes, std::size_t length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

std::string cacheJsonText(const std::vector<CacheEntry>& entries)
{
    // "version" has to precede "plugins", because parseCacheJson stops reading top-level members
    // at "plugins" and refuses the text if no version came before it.
    std::string out = "{\n  \"version\": 1,\n  \"plugins\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CacheEntry& e = entries[i];
        out += "    {";
        appendStringMember(out, "path", e.path);
        out += ',';
        appendNumberMember(out, "mtime", e.mtime);
        out += ',';
        appendNumberMember(out, "size", e.size);
        out += ',';
        appendStringMember(out, "status", statusWord(e.status));
        out += ',';
        appendNumberMember(out, "signal", e.signal);
        out += ',';
        appendNumberMember(out, "exit", e.exit);
        out += ',';
        appendStringMember(out, "name", e.name);
        out += ',';
        appendStringMember(out, "format", e.format);
        out += ',';
        appendStringMember(out, "error", e.error);
        out += '}';
        if (i + 1 < entries.size())
            out += ',';
        out += '\n';
    }
    out += "  ]\n}\n";
    return out;
}

std::string progressText(const ProgressRecord& record)
{
    const char* phase = record.phase == Phase::listing    ? "listing"
                        : record.phase == Phase::scanning ? "scanning"
                                                          : "none";
    // The record is positional, one value per line, so a line break inside the item would cut it
    // short for parseProgress. Breaks become spaces in a copy: an item of "a", LF, "b" is written
    // as "a b".
    std::string item = record.item;
    for (char& c : item)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::string out = "kv6scan-progress 1\n";
    out += phase;
    out += '\n';
    out += std::to_string(record.done);
    out += '\n';
    out += std::to_string(record.total);
    out += '\n';
    out += item;
    out += '\n';
    return out;
}

// On success pos stands just behind the closing quote. On failure out may hold part of the string,
// so callers must not use it. Unescaped control bytes are accepted as they are.
bool readJsonString(const std::string& text, std::size_t& pos, std::string& out)
{
    skip(text, pos);
    if (pos >= text.size() || text[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size())
            return false;
        const char e = text[pos++];
        switch (e) {
        case '"':
        case '/':
        case '\\':
            out += e;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            // pos never exceeds the size here, so the subtraction cannot wrap; the test keeps the
            // four reads below inside the text.
            if (text.size() - pos < 4)
                return false;
            unsigned cp = 0;
            for (int i = 0; i < 4; ++i) {
                const int v = core::hexDigitValue(text[pos++]);
                if (v < 0)
                    return false;
                cp = cp * 16 + static_cast<unsigned>(v);
            }
            appendUtf8(out, cp);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// Needs at least one digit after the optional minus sign and stops at the first character that is
// not one. Fractions are therefore not read: for "1.5" it returns 1, and the caller's next read
// fails at the ".".
bool readJsonInteger(const std::string& text, std::size_t& pos, std::int64_t& out)
{
    skip(text, pos);
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
        return false;
    // Unsigned arithmetic wraps where signed overflow would be undefined; the value is
    // converted once, at the end.
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10u + static_cast<std::uint64_t>(text[pos++] - '0');
    // Negating the unsigned value also covers the lowest 64-bit number: 9223372036854775808
    // negated modulo 2^64 is itself and converts to -9223372036854775808.
    if (negative)
        value = 0u - value;
    out = static_cast<std::int64_t>(value);
    return true;
}

// Gives either the complete list or nothing; entries read before an error are dropped with it. An
// empty array yields an empty list, which callers can tell apart from a refused text.
std::optional<std::vector<CacheEntry>> parseCacheJson(const std::string& text)
{
    std::size_t pos = 0;
    if (!expect(text, pos, '{'))
        return std::nullopt;
    bool sawVersion = false;
    for (;;) {
        std::string key;
        if (!readJsonString(text, pos, key) || !expect(text, pos, ':'))
            return std::nullopt;
        if (key == "plugins")
            break;
        // Other top-level members ahead of "plugins" are tolerated as long as their values are
        // integers.
        std::int64_t value = 0;
        if (!readJsonInteger(text, pos, value))
            return std::nullopt;
        if (key == "version") {
            if (value != 1)
                return std::nullopt;
            sawVersion = true;
        }
    }
    if (!sawVersion || !expect(text, pos, '['))
        return std::nullopt;
    std::vector<CacheEntry> entries;
    for (;;) {
        skip(text, pos);
        // A text cut off between entries ends here and is refused.
        if (pos >= text.size())
            return std::nullopt;
        if (text[pos] == ']')
            return entries;
        if (text[pos] != '{')
            return std::nullopt;
        ++pos;
        CacheEntry entry;
        if (!readEntry(text, pos, entry))
            return std::nullopt;
        entries.push_back(std::move(entry));
    }
}

std::optional<ProgressRecord> parseProgress(const std::string& text)
{
    // The views point into text, so nothing is copied until the item is stored in the record. Five
    // lines are required; a further one may follow and is ignored.
    std::array<std::string_view, 6> lines {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < lines.size()) {
        // A line counts only once its LF is there, so a text that breaks off inside the item line
        // has four lines and is refused.
        const auto lf = text.find('\n', start);
        if (lf == std::string::npos)
            break;
        std::string_view line(text.data() + start, lf - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines[count++] = line;
        start = lf + 1;
    }
    if (count < 5 || lines[0] != "kv6scan-progress 1")
        return std::nullopt;

    ProgressRecord record;
    if (lines[1] == "none")
        record.phase = Phase::none;
    else if (lines[1] == "listing")
        record.phase = Phase::listing;
    else if (lines[1] == "scanning")
        record.phase = Phase::scanning;
    else
        return std::nullopt;

    // 1 to 9 digits, so the value always fits.
    const auto count9 = [](std::string_view s, std::int32_t& out) {
        // The largest accepted value, 999999999, is below the 32-bit limit of 2147483647. Signs
        // and spaces are refused.
        if (s.empty() || s.size() > 9)
            return false;
        std::int32_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    // 0 of 0 is accepted, while 12 of 10 is refused, so a returned record has done no greater than
    // total.
    if (!count9(lines[2], record.done) || !count9(lines[3], record.total) || record.done > record.total)
        return std::nullopt;
    record.item = std::string(lines[4]);
    return record;
}

// True only for an Audio Unit identifier whose last part starts with a four-character type other
// than "aumu". For "au:AudioUnit:Effects/aufx,abcd,efgh" the last part is "aufx,abcd,efgh", with
// its first comma at index 4, so the result is true. Identifiers of another shape give false, so
// false does not prove that the item is an instrument.
bool isNonInstrumentAudioUnit(std::string_view item) noexcept
{
    std::string_view id = item;
    if (item.size() > 2 && item.substr(0, 3) == "au:")
        id.remove_prefix(3);
    if (id.size() < 10 || id.substr(0, 10) != "AudioUnit:")
        return false;
    // The prefix checked above contains a ":", so a separator is found in each case and cut + 1
    // stays within the string.
    const auto cut = id.find_last_of(":/");
    const std::string_view tail = id.substr(cut + 1);
    return !tail.empty() && tail.find(',') == 4 && tail.substr(0, 4) != "aumu";
}

}  // namespace kv6::scan
