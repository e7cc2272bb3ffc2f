#pragma once
// The editor's frame: title bar, view bar, the workspace with the four pages, the
// overlay host, the Kit-mode notice, the resize grip, keys, focus and the
// visualisation feed. Everything runs on the message thread unless it says otherwise.
#include "ui/shell/Notices.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ParamUndo.h"
#include "ui/shell/UndoHost.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kv6::ui::shell {

inline constexpr int kDesignWidth = 1480;
inline constexpr int kDesignHeight = 920;

// The editor's view state: the UI settings store ("ui." keys). Owned by the editor,
// outlives the shell.
class ViewState {
public:
    // `store` may be null: reads then give defaults and writes are dropped.
    explicit ViewState(juce::PropertySet* store) : settings(store) {}
    juce::PropertySet* settings = nullptr;
    juce::String libraryPageName;

    bool getBool(const juce::String& key, bool fallback) const;
    void setValue(const juce::String& key, const juce::var& value);
    juce::String getText(const juce::String& key) const;
};

// A parameter listener registered for as long as this object lives, so a failed
// construction never leaves a listener behind.
class ParameterListenerRegistration {
public:
    ParameterListenerRegistration(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                                  juce::AudioProcessorValueTreeState::Listener& listener);
    ~ParameterListenerRegistration();
    ParameterListenerRegistration(const ParameterListenerRegistration&) = delete;
    ParameterListenerRegistration& operator=(const ParameterListenerRegistration&) = delete;

private:
    juce::AudioProcessorValueTreeState& state;
    juce::String id;
    juce::AudioProcessorValueTreeState::Listener& listener;
};

// A row of segments of which one is selected ("LIVE", "DRUM", "KIT").
class K6SegmentGroup : public juce::Component {
public:
    juce::StringArray labels;
    int segmentCount = 0;
    int selected = -1;
    std::vector<int> segmentState;
    std::function<void(int)> onChange;

    K6SegmentGroup(const juce::StringArray& captions, int selectedIndex, const juce::String& name);
    // The segment under a local x, or -1. Message thread.
    int segmentAt(int x) const;
    // Picks a segment as a click does: selects it and runs onChange. Message thread.
    void pick(int index);
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
};

class BrandLabel : public juce::Component {
public:
    bool compact = false;
    BrandLabel();
    static juce::Font wordmarkFont(bool compact);
    // The width the compact painting needs. Message thread.
    int compactWidth() const;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

struct FileWorkflow {
    bool chromeArmed = false, fileLoaded = false, exportReady = false, analysisRunning = false,
         exportRunning = false, filePlaying = false;
};

class TitleBar : public juce::Component,
                 public juce::AudioProcessorValueTreeState::Listener,
                 public juce::ChangeListener,
                 private juce::Timer {
public:
    std::function<void()> onSettings, onInputModeChanged, onPlay, onReturnToZero, onExport, onLoadAudio;
    juce::AudioProcessorValueTreeState& apvts;
    UndoHost& undoHost;
    juce::UndoManager* watchedHistory = nullptr;
    BrandLabel brand;
    std::unique_ptr<K6SegmentGroup> inputModeGroup;
    std::unique_ptr<widgets::K6IconButton> undoButton, redoButton, settingsButton;
    std::unique_ptr<widgets::K6IconButton> loadAudioButton, exportButton, returnToZeroButton, playButton;
    FileWorkflow fileWorkflow;
    juce::String latencyText;
    juce::Rectangle<int> latencyArea;
    bool roomLayout = false;
    juce::String trackName;
    juce::Rectangle<int> viewBarSlot;
    juce::Rectangle<int> trackPill;

    TitleBar(juce::AudioProcessorValueTreeState& state, UndoHost& host);
    ~TitleBar() override;

    // Creates the four file controls once when `standalone`. Message thread.
    void armFileChrome(bool standalone);
    // Brings the selector in line with "input.mode". Message thread.
    void syncInputMode();
    // Follows the current history and its undo and redo state. Message thread.
    void refreshUndoButtons();
    // The user's mode pick: one undoable "Input mode" step. Message thread.
    void pickInputMode(int index);

    // Any thread, wait-free: only notes that the mode changed; a message-thread timer
    // syncs the selector (posting from here could lock or allocate on the audio thread).
    void parameterChanged(const juce::String& id, float value) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    static juce::Font latencyFont();
    static juce::Font trackLabelFont();
    static juce::Font trackNameFont();

private:
    void timerCallback() override;
    std::atomic<bool> modeChanged{false};
    std::unique_ptr<ParameterListenerRegistration> modeListener;
};

class ViewBar : public juce::Component {
public:
    widgets::K6ViewTabs tabs{juce::StringArray{"TRIGGER", "MIX", "MIDI", "LIBRARY"}};
    ViewBar();
    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

class WorkspaceHost : public juce::Component {
public:
    std::unique_ptr<EditPage> editView;
    std::unique_ptr<MixPage> mixView;
    std::unique_ptr<MidiPage> midiView;
    std::unique_ptr<LibraryPage> libraryView;

