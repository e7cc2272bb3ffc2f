#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "ui/store/LibraryStoreRows.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/community/CommunityAvailability.h"
#include "analysis/map/queue/HitClassifierModel.h"
#include "analysis/map/records/SpanSets.h"
#include "processor/shared/SharedServices.h"
#include "audio/detect/TriggerRules.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "audio/preview/PreviewService.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/GlobalSettings.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"
#include "library/hub/LibraryServices.h"
#include "state/kitload/ClassSlotBuilds.h"
#include "state/kitload/EditorKitOps.h"
#include "services/InstalledFileList.h"
#include "services/included/IncludedLibraryController.h"
#include "services/store/StoreHost.h"
#include "services/telemetry/TelemetryService6.h"
#include "ui/community/LiveNoteCard.h"
#include "ui/community/ShareService.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/editor/hooks/EngineSettingsHooks.h"
#include "ui/editor/kits/DropTargets.h"
#include "ui/editor/LateEditHooks.h"
#include "ui/editor/hooks/MidiPageHooks.h"
#include "ui/midiview/NoteMapUndo.h"
#include "ui/editor/UserKitLoad.h"
#include "platform/Threads.h"
#include "hosting/PluginScanClient.h"
#include "processor/host/HostIdentity.h"
#include "processor/host/InstalledCopies.h"
#include "ui/library/FolderLabels.h"
#include "ui/library/LibraryPageView.h"
#include "ui/library/SamplePaneParts.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/mix/MixView.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/community/pane/CommunityPane.h"
#include "ui/shell/ChooserLauncher.h"
#include "ui/store/StoreAudition.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/Theme.h"
#include "ui/shell/Pages.h"

