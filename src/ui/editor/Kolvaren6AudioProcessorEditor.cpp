#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/detect/TriggerRules.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/GlobalSettings.h"
#include "runtime/DiagLog.h"
#include "runtime/Pending.h"
#include "library/LibraryServices.h"
#include "state/kitload/ClassSlotBuilds.h"
#include "state/kitload/EditorKitOps.h"
#include "services/telemetry/TelemetryService6.h"
#include "ui/editor/EditPageAdapter.h"
#include "ui/editor/EngineSettingsHooks.h"
#include "ui/widgets/Theme.h"

namespace kv6 {

int EditorParkedRecords::activeIndex()
{
    auto* choice = apvts != nullptr ? dynamic_cast<juce::AudioParameterChoice*>(apvts->getParameter("input.mode"))
                                    : nullptr;
    if (choice == nullptr)
        return 1;
    return choice->getIndex() == 2 ? 1 : 0;
}

int EditorParkedRecords::storeParked(int, const std::string&, float)
{
    // The processor keeps no parked parameter slots yet: every value applies live.
    KV6_PENDING("audio");
    return 1;
}

bool EditorParkedRecords::storeParkedLaneValue(int, int, int, const std::string&)
{
    KV6_PENDING("audio");
    return false;
}

bool EditorParkedRecords::storeParkedLaneText(int, int, const std::string&)
{
    KV6_PENDING("audio");
    return false;
}

Kolvaren6AudioProcessorEditor::Kolvaren6AudioProcessorEditor(juce::AudioProcessor& processor, EditorLinks l)
    : juce::AudioProcessorEditor(processor), links(std::move(l))
{
    clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    library.links.hasShell = [this] { return shell != nullptr; };
    settingsStore = std::move(links.settings);
    if (settingsStore == nullptr)
        settingsStore = settings::openSettings();
    viewState = std::make_unique<ui::shell::ViewState>(settingsStore.get());
    // Without the processor's parameters the frame still shows, following nothing.
    if (links.parameters == nullptr)
        ownParameters = std::make_unique<juce::AudioProcessorValueTreeState>(processor, nullptr);
    auto& parameters = links.parameters != nullptr ? *links.parameters : *ownParameters;
    ui::shell::PageFactory pages = links.pages.makeEdit ? links.pages : ui::shell::standInPages();
    if (!links.pages.makeEdit)
        pages.makeEdit = [this, &parameters] {
            auto page = std::make_unique<EditPageAdapter>(parameters);
            page->view.samplePane->setLibraryLane = [this](int lane) { setLibraryLane(lane); };
            return std::unique_ptr<ui::shell::EditPage>(std::move(page));
        };
    shell = std::make_unique<ui::shell::ShellEditor>(parameters, *viewState, pages);
    addAndMakeVisible(*shell);
    shell->undoHost.parked = std::make_unique<EditorParkedRecords>(links.parameters);
    // The lane engine's ladder rules for the hit editor's panel writes. Its ordering of
    // the ladder splits (layerCurveOrder) is not built yet; until then they stay as given.
    shell->workspace.editView->model().laneRules.validLayerSlots = [](const std::array<std::uint8_t, 16>& list) {
        return detect::validLayerSlots(list);
    };
    KV6_PENDING("audio");
    if (auto* flags = links.changeFlags)
        shell->undoHost.history.note = [flags] { flags->fetch_or(4u, std::memory_order_relaxed); };
    shell->titleBar.armFileChrome(links.standalone);
    shell->readEngineSettings = [&parameters] { return settings::readGlobalSettings(parameters); };
    shell->applyEngineSettings = [&parameters](const settings::EngineSettings& s) {
        applyEngineSettings(parameters, s);
    };
    shell->autoTrim.onImport = [] { return lib::autoTrimOnImport.load(); };
    shell->autoTrim.setOnImport = [](bool on) { lib::autoTrimOnImport.store(on); };
    shell->autoTrim.startDb = [] { return lib::autoTrimStartDb(); };
    shell->autoTrim.endDb = [] { return lib::autoTrimEndDb(); };
    shell->autoTrim.setThresholds = [](int start, int end) { lib::setAutoTrimThresholds(start, end); };
    shell->duckingReceiving = [] {
        // Whether a send instance of this group is ducking this one is the engine's.
        KV6_PENDING("audio");
        return false;
    };
    shell->libraryLocations = [] {
        // The library's locations, their counts and the folder choosers.
        KV6_PENDING("library");
        return ui::shell::SettingsPage::Hooks::LibraryLocationsView{};
    };
    shell->settingsOpened = [] {
        KV6_PENDING("services");  // the update check
    };
    // The shell polls at once after a mode change, and refreshes the progress box
    // after a file workflow change. The shell dies before the editor.
    shell->pollNow = [this] { timerCallback(); };
    shell->refreshStandalone = [this] { syncStandaloneProgressBox(); };
    araSeekRequest = [this](long long position) { seekHost(position); };
    araCycleRequest = [this](long long start, long long end, bool enable) { setHostCycle(start, end, enable); };
    {
        // Setting the limits constrains the editor's size at once: its own, not stored.
        const juce::ScopedValueSetter<bool> guard(suppressSizeSave, true);
        setResizable(true, false);
        setResizeLimits(editor::kMinWidth, 690, editor::kMaxWidth, 1380);
        if (auto* c = getConstrainer())
            c->setFixedAspectRatio(static_cast<double>(ui::shell::kDesignWidth) / ui::shell::kDesignHeight);
    }
    restoreWindowSize();
    connectHosting();
    // The processor's own editor polls the worker from the start (the Kit-mode notice).
    if (links.workerStatus)
        startTimer(250);
}

Kolvaren6AudioProcessorEditor::~Kolvaren6AudioProcessorEditor()
{
    disconnectHosting();
    if (links.releaseHostedEditor)
        links.releaseHostedEditor();
    stopTimer();
    if (shell != nullptr) {
        shell->pollNow = nullptr;
        shell->refreshStandalone = nullptr;
    }
    if (favouritesDirty && links.saveFavourites) {
        favouritesDirty = false;
        links.saveFavourites();
    }
    if (links.clearEditorOpen)
        links.clearEditorOpen();
    // The next editor opens on the library page's mode.
    juce::String mode = libraryModeText;
    if (shell != nullptr) {
        const juce::String page = shell->workspace.libraryView->pageName();
        mode = (page == "community" || page == "browser" || page == "map") ? page : juce::String("map");
    }
    if (links.keepLibraryMode)
        links.keepLibraryMode(mode);
    // The community check and registrations, the community host and the included
    // library's controller come with their services.
    KV6_PENDING("ui/community");
    KV6_PENDING("services");
    if (notice != nullptr && shell != nullptr)
        shell->removeChildComponent(notice.get());
    notice.reset();
    shell.reset();
    viewState.reset();
    ownParameters.reset();
    if (auto* file = dynamic_cast<juce::PropertiesFile*>(settingsStore.get()))
        file->saveIfNeeded();
}

void Kolvaren6AudioProcessorEditor::showEditorNotice(const juce::String& title, const juce::String& text,
                                                     const juce::StringPairArray& details)
{
    if (shell == nullptr)
        return;
    const int code = ui::shell::noticeCodeForTitle(title);
    const int number = ui::shell::parseNoticeErrorCode(title + " " + text);
    diag::dlog(0x0760, diag::EventValues{}.add(code).add(number));
    if (links.telemetry != nullptr)
        links.telemetry->noteErrorDialog(title, text, details);
    if (notice != nullptr) {
        shell->removeChildComponent(notice.get());
        notice.reset();
    }
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    auto close = [weak] {
        juce::MessageManager::callAsync([weak] {
            auto* editor = weak.get();
            if (editor == nullptr)
                return;
            if (editor->notice != nullptr && editor->shell != nullptr)
                editor->shell->removeChildComponent(editor->notice.get());
            editor->notice.reset();
        });
    };
    notice = std::make_unique<ui::shell::EditorNotice6>(title, text, close);
    shell->addAndMakeVisible(*notice);
    notice->setBounds(0, 0, shell->getWidth(), shell->getHeight());
    notice->setAlwaysOnTop(true);
    notice->toFront(true);
}

// --- window ------------------------------------------------------------------------------------

void Kolvaren6AudioProcessorEditor::Stats::add(double ms) noexcept
{
    ++count;
    totalMs += ms;
    maxMs = std::max(maxMs, ms);
}

// JUCE paints the editor itself only where its children leave it visible: while the
// opaque shell covers it unscaled (exactly 1480 wide) no paint is measured.
void Kolvaren6AudioProcessorEditor::paint(juce::Graphics& g)
{
    paintStartMs = clock();
    g.fillAll(ui::Theme::get().colour(ui::bgDeep));
}

void Kolvaren6AudioProcessorEditor::paintOverChildren(juce::Graphics& g)
{
    if (paintStartMs < 0.0)
        return;
    const auto clip = g.getClipBounds();
    const double area = static_cast<double>(clip.getWidth()) * static_cast<double>(clip.getHeight());
    paintStats.add(std::max(clock() - paintStartMs, 0.0));
    paintAreaSum += std::max(area, 0.0);
    pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    paintStartMs = -1.0;
}

float Kolvaren6AudioProcessorEditor::roomLayoutScale(int w, int h) noexcept
{
    const float hf = static_cast<float>(h);
    const float hs = h < 480 ? hf / 480.0f : h < 600 ? 1.0f : std::min(1.6f, hf / 600.0f);
    const float s = std::min(static_cast<float>(w) / 1900.0f, hs);
    return std::clamp(s, 0.5f, 1.6f);
}

void Kolvaren6AudioProcessorEditor::resized()
{
    if (shell == nullptr)
        return;
    const int w = getWidth(), h = getHeight();
    if (hostRoomActive) {
        if (w <= 0 || h <= 0) {
            shell->setBounds(0, 0, 0, 0);
            shell->setTransform(juce::AffineTransform::scale(1.0f));
            return;
        }
        const float s = roomLayoutScale(w, h);
        shell->setBounds(0, 0, juce::roundToInt(static_cast<float>(w) / s), juce::roundToInt(static_cast<float>(h) / s));
        shell->setTransform(juce::AffineTransform::scale(s));
        return;
    }
    if (shell->getWidth() != ui::shell::kDesignWidth || shell->getHeight() != ui::shell::kDesignHeight)
        shell->setBounds(0, 0, ui::shell::kDesignWidth, ui::shell::kDesignHeight);
    const float s = static_cast<float>(w) / static_cast<float>(ui::shell::kDesignWidth);
    shell->setTransform(juce::AffineTransform::scale(s));
    // Only a size the user chose is kept: one the editor set itself, one off the
    // aspect or outside the limits is not.
    if (suppressSizeSave || w == expectedWidth || w < editor::kMinWidth || w > editor::kMaxWidth ||
        std::abs(h - editor::heightForWidth(w)) > 2)
        return;
    expectedWidth = 0;
    viewState->saveWindowSize(w, h);
    viewState->setValue("ui.scale", juce::roundToInt(100.0f * std::clamp(s, 0.75f, 1.5f)));
}

void Kolvaren6AudioProcessorEditor::setBoundsUnsaved(int w, int h)
{
    const juce::ScopedValueSetter<bool> guard(suppressSizeSave, true);
    setBounds(getX(), getY(), w, h);
}

void Kolvaren6AudioProcessorEditor::applyWindowWidth(int width)
{
    expectedWidth = width;
    setBoundsUnsaved(width, editor::heightForWidth(width));
}

void Kolvaren6AudioProcessorEditor::restoreWindowSize()
{
    std::optional<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> display;
    if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        display.emplace(main->totalArea, main->userArea);
    restoreWindowSizeFor(display);
}

void Kolvaren6AudioProcessorEditor::restoreWindowSizeFor(
    std::optional<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> display)
{
    windowPrefs = editor::windowPrefsFrom(*settingsStore);
    const juce::Rectangle<int> total = display ? display->first : juce::Rectangle<int>();
    const juce::Rectangle<int> user = display ? display->second : juce::Rectangle<int>();
    const bool usable = user.getWidth() > 0 && user.getHeight() > 0;
    const int fitted = usable ? editor::fitWidthBeforeClamp(windowPrefs, user.getWidth(), user.getHeight()) : 0;
    const int width = std::clamp(usable ? fitted : editor::wantedWindowWidth(windowPrefs), editor::kMinWidth,
                                 editor::kMaxWidth);
    expectedWidth = width;
    setBoundsUnsaved(width, editor::heightForWidth(width));

    const long long fromUserHeight = (static_cast<long long>(user.getHeight() - 70) * 1480 + 460) / 920;
    const int reason = (user.getWidth() < editor::kMinWidth || fromUserHeight < editor::kMinWidth) ? 1
                       : fitted < editor::kMinWidth                                              ? 2
                                                                                                 : 0;
    const float scale = std::clamp(static_cast<float>(width) / 1480.0f, 0.75f, 1.5f);
    diag::dlog(0x0740, diag::EventValues{}
                           .add(total.getWidth())
                           .add(total.getHeight())
                           .add(user.getWidth())
                           .add(user.getHeight())
                           .add(windowPrefs.hasSavedWidth ? windowPrefs.savedWidth : -1)
                           .add(settingsStore->getIntValue("ui.window.deliberate", 0))
                           .add(windowPrefs.deliberate ? 1 : 0)
                           .add(width)
                           .add(juce::roundToInt(100.0f * scale))
                           .add(reason)
                           .add(fitted));
}

namespace {

// Rooms past this on a side are no room: no host window is that large, and a
// layout there would only waste memory.
constexpr int kMaxRoomSide = 16384;

}  // namespace

void Kolvaren6AudioProcessorEditor::applyHostRoom(std::pair<int, int> size, bool active)
{
    const auto [w, h] = size;
    const bool accepted = active && w > 0 && h > 0 && w <= kMaxRoomSide && h <= kMaxRoomSide &&
                          5LL * w >= 12LL * h;  // w >= 2.4 h
    if (accepted && hostRoomActive && hostRoomSize == size)
        return;
    if (!accepted && !hostRoomActive)
        return;
    hostRoomSize = size;
    hostRoomActive = accepted;
    if (shell != nullptr && shell->roomLayout != accepted)
        shell->applyRoomLayout(accepted);
    if (!accepted) {
        restoreWindowSize();
        return;
    }
    setBoundsUnsaved(w, h);
    const juce::ScopedValueSetter<bool> guard(suppressSizeSave, true);
    resized();
}

void Kolvaren6AudioProcessorEditor::applyFitSize(std::pair<int, int> size, bool active)
{
    fitSize = size;
    fitActive = active;
    if (shell != nullptr && shell->fitSizing != active)
        shell->applyFitSizing(active);
    auto [w, h] = size;
    // A fitted size keeps the design aspect; anything else is not one, and the
    // editor never grows past its largest size.
    if (!active || w <= 0 || h <= 0 || std::abs(h - editor::heightForWidth(w)) > 2)
        return;
    if (w > editor::kMaxWidth) {
        w = editor::kMaxWidth;
        h = editor::heightForWidth(w);
    }
    if (w != getWidth() || h != getHeight())
        setBoundsUnsaved(w, h);
}

bool Kolvaren6AudioProcessorEditor::kitMode() const
{
    const auto* raw = links.parameters != nullptr ? links.parameters->getRawParameterValue("input.mode") : nullptr;
    return raw == nullptr || raw->load() >= 1.5f;
}

standalone::StandaloneWorkflowStatus Kolvaren6AudioProcessorEditor::workflowStatus() const
{
    return links.workflowStatus ? links.workflowStatus() : standalone::StandaloneWorkflowStatus{};
}

}  // namespace kv6

