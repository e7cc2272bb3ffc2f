#include "audio/pass/LanePass.h"
#include "audio/pass/LaneMidiQueue.h"

#include "analysis/map/session/PreChainSource.h"
#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneSwitches.h"
#include "audio/chain/LaneChain.h"
#include "audio/hits/HitProduction.h"
#include "audio/pass/LaneFanOut.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kv6::render {

namespace {
void freeEngineRecord(EngineRecord* pass) { delete pass; }

// The input lane without a kit still detects, so that a take played before any
// kit is chosen is captured: its kit-free detector runs on the lane input (through
// the input chain when a stage of it is on, as a kit lane's does) with the lane's
// detection settings, and only the analysis feed reads what it found. Nothing
// reaches the lane's hit list, so nothing plays.
void detectWithoutKit(EngineRecord& pass, const BlockIoRecord& io, std::int64_t segmentStart, std::int64_t timeline,
                      std::int64_t laneTimeline, std::int32_t n, std::uint8_t focusKind) noexcept {
    const std::int32_t k = pass.kitlessLane;
    if (k < 0 || k >= kPassLanes) return;
    const auto i = static_cast<std::size_t>(k);
    LayerEngine* detector = pass.kitlessDetectorLane == k ? pass.kitlessDetector : nullptr;
    const LaneInputPair& pair = io.lanes[i];
    if (detector == nullptr || detector->production == nullptr || pass.inlineEngines[i] != nullptr || pair.left == nullptr)
        return;
    HitProduction& production = *detector->production;
    production.hostTimeOffset = timeline;
    production.startReference = laneTimeline;
    production.pretriggerLead = 0;
    // No classifier front end runs without a kit: no scoring, no gate.
    production.scoringEnabled = false;
    production.gateEnabled = false;
    production.windowCount = 0;
    detect::BlockInput input{pair.left, pair.right != nullptr ? pair.right : pair.left, std::min(n, pair.length)};
    if (kv6::LaneEngine* owner = pass.laneEngines[i]; owner != nullptr) {
        if (map::inputChainEnabled(owner->inputChain.settings()))
            input = runInputChain(pass.fronts[i], owner->inputChain, input.left, input.right, input.frames, focusKind);
        const LaneDetector& d = owner->render.detector;
        if (d.config.kind == 1)
            if (auto* b = std::get_if<detect::OnsetDetectorB>(&production.algorithm))
                b->retune(d.workingThreshold, d.preset.retriggerLength, d.floorGiven == 0);
    }
    static_cast<void>(detector->processBlock(segmentStart, input));
}

// Step 7's serial part for lane k: the lane's articulation, stacked settings,
// map binding and front-end input, all from its applied settings. `binding`
// outlives the stage that reads it through `in.map`.
void prepareLaneStage(EngineRecord& pass, const BlockIoRecord& io, std::int32_t k, std::int64_t segmentStart,
                      std::int64_t timeline, std::int64_t laneTimeline, std::int32_t n, bool kit, std::int64_t kitStart,
                      LaneStageInput& in, LaneMapBinding& binding, KitCounters& kitCounters) noexcept {
    const auto i = static_cast<std::size_t>(k);
    const LaneInputPair& pair = io.lanes[i];
    in.input = detect::BlockInput{pair.left, pair.right != nullptr ? pair.right : pair.left, std::min(n, pair.length)};
    in.segmentStart = segmentStart;
    in.timeline = timeline;
    in.laneTimeline = laneTimeline;
    in.n = n;
    in.hasKit = pass.inlineEngines[i] != nullptr && pair.left != nullptr;
    in.slots = pass.slots[i];
    in.stack = &pass.stacks[i];
    // The lane's articulation as its applied settings give it; the stacked
    // steps follow its mode and, on the hat and toms lanes, whether those
    // articulate automatically.
    if (const kv6::LaneEngine* owner = pass.laneEngines[i]; owner != nullptr)
        takeLaneArticulation(pass, k, owner->appliedSettings.front);
    pass.stacks[i].settings.articulationMode = pass.lanes[i].articulation.mode;
    pass.stacks[i].settings.automaticArticulation =
        (k == 2 || k == 3) ? pass.articulation[static_cast<std::size_t>(k - 2)].settings.automatic : std::uint8_t{0};
    if (const LayerEngine* inlineEngine = pass.inlineEngines[i]; inlineEngine != nullptr && inlineEngine->production)
        pass.stacks[i].settings.decimate = inlineEngine->production->decimate ? 1 : 0;
    pass.stacks[i].mapWithheld = pass.mapWithheld;
    in.laneEngine = pass.laneEngines[i];
    binding = bindLane(pass.map, static_cast<std::uint32_t>(k), pass.lanes[i].kit, pass.fingerprints[i]);
    in.map = &binding;
    in.front.front = &pass.fronts[i];
    in.front.slots = pass.slots[i];
    in.front.lookahead = pass.mode == EngineMode::Lookahead;
    in.front.kitMode = kit;
    in.front.inputPresent = io.inputPresent[i] == 1;
    in.front.focusKind = pass.focusKind[i];
    in.front.kitStart = kitStart;
    // Kit mode: verdicts, hit positions in kit time by the kick lane's decimation.
    in.front.passKitVerdicts = kit && pass.kitVerdicts != 0;
    in.front.classifier = pass.classifier;
    in.front.kitPositions = &pass.bleedCheck.lanes[i].positions;
    in.front.kitCounters = &kitCounters;
    if (const LayerEngine* kick = pass.inlineEngines[kKickLane]; kick != nullptr && kick->production)
        in.front.kitFactor = std::max(1, kick->production->factor);
    if (kv6::LaneEngine* owner = pass.laneEngines[i]; owner != nullptr) {
        in.front.chain = &owner->inputChain;
        // Detect on the filtered input whenever a stage of the chain is on, as the map does.
        pass.fronts[i].inputChainOn = map::inputChainEnabled(owner->inputChain.settings()) ? 1 : 0;
        // The lead follows the lane's applied settings as well: they change
        // only at this thread's settings hand-over or under the callback lock.
        pass.fronts[i].pretriggerLead =
            pretriggerLead(owner->appliedSettings.voice.synth.offsetMs, pass.sampleRate, pass.holds[i].holdMode != 0,
                           pass.stacks[i].settings.liveTiming != 0);
        // The peak windows are as long as the lane detector's timing makes them.
        pass.fronts[i].peaks.setWindowLength(owner->render.detector.preset.windowLength);
        in.front.pretriggers = PretriggerList{owner->chain.pretriggers.data(), &owner->chain.pretriggerCount,
                                              &owner->chain.pretriggerOverflow};
    }
}

// Lanes that carry work this segment: input to detect and chain, hits or
// synth triggers to play, a tail that still sounded last segment, or a kit: a
// lane with a kit runs its synth, morph send and reverb even on silence, about
// a sixth of a busy lane's chain. Spreading lanes over the helpers pays only
// when two or more do; a silent lane without a kit goes dormant and costs a
// few microseconds. Render thread; wait-free.
std::int32_t lanesWithWork(const EngineRecord& pass, const BlockIoRecord& io) noexcept {
    std::int32_t busy = 0;
    for (std::size_t i = 0; i < kPassLanes; ++i) {
        const kv6::LaneEngine* engine = pass.laneEngines[i];
        if (io.inputPresent[i] == 1 || pass.lanes[i].hits.count > 0) {
            ++busy;
            continue;
        }
        if (engine == nullptr) continue;
        // The engine the chain plays, as the chain tests it for its instrument path.
        const LayerEngine* kit = engine->handover.inlineEngine;
        if ((kit != nullptr && kit->instrument != nullptr) || engine->chain.pretriggerCount > 0 ||
            engine->chain.level.signalPeak != 0.0f)
            ++busy;
    }
    return busy;
}

// Step 19's jobs: part * 6 + lane, the first half (part 0), the voice part and
// the output part of the lane's chain.
struct ChainRun {
    EngineRecord* pass;
    const BlockIoRecord* io;
    std::int64_t segmentStart;
    std::int32_t n;
};

void runChainPart(void* context, int job) {
    const ChainRun& run = *static_cast<const ChainRun*>(context);
    const auto i = static_cast<std::size_t>(job % kPassLanes);
    kv6::LaneEngine* engine = run.pass->laneEngines[i];
    if (engine == nullptr) return;
    if (job >= 2 * kPassLanes) {
        finishLaneOutput(*engine);
    } else if (job >= kPassLanes) {
        finishLaneVoice(*engine);
    } else {
        const LaneInputPair& in = run.io->lanes[i];
        engine->chain.blockHits = run.pass->lanes[i].hits.entries.data();
        engine->chain.blockHitCount = run.pass->lanes[i].hits.count;
        startLaneChain(*engine, run.segmentStart, in.left, in.right, in.length, run.pass->laneOutputs[i][0],
                       run.pass->laneOutputs[i][1], run.n);
    }
}

// Step 7's part that touches lane k alone: its stage, the kit-less detection
// when it is the input lane, and the classes its class slots play.
void finishLaneStage(EngineRecord& pass, const BlockIoRecord& io, std::int32_t k, std::int64_t segmentStart,
                     std::int64_t timeline, std::int64_t laneTimeline, std::int32_t n, const LaneStageInput& in) noexcept {
    const auto i = static_cast<std::size_t>(k);
    runLaneStage(pass.lanes[i], pass.holds[i], pass.captures[i], pass.inlineEngines[i], in);
    if (k == pass.kitlessLane) detectWithoutKit(pass, io, segmentStart, timeline, laneTimeline, n, pass.focusKind[i]);
    // The classes the lane's class slots play this segment (its group mask)
    // are theirs alone: the lane chain keeps their hits from the main kit.
    if (kv6::LaneEngine* owner = pass.laneEngines[i]; owner != nullptr)
        owner->chain.queuedArticulations = pass.slots[i] != nullptr ? pass.slots[i]->groupMask : std::uint8_t{0};
}

// The six lanes' prepared stages of one segment, run side by side.
struct LaneStageRun {
    EngineRecord* pass = nullptr;
    const BlockIoRecord* io = nullptr;
    std::int64_t segmentStart = 0;
    std::int64_t timeline = -1;
    std::int64_t laneTimeline = -1;
    std::int32_t n = 0;
    std::array<LaneStageInput, kPassLanes> inputs{};
    std::array<LaneMapBinding, kPassLanes> bindings{};
    std::array<KitCounters, kPassLanes> kitCounters{};  // each lane's own, added in lane order
};

void runPreparedLaneStage(void* context, int k) {
    const auto& run = *static_cast<const LaneStageRun*>(context);
    finishLaneStage(*run.pass, *run.io, k, run.segmentStart, run.timeline, run.laneTimeline, run.n,
                    run.inputs[static_cast<std::size_t>(k)]);
}

void addKitCounters(KitCounters& to, const KitCounters& from) noexcept {
    to.verdictsTooOld += from.verdictsTooOld;
    to.verdictsLagging += from.verdictsLagging;
    to.verdictsMovedUp += from.verdictsMovedUp;
    to.bleedRejections += from.bleedRejections;
    to.deferred += from.deferred;
    to.deferralsKept += from.deferralsKept;
    to.intakeFull += from.intakeFull;
    to.resets += from.resets;
}
}  // namespace

