#pragma once
// The checks both share sheets apply to what the user typed, with their exact messages.
// Pure functions: any thread, no locks; they allocate only their results.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::community {

// The six handle fields that the handle lookup and save fill; both share models carry them.
struct HandleState {
    std::uint8_t handleState = 0;  // 0 not answered yet, 1 no handle yet, 2 known
    std::string handle;
    std::string handleText;
    std::string handleProblem;
    bool editingHandle = false;
    bool savingHandle = false;

    // A handle field that still needs the user: no handle yet, or being edited or saved.
    bool handleBlocksSend() const noexcept { return handleState == 1 || editingHandle || savingHandle; }
};

struct SheetDrum {
    const char* word;
    const char* caption;
    int colour;  // -1: no drum colour
};

// The drum chips of both sheets; a chip's row index is its identity.
inline constexpr std::array<SheetDrum, 6> kSheetDrums{{{"kick", "KICK", 0},
                                                      {"snare", "SNARE", 1},
                                                      {"hh", "HI-HAT", 2},
                                                      {"tom", "TOMS", 3},
                                                      {"cymbal", "CYMBALS", 4},
                                                      {"other", "PERC", -1}}};

inline constexpr const char* kTagRuleText = "A tag is up to 24 letters, digits, spaces or hyphens.";
inline constexpr const char* kZemTagLimitText = "A ZEM can have at most 8 tags.";
inline constexpr const char* kCollectionTagLimitText = "A collection can have at most 8 tags.";
inline constexpr std::size_t kMaxTags = 8;

// Code points: every byte that is not a UTF-8 continuation byte.
std::size_t codePointCount(std::string_view text) noexcept;

// Runs of ASCII white space (9-13, 32) become one space; both ends are dropped.
std::string collapseWhiteSpace(std::string_view text);

// The one form of a tag the Community accepts, or none.
std::optional<std::string> normalizeTag(const char* text, std::size_t length);
inline std::optional<std::string> normalizeTag(std::string_view text) { return normalizeTag(text.data(), text.size()); }

// Empty when the name is fine, else the message.
std::string nameProblemText(std::string_view name);

// The description to send, or none when it is refused.
std::optional<std::string> normalizeDescription(std::string_view typed);
std::string descriptionProblemText(std::string_view typed);

// Reads `handleText`; empty when the typed handle is fine.
std::string handleProblemText(const HandleState& fields);

// 0 none, 1 kick, 2 snare, 3 hi-hat, 4 tom, 5 cymbal, 6 other.
int drumFromWord(std::string_view word) noexcept;

// The common tag commit of both sheets: clears and may set `problem`, may append to `tags`.
// True when the tag is (now) in the list.
bool applyTagRule(std::string_view piece, std::vector<std::string>& tags, std::string& problem,
                  const char* limitText);

// The user text of a share failure reason; empty for 0 and unknown codes.
const char* shareReasonText(int code) noexcept;

}  // namespace kv6::ui::community
