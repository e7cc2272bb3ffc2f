/*
 * Turns a freshly created plug-in instance into a running chain and runs it for each audio block.
 * negotiateBuses fits the buses to the channel limit, restores the saved state, builds the
 * routing, buffers and ramps, and hands the result to publishChain. That swaps it into an atomic
 * slot and puts the old chain on a retired list, which collectRetired empties once the epoch has
 * moved on far enough. On the block side, chainForBlock picks a usable chain, runBlock mixes it to
 * stereo, and skipBlock lets the meters fall. Gains and meters are relaxed atomics, so both sides
 * share them without a lock.
 */
#include "hosting/KVPluginHost.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6 {

namespace host {

namespace {
std::atomic<std::uint64_t> chainSerials{0};

constexpr float kMono = 0.70710677f;  // a mono channel's share of each side
// About -0.43 dB a block: from 1.0 a meter needs some 281 blocks to fall below kMeterRest.
constexpr float kMeterDecay = 0.952f;  // per block
constexpr float kMeterRest = 1.0e-6f;  // -120 dB: a falling unrouted meter is at rest

bool asciiSameIgnoringCase(unsigned char a, unsigned char b) noexcept
{
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    return fold(a) == fold(b);
}

// 0xC2 and 0xB7 are the two UTF-8 bytes of a middle dot, which the caller's byte loop skips one
// after the other.
bool separator(unsigned char c) noexcept
{
    return c == ' ' || c == '-' || c == ':' || c == '_' || c == '\t' || c == 0xC2 || c == 0xB7;
}

// The settled part of a channel: each sample times g into one side (or both), its
// largest magnitude into peak, and whether every sample was a number. One pass; the
// block's hot loop (SSE2 four samples at a time).
void gainSumAndPeak(const float* s, int n, float g, float* a, float* b, float& peak, bool& finite) noexcept
{
    // j runs on through all the loops: with SSE2, 13 samples go as 8, then 4, then 1; without it
    // the last loop takes them all.
    int j = 0;
#if defined(__SSE2__)
    const __m128 g4 = _mm_set1_ps(g);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak4 = _mm_setzero_ps();
    __m128 nan4 = _mm_setzero_ps();
    // Eight at a time with two peak and two NaN chains, so one max need not wait for the last.
    __m128 peak4b = _mm_setzero_ps();
    __m128 nan4b = _mm_setzero_ps();
    for (; j + 8 <= n; j += 8) {
        const __m128 x = _mm_loadu_ps(s + j);
        const __m128 y = _mm_loadu_ps(s + j + 4);
        // _mm_max_ps returns its second operand when either is NaN, so a later sample can wipe a
        // NaN from the peak. That is why NaN is gathered separately, by comparing each sample with
        // itself.
        peak4 = _mm_max_ps(peak4, _mm_and_ps(x, magnitude));
        peak4b = _mm_max_ps(peak4b, _mm_and_ps(y, magnitude));
        nan4 = _mm_or_ps(nan4, _mm_cmpunord_ps(x, x));
        nan4b = _mm_or_ps(nan4b, _mm_cmpunord_ps(y, y));
        const __m128 v = _mm_mul_ps(x, g4);
        const __m128 w = _mm_mul_ps(y, g4);
        _mm_storeu_ps(a + j, _mm_add_ps(_mm_loadu_ps(a + j), v));
        _mm_storeu_ps(a + j + 4, _mm_add_ps(_mm_loadu_ps(a + j + 4), w));
        if (b != nullptr) {
            _mm_storeu_ps(b + j, _mm_add_ps(_mm_loadu_ps(b + j), v));
            _mm_storeu_ps(b + j + 4, _mm_add_ps(_mm_loadu_ps(b + j + 4), w));
        }
    }
    peak4 = _mm_max_ps(peak4, peak4b);
    nan4 = _mm_or_ps(nan4, nan4b);
    for (; j + 4 <= n; j += 4) {
        const __m128 x = _mm_loadu_ps(s + j);
        peak4 = _mm_max_ps(peak4, _mm_and_ps(x, magnitude));
        nan4 = _mm_or_ps(nan4, _mm_cmpunord_ps(x, x));
        const __m128 v = _mm_mul_ps(x, g4);
        _mm_storeu_ps(a + j, _mm_add_ps(_mm_loadu_ps(a + j), v));
        if (b != nullptr)
            _mm_storeu_ps(b + j, _mm_add_ps(_mm_loadu_ps(b + j), v));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak4);
    // Merges into the peak passed in, so the one found over the ramped samples before is kept.
    peak = std::max({peak, lanes[0], lanes[1], lanes[2], lanes[3]});
    if (_mm_movemask_ps(nan4) != 0)
        finite = false;
#endif
    for (; j < n; ++j) {
        const float x = s[j];
        if (x != x)
            finite = false;
        peak = std::max(peak, std::abs(x));
        a[j] += x * g;
        if (b != nullptr)
            b[j] += x * g;
    }
}

// 0 dB gives 1 and minus infinity gives 0. A result that is NaN or past the float range also gives
// 0, so such a setting mutes the channel: 800 dB would be 1e40.
float gainOf(float db) noexcept
{
    const float g = std::pow(10.0f, db / 20.0f);
    return std::isfinite(g) ? g : 0.0f;
}

}  // namespace

// Five milliseconds in whole samples: 44100 gives 220.5, cut to 220. A rate that is tiny, huge or
// NaN fails the range test and gives 1, so a ramp has at least one sample.
std::int32_t rampSamplesFor(double rate) noexcept
{
    const double samples = std::trunc(rate * 0.005);
    return samples >= 1.0 && samples < 1.0e9 ? static_cast<std::int32_t>(samples) : 1;
}

// Drops the plug-in's name and the separators after it from a bus name: "Kit" and "KIT - Snare"
// give "Snare". The bus name comes back whole when the prefix differs or nothing would be left, as
// with "Kit - ".
std::string busDisplayName(const std::string& pluginName, const std::string& busName)
{
    if (pluginName.empty() || busName.size() <= pluginName.size())
        return busName;
    for (std::size_t i = 0; i < pluginName.size(); ++i)
        if (!asciiSameIgnoringCase(static_cast<unsigned char>(busName[i]), static_cast<unsigned char>(pluginName[i])))
            return busName;
    std::size_t at = pluginName.size();
    while (at < busName.size() && separator(static_cast<unsigned char>(busName[at])))
        ++at;
    return at < busName.size() ? busName.substr(at) : busName;
}

// Pairs channels within each bus, starting again at left: buses of 2, 1 and 3 channels give left,
// right, mono, left, right, mono. An odd last channel is mono. The list stops at
// kMaxHostedChannels.
std::vector<std::uint8_t> channelCodesFor(const std::vector<int>& busChannels)
{
    std::vector<std::uint8_t> codes;
    for (const int n : busChannels)
        for (int p = 0; p < n; ++p) {
            if (static_cast<int>(codes.size()) == kMaxHostedChannels)
                return codes;
            codes.push_back(p % 2 == 1 ? channelcode::right : (p == n - 1 ? channelcode::mono : channelcode::left));
        }
    return codes;
}

}  // namespace host

