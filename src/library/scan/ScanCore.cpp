/*
 * Turns one sample file into an index record, and keeps the index in step with a folder of such
 * files. visitPath walks the folder, drops the records of files that are gone, and calls scanFile
 * for each file whose stored record can't be reused. scanFile takes audio through a measuring
 * callback and its row file, and the other files through either a kit summary or the legacy
 * parser. A kit that carries no usable descriptor has a few representative samples read from the
 * start, and LevelCollector turns those into one measurement. A descriptor and drum type have to
 * be in place before the map point and the tags are derived from them.
 */
#include "library/scan/ScanCore.h"

#include "analysis/physical/CharacterTags.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/WindowDescriptor.h"
#include "format/Container.h"
#include "format/Reader.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/Legacy.h"
#include "library/core/FileDigests.h"
#include "library/core/DirList.h"
#include "library/core/Names.h"
#include "library/scan/ZemSummary.h"
#include "runtime/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kv6::lib {

namespace {

// Caps what one quick digest adds to the byte tallies: a 10,000-byte file counts as 10,000 bytes,
// a 1 MB file as 65,536. It does not control how much quickFileDigest reads.
constexpr std::uint64_t kDigestSpan = 65536;
// Limits how many samples of one kit are decoded, which bounds the cost of a kit with hundreds of
// takes.
constexpr std::size_t kMaxMeasured = 8;

bool scanAudioPath(const std::string& path) { return isLibraryAudioExtension(libraryLowerExtension(path)); }

// The defaults describe a path that could not be examined, so a caller may test regular or
// directory without looking at ok first.
struct FileStat {
    bool ok = false;
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;  // seconds × 1e9 + the nanosecond part
};

// stat follows symbolic links, so a link reports the type, size and times of its target.
FileStat statPath(const std::string& path)
{
    FileStat out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return out;
    out.ok = true;
    out.regular = S_ISREG(st.st_mode);
    out.directory = S_ISDIR(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.nanoseconds = out.seconds * 1000000000LL + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return out;
}

fmt::Error scanError(fmt::ErrorCode code, std::string text) { return fmt::Error(code, std::move(text)); }

// The lower median rule of the representative samples: indices into the kit's
// samples, in stored order.
std::vector<std::size_t> representatives(const std::vector<std::pair<std::size_t, std::uint64_t>>& qualified,
                                         std::size_t sampleCount)
{
    std::vector<std::size_t> chosen;
    // With no qualifying sample the first few stored ones stand in, so a kit whose rows were all
    // filtered out can still be measured.
    if (qualified.empty()) {
        for (std::size_t i = 0; i < std::min(kMaxMeasured, sampleCount); ++i)
            chosen.push_back(i);
        return chosen;
    }
    std::vector<std::uint64_t> levels;
    for (const auto& q : qualified)
        levels.push_back(q.second);
    std::sort(levels.begin(), levels.end());
    // The median is taken over samples, not over distinct levels, and an even count takes the
    // lower middle. Levels 1, 1, 2, 3 give index (4 - 1) / 2 = 1 and so level 1, and both samples
    // of that level are chosen. The result is always a level that some sample has, so at least one
    // sample matches below.
    const std::uint64_t median = levels[(levels.size() - 1) / 2];
    for (const auto& q : qualified)
        if (q.second == median && chosen.size() < kMaxMeasured)
            chosen.push_back(q.first);
    return chosen;
}

// One measured sample's contribution: its descriptor, and the loudest audio so far.
struct LevelCollector {
    // Both users initialise this struct by position, so reordering or inserting a field changes
    // what their initialisers mean.
    DrumType type;
    std::vector<IndexDescriptor> descriptors;
    std::vector<float> loudest;
    std::uint32_t loudestRate = 44100;
    // Starts below any real peak, so that even a silent first sample, with peak 0, is kept as the
    // loudest.
    float bestPeak = -1.0f;

    void add(const std::vector<float>& mono, std::uint32_t rate)
    {
        float peak = 0.0f;
        for (const float v : mono)
            peak = std::max(peak, std::fabs(v));
        // The strict comparison keeps the earlier sample when two peaks are equal, and the rate
        // travels with the audio because samples of one kit may differ in rate.
        if (peak > bestPeak) {
            bestPeak = peak;
            loudest = mono;
            loudestRate = rate;
        }
        // Every added sample gives a descriptor, loudest or not. The drum type selects the
        // parameters, so it must be settled before the first add.
        const auto d = windowDescriptor(mono.data(), mono.size(), static_cast<int>(rate),
                                        physical::descriptorParamsFor(static_cast<std::uint8_t>(type)));
        IndexDescriptor values {};
        std::copy(d.begin(), d.end(), values.begin());
        descriptors.push_back(values);
    }

    // Combines what add gathered. If no sample was added the lists are empty, which is why callers
    // test hasDescriptor before they use the descriptor.
    KitLevelMeasurement finish(std::vector<std::string> warnings, std::vector<std::uint64_t> ids)
    {
        KitLevelMeasurement m;
        measureKitLevels(m, descriptors, loudest, loudestRate);
        m.sampleIds = std::move(ids);
        m.warnings = std::move(warnings);
        return m;
    }
};

// Reads the descriptor and the drum type from the record, so both must be filled in before this is
// called.
void projectRecord(IndexRecord& record)
{
    const auto [x, y] = projectDescriptor(record.descriptor.data(), record.drumType);
    record.mapX = x;
    record.mapY = y;
}

}  // namespace

// The length of audio, from the start of a sample, that is read for measuring. Hats and cymbals
// get the longest window; None and types not listed share the 500 ms one.
int kMeasureWindowMs(DrumType type) noexcept
{
    switch (type) {
    case DrumType::Kick: return 700;
    case DrumType::Snare: return 500;
    case DrumType::Hat: return 1300;
    case DrumType::Tom: return 700;
    case DrumType::Cymbal: return 1300;
    default: return 500;
    }
}

// Opens the kit by path itself and fails only when that open fails. A sample that can't be read or
// decoded becomes a warning, so a successful result may still hold no descriptor.
fmt::Result<KitLevelMeasurement> ScanCore::measureKitSamples(const std::string& path, DrumType type, PrefixTally& tally)
{
    auto opened = fmt::Zem6File::open(path);
    if (!opened)
        return std::move(opened).error();
    const fmt::Zem6File& kit = *opened;
    const auto& mtad = kit.model.mtad;
    const std::size_t bands = mtad.dynamics.size();
    std::vector<std::pair<std::size_t, std::uint64_t>> qualified;
    for (std::size_t i = 0; i < kit.model.samples.size(); ++i) {
        const auto& row = kit.model.samples[i];
        if (row.layer) {
            const auto named = std::find_if(mtad.layers.begin(), mtad.layers.end(),
                                            [&](const fmt::LayerEntry& l) { return l.id == *row.layer; });
            // A layer that is missing from the kit's table, or that has no room_channel, counts as
            // 6 and its samples stay in. Only values 1 to 3 exclude a sample.
            const std::uint64_t kind = named != mtad.layers.end() ? named->room_channel.value_or(6) : 6;
            if (named != mtad.layers.end() && kind >= 1 && kind <= 3)
                continue;
        }
        if (row.aux17.value_or(false))
            continue;
        // A row without a band counts as band 0. In a kit with 4 dynamics only bands 1 to 4 pass,
        // so such a row is dropped; in a kit with no dynamics every band passes.
        const std::uint64_t band = row.band.value_or(0);
        if (bands > 0 && (band < 1 || band > bands))
            continue;
        qualified.push_back({i, band});
    }
    LevelCollector levels{type, {}, {}, 44100, -1.0f};
    std::vector<std::string> warnings;
    std::vector<std::uint64_t> ids;
    const int windowMs = kMeasureWindowMs(type);
    for (const std::size_t index : representatives(qualified, kit.model.samples.size())) {
        const auto& row = kit.model.samples[index];
        const std::string uid = std::to_string(row.uid);
        const std::uint32_t rate = static_cast<std::uint32_t>(row.rate.value_or(44100));
        // A frame count, not bytes: 44,100 Hz and a 700 ms window give 30,870 frames. The product
        // is formed in 64 bits before the division.
        const std::int64_t wanted = static_cast<std::int64_t>(rate) * windowMs / 1000;
        fmt::Bytes bytes;
        std::uint32_t bits = 16, channels = 1;
        // bits and channels are filled in by this call, and the frame size below depends on them.
        if (!readPayloadPrefix(kit, tally, fmt::chunk::AUDI, row.audi_uid, wanted, bytes, bits, channels)) {
            warnings.push_back("sample " + uid + ": AUDI payload unreadable — skipped");
            continue;
        }
        // A frame size of 0 marks a format that can't be divided into whole frames, and the test
        // on the next line then avoids dividing by it. Stereo at 24 bits gives 2 * 3 = 6 bytes.
        const std::uint64_t frameBytes = bits >= 8 && channels >= 1 ? static_cast<std::uint64_t>(channels) * (bits / 8) : 0;
        const std::int64_t got = frameBytes > 0 ? static_cast<std::int64_t>(bytes.size() / frameBytes) : 0;
        // The second payload is read only when the first is shorter than the window, and only for
        // the missing part: 30,870 wanted and 10,000 found asks for 20,870 frames. The raw bytes
        // are joined directly, so both must have the same bit depth and channel count. Otherwise
        // the first part is measured alone.
        if (row.audt_uid && got < wanted) {
            fmt::Bytes tail;
            std::uint32_t tailBits = 16, tailChannels = 1;
            if (readPayloadPrefix(kit, tally, fmt::chunk::AUDT, *row.audt_uid, wanted - got, tail, tailBits, tailChannels)
                && tailBits == bits && tailChannels == channels)
                bytes.insert(bytes.end(), tail.begin(), tail.end());
        }
        const auto mono = downmixToMono(bytes.data(), bytes.size(), static_cast<int>(bits), static_cast<int>(channels));
        if (mono.empty()) {
            warnings.push_back("sample " + uid + ": empty decode — skipped");
            continue;
        }
        levels.add(mono, rate);
        // Added only after the sample was measured, so the ids line up one to one with the
        // descriptors.
        ids.push_back(row.uid);
    }
    return levels.finish(std::move(warnings), std::move(ids));
}

// Takes over the summary's contents and looks for a descriptor in a fixed order: the one stored in
// the kit, then its default articulation's, then a measurement of its samples. Audio is read only
// in the last case.
void ScanCore::fillKitRecord(IndexRecord& record, ZemSummary&& summary, const std::string& path,
                             const MeasureSamples& measureSamples, ReadTally& tally)
{
    record.sourceKind = 2;
    record.provenance = static_cast<std::uint8_t>(summary.verification.provenanceKind);
    record.label = summary.verification.label;
    record.kitFlag1 = summary.kitFlag1 != 0;
    record.previewCount = summary.previewCount;
    record.articulations = std::move(summary.articulations);
    record.name = summary.metadata.instrument_name ? *summary.metadata.instrument_name : core::pathStem(path);
    DrumType type = summary.metadata.drum_type ? drumTypeFromName(*summary.metadata.drum_type)
                                               : drumTypeFromInt(fmt::guessKitDrumClass(path));
    // Covers a kit whose metadata names a drum type that maps to None; the guess from the path is
    // then used as if the name were absent.
    if (type == DrumType::None)
        type = drumTypeFromInt(fmt::guessKitDrumClass(path));
    record.drumType = type;
    if (summary.hasSummary) {
        record.dynamicCount = static_cast<std::uint16_t>(summary.metadata.dynamics.size());
        record.articulationCount = static_cast<std::uint16_t>(summary.summary.articulation_histogram.size());
    } else {
        record.dynamicCount = static_cast<std::uint16_t>(summary.metadata.dynamics.size());
        record.articulationCount = static_cast<std::uint16_t>(summary.metadata.articulations.size());
    }
    // The length must match exactly because the values are copied into the record's fixed-size
    // array. Any other version or length falls through to the next source.
    if (summary.storedDescriptor && summary.storedDescriptor->version == 2
        && summary.storedDescriptor->values.size() == kIndexDescriptorValues) {
        std::copy(summary.storedDescriptor->values.begin(), summary.storedDescriptor->values.end(),
                  record.descriptor.begin());
        record.hasDescriptor = true;
        if (summary.storedMapPoint) {
            record.mapX = summary.storedMapPoint->first;
            record.mapY = summary.storedMapPoint->second;
        } else {
            projectRecord(record);
        }
    } else if (!record.articulations.empty()) {
        // The first default articulation with status 0 supplies both the descriptor and the map
        // point, so no projection is needed. Once a kit has articulations its samples are not
        // measured, even if none of the entries fits.
        for (const auto& a : record.articulations)
            if (a.isDefault && a.status == 0) {
                record.descriptor = a.descriptor;
                record.mapX = a.mapX;
                record.mapY = a.mapY;
                record.hasDescriptor = true;
                break;
            }
    } else if (measureSamples) {
        PrefixTally t;
        auto measured = measureSamples(type, t);
        // Counted before the result is examined, so the reads of a failed measurement still show
        // in the tally. The failure itself is not passed on; the record just stays without a
        // descriptor.
        tally.payloadBytes += t.bytes;
        tally.reads += t.reads;
        if (measured && measured->hasDescriptor) {
            record.descriptor = measured->descriptor;
            record.hasDescriptor = true;
            projectRecord(record);
        }
    }
}

void ScanCore::fillLegacyRecord(IndexRecord& record, const zem::LegacyZem& kit, const std::string& path,
                                ReadTally& tally)
{
    // Everything before the first sample's payload counts as header, or the whole file when there
    // are no samples.
    tally.headerBytes += kit.samples.empty() ? kit.fileSize : kit.samples.front().payloadOffset;
    ++tally.reads;
    record.sourceKind = kit.v4Layout ? 1 : 0;
    record.provenance = 3;
    record.label = "USER";
    record.name = core::pathStem(path);
    record.drumType = drumTypeFromInt(fmt::guessKitDrumClass(path));
    record.dynamicCount = static_cast<std::uint16_t>(std::max(kit.dynamicCount, 0));
    std::int32_t articulations = 0, takes = 0;
    for (const auto& s : kit.samples) {
        // The count is the highest articulation number below 17, not the number of distinct ones:
        // 1, 3 and 20 give 3. Takes are counted the same way, but without a limit.
        if (s.articulation < 17)
            articulations = std::max(articulations, s.articulation);
        takes = std::max(takes, s.take);
    }
    record.articulationCount = static_cast<std::uint16_t>(std::max(articulations, 0));
    record.roundRobinCount = static_cast<std::uint16_t>(std::max(takes, 0));

    std::vector<std::pair<std::size_t, std::uint64_t>> qualified;
    for (std::size_t i = 0; i < kit.samples.size(); ++i) {
        const auto& s = kit.samples[i];
        if (s.excluded[0] || s.excluded[1])
            continue;
        // A kit with no dynamic groups accepts every sample. The cast through 32 bits turns a
        // group of -1 into 4,294,967,295, so negative groups sort after the ordinary ones in the
        // median.
        if (kit.dynamicCount <= 0 || (s.dynamicGroup >= 1 && s.dynamicGroup <= kit.dynamicCount))
            qualified.push_back({i, static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.dynamicGroup))});
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // The record is already filled except for its descriptor, so a file that can't be reopened is
    // still indexed, only without a measurement.
    if (file == nullptr)
        return;
    LevelCollector levels{record.drumType, {}, {}, 44100, -1.0f};
    std::vector<std::string> warnings;
    std::uint32_t reads = 0;
    const int windowMs = kMeasureWindowMs(record.drumType);
    const auto decoder = fmt::legacyBlobDecoder();
    for (const std::size_t t : representatives(qualified, kit.samples.size())) {
        const auto& s = kit.samples[t];
        const std::string n = std::to_string(t + 1);
        const std::uint32_t rate = s.rate();
        const std::uint32_t channels = s.channels();
        // A byte count here, unlike the frame count used for kits. 700 ms at 44,100 Hz is 30,870
        // frames, and stereo 24-bit makes that 185,220 bytes. Dividing by 1000 before multiplying
        // by the frame size keeps the result on a frame boundary.
        const std::uint64_t wanted =
            static_cast<std::uint64_t>(windowMs) * rate / 1000 * channels * (s.bits / 8u);
        fmt::Bytes bytes;
        // A codec-1 payload is read and decoded whole and then cut to the window. Any other codec
        // is taken as plain PCM, so only the needed bytes are read.
        if (s.codec == 1) {
            if (!decoder) {
                warnings.push_back("sample " + n + ": codec-1 payload with no decoder — skipped");
                continue;
            }
            fmt::Bytes blob(static_cast<std::size_t>(s.blobSize));
            if (::fseeko(file, static_cast<off_t>(s.payloadOffset), SEEK_SET) != 0
                || std::fread(blob.data(), 1, blob.size(), file) != blob.size()) {
                warnings.push_back("sample " + n + ": payload read failed — skipped");
                continue;
            }
            tally.payloadBytes += blob.size();
            ++reads;
            zem::Zem4Blob in;
            in.bytes = blob.data();
            in.size = blob.size();
            in.bits = s.bits;
            in.channels = channels;
            in.rate = rate;
            // A negative count is raised to 0 first; widened as it stands, it would become a huge
            // unsigned number.
            in.valueCount = static_cast<std::uint64_t>(std::max(s.valueCount, 0));
            in.storedCrc = s.storedCrc;
            in.sampleNumber = static_cast<std::uint32_t>(t + 1);
            auto decoded = decoder(in);
            if (!decoded.error.empty()) {
                warnings.push_back("sample " + n + ": " + decoded.error);
                continue;
            }
            // The minimum makes this only ever shorten the PCM; a plain resize would pad a short
            // sample with zero bytes.
            decoded.pcm.resize(std::min<std::size_t>(decoded.pcm.size(), static_cast<std::size_t>(wanted)));
            bytes = std::move(decoded.pcm);
        } else {
            // An offset at or past the end of the file gives 0, because the unsigned subtraction
            // would otherwise wrap. With a 1,000-byte file, offset 900 and a stated size of 300,
            // 100 bytes are available.
            const std::uint64_t available =
                s.payloadOffset >= kit.fileSize ? 0 : std::min(kit.fileSize - s.payloadOffset, s.payloadSize);
            bytes.resize(static_cast<std::size_t>(std::min(wanted, available)));
            if (!bytes.empty()
                && (::fseeko(file, static_cast<off_t>(s.payloadOffset), SEEK_SET) != 0
                    || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())) {
                warnings.push_back("sample " + n + ": payload read failed — skipped");
                continue;
            }
            tally.payloadBytes += bytes.size();
            ++reads;
        }
        const auto mono = downmixToMono(bytes.data(), bytes.size(), s.bits, static_cast<int>(channels));
        // A sample that decodes to nothing is left out, so it adds neither a descriptor nor a
        // candidate for the loudest audio.
        if (mono.empty())
            continue;
        levels.add(mono, rate);
    }
    std::fclose(file);
    tally.reads += reads + 1;
    const KitLevelMeasurement m = levels.finish(std::move(warnings), {});
    if (m.hasDescriptor) {
        record.descriptor = m.descriptor;
        record.hasDescriptor = true;
        projectRecord(record);
    }
}

