/*
 * Turns a stereo stream into one record per 256-sample frame and, at detected peaks, hit
 * candidates with a copy of the audio around them. processPiece decimates a piece and mixes it to
 * mono, computes the values of its whole frames in advance, then walks the samples in order
 * through the history ring, the frame step and the decisions. frameStep arms a detection at a
 * peak; lateStep or pendingStep decides it 511 samples later from a snapshot of the ring.
 * Positions inside count decimated samples, and inputPosition turns them into input positions.
 * prepare must succeed before process yields anything.
 */
#include "analysis/detect/DetectorFrontEnd.h"

#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::detect {

namespace {

constexpr double kMaxRate = 768000.0;
constexpr std::uint64_t kMaxBlockLimit = std::uint64_t{1} << 24;
constexpr std::int64_t kSnap = kSnapshotLength;
constexpr std::int64_t kLookAhead = 511;  // a pending onset is examined this many samples after its frame
constexpr std::int64_t kTooLate = 2239;

std::int64_t ceilDiv(std::int64_t p, std::int64_t n) noexcept
{
    return p >= 0 ? (p + n - 1) / n : p / n;
}

float clampSample(float x, std::uint64_t& nonFinite) noexcept
{
    if (!std::isfinite(x)) {
        ++nonFinite;
        return 0.0f;
    }
    return std::clamp(x, -1.0f, 1.0f);
}

// The index of the first sample of x[0..n) that is not zero (either sign), n when none.
std::uint64_t firstNonZero(const float* x, std::uint64_t n) noexcept
{
    std::uint64_t i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + i), zero)) != 0)
            break;
#endif
    while (i < n && x[i] == 0.0f)
        ++i;
    return i;
}

// Largest |x| of each 16-sample part of a frame, and of the frame.
void partMaxima(const float* x, float* subMax, float& maxAbs) noexcept
{
    float all = 0.0f;
    for (int part = 0; part < 16; ++part) {
        const float* p = x + part * 16;
#if defined(__SSE2__)
        const __m128 sign = _mm_set1_ps(-0.0f);
        __m128 m = _mm_max_ps(_mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(p)), _mm_andnot_ps(sign, _mm_loadu_ps(p + 4))),
                              _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(p + 8)), _mm_andnot_ps(sign, _mm_loadu_ps(p + 12))));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
        const float v = _mm_cvtss_f32(m);
#else
        float v = 0.0f;
        for (int k = 0; k < 16; ++k)
            v = std::max(v, std::fabs(p[k]));
#endif
        subMax[part] = v;
        all = std::max(all, v);
    }
    maxAbs = all;
}

// Stands in for silent frames and missing lanes in framesAhead, which recognises it by its
// address.
const std::array<float, 256> kSilentFrame{};

}  // namespace

DetectorFrontEnd::DetectorFrontEnd() = default;

bool DetectorFrontEnd::prepare(const DetectorConfig& given, std::uint64_t maxBlock)
{
    // Inert until the last step, so after a refusal process and seek do nothing, even if an
    // earlier prepare had succeeded.
    inert_ = true;
    const float rate = given.rate;
    if (!std::isfinite(rate) || rate <= 0.0f || rate > kMaxRate || maxBlock == 0 || maxBlock > kMaxBlockLimit)
        return false;
    config_ = given;
    const DetectorConfig defaults{};
    if (std::isnan(config_.minLevel))
        config_.minLevel = defaults.minLevel;
    if (std::isnan(config_.sensitivity))
        config_.sensitivity = defaults.sensitivity;
    if (std::isnan(config_.holdMs))
        config_.holdMs = defaults.holdMs;

    factor_ = 1;
    // The smallest of 2, 4 and 8 that brings the rate to 50 kHz or less, else 8: 96,000 gives 2,
    // 192,000 gives 4, 384,000 gives 8.
    if (config_.decimate == 1 && rate > 50000.0f)
        factor_ = 0.5f * rate <= 50000.0f ? 2 : (0.25f * rate <= 50000.0f ? 4 : 8);
    decimatedRate_ = rate / static_cast<float>(factor_);
    const float r = decimatedRate_;
    gate_.prepare(config_.minLevel, r, config_.adaptive == 1);

    // Held between 20 ms and 1,000 s. The upper end keeps the sample count within 32 bits: at
    // 768,000 Hz without decimation it is 768,000,000.
    const float holdSeconds = std::max(20.0f, std::min(config_.holdMs, 1.0e6f)) / 1000.0f;
    mainHold_ = static_cast<std::int32_t>(holdSeconds / (1.0f / r));
    lateHold_ = static_cast<std::int32_t>(0.02f / (1.0f / r));
    // With fixedLambda the threshold runs at 0.5 whatever the sensitivity is; frameStep then
    // applies the sensitivity to the peak's ratio itself.
    threshold_.prepare(config_.fixedLambda == 1 ? 0.5 : static_cast<double>(config_.sensitivity));
    spectral_.prepare();
    if (!decimator_.prepare(factor_, maxBlock, rate))
        return false;
    minLongSilence_ = static_cast<std::int64_t>(r * 0.125f);

    maxBlock_ = maxBlock;
    const std::uint64_t c = factor_ == 1 ? maxBlock : maxBlock / static_cast<std::uint64_t>(factor_) + 2;
    mono_.assign(static_cast<std::size_t>(c), 0.0f);
    frames_.assign(static_cast<std::size_t>(c / 256 + 2), FrameRecord{});
    frameEnds_.assign(frames_.size(), 0);
    hops_.assign(frames_.size(), nullptr);
    hopZeros_.assign(frames_.size(), 0);
    ahead_.assign(frames_.size(), FrameAhead{});
    candidates_.assign(static_cast<std::size_t>(c / 256 + 8), HitCandidate{});
    // One snapshot slot per candidate, so each candidate's pointer has a copy of its own that
    // later candidates do not overwrite.
    snapshots_.assign(candidates_.size() * static_cast<std::size_t>(kSnap), 0.0f);
    droppedFrames_ = droppedCandidates_ = nonFinite_ = 0;
    inputOrigin_ = 0;
    phaseOffset_ = 0;
    inert_ = false;
    reset();
    return true;
}

