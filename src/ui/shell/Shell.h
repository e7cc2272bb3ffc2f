#pragma once
// The editor's frame: title bar, view bar, the workspace with the four pages, the
// overlay host, the Kit-mode notice, the resize grip, keys, focus and the
// visualisation feed. Everything runs on the message thread unless it says otherwise.
#include "runtime/EngineSettings.h"
#include "ui/shell/Notices.h"
#include "ui/shell/Pages.h"
#include "ui/shell/SettingsPage.h"
#include "ui/shell/UpdateNotice.h"
#include "ui/shell/ParamUndo.h"
#include "ui/shell/UndoHost.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6SegmentGroup.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    juce::String libraryPageName{"map"};

    bool getBool(const juce::String& key, bool fallback) const;
    void setValue(const juce::String& key, const juce::var& value);
    juce::String getText(const juce::String& key) const;
    // Keeps "community", "browser" and "map" as the library page; any other name
    // becomes "map". Message thread.
    void setLibraryPage(const juce::String& name);
    // Writes "ui.window.w", "ui.window.h" and "ui.window.deliberate" = 1, in this
    // order; the caller has checked the size. Message thread.
    void saveWindowSize(int width, int height);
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

// The segmented selector of the widget family ("LIVE", "DRUM", "KIT").
using K6SegmentGroup = widgets::K6SegmentGroup;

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

    // Syncs the mode segments when "input.mode" changed since the last call; the
    // bar's own 33 ms timer calls it until stopOwnDrain. Message thread.
    void drainModeChange();
    // Another timer calls drainModeChange from now on. Message thread.
    void stopOwnDrain() { stopTimer(); }

private:
    void timerCallback() override { drainModeChange(); }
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

// Shows at most one overlay above the shell: a modal dialog over a dimmed backdrop, or a
// page docked under the top bars; a notice card stays above either. Message thread.
class OverlayHost : public juce::Component {
public:
    struct ChromeHit {
        juce::Component* target = nullptr;
        int code = 0;
        int targetKind = 0;
    };
    enum class BackdropAction { none, close, closeAndPass, pass };

    std::function<void()> onChanged;
    std::function<ChromeHit(juce::Point<int>)> probe;
    UndoHost& undoHost;
    std::unique_ptr<juce::Component> modal;
    std::unique_ptr<juce::Component> page;
    std::unique_ptr<juce::Component> notice;
    int generation = 0;
    int kind = 0;
    int topInset = 76;

