/*
 * Primes the full-kit model ahead of an offline block by running the block render over silence.
 * preRenderIfDue gathers the conditions, preRenderDue judges them, and preRenderSubBlocks sizes
 * the span with planSubBlocks and calls renderBlock for each piece. The pieces land in the buffer
 * of PreRenderState, which preparePreRender has to size first. Fields in the shared transport
 * state carry the position to these nested renders, and a flag there keeps them from starting a
 * pre-render of their own.
 */
#include "processor/block/PreRender.h"

#include "processor/block/BlockEntry.h"
#include "processor/block/BlockRender.h"

#include <algorithm>
#include <array>

namespace kv6::render {
namespace {

struct ModelTimings {
    std::int64_t latency = 0;
    std::int64_t warmLen = 0;
    std::int64_t settleLen = 0;
};

ModelTimings modelTimings(const block::BlockEngine& e) noexcept
{
    const FullKitRoom& room = e.state.fullKit;
    return ModelTimings{room.timing.latency, room.transition.warmLen, room.transition.settleLen};
}

}  // namespace

SubBlockPlan planSubBlocks(std::int64_t latency, std::int64_t warmLen, std::int64_t settleLen,
                           std::int32_t bufferLength, std::int32_t frames) noexcept
{
    SubBlockPlan plan;
    plan.total = std::max<std::int64_t>(latency, 0) + std::max<std::int64_t>(warmLen, 0)
        + std::max<std::int64_t>(settleLen, 0);
    // The count stays 0 here and for a block without frames, which the caller takes as nothing to
    // run.
    if (plan.total <= 0)
        return plan;
    plan.length = std::min(std::max(1, bufferLength), frames);
    if (plan.length < 1) {
        plan.length = 0;
        return plan;
    }
    // Rounds up, then gives the shortfall to the first piece. A total of 1000 with length 256
    // makes 4 pieces: the first has 1000 - 3 * 256 = 232 frames, the others 256.
    plan.count = (plan.total + plan.length - 1) / plan.length;
    plan.first = static_cast<std::int32_t>(plan.total - (plan.count - 1) * plan.length);
    return plan;
}

void preparePreRender(PreRenderState& state, int maximumBlock)
{
    state.buffer.setSize(2, std::max(16, maximumBlock), false, true, false);
    state.buffer.clear();
    // Room for what the sub-blocks' MIDI input and output can hold, so that
    // the pre-render's buffer never grows on the audio thread.
    state.midi.ensureSize(block::SplitMidi::kReserveBytes);
    state.midi.clear();
    state.ready = 1;
}

bool preRenderDue(const PreRenderConditions& c) noexcept
{
    // State 2 passes only without the hold; a state outside 0, 1, 2 and 5 refuses the pre-render.
    const bool transitionAllows = c.transitionState == 0 || c.transitionState == 1 || c.transitionState == 5
        || (c.transitionState == 2 && !c.preRenderHold);
    return c.fullKitPathActive && c.fullMode && c.hostNonRealtime && !c.offlineHint && c.bufferReady && !c.aheadPass
        && !c.subBlockRenderActive && c.workerExists && c.workerRunning && !c.workerDisabled && c.frames >= 1
        && c.frames <= c.maxBlockSize && transitionAllows;
}

void preRenderSubBlocks(block::BlockEngine& e, int frames, bool fileActive, std::int64_t filePosition,
                        const juce::Optional<juce::AudioPlayHead::PositionInfo>* position) noexcept
{
    PreRenderState& pr = e.state.preRender;
    const ModelTimings t = modelTimings(e);
    const SubBlockPlan plan = planSubBlocks(t.latency, t.warmLen, t.settleLen, pr.buffer.getNumSamples(), frames);
    if (plan.total <= 0 || plan.count <= 0 || pr.buffer.getNumChannels() < 2)
        return;

    // The transport stays stopped at the current position.
    const juce::Optional<juce::AudioPlayHead::PositionInfo> none{};
    TransportRecord host;
    HostTempo tempo = e.state.transport.tempo;  // the block's own tempo memory stays as it is
    readHostTransport(host, position != nullptr ? *position : none, e.engine.sessionRate, tempo);
    // Only the position and its valid flag are copied into this fresh record, so a host that
    // reports playing does not set the sub-blocks' transport going.
    TransportRecord sub{};
    if (fileActive) {
        sub.positionValid = 1;
        sub.position = filePosition;
    } else {
        sub.positionValid = host.positionValid;
        sub.position = host.positionValid != 0 ? host.position : 0;
    }
    // The primed block's place on Kit mode's timeline (as the full-kit path takes it).
    const std::int64_t primed = kitTimelineOf(host, e.engine.renderEngine.stage.heardFrames);
    BlockTransportState& transport = e.state.transport;
    transport.subBlockRecord = sub;

    // Kept and put back after the loop, so the real block finds the value it would have had
    // without the pre-render.
    const std::uint64_t directOutsDone = e.state.directOutsDone;
    // Set before the first nested render and cleared after the loop, also when the loop breaks
    // early. preRenderDue refuses while it is set, which prevents recursion.
    transport.subBlockRenderActive = 1;
    std::array<float*, 2> channels{pr.buffer.getWritePointer(0), pr.buffer.getWritePointer(1)};
    RenderInput in;
    in.offlineHint = false;
    in.aheadPass = true;
    in.preparation = e.state.preparation.load(std::memory_order_acquire);
    for (std::int64_t i = 0; i < plan.count; ++i) {
        if (!pr.buffer.hasBeenCleared())
            pr.buffer.clear();
        // The render writes through a view on the raw channel pointers, so this buffer's own
        // cleared flag would not notice. Without this call the next clear() could be skipped and
        // the old output would be fed in as input.
        pr.buffer.setNotClear();
        pr.midi.clear();
        const std::int32_t length = i == 0 ? plan.first : plan.length;
        juce::AudioBuffer<float> view(channels.data(), 2, length);  // refers, never allocates
        // The pieces follow each other without a gap and end at primed. With 4 pieces of 256 and a
        // first of 232, they start at primed - 1024 + 24 = primed - 1000, then at -768, -512 and
        // -256.
        transport.subBlockTimeline = primed - (plan.count - i) * plan.length + (i == 0 ? plan.length - plan.first : 0);
        const int result = renderBlock(e, view, pr.midi, in);
        // Later pieces would continue from a state this one did not complete, so the rest are
        // dropped; the cleanup below still runs and the run is counted.
        if (result == kRenderFailed || result == kRenderAbandoned)
            break;
    }
    transport.subBlockRenderActive = 0;
    pr.midi.clear();
    e.state.directOutsDone = directOutsDone;
    pr.runs.fetch_add(1, std::memory_order_relaxed);
}

void preRenderIfDue(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer, const RenderInput& in) noexcept
{
    const FullKitRoom& room = e.state.fullKit;
    const std::atomic<float>* mode = e.params.inputModeValue;
    PreRenderConditions c;
    c.fullKitPathActive = room.pathActive.load(std::memory_order_acquire) != 0;
    // The threshold lies halfway between 1 and 2, so of the input modes 0 to 2 only 2 counts as
    // full.
    c.fullMode = mode == nullptr || mode->load(std::memory_order_relaxed) >= 1.5f;
    c.hostNonRealtime = e.state.nonRealtimeMirror != 0;
    c.offlineHint = in.offlineHint;
    c.bufferReady = e.state.preRender.ready != 0;
    c.aheadPass = in.aheadPass;
    c.subBlockRenderActive = e.state.transport.subBlockRenderActive != 0;
    // Without a worker its flags keep their false defaults, and workerExists alone makes
    // preRenderDue refuse.
    if (const Rsc6* w = room.worker; w != nullptr) {
        c.workerExists = true;
        c.workerRunning = w->state.load(std::memory_order_acquire) == Rsc6::Running;
        c.workerDisabled = !w->active.load(std::memory_order_acquire);
    }
    c.frames = buffer.getNumSamples();
    c.maxBlockSize = e.engine.preparedBlockSize;
    c.transitionState = room.transition.state;
    c.preRenderHold = room.transition.preRenderHold != 0;
    if (buffer.getNumChannels() >= 2 && preRenderDue(c))
        preRenderSubBlocks(e, c.frames, in.fileInstalled, in.feedPosition, in.position);
}

}  // namespace kv6::render
