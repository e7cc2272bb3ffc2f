// The synth editor's tables and pure rules: the record fields against the product's
// parameter rows, the knob tables, the factory recipes and their matching, the value
// and note texts, the overlay's layout in both regimes and the mini-row distribution.
#include "audio/params/ParamTable.h"
#include "state/SameState.h"
#include "ui/synthed/SynthLogic.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kv6::ui::synthed {
namespace {

// Linear search over the product's table. Rows without an id are skipped, because comparing a
// std::string with a null pointer is undefined. An unknown id gives null, so callers assert the
// result before they read through it.
const params::ParamSpec* row(const std::string& id)
{
    for (const auto& r : params::paramTable())
        if (r.id != nullptr && id == r.id)
            return &r;
    return nullptr;
}

// Each field's suffix is joined to a lane prefix to form the parameter id, so a suffix that
// differs from the parameter table shows up as a null row, with the id in the message.
TEST(SynthFields, EveryRecordFieldMatchesItsParameterRowOnTheFirstAndLastLane)
{
    ASSERT_EQ(synthFieldRows().size(), 34u);  // plus velLevelOn and velCutoffOn, which have none
    for (int lane : {0, 5})
        for (const auto& f : synthFieldRows()) {
            const std::string id = laneParamId(lane, std::string("synth.") + f.suffix);
            const params::ParamSpec* r = row(id);
            ASSERT_NE(r, nullptr) << id;
            EXPECT_FLOAT_EQ(r->minValue, f.min) << id;
            EXPECT_FLOAT_EQ(r->maxValue, f.max) << id;
            EXPECT_FLOAT_EQ(r->defaultValue, f.def) << id;
        }
    // The record's defaults are the rows' defaults.
    const state::LaneSynthState d{};
    EXPECT_EQ(d.wave, 2);
    EXPECT_FLOAT_EQ(d.freq, 174.0f);
    EXPECT_EQ(d.velLevelOn, 1);
    EXPECT_EQ(d.velCutoffOn, 0);
    // Four more synth parameters belong to the layer but not to the record.
    for (const char* extra : {"synth.on", "synth.level", "synth.morph", "synth.solo"})
        EXPECT_NE(row(laneParamId(3, extra)), nullptr) << extra;
}

TEST(SynthKnobTables, RangesDefaultsAndFieldsAgreeWithTheParameterRows)
{
    const state::LaneSynthState d{};
    for (int table = 0; table < 2; ++table) {
        // Table 0 has five voice knobs and table 1 four filter knobs. specKnobValue takes the same
        // table number, so the numbering here must follow its own.
        const int rows = table == 0 ? 5 : 4;
        for (int i = 0; i < rows; ++i) {
            const auto& s = table == 0 ? logic::voiceKnobSpecs()[static_cast<std::size_t>(i)]
                                       : logic::filterKnobSpecs()[static_cast<std::size_t>(i)];
            const double def = table == 0 ? logic::voiceKnobDefaults()[static_cast<std::size_t>(i)]
                                          : logic::filterKnobDefaults()[static_cast<std::size_t>(i)];
            // specKnobValue answers in the knob's unit, not the record's: a noisef of 3500 reads
            // as 3.5 on the NOISE F knob. The tolerance absorbs the step from the record's floats
            // to the table's doubles.
            EXPECT_NEAR(logic::specKnobValue(d, table, i), def, 1e-6) << s.label;
            EXPECT_LE(s.min, def);
            EXPECT_GE(s.max, def);
        }
    }
    EXPECT_STREQ(logic::filterKnobSpecs()[0].unit, "kHz");
    EXPECT_DOUBLE_EQ(logic::filterKnobSpecs()[0].min, 0.15);
    std::set<int> fields;
    for (const auto& t : {logic::recordKnobSpecs()})
        for (const auto& s : t) {
            // A knob's field number is the index into this array, so the order must be the
            // numbering of the record fields: 0 is pitchenv, 7 is vellevel and 12 is duck.
            const std::string suffix[] = {"pitchenv", "pitchtime", "attack", "click", "clicktone", "noisedecay",
                                          "velcutoff", "vellevel", "velpitch", "veldecay", "humanize", "offset", "duck"};
            const params::ParamSpec* r = row(laneParamId(0, "synth." + suffix[s.field]));
            ASSERT_NE(r, nullptr);
            EXPECT_FLOAT_EQ(r->minValue, static_cast<float>(s.min)) << s.label;
            EXPECT_FLOAT_EQ(r->maxValue, static_cast<float>(s.max)) << s.label;
            EXPECT_FLOAT_EQ(r->defaultValue, static_cast<float>(s.def)) << s.label;
            EXPECT_NE(std::string(s.tooltip), "");
            fields.insert(s.field);
        }
    // The set drops duplicates, so two knobs bound to one field would bring the count below 13 and
    // leave another field without a knob.
    EXPECT_EQ(fields.size(), 13u);
    EXPECT_EQ(logic::oscillatorKnobSpecs()[0].field, logic::osc2);
    EXPECT_EQ(logic::oscillatorKnobSpecs()[1].field, logic::noisewidth);
    EXPECT_DOUBLE_EQ(logic::oscillatorKnobSpecs()[1].def, 100.0);
    // A RecordField that names no field reads 0 and writes nothing.
    state::LaneSynthState r{};
    EXPECT_EQ(logic::readRecordField(r, 17), 0.0f);
    logic::writeRecordField(r, 200, 5.0f);
    EXPECT_TRUE(state::sameSynthSettings(r, state::LaneSynthState{}));
}

// Recipes are addressed by index here, in matchRecipe and by the overlay's previous and next
// buttons, so moving an entry fails these checks even when its values are unchanged.
TEST(SynthRecipes, TheTableAsGiven)
{
    const auto& t = logic::factoryRecipes();
    // Every value of the first, a middle and the last recipe.
    const state::LaneSynthState& k = t[0].record;
    EXPECT_STREQ(t[0].name, "808 KICK");
    EXPECT_EQ(t[0].family, logic::RecipeFamily::Kick);
    EXPECT_EQ(k.wave, 4);
    // Only the two values are printed on a failure, not the field, so find the field by its
    // expected number and its place in the list.
    for (auto [got, want] : std::initializer_list<std::pair<float, float>>{
             {k.freq, 48}, {k.drop, 0}, {k.decay, 480}, {k.noise, 0}, {k.noisef, 3500}, {k.cutoff, 4000}, {k.reso, 0},
             {k.drive, 2}, {k.sweep, 0}, {k.osc2, 0}, {k.pitchenv, 14}, {k.pitchtime, 45}, {k.click, 25},
             {k.clicktone, 30}, {k.noisedecay, 0}, {k.attack, 0}, {k.vellevel, 100}, {k.velcutoff, 0},
             {k.velpitch, 50}, {k.veldecay, 0}, {k.humanize, 0}, {k.morphhue, 0.35f}, {k.offset, 0}, {k.duck, 0},
             {k.velmin, 0}, {k.velmax, 100}, {k.noisewidth, 100}})
        EXPECT_FLOAT_EQ(got, want);
    EXPECT_EQ(k.noisemode, 2);
    EXPECT_EQ(k.fmode, 0);
    EXPECT_EQ(k.osc2ratio, 0);
    EXPECT_EQ(k.morphvariation, 1);
    // The table is not grouped by family: COWBELL at 13 and CLAVE at 23 both stand under PERC,
    // which has four entries. The menu gets its groups by filtering on the family.
    const state::LaneSynthState& c = t[13].record;
    EXPECT_STREQ(t[13].name, "COWBELL");
    EXPECT_EQ(c.wave, 5);
    EXPECT_FLOAT_EQ(c.cutoff, 2640);
    EXPECT_EQ(c.fmode, 1);
    EXPECT_FLOAT_EQ(c.osc2, 100);
    EXPECT_EQ(c.osc2ratio, 2);
    EXPECT_FLOAT_EQ(c.vellevel, 110);
    const state::LaneSynthState& v = t[23].record;
    EXPECT_STREQ(t[23].name, "CLAVE");
    EXPECT_FLOAT_EQ(v.freq, 1200);
    EXPECT_FLOAT_EQ(v.noisedecay, 20);
    EXPECT_FLOAT_EQ(v.clicktone, 80);

    // The menu: each heading followed by its four recipes in table order.
    const char* menu[6][4] = {{"808 KICK", "909 KICK", "SUB KICK", "TIGHT KICK"},
                              {"808 SNARE", "909 SNARE", "ACOUSTIC SNARE", "RIMSHOT SNARE"},
                              {"808 TOM", "909 TOM", "HIGH TOM", "FLOOR TOM"},
                              {"CLOSED HAT", "OPEN HAT", "CYMBAL", "RIDE"},
                              {"808 CLAP", "909 CLAP", "HAND CLAP", "ROOM CLAP"},
                              {"ZAP", "RIM", "COWBELL", "CLAVE"}};
    const char* headings[] = {"KICK", "SNARE", "TOM", "HAT & CYMBAL", "CLAP", "PERC"};
    // The family's enum value doubles as the index of its heading, so the two orders have to
    // agree.
    for (int f = 0; f < 6; ++f) {
        EXPECT_STREQ(logic::recipeFamilyHeadings()[static_cast<std::size_t>(f)], headings[f]);
        int n = 0;
        for (const auto& r : t)
            if (static_cast<int>(r.family) == f) {
                EXPECT_STREQ(r.name, menu[f][n++]);
            }
        // The name comparison says nothing about a family that runs short; this count does.
        EXPECT_EQ(n, 4);
    }
    // The derived flags, and the records pairwise distinct outside the morph fields.
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].record.velLevelOn, 1) << i;
        // The flag goes with a velcutoff amount above zero, as the knob does it in the overlay.
        // The 808 KICK has an amount of 0 and so a flag of 0; only the recipe at index 3 has it
        // set.
        EXPECT_EQ(t[i].record.velCutoffOn, i == 3 ? 1 : 0) << i;
        EXPECT_EQ(t[i].record.morphon, 0);
        // Giving one record the other's morph fields takes those out of the comparison. All 276
        // pairs must differ, since matchRecipe ignores morph too and could not tell two equal
        // sounds apart.
        for (std::size_t j = i + 1; j < t.size(); ++j)
            EXPECT_FALSE(state::sameSynthSettings(logic::withMorphOf(t[i].record, t[j].record), t[j].record)) << i << " " << j;
    }
    // Descriptions, exactly, where they carry the special characters.
    EXPECT_STREQ(t[0].description, "research_231_synth.md \xc2\xa7" "2 Kick: sine 40\xe2\x80\x93" "50 Hz, sweep from ~2.2x over 45 ms "
                                   "(20\xe2\x80\x93" "70 ms law), click, long 808 tail");
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: without the break, \xa7 and the digit 2 would be read as one number too large for a
    // char.
    EXPECT_STREQ(t[6].description, "research_231_synth.md \xc2\xa7" "2 Hats: 808 six-square CLUSTER of ~40 Hz \xe2\x86\x92 BP ~10 kHz "
                                   "(the main filter) \xe2\x86\x92 HP ~7 kHz noise, 50 ms (\xe2\x89\xa4" "200 ms law)");
    EXPECT_STREQ(t[9].description, "research_231_synth.md \xc2\xa7" "1b MicroTonic decaying pitch mod at full depth: saw, "
                                   "\xe2\x88\x92" "36 st over 120 ms, drive, velocity-scaled depth");
    EXPECT_STREQ(t[23].description, "research_231_synth.md \xc2\xa7" "2 Hats/cymbals inharmonic metallic family + \xc2\xa7" "1a click "
                                    "transient: a 1.2 kHz sine, 45 ms, hard tonal click \xe2\x80\x94 the dry wood voice beside ZAP "
                                    "and COWBELL (a K6 recipe)");
    // rfind from position 0 can match only at the very start, which makes this a starts-with test.
    for (const auto& r : t)
        EXPECT_EQ(std::string(r.description).rfind("research_231_synth.md \xc2\xa7", 0), 0u) << r.name;
}

