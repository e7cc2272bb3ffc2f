/*
 * Turns hits into playing voices and gives back what finished voices held. sampleVoices walks a
 * block in segments cut at hit and choke offsets; at a cut it calls triggerHit, which picks the
 * samples, reserves stretchers, fills voice slots and asks for streamed tails. Voice slots,
 * stretchers, groups and stream handles are tied together by slot number in the engine, so a slot
 * that is stopped or reused must give up all of them through the helpers here. Levels that arrive
 * after their hit are matched to the recorded voices at the block's end.
 */
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/stream/RenderWorker.h"
#include "audio/voices/LayerChoice.h"
#include "audio/voices/LayerEngine.h"
#include "audio/voices/VoiceSeed.h"
#include "audio/voices/VoiceSilence.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

namespace {

// One planned start of a hit: slot 0 is the main sample, 1 to 12 a linked column. While linked
// samples are being ranked, gain holds gain times mix; afterwards it holds the plain gain again.
struct VoiceStart {
    std::int32_t sample = 0;
    float gain = 0.0f;
    std::int32_t slot = 0;
};

// Sample numbers count from 1, so sample 1 reads element 0. Zero, negative and too large numbers
// give 0, which the caller reads as having no reference for that sample.
inline float valueAt(const std::vector<float>& v, std::int32_t sample) noexcept
{
    return sample >= 1 && static_cast<std::size_t>(sample) <= v.size() ? v[static_cast<std::size_t>(sample - 1)] : 0.0f;
}

// Checks the declared count and the real vector size, because a passing number is used directly as
// samples[t - 1].
inline bool validSample(const VoiceInstrument& inst, std::int32_t t) noexcept
{
    return t >= 1 && t <= inst.sampleCount && static_cast<std::size_t>(t) <= inst.samples.size();
}

// Slot 0 has its own mix. The clamp keeps the array index within 0 to 11 whatever slot number
// comes in.
inline float mixOf(const SampleVoiceSettings& s, std::int32_t slot) noexcept
{
    return slot == 0 ? s.mainMix : s.slotMix[static_cast<std::size_t>(std::clamp(slot, 1, 12) - 1)];
}

// The envelope factor of a voice at its current frame (1 without an envelope).
float envelopeFactor(const SampleVoice& v) noexcept
{
    if (v.envelopeOn == 0)
        return 1.0f;
    const std::int64_t t = v.framesRendered;
    // With attackEnd 4 and slope 0.25, frames 0 to 3 give 0.25, 0.5, 0.75 and 1, so the hold
    // begins without a step.
    if (t < v.attackEnd)
        return static_cast<float>(t + 1) * v.attackSlope;
    if (t < v.holdEnd)
        return 1.0f;
    // Reaches exactly 0 on the last frame: with holdEnd 4, envelopeEnd 8 and slope 0.25, frame 4
    // gives 0.75 and frame 7 gives 0. Past the end the value turns negative, which is why the
    // loudness comparison in findVoiceSlot takes the absolute value.
    return static_cast<float>(v.envelopeEnd - 1 - t) * v.decaySlope;
}

// The target is tested too, so a voice at zero that is about to rise does not count as silent and
// cannot be taken as a spare.
inline bool silent(const SampleVoice& v) noexcept
{
    return v.gainB == 0.0f && v.gainBTarget == 0.0f;
}

// Removes slot i from its group; a group left with one member dissolves.
void leaveGroup(LayerEngine& engine, std::int32_t i) noexcept
{
    const std::int32_t g = engine.groupBySlot[static_cast<std::size_t>(i)];
    if (g < 0)
        return;
    // Cleared before the group index is checked, so the slot stops pointing at a group even when
    // that index is out of range.
    engine.groupBySlot[static_cast<std::size_t>(i)] = -1;
    if (static_cast<std::size_t>(g) >= engine.groups.size())
        return;
    VoiceGroup& group = engine.groups[static_cast<std::size_t>(g)];
    // Compacts the member list in place and keeps its order. With members 3 and 7, removing 3
    // leaves only 7; slot 7 is then ungrouped as well, and the count of 0 marks the group as free
    // for triggerHit to take.
    std::int32_t kept = 0;
    for (std::int32_t m = 0; m < std::min(group.memberCount, 8); ++m) {
        if (group.members[static_cast<std::size_t>(m)] != i)
            group.members[static_cast<std::size_t>(kept++)] = group.members[static_cast<std::size_t>(m)];
    }
    group.memberCount = std::max(0, kept);
    if (group.memberCount == 1) {
        const std::int16_t last = group.members[0];
        if (last >= 0 && last < kVoiceSlots)
            engine.groupBySlot[static_cast<std::size_t>(last)] = -1;
        group.memberCount = 0;
    }
}

// Leaves the group first, so no group still lists the slot once its stretcher is back on the free
// list. The pointer is a reference into the slot table, so setting it to null keeps the slot from
// handing the same stretcher back again.
void dropStretcher(LayerEngine& engine, std::int32_t i) noexcept
{
    VoiceStretcher*& s = engine.stretcherBySlot[static_cast<std::size_t>(i)];
    if (s == nullptr)
        return;
    leaveGroup(engine, i);
    engine.returnStretcher(s);
    s = nullptr;
}

// Looks for an inactive slot, then for a silent voice to replace, and last, only for an audible
// start, for the quietest voice. It returns -1 when a silent start finds neither of the first two.
// It only picks the slot: the caller must still release the stretcher and stream handle the
// replaced voice held.
std::int32_t findVoiceSlot(LayerEngine& engine, bool audible) noexcept
{
    std::int32_t chosen = -1;
    for (std::int32_t k = 0; k < kVoiceSlots && chosen < 0; ++k) {
        if (engine.voices[static_cast<std::size_t>(k)].active == 0)
            chosen = k;
    }
    if (chosen < 0) {
        for (std::int32_t k = 0; k < kVoiceSlots && chosen < 0; ++k) {
            if (silent(engine.voices[static_cast<std::size_t>(k)]))
                chosen = k;
        }
        if (chosen >= 0)
            ++engine.voicesStolen;
    }
    if (chosen < 0 && audible) {
        float quietest = 0.0f;
        std::int64_t longest = 0;
        for (std::int32_t k = 0; k < kVoiceSlots; ++k) {
            const SampleVoice& v = engine.voices[static_cast<std::size_t>(k)];
            float loud = v.gainA * v.releaseLevel;
            if (v.gainB != 1.0f)
                loud *= v.gainB;
            loud = std::abs(loud * envelopeFactor(v));
            // At equal loudness the voice that has played longer gives way. The first voice is
            // taken unconditionally, so this pass always finds a slot.
            if (chosen < 0 || loud < quietest || (loud == quietest && v.framesRendered > longest)) {
                chosen = k;
                quietest = loud;
                longest = v.framesRendered;
            }
        }
        ++engine.voicesStolen;
    }
    // Keeps voiceSlotCount one past the highest slot handed out here. Rendering and reclaiming
    // scan only that far, so a slot beyond it would be neither heard nor given back.
    if (chosen >= engine.voiceSlotCount)
        engine.voiceSlotCount = chosen + 1;
    return chosen;
}

// Moves a slot from its earlier voice's stream to a new one for sample t. The old handle is
// released even when the new sample needs no stream, so a reused slot never keeps reading the
// wrong tail. On failure the handle stays at -1 and only the counters show it.
void requestTail(LayerEngine& engine, std::int32_t slot, const VoiceInstrument& inst, std::int32_t t,
                 const VoiceSampleData& data) noexcept
{
    StreamHandle& handle = engine.streamHandleBySlot[static_cast<std::size_t>(slot)];
    if (handle.entry != -1) {
        if (engine.streamPool != nullptr)
            releaseVoice(*engine.streamPool, handle.entry);
        handle = {-1, 0};
    }
    // A head that covers the whole output length leaves nothing to stream, and that case does not
    // count as a request.
    if (engine.streamPool == nullptr || data.headLength >= data.outputLength || inst.tailSource == nullptr)
        return;
    RenderWorkerContext& pool = *engine.streamPool;
    ++engine.streamRequests;
    purgeExpiredEvents(pool);
    const std::int32_t index = acquireStreamEntry(pool);
    if (index < 0) {
        pool.acquireFailures.fetch_add(1, std::memory_order_relaxed);
        ++engine.streamRequestFailures;
        return;
    }
    if (!requestStream(pool, inst.tailSource, static_cast<std::uint32_t>(t - 1), index)) {
        freeVoice(pool, index);  // never handed to the worker: free at once
        ++engine.streamRequestFailures;
        return;
    }
    handle = {index, static_cast<std::uint32_t>(pool.entries[static_cast<std::size_t>(index)]->generation.load())};
}

// The sample log, level monitor and trigger log of a hit's first start.
void logMainStart(LayerEngine& engine, const VoiceHit& hit, std::int64_t P, std::int32_t t, float finalGain) noexcept
{
    SampleLog& samples = engine.sampleLog;
    if (samples.enabled.load(std::memory_order_acquire) & 1) {
        const std::uint64_t w = samples.writeCount.load(std::memory_order_relaxed);
        // The unsigned difference is the number of unread entries, and a full log drops the new
        // one. With 70 written and 6 read, 64 are unread and the entry is dropped; with 7 read it
        // goes into element 70 mod 64 = 6, which has been copied. The acquire load pairs with the
        // reader's advance, and the release store below publishes the entry only once it is
        // filled.
        if (w - samples.readCount.load(std::memory_order_acquire) < samples.entries.size()) {
            samples.entries[w % samples.entries.size()] = {t, P};
            samples.writeCount.store(w + 1, std::memory_order_release);
        }
    }
    LevelMonitor& monitor = engine.levelMonitor;
    // A level that is not finite is left out, because clamp would pass NaN straight through to the
    // reader.
    if ((monitor.enabled.load(std::memory_order_relaxed) & 1) && std::isfinite(hit.levelClamped)) {
        const std::uint64_t sequence = ++monitor.sequence;  // advances even when the record drops
        const VoiceInstrument* inst = engine.instrument;
        const std::int32_t tag = inst != nullptr && t >= 1 && static_cast<std::size_t>(t) <= inst->sampleTags.size()
                                     ? inst->sampleTags[static_cast<std::size_t>(t - 1)]
                                     : 0;
        appendLevelEntry(monitor, {std::clamp(hit.levelClamped, 0.0f, 1.0f), P, sequence, tag, t});
    }
    if (hit.hostPosition >= 0) {
        TriggerLogRecord r{};
        // Moves the hit's host position by the distance between the hit and its actual start: host
        // position 10000, hit at 500 and start at 620 give 10120.
        r.hostStart = hit.hostPosition + P - hit.hitPosition;
        r.sample = t;
        r.subSample = hit.subSampleOffset;
        r.finalGain = finalGain;
        r.lateBy = hit.lateBy;
        r.hostPosition = hit.hostPosition;
        r.layerGeneration = engine.layerGeneration;
        r.levelClamped = hit.levelClamped;
        r.sourceKind = hit.sourceKind;
        r.levelMeasured = hit.levelMeasured;
        r.level = hit.level;
        r.rawLevel = hit.rawLevel;
        appendTriggerRecord(engine.triggerLog, r);
    }
}

}  // namespace

