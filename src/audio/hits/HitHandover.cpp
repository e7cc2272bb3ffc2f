/*
 * Turns detected hits and replayed lane events into scheduled sample starts. Live hits go from
 * distributeHit, which filters the lane's slots, to scoreHitWindow, which picks a sample, times it
 * and posts one record to that engine's hit queue. Replayed events go through queueLaneEvent into
 * the lane's own event queue instead. Both paths read their audio from the capture ring of the
 * lane's inline engine into the shared lane.scratch, so that ring must be prepared and written
 * before a window can be found. Polarity checks share each engine's handover.window as work space,
 * so its contents last only until the next check.
 */
#include "audio/hits/HitHandover.h"

#include "audio/detect/HitMatching.h"
#include "audio/voices/LayerChoice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::render {
namespace {

constexpr std::size_t kWindow = static_cast<std::size_t>(kHandoverWindow);

// Rounds toward minus infinity, where plain division rounds toward zero: floorDiv(-1, 4) is -1,
// not 0. captureIndex relies on this to keep positions before the ring's start at negative
// indexes. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool hasKit(const LayerEngine& engine) noexcept
{
    return engine.instrument != nullptr && engine.instrument->sampleCount > 0;
}

// Sample numbers are 1-based here, so 0 means no sample; the analysis calls take sample - 1.
bool validSample(const LayerEngine& engine, std::int32_t sample) noexcept
{
    return hasKit(engine) && sample >= 1 && sample <= engine.instrument->sampleCount;
}

// The window the analysis reads: the given one, or its negation in the engine's
// own window when the polarity bit differs from the polarity setting.
const float* orientedWindow(LayerEngine& engine, const float* window, std::uint8_t bit) noexcept
{
    // Equal settings cancel out, so the caller's own pointer comes back without a copy. Otherwise
    // the result points into handover.window and stays valid only until that buffer is written
    // again.
    if ((bit != 0) == (engine.settings.invertPolarity != 0))
        return window;
    for (std::size_t i = 0; i < kWindow; ++i)
        engine.handover.window[i] = -window[i];
    return engine.handover.window.data();
}

void negateInto(std::array<float, kHandoverWindow>& out, const float* window) noexcept
{
    for (std::size_t i = 0; i < kWindow; ++i)
        out[i] = -window[i];
}

// The search runs only for an armed, unblocked engine with automatic polarity that has not decided
// yet, and a hit with keepPolarity set never opens it.
bool polaritySearchOpen(const LayerEngine& engine, std::uint8_t keepPolarity) noexcept
{
    const LayerHandover& h = engine.handover;
    return h.autoPolarity != 0 && h.armed != 0 && engine.polarityDecided == 0 && h.blocked == 0 && keepPolarity == 0;
}

// Keeps the newest kPolarityVotes votes in arrival order: when the list is full, the oldest is
// shifted out at the front before the new one is appended.
void pushVote(LayerHandover& h, const PolarityVote& vote) noexcept
{
    if (h.voteCount == kPolarityVotes) {
        std::copy(h.votes.begin() + 1, h.votes.end(), h.votes.begin());
        --h.voteCount;
    }
    h.votes[static_cast<std::size_t>(h.voteCount++)] = vote;
}

// Runs the window analysis and, while the polarity search is open, the check of
// the opposite polarity (which may flip the bit and analyse again).
detect::HitWindowResult analyseWithPolarity(LayerEngine& engine, detect::Al6& al6, const float* window,
                                            std::int32_t sample, std::int64_t position,
                                            std::uint8_t keepPolarity) noexcept
{
    LayerHandover& h = engine.handover;
    const float* oriented = orientedWindow(engine, window, engine.polarityBit);
    detect::HitWindowResult result = detect::analyseHitWindow(al6, oriented, kWindow, sample - 1, position);
    if (!polaritySearchOpen(engine, keepPolarity))
        return result;
    // The opposite polarity is the oriented window negated.
    std::array<float, kHandoverWindow>& opposite = h.window;
    // The pointer tells which polarity was analysed. If it was the negated copy in h.window, the
    // opposite is the caller's window, which overwrites that copy; oriented must not be read as
    // the old polarity after this. The caller's window therefore has to be a separate buffer.
    if (oriented == h.window.data()) {
        for (std::size_t i = 0; i < kWindow; ++i)
            opposite[i] = window[i];
    } else {
        negateInto(opposite, window);
    }
    const detect::HitTailResult tail = detect::analyseHitTail(al6, opposite.data(), kWindow, sample - 1, position);
    // The opposite polarity must win by more than the margin, so a tie or a narrow lead keeps the
    // current bit.
    const bool flip = tail.similarity > result.similarity + kPolarityMargin;
    // The caller passes the position just after the window, so position - 1 is the hit itself. The
    // closing 0 marks a decision made while scoring a hit; decidePolarity stores 1 there.
    h.lastDecision = PolarityDiagnostics{position - 1, result.similarity, tail.similarity, flip ? std::uint8_t{1} : std::uint8_t{0}, 0};
    if (flip) {
        engine.polarityBit = engine.polarityBit != 0 ? 0 : 1;
        // The tail check yields only a similarity to compare, so the full analysis runs again to
        // get offset and fraction for the polarity now in force.
        result = detect::analyseHitWindow(al6, opposite.data(), kWindow, sample - 1, position);
    }
    // Set even without a flip: one comparison closes the search, and later hits skip the tail
    // check until polarityDecided is cleared.
    engine.polarityDecided = 1;
    ++h.polarityDecisions;
    return result;
}

}  // namespace

