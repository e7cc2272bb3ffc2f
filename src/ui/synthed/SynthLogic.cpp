/*
 * Supplies the synth editor's data and arithmetic: parameter ids, ranges, knob specs, factory
 * recipes, geometry and value texts. Nothing here keeps changing state; the tables are constants,
 * some built on first use, so the functions can be called in any order. Recipe rows become full
 * records once, and both applying and recognising a recipe go through withMorphOf so that the
 * user's morph settings stay out of it. Knobs reach the record by two routes: a field id resolved
 * by one shared switch, or a table and row pair that also converts between kHz and Hz.
 */
#include "ui/synthed/SynthLogic.h"

#include "state/SameState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::synthed {

namespace {

// The lane number indexes both this array and kLaneNames, so their order must agree, and the
// clamps to 0..5 below rely on six entries. These texts are the prefixes of the parameter ids, so
// changing one changes every id built for that lane.
const char* const kLaneIdsText[] = {"kick", "snare", "hat", "toms", "ride", "crash"};
const char* const kLaneNames[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};

// The format must take exactly one double. snprintf cuts a longer result to 63 characters instead
// of overrunning the buffer.
std::string printf1(const char* format, double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// Halves away from zero, as the texts round; a value outside int's range is clamped
// first so the conversion is defined.
long long roundAway(double v)
{
    // std::clamp passes NaN straight through, and converting NaN to an integer is undefined, so
    // NaN and both infinities become 0 here.
    if (!std::isfinite(v))
        return 0;
    return static_cast<long long>(std::round(std::clamp(v, -1.0e15, 1.0e15)));
}

}  // namespace

// Lane 2 with "synth.freq" gives "hat.synth.freq". A lane out of range is clamped and not
// rejected: -1 yields a kick id and 9 a crash id.
std::string laneParamId(int lane, std::string_view name)
{
    std::string id = kLaneIdsText[std::clamp(lane, 0, 5)];
    id += '.';
    id += name;
    return id;
}

// Replaces only NaN and infinity, each by that field's own default from a fresh LaneSynthState; a
// finite value outside its range passes unchanged. Integer fields need no entry. A float field
// added to the record has to be listed here as well, or a NaN in it reaches setRecord.
state::LaneSynthState finiteSynthRecord(const state::LaneSynthState& in)
{
    const state::LaneSynthState d{};
    state::LaneSynthState r = in;
    auto fix = [](float& v, float def) {
        if (!std::isfinite(v))
            v = def;
    };
    fix(r.freq, d.freq), fix(r.drop, d.drop), fix(r.decay, d.decay), fix(r.noise, d.noise);
    fix(r.noisef, d.noisef), fix(r.cutoff, d.cutoff), fix(r.reso, d.reso), fix(r.drive, d.drive);
    fix(r.sweep, d.sweep), fix(r.morphhue, d.morphhue), fix(r.pitchenv, d.pitchenv), fix(r.pitchtime, d.pitchtime);
    fix(r.click, d.click), fix(r.clicktone, d.clicktone), fix(r.noisedecay, d.noisedecay), fix(r.attack, d.attack);
    fix(r.vellevel, d.vellevel), fix(r.velcutoff, d.velcutoff), fix(r.velpitch, d.velpitch);
    fix(r.veldecay, d.veldecay), fix(r.humanize, d.humanize), fix(r.offset, d.offset), fix(r.duck, d.duck);
    fix(r.osc2, d.osc2), fix(r.velmin, d.velmin), fix(r.velmax, d.velmax), fix(r.noisewidth, d.noisewidth);
    return r;
}

const char* laneDisplayName(int lane) { return kLaneNames[std::clamp(lane, 0, 5)]; }

// Lanes occupy six consecutive indices from 16: lane 3 gives 19, and anything above 5 stays at 21.
// A negative lane shares 16 with lane 0.
int laneColourIndex(int lane) { return lane < 0 ? 16 : 16 + std::min(lane, 5); }

// Each row holds name, minimum, maximum and default in the units of the record, so noisef and
// cutoff are in Hz here while their knobs work in kHz. The limits and defaults repeat those of the
// knob tables below, and a change has to be made in both places. The returned span stays valid
// because the rows are static.
std::span<const SynthFieldRow> synthFieldRows()
{
    static const SynthFieldRow rows[] = {
        {"wave", 0, 6, 2},          {"freq", 10, 2000, 174},     {"drop", 0, 100, 20},
        {"decay", 2, 500, 180},     {"noise", 0, 100, 34},       {"noisef", 100, 18000, 3500},
        {"cutoff", 150, 18000, 3800}, {"reso", 0, 100, 15},      {"drive", 0, 12, 1.5f},
        {"sweep", 0, 100, 25},      {"morphon", 0, 1, 0},        {"morphhue", 0, 1, 0.35f},
        {"morphvariation", 1, 8, 1}, {"pitchenv", -48, 48, 0},   {"pitchtime", 20, 500, 60},
        {"click", 0, 100, 0},       {"clicktone", -100, 100, 0}, {"noisemode", 0, 2, 2},
        {"noisedecay", 0, 500, 0},  {"attack", 0, 30, 1},        {"vellevel", 0, 200, 100},
        {"velcutoff", 0, 200, 0},   {"velpitch", 0, 200, 0},     {"veldecay", 0, 200, 0},
        {"humanize", 0, 100, 0},    {"polarity", 0, 1, 0},       {"offset", -50, 50, 0},
        {"duck", 0, 30, 0},         {"fmode", 0, 2, 0},          {"osc2", 0, 100, 0},
        {"osc2ratio", 0, 4, 0},     {"velmin", 0, 100, 0},       {"velmax", 0, 100, 100},
        {"noisewidth", 0, 100, 100},
    };
    return rows;
}

namespace logic {

namespace {
// The one mapping from field id to record member, shared by reading and writing so that the two
// cannot disagree. The case labels are the ids used in the record knob tables, not the members of
// the same name. An id without a case gives nullptr, which reads as 0 and turns a write into a
// no-op.
float* fieldPointer(state::LaneSynthState& r, int field)
{
    switch (field) {
    case pitchenv: return &r.pitchenv;
    case pitchtime: return &r.pitchtime;
    case attack: return &r.attack;
    case click: return &r.click;
    case clicktone: return &r.clicktone;
    case noisedecay: return &r.noisedecay;
    case velcutoff: return &r.velcutoff;
    case vellevel: return &r.vellevel;
    case velpitch: return &r.velpitch;
    case veldecay: return &r.veldecay;
    case humanize: return &r.humanize;
    case offset: return &r.offset;
    case duck: return &r.duck;
    case osc2: return &r.osc2;
    case noisewidth: return &r.noisewidth;
    case velmin: return &r.velmin;
    case velmax: return &r.velmax;
    default: return nullptr;
    }
}
}  // namespace

float readRecordField(const state::LaneSynthState& r, int field)
{
    // The cast only lets the reader share fieldPointer with the writer; nothing is stored through
    // the pointer, so the caller's record stays untouched.
    const float* p = fieldPointer(const_cast<state::LaneSynthState&>(r), field);
    return p != nullptr ? *p : 0.0f;
}

void writeRecordField(state::LaneSynthState& r, int field, float value)
{
    if (float* p = fieldPointer(r, field))
        *p = value;
}

// The row order is a contract with specKnobValue and setSpecKnobValue, which address these knobs
// by table 0 and row number. NOISE F is in kHz, so its 0.1 to 18 stands for 100 to 18000 Hz in the
// record.
const std::array<KnobSpec, 5>& voiceKnobSpecs()
{
    static const std::array<KnobSpec, 5> t{{{"FREQ", 10, 2000, "Hz", 2},
                                            {"DROP", 0, 100, "%", 0},
                                            {"DECAY", 2, 500, "ms", 0},
                                            {"NOISE", 0, 100, "%", 0},
                                            {"NOISE F", 0.1, 18, "kHz", 1}}};
    return t;
}

// Table 1 of the row-addressed knobs, in the order the second switch of specKnobValue expects.
// CUTOFF is in kHz: 0.15 is 150 Hz.
const std::array<KnobSpec, 4>& filterKnobSpecs()
{
    static const std::array<KnobSpec, 4> t{{{"CUTOFF", 0.15, 18, "kHz", 1},
                                            {"RESO", 0, 100, "%", 0},
                                            {"DRIVE", 0, 12, "dB", 1},
                                            {"SWEEP", 0, 100, "%", 0}}};
    return t;
}

// Given in knob units and in the order of voiceKnobSpecs, so the last entry, 3.5, is the 3500 Hz
// default of noisef.
const std::array<double, 5>& voiceKnobDefaults()
{
    static const std::array<double, 5> d{174, 20, 180, 34, 3.5};
    return d;
}

const std::array<double, 4>& filterKnobDefaults()
{
    // The order follows filterKnobSpecs; 3.8 kHz is the 3800 Hz default of cutoff.
    static const std::array<double, 4> d{3.8, 15, 1.5, 25};
    return d;
}

// These knobs carry a field id, so they go through readRecordField and writeRecordField and may be
// reordered without touching a switch. The number after the unit is the kind that formatKnobValue
// takes. The number after the field id is 1 just for the three knobs whose range runs below zero:
// PITCH ENV, TONE and OFFSET.
const std::array<RecordKnobSpec, 13>& recordKnobSpecs()
{
    // The texts are cut into adjacent literals on purpose. A hex escape swallows every hex digit
    // that follows it, so joining "\x93" with "70" or "\x92" with "CUTOFF" would change the escape
    // and break the UTF-8.
    static const std::array<RecordKnobSpec, 13> t{{
        {"PITCH ENV", -48, 48, 0, "st", 2, pitchenv, 1,
         "Exponential pitch sweep at every hit, \xe2\x88\x92" "48..+48 semitones (808 kick: +12..+19 st over 20\xe2\x80\x93" "70 ms)."},
        {"ENV TIME", 20, 500, 60, "ms", 0, pitchtime, 0,
         "Pitch sweep time (the e\xe2\x81\xbb\xc2\xb3 point), 20\xe2\x80\x93" "500 ms."},
        {"ATTACK", 0, 30, 1, "ms", 1, attack, 0,
         "Amplitude attack 0\xe2\x80\x93" "30 ms (1 ms is the classic anti-click ramp)."},
        {"CLICK", 0, 100, 0, "%", 0, click, 0,
         "A few-ms transient tick layered on the attack, after the filter (the 909 click path)."},
        {"TONE", -100, 100, 0, "", 2, clicktone, 1, "Click tilt: dark \xe2\x86\x90 \xe2\x86\x92 bright."},
        {"N DECAY", 0, 500, 0, "ms", 4, noisedecay, 0,
         "The noise leg's own decay; LINK (0) follows DECAY. Unlinked, each leg gets its own envelope before the drive."},
        {"V\xe2\x86\x92" "CUTOFF", 0, 200, 0, "%", 0, velcutoff, 0,
         "Velocity \xe2\x86\x92 cutoff: 0 % off \xc2\xb7 100 % the classic 2-octave law \xc2\xb7 200 % four octaves."},
        {"V\xe2\x86\x92" "LEVEL", 0, 200, 100, "%", 0, vellevel, 0,
         "Velocity \xe2\x86\x92 level: 0 % off \xc2\xb7 100 % linear (classic) \xc2\xb7 200 % twice the dynamic range \xe2\x80\x94 a "
         "half-velocity hit lands 12 dB down, never silent. Under 100 % quiet hits are lifted toward full level."},
        {"V\xe2\x86\x92" "PITCH", 0, 200, 0, "%", 0, velpitch, 0,
         "Velocity \xe2\x86\x92 pitch-sweep depth: harder hits sweep deeper (0 % = a fixed sweep)."},
        {"V\xe2\x86\x92" "DECAY", 0, 200, 0, "%", 0, veldecay, 0,
         "Velocity \xe2\x86\x92 decay: soft hits ring shorter (0 % = a fixed decay)."},
        {"HUMANIZE", 0, 100, 0, "%", 0, humanize, 0,
         "Per-hit variation of pitch (\xc2\xb1" "0.5 st), level (\xc2\xb1" "3 dB) and decay (\xc2\xb1" "25 %) from a seeded "
         "generator \xe2\x80\x94 bounces repeat exactly."},
        {"OFFSET", -50, 50, 0, "ms", 3, offset, 1,
         "Shift the synth voice against the sample, \xe2\x88\x92" "50..+50 ms. + delays it exactly; \xe2\x88\x92 starts it early "
         "using the Drum/Kit detection lead \xe2\x80\x94 honoured only as far as that hit's own lead (the queue clamps and "
         "counts the rest), and 0 in Live (no lead exists), under STEALTH, and for MIDI-in fires."},
        {"DUCK", 0, 30, 0, "ms", 0, duck, 0,
         "Dip the synth under the sample's attack: a raised-cosine scoop from silence over 0\xe2\x80\x93" "30 ms."},
    }};
    return t;
}

const std::array<RecordKnobSpec, 2>& oscillatorKnobSpecs()
{
    static const std::array<RecordKnobSpec, 2> t{{
        {"OSC 2", 0, 100, 0, "%", 0, osc2, 0,
         "A second oscillator of the same shape at RATIO \xc3\x97 FREQ (it follows DROP and the pitch sweep); 0 % = off. SUB "
         "under a kick, the 909 tom fifth, the 909 snare 180 + 330 Hz pair."},
        {"WIDTH", 0, 100, 100, "%", 0, noisewidth, 0,
         "Stereo width of the noise layer: 100 % the two independent streams (classic), 0 % mono \xe2\x80\x94 a mono-safe "
         "low end for noise-heavy layers."},
    }};
    return t;
}

// Returns the value in knob units. Table 0 is the voice table and any other number the filter
// table; a row past the end falls to the last knob of its table, noisef or sweep.
double specKnobValue(const state::LaneSynthState& r, int table, int row)
{
    if (table == 0) {
        switch (row) {
        case 0: return r.freq;
        case 1: return r.drop;
        case 2: return r.decay;
        case 3: return r.noise;
        default: return r.noisef / 1000.0;
        }
    }
    switch (row) {
    case 0: return r.cutoff / 1000.0;
    case 1: return r.reso;
    case 2: return r.drive;
    default: return r.sweep;
    }
}

// The inverse of specKnobValue with the same table and row rules: 3.5 on the NOISE F knob stores
// 3500, which reads back as 3.5. It neither clamps nor checks the value, so the caller has to keep
// it within the spec's range.
void setSpecKnobValue(state::LaneSynthState& r, int table, int row, double value)
{
    const auto v = static_cast<float>(value);
    if (table == 0) {
        switch (row) {
        case 0: r.freq = v; break;
        case 1: r.drop = v; break;
        case 2: r.decay = v; break;
        case 3: r.noise = v; break;
        // Scaled in double from the original value and not from v, so rounding to float happens
        // once.
        default: r.noisef = static_cast<float>(value * 1000.0); break;
        }
        return;
    }
    switch (row) {
    case 0: r.cutoff = static_cast<float>(value * 1000.0); break;
    case 1: r.reso = v; break;
    case 2: r.drive = v; break;
    default: r.sweep = v; break;
    }
}

// Format 2 shortens values from 1000 up, 1234 to "1.2k", and leaves 174 as "174". The threshold is
// tested before rounding, so 999.6 prints as "1000". Format 1 keeps one decimal, and other formats
// round to a whole number.
std::string specValueText(int format, double value)
{
    if (format == 2 && value >= 1000.0)
        return printf1("%.1fk", value / 1000.0);
    if (format == 1)
        return printf1("%.1f", value);
    return std::to_string(roundAway(value));
}

// Positions follow the family numbers in kRecipeRows, where 4 is a clap and 5 covers ZAP, RIM,
// COWBELL and CLAVE.
const std::array<const char*, 6>& recipeFamilyHeadings()
{
    static const std::array<const char*, 6> h{"KICK", "SNARE", "TOM", "HAT & CYMBAL", "CLAP", "PERC"};
    return h;
}

namespace {

// Member order is the column order of kRecipeRows, which is filled by position, so a member
// inserted in the middle shifts the meaning of every number after it. Record fields without a
// column here, such as offset, duck, velmin, velmax and noisewidth, keep their LaneSynthState
// defaults in every recipe.
struct RecipeRow {
    const char* name;
    int family, wave;
    float freq, drop, decay, noise, noisef, cutoff, reso, drive, sweep;
    int fmode;
    float osc2;
    int osc2ratio;
    float pitchenv, pitchtime, click, clicktone;
    int noisemode;
    float noisedecay, attack, vellevel, velcutoff, velpitch, veldecay, humanize;
};

// Values are in record units. The first row reads: family 0, wave 4 (SINE), 48 Hz, drop 0, decay
// 480 ms, no noise, cutoff 4000 Hz, drive 2, then a +14 st pitch envelope over 45 ms with click 25
// and tone 30. A row's position is the recipe index used by the overlay and by
// kRecipeDescriptions, so reordering rows changes what a given index selects. Families are not
// contiguous: the table returns to kicks at SUB KICK.
constexpr RecipeRow kRecipeRows[24] = {
    {"808 KICK", 0, 4, 48, 0, 480, 0, 3500, 4000, 0, 2, 0, 0, 0, 0, 14, 45, 25, 30, 2, 0, 0, 100, 0, 50, 0, 0},
    {"909 KICK", 0, 2, 55, 0, 260, 0, 3500, 2500, 5, 8, 40, 0, 0, 0, 19, 250, 40, 60, 2, 0, 0, 100, 0, 40, 0, 0},
    {"808 SNARE", 1, 4, 160, 0, 300, 65, 2500, 9000, 0, 1, 0, 0, 0, 0, 5, 30, 15, 0, 2, 350, 1, 100, 0, 0, 30, 0},
    {"909 SNARE", 1, 2, 180, 0, 150, 70, 4000, 12000, 5, 3, 10, 0, 60, 3, 7, 40, 35, 40, 2, 220, 1, 100, 60, 0, 40, 0},
    {"808 TOM", 2, 2, 90, 0, 140, 8, 800, 5000, 0, 0, 0, 0, 0, 0, 4, 400, 0, 0, 0, 0, 1, 100, 0, 0, 0, 0},
    {"909 TOM", 2, 2, 110, 0, 320, 5, 3000, 3000, 10, 3, 50, 0, 60, 2, 7, 150, 0, 0, 2, 0, 1, 100, 0, 40, 0, 0},
    {"CLOSED HAT", 3, 6, 40, 0, 50, 45, 7000, 10000, 40, 0, 0, 1, 0, 0, 0, 60, 0, 0, 2, 40, 0, 120, 0, 0, 60, 10},
    {"OPEN HAT", 3, 6, 40, 0, 500, 45, 7000, 10000, 40, 0, 0, 1, 0, 0, 0, 60, 0, 0, 2, 500, 0, 120, 0, 0, 0, 8},
    {"CYMBAL", 3, 6, 52, 0, 500, 55, 7000, 8000, 25, 2, 0, 1, 0, 0, 0, 60, 0, 0, 2, 500, 0, 120, 0, 0, 0, 6},
    {"ZAP", 5, 3, 400, 0, 180, 0, 3500, 8000, 20, 6, 60, 0, 0, 0, -36, 120, 20, 0, 2, 0, 1, 100, 0, 100, 0, 0},
    {"808 CLAP", 4, 4, 10, 0, 90, 100, 1000, 400, 0, 4, 0, 2, 0, 0, 0, 60, 30, 60, 1, 0, 0, 100, 0, 0, 30, 15},
    {"909 CLAP", 4, 4, 10, 0, 140, 100, 1200, 300, 0, 2, 0, 2, 0, 0, 0, 60, 45, 30, 1, 0, 0, 100, 0, 0, 40, 12},
    {"RIM", 5, 4, 520, 0, 40, 15, 4000, 9000, 0, 6, 0, 0, 0, 0, 6, 20, 60, 50, 2, 0, 0, 120, 0, 0, 0, 0},
    {"COWBELL", 5, 5, 540, 0, 120, 0, 3500, 2640, 30, 3, 0, 1, 100, 2, 0, 60, 20, 20, 2, 0, 0, 110, 0, 0, 0, 0},
    {"SUB KICK", 0, 4, 50, 10, 380, 0, 3500, 2000, 0, 1, 0, 0, 70, 0, 6, 30, 15, 0, 2, 0, 0, 100, 0, 30, 0, 0},
    {"TIGHT KICK", 0, 4, 62, 0, 120, 0, 3500, 3000, 0, 3, 25, 0, 0, 0, 10, 20, 55, 70, 2, 0, 0, 110, 0, 25, 0, 0},
    {"ACOUSTIC SNARE", 1, 2, 190, 0, 120, 85, 3200, 11000, 0, 2, 25, 0, 0, 0, 6, 25, 20, 0, 2, 420, 1, 115, 0, 0, 35, 0},
    {"RIMSHOT SNARE", 1, 4, 340, 0, 60, 45, 5000, 12000, 10, 4, 25, 0, 45, 3, 9, 20, 60, 55, 2, 70, 1, 100, 0, 0, 0, 0},
    {"HIGH TOM", 2, 2, 180, 0, 90, 6, 1200, 6000, 0, 1, 25, 0, 0, 0, 4, 260, 10, 0, 0, 0, 1, 100, 0, 0, 0, 0},
    {"FLOOR TOM", 2, 2, 62, 0, 320, 10, 600, 3500, 0, 2, 25, 0, 35, 0, 5, 500, 8, 0, 0, 0, 1, 100, 0, 0, 0, 0},
    {"RIDE", 3, 6, 60, 0, 500, 40, 9000, 9000, 20, 1, 25, 1, 0, 0, 0, 60, 0, 0, 2, 500, 0, 115, 0, 0, 40, 8},
    {"HAND CLAP", 4, 4, 800, 0, 12, 100, 1600, 9000, 15, 3, 25, 0, 0, 0, 0, 60, 0, 0, 1, 220, 1, 110, 0, 0, 0, 12},
    {"ROOM CLAP", 4, 4, 900, 0, 10, 100, 2200, 11000, 10, 2, 25, 0, 0, 0, 0, 60, 0, 0, 1, 450, 1, 100, 0, 0, 30, 0},
    {"CLAVE", 5, 4, 1200, 0, 45, 5, 6000, 12000, 0, 2, 25, 0, 0, 0, 4, 20, 45, 80, 2, 20, 1, 100, 0, 0, 0, 0},
};

// Ends in a hex escape, so the text after it has to start a new literal; otherwise a leading digit
// such as the 2 of "2 Kick" would be read as part of the escape.
#define KV6_RS "research_231_synth.md \xc2\xa7"
// Paired with kRecipeRows by index alone. A text added, removed or moved without the same change
// to the rows puts the wrong tooltip on the recipes after it.
const char* const kRecipeDescriptions[24] = {
    KV6_RS "2 Kick: sine 40\xe2\x80\x93" "50 Hz, sweep from ~2.2x over 45 ms (20\xe2\x80\x93" "70 ms law), click, long 808 tail",
    KV6_RS "2 Kick: triangle into a waveshaper + LP, 200\xe2\x80\x93" "500 ms sweep (250 ms), separate click path",
    KV6_RS "2 Snare: sine ~160 Hz, 300 ms (250\xe2\x80\x93" "350) tone, HP noise with its own 350 ms decay (100\xe2\x80\x93" "600 law)",
    KV6_RS "2 Snare: 909 180 + 330 Hz shell-mode pair (OSC 2 at the SNARE ratio 330/180, item 242) + bright HP wires, own decay",
    KV6_RS "2 Toms: 808 bridged-T tone with a slow +4 st bend, 140 ms decay (80\xe2\x80\x93" "180), a whisper of LP (pink-ish) noise",
    KV6_RS "2 Toms: 909 two triangles a fifth apart (OSC 2 at the FIFTH ratio, item 242), +7 st sweep over 150 ms (100\xe2\x80\x93"
           "200 law), env-modulated LP at ~50 %",
    KV6_RS "2 Hats: 808 six-square CLUSTER of ~40 Hz \xe2\x86\x92 BP ~10 kHz (the main filter) \xe2\x86\x92 HP ~7 kHz noise, 50 ms "
           "(\xe2\x89\xa4" "200 ms law)",
    KV6_RS "2 Hats: the CLUSTER \xe2\x86\x92 BP 10 kHz \xe2\x86\x92 HP 7 kHz recipe open (~1000 ms law; 500 ms is the DECAY knob's "
           "ceiling)",
    KV6_RS "2 Hats/cymbals: CLUSTER of ~52 Hz \xe2\x86\x92 BP 8 kHz (the main filter) \xe2\x86\x92 HP ~7 kHz noise, longest decay "
           "the knob reaches",
    KV6_RS "1b MicroTonic decaying pitch mod at full depth: saw, \xe2\x88\x92" "36 st over 120 ms, drive, velocity-scaled depth",
    KV6_RS "1a Heartbeat rimshot/clap engines + \xc2\xa7" "2 Snare: band-passed noise \xe2\x80\x94 the noise leg alone, BP ~1 kHz "
           "(808 clap centre; not in the research file), 90 ms; single-burst stand-in (no multi-pulse envelope)",
    KV6_RS "1a Heartbeat rimshot/clap engines + \xc2\xa7" "2 Snare: band-passed noise \xe2\x80\x94 BP 1.2 kHz, 140 ms (a K6 recipe; "
           "the 909's numbers are not in the research file); single-burst stand-in",
    KV6_RS "1a Heartbeat rimshot engine; \xc2\xa7" "2 Snare shell-mode tone + bright click \xe2\x80\x94 sine 520 Hz, 40 ms, +6 st/20 "
           "ms, click 60 (a K6 recipe; numbers not in the research file)",
    KV6_RS "2 Hats/cymbals: the inharmonic metallic family \xe2\x80\x94 808 cowbell = squares 540 + 800 Hz into a ~2.6 kHz bandpass "
           "(numbers not in the research file); OSC 2 at the FIFTH ratio (1.5 stands for 800/540 = 1.48, item 242)",
    KV6_RS "2 Kick: sine 40\xe2\x80\x93" "50 Hz + OSC 2 SUB an octave under (item 242 P1; a K6 recipe \xe2\x80\x94 the research file "
           "has no sub-kick row), short +6 st sweep, long tail",
    KV6_RS "2 Kick + \xc2\xa7" "1a click transient: sine 62 Hz, 120 ms, a short +10 st/20 ms bend and a hard click \xe2\x80\x94 the dry "
           "sampled-kick reading (LinnDrum/DMX lineage; those numbers are a K6 recipe, not in the research file)",
    KV6_RS "2 Snare: shell tone + HP wires with an independent decay (100\xe2\x80\x93" "600 law) \xe2\x80\x94 190 Hz under a 420 ms "
           "rattle; the acoustic reading the 808/909 pair does not cover (a K6 recipe)",
    KV6_RS "2 Snare shell-mode pair (OSC 2 at the SNARE ratio) struck at the rim \xe2\x80\x94 340 Hz, 60 ms, hard click, short "
           "bright wires (a K6 recipe)",
    KV6_RS "2 Toms: the 808 bridged-T tone, tuned to 180 Hz and shortened to 90 ms \xe2\x80\x94 the rack tom the family lacked (a K6 "
           "recipe)",
    KV6_RS "2 Toms + item 242 OSC 2: 62 Hz with a SUB partner and a slow 500 ms bend, 320 ms \xe2\x80\x94 the low end of the tom "
           "family (a K6 recipe)",
    KV6_RS "2 Hats/cymbals: the CLUSTER \xe2\x86\x92 BP recipe at 9 kHz held to the DECAY knob's ceiling \xe2\x80\x94 the family's "
           "sustaining member (a K6 recipe)",
    KV6_RS "1a Heartbeat clap engines + \xc2\xa7" "2 Snare band-passed noise: one BP ~1.6 kHz burst, 220 ms \xe2\x80\x94 single-burst "
           "stand-in like the 808/909 claps (the engine has no multi-pulse clap envelope; numbers are a K6 recipe)",
    KV6_RS "1a Heartbeat clap engines + \xc2\xa7" "2 Snare band-passed noise: the clap burst with a 450 ms noise tail \xe2\x80\x94 the "
           "gated-room sound without a reverb; single-burst stand-in (a K6 recipe)",
    KV6_RS "2 Hats/cymbals inharmonic metallic family + \xc2\xa7" "1a click transient: a 1.2 kHz sine, 45 ms, hard tonal click "
           "\xe2\x80\x94 the dry wood voice beside ZAP and COWBELL (a K6 recipe)",
};
#undef KV6_RS

// Starts each recipe from a default record, so whatever the row does not set is the default and
// never a leftover from the row before.
std::array<FactoryRecipe, 24> buildRecipes()
{
    std::array<FactoryRecipe, 24> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const RecipeRow& w = kRecipeRows[i];
        state::LaneSynthState r{};
        r.wave = static_cast<std::uint8_t>(w.wave);
        r.freq = w.freq, r.drop = w.drop, r.decay = w.decay, r.noise = w.noise, r.noisef = w.noisef;
        r.cutoff = w.cutoff, r.reso = w.reso, r.drive = w.drive, r.sweep = w.sweep;
        r.fmode = static_cast<std::uint8_t>(w.fmode);
        r.osc2 = w.osc2;
        r.osc2ratio = static_cast<std::uint8_t>(w.osc2ratio);
        r.pitchenv = w.pitchenv, r.pitchtime = w.pitchtime, r.click = w.click, r.clicktone = w.clicktone;
        r.noisemode = static_cast<std::uint8_t>(w.noisemode);
        r.noisedecay = w.noisedecay, r.attack = w.attack, r.vellevel = w.vellevel, r.velcutoff = w.velcutoff;
        r.velpitch = w.velpitch, r.veldecay = w.veldecay, r.humanize = w.humanize;
        // The two velocity switches have no column and are derived from their amounts. Level comes
        // out on for every current row, since the lowest vellevel is 100; cutoff comes out on for
        // 909 SNARE alone, with its 60.
        r.velLevelOn = r.vellevel > 0.0f ? 1 : 0;
        r.velCutoffOn = r.velcutoff > 0.0f ? 1 : 0;
        out[i] = {w.name, kRecipeDescriptions[i], r, static_cast<RecipeFamily>(w.family)};
    }
    return out;
}

}  // namespace

// Built on the first call and kept for the life of the program, so callers may hold references
// into it. C++ guarantees that a local static is initialised once even when threads race for the
// first call.
const std::array<FactoryRecipe, 24>& factoryRecipes()
{
    static const std::array<FactoryRecipe, 24> table = buildRecipes();
    return table;
}

// The argument order matters: the sound comes from the first record and only the three morph
// fields from the second. Swapped arguments would still compile but would keep the old sound and
// take over the recipe's morph.
state::LaneSynthState withMorphOf(const state::LaneSynthState& recipe, const state::LaneSynthState& keep)
{
    state::LaneSynthState r = recipe;
    r.morphon = keep.morphon;
    r.morphhue = keep.morphhue;
    r.morphvariation = keep.morphvariation;
    return r;
}

// Each row takes on the record's morph fields before the comparison, so morph never prevents a
// match. The first equal row wins, and -1 means that none is equal.
int matchRecipe(const state::LaneSynthState& record)
{
    const auto& table = factoryRecipes();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (state::sameSynthSettings(withMorphOf(table[i].record, record), record))
            return static_cast<int>(i);
    return -1;
}

// Splits T into up to three equal columns, then widens the first one that is too narrow with room
// the others can spare. With T = 300, d = {120, 50, 0} and n = 3 the share is 100 and the needs
// are 128, 58 and 60, so column 0 lacks 28. The others can spare 42 and 40 and give 14 and 13 by
// proportion, then the last pixel comes from column 2: {128, 86, 86}.
std::array<int, 3> miniRowColumns(int T, const std::array<int, 3>& d, int n)
{
    std::array<int, 3> w{0, 0, 0};
    if (n <= 0)
        return w;
    const int c = std::min(n, 3);
    // Integer division: for T = 301 and three columns the shares add up to 300, and the odd pixel
    // stays unassigned.
    const int share = T / c;
    std::array<int, 3> need{};
    for (int i = 0; i < c; ++i) {
        w[static_cast<std::size_t>(i)] = share;
        // A positive width gets 8 added; zero or less still reserves 60, so an empty column is not
        // squeezed away.
        need[static_cast<std::size_t>(i)] = d[static_cast<std::size_t>(i)] > 0 ? d[static_cast<std::size_t>(i)] + 8 : 60;
    }
    int g = -1;
    for (int i = 0; i < c && g < 0; ++i)
        if (need[static_cast<std::size_t>(i)] > share)
            g = i;
    if (g < 0)
        return w;
    const int deficit = need[static_cast<std::size_t>(g)] - share;
    int pool = 0;
    // A column that is itself short adds 0 here, so it neither gives nor receives and stays at the
    // plain share.
    for (int j = 0; j < c; ++j)
        if (j != g)
            pool += std::max(share - need[static_cast<std::size_t>(j)], 0);
    // Taking no more than the pool keeps every donor at or above its own need; if the pool is
    // smaller than the deficit, the wide column ends up short.
    const int take = std::min(deficit, pool);
    int given = 0;
    if (pool > 0) {
        for (int j = 0; j < c; ++j) {
            if (j == g)
                continue;
            const int t = std::max(share - need[static_cast<std::size_t>(j)], 0) * take / pool;
            w[static_cast<std::size_t>(j)] = share - t;
            given += t;
        }
    }
    // The proportional cuts round down and can fall short of take, so the remainder is collected
    // from the right. A column already at or below its need has no positive spare and is passed
    // over.
    for (int j = c - 1; j >= 0 && given < take; --j) {
        if (j == g)
            continue;
        const int spare = w[static_cast<std::size_t>(j)] - need[static_cast<std::size_t>(j)];
        const int t = std::min(take - given, spare);
        if (t > 0) {
            w[static_cast<std::size_t>(j)] -= t;
            given += t;
        }
    }
    // Adds exactly what the others gave up, which keeps the total at c times share.
    w[static_cast<std::size_t>(g)] = share + given;
    return w;
}

// Up to a width of 1899 a 1480 x 844 design is scaled separately in x and y, with the cards in
// rows of five and three. From 1900 on, the header keeps its pixel sizes, all eight cards stand in
// one row at the bottom, and scope and spectrum take the remaining space.
OverlayLayout overlayLayout(int W, int H)
{
    OverlayLayout L;
    using R = juce::Rectangle<int>;
    if (W <= 1899) {
        const double sx = W / 1480.0, sy = H / 844.0;
        const auto s = [sx, sy](int x, int y, int w, int h) {
            // nearbyint rounds halves to even in the default rounding mode, so a 9 pixel square at
            // half scale (4.5) becomes 4. Position and size are rounded independently, which lets
            // gaps differ by a pixel.
            const auto r = [](double v) { return static_cast<int>(std::nearbyint(v)); };
            return R(r(x * sx), r(y * sy), r(w * sx), r(h * sy));
        };
        L.laneSquare = s(18, 26, 9, 9);
        L.title = s(36, 14, 220, 34);
        L.recipe = s(268, 18, 230, 26);
        L.previous = s(504, 14, 34, 34);
        L.next = s(544, 14, 34, 34);
        L.ab = s(586, 17, 72, 28);
        L.copyTo = s(670, 18, 110, 26);
        L.synthWord = s(1304, 14, 64, 34);
        L.enable = s(1376, 19, 44, 24);
        L.close = s(1428, 14, 34, 34);
        L.scope = s(18, 54, 1000, 140);
        L.spectrum = s(1030, 54, 432, 140);
        const int cards[8][4] = {{18, 206, 200, 290},  {230, 206, 280, 290},  {522, 206, 300, 290},
                                 {834, 206, 360, 290}, {1206, 206, 256, 290}, {18, 508, 400, 322},
                                 {430, 508, 740, 322}, {1182, 508, 280, 322}};
        for (std::size_t i = 0; i < 8; ++i)
            L.cards[i] = s(cards[i][0], cards[i][1], cards[i][2], cards[i][3]);
        const int chev[4] = {218, 510, 822, 1194};
        for (std::size_t i = 0; i < 4; ++i)
            L.chevrons[i] = s(chev[i], 211, 12, 22);
        return L;
    }
    L.wide = true;
    L.laneSquare = R(18, 26, 9, 9);
    L.title = R(36, 14, 220, 34);
    L.recipe = R(268, 18, 230, 26);
    L.previous = R(504, 14, 34, 34);
    L.next = R(544, 14, 34, 34);
    L.ab = R(586, 17, 72, 28);
    L.copyTo = R(670, 18, 110, 26);
    // The three right-hand controls are anchored to the right edge with the distances of the 1480
    // design: close starts at 1428 there, which is W - 52.
    L.synthWord = R(W - 176, 14, 64, 34);
    L.enable = R(W - 104, 19, 44, 24);
    L.close = R(W - 52, 14, 34, 34);
    // The 48 is both 18 pixel margins plus the 12 pixel gap, and the rest is shared 1000 to 432 as
    // in the narrow design. W = 1900 gives P = 558 and a scope 1294 wide, ending at 1312, 12
    // before the spectrum at 1324.
    const int P = (W - 48) * 432 / 1432;
    L.scope = R(18, 54, W - 48 - P, H - 330);
    L.spectrum = R(W - 18 - P, 54, P, H - 330);
    const int nominal[7] = {200, 280, 300, 360, 256, 400, 740};
    // The 120 is two margins of 18 plus seven gaps of 12. The divisor 2816 is the sum of all eight
    // nominal widths, the seven above and 280 for the last card.
    const int c = W - 120;
    // The scope ends at H - 276, which leaves a 12 pixel gap above the cards; they are 250 high
    // and stop 14 above the bottom.
    const int y = H - 264;
    int x = 18;
    for (std::size_t i = 0; i < 7; ++i) {
        const int w = c * nominal[i] / 2816;
        L.cards[i] = R(x, y, w, 250);
        // Only the first four cards are followed by a chevron; at 12 wide it exactly fills the gap
        // before the next card.
        if (i < 4)
            L.chevrons[i] = R(x + w, H - 259, 12, 22);
        x += w + 12;
    }
    // The last card takes whatever is left up to the right margin and so absorbs the pixels lost
    // to the seven truncating divisions.
    L.cards[7] = R(x, y, W - 18 - x, 250);
    return L;
}

}  // namespace logic

