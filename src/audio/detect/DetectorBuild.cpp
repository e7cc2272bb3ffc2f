/*
 * Turns a hit set, meaning recorded map hits plus user events, into trigger lists for each lane
 * with a sample, a gain and an alignment. buildDetectors first has buildWorkingLists copy, edit,
 * filter and merge the hits, then runs lanePass on each present lane and finally fills the values
 * common to all lanes. lanePass settles the polarity, by runVote or from a held value, and walks
 * the hits in frame order, because the sample choice depends on the hits before. An alignment
 * comes from the lane's cache, a fresh window analysis, a recorded window offset or a default.
 * Each pass rewrites its lane's cache in the hit set, so a later build can reuse the offsets.
 */
#include "audio/detect/DetectorBuild.h"

#include "audio/detect/ColumnChoice.h"
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "audio/detect/SampleChoice.h"
#include "audio/detect/SoundStart.h"
#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kv6::detect {
namespace {

// A profile holds this many analysis steps. Multiplying by a decimation turns steps into frames.
constexpr std::int64_t kWindowSteps = 2304;
constexpr std::int32_t kLastWindowIndex = 2303;
// The similarity lead one polarity needs over the other before countVote gives it the win.
constexpr float kVoteMargin = 0.1f;
// This bit and the next are XORed into a lane's cache key, so an offset found under another
// polarity or alignment setting no longer matches.
constexpr std::uint32_t kFlipBit = 0x80000000u;
constexpr std::uint32_t kSimpleAlignBit = 0x40000000u;

// Overflow can only happen in the direction of b, so its sign picks the limit to return.
std::int64_t satAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

bool validOffset(std::int32_t windowOffset) noexcept
{
    // The unsigned cast turns a negative offset into a huge number, so one comparison rejects both
    // ends: -1 becomes 4294967295.
    return static_cast<std::uint32_t>(windowOffset) <= static_cast<std::uint32_t>(kLastWindowIndex);
}

// Steps from the window's last index back to the onset: 2303 when unknown.
std::int64_t onsetSteps(std::int32_t windowOffset) noexcept
{
    return validOffset(windowOffset) ? kLastWindowIndex - windowOffset : kLastWindowIndex;
}

// The record frame stands for the window's last index. With an offset of 2203 and d of 2, the
// onset is 100 steps back, 200 frames before the record.
std::int64_t onsetOf(const WorkingHit& h, std::int64_t d) noexcept
{
    return h.recordFrame - onsetSteps(h.windowOffset) * d;
}

// Values below 1 become 0, and larger ones are capped at the 32-bit maximum before the conversion.
float eventValueAsFloat(std::int64_t v) noexcept
{
    if (v < 1)
        return 0.0f;
    return static_cast<float>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// frame and recordFrame start out equal, but only frame moves when a hit is edited. recordFrame
// stays the identity used for event targets, profiles and the cache. source points into the map
// record, so the working lists must not outlive it.
WorkingHit fromRecord(const map::MapHit& r, int lane) noexcept
{
    WorkingHit h;
    h.frame = r.frame;
    h.recordFrame = r.frame;
    h.level = r.level;
    // A level that is not finite gives strength 0, while level keeps the raw value for the
    // threshold step to reject.
    h.strength = std::isfinite(r.level) ? std::clamp(r.level, 0.0f, 1.0f) : 0.0f;
    h.profileId = r.profileId;
    h.pitch = r.measure;
    h.gaugeLevel = r.rms;
    h.windowOffset = r.onsetIndex;
    h.lane = static_cast<std::uint8_t>(lane);
    h.source = &r;
    return h;
}

// Decides whether two records describe the same stroke. A tolerance above 0 selects a plain onset
// comparison; otherwise spanMode picks one of two window tests.
struct DuplicateTest {
    DuplicateRule rule;
    std::int64_t d = 1;

    // The order of the arguments matters when spanMode is 0: p has to be the earlier hit.
    bool operator()(const WorkingHit& p, const WorkingHit& q) const noexcept
    {
        const std::int64_t op = onsetOf(p, d), oq = onsetOf(q, d);
        if (rule.tolerance > 0)
            return std::llabs(op - oq) <= rule.tolerance;
        // With a guard of 512 and a window of 882, an onset at 1000 makes a duplicate of a later
        // record before frame 2394.
        if (rule.spanMode == 0)
            return q.recordFrame - rule.guard < op + rule.window;
        // Records more than 768 steps apart are separate hits here, whatever their onsets say.
        if (std::llabs(p.recordFrame - q.recordFrame) > 768 * d)
            return false;
        // With d of 1, this is the distance onsetOf uses when the offset is unknown. Such an onset
        // says nothing, so the closeness of the records already makes the pair duplicates.
        const std::int64_t blind = kWindowSteps * d - 1;
        return op == p.recordFrame - blind || oq == q.recordFrame - blind || std::llabs(op - oq) < rule.window;
    }
};

// Step 6 of the working lists: the duplicate merge over the map-derived entries.
void mergeDuplicates(WorkingList& list, const DuplicateTest& dup, int lane, BuildCounters& counters,
                     std::vector<std::size_t>& order)
{
    auto& hits = list.hits;
    // Holds indices of map hits alone. Hits added by events are neither merged away nor compared
    // against.
    order.clear();
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (hits[i].source != nullptr)
            order.push_back(i);
    if (order.size() < 2)
        return;
    // The list itself is in frame order, which edits may have changed, while the duplicate test
    // needs record order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return hits[a].recordFrame < hits[b].recordFrame; });
    const DuplicateRule& rule = dup.rule;
    const std::int64_t d = dup.d;
    // Bounds the forward search below: an onset can lie almost a whole window before its record,
    // so the window length is added to the rule's own width.
    const std::int64_t reach = (rule.tolerance > 0 ? rule.tolerance : rule.guard + rule.window) + kWindowSteps * d;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // (frame, span start), newest last
    // Hits are flagged first and removed after the loop, because order holds indices into the list
    // and previous points into it.
    std::vector<std::uint8_t> drop(hits.size(), 0);
    const WorkingHit* previous = nullptr;

    // Finds the newest span whose record lies more than the guard before this hit and lets that
    // one alone decide. Older spans are not consulted.
    auto inSpan = [&](const WorkingHit& h) {
        const std::int64_t x = h.recordFrame - rule.guard;
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            if (it->first < x)
                return x < it->second + rule.spanReach;
        return false;
    };
    // Makes h the hit that later ones are compared with and, when spans are in use, opens a span
    // at its onset.
    auto becomePrevious = [&](const WorkingHit& h) {
        previous = &h;
        if (rule.spanReach > 0) {
            // An unknown offset counts as 0 steps here, so the span starts at the record itself,
            // unlike in onsetSteps.
            const std::int64_t o = validOffset(h.windowOffset) ? kLastWindowIndex - h.windowOffset : 0;
            spans.emplace_back(h.recordFrame, h.recordFrame - o * d);
        }
    };

    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t idx = order[k];
        const WorkingHit& h = hits[idx];
        // A removed hit stays in the comparison so that its own duplicates do not reappear in its
        // place. It only takes over as previous if it is not a repeat itself.
        if (h.removed != 0) {
            if (previous != nullptr && dup(*previous, h))
                continue;
            if (rule.spanReach > 0 && inSpan(h))
                continue;
            becomePrevious(h);
        } else if (h.edited == 0) {
            if (previous != nullptr && dup(*previous, h)) {
                drop[idx] = 1;
                ++counters.mergedCount[static_cast<std::size_t>(lane)];
                continue;
            }
            bool merged = false;
            // An unedited hit also gives way to a later edited duplicate, so the user's version is
            // the one that stays. The saturating sum keeps the limit valid for frames near the end
            // of the range.
            const std::int64_t limit = satAdd(h.recordFrame, reach);
            for (std::size_t j = k + 1; j < order.size() && hits[order[j]].recordFrame <= limit; ++j) {
                const WorkingHit& later = hits[order[j]];
                if (later.edited != 0 && dup(h, later)) {
                    merged = true;
                    break;
                }
            }
            if (merged) {
                drop[idx] = 1;
                ++counters.mergedCount[static_cast<std::size_t>(lane)];
                continue;
            }
            if (rule.spanReach > 0 && inSpan(h)) {
                drop[idx] = 1;
                // Hits lost to a span are kept aside, since lanePass still writes window marks for
                // them.
                list.dropped.push_back(h);
                ++counters.droppedCount[static_cast<std::size_t>(lane)];
                continue;
            }
            becomePrevious(h);
        } else {
            // An edited hit is kept without any test, and the hits after it are measured against
            // it.
            becomePrevious(h);
        }
    }
    // Closes the gaps in place, which leaves the survivors in frame order.
    std::size_t w = 0;
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (drop[i] == 0)
            hits[w++] = hits[i];
    hits.resize(w);
}

// The map part's entry whose record frame is f (the first of equal ones), or null.
WorkingHit* mapHitAt(std::vector<WorkingHit>& hits, std::size_t mapCount, std::int64_t f) noexcept
{
    // Event targets use a negative frame for no map hit.
    if (f < 0)
        return nullptr;
    // The binary search covers the sorted map part alone; added hits sit behind it in event order.
    // The returned pointer holds until the next hit is appended.
    auto end = hits.begin() + static_cast<std::ptrdiff_t>(mapCount);
    auto it = std::lower_bound(hits.begin(), end, f,
                               [](const WorkingHit& h, std::int64_t v) { return h.recordFrame < v; });
    return it != end && it->recordFrame == f ? &*it : nullptr;
}

// Applies the events in their stored order, so a later event sees what an earlier one did, such as
// removing a hit that was just added. The first mapCounts entries of a lane keep their order and
// number throughout, because added hits go to the end and removals only set a flag.
void applyEvents(LaneValues<WorkingList>& lists, const LaneValues<std::size_t>& mapCounts, const HitSet& set,
                 std::int64_t nearWindow, BuildCounters& counters)
{
    const map::MapStateRecord& m = *set.hits;
    for (const BuildEvent& e : set.events) {
        // The lane number is tested first because it indexes lanePresent. Events skipped here are
        // not counted as bad.
        if (e.lane >= map::kLaneCount || e.marked != 0 || m.lanePresent[e.lane] != 1)
            continue;
        const auto L = static_cast<std::size_t>(e.lane);
        auto& hits = lists[L].hits;
        const std::size_t n = mapCounts[L];
        auto bad = [&] { ++counters.badEventCount; };
        // Sets a flag instead of erasing, which keeps the map part's size and order intact, and
        // counts a hit once even if several events remove it.
        auto markRemoved = [&](WorkingHit& h) {
            if (h.removed == 0) {
                h.removed = 1;
                ++counters.removedCount[L];
            }
        };
        switch (e.kind) {
        case 0: {
            // Takes out every map hit within the near window, both ends included: 1323 frames
            // either side at a rate of 44100. Added hits go only on an exact frame match.
            const std::int64_t lo = satAdd(e.frame, -nearWindow), hi = satAdd(e.frame, nearWindow);
            auto it = std::lower_bound(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), lo,
                                       [](const WorkingHit& h, std::int64_t v) { return h.recordFrame < v; });
            for (; it != hits.begin() + static_cast<std::ptrdiff_t>(n) && it->recordFrame <= hi; ++it)
                markRemoved(*it);
            for (std::size_t i = n; i < hits.size(); ++i)
                if (hits[i].added == 1 && hits[i].recordFrame == e.frame)
                    markRemoved(hits[i]);
            break;
        }
        case 1: {
            // The new hit must lie inside the map and have a finite level; anything else is
            // counted and ignored.
            if (e.frame < 0 || e.frame >= m.length || !std::isfinite(e.level)) {
                bad();
                break;
            }
            WorkingHit h;
            h.frame = h.recordFrame = e.frame;
            h.level = std::max(0.0f, e.level);
            // level may exceed 1 and later drives the gain, while strength stays within 0..1.
            h.strength = std::min(h.level, 1.0f);
            h.added = 1;
            h.lane = e.lane;
            // Exempts the hit from the level threshold, so a soft hit placed by the user is not
            // filtered out.
            h.kept = 1;
            h.eventValue = eventValueAsFloat(e.value);
            h.pitch = e.confidence;
            h.forcedPosition = e.position;
            h.eventId = e.id;
            hits.push_back(h);
            ++counters.addedCount[L];
            break;
        }
        case 2: case 3: case 4: case 5: {
            // These kinds change an existing map hit, found by its record frame even after an
            // earlier move. A target that is not there is passed over without counting as bad.
            WorkingHit* h = mapHitAt(hits, n, e.secondFrame);
            if (h == nullptr)
                break;
            if (e.kind == 2) {
                // The new position is the event's frame plus a signed shift: frame 1000 with value
                // -200 gives 800. A result outside the map leaves the switch before edited is set.
                const std::int64_t to = satAdd(e.frame, e.value);
                if (e.frame < 0 || to < 0 || to >= m.length) {
                    bad();
                    break;
                }
                h->frame = to;
            } else if (e.kind == 3) {
                if (!std::isfinite(e.level)) {
                    bad();
                    break;
                }
                h->level = std::max(0.0f, e.level);
                h->strength = std::min(h->level, 1.0f);
                // Without this, levelOf could go on using the measured level and ignore the user's
                // new one.
                h->gaugeLevel = 0.0f;
            } else if (e.kind == 4) {
                // Keeps the low 32 bits; sampleFor ignores a number outside 1..sampleCount.
                h->forcedSample = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.value));
                h->forcedPosition = e.position;
            } else {
                h->eventValue = eventValueAsFloat(e.value);
            }
            // From here on the merge keeps this hit and drops unedited duplicates in its favour.
            h->edited = 1;
            break;
        }
        case 6:
            // A second frame of -1 means the target was itself added by an event and is matched by
            // its frame. Any other value names a map hit.
            if (e.secondFrame == -1) {
                for (std::size_t i = n; i < hits.size(); ++i)
                    if (hits[i].added == 1 && hits[i].source == nullptr && hits[i].recordFrame == e.frame)
                        markRemoved(hits[i]);
            } else if (WorkingHit* h = mapHitAt(hits, n, e.secondFrame)) {
                markRemoved(*h);
            }
            break;
        default:
            bad();
            break;
        }
    }
}

