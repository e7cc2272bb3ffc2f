// The hosted plug-in's editor window: opening and closing, the child-window and
// level rules, and the per-tick follow of the processor's editor.
#include "hosting/KVPluginHost.h"

#include "runtime/DiagLog.h"

#include <algorithm>

namespace kv6 {

namespace {

// Parameter changes while the host calls into the instance are not the user's.
struct BusyScope {
    // A count rather than a flag, so a scope opened inside another leaves the mark standing until
    // the outermost one ends.
    explicit BusyScope(std::int32_t& b) noexcept : busy(b) { ++busy; }
    ~BusyScope() { --busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    std::int32_t& busy;
};

bool onDesktopList(const juce::Component* c) noexcept
{
    const juce::Desktop& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (desktop.getComponent(i) == c)
            return true;
    return false;
}

}  // namespace

KVPluginHost::EditorWindow::EditorWindow(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
}

KVPluginHost::EditorWindow::~EditorWindow() = default;

void KVPluginHost::EditorWindow::closeButtonPressed()
{
    // The callback destroys this window: it runs from a copy.
    if (const std::function<void()> close = onClose)
        close();
}

// Opens the editor of the live instance, or raises the window that is already open. With no
// instance, no editor or a failed creation it logs and returns without a window, so a caller looks
// at editorWindow afterwards, as followHostWindow does.
void KVPluginHost::openEditorWindow(bool takeFocus)
{
    // An attempt uses up a pending reopen, so followHostWindow tries once and does not repeat a
    // failed attempt on later ticks.
    reopenFor = nullptr;
    juce::AudioPluginInstance* instance = current != nullptr ? current->instance.get() : nullptr;
    if (instance == nullptr) {
        juce::String name;
        if (current != nullptr)
            name = loadedDesc.name;
        else if (loadFailed)
            name = juce::String::fromUTF8(requested.name.data(), static_cast<int>(requested.name.size()));
        diag::dlog(host::event::editorNothingLoaded, diag::EventValues().add(loadFailed ? 1 : 0), name.toRawUTF8());
        return;
    }
    const BusyScope busy(changeWatch.busy);

    if (editorWindow != nullptr) {
        diag::dlog(host::event::editorRaised, diag::EventValues());
        hiddenWithHost = false;
        attachEditorToHostWindow(true);
        editorWindow->setVisible(true);
        editorWindow->toFront(true);
        return;
    }
    if (!instance->hasEditor()) {
        diag::dlog(host::event::editorNone, diag::EventValues(), loadedDesc.name.toRawUTF8());
        return;
    }
    juce::AudioProcessorEditor* editor = instance->createEditorIfNeeded();
    if (editor == nullptr) {
        diag::dlog(host::event::editorNotCreated, diag::EventValues(), loadedDesc.name.toRawUTF8());
        return;
    }

    auto window = std::make_unique<EditorWindow>(loadedDesc.name);
    window->setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);
    window->setUsingNativeTitleBar(true);
    window->setResizable(editor->isResizable(), false);
    // The window takes ownership of the editor here, so resetting editorWindow deletes both. The
    // second argument sizes the window to the editor, which is why centring reads the window's
    // size only afterwards.
    window->setContentOwned(editor, true);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->onClose = [this] { closeEditorByUser(); };

    // The member has to be set before the attach call, which works on editorWindow and returns at
    // once when it is null.
    editorWindow = std::move(window);
    editorShown.store(true);
    changeWatch.editorOpen = true;

    attachEditorToHostWindow(true);
    editorWindow->setVisible(true);
    editorWindow->toFront(takeFocus);

