/*
 * Builds one transport record per block and publishes its loop range. runTransportStep lets the
 * sources overwrite each other in a fixed order: the host's position, a pending override, file
 * playback, then the sub-block record, so the last active one wins. Tempo and time signature are
 * kept outside the record in HostTempo, where the last valid values survive blocks that give none.
 */
#include "audio/block/BlockTransport.h"

#include <cmath>

namespace kv6::render {

void readHostTransport(TransportRecord& out, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                       double sampleRate, HostTempo& tempo) noexcept
{
    out = TransportRecord{};
    if (!position.hasValue())
        return;
    const juce::AudioPlayHead::PositionInfo& info = *position;
    out.playing = info.getIsPlaying() ? 1 : 0;
    out.looping = info.getIsLooping() ? 1 : 0;

    const auto bpm = info.getBpm();
    const bool tempoGiven = bpm.hasValue() && *bpm > 0.0;
    if (tempoGiven)
        tempo.bpm = *bpm;
    if (const auto sig = info.getTimeSignature(); sig.hasValue() && sig->numerator > 0 && sig->denominator > 0) {
        tempo.numerator = sig->numerator;
        tempo.denominator = sig->denominator;
    }
    if (const auto time = info.getTimeInSamples(); time.hasValue()) {
        out.positionValid = 1;
        out.position = *time;
    }

    const auto loop = info.getLoopPoints();
    // The loop needs a tempo given in this very block; the one kept in tempo.bpm does not count.
    if (!info.getIsLooping() || !loop.hasValue() || !tempoGiven)
        return;
    // 120 bpm at 48000 Hz gives 24000 samples per quarter note.
    const double q = 60.0 / *bpm * sampleRate;  // samples per quarter note
    out.loopValid = 1;
    const auto ppq = info.getPpqPosition();
    if (ppq.hasValue() && out.positionValid != 0) {
        const auto t = static_cast<double>(out.position);
        // Measures the loop from the current position, so tempo changes earlier in the song do not
        // shift it. At 24000 samples per quarter, position 100000 at quarter 4 puts a loop start
        // at quarter 2 on 100000 - 48000 = 52000.
        out.loopStart = std::llround((loop->ppqStart - *ppq) * q + t);
        out.loopEnd = std::llround((loop->ppqEnd - *ppq) * q + t);
    } else {
        // Without a position to measure from, the loop is counted from quarter 0 as if the tempo
        // had been constant.
        out.loopStart = std::llround(loop->ppqStart * q);
        out.loopEnd = std::llround(loop->ppqEnd * q);
    }
}

void publishHostTempo(PublishedHostTempo& out, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      const HostTempo& tempo) noexcept
{
    // Stays 0 when this block gives no usable tempo, whereas the time signature published below is
    // the last valid one.
    double bpm = 0.0;
    if (position.hasValue())
        if (const auto given = position->getBpm(); given.hasValue() && *given > 0.0 && std::isfinite(*given))
            bpm = *given;
    out.bpm.store(bpm, std::memory_order_relaxed);
    out.numerator.store(tempo.numerator, std::memory_order_relaxed);
    out.denominator.store(tempo.denominator, std::memory_order_relaxed);
}

void runTransportStep(BlockTransportState& state, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                      double sampleRate, const FileTransport& file) noexcept
{
    TransportRecord& t = state.block;
    readHostTransport(t, position, sampleRate, state.tempo);
    if (state.overridePending == 1) {
        t = state.overrideRecord;
        // An override serves one block and is used up even when file playback or the sub-block
        // record then replaces it.
        state.overridePending = 0;
    }
    if (file.active) {
        t.playing = file.playing ? 1 : 0;
        t.positionValid = 1;
        t.position = file.position;
        t.loopValid = 0;
        t.loopStart = 0;
        t.loopEnd = 0;
        t.fromOverride = 1;
    }
    if (state.subBlockRenderActive != 0)
        t = state.subBlockRecord;

    // A record without a valid loop publishes a default range, so the previous block's loop does
    // not linger with the readers.
    const LoopRange range = t.loopValid != 0 ? LoopRange{t.loopStart, t.loopEnd} : LoopRange{};
    state.loopRangeExchange.publish(range);
    state.lastLoopRange = range;
}

}  // namespace kv6::render
