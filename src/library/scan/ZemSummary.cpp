/*
 * Builds a kit's summary from a few bounded reads, in phases that feed each other. The superblock
 * gives the flags, the file size to check and the directory pointer; the end of MTAD gives the
 * place where SUMM may start; the keys kept from SUMM, with the flags, decide whether the
 * directory is read at all. Up to that decision a failure is an error for signed and unsigned kits
 * alike. After it, a signed kit that fails a directory or signature check is still returned, with
 * the failure stored in its verification. The readers of keys 9, 10 and 11 turn any unexpected
 * shape into an absent value.
 */
#include "library/scan/ZemSummary.h"

#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"
#include "format/Container.h"
#include "format/ErrorCode.h"
#include "format/Metadata.h"
#include "format/ReaderPolicy.h"
#include "format/Signature.h"
#include "library/scan/KitLevels.h"
#include "runtime/Checksums.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace kv6::lib {

namespace {

using fmt::Error;
using fmt::ErrorCode;

constexpr std::uint64_t kHeadBytes = 65536;
// MTAD is parsed from the head buffer alone, with no second read, so this stays below kHeadBytes:
// 65536 - 65444 leaves 92 bytes of the head for everything around the payload.
constexpr std::uint64_t kMtadPayloadLimit = 65444;
// Caps the payload only. SUMM starts behind the superblock and MTAD, so even a permitted one can
// run past the head; readZemSummary then reads the rest separately.
constexpr std::uint64_t kSummCap = 65536;
constexpr std::uint64_t kDirectoryLimit = 67108864;
// Together with kDirectoryLimit this bounds the tail buffer, which runs from the directory to the
// end of the file: at most 67108864 + 67108864 + 47 = 134217775 bytes.
constexpr std::uint64_t kSignatureLimit = 67108864;

// Closes the descriptor on every return path of readZemSummary. Keep it uncopied, since a copy
// would close the same descriptor a second time.
struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Rounds up to the next multiple of 16 and leaves multiples alone: 100 gives 112, 112 stays 112.
std::uint64_t alignUp16(std::uint64_t v) { return (v + 15) & ~std::uint64_t(15); }

// Called once a read has succeeded, so failed reads are not tallied. For PHDM that means after its
// checks have passed as well.
void count(ReadCounters* counters, std::uint64_t bytes)
{
    if (!counters) return;
    counters->first += bytes;
    counters->second += 1;
}

// With duplicate keys the first entry wins and later ones are ignored. The pointer leads into keys
// and is valid only while keys is unchanged.
const fmt::Bytes* firstEntry(const fmt::KeptKeys& keys, std::uint64_t key)
{
    for (const auto& e : keys)
        if (e.key == key) return &e.bytes;
    return nullptr;
}

// NaN and the infinities count as absent, like a value that cannot be read, so they never reach
// the index through these readers.
std::optional<double> finiteFloat(fmt::CborReader& r)
{
    auto v = r.readFloat();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return *v;
}

// Consumes one key. A failed read, a missing key and a different key all give false, so callers
// accept keys in one fixed order only.
bool expectKey(fmt::CborReader& r, std::uint64_t key)
{
    auto k = r.nextMapKey();
    return k && *k && **k == key;
}

std::optional<std::pair<double, double>> readFloatPair(fmt::CborReader& r)
{
    auto n = r.enterArray();
    if (!n || *n != 2) return std::nullopt;
    auto x = finiteFloat(r);
    if (!x) return std::nullopt;
    auto y = finiteFloat(r);
    if (!y) return std::nullopt;
    return std::pair{*x, *y};
}

// Resets the whole verification first, so no publisher name or id survives next to the failure.
// The metadata and whatever else was read before the failure stay in the summary.
void markModified(ZemSummary& s, const Error& e)
{
    s.verification = {};
    s.verification.provenanceKind = 4;
    s.verification.signedFile = 1;
    s.verification.label = fmt::publisherLabel(4, {});
    s.verification.failureCode = e.code;
    s.verification.failureText = e.message;
}

void markUnsigned(ZemSummary& s)
{
    s.verification = {};
    s.verification.provenanceKind = 3;
    s.verification.signedFile = 0;
    s.verification.label = fmt::publisherLabel(3, {});
}

}  // namespace

