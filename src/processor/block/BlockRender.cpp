#include "processor/block/BlockRender.h"

#include "processor/block/OutputStage.h"
#include "processor/block/PreRender.h"
#include "runtime/FiniteCopy.h"
#include "processor/block/FullKitPath.h"
#include "audio/hits/HitProduction.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/prepare/PassWiring.h"
#include "audio/preview/PreviewMix.h"
#include "audio/pass/LanePass.h"
#include "audio/midi/MidiInput.h"
#include "audio/midi/MidiOutput.h"
#include "audio/stage/StageDriver.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr int kMaxViewChannels = 32;  // JUCE refers to up to 31 channels without allocating

}  // namespace

render::LaneInputSet buildLaneInputs(render::RenderEngine& engine, juce::AudioBuffer<float>& buffer) noexcept
{
    render::LaneInputSet set{};
    const std::int32_t n = buffer.getNumSamples();
    set.frames = n;
    set.input = render::StereoInput{buffer.getReadPointer(0), buffer.getReadPointer(1), n};
    prepare::PassWiring* w = engine.passWiring.get();
    if (w == nullptr || n > w->maxBlock)
        return set;
    float* left = w->laneInput[0].data();
    float* right = w->laneInput[1].data();
    const std::uint64_t bad = rt::copyFinitePair(buffer.getReadPointer(0), buffer.getReadPointer(1), left, right, n);
    if (bad != 0)
        w->nonFiniteInput.fetch_add(bad, std::memory_order_relaxed);
    // The lanes read the clean copy; so does the assembly's dry share, since the
    // output overwrites the buffer it came from.
    set.input = render::StereoInput{left, right, n};
    const std::int32_t inputLane = w->inputLane.load(std::memory_order_relaxed);
    const bool everyLane = w->everyLane.load(std::memory_order_relaxed) != 0;
    for (std::size_t k = 0; k < set.lanes.size(); ++k) {
        const bool takes = everyLane || static_cast<std::int32_t>(k) == inputLane;
        set.lanes[k] = takes ? set.input : render::StereoInput{w->silence.data(), w->silence.data(), n};
        set.laneIsInput[k] = takes ? 1 : 0;
    }
    return set;
}

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

std::uint64_t waitNowMs() noexcept { return platform::monotonicNanos() / 1000000u; }

bool onRecordedMessageThread(const block::BlockState& s) noexcept
{
    const juce::Thread::ThreadID id = s.messageThread.load(std::memory_order_acquire);
    return id != nullptr && id == juce::Thread::getCurrentThreadId();
}

// A mono buffer: no stereo pair for the lanes. The output and the lane outputs
// go silent and the block is counted, so untreated input never passes as processed.
void refuseMono(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, const RenderInput& in) noexcept
{
    block::BlockState& s = e.state;
    const int n = buffer.getNumSamples();
    buffer.clear();
    if (const EngineRecord* pass = e.engine.renderEngine.engineRecord.get();
        pass != nullptr && e.engine.renderEngine.passWiring) {
        const int frames = std::min(n, e.engine.renderEngine.passWiring->maxBlock);
        for (const auto& pair : pass->laneOutputs)
            for (float* channel : pair)
                if (channel != nullptr && frames > 0)
                    std::fill(channel, channel + frames, 0.0f);
    }
    const std::uint64_t count = s.counters.refused.fetch_add(1, relaxed) + 1;
    s.events.push(block::event::blockRefused, {buffer.getNumChannels(), n, static_cast<std::int64_t>(count)});
    if (in.status != nullptr)
        *in.status = 2;
}

