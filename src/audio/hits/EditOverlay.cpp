/*
 * Finds the stored edits that apply to a hit in a lane and works out how far a move edit shifts
 * it. Lookup converts the hit's host positions to the overlay's rate, tests removals first, then
 * keeps the newest matching edit of each type. The move is converted back to the host's rate
 * afterwards. The overlay is only read, and its removals must be sorted by position and its edits
 * by key for the binary searches to work.
 */
#include "audio/hits/EditOverlay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::render {
namespace {

bool scales(const EditOverlay& o) noexcept { return o.rateA > 0 && o.rateB > 0 && o.rateA != o.rateB; }

// Computes position * num / den, rounded to nearest: 48000 with 44100 / 48000 gives 44100. Results
// too large for 64 bits saturate before the conversion, which could not represent them.
std::int64_t scaled(std::int64_t position, std::int64_t num, std::int64_t den) noexcept
{
    const long double v = static_cast<long double>(position) * num / den;
    if (!(v < static_cast<long double>(std::numeric_limits<std::int64_t>::max())))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::llround(static_cast<double>(v)));
}

}  // namespace

std::int64_t toOverlayTime(const EditOverlay& overlay, std::int64_t position) noexcept
{
    // Negative positions mean there is none and must stay negative, so they pass through unscaled.
    if (position < 0 || !scales(overlay))
        return position;
    return scaled(position, overlay.rateA, overlay.rateB);
}

std::int64_t fromOverlayTime(const EditOverlay& overlay, std::int64_t position) noexcept
{
    if (position < 0 || !scales(overlay))
        return position;
    return scaled(position, overlay.rateB, overlay.rateA);
}

void lookupEdits(EditLookup& result, const EditOverlay* overlay, std::int32_t lane, std::int64_t hostPosition,
                 std::int64_t onsetHostPosition) noexcept
{
    result = EditLookup{};
    if (overlay == nullptr || hostPosition < 0 || lane < 0 || lane >= kEditLanes)
        return;
    const LaneEdits& edits = overlay->lanes[static_cast<std::size_t>(lane)];
    if (edits.edits.empty() && edits.removed.empty())
        return;
    const std::int64_t host = toOverlayTime(*overlay, hostPosition);
    const std::int64_t onset = toOverlayTime(*overlay, onsetHostPosition);
    const std::int64_t c = std::max<std::int64_t>(0, overlay->tolerance);
    const std::int64_t e = std::max<std::int64_t>(0, overlay->hitTolerance);
    const std::int64_t v = std::max<std::int64_t>(0, overlay->onsetTolerance);

    // Finds the first removal not below host - c, so one comparison settles it: for host 1000 and
    // c = 20 it must lie in 980..1020. A removal overrides every other edit.
    const auto r = std::lower_bound(edits.removed.begin(), edits.removed.end(), host - c);
    if (r != edits.removed.end() && *r <= host + c) {
        result.handled = 1;
        result.removed = 1;
        return;
    }

    // Bounds the scan by key; the match below decides. Host 1000, onset 990, e = 50, c = 20 and v
    // = 10 scan keys 940 to 1020.
    const std::int64_t from = std::min(host - std::max(e, c), onset >= 0 ? onset : host) - v;
    const std::int64_t to = std::max(onset, host) + std::max(v, c);
    const auto first = std::lower_bound(edits.edits.begin(), edits.edits.end(), from,
                                        [](const EditItem& item, std::int64_t k) { return item.key < k; });
    std::array<const EditItem*, 4> best{};  // types 2..5
    for (auto it = first; it != edits.edits.end() && it->key <= to; ++it) {
        if (it->type < 2 || it->type > 5)
            continue;
        const bool match = it->hitPosition == host ||
                           (it->onsetMatch != 0 && onset >= 0 && std::llabs(it->key - onset) <= v) ||
                           (it->proximity != 0 && std::llabs(it->hitPosition - host) <= c);
        if (!match)
            continue;
        const EditItem*& slot = best[static_cast<std::size_t>(it->type - 2)];
        // The highest sequence wins within a type; on equal sequences the first found stays.
        if (slot == nullptr || it->sequence > slot->sequence)
            slot = &*it;
    }
    if (const EditItem* m = best[0]; m != nullptr) {
        result.moved = 1;
        // Relative to the stored hit, not the one being looked up, so a hit matched by proximity
        // lands on the same spot.
        result.newPosition = m->hitPosition + m->value;
    }
    // A negative level becomes 0, while one that is not finite gives -1.
    if (const EditItem* m = best[1]; m != nullptr)
        result.velocity = std::isfinite(m->level) ? std::max(0.0f, m->level) : -1.0f;
    if (const EditItem* m = best[2]; m != nullptr) {
        result.hasChoice = 1;
        result.choice = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(m->value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
        result.position = m->position;
    }
    if (const EditItem* m = best[3]; m != nullptr)
        result.variation =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(m->value, 0, std::numeric_limits<std::int32_t>::max()));
    result.handled = (best[0] || best[1] || best[2] || best[3]) ? 1 : 0;
}

std::int64_t editMove(const EditOverlay* overlay, const EditLookup& lookup, std::int64_t hostPosition) noexcept
{
    if (overlay == nullptr || lookup.moved == 0 || hostPosition < 0)
        return 0;
    // At equal rates, a stored hit at 1000 moved by -30 goes to 970, so a hit at 1005 gets -35.
    return fromOverlayTime(*overlay, lookup.newPosition) - hostPosition;
}

}  // namespace kv6::render
