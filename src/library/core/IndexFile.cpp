/*
 * Encodes library records into one checksummed binary image, decodes such an image back, and reads
 * a file up to a size limit. encodeIndex checks and sizes the records first, then Writer fills a
 * buffer of exactly that size; decodeIndex tests the checksum and head, then pulls the fields
 * through the bounds-checked Reader. Both sides use checkIndexRecord, so what one writes the other
 * accepts. The field order in writeRecord, the order of reads in decodeIndex and the fixed byte
 * counts describe the same layout and must change together.
 */
#include "library/core/IndexFile.h"

#include "runtime/Bytes.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace kv6::lib {
namespace {

constexpr std::uint8_t kIndexMagic[4] = {'K', 'V', 'I', 'X'};
// decodeIndex accepts this version only, so any change to the layout needs a new number; otherwise
// old images would be read with the wrong field order.
constexpr std::uint32_t kVersion = 8;
constexpr std::uint64_t kDescriptorVersion = 2;
// 4 bytes of magic, 4 of version, 8 of descriptor version and 4 of record count.
constexpr std::size_t kIndexHeadBytes = 20;
constexpr std::size_t kIndexTrailerBytes = 4;
// A record and an articulation with empty strings.
constexpr std::size_t kRecordFixedBytes = 573;
// 48 bytes of scalars and the name's length prefix, the rest for the descriptor. recordBytes sizes
// the image with both constants and decodeIndex uses them to limit its reservations, so a new
// field must be added here too.
constexpr std::size_t kArticulationFixedBytes = 504;
constexpr std::size_t kDescriptorBytes = kIndexDescriptorValues * 8;
constexpr std::size_t kMaxStringBytes = 65535;

// What the file keeps of a string: at most its first 65535 bytes.
std::string_view stored(const std::string& s) noexcept
{
    // Sizing, writing and the path comparison all go through this cut. If one of them used the
    // full string, the computed size would no longer match the bytes written.
    return std::string_view(s).substr(0, kMaxStringBytes);
}

bool allFinite(const IndexDescriptor& d) noexcept
{
    return std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); });
}

// The size of the file that holds the record's fingerprints.
std::uint64_t fingerprintFileBytes(const IndexRecord& r) noexcept
{
    return r.measurementPath.empty() ? r.fileSize : r.measurementSize;
}

// The rules for one articulation. Status 0 goes with a fingerprint of 16 to 61440 bytes, status 1
// to 3 with none, and then offset and CRC must be zero. The fingerprint must lie within the file:
// with 1000 bytes and a length of 100, the highest offset is 900.
bool articulationHolds(const IndexArticulation& a, std::uint64_t fileBytes) noexcept
{
    const std::uint32_t length = a.fingerprintLength;
    if (a.status > 3 || !std::isfinite(a.mapX) || !std::isfinite(a.mapY) || !allFinite(a.descriptor))
        return false;
    if (length > kMaxFingerprintBytes || (length >= 1 && length <= 15))
        return false;
    if ((length != 0) != (a.status == 0))
        return false;
    if (length == 0 && (a.fingerprintOffset != 0 || a.fingerprintCrc != 0))
        return false;
    // Subtraction, so that a crafted offset cannot wrap past the test.
    return length <= fileBytes && a.fingerprintOffset <= fileBytes - length;
}

IndexRecordFault sourceFault(const IndexRecord& r) noexcept
{
    // Kind 3 needs a measurementPath and kinds 0 to 2 must not have one. The paths are compared as
    // the file keeps them, because two that differ only after byte 65535 would read back equal and
    // be refused. A record with both paths empty fails as well.
    if (r.sourceKind > 3 || (r.sourceKind == 3) == r.measurementPath.empty()
        || stored(r.measurementPath) == stored(r.path))
        return IndexRecordFault::MeasurementSource;
    return IndexRecordFault::None;
}

// Must give exactly the number of bytes writeRecord produces, since Writer does not check for the
// end of its buffer.
std::size_t recordBytes(const IndexRecord& r) noexcept
{
    std::size_t n = kRecordFixedBytes + stored(r.path).size() + stored(r.name).size() + stored(r.label).size()
                  + stored(r.measurementPath).size();
    for (const IndexArticulation& a : r.articulations)
        n += kArticulationFixedBytes + stored(a.name).size();
    return n;
}

