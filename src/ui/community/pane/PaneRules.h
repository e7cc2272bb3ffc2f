#pragma once
// The browse pane's pure rules: list columns, cell texts, the results strip, the search
// cut, the stale marking, the GET ALL state and the popup menus with their handlers by
// item id. Any thread unless a line says otherwise; text rules allocate their results.
#include "ui/community/logic/CommunityModel.h"
#include "ui/community/pane/GetButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace kv6::ui::community {

// The list's columns for a width: entry 0 the art column, 1 to 10 NAME .. the get button.
struct ListColumns {
    std::array<int, 11> x{}, w{};
};
ListColumns listColumns(int width) noexcept;
// The sort key a titled column (1 to 9) sorts by, -1 for the others.
int columnSortKey(int column) noexcept;
const char* columnTitle(int column) noexcept;

// Half away from zero to a whole number, and to one decimal before "%.1f".
double roundTenth(double v) noexcept;
// "0 MB" for 0, else whole megabytes half away from zero, at least 1.
std::string sizeText(std::uint64_t bytes);
// The average to one decimal, or "–" without ratings.
std::string ratingText(std::uint32_t count, double average);
// "1,204 ZEMs", "12 kick ZEMs", "1 ZEM"; empty while nothing is loaded.
std::string resultsCaption(const logic::CommunityModel& model);
// 1234567 as "1,234,567".
std::string thousandsText(std::uint64_t n);
// "DYNAMIC GROUPS 4+".
std::string filterPillText(int section, int value);
// The first 64 code points of a text (a lead byte 110xxxxx starts 2 bytes, 1110xxxx 3,
// 11110xxx 4, any other byte 1).
std::string cutToCodePoints(const std::string& text, std::size_t count = 64);
// Blanks and tabs off both ends.
std::string trimSpaces(const std::string& text);

// Grid, no search, all drums, Trending, no count filter, no see-all.
bool isHomeState(const logic::CommunityModel& model) noexcept;
// LIST, a search, a drum, a sort other than Trending, a count filter or see-all.
bool isResultsMode(const logic::CommunityModel& model) noexcept;
// Stale marking: home, rail and (when followed) the match set are fetched again; a
// first page reloads, a second one reloads keeping its rows on screen.
void markStale(logic::CommunityModel& model);
// The search the detail page asks for: the first 64 code points, trimmed, filters and
// best match cleared, the browse view shown.
void applySearch(logic::CommunityModel& model, const std::string& text);
// The drum chip k: the filter, best match kept only for the recorded drum's kind.
void applyDrumChip(logic::CommunityModel& model, int k);
// Whether a press of the search's pending input is due and changes the search; applies
// it (restarting the browse) when so.
bool commitSearchInput(logic::CommunityModel& model, std::uint32_t nowMs);

// GET ALL of the open collection: kind, label and average percent.
struct GetAllState {
    int kind = 0;
    std::string label;
    int percent = 0;
};
GetAllState getAllState(const logic::CommunityModel& model);
// Whether GET ALL may start: kits remain to get and none downloads.
bool getAllWanted(const logic::CommunityModel& model);
// The button's rectangle in a pane of w x h; label measured in 13/700/1.5. Message thread.
juce::Rectangle<int> getAllBounds(const GetAllState& state, int w, int h);

// The popup menus, built fresh from the model, and their answers by item id. A handler
// answers whether the model changed (the pane then runs its after-click steps).
juce::PopupMenu makeSortMenu(const logic::CommunityModel& model);
bool onSortMenu(logic::CommunityModel& model, int id);
juce::PopupMenu makeFiltersMenu(const logic::CommunityModel& model);
// The (section, value) of a filters item id, or (-1, 0).
std::pair<int, int> filterOfItem(int id) noexcept;
bool onFiltersMenu(logic::CommunityModel& model, int id);
juce::PopupMenu makeShareMenu();
// 1 "A ZEM…", 2 "A folder of samples…".
void onShareMenu(int id, const std::function<void()>& chooseZem, const std::function<void()>& chooseFolder);

}  // namespace kv6::ui::community
