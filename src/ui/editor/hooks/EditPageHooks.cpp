/*
 * Routes what the edit page reads and writes to the place that holds the viewed set, and works out
 * the transport position the page shows. A viewed value of -1 means the live panel record and
 * parameters; 0 or 1 names a mode set, which is written through the strip records while the other
 * mode plays. Panel edits arrive as a before and after pair, and the differences are merged into
 * what is stored. The transport functions are plain arithmetic on a TransportFacts snapshot plus
 * number pairs that one thread publishes and another reads without locking. The note map is
 * written in a fixed order: store, parameters, splits, publication, lane sync.
 */
#include "ui/editor/hooks/EditPageHooks.h"

#include "audio/params/ParamTable.h"
#include "state/SameState.h"
#include "state/kitload/ModeEntries.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv6::editorhooks {

namespace {

using state::EditPanelLane;
using state::EditPanelState;
namespace kit = state::kit;

// Builds a parameter id as lane word, dot, suffix. The lane is clamped to 0..5, so an out-of-range
// lane addresses the nearest end lane instead of reading past the id table.
std::string laneParam(int lane, const char* suffix)
{
    return std::string(params::kLaneIds[static_cast<std::size_t>(std::clamp(lane, 0, 5))]) + "." + suffix;
}

// NaN on either side counts as a difference, so a NaN edit reaches the finiteness checks of the
// callers and is reported instead of passing as unchanged.
bool realDiffers(float a, float b) noexcept { return a != b || std::isnan(a) || std::isnan(b); }

float paramDefault(const std::string& id)
{
    const int row = params::findRow(id);
    return row >= 0 ? params::rowDefault(row) : 0.0f;
}

// Copies into `stored` each field that differs between before and after. A real that
// is not finite stays as stored; its name is added to `skipped`.
class FieldMerge {
public:
    // Holds references to everything it is given, the lane word included, so the arguments must
    // outlive the object. applyLive builds it as a temporary and runs it in the same statement.
    FieldMerge(EditPanelLane& stored, const EditPanelLane& before, const EditPanelLane& after,
               std::vector<std::string>& skipped, const std::string& lane)
        : s(stored), b(before), a(after), skipped(skipped), lane(lane)
    {
    }

    // A three-way merge: the stored value is replaced just where before and after differ. If the
    // user moves a trim from 0 to 3 while the stored level has changed elsewhere, the trim becomes
    // 3 and the newer level survives. Copying the whole lane would undo such changes.
    void run()
    {
        for (std::size_t i = 0; i < 6; ++i) {
            const std::string layer = "layer" + std::to_string(i + 1) + ".";
            real(s.layers[i].trimDb, b.layers[i].trimDb, a.layers[i].trimDb, layer + "trim");
            byte(s.layers[i].solo, b.layers[i].solo, a.layers[i].solo);
            byte(s.layers[i].mute, b.layers[i].mute, a.layers[i].mute);
            real(s.layers[i].levelPercent, b.layers[i].levelPercent, a.layers[i].levelPercent, layer + "level");
            real(s.layers[i].velocityCurve, b.layers[i].velocityCurve, a.layers[i].velocityCurve, layer + "vcurve");
            real(s.layers[i].curveA, b.layers[i].curveA, a.layers[i].curveA, layer + "attack");
            real(s.layers[i].curveB, b.layers[i].curveB, a.layers[i].curveB, layer + "hold");
            real(s.layers[i].curveC, b.layers[i].curveC, a.layers[i].curveC, layer + "release");
        }
        byte(s.laneOption, b.laneOption, a.laneOption);
        byte(s.roomMixMode, b.roomMixMode, a.roomMixMode);
        real(s.laneScale, b.laneScale, a.laneScale, "scale");
        byte(s.dynLo, b.dynLo, a.dynLo);
        byte(s.dynHi, b.dynHi, a.dynHi);
        byte(s.dynInputLo, b.dynInputLo, a.dynInputLo);
        byte(s.dynInputHi, b.dynInputHi, a.dynInputHi);
        real(s.envelopeA, b.envelopeA, a.envelopeA, "env.attack");
        real(s.envelopeB, b.envelopeB, a.envelopeB, "env.hold");
        real(s.envelopeC, b.envelopeC, a.envelopeC, "env.release");
        byte(s.articulationCount, b.articulationCount, a.articulationCount);
        for (std::size_t i = 0; i < s.zoneArticulation.size(); ++i)
            byte(s.zoneArticulation[i], b.zoneArticulation[i], a.zoneArticulation[i]);
        byte(s.ladderWord, b.ladderWord, a.ladderWord);
        for (std::size_t i = 0; i < s.ladderCuts.size(); ++i)
            byte(s.ladderCuts[i], b.ladderCuts[i], a.ladderCuts[i]);
        // The order is taken over as a whole, since merging single positions of two orders could
        // repeat one entry and lose another.
        if (b.ladderOrder != a.ladderOrder)
            s.ladderOrder = a.ladderOrder;
    }

private:
    template <class T>
    void byte(T& out, const T& before, const T& after)
    {
        if (before != after)
            out = after;
    }
    void real(float& out, float before, float after, const std::string& name)
    {
        if (!realDiffers(before, after))
            return;
        if (!std::isfinite(after)) {
            skipped.push_back(lane + "." + name);
            return;
        }
        out = after;
    }