void commitTriggerTrace(TriggerTrace& trace, std::uint8_t flag) noexcept
{
    if (trace.enabled == 0)
        return;
    if (flag != 0)
        ++trace.flaggedCount;
    for (std::size_t j = 0; j < trace.current.entries.size(); ++j) {
        const std::uint8_t c = trace.current.entries[j].outcome;
        // Started voices, outcome 7, land in element 0 through the modulo, and codes 1 to 6 keep
        // their own number. Absent slots, code 0, are not counted, so they cannot mix with the
        // started ones.
        if (c >= 1 && c <= 7)
            ++trace.stats[j].outcomes[c % 7];
    }
    // Both indexes only grow, so their difference is the fill level. With 40 written and readIndex
    // 8 the ring is full: the oldest record sits in element 8, which is also 40 mod 32, so
    // readIndex must move on before that element is overwritten.
    if (trace.writeIndex - trace.readIndex == kTraceHistory) {
        ++trace.readIndex;
        ++trace.droppedTotal;
        ++trace.droppedSinceDrain;
    }
    trace.history[trace.writeIndex % kTraceHistory] = trace.current;
    ++trace.writeIndex;
}

std::uint32_t voiceSeed(std::int32_t sample, std::int64_t position) noexcept
{
    // The casts make negative samples and long positions wrap instead of overflowing. Only the low
    // 32 bits of the position count, so the same hit at the same place gets the same seed in every
    // render. Sample 1 at position 0 gives 2654435762, which the modulo below turns into
    // 506952115.
    const std::uint32_t x = static_cast<std::uint32_t>(sample) * 0x9E3779B1u +
                            static_cast<std::uint32_t>(position) * 40503u + 1u;
    const std::uint32_t s = x % 0x7FFFFFFFu;
    return s == 0 ? 1u : s;
}

