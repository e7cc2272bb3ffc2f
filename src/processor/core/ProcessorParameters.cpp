/*
 * Builds the plug-in's parameter tree and turns its values into the records that trigger detection
 * and the map session use. The constructor looks up the atomic value pointers by id, so later
 * reads for lanes 0 to 5 only load them. On the main path, syncLaneParameters builds a lane's
 * trigger settings, publishes them through the engine's snapshot when they differ from the last
 * ones, then lets a prepared map session check its pending rebuild. Beside that, a listener notes
 * parameter writes in the same snapshot, and a mirror holds the table rows' values with their
 * change classes.
 */
#include "processor/core/ProcessorParameters.h"

#include "analysis/map/session/MapSession.h"
#include "audio/detect/TriggerRules.h"
#include "audio/params/ParamLayout.h"
#include "processor/core/EngineCore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace kv6 {
namespace {

// The ids of the change classes of the parameter mirror.
std::uint8_t mirrorClassOf(const std::string& suffixOrId, bool lane)
{
    static const char* const layerClass[] = {"art.sel", "curvelink", "dyn.lo", "dyn.hi", "dyn.inputlo",
        "dyn.inputhi", "env.on", "env.attack", "env.hold", "env.release"};
    // A lane suffix can give 0, 1 or 6 and a global id 0, 2, 3 or 4, so a non-zero class also
    // tells whether the row belongs to a lane.
    if (lane) {
        for (const char* s : layerClass)
            if (suffixOrId == s)
                return 1;
        // rfind from position 0 is a prefix test: "layer1.vcurve" gives 1, while a suffix with
        // "layer" further in does not match.
        if (suffixOrId.rfind("layer", 0) == 0)
            return 1;
        if (suffixOrId.rfind("stack", 0) == 0)
            return 6;
        return 0;
    }
    static const char* const articulation[] = {"hat.art.auto", "toms.art.auto", "hat.split1", "hat.split2",
        "toms.split1", "toms.split2", "toms.split3", "midi.hatcc.on"};
    for (const char* s : articulation)
        if (suffixOrId == s)
            return 2;
    if (suffixOrId == "global.autohh.threshold" || suffixOrId == "global.autohh.choke")
        return 3;
    if (suffixOrId == "global.handtiming")
        return 4;
    return 0;
}

// The lane values collectLaneSettings reads, in its order.
constexpr std::array<const char*, 11> kCollectSuffixes{
    "hand", "rr", "det.gauge", "align.mode", "art.sel", "phase", "layer1.vcurve", "dyn.lo", "dyn.hi", "dyn.inputlo", "dyn.inputhi"};

// The message manager's lock for a build off its thread; none on it or without one.
std::unique_ptr<juce::MessageManagerLock> lockForTreeBuild()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        return nullptr;
    // Constructing the lock waits for the message thread, so a build on another thread blocks here
    // until it is granted.
    return std::make_unique<juce::MessageManagerLock>();
}

}  // namespace

// Members are initialised in declaration order and treeBuildLock is declared before parameters, so
// the lock is held before the value tree exists. Swapping the two declarations would build the
// tree unlocked.
ProcessorParameters::ProcessorParameters(juce::AudioProcessor& processor, EngineCore& engineCore, map::MapSession& session)
    : treeBuildLock(lockForTreeBuild()),
      parameters(processor, nullptr, juce::Identifier(params::kParamTreeType), params::makeParameterLayout()),
      owner(processor),
      engine(engineCore),
      trackMap(session)
{
    // The tree is complete, so the lock ends here; left in the member, it would keep the message
    // thread blocked for the object's whole life.
    treeBuildLock.reset();
    buildCollectCache();
    changeNote.engine = &engine;
    const auto rows = params::paramTable();
    // The index is JUCE's, the row is the parameter table's. A processor parameter that no table
    // row claims keeps -1.
    changeNote.rowOfIndex.assign(static_cast<std::size_t>(processor.getParameters().size()), -1);
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (auto* param = parameters.getParameter(rows[r].id)) {
            const int index = param->getParameterIndex();
            if (index >= 0 && static_cast<std::size_t>(index) < changeNote.rowOfIndex.size())
                changeNote.rowOfIndex[static_cast<std::size_t>(index)] = static_cast<int>(r);
        }
    // Added only after rowOfIndex is filled: from here on a write on another thread may read that
    // vector without a lock.
    processor.addListener(&changeNote);
}

ProcessorParameters::~ProcessorParameters()
{
    // changeNote dies with this object, so the processor has to drop its pointer first. The
    // processor itself must still be alive here.
    owner.removeListener(&changeNote);
}

