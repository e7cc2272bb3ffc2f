// The standalone application's entry point (JUCE's own is switched off with
// JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT).
#include "ApplicationEntry.h"

juce::JUCEApplicationBase* juce_CreateApplication();

int main(int argc, char* argv[])
{
    return kv6::app::runApplication(argc, argv, &juce_CreateApplication);
}