// pread leaves the file position alone, so the reads are independent of each other and of the
// lseek in readZemSummary. It may return fewer bytes than asked for, hence the loop. After false
// the destination may be partly filled; n = 0 gives true without a read.
bool readFileRange(int fd, std::uint64_t offset, void* destination, std::uint64_t n)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint64_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, std::size_t(n - done), off_t(offset + done));
        // A signal interrupted the call before any data arrived, so the same range is asked for
        // again.
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes, which is a failure just like a read error.
        if (got <= 0) return false;
        done += std::uint64_t(got);
    }
    return true;
}

// Accepts exactly the map {1: loudness, 2: peak}, in that order and both finite. One bad value
// drops the pair, so a caller never sees a loudness without its peak.
std::optional<std::pair<double, double>> readSummaryLevels(const fmt::KeptKeys& keys)
{
    const fmt::Bytes* b = firstEntry(keys, 9);
    if (!b) return std::nullopt;
    fmt::CborReader r(*b);
    auto n = r.enterMap();
    if (!n || *n != 2 || !expectKey(r, 1)) return std::nullopt;
    auto loudness = finiteFloat(r);
    if (!loudness || !expectKey(r, 2)) return std::nullopt;
    auto peak = finiteFloat(r);
    if (!peak) return std::nullopt;
    return std::pair{*loudness, *peak};
}

// The version is passed on without being judged here; deciding whether it is usable is left to the
// caller.
std::optional<ZemStoredDescriptor> readSummaryDescriptor(const fmt::KeptKeys& keys)
{
    const fmt::Bytes* b = firstEntry(keys, 10);
    if (!b) return std::nullopt;
    fmt::CborReader r(*b);
    auto n = r.enterMap();
    if (!n || *n != 2 || !expectKey(r, 1)) return std::nullopt;
    auto version = r.readUnsigned();
    if (!version || !expectKey(r, 2)) return std::nullopt;
    auto count = r.enterArray();
    // A descriptor that is returned therefore has exactly kIndexDescriptorValues values; a shorter
    // or longer list counts as absent.
    if (!count || *count != kIndexDescriptorValues) return std::nullopt;
    ZemStoredDescriptor d;
    d.version = *version;
    d.values.reserve(kIndexDescriptorValues);
    for (std::size_t i = 0; i < kIndexDescriptorValues; ++i) {
        auto v = finiteFloat(r);
        if (!v) return std::nullopt;
        d.values.push_back(*v);
    }
    return d;
}

// Unlike keys 9 and 10 there is no map around the value: the bytes are directly an array of two
// floats.
std::optional<std::pair<double, double>> readSummaryMapPoint(const fmt::KeptKeys& keys)
{
    const fmt::Bytes* b = firstEntry(keys, 11);
    if (!b) return std::nullopt;
    fmt::CborReader r(*b);
    return readFloatPair(r);
}