TEST(SynthRecipes, Matching)
{
    // A fresh record is none of the recipes, so an untouched lane has no recipe name to show.
    EXPECT_EQ(logic::matchRecipe(state::LaneSynthState{}), -1);
    state::LaneSynthState r = logic::factoryRecipes()[0].record;
    // All three morph fields move away from the recipe's values and the match must still hold.
    r.morphon = 1, r.morphhue = 0.8f, r.morphvariation = 5;
    EXPECT_EQ(logic::matchRecipe(r), 0);
    // Matching is by value with no rounding to whole milliseconds: 480.5 against 480 is already
    // another sound.
    r.decay = 480.5f;
    EXPECT_EQ(logic::matchRecipe(r), -1);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(logic::matchRecipe(logic::factoryRecipes()[static_cast<std::size_t>(i)].record), i);
}

TEST(SynthTexts, OneTable)
{
    // The nearest semitone is named and the rest given in cents. 1000 Hz lies at 69 + 12 *
    // log2(1000 / 440) = 83.21, so note 83, B5, and +21c. An exact hit such as 440 omits the
    // cents, and zero, negative or NaN input falls to the lowest note.
    const std::pair<double, const char*> notes[] = {{174, "F3 -6c"},  {440, "A4"},   {1000, "B5 +21c"},
                                                    {1500, "F#6 +23c"}, {48, "G1 -36c"}, {0, "C-1"},
                                                    {-5, "C-1"},      {std::nan(""), "C-1"}};
    for (auto [f, text] : notes)
        EXPECT_EQ(nearestNoteText(f), text) << f;
    EXPECT_EQ(noteName(-3), "C-1");
    // The first number picks the format. Kind 3 adds a plus only above 0.05, so 0.05 reads 0.1 and
    // 0.06 reads +0.1. Kind 4 reads LINK at zero and below. Kind 0 takes 2.5 up to 3, while the
    // one-decimal kind 1 turns 1.25 into 1.2. An unknown kind such as 7 formats like kind 0, and
    // NaN reads as 0.
    const std::tuple<int, double, const char*> values[] = {
        {3, 0.05, "0.1"}, {3, 0.06, "+0.1"}, {3, 0.04, "0.0"}, {3, -10.0, "-10.0"}, {4, 0.0, "LINK"}, {4, -1.0, "LINK"},
        {4, 12.4, "12"}, {2, 0.4, "0"},    {2, 12.6, "+13"},  {2, -12.0, "-12"},  {0, 2.5, "3"},    {1, 1.25, "1.2"},
        {7, 3.5, "4"},   {0, std::nan(""), "0"}};
    for (auto [kind, v, text] : values)
        EXPECT_EQ(formatKnobValue(kind, v), text) << kind << " " << v;
    EXPECT_EQ(logic::specValueText(2, 2000), "2.0k");
    EXPECT_EQ(logic::specValueText(2, 1000.0), "1.0k");  // the limit itself reads in kHz
    // The unit is chosen from the value before rounding: 999.6 is under the limit, so it stays in
    // Hz and then rounds to 1000 instead of becoming 1.0k.
    EXPECT_EQ(logic::specValueText(2, 999.6), "1000");
    EXPECT_EQ(logic::specValueText(2, 174), "174");
    EXPECT_EQ(logic::specValueText(1, 3.5), "3.5");
    // Negative peaks carry the true minus sign U+2212, three bytes in UTF-8, while the plus is
    // plain ASCII. Zero counts as positive.
    EXPECT_EQ(formatPeakDb(-6.02), "\xe2\x88\x92" "6.0 dBFS");
    EXPECT_EQ(formatPeakDb(0.0), "+0.0 dBFS");
    EXPECT_EQ(formatPeakDb(-160.0), "\xe2\x88\x92" "160.0 dBFS");
    EXPECT_STREQ(laneDisplayName(2), "Hi-Hat");
    // A lane past the end takes the last lane's name.
    EXPECT_STREQ(laneDisplayName(9), "Crash");
    EXPECT_EQ(laneParamId(1, "stealth"), "snare.stealth");
    EXPECT_STREQ(waveName(6), "CLUSTER");
    EXPECT_STREQ(waveName(9), "CLUSTER");
    // The index is 16 plus the lane held to 0..5: lane -1 gives 16, and lanes 5 and 8 both give
    // 21.
    EXPECT_EQ(laneColourIndex(-1), 16);
    EXPECT_EQ(laneColourIndex(5), 21);
    EXPECT_EQ(laneColourIndex(8), 21);
}

