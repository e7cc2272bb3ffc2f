#include "audio/snapshot/ParamSnapshot.h"

#include "analysis/dsp/PortableMath.h"
#include "audio/snapshot/LaneFilterSettings.h"
#include "audio/snapshot/DefaultSettings.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::render {
namespace {

namespace ls = params::laneslot;
namespace gs = params::globalslot;

bool on(float v) noexcept { return v >= 0.5f; }

// Reads one lane's and the global values by slot from a value array.
struct Reader {
    const params::ParamSlotCache& slots;
    const std::array<float, params::kParamCount>& values;
    int lane;

    Reader(const ParamSnapshot& s, int l) noexcept : slots(s.slots), values(s.values), lane(l) {}
    Reader(const params::ParamSlotCache& c, const std::array<float, params::kParamCount>& v, int l) noexcept
        : slots(c), values(v), lane(l)
    {
    }

    float row(int r) const noexcept
    {
        return (r >= 0 && r < params::kParamCount) ? values[static_cast<std::size_t>(r)] : params::rowDefault(r);
    }
    float operator()(int slot) const noexcept { return row(slots.lanes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)]); }
    float global(int slot) const noexcept { return row(slots.globals[static_cast<std::size_t>(slot)]); }
    // A slot that lost its row keeps the given fallback instead of reading anything.
    float orElse(int slot, float fallback) const noexcept
    {
        const int r = slots.lanes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(slot)];
        return r >= 0 ? row(r) : fallback;
    }
};

double semitoneRatio(double st) noexcept { return std::exp2(st / 12.0); }

LayerSlotEntry entryFromRecord(const LayerSlotRecord& r) noexcept
{
    LayerSlotEntry e;
    e.enabled = 1;
    e.secondFlag = r.secondFlag & 1u;
    e.bytes = r.lastBytes;
    e.gains = r.gains;
    e.groupA = r.groupA;
    e.groupB = r.groupB;
    e.groupC = r.groupC;
    e.groupD = r.groupD;
    e.groupE = r.groupE;
    e.tail = r.tail;
    e.pitchSwitch = r.pitchSwitch & 1u;
    if (e.pitchSwitch != 0) {
        e.pitchRatio = semitoneRatio(r.pitchSemitones);
        e.speedRatio = (r.speedFollowsPitch & 1u) != 0 ? e.pitchRatio : semitoneRatio(r.speedSemitones);
    }
    return e;
}

void fillSynth(SynthSettings& s, const Reader& v) noexcept
{
    using ls::Synth;
    const auto at = [&](Synth k) { return v(ls::synth(k)); };
    s = defaultAuxSettings();
    s.wave = static_cast<std::uint8_t>(roundClamp(at(Synth::wave), 0, 6));
    s.freq = at(Synth::freq);
    s.drop = at(Synth::drop);
    s.decay = at(Synth::decay);
    s.noise = at(Synth::noise);
    s.noiseFilterHz = at(Synth::noisef);
    s.cutoff = at(Synth::cutoff);
    s.resonance = at(Synth::reso);
    s.driveDb = at(Synth::drive);
    s.sweep = at(Synth::sweep);
    s.pitchEnvSemitones = at(Synth::pitchenv);
    s.pitchEnvMs = at(Synth::pitchtime);
    s.click = at(Synth::click);
    s.clickTone = at(Synth::clicktone);
    s.noiseMode = static_cast<std::uint8_t>(roundClamp(at(Synth::noisemode), 0, 2));
    s.noiseDecayMs = at(Synth::noisedecay);
    s.attackMs = at(Synth::attack);
    s.velToLevel = at(Synth::vellevel) / 100.0f;
    s.velToCutoff = at(Synth::velcutoff) / 100.0f;
    s.velToPitch = at(Synth::velpitch) / 100.0f;
    s.velToDecay = at(Synth::veldecay) / 100.0f;
    s.humanize = at(Synth::humanize) / 100.0f;
    s.polarity = on(at(Synth::polarity));
    s.offsetMs = at(Synth::offset);
    s.duckMs = at(Synth::duck);
    s.solo = on(at(Synth::solo));
    s.filterMode = static_cast<std::uint8_t>(roundClamp(at(Synth::fmode), 0, 2));
    s.osc2 = at(Synth::osc2);
    s.osc2Ratio = static_cast<std::uint8_t>(roundClamp(at(Synth::osc2ratio), 0, 4));
    s.velMin = at(Synth::velmin);
    s.velMax = at(Synth::velmax);
    s.noiseWidth = at(Synth::noisewidth);
    s.level = v(ls::synthLevel) / 100.0f;
}