// Builds the input for the layer and sample choice. Both choice levels start from the clamped
// level, and choicePosition 255 becomes -1, the form for no forced position.
VoiceHit choiceView(const detect::HitRecord& hit) noexcept
{
    VoiceHit v;
    v.hitPosition = hit.hitPosition;
    v.hostPosition = hit.hostPosition;
    v.level = hit.level;
    v.levelClamped = hit.levelClamped;
    v.rawLevel = hit.rawLevel;
    v.levelMeasured = hit.levelMeasured;
    v.sample = hit.sampleChoice.sample;
    v.sourceKind = hit.sourceKind;
    v.layerLevel = hit.levelClamped;
    v.sampleLevel = hit.levelClamped;
    v.forcedPositionOn = hit.editChoice;
    v.forcedPosition = hit.choicePosition == 255 ? std::int8_t{-1} : static_cast<std::int8_t>(hit.choicePosition);
    v.articulationLevel = hit.articulationLevel;
    v.articulationClass = hit.articulationClass;
    return v;
}

// Copies one analysis result into the record fields used for timing. The offset is kept with both
// signs: alignTerm holds it as it is for leadDifference, alignOffset holds it negated. The block
// is reset first so that no field of an earlier analysis survives.
void storeHitAnalysis(detect::HitRecord& r, const detect::HitWindowResult& w) noexcept
{
    r.analysisBlock = detect::HitAnalysisBlock{};
    r.analysisBlock.alignTerm = w.offset;
    r.analysisBlock.fraction = w.fraction;
    r.analysisBlock.score = w.similarity;
    r.analysisBlock.rejected = w.rejected;
    r.alignOffset = -w.offset;
    r.alignFraction = w.fraction;
    r.alignScore = w.similarity;
    r.alignFlag = w.rejected != 0 ? 1 : 0;
    r.blockOffset = 0;
    r.alignTerm = w.offset;
    r.blockFlags[0] = r.blockFlags[1] = 0;
}

// Time left between the look-ahead and what the window, the queue offset and the alignment use up.
// With lookAhead 3000, windowLength 2304, offset 100 and alignTerm 50 it is 546. A negative result
// means the look-ahead is too short, and callers clamp it or count it as lateness.
std::int64_t leadDifference(const HitQueue& queue, std::int32_t alignTerm) noexcept
{
    return queue.lookAhead - (queue.windowLength + queue.offset + alignTerm);
}

// Scales the lead of a 1-based sample and rounds it. A missing table, a sample outside
// 1..leadCount or a non-finite product gives 0, so the caller schedules as if there were no lead;
// the finite check has to come before llround.
std::int64_t sampleLead(const LayerHandover& handover, std::int32_t sample) noexcept
{
    if (handover.leads == nullptr || sample < 1 || sample > handover.leadCount)
        return 0;
    const double lead = static_cast<double>(handover.leads[sample - 1]) * static_cast<double>(handover.leadScale);
    return std::isfinite(lead) ? static_cast<std::int64_t>(std::llround(lead)) : 0;
}

