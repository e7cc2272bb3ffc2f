/*
 * Opens a chunked container file, finds and proves its directory, loads the metadata into a model
 * and judges the signature. open tries the superblock's pointer, then the footer's, then a scan of
 * the whole file, and reports the highest-ranked error if all fail. Whole-chunk reads go through
 * wholeChunkSpan for bounds and readAndProve for CRC and hash, while a payload can also be located
 * by its header alone and then streamed with readPayload. Reads use pread at explicit offsets, so
 * they share no file position.
 */
#include "format/Reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "format/Metadata.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {

using detail::dec;

namespace {

constexpr std::uint64_t kFirstWindow = 65536;
// Doubles as a marker: KeptFailure compares its message with this text to tell that no failure has
// been offered yet.
const char* const kNoCandidate = "no directory candidate";

// The header read from the file must name the entry's chunk exactly.
Result<Unit> headerMatches(const ChunkHeader& h, const DirEntry& e) {
    if (h.type == e.type && h.uid == e.uid && h.length == e.length && h.flags == e.flags) return Unit{};
    return Error(ErrorCode::ChunkHeaderDirMismatch, "chunk header at offset " + dec(e.offset) +
                                                        " disagrees with its DIRC entry ('" + fourccText(e.type) +
                                                        "' uid " + dec(e.uid) + ")");
}

bool recognised(std::uint32_t type) { return isDefinedChunkType(type); }

// A higher rank replaces a lower one in KeptFailure. Limits on the directory rank highest, so a
// caller learns that a policy stopped the search even if later candidates fail for other reasons.
int rankOf(ErrorCode c) {
    switch (c) {
        case ErrorCode::DirPolicyEntries:
        case ErrorCode::DirPolicyBytes: return 4;
        case ErrorCode::LengthOverflow: return 3;
        case ErrorCode::DirHashMismatch: return 2;
        default: return 1;
    }
}

// Keeps the most telling failure met while looking for a directory.
struct KeptFailure {
    Error error{ErrorCode::DirectoryUnrecoverable, kNoCandidate};

    void offer(Error e) {
        const bool starting = error.code == ErrorCode::DirectoryUnrecoverable && error.message == kNoCandidate;
        // The first failure is taken whatever its rank; later ones need a strictly higher rank, so
        // a tie keeps the earlier. A CRC mismatch (1) gives way to a hash mismatch (2), which then
        // outlasts a read error (1).
        if (starting || rankOf(e.code) > rankOf(error.code)) error = std::move(e);
    }
};

struct Attempt {
    Result<Directory> directory = Error();
    bool verified = false;  // the DIRC chunk was proven; a decoding failure is then final
};

// Folds an OS error and a short read into one ReadIo error with the caller's text, for places
// where the difference does not matter.
Result<Unit> readExact(int fd, std::uint8_t* buf, std::uint64_t count, std::uint64_t offset, const char* failure) {
    auto r = readFully(fd, buf, count, offset);
    if (!r || !*r) return Error(ErrorCode::ReadIo, failure);
    return Unit{};
}

// Checks one candidate location from cheap to costly: declared length, bounds, framing, CRC, then
// the hash stored in the superblock. The hash applies whichever pointer led here, so the footer
// can supply another location but not another directory.
Attempt tryDirectoryAt(const Zem6File& f, std::uint64_t offset, std::uint64_t length) {
    Attempt a;
    const auto& policy = f.policy;
    // Tested before the buffer is allocated, since the length is just a number read from the file.
    if (length > policy.max_dir_bytes) {
        a.directory = Error(ErrorCode::DirPolicyBytes, "this file declares a " + dec(length) +
                                                           "-byte directory; the current limit is " +
                                                           dec(policy.max_dir_bytes) + " bytes");
        return a;
    }
    if (length <= kChunkFramingBytes) {
        a.directory = Error(ErrorCode::DirectoryUnrecoverable, "directory pointer declares only " + dec(length) + " bytes");
        return a;
    }
    // Cannot wrap, because open has already refused files smaller than superblock plus footer.
    const std::uint64_t regionEnd = f.size - kFooterBytes;
    // Compares by subtraction, so a huge offset plus length cannot overflow into range. With
    // regionEnd 968 and length 200, the last offset that passes is 768.
    if (offset < kSuperblockBytes || regionEnd < length || regionEnd - length < offset) {
        a.directory = Error(ErrorCode::DirEntryOutOfBounds, "directory pointer [" + dec(offset) + "," +
                                                                dec(offset + length) + ") lies outside the chunk region");
        return a;
    }
    Bytes buf(length);
    if (auto ok = readExact(f.fd, buf.data(), length, offset, "directory read failed"); !ok) {
        a.directory = std::move(ok).error();
        return a;
    }
    auto h = ChunkHeader::parse(buf.data());
    if (!h) {
        a.directory = std::move(h).error();
        return a;
    }
    // The pointer's length must equal the header's payload length plus framing. This also ties
    // h->length to the size of buf, which the reads below rely on.
    if (h->type != chunk::DIRC || length != h->length + kChunkFramingBytes) {
        a.directory = Error(ErrorCode::DirectoryUnrecoverable, "directory pointer does not frame a DIRC chunk");
        return a;
    }
    // CRC and hash cover the same bytes, header plus payload; the CRC trailer follows directly
    // after them.
    const std::uint64_t covered = kChunkHeaderBytes + h->length;
    if (crc32c(buf.data(), covered) != readLe32(buf.data() + covered)) {
        a.directory = Error(ErrorCode::ChunkCrcMismatch, "DIRC chunk fails its crc32c");
        return a;
    }
    if (blake2b128(buf.data(), covered) != f.superblock.dir_hash) {
        a.directory = Error(ErrorCode::DirHashMismatch, "located DIRC does not hash to the superblock dir_hash");
        return a;
    }
    // Set before decoding on purpose: bytes that match the superblock hash are the intended
    // directory, so if they do not decode, open gives up instead of trying another location.
    a.verified = true;
    a.directory = decodeDirectory(ByteView(buf.data() + kChunkHeaderBytes, h->length), f.size, policy);
    return a;
}

// Rounds up to the next chunk boundary and leaves aligned values alone; with an alignment of 8, 21
// would become 24 and 24 would stay.
std::uint64_t alignUp(std::uint64_t v) {
    return v % kChunkAlignment == 0 ? v : v + (kChunkAlignment - v % kChunkAlignment);
}

}  // namespace

