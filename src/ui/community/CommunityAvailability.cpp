/*
 * Moves one shared availability value through a probe: a library view turning visible claims the
 * probe by setting checking, the service's answer is mapped to the value it stands for, and a
 * closing editor gives an unfinished claim back as unchecked.
 */
#include "ui/community/CommunityAvailability.h"

namespace kv6::ui::community {

using Kind = core::store::community::CommunityStatus::Kind;

bool startAvailabilityProbe(std::atomic<int>& availability, bool libraryShowing, bool& wasShowing)
{
    const bool becameShown = libraryShowing && !wasShowing;
    // Recorded before the early returns, so a view that stays shown after a failure does not probe
    // again until it was hidden.
    wasShowing = libraryShowing;
    if (!becameShown)
        return false;
    int now = availability.load();
    if (now != int(CommunityAvailability::unchecked) && now != int(CommunityAvailability::failed))
        return false;
    // Two editors may both have read unchecked; the exchange lets one of them win.
    return availability.compare_exchange_strong(now, int(CommunityAvailability::checking));
}

CommunityAvailability availabilityOf(const core::store::community::CommunityStatus& status)
{
    if (status.ok())
        return CommunityAvailability::available;
    if (status.kind == Kind::Unavailable && status.text == core::store::community::kCommunityNotAvailable)
        return CommunityAvailability::unavailable;
    return CommunityAvailability::failed;
}

void releaseAvailabilityProbe(std::atomic<int>& availability, bool probing)
{
    // An answer that has already replaced checking makes the exchange fail and stays in place.
    int checking = int(CommunityAvailability::checking);
    if (probing)
        (void) availability.compare_exchange_strong(checking, int(CommunityAvailability::unchecked));
}

}  // namespace kv6::ui::community
