/*
 * Renders audio blocks in place: renderBlock advances the transport, builds the lane inputs from
 * the main pair and lets the stage driver write its output over the same buffer. renderAraBlock
 * fills the buffer from the playback regions first and sends it through renderBlock in parts, cut
 * where the loop ends. When the engine is marked as failed, the transport still advances but the
 * stages are skipped, so the main pair keeps its input. finishBlock belongs after the rendering,
 * as it measures the buffer as it then stands.
 */
#include "audio/block/BlockRender.h"

#include "audio/prepare/PassWiring.h"
#include "audio/preview/PreviewMix.h"
#include "audio/render/LanePass.h"
#include "audio/render/StageDriver.h"
#include "platform/Clock.h"
#include "runtime/Pending.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr int kMaxViewChannels = 32;  // JUCE refers to up to 31 channels without allocating

// The lanes' inputs of a Drum or Live block: the main pair, with non-finite
// samples as 0, goes to the input lane (every lane while a full kit is
// routed); the other lanes read silence. Without the pass's buffers (or past
// the prepared block) the set carries the main pair alone.
render::LaneInputSet buildLaneInputs(render::RenderEngine& engine, juce::AudioBuffer<float>& buffer) noexcept
{
    render::LaneInputSet set{};
    const std::int32_t n = buffer.getNumSamples();
    set.frames = n;
    set.input = render::StereoInput{buffer.getReadPointer(0), buffer.getReadPointer(1), n};
    prepare::PassWiring* w = engine.passWiring.get();
    // The copies below write n frames into the pass's buffers, so a block longer than maxBlock
    // must not get past this point.
    if (w == nullptr || n > w->maxBlock)
        return set;
    float* left = w->laneInput[0].data();
    float* right = w->laneInput[1].data();
    const float* inL = buffer.getReadPointer(0);
    const float* inR = buffer.getReadPointer(1);
    std::uint64_t bad = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        const bool lf = std::isfinite(l), rf = std::isfinite(r);
        left[i] = lf ? l : 0.0f;
        right[i] = rf ? r : 0.0f;
        // Counts samples, not frames: NaN on the left with 0.5 on the right adds 1 and goes on as
        // 0 and 0.5.
        bad += (lf ? 0u : 1u) + (rf ? 0u : 1u);
    }
    if (bad != 0)
        w->nonFiniteInput.fetch_add(bad, std::memory_order_relaxed);
    // The lanes read the clean copy; so does the assembly's dry share, since the
    // output overwrites the buffer it came from.
    set.input = render::StereoInput{left, right, n};
    const std::int32_t inputLane = w->inputLane.load(std::memory_order_relaxed);
    const bool everyLane = w->everyLane.load(std::memory_order_relaxed) != 0;
    // With inputLane 2 and everyLane 0, lane 2 alone takes the pair. An inputLane that matches no
    // lane leaves them all on silence, while set.input still carries the pair.
    for (std::size_t k = 0; k < set.lanes.size(); ++k) {
        const bool takes = everyLane || static_cast<std::int32_t>(k) == inputLane;
        set.lanes[k] = takes ? set.input : render::StereoInput{w->silence.data(), w->silence.data(), n};
        set.laneIsInput[k] = takes ? 1 : 0;
    }
    return set;
}

}  // namespace

int renderBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const RenderInput& in)
{
    juce::ignoreUnused(midi);
    block::BlockState& s = e.state;
    s.stage.mark(2, platform::monotonicNanos());
    // Read once, so that the snapshot, the probe and the stages follow the same answer even if the
    // flag changes during the block.
    const bool failed = e.engine.renderFailed.load(std::memory_order_relaxed);
    if (!failed && e.engine.prepared.load(std::memory_order_relaxed))
        snapshotIfChanged(e.engine.settingsSignature, e.engine.paramSnapshot, e.engine.renderEngine.snapshotExchange);

    // Stands in when the caller passes no position; the step then starts from a stopped record
    // without a valid position.
    const juce::Optional<juce::AudioPlayHead::PositionInfo> none{};
    runTransportStep(s.transport, in.position != nullptr ? *in.position : none, e.engine.sessionRate,
        FileTransport{in.fileInstalled, in.fed, in.feedPosition});
    // Has to follow the transport step, which replaces the whole record and would wipe the flag.
    s.transport.block.live = s.offlineMirror == 0 && !in.fileInstalled ? 1 : 0;

    // An unset probe counts as passed. One that returns false ends the block here, before the
    // stages run and before the extra channels are cleared.
    if (!failed && s.renderProbe.call != nullptr && !s.renderProbe.call(s.renderProbe.context, buffer))
        return kRenderFailed;

    // The lane inputs and the output both use channels 0 and 1, so a mono buffer passes through
    // unchanged.
    if (!failed && buffer.getNumChannels() >= 2) {
        render::RenderEngine& engine = e.engine.renderEngine;
        const render::LaneInputSet inputs = buildLaneInputs(engine, buffer);
        stageDriver(engine, &inputs, &s.transport.block,
            render::StageOutput{buffer.getWritePointer(0), buffer.getWritePointer(1), buffer.getNumSamples()});
    }
    // The stages write only the main pair; without this the further channels would carry their
    // input to the output.
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
    return 0;
}

