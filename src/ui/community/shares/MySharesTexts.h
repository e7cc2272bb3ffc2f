#pragma once
// What the My Shares page says and decides per row: counts, ages, the state and action
// pills, explanations of shares that did not go live, the dialogs' texts, the statistics
// and the support mail link. Pure functions: any thread, no locks; they allocate only
// their results.
#include "ui/community/shares/MySharesModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::community {

// The handle save's unavailable text: saving a handle shares nothing.
inline constexpr const char* kHandleSaveUnavailableText = "The Community isn\xE2\x80\x99t available right now.";
// The setting that holds the support address; empty (the default) offers no support mail.
inline constexpr const char* kSupportAddressSetting = "store.supportAddress";

// Decimal with "," between groups of three digits: 1200 -> "1,200".
std::string thousands(std::uint64_t n);
// One decimal, rounded half away from zero first: 4.25 -> "4.3".
std::string oneDecimal(double value);
// "—", "Just now", "N min ago", "N hour(s) ago", else "Mar 7" (", 2024" in another year).
std::string relativeTime(std::uint64_t when, std::uint64_t now);
// "Snare · 3 articulations".
std::string drumLine(std::string_view drum, std::uint32_t articulations);
// "1 ZEM · a collection", "0 ZEMs · a collection".
std::string collectionSubtitle(std::uint64_t members);

enum class StatePill : std::uint8_t { live = 0, processing = 1, notShared = 2, takenDown = 3, unshared = 4 };
enum class ShareAction : std::uint8_t { none = 0, shareNewVersion = 1, shareAgain = 2, fixIt = 3, details = 4,
                                        contactSupport = 5 };

StatePill sharePill(const logic::MineShare& share) noexcept;
StatePill collectionPill(const logic::MySharesModel& model, const logic::CollectionItem& collection);
const char* pillLabel(StatePill pill) noexcept;
// The palette entry of a pill's label.
int pillColourRole(StatePill pill) noexcept;
ShareAction shareAction(const logic::MineShare& share) noexcept;
// "FIX IT", "CONTACT SUPPORT", "SHARE NEW VERSION", "SHARE AGAIN", "DETAILS"; "" for none.
const char* actionLabel(ShareAction action) noexcept;

// A list's message by its load status, and its button ("" for none).
struct StatusMessage {
    const char* text = "";
    const char* button = "";
};
StatusMessage statusMessage(std::uint8_t loadStatus) noexcept;
// The line under a loaded list whose refresh failed; "" when none.
const char* staleNotice(std::uint8_t refreshStatus) noexcept;

// The four statistics of the profile card, values as shown.
struct ShareStatistics {
    std::string shared, gets, averageRating, likes;
    bool ratingStar = false;
};
ShareStatistics shareStatistics(const logic::MySharesModel& model);
// "Your handle · sharing since March 2024", "Your handle", or the chooser's line.
std::string handleSubline(const logic::MySharesModel& model);

// The dialogs' texts.
std::string unshareTitle(const logic::PendingUnshare& target);
std::string unshareBody(const logic::PendingUnshare& target);
std::string deleteTitle(const logic::PendingDelete& target);
std::string deleteBody(const logic::PendingDelete& target);

// The support mail link of a taken-down share, subject and body percent-encoded byte by byte.
std::string supportMailLink(std::string_view address, std::string_view name, std::string_view id);

}  // namespace kv6::ui::community

namespace kv6::ui::community::logic {

// Why a share did not go live or was taken down: the texts only.
struct ShareExplanation {
    std::string rowId, title, body;
    bool offerFix = false, offerDetails = false, offerContactSupport = false;
};
std::optional<ShareExplanation> shareStatusText(const MineShare& share);

// What the page offers for a share with a problem: the explanation's texts and four flags.
struct ShareProblem {
    std::string rowId, title, text;
    bool canFix = false, canShareFix = false, showDetails = false, contactSupport = false;
};
std::optional<ShareProblem> shareProblem(const MineShare& share);

}  // namespace kv6::ui::community::logic

namespace kv6::ui::community {

// The first share with a problem on the SHARED tab; none on the other tabs.
std::optional<logic::ShareProblem> firstProblemRow(const logic::MySharesModel& model);
// The SHARED tab's entries: loose shares and collections in list order, the members of
// open collections after them, collections without shares last.
std::vector<logic::MySharesModel::Row> buildSharedList(const logic::MySharesModel& model);
// The refusal the fix and details flows get: a "store_samples" refusal first, else any.
std::optional<core::store::community::Refusal> refusalFor(const logic::MineShare& share);

}  // namespace kv6::ui::community
