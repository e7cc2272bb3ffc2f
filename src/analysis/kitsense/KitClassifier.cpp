/*
 * Runs the life of a drum-hit classifier around its network: sizing for a block and rate, loading
 * a model, starting and stopping the classifier thread, and turning network frames into positioned
 * hits. The loader thread builds two runtimes from the model, warms one, copies its state into the
 * live one and stores Ready last. Network frames enter a queue through onNetworkFrame, and emitHit
 * turns a candidate and its frame record into a hit for a lane FIFO or the result ring. Whoever
 * resizes buffers or replaces the model must first hold off running steps with pauseAndWait.
 */
#include "analysis/kitsense/KitClassifier.h"

#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/KitModelContainer.h"
#include "platform/Threads.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sodium.h>

namespace {
// sodium_memzero is used because a compiler may drop a plain memset on memory that is about to be
// freed. Zeroing raw bytes is only meaningful for trivially copyable elements, hence the
// assertion.
template <typename T>
void wipeCapacity(std::vector<T>& v) noexcept
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (v.capacity() != 0)
        sodium_memzero(v.data(), v.capacity() * sizeof(T));
}
}  // namespace

namespace kv6::kitsense {

namespace {

// I0(8), the peak of the Kaiser window with beta 8. Dividing by it makes the window 1 at its
// centre.
constexpr double kI0Of8 = 427.56411572180474;
constexpr double kDefaultThresholds[kKitLanes] = {0.7, 0.65, 0.65, 0.7, 0.7, 0.7};
constexpr const char* kLaneNames[kKitLanes] = {"kick", "snare", "hh", "toms", "ride", "crash"};

// Sums the power series of the modified Bessel function I0, each term made from the one before by
// q / k^2. For z = 8, q is 16 and the terms run 1, 16, 64, 113.8 and so on. The loop ends once a
// term no longer matters in double precision, or after 31 terms.
double sincBesselI0(double z) noexcept
{
    const double q = (z / 2.0) * (z / 2.0);
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 31; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < 1e-15 * sum)
            break;
    }
    return sum;
}

void sleepMicros(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// "domain": "<value>" of the header text, empty when not written that way.
std::string findDomain(std::string_view text)
{
    // A plain text search, not a JSON parse: blanks are accepted after the colon but not before
    // it, the first match counts, and the value ends at the next quote, escaped or not.
    const std::string_view key = "\"domain\":";
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return {};
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size() || text[i] != '"' || i + 1 >= text.size())
        return {};
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos)
        return {};
    return std::string(text.substr(i + 1, close - i - 1));
}

}  // namespace

// Each row is a windowed-sinc low-pass for one fractional position, row p standing for p / 64 of a
// sample, with tap 24 as the centre. c is the cutoff relative to the input's Nyquist frequency: 1
// keeps the full band, 0.5 halves it for a 2 : 1 reduction.
std::vector<float> buildSincTable(double c)
{
    std::vector<float> table(static_cast<std::size_t>(kSincRows * kSincTaps));
    for (int p = 0; p < kSincRows; ++p) {
        const double t = p / 64.0;
        double taps[kSincTaps];
        double sum = 0.0;
        for (int j = 0; j < kSincTaps; ++j) {
            const double x = (j - 24) - t;
            const double r = x / 25.0;
            const double w = std::abs(r) < 1.0 ? sincBesselI0(8.0 * std::sqrt(1.0 - r * r)) / kI0Of8 : 0.0;
            // The sinc's limit at 0 is 1; the test avoids 0 / 0 at the centre tap of row 0.
            const double a = x * M_PI * c;
            const double s = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            taps[j] = static_cast<float>(w * s * c);
            sum += static_cast<float>(taps[j]);
        }
        // Dividing by the row's sum gives every row a gain of 1 at DC, so a constant input does
        // not ripple as the fractional position moves. A sum near 0 leaves the taps undivided.
        for (int j = 0; j < kSincTaps; ++j) {
            const double v = static_cast<float>(taps[j]);
            table[static_cast<std::size_t>(p * kSincTaps + j)] =
                static_cast<float>(std::abs(sum) > 1e-12 ? v / sum : v);
        }
    }
    return table;
}

void logKitModelMissingOnce()
{
    // The exchange lets exactly one caller through, even when several threads arrive together.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        diag::appendLine(kNoKitModel);
}

