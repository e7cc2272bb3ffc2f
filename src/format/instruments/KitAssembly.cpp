/*
 * Builds the parts of a kit model that follow from its audio: payload blobs, sample rows, summary,
 * peaks and dynamics groups. stageSampleAudio turns one sample's PCM into one or two blobs and
 * fills its row. summarizeKit then reads the frame counts from those rows, so it has to run after
 * the rows are filled. Uids come from the counter in the MTAD record, which the model's payloads
 * share.
 */
#include "format/instruments/KitAssembly.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "format/Container.h"
#include "format/FlacPayload.h"
#include "format/Payload.h"
#include "format/PcmConversion.h"
#include "runtime/Checksums.h"

namespace kv6::fmt {

namespace {

// Wraps one stretch of PCM as a payload. The byte count and hash in the head describe the plain
// PCM even when the body is FLAC, so decoded audio can be checked against them. pcm points at the
// stretch itself, while firstFrame only records where it lies in the sample.
Result<Bytes> payloadOf(const std::uint8_t* pcm, std::uint64_t frames, const SampleAudio& audio, bool flac,
                        PayloadRole role, std::uint64_t firstFrame)
{
    const std::uint64_t bytes = frames * audio.channels * (audio.bits / 8);
    PayloadHead head;
    head.codec = flac ? 1 : 0;
    head.bits = static_cast<std::uint16_t>(audio.bits);
    head.sample_rate = audio.rate;
    head.channels = static_cast<std::uint16_t>(audio.channels);
    head.role = static_cast<std::uint8_t>(role);
    head.flags = 1;
    head.first_frame = firstFrame;
    head.frames = frames;
    head.plain_bytes = bytes;
    head.plain_hash = blake2b128(pcm, static_cast<std::size_t>(bytes));
    head.max_blocksize = flac ? kFlacBlockSize : 0;
    if (!flac)
        return buildPayload(head, ByteView(pcm, static_cast<std::size_t>(bytes)));
    auto stream = encodeFlacPayload(pcm, bytes, audio.bits, audio.channels, audio.rate, frames);
    if (!stream)
        return std::move(stream).error();
    return buildPayload(head, ByteView(*stream));
}

// A point's lowest and highest value, scaled so full scale is 127.
void peakPoint(const float* v, std::size_t count, std::int8_t& lo, std::int8_t& hi)
{
    // Starting at zero means lo is never positive and hi never negative: values between 0.2 and
    // 0.5 give 0 and 64. The clamp keeps the result within -127..127 before the narrowing cast.
    float mn = 0.0f, mx = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        mn = std::min(mn, v[i]);
        mx = std::max(mx, v[i]);
    }
    auto scale = [](float x) {
        return static_cast<std::int8_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 127.0f));
    };
    lo = scale(mn);
    hi = scale(mx);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> histogram(const std::map<std::uint64_t, std::uint64_t>& m)
{
    return {m.begin(), m.end()};
}

}  // namespace

std::uint64_t allocateUid(MtadRecord& mtad)
{
    // Uid 0 is never handed out; a counter still at 0 starts at 1.
    if (mtad.next_uid == 0)
        mtad.next_uid = 1;
    return mtad.next_uid++;
}

