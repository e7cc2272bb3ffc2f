/*
 * Builds the parameter table from compact constant lists and answers lookups by id and by row.
 * Table's constructor expands the lane list once per lane, then appends the globals, and add()
 * gives each new row the next index, so the order of the lists is the row numbering that other
 * code relies on. table() creates the one instance on first use; paramTable(), findRow() and
 * rowDefault() read from it and change nothing. Inserting or moving a list entry renumbers the
 * rows behind it, and the number of rows added has to stay exactly kParamCount.
 */
#include "audio/params/ParamTable.h"

#include <string>
#include <vector>

namespace kv6::params {
namespace {

using K = ParamKind;
constexpr K F = K::Float;
constexpr K B = K::Bool;
constexpr K C = K::Choice;

// One field of a lane row or of a numbered family ("stack1.level" ...).
struct Field {
    // Last part of the id: it follows the lane word and, in a family, the number as well. In a
    // FixedRow it is the whole id.
    const char* suffix;
    const char* name;
    K kind;
    float minValue;
    float maxValue;
    float defaultValue;
    const char* unit;
    int versionHint;
};

// A family of numbered rows: each number in turn with all its fields.
struct Family {
    const char* idPrefix;    // "stack" -> "stack1.level"
    const char* namePrefix;  // "Stack" -> "Stack 1 Level"
    int count;
    // A bare pointer carries no length, so fieldCount must match the array it points to.
    const Field* fields;
    int fieldCount;
    bool eqBands;  // defaults follow the EQ band table
    bool postEq;   // the four rows of the classic three-band EQ are absent
};

// A position of the lane list: a plain row or a family.
struct LaneItem {
    // Left empty when family is set.
    Field row;
    // Null marks a plain row; addLaneBlock branches on this.
    const Family* family;
};

constexpr Field kStackFields[] = {
    {"level", "Level", F, 0, 100, 100, "%", 3},
    {"lo", "Vel Lo", F, 0, 127, 0, "", 3},
    {"hi", "Vel Hi", F, 0, 127, 127, "", 3},
};
constexpr Field kLayerFields[] = {
    {"level", "Level", F, 0, 100, 100, "%", 3},
    {"mute", "Mute", B, 0, 1, 0, "", 3},
    {"solo", "Solo", B, 0, 1, 0, "", 3},
    {"trim", "Trim", F, -40, 6, 0, "dB", 3},
    {"vcurve", "Velocity Curve", F, 0.25f, 4, 1, "", 3},
};
// Band defaults come from eqBandDefault(); the value here is unused.
constexpr Field kEqFields[] = {
    {"on", "On", B, 0, 1, 0, "", 3},
    {"type", "Type", C, 0, 5, 0, "", 3},
    {"freq", "Freq", F, 20, 20000, 0, "Hz", 3},
    {"gain", "Gain", F, -12, 12, 0, "dB", 3},
    {"q", "Q", F, 0.1f, 20, 0, "", 3},
};

// Expands to 2 x 3 = 6 rows in each lane.
constexpr Family kStacks{"stack", "Stack", 2, kStackFields, 3, false, false};
constexpr Family kLayers{"layer", "Layer", 6, kLayerFields, 5, false, false};
constexpr Family kPreEq{"eq.pre.b", "Pre EQ Band", 8, kEqFields, 5, true, false};
// Shares its fields with the pre EQ but yields 36 rows instead of 40, as absentPostRow() drops
// four.
constexpr Family kPostEq{"eq.post.b", "Post EQ Band", 8, kEqFields, 5, true, true};

// Arguments are suffix, name, kind, minimum, maximum, default, unit and version hint. The null
// family makes the item a plain row.
constexpr LaneItem row(const char* s, const char* n, K k, float lo, float hi, float d, const char* u, int v)
{
    return LaneItem{Field{s, n, k, lo, hi, d, u, v}, nullptr};
}
// Keeps the address of the family, so the argument must have static storage, as the four constants
// above do.
constexpr LaneItem fam(const Family& f) { return LaneItem{Field{}, &f}; }

// The lane list, positions 0 to 201, in order.
constexpr LaneItem kLaneList[] = {
    row("blend", "Blend", F, 0, 100, 100, "%", 1),
    row("pitch", "Pitch", F, -12, 12, 0, "st", 1),
    row("speed", "Speed", F, -12, 12, 0, "%", 6),
    row("pitchlock", "Pitch Lock", B, 0, 1, 0, "", 6),
    row("tracking", "Tracking", F, 0, 100, 100, "%", 1),
    row("gate.thresh", "Gate Threshold", F, -96, 0, -48, "dB", 1),
    row("gate.attack", "Gate Attack", F, 0, 100, 0.3f, "ms", 1),
    row("gate.hold", "Gate Hold", F, 0, 1000, 80, "ms", 1),
    row("gate.release", "Gate Release", F, 0, 4000, 140, "ms", 1),
    row("eq.low", "EQ Low", F, -12, 12, 0, "dB", 1),
    row("eq.mid", "EQ Mid", F, -12, 12, 0, "dB", 1),
    row("eq.freq", "EQ Freq", F, 200, 5000, 800, "Hz", 1),
    row("eq.high", "EQ High", F, -12, 12, 0, "dB", 1),
    row("shaper.attack", "Shaper Attack", F, -100, 100, 0, "", 1),
    row("shaper.sustain", "Shaper Sustain", F, -100, 100, 0, "", 1),
    row("verb.size", "Reverb Size", F, 0, 100, 50, "%", 1),
    row("verb.predelay", "Reverb Pre-Delay", F, 0, 120, 0, "ms", 1),
    row("verb.mix", "Reverb Mix", F, 0, 100, 25, "%", 1),
    row("synth.level", "Synth Mix", F, 0, 100, 50, "%", 1),
    row("synth.morph", "Synth Morph", F, 0, 100, 0, "%", 1),
    row("pan", "Pan", F, -50, 50, 0, "", 1),
    row("level", "Level", F, -60, 6, 0, "dB", 1),
    row("mute", "Mute", B, 0, 1, 0, "", 1),
    row("solo", "Solo", B, 0, 1, 0, "", 1),
    row("gate.on", "Gate On", B, 0, 1, 0, "", 1),
    row("eq.on", "EQ On", B, 0, 1, 0, "", 1),
    row("shaper.on", "Shaper On", B, 0, 1, 0, "", 1),
    row("verb.on", "Reverb On", B, 0, 1, 0, "", 1),
    row("synth.on", "Synth On", B, 0, 1, 0, "", 1),
    row("hand", "Hand Switching", B, 0, 1, 1, "", 1),
    row("rr", "Round Robin", B, 0, 1, 1, "", 1),
    row("stealth", "Stealth", B, 0, 1, 0, "", 1),
    row("midi.veloff", "MIDI Velocity Offset", F, -50, 50, 0, "", 2),
    row("art.sel", "Articulation", F, 1, 16, 1, "", 3),
    fam(kStacks),
    fam(kLayers),
    row("curvelink", "Curve Link", B, 0, 1, 0, "", 3),
    row("dyn.lo", "Dynamics Window Lo", F, 0, 127, 0, "", 3),
    row("dyn.hi", "Dynamics Window Hi", F, 0, 127, 127, "", 3),
    row("dyn.inputlo", "Dynamics Input Low", F, 0, 127, 0, "", 9),
    row("dyn.inputhi", "Dynamics Input High", F, 0, 127, 127, "", 9),
    row("env.on", "Envelope On", B, 0, 1, 0, "", 3),
    row("env.attack", "Envelope Attack", F, 0, 1000, 0, "ms", 3),
    row("env.hold", "Envelope Hold", F, 0, 10000, 0, "ms", 3),
    row("env.release", "Envelope Release", F, 1, 10000, 200, "ms", 3),
    row("det.floor", "Detection Floor Override", F, -1, 1, -1, "", 3),
    row("det.detail", "Detection Detail Override", F, -1, 1, -1, "", 3),
    row("det.retrigger", "Detection Retrigger Override", F, -1, 400, -1, "ms", 3),
    row("det.gauge", "Level Match", C, 0, 1, 0, "", 8),
    row("align.mode", "Alignment", C, 0, 1, 0, "", 10),
    row("kit.threshold", "Kit Threshold", F, -96, 0, -96, "dB", 11),
    row("kit.detail", "Kit Detail", F, 0, 100, 100, "%", 11),
    row("preeq.on", "Pre EQ On", B, 0, 1, 0, "", 3),
    row("preshaper.on", "Pre Shaper On", B, 0, 1, 0, "", 3),
    row("preshaper.attack", "Pre Shaper Attack", F, -100, 100, 0, "", 3),
    row("preshaper.sustain", "Pre Shaper Sustain", F, -100, 100, 0, "", 3),
    fam(kPreEq),
    fam(kPostEq),
    row("phase", "Phase Flip", B, 0, 1, 0, "", 3),
    row("synth.wave", "Synth Wave", C, 0, 6, 2, "", 3),
    row("synth.freq", "Synth Freq", F, 10, 2000, 174, "Hz", 3),
    row("synth.drop", "Synth Drop", F, 0, 100, 20, "%", 3),
    row("synth.decay", "Synth Decay", F, 2, 500, 180, "ms", 3),
    row("synth.noise", "Synth Noise", F, 0, 100, 34, "%", 3),
    row("synth.noisef", "Synth Noise Filter", F, 100, 18000, 3500, "Hz", 3),
    row("synth.cutoff", "Synth Cutoff", F, 150, 18000, 3800, "Hz", 3),
    row("synth.reso", "Synth Resonance", F, 0, 100, 15, "%", 3),
    row("synth.drive", "Synth Drive", F, 0, 12, 1.5f, "dB", 3),
    row("synth.sweep", "Synth Sweep", F, 0, 100, 25, "%", 3),
    row("synth.morphon", "Synth Morph On", B, 0, 1, 0, "", 3),
    row("synth.morphhue", "Synth Morph Hue", F, 0, 1, 0.35f, "", 3),
    row("synth.morphvariation", "Synth Morph Variation", F, 1, 8, 1, "", 3),
    row("synth.pitchenv", "Synth Pitch Env Depth", F, -48, 48, 0, "st", 4),
    row("synth.pitchtime", "Synth Pitch Env Time", F, 20, 500, 60, "ms", 4),
    row("synth.click", "Synth Click", F, 0, 100, 0, "%", 4),
    row("synth.clicktone", "Synth Click Tone", F, -100, 100, 0, "", 4),
    row("synth.noisemode", "Synth Noise Mode", C, 0, 2, 2, "", 4),
    row("synth.noisedecay", "Synth Noise Decay", F, 0, 500, 0, "ms", 4),
    row("synth.attack", "Synth Attack", F, 0, 30, 1, "ms", 4),
    row("synth.vellevel", "Synth Velocity to Level", F, 0, 200, 100, "%", 4),
    row("synth.velcutoff", "Synth Velocity to Cutoff", F, 0, 200, 0, "%", 4),
    row("synth.velpitch", "Synth Velocity to Pitch Env", F, 0, 200, 0, "%", 4),
    row("synth.veldecay", "Synth Velocity to Decay", F, 0, 200, 0, "%", 4),
    row("synth.humanize", "Synth Humanize", F, 0, 100, 0, "%", 4),
    row("synth.polarity", "Synth Polarity Flip", B, 0, 1, 0, "", 4),
    row("synth.offset", "Synth Offset", F, -50, 50, 0, "ms", 4),
    row("synth.duck", "Synth Attack Duck", F, 0, 30, 0, "ms", 4),
    row("synth.solo", "Synth Solo", B, 0, 1, 0, "", 4),
    row("synth.fmode", "Synth Filter Mode", C, 0, 2, 0, "", 4),
    row("synth.osc2", "Synth Osc 2 Level", F, 0, 100, 0, "%", 5),
    row("synth.osc2ratio", "Synth Osc 2 Ratio", C, 0, 4, 0, "", 5),
    row("synth.velmin", "Synth Velocity Range Min", F, 0, 100, 0, "%", 5),
    row("synth.velmax", "Synth Velocity Range Max", F, 0, 100, 100, "%", 5),
    row("synth.noisewidth", "Synth Noise Width", F, 0, 100, 100, "%", 5),
};

// A global or lane-only row: the same fields plus the slot.
struct FixedRow {
    // The suffix holds the complete id here; addFixed() puts no lane word in front.
    Field f;
    // Lane the row belongs to although its id is not built from a lane block: 2 for the hi-hat
    // rows, 3 for the toms rows, -1 for a true global.
    int slot;
};

// Rows 1212 to 1226.
constexpr FixedRow kGlobalsA[] = {
    {{"master.level", "Master Level", F, -60, 6, 0, "dB", 1}, -1},
    {{"master.xfade", "Kolvaren-Plugin Crossfade", F, 0, 100, 0, "%", 1}, -1},
    {{"input.mode", "Input Mode", C, 0, 2, 1, "", 1}, -1},
    {{"original", "Original", B, 0, 1, 0, "", 1}, -1},
    {{"input.midiTrigger", "Trigger from MIDI", B, 0, 1, 0, "", 2}, -1},
    {{"input.midiChannel", "MIDI Channel", C, 0, 16, 0, "", 2}, -1},
    {{"master.plugin.on", "Plugin Hosting On", B, 0, 1, 0, "", 2}, -1},
    {{"hat.art.auto", "Hi-Hat Auto Articulation", B, 0, 1, 1, "", 3}, 2},
    {{"hat.split1", "Hi-Hat Split 1", F, 0, 1, 0.465f, "", 3}, 2},
    {{"hat.split2", "Hi-Hat Split 2", F, 0, 1, 0.798f, "", 3}, 2},
    {{"toms.art.auto", "Toms Auto Articulation", B, 0, 1, 1, "", 3}, 3},
    {{"toms.split1", "Toms Split 1", F, 60, 340, 115, "Hz", 3}, 3},
    {{"toms.split2", "Toms Split 2", F, 60, 340, 155, "Hz", 3}, 3},
    {{"toms.split3", "Toms Split 3", F, 60, 340, 210, "Hz", 3}, 3},
    {{"toms.art.fit", "Toms Fit To Song", B, 0, 1, 1, "", 12}, 3},
    {{"midi.hatcc.on", "Hi-Hat Openness CC", B, 0, 1, 1, "", 3}, -1},
};
// Rows 1244 to 1253 (after the sixteen plug-in mix rows).
constexpr FixedRow kGlobalsB[] = {
    {{"global.handtiming", "Hand Timing", F, 0, 1000, 670, "ms", 3}, -1},
    {{"global.stealth.level", "Stealth Response", F, 0, 1, 0.030517f, "", 3}, -1},
    {{"global.stealth.fade", "Stealth Crossfade", F, 0.1f, 45, 34.0136f, "ms", 3}, -1},
    {{"global.autohh.threshold", "Auto Hi-Hat Threshold", F, 0.01f, 1, 0.15f, "", 3}, -1},
    {{"global.autohh.choke", "Auto Hi-Hat Choke", F, 0, 1, 0, "", 3}, -1},
    {{"global.resamplerquality", "Resampling Quality", F, 0, 1, 0, "", 6}, -1},
    {{"duck.mode", "Ducking Mode", C, 0, 2, 0, "", 3}, -1},
    {{"duck.group", "Ducking Group", C, 0, 3, 0, "", 3}, -1},
    {{"duck.level", "Ducking Level", F, -60, 0, -12, "dB", 3}, -1},
    {{"bleed.mode", "Bleed Mode", C, 0, 2, 0, "", 3}, -1},
};

// EQ band defaults (pre and post alike): on, type, freq, q per band; gain 0.
float eqBandDefault(const char* field, int band)
{
    // Copied into a string so that == compares the characters; on two const char pointers it would
    // compare addresses.
    const std::string f(field);
    // Bands count from 1, so 1 to 3 start switched on and 4 to 8 start off.
    const bool classic = band <= 3;
    if (f == "on")
        return classic ? 1.0f : 0.0f;
    // Item indexes of the type choice: 1 for band 1, 2 for band 3 and 0 for the other bands.
    if (f == "type")
        return band == 1 ? 1.0f : band == 3 ? 2.0f : 0.0f;
    // Band 2 starts at 800 Hz, the same default as the eq.freq row that stands in for the post
    // band's missing freq row.
    if (f == "freq")
        return band == 1 ? 100.0f : band == 2 ? 800.0f : band == 3 ? 8000.0f : 1000.0f;
    if (f == "q")
        return (band == 1 || band == 3) ? 0.70710677f : 0.9f;
    // Reached for gain, which is flat in all eight bands.
    return 0.0f;
}

bool absentPostRow(int band, const char* field)
{
    const std::string f(field);
    // Bands 1 and 3 lose just their gain, since eq.low and eq.high have no frequency row of their
    // own. Band 2 loses gain and freq to eq.mid and eq.freq.
    return (band == 1 && f == "gain") || (band == 2 && (f == "freq" || f == "gain")) || (band == 3 && f == "gain");
}

// Owner of the rows and of the text they point to; filled completely by its constructor and handed
// out as const by table().
struct Table {
    std::vector<std::string> text;  // owns every id and name; reserved, so pointers stay put
    std::array<ParamSpec, kParamCount> rows{};
    // Index of the next free row; equals kParamCount once the constructor is done.
    int count = 0;

