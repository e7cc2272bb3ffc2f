#pragma once
// Which host the plug-in runs in, as far as the ARA side behaves differently:
// one provider, by default JUCE's host type predicates; tests install their own.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6::ara {

struct AraHostType {
    bool cubaseOrNuendo = false;      // any Cubase or Nuendo type JUCE knows
    bool studioOne = false;
    bool samplitudeOrSequoia = false;
    bool reaper = false;
    juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined;
};

using AraHostTypeProvider = AraHostType (*)();

// The host as the installed provider answers, else as juce::PluginHostType
// answers (worked out once per process). Any thread; wait-free after the first call.
AraHostType araHostType() noexcept;

// Installs a provider; null restores JUCE's answer. Tests, before the code
// they drive asks. Any thread; wait-free.
void setAraHostTypeProvider(AraHostTypeProvider provider) noexcept;

// Whether the host is Cubase or Nuendo. Any thread; wait-free after the first call.
inline bool hostIsCubaseOrNuendo() noexcept { return araHostType().cubaseOrNuendo; }

}  // namespace kv6::ara