// The row's uids tie it to the blobs appended here, so the row and the blobs must go into the same
// kit.
Result<Unit> stageSampleAudio(MtadRecord& mtad, SmplEntry& row, std::vector<PayloadBlob>& blobs,
                              const SampleAudio& audio, bool flac, std::uint64_t headFrames)
{
    if (audio.bits != 16 && audio.bits != 24 && audio.bits != 32)
        return makeError(ErrorCode::ModelInvalid, "sample bits must be 16, 24 or 32 (got " +
                                                      std::to_string(audio.bits) + ")");
    if (audio.channels < 1 || audio.channels > kMaxPayloadChannels)
        return makeError(ErrorCode::ModelInvalid, "sample channels must be 1 to 8 (got " +
                                                      std::to_string(audio.channels) + ")");
    const std::uint64_t frameBytes = audio.channels * (audio.bits / 8);
    // The payload code below takes its pointers and lengths from the frame count, so the buffer
    // has to match it exactly before anything is read.
    if (audio.pcm.size() != audio.frames * frameBytes)
        return makeError(ErrorCode::GeometryMismatch, "sample holds " + std::to_string(audio.pcm.size()) +
                                                          " bytes but " + std::to_string(audio.frames) +
                                                          " frames need " + std::to_string(audio.frames * frameBytes));
    // 32-bit samples are stored as PCM even when FLAC was asked for, and the row's codec records
    // what was really used.
    const bool useFlac = flac && audio.bits != 32;
    // With headFrames 4096, a sample of 10000 frames becomes a head of 4096 and a tail of 5904
    // starting at frame 4096. A sample of 4096 frames or fewer, or headFrames 0, gives a single
    // whole payload.
    const bool split = headFrames > 0 && headFrames < audio.frames;
    const std::uint64_t first = split ? headFrames : audio.frames;

    auto head = payloadOf(audio.pcm.data(), first, audio, useFlac, split ? PayloadRole::Head : PayloadRole::Whole, 0);
    if (!head)
        return std::move(head).error();
    const std::uint64_t audiUid = allocateUid(mtad);
    blobs.push_back({audiUid, chunk::AUDI, std::move(*head)});
    row.audi_uid = audiUid;
    // Clears the tail link a row may carry from an earlier staging; otherwise an unsplit sample
    // would still point at an old tail.
    row.audt_uid.reset();
    row.head_frames.reset();
    if (split) {
        auto tail = payloadOf(audio.pcm.data() + first * frameBytes, audio.frames - first, audio, useFlac,
                              PayloadRole::Tail, first);
        if (!tail)
            return std::move(tail).error();
        const std::uint64_t audtUid = allocateUid(mtad);
        blobs.push_back({audtUid, chunk::AUDT, std::move(*tail)});
        row.audt_uid = audtUid;
        row.head_frames = first;
    }
    row.rate = audio.rate;
    row.bits = audio.bits;
    row.channels = audio.channels;
    row.frames = audio.frames;
    row.codec = useFlac ? 1u : 0u;
    // This hash covers the whole sample, whereas each payload's hash covers only its own stretch.
    row.plain_hash = blake2b128(audio.pcm.data(), audio.pcm.size());
    return success();
}

// Recomputes only the counted fields and leaves the rest of the record, such as the thumbnail, as
// it was.
void countSummaryRows(const std::vector<SmplEntry>& samples, SummRecord& summ)
{
    summ.present = true;
    summ.sample_count = samples.size();
    std::map<std::uint64_t, std::uint64_t> bands, arts, layers;
    std::set<std::uint64_t> rates, bits, channels;
    summ.total_frames = 0;
    for (const auto& row : samples) {
        // Rows without a band, articulation or layer are counted under 0, so each histogram adds
        // up to the sample count. The ordered map makes the histograms come out ascending by key.
        ++bands[row.band.value_or(0)];
        ++arts[row.articulation.value_or(0)];
        ++layers[row.layer.value_or(0)];
        if (row.rate)
            rates.insert(*row.rate);
        if (row.bits)
            bits.insert(*row.bits);
        if (row.channels)
            channels.insert(*row.channels);
        summ.total_frames += row.frames.value_or(0);
    }
    summ.band_histogram = histogram(bands);
    summ.articulation_histogram = histogram(arts);
    summ.layer_histogram = histogram(layers);
    summ.rates.assign(rates.begin(), rates.end());
    summ.bit_depths.assign(bits.begin(), bits.end());
    summ.channel_counts.assign(channels.begin(), channels.end());
}

