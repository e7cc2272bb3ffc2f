// The worker's object: construction and teardown, start and stop, the model's release,
// the rings and their worker-side operations, the audio side's ring primitives and the
// overload monitor's step.
#include "analysis/rtworker/Rsc6.h"

#include "analysis/nnrt/Model.h"
#include "analysis/nnrt/StemSeparator.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <numeric>
#include <thread>

namespace kv6::rtworker {

// Equal indices mean empty, so a ring must never be filled to its full capacity or it would read
// as 0. With capacity 8, write index 2 and read index 6 the difference is -4, which gives 4
// frames.
std::int32_t RingCursor::fill() const noexcept
{
    const std::int32_t f = writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire);
    return f < 0 ? f + capacity : f;
}

void DescriptionDeleter::operator()(nnrt::ModelDescription* d) const noexcept { nnrt::deleteModelDescription(d); }

}  // namespace kv6::rtworker

namespace {

// How long startRtWorker lets a former thread finish before it gives up the start.
constexpr int kStartStopWaitMs = 250;

// Copies frames stereo frames out of or into a ring storage at a frame index, in two
// parts across the end.
void copyFromRing(const kv6::core::FloatRegion& storage, std::int32_t capacity, std::int32_t at, float* dest,
                  std::int32_t frames) noexcept
{
    // With capacity 8, index 6 and 5 frames, 2 frames come from the end and 3 from the start.
    // Offsets are doubled because a frame is two floats. The caller guarantees that the frames do
    // not exceed the capacity.
    const std::int32_t first = std::min(frames, capacity - at);
    std::memcpy(dest, storage.data + 2 * static_cast<std::size_t>(at), 2 * static_cast<std::size_t>(first) * sizeof(float));
    if (frames > first)
        std::memcpy(dest + 2 * static_cast<std::size_t>(first), storage.data,
                    2 * static_cast<std::size_t>(frames - first) * sizeof(float));
}

// Neither checks for room nor moves the write index. The caller does the first before and the
// second after, so the reader never sees frames that are not yet copied.
void copyIntoRing(kv6::core::FloatRegion& storage, std::int32_t capacity, std::int32_t at, const float* src,
                  std::int32_t frames) noexcept
{
    const std::int32_t first = std::min(frames, capacity - at);
    std::memcpy(storage.data + 2 * static_cast<std::size_t>(at), src, 2 * static_cast<std::size_t>(first) * sizeof(float));
    if (frames > first)
        std::memcpy(storage.data, src + 2 * static_cast<std::size_t>(first),
                    2 * static_cast<std::size_t>(frames - first) * sizeof(float));
}

// Publishes a moved index (sequentially consistent, as both sides expect).
inline void advance(std::atomic<std::int32_t>& index, std::int32_t capacity, std::int32_t frames) noexcept
{
    // The sum is formed in 64 bits because a ring may have up to 2,147,483,647 frames and index
    // plus frames could overflow 32. The relaxed load is enough as long as a single side moves a
    // given index.
    const std::int64_t next = (static_cast<std::int64_t>(index.load(std::memory_order_relaxed)) + frames) % capacity;
    index.exchange(static_cast<std::int32_t>(next));
}

// The rate the conversion runs at: the session rate, or the model rate for none.
inline double sessionRate(const Rsc6& w) noexcept
{
    // An unset or zero rate must not reach the divisions by the rate in the conversion code.
    const double r = w.sampleRate.load(std::memory_order_relaxed);
    return r > 1.0 ? r : Rsc6::kModelRate;
}

std::atomic<bool>& notInstalledLogged() noexcept
{
    static std::atomic<bool> logged{false};
    return logged;
}

}  // namespace

// Leaves the object with rings of the initial size but starts no thread. Running out of memory for
// the rings makes construction throw.
Rsc6::Rsc6() : juce::Thread(kThreadName), millisecondClock([] { return juce::Time::getMillisecondCounter(); })
{
    conversion.prepare(hostBlockSize.load(), kModelRate);
    allocateRings(kInitialCapacity);
}

