#pragma once
// A drum-like WAV file the tests generate: a decaying 120 Hz burst every quarter
// second, the left side louder than the right, 24-bit.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace kv6::test {

// Writes `audio` as a WAV file of `bits` bits at `rate` (no frames: a header alone);
// false when it could not be written. Creates the folder. Any thread.
inline bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    juce::WavAudioFormat wav;
    auto out = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release();
    return audio.getNumSamples() == 0 || writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

// Writes `frames` frames (0: a header alone) at `rate`; the file, or a default
// juce::File when it could not be written. Creates the folder. Any thread.
inline juce::File writeDrumWav(const juce::File& file, int frames, int channels, double rate)
{
    juce::AudioBuffer<float> audio(channels, frames);
    audio.clear();
    const int every = static_cast<int>(rate / 4);
    for (int start = 0; start < frames; start += every)
        for (int i = 0; i < every / 2 && start + i < frames; ++i) {
            const float hit = std::exp(-static_cast<float>(i) / 400.0f)
                              * std::sin(2.0f * juce::MathConstants<float>::pi * 120.0f * static_cast<float>(i)
                                         / static_cast<float>(rate));
            for (int c = 0; c < channels; ++c)
                audio.setSample(c, start + i, (c == 0 ? 0.8f : 0.5f) * hit);
        }
    return writeWav(file, audio, rate, 24) ? file : juce::File();
}

}  // namespace kv6::test
