/*
 * Cuts block input into timeline-aligned frames, packs each into a loudness, peak and pitch word,
 * and compares it with a reference analysis when there is one. run() fills the frame buffers and
 * hands full frames to publishFrame(), which pushes the word and passes it to checkFrame(). There,
 * consecutive disagreements open an event and consecutive agreements close it. The collection and
 * run state carries over between blocks, so blocks must come in order from one thread.
 */
#include "audio/feed/FrameTrack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::render {
namespace {

constexpr double kQuietRms = 3.1622776601683795e-05;  // -90 dBFS

std::int32_t rmsCodeOf(std::uint32_t word) noexcept { return static_cast<std::int32_t>(word & 0xFFu); }
std::int32_t pitchCodeOf(std::uint32_t word) noexcept { return static_cast<std::int32_t>((word >> 8) & 0xFFu); }
std::int32_t peakCodeOf(std::uint32_t word) noexcept { return static_cast<std::int32_t>((word >> 16) & 0xFFu); }
bool quietOf(std::uint32_t word) noexcept { return (word & kFrameQuietBit) != 0; }

// Lifts everything at or below -90 dBFS to code 60, so near-silent frames coded 10 and 50 compare
// as equally loud.
std::int32_t floorOf(std::uint32_t word) noexcept {
    return quietOf(word) ? 60 : std::max(60, rmsCodeOf(word));
}

// Whether s lies inside an analysed span of any lane.
bool insideSpan(const ReferenceAnalysis& reference, std::int64_t s) noexcept {
    for (const auto& list : reference.spans) {
        // Finds the first span starting after s; the one before it is the only candidate, which
        // relies on sorted spans that do not overlap. Ends are exclusive: span (1000, 5000) does
        // not hold 5000.
        const auto after = std::upper_bound(list.begin(), list.end(), s,
                                            [](std::int64_t v, const auto& span) { return v < span.first; });
        if (after == list.begin()) continue;
        if (s < std::prev(after)->second) return true;
    }
    return false;
}

}  // namespace

std::uint8_t feedLevelCode(double level) noexcept {
    // The negated test also sends NaN to 0. The first clamp keeps infinity out of lround. Level
    // 0.5 is about -6.02 dBFS, giving 227.96 and code 228.
    if (!(level > 0.0)) return 0;
    const double code = std::clamp((20.0 * std::log10(level) + 120.0) * 2.0, -1.0, 256.0);
    return static_cast<std::uint8_t>(std::clamp<long>(std::lround(code), 0, 255));
}