namespace kv6 {

std::atomic<int> Kolvaren6AudioProcessorEditor::communityAvailability{0};

LibraryPageChoice chooseLibraryPage(const std::string& remembered, int availability)
{
    if (remembered == "browser" || remembered == "map")
        return {juce::String(remembered), false};
    if (remembered == "community")
        return availability == 2 ? LibraryPageChoice{"community", false} : LibraryPageChoice{"map", true};
    return {"map", false};
}

std::optional<DuplicateNotice> duplicateInstallNotice(const core::InstalledCopies& copies)
{
    if ((copies.kind != 2 && copies.kind != 3) || copies.ownBundle.empty() || copies.otherBundle.empty())
        return std::nullopt;
    // A copy whose time could not be read keeps its path line alone, so every line
    // stays a whole statement.
    auto changed = [](const std::string& when) {
        return when.empty() ? juce::String() : "\n    last changed " + juce::String(when);
    };
    DuplicateNotice notice;
    notice.title = "Two copies of Kolvaren 6 are installed";
    notice.text << "Your host loaded this copy:\n    " << juce::String(copies.ownBundle) << changed(copies.ownModifiedText)
                << "\n\nAnother copy is also on this Mac:\n    " << juce::String(copies.otherBundle)
                << changed(copies.otherModifiedText) << "\n\n"
                << (copies.kind == 2
                        ? "The Kolvaren 6 installer writes to /Library/Audio/Plug-Ins. A copy in your home folder "
                          "takes priority, so the version you just installed is not the version you are running."
                        : "A copy in your home folder takes priority in most hosts, so another host may load it "
                          "instead of the installed one.")
                << "\n\nMove the copy in your home folder to the Trash, then restart your host.";
    return notice;
}

namespace {

// Shown by the first editor of the process that finds two copies.
std::atomic<std::uint8_t> duplicateNoticeShown{0};

// The processor's lane-kit hook: it reaches the editor only while the editor lives,
// and tells whose it is.
struct LaneKitHook {
    juce::WeakReference<Kolvaren6AudioProcessorEditor> editor;
    // Whose hook it is; compared, never followed (the weak reference is already
    // cleared while a failed construction unwinds).
    const void* owner = nullptr;
    void operator()(int lane) const
    {
        auto* e = editor.get();
        if (e == nullptr)
            return;
        auto* overlay = editor::currentZemEditor(e->getShell());
        if (overlay != nullptr && overlay->deps.lane == lane)
            overlay->reloadKit();
    }
};

constexpr int kLateRow = 2900;

// Stops a one-thread pool's thread before the pool goes. JUCE's stopThread polls the
// thread's end every 2 ms; here the thread's last job ends its loop and the thread says
// when it is through (a thread-local's destructor runs after JUCE has let go of it), so
// the pool then finds it stopped. A running job is asked to stop and waited for, never
// killed: a snapshot stops between its chunks and removes its temporary file.
void endPoolThread(juce::ThreadPool& pool)
{
    pool.removeAllJobs(true, -1);
    struct ExitNotice {
        std::shared_ptr<juce::WaitableEvent> done;
        ~ExitNotice()
        {
            if (done != nullptr)
                done->signal();
        }
    };
    struct LastJob final : juce::ThreadPoolJob {
        explicit LastJob(std::shared_ptr<juce::WaitableEvent> e) : juce::ThreadPoolJob("last"), done(std::move(e)) {}
        JobStatus runJob() override
        {
            thread_local ExitNotice notice;
            notice.done = done;
            if (auto* thread = juce::Thread::getCurrentThread())
                thread->signalThreadShouldExit();
            return jobHasFinished;
        }
        std::shared_ptr<juce::WaitableEvent> done;
    };
    auto done = std::make_shared<juce::WaitableEvent>();
    pool.addJob(new LastJob(done), true);
    done->wait(5000);
}

}  // namespace

// The constructor is the build order: each step one call, none skipped.
Kolvaren6AudioProcessorEditor::Kolvaren6AudioProcessorEditor(juce::AudioProcessor& processor, EditorLinks l)
    : juce::AudioProcessorEditor(processor), ara::EditorAraExtension(processor), links(std::move(l))
{
    constructBases();
    initHostRoomState();
    storeProcessor();
    buildViewState();
    buildLookAndFeel();
    nullServiceHandles();
    buildUpdateChecker();
    buildDropAffordance();
    buildDropImportPool();
    restoreLibraryPage();
    setUpTheme();
    applyKnobMode();
    readLibraryImportSettings();
    attachLookAndFeel();
    buildShell();
    layOutShell();
    wireEditPage();
    wireSettingsPage();
    startUpdateChecker();
    attachMixBackend();
    startPluginScan();
    wireHostedPluginControls();
    startLibraryServices();
    buildLibraryFeeds();
    wireStoreSide();
    wireCommunity();
    wireMapCommunityHooks();
    wireLibraryIndexHooks();
    wireLibraryStoreRows();
    wireFileAndStandaloneHooks();
    syncStandaloneProgressOnce();
    wireKitAndEngineHooks();
    setUpWindow();
    wireLateEditHooks();
    showDuplicateInstallNotice();
    recordForegroundState();
    startPoll();
    runFirstPoll();
    returnFromConstruction();
}

void Kolvaren6AudioProcessorEditor::traced(int entry)
{
    if (links.constructionTrace != nullptr)
        links.constructionTrace->push_back(entry);
    if (links.constructionProbe)
        links.constructionProbe(entry);
}

void Kolvaren6AudioProcessorEditor::constructBases()
{
    traced(1);
    jassert(!isTimerRunning());
}

void Kolvaren6AudioProcessorEditor::initHostRoomState()
{
    traced(2);
    hostRoomSize = {0, 0};
    hostRoomActive = false;
    fitSize = {0, 0};
    fitActive = false;
    suppressSizeSave = false;
    expectedWidth = 0;
}

void Kolvaren6AudioProcessorEditor::storeProcessor()
{
    traced(3);
    clock = links.clock ? links.clock : [] { return juce::Time::getMillisecondCounterHiRes(); };
    library.links.hasShell = [this] { return shell != nullptr; };
    kvProcessor = links.processor;
    rememberedKitLane = -1;
    lastKitReasonSerial = 0;
}

void Kolvaren6AudioProcessorEditor::buildViewState()
{
    traced(4);
    settingsStore = std::move(links.settings);
    if (settingsStore == nullptr) {
        // A file that exists but cannot be read is never saved over: the editor then
        // works on an empty set in memory, and the file keeps every other setting.
        auto file = settings::openSettings();
        if (file->isValidFile())
            settingsStore = std::move(file);
        else
            settingsStore = std::make_unique<juce::PropertySet>();
    }
    viewState = std::make_unique<ui::shell::ViewState>(settingsStore.get());
}

void Kolvaren6AudioProcessorEditor::buildLookAndFeel()
{
    traced(5);
    lookAndFeel = std::make_unique<ui::widgets::K6LookAndFeel>();
}

void Kolvaren6AudioProcessorEditor::nullServiceHandles()
{
    traced(6);
    mixBackend.reset();
    pendingCommunity = 0;
    exportCancelRequested = false;
}

void Kolvaren6AudioProcessorEditor::buildUpdateChecker()
{
    traced(7);
    updateChecker = makeUpdateChecker();
}

void Kolvaren6AudioProcessorEditor::buildDropAffordance()
{
    traced(8);
    dropAffordance = std::make_unique<DropAffordance>();
    dropAffordance->setVisible(false);
}

void Kolvaren6AudioProcessorEditor::buildDropImportPool()
{
    traced(9);
    // JUCE 7's pool names its threads "Pool": the first job names the one thread
    // (every import job names it again). The thread starts while the rest of the
    // editor is built; the constructor's last step waits for its name.
    dropImportPool = std::make_unique<juce::ThreadPool>(1);
    struct NameJob final : juce::ThreadPoolJob {
        explicit NameJob(std::shared_ptr<juce::WaitableEvent> e) : juce::ThreadPoolJob("name"), named(std::move(e)) {}
        JobStatus runJob() override
        {
            platform::setCurrentThreadName(kDropImportThreadName);
            named->signal();
            return jobHasFinished;
        }
        std::shared_ptr<juce::WaitableEvent> named;
    };
    dropThreadNamed = std::make_shared<juce::WaitableEvent>(true);
    dropImportPool->addJob(new NameJob(dropThreadNamed), true);
}

void Kolvaren6AudioProcessorEditor::restoreLibraryPage()
{
    traced(10);
    const std::string remembered = links.rememberedLibraryPage ? links.rememberedLibraryPage() : std::string();
    const LibraryPageChoice choice = chooseLibraryPage(remembered, communityAvailability.load());
    viewState->setLibraryPage(choice.page);
    libraryModeText = viewState->libraryPageName;
    pendingCommunity = choice.pendingCommunity ? 1 : 0;
}

void Kolvaren6AudioProcessorEditor::setUpTheme()
{
    traced(11);
    auto& theme = ui::Theme::get();
    theme.setThemeIndex(0);
    theme.setColourSafe(viewState->getBool("ui.colorSafe", false));
}

void Kolvaren6AudioProcessorEditor::applyKnobMode()
{
    traced(12);
    ui::widgets::K6Knob::setKnobMode(ui::widgets::knobModeSetting(settingsStore.get()));
}

void Kolvaren6AudioProcessorEditor::readLibraryImportSettings()
{
    traced(13);
    lib::autoTrimOnImport.store(viewState->getBool("ui.library.autoTrimOnImport", true));
    const int start = settingsStore->getIntValue("ui.library.autoTrimStartDb", -60);
    const int end = settingsStore->getIntValue("ui.library.autoTrimEndDb", -90);
    lib::setAutoTrimThresholds(start, end);
}

void Kolvaren6AudioProcessorEditor::attachLookAndFeel()
{
    traced(14);
    setLookAndFeel(lookAndFeel.get());
    registrations.add([this] { setLookAndFeel(nullptr); });
}

void Kolvaren6AudioProcessorEditor::buildShell()
{
    traced(15);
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
    if (!links.pages.makeEdit)
        // Its strips wait for the mixer attach (step 20), which builds them once.
        pages.makeMix = [params = &parameters] {
            return std::unique_ptr<ui::shell::MixPage>(std::make_unique<ui::mix::MixConsolePage>(params, true));
        };
    if (!links.pages.makeEdit)
        pages.makeMidi = [params = &parameters] {
            return std::unique_ptr<ui::shell::MidiPage>(std::make_unique<ui::midiview::MidiView>(params));
        };
    if (!links.pages.makeEdit)
        pages.makeLibrary = [] {
            return std::unique_ptr<ui::shell::LibraryPage>(std::make_unique<ui::library::LibraryPageView>());
        };
    shell = std::make_unique<ui::shell::ShellEditor>(parameters, *viewState, pages);
    // The edit wiring's first two items: the shell's first hook (the panel hooks
    // come with the edit page wiring) and its parked-record store.
    editPageRoom = links.editPageRoom;
    if (editPageRoom == nullptr) {
        // Without a processor the records follow the parameters alone: nothing is parked.
        editPageRoom = std::make_shared<editorhooks::EditPageRoom>();
        editPageRoom->parameters = links.parameters;
    }
    shell->undoHost.parked = std::make_shared<editorhooks::Records>(editPageRoom);
    if (auto* flags = links.changeFlags)
        shell->undoHost.history.note = [flags] { flags->fetch_or(4u, std::memory_order_relaxed); };
    // The settings page reads and writes the process-wide auto-trim values read in step 13.
    shell->autoTrim.onImport = [] { return lib::autoTrimOnImport.load(); };
    shell->autoTrim.setOnImport = [](bool on) { lib::autoTrimOnImport.store(on); };
    shell->autoTrim.startDb = [] { return lib::autoTrimStartDb(); };
    shell->autoTrim.endDb = [] { return lib::autoTrimEndDb(); };
    shell->autoTrim.setThresholds = [](int start, int end) { lib::setAutoTrimThresholds(start, end); };
}

void Kolvaren6AudioProcessorEditor::layOutShell()
{
    traced(16);
    shell->setBounds(0, 0, ui::shell::kDesignWidth, ui::shell::kDesignHeight);
    addAndMakeVisible(*shell);
    shell->addChildComponent(*dropAffordance);
    dropAffordance->setBounds(shell->getLocalBounds());
}

void Kolvaren6AudioProcessorEditor::wireEditPage()
{
    traced(17);
    // The lane engine's ladder rules for the hit editor's panel writes.
    auto& rules = shell->workspace.editView->model().laneRules;
    rules.validLayerSlots = [](const std::array<std::uint8_t, 16>& list) { return detect::validLayerSlots(list); };
    rules.layerCurveOrder = [](const std::array<std::uint8_t, 4>& layers, std::uint16_t mask,
                               const std::array<std::uint8_t, 15>& cuts, const std::array<std::uint8_t, 16>& order) {
        return detect::layerCurveOrder(layers, mask, cuts, order);
    };
    auto* page = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get());
    if (page != nullptr) {
        page->attachShellServices(shell->viz, shell->undoHost);
        // The similar-hit scan judges records in the embedding space of the installed tables.
        page->view.similarPrototypes = map::installedHitClassifierPrototypes();
    }
    editorhooks::EditPageWiring wiring{*shell, page != nullptr ? &page->view : nullptr, viewedStripSet,
                                       links.processor != nullptr ? editPageRoom : nullptr, noteMapUndo,
                                       [this](const juce::String& title, const juce::String& text) {
                                           showEditorNotice(title, text, {});
                                       }};
    editorhooks::wireEditPageHooks(wiring);
    wireClassSlotHooks();
}

