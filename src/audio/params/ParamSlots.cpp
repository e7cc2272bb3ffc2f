/*
 * Gives the lane and global settings fixed slot numbers and resolves those slots to rows of the
 * parameter table. SlotNames builds the slot texts once, in the order that the constants in
 * laneslot and globalslot count on. buildSlotCache turns the texts into ids with laneParamId,
 * looks up their rows and stores them in a ParamSlotCache. Text is handled at fill time, so
 * readRow later needs nothing but indexes. A change to the order of the lists has to be matched in
 * the constants, and the reverse.
 */
#include "audio/params/ParamSlots.h"

#include <vector>

namespace kv6::params {
namespace {

// Position in these arrays is the slot number, so an entry inserted in the middle renumbers the
// slots after it.
struct SlotNames {
    std::array<std::string, kLaneSlotCount> lane;
    std::array<std::string, kGlobalSlotCount> global;

    SlotNames()
    {
        // Slots 0 to 33, blend to artSel.
        std::vector<std::string> s = {"blend", "pitch", "speed", "pitchlock", "tracking",
            "gate.thresh", "gate.attack", "gate.hold", "gate.release", "gate.on",
            "eq.low", "eq.mid", "eq.freq", "eq.high", "eq.on",
            "shaper.attack", "shaper.sustain", "shaper.on",
            "verb.size", "verb.predelay", "verb.mix", "verb.on",
            "synth.level", "synth.morph", "synth.on",
            "pan", "level", "mute", "solo", "hand", "rr", "stealth", "midi.veloff", "art.sel"};
        // Stacks and layers are grouped by field, numbers inside each field.
        for (const char* f : {"level", "lo", "hi"})
            for (int n = 1; n <= 2; ++n)
                s.push_back("stack" + std::to_string(n) + "." + f);
        // Slots 40 to 69: layer3.trim is layer(3, 2) = 40 + 18 + 2 = 60.
        for (const char* f : {"level", "mute", "solo", "trim", "vcurve"})
            for (int n = 1; n <= 6; ++n)
                s.push_back("layer" + std::to_string(n) + "." + f);
        for (const char* x : {"curvelink", "dyn.lo", "dyn.hi", "dyn.inputlo", "dyn.inputhi",
                 "env.on", "env.attack", "env.hold", "env.release",
                 "det.floor", "det.detail", "det.retrigger", "det.gauge",
                 "align.mode", "kit.threshold", "kit.detail",
                 "preeq.on", "preshaper.on", "preshaper.attack", "preshaper.sustain"})
            s.emplace_back(x);
        // Bands run the other way round, number before field: eq.pre.b2.gain is preBand(1, 3) = 90
        // + 5 + 3 = 98. The post set starts at 130.
        for (const char* set : {"eq.pre.b", "eq.post.b"})
            for (int b = 1; b <= 8; ++b)
                for (const char* f : {"on", "type", "freq", "gain", "q"})
                    s.push_back(set + std::to_string(b) + "." + f);
        // phase is slot 170; the synth names follow from synthFirst in the order of the Synth
        // enum.
        for (const char* x : {"phase", "synth.wave", "synth.freq", "synth.drop", "synth.decay", "synth.noise",
                 "synth.noisef", "synth.cutoff", "synth.reso", "synth.drive", "synth.sweep", "synth.morphon",
                 "synth.morphhue", "synth.morphvariation", "synth.pitchenv", "synth.pitchtime", "synth.click",
                 "synth.clicktone", "synth.noisemode", "synth.noisedecay", "synth.attack", "synth.vellevel",
                 "synth.velcutoff", "synth.velpitch", "synth.veldecay", "synth.humanize", "synth.polarity",
                 "synth.offset", "synth.duck", "synth.solo", "synth.fmode", "synth.osc2", "synth.osc2ratio",
                 "synth.velmin", "synth.velmax", "synth.noisewidth"})
            s.emplace_back(x);
        // at() throws if the list is shorter than the slot count, where plain indexing would read
        // past its end.
        for (std::size_t i = 0; i < lane.size(); ++i)
            lane[i] = s.at(i);

        std::vector<std::string> g = {"master.level", "input.mode", "original", "input.midiTrigger",
            "input.midiChannel", "hat.art.auto", "toms.art.auto", "toms.art.fit", "hat.split1", "hat.split2",
            "toms.split1", "toms.split2", "toms.split3", "midi.hatcc.on"};
        // Slots 14 to 29. Ids count from 1 and slots from 0, so pmix(0) is pmix.ch1.gain.
        for (int n = 1; n <= 16; ++n)
            g.push_back("pmix.ch" + std::to_string(n) + ".gain");
        for (const char* x : {"global.handtiming", "global.stealth.level", "global.stealth.fade",
                 "global.resamplerquality", "global.autohh.threshold", "global.autohh.choke",
                 "duck.mode", "duck.group", "duck.level", "bleed.mode"})
            g.emplace_back(x);
        for (std::size_t i = 0; i < global.size(); ++i)
            global[i] = g.at(i);
    }
};

const SlotNames& names()
{
    // Never freed, so the spans handed out below stay valid until the process ends.
    static const SlotNames* n = new SlotNames();
    return *n;
}

}  // namespace

std::string laneParamId(int lane, std::string_view suffix)
{
    // The cast turns a negative lane into a huge number, so one comparison rejects both ends.
    if (static_cast<unsigned>(lane) >= static_cast<unsigned>(kLaneCount))
        return std::string(suffix);
    std::string id = kLaneIds[static_cast<std::size_t>(lane)];
    id += '.';
    id += suffix;
    return id;
}

std::span<const std::string, kLaneSlotCount> laneSlotSuffixes() { return names().lane; }
std::span<const std::string, kGlobalSlotCount> globalSlotIds() { return names().global; }

void ParamSlotCache::clear()
{
    // -1 marks an unresolved slot, because 0 is a real row, that of kick.blend.
    for (auto& lane : lanes)
        lane.fill(-1);
    globals.fill(-1);
    complete = false;
}

void buildSlotCache(ParamSlotCache& cache, RowLookup lookup)
{
    cache.clear();
    const auto suffixes = laneSlotSuffixes();
    for (int lane = 0; lane < kLaneCount; ++lane) {
        auto& block = cache.lanes[static_cast<std::size_t>(lane)];
        // With findRow, the four post slots that have no table row come back as -1 here and are
        // filled below.
        for (int k = 0; k < kLaneSlotCount; ++k)
            block[static_cast<std::size_t>(k)] = lookup(laneParamId(lane, suffixes[static_cast<std::size_t>(k)]));
        // The first three post bands are the classic three-band EQ.
        block[laneslot::postBand(0, 3)] = block[laneslot::eqLow];
        block[laneslot::postBand(1, 2)] = block[laneslot::eqFreq];
        block[laneslot::postBand(1, 3)] = block[laneslot::eqMid];
        block[laneslot::postBand(2, 3)] = block[laneslot::eqHigh];
    }
    const auto ids = globalSlotIds();
    for (int k = 0; k < kGlobalSlotCount; ++k)
        cache.globals[static_cast<std::size_t>(k)] = lookup(ids[static_cast<std::size_t>(k)]);

    // Checked after the post slots are filled in; before that, the four absent rows would count as
    // missing.
    bool complete = true;
    for (const auto& block : cache.lanes)
        for (const std::int32_t row : block)
            complete = complete && row >= 0;
    for (const std::int32_t row : cache.globals)
        complete = complete && row >= 0;
    cache.complete = complete;
}

}  // namespace kv6::params
