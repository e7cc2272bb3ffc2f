#pragma once
// Writes the four telemetry keys of the app-wide settings file of this test's own
// XDG folders: the opt-in, the endpoint, project 42 and a well-formed key.
#include "runtime/Paths.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kv6::test {

inline constexpr const char* kTestIngestKey = "0123456789abcdef0123456789abcdef";

inline bool writeDeliverySettings(bool optIn, const juce::String& host)
{
    const juce::File settings(juce::String(core::pathJoin(core::settingsFolder(), "Kolvaren6.settings")));
    (void) settings.getParentDirectory().createDirectory();
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile values(settings, o);
    values.setValue("telemetry.optIn", optIn);
    values.setValue("telemetry.ingestHost", host);
    values.setValue("telemetry.projectId", "42");
    values.setValue("telemetry.publicKey", kTestIngestKey);
    return values.saveIfNeeded();
}

}  // namespace kv6::test