namespace {

int channelNeed(const juce::AudioPluginInstance& p)
{
    return std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

}  // namespace

// Disables buses from the last one back until the side fits the limit, and returns whether it
// does.
bool KVPluginHost::trimBuses(juce::AudioPluginInstance& instance, bool isInput)
{
    const auto total = [&] {
        return isInput ? instance.getTotalNumInputChannels() : instance.getTotalNumOutputChannels();
    };
    const int count = instance.getBusCount(isInput);
    const int lowest = isInput ? 0 : 1;  // the main output is never disabled
    for (int i = count - 1; i >= lowest; --i) {
        if (total() <= host::kMaxHostedChannels)
            return true;
        // Asked afresh on each round, because the instance may refuse or alter the layout set
        // before; the total it reports, not the result of setBusesLayout, decides.
        juce::AudioProcessor::BusesLayout layout = instance.getBusesLayout();
        auto& side = isInput ? layout.inputBuses : layout.outputBuses;
        if (i < side.size() && !side.getReference(i).isDisabled()) {
            side.getReference(i) = juce::AudioChannelSet::disabled();
            instance.setBusesLayout(layout);
        }
    }
    return total() <= host::kMaxHostedChannels;
}

// Returns an empty string on success and the message to show on failure. Ownership moves out of
// instance only on success; after a refusal the caller still holds the plug-in, with its resources
// released.
juce::String KVPluginHost::negotiateBuses(std::unique_ptr<juce::AudioPluginInstance>& instance,
                                          const juce::String& stateBase64)
{
    juce::AudioPluginInstance& p = *instance;
    // Taken before enableAllBuses, so fit can go back to the plug-in's own layout when trimming
    // fails.
    const juce::AudioProcessor::BusesLayout remembered = p.getBusesLayout();
    p.enableAllBuses();
    const auto fit = [&] {
        if (channelNeed(p) <= host::kMaxHostedChannels)
            return;
        const bool outputs = trimBuses(p, false);
        const bool inputs = trimBuses(p, true);
        if (!outputs || !inputs)
            p.setBusesLayout(remembered);
    };
    const auto prepareInstance = [&] {
        p.setRateAndBufferSizeDetails(sampleRate, blockSize);
        p.prepareToPlay(sampleRate, blockSize);
    };
    fit();
    prepareInstance();
    if (stateBase64.isNotEmpty()) {
        juce::MemoryOutputStream decoded;
        // Text that is not Base64 leaves the plug-in at its defaults.
        if (juce::Base64::convertFromBase64(decoded, stateBase64)) {
            p.setStateInformation(decoded.getData(), static_cast<int>(decoded.getDataSize()));
            if (channelNeed(p) > host::kMaxHostedChannels) {  // the state may have changed the layout
                fit();
                prepareInstance();
            }
        }
    }

    // Counted again from the instance, since going back to the remembered layout may still leave
    // too many channels.
    const int needed = channelNeed(p);
    if (needed > host::kMaxHostedChannels) {
        // With a chain live (a user load) the plug-in loaded now stays, with its
        // editor and its names; otherwise nothing is loaded.
        if (current == nullptr) {
            changeWatch.watched = nullptr;
            closeEditorWindow();
            outputNames.clear();
            latencySamples = 0;
        }
        p.releaseResources();
        loadFailed = true;
        diag::dlog(host::event::tooManyOutputs, diag::EventValues().add(needed).add(host::kMaxHostedChannels),
                   loadedDesc.name.toRawUTF8());
        return "Kolvaren can host up to " + juce::String(host::kMaxHostedChannels) + " outputs; " + loadedDesc.name
               + " needs " + juce::String(needed) + ".";
    }

    // It fits: the old instance's editor closes; its chain stays live until the new one is published.
    if (current != nullptr) {
        changeWatch.watched = nullptr;
        closeEditorWindow();
    }

    outputNames.clear();
    std::vector<int> busChannels;
    juce::String summary;
    int busesWithChannels = 0;
    const std::string pluginName = loadedDesc.name.toStdString();
    for (int b = 0; b < p.getBusCount(false); ++b) {
        const juce::AudioProcessor::Bus* bus = p.getBus(false, b);
        if (bus == nullptr)
            continue;
        const juce::AudioChannelSet layout = bus->getCurrentLayout();
        const int n = layout.size();
        // A disabled bus has no channels; skipping it keeps names and codes in the order of the
        // buffer's channels.
        if (n == 0)
            continue;
        ++busesWithChannels;
        busChannels.push_back(n);
        if (summary.isNotEmpty())
            summary << " | ";
        summary << bus->getName() << "(" << n << ")";
        const juce::String shown = juce::String::fromUTF8(host::busDisplayName(pluginName, bus->getName().toStdString()).c_str());
        if (n == 1) {
            outputNames.add(shown);
        } else if (n == 2) {
            outputNames.add(shown + " L");
            outputNames.add(shown + " R");
        } else {
            for (int c = 0; c < n; ++c)
                outputNames.add(shown + " "
                                + juce::AudioChannelSet::getAbbreviatedChannelTypeName(layout.getTypeOfChannel(c)));
        }
    }
    diag::dlog(host::event::negotiated, diag::EventValues().add(p.getBusCount(false)).add(busesWithChannels),
               (loadedDesc.name + " : " + summary).toRawUTF8());

    auto chain = std::make_unique<host::HostedChain>();
    const std::vector<std::uint8_t> codes = host::channelCodesFor(busChannels);
    std::copy(codes.begin(), codes.end(), chain->channelCode.begin());
    chain->routedChannels = static_cast<std::int32_t>(codes.size());
    while (outputNames.size() > chain->routedChannels)
        outputNames.remove(outputNames.size() - 1);
    chain->io.setSize(std::max(2, needed), blockSize);
    chain->io.clear();
    chain->sum.setSize(2, blockSize);
    chain->sum.clear();
    // Reserved here so that filling it during a block need not allocate while the events fit.
    chain->midi.ensureSize(static_cast<std::size_t>(host::kHostedMidiReserveBytes));
    chain->blockSize = blockSize;
    chain->rampSamples = host::rampSamplesFor(sampleRate);
    for (int i = 0; i < chain->routedChannels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        host::ChannelRamp& r = chain->gainRamp[k];
        r.targetDb = pmixGainDb[k].load(std::memory_order_relaxed);
        r.current = r.target = host::gainOf(r.targetDb);
        r.step = 0.0f;
        r.remaining = 0;
    }
    // runBlock compares this with the instance's count and refuses to run after a change.
    chain->inputChannels = p.getTotalNumInputChannels();
    chain->serial = host::chainSerials.fetch_add(1) + 1;
    latencySamples = p.getLatencySamples();
    for (auto& m : outputMeters)
        m.store(0.0f, std::memory_order_relaxed);

    p.addListener(&changeWatch);
    changeWatch.watched = &p;
    // p still refers to the same object after the move, as only the pointer changes hands. The
    // chain must be complete before publishChain, because from then on a block may use it.
    chain->instance = std::move(instance);
    current = chain.get();
    publishChain(std::move(chain));
    return {};
}

// ------------------------------------------------------------------------------------------------
// The slot

void KVPluginHost::publishChain(std::unique_ptr<host::HostedChain> chain)
{
    // The epoch is read after the exchange, so a block that loads the slot later than the stamp
    // finds the new chain.
    host::HostedChain* old = live.chain.exchange(chain.release());
    if (old != nullptr)
        live.retired.push_back({old, live.epoch.load()});
}

void KVPluginHost::collectRetired()
{
    const std::uint64_t epoch = live.epoch.load();
    for (std::size_t i = 0; i < live.retired.size();) {
        // Waits two steps of the epoch, so that a block which took the chain before the swap can
        // end: a chain stamped 7 is freed at 9 or later.
        if (epoch >= live.retired[i].epoch + 2) {
            freeChain(live.retired[i].chain);
            // The last entry fills the gap, so i stays put to look at it next.
            live.retired[i] = live.retired.back();
            live.retired.pop_back();
        } else {
            ++i;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// The hosted part of a block

host::HostedChain* KVPluginHost::chainForBlock(int numSamples) const noexcept
{
    // Null means the block goes without the plug-in: a prepare is pending, nothing is loaded, or
    // the buffers are too small, such as 512 samples for a block of 1024.
    if (preparePending.load() != 0)
        return nullptr;
    host::HostedChain* chain = live.chain.load();
    if (chain == nullptr || chain->instance == nullptr || chain->blockSize < numSamples)
        return nullptr;
    return chain;
}

void KVPluginHost::skipBlock() noexcept
{
    // Nothing raises the meters here, so they all fall; with 0 as its first argument, std::max
    // also turns a NaN into 0.
    for (auto& m : outputMeters)
        m.store(std::max(0.0f, m.load(std::memory_order_relaxed) * host::kMeterDecay), std::memory_order_relaxed);
}

// Returns true with the stereo mix in chain.sum and the meters updated. False means the mix must
// not be used: the channel counts changed, the plug-in threw (threw is then set) or a sample was
// not finite. The meters are then left as they were.
bool KVPluginHost::runBlock(host::HostedChain& chain, int n, host::MidiFill fill, void* fillContext, bool& threw) noexcept
{
    threw = false;
    const int routed = chain.routedChannels;
    // The ramps aim at the gains as they are now.
    for (int i = 0; i < routed; ++i) {
        const auto k = static_cast<std::size_t>(i);
        host::ChannelRamp& r = chain.gainRamp[k];
        const float db = pmixGainDb[k].load(std::memory_order_relaxed);
        if (db == r.targetDb)
            continue;
        r.targetDb = db;
        const float target = host::gainOf(db);
        // Different settings can give the same gain, as -1000 and -2000 dB both give 0; a ramp
        // already running towards it goes on.
        if (target == r.target)
            continue;
        r.target = target;
        if (chain.rampSamples < 1 || r.current == target) {
            r.current = target;
            r.step = 0.0f;
            r.remaining = 0;
        } else {
            // Starts from where the gain is now, so a new target in mid-ramp makes no jump: 1.0 to
            // 0.5 over 220 samples steps by about -0.00227.
            r.step = (target - r.current) / static_cast<float>(chain.rampSamples);
            r.remaining = chain.rampSamples;
        }
    }

    juce::AudioPluginInstance& p = *chain.instance;
    // An instance that changed its channels since the chain was built does not run.
    if (p.getTotalNumInputChannels() != chain.inputChannels || p.getTotalNumOutputChannels() != routed)
        return false;
    chain.midi.clear();
    if (fill != nullptr)
        fill(fillContext, chain.midi, n);
    const int channels = std::min(host::kMaxHostedChannels, chain.io.getNumChannels());
    float* const* io = chain.io.getArrayOfWritePointers();
    // The plug-in reads its input from this same buffer, so the last block's output must go or it
    // would be fed back in.
    for (int c = 0; c < channels; ++c)
        std::memset(io[c], 0, sizeof(float) * static_cast<std::size_t>(n));
    {
        // Refers to the io channels; the channel pointers live inside the view.
        juce::AudioBuffer<float> view(io, channels, n);
        try {
            p.processBlock(view, chain.midi);
        } catch (...) {
            threw = true;
            return false;
        }
    }
    // Checked again, as processBlock itself may have changed the layout the channel codes were
    // built for.
    if (p.getTotalNumInputChannels() != chain.inputChannels || p.getTotalNumOutputChannels() != routed)
        return false;

    float* left = chain.sum.getWritePointer(0);
    float* right = chain.sum.getWritePointer(1);
    std::memset(left, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::memset(right, 0, sizeof(float) * static_cast<std::size_t>(n));
    std::array<float, host::kMaxHostedChannels> peaks{};
    bool finite = true;
    // The most each side's sum can hold; beyond the float range, the sums are checked.
    float boundLeft = 0.0f, boundRight = 0.0f;
    for (int i = 0; i < routed; ++i) {
        const auto k = static_cast<std::size_t>(i);
        host::ChannelRamp& r = chain.gainRamp[k];
        const float startGain = std::abs(r.current);
        const float* s = io[i];
        const std::uint8_t code = chain.channelCode[k];
        float* side = code == host::channelcode::right ? right : left;
        float peak = 0.0f;
        int at = 0;
        // The ramp's samples, then the rest at the settled gain.
        for (; at < n && r.remaining > 0; ++at) {
            r.current += r.step;
            // Landing exactly on the target drops the rounding error of the added steps.
            if (--r.remaining == 0) {
                r.current = r.target;
                r.step = 0.0f;
            }
            const float x = s[at];
            if (x != x)
                finite = false;
            peak = std::max(peak, std::abs(x));
            const float v = x * r.current;
            if (code == host::channelcode::mono) {
                left[at] += v * host::kMono;
                right[at] += v * host::kMono;
            } else {
                side[at] += v;
            }
        }
        // If the ramp outlasts the block, at equals n and the call below gets no samples.
        const float g = r.current;
        bool channelFinite = true;
        if (code == host::channelcode::mono)
            host::gainSumAndPeak(s + at, n - at, g * host::kMono, left + at, right + at, peak, channelFinite);
        else
            host::gainSumAndPeak(s + at, n - at, g, side + at, nullptr, peak, channelFinite);
        // An infinite sample shows in the peak.
        if (!channelFinite || !(peak <= std::numeric_limits<float>::max()))
            finite = false;
        peaks[k] = peak;
        // A ramp moves one way, so the block's largest gain is at one of its ends.
        const float reach = peak * std::max(startGain, std::abs(g));
        if (code == host::channelcode::mono) {
            boundLeft += reach * host::kMono;
            boundRight += reach * host::kMono;
        } else if (code == host::channelcode::right) {
            boundRight += reach;
        } else {
            boundLeft += reach;
        }
    }
    // The scan runs only when the bounds allow an overflow: two finite channels near the float
    // maximum on one side can add up to infinity.
    if (finite && !(boundLeft <= std::numeric_limits<float>::max() && boundRight <= std::numeric_limits<float>::max()))
        for (int j = 0; j < n; ++j)
            if (!std::isfinite(left[j]) || !std::isfinite(right[j])) {
                finite = false;
                break;
            }
    // Leaves before the meters are written, so a NaN or infinite peak does not reach them.
    if (!finite)
        return false;
    for (int i = 0; i < routed; ++i) {
        const auto k = static_cast<std::size_t>(i);
        std::atomic<float>& m = outputMeters[k];
        // Meters show the level after the gain, rise at once and fall by kMeterDecay: one at 0.8
        // reads about 0.762 after a silent block.
        const float raised = peaks[k] * chain.gainRamp[k].current;
        m.store(std::max(raised, m.load(std::memory_order_relaxed) * host::kMeterDecay), std::memory_order_relaxed);
    }
    // Meters of channels this chain does not route fall to rest, below -120 dB at once
    // (those already at rest are not written, and once all are, not read).
    if (chain.unroutedMetersFalling) {
        bool falling = false;
        for (int i = routed; i < host::kMaxHostedChannels; ++i) {
            std::atomic<float>& m = outputMeters[static_cast<std::size_t>(i)];
            const float v = m.load(std::memory_order_relaxed);
            if (v == 0.0f)
                continue;
            const float next = v * host::kMeterDecay;
            m.store(next < host::kMeterRest ? 0.0f : next, std::memory_order_relaxed);
            falling = falling || next >= host::kMeterRest;
        }
        chain.unroutedMetersFalling = falling;
    }
    return true;
}

}  // namespace kv6
