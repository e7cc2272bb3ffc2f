#include "ui/editor/hooks/PluginPickerHooks.h"

#include "hosting/KVPluginHost.h"
#include "hosting/PluginScanClient.h"
#include "runtime/DiagLog.h"
#include "ui/mix/PluginPickerModal.h"
#include "ui/mix/PmixModal.h"
#include "ui/shell/Shell.h"

namespace kv6::editorhooks {

namespace {

void postJob(const PluginPickerRoom& room, std::function<void()> job)
{
    if (room.post)
        room.post(std::move(job));
    else
        juce::MessageManager::callAsync(std::move(job));
}

// One host gesture to `value` (0 or 1) when the parameter is on the other side of 0.5.
void switchHosting(juce::RangedAudioParameter* on, bool wanted)
{
    if (on == nullptr || (on->getValue() >= 0.5f) == wanted)
        return;
    on->beginChangeGesture();
    on->setValueNotifyingHost(wanted ? 1.0f : 0.0f);
    on->endChangeGesture();
}

void dismissIfCurrent(PluginPickerRoom& room, int serial)
{
    if (room.overlays != nullptr && room.overlays->generation == serial)
        room.overlays->dismiss();
}

}  // namespace

juce::String currentPluginName(const KVPluginHost& host)
{
    if (host.current != nullptr && host.current->instance != nullptr)
        return host.loadedDesc.name;
    if (host.requested.present != 0)
        return juce::String::fromUTF8(host.requested.name.data(), static_cast<int>(host.requested.name.size()));
    return {};
}

void openHostedEditor(KVPluginHost* host)
{
    if (host == nullptr)
        return;
    diag::dlog(kHostedEditorAsked, diag::EventValues{}, currentPluginName(*host).toRawUTF8());
    host->openEditorWindow(true);
}

std::unique_ptr<juce::Component> makeOutputMix(KVPluginHost* host, ui::mix::MixBackend* backend,
                                               ui::viz::K6VizService& viz, ui::shell::UndoHost* undoHost,
                                               std::function<void()> close)
{
    if (host == nullptr || host->current == nullptr || host->current->instance == nullptr || backend == nullptr) {
        diag::dlog(kOutputMixRefused, diag::EventValues{}, "");
        return nullptr;
    }
    auto modal = ui::mix::PmixModal::build(*backend, &viz, undoHost, host->current->instance->getName());
    modal->onClose = std::move(close);
    return modal;
}

void openPluginPicker(const std::shared_ptr<PluginPickerRoom>& room)
{
    if (room == nullptr)
        return;
    if (room->host != nullptr) {
        const KVPluginHost& h = *room->host;
        const bool loaded = h.current != nullptr && h.current->instance != nullptr;
        diag::dlog(kPickerOpened, diag::EventValues{}.add(loaded ? 1 : 0).add(h.requested.present != 0 ? 1 : 0),
                   currentPluginName(h).toRawUTF8());
    }
    if (room->scanClient == nullptr || room->overlays == nullptr)
        return;
    PluginScanClient& client = *room->scanClient;
    auto picker = std::make_unique<ui::mix::PluginPickerModal>(client);

    std::weak_ptr<PluginPickerRoom> weak = room;
    // Closed from its own button, which hides it at once: deleting it inside that
    // click would pull the button out from under its handler, so the loop does it.
    picker->onClose = [weak] {
        const auto r = weak.lock();
        if (r == nullptr || r->overlays == nullptr)
            return;
        const int serial = r->overlays->generation;
        juce::MessageManager::callAsync([weak, serial] {
            if (const auto alive = weak.lock())
                dismissIfCurrent(*alive, serial);
        });
    };
    picker->onChooseNone = [weak] {
        const auto r = weak.lock();
        if (r == nullptr || r->overlays == nullptr)
            return;
        const int serial = r->overlays->generation;
        postJob(*r, [weak, serial] { removeHostedPlugin(weak.lock(), serial); });
    };
    picker->onChoose = [weak](const juce::PluginDescription& chosen) {
        const auto r = weak.lock();
        if (r == nullptr || r->overlays == nullptr)
            return;
        const int serial = r->overlays->generation;
        postJob(*r, [weak, serial, description = chosen] { loadPickedPlugin(weak.lock(), serial, description); });
    };
    room->overlays->show(std::move(picker), kPickerOverlayKind);
}

void loadPickedPlugin(const std::shared_ptr<PluginPickerRoom>& room, int serial,
                      const juce::PluginDescription& description)
{
    if (room == nullptr)
        return;
    dismissIfCurrent(*room, serial);
    const juce::String text = description.name + " [" + description.pluginFormatName + "] "
                              + description.fileOrIdentifier;
    diag::dlog(kPluginChosen, diag::EventValues{}, text.toRawUTF8());
    if (room->host == nullptr)
        return;
    // The host drops a queued restore, raises its change flag after a success and
    // reports the end of the load through its change hook.
    juce::RangedAudioParameter* on = room->pluginOn;
    room->host->loadAsync(description, [on](juce::String error) {
        // An error, or the message that the plug-in needs more outputs: the host logged it.
        if (error.isNotEmpty() || on == nullptr || on->getValue() >= 0.5f)
            return;
        switchHosting(on, true);
        diag::dlog(kHostingSwitchedOn, diag::EventValues{});
    });
}

void removeHostedPlugin(const std::shared_ptr<PluginPickerRoom>& room, int serial)
{
    if (room == nullptr)
        return;
    dismissIfCurrent(*room, serial);
    // The host logs the removal with the name, drops a queued restore, forgets its
    // record, refreshes its snapshot, raises its change flag and calls its change hook.
    if (room->host != nullptr)
        room->host->unload();
    switchHosting(room->pluginOn, false);
    if (room->syncHostedPlugin)
        room->syncHostedPlugin();
}

}  // namespace kv6::editorhooks
