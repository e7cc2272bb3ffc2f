/*
 * Renders a stereo preview of one hit clip, blended with the track audio around it, at the
 * player's rate. renderHitAudition runs the steps in order: the clip is aligned to its hit, the
 * track span is read and converted, the two are mixed, and the quiet end is trimmed. The clip must
 * be placed first because its length decides how much track is read. Unusable input leads to empty
 * buffers instead of errors, and no state is kept between calls.
 */
#include "ui/editor/hooks/HitAudition.h"

#include "audio/sources/StereoRateConverter.h"
#include "audio/voices/InterpolatedRead.h"

#include <algorithm>
#include <cmath>

namespace kv6::editor {

namespace {
constexpr double kPi = 3.14159265358979323846;
// 48 dB below the loudest block, as an energy ratio.
constexpr double kTailEnergyRatio = 1.584893192461114e-5;
constexpr std::int64_t kConvertBlock = 65536;
}  // namespace

// Ten milliseconds, rounded to the nearest frame: 441 at 44100, 221 at 22050.
int auditionFadeFrames(int playerRate) noexcept
{
    return static_cast<int>(static_cast<double>(playerRate) * 0.01 + 0.5);
}

// Ramps the last n frames down in place, with n cut to what the buffer holds. The final frame is
// exactly zero: for n = 4 the gains are 0.75, 0.5, 0.25 and 0, and for n = 1 the last frame is
// simply silenced.
void fadeOutLast(std::vector<float>& interleaved, int channels, std::int64_t n)
{
    if (channels < 1)
        return;
    const auto frames = static_cast<std::int64_t>(interleaved.size()) / channels;
    n = std::min(frames, n);
    if (n <= 0)
        return;
    const std::int64_t first = frames - n;
    for (std::int64_t j = 0; j < n; ++j) {
        const float gain = static_cast<float>(n - 1 - j) / static_cast<float>(n);
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<std::size_t>((first + j) * channels + c)] *= gain;
    }
}

// The clip is already at the player's rate, but hitOffset and preRoll count frames at the source
// rate, so both are scaled by r. With rates 48000 and 96000, offset 100 and pre-roll 10, a
// 1000-frame clip is read from 180, and the output has 1000 - 200 = 800 frames. Pre-roll moves the
// reading point and leaves the length alone.
std::vector<float> placeAuditionClip(const float* clip, std::size_t count, int channels, int playerRate,
                                     int sourceRate, std::int64_t hitOffset, float preRoll)
{
    if ((channels != 1 && channels != 2) || sourceRate <= 0 || !std::isfinite(preRoll) || playerRate <= 0
        || clip == nullptr || count % static_cast<std::size_t>(channels) != 0 || count < static_cast<std::size_t>(channels))
        return {};
    // Nothing to shift, so the samples are copied untouched, without interpolation or fade-in.
    if (hitOffset <= 0 && preRoll == 0.0f)
        return {clip, clip + count};
    const double r = static_cast<double>(playerRate) / static_cast<double>(sourceRate);
    const auto a = static_cast<double>(std::max<std::int64_t>(hitOffset, 0));
    const auto frames = static_cast<std::int64_t>(count / static_cast<std::size_t>(channels));
    const auto f = static_cast<double>(frames);
    const double from = (a - static_cast<double>(preRoll)) * r;
    // Either the hit or the reading point lies at or past the clip's end, which leaves nothing to
    // play.
    if (r * a >= f || from >= f)
        return {};
    const auto outFrames = static_cast<std::int64_t>(std::ceil(f - r * a));
    std::vector<float> out(static_cast<std::size_t>(outFrames * channels), 0.0f);
    // The read wants one channel at a time.
    std::vector<float> channel(static_cast<std::size_t>(frames));
    for (int c = 0; c < channels; ++c) {
        for (std::int64_t i = 0; i < frames; ++i)
            channel[static_cast<std::size_t>(i)] = clip[static_cast<std::size_t>(i * channels + c)];
        render::ReadCursor cursor;
        for (std::int64_t k = 0; k < outFrames; ++k) {
            cursor.position = from + static_cast<double>(k);
            // A negative pre-roll starts the read late and reaches the end early; the remaining
            // frames keep their zero fill.
            if (cursor.position >= f)
                break;
            out[static_cast<std::size_t>(k * channels + c)] = render::interpolatedRead(cursor, channel.data(), frames);
        }
    }
    if (hitOffset >= 1) {
        // The fade-in lasts 0.7 ms but at least 8 source frames, then is scaled to the player's
        // rate: 34 frames at 48000 become 68 at 96000. It softens the start, which the offset may
        // have put in the middle of a wave.
        const int z = static_cast<int>(static_cast<double>(sourceRate) * 0.0007 + 0.5);
        const auto n = std::max<std::int64_t>(1, std::llround(r * std::max(8, z)));
        for (std::int64_t k = 0; k < std::min(n, outFrames); ++k) {
            // Counting from k + 1 over n + 1 keeps the gain strictly between 0 and 1, so no frame
            // is wasted on silence; with n = 1 the single gain is 0.5.
            const float gain = static_cast<float>(
                0.5 - 0.5 * std::cos(kPi * static_cast<double>(k + 1) / static_cast<double>(n + 1)));
            for (int c = 0; c < channels; ++c)
                out[static_cast<std::size_t>(k * channels + c)] *= gain;
        }
    }
    return out;
}

