#include "processor/state/RestoreState.h"

#include "processor/host/HostAdapters.h"
#include "audio/ir/ReverbState.h"
#include "audio/params/ParamTable.h"
#include "processor/prepare/Preparation.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/shared/SharedServices.h"
#include "audio/sources/AudioFileCache.h"
#include "state/MapBlob.h"
#include "state/ParameterValues.h"
#include "state/kitload/DropKit.h"
#include "state/kitload/LaneKits.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ModeGroups.h"
#include "state/kitload/SavedStacks.h"
#include "state/kitload/ZemLoads.h"
#include "state/restore/CurveDecode.h"
#include "state/restore/MapChunkApply.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <utility>

namespace kv6::state {
namespace {

void logEvent(const RestoreRoom& room, std::uint16_t code, const diag::EventValues& values, const std::string& text = {})
{
    if (room.log)
        room.log(code, values, text);
    else
        diag::dlog(code, values, text.c_str());
}

diag::EventValues values(std::initializer_list<std::int64_t> list)
{
    diag::EventValues v;
    for (const std::int64_t x : list)
        v.add(x);
    return v;
}

bool isFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

int refuse(RestoreRoom& room, std::uint8_t code, std::string message)
{
    logEvent(room, restoreevent::refused, values({code}), message);
    room.lastRestore = {0, code, std::move(message)};
    return code;
}

// The lane's restore load failed: when every dropped source of the lane still
// exists and the kit file does not, the kit is rebuilt from them.
void dropRepairIfPossible(RestoreRooms& rooms, KitLoadRoad& road, int lane, const std::string& path)
{
    RestoreRoom& room = rooms.room;
    std::vector<std::string> sources;
    {
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        const UnsavedEdit& unsaved = room.current->unsaved;
        if (unsaved.present == 0)
            return;
        sources = unsaved.dropSources[static_cast<std::size_t>(lane)];
    }
    if (sources.empty() || isFile(path))
        return;
    for (const std::string& s : sources)
        if (!isFile(s))
            return;
    // The repair logs its own start (0x0220 with the lane and the source count).
    core::DropRepairHooks hooks;
    SharedServices& services = rooms.services;
    hooks.post = [&services](std::function<void()> job) { services.zemLoadPool().addJob(std::move(job)); };
    hooks.log = [&room](std::uint16_t code, const std::vector<std::int64_t>& v, const std::string& text) {
        diag::EventValues ev;
        for (const std::int64_t x : v)
            ev.add(x);
        logEvent(room, code, ev, text);
    };
    hooks.unsaved = [&room]() -> UnsavedEdit& { return room.current->unsaved; };
    hooks.unsavedChanged = [] {};
    core::selfHealDropZem(road, hooks, rooms.preparation.instanceId.get(), lane, std::move(sources));
}

// Moves the saved curve set into the map session's curve slots: every applied
// entry decodes, or nothing is applied; then, when the set's rate fits the
// session, the slots are replaced. A set that reaches the end makes the
// save's curve cache stale.
void applyCurves(RestoreRooms& rooms, const CurveSet& curves)
{
    RestoreRoom& room = rooms.room;
    map::MapSession& session = rooms.services.trackMap;
    if (curves.entries.empty())
        return;
    const auto toListener = [&session](std::uint16_t code, std::initializer_list<std::int64_t> list) {
        if (session.analysisLogSink)
            session.analysisLogSink(diag::formatEvent(code, values(list)));
    };
    const auto invalidateCache = [&room] {
        if (room.curveCache == nullptr)
            return;
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        room.curveCache->generation = ~std::uint64_t{0};
        room.curveCache->rateValue = 0;
        room.curveCache->lengths = {};
    };
    if (rooms.host.isStandalone()) {
        logEvent(room, restoreevent::curvesNotApplied, values({1, static_cast<std::int64_t>(curves.entries.size())}));
        invalidateCache();
        return;
    }
    const bool ara = rooms.host.araBound;
    if (ara) {
        const auto modeZero = std::count_if(curves.entries.begin(), curves.entries.end(),
                                            [](const CurveEntry& e) { return e.mode == 0; });
        if (modeZero > 0)
            logEvent(room, restoreevent::curvesNotApplied, values({0, static_cast<std::int64_t>(modeZero)}));
    }

    std::vector<DecodedCurve> decoded;
    decoded.reserve(curves.entries.size());
    for (const CurveEntry& e : curves.entries) {
        if (ara && e.mode == 0)
            continue;
        DecodedCurve& d = decoded.emplace_back();
        const CurveDecodeResult r = decodeCurveEntry(e, d);
        if (r.code == CurveDecodeCode::stream) {
            logEvent(room, restoreevent::curveStream,
                     values({e.mode, e.lane, static_cast<std::int64_t>(r.obtained), static_cast<std::int64_t>(r.rawSize)}));
            return;
        }
        if (r.code == CurveDecodeCode::size) {
            logEvent(room, restoreevent::curveSize,
                     values({e.mode, e.lane, static_cast<std::int64_t>(r.rawSize), static_cast<std::int64_t>(e.pointCount),
                             e.format}));
            return;
        }
    }

    const bool prepared = rooms.engine.prepared.load();
    const auto rate = static_cast<std::int64_t>(curves.curveRate);
    if (rate > 0 && (!prepared || rate == session.sampleRate)) {
        if (!ara)
            session.curveSlots[0] = {};
        session.curveSlots[1] = {};
        std::int64_t moved = 0;
        for (DecodedCurve& d : decoded) {
            if (d.lane >= kLanes || d.mode > 1 || d.points.empty())
                continue;
            map::MapSession::CurveSlot& slot = session.curveSlots[d.mode][d.lane];
            slot.points = std::move(d.points);
            slot.levels = std::move(d.levels);
            ++moved;
        }
        session.curveRate = static_cast<std::int32_t>(rate);
        ++session.curveGeneration;
        toListener(prepared ? restoreevent::curvesMovedPrepared : restoreevent::curvesMoved, {rate, moved});
    } else if (prepared && rate != session.sampleRate) {
        toListener(restoreevent::curveRateDiffers, {rate, session.sampleRate});
    }
    invalidateCache();
}

// Stores each profile with the session and makes the first qualifying one of
// each lane and kind that lane's selection of the kind (its current reference).
// A profile for a lane already selected, or whose hit id names no hit of the
// lane's list of that kind, is skipped.
void registerSimilarityProfiles(map::MapSession& session, const std::vector<SimilarityProfile>& profiles, int kind)
{
    if (kind < 0 || kind > 1)
        return;
    const auto k = static_cast<std::size_t>(kind);
    map::LaneProfileList& list = session.laneProfiles;
    for (const SimilarityProfile& p : profiles) {
        if (p.valid != 1 || p.lane >= kLanes || p.kind != kind)
            continue;
        map::LaneProfileList::Reference& selection = list.current[p.lane][k];
        if (selection.valid != 0)
            continue;
        const std::vector<map::MapHit>& hits = session.mapStates[k].lanes[p.lane].hits;
        const auto hit = std::lower_bound(hits.begin(), hits.end(), p.hitId,
                                          [](const map::MapHit& h, std::int64_t frame) { return h.frame < frame; });
        if (hit == hits.end() || hit->frame != p.hitId)
            continue;
        map::LaneProfile entry;
        entry.lane = p.lane;
        entry.key = p.hitId;
        entry.variant = static_cast<std::uint8_t>(kind);
        entry.rate = p.rate;
        entry.source = p.profileKind;
        entry.samples = p.values;
        try {
            map::storeLaneProfile(list, std::move(entry));
        } catch (const std::bad_alloc&) {
            continue;  // the list stays as it was
        }
        const auto stored = std::find_if(list.entries.rbegin(), list.entries.rend(), [&](const map::LaneProfile& e) {
            return e.lane == p.lane && e.key == p.hitId && e.variant == kind;
        });
        if (stored == list.entries.rend())
            continue;
        selection = map::LaneProfileList::Reference{1, p.hitId, p.selectionValue, p.selectionLevel};
        session.logLaneEvent(p.lane, kind, 6);
    }
}

// The render's layer table of the lane from its kit and layer settings.
void refreshLaneGains(RestoreRooms& rooms, int lane)
{
    const juce::ScopedLock lock(rooms.processor.getCallbackLock());
    rooms.preparation.refreshLaneLayerGains(lane);
}

// The lane's restored detection settings go to the map session, which drops
// what it measured with the old ones.
void storeLaneSettings(RestoreRooms& rooms, int lane)
{
    map::MapSession& session = rooms.services.trackMap;
    const map::LaneDetectionSettings settings = rooms.preparation.laneDetectionSettings(lane);
    const auto [first, second] = session.currentSourcePair();
    const std::int64_t length = session.mapStates[0].length;
    session.setLaneSettings(lane, settings, length == map::kUnknownLength ? 0 : std::max<std::int64_t>(0, length), first,
                            second);
}

void kitLanded(RestoreRoom& room, int lane)
{
    if (!room.kitLoaded)
        return;
    ZemLaneRef ref;
    {
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        ref = room.current->zemLanes[static_cast<std::size_t>(lane)];
    }
    room.kitLoaded(lane, ref);
}

// The lane's own kit. A failure keeps the lane's kit entry: the lane lets go of
// what it played before, and the next save still names the kit.
void loadOwnKit(RestoreRooms rooms, KitLoadRoad& road, int lane, const std::string& path)
{
    RestoreRoom& room = rooms.room;
    // The answer comes later, from the message loop: it holds the rooms themselves, not the caller's view of them.
    road.loadZemAsync(lane, path, ZemLoadOrigin::System, [rooms, &road, &room, lane, path](ZemLoadOutcome outcome) mutable {
        if (!outcome.ok()) {
            room.laneStatus[static_cast<std::size_t>(lane)] = 3;
            const std::uint32_t word = road.loadStatusWord;
            logEvent(room, restoreevent::kitLoadFailed, values({lane, word >> 16, word & 0xffff}), kitFileName(path));
            dropRepairIfPossible(rooms, road, lane, path);
            road.laneKit(lane).keptPath = path;
            unloadLaneKit(rooms, lane, true);
        }
        kitLanded(room, lane);
    });
}

// Loads the lane's kit. An unsaved snapshot goes first, as a preview the lane
// shows while its record keeps naming its own kit; the own kit follows only
// when the snapshot cannot be loaded.
void loadLaneKit(RestoreRooms& rooms, KitLoadRoad& road, int lane, const std::string& path, const std::string& snapshot,
                 std::uint64_t stamp)
{
    RestoreRoom& room = rooms.room;
    room.laneStatus[static_cast<std::size_t>(lane)] = 2;
    if (snapshot.empty()) {
        loadOwnKit(rooms, road, lane, path);
        return;
    }
    road.restoreUnsavedLoad = true;
    road.loadZemAsync(lane, snapshot, ZemLoadOrigin::System,
                      [rooms, &road, &room, lane, path, snapshot, stamp](ZemLoadOutcome outcome) mutable {
                          if (outcome.ok()) {
                              road.laneKit(lane).keptPath = path;
                              logEvent(room, restoreevent::unsavedLoaded, values({lane, static_cast<std::int64_t>(stamp)}),
                                       kitFileName(snapshot));
                              kitLanded(room, lane);
                              return;
                          }
                          const LaneKitRecord& held = road.laneKit(lane);
                          if (held.hasPath && held.path == path)
                              kitLanded(room, lane);
                          else
                              loadOwnKit(rooms, road, lane, path);
                      });
    road.restoreUnsavedLoad = false;
}

// The warm store's instruments (the parked stacks' kits, decoded ahead of a
// switch of family) belong to the stacks the restore replaces. They go to the
// retire lists, nothing stays queued, and a load still on its way lands
// nowhere; the input mode's next application warms the restored parked stacks.
void retireWarmStackInstruments(RestoreRooms& rooms)
{
    kit::LaneStackRoom* stacks = rooms.preparation.laneStacks.get();
    if (stacks == nullptr)
        return;
    int singleLane = 0;
    {
        const std::lock_guard<std::mutex> lock(rooms.room.modelMutex);
        singleLane = std::clamp<int>(rooms.room.current->modeZems.singleLane, 0, 5);
    }
    // A preparation at a new rate walks the warm slots under the callback lock.
    const juce::ScopedLock lock(rooms.processor.getCallbackLock());
    prepare::LaneSampleHolders& warm = stacks->warm;
    const auto retire = [stacks](int lane, prepare::WarmStackSlots& cells) {
        for (std::unique_ptr<Instrument>& cell : cells)
            if (cell != nullptr)
                voices::retireInstrument(stacks->site, lane, std::move(cell));
    };
    for (int lane = 0; lane < kLanes; ++lane)
        retire(lane, warm.stacks[static_cast<std::size_t>(lane)]);
    retire(singleLane, warm.singleKitStack);
    for (auto& queued : stacks->warmMarks.queued)
        queued.fill(0);
    ++stacks->warmMarks.generation;
}

void applyIrSlots(reverb::ReverbSlots& slots, const std::array<IrSlot, kLanes>& irSlots)
{
    for (std::size_t lane = 0; lane < irSlots.size(); ++lane) {
        reverb::LaneReverbSlot& slot = slots.lanes[lane];
        slot.irIndex = irSlots[lane].index;
        slot.irPath = irSlots[lane].path;
        if (slots.prepared != 0)
            static_cast<void>(reverb::setupLaneReverb(slots, static_cast<int>(lane)));
    }
}

float globalValue(ProcessorParameters& params, const char* id, float fallback)
{
    const std::atomic<float>* v = params.parameters.getRawParameterValue(id);
    return v != nullptr ? v->load() : fallback;
}

bool kitModeActive(RestoreRooms& rooms)
{
    return state::kitModeActive(rooms.preparation.inputMode.appliedInputMode,
                                rooms.params.parameters.getRawParameterValue("input.mode"));
}

bool stripSuffix(std::string_view suffix)
{
    for (const std::string_view skip : {"art.", "kit.", "split", "stack1.", "stack2."})
        if (suffix.substr(0, skip.size()) == skip)
            return false;
    return true;
}

ModeStrip buildModeStrip(RestoreRooms& rooms, int lane, bool fromRestore, const EditPanelLane& panel)
{
    ModeStrip strip;
    strip.present = 1;
    const std::string prefix = std::string(params::kLaneIds[static_cast<std::size_t>(lane)]) + ".";
    for (const params::ParamSpec& row : params::paramTable()) {
        const std::string_view id(row.id);
        if (id.substr(0, prefix.size()) != prefix || !stripSuffix(id.substr(prefix.size())))
            continue;
        const std::atomic<float>* v = rooms.params.parameters.getRawParameterValue(row.id);
        if (v != nullptr && v->load() != row.defaultValue)
            strip.values.push_back({std::string(id.substr(prefix.size())), v->load()});
    }
    const reverb::LaneReverbSlot& slot = rooms.services.reverbSlots.lanes[static_cast<std::size_t>(lane)];
    strip.irIndex = slot.irIndex;
    strip.irPath = slot.irPath;
    strip.morphPath = slot.morphBankPath;
    if (!fromRestore) {
        strip.roomMixMode = panel.roomMixMode;
        strip.hasRoomMixMode = 1;
    }
    return strip;
}

// Re-enters saved hit records into the analysis cache (at most its limit
// stay, the oldest evicted) and wakes whoever waits on the queue.
void enterHitFeatures(map::AnalysisQueue& queue, const std::vector<SavedHitFeature>& records)
{
    {
        const std::lock_guard<std::mutex> lock(queue.mutex);
        for (const SavedHitFeature& r : records) {
            if (r.lane >= map::kLaneCount || r.features.size() != map::kHitPayloadFloats)
                continue;
            map::HitAnalysis body;
            std::copy(r.features.begin(), r.features.end(), body.payload.begin());
            body.classified = 1;
            body.sequence = ++queue.sequenceCounter;
            map::storeAnalysisResult(queue, {r.lane, r.flag, r.hitPosition, r.windowStart, r.rate}, body);
        }
    }
    queue.idle.notify_all();
}

// The saved step points of the restored map's hits (the "stptBytes" group), matched to the hits
// by their frames. Message thread, under the restore's locks; allocates.
StepPointResult applyStepPoints(map::MapSession& session, const Bytes& blob)
{
    std::array<std::size_t, kLanes> counts{};
    for (std::size_t lane = 0; lane < counts.size(); ++lane)
        counts[lane] = session.mapStates[0].lanes[lane].hits.size();
    return readStepPoints(blob, session.sampleRate, counts, [&session](int lane, std::size_t i) {
        const map::MapHit& h = session.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits[i];
        const auto frame = static_cast<std::uint64_t>(h.frame);
        return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(frame), static_cast<std::uint32_t>(frame >> 32)};
    });
}

// The saved hit features (the "hidnBytes" group) back into the session's analysis cache; the
// number of records read, or -1 when the group does not read. Message thread, under the
// restore's locks; allocates, locks the analysis queue.
int applyHitFeatures(map::MapSession& session, const Bytes& blob)
{
    const auto records = readHitFeatures(blob);
    if (!records)
        return -1;
    enterHitFeatures(session.analysisQueue, *records);
    return static_cast<int>(records->size());
}

}  // namespace