EngineRecordOwner makeEngineRecord() { return EngineRecordOwner(new EngineRecord(), &freeEngineRecord); }

void processLanes(EngineRecord& pass, const BlockIoRecord& io, std::int64_t segmentStart, const void* blockRecord,
                  const MapEventRef* events, std::int32_t eventCount, const OutputPair& out) noexcept {
    static_cast<void>(blockRecord);
    const std::int32_t n = std::max(0, io.length);
    pass.segmentStart = segmentStart;
    ++pass.counters.segments;

    // 1. Before the first rebuild, or with no kit in any lane, the engine passes
    // its input through. Once the assembly is wired its dry delay lines it up
    // with the lanes, so the signal lags by the latency the engine reports; an
    // unwired assembly's empty delay passes it unchanged. The input lane still
    // detects for the capture.
    if (pass.engineActive == 0) {
        ++pass.counters.passThrough;
        const auto copy = [n](AssemblyDelay* delay, float* to, const float* from) {
            if (to == nullptr || from == nullptr) return;
            if (delay != nullptr) delay->process(from, to, n);
            else if (to != from) std::memmove(to, from, sizeof(float) * static_cast<std::size_t>(n));
        };
        copy(pass.outputs != nullptr ? &pass.outputs->dryLeft : nullptr, out.left, io.mainLeft);
        copy(pass.outputs != nullptr ? &pass.outputs->dryRight : nullptr, out.right, io.mainRight);
        for (auto& pair : pass.directOuts) {
            if (pair[0] == nullptr || pair[1] == nullptr) continue;
            std::fill(pair[0], pair[0] + n, 0.0f);
            std::fill(pair[1], pair[1] + n, 0.0f);
        }
        detectWithoutKit(pass, io, segmentStart, out.timeline, io.noTimeline != 0 ? -1 : out.timeline, n, 0);
        return;
    }

    // 2. The shared clamp value, read once.
    const float published = pass.clampPublished;
    if (std::isnan(published) || std::isnan(pass.clampWorking) || published != pass.clampWorking) {
        pass.clampWorking = std::isnan(published) ? 0.01f : std::clamp(published, 0.01f, 0.99f);
    }

    // 3. Hat openness: a new post becomes the pending pair unless a later one waits.
    if (pass.opennessChanges != pass.opennessSeen) {
        pass.opennessSeen = pass.opennessChanges;
        const float value = pass.opennessPosted;
        if (value >= 0.0f && pass.hatPending.position <= segmentStart) {
            pass.hatPending = OpennessPair{std::min(value, 1.0f), segmentStart};
        }
    }

    // 4. Scope focus.
    const ScopeFocus focus = decodeScopeFocus(pass.scopeFocus.load(std::memory_order_relaxed));
    for (std::int32_t k = 0; k < kPassLanes; ++k) {
        pass.focusKind[static_cast<std::size_t>(k)] = focus.lane == k ? focus.kind : 0;
    }

    // 5. Kit-mode intake: the lanes' stems in kit time.
    const bool kit = pass.mode == EngineMode::Kit;
    const std::int64_t kitStart = pass.kitPosition;
    if (kit) {
        pass.kitPosition += n;
        pass.kitBlock.blockStart = kitStart;
        pass.kitBlock.blockLength = n;
        for (std::size_t k = 0; k < pass.stems.size(); ++k) {
            const LaneInputPair& in = io.lanes[k];
            pass.stems[k].write(kitStart, in.left, in.right, in.length, n);
        }
    }
    // The classifier feed and the kit-verdict flag, or the mono mix.
    runKitIntake(pass, io, segmentStart, io.noTimeline != 0 ? io.kitTimeline : out.timeline, n);

    // 6. The lanes see no timeline in kit mode or when the segment has none.
    const std::int64_t laneTimeline = (kit || io.noTimeline != 0) ? -1 : out.timeline;

    // 7. Live stage per lane. An offline render runs the lanes' stages side by
    // side when two or more take input: each touches only its own lane once its
    // input is prepared here. In kit mode the lanes take their verdicts from the
    // one classifier, whose counters they share, and place their kit-time
    // positions by the kick lane's decimation as the kick's stage leaves it:
    // that mode stays here.
    std::int32_t inputs = 0;
    for (const std::uint8_t present : io.inputPresent) inputs += present == 1 ? 1 : 0;
    if (pass.fanOut != nullptr && !kit && inputs >= 2) {
        LaneStageRun run{&pass, &io, segmentStart, out.timeline, laneTimeline, n, {}, {}, {}};
        for (std::int32_t k = 0; k < kPassLanes; ++k) {
            const auto i = static_cast<std::size_t>(k);
            prepareLaneStage(pass, io, k, segmentStart, out.timeline, laneTimeline, n, kit, kitStart, run.inputs[i],
                             run.bindings[i], run.kitCounters[i]);
        }
        pass.fanOut->run(kPassLanes, &runPreparedLaneStage, &run);
        for (const KitCounters& c : run.kitCounters) addKitCounters(pass.counters.kit, c);
    } else {
        for (std::int32_t k = 0; k < kPassLanes; ++k) {
            LaneStageInput in{};
            LaneMapBinding binding{};
            prepareLaneStage(pass, io, k, segmentStart, out.timeline, laneTimeline, n, kit, kitStart, in, binding,
                             pass.counters.kit);
            finishLaneStage(pass, io, k, segmentStart, out.timeline, laneTimeline, n, in);
        }
    }

    // 8. Live hits the committed map covers give way to it.
    const map::CommittedMap* const committed = pass.map;
    if (laneTimeline >= 0 && committed != nullptr) {
        for (std::int32_t k = 0; k < kPassLanes; ++k) {
            const auto i = static_cast<std::size_t>(k);
            // A map that landed over none while the lane played leaves it the
            // hits due before the first gap it could take over at.
            const std::int64_t liveUntil = pass.stacks[i].liveUntil;
            const auto keep = liveUntil > segmentStart
                                  ? static_cast<std::int32_t>(std::min<std::int64_t>(liveUntil - segmentStart, n))
                                  : 0;
            suppressCoveredHits(*committed, pass.lanes[i], pass.slots[i], kit, pass.counters.suppression, keep);
            if (LayerEngine* inlineEngine = pass.inlineEngines[i]; inlineEngine != nullptr && inlineEngine->production)
                suppressCoveredWaiting(*committed, pass.lanes[i], pass.slots[i], kit, inlineEngine->production->detectorB.early,
                                       segmentStart, n, pass.counters.suppression, liveUntil);
            if (kv6::LaneEngine* engine = pass.laneEngines[i]; engine != nullptr) {
                pass.counters.pretriggersSuppressed +=
                    suppressCoveredPretriggers(*committed, pass.lanes[i], kit, engine->chain.pretriggers.data(),
                                               engine->chain.pretriggerCount);
            }
        }
    }

    // 9. Due hits, then the segment's map events (they play without a timeline too).
    const MapHitView listed = mapHitView(committed);
    for (std::int32_t k = 0; k < kPassLanes; ++k) {
        const auto i = static_cast<std::size_t>(k);
        pass.lanes[i].dueListCount = 0;
        takeDueHits(pass.lanes[i], pass.slots[i], committed != nullptr ? &listed : nullptr, segmentStart, n);
    }
    std::array<std::uint8_t, kPassLanes> automatic{};
    automatic[kHatLane] = pass.articulation[0].settings.automatic;
    automatic[kTomLane] = pass.articulation[1].settings.automatic;
    MapPlayInput play{};
    play.map = committed;
    play.fingerprints = &pass.fingerprints;
    play.slots = pass.slots.data();
    play.requests = pass.requestsOn != 0 ? &pass.requests : nullptr;
    play.automatic = &automatic;
    play.kickTracker = kit && pass.pitchTrackingOn != 0 ? &pass.kickTracker : nullptr;
    play.segmentStart = segmentStart;
    play.timeline = out.timeline;
    play.attackDecimated = pass.attackDecimated != 0;
    playMapEvents(pass.lanes, play, events, eventCount, pass.counters.mapEvents);
    if (pass.transportCount > 0) {
        std::array<MarkerLane, kPassLanes> markers{};
        for (std::size_t i = 0; i < kPassLanes; ++i) {
            kv6::LaneEngine* engine = pass.laneEngines[i];
            if (engine != nullptr) {
                markers[i] = MarkerLane{engine->chain.pretriggers.data(), &engine->chain.pretriggerCount,
                                        &pass.transportSeen[i], pass.fronts[i].pretriggerLead};
            }
        }
        addTransportMarkers(markers, pass.lanes, play, pass.transport, pass.transportCount, pass.counters.mapEvents);
    }
    // MIDI triggers the stage driver queued, at their offsets in the segment.
    for (std::size_t i = 0; i < kPassLanes; ++i) {
        if (kv6::LaneEngine* engine = pass.laneEngines[i]; engine != nullptr)
            takeLaneMidi(engine->render, pass.lanes[i], pass.slots[i], segmentStart, out.timeline, n);
    }

    // 10. Kit mode: the classifier's verdicts and the bleed check.
    if (kit && pass.kitLaneFeedOn != 0) pass.bleedCheck.run(pass, n);

    // 11. Kit-time completion per lane.
    if (kit) {
        for (auto& upTo : pass.completeUpTo) upTo = std::max(upTo, kitStart + n);
    }

    // 12. Received triggers; the exclusive window drops quiet hits right after one.
    TriggerLinkState* const link = pass.link;
    const bool linked = link != nullptr && link->ring != nullptr;
    if (linked && (link->receiveOn != 0 || link->exclusiveOn != 0)) {
        link->receive();
        if (link->exclusiveOn != 0) {
            std::array<LaneHitList*, kPassLanes> lists{};
            for (std::size_t i = 0; i < kPassLanes; ++i) lists[i] = &pass.lanes[i].hits;
            applyExclusiveWindowByLane(*link, lists, out.timeline, pass.sampleRate,
                                       [&pass](int lane, const detect::HitRecord& hit) {
                                           dropStackedHits(pass.slots[static_cast<std::size_t>(lane)], hit);
                                       });
        }
    }

    // 13. Kit mode: the model's output rows for the lane chains.
    const bool modelRows = kit && pass.modelStemsOn != 0;
    if (modelRows) acquireModelRows(pass);

    // 14. Kit mode: the kick pitch tracker.
    if (kit && pass.pitchTrackingOn != 0) pass.kickTracker.run(pass, n);

    // 15. Hat and toms: carried hits, the articulation queue, re-articulation.
    runArticulationStages(pass, segmentStart, n);

    // 16. Articulation requests of map hits.
    if (pass.requestsOn != 0 && pass.measureHost != nullptr) {
        const std::array<const AnalysisHistory*, 2> histories{&pass.measureStates[0].history,
                                                              &pass.measureStates[1].history};
        runArticulationRequests(pass.requests, *pass.measureHost, histories, {automatic[kHatLane], automatic[kTomLane]},
                                segmentStart, out.timeline, n);
    }

    // 17. Routes and link: admitted hits duck the lanes that follow them and go
    // out on the link; received triggers duck too.
    // Without an assembly the ducks have nowhere to act, but the link still sends.
    if (link != nullptr) {
        std::array<DuckEnvelope, kPassLanes + 1> unused{};
        auto& ducks = pass.outputs != nullptr ? pass.outputs->ducks : unused;
        std::array<const LaneHitList*, kPassLanes> lists{};
        for (std::size_t i = 0; i < kPassLanes; ++i) lists[i] = &pass.lanes[i].hits;
        routeAndSendLaneHits(*link, lists, ducks, out.timeline);
        if (linked) applyReceivedTriggers(*link, ducks, out.timeline, n, pass.sampleRate);
    }

    // 18. Focused lane.
    std::int32_t focused = -1;
    for (std::int32_t k = 0; k < kPassLanes && focused < 0; ++k) {
        if (pass.focusKind[static_cast<std::size_t>(k)] != 0) focused = k;
    }
    if (focused != pass.focusedLane) {
        pass.focusedLane = focused;
        pass.gains.focusedLane = focused;
        updateLaneGains(pass.gains);
    }

    // 19. Lane chains, then 20. active lanes.
    ChainRun chains{&pass, &io, segmentStart, n};
    // The chains' second halves touch only their own lane: an offline render
    // finishes them side by side, each in two parts (a lane's output part
    // after its voice part) so that six lanes keep four threads busy. The first
    // halves stay on this thread, one after another, and each lane's second
    // half may start once its first has returned: jobs part * 6 + lane.
    if (pass.fanOut != nullptr && lanesWithWork(pass, io) >= 2) {
        pass.fanOut->runChained(3 * kPassLanes, kPassLanes, kPassLanes, &runChainPart, &chains);
    } else {
        for (std::int32_t k = 0; k < kPassLanes; ++k) runChainPart(&chains, k);
        for (std::int32_t k = 0; k < kPassLanes; ++k)
            if (kv6::LaneEngine* engine = pass.laneEngines[static_cast<std::size_t>(k)]) finishLaneChain(*engine);
    }
    std::int32_t active = 0;
    for (std::int32_t k = 0; k < kPassLanes; ++k) {
        const auto i = static_cast<std::size_t>(k);
        if (pass.inlineEngines[i] != nullptr && io.inputPresent[i] == 1) ++active;
    }
    pass.activeLanes = active;

    // 21. Output assembly: the output pair, the direct outputs and the meters.
    if (pass.outputs != nullptr) {
        AssemblyInput in = pass.assembly;
        in.mode = static_cast<AssemblyMode>(pass.mode);
        for (std::size_t i = 0; i < kPassLanes; ++i) {
            in.laneLeft[i] = pass.laneEngines[i] != nullptr ? pass.laneOutputs[i][0] : nullptr;
            in.laneRight[i] = pass.laneEngines[i] != nullptr ? pass.laneOutputs[i][1] : nullptr;
            in.laneInputLeft[i] = io.lanes[i].left;
            in.laneInputRight[i] = io.lanes[i].right;
            in.hasKit[i] = pass.inlineEngines[i] != nullptr ? 1 : 0;
            in.inputPresent[i] = io.inputPresent[i];
        }
        in.focusedLane = pass.focusedLane;
        in.mainLeft = io.mainLeft;
        in.mainRight = io.mainRight;
        in.auxLeft = io.extra.left;
        in.auxRight = io.extra.right;
        in.kitAuxBypass = pass.kitAuxBypassOn != 0;
        in.outputStage = pass.outputStageOn != 0;
        in.sampleRate = pass.sampleRate;
        if (link != nullptr) {
            pass.outputs->receivedHold = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(link->receivedHold, 0, std::numeric_limits<std::int32_t>::max()));
        }
        assembleOutputs(*pass.outputs, in, out.left, out.right, n);
    }
    if (link != nullptr) {
        // Only a received trigger starts the link's envelope of a receiving instance.
        const bool ducked = linked && link->receiveOn != 0 && pass.outputs != nullptr &&
                            pass.outputs->ducks[static_cast<std::size_t>(kLinkEnvelopeIndex)].busy();
        link->duckReceiving.store(ducked ? 1 : 0, std::memory_order_relaxed);
        link->endSegment(n);
    }
    if (modelRows) releaseModelRows(pass);
}

}  // namespace kv6::render
