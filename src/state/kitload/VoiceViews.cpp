/*
 * Flattens a loaded instrument into the view a layer engine reads: per-sample data is gathered
 * into three parallel arrays, while the tail source and the selection table are pointed at in
 * place.
 */
#include "state/kitload/VoiceViews.h"

#include <algorithm>

namespace kv6::state {

void fillVoiceInstrument(render::VoiceInstrument& view, const Instrument& inst)
{
    view = render::VoiceInstrument{};
    view.sampleCount = std::max(0, inst.sampleCount);
    view.samples.reserve(inst.samples.size());
    view.sampleTags.reserve(inst.samples.size());
    view.sampleLayers.reserve(inst.samples.size());
    for (const InstrumentSample& s : inst.samples) {
        render::VoiceSampleData d;
        d.outputLength = static_cast<std::int64_t>(s.frames);
        // The head is held to the buffer behind it: 5000 resident frames over 4096 stored values
        // give a headLength of 4096.
        d.headLength = static_cast<std::int64_t>(std::min<std::uint64_t>(s.residentFrames, s.resident[0].size()));
        d.channels = s.channels;
        d.head[0] = s.resident[0].empty() ? nullptr : s.resident[0].data();
        d.head[1] = s.channels > 1 && !s.resident[1].empty() ? s.resident[1].data() : nullptr;
        if (d.head[0] == nullptr)
            d.headLength = 0;
        view.samples.push_back(d);
        view.sampleTags.push_back(s.info.tag);
        view.sampleLayers.push_back(s.layerNumber());
    }
    view.tailSource = &inst.tailSource;
    view.slotRows = inst.slots.rows;
    view.slotColumns = inst.slots.columns;
    view.slotCells = inst.slots.cells;
    view.kitMainGain = inst.kitMainGain;
    // Copies as many gains as both arrays hold; further entries of the view keep their fresh
    // defaults.
    std::copy_n(inst.kitSlotGains.begin(), std::min(view.kitSlotGains.size(), inst.kitSlotGains.size()),
                view.kitSlotGains.begin());
    view.peakReference = inst.peakReference;
    view.measuredReference = inst.measuredReference;
    // An invalid selection table goes out as null instead of a pointer to unusable rows.
    view.selection = inst.selection.valid != 0 ? &inst.selection : nullptr;
}

}  // namespace kv6::state
