#include "audio/pass/KitModeSteps.h"

#include "analysis/kitsense/KitClassifier.h"
#include "analysis/map/signal/PitchEstimate.h"
#include "audio/hits/HitProduction.h"
#include "audio/pass/LaneMeasures.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

// The lanes whose louder hits bleed into a lane, in the order they are tried.
struct BleedSources {
    std::array<std::int32_t, 2> lanes{};
    std::int32_t count = 0;
};

BleedSources bleedSourcesOf(std::int32_t lane) noexcept {
    switch (lane) {
    case kKickLane: return {{kTomLane, 0}, 1};
    case kSnareLane: return {{kCrashLane, kTomLane}, 2};
    case kRideLane: return {{kHatLane, 0}, 1};
    // A hat stroke leaks into the separator's crash stem; unchecked it played twice,
    // on the hat and the crash.
    case kCrashLane: return {{kHatLane, 0}, 1};
    default: return {};
    }
}

std::int64_t samplesOf(double seconds, double rate) noexcept {
    return rate > 0.0 ? static_cast<std::int64_t>(std::llround(seconds * rate)) : 0;
}

void removeEntry(LaneHitList& list, std::int32_t index) noexcept {
    for (std::int32_t j = index + 1; j < list.count; ++j)
        list.entries[static_cast<std::size_t>(j - 1)] = list.entries[static_cast<std::size_t>(j)];
    --list.count;
}

// Inserts a hit at offset 0, after the entries already at offset 0; false
// when the list is full.
bool insertAtStart(LaneHitList& list, const detect::HitEntry& hit) noexcept {
    if (list.count >= kLaneHits) return false;
    std::int32_t at = 0;
    while (at < list.count && list.entries[static_cast<std::size_t>(at)].offset < 1) ++at;
    for (std::int32_t j = list.count; j > at; --j)
        list.entries[static_cast<std::size_t>(j)] = list.entries[static_cast<std::size_t>(j - 1)];
    list.entries[static_cast<std::size_t>(at)] = hit;
    list.entries[static_cast<std::size_t>(at)].offset = 0;
    ++list.count;
    return true;
}

std::int32_t kickFactor(const EngineRecord& pass) noexcept {
    const LayerEngine* kick = pass.inlineEngines[kKickLane];
    return kick != nullptr && kick->production ? std::max(1, kick->production->factor) : 1;
}

double semitones(double a, double b) noexcept { return std::abs(12.0 * std::log2(a / b)); }

// The lane's analysis history as the measures read it.
AnalysisHistory historyOf(const LanePassState& lane) noexcept {
    return AnalysisHistory{lane.history.data(), static_cast<std::int64_t>(lane.history.size()), lane.written,
                           lane.factor, lane.base};
}

enum class BleedOutcome { Kept, Removed };

// Samples at the kit input's rate.
struct BleedWindows {
    std::int64_t own = 0;  // after the hit
    std::int64_t before = 0;
    std::int64_t after = 0;
    std::int64_t near = 0;
    std::int64_t ringFrom = 0;  // the span after a ride hit where the stems are compared
    std::int64_t ringTo = 0;
};

// Chosen on the tuning mixes with both separators.
constexpr float kRideRingShare = 0.1f;  // the ride's ring against the hat's over the span
constexpr float kHatFade = 0.7f;        // the hat's ring over the span against its peak at the hit

enum class RideRing { Waits, Plays, Bleed };

// On separated stems the hat stem takes much of a ride stroke's attack, so at
// the stroke a ride hit looks like the hat's bleed; but the stroke's wash
// stays on the ride stem while the hat stem's share of it fades. A hat's own
// stroke rings on in the hat stem and its leak on the ride stem stays small.
// Read from the stems' samples, not the hop rings: their hops fall where kit
// time began, so the same audio would be judged differently in real time
// and offline. Waits until both stems hold the span. Audio thread, wait-free.
RideRing rideRing(const EngineRecord& pass, std::int64_t p, const BleedWindows& win) noexcept {
    const StemSampleRing& ride = pass.stems[kRideLane];
    const StemSampleRing& hat = pass.stems[kHatLane];
    const std::int64_t from = p + win.ringFrom;
    const std::int64_t to = p + win.ringTo;
    // Rings too short for the span never hold it: the stroke alone decides.
    if (to - (p - win.before) >= static_cast<std::int64_t>(std::min(ride.samples.size(), hat.samples.size())))
        return RideRing::Bleed;
    if (ride.end <= to || hat.end <= to) return RideRing::Waits;
    if (!ride.holds(from, to) || !hat.holds(p - win.before, to)) return RideRing::Bleed;
    const float hatAtHit = hat.peak(p - win.before, p + win.after);
    const float rideWash = ride.peak(from, to);
    const float hatShare = hat.peak(from, to);
    const bool plays = hatShare > 0.0f && rideWash >= kRideRingShare * hatShare && hatShare <= kHatFade * hatAtHit;
    return plays ? RideRing::Plays : RideRing::Bleed;
}

