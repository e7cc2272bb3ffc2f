/*
 * Builds a kit with one layer and one articulation from a list of recordings and writes it as a
 * .zem file. The recordings are checked first, then trimmed, ranked by peak into dynamic groups,
 * staged as payloads and summarised, each step relying on the one before. The finished bytes go to
 * a temporary file in the target folder, which is read back, forced to disk and then renamed over
 * the destination, so the destination name comes into play only at the last step. Failures travel
 * up as an error code and text, and the writers turn them into fields of WriteZemResult.
 */
#include "format/instruments/KitsFromSamples.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "format/Container.h"
#include "format/Metadata.h"
#include "format/PcmConversion.h"
#include "format/Reader.h"
#include "format/instruments/KitAssembly.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"

namespace kv6::core {

TrimSpan autoTrimSpan(const float* interleaved, std::uint64_t frames, int channels, double rate, std::int32_t startDb,
                      std::int32_t endDb)
{
    // With no frames to look at, the full range comes back unchanged, which also keeps frames - 1
    // further down from wrapping below zero.
    if (interleaved == nullptr || channels <= 0 || frames == 0)
        return {0, frames};
    // Decibels become linear amplitude relative to full scale 1.0: -60 gives 10^(-3) = 0.001, and
    // -90 gives about 0.0000316.
    const auto startLevel = static_cast<float>(std::pow(10.0, startDb / 20.0));
    const auto endLevel = static_cast<float>(std::pow(10.0, endDb / 20.0));
    // One channel reaching the level is enough, so a stereo hit that sounds on one side is not
    // cut. A value exactly at the level counts as loud.
    auto loud = [&](std::uint64_t f, float level) {
        for (int c = 0; c < channels; ++c)
            if (std::fabs(interleaved[f * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c)]) >= level)
                return true;
        return false;
    };
    std::uint64_t start = 0;
    while (start < frames && !loud(start, startLevel))
        ++start;
    // A recording that stays below the start level is kept whole rather than cut down to nothing.
    if (start == frames)
        return {0, frames};
    // Starts as the exclusive end of a one-frame span. It stands when no later frame reaches the
    // end level, which can happen when endDb is set above startDb.
    std::uint64_t lastLoud = start + 1;
    // Searches backwards and stops at the first hit, so quiet gaps inside the recording are kept.
    // The test f > start keeps the unsigned counter from passing zero.
    for (std::uint64_t f = frames - 1; f > start; --f) {
        if (loud(f, endLevel)) {
            lastLoud = f + 1;
            break;
        }
    }
    // Ten milliseconds of tail, cut off at the recording's end. At 44100 Hz the pad is 441 frames,
    // so a last loud frame of 5000 gives lastLoud 5001 and end 5442 if the recording is that long.
    const auto pad = static_cast<std::uint64_t>(std::max<long long>(0, std::llround(rate * 0.01)));
    const std::uint64_t end = std::min(lastLoud + pad, frames);
    return end > start ? TrimSpan {start, end} : TrimSpan {start, start + 1};
}

}  // namespace kv6::core

