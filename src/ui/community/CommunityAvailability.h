#pragma once
// Whether the community service answers: one value per process, shared by every editor,
// probed when a library view becomes shown and the value is unchecked or failed.
#include "services/community/CommunityStatus.h"

#include <atomic>
#include <cstdint>

namespace kv6::ui::community {

enum class CommunityAvailability : std::uint8_t { unchecked = 0, checking = 1, available = 2, unavailable = 3, failed = 4 };

// One timer run of an editor: true when it must probe now, the shared value then set to
// checking. `wasShowing` is the editor's record of the previous run, updated here.
// Message thread.
bool startAvailabilityProbe(std::atomic<int>& availability, bool libraryShowing, bool& wasShowing);

// The value a probe's answer gives: ok available, the service's "not available" answer
// unavailable, anything else (a cancel included) failed. Any thread.
CommunityAvailability availabilityOf(const core::store::community::CommunityStatus& status);

// An editor closing while its own probe is still in flight hands the probe back, so
// another editor probes again. Message thread.
void releaseAvailabilityProbe(std::atomic<int>& availability, bool probing);

}  // namespace kv6::ui::community