    WorkspaceHost(const PageFactory& pages, UndoHost& undoHost, ViewState& viewState);
    ~WorkspaceHost() override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// Shows at most one modal overlay and one docked page above the workspace.
class OverlayHost : public juce::Component {
public:
    std::function<void()> onChanged;
    std::unique_ptr<juce::Component> modal;
    std::unique_ptr<juce::Component> page;
    int generation = 0;
    int kind = 0;
    int topInset = 76;

    OverlayHost();
    ~OverlayHost() override;
    bool showsModal() const { return modal != nullptr; }
    bool showsPage() const { return page != nullptr; }
    // Shows a modal overlay (replacing what is shown). Message thread.
    void show(std::unique_ptr<juce::Component> overlay, int overlayKind);
    // Shows a docked page (replacing what is shown). Message thread.
    void showDocked(std::unique_ptr<juce::Component> overlay, int overlayKind);
    // Removes what is shown. Message thread.
    void dismiss();
    void resized() override;
};

class ShellEditor : public juce::Component,
                    public Theme::Listener,
                    public juce::KeyListener,
                    public juce::Timer {
public:
    class DeselectOnClick : public juce::MouseListener {
    public:
        explicit DeselectOnClick(ShellEditor* s) : shell(s) {}
        void mouseDown(const juce::MouseEvent&) override;
        ShellEditor* shell;
    };
    class FocusAfterClick : public juce::MouseListener {
    public:
        explicit FocusAfterClick(ShellEditor* s) : shell(s) {}
        void mouseUp(const juce::MouseEvent&) override;
        ShellEditor* shell;
    };

    // Hooks the editor fills; each may stay empty.
    std::function<void()> overlayChanged;
    std::function<void()> engineSettingsChanged;
    std::function<void()> pollNow;
    std::function<void()> refreshStandalone;
    std::function<void(const juce::String&)> logLine;
    bool forceFocus = false;
    DeselectOnClick deselectOnClick{this};
    FocusAfterClick focusAfterClick{this};
    std::function<void(std::unique_ptr<juce::Component>)> showPage;
    std::function<void()> closePage;
    std::function<void()> settingsOpened;
    // Seam: whether the editor's native window has the keyboard focus. Empty: ask
    // the window peer.
    std::function<bool()> windowHasFocus;
    juce::AudioProcessorValueTreeState& parameters;
    ViewState& viewState;
    UndoHost undoHost;
    viz::K6VizService viz;
    TitleBar titleBar;
    ViewBar viewBar;
    WorkspaceHost workspace;
    int currentView = 0;
    bool pagesRoomLayout = false;
    bool tearingDown = false;
    OverlayHost overlayHost;
    juce::Component shareLayer;
    widgets::K6NameTipWindow nameTips;
    KitPrepareNotice6 kitNotice;
    bool kitPreparing = false, kitOverloaded = false, kitNoticeSuppressed = false, kitPlaysDifferently = false;
    juce::Component::SafePointer<juce::Component> settingsPage;
    juce::Component::SafePointer<juce::Component> storePage;
    K6ResizeGrip resizeGrip;
    bool roomLayout = false;
    bool fitSizing = false;

    // `pages` makes the four pages (tests pass fakes). Message thread; allocates.
    ShellEditor(juce::AudioProcessorValueTreeState& parameters, ViewState& viewState, const PageFactory& pages);
    ~ShellEditor() override;

    // Makes page `view` visible (anything outside 0..3 shows page 0). Message thread.
    void showView(int view);
    // The view tabs' selection: switches the page and stores "ui.view". Message thread.
    void switchTab(int page);
    // The user is about to pick an input mode: ends the edit page's drags. Message thread.
    void inputModePicked();
    // Opens the settings page. Message thread.
    void openSettings();
    // The views follow the input mode. Message thread.
    void syncInputMode();
    void syncMixViewMode();
    void syncLibraryViewMode();
    void syncLibraryCaption();
    // Shows, hides and places the Kit-mode notice from the four flags. Message thread.
    void syncKitModeNotice();
    // The edit page's lane area in shell coordinates, or empty on other pages.
    // Message thread.
    juce::Rectangle<int> kitNoticeArea();

    // Key routing shared by both keyPressed overrides; `origin` is null for the
    // component one. Message thread.
    bool routeKey(const juce::KeyPress& key, juce::Component* origin);
    // True when an editable text editor holds the keyboard focus. Message thread.
    static bool textEditorHasFocus();

    void mouseDown(const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void timerCallback() override;
    void themeChanged() override;

    // The background without the cache: P0, then the sheet's vertical gradient with its
    // square bottom-right corner. Message thread.
    static void paintSheet(juce::Graphics& g, int w, int h);

private:
    struct SheetKey {
        int w = 0, h = 0;
        float scale = 0.0f;
        juce::uint32 deep = 0, top = 0, bottom = 0;
        bool operator==(const SheetKey&) const = default;
    };
    SheetKey sheetKey;
    juce::Image sheetCache;
    bool modalBlocksShell() const;
    bool focusIsInside() const;
    void startFocusTimerIfNeeded();
};

}  // namespace kv6::ui::shell