// Maps 0..1 to 0..127 with halves rounded up, so 0.5 gives 63.5 and then 64. NaN fails the
// comparison and gives 0, like negative levels.
std::int32_t handoverVelocity(float levelClamped) noexcept
{
    const float v = levelClamped > 0.0f ? std::min(levelClamped, 1.0f) : 0.0f;
    return static_cast<std::int32_t>(std::lround(v * 127.0f));
}

namespace {

// The ring the lane's hit windows come from: its inline engine's, when there is one.
const HitProduction* laneRing(const LaneHandover& lane) noexcept
{
    if (lane.inlineEngine == nullptr || lane.inlineEngine->production == nullptr)
        return nullptr;
    const HitProduction* h = lane.inlineEngine->production.get();
    return h->captureRing.empty() ? nullptr : h;
}

}  // namespace

// Turns a timeline position into a ring index. With captureEnd 10000 and captureWritten 4000 the
// ring starts at 6000, so with captureBase 0 and decimation 1 position 6100 is index 100 and
// position 5999 is index -1, which readers treat as outside the ring. A decimation below 1 counts
// as 1.
std::int64_t captureIndex(const LaneHandover& lane, std::int64_t position) noexcept
{
    // The ring counts from the block its engine first captured, which is not
    // position 0 when the engine came with a kit loaded while the device ran.
    const HitProduction* h = laneRing(lane);
    const std::int64_t start =
        h != nullptr ? h->captureEnd - static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           h->captureWritten, std::numeric_limits<std::int64_t>::max()))
                     : 0;
    return floorDiv(position - start - lane.captureBase, std::max<std::int64_t>(lane.decimation, 1));
}

namespace {

// Ring indexes [oldest, written) hold samples.
struct RingSpan {
    std::int64_t oldest = 0;
    std::int64_t written = 0;
};

// Indexes keep counting up and are never wrapped here. A ring of 4096 with 5000 samples written
// holds [904, 5000); without a ring the span is empty.
RingSpan ringSpan(const HitProduction* h) noexcept
{
    if (h == nullptr)
        return {};
    const auto size = static_cast<std::int64_t>(h->captureRing.size());
    const auto written = static_cast<std::int64_t>(std::min<std::uint64_t>(h->captureWritten,
                                                                            std::numeric_limits<std::int64_t>::max()));
    return {std::max<std::int64_t>(0, written - size), written};
}

}  // namespace

// Copies the windowLength samples that end at index end, inclusive. out is always filled
// completely: indexes outside the ring become silence, and the return value is then false. A
// caller that ignores the result still gets a defined window.
bool readCapture(const LaneHandover& lane, std::int64_t end, float* out, std::int32_t windowLength) noexcept
{
    const HitProduction* h = laneRing(lane);
    const RingSpan span = ringSpan(h);
    const std::int64_t first = end - windowLength + 1;
    bool all = h != nullptr;
    for (std::int32_t k = 0; k < windowLength; ++k) {
        const std::int64_t i = first + k;
        if (h != nullptr && i >= span.oldest && i < span.written) {
            // The running index is reduced modulo the ring size, the same mapping writeCapture
            // uses.
            out[k] = h->captureRing[static_cast<std::size_t>(static_cast<std::uint64_t>(i) % h->captureRing.size())];
        } else {
            out[k] = 0.0f;
            all = false;
        }
    }
    return all;
}

// Appends n samples, overwriting the oldest ones. A missing ring or n <= 0 changes nothing.
void writeCapture(HitProduction& production, const float* samples, std::int32_t n) noexcept
{
    const std::uint64_t size = production.captureRing.size();
    if (size == 0 || n <= 0)
        return;
    for (std::int32_t k = 0; k < n; ++k)
        production.captureRing[static_cast<std::size_t>((production.captureWritten + static_cast<std::uint64_t>(k)) % size)] =
            samples[k];
    // Both counters move by the same n, so captureEnd - captureWritten, the ring start
    // captureIndex works from, stays the same across writes.
    production.captureWritten += static_cast<std::uint64_t>(n);
    production.captureEnd += n;
}

// Allocates a silent ring and restarts its counters, which makes all earlier indexes invalid. The
// size is the next power of two that holds the request and at least one whole window: 5000 samples
// give 8192.
void prepareCapture(HitProduction& production, std::int64_t samples)
{
    std::uint64_t size = 1;
    const auto wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(samples, kHandoverWindow));
    while (size < wanted)
        size <<= 1;
    production.captureRing.assign(size, 0.0f);
    production.captureWritten = 0;
    production.captureEnd = 0;
    production.captureEnabled = true;
}

