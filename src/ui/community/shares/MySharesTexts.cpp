/*
 * Turns the share model into the words, pills, actions and list entries of the page, keeping no
 * state between calls. A row's state and refusal go through sharePill and shareAction, whose enum
 * values pillLabel, pillColourRole and actionLabel turn into text and palette numbers.
 * Explanations take two steps: shareStatusText writes the sentences, shareProblem adds the offers,
 * and firstProblemRow picks the first row that has one. One rule runs through them: a refused
 * share with a nonzero version still counts as live, because an earlier version stays up. Dates
 * are worked out in UTC.
 */
#include "ui/community/shares/MySharesTexts.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>

namespace kv6::ui::community {

using logic::MineShare;
using logic::MySharesModel;
using core::store::community::ShareState;

namespace {

// Indexed directly by tm_mon, which runs from 0 to 11, so the order and the twelve entries must
// stay.
constexpr const char* kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

// gmtime_r fills the caller's own tm instead of a shared static one, which the any-thread promise
// of the header depends on.
std::tm utcOf(std::uint64_t seconds)
{
    std::tm out{};
    const auto t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, &out);
    return out;
}

// Rounding before formatting matters for exact ties: 4.25 becomes 42.5, then 43, then 4.3, where
// "%.1f" alone would usually print 4.2.
double roundOneDecimal(double value)
{
    return std::round(value * 10.0) / 10.0;  // std::round: half away from zero
}

// shareAction and shareProblem both ask here, so the FIX IT action and the canFix flag agree on
// which verdicts the user can repair.
bool isFixableCode(const std::string& code)
{
    return code == "empty" || code == "removed" || code == "too_large" || code == "store_samples";
}

std::string curlyQuoted(const std::string& name) { return "\xE2\x80\x9C" + name + "\xE2\x80\x9D"; }

}  // namespace

