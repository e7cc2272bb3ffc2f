#pragma once
// How a hit in a window of audio matches the kit sample chosen for it, and at
// which offset the sample must start to line up with the hit. Everything works in
// the buffers of an initialised Al6 and never allocates; a record that is not
// ready answers "no match".
//
// Two ways to match, by the key's matchMode: alignment (0) refines the hit's
// onset and aligns the sample's stored head by FFT cross-correlation, with a
// warping check as second chance (or, with simple alignment, compares the two at
// their onsets); correlation (any other value) finds the hit's attack and
// candidate anchors and correlates the sample's stored body at each, in both
// polarities. Positions in a window are analysis-rate samples; offsets handed
// back are input-rate samples.
#include "audio/detect/Al6.h"

#include <cstdint>

namespace kv6::detect {

enum AlignCode : std::uint32_t {
    kAlignCorrelationMode = 0,  // analyseHitWindow in correlation mode
    kAlignAligned = 2,          // aligned by cross-correlation
    kAlignWarped = 3,           // matched by the warping check; lag is the onset difference
    kAlignNoSample = 4,         // no kit sample to match with
    kAlignNoMatch = 5,
    kAlignAtOnsets = 6,         // simple alignment: compared at the onsets
};

struct AlignResult {
    std::int32_t lag = 0;     // analysis samples: hit position minus sample position
    float fraction = 0.0f;    // sub-sample part of the lag, -0.5..0.5
    float value = 0.0f;       // match quality
    std::uint32_t code = kAlignNoMatch;
};

struct HitWindowResult {
    std::int32_t offset = 0;  // input samples
    float fraction = 0.0f;    // input samples
    float similarity = 0.0f;  // 0..1 (negative for an inverted hit under simple alignment)
    std::uint32_t rejected = 0;
};

struct HitTailResult {
    std::int32_t offset = 0;
    float fraction = 0.0f;
    float similarity = 0.0f;
    std::uint32_t unaligned = 0;
};

// The alignment's cross spectrum of kLargeFftSize points: the hit's packed
// spectrum h (as RealFftPlan::forward leaves it) times the conjugate of the
// sample's unpacked bins s (kLargeFftSize + 2 floats, as forwardBins leaves
// them), into s, unpacked, its last bin zeroed. Per bin re = hr sr + hi si and
// im = hi sr - hr si. Width 4 keeps to two bins at a time even where the
// processor has AVX (the results are the same bits); any other width takes the
// widest there is. Any thread, wait-free.
void crossSpectrum(const float* h, float* s, int width = 0) noexcept;

// Aligns `sample` (from sampleOnset) with `hit` (from hitOnset). A hit or sample
// that is constant from its onset on, or holds a value that is not finite, gives
// "no match" (code 5) with the onset difference as lag.
// Any thread, wait-free (on the caller's record).
AlignResult alignToSample(Al6Analysis& a, const float* hit, std::uint32_t hitLength, const float* sample,
                          std::uint32_t sampleLength, std::uint32_t hitOnset, std::uint32_t sampleOnset) noexcept;

// alignToSample, first estimating the hit's onset (spectral flux, envelope and
// three-band onsets weighted by confidence) when hitOnset lies outside the hit.
// Any thread, wait-free (on the caller's record).
AlignResult matchHitToSample(Al6Analysis& a, const float* hit, std::uint32_t hitLength, const float* sample,
                             std::int32_t sampleLength, std::int32_t sampleOnset, std::int64_t hitOnset) noexcept;

// Matches the hit in `window` (n samples, at most kHitWindow used) with kit
// sample `row` (-1 or past the kit: none) and updates the record's last result
// and running state: six mismatches in a row lock it, and a locked record
// answers with onset differences until a build or its owner clears the lock.
// `time` is the input-rate time just after the window's last sample, so the
// window starts kHitWindow x decimation input samples earlier. Values that are
// not finite in the window count as 0.
// Audio thread, wait-free.
HitWindowResult analyseHitWindow(Al6& al6, const float* window, std::uint64_t n, std::int32_t row,
                                 std::int64_t time) noexcept;

// The same for one hit of a lane's map, as its owner (the map's build and re-analysis)
// judges it: by its own window, the mismatch run and lock cleared first. A lowered
// threshold lets bleed into the map, and six of its hits in a row would lock every later
// hit of the lane out of its alignment, and how it sounded would depend on which hits a
// job happened to analyse before it (an edited session and the same session reopened
// analyse different runs of hits). Any thread owning the record, wait-free.
HitWindowResult analyseMapHitWindow(Al6& al6, const float* window, std::uint64_t n, std::int32_t row,
                                    std::int64_t time) noexcept;

// The lighter check the hit scoring uses to decide a window's polarity: the
// alignment of the hit with its sample, without storing anything but scratch.
// Unaligned unless in alignment mode and unlocked (or with simple alignment).
// Audio thread, wait-free.
// The lane engine's callers know this as HitAnalysisState::analyseTail; the analysis
// state is the Al6 record here, so it stays a free function beside analyseHitWindow.
HitTailResult analyseHitTail(Al6& al6, const float* window, std::uint64_t n, std::int32_t row,
                             std::int64_t time) noexcept;

}  // namespace kv6::detect