// The checks run from cheap to costly: the entry alone, then its range, then the bytes. Nothing is
// allocated before length and range are known to be acceptable.
fmt::Result<AncillaryChunk> readAncillaryChunk(int fd, const fmt::DirEntry& entry, std::uint64_t fileSize)
{
    // Comes first because it also keeps the sum for framed below from overflowing.
    if (entry.length > physical::kTableMaxBytes)
        return Error(ErrorCode::ModelInvalid,
                     "ancillary metadata bytes " + std::to_string(entry.length) + "; limit 16777216");
    namespace ck = fmt::chunk;
    // These five types and flagged chunks are refused whatever the directory says, so no caller
    // can fetch sample payload through this function.
    if (entry.flags != 0 || entry.type == ck::DIRC || entry.type == ck::MTAD || entry.type == ck::AUDI ||
        entry.type == ck::SMPL || entry.type == ck::AUDT)
        return Error(ErrorCode::ModelInvalid, "metadata range is not plaintext ancillary");
    // Header, payload and trailer together. In a file of 1000 bytes, a framed length of 100 allows
    // offsets up to 900; 901 is refused.
    const std::uint64_t framed = entry.length + fmt::kChunkFramingBytes;
    // Subtraction keeps a crafted offset from wrapping.
    if (framed > fileSize || entry.offset > fileSize - framed)
        return Error(ErrorCode::ChunkTruncated, "ancillary metadata range outside file");
    fmt::Bytes bytes(framed);
    if (!readFileRange(fd, entry.offset, bytes.data(), framed))
        return Error(ErrorCode::ReadIo, "ancillary metadata read failed");
    auto view = fmt::chunkAt(bytes, 0, physical::kTableMaxBytes, ErrorCode::ModelInvalid);
    if (!view) return std::move(view).error();
    const auto& h = view->header;
    // The chunk repeats what the directory says about it, and both must agree. Otherwise the entry
    // points at some other chunk, even if that chunk is intact in itself.
    if (h.type != entry.type || h.uid != entry.uid || h.flags != entry.flags || h.length != entry.length)
        return Error(ErrorCode::ChunkHeaderDirMismatch, "ancillary metadata differs from directory");
    // Two comparisons: the stored CRC against the directory, and the stored CRC against the bytes.
    // Passing both means the bytes also match the directory.
    if (view->storedCrc != entry.crc32c || !view->crcMatches())
        return Error(ErrorCode::ChunkCrcMismatch, "ancillary metadata checksum mismatch");
    if (fmt::blake2b128(view->crcData, view->crcSize) != entry.hash)
        return Error(ErrorCode::ChunkHashMismatch, "ancillary metadata hash mismatch");
    AncillaryChunk out;
    out.payload.assign(view->payload, view->payload + view->payloadSize);
    // Counted from the start of the file, not of the buffer; readZemSummary hands it to
    // buildArticulations along with the payload.
    out.payloadOffset = entry.offset + fmt::kChunkHeaderBytes;
    out.framedLength = framed;
    return out;
}

