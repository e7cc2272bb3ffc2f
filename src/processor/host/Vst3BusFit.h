#pragma once
// The VST3 module's own layer in front of JUCE's component. Some hosts pass a bus
// with more channels than the arrangement they agreed with the plug-in: Ardour 7.3
// declares a mono track's main input mono and still passes it with the two channels
// the bus had when the plug-in was scanned (and, with strict I/O, the main output
// too). JUCE 7.0.5's VST3 wrapper answers a bus whose channel count differs from its
// arrangement with a silent block, so such a track went silent. Behind this layer a
// bus that carries more channels than its arrangement reaches the wrapper with the
// arrangement's count (its first channels), and the extra output channels come back
// silent. Buses that match, buses with fewer channels (still refused by JUCE's
// rule), every other call and every other interface pass through unchanged.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::host {

// The channel count of each audio bus the wrapper arranged, 0 where it is not known
// (before the first activation): a bus the fit leaves as the host passed it.
struct ArrangedChannels {
    static constexpr int kMaxBuses = 16;
    std::array<std::atomic<std::int32_t>, kMaxBuses> inputs{};
    std::array<std::atomic<std::int32_t>, kMaxBuses> outputs{};
};

// What one process call looks like to the wrapper: the host's call with its own bus
// records, each bus's channel count cut to its arrangement where the host passed more.
struct FittedCall {
    Steinberg::Vst::ProcessData data{};
    std::array<Steinberg::Vst::AudioBusBuffers, ArrangedChannels::kMaxBuses> inputs{};
    std::array<Steinberg::Vst::AudioBusBuffers, ArrangedChannels::kMaxBuses> outputs{};
    bool changed = false;  // false: the host's call goes on as it came
};

// Fits the host's call to the arrangement. A call with more buses than kMaxBuses is left
// unchanged. Audio thread; wait-free, no allocation.
void fitCall(FittedCall& out, const Steinberg::Vst::ProcessData& host, const ArrangedChannels& arranged) noexcept;

// After the wrapper processed a fitted call: the output channels past each bus's
// arrangement are cleared and the wrapper's silence flags go back to the host's bus
// records. Audio thread; wait-free, no allocation.
void finishCall(const FittedCall& fitted, Steinberg::Vst::ProcessData& host) noexcept;

// JUCE's plug-in factory behind the layer: instances of the component class come back
// wrapped, everything else as JUCE makes it. Takes over the caller's reference to
// `inner`; one factory object per module, given out with a new reference each time.
// The host's thread that loads the module; locks.
Steinberg::IPluginFactory* fittedFactory(Steinberg::IPluginFactory* inner);

}  // namespace kv6::host
