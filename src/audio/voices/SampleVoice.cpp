/*
 * Turns a voice's state into samples. A block starts from the absolute cursor, moves it into the
 * coordinates of the supplied window, and either mixes interpolated reads directly or, in stretch
 * mode, mixes plain lead-in reads, then a blend, then engine output. For each frame the gain is
 * taken first, the sample is mixed, and only then does the state advance, so the order
 * voiceFrameGain, mix, advanceVoiceFrame matters. The grouped path performs the same stretch-mode
 * reading and staging but leaves gains, the envelope and the frame count alone. Positions go back
 * to absolute at the end, so the next block may bring another window.
 */
#include "audio/voices/SampleVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::render {

namespace {

// The raised-cosine weight of step (L - u + 1) of L + 1: fade-ins and the engine hand-over.
inline float raisedCosine(std::int32_t length, std::int32_t left) noexcept
{
    // The weight never quite reaches 0 or 1: with length 3, left = 3, 2, 1 gives 0.146, 0.5 and
    // 0.854, so neither end repeats a fully silent or fully open frame.
    const double x = std::numbers::pi * static_cast<double>(length - left + 1) / static_cast<double>(length + 1);
    return static_cast<float>(0.5 - 0.5 * std::cos(x));
}

inline bool engineReady(const SampleVoice& v) noexcept
{
    // The order of the tests matters: each pointer is checked before it is followed.
    return v.stretcher != nullptr && v.stretcher->engine != nullptr && v.stretcher->engine->buffersReady != 0;
}

// Copies count engine-input frames from window-relative frame `from` into stagedInput at
// `offset`, zero outside each channel's data, never past the buffers. Returns frames copied.
std::int32_t stageInput(dsp::StretchEngine& engine, const float* left, std::int64_t leftLength, const float* right,
                        std::int64_t rightLength, double from, std::int64_t offset, std::int64_t count) noexcept
{
    const auto room = static_cast<std::int64_t>(std::min(engine.stagedInput[0].size(), engine.stagedInput[1].size()));
    // A negative count or an offset beyond the buffer becomes 0 frames. With room 512, offset 100
    // and count 500, 412 frames are copied.
    const std::int64_t n = std::clamp<std::int64_t>(std::min(count, room - offset), 0, room);
    // floor, not a cast: -0.5 must become frame -1, which is outside the data and gives zero,
    // while truncation would give frame 0.
    const auto first = static_cast<std::int64_t>(std::floor(from));
    const float* data[2] = {left, right};
    const std::int64_t lengths[2] = {leftLength, rightLength};
    for (int c = 0; c < 2; ++c) {
        float* dst = engine.stagedInput[c].data() + offset;
        for (std::int64_t j = 0; j < n; ++j) {
            const std::int64_t at = first + j;
            // The channels are tested separately, so a null or shorter one is padded with zeros
            // while the other still delivers its data.
            dst[j] = (data[c] != nullptr && at >= 0 && at < lengths[c]) ? data[c][at] : 0.0f;
        }
    }
    return static_cast<std::int32_t>(n);
}

// A window-relative position before the sample's first frame (at -windowStart):
// the voice has not started yet and reads silence, not the first frame.
inline bool beforeStart(double position, std::int64_t windowStart) noexcept
{
    // A negative position alone does not mean silence: with windowStart 1000, position -200 is
    // source frame 800, which merely lies outside this window, while -1000.5 is before frame 0.
    return position + static_cast<double>(windowStart) < 0.0;
}

inline void readPair(const SampleVoice& v, double position, const float* left, std::int64_t leftLength,
                     const float* right, std::int64_t rightLength, std::int64_t windowStart, float& l,
                     float& r) noexcept
{
    // Works on a copy of the cursor because the voice's own position is absolute and is written
    // back only at the end of a block.
    ReadCursor c = v.cursor;
    c.position = position;
    if (beforeStart(position, windowStart)) {
        // -windowStart is the window index of the sample's first frame.
        l = readBeforeStart(c, left, leftLength, -windowStart);
        r = readBeforeStart(c, right, rightLength, -windowStart);
        return;
    }
    l = interpolatedRead(c, left, leftLength);
    r = interpolatedRead(c, right, rightLength);
}

// No gain ramp, release or fade-in running: the frame gain is the held gains
// times the envelope.
inline bool steadyGain(const SampleVoice& v) noexcept
{
    // Lists what voiceFrameGain and advanceVoiceFrame can change in the gain, apart from the
    // envelope. A new moving gain has to be tested here too, or the fast loop in renderVoiceBlock
    // will hold it still.
    return v.gainASteps <= 0 && v.gainBSteps <= 0 && !(v.releaseStep > 0.0f) && v.fadeInLeft <= 0;
}

// The envelope fields voiceEnvelope reads, held apart from the voice.
struct Envelope {
    bool on;
    std::int64_t attackEnd, holdEnd, end;
    float attackSlope, decaySlope;

