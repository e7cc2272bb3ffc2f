// The latency the host is told is the delay of the main output, in each input mode: Live
// detects with the short look-ahead (88 samples at 44.1 kHz, scaled by the rate), Drum and
// Kit with the long one (3528 at 44.1 kHz); with no kit model installed Kit mode adds no
// routing latency. The host compensates exactly what it is told, so at default settings
// the main output is the track, delayed by exactly that many samples. Each mode is checked
// when the instance is prepared in it and when the host switches to it while it runs.
#include "HostHarness.h"

#include <cmath>
#include <vector>

namespace kv6::hosting {
namespace {

using LatencyTest = HostFixture;

constexpr int kBlock = 256;

struct Mode {
    const char* name;
    float value;     // "input.mode": 0 Live, 1 Drum, 2 Kit
    int per44100;    // the look-ahead at 44.1 kHz
    double holdMs;   // on top of it: the lane detector's trigger hold (Live waits for it)
};

void setMode(juce::AudioProcessorParameter& p, float plain)
{
    // Three choices: 0, 0.5, 1.
    p.setValueNotifyingHost(plain / 2.0f);
}

// The delay at which the last `n` samples of the main output are exactly the input that many
// samples earlier (silence before the start), or -1 when no delay up to `most` fits.
int mainOutputDelay(const std::vector<float>& in, const std::vector<float>& out, std::size_t n, int most)
{
    const std::size_t first = out.size() - std::min(n, out.size());
    for (int d = 0; d <= most; ++d) {
        bool fits = true;
        for (std::size_t i = first; i < out.size() && fits; ++i) {
            const float want = i >= static_cast<std::size_t>(d) ? in[i - static_cast<std::size_t>(d)] : 0.0f;
            fits = out[i] == want;
        }
        if (fits)
            return d;
    }
    return -1;
}

// Runs one more second of the drum track through the plug-in; the main pair's left side and
// its input are appended to what ran before.
void runSecond(juce::AudioPluginInstance& plugin, Source& source, double rate, std::vector<float>& in, std::vector<float>& out)
{
    juce::AudioBuffer<float> buffer(14, kBlock);
    juce::MidiBuffer midi;
    for (int done = 0; done < static_cast<int>(rate); done += kBlock) {
        source.render(buffer, kBlock);
        in.insert(in.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        plugin.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
        pumpMessages(1);
    }
}

TEST_F(LatencyTest, TheReportedLatencyIsTheMainOutputsDelayInEveryMode)
{
    const Mode modes[] = {{"Live", 0.0f, 88, 4.0}, {"Drum", 1.0f, 3528, 0.0}, {"Kit", 2.0f, 3528, 0.0}};
    for (const double rate : {44100.0, 48000.0}) {
        for (const Mode& mode : modes) {
            for (const bool switched : {false, true}) {
                SCOPED_TRACE(std::string(mode.name) + " at " + std::to_string(static_cast<int>(rate)) +
                             (switched ? " Hz, switched to while running" : " Hz, prepared in it"));
                const int expected = static_cast<int>(static_cast<std::int64_t>(rate) * mode.per44100 / 44100) +
                                     static_cast<int>(std::lround(mode.holdMs * rate / 1000.0));
                Host host;
                auto plugin = host.instantiate(rate, kBlock);
                ASSERT_NE(plugin, nullptr);
                auto* p = inputModeParameter(*plugin);
                ASSERT_NE(p, nullptr);
                // Prepared in the mode, or in the mode furthest from it and switched.
                const Mode& first = switched ? (mode.value < 1.0f ? modes[2] : modes[0]) : mode;
                setMode(*p, first.value);
                plugin->prepareToPlay(rate, kBlock);
                Source source(Signal::drums, rate, 8);
                std::vector<float> in, out;
                runSecond(*plugin, source, rate, in, out);
                if (switched) {
                    setMode(*p, mode.value);
                    runSecond(*plugin, source, rate, in, out);
                }
                EXPECT_TRUE(hostLearnsLatency(*plugin, expected)) << "the host knows " << plugin->getLatencySamples();
                // A second after the latency settled: the main output against its input.
                runSecond(*plugin, source, rate, in, out);
                EXPECT_EQ(mainOutputDelay(in, out, static_cast<std::size_t>(rate), 4000), plugin->getLatencySamples());
                plugin->releaseResources();
            }
        }
    }
}

}  // namespace
}  // namespace kv6::hosting