KitClassifier::KitClassifier()
{
    const char name[] = "realtime_good";
    std::memcpy(modelName.data(), name, sizeof(name));
    for (int l = 0; l < kKitLanes; ++l)
        laneThresholds[static_cast<std::size_t>(l)].store(kDefaultThresholds[l]);
    // One-sample buffers and the model's own rate hold the place until reset knows the real block
    // size and rate.
    monoResampler.prepare(StreamResampler::kModelRate, 1);
    verifier.reset();
    for (auto& b : blockBuffers)
        b.assign(1, 0.0f);
}

KitClassifier::~KitClassifier()
{
    if (thread.joinable()) {
        running.store(false);
        stop.store(true);
        thread.join();
        stop.store(false);
        threadsJoined.fetch_add(1);
        if (!pollManaged)
            pending.store(false);
    }
    // The loader writes the model bytes, the bank and both runtimes, so it must have ended before
    // they are wiped below.
    if (loaderThread.joinable())
        loaderThread.join();
    // The model's bytes and weights, and the two feature stages' transform blocks, are
    // wiped before their memory goes back, over each buffer's whole capacity (a shrunk
    // buffer keeps older bytes past its size).
    wipeCapacity(modelFile);
    wipeCapacity(liveRuntime.frontEnd.transformBlock());
    wipeCapacity(warmRuntime.frontEnd.transformBlock());
    wipeCapacity(modelBank.headerText);
    wipeCapacity(modelBank.featureOffsets);
    wipeCapacity(modelBank.featureScales);
    for (TensorSlot& t : modelBank.tensors) {
        wipeCapacity(t.shape);
        wipeCapacity(t.data);
    }
}

namespace {

// Added to the header's thresholds. The snare's: on the separator's stems an unseen kit's
// snare stroke often peaks at 0.7-0.8, under the shipped header's 0.8 (chosen on the
// training side's clips); on the tuning mixes 0.7 played most of them with few more false
// notes. A kit model's trainer writes its chosen thresholds less these (kit_model.py's
// LANE_MARGINS), so a model trained since plays what its run chose.
double laneMargin(int lane) noexcept
{
    switch (lane) {
    case 1: return -0.1;
    case 3: return 0.25;
    default: return 0.0;
    }
}

}  // namespace

std::array<double, kKitLanes> KitClassifier::effectiveThresholds() const noexcept
{
    std::array<double, kKitLanes> t{};
    const double global = thresholdOffset.load();
    for (int l = 0; l < kKitLanes; ++l) {
        const auto i = static_cast<std::size_t>(l);
        double v = laneThresholds[i].load();
        v += laneMargin(l);
        v += global;
        v += laneThresholdOffsets[i].load();
        // A NaN setting gives the strictest threshold rather than passing everything.
        t[i] = v == v ? std::clamp(v, 0.05, 0.999) : 0.999;
    }
    return t;
}

// ---- "kv6-t06" start and stop -----------------------------------------------------------------

void KitClassifier::startThread()
{
    // The flags are set before the thread exists, so it starts out paused and cannot see an old
    // stop request. The caller lifts the pause: setThreadRunning at once, reset as its last act.
    stop.store(false);
    pause.store(true);
    thread = std::thread([this] { classifierThread(); });
    running.store(true);
    threadsStarted.fetch_add(1);
}

void KitClassifier::joinThread()
{
    // The thread must be joinable, since join throws otherwise. stop is cleared only after the
    // join; earlier, the thread could miss the request and the join would not return.
    running.store(false);
    stop.store(true);
    thread.join();
    stop.store(false);
    threadsJoined.fetch_add(1);
}

void KitClassifier::pauseAndWait() noexcept
{
    // pause must be set before busy is read: the other way round, a step could begin between the
    // two and run on into the caller's changes. The caller has to clear pause again itself.
    pause.store(true);
    while (busy.load() != 0)
        sleepMicros(50);
}

void KitClassifier::setThreadRunning(bool wanted)
{
    if (wanted) {
        // hop is 0 until reset has sized the rings, and a thread started then would have no
        // buffers to work on.
        if (!threaded || thread.joinable() || hop < 1)
            return;
        startThread();
        pause.store(false);
        return;
    }
    if (!pollManaged || !thread.joinable())
        return;
    // Stopping lets the thread finish the events written so far. The target is stored before the
    // drain flag, so a thread that sees the flag also finds how far to go, and the pause is lifted
    // because a paused thread would make no progress.
    drainTarget.store(eventWrite.load());
    drain.store(true);
    pause.store(false);
    joinThread();
    drain.store(false);
}

