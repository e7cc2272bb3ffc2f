/*
 * Computes what the browse pane shows and how its controls change the CommunityModel, keeping no
 * state beyond constant tables. Text and geometry functions turn counts, sizes and widths into
 * labels and rectangles, while others edit the model's search, filters and list state and leave
 * the follow-up to the caller. Menu builders and their handlers share one item numbering, so they
 * must change together. The GET ALL label and the test for whether it may start both rest on one
 * scan of the open collection.
 */
#include "ui/community/pane/PaneRules.h"

#include "ui/community/logic/ShareRules.h"
#include "ui/community/pane/CommunityPanels.h"
#include "ui/community/pane/PaneStyle.h"
#include "ui/widgets/Fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kv6::ui::community {

namespace {

// Shares of the width left after the art column. They add up to 10.2, the divisor in listColumns;
// changing one means changing that divisor too.
constexpr double kWeights[10] = {2.6, 0.75, 0.75, 1.0, 0.9, 0.8, 0.75, 0.9, 0.75, 1.0};
// The same keys as in kSortRows: NAME has 11, the key of "Name A to Z". The last column holds the
// button and has no key.
constexpr int kColumnKeys[10] = {11, 0, 8, 6, 7, 9, 10, 3, 5, -1};
constexpr const char* kColumnTitles[10] = {"NAME", "MATCH", "ARTIC.", "DYNAMIC GROUPS", "ROUND ROBINS",
                                           "SAMPLES", "SIZE", "RATING", "GETS", ""};

struct SortRow {
    char kind;  // 'i' item, 'h' header, 's' separator
    int key;
    const char* text;
};
// In menu order, not key order. Item texts reach JUCE as plain char pointers, which it expects to
// be ASCII; only headers are converted from UTF-8.
constexpr SortRow kSortRows[] = {
    {'i', 0, "Best match"}, {'i', 1, "Trending"}, {'i', 2, "Newest"}, {'s', -1, ""}, {'h', -1, "POPULAR"},
    {'i', 3, "Top rated"}, {'i', 4, "Most liked"}, {'i', 5, "Most gets"}, {'s', -1, ""},
    {'h', -1, "WHAT\xE2\x80\x99S INSIDE"}, {'i', 6, "Most dynamic groups"}, {'i', 7, "Most round robins"},
    {'i', 8, "Most articulations"}, {'i', 9, "Most samples"}, {'i', 10, "Smallest size"}, {'s', -1, ""},
    {'i', 11, "Name A to Z"},
};

struct FilterSection {
    const char* title;
    // Only the first count entries are offered; the zeros after them are padding.
    std::array<int, 5> values;
    int count;
};
constexpr FilterSection kFilterSections[3] = {
    {"DYNAMIC GROUPS", {2, 4, 8, 16, 24}, 5},
    {"ROUND ROBINS", {2, 3, 4, 6, 0}, 4},
    {"ARTICULATIONS", {2, 3, 4, 6, 0}, 4},
};

// The section order here must match kFilterSections and the section numbers filterOfItem returns.
int filterValue(const logic::CommunityModel& m, int section) noexcept
{
    return section == 0 ? m.minDynamicGroups : (section == 1 ? m.minRoundRobins : m.minArticulations);
}

bool anyCountFilter(const logic::CommunityModel& m) noexcept
{
    return m.minDynamicGroups != 0 || m.minRoundRobins != 0 || m.minArticulations != 0;
}

}  // namespace

