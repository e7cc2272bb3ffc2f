/*
 * Sorts one block of hits into trigger lists for the layer engines. The primary engine takes what
 * splitQueuedStarts leaves after diverting queued articulations into the start ring, while
 * buildStackTriggers merges a stack layer's due queue entries with the block hits that
 * stackLayerTakes accepts. Both use chain.filtered as working space, so a list returned from there
 * must be consumed before the next call of either. Class-to-mask tests go through articulationOf
 * and bitSet, which keeps the two sides agreed on what counts as queued.
 */
#include "audio/chain/LaneVoices.h"

#include "audio/hits/HitHandover.h"
#include "audio/voices/LayerChoice.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

VoiceHit voiceHitOf(const detect::HitEntry& entry) noexcept {
    const detect::HitRecord& hit = entry.hit;
    VoiceHit v = choiceView(hit);
    v.offset = entry.offset;
    v.subSampleOffset = hit.alignFraction;
    v.lateBy = hit.lateBy;
    v.voiceLayer = hit.voiceLayer;
    v.choicePosition = v.forcedPosition;
    return v;
}

bool insertChoke(LayerEngine& engine, const ChokeEntry& choke) noexcept {
    // A negative count reads as an empty list, so the shifting below stays inside the array.
    const std::int32_t count = std::clamp(engine.chokeCount, 0, kMaxChokes);
    if (count >= kMaxChokes) return false;
    std::int32_t at = count;
    // Later entries move up one place until the gap is right: adding 20 to 10, 20, 30 moves only
    // 30, and the new 20 lands after the old one.
    while (at > 0 && engine.chokes[static_cast<std::size_t>(at - 1)].offset > choke.offset) {
        engine.chokes[static_cast<std::size_t>(at)] = engine.chokes[static_cast<std::size_t>(at - 1)];
        --at;
    }
    engine.chokes[static_cast<std::size_t>(at)] = choke;
    engine.chokeCount = count + 1;
    return true;
}

namespace {

// The cast to an unsigned byte makes a class of -1 read as 255, which no mask bit can match.
std::uint32_t articulationOf(const detect::HitRecord& hit) noexcept {
    return static_cast<std::uint8_t>(hit.articulationClass);
}

// The range test comes first because shifting by the width of an int or more is undefined; classes
// from 8 up therefore never match.
bool bitSet(std::uint8_t mask, std::uint32_t bit) noexcept { return bit < 8 && ((mask >> bit) & 1U) != 0; }

QueuedVoiceStart queuedStartOf(const detect::HitRecord& hit, std::uint64_t identity) noexcept {
    QueuedVoiceStart q;
    // Carries the scheduled start over to the host's timeline by keeping its distance from the
    // hit: hit 1000, scheduled 1200 and host 5000 give 5200.
    q.startHostPosition = hit.scheduledPosition - hit.hitPosition + hit.hostPosition;
    q.hostPosition = hit.hostPosition;
    q.instrumentIdentity = identity;
    q.levelClamped = hit.levelClamped;
    q.sourceKind = hit.sourceKind;
    q.level = hit.level;
    q.articulationLevel = hit.articulationLevel;
    q.velocityLevel = hit.velocityLevel;
    q.onsetHostPosition = hit.onsetHostPosition;
    q.mapFrame = hit.mapFrame;
    q.secondArticulationLevel = hit.secondArticulationLevel;
    return q;
}

}  // namespace

PrimaryList splitQueuedStarts(LaneChainState& chain, std::uint64_t instrumentIdentity) noexcept {
    const detect::HitEntry* hits = chain.blockHits;
    const std::int32_t count = hits == nullptr ? 0 : std::clamp(chain.blockHitCount, 0, 64);
    const std::uint8_t mask = chain.queuedArticulations;
    const bool all = chain.queueAllHits == 1;
    // Nothing is copied here, so the result points into the block's own list and chain.filtered
    // keeps its old content.
    if (!all && mask == 0) return {hits, count};

    chain.filteredCount = 0;
    if (!all) {
        for (std::int32_t i = 0; i < count; ++i) {
            if (!bitSet(mask, articulationOf(hits[i].hit)))
                chain.filtered[static_cast<std::size_t>(chain.filteredCount++)] = hits[i];
        }
    }
    if (all || chain.filteredCount < count) {
        for (std::int32_t i = 0; i < count; ++i) {
            const detect::HitRecord& hit = hits[i].hit;
            const bool queued = all || bitSet(mask, articulationOf(hit));
            // A queued hit without a host position ends up in neither list: it has already been
            // kept out of the filtered hits.
            if (!queued || hit.hostPosition < 0) continue;
            // The count runs on past the ring's size and only the index wraps, so the newest start
            // overwrites the oldest.
            chain.queuedStarts[static_cast<std::size_t>(chain.queuedStartCount % kQueuedStarts)] =
                queuedStartOf(hit, instrumentIdentity);
            ++chain.queuedStartCount;
        }
        if (all) return {chain.filtered.data(), 0};
    }
    return {chain.filtered.data(), chain.filteredCount};
}

bool adoptLayerInstrument(LayerEngine& engine) noexcept {
    if (engine.instrument == engine.rememberedInstrument) return false;
    engine.resync();
    engine.hitQueue.clear();
    return true;
}