// ---- Preparation ------------------------------------------------------------------------------

void KitClassifier::reset(std::int32_t blockSize, double newRate)
{
    // 1. The thread, by threaded.
    if (threaded && !pollManaged && !thread.joinable()) {
        // A poll-managed thread is not started here; setThreadRunning does that.
        startThread();
    } else if (!threaded && thread.joinable()) {
        joinThread();
        if (!pollManaged)
            pending.store(false);
    }
    // 2. No step runs during the resizing.
    if (thread.joinable())
        pauseAndWait();

    // 3. Rate fields.
    rate = newRate;
    rateValid = newRate > 0.0;
    // Rates within 1 Hz of 44100 run without resampling. ratio is host samples per model sample,
    // about 1.0884 at 48000.
    resample = newRate > 0.0 && std::abs(newRate - 44100.0) > 1.0;
    ratio = newRate > 0.0 ? newRate / 44100.0 : 1.0;
    frameGrid = networkFrameGrid(newRate);
    // 0.3 seconds in host samples, 14400 at 48000; the fallback 13230 is the same time at 44100.
    // grace below is likewise 20 ms, 960 samples at 48000.
    maxHitAge = newRate > 0.0 ? std::llround(0.3 * newRate) : 13230;
    maxBlock = std::max(1, blockSize);
    grace = newRate > 0.0 ? std::llround(882.0 * ratio) : 882;

    // 4. Block buffers only grow.
    for (auto& b : blockBuffers)
        if (b.size() < static_cast<std::size_t>(maxBlock))
            b.resize(static_cast<std::size_t>(maxBlock), 0.0f);

    // 5. The second stage.
    if (secondStageEnabled) {
        {
            // The loader replaces modelSet under this same mutex, so the set cannot change while
            // the engine is built from it.
            const std::lock_guard<std::mutex> lock(secondStageMutex);
            if (modelSet)
                buildSecondaryEngine();
        }
        monoResampler.prepare(newRate > 0.0 ? newRate : 44100.0, maxBlock);
        if (monoResampler.active)
            monoResampler.kernel = buildSincTable(std::min(1.0, 1.0 / monoResampler.step));
        levelMonitor.restart();
        // One second of host audio plus four blocks: 48000 and a block of 512 give 50048 samples.
        const std::size_t len = rateValid ? static_cast<std::size_t>(newRate) + 4 * static_cast<std::size_t>(maxBlock)
                                          : 44100 + 4 * static_cast<std::size_t>(maxBlock);
        history.assign(len, 0.0f);
        historyTotal = 0;
        chunk.assign(static_cast<std::size_t>(maxBlock), 0.0f);
        blockBuffers[8].assign(static_cast<std::size_t>(maxBlock), 0.0f);
        primed = false;
        queueHead = queuePending = 0;
    }

    // 6. The eight channels' resampler.
    if (resample) {
        // The most model-rate samples a block can give, plus 16 spare. 512 samples at 48000 make
        // 470.4, so 471 + 16 = 487.
        const auto outLen = static_cast<std::size_t>(std::ceil(maxBlock / ratio)) + 16;
        for (auto& b : preBuffers)
            b.assign(static_cast<std::size_t>(maxBlock) + 112, 0.0f);
        for (auto& b : outBuffers)
            b.assign(outLen, 0.0f);
        // The cutoff drops only when the host rate is above the model's, to keep out aliases:
        // 88200 gives 0.5, while any rate below 44100 keeps 1.
        sincTable = buildSincTable(std::min(1.0, 1.0 / ratio));
    }

    // 7. The hand-over.
    hop = rateValid ? std::min(maxBlock, static_cast<std::int32_t>(6.0 * newRate / 1000.0)) : 0;
    // A hop is 6 ms or one block, whichever is shorter: 288 samples at 48000 with a block of 512.
    // It keeps its value only if a thread runs or may be started later; otherwise it falls back to
    // 0, which also makes setThreadRunning refuse to start one.
    if (hop > 0 && (thread.joinable() || (threaded && pollManaged))) {
        // At least half a second, and at least four hops: at 48000 the half second, 24000 samples,
        // is far above 4 * 288 = 1152.
        ringSize = std::max(static_cast<std::int32_t>(std::ceil(newRate * 0.5)), 4 * hop);
        for (auto& r : inputRings)
            r.assign(static_cast<std::size_t>(ringSize), 0.0f);
        for (auto& h : hopBuffers)
            h.assign(static_cast<std::size_t>(hop), 0.0f);
        events.assign(kEventSlots, KitFeedEvent{});
        results.assign(kResultSlots, KitResultRecord{});
    } else {
        hop = 0;
    }

    // 8. Counters of the rings.
    eventWrite.store(0);
    eventRead.store(0);
    writePosition = 0;
    consumedPosition.store(0);
    resultWrite.store(0);
    resultRead.store(0);
    pending.store(false);
    resyncPending = false;

    // 9 and 10.
    resetMarkers();
    // Also without a thread: the inline step looks at pause too.
    pause.store(false);
}

