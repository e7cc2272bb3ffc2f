/*
 * Runs one lane's audio block in three stages, startLaneChain, finishLaneVoice and
 * finishLaneOutput, which pass the block on through c.tail; its due field goes from 0 to 1 to 2
 * and back to 0, so a stage called out of turn does nothing. Without an instrument the first stage
 * completes the block alone from the delay rings, and goes dormant once silence has left the
 * lane's state unchanged. With one, it renders the sample voices, the second stage mixes in synth,
 * original and morph, and the third applies reverb, post chain, output ramps and the audition
 * crossfade. prepareLaneChain sizes the rings and work buffers they share.
 */
#include "audio/chain/LaneChain.h"

#include "audio/lane/LaneSettingsApply.h"
#include "audio/chain/LaneVoices.h"
#include "audio/synth/SynthVoice.h"
#include "audio/voices/LayerChoice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::render {

namespace {

// Indices into c.buffers, each maxBlock samples long. Some carry audio between stages: the aligned
// and voice pairs go from startLaneChain to finishLaneVoice, the processed pair from there to
// finishLaneOutput, and the original pair even from one block to the next, so a new use of a
// buffer has to respect these spans.
enum Buffer { kAlignedL, kAlignedR, kVoiceL, kVoiceR, kLayerL, kLayerR, kProcL, kProcR, kOrigL, kOrigR, kSavedL, kSavedR, kGain };

void copyPair(const float* l, const float* r, float* outL, float* outR, std::int32_t n) noexcept {
    if (n < 1) return;
    if (outL != l) std::memmove(outL, l, sizeof(float) * static_cast<std::size_t>(n));
    if (outR != r) std::memmove(outR, r, sizeof(float) * static_cast<std::size_t>(n));
}

void zeroPair(float* l, float* r, std::int32_t n) noexcept {
    if (n < 1) return;
    std::memset(l, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(r, 0, sizeof(float) * static_cast<std::size_t>(n));
}

// Stores input without reading any back, for paths that need a ring's past kept up but not its
// output. With size 8, writePos 0 and 10 samples, skip is 2: samples 2 to 7 go to slots 2 to 7 and
// samples 8 and 9 wrap to slots 0 and 1.
void writeRing(DelayRing& ring, const float* in, std::int32_t n) noexcept {
    const std::uint64_t size = ring.capacity();
    if (size == 0 || n < 1) return;
    // Runs that do not wrap; a block longer than the ring keeps its last `size` samples, as one by one.
    const auto un = static_cast<std::uint64_t>(n);
    const std::uint64_t skip = un > size ? un - size : 0;
    const std::uint64_t at = (static_cast<std::uint64_t>(ring.writePos) + skip) & ring.mask;
    const std::uint64_t count = un - skip;
    const std::uint64_t first = std::min(count, size - at);
    std::memcpy(&ring.data[at], in + skip, sizeof(float) * first);
    if (first < count) std::memcpy(&ring.data[0], in + skip + first, sizeof(float) * (count - first));
    // Advances by the full n, skipped samples included, so the position keeps counting stream
    // samples; it is masked where it is used, not here.
    ring.writePos += n;
}

float* buf(LaneChainState& c, int index) noexcept { return c.buffers[static_cast<std::size_t>(index)].data(); }

// Clears the whole record before filling in what the settings already tell, so it has to run ahead
// of the peak measurements of the same block.
void resetMeters(LaneChainState& c, const kv6::LaneEngine& lane, bool instrument) noexcept {
    c.meters = LaneMeters{};
    c.meters.blend = lane.appliedSettings.detection.blendGain;
    c.meters.instrumentActive = instrument ? 1 : 0;
    c.meters.gateOn = lane.appliedSettings.effects.gateOn;
    c.meters.auditionOriginal = c.auditionOriginal;
}

void applyOutputRamps(LaneChainState& c, float* l, float* r, std::int32_t n) noexcept {
    if (n < 1) return;
    // Left and right have separate ramps because pan gives them different gains; each ramp
    // therefore scales one channel and gets null for the other.
    c.outputRamps[0].apply(l, nullptr, n);
    c.outputRamps[1].apply(r, nullptr, n);
}

// Adds a layer pair into the voice pair through the layer's gain ramp.
void addThroughRamp(GainRamp& ramp, const float* l, const float* r, float* outL, float* outR, std::int32_t n) noexcept {
    if (n < 1) return;
    if (!ramp.moving()) {
        const float g = ramp.current;
        // A settled zero adds nothing, so the mix is skipped. The caller has rendered the layer by
        // then, so its voices keep moving while muted.
        if (g == 0.0f) return;
        if (g == 1.0f) {
            for (std::int32_t i = 0; i < n; ++i) {
                outL[i] += l[i];
                outR[i] += r[i];
            }
            return;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            outL[i] += l[i] * g;
            outR[i] += r[i] * g;
        }
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const float g = ramp.next();
        outL[i] += l[i] * g;
        outR[i] += r[i] * g;
    }
}

// The strip follows the lane's rate and effects settings; both are cheap when
// nothing changed.
void keepStripCurrent(LaneChainState& c, const kv6::LaneEngine& lane) noexcept {
    const double rate = static_cast<double>(lane.config.sampleRate);
    if (c.strip.rate() != rate || c.strip.inert()) {
        c.strip.prepare(rate);
        // A freshly prepared strip no longer holds the settings the memo stands for, so the memo
        // is invalidated to have them configured again.
        c.stripMemo.valid = 0;
    }
    configureFromEffects(c.strip, c.stripMemo, lane.appliedSettings.effects);
    // The lane's level and pan, as the strip's settings give them, and its polarity when
    // PHASE is on: the output ramps carry them, so a change (a flip too) ramps, no click.
    const float sign = lane.appliedSettings.detection.phaseFlip != 0 ? -1.0f : 1.0f;
    // Flipping the polarity at gain 0.8 moves the target from 0.8 to -0.8; with a ramp length of
    // 64 the step is -1.6 / 64 = -0.025 and the gain passes through zero.
    c.outputRamps[0].setTarget(sign * c.strip.leftRamp.target);
    c.outputRamps[1].setTarget(sign * c.strip.rightRamp.target);
}

}  // namespace

// Decides whether a silent block left the lane's state untouched. Equality is by bits, so a filter
// tail still decaying in its last digit counts as a change, as does 0 against -0, while a NaN with
// the same bits counts as equal.
bool sameLaneSnapshot(const LaneSnapshot& a, const LaneSnapshot& b) noexcept {
    // The strip's state is compared as bytes (both copies were made byte for byte
    // with their settings bytes zeroed); its settings field by field, since a
    // record assigned by value may carry different padding each block.
    if (std::memcmp(&a.strip, &b.strip, sizeof(LaneStrip)) != 0) return false;
    if (!(a.stripSettings == b.stripSettings)) return false;
    for (std::size_t k = 0; k < a.outputRamps.size(); ++k) {
        const GainRamp& x = a.outputRamps[k];
        const GainRamp& y = b.outputRamps[k];
        if (std::bit_cast<std::uint32_t>(x.current) != std::bit_cast<std::uint32_t>(y.current) ||
            std::bit_cast<std::uint32_t>(x.target) != std::bit_cast<std::uint32_t>(y.target) ||
            std::bit_cast<std::uint32_t>(x.step) != std::bit_cast<std::uint32_t>(y.step) || x.length != y.length ||
            x.remaining != y.remaining || x.reset != y.reset)
            return false;
    }
    return std::bit_cast<std::uint32_t>(a.chainPeak) == std::bit_cast<std::uint32_t>(b.chainPeak);
}

// ---- Rings and peaks ----

void delayRingProcess(DelayRing& ring, const float* in, float* out, std::int32_t n) noexcept {
    const std::uint64_t size = ring.capacity();
    if (n < 1) return;
    // A ring without storage passes the input straight through with no delay.
    if (size == 0) {
        if (out != in) std::memmove(out, in, sizeof(float) * static_cast<std::size_t>(n));
        return;
    }
    const std::uint64_t delay = static_cast<std::uint64_t>(std::max<std::int64_t>(ring.delay, 0));
    // Limits a chunk so that its writes cannot overwrite older samples the same chunk still has to
    // read. With size 8 and delay 5 a chunk is at most 3 samples: it writes slots w to w + 2 and
    // reads from w + 3 on.
    const std::uint64_t room = size > delay ? size - delay : 1;
    std::int32_t done = 0;
    while (done < n) {
        const std::uint64_t w = static_cast<std::uint64_t>(ring.writePos) & ring.mask;
        std::uint64_t chunk = std::min<std::uint64_t>(static_cast<std::uint64_t>(n - done), size - w);
        chunk = std::min(chunk, room);
        // The write comes before the read for two reasons: a delay shorter than the chunk reads
        // back samples stored just now, and out may be the same buffer as in, because a chunk's
        // input is in the ring before its output replaces it.
        std::memcpy(&ring.data[w], in + done, sizeof(float) * chunk);
        // The chunk's reads, in at most two runs that do not wrap.
        const std::uint64_t start = (static_cast<std::uint64_t>(ring.writePos) - delay) & ring.mask;
        const std::uint64_t first = std::min(chunk, size - start);
        std::memcpy(out + done, &ring.data[start], sizeof(float) * first);
        if (first < chunk) std::memcpy(out + done + static_cast<std::int32_t>(first), &ring.data[0], sizeof(float) * (chunk - first));
        ring.writePos += static_cast<std::int64_t>(chunk);
        done += static_cast<std::int32_t>(chunk);
    }
}

float pairPeak(const float* left, const float* right, std::int32_t frames) noexcept {
    float peak = 0.0f;
    std::int32_t i = 0;
#if defined(__SSE2__)
    // The largest magnitude does not depend on the order it is looked for in;
    // maxps(a, p) keeps p where a is NaN, as the comparison below does.
    if (frames >= 4) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 p = _mm_setzero_ps();
        // Takes whole groups of four and leaves i at the first sample not covered, where the
        // scalar loop below carries on. For 10 frames it handles 8 and leaves 2.
        for (; i + 4 <= frames; i += 4) {
            p = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(left + i), magnitude), p);
            p = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(right + i), magnitude), p);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, p);
        for (const float x : lanes)
            if (x > peak) peak = x;
    }
