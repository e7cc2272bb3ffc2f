#pragma once
// The object the kit editor overlay holds (and the hit editor builds for its sample
// chooser and sample labels): the working model, the data source it was built from,
// the load state and the state the overlay and the commands keep beside the model.
// Message thread only.
#include "ui/zemedit/model/DataSources.h"
#include "ui/zemedit/model/ZemEditModel.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::ui::zemedit::logic {

// The lane's hit velocities counted into 128 bins (bin = v x 127 + 0.5, truncated,
// kept within 0..127), with the largest count.
struct VelocityHistogram {
    std::array<std::uint32_t, 128> counts{};
    std::uint32_t largest = 0;
};
// Any thread, wait-free.
VelocityHistogram velocityHistogram(std::span<const float> velocities) noexcept;

class ZemEditViewModel {
public:
    // Audio added since the editor opened the kit: interleaved floats.
    struct AddedPcm {
        std::vector<float> audio;
        std::int32_t channels = 1;
        std::int32_t rate = 44100;
        // The BLAKE2b-128 of the floats' bytes when the add already took it: a save
        // writes it into the payload head instead of hashing the audio again.
        std::optional<fmt::Hash16> hash;
    };
    // A room pair waiting for the user.
    struct HeldPair {
        std::string text;
        std::vector<std::uint64_t> ids;
        std::string first, second;
    };

    ZemEditViewModel() = default;
    ~ZemEditViewModel();
    ZemEditViewModel(const ZemEditViewModel&) = delete;
    ZemEditViewModel& operator=(const ZemEditViewModel&) = delete;

    std::function<void(const std::string& path, std::uint64_t uid)> storedPreview;
    std::function<void(std::span<const float> samples, std::int32_t channels, std::int32_t rate)> bufferPreview;
    std::map<std::uint64_t, std::uint64_t> auxMap;
    std::uint64_t heldRevision = 0;
    std::set<std::uint64_t> heldSamples;
    std::vector<HeldPair> heldPairs;
    std::uint64_t heldListRevision = 0;
    ZemEditModel model;
    std::vector<std::uint64_t> auxList;
    std::unordered_map<std::uint64_t, std::shared_ptr<const AddedPcm>> addedAudio;
    // Raised whenever the view model is reset for another kit.
    std::uint64_t loadGeneration = 0;
    // Attack strengths measured while the editor lives, by what they measured: an undo that
    // brings audio back brings its measure back.
    std::map<HitStrengthKey, HitStrength> strengthCache;
    // The uids of the samples added since the kit was opened, in the order they came.
    std::vector<std::uint64_t> addedSampleIds;
    std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const AddedPcm>>> editedAudio;
    std::unique_ptr<FileDataSource> fileSource;
    std::unique_ptr<LegacyModelDataSource> legacySource;
    ZemEditDataSource* borrowedSource = nullptr;
    std::shared_ptr<void> borrowedOwner;
    std::shared_ptr<void> furtherOwned;
    std::string sourceText;
    std::shared_ptr<void> sharedObject;
    std::uint8_t auxFlagA = 0, auxFlagB = 0;
    std::int32_t loadState = 0;  // 0 nothing loaded, 1 loaded and editable, 2 the last load failed
    std::int16_t errorCode = 0;  // 3: the kit failed to load
    std::string errorText;
    // The save target: where the next save goes (empty: the source's own file) and its
    // content class (0 unsigned, 1 factory, 2 another publisher, 3 legacy or chosen, 4
    // signature check failed); classes 1, 2 and 4 are never overwritten (mustCopy).
    std::string savePath;
    std::int32_t saveKind = 0;
    bool mustCopy = false;
    // The private copy of the kit's source that undo reads unchanged audio from once a save
    // overwrote or left out what the source held (empty: none); the holder removes the file
    // when its last reference goes, so work that reads the source keeps a reference.
    std::string undoSourcePath;
    std::shared_ptr<const std::string> undoSourceHolder;
    // The sources the copy replaced; kept until the next reset.
    std::unique_ptr<FileDataSource> previousFileSource;
    std::unique_ptr<LegacyModelDataSource> previousLegacySource;
    // A kit without a source was written while removed samples or empty groups were
    // pending: every later save writes the whole kit again.
    bool writtenWithoutSource = false;
    // The folder of a named copy while one save to a chosen path runs.
    std::string explicitSaveFolder;
    std::string saveRedirectFrom, saveRedirectTo, zemDisplayName, furtherText;
    std::uint32_t originAfterSave = 0;
    VelocityHistogram velocities;