void ProcessorParameters::ChangeNote::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float)
{
    // A parameter without a row of its own changes what any part reads: no row named.
    const int row = index >= 0 && static_cast<std::size_t>(index) < rowOfIndex.size()
        ? rowOfIndex[static_cast<std::size_t>(index)]
        : -1;
    render::noteRowChange(engine->paramSnapshot, row);
}

void ProcessorParameters::buildCollectCache()
{
    // The column order is a contract with collectLaneSettings, which reads the cells by number; a
    // suffix inserted in the middle shifts the meaning of those after it. An unknown id leaves a
    // null pointer, and the readers then use their fallback value.
    for (int l = 0; l < 6; ++l)
        for (std::size_t k = 0; k < kCollectSuffixes.size(); ++k)
            collectCache.lanes[static_cast<std::size_t>(l)][k] =
                parameters.getRawParameterValue(params::laneParamId(l, kCollectSuffixes[k]));
    collectCache.handTiming = parameters.getRawParameterValue("global.handtiming");
    // buildTriggerSettings reads these cells by number: 0 to 2 for the hat lane, 3 to 6 for the
    // toms.
    static constexpr std::array<const char*, 7> kTriggerIds{"hat.art.auto", "hat.split1",  "hat.split2", "toms.art.auto",
                                                            "toms.split1",  "toms.split2", "toms.split3"};
    for (std::size_t k = 0; k < kTriggerIds.size(); ++k)
        collectCache.trigger[k] = parameters.getRawParameterValue(kTriggerIds[k]);
    collectCache.built = 1;
}

void ProcessorParameters::cacheParameterPointers(params::ParamSlotCache& cache) const
{
    params::buildSlotCache(cache);
}

// Entry r belongs to row r of the parameter table. The pointers lead into the value tree, so they
// are valid only as long as this object lives.
void ProcessorParameters::fillRawValues(params::RawValues& raw) const
{
    const auto rows = params::paramTable();
    for (std::size_t r = 0; r < rows.size(); ++r)
        raw[r] = parameters.getRawParameterValue(rows[r].id);
}

// Values and pointers are refreshed on each call, the change classes are built only once. The
// classes take their rows from paramMirrors.slots, which is not filled here, so the slots have to
// be in place before the first call.
void ProcessorParameters::resetParameterMirrors()
{
    const auto rows = params::paramTable();
    auto& m = paramMirrors;
    filterLane = -1;
    m.values.assign(rows.size(), 0.0f);
    m.valuePointers.assign(rows.size(), nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        m.valuePointers[r] = parameters.getRawParameterValue(rows[r].id);
        // The mirror starts at the live value, so a comparison made later shows only what changed
        // since this reset.
        m.values[r] = m.valuePointers[r] != nullptr ? m.valuePointers[r]->load() : rows[r].defaultValue;
    }
    // Classes and lanes depend on ids and slots, not on values, so a repeated reset keeps them.
    if (!m.changeClass.empty())
        return;
    m.changeClass.assign(rows.size(), 0);
    m.laneOf.assign(rows.size(), 0);
    const auto suffixes = params::laneSlotSuffixes();
    for (int lane = 0; lane < params::kLaneCount; ++lane) {
        for (int k = 0; k < params::kLaneSlotCount; ++k) {
            const int row = m.slots.lanes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(k)];
            const std::uint8_t cls = mirrorClassOf(suffixes[static_cast<std::size_t>(k)], true);
            if (row < 0 || cls == 0)
                continue;
            m.changeClass[static_cast<std::size_t>(row)] = cls;
            m.laneOf[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(lane);
        }
    }
    const auto ids = params::globalSlotIds();
    for (int k = 0; k < params::kGlobalSlotCount; ++k) {
        const int row = m.slots.globals[static_cast<std::size_t>(k)];
        const std::uint8_t cls = mirrorClassOf(ids[static_cast<std::size_t>(k)], false);
        if (row >= 0 && cls != 0)
            m.changeClass[static_cast<std::size_t>(row)] = cls;
    }
}