// A lane without an inline engine, or whose engine has no production, is left alone; it then has
// no ring, and its windows read as silence.
void prepareCapture(LaneHandover& lane, std::int64_t samples)
{
    if (lane.inlineEngine != nullptr && lane.inlineEngine->production != nullptr)
        prepareCapture(*lane.inlineEngine->production, samples);
}

void writeCapture(LaneHandover& lane, const float* samples, std::int32_t n) noexcept
{
    if (lane.inlineEngine != nullptr && lane.inlineEngine->production != nullptr)
        writeCapture(*lane.inlineEngine->production, samples, n);
}

// Updates only the group and velocity filters; the slot's mode and engine pointer stay as they
// are.
void applyHandoverSlots(LaneHandover& lane, const LayerSlotSettings& layers) noexcept
{
    for (std::size_t k = 0; k < static_cast<std::size_t>(kHandoverSlots); ++k) {
        lane.slots[k].groupMask = layers.slotGroups[k];
        lane.slots[k].velocityLow = layers.slotVelLo[k];
        lane.slots[k].velocityHigh = layers.slotVelHi[k];
    }
}

// Chooses a sample for the hit, works out when it has to start, and posts the record to the
// engine's queue. notBefore is the earliest start allowed; whatever the ideal start lies before it
// is returned as lateBy. An engine without a kit returns early and posts nothing.
HandoverResult scoreHitWindow(LayerEngine& engine, const detect::HitRecord& hit, const float* window,
                              std::int32_t windowLength, std::int64_t notBefore, bool noWindow, bool fromWindow,
                              std::int64_t tag) noexcept
{
    HandoverResult out;
    if (!hasKit(engine))
        return out;
    LayerHandover& h = engine.handover;
    h.lastTag = tag;
    // A window shorter than the analysis length is treated as no window, since the analysis reads
    // the full length.
    const bool haveWindow = !noWindow && window != nullptr && windowLength >= kHandoverWindow;

    // 1. A polarity the lane's linked engines decided.
    if (engine.polarityCallback != nullptr && haveWindow && h.autoPolarity != 0) {
        std::uint8_t answer = 0;
        if (engine.polarityCallback(engine.polarityContext, engine, answer)) {
            answer = answer != 0 ? 1 : 0;
            // The answer is taken over if it changes the bit or if nothing was decided yet. The
            // collected votes are then dropped because the question is settled, and the search
            // below stays closed.
            if (answer != engine.polarityBit || engine.polarityDecided == 0) {
                engine.polarityBit = answer;
                engine.polarityDecided = 1;
                h.voteCount = 0;
                ++h.polarityAnswers;
            }
        }
    }

    // 2. Release what is due before the hit; 3. the engine's own choice.
    engine.hitQueue.advance(hit.hitPosition);
    VoiceHit view = choiceView(hit);
    const std::int32_t layer = chooseLayerForHit(engine, view);
    detect::SampleChoice choice = chooseForHit(engine, view, hit.hitPosition);
    if (engine.instrument->selection == nullptr && choice.sample == 0)
        choice.sample = hit.sampleChoice.sample;  // a kit without a selection table plays the hit's sample
    // Nothing is posted and the result stays empty, but step 2 has already advanced the queue.
    if (!validSample(engine, choice.sample)) {
        ++h.noSample;
        return out;
    }

    detect::HitRecord r;
    r.hitPosition = hit.hitPosition;
    r.level = std::isfinite(hit.level) ? hit.level : 0.0f;
    r.levelClamped = std::isfinite(hit.levelClamped) ? hit.levelClamped : 0.0f;
    r.sampleChoice = detect::HitSampleChoice{choice.hand, choice.band, choice.position, choice.sample,
                                             static_cast<std::uint8_t>(choice.quickHit != 0 ? 1 : 0)};

    std::int64_t due = notBefore;
    std::int64_t late = 0;
    if (!haveWindow) {
        // 4. No window: the sample's lead against what the hit already lost.
        const std::int64_t lead = sampleLead(h, choice.sample) + std::max(0, hit.lateBy) - hit.alignTerm;
        due = notBefore + (lead < 0 ? -lead : 0);
        late = std::max<std::int64_t>(lead, 0);
        // Without a window the polarity cannot be compared now, so the hit is stored as a vote
        // instead.
        if (polaritySearchOpen(engine, hit.keepPolarity))
            pushVote(h, PolarityVote{hit.hitPosition, hit.level, choice.sample, engine.instrument});
        r.alignFraction = hit.alignFraction;
    } else {
        // 5. With a window: analysis, polarity check, then the timing of the pending queue.
        if (h.analysis != nullptr) {
            const detect::HitWindowResult w =
                analyseWithPolarity(engine, *h.analysis, window, choice.sample, hit.hitPosition + 1, hit.keepPolarity);
            storeHitAnalysis(r, w);
            out.aligned = w.rejected == 0;
        } else {
            r.alignFraction = hit.alignFraction;
        }
        const std::int64_t difference = leadDifference(engine.hitQueue, r.alignTerm);
        const std::int64_t budget = std::max<std::int64_t>(engine.hitQueue.lookAhead, 0);
        const std::int64_t extra = std::clamp<std::int64_t>(difference, 0, budget);
        r.extraDelay = static_cast<std::int32_t>(extra);
        // A hit from a scored window uses the raw difference, which may be negative and place the
        // start before the hit. Other hits use the clamped value. With difference -40 the first is
        // due at hitPosition - 40, the second at hitPosition.
        due = hit.hitPosition + r.blockOffset + (fromWindow ? difference : extra);
        // A start in the past moves up to notBefore and the gap becomes lateness: due 60 and
        // notBefore 100 after the hit give 40 late.
        if (due < notBefore) {
            late = notBefore - due;
            due = notBefore;
        }
    }

    // 6. The current record.
    out.lateBy = static_cast<std::int32_t>(std::min<std::int64_t>(late, std::numeric_limits<std::int32_t>::max()));
    r.soundPosition = hit.hitPosition + r.blockOffset;
    r.scheduledPosition = due;
    r.keepPolarity = 0;
    r.editChoice = 0;
    r.hostPosition = hit.hostPosition;
    r.sourceKind = hit.sourceKind;
    r.editValue = hit.editValue;
    r.articulationLevel = hit.articulationLevel;
    r.onsetPosition = hit.onsetPosition;
    r.articulationClass = hit.articulationClass;
    r.voiceLayer = hit.voiceLayer;
    r.levelMeasured = hit.levelMeasured;
    r.rawLevel = std::isfinite(hit.rawLevel) ? hit.rawLevel : 0.0f;
    r.selectedLayer = engine.instrument->selection != nullptr ? static_cast<std::uint16_t>(std::clamp(layer, 0, 0xffff))
                                                              : std::uint16_t{0};
    r.lateBy = out.lateBy;
    // 255 is the value choiceView reads as no forced position.
    r.choicePosition = 255;
    r.mapValue = 0;
    r.mapFrame = -1;
    r.secondArticulationLevel = -1.0f;
    r.windowProbability = -1.0f;
    r.windowSecondProbability = -1.0f;
    r.onsetHostPosition = -1;
    r.settingsGeneration = 0;
    r.relink = 0;
    r.verdictFlag = 0;
    r.velocityLevel = -1.0f;
    // After the flush a record still posted sounds at or after this hit: it is replaced.
    if (engine.hitQueue.incomingPending != 0)
        ++h.overlaps;
    engine.hitQueue.post(r);
    return out;
}