#endif
    for (; i < frames; ++i) {
        const float a = std::fabs(left[i]);
        const float b = std::fabs(right[i]);
        if (a > peak) peak = a;  // NaN compares false
        if (b > peak) peak = b;
    }
    return peak;
}

// True only when the bits of both channels are all zero, so -0 and the smallest denormal count as
// sound. An empty block is silent. Dormancy relies on this strictness, since it replaces such
// blocks with plain zeros.
bool pairSilent(const float* left, const float* right, std::int32_t frames) noexcept {
    std::uint32_t bits = 0;
    for (std::int32_t i = 0; i < frames; ++i) bits |= std::bit_cast<std::uint32_t>(left[i]) | std::bit_cast<std::uint32_t>(right[i]);
    return bits == 0;
}

// ---- Synth triggers ----

void queueSynthTriggers(SynthTriggerFilter& f, synth::SynthVoice& synth, const SynthPretrigger* pre, std::int32_t preCount,
                        const detect::HitEntry* hits, std::int32_t hitCount, std::int64_t blockStart, double sampleRate,
                        std::int32_t synthDelay) noexcept {
    // Entries older than one second of samples are forgotten.
    const std::int64_t horizon = static_cast<std::int64_t>(std::trunc(sampleRate));
    // The filter remembers pre-triggers that have already sounded the synth, so that the detected
    // hit arriving later is not played again. Compacting in place keeps insertion order, which
    // leaves the oldest entry first. At 48000 Hz an entry with identity 1000 is dropped once
    // blockStart is beyond 49000.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < f.count; ++i) {
        if (f.entries[i].identity + horizon < blockStart) {
            ++f.entriesDropped;
            continue;
        }
        f.entries[kept++] = f.entries[i];
    }
    f.count = kept;

    auto push = [&synth](std::int32_t offset, float velocity) {
        // A full event list drops the new event; those already queued stay as they are.
        if (synth.eventCount >= synth::kSynthEvents) return;
        synth.events[static_cast<std::size_t>(synth.eventCount++)] = synth::SynthEvent{offset, std::clamp(velocity, 0.0f, 1.0f)};
    };

    for (std::int32_t i = 0; i < preCount; ++i) {
        const SynthPretrigger& p = pre[i];
        // A pre-trigger that lies before the block sounds at its first sample. synthDelay is not
        // added here, unlike for detected hits below.
        push(std::max(0, p.offset), p.velocity);
        ++f.pretriggersQueued;
        // When full, the oldest entry makes room for the newest. If the hit belonging to the
        // forgotten entry still arrives, it finds no match and sounds the synth.
        if (f.count >= SynthTriggerFilter::kCapacity) {
            std::move(f.entries.begin() + 1, f.entries.begin() + f.count, f.entries.begin());
            --f.count;
            ++f.entriesDropped;
        }
        f.entries[static_cast<std::size_t>(f.count++)] = {p.kind, p.identity};
    }

    for (std::int32_t h = 0; h < hitCount; ++h) {
        const detect::HitRecord& hit = hits[h].hit;
        std::uint8_t kind = 0;
        std::int64_t identity = 0;
        const auto source = hit.sourceKind;
        // Detector B's hits are keyed as detector A's: the engine pre-triggers
        // them alike, and an unkeyed hit would sound the synth a second time.
        if (source == 0 || source == 3 || source == 4) {
            // Kind and identity together form the key, and both must equal what the pre-trigger
            // stored. The host position is preferred, and the hit's own position serves when the
            // host position is negative.
            kind = 1;
            identity = hit.hostPosition >= 0 ? hit.hostPosition : hit.hitPosition;
        } else if ((source == 2 || source == 5) && hit.mapFrame >= 0) {
            kind = 3;
            identity = hit.mapFrame;
        } else if (source == 2 && hit.hostPosition >= 0) {
            kind = 2;
            identity = hit.hostPosition;
        }
        // Hits that fit none of the cases keep kind 0; they cannot be matched and go straight to
        // the queue.
        if (kind != 0) {
            std::int32_t match = -1;
            for (std::int32_t e = 0; e < f.count; ++e)
                if (f.entries[e].kind == kind && f.entries[e].identity == identity) {
                    match = e;
                    break;
                }
            // A match uses up its entry, so one pre-trigger cancels one hit. A second hit with the
            // same key plays unless another entry with that key remains.
            if (match >= 0) {
                std::move(f.entries.begin() + match + 1, f.entries.begin() + f.count, f.entries.begin() + match);
                --f.count;
                ++f.hitsMatched;
                continue;
            }
        }
        // An unmatched hit at offset 100 with a synthDelay of 32 is queued at 132; a negative
        // delay counts as 0.
        push(std::max(0, hits[h].offset + std::max(0, synthDelay)), hit.levelClamped);
        ++f.hitsQueued;
    }
}

