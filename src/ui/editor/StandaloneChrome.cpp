// The standalone application's title bar: its load and export choosers, the
// notices that tell what came of them, and the transport over the loaded file's
// play word (seek, play or stop, return to zero).
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "audio/standalone/StandaloneTransport.h"
#include "processor/Kolvaren6AudioProcessor.h"

#include <array>

namespace kv6 {

namespace {

// The formats the standalone workflow reads, in the order the chooser lists them.
constexpr std::array<const char*, 11> kStandaloneAudioExtensions{"wav", "wave", "aif", "aiff", "aifc", "flac",
                                                                 "mp3", "ogg",  "m4a", "aac",  "caf"};

// Both keys hold a folder's full path in the view state, kept apart so that loading from one
// folder does not move where the export dialog opens.
constexpr const char* kLoadDirKey = "ui.standalone.loadDir";
constexpr const char* kExportDirKey = "ui.standalone.exportDir";

// The outcome reaches the editor as a plain int cast from ExportOutcome, so these two must equal
// that enum's own numbers. A value that is neither of them raises no notice.
constexpr int kExportWritten = 0;
constexpr int kExportFailed = 2;

// The MIDI page's index in the shell's views.
constexpr int kMidiView = 2;

}  // namespace

// Joins the extensions into one wildcard list, "*.wav;*.wave;*.aif" and so on. The separator goes
// in before each entry but the first, so the list neither starts nor ends with one.
juce::String standaloneAudioPattern()
{
    juce::String pattern;
    for (const char* extension : kStandaloneAudioExtensions) {
        if (pattern.isNotEmpty())
            pattern << ";";
        pattern << "*." << extension;
    }
    return pattern;
}

// Turns the loaded file's name into the name the export dialog offers: "takes/Beat.01.flac" gives
// "Beat.01 (Kolvaren).wav", since only the last extension goes. An empty name gives "Untitled
// (Kolvaren).wav".
juce::String proposedExportName(const juce::String& loadedName)
{
    // Either separator counts, whatever the platform. With neither present the index is -1, and
    // the substring from 0 keeps the whole name.
    const int slash = std::max(loadedName.lastIndexOfChar('/'), loadedName.lastIndexOfChar('\\'));
    juce::String stem = loadedName.substring(slash + 1);
    const int dot = stem.lastIndexOfChar('.');
    // A dot in first place leaves an empty stem, so ".wav" also ends up as "Untitled".
    if (dot >= 0)
        stem = stem.substring(0, dot);
    if (stem.isEmpty())
        stem = "Untitled";
    return stem + " (Kolvaren).wav";
}

juce::File chooserStartFolder(const juce::String& remembered)
{
    // A File must be built from an absolute path, so the text is tested first. A remembered folder
    // that has since been deleted or unmounted falls through to the defaults.
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath(remembered)) {
        const juce::File folder(remembered);
        if (folder.isDirectory())
            return folder;
    }
    // The music folder (XDG_MUSIC_DIR, else ~/Music) is missing from a fresh home or a
    // server's: the dialog then starts at home, not in a folder that is not there.
    const juce::File music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    if (music.isDirectory())
        return music;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// Fills the links through which the editor reaches the processor. They hold a bare pointer to it,
// so the processor must outlive every use of them.
void wireStandaloneLinks(Kolvaren6AudioProcessor& processor, EditorLinks& links)
{
    auto* p = &processor;
    links.loadStandaloneFile = [p](const juce::File& file) { return p->standaloneLoadFile(file); };
    links.exportStandalone = [p](const juce::File& destination, std::function<void(int, juce::String)> done) {
        // The enum becomes an int here, which is the form standaloneExportEnded compares. An empty
        // callback is allowed and simply drops the result.
        p->standaloneExport(destination, [done = std::move(done)](Kolvaren6AudioProcessor::ExportOutcome outcome,
                                                                  juce::String message) {
            if (done)
                done(static_cast<int>(outcome), std::move(message));
        });
    };
    links.standaloneFeed = &p->standaloneFeed();
    // The facts are read anew at each call, so a caller must ask again for each action and not
    // keep an old answer.
    links.transportFacts = [p] {
        const auto& room = p->standaloneWorkflow();
        StandaloneTransportFacts facts;
        facts.loadedFrames = room.sfLoadedFrames;
        facts.audioLoaded = room.sfLoadedAudio != nullptr;
        facts.exportRunning = room.sfExportRunning.load();
        return facts;
    };
}

// --- the choosers ----------------------------------------------------------------------------

ui::shell::ChooserLauncher& Kolvaren6AudioProcessorEditor::chooserLauncher()
{
    // The native launcher is made on first use, so one set beforehand through setChooserLauncher
    // is used instead. Setting null brings the native one back at the next call.
    if (chooser == nullptr)
        chooser = ui::shell::makeNativeChooserLauncher();
    return *chooser;
}

void Kolvaren6AudioProcessorEditor::setChooserLauncher(std::unique_ptr<ui::shell::ChooserLauncher> launcher)
{
    chooser = std::move(launcher);
}

void Kolvaren6AudioProcessorEditor::chooseStandaloneAudioFile()
{
    if (!standaloneApp())
        return;
    const juce::File start = chooserStartFolder(viewState->getText(kLoadDirKey));
    // The callback can come after the editor has closed, so it holds a weak reference and does
    // nothing once the editor is gone.
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    chooserLauncher().launch("Load an audio file", start, standaloneAudioPattern(), ui::shell::kOpenFileFlags,
                             [weak](const juce::File& chosen) {
                                 if (auto* editor = weak.get())
                                     editor->standaloneAudioChosen(chosen);
                             });
}

void Kolvaren6AudioProcessorEditor::standaloneAudioChosen(const juce::File& chosen)
{
    // The dialog had the focus; the editor's keys work again without a click.
    if (shell != nullptr)
        shell->reclaimKeyboardFocus();
    // An empty File means the dialog was cancelled: the remembered folder and the loaded track
    // stay as they are.
    if (chosen == juce::File())
        return;
    // Remembered even when the load is refused: the user goes back to the same folder.
    viewState->setValue(kLoadDirKey, chosen.getParentDirectory().getFullPathName());
    // An empty string means the load was accepted; other text is the reason, shown as it stands.
    // Without the link, the "not standalone" text takes the place of the refusal.
    const juce::String refusal = links.loadStandaloneFile ? links.loadStandaloneFile(chosen)
                                                          : juce::String(standalone::text::notStandalone);
    if (refusal.isNotEmpty())
        showEditorNotice("Cannot load that file", refusal, juce::StringPairArray(false));
    // Runs after a refusal too, so the box and the title bar's buttons show whatever state the
    // attempt left.
    syncStandaloneProgressBox();
    if (shell != nullptr)
        shell->reclaimKeyboardFocus();
}

void Kolvaren6AudioProcessorEditor::chooseStandaloneExportFile()
{
    if (!standaloneApp())
        return;
    const juce::File start = chooserStartFolder(viewState->getText(kExportDirKey));
    // The dialog gets a full file and not just a folder, so its name field is already filled in
    // from the loaded track's name.
    const juce::File proposed = start.getChildFile(proposedExportName(workflowStatus().fileName));
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    chooserLauncher().launch("Export the finished file", proposed, "*.wav", ui::shell::kSaveFileFlags,
                             [weak](const juce::File& chosen) {
                                 if (auto* editor = weak.get())
                                     editor->standaloneExportChosen(chosen);
                             });
}

void Kolvaren6AudioProcessorEditor::standaloneExportChosen(const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    viewState->setValue(kExportDirKey, chosen.getParentDirectory().getFullPathName());
    // The export is written as WAV whatever was typed: "Mix" and "Mix.aiff" both become "Mix.wav".
    // The notices name this path, not the typed one.
    const juce::File destination = chosen.withFileExtension("wav");
    juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
    // The destination is captured by value because the callback can run after this method has
    // returned.
    auto ended = [weak, destination](int outcome, juce::String message) {
        if (auto* editor = weak.get())
            editor->standaloneExportEnded(destination, outcome, message);
    };
    if (links.exportStandalone)
        links.exportStandalone(destination, std::move(ended));
    else
        ended(kExportFailed, "Export belongs to the standalone app.");
    // Whether it started or was refused: a stop asked for before belongs to no export.
    exportCancelRequested = false;
    syncStandaloneProgressBox();
}

// The order of the tests matters. A file written in full after Cancel was pressed gets the
// "already finished" notice even if it clipped as well; an export written with no message and no
// cancel ends silently.
void Kolvaren6AudioProcessorEditor::standaloneExportEnded(const juce::File& destination, int outcome,
                                                          const juce::String& message)
{
    if (outcome == kExportWritten && exportCancelRequested) {
        showEditorNotice("The export had already finished",
                         destination.getFullPathName()
                             + " was written in full before Cancel reached the render. It is complete; delete it if "
                               "you did not want it.",
                         juce::StringPairArray(false));
    } else if (outcome == kExportFailed) {
        showEditorNotice("Export failed", message, juce::StringPairArray(false));
    } else if (outcome == kExportWritten && message.isNotEmpty()) {
        // The message continues this sentence after "but", so it must read as a clause and not as
        // a sentence of its own.
        showEditorNotice("The export clipped", destination.getFullPathName() + " is written, but " + message,
                         juce::StringPairArray(false));
    }
    // Cleared only after the tests above have read it, so that a late Cancel does not colour the
    // next export's notice.
    exportCancelRequested = false;
    syncStandaloneProgressBox();
}

// --- the transport ---------------------------------------------------------------------------

block::StandaloneFeed* Kolvaren6AudioProcessorEditor::movableFeed(StandaloneTransportFacts& facts)
{
    // The gate shared by the transport actions: it gives null in the plugin, without the links, or
    // while an export runs. The facts are filled only once the first two conditions are met, so
    // callers use them only with a non-null feed.
    if (!standaloneApp() || links.standaloneFeed == nullptr || !links.transportFacts)
        return nullptr;
    facts = links.transportFacts();
    return facts.exportRunning ? nullptr : links.standaloneFeed;
}

void Kolvaren6AudioProcessorEditor::standaloneSeek(std::int64_t position)
{
    // The facts start at their defaults and are filled by movableFeed in the condition, before the
    // call below reads them. A seek made during an export is dropped, not kept for later.
    StandaloneTransportFacts facts;
    if (auto* feed = movableFeed(facts))
        block::seekStandalone(*feed, position, facts.loadedFrames);
}

void Kolvaren6AudioProcessorEditor::standalonePlayOrStop()
{
    StandaloneTransportFacts facts;
    if (auto* feed = movableFeed(facts))
        block::playOrStopStandalone(*feed, facts.loadedFrames, facts.audioLoaded);
}

void Kolvaren6AudioProcessorEditor::standaloneReturnToZero()
{
    StandaloneTransportFacts facts;
    if (auto* feed = movableFeed(facts))
        block::returnStandaloneToZero(*feed);
    // The views go back to the start even while an export holds the transport.
    if (shell == nullptr)
        return;
    // Both views are dereferenced without a test, so they must exist whenever the shell does.
    auto& edit = *shell->workspace.editView;
    auto& midi = *shell->workspace.midiView;
    // With the MIDI page in front, it takes the return with true and the edit view follows without
    // announcing its zoom. On the other pages the edit view leads and the MIDI view gets false.
    if (shell->currentView == kMidiView) {
        midi.returnToStart(true);
        edit.returnToStart();
        return;
    }
    edit.returnToStart();
    // A lane without width has not been laid out, so there is no zoom to announce for it yet.
    if (auto* lane = edit.detailLane(); lane != nullptr && lane->getWidth() > 0)
        edit.announceZoom();
    midi.returnToStart(false);
}

// --- the constructor's rows ------------------------------------------------------------------

void Kolvaren6AudioProcessorEditor::installFileChromeHooks()
{
    // The title bar dies with the shell, before the editor.
    auto& bar = shell->titleBar;
    bar.onLoadAudio = [this] { chooseStandaloneAudioFile(); };
    bar.onExport = [this] { chooseStandaloneExportFile(); };
    bar.onReturnToZero = [this] { standaloneReturnToZero(); };
    bar.onPlay = [this] { standalonePlayOrStop(); };
}

void Kolvaren6AudioProcessorEditor::installStandaloneSeek()
{
    // Needs the shell to exist. In the plugin the hook does no harm, since movableFeed refuses
    // there and the seek ends without effect.
    shell->workspace.editView->setSeekHook([this](long long position) { standaloneSeek(position); });
}

}  // namespace kv6