// Signed 64-bit frame in [start, end) of either window.
bool inWindows(const map::LaneInputs& in, std::int64_t frame) noexcept
{
    // The end is exclusive: a window of 100 to 200 holds frame 199 but not 200.
    for (const auto& w : in.windows)
        if (frame >= w.start && frame < w.end)
            return true;
    return false;
}

// Sets the round robin and its random generator to a start that depends only on the inputs, seed
// and lane. runVote and lanePass both call it, and so choose the same samples for the same hits.
void seedState(RoundRobinState& s, const map::LaneInputs& in, std::uint64_t seed, int lane) noexcept
{
    s = RoundRobinState {};
    s.elapsed = 0;
    s.hand = static_cast<std::int32_t>(in.initialHand);
    s.lastSample = 0;
    s.chosenSample = 0;
    s.chosenPosition = 1;
    s.generatorKind = in.generatorKind;
    if (in.generatorKind == 2 || in.generatorKind == 1) {
        std::uint64_t st = seed & 0xFFFFFFFFull;
        // A multiplicative generator that starts at 0 stays at 0, so the smallest state allowed is
        // 1.
        if (st < 2)
            st = 1;
        s.generatorState = st;
        s.generatorIncrement = 0;
    } else {
        // The increment is odd and differs by lane: lane 0 gets 1, lane 3 gets 7. Equal seeds
        // therefore give the lanes different sequences.
        const std::uint64_t inc = 2u * static_cast<std::uint64_t>(lane) + 1u;
        s.generatorIncrement = static_cast<std::int64_t>(inc);
        // Equals one generator step from seed + inc, with the products wrapping at 64 bits.
        s.generatorState = seed * kPcgMultiplier + inc * kPcgMultiplier + inc;
    }
    // Moves the generator past draws already used. Kind 1 takes two steps for each skipped draw,
    // the others one.
    for (std::int32_t i = 0; i < in.generatorSkip; ++i) {
        if (s.generatorKind == 2) {
            s.generatorState = s.generatorState * kMinStdMultiplier % kMinStdModulus;
        } else if (s.generatorKind == 1) {
            s.generatorState = s.generatorState * kMinStdMultiplier % kMinStdModulus;
            s.generatorState = s.generatorState * kMinStdMultiplier % kMinStdModulus;
        } else {
            s.generatorState = s.generatorState * kPcgMultiplier + static_cast<std::uint64_t>(s.generatorIncrement);
        }
    }
}

