/*
 * Turns a parsed manifest into a PackManifest, writes the included library's receipt and checks
 * files on disk against a recorded size and hash. readPackManifest fills a local record through
 * the small JSON readers and moves it out only at the end, so a failure leaves the output empty.
 * The same readers serve the catalogue code in StoreBackend.cpp, so changing how they treat a
 * missing or mistyped member changes both.
 */
#include "services/store/PackManifest.h"

#include "services/store/InstallFiles.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreBackend.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace kv6::core::store {

namespace {

StoreStatus malformed(const char* text)
{
    return StoreStatus::make(StoreStatus::Malformed, text);
}

// A JSON number is a double, and above 2^53 - 1 whole numbers are no longer all distinct in one.
// The floor comparison refuses fractions such as 1.5.
bool isWholeCount(const JsonValue& v)
{
    return v.kind == 2 && std::isfinite(v.number) && v.number >= 0.0
           && v.number <= static_cast<double>(kLargestCount) && std::floor(v.number) == v.number;
}

// The "files" table's name rule: a plain name, nothing hidden, no trailing dot or blank.
bool isPlainFileName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.back() == ' ')
        return false;
    // A JSON string can hold a zero byte, at which C file calls would stop, so the name opened
    // would be shorter than the name checked.
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    return true;
}

void appendCount(std::string& out, std::uint64_t n)
{
    out += std::to_string(n);
}

}  // namespace

// A member of another type reads like a missing one. A number under "name" thus becomes an empty
// name, which the callers' checks for empty text then refuse.
std::string jsonStringMember(const JsonValue& value, const char* key, const std::string& fallback)
{
    const JsonValue* m = jsonMember(value, key, std::strlen(key));
    return m != nullptr && m->kind == 3 ? m->text : fallback;
}

bool readByteCount(const JsonValue& value, std::uint64_t& out)
{
    // The presence test has to come first, because readCountField accepts a missing member as 0.
    if (jsonMember(value, "bytes", 5) == nullptr) {
        out = 0;
        return false;
    }
    return readCountField(value, "bytes", out);
}

bool readCountField(const JsonValue& value, const char* key, std::uint64_t& out)
{
    const JsonValue* m = jsonMember(value, key, std::strlen(key));
    if (m == nullptr) {
        out = 0;
        return true;
    }
    if (!isWholeCount(*m))
        return false;
    out = static_cast<std::uint64_t>(m->number);
    return true;
}

StoreStatus readPackManifest(const std::string& packId, const JsonValue& root, PackManifest& out)
{
    out = PackManifest{};
    PackManifest m;
    m.packId = jsonStringMember(root, "packId");
    if (!readInstallTarget(root, m.installTarget))
        return malformed("manifest install target");
    m.folder = jsonStringMember(root, "folder");
    const JsonValue* files = jsonMember(root, "files", 5);
    // The manifest must repeat the requested id, so an answer for another pack is refused. An
    // empty file list is refused too.
    if (m.packId != packId || files == nullptr || files->kind != 4 || files->items.empty())
        return malformed("manifest shape");
    for (const JsonValue& element : files->items) {
        ManifestFile f;
        f.name = jsonStringMember(element, "name");
        if (element.kind != 5 || !readByteCount(element, f.bytes) || f.bytes == 0)
            return malformed("manifest byte count");
        f.sha256 = jsonStringMember(element, "sha256");
        if (!isPlainFileName(f.name) || !isSha256Hex(f.sha256))
            return malformed("manifest file entry");
        m.files.push_back(std::move(f));
    }
    m.version = jsonStringMember(root, "version");
    const JsonValue* inventory = jsonMember(root, "installedFiles", 14);
    // An ordinary pack ends here with its folder and version as received. An inventory on such a
    // pack is an error and is not just ignored.
    if (packId != kIncludedLibraryPackId) {
        if (inventory != nullptr)
            return malformed("installed inventory is reserved for the included library");
        out = std::move(m);
        return StoreStatus::make(StoreStatus::Ok);
    }
    if (m.folder != "Zem Files" || m.version.empty() || m.version.size() > 128 || !m.installTarget.empty()
        || inventory == nullptr || inventory->kind != 4 || inventory->items.empty() || inventory->items.size() > 10000)
        return malformed("included library manifest shape");
    std::set<std::string> seenPaths;
    std::uint64_t total = 0;
    for (const JsonValue& element : inventory->items) {
        InstalledFile f;
        f.relativePath = jsonStringMember(element, "relativePath");
        f.sha256 = jsonStringMember(element, "sha256");
        // Duplicates are found on the lowered path, so "Kick.zem" and "kick.ZEM" collide, while
        // the record keeps the spelling received.
        const std::string lower = toLowerAscii(f.relativePath);
        const bool kitName = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".zem") == 0;
        // The order matters: readByteCount must fill f.bytes before the overflow test uses it.
        // That test subtracts so that it cannot wrap itself. With every size at 2^53 - 1, 2048
        // entries bring the total to 2^64 - 2048, and the next is refused because the total
        // exceeds 2^64 - 2^53.
        if (!isSafeRelativePath(f.relativePath) || !kitName || !seenPaths.insert(lower).second
            || !isSha256Hex(f.sha256) || !readByteCount(element, f.bytes) || f.bytes == 0
            || total > ~std::uint64_t{0} - f.bytes)
            return malformed("included library inventory entry");
        if (const JsonValue* previous = jsonMember(element, "previousVersions", 16)) {
            if (previous->kind != 4 || previous->items.size() > 8)
                return malformed("included library predecessor list");
            // The set starts with the current hash, so a predecessor may repeat neither the
            // current version nor another predecessor. All hashes are lowered first, or a change
            // of case would slip through as a new one.
            std::set<std::string> hashes{toLowerAscii(f.sha256)};
            for (const JsonValue& p : previous->items) {
                PreviousVersion v;
                v.sha256 = toLowerAscii(jsonStringMember(p, "sha256"));
                if (!readByteCount(p, v.bytes) || v.bytes == 0 || !isSha256Hex(v.sha256) || !hashes.insert(v.sha256).second)
                    return malformed("included library predecessor entry");
                f.previousVersions.push_back(std::move(v));
            }
        }
        total += f.bytes;
        m.installedFiles.push_back(std::move(f));
    }
    out = std::move(m);
    return StoreStatus::make(StoreStatus::Ok);
}

