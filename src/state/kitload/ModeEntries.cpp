/*
 * Saves and restores a lane's parameters in two separate groups: ordinary settings in a
 * LaneModeEntry, articulation and split settings in an ArticulationStrip. The capture functions
 * walk the lane's table rows and keep only values away from their defaults; the apply functions
 * walk the same rows and send unlisted ones back to default, so a missing value carries meaning.
 * Parameter writes go through setParameterIfChanged, which reports real changes to a
 * QuietParameterScope if one is given. refreshLaneLayerLevels seeds a lane's layers from its kit,
 * steered by the levelState that applyLaneModeEntry restores.
 */
#include "state/kitload/ModeEntries.h"

#include "audio/params/ParamSlots.h"
#include "audio/params/ParamTable.h"
#include "audio/chain/ConvolutionReverb.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kv6::state::kit {
namespace {

std::uint64_t thisThreadId() noexcept
{
    // Never 0, which marks a free scope.
    return static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1u;
}

// There is no tolerance, so both sides should have been through the parameter's own rounding
// first; asStored does that for defaults.
bool differs(float a, float b) noexcept
{
    return std::isnan(a) || std::isnan(b) || a != b;
}

bool startsWith(std::string_view s, std::string_view prefix) noexcept
{
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// A value as the parameter stores it (its range's round trip), so values that
// only differ by that rounding count as equal.
float asStored(juce::AudioProcessorValueTreeState& state, const char* id, float value)
{
    // An unknown id keeps the value as it is. currentParameterValue falls back to the same table
    // default, so such a row compares equal and is not captured.
    if (juce::RangedAudioParameter* p = state.getParameter(id))
        return p->convertFrom0to1(p->convertTo0to1(value));
    return value;
}

template <class Fn>
void forEachLaneRow(int lane, Fn&& fn)
{
    // The suffix points into the row's id, which is why captures copy it into a std::string.
    for (const params::ParamSpec& row : params::paramTable())
        if (row.slot == lane)
            fn(row, paramSuffix(row.id));
}

}  // namespace

bool QuietParameterScope::enter(std::uint64_t& noted) noexcept
{
    const std::uint64_t me = thisThreadId();
    std::uint64_t expected = 0;
    // A failed exchange leaves the current owner in expected. If that is this thread, the call is
    // a nested enter and goes on to raise depth.
    if (!owner.compare_exchange_strong(expected, me) && expected != me)
        return false;
    // A plain int is enough, since only the owning thread gets this far.
    ++depth;
    noted = changeCount.load();
    return true;
}

void QuietParameterScope::leave(std::uint64_t noted) noexcept
{
    // The count only grows, so changes made in a nested scope show up in the outer one too:
    // entering at 7 and leaving at 9 raises the flag.
    if (changeCount.load() > noted)
        changed.store(true);
    // owner is released last, after depth is back at 0, so the next thread to take the scope
    // starts from a clean depth.
    if (--depth <= 0) {
        depth = 0;
        owner.store(0);
    }
}

bool QuietParameterScope::noteChange() noexcept
{
    // Changes from other threads are left uncounted, even while the scope is held.
    if (owner.load() != thisThreadId())
        return false;
    changeCount.fetch_add(1);
    return true;
}

// With duplicates the first one wins. The pointer lasts only until values is next modified.
const ParamValue* ArticulationStrip::find(std::string_view suffix) const noexcept
{
    for (const ParamValue& v : values)
        if (v.suffix == suffix)
            return &v;
    return nullptr;
}

std::string_view paramSuffix(std::string_view id) noexcept
{
    // Later points stay in the suffix, so "x.stack1.level" gives "stack1.level".
    const std::size_t dot = id.find('.');
    return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

// The family decides who stores a parameter: Ordinary goes into mode entries, Articulation and
// Split into strips, and Kit and Stack into neither. An unmatched suffix, such as "stack3.level",
// falls to Ordinary.
SuffixFamily suffixFamily(std::string_view s) noexcept
{
    if (s.size() > 3 && startsWith(s, "art."))
        return SuffixFamily::Articulation;
    if (s.size() > 4 && startsWith(s, "split"))
        return SuffixFamily::Split;
    if (s.size() >= 4 && startsWith(s, "kit."))
        return SuffixFamily::Kit;
    if (s.size() > 6 && (startsWith(s, "stack1.") || startsWith(s, "stack2.")))
        return SuffixFamily::Stack;
    return SuffixFamily::Ordinary;
}

bool isKitOwnedParameter(std::string_view s) noexcept
{
    if (s == "pitch" || s == "speed" || s == "pitchlock")
        return true;
    // The length test comes before s[5] and s[6] are read. "layer3.trim" passes, while
    // "layer7.trim" fails on the digit and "layer12.trim" on the missing point.
    if (!startsWith(s, "layer") || s.size() < 7 || s[5] < '1' || s[5] > '6' || s[6] != '.')
        return false;
    const std::string_view rest = s.substr(7);
    return rest == "trim" || rest == "level";
}

float currentParameterValue(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    if (juce::RangedAudioParameter* p = state.getParameter(id))
        return p->convertFrom0to1(p->getValue());
    const int row = params::findRow(id.toStdString());
    return row >= 0 ? params::paramTable()[static_cast<std::size_t>(row)].defaultValue : 0.0f;
}

bool setParameterIfChanged(juce::AudioProcessorValueTreeState& state, const juce::String& id, float value,
                           QuietParameterScope* scope)
{
    juce::RangedAudioParameter* p = state.getParameter(id);
    if (p == nullptr)
        return false;
    const float now = p->convertFrom0to1(p->getValue());
    // The new value makes the same round trip as the stored one; otherwise a value the range
    // rounds would look changed on each call and notify the host again.
    if (!differs(now, p->convertFrom0to1(p->convertTo0to1(value))))
        return false;
    p->beginChangeGesture();
    // The host interface takes the normalised 0 to 1 value, and the gesture calls around it must
    // stay paired.
    p->setValueNotifyingHost(p->convertTo0to1(value));
    p->endChangeGesture();
    if (scope != nullptr)
        scope->noteChange();
    return true;
}

ArticulationStrip captureArticulationStrip(int lane, LaneParamContext& c)
{
    ArticulationStrip strip;
    strip.present = true;
    bool anySplit = false;
    forEachLaneRow(lane, [&](const params::ParamSpec& row, std::string_view suffix) {
        const SuffixFamily f = suffixFamily(suffix);
        if (f != SuffixFamily::Articulation && f != SuffixFamily::Split)
            return;
        const float v = currentParameterValue(c.state, row.id);
        // The default is rounded as the parameter would store it, so an untouched parameter is not
        // captured over a rounding difference.
        if (differs(v, asStored(c.state, row.id, row.defaultValue))) {
            strip.values.push_back(ParamValue{std::string(suffix), v});
            anySplit = anySplit || f == SuffixFamily::Split;
        }
    });
    // applyArticulationStrip reads a missing "art.fit" as 0 once a split value is present, not as
    // its default. The current value is therefore written out even when it equals the default, or
    // it would be lost on restore.
    if (anySplit && strip.find("art.fit") == nullptr) {
        bool done = false;
        forEachLaneRow(lane, [&](const params::ParamSpec& row, std::string_view suffix) {
            if (!done && suffix == "art.fit") {
                strip.values.push_back(ParamValue{"art.fit", currentParameterValue(c.state, row.id)});
                done = true;
            }
        });
    }
    // The unsigned cast turns a negative lane into a huge number, so one comparison covers both
    // ends of the range.
    if (static_cast<unsigned>(lane) <= 5u) {
        const LaneLayerTable& t = c.layerTables[static_cast<std::size_t>(lane)];
        strip.articulationValue = t.articulationValue;
        strip.articulationBytes = t.articulationBytes;
    }
    return strip;
}

void applyArticulationStrip(int lane, const ArticulationStrip& strip, LaneParamContext& c)
{
    if (!strip.present)
        return;
    const bool anySplit = std::any_of(strip.values.begin(), strip.values.end(), [](const ParamValue& v) {
        return suffixFamily(v.suffix) == SuffixFamily::Split;
    });
    forEachLaneRow(lane, [&](const params::ParamSpec& row, std::string_view suffix) {
        const SuffixFamily f = suffixFamily(suffix);
        if (f != SuffixFamily::Articulation && f != SuffixFamily::Split)
            return;
        // Later steps override earlier ones: the table default, then 0 for "art.fit" beside split
        // values, then the strip's own value.
        float value = row.defaultValue;
        if (suffix == "art.fit" && anySplit)
            value = 0.0f;
        if (const ParamValue* v = strip.find(suffix))
            value = v->value;
        if (setParameterIfChanged(c.state, row.id, value, c.scope))
            c.changed = true;
    });
    if (static_cast<unsigned>(lane) <= 5u) {
        LaneLayerTable& t = c.layerTables[static_cast<std::size_t>(lane)];
        t.articulationValue = strip.articulationValue;
        t.articulationBytes = strip.articulationBytes;
    }
}

ArticulationStrip withArticulation(ArticulationStrip&& strip, int articulation)
{
    ArticulationStrip out = std::move(strip);
    // Leaves the caller's strip empty and not present, rather than in an unspecified moved-from
    // state.
    strip = ArticulationStrip{};
    out.values.erase(std::remove_if(out.values.begin(), out.values.end(),
                                    [](const ParamValue& v) { return v.suffix == "art.sel"; }),
                     out.values.end());
    // 20 is stored as 16. With 0 or less no entry is added, so applying the strip puts "art.sel"
    // back to its default. The present flag is kept, and a strip without it is still ignored by
    // the apply.
    if (articulation > 0)
        out.values.push_back(ParamValue{"art.sel", static_cast<float>(std::min(articulation, 16))});
    return out;
}

void deriveLayerLevels(LaneLayerTable& table, const Instrument& instrument) noexcept
{
    deriveLayerBlockLevels(table.layers, instrument);
}

LaneModeEntry captureLaneModeEntry(int lane, LaneParamContext& c, bool withLayerMode)
{
    LaneModeEntry e;
    e.present = true;
    forEachLaneRow(lane, [&](const params::ParamSpec& row, std::string_view suffix) {
        if (suffixFamily(suffix) != SuffixFamily::Ordinary)
            return;
        const float v = currentParameterValue(c.state, row.id);
        if (differs(v, asStored(c.state, row.id, row.defaultValue)))
            e.values.push_back(ParamValue{std::string(suffix), v});
    });
    if (static_cast<unsigned>(lane) <= 5u) {
        if (c.reverb != nullptr) {
            const reverb::LaneReverbSlot& slot = c.reverb->lanes[static_cast<std::size_t>(lane)];
            e.irIndex = slot.irIndex;
            e.irName = slot.irName;
            e.irPath = slot.irPath;
            e.morphPath = slot.morphBankPath;
        }
        // The 0x100 bit tells a captured state of 0 (0x100) from no capture at all (0); a state of
        // 2 is saved as 0x102.
        if (withLayerMode)
            e.savedLevelState =
                static_cast<std::uint16_t>(0x100 + c.layerTables[static_cast<std::size_t>(lane)].layers.levelState);
    }
    return e;
}

void applyLaneModeEntry(int lane, const LaneModeEntry& e, LaneParamContext& c)
{
    if (static_cast<unsigned>(lane) > 5u)
        return;
    const auto l = static_cast<std::size_t>(lane);
    std::uint8_t& levelState = c.layerTables[l].layers.levelState;
    std::uint8_t next = levelState;
    // This runs even for an entry that is not present. A saved state wins; without one, a lane
    // still waiting for seeding but owning a kit path drops to 0, which keeps
    // refreshLaneLayerLevels from overwriting its levels.
    if (e.present && (e.savedLevelState & 0x100) != 0)
        next = static_cast<std::uint8_t>(e.savedLevelState & 0xFF);
    else if (levelState == 2 && c.hasKitPath && c.hasKitPath(lane))
        next = 0;
    if (next != levelState) {
        levelState = next;
        c.laneChanged[l] = true;
        c.changed = true;
    }
    if (!e.present)
        return;
    forEachLaneRow(lane, [&](const params::ParamSpec& row, std::string_view suffix) {
        if (suffixFamily(suffix) != SuffixFamily::Ordinary)
            return;
        float value = row.defaultValue;
        // The search runs to the end, so the last of any duplicates counts, unlike in
        // ArticulationStrip::find.
        for (const ParamValue& v : e.values)
            if (v.suffix == suffix)
                value = v.value;
        if (setParameterIfChanged(c.state, row.id, value, c.scope))
            c.changed = true;
    });
    if (c.reverb == nullptr)
        return;
    reverb::LaneReverbSlot& slot = c.reverb->lanes[l];
    // The slot is filled before setupLaneReverb, which is told only the lane and has to find the
    // new choice there. An unprepared reverb just keeps the choice.
    if (slot.irIndex != e.irIndex || slot.irName != e.irName || slot.irPath != e.irPath) {
        slot.irIndex = e.irIndex;
        slot.irName = e.irName;
        slot.irPath = e.irPath;
        if (c.reverb->prepared != 0)
            reverb::setupLaneReverb(*c.reverb, lane);
        if (c.rememberedIr != nullptr)
            (*c.rememberedIr)[l] = IrChoice{e.irIndex, e.irName};
        c.changed = true;
    }
    // An equal path, including two empty ones, means the bank stays as it is and nothing is loaded
    // again.
    if (slot.morphBankPath == e.morphPath)
        return;
    if (!e.morphPath.empty()) {
        if (c.loadMorphBank)
            c.loadMorphBank(lane, e.morphPath);
    } else {
        // No bank in the entry: texts and bank are dropped, the lane's reverb is told if it
        // exists, and the path is emptied so the next comparison sees a lane without a bank.
        slot.morphTexts = {};
        slot.morphBank.reset();
        if (render::ConvolutionReverb* r = c.reverb->laneReverbs[l])
            reverb::selectLaneIr(*r, true);
        slot.morphBankPath.clear();
    }
    c.changed = true;
}

bool refreshLaneLayerLevels(int lane, const Instrument* instrument, LaneParamContext& c)
{
    if (static_cast<unsigned>(lane) > 5u || instrument == nullptr)
        return false;
    LaneLayerTable& table = c.layerTables[static_cast<std::size_t>(lane)];
    // Only state 2 seeds. The state becomes 1 below, so a second call returns false and later user
    // edits survive.
    if (table.layers.levelState != 2)
        return false;
    struct Pair {
        float levelDefault, level, trimDefault, trim;
    };
    // All levels and trims are read before the first write, so the check for user edits sees the
    // values as they were on entry.
    std::array<Pair, 6> now{};
    for (int n = 0; n < 6; ++n) {
        const std::string layer = "layer" + std::to_string(n + 1);
        const std::string levelId = params::laneParamId(lane, layer + ".level");
        const std::string trimId = params::laneParamId(lane, layer + ".trim");
        const int levelRow = params::findRow(levelId);
        const int trimRow = params::findRow(trimId);
        Pair& p = now[static_cast<std::size_t>(n)];
        p.levelDefault = levelRow >= 0 ? params::paramTable()[static_cast<std::size_t>(levelRow)].defaultValue : 100.0f;
        p.trimDefault = trimRow >= 0 ? params::paramTable()[static_cast<std::size_t>(trimRow)].defaultValue : 0.0f;
        p.level = currentParameterValue(c.state, levelId);
        p.trim = currentParameterValue(c.state, trimId);
    }
    // Derived in a copy, so that the user's moved values can be chosen over the kit's layer by
    // layer.
    LaneLayerTable derived = table;
    deriveLayerLevels(derived, *instrument);
    // Set before the parameters are written, so a listener called during those writes already
    // finds the lane seeded.
    table.layers.levelState = 1;
    for (std::size_t n = 0; n < 6; ++n) {
        LayerSettings& out = table.layers.layers[n];
        const Pair& p = now[n];
        // With a default of 100 and a kit level of 50, a parameter at 80 stays 80 and one at 100
        // becomes 50. Level and trim are judged separately, so a moved trim does not hold back the
        // kit's level.
        out.level = std::fabs(p.level - p.levelDefault) > 0.001f ? p.level : derived.layers.layers[n].level;
        out.trim = std::fabs(p.trim - p.trimDefault) > 0.001f ? p.trim : derived.layers.layers[n].trim;
    }
    for (int n = 0; n < 6; ++n) {
        const std::string layer = "layer" + std::to_string(n + 1);
        const LayerSettings& s = table.layers.layers[static_cast<std::size_t>(n)];
        // Parameters follow the table here; c.changed is not raised, and the caller learns of the
        // seeding from the return value.
        setParameterIfChanged(c.state, params::laneParamId(lane, layer + ".level"), s.level, c.scope);
        setParameterIfChanged(c.state, params::laneParamId(lane, layer + ".trim"), s.trim, c.scope);
    }
    return true;
}

}  // namespace kv6::state::kit

namespace kv6::core::favorites {

// Searches only the favorite's own values, not those in its strip; the first match wins, and null
// means the suffix was not saved.
const state::kit::ParamValue* LaneSettings::find(std::string_view suffix) const noexcept
{
    for (const state::kit::ParamValue& v : values)
        if (v.suffix == suffix)
            return &v;
    return nullptr;
}

}  // namespace kv6::core::favorites
