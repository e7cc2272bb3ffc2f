#pragma once
// The kit editor's record of values and hooks, by value for the overlay's whole life.
// An empty hook is absent.
#include "audio/settings/AppSettings.h"
#include "format/Model.h"
#include "format/Result.h"
#include "format/instruments/WavData.h"
#include "ui/viz/K6VizService.h"
#include "ui/zemedit/model/Snapshot.h"

#include <juce_core/juce_core.h>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv6::lib {
class PreviewService;
}

namespace kv6::ui::zemedit {

struct ZemEditDeps {
    // The room-pairing option ("maker mode"); the editor builds the record with it off.
    bool makerMode = false;
    // The kit file to edit; empty for a new kit.
    std::string kitPath;
    // The lane's kit model when it is held in memory (read beside kitPath); else null.
    std::shared_ptr<const fmt::Zem6Model> sourceModel;
    int lane = 1;
    double sampleRate = 44100.0;
    std::vector<float> laneHitVelocities;
    std::function<void()> onClose;
    std::function<void(juce::UndoManager*)> onUndoTarget;
    viz::K6VizService* viz = nullptr;
    // A room channel level gesture heard live: begin (room slot), live level in percent,
    // end (commit or revert).
    std::function<void(int)> liveLevelBegin;
    std::function<void(int, double)> liveLevelSet;
    std::function<void(int, bool)> liveLevelEnd;
    // Shares the kit file at the path.
    std::function<void(const std::string&)> shareKit;
    // Shows a question or notice built as its message box and answers with the button's
    // result (three buttons give 1, 2, 0; two give 1, 0); empty: a real alert window
    // over the overlay. The editor's factory leaves it empty; tests answer through it.
    std::function<void(const juce::MessageBoxOptions&, std::function<void(int)>)> showNotice;
    // Told when the overlay's content flag changes (it holds unsaved changes).
    std::function<void(bool)> onContentChanged;
    // Plays sample n (1-based) of the kit file at the path; empty: play through preview.
    std::function<void(const std::string&, int)> previewKitSample;
    // The editor's preview player's play (kit or audio file, articulation id or -1;
    // true when playback started); empty when there is no player. A hook, as this
    // layer does not see the player.
    std::function<bool(const std::string&, int)> playPreview;
    // The same player's play of interleaved samples (channels, rate; it refuses any of
    // them below 1); empty when there is no player.
    std::function<bool(std::span<const float>, int, int)> playPreviewBuffer;

    // Where the current preview is: playing, position and length in frames.
    struct PreviewPlayhead {
        bool playing = false;
        std::uint32_t position = 0;
        std::uint32_t length = 0;
    };

    // Roles the overlay's contract gives; the editor's factory leaves them as they are.
    bool leadFlag = false;
    std::uint64_t optionWord = 1;
    void* shellContext = nullptr;
    // The lane's preview player; null when there is none.
    lib::PreviewService* preview = nullptr;
    // Opened for the lane that is live in the editor (the shell's kit editor).
    bool liveLane = false;
    // The kit the editor made from the lane's audio file, else empty.
    std::string workingCopyPath;
    // The suggested save folder (empty: none is usable) and the kit's file stem.
    std::string saveFolder;
    std::string kitName;
    // The user's kit folder, the instance's unsaved-work folder, the first library
    // location that exists.
    std::string userZemsFolder;
    std::string unsavedFolder;
    std::string libraryFolder;
    // Unsaved work of this lane taken up again: its source and tag.
    bool resumed = false;
    std::string resumedSource;
    int resumedTag = 0;
    // The remembered save folder, and remembering a new one.
    std::function<std::string()> loadSaveDir;
    std::function<void(const std::string&)> storeSaveDir;
    // Asks for a save path (folder, name); the callback gets the path, empty on cancel.
    std::function<void(const std::string&, const std::string&, std::function<void(const std::string&)>)> chooseSavePath;
    // Asks for an audio file; the callback gets a default file on cancel.
    std::function<void(std::function<void(const juce::File&)>)> chooseAudioFile;
    // Decodes an audio file; the auto-trim levels while auto-trim is on, else none.
    std::function<fmt::Result<lib::WavData>(const juce::File&)> readAudio;
    std::function<std::optional<lib::trim::Thresholds>()> autoTrim;
    // Ends the lane's editor preview: the lane plays its own kit again.
    std::function<void()> endPreview;
    std::function<PreviewPlayhead()> previewPlayhead;
    // After a save: a kit file was written, saved over its old path, saved under a new one.
    std::function<void(const std::string&)> kitFileWritten;
    std::function<void(const std::string&, const std::string&)> kitSavedInPlace;
    std::function<void(const std::string&, const std::string&)> kitSavedAs;
    std::function<void(const std::string&)> discardSnapshots;
    // Measures a written kit file for the library (drum type 0..5), rewriting it with the
    // measured summary; a save runs it on its temporary file before the commit.
    std::function<fmt::Result<fmt::Unit>(const std::string&, int)> measureKit;
    // Writes an unsaved-work snapshot off the message thread; done gets the written
    // path (empty after a failure) on the message thread, unless the editor went away.
    std::function<void(logic::SnapshotJob, std::function<void(const std::string&)>)> runSnapshot;
    std::function<void(bool)> setUnsavedEdits;
    // Live capture of the track's input, and the lane's played-sample feed.
    std::function<void(bool)> setCaptureArmed;
    std::function<void(std::vector<float>&)> drainCapture;
    std::function<void(bool)> armPlayedFeed;
    std::function<int(int*, int)> readPlayedFeed;
};

}  // namespace kv6::ui::zemedit
