// The room-pairing review, kept current after every edit: a cheap key of revision
// counters first, then a full comparison of the engine input, and the engine only when
// the input really changed.
#include "ui/zemedit/ZemEditOverlay.h"

#include <unordered_map>
#include <unordered_set>

namespace kv6::ui::zemedit {

// Leaves matchResult, storedInput and roomSlots describing the same state of the model, then
// rebuilds the highlights for the selection. The review panel reads matchResult and roomSlots, so
// both are set before it is refreshed.
void ZemEditOverlay::refreshRoomPairing()
{
    auto& m = viewModel.model;
    if (!makerMode || !viewModel.isLoaded()) {
        // Without a result the cheap test fails, so the next call with a loaded kit builds the
        // input again even if the counters are the same.
        matchResult.reset();
        partnerHighlights.clear();
        return;
    }
    const std::array<std::uint64_t, 3> key{m.editCount, m.structureRevision, viewModel.heldListRevision};
    const bool cheapHit = matchResult.has_value() && key == pairingMemo &&
                          viewModel.heldSamples == storedInput.engine.held;
    if (!cheapHit) {
        // Read before the memo is overwritten; it tells further down whether the held list has
        // moved on.
        const std::uint64_t heldBefore = pairingMemo[2];
        pairingMemo = key;

        PairingInput input;
        const std::vector<std::int32_t> slots = logic::assignRoomSlots(m, makerMode);
        // What the kit file as loaded stores for each sample.
        const fmt::Zem6Model* file = viewModel.dataSource() != nullptr ? &viewModel.dataSource()->model() : nullptr;
        std::uint64_t defaultArticulation = 1;
        std::unordered_map<std::uint64_t, std::uint64_t> storedArticulation, storedPartner;
        if (file != nullptr) {
            if (!file->mtad.articulations.empty())
                defaultArticulation = file->mtad.articulations.front().id;
            for (const auto& row : file->samples) {
                storedArticulation[row.uid] = row.articulation.value_or(defaultArticulation);
                if (row.partner_uid)
                    storedPartner[row.uid] = *row.partner_uid;
            }
        }
        // Samples hold a position in the articulation list while the engine works with ids. A
        // position outside the list gives 1.
        const auto articulationIdOf = [&m](std::int32_t position) -> std::uint64_t {
            return position >= 0 && static_cast<std::size_t>(position) < m.articulations.size()
                       ? m.articulations[static_cast<std::size_t>(position)].id
                       : 1;
        };
        // Samples from the file that now sit on another articulation than the one stored. Samples
        // the file doesn't have are not listed here.
        std::unordered_set<std::uint64_t> changed;
        std::unordered_map<std::uint64_t, std::uint64_t> currentArticulation;
        for (std::size_t i = 0; i < m.samples.size(); ++i) {
            if (!logic::isIndexed(m, i))
                continue;
            const logic::Sample& s = m.samples[i];
            currentArticulation[s.uid] = articulationIdOf(s.articulation);
            const auto stored = storedArticulation.find(s.uid);
            if (stored == storedArticulation.end())
                continue;
            // order is the articulation's place in the file's list. With order 2 the sample is
            // unchanged if the file's third articulation has the stored id. Order -1 can count as
            // unchanged only when the file lists no articulations.
            bool unchanged = false;
            if (s.articulation >= 0 && static_cast<std::size_t>(s.articulation) < m.articulations.size()) {
                const logic::Def& d = m.articulations[static_cast<std::size_t>(s.articulation)];
                // arts is 0 without a file, which keeps the branch that dereferences file from
                // being entered.
                const auto arts = file != nullptr ? file->mtad.articulations.size() : 0;
                if (d.order >= 0 && static_cast<std::size_t>(d.order) < arts)
                    unchanged = file->mtad.articulations[static_cast<std::size_t>(d.order)].id == stored->second;
                else if (d.order == -1 && arts == 0)
                    unchanged = stored->second == defaultArticulation;
            }
            if (!unchanged)
                changed.insert(s.uid);
        }
        input.engine.samples.reserve(m.samples.size());
        for (std::size_t i = 0; i < m.samples.size(); ++i) {
            if (!logic::isIndexed(m, i))
                continue;
            const logic::Sample& s = m.samples[i];
            logic::roommatch::Sample r;
            r.id = s.uid;
            r.name = s.name;
            r.articulation = articulationIdOf(s.articulation);
            r.channel = s.layer >= 0 && static_cast<std::size_t>(s.layer) < slots.size()
                            ? slots[static_cast<std::size_t>(s.layer)]
                            : -1;
            if (r.channel == 0) {
                r.roomPartners = s.roomPartners;
                // A stored link is dropped when either end has changed articulation and the two
                // now differ. If only the direct sample moves from 4 to 5, the link becomes 0; if
                // both move to 5, it stays.
                for (auto& partner : r.roomPartners) {
                    if (partner == 0)
                        continue;
                    const bool eitherChanged = changed.count(s.uid) != 0 || changed.count(partner) != 0;
                    const auto pa = currentArticulation.find(partner);
                    const std::uint64_t partnerArticulation = pa != currentArticulation.end() ? pa->second : 1;
                    if (eitherChanged && partnerArticulation != r.articulation)
                        partner = 0;
                }
            }
            // The stored partner of a sample that moved to another articulation is withheld from
            // the engine.
            if (changed.count(s.uid) == 0)
                if (const auto it = storedPartner.find(s.uid); it != storedPartner.end())
                    r.directPartner = it->second;
            r.matchable = true;
            input.engine.samples.push_back(std::move(r));
        }
        // acceptedRules lies outside input.engine, so the match function isn't handed it.
        input.acceptedRules = m.acceptedRules;
        input.engine.held = viewModel.heldSamples;
        input.engine.choices = m.partnerOverrides;

        // Equal input keeps the old review. The panel is still refreshed if the held list's
        // revision changed.
        if (matchResult.has_value() && input == storedInput) {
            if (heldBefore != viewModel.heldListRevision)
                refreshReviewPanel();
        } else {
            ++engineRuns;
            // Without a match function an empty review is stored, which still counts as a result
            // for the next cheap test. input is moved away only after the engine has read it.
            logic::roommatch::Review review = ops.match ? ops.match(input.engine) : logic::roommatch::Review();
            matchResult = std::move(review);
            storedInput = std::move(input);
            roomSlots = logic::assignRoomSlots(m, makerMode);
            refreshReviewPanel();
        }
    }

    // Done on cheap hits too, because the selection isn't part of the key. A selected room sample
    // lights up the direct samples proposed for it, a selected direct sample its rooms.
    partnerHighlights.clear();
    const std::uint64_t one = singleSelected();
    if (one == 0 || !matchResult.has_value())
        return;
    for (const auto* proposal : reviewEntriesFor(*matchResult, one))
        partnerHighlights.insert(proposal->directId);
    if (const auto it = matchResult->roomsOfDirect.find(one); it != matchResult->roomsOfDirect.end())
        for (const std::uint64_t partner : it->second)
            if (partner != 0)
                partnerHighlights.insert(partner);
}

}  // namespace kv6::ui::zemedit