    EditPanelLane& s;
    const EditPanelLane& b;
    const EditPanelLane& a;
    std::vector<std::string>& skipped;
    const std::string& lane;
};

// The parked targets of a lane in the viewed set.
struct ParkedTargets {
    // Either pointer may be null, and the two are checked separately: a lane can accept one kind
    // of write and count the other as skipped.
    kit::LaneModeEntry* entry = nullptr;
    kit::ArticulationStrip* strip = nullptr;
};

ParkedTargets parkedTargets(const kit::ParkedScope& scope, int set, int lane)
{
    return {kit::parkedEntry(scope, set, lane), kit::parkedStrip(scope, set, lane)};
}

void reportSkipped(const EditPageRoom& room, const std::vector<std::string>& skipped)
{
    if (skipped.empty())
        return;
    // One line covers the whole panel change, however many lanes contributed names.
    std::string text = "edit panel: " + std::to_string(skipped.size()) + " value(s) not finite, not applied:";
    for (const std::string& s : skipped)
        text += " " + s;
    room.logLine(text);
}

void applyLive(const EditPageRoom& room, const EditPanelState& before, const EditPanelState& after,
               std::vector<std::string>& skipped)
{
    if (room.editPanelState && realDiffers(before.editWindow, after.editWindow)) {
        if (std::isfinite(after.editWindow))
            room.editPanelState([&](EditPanelState& s) { s.editWindow = after.editWindow; });
        else
            skipped.push_back("editWindow");
    }
    for (int lane = 0; lane < 6; ++lane) {
        const EditPanelLane& b = before.lanes[static_cast<std::size_t>(lane)];
        const EditPanelLane& a = after.lanes[static_cast<std::size_t>(lane)];
        // An unchanged lane is left out entirely, so its parameters are not rewritten and its gain
        // and sync callbacks do not run.
        if (state::sameLaneSettings(b, a))
            continue;
        const std::string word = params::kLaneIds[static_cast<std::size_t>(lane)];
        // The callback captures locals by reference, skipped among them, so editPanelState has to
        // run it before returning.
        if (room.editPanelState)
            room.editPanelState([&](EditPanelState& s) {
                FieldMerge(s.lanes[static_cast<std::size_t>(lane)], b, a, skipped, word).run();
            });
        if (room.parameters != nullptr) {
            for (const kit::PanelRow& row : kit::panelRows()) {
                // A negative envelopeA switches the envelope-only rows off, and their parameters
                // then keep the values they had. Unlike applyParked, this loop does not compare
                // with before: each remaining finite row is handed to setParameterIfChanged.
                if (row.envelopeOnly && a.envelopeA < 0.0f)
                    continue;
                const float value = row.read(a);
                if (!std::isfinite(value))
                    continue;  // reported by the field merge
                const juce::String id(word + "." + row.suffix);
                kit::setParameterIfChanged(*room.parameters, id,
                                           row.boolean ? (value != 0.0f ? 1.0f : 0.0f) : value);
            }
        }
        // Both callbacks come after the record and the parameters are written, so what they read
        // there is already the new state.
        if (room.refreshLaneLayerGains)
            room.refreshLaneLayerGains(lane);
        if (room.syncLaneParameters)
            room.syncLaneParameters(lane);
    }
}

void applyParked(const EditPageRoom& room, int set, const EditPanelState& before, const EditPanelState& after,
                 std::vector<std::string>& skipped)
{
    const kit::ParkedScope scope = room.parkedScope();
    for (int lane = 0; lane < 6; ++lane) {
        const EditPanelLane& b = before.lanes[static_cast<std::size_t>(lane)];
        const EditPanelLane& a = after.lanes[static_cast<std::size_t>(lane)];
        if (state::sameLaneSettings(b, a))
            continue;
        const std::string word = params::kLaneIds[static_cast<std::size_t>(lane)];
        const ParkedTargets t = parkedTargets(scope, set, lane);
        int writes = 0, skips = 0;
        for (const kit::PanelRow& row : kit::panelRows()) {
            if (row.envelopeOnly && a.envelopeA < 0.0f)
                continue;
            const float value = row.read(a);
            // Envelope rows had no meaning before if the old envelopeA was negative, so equality
            // with the old value proves nothing. Going from envelopeA -1 to 5 writes the other
            // envelope rows even when their numbers are the same on both sides.
            const bool oldCounts = !(row.envelopeOnly && b.envelopeA < 0.0f);
            if (oldCounts && !realDiffers(row.read(b), value))
                continue;
            const std::string id = word + "." + row.suffix;
            if (!std::isfinite(value)) {
                skipped.push_back(id);
                continue;
            }
            // Boolean rows are stored as exactly 0 or 1, so 0.3 becomes 1.
            const float stored = row.boolean ? (value != 0.0f ? 1.0f : 0.0f) : value;
            // The articulation selection belongs to the strip, the other rows to the mode entry.
            // Both value lists are addressed by the bare suffix, while the default is looked up by
            // the full lane id.
            const bool toStrip = std::string_view(row.suffix) == "art.sel";
            std::vector<kit::ParamValue>* values =
                toStrip ? (t.strip != nullptr ? &t.strip->values : nullptr) : (t.entry != nullptr ? &t.entry->values : nullptr);
            // A missing target raises the skip count for the event below. It does not go into
            // skipped, which names non-finite values alone.
            if (values == nullptr) {
                ++skips;
                continue;
            }
            kit::setOverride(*values, row.suffix, stored, paramDefault(id));
            ++writes;
        }
        // The articulation block is stored as a unit on the strip and adds one to the write or
        // skip count, however many of its fields changed.
        if (kit::articulationBlockDiffers(b, a)) {
            if (t.strip != nullptr) {
                kit::storeArticulationBlock(*t.strip, a);
                ++writes;
            } else {
                ++skips;
            }
        }
        // Layers 2 to 6 keep their envelopes in the live panel record only.
        bool envelopes = false;
        // Starts at index 1 because panelStateFor fills the first layer's three curves from the
        // lane envelope, so they carry no value of their own.
        for (std::size_t i = 1; i < 6; ++i) {
            const auto& lb = b.layers[i];
            const auto& la = a.layers[i];
            envelopes = envelopes || realDiffers(lb.curveA, la.curveA) || realDiffers(lb.curveB, la.curveB) ||
                        realDiffers(lb.curveC, la.curveC);
        }
        if (envelopes && room.editPanelState) {
            room.editPanelState([&](EditPanelState& s) {
                auto& stored = s.lanes[static_cast<std::size_t>(lane)];
                for (std::size_t i = 1; i < 6; ++i) {
                    // Compares again per curve, since the flag above says just that something in
                    // the lane changed. Curves that did not change keep the stored value, and a
                    // non-finite one is named for the report.
                    const auto write = [&](float& out, float bv, float av, const char* name) {
                        if (!realDiffers(bv, av))
                            return;
                        if (std::isfinite(av))
                            out = av;
                        else
                            skipped.push_back(word + ".layer" + std::to_string(i + 1) + "." + name);
                    };
                    write(stored.layers[i].curveA, b.layers[i].curveA, a.layers[i].curveA, "attack");
                    write(stored.layers[i].curveB, b.layers[i].curveB, a.layers[i].curveB, "hold");
                    write(stored.layers[i].curveC, b.layers[i].curveC, a.layers[i].curveC, "release");
                }
            });
            if (room.refreshLaneLayerGains)
                room.refreshLaneLayerGains(lane);
        }
        // Logged once per changed lane, even when both counts are 0. The envelope writes above are
        // not included in the counts. The 2 is the operation code of a panel change; writeEntry
        // logs with 4 and 5.
        room.log(kParkedWriteEvent, diag::EventValues().add(set).add(2).add(lane).add(writes).add(skips));
    }
}

}  // namespace