AuditionTrack readAuditionTrack(std::int64_t start, std::int64_t firstEnd, std::int64_t secondEnd,
                                double backendRate, int playerRate, std::int64_t clipFrames,
                                const LaneAudioReader& read)
{
    AuditionTrack track;
    if (playerRate <= 0 || !(backendRate > 0.0) || !read)
        return track;
    // Turns the clip's length into backend frames, so both last equally long: 44100 frames at
    // 44100 become 48000 at a backend rate of 48000.
    std::int64_t length = std::max<std::int64_t>(
        0, std::llround(backendRate * static_cast<double>(clipFrames) / static_cast<double>(playerRate)));
    // An end can only shorten the span, and one that is negative or not after start is ignored.
    // With start 1000, ends 3000 and -1 and length 5000, the result is 2000.
    for (const std::int64_t end : {firstEnd, secondEnd})
        if (end > start && end >= 0 && end - start < length)
            length = end - start;
    track.requested = length;
    // Frames before the track's start are not requested but become silence. A start of -300 and a
    // length of 1000 skip 300 frames and read 700 from position 0.
    const std::int64_t skipped = std::min(length, std::max<std::int64_t>(0, -start));
    int channels = 0;
    std::vector<float> audio;
    if (length > skipped)
        audio = read(start + skipped, length - skipped, channels);
    // The reader gave nothing. The result stays empty, with only requested filled in, unless part
    // of the span lies before the track, which still yields a silent mono track.
    if (channels < 1) {
        if (skipped == 0)
            return track;
        channels = 1;  // only silence before the track's start
    }
    // Taken from what actually arrived, so a short read gives a shorter track.
    const auto readFrames = static_cast<std::int64_t>(audio.size()) / channels;
    const std::int64_t frames = skipped + readFrames;
    if (frames <= 0)
        return track;
    // De-interleaved at the backend's rate, the skipped frames silent in front.
    std::vector<std::vector<float>> sides(static_cast<std::size_t>(channels),
                                          std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (std::int64_t i = 0; i < readFrames; ++i)
        for (int c = 0; c < channels; ++c)
            sides[static_cast<std::size_t>(c)][static_cast<std::size_t>(skipped + i)]
                = audio[static_cast<std::size_t>(i * channels + c)];
    const auto converted = static_cast<std::int64_t>(
        std::max<long long>(1, std::llround(static_cast<double>(frames) * playerRate / backendRate)));
    // Rates are compared after rounding, so a backend rate of 44100.2 is copied straight to a
    // 44100 player.
    const bool same = std::llround(backendRate) == playerRate;
    const std::int64_t outFrames = same ? frames : converted;
    // Channels beyond the second are read but not kept.
    const int kept = std::min(channels, 2);
    track.channels = kept;
    track.samples.assign(static_cast<std::size_t>(outFrames * kept), 0.0f);
    core::StereoRateConverter converter;
    if (!same)
        converter.reset(backendRate, playerRate);
    std::vector<float> out(static_cast<std::size_t>(outFrames));
    for (int c = 0; c < kept; ++c) {
        const auto& in = sides[static_cast<std::size_t>(c)];
        if (same) {
            std::copy(in.begin(), in.end(), out.begin());
        } else {
            // The converter's loop: blocks of output, the input from what was taken on.
            std::int64_t consumed = 0;
            for (std::int64_t done = 0; done < outFrames; done += kConvertBlock) {
                const auto n = static_cast<std::int32_t>(std::min(kConvertBlock, outFrames - done));
                // process returns how many input frames it took, which sets where the next block
                // reads. The min keeps the pointer from passing the end of the buffer.
                consumed += converter.process(c, in.data() + std::min(consumed, frames), out.data() + done, n,
                                              frames - consumed);
            }
        }
        for (std::int64_t i = 0; i < outFrames; ++i)
            track.samples[static_cast<std::size_t>(i * kept + c)] = out[static_cast<std::size_t>(i)];
    }
    track.frames = outFrames;
    fadeOutLast(track.samples, kept, auditionFadeFrames(playerRate));
    return track;
}

// mix is the clip's share: 1 is clip only, 0 is track only, and a non-finite value counts as 1.
// The result is as long as the longer part, with the shorter one adding silence after its end.
std::vector<float> mixAudition(const std::vector<float>& clip, int clipChannels, float clipGain,
                               const AuditionTrack& track, float mix)
{
    const float m = std::clamp(std::isfinite(mix) ? mix : 1.0f, 0.0f, 1.0f);
    const std::int64_t clipFrames = clipChannels > 0 ? static_cast<std::int64_t>(clip.size()) / clipChannels : 0;
    const std::int64_t trackFrames = track.channels > 0 ? track.frames : 0;
    const std::int64_t frames = std::max(clipFrames, trackFrames);
    std::vector<float> stereo(static_cast<std::size_t>(frames * 2), 0.0f);
    const auto side = [](const std::vector<float>& v, int channels, std::int64_t frame, int c) {
        // The min sends a mono source's single channel to both sides.
        return v[static_cast<std::size_t>(frame * channels + std::min(c, channels - 1))];
    };
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) {
            const float a = i < clipFrames ? side(clip, clipChannels, i, c) * clipGain : 0.0f;
            const float b = i < trackFrames ? side(track.samples, track.channels, i, c) : 0.0f;
            // The two ends return one part unchanged, so a non-finite sample in the other cannot
            // leak in as NaN through a multiplication by zero. In between, mix 0.25 with a = 0.8
            // and b = 0.4 gives 0.5.
            stereo[static_cast<std::size_t>(i * 2 + c)] = m == 0.0f ? b : m == 1.0f ? a : a * m + b * (1.0f - m);
        }
    return stereo;
}

