/*
 * Turns a path into a playable instrument by first bringing it to a Zem6 kit on disk and then
 * building from that kit. A Zem6 file goes straight to loadZem6; audio files and legacy kits are
 * first converted into the cache folder under a name hashed from path, size, time and trim
 * setting, so an unchanged source finds its earlier conversion. Failures travel back as values
 * holding a source and a code. The second half deletes cached kits that can be made again, and
 * finds a replacement for one that is gone; both rely on the same naming. Shared state is the trim
 * setting and the retirement pass, each behind its own mutex.
 */
#include "audio/sources/AudioFileCache.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "audio/sources/AudioFiles.h"
#include "audio/sources/InstrumentBuilder.h"
#include "format/Container.h"
#include "format/KitSampleSource.h"
#include "format/Payload.h"
#include "format/Reader.h"
#include "format/instruments/DrumClassGuess.h"
#include "format/instruments/KitsFromSamples.h"
#include "format/instruments/Legacy.h"
#include "runtime/AppDataFolder.h"

namespace kv6::core {

using fmt::ErrorCode;

namespace {

std::mutex& trimMutex()
{
    static std::mutex m;
    return m;
}

// Hands out a reference to the shared setting, so the caller must hold trimMutex for as long as it
// uses it.
AudioFileCache::TrimSettings& trimState()
{
    static AudioFileCache::TrimSettings s;
    return s;
}

// juce::File expects an absolute path, so a relative one is resolved against the current working
// directory first.
juce::File fileOf(const std::string& path)
{
    const auto text = juce::String::fromUTF8(path.c_str());
    return juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File::getCurrentWorkingDirectory().getChildFile(text);
}

std::string stemOf(const std::string& path) { return fileOf(path).getFileNameWithoutExtension().toStdString(); }

// The instrument stays empty, which marks the failure. The same code goes to failureCode and,
// narrowed to 16 bits, to the kit's status.
SourceBuild failed(AudioFileCache::FailureSource source, const fmt::Error& error)
{
    SourceBuild b;
    b.error = error.message;
    b.failureSource = source;
    b.failureCode = static_cast<std::int32_t>(error.code);
    b.kitInfo.status = static_cast<std::uint16_t>(error.code);
    return b;
}

// Content decides, not the extension. A file that cannot be opened or holds fewer than eight bytes
// yields a short count and is no Zem6 kit.
bool isZem6File(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[8] {};
    in.read(magic, sizeof magic);
    return in.gcount() == 8 &&
           std::equal(fmt::kSuperblockMagic.begin(), fmt::kSuperblockMagic.end(), reinterpret_cast<std::uint8_t*>(magic));
}

// The reader an instrument streams from: the kit's own sample source (heads
// decoded and verified now, tails streamed later), with the kit's sample rates.
fmt::Result<std::shared_ptr<stream::TailReader>> makeKitReader(const std::string& path,
                                                               std::vector<std::uint32_t>& rates)
{
    auto source = fmt::Zem6SampleSource::make(path, fmt::Zem6ReaderPolicy {});
    if (!source)
        return std::move(source).error();
    // Rates are stored by sample index, so leftovers from an earlier use of the vector would shift
    // them all.
    rates.clear();
    for (std::uint32_t i = 0; i < (*source)->sampleCount(); ++i)
        rates.push_back((*source)->sampleState(i).sample_rate);
    return std::shared_ptr<stream::TailReader>(std::move(*source));
}

// kitPath is the file that is read, shownPath the one the user chose. They differ for a converted
// kit, whose cache name should not appear as the instrument's name.
SourceBuild loadZem6(const std::string& kitPath, const std::string& shownPath, double rate, bool converted)
{
    auto file = fmt::Zem6File::open(kitPath);
    if (!file)
        return failed(AudioFileCache::KitReader, file.error());
    std::vector<std::uint32_t> rates;
    auto reader = makeKitReader(kitPath, rates);
    if (!reader)
        return failed(AudioFileCache::KitReader, reader.error());
    // The kit is opened twice, once for the model and once for the reader. Differing sample counts
    // show that the file was replaced in between, and rates would no longer line up with the
    // model's samples.
    if (rates.size() != file->model.samples.size())
        return failed(AudioFileCache::KitReader,
                      fmt::Error(ErrorCode::ModelInvalid, "the kit changed while it was being opened: " + kitPath));

    // This record stays with the instrument, so that rebuildAtRate can build again without parsing
    // the kit. Size and time are noted to detect a file changed since.
    auto source = std::make_shared<KitSource>();
    source->model = std::make_shared<const fmt::Zem6Model>(file->model);
    source->sampleRates = std::move(rates);
    source->path = kitPath;
    const auto info = fileInfo(kitPath);
    source->fromFile = info.exists;
    source->fileSize = info.size;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. rebuildAtRate must
    // compute it the same way, or its comparison would fail.
    source->fileMtimeNs = info.mtimeSeconds * 1000000000LL + info.mtimeNanoseconds;

    InstrumentBuildOptions options;
    // The range test comes before the cast because converting a double that does not fit an int32
    // is undefined. 48000.9 becomes 48000; a NaN or a value out of range becomes 44100.
    options.playbackRate = rate >= 1.0 && rate < 2147483647.0 ? static_cast<std::int32_t>(rate) : 44100;
    auto inst = buildInstrument(source, *reader, options);
    if (!inst)
        return failed(AudioFileCache::InstrumentBuild, inst.error());

    SourceBuild b;
    const auto& mtad = file->model.mtad;
    (*inst)->name = shownPath;
    if (kitPath != shownPath)
        (*inst)->alternatePath = kitPath;
    b.kitInfo.sampleCount = (*inst)->sampleCount;
    b.kitInfo.converted = converted ? 1 : 0;
    // A kit without a name of its own takes the stem of the shown path, so a converted file is not
    // listed with the hash of its cache entry.
    b.kitInfo.instrumentName = mtad.instrument_name.value_or(stemOf(shownPath));
    b.kitInfo.drumType = mtad.drum_type.value_or("");
    b.kitInfo.collection = mtad.collection.value_or("");
    b.kitInfo.status = 0;
    b.kitInfo.kitPath = kitPath;
    b.reportValue = (*inst)->sampleCount;
    b.reportText = std::to_string((*inst)->sampleCount) + " samples from " +
                   fileOf(kitPath).getFileName().toStdString();
    b.reportLines = file->warnings;
    // Moved last: the report lines above still read the sample count through inst.
    b.instrument = std::move(*inst);
    return b;
}

// The converted kit of an audio file, made when the cache does not hold it yet.
fmt::Result<std::string> convertAudioFile(const std::string& path, const AudioFileCache::TrimSettings& trim)
{
    // The entry's name depends on the file's size and time and on the trim setting. An edited file
    // or another setting therefore leads to a new entry instead of a stale hit.
    const auto entry = AudioFileCache::cacheEntryPath(path, trim.on, trim.startDb, trim.endDb);
    if (entry.empty())
        return fmt::makeError(ErrorCode::ReadIo, "audio file not found: " + path);
    // An existing entry ends the work here, before any decoding. A folder of that name does not
    // count as a hit.
    const auto existing = fileInfo(entry);
    if (existing.exists && !existing.isDirectory)
        return entry;
    auto wav = readAudioFile(path);
    if (!wav)
        return std::move(wav).error();
    const auto folder = AudioFileCache::cacheFolder();
    if (!juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory())
        return fmt::makeError(ErrorCode::WriteIo, "could not create " + folder);
    lib::ImportOptions options;
    options.kitName = stemOf(path);
    // The writer is given the entry's stem, hash included, because the next lookup searches for
    // that name. The kit name above keeps the plain stem of the audio file.
    options.fileStem = stemOf(entry);
    options.drumClass = static_cast<std::uint8_t>(lib::guessDrumClass(path));
    options.dynamicGroups = 1;
    options.compressed = 1;
    options.autoTrim = trim.on ? 1 : 0;
    options.trimStartDb = trim.startDb;
    options.trimEndDb = trim.endDb;
    std::vector<lib::NamedRecording> recordings;
    recordings.push_back({std::move(*wav), options.kitName});
    const auto written = lib::writeZemFromSamples(recordings, folder, options);
    if (!written.ok)
        return fmt::makeError(static_cast<ErrorCode>(written.code), written.error);
    return written.path;
}

// The converted kit of a legacy kit, kept in the cache like an audio file's.
fmt::Result<std::string> convertLegacyKit(const std::string& path, const zem::LegacyZem& parsed)
{
    // Trimming does not apply to legacy kits. Passing it as off keeps the thresholds out of the
    // key, so changing the trim setting does not cause another conversion.
    const auto entry = AudioFileCache::cacheEntryPath(path, false, 0, 0);
    if (entry.empty())
        return fmt::makeError(ErrorCode::ReadIo, "kit file not found: " + path);
    const auto existing = fileInfo(entry);
    if (existing.exists && !existing.isDirectory)
        return entry;
    fmt::LegacyConvertOptions options;
    options.split = true;
    auto converted = fmt::legacyToZem6(parsed, path, options);
    if (!converted.ok)
        return fmt::makeError(ErrorCode::ModelInvalid, converted.message);
    // The kit is built completely in memory before the folder is touched, so a failed conversion
    // leaves nothing in the cache.
    fmt::Zem6WriteOptions write;
    write.legacyMark = true;
    auto bytes = fmt::writeZem6ToBytes(converted.model, converted.blobs, write);
    if (!bytes)
        return std::move(bytes).error();
    const auto folder = AudioFileCache::cacheFolder();
    if (!juce::File(juce::String::fromUTF8(folder.c_str())).createDirectory())
        return fmt::makeError(ErrorCode::WriteIo, "could not create " + folder);
    const auto written = lib::writeKitBytes(*bytes, folder, stemOf(entry));
    if (!written.ok)
        return fmt::makeError(static_cast<ErrorCode>(written.code), written.error);
    return written.path;
}

// A malformed sequence reads as U+FFFD, one per bad lead or broken sequence.
std::uint32_t nextCodePoint(const std::string& s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    // min is the smallest code point that needs this length. It exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and so reads as U+FFFD.
    std::uint32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte, or a lead of F8 and above, is consumed alone.
        ++i;
        return 0xFFFD;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
            // The byte that broke the sequence is not consumed and is decoded next as a lead: E2
            // 41 gives U+FFFD and then 'A'.
            i = j;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3, then 3 * 64 + 0x29 gives
        // 0xE9.
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    i = j;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0xFFFD;
    return cp;
}

}  // namespace

// Rates come back in the order of the model's sample rows, one per row. The first row whose rate
// cannot be found fails the whole call, so a caller does not get a list with gaps.
fmt::Result<std::vector<std::uint32_t>> kitSampleRates(const fmt::Zem6File& file)
{
    std::vector<std::uint32_t> rates;
    for (const auto& row : file.model.samples) {
        if (row.rate && *row.rate >= 1 && *row.rate <= fmt::kMaxSampleRate) {
            rates.push_back(static_cast<std::uint32_t>(*row.rate));
            continue;
        }
        // Reached when the row has no rate or one outside 1 to kMaxSampleRate. The rate is then
        // read from the first 64 bytes of the sample's payload, after its chunk header was
        // checked.
        const auto* entry = file.findChunk(fmt::chunk::AUDI, row.audi_uid);
        if (entry == nullptr)
            return fmt::makeError(ErrorCode::ModelInvalid, "sample uid " + std::to_string(row.uid) + ": AUDI uid " +
                                                               std::to_string(row.audi_uid) + " not in the directory");
        auto range = file.checkChunkHeader(*entry);
        if (!range)
            return std::move(range).error();
        std::uint8_t head[64];
        auto got = fmt::readPayload(*range, 0, head, sizeof head);
        if (!got)
            return std::move(got).error();
        if (*got < sizeof head)
            return fmt::makeError(ErrorCode::PayloadHeadInvalid,
                                  "sample uid " + std::to_string(row.uid) + ": AUDI payload shorter than the 64-byte head");
        auto parsed = fmt::PayloadHead::parse(head);
        if (!parsed)
            return std::move(parsed).error();
        rates.push_back(parsed->sample_rate);
    }
    return rates;
}

SourceBuild AudioFileCache::acquireSource(const juce::AudioProcessor& processor, const std::string& path)
{
    return acquireSource(processor.getSampleRate(), path);
}

// Sorts the path into one of three routes that all end in loadZem6. The extension picks out audio
// files; anything else is judged by its first bytes and, failing that, parsed as a legacy kit.
SourceBuild AudioFileCache::acquireSource(double sessionRate, const std::string& path)
{
    // Zero, negative and NaN rates all fail this comparison and become 44100.
    const double rate = sessionRate >= 1.0 ? sessionRate : 44100.0;
    const bool audio = isAudioFileExtension(lowerExtension(path));
    const auto info = path.empty() ? FileInfo {} : fileInfo(path);
    // Missing files and folders are answered here with noFile set, which separates them from files
    // that exist but cannot be read.
    if (!info.exists || info.isDirectory) {
        auto b = failed(audio ? AudioDecode : KitReader,
                        fmt::Error(ErrorCode::ReadIo, path.empty() ? "no kit path given" : "kit file not found: " + path));
        b.noFile = true;
        return b;
    }
    try {
        if (audio) {
            auto kit = convertAudioFile(path, trimSettings());
            if (!kit)
                return failed(AudioDecode, kit.error());
            return loadZem6(*kit, path, rate, true);
        }
        if (isZem6File(path))
            return loadZem6(path, path, rate, false);
        // Not a Zem6 kit: a legacy kit, or nothing this cache reads.
        auto parsed = fmt::parseLegacyZem(path);
        if (!parsed.ok)
            return failed(LegacyReader, fmt::Error(ErrorCode::ModelInvalid, parsed.message));
        auto kit = convertLegacyKit(path, parsed.kit);
        if (!kit)
            return failed(LegacyReader, kit.error());
        return loadZem6(*kit, path, rate, true);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so it has to be caught first to keep its own
        // error code.
        return failed(InstrumentBuild, fmt::Error(ErrorCode::AllocationFailed, "not enough memory to load " + path));
    } catch (const std::exception& e) {
        return failed(InstrumentBuild, fmt::Error(ErrorCode::ReadIo, std::string("could not load ") + path + ": " + e.what()));
    }
}

// Builds from the reader and model the instrument already holds, without another conversion. Name,
// alternate path and drum class are copied over afterwards, since the kit alone does not supply
// them.
SlotInstrument AudioFileCache::rebuildAtRate(const Instrument& instrument, int rate, int& errorCode)
{
    errorCode = RebuildOk;
    if (rate < 1) {
        errorCode = RebuildInvalidRate;
        return {};
    }
    auto reader = instrument.streamReader();
    const auto source = instrument.kitSource;
    if (!reader || !source || !source->model) {
        errorCode = RebuildNoReader;
        return {};
    }
    // The kept model describes the file as it was when loaded. If size or time differ now, sample
    // data read from it may not match, so the rebuild is refused. A kit not loaded from a file has
    // nothing to compare.
    if (source->fromFile) {
        const auto info = fileInfo(source->path);
        if (!info.exists || info.size != source->fileSize ||
            info.mtimeSeconds * 1000000000LL + info.mtimeNanoseconds != source->fileMtimeNs) {
            errorCode = RebuildSourceChanged;
            return {};
        }
    }
    InstrumentBuildOptions options;
    options.playbackRate = rate;
    options.taps = instrument.taps;
    try {
        auto rebuilt = buildInstrument(source, reader, options);
        if (!rebuilt) {
            errorCode = RebuildFailed;
            return {};
        }
        (*rebuilt)->name = instrument.name;
        (*rebuilt)->alternatePath = instrument.alternatePath;
        (*rebuilt)->drumClass = instrument.drumClass;
        SlotInstrument out;
        out.name = instrument.name;
        out.instrument = std::move(*rebuilt);
        return out;
    } catch (const std::exception&) {
        errorCode = RebuildFailed;
        return {};
    }
}

std::uint64_t AudioFileCache::packThresholds(std::int32_t startDb, std::int32_t endDb) noexcept
{
    // Going through uint32 first stops a negative threshold from spreading its sign bits over the
    // other half. -60 and -90 pack to 0xFFFFFFC4FFFFFFA6.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(startDb)) << 32) | static_cast<std::uint32_t>(endDb);
}

std::string AudioFileCache::cacheEntryPath(const std::string& audioPath, bool trim, std::uint64_t packed)
{
    // Undoes packThresholds: the high half is the start, the low half the end, each given its sign
    // back.
    return cacheEntryPath(audioPath, trim, static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32)),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(packed)));
}