    static Envelope of(const SampleVoice& v) noexcept
    {
        return {v.envelopeOn != 0, v.attackEnd, v.holdEnd, v.envelopeEnd, v.attackSlope, v.decaySlope};
    }

    // voiceEnvelope at frame t.
    float at(std::int64_t t) const noexcept
    {
        // Must give the same values as voiceEnvelope, since the fast and the general loop can take
        // turns within one voice.
        if (!on)
            return 1.0f;
        // The attack starts one slope above zero: with attackEnd 4 and slope 0.25, frames 0 to 3
        // get 0.25, 0.5, 0.75 and 1.
        if (t < attackEnd)
            return static_cast<float>(t + 1) * attackSlope;
        // The decay reaches zero on its last frame: with end 100, holdEnd 96 and slope 0.25,
        // frames 96 to 99 get 0.75, 0.5, 0.25 and 0.
        if (t >= holdEnd)
            return static_cast<float>(end - 1 - t) * decaySlope;
        return 1.0f;
    }
};

// Unit-step reads of count frames from a whole window position that stay inside
// both channels and past the sample's start.
inline bool wholeFramesInside(double pos, double step, std::int32_t count, std::int64_t leftLength,
                              std::int64_t rightLength, const float* left, const float* right, double windowStart) noexcept
{
    const auto inside = static_cast<double>(std::min(leftLength, rightLength));
    // The last condition allows the block to end exactly at the shorter channel's end: position 90
    // with 10 frames fits 100 frames of data, 91 does not.
    return step == 1.0 && left != nullptr && right != nullptr && pos >= 0.0 && pos + windowStart >= 0.0 &&
           pos == std::floor(pos) && pos + static_cast<double>(count) <= inside;
}

}  // namespace

// Clears only the per-block results; the engine, pitchFactor and seekRate stay. An endIndex of -1
// means the lead-in did not reach the sample end.
void VoiceStretcher::resetJob() noexcept
{
    seekedThisBlock = 0;
    seekInputFrames = 0;
    blockInputFrames = 0;
    engineOutputFrames = 0;
    handOverReads = 0;
    handOverLeftAtStart = 0;
    endIndex = -1;
}

float voiceEnvelope(const SampleVoice& v) noexcept
{
    if (v.envelopeOn == 0)
        return 1.0f;
    // framesRendered is still the index of the frame about to be mixed, because advanceVoiceFrame
    // raises it afterwards.
    const std::int64_t t = v.framesRendered;
    if (t < v.attackEnd)
        return static_cast<float>(t + 1) * v.attackSlope;
    if (t >= v.holdEnd)
        return static_cast<float>(v.envelopeEnd - 1 - t) * v.decaySlope;
    return 1.0f;
}

float voiceFrameGain(SampleVoice& v) noexcept
{
    float g = v.gainA * v.releaseLevel;
    if (v.gainB != 1.0f)
        g *= v.gainB;
    g *= voiceEnvelope(v);
    if (v.fadeInLeft > 0) {
        // The weight is taken before the countdown, so the first frame of a fade uses left =
        // length. Calling this twice for one frame would skip a fade step.
        g *= raisedCosine(v.fadeInLength, v.fadeInLeft);
        --v.fadeInLeft;
    }
    return g;
}

void advanceVoiceFrame(SampleVoice& v, bool /*plainRead*/, bool leadIn) noexcept
{
    if (leadIn)
        v.leadInLeft = std::max(0, v.leadInLeft - 1);
    ++v.framesRendered;
    if (v.gainBSteps > 0) {
        v.gainB += v.gainBIncrement;
        // Landing on the target itself removes the rounding error that the repeated additions
        // gathered.
        if (--v.gainBSteps == 0)
            v.gainB = v.gainBTarget;
    }
    if (v.gainASteps > 0) {
        v.gainA += v.gainAIncrement;
        if (--v.gainASteps == 0)
            v.gainA = v.gainATarget;
    }
    if (v.releaseStep > 0.0f) {
        v.releaseLevel -= v.releaseStep;
        // The level is held at zero rather than going negative, which would invert the signal, and
        // the voice ends with this frame.
        if (v.releaseLevel <= 0.0f) {
            v.releaseLevel = 0.0f;
            v.active = 0;
        }
    }
    // Tested after the count was raised, so a limit of 100 mixes exactly 100 frames, 0 to 99.
    if (v.framesRendered >= v.lengthLimit)
        v.active = 0;
    if (v.envelopeOn != 0 && v.framesRendered >= v.envelopeEnd)
        v.active = 0;
}