TEST(SynthLayout, DesignAndWideRegimes)
{
    using R = juce::Rectangle<int>;
    const auto design = logic::overlayLayout(1480, 844);
    EXPECT_FALSE(design.wide);
    // Outer margins are 18 and gaps 12: the scope ends at 18 + 1000 = 1018, the spectrum starts at
    // 1030 and ends at 1462, which is 1480 - 18.
    EXPECT_EQ(design.scope, R(18, 54, 1000, 140));
    EXPECT_EQ(design.spectrum, R(1030, 54, 432, 140));
    EXPECT_EQ(design.cards[0], R(18, 206, 200, 290));
    EXPECT_EQ(design.cards[7], R(1182, 508, 280, 322));
    EXPECT_EQ(design.chevrons[3], R(1194, 211, 12, 22));
    EXPECT_EQ(design.close, R(1428, 14, 34, 34));

    // The width decides the regime and 1900 is the first wide value; 1899 still scales the design
    // layout.
    EXPECT_FALSE(logic::overlayLayout(1899, 1000).wide);
    const auto wide = logic::overlayLayout(1900, 1000);
    EXPECT_TRUE(wide.wide);
    // The wide plots take the height that the single card row leaves: 54 + 670 = 724, then a gap
    // of 12 puts the cards at 736, and their 250 end 14 above the bottom edge.
    EXPECT_EQ(wide.scope, R(18, 54, 1294, 670));
    EXPECT_EQ(wide.spectrum, R(1324, 54, 558, 670));
    const int xs[8] = {18, 156, 344, 545, 784, 957, 1221, 1700};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(wide.cards[i].getX(), xs[i]) << i;
        EXPECT_EQ(wide.cards[i].getY(), 736);
        EXPECT_EQ(wide.cards[i].getHeight(), 250);
    }
    // The last card must meet the right margin exactly, whatever rounding happened in the widths
    // before it.
    EXPECT_EQ(wide.cards[7].getRight(), 1900 - 18);
    // Each chevron fills the 12 px gap before the next card, 5 px below the card's top: card 1
    // starts at 156, so the first chevron is at 144.
    const int cx[4] = {144, 332, 533, 772};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(wide.chevrons[i], R(cx[i], 741, 12, 22)) << i;
    EXPECT_EQ(wide.close, R(1848, 14, 34, 34));
    // Scaled: each design rectangle times W / 1480 and H / 844, rounded half to even.
    const auto half = logic::overlayLayout(740, 422);
    EXPECT_EQ(half.cards[1], R(115, 103, 140, 145));
    EXPECT_EQ(half.laneSquare, R(9, 13, 4, 4));  // 4.5 rounds to 4
    const auto scaled = logic::overlayLayout(1899, 1000);
    // 1000 * 1899 / 1480 is 1283.1, so 1283. nearbyint follows the current rounding mode, by
    // default ties to even, the same rule as the layout.
    EXPECT_EQ(scaled.scope.getWidth(), static_cast<int>(std::nearbyint(1000 * 1899 / 1480.0)));
}

