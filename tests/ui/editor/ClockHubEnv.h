#pragma once
// A hub environment with a clock alone: nothing posted, measured or logged.
#include "library/LibraryHubEnv.h"

#include <juce_core/juce_core.h>

namespace kv6::test {

inline core::LibraryHubEnv clockOnlyHubEnv()
{
    core::LibraryHubEnv env;
    env.nowMs = [] { return juce::Time::getMillisecondCounter(); };
    return env;
}

}  // namespace kv6::test