// Gives true when all count bytes arrived, false when the file ended first, and an error when the
// OS failed. A count of 0 is true without a read.
Result<bool> readFully(int fd, std::uint8_t* buffer, std::uint64_t count, std::uint64_t offset) {
    std::uint64_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop goes on from done. Requests are
        // capped at 1 GiB, which keeps the result well inside ssize_t.
        const std::uint64_t want = std::min<std::uint64_t>(count - done, std::uint64_t(1) << 30);
        const ssize_t n = ::pread(fd, buffer + done, want, off_t(offset + done));
        if (n < 0) {
            // A signal interrupted the call before it moved any data, so the same range is asked
            // for again.
            if (errno == EINTR) continue;
            return Error(ErrorCode::ReadIo, "OS read failure");
        }
        if (n == 0) return false;
        done += std::uint64_t(n);
    }
    return true;
}

Result<std::uint32_t> readPayload(const PayloadRange& range, std::uint64_t position, std::uint8_t* buffer,
                                  std::uint64_t count) {
    // Reading at or past the end is not an error but gives 0 bytes. The test also keeps
    // range.length - position below from wrapping.
    if (position >= range.length) return std::uint32_t(0);
    // Clips to what is left of the payload: length 1000, position 900 and count 500 give 100. The
    // last bound makes the total fit the 32-bit result, so a larger request comes back partly
    // filled.
    const std::uint64_t want = std::min<std::uint64_t>({count, range.length - position, 0xFFFFFFFFull});
    std::uint64_t done = 0;
    while (done < want) {
        const ssize_t n = ::pread(range.fd, buffer + done, want - done, off_t(range.offset + position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(ErrorCode::ReadIo, "OS read failure inside a chunk payload");
        }
        // The request was already clipped to the payload, so an end of file here means the file is
        // shorter than its directory says.
        if (n == 0)
            return Error(ErrorCode::ChunkTruncated, "payload read came up short \xE2\x80\x94 the file shrank under us");
        done += std::uint64_t(n);
    }
    return std::uint32_t(done);
}

Zem6File::Zem6File(Zem6File&& o) noexcept
    : fd(std::exchange(o.fd, -1)),
      size(std::exchange(o.size, 0)),
      superblock(o.superblock),
      directory_source(o.directory_source),
      directory(std::move(o.directory)),
      index(std::move(o.index)),
      model(std::move(o.model)),
      warnings(std::move(o.warnings)),
      publisher(std::move(o.publisher)),
      policy(o.policy) {
    // The descriptor was exchanged for -1 above, so this closes nothing and merely empties the
    // containers left in o.
    o.close();
}

Zem6File& Zem6File::operator=(Zem6File&& o) noexcept {
    // Without this test, self-assignment would close the descriptor and clear the data it is about
    // to take over.
    if (this == &o) return *this;
    // Releases the descriptor held so far; overwriting fd first would leak it.
    close();
    fd = std::exchange(o.fd, -1);
    size = std::exchange(o.size, 0);
    superblock = o.superblock;
    directory_source = o.directory_source;
    directory = std::move(o.directory);
    index = std::move(o.index);
    model = std::move(o.model);
    warnings = std::move(o.warnings);
    publisher = std::move(o.publisher);
    policy = o.policy;
    o.close();
    return *this;
}

// May be called repeatedly, since fd becomes -1 after the first time. size, superblock,
// directory_source and policy keep their values.
void Zem6File::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    directory = {};
    index = {};
    model = {};
    warnings = {};
    publisher = {};
}