// Compares the window as passed with its negation, applying neither polarityBit nor
// invertPolarity. A win for the negation toggles the bit, so the window must already be in the
// engine's current polarity and hold a full kHandoverWindow of samples. Invalid input returns
// undecided and changes nothing; otherwise the engine counts as decided even without a flip.
PolarityDecision LayerEngine::decidePolarity(const float* window, std::int32_t sample, std::int64_t position) noexcept
{
    PolarityDecision out;
    if (window == nullptr || handover.analysis == nullptr || instrument == nullptr || sample < 1 ||
        sample > instrument->sampleCount)
        return out;
    detect::Al6& al6 = *handover.analysis;
    const std::int64_t time = position + 1;  // just after the window's last sample
    const detect::HitTailResult current = detect::analyseHitTail(al6, window, kWindow, sample - 1, time);
    negateInto(handover.window, window);
    const detect::HitTailResult opposite =
        detect::analyseHitTail(al6, handover.window.data(), kWindow, sample - 1, time);
    const bool flip = opposite.similarity > current.similarity + kPolarityMargin;
    if (flip)
        polarityBit = polarityBit != 0 ? 0 : 1;
    polarityDecided = 1;
    ++handover.polarityDecisions;
    handover.lastDecision = PolarityDiagnostics{position, current.similarity, opposite.similarity,
                                                flip ? std::uint8_t{1} : std::uint8_t{0}, 1};
    out.decided = true;
    out.score = flip ? opposite.similarity : current.similarity;
    return out;
}

}  // namespace kv6::render