// Holds a hit back to the next segment, where it returns at offset 0; false
// when the lane's deferred slots are full. Audio thread, wait-free.
bool deferEntry(EngineRecord& pass, KitLaneIntake& mine, LaneHitList& list, std::int32_t index) noexcept {
    if (mine.deferredCount >= kDeferredHits) return false;
    mine.deferred[static_cast<std::size_t>(mine.deferredCount++)] = list.entries[static_cast<std::size_t>(index)];
    ++pass.counters.kit.deferred;
    removeEntry(list, index);
    return true;
}

// Chosen on the tuning mixes with both separators.
constexpr float kHatRideWash = 0.4f;  // the ride's wash over the span against the hat's ring there
constexpr float kHatRideFade = 0.4f;  // the hat's ring over the span against its peak at the hit
constexpr float kHatFloor = 0.05f;    // the hat's peak at the hit against the lane's learnt level

enum class HatStem { Waits, Plays, Bleed };

// A hat hit on separated stems, judged on the stems' samples. A ride stroke
// puts much of its attack on the hat stem, where it fades while the ride
// stem's wash stays: the ride's stroke, not the hat's. And after digital
// silence the separator's hat stem starts with the noise floor, far under
// the lane's own strokes. Waits until both stems hold the span. Audio
// thread, wait-free.
HatStem hatStem(KitBleedCheck& check, const EngineRecord& pass, std::int64_t p, const BleedWindows& win) noexcept {
    const StemSampleRing& hat = pass.stems[kHatLane];
    const StemSampleRing& ride = pass.stems[kRideLane];
    const std::int64_t from = p + win.ringFrom;
    const std::int64_t to = p + win.ringTo;
    const std::int64_t a = p - win.before;
    if (to - a >= static_cast<std::int64_t>(std::min(ride.samples.size(), hat.samples.size()))) return HatStem::Plays;
    if (ride.end <= to || hat.end <= to) return HatStem::Waits;
    if (!ride.holds(from, to) || !hat.holds(a, to)) return HatStem::Plays;
    const float hatAtHit = hat.peak(a, p + win.after);
    const float hatRing = hat.peak(from, to);
    const bool rideStroke = hatRing > 0.0f && ride.peak(from, to) >= kHatRideWash * hatRing && hatRing <= kHatRideFade * hatAtHit;
    const bool floor = check.hatLevels.count >= 3 && hatAtHit < kHatFloor * check.hatLevels.median();
    if (rideStroke || floor) return HatStem::Bleed;
    check.hatLevels.push(hatAtHit);
    return HatStem::Plays;
}

// A lane's stem peak over [a, b] (kit time) on the samples themselves: a hop
// grid counted from where kit time began cuts the same stroke differently in
// real time and offline. Audio thread, wait-free.
float stemPeak(const EngineRecord& pass, std::int32_t lane, std::int64_t a, std::int64_t b) noexcept {
    return pass.stems[static_cast<std::size_t>(lane)].peak(a, b);
}

// The level a hit was detected at: a scored window plays its peak times the
// lane's gain (see stemWindowLevel), the stems compare the peak itself.
struct DetectedLevel {
    float level = 0.0f;
    float clamped = 0.0f;
};
DetectedLevel detectedLevel(const detect::HitRecord& hit) noexcept {
    const bool window = hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::ScoredWindow) && hit.levelMeasured == 0;
    return window ? DetectedLevel{hit.rawLevel, std::min(1.0f, hit.rawLevel)} : DetectedLevel{hit.level, hit.levelClamped};
}