// ---- Stealth crossfade ----

bool scheduleStealthStart(StealthCrossfade& fade, std::int64_t position, std::uint8_t tag) noexcept {
    // A circular queue of eight starts: with head 6 and count 3 the next slot is (6 + 3) & 7 = 1.
    // When full it refuses the new start and leaves the queue unchanged.
    if (fade.count >= 8) return false;
    const std::int32_t slot = (fade.head + fade.count) & 7;
    fade.starts[static_cast<std::size_t>(slot)] = position;
    fade.tags[static_cast<std::size_t>(slot)] = tag;
    ++fade.count;
    return true;
}

namespace {

// Rebuilds the queue from slot 0 in its old order, without starts earlier than dropBefore and, if
// dropOne is set, without the first start equal to one. Later duplicates of that start stay, and
// tags move along with their starts.
void compactStarts(StealthCrossfade& fade, std::int64_t dropBefore, bool dropOne, std::int64_t one) noexcept {
    std::array<std::int64_t, 8> starts{};
    std::array<std::uint8_t, 8> tags{};
    std::int32_t kept = 0;
    bool removed = false;
    for (std::int32_t i = 0; i < fade.count; ++i) {
        const std::int32_t slot = (fade.head + i) & 7;
        const std::int64_t s = fade.starts[static_cast<std::size_t>(slot)];
        if (s < dropBefore) continue;
        if (dropOne && !removed && s == one) {
            removed = true;
            continue;
        }
        starts[static_cast<std::size_t>(kept)] = s;
        tags[static_cast<std::size_t>(kept)] = fade.tags[static_cast<std::size_t>(slot)];
        ++kept;
    }
    fade.starts = starts;
    fade.tags = tags;
    fade.head = 0;
    fade.count = kept;
}

}  // namespace