namespace kv6::lib {

using fmt::ErrorCode;
using fmt::makeError;

// The int drum number goes through drumTypeFromInt before it is narrowed to a byte, and the bool
// is stored as 0 or 1 to match the ImportOptions field.
FolderSample::FolderSample(std::string n, std::string stem, int drum, bool trim, std::int32_t s, std::int32_t e)
    : name(std::move(n)), fileStem(std::move(stem)), drumClass(static_cast<std::uint8_t>(drumTypeFromInt(drum))),
      autoTrim(trim ? 1 : 0), startDb(s), endDb(e)
{
}

ImportOptions FolderSample::options() const
{
    // The group count and compression are not settings of a FolderSample, so each conversion asks
    // for 4 groups and FLAC.
    ImportOptions o;
    o.kitName = name;
    o.fileStem = fileStem;
    o.drumClass = drumClass;
    o.dynamicGroups = 4;
    o.compressed = 1;
    o.autoTrim = autoTrim;
    o.trimStartDb = startDb;
    o.trimEndDb = endDb;
    return o;
}


fmt::Result<BuiltKit> buildZemFromSamples(const std::vector<NamedRecording>& samples, const ImportOptions& options)
{
    // This check must stay first, because the shared rate is read from front() right after it.
    if (samples.empty())
        return makeError(ErrorCode::NoSamples, "no samples to build a kit from");
    const std::uint32_t rate = samples.front().wav.sampleRate;
    // The whole list is checked before a sample is decoded, so the loops below can index the PCM
    // without further tests. The first bad recording ends the build with its name in most
    // messages.
    for (const auto& s : samples) {
        const auto& w = s.wav;
        const std::string who = "sample '" + s.name + "': ";
        if (w.sampleRate != rate)
            return makeError(ErrorCode::ModelInvalid, "samples must share one sample rate (found " +
                                                          std::to_string(rate) + " and " +
                                                          std::to_string(w.sampleRate) + ")");
        if (w.bitsPerSample != 16 && w.bitsPerSample != 24 && w.bitsPerSample != 32)
            return makeError(ErrorCode::ModelInvalid, who + "bits must be 16, 24 or 32 (got " +
                                                          std::to_string(w.bitsPerSample) + ")");
        if (w.channels != 1 && w.channels != 2)
            return makeError(ErrorCode::ModelInvalid, who + "must be mono or stereo (found " +
                                                          std::to_string(w.channels) + " channels)");
        if (w.sampleRate < 1 || w.sampleRate > 1000000)
            return makeError(ErrorCode::ModelInvalid, who + "sample rate " + std::to_string(w.sampleRate) +
                                                          " is outside 1..1000000");
        if (w.frames == 0)
            return makeError(ErrorCode::ModelInvalid, who + "has no frames");
        // Trimming copies byte ranges worked out from the frame count, so the buffer must match it
        // exactly. For example, 100 stereo 16-bit frames need 100 * 4 = 400 bytes.
        if (w.bytes.size() != w.frames * w.bytesPerFrame())
            return makeError(ErrorCode::GeometryMismatch, who + "holds " + std::to_string(w.bytes.size()) +
                                                              " bytes but " + std::to_string(w.frames) +
                                                              " frames need " +
                                                              std::to_string(w.frames * w.bytesPerFrame()));
    }

    // Trim, then measure each sample's peak for the dynamic grouping.
    const std::size_t n = samples.size();
    // Sized once and not resized later, since pointers to its elements are passed to summarizeKit
    // at the end.
    std::vector<fmt::SampleAudio> audio(n);
    std::vector<float> peaks(n, 0.0f);
    std::vector<float> values;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& w = samples[i].wav;
        // One float per channel value. The buffer is reused from sample to sample, and its floats
        // serve only to find the span and the peak.
        values.resize(static_cast<std::size_t>(w.frames * w.channels));
        fmt::packedPcmToFloat(w.bytes.data(), w.bytes.size(), w.bitsPerSample, values.size(), values.data());
        core::TrimSpan span {0, w.frames};
        if (options.autoTrim)
            span = core::autoTrimSpan(values.data(), w.frames, static_cast<int>(w.channels), w.sampleRate,
                                      options.trimStartDb, options.trimEndDb);
        float peak = 0.0f;
        // The span is in frames while values is interleaved, so both bounds are multiplied by the
        // channel count. Only kept frames count towards the peak.
        for (std::uint64_t k = span.start * w.channels; k < span.end * w.channels; ++k)
            peak = std::max(peak, std::fabs(values[static_cast<std::size_t>(k)]));
        peaks[i] = peak;
        auto& a = audio[i];
        a.bits = w.bitsPerSample;
        a.channels = w.channels;
        a.rate = w.sampleRate;
        a.frames = span.end - span.start;
        const std::size_t bpf = w.bytesPerFrame();
        // The kept frames are copied from the original packed bytes, not converted back from the
        // floats, so trimming leaves their values bit for bit as recorded.
        a.pcm.assign(w.bytes.begin() + static_cast<std::ptrdiff_t>(span.start * bpf),
                     w.bytes.begin() + static_cast<std::ptrdiff_t>(span.end * bpf));
    }