TEST(SynthCards, MiniRowDistribution)
{
    using A = std::array<int, 3>;
    // Columns start as equal shares. An entry that needs more gets its need plus 8, taken evenly
    // from the others: 160 becomes 168 and leaves 66 for each neighbour.
    EXPECT_EQ(logic::miniRowColumns(300, A{0, 0, 0}, 3), (A{100, 100, 100}));
    EXPECT_EQ(logic::miniRowColumns(300, A{0, 160, 0}, 3), (A{66, 168, 66}));
    EXPECT_EQ(logic::miniRowColumns(300, A{0, 0, 0}, 0), (A{0, 0, 0}));
    // A count above three is treated as three, since the result has only three places.
    EXPECT_EQ(logic::miniRowColumns(300, A{0, 0, 0}, 5), (A{100, 100, 100}));
    // A deficit beyond the neighbours' spare width: nobody falls below a need of 60.
    EXPECT_EQ(logic::miniRowColumns(200, A{0, 190, 0}, 3), (A{60, 78, 60}));
    // 84 + 8 is exactly the equal share of 92, so nothing moves. In the next case the share is 75
    // and the neighbour can spare only 15, hence 90 and 60.
    EXPECT_EQ(logic::miniRowColumns(184, A{84, 0, 0}, 2), (A{92, 92, 0}));
    EXPECT_EQ(logic::miniRowColumns(150, A{84, 0, 0}, 2), (A{90, 60, 0}));
}

}  // namespace
}  // namespace kv6::ui::synthed
