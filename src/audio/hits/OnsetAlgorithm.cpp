/*
 * Two onset detectors are driven through one variant, with small tables indexed by the variant's
 * index choosing the call. Detector A is wrapped here: its front end's frames and candidates are
 * copied into lists reserved during preparation, while detector B is called directly. A block's
 * results leave as views, pointers into the detector's own storage, so they must be read before
 * that detector is processed, started or rebased again. Prepare comes first, then start anchors
 * the stream, and a rebase needs a new start after it.
 */
#include "audio/hits/OnsetAlgorithm.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::detect {

// Picks the smallest factor of 1, 2, 4 or 8 that brings the rate to 50 kHz or below, with 8 as the
// ceiling: 44,100 gives 1, 96,000 gives 2, 192,000 gives 4. The negated comparison also sends a
// NaN rate to 1.
std::int32_t hitDecimation(bool decimate, double rate) noexcept
{
    if (!decimate || !(rate > 50000.0))
        return 1;
    if (rate / 2.0 <= 50000.0)
        return 2;
    if (rate / 4.0 <= 50000.0)
        return 4;
    return 8;
}

bool OnsetDetectorA::prepare(const DetectorConfig& config, std::uint64_t maxBlock)
{
    const bool ok = front_.prepare(config, maxBlock);
    candidates_.clear();
    // Reserving the front end's stated capacities here lets process append without allocating on
    // the audio thread. The lists are reserved even when the front end reports failure, so the
    // returned flag is what tells whether preparation worked.
    candidates_.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(front_.candidateCapacity(), 1)));
    frames_.clear();
    frames_.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(front_.frameCapacity(), 1)));
    origin_ = 0;
    return ok;
}

void OnsetDetectorA::start(std::int64_t origin, std::int64_t reference) noexcept
{
    // Preparation and the rebase leave the front end waiting for its first seek,
    // which anchors the stream at the origin (a rebase keeps its re-primed history).
    front_.seek(origin, reference);
    // Kept for the positions reported later; the lists are emptied because their entries belong to
    // the stream before this start.
    origin_ = origin;
    candidates_.clear();
    frames_.clear();
}

void OnsetDetectorA::follow(std::int64_t blockStart) noexcept
{
    // While frozen, the front end is not moved to the block start. The -1 stands in the place
    // where start passes its reference.
    if (!frozen)
        front_.seek(blockStart, -1);
}

void OnsetDetectorA::rebase() noexcept
{
    // Leaves origin_ as it was until the next start sets it.
    front_.rebase();
    candidates_.clear();
    frames_.clear();
}

void OnsetDetectorA::process(const float* left, const float* right, std::int32_t n) noexcept
{
    candidates_.clear();
    frames_.clear();
    // A negative n is clamped first, since the cast to unsigned would make it a huge length.
    const DetectorOutput out = front_.process(left, right, static_cast<std::uint64_t>(std::max(0, n)));
    // Stopping at capacity rather than growing prevents a reallocation, at the price of leaving
    // out any surplus frames. The candidate loop below keeps the same rule.
    for (std::uint64_t i = 0; i < out.frameCount && frames_.size() < frames_.capacity(); ++i) {
        const FrameRecord& f = out.frames[i];
        FrameSummary s;
        s.sequence = static_cast<std::int64_t>(f.index);
        s.position = f.position;
        s.firstLevel = f.onsetValue;
        // Packs three values into one word: peak from bit 0, queued from bit 8, silenceMark from
        // bit 16. For example, 1, 1 and 0 give 257.
        s.code = static_cast<std::uint32_t>(f.peak) | (static_cast<std::uint32_t>(f.queued) << 8) |
                 (static_cast<std::uint32_t>(f.silenceMark) << 16);
        s.flags = f.checks;
        s.peak = f.maxAbs;
        s.bins = f.subMax;
        s.rms = f.rms;
        frames_.push_back(s);
    }
    for (std::uint64_t i = 0; i < out.candidateCount && candidates_.size() < candidates_.capacity(); ++i) {
        const HitCandidate& c = out.candidates[i];
        DetectionRecord r;
        r.position = c.position;
        r.level = c.level;
        r.level2 = c.onsetValue;
        // An accepted candidate has reason 0. A refused one keeps its kind when that is 1 to 4,
        // and any other kind is folded into 4, so a refusal never reads as 0.
        r.triggered = c.accepted != 0 ? 1 : 0;
        // The front end's own refusals are codes 1..4.
        r.reason = r.triggered != 0 ? 0 : static_cast<std::uint8_t>(c.kind >= 1 && c.kind <= 4 ? c.kind : 4);
        r.window = c.snapshot;
        r.windowLength = static_cast<std::int64_t>(c.snapshotLength);
        r.onsetIndex = c.onsetIndex;
        r.reference = c.decimatedPosition;
        r.extraFlag = c.afterInitialSilence;
        candidates_.push_back(r);
    }
}

