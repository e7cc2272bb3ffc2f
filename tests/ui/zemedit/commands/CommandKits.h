#pragma once
// Kits built in memory for the command tests, and a snapshot of everything a kit edit
// may change, so that an undo is checked against the whole model: every live row,
// the id index, the definitions, the bands with the live slots of their buckets and
// each slot's Fenwick rank, boundaries, centres, filters, selection and partners.
// Counters that only rise (revisions, edit count, stamps) are left out; dead slots and
// dead rows too, which the commands keep on purpose for undo.
#include "ui/zemedit/commands/JuceZemHistorySink.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kv6::test::zem {

namespace cmdkit {

namespace logic = ui::zemedit::logic;

inline logic::HitStrength strengthOf(double db)
{
    logic::HitStrength h;
    h.measured = true;
    h.valid = true;
    h.strengthDb = db;
    h.onsetFrame = 10;
    return h;
}

inline logic::Def def(std::uint64_t id, std::string name, std::int32_t order, std::optional<std::uint64_t> code = {})
{
    logic::Def d;
    d.id = id;
    d.name = std::move(name);
    d.order = order;
    d.channelCode = code;
    d.roomFlag = code && *code >= 1 && *code <= 3 ? 1 : 0;
    return d;
}

// Appends a live, measured sample in band position `band`.
inline logic::Sample& addRow(logic::ZemEditModel& m, std::uint64_t uid, std::size_t band, std::int32_t layer,
                             std::int32_t articulation, double db = -20.0)
{
    logic::Sample s;
    s.uid = uid;
    s.name = "S" + std::to_string(uid);
    s.layer = layer;
    s.articulation = articulation;
    s.measure = strengthOf(db);
    s.frames = 100;
    s.playEnd = 100;
    s.kitPosition = static_cast<std::int32_t>(m.samples.size());
    m.sampleIndex[uid] = static_cast<std::uint32_t>(m.samples.size());
    m.samples.push_back(s);
    logic::Sample& placed = m.samples.back();
    m.placeSample(placed, m.bandOrder[band], m.nextSerial);
    ++m.sampleCounter;
    m.nextUid = std::max(m.nextUid, uid + 1);
    return placed;
}

// A view model with the new-kit bands (Ghost, Soft, Medium, Hard; boundaries 34, 68,
// 100), channels Direct, Room A, Room B and articulations with ids 4, 9, 12; `samples`
// rows spread over bands, channels and articulations. The overlay's undo manager
// records the commands.
struct Kit {
    logic::ZemEditViewModel vm;
    juce::UndoManager undo{ui::zemedit::JuceZemHistorySink::kUnits, ui::zemedit::JuceZemHistorySink::kMinTransactions};
    ui::zemedit::JuceZemHistorySink sink{undo};