const DirEntry* Zem6File::findChunk(std::uint32_t type, std::uint64_t uid) const {
    return findEntry(directory, index, type, uid);
}

namespace {

// The framed span of a whole-chunk read of the entry, when it lies inside the file and
// within the policy.
Result<std::uint64_t> wholeChunkSpan(const DirEntry& e, std::uint64_t size, const Zem6ReaderPolicy& policy) {
    // The order of these tests matters: each subtraction is reached after an earlier test has
    // shown that it cannot wrap. Once they pass, length plus framing lies inside the file and the
    // sum below cannot overflow.
    if (size < kFooterBytes || e.offset < kSuperblockBytes || size - kFooterBytes < e.offset ||
        size - kFooterBytes - e.offset < kChunkFramingBytes || size - kFooterBytes - e.offset - kChunkFramingBytes < e.length)
        return Error(ErrorCode::ChunkTruncated, "whole-chunk read lies outside the file");
    const std::uint64_t span = e.length + kChunkFramingBytes;
    // Checked here so that both whole-chunk readers refuse an oversized chunk before they make
    // room for it.
    if (span > policy.max_chunk_read_bytes)
        return Error(ErrorCode::ChunkReadPolicyBytes, "whole-chunk read requires " + dec(span) +
                                                          " bytes; the current limit is " +
                                                          dec(policy.max_chunk_read_bytes) + " bytes");
    return span;
}

// Reads the entry's framed chunk into buf (span bytes) and proves it: header, CRC-32C
// trailer, content hash and the directory's CRC.
Result<Unit> readAndProve(int fd, const DirEntry& e, std::uint8_t* buf, std::uint64_t span) {
    auto filled = readFully(fd, buf, span, e.offset);
    if (!filled) return std::move(filled).error();
    if (!*filled)
        return Error(ErrorCode::ChunkTruncated,
                     "chunk '" + fourccText(e.type) + "' read came up short of its " + dec(span) + "-byte span");
    auto h = ChunkHeader::parse(buf);
    if (!h) return std::move(h).error();
    // Comes before the checksums, so that an entry pointing at a different chunk is reported as a
    // header mismatch and not as damaged data.
    if (auto same = headerMatches(*h, e); !same) return same;
    const std::uint64_t covered = kChunkHeaderBytes + e.length;
    const std::uint32_t trailer = readLe32(buf + covered);
    if (crc32c(buf, covered) != trailer)
        return Error(ErrorCode::ChunkCrcMismatch,
                     "chunk '" + fourccText(e.type) + "' uid " + dec(e.uid) + " fails its crc32c trailer");
    // The CRC compares the chunk with its own trailer; this hash compares it with the directory
    // entry, so a different chunk with a valid CRC still fails.
    if (blake2b128(buf, covered) != e.hash)
        return Error(ErrorCode::ChunkHashMismatch, "chunk '" + fourccText(e.type) + "' uid " + dec(e.uid) +
                                                       " fails its DIRC BLAKE2b-128 content hash");
    // By now the chunk agrees with its trailer and with the entry's hash, so a difference here
    // concerns the entry's own CRC field.
    if (trailer != e.crc32c)
        return Error(ErrorCode::ChunkHeaderDirMismatch,
                     "DIRC crc32c disagrees with the chunk trailer for '" + fourccText(e.type) + "' uid " + dec(e.uid));
    return Unit{};
}

}  // namespace