Rsc6::~Rsc6()
{
    {
        const std::lock_guard<std::recursive_mutex> lock(lifecycleLock);
        // With a timeout of 0 the first call only signals a running thread and returns false. The
        // loop then waits without limit, and the second call does the cleanup that had to wait for
        // the thread's end. The worker must not take lifecycleLock on its way out, since it is
        // held here throughout.
        if (!stopRtWorker(0, false)) {
            while (isThreadRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            stopRtWorker(0, false);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(modelLock);
        releaseModel();
    }
    for (auto& storage : rowStorage)
        storage.release();
    inputStorage.release();
}

// ---------------------------------------------------------------------------------------
// Lifecycle

void Rsc6::logValueEvent(std::uint16_t code, std::int64_t value) const
{
    kv6::diag::EventValues v;
    v.add(value);
    kv6::diag::dlog(code, v);
}

void Rsc6::failStart(const char* text)
{
    // stemModelArrived looks at this state and this text together, so the wording passed in is
    // more than a display string.
    state.store(Failed);
    setStatusText(text);
}

bool Rsc6::launchThread() { return startThread(juce::Thread::Priority::high); }

// Ends any former run, clears what it left, checks the ring storage and the model file, and
// launches the thread last. True means a worker is starting or running already. The model itself
// is loaded later by loadModel, so a true result does not promise a usable model.
bool Rsc6::startRtWorker()
{
    const std::lock_guard<std::recursive_mutex> lock(lifecycleLock);
    const std::int32_t s = state.load();
    if (s == Starting || s == Running)
        return true;
    // Needed even with no thread alive, since it also finishes a stop that timed out earlier and
    // releases the old model. If the old thread is still running, nothing below may touch the
    // rings it uses.
    if (!stopRtWorker(kStartStopWaitMs, true))
        return false;

    bool usable = true;
    // A new ring size is applied here because no worker thread exists at this point.
    if (pendingRingCapacity > 0) {
        try {
            allocateRings(pendingRingCapacity);
        } catch (const std::bad_alloc&) {
            usable = false;  // reported as storage that cannot be used
        }
        pendingRingCapacity = 0;
    }
    setStatusText({});

    resyncRequested.store(false);
    blocked.store(false);
    // The values from here to the escalation flag belong to the former run. Left in place, an old
    // overrun or streak would count against the new stream.
    resyncGeneration.fetch_add(1);
    xrunsSinceCheck.store(0);
    rtfAveragePermille.store(0);
    rtfPeakPermille.store(0);
    timedChunks.store(0);
    overrunStreak = 0;
    lastStreakMs = 0;
    escalation.store(false);

    // The state is Idle or Failed here, so passesData admits no new work and only calls already
    // under way need waiting for. Without the wait, such a call could publish an old index over
    // the zeroed positions.
    quiesceAudioSide();
    resetRingPositions();

    // Summed for the log, so the adding goes on after usable has turned false while the commits
    // are skipped. With 352,800 floats in each of the 8 regions the event reports 11,289,600
    // bytes.
    std::uint64_t totalFloats = inputStorage.capacity;
    usable = usable && inputCursor != nullptr && kv6::core::commitFloats(inputStorage, inputStorage.capacity);
    for (int r = 0; r < kStemRows; ++r) {
        auto& storage = rowStorage[static_cast<std::size_t>(r)];
        totalFloats += storage.capacity;
        usable = usable && rowCursors[static_cast<std::size_t>(r)] != nullptr
            && kv6::core::commitFloats(storage, storage.capacity);
    }
    if (!usable) {
        state.store(Failed);
        logValueEvent(kv6::kitsense::event::ringStorageUnusable, static_cast<std::int64_t>(4 * totalFloats));
        setStatusText("error 612");
        return false;
    }

    // Without the stem model nothing can run: say so, and leave Kit mode on its input.
    if (!modelInstalled()) {
        failStart(kv6::kitsense::kModelNotInstalled);
        // The exchange lets only the first such failure in the process write the event. Later ones
        // still set the state and the text.
        if (!notInstalledLogged().exchange(true)) {
            kv6::diag::EventValues v;
            v.add(Failed);
            kv6::diag::dlog(kv6::kitsense::event::workerStartFailed, v, kv6::kitsense::kModelNotInstalled);
        }
        return false;
    }

    // Tells the audio side to reset its conversion and anchor the stream anew at its next write.
    ringResetGeneration.fetch_add(1);
    phase.store(1);
    // Set before the launch because the thread may run at once. Storing Starting afterwards could
    // overwrite a state the thread has already moved to.
    state.store(Starting);
    stopTimedOut = false;
    if (launchThread())
        return true;
    failStart("error 610");
    return false;
}

// Stops in two stages. The first call signals the thread and may wait; if that times out the stop
// stays pending, and later calls return false at once until the thread is gone. The call that
// finds it gone does the cleanup and returns true. A Failed state survives, so its reason can
// still be shown.
bool Rsc6::stopRtWorker(int timeoutMs, bool logEvents)
{
    const std::lock_guard<std::recursive_mutex> lock(lifecycleLock);
    const bool hadPending = stopPending;
    // Done once per stop, not again when a pending stop is retried.
    if (!stopPending) {
        epoch.fetch_add(1);
        wasRunningAtStop = isThreadRunning();
    }
    if (isThreadRunning()) {
        if (stopPending) {
            stopTimedOut = true;
            return false;
        }
        std::int32_t s = state.load();
        // A failed exchange reloads s, so a Failed written by the worker in the meantime ends the
        // loop and is kept.
        while (s != Failed && !state.compare_exchange_weak(s, Idle)) {
        }
        // The exit flag goes first, so that the woken thread finds it set. The base class notify
        // is called directly and leaves wakeCalls unchanged.
        signalThreadShouldExit();
        juce::Thread::notify();
        stopPending = true;
        // JUCE treats a negative timeout as waiting without limit, so 0 and below become a plain
        // check here.
        const bool ended = timeoutMs > 0 ? waitForThreadToExit(timeoutMs) : !isThreadRunning();
        if (!ended) {
            stopTimedOut = true;
            stopTimeoutAtMs = millisecondClock();
            if (logEvents) {
                kv6::diag::EventValues v;
                v.add(std::max(timeoutMs, 0)).add(phase.load());
                kv6::diag::dlog(kv6::kitsense::event::stopTimedOut, v);
            }
            return false;
        }
    }
    stopPending = false;
    // Reported only when an earlier call timed out. The value is the time since that timeout, and
    // the unsigned difference holds across the clock's wrap.
    if (hadPending && logEvents)
        logValueEvent(kv6::kitsense::event::stopCompleted, static_cast<std::int64_t>(millisecondClock() - stopTimeoutAtMs));
    phase.store(0);
    resyncRequested.store(false);
    blocked.store(false);
    xrunsSinceCheck.store(0);
    std::int32_t s = state.load();
    while (s != Failed && !state.compare_exchange_weak(s, Idle)) {
    }
    {
        // The model goes only after the thread has ended, because the worker runs the separator.
        // The lock keeps takeModelBytes out meanwhile.
        const std::lock_guard<std::mutex> modelGuard(modelLock);
        releaseModel();
    }
    wasRunningAtStop = false;
    return true;
}

// The caller holds modelLock. The separator goes first because it was built on the tensors and the
// description. The byte vector is swapped instead of cleared, since clear would keep its memory.
void Rsc6::releaseModel() noexcept
{
    model.separator.reset();
    model.tensors.reset();
    model.description.reset();
    std::vector<std::uint8_t>().swap(model.bytes);
    model.identification.clear();
    model.version = 0;
    model.generation = 0;
    model.stemFileBytes = 0;
    model.kitFileBytes = 0;
    model.weightFloats = 0;
    model.outputShift = 0;
}

// Hides the JUCE method of the same name in order to count wake-ups. The count orders nothing, so
// relaxed is enough.
void Rsc6::notify()
{
    wakeCalls.fetch_add(1, std::memory_order_relaxed);
    juce::Thread::notify();
}

juce::String Rsc6::copyStatusText() const
{
    const std::lock_guard<kv6::PiRecursiveMutex> guard(statusLock);
    return statusText;
}

void Rsc6::setStatusText(const juce::String& text)
{
    const std::lock_guard<kv6::PiRecursiveMutex> guard(statusLock);
    statusText = text;
}

// Tells that the last start failed for want of the stem file and that the file is there now. The
// disk is looked at last, only when state and text already match. It starts nothing itself.
bool Rsc6::stemModelArrived() const
{
    return state.load() == Failed && copyStatusText() == kv6::kitsense::kModelNotInstalled && modelInstalled();
}

// Checks for a regular file by name only; damaged contents show up in loadModel. The error code
// overload turns an unreadable folder into false instead of an exception.
bool Rsc6::modelInstalled() const
{
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::path(kv6::core::modelsFolder()) / kStemModelFile;
    return std::filesystem::is_regular_file(file, ec);
}

// Spins briefly, then yields, until no audio call is counted. It does not keep new calls out, so
// the caller must see to that, and a caller that is itself counted in audioOps would wait for
// ever.
void Rsc6::quiesceAudioSide() const noexcept
{
    for (int spins = 0; audioOps.load() != 0; ++spins) {
        if (spins < 64)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

// ---------------------------------------------------------------------------------------
// Rings

void Rsc6::allocateRings(std::int32_t capacity)
{
    // All old storage is freed before any new is taken, so both sets never exist at once. If an
    // allocation throws, the cursors not yet made stay null, which the other ring methods read as
    // no ring.
    quiesceAudioSide();
    // A ring of one frame could never show any fill, as both indices would stay at 0, and a
    // capacity of 0 would divide by zero in advance.
    const std::int32_t frames = std::max<std::int32_t>(capacity, 2);
    ringCapacity = frames;
    inputCursor.reset();
    inputStorage.release();
    for (int r = 0; r < kStemRows; ++r) {
        rowCursors[static_cast<std::size_t>(r)].reset();
        rowStorage[static_cast<std::size_t>(r)].release();
    }
    inputStorage.allocate(2 * static_cast<std::uint64_t>(frames));
    // The cursor comes after its storage, so a cursor that exists means the memory was obtained.
    inputCursor = std::make_unique<RingCursor>(frames);
    for (int r = 0; r < kStemRows; ++r) {
        rowStorage[static_cast<std::size_t>(r)].allocate(2 * static_cast<std::uint64_t>(frames));
        rowCursors[static_cast<std::size_t>(r)] = std::make_unique<RingCursor>(frames);
    }
}

// Writes both indices of each ring, which normally belong to opposite sides, so neither side may
// be using the rings during the call.
void Rsc6::resetRingPositions() noexcept
{
    const auto reset = [](RingCursor* c) {
        if (c != nullptr) {
            c->writeIndex.store(0);
            c->readIndex.store(0);
        }
    };
    reset(inputCursor.get());
    for (auto& c : rowCursors)
        reset(c.get());
    chunksSinceReset.store(0);
}

std::int32_t Rsc6::inputFill() const noexcept { return inputCursor != nullptr ? inputCursor->fill() : 0; }

// Takes what the ring holds, up to the request. dest is sized for the whole request in any case,
// two floats per frame.
void Rsc6::readInputChunk(std::vector<float>& dest, std::int32_t frames)
{
    dest.resize(2 * static_cast<std::size_t>(std::max<std::int32_t>(frames, 0)));
    if (inputCursor == nullptr || frames <= 0)
        return;
    RingCursor& c = *inputCursor;
    const std::int32_t n = std::min(c.fill(), frames);
    if (n <= 0)
        return;
    copyFromRing(inputStorage, c.capacity, c.readIndex.load(std::memory_order_relaxed), dest.data(), n);
    // Moved only after the copy, since it hands the space back to the writer.
    advance(c.readIndex, c.capacity, n);
}

// Writes all frames or none; a row without enough room is left as it was. A null source pointer or
// zero channels writes silence, so the row still moves on by the same number of frames.
void Rsc6::writeOutputRow(int row, const float* src, int source, int sourceCount, int channels, std::int32_t frames) noexcept
{
    if (row < 0 || row >= kStemRows || source < 0 || source >= sourceCount || frames <= 0)
        return;
    RingCursor* c = rowCursors[static_cast<std::size_t>(row)].get();
    if (c == nullptr || c->free() < frames)
        return;
    kv6::core::FloatRegion& storage = rowStorage[static_cast<std::size_t>(row)];
    std::int32_t at = c->writeIndex.load(std::memory_order_relaxed);
    const std::size_t frameStride = static_cast<std::size_t>(std::max(channels, 0)) * static_cast<std::size_t>(sourceCount);
    for (std::int32_t i = 0; i < frames; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        if (channels >= 1 && src != nullptr) {
            // The input is ordered by frame, then source, then channel. With 2 channels and 4
            // sources, frame 3 of source 1 starts at 8 x 3 + 2 = 26.
            const float* frame = src + frameStride * static_cast<std::size_t>(i) + static_cast<std::size_t>(channels) * source;
            left = frame[0];
            right = channels >= 2 ? frame[1] : frame[0];
        }
        storage.data[2 * static_cast<std::size_t>(at)] = left;
        storage.data[2 * static_cast<std::size_t>(at) + 1] = right;
        if (++at == c->capacity)
            at = 0;
    }
    c->writeIndex.exchange(at);
}

// The silence put ahead of the output, in model-rate frames, by the same sum latencyFor starts
// from; the two must change together. At 48,000 Hz, block 512 and hop 1024 the block is 471 model
// frames, and max(1495, 2048) + 8192 gives 10,240.
std::int32_t Rsc6::primedFrames() const noexcept
{
    const double r = std::max(sampleRate.load(std::memory_order_relaxed), 1.0);
    const auto inModel = static_cast<std::int64_t>(std::ceil(static_cast<double>(hostBlockSize.load()) * kModelRate / r));
    const std::int64_t d = std::max<std::int64_t>(inModel + hopFrames, 2LL * hopFrames) + 8192;
    return static_cast<std::int32_t>(std::min<std::int64_t>(d, std::numeric_limits<std::int32_t>::max()));
}

void Rsc6::primeOutputRings() noexcept
{
    const std::int32_t d = primedFrames();
    for (int r = 0; r < kStemRows; ++r) {
        RingCursor* c = rowCursors[static_cast<std::size_t>(r)].get();
        if (c == nullptr)
            continue;
        // Limited to the free room, so priming never overwrites frames not yet read.
        const std::int32_t n = std::min(c->free(), d);
        kv6::core::FloatRegion& storage = rowStorage[static_cast<std::size_t>(r)];
        const std::int32_t at = c->writeIndex.load(std::memory_order_relaxed);
        const std::int32_t first = std::min(n, c->capacity - at);
        std::memset(storage.data + 2 * static_cast<std::size_t>(at), 0, 2 * static_cast<std::size_t>(first) * sizeof(float));
        if (n > first)
            std::memset(storage.data, 0, 2 * static_cast<std::size_t>(n - first) * sizeof(float));
        advance(c->writeIndex, c->capacity, n);
    }
    // The rings are primed in model-rate frames, while this counter takes the latency converted to
    // the session rate.
    preRollRemaining.store(latencySamples());
}

// ---------------------------------------------------------------------------------------
// Preparation and latency

void Rsc6::configure(std::int32_t block, double rate)
{
    // prepare rebuilds the conversion the audio calls work on, so none may be inside it. The
    // generation is raised afterwards, which makes the next syncResamplers start from the new
    // setup.
    quiesceAudioSide();
    conversion.prepare(block, rate);
    ringResetGeneration.fetch_add(1);
}

std::int32_t Rsc6::ringCapacityFor(double rate, std::int32_t block) noexcept
{
    const double r = rate > 1.0 ? rate : kModelRate;
    const double inModel = std::ceil(static_cast<double>(std::max<std::int32_t>(block, 0)) * kModelRate / r);
    // Room for 64 blocks and 512 frames more. Block 512 at 48,000 Hz needs 471 x 64 + 512 = 30,656
    // and gets the minimum of 176,400; block 4096 at 44,100 Hz gets 262,656.
    const double needed = inModel * 64.0 + 512.0;
    if (!(needed > kInitialCapacity))
        return kInitialCapacity;
    return needed >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(needed);
}

std::int64_t Rsc6::latencyFor(double rate, std::int32_t block, std::int32_t firHalf, std::int32_t hop) noexcept
{
    const double s = std::max(rate, 1.0);
    const double inModel = std::ceil(static_cast<double>(block) * kModelRate / s);
    const std::int64_t d = std::max<std::int64_t>(static_cast<std::int64_t>(inModel) + hop, 2LL * hop) + 8192;
    // Within 1 Hz of the model rate nothing is converted, so the resampling terms below do not
    // apply.
    if (std::abs(s - kModelRate) <= 1.0)
        return d;
    const double r = s / kModelRate;
    // Scales the model-rate delay to the session rate and adds the conversion's share. With 48,000
    // Hz, block 512, hop 1024 and firHalf 48, 10,240 becomes 11,145.6, plus 108.8 and 148, rounded
    // to 11,402.
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(d) * r + (100.0 * r + (firHalf + 100.0))));
}

std::int32_t Rsc6::latencySamples() const noexcept
{
    const std::int64_t l =
        latencyFor(sampleRate.load(std::memory_order_relaxed), hostBlockSize.load(), conversion.firHalfLength, hopFrames);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(l, 0, std::numeric_limits<std::int32_t>::max()));
}

void Rsc6::requestResync(bool full) noexcept
{
    // Outside Running there is no stream to restart, and startRtWorker resets everything anyway.
    if (state.load() != Running)
        return;
    if (full)
        fullResetRequested.store(true);
    blocked.store(true);
    resyncGeneration.fetch_add(1);
    // Stored last, so a worker that sees the request also finds the full flag, the block and the
    // new generation in place.
    resyncRequested.store(true);
}

// ---------------------------------------------------------------------------------------
// The overload monitor and the kit bytes

int Rsc6::takeOverruns()
{
    constexpr std::uint32_t kWindowMs = 5000;
    constexpr std::uint32_t kStreakGapMs = 12000;

    // Reading and clearing in one step keeps an overrun that the worker counts at the same moment.
    const std::int32_t taken = xrunsSinceCheck.exchange(0);
    if (taken <= 0)
        return taken;
    overrunWindowSum += taken;
    const std::uint32_t t = millisecondClock();
    // Unsigned differences stay right across the counter's wrap.
    if (t - overrunWindowStart >= kWindowMs) {
        overrunWindowSum = 0;
        overrunWindowStart = t;
        // A window with load below full, or with no timed chunk to judge by, breaks the streak.
        if (rtfAveragePermille.load() < 1000 || timedChunks.load() <= 0) {
            overrunStreak = 0;
        } else if (t - lastStreakMs <= kStreakGapMs) {
            lastStreakMs = t;
            // After a start the streak is 0 and lastStreakMs is 0, so this branch can also open a
            // streak. Loaded windows closing at 5,000 and 11,000 ms take it to 1 and then 2, and
            // the second raises the flag. The flag stays up until the next start, so the counter
            // rises once per run at most.
            const std::int32_t old = overrunStreak++;
            if (old > 0 && !escalation.load()) {
                escalation.store(true);
                escalationCounter.fetch_add(1);
            }
        } else {
            // Too long since the last loaded window, so this one counts as the first of a new
            // streak.
            lastStreakMs = t;
            overrunStreak = 1;
        }
    }
    return taken;
}

bool Rsc6::takeModelBytes(std::vector<std::uint8_t>& out)
{
    const std::lock_guard<std::mutex> guard(modelLock);
    if (state.load() != Running || model.bytes.empty())
        return false;
    out = std::move(model.bytes);
    // A moved-from vector has no guaranteed contents. Emptying it makes a second call return false
    // until another load brings bytes.
    model.bytes = {};
    return true;
}

// ---------------------------------------------------------------------------------------
// The audio side's ring primitives

bool Rsc6::writeInputRing(const float* left, const float* right, std::int32_t n) noexcept
{
    if (inputCursor == nullptr || n < 1)
        return n < 1;
    RingCursor& c = *inputCursor;
    // The order matters: syncResamplers may reset the conversion, and anchorStream then sets the
    // phases that such a reset would wipe.
    syncResamplers();
    anchorStream();
    const double sr = sessionRate(*this);
    kv6::kitsense::RateConversion& cv = conversion;
    if (!kv6::kitsense::atModelRate(sr)) {
        const double step = sr / kModelRate;
        const std::int64_t pendingRoom = static_cast<std::int64_t>(cv.pending[0].size());
        const auto needFree = static_cast<std::int64_t>(std::ceil(static_cast<double>(cv.pendingCount + n) / step)) + 2;
        // All refusals come before the filters run. Refusing later would leave the filter history
        // moved on by samples that never reached the ring.
        if (n > cv.maxBlock || cv.pendingCount + n > pendingRoom || c.free() < needFree)
            return false;
        for (int ch = 0; ch < 2; ++ch) {
            const float* src = ch == 0 ? left : right;
            float* dst = cv.pending[static_cast<std::size_t>(ch)].data() + cv.pendingCount;
            if (src == nullptr) {
                // Silence through the filter: its history still moves on.
                std::fill_n(dst, n, 0.0f);
                cv.firs[static_cast<std::size_t>(ch)].process(dst, dst, n);
            } else {
                cv.firs[static_cast<std::size_t>(ch)].process(src, dst, n);
            }
        }
        cv.pendingCount += n;
        // Two pending samples are held back from the count. At 48,000 Hz with 512 samples pending,
        // 510 / 1.0884 gives 468 model frames, below the 473 the room check asked for.
        const auto k = static_cast<std::int32_t>(std::min<double>(
            static_cast<double>(cv.converted[0].size()), std::floor(std::max(cv.pendingCount - 2, 0) / step)));
        if (k < 1)
            return true;  // the samples stay pending
        const std::int32_t v = cv.interpolateInput(k, step);
        float* inter = cv.interleave.data();
        for (std::int32_t i = 0; i < k; ++i) {
            inter[2 * i] = cv.converted[0][static_cast<std::size_t>(i)];
            inter[2 * i + 1] = cv.converted[1][static_cast<std::size_t>(i)];
        }
        copyIntoRing(inputStorage, c.capacity, c.writeIndex.load(std::memory_order_relaxed), inter, k);
        advance(c.writeIndex, c.capacity, k);
        const std::int32_t rest = cv.pendingCount - v;
        // Moves the unused samples to the front for the next call. A forward copy handles the
        // overlap because the target lies before the source.
        for (auto& p : cv.pending)
            std::copy(p.begin() + v, p.begin() + v + rest, p.begin());
        cv.pendingCount = rest;
        return true;
    }

    if (c.free() < n)
        return false;
    std::int32_t at = c.writeIndex.load(std::memory_order_relaxed);
    float* data = inputStorage.data;
    for (std::int32_t i = 0; i < n; ++i) {
        data[2 * static_cast<std::size_t>(at)] = left != nullptr ? left[i] : 0.0f;
        data[2 * static_cast<std::size_t>(at) + 1] = right != nullptr ? right[i] : 0.0f;
        if (++at == c.capacity)
            at = 0;
    }
    // Published once for the whole block, so the worker never sees part of it.
    c.writeIndex.exchange(at);
    return true;
}

std::int32_t Rsc6::stemRowFill(int row) const noexcept
{
    if (row < 0 || row >= kStemRows)
        return -1;
    const RingCursor* c = rowCursors[static_cast<std::size_t>(row)].get();
    return c != nullptr ? c->fill() : -1;
}

// Moves all frames or none. Unlike the input side, both pointers must be valid whenever frames is
// above 0.
bool Rsc6::moveStemRow(int row, float* left, float* right, std::int32_t frames) noexcept
{
    if (row < 0 || row >= kStemRows)
        return false;
    RingCursor* c = rowCursors[static_cast<std::size_t>(row)].get();
    if (c == nullptr || frames < 0 || c->fill() < frames)
        return false;
    const kv6::core::FloatRegion& storage = rowStorage[static_cast<std::size_t>(row)];
    std::int32_t at = c->readIndex.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < frames; ++i) {
        left[i] = storage.data[2 * static_cast<std::size_t>(at)];
        right[i] = storage.data[2 * static_cast<std::size_t>(at) + 1];
        if (++at == c->capacity)
            at = 0;
    }
    c->readIndex.exchange(at);
    return true;
}