// Appends `from`'s events in [start, start + length) to `to`, moved by `shift`;
// an event past the reserve is dropped and counted instead of growing the buffer.
void copyMidi(block::BlockState& s, const juce::MidiBuffer& from, juce::MidiBuffer& to, int start, int length, int shift) noexcept
{
    for (const juce::MidiMessageMetadata meta : from) {
        if (meta.samplePosition < start || meta.samplePosition >= start + length)
            continue;
        const int bytes = to.data.size() + static_cast<int>(sizeof(std::int32_t) + sizeof(std::uint16_t)) + meta.numBytes;
        if (bytes > block::SplitMidi::kReserveBytes || meta.numBytes <= 0) {
            s.counters.midiDropped.fetch_add(1, relaxed);
            continue;
        }
        to.addEvent(meta.data, meta.numBytes, meta.samplePosition + shift);
    }
}

// Whether channel ch belongs to an enabled lane's direct-out pair that fits the buffer.
bool isLaneDirectOutChannel(const block::BlockEngine& e, int ch, int channels) noexcept
{
    for (const host::HostAdapters::DirectOut& out : e.host.laneDirectOuts) {
        const int first = out.channelOffset + e.state.directOutChannelOffset;
        if (out.enabled && out.channelOffset >= 0 && first >= 0 && first + 1 < channels && (ch == first || ch == first + 1))
            return true;
    }
    return false;
}

// The block's hits into the poll's trigger ring; hits the block's list had no
// room for since the last block are counted as dropped triggers. Reads only.
void writeTriggers(block::BlockState& s, const StageState& stage, std::int32_t frames, double rate, std::uint64_t nowNs) noexcept
{
    poll::PollFeeds& feeds = s.pollFeeds;
    const std::int64_t dropped = stage.hitEventsDropped - feeds.hitDropsSeen;
    feeds.hitDropsSeen = stage.hitEventsDropped;
    if (dropped > 0)
        feeds.triggerDrops.fetch_add(static_cast<std::uint64_t>(dropped), relaxed);
    const TransportRecord& t = s.transport.block;
    const bool known = t.positionValid != 0;
    const double tempo = s.transport.published.bpm.load(relaxed);
    const double bpm = tempo > 0.0 ? tempo : -1.0;  // 0: the host gave none
    const double nowMs = static_cast<double>(nowNs) / 1.0e6;
    const std::int32_t count = std::clamp(stage.hitCount, 0, kMaxBlockHits + 1);
    for (std::int32_t i = 0; i < count; ++i) {
        const HitRecord& h = stage.hitList[static_cast<std::size_t>(i)];
        poll::TriggerRecord r;
        r.lane = h.lane;
        r.small = h.articulation == 255 ? std::int8_t{-1} : static_cast<std::int8_t>(h.articulation);
        r.reals = {h.velocity,
                   static_cast<double>(h.offset),
                   known ? static_cast<double>(t.position + h.offset) : -1.0,
                   h.articulationValue,
                   static_cast<double>(h.length),
                   static_cast<double>(h.delay),
                   static_cast<double>(frames),
                   rate,
                   bpm,
                   nowMs};
        r.firstFlag = t.playing;
        r.values = {h.layer, i};
        r.secondFlag = h.exclusion;
        feeds.triggers.push(r);
    }
}

// Each lane with a hit in this block stamps its timing: the stamp when the
// lanes were done, the block's start and the lanes' start as references.
void stampLaneTimings(block::BlockState& s, const StageState& stage, double blockStartMs, double lanesStartMs,
                      double nowMs) noexcept
{
    std::uint32_t lanes = 0;
    const std::int32_t count = std::clamp(stage.hitCount, 0, kMaxBlockHits + 1);
    for (std::int32_t i = 0; i < count; ++i)
        if (stage.hitList[static_cast<std::size_t>(i)].lane < 6)
            lanes |= 1u << stage.hitList[static_cast<std::size_t>(i)].lane;
    for (std::size_t k = 0; k < 6; ++k) {
        if ((lanes & (1u << k)) == 0)
            continue;
        poll::PollFeeds::LaneTiming& timing = s.pollFeeds.laneTiming[k];
        timing.first.store(blockStartMs, relaxed);
        timing.second.store(lanesStartMs, relaxed);
        timing.stamp.store(nowMs, std::memory_order_release);
    }
}

