// The editor's side of hosting: the host's change callback and its window tied to
// this editor, and the scan client that gives the instrument picker its lists.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "hosting/KVPluginHost.h"
#include "hosting/PluginScanClient.h"

namespace kv6 {

void Kolvaren6AudioProcessorEditor::connectHosting()
{
    // The client reads what earlier scans left at once; only the picker or the user start one.
    scanClient = std::make_unique<PluginScanClient>();
    scanClient->readResults();

    KVPluginHost* host = links.pluginHost;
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

void Kolvaren6AudioProcessorEditor::disconnectHosting()
{
    if (KVPluginHost* host = links.pluginHost) {
        host->editorClosing(this);
        host->onChange = nullptr;
    }
}

}  // namespace kv6
