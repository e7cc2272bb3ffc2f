#pragma once
// "--smoke": the hosting self-test (load, render, state round trip, restored renders).
#include <juce_core/juce_core.h>

namespace kv6::scan {

// Runs the self-test with the arguments left after "--smoke"; 0 when it passes, 1 when it
// fails. Main thread.
int runSmokeTest(juce::StringArray args);

}  // namespace kv6::scan