// The callback decides when there is one. Otherwise the raw mode parameter is split at 1.5, so 1
// is not Kit mode and 2 is. With no parameters or no such parameter the answer is true.
bool EditPageRoom::kitMode() const
{
    if (kitModeActive)
        return kitModeActive();
    const std::atomic<float>* mode = parameters != nullptr ? parameters->getRawParameterValue("input.mode") : nullptr;
    return mode == nullptr || mode->load() >= 1.5f;
}

int EditPageRoom::singleLane() const { return singleKitLane ? singleKitLane() : 1; }

state::kit::ParkedScope EditPageRoom::parkedScope() const
{
    // Stands in for absent strip records and lives until the program ends, so the scope never
    // refers to a dead temporary. The callers in this file test strips for null before they ask
    // for a scope.
    static state::kit::ModeStripRecords none;
    return {strips != nullptr ? *strips : none, kitMode(), singleLane()};
}

void EditPageRoom::log(std::uint16_t code, const diag::EventValues& values) const
{
    if (event)
        event(code, values);
    else
        diag::dlog(code, values);
}

void EditPageRoom::logLine(const std::string& text) const
{
    if (line)
        line(text);
    else
        diag::appendLine(text);
}

// Set 1 belongs to Kit mode and set 0 to the other mode, and a set is parked while its mode is not
// the active one. Viewing 1 with Kit mode off is parked, viewing 1 with it on is not, and -1 never
// is.
bool viewsParkedSet(int viewed, bool kitModeActive) noexcept
{
    return (viewed == 0 || viewed == 1) && (viewed == 1) != kitModeActive;
}