// audio runs parallel to model.samples by index, and a null entry is allowed. The summary starts
// from a fresh record and replaces the one in the model.
void summarizeKit(Zem6Model& model, const std::vector<const SampleAudio*>& audio)
{
    SummRecord summ;
    countSummaryRows(model.samples, summ);

    // Peak rows per sample, and the kit thumbnail over all samples laid end to
    // end (frame g of the whole belongs to point g * 128 / total). Each sample is
    // converted once and dropped before the next.
    constexpr std::size_t kPoints = 512, kThumb = 128;
    model.peak.points_per_sample = static_cast<std::uint16_t>(kPoints);
    // Each point takes two signed bytes, low then high, so point 3 of sample 1 starts at byte (512
    // + 3) * 2 = 1030. Samples skipped below keep zeros.
    model.peak.data.assign(model.samples.size() * kPoints * 2, 0);
    const std::uint64_t total = summ.total_frames;
    std::vector<float> thumbLo(kThumb, 0.0f), thumbHi(kThumb, 0.0f);
    std::vector<float> values;
    std::uint64_t base = 0;
    for (std::size_t s = 0; s < audio.size() && s < model.samples.size(); ++s) {
        const SampleAudio* a = audio[s];
        if (a == nullptr || a->frames == 0 || a->channels == 0)
            continue;
        const std::uint64_t frames = a->frames;
        values.resize(static_cast<std::size_t>(frames * a->channels));
        packedPcmToFloat(a->pcm.data(), a->pcm.size(), a->bits, values.size(), values.data());
        for (std::size_t p = 0; p < kPoints; ++p) {
            // With 1000 frames, point 1 covers frames 1 and 2. With only 100 frames, neighbouring
            // points repeat a frame, because the end is forced at least one past the start and no
            // point is left empty.
            std::uint64_t b = std::min(p * frames / kPoints, frames - 1);
            const std::uint64_t e = std::min(std::max<std::uint64_t>(b + 1, (p + 1) * frames / kPoints), frames);
            auto* out = reinterpret_cast<std::int8_t*>(model.peak.data.data() + (s * kPoints + p) * 2);
            // The values are interleaved, so offset and count are multiplied by the channels and
            // one point spans all of them.
            peakPoint(values.data() + b * a->channels, static_cast<std::size_t>((e - b) * a->channels), out[0],
                      out[1]);
        }
        if (total > 0) {
            for (std::uint64_t f = 0; f < frames; ++f) {
                // The total comes from the rows and the position from the audio; the upper limit
                // keeps the index inside the thumbnail if the audio is longer than the rows say.
                const auto point = static_cast<std::size_t>(std::min<std::uint64_t>((base + f) * kThumb / total, kThumb - 1));
                for (std::uint32_t c = 0; c < a->channels; ++c) {
                    const float v = values[static_cast<std::size_t>(f * a->channels + c)];
                    thumbLo[point] = std::min(thumbLo[point], v);
                    thumbHi[point] = std::max(thumbHi[point], v);
                }
            }
        }
        base += frames;
    }
    // With no frames counted, the thumbnail stays empty rather than becoming a row of zeros.
    if (total > 0) {
        summ.thumbnail.assign(kThumb * 2, 0);
        for (std::size_t p = 0; p < kThumb; ++p) {
            auto* out = reinterpret_cast<std::int8_t*>(summ.thumbnail.data() + p * 2);
            out[0] = static_cast<std::int8_t>(std::lround(std::clamp(thumbLo[p], -1.0f, 1.0f) * 127.0f));
            out[1] = static_cast<std::int8_t>(std::lround(std::clamp(thumbHi[p], -1.0f, 1.0f) * 127.0f));
        }
    }
    model.summ = std::move(summ);
}

// The impulse travels as CBOR key 5 among the entry's kept keys, apart from the fields
// makeDynamics sets directly.
void setGroupImpulse(DynamicsEntry& entry, double impulse)
{
    putKeptKey(entry.kept_keys, CborMapEntry {5, encodeFloatItem(impulse)});
}

std::vector<DynamicsEntry> makeDynamics(const std::vector<double>& impulses)
{
    const std::size_t groups = impulses.size();
    std::vector<DynamicsEntry> out;
    for (std::size_t g = 0; g < groups; ++g) {
        DynamicsEntry d;
        d.band = g + 1;
        // Bounds are rounded to whole steps of 127 before scaling to 0..1: three groups give 0,
        // 42, 85 and 127. One group's upper bound uses the same formula as the next one's lower
        // bound, so there are no gaps. An empty list never reaches the division.
        const auto lo = static_cast<double>((127 * g + groups / 2) / groups);
        const auto hi = static_cast<double>((127 * (g + 1) + groups / 2) / groups);
        d.range_lo = lo / 127.0;
        d.range_hi = hi / 127.0;
        setGroupImpulse(d, impulses[g]);
        out.push_back(std::move(d));
    }
    return out;
}

std::string articulationName(std::uint64_t id)
{
    static const char* const names[] = {"Center", "Rim", "Sidestick", "Flam", "Ghost"};
    // Ids start at 1. Id 0 and ids above 5 share the general name, so a name does not identify an
    // articulation.
    return id >= 1 && id <= 5 ? names[id - 1] : "Articulation";
}

}  // namespace kv6::fmt