// Clears the detection state but keeps the configuration, the buffers and inputOrigin_, from which
// the decimator starts again. fresh_ makes the next seek set a new origin instead of reading it as
// a gap. The -1 values mean that no silence has been recorded.
void DetectorFrontEnd::reset() noexcept
{
    spectral_.reset();
    threshold_.reset();
    gate_.reset();
    mainUntil_ = secondUntil_ = lateUntil_ = 0;
    history_.fill(0.0f);
    historyIndex_ = 0;
    frameFill_ = 0;
    frameCounter_ = 0;
    base_ = 0;
    prevLeft_ = prevRight_ = 0.0f;
    counter_ = 0;
    counterSeed_ = 0;
    zeroRun_ = 0;
    lastSilenceEnd_ = initialSilenceEnd_ = -1;
    lastSilenceLength_ = initialSilenceLength_ = 0;
    pending_ = Pending{};
    prevOnset1_ = prevOnset2_ = 0.0f;
    peakCount_ = 0;
    queueLength_ = 0;
    lateCount_ = 0;
    lastMain_ = lastSecond_ = lastLate_ = Last{};
    frameCount_ = candidateCount_ = 0;

    decimator_.restart(inputOrigin_);
    decimatedOrigin_ = factor_ >= 2 ? ceilDiv(inputOrigin_, factor_) : inputOrigin_;
    segmentStart_ = 0;
    segmentIndex_ = decimatedOrigin_;
    monoStart_ = decimatedOrigin_;
    monoCount_ = 0;
    fresh_ = true;
    initialFill_ = 0;
}

void DetectorFrontEnd::seek(std::int64_t position, std::int64_t reference) noexcept
{
    if (inert_)
        return;
    const std::int64_t n = factor_;
    if (!fresh_) {
        // Within a running stream a jump keeps base_ and the detector's state and just opens a new
        // segment, so inputPosition maps the samples from here on to where they come from.
        const std::int64_t p = position - phaseOffset_;
        if (p != decimator_.position()) {
            decimator_.seek(p);
            // After a short gap the decimator keeps its output index, so the index is read back
            // from it rather than worked out from p.
            decimatedOrigin_ = n >= 2 ? decimator_.channel(0).next : p;
            // Later samples carry the positions of the stream they come from.
            segmentStart_ = base_;
            segmentIndex_ = decimatedOrigin_;
        }
        return;
    }
    const bool align = reference >= 0 && config_.alignToReference == 1;
    phaseOffset_ = 0;
    if (n > 1 && align) {
        const std::int64_t rem = ((reference - position) % n + n) % n;
        phaseOffset_ = -rem;
    }
    const std::int64_t p = position - phaseOffset_;
    decimator_.restart(p);
    fresh_ = false;
    inputOrigin_ = p;
    decimatedOrigin_ = n >= 2 ? ceilDiv(p, n) : p;
    segmentStart_ = base_;
    segmentIndex_ = decimatedOrigin_;
    if (align) {
        const std::int64_t q = (reference - position + phaseOffset_ + n * decimatedOrigin_) / n;
        // The double remainder keeps the result in 0..255 for a negative q: -3 gives 253. The
        // frame then starts with that many zeros, so it is complete after 3 new samples.
        const auto fill = static_cast<std::uint32_t>(((q % 256) + 256) % 256);
        std::fill(frame_.begin(), frame_.begin() + fill, 0.0f);
        frameFill_ = fill;
        initialFill_ = fill;
    }
}

// Example: factor 2, a segment that starts at e = 1,000 with output index 600, and origin 200.
// Then e = 1,256 gives 2 x (256 + 600) - 200 = 1,512, counted from the origin.
std::int64_t DetectorFrontEnd::inputPosition(std::int64_t e) const noexcept
{
    return factor_ * (e - segmentStart_ + segmentIndex_) - inputOrigin_;
}

// The returned arrays belong to the front end and are refilled from the start by the next process
// call. A block above maxBlock_ is cut into pieces that fit mono_, but its records and candidates
// share arrays sized for one piece; what does not fit is counted as dropped.
DetectorOutput DetectorFrontEnd::process(const float* left, const float* right, std::uint64_t count) noexcept
{
    frameCount_ = 0;
    candidateCount_ = 0;
    if (!inert_ && left != nullptr && right != nullptr) {
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t piece = std::min(count - done, maxBlock_);
            processPiece(left + done, right + done, piece);
            done += piece;
        }
    }
    return {frames_.data(), frameCount_, candidates_.data(), candidateCount_};
}

