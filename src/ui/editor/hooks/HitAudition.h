#pragma once
// The hit audition's render: the preview clip placed at the hit (read at the
// fractional start with the voices' interpolating read and faded in), the track
// audio under the hit (converted to the player's rate and faded out), the two
// mixed into one stereo buffer by the mix amount, and the quiet tail trimmed.
// Message thread; every step allocates, none locks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kv6::editor {

// Frames of the short fades: the player rate x 0.01 + 0.5, truncated (480 at 48 kHz).
int auditionFadeFrames(int playerRate) noexcept;

// Fades the last min(frames, n) frames of interleaved audio linearly to silence:
// gain (n - 1 - j) / n for frame j of them, so the last frame is 0.
void fadeOutLast(std::vector<float>& interleaved, int channels, std::int64_t n);

// The clip placed at the hit. `clip` holds `count` interleaved samples of `channels`
// channels at `playerRate`; the hit offset and pre-roll count frames at `sourceRate`.
// Empty for a clip of other than 1 or 2 channels, a partial frame or no frame, a rate
// not above 0, a pre-roll not finite, or a start at or past the clip's end. With no
// offset and no pre-roll, the clip itself. Otherwise ceil(F - r a) frames (r the rate
// ratio, a the offset, F the clip's frames) read from (a - pre-roll) r on, the first
// N frames faded in by 0.5 - 0.5 cos(pi (k + 1) / (N + 1)) when the offset is 1 or
// more (N = round(r max(8, trunc(source rate x 0.0007 + 0.5))), at least 1).
std::vector<float> placeAuditionClip(const float* clip, std::size_t count, int channels, int playerRate,
                                     int sourceRate, std::int64_t hitOffset, float preRoll);

// The track audio under the hit, at the player rate.
struct AuditionTrack {
    std::vector<float> samples;  // interleaved
    int channels = 0;
    std::int64_t requested = 0;  // frames asked for, at the backend's rate
    std::int64_t frames = 0;     // frames after the conversion
};
// Reads `count` frames of the lane from `start` (not negative): interleaved samples
// and their channel count.
using LaneAudioReader = std::function<std::vector<float>(std::int64_t start, std::int64_t count, int& channels)>;
// round(backend rate x clip frames / player rate) frames from `start`, cut at each span
// end (first, then second) that lies after the start, is not negative and is nearer; a
// negative start gives that many silent frames first. Converted to the player rate and
// faded out over auditionFadeFrames. Empty when a rate is not above 0.
AuditionTrack readAuditionTrack(std::int64_t start, std::int64_t firstEnd, std::int64_t secondEnd,
                                double backendRate, int playerRate, std::int64_t clipFrames,
                                const LaneAudioReader& read);

// The stereo mix of the clip (times its gain) and the track, each mono one into both
// sides, over the longer of the two: the track alone at mix 0, the clip alone at 1,
// else clip x mix + track x (1 - mix). Interleaved.
std::vector<float> mixAudition(const std::vector<float>& clip, int clipChannels, float clipGain,
                               const AuditionTrack& track, float mix);

// Trims the stereo buffer's quiet tail: blocks of max(1, rate / 100) frames, each
// weighing the larger mean square of its sides; the sound ends with the last block
// above max(loudest x 1.584893192461114e-5, 1e-8) (48 dB down), nothing above it
// empties the buffer. A tail shorter than max(1, rate / 25) frames stays, a longer one
// is cut to auditionFadeFrames after the end; then the last auditionFadeFrames fade out.
void trimAuditionTail(std::vector<float>& stereo, int playerRate);

// What an audition asks for: where the hit's clip starts, the track span under it
// (in the backend's frames) and how the two are mixed.
struct AuditionRequest {
    std::int64_t spanStart = 0, spanFirstEnd = -1, spanSecondEnd = -1;
    float clipGain = 1.0f;
    float mix = 1.0f;  // 1: the clip alone, 0: the track alone
    bool withTrack = false;
    std::int64_t hitOffset = 0;  // source frames
    float preRoll = 0.0f;        // source frames
    int sourceRate = 0;
};
// The whole render: the clip placed, the track read unless the mix (limited to 0..1)
// is 1 or the request has no track, the mix and the tail trim. `trackMissing` tells a
// mix below 1 that found no track audio.
struct AuditionRender {
    std::vector<float> stereo;  // interleaved; empty: stop the previews
    std::int64_t clipFrames = 0;
    AuditionTrack track;
    bool trackMissing = false;
};
AuditionRender renderHitAudition(const float* clip, std::size_t count, int channels, int playerRate,
                                 const AuditionRequest& request, double backendRate, const LaneAudioReader& read);

}  // namespace kv6::editor