// --- Records ---------------------------------------------------------------------------

bool Records::isKitModeActive() const { return room->kitMode(); }

int Records::setParkedParameter(int set, const std::string& id, float value)
{
    // Returns 1 when there are no records to write to, the same code StripWriter::write uses for
    // nothing written.
    if (room->strips == nullptr)
        return 1;
    return static_cast<int>(kit::writeParkedParameter(room->parkedScope(), set, id, value));
}

bool Records::writeEntry(int set, int lane, int operation, const std::function<void(kit::LaneModeEntry&)>& store)
{
    // An unknown set or the set that plays now is refused before anything is looked up, and that
    // refusal leaves no event. A parked set whose entry is missing is logged as 0 written and 1
    // skipped.
    if ((set != 0 && set != 1) || (set == 1) == room->kitMode())
        return false;
    kit::LaneModeEntry* entry = room->strips != nullptr ? kit::parkedEntry(room->parkedScope(), set, lane) : nullptr;
    if (entry != nullptr)
        store(*entry);
    const bool written = entry != nullptr;
    room->log(kParkedWriteEvent,
              diag::EventValues().add(set).add(operation).add(lane).add(written ? 1 : 0).add(written ? 0 : 1));
    return written;
}

bool Records::setParkedEntryValue(int set, int lane, int value, const std::string& text)
{
    // Index and name are replaced in one store call, so the entry never keeps the name of an
    // earlier index.
    return writeEntry(set, lane, 4, [&](kit::LaneModeEntry& e) {
        e.irIndex = value;
        e.irName = text;
    });
}

