// What the lanes hold and played: kit captions, channels and articulations with
// their measures, the layers and their trigger taps, the samples each hit played,
// the audio around hits and the hits' feature windows.
#include "ui/session/SessionBackend.h"

#include "analysis/detect/Decimator.h"
#include "analysis/map/signal/HitMeasure.h"
#include "audio/detect/ColumnChoice.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/voices/LayerEngine.h"
#include "format/instruments/Instrument.h"
#include "runtime/Fnv1a.h"
#include "state/restore/StoredFeatures.h"
#include "ui/session/SessionSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace kv6::ui::edit {

namespace {

// The escapes are the UTF-8 bytes of the dash, so the label does not depend on the encoding the
// compiler assumes for the source. The space after the last escape also ends it: a hex escape
// takes as many hex digits as follow, so a D placed directly behind it would become part of the
// number.
constexpr char kDirectSuffix[] = " \xe2\x80\x94 Direct";
// Compared as eight raw bytes with memcmp. The array has no terminating zero, so string functions
// cannot be used on it.
constexpr unsigned char kZem6Magic[8] = {'Z', 'E', 'M', '6', '\r', '\n', 0x1a, '\n'};

// An instrument with an empty name counts as no kit for captions, names and hit facts. The trigger
// methods test the pointer alone, so such an instrument can still give marks.
bool named(const Instrument* i) noexcept { return i != nullptr && !i->name.empty(); }

// The kit's name followed by " — Direct", then one name per room channel.
std::vector<std::string> channelNamesOf(const Instrument* inst)
{
    if (!named(inst))
        return {};
    std::vector<std::string> names;
    names.push_back(fileStem(inst->name) + kDirectSuffix);
    // The list of given names may be shorter than the channel count, so the index is checked
    // before the lookup. A channel without a name gets a letter that wraps after 26: index 0 is
    // "Room A", 25 is "Room Z" and 26 is "Room A" again, so these names are not unique keys.
    for (std::int32_t i = 0; i < inst->roomChannelCount; ++i) {
        const std::string given = static_cast<std::size_t>(i) < inst->roomChannelNames.size()
                                      ? inst->roomChannelNames[static_cast<std::size_t>(i)]
                                      : std::string();
        names.push_back(!given.empty() ? given : std::string("Room ") + static_cast<char>('A' + i % 26));
    }
    return names;
}

// The result sizes vectors and bounds the zero-based articulation loops below, so it must not be
// negative.
std::int32_t articulationCount(const Instrument& i) noexcept
{
    return detect::checkSelectionTable(i.selection);
}

// Samples store their articulation counting from 1, while the callers loop from 0: index 2 matches
// a stored 3. A sample with a stored 0 belongs to no articulation.
bool belongsTo(const InstrumentSample& s, std::int32_t articulation) noexcept
{
    return s.articulation == articulation + 1;
}

// Bands also count from 1, so band 3 reads levels[2]. A band outside the table gives NaN, which
// the caller filters out with isfinite; a 0 here would pass for a real level.
float bandLevelOf(const Instrument& inst, const InstrumentSample& s) noexcept
{
    const auto& levels = inst.selection.bandLevels;
    return s.band >= 1 && static_cast<std::size_t>(s.band) <= levels.size() ? levels[static_cast<std::size_t>(s.band) - 1]
                                                                          : std::numeric_limits<float>::quiet_NaN();
}

// A sample's mono audio as the instrument holds it (empty when it is not all there).
std::vector<float> monoOf(const InstrumentSample& s)
{
    // A sample whose resident part is shorter than its full length gives nothing rather than a
    // cut-off piece, because a measure of a piece would look like a valid one. The second channel
    // is mixed in only when its length equals the first; otherwise the first channel stands alone.
    std::vector<float> out;
    if (s.channels < 1 || s.resident[0].empty() || s.residentFrames < s.frames)
        return out;
    out = s.resident[0];
    if (s.channels >= 2 && s.resident[1].size() == out.size())
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = 0.5f * (out[i] + s.resident[1][i]);
    return out;
}

// Rounds to the nearest whole number for values of zero and up: 110.25 gives 110 and 3616.7 gives
// 3617. The cast cuts toward zero, so negative input is not rounded that way (-1.6 gives -1); the
// callers pass times multiplied by a rate.
std::int64_t truncHalf(double x) noexcept { return static_cast<std::int64_t>(x + 0.5); }

// The median of the measures when at least half of the samples gave one; -1 otherwise.
float medianOf(std::vector<float> measures, std::size_t samples)
{
    // With five samples, two measures are too few (4 < 5) and three are enough (6 >= 5). The
    // caller's sample count includes the ones that gave no measure, so an articulation that is
    // mostly unreadable reports -1 instead of the value of a few survivors.
    if (measures.empty() || 2 * measures.size() < samples)
        return -1.0f;
    std::sort(measures.begin(), measures.end());
    const std::size_t n = measures.size();
    return n % 2 == 1 ? measures[n / 2] : 0.5f * (measures[n / 2 - 1] + measures[n / 2]);
}

// The hi-hat and tom measure prepared for a rate (44,100 when it is not positive).
struct Measurer {
    // The measure is configured with the address of this object's own setup, so both have to stay
    // together at one address for as long as the measure is used. That is why copying is deleted,
    // which also rules out moving: a copied measure could still refer to the setup of the object
    // it came from.
    map::HitMeasureSetup setup;
    map::HitMeasure measure;
    Measurer(double rate, float threshold)
    {
        setup.prepare(rate > 0.0 ? rate : 44100.0);
        measure.configure(rate, threshold, &setup, nullptr);
    }
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;
};

// The first index whose magnitude reaches share x the peak, or -1 for silence.
std::int64_t onsetOf(const std::vector<float>& x, float share) noexcept
{
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max(peak, std::fabs(v));
    // NaN samples do not reach the peak, since std::max keeps its first argument when the
    // comparison with NaN is false, and they fail the test in the second loop as well. Example:
    // for 0, 0.02, 0.06, 0.5 and a share of 0.1 the threshold is 0.05, so the result is index 2.
    if (!(peak > 0.0f))
        return -1;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) >= share * peak)
            return static_cast<std::int64_t>(i);
    return -1;
}

// Per articulation, the median of a measure of its samples taken from their onset
// (the first sample at a tenth of the peak). A sample that cannot be read measures -1;
// silence, an empty sample or a rate below 1 measure 0.
template <typename Measure>
std::vector<float> articulationMedians(const Instrument& inst, bool keepZero, Measure&& measure)
{
    const double r = inst.dataRate;
    // The two failure values differ on purpose in what follows: -1 is dropped for both kinds of
    // measure, while 0 counts as a reading when keepZero is set. The emptiness test comes before
    // the rate test, so unreadable audio reports -1 even when the rate is unusable.
    const auto one = [&](const InstrumentSample& s) -> float {
        const std::vector<float> x = monoOf(s);
        if (x.empty() && s.frames > 0)
            return -1.0f;
        if (r < 1.0 || x.empty())
            return 0.0f;
        const std::int64_t onset = onsetOf(x, 0.1f);
        return onset < 0 ? 0.0f : measure(x, onset);
    };
    const std::int32_t count = articulationCount(inst);
    // An articulation without samples keeps this -1, the same value medianOf gives when too few
    // samples could be measured. Callers cannot tell the two cases apart.
    std::vector<float> out(static_cast<std::size_t>(count), -1.0f);
    for (std::int32_t a = 0; a < count; ++a) {
        std::size_t samples = 0;
        std::vector<float> kept;
        for (const InstrumentSample& s : inst.samples) {
            if (!belongsTo(s, a))
                continue;
            ++samples;
            const float m = one(s);
            // Example: four samples measure 0, 0, 3 and -1. With keepZero three values stay and
            // the median is 0. Without it only the 3 stays, and one value out of four samples is
            // too few, so the articulation gets -1.
            if (kept.size() < 64 && std::isfinite(m) && (m > 0.0f || (keepZero && m == 0.0f)))
                kept.push_back(m);
        }
        if (samples > 0)
            out[static_cast<std::size_t>(a)] = medianOf(std::move(kept), samples);
    }
    return out;
}


