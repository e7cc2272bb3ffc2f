/*
 * Holds the detail page's decisions and wording apart from its drawing. The model's detailId leads
 * to the row and the full detail, articulationRow picks an articulation from that detail, and
 * secondRow picks a preview from the list previewsOf() builds for it. That list is rebuilt on
 * every call, so its order must stay repeatable or the stored position would point to another
 * preview. pickVelocity() is the one function here that writes to the model; the rest look things
 * up, work out the velocity strip or compose text in UTF-8.
 */
#include "ui/community/detail/DetailRules.h"

#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kv6::ui::community {

namespace cs = core::store::community;
using logic::CommunityModel;

namespace {

// Year, month (1..12) and day of a count of days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of its year. Day 0 of
    // 1970 becomes 719468: era 4, day 135080 of the era, year 369 in it, day 306 of that year,
    // which gives month index 10 and so 1 January 1970.
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
    // round down instead of towards zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0, and 153 is the length of five months in a row from
    // there. January and February come out as 10 and 11, which is why the year gains one for them
    // below.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

// Each row pairs the label shown with the code reported. The lookups fall back to index 3 by
// number, so the catch-all reason has to stay there.
const char* const kReasons[kReportReasons][2] = {
    {"Contains samples from a Store library", "store_samples"},
    {"Not what the name says", "misleading"},
    {"Offensive name or image", "offensive"},
    {"Something else", "other"},
};

}  // namespace

// Gives each usable clip the dynamic group it stands for, quietest first. With 8 groups soft is 1,
// medium 5 and hard 8; with 2 medium is dropped, and with 1 just hard remains. Clips without an
// address or with another level name are left out.
std::vector<PreviewChoice> previewsOf(const cs::ZemArticulation& articulation)
{
    std::vector<PreviewChoice> out;
    const unsigned n = articulation.dynamicGroups;
    if (n == 0)
        return out;
    for (const cs::PreviewClip& clip : articulation.previews) {
        if (clip.url.empty())
            continue;
        unsigned group = 0;
        if (clip.level == "soft" && n != 1)
            group = 1;
        else if (clip.level == "hard")
            group = n;
        else if (clip.level == "medium" && n >= 3)
            group = n / 2 + 1;
        if (group != 0)
            out.push_back({clip.level, group, clip.url});
    }
    // Stable, so clips of the same group keep their order from the articulation.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.group < b.group; });
    return out;
}

// The pointer leads into the model's own store, so it should not be kept beyond the current paint
// or press.
const cs::CatalogItem* detailRow(const CommunityModel& model)
{
    const auto it = model.itemStore.find(model.detailId);
    return it == model.itemStore.end() ? nullptr : &it->second;
}

const logic::ZemDetailEntry* fullDetail(const CommunityModel& model)
{
    const auto it = model.detailStore.find(model.detailId);
    return it == model.detailStore.end() ? nullptr : &it->second;
}

const cs::ZemArticulation* chosenArticulation(const CommunityModel& model)
{
    const logic::ZemDetailEntry* detail = fullDetail(model);
    const std::int32_t row = model.articulationRow;
    // The row number is stored apart from the detail and may not fit the one now open, so it is
    // checked on each use.
    if (detail == nullptr || row < 0 || static_cast<std::size_t>(row) >= detail->articulations.size())
        return nullptr;
    return &detail->articulations[static_cast<std::size_t>(row)];
}

// Any of three signs is enough: a listed id, an id the service refused as the user's own, or a
// matching handle. The empty test keeps a kit without a handle from matching a user without one.
bool isOwnKit(const CommunityModel& model, const std::string& id)
{
    if (model.ownIds.count(id) != 0 || model.refusedOwnIds.count(id) != 0)
        return true;
    const auto it = model.itemStore.find(id);
    return it != model.itemStore.end() && !it->second.handle.empty() && it->second.handle == model.handle;
}

bool hasGotKit(const CommunityModel& model, const std::string& id)
{
    if (model.installedIds.count(id) != 0)
        return true;
    const auto view = model.downloads.find(id);
    if (view != model.downloads.end() && view->second.state == 5)
        return true;
    const auto it = model.itemStore.find(id);
    return it != model.itemStore.end() && it->second.me && it->second.me->gotVersion != 0;
}

int selectedPreviewIndex(const CommunityModel& model)
{
    const cs::ZemArticulation* art = chosenArticulation(model);
    if (art == nullptr)
        return -1;
    const auto count = static_cast<int>(previewsOf(*art).size());
    if (count == 0)
        return -1;
    // A position that is unset or past the end falls back to the last preview, the one of the
    // highest group.
    return model.secondRow >= 0 && model.secondRow < count ? model.secondRow : count - 1;
}

