/*
 * Converts a lane's settings between live parameters and the stored records of the input-mode
 * family that is not playing. Records are sparse: an entry exists where a value differs from the
 * lane default, so the readers here fall back to that default. An edit passes through modeTarget,
 * which refuses the live family, is fitted to the parameter's range and lands in a mode strip or
 * an articulation record. Reads take the same route, so both sides must agree on what a missing
 * entry means, above all for "art.fit". The last two functions work on live parameters instead:
 * one pushes a synth record out, the other captures a lane.
 */
#include "state/kitload/LaneSettingsRecord.h"

#include "state/kitload/ParkedWrites.h"

#include <algorithm>
#include <cmath>

#include "audio/params/ParamSlots.h"
#include "audio/params/ParamTable.h"

namespace kv6::state {

namespace {

// A string shorter than the prefix compares unequal, because substr stops at the end of s.
bool startsWith(std::string_view s, std::string_view p) noexcept { return s.substr(0, p.size()) == p; }

// Cuts at the first dot and keeps later ones: "x.art.fit" gives "art.fit". The result is a view
// into id, so id must outlive it.
std::string_view suffixOf(std::string_view id) noexcept
{
    const std::size_t dot = id.find('.');
    return dot == std::string_view::npos ? id : id.substr(dot + 1);
}

// The pointer leads into the vector; adding or erasing entries can invalidate it, so callers copy
// the value out before they edit.
const StripValue* findValue(const std::vector<StripValue>& values, std::string_view suffix) noexcept
{
    for (const StripValue& v : values)
        if (v.suffix == suffix)
            return &v;
    return nullptr;
}

bool hasSplit(const std::vector<StripValue>& values) noexcept
{
    return std::any_of(values.begin(), values.end(), [](const StripValue& v) { return startsWith(v.suffix, "split"); });
}

// Ties go to even, as every rounding of the panel view.
int roundEven(float v) noexcept { return static_cast<int>(std::nearbyint(v)); }

// The bounds must lie within 0..255, or the narrowing would change the clamped value.
std::uint8_t clampByte(int v, int lo, int hi) noexcept { return static_cast<std::uint8_t>(std::clamp(v, lo, hi)); }

}  // namespace

// The kind decides which record an edit reaches. Unrecognised suffixes count as mode strip values,
// so a new parameter group lands there unless a prefix is added here.
int modeSuffixKind(std::string_view s) noexcept
{
    if (s.size() <= 3)
        return 1;
    if (startsWith(s, "art.") || startsWith(s, "split"))
        return 2;
    if (s.size() > 6 && (startsWith(s, "stack1.") || startsWith(s, "stack2.")))
        return 3;
    if (startsWith(s, "kit."))
        return 0;
    return 1;
}

float laneSuffixDefault(int lane, std::string_view suffix)
{
    return params::rowDefault(params::findRow(params::laneParamId(lane, suffix)));
}

float artFitDefault(int lane) { return laneSuffixDefault(lane, "art.fit"); }

void setStripValue(std::vector<StripValue>& values, std::string_view suffix, float value, float defaultValue)
{
    kit::setSuffixValue(values, suffix, value, defaultValue);
}

// An absent "art.fit" has two meanings: 0 while split entries exist, the lane default otherwise.
// An edit that adds the first split would therefore silently change the fit, so its effective
// value is worked out before the edit and written down afterwards. With a fit default of 1 and an
// empty record, storing a split also appends "art.fit" 1, and a later read still gives 1.
void setArticulationValue(ModeArticulation& record, std::string_view suffix, std::optional<float> fitDefault,
                          float value, float defaultValue)
{
    if (!fitDefault) {
        setStripValue(record.values, suffix, value, defaultValue);
        return;
    }
    float fit = *fitDefault;
    if (const StripValue* f = findValue(record.values, "art.fit"))
        fit = f->value;
    else if (hasSplit(record.values))
        fit = 0.0f;
    setStripValue(record.values, suffix, value, defaultValue);
    // When the edit is the fit itself, the new value counts. If it equals the default,
    // setStripValue has just removed its entry, and the step below puts it back while splits
    // remain.
    if (suffix == "art.fit")
        fit = value;
    if (hasSplit(record.values) && findValue(record.values, "art.fit") == nullptr)
        record.values.push_back(StripValue{"art.fit", fit});
}

float stripValueOrDefault(const ModeStrip& strip, int lane, std::string_view suffix)
{
    if (const StripValue* v = findValue(strip.values, suffix))
        return v->value;
    return laneSuffixDefault(lane, suffix);
}

// Starts from the template, so whatever the strip or record does not supply keeps the template's
// value, as does the whole half whose pointer is null.
EditPanelLane buildEditPanelLaneFromMode(int lane, const EditPanelLane& templ, const ModeStrip* strip,
                                         const ModeArticulation* articulation)
{
    EditPanelLane out = templ;
    if (strip != nullptr) {
        const auto value = [&](const std::string& suffix) { return stripValueOrDefault(*strip, lane, suffix); };
        // Settled before the layer loop, because the mode chooses how the levels are rounded;
        // without a stored mode the template's applies.
        if (strip->hasRoomMixMode != 0)
            out.roomMixMode = strip->roomMixMode;
        for (int d = 1; d <= 6; ++d) {
            const std::string layer = "layer" + std::to_string(d) + ".";
            EditPanelLayer& l = out.layers[static_cast<std::size_t>(d - 1)];
            const float level = value(layer + "level");
            // Unless the mode is 1, levels become whole percents, with ties to even: 62.5 shows as
            // 62. Mode 1 keeps 62.5 and turns a level that is not finite into 100.
            if (out.roomMixMode != 1)
                l.levelPercent = static_cast<float>(std::clamp(roundEven(level), 0, 100));
            else
                l.levelPercent = std::isfinite(level) ? std::clamp(level, 0.0f, 100.0f) : 100.0f;
            l.mute = value(layer + "mute") >= 0.5f ? 1 : 0;
            l.solo = value(layer + "solo") >= 0.5f ? 1 : 0;
            l.trimDb = value(layer + "trim");
            l.velocityCurve = value(layer + "vcurve");
        }
        out.laneOption = value("curvelink") >= 0.5f ? 1 : 0;
        // Taken from the first layer's curve, so it has to follow the loop that fills the layers.
        out.laneScale = out.layers[0].velocityCurve;
        out.dynLo = clampByte(roundEven(value("dyn.lo")), 0, 127);
        out.dynHi = clampByte(roundEven(value("dyn.hi")), 0, 127);
        // The upper input bound is settled first and is at least 4, which keeps h - 4 from going
        // negative. The lower bound then stays at least 4 below it: 60 and 50 become 46 and 50,
        // while 10 and 2 become 0 and 4.
        const int h = std::clamp(roundEven(value("dyn.inputhi")), 4, 127);
        const int g = roundEven(value("dyn.inputlo"));
        out.dynInputLo = static_cast<std::uint8_t>(g < 0 ? 0 : std::min(g, h - 4));
        out.dynInputHi = static_cast<std::uint8_t>(h);
        if (value("env.on") >= 0.5f) {
            out.envelopeA = value("env.attack");
            out.envelopeB = value("env.hold");
            out.envelopeC = value("env.release");
        } else {
            // A switched-off envelope is shown as -1 in all three fields, whatever times the strip
            // still stores.
            out.envelopeA = out.envelopeB = out.envelopeC = -1.0f;
        }
    }
    if (articulation != nullptr) {
        // The rounded selection is limited to 1..16: 0 gives 1 and 20 gives 16. Without an entry
        // the lane default goes through the same limits.
        const StripValue* sel = findValue(articulation->values, "art.sel");
        const int count = roundEven(sel != nullptr ? sel->value : laneSuffixDefault(lane, "art.sel"));
        out.articulationCount = static_cast<std::uint8_t>(count > 16 ? 16 : (count < 2 ? 1 : count));
        out.zoneArticulation = articulation->zoneArticulation;
        out.ladderWord = articulation->ladderWord;
        out.ladderCuts = articulation->ladderCuts;
        out.ladderOrder = articulation->ladderOrder;
    }
    return out;
}

// The first mode that is not negative decides alone. With applied -1 and restore 1 the answer is
// false, even if the parameter already reads 2.
bool kitModeActive(std::int32_t appliedMode, std::int32_t restoreMode, const std::atomic<float>* inputModeParam) noexcept
{
    if (appliedMode >= 0)
        return appliedMode == 2;
    if (restoreMode >= 0)
        return restoreMode == 2;
    return inputModeParam == nullptr || inputModeParam->load() >= 1.5f;
}

namespace {

// A resolved edit: row indexes the parameter table, lane is that row's slot, and kind comes from
// modeSuffixKind.
struct ModeTarget {
    int row = -1;
    int lane = -1;
    int kind = 1;
    std::string suffix;
};

// Steps shared by store and read: a table row of a lane, a family 0 or 1 that
// is not live. Empty when the edit does not apply.
std::optional<ModeTarget> modeTarget(const ModeParameterContext& c, int family, const std::string& id)
{
    const int row = params::findRow(id);
    if (row < 0 || (family != 0 && family != 1))
        return std::nullopt;
    const params::ParamSpec& spec = params::paramTable()[static_cast<std::size_t>(row)];
    // Rows with a negative slot belong to no lane, so no record could hold them.
    if (spec.slot < 0)
        return std::nullopt;
    // Family 1 is refused while Kit is active and family 0 while it is not, since the live
    // family's values are in the parameters, not in these records.
    if ((family == 1) == c.kitModeActive)
        return std::nullopt;
    ModeTarget t;
    t.row = row;
    t.lane = spec.slot;
    t.suffix = std::string(suffixOf(id));
    t.kind = modeSuffixKind(t.suffix);
    return t;
}

// The single-lane family has one strip, which belongs to singleLane; for other lanes the result is
// null. The lane indexes an array unchecked, so callers reject lanes outside 0..5 first.
ModeStrip* stripFor(ModeParameterContext& c, int family, int lane)
{
    if (family == 1)
        return &c.strips.kitStrips[static_cast<std::size_t>(lane)];
    return lane == c.singleLane ? &c.strips.singleStrip : nullptr;
}

// Unlike the strips, both families keep an articulation record per lane, so a family 0 edit can
// reach lanes other than singleLane here.
ModeArticulation& articulationFor(ModeParameterContext& c, int family, int lane)
{
    return family == 1 ? c.stacks.kitArticulation[static_cast<std::size_t>(lane)]
                       : c.stacks.singleArticulation[static_cast<std::size_t>(lane)];
}

// Falls back to the table's limits when there is no parameter state or it does not know the id;
// that path clamps but does not snap to steps.
float fitToRange(const ModeParameterContext& c, int row, const std::string& id, float value)
{
    if (c.parameters != nullptr)
        if (auto* p = c.parameters->getParameter(juce::String::fromUTF8(id.c_str()))) {
            // The range's own snapping, else its interval, then its limits.
            return p->getNormalisableRange().snapToLegalValue(value);
        }
    const params::ParamSpec& spec = params::paramTable()[static_cast<std::size_t>(row)];
    return std::clamp(value, spec.minValue, spec.maxValue);
}

}  // namespace

// Applicability is tested before the value, so NaN for an id that does not apply returns 1, not 2.
// The early returns and "kit." suffixes log nothing.
int storeModeParameter(ModeParameterContext& c, int family, const std::string& id, float value)
{
    const std::optional<ModeTarget> t = modeTarget(c, family, id);
    if (!t)
        return 1;
    if (!std::isfinite(value))
        return 2;
    value = fitToRange(c, t->row, id, value);
    // The cast turns a negative lane into a huge number, so one comparison rejects both sides
    // before the lane is used as an index.
    if (static_cast<unsigned>(t->lane) > 5u)
        return 1;
    // Stays 2 unless a present record takes the value, which is how missing records and stack
    // suffixes come out as failures.
    int result = 2;
    switch (t->kind) {
    case 1:
        if (ModeStrip* strip = stripFor(c, family, t->lane); strip != nullptr && strip->present != 0) {
            setStripValue(strip->values, t->suffix, value, laneSuffixDefault(t->lane, t->suffix));
            result = 0;
        }
        break;
    case 2: {
        ModeArticulation& record = articulationFor(c, family, t->lane);
        if (record.present != 0) {
            // Left empty when the table has no "art.fit" row for the lane; the record then gets no
            // explicit fit entry beside its splits.
            std::optional<float> fit;
            if (params::findRow(params::laneParamId(t->lane, "art.fit")) >= 0)
                fit = artFitDefault(t->lane);
            setArticulationValue(record, t->suffix, fit, value, laneSuffixDefault(t->lane, t->suffix));
            result = 0;
        }
        break;
    }
    case 3:
        break;
    default:
        return 1;
    }
    // The last two values are a stored count and a failed count: 1, 0 after success and 0, 1 after
    // a failure.
    if (c.log)
        c.log(0x0136, {family, 1, t->lane, result == 0 ? 1 : 0, result == 0 ? 0 : 1});
    return result;
}

std::optional<float> readModeParameter(const ModeParameterContext& c, int family, const std::string& id)
{
    const std::optional<ModeTarget> t = modeTarget(c, family, id);
    if (!t || static_cast<unsigned>(t->lane) > 5u)
        return std::nullopt;
    auto& mc = const_cast<ModeParameterContext&>(c);  // lookups only
    if (t->kind == 1) {
        const ModeStrip* strip = stripFor(mc, family, t->lane);
        if (strip == nullptr || strip->present == 0)
            return std::nullopt;
        return stripValueOrDefault(*strip, t->lane, t->suffix);
    }
    if (t->kind == 2) {
        const ModeArticulation& record = articulationFor(mc, family, t->lane);
        if (record.present == 0)
            return std::nullopt;
        if (const StripValue* v = findValue(record.values, t->suffix))
            return v->value;
        // Must match the rule in setArticulationValue: with splits and no explicit entry the fit
        // reads 0, not the lane default.
        if (t->suffix == "art.fit")
            return hasSplit(record.values) ? 0.0f : artFitDefault(t->lane);
        return laneSuffixDefault(t->lane, t->suffix);
    }
    return std::nullopt;
}

void writeLaneSynthState(juce::AudioProcessorValueTreeState& parameters, int lane, const LaneSynthState& s,
                         kit::QuietParameterScope* scope)
{
    if (static_cast<unsigned>(lane) > 5u)
        return;
    // Builds the full id from the lane and field name, and hands the caller's scope to each write.
    const auto set = [&](const char* field, float value) {
        const std::string id = params::laneParamId(lane, std::string("synth.") + field);
        kit::setParameterIfChanged(parameters, juce::String::fromUTF8(id.c_str()), value, scope);
    };
    const auto flag = [](std::uint8_t b) { return b != 0 ? 1.0f : 0.0f; };
    set("wave", s.wave);
    set("freq", s.freq);
    set("drop", s.drop);
    set("decay", s.decay);
    set("noise", s.noise);
    set("noisef", s.noisef);
    set("cutoff", s.cutoff);
    set("reso", s.reso);
    set("drive", s.drive);
    set("sweep", s.sweep);
    set("pitchenv", s.pitchenv);
    set("pitchtime", s.pitchtime);
    set("click", s.click);
    set("clicktone", s.clicktone);
    set("noisemode", s.noisemode);
    set("noisedecay", s.noisedecay);
    set("attack", s.attack);
    set("vellevel", s.vellevel);
    set("velcutoff", s.velcutoff);
    set("velpitch", s.velpitch);
    set("veldecay", s.veldecay);
    set("humanize", s.humanize);
    set("polarity", flag(s.polarity));
    set("offset", s.offset);
    set("duck", s.duck);
    set("fmode", s.fmode);
    set("osc2", s.osc2);
    set("osc2ratio", s.osc2ratio);
    set("velmin", s.velmin);
    set("velmax", s.velmax);
    set("noisewidth", s.noisewidth);
    set("morphon", flag(s.morphon));
    set("morphhue", s.morphhue);
    set("morphvariation", s.morphvariation);
}

// Walks the whole parameter table, so the values come out in table order, under suffixes without
// the lane part.
core::favorites::LaneSettings captureLaneSettings(int lane, kit::LaneParamContext& c)
{
    core::favorites::LaneSettings out;
    if (static_cast<unsigned>(lane) > 5u)
        return out;
    for (const params::ParamSpec& row : params::paramTable()) {
        if (row.slot != lane)
            continue;
        const std::string_view suffix = suffixOf(row.id);
        if (!kit::isKitOwnedParameter(suffix))
            continue;
        out.values.push_back(kit::ParamValue{std::string(suffix), kit::currentParameterValue(c.state, row.id)});
    }
    out.strip = kit::captureArticulationStrip(lane, c);
    // With the fit on, the split points are left out along with the fit entry itself; a fit of
    // 0.3, or none, keeps them all. The fit pointer leads into the vector being erased from, so it
    // is not used after this block.
    const kit::ParamValue* fit = out.strip.find("art.fit");
    if (fit != nullptr && fit->value >= 0.5f) {
        auto& v = out.strip.values;
        v.erase(std::remove_if(v.begin(), v.end(),
                               [](const kit::ParamValue& p) { return p.suffix == "art.fit" || startsWith(p.suffix, "split"); }),
                v.end());
    }
    return out;
}

}  // namespace kv6::state