std::string thousands(std::uint64_t n)
{
    std::string digits = std::to_string(n);
    std::string out;
    // Length of the short leading group, 0 when the digits divide evenly: "1200" gives 1, "123456"
    // gives 0.
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a full group starts. Adding 3 before subtracting lead keeps the
        // unsigned value from wrapping when i is below lead; for "1200" only i = 1 gives (1 + 3 -
        // 1) % 3 == 0, hence "1,200".
        if (i != 0 && (i + 3 - lead) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string oneDecimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", roundOneDecimal(value));
    return text;
}

// Both times are seconds since the epoch, and a `when` of 0 means no time is known.
std::string relativeTime(std::uint64_t when, std::uint64_t now)
{
    if (when == 0)
        return "\xE2\x80\x94";
    // A time ahead of `now`, as with clocks that disagree, counts as age 0 and reads "Just now"
    // instead of wrapping to a huge age.
    const std::uint64_t d = now > when ? now - when : 0;
    if (d < 60)
        return "Just now";
    if (d < 3600)
        return std::to_string(d / 60) + " min ago";
    // Whole hours are cut, not rounded: 5400 s gives "1 hour ago", and the plural starts at 7200
    // s, where the division first gives 2.
    if (d < 86400)
        return std::to_string(d / 3600) + (d < 7200 ? " hour ago" : " hours ago");
    const std::tm at = utcOf(when);
    std::string out = std::string(kMonthShort[at.tm_mon]) + " " + std::to_string(at.tm_mday);
    // The year shows only when it differs from the current UTC year, so a date from last December
    // carries it even if just days old.
    if (at.tm_year != utcOf(now).tm_year)
        out += ", " + std::to_string(at.tm_year + 1900);
    return out;
}

std::string drumLine(std::string_view drum, std::uint32_t articulations)
{
    std::string out = drum == "hh"       ? "Hi-hat"
                      : drum == "tom"    ? "Toms"
                      : drum == "kick"   ? "Kick"
                      : drum == "snare"  ? "Snare"
                      : drum == "cymbal" ? "Cymbal"
                                         : "Percussion";
    if (articulations != 0)
        out += " \xC2\xB7 " + std::to_string(articulations) + (articulations == 1 ? " articulation" : " articulations");
    return out;
}

std::string collectionSubtitle(std::uint64_t members)
{
    return thousands(members) + (members == 1 ? " ZEM" : " ZEMs") + " \xC2\xB7 a collection";
}

// A refusal with a nonzero version concerns an update: the earlier version is still up, so the
// pill stays live and only the action tells of the refusal.
StatePill sharePill(const MineShare& share) noexcept
{
    // A share carries no store-match record here, so only the removed state is taken down.
    switch (share.state) {
    case ShareState::Live: return StatePill::live;
    case ShareState::Refused: return share.kit.version != 0 ? StatePill::live : StatePill::notShared;
    case ShareState::Unshared: return StatePill::unshared;
    case ShareState::Removed: return StatePill::takenDown;
    default: return StatePill::processing;
    }
}

// The collection's own status decides first, then its live count, and only then its members. A
// collection without members falls through to notShared.
StatePill collectionPill(const MySharesModel& model, const logic::CollectionItem& collection)
{
    if (collection.status == "removed")
        return StatePill::takenDown;
    if (collection.status == "unshared")
        return StatePill::unshared;
    if (collection.liveCount != 0)
        return StatePill::live;
    bool processing = false;
    // One live member settles the answer at once, while a processing one is only remembered, so a
    // live member later in the list still wins over it.
    for (const auto* m : model.members(collection.id)) {
        if (m->state == ShareState::Live || (m->state == ShareState::Refused && m->kit.version != 0))
            return StatePill::live;
        processing = processing || m->state == ShareState::Processing || m->state == ShareState::Unknown;
    }
    return processing ? StatePill::processing : StatePill::notShared;
}

const char* pillLabel(StatePill pill) noexcept
{
    switch (pill) {
    case StatePill::live: return "LIVE";
    case StatePill::processing: return "PROCESSING";
    case StatePill::notShared: return "NOT SHARED";
    case StatePill::takenDown: return "TAKEN DOWN";
    default: return "UNSHARED";
    }
}

int pillColourRole(StatePill pill) noexcept
{
    switch (pill) {
    case StatePill::live: return 13;
    case StatePill::processing: return 15;
    case StatePill::notShared:
    case StatePill::takenDown: return 14;
    default: return 9;
    }
}

// Chosen apart from the pill: a refused update can show a live pill and still offer FIX IT. A
// refusal that is neither fixable nor "invalid", such as "duplicate", or one without a record,
// leads to the details.
ShareAction shareAction(const MineShare& share) noexcept
{
    switch (share.state) {
    case ShareState::Removed: return ShareAction::contactSupport;
    case ShareState::Refused:
        if (share.refusal && isFixableCode(share.refusal->verdict))
            return ShareAction::fixIt;
        if (share.refusal && share.refusal->verdict == "invalid")
            return ShareAction::shareNewVersion;
        return ShareAction::details;
    case ShareState::Live: return ShareAction::shareNewVersion;
    case ShareState::Unshared: return ShareAction::shareAgain;
    default: return ShareAction::none;
    }
}

const char* actionLabel(ShareAction action) noexcept
{
    switch (action) {
    case ShareAction::shareNewVersion: return "SHARE NEW VERSION";
    case ShareAction::shareAgain: return "SHARE AGAIN";
    case ShareAction::fixIt: return "FIX IT";
    case ShareAction::details: return "DETAILS";
    case ShareAction::contactSupport: return "CONTACT SUPPORT";
    default: return "";
    }
}

StatusMessage statusMessage(std::uint8_t loadStatus) noexcept
{
    // In these literals a hex escape takes in every hex digit that follows it. The "t" and "r"
    // after \x99 end it, but a letter from a to f there would need the literal split in two.
    switch (loadStatus) {
    case 0: return {"Loading\xE2\x80\xA6", ""};
    case 2: return {"You\xE2\x80\x99re offline. ZEMs you already got still work.", "TRY AGAIN"};
    case 3: return {"The Community isn\xE2\x80\x99t available right now.", "TRY AGAIN"};
    case 4: return {"Sign in to the Kolvaren store to see your shares.", "SIGN IN"};
    case 6: return {"My Shares didn\xE2\x80\x99t load.", "TRY AGAIN"};
    // Any other status yields two empty strings, so there is neither message nor button.
    default: return {};
    }
}

const char* staleNotice(std::uint8_t refreshStatus) noexcept
{
    switch (refreshStatus) {
    case 2: return "You\xE2\x80\x99re offline. This may not be the latest.";
    case 3:
    case 6: return "This may not be the latest: My Shares didn\xE2\x80\x99t answer.";
    default: return "";
    }
}

ShareStatistics shareStatistics(const MySharesModel& model)
{
    std::uint64_t shared = 0, gets = 0, likes = 0, ratings = 0;
    double weighted = 0.0;
    for (const auto& s : model.rows) {
        // The test relies on the numeric order of ShareState, so reordering that enum changes the
        // count. The totals below still take in every row, counted here or not.
        if (s.kit.version > 0 && static_cast<int>(s.state) < 3)
            ++shared;
        gets += s.kit.gets;
        likes += s.kit.likes;
        ratings += s.kit.ratingCount;
        // Each average is weighted by its number of ratings: three ratings at 5.0 and one at 4.0
        // give 19 / 4 = 4.75, shown as "4.8", where a plain mean of the two averages would give
        // 4.5.
        weighted += static_cast<double>(s.kit.ratingCount) * s.kit.ratingAvg;
    }
    ShareStatistics out{thousands(shared), thousands(gets), "\xE2\x80\x93", thousands(likes), false};
    // With no ratings the dash set above stays and the star is off; the test also prevents a
    // division by zero.
    if (ratings != 0) {
        out.averageRating = oneDecimal(weighted / static_cast<double>(ratings));
        out.ratingStar = true;
    }
    return out;
}

// Until the user's own shares are loaded the line stays blank, so a handle that has not arrived
// yet is not taken for one never chosen.
std::string handleSubline(const MySharesModel& model)
{
    if (!model.mineLoaded)
        return {};
    if (model.handle.empty())
        return "Choose the name everyone sees on your ZEMs.";
    // 0 stands for "none found yet", which is why rows with a creation time of 0 are skipped: one
    // of them would otherwise reset the search.
    std::uint64_t earliest = 0;
    for (const auto& s : model.rows)
        if (s.kit.version > 0 && s.kit.created != 0 && (earliest == 0 || s.kit.created < earliest))
            earliest = s.kit.created;
    if (earliest == 0)
        return "Your handle";
    const std::tm at = utcOf(earliest);
    return std::string("Your handle \xC2\xB7 sharing since ") + kMonthLong[at.tm_mon] + " "
           + std::to_string(at.tm_year + 1900);
}

std::string unshareTitle(const logic::PendingUnshare& target)
{
    return std::string(target.isCollection ? "Unshare the collection " : "Unshare ") + curlyQuoted(target.name) + "?";
}

std::string unshareBody(const logic::PendingUnshare& target)
{
    if (!target.isCollection)
        return "Nobody can find or get it in the Community after this. Copies people already got keep working, "
               "and sharing a new version shares it again.";
    return "Its " + thousands(target.count) + (target.count == 1 ? " ZEM leaves" : " ZEMs leave")
           + " the Community. Copies people already got keep working.";
}

std::string deleteTitle(const logic::PendingDelete& target)
{
    return std::string(target.isCollection ? "Delete the collection " : "Delete ") + curlyQuoted(target.name) + "?";
}

std::string deleteBody(const logic::PendingDelete& target)
{
    const std::string scope = target.wasLive ? "the Community and your shares" : "your shares";
    if (!target.isCollection)
        return "It leaves " + scope + " for good. The ZEM file on your computer isn\xE2\x80\x99t touched.";
    // An empty collection has no ZEMs or files to speak of, so it gets the short sentence,
    // whatever wasLive says.
    if (target.count == 0)
        return "It leaves your shares for good.";
    const bool one = target.count == 1;
    return "Its " + thousands(target.count) + (one ? " ZEM leaves " : " ZEMs leave ") + scope + " for good. "
           + (one ? "The file on your computer isn\xE2\x80\x99t touched." : "The files on your computer aren\xE2\x80\x99t touched.");
}

std::string supportMailLink(std::string_view address, std::string_view name, std::string_view id)
{
    // Keeps the unreserved URL characters and writes each other byte as % and two hex digits, so
    // an "&" or a line break in a name cannot end the field early.
    const auto encode = [](std::string_view text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        // The bytes must be unsigned: with a signed char, those from 0x80 up would give a negative
        // index in c >> 4. 0xC3 gives 12 and 3, thus "%C3".
        for (const unsigned char c : text) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'
                || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    };
    const std::string subject = "Community ZEM taken down: " + std::string(name);
    const std::string body = "My shared ZEM \"" + std::string(name) + "\" (" + std::string(id)
                             + ") was taken down from the Community, and I'd like to know more.\n\n";
    return "mailto:" + std::string(address) + "?subject=" + encode(subject) + "&body=" + encode(body);
}

// Rows are tried in list order and the search stops at the first explanation, so later problems
// stay unreported until that one is gone.
std::optional<logic::ShareProblem> firstProblemRow(const MySharesModel& model)
{
    if (model.tab != 0)
        return std::nullopt;
    for (const auto& s : model.rows)
        if (auto problem = logic::shareProblem(s))
            return problem;
    return std::nullopt;
}

// Entries pair a kind with an index: 0 a loose share and 2 a member, both into rows, 1 a
// collection, into collections. With rows A loose, B in c0, C loose, D in c0, c0 open and c1
// empty, the result is {0,0} {1,0} {2,1} {2,3} {0,2} {1,1}.
std::vector<MySharesModel::Row> buildSharedList(const MySharesModel& model)
{
    std::vector<MySharesModel::Row> out;
    // Each share and each collection is emitted at most once, so this is the upper bound.
    out.reserve(model.rows.size() + model.collections.size());
    // The keys are views into the model's own id strings, so the map must not outlive this call.
    // With duplicate ids, emplace keeps the first collection.
    std::unordered_map<std::string_view, std::size_t> byId;
    byId.reserve(model.collections.size());
    for (std::size_t i = 0; i < model.collections.size(); ++i)
        byId.emplace(model.collections[i].id, i);
    // Each share's collection looked up once; members gathered per collection so that
    // emitting stays linear (the list is rebuilt for every paint and mouse event).
    constexpr std::size_t kLoose = static_cast<std::size_t>(-1);
    std::vector<std::size_t> home(model.rows.size(), kLoose);
    std::vector<std::vector<std::size_t>> membersOf(model.collections.size());
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const auto& id = model.rows[i].kit.collectionId;
        if (id.empty())
            continue;
        // A share whose collection id matches nothing in the model keeps kLoose and is listed by
        // itself, not lost.
        if (const auto it = byId.find(id); it != byId.end()) {
            home[i] = it->second;
            membersOf[it->second].push_back(i);
        }
    }
    std::vector<bool> emitted(model.collections.size(), false);
    // Marking the collection first makes its later members skip it. A closed collection adds only
    // its own entry, and its members appear nowhere else.
    const auto emit = [&](std::size_t c) {
        emitted[c] = true;
        out.push_back({1, c});
        if (model.expanded.count(model.collections[c].id) != 0)
            for (const std::size_t m : membersOf[c])
                out.push_back({2, m});
    };
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        if (home[i] == kLoose)
            out.push_back({0, i});
        else if (!emitted[home[i]])
            emit(home[i]);
    }
    for (std::size_t c = 0; c < model.collections.size(); ++c)
        if (!emitted[c])
            emit(c);
    return out;
}