// Everything one lane's pass shares.
struct LanePass {
    int lane = 0;
    // This reference, set and choice point at the caller's objects, which have to outlive the
    // pass.
    const map::LaneInputs& in;
    const HitSet& set;
    const render::TriggerFrontEnd& choice;
    const Instrument* inst = nullptr;
    // True when the instrument exists and can be played. Code that dereferences inst relies on it.
    bool kitOk = false;
    std::int32_t maxColumn = 1;
    std::uint32_t kitKey = 0;
    // The kit key combined with the polarity and alignment bits. A cached offset counts only under
    // an equal key.
    std::uint32_t laneKey = 0;
    // 1 when the profiles are to be read in the polarity opposite to the lane's setting.
    std::uint8_t decision = 0;
    std::int64_t d = 1;   // hit-set decimation
    std::int32_t k = 1;   // the key's decimation
    // The window's length in input frames. An offset u equal to W puts the sample's start on the
    // hit's frame.
    std::int64_t W = kWindowSteps;
    // One buffer for the whole pass: each negated profile overwrites the one before.
    std::vector<float> scratch = std::vector<float>(kWindowSteps);
    std::unique_ptr<Al6> working;
    // Remembers that the attempt was made, so a refused analysis is not built again for every hit.
    bool workingTried = false;
    std::unique_ptr<Al6> shared;
    bool sharedTried = false;
    std::vector<std::int32_t> soundStarts;  // per sample, -1 until measured
    // How far (frames) the window match's lag search reaches either side.
    std::int64_t matchReach = 0;

    // Where the 1-based sample's sound begins (what the lane's voices lead by).
    std::int32_t soundStart(std::int32_t sample)
    {
        if (inst == nullptr || sample < 1 || static_cast<std::size_t>(sample) > inst->samples.size())
            return 0;
        // The table is set up on first use, so lanes that never need a sound start do not measure
        // one.
        if (soundStarts.size() != inst->samples.size())
            soundStarts.assign(inst->samples.size(), -1);
        std::int32_t& s = soundStarts[static_cast<std::size_t>(sample - 1)];
        if (s < 0)
            s = sampleSoundStart(inst->samples[static_cast<std::size_t>(sample - 1)]);
        return s;
    }

    LanePass(int l, const map::LaneInputs& i, const HitSet& s)
        : lane(l), in(i), set(s), choice(i.choiceSettings[static_cast<std::size_t>(l)])
    {
    }

    float levelOf(const WorkingHit& h) const noexcept
    {
        // The measured level counts only when level matching is on and there is a positive
        // reading.
        return choice.levelMatch != 0 && h.gaugeLevel > 0.0f ? h.gaugeLevel : h.level;
    }

    // Picks the 1-based sample for a hit, or 0 when none can be played. Both state and
    // previousFrame advance with each call, so hits must come in frame order and none may be left
    // out.
    std::int32_t sampleFor(const WorkingHit& h, RoundRobinState& state, std::uint32_t column,
                           std::int64_t& previousFrame, bool first) const noexcept
    {
        // The first hit has no predecessor, so no time passes before it.
        const std::int64_t gap = first ? 0 : h.frame - previousFrame;
        previousFrame = h.frame;
        const std::int64_t add = static_cast<std::int64_t>(in.elapsedScale) * gap;
        state.elapsed = std::clamp<std::int64_t>(state.elapsed + add, std::numeric_limits<std::int32_t>::min(),
                                                 kMaxElapsed);
        SampleChoice out;
        // chooseSample is called before the forced sample is looked at, so a forced hit takes the
        // same path through the round robin as a free one.
        chooseSample(out, inst->selection, choice, state, column, levelOf(h));
        const std::int32_t count = inst->sampleCount;
        if (h.forcedSample >= 1 && h.forcedSample <= count)
            return h.forcedSample;
        if (out.sample >= 1 && out.sample <= count)
            return out.sample;
        return 0;
    }

    std::uint32_t columnFor(const WorkingHit& h) const noexcept
    {
        if (!kitOk)
            return 1;
        // The lane's articulation, limited to columns the kit uses, serves as the fallback: 5 with
        // a highest used column of 3 becomes 3.
        const std::int32_t maxC = std::max(1, std::min(choice.articulation, maxColumn));
        const auto& ts = choice.triggerSettings;
        const std::int32_t positions = ts.positionMode == 1 ? 3 : ts.positionMode == 2 ? 4 : 0;
        const std::uint16_t mask = inst->selection.excludedColumns;
        // A forced position outside the mode's range is ignored, and the pitch decides as for an
        // ordinary hit.
        if (h.forcedPosition >= 0 && ts.enabled != 0 && h.forcedPosition < positions)
            return selectColumnByPosition(ts, static_cast<std::uint32_t>(h.forcedPosition), inst->selection, maxC, mask);
        return selectColumnByPitch(ts, inst->selection, maxC, mask, h.pitch);
    }

    const float* profileOf(const WorkingHit& h) const noexcept
    {
        // Added hits have no record and therefore no profile. The lookup uses the record frame, so
        // a moved hit still finds its own.
        if (in.profileStore == nullptr || h.profileId == 0 || h.source == nullptr)
            return nullptr;
        return in.profileStore->samplesOf(h.profileId, lane, h.recordFrame);
    }

    // The profile in the given polarity (negated into the lane's scratch).
    const float* polarised(const float* profile, bool negate)
    {
        // The result points either at the stored profile or at scratch, so a negated one must be
        // used before the next call that negates.
        if (!negate)
            return profile;
        for (std::int64_t i = 0; i < kWindowSteps; ++i)
            scratch[static_cast<std::size_t>(i)] = -profile[i];
        return scratch.data();
    }