bool releaseStoreSlot(StoreReleaseContext& context, ZemStoreSlot& slot, int lane, int family, int wantedLane,
                      const std::string& wantedPath)
{
    const bool holds = slot.instrument != nullptr;
    if (!holds && slot.analysis == nullptr && slot.path.empty())
        return false;
    if (holds && (family == 1) != context.kitMode && slot.path == wantedPath && lane == wantedLane) {
        ++context.kept;
        return false;
    }
    if (holds)
        slot.releaseInstrument();
    // The slot stays bound to the site and lane it retires into.
    voices::InstallSite* site = slot.retireSite;
    const int retireLane = slot.retireLane;
    slot = ZemStoreSlot{};
    slot.retireSite = site;
    slot.retireLane = retireLane;
    return true;
}

void seedModeStrips(RestoreRooms& rooms, bool fromRestore)
{
    RestoreRoom& room = rooms.room;
    const bool kitMode = kitModeActive(rooms);
    int seeded = 0;
    int singleLane = 0;
    {
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        PluginStateModel& m = *room.current;
        singleLane = m.modeZems.present != 0 ? m.modeZems.singleLane : rooms.preparation.inputMode.inputLane;
        if (kitMode) {
            if (singleLane > 5 || singleLane < 0 || m.modeStrips.singleStrip.present != 0)
                return;
            m.modeStrips.singleStrip = buildModeStrip(rooms, singleLane, fromRestore, m.editPanel.lanes[static_cast<std::size_t>(singleLane)]);
            seeded = 1;
        } else {
            for (int lane = 0; lane < kLanes; ++lane) {
                ModeStrip& strip = m.modeStrips.kitStrips[static_cast<std::size_t>(lane)];
                if (strip.present != 0)
                    continue;
                strip = buildModeStrip(rooms, lane, fromRestore, m.editPanel.lanes[static_cast<std::size_t>(lane)]);
                ++seeded;
            }
        }
        if (seeded == 0)
            return;
        m.modeStrips.present = 1;
    }
    logEvent(room, restoreevent::stripsSeeded, values({seeded, singleLane}));
}