    explicit OverlayHost(UndoHost& host);
    ~OverlayHost() override;
    bool showsModal() const { return modal != nullptr; }
    bool showsPage() const { return page != nullptr; }
    // Shows a modal overlay, dismissing what is shown; a null overlay leaves none.
    // Message thread.
    void show(std::unique_ptr<juce::Component> overlay, int overlayKind);
    // Shows a docked page whose own history (may be null) Undo and Redo then follow.
    // Message thread.
    void showDocked(std::unique_ptr<juce::Component> overlay, juce::UndoManager* history, int overlayKind);
    void showDocked(std::unique_ptr<juce::Component> overlay, int overlayKind)
    {
        showDocked(std::move(overlay), nullptr, overlayKind);
    }
    // Closes the page and the modal overlay; the notice stays. Message thread.
    void dismiss();
    // Puts a notice card in (null empties the slot). Message thread.
    void setNotice(std::unique_ptr<juce::Component> card);
    // What a click on the backdrop does. Any thread, wait-free.
    static BackdropAction decideBackdrop(bool inside, bool withModal, int code, bool alternativeHistory,
                                         int overlayKind, int targetKind);
    // Delivers a left-button press and release to the target. Message thread.
    static void passClick(juce::Component& target, juce::Point<int> hostPoint, juce::Component& host);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged(juce::Component*) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void syncVisibility();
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
    // Any change of JUCE's focused component while the focus timer waits for the window
    // to gain the focus starts the timer again (a window that gains the focus hands it to
    // a component of its own). Listens from construction to destruction. Message thread.
    class WindowFocusWatch : public juce::FocusChangeListener {
    public:
        explicit WindowFocusWatch(ShellEditor* s);
        ~WindowFocusWatch() override;
        void globalFocusChanged(juce::Component*) override;
        ShellEditor* shell;
    };
    bool forceFocus = false;
    // What held the focus when the reclaim was asked: a text field focused since is the user's.
    juce::Component::SafePointer<juce::Component> focusAtReclaim;
    // The focus timer found the window without the focus and stopped until it gains it.
    bool awaitingWindowFocus = false;
    DeselectOnClick deselectOnClick{this};
    FocusAfterClick focusAfterClick{this};
    WindowFocusWatch windowFocusWatch{this};
    std::function<void(std::unique_ptr<juce::Component>)> showPage;
    std::function<void()> closePage;
    // The update check: run after the settings page is shown; the notice's text
    // for the settings page; the version page in the browser.
    std::function<void()> checkForUpdates;
    std::function<juce::String()> updateText;
    std::function<void()> openUpdatePage;
    // The update notice the title bar shows (empty: none); the editor's poll sets it
    // and calls syncTitleText.
    juce::String titleText;
    // Seam: whether the editor's native window has the keyboard focus. Empty: ask
    // the window peer.
    std::function<bool()> windowHasFocus;
    juce::AudioProcessorValueTreeState& parameters;
    ViewState& viewState;
    UndoHost undoHost;
    // The edit page's model records its commands here, into undoHost's history.
    std::unique_ptr<edit::JuceHistorySink> editHistory;
    viz::K6VizService viz;
    TitleBar titleBar;
    // The title bar's update notice, made when there first is a text.
    std::unique_ptr<UpdateNoticeLabel> titleNotice;
    ViewBar viewBar;
    WorkspaceHost workspace;
    int currentView = 0;
    bool pagesRoomLayout = false;
    bool tearingDown = false;
    OverlayHost overlayHost{undoHost};
    community::ShareLayer shareLayer;
    // The name tips' window, only while the pointer moves over the shell or a tip shows:
    // JUCE's tooltip window asks the window system where the pointer is 18 times a second
    // (its own timer and the desktop's mouse watch) for as long as it exists.
    std::unique_ptr<widgets::K6NameTipWindow> nameTips;
    // Makes the tips' window when the pointer enters or moves over the shell or one of its
    // children; drops it after the pointer left them all, or rested kTipsRestMs with no
    // tip shown (a tip shows 600 ms into a rest; the next move makes the window again).
    // Message thread.
    class TipsWhileHovered : public juce::MouseListener, private juce::AsyncUpdater, private juce::Timer {
    public:
        static constexpr int kTipsRestMs = 1500;
        explicit TipsWhileHovered(ShellEditor* s) : shell(s) {}
        ~TipsWhileHovered() override;
        void mouseEnter(const juce::MouseEvent&) override;
        void mouseMove(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        ShellEditor* shell;

    private:
        void moved();
        void handleAsyncUpdate() override;
        void timerCallback() override;
    };
    TipsWhileHovered tipsWhileHovered{this};
    KitPrepareNotice6 kitNotice;
    bool kitPreparing = false, kitOverloaded = false, kitNoticeSuppressed = false, kitPlaysDifferently = false;
    // Kit mode with a model worker that cannot run: no model is installed.
    bool kitModelMissing = false;
    juce::Component::SafePointer<juce::Component> settingsPage;
    // Hooks the editor fills (each may stay empty).
    std::function<zemedit::ZemEditDeps(int, bool)> makeZemEditDeps;
    // The synth editor for a lane, given the shell's clock and a deferred close; the
    // editor builds it over its lane hook (the overlay's area sits above the shell).
    std::function<std::unique_ptr<juce::Component>(int, viz::K6VizService&, std::function<void()>)> makeSynthEditor;
    // The hosted plug-in's output mix, given the shell's clock and a deferred close; none
    // without a hosted instance.
    std::function<std::unique_ptr<juce::Component>(viz::K6VizService&, std::function<void()>)> makePmixModal;
    // The store page, given a deferred close; the editor builds it over its store hooks.
    // Empty: opening the store does nothing.
    std::function<std::unique_ptr<StorePage>(std::function<void()>)> makeStorePage;
    std::function<settings::EngineSettings()> readEngineSettings;
    std::function<void(const settings::EngineSettings&)> applyEngineSettings;
    std::function<bool()> duckingReceiving;
    std::function<SettingsPage::Hooks::LibraryLocationsView()> libraryLocations;
    std::function<void()> addLibraryLocation;
    std::function<void(const juce::String&)> removeLibraryLocation, relinkLibraryLocation;
    // The process-wide auto-trim values the settings page reads and writes.
    AutoTrimAccess autoTrim;
    // The app-wide settings file the settings page writes; may be null.
    juce::ApplicationProperties* appSettings = nullptr;
    // The library view's answer to agreeing to the Community terms (the value stored) and
    // its community refresh; empty until the library view takes them.
    std::function<void(int)> onTermsAgreed;
    std::function<void()> refreshCommunityState;
    juce::Component::SafePointer<juce::Component> storePage;
    K6ResizeGrip resizeGrip;
    bool roomLayout = false;
    bool fitSizing = false;
    // Whether Kit mode is on when "input.mode" is no choice parameter (empty: off):
    // the editor answers whether the model worker is ready for Kit mode.
    std::function<bool()> kitModeQuery;
    // The processor's pending flag (empty: not pending).
    std::function<bool()> pendingFlagQuery;

