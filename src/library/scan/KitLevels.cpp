/*
 * Turns fingerprint tables and sample audio into the values stored for a kit: articulation
 * entries, a 2D map point, loudness, peak and a 128-column waveform. A table is checked against
 * the kit's summary and metadata before an entry is built from it. On the audio side,
 * readPayloadPrefix yields PCM bytes with their bit depth and channel count, the form
 * downmixToMono takes, and measureKitLevels works on float samples. The encode functions write
 * results as CBOR. The functions share no state; results go out by return value or through the
 * caller's references.
 */
#include "library/scan/KitLevels.h"

#include "analysis/physical/CharacterTags.h"
#include "analysis/physical/ClassModels.h"
#include "analysis/physical/FingerprintTable.h"
#include "format/Cbor.h"
#include "format/ErrorCode.h"
#include "format/Payload.h"
#include "format/PcmConversion.h"
#include "analysis/physical/AnalysisInput.h"
#include "format/FlacPayload.h"
#include "library/core/Names.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kv6::lib {

namespace {

// The number travels as the error's text; the code is ModelInvalid for each mismatch, so only the
// text tells them apart.
fmt::Error articulationError(int code)
{
    return fmt::Error(fmt::ErrorCode::ModelInvalid, fmt::formatErrorCode(code));
}

std::string articulationName(const fmt::MtadRecord& metadata, std::uint64_t id, bool isDefault)
{
    // An entry with a missing or empty name does not end the search, so a later one with the same
    // id can still supply it. Without a name, id 7 becomes "Articulation 7", or "Default" if it is
    // the default.
    for (const auto& a : metadata.articulations)
        if (a.id == id && a.name && !a.name->empty()) return *a.name;
    return isDefault ? std::string("Default") : "Articulation " + std::to_string(id);
}

}  // namespace

fmt::Result<std::vector<IndexArticulation>> buildArticulations(const std::uint8_t* table, std::size_t size,
                                                               std::uint32_t expectedCount,
                                                               const fmt::MtadRecord& metadata,
                                                               const fmt::SummRecord& summary,
                                                               std::uint64_t tableFileOffset)
{
    auto parsed = physical::parseFingerprintTable(table, size);
    if (!parsed) return std::move(parsed).error();
    const auto& entries = *parsed;
    // Checked on the list itself, because the sets below drop repeated ids and would hide a wrong
    // count.
    if (entries.size() != expectedCount) return articulationError(8272);

    std::set<std::uint64_t> listed, tabled;
    // Ids with a zero count are not expected in the table: a histogram of 1:4, 2:0, 5:3 matches a
    // table holding 1 and 5.
    for (const auto& [id, count] : summary.articulation_histogram)
        if (count != 0) listed.insert(id);
    for (const auto& e : entries) tabled.insert(e.articulation);
    if (listed != tabled) return articulationError(8273);

    // The set is ordered, so this is the lowest id, and id 1 takes precedence when present: ids 0
    // and 1 give 1, ids 3 and 7 give 3.
    std::uint64_t defaultId = *tabled.begin();  // the parser refuses an empty table
    if (tabled.count(1)) defaultId = 1;

    std::vector<IndexArticulation> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        IndexArticulation a;
        a.id = e.articulation;
        a.isDefault = e.articulation == defaultId;
        a.status = e.status;
        a.name = articulationName(metadata, a.id, a.isDefault);
        // An entry without a record still gets its id, name, status and default flag; its
        // descriptor, map point, tags and fingerprint location keep their initial values.
        if (e.recordLength != 0) {
            // The types are compared only when the metadata names one. One mismatch rejects the
            // whole table.
            if (metadata.drum_type && drumTypeFromName(*metadata.drum_type) != e.drumType)
                return articulationError(8274);
            std::copy(e.descriptor.begin(), e.descriptor.end(), a.descriptor.begin());
            const auto [x, y] = projectDescriptor(a.descriptor.data(), e.drumType);
            a.mapX = x;
            a.mapY = y;
            a.tagBits = classifyCharacterTags(a.descriptor.data(), static_cast<std::uint8_t>(e.drumType));
            // Record offsets count from the table's start, so the table's place in the file is
            // added: 4096 plus 128 gives 4224.
            a.fingerprintOffset = tableFileOffset + e.recordOffset;
            a.fingerprintLength = e.recordLength;
            a.fingerprintCrc = e.recordCrc;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::pair<double, double> projectDescriptor(const double* x, DrumType type) noexcept
{
    const auto t = static_cast<std::size_t>(type);
    // Must come before the table access: only types 0 to 4 are let through to a model row.
    if (t > 4) return {0.0, 0.0};
    const double* row = physical::kClassModels[t].data();
    double X = 0, Y = 0;
    for (std::size_t i = 0; i < kIndexDescriptorValues; ++i) {
        // Centres, weights and scales one value before it is added along both axes. Value 3, mean
        // 1, weight 0.5 and scale 2 give 0.5; an axis factor of 0.4 then adds 0.2.
        const double z = (x[i] - row[physical::kMeanAt + i]) * row[physical::kWeightAt + i] /
                         physical::effectiveScale(row, i);
        X += row[physical::kAxisXAt + i] * z;
        Y += row[physical::kAxisYAt + i] * z;
    }
    // One bad coordinate discards both, so callers get a finite point, but cannot tell this origin
    // from a real one.
    if (!std::isfinite(X) || !std::isfinite(Y)) return {0.0, 0.0};
    return {X, Y};
}

std::pair<double, double> loudnessAndPeak(const float* x, std::size_t n) noexcept
{
    double sum = 0;
    float peak = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += double(x[i]) * double(x[i]);
        peak = std::max(peak, std::fabs(x[i]));
    }
    const double meanSquare = n == 0 ? 0.0 : sum / double(n);
    // The small term keeps the logarithm finite for silence or no samples, which give -120.691 and
    // -240. A constant 0.5 gives about -6.71 and -6.02.
    return {10.0 * std::log10(meanSquare + 1e-12) - 0.691, 20.0 * std::log10(double(peak) + 1e-12)};
}

IndexDescriptor medianDescriptor(const std::vector<IndexDescriptor>& descriptors)
{
    IndexDescriptor out {};
    if (descriptors.empty()) return out;
    std::vector<double> column(descriptors.size());
    for (std::size_t i = 0; i < kIndexDescriptorValues; ++i) {
        // The buffer is refilled completely for each value, so the previous sort leaves nothing
        // behind. Values are ranked independently, and the result may equal none of the input
        // descriptors.
        for (std::size_t k = 0; k < descriptors.size(); ++k) column[k] = descriptors[k][i];
        std::sort(column.begin(), column.end());
        // Takes the lower middle value for an even count: 1, 2, 8, 9 gives index 1, so 2, with no
        // averaging.
        out[i] = column[(column.size() - 1) / 2];
    }
    return out;
}

std::vector<float> downmixToMono(const std::uint8_t* bytes, std::size_t count, int bits, int channels)
{
    // Keeps both divisors below from being zero.
    if (bits < 8 || channels < 1) return {};
    const std::size_t values = count / std::size_t(bits / 8);
    if (values < std::size_t(channels)) return {};
    // Incomplete trailing frames are dropped: 14 bytes of 16-bit stereo hold 7 values, which make
    // 3 frames.
    const std::size_t frames = values / std::size_t(channels);
    std::vector<float> all(values);
    fmt::packedPcmToFloat(bytes, count, std::uint32_t(bits), values, all.data());
    std::vector<float> mono(frames);
    for (std::size_t j = 0; j < frames; ++j) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += all[j * std::size_t(channels) + std::size_t(c)];
        // Dividing by the channel count keeps the mix within the range of its channels.
        mono[j] = sum / float(channels);
    }
    return mono;
}

