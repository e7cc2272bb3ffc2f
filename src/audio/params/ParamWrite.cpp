/*
 * Sets a host parameter after comparing normalised values. convertTo0to1 limits the input first,
 * so an out-of-range value sent to a parameter already at that limit starts no gesture.
 */
#include "audio/params/ParamWrite.h"

#include <cmath>

namespace kv6::params {

void setIfChanged(juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float plain)
{
    juce::RangedAudioParameter* p = parameters.getParameter(id);
    if (p == nullptr || std::isnan(plain))
        return;
    const float normalised = p->convertTo0to1(plain);
    if (p->getValue() == normalised)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost(normalised);
    p->endChangeGesture();
}

}  // namespace kv6::params