// framesAhead must run before the walk, because frameStep takes its values from ahead_. The walk
// cuts the mono samples at the end of a frame and at the sample where a pending or late detection
// is due, so that the history ring ends exactly at that sample when its snapshot is taken.
void DetectorFrontEnd::processPiece(const float* left, const float* right, std::uint64_t count) noexcept
{
    const Decimator::Block block = decimator_.push(left, count, right, count);
    const std::uint64_t n = std::min(block.countA, block.countB);
    monoStart_ = block.start;
    monoCount_ = n;
    mixMono(block.a, block.b, n);
    framesAhead(n);

    const float* mono = mono_.data();
    std::uint64_t j = 0;
    while (j < n) {
        const std::int64_t at = base_ + static_cast<std::int64_t>(j);
        std::uint64_t end = std::min<std::uint64_t>(n, j + (256 - frameFill_));
        // A detection armed at e = 256 is due at 767, the last sample of the frame ending at 768.
        // After a rebase the frame grid starts anew while the due position stays on the old one,
        // so the cut can fall inside a frame.
        if (pending_.on && pending_.position >= at)
            end = std::min<std::uint64_t>(end, j + static_cast<std::uint64_t>(pending_.position - at) + 1);
        if (lateCount_ > 0 && late_[0].position >= at)
            end = std::min<std::uint64_t>(end, j + static_cast<std::uint64_t>(late_[0].position - at) + 1);
        takeSamples(mono + j, end - j);
        j = end;
        const std::int64_t e = base_ + static_cast<std::int64_t>(j);
        const std::int64_t f = e - 1;
        if (frameFill_ == 256) {
            // The frame step comes first: it raises the tracked peak values and stores the frame's
            // record, and the decisions below use both.
            frameStep(e, f);
            frameFill_ = 0;
        }
        lateStep(e, f);
        pendingStep(f);
    }
    base_ += static_cast<std::int64_t>(n);
}

void DetectorFrontEnd::mixMono(const float* a, const float* b, std::uint64_t n) noexcept
{
    // Mono mix with a one-sample delay, clamped; non-finite samples count as 0.
    if (n == 0)
        return;
    float* mono = mono_.data();
    mono[0] = (prevLeft_ + prevRight_) / 2.0f;
    std::uint64_t j = 0;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    // Non-finite values counted lane by lane (a mask lane is -1), summed once at the end.
    __m128i bad = _mm_setzero_si128();
    const auto clamped = [&](__m128 x) {
        // "Not less or equal" is also true for NaN, so one compare catches NaN and both
        // infinities. Those lanes are zeroed before clamping, and subtracting the mask (-1) adds
        // one to their count.
        const __m128 nonFinite = _mm_cmpnle_ps(_mm_andnot_ps(sign, x), largest);
        bad = _mm_sub_epi32(bad, _mm_castps_si128(nonFinite));
        return _mm_min_ps(_mm_max_ps(_mm_andnot_ps(nonFinite, x), low), high);
    };
    if (a == b) {
        // One channel given twice: (x + x) / 2 is x, each sample counted twice.
        for (; j + 4 < n; j += 4)
            _mm_storeu_ps(mono + j + 1, clamped(_mm_loadu_ps(a + j)));
        bad = _mm_add_epi32(bad, bad);
    }
    for (; j + 4 < n; j += 4) {
        const __m128 l = clamped(_mm_loadu_ps(a + j));
        const __m128 r = clamped(_mm_loadu_ps(b + j));
        _mm_storeu_ps(mono + j + 1, _mm_mul_ps(_mm_add_ps(l, r), half));
    }
    alignas(16) std::uint32_t counts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), bad);
    nonFinite_ += std::uint64_t{counts[0]} + counts[1] + counts[2] + counts[3];
#endif
    for (; j + 1 < n; ++j) {
        const float l = clampSample(a[j], nonFinite_);
        const float r = clampSample(b[j], nonFinite_);
        mono[j + 1] = (l + r) / 2.0f;
    }
    // Kept for the first mono sample of the next block. The loops stop before this input sample,
    // so it is checked and counted once, here.
    prevLeft_ = clampSample(a[n - 1], nonFinite_);
    prevRight_ = clampSample(b[n - 1], nonFinite_);
}

