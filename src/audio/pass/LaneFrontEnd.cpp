/*
 * Feeds one lane's segment of audio toward hit detection and passes the results on. The live
 * classifier steps first and leaves two flags, which then choose the scoring or gating mode and
 * decide whether its verdicts are queued as scoring windows. The input chain filters a copy of the
 * audio for the detector and records window peaks that carry over from segment to segment. Peaks
 * logged by the detector go to the lane's loaded engines, and pretrigger events to the synth's
 * list. State lives in the front-end record, so its per-segment flags must be cleared before they
 * are set again.
 */
#include "audio/pass/LaneFrontEnd.h"

#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitProduction.h"
#include "runtime/SharedSlots.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kv6::render {

// Lays out the windows this segment touches and hands out pointers into scratch. The ring itself
// moves only in finish(), which needs the same n.
map::WindowPeaks PeakWindowRing::begin(std::int32_t n) noexcept {
    map::WindowPeaks layout{};
    layout.windowLength = windowLength;
    layout.openFill = openFill;
    if (windowLength <= 0) return layout;
    // Rounds up over the samples already in the open window. With windowLength 64, openFill 10 and
    // n 128 this is 137 / 64 + 1 = 3 windows: finish() then records two and leaves the third open
    // with 10 samples.
    const std::int64_t touched = (static_cast<std::int64_t>(std::max(n, 0)) + openFill - 1) / windowLength + 1;
    layout.windows = static_cast<std::int32_t>(std::clamp<std::int64_t>(touched, 1, map::kSegmentWindows));
    for (std::int32_t c = 0; c < map::kPeakChannels; ++c) {
        auto& channel = scratch[static_cast<std::size_t>(c)];
        std::fill_n(channel.begin(), layout.windows, 0.0f);
        // Window 0 continues the window left open last time, so its peak so far is the starting
        // value.
        channel[0] = carry[static_cast<std::size_t>(c)];
        layout.channels[static_cast<std::size_t>(c)] = channel.data();
    }
    return layout;
}

void PeakWindowRing::finish(const map::WindowPeaks& layout, std::int32_t n) noexcept {
    if (windowLength <= 0 || layout.windows <= 0) return;
    const std::int64_t total = static_cast<std::int64_t>(openFill) + std::max(n, 0);
    const std::int64_t completed = total / windowLength;
    // The layout is clamped to kSegmentWindows, so a very long segment can complete more windows
    // than have scratch; those past the clamp are not recorded.
    const std::int64_t recorded = std::min<std::int64_t>(completed, layout.windows);
    for (std::int64_t w = 0; w < recorded; ++w) {
        auto& record = records[static_cast<std::size_t>(written % kPeakWindowRecords)];
        for (std::int32_t c = 0; c < map::kPeakChannels; ++c)
            core::putSlot(record[static_cast<std::size_t>(c)], scratch[static_cast<std::size_t>(c)][static_cast<std::size_t>(w)]);
        core::publishCount(written, written + 1);  // the mixer's drain reads it
    }
    openFill = static_cast<std::int32_t>(total % windowLength);
    for (std::int32_t c = 0; c < map::kPeakChannels; ++c) {
        // The window after the last completed one is still open and its peak is carried. When the
        // segment ends exactly on a window boundary no such window exists, and the next one starts
        // from 0.
        carry[static_cast<std::size_t>(c)] =
            completed < layout.windows ? scratch[static_cast<std::size_t>(c)][static_cast<std::size_t>(completed)] : 0.0f;
    }
}

// Changing the length drops the partly filled window, since its peak covers a span of the old
// length. Records already published stay.
void PeakWindowRing::setWindowLength(std::int32_t length) noexcept {
    if (length <= 0 || length == windowLength) return;
    windowLength = length;
    openFill = 0;
    carry.fill(0.0f);
}

void LaneFrontEnd::prepare(std::int32_t maxBlock) {
    const auto size = static_cast<std::size_t>(std::max(maxBlock, 0));
    for (auto& buffer : buffers) buffer.assign(size, 0.0f);
    capacity = std::max(maxBlock, 0);
}

// Leaves the peak ring, the buffers, the counters and seenGeneration as they are.
void LaneFrontEnd::reset() noexcept {
    live.pendingCount = 0;
    live.onset.restart();
    frontRan = 0;
    frontReady = 0;
    chainRan = 0;
    focusActive = 0;
}