int unloadLaneKit(RestoreRooms& rooms, int lane, bool keep)
{
    KitLoadRoad* road = rooms.engine.kitLoads.get();
    if (road == nullptr || lane < 0 || lane >= kLanes)
        return lane;
    RestoreRoom& room = rooms.room;
    LaneKitRecord& record = road->laneKit(lane);
    voices::InstallSite& site = road->installSite();
    const Instrument* held = site.instruments.lanes[static_cast<std::size_t>(lane)].load();
    if (held == nullptr) {
        // Nothing plays; without keep the lane's bookkeeping goes all the same,
        // so the next save names no kit for it.
        if (!keep)
            forgetLaneKit(record);
        return keep ? lane : 0;
    }
    logEvent(room, restoreevent::laneUnloaded, values({lane, keep ? 1 : 0, kitModeActive(rooms) ? 1 : 0}),
             kitFileName(kit::instrumentSourcePath(*held)));
    const std::string kept = record.keptPath;
    rooms.engine.renderEngine.resetRequests.fetch_or(1u << lane);
    unloadLaneInstrument(site, lane);
    refreshLaneGains(rooms, lane);
    forgetLaneKit(record);
    if (keep) {
        record.keptPath = kept;
        return lane;
    }
    const std::lock_guard<std::mutex> lock(room.modelMutex);
    room.current->zemLanes[static_cast<std::size_t>(lane)] = ZemLaneRef{};
    return 0;
}