// Looks at the file as it is now, so the result changes when the file is edited, and is empty when
// it is gone. It names the entry without checking that the kit exists.
std::string AudioFileCache::cacheEntryPath(const std::string& audioPath, bool trim, std::int32_t startDb,
                                           std::int32_t endDb)
{
    if (audioPath.empty())
        return {};
    const juce::File file = fileOf(audioPath);
    // The full path goes into the key, so relative and absolute spellings of a file share an
    // entry, while files of the same name in different folders do not.
    const std::string full = file.getFullPathName().toStdString();
    const auto info = fileInfo(full);
    if (!info.exists || info.isDirectory)
        return {};
    const auto mtimeNs = static_cast<std::uint64_t>(info.mtimeSeconds) * 1000000000ULL +
                         static_cast<std::uint64_t>(info.mtimeNanoseconds);
    const auto key = entryKey(full, info.size, mtimeNs, trimSuffix(trim, startDb, endDb));
    const auto stem = juce::File::createLegalFileName(file.getFileNameWithoutExtension()).toStdString();
    return cacheFolder() + "/" + stem + "-" + keyHash(key) + ".zem";
}

// The suffix brings its own bar. Path /a.wav, size 10, time 5 and default trim give
// "3|/a.wav|10|5|trim|s-60|e-90". Changing this layout changes the hashes, and existing entries
// would no longer be found.
std::string AudioFileCache::entryKey(const std::string& path, std::uint64_t size, std::uint64_t mtimeNs,
                                     const std::string& suffix)
{
    return "3|" + path + "|" + std::to_string(size) + "|" + std::to_string(mtimeNs) + suffix;
}

