/*
 * Exchanges the two input-mode families between the six lanes and their parked slots when the
 * input mode enters or leaves 2. swapModeStrips drives it: it notes the outgoing paths and
 * unfinished loads, makes older lane loads stale, then exchanges kits and stacks, lane settings
 * and articulation, in that order. Afterwards it logs the result, renews the look-ahead and starts
 * the loads the new arrangement still needs. The steps share the room's slots, records and road,
 * and later ones read lanes that earlier ones have already filled.
 */
#include "state/kitload/ModeStrips.h"

#include "audio/params/ParamSlots.h"
#include "audio/prepare/PreparedRecords.h"
#include "platform/Clock.h"
#include "runtime/DiagLog.h"
#include "state/kitload/KitReclassify.h"

#include <algorithm>
#include <utility>

namespace kv6::state::kit {
namespace {

constexpr std::uint16_t kEventSwap = 0x0130;
constexpr std::uint16_t kEventStripLine = 0x0131;
constexpr std::uint16_t kEventModeSettings = 0x0134;
constexpr std::uint16_t kEventUnsavedReload = 0x0C07;
constexpr std::uint16_t kEventPreviewFailed = 0x0C19;

// The cast turns a negative lane into a huge number, so one comparison rejects both -1 and 6.
bool validLane(int lane) noexcept { return static_cast<unsigned>(lane) <= 5u; }

void emit(const ModeStripHooks& h, std::uint16_t code, const diag::EventValues& v, const std::string& text = {})
{
    if (h.log)
        h.log(code, v, text);
    else
        diag::dlog(code, v, text.c_str());
}

// Does no range check of its own: the lane must be 0..5.
const Instrument* laneInstrument(const ModeStripRoom& m, int lane) noexcept
{
    return m.site.instruments.lanes[static_cast<std::size_t>(lane)].load();
}

// The slot's kit as the strip line names it: the file name without extension,
// at most 14 characters.
std::string shortKitName(const StripSlot& slot)
{
    // A slot with a path but no instrument yet gets an empty name, so the strip line names loaded
    // kits only.
    if (slot.instrument == nullptr)
        return {};
    std::string name = kitFileName(slot.path.empty() ? instrumentSourcePath(*slot.instrument) : slot.path);
    const auto dot = name.find_last_of('.');
    // A dot in first place is not taken as the start of an extension, which would leave the name
    // empty.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    if (name.size() > 14)
        name.resize(14);
    return name;
}

using LogHook = std::function<void(std::uint16_t, const diag::EventValues&, const std::string&)>;

// The preview completion: a failure is logged, the lane's preview window ends
// and a preview parked meanwhile starts (ending the same way).
KitLoadRoad::Done previewDone(juce::WeakReference<KitLoadRoad> road, LogHook log, int lane, std::string path)
{
    // The road is held weakly and the log hook by value, so a completion that arrives after the
    // road is gone does nothing.
    return [road, log, lane, path = std::move(path)](ZemLoadOutcome outcome) {
        KitLoadRoad* r = road.get();
        if (r == nullptr || !validLane(lane))
            return;
        // An empty message means success; a failure is logged, but the steps below run in both
        // cases.
        if (!outcome.message.empty()) {
            diag::EventValues v;
            v.add(lane).add(outcome.failureSource).add(outcome.failureCode);
            if (log)
                log(kEventPreviewFailed, v, kitFileName(path));
            else
                diag::dlog(kEventPreviewFailed, v, kitFileName(path).c_str());
        }
        LaneLoadState& state = r->loadState(lane);
        state.previewStartTime = 0.0;
        if (!state.pendingPreviewPath.empty()) {
            // The pending path is taken out before the request, so the next completion does not
            // find it again and repeat the same preview. The new request carries its own
            // previewDone, which keeps the chain going for paths parked later.
            std::string next = std::move(state.pendingPreviewPath);
            state.pendingPreviewPath.clear();
            r->requestEditorPreview(lane, next, previewDone(road, log, lane, next));
        }
    };
}

// Brings the parked Kit family into the lanes. Five lanes trade places with their own slot; lane s
// is a three-way move, because its kit belongs in the single slot while its replacement comes from
// kitSlots[s].
void enterKitLanes(ModeStripRoom& m, StripExchange& exchange, int s)
{
    KitLoadRoad& road = m.road;
    for (int k = 0; k < 6; ++k) {
        const auto l = static_cast<std::size_t>(k);
        StripSlot& kitSlot = m.kitSlots[l];
        if (k != s) {
            road.swapLaneWithStripSlot(exchange, k, kitSlot);
            continue;
        }
        // The input lane: its Live/Drum kit goes into the single slot, the Kit
        // strip's kit of the lane takes its place.
        std::unique_ptr<Instrument> previous =
            exchangeLaneInstrument(m.site, static_cast<unsigned>(k), std::move(kitSlot.instrument));
        m.singleSlot.releaseInstrument();  // retired, never freed while the audio side may hold it
        m.singleSlot.instrument = std::move(previous);
        m.singleSlot.retireSite = &m.site;
        m.singleSlot.retireLane = k;
        LaneKitRecord& kit = road.laneKit(k);
        // The single slot copies the lane's record here, before the lines below overwrite that
        // record with the Kit slot's data.
        m.singleSlot.path = kit.hasPath ? kit.path : std::string{};
        m.singleSlot.kitInfo = kit.kitInfo;
        m.singleSlot.analysis = kit.analysis;
        // What swapModeStrips found for this lane's unfinished load; all zero when its mark did
        // not count.
        const ParkedLoadState& captured = exchange.captured[l];
        m.singleSlot.loadPending = captured.pending;
        m.singleSlot.loadToken = captured.token;
        m.singleSlot.loadFlag = captured.flag;

        kit.kitInfo = kitSlot.kitInfo;
        kit.analysis = kitSlot.analysis;
        kit.hasPath = !kitSlot.path.empty();
        kit.path = kitSlot.path;
        road.laneClaimed[l] = kit.hasPath ? 1 : 0;
        // Read after the exchange, so this tells whether the incoming Kit slot brought an
        // instrument.
        const bool empty = laneInstrument(m, k) == nullptr;
        kit.status = empty ? 0 : (kitSlot.loadFlag != 0 ? 3 : 5);
        LaneLoadMark& mark = road.loadMarks[l];
        // A load that was still pending for the parked slot now belongs to the lane. Its mark
        // takes the generation and epoch as they stand after the switch raised them, so the next
        // switch can still recognise it if nothing else has changed them.
        if (empty && kitSlot.loadToken != 0 && kitSlot.loadPending != 0)
            mark = LaneLoadMark{kitSlot.loadToken, road.loadState(k).loadGeneration.load(), 1, kitSlot.loadFlag,
                                kitSlot.path, road.laneSwitchEpoch[l].load()};
        else
            mark = LaneLoadMark{};
        // The slot's kit now sits in the lane, so the slot is reset; only after its path and load
        // fields have been read above.
        StripSlot emptied;
        kitSlot = std::move(emptied);
        kitSlot.path.clear();
        if (m.hooks.refreshLayerGains)
            m.hooks.refreshLayerGains(k);
        ++exchange.exchanged;
    }
    swapLaneStacks(m.stacks, false, true, s);
    // Runs after the stack swap, so the hook sees the lanes with their new stacks.
    if (m.hooks.stacksExchanged)
        for (int k = 0; k < 6; ++k)
            m.hooks.stacksExchanged(k);
}

// Parks the Kit family and brings the single kit back to lane s. With s = 2, lane 2 receives the
// single slot's kit and the other five receive an empty slot; what each lane held ends up in its
// Kit slot. An s outside 0..5 matches no lane, so all six become empty.
void leaveKitLanes(ModeStripRoom& m, StripExchange& exchange, int s)
{
    for (int k = 0; k < 6; ++k) {
        StripSlot transfer;
        if (k == s)
            transfer = std::move(m.singleSlot);
        m.road.swapLaneWithStripSlot(exchange, k, transfer);
        m.kitSlots[static_cast<std::size_t>(k)] = std::move(transfer);
    }
    StripSlot emptied;
    m.singleSlot = std::move(emptied);
    m.singleSlot.loadPending = 0;
    m.singleSlot.loadToken = 0;
    m.singleSlot.loadFlag = 0;
    swapLaneStacks(m.stacks, true, false, s);
    if (m.hooks.stacksExchanged)
        for (int k = 0; k < 6; ++k)
            m.hooks.stacksExchanged(k);
    // A missing kitModeNow hook counts as Kit mode, which ends the work here with the input lane
    // unchanged.
    const bool kitNow = !m.hooks.kitModeNow || m.hooks.kitModeNow();
    if (!validLane(s) || kitNow)
        return;
    // Past this point both the inputLane and inputLaneChosen hooks must be set, since they are
    // dereferenced.
    std::int32_t& input = *m.hooks.inputLane;
    bool& chosen = *m.hooks.inputLaneChosen;
    // The kit came back to the lane that is already the input: nothing moves, and the input mode
    // is applied again only if no lane had been chosen before.
    if (s == input) {
        const bool wasChosen = chosen;
        chosen = true;
        m.road.unloadOtherLanes();
        if (!wasChosen && m.hooks.applyInputMode)
            m.hooks.applyInputMode();
        return;
    }
    // Called while input still holds the old lane, so the hook can be given both ends of the move.
    if (m.hooks.moveInputLane)
        m.hooks.moveInputLane(input, s);
    chosen = true;
    input = s;
    // Follows the change of input, so the lane that just received the kit is the current input
    // lane when the others are unloaded.
    m.road.unloadOtherLanes();
    if (m.hooks.applyInputMode)
        m.hooks.applyInputMode();
}

// Trades the lane parameters of the two families: the outgoing settings are captured before the
// incoming ones are applied over them. Without parameters nothing happens, and no event is logged.
void exchangeLaneSettings(ModeStripRoom& m, bool toKit, int s)
{
    if (m.hooks.parameters == nullptr)
        return;
    ModeStripRecords& rec = m.records;
    LaneParamContext c{*m.hooks.parameters, m.road.layerTableArray(), &m.road.quietScope};
    c.reverb = m.hooks.reverb;
    c.hasKitPath = [&m](int lane) { return validLane(lane) && m.road.laneKit(lane).hasPath; };
    c.loadMorphBank = m.hooks.loadMorphBank;
    c.rememberedIr = &m.road.rememberedIr;

    bool incomingPresent = false;
    std::int64_t levelMask = 0;
    if (toKit) {
        if (validLane(s)) {
            // Must come before the loop, which applies a Kit entry to lane s as well.
            rec.singleEntry = captureLaneModeEntry(s, c, true);
            rec.entriesValid = 1;
        }
        for (int k = 0; k < 6; ++k) {
            LaneModeEntry& e = rec.kitEntries[static_cast<std::size_t>(k)];
            incomingPresent = incomingPresent || e.present;
            // One bit for each lane whose entry carries a saved level state: lanes 1 and 4 give 2
            // + 16 = 18.
            if (e.present && (e.savedLevelState & 0x100) != 0)
                levelMask |= std::int64_t{1} << k;
            // Absent entries are passed on too. Each entry is emptied afterwards, as its settings
            // now live in the lane and the record would go out of date.
            applyLaneModeEntry(k, e, c);
            e = LaneModeEntry{};
        }
    } else if (validLane(s)) {
        for (int k = 0; k < 6; ++k)
            rec.kitEntries[static_cast<std::size_t>(k)] = captureLaneModeEntry(k, c, true);
        rec.entriesValid = 1;
        incomingPresent = rec.singleEntry.present;
        if (rec.singleEntry.present && (rec.singleEntry.savedLevelState & 0x100) != 0)
            levelMask = std::int64_t{1} << s;
        applyLaneModeEntry(s, rec.singleEntry, c);
        rec.singleEntry = LaneModeEntry{};
    }

    // The kits were exchanged earlier, so the levels are refreshed against the instruments now in
    // the lanes.
    std::int64_t refreshed = 0;
    for (int k = 0; k < 6; ++k)
        if (refreshLaneLayerLevels(k, laneInstrument(m, k), c)) {
            refreshed |= std::int64_t{1} << k;
            c.laneChanged[static_cast<std::size_t>(k)] = true;
        }
    const bool anyChanged = std::any_of(c.laneChanged.begin(), c.laneChanged.end(), [](bool b) { return b; });
    // The hooks run only if an entry or the level refresh changed something, and the layer gains
    // only for the lanes affected.
    if (anyChanged || c.changed) {
        if (m.hooks.syncLaneArticulation)
            m.hooks.syncLaneArticulation(0);
        if (m.hooks.resetParameterMirror)
            m.hooks.resetParameterMirror();
        for (int k = 0; k < 6; ++k)
            if (c.laneChanged[static_cast<std::size_t>(k)] && m.hooks.refreshLayerGains)
                m.hooks.refreshLayerGains(k);
    }
    diag::EventValues v;
    v.add(toKit ? 1 : 2).add(incomingPresent ? 1 : 0).add(s).add(levelMask).add(refreshed);
    emit(m.hooks, kEventModeSettings, v);
}

void exchangeArticulation(ModeStripRoom& m, bool toKit)
{
    // Set before the parameter check, so the stacks' warm marks are armed even when no
    // articulation can be exchanged.
    m.stacks.warmMarks.armed = 1;
    if (m.hooks.parameters == nullptr)
        return;
    LaneParamContext c{*m.hooks.parameters, m.road.layerTableArray(), &m.road.quietScope};
    // Unlike the lane settings, both families keep a strip for each of the six lanes here.
    auto& outgoing = toKit ? m.records.singleArticulation : m.records.kitArticulation;
    auto& incoming = toKit ? m.records.kitArticulation : m.records.singleArticulation;
    // All six lanes are captured before the first strip is applied, so the outgoing set shows the
    // state before any incoming strip.
    for (int k = 0; k < 6; ++k)
        outgoing[static_cast<std::size_t>(k)] = captureArticulationStrip(k, c);
    for (int k = 0; k < 6; ++k) {
        ArticulationStrip& strip = incoming[static_cast<std::size_t>(k)];
        applyArticulationStrip(k, strip, c);
        strip = ArticulationStrip{};
    }
    if (m.hooks.applyTomSplits)
        m.hooks.applyTomSplits();
    if (m.hooks.resetTomsFit)
        m.hooks.resetTomsFit(2);
    // Read after the incoming strips are applied. A missing parameter counts as on; otherwise 0.5
    // and above is on.
    juce::RangedAudioParameter* fit = m.hooks.parameters->getParameter("toms.art.fit");
    m.road.tomsArticulationFit = fit == nullptr || currentParameterValue(*m.hooks.parameters, "toms.art.fit") >= 0.5f;
    if (m.hooks.syncLaneArticulation)
        m.hooks.syncLaneArticulation(0);
    if (m.hooks.syncLaneParameters)
        for (int k = 0; k < 6; ++k)
            m.hooks.syncLaneParameters(k);
}

void reprepareLookAhead(ModeStripRoom& m)
{
    // Without a running session, or without a hook to tell, the look-ahead is left as it is.
    if (!m.hooks.sessionActive || !m.hooks.sessionActive() || !m.hooks.lookAheadBasis)
        return;
    const auto [rate, shortWindow] = m.hooks.lookAheadBasis();
    const std::int64_t samples = modeLookAhead(rate, shortWindow);
    if (m.hooks.applyLookAhead)
        m.hooks.applyLookAhead(samples);
    // The latency is worked out from the same sample count that was just applied. A missing
    // extraLatency hook counts as 0 and a missing zeroLatency hook as false.
    if (m.hooks.setReportedLatency)
        m.hooks.setReportedLatency(kitLoadLatency(samples, m.hooks.extraLatency ? m.hooks.extraLatency() : 0,
                                                  m.hooks.zeroLatency && m.hooks.zeroLatency()),
                                   1);
}

// Brings each lane's sound back in line with its kit path after a switch. A lane whose kit has an
// active editor copy gets a preview of that copy; any other lane playing an unsaved kit file that
// is not its own path reloads its own kit.
void reloadUnsavedKits(ModeStripRoom& m)
{
    KitLoadRoad& road = m.road;
    const double now = platform::millisecondCounterHiRes();
    for (int k = 0; k < 6; ++k) {
        LaneKitRecord& kit = road.laneKit(k);
        const Instrument* inst = laneInstrument(m, k);
        const std::string source = inst != nullptr ? instrumentSourcePath(*inst) : std::string{};
        // True when the instrument in the lane was read from an unsaved kit file other than the
        // one the lane's record names.
        const bool fromUnsaved =
            !source.empty() && (!kit.hasPath || source != kit.path) && isUnsavedKitPath(source);
        std::string editorPath;
        const UnsavedCopyRecord& copy = road.unsavedCopy;
        // The copy counts only for its own lane, and only while that lane's kit is the copy's
        // source or the audio counterpart of it.
        if (kit.hasPath && copy.active != 0 && copy.lane == k && !copy.sourcePath.empty() && !copy.copyPath.empty() &&
            isUnsavedKitPath(copy.copyPath) &&
            (kit.path == copy.sourcePath || isUnsavedKitForAudio(copy.sourcePath, kit.path)))
            editorPath = copy.copyPath;
        if (!editorPath.empty()) {
            kit.previewPath = fromUnsaved ? source : std::string{};
            // The lane already plays the editor copy, so no request is needed.
            if (fromUnsaved && source == editorPath)
                continue;
            // A preview still running is not interrupted; the path waits in pendingPreviewPath,
            // where previewDone picks it up.
            if (road.previewInFlight(k, now))
                road.loadState(k).pendingPreviewPath = editorPath;
            else
                road.requestEditorPreview(k, editorPath, previewDone(juce::WeakReference<KitLoadRoad>(&road), m.hooks.log, k, editorPath));
            continue;
        }
        kit.previewPath.clear();
        if (fromUnsaved && kit.hasPath && !kit.path.empty()) {
            emit(m.hooks, kEventUnsavedReload, diag::EventValues{}.add(k), kitFileName(kit.path));
            road.loadZemAsync(k, kit.path, ZemLoadOrigin::System, nullptr, 0, {});
        }
    }
}

}  // namespace

std::int64_t modeLookAhead(double rate, bool shortWindow) noexcept
{
    // Written as a negation so that NaN is rejected along with zero and negative rates. The upper
    // bound keeps the cast within range; 44100.5 becomes 44100.
    if (!(rate > 0.0) || rate > 1.0e9)
        return 0;
    return prepare::lookAheadRequest(static_cast<std::int64_t>(rate), shortWindow);
}

// Loads the kits of the family that is not playing into its parked slots. reloadArmed stays set,
// so a repeated call relies on the slot checks to leave out kits already loaded or on their way.
void reloadPendingKits(ModeStripRoom& m, bool kitModeActive)
{
    KitLoadRoad& road = m.road;
    if (!road.reloadArmed || !m.hooks.loadIntoStore)
        return;
    if (kitModeActive) {
        if (!road.singlePendingPath.empty() && m.singleSlot.instrument == nullptr && m.singleSlot.loadPending == 0)
            m.hooks.loadIntoStore(1, road.singlePendingLane, road.singlePendingPath);
        return;
    }
    for (int k = 0; k < 6; ++k) {
        const auto l = static_cast<std::size_t>(k);
        const StripSlot& slot = m.kitSlots[l];
        if (!road.kitStripPaths[l].empty() && slot.instrument == nullptr && slot.loadPending == 0)
            m.hooks.loadIntoStore(2, k, road.kitStripPaths[l]);
    }
}

std::string describeStripState(const ModeStripRoom& m)
{
    diag::EventValues v;
    v.add(m.road.singlePendingLane).add(m.hooks.inputLane != nullptr ? *m.hooks.inputLane : -1);
    std::string names;
    // Six Kit slots, then the single slot as the seventh. Empty slots keep their comma, so with
    // kits A in slot 1 and B in the single slot the names read ",A,,,,,B".
    for (int k = 0; k < 7; ++k) {
        const StripSlot& slot = k < 6 ? m.kitSlots[static_cast<std::size_t>(k)] : m.singleSlot;
        v.add(slot.instrument != nullptr ? 1 : 0);
        if (k > 0)
            names += ',';
        names += shortKitName(slot);
    }
    return diag::formatEvent(kEventStripLine, v) + " | " + names;
}

void swapModeStrips(ModeStripRoom& m, int oldMode, int newMode)
{
    KitLoadRoad& road = m.road;
    // Armed even when the family stays the same, such as a change from mode 0 to 1, which returns
    // below.
    road.reloadArmed = true;
    bool toKit = newMode == 2;
    if ((oldMode == 2) == toKit)
        return;
    const std::int32_t input = m.hooks.inputLane != nullptr ? *m.hooks.inputLane : 0;

    // The outgoing strip's kits become the pending paths of its parked slots.
    if (!toKit) {
        // The paths must be noted before the exchange, which replaces the lanes' records.
        for (int k = 0; k < 6; ++k) {
            const LaneKitRecord& kit = road.laneKit(k);
            road.kitStripPaths[static_cast<std::size_t>(k)] = kit.hasPath ? kit.path : std::string{};
        }
    } else {
        road.singlePendingLane = std::clamp(input, 0, 5);
        const LaneKitRecord& kit = road.laneKit(road.singlePendingLane);
        road.singlePendingPath = kit.hasPath ? kit.path : std::string{};
    }

    // A parked load that had landed on an empty lane through its mark goes on
    // with the lane's kit into the slot.
    int exchanged = 0;
    StripExchange exchange{{}, toKit, exchanged};
    for (int k = 0; k < 6; ++k) {
        const auto l = static_cast<std::size_t>(k);
        LaneLoadMark& mark = road.loadMarks[l];
        const LaneKitRecord& kit = road.laneKit(k);
        // The mark counts only if no later load or switch has raised the generation or epoch, the
        // lane still names the marked path and no instrument has arrived. This must be tested
        // before the counters are raised below.
        const bool counts = mark.token != 0 && mark.generation == road.loadState(k).loadGeneration.load() &&
                            mark.epoch == road.laneSwitchEpoch[l].load() &&
                            kit.hasPath && !kit.path.empty() && kit.path == mark.path &&
                            laneInstrument(m, k) == nullptr;
        if (counts) {
            // On the input lane a mark that counts is pending whatever its own flag says.
            // Elsewhere a mark that is not pending gives zeros, so its token is not carried on.
            const bool pending = k == input || mark.pending != 0;
            exchange.captured[l] =
                ParkedLoadState{static_cast<std::uint8_t>(pending ? 1 : 0), pending ? mark.token : 0,
                                static_cast<std::uint8_t>(pending ? mark.flag : 0)};
        }
        mark = LaneLoadMark{};
    }
    // Every lane load and deferred install asked for before the switch is stale from here on.
    for (int k = 0; k < 6; ++k) {
        road.loadState(k).loadGeneration.fetch_add(1);
        road.laneSwitchEpoch[static_cast<std::size_t>(k)].fetch_add(1);
    }

    // Entering the Kit family, this is the input lane stored above; leaving it, the lane
    // remembered from then or from a restore.
    const int s = road.singlePendingLane;
    if (toKit)
        enterKitLanes(m, exchange, s);
    else
        leaveKitLanes(m, exchange, s);

    // Follows the kit exchange, because the settings code asks the lanes for their kit paths and
    // instruments.
    exchangeLaneSettings(m, toKit, s);
    exchangeArticulation(m, toKit);

    ++m.records.swapCount;
    emit(m.hooks, kEventSwap, diag::EventValues{}.add(oldMode == 2 ? 1 : 0).add(toKit ? 1 : 0).add(exchanged));
    const std::string line = describeStripState(m);
    if (m.hooks.appendLine)
        m.hooks.appendLine(line);
    else
        diag::appendLine(line);

    reprepareLookAhead(m);

    // The mode hook, not toKit, decides which family's parked kits are loaded; without the hook it
    // is taken as Kit mode.
    const bool kitNow = m.hooks.kitModeNow ? m.hooks.kitModeNow() : true;
    reloadPendingKits(m, kitNow);
    warmStackStore(m.stacks, m.hooks.warm);

    // Comes last, as it compares the instruments and paths the lanes hold once the exchange is
    // complete.
    reloadUnsavedKits(m);
}

}  // namespace kv6::state::kit