// Grows when needed and never shrinks, so one buffer can serve many chunks. Growing discards the
// old contents and invalidates pointers handed out earlier.
std::uint8_t* ChunkBuffer::room(std::uint64_t bytes) {
    if (bytes > capacity_) {
        // The old block is freed before the new one is requested, so the two are not held
        // together. Capacity drops to 0 first: if new throws, the object is left consistently
        // empty.
        bytes_.reset();
        capacity_ = 0;
        bytes_.reset(new std::uint8_t[std::size_t(bytes)]);  // left uninitialised: every byte handed out is read
        capacity_ = bytes;
    }
    return bytes_.get();
}

// Returns the payload alone, though the whole frame must be read because CRC and hash also cover
// the header.
Result<Bytes> Zem6File::readChunk(const DirEntry& e) const {
    auto span = wholeChunkSpan(e, size, policy);
    if (!span) return std::move(span).error();
    return guardAllocation("read zem chunk", "zem chunk", [&]() -> Result<Bytes> {
        Bytes buf(*span);
        if (auto proven = readAndProve(fd, e, buf.data(), *span); !proven) return std::move(proven).error();
        // Moves the payload down over the header in the same buffer; std::copy allows this overlap
        // because the destination starts before the source. The resize then cuts off the trailer.
        std::copy(buf.begin() + kChunkHeaderBytes, buf.begin() + std::ptrdiff_t(kChunkHeaderBytes + e.length),
                  buf.begin());
        buf.resize(e.length);
        return buf;
    });
}

// Same proof as readChunk, but without the move: the view covers header, payload and trailer
// inside the caller's buffer. It holds until that buffer is reused for another chunk or destroyed.
Result<ByteView> Zem6File::readFramedChunk(const DirEntry& e, ChunkBuffer& buffer) const {
    auto span = wholeChunkSpan(e, size, policy);
    if (!span) return std::move(span).error();
    return guardAllocation("read zem chunk", "zem chunk", [&]() -> Result<ByteView> {
        std::uint8_t* buf = buffer.room(*span);
        if (auto proven = readAndProve(fd, e, buf, *span); !proven) return std::move(proven).error();
        return ByteView(buf, std::size_t(*span));
    });
}

// Compares just the header with the entry and reads no payload byte, so neither CRC nor content
// hash is computed. The range carries this file's descriptor, so the file must stay open while
// readPayload uses it.
Result<PayloadRange> Zem6File::checkChunkHeader(const DirEntry& e) const {
    std::uint8_t raw[kChunkHeaderBytes];
    auto filled = readFully(fd, raw, sizeof raw, e.offset);
    if (!filled) return std::move(filled).error();
    if (!*filled) return Error(ErrorCode::ChunkTruncated, "chunk header read came up short at offset " + dec(e.offset));
    auto h = ChunkHeader::parse(raw);
    if (!h) return std::move(h).error();
    if (auto same = headerMatches(*h, e); !same) return std::move(same).error();
    return PayloadRange{fd, e.offset + kChunkHeaderBytes, e.length};
}