// ---- "kv6-t05" --------------------------------------------------------------------------------

void KitClassifier::startLoad(std::vector<std::uint8_t> bytes, const std::string& identity)
{
    const std::lock_guard<std::mutex> lock(modelMutex);
    const std::int32_t state = modelState.load();
    // Asking again for the model already loaded does nothing, and so does any request during a
    // load. After a failure the same identity may be tried again.
    if (state == Loading || (state == Ready && identity == loadedModel))
        return;  // the bytes go with the argument
    // The earlier loader has finished its work by now, but its std::thread must still be joined:
    // assigning over a joinable one ends the process.
    if (loaderThread.joinable())
        loaderThread.join();
    generation.fetch_add(1);
    // Loading is set before the wait, so once the pause is lifted again the state alone keeps new
    // steps out of the model.
    modelState.store(Loading);
    // A step on either thread may be inside the model: wait until it has left. A step that
    // starts later sees the pause or the loading state and leaves at once.
    pauseAndWait();
    pause.store(false);
    modelFile.swap(bytes);
    requestedModel = identity;
    try {
        loaderThread = std::thread([this] { loaderBody(); });
    } catch (...) {
        // Without a thread nobody would move the state on from Loading, and every later request
        // would return early. The swap frees the bytes, which clear() would keep allocated.
        std::vector<std::uint8_t>().swap(modelFile);
        modelState.store(Failed);
        throw;
    }
}

// Both callers hold secondStageMutex. The ready bits and the observer go first, and
// verifier.trees, which was taken from the set, is dropped before the set itself. The closing
// release fence orders these writes before the atomic stores that follow it.
void KitClassifier::resetSecondStage()
{
    secondStageReady.store(0);
    liveRuntime.outputObserver = nullptr;
    secondaryEngine = SecondaryEngine{};
    secondaryEngineSnapshot = SecondaryEngine{};
    verifier.trees = nullptr;
    verifier.gateVetoLevel = 0.02f;
    verifier.groupEnabled = {1, 1, 1, 1, 1};
    verifier.reset();
    modelSet.reset();
    primed = false;
    queueHead = 0;
    queuePending = 0;
    std::atomic_thread_fence(std::memory_order_release);
}

void KitClassifier::buildSecondaryEngine()
{
    // The qualified name is needed: the member function of the same name would hide the free one.
    // modelSet must not be null, which each caller checks first.
    kitsense::buildSecondaryEngine(secondaryEngine, secondaryEngineSnapshot, *modelSet);
    verifier.trees = modelSet->ensembleList;
    verifier.gateVetoLevel = vetoLevel;
    for (GroupState& g : verifier.groups) {
        g.mainRing.fill(0.0f);
        g.secondaryRing.fill(0.0f);
    }
    verifier.scratch.fill(0.0f);
    verifier.reset();
    // Set last, once engine and verifier are complete. Bit 0 is the one the loader and
    // cloneForOffline test before they use the second stage.
    secondStageReady.fetch_or(1);
}