std::string AudioFileCache::trimSuffix(bool on, std::int32_t startDb, std::int32_t endDb)
{
    // With trimming off the thresholds leave no trace, so all such settings share one entry.
    if (!on)
        return {};
    return "|trim|s" + std::to_string(startDb) + "|e" + std::to_string(endDb);
}

// "ab" gives 97 * 101 + 98 = 9895, written "26a7"; an empty key gives "0". Unsigned arithmetic
// wraps at 64 bits, so long keys are fine.
std::string AudioFileCache::keyHash(const std::string& key)
{
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < key.size();)
        h = h * 101u + nextCodePoint(key, i);
    // Sixteen hex digits and the terminator are the most that can be written.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string AudioFileCache::cacheFolder()
{
    return appDataFolder().getChildFile("Audio Cache").getFullPathName().toStdString();
}

std::string AudioFileCache::retiredListPath()
{
    return appDataFolder().getChildFile("Retired Audio Cache.txt").getFullPathName().toStdString();
}

// A file that cannot be opened gives an empty map, which retire takes as nothing to do.
std::map<std::string, std::string> AudioFileCache::readRetiredList(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // The last line counts even without a line break at its end.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0)
            continue;
        // emplace keeps the first line for a repeated hash. Further tabs stay part of the path.
        out.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
}