    // Builds this lane's own analysis object on first use. It carries running state from window to
    // window, so it is cleared here and not shared between lanes. Null means the kit was refused.
    Al6* workingAl6()
    {
        if (!workingTried) {
            workingTried = true;
            auto a = std::make_unique<Al6>();
            if (a->init(in.al6Key, inst->sampleCount).ok() && buildAl6(*inst, *a).ok() && a->ready != 0) {
                a->clearRunningState();
                a->setSimpleAlign(choice.simpleAlign);
                working = std::move(a);
            }
        }
        return working.get();
    }

    // Used for added hits, which have no window to analyse; lanePass needs it just to learn
    // whether the kit's analysis is available.
    Al6* sharedAl6()
    {
        if (!sharedTried) {
            sharedTried = true;
            auto a = std::make_unique<Al6>();
            if (acquireAl6(*inst, *a, in.al6Key).ok() && a->ready != 0)
                shared = std::move(a);
        }
        return shared.get();
    }

    // The analysis step of the window the build analyses, in input samples.
    std::int32_t windowLead() const noexcept { return k; }
};

// One hit analysed in both polarities, a as set and b reversed. Keeping both lets lanePass cache
// the winner's result without a second analysis.
struct VoteResult {
    const map::MapHit* source = nullptr;
    std::int32_t sample = 0;
    HitWindowResult a, b;
};

// Needs the cache sorted by frame. The pointer holds through the pass because the cache is
// replaced only at its end.
HitCacheEntry* cacheAt(std::vector<HitCacheEntry>& cache, std::int64_t frame) noexcept
{
    auto it = std::lower_bound(cache.begin(), cache.end(), frame,
                               [](const HitCacheEntry& e, std::int64_t f) { return e.frame < f; });
    return it != cache.end() && it->frame == frame ? &*it : nullptr;
}

// The trigger of step g, without the alignment.
map::TriggerRecord triggerOf(const WorkingHit& h, const LanePass& p, std::int32_t sample, std::uint32_t column,
                             std::int8_t position) noexcept
{
    map::TriggerRecord t;
    t.frame = h.frame;
    t.sample = sample;
    // The gain may exceed 1, while the velocity taken from it is capped.
    const float g = p.levelOf(h);
    t.gain = g;
    t.velocity = std::min(g, 1.0f);
    t.lane = static_cast<std::uint8_t>(p.lane);
    t.added = h.added;
    t.eventValue = h.eventValue;
    t.pitch = h.pitch;
    t.level = h.level;
    t.recordFrame = h.recordFrame;
    t.forcedPosition = h.forcedPosition;
    t.eventId = h.eventId;
    t.column = static_cast<std::int16_t>(column);
    // The same condition as in levelOf, so the flag tells which level the gain came from.
    t.gaugeUsed = h.gaugeLevel > 0.0f && p.choice.levelMatch != 0 ? 1 : 0;
    t.generation = h.source != nullptr ? static_cast<std::uint32_t>(h.source->revision) : 0u;
    t.carried = h.source != nullptr && (h.source->flags & kHitCarried) != 0 ? 1 : 0;
    t.position = position;
    return t;
}

// A trigger left pending at the hit's recorded frame, its alignment unknown.
map::TriggerRecord pendingTriggerOf(const WorkingHit& h, const LanePass& p, std::int32_t sample,
                                    std::uint32_t column) noexcept
{
    map::TriggerRecord t = triggerOf(h, p, sample, column, -1);
    // Goes back to the recorded frame and clears the fields that event edits set, so the entry
    // describes the hit as it was detected.
    t.frame = h.recordFrame;
    t.alignOffset = 0;
    t.fraction = 0.0f;
    t.added = 0;
    t.carried = 0;
    t.forcedPosition = -1;
    t.eventId = 0;
    return t;
}

// Gives the position reported with the trigger, or -1 for none. The thresholds are compared as in
// selectColumnByPitch, so with thresholds 0.3 and 0.6 in mode 1, a pitch of exactly 0.3 is
// position 1.
std::int8_t positionFor(const WorkingHit& h, const render::TriggerSettings& ts) noexcept
{
    const std::uint8_t mode = ts.positionMode;
    if (mode == 0 || ts.enabled == 0)
        return -1;
    const std::int32_t count = mode == 1 ? 3 : mode == 2 ? 4 : 0;
    if (h.forcedPosition >= 0 && h.forcedPosition < count)
        return h.forcedPosition;
    const float x = h.pitch;
    if (x >= 0.0f) {
        if (mode == 2) {
            // Exactly 0 has its own meaning in mode 2 and must not fall under the first threshold.
            if (x == 0.0f)
                return 2;
            return x < ts.threshold1 ? 0 : x < ts.threshold2 ? 1 : x < ts.threshold3 ? 2 : 3;
        }
        if (mode == 1)
            return x < ts.threshold1 ? 0 : x < ts.threshold2 ? 1 : 2;
        return -1;
    }
    // Reached for a negative or NaN pitch, which counts as missing.
    return mode == 2 && ts.missingPitchFallback != 0 ? 2 : -1;
}

// Analyses each usable hit as set and reversed, then lets the tally choose the lane's polarity.
// The two Al6 objects are separate because each carries state from window to window and must see
// one polarity only.
void runVote(LanePass& p, const std::vector<WorkingHit>& hits, BuildCounters& counters,
             std::vector<VoteResult>& kept)
{
    const auto L = static_cast<std::size_t>(p.lane);
    Al6 a, b;
    if (!a.init(p.in.al6Key, p.inst->sampleCount).ok() || !buildAl6(*p.inst, a).ok() ||
        !b.init(p.in.al6Key, p.inst->sampleCount).ok() || !buildAl6(*p.inst, b).ok()) {
        return;  // a refused kit analysis decides nothing; the lane keeps polarity 0
    }
    a.setSimpleAlign(p.choice.simpleAlign);
    b.setSimpleAlign(p.choice.simpleAlign);
    RoundRobinState state;
    seedState(state, p.in, p.set.seed, p.lane);
    VoteTally tally;
    std::int64_t previous = 0;
    std::vector<float> other(kWindowSteps);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const WorkingHit& h = hits[i];
        const std::uint32_t column = p.columnFor(h);
        // Chosen before any hit is skipped, so the round robin keeps in step with the pass that
        // follows.
        const std::int32_t sample = p.sampleFor(h, state, column, previous, i == 0);
        if (sample == 0 || h.profileId == 0)
            continue;
        if (p.in.restrictToWindows != 0 && !inWindows(p.in, h.frame))
            continue;
        const float* profile = p.profileOf(h);
        if (profile == nullptr)
            continue;
        const bool flip = p.choice.detectPhaseFlip != 0;
        // The reversed copy needs a buffer of its own, because polarised may already be using
        // scratch for the other one.
        for (std::int64_t j = 0; j < kWindowSteps; ++j)
            other[static_cast<std::size_t>(j)] = flip ? profile[j] : -profile[j];
        const float* mine = p.polarised(profile, flip);
        const std::int64_t time = h.recordFrame + p.windowLead();
        const HitWindowResult ra = analyseHitWindow(a, mine, kWindowSteps, sample - 1, time);
        const HitWindowResult rb = analyseHitWindow(b, other.data(), kWindowSteps, sample - 1, time);
        countVote(tally, ra, rb);
        if (p.in.keepVoteResults != 0 && h.source != nullptr)
            kept.push_back({h.source, sample, ra, rb});
    }
    // With fewer than 4 usable hits the decision is 0, and the lane is reported as having too few
    // instead of as decided.
    const std::uint8_t flip = voteDecision(tally);
    if (tally.hits < 4)
        counters.voteTooFew[L] = 1;
    else
        counters.voteFlipped[L] = flip;
    counters.voteHits[L] = tally.hits;
    counters.voteOtherWins[L] = tally.otherWins;
    counters.voteSetWins[L] = tally.setWins;
    counters.voteChecked[L] = 1;
    // When windows limited the vote and no result was kept, the lane does not count as checked.
    if (p.in.restrictToWindows != 0 && p.in.keepVoteResults != 0 && kept.empty())
        counters.voteChecked[L] = 0;
    // Hands the winner's analysis, with the state it has built up, to the caller. If lanePass
    // builds a working one later, that replaces it.
    if (p.in.al6Slot != nullptr && !kept.empty())
        *p.in.al6Slot = std::make_unique<Al6>(flip != 0 ? std::move(b) : std::move(a));
    p.decision = flip;
}