std::int32_t stretchSeekLength(const SampleVoice& v) noexcept
{
    if (!engineReady(v))
        return 0;
    const dsp::StretchEngine& e = *v.stretcher->engine;
    // The output delay is converted to input frames by seekRate: delays of 1000 and 800 with a
    // rate of 0.5 give 1400. The result is cut to a whole number and capped at the engine's input
    // capacity.
    const float want = static_cast<float>(e.inputDelay()) +
                       static_cast<float>(e.outputDelay()) * static_cast<float>(v.stretcher->seekRate);
    return std::min(e.inputCapacity, static_cast<std::int32_t>(want));
}

double renderVoiceBlock(SampleVoice& v, const float* left, std::int64_t leftLength, const float* right,
                        std::int64_t rightLength, std::int64_t windowStart, std::int64_t sampleEnd, float* outLeft,
                        float* outRight, std::int32_t frames) noexcept
{
    const auto ws = static_cast<double>(windowStart);
    const auto end = static_cast<double>(sampleEnd);
    double pos = v.cursor.position - ws;
    const double step = v.cursor.step;

    if (v.stretchMode == 0 || v.stretcher == nullptr) {
        // One more entry than reads: positions[k + 1] is where the cursor stands after read k, so
        // a voice that ends inside a chunk still leaves the right position.
        double positions[kMaxBlockReads + 1];
        float l[kMaxBlockReads];
        float r[kMaxBlockReads];
        std::int32_t done = 0;
        while (done < frames && v.active != 0) {
            const std::int32_t n = std::min(kMaxBlockReads, frames - done);
            positions[0] = pos;
            if (wholeFramesInside(pos, step, n, leftLength, rightLength, left, right, ws)) {
                // Whole positions a frame apart, inside the data and past the start: the reads are
                // the stored frames, and the sums of whole numbers below 2^53 are exact.
                const auto first = static_cast<std::int64_t>(pos);
                for (std::int32_t k = 0; k < n; ++k) {
                    positions[k + 1] = pos + static_cast<double>(k + 1);
                    l[k] = left[first + k];
                    r[k] = right[first + k];
                }
            } else {
                // The general case adds the step repeatedly, as the frame-by-frame stretch path
                // does.
                for (std::int32_t k = 0; k < n; ++k)
                    positions[k + 1] = positions[k] + step;
                interpolatedReadBlock(v.cursor, left, leftLength, right, rightLength, positions, l, r, n);
                // Replaces the reads that lie before the sample's first frame. The loop stops at
                // the first position past the start, so it counts on positions that do not fall.
                for (std::int32_t k = 0; k < n && beforeStart(positions[k], windowStart); ++k) {
                    ReadCursor c = v.cursor;
                    c.position = positions[k];
                    l[k] = readBeforeStart(c, left, leftLength, -windowStart);
                    r[k] = readBeforeStart(c, right, rightLength, -windowStart);
                }
            }
            if (steadyGain(v)) {
                // voiceFrameGain and advanceVoiceFrame with nothing moving but the envelope,
                // in locals: the output stores could otherwise alias the voice.
                float base = v.gainA * v.releaseLevel;
                if (v.gainB != 1.0f)
                    base *= v.gainB;
                const Envelope env = Envelope::of(v);
                const std::int64_t limit = v.lengthLimit;
                std::int64_t t = v.framesRendered;
                bool ended = false;
                for (std::int32_t k = 0; k < n; ++k) {
                    // Multiplies in the same order as voiceFrameGain: gainA, releaseLevel, gainB,
                    // envelope.
                    const float g = base * env.at(t);
                    outLeft[done + k] += g * l[k];
                    outRight[done + k] += g * r[k];
                    pos = positions[k + 1];
                    ++t;
                    // The frame is already mixed and pos moved on, so the frame that reaches an
                    // end is still heard. With sampleEnd 100 and step 1, frame 99 is mixed, pos
                    // becomes 100 and the voice ends.
                    if (t >= limit || (env.on && t >= env.end) || pos + ws >= end) {
                        ended = true;
                        break;
                    }
                }
                v.framesRendered = t;
                if (ended)
                    v.active = 0;
                // Counts the whole chunk even after an early end; the outer loop then stops
                // because active is 0.
                done += n;
                continue;
            }
            for (std::int32_t k = 0; k < n; ++k) {
                const float g = voiceFrameGain(v);
                outLeft[done + k] += g * l[k];
                outRight[done + k] += g * r[k];
                pos = positions[k + 1];
                advanceVoiceFrame(v, true, false);
                // advanceVoiceFrame knows nothing of the sample end, so the caller tests it.
                if (v.active != 0 && pos + ws >= end)
                    v.active = 0;
                if (v.active == 0)
                    break;
            }
            done += n;
        }
        v.cursor.position = pos + ws;
        return v.cursor.position;
    }

    // Stretch mode: a plain lead-in, then the engine with a raised-cosine hand-over.
    VoiceStretcher& st = *v.stretcher;
    const bool ready = engineReady(v);
    // Splits the block: with 100 lead-in frames left and 256 requested, 100 are plain reads and
    // 156 come from the engine.
    const std::int32_t n = std::min(std::max(0, v.leadInLeft), frames);
    const std::int32_t e = frames - n;
    double erp = v.engineReadPosition - ws;
    std::int32_t engineFrames = 0;
    if (e > 0) {
        // Happens once per priming, in the first block that needs engine output. The engine gets
        // its seek input before any render call, and the read position moves past it so that the
        // block input follows on.
        if (v.enginePrimed == 0) {
            const std::int32_t p = stretchSeekLength(v);
            if (ready) {
                const std::int32_t copied = stageInput(*st.engine, left, leftLength, right, rightLength, erp, 0, p);
                const float* in[2] = {st.engine->stagedInput[0].data(), st.engine->stagedInput[1].data()};
                st.engine->primeOutput(in, copied);
            }
            erp += p;
            v.enginePrimed = 1;
        }
        // The engine takes whole input frames, so the fraction is carried over. With 100 frames at
        // rate 1.234, x is 123.4, 123.8 and 124.2 in turn, taking 123, 123 and 124 frames; without
        // the carry the input would fall behind.
        const double x = static_cast<double>(e) * v.stretchRate + v.engineCarry;
        const double m = std::floor(x);
        v.engineCarry = x - m;
        if (ready) {
            const std::int32_t copied =
                stageInput(*st.engine, left, leftLength, right, rightLength, erp, 0, static_cast<std::int64_t>(m));
            // Bounded by the staged output buffers; frames past that bound stay silent in the mix
            // loop.
            engineFrames = std::min<std::int32_t>(
                e, static_cast<std::int32_t>(std::min(st.engine->stagedOutput[0].size(), st.engine->stagedOutput[1].size())));
            const float* in[2] = {st.engine->stagedInput[0].data(), st.engine->stagedInput[1].data()};
            float* out[2] = {st.engine->stagedOutput[0].data(), st.engine->stagedOutput[1].data()};
            st.engine->render(in, copied, out, engineFrames);
        }
        // Moves on even when the engine is not ready, so the voice's timeline does not stall.
        erp += m;
    }
    v.engineReadPosition = erp + ws;

    for (std::int32_t i = 0; i < frames && v.active != 0; ++i) {
        float l = 0.0f;
        float r = 0.0f;
        bool plain = false;
        const bool leadIn = i < n;
        if (leadIn) {
            readPair(v, pos, left, leftLength, right, rightLength, windowStart, l, r);
            plain = true;
        } else {
            const std::int32_t j = i - n;
            if (j < engineFrames) {  // an engine that is not ready leaves its share silent
                l = st.engine->stagedOutput[0][static_cast<std::size_t>(j)];
                r = st.engine->stagedOutput[1][static_cast<std::size_t>(j)];
            }
            if (v.crossfadeLeft > 0) {
                // Weighs the engine against the plain read. A length of 0 counts as 1, so a single
                // hand-over frame takes half of each.
                const float w = raisedCosine(std::max(v.crossfadeLength, 1), v.crossfadeLeft);
                float pl = 0.0f;
                float pr = 0.0f;
                readPair(v, pos, left, leftLength, right, rightLength, windowStart, pl, pr);
                l = w * l + (1.0f - w) * pl;
                r = w * r + (1.0f - w) * pr;
                --v.crossfadeLeft;
                plain = true;
            }
        }
        const float g = voiceFrameGain(v);
        outLeft[i] += g * l;
        outRight[i] += g * r;
        // The plain cursor moves only while plain reads are used; after the hand-over it stands
        // still and engineReadPosition alone follows the source.
        if (plain)
            pos += step;
        advanceVoiceFrame(v, plain, leadIn);
        // Applies to lead-in frames only. From the hand-over on, the voice ends through the length
        // limit, the envelope or the release in advanceVoiceFrame.
        if (leadIn && v.active != 0 && pos + ws >= end)
            v.active = 0;
    }
    v.cursor.position = pos + ws;
    return v.cursor.position;
}