bool renderAraBlock(block::BlockEngine& e, ara::AraRenderer6& renderer, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer& midi, std::int64_t start, int numSamples, std::int64_t loopStart, std::int64_t loopEnd)
{
    const bool loopValid = loopStart >= 0 && loopStart < loopEnd;
    // JUCE's built-in channel list has 32 entries and needs one for the closing null, hence 31
    // channels at most.
    const int channels = std::min(buffer.getNumChannels(), kMaxViewChannels - 1);
    std::array<float*, kMaxViewChannels> pointers{};
    RenderInput in;
    in.editorPair = true;
    std::int64_t position = start;
    int offset = 0;
    while (offset < numSamples) {
        // The remainder brings a position back even from several loop lengths past the end: with a
        // loop of 1000 to 5000, position 5300 becomes 1000 + 4300 % 4000 = 1300.
        if (loopValid && position >= loopEnd)
            position = loopStart + (position - loopStart) % (loopEnd - loopStart);
        int length = numSamples - offset;
        // Ends the part at the loop end. In the same loop, 512 frames from 4800 become 200 frames
        // up to 5000 and then 312 from 1000. Since position is below loopEnd here, the part has at
        // least one frame and the outer loop moves on.
        if (loopValid && position >= loopStart && position < loopEnd)
            length = static_cast<int>(std::min<std::int64_t>(length, loopEnd - position));
        for (int ch = 0; ch < channels; ++ch)
            pointers[static_cast<std::size_t>(ch)] = buffer.getWritePointer(ch) + offset;
        // Refers to the caller's memory at the current offset, so the regions and the render below
        // write straight into the block without a copy.
        juce::AudioBuffer<float> part(pointers.data(), channels, length);
        // Has to come before renderBlock, which takes what the regions leave in the part as its
        // input.
        ara::renderPlaybackRegions(e.engine.sessionRate, renderer.regions, part, position, length, !e.host.isNonRealtime());
        // A failure gives up the whole block; the parts after this one are not rendered.
        if (renderBlock(e, part, midi, in) == kRenderFailed)
            return false;
        position += length;
        offset += length;
    }
    return true;
}

void planTransportJump(block::BlockEngine& e, std::int64_t position, std::int64_t lookAhead, std::int64_t loopStart,
                       std::int64_t loopEnd, bool wrapConfirmed) noexcept
{
    // Nothing to plan without look-ahead or a playback renderer.
    if (lookAhead <= 0 || e.state.playbackRenderer == nullptr)
        return;
    juce::ignoreUnused(position, loopStart, loopEnd, wrapConfirmed);
    KV6_PENDING("audio/render");
}

std::int64_t planAheadRange(block::BlockEngine& e, std::int64_t lead) noexcept
{
    juce::ignoreUnused(e, lead);
    KV6_PENDING("audio/render");
    return 0;
}

void renderAhead(block::BlockEngine& e, std::int64_t from, std::int64_t count) noexcept
{
    juce::ignoreUnused(e, from, count);
    KV6_PENDING("audio/render");
}

void captureInputMono(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ignoreUnused(e, buffer);
    KV6_PENDING("audio/render");
}

void runAlignmentSteps(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer, std::int64_t position,
                       std::int64_t lookAhead) noexcept
{
    juce::ignoreUnused(e, buffer, position, lookAhead);
    KV6_PENDING("audio/render");
}

void mixPreviewIntoOutput(block::BlockEngine& e, juce::AudioBuffer<float>& buffer) noexcept
{
    // The preview is added only when an outlet exists; otherwise the buffer stays as it was.
    if (e.state.previewOutlet != nullptr)
        mixPreviewClips(*e.state.previewOutlet, buffer, e.host.isNonRealtime(), e.engine.sessionRate);
}

}  // namespace kv6::render

namespace kv6::block {

void finishBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int mode) noexcept
{
    CaptureBlockInfo info;
    info.callerFlag = mode;
    // Comes from the host feed and not from the transport record, whose playing value an override
    // or file playback can replace.
    info.playing = e.state.hostFeed.transportPlaying;
    info.bypassStyle = mode == 3;  // the bypassed entry
    // Without the parameter the record carries -1, the same value as an unset inputMode.
    info.inputMode = e.params.inputModeValue != nullptr ? e.params.inputModeValue->load(std::memory_order_relaxed) : -1.0f;
    info.rate = e.engine.sessionRate;
    // The layer engines' snapshots and trigger traces join the block records.
    finishCapture(e.state.capture, buffer, info, captureLanesOf(e.engine.renderEngine));
}

}  // namespace kv6::block