fmt::Bytes encodeLevelsEntry(double loudness, double peak)
{
    fmt::CborWriter w;
    // The map size is declared ahead of its contents, so it must match the number of key and value
    // pairs written below.
    w.beginMap(2);
    w.writeUnsigned(1);
    w.writeFloat(loudness);
    w.writeUnsigned(2);
    w.writeFloat(peak);
    return w.takeBytes();
}

namespace {
void writeFloats(fmt::CborWriter& w, const double* values, std::size_t count)
{
    w.beginArray(count);
    for (std::size_t i = 0; i < count; ++i) w.writeFloat(values[i]);
}
}  // namespace

fmt::Bytes encodeDescriptorEntry(std::uint64_t version, const double* values, std::size_t count)
{
    fmt::CborWriter w;
    w.beginMap(2);
    w.writeUnsigned(1);
    w.writeUnsigned(version);
    w.writeUnsigned(2);
    writeFloats(w, values, count);
    return w.takeBytes();
}

fmt::Bytes encodeMapPointEntry(double x, double y)
{
    // A bare two-element array, unlike the keyed maps of the other entries.
    fmt::CborWriter w;
    const double xy[2] = {x, y};
    writeFloats(w, xy, 2);
    return w.takeBytes();
}

fmt::Bytes encodeDescChunk(const DescChunkInput& in)
{
    fmt::CborWriter w;
    // Keys 1 to 5 follow in ascending order. Adding or removing one means changing this count too.
    w.beginMap(5);
    w.writeUnsigned(1);
    w.writeUnsigned(in.version);
    w.writeUnsigned(2);
    writeFloats(w, in.descriptor.data(), in.descriptor.size());
    w.writeUnsigned(3);
    const double xy[2] = {in.mapX, in.mapY};
    writeFloats(w, xy, 2);
    w.writeUnsigned(4);
    w.beginArray(in.sampleNumbers.size());
    for (auto n : in.sampleNumbers) w.writeUnsigned(n);
    w.writeUnsigned(5);
    w.writeUnsigned(in.drumType);
    return w.takeBytes();
}

