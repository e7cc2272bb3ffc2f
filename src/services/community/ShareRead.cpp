/*
 * Decides whether a kit can be shared and gathers what the share needs from it. readForShare()
 * goes from cheap checks to costly ones: the file itself, its first 64 bytes, the full parse, the
 * sample counts, the cleaning, and last the hash; the first that fails sets the status and ends
 * the read. The cleaning rewrites texts through cleanText() and then searches the raw entries it
 * does not rewrite, where a find refuses the kit.
 */
#include "services/community/ShareRead.h"

#include "format/Container.h"
#include "format/Reader.h"
#include "library/core/Names.h"
#include "runtime/Paths.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreJson.h"
#include "services/telemetry/TelemetryService6.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kv6::core::store::community {

namespace share_read_impl {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLocalByte(unsigned char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}
bool isDomainByte(unsigned char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.'; }

// Tells a path from a name that just has a slash in it: "C:\Kits\a", "/Kits/a" and "~/a" count,
// "Kick/Snare" does not.
bool countsAsPath(const std::string& text)
{
    const std::size_t n = text.size();
    const bool drive = n >= 3 && isAsciiLetter(static_cast<unsigned char>(text[0])) && text[1] == ':' && isSeparator(text[2]);
    return drive || isSeparator(text[0]) || (n >= 2 && text[0] == '~' && text[1] == '/') || containsPrivatePath(text);
}

void removeAddresses(std::string& text)
{
    std::size_t start = 0, end = 0;
    while (findEmailAddress(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), start, end))
        text.erase(start, end - start);
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    const std::size_t first = out.find_first_not_of(' ');
    text = first == std::string::npos ? std::string() : out.substr(first);
}

bool anyPrivate(const fmt::KeptKeys& entries, std::optional<std::uint64_t> skipKey = std::nullopt)
{
    for (const auto& e : entries)
        if ((!skipKey || e.key != *skipKey) && containsPrivatePath(e.bytes.data(), e.bytes.size()))
            return true;
    return false;
}

void cleanOptional(std::vector<CleaningNote>& notes, std::optional<std::string>& text, const char* label, bool nameLike)
{
    if (text)
        cleanText(notes, *text, label, nameLike);
}

bool hasEmail(const std::string& s)
{
    std::size_t a = 0, b = 0;
    return findEmailAddress(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), a, b);
}

}  // namespace share_read_impl
using namespace share_read_impl;

// Folds only the input to lower case, so the needles must be lower case themselves. The length
// sets the end, so a zero byte in binary data does not stop the search.
bool containsPrivatePath(const std::uint8_t* bytes, std::size_t length) noexcept
{
    static constexpr std::array<const char*, 4> needles{"/users/", "\\users\\", "/home/", "documents and settings"};
    for (const char* needle : needles) {
        const std::size_t n = std::strlen(needle);
        // Written as a sum because length - n would wrap for input shorter than the needle.
        for (std::size_t i = 0; i + n <= length; ++i) {
            std::size_t k = 0;
            while (k < n) {
                unsigned char c = bytes[i + k];
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<unsigned char>(c - 'A' + 'a');
                if (c != static_cast<unsigned char>(needle[k]))
                    break;
                ++k;
            }
            if (k == n)
                return true;
        }
    }
    return false;
}

bool findEmailAddress(const std::uint8_t* bytes, std::size_t length, std::size_t& start, std::size_t& end) noexcept
{
    for (std::size_t at = 0; at < length; ++at) {
        if (bytes[at] != '@')
            continue;
        std::size_t from = at;
        while (from > 0 && isLocalByte(bytes[from - 1]))
            --from;
        if (from == at)
            continue;
        std::size_t to = at + 1;
        while (to < length && isDomainByte(bytes[to]))
            ++to;
        while (to > at + 1 && (bytes[to - 1] == '-' || bytes[to - 1] == '.'))
            --to;
        const std::size_t d0 = at + 1;
        if (to == d0 || bytes[d0] == '.')
            continue;
        std::size_t lastDot = std::string::npos;
        for (std::size_t i = d0; i < to; ++i)
            if (bytes[i] == '.')
                lastDot = i;
        if (lastDot == std::string::npos || lastDot == d0 || to - lastDot - 1 < 2)
            continue;
        bool letters = true;
        for (std::size_t i = lastDot + 1; i < to; ++i)
            letters = letters && isAsciiLetter(bytes[i]);
        if (!letters)
            continue;
        start = from;
        end = to;
        return true;
    }
    return false;
}

void addCleaningNote(std::vector<CleaningNote>& notes, const std::string& label, std::uint8_t code)
{
    for (const auto& n : notes)
        if (n.label == label && n.code == code)
            return;
    notes.push_back({label, code});
}

