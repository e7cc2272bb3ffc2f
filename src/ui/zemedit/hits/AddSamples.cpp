/*
 * Checks, converts and measures interleaved float audio, then changes the kit through commands run
 * by the view model. addAudio takes a whole recording: it converts the rate, looks for duplicates,
 * finds the trim points and hands the buffer to addSampleFromPcm, which builds the row and
 * registers the audio under its new uid. Trim points follow as a separate bounds change, which
 * setSampleBounds routes into replaceSampleAudio. cutHitAudio prepares a single faded hit and
 * leaves the model untouched. Sample counts are floats over all channels, whereas bounds and
 * lengths are frames.
 */
#include "ui/zemedit/hits/AddSamples.h"

#include "audio/sources/ResampleInterleaved.h"
#include "format/Payload.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/commands/ZemCommands.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace kv6::ui::zemedit::logic {

namespace {

// Calls f for every live row: one its uid's index entry points at.
template <typename F>
void forLiveRows(const ZemEditModel& m, F&& f)
{
    // The position check makes a uid shared by several rows count once, and skips rows whose uid
    // has left the index.
    for (std::size_t i = 0; i < m.samples.size(); ++i) {
        const auto it = m.sampleIndex.find(m.samples[i].uid);
        if (it != m.sampleIndex.end() && it->second == i)
            f(m.samples[i]);
    }
}

fmt::Hash16 hashOf(const std::vector<float>& audio)
{
    // The hash covers the raw float bytes without rate or channel count, so only bit-identical
    // buffers match.
    return fmt::blake2b128(audio.data(), audio.size() * sizeof(float));
}

}  // namespace

std::set<fmt::Hash16> contentHashes(const ZemEditViewModel& viewModel)
{
    std::set<fmt::Hash16> out;
    forLiveRows(viewModel.model, [&](const Sample& s) {
        if (s.hasContentHash)
            out.insert(s.contentHash);
    });
    return out;
}

int dominantSampleRate(const ZemEditViewModel& viewModel)
{
    std::map<std::uint64_t, int> counts;
    forLiveRows(viewModel.model, [&](const Sample& s) {
        if (s.rate != 0)
            ++counts[s.rate];
    });
    // With no counted rate this stays 0, which the callers take as no kit rate and leave the audio
    // unconverted.
    std::uint64_t best = 0;
    int most = 0;
    for (const auto& [rate, n] : counts)  // ascending: a tie goes to the later, higher rate
        if (n >= most) {
            most = n;
            best = rate;
        }
    return static_cast<int>(best);
}

fmt::Bytes pcmFromInterleaved(const float* samples, std::size_t count, int channels, int rate)
{
    if (channels < 1 || rate < 1 || (count > 0 && samples == nullptr))
        return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    const fmt::Bytes copy(bytes, bytes + count * sizeof(float));
    fmt::PayloadHead head;
    head.codec = 0;
    head.bits = 32;
    head.sample_rate = static_cast<std::uint32_t>(rate);
    head.channels = static_cast<std::uint16_t>(std::min(channels, 0xFFFF));
    head.role = 0;
    head.flags = 1;
    head.first_frame = 0;
    head.frames = count / static_cast<std::size_t>(channels);
    head.plain_bytes = copy.size();
    head.plain_hash = fmt::blake2b128(copy.data(), copy.size());
    // A head that breaks the format's rules yields empty bytes, which addSampleFromPcm reads as a
    // refusal before it builds a row.
    if (!fmt::PayloadHead::validate(head).ok())
        return {};
    auto decoded = fmt::decodeRawPcm(fmt::ByteView(copy.data(), copy.size()), fmt::PayloadGeometry::of(head));
    if (!decoded.ok())
        return {};
    return std::move(decoded).value();
}

std::vector<float> cutHitAudio(ZemEditViewModel& viewModel, const float* samples, std::size_t count, int channels,
                               int rate, std::int64_t start, std::int64_t end, int& outRate)
{
    outRate = rate;
    if (end <= start || channels < 1)
        return {};
    const auto c = static_cast<std::size_t>(channels);
    const auto length = static_cast<std::size_t>(end - start);
    std::vector<float> out(length * c, 0.0f);
    const auto frames = static_cast<std::int64_t>(count / c);
    // The copy happens only when the whole range lies inside the recording. Otherwise the buffer
    // keeps its zeros, so the caller still gets the requested length, as silence.
    if (start >= 0 && end <= frames && samples != nullptr)
        std::copy(samples + static_cast<std::size_t>(start) * c, samples + static_cast<std::size_t>(end) * c,
                  out.begin());
    // Each fade is capped at half the cut so the two cannot overlap. At 48000 Hz they take 24 and
    // 384 frames, while a 20-frame cut gets 10 and 10.
    const auto fadeIn = static_cast<std::size_t>(std::min<long>(std::lround(0.0005 * rate), static_cast<long>(length / 2)));
    const auto fadeOut = static_cast<std::size_t>(std::min<long>(std::lround(0.008 * rate), static_cast<long>(length / 2)));
    for (std::size_t k = 0; k < fadeIn; ++k) {
        // Counting from k + 1 over fadeIn + 1 keeps the gain strictly between 0 and 1, so no frame
        // is wasted on a plain zero or an unchanged value. With 24 frames the first gain is about
        // 0.004.
        const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k + 1) / static_cast<double>(fadeIn + 1));
        for (std::size_t ch = 0; ch < c; ++ch)
            out[k * c + ch] = static_cast<float>(out[k * c + ch] * g);
    }
    for (std::size_t k = 0; k < fadeOut; ++k) {
        const double g = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(k + 1) / static_cast<double>(fadeOut + 1));
        const std::size_t f = length - fadeOut + k;
        for (std::size_t ch = 0; ch < c; ++ch)
            out[f * c + ch] = static_cast<float>(out[f * c + ch] * g);
    }
    // Conversion comes after the fades because their lengths are counted in frames of the source
    // rate. The result can then have a different frame count from end - start, so callers must go
    // by its size and outRate.
    const int kitRate = dominantSampleRate(viewModel);
    if (kitRate > 0 && rate > 0 && kitRate != rate) {
        out = dsp::resampleInterleaved(out.data(), out.size(), channels, rate, kitRate);
        outRate = kitRate;
    }
    return out;
}

