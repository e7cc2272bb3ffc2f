// Instances made and destroyed as hosts do: many in a row (the host unloads the module when the
// last one goes), and two side by side sharing the process-wide objects.
#include "HostHarness.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <fcntl.h>
#include <unistd.h>

namespace kv6::hosting {
namespace {

using LifecycleTest = HostFixture;

// Each prepared instance runs its own render worker. The process-wide threads (JUCE's message
// and timer threads inside the module, the shared ARA reader) carry names longer than Linux
// keeps, which JUCE then leaves unset: they are counted, not named.
const std::string kRenderWorker = "kv6-t01";

void processSome(juce::AudioPluginInstance& plugin, Source& source, int blocks, int blockSize, OutputStats& stats)
{
    juce::AudioBuffer<float> buffer(14, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i) {
        source.render(buffer, blockSize);
        plugin.processBlock(buffer, midi);
        stats.add(buffer, blockSize);
    }
}

int threadCount() { return static_cast<int>(threadNames().size()); }

// The threads the plug-in names as its own ("kv6-t01", "kv6-telemetry", ...).
int ownThreadCount()
{
    const auto names = threadNames();
    return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
        return name.rfind("kv6-", 0) == 0;
    }));
}

std::string describeThreads()
{
    std::map<std::string, int> counts;
    for (const auto& name : threadNames())
        ++counts[name];
    std::string out;
    for (const auto& [name, count] : counts)
        out += name + " x" + std::to_string(count) + "; ";
    return out;
}

TEST_F(LifecycleTest, TwentyInstancesInARowLeaveNothingBehind)
{
    Host host;
    const int threadsBefore = threadCount();
    int threadsWithOne = -1;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            auto plugin = host.instantiate(48000.0, 512);
            ASSERT_NE(plugin, nullptr);
            plugin->prepareToPlay(48000.0, 512);
            // The worker names itself once it runs.
            EXPECT_TRUE(pumpUntil([] { return countThreads(kRenderWorker) == 1; })) << describeThreads();
            // Every round the same threads: none piles up from earlier rounds.
            if (threadsWithOne < 0)
                threadsWithOne = threadCount();
            EXPECT_EQ(threadCount(), threadsWithOne) << describeThreads();
            Source source(Signal::drums, 48000.0, static_cast<std::uint32_t>(round));
            OutputStats stats;
            processSome(*plugin, source, 20, 512, stats);
            EXPECT_TRUE(stats.clean()) << stats.describe();
            plugin->releaseResources();
        }
        // With the last instance gone the host unloads the module: every thread the plug-in
        // started has ended (a stopper still finishing a worker is waited for), and the
        // process runs exactly the threads it ran before the first load.
        EXPECT_TRUE(pumpUntil([&] { return ownThreadCount() == 0 && threadCount() == threadsBefore; }))
            << describeThreads();
    }

    // Every instance (and the one the scan made) was built by the VST3 wrapper; each of the 20
    // was prepared once; none failed.
    const auto built = PluginLog::lines(event::constructed);
    EXPECT_EQ(built.size(), 21u);
    for (const auto& line : built)
        EXPECT_EQ(PluginLog::value(line, 0), kWrapperTypeVst3) << line;
    EXPECT_EQ(PluginLog::lines(event::prepared).size(), 20u);
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
}