// Writes little-endian fields one after another and moves its pointer along. It knows no end: the
// caller must supply a buffer large enough for everything written.
class Writer {
public:
    explicit Writer(std::uint8_t* at) noexcept : p_(at) {}

    void u8(std::uint8_t v) noexcept { *p_++ = v; }
    void u16(std::uint16_t v) noexcept { core::writeLe16(p_, v), p_ += 2; }
    void u32(std::uint32_t v) noexcept { core::writeLe32(p_, v), p_ += 4; }
    void u64(std::uint64_t v) noexcept { core::writeLe64(p_, v), p_ += 8; }
    void i64(std::int64_t v) noexcept { u64(static_cast<std::uint64_t>(v)); }
    void f64(double v) noexcept { core::writeLeF64(p_, v), p_ += 8; }
    void raw(const void* bytes, std::size_t n) noexcept
    {
        // An empty string view may have a null data pointer, which memcpy must not be given even
        // for zero bytes.
        if (n != 0)
            std::memcpy(p_, bytes, n);
        p_ += n;
    }
    void text(const std::string& s) noexcept
    {
        const std::string_view kept = stored(s);
        // The cast loses nothing, as stored() leaves at most 65535 bytes, the largest value the
        // prefix can hold.
        u16(static_cast<std::uint16_t>(kept.size()));
        raw(kept.data(), kept.size());
    }
    void descriptor(const IndexDescriptor& d) noexcept
    {
        for (const double v : d)
            f64(v);
    }

private:
    std::uint8_t* p_;
};

// The order of these calls is the file format, and decodeIndex reads the same sequence.
// mtimeNanoseconds sits after the measurement fields, away from mtimeSeconds.
void writeRecord(Writer& w, const IndexRecord& r)
{
    w.text(r.path);
    w.text(r.name);
    w.text(r.label);
    w.u8(static_cast<std::uint8_t>(r.drumType));
    w.u8(r.sourceKind);
    w.u8(r.provenance);
    w.u64(r.fileSize);
    w.i64(r.mtimeSeconds);
    w.raw(r.digest.data(), r.digest.size());
    w.text(r.measurementPath);
    w.u64(r.measurementSize);
    w.i64(r.measurementMtimeSeconds);
    w.raw(r.measurementDigest.data(), r.measurementDigest.size());
    w.i64(r.mtimeNanoseconds);
    w.u16(r.dynamicCount);
    w.u16(r.articulationCount);
    w.u16(r.roundRobinCount);
    w.u8(r.hasDescriptor ? 1 : 0);
    w.descriptor(r.descriptor);
    w.f64(r.mapX);
    w.f64(r.mapY);
    w.u32(r.tagBits);
    w.u8(r.kitFlag1 ? 1 : 0);
    w.u16(r.previewCount);
    w.u32(static_cast<std::uint32_t>(r.articulations.size()));
    for (const IndexArticulation& a : r.articulations) {
        w.u64(a.id);
        w.text(a.name);
        w.u8(a.isDefault ? 1 : 0);
        w.u8(a.status);
        w.descriptor(a.descriptor);
        w.f64(a.mapX);
        w.f64(a.mapY);
        w.u32(a.tagBits);
        w.u64(a.fingerprintOffset);
        w.u32(a.fingerprintLength);
        w.u32(a.fingerprintCrc);
    }
}

// Field reads within [position, end). A field that does not fit marks the
// reader short; it and every later field read as zero or empty, in place.
class Reader {
public:
    Reader(const std::uint8_t* image, std::size_t position, std::size_t end) noexcept
        : image_(image), pos_(position), end_(end)
    {
    }

    bool isShort() const noexcept { return short_; }
    std::size_t position() const noexcept { return pos_; }
    std::size_t left() const noexcept { return end_ - pos_; }

