#pragma once
// Stereo drum takes written as 24-bit WAVs for the tests: a decaying tone with a little
// noise at regular times, or several drums taking turns, left and right at different
// levels.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::test {

struct DrumTakeSpec {
    double rate = 48000.0;
    int seconds = 60;
    int first = 0;       // the first hit's frame
    int every = 24000;   // frames from one hit to the next
    int length = 4800;   // frames of each hit
    float decay = 600.0f;  // frames for the level to fall to 1/e
    float toneHz = 80.0f;
    int seed = 58;
    float left = 0.8f, right = 0.5f;
};

// Writes the stereo audio to `file` (replacing it) as a 24-bit WAV; an empty file object
// when it cannot.
inline juce::File writeStereoTake(const juce::File& file, double rate, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> out(file.createOutputStream());
    if (out == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}

// Writes the take to `file` (replacing it); an empty file object when it cannot.
inline juce::File writeDrumTake(const juce::File& file, const DrumTakeSpec& spec)
{
    const int frames = spec.seconds * static_cast<int>(spec.rate);
    juce::AudioBuffer<float> audio(2, frames);
    audio.clear();
    juce::Random random(spec.seed);
    for (int start = spec.first; start < frames; start += spec.every)
        for (int i = 0; i < spec.length && start + i < frames; ++i) {
            const float env = std::exp(-static_cast<float>(i) / spec.decay);
            const float tone = std::sin(2.0f * juce::MathConstants<float>::pi * spec.toneHz * static_cast<float>(i) /
                                        static_cast<float>(spec.rate));
            const float hit = env * (0.7f * tone + 0.3f * (random.nextFloat() * 2.0f - 1.0f));
            audio.setSample(0, start + i, spec.left * hit);
            audio.setSample(1, start + i, spec.right * hit);
        }
    return writeStereoTake(file, spec.rate, audio);
}

// A take of several drums: hit i, at spec.first + i * spec.every, plays sounds[i % n]
// (each sound a mono run of samples at the take's rate), left and right at the take's
// levels; its tone fields are not used. Writes it to `file` as writeDrumTake
// does. Message thread or a test's own thread; allocates.
inline juce::File writeDrumsTake(const juce::File& file, const DrumTakeSpec& spec,
                                 const std::vector<std::vector<float>>& sounds)
{
    const int frames = spec.seconds * static_cast<int>(spec.rate);
    juce::AudioBuffer<float> audio(2, frames);
    audio.clear();
    if (sounds.empty())
        return writeStereoTake(file, spec.rate, audio);
    std::size_t hit = 0;
    for (int start = spec.first; start < frames; start += spec.every, ++hit) {
        const std::vector<float>& s = sounds[hit % sounds.size()];
        for (std::size_t i = 0; i < s.size() && start + static_cast<int>(i) < frames; ++i) {
            audio.setSample(0, start + static_cast<int>(i), spec.left * s[i]);
            audio.setSample(1, start + static_cast<int>(i), spec.right * s[i]);
        }
    }
    return writeStereoTake(file, spec.rate, audio);
}

}  // namespace kv6::test