// Needs directory and index in place, because chunks are found through them. MTAD is decoded
// first, since its head_bytes and next_uid are used by the later steps, and validateModel runs
// last on the complete model.
Result<Unit> Zem6File::loadModel() {
    const DirEntry* mtadEntry = findChunk(chunk::MTAD, 0);
    if (!mtadEntry) return Error(ErrorCode::ModelInvalid, "MTAD chunk missing");
    if (mtadEntry->offset != kSuperblockBytes)
        return Error(ErrorCode::ModelInvalid,
                     "MTAD must be the first chunk (at offset 64; found at " + dec(mtadEntry->offset) + ")");
    // The 92 bytes are the superblock plus the framing around MTAD. The longest payload that
    // passes is 65444, which ends exactly at byte 65536.
    if (mtadEntry->length > kFirstWindow - 92)
        return Error(ErrorCode::MtadTooLarge, "superblock+MTAD end at byte " + dec(mtadEntry->length + 92) +
                                                  " \xE2\x80\x94 past the first 65536 bytes (the two-step range read law)");
    {
        auto bytes = readChunk(*mtadEntry);
        if (!bytes) return std::move(bytes).error();
        auto mtad = decodeMtad(*bytes);
        if (!mtad) return std::move(mtad).error();
        model.mtad = std::move(*mtad);
    }
    // SUMM, PEAK and LGCY may be absent, which leaves their model fields as they were; a chunk
    // that is present but does not decode fails the load.
    if (const DirEntry* e = findChunk(chunk::SUMM, 0)) {
        // The entry's length is tested before the chunk is read.
        if (e->length > kMaxSummBytes)
            return Error(ErrorCode::SummTooLarge, "SUMM payload is " + dec(e->length) + " bytes; the hard cap is 65536");
        auto bytes = readChunk(*e);
        if (!bytes) return std::move(bytes).error();
        auto summ = decodeSumm(*bytes);
        if (!summ) return std::move(summ).error();
        model.summ = std::move(*summ);
    }
    {
        const DirEntry* e = findChunk(chunk::SMPL, 0);
        if (!e) return Error(ErrorCode::ModelInvalid, "SMPL chunk missing");
        auto bytes = readChunk(*e);
        if (!bytes) return std::move(bytes).error();
        auto rows = decodeSmpl(*bytes);
        if (!rows) return std::move(rows).error();
        model.samples = std::move(*rows);
    }
    if (const DirEntry* e = findChunk(chunk::PEAK, 0)) {
        auto bytes = readChunk(*e);
        if (!bytes) return std::move(bytes).error();
        auto peak = decodePeak(*bytes);
        if (!peak) return std::move(peak).error();
        model.peak = std::move(*peak);
    }
    if (const DirEntry* e = findChunk(chunk::LGCY, 0)) {
        auto bytes = readChunk(*e);
        if (!bytes) return std::move(bytes).error();
        auto lgcy = decodeLgcy(*bytes);
        if (!lgcy) return std::move(lgcy).error();
        model.lgcy = std::move(*lgcy);
    }
    for (const DirEntry& e : directory) {
        switch (e.type) {
            // These types are decoded above, or are left out of the model's raw chunks: AUDI and
            // AUDT are checked below by their entries alone, without reading the audio.
            case chunk::MTAD: case chunk::AUDI: case chunk::AUDT: case chunk::SUMM: case chunk::SMPL:
            case chunk::PEAK: case chunk::LGCY: case chunk::DIRC: case chunk::SIGN:
                continue;
            default:
                break;
        }
        auto bytes = readChunk(e);
        if (!bytes) return std::move(bytes).error();
        // Other chunks keep their raw payload with type, flags and uid. The last value records
        // whether the chunk lay at or after head_bytes, that is, outside the head of the file.
        model.preserved_chunks.push_back(
            PreservedChunk{e.type, e.flags, e.length, e.uid, std::move(*bytes), e.offset >= model.mtad.head_bytes});
    }
    const std::uint64_t headBytes = model.mtad.head_bytes;
    auto firstAudi = std::find_if(directory.begin(), directory.end(), [](const DirEntry& e) { return e.type == chunk::AUDI; });
    if (firstAudi != directory.end()) {
        // head_bytes must end exactly where the first AUDI entry of the directory begins. Without
        // AUDI chunks there is nothing to compare with, so it merely has to lie within the file.
        if (firstAudi->offset != headBytes)
            return Error(ErrorCode::ModelInvalid,
                         "MTAD.head_bytes " + dec(headBytes) + " != first AUDI chunk offset " + dec(firstAudi->offset));
    } else if (headBytes > size) {
        return Error(ErrorCode::ModelInvalid, "MTAD.head_bytes " + dec(headBytes) + " lies past the file end");
    }
    for (const SmplEntry& row : model.samples) {
        if (!findChunk(chunk::AUDI, row.audi_uid))
            return Error(ErrorCode::ModelInvalid, "sample uid " + dec(row.uid) + " references AUDI uid " +
                                                      dec(row.audi_uid) + " but the directory has no such chunk");
        // The AUDT reference is optional, but one that is given must resolve just like the AUDI
        // reference.
        if (row.audt_uid && !findChunk(chunk::AUDT, *row.audt_uid))
            return Error(ErrorCode::ModelInvalid, "sample uid " + dec(row.uid) + " references AUDT uid " +
                                                      dec(*row.audt_uid) + " but the directory has no such chunk");
    }
    for (const DirEntry& e : directory) {
        // next_uid must lie above the uids in use: if the highest audio uid is 41, it has to be at
        // least 42.
        if ((e.type == chunk::AUDI || e.type == chunk::AUDT) && e.uid >= model.mtad.next_uid)
            return Error(ErrorCode::UidLaw, "chunk '" + fourccText(e.type) + "' uid " + dec(e.uid) +
                                                " >= MTAD.next_uid " + dec(model.mtad.next_uid));
    }
    return validateModel(model);
}