void trimAuditionTail(std::vector<float>& stereo, int playerRate)
{
    const auto frames = static_cast<std::int64_t>(stereo.size() / 2);
    if (frames == 0 || playerRate <= 0)
        return;
    // Blocks of 10 ms, and at least one frame so that the loop advances at rates below 100.
    const std::int64_t block = std::max(1, playerRate / 100);
    std::vector<double> energy;
    double loudest = 0.0;
    for (std::int64_t b = 0; b < frames; b += block) {
        const std::int64_t n = std::min(block, frames - b);
        double left = 0.0, right = 0.0;
        for (std::int64_t i = b; i < b + n; ++i) {
            const double l = stereo[static_cast<std::size_t>(i * 2)], r = stereo[static_cast<std::size_t>(i * 2 + 1)];
            left += l * l;
            right += r * r;
        }
        // The louder side counts, so a hit panned to one channel is not judged quieter than it is.
        // Dividing by n keeps a short last block comparable with the others.
        energy.push_back(std::max(left, right) / static_cast<double>(n));
        loudest = std::max(loudest, energy.back());
    }
    // The floor of 1e-8, an RMS level of 0.0001, applies when the whole render is very quiet. If
    // no block rises above it, the buffer is emptied.
    const double threshold = std::max(loudest * kTailEnergyRatio, 1e-8);
    std::int64_t end = -1;
    // Searches from the back, so quiet gaps between loud blocks are kept. The decrement inside the
    // condition lets the unsigned index stop cleanly at zero.
    for (std::size_t b = energy.size(); b-- > 0;)
        if (energy[b] > threshold) {
            end = std::min(frames, static_cast<std::int64_t>(b + 1) * block);
            break;
        }
    if (end < 0) {
        stereo.clear();
        return;
    }
    const int f = auditionFadeFrames(playerRate);
    // Cuts only when at least 40 ms of quiet follow, 1920 frames at 48000. The f extra frames kept
    // after the end take the fade, so the last loud block is not faded.
    if (frames - end >= std::max(1, playerRate / 25))
        stereo.resize(static_cast<std::size_t>(std::min(end + f, frames) * 2));
    // Runs without a cut as well, and then fades the last 10 ms of the full render.
    fadeOutLast(stereo, 2, f);
}

AuditionRender renderHitAudition(const float* clip, std::size_t count, int channels, int playerRate,
                                 const AuditionRequest& request, double backendRate, const LaneAudioReader& read)
{
    AuditionRender out;
    const std::vector<float> placed = placeAuditionClip(clip, count, channels, playerRate, request.sourceRate,
                                                        request.hitOffset, request.preRoll);
    // A rejected clip may come with a channel count of zero, so an empty result counts as mono to
    // keep the division below valid.
    const int clipChannels = placed.empty() ? 1 : channels;
    out.clipFrames = static_cast<std::int64_t>(placed.size()) / clipChannels;
    const float mix = std::clamp(std::isfinite(request.mix) ? request.mix : 1.0f, 0.0f, 1.0f);
    // A pure clip mix needs no track, so the reader is not called. A rejected clip has zero
    // frames, which makes the track span empty too.
    if (mix != 1.0f && request.withTrack)
        out.track = readAuditionTrack(request.spanStart, request.spanFirstEnd, request.spanSecondEnd, backendRate,
                                      playerRate, out.clipFrames, read);
    // Also true when the mix asks for some track but withTrack is off.
    out.trackMissing = mix < 1.0f && out.track.frames == 0;
    out.stereo = mixAudition(placed, clipChannels, request.clipGain, out.track, mix);
    trimAuditionTail(out.stereo, playerRate);
    return out;
}

}  // namespace kv6::editor
