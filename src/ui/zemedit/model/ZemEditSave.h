#pragma once
// The pieces of the kit editor's saving that the editor's unsaved-load gate uses
// with a fresh view-model: the save folder and name rules, writing the kit, and the
// save-failure notice.
#include "ui/zemedit/model/KitPaths.h"
#include "ui/zemedit/model/ZemEditViewModel.h"
#include "format/Result.h"
#include "format/Writer.h"
#include "format/instruments/Legacy.h"
#include "ui/zemedit/model/Snapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::zemedit::logic {

// The editing session's key: 64-bit FNV-1a (start 0x14650fb0739d0383) of "src:" and the
// path, or "new:" and the kit name without a path, as 16 lowercase hex digits. Any
// thread; allocates.
std::string makeHexId(const std::string& path, const std::string& kitName);

// Where a save goes. Any thread; allocates.
struct SaveTarget {
    std::string path;
    bool newFile = false;
};

// The target rule: with a name, name + the kit's extension (".zem" without one) in the
// copy folder, else the save folder for classes 1, 2 and 4, else the kit's own folder;
// without a name the kit path itself, except for classes 1, 2 and 4, which go to the
// first free "<stem>.zem", "<stem> 2.zem" ... in the save folder. Any thread; reads the
// file system.
SaveTarget resolveSaveTarget(const std::string& kitPath, int contentClass, const std::string& saveFolder,
                             const std::string& name, const std::string& copyFolder);

// A path from the save chooser: code 1 nothing to do (no path or file name), 2 inside
// the refused folder, 0 accepted with ".zem" added unless it ends in it (any case).
// Any thread; allocates.
struct ChosenSavePath {
    int code = 1;
    std::string path;
};
ChosenSavePath resolveChosenSavePath(const std::string& chosen, const std::string& refusedFolder);

// One number per articulation of the working kit, in list order: a used articulation
// from the file keeps its id, a new one its free preferred number, else the next free
// number in id order; 0 for an unused one. Message thread; allocates.
std::vector<std::uint64_t> numberArticulations(const ZemEditViewModel& model);

// One CBOR float item in the shortest form that holds the value exactly. Any thread.
fmt::Bytes floatItemBytes(double value);
// Sample extra key 1002 (the attack-strength record over the row's audio), written for a
// measured, finished measurement of a row with a content hash, else removed; key 1003
// (the sort lock) written as true or removed. Any thread; allocates.
void storeHitStrength(fmt::SmplEntry& row, const HitStrength& measure);
void storeSortLock(fmt::SmplEntry& row, bool locked);

}  // namespace kv6::ui::zemedit::logic