    // Equal-count groups by peak, quietest first.
    const auto groups = static_cast<std::size_t>(
        std::min<std::int64_t>(std::clamp(options.dynamicGroups, 1, kMaxDynamicGroups), static_cast<std::int64_t>(n)));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Sorts indexes rather than samples, so the kit keeps the caller's order. Being stable, it
    // leaves recordings with equal peaks in input order and the grouping repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return peaks[a] < peaks[b]; });
    std::vector<std::uint64_t> band(n, 1);
    std::vector<double> impulseSum(groups, 0.0);
    std::vector<std::size_t> members(groups, 0);
    // Rank times groups over n spreads the samples evenly. With 10 samples and 4 groups, ranks
    // 0-2, 3-4, 5-7 and 8-9 form groups of 3, 2, 3 and 2. As groups never exceeds n, no group
    // stays empty. Bands are stored from 1, the sums from 0.
    for (std::size_t rank = 0; rank < n; ++rank) {
        const std::size_t g = rank * groups / n;
        band[order[rank]] = g + 1;
        impulseSum[g] += peaks[order[rank]];
        ++members[g];
    }

    BuiltKit kit;
    auto& m = kit.model;
    auto& mtad = m.mtad;
    mtad.authoring_tool = "Kolvaren 6";
    // The kit name wins, then the file stem, then "Kit", so the name is never empty.
    mtad.instrument_name = !options.kitName.empty() ? options.kitName
                           : !options.fileStem.empty() ? options.fileStem
                                                       : std::string("Kit");
    mtad.drum_type = std::string(drumTypeWord(drumTypeFromInt(options.drumClass)));
    // Each row below refers to layer 1 and articulation 1, so those two entries must exist with
    // these ids.
    fmt::LayerEntry direct;
    direct.id = 1;
    direct.name = "Direct";
    direct.room_channel = 0;
    direct.aux5 = false;
    mtad.layers.push_back(direct);
    fmt::ArticulationEntry center;
    center.id = 1;
    center.name = fmt::articulationName(1);
    center.aux3 = 0;
    mtad.articulations.push_back(center);
    std::vector<double> impulses(groups);
    // A group's impulse is the mean peak of its members: peaks 0.2 and 0.4 give 0.3.
    for (std::size_t g = 0; g < groups; ++g)
        impulses[g] = members[g] ? impulseSum[g] / static_cast<double>(members[g]) : 0.0;
    mtad.dynamics = fmt::makeDynamics(impulses);

    m.samples.resize(n);
    const bool flac = options.compressed != 0;
    // Rows follow the order of the recordings, so index i means the same sample in samples, audio,
    // band and m.samples.
    for (std::size_t i = 0; i < n; ++i) {
        auto& row = m.samples[i];
        row.uid = fmt::allocateUid(mtad);
        row.name = samples[i].name;
        row.layer = 1;
        row.articulation = 1;
        row.band = band[i];
        // A head length of 0 keeps each sample in one piece, without a separate tail payload.
        if (auto staged = fmt::stageSampleAudio(mtad, row, kit.blobs, audio[i], flac, 0); !staged)
            return makeError(staged.code(), "sample '" + samples[i].name + "': " + staged.message());
    }
    std::vector<const fmt::SampleAudio*> pointers;
    for (const auto& a : audio)
        pointers.push_back(&a);
    // Runs after staging because it reads the audio fields that staging writes into the rows.
    // Validation follows, so it sees the complete model.
    fmt::summarizeKit(m, pointers);
    if (auto valid = fmt::validateModel(m); !valid)
        return std::move(valid).error();
    return kit;
}

std::string makeTempKitPath(const std::string& folder)
{
    // The atomic counter gives concurrent calls different names, and the process id separates
    // processes working in the same folder. The first call in a process gets 1.
    static std::atomic<std::uint64_t> counter {0};
    const auto k = counter.fetch_add(1) + 1;
    return core::pathJoin(folder, ".kv6i-" + std::to_string(::getpid()) + "-" + std::to_string(k) + ".tmp");
}