// The resetting thread only raises the generation; the conversion is reset here, on the side that
// uses it, at its next call. That way no other thread changes filter state during a block.
void Rsc6::syncResamplers() noexcept
{
    const std::int32_t g = ringResetGeneration.load();
    if (audioSideGeneration == g)
        return;
    conversion.reset();
    audioSideGeneration = g;
}

void Rsc6::anchorStream() noexcept
{
    const std::int32_t g = ringResetGeneration.load();
    if (anchoredGeneration == g)
        return;
    // Runs once per ring generation, at the first write after a reset. Further writes return
    // above.
    anchoredGeneration = g;
    const std::int64_t fed = feedPosition.load(std::memory_order_relaxed);
    const std::int64_t p = fed == kNoFeedPosition ? 0 : fed;
    streamNext = p;
    std::int64_t first = p;
    const double sr = sessionRate(*this);
    if (!kv6::kitsense::atModelRate(sr)) {
        // The model-rate frames of the host timeline lie at m x step session samples; the
        // stream's first is the first at or after p, `lead` session samples after it.
        const double step = sr / kModelRate;
        // At 48,000 Hz and position 1000 this gives 918.75, so the first model frame is 919 and
        // lead is 0.272 session samples. The input phase becomes 1.272 and the row phases 0.75.
        const double at = static_cast<double>(p) * kModelRate;
        first = static_cast<std::int64_t>(std::ceil(at / sr));
        double lead = (static_cast<double>(first) * sr - at) / kModelRate;
        // Floating-point rounding can put the ceiling one frame off. These two cases bring lead
        // back to at least 0 and below one step.
        if (lead >= step) {
            --first;
            lead -= step;
        } else if (lead < 0.0) {
            ++first;
            lead += step;
        }
        // Untouched at lead 0: the phases a reset leaves are the timeline's then.
        if (lead > 0.0) {
            conversion.input.phase = 1.0 + lead;
            conversion.rows.phase.fill(1.0 - lead / step);
        }
    }
    streamAnchor.store(first, std::memory_order_relaxed);
    // Released after the anchor, so a reader that acquires this generation also sees the anchor
    // belonging to it.
    anchorGeneration.store(g, std::memory_order_release);
}