    // Returns a pointer into the stored string. A short string may keep its characters inside the
    // string object itself, so if the vector grew and moved its elements, pointers returned
    // earlier would dangle. The reserve in the constructor prevents that.
    const char* keep(std::string s)
    {
        text.push_back(std::move(s));
        return text.back().c_str();
    }

    // Appends one row. The default is a separate argument because EQ bands take theirs from
    // eqBandDefault() and not from the field.
    void add(std::string id, std::string name, int slot, const Field& f, float def)
    {
        // at() throws if the lists yield more than kParamCount rows. With fewer, the last rows
        // would keep a null id, which findRow() cannot compare.
        ParamSpec& r = rows.at(static_cast<std::size_t>(count++));
        r.id = keep(std::move(id));
        r.name = keep(std::move(name));
        r.slot = slot;
        r.minValue = f.minValue;
        r.maxValue = f.maxValue;
        r.defaultValue = def;
        // Units are string literals, so the pointer can be copied without keep().
        r.unit = f.unit;
        r.kind = f.kind;
        r.versionHint = f.versionHint;
    }

    // Adds the 202 rows of one lane. Lane n therefore starts at row n * 202, for example 404 for
    // the hat, and a setting has the same offset in every lane.
    void addLaneBlock(int lane)
    {
        const std::string word = kLaneIds[static_cast<std::size_t>(lane)];
        const std::string display = kLaneNames[static_cast<std::size_t>(lane)];
        for (const LaneItem& item : kLaneList) {
            if (item.family == nullptr) {
                add(word + "." + item.row.suffix, display + " " + item.row.name, lane, item.row, item.row.defaultValue);
                continue;
            }
            const Family& fm = *item.family;
            // Number outside, field inside: stack1.level, stack1.lo, stack1.hi, then stack2.level.
            // The slot layout groups stacks and layers by field instead, so a slot number cannot
            // be used as a row offset.
            for (int n = 1; n <= fm.count; ++n) {
                for (int k = 0; k < fm.fieldCount; ++k) {
                    const Field& f = fm.fields[k];
                    // A skipped row leaves no gap: eq.post.b1.q comes directly after
                    // eq.post.b1.freq.
                    if (fm.postEq && absentPostRow(n, f.suffix))
                        continue;
                    const std::string num = std::to_string(n);
                    // For lane 1, stack 2 and field lo this gives the id "snare.stack2.lo", the
                    // name "Snare Stack 2 Vel Lo" and row 202 + 34 + 3 + 1 = 240.
                    add(word + "." + fm.idPrefix + num + "." + f.suffix,
                        display + " " + fm.namePrefix + " " + num + " " + f.name, lane, f,
                        fm.eqBands ? eqBandDefault(f.suffix, n) : f.defaultValue);
                }
            }
        }
    }