namespace {

// A mode family's articulation record of a lane from its live values: the
// articulation and split parameters away from their defaults, "art.fit"
// always, and the lane's zone articulations and ladder.
ModeArticulation buildModeArticulation(RestoreRooms& rooms, int lane, const EditPanelLane& panel)
{
    ModeArticulation out;
    out.present = 1;
    const std::string prefix = std::string(params::kLaneIds[static_cast<std::size_t>(lane)]) + ".";
    for (const params::ParamSpec& row : params::paramTable()) {
        const std::string_view id(row.id);
        if (id.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view suffix = id.substr(prefix.size());
        const bool articulation = suffix.substr(0, 4) == "art." || suffix.substr(0, 5) == "split";
        if (!articulation)
            continue;
        const std::atomic<float>* v = rooms.params.parameters.getRawParameterValue(row.id);
        if (v != nullptr && (v->load() != row.defaultValue || suffix == "art.fit"))
            out.values.push_back({std::string(suffix), v->load()});
    }
    out.zoneArticulation = panel.zoneArticulation;
    out.ladderWord = panel.ladderWord;
    out.ladderCuts = panel.ladderCuts;
    out.ladderOrder = panel.ladderOrder;
    return out;
}

// The lane's live stack with its toggle bits as a mode stack.
ModeStack liveLaneModeStack(RestoreRooms& rooms, int lane)
{
    kit::LaneStackState stack;
    if (const kit::LaneStackRoom* live = rooms.preparation.laneStacks.get())
        kit::captureLaneStackState(stack, *live, lane);
    return savedModeStack(stack);
}

}  // namespace

void seedModeStacks(RestoreRooms& rooms)
{
    RestoreRoom& room = rooms.room;
    const bool kitMode = kitModeActive(rooms);
    int stacks = 0;
    int articulations = 0;
    int singleLane = 1;
    {
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        PluginStateModel& m = *room.current;
        singleLane = m.modeZems.present != 0 ? m.modeZems.singleLane : rooms.preparation.inputMode.inputLane;
        ModeStackSet& set = m.modeStacks;
        if (kitMode) {
            if (singleLane >= 0 && singleLane <= 5 && set.singleStack.present == 0) {
                set.singleStack = liveLaneModeStack(rooms, singleLane);
                set.singleStack.present = 1;
                ++stacks;
            }
        } else {
            for (int lane = 0; lane < kLanes; ++lane) {
                ModeStack& stack = set.kitStacks[static_cast<std::size_t>(lane)];
                if (stack.present != 0)
                    continue;
                stack = liveLaneModeStack(rooms, lane);
                stack.present = 1;
                ++stacks;
            }
        }
        std::array<ModeArticulation, kLanes>& records = kitMode ? set.singleArticulation : set.kitArticulation;
        for (int lane = 0; lane < kLanes; ++lane) {
            ModeArticulation& record = records[static_cast<std::size_t>(lane)];
            if (record.present != 0)
                continue;
            record = buildModeArticulation(rooms, lane, m.editPanel.lanes[static_cast<std::size_t>(lane)]);
            ++articulations;
        }
        if (stacks + articulations > 0)
            set.present = 1;
    }
    // The stacks are taken from the lanes as they are: no instrument is built or unloaded for them.
    if (stacks + articulations > 0)
        logEvent(room, restoreevent::stacksSeeded, values({stacks, articulations, 0, singleLane}));
}

std::string unsavedSnapshotFor(const PluginStateModel& model, int lane)
{
    if (lane < 0 || lane >= kLanes)
        return {};
    const UnsavedEdit& u = model.unsaved;
    const bool counts = u.present == 1 && !u.editorSnapshot.empty() && u.editorLane == lane &&
                        isUnsavedKitPath(u.editorSnapshot);
    const ZemLaneRef& kit = model.zemLanes[static_cast<std::size_t>(lane)];
    if (counts && (u.editorSource.empty() || (kit.loaded == 1 && kit.path == u.editorSource)))
        return u.editorSnapshot;
    return {};
}

void hostProbe(RestoreRooms& rooms, const std::string& iniPath)
{
    if (!rooms.host.hostIsReaper)
        return;
    rooms.room.renderAheadMs = readRenderAhead(iniPath);
}

int restoreState(RestoreRooms& rooms, const void* data, int size)
{
    RestoreRoom& room = rooms.room;
    room.restoreSeen.store(true);
    if (data == nullptr || size <= 0)
        return 0;

    // Read everything first: nothing changes unless the whole block reads.
    std::unique_ptr<PluginStateModel> R = makeStateRecord();
    StateReadResult read;
    readStateBlock(read, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size), *R);
    if (read.ok != 1)
        return refuse(room, read.code, read.text);

