// What a DAW's plug-in scan sees of the bundle, and what the plug-in answers about its buses.
#include "HostHarness.h"
#include "RawVst3.h"

#include <dlfcn.h>

#include <cstdlib>
#include <sys/wait.h>

namespace kv6::hosting {
namespace {

using ScanTest = HostFixture;

TEST_F(ScanTest, TheBundleHasTheLinuxLayout)
{
    const juce::File bundle = builtBundle();
    ASSERT_TRUE(bundle.isDirectory()) << bundle.getFullPathName();
    EXPECT_EQ(bundle.getFileName(), "Kolvaren 6.vst3");
    EXPECT_TRUE(moduleOf(bundle).existsAsFile()) << moduleOf(bundle).getFullPathName();

    // JUCE 7.0.5 writes no moduleinfo.json; a later one that does must name this plug-in.
    const juce::File info = bundle.getChildFile("Contents/Resources/moduleinfo.json");
    if (info.existsAsFile()) {
        const juce::var parsed = juce::JSON::parse(info);
        EXPECT_TRUE(parsed.isObject());
        EXPECT_TRUE(info.loadFileAsString().contains("Kolvaren 6"));
    }
}

// A host binds the module's entry points by name; nothing else leaves the module, so neither
// the host's JUCE nor another JUCE plug-in's ever binds to this copy (or this one to theirs).
TEST_F(ScanTest, TheModuleExportsOnlyItsEntryPoints)
{
    void* module = ::dlopen(moduleOf(builtBundle()).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    for (const char* entry : {"GetPluginFactory", "ModuleEntry", "ModuleExit"})
        EXPECT_NE(::dlsym(module, entry), nullptr) << entry;
    for (const char* inner : {"_ZN4juce14MessageManager11getInstanceEv", "_ZN4juce6StringC1EPKc", "createPluginFilter"})
        EXPECT_EQ(::dlsym(module, inner), nullptr) << inner << " is visible to the host";
    ::dlclose(module);
}

TEST_F(ScanTest, OnePlugInWithItsNameMakerCategoryAndChannels)
{
    Host host;
    ASSERT_EQ(host.found().size(), 1);
    const juce::PluginDescription& d = *host.found()[0];
    EXPECT_EQ(d.name, "Kolvaren 6");
    EXPECT_EQ(d.descriptiveName, "Kolvaren 6");
    EXPECT_EQ(d.manufacturerName, "Quillory Labs");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.category, "Fx");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.version, "6.0.0");
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 14);  // "Main Mix" and six lane pairs
    EXPECT_FALSE(d.hasARAExtension);
    EXPECT_EQ(juce::File(d.fileOrIdentifier), builtBundle());
}

TEST_F(ScanTest, AnInstanceTakesMidiAndHasTheProcessorsBuses)
{
    Host host;
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);

    EXPECT_EQ(plugin->getName(), "Kolvaren 6");
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_TRUE(plugin->producesMidi());
    EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);

    ASSERT_EQ(plugin->getBusCount(true), 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(plugin->getBus(true, 0)->isEnabled());

    const char* const outputs[] = {"Main Mix", "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
    ASSERT_EQ(plugin->getBusCount(false), 7);
    for (int i = 0; i < 7; ++i) {
        const auto* bus = plugin->getBus(false, i);
        EXPECT_EQ(bus->getName(), outputs[i]);
        EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo()) << outputs[i];
        EXPECT_TRUE(bus->isEnabled()) << outputs[i];  // the lane outputs are on by default in every host
    }
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 14);

    // The processor was built for the VST3 wrapper: its construction event names the wrapper
    // type (the scan built one too, to ask for its buses). It reported its 80 ms latency at
    // 44.1 kHz before any preparation.
    const auto built = PluginLog::lines(event::constructed);
    ASSERT_EQ(built.size(), 2u);
    for (const auto& line : built) {
        EXPECT_EQ(PluginLog::value(line, 0), kWrapperTypeVst3) << line;
        EXPECT_EQ(PluginLog::value(line, 1), 1) << line;
    }
    // JUCE's host reads the latency when it prepares; the plug-in already answers.
    EXPECT_EQ(RawVst3(*plugin).processor->getLatencySamples(), 3528u);
    const auto latency = PluginLog::lines(event::latencyReported);
    ASSERT_FALSE(latency.empty());
    EXPECT_EQ(PluginLog::value(latency.front(), 0), 3528);
    EXPECT_EQ(PluginLog::value(latency.front(), 1), 0);  // reason 0: construction
}