BleedOutcome checkEntry(EngineRecord& pass, std::int32_t lane, LaneHitList& list, std::int32_t index,
                        const BleedWindows& win, std::int64_t kitOffset, std::int32_t factor) noexcept {
    KitBleedCheck& check = pass.bleedCheck;
    const detect::HitEntry& e = list.entries[static_cast<std::size_t>(index)];
    const detect::HitRecord& hit = e.hit;
    if (lane == kHatLane && hit.relink == 0) {
        const HatStem stem = hatStem(check, pass, kitDetectionPosition(e, factor) + kitOffset, win);
        if (stem == HatStem::Waits && deferEntry(pass, check.lanes[static_cast<std::size_t>(lane)], list, index))
            return BleedOutcome::Removed;
        if (stem == HatStem::Bleed) {
            ++pass.counters.kit.bleedRejections;
            dropStackedHits(pass.slots[static_cast<std::size_t>(lane)], hit);
            removeEntry(list, index);
            return BleedOutcome::Removed;
        }
    }
    const DetectedLevel detected = detectedLevel(hit);
    if (hit.relink != 0 || hit.verdictFlag != 0 || detected.clamped >= 0.45f) return BleedOutcome::Kept;

    const std::int64_t p = kitDetectionPosition(e, factor) + kitOffset;
    const float own = stemPeak(pass, lane, p, p + win.own);
    const BleedSources sources = bleedSourcesOf(lane);
    bool incomplete = false;
    for (std::int32_t s = 0; s < sources.count; ++s) {
        const std::int32_t b = sources.lanes[static_cast<std::size_t>(s)];
        const KitLaneIntake& source = check.lanes[static_cast<std::size_t>(b)];
        const float w = stemPeak(pass, b, p - win.before, p + win.after);
        if (!(w > 3.0f * detected.level) || !(own <= 1.2f * w)) continue;
        const bool coincident = source.positions.near(p, win.near);
        const bool loud = source.peaks.count > 0 && w > source.peaks.median();
        if (coincident || loud) {
            if (lane == kRideLane && b == kHatLane) {
                // A stroke is judged on its wash, however many segments that takes to arrive.
                const RideRing ring = rideRing(pass, p, win);
                if (ring == RideRing::Plays) continue;
                if (ring == RideRing::Waits && deferEntry(pass, check.lanes[static_cast<std::size_t>(lane)], list, index))
                    return BleedOutcome::Removed;
            }
            ++pass.counters.kit.bleedRejections;
            if (hit.mapFrame >= 0 && hit.sourceKind != static_cast<std::uint8_t>(detect::HitSource::MapPlayback)) {
                check.log[check.logWrite] = BleedLogEntry{hit.mapFrame, static_cast<std::uint8_t>(lane)};
                ++check.logWrite;  // wraps at 256
            }
            dropStackedHits(pass.slots[static_cast<std::size_t>(lane)], hit);
            removeEntry(list, index);
            return BleedOutcome::Removed;
        }
        const std::int64_t upTo = pass.completeUpTo[static_cast<std::size_t>(b)];
        if (upTo >= 0 && upTo < p + win.near) incomplete = true;
    }

    KitLaneIntake& mine = check.lanes[static_cast<std::size_t>(lane)];
    if (incomplete && hit.reserved0 == 0) {
        // Tested again next segment, once: it comes back marked.
        if (deferEntry(pass, mine, list, index)) return BleedOutcome::Removed;
        ++pass.counters.kit.deferralsKept;
    }
    mine.peaks.push(stemPeak(pass, lane, p - win.before, p + win.after));
    return BleedOutcome::Kept;
}

