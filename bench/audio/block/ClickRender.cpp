// Renders a click track through the six lanes' kits, synths and reverbs into a
// WAV file, for listening: the same rig as the full-block benchmark.
//
//   build/bench/audio/block/kv6_click_render [out.wav] [seconds] [rate]
//
// Writes the main pair as 24-bit stereo to out.wav and the six lanes' output
// pairs as 12 channels to out-lanes.wav, and prints each path and peak.
#include "FullBlockRig.h"

#include "audio/pass/LanePass.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Resolves the path against the working directory (an absolute path is taken as it stands) and
// returns false, with a message on stderr, when the stream or the writer can't be made.
bool writeWav(const std::string& path, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    // An output stream on an existing file starts at its end, so an old render has to go first or
    // the new WAV would be appended to it.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(audio.getNumChannels()), 24, {}, 0));
    if (writer == nullptr) {
        std::fprintf(stderr, "cannot make a WAV writer for %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    // Released only after the null check: a failed createWriterFor leaves the stream with this
    // function, while a made writer deletes it, and keeping both owners would free it twice.
    stream.release();  // the writer owns it now
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    // The peak is read from the float buffer, so it can exceed 1.0 where the 24-bit file is
    // clipped.
    std::printf("%s: %.2f s at %.0f Hz, %d channels, peak %.3f\n", file.getFullPathName().toRawUTF8(),
                audio.getNumSamples() / rate, rate, audio.getNumChannels(),
                static_cast<double>(audio.getMagnitude(0, audio.getNumSamples())));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "kv6-click-render.wav";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
    const double rate = argc > 3 ? std::atof(argv[3]) : 48000.0;
    // The negated comparisons also turn away NaN; text that isn't a number reads as 0 and ends
    // here too.
    if (!(seconds > 0.0) || !(rate >= 8000.0 && rate <= 384000.0)) {
        std::fprintf(stderr, "usage: kv6_click_render [out.wav] [seconds > 0] [rate 8000..384000]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    try {
        constexpr int block = 256;
        kv6::bench::FullBlockRig rig(rate, block, true, 2);
        const auto total = static_cast<std::int64_t>(seconds * rate);
        // The loop writes whole blocks, so the last may run past the end: 1 s at 44100 Hz takes
        // 173 blocks, 44288 frames, 188 too many. The spare block holds them.
        juce::AudioBuffer<float> out(2, static_cast<int>(total + block));
        juce::AudioBuffer<float> lanes(12, static_cast<int>(total + block));
        const auto& pass = *kv6::test::ProcessorAccess::engine(*rig.processor).renderEngine.engineRecord;
        std::int64_t at = 0;
        while (at < total) {
            rig.processOne();
            out.copyFrom(0, static_cast<int>(at), rig.buffer, 0, 0, block);
            out.copyFrom(1, static_cast<int>(at), rig.buffer, 1, 0, block);
            // Lane k fills channels 2k and 2k + 1, copied before the next block renders.
            for (int k = 0; k < 6; ++k)
                for (int c = 0; c < 2; ++c)
                    if (const float* lane = pass.laneOutputs[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)])
                        lanes.copyFrom(2 * k + c, static_cast<int>(at), lane, block);
            at += block;
        }
        // Trims the overrun; true keeps the rendered samples.
        out.setSize(2, static_cast<int>(total), true);
        lanes.setSize(12, static_cast<int>(total), true);
        // "take.wav" gives "take-lanes.wav"; a name without that exact ending is kept whole.
        const std::string base = path.size() > 4 && path.substr(path.size() - 4) == ".wav" ? path.substr(0, path.size() - 4) : path;
        if (!writeWav(path, out, rate) || !writeWav(base + "-lanes.wav", lanes, rate))
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