    // `pages` makes the four pages (tests pass fakes). Message thread; allocates.
    ShellEditor(juce::AudioProcessorValueTreeState& parameters, ViewState& viewState, const PageFactory& pages);
    ~ShellEditor() override;
    JUCE_DECLARE_WEAK_REFERENCEABLE(ShellEditor)
public:

    // Makes page `view` visible (anything outside 0..3 shows page 0). Message thread.
    void showView(int view);
    // The view tabs' selection: switches the page and stores "ui.view". Message thread.
    void switchTab(int page);
    // Shows the page "ui.view" names (the one the window was last left on), with its
    // tab selected; an unknown or missing name keeps TRIGGER. Message thread.
    void restoreStoredView();
    // The user is about to pick an input mode: ends the edit page's drags. Message thread.
    void inputModePicked();
    // Takes the keyboard focus back as soon as the window is active and no modal
    // component runs, even from a child that holds it (the focus timer, 50 ms), but not
    // from a text field focused after the call. Message thread.
    void reclaimKeyboardFocus();
    // The mirrors' drain (30 ms): the edit page's resting watch, and when it wants frames
    // again while the frame feed rests, the feed woken and its frame run at once.
    // Message thread; allocates as the page's watch does.
    void resumeFramesForEditPage();
    // Installs the hooks of the title bar, overlay host and pages. Message thread.
    void installHooks();
    // Builds the settings page and shows it docked (kind 1). Message thread.
    void openSettings();
    // Shows titleText in the title bar (nothing while it is empty) and has an open
    // settings page re-read its update text. Message thread.
    void syncTitleText();
    // The views follow the input mode: the processor first, then the edit model's view
    // mode, the edit, mix and library pages, then one editor poll. Message thread.
    void syncInputMode();
    void syncMixViewMode();
    void syncLibraryViewMode();
    // The library's caption of the selected lane's zem. Message thread.
    void syncLibraryCaption();
    // Selects a lane in the edit model, the mixer and the MIDI page. Message thread.
    void selectLane(int lane);
    // The raw value of a lane's engine parameter, or none. Message thread.
    std::optional<float> engineParamValue(edit::EngineField field, int lane);
    // Writes a lane's engine parameter as one host gesture; false for an unknown field
    // or a non-finite value. Message thread.
    bool setEngineParam(edit::EngineField field, int lane, float value);
    // Re-reads the 42 engine parameters into the edit model's cache. Message thread.
    void syncEngineFields();
    // Opens the kit editor for the selected lane (kind 5); never null. Message thread.
    zemedit::ZemEditOverlay* openZemEditor();
    // A function that closes the overlay current when it is called, a little later.
    // Message thread.
    std::function<void()> deferredOverlayClose();
    // The kit editor's record for a lane, without live hooks. Message thread.
    zemedit::ZemEditDeps depsForLane(int lane);
    // The quantize dialog (kind 8); `done` gets at most one answer. Message thread.
    void openQuantizeDialog(midiview::logic::QuantizeDiv current,
                            std::function<void(std::optional<midiview::logic::QuantizeDiv>)> done);
    void openPmix();
    void openSynthEditor(int lane);
    void openStore();
    void toggleAlignment();
    // Runs the continuation once the community terms are agreed; `declined` (may be empty)
    // when the user answers NOT NOW. Message thread.
    void askCommunityTerms(std::function<void()> then, std::function<void()> declined = {});
    // Where the community's values live: the app-wide user settings, else the editor's
    // own store (a plug-in has no application properties); null without either.
    // Message thread.
    juce::PropertySet* communitySettings() const;
    // Whether the stored terms answer is a whole number of 1 or more. Message thread.
    bool communityTermsAgreed() const;
    // The control of the top bars under a shell point. Message thread.
    OverlayHost::ChromeHit probeChrome(juce::Point<int> p);
    // Re-detect: asks first when hand edits would be lost. Message thread.
    void requestRedetect();
    void showRedetectConfirm(const edit::RedetectLoss& loss);
    void runRedetect();
    void syncRedetectButton();
    // The settings cross-sync hooks S8 to S11. Message thread.
    void syncPaneAutoPreview();
    void syncLibraryAutoPreview();
    void syncPaneHeatmap();
    void syncLibraryHeatmap();
    // Shows, hides and places the Kit-mode notice from the four flags. Message thread.
    void syncKitModeNotice();
    // The host's wide room turns the shell, its title bar and its pages to their
    // room variants (or back); the overlays sit under the 48 px (76 px) title bar.
    // Message thread.
    void applyRoomLayout(bool on);
    // The host fits the window to its area: the grip has nothing to resize.
    // Message thread.
    void applyFitSizing(bool on);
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