// Measures one listed kick once its window is in both histories: true when
// the position is done with (measured or gone), false while it waits.
bool measureKick(KickPitchTracker& tracker, const AnalysisHistory& kick, const AnalysisHistory& toms, std::int64_t k,
                 double r) noexcept {
    const std::int64_t s = samplesOf(0.012, r);
    const std::int64_t t = std::max<std::int64_t>(1024, samplesOf(0.082, r));
    const std::int64_t need = std::max<std::int64_t>(1024, samplesOf(0.053, r));
    const std::int64_t hk = kick.positionOf(k);
    const std::int64_t ht = toms.positionOf(k);
    if (hk + s < kick.oldest() || ht + s < toms.oldest()) return true;  // left a history
    if (hk + s + need > kick.written || ht + s + need > toms.written) return false;

    const std::int64_t available = std::min(kick.written - hk, toms.written - ht);
    const std::int64_t m = std::min({available, s + t, KickPitchTracker::kSpan});
    for (std::int64_t j = 0; j < m; ++j) {
        tracker.kickSpan[static_cast<std::size_t>(j)] = kick.at(hk + j);
        tracker.tomSpan[static_cast<std::size_t>(j)] = toms.at(ht + j);
    }
    const std::int64_t count = std::min(m - s, t);
    double kickEnergy = 0.0;
    double tomEnergy = 0.0;
    for (std::int64_t j = s; j < s + count; ++j) {
        const double x = tracker.kickSpan[static_cast<std::size_t>(j)];
        const double y = tracker.tomSpan[static_cast<std::size_t>(j)];
        kickEnergy += x * x;
        tomEnergy += y * y;
    }
    kickEnergy *= 2.0;
    // The kick's fundamental shows where the toms lane carries its tail.
    if (!(tomEnergy > 0.0) || !(kickEnergy <= tomEnergy)) return true;
    const float tomPitch = map::estimatePitch(tracker.tomSpan.data(), m, s, count, r).pitch;
    if (!(tomPitch > 0.0f)) return true;
    const float kickPitch = map::estimatePitch(tracker.kickSpan.data(), m, s, count, r).pitch;
    tracker.addPair(tomPitch, kickPitch);
    const float found = tracker.clusterPitch();
    if (found > 0.0f) tracker.pitchFound = found;
    if (tracker.pitchFound > 0.0f) {
        tracker.pitchKnown = 1;
        tracker.pitchInEffect = tracker.pitchFound;
        tracker.pitchShown = tracker.pitchFound;
    }
    return true;
}

}  // namespace

// ---- Kick pitch --------------------------------------------------------------------------------

void KickPitchTracker::noteKick(std::int64_t attackStart) noexcept {
    if (attackStart <= lastKick) return;
    lastKick = attackStart;
    if (kickCount <= kKicks - 1) kicks[static_cast<std::size_t>(kickCount++)] = attackStart;
}

void KickPitchTracker::addPair(float tomPitch, float kickPitch) noexcept {
    pairs[static_cast<std::size_t>(pairWrite)] = {tomPitch, kickPitch};
    pairWrite = (pairWrite + 1) % kPairs;
    pairCount = std::min(pairCount + 1, kPairs);
}

float KickPitchTracker::clusterPitch() const noexcept {
    const std::int32_t n = pairCount;
    if (n < 3) return 0.0f;
    std::array<std::array<float, 2>, kPairs> sorted{};
    std::copy(pairs.begin(), pairs.begin() + n, sorted.begin());
    std::sort(sorted.begin(), sorted.begin() + n, [](const auto& x, const auto& y) { return x[0] < y[0]; });
    std::int32_t bestStart = 0;
    std::int32_t bestLength = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t j = i + 1;
        while (j < n && semitones(sorted[static_cast<std::size_t>(j)][0], sorted[static_cast<std::size_t>(i)][0]) <= 0.75)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
    }
    if (bestLength < 3 || 2 * bestLength < n) return 0.0f;
    const float candidate = sorted[static_cast<std::size_t>(bestStart + bestLength / 2)][0];
    std::array<float, kPairs> seconds{};
    std::int32_t positive = 0;
    for (std::int32_t i = bestStart; i < bestStart + bestLength; ++i) {
        const float second = sorted[static_cast<std::size_t>(i)][1];
        if (second > 0.0f) seconds[static_cast<std::size_t>(positive++)] = second;
    }
    if (positive < 3) return 0.0f;
    const float median = map::selectMedian(seconds.data(), seconds.data() + positive);
    return semitones(median, candidate) <= 1.0 ? candidate : 0.0f;
}

void KickPitchTracker::reset() noexcept {
    lastKick = -1;
    kickCount = 0;
    pairCount = 0;
    pairWrite = 0;
    pitchFound = 0.0f;
    pitchKnown = 0;
    pitchInEffect = defaultPitch;
    pitchShown = 0.0f;
}

