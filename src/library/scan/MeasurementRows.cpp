/*
 * Measures an audio file as if it were a one-recording kit and caches the result in a row file, so
 * an unchanged file need not be decoded again. A row is a fixed head, the fingerprint table and an
 * index image of one record. Its name is a hash of the audio's path, size, time and trim options,
 * and a stored row is used only if its checks pass and its record matches the audio. Otherwise the
 * audio is decoded, measured, encoded twice to settle the row's size, and written through a
 * temporary file.
 */
#include "library/scan/MeasurementRows.h"

#include "analysis/physical/CharacterTags.h"
#include "analysis/physical/FingerprintTable.h"
#include "format/Container.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/core/IndexFile.h"
#include "library/scan/KitFingerprint.h"
#include "library/scan/KitMeasure.h"
#include "library/scan/ZemSummary.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv6::lib {

namespace {

// All eight bytes, the final zero included, are written and compared.
constexpr char kRowMagic[8] = {'K', 'V', '6', 'M', 'E', 'A', 'S', 0};

// Lowest byte first, whatever the machine's order: 0x01020304 is stored as 04 03 02 01. The buffer
// must already reach past the last byte written.
void putU32(fmt::Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putU64(fmt::Bytes& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t getU64(const fmt::Bytes& b, std::size_t at)
{
    // Starts at the highest byte, the last one stored, and shifts it up as lower bytes join.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::uint32_t getU32(const fmt::Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

fmt::Error rowWriteError() { return fmt::Error(fmt::ErrorCode::WriteIo, "audio measurement could not be written"); }

}  // namespace

// A new size or time gives a new key, so an edited file misses its old row. Trim levels count only
// while trimming is on; otherwise changing them would cause needless measuring. An untrimmed key
// looks like "1|/s/kick.wav|2048|7000".
std::string measurementRowKey(const std::string& absolutePath, std::uint64_t size, std::uint64_t mtimeNanoseconds,
                              const AudioMeasureOptions& options)
{
    std::string key = "1|" + absolutePath + "|" + std::to_string(size) + "|" + std::to_string(mtimeNanoseconds);
    if (options.autoTrim)
        key += "|trim|s" + std::to_string(options.trimStartDb) + "|e" + std::to_string(options.trimEndDb);
    return key;
}

// The 16 digest bytes become 32 hex digits, high half first, so the name has a fixed length and no
// path characters.
std::string measurementRowName(const std::string& key)
{
    static const char* const hex = "0123456789abcdef";
    const auto digest = fmt::blake2b128(key.data(), key.size());
    std::string name;
    for (const std::uint8_t b : digest) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + ".kvm";
}

fmt::Result<MeasuredAudio> measureAudioInMemory(WavData audio, const std::string& path,
                                                const AudioMeasureOptions& options, std::uint64_t tableOffset)
{
    const std::string name = core::pathStem(path);
    // The class is guessed from the whole path, so folder names can count, while the sample's name
    // is only the file stem.
    const int type = guessDrumClass(path);
    const FolderSample sample(name, name, type, options.autoTrim, options.trimStartDb, options.trimEndDb);
    std::vector<NamedRecording> recordings;
    recordings.push_back({std::move(audio), name});
    auto built = buildZemFromSamples(recordings, sample.options());
    if (!built)
        return std::move(built).error();
    if (built->model.samples.empty())
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "import: no samples");
    auto fingerprints = fingerprintBuiltKit(built->model, built->blobs, drumTypeFromInt(type));
    if (!fingerprints)
        return std::move(fingerprints).error();
    fmt::Zem6Model& model = built->model;
    if (auto attached = attachKitFingerprints(model, *fingerprints); !attached)
        return std::move(attached).error();
    // Points into the model's chunk list, which must not change while the pointer is in use.
    const fmt::PreservedChunk* phdm = nullptr;
    for (const auto& c : model.preserved_chunks)
        if (c.type == fmt::chunk::PHDM)
            phdm = &c;
    if (phdm == nullptr)
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "audio measurement incomplete (1)");
    // The summary the reader would give for this kit, without a file.
    ZemSummary summary;
    summary.metadata = model.mtad;
    summary.hasSummary = model.summ.present;
    // Copied after the fingerprints were attached, so it holds the recomputed counts and the key
    // 16 read below.
    summary.summary = model.summ;
    summary.levels = readSummaryLevels(model.summ.kept_keys);
    summary.storedDescriptor = readSummaryDescriptor(model.summ.kept_keys);
    summary.storedMapPoint = readSummaryMapPoint(model.summ.kept_keys);
    // Two layers: an error means the key could not be read, an empty value that no count was
    // found. Both end the measurement.
    auto count = physical::readFingerprintTableCount(model.summ.kept_keys);
    if (!count)
        return std::move(count).error();
    if (!*count)
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "audio measurement incomplete (2)");
    // The offset is where the table will lie in its final file, because the articulations record
    // byte ranges in that file, not in this buffer.
    auto articulations = buildArticulations(phdm->payload.data(), phdm->payload.size(), **count, summary.metadata,
                                            summary.summary, tableOffset);
    if (!articulations)
        return std::move(articulations).error();
    summary.articulations = std::move(*articulations);
    summary.verification.provenanceKind = 3;
    summary.verification.label = "USER";