    // Loads a kit file: true when it loaded. On failure the load state is 2 with the
    // reader's message, no source remains and the model keeps its old content (which
    // every reader hides by the load state). Message thread; allocates, reads the file.
    bool load(const std::string& path, const fmt::Zem6ReaderPolicy& policy);
    // Builds the model from a converted legacy kit; an empty pointer fails with
    // "legacy conversion unavailable for this zem". Message thread; allocates.
    void setSource(std::shared_ptr<const fmt::Zem6Model> kit, std::string name);
    // Releases the sources and the overlay's state; the load state, the error, the
    // model and the four texts stay. Message thread.
    void reset();
    // The new empty kit: "Untitled" with Ghost, Soft, Medium and Hard. Message thread.
    void rebuildRows();
    // A new empty kit as the first operation of its owner: reset, rebuildRows, load
    // state 1, no error. Message thread.
    void startNewKit();
    // The first operation of an owner: a new kit without a path, else the converted
    // legacy model when one is at hand, else the kit file under the kit editor's
    // reader limits. Message thread; allocates, may read the file.
    void openKit(const std::string& path, std::shared_ptr<const fmt::Zem6Model> converted);
    // Opens a kit file under the policy; touches no view-model. Any thread; reads the
    // file.
    static LoadResult buildFromKit(const std::string& path, const fmt::Zem6ReaderPolicy& policy,
                                   std::int16_t& errorCode, std::string& errorText);
    // The first present of the file, legacy and borrowed sources, or null. Message thread.
    ZemEditDataSource* dataSource() const;
    // Counts the command as an edit and hands it to the active sink; false when the
    // sink did not keep it or no kit is loaded (the command is then destroyed).
    // Message thread; allocates.
    bool execute(std::unique_ptr<ZemCmd> command);
    // Whether the model is loaded and editable. Message thread.
    bool isLoaded() const { return loadState == 1; }
    // The audio of a sample that memory holds: its edited version, its audio from before
    // the first edit once a save put an edit into the kit file, or its added audio; null
    // when the data source's file holds it. Message thread.
    std::shared_ptr<const AddedPcm> audioInMemory(const Sample& sample) const;
    // The kit's current path: the save target, else the kit file's, else the legacy
    // kit's. Message thread.
    std::string currentKitPath() const;
    // Before a save that overwrites or leaves out what the source holds: the source copied
    // to a private "zem-edit-XXXXXX" in TMPDIR (else /tmp) and the data source moved onto
    // the copy, the kit's path kept as the save target. Once per kit; nothing to do
    // without a source. WriteIo "Cannot create the editor's undo file", "Cannot preserve
    // the source for undo", or the rewrite's or reader's error, the model unchanged.
    // Message thread; blocks on the disk.
    fmt::Result<fmt::Unit> retainUndoSource();
    // Every live sample marked as held by a written file and the saved count at the edit
    // count. Message thread.
    void markSaved();

    // The builders: each makes one command and runs it through execute; none runs when
    // the change would be empty or an index or id is out of range. True when a command
    // applied. Message thread; allocate.
    // Mute or solo of a live sample.
    bool setMuted(std::uint64_t id, bool value);
    bool setSoloed(std::uint64_t id, bool value);
    // "Keep in this dynamic group" of a live sample.
    bool setSortLock(std::uint64_t id, bool value);
    // Field 'l' (room channel) or 'a' (articulation) to a value below its list's size;
    // the sample goes last in its new bucket.
    bool assignField(std::uint64_t id, char field, std::uint32_t value);
    // The live samples not in the band yet move there, in the given order, and are
    // sort-locked.
    bool moveSamples(const std::vector<std::uint64_t>& ids, std::int32_t bandIndex);
    // New boundaries (strictly increasing, 1..126, one fewer than the bands) with the
    // centres computed for them; the adjusted boundaries when those are not exact.
    bool setBounds(std::vector<std::int32_t> bounds);
    // The band's name, trimmed of spaces and tabs with a capital first ASCII letter.
    bool renameBand(std::int32_t bandIndex, const std::string& text);
    // Deletes the band; its samples of every page move to the neighbour below (or above
    // for the first) and the boundary they shared goes.
    bool deleteBand(std::int32_t bandIndex);
    // Splits the widest band at its middle (nothing when every band is under 12 wide);
    // a kit without bands gets one.
    bool addDynamic();
    // Manual room partners: room id to direct id (absent: release). Unknown room ids
    // are dropped, a later entry for a room replaces an earlier one.
    bool setRoomPartners(const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>& entries);
    // Deletes the samples (live ones only).
    bool removeSamples(const std::vector<std::uint64_t>& ids);

    // The boundaries, and band i's centre from centre i while both exist; marks the
    // metadata edited and bumps every band. Message thread.
    void applyBounds(const std::vector<std::int32_t>& bounds, const std::vector<double>& centres);
};

}  // namespace kv6::ui::zemedit::logic