void Kolvaren6AudioProcessorEditor::wireSettingsPage()
{
    traced(18);
    shell->libraryLocations = [this] { return libraryLocationsView(); };
    shell->addLibraryLocation = [this] { addLibraryLocation(); };
    shell->removeLibraryLocation = [this](const juce::String& path) { removeLibraryLocation(path); };
    shell->relinkLibraryLocation = [this](const juce::String& path) { relinkLibraryLocation(path); };
    shell->checkForUpdates = [this] {
        if (updateChecker != nullptr)
            updateChecker->start();
    };
}

void Kolvaren6AudioProcessorEditor::startUpdateChecker()
{
    traced(19);
    if (updateChecker != nullptr)
        updateChecker->start();
    installUpdateHooks();
}

void attachMixBackend(ui::mix::MixView& view, ui::mix::MixBackend* backend)
{
    // Pointing the view at the backend clears its feed (every tap's generation one
    // on) and drops what the backend still had queued for it.
    view.setBackend(backend);
    view.syncHostedPlugin();
    view.rebuildStrips();
}

ui::mix::MixSession mixSessionOf(Kolvaren6AudioProcessor& p)
{
    EngineCore& core = p.engineRoom();
    ui::mix::MixSession session;
    session.parameters = &p.parameterRoom().parameters;
    session.engine = &core.renderEngine;
    session.prepared = [&core] { return core.prepared.load(std::memory_order_acquire); };
    session.sampleRate = [&core] { return core.publishedSessionRate.load(std::memory_order_relaxed); };
    session.irs = &p.sharedServices().reverbSlots;
    session.pluginHost = &p.sharedServices().pluginHost;
    session.araBound = [&p] { return p.hostAdapters().araBound; };
    return session;
}

void Kolvaren6AudioProcessorEditor::attachMixBackend()
{
    traced(20);
    // The session backend over the processor's render engine, IR slots and plug-in
    // host; a step of its IR undo refreshes the page.
    auto* view = shell->workspace.mixView->mixView();
    // The strips' meters tick with the shell's service: given before the attach below
    // builds the strips, their first build. On the way out they are not rebuilt: the
    // shell's service outlives its pages.
    if (auto* page = dynamic_cast<ui::mix::MixConsolePage*>(shell->workspace.mixView.get())) {
        page->setVizService(&shell->viz, false);
        page->releaseStrips();
        registrations.add([page] { page->setVizService(nullptr, false); });
    }
    if (kvProcessor != nullptr && view != nullptr) {
        mixBackend = std::make_unique<ui::mix::SessionMixBackend>(mixSessionOf(*kvProcessor));
        mixBackend->undoHost = &shell->undoHost;
        mixBackend->onIrChanged = [view](int) { view->model.changed(); };
    }
    if (view != nullptr) {
        kv6::attachMixBackend(*view, mixBackend.get());
        // A closing editor ends any stage preview, so the plug-in crossfade comes back.
        registrations.add([view, backend = mixBackend.get()] {
            if (backend != nullptr)
                backend->setPreview(-1, 0);
            view->releaseBackend();
        });
    }
}

void Kolvaren6AudioProcessorEditor::startPluginScan()
{
    traced(21);
    // The scan client reads the scan cache once; the host's callbacks and window follow
    // this editor until it closes.
    connectHosting();
    registrations.add([this] { disconnectHosting(); });
}

void Kolvaren6AudioProcessorEditor::wireHostedPluginControls()
{
    traced(22);
    // The mixer's "Load IR file" entry opens the editor's chooser; the view dies with
    // the shell, before the editor.
    if (auto* view = shell->workspace.mixView != nullptr ? shell->workspace.mixView->mixView() : nullptr)
        view->model.onLoadIrFile = [this](int lane) { chooseLaneIr(lane); };
    // The MIDI page's record, filled once and handed over.
    auto* midiPage = dynamic_cast<ui::midiview::MidiView*>(shell->workspace.midiView.get());
    if (kvProcessor != nullptr && midiPage != nullptr) {
        auto hooks = editorhooks::makeMidiViewHooks(*kvProcessor, &shell->undoHost, noteMapUndo);
        // The shell's own overlay show and dismiss.
        ui::shell::OverlayHost* overlays = &shell->overlayHost;
        hooks.showOverlay = [overlays](std::unique_ptr<juce::Component> overlay, int kind) {
            overlays->show(std::move(overlay), kind);
        };
        hooks.dismissOverlay = [overlays] { overlays->dismiss(); };
        // The INPUT card's parameter edits are steps of the shell's history.
        midiPage->paramUndo.host = &shell->undoHost;
        // The trigger-range card ticks from the shell's feed, which outlives its overlays.
        midiPage->vizService = &shell->viz;
        midiPage->setHooks(std::move(hooks));
    }
    // A note-map step undone or redone shows at once on the MIDI page's cards.
    if (noteMapUndo != nullptr) {
        juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
        noteMapUndo->refresh = [self] {
            if (self == nullptr || self->shell == nullptr)
                return;
            if (auto* page = dynamic_cast<ui::midiview::MidiView*>(self->shell->workspace.midiView.get()))
                page->syncFromModel();
        };
    }
}