std::string chosenPreviewAddress(const CommunityModel& model)
{
    const int at = selectedPreviewIndex(model);
    if (at < 0)
        return {};
    // An index of 0 or more implies that the articulation exists, so the pointer needs no test
    // here.
    return previewsOf(*chosenArticulation(model))[static_cast<std::size_t>(at)].address;
}

void pickVelocity(CommunityModel& model, int wantedGroup)
{
    const cs::ZemArticulation* art = chosenArticulation(model);
    const std::vector<PreviewChoice> list = art != nullptr ? previewsOf(*art) : std::vector<PreviewChoice>{};
    if (list.empty()) {
        model.secondRow = -1;
        return;
    }
    int best = 0;
    long long bestGap = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const long long gap = std::llabs(static_cast<long long>(list[i].group) - wantedGroup);
        // On a tie the later and so louder preview wins: with previews at groups 1, 3 and 4, a
        // wish for 2 picks 3. The gap is taken in a wide signed type because group is unsigned and
        // would wrap below zero.
        if (bestGap < 0 || gap <= bestGap) {
            best = static_cast<int>(i);
            bestGap = gap;
        }
    }
    model.secondRow = best;
}

int matchPercentOf(const CommunityModel& model, const std::string& id)
{
    const auto it = model.matchScores.find(id);
    // Written as a negated comparison so that a NaN score is also treated as no match.
    if (it == model.matchScores.end() || !(it->second >= 0.0))
        return -1;
    return static_cast<int>(std::lround(std::min(it->second, 100.0)));
}

int velocityGroupAt(int n, int x, int sx, int sw)
{
    if (n <= 0 || sw <= 0)
        return 1;
    // Splits the strip into n equal parts. With n = 4, a start of 246 and a width of 286, x = 400
    // gives 4 * 154 / 286 = 2.15, so group 3. Positions outside the strip are held to 1 and n.
    const int g = static_cast<int>(static_cast<double>(n) * (x - sx) / sw);
    return g < 0 ? 1 : std::min(g + 1, n);
}

std::vector<VelocityBar> velocityBars(juce::Rectangle<int> strip, unsigned groups, unsigned selected,
                                      const std::vector<PreviewChoice>& withPreview)
{
    std::vector<VelocityBar> bars;
    const int n = static_cast<int>(std::min(groups, 64u));
    if (n == 0)
        return bars;
    // The gaps tighten above 32 bars to leave the bars some width. A strip 286 wide with 4 groups
    // gives bars of (286 - 12) / 4 = 68.
    const int gap = n <= 32 ? 4 : 1;
    // A strip narrower than its gaps draws empty bars rather than ones that run backwards.
    const int b = std::max(0, (strip.getWidth() - (n - 1) * gap) / n);
    const auto sel = static_cast<int>(selected);
    bars.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) {
        VelocityBar bar;
        // Heights rise evenly to 40: four groups give 17.5, 25, 32.5 and 40. The bars stand on
        // 394, the bottom of the audition row.
        const float h = ((0.75f * static_cast<float>(k)) / static_cast<float>(n) + 0.25f) * 40.0f;
        bar.box = {static_cast<float>(strip.getX() + (k - 1) * (b + gap)), 394.0f - h, static_cast<float>(b), h};
        bar.radius = std::min(h / 2, 6.0f) / 2;
        bar.role = k == sel ? accent : (k < sel ? borderBright : borderSoft);
        // Marks the other groups that have a preview of their own, where a press plays exactly
        // that group.
        bar.dot = k != sel && std::any_of(withPreview.begin(), withPreview.end(), [k](const PreviewChoice& p) {
                      return static_cast<int>(p.group) == k;
                  });
        bars.push_back(bar);
    }
    return bars;
}