    explicit Kit(int samples = 12, int bands = 4, int channels = 3)
    {
        vm.startNewKit();
        auto& m = vm.model;
        m.layers = {def(1, "Direct", 0, 0), def(2, "Room A", 1, 1), def(3, "Room B", 2, 2)};
        m.layers.resize(static_cast<std::size_t>(channels));
        m.articulations = {def(4, "Center", 0), def(9, "Rim", 1), def(12, "Edge", 2)};
        while (static_cast<int>(m.bands.size()) > bands) {
            m.bands.pop_back();
            m.bandOrder.pop_back();
            m.boundaries.pop_back();
        }
        m.refreshCenters();
        for (int i = 0; i < samples; ++i)
            addRow(m, static_cast<std::uint64_t>(100 + i), static_cast<std::size_t>(i % bands), i % channels, (i / 2) % 3,
                   -40.0 + i % 37);
        m.activeSink = &sink;
    }
    logic::ZemEditModel& m() { return vm.model; }
};

struct LiveSlot {
    std::uint64_t serial;
    std::uint32_t position;
    std::int32_t rank;
    auto operator<=>(const LiveSlot&) const = default;
};

struct BandState {
    std::uint32_t id;
    std::string name;
    double centre;
    std::optional<fmt::DynamicsEntry> record;
    std::map<std::uint64_t, std::vector<LiveSlot>> cells;
    bool operator==(const BandState&) const = default;
};

struct Snapshot {
    std::string kitName;
    std::uint8_t drumType = 0;
    std::vector<logic::Def> layers, articulations;
    std::vector<BandState> bands;
    std::vector<std::uint32_t> bandOrder;
    std::vector<std::int32_t> boundaries;
    std::vector<double> centres;
    std::map<std::uint64_t, std::pair<std::uint32_t, logic::Sample>> live;
    std::set<std::uint64_t> pending, selection, added;
    std::uint64_t anchorId = 0, sampleCounter = 0;
    std::int32_t layerFilter = 0, articulationFilter = 0;
    std::map<std::uint64_t, std::uint64_t> partners;
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot snap(const logic::ZemEditViewModel& vm)
{
    const auto& m = vm.model;
    Snapshot s;
    s.kitName = m.kitName;
    s.drumType = m.drumType;
    s.layers = m.layers;
    s.articulations = m.articulations;
    for (const auto& b : m.bands) {
        BandState st{b.id, b.name, b.centre, b.kitRecord, {}};
        for (const auto& [key, cell] : b.cells) {
            std::uint64_t steps = 0;
            std::vector<LiveSlot> slots;
            for (std::size_t k = 0; k < cell.serials.size(); ++k)
                if (cell.live[k] != 0)
                    slots.push_back({cell.serials[k], cell.positions[k], cell.prefix(k, steps)});
            if (static_cast<std::int32_t>(slots.size()) != cell.liveTotal)
                slots.push_back({0, 0, -cell.liveTotal});  // a wrong live total shows as a difference
            if (!slots.empty())
                st.cells[key] = std::move(slots);
        }
        s.bands.push_back(std::move(st));
    }
    s.bandOrder = m.bandOrder;
    s.boundaries = m.boundaries;
    s.centres = m.centres;
    for (const auto& [uid, position] : m.sampleIndex)
        s.live[uid] = {position, m.samples.at(position)};
    s.pending.insert(m.pending.begin(), m.pending.end());
    s.selection.insert(m.selection.begin(), m.selection.end());
    for (const auto& [uid, audio] : vm.addedAudio)
        s.added.insert(uid);
    s.anchorId = m.anchorId;
    s.sampleCounter = m.sampleCounter;
    s.layerFilter = m.layerFilter;
    s.articulationFilter = m.articulationFilter;
    s.partners = m.partnerOverrides;
    return s;
}

// Where two snapshots first differ, for a failure message.
inline std::string firstDifference(const Snapshot& a, const Snapshot& b)
{
    if (a.kitName != b.kitName || a.drumType != b.drumType)
        return "kit name or drum type";
    if (a.layers != b.layers)
        return "room channels";
    if (a.articulations != b.articulations)
        return "articulations";
    if (a.bandOrder != b.bandOrder || a.bands.size() != b.bands.size())
        return "band order";
    for (std::size_t i = 0; i < a.bands.size(); ++i)
        if (!(a.bands[i] == b.bands[i]))
            return "band " + std::to_string(i) + (a.bands[i].cells != b.bands[i].cells ? " cells" : " fields");
    if (a.boundaries != b.boundaries || a.centres != b.centres)
        return "boundaries or centres";
    if (a.live.size() != b.live.size())
        return "live count " + std::to_string(a.live.size()) + " vs " + std::to_string(b.live.size());
    for (const auto& [uid, row] : a.live) {
        const auto it = b.live.find(uid);
        if (it == b.live.end())
            return "sample " + std::to_string(uid) + " missing";
        if (!(it->second == row))
            return "sample " + std::to_string(uid);
    }
    if (a.pending != b.pending)
        return "pending";
    if (a.selection != b.selection || a.anchorId != b.anchorId)
        return "selection";
    if (a.added != b.added)
        return "added audio";
    if (a.sampleCounter != b.sampleCounter)
        return "live counter";
    if (a.layerFilter != b.layerFilter || a.articulationFilter != b.articulationFilter)
        return "filters";
    if (a.partners != b.partners)
        return "partners";
    return "";
}

}  // namespace cmdkit
}  // namespace kv6::test::zem