std::optional<core::store::community::Refusal> refusalFor(const MineShare& share)
{
    // No store-match record reaches the page, so the share's own refusal is the only one.
    return share.refusal;
}

}  // namespace kv6::ui::community

namespace kv6::ui::community::logic {

// Gives a text for removed and refused shares only; every other state returns nothing, which is
// how firstProblemRow passes over healthy rows.
std::optional<ShareExplanation> shareStatusText(const MineShare& share)
{
    const std::string& name = share.kit.name;
    if (share.state == ShareState::Removed)
        return ShareExplanation{share.kit.id, name + " was taken down",
                                "Taken down by Kolvaren support. Copies people already got keep working.", false,
                                false, true};
    if (share.state != ShareState::Refused)
        return std::nullopt;
    // Without a refusal record no branch below matches and the general reason stands. It also
    // means share.refusal can be dereferenced in the "duplicate" branch.
    const std::string code = share.refusal ? share.refusal->verdict : std::string{};
    std::string reason = "The Community didn't take it. Try again later, or write to support.";
    bool fix = false;
    if (code == "empty") {
        reason = "None of its samples play. Fix it in the ZEM editor and share it again.";
        fix = true;
    } else if (code == "too_large") {
        reason = "It's larger than the 2 GB limit. Make it smaller in the ZEM editor and share it again.";
        fix = true;
    } else if (code == "removed") {
        reason = "It's the same as a ZEM that was taken down. Change it in the ZEM editor and share it again.";
        fix = true;
    } else if (code == "duplicate") {
        const std::string& by = share.refusal->originalHandle;
        reason = by.empty() ? "It's the same as a ZEM already in the Community."
                            : "It's the same as a ZEM " + by + " already shared.";
    } else if (code == "invalid") {
        reason = "It didn't arrive complete. Share it again.";
    }
    ShareExplanation out{share.kit.id, {}, reason, fix, true, false};
    if (share.kit.version > 0) {
        out.title = "The new version of " + name + " wasn't shared";
        // Appended to a finished sentence, hence the leading space: "... Share it again. Version 3
        // is still live."
        out.body += " Version " + std::to_string(share.kit.version) + " is still live.";
    } else {
        out.title = name + " wasn't shared";
    }
    return out;
}

std::optional<ShareProblem> shareProblem(const MineShare& share)
{
    auto explanation = shareStatusText(share);
    if (!explanation)
        return std::nullopt;
    // Only the title and body are moved out; the explanation's flags are still read below.
    ShareProblem out{explanation->rowId, std::move(explanation->title), std::move(explanation->body)};
    out.canFix = share.state == ShareState::Refused && share.refusal && isFixableCode(share.refusal->verdict);
    out.showDetails = explanation->offerDetails;
    out.contactSupport = explanation->offerContactSupport;
    return out;
}

}  // namespace kv6::ui::community::logic