std::uint32_t measureFrameWord(const float* left, const float* right, std::int32_t rate) noexcept {
    double energy = 0.0;
    double diff = 0.0;
    double peak = 0.0;
    double previous = 0.0;
    for (std::int32_t i = 0; i < kFeedFrameLength; ++i) {
        const double m = (static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5;
        energy += m * m;
        // The first sample has no predecessor within the frame, so a frame's word never depends on
        // its neighbours.
        if (i > 0) diff += (m - previous) * (m - previous);
        peak = std::max(peak, std::abs(m));
        previous = m;
    }
    const double rms = std::sqrt(energy / kFeedFrameLength);
    std::uint32_t word = feedLevelCode(rms);
    word |= static_cast<std::uint32_t>(feedLevelCode(peak)) << 16;
    if (rms >= kQuietRms) {
        // For a sine, the rms of sample differences over the rms is 2 sin(pi f / rate), and asin
        // inverts that. The clamp to 2 keeps its argument within 1. At 44100 Hz, r = 1 gives 7350
        // Hz and pitch code 102.
        const double r = std::clamp(std::sqrt(diff / kFeedFrameLength) / rms, 0.0, 2.0);
        const double f = static_cast<double>(rate) * std::asin(r * 0.5) / std::numbers::pi;
        if (f > 20.0) {
            const long pitch = std::clamp<long>(std::lround(12.0 * std::log2(f / 20.0)), 0, 255);
            word |= static_cast<std::uint32_t>(pitch) << 8;
        }
    } else {
        // The pitch code stays 0 here, and the division by a tiny or zero rms is avoided.
        word |= kFrameQuietBit;
    }
    return word;
}

bool frameWordsMismatch(std::uint32_t reference, std::uint32_t live) noexcept {
    const std::int32_t a = floorOf(reference);
    const std::int32_t b = floorOf(live);
    // Codes are half decibels: 100 against 124 passes, 100 against 125 is a mismatch.
    if (std::abs(a - b) > 24) return true;
    // Crest counts only from -77.5 dBFS (code 85) and pitch only from -40 dBFS (code 160), on both
    // sides.
    if (a >= 85 && b >= 85) {
        const std::int32_t crestR = peakCodeOf(reference) - rmsCodeOf(reference);
        const std::int32_t crestW = peakCodeOf(live) - rmsCodeOf(live);
        if (std::abs(crestR - crestW) > 6) return true;
        if (a >= 160 && b >= 160) return std::abs(pitchCodeOf(reference) - pitchCodeOf(live)) >= 7;
    }
    return false;
}

void FrameTrack::run(const float* left, const float* right, std::int32_t n, std::int64_t blockStart,
                     std::int32_t rate, const ReferenceAnalysis* reference) noexcept {
    if (left == nullptr || right == nullptr) return;
    if (!frameValid_ || frameExpected_ != blockStart) {
        // A gap or overlap restarts collection at the next frame boundary.
        frameValid_ = true;
        frameFill_ = 0;
        // C++ remainders take the sign of the dividend, hence two cases: a block at 1500 waits for
        // 2048, and one at -1500 waits for -1024.
        const std::int64_t rem = blockStart % kFeedFrameLength;
        frameStart_ = rem == 0 ? blockStart : blockStart + (rem > 0 ? kFeedFrameLength - rem : -rem);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (blockStart + i < frameStart_) continue;
        frameLeft_[static_cast<std::size_t>(frameFill_)] = left[i];
        frameRight_[static_cast<std::size_t>(frameFill_)] = right[i];
        if (++frameFill_ == kFeedFrameLength) {
            // Runs before frameStart_ advances, because publishFrame reads it as the start of the
            // finished frame.
            publishFrame(rate, reference);
            frameStart_ += kFeedFrameLength;
            frameFill_ = 0;
        }
    }
    frameExpected_ = blockStart + std::max<std::int32_t>(n, 0);
}

void FrameTrack::publishFrame(std::int32_t rate, const ReferenceAnalysis* reference) noexcept {
    const std::uint32_t word = measureFrameWord(frameLeft_.data(), frameRight_.data(), rate);
    (void)frameRing.push(FeedFrame{frameStart_ / kFeedFrameLength, word});
    if (reference != nullptr) checkFrame(frameStart_, word, *reference);
}

void FrameTrack::checkFrame(std::int64_t s, std::uint32_t live, const ReferenceAnalysis& reference) noexcept {
    // These early returns leave the run counters untouched, so a run can continue across frames
    // that were not compared.
    if (reference.frameWords.empty() || reference.frameHop <= 0 || s < 0) return;
    if (!insideSpan(reference, s)) return;
    const std::int64_t idx = (s - reference.frameOrigin) / reference.frameHop;
    if (idx < 0 || idx >= static_cast<std::int64_t>(reference.frameWords.size())) return;
    const std::uint32_t ref = reference.frameWords[static_cast<std::size_t>(idx)];
    // measureFrameWord never yields 0, since a frame gets either the quiet bit or a nonzero rms
    // code; 0 therefore marks a frame without a reference.
    if (ref == 0) return;

    if (frameWordsMismatch(ref, live)) {
        if (mismatchRun_ == 0) {
            runStartPos_ = s;
            run_.sampleCount = 0;
        }
        // Samples stop once an event is open, and open_ holds its own copy, so later runs do not
        // alter them.
        if (!inMismatch_ && run_.sampleCount < 3) {
            const auto k = static_cast<std::size_t>(run_.sampleCount++);
            run_.samplePositions[k] = s;
            run_.referenceWords[k] = ref;
            run_.liveWords[k] = live;
        }
        ++mismatchRun_;
        matchRun_ = 0;
        if (inMismatch_) {
            ++open_.frames;
            ++open_.mismatchedFrames;
            open_.end = s + kFeedFrameLength;
        } else if (mismatchRun_ >= 3) {
            // The third mismatch in a row opens the event and backdates it: mismatches at 2048,
            // 3072 and 4096 give start 2048, end 5120 and 3 frames.
            open_ = run_;
            open_.start = runStartPos_;
            open_.frames = mismatchRun_;
            open_.mismatchedFrames = mismatchRun_;
            open_.end = s + kFeedFrameLength;
            inMismatch_ = true;
        }
    } else {
        mismatchRun_ = 0;
        ++matchRun_;
        if (inMismatch_) {
            // Matching frames count as spanned but do not move end. Five mismatches followed by
            // three matches close with 8 frames, 5 of them mismatched, and end after the fifth.
            ++open_.frames;
            if (matchRun_ == 3) {
                inMismatch_ = false;
                if (stagingWrite_ - stagingRead_ < staging_.size())
                    staging_[stagingWrite_++ % staging_.size()] = open_;
            }
        }
    }

    // Only closed events get here. A full ring drops the event and counts it, and the read count
    // still advances so the loop ends.
    while (stagingRead_ != stagingWrite_) {
        if (!mismatchRing.push(staging_[stagingRead_ % staging_.size()]))
            droppedMismatches.fetch_add(1, std::memory_order_relaxed);
        ++stagingRead_;
    }
}

}  // namespace kv6::render