bool Records::setParkedEntryText(int set, int lane, const std::string& text)
{
    return writeEntry(set, lane, 5, [&](kit::LaneModeEntry& e) { e.morphPath = text; });
}

// --- Strip writes ---------------------------------------------------------------------

int StripWriter::write(const std::string& id, float value) const
{
    if (viewed == 0 || viewed == 1) {
        // A parked view of the set that plays writes nothing: the live strips are the
        // page's own then.
        if (room.strips == nullptr || !parked())
            return 1;
        return static_cast<int>(kit::writeParkedParameter(room.parkedScope(), viewed, id, value));
    }
    // Any viewed value other than 0 or 1 lands here and writes the live parameters. The result is
    // 0 when setParameterIfChanged returns true, 1 when it returns false or there are no
    // parameters, and 2 for a non-finite value.
    if (room.parameters == nullptr)
        return 1;
    if (!std::isfinite(value))
        return 2;
    return kit::setParameterIfChanged(*room.parameters, juce::String(id), value) ? 0 : 1;
}

std::optional<float> StripWriter::readParked(const std::string& id) const
{
    // An empty result means this view has no parked value to offer; parkedEngineFieldGetter then
    // asks the getter it wraps.
    if (room.strips == nullptr || !parked())
        return std::nullopt;
    return kit::readParkedParameter(room.parkedScope(), viewed, id);
}

// --- Panels ---------------------------------------------------------------------------

EditPanelState panelStateFor(const EditPageRoom& room, int viewed)
{
    // Runs before the panel record is read; applyPanelChange likewise runs it before it writes.
    if (room.syncLaneArticulation)
        room.syncLaneArticulation(false);
    EditPanelState s = room.readPanelState ? room.readPanelState() : EditPanelState{};
    // s is a local copy, so laying the parked values over it leaves the live record alone. Each
    // lane starts from its live values, which parkedLaneRecord receives together with the parked
    // entry and strip.
    if (room.strips != nullptr && viewsParkedSet(viewed, room.kitMode())) {
        const kit::ParkedScope scope = room.parkedScope();
        for (int lane = 0; lane < 6; ++lane) {
            auto& record = s.lanes[static_cast<std::size_t>(lane)];
            const ParkedTargets t = parkedTargets(scope, viewed, lane);
            record = kit::parkedLaneRecord(lane, record, t.entry, t.strip);
        }
    }
    // Has to follow the parked overlay: done earlier, the first layer would show the live envelope
    // while a parked set is viewed.
    for (auto& lane : s.lanes) {
        lane.layers[0].curveA = lane.envelopeA;
        lane.layers[0].curveB = lane.envelopeB;
        lane.layers[0].curveC = lane.envelopeC;
    }
    return s;
}

void applyPanelChange(const EditPageRoom& room, int viewed, const EditPanelState& before, const EditPanelState& after)
{
    if (room.syncLaneArticulation)
        room.syncLaneArticulation(false);
    std::vector<std::string> skipped;
    // Three outcomes: -1 writes live, a parked set writes its records, and a set that is playing
    // now matches neither branch, so the change is dropped.
    if (viewed == -1)
        applyLive(room, before, after, skipped);
    else if (room.strips != nullptr && viewsParkedSet(viewed, room.kitMode()))
        applyParked(room, viewed, before, after, skipped);
    reportSkipped(room, skipped);
}

// --- Engine fields ----------------------------------------------------------------------

const char* engineFieldSuffix(ui::edit::EngineField field) noexcept
{
    // A null suffix marks a field without a strip parameter here; the setter and getter below pass
    // such fields to the function they wrap.
    switch (field) {
        case ui::edit::EngineField::Hand: return "hand";
        case ui::edit::EngineField::RoundRobin: return "rr";
        case ui::edit::EngineField::Stealth: return "stealth";
        case ui::edit::EngineField::DetGauge: return "det.gauge";
        case ui::edit::EngineField::AlignMode: return "align.mode";
        default: return nullptr;
    }
}