    repairKitPaths(*R, room.retiredSource ? room.retiredSource : RetiredSourceLookup(&core::AudioFileCache::retiredSource));

    int oldSingleLane = 1;
    {
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        oldSingleLane = std::min<int>(room.current->modeZems.singleLane, 5);
    }
    bool mapSkipped = false;
    if (!R->mapChunk.empty()) {
        MapBlobRecord main;
        MapBlobRecord second;
        MapSpanLists first;
        MapSpanLists secondSpans;
        MapAuxRecord aux;
        MapChunkResult check;
        readMapChunk(check, R->mapChunk.data(), R->mapChunk.size(), main, first, aux, &second, &secondSpans);
        if (check.ok != 1) {
            if (check.code != 5)
                return refuse(room, check.code, "map: " + check.message);
            logEvent(room, restoreevent::mapOtherMajor, values({1, 5}));
            mapSkipped = true;
        }
    }

    for (int lane = 0; lane < kLanes; ++lane)
        R->editPanel.lanes[static_cast<std::size_t>(lane)].roomMixMode = resolveRoomMixMode(*R, lane);
    const auto identity = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&rooms.processor));
    writeValueLog(identity, 1, *R);

    KitLoadRoad* road = rooms.engine.kitLoads.get();
    map::MapSession& session = rooms.services.trackMap;

    // The audio side sees the restore start at one point: new load generations,
    // the input mode to apply again and no analysis left from the old state.
    {
        const juce::ScopedLock lock(rooms.processor.getCallbackLock());
        if (road != nullptr)
            for (int lane = 0; lane < kLanes; ++lane)
                road->loadState(lane).loadGeneration.fetch_add(1);
        session.kitChangePending = 0;
        room.stateGeneration.fetch_add(1);
        rooms.preparation.inputMode.appliedInputMode = -1;
        rooms.preparation.inputMode.inputModeReapply = 1;
        map::clearAnalysisQueue(session.analysisQueue);
    }

    // R becomes the current model; the groups only the restore reads go again.
    // A map of another version stays, so the next save writes it back while the
    // session holds no map of its own.
    {
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        PluginStateModel& current = *room.current;
        copyStateRecord(current, *R);
        current.params.clear();
        if (!mapSkipped)
            current.mapChunk.clear();
        current.hidnBytes.clear();
        current.stptBytes.clear();
        current.curves = CurveSet{};
        current.kitPitch = KitPitch{};
        current.ksim = SimilarRefSet{};
        current.dsim = SimilarRefSet{};
        room.lockBits = R->lock.present != 0 ? R->lock.lockBits : 0;
        current.lock = ThresholdLock{};
    }
    room.mapSkipped = mapSkipped;
    if (road != nullptr)
        for (int lane = 0; lane < kLanes; ++lane) {
            const EditPanelLane& panel = R->editPanel.lanes[static_cast<std::size_t>(lane)];
            road->layerTable(lane).layers = liveLayerBlock(panel.layers, panel.laneOption, panel.roomMixMode, panel.dynLo,
                                                         panel.dynHi, panel.dynInputLo, panel.dynInputHi);
            setArticulationBlock(road->layerTable(lane), panel);
        }
    const std::string& id = rooms.preparation.instanceId.get();
    if (id.empty() || id == R->unsaved.instanceTag)
        rooms.preparation.instanceId.clear();
    rooms.preparation.inputMode.inputLane = std::min<int>(R->ilan.lane, 5);
    rooms.preparation.inputMode.audioInputLane.store(rooms.preparation.inputMode.inputLane);
    if (road != nullptr)
        road->inputLaneChosenFlag() = R->ilan.bound != 0;
    rooms.preparation.applyInputMode();

    // Parameters, then the input mode the kit loads follow.
    std::vector<ParameterValue> pairs;
    for (const ParamValue& p : restoreParameterList(*R))
        pairs.emplace_back(juce::String(p.id), p.value);
    applyParamTree(rooms.params.parameters, pairs);
    const std::atomic<float>* modeValue = rooms.params.parameters.getRawParameterValue("input.mode");
    const int inputMode = restoreInputMode(*R, modeValue != nullptr ? modeValue->load() : 2.0f);
    if (road != nullptr)
        road->restoreInputMode = inputMode;

    static_cast<void>(rooms.params.buildTriggerSettings(3));  // the tom splits
    {
        // The restored splits stand: no fit is pending, and the next one (once the
        // map's key moves on) is made for the restore.
        const std::atomic<float>* fit = rooms.params.parameters.getRawParameterValue("toms.art.fit");
        const bool fitOn = fit == nullptr || fit->load() >= 0.5f;
        if (road != nullptr)
            road->tomsArticulationFit = fitOn;
        prepare::ParamSyncState& t = rooms.preparation.paramSync;
        t.tomFitValid = true;
        t.tomFitReason = 3;
        t.tomFitWasOn.store(fitOn ? 1 : 0);
    }
    rooms.preparation.syncLaneArticulation(true);  // every lane's layer record from the restored values
    // The restored note map goes to the block render: its MIDI triggers and its MIDI output.
    if (rooms.noteMap != nullptr) {
        midi::NoteMap noteMap;
        {
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            noteMap = room.current->noteMap;
        }
        render::publishNoteMap(*rooms.noteMap, noteMap);
    }
    // The hosted plug-in named by the block: handed to the host, which loads it on the
    // message thread (a record that names nothing unloads what is there).
    {
        HostedPluginState hosted;
        {
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            hosted = room.current->hostedPlugin;
        }
        rooms.services.pluginHost.applyState(hosted);
    }

    // Lane kits: decoded on the kit-load pool, swapped in by the road.
    const int inputLane = rooms.preparation.inputMode.inputLane;
    for (int lane = 0; lane < kLanes; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        room.laneStatus[l] = 0;
        if (road != nullptr)
            road->laneKit(lane).keptPath.clear();
        ZemLaneRef entry;
        std::string modePath;
        {
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            entry = room.current->zemLanes[l];
            modePath = room.current->modeZems.kitPaths[l];
        }
        if (entry.loaded != 1 || entry.path.empty()) {
            room.kitKept[l] = 0;
        } else if (inputMode != 2 && lane != inputLane) {
            logEvent(room, restoreevent::inactiveDropped, values({lane, entry.path == modePath ? 1 : 0}), kitFileName(entry.path));
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            room.current->zemLanes[l] = ZemLaneRef{};
            room.kitKept[l] = 0;
        } else {
            room.kitKept[l] = 1;
            room.laneStatus[l] = 1;
            const UnsavedEdit& u = R->unsaved;
            std::string snapshot;
            if (u.present != 0 && !u.editorSnapshot.empty() && u.editorLane == lane) {
                const bool exists = isUnsavedKitPath(u.editorSnapshot);
                if (!exists)
                    logEvent(room, restoreevent::snapshotMissing, values({lane}), kitFileName(entry.path));
                else if (u.editorSource.empty())
                    logEvent(room, restoreevent::snapshotNoSource, values({lane}), kitFileName(entry.path));
                if (exists && !u.editorSource.empty())
                    snapshot = unsavedSnapshotFor(*R, lane);
            }
            if (road != nullptr) {
                const LaneKitRecord& held = road->laneKit(lane);
                if (!snapshot.empty() && held.previewPath == snapshot)
                    road->laneKit(lane).keptPath = entry.path;  // the lane shows the snapshot already
                else if (!snapshot.empty() || !(held.hasPath && held.path == entry.path))
                    loadLaneKit(rooms, *road, lane, entry.path, snapshot, u.stamp);
            }
        }
        refreshLaneGains(rooms, lane);
        if (rooms.engine.prepared.load())
            storeLaneSettings(rooms, lane);
        rooms.params.syncLaneParameters(lane);
        // The lane's stack: kits it does not hold yet decode on the pool.
        if (kit::LaneStackRoom* stacks = rooms.preparation.laneStacks.get()) {
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            const LaneStackState& saved = room.current->stacks.stackLanes[l];
            for (std::size_t e = 0; e < saved.size() && e < stacks->stacks[l].size(); ++e)
                stacks->stacks[l][e] = liveStackEntry(saved[e]);
        }
        if (rooms.preparation.laneStacks != nullptr)
            kit::syncLaneStack(*rooms.preparation.laneStacks, lane);
    }

    if (road != nullptr) {
        road->unloadOtherLanes();
        // A lane the restored state gives no kit lets go of the one it holds;
        // a lane whose kit fails to load does the same when its answer comes.
        for (int lane = 0; lane < kLanes; ++lane)
            if (room.laneStatus[static_cast<std::size_t>(lane)] == 0)
                unloadLaneKit(rooms, lane, false);
    }

    applyIrSlots(rooms.services.reverbSlots, R->irSlots);
    for (std::size_t lane = 0; lane < R->irSlots.size(); ++lane)
        rooms.preparation.storedIrSelections[lane] = {R->irSlots[lane].index, R->irSlots[lane].path};
    rooms.preparation.irSelectionsStored = true;
    for (int lane = 0; lane < kLanes; ++lane) {
        const std::string& morph = R->modeStrips.kitStrips[static_cast<std::size_t>(lane)].morphPath;
        reverb::LaneReverbSlot& slot = rooms.services.reverbSlots.lanes[static_cast<std::size_t>(lane)];
        if (!morph.empty()) {
            static_cast<void>(reverb::replaceMorphBank(rooms.services.reverbSlots, lane, morph));
        } else {
            slot.morphBankPath.clear();
            slot.morphTexts = {};
        }
    }

    seedModeStrips(rooms, true);
    retireWarmStackInstruments(rooms);
    seedModeStacks(rooms);
    // The family that does not play waits with what the block saved for it.
    if (road != nullptr && rooms.preparation.laneStacks != nullptr) {
        ModeGroupRooms modes{*road, *rooms.preparation.laneStacks, inputLane, inputMode == 2, &rooms.preparation.modeStrips,
                             &rooms.services.reverbSlots};
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        parkModeGroups(*room.current, modes);
    }

    // Kit store slots the restored state no longer wants let go of their kits.
    {
        StoreReleaseContext context{inputMode == 2, 0};
        KitStoreSlots& store = rooms.services.laneSamples.kitStore;
        ModeZems zems;
        {
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            zems = room.current->modeZems;
        }
        int cleared = 0;
        for (int lane = 0; lane < kLanes; ++lane)
            if (releaseStoreSlot(context, store.storeSlots[static_cast<std::size_t>(lane)], lane, 1, lane,
                                 zems.kitPaths[static_cast<std::size_t>(lane)]))
                ++cleared;
        const bool singleCleared =
            releaseStoreSlot(context, store.singleStoreSlot, oldSingleLane, 0, zems.singleLane, zems.singlePath);
        if (cleared > 0 || singleCleared)
            logEvent(room, restoreevent::storeSlotsCleared, values({cleared, singleCleared ? 1 : 0, context.kept}));
    }

    // Global settings and the reference pitch.
    {
        const float threshold = globalValue(rooms.params, "global.autohh.threshold", NAN);
        const float choke = globalValue(rooms.params, "global.autohh.choke", NAN);
        rooms.params.autoHiHatThreshold = std::isnan(threshold) ? 0.15f : std::clamp(threshold, 0.01f, 0.99f);
        rooms.params.autoHiHatChoke = std::isnan(choke) ? 0.1f : std::clamp(choke, 0.0f, 1.0f) * 3.0f + 0.1f;
        rooms.params.resetParameterMirrors();
        const float pitch = R->kitPitch.present != 0 ? R->kitPitch.pitchHz : 0.0f;
        room.referencePitch = std::isfinite(pitch) && pitch > 0.0f ? pitch : 0.0f;
        // The session keeps the pitch a save writes back; without one it keeps its own.
        if (room.referencePitch > 0.0f)
            session.referencePitch = room.referencePitch;
    }

    // The map session.
    room.mapRestored = false;
    room.stepPoints = StepPointResult{};
    room.hitFeatureRecords = -1;
    bool complete = true;
    const bool araOrStandalone = rooms.host.araBound || rooms.host.isStandalone();
    if (R->mapChunk.empty() || mapSkipped)
        applyCurves(rooms, R->curves);
    if (!R->mapChunk.empty() && !mapSkipped) {
        MapChunkResult applied;
        applyMapChunk(applied, session, R->mapChunk.data(), R->mapChunk.size());
        if (applied.ok != 1) {
            complete = false;
            logEvent(room, restoreevent::mapApplyFailed, values({applied.code}), applied.message);
        } else {
            // The recording the map was made from, when the save named one: a load of
            // that same recording keeps this map instead of analysing it again.
            session.trackSource = map::TrackSource{};
            if (R->take.present == 1) {
                session.trackSource = {1, R->take.fileRate, R->take.channels, static_cast<std::int64_t>(R->take.frames),
                                       R->take.digest};
            }
            session.sourceRestored = session.trackSource.known;
            rooms.preparation.applyInputMode();
            applyCurves(rooms, R->curves);
            if (!araOrStandalone && !R->stptBytes.empty())
                room.stepPoints = applyStepPoints(session, R->stptBytes);
            if (!araOrStandalone && !R->hidnBytes.empty())
                room.hitFeatureRecords = applyHitFeatures(session, R->hidnBytes);
            registerSimilarityProfiles(session, buildSimilarityList(R->ksim, 1), 1);
            if (!araOrStandalone)
                registerSimilarityProfiles(session, buildSimilarityList(R->dsim, 0), 0);
            if (session.prepared != 0)
                session.rebuildEngine(1, 0, 1);
            room.mapRestored = true;
            if (rooms.mapRestoredNotice)
                rooms.mapRestoredNotice();
        }
    }

    if (complete) {
        room.restoreSeen.store(true);
        room.stateGeneration.fetch_add(1);
        if (diag::loggingEnabled()) {
            auto after = makeStateRecord();
            {
                const std::lock_guard<std::mutex> lock(room.modelMutex);
                after->editPanel = room.current->editPanel;
                after->stacks = room.current->stacks;
            }
            writeValueLog(identity, 2, *after);
        }
    }
    if (road != nullptr)
        road->restoreInputMode = -1;
    // The kit routing's latency decision reads and writes what the poll owns on the
    // message thread: the one step of the restore that runs there.
    prepare::Preparation& preparation = rooms.preparation;
    const auto refreshLatency = [&preparation] { preparation.refreshReportedLatency(); };
    if (rooms.messageThreadStep)
        rooms.messageThreadStep(refreshLatency);
    else
        refreshLatency();
    room.lastRestore = {1, 0, {}};
    return 0;
}

}  // namespace kv6::state
