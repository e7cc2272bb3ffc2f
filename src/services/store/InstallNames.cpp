/*
 * Turns store identifiers, manifest names and free folder text into file-system names, or refuses
 * them, by string work alone. Staging names map bytes outside a small ASCII set to '_', and the
 * two bounded ones cut only the readable head, so the key or suffix survives. Folder names are
 * edited first and checked afterwards, with a fallback or the pack id standing in for unusable
 * text. manifestFilesAreSafe judges a whole manifest and uses the staging names themselves to find
 * files that would collide. No state is shared, so the functions can be called in any order.
 */
#include "services/store/InstallNames.h"

#include "runtime/Checksums.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"

#include <set>

namespace kv6::core::store {

namespace {

// Works byte by byte, so the length stays the same and a two-byte UTF-8 letter becomes "__".
// Different inputs can meet: "a b" and "a_b" both give "a_b", so a caller that needs unique names
// must add a key or check for duplicates.
std::string safeBytes(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_'
              || c == '.'))
            c = '_';
    return out;
}

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Cuts `text` to at most `bytes` bytes at a character boundary.
std::string cutAtCharacter(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t cut = bytes;
    // text[cut] is the first byte dropped. While it is a continuation byte the cut would split a
    // character, so it moves back; three steps suffice because a UTF-8 character has at most three
    // such bytes. With a limit of 96 and a two-byte letter at 95 and 96, the cut becomes 95.
    for (int back = 0; back < 3 && cut > 0 && isContinuation(static_cast<unsigned char>(text[cut])); ++back)
        --cut;
    return text.substr(0, cut);
}

// A name of at most 255 bytes: its head (before `tail`) is cut when the whole would be longer.
std::string boundedName(const std::string& head, const std::string& tail)
{
    if (head.size() + tail.size() <= kLongestFileName)
        return head + tail;
    // The subtraction needs a tail of at most 255 bytes. The tails passed here take 71 and 16
    // bytes, which leaves 184 or 239 for the head.
    return cutAtCharacter(head, kLongestFileName - tail.size()) + tail;
}

// The length prefix keeps field borders in the hash: "ab", "c" feeds "2:ab1:c" while "a", "bc"
// feeds "1:a2:bc". Without it both would hash the same bytes.
void feedField(Sha256& hash, const std::string& field)
{
    const std::string length = std::to_string(field.size()) + ":";
    hash.update(length.data(), length.size());
    hash.update(field.data(), field.size());
}

bool isSingleFolderName(const std::string& name)
{
    // Also a safe relative path of one component: no hidden name such as ".kv6-install".
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos
           && isSafeRelativePath(name);
}

std::string trimmed(const std::string& text, const char* set)
{
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string stagingName(const PackManifest& manifest, const std::string& text)
{
    return safeBytes(manifest.packId) + "__" + safeBytes(text) + ".part";
}

std::string stagedFileName(const PackManifest& manifest, const ManifestFile& file)
{
    Sha256 hash;
    // Field order, framing and the lower-cased digest all shape the key; changing one of them
    // renames every staged file. Lower-casing lets a manifest that writes the same digest in
    // capitals find the same name.
    for (const std::string& field :
         {manifest.packId, manifest.version, file.name, std::to_string(file.bytes), toLowerAscii(file.sha256)})
        feedField(hash, field);
    const auto digest = hash.finish();
    const std::string key = lowerHex(digest.data(), digest.size());
    // Only the visible part is ever cut (safe bytes are ASCII): the key keeps it unique.
    return boundedName(safeBytes(manifest.packId) + "__" + safeBytes(file.name), "__" + key + ".part");
}

std::string stagingLockName(const PackManifest& manifest)
{
    // Built from the pack id alone, so all versions of a pack share one lock.
    return boundedName(safeBytes(manifest.packId), "__pack.part.lock");
}

// An empty file list passes with a total of 0. On failure totalBytes is left as it was.
bool manifestFilesAreSafe(const PackManifest& manifest, bool hasInstallTarget, std::uint64_t* totalBytes)
{
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (const ManifestFile& f : manifest.files) {
        const std::string& n = f.name;
        // The safety test comes first because it refuses an empty name, which front() and back()
        // could not take. Duplicates are compared as lower-cased staging names, so "Kick.zip"
        // clashes with "kick.zip" and "a b.zip" with "a_b.zip". The total is compared with the
        // room left before adding, since the unsigned sum would otherwise wrap.
        if (!isSafeRelativePath(n) || n.empty() || n.front() == '.' || n.find_first_of("/:\\") != std::string::npos
            || n.find('\0') != std::string::npos || f.bytes == 0 || n.back() == '.' || n.back() == ' '
            || !seen.insert(toLowerAscii(stagingName(manifest, n))).second || total > ~std::uint64_t{0} - f.bytes
            || (hasInstallTarget && !isMorphName(n)))
            return false;
        total += f.bytes;
    }
    if (totalBytes != nullptr)
        *totalBytes = total;
    return true;
}

bool isZipName(const std::string& name)
{
    // Five bytes at least, so a bare ".zip" with nothing before it does not count.
    return name.size() >= 5 && toLowerAscii(name.substr(name.size() - 4)) == ".zip";
}

bool isMorphName(const std::string& name)
{
    return name.size() >= 7 && toLowerAscii(name.substr(name.size() - 6)) == ".morph";
}

bool isCommunityPackId(const std::string& packId)
{
    return packId.size() > 10 && packId.compare(0, 10, "community:") == 0;
}

std::optional<std::string> packFolderName(const std::string& folderText, const std::string& packId)
{
    // Other bytes are dropped, not replaced: "Drums/Rock" becomes "DrumsRock". A result over 96
    // bytes is not cut but gives way to the pack id.
    std::string kept;
    for (const char c : folderText)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view(" &'()+-._").find(c) != std::string_view::npos)
            kept += c;
    kept = trimmed(kept, ". ");
    if (!kept.empty() && kept.size() <= 96)
        return kept;
    if (isSingleFolderName(packId))
        return packId;
    return std::nullopt;
}