bool stackLayerTakes(const detect::HitRecord& hit, const StackLayerSelect& select, std::uint8_t queuedArticulations,
                     std::uint8_t layerChoiceMode) noexcept {
    if (hit.sourceKind != static_cast<std::uint8_t>(detect::HitSource::External)) return false;
    if (select.velocityLow != 0 || select.velocityHigh < 127) {
        // NaN is replaced first because clamp would let it through and rounding it gives no
        // defined number.
        const float level = std::isnan(hit.levelClamped) ? 0.0f : std::clamp(hit.levelClamped, 0.0f, 1.0f);
        // Halves round away from zero: level 0.5 is 63.5 and becomes 64, so a window of 0 to 63
        // refuses it.
        const long v = std::lroundf(level * 127.0f);
        if (v < select.velocityLow || v > select.velocityHigh) return false;
    }
    const std::uint32_t a = articulationOf(hit);
    const std::uint8_t mask = select.articulationMask;
    // Mode 0 takes only articulations that are not queued. With mask bits 1 and 2 set and bit 1
    // queued, class 2 is taken and class 1 refused; with an empty mask, classes above 7 pass too.
    if (select.layerMode == 0) {
        if (mask == 0) return a >= 8 || !bitSet(queuedArticulations, a);
        return a < 8 && bitSet(mask, a) && !bitSet(queuedArticulations, a);
    }
    // The other modes take only queued articulations, and each answers to one lane choice mode: 2
    // to 1, anything else to 2.
    const std::uint8_t wantedMode = select.layerMode == 2 ? 1 : 2;
    return a < 8 && (mask == 0 || bitSet(mask, a)) && bitSet(queuedArticulations, a) && layerChoiceMode == wantedMode;
}

void buildStackTriggers(LaneChainState& chain, LayerEngine& engine, const StackLayerSelect& select,
                        std::uint8_t layerChoiceMode, std::int64_t blockStart, std::int32_t frames) noexcept {
    // Reset before the instrument test, so a layer without one leaves an empty list and not the
    // previous layer's triggers.
    chain.layerTriggerCount = 0;
    if (engine.instrument == nullptr) return;
    const detect::HitEntry* hits = chain.blockHits;
    const std::int32_t count = hits == nullptr ? 0 : std::clamp(chain.blockHitCount, 0, 64);

    // Hits that go straight to this layer.
    chain.filteredCount = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        if (stackLayerTakes(hits[i].hit, select, chain.queuedArticulations, layerChoiceMode))
            chain.filtered[static_cast<std::size_t>(chain.filteredCount++)] = hits[i];
    }

    // The layer's own queue: what falls due in this block. Hits queued for a
    // kit the layer no longer plays go with it. Offsets in the queue are
    // relative to its block start, so a queue that lost step with the lane
    // starts this block afresh.
    HitQueue& queue = engine.hitQueue;
    adoptLayerInstrument(engine);
    if (queue.blockStart != blockStart) queue.beginBlock(blockStart);
    if (count == 0) queue.advance(blockStart + std::max(0, frames));
    const HitQueue::Collected due = queue.collectBlock(std::max(0, frames));
    // The next block's hand-overs release into a list relative to its start.
    const auto nextBlock = [&queue, blockStart, frames] { queue.beginBlock(blockStart + std::max(0, frames)); };

    const auto push = [&chain](const VoiceHit& v) {
        if (chain.layerTriggerCount >= kStackTriggers) {
            ++chain.stackTriggersDropped;
            return;
        }
        chain.layerTriggers[static_cast<std::size_t>(chain.layerTriggerCount++)] = v;
    };

    // Merges two lists that are each in offset order, a due entry going first on a tie: due 5, 20,
    // 40 and taken 20, 30 give 5, due 20, taken 20, 30, 40.
    std::int32_t d = 0;
    for (std::int32_t t = 0; t < chain.filteredCount; ++t) {
        const detect::HitEntry& taken = chain.filtered[static_cast<std::size_t>(t)];
        while (d < due.count && due.entries[d].offset <= taken.offset) push(voiceHitOf(due.entries[d++]));
        const std::int64_t p = blockStart + taken.offset;
        VoiceHit v = voiceHitOf(taken);
        const SampleChoice choice = chooseForHit(engine, v, p);
        std::int32_t sample = choice.sample;
        // A kit without a selection table plays the hit's own sample.
        if (sample == 0 && engine.instrument->selection == nullptr) sample = v.sample;
        // Sample numbers start at 1, so 0 means nothing was chosen. Only this hit is skipped; the
        // due entries before it are already in the list.
        if (sample < 1 || sample > engine.instrument->sampleCount) continue;
        v.sample = sample;
        v.hitPosition = p;
        // A direct hit starts on the whole sample p, so the lateness and fraction copied from the
        // record are cleared. Due entries keep theirs.
        v.lateBy = 0;
        v.subSampleOffset = 0.0f;
        push(v);
    }
    while (d < due.count) push(voiceHitOf(due.entries[d++]));
    // Moves the queue on only after the last read of due.entries, which may lie in the queue's own
    // storage.
    nextBlock();
}

}  // namespace kv6::render
