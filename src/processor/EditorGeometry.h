#pragma once
// The editor's window geometry: its first size from the app-wide settings fitted
// to the main display, the fit of a track window to the host's size request,
// and the diagnostic callbacks a track window reports through.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

// What the window-size rules read of the settings: "ui.window.w" (1480 when
// missing), whether the key exists, and whether "ui.window.deliberate" is 1 with
// a saved width.
struct WindowPrefs {
    int savedWidth = kReferenceWidth;
    bool hasSavedWidth = false;
    bool deliberate = false;
};

// Message thread (the settings store's reader); allocates.
WindowPrefs windowPrefsFrom(const juce::PropertySet& settings);

// The saved width, else 1480. Any thread, wait-free.
int wantedWindowWidth(const WindowPrefs& prefs) noexcept;

// The height that follows a width at the design aspect: round(width x 920 / 1480).
// Any thread, wait-free.
int heightForWidth(int width) noexcept;

// The wanted width limited by a user area's height and width (see below), before
// the 1110..2220 clamp. Any thread, wait-free.
int fitWidthBeforeClamp(const WindowPrefs& prefs, int userWidth, int userHeight) noexcept;

// The window width for a display's user area: `current` when the area is empty;
// else the wanted width, limited by the height (70 px left free when the user
// chose the width, else 90 % of it less 40 px) and the width (all of it, else
// 95 %), clamped to 1110..2220. Any thread, wait-free.
int fittedWindowWidth(int current, const WindowPrefs& prefs, int userWidth, int userHeight) noexcept;

// The size for the settings' "ui.window.w" and "ui.window.deliberate" and the
// main display's area (none, or a side not positive: no usable display): the
// fitted width, else the wanted width clamped. Message thread (reads the settings).
EditorSize editorSizeFor(const juce::PropertySet& settings, std::optional<juce::Rectangle<int>> display);

// editorSizeFor over the app-wide settings file and the main display's user
// area (opens the settings file). Message thread; allocates.
EditorSize savedEditorSize();

// A host's size request fitted to the 1480:920 aspect; none for a side that is
// not positive. Any thread, wait-free.
std::optional<EditorSize> fitHostRequest(int width, int height) noexcept;

// The size hint a host window proposes for an area: the largest 1480:920 box that
// fits, width = min(aw, ah x 185 / 115), height = min((width x 920 + 740) / 1480, ah),
// in integer arithmetic; zero for an area without a positive width and height.
// Any thread, wait-free.
EditorSize sizeHintFor(int areaWidth, int areaHeight) noexcept;

// "ui.scale" for a window width: round(clamp(width / 1480, 0.75, 1.5) x 100).
// Any thread, wait-free.
int uiScalePercent(int width) noexcept;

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

// A live instance's track as a track window's choice sees it: its region
// sequence (by address) and its order key.
struct TrackCandidate {
    const void* track = nullptr;
    std::int64_t orderKey = 0;
};

// The track a track window shows: the first selected track that a live instance
// owns, else the first track of a selected region that one owns, else the
// window's current track (null when none was chosen) while one still owns it,
// else the track of the instance with the smallest order key (the first on
// ties); null when no instance lives. Any thread, wait-free.
const void* chooseTrack(const std::vector<const void*>& selected, const std::vector<const void*>& ofSelectedRegions,
                        const std::vector<TrackCandidate>& live, const void* current) noexcept;

// What a track window last reported through its callbacks.
struct TrackWindowReports {
    const juce::AudioProcessor* owner = nullptr;
    int ownerState = -1;  // -1: nothing reported yet
    std::optional<std::array<int, 10>> geometry;
};

// The owner state of a track window: 1 while an editor is shown, 2 when an
// instance was chosen and no editor could be made for it, 0 otherwise.
// Any thread, wait-free.
int trackWindowState(bool editorShown, bool instanceChosen) noexcept;

// Tells the owner callback (when there is one) of the shown processor (null
// for none), the chosen instance's order key (-1 for none) and the state when
// (shown, state) differs from the last report, and remembers both. True when
// it differed.
// Message thread; locks (the log, through the callback).
bool reportOwner(TrackWindowReports& reports, const TrackWindowCallbacks& callbacks, const juce::AudioProcessor* shown,
                 std::int64_t orderKey, int state);

// The ten-value geometry record of a track window: its identifier, width and
// height; the size of the component it sits in and of the native window that
// holds it (the top-level peer's bounds; -1 -1 when missing); its state (1
// pinned, else 2 x the content-missing flag); the shown content's size (-1 -1
// for none). Message thread.
std::array<int, 10> windowGeometryRecord(const juce::Component& window, int id, bool pinned, bool contentMissing,
                                         const juce::Component* content);

// Hands the window's geometry record to the geometry callback when it differs
// from the last one and remembers it. True when it differed.
// Message thread; locks (the log, through the callback).
bool reportWindowGeometry(TrackWindowReports& reports, const TrackWindowCallbacks& callbacks,
                          const juce::Component& window, int id, bool pinned, bool contentMissing,
                          const juce::Component* content);

}  // namespace kv6::editor