    // Every read passes through here. pos_ never goes beyond end_, so the subtraction cannot wrap,
    // and n is compared without adding it to the position. Once short_ is set, even a take of 0
    // returns null, which lets the caller read many fields and test isShort() once.
    const std::uint8_t* take(std::size_t n) noexcept
    {
        if (short_ || n > end_ - pos_) {
            short_ = true;
            return nullptr;
        }
        const std::uint8_t* at = image_ + pos_;
        pos_ += n;
        return at;
    }
    std::uint8_t u8() noexcept
    {
        const std::uint8_t* at = take(1);
        return at != nullptr ? *at : 0;
    }
    std::uint16_t u16() noexcept
    {
        const std::uint8_t* at = take(2);
        return at != nullptr ? core::readLe16(at) : 0;
    }
    std::uint32_t u32() noexcept
    {
        const std::uint8_t* at = take(4);
        return at != nullptr ? core::readLe32(at) : 0;
    }
    std::uint64_t u64() noexcept
    {
        const std::uint8_t* at = take(8);
        return at != nullptr ? core::readLe64(at) : 0;
    }
    std::int64_t i64() noexcept { return static_cast<std::int64_t>(u64()); }
    double f64() noexcept
    {
        const std::uint8_t* at = take(8);
        return at != nullptr ? core::readLeF64(at) : 0.0;
    }
    std::string text()
    {
        // If the length does not fit it reads as 0, and take then still returns null because the
        // reader is already short. A stored length of 0 gives a valid pointer and an empty string.
        const std::uint16_t n = u16();
        const std::uint8_t* at = take(n);
        return at != nullptr ? std::string(reinterpret_cast<const char*>(at), n) : std::string();
    }
    void hash(fmt::Hash16& h) noexcept
    {
        const std::uint8_t* at = take(h.size());
        if (at != nullptr)
            std::memcpy(h.data(), at, h.size());
        else
            h.fill(0);
    }
    void descriptor(IndexDescriptor& d) noexcept
    {
        // Taken as one block, so a descriptor that is cut off becomes all zeros, never half
        // filled.
        const std::uint8_t* at = take(kDescriptorBytes);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = at != nullptr ? core::readLeF64(at + 8 * i) : 0.0;
    }

private:
    const std::uint8_t* image_;
    std::size_t pos_;
    std::size_t end_;
    bool short_ = false;
};

fmt::Error indexError(std::string text)
{
    return fmt::Error(fmt::ErrorCode::ModelInvalid, std::move(text));
}

}  // namespace

// Returns the first fault found, and decodeIndex chooses its error text from it. The count is
// tested before the loops, which bounds the work and the id list to 1024 entries.
IndexRecordFault checkIndexRecord(const IndexRecord& record)
{
    if (const IndexRecordFault fault = sourceFault(record); fault != IndexRecordFault::None)
        return fault;
    const auto& articulations = record.articulations;
    if (articulations.size() > kIndexMaxArticulations)
        return IndexRecordFault::ArticulationCount;
    const std::uint64_t fileBytes = fingerprintFileBytes(record);
    std::size_t defaults = 0;
    for (const IndexArticulation& a : articulations) {
        if (!articulationHolds(a, fileBytes))
            return IndexRecordFault::Articulation;
        defaults += a.isDefault ? 1 : 0;
    }
    // Sorting a copy of the ids puts equal ones side by side, so one pass finds duplicates and the
    // record keeps its order. A single articulation cannot repeat an id and needs no allocation.
    if (articulations.size() > 1) {
        std::vector<std::uint64_t> ids;
        ids.reserve(articulations.size());
        for (const IndexArticulation& a : articulations)
            ids.push_back(a.id);
        std::sort(ids.begin(), ids.end());
        if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
            return IndexRecordFault::Articulation;
    }
    // A record without articulations needs no default; with any, both none and two are refused.
    if (!articulations.empty() && defaults != 1)
        return IndexRecordFault::AmbiguousDefault;
    if (!std::isfinite(record.mapX) || !std::isfinite(record.mapY) || !allFinite(record.descriptor))
        return IndexRecordFault::NonFinite;
    return IndexRecordFault::None;
}