    MeasuredAudio out;
    out.table = phdm->payload;
    IndexRecord& record = out.record;
    record.drumType = DrumType::None;
    record.sourceKind = 2;
    record.path = path;
    ScanCore::ReadTally tally;
    // There is no kit file to take levels from, so the callback answers any request for them with
    // an error.
    ScanCore::fillKitRecord(
        record, std::move(summary), std::string(),
        [](DrumType, PrefixTally&) -> fmt::Result<KitLevelMeasurement> {
            return fmt::makeError(fmt::ErrorCode::ReadIo, "no kit file");
        },
        tally);
    if (record.name.empty())
        record.name = name;
    // The tags are computed from the descriptor, so a record without one keeps the bits it has.
    if (record.hasDescriptor)
        record.tagBits = classifyCharacterTags(record.descriptor.data(), static_cast<std::uint8_t>(record.drumType));
    return out;
}

// The head holds the magic at 0, a fixed 1 at 8, the table's offset and length at 16 and 24, the
// record's at 32 and 40, and the checksum at 48. For a 100-byte table, the record starts 100 bytes
// after the head.
fmt::Bytes encodeMeasurementRow(const fmt::Bytes& table, const IndexRecord& record)
{
    const fmt::Bytes image = encodeIndex(&record, 1);
    // Zero filling gives head bytes without a field a fixed value, so equal input gives equal
    // rows.
    fmt::Bytes row(kRowHeadBytes, 0);
    std::memcpy(row.data(), kRowMagic, sizeof kRowMagic);
    putU32(row, 8, 1);
    putU64(row, 16, kRowHeadBytes);
    putU64(row, 24, table.size());
    putU64(row, 32, kRowHeadBytes + table.size());
    putU64(row, 40, image.size());
    row.insert(row.end(), table.begin(), table.end());
    row.insert(row.end(), image.begin(), image.end());
    // Computed last because it covers the table and image. The head is left out, as it holds the
    // checksum itself.
    putU32(row, 48, fmt::crc32c(row.data() + kRowHeadBytes, row.size() - kRowHeadBytes));
    return row;
}

std::optional<IndexRecord> parseMeasurementRow(const fmt::Bytes& row)
{
    const auto size = static_cast<std::uint64_t>(row.size());
    // Must come before any field is read, since the getters do no bounds checks.
    if (size < kRowHeadBytes || size > kRowMaxBytes)
        return std::nullopt;
    if (std::memcmp(row.data(), kRowMagic, sizeof kRowMagic) != 0 || getU32(row, 8) != 1)
        return std::nullopt;
    // Table and record must fill the row exactly: lengths 100 and 50 need a row of head plus 150
    // bytes. The table length is checked before it is added or used to find the record.
    const std::uint64_t tableLength = getU64(row, 24), recordOffset = getU64(row, 32), recordLength = getU64(row, 40);
    // Compared by subtraction, so a crafted length cannot wrap.
    if (getU64(row, 16) != kRowHeadBytes || tableLength > size - kRowHeadBytes
        || recordOffset != kRowHeadBytes + tableLength || recordLength != size - recordOffset)
        return std::nullopt;
    if (getU32(row, 48) != fmt::crc32c(row.data() + kRowHeadBytes, row.size() - kRowHeadBytes))
        return std::nullopt;
    auto records = decodeIndex(row.data() + recordOffset, static_cast<std::size_t>(recordLength));
    if (!records || records->size() != 1)
        return std::nullopt;
    IndexRecord& record = records->front();
    // The record's file size is that of the row, not of the audio, so it must equal the bytes at
    // hand.
    if (record.fileSize != size || record.sourceKind != 2)
        return std::nullopt;
    // A row whose record the index would refuse is measured again, so it never reaches the store.
    if (checkIndexRecord(record) != IndexRecordFault::None)
        return std::nullopt;
    return std::move(record);
}

