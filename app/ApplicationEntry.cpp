/*
 * Stores two process-wide pointers, then stays inside JUCE's main until the application quits and
 * returns its exit code.
 */
#include "ApplicationEntry.h"

#include "services/telemetry/CrashHooks.h"

namespace kv6::app {

int runApplication(int argc, char* argv[], ApplicationFactory factory)
{
    telem::crashSdkHooks.store(&telem::applicationCrashHookTable);
    juce::JUCEApplicationBase::createInstance = factory;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}

}  // namespace kv6::app