// Refuses to grow the list beyond the capacity reserved in setUpRenderState, so push_back never
// allocates on the audio thread. Null is ignored, and callers need not test for it.
void LayerEngine::returnStretcher(VoiceStretcher* stretcher) noexcept
{
    if (stretcher != nullptr && freeStretchers.size() < freeStretchers.capacity())
        freeStretchers.push_back(stretcher);
}

// Builds the whole stretcher pool and everything sized by it. It allocates and destroys engines,
// so it must not run while the audio thread uses this layer.
void LayerEngine::setUpRenderState(const StretcherConfig& config)
{
    prepareKernelTables();
    while (!stretchers.empty())
        stretchers.pop_back();  // last first
    // The free list and the slot table hold plain pointers to the stretchers just destroyed, so
    // both are emptied before new ones are made.
    freeStretchers.clear();
    stretcherBySlot.fill(nullptr);
    const float rate = config.sampleRate > 0.0f ? config.sampleRate : 44100.0f;
    const std::int32_t maxBlock = std::max(1, config.maxHostBlock);
    const auto count = static_cast<std::size_t>(std::max(0, config.count));
    // This capacity is also the limit returnStretcher tests against, so it has to cover each
    // stretcher in the pool.
    freeStretchers.reserve(count);
    std::int32_t margin = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto st = std::make_unique<VoiceStretcher>();
        st->engine = std::make_unique<dsp::StretchEngine>();
        const int block = std::max(256, static_cast<int>(config.frameSeconds * rate));
        const int hop = std::max(64, static_cast<int>(config.hopSeconds * rate));
        if (st->engine->setUp(2, block, hop) == dsp::StretchSetUpResult::ok) {
            st->engine->prepareVoiceBuffers(maxBlock);
            st->engine->reset();
            st->engine->quietSamples = 0;
            // Keeps the largest input need of the engines that were set up, because the windows
            // prepared at the end are shared and have to fit the most demanding one.
            margin = std::max(margin, st->engine->inputCapacity);
        }
        freeStretchers.push_back(st.get());
        stretchers.push_back(std::move(st));
    }
    // A group needs two stretchers, so half the stretchers bound the groups that can play.
    groupCapacity = static_cast<std::int32_t>(count / 2);
    groups.assign(count / 2, VoiceGroup{});
    groupBySlot.fill(-1);
    groupedThisBlock.fill(0);
    if (count > 0)
        margin += 4 * std::max(0, settings.leadIn) + 8;
    prepareWindows(maxBlock, margin);
}

// Notices an instrument change and stops whatever the old instrument was playing. It returns true
// only when an earlier instrument was replaced, not when the first one arrives; sampleVoices then
// ignores that block's hits.
bool LayerEngine::resync() noexcept
{
    if (rememberedInstrument == instrument)
        return false;
    const bool replaced = rememberedInstrument != nullptr;
    rememberedInstrument = instrument;
    if (replaced) {
        // The fade starts from the last pair that was output, so the cut voices do not leave a
        // jump. It lasts 5 ms, 220 frames at 44100 Hz, and sampleVoices adds it to the following
        // output.
        tailFrom[0] = lastOutput[0];
        tailFrom[1] = lastOutput[1];
        tailLength = tailLeft = std::max(1, static_cast<std::int32_t>(sampleRate * 0.005f));
    }
    for (auto& v : voices)
        v.active = 0;
    // Has to follow the loop that clears active, since only inactive slots give up their
    // stretchers and streams.
    reclaimFinishedVoices(*this);
    chokeCount = 0;
    // Recorded voice sets name slots whose voices have just stopped, and waiting level updates
    // belong to those hits, so both are emptied together.
    for (auto& set : hitVoiceSets)
        set.used = 0;
    for (auto& update : levelUpdates)
        update.used = 0;
    return replaced;
}

// Collects what inactive voices still hold. Ending a voice therefore only needs active set to 0;
// its stretcher and stream come back at the next call. Stretchers are handled before the pool test
// because they exist without streaming too.
void reclaimFinishedVoices(LayerEngine& engine) noexcept
{
    const std::int32_t count = std::min(engine.voiceSlotCount, kVoiceSlots);
    for (std::int32_t i = 0; i < count; ++i) {
        if (engine.stretcherBySlot[static_cast<std::size_t>(i)] != nullptr &&
            engine.voices[static_cast<std::size_t>(i)].active == 0)
            dropStretcher(engine, i);
    }
    if (engine.streamPool == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        StreamHandle& h = engine.streamHandleBySlot[static_cast<std::size_t>(i)];
        if (h.entry != -1 && engine.voices[static_cast<std::size_t>(i)].active == 0) {
            releaseVoice(*engine.streamPool, h.entry);
            h = {-1, 0};
        }
    }
}

void stopLayerVoices(LayerEngine& engine) noexcept
{
    for (SampleVoice& v : engine.voices)
        v.active = 0;
    reclaimFinishedVoices(engine);
    engine.chokeCount = 0;
    for (HitVoiceSet& set : engine.hitVoiceSets)
        set.used = 0;
    for (LevelUpdate& update : engine.levelUpdates)
        update.used = 0;
    // Ends a running instrument fade, and with the last output pair at zero a later instrument
    // change fades from silence instead of repeating an old value.
    engine.tailLeft = 0;
    engine.tailLength = 0;
    engine.lastOutput[0] = engine.lastOutput[1] = 0.0f;
}

void silenceLayerVoices(LayerEngine& engine) noexcept
{
    stopLayerVoices(engine);
    // Hits produced ahead of a playback that stopped would sound late at the next start.
    engine.hitQueue.clear();
    if (engine.production != nullptr)
        engine.production->reset();
}

