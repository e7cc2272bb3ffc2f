#pragma once
// The editor's window geometry: its first size from the app-wide settings fitted
// to the main display, the fit of a track window to the host's size request,
// and the diagnostic callbacks a track window reports through.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace kv6::editor {

inline constexpr int kReferenceWidth = 1480;
inline constexpr int kReferenceHeight = 920;
inline constexpr int kMinWidth = 1110;
inline constexpr int kMaxWidth = 2220;

struct EditorSize {
    int width = 0;
    int height = 0;
    bool operator==(const EditorSize&) const = default;
};

// The size for the settings' "ui.window.w" and "ui.window.deliberate" and the
// main display's area (none, or a side not positive: no usable display).
// Any thread, wait-free.
EditorSize editorSizeFor(const juce::PropertySet& settings, std::optional<juce::Rectangle<int>> display);

// editorSizeFor over the app-wide settings file and the main display's user
// area (opens the settings file). Message thread; allocates.
EditorSize savedEditorSize();

// A host's size request fitted to the 1480:920 aspect; none for a side that is
// not positive. Any thread, wait-free.
std::optional<EditorSize> fitHostRequest(int width, int height) noexcept;

// Where a track window puts its editor: the window takes the fixed size when
// one is set, else the host's request, else the editor's own size; the editor
// is centred (never at a negative offset) when the window took a fixed size or
// the request, else it sits at the top-left corner. Any thread, wait-free.
struct TrackWindowLayout {
    EditorSize window;
    int editorX = 0;
    int editorY = 0;
};
TrackWindowLayout layoutTrackWindow(std::optional<EditorSize> fixed, std::optional<EditorSize> request,
                                    EditorSize editor) noexcept;

// 1 Cubase, 2 Nuendo, 3 Samplitude and Sequoia, 4 Studio One, 0 any other host.
// Any thread, wait-free.
int hostFamilyCode(juce::PluginHostType::HostType type) noexcept;

// The three diagnostic callbacks a track window gets: its owner changes (event
// 0x0421), its view report (0x0428) and its geometry report (0x042E, with the
// host family code). Each writes one event line. Message thread; locks (the log).
struct TrackWindowCallbacks {
    std::function<void(const juce::AudioProcessor*, std::int64_t, int)> owner;
    std::function<void(int, int, double, double, int, int, int, int, int, int, bool)> view;
    std::function<void(const std::array<int, 10>&)> geometry;
};
TrackWindowCallbacks makeTrackWindowCallbacks(const juce::AudioProcessor& processor,
                                              juce::PluginHostType::HostType host);

}  // namespace kv6::editor