void fillLayerSlots(LayerSlotSettings& out, const ParamSnapshot& snap, const Reader& v, int lane) noexcept
{
    const auto& packed = snap.layerSlotPacked[static_cast<std::size_t>(lane)];
    const auto& records = snap.layerSlots[static_cast<std::size_t>(lane)];
    for (int j = 0; j < kLayerSlots; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const std::uint32_t p = packed[k];
        int level = std::min<int>(static_cast<int>(p & 0xffu), 100);
        int lo = std::min<int>(static_cast<int>((p >> 8) & 0xffu), 127);
        int hi = std::min<int>(static_cast<int>((p >> 16) & 0xffu), 127);
        const auto group = static_cast<std::uint8_t>((p >> 24) & 0x0fu);
        if (j < 2) {
            // Stacks 1 and 2 take level and velocity range from their parameters.
            level = roundClamp(v(ls::stack(0, j)), 0, 100);
            lo = roundClamp(v(ls::stack(1, j)), 0, 127);
            hi = roundClamp(v(ls::stack(2, j)), 0, 127);
        }
        out.slotLevels[k] = static_cast<float>(level) / 100.0f;
        out.slotVelLo[k] = static_cast<std::uint8_t>(lo);
        out.slotVelHi[k] = static_cast<std::uint8_t>(hi);
        out.slotGroups[k] = group;
        out.slots[k] = (records[k].enabled & 1u) != 0 ? entryFromRecord(records[k]) : LayerSlotEntry{};
    }
}

void fillLayerMix(DetectionSettings& d, const ParamSnapshot& snap, const Reader& v, int lane) noexcept
{
    const auto l = static_cast<std::size_t>(lane);
    const int c = std::min<int>(snap.layerCount[l], 6);
    const bool kitGains = snap.layerMode[l] == 1;
    std::array<float, 6> levels{};
    for (int n = 0; n < 6; ++n) {
        const float raw = v(ls::layer(0, n));
        if (kitGains)
            levels[static_cast<std::size_t>(n)] = std::isfinite(raw) ? std::clamp(raw, 0.0f, 100.0f) : 100.0f;
        else
            levels[static_cast<std::size_t>(n)] = static_cast<float>(roundClamp(raw, 0, 100));
    }
    d.kitLayerGainsAbsent = kitGains ? 0 : 1;
    if (kitGains)
        d.kitLayerGains = snap.layerGains[l];
    bool anySolo = false;
    for (int n = 0; n < c; ++n)
        anySolo = anySolo || on(v(ls::layer(2, n)));
    d.channelGains.fill(1.0f);
    for (int n = 0; n < c; ++n) {
        float gain = 0.0f;
        if (!on(v(ls::layer(1, n))) && !(anySolo && !on(v(ls::layer(2, n)))))
            gain = levels[static_cast<std::size_t>(n)] / 100.0f;
        const float trim = v(ls::layer(3, n));
        if (trim != 0.0f)
            gain *= static_cast<float>(std::pow(10.0, trim / 20.0));
        d.channelGains[static_cast<std::size_t>(n)] = gain;
    }
}

float masterGainOf(float level) noexcept
{
    if (std::fabs(level) < 0.0001f)
        return 1.0f;
    if (level <= -60.0f)
        return 0.0f;
    return static_cast<float>(dsp::portableExp(static_cast<double>(level) * 0.11512925464970229));
}

}  // namespace