// The lanes' hand-over counts of this block into the kit-mode health counters;
// a block that is not heard only moves the marks. Audio thread, wait-free.
void publishLaneHandovers(poll::PollFeeds& feeds, const render::RenderEngine& engine, bool heard) noexcept
{
    for (std::size_t k = 0; k < 6; ++k) {
        const render::HandoverCounters& c = engine.lanes[k].handover.counters;
        const std::array<std::uint64_t, 4> now{c.handedMasked, c.handedPlain, c.lateHandovers, c.lateSamples};
        std::array<std::uint64_t, 4>& seen = feeds.handoverSeen[k];
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint64_t moved = now[i] - seen[i];
            if (heard && moved != 0)
                feeds.laneHealth[k][i].fetch_add(static_cast<std::int64_t>(moved), relaxed);
            seen[i] = now[i];
        }
    }
}

// The lanes' phase logs take the onsets of heard blocks only. Audio thread, wait-free.
void gatePhaseLogs(render::RenderEngine& engine, const prepare::PassWiring& wiring, bool heard) noexcept
{
    for (std::size_t k = 0; k < 6; ++k) {
        render::LayerEngine* inlineEngine = wiring.lanes[k].engine.get();
        if (inlineEngine != nullptr && inlineEngine->production != nullptr)
            inlineEngine->production->phaseLog = heard ? &engine.lanes[k].phaseLog : nullptr;
    }
}