// The path cut comes first and leaves the last part, so "/Users/x/Snare.wav" becomes "Snare.wav"
// and the later steps see only that. A path that ends in a separator becomes empty. Running text
// such as the description is not name-like, because a cut would throw away everything before its
// last slash.
void cleanText(std::vector<CleaningNote>& notes, std::string& text, const char* label, bool nameLike)
{
    if (nameLike && text.find_first_of("/\\") != std::string::npos && countsAsPath(text)) {
        text = text.substr(text.find_last_of("/\\") + 1);
        addCleaningNote(notes, label, 0);
    }
    std::string scrubbed = telem::scrubUserPaths(text.data(), text.size());
    if (scrubbed != text) {
        text = std::move(scrubbed);
        addCleaningNote(notes, label, 0);
    }
    if (hasEmail(text)) {
        removeAddresses(text);
        addCleaningNote(notes, label, 1);
    }
}

// On false the copy's texts are already changed and their notes added; uncleanedArea names the
// first area with a find.
bool cleanForSharing(fmt::Zem6Model& copy, std::vector<CleaningNote>& notes, std::string& uncleanedArea)
{
    fmt::MtadRecord& m = copy.mtad;
    cleanOptional(notes, m.instrument_name, "instrument name", true);
    cleanOptional(notes, m.collection, "collection", true);
    cleanOptional(notes, m.description, "description", false);
    cleanOptional(notes, m.authoring_tool, "authoring tool", true);
    cleanOptional(notes, m.drum_type, "drum type", true);
    for (auto& tag : m.tags)
        cleanText(notes, tag, "tag", true);
    // A tag that was just an address, or a path ending in a separator, is empty by now; empty tags
    // are dropped.
    m.tags.erase(std::remove(m.tags.begin(), m.tags.end(), std::string()), m.tags.end());
    for (auto& e : m.layers)
        cleanOptional(notes, e.name, "layer name", true);
    for (auto& e : m.articulations)
        cleanOptional(notes, e.name, "articulation name", true);
    for (auto& e : m.dynamics)
        cleanOptional(notes, e.name, "dynamic group name", true);
    for (auto& e : copy.samples)
        cleanOptional(notes, e.name, "sample name", true);

    // The header and notes are cleared whether or not they hold anything private. The cleaning
    // note is added only when they did, so the search must come before the clear.
    if (copy.lgcy) {
        fmt::LgcyRecord& l = *copy.lgcy;
        bool privateData = containsPrivatePath(l.source_header.data(), l.source_header.size());
        for (const auto& s : l.notes)
            privateData = privateData || containsPrivatePath(s) || hasEmail(s);
        if (privateData)
            addCleaningNote(notes, "legacy import details", 2);
        l.source_header.clear();
        l.notes.clear();
    }

    const auto fail = [&](const char* area) {
        uncleanedArea = area;
        return false;
    };
    if (anyPrivate(m.kept_keys, fmt::community::kMtadCommunityKey))
        return fail("ZEM details");
    for (const auto& e : m.layers)
        if (anyPrivate(e.kept_keys))
            return fail("layer details");
    for (const auto& e : m.articulations)
        if (anyPrivate(e.kept_keys))
            return fail("articulation details");
    for (const auto& e : m.dynamics)
        if (anyPrivate(e.kept_keys))
            return fail("dynamic group details");
    for (const auto& e : copy.samples)
        if (anyPrivate(e.kept_keys))
            return fail("sample details");
    if (copy.lgcy && anyPrivate(copy.lgcy->kept_keys))
        return fail("legacy import details");
    for (const auto& c : copy.preserved_chunks)
        if (containsPrivatePath(c.payload.data(), c.payload.size()))
            return fail("extra data in the ZEM");
    return true;
}

// Counts rows into a table of dynamic groups by 16 articulations, then sums it per articulation.
// If articulation 1 has 3 rows in group 1 and 5 in group 2, it gets samples 8, groups 2 and
// mostInOneGroup 5. Rows passed over still count in sampleRows.
ShareSummary summarizeForShare(const fmt::Zem6Model& model)
{
    ShareSummary s;
    s.sampleRows = static_cast<std::uint32_t>(model.samples.size());
    const std::size_t groups = model.mtad.dynamics.size();
    // Without groups countedSamples stays 0, which readForShare() reports as NoPlayableSamples.
    if (groups == 0)
        return s;
    std::vector<std::array<std::uint32_t, 16>> table(groups, std::array<std::uint32_t, 16>{});
    for (const auto& row : model.samples) {
        // Both numbers are 1-based and come from the file, so the range checks here and below also
        // keep the table index in bounds.
        if (!row.articulation || *row.articulation < 1 || *row.articulation > 16)
            continue;
        if (!row.band || *row.band < 1 || *row.band > groups)
            continue;
        if (row.aux17.value_or(false))
            continue;
        if (row.layer) {
            const auto& layers = model.mtad.layers;
            const auto it = std::find_if(layers.begin(), layers.end(), [&](const auto& l) { return l.id == *row.layer; });
            if (it != layers.end()) {
                // A layer without a room_channel gets 6, outside 1 to 3, so its rows count; so do
                // rows whose layer id is not in the list.
                const std::uint64_t kind = it->room_channel.value_or(6);
                if (kind >= 1 && kind <= 3)
                    continue;
            }
        }
        ++table[*row.band - 1][*row.articulation - 1];
    }
    for (std::uint64_t id = 1; id <= 16; ++id) {
        ArticulationFacts f;
        f.id = id;
        for (const auto& g : table) {
            const std::uint32_t n = g[id - 1];
            f.samples += n;
            f.groups += n != 0 ? 1 : 0;
            f.mostInOneGroup = std::max(f.mostInOneGroup, n);
        }
        if (f.samples == 0)
            continue;
        // The search goes past an entry with the right id but no name; if none has one, the name
        // stays empty.
        for (const auto& a : model.mtad.articulations)
            if (a.id == id && a.name) {
                f.name = *a.name;
                break;
            }
        s.countedSamples += f.samples;
        s.mostGroups = std::max(s.mostGroups, f.groups);
        s.mostInOneGroup = std::max(s.mostInOneGroup, f.mostInOneGroup);
        s.articulations.push_back(std::move(f));
    }
    s.articulationCount = static_cast<std::uint32_t>(s.articulations.size());
    return s;
}

