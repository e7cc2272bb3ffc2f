#pragma once
// Properties of the store and community clients' readers of what a server or an archive
// maker sends (catalogue, library, manifest and download answers, community answers, the
// community record a kit carries, pack archives unpacked into a library), shared by their
// fuzz targets and the corpus replay test. Each check returns false when a property
// breaks; a refusal is fine.
#include "services/community/CommunityBackend.h"
#include "services/store/InstallFiles.h"
#include "services/store/StoreBackend.h"
#include "services/store/ZipArchive.h"

#include "format/CommunityRecord.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kv6::core::store::fuzz {

// Answers in the order a client asks for them, separated by a line "==". Each is a status
// line (no digits: the request got no answer at all), header lines "Name: value" up to an
// empty line, then the body.
inline std::vector<std::optional<HttpResponse>> scriptedAnswers(std::string_view text)
{
    std::vector<std::optional<HttpResponse>> out;
    while (out.size() < 16) {
        const std::size_t cut = text.find("\n==\n");
        std::string_view one = text.substr(0, cut);
        std::optional<HttpResponse> answer;
        const std::size_t eol = std::min(one.find('\n'), one.size());
        std::string_view statusLine = one.substr(0, eol);
        std::int32_t status = 0;
        bool digits = false;
        for (const char c : statusLine.substr(0, 3))
            if (c >= '0' && c <= '9') {
                status = status * 10 + (c - '0');
                digits = true;
            }
        if (digits) {
            answer.emplace();
            answer->status = status;
            std::string_view rest = eol < one.size() ? one.substr(eol + 1) : std::string_view{};
            while (!rest.empty()) {
                const std::size_t end = std::min(rest.find('\n'), rest.size());
                const std::string_view line = rest.substr(0, end);
                rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
                if (line.empty())
                    break;
                const std::size_t colon = line.find(": ");
                if (colon == std::string_view::npos)
                    continue;
                std::string name = toLowerAscii(std::string(line.substr(0, colon)));
                const std::string value(line.substr(colon + 2));
                if (name == "location")
                    answer->location = value;
                else if (name == "content-range")
                    answer->contentRange = value;
                else if (name == "content-length")
                    answer->contentLength = value;
                else if (name == "content-encoding")
                    answer->contentEncoding = value;
            }
            answer->body.assign(rest.data(), rest.size());
        }
        out.push_back(std::move(answer));
        if (cut == std::string_view::npos)
            break;
        text.remove_prefix(cut + 4);
    }
    return out;
}

// A transport that hands out the scripted answers, a streamed body in pieces of 1000
// bytes after the head check, as the real one does; past the script nothing answers.
class ScriptedTransport final : public StoreTransport {
public:
    explicit ScriptedTransport(std::vector<std::optional<HttpResponse>> a) : answers(std::move(a)) {}
    using StoreTransport::get;
    std::optional<HttpResponse> get(const std::string&, std::uint64_t, std::atomic<bool>*, const HeaderCheck& headerCheck,
                                    const Sink& sink) override
    {
        std::optional<HttpResponse> a = next();
        if (!a)
            return a;
        if (headerCheck && !headerCheck(*a)) {
            a->body.clear();
            return a;
        }
        if (sink) {
            for (std::size_t at = 0; at < a->body.size(); at += 1000)
                if (!sink(a->body.data() + at, std::min<std::size_t>(1000, a->body.size() - at)))
                    return std::nullopt;
            a->body.clear();
        }
        return a;
    }
    std::optional<HttpResponse> postJson(const std::string&, const std::string&, std::atomic<bool>*) override { return next(); }
    std::optional<HttpResponse> putFile(const PutRequest&, const UploadProgress&, std::atomic<bool>*) override
    {
        std::optional<HttpResponse> a = next();
        if (a && a->body.size() > JuceStoreTransport::kPutAnswerKept)
            a->body.resize(JuceStoreTransport::kPutAnswerKept);
        return a;
    }

private:
    std::optional<HttpResponse> next() { return at < answers.size() ? answers[at++] : std::nullopt; }
    std::vector<std::optional<HttpResponse>> answers;
    std::size_t at = 0;
};

inline StoreAddresses fuzzAddresses()
{
    return {"https://store.test", "content.test", "delivery.test"};
}

// A private scratch folder below the temporary folder, emptied for each input.
inline std::filesystem::path freshScratch(const char* name)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