std::optional<IndexRecord> readMeasurementRow(const std::string& rowPath)
{
    struct stat st {};
    if (::stat(rowPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return std::nullopt;
    // The limit is applied before allocating, so an oversized file costs no memory.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < kRowHeadBytes || size > kRowMaxBytes)
        return std::nullopt;
    fmt::Bytes row(static_cast<std::size_t>(size));
    std::FILE* f = std::fopen(rowPath.c_str(), "rb");
    if (f == nullptr)
        return std::nullopt;
    const std::size_t got = std::fread(row.data(), 1, row.size(), f);
    // Asking for one more byte shows whether the file grew after its size was taken; a short read
    // shows that it shrank.
    const bool more = std::fgetc(f) != EOF;
    std::fclose(f);
    if (got != row.size() || more)
        return std::nullopt;
    return parseMeasurementRow(row);
}

fmt::Result<ScanCore::AudioMeasured> loadMeasurementRow(const std::string& path, const fmt::Hash16& digest,
                                                        const std::string& measurementDir, const AudioReader& read,
                                                        const AudioMeasureOptions& options)
{
    // The key and the record both use the absolute path, so relative spellings of one file can
    // share a row.
    const std::string p = core::pathAbsolute(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return fmt::makeError(fmt::ErrorCode::ReadIo, "audio file not found");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // This is the whole time in nanoseconds, not just the fraction: 2 s and 5 ns give 2000000005.
    const std::int64_t nanoseconds = seconds * 1000000000LL + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    const std::string rowPath =
        core::pathJoin(measurementDir, measurementRowName(measurementRowKey(p, size, static_cast<std::uint64_t>(nanoseconds), options)));
    // The name is only a hash, so the path and times are compared again. The digest also catches
    // content changed under the same size and time. An unusable row counts as a miss and is
    // replaced below.
    if (auto row = readMeasurementRow(rowPath)) {
        if (row->path == p && row->mtimeSeconds == seconds && row->mtimeNanoseconds == nanoseconds
            && row->digest == digest)
            return ScanCore::AudioMeasured{std::move(*row), rowPath};
    }
    // Checked only after a miss, so stored rows can be used without a decoder.
    if (!read)
        return fmt::makeError(fmt::ErrorCode::ModelInvalid, "audio indexing requires the audio decoder");
    auto audio = read(p);
    if (!audio)
        return std::move(audio).error();
    auto measured = measureAudioInMemory(std::move(*audio), p, options, kRowHeadBytes);
    if (!measured)
        return std::move(measured).error();

    IndexRecord record = std::move(measured->record);
    record.sourceKind = 2;
    record.path = p;
    record.mtimeSeconds = seconds;
    record.mtimeNanoseconds = nanoseconds;
    record.digest = digest;
    // The measurement fields are emptied before encoding; the row's path is returned beside the
    // record instead.
    record.measurementPath.clear();
    record.measurementSize = 0;
    record.measurementMtimeSeconds = 0;
    record.measurementDigest = {};
    // The first pass sizes the row. Its size field must already cover the
    // fingerprint ranges, or the index image would leave the record out.
    record.fileSize = kRowMaxBytes;
    const std::size_t firstLength = encodeMeasurementRow(measured->table, record).size();
    // The second pass stores the real size. If the first gave 5000 bytes, the record says 5000 and
    // the row must again be 5000 bytes long, or the parser would reject it.
    record.fileSize = firstLength;
    const fmt::Bytes row = encodeMeasurementRow(measured->table, record);
    if (row.size() != firstLength)
        return rowWriteError();

    // Two writers in one process (two hubs) never share a temporary name.
    static std::atomic<std::uint32_t> counter{0};
    const std::string temp = rowPath + "." + std::to_string(static_cast<long long>(::getpid())) + "-"
                           + std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    // Creates the file but no folder, so the measurement folder must exist already.
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        core::recordIoFailure(errno, temp);
        return rowWriteError();
    }
    const bool written = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    // Closing flushes buffered bytes and can fail even after a full write. It has its own
    // statement so that the file is closed after a short write too.
    const bool closed = std::fclose(f) == 0;
    // The rename is tried only after a full write and a good close, so an incomplete row never
    // takes the final name.
    if (!written || !closed || !core::renamePath(temp, rowPath)) {
        std::remove(temp.c_str());
        return rowWriteError();
    }
    return ScanCore::AudioMeasured{std::move(record), rowPath};
}

}  // namespace kv6::lib
