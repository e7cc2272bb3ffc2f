#include "processor/block/OutputStage.h"

#include "processor/block/BlockRender.h"
#include "audio/midi/MidiOutput.h"
#include "audio/render/VizQueues.h"
#include "hosting/KVPluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kv6::render {
namespace {

// A caught callback failure; 3: the block render (1: the hosted plug-in's part).
constexpr std::uint16_t kHostedCallFailed = 0x0106;

// The equal-power pair of a crossfade position: drums a, bus b.
void crossfadePair(float x, float& a, float& b) noexcept
{
    if (x <= 0.0f) {
        a = 1.0f;
        b = 0.0f;
    } else if (x >= 1.0f) {
        a = 0.0f;
        b = 1.0f;
    } else {
        const float angle = x * std::numbers::pi_v<float> * 0.5f;
        a = std::cos(angle);
        b = std::sin(angle);
    }
}

// The crossfade at rest on the drum output. Whenever the plug-in is not heard
// the output is the drums alone, so the ramp rests there too: a plug-in that
// comes back (hosting switched on, a skipped block over) fades in over 5 ms
// instead of jumping in at the amount.
void restCrossfade(RampRecord& xf) noexcept
{
    xf.value = 0.0f;
    xf.target = 0.0f;
    xf.step = 0.0f;
    xf.count = 0;
    xf.active = 0;
}

// A new crossfade amount: ramps over R frames unless already there.
void aimCrossfade(RampRecord& xf, float x, double rate) noexcept
{
    if (x == xf.target)
        return;
    xf.target = x;
    if (x == xf.value) {
        xf.step = 0.0f;
        xf.count = 0;
        xf.active = 0;
        return;
    }
    const double frames = std::trunc(rate * 0.005);
    const std::int32_t r = frames >= 1.0 && frames < 1.0e9 ? static_cast<std::int32_t>(frames) : 1;
    xf.step = (x - xf.value) / static_cast<float>(r);
    xf.count = r;
    xf.active = 1;
}

void applyCrossfade(RampRecord& xf, float* left, float* right, const float* busL, const float* busR, int n) noexcept
{
    float* const outs[2] = {left, right};
    const float* const bus[2] = {busL, busR};
    if (xf.count <= 0) {
        float a = 1.0f;
        float b = 0.0f;
        crossfadePair(xf.value, a, b);
        if (b == 0.0f)
            return;
        for (int ch = 0; ch < 2; ++ch) {
            if (outs[ch] == nullptr)
                continue;
            if (a == 0.0f) {
                std::memcpy(outs[ch], bus[ch], sizeof(float) * static_cast<std::size_t>(n));
            } else {
                for (int i = 0; i < n; ++i)
                    outs[ch][i] = outs[ch][i] * a + bus[ch][i] * b;
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (xf.count > 0) {
            xf.value += xf.step;
            if (--xf.count == 0) {
                xf.value = xf.target;
                xf.step = 0.0f;
                xf.active = 0;
            }
        }
        float a = 1.0f;
        float b = 0.0f;
        crossfadePair(xf.value, a, b);
        if (left != nullptr)
            left[i] = left[i] * a + busL[i] * b;
        if (right != nullptr)
            right[i] = right[i] * a + busR[i] * b;
    }
}

// The block's notes for the hosted plug-in, at most kMaxMidiEvents of them:
// the chain's reserved room holds them all, so the buffer never grows here.
void fillChainMidi(void* context, juce::MidiBuffer& midi, int n) noexcept
{
    const auto* out = static_cast<const render::MidiOutputState*>(context);
    if (out == nullptr)
        return;
    const int count = std::clamp(out->eventCount, 0, kMaxMidiEvents);
    for (int i = 0; i < count; ++i) {
        const MidiOutEvent& ev = out->events[static_cast<std::size_t>(i)];
        if (ev.offset < 0 || ev.offset >= n || ev.status < 0x80)
            continue;
        const std::uint8_t bytes[3] = {ev.status, ev.data1, ev.data2};
        midi.addEvent(bytes, 3, ev.offset);
    }
}

// The hosted plug-in's part of the stage (the steps before the full-kit gain).
void hostedStage(block::BlockEngine& e, float* left, float* right, int n) noexcept
{
    auto& st = e.state.output;
    RampRecord& xf = e.engine.renderEngine.crossfade;
    const std::atomic<float>* on = e.params.pluginOnValue;
    // The plug-in is heard only while the stage driver found the lanes available.
    const bool hostingOn = e.engine.renderEngine.stage.availableFlags[0] == 1 && on != nullptr
                           && on->load(std::memory_order_relaxed) >= 0.5f;
    const std::atomic<float>* fade = e.params.xfadeValue;
    // A mixer preview of a pre-trigger stage mutes the plug-in's share while it lasts.
    const bool previewing = render::previewWord(e.engine.renderEngine) != 0;
    const float x = fade != nullptr && st.soloWord.load(std::memory_order_relaxed) == 0 && !previewing
                        ? fade->load(std::memory_order_relaxed) / 100.0f
                        : 0.0f;
    if (hostingOn)
        aimCrossfade(xf, x, e.engine.sessionRate);

    KVPluginHost* host = st.pluginHost;
    if (host == nullptr) {
        restCrossfade(xf);
        return;
    }
    host::HostedChain* chain = hostingOn ? host->chainForBlock(n) : nullptr;
    const bool runs = chain != nullptr && st.suspendPlugin.load(std::memory_order_relaxed) == 0
                      && !chain->instance->isSuspended() && chain->serial != st.thrownSerial;

    bool heard = false;
    if (runs) {
        bool threw = false;
        if (host->runBlock(*chain, n, fillChainMidi, const_cast<render::MidiOutputState*>(st.midiOut), threw)) {
            applyCrossfade(xf, left, right, chain->sum.getReadPointer(0), chain->sum.getReadPointer(1), n);
            heard = true;
        } else {
            st.failedRuns.fetch_add(1, std::memory_order_relaxed);
            // Each throw allocates its exception on this thread: the chain is not run again.
            if (threw) {
                st.thrownSerial = chain->serial;
                e.state.events.push(kHostedCallFailed, {3, 1}, "hosted plug-in processBlock");
            }
        }
    }
    if (!heard) {
        if (hostingOn && host->live.chain.load() != nullptr)
            st.skippedRuns.fetch_add(1, std::memory_order_relaxed);
        restCrossfade(xf);
        host->skipBlock();
    }
}

}  // namespace

void applyOutputGain(block::OutputGainRamp& ramp, float* left, float* right, int n) noexcept
{
    if (n < 1)
        return;
    if (ramp.rampLen <= 0) {
        const float g = ramp.gainNow;
        if (g == 1.0f)
            return;
        for (float* ch : {left, right}) {
            if (ch == nullptr)
                continue;
            if (g == 0.0f)
                std::memset(ch, 0, sizeof(float) * static_cast<std::size_t>(n));
            else
                for (int i = 0; i < n; ++i)
                    ch[i] *= g;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (ramp.rampLen > 0) {
            if (++ramp.rampPos >= ramp.rampLen) {
                ramp.gainNow = ramp.gainTo;
                ramp.rampLen = 0;
                ramp.rampPos = 0;
            } else {
                const double shape = (1.0 - std::cos(std::numbers::pi * ramp.rampPos / ramp.rampLen)) * 0.5;
                ramp.gainNow = ramp.gainFrom + (ramp.gainTo - ramp.gainFrom) * static_cast<float>(shape);
            }
        }
        if (left != nullptr)
            left[i] *= ramp.gainNow;
        if (right != nullptr)
            right[i] *= ramp.gainNow;
    }
}

float takeOfflinePeak(block::OutputStageState& state) noexcept
{
    return state.offlinePeak.exchange(0.0f);
}

void runOutputStage(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int numSamples, bool offlineHint,
                    bool aheadPass) noexcept
{
    auto& st = e.state.output;
    const int n = std::min(numSamples, buffer.getNumSamples());
    const int channels = buffer.getNumChannels();
    float* left = n > 0 && channels > 0 ? buffer.getWritePointer(0) : nullptr;
    float* right = n > 0 && channels > 1 ? buffer.getWritePointer(1) : nullptr;

    if (left != nullptr)
        hostedStage(e, left, right, n);
    st.mixBlocks.fetch_add(1, std::memory_order_relaxed);
    // Every block moves the host's epoch on, so a retired chain can be freed
    // once every block that saw it has ended.
    if (st.pluginHost != nullptr)
        st.pluginHost->endBlock();

    if (left != nullptr) {
        applyOutputGain(st.fullKitGain, left, right, n);
        if (offlineHint && !aheadPass) {
            float peak = 0.0f;
            for (const float* ch : {static_cast<const float*>(left), static_cast<const float*>(right)})
                if (ch != nullptr)
                    for (int i = 0; i < n; ++i)
                        peak = std::max(peak, std::abs(ch[i]));
            float seen = st.offlinePeak.load(std::memory_order_relaxed);
            while (peak > seen && !st.offlinePeak.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
            }
        }
    }

    if (!aheadPass)
        mixPreviewIntoOutput(e, buffer);
}

}  // namespace kv6::render
