/*
 * Sets up the plug-in processor and answers the host's calls about bus layout, latency, loop,
 * devices and editor, while audio blocks are passed straight to functions in the block namespace.
 * Construction acquires shared services, caches parameter pointers, seeds parameters from the
 * stored settings and then fills the mirrors from the result, so those steps depend on their
 * order. Lane parameters flow from the JUCE parameter tree through buildTriggerSettings into
 * either a lane's trigger front end or the exchange that syncLaneParameters publishes to. The loop
 * pair and the latency reach other threads through atomics, and the virtual MIDI port is shared
 * between instances under its own mutex.
 */
#include "audio/Kolvaren6AudioProcessor.h"

#include "analysis/rsc/WorkerHandOff.h"
#include "audio/Diag.h"
#include "audio/detect/TriggerRules.h"
#include "audio/render/RenderWorker.h"
#include "audio/host/HostIdentity.h"
#include "audio/host/InstalledCopies.h"
#include "audio/params/ParamLayout.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/Identity.h"
#include "format/instruments/Legacy.h"
#include "library/LibraryServices.h"
#include "midi/TempMidiFolder.h"
#include "midi/VirtualMidiOutputPort.h"
#include "runtime/Pending.h"
#include "services/telemetry/TelemetryService6.h"
#include "state/ParameterValues.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv6 {
namespace {

namespace ls = params::laneslot;
namespace gs = params::globalslot;

// 0 disabled, 1 mono, 2 stereo, 3 any other set.
int channelClass(const juce::AudioChannelSet& set)
{
    // JUCE represents a disabled bus as an empty channel set, so this is a normal answer and not
    // an error.
    if (set.size() == 0)
        return 0;
    if (set == juce::AudioChannelSet::mono())
        return 1;
    if (set == juce::AudioChannelSet::stereo())
        return 2;
    return 3;
}

// Lives at namespace scope, so every processor instance in the process sees the same flag.
std::atomic<bool> installEventWritten{false};

// Turns a caught exception into text for the log. The pointer belongs to a per-thread string, so
// it is valid only until the next call on the same thread; copy the text to keep it longer. The
// argument must hold an exception, because rethrowing a null exception_ptr is undefined.
const char* describe(const std::exception_ptr& e) noexcept
{
    static thread_local std::string text;
    try {
        // Rethrowing is the only standard way to reach the object inside an exception_ptr; the
        // handlers below then sort it by type.
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        text = x.what();
    } catch (...) {
        text = "unknown exception";
    }
    return text.c_str();
}

// The ids of the change classes of the parameter mirror.
std::uint8_t mirrorClassOf(const std::string& suffixOrId, bool lane)
{
    // These suffixes must match in full, while the layer and stack checks below accept any ending.
    // "layer1.vcurve" is missing from this list and still gets class 1 through its prefix.
    static const char* const layerClass[] = {"art.sel", "curvelink", "dyn.lo", "dyn.hi", "dyn.inputlo",
        "dyn.inputhi", "env.on", "env.attack", "env.hold", "env.release"};
    if (lane) {
        for (const char* s : layerClass)
            if (suffixOrId == s)
                return 1;
        if (suffixOrId.rfind("layer", 0) == 0)
            return 1;
        if (suffixOrId.rfind("stack", 0) == 0)
            return 6;
        // Class 0 means the parameter belongs to no change class, and resetParameterMirrors leaves
        // such rows untouched.
        return 0;
    }
    // Global parameters are matched by whole id and yield classes 2 to 5, while lane suffixes
    // yield 1 or 6, so a class number alone tells which kind of parameter it came from.
    static const char* const articulation[] = {"hat.art.auto", "toms.art.auto", "hat.split1", "hat.split2",
        "toms.split1", "toms.split2", "toms.split3", "midi.hatcc.on"};
    for (const char* s : articulation)
        if (suffixOrId == s)
            return 2;
    if (suffixOrId == "global.autohh.threshold" || suffixOrId == "global.autohh.choke")
        return 3;
    if (suffixOrId == "global.handtiming")
        return 4;
    if (suffixOrId.rfind("pmix.ch", 0) == 0)
        return 5;
    return 0;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Construction

// "Input", "Main Mix" and one stereo output per lane, all active by default.
juce::AudioProcessor::BusesProperties Kolvaren6AudioProcessor::makeBusLayout()
{
    // The order of the buses is a contract: mapDirectOuts takes output 0 as the main mix and
    // output k + 1 as lane k, and isBusesLayoutSupported insists on one input and seven outputs.
    auto buses = BusesProperties()
                     .withInput("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput("Main Mix", juce::AudioChannelSet::stereo(), true);
    for (const char* lane : params::kLaneNames)
        buses = buses.withOutput(lane, juce::AudioChannelSet::stereo(), true);
    return buses;
}

// The map cache is initialised before the client id because the id comes from registering with
// that cache. Members are initialised in declaration order, so moving either declaration in the
// class would break this.
Kolvaren6AudioProcessor::Kolvaren6AudioProcessor()
    : juce::AudioProcessor(makeBusLayout()),
      telemetry(telem::acquireTelemetryService()),
      sharedBus(acquireSharedBus()),
      mapCache(mapCacheHolder()),
      mapCacheClientId(mapCache->registerOwner()),
      parameters(*this, nullptr, juce::Identifier(params::kParamTreeType), params::makeParameterLayout())
{
    // Only the work in construct() is covered by this handler. An exception from the initialiser
    // list above still leaves the constructor, and then no processor exists.
    try {
        construct();
    } catch (...) {
        // The processor stays usable: it passes audio through.
        constructionFailed = true;
        renderFailed.store(true);
        logCallbackFailure(1, describe(std::current_exception()));
    }
}

// Does the part of construction that may fail without losing the object. If a step throws, the
// later ones never run, so members set further down keep their defaults; the destructor and the
// VST3 queries therefore check for null.
void Kolvaren6AudioProcessor::construct()
{
    for (auto& r : engineLaneSettings)
        resetLaneSettings(r);
    map::resetLaneRanges(trackMap.analysisRanges, 0);
    map::resetLaneRanges(trackMap.pendingRanges, 0);
    // resetParameterMirrors looks up table rows through these slots, so they have to be built
    // before it runs below.
    params::buildSlotCache(paramMirrors.slots);

    // seedFromSettings locks this port's mutex, so the port must be acquired before it is called.
    midiPort = acquireVirtualMidiPort();
    noticeTelemetry = telem::acquireTelemetryService();
    {
        juce::Random random;
        random.setSeedRandomly();
        // The id is made before the folder clean-up because that call passes it on.
        midiTempId = telem::randomUuidHex(random);
    }
    cleanTempMidiFolder();
    araReader = ara::acquireAraReader();
    // JUCE creates this shared pointer on first use without a lock. Taking it here means it
    // already exists when weak references are made later, and the member keeps it alive.
    selfRef = masterReference.getSharedPointer(this);

    importRunner = core::acquireImportRunner();
    libraryHub = core::acquireLibraryIndexHub(
        core::libraryIndexPath(), core::libraryFavoritesPath(), core::defaultHubEnvironment());

    for (auto& out : laneDirectOuts)
        out = DirectOut{};

    const host::HostIdentity identity = host::currentHostIdentity();
    hostIsReaper = identity.isReaper;
    // The host probe (REAPER's settings, bundle) comes with the state restore work.
    KV6_PENDING("state");

    // Plain function pointers with an opaque context let code take the callback lock without
    // knowing its type. The lambdas capture nothing, which is what allows the conversion. The
    // context points into this object and must not be used after it is destroyed.
    callbackLockHooks.context = const_cast<juce::CriticalSection*>(&getCallbackLock());
    callbackLockHooks.lock = [](void* c) { static_cast<juce::CriticalSection*>(c)->enter(); };
    callbackLockHooks.unlock = [](void* c) { static_cast<juce::CriticalSection*>(c)->exit(); };

    audio::logEvent(audio::event::constructed, {static_cast<int>(wrapperType), 1}, identity.path.toRawUTF8());

    // Wire the parameters for the audio thread.
    params::ParamSlotCache cache;
    cacheParameterPointers(cache);
    paramSnapshot.slots = cache;
    fillRawValues(paramSnapshot.rawValues);

    // reportedLatency starts at 0, so this first value differs from it and does reach the host and
    // the log.
    setReportedLatency(kInitialLatency, 0);
    startTimer(kTimerMs);

    trackMap.analysisLogSink = [](const std::string& line) { diag::appendLine(line); };

    // Telemetry description and crash reporting come with the telemetry work;
    // the install-location event is written once per process already.
    KV6_PENDING("audio");
    logInstallLocationOnce();
    fmt::installLegacyBlobDecoderIfEmpty(fmt::makeZem4FlacBlobDecoder());

    // Seeding comes before the mirrors are filled, so the mirrors start from the seeded values. In
    // the other order they would hold the layout defaults and differ from the tree at once.
    seedFromSettings();
    resetParameterMirrors();

    // The parameter tree owns these atomics for as long as the processor lives, so keeping the
    // pointers avoids a lookup by id at each read. JUCE returns null for an id it doesn't know.
    inputModeValue = parameters.getRawParameterValue("input.mode");
    pluginOnValue = parameters.getRawParameterValue("master.plugin.on");
    xfadeValue = parameters.getRawParameterValue("master.xfade");

    // Seeding the mode strips comes with the kit-loading and state work.
    KV6_PENDING("state");

    // Stays null when an earlier step throws; the VST3 client functions at the end handle that
    // case.
    reaperExtensions = std::make_unique<Kv6ReaperVst3Extensions>(reaperFunctions);
}

void Kolvaren6AudioProcessor::seedFromSettings()
{
    // Virtual MIDI output first, under the shared port's own mutex.
    {
        const bool wanted = settings::readVirtualMidiOutput(*settings::openSettings());
        const std::lock_guard<std::recursive_mutex> lock(midiPort->mutex);
        midiPort->wantedOpen = wanted;
        // Counts this instance as a user before the port is opened, and the destructor takes the
        // count back. For the first instance, before is 0 and the count becomes 1. The latest
        // instance's setting decides whether the shared port is open.
        const std::int32_t before = midiPort->userCount++;
        midiPort->setOpen(before >= 0 && wanted);
    }

    const settings::SeededGlobals seeded = settings::deriveGlobals(settings::readProcessingSettings(*settings::openSettings()));

    const settings::AutoTrimSettings trim = settings::readAutoTrimSettings(*settings::openSettings());
    // The trim switch and thresholds are process-wide and not members, so each new instance
    // overwrites what earlier ones stored.
    lib::autoTrimOnImport.store(trim.trimOnImport);
    lib::setAutoTrimThresholds(trim.startDb, trim.endDb);

    std::vector<state::ParameterValue> list;
    for (const auto& [id, value] : seeded.parameterList())
        list.emplace_back(id, value);
    state::applyParameterValues(parameters, list);
    // The two auto hi-hat values are also kept as plain members, next to whatever the parameter
    // tree holds.
    autoHiHatThreshold = seeded.autoHiHatThreshold;
    autoHiHatChoke = seeded.autoHiHatChoke;
}

void Kolvaren6AudioProcessor::cleanTempMidiFolder()
{
    const int result = midi::cleanTempMidiFolder(midi::tempMidiRoot(), midiTempId.toStdString(), juce::Time::currentTimeMillis());
    // The result is dropped, so a clean-up that reports failure does not stop construction.
    juce::ignoreUnused(result);
}

void Kolvaren6AudioProcessor::logInstallLocationOnce()
{
    bool expected = false;
    // The exchange lets exactly one instance through, even when several are constructed at once on
    // different threads. The flag is spent before the kind is checked, so a process that finds
    // kind 0 does not try again.
    if (!installEventWritten.compare_exchange_strong(expected, true))
        return;
    const core::InstalledCopies& c = core::installedCopies();
    if (c.kind == 0)
        return;
    std::string text = c.ownBundle;
    if (!c.otherBundle.empty())
        text += " ; " + c.otherBundle;
    // The event carries three numbers when one copy is known and five when there are two, so a
    // reader of the log can tell the cases apart by length.
    if (c.otherBundle.empty())
        audio::logEvent(audio::event::installLocation, {c.kind, c.ownModifiedSeconds, c.ownSize}, text.c_str());
    else
        audio::logEvent(audio::event::installLocation,
            {c.kind, c.ownModifiedSeconds, c.ownSize, c.otherModifiedSeconds, c.otherSize}, text.c_str());
}

Kolvaren6AudioProcessor::~Kolvaren6AudioProcessor()
{
    // The timer goes first so that no poll can run on an object whose parts are being taken down.
    stopTimer();
    // The render worker reads lane state and instruments: it stops before any of them goes.
    render::stopRenderWorker(renderEngine.worker);
    // The model worker never holds teardown up for longer than its stop wait.
    kitsense::stoplaw::handOff<Rsc6>(*this);
    // The full teardown order (workers, ARA, hosted plug-in) comes with the teardown work.
    KV6_PENDING("audio");
    // The port is null when construction failed before acquiring it.
    if (midiPort != nullptr) {
        const std::lock_guard<std::recursive_mutex> lock(midiPort->mutex);
        // The last user closes the port: with two instances the count goes from 2 to 1 and it
        // stays open, then from 1 to 0 and it closes. The mutex keeps another instance from
        // opening it between the count and the close.
        if (--midiPort->userCount <= 0)
            midiPort->setOpen(false);
    }
}

void Kolvaren6AudioProcessor::logCallbackFailure(int callback, const char* what)
{
    audio::logEvent(audio::event::callbackFailed, {callback}, what);
}

// ------------------------------------------------------------------------------------------------
// Parameters

void Kolvaren6AudioProcessor::cacheParameterPointers(params::ParamSlotCache& cache) const
{
    params::buildSlotCache(cache);
}

void Kolvaren6AudioProcessor::fillRawValues(params::RawValues& raw) const
{
    // Entry r of the raw pointers belongs to row r of the parameter table, and
    // resetParameterMirrors keeps the same order, so a row number works in both.
    const auto rows = params::paramTable();
    for (std::size_t r = 0; r < rows.size(); ++r)
        raw[r] = parameters.getRawParameterValue(rows[r].id);
}

// Values and pointers are refreshed on every call. The class and lane columns are worked out once,
// since they depend on the fixed table and slots and not on parameter values.
void Kolvaren6AudioProcessor::resetParameterMirrors()
{
    const auto rows = params::paramTable();
    auto& m = paramMirrors;
    m.values.assign(rows.size(), 0.0f);
    m.valuePointers.assign(rows.size(), nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        m.valuePointers[r] = parameters.getRawParameterValue(rows[r].id);
        // A row whose id is not registered keeps a null pointer and shows the table's default.
        m.values[r] = m.valuePointers[r] != nullptr ? m.valuePointers[r]->load() : rows[r].defaultValue;
    }
    if (!m.changeClass.empty())
        return;
    m.changeClass.assign(rows.size(), 0);
    // Lane 0 and "no lane" both read as 0 here, so an entry has meaning only where the change
    // class is a lane class, 1 or 6.
    m.laneOf.assign(rows.size(), 0);
    const auto suffixes = params::laneSlotSuffixes();
    for (int lane = 0; lane < params::kLaneCount; ++lane) {
        for (int k = 0; k < params::kLaneSlotCount; ++k) {
            // A negative row marks a slot with no matching parameter and must be skipped before it
            // is used as an index.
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

void Kolvaren6AudioProcessor::collectLaneSettings(render::TriggerFrontEnd& out, int lane)
{
    // The position in this list is the index into p below, so p[4] is "art.sel" and p[10] is
    // "dyn.inputhi". Insert or reorder suffixes only together with those reads.
    static constexpr std::array<const char*, 11> kSuffixes{
        "hand", "rr", "det.gauge", "align.mode", "art.sel", "phase", "layer1.vcurve", "dyn.lo", "dyn.hi", "dyn.inputlo", "dyn.inputhi"};
    out = render::TriggerFrontEnd{};
    // The first call looks up every lane's pointers, building id strings as it goes; later calls
    // reuse them. The flag is a plain byte, so that first call must finish before another thread
    // enters.
    if (collectCache.built == 0) {
        for (int l = 0; l < 6; ++l)
            for (std::size_t k = 0; k < kSuffixes.size(); ++k)
                collectCache.lanes[static_cast<std::size_t>(l)][k] = parameters.getRawParameterValue(params::laneParamId(l, kSuffixes[k]));
        collectCache.handTiming = parameters.getRawParameterValue("global.handtiming");
        collectCache.built = 1;
    }
    // Lanes outside 0 to 5 have no cache row and are looked up by id each time. Pointers that come
    // back null fall through to the defaults given in the reads below.
    std::array<const std::atomic<float>*, 11> p{};
    if (lane >= 0 && lane <= 5)
        p = collectCache.lanes[static_cast<std::size_t>(lane)];
    else
        for (std::size_t k = 0; k < kSuffixes.size(); ++k)
            p[k] = parameters.getRawParameterValue(params::laneParamId(lane, kSuffixes[k]));

    const auto read = [](const std::atomic<float>* v, float missing) { return v != nullptr ? v->load() : missing; };
    const auto on = [](float v) -> std::uint8_t { return v >= 0.5f ? 1 : 0; };
    out.handAlternate = on(read(p[0], 1.0f));
    out.roundRobin = on(read(p[1], 1.0f));
    out.levelMatch = on(read(p[2], 0.0f));
    out.simpleAlign = on(read(p[3], 0.0f));
    const float art = read(p[4], 1.0f);
    // Clamping before the cast matters because converting an out-of-range float to int is
    // undefined, and NaN or infinity falls back to 1. After the limits below, 2.5 gives 2, 0 gives
    // 1 and 40 gives 16.
    int n = std::isfinite(art) ? static_cast<int>(std::nearbyint(std::clamp(art, -1.0e6f, 1.0e6f))) : 1;  // ties to even
    n = std::min(n, 16);
    out.articulation = n < 2 ? 1 : n;
    out.detectPhaseFlip = on(read(p[5], 0.0f));
    out.sampleRate = trackMap.sampleRate;
    out.handTimingMs = read(collectCache.handTiming, 670.0f);
    out.curvePower = read(p[6], 1.0f);
    // Levels are stored on the 0 to 127 MIDI scale and handed on as fractions, so 127 becomes 1.0
    // and 64 about 0.504.
    out.levelLo = read(p[7], 0.0f) / 127.0f;
    out.levelHi = read(p[8], 127.0f) / 127.0f;
    out.inputLo = read(p[9], 0.0f) / 127.0f;
    out.inputHi = read(p[10], 127.0f) / 127.0f;
    // Other lanes keep the default trigger settings from the reset at the top. For lane 3 this
    // call also refreshes tomSplitMirror.
    if (lane == 2 || lane == 3)
        out.triggerSettings = buildTriggerSettings(lane);
}

render::TriggerSettings Kolvaren6AudioProcessor::buildTriggerSettings(int lane)
{
    const auto read = [&](const char* id, float missing) {
        const std::atomic<float>* p = parameters.getRawParameterValue(id);
        return p != nullptr ? p->load() : missing;
    };
    // Lanes other than 2 and 3 return this value as it is, with the position mode still 0 and no
    // normalising.
    render::TriggerSettings t{};
    if (lane == 2) {
        t.positionMode = 1;
        t.enabled = read("hat.art.auto", 1.0f) >= 0.5f;
        // The enable byte is a member and not a parameter, so changing it alters the built
        // settings and makes syncLaneParameters publish again.
        t.honourExclusions = hatEnable;
        t.threshold1 = read("hat.split1", 0.465f);
        t.threshold2 = read("hat.split2", 0.798f);
    } else if (lane == 3) {
        // The tom split mirror follows the parameters whenever they are read.
        tomSplitMirror = {read("toms.split1", 115.0f), read("toms.split2", 155.0f), read("toms.split3", 210.0f)};
        t.positionMode = 2;
        t.enabled = read("toms.art.auto", 1.0f) >= 0.5f;
        t.missingPitchFallback = tomEnable;
        t.threshold1 = tomSplitMirror[0];
        t.threshold2 = tomSplitMirror[1];
        t.threshold3 = tomSplitMirror[2];
    }
    // The lane's articulation columns, percents and order come with the parameter sync.
    if (t.positionMode != 0)
        t = detect::normalizeTriggerSettings(t);
    return t;
}

// Compares freshly built settings with the last published ones, so it can be called often and
// publishes only on a difference. Any lane from 0 to 5 is accepted; those without trigger settings
// of their own publish their constant defaults on the first call.
void Kolvaren6AudioProcessor::syncLaneParameters(int lane)
{
    if (lane < 0 || lane > 5)
        return;
    const auto l = static_cast<std::size_t>(lane);
    const render::TriggerSettings t = buildTriggerSettings(lane);
    LastTrigger& last = lastTriggerSettings[l];
    // The valid flag forces the first publish for a lane even when its settings equal the defaults
    // already held in last.
    if (last.valid == 1 && detect::sameTriggerSettings(last.settings, t))
        return;
    last.settings = t;
    last.valid = 1;
    paramSnapshot.triggerExchange[l].publish(t);

    if (trackMap.prepared == 1) {
        // The map session's pending-rebuild check comes with the track map work.
        KV6_PENDING("analysis");
    }
}

// ------------------------------------------------------------------------------------------------
// Host-facing operations

bool Kolvaren6AudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const int inputs = layouts.inputBuses.size();
    const int outputs = layouts.outputBuses.size();
    // The size is checked first because getReference needs an existing element; a missing bus
    // counts as disabled.
    const int inClass = inputs > 0 ? channelClass(layouts.inputBuses.getReference(0)) : 0;
    const int mainClass = outputs > 0 ? channelClass(layouts.outputBuses.getReference(0)) : 0;

    int stereoAux = 0, disabledAux = 0, otherAux = 0;
    for (int i = 1; i < outputs; ++i) {
        const int c = channelClass(layouts.outputBuses.getReference(i));
        if (c == 2)
            ++stereoAux;
        else if (c == 0)
            ++disabledAux;
        else
            ++otherAux;
    }

    // Mono into a mono or stereo main passes, and so does stereo into stereo, but stereo into a
    // mono main is refused. Lane outputs may be stereo or disabled; one mono lane output is enough
    // to refuse the layout. A disabled main or input is refused as well.
    const bool accepted = outputs == 7 && inputs == 1 && (inClass == 1 || inClass == 2)
        && (mainClass == 2 || (inClass == 1 && mainClass == 1)) && otherAux == 0;
    if (accepted)
        return true;

    // Hosts may probe many layouts, so the log is limited: fetch_add returns the old count, and 0
    // to 3 pass, which gives four lines per instance. The wrapper type is tested first, so other
    // formats never advance the counter.
    if (wrapperType == wrapperType_VST3 && layoutRejectLogCount.fetch_add(1) <= 3)
        audio::logEvent(audio::event::layoutRefused, {inputs, inClass, outputs, mainClass, stereoAux, disabledAux, otherAux});
    return false;
}

void Kolvaren6AudioProcessor::setReportedLatency(int samples, int reason)
{
    if (samples == reportedLatency)
        return;
    const int old = reportedLatency;
    // Both copies are updated before JUCE is told, because setLatencySamples can notify listeners
    // at once and they should find the new value. The atomic copy serves other threads.
    reportedLatency = samples;
    audioLatency.store(samples);
    setLatencySamples(samples);
    audio::logEvent(audio::event::latencyReported, {samples, old, static_cast<int>(warmUp), reason});
}

void Kolvaren6AudioProcessor::hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end)
{
    // A negative start or an empty range such as 100 to 100 counts as no loop, and both ends are
    // then stored as -1 together.
    const bool usable = enabled && start >= 0 && start < end;
    // Writers must take turns. Two interleaved writers would each add 1, making the counter even
    // while the values were still changing, and a reader would accept a mixed pair.
    const juce::SpinLock::ScopedLockType lock(hostLoopWriters);
    hostLoopSequence.fetch_add(1);  // odd: an update is in progress
    hostLoopStart.store(usable ? start : -1);
    hostLoopEnd.store(usable ? end : -1);
    hostLoopSequence.fetch_add(1);
}

std::pair<std::int64_t, std::int64_t> Kolvaren6AudioProcessor::hostLoop() const noexcept
{
    // Readers take no lock and simply retry. If the counter was 4 before the two loads and is 6
    // after them, a writer ran in between and the pair is thrown away. The default sequentially
    // consistent ordering keeps the loads between the two counter checks.
    for (;;) {
        const std::uint32_t before = hostLoopSequence.load();
        if ((before & 1u) != 0)
            continue;
        const std::int64_t s = hostLoopStart.load();
        const std::int64_t e = hostLoopEnd.load();
        if (hostLoopSequence.load() == before)
            return {s, e};
    }
}

// Open only while a restore is pending and the host runs in real time; an offline render always
// finds it closed.
bool Kolvaren6AudioProcessor::isRenderGateOpen() const { return restorePending.load() != 0 && !isNonRealtime(); }

void Kolvaren6AudioProcessor::noteDeferredRestore() { deferredRestoreCount.fetch_add(1); }

void Kolvaren6AudioProcessor::noteDeviceState(bool started, int block, double rate)
{
    if (wrapperType != wrapperType_Standalone)
        return;
    if (started) {
        deviceState.startCount.fetch_add(1);
        // Only the counts are atomic; rate and block are plain fields. A stop leaves the values of
        // the last start in place, though the event logged for it carries zeros.
        deviceState.rate = rate;
        deviceState.block = block;
    } else {
        deviceState.stopCount.fetch_add(1);
    }
    // The export and analysis flags and the status lines come with the standalone workflow.
    audio::logEvent(audio::event::deviceState, {started ? 1 : 0, deviceState.startCount.load(),
        deviceState.stopCount.load(), started ? rate : 0.0, started ? block : 0, 0, 0});
    KV6_PENDING("audio");
}

std::array<Kolvaren6AudioProcessor::DirectOut, 6> Kolvaren6AudioProcessor::mapDirectOuts(const std::vector<int>& busChannels)
{
    std::array<DirectOut, 6> outs{};
    const int n = static_cast<int>(busChannels.size());
    if (n < 2)
        return outs;
    for (int k = 0; k < 6; ++k) {
        // With channels {2, 2, 0, 2}, lane 0 gets offset 2, lane 1 is skipped because its bus is
        // disabled, lane 2 gets offset 4, and the loop ends at lane 3.
        if (n <= k + 1)
            break;  // this lane and every later one have no bus
        if (busChannels[static_cast<std::size_t>(k + 1)] != 2)
            continue;
        // Sums real channel counts instead of assuming two per bus: disabled buses add nothing,
        // and a mono main puts lane 0 at offset 1.
        int offset = 0;
        for (int i = 0; i <= k; ++i)
            offset += busChannels[static_cast<std::size_t>(i)];
        outs[static_cast<std::size_t>(k)] = DirectOut{true, offset};
    }
    return outs;
}

// Takes a snapshot of the current output buses, so it has to run again after the layout changes
// for the offsets to match the host's buffer.
void Kolvaren6AudioProcessor::updateDirectOutLayout()
{
    std::vector<int> channels;
    for (int i = 0; i < getBusCount(false); ++i) {
        const auto* bus = getBus(false, i);
        channels.push_back(bus != nullptr ? bus->getNumberOfChannels() : 0);
    }
    laneDirectOuts = mapDirectOuts(channels);
}

void Kolvaren6AudioProcessor::rebuildEngines(const render::EngineConfig& config)
{
    render::rebuildEngines(renderEngine, config, *engineNeighbours);
}

// prepareToPlay and releaseResources: audio/prepare/Preparation.cpp.

void Kolvaren6AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    block::processBlock(*this, buffer, midi);
}

void Kolvaren6AudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    block::processBlockBypassed(*this, buffer, midi);
}

juce::AudioProcessorEditor* Kolvaren6AudioProcessor::createEditor()
{
    try {
        double rate = 0.0;
        int block = 0;
        bool again = false;
        {
            // Rate, block size and the prepared flag are read under the callback lock so they
            // belong together. The lock is released before prepareToPlay runs below.
            const juce::ScopedLock lock(getCallbackLock());
            again = prepared.load();
            rate = sessionRate;
            block = preparedBlockSize;
        }
        // An already prepared processor is prepared again, with its own rate and block size,
        // before the editor is built. If that throws, the user gets the generic editor.
        if (again) {
            audio::logEvent(audio::event::editorReprepare, {static_cast<const void*>(this), rate, block, 1, 1});
            prepareToPlay(rate, block);
        }
        return new Kolvaren6AudioProcessorEditor(*this);
    } catch (...) {
        logCallbackFailure(4, describe(std::current_exception()));
    }
    // A generic editor never fails to build and lets the user keep working.
    return new juce::GenericAudioProcessorEditor(*this);
}

void Kolvaren6AudioProcessor::getStateInformation(juce::MemoryBlock&)
{
    // The state block comes with the state save work; nothing is written until then.
    KV6_PENDING("state");
}

void Kolvaren6AudioProcessor::setStateInformation(const void*, int)
{
    KV6_PENDING("state");
}

void Kolvaren6AudioProcessor::timerCallback()
{
    // What the audio thread counted and queued reaches the log here.
    block::pollBlockEvents(*this);
    // The message-thread poll comes with the poll work.
    KV6_PENDING("audio");
}

// ------------------------------------------------------------------------------------------------
// ARA instance link: the answers of an instance no ARA host has bound.

std::vector<std::uint8_t> Kolvaren6AudioProcessor::mapStateBlob()
{
    // Empty while the map session holds no committed hits.
    KV6_PENDING("analysis");
    return {};
}

bool Kolvaren6AudioProcessor::isTrackEditor() { return araBound && hasEditorRenderer(); }
bool Kolvaren6AudioProcessor::isTrackEditorWithoutView() { return isTrackEditor() && !hasEditorView(); }

// Goes through getStateInformation, so callers of this link receive the same bytes a host would.
// An empty block gives an empty vector.
std::vector<std::uint8_t> Kolvaren6AudioProcessor::stateBlob()
{
    juce::MemoryBlock block;
    getStateInformation(block);
    const auto* p = static_cast<const std::uint8_t*>(block.getData());
    return std::vector<std::uint8_t>(p, p + block.getSize());
}

std::vector<std::uint8_t> Kolvaren6AudioProcessor::stateBlobForAraArchive() { return stateBlob(); }
bool Kolvaren6AudioProcessor::hasTrackRole() { return araBound && hasEditorRenderer(); }
std::pair<bool, bool> Kolvaren6AudioProcessor::editorRoles()
{
    // The first value is true for either editor role, the second only for the renderer. Unlike
    // isTrackEditor, neither one checks araBound.
    return {hasEditorRenderer() || hasEditorView(), hasEditorRenderer()};
}
bool Kolvaren6AudioProcessor::isTrackEditorOnly() { return false; }

void Kolvaren6AudioProcessor::araPeerGoingAway(AraInstanceLink*)
{
    KV6_PENDING("audio");
}

// ------------------------------------------------------------------------------------------------
// VST3 client extensions

int32_t Kolvaren6AudioProcessor::queryIEditController(const Steinberg::TUID iid, void** obj)
{
    // Without an extensions object, the comma expression clears the caller's pointer and then
    // returns -1, so no stale interface is left behind. obj must point to valid storage.
    return reaperExtensions != nullptr ? reaperExtensions->queryIEditController(iid, obj) : (*obj = nullptr, -1);
}

int32_t Kolvaren6AudioProcessor::queryIAudioProcessor(const Steinberg::TUID iid, void** obj)
{
    return reaperExtensions != nullptr ? reaperExtensions->queryIAudioProcessor(iid, obj) : (*obj = nullptr, -1);
}

void Kolvaren6AudioProcessor::setIComponentHandler(Steinberg::FUnknown* handler)
{
    // A handler that arrives before the extensions object exists is dropped and not kept for
    // later.
    if (reaperExtensions != nullptr)
        reaperExtensions->setIComponentHandler(handler);
}

void Kolvaren6AudioProcessor::setIHostApplication(Steinberg::FUnknown* host)
{
    if (reaperExtensions != nullptr)
        reaperExtensions->setIHostApplication(host);
}

}  // namespace kv6