// A per-sample state machine: 0 plays the original, 1 fades the original out beneath the
// replacement, 2 plays the replacement until it falls quiet, 3 crossfades back. State, step and
// gains live in fade, so a fade can run across blocks. The function reads position as the block's
// first sample but does not advance it; finishLaneVoice does that afterwards.
void stealthCrossfade(StealthCrossfade& fade, const float* oL, const float* oR, const float* rL, const float* rR,
                      float* outL, float* outR, std::int32_t frames) noexcept {
    // Starts already behind us are stale, unless one is fading in now.
    if (fade.state != 1) compactStarts(fade, fade.position, false, 0);
    const std::int32_t n = fade.fadeLength;
    std::int64_t firing = -1;
    for (std::int32_t i = 0; i < frames; ++i) {
        const std::int64_t at = fade.position + i;
        for (std::int32_t k = 0; k < fade.count; ++k)
            if (fade.starts[static_cast<std::size_t>((fade.head + k) & 7)] == at) {
                // A start takes over from whatever state is current. The replacement is at full
                // gain from this very sample, so its onset is not faded; only the original gets a
                // ramp.
                fade.state = 1;
                fade.replacementGain = 1.0f;
                fade.quietCount = 0;
                fade.step = 0;
                firing = at;
                break;
            }
        switch (fade.state) {
            case 1:
                // With a fadeLength of 4 the original's gain runs 0.75, 0.5, 0.25, 0 and the state
                // then becomes 2. A length of 1 or less mutes the original on the starting sample.
                fade.step += 1;
                if (fade.step < n) {
                    fade.originalGain = static_cast<float>(n - fade.step) / static_cast<float>(n);
                } else {
                    fade.originalGain = 0.0f;
                    fade.state = 2;
                    // The minimum as dropBefore disables the age test, so just the start that
                    // fired is removed. If the fade ends in a later call, firing is -1 there and
                    // the stale-start pass at the top removes it once state 1 is over.
                    if (firing >= 0) compactStarts(fade, std::numeric_limits<std::int64_t>::min(), true, firing);
                    firing = -1;
                }
                break;
            case 2: {
                const float q = std::max(std::fabs(rL[i]), std::fabs(rR[i]));
                // Both channels have to stay below the threshold for quietLength samples in a row;
                // a single louder sample restarts the count, so a short gap in the replacement
                // does not bring the original back.
                fade.quietCount = q < fade.threshold ? fade.quietCount + 1 : 0;
                if (fade.quietCount >= fade.quietLength) {
                    // A length below 2 has no room for a ramp, so the original returns at once.
                    // Otherwise this sample is already step 1: with n = 4 the gains are 0.25 and
                    // 0.75, and they add up to 1 through the whole return.
                    if (n < 2) {
                        fade.state = 0;
                        fade.originalGain = 1.0f;
                        fade.replacementGain = 0.0f;
                    } else {
                        fade.state = 3;
                        fade.step = 1;
                        fade.originalGain = 1.0f / static_cast<float>(n);
                        fade.replacementGain = static_cast<float>(n - 1) / static_cast<float>(n);
                    }
                }
                break;
            }
            case 3:
                fade.step += 1;
                if (fade.step >= n) {
                    fade.state = 0;
                    fade.originalGain = 1.0f;
                    fade.replacementGain = 0.0f;
                } else {
                    fade.originalGain = static_cast<float>(fade.step) / static_cast<float>(n);
                    fade.replacementGain = static_cast<float>(n - fade.step) / static_cast<float>(n);
                }
                break;
            default:
                break;
        }
        const float go = fade.originalGain;
        const float gr = fade.replacementGain;
        // Exact gains of 0 and 1 copy one source instead of mixing, which keeps it bit for bit and
        // keeps a NaN or infinity in the unused source out of the result.
        if (go == 0.0f && gr == 1.0f) {
            outL[i] = rL[i];
            outR[i] = rR[i];
        } else if (go == 1.0f && (fade.state == 0 || gr == 0.0f)) {
            outL[i] = oL[i];
            outR[i] = oR[i];
        } else {
            outL[i] = oL[i] * go + rL[i] * gr;
            outR[i] = oR[i] * go + rR[i] * gr;
        }
    }
}

// ---- Preparation ----

void prepareLaneChain(LaneChainState& c, std::int32_t maxBlock, std::int64_t lookAhead, std::int64_t dryDelay,
                      std::int64_t historyDelay) {
    const std::int32_t block = std::max(maxBlock, 1);
    // A ring needs room for its delay plus one whole block: delay 480 with block 512 asks for 992
    // samples. With that capacity, delayRingProcess does not have to split a block to protect
    // unread samples. Negative delays count as 0.
    const auto need = [block](std::int64_t d) { return static_cast<std::uint64_t>(std::max<std::int64_t>(d, 0)) + static_cast<std::uint64_t>(block); };
    for (auto& r : c.lookAhead) r.prepare(need(lookAhead), std::max<std::int64_t>(lookAhead, 0));
    for (auto& r : c.dry) r.prepare(need(dryDelay), std::max<std::int64_t>(dryDelay, 0));
    for (auto& r : c.history) r.prepare(need(historyDelay), std::max<std::int64_t>(historyDelay, 0));
    for (auto& b : c.buffers) b.assign(static_cast<std::size_t>(block), 0.0f);
    c.maxBlock = block;
    // These helpers are created once and kept when the lane is prepared again, so pointers to them
    // stay valid across a new preparation.
    if (!c.scope) c.scope = std::make_unique<ScopeFeed>();
    if (!c.stagePeaks) c.stagePeaks = std::make_unique<StagePeakStrip>();
    if (!c.scopeSink) c.scopeSink = std::make_unique<ScopeSink>();
    if (!c.inputScope) c.inputScope = std::make_unique<kv6::dsp::ChainScope>();
    c.dormancy.silentRun = 0;
    c.dormancy.steady = 0;
    c.dormancy.snapshotValid = 0;
    // Without this pointer startLaneChain would skip the state comparison and treat successive
    // quiet blocks of equal length as steady.
    c.dormancy.snapshots = c.snapshotStore.data();
    c.stealth.state = 0;
    c.stealth.originalGain = 1.0f;
    c.stealth.replacementGain = 0.0f;
    c.stealth.count = 0;
    c.audition.clearToZero();
    c.pretriggerCount = 0;
    c.synthFilter.count = 0;
}

