/*
 * Turns a lane's stack entries into the two forms the voices read: a packed gate word and a
 * resolved mix record per entry. publishLaneStack stores the gates, then resolveStackMix runs
 * resolveEntryMix over the entries with the instruments loaded from the lane's cells and hands the
 * records over together; publishClassEntry patches one entry on top of the published records.
 * removeStackEntry and deriveLayerBlockLevels change only the caller's data, so a publish has to
 * follow before the views show the edit.
 */
#include "state/kitload/LaneStacks.h"

#include "audio/params/ParamSlots.h"

#include <algorithm>
#include <cmath>

namespace kv6::state::kit {
namespace {

// NaN, infinities and negatives become 0, so a broken kit factor reads as silence instead of
// spreading through the mix.
float sanitised(float f) noexcept
{
    return (std::isfinite(f) && f > 0.0f) ? f : 0.0f;
}

// Factors up to 1, and those that are not finite, become 1; the part below 1 is carried by the
// layer level, see deriveLayerBlockLevels.
float atLeastOne(float f) noexcept
{
    const float s = sanitised(f);
    return s > 1.0f ? s : 1.0f;
}

std::uint8_t clampArticulation(std::uint8_t a) noexcept
{
    return static_cast<std::uint8_t>(std::clamp<int>(a == 0 ? 1 : a, 1, 16));
}

std::uint32_t gateFor(const StackEntry& e) noexcept
{
    return voices::gateWord(e.data.level, e.data.velLo, e.data.velHi, e.data.classMask);
}

// No range check here: lane and e must already be valid.
const Instrument* entryInstrument(const voices::LaneInstruments& cells, int lane, int e) noexcept
{
    return cells.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(e)].load();
}

}  // namespace

voices::StackMix neutralStackMix() noexcept
{
    return voices::StackMix{};
}

voices::StackMix resolveEntryMix(const StackEntry& entry, const Instrument* inst) noexcept
{
    voices::StackMix m{};
    const StackEntryData& d = entry.data;
    // Tested before the instrument, because a classification entry gets its record even when its
    // cell is empty.
    if (entry.isClassEntry()) {
        m.classMode = d.classMode;
        m.classArticulation = inst != nullptr
            ? static_cast<std::uint8_t>(voices::chooseArticulation(inst->selection, d.classArticulation,
                                                                   d.classMode == 2, false))
            : clampArticulation(d.classArticulation);
        return m;
    }
    // The pitch values still travel with an inactive entry; the gains, factors and curves keep
    // their defaults.
    if (entry.present == 0 || inst == nullptr) {
        m.pitchLock = d.pitchLock;
        m.pitch = d.pitch;
        m.speed = d.speed;
        return m;
    }
    m.active = 1;
    m.levelsSeeded = d.layers.levelState == 1 ? 1 : 0;
    const std::int32_t n = inst->roomChannelCount;
    // The direct channel plus at most five rooms: 3 rooms give 4 channels, 9 give 6 and -1 gives
    // 0.
    const int channels = n < -1 ? 0 : std::min(n, 5) + 1;
    m.channelFactor[0] = atLeastOne(inst->kitMainGain);
    for (int k = 0; k < 5; ++k)
        m.channelFactor[static_cast<std::size_t>(1 + k)] = k < n ? atLeastOne(inst->kitSlotGains[static_cast<std::size_t>(k)]) : 1.0f;
    // Rooms from the sixth on have no layer level to hold a factor below 1, so it is passed whole:
    // 0.25 stays 0.25 here, where the loop above would make it 1.
    for (int k = 5; k < kRoomFactors; ++k)
        m.channelFactor[static_cast<std::size_t>(1 + k)] = k < n ? sanitised(inst->kitSlotGains[static_cast<std::size_t>(k)]) : 1.0f;
    bool anySolo = false;
    // Only layers with a channel in this kit count, so a solo left on a missing room does not
    // silence the others.
    for (int k = 0; k < channels; ++k)
        anySolo = anySolo || d.layers.layers[static_cast<std::size_t>(k)].solo != 0;
    for (int k = 0; k < channels; ++k) {
        const LayerSettings& l = d.layers.layers[static_cast<std::size_t>(k)];
        float g = 0.0f;
        // Mute wins over solo: a layer with both set stays at gain 0.
        if (!(l.mute != 0 || (anySolo && l.solo == 0))) {
            g = std::clamp(l.level, 0.0f, 100.0f) / 100.0f;
            // Level 50 with a trim of -6 dB gives 0.5 * 0.501, about 0.25. The trim follows the
            // clamp, so a positive one can lift the gain above 1.
            if (l.trim != 0.0f)
                g *= std::pow(10.0f, l.trim / 20.0f);
        }
        m.gain[static_cast<std::size_t>(k)] = g;
    }
    for (int k = 0; k < voices::kStackLayers; ++k) {
        // With linked curves every layer takes the curve of layer 0; the layers' own curves stay
        // stored in the entry.
        const LayerSettings& src = d.layers.layers[static_cast<std::size_t>(d.layers.curveLink != 0 ? 0 : k)];
        const auto i = static_cast<std::size_t>(k);
        m.curve[i] = src.curve;
        m.curvePointA[i] = src.curvePoints[0];
        m.curvePointB[i] = src.curvePoints[1];
        m.curvePointC[i] = src.curvePoints[2];
    }
    m.dynLo = static_cast<float>(d.layers.dynLo) / 127.0f;
    m.dynHi = static_cast<float>(d.layers.dynHi) / 127.0f;
    m.dynInputLo = static_cast<float>(d.layers.dynInputLo) / 127.0f;
    m.dynInputHi = static_cast<float>(d.layers.dynInputHi) / 127.0f;
    m.pitchOn = d.pitchOn;
    m.pitchLock = d.pitchLock;
    m.pitch = d.pitch;
    m.speed = d.speed;
    return m;
}