namespace kv6 {

namespace {

// The kit road, the kit-edit state (the live model's unsaved group, under the model
// mutex) and the instance id, as the gate and the drop import reach them.
void wireKitLinks(Kolvaren6AudioProcessor& kv, EditorLinks& links)
{
    auto* p = &kv;
    const auto unsavedHooks = [p] {
        core::UnsavedCopyHooks hooks;
        hooks.log = [](std::uint16_t code, const std::vector<std::int64_t>& values, const std::string& text) {
            diag::EventValues v;
            for (const std::int64_t x : values)
                v.add(x);
            diag::dlog(code, v, text.c_str());
        };
        hooks.revisionChanged = [p] {
            if (auto* road = p->kitLoadRoad())
                ++road->unsavedCopyRevision;
        };
        return hooks;
    };
    links.kitEditFacts = [p] {
        KitEditFacts facts;
        {
            auto& room = p->restoreRoom();
            const std::lock_guard<std::mutex> lock(room.modelMutex);
            if (room.current != nullptr) {
                const state::UnsavedEdit& u = room.current->unsaved;
                facts.active = u.present != 0;
                facts.lane = u.editorSnapshot.empty() ? -1 : u.editorLane;
                facts.unsavedPath = u.editorSnapshot;
                facts.sourcePath = u.editorSource;
                facts.kind = u.provenance;
                // The saved group keeps one edited flag: the kit-edit lane's.
                if (u.present != 0 && u.dirty != 0 && u.editorLane < 6)
                    facts.laneUnsaved[u.editorLane] = true;
                facts.dropKitPresent = u.present != 0;
                for (std::size_t l = 0; l < 6; ++l)
                    facts.laneDropSources[l] = !u.dropSources[l].empty();
            }
        }
        if (auto* road = p->kitLoadRoad())
            for (int l = 0; l < 6; ++l)
                facts.laneKitPath[static_cast<std::size_t>(l)] = road->laneKit(l).hasPath ? road->laneKit(l).path : "";
        return facts;
    };
    links.nameUnsavedKit = [p, unsavedHooks](int lane, const std::string& fileName, const std::string& path) {
        auto& room = p->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        if (room.current != nullptr)
            core::nameUnsavedKit(room.current->unsaved, lane, fileName, path, unsavedHooks());
    };
    links.clearKitEdit = [p] {
        auto& room = p->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        if (room.current != nullptr)
            core::clearKitEditFields(room.current->unsaved);
    };
    links.bumpKitEditGeneration = [p] {
        if (auto* road = p->kitLoadRoad())
            ++road->unsavedCopyRevision;
    };
    links.clearLaneUnsaved = [p](int lane) {
        auto& room = p->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        if (room.current != nullptr && room.current->unsaved.editorLane == lane)
            room.current->unsaved.dirty = 0;
    };
    links.instanceId = [p] { return p->instanceId(); };
    links.buildClassSlotAsync = [p](int lane, int row, const std::string& path, int option,
                                    std::function<void(state::ZemLoadOutcome, state::RetainedStackSlot)> done) {
        if (auto* road = p->kitLoadRoad())
            road->buildClassSlotAsync(lane, row, path, option, std::move(done));
    };
    links.retireSlotBuild = [p](int lane, state::RetainedStackSlot& built) {
        if (auto* road = p->kitLoadRoad(); road != nullptr && lane >= 0)
            road->retireSlotBuild(static_cast<unsigned>(lane), built);
    };
    links.loadLaneKit = [p](int lane, const std::string& path) {
        if (auto* road = p->kitLoadRoad())
            road->loadZemAsync(lane, path, state::ZemLoadOrigin::User, nullptr);
    };
    links.markLaneUserKit = [p](int lane) { p->markLaneUserKit(lane); };
    links.noteUnsavedDropKit = [p](int lane, const std::vector<std::string>& sources) {
        const std::string id = p->instanceId();
        auto& room = p->restoreRoom();
        const std::lock_guard<std::mutex> lock(room.modelMutex);
        if (room.current == nullptr)
            return;
        state::UnsavedEdit& u = room.current->unsaved;
        u.present = 1;
        u.instanceTag = id;
        if (lane >= 0 && lane <= 5)
            u.dropSources[static_cast<std::size_t>(lane)] = sources;
    };
}

}  // namespace

juce::AudioProcessorEditor* createKolvarenEditor(juce::AudioProcessor& processor)
{
    EditorLinks links;
    if (auto* kv = dynamic_cast<Kolvaren6AudioProcessor*>(&processor)) {
        links.parameters = &kv->parameterRoom().parameters;
        links.telemetry = kv->sharedServices().telemetry;
        links.pluginHost = &kv->sharedServices().pluginHost;
        links.changeFlags = &kv->hostAdapters().changeFlags;
        links.workerStatus = [kv] { return kv->workerStatusWord(); };
        links.workflowStatus = [kv] {
            standalone::StandaloneWorkflowStatus status;
            kv->standaloneWorkflow().fillWorkflowStatus(status);
            return status;
        };
        links.cancelWorkflow = [kv] {
            kv->standaloneWorkflow().sfCancelRequested = true;
            kv->cancelStandaloneJobs();
        };
        links.stateRestoreCount = [kv] { return kv->stateRestoreCount(); };
        links.modeStripSwapCount = [kv] { return kv->modeStripSwapCount(); };
        links.focusLane = [kv] { return kv->focusLane(); };
        links.focusLocked = [kv] { return kv->focusLocked(); };
        links.handOverFocus = [kv](int from, int to) { kv->handOverFocus(from, to); };
        links.latencySamples = [kv] { return kv->getLatencySamples(); };
        links.sampleRate = [kv] { return kv->getSampleRate(); };
        links.hostPlaying = [kv] { return kv->hostTransportPlaying(); };
        links.araDocument = [kv] { return kv->getDocumentController() != nullptr; };
        links.araPlaybackRenderer = [kv] { return kv->getPlaybackRenderer(); };
        links.araTrackName = [kv] { return kv->boundTrackName(); };
        wireKitLinks(*kv, links);
    }
    links.standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    return new Kolvaren6AudioProcessorEditor(processor, std::move(links));
}

}  // namespace kv6