void Kolvaren6AudioProcessorEditor::startLibraryServices()
{
    traced(23);
    // The processor's hub and runner; without a processor the process-wide runner
    // alone, and no hub.
    std::shared_ptr<core::LibraryIndexHub> hub;
    std::shared_ptr<core::ImportRunner> runner;
    if (kvProcessor != nullptr) {
        hub = kvProcessor->sharedServices().libraryHub;
        runner = kvProcessor->sharedServices().importRunner;
    }
    if (runner == nullptr)
        runner = core::acquireImportRunner();
    if (hub != nullptr) {
        hubAttachment = std::make_unique<core::HubAttachment>(hub);
        library.links.hub = hub;
    }
    // The hub publishes only what lies under its locations: without them every list
    // and browser of the library stays empty. The stored record is mended first.
    checkLibraryLocationsAtStart();
    startStoreAndCommunityHosts();
    importLink = std::make_unique<core::ImportRunnerLink>(std::move(runner), std::move(hub));
    startScoringWorkers();
}

void Kolvaren6AudioProcessorEditor::buildLibraryFeeds()
{
    traced(24);
    // One builder ("kv6-t39") for every feed; its results come back on the message thread.
    if (library.feedBuilder == nullptr)
        library.feedBuilder = std::make_shared<ui::library::LibraryFeedBuilder>(
            [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); });
    // The library page's main feed logs its row counts (1795 once, then 1793 on a change).
    library.pageListFeed = std::make_unique<ui::library::LibrarySessionFeed>(library.feedSources(true, true));
    library.pageListFeed->builder = library.feedBuilder;
    library.pageListFeed->onApplied = [this](ui::library::LibraryViewModel& m) {
        library.logFeedRows(m);
        // The feed's lists hold no store rows: they are put back.
        if (ui::store::mergeStoreRows(m))
            m.refreshRanked();
    };
    // The second feeds read the editor's map snapshot and the maps' scoring, no lanes.
    library.pageMapFeed = std::make_unique<ui::library::LibrarySessionFeed>(library.feedSources(false, true));
    library.pageMapFeed->builder = library.feedBuilder;
    library.sampleMapFeed = std::make_unique<ui::library::LibrarySessionFeed>(library.feedSources(false, false));
    library.sampleMapFeed->builder = library.feedBuilder;
    if (library.links.pageMapModel != nullptr)
        library.pageMapFeed->rebuild(*library.links.pageMapModel);
    if (library.links.sampleMapModel != nullptr)
        library.sampleMapFeed->rebuild(*library.links.sampleMapModel);
    for (ui::library::MapPane* map : {library.links.pageMap, library.links.sampleMap})
        if (map != nullptr)
            map->syncCommunityControls();
}

void Kolvaren6AudioProcessorEditor::wireCommunity()
{
    traced(26);
    liveNotes = std::make_unique<ui::community::LiveNotes>();
    if (auto* page = libraryPageView()) {
        auto card = std::make_unique<ui::community::LiveNoteCard>();
        auto* shown = card.get();
        page->setLiveNote(std::move(card), [shown] { return shown->note.shown; });
    }
    wireCommunityHooks();
    wireCommunityPane();
    if (links.communityHost == nullptr || shell == nullptr)
        return;
    ui::community::ShareService::Env env;
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    // A shared kit's page and My Shares open on the library's Community page.
    env.showSharedKit = [self](const std::string& id) {
        if (self != nullptr)
            self->showCommunityPage([id](ui::community::CommunityPane& pane) {
                pane.model.openDetail(id);
                pane.afterBrowseClick();
            });
    };
    env.showMyShares = [self] {
        if (self != nullptr)
            self->showCommunityPage([](ui::community::CommunityPane& pane) { pane.openMyShares(); });
    };
    env.host = [self]() -> core::store::community::CommunityHost* {
        return self != nullptr ? self->links.communityHost : nullptr;
    };
    env.layer = &shell->shareLayer;
    // The session's articulation id; 0 plays the kit's default sample.
    env.previewKitSample = [self](const std::string& path, unsigned articulation) {
        if (self != nullptr && self->links.auditionPlayer != nullptr)
            (void) self->links.auditionPlayer->play(path, articulation == 0 ? -1 : static_cast<int>(articulation));
    };
    // Terms the editor's settings already hold are not asked again.
    env.askTerms = [self](std::function<void()> then) {
        if (self == nullptr || self->shell == nullptr)
            return;
        if (self->communityTermsAgreed()) {
            if (then)
                then();
        } else {
            self->shell->askCommunityTerms(std::move(then));
        }
    };
    env.openSignIn = [self] {
        juce::MessageManager::callAsync([self] {
            if (self != nullptr)
                self->showCommunitySignIn();
        });
    };
    env.auditionFile = [self](const std::string& path) {
        if (self != nullptr)
            (void) self->library.previewAudioFile(path);
    };
    // The index's record of a file, by its path as given or made absolute.
    env.findIndexRecord = [self](const std::string& path) -> std::optional<lib::IndexRecord> {
        if (self == nullptr || self->library.links.hub == nullptr)
            return std::nullopt;
        const lib::IndexSnapshot snapshot = self->library.links.hub->latestSnapshot();
        if (snapshot.records == nullptr)
            return std::nullopt;
        const std::string absolute = core::pathAbsolute(path);
        for (const lib::IndexRecord& record : *snapshot.records)
            if (record.path == path || record.path == absolute)
                return record;
        return std::nullopt;
    };
    env.currentLaneZem = [self] {
        return self != nullptr ? self->currentLaneZem() : std::pair<std::string, std::string>{};
    };
    env.openZemEditorOn = [self](const std::string& path, std::vector<std::uint64_t> ids, bool loadFirst) {
        if (self != nullptr)
            self->openZemEditorOn(path, std::move(ids), loadFirst);
    };
    env.chooseKitFile = [self](const std::string& title, std::function<void(const std::string&)> done) {
        if (self == nullptr)
            return;
        self->chooserLauncher().launch(juce::String::fromUTF8(title.c_str()), ui::library::userZemFolder(), "*.zem",
                                       ui::shell::kOpenFileFlags, [done = std::move(done)](const juce::File& file) {
                                           done(file.getFullPathName().toStdString());
                                       });
    };
    // The share pill shows on the library page until the community pane is its own.
    env.relayoutCommunity = [self] {
        if (self != nullptr)
            if (auto* page = self->libraryPageView()) {
                page->resized();
                if (auto* pane = self->communityPane())
                    pane->resized();
            }
    };
    // The new service is built before the one it replaces goes.
    auto service = std::make_unique<ui::community::ShareService>(std::move(env));
    shareService = std::move(service);
}

