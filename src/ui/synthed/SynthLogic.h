#pragma once
// The synth editor's tables and pure rules: the record fields as the editor sees them,
// the knob tables, value and note texts, the 24 factory recipes, the overlay's layout in
// both regimes and the card's mini-row distribution. No component here.
#include "state/StateModel.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kv6::ui::synthed {

// "<lane id>.<name>" for lanes 0..5 (lane clamped). Any thread, allocates.
std::string laneParamId(int lane, std::string_view name);

// The record with every float that is not a finite number set to its default. Any thread.
state::LaneSynthState finiteSynthRecord(const state::LaneSynthState& record);

// The display names "Kick" .. "Crash" (lane clamped to 0..5). Any thread.
const char* laneDisplayName(int lane);

// Lane colour as a palette index: 16 + lane, 16 below 0, 21 above 5. Any thread.
int laneColourIndex(int lane);

// One row of the field table: the field's parameter suffix, its range and default in
// record units. Any thread.
struct SynthFieldRow {
    const char* suffix;
    float min, max, def;
};
// The 34 record fields that have a parameter, in the record's order. Any thread.
std::span<const SynthFieldRow> synthFieldRows();

namespace logic {

enum RecordField : std::uint8_t {
    pitchenv = 0, pitchtime, attack, click, clicktone, noisedecay, velcutoff, vellevel, velpitch, veldecay,
    humanize, offset, duck, osc2, noisewidth, velmin, velmax,
};

// A field of the record by RecordField number: 0 for a number that names none.
// Any thread.
float readRecordField(const state::LaneSynthState& r, int field);
// Writes nothing for a number that names none. Any thread.
void writeRecordField(state::LaneSynthState& r, int field, float value);

struct KnobSpec {
    const char* label;
    double min, max;
    const char* unit;
    std::uint8_t format;
};

struct RecordKnobSpec {
    const char* label;
    double min, max, def;
    const char* unit;
    std::uint8_t format;
    std::uint8_t field;
    std::uint8_t bipolar;
    const char* tooltip;
};

const std::array<KnobSpec, 5>& voiceKnobSpecs();
const std::array<KnobSpec, 4>& filterKnobSpecs();
const std::array<double, 5>& voiceKnobDefaults();
const std::array<double, 4>& filterKnobDefaults();
const std::array<RecordKnobSpec, 13>& recordKnobSpecs();
const std::array<RecordKnobSpec, 2>& oscillatorKnobSpecs();

// The field a knob table's row names, in display units (NOISE F and CUTOFF in kHz): table 0 voice,
// 1 filter. Any thread.
double specKnobValue(const state::LaneSynthState& r, int table, int row);
// Stores a display value back into the field. Any thread.
void setSpecKnobValue(state::LaneSynthState& r, int table, int row, double value);

// KnobSpec value text: format 2 "%.1fk" from 1000, else the rounded integer; format 1
// "%.1f"; else the rounded integer. Any thread, allocates.
std::string specValueText(int format, double value);

enum class RecipeFamily : std::uint8_t { Kick = 0, Snare, Tom, HatCymbal, Clap, Perc };

struct FactoryRecipe {
    const char* name;
    const char* description;
    state::LaneSynthState record;
    RecipeFamily family;
};

// The six menu headings "KICK" .. "PERC". Any thread.
const std::array<const char*, 6>& recipeFamilyHeadings();

// The 24 recipes, built on the first call. Any thread (thread-safe static).
const std::array<FactoryRecipe, 24>& factoryRecipes();

// The first recipe equal to the record apart from the three morph fields, or -1.
// Any thread.
int matchRecipe(const state::LaneSynthState& record);

// A recipe's record with the morph fields of `keep`. Any thread.
state::LaneSynthState withMorphOf(const state::LaneSynthState& recipe, const state::LaneSynthState& keep);

// Column widths of a card's mini row over band width T for desired widths d and n
// entries. Any thread.
std::array<int, 3> miniRowColumns(int T, const std::array<int, 3>& d, int n);

// The overlay's rectangles for an overlay of W x H.
struct OverlayLayout {
    bool wide = false;
    juce::Rectangle<int> laneSquare, title, recipe, previous, next, ab, copyTo, synthWord, enable, close;
    juce::Rectangle<int> scope, spectrum;
    std::array<juce::Rectangle<int>, 8> cards;
    std::array<juce::Rectangle<int>, 4> chevrons;
};
// W <= 1899: the 1480 x 844 design scaled (rounded, ties to even); from 1900 the wide
// single row. Any thread.
OverlayLayout overlayLayout(int W, int H);

}  // namespace logic

// Value text of a record knob by kind (0 integer, 1 one decimal, 2 signed integer,
// 3 signed one decimal, 4 "LINK" at 0). Any thread, allocates.
std::string formatKnobValue(int kind, double value);

// "C" .. "B" and the octave of MIDI note n (below 0 counts as 0). Any thread.
std::string noteName(int n);
// The nearest note to a frequency with its cents ("F3 -6c"); "C-1" at or below 0.
// Any thread.
std::string nearestNoteText(double freq);
// "−6.0 dBFS" / "+0.0 dBFS". Any thread.
std::string formatPeakDb(double db);

// The wave names "EXPONENTIAL" .. "CLUSTER" (wave clamped to 0..6). Any thread.
const char* waveName(int wave);

}  // namespace kv6::ui::synthed
