// The editor's side of hosting: the host's change callback and its window tied to
// this editor, the scan client that gives the instrument picker its lists, and the
// picker's hook.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "hosting/KVPluginHost.h"
#include "hosting/PluginScanClient.h"
#include "ui/editor/PluginPickerHooks.h"

namespace kv6 {

void Kolvaren6AudioProcessorEditor::connectHosting()
{
    // The client reads what earlier scans left at once; only the picker or the user start one.
    scanClient = std::make_unique<PluginScanClient>();
    scanClient->readResults();

    KVPluginHost* host = links.pluginHost;
    pickerRoom = std::make_shared<editorhooks::PluginPickerRoom>();
    pickerRoom->host = host;
    pickerRoom->scanClient = scanClient.get();
    pickerRoom->overlays = shell != nullptr ? &shell->overlayHost : nullptr;
    if (links.parameters != nullptr)
        pickerRoom->pluginOn = dynamic_cast<juce::RangedAudioParameter*>(links.parameters->getParameter("master.plugin.on"));
    pickerRoom->syncHostedPlugin = [this] {
        if (shell != nullptr && shell->workspace.mixView != nullptr && shell->workspace.mixView->onChange)
            shell->workspace.mixView->onChange();
    };
    if (host == nullptr)
        return;
    host->onChange = [this] {
        // The mixer shows the hosted plug-in's name, channels and gains.
        if (shell != nullptr && shell->workspace.mixView != nullptr && shell->workspace.mixView->onChange)
            shell->workspace.mixView->onChange();
    };
    host->hostComponent = this;
    // A window open for an earlier editor follows this one now.
    if (host->editorWindow != nullptr)
        host->attachEditorToHostWindow(false);
}

void Kolvaren6AudioProcessorEditor::openHostedPluginPicker() { editorhooks::openPluginPicker(pickerRoom); }

void Kolvaren6AudioProcessorEditor::disconnectHosting()
{
    // Answers still queued find the room gone.
    pickerRoom.reset();
    if (KVPluginHost* host = links.pluginHost) {
        host->editorClosing(this);
        host->onChange = nullptr;
    }
}

}  // namespace kv6