EngineFieldSetter parkedEngineFieldSetter(const EditPageRoom& room, const int& viewed, EngineFieldSetter wrapped)
{
    // viewed is captured by reference so that a later switch of the viewed set takes effect
    // without rebuilding the function. Room and viewed must therefore outlive it; the wrapped
    // function is moved in and owned.
    return [&room, &viewed, wrapped = std::move(wrapped)](ui::edit::EngineField field, std::int32_t lane, float value) {
        const char* suffix = engineFieldSuffix(field);
        if (viewed >= 0 && suffix != nullptr) {
            StripWriter(room, viewed).write(laneParam(lane, suffix), value != 0.0f ? 1.0f : 0.0f);
            return true;
        }
        return wrapped ? wrapped(field, lane, value) : false;
    };
}

EngineFieldGetter parkedEngineFieldGetter(const EditPageRoom& room, const int& viewed, EngineFieldGetter wrapped)
{
    return [&room, &viewed, wrapped = std::move(wrapped)](ui::edit::EngineField field,
                                                          std::int32_t lane) -> std::optional<float> {
        const char* suffix = engineFieldSuffix(field);
        // Unlike the setter, this falls through to the wrapped getter when no parked value comes
        // back, as happens while the viewed set is the one playing.
        if (viewed >= 0 && suffix != nullptr)
            if (const auto v = StripWriter(room, viewed).readParked(laneParam(lane, suffix)))
                return v;
        return wrapped ? wrapped(field, lane) : std::nullopt;
    };
}

void storeLineMask(const EditPageRoom& room, std::uint8_t mask)
{
    if (room.storeLineMask)
        room.storeLineMask(mask);
    // Set after the mask is stored. fetch_or adds its bit and keeps flags that other code has
    // raised.
    if (room.changeFlags != nullptr)
        room.changeFlags->fetch_or(2u, std::memory_order_relaxed);
}

// --- Transport ----------------------------------------------------------------------

void SequencedPair::publish(std::int64_t a, std::int64_t b) noexcept
{
    // A sequence lock for a single writer: the counter is loaded and stored, not incremented
    // atomically, so two writers at once would break it. It goes from 6 to 7 while the pair
    // changes and to 8 when it is complete. The release fence keeps the new values from being seen
    // without the odd count.
    const std::uint32_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    first.store(a, std::memory_order_relaxed);
    second.store(b, std::memory_order_relaxed);
    sequence.store(s + 2, std::memory_order_release);
}

std::optional<std::pair<std::int64_t, std::int64_t>> readSequenced(const SequencedPair& pair) noexcept
{
    // Tries at most four times and never waits for the writer, so callers must handle an empty
    // result. An odd count uses up an attempt.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint32_t s = pair.sequence.load(std::memory_order_acquire);
        if ((s & 1u) != 0)
            continue;
        const std::int64_t a = pair.first.load(std::memory_order_relaxed);
        const std::int64_t b = pair.second.load(std::memory_order_relaxed);
        // Keeps the second counter read after the two value reads. An equal count then proves both
        // values come from the same publish.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (pair.sequence.load(std::memory_order_relaxed) == s)
            return std::pair{a, b};
    }
    return std::nullopt;
}

double latencyWindow(const TransportFacts& t) noexcept
{
    // Result in samples. At 48000 Hz with 512 reported and a delay of 20 ms the sum is 512 + 960 =
    // 1472, and the floor of 4512 wins; with 100 ms it is 5312 and stands. Standalone returns the
    // reported latency without extras or floor.
    double w = std::max(t.reportedLatency, 0);
    if (t.standalone)
        return w;
    double extra = 0.0;
    if (t.countOn && t.sampleRate > 0.0)
        extra += t.count * 3.5;
    if (t.delayOn && t.sampleRate > 0.0)
        extra += std::clamp(t.delayMs, 0.0, 5000.0) * t.sampleRate / 1000.0;
    if (extra > 0.0)
        w += extra;
    // With no known rate the floor is 4145.4, which equals 0.094 times 44100.
    const double floor = t.sampleRate > 0.0 ? 0.094 * t.sampleRate : 4145.4;
    return std::max(w, floor);
}