fmt::Result<IndexRecord> ScanCore::scanFile(const std::string& path, ReadTally* tallyIn, const MeasureAudio& measure)
{
    // Stands in when the caller passes no tally, so the code below can count without testing for
    // null.
    ReadTally spare;
    ReadTally& tally = tallyIn != nullptr ? *tallyIn : spare;
    if (scanAudioPath(path)) {
        if (!measure)
            return scanError(fmt::ErrorCode::ModelInvalid, "audio indexing requires the audio decoder");
        const std::string p = core::pathAbsolute(path);
        // Taken before any byte is read and compared again after measuring, so the size and time
        // stored in the record belong to the content that was measured.
        const FileStat before = statPath(p);
        if (!before.ok)
            return scanError(fmt::ErrorCode::ReadIo, "cannot stat '" + p + "'");
        auto digest = quickFileDigest(p);
        if (!digest)
            return std::move(digest).error();
        tally.digestBytes += std::min(before.size, kDigestSpan);
        ++tally.reads;
        auto measured = measure(p, *digest);
        if (!measured)
            return std::move(measured).error();
        const std::string row = core::pathAbsolute(measured->rowPath);
        // Refuses a result that names no row, names the audio file itself, or names some other
        // audio file. The record must point to a separate measurement file.
        if (measured->rowPath.empty() || row == p || scanAudioPath(row))
            return scanError(fmt::ErrorCode::ModelInvalid, "audio decoder did not return a measurement");
        const FileStat rowStat = statPath(row);
        if (!rowStat.ok)
            return scanError(fmt::ErrorCode::ReadIo, "audio measurement missing; rescan required");
        auto rowDigest = quickFileDigest(row);
        if (!rowDigest)
            return std::move(rowDigest).error();
        tally.digestBytes += std::min(rowStat.size, kDigestSpan);
        ++tally.reads;
        const FileStat after = statPath(p);
        // Nanoseconds are compared as well, which catches a rewrite of equal length within the
        // same second.
        if (!after.ok || after.size != before.size || after.seconds != before.seconds
            || after.nanoseconds != before.nanoseconds)
            return scanError(fmt::ErrorCode::ReadIo, "audio file changed during indexing; rescan required");
        // The measured values are kept and the identity fields are replaced by those of the audio
        // file. This branch returns before the tagging at the end of the function, so the tags are
        // those the measured record brought along.
        IndexRecord record = std::move(measured->record);
        record.path = p;
        record.name = core::pathStem(p);
        record.sourceKind = 3;
        record.fileSize = before.size;
        record.mtimeSeconds = before.seconds;
        record.mtimeNanoseconds = before.nanoseconds;
        record.digest = *digest;
        record.measurementPath = row;
        record.measurementSize = rowStat.size;
        record.measurementMtimeSeconds = rowStat.seconds;
        record.measurementDigest = *rowDigest;
        return record;
    }

    const FileStat st = statPath(path);
    if (!st.ok)
        return scanError(fmt::ErrorCode::ReadIo, "cannot stat '" + path + "'");
    IndexRecord record;
    record.drumType = DrumType::None;
    record.sourceKind = 2;
    record.path = core::pathAbsolute(path);
    record.fileSize = st.size;
    // Only whole seconds are set for kits; visitPath compares nanoseconds for audio files alone.
    record.mtimeSeconds = st.seconds;
    auto digest = quickFileDigest(path);
    if (!digest)
        return std::move(digest).error();
    record.digest = *digest;
    tally.digestBytes += std::min(st.size, kDigestSpan);
    ++tally.reads;
    std::uint8_t magic[8] = {};
    std::size_t got = 0;
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            return scanError(fmt::ErrorCode::ReadIo, "cannot open '" + path + "'");
        got = std::fread(magic, 1, sizeof magic, f);
        std::fclose(f);
    }
    // A file shorter than the magic leaves got below 8 and goes to the legacy parser, as does a
    // file with any other opening bytes.
    if (got == sizeof magic && std::memcmp(magic, fmt::kSuperblockMagic.data(), sizeof magic) == 0) {
        ReadCounters counters{0, 0};
        auto summary = readZemSummary(path, &counters);
        // Added before the summary is checked, so a kit that fails to parse still counts for what
        // was read.
        tally.headerBytes += counters.first;
        tally.reads += static_cast<std::uint32_t>(counters.second);
        if (!summary)
            return std::move(summary).error();
        fillKitRecord(record, std::move(*summary), path,
                      [&path](DrumType type, PrefixTally& t) { return measureKitSamples(path, type, t); }, tally);
    } else {
        auto parsed = fmt::parseLegacyZem(path);
        if (!parsed.ok)
            return scanError(fmt::ErrorCode::ModelInvalid, parsed.message);
        fillLegacyRecord(record, parsed.kit, path, tally);
    }
    // Runs after both kinds of kit have been filled, since the tags depend on the final descriptor
    // and drum type.
    if (record.hasDescriptor)
        record.tagBits = classifyCharacterTags(record.descriptor.data(), static_cast<std::uint8_t>(record.drumType));
    return record;
}