fmt::Bytes encodeIndex(const IndexRecord* records, std::size_t count, std::size_t* leftOut)
{
    // Remembers the verdict of the first pass, so the second pass writes exactly the records whose
    // bytes were counted in total.
    std::vector<std::uint8_t> keep(count, 0);
    std::size_t total = kIndexHeadBytes + kIndexTrailerBytes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Tested ahead of checkIndexRecord, which would report this as a fault and have the record
        // left out. The throw comes before leftOut is set or the image is allocated.
        if (records[i].articulations.size() > kIndexMaxArticulations)
            throw std::invalid_argument("index articulation count exceeds 1024");
        if (checkIndexRecord(records[i]) != IndexRecordFault::None)
            continue;
        keep[i] = 1;
        total += recordBytes(records[i]);
        ++kept;
    }
    if (leftOut != nullptr)
        *leftOut = count - kept;

    fmt::Bytes image(total);
    Writer w(image.data());
    w.raw(kIndexMagic, sizeof kIndexMagic);
    w.u32(kVersion);
    w.u64(kDescriptorVersion);
    // The number of records written, not the number passed in; decodeIndex reads exactly this many
    // and then expects the end.
    w.u32(static_cast<std::uint32_t>(kept));
    for (std::size_t i = 0; i < count; ++i)
        if (keep[i] != 0)
            writeRecord(w, records[i]);
    // Done last, as it covers the head and all records. With no records kept, the image is the
    // 20-byte head plus these 4 bytes.
    core::writeLe32(image.data() + total - kIndexTrailerBytes, fmt::crc32c(image.data(), total - kIndexTrailerBytes));
    return image;
}