void resolveStackMix(voices::LaneStackViews& views, const LaneStack& entries,
                     const voices::LaneInstruments& cells, int lane) noexcept
{
    if (lane < 0 || lane >= voices::kKitLanes)
        return;
    voices::LaneStackMix& next = views.mix.beginWrite();
    for (int e = 0; e < voices::kStackViewEntries; ++e)
        next[static_cast<std::size_t>(e)] = resolveEntryMix(entries[static_cast<std::size_t>(e)], entryInstrument(cells, lane, e));
    views.mix.endWrite(next);
}

void publishLaneStack(voices::LaneStackViews& views, const LaneStack& entries,
                      const voices::LaneInstruments& cells, int lane) noexcept
{
    if (lane < 0 || lane >= voices::kKitLanes)
        return;
    // Gates are stored one by one and ahead of the mix, so a reader can briefly meet a new gate
    // beside an old record.
    for (int e = 0; e < voices::kStackViewEntries; ++e)
        views.gates[static_cast<std::size_t>(e)].store(gateFor(entries[static_cast<std::size_t>(e)]));
    resolveStackMix(views, entries, cells, lane);
}

void publishClassEntry(voices::LaneStackViews& views, const LaneStack& entries, int lane, int e) noexcept
{
    if (lane < 0 || lane >= voices::kKitLanes || e < 0 || e >= voices::kStackViewEntries)
        return;
    const StackEntry& entry = entries[static_cast<std::size_t>(e)];
    if (!entry.isClassEntry())
        return;
    // Level and velocity range are taken back from the published word; only the class mask comes
    // from the entry.
    const std::uint32_t w = views.gates[static_cast<std::size_t>(e)].load();
    views.gates[static_cast<std::size_t>(e)].store(voices::gateWord(w & 0xffu, (w >> 8) & 0xffu, (w >> 16) & 0xffu,
                                                                    entry.data.classMask));
    // The rest of the lane's records carry over from the published copy.
    const voices::LaneStackMix current = views.mix.readCopy();
    voices::LaneStackMix& next = views.mix.beginWrite();
    next = current;
    voices::StackMix m{};
    m.classMode = entry.data.classMode;
    m.classArticulation = clampArticulation(entry.data.classArticulation);
    next[static_cast<std::size_t>(e)] = m;
    views.mix.endWrite(next);
}

void deriveLayerBlockLevels(LayerBlock& block, const Instrument& inst) noexcept
{
    for (int k = 0; k < voices::kStackLayers; ++k) {
        float f = 1.0f;
        if (k == 0)
            f = inst.kitMainGain;
        else if (k - 1 < inst.roomChannelCount && k - 1 < kRoomFactors)
            f = inst.kitSlotGains[static_cast<std::size_t>(k - 1)];
        LayerSettings& l = block.layers[static_cast<std::size_t>(k)];
        // With the factor resolveEntryMix computes, this gives back the kit's gain: 0.5 becomes
        // level 50 with factor 1, and 2.0 becomes level 100 with factor 2. A room the kit lacks
        // gets 100.
        l.level = sanitised(f) / atLeastOne(f) * 100.0f;
        l.trim = 0.0f;
    }
    block.levelState = 1;
}

int removeStackEntry(LaneStack& entries, int i)
{
    if (i < 0 || i >= voices::kStackViewEntries || entries[static_cast<std::size_t>(i)].present == 0)
        return 0;
    int moved = 0;
    int last = i;
    // For kits A, B, C in 0 to 2 and a classification entry in 3, removing 0 moves B and C down,
    // clears 2 and returns 2. A classification entry is cleared in place, as others keep their
    // positions.
    if (i < voices::kStackViewEntries - 1 && !entries[static_cast<std::size_t>(i)].isClassEntry()) {
        for (int j = i + 1; j < voices::kStackViewEntries; ++j) {
            StackEntry& next = entries[static_cast<std::size_t>(j)];
            if (next.present == 0 || next.isClassEntry())
                break;
            entries[static_cast<std::size_t>(j - 1)] = next;
            last = j;
            ++moved;
        }
    }
    entries[static_cast<std::size_t>(last)] = StackEntry{};
    return moved;
}

void setStackLevel(const LaneStack& entries, int lane, int n,
                   const std::function<void(const std::string& id, float value)>& set)
{
    if (n < 0 || n >= 2 || lane < 0 || lane >= voices::kKitLanes || !set)
        return;
    // Presence is not checked: a cleared entry sends its defaults, 100, 0 and 127.
    const StackEntry& e = entries[static_cast<std::size_t>(n)];
    const std::string stack = "stack" + std::to_string(n + 1);
    set(params::laneParamId(lane, stack + ".level"), static_cast<float>(e.data.level));
    set(params::laneParamId(lane, stack + ".lo"), static_cast<float>(e.data.velLo));
    set(params::laneParamId(lane, stack + ".hi"), static_cast<float>(e.data.velHi));
}

}  // namespace kv6::state::kit