// Starts the voices of one hit at its exact frame. It works in stages: choose the sample, list up
// to eight starts, reserve stretchers for all of them, fill one slot per start, then group the
// stretched ones. Without an instrument nothing happens or is counted; an invalid main sample
// drops the whole hit, linked samples included.
void triggerHit(LayerEngine& engine, const VoiceHit& hit, std::int64_t blockStart) noexcept
{
    const VoiceInstrument* instPtr = engine.instrument;
    if (instPtr == nullptr)
        return;
    const VoiceInstrument& inst = *instPtr;
    const SampleVoiceSettings& set = engine.settings;
    const std::int64_t P = blockStart + hit.offset;
    // A kit with a selection table chooses layer and sample; otherwise the hit brings its own.
    const std::int32_t s = inst.selection != nullptr ? chooseForHit(engine, hit, P).sample : hit.sample;
    TriggerTrace& trace = engine.trace;
    const bool traced = trace.enabled != 0;
    if (traced) {
        trace.current = TraceRecord{};
        TraceRecord& c = trace.current;
        c.sequence = ++trace.sequence;
        c.layerGeneration = engine.layerGeneration;
        c.position = P;
        c.hitPosition = hit.hitPosition;
        c.hostPosition = hit.hostPosition;
        c.sample = s;
        c.sourceKind = hit.sourceKind;
        c.ownGains = set.useKitGains == 0 ? 1 : 0;
    }
    if (!validSample(inst, s)) {
        ++engine.startsDropped;
        if (traced) {
            trace.current.entries[0].sample = s;
            trace.current.entries[0].outcome = 3;
            commitTriggerTrace(trace, 1);
        }
        return;
    }
    ++engine.hitsTriggered;

    // Gains of the slots and the start list: the main sample, then the loudest linked ones.
    std::array<float, 13> g{};
    for (std::size_t j = 1; j <= 12; ++j)
        g[j] = set.useKitGains != 0 ? inst.kitSlotGains[j - 1] : set.slotGains[j - 1];
    // The kit's main gain multiplies the layer's own, while for linked slots the kit's gains
    // replace the layer's. Element 0 of g stays 0 and is not used for the main sample.
    const float g0 = set.useKitGains != 0 ? set.mainGain * inst.kitMainGain : set.mainGain;
    VoiceStart starts[8];
    std::int32_t count = 0;
    starts[count++] = {s, g0, 0};
    const std::int32_t columns = std::min(inst.slotColumns, 12);
    // The whole row of sample s must lie inside slotCells. Checking the real column count here
    // lets the lambda below index without a test of its own.
    const bool linked = columns >= 1 && s <= inst.slotRows &&
                        static_cast<std::size_t>(s) * static_cast<std::size_t>(inst.slotColumns) <= inst.slotCells.size();
    // Rows are as wide as the table's real column count, not the count capped at 12. With 16
    // columns, sample 3 and slot 2 read element 2 x 16 + 1 = 33.
    const auto cell = [&](std::int32_t j) {
        return inst.slotCells[static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(inst.slotColumns) +
                              static_cast<std::size_t>(j - 1)];
    };
    if (linked) {
        for (std::int32_t j = 1; j <= columns; ++j) {
            const std::int32_t c = cell(j);
            const float q = g[static_cast<std::size_t>(j)] * set.slotMix[static_cast<std::size_t>(j - 1)];
            // Written as a negated comparison so that a NaN product is skipped as well. A negative
            // cell passes here and is later counted as a dropped start.
            if (c == 0 || !(q > 0.0f))
                continue;
            if (count < 8) {
                starts[count++] = {c, q, j};
                continue;
            }
            // With all eight places taken, the quietest linked start gives way, but only to a
            // strictly louder one. If the least is 0.2, a slot at 0.3 replaces it and another at
            // 0.2 does not. The search begins at 1, so the main sample is never pushed out.
            std::int32_t minimum = -1;  // the candidate
            float least = q;
            for (std::int32_t k = 1; k < 8; ++k) {
                if (starts[k].gain < least) {
                    least = starts[k].gain;
                    minimum = k;
                }
            }
            if (minimum >= 1)
                starts[minimum] = {c, q, j};
        }
        // Ranking used gain times mix, but the mix is applied again when the voice is built. A
        // slot with gain 0.8 and mix 0.5 ranks as 0.4 and goes back to 0.8 here; otherwise its mix
        // would count twice.
        for (std::int32_t k = 1; k < count; ++k)
            starts[k].gain = g[static_cast<std::size_t>(starts[k].slot)];
        // Places left over go to linked samples whose mix is exactly 0, which start as silent
        // voices. The first loop skipped them, since their product is 0, so no slot is listed
        // twice.
        for (std::int32_t j = 1; j <= columns && count < 8; ++j) {
            const std::int32_t c = cell(j);
            if (c > 0 && g[static_cast<std::size_t>(j)] > 0.0f && set.slotMix[static_cast<std::size_t>(j - 1)] == 0.0f)
                starts[count++] = {c, g[static_cast<std::size_t>(j)], j};
        }
    }

    if (traced) {
        TraceSlotEntry& e0 = trace.current.entries[0];
        e0.sample = s;
        e0.kitGain = inst.kitMainGain;
        e0.gain = g0;
        e0.mix = set.mainMix;
        e0.outcome = 4;
        for (std::int32_t j = 1; j <= 5; ++j) {
            TraceSlotEntry& te = trace.current.entries[static_cast<std::size_t>(j)];
            if (!linked || j > columns)
                continue;  // the instrument has fewer columns: outcome 0
            const std::int32_t c = cell(j);
            te.sample = c;
            te.kitGain = inst.kitSlotGains[static_cast<std::size_t>(j - 1)];
            te.gain = g[static_cast<std::size_t>(j)];
            te.mix = set.slotMix[static_cast<std::size_t>(j - 1)];
            // A provisional result. The start loop below overwrites it for the starts it reaches,
            // while a candidate that lost its place to louder slots keeps 4.
            te.outcome = c == 0 ? 1 : (c < 0 || c > inst.sampleCount) ? 3 : (te.gain > 0.0f ? 4 : 2);
        }
    }

    // Default envelope in frames.
    const double r = static_cast<double>(engine.sampleRate) * 0.001;
    // An attack of -1 means the voice gets no envelope; 0 means an envelope that begins at full
    // level.
    std::int32_t attack = -1;
    std::int32_t hold = 0;
    std::int32_t decay = 0;
    if (set.envelopeOff == 0 && set.attackMs >= 0.0f) {
        attack = static_cast<std::int32_t>(set.attackMs * r + 0.5);
        hold = static_cast<std::int32_t>(std::max(0.0f, set.holdMs) * r + 0.5);
        // At least one frame, because the decay slope is one divided by this length.
        decay = std::max(1, static_cast<std::int32_t>(std::max(0.0f, set.decayMs) * r + 0.5));
    }

    HitVoiceSet* voiceSet = nullptr;
    // The set remembers which voices this hit started and with what levels, so that
    // applyLevelUpdates can correct them later. Eight sets are used in turn, and a ninth hit
    // overwrites the oldest.
    if (hit.sourceKind == 3 && (engine.isStackLayer == 1 || engine.onsetAlgorithm == 1)) {
        voiceSet = &engine.hitVoiceSets[static_cast<std::size_t>(engine.hitVoiceSetNext & 7)];
        engine.hitVoiceSetNext = (engine.hitVoiceSetNext + 1) % 8;
        *voiceSet = HitVoiceSet{};
        voiceSet->used = 1;
        voiceSet->hitPosition = hit.hitPosition;
        voiceSet->position = P;
        voiceSet->level = hit.level;
        // Uses the same limits as the exponent gain below, so a later correction divides out
        // exactly the level that was applied.
        voiceSet->levelClamped = std::clamp(hit.levelClamped, 0.02f, 1.0f);
        voiceSet->curveAmount = set.curveAmount;
        voiceSet->curveOn = set.curveOn;
    }

    const double step = set.playStep;
    // Without a time rate of its own the layer plays at its pitch step, and no stretcher is
    // needed. Only when the two differ must length and pitch be handled apart.
    const double rate = set.timeRate > 0.0 ? set.timeRate : step;
    const bool wantsStretcher = rate > 0.0 && rate != step;

    // Stretchers for the whole hit at once (silent voices give theirs up first).
    VoiceStretcher* lent[8] = {};
    bool refused[8] = {};
    bool shortage = false;
    if (wantsStretcher) {
        std::int32_t needed = 0;
        for (std::int32_t k = 0; k < count; ++k) {
            if (validSample(inst, starts[k].sample) && (starts[k].slot == 0 || mixOf(set, starts[k].slot) != 0.0f))
                ++needed;
        }
        // Stops as soon as enough stretchers are free, so no more silent voices end than this hit
        // needs. Their stream handles go back here as well, since the slot is inactive from now
        // on.
        for (std::int32_t k = 0; k < kVoiceSlots && static_cast<std::int32_t>(engine.freeStretchers.size()) < needed; ++k) {
            SampleVoice& v = engine.voices[static_cast<std::size_t>(k)];
            if (engine.stretcherBySlot[static_cast<std::size_t>(k)] != nullptr && v.active != 0 && silent(v)) {
                v.active = 0;
                dropStretcher(engine, k);
                StreamHandle& h = engine.streamHandleBySlot[static_cast<std::size_t>(k)];
                if (h.entry != -1 && engine.streamPool != nullptr) {
                    releaseVoice(*engine.streamPool, h.entry);
                    h = {-1, 0};
                }
            }
        }
        // All or nothing: if the audible starts cannot all be served, none gets a stretcher and
        // the whole hit plays at its pitch step, so its voices stay in time with one another.
        if (static_cast<std::int32_t>(engine.freeStretchers.size()) < needed) {
            shortage = true;
        } else {
            const auto take = [&]() -> VoiceStretcher* {
                if (engine.freeStretchers.empty())
                    return nullptr;
                VoiceStretcher* st = engine.freeStretchers.back();
                engine.freeStretchers.pop_back();
                return st;
            };
            for (std::int32_t k = 0; k < count; ++k) {
                if (validSample(inst, starts[k].sample) && (starts[k].slot == 0 || mixOf(set, starts[k].slot) != 0.0f))
                    lent[k] = take();
            }
            // Silent starts take what the audible ones left. One that finds nothing is refused and
            // not started, because it would run at a different speed from the rest of its hit.
            for (std::int32_t k = 0; k < count; ++k) {
                if (validSample(inst, starts[k].sample) && lent[k] == nullptr) {
                    lent[k] = take();
                    refused[k] = lent[k] == nullptr;
                }
            }
        }
    }

    std::int32_t stretchSlots[8];
    std::int32_t stretchCount = 0;
    float mainGain = 0.0f;
    for (std::int32_t k = 0; k < count; ++k) {
        const VoiceStart e = starts[k];
        TraceSlotEntry* te =
            traced && e.slot <= 5 ? &trace.current.entries[static_cast<std::size_t>(e.slot)] : nullptr;
        if (!validSample(inst, e.sample)) {
            ++engine.startsDropped;
            if (te != nullptr)
                te->outcome = 3;
            continue;
        }
        if (refused[k]) {
            if (te != nullptr)
                te->outcome = 5;
            continue;
        }
        const std::int32_t t = e.sample;
        const VoiceSampleData& data = inst.samples[static_cast<std::size_t>(t - 1)];
        const float m = valueAt(inst.measuredReference, t);
        const float p = valueAt(inst.peakReference, t);
        float v = hit.level;
        float R = 1.0f;
        // A measured level is set against the sample's measured reference. Without one, the raw
        // level is set against the peak reference, and 1 stands in when that is not positive, so
        // the division below never meets zero.
        if (hit.levelMeasured == 1 && m > 0.0f) {
            R = m;
        } else {
            v = hit.levelMeasured == 1 ? hit.rawLevel : hit.level;
            R = p > 0.0f ? p : 1.0f;
        }
        float a = e.gain * set.layerGain;
        // The curve amount blends a fixed half with the level. Amount 0.6, level 0.8 and reference
        // 1 give 0.2 + 0.48 = 0.68, while amount 0 gives 0.5 at any level. The reference takes
        // part only while the curve is on.
        if (set.curveOn == 1)
            a = a * ((1.0f - set.curveAmount) / 2.0f + set.curveAmount * v) / R;
        // The sign flips only when the two flags differ, so the layer setting and the engine bit
        // cancel when both are set.
        if (set.invertPolarity != engine.polarityBit)
            a = -a;
        // The exponent is relative to slot 0, so the main sample always gets 0 and level only
        // shifts the balance of the linked slots. Exponents of 1.0 against 0.5 give 0.5, and a
        // level of 0.25 then halves the gain. Slots above 5 share the last entry.
        const float x = std::max(-2.15f, set.levelExponents[static_cast<std::size_t>(std::min(e.slot, 5))] -
                                             set.levelExponents[0]);
        if (x != 0.0f)
            a *= std::pow(std::clamp(hit.levelClamped, 0.02f, 1.0f), x);
        const float u = mixOf(set, e.slot);

        double voiceRate = rate;
        VoiceStretcher* stretcher = lent[k];
        if (wantsStretcher && shortage) {
            voiceRate = step;
            ++engine.stretcherShortages;
        }

        const double f = hit.subSampleOffset;
        // A late voice skips the frames it should already have played. Ten frames late with a
        // fraction of 0.25 starts at 9.75; a punctual one starts at -0.25, just ahead of the first
        // frame.
        const double position = hit.lateBy >= 1 ? static_cast<double>(hit.lateBy) - f : -f;
        // A late voice that starts inside its sample's sound fades in rather
        // than jump into it; the frames before the lead are quieter than its
        // attack's start, so skipping only those makes no step to hide.
        const bool intoSound = hit.lateBy >= 1 && hit.lateBy > sampleLead(engine.handover, t);
        const std::int32_t fadeIn = intoSound ? set.lateFadeIn : 0;

        const double L0 = static_cast<double>(data.outputLength - std::max(0, hit.lateBy));
        const double d = step > 0.0 ? step : 1.0;
        const double z = voiceRate > 0.0 ? voiceRate : d;
        std::int64_t limit = 0;
        if (stretcher != nullptr) {
            // A stretched voice plays its lead-in at the pitch step and only the rest at the
            // stretched rate. With 1000 frames left, step 1, lead-in 200, rate 0.5 and padding 64,
            // the limit is 200 + 1600 + 64 = 1864.
            const double kk = std::min(L0 / d, static_cast<double>(set.leadIn));
            limit = static_cast<std::int64_t>(kk) + static_cast<std::int64_t>(std::ceil((L0 - d * kk) / z)) +
                    set.lengthPadding;
        } else {
            limit = static_cast<std::int64_t>(std::ceil(L0 / z)) + set.lengthPadding;
        }
        // A hit later than its sample is long leaves a negative remainder. Raising the limit to 1
        // keeps the voice active for one frame; a punctual voice with a limit below 1 starts
        // inactive.
        if (hit.lateBy >= 1 && limit < 1)
            limit = 1;

        // A slot's own envelope applies only while envelopes are on.
        std::int32_t va = attack;
        std::int32_t vh = hold;
        std::int32_t vd = decay;
        const auto j5 = static_cast<std::size_t>(std::min(e.slot, 5));
        // A negative slot attack means the slot has no envelope of its own and keeps the layer's.
        // Slots above 5 share the last entry.
        if (set.envelopeOff == 0 && set.slotAttackMs[j5] >= 0.0f) {
            va = std::max(0, static_cast<std::int32_t>(set.slotAttackMs[j5] * r + 0.5));
            vh = static_cast<std::int32_t>(std::max(0.0f, set.slotHoldMs[j5]) * r + 0.5);
            vd = std::max(1, static_cast<std::int32_t>(std::max(0.0f, set.slotDecayMs[j5]) * r + 0.5));
        }

        const float finalGain = a * u;
        if (te != nullptr) {
            te->sampleFrames = data.outputLength;
            te->headFrames = data.headLength;
            te->streams = data.headLength < data.outputLength ? 1 : 0;
            te->step = step;
            te->rate = rate;
            te->rateUsed = voiceRate;
            te->finalGain = finalGain;
            te->lengthLimit = limit;
            te->startPosition = position;
            te->attack = va;
            te->hold = vh;
            te->decay = vd;
            te->stretched = stretcher != nullptr ? 1 : 0;
        }

        // Only the main sample or an audible mix may push out a sounding voice. A silent start has
        // to make do with an inactive or silent slot.
        const std::int32_t slot = findVoiceSlot(engine, e.slot == 0 || u > 0.0f);
        if (slot < 0) {
            engine.returnStretcher(stretcher);
            if (te != nullptr)
                te->outcome = 6;
            continue;
        }
        if (te != nullptr) {
            te->outcome = 7;
            te->voice = slot;
        }
        SampleVoice& voice = engine.voices[static_cast<std::size_t>(slot)];
        voice = SampleVoice{};
        voice.sample = t;
        voice.startedAt = P;
        voice.lengthLimit = limit;
        voice.sampleFrames = data.outputLength;
        voice.gainA = a;
        voice.initialStep = step;
        voice.startPosition = position;
        voice.cursor = {position, step, set.readQuality};
        voice.readQuality = set.readQuality;
        voice.attackLength = va;
        voice.holdLength = vh;
        voice.decayLength = vd;
        voice.stretchRate = voiceRate;
        voice.leadInLength = set.leadIn;
        voice.crossfadeLength = set.crossfade;
        voice.fadeInLength = fadeIn;
        voice.fadeInLeft = std::max(0, fadeIn);
        voice.slot = e.slot;
        voice.mixGain = u;
        // Current value and target start equal, so the mix does not ramp in. A negative or
        // non-finite mix becomes 0, while mixGain keeps the value as it was set.
        voice.gainB = voice.gainBTarget = (std::isfinite(u) && u > 0.0f) ? u : 0.0f;
        voice.gainATarget = 0.0f;
        voice.active = limit >= 1 ? 1 : 0;
        if (va >= 0) {
            voice.envelopeOn = 1;
            voice.attackEnd = va;
            // The end points are cumulative: attack 100, hold 50 and decay 200 give 100, 150 and
            // 350. They count rendered frames, as envelopeFactor reads them.
            voice.holdEnd = va + std::max(0, vh);
            voice.envelopeEnd = voice.holdEnd + std::max(1, vd);
            // With no attack the rising branch is never reached, so 0 only avoids dividing by
            // zero.
            voice.attackSlope = va == 0 ? 0.0f : 1.0f / static_cast<float>(va);
            voice.decaySlope = 1.0f / static_cast<float>(std::max(1, vd));
        }
        voice.crossfadeLeft = 0;
        engine.voiceLayerBySlot[static_cast<std::size_t>(slot)] = static_cast<std::int8_t>(hit.voiceLayer);

        // A stolen slot gives back the earlier voice's stretcher and group place.
        dropStretcher(engine, slot);
        // The slot may have been taken from a voice started earlier in this same loop. Its entry
        // is removed, or the slot could end up twice in one group.
        for (std::int32_t q = 0; q < stretchCount; ++q) {
            if (stretchSlots[q] == slot) {
                std::copy(stretchSlots + q + 1, stretchSlots + stretchCount, stretchSlots + q);
                --stretchCount;
                break;
            }
        }

        if (stretcher != nullptr) {
            stretcher->pitchFactor = step > 0.0 ? step : 1.0;
            // The step sets the pitch and the voice rate sets how fast the sample is walked
            // through, capped at 4.
            stretcher->seekRate = voiceRate > 0.0 ? std::min(voiceRate, 4.0) : 1.0;
            if (stretcher->engine != nullptr) {
                stretcher->engine->reset();
                // The seed depends only on sample and position, so the stretched sound repeats
                // from one render to the next.
                stretcher->engine->setSeed(voiceSeed(t, P));
                stretcher->engine->setPitchRatio(static_cast<float>(stretcher->pitchFactor));
            }
            voice.stretcher = stretcher;
            engine.stretcherBySlot[static_cast<std::size_t>(slot)] = stretcher;
            ++engine.stretchersLent;
            if (voice.active != 0 && voice.stretchRate > 0.0 && voice.stretchRate != voice.initialStep) {
                voice.stretchMode = 1;
                voice.crossfadeLeft = std::max(1, voice.crossfadeLength);
                voice.leadInLeft = std::max(0, voice.leadInLength);
                // The engine takes over where the lead-in will have arrived: step 1.5, lead-in 200
                // and start -0.25 give floor(299.75) = 299.
                voice.engineReadPosition =
                    std::floor(voice.initialStep * std::max(0, voice.leadInLength) + voice.startPosition);
                voice.engineCarry = 0.0;
                voice.enginePrimed = 0;
                if (stretchCount < 8)
                    stretchSlots[stretchCount++] = slot;
            }
        }
        lent[k] = nullptr;  // handed over
        {
            VoiceStartRecord rec;
            rec.velocity = v;
            rec.levelClamped = hit.levelClamped;
            rec.peakReference = p;
            rec.startGain = e.gain * u;
            rec.layerGain = set.layerGain;
            rec.curveAmount = set.curveAmount;
            rec.exponentFactor = x != 0.0f ? std::pow(std::clamp(hit.levelClamped, 0.02f, 1.0f), x) : 1.0f;
            rec.finalGain = finalGain;
            rec.measuredReference = m;
            rec.reference = R;
            rec.measuredUsed = hit.levelMeasured == 1 && m > 0.0f ? 1 : 0;
            rec.sample = t;
            rec.slot = e.slot;
            rec.curveOn = set.curveOn;
            rec.sequence = engine.starts.last.sequence + 1;
            engine.starts.last = rec;
            const std::int32_t w = engine.starts.writeCount.load(std::memory_order_relaxed);
            engine.starts.records[static_cast<std::size_t>(w) % engine.starts.records.size()] = rec;
            engine.starts.writeCount.store(w + 1, std::memory_order_release);
        }
        if (voiceSet != nullptr) {
            std::int32_t i = voiceSet->voiceCount;
            // A silent voice that took a slot this hit had already recorded replaces that entry
            // instead of adding another for the same slot.
            if (u == 0.0f) {
                for (std::int32_t q = 0; q < voiceSet->voiceCount; ++q) {
                    if (voiceSet->voices[static_cast<std::size_t>(q)] == slot) {
                        i = q;
                        break;
                    }
                }
            }
            if (i < 8) {
                voiceSet->voices[static_cast<std::size_t>(i)] = slot;
                voiceSet->exponents[static_cast<std::size_t>(i)] = x;  // as the gain used it
                voiceSet->curveLevels[static_cast<std::size_t>(i)] = v;
                if (i == voiceSet->voiceCount)
                    ++voiceSet->voiceCount;
            }
        }
        // requestTail reports only through the engine's totals, so the difference across the call
        // is what belongs to this instrument slot. These statistics grow even while the trace is
        // off.
        const std::uint64_t failuresBefore = engine.streamRequestFailures;
        const std::uint64_t requestsBefore = engine.streamRequests;
        requestTail(engine, slot, inst, t, data);
        if (e.slot <= 5) {
            TraceSlotStats& st = trace.stats[static_cast<std::size_t>(e.slot)];
            st.streamRequests += engine.streamRequests - requestsBefore;
            st.streamFailures += engine.streamRequestFailures - failuresBefore;
        }
        if (te != nullptr)
            te->streamed = engine.streamHandleBySlot[static_cast<std::size_t>(slot)].entry >= 0 ? 1 : 0;
        // The first start is the main sample, so each hit is logged at most once. If it does not
        // start, the hit log shows a main gain of 0.
        if (k == 0) {
            mainGain = finalGain;
            logMainStart(engine, hit, P, t, finalGain);
        }
        StartList& list = engine.startList;
        if (list.count < list.entries.size())
            list.entries[list.count++] = {slot, t, P, e.slot, finalGain, step, hit.subSampleOffset, position};
        else
            ++list.dropped;
    }
    for (VoiceStretcher* st : lent)
        engine.returnStretcher(st);

    if (traced)
        commitTriggerTrace(trace, 0);
    HitLog& log = engine.hitLog;
    if (log.count < log.entries.size())
        log.entries[log.count++] = {hit.hitPosition, P, hit.level, s, mainGain, hit.sourceKind, hit.lateBy};
    else
        ++log.dropped;

    // Voices of one hit in stretch mode run their engines together when a group is free.
    if (stretchCount >= 2) {
        for (std::size_t gi = 0; gi < engine.groups.size(); ++gi) {
            VoiceGroup& group = engine.groups[gi];
            if (group.memberCount != 0)
                continue;
            // A member count of 0 is what marks a group as free, so setting it claims the group.
            // When all are busy the voices simply stay ungrouped.
            group.memberCount = std::min(stretchCount, 8);
            for (std::int32_t q = 0; q < group.memberCount; ++q) {
                group.members[static_cast<std::size_t>(q)] = static_cast<std::int16_t>(stretchSlots[q]);
                engine.groupBySlot[static_cast<std::size_t>(stretchSlots[q])] = static_cast<std::int32_t>(gi);
            }
            break;
        }
    }
}

