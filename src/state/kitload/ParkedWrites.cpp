/*
 * Resolves a lane parameter id and a set number to a value list inside the mode strip records,
 * then reads, writes or overlays what is kept there. Reading and writing take the lane from the
 * id's first word, sort the suffix into a family, and let parkedStrip or parkedEntry decide
 * whether there is a list to work on. The lists are sparse: a suffix that is not found stands for
 * the parameter's default. parkedLaneRecord goes the other way, walking the panel table and
 * pushing each value through the row's write function into a copy of the live record.
 */
#include "state/kitload/ParkedWrites.h"

#include "audio/params/ParamTable.h"
#include "state/kitload/ModeGroups.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::state::kit {

namespace {

float bit(std::uint8_t b) noexcept { return b != 0 ? 1.0f : 0.0f; }
std::uint8_t toBit(float v) noexcept { return v != 0.0f ? 1 : 0; }
// Clamping happens on the rounded long, before the narrowing: 300 gives 255 and -3 gives 0, where
// a bare cast of 256 would wrap to 0.
std::uint8_t toByte(float v) noexcept { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The layer index is a template argument because the rows hold plain function pointers, and a
// lambda that captured an index could not convert to one.
template <int L>
std::array<PanelRow, 5> layerRows(const char* level, const char* mute, const char* solo, const char* trim,
                                            const char* vcurve)
{
    return {{
        {level, false, false, [](const EditPanelLane& l) { return l.layers[L].levelPercent; },
         [](EditPanelLane& l, float v) { l.layers[L].levelPercent = v; }},
        {mute, true, false, [](const EditPanelLane& l) { return bit(l.layers[L].mute); },
         [](EditPanelLane& l, float v) { l.layers[L].mute = toBit(v); }},
        {solo, true, false, [](const EditPanelLane& l) { return bit(l.layers[L].solo); },
         [](EditPanelLane& l, float v) { l.layers[L].solo = toBit(v); }},
        {trim, false, false, [](const EditPanelLane& l) { return l.layers[L].trimDb; },
         [](EditPanelLane& l, float v) { l.layers[L].trimDb = v; }},
        {vcurve, false, false, [](const EditPanelLane& l) { return l.layers[L].velocityCurve; },
         [](EditPanelLane& l, float v) { l.layers[L].velocityCurve = v; }},
    }};
}

std::array<PanelRow, kPanelRows> buildRows()
{
    // The rows added below must come to exactly kPanelRows: 1 + 6 x 5 + 1 + 4 + 1 + 3 = 40. One
    // more would write past the array; one fewer would leave a null suffix, which parkedLaneRecord
    // would then turn into a string.
    std::array<PanelRow, kPanelRows> rows{};
    std::size_t n = 0;
    rows[n++] = {"art.sel", false, false,
                 [](const EditPanelLane& l) {
                     return static_cast<float>(std::clamp<int>(l.articulationCount, 1, 16));
                 },
                 [](EditPanelLane& l, float v) {
                     l.articulationCount = static_cast<std::uint8_t>(std::clamp(std::lround(v), 1L, 16L));
                 }};
    const auto add = [&](const std::array<PanelRow, 5>& five) {
        for (const PanelRow& r : five)
            rows[n++] = r;
    };
    add(layerRows<0>("layer1.level", "layer1.mute", "layer1.solo", "layer1.trim", "layer1.vcurve"));
    add(layerRows<1>("layer2.level", "layer2.mute", "layer2.solo", "layer2.trim", "layer2.vcurve"));
    add(layerRows<2>("layer3.level", "layer3.mute", "layer3.solo", "layer3.trim", "layer3.vcurve"));
    add(layerRows<3>("layer4.level", "layer4.mute", "layer4.solo", "layer4.trim", "layer4.vcurve"));
    add(layerRows<4>("layer5.level", "layer5.mute", "layer5.solo", "layer5.trim", "layer5.vcurve"));
    add(layerRows<5>("layer6.level", "layer6.mute", "layer6.solo", "layer6.trim", "layer6.vcurve"));
    rows[n++] = {"curvelink", true, false, [](const EditPanelLane& l) { return bit(l.laneOption); },
                 [](EditPanelLane& l, float v) { l.laneOption = toBit(v); }};
    rows[n++] = {"dyn.lo", false, false, [](const EditPanelLane& l) { return static_cast<float>(l.dynLo); },
                 [](EditPanelLane& l, float v) { l.dynLo = toByte(v); }};
    rows[n++] = {"dyn.hi", false, false, [](const EditPanelLane& l) { return static_cast<float>(l.dynHi); },
                 [](EditPanelLane& l, float v) { l.dynHi = toByte(v); }};
    rows[n++] = {"dyn.inputlo", false, false,
                 [](const EditPanelLane& l) { return static_cast<float>(l.dynInputLo); },
                 [](EditPanelLane& l, float v) { l.dynInputLo = toByte(v); }};
    rows[n++] = {"dyn.inputhi", false, false,
                 [](const EditPanelLane& l) { return static_cast<float>(l.dynInputHi); },
                 [](EditPanelLane& l, float v) { l.dynInputHi = toByte(v); }};
    // A negative attack is the envelope switched off; switching it off keeps the
    // attack's size so switching it on again finds it.
    rows[n++] = {"env.on", true, false, [](const EditPanelLane& l) { return l.envelopeA >= 0.0f ? 1.0f : 0.0f; },
                 [](EditPanelLane& l, float v) {
                     const bool on = v != 0.0f;
                     // Acts only on a change of state, so a repeated "on" leaves the attack alone.
                     // An attack of 5 goes to -5 and back to 5; an attack of 0 goes to -1, since a
                     // negative zero would still compare as on. Sizes below 1 therefore come back
                     // as 1.
                     if (on != (l.envelopeA >= 0.0f))
                         l.envelopeA = on ? std::fabs(l.envelopeA) : -std::max(std::fabs(l.envelopeA), 1.0f);
                 }};
    rows[n++] = {"env.attack", false, true, [](const EditPanelLane& l) { return l.envelopeA; },
                 [](EditPanelLane& l, float v) { l.envelopeA = v; }};
    rows[n++] = {"env.hold", false, true, [](const EditPanelLane& l) { return l.envelopeB; },
                 [](EditPanelLane& l, float v) { l.envelopeB = v; }};
    rows[n++] = {"env.release", false, true, [](const EditPanelLane& l) { return l.envelopeC; },
                 [](EditPanelLane& l, float v) { l.envelopeC = v; }};
    return rows;
}

bool validSet(int set) noexcept { return set == 0 || set == 1; }
// Any set other than 1 counts as set 0 here, so callers test validSet first.
bool playing(const ParkedScope& s, int set) noexcept { return (set == 1) == s.kitModeActive; }

float defaultOf(std::string_view id)
{
    // parkedLaneRecord asks without checking that the row exists; an id the table lacks gives 0
    // instead of a lookup with a negative row.
    const int row = params::findRow(id);
    return row >= 0 ? params::rowDefault(row) : 0.0f;
}

const ParamValue* findValue(const std::vector<ParamValue>& values, std::string_view suffix) noexcept
{
    for (const ParamValue& v : values)
        if (v.suffix == suffix)
            return &v;
    return nullptr;
}

}  // namespace

const std::array<PanelRow, kPanelRows>& panelRows() noexcept
{
    // Built once on the first call, which the language makes safe between threads; later calls
    // return the same array, so pointers to its rows stay valid.
    static const std::array<PanelRow, kPanelRows> rows = buildRows();
    return rows;
}

int laneOfParameter(std::string_view id) noexcept
{
    for (int lane = 0; lane < params::kLaneCount; ++lane) {
        const std::string_view word = params::kLaneIds[static_cast<std::size_t>(lane)];
        // The size test comes first so that the index of the dot is in range. It also demands a
        // character after the dot: "kick." gives -1, and a longer word that merely starts with a
        // lane's name fails on the dot.
        if (id.size() > word.size() + 1 && id.substr(0, word.size()) == word && id[word.size()] == '.')
            return lane;
    }
    return -1;
}

LaneModeEntry* parkedEntry(ParkedScope s, int set, int lane) noexcept
{
    if (!validSet(set) || playing(s, set) || lane < 0 || lane > 5)
        return nullptr;
    LaneModeEntry* e = nullptr;
    // Set 0 has one entry for the whole family: with singleKitLane 1, lane 1 finds it and lane 2
    // gets null. The pointer leads into the records themselves, so writing through it is the edit.
    if (set == 1)
        e = &s.records.kitEntries[static_cast<std::size_t>(lane)];
    else if (lane == s.singleKitLane)
        e = &s.records.singleEntry;
    return e != nullptr && e->present ? e : nullptr;
}

ArticulationStrip* parkedStrip(ParkedScope s, int set, int lane) noexcept
{
    if (!validSet(set) || playing(s, set) || lane < 0 || lane > 5)
        return nullptr;
    // Unlike the entries, both sets keep a strip for each of the six lanes, so singleKitLane plays
    // no part.
    auto& strips = set == 1 ? s.records.kitArticulation : s.records.singleArticulation;
    ArticulationStrip& strip = strips[static_cast<std::size_t>(lane)];
    return strip.present ? &strip : nullptr;
}

ParkedAnswer writeParkedParameter(ParkedScope s, int set, std::string_view id, float value)
{
    const int lane = laneOfParameter(id);
    // These checks come before the one on the value, so a NaN meant for the playing set answers
    // notParked, not refused.
    if (!validSet(set) || playing(s, set) || lane < 0 || params::findRow(id) < 0)
        return ParkedAnswer::notParked;
    const std::string_view suffix = paramSuffix(id);
    const SuffixFamily family = suffixFamily(suffix);
    if (family == SuffixFamily::Kit || family == SuffixFamily::Stack)
        return ParkedAnswer::notParked;
    // A NaN never equals the default, so setOverride would store it as an override; it has to be
    // stopped before that.
    if (!std::isfinite(value))
        return ParkedAnswer::refused;
    std::vector<ParamValue>* values = nullptr;
    if (family == SuffixFamily::Articulation || family == SuffixFamily::Split) {
        if (ArticulationStrip* strip = parkedStrip(s, set, lane))
            values = &strip->values;
    } else if (LaneModeEntry* entry = parkedEntry(s, set, lane)) {
        values = &entry->values;
    }
    if (values == nullptr)
        return ParkedAnswer::refused;
    // The list is keyed by the suffix alone, while the default is looked up by the full id.
    // Writing the default where no override exists changes nothing and still answers written.
    setOverride(*values, suffix, value, defaultOf(id));
    return ParkedAnswer::written;
}

std::optional<float> readParkedParameter(ParkedScope s, int set, std::string_view id)
{
    const int lane = laneOfParameter(id);
    if (lane < 0 || params::findRow(id) < 0)
        return std::nullopt;
    const std::string_view suffix = paramSuffix(id);
    const SuffixFamily family = suffixFamily(suffix);
    const std::vector<ParamValue>* values = nullptr;
    if (family == SuffixFamily::Articulation || family == SuffixFamily::Split) {
        if (const ArticulationStrip* strip = parkedStrip(s, set, lane))
            values = &strip->values;
    } else if (family == SuffixFamily::Ordinary) {
        // No separate test of the set is needed: parkedEntry and parkedStrip return null for an
        // invalid or playing set. Kit and stack suffixes match neither branch and end with no
        // value too.
        if (const LaneModeEntry* entry = parkedEntry(s, set, lane))
            values = &entry->values;
    }
    if (values == nullptr)
        return std::nullopt;
    if (const ParamValue* v = findValue(*values, suffix))
        return v->value;
    return defaultOf(id);
}

EditPanelLane parkedLaneRecord(int lane, const EditPanelLane& live, const LaneModeEntry* entry,
                               const ArticulationStrip* strip)
{
    EditPanelLane out = live;
    if (lane < 0 || lane > 5)
        return out;
    const std::string word = params::kLaneIds[static_cast<std::size_t>(lane)];
    const PanelRow* envOn = nullptr;
    float envOnValue = 1.0f;
    for (const PanelRow& row : panelRows()) {
        const bool articulation = suffixFamily(row.suffix) == SuffixFamily::Articulation;
        const std::vector<ParamValue>* values =
            articulation ? (strip != nullptr ? &strip->values : nullptr) : (entry != nullptr ? &entry->values : nullptr);
        // Without a source list the field keeps its live value; it is not set to the default.
        if (values == nullptr)
            continue;
        const ParamValue* v = findValue(*values, row.suffix);
        // With a list, a missing override must become the default. Keeping the live value would
        // show the playing family's setting as if it were parked.
        const float value = v != nullptr ? v->value : defaultOf(word + "." + row.suffix);
        // The switch goes last: it decides the sign of the attack read just before.
        if (std::string_view(row.suffix) == "env.on") {
            envOn = &row;
            envOnValue = value;
            continue;
        }
        row.write(out, value);
    }
    // With a parked attack of 20 and the switch at 0, the attack is written as 20 and then turned
    // to -20. In the opposite order the 20 would switch the envelope back on.
    if (envOn != nullptr)
        envOn->write(out, envOnValue);
    if (strip != nullptr) {
        const ModeArticulation a = modeArticulationOf(*strip);
        out.zoneArticulation = a.zoneArticulation;
        out.ladderWord = a.ladderWord;
        out.ladderCuts = a.ladderCuts;
        out.ladderOrder = a.ladderOrder;
    }
    return out;
}

void storeArticulationBlock(ArticulationStrip& strip, const EditPanelLane& lane) noexcept
{
    // A temporary table lets setArticulationBlock do the packing; only its two articulation fields
    // are copied, so the strip's values and present flag stay as they were.
    LaneLayerTable table;
    setArticulationBlock(table, lane);
    strip.articulationValue = table.articulationValue;
    strip.articulationBytes = table.articulationBytes;
}

bool articulationBlockDiffers(const EditPanelLane& a, const EditPanelLane& b) noexcept
{
    return a.zoneArticulation != b.zoneArticulation || a.ladderWord != b.ladderWord || a.ladderCuts != b.ladderCuts ||
           a.ladderOrder != b.ladderOrder;
}

}  // namespace kv6::state::kit