void ProcessorParameters::collectLaneSettings(render::TriggerFrontEnd& out, int lane)
{
    // Clears what the caller's record held before; lanes other than 2 and 3 therefore leave with
    // default trigger settings, not stale ones.
    out = render::TriggerFrontEnd{};
    std::array<const std::atomic<float>*, 11> p{};
    if (lane >= 0 && lane <= 5)
        p = collectCache.lanes[static_cast<std::size_t>(lane)];
    else
        for (std::size_t k = 0; k < kCollectSuffixes.size(); ++k)
            p[k] = parameters.getRawParameterValue(params::laneParamId(lane, kCollectSuffixes[k]));

    const auto read = [](const std::atomic<float>* v, float missing) { return v != nullptr ? v->load() : missing; };
    const auto on = [](float v) -> std::uint8_t { return v >= 0.5f ? 1 : 0; };
    out.handAlternate = on(read(p[0], 1.0f));
    out.roundRobin = on(read(p[1], 1.0f));
    out.levelMatch = on(read(p[2], 0.0f));
    out.simpleAlign = on(read(p[3], 0.0f));
    const float art = read(p[4], 1.0f);
    // The finite test and the clamp come before the cast because converting NaN or an out-of-range
    // float to int is undefined. With the limits below, 2.5 gives 2, 3.5 gives 4, 20 gives 16, and
    // 0 or NaN gives 1.
    int n = std::isfinite(art) ? static_cast<int>(std::nearbyint(std::clamp(art, -1.0e6f, 1.0e6f))) : 1;  // ties to even
    n = std::min(n, 16);
    out.articulation = n < 2 ? 1 : n;
    // PHASE flips what the lane plays (its output gain, in the lane chain), not what the
    // detector assumes of the take: the detector's polarity vote would undo that flip.
    out.detectPhaseFlip = 0;
    out.sampleRate = trackMap.sampleRate;
    out.handTimingMs = read(collectCache.handTiming, 670.0f);
    out.curvePower = read(p[6], 1.0f);
    // The four dynamics values are divided by 127 to become fractions: 0 gives 0, 64 about 0.504
    // and 127 exactly 1.
    out.levelLo = read(p[7], 0.0f) / 127.0f;
    out.levelHi = read(p[8], 127.0f) / 127.0f;
    out.inputLo = read(p[9], 0.0f) / 127.0f;
    out.inputHi = read(p[10], 127.0f) / 127.0f;
    if (lane == 2 || lane == 3)
        out.triggerSettings = buildTriggerSettings(lane);
}

render::TriggerSettings ProcessorParameters::buildTriggerSettings(int lane)
{
    // The fallback applies only when the id was not found; a parameter that exists is taken at its
    // stored value.
    const auto read = [&](std::size_t cell, float missing) {
        const std::atomic<float>* p = collectCache.trigger[cell];
        return p != nullptr ? p->load() : missing;
    };
    render::TriggerSettings t{};
    if (lane == 2) {
        t.positionMode = 1;
        t.enabled = read(0, 1.0f) >= 0.5f;  // hat.art.auto
        t.honourExclusions = hatEnable;
        t.threshold1 = read(1, 0.465f);  // hat.split1
        t.threshold2 = read(2, 0.798f);  // hat.split2
    } else if (lane == 3) {
        // The tom split mirror follows the parameters whenever they are read.
        tomSplitMirror = {read(4, 115.0f), read(5, 155.0f), read(6, 210.0f)};  // toms.split1..3
        t.positionMode = 2;
        t.enabled = read(3, 1.0f) >= 0.5f;  // toms.art.auto
        t.missingPitchFallback = tomEnable;
        // The mirror keeps the splits as the parameters hold them; the normalising below changes
        // only the copy in t.
        t.threshold1 = tomSplitMirror[0];
        t.threshold2 = tomSplitMirror[1];
        t.threshold3 = tomSplitMirror[2];
    }
    // The lane's articulation columns, percents and order come with the parameter sync.
    if (t.positionMode != 0)
        t = detect::normalizeTriggerSettings(t);
    return t;
}

void ProcessorParameters::syncLaneParameters(int lane)
{
    if (lane < 0 || lane > 5)
        return;
    const auto l = static_cast<std::size_t>(lane);
    const render::TriggerSettings t = buildTriggerSettings(lane);
    LastTrigger& last = lastTriggerSettings[l];
    // The first call for a lane publishes whatever it finds, since valid is still 0. An unchanged
    // record also skips the rebuild check below, so a change to a lane value outside the trigger
    // settings does not reach that check from here.
    if (last.valid == 1 && detect::sameTriggerSettings(last.settings, t))
        return;
    last.settings = t;
    last.valid = 1;
    // Published before the change is noted, so a reader that reacts to the note finds the new
    // record in place.
    engine.paramSnapshot.triggerExchange[l].publish(t);
    render::noteSettingsChange(engine.paramSnapshot);

    if (trackMap.prepared == 1)
        checkPendingRebuild(lane);
}

void ProcessorParameters::checkPendingRebuild(int lane)
{
    render::TriggerFrontEnd front;
    collectLaneSettings(front, lane);
    // Calling an empty std::function throws, so without an installed hook the aim is all zeros.
    const RebuildAim aim = rebuildAim ? rebuildAim() : RebuildAim{};
    trackMap.applyPendingRebuild(lane, front, aim.position, aim.loopStart, aim.loopEnd);
}

}  // namespace kv6
