#pragma once
// Names of an installation and of a run, and the product's support folder.
#include <juce_core/juce_core.h>

namespace kv6 {

// The product's support folder (core::supportFolder() of runtime/Paths.h),
// created when missing. Telemetry, crash reports and logs live below it.
juce::File appSupportFolder();

}  // namespace kv6

namespace kv6::telem {

// The id kept in "install-id" of the folder. A file of exactly 32 characters is
// the id as it stands; anything else is replaced by a new random version-4 UUID
// written as 32 lower-case hexadecimal digits, through a temporary file in the
// same folder. Serialised process-wide, so concurrent callers agree on one id.
juce::String loadOrCreateInstallId(const juce::File& folder);

// "T-R": T the wall clock in ms modulo 2^24 in decimal, R the first 8 lower-case
// hexadecimal digits of a random 64-bit value.
juce::String newSessionId();

// 32 lower-case hexadecimal digits of a random version-4 UUID, no dashes.
juce::String randomUuidHex(juce::Random& random);

// The names the processor's construction uses for the same three services.
inline juce::String makeSessionId() { return newSessionId(); }
inline juce::String readOrCreateInstallId(const juce::File& folder) { return loadOrCreateInstallId(folder); }
inline juce::File telemetryRoot() { return appSupportFolder(); }

}  // namespace kv6::telem