// Kind 1 keeps one decimal, 2 is a signed whole number, 3 a signed decimal, 4 a whole number with
// LINK at zero, and any other kind a plain whole number. The unit is left to the caller.
std::string formatKnobValue(int kind, double value)
{
    switch (kind) {
    case 1: return printf1("%.1f", value);
    case 2: {
        const long long r = roundAway(value);
        // The sign is chosen after rounding, so 0.4 prints as "0" and not as "+0".
        return (r > 0 ? "+" : "") + std::to_string(r);
    }
    // The 0.05 threshold keeps the plus away from values that print as 0.0: 0.04 gives "0.0" and
    // 0.06 gives "+0.1".
    case 3: return (value > 0.05 ? "+" : "") + printf1("%.1f", value);
    case 4:
        // Written as a negated comparison so that NaN also reads as LINK.
        if (!(value > 0.0))
            return "LINK";
        return std::to_string(roundAway(value));
    default: return std::to_string(roundAway(value));
    }
}

// Uses MIDI numbering with 69 as A4: 69 % 12 is 9, the A, and 69 / 12 - 1 is 4. Number 0 is "C-1".
// Negative numbers are raised to 0, since their remainder would index before the array.
std::string noteName(int n)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    n = std::max(n, 0);
    return std::string(names[n % 12]) + std::to_string(n / 12 - 1);
}

