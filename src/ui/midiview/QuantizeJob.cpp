/*
 * Turns a list of note keys into one batch of move commands and commits it in a single go. step()
 * takes the keys in slices, works out each shift from the grid and records a command where the
 * shift isn't zero; finish() runs the batch and sets the new selection. Both compare the model
 * with the snapshot through unchanged(), and a mismatch in step() marks the job stale for good.
 * The caller repeats step() until it returns false, then calls finish() once, as that gives the
 * batch away.
 */
#include "ui/midiview/QuantizeJob.h"

#include "ui/edit/model/HitMapCommands.h"
#include "ui/midiview/TimeGrid.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::midiview {

using logic::packKey;

bool QuantizeJob::unchanged(edit::EditViewModel& model, const std::vector<edit::HitKey>& selection) const
{
    // The backend pointer is compared first, so it is followed only when it is still the model's
    // own.
    if (model.backend != backend || model.viewMode != viewMode || model.changeCounter != changeCounter)
        return false;
    const edit::HitMap& map = backend->hitMap();
    if (&map != mapState || map.revision != mapRevision || backend->hitMapSerial() != hitMapSerial)
        return false;
    return selection == savedSelection;
}

bool QuantizeJob::step(edit::EditViewModel& model, const std::vector<edit::HitKey>& selection)
{
    if (stale)
        return false;
    if (!unchanged(model, selection)) {
        stale = true;
        return false;
    }
    const std::size_t stop = std::min(next + kStepKeys, keys.size());
    while (next < stop) {
        const edit::HitKey k = keys[next++];
        const auto it = noteIndex.find(packKey(k.lane, k.frame));
        // A key without a note is left out of resultKeys as well, so it drops from the selection.
        if (it == noteIndex.end())
            continue;
        const Note& note = it->second;
        if (note.muted) {
            resultKeys.push_back(k);
            continue;
        }
        const std::int64_t j = note.time;
        double target = static_cast<double>(j);
        if (hostTimeMap != nullptr)
            target = static_cast<double>(grid::snapToHostGrid(j, *hostTimeMap, divisionBeats));
        else if (gridSamples > 0.0 && std::isfinite(gridSamples))
            // The grid line as it falls, between samples too: the shift below rounds once, so
            // a note lands on the sample nearest the line from its own side.
            target = std::max(0.0, std::round(static_cast<double>(j) / gridSamples) * gridSamples);
        // With lines every 1000.5 samples, a note at 990 shifts by 10.5, rounded to 11, and lands
        // on 1001; one at 1010 shifts by -10 and lands on 1000.
        const double shift = std::round((target - static_cast<double>(j)) * std::clamp(strength, 0.0f, 1.0f));
        const auto l = static_cast<std::int64_t>(std::clamp(shift, -9.0e18, 9.0e18));
        if (l == 0) {
            resultKeys.push_back(k);
            continue;
        }
        // An added note gets a new key, so it needs a free frame: the search goes up from the
        // target, and if 1000 is taken it tries 1001. The note's own frame counts as free; frames
        // that other notes are leaving don't, as occupied isn't reduced.
        if (note.added) {
            const std::int64_t d = std::max<std::int64_t>(0, j + l);
            std::int64_t r = d + 4096;
            for (std::int64_t i = 0; i < 4096; ++i) {
                const std::int64_t c = d + i;
                const std::uint64_t packed = packKey(k.lane, c);
                if ((c == k.frame || occupied.count(packed) == 0) && claimed.count(packed) == 0) {
                    r = c;
                    break;
                }
            }
            claimed.insert(packKey(k.lane, r));
            if (r != k.frame)
                vacated.insert(packKey(k.lane, k.frame));
            const edit::HitKey to{k.lane, r};
            batch->children.push_back(std::make_unique<logic::cmds::ReplaceAddCmd>(k, to, note.velocity, note.length));
            resultKeys.push_back(to);
        } else {
            // Here the note keeps its key and the command carries only a delta, so the old key
            // stays in the result.
            auto move = std::make_unique<edit::cmds::FoldEditCmd>(std::uint8_t{2}, k);
            move->delta = l;
            batch->children.push_back(std::move(move));
            resultKeys.push_back(k);
        }
        ++moved;
    }
    return next < keys.size();
}

bool QuantizeJob::finish(logic::NoteEditor& editor)
{
    if (next != keys.size() || stale || !unchanged(editor.model, editor.selection) || moved == 0)
        return false;
    batch->batchName = logic::cmds::notesName("Quantize", static_cast<std::size_t>(moved));
    std::vector<edit::HitKey> selection;
    if (quantizeSelected) {
        selection = resultKeys;
    } else {
        for (const auto& k : savedSelection) {
            const std::uint64_t p = packKey(k.lane, k.frame);
            if (noteIndex.count(p) != 0 && vacated.count(p) == 0)
                selection.push_back(k);
        }
    }
    batch->selectAfter = true;
    batch->selectKeyFlag = !selection.empty();
    if (!selection.empty())
        batch->selectKey = selection.back();
    edit::EditViewModel& model = editor.model;
    // The bracket spans both the edit and the new selection, which was worked out beforehand from
    // the keys as they will be.
    model.beginBatch();
    const bool ok = editor.runBatch(std::move(batch));
    editor.selection = std::move(selection);
    editor.publishSelection();
    model.endBatch();
    return ok;
}

}  // namespace kv6::ui::midiview