TEST_F(LifecycleTest, TwoInstancesSideBySideShareTheProcessWideObjects)
{
    Host host;
    auto first = host.instantiate(48000.0, 512);
    ASSERT_NE(first, nullptr);
    const int withOne = threadCount();
    auto second = host.instantiate(48000.0, 512);
    ASSERT_NE(second, nullptr);

    // The second instance starts no thread of its own: the module's message and timer threads
    // and the ARA reader serve both.
    EXPECT_EQ(threadCount(), withOne) << describeThreads();

    // One render worker and one audition archive writer ("kv6-t03") per prepared instance,
    // and each keeps its own preparation.
    first->prepareToPlay(48000.0, 512);
    second->prepareToPlay(44100.0, 256);
    EXPECT_TRUE(pumpUntil([] { return countThreads(kRenderWorker) == 2; })) << describeThreads();
    EXPECT_EQ(threadCount(), withOne + 4) << describeThreads();
    EXPECT_TRUE(hostLearnsLatency(*first, preparedLatency(48000.0)));
    EXPECT_TRUE(hostLearnsLatency(*second, preparedLatency(44100.0)));

    // Interleaved blocks, as a host's graph runs two tracks.
    Source a(Signal::drums, 48000.0, 1), b(Signal::noise, 44100.0, 2);
    OutputStats sa, sb;
    for (int i = 0; i < 50; ++i) {
        processSome(*first, a, 1, 512, sa);
        processSome(*second, b, 1, 256, sb);
    }
    EXPECT_TRUE(sa.clean()) << sa.describe();
    EXPECT_TRUE(sb.clean()) << sb.describe();

    // The shared threads outlive the first instance; its worker goes with it.
    first->releaseResources();
    first.reset();
    EXPECT_TRUE(pumpUntil([] { return countThreads(kRenderWorker) == 1; })) << describeThreads();
    EXPECT_GE(threadCount(), withOne) << describeThreads();
    processSome(*second, b, 10, 256, sb);
    EXPECT_TRUE(sb.clean()) << sb.describe();

    // With the second, the module goes, and everything it ran.
    second->releaseResources();
    second.reset();
    EXPECT_TRUE(pumpUntil([&] { return countThreads(kRenderWorker) == 0 && threadCount() < withOne; }))
        << describeThreads();

    // A new instance after the last one went makes the shared objects afresh.
    auto third = host.instantiate(48000.0, 512);
    ASSERT_NE(third, nullptr);
    EXPECT_GE(threadCount(), withOne - 1) << describeThreads();
    third->prepareToPlay(48000.0, 512);
    OutputStats sc;
    Source c(Signal::drums, 48000.0, 3);
    processSome(*third, c, 10, 512, sc);
    EXPECT_TRUE(sc.clean()) << sc.describe();
    EXPECT_TRUE(PluginLog::lines(event::callbackFailed).empty());
}

// Standard error and standard output, caught in a file while the object lives.
class ConsoleCapture {
public:
    explicit ConsoleCapture(const juce::File& into) : file(into)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (const int stream : {1, 2}) {
            saved[stream - 1] = ::dup(stream);
            ::dup2(fd, stream);
        }
        ::close(fd);
    }
    ~ConsoleCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (const int stream : {1, 2}) {
            ::dup2(saved[stream - 1], stream);
            ::close(saved[stream - 1]);
        }
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    juce::File file;
    int saved[2] = {-1, -1};
};

int occurrences(const juce::String& text, const juce::String& part)
{
    int n = 0;
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(at + 1, part))
        ++n;
    return n;
}

// A suite of its own, so a process of its own: the module a build keeps loaded across cases
// (a sanitized one does) says its once-per-process line in the first case that makes an
// instance, and each case starts with an empty plug-in log.
class MidiPortLineTest : public LifecycleTest {};

// The virtual MIDI output is on by default. Where the system has none (no ALSA sequencer, as
// in CI), the plug-in says so in its own log, once for the process however many instances the
// host makes (a scan, then each track), and nothing of the MIDI port reaches the host's console.
TEST_F(MidiPortLineTest, TheMidiPortSpeaksInThePluginsLogNeverOnTheHostsConsole)
{
    const juce::File console = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("console.txt");
    {
        const ConsoleCapture capture(console);
        Host host;
        for (int round = 0; round < 3; ++round) {
            auto a = host.instantiate(48000.0, 256);
            auto b = host.instantiate(48000.0, 256);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
        }
    }
    EXPECT_EQ(occurrences(console.loadFileAsString(), "[midi-port]"), 0) << console.loadFileAsString();
    const juce::String log = PluginLog::file().loadFileAsString();
    const bool sequencer = juce::File("/dev/snd/seq").exists();
    EXPECT_EQ(occurrences(log, "[midi-port] virtual MIDI output unavailable on this system"), sequencer ? 0 : 1) << log;
}

}  // namespace
}  // namespace kv6::hosting