// Runs one lane from working list to triggers: polarity, cache key, settled spans, then one walk
// over the hits and the merge of the cache. Hits that yield no trigger still go through the sample
// choice, so leaving one out does not change the samples of those after it.
void lanePass(int lane, HitSet& set, map::LaneInputs& in, WorkingList& list, map::LaneAnalysis& out,
              BuildCounters& counters, std::int32_t& userRemoved)
{
    const auto L = static_cast<std::size_t>(lane);
    LanePass p(lane, in, set);
    p.d = set.hits->factor();
    p.k = keyDecimation(in.al6Key);
    p.W = kWindowSteps * p.k;
    p.inst = in.instruments[L];
    out.instruments[L] = p.inst;
    // Without a playable kit the hits still get triggers where possible, but with sample 0 and a
    // default offset.
    p.kitOk = p.inst != nullptr && p.inst->sampleCount >= 1 && p.inst->selection.valid != 0 && p.inst->usable == 1;
    if (p.kitOk) {
        p.maxColumn = checkSelectionTable(p.inst->selection);
        p.kitKey = kitKey(*p.inst);
    }
    auto& hits = list.hits;

    // Polarity.
    std::vector<VoteResult> kept;
    // The vote needs profiles and permission to analyse now. Otherwise a held polarity is taken
    // over, or 0 when none is held.
    if (in.polarityHeld[L] == 0 && in.polarityVote != 0 && p.kitOk && !hits.empty() && in.deferAnalysis == 0 &&
        in.profileStore != nullptr) {
        runVote(p, hits, counters, kept);
    } else {
        p.decision = in.polarityHeld[L] != 0 ? in.enginePolarity[L] : 0;
    }
    {
        // The match's own reach: 96 frames at 44.1 kHz, 12.5 ms when its search may widen.
        const double rate = set.hits != nullptr && set.hits->rate > 0 ? set.hits->rate : 48000.0;
        // Adding 0.5 rounds to the nearest frame: at 48000 the narrow reach is 104 frames and the
        // wide one 600.
        p.matchReach = static_cast<std::int64_t>((in.al6Key.wideSearch != 0 ? 0.0125 * rate : 96.0 * rate / 44100.0) + 0.5);
    }
    p.laneKey = p.kitKey;
    // The same comparison later decides whether a profile is negated, so this bit records the
    // polarity actually analysed.
    if (p.choice.detectPhaseFlip != p.decision)
        p.laneKey ^= kFlipBit;
    if (p.choice.simpleAlign != 0)
        p.laneKey ^= kSimpleAlignBit;
    out.polarityFlipped[L] = p.decision;

    // The lane's caches: a copy to look up, and the list written back after the pass.
    std::vector<HitCacheEntry>& cache = set.caches[L];
    // Both cacheAt and the final merge depend on frame order.
    if (!std::is_sorted(cache.begin(), cache.end(),
                        [](const HitCacheEntry& a, const HitCacheEntry& b) { return a.frame < b.frame; }))
        std::sort(cache.begin(), cache.end(),
                  [](const HitCacheEntry& a, const HitCacheEntry& b) { return a.frame < b.frame; });
    std::vector<HitCacheEntry> written;
    auto writeCache = [&](const WorkingHit& h, std::int32_t u, float fraction, std::int32_t sample) {
        written.push_back({h.recordFrame, u, fraction, sample, p.laneKey});
    };
    // The vote's results go in first; an entry the pass writes later for the same frame replaces
    // them. The window lead is added just as for a fresh analysis.
    for (const VoteResult& v : kept) {
        const HitWindowResult& r = p.decision != 0 ? v.b : v.a;
        written.push_back({v.source->frame, r.offset + p.windowLead(), r.fraction, v.sample, p.laneKey});
    }

    RoundRobinState state;
    seedState(state, in, set.seed, lane);

    // Settled spans.
    auto& settled = out.settledSpans[L];
    if (in.spanRecord != nullptr) {
        for (const auto& s : in.spanRecord->spans[L])
            if (s.tag == map::SpanTag::Settled && s.start < s.end)
                settled.push_back({s.start, s.end});
        std::sort(settled.begin(), settled.end(),
                  [](const map::FrameSpan& a, const map::FrameSpan& b) { return a.start < b.start; });
        // Joins spans that overlap or touch: 100 to 200 and 200 to 300 become 100 to 300. After
        // this a single span can answer for a frame.
        std::size_t w = 0;
        for (std::size_t i = 0; i < settled.size(); ++i) {
            if (w > 0 && settled[i].start <= settled[w - 1].end)
                settled[w - 1].end = std::max(settled[w - 1].end, settled[i].end);
            else
                settled[w++] = settled[i];
        }
        settled.resize(w);
    }
    auto inSettled = [&](std::int64_t f) {
        // Finds the first span starting after f, so the one before it is the only one that could
        // contain f.
        auto it = std::upper_bound(settled.begin(), settled.end(), f,
                                   [](std::int64_t v, const map::FrameSpan& s) { return v < s.start; });
        return it != settled.begin() && f < std::prev(it)->end;
    };

    auto& triggers = out.triggers[L];
    auto& pending = out.pendingTriggers[L];
    triggers.reserve(hits.size());
    std::int64_t previous = 0;
    bool firstChoice = true;
    bool kitRefused = false;
    for (const WorkingHit& h : hits) {
        const std::uint32_t column = p.columnFor(h);
        bool outside = false;
        if (in.markWindows != 0 && h.source != nullptr) {
            outside = !inSettled(h.recordFrame);
            out.windowMarks[L].push_back({h.recordFrame, onsetOf(h, p.d), static_cast<std::uint8_t>(outside ? 0 : 1)});
        }
        const bool isUserRemoved = h.source != nullptr && (h.source->flags & kHitUserRemoved) != 0;
        // True for a map hit that no event changed and that still sits on its recorded frame.
        const bool unmoved = h.source != nullptr && h.edited == 0 && h.frame == h.recordFrame;
        bool livePushed = false, pendingMark = false;
        if (!outside && !isUserRemoved && unmoved) {
            const bool posted = in.liveMode != 0 && in.windowsPosted != 0;
            if (posted || in.keepUnmoved != 0) {
                out.liveFrames[L].emplace_back(h.recordFrame, h.source->revision);
                livePushed = true;
                // In live mode with posted windows, a trigger for this hit is also entered in the
                // pending list below.
                pendingMark = posted;
            }
        }
        std::int32_t sample = 0;
        if (p.kitOk && !kitRefused) {
            // This runs before the skips for unsettled and user-removed hits, because the round
            // robin must count them too.
            sample = p.sampleFor(h, state, column, previous, firstChoice);
            firstChoice = false;
        } else {
            ++counters.noKitCount[L];
        }
        if (outside) {
            ++counters.unsettledCount[L];
            continue;
        }
        if (isUserRemoved) {
            ++userRemoved;
            continue;
        }
        const std::int8_t position = positionFor(h, p.choice.triggerSettings);
        std::int32_t u = 0;
        float fraction = 0.0f;
        bool haveTrigger = true;

        const HitCacheEntry* cached = h.source != nullptr && sample != 0 ? cacheAt(cache, h.recordFrame) : nullptr;
        // An offset belongs to one sample under one lane key. If the kit, polarity or choice of
        // sample differs, it has to be worked out again.
        if (sample != 0 && cached != nullptr && cached->sample == sample && cached->key == p.laneKey) {
            u = cached->offset;
            fraction = cached->fraction;
            ++counters.cachedCount;
            writeCache(h, u, fraction, sample);
        } else if (sample != 0) {
            const float* profile = p.profileOf(h);
            bool deferred = false, now = false;
            if (profile != nullptr) {
                // A profile is analysed at once unless analysis is deferred or the hit lies
                // outside the permitted windows; then it waits as a job.
                if (in.deferAnalysis == 0 && (in.restrictToWindows == 0 || inWindows(in, h.frame)))
                    now = true;
                else
                    deferred = true;
            } else if (in.windowsPosted != 0 && h.source != nullptr) {
                // The profile may still arrive, so the hit waits, unless it is an edited one that
                // is to be aligned at once from its recorded offset.
                deferred = !(in.alignEditedNow != 0 && h.edited != 0 && validOffset(h.windowOffset));
            }
            Al6* al6 = nullptr;
            // Fetched only when this hit will use it, so a lane served entirely by its cache
            // builds no analysis.
            if (now || (!deferred && h.source != nullptr && validOffset(h.windowOffset))) {
                al6 = p.workingAl6();
                if (al6 == nullptr) {
                    // The kit analysis was refused (budget, key): the lane plays sample 0 from here on.
                    kitRefused = true;
                    ++counters.noKitCount[L];
                    sample = 0;
                }
            } else if (!deferred && h.source == nullptr) {
                al6 = p.sharedAl6();
                if (al6 == nullptr) {
                    kitRefused = true;
                    ++counters.noKitCount[L];
                    sample = 0;
                }
            }
            if (sample == 0) {
                ++counters.defaultOffsetCount;
                // For an added hit, W puts the sample's start on the hit's frame; for a map hit, 0
                // puts it at the start of the window.
                u = h.source == nullptr ? static_cast<std::int32_t>(p.W) : 0;
            } else if (deferred) {
                if (in.analysisJobs != nullptr)
                    in.analysisJobs->push_back({static_cast<std::uint8_t>(lane), h.frame, sample, p.kitKey, h.profileId,
                                                h.recordFrame});
                if (profile != nullptr)
                    out.deferredFrames[L].push_back(h.frame);
                if (in.polarityHeld[L] == 0 && in.polarityVote != 0 && p.kitOk && in.deferAnalysis != 0)
                    ++counters.deferredCount[L];
                // Shows the hit as pending, without an alignment, until its analysis is done.
                if (pendingMark) {
                    pending.push_back(pendingTriggerOf(h, p, sample, column));
                }
                haveTrigger = false;
            } else if (now) {
                // Negated only when the setting and the lane's decision differ, which matches the
                // flip bit in laneKey.
                const bool negate = p.choice.detectPhaseFlip != p.decision;
                const float* window = p.polarised(profile, negate);
                // Times the window by the recorded frame, since the profile was captured there
                // even if the user moved the hit.
                const HitWindowResult r =
                    analyseMapHitWindow(*al6, window, kWindowSteps, sample - 1, h.recordFrame + p.windowLead());
                al6->fresh = 0;
                // Turns the refined index into a time by counting back from the window's end:
                // index 2204 with decimation 1 and window time 10000 gives 9900.
                al6->lastOnsetTime = (static_cast<std::int64_t>(al6->lastRefined) - kWindowSteps) * al6->decimation +
                                     al6->lastWindowTime;
                u = r.offset + p.windowLead();
                fraction = r.fraction;
                ++counters.analysedCount;
                if (r.rejected != 0)
                    ++counters.analysedRejected;
                else
                    ++counters.analysedAccepted;
                writeCache(h, u, fraction, sample);
            } else if (h.source != nullptr && validOffset(h.windowOffset)) {
                const auto row = static_cast<std::size_t>(sample - 1);
                // al6 is not null here: the same condition fetched it above, and a refusal would
                // have set sample to 0. A sample without a record counts as having its onset at 0.
                const std::int64_t onset = row < al6->records.size() ? al6->records[row].onset : 0;
                // Lines up the recorded onset with the sample's own: offset 2000, onset 40, both
                // decimations 1 and a lead of 1 give 1961.
                u = static_cast<std::int32_t>(p.k * h.windowOffset - al6->decimation * onset + p.windowLead());
                ++counters.windowOffsetCount;
            } else if (h.source != nullptr) {
                // With neither profile nor offset there is nothing to align to. The hit is either
                // listed as pending or counted as unprofiled, and it gets no trigger in this
                // build.
                if (in.keepUnmoved != 0 && unmoved && !isUserRemoved && !outside) {
                    if (!livePushed)
                        out.liveFrames[L].emplace_back(h.recordFrame, h.source->revision);
                    pending.push_back(pendingTriggerOf(h, p, sample, column));
                    ++counters.pendingCount;
                } else {
                    ++counters.unprofiledCount;
                }
                haveTrigger = false;
            } else {
                // The user's marker is where the hit is to be heard: the sample's
                // sound begins there, as a live voice's does at its onset. The
                // record's onset walks back from the first swing at a quarter of
                // the peak, a half-cycle or more into a kick whose first swing is
                // softer (4 ms on a starter kit's soft kick), which put the sound
                // that much ahead of the marker.
                u = static_cast<std::int32_t>(p.W - p.soundStart(sample));
                ++counters.defaultOffsetCount;
            }
        } else {
            // No sample was chosen, so the same defaults apply as after a refused kit.
            ++counters.defaultOffsetCount;
            u = h.source == nullptr ? static_cast<std::int32_t>(p.W) : 0;
        }
        if (!haveTrigger)
            continue;
        map::TriggerRecord t = triggerOf(h, p, sample, column, position);
        // The attack the live detector heard, where the sample's start is
        // delivered (the common latency less the adjustment later): its onset
        // index counts from the window's last frame, one step after the hit's.
        if (h.source != nullptr && validOffset(h.windowOffset)) {
            // Relative to the hit's frame: with k of 1 and an offset of 2203 this is 1 - 100 =
            // -99.
            const std::int64_t attack = p.windowLead() - p.k * onsetSteps(h.windowOffset);
            t.onset = h.frame + attack + in.commonLatency - in.latencyAdjust;
            // A match that moves the sample's sound farther from the attack
            // than its lag search reaches, or starts the sample after the
            // attack (its lead-in and all), aligned something else in the
            // window: an earlier or later hit, bleed, another layer. The
            // sample's sound then begins at the attack, as for a weak match,
            // and its note goes out there.
            if (sample != 0) {
                // The offset that would put the sample's sound exactly on the attack. With W 2304,
                // attack -99 and a sound start of 40, it is 2165.
                const std::int64_t atAttack = p.W + attack - p.soundStart(sample);
                const std::int64_t moved = static_cast<std::int64_t>(u) - atAttack;
                // In that example a reach of 96 accepts offsets from 2069 to 2205. The later side
                // is held to the sound start so that the sample never begins after the attack.
                if (moved > std::min<std::int64_t>(p.soundStart(sample), p.matchReach) || moved < -p.matchReach) {
                    u = static_cast<std::int32_t>(atAttack);
                    fraction = 0.0f;
                    ++counters.strayMatchCount;
                }
            }
        }
        // Computed in unsigned arithmetic because signed overflow is undefined. W 2304, u 2165, a
        // latency of 500 and an adjustment of 20 give -341.
        t.alignOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.W) -
                                                  (static_cast<std::uint32_t>(u) +
                                                   static_cast<std::uint32_t>(in.commonLatency)) +
                                                  static_cast<std::uint32_t>(in.latencyAdjust));
        t.fraction = fraction;
        triggers.push_back(t);
        // The pending list also gets hits that are already aligned, marked as copies, so that it
        // shows them beside those still waiting.
        if (pendingMark && sample != 0) {
            t.pendingCopy = 1;
            pending.push_back(t);
        }
    }

    // If copies are all there is, nothing is waiting and the list would only repeat the triggers.
    if (std::all_of(pending.begin(), pending.end(), [](const map::TriggerRecord& t) { return t.pendingCopy != 0; }))
        pending.clear();
    if (p.working) {
        // Passes on the analysis with the state left by this lane's last window.
        if (in.al6Slot != nullptr)
            *in.al6Slot = std::move(p.working);
        else
            p.working.reset();
    }
    counters.triggerCount[L] = static_cast<std::int32_t>(triggers.size());
    // Hits the merge set aside are no longer in the working list, so their marks are added here
    // and sorted in below.
    if (in.markWindows != 0) {
        for (const WorkingHit& h : list.dropped)
            out.windowMarks[L].push_back(
                {h.recordFrame, onsetOf(h, p.d), static_cast<std::uint8_t>(inSettled(h.recordFrame) ? 1 : 0)});
    }
    std::sort(out.deferredFrames[L].begin(), out.deferredFrames[L].end());
    std::stable_sort(out.windowMarks[L].begin(), out.windowMarks[L].end(),
                     [](const map::WindowMark& a, const map::WindowMark& b) { return a.frame < b.frame; });

    // The cache list: what this pass wrote, then the old entries of hits it did not touch.
    std::stable_sort(written.begin(), written.end(),
              [](const HitCacheEntry& a, const HitCacheEntry& b) { return a.frame < b.frame; });
    // Merges two sorted lists, with the new entries winning. Written frames 100, 100, 300 and
    // cached frames 100, 200 give the second 100, then 200 and 300.
    std::vector<HitCacheEntry> merged;
    merged.reserve(written.size() + cache.size());
    std::size_t i = 0, j = 0;
    while (i < written.size() || j < cache.size()) {
        if (j == cache.size() || (i < written.size() && written[i].frame <= cache[j].frame)) {
            const std::int64_t f = written[i].frame;
            // The last write of a frame wins (the pass overrides the vote).
            while (i + 1 < written.size() && written[i + 1].frame == f)
                ++i;
            merged.push_back(written[i++]);
            // Skips the old entries of a frame that was just written, which keeps a single entry
            // for it.
            while (j < cache.size() && cache[j].frame == f)
                ++j;
        } else {
            merged.push_back(cache[j++]);
        }
    }
    cache = std::move(merged);
}

}  // namespace