namespace {

// The caller must already know that the variant holds T, as get_if returns null otherwise and the
// result is dereferenced. The tables ensure this by being indexed with the variant's own index.
template <typename T>
T& held(OnsetAlgorithm& a) noexcept
{
    return *std::get_if<T>(&a);
}

using RebaseOp = void (*)(OnsetAlgorithm&) noexcept;
using StartOp = void (*)(OnsetAlgorithm&, std::int64_t, std::int64_t) noexcept;
using FollowOp = void (*)(OnsetAlgorithm&, std::int64_t) noexcept;
using ProcessOp = void (*)(OnsetAlgorithm&, const BlockInput&, AlgorithmViews&) noexcept;

// Entry order in this and the following tables must match the variant's alternatives: detector A
// at 0, detector B at 1. Reordering one without the other would dereference null in held.
constexpr std::array<RebaseOp, 2> kRebase = {
    [](OnsetAlgorithm& a) noexcept { held<OnsetDetectorA>(a).rebase(); },
    [](OnsetAlgorithm& a) noexcept { held<OnsetDetectorB>(a).rebase(); },
};

// Both entries share one signature so they fit the table; detector B has no use for the reference
// and drops it.
constexpr std::array<StartOp, 2> kStart = {
    [](OnsetAlgorithm& a, std::int64_t origin, std::int64_t reference) noexcept {
        held<OnsetDetectorA>(a).start(origin, reference);
    },
    [](OnsetAlgorithm& a, std::int64_t origin, std::int64_t) noexcept { held<OnsetDetectorB>(a).start(origin); },
};

constexpr std::array<FollowOp, 2> kFollow = {
    [](OnsetAlgorithm& a, std::int64_t start) noexcept { held<OnsetDetectorA>(a).follow(start); },
    [](OnsetAlgorithm& a, std::int64_t start) noexcept { held<OnsetDetectorB>(a).follow(start); },
};

// The two overloads give processWith one name for reading the analysis signal, whose accessors
// differ between the detectors. Here the base is the negated phase offset.
void analysisOf(const OnsetDetectorA& d, AlgorithmViews& v) noexcept
{
    const DetectorFrontEnd& f = d.frontEnd();
    v.analysis = f.monoBlock();
    v.analysisCount = static_cast<std::int32_t>(f.monoBlockCount());
    v.analysisFirst = f.monoBlockStart();
    v.analysisBase = -f.phaseOffset();
}

void analysisOf(const OnsetDetectorB& d, AlgorithmViews& v) noexcept
{
    v.analysis = d.analysisBlock();
    v.analysisCount = d.analysisCount();
    v.analysisFirst = d.analysisFirst();
    v.analysisBase = d.analysisBase();
}

// Views are filled after process has run, because that call rewrites the lists they point into.
// Nothing is copied, so the detector must outlive the views.
template <typename T>
void processWith(OnsetAlgorithm& a, const BlockInput& in, AlgorithmViews& v) noexcept
{
    T& d = held<T>(a);
    d.process(in.left, in.right, in.frames);
    v.frames = d.frames().data();
    v.frameCount = static_cast<std::int32_t>(d.frames().size());
    v.candidates = d.candidates().data();
    v.candidateCount = static_cast<std::int32_t>(d.candidates().size());
    analysisOf(d, v);
}

constexpr std::array<ProcessOp, 2> kProcess = {&processWith<OnsetDetectorA>, &processWith<OnsetDetectorB>};

// Guards every table lookup. A variant left valueless by an exception has index npos and fails
// this test too.
bool holds(const OnsetAlgorithm& a) noexcept { return a.index() < 2; }

}  // namespace

bool rebaseAlgorithm(OnsetAlgorithm& algorithm) noexcept
{
    if (!holds(algorithm))
        return false;
    kRebase[algorithm.index()](algorithm);
    return true;
}

bool startAlgorithm(OnsetAlgorithm& algorithm, std::int64_t origin, std::int64_t reference) noexcept
{
    if (!holds(algorithm))
        return false;
    kStart[algorithm.index()](algorithm, origin, reference);
    return true;
}

bool followAlgorithm(OnsetAlgorithm& algorithm, std::int64_t blockStart) noexcept
{
    if (!holds(algorithm))
        return false;
    kFollow[algorithm.index()](algorithm, blockStart);
    return true;
}

bool processAlgorithm(OnsetAlgorithm& algorithm, const BlockInput& input, AlgorithmViews& views) noexcept
{
    // Cleared before any early return, so a caller can't pick up pointers from an earlier block.
    views = AlgorithmViews{};
    if (!holds(algorithm))
        return false;
    // True means that a detector is held, not that it ran: with a null channel or no frames the
    // views stay empty and the detector's state is untouched.
    if (input.left == nullptr || input.right == nullptr || input.frames <= 0)
        return true;
    kProcess[algorithm.index()](algorithm, input, views);
    return true;
}

// Only detector A carries a base position; detector B and an empty choice both report 0.
std::int64_t algorithmBase(const OnsetAlgorithm& algorithm) noexcept
{
    const OnsetDetectorA* a = std::get_if<OnsetDetectorA>(&algorithm);
    return a != nullptr ? a->basePosition() : 0;
}

// The floor of 1 lets callers divide or multiply by the factor even when a detector's setting is 0
// or no detector is held.
std::int32_t algorithmFactor(const OnsetAlgorithm& algorithm) noexcept
{
    if (const OnsetDetectorA* a = std::get_if<OnsetDetectorA>(&algorithm))
        return std::max(1, a->factor());
    if (const OnsetDetectorB* b = std::get_if<OnsetDetectorB>(&algorithm))
        return std::max(1, b->config().factor);
    return 1;
}

}  // namespace kv6::detect