inline bool isHex64(const std::string& s)
{
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A manifest the reader accepted keeps the installer's rules; an included library's
// receipt reads back to the same receipt.
inline bool manifestKeepsItsRules(const std::string& packId, const PackManifest& m)
{
    if (m.packId != packId || m.files.empty())
        return false;
    for (const ManifestFile& f : m.files)
        if (f.bytes == 0 || f.bytes > kLargestCount || !isHex64(f.sha256) || f.name.empty()
            || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..")
            return false;
    if (packId != kIncludedLibraryPackId)
        return m.installedFiles.empty();
    const std::string receipt = writeIncludedReceipt(m);
    JsonValue root;
    PackManifest again;
    return parseJsonObject(receipt, root) && readPackManifest(packId, root, again).ok()
           && writeIncludedReceipt(again) == receipt;
}

// One store operation (the first byte picks it) over the scripted answers of the rest.
inline bool checkStoreAnswerInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2 || size > 262144)
        return true;
    ScriptedTransport transport(scriptedAnswers({reinterpret_cast<const char*>(data) + 2, size - 2}));
    HttpStoreBackend store(transport, fuzzAddresses());
    switch (data[0] % 6) {
    case 0: {
        std::vector<CatalogPack> packs;
        const StoreStatus s = store.fetchPacks(packs, nullptr);
        if (s.ok())
            for (const CatalogPack& p : packs)
                if (p.packId.empty() || p.bytes > kLargestCount)
                    return false;
        return s.kind <= StoreStatus::ChecksumMismatch;
    }
    case 1: {
        std::vector<CatalogLibrary> libraries;
        return store.fetchLibraries(libraries, nullptr).kind <= StoreStatus::ChecksumMismatch;
    }
    case 2: {
        LibraryDetail detail;
        return store.fetchLibraryDetail("lib1", detail, nullptr).kind <= StoreStatus::ChecksumMismatch;
    }
    case 3:
    case 4: {
        const std::string packId = data[0] % 6 == 3 ? "pack1" : kIncludedLibraryPackId;
        PackManifest m;
        const StoreStatus s = store.fetchManifest(packId, m, nullptr);
        return !s.ok() || manifestKeepsItsRules(packId, m);
    }
    default: {
        // A pack file download, fresh or resumed after data[1] % 4 * 10 bytes: whatever the
        // server says, the staged file never grows past the manifest's size, and an Ok
        // download has exactly that size.
        const std::filesystem::path dir = freshScratch("kv6-fuzz-download");
        const std::filesystem::path staged = dir / "Kick.zem.part";
        const std::uint64_t resume = data[1] % 4 * 10;
        if (resume > 0)
            std::ofstream(staged, std::ios::binary) << std::string(resume, 'k');
        const ManifestFile file{"Kick.zem", 40, std::string(64, 'a')};
        const StoreStatus s = store.downloadFile("pack1", file, staged.string(), resume, {}, nullptr);
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::exists(staged, ec) ? std::filesystem::file_size(staged, ec) : 0;
        std::size_t entries = 0;
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
            ++entries;
        return bytes <= file.bytes && entries <= 1 && (!s.ok() || bytes == file.bytes);
    }
    }
}