int roundClamp(float x, int lo, int hi) noexcept
{
    if (std::isnan(x))
        return lo;
    const float limited = std::clamp(x, static_cast<float>(lo) - 1.0f, static_cast<float>(hi) + 1.0f);
    const auto r = static_cast<int>(limited >= 0.0f ? limited + 0.5f : limited - 0.5f);
    return std::clamp(r, lo, hi);
}

ParamSnapshot::ParamSnapshot()
{
    slots.clear();
    for (auto& lane : layerAttack)
        lane.fill(-1.0f);
    for (auto& lane : layerHold)
        lane.fill(-1.0f);
    for (auto& lane : layerRelease)
        lane.fill(-1.0f);
}

namespace {

// Serials of part builds, unique in the process so that no copy taken from
// one snapshot can pass for another's build.
std::atomic<std::uint64_t> buildSerials{0};

std::uint64_t nextBuildSerial() noexcept
{
    return buildSerials.fetch_add(1, std::memory_order_relaxed) + 1;
}

// One lane's record head, its layer slots when asked, and its entries in the
// globals; reads `values` only.
void buildLane(ParamSnapshot& snap, int lane, bool layers) noexcept
{
    SnapshotGlobals& g = snap.working.globals;
    const Reader globals{snap, 0};
    const float inputMode = globals.global(gs::inputMode);
    {
        const auto l = static_cast<std::size_t>(lane);
        const Reader v{snap, lane};
        LaneSettingsRecord& rec = snap.working.lanes[l];

        // Detection part: reset, then the head values.
        rec.front = defaultDetectorSettings().front;
        rec.detection = defaultDetectorSettings().detection;
        DetectionSettings& d = rec.detection;
        TriggerFrontEnd& f = rec.front;
        d.blendGain = v(ls::blend) / 100.0f;
        d.tracking = v(ls::tracking) / 100.0f;
        d.pitchRatio = semitoneRatio(v(ls::pitch));
        d.speedRatio = on(v(ls::pitchlock)) ? d.pitchRatio : semitoneRatio(v(ls::speed));
        d.headValid = 1;
        f.handAlternate = on(v(ls::hand));
        f.roundRobin = on(v(ls::rr));
        f.sampleRate = static_cast<std::int32_t>(snap.sampleRate);
        f.levelMatch = on(v(ls::detGauge));
        f.simpleAlign = on(v(ls::alignMode));
        d.midiTrigger = on(globals.global(gs::midiTrigger));
        const float kitThreshold = v(ls::kitThreshold);
        d.kitThresholdGain = kitThreshold > -96.0f
            ? static_cast<float>(std::pow(10.0, std::min(kitThreshold, 0.0f) / 20.0))
            : 0.0f;
        const float kitDetail = v(ls::kitDetail);
        d.kitDetailFactor = kitDetail >= 100.0f ? 0.0f : std::clamp(1.0f - std::max(kitDetail, 0.0f) / 100.0f, 0.0f, 1.0f);
        f.curvePower = v(ls::layer(4, 0));
        f.levelLo = v(ls::dynLo) / 127.0f;
        f.levelHi = v(ls::dynHi) / 127.0f;
        f.inputLo = v(ls::dynInputLo) / 127.0f;
        f.inputHi = v(ls::dynInputHi) / 127.0f;

        // Layer slots, layer mix and detection overrides.
        if (layers) {
            fillLayerSlots(rec.layers, snap, v, lane);
            snap.working.serials[l].layers = nextBuildSerial();
        }
        fillLayerMix(d, snap, v, lane);
        float floorValue = snap.autoFloor[l];
        float retrigger = snap.autoRetrigger[l];
        float detail = snap.autoDetail[l];
        if (v(ls::detFloor) >= 0.0f)
            floorValue = v(ls::detFloor);
        if (v(ls::detRetrigger) >= 0.0f)
            retrigger = v(ls::detRetrigger);
        if (v(ls::detDetail) >= 0.0f)
            detail = std::min(v(ls::detDetail), 1.0f) * 1.86f + 0.5f;
        d.detectOverrides = {floorValue, retrigger, detail};

        // The filter record in the same two steps as every other build of it.
        const LaneRowTable& rows = snap.slots.lanes[l];
        LaneFilterBands bands;
        readLaneFilterBands(rows, snap.values, bands);
        fillLaneFilterSettings(rows, snap.values, bands, rec.effects, snap.araBound != 0);
        d.phaseFlip = bands.phaseFlip;

        // Layer curves and envelopes.
        d.envelope = on(v(ls::envOn)) ? std::array<float, 3>{v(ls::envAttack), v(ls::envHold), v(ls::envRelease)}
                                      : std::array<float, 3>{-1.0f, -1.0f, -1.0f};
        d.envelopeValid = 1;
        d.layerCurves[0] = v(ls::layer(4, 0));
        d.layerAttack[0] = d.envelope[0];
        d.layerHold[0] = d.envelope[1];
        d.layerRelease[0] = d.envelope[2];
        const bool linked = on(v(ls::curvelink));
        for (int n = 1; n < 6; ++n) {
            const auto k = static_cast<std::size_t>(n);
            d.layerCurves[k] = linked ? d.layerCurves[0] : v(ls::layer(4, n));
            d.layerAttack[k] = linked ? d.layerAttack[0] : snap.layerAttack[l][k];
            d.layerHold[k] = linked ? d.layerHold[0] : snap.layerHold[l][k];
            d.layerRelease[k] = linked ? d.layerRelease[0] : snap.layerRelease[l][k];
        }
        f.articulation = roundClamp(v(ls::artSel), 1, 16);

        // Reverb, synth, stealth.
        VoiceSettings& voice = rec.voice;
        voice.reverbOn = on(v(ls::verbOn));
        voice.reverbMix = v(ls::verbMix) / 100.0f;
        voice.reverbPreDelayMs = v(ls::verbPredelay);
        fillSynth(voice.synth, v);
        voice.synthOn = on(v(ls::synthOn));
        voice.morphOn = on(v(ls::synth(ls::Synth::morphon)));
        voice.morphHue = v(ls::synth(ls::Synth::morphhue));
        voice.morphAmount = v(ls::synthMorph) / 100.0f;
        voice.stealthOn = on(v(ls::stealth));

        g.laneMute[l] = on(v(ls::mute));
        g.laneSolo[l] = on(v(ls::solo)) && inputMode >= 1.5f;
        g.midiVelocityOffset[l] = v(ls::midiVeloff);

        // Global values in the lane record, then the trigger settings.
        rec.front.handTimingMs = globals.global(gs::handTiming);
        rec.detection.resamplerQuality = on(globals.global(gs::resamplerQuality));
        rec.voice.stealthLevel = globals.global(gs::stealthLevel);
        rec.voice.stealthFadeMs = globals.global(gs::stealthFade);
        snap.triggerExchange[l].read([&](const TriggerSettings& t) { rec.front.triggerSettings = t; });
        snap.working.serials[l].head = nextBuildSerial();
    }
}

// The block's globals apart from the lanes' own entries; reads `values` only.
void buildGlobals(ParamSnapshot& snap) noexcept
{
    SnapshotGlobals& g = snap.working.globals;
    const Reader globals{snap, 0};
    g.midiTrigger = on(globals.global(gs::midiTrigger));
    g.midiChannel = static_cast<std::uint8_t>(std::clamp(static_cast<int>(globals.global(gs::midiChannel) + 0.5f), 0, 16));
    g.masterGain = masterGainOf(globals.global(gs::masterLevel));
    g.originalOn = on(globals.global(gs::original));
    g.globalsValid = 1;
    const int duckMode = roundClamp(globals.global(gs::duckMode), 0, 1 << 20);
    const int bleedMode = roundClamp(globals.global(gs::bleedMode), 0, 1 << 20);
    const auto duckGroup = static_cast<std::uint8_t>(roundClamp(globals.global(gs::duckGroup), 0, 3));
    const float depthGain = static_cast<float>(std::pow(10.0, globals.global(gs::duckLevel) / 20.0));
    for (DuckRecord& duck : g.duck) {
        duck = DuckRecord{};
        duck.send = duckMode == 1;
        duck.receive = duckMode >= 2;
        duck.group = duckGroup;
        duck.depthGain = depthGain;
    }
    g.sendActive = bleedMode == 1 || duckMode == 1;
    g.duckReceive = duckMode >= 2;
    g.duckGroup = duckGroup;
    g.bleedReceive = bleedMode >= 2;
}

// Which parts read each row: a lane head's bit, kGlobalsPart for the globals,
// every lane head's bit for the globals the lane records take, and a lane's
// layer bit for the stack slots' level and velocity range.
constexpr std::uint16_t kGlobalsPart = 0x40;
constexpr std::uint16_t kAllLanes = 0x3f;
constexpr int kLayerShift = 8;

void mapRowParts(ParamSnapshot& snap) noexcept
{
    snap.rowParts.fill(0);
    const auto mark = [&snap](std::int32_t row, std::uint16_t part) {
        if (row >= 0 && row < params::kParamCount)
            snap.rowParts[static_cast<std::size_t>(row)] |= part;
    };
    for (int lane = 0; lane < params::kLaneCount; ++lane) {
        const auto& rows = snap.slots.lanes[static_cast<std::size_t>(lane)];
        for (const std::int32_t row : rows)
            mark(row, static_cast<std::uint16_t>(1u << lane));
        // The rows fillLayerSlots reads.
        for (int field = 0; field < 3; ++field)
            for (int n = 0; n < 2; ++n)
                mark(rows[static_cast<std::size_t>(ls::stack(field, n))], static_cast<std::uint16_t>(1u << (lane + kLayerShift)));
    }
    for (int k = 0; k < params::kGlobalSlotCount; ++k) {
        const bool inLanes = k == gs::inputMode || k == gs::midiTrigger || k == gs::handTiming
            || k == gs::resamplerQuality || k == gs::stealthLevel || k == gs::stealthFade;
        mark(snap.slots.globals[static_cast<std::size_t>(k)], inLanes ? kGlobalsPart | kAllLanes : kGlobalsPart);
    }
    snap.rowPartsValid = 1;
}

}  // namespace