// ---- The chain ----

void laneChain(kv6::LaneEngine& lane, std::int64_t blockStart, const float* inL, const float* inR, std::int32_t inputFrames,
               float* outL, float* outR, std::int32_t frames) noexcept {
    // The whole chain in one call. On the plain and dormant paths the start stage leaves tail.due
    // at 0, so finishLaneChain has no effect.
    startLaneChain(lane, blockStart, inL, inR, inputFrames, outL, outR, frames);
    finishLaneChain(lane);
}

void startLaneChain(kv6::LaneEngine& lane, std::int64_t blockStart, const float* inL, const float* inR,
                    std::int32_t inputFrames, float* outL, float* outR, std::int32_t frames) noexcept {
    LaneChainState& c = lane.chain;
    // Cancels a tail left from an earlier block, so an early return below cannot make the
    // finishing stages work on old pointers.
    c.tail.due = 0;
    LaneDormancy& d = c.dormancy;
    // n is the length the stages really process, held to maxBlock because the work buffers are no
    // longer than that. nn is the same count with negative values raised to 0, for the helpers
    // that run on empty blocks too.
    const std::int32_t n = std::min({frames, inputFrames, c.maxBlock});
    const std::int32_t nn = std::max(n, 0);
    LayerEngine* primary = lane.handover.inlineEngine;

    // An unloaded kit: its voices stop and its fade-out tail is cancelled.
    if (c.clearOnUnload == 1 && primary != nullptr && primary->instrument == nullptr) {
        if (primary->rememberedInstrument != nullptr) primary->resync();
        primary->tailLeft = 0;
        primary->lastOutput[0] = 0.0f;
        primary->lastOutput[1] = 0.0f;
    }

    // Instrument and silence.
    const bool instrument = primary != nullptr && primary->instrument != nullptr;
    const bool silent = n < 1 || pairSilent(inL, inR, n);
    // The count stops one above the limit, which still passes the silentRun >= silenceLimit test
    // and keeps it from growing without end in a long silence. Sound or a loaded instrument sets
    // it back to 0.
    d.silentRun = silent && !instrument ? std::min(d.silentRun + nn, d.silenceLimit + 1) : 0;

    float* aL = buf(c, kAlignedL);
    float* aR = buf(c, kAlignedR);

    // Dormant block.
    if (silent && !instrument && d.steady != 0 && frames == d.lastFrames) {
        // The strip, delay rings and output ramps stand still here. Two silent blocks in a row
        // left strip and ramps identical and gave zero output, so running them again would change
        // nothing. That was established for one block length, hence the lastFrames test.
        zeroPair(outL, outR, frames);
        zeroPair(aL, aR, nn);
        if (c.meteringOn != 0) resetMeters(c, lane, false);
        c.audition.clearToZero();
        c.level = {0.0f, c.chainPeak, 0.0f};
        if (c.scope) c.scope->push(aL, aR, nn);
        c.pretriggerCount = 0;
        ++d.dormantBlocks;
        return;
    }
    // Settings held back while dormant apply before the lane sounds again.
    if (d.steady != 0) {
        // Leaving dormancy also drops the snapshot, so the lane has to show two unchanged quiet
        // blocks again before it can go back.
        d.steady = 0;
        d.snapshotValid = 0;
        if (lane.settingsPending != 0) {
            lane.settingsPending = 0;
            kv6::detect::applyLaneSettings(lane);
        }
    }
    // Has to follow the pending settings above, because it reads appliedSettings; called earlier,
    // the first sounding block would run with the old strip setup and output gains.
    keepStripCurrent(c, lane);

    // Source pair through the look-ahead.
    const bool alt = instrument && c.useAltInput != 0 && c.altLeft != nullptr && c.altRight != nullptr;
    // The alternative input replaces the source only with an instrument loaded and both channels
    // present. It feeds the look-ahead and, through the tail, the audition history, while the
    // silence test, the input meter and the dry rings keep using inL and inR.
    const float* sL = alt ? c.altLeft : inL;
    const float* sR = alt ? c.altRight : inR;
    if (n > 0) {
        delayRingProcess(c.lookAhead[0], sL, aL, n);
        delayRingProcess(c.lookAhead[1], sR, aR, n);
    }
    // Meters.
    if (c.meteringOn != 0) {
        resetMeters(c, lane, instrument);
        c.meters.inputPeak = pairPeak(inL, inR, nn);
        c.meters.alignedPeak = pairPeak(aL, aR, nn);
    }

    float* pL = buf(c, kProcL);
    float* pR = buf(c, kProcR);

    // Plain path.
    if (!instrument) {
        if (c.inputActive == 0) {
            copyPair(aL, aR, outL, outR, nn);
        } else if (n > 0) {
            // Without an instrument the lane outputs its own input delayed by the dry ring. The
            // history rings are written as well, so that auditioning has a past to play as soon as
            // an instrument takes over.
            delayRingProcess(c.dry[0], inL, outL, n);
            delayRingProcess(c.dry[1], inR, outR, n);
            writeRing(c.history[0], inL, n);
            writeRing(c.history[1], inR, n);
            c.audition.clearToZero();
            // The strip runs on a copy only to keep its state and the chain peak current.
            copyPair(aL, aR, pL, pR, n);
            const auto un = static_cast<std::uint64_t>(n);
            c.strip.process(pL, un, pR, un, nullptr, 0, nullptr, 0, LaneStrip::NoTap, nullptr, 0, nullptr, 0);
            c.strip.postEq.process(pL, un, pR, un);
            c.strip.postShaper.process(pL, un, pR, un, nullptr);
            c.chainPeak = pairPeak(pL, pR, n);
            // The scaled copy is not output; the call is there to advance the ramps, so that they
            // can settle. A ramp still moving would make each snapshot differ and hold off
            // dormancy.
            applyOutputRamps(c, pL, pR, n);
        }
        c.level = {pairPeak(aL, aR, nn), c.chainPeak, 0.0f};
        if (c.scope) c.scope->push(aL, aR, nn);
        c.pretriggerCount = 0;
        if (c.meteringOn != 0) {
            c.meters.outputPeak = n < 1 ? 0.0f : pairPeak(outL, outR, n);
            c.meterLevel.store(c.meters.outputPeak, std::memory_order_relaxed);
        }
        // Silent input is not enough: sound may still be travelling through the rings. Both the
        // delayed output and the aligned pair have to be zero as well.
        const bool quiet = n < 1 || (pairSilent(outL, outR, n) && pairSilent(aL, aR, n));
        if (c.dormancyEnabled != 0 && silent && c.inputActive != 0 && d.silentRun >= d.silenceLimit && quiet) {
            bool same = true;
            if (d.snapshots != nullptr) {
                // Two snapshots are used in turn: this block fills one and is compared with the
                // other, which holds the block before, and the index then flips between 0 and 1.
                LaneSnapshot& now = d.snapshots[d.snapshotIndex];
                std::memcpy(static_cast<void*>(&now.strip), &c.strip, sizeof(LaneStrip));
                now.strip.clearSettingsBytes();
                now.stripSettings = c.strip.settings();
                now.outputRamps = c.outputRamps;
                now.chainPeak = c.chainPeak;
                same = sameLaneSnapshot(now, d.snapshots[d.snapshotIndex ^ 1]);
            }
            // The first quiet block past the limit only stores a snapshot; the second, if equal
            // and of the same length, sets steady, and the third is the first that can take the
            // dormant path.
            d.steady = (d.snapshotValid != 0 && d.lastFrames == frames && same) ? 1 : 0;
            d.snapshotIndex ^= 1;
            d.snapshotValid = 1;
            d.lastFrames = frames;
        } else {
            // A block that does not qualify breaks the sequence, so a snapshot from before it
            // cannot count as the preceding block.
            d.snapshotValid = 0;
        }
        return;
    }

    // ---- Instrument path ----
    d.snapshotValid = 0;
    // The dry rings are not read on this path, but they are kept filled so that the plain path
    // finds the true recent input if the instrument goes away.
    if (n > 0 && c.inputActive != 0) {
        writeRing(c.dry[0], inL, n);
        writeRing(c.dry[1], inR, n);
    }
    // Synth triggers.
    const std::int32_t pending = c.pretriggerCount;
    // Cleared even when the synth is off; otherwise old pre-triggers would fire in the block where
    // it is switched on.
    c.pretriggerCount = 0;
    const auto& voice = lane.appliedSettings.voice;
    const bool synthOn = voice.synthOn != 0;
    const float rate = lane.config.sampleRate;
    detect::HitEntry* hits = c.blockHits;
    // The bound of 64 matches the levels array below, which is indexed by hit number. A null hit
    // list counts as empty.
    const std::int32_t hitCount = hits == nullptr ? 0 : std::clamp(c.blockHitCount, 0, 64);
    if (synthOn)
        queueSynthTriggers(c.synthFilter, lane.synth, c.pretriggers.data(), pending, hits, hitCount, blockStart,
                           static_cast<double>(rate), c.synthDelay);

    // Morph tone: the block's hits colour the send.
    if (lane.morphTone.on != 0 && hitCount > 0) {
        std::array<float, 64> levels{};
        for (std::int32_t i = 0; i < hitCount; ++i) levels[static_cast<std::size_t>(i)] = hits[i].hit.levelClamped;
        lane.morphTone.design(levels.data(), hitCount);
    }

    // Voice layers: the choke needs them.
    const LayerChoiceSettings& choice = primary->choiceSettings.layerChoice;
    const bool choke = c.chokeSeconds > 0.0f && c.voiceLayersOn == 1 && choice.positionMode == 1;
    for (std::int32_t i = 0; i < hitCount; ++i) {
        detect::HitRecord& hit = hits[i].hit;
        std::int32_t layer = -1;
        if (choke) layer = voiceLayerFor(*primary, c.voiceLayersOn, voiceHitOf(hits[i]));
        // The layer is stored in one byte with 255 meaning none, so -1 and 300 both become 255
        // while 254 stays. Without choke each hit gets 255, which also overwrites a value left
        // from earlier.
        hit.voiceLayer = layer < 0 || layer > 254 ? std::uint8_t{255} : static_cast<std::uint8_t>(layer);
    }

    // Stack layers take up a new kit before this block's chokes reach them.
    if (c.stackOn != 0) {
        for (auto& slot : lane.handover.slots) {
            LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
            if (engine != nullptr && engine->instrument != nullptr) adoptLayerInstrument(*engine);
        }
    }

    // Chokes: into the primary engine and the stack layers that will play.
    if (choke) {
        // A choke of 0.01 s at 48000 Hz fades over 480 samples. The cap of 2.0e9 keeps the rounded
        // value within 32 bits for extreme times.
        const auto fade = static_cast<std::int32_t>(std::lroundf(std::min(c.chokeSeconds * rate, 2.0e9f)));
        for (std::int32_t i = 0; i < hitCount; ++i) {
            const std::uint8_t layer = hits[i].hit.voiceLayer;
            if (layer == 255) continue;
            ++c.chokesIssued;
            // The choke sits at the offset of the hit that causes it and is inserted before
            // sampleVoices runs, so it takes effect within this block.
            const ChokeEntry entry{hits[i].offset, layer, fade};
            insertChoke(*primary, entry);
            if (c.stackOn == 0) continue;
            for (auto& slot : lane.handover.slots) {
                LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
                if (engine != nullptr && engine->instrument != nullptr) insertChoke(*engine, entry);
            }
        }
    }

    // Queued starts split the primary engine's hits.
    const PrimaryList list = splitQueuedStarts(c, reinterpret_cast<std::uintptr_t>(primary->instrument));
    c.primaryHitCount = 0;
    for (std::int32_t i = 0; i < list.count; ++i)
        c.primaryHits[static_cast<std::size_t>(c.primaryHitCount++)] = voiceHitOf(list.entries[i]);

    // Sample voices: the primary engine, then the stack layers
    // each through its gain ramp.
    float* vL = buf(c, kVoiceL);
    float* vR = buf(c, kVoiceR);
    zeroPair(vL, vR, nn);
    sampleVoices(*primary, c.primaryHits.data(), static_cast<std::uint64_t>(c.primaryHitCount), blockStart, vL, vR, nn);
    if (c.stackOn != 0) {
        float* lL = buf(c, kLayerL);
        float* lR = buf(c, kLayerR);
        // The index i ties together the engine slot, its stack selection, its ramp target and its
        // gain ramp. A slot without an engine or instrument is skipped, and its gain ramp stays
        // where it was.
        for (std::size_t i = 0; i < lane.handover.slots.size(); ++i) {
            LayerEngine* engine = lane.handover.slots[i].engine.load(std::memory_order_acquire);
            if (engine == nullptr || engine->instrument == nullptr) continue;
            // layerTriggers is shared scratch space, rebuilt for each layer, so a layer has to be
            // rendered before the next one's triggers are built.
            buildStackTriggers(c, *engine, c.stackSelect[i], choice.positionMode, blockStart, nn);
            sampleVoices(*engine, c.layerTriggers.data(), static_cast<std::uint64_t>(c.layerTriggerCount), blockStart,
                         lL, lR, nn);
            GainRamp& gain = c.layerGains[i];
            gain.setTarget(lane.layerRamps[i].target);
            addThroughRamp(gain, lL, lR, vL, vR, nn);
        }
    }

    // Sample gain against the synth.
    c.sampleGain.setTarget(synthOn ? 1.0f - std::clamp(c.synthMix, 0.0f, 1.0f) : 1.0f);
    c.sampleGain.apply(vL, vR, nn);
    // The tail keeps pointers, not copies: the source and output buffers given to startLaneChain
    // have to stay valid and the source unchanged until finishLaneOutput has run.
    c.tail = {sL, sR, outL, outR, n, frames, 1};
}

