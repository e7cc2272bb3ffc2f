#pragma once
// A kit of Debian's hydrogen-drumkits that no model was trained or tuned on, for the tests
// that play its samples through Kit mode: its folder and its samples read whole.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kv6::test {

// The kit's folder (hydrogen-drumkits' "ForzeeStereo" by default); an empty file object
// when the package is not installed.
inline juce::File heldOutKitFolder(const char* name = "ForzeeStereo")
{
    for (const char* dir : {"/usr/share/hydrogen/data/drumkits", "/usr/share/hydrogen-drumkits"})
        if (juce::File(dir).getChildFile(name).isDirectory())
            return juce::File(dir).getChildFile(name);
    return {};
}

// A sample file read whole (stereo, the first channel twice for a mono file); empty when
// it cannot be read.
inline juce::AudioBuffer<float> readKitSample(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> out;
    if (reader != nullptr) {
        out.setSize(2, static_cast<int>(reader->lengthInSamples));
        reader->read(&out, 0, out.getNumSamples(), 0, true, true);
    }
    return out;
}

}  // namespace kv6::test