// Computes the spectral value and the levels of the frames that this block completes. They have to
// go in stream order and once each, since spectral_ keeps a history between frames. With 56
// samples waiting and 712 new ones, first = 200 and frames = 1 + 512 / 256 = 3.
void DetectorFrontEnd::framesAhead(std::uint64_t n) noexcept
{
    aheadIndex_ = 0;
    const std::uint64_t first = 256 - frameFill_;  // samples up to the end of the first frame
    if (n < first)
        return;
    const std::uint64_t frames = 1 + (n - first) / 256;
    const float* mono = mono_.data();
    for (std::uint64_t i = 0; i < frames; ++i)
        hops_[static_cast<std::size_t>(i)] = mono + first - 256 + 256 * i;
    if (frameFill_ > 0) {
        // The first frame is split between the samples left over in frame_ and the new ones, so it
        // is joined into firstHop_; the later frames are read straight from mono_.
        std::memcpy(firstHop_.data(), frame_.data(), frameFill_ * sizeof(float));
        std::memcpy(firstHop_.data() + frameFill_, mono, first * sizeof(float));
        hops_[0] = firstHop_.data();
    }
    for (std::uint64_t i = 0; i < frames; ++i)
        hopZeros_[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(trailingZeros(hops_[static_cast<std::size_t>(i)], 256));

    alignas(16) float values[4];
    for (std::uint64_t at = 0; at < frames; at += 4) {
        const std::uint64_t g = std::min<std::uint64_t>(4, frames - at);
        const float* const* hop = hops_.data() + at;
        const std::uint16_t* zeros = hopZeros_.data() + at;
        spectral_.frameValues(hop, zeros, static_cast<std::size_t>(g), values);
        // Four sums of squares side by side; each in sample order, as one frame
        // alone. Frames of zeros have all levels 0.
        const float* x[4];
        bool sounding = false;
        for (std::uint64_t i = 0; i < 4; ++i) {
            x[i] = i < g && zeros[i] < 256 ? hop[i] : kSilentFrame.data();
            sounding = sounding || x[i] != kSilentFrame.data();
        }
        double squares[4] = {0.0, 0.0, 0.0, 0.0};
        if (sounding)
            for (std::size_t k = 0; k < 256; ++k)
                for (std::size_t i = 0; i < 4; ++i)
                    squares[i] += static_cast<double>(x[i][k]) * x[i][k];
        for (std::uint64_t i = 0; i < g; ++i) {
            FrameAhead& a = ahead_[static_cast<std::size_t>(at + i)];
            a.value = values[i];
            a.rms = static_cast<float>(std::sqrt(squares[i] / 256.0));
            if (x[i] == kSilentFrame.data()) {
                a.subMax.fill(0.0f);
                a.maxAbs = 0.0f;
            } else {
                partMaxima(x[i], a.subMax.data(), a.maxAbs);
            }
        }
    }
}

void DetectorFrontEnd::seedSilence(std::int64_t run, bool fromStart) noexcept
{
    // Positions stay those of the stream; only the run and the count of samples
    // seen grow. Without `fromStart` one sample more has been seen than the run
    // covers, so the run never reads as the stream's initial silence.
    // Any run this long reads as a long silence; the cap keeps the counts far from overflow.
    const std::int64_t s = std::clamp<std::int64_t>(run, 0, std::int64_t{1} << 60);
    zeroRun_ = s;
    counterSeed_ = fromStart ? s : s + 1;
    lastSilenceEnd_ = initialSilenceEnd_ = -1;
    lastSilenceLength_ = initialSilenceLength_ = 0;
}

void DetectorFrontEnd::takeSamples(const float* x, std::uint64_t n) noexcept
{
    if (n == 0)
        return;
    const auto ring = static_cast<std::uint64_t>(historyIndex_);
    // n is at most 256 here, so the ring wraps at most once: index 2,200 and 256 samples write 104
    // up to the end and 152 from the start.
    const std::uint64_t toEnd = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(kSnap) - ring);
    std::memcpy(history_.data() + ring, x, toEnd * sizeof(float));
    std::memcpy(history_.data(), x + toEnd, (n - toEnd) * sizeof(float));
    historyIndex_ = static_cast<std::int64_t>((ring + n) % static_cast<std::uint64_t>(kSnap));
    std::memcpy(frame_.data() + frameFill_, x, n * sizeof(float));
    frameFill_ += static_cast<std::uint32_t>(n);

    // The silence tracker: only samples that are not zero change more than the run.
    const std::uint64_t i0 = firstNonZero(x, n);
    if (i0 == n) {
        zeroRun_ += static_cast<std::int64_t>(n);
        counter_ += static_cast<std::int64_t>(n);
        return;
    }
    const auto nonZero = [this](std::int64_t p) {
        if (zeroRun_ >= minLongSilence_) {
            lastSilenceEnd_ = p;
            lastSilenceLength_ = zeroRun_;
        }
        // The run covers as many samples as have been seen, so it is the stream's first. Seeded
        // with 100 zeros from the start, a first sound at p = 5 has a run of 105 = 5 + 100; seeded
        // otherwise, counterSeed_ is 101 and the test fails.
        if (zeroRun_ == p + counterSeed_) {
            initialSilenceEnd_ = p;
            initialSilenceLength_ = p + counterSeed_;
        }
        zeroRun_ = 0;
    };
    zeroRun_ += static_cast<std::int64_t>(i0);
    nonZero(counter_ + static_cast<std::int64_t>(i0));
    if (minLongSilence_ >= static_cast<std::int64_t>(n)) {
        // No later run in here is long, and after a sample that is not zero none is
        // the initial silence: only the trailing zeros count.
        zeroRun_ = static_cast<std::int64_t>(trailingZeros(x, static_cast<std::size_t>(n)));
    } else {
        for (std::uint64_t i = i0 + 1; i < n; ++i) {
            if (x[i] == 0.0f)
                ++zeroRun_;
            else
                nonZero(counter_ + static_cast<std::int64_t>(i));
        }
    }
    counter_ += static_cast<std::int64_t>(n);
}

void DetectorFrontEnd::frameStep(std::int64_t e, std::int64_t f) noexcept
{
    const DetectorConfig& c = config_;
    const FrameAhead& ahead = ahead_[static_cast<std::size_t>(aheadIndex_++)];
    const float v = ahead.value;
    const PeakThreshold::Result t = threshold_.push(v);
    // With fixedLambda the peaks were found at 0.5, so a higher sensitivity still has to be passed
    // by ratioBefore: 0.7 refuses a ratio of 0.6. At 0.5 or below the threshold's own verdict
    // stands.
    const bool peak = t.peak && (c.fixedLambda != 1 || c.sensitivity < t.ratioBefore || c.sensitivity <= 0.5f);

    // Detections waiting for their decision take over a higher value from the frames that follow.
    // This runs before arm, so one armed in this frame is not touched yet. pending_ mirrors the
    // head of the queue and has to be updated with it.
    if (c.trackPeakOdf == 1 && pending_.on) {
        if (c.adaptive == 1) {
            for (std::int32_t i = 0; i < queueLength_; ++i)
                queue_[static_cast<std::size_t>(i)].peakValue = std::max(queue_[static_cast<std::size_t>(i)].peakValue, v);
            if (queueLength_ > 0)
                pending_.peakValue = queue_[0].peakValue;
        } else {
            pending_.peakValue = std::max(pending_.peakValue, v);
        }
    }

    const bool checksOn = c.adaptive == 1 && c.trackPeakOdf == 1 && c.quietBeforeCheck == 1 && gatesOn();
    const float second = secondValue(v);

    FrameRecord rec;
    rec.index = frameCounter_++;
    rec.position = inputPosition(e);
    rec.onsetValue = v;
    rec.smoothed = t.smoothed;
    rec.threshold = t.threshold;
    rec.peak = peak ? 1 : 0;
    rec.checks = checksOn ? 1 : 0;
    rec.subMax = ahead.subMax;
    rec.maxAbs = ahead.maxAbs;
    rec.rms = ahead.rms;

    // Newest first.
    for (std::int32_t i = std::min<std::int32_t>(peakCount_, 23); i > 0; --i)
        peakHistory_[static_cast<std::size_t>(i)] = peakHistory_[static_cast<std::size_t>(i) - 1];
    // Up to 24 frames, 6,144 samples, with the last sample of each frame as its position;
    // quietWindowPeak looks here for what lies before the snapshot.
    peakHistory_[0] = {f, rec.maxAbs};
    peakCount_ = std::min<std::int32_t>(peakCount_ + 1, 24);

    // Must come before the two shifts below: arm reads prevOnset1_ and prevOnset2_ as the two
    // frames before this one.
    rec.queued = arm(e, v, t, peak, second) ? 1 : 0;

    prevOnset2_ = prevOnset1_;
    prevOnset1_ = v;
    if (frameCount_ < frames_.size()) {
        frames_[static_cast<std::size_t>(frameCount_)] = rec;
        frameEnds_[static_cast<std::size_t>(frameCount_)] = e;
        ++frameCount_;
    } else {
        ++droppedFrames_;
    }
}