// Must come before setScoringSwitches() and offerLiveVerdicts() in a segment, as both read the
// flags set here. Clearing the flags before the early return keeps last segment's values from
// reaching them.
void runLiveFrontEnd(LaneFrontEnd& front, bool lookahead, bool inputPresent, bool hasKit, const float* left,
                     const float* right, std::int32_t n, std::int64_t segmentStart) noexcept {
    front.frontRan = 0;
    front.frontReady = 0;
    if (!lookahead || !inputPresent || !hasKit) return;
    map::LiveClassifier& live = front.live;
    if (front.liveFrontOn != 0 && left != nullptr && (live.state & 1u) != 0) {
        // A changed model generation restarts the window count and priming, so progress made under
        // the previous model does not count for the new one.
        if (live.modelGeneration != front.seenGeneration) {
            front.seenGeneration = live.modelGeneration;
            live.modelWindows = 0;
            live.modelPrimed = 0;
        }
        map::LiveClassifier::step(live, left, right != nullptr ? right : left, n, segmentStart);
        front.frontRan = 1;
    }
    // Stricter than the test for stepping: that needs only bit 0 of state, this needs state to be
    // exactly 1. It is also evaluated when no step ran, so frontReady does not imply frontRan.
    front.frontReady = live.state == 1 && front.seenGeneration >= 0 && live.expectedPosition == segmentStart ? 1 : 0;
}

// Kit verdicts take precedence over the live gate. Every switch is written on each call, so
// nothing lingers when a mode ends.
void setScoringSwitches(HitProduction& production, const LaneFrontEnd& front, bool passKitVerdicts,
                        std::int32_t lane) noexcept {
    const bool kit = front.kitVerdictsOn != 0 && passKitVerdicts;
    production.scoringEnabled = kit;
    production.stemLevelGain = kit ? separatedStemGain(lane) : 0.0f;
    production.gateEnabled = false;
    if (front.frontRan != 0 && !production.scoringEnabled) {
        production.gateEnabled = front.gateOn != 0 && front.frontReady != 0;
        // The gate works through scoring, so it turns scoring on too, while stemLevelGain stays 0
        // because the audio is not a separated stem.
        if (production.gateEnabled) production.scoringEnabled = true;
    }
}

// Each gain is the reciprocal of the median ratio below: 1 / 0.67 = 1.49 for lane 0 and 1 / 0.09 =
// 11.1 for lane 4. A lane outside 0..5 gives 0, the value also used when kit scoring is off.
float separatedStemGain(std::int32_t lane) noexcept {
    // Kick to crash: the stems' peaks were a median 0.67, 0.59, 0.33, 0.31, 0.09 and
    // 0.19 of the true strokes' levels (the snare's, the input lane's, with what no
    // stem took besides). On the held-out mixes the notes came at 1.04, 1.09, 0.90,
    // 1.13 and 1.18 (kick to ride) with them. Measured with the stems.model whose
    // SHA-256 begins 09aa1082ca4a40e2: another separator needs them measured again
    // (tools/models/check_tables.py holds them to the installed file).
    constexpr std::array<float, 6> kGains{1.49f, 1.69f, 3.03f, 3.23f, 11.1f, 5.26f};
    return lane >= 0 && lane < static_cast<std::int32_t>(kGains.size()) ? kGains[static_cast<std::size_t>(lane)] : 0.0f;
}

// Verdicts are taken from the classifier only while it is ready; otherwise the call returns before
// touching them.
void offerLiveVerdicts(LanePassState& lane, HitProduction& production, LaneFrontEnd& front) noexcept {
    if (front.frontReady == 0) return;
    std::array<map::LiveVerdict, map::kLiveVerdicts> taken{};
    const std::int32_t count = front.live.take(taken.data(), map::kLiveVerdicts);
    for (std::int32_t i = 0; i < count; ++i) {
        const map::LiveVerdict& v = taken[static_cast<std::size_t>(i)];
        CandidateHeader header{};
        // A verdict's position is the onset its stream found; the scored window begins
        // there, so the hit is timed as the lane's detector times one at that onset.
        header.start = windowStartAtOnset(v.position, lane.factor);
        header.knownOnset = 0;
        header.probability = v.first;
        header.secondProbability = 0.0f;
        header.thresholdOverride = -1.0f;
        // The verdict's second value goes here and not into secondProbability, which stays 0.
        header.baseProbability = v.second;
        header.verdictFlag = 0;
        ++front.verdictsOffered;
        queueScoringWindow(lane, production, header);
    }
}

// Needed before runInputChain(), whose early returns leave both flags untouched.
void startFrontEnd(LaneFrontEnd& front) noexcept {
    front.chainRan = 0;
    front.focusActive = 0;
}