void measureKitLevels(KitLevelMeasurement& m, const std::vector<IndexDescriptor>& descriptors,
                      const std::vector<float>& samples, std::uint32_t rate)
{
    // Without descriptors the measurement is left untouched, even if there are samples.
    if (descriptors.empty())
        return;
    m.hasDescriptor = true;
    m.descriptor = medianDescriptor(descriptors);
    // The analysis' own 44.1 kHz converter: the shared one of the audio layer is
    // not reachable from here. It refuses what it cannot convert, which then
    // counts as no audio.
    std::vector<float> x;
    if (rate == 44100) {
        x = samples;
    } else if (!samples.empty()) {
        try {
            // Only the first five seconds are converted, at most 240000 samples at 48000 Hz; input
            // already at 44100 is used whole.
            x = physical::resampleForAnalysis(samples.data(), std::min<std::size_t>(samples.size(), 5u * rate), rate);
        } catch (const std::exception&) {
            x.clear();
        }
    }
    const auto [loudness, peak] = loudnessAndPeak(x.data(), x.size());
    m.loudness = loudness;
    m.peakLevel = peak;
    float e = 0.0f;
    for (const float v : x)
        e = std::max(e, std::fabs(v));
    // Silence keeps the descriptor and levels set above but gets no waveform. This also protects
    // the division by the peak below.
    if (x.empty() || !(e > 0.0f))
        return;
    m.hasWaveform = true;
    const std::size_t n = x.size();
    for (std::size_t c = 0; c < 128; ++c) {
        const std::size_t start = n * c / 128;
        // Each column spans at least one sample. With 1000 samples column 1 covers 7 to 14; with
        // 50, columns 0 to 2 all show sample 0.
        const std::size_t end = std::min(std::max(n * (c + 1) / 128, start + 1), n);
        if (start >= end) {
            m.waveform[c] = {0, 0};
            continue;
        }
        // Starting from zero makes each column include the zero line, so a purely positive stretch
        // has a low of 0.
        float lo = 0.0f, hi = 0.0f;
        for (std::size_t i = start; i < end; ++i) {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        // Scaled to the kit's own peak, which maps to 127: with a peak of 0.5, a high of 0.25
        // becomes 63.5 and rounds to 64.
        m.waveform[c] = {static_cast<std::int8_t>(std::round(127.0f * lo / e)),
                         static_cast<std::int8_t>(std::round(127.0f * hi / e))};
    }
}

// The contents of out count only when this returns true. The bit depth and channel count are set
// as soon as the head parses, so they may change even when a later step fails.
bool readPayloadPrefix(const fmt::Zem6File& kit, PrefixTally& tally, std::uint32_t type, std::uint64_t uid,
                       std::int64_t frames, fmt::Bytes& out, std::uint32_t& bits, std::uint32_t& channels)
{
    out.clear();
    const fmt::DirEntry* entry = kit.findChunk(type, uid);
    if (entry == nullptr)
        return false;
    auto range = kit.checkChunkHeader(*entry);
    if (!range)
        return false;
    std::array<std::uint8_t, fmt::kPayloadHeadBytes> headBytes {};
    auto got = fmt::readPayload(*range, 0, headBytes.data(), headBytes.size());
    // Counted before the result is checked, so a failed head read adds to the tally as well.
    tally.bytes += fmt::kPayloadHeadBytes;
    if (!got || *got < fmt::kPayloadHeadBytes)
        return false;
    auto head = fmt::PayloadHead::parse(headBytes.data());
    if (!head)
        return false;
    bits = head->bits;
    channels = head->channels;
    // A negative request becomes 0, and a request beyond the stored length is cut to it: 1000
    // wanted of 400 gives 400.
    const std::uint64_t wantFrames = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0)),
                                                             head->frames);
    const std::uint64_t frameBytes = static_cast<std::uint64_t>(head->channels) * (head->bits / 8u);
    // Uncompressed frames can be read as a prefix. A short read is accepted here, and out shrinks
    // to what arrived.
    if (head->codec == 0) {
        out.resize(static_cast<std::size_t>(wantFrames * frameBytes));
        auto read = fmt::readPayload(*range, fmt::kPayloadHeadBytes, out.data(), out.size());
        if (!read)
            return false;
        out.resize(*read);
        tally.bytes += *read;
        ++tally.reads;
        return true;
    }
    // A compressed payload is read and decoded whole, then trimmed, so a short read fails. The
    // comparison keeps the unsigned subtraction from wrapping.
    const std::uint64_t rest = range->length > fmt::kPayloadHeadBytes ? range->length - fmt::kPayloadHeadBytes : 0;
    fmt::Bytes codecBytes(static_cast<std::size_t>(rest));
    auto read = fmt::readPayload(*range, fmt::kPayloadHeadBytes, codecBytes.data(), codecBytes.size());
    if (!read || *read < rest)
        return false;
    tally.bytes += rest;
    ++tally.reads;
    fmt::registerFlacCodec();
    auto decoded = fmt::decodeCodecBytes(head->codec, codecBytes, fmt::PayloadGeometry::of(*head));
    if (!decoded)
        return false;
    // The decoder may return less than was asked for; the cap keeps the copy inside its output.
    const std::uint64_t keep = std::min<std::uint64_t>(wantFrames * frameBytes, decoded->size());
    out.assign(decoded->begin(), decoded->begin() + static_cast<std::ptrdiff_t>(keep));
    return true;
}

}  // namespace kv6::lib