void KickPitchTracker::run(EngineRecord& pass, std::int32_t frames) noexcept {
    static_cast<void>(frames);
    if (pitchKnown == 0) pitchInEffect = defaultPitch;
    LanePassState& kickLane = pass.lanes[kKickLane];
    // Kick attack starts of the segment's own hits (map hits came in with the events).
    for (std::int32_t i = 0; i < kickLane.hits.count; ++i) {
        const detect::HitRecord& hit = kickLane.hits.entries[static_cast<std::size_t>(i)].hit;
        if (hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::External) ||
            hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::MapPlayback))
            continue;
        noteKick(hit.onsetPosition >= 0 ? hit.onsetPosition
                                        : findAttackStart(pass.attackDecimated != 0, kickLane, hit.hitPosition).position);
    }
    const AnalysisHistory kick = historyOf(kickLane);
    const AnalysisHistory toms = historyOf(pass.lanes[kTomLane]);
    if (kick.length <= 0 || toms.length <= 0) return;
    const double r = pass.sampleRate / std::max(1, kickLane.factor);
    std::int32_t i = 0;
    while (i < kickCount) {
        if (!measureKick(*this, kick, toms, kicks[static_cast<std::size_t>(i)], r)) {
            ++i;
            continue;
        }
        for (std::int32_t j = i + 1; j < kickCount; ++j) kicks[static_cast<std::size_t>(j - 1)] = kicks[static_cast<std::size_t>(j)];
        --kickCount;
    }
}

// ---- Bleed check -------------------------------------------------------------------------------

void KitBleedCheck::reset() noexcept {
    for (KitLaneIntake& lane : lanes) {
        lane.positions.clear();
        lane.peaks.clear();
        lane.deferredCount = 0;
    }
    hatLevels.clear();
    logWrite = 0;
}

void KitBleedCheck::run(EngineRecord& pass, std::int32_t frames) noexcept {
    static_cast<void>(frames);
    const double R = pass.sampleRate;
    const BleedWindows win{samplesOf(0.02, R), samplesOf(0.003, R), samplesOf(0.02, R), samplesOf(0.006, R),
                           samplesOf(0.04, R), samplesOf(0.07, R)};
    const std::int64_t kitOffset = pass.kitBlock.blockStart - pass.segmentStart;
    const std::int32_t factor = kickFactor(pass);
    for (std::int32_t lane = 0; lane < kPassLanes; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        LaneHitList& list = pass.lanes[l].hits;
        KitLaneIntake& intake = lanes[l];
        // Hits deferred last segment come back marked, so they are deferred at most once.
        for (std::int32_t d = 0; d < intake.deferredCount; ++d) {
            detect::HitEntry back = intake.deferred[static_cast<std::size_t>(d)];
            back.hit.reserved0 = 1;
            if (!insertAtStart(list, back)) ++pass.counters.kit.intakeFull;
        }
        intake.deferredCount = 0;
        std::int32_t i = 0;
        while (i < list.count) {
            if (checkEntry(pass, lane, list, i, win, kitOffset, factor) == BleedOutcome::Kept) ++i;
        }
    }
}

// ---- Classifier feed and verdicts --------------------------------------------------------------

namespace {

// The model's own domain is the one the classifier expects; the loader
// publishes the comparison, so no string is read here.
bool modelUsable(const kitsense::KitClassifier& k) noexcept {
    return k.modelState.load(std::memory_order_acquire) == kitsense::KitClassifier::Ready &&
           (!k.domainCheck || k.domainMatches.load(std::memory_order_acquire));
}

}  // namespace