namespace kv6 {

using render::kHandoverWindow;

// Offers one live hit to every slot and scores it on each engine whose mode, velocity range and
// group mask let it through. Slots without a group mask take part only when anyGroup is set.
void LaneEngine::distributeHit(const detect::HitRecord& hit, std::int64_t blockPosition, bool anyGroup, bool direct) noexcept
{
    render::LaneHandover& lane = handover;
    const auto group = static_cast<std::uint8_t>(hit.articulationClass);
    const bool hasGroup = group <= 7;
    // Groups 0 to 7 map to one bit each, so group 3 gives 8. A class above 7 gives 0, which
    // matches no mask, so only slots without a mask can take the hit.
    const std::uint8_t bit = hasGroup ? static_cast<std::uint8_t>(1u << group) : std::uint8_t{0};
    const std::int32_t velocity = render::handoverVelocity(hit.levelClamped);
    bool windowRead = false;

    for (render::HandoverSlot& slot : lane.slots) {
        if (slot.groupMask == 0 && !anyGroup)
            continue;
        if (slot.mode != 0) {
            if (direct || !hasGroup)
                continue;
            // The two stacked modes are numbered crosswise: slot mode 2 needs stackedMode 1 and
            // slot mode 1 needs stackedMode 2. Other nonzero modes never match.
            const std::uint8_t wanted = slot.mode == 2 ? 1 : slot.mode == 1 ? 2 : 0;
            if (wanted == 0 || lane.stackedMode != wanted || (lane.groupMask & bit) == 0)
                continue;
        } else if (!direct && (lane.groupMask & bit) != 0) {
            continue;  // the lane's stacked modes take this group
        }
        // Loaded once per slot, so the checks and the scoring use the same engine even if the
        // pointer is exchanged meanwhile. The acquire makes what was written before a matching
        // release store visible here.
        render::LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (engine == nullptr || engine->instrument == nullptr || engine->instrument->sampleCount <= 0)
            continue;
        // Both bounds are inclusive. A level of 0.5 is velocity 64, so a slot for 1 to 63 skips
        // it.
        if (!(slot.velocityLow == 0 && slot.velocityHigh >= 127) &&
            (velocity < slot.velocityLow || velocity > slot.velocityHigh))
            continue;
        if (slot.groupMask != 0 && (slot.groupMask & bit) == 0)
            continue;

        render::HandoverResult result;
        if (hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::DetectorB)) {
            // These hits are scored without a window, and their start can be no earlier than their
            // own schedule or the current block.
            result = render::scoreHitWindow(*engine, hit, nullptr, 0, std::max(hit.scheduledPosition, blockPosition),
                                            true, false, hit.hitPosition);
        } else {
            // Read at the first slot that needs it and reused for the rest, which works because
            // scoring takes the window as const and negates into the engine's own buffer.
            if (!windowRead) {
                render::readCapture(lane, render::captureIndex(lane, hit.hitPosition), lane.scratch.data(),
                                    kHandoverWindow);
                windowRead = true;
            }
            const bool fromWindow = hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
            result = render::scoreHitWindow(*engine, hit, lane.scratch.data(), kHandoverWindow, blockPosition, false,
                                            fromWindow, hit.hitPosition);
        }
        // Counted per engine: one hit that is late on two engines adds two handovers and both
        // delays.
        if (result.lateBy > 0) {
            ++lane.counters.lateHandovers;
            lane.counters.lateSamples += static_cast<std::uint64_t>(result.lateBy);
        }
        if (slot.groupMask != 0)
            ++lane.counters.handedMasked;
        else
            ++lane.counters.handedPlain;
    }
}

}  // namespace kv6