std::uint64_t addSampleFromPcm(ZemEditViewModel& viewModel, const std::string& name, std::vector<float> audio,
                               int channels, int rate, std::int32_t layer, double level, std::int32_t articulation,
                               const HitStrength& measure)
{
    ZemEditModel& m = viewModel.model;
    if (rate < 1 || channels < 1 || audio.empty() || layer < 0 || static_cast<std::size_t>(layer) >= m.layers.size() ||
        articulation < 0 || static_cast<std::size_t>(articulation) >= m.articulations.size())
        return 0;
    // The decoded bytes serve only as a check and as the size given to the command. The floats
    // kept for the sample are the caller's own.
    const std::size_t decodedBytes = pcmFromInterleaved(audio.data(), audio.size(), channels, rate).size();
    if (decodedBytes == 0 || m.bandOrder.empty())
        return 0;
    Sample row;
    row.uid = m.nextUid++;
    row.name = name;
    row.layer = layer;
    row.articulation = articulation;
    // Integer division picks the upper middle: index 2 for four or five groups, index 0 for one.
    row.bandId = m.bandOrder[m.bandOrder.size() / 2];
    row.serial = m.nextSerial++;
    row.valueA = level;
    double peak = 0.0;
    for (const float v : audio)
        peak = std::max(peak, static_cast<double>(std::abs(v)));
    row.valueB = peak;
    row.measure = measure;
    // Peak, hash and frame count must all be taken before the buffer is moved into pcm below.
    row.contentHash = hashOf(audio);
    row.hasContentHash = true;
    row.saved = false;
    row.rate = static_cast<std::uint64_t>(rate);
    row.bits = 32;
    row.channels = static_cast<std::uint64_t>(channels);
    row.frames = audio.size() / static_cast<std::size_t>(channels);
    row.playStart = 0;
    row.playEnd = row.frames;
    // The added buffer is the sample's own audio: no edited version yet.
    row.editedAudioIndex = -1;
    // One shared block goes to both the command and the addedAudio entry, so this function makes
    // no second copy of the floats.
    auto pcm = std::make_shared<ZemEditViewModel::AddedPcm>();
    pcm->audio = std::move(audio);
    pcm->channels = channels;
    pcm->rate = rate;
    pcm->hash = row.contentHash;
    if (!viewModel.execute(std::make_unique<AddSampleCmd>(row, decodedBytes, pcm)))
        return 0;
    if (m.samples.empty())
        return 0;
    // The uid is read back from the last row, which relies on the command appending its sample at
    // the end.
    const std::uint64_t uid = m.samples.back().uid;
    viewModel.addedSampleIds.push_back(uid);
    viewModel.addedAudio[uid] = pcm;
    return uid;
}