void KitClassifier::loaderBody() noexcept
{
    platform::setCurrentThreadName("kv6-t05");
    secondStageReady.store(0);
    // The status starts at 3 and stays there when the source holds no second model. It becomes 1
    // when one parses and 4 when parsing fails; that failure does not end the load, so the first
    // network still comes up alone.
    std::int32_t status = 3;
    std::int32_t code = 0;
    try {
        std::shared_ptr<kitmodels::KitModelSet> set;
        {
            KitModelBytes source = takeKitModelBytes(std::move(modelFile), requestedModel, kitModelsFolder());
            if (source.bareFile) {
                buildModelBank(modelBank, source.bytes.data(), source.bytes.size());
            } else {
                const KitModelParts parts = source.parts();
                buildModelBank(modelBank, parts.model1, parts.model1Size);
                if (parts.model2 != nullptr) {
                    try {
                        // Parsed into a local first, so an exception cannot leave a half-read set
                        // behind.
                        auto made = std::make_shared<kitmodels::KitModelSet>();
                        made->parse(parts.model2, parts.model2Size);
                        set = std::move(made);
                        status = 1;
                    } catch (const std::exception& e) {
                        set.reset();
                        status = 4;
                        code = codeFromError(e);
                    }
                }
            }
        }
        std::vector<std::uint8_t>().swap(modelFile);
        if (!modelBank.streaming)
            throwCode(7300);
        // Must come before effectiveThresholds, which reads these values for both runtimes. A lane
        // the model does not name passes its default to the lookup.
        for (int l = 0; l < kKitLanes; ++l)
            laneThresholds[static_cast<std::size_t>(l)].store(
                lookupThreshold(modelBank, kLaneNames[l], kDefaultThresholds[l]));
        const std::array<double, kKitLanes> t = effectiveThresholds();
        buildNetRuntime(liveRuntime, modelBank, t, kHistoryBudget);
        buildNetRuntime(warmRuntime, modelBank, t, kHistoryBudget);
        // The warm-up runs on the second runtime and its state is copied to the live one, which
        // thus starts with filled histories. onNetworkFrame uses the sample count to number frames
        // from the end of the warm-up.
        warmupSamples = kitsense::warmRuntime(warmRuntime);
        if (!liveRuntime.copyStateFrom(warmRuntime))
            throwCode(7301);
        {
            // Old engine out and new set in under one lock, so nobody holding the mutex sees a
            // mixture. An offline clone that shares the old set keeps it alive through its own
            // pointer.
            const std::lock_guard<std::mutex> lock(secondStageMutex);
            resetSecondStage();
            modelSet = std::move(set);
            if (modelSet && secondStageEnabled)
                buildSecondaryEngine();
            secondStageInfo = {status, code};
        }
        liveRuntime.observerContext = this;
        liveRuntime.outputObserver =
            secondStageEnabled && (secondStageReady.load() & 1) != 0 ? &KitClassifier::onNetworkFrame : nullptr;
        domain = findDomain(modelBank.text());
        domainMatches.store(domain == std::string_view(modelName.data()));
        loadedModel = requestedModel;
        loadError.clear();
        // Stored last: whoever reads Ready finds the runtimes, thresholds and names above
        // complete.
        modelState.store(Ready);
        return;
    } catch (const std::exception& e) {
        code = codeFromError(e);
        loadError = e.what();
    } catch (...) {
        code = 0;
        loadError = "unknown";
    }
    // Every failure of the first network ends here, with the code taken from the exception's text
    // ("E7301" gives 7301) or 0 when it carries none. Failed is stored after the second stage has
    // been taken down.
    std::vector<std::uint8_t>().swap(modelFile);
    {
        const std::lock_guard<std::mutex> lock(secondStageMutex);
        resetSecondStage();
        secondStageInfo = {4, code};
    }
    domainMatches.store(false);
    modelState.store(Failed);
}

// ---- Output tap and emission ------------------------------------------------------------------