// The member order is fixed and the text is compared byte for byte, so reordering or adding a
// member makes receipts written before differ. Hashes of current files keep the case received,
// which also counts in that comparison.
std::string writeIncludedReceipt(const PackManifest& m)
{
    std::string out = "{\"packId\":" + jsonQuote(m.packId) + ",\"folder\":" + jsonQuote(m.folder)
                      + ",\"version\":" + jsonQuote(m.version) + ",\"files\":[";
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        if (i > 0)
            out += ',';
        out += "{\"name\":" + jsonQuote(m.files[i].name) + ",\"bytes\":";
        appendCount(out, m.files[i].bytes);
        out += ",\"sha256\":" + jsonQuote(m.files[i].sha256) + "}";
    }
    out += "],\"installedFiles\":[";
    for (std::size_t i = 0; i < m.installedFiles.size(); ++i) {
        const InstalledFile& f = m.installedFiles[i];
        if (i > 0)
            out += ',';
        out += "{\"relativePath\":" + jsonQuote(f.relativePath) + ",\"bytes\":";
        appendCount(out, f.bytes);
        out += ",\"sha256\":" + jsonQuote(f.sha256);
        // The member is left out when there are no predecessors; an empty array would change the
        // text.
        if (!f.previousVersions.empty()) {
            out += ",\"previousVersions\":[";
            for (std::size_t k = 0; k < f.previousVersions.size(); ++k) {
                if (k > 0)
                    out += ',';
                out += "{\"bytes\":";
                appendCount(out, f.previousVersions[k].bytes);
                out += ",\"sha256\":" + jsonQuote(f.previousVersions[k].sha256) + "}";
            }
            out += ']';
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// Runs the cheap checks first: links, then size, then the hash over the whole file, then the deep
// check. False can also mean cancelled, so a caller that must tell the two apart has to look at
// its own flag.
bool verifyInstalledFile(const std::string& path, std::uint64_t bytes, const std::string& sha256,
                         std::atomic<bool>* cancel, bool deep, const std::string& root)
{
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_acquire); };
    if (cancelled() || !noLinkBetween(path, root))
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes)
        return false;
    const std::string digest = sha256FileHex(path, cancel);
    // An empty digest is refused by itself, since it would otherwise equal an empty expected hash.
    if (digest.empty() || digest != toLowerAscii(sha256))
        return false;
    if (deep && !isVerifiedZem(path, cancel))
        return false;
    // Hashing can take long, so the path is tested again for a link put in place meanwhile.
    return !cancelled() && noLinkBetween(path, root);
}

std::string readWholeFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || st.st_size < 1
        || st.st_size > 8388608)
        return {};
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return {};
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    // The size comes from the earlier lstat. A short read shows that the file shrank, and the
    // extra fgetc that it grew; ferror tells a real end from a read error.
    const bool whole = std::fread(out.data(), 1, out.size(), in) == out.size() && std::fgetc(in) == EOF
                       && std::ferror(in) == 0;
    std::fclose(in);
    return whole ? out : std::string();
}

}  // namespace kv6::core::store
