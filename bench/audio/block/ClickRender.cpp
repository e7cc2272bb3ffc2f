// Renders a click track through the six lanes' kits, synths and reverbs into a
// WAV file, for listening: the same rig as the full-block benchmark.
//
//   build/bench/audio/block/kv6_click_render [out.wav] [seconds] [rate]
//
// Writes the main pair as 24-bit stereo and prints the path and the peak.
#include "FullBlockRig.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "kv6-click-render.wav";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
    const double rate = argc > 3 ? std::atof(argv[3]) : 48000.0;
    if (!(seconds > 0.0) || !(rate >= 8000.0 && rate <= 384000.0)) {
        std::fprintf(stderr, "usage: kv6_click_render [out.wav] [seconds > 0] [rate 8000..384000]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    try {
        constexpr int block = 256;
        kv6::bench::FullBlockRig rig(rate, block, true, 2);
        const auto total = static_cast<std::int64_t>(seconds * rate);
        juce::AudioBuffer<float> out(2, static_cast<int>(total + block));
        std::int64_t at = 0;
        while (at < total) {
            rig.processOne();
            out.copyFrom(0, static_cast<int>(at), rig.buffer, 0, 0, block);
            out.copyFrom(1, static_cast<int>(at), rig.buffer, 1, 0, block);
            at += block;
        }
        out.setSize(2, static_cast<int>(total), true);
        juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
        if (stream == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, 24, {}, 0));
        if (writer == nullptr) {
            std::fprintf(stderr, "cannot make a WAV writer\n");
            return 1;
        }
        stream.release();  // the writer owns it now
        writer->writeFromAudioSampleBuffer(out, 0, out.getNumSamples());
        std::printf("%s: %.2f s at %.0f Hz, peak %.3f\n", file.getFullPathName().toRawUTF8(), seconds, rate,
                    static_cast<double>(out.getMagnitude(0, out.getNumSamples())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
