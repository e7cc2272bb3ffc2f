/*
 * Reads the hit map as notes and turns edits of them into undoable commands. An edit of existing
 * notes looks its keys up in an Index, picks child commands by whether a note is added, detected
 * or muted, and hands the batch to the model through runBatch. The Index is a snapshot taken when
 * a lane is first touched, so queued commands do not show in it; actions that create keys
 * therefore also carry a set of the keys placed so far. Changes to the selection follow the run,
 * and publishSelection passes them to the model.
 */
#include "ui/midiview/logic/NoteEditor.h"

#include "ui/edit/model/Commands.h"
#include "ui/edit/model/HitMapCommands.h"
#include "ui/edit/model/HitSelection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ui::midiview::logic {

namespace {

constexpr int kProbes = 4096;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Pins the sum at the int64 limits, since signed overflow is undefined. Each test moves b to the
// other side, where the subtraction cannot overflow: with a = kMax - 5 and b = 10, a > kMax - 10
// holds and kMax is returned.
std::int64_t addSaturated(std::int64_t a, std::int64_t b)
{
    if (b > 0 && a > kMax - b)
        return kMax;
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

// The detected hit at a key time; the cursor makes a walk in key order constant per hit.
float measureAt(const std::vector<edit::DetectedHit>& detected, std::size_t& cursor, std::int64_t frame)
{
    // detected must be sorted by frame. A cursor past the end or beyond the wanted frame is placed
    // again by binary search; otherwise the loop below steps it forward. With frames 100, 200, 300
    // and the cursor on 300, asking for 100 searches, and asking for 200 next only steps.
    if (cursor >= detected.size() || detected[cursor].frame > frame)
        cursor = static_cast<std::size_t>(std::lower_bound(detected.begin(), detected.end(), frame,
                                                           [](const edit::DetectedHit& d, std::int64_t f) {
                                                               return d.frame < f;
                                                           }) -
                                          detected.begin());
    while (cursor < detected.size() && detected[cursor].frame < frame)
        ++cursor;
    return cursor < detected.size() && detected[cursor].frame == frame ? detected[cursor].measure : -1.0f;
}

Note noteOf(const std::vector<edit::DetectedHit>& detected, std::size_t& cursor, std::uint32_t lane,
            const edit::LaneHit& h)
{
    Note n;
    n.key = h.key;
    n.lane = lane;
    // Where the hit sounds (its onset, with any nudge): the time the dragged file and
    // the quantize job count in, so a note snapped here lands on the grid there too.
    n.time = h.start;
    n.velocity = h.velocity;
    n.length = static_cast<std::int32_t>(std::clamp<std::int64_t>(h.choice, 0, std::numeric_limits<std::int32_t>::max()));
    n.drum = h.sampleOverride <= 3 ? static_cast<std::int8_t>(h.sampleOverride) : std::int8_t{-1};
    n.muted = h.removed;
    n.added = h.added;
    if (h.added) {
        n.measure = h.level;
    } else {
        // A detected hit's measure lives in the map's own table, by its key time.
        n.measure = measureAt(detected, cursor, h.key.frame);
    }
    return n;
}

}  // namespace

// --- reading and selecting ----------------------------------------------------------------

std::vector<Note> NoteEditor::collectNotes(std::span<const std::uint32_t> lanes)
{
    // The lanes first (each may be rebuilt), then the map once: every read of it may
    // cost a pass over the edit log.
    std::vector<std::pair<std::uint32_t, const std::vector<edit::LaneHit>*>> lists;
    std::size_t total = 0;
    // A lane cache rebuilt here reads the hit map once per hit; inside one backend batch
    // the session checks its log once for all of them instead of once per read.
    struct ReadScope {
        edit::EditBackend* b;
        explicit ReadScope(edit::EditBackend* backend) : b(backend)
        {
            if (b != nullptr)
                b->beginBatch();
        }
        ~ReadScope()
        {
            if (b != nullptr)
                b->endBatch();
        }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;
    } scope(model.backend);
    for (const std::uint32_t lane : lanes) {
        if (lane > 5)
            continue;
        const auto& hits = model.hitsOf(static_cast<int>(lane));
        // Addresses of the lists are kept across later hitsOf calls, so fetching one lane must
        // leave the lists of the others in place.
        lists.emplace_back(lane, &hits);
        total += hits.size();
    }
    std::vector<Note> out;
    if (lists.empty())
        return out;
    const edit::HitMap& map = model.backend->hitMap();
    out.reserve(total);
    for (const auto& [lane, hits] : lists) {
        std::size_t cursor = 0;
        for (const auto& h : *hits)
            out.push_back(noteOf(map.hits[lane].hits, cursor, lane, h));
    }
    return out;
}

void NoteEditor::select(const HitKey& key, bool additive)
{
    if (additive) {
        // Erasing first keeps the key unique. Adding a key that is already selected does not
        // deselect it: A, B, C plus A gives B, C, A.
        std::erase(selection, key);
        selection.push_back(key);
    } else {
        selection.assign(1, key);
    }
    publishSelection();
}

void NoteEditor::publishSelection()
{
    if (!selection.empty()) {
        edit::selectOnly(model, selection.back());
        return;
    }
    // An empty selection also drops one still held in the deferred fields, so nothing held
    // outlives the clear, and the callbacks are told once at the end.
    model.deferredSelectionPending = false;
    model.deferredSelection.reset();
    model.selection.reset();
    model.rangeSelection.clear();
    model.notifyChanged();
}

bool NoteEditor::runBatch(std::unique_ptr<cmds::BatchCmd> batch)
{
    if (batch == nullptr)
        return false;
    // Copied because batch is moved away below, while the name is still needed for the run and the
    // log line.
    const std::string name = batch->batchName;
    bool performedOk = false;
    cmds::BatchCmd* raw = batch.get();
    raw->firstResult = &performedOk;
    std::unique_ptr<edit::EditCmdBase> command = std::move(batch);
    // The owning pointer itself is passed. If it is null afterwards the model has kept the
    // command, and raw must not be touched, as its lifetime is no longer ours.
    model.run(command, true, name.c_str());
    // Still ours: refused, or performed without a history; the flag is cleared either way.
    if (command != nullptr)
        raw->firstResult = nullptr;
    if (!performedOk && model.appendLogLine)
        model.appendLogLine("The notes edit \"" + name + "\" was refused or failed; nothing was recorded");
    return performedOk;
}

std::int64_t NoteEditor::defaultLength() const
{
    const auto rate = model.backend->sampleRate();
    return rate < 1 ? 882 : static_cast<std::int64_t>(0.02 * static_cast<double>(rate));
}

// --- the index of an operation ----------------------------------------------------------------

void NoteEditor::Index::load(std::uint32_t lane)
{
    // The caller must have checked that lane is at most 5, as both arrays have six entries.
    if (loaded[lane])
        return;
    loaded[lane] = true;
    const std::uint32_t one[] = {lane};
    auto notes = editor.collectNotes(one);
    auto& map = byTime[lane];
    map.max_load_factor(1.0f);
    map.reserve(notes.size());
    // Keyed by key time, not by the sounding time, which a nudge can move. If two notes share a
    // key time, the later one in the list stays.
    for (auto& n : notes)
        map.insert_or_assign(n.key.frame, n);
}

// Null means a lane above 5 or an unknown key time. The pointer goes into a map node and stays
// valid when other lanes are loaded.
const Note* NoteEditor::Index::find(const HitKey& key)
{
    if (key.lane > 5)
        return nullptr;
    load(key.lane);
    const auto it = byTime[key.lane].find(key.frame);
    return it != byTime[key.lane].end() ? &it->second : nullptr;
}

bool NoteEditor::Index::occupied(std::uint32_t lane, std::int64_t time)
{
    if (lane > 5)
        return false;
    load(lane);
    return byTime[lane].count(time) != 0;
}

// Probes one sample at a time and records the winner in placed, so the next call in the same batch
// cannot choose it again. With keys at 1000 and 1001 and a start of 1000 the result is 1002, or
// 1003 if 1002 was placed earlier.
HitKey NoteEditor::freeTime(Index& index, std::unordered_set<std::uint64_t>& placed, std::uint32_t lane,
                            std::int64_t start, const std::optional<HitKey>& keep)
{
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    std::int64_t found = addSaturated(first, kProbes);
    for (int i = 0; i < kProbes; ++i) {
        const std::int64_t t = addSaturated(first, i);
        if (i > 0 && t == addSaturated(first, i - 1))
            break;  // the end of the sample range
        const bool own = keep.has_value() && keep->lane == lane && keep->frame == t;
        if ((own || !index.occupied(lane, t)) && placed.count(packKey(lane, t)) == 0) {
            found = t;
            break;
        }
    }
    placed.insert(packKey(lane, found));
    return HitKey{static_cast<std::uint8_t>(lane), found};
}

// One-off form of freeTime with an Index of its own. Loops over many notes call freeTime directly,
// so that each lane is read once.
HitKey NoteEditor::findFreeTime(std::uint32_t lane, std::int64_t start, std::span<const HitKey> placed,
                                std::optional<HitKey> keep)
{
    Index index(*this);
    std::unordered_set<std::uint64_t> taken;
    taken.max_load_factor(1.0f);
    for (const auto& k : placed)
        taken.insert(packKey(k.lane, k.frame));
    return freeTime(index, taken, lane, start, keep);
}

// --- the actions ------------------------------------------------------------------------------

void NoteEditor::moveNotes(const MoveRequest& request)
{
    // The branches take copies first, then notes that stay put, added notes, detected hits within
    // their lane and last detected hits changing lane. Each relies on the earlier ones having
    // taken their cases. next collects the keys the notes will have afterwards; skipped items drop
    // out of the selection.
    Index index(*this);
    std::unordered_set<std::uint64_t> placed;
    placed.max_load_factor(1.0f);
    placed.reserve(request.items.size());
    auto batch = std::make_unique<cmds::BatchCmd>();
    std::vector<HitKey> next;
    std::size_t count = 0;
    for (const auto& item : request.items) {
        const Note* found = index.find(item.key);
        if (found == nullptr || item.targetLane > 5)
            continue;
        const Note note = *found;
        // The delta applies to the sounding time and stops at 0.
        const std::int64_t z = std::max<std::int64_t>(0, addSaturated(note.time, request.delta));
        const bool sameLane = item.targetLane == note.lane;
        std::unique_ptr<edit::EditCmdBase> drumCmd;
        std::int32_t copyDrum = -1;
        // A drum choice counts only within the lane. A copy carries it inside AddNoteCmd, as its
        // key does not exist yet; a move gets a command on the existing key.
        if (sameLane) {
            const auto choice = std::find_if(request.drums.begin(), request.drums.end(),
                                             [&](const DrumChoice& d) { return d.key == item.key; });
            if (choice != request.drums.end()) {
                if (request.copy)
                    copyDrum = choice->drum;
                else
                    drumCmd = edit::cmds::makeChooseDrumCmd(model, item.key, choice->drum, "Move note");
            }
        }
        if (request.copy) {
            const HitKey k = freeTime(index, placed, item.targetLane, z, std::nullopt);
            batch->children.push_back(std::make_unique<cmds::AddNoteCmd>(k, note.velocity, note.length, copyDrum));
            next.push_back(k);
            ++count;
            continue;
        }
        if (sameLane && request.delta == 0) {
            if (drumCmd != nullptr) {
                batch->children.push_back(std::move(drumCmd));
                ++count;
            }
            next.push_back(item.key);
            continue;
        }
        if (note.added) {
            // Passing the note's own key as keep lets a note at 0 that is pushed further left stay
            // at 0 instead of hopping to 1.
            const HitKey k = freeTime(index, placed, item.targetLane, z, item.key);
            // The slot command names item.key, so it is queued before the replacement that gives
            // the note the key k.
            if (drumCmd != nullptr)
                batch->children.push_back(std::move(drumCmd));
            batch->children.push_back(std::make_unique<cmds::ReplaceAddCmd>(item.key, k, note.velocity, note.length));
            next.push_back(k);
            ++count;
            continue;
        }
        if (sameLane) {
            // A detected hit keeps its key within its lane and gets an offset instead, so no free
            // time is needed. The offset comes from the clamped target: a note at 300 moved by
            // -500 stores -300.
            auto move = std::make_unique<edit::cmds::FoldEditCmd>(std::uint8_t{2}, item.key);
            move->delta = z - note.time;
            batch->children.push_back(std::move(move));
            if (drumCmd != nullptr)
                batch->children.push_back(std::move(drumCmd));
            next.push_back(item.key);
            ++count;
            continue;
        }
        // A muted detected hit is not carried to another lane; it stays selected where it is and
        // is not counted.
        if (note.muted) {
            next.push_back(item.key);
            continue;
        }
        const HitKey k = freeTime(index, placed, item.targetLane, z, std::nullopt);
        batch->children.push_back(std::make_unique<cmds::RelaneDetectedCmd>(item.key, k, note.velocity, note.length));
        next.push_back(k);
        ++count;
    }
    if (count == 0 || batch->children.empty())
        return;
    // One note can add two commands, a move and a drum choice, so the name uses count and not the
    // number of children.
    batch->batchName = cmds::notesName(request.copy ? "Copy" : "Move", count);
    runBatch(std::move(batch));
    selection = std::move(next);
    publishSelection();
}

void NoteEditor::shiftSelection(std::int64_t delta, bool copy)
{
    MoveRequest r;
    r.delta = delta;
    r.copy = copy;
    r.items.reserve(selection.size());
    for (const auto& k : selection)
        r.items.push_back({k, k.lane});
    moveNotes(r);
}

// Added notes are removed outright, while a detected hit gets the same command that muteNotes
// uses, and one already muted adds nothing. If no command results the selection stays as it was;
// otherwise all of it is cleared, not just keys.
void NoteEditor::deleteNotes(std::span<const HitKey> keys)
{
    Index index(*this);
    auto batch = std::make_unique<cmds::BatchCmd>();
    for (const auto& k : keys) {
        const Note* n = index.find(k);
        if (n == nullptr)
            continue;
        if (n->added)
            batch->children.push_back(std::make_unique<cmds::RemoveAddCmd>(k));
        else if (!n->muted)
            batch->children.push_back(std::make_unique<edit::cmds::SimpleEditCmd>(0, k.lane, k.frame, 0.55f));
    }
    if (batch->children.empty())
        return;
    batch->batchName = cmds::notesName("Delete", batch->children.size());
    runBatch(std::move(batch));
    selection.clear();
    publishSelection();
}

// Toggles each note on its own, so a mixed list unmutes some and mutes others in one step. keys
// may view the selection itself, so that vector is changed only after the loop has finished
// reading.
void NoteEditor::muteNotes(std::span<const HitKey> keys)
{
    Index index(*this);
    auto batch = std::make_unique<cmds::BatchCmd>();
    std::vector<HitKey> gone;
    for (const auto& k : keys) {
        const Note* n = index.find(k);
        if (n == nullptr)
            continue;
        if (n->muted) {
            batch->children.push_back(std::make_unique<cmds::UnmuteCmd>(k));
        } else if (n->added) {
            batch->children.push_back(std::make_unique<cmds::RemoveAddCmd>(k));
            gone.push_back(k);
        } else {
            batch->children.push_back(std::make_unique<edit::cmds::SimpleEditCmd>(0, k.lane, k.frame, 0.55f));
        }
    }
    if (batch->children.empty())
        return;
    batch->batchName = cmds::notesName("Mute", batch->children.size());
    runBatch(std::move(batch));
    for (const auto& k : gone)
        std::erase(selection, k);
    publishSelection();
}

// Keeps the clips' spacing from the time at, but not before 0. With at = -500 and offsets 0 and
// 200 in one empty lane, both targets clamp to 0 and the notes land on 0 and 1. The clipboard is
// left intact for another paste.
void NoteEditor::paste(std::int64_t at)
{
    if (clipboard.empty())
        return;
    Index index(*this);
    std::unordered_set<std::uint64_t> placed;
    placed.max_load_factor(1.0f);
    auto batch = std::make_unique<cmds::BatchCmd>();
    std::vector<HitKey> pasted;
    for (const auto& c : clipboard) {
        if (c.lane > 5)
            continue;
        const HitKey k = freeTime(index, placed, c.lane, std::max<std::int64_t>(0, addSaturated(at, c.offset)), std::nullopt);
        batch->children.push_back(std::make_unique<cmds::AddNoteCmd>(k, c.velocity, c.length, -1));
        pasted.push_back(k);
    }
    if (batch->children.empty())
        return;
    batch->batchName = cmds::notesName("Paste", batch->children.size());
    runBatch(std::move(batch));
    selection = std::move(pasted);
    publishSelection();
}

void NoteEditor::copySelection()
{
    clipboard.clear();
    Index index(*this);
    std::vector<Note> notes;
    for (const auto& k : selection)
        if (const Note* n = index.find(k); n != nullptr && !n->muted)
            notes.push_back(*n);
    if (notes.empty())
        return;
    // The selection need not be in time order, so the earliest time is searched first. Times 1200
    // and 1000 give offsets 200 and 0.
    std::int64_t base = notes.front().time;
    for (const auto& n : notes)
        base = std::min(base, n.time);
    for (const auto& n : notes)
        clipboard.push_back({n.lane, n.time - base, n.velocity, n.length});
}

void NoteEditor::selectAllInRows(std::span<const std::uint32_t> lanes)
{
    selection.clear();
    for (const auto& n : collectNotes(lanes))
        selection.push_back(n.key);
    publishSelection();
}

namespace {

// A per-note edit over a list as one step named for one note or the count; a note the
// list leaves unchanged adds no command. `child` gives the note's command or null.
template <typename Entry, typename Child>
void runPerNote(NoteEditor& editor, const std::vector<Entry>& list, Child&& child, const char* one, const char* many)
{
    // Each child is computed from the snapshot, so earlier entries of the list do not affect later
    // ones. The name counts commands, not list entries: three velocity changes give "Velocity of 3
    // notes".
    NoteEditor::Index index(editor);
    auto batch = std::make_unique<cmds::BatchCmd>();
    for (const auto& [key, requested] : list)
        if (const Note* n = index.find(key))
            if (auto c = child(*n, requested))
                batch->children.push_back(std::move(c));
    if (batch->children.empty())
        return;
    const std::size_t n = batch->children.size();
    batch->batchName = n == 1 ? std::string(one) : std::string(many) + " " + std::to_string(n) + " notes";
    editor.runBatch(std::move(batch));
    editor.publishSelection();
}

}  // namespace

void NoteEditor::setVelocities(const std::vector<std::pair<HitKey, float>>& list)
{
    runPerNote(
        *this, list,
        [](const Note& n, float requested) -> std::unique_ptr<edit::EditCmdBase> {
            const float v = std::clamp(requested, 1.0f / 127.0f, 1.0f);
            if (std::abs(v - n.velocity) < 0.5f / 127.0f)
                return nullptr;
            // An added note is replaced under its own key with the full new value; a detected hit
            // stores the difference, so 0.5 to 0.75 gives 0.25.
            if (n.added)
                return std::make_unique<cmds::ReplaceAddCmd>(n.key, n.key, v, n.length);
            auto fold = std::make_unique<edit::cmds::FoldEditCmd>(std::uint8_t{3}, n.key);
            fold->velocityDelta = v - n.velocity;
            return fold;
        },
        "Note velocity", "Velocity of");
}

void NoteEditor::setLengths(const std::vector<std::pair<HitKey, std::int64_t>>& list)
{
    runPerNote(
        *this, list,
        [](const Note& n, std::int64_t requested) -> std::unique_ptr<edit::EditCmdBase> {
            const std::int64_t length = requested <= 0 ? 0 : std::max<std::int64_t>(requested, 32);
            if (length == n.length)
                return nullptr;
            if (n.added)
                return std::make_unique<cmds::ReplaceAddCmd>(n.key, n.key, n.velocity, length);
            auto fold = std::make_unique<edit::cmds::FoldEditCmd>(std::uint8_t{5}, n.key);
            // Here delta holds the whole new length, not a difference as it does for a move.
            fold->delta = length;
            return fold;
        },
        "Note length", "Length of");
}

void NoteEditor::addNoteAt(std::uint32_t lane, std::int64_t time, std::int64_t length)
{
    if (lane > 5)
        return;
    const HitKey key = findFreeTime(lane, time, {});
    std::unique_ptr<edit::EditCmdBase> add =
        std::make_unique<cmds::AddNoteCmd>(key, 100.0f / 127.0f, std::max<std::int64_t>(length, 0), -1);
    model.run(add, true, "Add note");
    select(key, false);
}

// Muted notes count too, and valid stays false when no selected key is found. A note at 1000 with
// length 500 and one at 1200 with length 0 give 1000 to 2160 at a default length of 960.
SelectionSpan NoteEditor::selectionSpan()
{
    Index index(*this);
    SelectionSpan span;
    const std::int64_t fallback = defaultLength();
    for (const auto& k : selection) {
        const Note* n = index.find(k);
        if (n == nullptr)
            continue;
        const std::int64_t end = addSaturated(n->time, n->length > 0 ? n->length : fallback);
        if (!span.valid) {
            span = {n->time, end, true};
        } else {
            span.start = std::min(span.start, n->time);
            span.end = std::max(span.end, end);
        }
    }
    return span;
}

}  // namespace kv6::ui::midiview::logic
