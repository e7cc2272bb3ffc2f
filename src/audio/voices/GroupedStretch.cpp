/*
 * Runs the stretch engines of grouped voices for one block and adds the result to the output. For
 * each group the pass packs the eligible members into parallel arrays, and the first one accepted
 * becomes the lead whose counts drive the others. A seek primes the engines first, then they
 * render from staged input to staged output, and last mixMember joins plain lead-in reads, the
 * hand-over and engine output into the mix. The flag in groupedThisBlock admits a voice and is
 * cleared once that voice is handled.
 */
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::render {

namespace {

using Members = std::array<std::int32_t, 8>;

inline bool ready(const VoiceStretcher& s) noexcept
{
    return s.engine != nullptr && s.engine->buffersReady != 0;
}

inline float at(const std::vector<float>& v, std::int64_t i) noexcept
{
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0f;
}

// Whether every member's engine is ready and holds buffers at least as large as the lead's,
// so the lead's counts fit all of them.
bool allReady(const std::array<VoiceStretcher*, 8>& st, std::int32_t count) noexcept
{
    // The lead's engine is dereferenced before any check, so the caller must already have found
    // the lead ready; the pass below does so by testing leadReady first.
    const dsp::StretchEngine& lead = *st[0]->engine;
    for (std::int32_t m = 0; m < count; ++m) {
        if (!ready(*st[static_cast<std::size_t>(m)]))
            return false;
        const dsp::StretchEngine& e = *st[static_cast<std::size_t>(m)]->engine;
        for (int c = 0; c < 2; ++c)
            if (e.stagedInput[c].size() < lead.stagedInput[c].size() ||
                e.stagedOutput[c].size() < lead.stagedOutput[c].size())
                return false;
        // The seek length worked out from the lead's output delay is applied to the whole group,
        // so a member with another delay rules out joint processing.
        if (e.outputDelay() != lead.outputDelay())
            return false;
    }
    return true;
}

// What a member without an engine reads. At namespace scope, so its destructor is registered
// when the library loads: a function-local static would register it (and the C library may
// allocate for it) on the audio thread at the first call.
const std::vector<float> noStretchFrames;

// Mixes member voice v from its lead-in reads, hand-over and engine output over n frames.
void mixMember(SampleVoice& v, const VoiceStretcher& s, std::int32_t n, float* outLeft, float* outRight) noexcept
{
    const std::vector<float>* plain[2] = {&noStretchFrames, &noStretchFrames};
    const std::vector<float>* staged[2] = {&noStretchFrames, &noStretchFrames};
    if (s.engine != nullptr) {
        for (int c = 0; c < 2; ++c) {
            plain[c] = &s.engine->plainReads[c];
            staged[c] = &s.engine->stagedOutput[c];
        }
    }
    // Engine output fills the end of the block and plain reads the start: with n = 512 and 128
    // engine frames, l is 384 and staged frame 0 lands on output frame 384.
    const std::int32_t e = std::clamp(s.engineOutputFrames, 0, n);
    const std::int32_t l = n - e;
    for (std::int32_t i = 0; i < n && v.active != 0; ++i) {
        const float g = voiceFrameGain(v);
        float value[2];
        for (int c = 0; c < 2; ++c) {
            if (i < l) {
                value[c] = at(*plain[c], i);
                continue;
            }
            const float x = at(*staged[c], i - l);
            if (i - l < s.handOverReads) {
                // X counts the hand-over frames left. With C = 3, X = 3 gives a phase of pi/4 and
                // w near 0.15, while X = 1 gives w near 0.85, so the raised cosine moves gradually
                // from plain reads to engine output.
                const std::int32_t X = s.handOverLeftAtStart - (i - l);
                const std::int32_t C = std::max(1, v.crossfadeLength);
                const double phase = std::numbers::pi * static_cast<double>(C - X + 1) / static_cast<double>(C + 1);
                const auto w = static_cast<float>(0.5 - 0.5 * std::cos(phase));
                value[c] = w * x + (1.0f - w) * at(*plain[c], i);
            } else {
                value[c] = x;
            }
        }
        outLeft[i] += g * value[0];
        outRight[i] += g * value[1];
        advanceVoiceFrame(v, false, false);
        // The end frame has already been mixed; clearing active stops the loop before the next
        // one. The index is tested in the lead-in alone.
        if (i < l && i == s.endIndex)
            v.active = 0;
    }
}

}  // namespace

void runGroupedStretchPass(LayerEngine& engine, std::int32_t n, float* outLeft, float* outRight) noexcept
{
    if (n < 1)
        return;
    for (VoiceGroup& group : engine.groups) {
        if (group.memberCount <= 0)
            continue;
        std::array<VoiceStretcher*, 8> st{};
        Members slots{};
        std::int32_t count = 0;
        for (std::int32_t m = 0; m < std::min(group.memberCount, 8); ++m) {
            const std::int32_t k = group.members[static_cast<std::size_t>(m)];
            if (k < 0 || k >= kVoiceSlots || engine.groupedThisBlock[static_cast<std::size_t>(k)] != 1 ||
                engine.stretcherBySlot[static_cast<std::size_t>(k)] == nullptr)
                continue;
            // Rejected members leave no gap, so st[m] and slots[m] describe the same voice, and
            // st[0] is the first accepted member, which need not be members[0].
            st[static_cast<std::size_t>(count)] = engine.stretcherBySlot[static_cast<std::size_t>(k)];
            slots[static_cast<std::size_t>(count++)] = k;
        }
        if (count == 0)
            continue;
        VoiceStretcher& lead = *st[0];
        const bool leadReady = ready(lead);
        const bool together = count >= 2 && leadReady && allReady(st, count);
        std::array<dsp::StretchEngine*, 8> engines{};
        const float* inputs[16] = {};
        float* outputs[16] = {};

        if (lead.seekedThisBlock != 0 && leadReady && (count == 1 || together)) {
            const dsp::StretchEngine& le = *lead.engine;
            // An input delay of 1000, an output delay of 800 and a seek rate of 1.5 ask for 2200
            // frames, which are then limited to the engine's capacity and the shorter staged
            // channel.
            const float want = static_cast<float>(le.inputDelay()) +
                               static_cast<float>(le.outputDelay()) * static_cast<float>(lead.seekRate);
            const std::int32_t length = std::min(le.inputCapacity, static_cast<std::int32_t>(want));
            const auto z = static_cast<std::int32_t>(std::min(le.stagedInput[0].size(), le.stagedInput[1].size()));
            const std::int32_t seek = std::clamp(length, 0, z);
            for (std::int32_t m = 0; m < count; ++m) {
                engines[static_cast<std::size_t>(m)] = st[static_cast<std::size_t>(m)]->engine.get();
                for (int c = 0; c < 2; ++c)
                    inputs[2 * m + c] = st[static_cast<std::size_t>(m)]->engine->stagedInput[c].data();
            }
            if (count == 1)
                lead.engine->primeOutput(inputs, seek);
            else
                dsp::StretchEngine::primeGroup(engines.data(), count, inputs, seek);
        }

        if (lead.engineOutputFrames >= 1 && leadReady && (count == 1 || together)) {
            const dsp::StretchEngine& le = *lead.engine;
            const auto z = static_cast<std::int32_t>(std::min(le.stagedInput[0].size(), le.stagedInput[1].size()));
            const std::int32_t k = std::clamp(lead.seekInputFrames, 0, z);
            // Input for this block starts behind the k frames used by the seek. With z = 4096, k =
            // 1024 and 4000 frames wanted, 3072 remain, which keeps the read within the staged
            // data.
            const std::int32_t inCount = lead.blockInputFrames < 0 ? 0 : std::min(z - k, lead.blockInputFrames);
            const auto room = static_cast<std::int32_t>(std::min(le.stagedOutput[0].size(), le.stagedOutput[1].size()));
            const std::int32_t outCount = std::min(room, lead.engineOutputFrames);
            for (std::int32_t m = 0; m < count; ++m) {
                dsp::StretchEngine& e = *st[static_cast<std::size_t>(m)]->engine;
                engines[static_cast<std::size_t>(m)] = &e;
                for (int c = 0; c < 2; ++c) {
                    inputs[2 * m + c] = e.stagedInput[c].data() + k;
                    outputs[2 * m + c] = e.stagedOutput[c].data();
                }
            }
            if (count == 1)
                lead.engine->render(inputs, inCount, outputs, outCount);
            else
                dsp::StretchEngine::renderGroup(engines.data(), count, inputs, inCount, outputs, outCount);
        }

        for (std::int32_t m = 0; m < count; ++m) {
            const std::int32_t k = slots[static_cast<std::size_t>(m)];
            SampleVoice& v = engine.voices[static_cast<std::size_t>(k)];
            if (v.stretchMode == 1)
                mixMember(v, *st[static_cast<std::size_t>(m)], n, outLeft, outRight);
            // Cleared for voices in other stretch modes too; with the flag at 0, a second group
            // that lists the slot skips it instead of mixing it twice.
            engine.groupedThisBlock[static_cast<std::size_t>(k)] = 0;
        }
    }
}

}  // namespace kv6::render