// Returns what the detector should read: the filtered copies, or the caller's own pointers when
// the chain did not run. The filtered result points into this record's buffers, so the next call
// overwrites it.
detect::BlockInput runInputChain(LaneFrontEnd& front, dsp::LaneFilterChain& chain, const float* left,
                                 const float* right, std::int32_t n, std::uint8_t focusKind) noexcept {
    const float* r = right != nullptr ? right : left;
    const detect::BlockInput direct{left, r, n};
    if (left == nullptr || n <= 0) return direct;
    // A block longer than prepare() allowed for passes through unfiltered and is counted; the peak
    // ring does not advance for it.
    if (n > front.capacity) {
        ++front.chainSkipped;
        return direct;
    }
    float* inL = front.inputLeft();
    float* inR = front.inputRight();
    const auto bytes = sizeof(float) * static_cast<std::size_t>(n);
    // The chain works in place, so it gets copies and the caller's input stays unchanged.
    std::memcpy(inL, left, bytes);
    std::memcpy(inR, r, bytes);

    PeakWindowRing& ring = front.peaks;
    const map::WindowPeaks layout = ring.begin(n);
    // The input peak is taken before the chain, which replaces NaN in its copies.
    map::raiseWindowPeaks(layout.channels[map::InputPeak], layout, left, r, n);
    map::LaneInputChain stage{chain};
    front.nonFinite += stage.process(inL, inR, front.output(), front.focusLeft(), front.focusRight(), focusKind,
                                     front.buffers[5].data(), front.buffers[6].data(), n, layout);
    map::raiseWindowPeaks(layout.channels[map::OutputPeak], layout, front.output(), nullptr, n);
    ring.finish(layout, n);

    front.chainRan = 1;
    front.focusActive = focusKind != 0 ? 1 : 0;
    return detect::BlockInput{inL, inR, n};
}

namespace {

bool engineHasKit(const LayerEngine* engine) noexcept {
    return engine != nullptr && engine->instrument != nullptr && engine->instrument->sampleCount > 0;
}

}  // namespace

// Writes each logged peak into every handover slot whose engine has samples. Run it after the
// detector has filled its peak log for the segment.
void sendLevelUpdates(LaneFrontEnd& front, LaneHandover& slots, const HitProduction& production,
                      std::int64_t segmentStart) noexcept {
    const DetectorBHitState& b = production.detectorB;
    const std::int32_t entries = std::clamp(b.peakLogCount, 0, kPeakLogPerBlock);
    if (entries == 0) return;
    for (std::int32_t k = 0; k < kHandoverSlots; ++k) {
        LayerEngine* engine = slots.slots[static_cast<std::size_t>(k)].engine.load(std::memory_order_acquire);
        if (!engineHasKit(engine)) continue;
        std::uint8_t& next = front.levelUpdateNext[static_cast<std::size_t>(k)];
        // One second in samples at the engine's own rate, so at 44100 an update expires 44100
        // samples after the segment start.
        const auto second = static_cast<std::int64_t>(std::trunc(static_cast<double>(engine->sampleRate)));
        for (std::int32_t e = 0; e < entries; ++e) {
            const PeakLogEntry& peak = b.peakLog[static_cast<std::size_t>(e)];
            // Eight entries per engine, used in rotation with a separate index for each slot; a
            // ninth update replaces the oldest.
            LevelUpdate& update = engine->levelUpdates[static_cast<std::size_t>(next % 8)];
            update.used = 1;
            update.hitPosition = peak.position;
            update.expiry = segmentStart + second;
            update.level = peak.level;
            next = static_cast<std::uint8_t>((next + 1) % 8);
            ++front.levelUpdatesSent;
        }
    }
}

// Appends to what the list already holds. The lead only switches the function on or off; offsets
// are copied from the events unchanged.
void queuePretriggers(const PretriggerEventView& events, std::int32_t lead, const PretriggerList& list) noexcept {
    if (lead <= 0 || events.events == nullptr || list.records == nullptr || list.count == nullptr) return;
    for (std::int32_t i = 0; i < events.count; ++i) {
        // A full list ends the call, so overflow rises by one per call however many events remain.
        if (*list.count >= kSynthPretriggers) {
            if (list.overflow != nullptr) ++*list.overflow;
            return;
        }
        const PretriggerEvent& e = events.events[i];
        SynthPretrigger& p = list.records[static_cast<std::size_t>((*list.count)++)];
        p.offset = e.offset;
        p.velocity = e.velocity;
        p.kind = 1;
        // A negative secondPosition means the event's own position identifies it: position 500
        // with secondPosition -1 gives identity 500, while coverPosition keeps the -1.
        p.identity = e.secondPosition >= 0 ? e.secondPosition : e.position;
        p.key = e.key;
        p.coverPosition = e.secondPosition;
        p.coverReference = e.reference;
        p.source = e.flags;
    }
}

}  // namespace kv6::render