// The smallest move of the host position, in session samples, that keeps both the model-rate
// frames and the hops aligned; 0 when the rate is not a whole number. At 48,000 Hz the ratio is
// 160 to 147, and a hop of 1024 gives 160 x 1024 = 163,840.
std::int64_t Rsc6::streamGridFrames() const noexcept
{
    const std::int64_t hop = std::max(1, separatorHop());
    const double sr = sessionRate(*this);
    if (kv6::kitsense::atModelRate(sr))
        return hop;
    const auto rate = static_cast<std::int64_t>(std::llround(sr));
    if (rate <= 0 || std::abs(sr - static_cast<double>(rate)) > 1e-6)
        return 0;
    // Whole model-rate frames every `session` samples (`model` of them); whole hops of those.
    const auto modelRate = static_cast<std::int64_t>(kModelRate);
    const std::int64_t g = std::gcd(rate, modelRate);
    const std::int64_t session = rate / g;
    const std::int64_t model = modelRate / g;
    return session * (hop / std::gcd(hop, model));
}

// A jump is accepted when it is a whole multiple of the grid, backwards as well. Before the stream
// is anchored, any position will do, since the next write anchors there. With a grid of 0 only an
// unmoved position passes.
bool Rsc6::keepsStreamGrid(std::int64_t position) const noexcept
{
    if (anchoredGeneration != ringResetGeneration.load() || position == kNoFeedPosition)
        return true;
    const std::int64_t shift = position - streamNext;
    const std::int64_t grid = streamGridFrames();
    return grid > 0 ? shift % grid == 0 : shift == 0;
}