namespace {

bool araLive(const TransportFacts& t) noexcept { return t.araEnabled && t.araLinked; }
std::int64_t windowSamples(const TransportFacts& t) noexcept
{
    return static_cast<std::int64_t>(latencyWindow(t));
}

}  // namespace

std::int64_t displayPosition(const TransportFacts& t) noexcept
{
    // The order of the cases matters. A live ARA reader position wins outright, further links give
    // the raw playhead, and the latency correction is reached just for a playing host without play
    // functions.
    if (araLive(t) && t.araReaderPosition >= 0)
        return t.araReaderPosition;
    const std::int64_t p = t.playhead;
    if (araLive(t) && t.araFurtherLinks)
        return p;
    if (p >= 0 && t.hostPlaying) {
        if (t.hostPlayFunctions) {
            if ((t.hostPlayState & 1) != 0 && t.hostPlaySeconds >= 0.0 && t.sampleRate > 0.0)
                return static_cast<std::int64_t>(t.hostPlaySeconds * t.sampleRate);
        } else {
            // With a window of 4512 a playhead of 10000 shows 5488, and one of 3000 shows 0. A
            // held position stays on display until the corrected one has passed it: 6000 held
            // against 5488 shows 6000.
            const std::int64_t w = windowSamples(t);
            const std::int64_t q = p < w ? 0 : p - w;
            if (t.held && t.heldPosition >= 0 && t.heldPosition >= q)
                return t.heldPosition;
            return q;
        }
    }
    return p;
}

std::int64_t mappedPosition(const TransportFacts& t, const SequencedPair* second) noexcept
{
    const std::int64_t r = displayPosition(t);
    if (araLive(t) && t.araReaderPosition >= 0)
        return r;
    const std::int64_t p = t.playhead;
    if (p < 0 || !t.hostPlaying || t.hostPlayFunctions)
        return r;
    std::int64_t a = -1, e = -1;
    if (second != nullptr)
        if (const auto pair = readSequenced(*second))
            std::tie(a, e) = *pair;
    const std::int64_t w = windowSamples(t);
    // For the first w samples after e, the result counts on from a instead of e. With a = 96000, e
    // = 48000, w = 4512 and a playhead of 49000 it is 92488, where the plain correction would give
    // 44488. Once the playhead is w past e, the plain value applies.
    if (a >= 0 && e >= 0 && p >= e && !t.held && p - e < w)
        return std::max<std::int64_t>(p + a - e - w, 0);
    return r;
}

bool transportPlaying(const TransportFacts& t) noexcept
{
    // The playing flag comes from the source that also gives the position: the ARA reader when it
    // has one, the host when further links exist, and the last processed block otherwise.
    if (araLive(t) && t.araReaderPosition >= 0)
        return t.araReaderPlaying;
    if (!araLive(t) || !t.araFurtherLinks)
        return t.lastBlockPlaying;
    return t.hostPlaying;
}

bool holdWindow(const TransportFacts& t) noexcept
{
    if (t.playhead < 0 || !t.hostPlaying || t.hostPlayFunctions)
        return false;
    // The difference is not clamped at 0, so a playhead still inside the first window counts as
    // held for any held position from 0 up.
    return t.held && t.heldPosition >= 0 && t.playhead - windowSamples(t) < t.heldPosition;
}

std::int64_t playElapsed(const TransportFacts& t, std::int64_t position, const SequencedPair* start,
                         std::int64_t nowMicros) noexcept
{
    if (!t.hostPlaying || t.hostPlayFunctions)
        return 0;
    std::int64_t startPosition = -1, startMicros = 0;
    bool read = false;
    if (start != nullptr)
        if (const auto pair = readSequenced(*start)) {
            std::tie(startPosition, startMicros) = *pair;
            read = true;
        }
    if (!read || position < 0 || startPosition < 0)
        return 0;
    // Rebuilds the position displayPosition gives for a playhead at the start point, hold
    // included. With a start of 100000 and a window of 4512 that is 95488. Time is reported just
    // while the shown position still equals it, and a start stamp later than now gives 0.
    const std::int64_t w = windowSamples(t);
    std::int64_t c = w > startPosition ? 0 : startPosition - w;
    if (t.held && t.heldPosition >= 0 && t.heldPosition >= c)
        c = t.heldPosition;
    if (position != c)
        return 0;
    return std::max<std::int64_t>(nowMicros - startMicros, 0);
}

