/*
 * Answers the host's questions about buses and passes latency, loop and device changes between
 * host and processor. A new latency is stored in an atomic first and then told to the host,
 * directly or from the message loop, by a routine that reads that atomic again. The loop range
 * goes through a sequence counter so that its two ends are read as one pair. Bus layouts are
 * judged by channel class, and the direct outputs are derived from the channel counts of the
 * current output buses.
 */
#include "processor/host/HostAdapters.h"

#include "audio/Diag.h"

namespace kv6::host {
namespace {

// 0 disabled, 1 mono, 2 stereo, 3 any other set.
int channelClass(const juce::AudioChannelSet& set)
{
    if (set.size() == 0)
        return 0;
    if (set == juce::AudioChannelSet::mono())
        return 1;
    if (set == juce::AudioChannelSet::stereo())
        return 2;
    return 3;
}

int busChannels(const juce::AudioProcessor& p, bool input)
{
    // Only the first bus of the direction counts; a processor without one reports 0 channels.
    const auto* bus = p.getBus(input, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

}  // namespace

HostAdapters::HostAdapters(juce::AudioProcessor& processor, ara::ProcessorAraExtension& ara)
    : reaperExtensions(std::make_unique<Kv6ReaperVst3Extensions>(reaperFunctions)),
      owner(processor),
      araExtension(ara)
{
}

int HostAdapters::inputChannels() const { return busChannels(owner, true); }
int HostAdapters::outputChannels() const { return busChannels(owner, false); }

bool HostAdapters::acceptsLayout(const juce::AudioProcessor::BusesLayout& layouts) const
{
    const int inputs = layouts.inputBuses.size();
    const int outputs = layouts.outputBuses.size();
    const int inClass = inputs > 0 ? channelClass(layouts.inputBuses.getReference(0)) : 0;
    const int mainClass = outputs > 0 ? channelClass(layouts.outputBuses.getReference(0)) : 0;

    int stereoAux = 0, disabledAux = 0, otherAux = 0;
    for (int i = 1; i < outputs; ++i) {
        const int c = channelClass(layouts.outputBuses.getReference(i));
        if (c == 2)
            ++stereoAux;
        else if (c == 0)
            ++disabledAux;
        else
            ++otherAux;
    }

    // The input must be mono or stereo. A stereo main output suits either, a mono one only a mono
    // input, and each of the six further outputs must be stereo or disabled.
    const bool accepted = outputs == 7 && inputs == 1 && (inClass == 1 || inClass == 2)
        && (mainClass == 2 || (inClass == 1 && mainClass == 1)) && otherAux == 0;
    if (accepted)
        return true;

    // fetch_add returns the count before the increment, so 0 to 3 pass. The wrapper test comes
    // first, so refusals in other formats do not use up the count.
    if (owner.wrapperType == juce::AudioProcessor::wrapperType_VST3 && layoutRejectLogCount.fetch_add(1) <= 3)
        audio::logEvent(audio::event::layoutRefused, {inputs, inClass, outputs, mainClass, stereoAux, disabledAux, otherAux});
    return false;
}

std::array<HostAdapters::DirectOut, 6> HostAdapters::mapDirectOuts(const std::vector<int>& busChannels)
{
    std::array<DirectOut, 6> outs{};
    const int n = static_cast<int>(busChannels.size());
    if (n < 2)
        return outs;
    for (int k = 0; k < 6; ++k) {
        if (n <= k + 1)
            break;  // this lane and every later one have no bus
        if (busChannels[static_cast<std::size_t>(k + 1)] != 2)
            continue;
        // Buses that are off still take part in the sum with 0 channels. With {2, 2, 0, 2}, lane 0
        // starts at channel 2, lane 1 has no output and lane 2 starts at 2 + 2 + 0 = 4.
        int offset = 0;
        for (int i = 0; i <= k; ++i)
            offset += busChannels[static_cast<std::size_t>(i)];
        outs[static_cast<std::size_t>(k)] = DirectOut{true, offset};
    }
    return outs;
}

void HostAdapters::updateDirectOutLayout()
{
    std::vector<int> channels;
    for (int i = 0; i < owner.getBusCount(false); ++i) {
        const auto* bus = owner.getBus(false, i);
        // A missing bus is entered as 0 channels, not left out, so that list positions stay equal
        // to bus numbers.
        channels.push_back(bus != nullptr ? bus->getNumberOfChannels() : 0);
    }
    laneDirectOuts = mapDirectOuts(channels);
}

void HostAdapters::setReportedLatency(int samples, int reason, int warmUp, LatencyNotice notice)
{
    if (samples == reportedLatency)
        return;
    const int old = reportedLatency;
    reportedLatency = samples;
    // Stored before either way of telling the host, because tellHostLatency sends this value and
    // takes no argument.
    audioLatency.store(samples);
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (notice == LatencyNotice::afterLocks && mm != nullptr && mm->isThisTheMessageThread())
        latencyToHost.triggerAsyncUpdate();
    else
        tellHostLatency();
    audio::logEvent(audio::event::latencyReported, {samples, old, warmUp, reason});
}

void HostAdapters::tellHostLatency()
{
    std::uint8_t free = 0;
    // The flag is also found taken when the host calls back into here from within
    // setLatencySamples; that call then returns without recursing.
    if (!latencyCaller.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
        latencyToHost.triggerAsyncUpdate();
        return;
    }
    // Loaded only now, so pending notices merge: after changes to 256 and then 512, a late update
    // sends 512.
    owner.setLatencySamples(audioLatency.load());
    latencyCaller.store(0, std::memory_order_release);
}

void HostAdapters::hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end)
{
    // An empty or reversed range counts as no loop: 48000 to 48000 is stored as -1/-1.
    const bool usable = enabled && start >= 0 && start < end;
    // Without the lock, two overlapping writers could make the counter even while values are still
    // being written.
    const juce::SpinLock::ScopedLockType lock(hostLoopWriters);
    hostLoopSequence.fetch_add(1);  // odd: an update is in progress
    hostLoopStart.store(usable ? start : -1);
    hostLoopEnd.store(usable ? end : -1);
    hostLoopSequence.fetch_add(1);
}

std::pair<std::int64_t, std::int64_t> HostAdapters::hostLoop() const noexcept
{
    for (;;) {
        const std::uint32_t before = hostLoopSequence.load();
        if ((before & 1u) != 0)
            continue;
        const std::int64_t s = hostLoopStart.load();
        const std::int64_t e = hostLoopEnd.load();
        // An update during the two loads moves the counter, say from 4 to 5 or 6, and the pair is
        // read again.
        if (hostLoopSequence.load() == before)
            return {s, e};
    }
}

void HostAdapters::noteDeviceState(bool started, int block, double rate)
{
    if (owner.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    // A stop leaves the last started rate and block in deviceState, though the log line shows 0
    // for both.
    if (started) {
        deviceState.startCount.fetch_add(1);
        deviceState.rate = rate;
        deviceState.block = block;
    } else {
        deviceState.stopCount.fetch_add(1);
    }
    const std::pair<bool, bool> flags = workflowFlags ? workflowFlags() : std::pair<bool, bool>{};
    audio::logEvent(audio::event::deviceState, {started ? 1 : 0, deviceState.startCount.load(),
        deviceState.stopCount.load(), started ? rate : 0.0, started ? block : 0, flags.first ? 1 : 0, flags.second ? 1 : 0});
    if (workflowStatusLines)
        workflowStatusLines();
}

// True only while a restore is pending and the host runs in real time; an offline render gets
// false even with a restore pending.
bool HostAdapters::isRenderGateOpen() const noexcept { return restorePending.load() != 0 && !owner.isNonRealtime(); }

}  // namespace kv6::host
