#pragma once
// The host clock of the lanes' playhead prediction and frame driver: milliseconds of
// CLOCK_MONOTONIC. The lanes hold it as a function so tests can drive time.
// Any thread; no locks, no allocation.
#include <functional>

namespace kv6::ui::edit {

using HostClock = std::function<double()>;

// Milliseconds of the monotonic clock (an arbitrary origin, never going back).
double monotonicMs() noexcept;

}  // namespace kv6::ui::edit
