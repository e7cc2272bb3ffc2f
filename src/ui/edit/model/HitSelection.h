#pragma once
// The hit selection's plain steps over the view model, shared by the edit page, its
// commands and the shell's stand-in page. Message thread only; they may allocate and
// notify the model's listeners (pending while a model batch is open).
#include "ui/edit/model/EditViewModel.h"

#include <optional>

namespace kv6::ui::edit {

// A hit's current time: its key time moved by its move edits.
inline std::int64_t currentHitTime(const LaneHit& hit) { return hit.start - hit.leadIn; }

// The key becomes the only selected hit (no deferred selection, no extra keys); notifies.
void selectOnly(EditViewModel& model, const HitKey& key);

// The hit a step lands on: direction below 0 the last hit of the lane earlier than the
// primary selection's current time, else the first later one (strictly), wrapping at
// both ends; none when the lane has no hits. Re-reads the hit-map serial first.
std::optional<LaneHit> stepTarget(EditViewModel& model, int lane, int direction);

}  // namespace kv6::ui::edit