std::string nearestNoteText(double freq)
{
    // Zero, negative, NaN and infinite frequencies have no usable logarithm and show the lowest
    // note, "C-1".
    if (!(freq > 0.0) || !std::isfinite(freq))
        return noteName(0);
    // Twelve semitones per octave, counted from 440 Hz at note 69. For 174 Hz m is about 52.94, so
    // the nearest note is 53 at -6 cents and the text is "F3 -6c"; an exact hit leaves the cents
    // out.
    const double m = 12.0 * std::log2(freq / 440.0) + 69.0;
    const long long n = roundAway(m);
    const long long cents = roundAway((m - static_cast<double>(n)) * 100.0);
    std::string text = noteName(static_cast<int>(std::clamp<long long>(n, 0, 100000)));
    if (cents != 0)
        text += (cents > 0 ? " +" : " -") + std::to_string(cents > 0 ? cents : -cents) + "c";
    return text;
}

// The sign is written separately so that negatives get the typographic minus and not a hyphen,
// which is why the number goes through abs. Exactly 0 prints as "+0.0 dBFS".
std::string formatPeakDb(double db)
{
    const std::string sign = db < 0.0 ? "\xe2\x88\x92" : "+";
    return sign + printf1("%.1f", std::abs(db)) + " dBFS";
}

// The order is the numbering of the wave field, 0 to 6, which the recipe rows use too; a value
// outside it takes the nearest end.
const char* waveName(int wave)
{
    static const char* const names[] = {"EXPONENTIAL", "TRAPEZOID", "TRIANGLE", "SAW", "SINE", "SQUARE", "CLUSTER"};
    return names[std::clamp(wave, 0, 6)];
}

}  // namespace kv6::ui::synthed
