// kv6scan: the out-of-process plug-in scanner. One process with "--scan" coordinates; it
// starts kv6scan again for every item ("--scan-file") and for the AudioUnit listing
// ("--list-au"), so plug-in code only ever runs in those children.
#include "scanner/ChildModes.h"
#include "scanner/ChildRunner.h"
#include "scanner/Coordinator.h"
#include "scanner/SmokeTest.h"
#include "scanner/Usage.h"

#include <juce_core/juce_core.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>

namespace {

// A crashing plug-in must just end its child: no core file, no system crash collector.
// Results are not looked at.
void suppressCrashReports()
{
    const rlimit none { 0, 0 };
    (void) ::setrlimit(RLIMIT_CORE, &none);
    (void) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

juce::StringArray without(juce::StringArray args, const char* word)
{
    args.removeString(word, false);
    return args;
}

}  // namespace

int main(int argc, char** argv)
{
    suppressCrashReports();

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    const juce::String toolPath = kv6::scan::ownExecutablePath();

    // The first mode word of this order decides, wherever it stands (case matters).
    if (const int at = args.indexOf("--scan-file", false); at >= 0) {
        if (at + 1 >= args.size())
            return 3;
        kv6::scan::scanOneItem(args[at + 1]);
    }
    if (args.contains("--list-au", false))
        return kv6::scan::listAudioUnits();
    if (args.contains("--scan", false))
        return kv6::scan::runCoordinator(toolPath, without(args, "--scan"));
    if (args.contains("--smoke", false))
        return kv6::scan::runSmokeTest(without(args, "--smoke"));

    kv6::scan::printUsage(std::cout);
    return 2;
}