void KitClassifier::onNetworkFrame(void* context, std::int64_t k, const float* onsetLogits, const float* velocity,
                                   const float* offset, float hatValue)
{
    auto* self = static_cast<KitClassifier*>(context);
    if (self == nullptr || !self->primed)
        return;
    // Frames are renumbered from the end of the warm-up, 441 samples each: after 44100 warm-up
    // samples, k = 100 is frame 0.
    const std::int64_t f = k - self->warmupSamples / 441;
    if (f >= 0) {
        // A full queue drops the new frame and counts it; those already waiting keep their order.
        if (self->queuePending >= kFrameQueue) {
            self->frameRecordOverflow.fetch_add(1);
            return;
        }
        NetFrameRecord& r = self->frameQueue[static_cast<std::size_t>((self->queueHead + self->queuePending) % kFrameQueue)];
        r.frame = f;
        for (int i = 0; i < kKitLanes; ++i) {
            const auto s = static_cast<std::size_t>(i);
            r.probability[s] = 1.0f / (1.0f + std::exp(-onsetLogits[i]));
            r.velocity[s] = velocity[i];
            r.offset[s] = offset[i];
        }
        r.hatValue = hatValue;
        ++self->queuePending;
    } else if (f >= -2) {
        // The two frames just before frame 0 go to rows 0 and 1 and set one mask bit each, so a
        // mask of 3 means both are there. Older frames are ignored.
        const auto row = static_cast<std::size_t>(f + 2);
        for (int i = 0; i < kKitLanes; ++i)
            self->preRollRows[row][static_cast<std::size_t>(i)] = 1.0f / (1.0f + std::exp(-onsetLogits[i]));
        self->preRollMask |= 1u << row;
    }
}

void KitClassifier::insertHit(std::int32_t lane, const KitHitRecord& hit) noexcept
{
    // insert reports whether it displaced an older hit; the new one is counted as inserted either
    // way.
    if (laneFifos[static_cast<std::size_t>(lane)].insert(hit))
        ++hitsOverwritten;
    ++hitsInserted;
}

void KitClassifier::emitHit(const EmitCandidate& c, bool toResultRing, std::int32_t tag) noexcept
{
    if (c.frame < 0)
        return;
    // Eight records are kept in a ring, so frames 3 and 11 share slot 3. A candidate whose record
    // has been replaced is dropped without a hit.
    const auto slot = static_cast<std::size_t>(c.frame % 8);
    if (frameRecordValid[slot] == 0 || frameRecords[slot].frame != c.frame)
        return;
    const NetFrameRecord& r = frameRecords[slot];
    std::int32_t lane = c.lane;
    // Groups 0 to 3 are lanes themselves; the group after them covers ride and crash, and the more
    // probable one is taken, ride on a tie.
    if (lane < 0)
        lane = c.group < 4 ? c.group : (r.probability[4] >= r.probability[5] ? 4 : 5);
    if (lane > 5)
        return;
    const auto li = static_cast<std::size_t>(lane);
    // The offset moves the hit by at most half a frame: frame 10 with offset 0.25 lies at 10.25 *
    // 441, rounded to 4520. A direct candidate before the start is dropped, any other is moved up
    // to 0.
    std::int64_t pos = std::llround((static_cast<double>(c.frame) + std::clamp(r.offset[li], -0.5f, 0.5f)) * 441.0);
    if (c.direct != 0 && pos < 0)
        return;
    // Converts to host samples: at 48000, model position 4520 becomes 4919.7 + 24, rounded to
    // 4944. The stream's first host position is added afterwards.
    if (resample)
        pos = std::llround(static_cast<double>(pos) * ratio + 24.0);
    pos = std::max<std::int64_t>(pos, 0) + firstHostPosition;
    KitHitRecord hit;
    hit.position = pos;
    hit.score = static_cast<float>(c.score);
    hit.velocity = r.velocity[li] < 0.02f ? 0.02f : std::min(1.0f, r.velocity[li]);
    hit.hat = lane == 2 ? r.hatValue : -1.0f;
    hit.extra = c.direct != 0 ? -1.0f : c.extra;
    hit.flag = c.direct != 0 ? 0 : static_cast<std::uint8_t>(1 - c.afterVeto);
    if (toResultRing) {
        // Both counters only run upwards, so their difference is the fill. The acquire load makes
        // sure a slot has been released before it is written again, and the release store
        // publishes the record only once it is filled. A full ring drops the new hit.
        const std::uint64_t w = resultWrite.load(std::memory_order_relaxed);
        if (w - resultRead.load(std::memory_order_acquire) >= kResultSlots) {
            resultsDroppedByThread.fetch_add(1);
        } else {
            KitResultRecord& out = results[static_cast<std::size_t>(w % kResultSlots)];
            out = {hit.position, hit.score, hit.velocity, hit.hat, hit.extra, hit.flag, lane, tag};
            resultWrite.store(w + 1, std::memory_order_release);
        }
    } else {
        insertHit(lane, hit);
    }
    hitsEmitted.fetch_add(1);
}

