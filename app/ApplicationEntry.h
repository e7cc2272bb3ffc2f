#pragma once
// What the standalone application's main does: it publishes the crash-reporting
// hook table first, so the table is in place before JUCE creates the application
// (and with it the processor, the table's first user), then registers the
// application factory and runs JUCE's application main on the Linux event loop.
// The application takes no options of its own: argv only reaches JUCE.
#include <juce_events/juce_events.h>

namespace kv6::app {

using ApplicationFactory = juce::JUCEApplicationBase* (*)();

// Runs the application that `factory` makes until it quits; its exit code.
// The process's main thread, once.
int runApplication(int argc, char* argv[], ApplicationFactory factory);

}  // namespace kv6::app