std::string drumWordFor(const std::optional<std::string>& drumType)
{
    // None has its own word; a type without a case here becomes "kick".
    switch (lib::drumTypeFromName(drumType.value_or(std::string()))) {
    case lib::DrumType::Snare: return "snare";
    case lib::DrumType::Hat: return "hh";
    case lib::DrumType::Tom: return "tom";
    case lib::DrumType::Cymbal: return "cymbal";
    case lib::DrumType::None: return "other";
    default: return "kick";
    }
}

ShareRead readForShare(const std::string& kitPath, std::atomic<bool>* cancel)
{
    ShareRead r;
    const auto done = [&r](ShareReadStatus status) {
        r.status = status;
        return r;
    };
    // One descriptor, opened without following a link, answers every question about
    // the file: a link or folder swapped in between two path calls cannot slip through.
    const int fd = ::open(kitPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // O_NOFOLLOW makes open fail with ELOOP when the last path part is a link, so a link is
    // reported as NotAFile; a denied permission is Unreadable.
    if (fd < 0)
        return done(errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EISDIR ? ShareReadStatus::NotAFile
                                                                                            : ShareReadStatus::Unreadable);
    struct stat st {};
    // O_NONBLOCK lets a named pipe open without waiting for a writer; this check then turns it
    // away, and folders too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return done(ShareReadStatus::NotAFile);
    }
    r.fileBytes = static_cast<std::uint64_t>(st.st_size);
    std::array<std::uint8_t, 64> head{};
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until 64, the end of the file
    // or an error; an interrupted call is repeated.
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The next test needs five bytes. It comes before the superblock so that an older kit, even
    // one shorter than 64 bytes, gets its own status.
    if (got < 5)
        return done(ShareReadStatus::NotAKit);
    if (std::memcmp(head.data(), "Zem_", 4) == 0 && head[4] == 'v')
        return done(ShareReadStatus::OlderFormat);
    if (got < 64 || !fmt::Superblock::parse(head.data()))
        return done(ShareReadStatus::NotAKit);
    if (r.fileBytes > kLargestShareFile)
        return done(ShareReadStatus::TooLarge);

    fmt::Zem6Model model;
    {
        auto file = fmt::Zem6File::open(kitPath, fmt::Zem6ReaderPolicy{});
        if (!file)
            return done(ShareReadStatus::NotAKit);
        struct stat opened {};
        // The reader opens by path: it must have found the file examined above.
        if (::fstat(file.value().fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            return done(ShareReadStatus::Unreadable);
        model = std::move(file.value().model);
    }
    r.summary = summarizeForShare(model);
    if (r.summary.countedSamples == 0)
        return done(ShareReadStatus::NoPlayableSamples);
    r.drumWord = drumWordFor(model.mtad.drum_type);
    // A record that does not decode counts as none, and the read goes on.
    if (auto record = fmt::community::decodeRecord(model.mtad.kept_keys); record && record.value())
        r.communityRecord = *record.value();

    // The cleaning changes its argument, so it gets a second model; only the display name is taken
    // from it here.
    fmt::Zem6Model cleaned = model;
    if (!cleanForSharing(cleaned, r.notes, r.uncleanedArea))
        return done(ShareReadStatus::PrivateDataLeft);
    r.name = cleaned.mtad.instrument_name.value_or(std::string());
    if (r.name.empty()) {
        r.name = pathFileName(kitPath);
        // "Snare.ZEM" becomes "Snare"; the minimum of 5 keeps a file named just ".zem" from ending
        // up with no name.
        if (r.name.size() >= 5 && toLowerAscii(r.name.substr(r.name.size() - 4)) == ".zem")
            r.name.resize(r.name.size() - 4);
    }
    // Last because it reads the whole file; an empty result is reported as Unreadable.
    r.sha256 = sha256FileHex(kitPath, cancel);
    if (r.sha256.empty())
        return done(ShareReadStatus::Unreadable);
    return r;
}

}  // namespace kv6::core::store::community
