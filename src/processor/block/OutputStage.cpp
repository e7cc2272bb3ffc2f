#include "processor/block/OutputStage.h"

#include "processor/block/BlockRender.h"
#include "audio/midi/MidiOutput.h"
#include "audio/params/ParamSlots.h"
#include "hosting/KVPluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kv6::render {
namespace {

constexpr float kCentre = 0.70710677f;  // a both-sides channel's share of each side
constexpr float kMeterDecay = 0.952f;   // per block

void decayMeter(std::atomic<float>& meter, float raisedTo = 0.0f) noexcept
{
    const float decayed = std::max(0.0f, meter.load(std::memory_order_relaxed) * kMeterDecay);
    meter.store(std::max(raisedTo, decayed), std::memory_order_relaxed);
}

void decayAllMeters(block::OutputStageState& st) noexcept
{
    for (auto& m : st.channelMeters)
        decayMeter(m);
}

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

// The poll's rule for the first 16 channels, on the block: each channel's level
// is its plug-in mix parameter's (value - 64) x 0.125 dB (64 without a value).
void syncChannelLevels(block::BlockEngine& e, int outputs) noexcept
{
    auto& st = e.state.output;
    const auto& snap = e.engine.paramSnapshot;
    const int count = std::min(outputs, block::kHostedMixParams);
    for (int c = 0; c < count; ++c) {
        const int row = snap.slots.globals[static_cast<std::size_t>(params::globalslot::pmix(c))];
        const float raw = row >= 0 ? params::readRow(snap.rawValues, row) : 64.0f;
        const float db = (raw - 64.0f) * 0.125f;
        auto& level = st.channelLevelsDb[static_cast<std::size_t>(c)];
        if (level.load(std::memory_order_relaxed) != db)
            level.store(db, std::memory_order_relaxed);
    }
}

// A new chain's channel ramps start at unity with nothing running.
void startChannelGains(block::OutputStageState& st, std::uint64_t serial) noexcept
{
    for (auto& g : st.channelGains) {
        g.current = g.target = 1.0f;
        g.step = 0.0f;
        g.remaining = 0;
        g.reset = 0;
    }
    st.gainLevels.fill(0.0f);
    st.gainValues.fill(1.0f);
    st.chainSerial = serial;
}

void aimChannelGains(block::OutputStageState& st, const host::HostedChain& chain) noexcept
{
    for (int c = 0; c < chain.outputChannels; ++c) {
        const auto k = static_cast<std::size_t>(c);
        const float db = st.channelLevelsDb[k].load(std::memory_order_relaxed);
        if (db != st.gainLevels[k]) {
            st.gainLevels[k] = db;
            const float g = std::pow(10.0f, db / 20.0f);
            st.gainValues[k] = std::isfinite(g) ? g : 0.0f;
        }
        const float g = st.gainValues[k];
        render::GainRamp& ramp = st.channelGains[k];
        if (g != ramp.target)
            ramp.rampTo(g, chain.gainRampLength >= 1 && g != ramp.current ? chain.gainRampLength : 0);
    }
}

bool channelsUnchanged(const host::HostedChain& chain) noexcept
{
    const juce::AudioPluginInstance& p = *chain.instance;
    return p.getTotalNumInputChannels() == chain.inputChannels
           && p.getTotalNumOutputChannels() == chain.outputChannels
           && std::max(chain.inputChannels, chain.outputChannels) <= chain.work.getNumChannels();
}

void fillChainMidi(host::HostedChain& chain, const render::MidiOutputState* out, int n) noexcept
{
    chain.midi.clear();
    if (out == nullptr)
        return;
    const int count = std::clamp(out->eventCount, 0, kMaxMidiEvents);
    for (int i = 0; i < count; ++i) {
        const MidiOutEvent& ev = out->events[static_cast<std::size_t>(i)];
        if (ev.offset < 0 || ev.offset >= n || ev.status < 0x80)
            continue;
        const std::uint8_t bytes[3] = {ev.status, ev.data1, ev.data2};
        chain.midi.addEvent(bytes, 3, ev.offset);
    }
}

// Runs the instance on the block; false when it threw (`threw` set) or changed its channels.
bool runInstance(host::HostedChain& chain, int n, bool& threw) noexcept
{
    const int channels = std::max(chain.inputChannels, chain.outputChannels);
    float* const* pointers = chain.work.getArrayOfWritePointers();
    for (int c = 0; c < channels; ++c)
        std::memset(pointers[c], 0, sizeof(float) * static_cast<std::size_t>(n));
    // Refers to the work channels; up to 32 channel pointers live inside the view.
    juce::AudioBuffer<float> view(pointers, channels, n);
    try {
        chain.instance->processBlock(view, chain.midi);
    } catch (...) {
        threw = true;
        return false;
    }
    return channelsUnchanged(chain);
}

// Each output channel's block peak; false when a sample is not finite.
bool measureOutputs(const host::HostedChain& chain, std::array<float, block::kHostedMixChannels>& peaks, int n) noexcept
{
    const float* const* pointers = chain.work.getArrayOfReadPointers();
    for (int c = 0; c < chain.outputChannels; ++c) {
        const float* s = pointers[c];
        float peak = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float a = std::abs(s[i]);
            if (!(a <= std::numeric_limits<float>::max()))
                return false;
            peak = std::max(peak, a);
        }
        peaks[static_cast<std::size_t>(c)] = peak;
    }
    return true;
}