void snapshotParameters(ParamSnapshot& snap) noexcept
{
    // Every later step reads `values` only.
    for (int r = 0; r < params::kParamCount; ++r)
        snap.values[static_cast<std::size_t>(r)] = params::readRow(snap.rawValues, r);
    for (int lane = 0; lane < params::kLaneCount; ++lane)
        buildLane(snap, lane, true);
    buildGlobals(snap);
    mapRowParts(snap);
}

bool snapshotRows(ParamSnapshot& snap, const RowSet& rows) noexcept
{
    if (snap.rowPartsValid == 0)
        return false;
    std::uint16_t parts = 0;
    for (std::size_t w = 0; w < rows.size(); ++w)
        for (std::uint64_t bits = rows[w]; bits != 0; bits &= bits - 1) {
            const std::size_t r = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (r >= static_cast<std::size_t>(params::kParamCount))
                continue;
            snap.values[r] = params::readRow(snap.rawValues, static_cast<int>(r));
            parts |= snap.rowParts[r];
        }
    for (int lane = 0; lane < params::kLaneCount; ++lane) {
        const bool layers = ((parts >> (lane + kLayerShift)) & 1u) != 0;
        if (((parts >> lane) & 1u) != 0 || layers)
            buildLane(snap, lane, layers);
    }
    if ((parts & kGlobalsPart) != 0)
        buildGlobals(snap);
    return true;
}

void copyChangedParts(SnapshotWorking& to, const SnapshotWorking& from) noexcept
{
    for (std::size_t l = 0; l < to.lanes.size(); ++l)
        takeLaneRecord(to.lanes[l], to.serials[l], from.lanes[l], from.serials[l]);
    to.globals = from.globals;
}

}  // namespace kv6::render
