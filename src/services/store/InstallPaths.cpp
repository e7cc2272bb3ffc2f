/*
 * Judges relative names as text, looks for symbolic links along paths on disk, and hashes files
 * and text to lower-case hex. isSafeRelativePath first walks the bytes, handing non-ASCII ones to
 * utf8SequenceAt, then tests each '/' separated part, device names included. The two link checks
 * climb from a path towards a stop folder and differ in what they answer when they never meet it.
 * Their answers describe the disk only at the moment of the call, and nothing is kept between
 * calls.
 */
#include "services/store/InstallPaths.h"

#include "runtime/AppDataFolder.h"
#include "runtime/Checksums.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace kv6::core::store {

namespace {

// lstat looks at the entry itself, where stat would follow the link. A path that does not exist
// counts as no link, so names still to be created can pass the checks below.
bool isLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// `at` must lie inside the text. `cp` may already be changed when 0 is returned, so use it only
// after a non-zero length. The bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9, and length
// 2.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at, std::uint32_t& cp)
{
    const auto b = static_cast<unsigned char>(text[at]);
    std::size_t follow = 0;
    std::uint32_t smallest = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // C0 and C1 could only begin overlong forms, and bytes above F4 would pass U+10FFFF, so
    // neither is a lead byte here.
    if (b >= 0xC2 && b <= 0xDF) {
        follow = 1, cp = b & 0x1F, smallest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        follow = 2, cp = b & 0x0F, smallest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        follow = 3, cp = b & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at - 1 < follow)
        return 0;
    for (std::size_t k = 1; k <= follow; ++k) {
        const auto c = static_cast<unsigned char>(text[at + k]);
        if (c < 0x80 || c > 0xBF)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // `smallest` refuses overlong forms: E0 80 AF decodes to 0x2F, a '/', which is below 0x800.
    // Without it a separator could be spelled in a way the byte tests miss.
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return follow + 1;
}

// Only the part before the first dot counts, so "con.txt" is reserved, while "COM10" has a
// five-byte stem and is not.
bool isReservedDeviceName(const std::string& part)
{
    std::string stem = part.substr(0, part.find('.'));
    for (char& c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CLOCK$")
        return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0'
           && stem[3] <= '9';
}

bool isSafeRelativePath(const std::string& path)
{
    const std::size_t n = path.size();
    if (n < 1 || n > 1024 || path.front() == '/' || path.back() == '/')
        return false;
    for (std::size_t i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 0x80) {
            // '/' is let through as the separator, and a NUL byte falls under b < 0x20.
            if (b < 0x20 || b == 0x7F || b == '"' || b == '*' || b == ':' || b == '<' || b == '>' || b == '?'
                || b == '\\' || b == '|')
                return false;
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = utf8SequenceAt(path, i, cp);
        if (length == 0)
            return false;
        i += length;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // An empty part comes from "a//b". Refusing a leading dot also refuses "." and "..", so a
        // path that passes cannot climb out of its folder by name.
        if (part.empty() || part.size() > 255 || part.front() == '.' || part.back() == ' ' || part.back() == '.'
            || isReservedDeviceName(part))
            return false;
        if (slash == std::string::npos)
            return true;
        from = slash + 1;
    }
}

bool isSha256Hex(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool isLinkFreeWithin(const juce::File& path, const juce::File& root)
{
    const std::string rootText = root.getFullPathName().toStdString();
    juce::File current = path;
    for (;;) {
        const std::string text = current.getFullPathName().toStdString();
        // Tested before the comparison with root, so root itself must not be a link either. For
        // "/lib/a/b" within "/lib" the entries b, a and lib are all looked at.
        if (isLink(text))
            return false;
        if (text == rootText)
            return true;
        const juce::File parent = current.getParentDirectory();
        // The top of the file system is its own parent; arriving there means root was not an
        // ancestor, and the answer is false.
        if (parent.getFullPathName() == current.getFullPathName())
            return false;
        current = parent;
    }
}

bool noLinkBetween(const std::string& path, const std::string& stopFolder)
{
    const auto parentOf = [](const std::string& p) {
        const std::size_t cut = p.find_last_of("/\\");
        return cut == std::string::npos ? std::string() : p.substr(0, cut);
    };
    const std::string stop = stopFolder.empty() ? parentOf(path) : stopFolder;
    std::string current = path;
    if (current.empty())
        return false;
    for (;;) {
        if (isLink(current))
            return false;
        if (current == stop)
            return true;
        const std::string parent = parentOf(current);
        // Unlike isLinkFreeWithin, running out of parents is a success: a stop folder that is not
        // an ancestor means the whole chain was checked.
        if (parent.empty() || parent == current)
            return true;
        current = parent;
    }
}

std::string sha256FileHex(const std::string& path, std::atomic<bool>* cancel)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    if (cancelled())
        return {};
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return {};
    Sha256 hash;
    std::vector<unsigned char> piece(65536);
    bool failed = false;
    for (;;) {
        // A short read ends the loop both at the end of the file and on an error; ferror tells
        // them apart afterwards. An empty file therefore yields the digest of no bytes, not "".
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), in);
        if (cancelled()) {
            failed = true;
            break;
        }
        hash.update(piece.data(), got);
        if (got < piece.size())
            break;
    }
    // Reading a folder fails here, as does any read error.
    if (std::ferror(in) != 0)
        failed = true;
    // fclose stands first so that the file is closed on the failed and cancelled paths too.
    if (std::fclose(in) != 0 || failed || cancelled())
        return {};
    const auto digest = hash.finish();
    return lowerHex(digest.data(), digest.size());
}

std::string pathText(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// A link whose target is gone still counts as present, since lstat does not follow it.
bool entryExistsAt(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lowerHex(const std::uint8_t* bytes, std::size_t length)
{
    static const char* const hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7".
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

std::string sha256Hex(const std::string& text)
{
    const auto digest = sha256(text.data(), text.size());
    return lowerHex(digest.data(), digest.size());
}

juce::File defaultMorphFolder()
{
    return zemFilesFolder().getChildFile("Morph Files");
}

}  // namespace kv6::core::store
