#pragma once
// A hub environment with a clock alone: nothing posted, measured or logged; and the
// hand-off's location snapshot published as the hub's worker publishes a scan.
#include "library/hub/LibraryHubEnv.h"
#include "library/hub/LibraryServices.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::test {

inline core::LibraryHubEnv clockOnlyHubEnv()
{
    core::LibraryHubEnv env;
    env.nowMs = [] { return juce::Time::getMillisecondCounter(); };
    return env;
}

// Publishes records, sorted by path, as the hub's location snapshot of the generation;
// `more` sets the hand-off's other fields under the same lock.
template <class More>
void publishIndex(core::LibraryIndexHub& hub, std::vector<lib::IndexRecord> records, std::uint64_t generation,
                  More&& more)
{
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    auto& h = *hub.core->handoff;
    const std::lock_guard<std::mutex> lock(h.mutex);
    h.locationSnapshot = std::make_shared<lib::IndexSnapshot>();
    h.locationSnapshot->records = std::make_shared<std::vector<lib::IndexRecord>>(std::move(records));
    h.locationSnapshot->generation = generation;
    more(h);
}

}  // namespace kv6::test