// ---- The offline clone ------------------------------------------------------------------------

std::unique_ptr<KitClassifier> KitClassifier::cloneForOffline(std::int32_t blockSize, double newRate)
{
    // Holding this mutex keeps startLoad from beginning another load while the model is copied.
    // The loader itself does not take it, so joining it below cannot deadlock.
    const std::lock_guard<std::mutex> lock(modelMutex);
    const std::uint64_t g = generation.load();
    if (modelState.load() != Ready)
        return nullptr;
    if (loaderThread.joinable())
        loaderThread.join();
    if (modelState.load() != Ready || generation.load() != g)
        return nullptr;
    std::shared_ptr<kitmodels::KitModelSet> set;
    std::array<std::int32_t, 2> info{};
    {
        const std::lock_guard<std::mutex> second(secondStageMutex);
        info = secondStageInfo;
        // The set is shared, not copied, and only if this classifier has its own second stage
        // built.
        if (secondStageEnabled && (secondStageReady.load() & 1) != 0)
            set = modelSet;
    }
    auto c = std::make_unique<KitClassifier>();
    // These flags must be set before reset, which reads them to decide on a thread and on the
    // second stage's buffers.
    c->secondStageEnabled = true;
    c->threaded = false;
    c->offline.store(true);
    c->vetoLevel = vetoLevel;
    c->modelName = modelName;
    c->modelName.back() = '\0';
    c->thresholdOffset.exchange(thresholdOffset.load());
    for (std::size_t l = 0; l < kKitLanes; ++l) {
        c->laneThresholdOffsets[l].exchange(laneThresholdOffsets[l].load());
        c->laneThresholds[l].store(laneThresholds[l].load());
    }
    // modelSet is still null here, so reset builds no engine; that follows below once the set is
    // in place.
    c->reset(blockSize, newRate);
    c->modelBank = modelBank;
    const std::array<double, kKitLanes> t = c->effectiveThresholds();
    buildNetRuntime(c->liveRuntime, c->modelBank, t, kHistoryBudget);
    buildNetRuntime(c->warmRuntime, c->modelBank, t, kHistoryBudget);
    c->warmupSamples = c->warmRuntime.model != nullptr ? kitsense::warmRuntime(c->warmRuntime) : c->warmRuntime.writePos;
    if (!c->liveRuntime.copyStateFrom(c->warmRuntime))
        return nullptr;
    c->modelSet = std::move(set);
    if (c->modelSet) {
        c->buildSecondaryEngine();
        // The engine was built after reset: the mono path is sized there already.
    }
    c->secondStageInfo = info;
    // The observer must get the clone, not this object. The pointer stays valid when the
    // unique_ptr is returned, as the object itself does not move.
    c->liveRuntime.observerContext = c.get();
    c->liveRuntime.outputObserver = c->secondStageEnabled && (c->secondStageReady.load() & 1) != 0
                                        ? &KitClassifier::onNetworkFrame
                                        : nullptr;
    c->domain = domain;
    c->domainMatches.store(c->domain == std::string_view(c->modelName.data()));
    c->loadedModel = loadedModel;
    if (modelState.load() != Ready || generation.load() != g)
        return nullptr;
    c->generation.store(g);
    c->modelState.store(Ready);
    return c;
}

// Gives the shortest run of one to eight network frames that is a whole number of host samples. At
// 48000 one frame is 480; at 22050 it is 220.5, so two frames give 441. A rate of 0, below 0 or
// NaN gives 441.
std::int32_t networkFrameGrid(double rate) noexcept
{
    if (!(rate > 0.0))
        return 441;
    const double frame = 441.0 * rate / 44100.0;
    for (int k = 1; k <= 8; ++k) {
        const double v = frame * k;
        if (std::abs(v - std::round(v)) < 1e-6 && v >= 1.0 && v < 1.0e6)
            return static_cast<std::int32_t>(std::lround(v));
    }
    // No multiple fits, as at 44101 where a frame is 441.01 samples: the single frame is rounded,
    // here to 441.
    return static_cast<std::int32_t>(std::clamp(std::lround(frame), 1L, 1000000L));
}

}  // namespace kv6::kitsense