fmt::Result<std::vector<IndexRecord>> decodeIndex(const std::uint8_t* image, std::size_t size)
{
    // Refuses fewer than 24 bytes, the size of an image with no records. The unsigned subtractions
    // and fixed-offset reads below depend on it.
    if (size <= kIndexHeadBytes + kIndexTrailerBytes - 1)
        return indexError("index file too small — rebuild");
    if (fmt::crc32c(image, size - kIndexTrailerBytes) != core::readLe32(image + size - kIndexTrailerBytes))
        return indexError("index file crc32c fails — rebuild");
    if (std::memcmp(image, kIndexMagic, sizeof kIndexMagic) != 0)
        return indexError("index file magic mismatch — rebuild");
    if (const std::uint32_t version = core::readLe32(image + 4); version != kVersion)
        return indexError("index file version " + std::to_string(version) + " != 8 — rebuild");
    if (const std::uint64_t version = core::readLe64(image + 8); version != kDescriptorVersion)
        return indexError("index descriptorVersion " + std::to_string(version) + " != 2 — rebuild");
    const std::uint32_t count = core::readLe32(image + 16);

    // The end is set before the checksum, so no field can be read from its bytes.
    Reader in(image, kIndexHeadBytes, size - kIndexTrailerBytes);
    std::vector<IndexRecord> records;
    // Never more than the image can hold, whatever the stored count says.
    records.reserve(std::min<std::size_t>(count, in.left() / kRecordFixedBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
        IndexRecord r;
        r.path = in.text();
        r.name = in.text();
        r.label = in.text();
        r.drumType = static_cast<DrumType>(in.u8());
        r.sourceKind = in.u8();
        r.provenance = in.u8();
        r.fileSize = in.u64();
        r.mtimeSeconds = in.i64();
        in.hash(r.digest);
        r.measurementPath = in.text();
        r.measurementSize = in.u64();
        r.measurementMtimeSeconds = in.i64();
        in.hash(r.measurementDigest);
        r.mtimeNanoseconds = in.i64();
        // Runs before the truncation test: a record cut off inside its path reads both paths as
        // empty and is refused here, with this text.
        if (sourceFault(r) != IndexRecordFault::None)
            return indexError("invalid audio measurement source — rebuild");

        r.dynamicCount = in.u16();
        r.articulationCount = in.u16();
        r.roundRobinCount = in.u16();
        r.hasDescriptor = in.u8() != 0;
        in.descriptor(r.descriptor);
        r.mapX = in.f64();
        r.mapY = in.f64();
        r.tagBits = in.u32();
        r.kitFlag1 = in.u8() != 0;
        r.previewCount = in.u16();
        const std::uint32_t n = in.u32();
        // Must come before n is used, because a short reader has delivered zeros for the missing
        // fields.
        if (in.isShort())
            return indexError("index record " + std::to_string(i) + " truncated — rebuild");
        if (n > kIndexMaxArticulations)
            return indexError("index articulation count " + std::to_string(n) + "; limit 1024");

        // Limited by the bytes that are left: a count of 1000 with 5040 bytes remaining reserves
        // 10 entries.
        r.articulations.reserve(std::min<std::size_t>(n, in.left() / kArticulationFixedBytes));
        bool defaultByteValid = true;
        // Stops at the first articulation that does not fit, so no further entries are added from
        // zeros.
        for (std::uint32_t j = 0; j < n && !in.isShort(); ++j) {
            IndexArticulation& a = r.articulations.emplace_back();
            a.id = in.u64();
            a.name = in.text();
            const std::uint8_t isDefault = in.u8();
            // This byte must be 0 or 1, unlike hasDescriptor and kitFlag1, where any nonzero value
            // reads as true. The result is kept until after the loop, so one bad byte refuses the
            // whole image.
            defaultByteValid = defaultByteValid && isDefault <= 1;
            a.isDefault = isDefault == 1;
            a.status = in.u8();
            in.descriptor(a.descriptor);
            a.mapX = in.f64();
            a.mapY = in.f64();
            a.tagBits = in.u32();
            a.fingerprintOffset = in.u64();
            a.fingerprintLength = in.u32();
            a.fingerprintCrc = in.u32();
        }
        if (in.isShort() || !defaultByteValid)
            return indexError("invalid index articulation aggregate — rebuild");
        // The source and the count have already been tested above, so the default case is left
        // with the articulation rules and repeated ids.
        switch (checkIndexRecord(r)) {
        case IndexRecordFault::None: break;
        case IndexRecordFault::AmbiguousDefault:
            return indexError("index articulation default is ambiguous — rebuild");
        case IndexRecordFault::NonFinite: return indexError("nonfinite index measurements — rebuild");
        default: return indexError("invalid index articulation aggregate — rebuild");
        }
        records.push_back(std::move(r));
    }
    // Catches a stored count lower than the number of records present; their bytes would otherwise
    // be dropped silently.
    if (in.position() != size - kIndexTrailerBytes)
        return indexError("index carries trailing bytes — rebuild");
    return records;
}

fmt::Result<fmt::Bytes> readFileCapped(const std::string& path, std::uint64_t cap)
{
    const core::FileHandle file(std::fopen(path.c_str(), "rbe"));
    if (!file)
        return fmt::Error(fmt::ErrorCode::ReadIo, "cannot open '" + path + "'");
    if (::fseeko(file.get(), 0, SEEK_END) != 0)
        return fmt::Error(fmt::ErrorCode::ReadIo, "cannot size '" + path + "'");
    const off_t end = ::ftello(file.get());
    // ftello reports failure as -1, so the sign is tested before the cast to unsigned. The
    // position must return to the start, or the read would begin at the end.
    if (end < 0 || ::fseeko(file.get(), 0, SEEK_SET) != 0)
        return fmt::Error(fmt::ErrorCode::ReadIo, "cannot size '" + path + "'");
    const auto size = static_cast<std::uint64_t>(end);
    // Refused before the buffer is allocated, so the cap also limits memory use.
    if (size > cap)
        return fmt::Error(fmt::ErrorCode::MetadataPolicyBytes, "cache requires " + std::to_string(size)
                                                                   + " bytes; the current limit is "
                                                                   + std::to_string(cap) + " bytes");
    fmt::Bytes bytes(static_cast<std::size_t>(size));
    // An empty file gives an empty result without a read. A file that shrinks after it was sized
    // gives too few bytes and fails; bytes added after that point are not read.
    if (size != 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return fmt::Error(fmt::ErrorCode::ReadIo, "read failed on '" + path + "'");
    return bytes;
}

}  // namespace kv6::lib