struct LayoutCase {
    const char* what;
    juce::AudioChannelSet input;
    juce::AudioChannelSet main;
    juce::AudioChannelSet lanes;
    bool accepted;
};

TEST_F(ScanTest, TheHostNegotiatesOnlyTheLayoutsTheProcessorTakes)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        {"stereo in, stereo main, stereo lanes", Set::stereo(), Set::stereo(), Set::stereo(), true},
        {"stereo in and main, lanes off", Set::stereo(), Set::stereo(), Set::disabled(), true},
        {"mono in, stereo main", Set::mono(), Set::stereo(), Set::stereo(), true},
        {"mono in, mono main, lanes off", Set::mono(), Set::mono(), Set::disabled(), true},
        {"stereo in, mono main", Set::stereo(), Set::mono(), Set::stereo(), false},
        // JUCE's wrapper keeps a bus the host switches off on the processor's side and feeds it
        // silence, so switching off the input is no layout the processor is asked about.
        {"input switched off", Set::disabled(), Set::stereo(), Set::stereo(), true},
        {"5.1 main", Set::stereo(), Set::create5point1(), Set::stereo(), false},
        {"mono lanes", Set::stereo(), Set::stereo(), Set::mono(), false},
    };

    Host host;
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);
    for (const LayoutCase& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.main);
        for (int lane = 0; lane < 6; ++lane)
            layout.outputBuses.add(c.lanes);
        EXPECT_EQ(plugin->checkBusesLayoutSupported(layout), c.accepted) << c.what;
    }
    // Under the VST3 wrapper a refused layout is logged.
    EXPECT_FALSE(PluginLog::lines("0x0105").empty());

    // The default layout is still in force and processes.
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 14);
    plugin->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(14, 256);
    Source(Signal::drums, 48000.0).render(buffer, 256);
    juce::MidiBuffer midi;
    plugin->processBlock(buffer, midi);
    OutputStats stats;
    stats.add(buffer, 256);
    EXPECT_TRUE(stats.clean()) << stats.describe();
    plugin->releaseResources();
}

int runInstallScript(const juce::String& arguments)
{
    const juce::String command = juce::String("KV6_BUILD_DIR='") + KV6_BUILD_FOLDER + "' bash '" + KV6_INSTALL_SCRIPT + "' "
        + arguments + " > /dev/null";
    const int status = std::system(command.toRawUTF8());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The install script puts the bundle into the user's VST3 folder (here the test's own HOME); a
// host loads it from there, and the plug-in knows it runs from an installed copy.
TEST_F(ScanTest, TheInstalledCopyLoadsFromTheUsersVst3Folder)
{
    const juce::File home(std::getenv("HOME"));
    const juce::File installed = home.getChildFile(".vst3").getChildFile("Kolvaren 6.vst3");
    ASSERT_EQ(runInstallScript(""), 0);
    ASSERT_TRUE(moduleOf(installed).existsAsFile());
    EXPECT_EQ(moduleOf(installed).getSize(), moduleOf(builtBundle()).getSize());
    // Installing again replaces the copy and leaves nothing else in the folder.
    ASSERT_EQ(runInstallScript(""), 0);
    EXPECT_EQ(installed.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    EXPECT_EQ(installed.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0);

    Host host(installed);
    ASSERT_EQ(host.found().size(), 1);
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);
    // Kind 1: in the user's plug-in folder, no second copy in the system folder.
    const auto location = PluginLog::lines(event::installLocation);
    ASSERT_EQ(location.size(), 1u);
    EXPECT_EQ(PluginLog::value(location[0], 0), 1) << location[0];
    EXPECT_EQ(PluginLog::value(location[0], 2), moduleOf(installed).getSize()) << location[0];
    EXPECT_TRUE(juce::String(location[0]).endsWith("| " + installed.getFullPathName())) << location[0];
    plugin.reset();

    ASSERT_EQ(runInstallScript("--uninstall"), 0);
    EXPECT_FALSE(installed.exists());
    EXPECT_EQ(runInstallScript("--dest '" + home.getChildFile("elsewhere").getFullPathName() + "'"), 0);
    EXPECT_TRUE(moduleOf(home.getChildFile("elsewhere/Kolvaren 6.vst3")).existsAsFile());
    EXPECT_EQ(runInstallScript("--no-such-option"), 2);
}

// A copy run from the build folder is no installed copy: nothing is logged about one.
TEST_F(ScanTest, TheBuildFolderCopyIsNoInstalledCopy)
{
    Host host;
    auto plugin = host.instantiate();
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(PluginLog::lines(event::installLocation).empty());
}

}  // namespace
}  // namespace kv6::hosting