    void addFixed(const FixedRow& r) { add(r.f.suffix, r.f.name, r.slot, r.f, r.f.defaultValue); }

    Table()
    {
        // Two strings per row, id and name, so 2508 in total. This must come before the first
        // add(), or the vector could reallocate under pointers already stored.
        text.reserve(2 * kParamCount);
        // The lane blocks fill rows 0 to 1211, and the globals start right behind them.
        for (int lane = 0; lane < kLaneCount; ++lane)
            addLaneBlock(lane);
        for (const FixedRow& r : kGlobalsA)
            addFixed(r);
        // Supplies range, unit and version hint for the sixteen mix rows; their id and name are
        // built in the loop, so both stay empty here.
        const Field mix{"", "", F, 0, 127, 64, "", 3};
        // The loop ends at row 1243, which puts the first row of kGlobalsB at 1244.
        for (int n = 1; n <= 16; ++n)
            add("pmix.ch" + std::to_string(n) + ".gain", "Plugin Mix Ch " + std::to_string(n), -1, mix, 64);
        for (const FixedRow& r : kGlobalsB)
            addFixed(r);
    }
};

const Table& table()
{
    static const Table* t = new Table();  // never freed: readers may run during static destruction
    return *t;
}

}  // namespace

// The span has a fixed extent, so its length is part of the type. It refers to the table that is
// never freed and may be kept.
std::span<const ParamSpec, kParamCount> paramTable()
{
    return std::span<const ParamSpec, kParamCount>(table().rows);
}

// Linear scan of up to 1254 ids, with the first match winning. That cost is why repeated readers
// should resolve a row once and keep it, as the slot cache does.
int findRow(std::string_view id)
{
    const auto rows = paramTable();
    for (int r = 0; r < kParamCount; ++r) {
        const char* s = rows[static_cast<std::size_t>(r)].id;
        // The comparison includes the length, so "kick.eq" does not match "kick.eq.low".
        if (std::string_view(s) == id)
            return r;
    }
    return -1;
}

float rowDefault(int row)
{
    // Accepts the -1 of a failed findRow(), so the two calls can be chained without a check
    // between them.
    if (row < 0 || row >= kParamCount)
        return 0.0f;
    return paramTable()[static_cast<std::size_t>(row)].defaultValue;
}

}  // namespace kv6::params