std::string formatThousands(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    // Inserts from the right so earlier positions stay valid: 1234567 becomes 1234,567 and then
    // 1,234,567. The signed index lets short numbers go below zero and skip the loop.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

std::string sharedDateText(std::uint64_t created)
{
    if (created == 0)
        return {};
    std::int64_t y = 0;
    unsigned m = 1, d = 1;
    // Seconds are cut to whole days, so the date is the UTC one, whatever the user's time zone.
    civilFromDays(static_cast<std::int64_t>(created / 86400), y, m, d);
    return "Shared " + std::string(kMonths[m - 1]) + " " + std::to_string(d) + ", " + std::to_string(y);
}

std::string getsText(std::uint64_t gets) { return formatThousands(gets) + (gets == 1 ? " get" : " gets"); }

std::string detailMetaLine(const cs::CatalogItem& item)
{
    std::string line = sharedDateText(item.created);
    // A creation time of 0 gives no date, and its separator goes with it, so the line then starts
    // at the version.
    if (!line.empty())
        line += "  \xC2\xB7  ";
    line += "Version " + std::to_string(item.version) + "  \xC2\xB7  " + getsText(item.gets);
    return line;
}

// A zero leaves its part out. 24 and 44100 give "24-bit · 44.1 kHz", 48000 gives "48 kHz" without
// a decimal, and two zeros give an empty text.
std::string formatText(std::uint32_t bits, std::uint32_t rate)
{
    std::string out;
    if (bits != 0)
        out = std::to_string(bits) + "-bit";
    if (rate != 0) {
        if (!out.empty())
            out += " \xC2\xB7 ";
        char buf[32];
        if (rate % 1000 != 0)
            std::snprintf(buf, sizeof buf, "%.1f kHz", rate / 1000.0);
        else
            std::snprintf(buf, sizeof buf, "%u kHz", rate / 1000);
        out += buf;
    }
    return out;
}

std::string rangeText(std::uint32_t low, std::uint32_t high)
{
    return low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high);
}

std::string ratingCountText(std::uint64_t count)
{
    return formatThousands(count) + (count == 1 ? " rating" : " ratings");
}

const char* laneCaption(int lane) noexcept
{
    static const char* const names[6] = {"KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"};
    // An unknown lane is named as the first one rather than read past the table.
    return names[lane >= 0 && lane <= 5 ? lane : 0];
}

std::string matchesRecordedText(int lane) { return std::string("MATCHES YOUR RECORDED ") + laneCaption(lane); }

std::string moreFromTextOf(const std::string& handle)
{
    std::string out = "MORE FROM " + handle;
    // Starts at 10, the length of "MORE FROM ". Just ASCII letters are raised, so the bytes of
    // other UTF-8 characters pass unharmed.
    for (std::size_t i = 10; i < out.size(); ++i)
        if (out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return out;
}

std::string articulationCountsText(std::uint32_t groups, std::uint32_t robins)
{
    return std::to_string(groups) + (groups == 1 ? " dynamic group" : " dynamic groups") + " \xC2\xB7 "
           + std::to_string(robins) + (robins == 1 ? " round robin" : " round robins");
}

std::string articulationTitle(const cs::ZemArticulation& articulation)
{
    return articulation.name.empty() ? "Articulation " + std::to_string(articulation.index) : articulation.name;
}

// Describes the first articulation at its highest group, whichever row is selected, hence the same
// number twice. With no articulations the name is empty and both numbers are 0.
std::string waveCaption(const logic::ZemDetailEntry& detail)
{
    std::string name;
    std::uint32_t n = 0;
    if (!detail.articulations.empty()) {
        name = detail.articulations.front().name;
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        n = detail.articulations.front().dynamicGroups;
    }
    return name + " \xC2\xB7 DYNAMIC GROUP " + std::to_string(n) + " OF " + std::to_string(n)
           + " \xC2\xB7 ROUND ROBIN 1";
}

std::string savedPathText(const cs::CatalogItem& item)
{
    std::string out = "Saved to Zem Files \xE2\x80\xBA Community \xE2\x80\xBA " + item.handle;
    if (!item.collectionName.empty())
        out += " \xE2\x80\xBA " + item.collectionName;
    return out;
}

const char* detailStateMessage(std::uint8_t state) noexcept
{
    switch (state) {
    case logic::offline: return "You\xE2\x80\x99re offline. ZEMs you already got still work.";
    case logic::notAvailable: return "The Community isn\xE2\x80\x99t available right now.";
    case logic::failed: return "This ZEM could not be loaded.";
    // Any state without its own message reads as loading.
    default: return "Loading\xE2\x80\xA6";
    }
}

const char* reportReasonLabel(int reason) noexcept
{
    // A number outside the table takes the catch-all entry here and in reportReasonCode(), so
    // label and code still belong together.
    return reason >= 0 && reason < kReportReasons ? kReasons[reason][0] : kReasons[3][0];
}

const char* reportReasonCode(int reason) noexcept
{
    return reason >= 0 && reason < kReportReasons ? kReasons[reason][1] : kReasons[3][1];
}

}  // namespace kv6::ui::community