// Returns the largest value of this frame and the two before it, leaving out a NaN among those
// two, or -1 when the quiet check is not in use.
float DetectorFrontEnd::secondValue(float v) const noexcept
{
    const DetectorConfig& c = config_;
    if (!(c.adaptive == 1 && c.trackPeakOdf == 1 && c.quietBeforeCheck == 1 && gatesOn()))
        return -1.0f;
    float second = v;
    if (!std::isnan(prevOnset1_))
        second = std::max(second, prevOnset1_);
    if (!std::isnan(prevOnset2_))
        second = std::max(second, prevOnset2_);
    return second;
}

float DetectorFrontEnd::peakStart(float v) const noexcept
{
    // With spanPeakValue the tracked peak value starts from the largest value of
    // the frames the peak spans (see peakSpanValue): a click has all its flux in
    // the frame before, and the gate would refuse it as too weak an onset.
    return config_.spanPeakValue == 1 ? peakSpanValue(v) : v;
}

float DetectorFrontEnd::peakSpanValue(float v) const noexcept
{
    float value = std::isnan(v) ? 0.0f : v;
    for (const float before : {prevOnset1_, prevOnset2_})
        if (!std::isnan(before))
            value = std::max(value, before);
    return value;
}

// Starts a detection due 511 samples after the frame's end. main is a peak outside the main hold;
// secondPath, used with fixedLambda, takes the threshold's peak without the sensitivity test and
// has a hold of its own. Returns true when the peak went in on the main path; arming on the second
// path alone returns false.
bool DetectorFrontEnd::arm(std::int64_t e, float v, const PeakThreshold::Result& t, bool peak, float second) noexcept
{
    const DetectorConfig& c = config_;
    const bool main = peak && mainUntil_ < e;
    const bool secondPath = c.fixedLambda == 1 && t.peak && c.adaptive == 1 && secondUntil_ < e;

    if (c.lateCandidates == 1 && c.adaptive == 1) {
        for (std::int32_t i = 0; i < lateCount_; ++i)
            late_[static_cast<std::size_t>(i)].peakValue = std::max(late_[static_cast<std::size_t>(i)].peakValue, v);
        // A peak that falls inside the main hold is kept as a late candidate, up to four at a
        // time. Those already waiting were raised just above, before this one joins.
        if (peak && !main && lateCount_ < 4 && lateUntil_ < e) {
            late_[static_cast<std::size_t>(lateCount_++)] = {e + kLookAhead, v, c.trackPeakOdf == 1 ? peakStart(v) : -1.0f, second};
        }
    }

    if (!main && !secondPath)
        return false;
    const float k = c.trackPeakOdf == 1 ? v : -1.0f;
    bool kept = false;
    if (c.adaptive == 1) {
        // At most two detections wait; a further peak is dropped. A slot keeps both path flags,
        // because pendingStep decides by them whether to write a candidate and whether to commit
        // to the gate.
        if (queueLength_ < 2) {
            queue_[static_cast<std::size_t>(queueLength_++)] = {
                e + kLookAhead, v, c.trackPeakOdf == 1 ? peakStart(v) : -1.0f, second,
                static_cast<std::uint8_t>(c.fixedLambda != 1 || secondPath ? 1 : 0),
                static_cast<std::uint8_t>(main ? 1 : 0)};
            const Queued& head = queue_[0];
            pending_ = {true, head.position, head.value, head.peakValue, head.secondValue};
            kept = true;
        }
    } else if (!pending_.on) {
        // The excess peaks a frame or two after the attack's frame, where a hit
        // that decays at once has no rising flux left: the candidate carries the
        // largest value of the frames the peak spans.
        pending_ = {true, e + kLookAhead, peakSpanValue(v), k, second};
        kept = true;
    }
    return main && kept;
}