// Leaves as early as the kit allows: after the head phases when it is unsigned, has kitFlag1 clear
// and announces no fingerprint table; after the directory when it is unsigned otherwise; after the
// signature when it is signed.
fmt::Result<ZemSummary> readZemSummary(const std::string& path, ReadCounters* counters)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(ErrorCode::ReadIo, "cannot open '" + path + "'");
    FileCloser closer{fd};
    // The size is taken once from the open descriptor, and all later bounds are measured against
    // it.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return Error(ErrorCode::ReadIo, "cannot size '" + path + "'");
    const auto size = std::uint64_t(end);

    // Head phase.
    if (size < fmt::kMinFileBytes)
        return Error(ErrorCode::BadMagic,
                     "file is " + std::to_string(size) + " bytes \xE2\x80\x94 smaller than superblock+footer");
    // A file shorter than 64 KiB is held here completely, so later phases compare with head.size()
    // and not with kHeadBytes.
    fmt::Bytes head(std::min(size, kHeadBytes));
    if (!readFileRange(fd, 0, head.data(), head.size()))
        return Error(ErrorCode::ReadIo, "head read failed on '" + path + "'");
    count(counters, head.size());
    if (!std::equal(fmt::kSuperblockMagic.begin(), fmt::kSuperblockMagic.end(), head.begin()))
        return Error(ErrorCode::BadMagic, "'" + path + "' is not a zem 6 file");
    // The CRC in bytes 60 to 63 covers the 60 bytes before it. It is tested after the magic, so a
    // foreign file is reported as not being a kit, and before any other field is used.
    if (fmt::crc32c(head.data(), 60) != fmt::readLe32(head.data() + 60))
        return Error(ErrorCode::BadSuperblockCrc, "superblock crc32c fails");
    const std::uint16_t major = fmt::readLe16(head.data() + 8);
    if (major != 1) return Error(ErrorCode::BadMagic, "format_major " + std::to_string(major) + " is not 1");
    const std::uint32_t flags = fmt::readLe32(head.data() + 12);
    if (flags > fmt::kSuperblockKnownFlags) return Error(ErrorCode::UnknownSuperblockFlag, "unknown superblock flag bits");
    const std::uint64_t dirOffset = fmt::readLe64(head.data() + 16);
    const std::uint64_t dirLength = fmt::readLe64(head.data() + 24);
    fmt::Hash16 dirHash;
    std::copy_n(head.data() + 32, 16, dirHash.begin());
    const std::uint64_t declared = fmt::readLe64(head.data() + 48);
    // Catches a file that was cut short or has grown before its directory pointer is followed.
    if (declared != size)
        return Error(ErrorCode::FileBytesMismatch, "superblock file_bytes " + std::to_string(declared) +
                                                       " != actual " + std::to_string(size));
    const bool isSigned = (flags & fmt::kSuperblockSigned) != 0;

    ZemSummary s;
    // Bit 1 of the flags: flags of 2 or 3 give 1. A set bit makes the directory phase run even for
    // an unsigned kit.
    s.kitFlag1 = std::uint8_t((flags >> 1) & 1);

    // Metadata phase.
    auto mtad = fmt::chunkAt(head, fmt::kSuperblockBytes, kMtadPayloadLimit, ErrorCode::MtadTooLarge);
    if (!mtad) return std::move(mtad).error();
    if (mtad->header.type != fmt::chunk::MTAD)
        return Error(ErrorCode::ModelInvalid, "first chunk is " + fmt::fourccText(mtad->header.type) + ", not MTAD");
    // Checked before decoding, so damaged bytes show up as a checksum error and not as a confusing
    // decode error.
    if (!mtad->crcMatches()) return Error(ErrorCode::ChunkCrcMismatch, "MTAD crc32c fails");
    auto metadata = fmt::decodeMtad(mtad->payloadView());
    if (!metadata) return std::move(metadata).error();
    s.metadata = std::move(*metadata);

    // Summary phase.
    const std::uint64_t summAt = alignUp16(fmt::kSuperblockBytes + mtad->framedSpan);
    // SUMM is optional. If its header does not fit in the head, or another chunk stands here, the
    // kit simply has no summary. The first comparison keeps the subtraction in the second from
    // wrapping.
    if (summAt <= head.size() && head.size() - summAt >= fmt::kChunkHeaderBytes) {
        auto header = fmt::ChunkHeader::parse(head.data() + summAt);
        if (header && header->type == fmt::chunk::SUMM) {
            if (header->length > kSummCap)
                return Error(ErrorCode::SummTooLarge, "SUMM payload is " + std::to_string(header->length) +
                                                          " bytes; the cap is " + std::to_string(kSummCap));
            const std::uint64_t framed = header->length + fmt::kChunkFramingBytes;
            fmt::Bytes chunkBytes;
            if (framed <= head.size() - summAt) {
                chunkBytes.assign(head.begin() + std::ptrdiff_t(summAt), head.begin() + std::ptrdiff_t(summAt + framed));
            } else {
                if (framed > size - summAt) return Error(ErrorCode::ChunkTruncated, "SUMM chunk extends past the file");
                // Keeps the part already read and fetches only the rest. With SUMM at 60000 and
                // 10000 bytes framed, 5536 come from the head and 4464 are read at offset 65536.
                chunkBytes.assign(head.begin() + std::ptrdiff_t(summAt), head.end());
                const std::uint64_t have = chunkBytes.size();
                chunkBytes.resize(framed);
                if (!readFileRange(fd, head.size(), chunkBytes.data() + have, framed - have))
                    return Error(ErrorCode::ReadIo, "SUMM overhang read failed");
                count(counters, framed - have);
            }
            auto view = fmt::chunkAt(chunkBytes, 0, kSummCap, ErrorCode::SummTooLarge);
            if (!view) return std::move(view).error();
            if (!view->crcMatches()) return Error(ErrorCode::ChunkCrcMismatch, "SUMM crc32c fails");
            auto summ = fmt::decodeSumm(view->payloadView());
            if (!summ) return std::move(summ).error();
            s.summary = std::move(*summ);
            s.summary.present = true;
            s.hasSummary = true;
            // The keys are taken from s.summary because summ was moved from above.
            s.levels = readSummaryLevels(s.summary.kept_keys);
            s.storedDescriptor = readSummaryDescriptor(s.summary.kept_keys);
            s.storedMapPoint = readSummaryMapPoint(s.summary.kept_keys);
        }
    }

    // Directory phase.
    auto announced = physical::readFingerprintTableCount(s.summary.kept_keys);
    // An error here fails a signed kit too. An empty optional means no table was announced, which
    // is also the case for a kit without SUMM as its key list is empty.
    if (!announced) return std::move(announced).error();
    // On this path the directory is not read, so previewCount stays 0 whatever the file holds.
    if (!isSigned && s.kitFlag1 == 0 && !*announced) {
        markUnsigned(s);
        return s;
    }

    fmt::Bytes tail;
    // Declared outside the lambdas because decodePhase fills it and signaturePhase builds the
    // transcript from it.
    fmt::Directory directory;
    // Steps whose failure turns a signed kit into "⚠ MODIFIED" and fails an unsigned one.
    auto directoryPhase = [&]() -> fmt::Result<fmt::Unit> {
        if (dirLength > kDirectoryLimit)
            return Error(ErrorCode::DirPolicyBytes, "this file declares a " + std::to_string(dirLength) +
                                                        "-byte directory; the current limit is " +
                                                        std::to_string(kDirectoryLimit) + " bytes");
        // By subtraction, so a crafted u64 cannot wrap.
        const std::uint64_t usable = size - fmt::kFooterBytes;
        if (dirOffset < fmt::kSuperblockBytes || dirOffset > usable || dirLength > usable - dirOffset)
            return Error(ErrorCode::BadFooter, "directory pointer out of bounds");
        // Everything behind the directory, footer included. The bounds check above keeps it from
        // wrapping.
        const std::uint64_t after = size - dirOffset - dirLength;
        if (after > 47 && after - 47 > kSignatureLimit)
            return Error(ErrorCode::SignaturePolicyBytes, "signature region requires at least " +
                                                              std::to_string(after - 47) +
                                                              " bytes; the current limit is " +
                                                              std::to_string(kSignatureLimit) + " bytes");
        return fmt::success();
    };
    if (auto bounds = directoryPhase(); !bounds) {
        if (!isSigned) return std::move(bounds).error();
        markModified(s, bounds.error());
        return s;
    }
    // Allocated only now that both limits hold. A failed read says nothing about the kit's
    // content, so it is a plain error even for a signed kit.
    tail.resize(size - dirOffset);
    if (!readFileRange(fd, dirOffset, tail.data(), tail.size()))
        return Error(ErrorCode::ReadIo, "tail read failed on '" + path + "'");
    count(counters, tail.size());

    auto decodePhase = [&]() -> fmt::Result<fmt::Unit> {
        auto view = fmt::chunkAt(tail, 0, kDirectoryLimit, ErrorCode::DirPolicyBytes);
        if (!view) return std::move(view).error();
        if (view->header.type != fmt::chunk::DIRC || view->framedSpan != dirLength)
            return Error(ErrorCode::DirHashMismatch, "directory chunk malformed");
        // The expected hash comes from the superblock. Once it matches, the hashes in the entries
        // can be used to check the chunks they list.
        if (fmt::blake2b128(view->crcData, view->crcSize) != dirHash)
            return Error(ErrorCode::DirHashMismatch, "directory does not hash to dir_hash");
        auto dir = fmt::decodeDirectory(view->payloadView(), size, fmt::Zem6ReaderPolicy{});
        if (!dir) return std::move(dir).error();
        directory = std::move(*dir);
        if (*announced) {
            const fmt::DirEntry* table = nullptr;
            // An announced table needs exactly one PHDM entry, with uid 0. A second one or another
            // uid gives 8270, none at all gives 8271.
            for (const auto& e : directory.entries) {
                if (e.type != fmt::chunk::PHDM) continue;
                if (table || e.uid != 0) return Error(ErrorCode::ModelInvalid, fmt::formatErrorCode(8270));
                table = &e;
            }
            if (!table) return Error(ErrorCode::ModelInvalid, fmt::formatErrorCode(8271));
            auto chunk = readAncillaryChunk(fd, *table, size);
            if (!chunk) return std::move(chunk).error();
            count(counters, chunk->framedLength);
            auto articulations = buildArticulations(chunk->payload.data(), chunk->payload.size(), **announced,
                                                    s.metadata, s.summary, chunk->payloadOffset);
            if (!articulations) return std::move(articulations).error();
            s.articulations = std::move(*articulations);
        }
        std::uint64_t previews = 0;
        for (const auto& e : directory.entries)
            if (e.type == fmt::chunk::PRVW) ++previews;
        // Capped because the field has 16 bits: 70000 previews are stored as 65535, where a bare
        // cast would give 4464.
        s.previewCount = std::uint16_t(std::min<std::uint64_t>(previews, 65535));
        return fmt::success();
    };
    if (auto decoded = decodePhase(); !decoded) {
        if (!isSigned) return std::move(decoded).error();
        markModified(s, decoded.error());
        return s;
    }
    if (!isSigned) {
        markUnsigned(s);
        return s;
    }

    // Signature phase: every failure reads as "⚠ MODIFIED".
    auto signaturePhase = [&]() -> fmt::Result<fmt::PublisherVerdict> {
        // The slot starts at the next multiple of 16 after the directory and ends at the footer. A
        // directory that ends at 1000 puts it at 1008.
        const std::uint64_t slotStart = alignUp16(dirOffset + dirLength);
        const std::uint64_t slotEnd = size - fmt::kFooterBytes;
        // Also covers rounding that lands past the footer, where the slot length below would wrap.
        if (slotStart >= slotEnd)
            return Error(ErrorCode::SignMissing, "SIGNED flag set but the signature slot is empty");
        // tail begins at dirOffset, so file offsets are shifted by it. The slot is a view and
        // needs tail to stay alive and unresized.
        const fmt::ByteView slot(tail.data() + (slotStart - dirOffset), slotEnd - slotStart);
        auto payload = fmt::checkSignatureSlot(slot);
        if (!payload) return std::move(payload).error();
        fmt::Zem6Model model;
        model.mtad = s.metadata;
        // Built from the entries just decoded, so the signature is checked against the directory
        // this file has now.
        const fmt::Bytes live = fmt::buildTranscript(directory.entries);
        return fmt::verifyChain(&model, live, &*payload, fmt::builtInRootKey());
    };
    auto verdict = signaturePhase();
    if (!verdict) {
        markModified(s, verdict.error());
        return s;
    }
    // The verification still holds its defaults here, so the failure fields stay untouched for a
    // kit that verifies.
    s.verification.provenanceKind = verdict->publisherClass;
    s.verification.signedFile = 1;
    s.verification.publisherId = std::move(verdict->publisherId);
    s.verification.publisherName = std::move(verdict->publisherName);
    s.verification.label = std::move(verdict->label);
    return s;
}

}  // namespace kv6::lib