bool addAudio(ZemEditViewModel& viewModel, const float* samples, std::size_t count, int channels, int rate,
              const std::string& name, std::int32_t startDb, std::int32_t endDb, std::uint8_t trim, int* duplicate,
              std::int32_t layer, std::int32_t articulation)
{
    if (duplicate != nullptr)
        *duplicate = 0;
    if (count == 0 || rate < 1 || channels < 1 || samples == nullptr)
        return false;
    float loudest = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        loudest = std::max(loudest, std::abs(samples[i]));
    // A NaN never replaces loudest in std::max, so a buffer of only zeros and NaNs stops here.
    if (!(loudest > 0.0f))
        return false;
    const std::set<fmt::Hash16> known = contentHashes(viewModel);
    std::vector<float> copy(samples, samples + count);
    const int kitRate = dominantSampleRate(viewModel);
    // Conversion has to precede the duplicate check. Stored hashes are taken from converted audio,
    // so a 44100 Hz recording added twice to a 48000 Hz kit would not be recognised by its
    // original floats.
    if (kitRate > 0 && kitRate != rate) {
        copy = dsp::resampleInterleaved(copy.data(), copy.size(), channels, rate, kitRate);
        rate = kitRate;
    }
    if (known.count(hashOf(copy)) != 0) {
        if (duplicate != nullptr)
            *duplicate = 1;
        return false;
    }
    const auto c = static_cast<std::size_t>(channels);
    const std::size_t frames = copy.size() / c;
    std::size_t j = 0, e = frames;
    // With startDb at -40 the level is 0.01. If frame 100 is the first to reach it and frame 399
    // the last to reach endDb, e becomes 400, plus 480 frames at 48000 Hz, giving the range [100,
    // 880), cut off at the recording's end if need be.
    if ((trim & 1) != 0 && frames > 0) {
        const auto ts = static_cast<float>(std::pow(10.0, startDb / 20.0));
        const auto te = static_cast<float>(std::pow(10.0, endDb / 20.0));
        const auto reaches = [&](std::size_t f, float level) {
            for (std::size_t ch = 0; ch < c; ++ch)
                if (std::abs(copy[f * c + ch]) >= level)
                    return true;
            return false;
        };
        std::size_t first = frames;
        for (std::size_t f = 0; f < frames && first == frames; ++f)
            if (reaches(f, ts))
                first = f;
        // When no frame reaches startDb, the bounds keep the whole recording instead of becoming
        // empty.
        if (first < frames) {
            j = first;
            e = j + 1;
            for (std::size_t f = frames - 1; f > j; --f)
                if (reaches(f, te)) {
                    e = f + 1;
                    break;
                }
            e = std::min<std::size_t>(e + static_cast<std::size_t>(std::llround(0.01 * rate)), frames);
            // At least one frame always remains, since a range with start at or past end would be
            // refused later.
            e = std::max(e, j + 1);
        }
    }
    // The level is the RMS of the channel mean over the kept range only. A stereo frame of 0.6 and
    // 0.2 has mean 0.4 and adds 0.16. Channels of opposite sign cancel.
    double sum = 0.0;
    for (std::size_t f = j; f < e; ++f) {
        double mean = 0.0;
        for (std::size_t ch = 0; ch < c; ++ch)
            mean += copy[f * c + ch];
        mean /= static_cast<double>(c);
        sum += mean * mean;
    }
    const double level = e > j ? std::sqrt(sum / static_cast<double>(e - j)) : 0.0;
    const std::uint64_t uid =
        addSampleFromPcm(viewModel, name, std::move(copy), channels, rate, layer, level, articulation, HitStrength{});
    // The stored audio is never cut: trimming only narrows the playback range, through a second
    // command that needs the uid from the first. An untrimmed add runs one command.
    if (uid != 0 && (j > 0 || e < frames))
        setSampleBounds(viewModel, uid, j, e);
    return uid != 0;
}

bool setSampleBounds(ZemEditViewModel& viewModel, std::uint64_t uid, std::uint64_t start, std::uint64_t end)
{
    // Unchanged bounds return before any command is built, so they add no undo step.
    const Sample* s = viewModel.model.findSample(uid);
    if (s == nullptr || (s->playStart == start && s->playEnd == end))
        return false;
    // The sample's own format, frame count, level, peak and hash are passed through, so the audio
    // stays while the range moves. Range checks are left to replaceSampleAudio.
    ReplacedAudio a;
    a.revision = s->editedAudioIndex;
    a.start = start;
    a.end = end;
    a.contentHash = s->contentHash;
    a.hasContentHash = s->hasContentHash;
    a.measure = HitStrength{};
    return replaceSampleAudio(viewModel, uid, s->rate, s->bits, s->channels, s->frames, s->valueA, s->valueB, a);
}

bool replaceSampleAudio(ZemEditViewModel& viewModel, std::uint64_t uid, std::uint64_t rate, std::uint64_t bits,
                        std::uint64_t channels, std::uint64_t frames, double level, double peak,
                        const ReplacedAudio& audio)
{
    const Sample* s = viewModel.model.findSample(uid);
    // An end of 0 is resolved before the checks: start 100 and end 0 on 1000 frames become [100,
    // 1000). An empty or reversed range, or an end past the last frame, is refused.
    const std::uint64_t end = audio.end == 0 ? frames : audio.end;
    if (s == nullptr || frames == 0 || frames < end || audio.start >= end)
        return false;
    ReplaceAudioCmd::AudioState after;
    after.rate = rate;
    after.bits = bits;
    after.channels = channels;
    after.frames = frames;
    after.level = level;
    after.editedAudioIndex = audio.revision;
    after.playStart = audio.start;
    after.playEnd = end;
    after.contentHash = audio.contentHash;
    after.hasContentHash = audio.hasContentHash;
    after.measure = audio.measure;
    after.peak = peak;
    // The state before the change is read from the live row here, so the command holds both sides
    // of the change before it runs.
    return viewModel.execute(std::make_unique<ReplaceAudioCmd>(uid, ReplaceAudioCmd::stateOf(*s), after));
}

}  // namespace kv6::ui::zemedit::logic