std::int32_t Rsc6::resamplerBlockCapacity() const noexcept { return conversion.maxBlock; }

std::size_t Rsc6::resamplerScratchFloats() const noexcept { return conversion.rowScratch[0].size(); }

void Rsc6::resampleStemRows(int first, int count, juce::AudioBuffer<float>* const* stems, std::int32_t n) noexcept
{
    first = std::clamp(first, 0, kStemRows);
    count = std::clamp(count, 0, kStemRows - first);
    if (count <= 0 || n <= 0)
        return;
    kv6::kitsense::RateConversion& cv = conversion;
    const double sr = sessionRate(*this);
    // Model frames per session frame, 0.91875 at 48,000 Hz; the inverse of the step in
    // writeInputRing.
    const double step = kModelRate / sr;
    const auto need = static_cast<std::int32_t>(kv6::kitsense::modelFramesFor(sr, n));
    std::array<std::int32_t, kStemRows> available{};
    for (int r = first; r < first + count; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        RingCursor* c = rowCursors[ri].get();
        if (c == nullptr)
            continue;
        // Copies without moving the read index, because only the resampler knows how many frames
        // it uses up. A row with no ring keeps 0 available.
        const std::int32_t m = std::min({c->fill(), need, static_cast<std::int32_t>(cv.rowScratch[2 * ri].size())});
        const kv6::core::FloatRegion& storage = rowStorage[ri];
        std::int32_t at = c->readIndex.load(std::memory_order_relaxed);
        float* l = cv.rowScratch[2 * ri].data();
        float* rr = cv.rowScratch[2 * ri + 1].data();
        for (std::int32_t i = 0; i < m; ++i) {
            l[i] = storage.data[2 * static_cast<std::size_t>(at)];
            rr[i] = storage.data[2 * static_cast<std::size_t>(at) + 1];
            if (++at == c->capacity)
                at = 0;
        }
        available[ri] = m;
    }
    std::array<std::int32_t, kStemRows> consumed{};
    cv.resampleRows(first, count, n, step, available, consumed);
    const std::int32_t written = std::min(n, cv.maxBlock);
    for (int r = first; r < first + count; ++r) {
        const auto ri = static_cast<std::size_t>(r);
        // Frames that were read but not consumed stay in the ring and are read again by the next
        // call.
        if (RingCursor* c = rowCursors[ri].get(); c != nullptr && consumed[ri] > 0)
            advance(c->readIndex, c->capacity, consumed[ri]);
        // A row without a buffer has already consumed its frames, so it stays in step with the
        // others.
        juce::AudioBuffer<float>* out = stems[r - first];
        if (out == nullptr)
            continue;
        const int m = std::min(written, out->getNumSamples());
        // Channel 0 gets the left side and any further channel the right. Samples past m keep what
        // the buffer held.
        for (int ch = 0; ch < out->getNumChannels(); ++ch)
            std::copy_n(cv.rowOutput[2 * ri + (ch == 0 ? 0 : 1)].data(), m, out->getWritePointer(ch));
    }
}