// Advances the cursor, engine position, carry, lead-in and crossfade counters itself, so running
// renderVoiceBlock on the same voice for the same block would advance them twice.
void prepareGroupedVoiceBlock(SampleVoice& v, const float* left, std::int64_t leftLength, const float* right,
                              std::int64_t rightLength, std::int64_t windowStart, std::int64_t sampleEnd,
                              std::int32_t frames) noexcept
{
    if (v.stretchMode != 1 || v.stretcher == nullptr)
        return;
    VoiceStretcher& st = *v.stretcher;
    st.resetJob();
    const auto ws = static_cast<double>(windowStart);
    const auto end = static_cast<double>(sampleEnd);
    const bool ready = engineReady(v);
    const std::int32_t n = std::min(std::max(0, v.leadInLeft), frames);
    const std::int32_t e = frames - n;
    double erp = v.engineReadPosition - ws;
    double pos = v.cursor.position - ws;

    std::int32_t offset = 0;
    if (e > 0 && v.enginePrimed == 0) {
        const std::int32_t p = stretchSeekLength(v);
        // The seek input stays at the front of stagedInput and the block input goes behind it:
        // after a seek of 1400 frames, 192 block frames fill 1400 to 1591. Neither part may
        // overwrite the other, as no engine call separates them here.
        if (ready)
            offset = stageInput(*st.engine, left, leftLength, right, rightLength, erp, 0, p);
        st.seekedThisBlock = 1;
        erp += p;
        v.enginePrimed = 1;
    }
    if (e > 0) {
        const double x = static_cast<double>(e) * v.stretchRate + v.engineCarry;
        const double m = std::floor(x);
        v.engineCarry = x - m;
        std::int32_t copied = 0;
        if (ready)
            copied = stageInput(*st.engine, left, leftLength, right, rightLength, erp, offset, static_cast<std::int64_t>(m));
        erp += m;
        st.seekInputFrames = offset;
        st.blockInputFrames = copied;
        st.engineOutputFrames = e;
    }
    v.engineReadPosition = erp + ws;

    // Zero without a ready engine: the reads then store nothing, but the positions and counters
    // still advance.
    const std::size_t room = ready ? std::min(st.engine->plainReads[0].size(), st.engine->plainReads[1].size()) : 0;
    const auto store = [&](std::int32_t index, double at) {
        float l = 0.0f;
        float r = 0.0f;
        readPair(v, at, left, leftLength, right, rightLength, windowStart, l, r);
        if (static_cast<std::size_t>(index) < room) {
            st.engine->plainReads[0][static_cast<std::size_t>(index)] = l;
            st.engine->plainReads[1][static_cast<std::size_t>(index)] = r;
        }
    };
    for (std::int32_t i = 0; i < n; ++i) {
        store(i, pos);
        pos += v.cursor.step;
        v.leadInLeft = std::max(0, v.leadInLeft - 1);
        if (pos + ws >= end) {
            // Records the lead-in frame whose step reached the sample end. Returning here leaves
            // the hand-over fields at their reset values; the engine position was already saved
            // above.
            st.endIndex = i;
            v.cursor.position = pos + ws;
            return;
        }
    }
    // Saved before the loop counts crossfadeLeft down, since the starting count would otherwise be
    // lost.
    st.handOverLeftAtStart = v.crossfadeLeft;
    for (std::int32_t i = n; i < frames && v.crossfadeLeft > 0; ++i) {
        // Hand-over reads follow the lead-in reads in plainReads, starting at index n.
        store(i, pos);
        pos += v.cursor.step;
        --v.crossfadeLeft;
        ++st.handOverReads;
    }
    v.cursor.position = pos + ws;
}

}  // namespace kv6::render
