#pragma once
// The static table of host parameters: one row per parameter, 1,254 rows in a
// fixed order. A row's position is its index everywhere (mirrors, snapshot,
// raw value pointers); the host sees the parameters in another order (see
// ParamLayout.h).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv6::params {

enum class ParamKind : std::uint8_t { Float = 0, Bool = 1, Choice = 2 };

struct ParamSpec {
    const char* id;
    const char* name;
    std::int32_t slot;  // lane 0..5, or -1 for a global parameter
    float minValue;
    float maxValue;
    float defaultValue;  // bool: non-zero is on; choice: the item index
    const char* unit;
    ParamKind kind;
    std::int32_t versionHint;
};

inline constexpr int kParamCount = 1254;
inline constexpr int kLaneCount = 6;
inline constexpr int kLaneBlockRows = 202;
inline constexpr int kGlobalRowCount = 34;

// Lane words used in parameter ids and the names hosts show.
inline constexpr std::array<const char*, kLaneCount> kLaneIds{"kick", "snare", "hat", "toms", "ride", "crash"};
inline constexpr std::array<const char*, kLaneCount> kLaneNames{"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};

// The whole table, built once on first use (thread-safe) and never freed.
std::span<const ParamSpec, kParamCount> paramTable();

// Row of an id (exact, case-sensitive), or -1.
int findRow(std::string_view id);

// The default of row r (0..1253); 0 for a row outside the table.
float rowDefault(int row);

}  // namespace kv6::params