void runKitIntake(EngineRecord& pass, const BlockIoRecord& io, std::int64_t segmentStart, std::int64_t timeline,
                  std::int32_t frames) noexcept {
    pass.kitVerdicts = 0;
    KitClassifierLink* link = pass.classifier;
    if (link == nullptr) return;
    const KitFeedInputs& in = io.kitFeed;
    KitClassifierFeed* feed = link->feed;
    kitsense::KitClassifier* classifier = link->classifier;
    const auto mono = [&] {
        if (feed != nullptr && in.monoLeft != nullptr)
            feed->mixToMono(in.monoLeft, in.monoRight != nullptr ? in.monoRight : in.monoLeft, frames);
    };
    if (pass.mode != EngineMode::Kit) {
        mono();
        return;
    }
    // The classifier was reset: what the lanes kept of its stream goes too.
    const std::uint64_t generation = link->resetGeneration.load(std::memory_order_acquire);
    if (generation != pass.bleedCheck.seenReset) {
        pass.bleedCheck.seenReset = generation;
        pass.bleedCheck.reset();
        pass.kickTracker.reset();
        ++pass.counters.kit.resets;
    }

    KitFeedBlock block{};
    block.kitLeft = in.kitLeft;
    block.kitRight = in.kitRight;
    block.length = frames;
    block.segmentStart = segmentStart;
    block.timeline = timeline;
    block.monoLeft = in.monoLeft;
    block.monoRight = in.monoRight;
    block.stemLeft[6] = in.lastStemLeft;
    block.stemRight[6] = in.lastStemRight;
    bool laneStems = true;
    bool renderStems = true;
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        laneStems = laneStems && io.lanes[k].left != nullptr && io.lanes[k].right != nullptr;
        renderStems = renderStems && in.renderLeft[k] != nullptr && in.renderRight[k] != nullptr;
    }

    if (in.kitLeft != nullptr && in.kitRight != nullptr && laneStems && in.stemsReady != 0) {
        for (std::size_t k = 0; k < kPassLanes; ++k) {
            block.stemLeft[k] = io.lanes[k].left;
            block.stemRight[k] = io.lanes[k].right;
        }
        if (feed != nullptr) feed->feed(block);
        if (classifier == nullptr) return;
        const bool accepted = kitsense::advanceConsumerHorizon(*classifier, segmentStart, frames);
        pass.kitVerdicts = accepted && modelUsable(*classifier) ? 1 : 0;
        return;
    }
    if (renderStems) {
        std::copy(in.renderLeft.begin(), in.renderLeft.end(), block.stemLeft.begin());
        std::copy(in.renderRight.begin(), in.renderRight.end(), block.stemRight.begin());
        if (feed != nullptr) feed->feed(block);
        if (classifier != nullptr && kitsense::advanceConsumerHorizon(*classifier, segmentStart, frames))
            link->laneFeeds.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    mono();
}

void takeKitVerdicts(KitClassifierLink& link, LanePassState& lane, HitProduction& engine, std::int64_t segmentStart,
                     std::int32_t frames, KitCounters& counters) noexcept {
    kitsense::KitClassifier* classifier = link.classifier;
    if (classifier == nullptr || lane.lane >= static_cast<std::uint32_t>(kPassLanes)) return;
    kitsense::KitClassifier& k = *classifier;
    if (k.laneFifos[lane.lane].count <= 0) return;
    const std::int64_t end = segmentStart + std::max(frames, 0);
    const auto threshold = static_cast<float>(k.effectiveThresholds()[lane.lane]);
    // The classifier answers some frames after an onset, later than the grace: the lane
    // still scores a hit whose window its history holds and plays it at its onset through
    // its look-ahead (a window that comes too late is placed at its block's start there).
    const std::int64_t f = std::max<std::int32_t>(1, lane.factor);
    const kitsense::LaneHitReach reach{static_cast<std::int64_t>(lane.history.size()) * f, false};
    kitsense::takeLaneHits(k, lane.lane, end, reach, [&](const kitsense::KitHitRecord& hit, kitsense::LaneHitFate fate) {
        if (fate == kitsense::LaneHitFate::TooEarly) {
            ++counters.verdictsTooOld;
            return;
        }
        if (fate == kitsense::LaneHitFate::Expired) {
            ++counters.verdictsLagging;
            return;
        }
        if (fate == kitsense::LaneHitFate::MovedUp) ++counters.verdictsMovedUp;
        detect::CandidateHeader v{};
        // A hit's position is its onset; a scored window begins at the onset and its
        // candidate start lies kVerdictWindowLead samples into it.
        v.start = windowStartAtOnset(hit.position, lane.factor);
        v.probability = hit.score;
        v.secondProbability = hit.velocity;
        v.thresholdOverride = hit.hat;
        v.baseProbability = hit.extra < 0.0f ? threshold : hit.extra;
        v.verdictFlag = hit.flag;
        v.knownOnset = 0;
        queueScoringWindow(lane, engine, v);
    });
}

// ---- Model rows --------------------------------------------------------------------------------

void acquireModelRows(EngineRecord& pass) noexcept {
    pass.modelRows = pass.classifier != nullptr ? pass.classifier->acquireRows() : nullptr;
}

void releaseModelRows(EngineRecord& pass) noexcept {
    if (pass.classifier != nullptr) pass.classifier->releaseRows(pass.modelRows);
    pass.modelRows = nullptr;
}

}  // namespace kv6::render
