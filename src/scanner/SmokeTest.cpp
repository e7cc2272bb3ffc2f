#include "scanner/SmokeTest.h"

#include "runtime/Pending.h"

namespace kv6::scan {

int runSmokeTest(juce::StringArray args)
{
    // The self-test is not built yet: it never passes.
    KV6_PENDING("scanner");
    (void) args;
    return 1;
}

}  // namespace kv6::scan
