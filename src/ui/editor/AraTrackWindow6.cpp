/*
 * Binds a host's editor window to the plug-in instance whose track is selected and shows that
 * instance's editor as a child. Selection changes, clicks and a 200 ms timer lead to
 * refreshTrackBinding, which picks the owner, settles with other windows through the controller's
 * windowOwners map and creates the editor. updateHostRoom then turns the native frame sizes into a
 * room decision, resizes the window and places the child. The controller holds raw pointers to the
 * window in trackWindows and windowOwners, so both must be cleared before it dies.
 */
#include "ui/editor/AraTrackWindow6.h"

#include "hosting/NativeView.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/host/HostAdapters.h"
#include "ui/shell/HostRoomTarget.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui {
namespace {

class X11WindowOps final : public NativeWindowOps {
public:
    FrameSize superviewSize(const juce::Component& onDesktop) const override
    {
        const auto [w, h] = host::x11SuperviewSize(onDesktop);
        return {w, h};
    }
    FrameSize windowSize(const juce::Component& onDesktop) const override
    {
        const auto [w, h] = host::x11WindowSize(onDesktop);
        return {w, h};
    }
};

}  // namespace

NativeWindowOps& nativeWindowOps()
{
    // One instance lives until the program ends, so the reference each window stores stays valid.
    static X11WindowOps ops;
    return ops;
}

}  // namespace kv6::ui