// One community operation (the first byte picks it) over the scripted answers of the rest,
// signed in as a test account.
inline bool checkCommunityAnswerInput(const std::uint8_t* data, std::size_t size)
{
    using namespace community;
    if (size < 2 || size > 262144)
        return true;
    ScriptedTransport transport(scriptedAnswers({reinterpret_cast<const char*>(data) + 2, size - 2}));
    HttpStoreBackend store(transport, fuzzAddresses());
    store.setIdentity({"system1", "a@b.test", "sig1"});
    HttpCommunityBackend client(transport, store);
    const std::uint8_t arg = data[1];
    CommunityStatus s;
    switch (data[0] % 20) {
    case 0: {
        CatalogQuery q;
        q.ids = arg & 1 ? std::vector<std::string>{"k1", "k2"} : std::vector<std::string>{};
        q.page = arg >> 4;
        CatalogPage page;
        s = client.fetchCatalog(q, page, nullptr);
        break;
    }
    case 1: {
        ZemDetail d;
        s = client.fetchZem("k1", d, nullptr);
        break;
    }
    case 2: {
        CollectionPage c;
        s = client.fetchCollection("c1", c, nullptr);
        break;
    }
    case 3: {
        DownloadItem d;
        s = client.download("k1", d, nullptr);
        if (s.ok() && (d.size > kLargestCommunityFile || d.folder.find("..") != std::string::npos
                       || d.file.find('/') != std::string::npos))
            return false;
        break;
    }
    case 4: {
        CollectionDownload d;
        s = client.downloadCollection("c1", d, nullptr);
        if (s.ok())
            for (const DownloadItem& i : d.items)
                if (i.size > kLargestCommunityFile || i.file.find('/') != std::string::npos)
                    return false;
        break;
    }
    case 5: {
        LikeAnswer a;
        s = client.like("k1", arg & 1, a, nullptr);
        break;
    }
    case 6: {
        RateAnswer a;
        s = client.rate("k1", 1 + arg % 5, a, nullptr);
        if (s.ok() && (a.stars > 5 || !(a.avg >= 0.0 && a.avg <= 5.0)))
            return false;
        break;
    }
    case 7:
        s = client.report("k1", "offensive", "a note", nullptr);
        break;
    case 8: {
        std::string saved;
        s = client.setHandle("drummer", saved, nullptr);
        break;
    }
    case 9: {
        UploadReservation r;
        s = client.reserveUpload({"k1", arg & 1 ? "c1" : ""}, r, nullptr);
        break;
    }
    case 10: {
        UploadTicket t;
        s = client.requestUploadTicket({"u1", 1000, std::string(64, 'a')}, t, nullptr);
        if (s.ok() && t.putUrl.rfind("https://", 0) != 0)
            return false;
        break;
    }
    case 11: {
        UploadCompleteRequest r;
        r.uploadId = "u1";
        r.name = "Kick";
        r.drum = "kick";
        r.descriptor = {0.5f, 0.25f};
        r.descriptorVersion = 1;
        UploadCompleteAnswer a;
        s = client.completeUpload(r, a, nullptr);
        break;
    }
    case 12: {
        ShareStatusRow row;
        s = client.fetchShareStatus("k1", row, nullptr);
        break;
    }
    case 13: {
        std::vector<ShareStatusRow> rows;
        s = client.fetchShareStatuses({"k1", "k2", "k3"}, rows, nullptr);
        break;
    }
    case 14: {
        MineAnswer mine;
        s = client.fetchMine(mine, nullptr);
        break;
    }
    case 15: {
        std::string id;
        CollectionFields f;
        f.name = "Mine";
        f.tags = std::vector<std::string>{"rock"};
        s = client.createCollection(f, id, nullptr);
        break;
    }
    case 16: {
        CollectionFields f;
        f.description = "new text";
        CollectionItem item;
        s = client.updateCollection("c1", f, item, nullptr);
        break;
    }
    case 17: {
        AccountListPage page;
        s = client.fetchAccountList(arg & 1 ? AccountList::Liked : AccountList::Got, 1 + arg % 3, 20, page, nullptr);
        break;
    }
    case 18:
        s = arg & 1 ? client.unshare("k1", nullptr) : client.deleteCollection("c1", nullptr);
        break;
    default: {
        // A kit file fetched from the download answer's address into a staging file.
        const std::filesystem::path dir = freshScratch("kv6-fuzz-community");
        const std::filesystem::path staged = dir / "k1.zem.part";
        DownloadItem item{"k1", 1, "https://content.test/k1.zem", std::string(64, 'a'), 40, "Community", "k1.zem"};
        const StoreStatus f = client.fetchFile(item, staged.string(), 0, {}, nullptr);
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::exists(staged, ec) ? std::filesystem::file_size(staged, ec) : 0;
        return bytes <= item.size && (!f.ok() || bytes == item.size);
    }
    }
    return true;
}

// The community record under MTAD key 27 as a kit's metadata carries it: refused, or a
// record that passes the field rules and encodes to bytes that decode to the same record.
inline bool checkCommunityRecordInput(const std::uint8_t* data, std::size_t size)
{
    namespace c = fmt::community;
    if (size > 65536)
        return true;
    fmt::KeptKeys kept{{c::kMtadCommunityKey, fmt::Bytes(data, data + size)}};
    const auto read = c::decodeRecord(kept);
    if (!read || !read.value())
        return true;
    const c::CommunityRecord& record = *read.value();
    if (!c::checkIdAndHandle(record))
        return false;
    const auto bytes = c::encodeRecord(record);
    if (!bytes)
        return false;
    const auto again = c::decodeRecord(fmt::KeptKeys{{c::kMtadCommunityKey, bytes.value()}});
    return again && again.value() && *again.value() == record && c::encodeRecord(*again.value()).value() == bytes.value();
}

