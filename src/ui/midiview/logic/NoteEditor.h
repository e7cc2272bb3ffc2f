#pragma once
// The piano roll's editing core: the notes read from the view model, the selection
// and clipboard, and the multi-note actions (move, copy, paste, delete, mute), each
// one BatchCmd and so one undo step whose name counts the notes. It never edits hits
// itself: every change is a command run through the model.
//
// Message thread only; nothing here locks; the operations allocate.
#include "ui/edit/model/EditViewModel.h"
#include "ui/midiview/logic/NoteCommands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv6::ui::midiview {

// One hit of the committed hit map as the roll shows it.
struct Note {
    edit::HitKey key;
    std::uint32_t lane = 0;     // the lane whose list it came from; decides the row
    std::int64_t time = 0;      // current start in samples
    float velocity = 0.0f;
    std::int32_t length = 0;    // 0 or less: the default length
    float measure = -1.0f;      // tom pitch (Hz) or hi-hat openness; negative when none
    std::int8_t drum = -1;      // chosen articulation slot; negative when none
    bool muted = false;
    bool added = false;
    bool operator==(const Note&) const = default;
};

}  // namespace kv6::ui::midiview

namespace kv6::ui::midiview::logic {

using edit::HitKey;

struct ClipNote {
    std::uint32_t lane = 0;
    std::int64_t offset = 0;  // from the earliest copied note, samples
    float velocity = 0.0f;
    std::int32_t length = 0;
};

struct MoveItem {
    HitKey key;
    std::uint32_t targetLane = 0;
};

struct DrumChoice {
    HitKey key;
    std::int32_t drum = -1;
};

struct MoveRequest {
    std::int64_t delta = 0;
    std::vector<MoveItem> items;
    bool copy = false;
    std::vector<DrumChoice> drums;
};

struct SelectionSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool valid = false;
};

// The 64-bit key of a note in hash containers: lane in the top byte, time below.
constexpr std::uint64_t packKey(std::uint32_t lane, std::int64_t time) noexcept
{
    return (static_cast<std::uint64_t>(lane) << 56) | (static_cast<std::uint64_t>(time) & 0x00FFFFFFFFFFFFFFull);
}

class NoteEditor {
public:
    explicit NoteEditor(edit::EditViewModel& m) : model(m) {}

    edit::EditViewModel& model;
    std::vector<HitKey> selection;  // the last entry is the primary one
    std::vector<ClipNote> clipboard;

    // The notes of the lanes in order (lanes above 5 skipped), each lane's hits in
    // list order; the model re-syncs and rebuilds stale lanes first.
    std::vector<Note> collectNotes(std::span<const std::uint32_t> lanes);
    // Additive: the key moves to the end (primary); else it is the whole selection.
    // Publishes.
    void select(const HitKey& key, bool additive);
    // The primary key becomes the model's selected hit (none when empty); the model's
    // multi-selection is cleared and its change callbacks fire or are held.
    void publishSelection();
    // Runs the batch as a new undo transaction under its name; false (logged, nothing
    // recorded) when the model refused it or its perform failed.
    bool runBatch(std::unique_ptr<cmds::BatchCmd> batch);

    void moveNotes(const MoveRequest& request);
    void shiftSelection(std::int64_t delta, bool copy);
    void deleteNotes(std::span<const HitKey> keys);
    void muteNotes(std::span<const HitKey> keys);
    void paste(std::int64_t at);
    void copySelection();
    void selectAllInRows(std::span<const std::uint32_t> lanes);
    SelectionSpan selectionSpan();
    // New velocities (clamped to 1/127..1; changes under half a step skipped) and new
    // lengths (0 the default, else at least 32 samples) as one step each.
    void setVelocities(const std::vector<std::pair<HitKey, float>>& list);
    void setLengths(const std::vector<std::pair<HitKey, std::int64_t>>& list);
    // One added note at the first free time from `time` on, velocity 100/127, selected.
    void addNoteAt(std::uint32_t lane, std::int64_t time, std::int64_t length);
    // The first time from max(start, 0) on, within 4096 samples, where no note of the
    // lane has its key (keep may land on its own) and no placed key lies; else
    // start + 4096.
    HitKey findFreeTime(std::uint32_t lane, std::int64_t start, std::span<const HitKey> placed,
                        std::optional<HitKey> keep = std::nullopt);
    // 0.02 s at the backend's rate, 882 samples without one.
    std::int64_t defaultLength() const;

    // The notes of the lanes an operation touches, by key time, loaded once each.
    class Index {
    public:
        explicit Index(NoteEditor& e) : editor(e) {}
        const Note* find(const HitKey& key);
        bool occupied(std::uint32_t lane, std::int64_t time);

    private:
        void load(std::uint32_t lane);
        NoteEditor& editor;
        std::array<bool, 6> loaded{};
        std::array<std::unordered_map<std::int64_t, Note>, 6> byTime;
    };
    // findFreeTime over an index and a set of placed packed keys; records the result.
    static HitKey freeTime(Index& index, std::unordered_set<std::uint64_t>& placed, std::uint32_t lane,
                           std::int64_t start, const std::optional<HitKey>& keep);
};

}  // namespace kv6::ui::midiview::logic
