#pragma once
// The product's version, as telemetry, crash reports, the diagnostic log and the update
// check name it.
namespace kv6 {
inline constexpr const char* kProductVersion = "6.0.13";
}  // namespace kv6