DetectorOutput DetectorFrontEnd::rebase() noexcept
{
    frameCount_ = 0;
    candidateCount_ = 0;
    if (inert_)
        return {frames_.data(), 0, candidates_.data(), 0};

    // Every stored position moves into the new timeline, whose origin is the
    // current base.
    const std::int64_t b = base_;
    // Example: with base_ at 10,000 a hold until 10,400 becomes 400, still 400 samples ahead. The
    // -1 of an unrecorded silence and the last hits that are not valid are left alone.
    const auto back = [b](std::int64_t& p) { p -= b; };
    back(mainUntil_);
    back(secondUntil_);
    back(lateUntil_);
    for (Last* l : {&lastMain_, &lastSecond_, &lastLate_})
        if (l->valid)
            back(l->position);
    if (pending_.on)
        back(pending_.position);
    for (std::int32_t i = 0; i < queueLength_; ++i)
        back(queue_[static_cast<std::size_t>(i)].position);
    for (std::int32_t i = 0; i < lateCount_; ++i)
        back(late_[static_cast<std::size_t>(i)].position);
    for (std::int32_t i = 0; i < peakCount_; ++i)
        back(peakHistory_[static_cast<std::size_t>(i)].position);
    gate_.shift(b);
    counter_ -= b;
    if (lastSilenceEnd_ >= 0)
        back(lastSilenceEnd_);
    if (initialSilenceEnd_ >= 0)
        back(initialSilenceEnd_);
    // Until the next seek, positions keep naming the same input samples.
    segmentStart_ -= b;
    base_ = 0;

    // Re-prime the spectral history: nine frames read from the ring, oldest
    // first, cover all 2304 samples it holds.
    spectral_.reset();
    threshold_.reset();
    std::array<float, 256> hop{};
    std::int64_t read = historyIndex_;
    PeakThreshold::Result t;
    float v = 0.0f;
    float second = -1.0f;
    for (int frame = 0; frame < kSnap / 256; ++frame) {
        for (float& x : hop) {
            x = history_[static_cast<std::size_t>(read)];
            read = read + 1 == kSnap ? 0 : read + 1;
        }
        v = spectral_.frameValue(hop.data());
        t = threshold_.push(v);
        second = secondValue(v);
        prevOnset2_ = prevOnset1_;
        prevOnset1_ = v;
    }
    frameFill_ = 0;

    // A peak at the end of the ring arms a detection at 511, unless one is
    // already pending.
    const DetectorConfig& c = config_;
    const bool peak = t.peak && (c.fixedLambda != 1 || c.sensitivity < t.ratioBefore || c.sensitivity <= 0.5f);
    if (!pending_.on && queueLength_ == 0 && lateCount_ == 0)
        arm(0, v, t, peak, second);

    // The next seek anchors the new origin.
    fresh_ = true;
    return {frames_.data(), 0, candidates_.data(), 0};
}

// Puts the ring in time order, so that snapshot_[k] is the sample at f - 2,303 + k. This holds
// because processPiece calls the decision steps right after sample f went in.
void DetectorFrontEnd::takeSnapshot(std::int64_t /*f*/) noexcept
{
    // The ring's write index sits just past f: the oldest sample is at the index.
    const auto first = static_cast<std::size_t>(historyIndex_);
    std::memcpy(snapshot_.data(), history_.data() + first, (kSnap - first) * sizeof(float));
    std::memcpy(snapshot_.data() + (kSnap - first), history_.data(), first * sizeof(float));
}

// Keeps the onset search off the last hits: it may start 20 ms after the latest of them, given as
// an index into the snapshot that begins at u. At 48 kHz with a hit at 10,000, u = 9,000 gives
// 1,960; u = 11,000 gives 0; u = 8,000 gives 2,960, past kTooLate, so -1.
std::int64_t DetectorFrontEnd::searchStart(std::int64_t u, const Last* const* from, int count) const noexcept
{
    bool any = false;
    std::int64_t latest = 0;
    for (int i = 0; i < count; ++i) {
        if (from[i]->valid && (!any || from[i]->position > latest)) {
            latest = from[i]->position;
            any = true;
        }
    }
    if (!any)
        return 0;
    const std::int64_t b = latest + static_cast<std::int64_t>(decimatedRate_ * 0.02f) - u;
    if (b > kTooLate)
        return -1;
    return b > 0 ? b : 0;
}

std::int32_t DetectorFrontEnd::refine(std::int64_t start) const noexcept
{
    const double rate = config_.refineAtDecimatedRate == 1 ? static_cast<double>(decimatedRate_) : 44100.0;
    const RefinedOnset o = refineOnset(snapshot_.data(), kSnap, start, true, rate);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(o.index, 0, kSnap - 1));
}

float DetectorFrontEnd::levelFrom(std::int32_t index) const noexcept
{
    float m = 0.0f;
    for (std::int64_t k = std::max(0, index); k < kSnap; ++k)
        m = std::max(m, std::fabs(snapshot_[static_cast<std::size_t>(k)]));
    return m;
}

float DetectorFrontEnd::quietWindowPeak(std::int32_t e, std::int64_t u) const noexcept
{
    // 40 ms before the onset, 1,920 samples at 48 kHz. With e = 500 the snapshot holds 500 of
    // them; the other 1,420 come from the frame maxima, in steps of whole frames: an entry counts
    // when its last sample lies in that stretch.
    const auto w = static_cast<std::int64_t>(decimatedRate_ * 0.04f + 0.5f);
    float before = 0.0f;
    for (std::int64_t k = std::max<std::int64_t>(e - w, 0); k < e; ++k)
        before = std::max(before, std::fabs(snapshot_[static_cast<std::size_t>(k)]));
    if (e < w) {
        for (std::int32_t i = 0; i < peakCount_; ++i) {
            const PeakEntry& p = peakHistory_[static_cast<std::size_t>(i)];
            if (p.position >= u + e - w && p.position < u)
                before = std::max(before, p.maxAbs);
        }
    }
    return before;
}

bool DetectorFrontEnd::quietBefore(std::int32_t e, std::int64_t u, float level) noexcept
{
    const DetectorConfig& c = config_;
    if (c.quietBeforeCheck != 1 || c.adaptive != 1 || c.trackPeakOdf != 1 || !gatesOn())
        return false;
    // At least twice the level before, about 6 dB. Complete silence before the onset passes as
    // well, which quietBeforeStrict refuses.
    const bool pass = level >= 2.0f * quietWindowPeak(e, u);
    if (pass && frameCount_ > 0)
        frames_[static_cast<std::size_t>(frameCount_ - 1)].checks |= 2;
    return pass;
}