// What a pack archive leaves: every path below `top` as text, links marked.
inline std::set<std::string> treeBelow(const std::filesystem::path& top, bool& linkFound)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec))
            linkFound = true;
        out.insert(std::filesystem::relative(it->path(), top, ec).string());
    }
    return out;
}

// A pack archive unpacked into a library folder. The first byte picks the mode: even, a
// store pack (every member a verified kit, no manifest inventory); odd, the included
// library, whose manifest JSON follows as a 2-byte length and text; with bit 2 also set,
// a 2-byte length and the bytes of a file already at every inventory path (a previous
// version or the user's edit). The archive is the rest. Whatever it holds, the run leaves
// nothing outside the library and its private staging, no link anywhere, and under names
// that differ in more than case only verified kits named in the installed list, or the
// files that were there before.
inline bool checkPackArchiveInput(const std::uint8_t* data, std::size_t size)
{
    namespace fs = std::filesystem;
    if (size < 1 || size > 1048576)
        return true;
    std::size_t at = 1;
    PackManifest manifest;
    if (data[0] & 1) {
        if (size < 3)
            return true;
        const std::size_t length = data[1] | std::size_t{data[2]} << 8;
        if (3 + length > size)
            return true;
        JsonValue root;
        if (!parseJsonObject(std::string(reinterpret_cast<const char*>(data) + 3, length), root)
            || !readPackManifest(kIncludedLibraryPackId, root, manifest).ok())
            return true;
        at = 3 + length;
    }
    std::string prior;
    if ((data[0] & 3) == 3) {
        if (at + 2 > size)
            return true;
        const std::size_t length = data[at] | std::size_t{data[at + 1]} << 8;
        if (at + 2 + length > size)
            return true;
        prior.assign(reinterpret_cast<const char*>(data) + at + 2, length);
        at += 2 + length;
    }
    const fs::path dir = freshScratch("kv6-fuzz-archive");
    const fs::path library = dir / (manifest.packId.empty() ? "Library" : "Zem Files");
    std::error_code ec;
    fs::create_directories(library, ec);
    fs::create_directories(dir / "outside", ec);
    std::ofstream(dir / "outside" / "Tom.zem", std::ios::binary) << "elsewhere";
    if (!prior.empty())
        for (const InstalledFile& f : manifest.installedFiles) {
            fs::create_directories((library / f.relativePath).parent_path(), ec);
            std::ofstream(library / f.relativePath, std::ios::binary) << prior;
        }
    const fs::path archive = dir / "pack.zip";
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data) + at, static_cast<std::streamsize>(size - at));

    std::vector<std::string> installed;
    std::string error;
    InstallReport report;
    const bool ok = extractZipArchive(archive.string(), library.string(), manifest, nullptr, installed, error, &report);

    bool link = false;
    const std::set<std::string> top = treeBelow(dir, link);
    const std::string recovery = "." + library.filename().string() + ".kv6-install";
    for (const std::string& p : top) {
        const std::string first = p.substr(0, p.find('/'));
        if (first != library.filename().string() && first != "outside" && first != "pack.zip" && first != recovery)
            return false;
    }
    std::ifstream tom(dir / "outside" / "Tom.zem", std::ios::binary);
    const std::string tomBytes((std::istreambuf_iterator<char>(tom)), std::istreambuf_iterator<char>());
    if (link || tomBytes != "elsewhere" || top.count("outside") != 1 || top.size() < 3)
        return false;
    std::set<std::string> lowered;
    for (const std::string& p : treeBelow(library, link)) {
        if (p.rfind(".kv6-install", 0) == 0)
            continue;
        const fs::path full = library / p;
        if (fs::is_directory(full, ec))
            continue;
        std::ifstream in(full, std::ios::binary);
        const bool unchanged = !prior.empty() && std::string(std::istreambuf_iterator<char>(in), {}) == prior;
        const bool listed = std::find(installed.begin(), installed.end(), full.string()) != installed.end();
        if (!lowered.insert(toLowerAscii(p)).second || (!unchanged && (!listed || !isVerifiedZem(full.string(), nullptr))))
            return false;
    }
    for (const std::string& path : installed)
        if (path.rfind(library.string() + "/", 0) != 0 || (ok && !fs::is_regular_file(path, ec)))
            return false;
    return !link;
}

}  // namespace kv6::core::store::fuzz