bool validSample(const Instrument* inst, std::int32_t n) noexcept
{
    // Sample numbers count from 1, and 0 or less means no sample. The upper bound is sampleCount
    // and not the size of the samples vector, so code that goes on to index that vector needs a
    // bounds check of its own.
    return inst != nullptr && n >= 1 && n <= inst->sampleCount;
}

// Turns the kit's serial into a pointer-sized token. It is not an address and must not be
// dereferenced; it exists to be compared with other tokens made here, such as the modelIdentity
// kept in trigger records. No instrument gives null.
const void* identityOf(const Instrument* inst) noexcept
{
    return inst != nullptr ? reinterpret_cast<const void*>(static_cast<std::uintptr_t>(inst->serial)) : nullptr;
}

// Whether an entry belongs to the lane's current stack.
bool currentStack(const map::TriggerLogLane& log, const map::TriggerLogEntry& e, const void* model,
                  const Instrument* inst) noexcept
{
    // Entries whose source kind is not 1 pass without a check. For kind 1, both the serial token
    // and the instrument address stored with the lane must match, so an entry does not outlive a
    // change of kit.
    return e.sourceKind != 1 || (log.identities[0] == model && log.identities[1] == inst);
}

bool sortedHolds(const std::vector<std::int64_t>& v, std::int64_t x) noexcept
{
    // The vector must be in ascending order. engineTriggerLog sorts the lists it fills before
    // handing them out.
    return std::binary_search(v.begin(), v.end(), x);
}

bool playedNear(const std::vector<std::int64_t>& played, std::int64_t frame, std::int64_t tolerance) noexcept
{
    // lower_bound finds the first value not below the range, so one test against the upper end is
    // enough. Both ends are included: with 100 and 200 played and a tolerance of 10, frame 205
    // finds 200 and is near, while frame 150 also lands on 200, which is past 160, and is not.
    const auto it = std::lower_bound(played.begin(), played.end(), frame - tolerance);
    return it != played.end() && *it <= frame + tolerance;
}

}  // namespace

// --- instruments and layers ------------------------------------------------------------------

const Instrument* SessionBackend::instrumentOf(std::uint8_t lane) const noexcept
{
    if (lane >= map::kLaneCount || engines_ == nullptr || engines_->kitCells == nullptr)
        return nullptr;
    // The cell is read afresh on each call, so two calls can return different kits if the lane's
    // cell changes in between. Longer methods take the pointer once and check logged data against
    // it.
    return engines_->kitCells->lanes[lane].load();
}

const Instrument* SessionBackend::layerInstrument(std::uint8_t lane, std::int32_t layer) const noexcept
{
    // Layer -1 is the lane's main kit and 0 up to kStackSlotCount - 1 are the stack slots.
    // Anything below -1 is refused here, whereas layerVoices treats every negative layer as the
    // main one.
    if (lane >= map::kLaneCount || layer < -1 || layer >= kStackSlotCount || engines_ == nullptr ||
        engines_->kitCells == nullptr)
        return nullptr;
    if (layer < 0)
        return engines_->kitCells->lanes[lane].load();
    return engines_->kitCells->stacks[lane][static_cast<std::size_t>(layer)].load();
}

render::LayerEngine* SessionBackend::laneVoices(std::uint8_t lane) const noexcept
{
    if (lane >= map::kLaneCount || engines_ == nullptr)
        return nullptr;
    return engines_->lanes[lane].handover.inlineEngine;
}

render::LayerEngine* SessionBackend::layerVoices(std::uint8_t lane, std::int32_t layer) const noexcept
{
    if (layer < 0)
        return laneVoices(lane);
    if (lane >= map::kLaneCount || layer >= kStackSlotCount || engines_ == nullptr)
        return nullptr;
    // The slot's engine pointer is shared with other threads. The acquire load makes what was
    // written before a matching release store visible here before the engine is used through the
    // pointer.
    return engines_->lanes[lane].handover.slots[static_cast<std::size_t>(layer)].engine.load(std::memory_order_acquire);
}

const Instrument* SessionBackend::laneInstrument(std::uint8_t lane)
{
    return instrumentOf(lane);
}

const void* SessionBackend::laneZemModel(std::uint8_t lane)
{
    // This is the serial token of identityOf, while layerHandle returns the instrument's address.
    // A value from one must not be compared with a value from the other.
    return identityOf(instrumentOf(lane));
}

const void* SessionBackend::layerHandle(std::uint8_t lane, std::int32_t layer)
{
    return layerInstrument(lane, layer);
}

const void* SessionBackend::stackSlotModel(std::uint8_t lane, std::int32_t slot)
{
    // Without this test slot -1 would select the lane's main kit. The result is the instrument's
    // address, not the serial token that laneZemModel gives.
    if (slot < 0)
        return nullptr;
    return layerInstrument(lane, slot);
}

LayerWaveform SessionBackend::layerWaveform(std::uint8_t lane, std::int32_t layer)
{
    const Instrument* inst = layerInstrument(lane, layer);
    if (!named(inst) || inst->sampleCount < 1 || inst->overview.empty())
        return {};
    LayerWaveform w;
    w.values = inst->overview;
    // This index counts from 0, unlike the sample numbers used for triggers. When it is out of
    // range the curve is still returned, with a length of 0 seconds.
    const std::int32_t shown = inst->overviewSample;
    const double frames = shown >= 0 && static_cast<std::size_t>(shown) < inst->samples.size()
                              ? static_cast<double>(inst->samples[static_cast<std::size_t>(shown)].frames)
                              : 0.0;
    const double rate = session_.sampleRate > 0 ? static_cast<double>(session_.sampleRate) : 44100.0;
    // The length is the frame count at the session's rate: 22,050 frames in a 44,100 session give
    // 0.5 seconds.
    w.seconds = frames / rate;
    return w;
}

// --- kit captions, channels and articulations ----------------------------------------------