bool DetectorFrontEnd::quietBeforeStrict(std::int32_t e, std::int64_t u, float level) noexcept
{
    const DetectorConfig& c = config_;
    if (c.quietBeforeStrict != 1 || c.adaptive != 1 || !gatesOn())
        return false;
    const auto w = static_cast<std::int64_t>(decimatedRate_ * 0.04f + 0.5f);
    // Counts the samples seen before the onset, seeded ones included. With 2,304 seen and e =
    // 1,500 there are 1,500, fewer than the 1,920 of 48 kHz, so the window would reach before the
    // start and the check refuses.
    if (counter_ + counterSeed_ + e - kSnap < w)
        return false;
    const float before = quietWindowPeak(e, u);
    const bool pass = before > 0.0f && level >= 2.0f * before;
    if (pass) {
        if (FrameRecord* r = newestRecordEndingAt(counter_))
            r->checks |= 4;
    }
    return pass;
}

// Tells whether a refused hit may be let through because sound sets in after silence: 1 for a long
// silence, 2 for a shorter one at the start of the stream, 0 for neither. The silence must end
// within 64 samples of the refined onset, and the peak must follow fast.
std::int32_t DetectorFrontEnd::afterSilence(std::int64_t /*position*/, std::int32_t e, float level) noexcept
{
    const DetectorConfig& c = config_;
    if (c.silenceRescue != 1 || c.adaptive != 1 || externalGates[0] != 1)
        return 0;
    if (!(level > 0.0f))
        return 0;
    // Four samples of a quarter of the level or more are needed, so a lone spike does not count.
    int loud = 0;
    for (std::int64_t k = std::max(0, e); k < kSnap && loud < 4; ++k)
        if (std::fabs(snapshot_[static_cast<std::size_t>(k)]) >= level / 4.0f)
            ++loud;
    if (loud < 4)
        return 0;
    const std::int64_t s = counter_ - kSnap;
    const std::int64_t onset = s + e;
    std::int32_t result = 0;
    std::int64_t end = -1;
    if (lastSilenceEnd_ >= 0 && lastSilenceEnd_ >= onset - 64 && lastSilenceEnd_ <= onset + 64) {
        result = 1;
        end = lastSilenceEnd_;
    } else if (initialSilenceEnd_ >= 0 && initialSilenceEnd_ >= onset - 64 && initialSilenceEnd_ <= onset + 64
               && initialSilenceLength_ >= 8 && initialSilenceLength_ < minLongSilence_) {
        result = 2;
        end = initialSilenceEnd_;
    }
    if (result == 0)
        return 0;
    const std::int64_t from = std::clamp<std::int64_t>(end - s, 0, kSnap - 1);
    std::int64_t at = from;
    float best = -1.0f;
    for (std::int64_t k = from; k < kSnap; ++k) {
        const float a = std::fabs(snapshot_[static_cast<std::size_t>(k)]);
        if (a > best) {
            best = a;
            at = k;
        }
    }
    // The peak may come 2 ms after the silence ends, plus the half length of the decimation filter
    // in output samples, as the filter spreads an attack. For 96 kHz reduced to 48 kHz that is 96
    // + 128 / 4 = 128.
    const std::int64_t d = factor_ >= 2 ? decimator_.taps() / (2 * factor_) : 0;
    if (at - from > static_cast<std::int64_t>(decimatedRate_ * 0.002f) + d)
        return 0;
    if (FrameRecord* r = newestRecordEndingAt(counter_))
        r->silenceMark = 1;
    return result;
}

FrameRecord* DetectorFrontEnd::newestRecordEndingAt(std::int64_t end) noexcept
{
    if (frameCount_ == 0 || frameEnds_[static_cast<std::size_t>(frameCount_ - 1)] != end)
        return nullptr;
    return &frames_[static_cast<std::size_t>(frameCount_ - 1)];
}

HitCandidate* DetectorFrontEnd::appendCandidate() noexcept
{
    if (candidateCount_ >= candidates_.size()) {
        ++droppedCandidates_;
        return nullptr;
    }
    HitCandidate* h = &candidates_[static_cast<std::size_t>(candidateCount_)];
    *h = HitCandidate{};
    float* slot = snapshots_.data() + candidateCount_ * static_cast<std::uint64_t>(kSnap);
    std::memcpy(slot, snapshot_.data(), kSnap * sizeof(float));
    h->snapshot = slot;
    h->snapshotLength = kSnap;
    ++candidateCount_;
    return h;
}

void DetectorFrontEnd::commitHit(std::int64_t position, float level, float value, float second) noexcept
{
    gate_.commit(position, level, value, second);
}

void DetectorFrontEnd::lateStep(std::int64_t e, std::int64_t f) noexcept
{
    // Entries were added in frame order, so the head is the earliest due. One whose sample has
    // already passed is dropped, since the ring no longer ends at it.
    while (lateCount_ > 0 && late_[0].position < e) {
        const Late cand = late_[0];
        for (std::int32_t i = 1; i < lateCount_; ++i)
            late_[static_cast<std::size_t>(i) - 1] = late_[static_cast<std::size_t>(i)];
        --lateCount_;
        if (cand.position != f)
            continue;
        takeSnapshot(f);
        const std::int64_t u = f - (kSnap - 1);
        const Last* from[3] = {&lastMain_, &lastSecond_, &lastLate_};
        const std::int64_t start = searchStart(u, from, 3);
        if (start < 0)
            continue;
        const std::int32_t onset = refine(start);
        const float level = levelFrom(onset);
        const bool q = quietBefore(onset, u, level);
        const bool s2 = quietBeforeStrict(onset, u, level);
        const HitDecision d = gate_.classify(f, q, s2, level, cand.value, cand.peakValue, cand.secondValue);
        const std::int32_t a = afterSilence(f, onset, level);
        const bool weakOrMasked = d.kind == WeakOnset || d.kind == Masked;
        if (!d.accepted && !(a != 0 && weakOrMasked))
            continue;
        const bool rescued = a != 0 && weakOrMasked && !d.accepted;
        // A late candidate holds back later late ones, but commits nothing to the gate and leaves
        // mainUntil_ as it is; it is written with accepted 0 even when the gate took it.
        lateUntil_ = u + onset + lateHold_;
        lastLate_ = {true, u + onset};
        if (HitCandidate* h = appendCandidate()) {
            h->position = inputPosition(f);
            h->level = d.level;
            h->onsetValue = cand.value;
            h->accepted = 0;
            h->kind = 11;
            h->onsetIndex = onset;
            h->decimatedPosition = f;
            h->late = 1;
            h->afterInitialSilence = rescued && a == 2 ? 1 : 0;
            h->quietAccepted = !rescued && (d.kind & QuietHitFlag) != 0 ? 1 : 0;
        }
    }
}