namespace kv6::ui::zemedit {

// What a save gives: the saved path, or an error code and message.
struct SaveResult {
    bool ok = false;
    std::string savedPath;
    // The destination is a new file rather than the one the kit came from.
    bool newFile = false;
    int errorCode = 0;
    std::string message;
    // The room samples the save left playing alone, with one reason code each (the
    // pairing engine's) and its naming-rule sentence when it found one.
    std::vector<std::string> unpairedNames;
    std::vector<std::uint8_t> unpairedReasons;
    std::string pairingRule;
};

// The kit model the working model stands for, over the opened kit's rows: sample rows
// in model order with their layer, articulation and band, added and edited audio as
// staged payloads (the source payloads they replace listed), room links of new or moved
// room samples. "no samples to save" without a live sample. Message thread; allocates.
struct BuiltKit {
    fmt::Zem6Model model;
    std::vector<fmt::PayloadBlob> staged;
    // The edited and added audio, as float payloads framed when written.
    std::vector<logic::FloatStage> floats;
    std::vector<std::uint64_t> replaced;
    std::vector<std::string> unpairedNames;
    std::vector<std::uint8_t> unpairedReasons;
    std::string pairingRule;
};
fmt::Result<BuiltKit> buildKitModel(const logic::ZemEditViewModel& model);

// The write job of a built kit: over the kit file's audio chunks (only its metadata when
// no audio is new and the rows are the same), from a legacy kit's file, or from the
// built payloads alone. Message thread; allocates.
logic::SnapshotJob kitJobOf(const logic::ZemEditViewModel& model, BuiltKit built);

// The unsaved-work snapshot of the working model: the built kit over its source, named
// by the session key; "nothing to snapshot" without a loaded kit. Message thread;
// allocates.
fmt::Result<logic::SnapshotJob> buildSnapshotJob(const logic::ZemEditViewModel& model, const std::string& zemPath);

// What one save asks for: the save folder and name the target rule places the kit with
// (an empty name overwrites the kit's own file), the folder of named copies (empty:
// none), the folder never saved into (the unsaved-work folder), the measure run on the
// written temporary file before the commit, with the kit's drum type (may be empty), and
// the reader of a legacy kit file's audio (empty: the legacy importer).
struct SaveRequest {
    std::string saveFolder;
    std::string name;
    std::string copyFolder;
    std::string refusedFolder;
    std::function<fmt::Result<fmt::Unit>(const std::string&, int)> measure;
    std::function<fmt::Result<fmt::LegacyImport>(const std::string&)> importLegacy;
};

// The save step: refuses a kit without samples ("no samples to save") or none loaded
// ("nothing to save"); first copies the kit's source for undo when the save would take
// away what undo reads (removed samples, empty groups); writes through the kit's own
// file, its undo copy, a legacy kit's file, or as a new kit, each through
// "<destination>.kv6tmp", measured and committed, so a failure (error 455 with the
// reason) leaves the destination and the model as they were. Afterwards the editor reads
// the written file, empty groups are dropped and new articulations numbered in one
// undoable "Remove empty groups" step, and the kit counts as saved. A destination inside
// the refused folder or directly in the root folder is refused. Message thread; blocks
// on the disk.
SaveResult buildSaveModel(logic::ZemEditViewModel& model, const SaveRequest& request);

// The four writers the save step picks from; each returns the written path or the
// failure and changes nothing in the model but the marks of a success. Message thread;
// block on the disk.
// Through the kit file the editor reads (its audio copied, or only its metadata
// rewritten when no audio changed and no sample came or went).
SaveResult saveThroughZemSource(logic::ZemEditViewModel& model, const logic::SaveTarget& target,
                                const SaveRequest& request);
// The same, to the place the target rule gives the source's own path.
SaveResult saveToSourceLocation(logic::ZemEditViewModel& model, const SaveRequest& request);
// A converted legacy kit, its audio read again from the legacy file; without a target
// the target rule places it from the legacy file's path.
SaveResult saveFromLegacySource(logic::ZemEditViewModel& model, const std::optional<logic::SaveTarget>& target,
                                const SaveRequest& request);
// A kit without a source file: every sample brings its own audio; "<name>.zem" in the
// folder (made when missing; its parent must exist).
SaveResult saveNewKit(logic::ZemEditViewModel& model, const std::string& folder, const std::string& name,
                      const SaveRequest& request);

// The first free name for a save of the source (kind 0..4) into the folder: the
// source stem, "_" and n for n = 1..9999, then the stem and "_copy". Any thread;
// reads the file system.
std::string defaultSavePath(const std::string& source, int kind, const juce::File& folder);

// The save folder: the setting's folder, else the first existing library location,
// else the user-kits folder, each when it exists and is not inside the "Unsaved"
// folder (which is refused); empty when none is left. Any thread; reads the file system.
juce::File pickSaveFolder(const juce::String& settingFolder, const juce::File& firstLocation, const juce::File& userZems,
                          const juce::File& unsavedFolder);

// The notice a failed save shows: its title and text, the "no samples" variant or
// the general one with the result's message. Any thread; allocates.
struct SaveNotice {
    juce::String title, text;
};
SaveNotice saveFailureNotice(const SaveResult& result, bool noSamples);

// The names from the first to the sixth, joined by ", ", then " and " the count of the
// rest " more"; empty for none. Any thread; allocates.
std::string joinNames(const std::vector<std::string>& names);

// The text of the notice after a save that left room samples unpaired (by reason when
// every name has one and one is not 0), then the pairing rule; empty when all paired.
// Any thread; allocates.
std::string roomPairingNoticeText(const SaveResult& result);

}  // namespace kv6::ui::zemedit