fmt::Result<fmt::Unit> verifyZemFile(const std::string& path)
{
    auto file = fmt::Zem6File::open(path);
    // A file that does not open as a kit fails here, before its directory is read.
    if (!file)
        return std::move(file).error();
    for (const auto& entry : file->directory) {
        if (entry.type != fmt::chunk::AUDI && entry.type != fmt::chunk::AUDT)
            continue;
        // The chunk's contents are dropped, since only the outcome of the read matters here.
        if (auto chunk = file->readChunk(entry); !chunk)
            return std::move(chunk).error();
    }
    return fmt::success();
}

fmt::Result<fmt::Unit> installZemFile(const std::string& tmp, const std::string& dest)
{
    // 1: the file system cannot sync (nothing to force); any other failure counts.
    const int synced = core::syncFileToDisk(tmp);
    // The sync comes before the rename, so that the final name is not given to data that may still
    // be missing from the disk after a crash.
    if (synced != 0 && synced != 1) {
        std::remove(tmp.c_str());
        core::recordAppError(8407);
        return makeError(ErrorCode::WriteIo, "E8407");
    }
    // Both failure branches delete tmp themselves, so a caller has no clean-up left to do.
    if (!core::replaceFile(tmp, dest)) {
        std::remove(tmp.c_str());
        core::recordAppError(8406);
        return makeError(ErrorCode::WriteIo, "E8406");
    }
    return fmt::success();
}

std::string kitFileStem(const std::string& stem)
{
    std::string out = stem;
    // These characters can separate path parts, so replacing them keeps the kit in the chosen
    // folder: "Snare/Rim" becomes "Snare-Rim".
    for (auto& c : out)
        if (c == '/' || c == ':' || c == '\\')
            c = '-';
    return out.empty() ? std::string("Kit") : out;
}

WriteZemResult writeKitBytes(const fmt::Bytes& bytes, const std::string& folder, const std::string& stem)
{
    WriteZemResult result;
    auto fail = [&](const fmt::Error& e) {
        result.error = e.message;
        result.code = static_cast<std::int32_t>(e.code);
        return result;
    };
    // The temporary file lies in the destination folder itself, so the later rename does not have
    // to move data between file systems.
    const std::string tmp = makeTempKitPath(folder);
    {
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        if (f == nullptr) {
            core::recordIoFailure(errno, tmp);
            return fail(fmt::Error(ErrorCode::WriteIo, "could not create " + tmp));
        }
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // The file is closed even after a short write, and the result of closing counts too,
        // because buffered bytes may reach the file only then.
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed) {
            core::recordIoFailure(errno, tmp);
            std::remove(tmp.c_str());
            return fail(fmt::Error(ErrorCode::WriteIo, "could not write " + tmp));
        }
    }
    // Verification reopens the file by name, so it must come after the close above. A file that
    // fails is deleted before the rename.
    if (auto verified = verifyZemFile(tmp); !verified) {
        std::remove(tmp.c_str());
        return fail(verified.error());
    }
    const std::string dest = core::pathJoin(folder, kitFileStem(stem) + ".zem");
    if (auto installed = installZemFile(tmp, dest); !installed)
        return fail(installed.error());
    result.ok = true;
    result.path = dest;
    return result;
}

WriteZemResult writeZemFromSamples(const std::vector<NamedRecording>& samples, const std::string& folder,
                                   const ImportOptions& options)
{
    auto kit = buildZemFromSamples(samples, options);
    // Nothing has been written to the folder yet when building or serialising fails, so these two
    // exits need no clean-up.
    if (!kit) {
        WriteZemResult r;
        r.error = kit.message();
        r.code = static_cast<std::int32_t>(kit.code());
        return r;
    }
    auto bytes = fmt::writeZem6ToBytes(kit->model, kit->blobs);
    if (!bytes) {
        WriteZemResult r;
        r.error = bytes.message();
        r.code = static_cast<std::int32_t>(bytes.code());
        return r;
    }
    auto result = writeKitBytes(*bytes, folder, options.fileStem.empty() ? options.kitName : options.fileStem);
    // Names are listed only for a kit that was installed. They come from the rows, which keep the
    // order of the recordings.
    if (result.ok)
        for (const auto& row : kit->model.samples)
            result.sources.push_back(row.name.value_or(""));
    return result;
}

}  // namespace kv6::lib
