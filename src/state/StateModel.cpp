/*
 * Helpers around the state model: creating and copying it, naming tags in error texts, and looking
 * up lane parameters, where laneParamByte builds its id through laneParamName.
 */
#include "state/StateModel.h"

#include "audio/params/ParamTable.h"

#include <algorithm>
#include <cmath>

namespace kv6::state {

std::string tagText(std::uint32_t tag)
{
    // The low byte is the first character, so 0x364D5250 gives PRM6; bytes outside printable ASCII
    // stay as question marks.
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<std::uint8_t>(tag >> (8 * i));
        if (c >= 32 && c <= 126)
            s[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return s;
}

bool CurveSet::addEntry(CurveEntry entry)
{
    if (entry.mode > 1 || entry.lane > 5)
        return false;
    for (auto& e : entries) {
        // Replacing in place keeps the entry's position in the list.
        if (e.mode == entry.mode && e.lane == entry.lane) {
            e = std::move(entry);
            return true;
        }
    }
    entries.push_back(std::move(entry));
    return true;
}

void initStateRecord(PluginStateModel& model)
{
    model = PluginStateModel{};
}

void copyStateRecord(PluginStateModel& copy, const PluginStateModel& source)
{
    copy = source;
}

std::unique_ptr<PluginStateModel> makeStateRecord()
{
    return std::make_unique<PluginStateModel>();
}

void copyIrSlots(const std::array<IrSlot, kLanes>& source, PluginStateModel& model)
{
    if (&source == &model.irSlots)
        return;  // the same slots: the indexes are already there
    for (int l = 0; l < kLanes; ++l)
        model.irSlots[static_cast<std::size_t>(l)] = source[static_cast<std::size_t>(l)];
}

std::string laneParamName(int lane, std::string_view suffix)
{
    // The unsigned cast turns a negative lane into a huge value, so one comparison covers both
    // ends.
    if (static_cast<unsigned>(lane) >= static_cast<unsigned>(kLanes))
        return std::string(suffix);
    std::string id = params::kLaneIds[static_cast<std::size_t>(lane)];
    id += '.';
    id += suffix;
    return id;
}

int laneParamByte(const PluginStateModel& model, int lane, std::string_view suffix, int fallback)
{
    const std::string id = laneParamName(lane, suffix);
    int result = fallback;
    // The loop runs on after a match, so a later duplicate overrides an earlier one.
    for (const auto& p : model.params) {
        if (p.id != id || !std::isfinite(p.value))
            continue;
        // Clamping first keeps the cast in range: 200 gives 127, and 63.5 gives 64.
        result = static_cast<int>(std::round(std::clamp(static_cast<double>(p.value), 0.0, 127.0)));
    }
    return result;
}

}  // namespace kv6::state
