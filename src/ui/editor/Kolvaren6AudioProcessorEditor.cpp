#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/GlobalSettings.h"
#include "runtime/DiagLog.h"
#include "runtime/Pending.h"
#include "library/LibraryServices.h"
#include "services/telemetry/TelemetryService6.h"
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
    settingsStore = std::move(links.settings);
    if (settingsStore == nullptr)
        settingsStore = settings::openSettings();
    viewState = std::make_unique<ui::shell::ViewState>(settingsStore.get());
    // Without the processor's parameters the frame still shows, following nothing.
    if (links.parameters == nullptr)
        ownParameters = std::make_unique<juce::AudioProcessorValueTreeState>(processor, nullptr);
    auto& parameters = links.parameters != nullptr ? *links.parameters : *ownParameters;
    const ui::shell::PageFactory pages = links.pages.makeEdit ? links.pages : ui::shell::standInPages();
    shell = std::make_unique<ui::shell::ShellEditor>(parameters, *viewState, pages);
    addAndMakeVisible(*shell);
    shell->undoHost.parked = std::make_unique<EditorParkedRecords>(links.parameters);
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
    setResizable(true, false);
    setResizeLimits(1110, 690, 2220, 1380);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio(static_cast<double>(ui::shell::kDesignWidth) / ui::shell::kDesignHeight);
    setSize(ui::shell::kDesignWidth, ui::shell::kDesignHeight);
    if (links.workerStatus)
        startTimer(250);
}

Kolvaren6AudioProcessorEditor::~Kolvaren6AudioProcessorEditor()
{
    stopTimer();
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

void Kolvaren6AudioProcessorEditor::pollKitModeNotice()
{
    if (shell == nullptr || !links.workerStatus)
        return;
    namespace bit = prepare::statusbit;
    const auto [a, b] = links.workerStatus();
    const auto has = [](std::uint64_t word, std::uint64_t mask) { return (word & mask) != 0; };
    // Kit mode with a worker, and not the standalone application idling without a file.
    const bool kitWithWorker = has(a, bit::worker) && has(a, bit::kitMode) && !has(a, bit::standaloneIdle);
    const bool usable = kitWithWorker && !has(a, bit::failed);
    auto& s = *shell;
    if (has(a, bit::running))
        s.kitPreparing = usable && !has(b, bit::kitActive)
                         && (!has(a, 1ull << bit::routingShift) || !has(b, bit::renderReady));
    else
        s.kitPreparing = usable && has(a, bit::starting);
    s.syncKitModeNotice();
    s.kitOverloaded = usable && has(a, bit::running) && has(b, bit::kitActive);
    s.syncKitModeNotice();
    // A worker that cannot run in Kit mode: no separation model is installed.
    s.kitModelMissing = kitWithWorker && has(a, bit::failed);
    s.syncKitModeNotice();
    if (s.kitOverloaded && !overloadNoticeShown)
        diag::dlog(0x0760, diag::EventValues{}.add(7).add(0));
    overloadNoticeShown = s.kitOverloaded;
}

void Kolvaren6AudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(ui::Theme::get().colour(ui::bgDeep)); }

void Kolvaren6AudioProcessorEditor::resized()
{
    if (shell == nullptr)
        return;
    const float scale = static_cast<float>(getWidth()) / static_cast<float>(ui::shell::kDesignWidth);
    shell->setTransform(juce::AffineTransform::scale(scale));
}

}  // namespace kv6

namespace kv6 {

juce::AudioProcessorEditor* createKolvarenEditor(juce::AudioProcessor& processor)
{
    EditorLinks links;
    if (auto* kv = dynamic_cast<Kolvaren6AudioProcessor*>(&processor)) {
        links.parameters = &kv->parameterRoom().parameters;
        links.telemetry = kv->sharedServices().telemetry;
        links.changeFlags = &kv->hostAdapters().changeFlags;
        links.workerStatus = [kv] { return kv->workerStatusWord(); };
    }
    links.standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    return new Kolvaren6AudioProcessorEditor(processor, std::move(links));
}

}  // namespace kv6