void Kolvaren6AudioProcessorEditor::wireLibraryIndexHooks()
{
    traced(28);
    // The library page's main model loads its rows, a kit or recording dropped onto a
    // lane among them, through the list load (the unsaved-load gate first). A page
    // without models of its own gets the editor's.
    if (auto& page = shell->workspace.libraryView; page != nullptr) {
        if (page->models[0] == nullptr) {
            library.ownedPageListModel = std::make_unique<ui::library::LibraryViewModel>();
            page->models[0] = library.ownedPageListModel.get();
        }
        library.links.pageListModel = dynamic_cast<ui::library::LibraryViewModel*>(page->models[0]);
        if (library.links.pageListModel != nullptr)
            library.installModelHooks(*library.links.pageListModel);
        // The browse map's model: the library as the browse scoring places it, no lanes.
        if (page->models[1] == nullptr) {
            library.ownedPageMapModel = std::make_unique<ui::library::LibraryViewModel>();
            page->models[1] = library.ownedPageMapModel.get();
        }
        library.links.pageMapModel = dynamic_cast<ui::library::LibraryViewModel*>(page->models[1]);
        if (ui::library::LibraryViewModel* m = library.links.pageMapModel; m != nullptr) {
            library.installModelHooks(*m);
            m->previewRow = [this](std::int32_t, const ui::library::ZemEntry& row, std::int32_t mode) {
                library.onPreviewRow(row, mode);
            };
        }
    }
    // The page's ranked list lists, selects and loads through the library's model; its
    // browse map draws the map model.
    if (auto* view = libraryPageView(); view != nullptr && library.links.pageListModel != nullptr)
        view->attachLibrary(library.links.pageListModel);
    if (auto* view = libraryPageView(); view != nullptr && library.links.pageMapModel != nullptr) {
        view->attachMapModel(library.links.pageMapModel);
        if (library.pageMapFeed != nullptr)
            library.pageMapFeed->rebuild(*library.links.pageMapModel);
    }
    // The gate every user load goes through: without its hooks a lane's unsaved edits
    // were loaded over without a question.
    wireUnsavedLoadGate();
    wireIndexPublished();
    // The page's browser; the sample pane's is wired with its panes (wireSamplePane).
    if (auto* view = libraryPageView())
        wireFileBrowserPane(view->fileBrowser, view->mainModel);
    // The bring-up: where the library is (an old single-folder setting, a location on
    // disk), the main lists ranked once and the page in line.
    const bool oldPath = settingsStore != nullptr && settingsStore->getValue("ui.library.path").isNotEmpty();
    const std::vector<std::string> folders = libraryFolderList();
    const bool found = std::any_of(folders.begin(), folders.end(), [](const std::string& f) {
        return juce::File(juce::String::fromUTF8(f.c_str())).isDirectory();
    });
    diag::dlog(0x0702, diag::EventValues{}.add(oldPath ? 1 : 0).add(found ? 1 : 0), "");
    // Which of the hosts we know runs us, once per processor (an ARA instance is told
    // by its document).
    if (kvProcessor != nullptr && !kvProcessor->hostAdapters().araBound && !kvProcessor->hostAdapters().hostDiagnosticLogged) {
        auto& host = kvProcessor->hostAdapters();
        const auto appVersion = host.reaperFunctions.getAppVersion.load();
        if (const auto note = kv6::editor::EditorLibrary::hostNote(kv6::host::currentHostIdentity().description,
                                                              appVersion != nullptr ? appVersion() : nullptr)) {
            host.hostDiagnosticLogged = true;
            diag::dlog(0x0420, diag::EventValues{}.add(note->version), note->text.toRawUTF8());
        }
    }
    library.rebuildListFeeds();
    if (auto* view = libraryPageView())
        view->refresh();
    // The bring-up's scans of the locations run now, so a first start finds the kits
    // already in them (a recent scan is not repeated). The second (map) models have no
    // list of their own on these pages, so they get no hooks. The browsers' refreshes
    // follow once the sample pane has its panes (wireLateEditHooks).
    if (hubAttachment != nullptr && hubAttachment->hub != nullptr)
        for (const std::string& folder : folders)
            hubAttachment->hub->core->requestScan(folder, true);
}

void Kolvaren6AudioProcessorEditor::wireLibraryBrowsers()
{
    // What the library's refreshes reach: both folder browsers (their lists and the
    // locations they offer), the locations themselves, and the sample pane's panes.
    auto* page = libraryPageView();
    auto* parts = samplePaneParts();
    library.links.libraryPage = page;
    library.links.pageBrowser = page != nullptr ? &page->fileBrowser : nullptr;
    library.links.sampleBrowser = parts != nullptr ? &parts->fileBrowser : nullptr;
    // The folders the hub indexes, as the sample pane lists them.
    if (!library.links.libraryFolders)
        library.links.libraryFolders = [this] {
            std::vector<std::string> out;
            if (const auto hub = library.links.hub; hub != nullptr)
                for (const auto& status : hub->core->handoff->folderStatus())
                    out.push_back(status.path);
            return out;
        };
    if (!library.links.locationLabels)
        library.links.locationLabels = [](const std::vector<std::string>& folders) {
            return ui::library::folderLabels(folders);
        };
    library.links.syncLibraryPanes = [this] { syncLibraryPanes(); };
    // A folder to return to: the page's browser shows it (not remembered).
    library.links.restoreBrowsePath = [this](const std::string& path) {
        if (auto* view = libraryPageView())
            view->browseFolder(juce::File(juce::String::fromUTF8(path.c_str())), false);
    };
    // The bring-up: the page's browser back at the folder the page holds.
    if (page != nullptr && page->browsePath.isNotEmpty() && page->fileBrowser.openFolder)
        page->fileBrowser.openFolder(page->browsePath);
}

void Kolvaren6AudioProcessorEditor::wireIndexPublished()
{
    // This editor's own hub client is told of each publication on the message thread
    // with the hub's locks released; a closed editor's client is gone with it.
    if (hubAttachment == nullptr || hubAttachment->client == nullptr)
        return;
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    const std::lock_guard<std::mutex> lock(hubAttachment->client->mutex);
    hubAttachment->client->callback = [weak](const lib::IndexSnapshot& snapshot) {
        if (auto* self = weak.get())
            self->indexPublished(snapshot);
    };
}

