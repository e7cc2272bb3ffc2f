#pragma once
// The window an ARA host's editor view opens, which belongs to no track: it
// hosts the editor of the instance that owns the selected track, lends it the
// host's room, and, hosting nothing, tells in one line how to get an editable
// track into it in this host.
//
// Threads: message thread only.
#include "ara/AraDocument6.h"
#include "ara/AraHostType.h"
#include "processor/EditorGeometry.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

namespace kv6::ui {

struct FrameSize {
    int width = -1;
    int height = -1;
    bool operator==(const FrameSize&) const = default;
};

// The native frames the window decides its room by: the parent of the
// component's native view and the native window holding it; (-1, -1) when not
// available.
class NativeWindowOps {
public:
    virtual ~NativeWindowOps() = default;
    virtual FrameSize superviewSize(const juce::Component& onDesktop) const = 0;
    virtual FrameSize windowSize(const juce::Component& onDesktop) const = 0;
};

// X11 (the hosted view's XQueryTree walk) while a display is open, else
// "not available" for both. Message thread.
NativeWindowOps& nativeWindowOps();

}  // namespace kv6::ui

namespace kv6::ara {

// "KV6A", first character in the most significant byte.
inline constexpr int kTrackWindowCommand = ('K' << 24) | ('V' << 16) | ('6' << 8) | 'A';

struct HostRoomDecision {
    bool fixedRoom = false;
    ui::FrameSize fixedSize{0, 0};
    bool freeRoom = false;
    ui::FrameSize roomSize{0, 0};
    bool operator==(const HostRoomDecision&) const = default;
};

// How much of the host's area the hosted editor may use: in host-driven VST3
// mode by the window's own size, else by the superview's (never under
// REAPER); wide areas (w >= 2.4 h) in a clearly larger native window are
// fixed room, the rest free room. Pure.
HostRoomDecision decideHostRoom(bool hostDrivenVst3, bool reaper, ui::FrameSize own, ui::FrameSize superview,
                                ui::FrameSize window) noexcept;

// The one-line hint of a window hosting nothing. Pure.
const char* trackWindowHint(bool shownElsewhere, const AraHostType& host, bool hostDrivenVst3) noexcept;

// A component property the wrapper sets: its number, or -1 (empty) when it is
// missing, not a number or negative. Pure.
double roomProperty(const juce::var& value) noexcept;

class AraTrackWindow6 : public juce::AudioProcessorEditor,
                        public EditorAraExtension,
                        public AraDocumentController6::TrackWindow,
                        public juce::Timer {
public:
    // hooks: trackHook is `owner`, geometryHook `view`, viewHook `geometry`.
    AraTrackWindow6(juce::AudioProcessor& processor, AraDocumentController6& controller,
                    editor::TrackWindowCallbacks hooks, bool hostDrivenVst3, AraHostType host,
                    ui::NativeWindowOps& ops, editor::EditorSize storedSize);
    ~AraTrackWindow6() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged(juce::Component* child) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void handleCommandMessage(int commandId) override;
    void timerCallback() override;

    void trackOwnerGoingAway(AraInstanceLink* link) override;
    std::int64_t trackShownElsewhere() override;

    // The host's new selection in the editor view.
    void onNewSelection() { refreshTrackBinding(true); }
    // Chooses the shown instance from the editor view's selection (the
    // selected tracks, then the selected regions' tracks, then the shown one,
    // then the first by order), hosts its editor and records the window in
    // the controller; takeOver takes a track another window shows.
    void refreshTrackBinding(bool takeOver);

    juce::AudioProcessorEditor* hostedEditor() const noexcept { return hosted.get(); }
    AraInstanceLink* shownOwner() const noexcept { return owner; }
    bool isShownElsewhere() const noexcept { return shownElsewhere; }
    juce::String hintText() const { return trackWindowHint(shownElsewhere, hostType, hostDrivenVst3); }
    const HostRoomDecision& hostRoom() const noexcept { return room; }
    double maxViewW = -1.0, maxViewH = -1.0;

private:
    void dropHostedEditor();
    void updateHostRoom(bool force = false);
    void placeHosted();
    void geometryReport(int noteType, int noteBytes);
    void reportOwner(const juce::AudioProcessor* processor, std::int64_t order, int state);

    AraDocumentController6* controller;
    ProcessorAraExtension* view;
    editor::TrackWindowCallbacks callbacks;
    editor::TrackWindowReports reports;
    const bool hostDrivenVst3;
    const AraHostType hostType;
    ui::NativeWindowOps& ops;
    std::unique_ptr<juce::AudioProcessorEditor> hosted;
    AraInstanceLink* owner = nullptr;
    bool shownElsewhere = false;
    bool wasShowing = false;
    std::uint64_t selectionSeen = 0;
    editor::EditorSize recordedSize{};
    int resizeCount = 0;
    ui::FrameSize superviewSize{-2, -2}, windowSize{-2, -2};
    HostRoomDecision room;
    bool sizing = false;  // our own setSize calls resized()

    JUCE_DECLARE_WEAK_REFERENCEABLE(AraTrackWindow6)
};

// The processor's track window: its controller, callbacks and host; null
// when the processor is not bound with a controller. Message thread.
juce::AudioProcessorEditor* createAraTrackWindow(juce::AudioProcessor& processor);

}  // namespace kv6::ara
