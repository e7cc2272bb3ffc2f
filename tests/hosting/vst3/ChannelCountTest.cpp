// Hosts that pass a bus with another channel count than the one they arranged. Ardour 7.3
// arranges a mono track's input (and, with strict I/O, its main output) as mono, switches the
// lane outputs off, and still passes every bus with the two channels it had at the scan. Such a
// track sounds: the plug-in takes the arranged first channel and leaves the extra output channel
// silent. A host that passes what it arranged is served as before, and one that passes fewer
// channels than it arranged still gets silence (nothing sensible can be made of that). Every
// output channel has a buffer of its own that the host filled with something else, as Ardour
// 7.3 does with strict I/O off: there the track takes all fourteen outputs and its panner
// folds them into one, so a switched-on lane output must come back digital silence at the
// plug-in's defaults.
#include "HostHarness.h"
#include "RawVst3.h"

#include <array>
#include <cmath>
#include <vector>

namespace kv6::hosting {
namespace {

using ChannelCountTest = HostFixture;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;

struct ChannelCase {
    const char* what;
    int inArranged;    // channels the host arranged for the input bus
    int mainArranged;  // ... and for the main output
    bool laneOutputs;  // the six lane outputs switched on
    int inPassed;      // channels the host passes on the input bus
    int outPassed;     // ... and on every output bus
    bool sounds;       // the main output is the track, delayed by the reported latency
};

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 120;  // 1.28 s: past the look-ahead and over five drum hits

// What one run put out: the host's two input channels and the main output's channels.
struct Output {
    std::array<std::vector<float>, 2> in;
    std::vector<std::vector<float>> main;
    float lanePeak = 0.0f;  // the largest sample the lane outputs came back with
    std::uint32_t latency = 0;
};

Output runCase(const ChannelCase& c)
{
    Output run;
    Host host;
    auto plugin = host.instantiate(kRate, kBlock);
    if (plugin == nullptr)
        return run;
    RawVst3 raw(*plugin);
    EXPECT_EQ(raw.arrange(c.inArranged, {c.mainArranged, 2, 2, 2, 2, 2, 2}, c.laneOutputs), kResultTrue);
    EXPECT_EQ(raw.start(kRate, kBlock), kResultOk);
    run.latency = raw.processor->getLatencySamples();

    // The track on the first channel; the host's second input channel carries other audio
    // (noise), which a mono arrangement never lets in.
    Source drums(Signal::drums, kRate, 3);
    Source noise(Signal::noise, kRate, 4);
    juce::AudioBuffer<float> track(2, kBlock), other(2, kBlock);
    juce::AudioBuffer<float> in(2, kBlock);
    juce::AudioBuffer<float> out(2 * 7, kBlock);
    run.main.resize(static_cast<std::size_t>(c.outPassed));
    for (int b = 0; b < kBlocks; ++b) {
        drums.render(track, kBlock);
        noise.render(other, kBlock);
        in.copyFrom(0, 0, track, 0, 0, kBlock);
        in.copyFrom(1, 0, c.inArranged == 2 ? track : other, c.inArranged == 2 ? 1 : 0, 0, kBlock);
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill(out.getWritePointer(ch), 0.25f, kBlock);  // not silence
        std::vector<RawVst3::Bus> inputs(1), outputs(7);
        for (int ch = 0; ch < c.inPassed; ++ch)
            inputs[0].channels.push_back(in.getWritePointer(ch));
        for (int k = 0; k < 7; ++k)
            for (int ch = 0; ch < c.outPassed; ++ch)
                outputs[static_cast<std::size_t>(k)].channels.push_back(out.getWritePointer(2 * k + ch));
        EXPECT_EQ(raw.process(inputs, outputs, kBlock), kResultTrue);
        for (int ch = 0; ch < 2; ++ch)
            run.in[static_cast<std::size_t>(ch)].insert(run.in[static_cast<std::size_t>(ch)].end(), in.getReadPointer(ch),
                                                      in.getReadPointer(ch) + kBlock);
        for (int ch = 0; ch < c.outPassed; ++ch)
            run.main[static_cast<std::size_t>(ch)].insert(run.main[static_cast<std::size_t>(ch)].end(), out.getReadPointer(ch),
                                                        out.getReadPointer(ch) + kBlock);
        for (int k = 1; k < 7; ++k)
            for (int ch = 0; ch < c.outPassed; ++ch)
                run.lanePeak = std::max(run.lanePeak, out.getMagnitude(2 * k + ch, 0, kBlock));
    }
    raw.stop();
    return run;
}

// Samples of `out` that differ from `in` delayed by `delay` (silence before it).
int differences(const std::vector<float>& out, const std::vector<float>& in, std::uint32_t delay)
{
    int n = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float want = i >= delay ? in[i - delay] : 0.0f;
        n += out[i] == want ? 0 : 1;
    }
    return n;
}

float peakOf(const std::vector<float>& v)
{
    float p = 0.0f;
    for (const float x : v)
        p = std::max(p, std::fabs(x));
    return p;
}

TEST_F(ChannelCountTest, TheMainOutputIsTheTrackWhateverChannelsTheHostPasses)
{
    const ChannelCase cases[] = {
        {"Ardour 7.3, mono track, strict I/O", 1, 1, false, 2, 2, true},
        {"Ardour 7.3, mono track", 1, 2, false, 2, 2, true},
        {"Ardour 7.3, mono track, strict I/O off", 1, 2, true, 2, 2, true},
        {"a mono track passed as arranged", 1, 1, false, 1, 1, true},
        {"mono in, stereo main, passed as arranged", 1, 2, true, 1, 2, true},
        {"a stereo track", 2, 2, true, 2, 2, true},
        {"a stereo track, lane outputs off", 2, 2, false, 2, 2, true},
        {"a stereo input passed with one channel", 2, 2, true, 1, 2, false},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Output run = runCase(c);
        ASSERT_EQ(run.main.size(), static_cast<std::size_t>(c.outPassed));
        const std::vector<float>& left = run.main[0];
        if (!c.sounds) {
            EXPECT_EQ(peakOf(left), 0.0f);
            continue;
        }
        EXPECT_GT(run.latency, 0u);
        if (c.laneOutputs) {
            EXPECT_EQ(run.lanePeak, 0.0f) << "a lane output came back with what the host's buffer held";
        }
        EXPECT_GT(peakOf(left), 0.1f) << "the main output is silent";
        EXPECT_EQ(differences(left, run.in[0], run.latency), 0);
        if (c.outPassed < 2)
            continue;
        const std::vector<float>& right = run.main[1];
        if (c.mainArranged == 1) {
            EXPECT_EQ(peakOf(right), 0.0f) << "the channel past a mono main output";
        } else if (c.inArranged == 1) {
            EXPECT_EQ(differences(right, run.in[0], run.latency), 0) << "a mono track on both sides";
        } else {
            EXPECT_EQ(differences(right, run.in[1], run.latency), 0);
        }
    }
}

}  // namespace
}  // namespace kv6::hosting
