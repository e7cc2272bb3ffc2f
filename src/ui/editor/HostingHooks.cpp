// The editor's side of hosting: the host's change callback and its window tied to
// this editor, the scan client that gives the instrument picker its lists, the
// master strip's hosted plug-in hooks and the mixer's IR chooser.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "hosting/KVPluginHost.h"
#include "hosting/PluginScanClient.h"
#include "ui/editor/hooks/PluginPickerHooks.h"
#include "ui/mix/MixView.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/ChooserLauncher.h"

namespace kv6 {

namespace {

// The mixer's view of the editor's shell, or null.
ui::mix::MixView* mixViewOf(ui::shell::ShellEditor* shell)
{
    return shell != nullptr && shell->workspace.mixView != nullptr ? shell->workspace.mixView->mixView() : nullptr;
}

// The mixer shows the hosted plug-in's name, channels and gains from its backend's
// captions: a change makes it read them again.
void syncHostedPlugin(ui::shell::ShellEditor* shell)
{
    if (auto* view = mixViewOf(shell)) {
        view->syncHostedPlugin();
        view->model.changed();
    }
}

// The host's change hook. The processor, and with it the host, outlives any editor:
// the hook reaches its editor only while that editor lives, and tells whose it is.
struct HostedPluginChanged {
    juce::WeakReference<Kolvaren6AudioProcessorEditor> editor;
    const void* owner = nullptr;  // compared, never followed
    void operator()() const
    {
        if (auto* e = editor.get())
            e->onHostedPluginChanged();
    }
};

}  // namespace

void Kolvaren6AudioProcessorEditor::connectHosting()
{
    // The client reads what earlier scans left at once; only the picker or the user start one.
    scanClient = std::make_unique<PluginScanClient>();
    scanClient->readResults();

    // The hosted plug-in's output mix dialog; its channel rows are the mixer's.
    if (shell != nullptr) {
        ui::shell::UndoHost* undo = &shell->undoHost;
        shell->makePmixModal = [this, undo](ui::viz::K6VizService& viz, std::function<void()> close) {
            return editorhooks::makeOutputMix(links.pluginHost, mixBackend.get(), viz, undo, std::move(close));
        };
    }

    KVPluginHost* host = links.pluginHost;
    pickerRoom = std::make_shared<editorhooks::PluginPickerRoom>();
    pickerRoom->host = host;
    pickerRoom->scanClient = scanClient.get();
    pickerRoom->overlays = shell != nullptr ? &shell->overlayHost : nullptr;
    if (links.parameters != nullptr)
        pickerRoom->pluginOn = dynamic_cast<juce::RangedAudioParameter*>(links.parameters->getParameter("master.plugin.on"));
    ui::shell::ShellEditor* owned = shell.get();  // the room dies before the shell
    pickerRoom->syncHostedPlugin = [owned] { syncHostedPlugin(owned); };
    // The master strip's plug-in box: a click picks an instrument, its eject mark removes
    // the hosted one (no picker overlay is closed by it: serial -1), its menu opens the
    // hosted editor.
    if (auto* view = mixViewOf(owned)) {
        view->pickPlugin = [this] { pickHostedInstrument(); };
        std::weak_ptr<editorhooks::PluginPickerRoom> weakRoom = pickerRoom;
        view->ejectPlugin = [weakRoom] { editorhooks::removeHostedPlugin(weakRoom.lock(), -1); };
        view->openPluginEditor = [this] { openHostedEditor(); };
    }
    if (host == nullptr)
        return;
    host->onChange = HostedPluginChanged{juce::WeakReference<Kolvaren6AudioProcessorEditor>(this), this};
    host->hostComponent = this;
    // A window open for an earlier editor follows this one now.
    if (host->editorWindow != nullptr)
        host->attachEditorToHostWindow(false);
    syncHostedPlugin(shell.get());
}

void Kolvaren6AudioProcessorEditor::onHostedPluginChanged() { syncHostedPlugin(shell.get()); }

void Kolvaren6AudioProcessorEditor::pickHostedInstrument() { editorhooks::openPluginPicker(pickerRoom); }

void Kolvaren6AudioProcessorEditor::openHostedEditor() { editorhooks::openHostedEditor(links.pluginHost); }

void Kolvaren6AudioProcessorEditor::chooseLaneIr(int lane)
{
    lane = juce::jlimit(0, 5, lane);
    // The chooser starts beside the lane's own IR file when it has one.
    juce::File start = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (mixBackend != nullptr) {
        const std::string path = mixBackend->irFilePath(lane);
        if (!path.empty() && juce::File(juce::String::fromUTF8(path.c_str())).getParentDirectory().isDirectory())
            start = juce::File(juce::String::fromUTF8(path.c_str())).getParentDirectory();
    }
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    chooserLauncher().launch("Load IR file", start, "*.wav;*.aif;*.aiff", ui::shell::kOpenFileFlags,
                             [weak, lane](const juce::File& chosen) {
                                 if (auto* editor = weak.get())
                                     editor->laneIrChosen(lane, chosen);
                             });
}

void Kolvaren6AudioProcessorEditor::laneIrChosen(int lane, const juce::File& chosen)
{
    if (shell != nullptr)
        shell->reclaimKeyboardFocus();
    auto* view = mixViewOf(shell.get());
    if (chosen == juce::File() || view == nullptr)
        return;
    // The lane's IR status shows a refusal the way a factory choice shows one; the
    // lane keeps what it had.
    std::string& status = view->model.irStatus[static_cast<std::size_t>(lane)];
    status = mixBackend != nullptr ? mixBackend->selectUserIr(lane, chosen.getFullPathName().toStdString())
                                   : std::string("IR select: no IR slots");
    view->model.changed();
}

void Kolvaren6AudioProcessorEditor::disconnectHosting()
{
    // Answers still queued find the room gone.
    pickerRoom.reset();
    if (KVPluginHost* host = links.pluginHost) {
        host->editorClosing(this);
        // A later editor's hook stays.
        const auto* hook = host->onChange.target<HostedPluginChanged>();
        if (hook != nullptr && hook->owner == this)
            host->onChange = nullptr;
    }
}

}  // namespace kv6