// Counts one hit towards the polarity vote. A hit both polarities reject says nothing and is left
// out; if just one accepts it, that side wins outright.
void countVote(VoteTally& t, const HitWindowResult& a, const HitWindowResult& b) noexcept
{
    if (a.rejected != 0 && b.rejected != 0)
        return;
    ++t.hits;
    if (a.rejected == 0 && b.rejected == 0) {
        // When both accept, the lead must reach the margin. Similarities of 0.80 and 0.85 add to
        // hits but give neither side a win.
        if (b.similarity >= a.similarity + kVoteMargin)
            ++t.otherWins;
        else if (a.similarity >= b.similarity + kVoteMargin)
            ++t.setWins;
    } else if (b.rejected == 0) {
        ++t.otherWins;
    } else {
        ++t.setWins;
    }
}

std::uint8_t voteDecision(const VoteTally& t) noexcept
{
    if (t.hits < 4)
        return 0;
    // The reversed polarity needs at least half of the hits and more wins than the set one. Of 6
    // hits, 3 wins against 2 give 1, but 3 against 3 give 0.
    return t.hits <= 2 * t.otherWins && t.setWins < t.otherWins ? 1 : 0;
}

// Only the name and the sample count enter the key, so other changes to an instrument leave it the
// same. A hash of 0 becomes 1, because 0 is what a lane without a playable kit carries.
std::uint32_t kitKey(std::string_view name, std::uint32_t sampleCount) noexcept
{
    rt::Fnv1a32 h;
    h.bytes(name.data(), name.size());
    h.bytes(&sampleCount, sizeof sampleCount);
    return h.state == 0 ? 1u : h.state;
}