// Steps 6-21 of one block (or one piece of a split block) on the direct path.
int renderPiece(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const RenderInput& in)
{
    block::BlockState& s = e.state;
    render::RenderEngine& engine = e.engine.renderEngine;
    StageState& stage = engine.stage;
    const std::int32_t n = buffer.getNumSamples();
    const bool failed = e.engine.renderFailed.load(relaxed);
    const std::atomic<float>* modeValue = e.params.inputModeValue;
    const float mode = modeValue != nullptr ? modeValue->load(relaxed) : 2.0f;
    // 1: the offline decision (the handshake keeps the host's answer in the mirror).
    const bool offline = s.offlineMirror != 0
        || (in.offlineHint && e.host.wrapperType() == juce::AudioProcessor::wrapperType_AAX);
    const prepare::PassWiring* wiring = engine.passWiring.get();
    const std::int32_t inputLane = wiring != nullptr ? wiring->inputLane.load(relaxed) : -1;
    stage.audioEvents = &s.events;  // the map rings' drop events
    // The poll hears of the blocks that are heard: not of a pre-render's
    // sub-blocks nor of a render ahead of playback.
    const bool heard = s.transport.subBlockRenderActive == 0 && !in.aheadPass;
    stage.pollFeeds = heard ? &s.pollFeeds : nullptr;
    if (wiring != nullptr)
        gatePhaseLogs(engine, *wiring, heard);

    // 3, 4: Kit mode's bytes for the lanes; off the full-kit path its machine resets.
    const FullKitDecision kit = decideFullKit(e, offline);
    // The heard frames' timeline (see the transport step): Kit mode's networks frame their
    // streams on it. A pre-render piece lies before the block it primes.
    stage.heardBlockStart = s.transport.subBlockRenderActive != 0 ? s.transport.subBlockTimeline : stage.heardFrames;
    if (heard)
        stage.heardFrames += n;
    fullKitCommonStart(e, kit, buffer);

    // 6: the mono capture ring.
    if (!in.offlineHint && !in.aheadPass)
        block::writeMonoCapture(s.monoCapture, buffer.getReadPointer(0), buffer.getReadPointer(1), n);
    s.stage.mark(1, platform::monotonicNanos());

    // 7: the settings signature and the snapshot.
    if (!failed && e.engine.prepared.load(relaxed)) {
        const std::uint64_t fullChecks = e.engine.settingsSignature.fullChecks;
        snapshotIfNoted(e.engine.settingsSignature, e.engine.paramSnapshot, engine.snapshotExchange);
        // A change noted without a row may have moved what the lanes' apply
        // reads besides the record (a preparation, a stage's rate): each lane
        // applies again. Parameter rows reach the lanes through their records
        // alone, so a lane whose record they left as it was stays settled.
        if (e.engine.settingsSignature.fullChecks != fullChecks)
            for (LaneEngine& lane : engine.lanes)
                detect::touchLaneSettings(lane);
    }
    s.stage.mark(2, platform::monotonicNanos());

    // 8: the transport.
    const juce::Optional<juce::AudioPlayHead::PositionInfo> none{};
    runTransportStep(s.transport, in.position != nullptr ? *in.position : none, e.engine.sessionRate,
        FileTransport{in.fileInstalled, in.fed, in.feedPosition});
    // The host's tempo and meter for the MIDI export: host blocks only, never a
    // render ahead of playback or a piece of the ARA document.
    if (in.position != nullptr && !in.aheadPass)
        publishHostTempo(s.transport.published, *in.position, s.transport.tempo);
    const bool playing = s.transport.block.playing != 0;
    // Played, the heard frames' timeline goes on from the transport's position: a stop then
    // keeps Kit mode's streams where they are (only a play start or a seek moves them).
    if (heard && playing && s.transport.block.positionValid != 0)
        stage.heardFrames = s.transport.block.position + n;
    // The block history's records carry the host block's start.
    stage.blockRingClock.blockTime = s.blockStartMicros.load(relaxed);
    // Off the full-kit path its state went to off at the block's start.
    if (!kit.pathActive)
        noteKitPathState(s, s.fullKit.published.state.load(relaxed));

    if (!failed) {
        // 9: MIDI input to lane triggers.
        const SnapshotGlobals& globals = e.engine.paramSnapshot.working.globals;
        MidiInputSettings midiIn;
        midiIn.midiTrigger = globals.midiTrigger;
        midiIn.midiChannel = globals.midiChannel;
        midiIn.inputLane = inputLane;
        midiIn.inputMode = modeValue != nullptr ? &mode : nullptr;
        collectMidiTriggers(stage.midiInput, midi, s.midiNoteMap, midiIn);
        stage.midiBlockLength = n;

        // 10: a stop after playing, or a request, ends the held MIDI notes.
        if (!in.aheadPass) {
            const bool requested = s.midiFlushRequest.exchange(0, std::memory_order_acq_rel) != 0;
            if ((s.midiWasPlaying && !playing) || requested)
                s.midiOut.flush = 1;
            s.midiWasPlaying = playing;
        }
    }
    // 11
    buffer.setNotClear();
    const std::uint64_t lanesStartNs = platform::monotonicNanos();
    s.stage.mark(3, lanesStartNs);

    if (!failed && s.renderProbe.call != nullptr && !s.renderProbe.call(s.renderProbe.context, buffer))
        return kRenderFailed;

    if (!failed && kit.pathActive) {
        // Full-kit path. 12-15: the input and the jump check, the transition
        // step, the model exchange and the dry delay, the actions on the stems.
        fullKitBeforeSegments(e, kit, buffer, in);
        // 16: the transport history, segments and the stage driver per segment.
        stage.hitCount = 0;
        runFullKitSegments(e, buffer, fullKitSegmentView(e, buffer, in));
        // 17: the machine's end of block and the full-kit diagnostic feeds.
        fullKitAfterSegments(e, kit, n, in);
        traceFullKitBlock(e, buffer);
        if (heard)
            countKitPathBlock(s.diagnostics, s.fullKit.exchange.debt > 0, s.fullKitSegments.jumpPending != 0);
    } else if (!failed) {
        // 12: the input source, and its copy at the engine's head.
        const std::uint8_t source = modeValue != nullptr && mode < 0.5f ? 1 : 0;
        stage.inputSource = source;
        engine.inputSourceHead.store(source, relaxed);

        // 13: the first-sound probe, input side.
        probeFirstSoundInput(s.diagnostics.probe, s.transport.block, buffer.getReadPointer(0), n);

        // 14: offline, wait until the lane analysis covers this block.
        block::AnalysisWaitCall wait;
        wait.slot = &stage.analysisSlot;
        wait.transport = &s.transport.block;
        wait.frames = n;
        for (std::size_t k = 0; k < wait.lanePolarity.size(); ++k)
            wait.lanePolarity[k] = engine.lanes[k].polaritySet != 0 && engine.lanes[k].polarityInvert != 0 ? 1 : 0;
        wait.modeWaits = modeValue == nullptr || mode >= 0.5f;
        wait.offline = offline;
        wait.onMessageThread = onRecordedMessageThread(s);
        wait.nowMs = s.clock.nowMs != nullptr ? s.clock.nowMs : &waitNowMs;
        wait.sleepMs = s.clock.sleepMs;
        wait.callbackLock = &e.host.callbackLock();
        wait.preparation = &s.preparation;
        wait.preparationSeen = in.preparation;
        if (block::waitForLaneAnalysis(s.analysisWait, wait) == block::AnalysisWaitResult::abandoned)
            return kRenderAbandoned;

        // 15, 16: the lane inputs, the input archive and the stage driver.
        stage.hitCount = 0;
        const render::LaneInputSet inputs = buildLaneInputs(engine, buffer);
        s.transport.block.live = !in.offlineHint && !in.fileInstalled ? 1 : 0;
        std::array<const float*, kArchiveChannels> lefts{};
        std::array<const float*, kArchiveChannels> rights{};
        lefts[kArchiveChannels - 1] = buffer.getReadPointer(0);
        rights[kArchiveChannels - 1] = buffer.getReadPointer(1);
        archiveInputAudio(s.archiveFeed, 1, lefts, rights, 1u << (kArchiveChannels - 1), s.transport.block, n, true);
        stageDriver(engine, &inputs, &s.transport.block,
            render::StageOutput{buffer.getWritePointer(0), buffer.getWritePointer(1), n});

        // 17: the first-sound probe, output side.
        probeFirstSoundOutput(s.diagnostics.probe, s.transport.block, buffer.getReadPointer(0), n);
    }

    // 18: the lanes' time; the analysis feed's share of it moves from stage 3 to 4.
    const std::uint64_t lanesDoneNs = platform::monotonicNanos();
    s.stage.mark(5, lanesDoneNs);
    if (!failed)
        publishLaneHandovers(s.pollFeeds, engine, heard);
    if (!failed && heard) {
        // The block's start as the load meter's record opened it (the lanes' start without one).
        const std::uint64_t blockStartNs = s.stage.active && s.stage.startNanos <= lanesStartNs ? s.stage.startNanos : lanesStartNs;
        stampLaneTimings(s, stage, static_cast<double>(blockStartNs) / 1.0e6, static_cast<double>(lanesStartNs) / 1.0e6,
                         static_cast<double>(lanesDoneNs) / 1.0e6);
    }
    if (s.stage.active && stage.analysisFeedNs > 0) {
        const std::uint64_t moved = std::min(stage.analysisFeedNs, s.stage.stageNanos[3]);
        s.stage.stageNanos[3] -= moved;
        s.stage.stageNanos[4] += moved;
    }
    stage.analysisFeedNs = 0;
    if (!failed)
        traceLaneFeeds(s.diagnostics, engine, static_cast<double>(platform::monotonicNanos()) / 1.0e6);

    // 19: a sub-block of the pre-render keeps only the engine state.
    if (s.transport.subBlockRenderActive != 0)
        return 0;

    if (!failed) {
        // 20: the hits as MIDI. The host's buffer gets at most kMaxMidiEvents
        // per block (the rest is dropped and counted): JUCE's wrappers keep one
        // buffer per processor and clear it without freeing, so after the first
        // blocks it no longer grows.
        const std::uint64_t nowNs = platform::monotonicNanos();
        MidiOutputBlock out;
        out.hits = stage.hitList.data();
        out.hitCount = &stage.hitCount;
        out.frames = n;
        out.rate = e.engine.sessionRate;
        out.realtime = !offline;
        out.offlineHint = in.offlineHint;
        out.velocityOffset = e.engine.paramSnapshot.working.globals.midiVelocityOffset;
        out.lastRealtimeBlockNs = offline ? 0 : static_cast<std::int64_t>(nowNs);
        out.nowNs = static_cast<std::int64_t>(nowNs);
        out.buffer = &midi;
        // An editor pair's blocks are not the document's playback: not published.
        out.virtualPort = s.araRole != 3 ? s.virtualMidiPort : nullptr;
        out.audioEvents = &s.events;
        if (heard)
            writeTriggers(s, stage, n, e.engine.sessionRate, nowNs);
        writeMidiOutput(s.midiOut, s.midiNoteMap, out);
    }

    // step 21: the output stage
    if (!failed)
        runOutputStage(e, buffer, n, in.offlineHint, in.aheadPass);

    // Channels past the main pair carry nothing of their own, except, on the
    // full-kit path, the lanes' direct-out pairs its segments wrote.
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        if (failed || !kit.pathActive || !isLaneDirectOutChannel(e, ch, buffer.getNumChannels()))
            buffer.clear(ch, 0, n);
    return 0;
}