// Corrects the gain of voices already playing once the real level of their hit is known. An update
// is paired with its hit by hit position and used once: both it and the voice set are cleared,
// even if no voice needed changing.
void applyLevelUpdates(LayerEngine& engine, std::int64_t end) noexcept
{
    for (LevelUpdate& update : engine.levelUpdates) {
        if (update.used != 1)
            continue;
        HitVoiceSet* found = nullptr;
        for (HitVoiceSet& set : engine.hitVoiceSets) {
            if (set.used != 0 && set.hitPosition == update.hitPosition) {
                found = &set;
                break;
            }
        }
        // The update may arrive before its hit has been triggered, so it waits in place until its
        // expiry lies at or before the block's end.
        if (found == nullptr) {
            if (update.expiry <= end)
                update.used = 0;
            continue;
        }
        const HitVoiceSet& set = *found;
        const float v = std::max(update.level, 1e-6f);
        const float c = set.curveAmount;
        const std::int32_t ramp = std::max(1, static_cast<std::int32_t>(0.005f * engine.sampleRate));
        const float vc = std::max(0.02f, std::min(1.0f, v));
        bool regained = false;
        for (std::int32_t i = 0; i < std::min(set.voiceCount, 8); ++i) {
            const std::int32_t k = set.voices[static_cast<std::size_t>(i)];
            if (k < 0 || k >= kVoiceSlots)
                continue;
            SampleVoice& voice = engine.voices[static_cast<std::size_t>(k)];
            // The slot may since have gone to another hit. Comparing the start position keeps this
            // correction from changing a voice it does not belong to.
            if (voice.active == 0 || voice.startedAt != set.position)
                continue;
            // The new level replaces the old one in the velocity curve and the level exponent,
            // each with the value the trigger used.
            float r = 1.0f;
            if (set.curveOn == 1) {
                const float old = set.curveLevels[static_cast<std::size_t>(i)];
                // Only the ratio of new to old curve value is needed, because the other gain
                // factors stay the same. With amount 0.5, a level going from 0.5 to 0.75 gives
                // 0.625 / 0.5 = 1.25.
                r = (c * v + (1.0f - c) * 0.5f) / (c * old + (1.0f - c) * 0.5f);
            }
            const float x = set.exponents[static_cast<std::size_t>(i)];
            if (x != 0.0f)
                r = r * std::pow(vc, x) / std::pow(set.levelClamped, x);
            // An amount of 1 with an old level of 0 would divide by zero. The result is then not
            // finite, and the voice keeps its gain.
            if (r != 1.0f && std::isfinite(r)) {
                voice.gainATarget = r * voice.gainA;
                // The change is spread over 5 ms to avoid a click: at 44100 Hz, going from 0.4 to
                // 0.6 takes 220 equal steps.
                voice.gainAIncrement = (voice.gainATarget - voice.gainA) / static_cast<float>(ramp);
                voice.gainASteps = ramp;
                ++engine.voicesRegained;
                regained = true;
            }
        }
        if (regained)
            ++engine.levelUpdatesApplied;
        update.used = 0;
        found->used = 0;
    }
}