BlockHistorySizes blockHistorySizes(int channels, double sampleRate) noexcept
{
    BlockHistorySizes s;
    // Two channels give 512 samples per entry, and 48000 Hz then gives 5625 entries and 90000 side
    // bytes. A channel count below 1 is taken as 1, and a zero, negative or NaN rate still leaves
    // one entry.
    s.entrySamples = static_cast<std::int64_t>(std::max(channels, 1)) * 256;
    const double count = sampleRate * 60.0 / static_cast<double>(s.entrySamples);
    s.entries = std::max<std::int64_t>(count >= 1.0 ? static_cast<std::int64_t>(count) : 1, 1);
    s.sideBytes = s.entries * 16;
    return s;
}

// --- Note map ------------------------------------------------------------------------

const std::array<const char*, 8>& noteMapParameterOrder() noexcept
{
    // The positions pair with the values array in writeNoteMap, so a change of order or length
    // here needs the same change there.
    static const std::array<const char*, 8> order{"hat.art.auto", "toms.art.auto", "midi.hatcc.on", "hat.split1",
                                                  "hat.split2",   "toms.split1",   "toms.split2",   "toms.split3"};
    return order;
}

void writeNoteMap(const EditPageRoom& room, const midi::NoteMapState& state)
{
    if (room.storeNoteMap)
        room.storeNoteMap(state);
    if (room.parameters != nullptr) {
        const midi::NoteMap& m = state.map;
        const std::array<float, 8> values{static_cast<float>(m.hatAuto != 0),    static_cast<float>(m.tomsAuto != 0),
                                          static_cast<float>(m.switchA != 0),    m.hatSplits[0],
                                          m.hatSplits[1],                        m.tomSplitsHz[0],
                                          m.tomSplitsHz[1],                      m.tomSplitsHz[2]};
        const auto& order = noteMapParameterOrder();
        // A split that is not finite is passed over, and its parameter keeps the value it had.
        for (std::size_t i = 0; i < order.size(); ++i)
            if (std::isfinite(values[i]))
                kit::setParameterIfChanged(*room.parameters, order[i], values[i]);
    }
    if (room.applyTomSplits)
        room.applyTomSplits();
    if (room.publishNoteMap)
        room.publishNoteMap(state.map);
    // Comes last, so the lanes are synced after the parameters and the splits have been handled.
    if (room.syncLaneParameters)
        for (int lane = 0; lane < 6; ++lane)
            room.syncLaneParameters(lane);
}

ui::midiview::LastArticulationInfo unpackLastArticulation(int lane, std::uint32_t word, float measure) noexcept
{
    ui::midiview::LastArticulationInfo info;
    // Lanes other than 2 and 3 have no packed articulation: word and measure are ignored, and -1
    // marks both the measure and the detection as absent.
    if (lane != 2 && lane != 3) {
        info.measure = -1.0f;
        info.detected = -1;
        return info;
    }
    // Bits 0 to 2 hold the serial, 3 to 5 the detected class, 6 whether that class is valid, 7 the
    // splits flag, and the rest the articulation. 0x5D3 unpacks to articulation 5, from splits,
    // detected 2, serial 3. Three bits let the serial run from 0 to 7, so it can show a change but
    // not a count.
    info.articulation = static_cast<int>(word >> 8);
    info.serial = static_cast<int>(word & 7u);
    info.fromSplits = (word & 0x80u) != 0;
    info.detected = (word & 0x40u) != 0 ? static_cast<int>((word >> 3) & 7u) : -1;
    info.measure = measure;
    return info;
}

}  // namespace kv6::editorhooks