// A host block longer than prepared: prepared-size pieces, each with its
// transport position and its slice of the MIDI input moved to the piece's
// start; the pieces' MIDI (input and output) is joined back afterwards.
int renderSplit(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const RenderInput& in,
                std::int32_t pieceFrames)
{
    block::BlockState& s = e.state;
    s.counters.splitBlocks.fetch_add(1, relaxed);
    const int n = buffer.getNumSamples();
    const int channels = std::min(buffer.getNumChannels(), kMaxViewChannels - 1);
    const double rate = e.engine.sessionRate > 0.0 ? e.engine.sessionRate : 44100.0;
    std::array<float*, kMaxViewChannels> pointers{};
    juce::MidiBuffer& piece = s.splitMidi.piece;
    juce::MidiBuffer& joined = s.splitMidi.joined;
    joined.clear();
    juce::Optional<juce::AudioPlayHead::PositionInfo> position{};
    int result = 0;
    for (int offset = 0; offset < n; offset += pieceFrames) {
        const int length = std::min(pieceFrames, n - offset);
        for (int ch = 0; ch < channels; ++ch)
            pointers[static_cast<std::size_t>(ch)] = buffer.getWritePointer(ch) + offset;
        juce::AudioBuffer<float> view(pointers.data(), channels, length);  // refers, never allocates below 32 channels
        piece.clear();
        copyMidi(s, midi, piece, offset, length, -offset);

        RenderInput part = in;
        part.feedPosition = in.feedPosition + offset;
        if (in.position != nullptr && in.position->hasValue()) {
            juce::AudioPlayHead::PositionInfo info = **in.position;
            const double seconds = offset / rate;
            if (const auto t = info.getTimeInSamples(); t.hasValue())
                info.setTimeInSamples(*t + offset);
            if (const auto t = info.getTimeInSeconds(); t.hasValue())
                info.setTimeInSeconds(*t + seconds);
            if (const auto ppq = info.getPpqPosition(); ppq.hasValue())
                if (const auto bpm = info.getBpm(); bpm.hasValue())
                    info.setPpqPosition(*ppq + seconds * *bpm / 60.0);
            position = info;
            part.position = &position;
        }
        result = renderPiece(e, view, piece, part);
        if (result != 0)
            break;
        copyMidi(s, piece, joined, 0, length, offset);
    }
    midi.clear();
    if (result == 0)
        midi.addEvents(joined, 0, -1, 0);
    return result;
}

}  // namespace

int renderBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const RenderInput& in)
{
    // 2: an offline render in Kit mode starts with the model and lanes primed.
    preRenderIfDue(e, buffer, in);

    // 5: what cannot render as it is.
    const int n = buffer.getNumSamples();
    if (n < 1) {
        if (in.status != nullptr)
            *in.status = 2;
        return 0;
    }
    if (buffer.getNumChannels() < 2) {
        refuseMono(e, buffer, in);
        return 0;
    }
    const std::int32_t prepared = e.engine.preparedBlockSize;
    if (prepared > 0 && n > prepared)
        return renderSplit(e, buffer, midi, in, prepared);
    return renderPiece(e, buffer, midi, in);
}

bool renderAraBlock(block::BlockEngine& e, ara::AraRenderer6& renderer, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer& midi, std::int64_t start, int numSamples, std::int64_t loopStart, std::int64_t loopEnd)
{
    const bool loopValid = loopStart >= 0 && loopStart < loopEnd;
    const int channels = std::min(buffer.getNumChannels(), kMaxViewChannels - 1);
    std::array<float*, kMaxViewChannels> pointers{};
    RenderInput in;
    in.editorPair = true;
    in.preparation = e.state.preparation.load(std::memory_order_acquire);
    std::int64_t position = start;
    int offset = 0;
    while (offset < numSamples) {
        if (loopValid && position >= loopEnd)
            position = loopStart + (position - loopStart) % (loopEnd - loopStart);
        int length = numSamples - offset;
        if (loopValid && position >= loopStart && position < loopEnd)
            length = static_cast<int>(std::min<std::int64_t>(length, loopEnd - position));
        for (int ch = 0; ch < channels; ++ch)
            pointers[static_cast<std::size_t>(ch)] = buffer.getWritePointer(ch) + offset;
        juce::AudioBuffer<float> part(pointers.data(), channels, length);
        if (ara::AraPlaybackRenderer6* playback = ara::asPlaybackRenderer(&renderer))
            playback->renderRegions(part, position, length, !e.host.isNonRealtime(), true, false);
        if (renderBlock(e, part, midi, in) == kRenderFailed)
            return false;
        position += length;
        offset += length;
    }
    return true;
}