namespace {

// Used both as the minimum age of a kit and as the pause between passes.
constexpr std::int64_t kRetireAgeMs = 60 * 60 * 1000;
constexpr int kRetireStep = 25;

// The retirement pass: the converted kits still to examine and the retired list
// read when the pass began. Under its mutex, the cache's upkeep lock.
struct RetirePass {
    std::mutex mutex;
    bool active = false;
    // Zero means no pass has begun for this folder, so the hourly pause does not apply.
    std::int64_t startedMs = 0;
    std::string folder;  // the cache folder the pass is over
    std::vector<juce::File> pending;
    std::map<std::string, std::string> sources;  // hash text -> source audio file
};

RetirePass& retirePass()
{
    static auto* pass = new RetirePass();  // outlives the hub worker at exit
    return *pass;
}

// A kit the user kept, or one converted within the hour, is never retired.
bool retirable(const juce::File& kit, std::int64_t nowMs)
{
    return kit.existsAsFile() && !kit.isSymbolicLink() && !juce::File(kit.getFullPathName() + ".keep").exists()
           && nowMs - kit.getLastModificationTime().toMilliseconds() >= kRetireAgeMs;
}

}  // namespace

// The first call of a pass lists the candidates, and later calls work through them. The lock is
// held for the whole step, file access included, so concurrent callers take turns.
bool AudioFileCache::retire()
{
    RetirePass& pass = retirePass();
    const std::lock_guard<std::mutex> lock(pass.mutex);
    const std::string folderPath = cacheFolder();
    // The hour belongs to a folder: a cache found elsewhere (another home) starts afresh.
    if (folderPath != pass.folder) {
        pass.folder = folderPath;
        pass.active = false;
        pass.startedMs = 0;
        pass.pending.clear();
    }
    const juce::File folder(juce::String::fromUTF8(folderPath.c_str()));
    if (!folder.isDirectory()) {
        pass.active = false;
        pass.pending.clear();
        return false;
    }
    const std::int64_t now = juce::Time::currentTimeMillis();
    if (!pass.active) {
        // One pass an hour: younger kits could not be retired before then anyway.
        if (pass.startedMs != 0 && now - pass.startedMs < kRetireAgeMs)
            return false;
        // Set before the listing, so a pass that finds nothing also waits an hour before the next
        // one.
        pass.startedMs = now;
        pass.sources = readRetiredList(retiredListPath());
        pass.pending.clear();
        if (!pass.sources.empty())
            for (const auto& kit : folder.findChildFiles(juce::File::findFiles, false, "*.zem"))
                if (retirable(kit, now))
                    pass.pending.push_back(kit);
        pass.active = !pass.pending.empty();
        if (!pass.active)
            return false;
    }
    const TrimSettings current = trimSettings();
    // A kit's name does not tell its trim setting, so the likely ones are tried: off, the default
    // thresholds and the current setting. A kit converted with other thresholds matches none and
    // stays.
    const TrimSettings settings[] = {{false, -60, -90}, {true, -60, -90}, current};
    // Skipped kits count towards the step too. Sixty candidates take three calls, which return
    // true, true and false.
    for (int n = 0; n < kRetireStep && !pass.pending.empty(); ++n) {
        const juce::File kit = pass.pending.back();
        pass.pending.pop_back();
        // Checked again because a ".keep" marker may have appeared, or the kit been rewritten,
        // since it was listed.
        if (!retirable(kit, now))
            continue;
        const std::string stem = kit.getFileNameWithoutExtension().toStdString();
        // The hash is hex and holds no dash, so the last dash is the separator even when the stem
        // has dashes: "kick-01-26a7" yields "26a7".
        const auto dash = stem.rfind('-');
        const auto source = dash == std::string::npos ? pass.sources.end() : pass.sources.find(stem.substr(dash + 1));
        if (source == pass.sources.end())
            continue;
        // The source still names this very kit (same path, size and time): loading
        // it converts the same kit again, so the copy here may go.
        for (const auto& t : settings) {
            // The source is examined now. If it was edited or removed, the path comes out
            // different or empty and the kit is kept, as it could not be made again.
            const std::string entry = cacheEntryPath(source->second, t.on, t.startDb, t.endDb);
            if (!entry.empty() && fileOf(entry) == kit) {
                kit.deleteFile();
                break;
            }
        }
    }
    pass.active = !pass.pending.empty();
    return pass.active;
}

