// The standalone application: JUCE's own StandaloneFilterApp, except that its settings
// file follows XDG_CONFIG_HOME (see StandaloneSettings.h) and that its start is bounded
// (see StartWatch.h). Built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP, so JUCE's wrapper
// asks us for the application.
#include "StandaloneSettings.h"
#include "StartWatch.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
// After the modules it stands on: the window header includes none of them itself.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>
#include <cstdlib>

namespace kv6::app {
namespace {

class StandaloneApp : public juce::JUCEApplication {
public:
    StandaloneApp()
    {
        const auto options = standaloneSettingsOptions();
        prepareStandaloneSettingsFolder(options);
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
#ifdef JucePlugin_PreferredChannelConfigurations
        juce::StandalonePluginHolder::PluginInOuts channels[] = {JucePlugin_PreferredChannelConfigurations};
        const juce::Array<juce::StandalonePluginHolder::PluginInOuts> constrainTo(
            channels, juce::numElementsInArray(channels));
#else
        const juce::Array<juce::StandalonePluginHolder::PluginInOuts> constrainTo;
#endif
        // The window's holder scans the audio devices before it returns.
        const bool withoutJack = startedWithoutJack();
        if (withoutJack)
            savedAudioSetup = appProperties.getUserSettings()->getValue("audioSetup");
        StartWatch watch(kDeviceScanBound, cpuTimeOfThisThread(), [withoutJack] {
            if (!withoutJack)
                restartWithoutJack();
            std::fputs("Kolvaren 6: the audio devices did not answer while starting.\n", stderr);
            std::_Exit(EXIT_FAILURE);
        });
        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false, juce::String(), nullptr, constrainTo);
        watch.disarm();
#if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
        juce::Desktop::getInstance().setKioskModeComponent(mainWindow.get(), false);
#endif
        mainWindow->setVisible(true);
        if (withoutJack)
            juce::AlertWindow::showMessageBoxAsync(
                juce::MessageBoxIconType::WarningIcon, "JACK did not answer",
                "The JACK server did not answer while Kolvaren 6 looked for audio devices, so Kolvaren 6 started "
                "without JACK. Restart the JACK server, then Kolvaren 6, to play through JACK.");
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        // The device a start without JACK fell back to was not the user's choice: the
        // saved one stays for the next start.
        if (startedWithoutJack()) {
            if (savedAudioSetup.isEmpty())
                appProperties.getUserSettings()->removeValue("audioSetup");
            else
                appProperties.getUserSettings()->setValue("audioSetup", savedAudioSetup);
        }
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents()) {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        } else {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    juce::String savedAudioSetup;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

}  // namespace
}  // namespace kv6::app

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new kv6::app::StandaloneApp(); }
