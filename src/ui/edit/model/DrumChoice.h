#pragma once
// Which drum a hit plays on the hi-hat lane (CLOSED, HALF, OPEN) and the tom lane
// (FLOOR, LOW, MID, HIGH): a lane's band set-up, the pick of a band's sample (with the
// substitute ladder), the drum-choice row the toolbar button and its menu show, and
// the button's texts. Pure functions; any thread; they allocate only their results.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv6::ui::edit {

// One lane's band set-up as the session reports it.
struct ArticulationMap {
    std::uint8_t kind = 0;  // 1 hi-hat (3 bands), 2 toms (4 bands), 0 none
    std::uint8_t enabled = 0;
    std::uint8_t midWhenUnmeasured = 0;  // toms: a hit without a level plays MID
    std::uint8_t excludeClaimed = 0;     // hi-hat: substitutes skip the claimed samples
    std::array<float, 3> thresholds{};   // band boundaries on the hit level, ascending
    std::array<std::uint8_t, 4> bandSample{};  // 1..16; other values none
    std::uint16_t allowedMask = 0;             // bit k: sample k+1 may substitute (0 all)
    std::array<std::int8_t, 15> ladderSplits{};  // percent 1..99, else evenly spaced
    std::array<std::uint8_t, 16> ladderOrder{};  // first byte 0: no ladder
    bool operator==(const ArticulationMap&) const = default;
};

struct DrumChoiceOption {
    std::int32_t band = -1;  // -1 AUTO
    std::string text;
    bool selected = false;
    bool operator==(const DrumChoiceOption&) const = default;
};

struct DrumChoiceRow {
    bool visible = false;
    std::uint8_t kind = 0;
    std::string buttonText;
    std::string label;
    std::vector<DrumChoiceOption> options;  // AUTO first
};

// 3 for the hi-hat, 4 for the toms, 0 otherwise.
int bandCount(std::uint8_t kind) noexcept;
// "CLOSED", "HALF", "OPEN" / "FLOOR", "LOW", "MID", "HIGH"; empty beyond the kind's bands.
const char* bandName(std::uint8_t kind, int band) noexcept;

// A sample number n is usable when 1 <= n <= 16 and its in-use flag is set.
bool usableSample(int n, const std::vector<bool>& inUse) noexcept;
// The substitute candidates: the ladder, else the allowed mask, else every usable
// sample; without the claimed ones when `claimed` is given.
std::vector<int> bandCandidates(const ArticulationMap& map, const std::vector<bool>& inUse, std::uint16_t claimed = 0);
// The ladder's candidate at target t (0..1): the splits are the ladder bytes in
// percent or evenly spaced; 0 when the list is empty.
int ladderPick(const ArticulationMap& map, double t, const std::vector<int>& candidates);
// The candidates a hi-hat band falls back on: without the claimed samples when the
// map excludes them and some remain, else all.
std::vector<int> hatFallbackCandidates(const ArticulationMap& map, const std::vector<bool>& inUse,
                                       std::uint16_t claimedMask);
// The band a hit level lands in (toms: exactly 0 is MID); -1 when not measured.
int measuredBand(const ArticulationMap& map, float level) noexcept;

// The sample a band plays: its own when usable, else (hi-hat) the ladder's pick at
// the band's place, else the default.
int pickBandSample(const ArticulationMap& map, int band, const std::vector<bool>& inUse, int defaultSample,
                   std::uint16_t claimedMask);

// "HAT" or "TOM", " · " and the label when there is one, then " ▾".
std::string drumChoiceButtonText(std::uint8_t kind, const std::string& label);
// "AUTO · measured CLOSED → Closed Tip", "AUTO · not measured yet → plays Mid Tom".
std::string autoChoiceText(std::uint8_t kind, int band, const std::string& plays);

// The button text that fits 200 px: the full text, else the label shortened one
// UTF-8 character at a time (trailing blanks, "(", ",", "-", ":" dropped) with "…",
// else "HAT ▾" or "TOM ▾". widthOf measures a text in the button's font; margin is the
// button's ideal width less the width of its current text.
std::string fitDrumChoiceText(std::uint8_t kind, const std::string& label,
                              const std::function<double(const std::string&)>& widthOf, double margin);
// The button's tooltip for the text it shows.
std::string drumChoiceTooltip(const std::string& shownText, const DrumChoiceRow& row);

}  // namespace kv6::ui::edit
