#pragma once
// The shared kit page's rules over the browse model: which previews an articulation
// offers, which one is chosen, whose kit it is, and the texts the page and its side
// column show. Pure functions of the model; message thread (the model is message-thread
// only), the text functions any thread. They allocate only their results.
#include "ui/community/logic/CommunityModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::community {

// One preview an articulation offers at one dynamic group. Derived, never stored.
struct PreviewChoice {
    std::string level;
    unsigned group = 0;
    std::string address;
};

// The previews by dynamic group, ascending: "soft" at group 1 (not with one group),
// "medium" at n / 2 + 1 (from three groups), "hard" at n; other words and empty
// addresses are left out.
std::vector<PreviewChoice> previewsOf(const core::store::community::ZemArticulation& articulation);

// The open kit's row, its full detail and its chosen articulation; null when missing.
const core::store::community::CatalogItem* detailRow(const logic::CommunityModel& model);
const logic::ZemDetailEntry* fullDetail(const logic::CommunityModel& model);
const core::store::community::ZemArticulation* chosenArticulation(const logic::CommunityModel& model);

bool isOwnKit(const logic::CommunityModel& model, const std::string& id);
bool hasGotKit(const logic::CommunityModel& model, const std::string& id);
// -1 without a chosen articulation's previews; else the chosen preview, or the last
// (hardest) when the choice lies outside the list.
int selectedPreviewIndex(const logic::CommunityModel& model);
std::string chosenPreviewAddress(const logic::CommunityModel& model);
// Chooses the preview nearest the wanted group, a tie to the higher group; -1 when the
// chosen articulation offers none.
void pickVelocity(logic::CommunityModel& model, int wantedGroup);
// The match percent of a kit (its match score, rounded, at most 100), -1 for none.
int matchPercentOf(const logic::CommunityModel& model, const std::string& id);

// The velocity group a press at x asks for on a strip from sx, sw wide: 1 to n.
int velocityGroupAt(int n, int x, int sx, int sw);
// One bar of the velocity strip: its box, corner radius, palette role and whether a
// preview dot marks it.
struct VelocityBar {
    juce::Rectangle<float> box;
    float radius = 0;
    int role = 0;
    bool dot = false;
};
// The bars for `groups` dynamic groups (at most 64 drawn) in the strip, `selected` the
// chosen group (0 none), `withPreview` the groups some preview plays.
std::vector<VelocityBar> velocityBars(juce::Rectangle<int> strip, unsigned groups, unsigned selected,
                                      const std::vector<PreviewChoice>& withPreview);

// Digits with "," between thousands.
std::string formatThousands(std::uint64_t n);
// "Shared February 29, 2024" (UTC), empty for a time of 0.
std::string sharedDateText(std::uint64_t created);
// "1 get", "1,234 gets".
std::string getsText(std::uint64_t gets);
// "Shared …  ·  Version N  ·  M gets".
std::string detailMetaLine(const core::store::community::CatalogItem& item);
// "24-bit · 44.1 kHz", "48 kHz", "" for both 0.
std::string formatText(std::uint32_t bits, std::uint32_t rate);
// "3" or "3 to 5".
std::string rangeText(std::uint32_t low, std::uint32_t high);
// "1 rating", "1,204 ratings".
std::string ratingCountText(std::uint64_t count);
// "KICK", "SNARE", "HI-HAT", "TOMS", "RIDE", "CRASH"; lanes outside 0..5 read as 0.
const char* laneCaption(int lane) noexcept;
// "MATCHES YOUR RECORDED " and the lane's caption.
std::string matchesRecordedText(int lane);
// "MORE FROM " and the handle with a to z in capitals.
std::string moreFromTextOf(const std::string& handle);
// "3 dynamic groups · 1 round robin".
std::string articulationCountsText(std::uint32_t groups, std::uint32_t robins);
// The name, or "Articulation " and the index when it is empty.
std::string articulationTitle(const core::store::community::ZemArticulation& articulation);
// "<FIRST ARTICULATION> · DYNAMIC GROUP n OF n · ROUND ROBIN 1".
std::string waveCaption(const logic::ZemDetailEntry& detail);
// "Saved to Zem Files › Community › handle[ › collection]".
std::string savedPathText(const core::store::community::CatalogItem& item);

// The page's message by the detail request state: offline, not available, failed, or
// "Loading…" for any other.
const char* detailStateMessage(std::uint8_t state) noexcept;

// The report reasons in display order (0 to 3): their labels and the codes sent.
inline constexpr int kReportReasons = 4;
const char* reportReasonLabel(int reason) noexcept;
const char* reportReasonCode(int reason) noexcept;  // "other" outside 0..3

inline constexpr const char* kReportSent = "Report sent. Thank you, we\xE2\x80\x99ll take a look.";
inline constexpr const char* kReportOffline = "You\xE2\x80\x99re offline. Try again when you\xE2\x80\x99re connected.";
inline constexpr const char* kReportFailed = "The report could not be sent. Try again.";

}  // namespace kv6::ui::community