void finishLaneChain(kv6::LaneEngine& lane) noexcept {
    finishLaneVoice(lane);
    finishLaneOutput(lane);
}

void finishLaneVoice(kv6::LaneEngine& lane) noexcept {
    LaneChainState& c = lane.chain;
    // Runs only after an instrument block was started and only once for it, as due moves on to 2
    // right away.
    if (c.tail.due != 1) return;
    c.tail.due = 2;
    const std::int32_t n = c.tail.n;
    const std::int32_t nn = std::max(n, 0);
    const auto& voice = lane.appliedSettings.voice;
    const bool synthOn = voice.synthOn != 0;
    const bool solo = synthOn && voice.synth.solo != 0;
    float* aL = buf(c, kAlignedL);
    float* aR = buf(c, kAlignedR);
    float* pL = buf(c, kProcL);
    float* pR = buf(c, kProcR);
    float* vL = buf(c, kVoiceL);
    float* vR = buf(c, kVoiceR);
    // Synth.
    if (synthOn) {
        // Solo removes the sample voices before the synth renders into the same pair. They were
        // still played in the start stage, so they are at the right place when solo ends.
        if (solo) zeroPair(vL, vR, nn);
        if (n > 0) synthVoice(lane.synth, vL, n, vR, n);
    }

    // Stealth.
    if (c.stealth.on != 0)
        stealthCrossfade(c.stealth, aL, aR, vL, vR, pL, pR, nn);
    else
        copyPair(vL, vR, pL, pR, nn);
    // Advances after the crossfade, which takes position as the block's first sample, and also
    // while stealth is off, so that scheduled starts keep their meaning when it is turned on.
    c.stealth.position += nn;

    // Meters.
    if (c.meteringOn != 0) {
        c.meters.synthSolo = solo ? 1 : 0;
        // Solo is metered from the voice pair because the processed pair still holds the stealth
        // mix here, which solo replaces just below.
        c.meters.voicePeak = solo ? pairPeak(vL, vR, nn) : pairPeak(pL, pR, nn);
    }
    // Blend.
    if (solo) {
        copyPair(vL, vR, pL, pR, nn);
    } else {
        // A blend of 0.25 gives a quarter of the voice and three quarters of the aligned source.
        // At 1 the processed pair is already right and is left alone; at 0 it is replaced by the
        // aligned pair.
        const float b = std::clamp(lane.render.blendGain, 0.0f, 1.0f);
        if (b == 0.0f) {
            copyPair(aL, aR, pL, pR, nn);
        } else if (b != 1.0f) {
            for (std::int32_t i = 0; i < nn; ++i) {
                pL[i] = pL[i] * b + aL[i] * (1.0f - b);
                pR[i] = pR[i] * b + aR[i] * (1.0f - b);
            }
        }
    }
    // Measured ahead of the morph send, so this meter does not show what the send does to the
    // pair.
    if (c.meteringOn != 0) c.meters.processedPeak = pairPeak(pL, pR, nn);

    // Synth morph send.
    if (n > 0) morphSend(lane.morphTone, lane.synthMorph, pL, pR, n);
}