std::string thousandsText(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits still to come, itself included, are a
        // multiple of three: in 1234567 before the 2 (six left) and the 5 (three left).
        if (i != 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

ListColumns listColumns(int width) noexcept
{
    ListColumns c;
    const int inner = std::max(0, width - 28);
    const int m = std::min(44, inner);
    c.x[0] = 14;
    c.w[0] = m;
    // Width 1092 leaves 1064 inside the margins and 1020 after the art column, so one share is
    // 100: NAME starts at 58 and is 260 wide, and the last column ends at 1078.
    const double r = static_cast<double>(inner - m) / 10.2;
    double edge = m + 14;
    for (int k = 0; k < 10; ++k) {
        // Rounded from the exact running edge, so rounding errors do not add up across the
        // columns.
        c.x[k + 1] = static_cast<int>(std::round(edge));
        c.w[k + 1] = static_cast<int>(std::round(r * kWeights[k]));
        edge += r * kWeights[k];
    }
    return c;
}

int columnSortKey(int column) noexcept { return column >= 1 && column <= 10 ? kColumnKeys[column - 1] : -1; }
const char* columnTitle(int column) noexcept { return column >= 1 && column <= 10 ? kColumnTitles[column - 1] : ""; }

double roundTenth(double v) noexcept { return std::round(v * 10.0) / 10.0; }

std::string sizeText(std::uint64_t bytes)
{
    if (bytes == 0)
        return "0 MB";
    // 1,499,999 bytes give 1 MB and 1,500,000 give 2 MB; 300,000 would round to 0 and is raised to
    // 1.
    return std::to_string(std::max<std::uint64_t>(1, (bytes + 500'000) / 1'000'000)) + " MB";
}

std::string ratingText(std::uint32_t count, double average)
{
    if (count == 0)
        return "\xE2\x80\x93";
    char buf[32];
    // Rounding comes first because printf may settle a tie downwards: 4.25 becomes 4.3 here, where
    // printing it directly can give 4.2.
    std::snprintf(buf, sizeof buf, "%.1f", roundTenth(average));
    return buf;
}

std::string resultsCaption(const logic::CommunityModel& m)
{
    // Rows still on screen keep the caption during a reload; it is empty only when there are no
    // rows either.
    if (m.listState != logic::loaded && m.listIds.empty())
        return {};
    std::uint64_t count = 0;
    // Other sorts use the list's total. Best match uses the size of the match set, unless a search
    // or count filter narrows it; then the counted total applies, and until that is loaded, the
    // number of listed rows.
    if (m.sort != 0)
        count = m.listTotal;
    else if (m.searchText.empty() && !anyCountFilter(m))
        count = m.matchSet ? m.matchSet->items.size() : 0;
    else if (m.countState == logic::loaded)
        count = m.countTotal;
    else
        count = m.listIds.size();
    std::string out = thousandsText(count);
    if (m.drumFilter >= 1 && m.drumFilter <= 6)
        out += std::string(" ") + drumFilterWord(m.drumFilter);
    return out + (count == 1 ? " ZEM" : " ZEMs");
}

std::string filterPillText(int section, int value)
{
    return std::string(kFilterSections[std::clamp(section, 0, 2)].title) + " " + std::to_string(value) + "+";
}

std::string cutToCodePoints(const std::string& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const auto b = static_cast<unsigned char>(text[at]);
        // Moves on by whole characters, so a cut never splits a well-formed one. If the text ends
        // inside a character, the position can pass the end, which the min below corrects.
        at += (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    }
    return text.substr(0, std::min(at, text.size()));
}

std::string trimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isHomeState(const logic::CommunityModel& m) noexcept { return m.isDefaultPage(); }

bool isResultsMode(const logic::CommunityModel& m) noexcept { return !m.isDefaultPage(); }

void markStale(logic::CommunityModel& m)
{
    for (std::uint8_t* s : {&m.trendingState, &m.collectionsState})
        if (*s != logic::loading)
            *s = logic::notRequested;
    if (m.matchEnabled && m.matchState != logic::loading)
        m.matchState = logic::notRequested;
    // Best match has no page of its own to reload here; its match set was dealt with above.
    if (m.sort == 0 || m.listState == logic::loading)
        return;
    // nextPage is the page to ask for next, so 2 means only the first was taken. From 3 on nothing
    // is changed and a list scrolled further keeps its pages.
    if (m.nextPage <= 1) {
        m.listState = logic::notRequested;
    } else if (m.nextPage == 2) {
        ++m.listGeneration;
        m.listState = logic::notRequested;
        m.replaceList = true;
        m.nextPage = 1;
        m.listLoaded = 0;
        m.wantMore = false;
    }
}

void applySearch(logic::CommunityModel& m, const std::string& text)
{
    const std::string cut = cutToCodePoints(text);
    m.searchInput = cut;
    m.searchText = trimSpaces(cut);
    // Cancels a typed search still waiting, which commitSearchInput would otherwise apply over
    // this one.
    m.searchPending = false;
    m.drumFilter = 0;
    m.minDynamicGroups = m.minRoundRobins = m.minArticulations = 0;
    m.seeAll = false;
    if (m.sort == 0)
        m.sort = 1;
    m.view = 0;
    m.restartBrowse();
}

void applyDrumChip(logic::CommunityModel& m, int k)
{
    // Pressing the selected chip again must not restart the browse.
    if (k == m.drumFilter)
        return;
    m.drumFilter = static_cast<std::uint8_t>(std::clamp(k, 0, 6));
    // Best match gives way to Trending when the chosen drum is not the recorded lane's; other
    // sorts stay.
    if (m.sort == 0 && m.matchEnabled && k != drumFromWord(pane_style::laneWord(m.recordedLane)))
        m.sort = 1;
    m.restartBrowse();
}

bool commitSearchInput(logic::CommunityModel& m, std::uint32_t nowMs)
{
    // The signed difference survives the wrap of the 32-bit clock: due at 5 and now at 4294967280
    // gives -21, so not yet due, where a plain comparison would fire early.
    if (!m.searchPending || static_cast<std::int32_t>(nowMs - m.searchDueMs) < 0)
        return false;
    // Cleared before the comparison, so input that differs only by outer blanks ends the wait
    // without a restart.
    m.searchPending = false;
    const std::string trimmed = trimSpaces(m.searchInput);
    if (trimmed == m.searchText)
        return false;
    m.searchText = trimmed;
    m.restartBrowse();
    return true;
}

namespace {

struct KitScan {
    bool anyActive = false, allPresent = true;
    int sum = 0;
};

KitScan scanCollection(const logic::CommunityModel& m)
{
    KitScan scan;
    for (const std::string& id : m.collectionIds) {
        const GetStatus s = getStatusOf(m, id);
        const bool active = s.downloadState >= 1 && s.downloadState <= 4;
        // Present means just downloaded (state 5), or installed with no known version, a version
        // not older than the offered one, or nobody signed in. An outdated copy of a signed-in
        // user thus counts as still to get.
        const bool present = s.downloadState == 5
                             || (s.installed && (s.gotVersion == 0 || s.gotVersion >= s.version || !s.signedIn));
        scan.anyActive = scan.anyActive || active;
        scan.allPresent = scan.allPresent && present;
        scan.sum += active ? clampPercent(s.percent) : (present ? 100 : 0);
    }
    return scan;
}

}  // namespace

GetAllState getAllState(const logic::CommunityModel& m)
{
    GetAllState out;
    // An empty collection must skip the scan: allPresent starts true and would report everything
    // as in the library.
    if (!m.collectionIds.empty()) {
        const KitScan scan = scanCollection(m);
        if (scan.anyActive) {
            out.kind = progressKind;
            // Present kits count 100 and missing ones 0: one present, one at 50 and one missing
            // give 150 / 3 = 50.
            out.percent = clampPercent(scan.sum / static_cast<int>(m.collectionIds.size()));
            out.label = getButtonLabel(progressKind, out.percent);
            return out;
        }
        if (scan.allPresent) {
            out.kind = inLibraryKind;
            out.label = getButtonLabel(inLibraryKind, 0);
            return out;
        }
    }
    out.kind = m.signedIn ? getKind : signInKind;
    out.label = m.signedIn ? "GET ALL" : "SIGN IN";
    return out;
}

bool getAllWanted(const logic::CommunityModel& m)
{
    // With no ids known nothing proves the kits are present, so the press is allowed, in line with
    // the label getAllState gives.
    if (m.collectionIds.empty())
        return true;
    const KitScan scan = scanCollection(m);
    return !scan.anyActive && !scan.allPresent;
}

juce::Rectangle<int> getAllBounds(const GetAllState& state, int w, int h)
{
    float width = widgets::textWidth(widgets::makeFont({13.0f, 700, 1.5f}), state.label.c_str()).width + 24.0f;
    if (state.kind == progressKind || state.kind == inLibraryKind)
        width += 18.7f;
    const int c = static_cast<int>(std::ceil(width));
    // The rectangle reaches 6 pixels beyond the measured button on both sides. In a pane 800 wide,
    // a measured width of 95 gives x 687 and width 107, ending at 794. Vertically it is centred in
    // the top 56 pixels, or in the pane if that is lower.
    return {std::max(w - 12, 0) - c - 6, std::min(h, 56) / 2 - 17, c + 12, 34};
}

juce::PopupMenu makeSortMenu(const logic::CommunityModel& m)
{
    juce::PopupMenu menu;
    for (const SortRow& row : kSortRows) {
        if (row.kind == 's')
            menu.addSeparator();
        else if (row.kind == 'h')
            menu.addSectionHeader(juce::String::fromUTF8(row.text));
        else
            menu.addItem(row.key + 1, row.text, row.key != 0 || m.matchEnabled, row.key == m.sort);
    }
    return menu;
}

bool onSortMenu(logic::CommunityModel& m, int id)
{
    if (id < 1 || id > logic::kSortCount)
        return false;
    m.setSort(id - 1);
    return true;
}

juce::PopupMenu makeFiltersMenu(const logic::CommunityModel& m)
{
    juce::PopupMenu menu;
    // Ids run on through the sections, each starting with its "Any" item: 1 to 6, 7 to 11 and 12
    // to 16.
    int id = 1;
    for (int section = 0; section < 3; ++section) {
        if (section != 0)
            menu.addSeparator();
        const FilterSection& fs = kFilterSections[section];
        menu.addSectionHeader(fs.title);
        const int current = filterValue(m, section);
        menu.addItem(id++, "Any", true, current == 0);
        for (int i = 0; i < fs.count; ++i)
            menu.addItem(id++, juce::String(fs.values[i]) + "+", true, current == fs.values[i]);
    }
    return menu;
}

// Walks the same numbering as makeFiltersMenu. Id 9 falls in the section starting at 7, so its
// value is values[1], giving (1, 3); an "Any" id gives value 0, and 17 gives (-1, 0).
std::pair<int, int> filterOfItem(int id) noexcept
{
    int first = 1;
    for (int section = 0; section < 3; ++section) {
        const FilterSection& fs = kFilterSections[section];
        if (id >= first && id <= first + fs.count)
            return {section, id == first ? 0 : fs.values[id - first - 1]};
        first += fs.count + 1;
    }
    return {-1, 0};
}

bool onFiltersMenu(logic::CommunityModel& m, int id)
{
    const auto [section, value] = filterOfItem(id);
    if (section < 0)
        return false;
    m.setFilter(section, value);
    return true;
}

juce::PopupMenu makeShareMenu()
{
    juce::PopupMenu menu;
    menu.addItem(1, juce::String::fromUTF8("A ZEM\xE2\x80\xA6"));
    menu.addItem(2, juce::String::fromUTF8("A folder of samples\xE2\x80\xA6"));
    return menu;
}

// A dismissed menu's 0 matches neither branch, and an unset function is skipped.
void onShareMenu(int id, const std::function<void()>& chooseZem, const std::function<void()>& chooseFolder)
{
    if (id == 1 && chooseZem)
        chooseZem();
    else if (id == 2 && chooseFolder)
        chooseFolder();
}

}  // namespace kv6::ui::community