std::optional<std::vector<std::string>> communityInstallFolders(const std::string& base, const std::string& folderText,
                                                                const PackManifest& manifest)
{
    std::vector<std::string> parts;
    // Empty parts are kept, so "Drums/" splits into "Drums" and "" and takes the two-part branch
    // below.
    for (std::size_t from = 0;;) {
        const std::size_t slash = folderText.find('/', from);
        parts.push_back(folderText.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    const std::string& id = manifest.packId;
    const std::string communityId = id.size() > 10 ? id.substr(10) : id;
    std::vector<std::string> segments;
    if (parts.size() >= 3) {
        segments = {"community"};
    } else if (parts.size() == 1) {
        segments = {safeFolderComponent(parts[0], "community")};
    } else {
        // The empty fallback marks an unusable second part, which the community id then replaces.
        // With base "/lib", text "Drums/" and id "community:42" the result is "/lib/Drums" and
        // "/lib/Drums/42".
        std::string second = safeFolderComponent(parts[1], std::string());
        if (second.empty()) {
            if (!communityId.empty() && !isSingleFolderName(communityId))
                return std::nullopt;
            second = communityId.empty() ? "collection" : communityId;
        }
        segments = {safeFolderComponent(parts[0], "community"), second};
    }
    std::vector<std::string> out;
    std::string path = base;
    for (const std::string& segment : segments) {
        if (path.empty() || (path.back() != '/' && path.back() != '\\'))
            path += '/';
        path += segment;
        out.push_back(path);
    }
    return out;
}

std::string safeFolderComponent(const std::string& name, const std::string& fallback)
{
    std::string out;
    bool dashed = false;
    for (std::size_t i = 0; i < name.size();) {
        std::uint32_t cp = 0;
        const std::size_t length = utf8SequenceAt(name, i, cp);
        if (length == 0)
            return fallback;
        const bool forbidden = cp < 0x20 || cp == 0x7F || (cp < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos);
        // C1 controls and the bidirectional marks, embeddings and isolates are invisible or
        // reorder the text shown, so they vanish without leaving a dash. They also leave `dashed`
        // alone, so forbidden characters on both sides of one still share a single dash.
        const bool silent = (cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E)
                            || cp == 0x061C || (cp >= 0x2066 && cp <= 0x2069);
        if (forbidden) {
            // A run of forbidden characters gives one dash: "a<>b" becomes "a-b", and "AC/DC:
            // Live" becomes "AC-DC- Live".
            if (!dashed)
                out += '-';
            dashed = true;
        } else if (!silent) {
            out.append(name, i, length);
            dashed = false;
        }
        i += length;
    }
    out = trimmed(out, " -.");
    // The limit counts bytes, not characters. Trimming runs again because the cut can leave a
    // space, dash or dot at the end.
    if (out.size() > 96)
        out = trimmed(cutAtCharacter(out, 96), " -.");
    if (out.empty() || isReservedDeviceName(out) || !isSafeRelativePath(out))
        return fallback;
    return out;
}

}  // namespace kv6::core::store