// Works in three steps: list the files, remove records of files no longer there, then rescan what
// changed. A bad file is reported as a failure and the scan goes on; a stop request or a missing
// folder sets aborted. Records stored before a stop remain in the index.
ScanCore::FolderReport ScanCore::visitPath(const std::string& folder, IndexStore& store,
                                           const std::function<void(const ScanProgress&)>& progress, bool recursive,
                                           const MeasureAudio& measure, const std::function<bool()>& stop)
{
    FolderReport report;
    const auto stopped = [&stop] { return stop && stop(); };
    std::string prefix = core::pathAbsolute(folder);
    // The closing separator keeps sibling folders apart: "/a/Kick/" does not match
    // "/a/Kicks/x.zem", while "/a/Kick" would.
    if (prefix.empty() || (prefix.back() != '/' && prefix.back() != '\\'))
        prefix += "/";
    // Leaves before the store is touched. With a folder that can't be reached the list would be
    // empty, and every record below it would look deleted.
    if (!statPath(folder).directory) {
        report.aborted = true;
        return report;
    }
    std::vector<std::string> found;
    std::vector<std::string> stack{folder};
    bool walkStopped = false;
    while (!stack.empty() && !walkStopped) {
        if (stopped())
            break;
        const std::string dir = std::move(stack.back());
        stack.pop_back();
        for (const auto& e : core::listDirectory(dir)) {
            if (stopped()) {
                walkStopped = true;
                break;
            }
            if (e.name.empty() || e.name[0] == '.')
                continue;
            const std::string full = core::pathJoin(dir, e.name);
            if (e.isDirectory) {
                // Linked directories are not entered, so a link back to a parent can't make the
                // walk endless.
                if (recursive && !e.isSymlink)
                    stack.push_back(full);
                continue;
            }
            if (core::pathExtension(e.name) != ".zem" && !scanAudioPath(e.name))
                continue;
            // Regular files only (links to them count): a FIFO or a device named
            // like a sample would block the first read for good.
            const FileStat st = statPath(full);
            if (!st.regular)
                continue;
            found.push_back(core::pathAbsolute(full));
        }
    }
    // Both the search for vanished files and the order of scanning rely on this sort.
    std::sort(found.begin(), found.end());
    report.found = found.size();
    // A walk that was cut short, or whose folder went away meanwhile, gives an incomplete list,
    // and using it would delete records of files that still exist. The stop callback must
    // therefore keep returning true once it has done so.
    if (stopped() || !statPath(folder).directory) {
        report.aborted = true;
        return report;
    }

    // The sweep below looks only at sortedRecords, so pending records have to be merged in first.
    store.consolidate();
    std::vector<std::string> vanished;
    for (const auto& r : store.sortedRecords) {
        if (r.path.compare(0, prefix.size(), prefix) != 0)
            continue;
        // A flat scan never looked into subfolders, so their records are left alone instead of
        // being taken for deleted files.
        if (!recursive && r.path.find('/', prefix.size()) != std::string::npos)
            continue;
        if (!std::binary_search(found.begin(), found.end(), r.path))
            vanished.push_back(r.path);
    }
    if (!vanished.empty()) {
        store.consolidate();
        std::sort(vanished.begin(), vanished.end());
        const std::size_t before = store.sortedRecords.size();
        auto& records = store.sortedRecords;
        // remove_if keeps the remaining records in order, which the binary search by path further
        // down needs. The count is raised by hand because the records are erased directly from the
        // vector.
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const IndexRecord& r) {
                                         return std::binary_search(vanished.begin(), vanished.end(), r.path);
                                     }),
                      records.end());
        if (records.size() != before)
            ++store.modificationCount;
    }

    ScanProgress step;
    for (const std::string& path : found) {
        if (stopped()) {
            report.aborted = true;
            break;
        }
        ++step.filesVisited;
        step.finished = false;
        if (progress)
            progress(step);
        const FileStat st = statPath(path);
        const bool isAudio = scanAudioPath(path);
        // Points into the store's own vectors, so it must not be used after an upsert or a
        // removal. A record may sit in the sorted list or still be pending, hence the two lookups.
        const IndexRecord* existing = nullptr;
        {
            const auto& sorted = store.sortedRecords;
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), path,
                                             [](const IndexRecord& r, const std::string& p) { return r.path < p; });
            if (it != sorted.end() && it->path == path)
                existing = &*it;
            else if (const auto pending = store.pendingIndex.find(path); pending != store.pendingIndex.end())
                existing = &store.pendingRecords[static_cast<std::size_t>(pending->second)];
        }
        if (existing != nullptr) {
            bool staleRow = false;
            if (!existing->measurementPath.empty()) {
                const FileStat row = statPath(existing->measurementPath);
                // A row that is missing, has another extension or differs in size forces a new
                // measurement, even when the audio file itself is unchanged.
                staleRow = core::pathExtension(existing->measurementPath) != ".kvm" || !row.ok
                        || row.size != existing->measurementSize;
            }
            // A record without a drum type is scanned again once the guess from its path gives
            // something other than 5, even if its size and time still match.
            const bool typeKnown = existing->drumType == DrumType::None && fmt::guessKitDrumClass(path) != 5;
            if (!staleRow && !typeKnown) {
                if (st.size == existing->fileSize && st.seconds == existing->mtimeSeconds
                    && (!isAudio || st.nanoseconds == existing->mtimeNanoseconds)) {
                    ++report.unchanged;
                    continue;
                }
                // A kit that was only touched or copied back keeps its measurement: the digest
                // matches, so just the size and time are refreshed. Audio is excluded because its
                // row is named after the modification time as well, so a new time calls for a new
                // row.
                if (!isAudio) {
                    report.digestBytes += std::min(st.size, kDigestSpan);
                    auto digest = quickFileDigest(path);
                    if (digest && *digest == existing->digest) {
                        // Copied before the upsert, which may move the record that existing points
                        // to.
                        IndexRecord same = *existing;
                        same.fileSize = st.size;
                        same.mtimeSeconds = st.seconds;
                        store.upsert(std::move(same));
                        ++report.unchanged;
                        continue;
                    }
                }
            }
        }
        ReadTally tally;
        fmt::Result<IndexRecord> scanned = scanError(fmt::ErrorCode::ModelInvalid, "unreadable sample file");
        try {
            // Exceptions are turned into ordinary failures here, so one damaged file can't end the
            // scan of the whole folder.
            scanned = scanFile(path, &tally, measure);
        } catch (const std::exception& e) {
            scanned = scanError(fmt::ErrorCode::ModelInvalid, e.what());
        } catch (...) {
            scanned = scanError(fmt::ErrorCode::ModelInvalid, "unreadable sample file");
        }
        report.headerBytes += tally.headerBytes;
        report.payloadBytes += tally.payloadBytes;
        report.digestBytes += tally.digestBytes;
        // A stop that arrives during a scan discards that file's result: it counts as neither
        // indexed nor failed, and its old record stays. The bytes it read are already in the
        // report.
        if (stopped()) {
            report.aborted = true;
            break;
        }
        if (scanned) {
            store.upsert(std::move(*scanned));
            ++report.indexed;
        } else {
            // A failed audio file loses its record, while a kit that fails keeps the one from its
            // last good scan.
            if (isAudio)
                store.remove(path);
            ++report.failed;
            report.failures.push_back({path, std::string(fmt::errorName(scanned.code())) + ": " + scanned.message()});
        }
    }
    // The last progress call is made after a stop too, with finished left false. An empty folder
    // gets just this one call, with no files visited.
    step.finished = !report.aborted;
    if (progress)
        progress(step);
    return report;
}

}  // namespace kv6::lib
