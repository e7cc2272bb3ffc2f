/*
 * Answers which host the plug-in runs in: araHostType asks the provider held in one atomic
 * pointer, and without one returns JUCE's detection, kept for the process.
 */
#include "ara/AraHostType.h"

#include <atomic>

namespace kv6::ara {

namespace {

std::atomic<AraHostTypeProvider> installed{nullptr};

AraHostType fromJuce() noexcept
{
    const juce::PluginHostType type;
    AraHostType host;
    // JUCE 7.0.5's predicates: Cubase 4 up to generic Cubase, Nuendo 3 up to generic Nuendo.
    host.cubaseOrNuendo = type.isCubase() || type.isNuendo();
    host.studioOne = type.isStudioOne();
    host.samplitudeOrSequoia = type.isSamplitude() || type.isSequoia();
    host.reaper = type.isReaper();
    host.wrapper = juce::PluginHostType::getPluginLoadedAs();
    return host;
}

}  // namespace

AraHostType araHostType() noexcept
{
    if (const AraHostTypeProvider provider = installed.load())
        return provider();
    // Detection runs on the first call that finds no provider; concurrent first callers wait for
    // it.
    static const AraHostType detected = fromJuce();
    return detected;
}

void setAraHostTypeProvider(AraHostTypeProvider provider) noexcept { installed.store(provider); }

}  // namespace kv6::ara
