/*
 * Builds the backend's less trivial default answers out of its other virtual operations, so a
 * session that overrides stackSlots, articulationNames, monoWindow or removeEdit changes these
 * results too.
 */
#include "ui/edit/model/EditBackend.h"

#include "format/instruments/DrumClassGuess.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

const HitMap& EditBackend::hitMap()
{
    // One static instance, so the returned reference outlives the call.
    static const HitMap empty;
    return empty;
}

DetectionParams sanitised(const DetectionParams& p) noexcept
{
    // NaN fails both comparisons and so takes the fallback, like a value out of range.
    const auto unit = [](float v, float fallback) { return v >= 0.0f && v <= 1.0f ? v : fallback; };
    DetectionParams out;
    out.mapThreshold = unit(p.mapThreshold, 0.187928f);
    out.liveThreshold = unit(p.liveThreshold, 0.187928f);
    out.detail = unit(p.detail, 0.0f);
    // NaN is tested first because clamp's comparisons would not replace it.
    out.retriggerMs = std::isnan(p.retriggerMs) ? 42.0f : std::clamp(p.retriggerMs, 0.0f, 400.0f);
    return out;
}

AudioWindow EditBackend::audioWindow(std::uint8_t lane, std::int64_t start, std::int64_t count)
{
    AudioWindow w;
    w.samples = monoWindow(lane, start, count);
    w.channels = 1;
    return w;
}

void EditBackend::removeEdits(const std::uint32_t* ids, std::size_t count)
{
    // A null list removes nothing, whatever the count.
    for (std::size_t i = 0; ids != nullptr && i < count; ++i)
        removeEdit(ids[i]);
}

const void* EditBackend::stackSlotModel(std::uint8_t lane, std::int32_t slot)
{
    // Compares the slot field, since list positions can differ from slot numbers.
    for (const auto& s : stackSlots(lane))
        if (s.slot == slot)
            return s.model;
    return nullptr;
}

std::vector<bool> EditBackend::articulationPresence(std::uint8_t lane)
{
    return std::vector<bool>(articulationNames(lane).size(), true);
}

std::uint16_t EditBackend::pedalArticulationMask(std::uint8_t lane)
{
    static const char* const pedalWords[] = {"foot", "feet", "stomp", "pedal", "chick", "stomps", "pedals", "chicks"};
    const auto names = articulationNames(lane);
    std::uint16_t mask = 0;
    // The mask has 16 bits, so later names are ignored.
    for (std::size_t i = 0; i < names.size() && i < 16; ++i)
        for (const auto& word : core::splitNameWords(names[i], true))
            if (std::find(std::begin(pedalWords), std::end(pedalWords), word) != std::end(pedalWords)) {
                // Bit i stands for sample i + 1: a match at index 2 sets 0x0004. One matching word
                // is enough.
                mask = static_cast<std::uint16_t>(mask | (1u << i));
                break;
            }
    return mask;
}

std::uint64_t EditBackend::slotStamp(std::uint8_t lane, std::int32_t slot)
{
    if (slot < 0 || slot >= kStackSlotCount)
        return 0;
    for (const auto& s : stackSlots(lane))
        if (s.slot == slot)
            return s.key;
    return 0;
}

}  // namespace kv6::ui::edit