// Works in a fixed order: superblock, footer, directory, limits, model, signature. Later steps
// rely on earlier ones, such as the file size for bounds and the superblock hash for judging
// directory candidates.
Result<Zem6File> Zem6File::open(const std::string& path, const Zem6ReaderPolicy& policyIn) {
    return guardAllocation("open zem", "zem", [&]() -> Result<Zem6File> {
        Zem6File f;
        f.policy = policyIn;
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (f.fd < 0) return Error(ErrorCode::ReadIo, "cannot open '" + path + "' for reading");
        struct stat st {};
        if (::fstat(f.fd, &st) != 0 || st.st_size < 0) return Error(ErrorCode::ReadIo, "cannot stat '" + path + "'");
        f.size = std::uint64_t(st.st_size);
        // Beyond rejecting tiny files, this makes size - kFooterBytes valid wherever it is
        // computed later.
        if (f.size < kMinFileBytes)
            return Error(ErrorCode::BadMagic,
                         "file is " + dec(f.size) + " bytes \xE2\x80\x94 smaller than superblock+footer (96)");
        {
            std::uint8_t raw[kSuperblockBytes];
            if (auto ok = readExact(f.fd, raw, sizeof raw, 0, "superblock read failed"); !ok) return std::move(ok).error();
            auto sb = Superblock::parse(raw);
            if (!sb) return std::move(sb).error();
            f.superblock = *sb;
        }
        const Superblock& sb = f.superblock;
        // The size must match exactly, so both a shortened file and one with bytes appended are
        // refused before anything else is located.
        if (sb.file_bytes != f.size)
            return Error(ErrorCode::FileBytesMismatch, "superblock declares " + dec(sb.file_bytes) +
                                                           " file bytes but the file holds " + dec(f.size) +
                                                           " (truncation or trailing garbage)");
        std::optional<Footer> footer;
        {
            std::uint8_t raw[kFooterBytes];
            auto filled = readFully(f.fd, raw, sizeof raw, f.size - kFooterBytes);
            if (!filled || !*filled) {
                // A bad footer is just a warning, because it serves as a second pointer to the
                // directory. footer stays empty, and the fallback below is then skipped.
                f.warnings.push_back("footer unreadable");
            } else if (auto parsed = Footer::parse(raw); !parsed) {
                f.warnings.push_back("footer damaged: " + parsed.message());
            } else {
                footer = *parsed;
                if (footer->dir_offset != sb.dir_offset || footer->dir_length != sb.dir_length ||
                    footer->file_bytes != sb.file_bytes)
                    f.warnings.push_back("footer disagrees with the superblock (recovery candidates differ)");
            }
        }

        KeptFailure kept;
        std::optional<Directory> dir;
        // Remembers where a hash-matching DIRC chunk was found; the signature slot begins after
        // it. After a rebuild from scanned chunks it stays false, and firstSign is used instead.
        bool locationKnown = false;
        std::uint64_t locOffset = 0, locLength = 0;
        std::optional<std::uint64_t> firstSign;

        {
            Attempt a = tryDirectoryAt(f, sb.dir_offset, sb.dir_length);
            if (a.directory) {
                dir = std::move(*a.directory);
                f.directory_source = 0;
                locationKnown = true;
                locOffset = sb.dir_offset;
                locLength = sb.dir_length;
            } else if (a.verified) {
                // The bytes matched the superblock hash but did not decode, so another location
                // could offer nothing better.
                return std::move(a.directory).error();
            } else {
                kept.offer(std::move(a.directory).error());
            }
        }
        // Tried when the footer points somewhere else; the same pointer would just repeat the same
        // failure.
        if (!dir && footer && (footer->dir_offset != sb.dir_offset || footer->dir_length != sb.dir_length)) {
            Attempt a = tryDirectoryAt(f, footer->dir_offset, footer->dir_length);
            if (a.directory) {
                dir = std::move(*a.directory);
                f.directory_source = 1;
                f.warnings.push_back("directory recovered through the footer pointer");
                locationKnown = true;
                locOffset = footer->dir_offset;
                locLength = footer->dir_length;
            } else if (a.verified) {
                return std::move(a.directory).error();
            } else {
                kept.offer(std::move(a.directory).error());
            }
        }
        if (!dir) {
            // The scan holds the whole file in memory, so its size is checked against the policy
            // first.
            if (f.size > f.policy.max_recovery_bytes)
                return Error(ErrorCode::RecoveryPolicyBytes, "directory recovery requires " + dec(f.size) +
                                                                 " bytes; the current limit is " +
                                                                 dec(f.policy.max_recovery_bytes) + " bytes");
            Bytes whole(f.size);
            auto filled = readFully(f.fd, whole.data(), f.size, 0);
            if (!filled || !*filled) {
                kept.offer(Error(ErrorCode::ReadIo, "whole-file read for scan failed"));
            } else {
                // Saturates instead of wrapping: a limit of 100 becomes 102, while one near the
                // top becomes UINT64_MAX. The margin matters because the scan also returns DIRC
                // and SIGN records, which the rebuild below leaves out.
                const std::uint64_t limit = f.policy.max_dir_entries >= UINT64_MAX - 2 ? UINT64_MAX : f.policy.max_dir_entries + 2;
                auto scan = scanChunks(whole, f.size, limit);
                if (!scan) {
                    kept.offer(std::move(scan).error());
                } else if (scan->empty()) {
                    kept.offer(Error(ErrorCode::DirectoryUnrecoverable, "linear scan found no chunks"));
                } else {
                    for (const auto& rec : *scan)
                        if (rec.type == chunk::SIGN) {
                            firstSign = rec.offset;
                            break;
                        }
                    for (const auto& rec : *scan) {
                        if (rec.type != chunk::DIRC) continue;
                        const std::uint64_t covered = kChunkHeaderBytes + rec.length;
                        // A DIRC chunk counts only if it hashes to the superblock's value; others
                        // in the file are passed over.
                        if (blake2b128(whole.data() + rec.offset, covered) != sb.dir_hash) continue;
                        auto decoded = decodeDirectory(ByteView(whole.data() + rec.offset + kChunkHeaderBytes, rec.length),
                                                       f.size, f.policy);
                        if (!decoded) return std::move(decoded).error();
                        dir = std::move(*decoded);
                        locationKnown = true;
                        locOffset = rec.offset;
                        locLength = rec.length + kChunkFramingBytes;
                        break;
                    }
                    if (!dir) {
                        // No matching DIRC was found, so entries are made from the scanned chunks.
                        // Their hashes are computed from the bytes just read and therefore
                        // describe the file as it is now.
                        std::vector<DirEntry> rebuilt;
                        for (const auto& rec : *scan) {
                            if (rec.type == chunk::DIRC || rec.type == chunk::SIGN) continue;
                            DirEntry e{rec.type, rec.uid, rec.offset, rec.length, rec.flags, rec.crc32c,
                                       blake2b128(whole.data() + rec.offset, kChunkHeaderBytes + rec.length)};
                            rebuilt.push_back(e);
                        }
                        auto built = directoryFromEntries(std::move(rebuilt), f.size, f.policy);
                        if (built)
                            dir = std::move(*built);
                        else
                            kept.offer(std::move(built).error());
                    }
                    if (dir) {
                        // Source 2 covers both outcomes of the scan, a matching DIRC found
                        // elsewhere and a directory rebuilt from chunks.
                        f.directory_source = 2;
                        f.warnings.push_back("directory rebuilt by linear scan");
                    }
                }
            }
            if (!dir) {
                Error e = std::move(kept.error);
                // Only the general code gets the longer text. A more specific failure, such as a
                // hash mismatch or a policy limit, is returned unchanged.
                if (e.code == ErrorCode::DirectoryUnrecoverable)
                    e.message = "directory unrecoverable (superblock pointer, footer pointer and linear scan all "
                                "failed): " + e.message;
                return e;
            }
        }

        f.directory = std::move(dir->entries);
        // Adds up the framed size of the chunks other than AUDI and AUDT before loadModel reads
        // them, so many small chunks cannot together exceed the limit unnoticed.
        std::uint64_t metadata = 0;
        for (const DirEntry& e : f.directory) {
            if (e.type == chunk::AUDI || e.type == chunk::AUDT) continue;
            const std::uint64_t add = e.length + kChunkFramingBytes;
            // Tested before the addition, which could otherwise wrap to a small total and pass the
            // limit.
            if (metadata > UINT64_MAX - add) return Error(ErrorCode::LengthOverflow, "metadata byte total overflow");
            metadata += add;
            if (metadata > f.policy.max_metadata_bytes)
                return Error(ErrorCode::MetadataPolicyBytes, "metadata requires at least " + dec(metadata) +
                                                                 " bytes; the current limit is " +
                                                                 dec(f.policy.max_metadata_bytes) + " bytes");
        }
        // An unknown chunk without the flag is accepted and kept by loadModel as raw bytes; with
        // the flag the file is refused before the model is loaded.
        for (const DirEntry& e : f.directory)
            if (!recognised(e.type) && (e.flags & kChunkCritical))
                return Error(ErrorCode::UnknownCriticalChunk,
                             "unknown chunk '" + fourccText(e.type) + "' has CRITICAL set (PNG rule: hard reject)");
        f.index = std::move(dir->index);

        if (auto ok = f.loadModel(); !ok) return std::move(ok).error();

        // Signature step.
        if (!(sb.flags & kSuperblockSigned)) {
            // Without the signed flag the open ends here, and the signature slot is not looked at.
            f.publisher.publisherClass = 3;
            f.publisher.label = publisherLabel(3, {});
            return f;
        }
        // A lambda, so that its many failures come back as one result and the policy decides in a
        // single place below what they mean.
        auto check = [&]() -> Result<PublisherVerdict> {
            std::uint64_t slotStart;
            if (locationKnown) {
                // The slot runs from the first aligned byte after the DIRC chunk to the footer.
                // With an alignment of 8, a DIRC at 4096 of 100 framed bytes would end at 4196 and
                // the slot would start at 4200.
                slotStart = alignUp(locOffset + locLength);
            } else if (firstSign) {
                slotStart = *firstSign;
            } else {
                return Error(ErrorCode::SignMissing, "SIGNED flag set but no SIGN chunk could be located (directory "
                                                     "scan-rebuilt, no SIGN seen)");
            }
            const std::uint64_t slotEnd = f.size - kFooterBytes;
            // Also keeps the subtraction below from wrapping when the directory ends at or near
            // the footer.
            if (slotStart >= slotEnd)
                return Error(ErrorCode::SignMissing, "SIGNED flag set but the signature slot is empty (SIGN chunk stripped)");
            const std::uint64_t slotLength = slotEnd - slotStart;
            if (slotLength > f.policy.max_signature_bytes)
                return Error(ErrorCode::SignaturePolicyBytes, "signature slot requires " + dec(slotLength) +
                                                                  " bytes; the current limit is " +
                                                                  dec(f.policy.max_signature_bytes) + " bytes");
            Bytes slot(slotLength);
            auto filled = readFully(f.fd, slot.data(), slotLength, slotStart);
            if (!filled || !*filled) return Error(ErrorCode::ReadIo, "signature slot read failed");
            auto payload = checkSignatureSlot(slot);
            if (!payload) return std::move(payload).error();
            // Built from the directory actually in use, also a recovered or rebuilt one, so the
            // signature is judged against the entries that later reads rely on.
            const Bytes live = buildTranscript(f.directory);
            // A root key given in the policy takes the place of the built-in one.
            const PublicKey& root = f.policy.root_public_key ? *f.policy.root_public_key : builtInRootKey();
            return verifyChain(&f.model, live, &*payload, root);
        };
        auto verdict = check();
        if (verdict) {
            f.publisher = std::move(*verdict);
            return f;
        }
        // At 0, a failure in check fails the whole open. Otherwise the file opens with the code
        // and message kept in publisher, and callers must look there; this includes a failed slot
        // read or a slot over the limit, not just a bad signature.
        if (f.policy.allow_modified == 0) return std::move(verdict).error();
        f.publisher.publisherClass = 4;
        f.publisher.signedMark = 1;
        f.publisher.label = publisherLabel(4, {});
        f.publisher.failureCode = verdict.code();
        f.publisher.failureMessage = verdict.message();
        f.warnings.push_back("signature verification failed [" + std::string(errorName(verdict.code())) +
                             "]: " + verdict.message());
        return f;
    });
}

}  // namespace kv6::fmt