// Follows a missing kit back to its source: the hash in its name finds the audio file in the
// retired list, and that file leads to an entry that exists today.
std::string AudioFileCache::retiredSource(const std::string& kitPath, const std::vector<std::string>& audioPaths)
{
    if (kitPath.empty() || audioPaths.empty())
        return {};
    const juce::File kit = fileOf(kitPath);
    const juce::File folder(juce::String::fromUTF8(cacheFolder().c_str()));
    // A kit outside the cache folder, or one still present, needs no replacement.
    if (kit.getParentDirectory() != folder || kit.existsAsFile())
        return {};
    const auto stem = kit.getFileNameWithoutExtension().toStdString();
    const auto dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 >= stem.size())
        return {};
    const auto list = readRetiredList(retiredListPath());
    const auto it = list.find(stem.substr(dash + 1));
    // The source must also be among the given audio files, so the list alone cannot bring in a
    // file the state does not name.
    if (it == list.end() || std::find(audioPaths.begin(), audioPaths.end(), it->second) == audioPaths.end())
        return {};
    const auto current = trimSettings();
    const TrimSettings settings[] = {{false, -60, -90}, {true, -60, -90}, current};
    for (const auto& s : settings) {
        const auto entry = cacheEntryPath(it->second, s.on, s.startDb, s.endDb);
        // The first existing entry wins, in the order untrimmed, default thresholds, current
        // setting.
        if (!entry.empty() && fileInfo(entry).exists)
            return entry;
    }
    return {};
}

// Affects later conversions; entries made under the former setting remain under their own names.
void AudioFileCache::setTrimSettings(const TrimSettings& settings)
{
    std::lock_guard lock(trimMutex());
    trimState() = settings;
}

AudioFileCache::TrimSettings AudioFileCache::trimSettings()
{
    // Returns a copy made under the lock, so a caller's on flag and thresholds belong together
    // even if another thread sets new ones.
    std::lock_guard lock(trimMutex());
    return trimState();
}

}  // namespace kv6::core
