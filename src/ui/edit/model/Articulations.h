#pragma once
// Which articulation of a lane's kit each hi-hat rung and tom band plays, proposed
// from the articulation names (Closed, Half Open, 1/4 Open; Floor Tom 16", Rack 2,
// Hi Tom), then from measured properties of the samples, and last from the
// articulation numbers. Pure computations: any thread; they allocate only their
// results. Work is bounded: at most 16 entries and 24 tokens a name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv6::ui::edit {

inline constexpr std::size_t kMaxArticulations = 16;
inline constexpr std::size_t kMaxNameTokens = 24;

// One input row of the analyses: a 1-based articulation number, its name (not owned)
// and a measured value (-1 when not measured).
struct ArticulationEntry {
    std::int32_t number = 0;
    std::string_view name;
    float measure = -1.0f;
};

struct NameToken {
    enum Kind : std::uint8_t { word = 0, number = 1, inchMark = 2, slash = 3 };
    std::uint8_t kind = word;
    std::string_view text;  // words only
    double value = 0.0;     // numbers only
};

struct NameTokens {
    std::array<NameToken, kMaxNameTokens> tokens{};
    std::size_t count = 0;
};

struct HatLadderOrder {
    std::array<std::uint8_t, 16> order{};  // most closed first; unused places 0
    std::uint32_t count = 0;
    std::uint8_t source = 0;  // 0 none, 1 names, 2 measures, 3 numbers
    std::uint8_t reordered = 0;
    bool operator==(const HatLadderOrder&) const = default;
};

struct TomRouteOrder {
    std::array<std::uint8_t, 4> routes{};  // floor, low, mid, high; 0 none
    std::array<std::uint8_t, 16> order{};  // lowest pitch first
    std::uint32_t count = 0;
    std::uint8_t source = 0;
    std::uint8_t byCounts = 0;
    bool operator==(const TomRouteOrder&) const = default;
};

// Who asked for a proposal.
enum class AutoRouteReason : std::uint8_t {
    noteMapSwitch = 1,  // the lane's AUTO switch of the note map changed
    userKitLoad = 2,
    automaticLoad = 3,  // an automatic kit load, or a pending re-route on the editor's poll
    otherKitLoad = 4,
    pendingReroute = 5,
};

struct AutoRouteOutcome {
    bool applied = false;
    std::uint8_t reason = 0;
    TomRouteOrder tom;
    HatLadderOrder hat;
};

// Words (ASCII letter runs), numbers (one decimal point), inch marks (", two
// apostrophes, U+2033, U+201D) and slashes; everything else separates. At most 24
// tokens are kept.
NameTokens tokenizeArticulationName(std::string_view text);

// foot, feet, stomp, pedal, chick and their plurals, compared exactly.
bool isPedalWord(std::string_view word) noexcept;

// -1 for lo/low, 0 for mid/med/middle/medium, +1 for hi/high, 2 otherwise (any case).
int tomPositionWord(std::string_view word) noexcept;

// The hi-hat ladder from closed to open.
HatLadderOrder assignHatArticulations(const ArticulationEntry* entries, std::size_t count, bool excludeClaimed,
                                      std::uint16_t claimedMask);

// The toms from the lowest to the highest.
TomRouteOrder orderTomArticulations(const ArticulationEntry* entries, std::size_t count);

// The four band routes from the order and the hits counted per band.
void assignTomRoutes(TomRouteOrder& result, const std::array<std::int32_t, 4>& bandCounts);

// Writes the diagnostic events of applied outcomes: 0x0822 for the toms (source,
// reason, count, byCounts, four routes), 0x0823 for the hi-hat (source, reason,
// count, the order). Never fails towards the caller.
void logAutoRouteOutcome(const AutoRouteOutcome& tom, const AutoRouteOutcome& hat);

}  // namespace kv6::ui::edit
