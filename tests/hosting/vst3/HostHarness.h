#pragma once
// The host side of the VST3 battery: loads the built "Kolvaren 6.vst3" through JUCE's VST3
// hosting as a DAW does, and gives the tests what they observe from outside the plug-in: its
// audio, its parameters and state as the host sees them, the threads it runs in this process and
// the lines of its diagnostic log.
//
// Each test process is the host: its main thread (the one that made the fixture) is the host's
// message thread, as in a DAW. The plug-in brings its own message thread ("JUCE Plugin Message
// Thread"), where its timers run.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kv6::hosting {

// The bundle the build made (the compile definition KV6_VST3_BUNDLE).
juce::File builtBundle();

// The module inside a bundle: Contents/x86_64-linux/<bundle name>.so.
juce::File moduleOf(const juce::File& bundle);

// The plug-in's diagnostic log. Writing it is opt-in: the plug-in writes
// "kolvaren.log" only while the folder "kolvaren" exists on the (test's) Desktop.
struct PluginLog {
    // Makes the opt-in folder; call before the plug-in is loaded.
    static void enable();
    static juce::File file();
    // The event lines ("D 0x0104 2 1 | ...", without time stamp and line end) of one code
    // (written as "0x0104"), oldest first; every event line when the code is empty.
    static std::vector<std::string> lines(const std::string& code = {});
    // The whole-number value at a position (0 = the first value after the code) of an event line.
    static std::int64_t value(const std::string& line, int index);
};

// Event codes the battery reads.
namespace event {
inline const std::string prepared = "0x0101";         // rate, maximum block, warm-up, latency, ...
inline const std::string latencyReported = "0x0102";  // samples, reason
inline const std::string constructed = "0x0104";      // wrapper type, lane-bus default | host path
inline const std::string callbackFailed = "0x0106";   // a host callback caught an exception
inline const std::string installLocation = "0x0A30";  // kind, time, size | bundle
}  // namespace event

// JUCE's number for the VST3 wrapper (juce::AudioProcessor::wrapperType_VST3).
inline constexpr int kWrapperTypeVst3 = 2;

// The latency the plug-in reports once prepared at a rate, with no kit routing: the track
// map's 80 ms look-ahead, trunc(rate) x 3528 / 44100 samples.
int preparedLatency(double rate);

// Loading the bundle through JUCE's VST3 hosting.
class Host {
public:
    // Scans the bundle (as a DAW's plug-in scan does) and keeps its description.
    explicit Host(const juce::File& bundle = builtBundle());

    juce::VST3PluginFormat& format() { return vst3; }
    const juce::OwnedArray<juce::PluginDescription>& found() const { return descriptions; }

    // A new instance of the (first) plug-in found, made on this (the message) thread.
    // Fails the test and returns null when the host cannot make one.
    std::unique_ptr<juce::AudioPluginInstance> instantiate(double rate = 48000.0, int block = 512);

private:
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

// The plug-in's "Input Mode" parameter (Live, Drum, Kit: 0, 0.5, 1), or null.
juce::AudioProcessorParameter* inputModeParameter(juce::AudioPluginInstance& plugin);

// The plug-in's editor in a window of the host's own at the screen's top left, with a title
// bar as a DAW's plug-in window has; closed as a host closes it. Message thread; allocates.
class HostWindow {
public:
    explicit HostWindow(juce::AudioPluginInstance& plugin);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Null when the plug-in gave no editor.
    juce::AudioProcessorEditor* view() const { return editor.get(); }
    // The X window's id as xdotool and import name it; empty when no window was made.
    juce::String id() const;

private:
    juce::AudioPluginInstance& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Runs the host's pending messages (the parameter dispatcher's timer among them) for a while.
void pumpMessages(int ms);

// Runs the host's messages until the condition holds or the time is up; whether it holds.
template <class Condition>
bool pumpUntil(Condition condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages(2);
    }
    return true;
}

// Waits (pumping the host's messages) until the host knows the latency the plug-in reported.
// The plug-in reports a new latency while it is being activated, after JUCE's host has read the
// old one; the news reaches the host from the plug-in's message thread, through the host's.
bool hostLearnsLatency(juce::AudioPluginInstance& plugin, int expected);

// --- signals --------------------------------------------------------------------------------------

enum class Signal { silence, noise, drums };
const char* name(Signal s);

// An endless stereo source: silence, white noise at -6 dBFS or a synthesised drum track
// (kick, snare and hats at 120 bpm, every hit decaying to true silence: no subnormal values).
class Source {
public:
    Source(Signal kind, double rate, std::uint32_t seed = 1);
    // The next n frames into channels 0 and 1; the other channels are zeroed.
    void render(juce::AudioBuffer<float>& buffer, int n);

private:
    float drumSample(std::int64_t frame);

    Signal kind;
    double rate;
    std::mt19937 rng;
    std::uniform_real_distribution<float> uniform{-0.5f, 0.5f};
    std::int64_t frame = 0;
    float snareNoise = 0.0f;
    float hatState = 0.0f;
};

// What the output of one or more blocks held.
struct OutputStats {
    std::int64_t samples = 0;
    std::int64_t nonFinite = 0;
    std::int64_t subnormal = 0;
    float peak = 0.0f;

    void add(const juce::AudioBuffer<float>& buffer, int n, int firstChannel = 0, int channels = -1);
    bool clean() const { return nonFinite == 0 && subnormal == 0; }
    std::string describe() const;
};

// --- the plug-in's threads in this process --------------------------------------------------------

// The names of this process's threads (at most 15 characters, as Linux keeps them).
std::vector<std::string> threadNames();
// How many threads carry exactly this name (cut to 15 characters).
int countThreads(const std::string& name);

// --- parameters -----------------------------------------------------------------------------------

// The host's value of every parameter, in the host's order.
std::vector<float> hostValues(juce::AudioPluginInstance& plugin);
// The default of every parameter, as the plug-in declares it.
std::vector<float> hostDefaults(juce::AudioPluginInstance& plugin);
// What the plug-in reports for each parameter now: the host saves and restores the
// plug-in's own state, and JUCE's host then reads every parameter back from the plug-in's
// edit controller, which takes them from the processor.
std::vector<float> readBackFromPlugin(juce::AudioPluginInstance& plugin);
// A normalised value as a parameter with `steps` values stores it.
float quantised(float value, int steps);

// --- the host's state blob ------------------------------------------------------------------------

// The processor's own bytes inside the host's saved state: the "IComponent" stream of JUCE's host
// XML without the trailer JUCE's VST3 wrapper appends (its private data and "JUCEPrivateData").
juce::MemoryBlock processorBytes(const juce::MemoryBlock& hostState);
// A host state ("VST3PluginState") carrying the given component and controller streams.
juce::MemoryBlock hostStateWith(const juce::MemoryBlock& component, const juce::MemoryBlock& controller);

// Starts the host's own "JUCE Timer" thread, so that threads counted later are the plug-in's.
// JUCE starts it from the message loop after the first timer, so otherwise it appears whenever
// the host happens to run its messages.
void startHostTimerThread();

// --- the fixture ----------------------------------------------------------------------------------

class HostFixture : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;

    // A fresh log for each test (ctest runs each in a process of its own; a whole program run
    // in one process runs them one after another).
    void SetUp() override
    {
        PluginLog::file().deleteFile();
        PluginLog::enable();
        startHostTimerThread();
    }
};

}  // namespace kv6::hosting
