#pragma once
// The hosted instrument picker's hook: it opens the picker over the shell and ties
// its answers (close, "NONE", a plug-in) to the processor's plug-in host. The
// answers act from the message queue, after the click returned, and close the
// picker only while no newer overlay was opened. Message thread only.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace kv6 {
class KVPluginHost;
class PluginScanClient;
}
namespace kv6::ui::shell {
class OverlayHost;
struct UndoHost;
}
namespace kv6::ui::mix {
class MixBackend;
}
namespace kv6::ui::viz {
class K6VizService;
}

namespace kv6::editorhooks {

// Diagnostic events of the picker.
inline constexpr std::uint16_t kOutputMixRefused = 0x0910;  // no hosted instance for the output mix
inline constexpr std::uint16_t kHostedEditorAsked = 0x0911;  // | the hosted plug-in's name
inline constexpr std::uint16_t kPickerOpened = 0x0912;   // instance present, stored present | current name
inline constexpr std::uint16_t kPluginChosen = 0x0914;   // | name " [" format "] " file
inline constexpr std::uint16_t kHostingSwitchedOn = 0x0915;  // after a successful load
// (0x0913, "NONE" chosen, is the host's own removal event.)

// The overlay kind of the picker.
inline constexpr int kPickerOverlayKind = 9;

// What the picker's answers reach; the editor fills it and holds it, posted answers
// hold it weakly and do nothing once it is gone.
struct PluginPickerRoom {
    KVPluginHost* host = nullptr;
    PluginScanClient* scanClient = nullptr;  // null: the picker does not open
    ui::shell::OverlayHost* overlays = nullptr;
    juce::RangedAudioParameter* pluginOn = nullptr;  // "master.plugin.on"; may be null
    std::function<void()> syncHostedPlugin;           // the master strip's hosted plug-in display
    std::function<void(std::function<void()>)> post;  // the message queue; empty: juce's
};

// The current plug-in's name: the instance's when one is loaded, else the stored
// record's when it describes one, else empty.
juce::String currentPluginName(const KVPluginHost& host);

// The master strip's "open the hosted editor" hook: event 0x0911 with the current
// plug-in's name, then the host opens or raises its window (it only logs when nothing
// is loaded or the plug-in has no editor). Nothing without a host. Allocates.
void openHostedEditor(KVPluginHost* host);

// The picker hook: event 0x0912, then (with a scan client) the picker (which starts
// its own first scan) shown as overlay kind 9. Allocates.
void openPluginPicker(const std::shared_ptr<PluginPickerRoom>& room);

// The output mix of the hosted instance over the backend, closing through `close`;
// none (event 0x0910) without a host or an instance. Allocates.
std::unique_ptr<juce::Component> makeOutputMix(KVPluginHost* host, ui::mix::MixBackend* backend,
                                               ui::viz::K6VizService& viz, ui::shell::UndoHost* undoHost,
                                               std::function<void()> close);

// The posted answers: the overlay closed when its serial is still `serial`, then the
// plug-in loaded (hosting switched on by one gesture after a successful load when it
// was off) or removed (hosting switched off when on, the display refreshed).
void loadPickedPlugin(const std::shared_ptr<PluginPickerRoom>& room, int serial,
                      const juce::PluginDescription& description);
void removeHostedPlugin(const std::shared_ptr<PluginPickerRoom>& room, int serial);

}  // namespace kv6::editorhooks