std::uint32_t kitKey(const Instrument& instrument) noexcept
{
    return kitKey(instrument.name, static_cast<std::uint32_t>(instrument.sampleCount));
}

// Halves the rate until it is no more than 50000 or the factor reaches 8: 96000 gives 2 and 192000
// gives 4. The negated comparison sends a NaN rate to 1.
std::int32_t keyDecimation(const Al6Key& key) noexcept
{
    if (key.decimateHighRates != 1 || !(key.inputRate > 50000.0f))
        return 1;
    std::int32_t k = 2;
    float rate = key.inputRate / 2.0f;
    while (k < 8 && rate > 50000.0f) {
        k *= 2;
        rate /= 2.0f;
    }
    return k;
}

DuplicateRule duplicateRuleFor(const HitSet& set, const map::LaneInputs& in) noexcept
{
    DuplicateRule rule;
    const std::int32_t r = set.hits != nullptr ? set.hits->rate : 0;
    const std::int64_t d = set.hits != nullptr ? set.hits->factor() : 1;
    rule.decimation = static_cast<std::int32_t>(d);
    rule.spanMode = in.spanMode;
    if (in.tenMsRule == 1) {
        // Ten milliseconds in frames, at least 1. With an unknown rate it is 441, the value for
        // 44100.
        rule.tolerance = r >= 1 ? std::max<std::int64_t>(r / 100, 1) : 441;
        return rule;
    }
    const float q = r < 1 ? 44100.0f : static_cast<float>(r);
    // The length of one decimated step in seconds. Widths are cut to whole steps first and
    // multiplied by d afterwards.
    const float period = 1.0f / (q / static_cast<float>(d));
    // The configured window can widen the rule but not take it below 20 ms.
    const float windowMs = std::isnan(set.duplicateWindowMs) ? 20.0f : std::max(20.0f, set.duplicateWindowMs);
    const float a = std::trunc((windowMs / 1000.0f) / period);
    const float b = std::trunc(0.02f / period);
    const auto toFrames = [](float v) {
        // Converting a float beyond the 64-bit range is undefined, so huge values are capped
        // before the cast.
        return v >= 9.2e18f ? std::numeric_limits<std::int64_t>::max() / 4 : static_cast<std::int64_t>(v);
    };
    const std::int64_t A = toFrames(a) * d, B = toFrames(b) * d;
    // With spans on, pairs are compared over the fixed 20 ms and the configured width moves to the
    // span test. Otherwise the configured width is the pair window itself.
    if (in.spanMode == 1) {
        rule.window = B;
        rule.spanReach = A;
    } else {
        rule.window = A;
    }
    rule.guard = 512 * d;
    return rule;
}