void Kolvaren6AudioProcessorEditor::indexPublished(const lib::IndexSnapshot& snapshot)
{
    if (shell == nullptr)
        return;
    library.onIndexChanged(snapshot);  // the page's browser list among them
    syncSamplePaneIndex();
    if (auto* page = dynamic_cast<ui::shell::SettingsPage*>(shell->settingsPage.getComponent()))
        page->refreshLocations();
}

void Kolvaren6AudioProcessorEditor::wireFileBrowserPane(ui::library::FileBrowserPane& pane, ui::edit::IndexListModel& model)
{
    // Favourites through the editor's hub (none without one), Edit ZEM into the list's
    // lane, deleted files out of the index.
    pane.listFavorites = [this] { return library.listFavourites(); };
    pane.countFavorites = [this](const std::vector<juce::File>& files) {
        return static_cast<std::size_t>(std::max(library.countFavourites(files), 0));
    };
    pane.onEditZem = makeEditKitAction(model);
    pane.openFolder = [this](const juce::String& folder) { library.onFolderChanged(folder); };
    pane.onAddFavorites = [this, &pane](const std::vector<juce::File>& files) {
        library.applyFavourites(files, true);
        pane.refreshList();
    };
    pane.onRemoveFavorites = [this, &pane](const std::vector<juce::File>& files) {
        library.applyFavourites(files, false);
        pane.refreshList();
    };
    pane.onFilesTrashed = [this](const std::vector<juce::File>& files) { filesRemoved(files); };
}

std::function<void(const juce::File&)> Kolvaren6AudioProcessorEditor::makeEditKitAction(ui::edit::IndexListModel& model)
{
    // The lane is the list's when the action runs; a failed load opens no editor.
    return [this, m = &model](const juce::File& file) {
        const int lane = std::clamp(m->lane, 0, 5);
        const std::string path = file.getFullPathName().toStdString();
        loadGate.request(lane, [this, lane, path] {
            performUserLoad(lane, path, std::nullopt, [this] {
                if (shell != nullptr)
                    (void) shell->openZemEditor();
            }, nullptr, std::nullopt);
        });
    };
}

void Kolvaren6AudioProcessorEditor::filesRemoved(const std::vector<juce::File>& files)
{
    for (ui::library::FileBrowserPane* browser : {library.links.pageBrowser, library.links.sampleBrowser})
        if (browser != nullptr)
            browser->refreshList();
    if (hubAttachment == nullptr || hubAttachment->hub == nullptr)
        return;
    for (const juce::File& file : files)
        hubAttachment->hub->core->requestReindex(file.getFullPathName().toStdString());
}

void Kolvaren6AudioProcessorEditor::wireFileAndStandaloneHooks()
{
    traced(29);
    // Rows 1-7: the ranked lists' removed-files hooks, pane numbers and trace sinks,
    // the import and stop-import hooks, the shell's trace sink: library wiring.
    auto* page = libraryPageView();
    auto* parts = samplePaneParts();
    const auto removed = [this](const std::vector<juce::File>& files) { filesRemoved(files); };
    const auto trace = [](const juce::String& line) { diag::appendLine(line.toStdString()); };
    traced(kLateRow + 1);
    if (page != nullptr)
        page->rankedPane.onFilesTrashed = removed;
    traced(kLateRow + 2);
    if (parts != nullptr)
        parts->rankedList.onFilesTrashed = removed;
    traced(kLateRow + 3);
    if (parts != nullptr) {
        parts->rankedList.traceId = 0;
        parts->rankedList.onTrace = trace;
    }
    traced(kLateRow + 4);
    if (page != nullptr) {
        page->rankedPane.traceId = 1;
        page->rankedPane.onTrace = trace;
        // "Edit ZEM" loads into the lane the page follows, then opens the kit editor.
        page->rankedPane.onEditZem = makeEditKitAction(page->mainModel);
        page->rankedPane.onShareZem = makeShareKitAction();
    }
    // The import chooser is installed with the page (wireLibraryPage); the import
    // banner's STOP asks the runner to stop after its current zem.
    traced(kLateRow + 5);
    traced(kLateRow + 6);
    if (page != nullptr)
        page->onStopImport = [this] { stopLibraryImport(); };
    // The shell's own lines (the re-detect prompt and outcome, the kit editor's opening).
    traced(kLateRow + 7);
    if (shell != nullptr)
        shell->logLine = trace;
    if (!standaloneApp())
        return;
    traced(kLateRow + 8);
    shell->titleBar.armFileChrome(true);
    traced(kLateRow + 9);
    installFileChromeHooks();
    traced(kLateRow + 10);
    installStandaloneSeek();
}

void Kolvaren6AudioProcessorEditor::syncStandaloneProgressOnce()
{
    traced(30);
    if (!standaloneApp())
        return;
    traced(kLateRow + 11);
    syncStandaloneProgressBox();
}

void Kolvaren6AudioProcessorEditor::wireKitAndEngineHooks()
{
    traced(31);
    traced(kLateRow + 12);
    if (auto* slot = links.laneKitChanged) {
        *slot = LaneKitHook{juce::WeakReference<Kolvaren6AudioProcessorEditor>(this), this};
        registrations.add([this, slot] {
            // Another editor's hook stays.
            const auto* hook = slot->target<LaneKitHook>();
            if (hook != nullptr && hook->owner == this)
                *slot = nullptr;
        });
    }
    // The user's kit loads: the chooser behind the edit page's zem card and the
    // library rows.
    wireUserKitLoads();
    traced(kLateRow + 13);
    installZemEditDeps();
    traced(kLateRow + 14);
    installSynthEditor();
    traced(kLateRow + 15);
    auto& parameters = shell->parameters;
    shell->readEngineSettings = [&parameters] { return settings::readGlobalSettings(parameters); };
    shell->applyEngineSettings = [this, &parameters](const settings::EngineSettings& s) {
        if (kvProcessor != nullptr)
            applyEngineSettings(*kvProcessor, s);
        else
            writeEngineSettings(parameters, s);
    };
    shell->duckingReceiving = [this] { return kvProcessor != nullptr && kvProcessor->duckingReceiving(); };
    traced(kLateRow + 16);
    shell->pendingFlagQuery = [this] { return kvProcessor != nullptr && (kvProcessor->pendingFlag & 1u) != 0; };
}

void Kolvaren6AudioProcessorEditor::setUpWindow()
{
    traced(32);
    traced(kLateRow + 17);
    {
        // Setting the limits constrains the editor's size at once: its own, not stored.
        const juce::ScopedValueSetter<bool> guard(suppressSizeSave, true);
        setResizable(true, false);
        if (auto* c = getConstrainer())
            c->setFixedAspectRatio(static_cast<double>(ui::shell::kDesignWidth) / ui::shell::kDesignHeight);
        setResizeLimits(editor::kMinWidth, editor::heightForWidth(editor::kMinWidth), editor::kMaxWidth,
                        editor::heightForWidth(editor::kMaxWidth));
    }
    restoreWindowSize();
}