// Renders one block, replacing the contents of both outputs. Hits and chokes must be sorted by
// offset: a hit that lies before the current segment is skipped without sounding, and one at or
// beyond the block's length does not start.
void sampleVoices(LayerEngine& engine, const VoiceHit* hits, std::uint64_t hitCount, std::int64_t blockStart,
                  float* outLeft, float* outRight, std::int32_t frames) noexcept
{
    const bool changed = engine.resync();
    engine.startList.count = 0;
    engine.hitLog.count = 0;
    // In a block where the instrument was replaced, the hits are ignored and only the fade of the
    // old sound is heard.
    const std::uint64_t usable = changed || hits == nullptr ? 0 : hitCount;
    const std::int64_t end = blockStart + std::max(0, frames);
    // An empty block still applies level updates and gives back finished voices, but it writes no
    // output and leaves the fade untouched.
    if (frames < 1) {
        if (engine.instrument != nullptr) {
            reclaimFinishedVoices(engine);
            applyLevelUpdates(engine, end);
            reclaimFinishedVoices(engine);
        }
        engine.chokeCount = 0;
        engine.lastBlockEnd = end;
        return;
    }
    std::fill(outLeft, outLeft + frames, 0.0f);
    std::fill(outRight, outRight + frames, 0.0f);
    if (engine.instrument != nullptr) {
        reclaimFinishedVoices(engine);
        std::int32_t s = 0;
        std::uint64_t h = 0;
        std::int32_t c = 0;
        const std::int32_t chokes = std::clamp(engine.chokeCount, 0, kMaxChokes);
        while (s < frames) {
            // Chokes due at this frame come before its hits, so they meet the voices already
            // playing and not those about to start here.
            while (c < chokes && engine.chokes[static_cast<std::size_t>(c)].offset <= s)
                applyChoke(engine, engine.chokes[static_cast<std::size_t>(c++)]);
            // The segment runs to the next event. In a block of 512 with a hit at 100 and a choke
            // at 300, the segments are 0 to 100, 100 to 300 and 300 to 512, so both events fall on
            // their exact frame.
            std::int32_t e = frames;
            while (h < usable) {
                const std::int32_t o = hits[h].offset;
                if (o > s) {
                    e = std::min(o, frames);
                    break;
                }
                if (o == s)
                    triggerHit(engine, hits[h], blockStart);
                ++h;
            }
            if (c < chokes)
                e = std::min(e, engine.chokes[static_cast<std::size_t>(c)].offset);
            if (e > s && engine.voiceSlotCount >= 1) {
                bool grouped = false;
                for (std::int32_t k = 0; k < engine.voiceSlotCount; ++k) {
                    if (engine.voices[static_cast<std::size_t>(k)].active != 0) {
                        renderVoiceSegment(engine, k, e - s, outLeft + s, outRight + s);
                        grouped = grouped || engine.groupedThisBlock[static_cast<std::size_t>(k)] != 0;
                    }
                }
                // The shared pass waits until all voices of the segment have been through
                // renderVoiceSegment, then runs once for the grouped ones together.
                if (grouped)
                    runGroupedStretchPass(engine, e - s, outLeft + s, outRight + s);
            }
            s = std::max(e, s + (e > s ? 0 : 1));
        }
        engine.chokeCount = 0;
        // Runs after rendering, so corrected gains begin to ramp in the next block and hits
        // triggered in this one can already be matched.
        applyLevelUpdates(engine, end);
        reclaimFinishedVoices(engine);
        RenderWorkerContext* pool = engine.streamPool;
        // The worker is woken at most once per block, after all tail requests are queued, and only
        // if it has entries or releases to deal with.
        if (pool != nullptr && pool->synchronous.load(std::memory_order_acquire) == 0 &&
            (pool->entriesInUse.load(std::memory_order_relaxed) != 0 || !pool->deferredReleases.empty()))
            pool->wake.signal();
    } else {
        engine.chokeCount = 0;
    }

    // Adds the old instrument's last output with a weight that falls evenly. For a length of 220
    // it goes 220/220, 219/220 and so on to 1/220, carrying on over as many blocks as it needs.
    const std::int32_t n = std::min(std::max(0, engine.tailLeft), frames);
    for (std::int32_t i = 0; i < n; ++i) {
        const float w = static_cast<float>(engine.tailLeft) / static_cast<float>(std::max(1, engine.tailLength));
        outLeft[i] += w * engine.tailFrom[0];
        outRight[i] += w * engine.tailFrom[1];
        --engine.tailLeft;
    }
    // Taken after the fade is mixed in, so an instrument change in the middle of a fade continues
    // from what was really heard. The early return above guarantees at least one frame here.
    engine.lastOutput[0] = outLeft[frames - 1];
    engine.lastOutput[1] = outRight[frames - 1];
    engine.lastBlockEnd = end;
}

}  // namespace kv6::render