namespace kv6 {

// Replays a committed event on the inline engine: finds its window in the ring, aligns it, queues
// the sound if it is still in time, and remembers the event. A nonzero event.counted skips the
// counters for seen, early and busy events as well as the search for a free entry, and takes the
// entry at recentHead.
void LaneEngine::queueLaneEvent(const render::LaneEvent& event, std::int64_t a, std::int64_t b,
                                std::int64_t dueFrom) noexcept
{
    render::LaneHandover& lane = handover;
    render::HandoverCounters& c = lane.counters;
    if (event.counted == 0)
        ++c.eventsSeen;
    render::LayerEngine* engine = lane.inlineEngine;
    if (engine == nullptr || engine->instrument == nullptr)
        return;

    // The window: 2304 ring samples ending at f; it must lie in this timeline and in the ring.
    const std::int64_t factor = std::max<std::int32_t>(lane.decimation, 1);
    // The window's length in timeline samples: with decimation 2 the 2304 ring samples cover 4608.
    const std::int64_t span = std::int64_t{kHandoverWindow} * factor;
    std::int64_t f = a + b - lane.blockBase;
    // Keeps the unshifted position, because f may move below while the note time must not.
    const std::int64_t at = f;
    const std::int64_t end = render::captureIndex(lane, f);
    const render::RingSpan ring = render::ringSpan(render::laneRing(lane));
    // With a ring of 4096 and 5000 samples written, end must be from 3207 to 4999; at 3207 the
    // window starts exactly at the oldest index, 904.
    const bool inRing = ring.written > 0 && end < ring.written && end - kHandoverWindow + 1 >= ring.oldest;
    if (f - span + 1 < lane.firstValid || !inRing) {
        if (event.counted == 0)
            ++c.eventsTooEarly;
        return;
    }

    std::int32_t entry = lane.recentHead;
    if (event.counted == 0) {
        bool found = false;
        for (std::int32_t k = 0; k < render::kRecentEvents && !found; ++k) {
            const std::int32_t i = (lane.recentHead + k) % render::kRecentEvents;
            const render::RecentEvent& e = lane.recent[static_cast<std::size_t>(i)];
            // An entry is free if it was never used or its sound is past. When none is free the
            // event is dropped before any analysis, so no remembered event is overwritten.
            if (e.kit == nullptr || e.due < b) {
                entry = i;
                found = true;
            }
        }
        if (!found) {
            ++c.eventsBusy;
            return;
        }
    }

    float* window = lane.scratch.data();
    render::readCapture(lane, end, window, kHandoverWindow);
    if (event.level < 0.0f && (lane.eventMode == 2 || lane.eventMode == 3)) {
        float peak = 0.0f;
        for (std::int32_t i = 0; i < kHandoverWindow; ++i)
            peak = std::max(peak, std::isnan(window[i]) ? 0.0f : std::fabs(window[i]));
        if (peak > 0.0f) {
            std::int32_t i = 0;
            // Moves f back to the first sample that reaches half the peak. Found at index 2000 of
            // 2304 with factor 1, f moves by -303. NaN samples never satisfy the comparison and
            // are stepped over; a silent window leaves f alone.
            while (i < kHandoverWindow && !(std::fabs(window[i]) >= 0.5f * peak))
                ++i;
            f += static_cast<std::int64_t>(i - (kHandoverWindow - 1)) * factor;
        }
    }

    detect::HitRecord r;
    render::LayerHandover& h = engine->handover;
    bool analysed = false;
    // Events use their own analysis state and polarity bit, apart from those of live hits. No
    // decided flag closes this search, so each event without keepPolarity is compared again while
    // autoPolarity is on.
    if (h.eventAlignment != 0 && h.eventAnalysis != nullptr && event.sample >= 1 &&
        event.sample <= engine->instrument->sampleCount) {
        detect::Al6& al6 = *h.eventAnalysis;
        const bool negate = (h.eventPolarityBit != 0) != (engine->settings.invertPolarity != 0);
        const float* oriented = window;
        if (negate) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(kHandoverWindow); ++i)
                h.window[i] = -window[i];
            oriented = h.window.data();
        }
        detect::HitWindowResult w = detect::analyseHitWindow(al6, oriented, kHandoverWindow, event.sample - 1, f + 1);
        if (event.keepPolarity == 0 && h.autoPolarity != 0) {
            // The opposite polarity: the ring window itself when it was negated, else its negation.
            for (std::size_t i = 0; i < static_cast<std::size_t>(kHandoverWindow); ++i)
                h.window[i] = negate ? window[i] : -window[i];
            const detect::HitTailResult tail =
                detect::analyseHitTail(al6, h.window.data(), kHandoverWindow, event.sample - 1, f + 1);
            if (tail.similarity > w.similarity + render::kPolarityMargin) {
                h.eventPolarityBit = h.eventPolarityBit != 0 ? 0 : 1;
                w = detect::analyseHitWindow(al6, h.window.data(), kHandoverWindow, event.sample - 1, f + 1);
            }
        }
        render::storeHitAnalysis(r, w);
        analysed = true;
    }

    // Without the window analysis the event sounds where the committed map
    // aligned it: `lead` after its frame.
    if (!analysed && event.lead > 0) {
        const render::HitQueue& q = engine->hitQueue;
        // Solves leadDifference for alignTerm so that it returns event.lead. With lookAhead 3000,
        // windowLength 2304, offset 100 and lead 500 the term is 96, and 3000 - 2500 gives back
        // 500.
        r.alignTerm = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            q.lookAhead - (q.windowLength + q.offset) - event.lead, std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max()));
    }
    const std::int64_t budget = std::max<std::int64_t>(engine->hitQueue.lookAhead, 0);
    const std::int64_t extra = std::clamp<std::int64_t>(render::leadDifference(engine->hitQueue, r.alignTerm), 0, budget);
    const std::int64_t due = f + r.blockOffset + extra;
    // An event whose start has already passed is not queued, but it is still remembered below.
    if (due >= b && due >= dueFrom) {
        r.hitPosition = f;
        r.soundPosition = f + r.blockOffset;
        r.scheduledPosition = due;
        r.level = std::isfinite(event.level) ? std::max(event.level, 0.0f) : 0.0f;
        r.levelClamped = std::isfinite(event.levelClamped) ? std::clamp(event.levelClamped, 0.0f, 1.0f) : 0.0f;
        r.rawLevel = std::isfinite(event.rawLevel) ? event.rawLevel : 0.0f;
        // A committed hit names its sample: first hand, row and cell, as map triggers do.
        r.sampleChoice.hand = r.sampleChoice.row = r.sampleChoice.cellPosition = 1;
        r.sampleChoice.sample = event.sample;
        r.extraDelay = static_cast<std::int32_t>(extra);
        r.keepPolarity = event.keepPolarity;
        r.sourceKind = static_cast<std::uint8_t>(detect::HitSource::LaneEvent);
        // The committed hit it replays: a voice the look-ahead started early
        // for that hit is not started a second time.
        r.mapFrame = event.position;
        r.editValue = event.editValue;
        r.selectedLayer = event.selectedLayer;
        r.levelMeasured = event.levelMeasured;
        r.choicePosition = event.choicePosition;
        // The note goes out where the live detector heard the attack, as the
        // live hit's did, wherever the window's match starts the sample; a
        // hit without a detected onset follows its sample's lead.
        const std::int64_t noteLead =
            event.onset >= 0 ? at + (event.onset - event.position) - due : render::sampleLead(h, event.sample);
        r.noteLead = static_cast<std::int32_t>(std::clamp<std::int64_t>(noteLead, 0, std::numeric_limits<std::int32_t>::max()));
        if (lane.events.count >= render::kLaneEventQueue)
            ++c.eventQueueFull;
        lane.events.insert(detect::QueuedHit{due, r});
    }

    // Remember the event until its sound is surely past.
    const double ratio = std::isfinite(lane.overlayRatio) && lane.overlayRatio > 0.0 ? lane.overlayRatio : 1.0;
    const std::int64_t shift = std::max<std::int64_t>(lane.overlayLatency, 0) +
        (lane.offsetSetting < 0 ? -lane.offsetSetting : 0) + 2 * span;
    // The limit keeps the product within the 64-bit range before the cast, which would otherwise
    // be undefined.
    const double scaled = std::clamp(static_cast<double>(event.position + shift) * ratio, -9.0e18, 9.0e18);
    const auto z = static_cast<std::int64_t>(scaled);
    render::RecentEvent& e = lane.recent[static_cast<std::size_t>(entry)];
    e.kit = engine->instrument;
    e.eventPosition = event.position;
    e.position = f;
    e.selection = event.selection;
    // The later of two estimates wins. With z - a 5188, lookAhead 3000 and span 2304, the second
    // is 5304, so the entry stays taken until f + 5306.
    e.due = f + std::max(z - a, lane.lookAhead + span) + 2;
    // The next search starts after this entry, so the entry just written is looked at last.
    lane.recentHead = (entry + 1) % render::kRecentEvents;
}

}  // namespace kv6