void finishLaneOutput(kv6::LaneEngine& lane) noexcept {
    LaneChainState& c = lane.chain;
    if (c.tail.due != 2) return;
    c.tail.due = 0;
    const float* sL = c.tail.sourceLeft;
    const float* sR = c.tail.sourceRight;
    float* outL = c.tail.outLeft;
    float* outR = c.tail.outRight;
    const std::int32_t n = c.tail.n;
    const std::int32_t nn = std::max(n, 0);
    const std::int32_t frames = c.tail.frames;
    const auto& voice = lane.appliedSettings.voice;
    float* pL = buf(c, kProcL);
    float* pR = buf(c, kProcR);

    // Lane reverb, in place.
    float activity = 0.0f;
    ConvolutionReverb& rv = lane.laneReverb;
    // The reverb's request follows the bypass flag. updateActivation is called only when the two
    // disagree, as it sets new gain targets and may restart the engine.
    const std::uint8_t enabled = rv.bypassed == 0 ? 1 : 0;
    if (enabled != rv.requested) {
        rv.requested = enabled;
        rv.updateActivation();
    }
    // The pair is kept from before the reverb so that activity can report the largest change it
    // made to a sample: 0.5 turned into 0.35 counts as 0.15. With the reverb off or its mix at 0,
    // activity stays 0.
    const bool saved = voice.reverbOn != 0 && voice.reverbMix > 0.0f && n > 0;
    float* svL = buf(c, kSavedL);
    float* svR = buf(c, kSavedR);
    if (saved) copyPair(pL, pR, svL, svR, n);
    // Called even when the setting is off, because the reverb then still has gain ramps to finish
    // before it settles to a plain copy.
    if (n > 0) convolutionReverb(rv, pL, n, pR, n, pL, pR, pL, pR);
    if (saved)
        for (std::int32_t i = 0; i < n; ++i)
            activity = std::max({activity, std::fabs(pL[i] - svL[i]), std::fabs(pR[i] - svR[i])});
    // This peak lies after the reverb but before the post chain, whereas chainPeak is taken after
    // it; the level report carries both.
    const float processed = pairPeak(pL, pR, nn);

    // Post chain.
    if (c.inputActive != 0) {
        // The slot numbers do not follow the signal: 2 is the pair before the reverb, 0 after it,
        // 3 after the EQ and 1 after the shaper. Slot 2 gets data only when the pair was saved.
        StagePeakStrip* peaks = c.stagePeaks.get();
        if (peaks != nullptr) {
            peaks->beginBlock(nn);
            peaks->addPair(0, pL, pR, nn);
            if (saved) peaks->addPair(2, svL, svR, nn);
        }
        if (n > 0) {
            const auto un = static_cast<std::uint64_t>(n);
            c.strip.postEq.process(pL, un, pR, un);
            if (c.scopeSink) c.scopeSink->append(pL, pR, n);
            if (peaks != nullptr) peaks->addPair(3, pL, pR, n);
            float* gain = buf(c, kGain);
            c.strip.postShaper.process(pL, un, pR, un, gain);
            if (peaks != nullptr) {
                peaks->addPair(1, pL, pR, n);
                peaks->addGain(4, 5, gain, n);
            }
        }
        if (peaks != nullptr) peaks->endBlock();
        // Taken before the output ramps, so the lane's level, pan and polarity do not affect it.
        c.chainPeak = pairPeak(pL, pR, nn);
        applyOutputRamps(c, pL, pR, nn);
    }

    // Output, with the audition crossfade to the delayed original.
    if (c.inputActive == 0) {
        copyPair(pL, pR, outL, outR, nn);
    } else {
        float* oL = buf(c, kOrigL);
        float* oR = buf(c, kOrigR);
        if (n > 0) {
            // Auditioning the original recirculates it through the history.
            delayRingProcess(c.history[0], c.auditionOriginal != 0 ? oL : sL, oL, n);
            delayRingProcess(c.history[1], c.auditionOriginal != 0 ? oR : sR, oR, n);
        }
        // Set before the tests below, so the block in which auditioning is switched already takes
        // the crossfade branch. Once settled, the ramp sits at exactly 0 or 1 and one pair is
        // copied unchanged.
        c.audition.setTarget(c.auditionOriginal != 0 ? 1.0f : 0.0f);
        if (!c.audition.moving() && c.audition.current == 0.0f) {
            copyPair(pL, pR, outL, outR, nn);
        } else if (!c.audition.moving() && c.audition.current == 1.0f) {
            copyPair(oL, oR, outL, outR, nn);
        } else {
            for (std::int32_t i = 0; i < nn; ++i) {
                const float g = c.audition.next();
                outL[i] = pL[i] * (1.0f - g) + oL[i] * g;
                outR[i] = pR[i] * (1.0f - g) + oR[i] * g;
            }
        }
    }
    // If more frames are asked for than were processed, the rest is silence: 512 frames with a
    // maxBlock of 256 get 256 zeros at the end.
    if (frames > nn) zeroPair(outL + nn, outR + nn, frames - nn);
    // Level report and output meter.
    c.level = {processed, c.chainPeak, activity};
    if (c.meteringOn != 0) {
        c.meters.outputPeak = pairPeak(outL, outR, nn);
        // Relaxed order is enough for a single value that stands alone; a reader cannot conclude
        // from it that the other meter fields are up to date.
        c.meterLevel.store(c.meters.outputPeak, std::memory_order_relaxed);
    }
}

}  // namespace kv6::render