void DetectorFrontEnd::pendingStep(std::int64_t f) noexcept
{
    if (!pending_.on || pending_.position != f)
        return;
    const DetectorConfig& c = config_;
    const bool adaptive = c.adaptive == 1;
    const bool fixed = c.fixedLambda == 1;
    // Copied first, as pending_ may be refilled from the queue at the end of this method.
    const Pending p = pending_;
    pending_.on = false;
    takeSnapshot(f);
    const std::int64_t u = f - (kSnap - 1);

    bool accepted = false;
    float level = 0.0f;
    std::int32_t kind = 0;
    std::int32_t onset = -1;
    std::int64_t commitAt = p.position;
    bool rescued = false;
    bool afterInitial = false;
    if (adaptive) {
        const Last* from = fixed ? &lastSecond_ : &lastMain_;
        const std::int64_t start = searchStart(u, &from, 1);
        if (start < 0) {
            // The last hit is too near the snapshot's end for a search. The detection is refused
            // without asking the gate, with level 0 and an index just above the search limit, and
            // can still be written out as a candidate.
            onset = static_cast<std::int32_t>(kTooLate + 1);
            kind = Masked;
        } else {
            onset = refine(start);
            level = levelFrom(onset);
            const bool q = quietBefore(onset, u, level);
            const bool s2 = quietBeforeStrict(onset, u, level);
            const HitDecision d = gate_.classify(f, q, s2, level, p.value, p.peakValue, p.secondValue);
            accepted = d.accepted;
            level = d.level;
            kind = d.kind;
            const std::int32_t a = afterSilence(p.position, onset, level);
            rescued = (kind == WeakOnset || kind == Masked) && !accepted && a != 0;
            if (rescued) {
                accepted = true;
                // Clears the reason for the refusal and keeps just the quiet flag; quietAccepted
                // stays 0 for a rescued hit all the same.
                kind &= QuietHitFlag;
            }
            afterInitial = rescued && a == 2;
            commitAt = u + onset;
        }
    } else {
        // Without adaptive the level is the peak of the whole snapshot and no onset is refined:
        // onsetIndex stays -1 and the hold counts from the due position.
        for (float x : snapshot_)
            level = std::max(level, std::fabs(x));
        const HitDecision d = gate_.classify(f, false, false, level, p.value, -1.0f, -1.0f);
        accepted = d.accepted;
        level = d.level;
        kind = d.kind;
    }

    const Queued head = adaptive && queueLength_ > 0 ? queue_[0] : Queued{};
    // A detection armed on the second path alone is decided and can feed the gate, but no
    // candidate is reported for it.
    const bool write = !(fixed && adaptive && head.mainPath == 0);
    if (write) {
        if (HitCandidate* h = appendCandidate()) {
            h->position = inputPosition(p.position);
            h->level = level;
            h->onsetValue = p.value;
            h->accepted = accepted ? 1 : 0;
            h->kind = static_cast<std::uint8_t>(kind & 0xFF);
            h->onsetIndex = onset;
            h->decimatedPosition = p.position;
            h->late = 0;
            h->afterInitialSilence = afterInitial ? 1 : 0;
            h->quietAccepted = !rescued && (kind & QuietHitFlag) != 0 ? 1 : 0;
        }
    }

    // A rescued hit is committed with 0 and -1 in place of the onset values it was armed with.
    const float value = rescued ? 0.0f : p.value;
    const float second = rescued ? -1.0f : p.secondValue;
    if (accepted) {
        if (adaptive) {
            mainUntil_ = commitAt + mainHold_;
            if (c.lateCandidates == 1)
                lateUntil_ = commitAt + lateHold_;
            if (!fixed)
                commitHit(p.position, level, value, second);
            lastMain_ = {true, commitAt};
        } else {
            mainUntil_ = p.position + mainHold_;
            commitHit(p.position, level, value, second);
        }
    }
    // With fixedLambda the gate hears of adaptive hits here and not above, so a hit is committed
    // once at most, and just when it was armed on the second path.
    if (fixed && adaptive && accepted && head.secondPath == 1) {
        secondUntil_ = commitAt + mainHold_;
        commitHit(p.position, level, value, second);
        lastSecond_ = {true, commitAt};
    }
    // The decided head leaves the queue and the next one, if there is one, becomes pending_.
    // Without this step its due position would not cut the walk in processPiece and it would not
    // be decided.
    if (adaptive && queueLength_ > 0) {
        queue_[0] = queue_[1];
        --queueLength_;
        if (queueLength_ > 0)
            pending_ = {true, queue_[0].position, queue_[0].value, queue_[0].peakValue, queue_[0].secondValue};
    }
}

}  // namespace kv6::detect
