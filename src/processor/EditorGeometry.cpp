#include "processor/EditorGeometry.h"

#include "audio/Diag.h"
#include "audio/settings/AppSettings.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kv6::editor {
namespace {

constexpr std::uint16_t kOwnerEvent = 0x0421;
constexpr std::uint16_t kViewEvent = 0x0428;
constexpr std::uint16_t kGeometryEvent = 0x042E;

}  // namespace

WindowPrefs windowPrefsFrom(const juce::PropertySet& settings)
{
    WindowPrefs prefs;
    prefs.hasSavedWidth = settings.containsKey("ui.window.w");
    prefs.savedWidth = settings.getIntValue("ui.window.w", kReferenceWidth);
    prefs.deliberate = prefs.hasSavedWidth && settings.getIntValue("ui.window.deliberate", 0) == 1;
    return prefs;
}

int wantedWindowWidth(const WindowPrefs& prefs) noexcept
{
    return prefs.hasSavedWidth ? prefs.savedWidth : kReferenceWidth;
}

EditorSize sizeHintFor(int areaWidth, int areaHeight) noexcept
{
    if (areaWidth <= 0 || areaHeight <= 0)
        return {};
    const long long w = std::min<long long>(areaWidth, static_cast<long long>(areaHeight) * 185 / 115);
    const long long h = std::min<long long>((w * 920 + 740) / 1480, areaHeight);
    return {static_cast<int>(w), static_cast<int>(h)};
}

int uiScalePercent(int width) noexcept
{
    const double s = std::clamp(static_cast<double>(width) / kReferenceWidth, 0.75, 1.5);
    return static_cast<int>(std::lround(s * 100.0));
}

int heightForWidth(int width) noexcept
{
    return static_cast<int>((static_cast<long long>(width) * kReferenceHeight * 2 + kReferenceWidth) /
                            (2 * kReferenceWidth));
}

int fitWidthBeforeClamp(const WindowPrefs& prefs, int userWidth, int userHeight) noexcept
{
    const long long w = userWidth;
    const long long h = userHeight;
    const bool chosen = prefs.hasSavedWidth && prefs.deliberate;
    const long long availW = chosen ? w : (w * 95 + 50) / 100;
    const long long availH = chosen ? h - 70 : (h * 90 + 50) / 100 - 40;
    const long long fromHeight = (availH * kReferenceWidth + 460) / kReferenceHeight;
    const long long width = std::min({static_cast<long long>(wantedWindowWidth(prefs)), fromHeight, availW});
    return static_cast<int>(std::clamp<long long>(width, INT_MIN, INT_MAX));
}

int fittedWindowWidth(int current, const WindowPrefs& prefs, int userWidth, int userHeight) noexcept
{
    if (userWidth <= 0 || userHeight <= 0)
        return current;
    return std::clamp(fitWidthBeforeClamp(prefs, userWidth, userHeight), kMinWidth, kMaxWidth);
}

EditorSize editorSizeFor(const juce::PropertySet& settings, std::optional<juce::Rectangle<int>> display)
{
    const WindowPrefs prefs = windowPrefsFrom(settings);
    int width = std::clamp(wantedWindowWidth(prefs), kMinWidth, kMaxWidth);
    if (display.has_value() && display->getWidth() > 0 && display->getHeight() > 0)
        width = fittedWindowWidth(width, prefs, display->getWidth(), display->getHeight());
    return {width, heightForWidth(width)};
}

EditorSize savedEditorSize()
{
    std::optional<juce::Rectangle<int>> area;
    if (const juce::Displays::Display* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = main->userArea;
    settings::OpenedSettings opened;
    settings::openAppSettings(opened);
    const EditorSize size = editorSizeFor(opened.values(), area);
    settings::closeAppSettings(opened);
    return size;
}

std::optional<EditorSize> fitHostRequest(int width, int height) noexcept
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const long long w = std::min<long long>(width, static_cast<long long>(height) * kReferenceWidth / kReferenceHeight);
    const long long h = std::min<long long>(height, (w * kReferenceHeight + kReferenceWidth / 2) / kReferenceWidth);
    return EditorSize{static_cast<int>(w), static_cast<int>(h)};
}

TrackWindowLayout layoutTrackWindow(std::optional<EditorSize> fixed, std::optional<EditorSize> request,
                                    EditorSize editor) noexcept
{
    TrackWindowLayout out;
    const std::optional<EditorSize> taken = fixed.has_value() ? fixed : request;
    out.window = taken.value_or(editor);
    if (taken.has_value()) {
        out.editorX = std::max(0, (out.window.width - editor.width) / 2);
        out.editorY = std::max(0, (out.window.height - editor.height) / 2);
    }
    return out;
}