void Kolvaren6AudioProcessorEditor::wireLateEditHooks()
{
    traced(33);
    // The shell and its pages die before the editor: the hooks hold it plainly.
    ui::shell::EditPage& page = *shell->workspace.editView;
    auto* adapter = dynamic_cast<EditPageAdapter*>(&page);
    ui::edit::EditView* view = adapter != nullptr ? &adapter->view : nullptr;
    for (int row = 18; row <= 31; ++row) {
        if (row == 22 && !standaloneApp())
            continue;
        traced(kLateRow + row);
        switch (row) {
        case 18:
            page.analysisSettled = [this] {
                return links.araDocument && links.araDocument() && links.spansSettled && links.spansSettled();
            };
            page.workerStatusCode = [this] {
                const auto words = links.workerStatus ? links.workerStatus() : std::pair<std::uint64_t, std::uint64_t>{};
                return editor::workerStatusCode(words.first, words.second);
            };
            break;
        case 19:
            shell->kitModeQuery = [this] {
                return links.workerStatus && editor::kitModeWorkerReady(kitMode(), links.workerStatus().first);
            };
            break;
        case 20:
            syncEditViewMode(*shell);
            break;
        case 21:
            page.araBound = [this] { return links.araDocument && links.araDocument(); };
            break;
        case 22:
            page.standaloneCaptureState = [this] { return editor::captureStateOf(workflowStatus()); };
            break;
        case 23:
            page.logLine = [](const juce::String& line) { diag::appendLine(line.toStdString()); };
            break;
        case 24:
            if (view != nullptr)
                // A kit dropped onto a slot row of the lane card goes to that class slot.
                view->onZemDroppedOnSlot = [this](int lane, int classIndex, const std::string& path, int art) {
                    pickRowZem(lane, classIndex, path, art);
                };
            break;
        case 25:
            page.drumTypeOf = [this](const std::string& path) {
                if (shell == nullptr)
                    return 5;
                return core::itemDrumType(
                    dynamic_cast<const ui::library::LibraryViewModel*>(shell->workspace.editView->paneModels[0]), path);
            };
            break;
        case 26:
            if (view != nullptr)
                view->onZemDroppedOnLane = [this](int lane, const ui::library::logic::ZemDrag& drag) {
                    // Onto the lane card or an overview row, as the library list's row
                    // would load; a drag recalls no favourite's settings.
                    loadListRow(lane, editor::kitDragEntry(drag), false);
                };
            break;
        case 27:
            if (view != nullptr)
                view->auditionGate = [this] { return editor::previewHitsEnabled(settingsStore.get()); };
            break;
        case 28:
            if (view != nullptr)
                view->auditionHook = [this](const ui::edit::EditBackend::HitAuditionFacts& facts) {
                    auditionTrackHit(facts);
                };
            break;
        case 29:
            if (view != nullptr)
                view->uiLogHook = [](const std::string& line) {
                    diag::appendLine(juce::String::fromUTF8(line.c_str()).toStdString());
                };
            break;
        case 30:
            // The shell polls at once after a mode change.
            shell->pollNow = [this] { timerCallback(); };
            break;
        case 31:
            // ... and, after a mode change, lets the processor's workflow and input mode
            // follow before the progress box is brought in line.
            shell->refreshStandalone = [this] {
                if (links.pollStandalone)
                    links.pollStandalone();
                syncStandaloneProgressBox();
            };
            break;
        default:
            break;
        }
    }
    if (view != nullptr) {
        // The page's switches (the card's speed row, the sample map) live in the app's settings.
        view->setSettings(settingsStore.get());
        view->openKitEditorHook = [this] { shell->openZemEditor(); };
    }
    wireSamplePane();
    wireLibraryPage();
    wireLibraryBrowsers();
    syncLibraryPanes();
    araSeekRequest = [this](long long position) { seekHost(position); };
    araCycleRequest = [this](long long start, long long end, bool enable) { setHostCycle(start, end, enable); };
}

void Kolvaren6AudioProcessorEditor::showDuplicateInstallNotice()
{
    traced(34);
    if (!links.installedCopies)
        return;
    const auto built = duplicateInstallNotice(links.installedCopies());
    if (!built)
        return;
    std::uint8_t expected = 0;
    if (!duplicateNoticeShown.compare_exchange_strong(expected, 1))
        return;
    showEditorNotice(built->title, built->text, juce::StringPairArray(false));
}

void Kolvaren6AudioProcessorEditor::recordForegroundState()
{
    traced(35);
    foregroundNow = foregroundBefore = juce::Process::isForegroundProcess();
    foregroundCheckedMs = juce::Time::getMillisecondCounterHiRes();
}

void Kolvaren6AudioProcessorEditor::startPoll()
{
    traced(36);
    // A bare frame (no processor rooms to poll) neither starts its timer nor polls.
    if (links.workerStatus)
        startTimer(250);
}

void Kolvaren6AudioProcessorEditor::runFirstPoll()
{
    traced(37);
    if (links.workerStatus)
        timerCallback();
}

void Kolvaren6AudioProcessorEditor::returnFromConstruction()
{
    traced(38);
    // The window opens on the page it was left on, every page wired and polled once.
    if (shell != nullptr)
        shell->restoreStoredView();
    // The drop-import thread shows its name from here on (a stuck system gives up).
    if (dropThreadNamed != nullptr)
        dropThreadNamed->wait(2000);
}

void Kolvaren6AudioProcessorEditor::tornDown(const char* stage)
{
    if (links.teardownTrace)
        links.teardownTrace(stage);
}

