// Where the product writes: the standalone processor and the application's pieces
// started in an empty home, with every XDG folder (the runtime folder too) pointing at
// a fresh place. Everything written lands in the product's one folder of each kind,
// "QuilloryLabs/Kolvaren6"; nothing lands beside it, in the home folder or in TMPDIR.
#include "StandaloneSettings.h"

#include "processor/ProcessorFixture.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/Identity.h"
#include "midi/MidiExportFile.h"
#include "services/telemetry/CrashHooks.h"
#include "state/kitload/DropKit.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace kv6 {
namespace {

// The variables of a fresh home, put back as they were when the test ends.
class FreshHome {
public:
    explicit FreshHome(const std::string& root)
    {
        const std::pair<const char*, const char*> vars[] = {
            {"HOME", "/home"},
            {"XDG_CONFIG_HOME", "/xdg/config"},
            {"XDG_DATA_HOME", "/xdg/data"},
            {"XDG_STATE_HOME", "/xdg/state"},
            {"XDG_CACHE_HOME", "/xdg/cache"},
            {"XDG_RUNTIME_DIR", "/xdg/run"},
            {"TMPDIR", "/tmp"},
        };
        for (const auto& [name, where] : vars) {
            const char* was = std::getenv(name);
            saved[name] = was != nullptr ? std::optional<std::string>(was) : std::nullopt;
            ::setenv(name, (root + where).c_str(), 1);
        }
        // The bases exist, as a session has them; the product's folders do not yet.
        for (const char* base : {"/home", "/xdg", "/tmp"})
            fs::create_directories(root + base);
        fs::create_directories(root + "/xdg/run");
        ::chmod((root + "/xdg/run").c_str(), 0700);
    }
    ~FreshHome()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved;
};

bool recordingInit(const telem::CrashSdkOptions*) { return false; }

class WrittenFolders : public kv6::test::ProcessorFixture {
protected:
    std::string root = kv6::test::makeTempDir("fresh-home");
    telem::CrashSdkHookTable hooks{};

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // The table main publishes in the application: the processor's crash step
        // then makes its options.
        hooks.init = &recordingInit;
        telem::testhooks::resetCrashReportingStart();
        telem::crashSdkHooks.store(&hooks);
    }
    void TearDown() override
    {
        telem::crashSdkHooks.store(nullptr);
        telem::testhooks::resetCrashReportingStart();
    }
};

TEST_F(WrittenFolders, EverythingLandsInTheProductsFolders)
{
    std::vector<std::string> written;
    {
        FreshHome home(root);

        // The standalone processor: construction (settings read, the crash layer's
        // options, the library, the MIDI sweep), a few blocks, a save and a settings write.
        auto p = make(juce::AudioProcessor::wrapperType_Standalone);
        p->setRateAndBufferSizeDetails(48000.0, 256);
        p->prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(p->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < 8; ++i) {
            buffer.clear();
            p->processBlock(buffer, midi);
        }
        juce::MemoryBlock state;
        p->getStateInformation(state);
        p->setVirtualMidiOutput(true);

        // A MIDI drag file, through the processor's own export folder.
        midi::MidiExportSnapshot snapshot;
        snapshot.hits[0].push_back(midi::ExportHit{4800, 0.8f});
        ASSERT_FALSE(midi::writeExportFile(Access::services(*p).midiExportCache, snapshot, 1,
                                           midi::exportFileName(snapshot))
                         .empty());
        // An unsaved kit's folder.
        ASSERT_TRUE(core::unsavedKitFolder("fresh").isDirectory());
        p->releaseResources();
        p.reset();

        // The standalone window's own settings, as the application saves them.
        auto options = app::standaloneSettingsOptions();
        options.millisecondsBeforeSaving = -1;
        options.getDefaultFile().getParentDirectory().createDirectory();
        juce::PropertiesFile window(options);
        window.setValue("audioSetup", "device");
        ASSERT_TRUE(window.save());

        for (const auto& e : fs::recursive_directory_iterator(root))
            written.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    }

    // Folders and files alike: inside one of the product's folders, or one of the
    // folders on the way to them, or one of the bases made above.
    const std::string places[] = {"xdg/config/QuilloryLabs/Kolvaren6/", "xdg/data/QuilloryLabs/Kolvaren6/",
                                  "xdg/run/QuilloryLabs/Kolvaren6/"};
    const std::string bases[] = {"home/", "xdg/", "tmp/", "xdg/run/"};
    for (const std::string& entry : written) {
        bool inPlace = std::find(std::begin(bases), std::end(bases), entry) != std::end(bases);
        for (const std::string& place : places)
            inPlace = inPlace || entry.rfind(place, 0) == 0 || place.rfind(entry, 0) == 0;
        EXPECT_TRUE(inPlace) << entry << " lies outside the product's folders";
    }
    // What each piece writes is there.
    const auto has = [&](const std::string& prefix, const std::string& suffix) {
        for (const std::string& file : written)
            if (file.rfind(prefix, 0) == 0 && file.size() >= suffix.size()
                && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        return false;
    };
    // Telemetry is off by default: its folder and the install id are not made.
    EXPECT_FALSE(has("xdg/config/QuilloryLabs/Kolvaren6/telemetry", ""));
    EXPECT_TRUE(has("xdg/config/QuilloryLabs/Kolvaren6/Kolvaren6.settings", ""));
    EXPECT_TRUE(has("xdg/config/QuilloryLabs/Kolvaren6/Kolvaren 6.settings", ""));
    EXPECT_TRUE(has("xdg/run/QuilloryLabs/Kolvaren6/Kolvaren6Midi/", "/Kick.mid"));
}

}  // namespace
}  // namespace kv6