    diag::EventValues v;
    v.add(editorWindow->getWidth()).add(editorWindow->getHeight());
    v.add(editorWindow->isVisible() ? 1 : 0).add(editorWindow->isOnDesktop() ? 1 : 0);
    diag::dlog(host::event::editorOpened, v, loadedDesc.name.toRawUTF8());
}

// Puts the window state back to rest. An opening call gives mode 0 or 1, so after the 2 stored
// here the next opening is logged as a change. It also drops reopenFor: a caller that wants the
// window back must set it after this call.
void KVPluginHost::closeEditorWindow()
{
    editorWindow.reset();
    editorShown.store(false);
    changeWatch.editorOpen = false;
    attachedParent = nullptr;
    attachMode = 2;
    reopenFor = nullptr;
    hiddenWithHost = false;
}

void KVPluginHost::closeEditorByUser()
{
    const bool hadWindow = editorWindow != nullptr;
    closeEditorWindow();
    if (hadWindow) {
        changeWatch.editorClosedAtMs = clock.nowHiRes();
        refreshStateSnapshot();
    }
}

// Ties the window to the host's window when there is one, else leaves it free. The mode is 0 for
// attached, 1 for free while opening and 2 for free on a later follow; a free window is kept on
// top only in mode 1.
void KVPluginHost::attachEditorToHostWindow(bool opening)
{
    if (editorWindow == nullptr || editorWindow->getPeer() == nullptr)
        return;
    host::NativeView& view = *nativeView;
    void* const parent = findHostWindow();
    const std::int32_t mode = parent != nullptr ? 0 : (opening ? 1 : 2);
    void* const own = view.window(*editorWindow);

    if (parent != nullptr) {
        editorWindow->setAlwaysOnTop(false);
        if (own != nullptr) {
            // The old link is removed before the new one is made, so the window does not end up
            // under two parents; an unchanged parent stays linked.
            void* const was = view.parentWindow(own);
            if (was != nullptr && was != parent)
                view.removeChildWindow(was, own);
            // A parent below level 0 does not pull the window down: level 3 gives 3, level -1
            // gives 0.
            view.setLevel(own, std::max(0, view.level(parent)));
            if (was != parent)
                view.addChildWindow(parent, own);
        }
        if (!opening && parent != attachedParent && editorWindow->isVisible())
            editorWindow->toFront(false);
    } else {
        if (own != nullptr) {
            if (void* const was = view.parentWindow(own))
                view.removeChildWindow(was, own);
            view.setLevel(own, 0);
        }
        editorWindow->setAlwaysOnTop(opening);
    }

    if (mode == attachMode && parent == attachedParent)
        return;
    attachMode = mode;
    attachedParent = parent;
    diag::dlog(host::event::editorAttached,
               diag::EventValues().add(mode).add(parent != nullptr ? view.level(parent) : 0));
}

// Returns the native window that holds the processor's editor, or null when there is nothing to
// attach to: no editor, our own window off the desktop list, the hosting service, a host window
// that is missing or not visible, or one that is our own.
void* KVPluginHost::findHostWindow() const
{
    juce::Component* const editor = hostComponent.getComponent();
    if (editor == nullptr)
        return nullptr;
    juce::Component* const own = host::desktopComponentOf(editorWindow.get());
    if (own == nullptr || !onDesktopList(own))
        return nullptr;
    if (isAuHostingService())
        return nullptr;
    juce::Component* const top = host::desktopComponentOf(editor);
    void* const candidate = top != nullptr ? nativeView->window(*top) : nullptr;
    if (candidate == nullptr || !nativeView->isVisible(candidate))
        return nullptr;
    return candidate == nativeView->window(*own) ? nullptr : candidate;
}

void KVPluginHost::followHostWindow()
{
    if (editorWindow != nullptr && findHostWindow() != attachedParent)
        attachEditorToHostWindow(false);

    juce::Component* const editor = hostComponent.getComponent();
    // Neither an open window to follow nor one to reopen: the visibility (X round
    // trips on every tick) would go unread.
    if (editorWindow == nullptr && (editor == nullptr || reopenFor == nullptr))
        return;
    const host::EditorVisibility stands = host::editorVisibility(*nativeView, editor, isAuHostingService());

    if (editorWindow != nullptr) {
        // hiddenWithHost makes each change act once, not on every tick. An undecided state does
        // neither, so the window stays as it was.
        if (stands == host::EditorVisibility::hidden && !hiddenWithHost) {
            hiddenWithHost = true;
            editorWindow->setVisible(false);
            diag::dlog(host::event::editorFollowed, diag::EventValues().add(2));
        } else if (stands == host::EditorVisibility::visible && hiddenWithHost) {
            hiddenWithHost = false;
            // Forgetting the parent makes the attach below see a change, so a host window that
            // came back the same is stored and logged again.
            attachedParent = nullptr;
            attachEditorToHostWindow(false);
            editorWindow->setVisible(true);
            editorWindow->toFront(false);
            diag::dlog(host::event::editorFollowed, diag::EventValues().add(3));
        }
    }

    // Without the processor's editor there is nothing to come back with.
    if (editor == nullptr || reopenFor == nullptr || editorWindow != nullptr)
        return;
    const juce::AudioProcessor* live = current != nullptr ? current->instance.get() : nullptr;
    // The address is only compared, never followed, so a reopen pending for an instance that is no
    // longer live does nothing.
    if (reopenFor != live)
        return;
    if (stands == host::EditorVisibility::visible
        || (stands == host::EditorVisibility::undecided && editor->isShowing())) {
        openEditorWindow(false);
        if (editorWindow != nullptr)
            diag::dlog(host::event::editorFollowed, diag::EventValues().add(1));
    }
}

// Handles the processor's editor going away: the hosted window closes with it and is marked to
// return. A call for a component other than the current one is ignored, so a late close can't take
// down the window of a newer editor.
void KVPluginHost::editorClosing(juce::Component* editor)
{
    if (editor == nullptr || hostComponent.getComponent() != editor)
        return;
    hostComponent = nullptr;
    if (editorWindow == nullptr)
        return;
    juce::AudioProcessor* const live = current != nullptr ? current->instance.get() : nullptr;
    closeEditorWindow();
    changeWatch.editorClosedAtMs = clock.nowHiRes();
    refreshStateSnapshot();
    // Set after closeEditorWindow, which clears it. With no live instance it stays null and
    // nothing reopens.
    reopenFor = live;
    diag::dlog(host::event::editorFollowed, diag::EventValues().add(0));
}

}  // namespace kv6