namespace kv6::ara {
namespace {

// Also catches the (-1, -1) that stands for a frame that is not available.
bool below1(ui::FrameSize s) noexcept { return s.width < 1 || s.height < 1; }
bool wide(ui::FrameSize s) noexcept { return s.width >= 2.4 * s.height; }
// More than 80 extra on one axis is enough: against a width of 1200, a window of 1281 counts and
// one of 1280 does not, unless the height does.
bool clearlyLarger(ui::FrameSize window, ui::FrameSize s) noexcept
{
    return window.width > s.width + 80 || window.height > s.height + 80;
}

HostRoomDecision fixedOf(ui::FrameSize s) { return {true, s, false, {0, 0}}; }
HostRoomDecision freeOf(ui::FrameSize s) { return {false, {0, 0}, true, s}; }

}  // namespace

// Returns a default decision, with neither kind of room, when there is no usable size to go by;
// updateHostRoom then sizes the window to the hosted editor instead.
HostRoomDecision decideHostRoom(bool hostDrivenVst3, bool reaper, ui::FrameSize own, ui::FrameSize superview,
                                ui::FrameSize window) noexcept
{
    if (hostDrivenVst3) {
        if (below1(own))
            return {};
        // Without a native window frame to compare with, the shape alone decides. With one, an own
        // size of 1200 x 400 is fixed room in a 1200 x 500 window (500 > 480) but free room in a
        // 1200 x 480 one.
        if (below1(window))
            return wide(own) ? fixedOf(own) : freeOf(own);
        return wide(own) && clearlyLarger(window, own) ? fixedOf(own) : freeOf(own);
    }
    if (reaper || below1(superview))
        return {};
    if (!wide(superview) || !clearlyLarger(window, superview))
        return freeOf(superview);
    return fixedOf(superview);
}

// The first match wins, so the order matters: a track open elsewhere comes before host advice, and
// the named hosts come before the general VST3 text, which would otherwise hide their own steps.
const char* trackWindowHint(bool shownElsewhere, const AraHostType& host, bool hostDrivenVst3) noexcept
{
    if (shownElsewhere)
        return "This track is open in another Kolvaren window. Click here to show it in this one.";
    if (host.cubaseOrNuendo)
        return "Choose Kolvaren 6 under Audio > Extensions for an audio event to edit it here.";
    if (host.studioOne)
        return "Add Kolvaren 6 to an audio event as an Event FX to edit it here.";
    if (hostDrivenVst3)
        return "Apply Kolvaren 6 to audio as an ARA plug-in to edit it here.";
    return "Choose Kolvaren 6 in a track's Elastic Audio/ARA menu to edit that track here.";
}

double roomProperty(const juce::var& value) noexcept
{
    double v = -1.0;
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        v = static_cast<double>(value);
    else if (value.isString()) {
        // Only digits and at most one point pass: "12.5" gives 12.5, while "-5", "1e3" and "1.2.3"
        // stay at -1. Without a point both index searches return -1 and so agree.
        const juce::String text = value.toString().trim();
        if (text.isNotEmpty() && text.containsOnly("0123456789.") && text.indexOfChar('.') == text.lastIndexOfChar('.'))
            v = text.getDoubleValue();
    }
    return std::isfinite(v) && v >= 0.0 ? v : -1.0;
}

AraTrackWindow6::AraTrackWindow6(juce::AudioProcessor& processor, AraDocumentController6& c,
                                 editor::TrackWindowCallbacks hooks, bool driven, AraHostType host,
                                 ui::NativeWindowOps& nativeOps, editor::EditorSize storedSize)
    : juce::AudioProcessorEditor(processor),
      EditorAraExtension(processor),
      controller(&c),
      view(dynamic_cast<ProcessorAraExtension*>(&processor)),
      callbacks(std::move(hooks)),
      hostDrivenVst3(driven),
      hostType(host),
      ops(nativeOps)
{
    // Recording the current count keeps the first timer tick from taking the existing selection
    // for a new one; the constructor binds to it itself below.
    if (view != nullptr) {
        view->trackWindowShowsView = true;
        selectionSeen = view->viewSelectionCount();
    }
    setOpaque(true);
    if (hostDrivenVst3) {
        setResizable(true, false);
        setResizeLimits(320, 120, 16384, 16384);
        recordedSize = storedSize;
    }
    // The flag makes resized() return at once, since no room has been decided and no editor hosted
    // yet. The size is raised to at least 1 x 1.
    sizing = true;
    setSize(std::max(1, storedSize.width), std::max(1, storedSize.height));
    sizing = false;
    if (std::find(c.trackWindows.begin(), c.trackWindows.end(), this) == c.trackWindows.end())
        c.trackWindows.push_back(this);
    refreshTrackBinding(true);
    startTimer(200);
}

// The timer stops first so that no tick can rebind a window being taken down. The hosted editor
// goes while the controller pointer is still usable, because dropHostedEditor also erases this
// window's windowOwners entry.
AraTrackWindow6::~AraTrackWindow6()
{
    stopTimer();
    dropHostedEditor();
    if (controller != nullptr) {
        auto& list = controller->trackWindows;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    if (view != nullptr) {
        view->trackWindowShowsView = false;
        view->setViewSelection({});
    }
}

void AraTrackWindow6::paint(juce::Graphics& g)
{
    const ui::Theme& theme = ui::Theme::get();
    g.fillAll(theme.colour(ui::bgDeep));
    if (hosted != nullptr)
        return;
    g.setColour(theme.colour(ui::text));
    g.setFont(ui::widgets::makeFont({14.0f, 400, 0.0f}));
    // Half of each side caps the margin, so a window 30 high gets 15 instead of 24 and the text
    // area never turns negative.
    const int inset = std::min({24, getWidth() / 2, getHeight() / 2});
    g.drawFittedText(hintText(), getLocalBounds().reduced(std::max(0, inset)), juce::Justification::centred, 3);
}

void AraTrackWindow6::resized()
{
    if (sizing)
        return;
    if (hostDrivenVst3 && editor::EditorSize{getWidth(), getHeight()} != recordedSize) {
        recordedSize = {getWidth(), getHeight()};
        ++resizeCount;
    }
    // The room is updated before the report, which carries room.fixedRoom. placeHosted still runs
    // at the end because updateHostRoom returns early when the decision is unchanged, though the
    // window's own size may have changed.
    updateHostRoom();
    if (hostDrivenVst3)
        editor::reportWindowGeometry(reports, callbacks, *this, 0, room.fixedRoom, hosted == nullptr, hosted.get());
    placeHosted();
}

void AraTrackWindow6::placeHosted()
{
    if (hosted == nullptr)
        return;
    // Without room the window takes the editor's size, so the origin fits. Otherwise the editor is
    // centred, but never left of or above the origin: 1000 wide in 800 would give -100 and becomes
    // 0.
    if (!room.fixedRoom && !room.freeRoom)
        hosted->setTopLeftPosition(0, 0);
    else
        hosted->setTopLeftPosition(std::max(0, (getWidth() - hosted->getWidth()) / 2),
                                   std::max(0, (getHeight() - hosted->getHeight()) / 2));
}

void AraTrackWindow6::childBoundsChanged(juce::Component* child)
{
    // Ignores changes made while this window is setting its own size. After that, an editor with
    // room is only placed again, while one without room makes the window follow its size.
    if (child == nullptr || child != hosted.get() || sizing)
        return;
    if (room.fixedRoom || room.freeRoom) {
        placeHosted();
    } else if (child->getWidth() != getWidth() || child->getHeight() != getHeight()) {
        setSize(child->getWidth(), child->getHeight());
    }
}

void AraTrackWindow6::mouseDown(const juce::MouseEvent&)
{
    // A click on the hint takes the track over from another window; with an editor hosted it does
    // nothing.
    if (hosted == nullptr)
        refreshTrackBinding(true);
}

void AraTrackWindow6::handleCommandMessage(int commandId)
{
    if (commandId != kTrackWindowCommand)
        return;
    const juce::NamedValueSet& p = getProperties();
    // The width property decides for both: without it the earlier limits stay, and with it a
    // missing height becomes -1.
    if (p.contains("kv6.aaxMaxViewW")) {
        maxViewW = roomProperty(p["kv6.aaxMaxViewW"]);
        maxViewH = roomProperty(p["kv6.aaxMaxViewH"]);
    }
    updateHostRoom();
    geometryReport(static_cast<int>(p["kv6.aaxNoteType"]), static_cast<int>(p["kv6.aaxNoteBytes"]));
}

void AraTrackWindow6::timerCallback()
{
    const bool showing = isShowing();
    // True only on the tick where the window turns from hidden to shown. That tick may take the
    // track from another window; later ones pass false and leave it there.
    const bool becameVisible = showing && !wasShowing;
    wasShowing = showing;
    if (view != nullptr && view->viewSelectionCount() != selectionSeen) {
        selectionSeen = view->viewSelectionCount();
        onNewSelection();
    }
    const ui::FrameSize superview = ops.superviewSize(*this), window = ops.windowSize(*this);
    // Unchanged frames skip the room and report work. The stored sizes start at (-2, -2), which
    // differs even from "not available", so the first tick gets past this check.
    if (superview == superviewSize && window == windowSize) {
        refreshTrackBinding(becameVisible);
        return;
    }
    superviewSize = superview;
    windowSize = window;
    updateHostRoom();
    if (hostDrivenVst3)
        editor::reportWindowGeometry(reports, callbacks, *this, 0, room.fixedRoom, hosted == nullptr, hosted.get());
    else
        geometryReport(0, 0);
    refreshTrackBinding(becameVisible);
}

void AraTrackWindow6::reportOwner(const juce::AudioProcessor* processor, std::int64_t order, int state)
{
    editor::reportOwner(reports, callbacks, processor, order, state);
}

void AraTrackWindow6::trackOwnerGoingAway(AraInstanceLink* link)
{
    // The editor belongs to the departing owner's processor, so it is destroyed here, before the
    // teardown goes on, and only then is the owner forgotten.
    if (link == nullptr || link != owner)
        return;
    dropHostedEditor();
    owner = nullptr;
    shownElsewhere = false;
    if (reports.owner != nullptr || reports.ownerState != 0)
        reportOwner(nullptr, -1, 0);
    // The controller is in the middle of the owner's teardown: choose again afterwards.
    juce::MessageManager::callAsync([weak = juce::WeakReference<AraTrackWindow6>(this)] {
        // The window may be deleted before this message runs; the weak reference is null then and
        // nothing happens.
        if (AraTrackWindow6* self = weak.get())
            self->refreshTrackBinding(true);
    });
}

// Gives up the editor but keeps the owner, so that a later refresh recognises the same track and
// stays on the hint. Returns that owner's track order, or -1 without one; the report is sent only
// when processor or state differ from the last.
std::int64_t AraTrackWindow6::trackShownElsewhere()
{
    dropHostedEditor();
    shownElsewhere = true;
    repaint();
    const int state = owner != nullptr ? 2 : 0;
    const juce::AudioProcessor* processor = owner != nullptr ? owner->processor() : nullptr;
    const std::int64_t value = owner != nullptr ? owner->firstTrackOrder() : -1;
    if (processor != reports.owner || state != reports.ownerState)
        reportOwner(processor, value, state);
    return value;
}

void AraTrackWindow6::dropHostedEditor()
{
    if (hosted != nullptr) {
        removeChildComponent(hosted.get());
        // The editor's own destructor tells its processor (under its editor lock).
        hosted.reset();
    }
    // Runs even when nothing was hosted; erasing an absent key does nothing.
    if (controller != nullptr)
        controller->windowOwners.erase(this);
}

void AraTrackWindow6::refreshTrackBinding(bool takeOver)
{
    if (controller == nullptr)
        return;
    AraDocumentController6& c = *controller;
    std::vector<const void*> selected, ofRegions;
    if (view != nullptr) {
        for (const AraRegionSequence6* t : view->viewSelection().tracks)
            selected.push_back(t);
        for (const AraPlaybackRegion6* r : view->viewSelection().regions)
            if (r != nullptr && r->sequence != nullptr)
                ofRegions.push_back(r->sequence);
    }
    // An instance qualifies only with a processor other than this window's own, a bound track and
    // the track role. The bound track is thus never null, so a null choice from chooseTrack
    // matches no instance below.
    const auto candidate = [this](AraInstanceLink* link) {
        return link != nullptr && link->processor() != nullptr && link->processor() != &processor
               && link->boundTrack() != nullptr && link->hasTrackRole();
    };
    std::vector<editor::TrackCandidate> live;
    for (AraInstanceLink* link : c.instances)
        if (candidate(link))
            live.push_back({link->boundTrack(), link->firstTrackOrder()});
    const void* current = owner != nullptr && candidate(owner) ? owner->boundTrack() : nullptr;
    const void* chosen = editor::chooseTrack(selected, ofRegions, live, current);
    AraInstanceLink* next = nullptr;
    for (AraInstanceLink* link : c.instances)
        if (candidate(link) && link->boundTrack() == chosen) {
            next = link;
            break;
        }
    if (next == nullptr) {
        if (owner != nullptr || hosted != nullptr) {
            dropHostedEditor();
            owner = nullptr;
            shownElsewhere = false;
            repaint();
        }
        reportOwner(nullptr, -1, 0);
        return;
    }
    if (next == owner && hosted != nullptr)
        return;
    if (next == owner && shownElsewhere && !takeOver)
        return;  // the hint stays until the user asks for the track
    // Iterates over a copy, because trackShownElsewhere erases the other window's entry from
    // windowOwners and would invalidate an iterator into the live map.
    for (const auto& [window, shown] : std::map<TrackWindow*, AraInstanceLink*>(c.windowOwners)) {
        if (window == this || shown != next)
            continue;
        // Without takeOver this window yields: it records the owner, shows the hint and reports
        // state 2. With it, the other window gives up its editor instead.
        if (!takeOver) {
            dropHostedEditor();
            owner = next;
            trackShownElsewhere();
            return;
        }
        window->trackShownElsewhere();
    }
    dropHostedEditor();
    owner = next;
    shownElsewhere = false;
    juce::AudioProcessor* p = next->processor();
    // JUCE hands back the active editor if the processor still has one, so the other windows and
    // this one must have destroyed theirs before this call, or two owners would hold the same
    // object.
    std::unique_ptr<juce::AudioProcessorEditor> made(p->createEditorIfNeeded());
    // The owner is kept but no windowOwners entry is made, so the next refresh gets past the early
    // returns and tries again.
    if (made == nullptr) {
        reportOwner(p, next->firstTrackOrder(), editor::trackWindowState(false, true));
        repaint();
        return;
    }
    hosted = std::move(made);
    addAndMakeVisible(*hosted);
    c.windowOwners[this] = next;
    reportOwner(p, next->firstTrackOrder(), editor::trackWindowState(true, true));
    // Forced, because the decision may equal the previous one while the new editor has not been
    // told its room yet.
    updateHostRoom(true);
    repaint();
}

void AraTrackWindow6::updateHostRoom(bool force)
{
    const ui::FrameSize superview = ops.superviewSize(*this), window = ops.windowSize(*this);
    const ui::FrameSize own{getWidth(), getHeight()};
    const HostRoomDecision next = decideHostRoom(hostDrivenVst3, hostType.reaper, own, superview, window);
    // Stops the work when nothing changed, which also ends the round from a resize back into this
    // method.
    if (next == room && !force)
        return;
    room = next;
    if (auto* target = dynamic_cast<ui::shell::HostRoomTarget*>(hosted.get()); target != nullptr) {
        target->setHostRoom({room.fixedSize.width, room.fixedSize.height}, room.fixedRoom);
        const editor::EditorSize fitted = editor::sizeHintFor(room.roomSize.width, room.roomSize.height);
        target->setSizeHint({fitted.width, fitted.height}, room.freeRoom);
    }
    // Keeps resized() and childBoundsChanged() from re-entering while the new size is applied;
    // placeHosted runs once afterwards.
    sizing = true;
    if (room.fixedRoom)
        setSize(room.fixedSize.width, room.fixedSize.height);
    else if (room.freeRoom)
        setSize(room.roomSize.width, room.roomSize.height);
    else if (hosted != nullptr)
        setSize(hosted->getWidth(), hosted->getHeight());
    sizing = false;
    placeHosted();
}

void AraTrackWindow6::geometryReport(int noteType, int noteBytes)
{
    if (!callbacks.view)
        return;
    // Climbs to the component that is on the desktop, since that one has the native view. If none
    // is found, both frames are reported as (-1, -1).
    const juce::Component* onDesktop = this;
    while (onDesktop != nullptr && !onDesktop->isOnDesktop())
        onDesktop = onDesktop->getParentComponent();
    const ui::FrameSize superview = onDesktop != nullptr ? ops.superviewSize(*onDesktop) : ui::FrameSize{};
    const ui::FrameSize window = onDesktop != nullptr ? ops.windowSize(*onDesktop) : ui::FrameSize{};
    callbacks.view(noteType, noteBytes, maxViewW, maxViewH, superview.width, superview.height, getWidth(), getHeight(),
                   window.width, window.height, room.fixedRoom);
}

juce::AudioProcessorEditor* createAraTrackWindow(juce::AudioProcessor& processor)
{
    auto* k = dynamic_cast<Kolvaren6AudioProcessor*>(&processor);
    AraDocumentController6* c = k != nullptr ? k->getDocumentController() : nullptr;
    // c can be non-null only when k is, so k needs no check of its own below.
    if (c == nullptr)
        return nullptr;
    const bool driven = processor.wrapperType == juce::AudioProcessor::wrapperType_VST3 && k->hostAdapters().trackBoundHost;
    return new AraTrackWindow6(processor, *c,
                               editor::makeTrackWindowCallbacks(processor, juce::PluginHostType().type), driven,
                               araHostType(), ui::nativeWindowOps(), editor::savedEditorSize());
}

}  // namespace kv6::ara
