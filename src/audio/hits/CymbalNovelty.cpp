/*
 * Finds new cymbal strokes over a ringing cymbal and judges whether a lane's own sound is dark.
 * CymbalNovelty predicts each spectrum from the two before it, compares the summed departure with
 * its recent mean, and on a stroke transforms the departure back to time to place and measure it.
 * prepare must come before the first push, and strokeBack and strokeLevel keep their values until
 * the next stroke or reset. CymbalColour works apart from this on triggers passed to note, holding
 * two falling peak levels that dark compares.
 */
#include "audio/hits/CymbalNovelty.h"

#include <algorithm>
#include <cmath>

namespace kv6::detect {

void CymbalNovelty::prepare(double rate, float rise, float share, float lowHz)
{
    rise_ = std::isfinite(rise) && rise > 0.0f ? rise : 0.0f;
    share_ = std::isfinite(share) && share > 0.0f ? share : 0.0f;
    // on() reads rise_, so the settings above must be stored first. A rise that is zero, negative
    // or not finite ends here, before anything is allocated.
    if (!on()) {
        ring_.off();
        bins_ = 0;
        return;
    }
    ring_.prepare(rate, 4, 0.5);
    const std::int32_t size = ring_.size();
    bins_ = size / 2;  // the Nyquist bin holds no phase worth following
    const double low = std::isfinite(lowHz) ? std::max(0.0, static_cast<double>(lowHz)) : 0.0;
    // Rounded up so that no bin under lowHz is used: 1000 Hz with 512 points at 44100 Hz falls at
    // 11.6 and gives bin 12. The limits leave out bin 0 and keep at least one bin.
    lowBin_ = std::clamp(static_cast<std::int32_t>(std::ceil(low * size / rate)), 1, bins_ - 1);
    last_.assign(static_cast<std::size_t>(2 * bins_), 0.0f);
    before_.assign(static_cast<std::size_t>(2 * bins_), 0.0f);
    // Two floats more than the frame, because the inverse also takes the Nyquist pair.
    residual_.assign(static_cast<std::size_t>(size + 2), 0.0f);
    departures_.assign(kMeanFrames, 0.0f);
    reset();
}

void CymbalNovelty::reset() noexcept
{
    ring_.reset();
    std::fill(last_.begin(), last_.end(), 0.0f);
    std::fill(before_.begin(), before_.end(), 0.0f);
    std::fill(departures_.begin(), departures_.end(), 0.0f);
    frames_ = quiet_ = next_ = 0;
    departureSum_ = lastLevel_ = 0.0;
    back_ = 0;
    level_ = 0.0f;
}

bool CymbalNovelty::frame() noexcept
{
    const float* bins = ring_.forward();
    double departure = 0.0, level = 0.0;
    float* residual = residual_.data();
    const bool predicted = frames_ >= 2;
    for (std::int32_t k = lowBin_; k < bins_; ++k) {
        const auto j = static_cast<std::size_t>(2 * k);
        const float xr = bins[j], xi = bins[j + 1];
        const float ar = last_[j], ai = last_[j + 1];
        const float br = before_[j], bi = before_[j + 1];
        const float x = std::sqrt(xr * xr + xi * xi);
        const float a = std::sqrt(ar * ar + ai * ai);
        level += x;
        // The last value turned on by the last step of phase:
        // a * (a / |a|) * conj(b / |b|).
        float pr = ar, pi = ai;
        const float ab = a * std::sqrt(br * br + bi * bi);
        // In near silence there is no phase step to follow and the division would blow up, so the
        // last value itself serves as the prediction.
        if (ab > 1e-20f) {
            // The square of the last value, which is then turned back by the phase of the one
            // before. If the bin went from 1 to i, a quarter turn, the square is -1 and the
            // prediction is -1, another quarter turn.
            const float sr = ar * ar - ai * ai, si = 2.0f * ar * ai;
            pr = (sr * br + si * bi) / ab;
            pi = (si * br - sr * bi) / ab;
        }
        const float dr = xr - pr, di = xi - pi;
        residual[j] = dr;
        residual[j + 1] = di;
        if (predicted && x > a)
            departure += std::sqrt(dr * dr + di * di);
        before_[j] = ar;
        before_[j + 1] = ai;
        last_[j] = xr;
        last_[j + 1] = xi;
    }
    const std::int32_t heard = std::min(frames_ - 2, kMeanFrames);
    const double baseline = heard > 0 ? departureSum_ / heard : 0.0;
    // Needs 8 earlier departures, so the eleventh frame after a reset is the first that can hold a
    // stroke. The baseline is taken before this frame's departure is added, which would otherwise
    // raise its own threshold.
    const bool stroke = predicted && heard >= kMeanFrames / 2 && quiet_ == 0 &&
                        departure > static_cast<double>(rise_) * baseline &&
                        departure > static_cast<double>(share_) * lastLevel_;
    if (predicted) {
        float& oldest = departures_[static_cast<std::size_t>(next_)];
        // The ring stores floats while the sum adds doubles, so small errors gather, and the floor
        // keeps them from making the sum negative.
        departureSum_ = std::max(0.0, departureSum_ + departure - static_cast<double>(oldest));
        oldest = static_cast<float>(departure);
        next_ = (next_ + 1) % kMeanFrames;
    }
    lastLevel_ = level;
    frames_ = std::min(frames_ + 1, 1 << 20);
    if (stroke) {
        // One frame length counted in hops: with 512 points and a hop of 128, the next four frames
        // cannot report a stroke, though they still update the mean.
        quiet_ = ring_.size() / ring_.hop();
        locate();
    } else if (quiet_ > 0) {
        --quiet_;
    }
    return stroke;
}

void CymbalNovelty::locate() noexcept
{
    // The departure back in time: the ring's small misprediction before the
    // stroke, the stroke's own sound from its start. Bins under lowHz and
    // the Nyquist bin stay out, as they do from the measure.
    float* spectrum = residual_.data();
    std::fill(spectrum, spectrum + 2 * lowBin_, 0.0f);
    spectrum[2 * bins_] = spectrum[2 * bins_ + 1] = 0.0f;
    const std::int32_t size = ring_.size();
    float* out = ring_.fft.work.data();
    ring_.fft.plan->inverseBins(spectrum, out, 1.0f / static_cast<float>(size));
    // Its energy unwindowed (at most four times: the frame's ends carry too
    // little), summed from the frame's start; the stroke begins where the
    // energy over the next eighth of a frame most outgrows the energy over
    // the eighth before.
    for (std::int32_t i = 0; i < size; ++i) {
        const float v = out[i] / std::max(ring_.window(i), 0.25f);
        // A running sum in place, so the energy of any stretch is a difference of two entries.
        out[i] = v * v + (i > 0 ? out[i - 1] : 0.0f);
    }
    const std::int32_t span = size / 8;
    std::int32_t first = size - 1 - span;
    float best = -1.0f;
    for (std::int32_t i = span; i + span < size; ++i) {
        const float after = out[i + span] - out[i], before = out[i] - out[i - span];
        // The share of `after` in the divisor limits the score to 1000, and the tiny constant
        // avoids dividing zero by zero in silence.
        const float score = after / (before + 1e-3f * after + 1e-30f);
        if (score > best) {
            best = score;
            first = i;
        }
    }
    back_ = size - 1 - first;
    // A sine's peak is the root of twice its mean square: a mean square of 0.02 gives 0.2.
    level_ = std::sqrt(2.0f * std::max(0.0f, out[first + span] - out[first]) / static_cast<float>(span));
}

void CymbalColour::prepare(float margin, float fall, float lowHz, float highHz, std::int32_t count) noexcept
{
    margin_ = std::isfinite(margin) && margin > 0.0f ? margin : 0.0f;
    fall_ = std::isfinite(fall) ? std::max(0.0f, fall) : 0.0f;
    lowHz_ = std::isfinite(lowHz) ? std::max(1.0f, lowHz) : 1.0f;
    highHz_ = std::isfinite(highHz) ? std::max(lowHz_, highHz) : lowHz_;
    count_ = std::max<std::int32_t>(1, count);
    reset();
}

void CymbalColour::reset() noexcept
{
    darkDb_ = brightDb_ = -400.0;
    at_ = darkOctave_ = 0.0;
    near_ = 0;
}

void CymbalColour::note(double peakDb, double hz, double seconds) noexcept
{
    if (!on() || !std::isfinite(peakDb) || !std::isfinite(hz) || hz < static_cast<double>(lowHz_))
        return;
    const double fallen = static_cast<double>(fall_) * std::max(0.0, seconds - at_);
    // Both levels fall alike, so time alone does not change their difference. A trigger with an
    // earlier time than `at_` causes no fall.
    darkDb_ -= fallen;
    brightDb_ -= fallen;
    at_ = std::max(at_, seconds);
    if (hz >= static_cast<double>(highHz_)) {
        brightDb_ = std::max(brightDb_, peakDb);
        return;
    }
    // Within 6 dB of the loudest: the cymbal's own strokes, soft or hard.
    constexpr double kNear = 6.0;
    const double octave = std::log2(hz);
    // A trigger more than 6 dB over the dark peak starts the colour afresh: after a peak of -20
    // dB, one at -10 dB drops the old average and counts as the first.
    if (peakDb > darkDb_ + kNear) {
        darkOctave_ = octave;
        near_ = 1;
    } else if (peakDb >= darkDb_ - kNear) {
        // A running mean whose newest weight settles at one in count_ + 1, or one in 8 if that is
        // larger, so the colour can still drift. With count_ 3 the weight ends at a quarter.
        darkOctave_ += (octave - darkOctave_) / static_cast<double>(std::min(near_ + 1, 8));
        near_ = std::min(near_ + 1, count_);
    }
    // Raised last, since the comparisons above need the peak as it was before this trigger.
    darkDb_ = std::max(darkDb_, peakDb);
}

bool CymbalColour::dark() const noexcept
{
    return on() && near_ >= count_ && darkDb_ >= brightDb_ + static_cast<double>(margin_);
}

bool CymbalColour::matches(double hz, double octaves) const noexcept
{
    // Does not ask whether the lane is dark, which is for dark() to tell. With a dark sound at
    // 1000 Hz, half an octave accepts about 707 to 1414 Hz.
    return hz > 0.0 && std::fabs(std::log2(hz) - darkOctave_) <= octaves;
}

}  // namespace kv6::detect