void mixToBus(block::OutputStageState& st, host::HostedChain& chain, const std::array<float, block::kHostedMixChannels>& peaks,
              int n) noexcept
{
    float* busL = chain.bus.getWritePointer(0);
    float* busR = chain.bus.getWritePointer(1);
    std::memset(busL, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(busR, 0, sizeof(float) * static_cast<std::size_t>(n));
    const float* const* pointers = chain.work.getArrayOfReadPointers();
    for (int c = 0; c < chain.outputChannels; ++c) {
        const auto k = static_cast<std::size_t>(c);
        const float* s = pointers[c];
        render::GainRamp& ramp = st.channelGains[k];
        const std::uint8_t where = chain.placement[k].load(std::memory_order_relaxed);
        const float toLeft = where == host::placement::both ? kCentre : (where == host::placement::left ? 1.0f : 0.0f);
        const float toRight = where == host::placement::both ? kCentre : (where == host::placement::right ? 1.0f : 0.0f);
        for (int i = 0; i < n; ++i) {
            const float v = s[i] * ramp.next();
            busL[i] += v * toLeft;
            busR[i] += v * toRight;
        }
        decayMeter(st.channelMeters[k], peaks[k] * ramp.current);
    }
    // Channels the chain does not have fall back.
    for (int c = chain.outputChannels; c < block::kHostedMixChannels; ++c)
        decayMeter(st.channelMeters[static_cast<std::size_t>(c)]);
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
    const float x = fade != nullptr && st.soloWord.load(std::memory_order_relaxed) == 0
                        ? fade->load(std::memory_order_relaxed) / 100.0f
                        : 0.0f;
    if (hostingOn)
        aimCrossfade(xf, x, e.engine.sessionRate);

    host::HostedChain* chain = nullptr;
    if (hostingOn && st.pluginHost != nullptr)
        chain = st.pluginHost->published.record.load();
    const bool runs = chain != nullptr && st.suspendPlugin.load(std::memory_order_relaxed) == 0
                      && chain->instance != nullptr && !chain->instance->isSuspended() && chain->maxBlock >= n
                      && channelsUnchanged(*chain) && chain->serial != st.thrownSerial;

    bool heard = false;
    if (runs) {
        if (chain->serial != st.chainSerial)
            startChannelGains(st, chain->serial);
        syncChannelLevels(e, chain->outputChannels);
        aimChannelGains(st, *chain);
        fillChainMidi(*chain, st.midiOut, n);
        std::array<float, block::kHostedMixChannels> peaks{};
        bool threw = false;
        if (runInstance(*chain, n, threw) && measureOutputs(*chain, peaks, n)) {
            mixToBus(st, *chain, peaks, n);
            applyCrossfade(xf, left, right, chain->bus.getReadPointer(0), chain->bus.getReadPointer(1), n);
            heard = true;
        } else {
            st.failedRuns.fetch_add(1, std::memory_order_relaxed);
            if (threw)
                st.thrownSerial = chain->serial;
        }
    }
    if (!heard) {
        if (chain != nullptr)
            st.skippedRuns.fetch_add(1, std::memory_order_relaxed);
        restCrossfade(xf);
        decayAllMeters(st);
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
    // Blocks that may have held a chain move the host's use count on, so a
    // withdrawn chain can be freed once every block that saw it has ended.
    if (st.pluginHost != nullptr)
        st.pluginHost->published.useCounter.fetch_add(1);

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