Kolvaren6AudioProcessorEditor::~Kolvaren6AudioProcessorEditor()
{
    stopTimer();
    tornDown("timer stopped");
    if (links.releaseHostedEditor)
        links.releaseHostedEditor();
    if (shell != nullptr) {
        shell->pollNow = nullptr;
        shell->refreshStandalone = nullptr;
    }
    if (favouritesDirty && links.saveFavourites) {
        favouritesDirty = false;
        links.saveFavourites();
        tornDown("favourites written");
    }
    if (links.clearEditorOpen)
        links.clearEditorOpen();
    // The next editor opens on the library page's mode.
    juce::String mode = viewState != nullptr ? viewState->libraryPageName : libraryModeText;
    if (shell != nullptr) {
        const juce::String page = shell->workspace.libraryView->pageName();
        if (page == "community" || page == "browser" || page == "map")
            mode = page;
    }
    if (links.keepLibraryMode)
        links.keepLibraryMode(mode);
    tornDown("library page kept");
    // Before the shell: the service's sheet lives in the shell's share layer.
    shareService.reset();
    // A probe of this editor still in flight is handed back for another editor to make.
    ui::community::releaseAvailabilityProbe(communityAvailability, communityProbing);
    ui::community::UpdateCheck::shared().release(updateRequest, communityAvailability);
    // The identity given here is wiped with the editor: it is never kept anywhere else.
    if (communitySignedInHere && links.communityHost != nullptr)
        links.communityHost->backend.setIdentity({});
    library.links.community = nullptr;
    // The page's community hooks and the map's toggle go before the shell; the community
    // host itself stops with the store side it speaks through.
    stopMapCommunity();
    stopStoreSide();
    if (shell != nullptr) {
        if (notice != nullptr)
            shell->removeChildComponent(notice.get());
        if (dropAffordance != nullptr)
            shell->removeChildComponent(dropAffordance.get());
    }
    notice.reset();
    // The shell leaves the editor before the look-and-feel goes back to none: the reset
    // then restyles the editor alone, not every control of pages about to be destroyed.
    if (shell != nullptr)
        removeChildComponent(shell.get());
    tornDown("children removed");
    // The callbacks on the processor, the mixer's backend and the look-and-feel go
    // back before anything they point at dies.
    registrations.releaseAll();
    tornDown("registrations released");
    if (dropImportPool != nullptr)
        endPoolThread(*dropImportPool);
    dropImportPool.reset();
    tornDown("drop-import pool");
    dropAffordance.reset();
    tornDown("drop affordance");
    updateChecker.reset();
    tornDown("update checker");
    library.links.libraryPage = nullptr;
    shell.reset();
    tornDown("shell");
    mixBackend.reset();
    tornDown("service handles");
    lookAndFeel.reset();
    tornDown("look-and-feel");
    viewState.reset();
    tornDown("view state");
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
        links.telemetry->reportErrorDialog(title, text, details);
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
    viewState->setValue("ui.scale", editor::uiScalePercent(w));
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
    diag::dlog(0x0740, diag::EventValues{}
                           .add(total.getWidth())
                           .add(total.getHeight())
                           .add(user.getWidth())
                           .add(user.getHeight())
                           .add(windowPrefs.hasSavedWidth ? windowPrefs.savedWidth : -1)
                           .add(settingsStore->getIntValue("ui.window.deliberate", 0))
                           .add(windowPrefs.deliberate ? 1 : 0)
                           .add(width)
                           .add(editor::uiScalePercent(width))
                           .add(reason)
                           .add(fitted));
}

namespace {

// Rooms and size hints past this on a side are refused: X11 draws in 16-bit
// coordinates and a JUCE image counts its bytes in an int, so a window near
// 32,768 px a side, or of 2 GB of pixels, cannot be painted. No display is
// that large.
constexpr int kMaxRoomSide = 16384;

}  // namespace

void Kolvaren6AudioProcessorEditor::setHostRoom(std::pair<int, int> size, bool active)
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

void Kolvaren6AudioProcessorEditor::setSizeHint(std::pair<int, int> size, bool active)
{
    fitSize = size;
    fitActive = active;
    if (shell != nullptr && shell->fitSizing != active)
        shell->applyFitSizing(active);
    const auto [w, h] = size;
    if (!active || w <= 0 || h <= 0 || w > kMaxRoomSide || h > kMaxRoomSide)
        return;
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
            for (int l = 0; l < 6; ++l) {
                const auto& kit = road->laneKit(l);
                facts.laneKitPath[static_cast<std::size_t>(l)] = kit.hasPath ? kit.path : "";
                if (kit.unsavedEdits != 0)
                    facts.laneUnsaved[static_cast<std::size_t>(l)] = true;
            }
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
        if (auto* road = p->kitLoadRoad(); road != nullptr && lane >= 0 && lane <= 5)
            road->laneKit(lane).unsavedEdits = 0;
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
    links.loadZemAsync = [p](int lane, const std::string& path, int articulation,
                             std::shared_ptr<const core::favorites::LaneSettings> settings,
                             std::function<void(state::ZemLoadOutcome)> done) {
        if (auto* road = p->kitLoadRoad()) {
            road->loadZemAsync(lane, path, state::ZemLoadOrigin::User, std::move(done), articulation, std::move(settings));
            return;
        }
        state::ZemLoadOutcome none;
        none.message = "load: the processor has no kit loads";
        if (done)
            done(std::move(none));
    };
    links.laneLoadGeneration = [p](int lane) -> std::uint32_t {
        auto* road = p->kitLoadRoad();
        return road != nullptr && lane >= 0 && lane <= 5 ? road->loadState(lane).loadGeneration.load() : 0u;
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
        links.processor = kv;
        links.parameters = &kv->parameterRoom().parameters;
        links.rememberedLibraryPage = [kv] { return kv->editorRoom().rememberedLibraryPage; };
        links.keepLibraryMode = [kv](const juce::String& page) {
            kv->editorRoom().rememberedLibraryPage = page.toStdString();
        };
        links.laneKitChanged = &kv->editorRoom().onLaneKitChanged;
        links.installedCopies = []() -> const core::InstalledCopies& { return core::installedCopies(); };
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
        links.spansSettled = [kv] { return map::allSpansSettled(kv->sharedServices().trackMap.spanSets[0]); };
        links.previewClip = [kv](const std::string& path, int uid) -> std::optional<editor::PreviewClip> {
            auto clip = kv->sharedServices().previewPlayer.kitSampleClip(path, uid);
            if (clip == nullptr)
                return std::nullopt;
            editor::PreviewClip out;
            out.samples = clip->samples;
            out.channels = static_cast<unsigned>(clip->channels);
            out.rate = static_cast<unsigned>(clip->rate);
            return out;
        };
        links.previewRate = [kv] { return kv->sharedServices().previewPlayer.rate(); };
        links.auditionPlayer = &kv->sharedServices().previewPlayer;
        links.pollStandalone = [kv] {
            // The workflow first (in Kit mode it starts the kit pass), then the input mode
            // under the callback lock, never waiting for the audio side.
            kv->pollStandaloneWorkflow();
            const juce::ScopedTryLock lock(kv->getCallbackLock());
            if (lock.isLocked())
                kv->preparationRoom().pollInputMode();
        };
        wireKitLinks(*kv, links);
        wireStandaloneLinks(*kv, links);
        links.editPageRoom = editorhooks::makeEditPageRoom(*kv);
    }
    links.standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    return new Kolvaren6AudioProcessorEditor(processor, std::move(links));
}

}  // namespace kv6