    // Gathers parameter changes on any thread and runs one sync per message-thread
    // drain; a timer drains (posting from the notifying thread could lock or allocate).
    class ParameterMirror : public juce::AudioProcessorValueTreeState::Listener, private juce::Timer {
    public:
        explicit ParameterMirror(ShellEditor& owner);
        ~ParameterMirror() override;
        // Any thread, wait-free: only raises a flag.
        void parameterChanged(const juce::String&, float) override;
        // Message thread: one sync when the flag was raised.
        void drain();
        // other stops its timer and drains in this one's tick, and so does the extra
        // drain: one wake-up for all. Message thread; both must outlive this mirror.
        void drainAlong(ParameterMirror& other, std::function<void()> extra = {});
        // This mirror, the one alongside and the extra drain, as one tick. Message thread.
        void drainAll();
        // The timer's interval from now on (30 ms as made). Message thread.
        void setDrainInterval(int ms) { startTimer(ms); }
        // Runs at each timer tick instead of drainAll when set. Message thread.
        std::function<void()> onTimer;
        std::atomic<bool> pending{false};
        int syncs = 0;

    protected:
        // Message thread.
        virtual void sync() = 0;
        ShellEditor& shell;

    private:
        void timerCallback() override;
        ParameterMirror* alongside = nullptr;
        std::function<void()> extraDrain;
    };
    // The 42 engine parameters into the edit model's engine cache.
    class EngineMirror final : public ParameterMirror {
    public:
        using ParameterMirror::ParameterMirror;

    private:
        void sync() override { shell.syncEngineFields(); }
    };
    // "input.mode": the pages re-synced to the mode.
    class ModeMirror final : public ParameterMirror {
    public:
        using ParameterMirror::ParameterMirror;

    private:
        void sync() override { shell.syncInputMode(); }
    };
    std::unique_ptr<EngineMirror> engineMirror;
    std::unique_ptr<ModeMirror> modeMirror;
    // The mirrors' drain rides on the window's display-refresh callbacks, which JUCE's
    // window runs anyway, every 30 ms or the next refresh after: the engine mirror's
    // timer then only looks every kFrameDrainFallbackMs whether they stopped (no window)
    // and drains at its own 30 ms again when they did. Message thread.
    static constexpr int kDrainMs = 30, kFrameDrainFallbackMs = 250;
    void drainOnFrame();
    void drainOnTimer();
    std::unique_ptr<juce::VBlankAttachment> frameDrain;
    bool drainingOnFrames = false;
    double lastDrainMs = -1e9, lastFrameMs = -1e9;
    std::vector<juce::String> mirroredIds;
    juce::String lastRedetectTooltip;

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