void captureInputMono(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer) noexcept
{
    (void)captureInputMono(e.state.liveCapture, buffer, buffer.getNumChannels(), buffer.getNumSamples());
}

void runAlignmentSteps(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer, std::int64_t position,
                       std::int64_t lookAhead) noexcept
{
    runAlignmentSteps(e.state.liveCapture, e.state.liveAlignment, buffer, position, lookAhead);
}

void mixPreviewIntoOutput(block::BlockEngine& e, juce::AudioBuffer<float>& buffer) noexcept
{
    if (e.state.previewOutlet != nullptr)
        mixPreviewClips(*e.state.previewOutlet, buffer, e.host.isNonRealtime(), e.engine.sessionRate);
}

}  // namespace kv6::render

namespace kv6::block {

void finishBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int mode) noexcept
{
    CaptureBlockInfo info;
    info.callerFlag = mode;
    info.playing = e.state.hostFeed.transportPlaying;
    info.bypassStyle = mode == 3;  // the bypassed entry
    info.inputMode = e.params.inputModeValue != nullptr ? e.params.inputModeValue->load(std::memory_order_relaxed) : -1.0f;
    info.rate = e.engine.sessionRate;
    // The layer engines' snapshots and trigger traces join the block records.
    finishCapture(e.state.capture, buffer, info, captureLanesOf(e.engine.renderEngine));
}

}  // namespace kv6::block