ZemCaption SessionBackend::laneZemCaption(std::uint8_t lane)
{
    ZemCaption c;
    const Instrument* inst = instrumentOf(lane);
    if (!named(inst))
        return c;
    c.valid = true;
    c.name = fileStem(inst->name);
    c.countText = std::to_string(inst->sampleCount) + " samples";
    // A kit with a source is labelled without touching the disk. For others the name doubles as
    // the file path, and the head of that file is read on every call, so this is not something to
    // call from a time-critical thread.
    if (inst->kitSource != nullptr) {
        c.formatLabel = "ZEM 6";
        return c;
    }
    unsigned char head[8] = {};
    std::size_t got = 0;
    if (std::FILE* f = std::fopen(inst->name.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    // A file that cannot be opened, or that is shorter than eight bytes, leaves got below the full
    // size and falls back to the plain label. The length is tested first so that a partly filled
    // buffer is not compared.
    c.formatLabel = got == sizeof head && std::memcmp(head, kZem6Magic, sizeof head) == 0 ? "ZEM 6" : "ZEM";
    return c;
}

std::uint64_t SessionBackend::layerSerial()
{
    // Changes whenever another kit is loaded into any lane or stack slot.
    std::uint64_t h = rt::kFnv1a64Basis;
    for (std::uint8_t lane = 0; lane < map::kLaneCount; ++lane)
        for (std::int32_t layer = -1; layer < kStackSlotCount; ++layer) {
            const Instrument* inst = layerInstrument(lane, layer);
            // Empty cells are mixed in as 0 instead of being skipped, so the position of a kit
            // counts too: moving one from slot 0 to slot 1 changes the result although the set of
            // serials is the same. The value is a hash, fit for noticing a change but not for
            // finding out which cell changed.
            h = rt::fnv1a64Mix(h, inst != nullptr ? inst->serial : 0);
        }
    return h;
}

const void* SessionBackend::laneMainLayer(std::uint8_t lane)
{
    return layerInstrument(lane, -1);
}

std::vector<std::string> SessionBackend::stackChannelNames(std::uint8_t lane, std::int32_t slot)
{
    // A negative slot would otherwise name the channels of the lane's main kit, because
    // layerInstrument reads -1 as the main layer.
    if (slot < 0)
        return {};
    return channelNamesOf(layerInstrument(lane, slot));
}

std::vector<std::string> SessionBackend::laneChannelNames(std::uint8_t lane)
{
    return channelNamesOf(instrumentOf(lane));
}

std::vector<bool> SessionBackend::laneChannelPresence(std::uint8_t lane)
{
    return channelPresenceOf(instrumentOf(lane));
}

std::vector<bool> SessionBackend::channelPresenceOf(const Instrument* inst)
{
    if (!named(inst))
        return {};
    // Entry 0 is the direct channel and is present for every named kit; rooms follow from entry 1,
    // in the order channelNamesOf uses. A negative room count is treated as none.
    std::vector<bool> present(1 + static_cast<std::size_t>(std::max(0, inst->roomChannelCount)), false);
    present[0] = true;
    const auto channels = static_cast<std::size_t>(std::max(0, inst->roomChannelCount));
    // The flags are runs of one flag per room, folded onto the rooms by the remainder; one set
    // flag in any run marks the room. With two rooms and flags 0, 0, 0, 1, index 3 marks entry 2,
    // giving true, false, true. The channels test keeps the remainder from dividing by zero.
    for (std::size_t i = 0; channels > 0 && i < inst->roomChannelFlags.size(); ++i)
        if (inst->roomChannelFlags[i] != 0)
            present[1 + i % channels] = true;
    return present;
}

std::vector<std::pair<std::int32_t, float>> SessionBackend::articulationSampleLevels(std::uint8_t lane, std::int32_t layer)
{
    std::vector<std::pair<std::int32_t, float>> out;
    const Instrument* inst = layerInstrument(lane, layer);
    if (inst == nullptr)
        return out;
    const std::int32_t count = articulationCount(*inst);
    // The selected articulation counts from 1; it is clamped into the kit's range and then made
    // zero-based. If the kit has fewer articulations than the selection asks for, the last one is
    // used, and with a count of 0 the index is 0.
    const std::int32_t d = std::clamp(currentArticulation(lane), 1, std::max(1, count)) - 1;
    if (d > 15 || inst->selection.valid == 0)
        return out;
    for (std::size_t i = 0; i < inst->samples.size(); ++i) {
        const InstrumentSample& s = inst->samples[i];
        const float level = bandLevelOf(*inst, s);
        // The stored number is i + 1, the one-based sample number that the trigger methods use.
        // Samples without a level are dropped here, which the sort below needs: a NaN would break
        // the strict ordering that the standard sorts require.
        if (belongsTo(s, d) && std::isfinite(level))
            out.emplace_back(static_cast<std::int32_t>(i + 1), level);
    }
    // The stable sort keeps samples of equal level in the order of their numbers, so repeated
    // calls list them the same way.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

std::vector<std::string> SessionBackend::articulationNames(std::uint8_t lane)
{
    const Instrument* inst = instrumentOf(lane);
    if (!named(inst))
        return {};
    const std::int32_t count = articulationCount(*inst);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < count; ++i) {
        // The names are indexed without a bounds check, so the count from the selection table must
        // stay within the articulationNames container. An unnamed articulation shows its one-based
        // number, so the result has one entry per articulation.
        const std::string& n = inst->articulationNames[static_cast<std::size_t>(i)];
        names.push_back(n.empty() ? std::to_string(i + 1) : n);
    }
    return names;
}

std::vector<bool> SessionBackend::articulationPresence(std::uint8_t lane)
{
    const Instrument* inst = instrumentOf(lane);
    if (!named(inst))
        return {};
    const std::int32_t count = articulationCount(*inst);
    std::vector<bool> present(static_cast<std::size_t>(count), false);
    // The all-false result keeps its full length, so it still lines up entry by entry with
    // articulationNames. An empty result is left to mean that there is no kit.
    if (inst->selection.valid == 0 || inst->sampleCount < 1)
        return present;
    for (std::int32_t a = 0; a < count; ++a)
        present[static_cast<std::size_t>(a)] =
            std::any_of(inst->samples.begin(), inst->samples.end(), [a](const InstrumentSample& s) { return belongsTo(s, a); });
    return present;
}

std::uint16_t SessionBackend::pedalArticulationMask(std::uint8_t lane)
{
    const Instrument* inst = instrumentOf(lane);
    return named(inst) ? inst->pedalMask : 0;
}

std::vector<float> SessionBackend::tomArticulationPitches(std::uint8_t lane)
{
    const Instrument* inst = instrumentOf(lane);
    if (!named(inst) || inst->sampleCount < 1)
        return {};
    const double r = inst->dataRate;
    Measurer m(r, 0.15f);
    // At 44,100 the lead is 529 frames, the span 3,616 and the minimum 2,337. The floors of 1,024
    // take over at low rates, where the times alone would give too few frames to measure.
    const std::int64_t lead = truncHalf(0.012 * r);
    const std::int64_t span = std::max<std::int64_t>(1024, truncHalf(0.082 * r));
    const std::int64_t minimum = std::max<std::int64_t>(1024, truncHalf(0.053 * r));
    return articulationMedians(*inst, false, [&](const std::vector<float>& x, std::int64_t onset) {
        // The length is what remains after onset and lead, cut to the span. A sample of 4,000
        // frames with its onset at 100 leaves 3,371, which is measured up to frame 4,000. Below
        // the minimum the result is 0, and since keepZero is false such a sample counts as not
        // measured.
        const std::int64_t length = std::min(static_cast<std::int64_t>(x.size()) - onset - lead, span);
        return length < minimum ? 0.0f : m.measure.measure(3, x.data(), onset + lead + length, onset);
    });
}

std::vector<float> SessionBackend::hatArticulationOpenness(std::uint8_t lane)
{
    const Instrument* inst = instrumentOf(lane);
    if (!named(inst) || inst->sampleCount < 1)
        return {};
    const double r = inst->dataRate;
    Measurer m(r, 0.99f);
    map::HitMeasure& measure = m.measure;
    // measureHitAt sets the same frame counts for the input. Change them in both places if the two
    // results are to stay comparable.
    measure.decay.peakFrames = 8;
    measure.decay.skipFrames = 16;
    measure.decay.maxFrames = 108;
    measure.decay.tailFrames = 4;
    // These are the values the formulas below give at 44,100 (0.0025 s is 110 frames and 0.02 s is
    // 882), and they are replaced as soon as the kit states a positive rate. The floor of 1 keeps
    // a frame from becoming empty at very low rates.
    measure.decay.frame = 110;
    measure.decay.preWindow = 882;
    if (r > 0.0) {
        measure.decay.frame = static_cast<std::int32_t>(std::max<std::int64_t>(1, truncHalf(0.0025 * r)));
        measure.decay.preWindow = static_cast<std::int32_t>(truncHalf(0.02 * r));
    }
    // Zero is kept as a genuine reading here, unlike for the toms. The sample is passed whole with
    // the onset as an index, so the measure can also see what lies before the onset.
    return articulationMedians(*inst, true, [&](const std::vector<float>& x, std::int64_t onset) {
        return measure.measure(2, x.data(), static_cast<std::int64_t>(x.size()), onset);
    });
}

LaneDetectionView SessionBackend::laneDetectionView(std::uint8_t lane)
{
    // A lane out of range shows the settings of lane 0 instead of an empty view, so callers that
    // care have to check the lane themselves.
    const render::TriggerSettings& t = session_.laneSettings[lane < map::kLaneCount ? lane : 0].triggerSettings;
    LaneDetectionView v;
    v.classKind = t.positionMode;
    v.classOn = t.enabled;
    v.midWhenUnmeasured = t.missingPitchFallback;
    v.excludeClaimed = t.honourExclusions;
    v.thresholds = {t.threshold1, t.threshold2, t.threshold3};
    v.bandSample = t.positionColumns;
    v.allowedMask = t.columnMask;
    // The split percentages are narrowed to signed bytes, so they have to lie between -128 and 127
    // to come through unchanged.
    for (std::size_t i = 0; i < v.ladderSplits.size(); ++i)
        v.ladderSplits[i] = static_cast<std::int8_t>(t.splitPercents[i]);
    v.ladderOrder = t.columnOrder;
    return v;
}

// --- trigger taps ------------------------------------------------------------------------

void SessionBackend::watchTaps(std::int32_t lane, std::int32_t layer, bool armed)
{
    // setMonitorTarget passes -1 here when nothing was watched before, so a negative lane is a
    // normal call that does nothing.
    if (lane < 0 || lane >= map::kLaneCount)
        return;
    const auto l = static_cast<std::uint8_t>(lane);
    const auto set = [armed](render::LayerEngine* e) {
        if (e == nullptr)
            return;
        render::LevelMonitor& m = e->levelMonitor;
        if (!armed) {
            m.enabled.store(0, std::memory_order_relaxed);
            return;
        }
        // Arming an armed tap again leaves its read position alone. setMonitorTarget arms on every
        // call, so moving the position each time would throw away entries that pollMonitor has yet
        // to read.
        if ((m.enabled.load(std::memory_order_relaxed) & 1) == 0) {
            // A tap that becomes armed skips everything written before.
            m.readCount.store(m.writeCount.load(std::memory_order_acquire), std::memory_order_release);
            // Set after the read position, with release order, so a thread that sees the tap
            // enabled through an acquire load also sees the new position.
            m.enabled.store(1, std::memory_order_release);
        }
    };
    // Watching the main layer arms the taps of all stack slots as well, and disarming undoes the
    // same set. pollMonitor drains the same engines for a negative layer.
    if (layer < 0) {
        set(laneVoices(l));
        for (std::int32_t s = 0; s < kStackSlotCount; ++s)
            set(layerVoices(l, s));
    } else {
        set(layerVoices(l, layer));
    }
}

void SessionBackend::setMonitorTarget(std::uint8_t lane, std::int32_t layer)
{
    const bool valid = lane < map::kLaneCount && layer >= -1 && layer < kStackSlotCount;
    const std::int32_t newLane = valid ? lane : -1;
    // The old target is disarmed before the new one is stored, because watchTaps needs the old
    // pair to find its engines. An invalid target stores lane -1, which stops the monitor and
    // makes pollMonitor return an empty reading.
    if (newLane != monitorLane || layer != monitorLayer) {
        watchTaps(monitorLane, monitorLayer, false);
        monitorLane = newLane;
        monitorLayer = layer;
    }
    // Arming runs even when the target is unchanged. An engine that has appeared in a slot since
    // the last call is armed this way, while taps already armed are left as they are.
    if (newLane >= 0)
        watchTaps(newLane, layer, true);
}

MonitorReading SessionBackend::pollMonitor()
{
    MonitorReading reading;
    if (monitorLane < 0 || monitorLane >= map::kLaneCount)
        return reading;
    const auto lane = static_cast<std::uint8_t>(monitorLane);
    // The floor of 1 keeps the age below from being divided by zero before an engine has a rate.
    const double rate = engines_ != nullptr ? std::max(1.0, static_cast<double>(engines_->activeConfig.sampleRate)) : 1.0;
    const void* watched = layerHandle(lane, monitorLayer);
    bool seen = false;
    std::int64_t newest = 0;
    const auto drain = [&](render::LayerEngine* e, std::int32_t layer) {
        if (e == nullptr)
            return;
        render::LevelMonitor& m = e->levelMonitor;
        const std::uint64_t w = m.writeCount.load(std::memory_order_acquire);
        const std::uint64_t r = m.readCount.load(std::memory_order_relaxed);
        // The counts run on without being reset, and the slot is their remainder by the ring size.
        // The copy buffer below holds 64 entries, so the ring must not be made larger than that
        // without enlarging the buffer too.
        const std::uint64_t n = std::min<std::uint64_t>(w - r, m.entries.size());
        std::array<render::LevelMonitorEntry, 64> taken{};
        for (std::uint64_t i = 0; i < n; ++i)
            taken[i] = m.entries[(r + i) % m.entries.size()];
        // The read count moves on after the copies are taken. Storing it earlier would mark slots
        // as consumed while they are still being read.
        m.readCount.store(r + n, std::memory_order_release);
        if (n == 0)
            return;
        const std::int64_t lastWrite = taken[n - 1].position;
        // A sample number means something only within its own kit. When the main layer is watched,
        // an entry from a slot with another instrument still supplies level and age, but its
        // sample number is reported as 0.
        const bool own = watched != nullptr && layerHandle(lane, layer) == watched;
        for (std::uint64_t i = 0; i < n; ++i) {
            const render::LevelMonitorEntry& x = taken[i];
            // The newest position is carried across all drained engines, so the reading ends up
            // with the latest entry of the whole stack. On equal positions the later drained
            // engine wins, since only smaller positions are skipped.
            if (seen && x.position < newest)
                continue;
            seen = true;
            newest = x.position;
            reading.level = x.level;
            reading.valid = true;
            // The age is measured against the last entry taken from the same engine, not against a
            // clock. At a rate of 48,000, an entry 24,000 frames before that last one has an age
            // of 0.5 seconds; the last one itself has 0.
            reading.ageSeconds = std::max(0.0, static_cast<double>(lastWrite - x.position) / rate);
            reading.sampleNumber = own ? x.sample : 0;
        }
    };
    if (monitorLayer < 0) {
        drain(laneVoices(lane), -1);
        for (std::int32_t s = 0; s < kStackSlotCount; ++s)
            drain(layerVoices(lane, s), s);
    } else {
        drain(layerVoices(lane, monitorLayer), monitorLayer);
    }
    return reading;
}

// --- the engine's trigger log ----------------------------------------------------------------

const map::TriggerLog* SessionBackend::engineTriggerLog()
{
    if (engines_ == nullptr)
        return nullptr;
    // Null means that no lane has an engine. If at least one has, the log is returned even when it
    // holds no entries.
    bool any = false;
    std::vector<render::TriggerLogRecord> records;
    for (std::uint8_t lane = 0; lane < map::kLaneCount; ++lane) {
        map::TriggerLogLane& out = engineLog_.lanes[lane];
        // The log is a member that is cleared and refilled on every call. Pointers and references
        // to entries from an earlier call are therefore invalid after the next one, including
        // calls made indirectly through laneTriggers.
        out = {};
        const render::LayerEngine* e = laneVoices(lane);
        if (e == nullptr)
            continue;
        any = true;
        const Instrument* inst = instrumentOf(lane);
        out.instrument = inst;
        // Serial token first, instrument address second; currentStack and laneTriggers compare
        // them in this order.
        out.identities = {identityOf(inst), inst};
        render::readTriggerLog(e->triggerLog, records);
        for (const render::TriggerLogRecord& r : records) {
            if (r.layerGeneration != e->layerGeneration)
                continue;  // played by the kit the lane held before
            map::TriggerLogEntry x;
            x.frame = r.hostPosition;
            // Stored as the distance from the sound's start to its position, so that frame - delay
            // gives the start back: position 48,000 and start 47,800 give 200. The clamp keeps a
            // distance beyond 32 bits from wrapping round to the other sign.
            x.delay = static_cast<std::int32_t>(std::clamp<std::int64_t>(r.hostPosition - r.hostStart, INT32_MIN, INT32_MAX));
            x.sampleNumber = r.sample;
            x.level = r.level;
            x.altLevel = r.rawLevel;
            x.usePeak = r.levelMeasured;
            x.startShift = r.subSample;
            // Engine records use their host position as the hit key, so key and frame are equal
            // for entries made here.
            x.key = r.hostPosition;
            x.sourceKind = r.sourceKind;
            out.entries.push_back(x);
            out.loggedHits.push_back(x.key);
            out.playedFrames.push_back(r.hostStart);
        }
        // Both lists need to be ascending for the binary searches in sortedHolds and playedNear,
        // and the record order is not relied on for that.
        std::sort(out.loggedHits.begin(), out.loggedHits.end());
        std::sort(out.playedFrames.begin(), out.playedFrames.end());
    }
    return any ? &engineLog_ : nullptr;
}

std::int64_t SessionBackend::triggerCount()
{
    std::int64_t n = 0;
    // Counts the lanes' main engines; slot engines are not included. The sum is kept in 64 bits,
    // so adding the 32-bit counts of the lanes cannot overflow it.
    for (std::uint8_t lane = 0; lane < map::kLaneCount; ++lane)
        if (const render::LayerEngine* e = laneVoices(lane))
            n += static_cast<std::uint32_t>(e->triggerLog.writeCount.load(std::memory_order_acquire));
    return n;
}

float SessionBackend::sampleGainOf(std::uint8_t lane, std::int32_t sampleNumber, bool usePeak, float level,
                                   float altLevel, bool signedGain) const noexcept
{
    // The lane indexes laneGains without a check, so callers must have validated it; both do, one
    // directly and one by having found an instrument. With signedGain the sign of the gain
    // survives, while the marks use its size alone.
    const float g = sampleGain(laneGains[lane], instrumentOf(lane), sampleNumber, usePeak, level, altLevel);
    return signedGain ? g : std::fabs(g);
}

// --- played samples ------------------------------------------------------------------------

std::vector<TriggerMark> SessionBackend::laneTriggers(std::uint8_t lane)
{
    std::vector<TriggerMark> out;
    if (lane >= map::kLaneCount)
        return out;
    const map::TriggerLog* log = engineTriggerLog();
    const Instrument* inst = instrumentOf(lane);
    const void* model = identityOf(inst);
    const map::MapEditState& st = session_.editState;
    // In full-kit mode the marks come from four sources in turn: the kit trigger records, the
    // trigger map, the saved log and finally the engine's log. Each step leaves out hits that
    // another source answers for, so that a hit is not drawn twice.
    if (session_.fullKit == 1) {
        const std::int64_t d = maxEngineDelay(engines_);
        const std::vector<map::KitTriggerRecord>& records = st.kitTriggers[lane];
        out.reserve(records.size());
        // The entries of the current log are added at the end of the method. When the log is
        // flagged as the source, their keys are collected first so that the stored records for the
        // same hits are passed over.
        std::unordered_set<std::int64_t> skip;
        if (st.triggerLogFlag != 0 && log != nullptr && log->defaultSourceKind == 1)
            for (const map::TriggerLogEntry& e : log->lanes[lane].entries)
                if (e.key >= 0)
                    skip.insert(e.key);
        const map::TriggerLogLane* current = nullptr;
        // The instrument was read after the log was built, so the two may belong to different
        // kits. Comparing both identities keeps the logged hits of one kit from hiding the records
        // of another.
        if (log != nullptr && log->lanes[lane].identities[0] == model && log->lanes[lane].identities[1] == inst)
            current = &log->lanes[lane];
        // A record gives way when its hit frame is logged exactly or when its played frame lies
        // within the log's tolerance of a logged start. A negative played frame means there is
        // none to compare, so only the hit frame decides.
        const auto loggedAway = [&](std::int64_t hitFrame, std::int64_t playedFrame) {
            return current != nullptr && (sortedHolds(current->loggedHits, hitFrame) ||
                                          (playedFrame >= 0 && playedNear(current->playedFrames, playedFrame, log->tolerance)));
        };
        const std::set<std::int64_t>& kitMode = st.kitModeFrames[lane];
        std::unordered_set<std::int64_t> keptKeys;
        if (inst != nullptr) {
            // One record per hit frame: the greatest priority, the first on ties.
            std::unordered_map<std::int64_t, std::size_t> best;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const map::KitTriggerRecord& r = records[i];
                if (r.modelIdentity != model || !validSample(inst, r.sampleNumber) || r.hitFrame < 0 ||
                    kitMode.count(r.hitFrame) != 0 || skip.count(r.hitFrame) != 0 || r.kind == 2 ||
                    loggedAway(r.hitFrame, r.playedFrame))
                    continue;
                const auto [it, fresh] = best.emplace(r.hitFrame, i);
                // The strict comparison makes the first record win a tie: priorities 1, 3, 3 on
                // one frame leave the second record chosen.
                if (!fresh && records[it->second].priority < r.priority)
                    it->second = i;
            }
            // A second pass over the records, instead of a loop over the hash map, puts the marks
            // out in record order; the order of an unordered map is unspecified.
            for (std::size_t i = 0; i < records.size(); ++i) {
                const map::KitTriggerRecord& r = records[i];
                const auto it = best.find(r.hitFrame);
                if (it == best.end() || it->second != i)
                    continue;
                keptKeys.insert(r.hitFrame);
                // The trigger frame is moved back by the greatest engine delay. The third value
                // joins fraction and whole frames in one number: a shift of 0.25 with start frame
                // 100 gives -99.75.
                out.push_back({r.triggerFrame - d, r.sampleNumber, r.startShift - static_cast<float>(r.startFrame),
                               std::fabs(r.gain), lane, r.hitFrame, true});
            }
            // The map fills in hits for which no record was kept above. Its key is the hit frame,
            // which is why keptKeys and skip are tested with it.
            for (const auto& [key, r] : st.kitTriggerMap[lane]) {
                if (r.modelIdentity != model || !validSample(inst, r.sampleNumber) || keptKeys.count(key) != 0 ||
                    skip.count(key) != 0 || loggedAway(key, r.playedFrame))
                    continue;
                out.push_back({r.triggerFrame - d, r.sampleNumber, r.startShift - static_cast<float>(r.startFrame),
                               std::fabs(r.gain), lane, key, true});
            }
        }
        if (st.savedTriggerLog != nullptr && inst != nullptr && st.triggerLogFlag == 0) {
            const map::TriggerLog& saved = *st.savedTriggerLog;
            const auto& kitHits = session_.mapStates[1].lanes[lane].hits;
            // A saved entry is used when its hit still exists in the kit's map and no newer source
            // knows it. Having an entry in kitTriggerMap is enough to rule it out, whether or not
            // that entry produced a mark above.
            for (const map::TriggerLogEntry& e : saved.lanes[lane].entries) {
                if (!validSample(inst, e.sampleNumber) || e.key < 0 || e.key != e.frame ||
                    map::findHit(kitHits, e.key) == nullptr)
                    continue;
                if (keptKeys.count(e.key) != 0 || st.kitTriggerMap[lane].count(e.key) != 0 || kitMode.count(e.key) != 0 ||
                    (current != nullptr && sortedHolds(current->loggedHits, e.key)))
                    continue;
                out.push_back({e.frame - e.delay - saved.latency, e.sampleNumber,
                               e.startShift - static_cast<float>(e.startFrame),
                               sampleGainOf(lane, e.sampleNumber, e.usePeak != 0, e.level, e.altLevel, false), lane, e.key,
                               true});
            }
        }
    }
    // This part runs in both modes, and also without a kit, where the gain is 1. An entry with a
    // negative key has no hit: its frame is given as 0 and the last field is false, so that 0 must
    // not be read as a hit at frame 0.
    if (log != nullptr) {
        const map::TriggerLogLane& l = log->lanes[lane];
        const std::int64_t latency = log->convertedLatency();
        for (const map::TriggerLogEntry& e : l.entries) {
            if (e.sampleNumber < 1 || !currentStack(l, e, model, inst))
                continue;
            const float gain =
                inst != nullptr ? sampleGainOf(lane, e.sampleNumber, e.usePeak != 0, e.level, e.altLevel, false) : 1.0f;
            out.push_back({e.frame - e.delay - latency, e.sampleNumber, e.startShift - static_cast<float>(e.startFrame), gain,
                           lane, e.key >= 0 ? e.key : 0, e.key >= 0});
        }
    }
    return out;
}

EditBackend::HitAuditionFacts SessionBackend::hitSampleFacts(const HitKey& key, std::int64_t triggerFrame)
{
    HitAuditionFacts f;
    const Instrument* inst = instrumentOf(key.lane);
    if (!named(inst))
        return f;
    f.sampleRate = inst->dataRate;
    const std::uint8_t lane = key.lane;
    const void* model = identityOf(inst);
    const map::TriggerLog* log = engineTriggerLog();
    // Without a hook the blend is 1; with one, its answer is limited to the range from 0 to 1.
    const auto blend = [&] { return blendHook ? std::clamp(blendHook(lane), 0.0f, 1.0f) : 1.0f; };
    const auto fill = [&](std::int32_t sample, std::int64_t offset, float level, float altLevel, bool usePeak,
                          std::int32_t startFrame, float startShift) {
        f.found = true;
        f.sampleNumber = sample;
        f.offset = offset;
        f.level = level;
        f.altLevel = altLevel;
        f.usePeak = usePeak;
        f.gain = sampleGainOf(lane, sample, usePeak, level, altLevel, true);
        f.startFrame = startFrame;
        f.startShift = startShift;
    };
    if (session_.fullKit == 1) {
        bool done = false;
        if (log != nullptr && log->lanes[lane].instrument == inst) {
            const map::TriggerLogLane& l = log->lanes[lane];
            for (const map::TriggerLogEntry& e : l.entries) {
                // Key and trigger frame must both match, so an entry logged for the same hit at
                // another trigger frame is not taken for this one.
                if (e.key == key.frame && e.frame == triggerFrame && validSample(inst, e.sampleNumber) &&
                    currentStack(l, e, model, inst)) {
                    fill(e.sampleNumber, e.frame - log->convertedLatency() - e.delay, e.level, e.altLevel, e.usePeak != 0,
                         e.startFrame, e.startShift);
                    done = true;
                    break;
                }
            }
        }
        if (!done) {
            // The stored records below are looked up by hit frame alone, so they can only answer
            // when the trigger still sits on its hit.
            if (triggerFrame != key.frame)
                return f;
            const map::MapEditState& st = session_.editState;
            const map::KitTriggerRecord* chosen = nullptr;
            for (const map::KitTriggerRecord& r : st.kitTriggers[lane])
                if (r.hitFrame == key.frame && r.kind != 2 && st.kitModeFrames[lane].count(r.hitFrame) == 0 &&
                    r.modelIdentity == model && validSample(inst, r.sampleNumber) &&
                    (chosen == nullptr || r.priority > chosen->priority))
                    chosen = &r;
            if (chosen == nullptr) {
                const auto it = st.kitTriggerMap[lane].find(key.frame);
                if (it != st.kitTriggerMap[lane].end() && it->second.modelIdentity == model &&
                    validSample(inst, it->second.sampleNumber))
                    chosen = &it->second;
            }
            if (chosen == nullptr)
                return f;
            fill(chosen->sampleNumber, triggerFrame - maxEngineDelay(engines_), chosen->level, chosen->altLevel, chosen->usePeak != 0,
                 chosen->startFrame, chosen->startShift);
        }
        f.kitName = inst->name;
        f.lane = lane;
        // laneTriggers rebuilds the engine log, so nothing read through log may be used from here
        // on; fill has already copied the values that are needed. A negative nextTrigger means
        // that none was found yet, and triggers at the same offset do not count as next.
        for (const TriggerMark& m : laneTriggers(lane))
            if (m.offset > f.offset && (f.nextTrigger < 0 || m.offset < f.nextTrigger))
                f.nextTrigger = m.offset;
        f.blend = blend();
        // Says that a hook is installed, not that audio was read or that a read would succeed.
        f.hasAudio = static_cast<bool>(kitLaneAudioHook);
        f.nextHit = nextHitAfter(viewHitMap(), session_.analysisFactor, &session_.editState.kitModeFrames[lane], key, f.offset);
        return f;
    }
    if (log == nullptr)
        return f;
    const map::TriggerLogLane& l = log->lanes[lane];
    const std::int64_t latency = log->convertedLatency();
    const map::TriggerLogEntry* e = nullptr;
    // Outside full-kit mode the first entry on the trigger frame decides. If that entry played no
    // sample, the facts stay empty even if a later entry shares the frame.
    for (const map::TriggerLogEntry& x : l.entries)
        if (x.frame == triggerFrame) {
            e = &x;
            break;
        }
    if (e == nullptr || e->sampleNumber < 1)
        return f;
    fill(e->sampleNumber, e->frame - latency - e->delay, e->level, e->altLevel, e->usePeak != 0, e->startFrame, e->startShift);
    f.kitName = inst->name;
    f.lane = lane;
    for (const map::TriggerLogEntry& x : l.entries) {
        if (&x == e || x.sampleNumber < 1)
            continue;
        const std::int64_t start = x.frame - latency - x.delay;
        if (start > f.offset && (f.nextTrigger < 0 || start < f.nextTrigger))
            f.nextTrigger = start;
    }
    f.blend = blend();
    f.hasAudio = static_cast<bool>(readInputHook) || static_cast<bool>(readStereoHook);
    f.nextHit = nextHitAfter(viewHitMap(), session_.analysisFactor, nullptr, key, f.offset);
    return f;
}

HitSampleName SessionBackend::hitSampleName(const HitKey& key, std::int64_t triggerFrame)
{
    const Instrument* inst = instrumentOf(key.lane);
    if (!named(inst))
        return {};
    const std::uint8_t lane = key.lane;
    const void* model = identityOf(inst);
    const map::TriggerLog* log = engineTriggerLog();
    if (session_.fullKit == 1) {
        // The sources are asked from the most specific down: engine log by key and frame, kit
        // records, trigger map, saved log, and last the engine log by trigger frame alone. The
        // first that answers wins.
        if (log != nullptr) {
            const map::TriggerLogLane& l = log->lanes[lane];
            for (const map::TriggerLogEntry& e : l.entries)
                if (e.key == key.frame && e.frame == triggerFrame && validSample(inst, e.sampleNumber) &&
                    currentStack(l, e, model, inst))
                    return {inst->name, e.sampleNumber, e.variant};
        }
        const map::MapEditState& st = session_.editState;
        const map::KitTriggerRecord* chosen = nullptr;
        for (const map::KitTriggerRecord& r : st.kitTriggers[lane])
            if (r.hitFrame == triggerFrame && st.kitModeFrames[lane].count(r.hitFrame) == 0 && r.modelIdentity == model &&
                validSample(inst, r.sampleNumber) && (chosen == nullptr || r.priority > chosen->priority))
                chosen = &r;
        if (chosen == nullptr) {
            const auto it = st.kitTriggerMap[lane].find(triggerFrame);
            if (it != st.kitTriggerMap[lane].end() && it->second.modelIdentity == model &&
                validSample(inst, it->second.sampleNumber))
                chosen = &it->second;
        }
        if (chosen != nullptr)
            return {inst->name, chosen->sampleNumber, chosen->variant};
        if (st.savedTriggerLog != nullptr)
            for (const map::TriggerLogEntry& e : st.savedTriggerLog->lanes[lane].entries)
                if (e.key == key.frame && e.frame == triggerFrame && validSample(inst, e.sampleNumber))
                    return {inst->name, e.sampleNumber, e.variant};
    }
    // Reached in both modes; in full-kit mode it is the last resort. The first entry on the frame
    // ends the search, giving an empty name when it played no sample.
    if (log != nullptr)
        for (const map::TriggerLogEntry& e : log->lanes[lane].entries)
            if (e.frame == triggerFrame)
                return e.sampleNumber >= 1 ? HitSampleName{inst->name, e.sampleNumber, e.variant} : HitSampleName{};
    return {};
}

std::vector<ClassifiedHit> SessionBackend::laneClassifiedHits(std::uint8_t lane)
{
    std::vector<ClassifiedHit> out;
    // The lane is checked before the log is built because it indexes the log's lanes below.
    const map::TriggerLog* log = lane < map::kLaneCount ? engineTriggerLog() : nullptr;
    if (log == nullptr)
        return out;
    const map::TriggerLogLane& l = log->lanes[lane];
    const Instrument* inst = instrumentOf(lane);
    out.reserve(l.entries.size());
    for (const map::TriggerLogEntry& e : l.entries) {
        if (e.key < 0)
            continue;
        ClassifiedHit h;
        h.lane = lane;
        h.frame = e.key;
        h.triggerFrame = e.frame;
        h.articulation = e.articulation;
        h.zone = e.zone;
        h.detail = e.detail;
        h.scored = e.score >= 0.0f;
        // The articulation of the sample that was played replaces the logged one, but only if the
        // log was built from the instrument now loaded; the same number in another kit is a
        // different sample. The size test is needed because validSample checks against
        // sampleCount.
        if (inst != nullptr && l.instrument == inst && validSample(inst, e.sampleNumber) &&
            static_cast<std::size_t>(e.sampleNumber) <= inst->samples.size())
            h.articulation = inst->samples[static_cast<std::size_t>(e.sampleNumber) - 1].articulation;
        out.push_back(h);
    }
    return out;
}

// --- audio windows -------------------------------------------------------------------------

std::vector<float> SessionBackend::rawWindow(std::uint8_t lane, std::int64_t start, std::int64_t count)
{
    if (lane >= map::kLaneCount || count <= 0)
        return {};
    std::vector<float> out;
    if (readInputHook && readInputHook(start, count, out) && !out.empty())
        return out;
    // NaN marks frames for which no audio is known, so they can be told from real silence. The
    // assignment also wipes whatever a failed read left in the vector.
    out.assign(static_cast<std::size_t>(count), std::numeric_limits<float>::quiet_NaN());
    const std::int64_t D = session_.analysisFactor;
    bool pasted = false;
    for (const map::MapHit& h : session_.mapStates[0].lanes[lane].hits) {
        if (h.profileId == 0 || h.frame < start)
            continue;
        // A profile covers the frames that end at its hit. Step i stands for frames w + i x D + 1
        // to w + (i + 1) x D, so the last step ends exactly on h.frame. Hits before the start or
        // with a profile beginning past the end have nothing to add.
        const std::int64_t w = h.frame - std::max<std::int64_t>(D, 1) * kProfileWindow;
        if (w + 1 >= start + count || D <= 0)
            continue;
        const float* profile = session_.profileStore.samplesOf(h.profileId, lane, h.frame);
        if (profile == nullptr)
            continue;
        for (std::int64_t i = 0; i < kProfileWindow; ++i) {
            const std::int64_t from = std::max(w + i * D + 1, start);
            const std::int64_t to = std::min(w + (i + 1) * D, start + count - 1);
            // Each profile value is held for D frames, clipped to the requested range. Where
            // profiles overlap, the hit later in the list overwrites the earlier one.
            for (std::int64_t t = from; t <= to; ++t) {
                out[static_cast<std::size_t>(t - start)] = profile[i];
                pasted = true;
            }
        }
    }
    // With no profile in range the result is empty, so callers can tell having nothing from having
    // audio with gaps.
    if (!pasted)
        out.clear();
    return out;
}

std::vector<float> SessionBackend::monoWindow(std::uint8_t lane, std::int64_t start, std::int64_t count)
{
    std::vector<float> out = rawWindow(lane, start, count);
    for (float& v : out)
        if (std::isnan(v))
            v = 0.0f;
    return out;
}

AudioWindow SessionBackend::audioWindow(std::uint8_t lane, std::int64_t start, std::int64_t count)
{
    AudioWindow w;
    if (count < 1 || start < 0 || lane >= map::kLaneCount)
        return w;
    // In full-kit mode only the lane's own audio is used, with no fallback to the input. Otherwise
    // the mono input is tried first and the stereo reader second. A failure shows as empty samples
    // while channels may still be 2, so callers have to test the samples.
    if (session_.fullKit == 1) {
        w.channels = 2;
        if (!kitLaneAudioHook || !kitLaneAudioHook(lane, start, count, w.samples))
            w.samples.clear();
    } else if (readInputHook && readInputHook(start, count, w.samples) && !w.samples.empty()) {
        w.channels = 1;
    } else {
        w.samples.clear();
        w.channels = 2;
        if (!readStereoHook || !readStereoHook(start, count, w.samples))
            w.samples.clear();
    }
    // Rejects a reply that ends in the middle of a frame, since the interleaved channels could not
    // be split reliably. Channels is 1 or 2 on every path that gets here.
    if (w.samples.size() % static_cast<std::size_t>(w.channels) != 0)
        w.samples.clear();
    for (float& v : w.samples)
        if (!std::isfinite(v))
            v = 0.0f;
    return w;
}

// --- hit features --------------------------------------------------------------------------

bool SessionBackend::featuresEnabled()
{
    return session_.editState.hitFeatures != 0;
}

std::int64_t SessionBackend::featureRevision()
{
    // The generation is shared with users of the analysis queue, so it is read under the queue's
    // mutex.
    const std::lock_guard<std::mutex> lock(session_.analysisQueue.mutex);
    return static_cast<std::int64_t>(session_.analysisQueue.generation);
}

// Returns 2 when the lookup found the features, 1 when they are pending and the caller should ask
// again, and 0 when this hit can have none at present. A call may queue a job as a side effect.
std::int32_t SessionBackend::hitFeatures(const HitKey& key, float* out, std::size_t capacity)
{
    if (key.lane >= map::kLaneCount)
        return 0;
    const int bank = session_.currentBank();
    const bool kitBank = bank == 1;
    if (kitBank && !featuresEnabled())
        return 0;
    const map::MapStateRecord& rec = session_.mapStates[static_cast<std::size_t>(bank)];
    const map::MapHit* hit = map::findHit(rec.lanes[key.lane].hits, key.frame);
    if (hit == nullptr || hit->onsetIndex > kProfileWindow - 1)
        return 0;
    const std::int32_t rate = rec.rate;
    // Besides refusing odd rates, the upper bound keeps the 32-bit products below in range:
    // 768,000 x 207 is about 159 million.
    if (rate < 8000 || rate > 768000)
        return 0;
    // Without an onset index the window cannot be placed, so no job can be made. Only features
    // stored earlier can answer, and those are consulted outside the kit bank.
    if (hit->onsetIndex < 0) {
        if (kitBank)
            return 0;
        std::int64_t start = -1;
        const state::StoredFeatures features{&session_.analysisQueue};
        const int stored = state::lookupStoredFeatures(&features, key.lane, key.frame, rate, out, capacity, start);
        return stored == 2 ? 2 : stored == 1 ? 1 : 0;
    }
    const std::int64_t d = std::max(1, session_.analysisFactor);
    // The hit's frame is the last step of its profile window, so the onset lies (last index -
    // onsetIndex) steps of d frames before it. Ten steps at d = 2 put it 20 frames before the hit.
    // hitFeatureStart uses the same formula and has to stay in step with it.
    const std::int64_t windowStart = key.frame - d * (kProfileWindow - 1 - hit->onsetIndex);
    const map::AnalysisKey featureKey = hitFeatureKey(key.lane, kitBank, key.frame, windowStart, rate);
    switch (lookupHitFeatures(session_.analysisQueue, featureKey, out, capacity)) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 0;
        default: break;
    }
    // Rounded up, so the window is not shorter than the stated times: at 44,100 the lead is 3,617
    // frames and the part after the onset 9,129; at 48,000 they are exactly 3,936 and 9,936.
    const auto lead = static_cast<std::int64_t>(std::ceil(static_cast<double>(rate * 82) / 1000.0));
    const auto extra = static_cast<std::int64_t>(std::ceil(static_cast<double>(rate * 207) / 1000.0));
    const std::int64_t first = windowStart - lead;
    // Audio before frame 0 cannot be read, so the read starts there and zeros are put in front
    // later. With the onset at 1,000 and a lead of 3,617, first is -2,617: 10,129 frames are read
    // and 2,617 zeros added, again 12,746 in total.
    const std::int64_t readStart = std::max<std::int64_t>(first, 0);
    const std::int64_t readCount = windowStart + extra - readStart;
    std::vector<float> window;
    if (kitBank) {
        // The queue is asked before the audio is read, here and in the branches below, so a closed
        // queue costs no read; it is reported as pending.
        if (!featureQueueOpen(session_.analysisQueue))
            return 1;
        if (readCount < 1 || !featureAudioHook)
            return 0;
        std::vector<float> stereo;
        const int answer = featureAudioHook(key.lane, readStart, readCount, stereo);
        // An answer of 2 from the reader means not yet, which is passed on as pending. Any other
        // answer but 1, or a reply of the wrong length, ends without features.
        if (answer == 2)
            return 1;
        if (answer != 1 || static_cast<std::int64_t>(stereo.size()) != 2 * readCount)
            return 0;
        window.resize(static_cast<std::size_t>(readCount));
        for (std::size_t i = 0; i < window.size(); ++i)
            window[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
    } else if (!laneAnalysisIdle(session_, key.lane)) {
        if (!readInputHook)
            return 0;
        if (!featureQueueOpen(session_.analysisQueue))
            return 1;
        if (readCount < 1 || !readInputHook(readStart, readCount, window) ||
            static_cast<std::int64_t>(window.size()) != readCount)
            return 0;
    } else {
        if (!featureQueueOpen(session_.analysisQueue))
            return 1;
        if (readCount < 1)
            return 0;
        const std::int32_t answer = readLaneAnalysisAudio(session_, key.lane, readStart, readCount, window);
        if (answer == 2)
            return 1;
        if (answer != 1)
            return 0;
    }
    // One non-finite sample discards the window. Replacing it with zero, as audioWindow does,
    // would give features of audio that was not there.
    if (std::any_of(window.begin(), window.end(), [](float v) { return !std::isfinite(v); }))
        return 0;
    // Puts the onset back at index lead, which the job states as its onset index.
    if (first < 0)
        window.insert(window.begin(), static_cast<std::size_t>(-first), 0.0f);
    map::AnalysisRequest job;
    job.lane = key.lane;
    job.laneKeyed = kitBank ? 1 : 0;
    job.hitFrame = key.frame;
    job.onsetFrame = windowStart;
    job.rate = rate;
    job.onsetIndex = static_cast<std::int32_t>(lead);
    // Points into the local window, which is freed on return, so this pointer is good only during
    // the submit call below.
    job.samples = window.data();
    job.count = window.size();
    return map::submitAnalysisJob(session_.analysisQueue, job) ? 1 : 0;
}

std::int64_t SessionBackend::hitFeatureStart(const HitKey& key)
{
    if (key.lane >= map::kLaneCount)
        return -1;
    const int bank = session_.currentBank();
    if (bank == 1 && !featuresEnabled())
        return -1;
    const map::MapStateRecord& rec = session_.mapStates[static_cast<std::size_t>(bank)];
    const map::MapHit* hit = map::findHit(rec.lanes[key.lane].hits, key.frame);
    if (hit == nullptr || hit->onsetIndex > kProfileWindow - 1)
        return -1;
    if (hit->onsetIndex >= 0)
        return key.frame - std::max(1, session_.analysisFactor) * (kProfileWindow - 1 - hit->onsetIndex);
    if (bank == 1)
        return -1;
    // The lookup writes the features themselves as well as the start, so it needs a buffer of full
    // payload size although only the start is used.
    std::vector<float> scratch(map::kHitPayloadFloats);
    std::int64_t start = -1;
    const state::StoredFeatures features{&session_.analysisQueue};
    return state::lookupStoredFeatures(&features, key.lane, key.frame, rec.rate, scratch.data(), scratch.size(), start) == 2
               ? start
               : -1;
}

// --- the hi-hat and tom measure of the input at a frame --------------------------------------

float SessionBackend::measureHitAt(std::uint8_t lane, std::int64_t frame)
{
    // Only lanes 2 and 3 have such a measure. -1 stands for not measurable throughout this method.
    if ((lane != 2 && lane != 3) || frame < 0)
        return -1.0f;
    const std::int64_t D = std::max(1, session_.analysisFactor);
    // Measuring happens at the analysis rate, so frame counts below are in analysis steps and are
    // multiplied by D where they address session audio.
    float r = static_cast<float>(session_.sampleRate) / static_cast<float>(D);
    if (!(r > 0.0f))
        r = 44100.0f;
    Measurer m(r, std::clamp(classMeasureThreshold, 0.01f, 0.99f));
    map::HitMeasure& measure = m.measure;
    measure.decay.enabled = 1;
    measure.decay.frame = static_cast<std::int32_t>(std::max<std::int64_t>(1, truncHalf(0.0025 * r)));
    measure.decay.peakFrames = 8;
    measure.decay.skipFrames = 16;
    measure.decay.maxFrames = 108;
    measure.decay.tailFrames = 4;
    measure.decay.preWindow = static_cast<std::int32_t>(truncHalf(0.02 * r));

    // Lane 2 also needs audio before the onset, as much as its preWindow. At 44,100 with D = 1,
    // pre is 882, lead 441 and span 529 + 3,616 = 4,145; back is then 1,835 and the read goes on
    // for 6,520 frames after the hit.
    const std::int64_t pre = lane == 2 ? truncHalf(0.02 * r) : 0;
    const std::int64_t lead = truncHalf(0.01 * r);
    const std::int64_t span = truncHalf(0.012 * r) + std::max<std::int64_t>(1024, truncHalf(0.082 * r));
    const std::int64_t back = (pre + lead + 512) * D;
    const std::int64_t readStart = std::max<std::int64_t>(0, frame - back);
    // The first term shrinks together with the clamped start, so the end of the read stays in
    // place: a hit at frame 1,000 reads 1,000 + 6,520 frames from 0.
    const std::int64_t readCount = std::min(frame, back) + (span - lead + 2816) * D;
    const AudioWindow w = audioWindow(lane, readStart, readCount);
    if (w.channels < 1 || w.samples.empty())
        return -1.0f;
    const auto frames = w.samples.size() / static_cast<std::size_t>(w.channels);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = w.samples[i * static_cast<std::size_t>(w.channels)];
        // Mono input is copied to both sides, so the mean taken below leaves it unchanged.
        right[i] = w.channels >= 2 ? w.samples[i * static_cast<std::size_t>(w.channels) + 1] : left[i];
    }
    // At the analysis rate: the clamped mean of the two sides; output k stands for
    // session frame ceil(readStart / D) x D + k x D.
    std::vector<float> mono;
    std::int64_t firstStep = readStart;
    if (D == 1) {
        mono.resize(frames);
        for (std::size_t i = 0; i < frames; ++i)
            mono[i] = std::clamp(0.5f * (left[i] + right[i]), -1.0f, 1.0f);
    } else {
        detect::Decimator decimator;
        if (!decimator.prepare(static_cast<std::int32_t>(D), std::max<std::uint64_t>(frames, 1), static_cast<float>(session_.sampleRate)))
            return -1.0f;
        // The decimator is told the absolute start so that its output falls on multiples of D
        // instead of being counted from the read's first frame. b.start is in analysis steps and
        // is turned into session frames below.
        decimator.restart(readStart);
        const detect::Decimator::Block b = decimator.push(left.data(), frames, right.data(), frames);
        const std::uint64_t n = std::min(b.countA, b.countB);
        mono.resize(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i)
            mono[i] = std::clamp(0.5f * (b.a[i] + b.b[i]), -1.0f, 1.0f);
        firstStep = b.start;
        firstStep *= D;
    }
    const std::int64_t o = firstStep / D;  // the analysis position of mono[0]
    // The index in mono that lies lead steps before the hit. With the figures above and a hit at
    // 100,000, the read starts at 98,165 and j is 1,394. A hit closer to the beginning than the
    // lead gives a negative index and cannot be measured.
    const std::int64_t j = frame / D - (lead + o);
    const auto size = static_cast<std::int64_t>(mono.size());
    if (j < 0 || size < j + kProfileWindow)
        return -1.0f;
    float peak = 0.0f;
    for (std::int64_t i = j; i < j + kProfileWindow; ++i)
        peak = std::max(peak, std::fabs(mono[static_cast<std::size_t>(i)]));
    // The onset is the first step at half the peak of the window, a higher bar than the tenth used
    // for kit samples. A silent window leaves it at 0.
    std::int64_t onset = 0;
    if (peak > 0.0f)
        for (std::int64_t i = 0; i < kProfileWindow; ++i)
            if (std::fabs(mono[static_cast<std::size_t>(j + i)]) >= 0.5f * peak) {
                onset = i;
                break;
            }
    // The measured piece begins pre steps before the onset, so the onset sits at index pre within
    // it. The second test makes sure that all pre + span values passed below lie inside mono.
    const std::int64_t q = j + onset - pre;
    if (q < 0 || size < j + onset + span)
        return -1.0f;
    return measure.measure(lane == 2 ? 2 : 3, mono.data() + q, pre + span, pre);
}

}  // namespace kv6::ui::edit