// Builds each lane's list in a fixed order: copy and sort the records, keep one per frame, apply
// the events, filter by level, sort by frame, merge duplicates. The events rely on the sorted map
// part, and the later sample choice on the frame order. set.hits must not be null.
void buildWorkingLists(LaneValues<WorkingList>& out, const HitSet& set, const map::LaneInputs& in,
                       BuildCounters& counters, std::vector<WorkingHit>& sortBuffer)
{
    const map::MapStateRecord& m = *set.hits;
    const std::int64_t d = m.factor();
    // Thirty milliseconds in frames, the reach of a removal event to either side.
    const std::int64_t nearWindow = static_cast<std::int64_t>(m.rate) * 30 / 1000;
    LaneValues<std::size_t> mapCounts {};
    std::size_t largest = 0;
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        out[L] = WorkingList {};
        if (m.lanePresent[L] != 1)
            continue;
        auto& hits = out[L].hits;
        const auto& records = m.lanes[L].hits;
        hits.reserve(records.size());
        for (const auto& r : records)
            hits.push_back(fromRecord(r, lane));
        largest = std::max(largest, hits.size());
    }
    // The merge buffer is sized once for the longest list of this build.
    if (sortBuffer.size() < largest / 2 + 1) {
        // Running out of memory here is not an error; the sorts are then handed the buffer at its
        // present size.
        try {
            sortBuffer.resize(largest / 2 + 1);
        } catch (const std::bad_alloc&) {
        }
    }
    auto byRecordFrame = [](const WorkingHit& a, const WorkingHit& b) { return a.recordFrame < b.recordFrame; };
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        auto& hits = out[L].hits;
        // A map part that came in unsorted is sorted; of hits on one frame the first stays.
        if (!std::is_sorted(hits.begin(), hits.end(), byRecordFrame))
            stableSortItems(hits.data(), hits.size(), byRecordFrame, sortBuffer);
        std::size_t w = 0;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (w > 0 && hits[w - 1].recordFrame == hits[i].recordFrame) {
                ++counters.mergedCount[L];
                continue;
            }
            hits[w++] = hits[i];
        }
        hits.resize(w);
        // Marks where the sorted map part ends and the hits added by events will begin.
        mapCounts[L] = w;
    }

    // Runs before the level filter, so a hit whose level the user raised is judged by its new
    // level.
    applyEvents(out, mapCounts, set, nearWindow, counters);

    // Span mode matters here only while duplicate merging is on.
    const std::uint8_t F = in.dedupeOn == 1 ? in.spanMode : 0;
    const float t = set.levelThreshold;
    const DuplicateTest dup {duplicateRuleFor(set, in), d};
    std::vector<std::size_t> order;
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        if (m.lanePresent[L] != 1)
            continue;
        auto& hits = out[L].hits;
        std::size_t w = 0;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const WorkingHit& h = hits[i];
            // A level that is not a finite number never passes the threshold.
            if (h.kept == 0 && !(std::isfinite(h.level) && h.level >= t)) {
                // A hit that was already removed is not counted a second time as too soft.
                if (h.removed == 0)
                    ++counters.belowThresholdCount[L];
                continue;
            }
            // Without span mode, removed hits leave now. Otherwise they stay until the merge has
            // used them to hold back their duplicates.
            if (F == 0 && h.removed != 0)
                continue;
            hits[w++] = h;
        }
        hits.resize(w);
        // Moved hits and those appended by events have broken the frame order by now.
        stableSortItems(hits.data(), hits.size(), [](const WorkingHit& a, const WorkingHit& b) { return a.frame < b.frame; },
                        sortBuffer);
        // A rule with no width has nothing to merge.
        if (in.dedupeOn == 1 && (dup.rule.tolerance > 0 || dup.rule.window > 0))
            mergeDuplicates(out[L], dup, lane, counters, order);
        // The removed hits have done their part in the merge and must not reach the lane pass.
        if (F == 1)
            hits.erase(std::remove_if(hits.begin(), hits.end(), [](const WorkingHit& h) { return h.removed != 0; }),
                       hits.end());
        auto& frames = out[L].droppedFrames;
        for (const WorkingHit& h : out[L].dropped)
            frames.push_back(h.recordFrame);
        std::sort(frames.begin(), frames.end());
    }
}

// Builds the complete analysis for a hit set. out is replaced in every case, and without hits it
// holds an empty analysis instead of null. The caches in set are updated on the way, which is why
// it is not const.
void buildDetectors(std::unique_ptr<map::LaneAnalysis>& out, HitSet& set, map::LaneInputs& in, BuildCounterSink* sink)
{
    out = std::make_unique<map::LaneAnalysis>();
    map::LaneAnalysis& a = *out;
    if (set.hits == nullptr)
        return;
    const map::MapStateRecord& m = *set.hits;
    BuildCounters counters;
    LaneValues<WorkingList> lists;
    std::vector<WorkingHit> sortBuffer;
    buildWorkingLists(lists, set, in, counters, sortBuffer);
    LaneValues<std::int32_t> userRemoved {};
    for (int lane = 0; lane < map::kLaneCount; ++lane) {
        const auto L = static_cast<std::size_t>(lane);
        if (m.lanePresent[L] != 1)
            continue;
        lanePass(lane, set, in, lists[L], a, counters, userRemoved[L]);
    }
    const std::int32_t k = keyDecimation(in.al6Key);
    if (in.markWindows != 0) {
        a.duplicateRuleOn = 1;
        a.duplicateRule = duplicateRuleFor(set, in);
        // Leaves just one kind of rule in the published copy: with a tolerance set, the window,
        // guard and span fields are cleared.
        if (a.duplicateRule.tolerance > 0) {
            a.duplicateRule.window = a.duplicateRule.guard = a.duplicateRule.spanReach = 0;
            a.duplicateRule.spanMode = 0;
        } else {
            a.duplicateRule.tolerance = 0;
        }
    }
    if (in.sessionTableSource != nullptr)
        a.sessionTable = *in.sessionTableSource;
    a.hitSetWord = set.word;
    a.commonLatency = in.commonLatency;
    a.keepUnmoved = in.keepUnmoved;
    // Absolute values are added, so a negative latency or adjustment cannot shrink the reach: k of
    // 1, latency 500 and adjustment -20 give 12824.
    a.lookAhead = std::llabs(in.commonLatency) + 12304 * static_cast<std::int64_t>(k) +
                  std::llabs(static_cast<std::int64_t>(in.latencyAdjust));
    a.rateNumerator = m.rate;
    // Without a session rate the map's own rate is used, and equal rates reduce to 1 over 1.
    a.rateDenominator = in.sessionRate < 1 ? m.rate : in.sessionRate;
    if (a.rateNumerator == a.rateDenominator)
        a.rateNumerator = a.rateDenominator = 1;
    // The passes append triggers in the order of the hits' frames; the final order is that of
    // startKey.
    for (auto& list : a.triggers)
        std::sort(list.begin(), list.end(), [](const map::TriggerRecord& x, const map::TriggerRecord& y) {
            return x.startKey() < y.startKey();
        });
    // The sink is optional and is filled once at the end, after every lane has added to the
    // counters.
    if (sink != nullptr) {
        sink->counters = counters;
        for (std::size_t L = 0; L < map::kLaneCount; ++L) {
            sink->droppedFrames[L] = lists[L].droppedFrames;
            sink->userRemovedCount[L] = userRemoved[L];
        }
    }
}

}  // namespace kv6::detect