int hostFamilyCode(juce::PluginHostType::HostType type) noexcept
{
    using H = juce::PluginHostType;
    switch (type) {
    case H::SteinbergCubase4: case H::SteinbergCubase5: case H::SteinbergCubase5Bridged: case H::SteinbergCubase6:
    case H::SteinbergCubase7: case H::SteinbergCubase8: case H::SteinbergCubase8_5: case H::SteinbergCubase9:
    case H::SteinbergCubase9_5: case H::SteinbergCubase10: case H::SteinbergCubase10_5: case H::SteinbergCubaseGeneric:
        return 1;
    case H::SteinbergNuendo3: case H::SteinbergNuendo4: case H::SteinbergNuendo5: case H::SteinbergNuendoGeneric:
        return 2;
    case H::MagixSamplitude: case H::MagixSequoia:
        return 3;
    case H::StudioOne:
        return 4;
    default:
        return 0;
    }
}

TrackWindowCallbacks makeTrackWindowCallbacks(const juce::AudioProcessor& processor, juce::PluginHostType::HostType host)
{
    const void* self = &processor;
    const int family = hostFamilyCode(host);
    TrackWindowCallbacks c;
    c.owner = [self](const juce::AudioProcessor* shown, std::int64_t order, int state) {
        audio::logEvent(kOwnerEvent, {self, static_cast<const void*>(shown), order, state});
    };
    c.view = [self](int a, int b, double x, double y, int c1, int c2, int c3, int c4, int c5, int c6, bool flag) {
        audio::logEvent(kViewEvent, {self, a, b, x, y, c1, c2, c3, c4, c5, c6, flag ? 1 : 0});
    };
    c.geometry = [self, family](const std::array<int, 10>& g) {
        audio::logEvent(kGeometryEvent, {self, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], family});
    };
    return c;
}

const void* chooseTrack(const std::vector<const void*>& selected, const std::vector<const void*>& ofSelectedRegions,
                        const std::vector<TrackCandidate>& live, const void* current) noexcept
{
    const auto owned = [&live](const void* track) {
        return track != nullptr && std::any_of(live.begin(), live.end(), [track](const TrackCandidate& c) { return c.track == track; });
    };
    for (const std::vector<const void*>* list : {&selected, &ofSelectedRegions})
        for (const void* track : *list)
            if (owned(track))
                return track;
    if (owned(current))
        return current;
    const TrackCandidate* first = nullptr;
    for (const TrackCandidate& c : live)
        if (first == nullptr || c.orderKey < first->orderKey)
            first = &c;
    return first != nullptr ? first->track : nullptr;
}

int trackWindowState(bool editorShown, bool instanceChosen) noexcept
{
    if (editorShown)
        return 1;
    return instanceChosen ? 2 : 0;
}

bool reportOwner(TrackWindowReports& reports, const TrackWindowCallbacks& callbacks, const juce::AudioProcessor* shown,
                 std::int64_t orderKey, int state)
{
    if (reports.ownerState == state && reports.owner == shown)
        return false;
    if (callbacks.owner)
        callbacks.owner(shown, orderKey, state);
    reports.owner = shown;
    reports.ownerState = state;
    return true;
}

std::array<int, 10> windowGeometryRecord(const juce::Component& window, int id, bool pinned, bool contentMissing,
                                         const juce::Component* content)
{
    // The native view's superview and window have no X11 counterpart that JUCE
    // shows: the component the window sits in and the top-level peer stand for them.
    std::array<int, 2> super{-1, -1};
    if (const juce::Component* parent = window.getParentComponent())
        super = {parent->getWidth(), parent->getHeight()};
    std::array<int, 2> host{-1, -1};
    if (const juce::ComponentPeer* peer = window.getTopLevelComponent()->getPeer())
        host = {peer->getBounds().getWidth(), peer->getBounds().getHeight()};
    const int state = pinned ? 1 : (contentMissing ? 2 : 0);
    return {id, window.getWidth(), window.getHeight(), super[0], super[1], host[0], host[1], state,
            content != nullptr ? content->getWidth() : -1, content != nullptr ? content->getHeight() : -1};
}

bool reportWindowGeometry(TrackWindowReports& reports, const TrackWindowCallbacks& callbacks,
                          const juce::Component& window, int id, bool pinned, bool contentMissing,
                          const juce::Component* content)
{
    const std::array<int, 10> record = windowGeometryRecord(window, id, pinned, contentMissing, content);
    if (reports.geometry == record)
        return false;
    reports.geometry = record;
    if (callbacks.geometry)
        callbacks.geometry(record);
    return true;
}

}  // namespace kv6::editor
