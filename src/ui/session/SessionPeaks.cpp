// The replacement peaks of the lanes' kit samples: the cache the views read, the lane
// readers that name a sample source, and the decode thread "kv6-t22" that reads at
// most three seconds of a sample and hands its peak envelopes back to the message
// thread.
#include "ui/session/SessionBackend.h"

#include "format/TailReader.h"
#include "format/instruments/Instrument.h"
#include "platform/Threads.h"
#include "runtime/DiagLog.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace kv6::ui::edit {

namespace {

// Stands in for the rate in decodePeaks when a request carries zero or less, so the frame limit
// there is never zero on account of the rate.
constexpr std::int32_t kDefaultPeakRate = 44100;
// Added to each entry's cost, so an entry with empty envelopes still counts 56 towards the budget.
constexpr std::uint64_t kEntryOverhead = 56;

// Compares ownership, not addresses: an expired weak pointer still differs from a new reader that
// happens to be allocated at the same address.
bool sameOwner(const std::weak_ptr<stream::TailReader>& a, const std::shared_ptr<stream::TailReader>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// The rate peaks are decoded at: the instrument's native rate (the rate of its data),
// else the rate it was built for; never a sample's own rate in the kit file, nor the
// rate the kit streams at, so every sample of a lane reports one rate.
std::int32_t peakRateOf(const Instrument& inst)
{
    return inst.dataRate > 0 ? inst.dataRate : inst.playbackRate;
}

}  // namespace

// A non-null result comes only with source set; on a null result source is left empty, so callers
// need to test just one of the two.
const Instrument* SessionBackend::peakInstrument(std::uint8_t lane, std::shared_ptr<stream::TailReader>& source) const
{
    source.reset();
    const Instrument* inst = instrumentOf(lane);
    if (inst == nullptr || inst->name.empty())
        return nullptr;
    source = inst->streamReader();
    return source ? inst : nullptr;
}

// Null means either that there is nothing to show or that the decode has not finished. A miss
// queues one request, and a later call finds the result in the cache once pumpDecodeResults has
// stored it. Sample numbers start at 1.
std::shared_ptr<const EditBackend::ReplacementPeaks> SessionBackend::replacementPeaks(std::uint8_t lane,
                                                                                      std::int32_t sampleNumber)
{
    // Must run before the key is built: it brings laneReaders in line with the current
    // instruments, so readerName below belongs to the reader that peakInstrument returns.
    pumpDecodeResults();
    if (lane >= map::kLaneCount || sampleNumber <= 0)
        return nullptr;
    std::shared_ptr<stream::TailReader> source;
    const Instrument* inst = peakInstrument(lane, source);
    if (inst == nullptr || sampleNumber > inst->sampleCount)
        return nullptr;
    const std::string& readerName = laneReaders[lane].readerName;
    std::string key = readerName + "#" + std::to_string(sampleNumber);
    if (const auto it = peakIndex.find(key); it != peakIndex.end()) {
        // Moves the entry to the back, the most recently used end. Splicing keeps list iterators
        // valid, so peakIndex needs no update.
        if (std::next(it->second) != peakLru.end())
            peakLru.splice(peakLru.end(), peakLru, it->second);
        return it->second->peaks;
    }
    // The views may ask again on every paint; the key stays in pendingKeys until its result is
    // pumped, so repeated misses queue no second decode.
    if (pendingKeys.insert(key).second) {
        DecodeRequest request;
        request.key = std::move(key);
        request.readerName = readerName;
        request.source = std::move(source);
        request.sampleIndex = sampleNumber - 1;
        // A sample can be within sampleCount and still lie past the loaded ones. With 6 loaded,
        // sample 8 has index 7, so decodePeaks reads nothing and returns empty envelopes.
        request.loadedSamples = static_cast<std::int32_t>(inst->samples.size());
        request.sampleRate = peakRateOf(*inst);
        enqueueDecode(std::move(request));
    }
    return nullptr;
}

void SessionBackend::enqueueDecode(DecodeRequest request)
{
    // The thread starts on the first miss. decodeShared is assigned only once the start has
    // succeeded, so after a failure the next request comes through here again.
    if (!decodeShared) {
        auto shared = std::make_shared<DecodeShared>();
        shared->post = postToMessageThread;
        try {
            // The body owns a reference to the shared record. The backend pointer is merely passed
            // through the loop and is used only inside the posted completion.
            auto body = [shared, self = this] { decodeLoop(*shared, self); };
            decodeThread = startDecodeThread ? startDecodeThread(body) : std::thread(body);
        } catch (const std::exception& e) {
            // Called from paint: nothing may leave here. The key goes back to absent so
            // the next miss tries again.
            pendingKeys.erase(request.key);
            diag::appendLine(std::string("replacement peaks: the decode thread could not start: ") + e.what());
            return;
        }
        decodeShared = std::move(shared);
    }
    {
        const std::lock_guard lock(decodeShared->mutex);
        decodeShared->post = postToMessageThread;
        decodeShared->requests.push_back(std::move(request));
    }
    decodeShared->wake.notify_one();
}

// Returns null only when the thread was told to stop. A sample that can't be read gives a non-null
// result with empty envelopes, which is cached like any other and so isn't requested again on each
// paint.
std::shared_ptr<const EditBackend::ReplacementPeaks> SessionBackend::decodePeaks(DecodeShared& shared,
                                                                                const DecodeRequest& request)
{
    const std::int32_t rate = request.sampleRate > 0 ? request.sampleRate : kDefaultPeakRate;
    const std::uint64_t limit = static_cast<std::uint64_t>(kDecodeSeconds) * static_cast<std::uint64_t>(rate);
    std::vector<std::vector<float>> buffers;
    if (request.sampleIndex >= 0 && request.sampleIndex < request.loadedSamples && request.source) {
        stream::TailReader& reader = *request.source;
        const auto index = static_cast<std::uint32_t>(request.sampleIndex);
        // Both ways out below, the stopped return and the normal end, call unpin to match this.
        reader.pin();
        const std::uint64_t frames = reader.frames(index);
        const std::uint64_t n = std::min(frames, limit);
        const std::uint32_t channels = reader.channels(index);
        if (frames > 0 && channels > 0) {
            // At most two channels are read, so a sample with six contributes its first two to the
            // envelope.
            const int read = channels == 1 ? 1 : 2;
            buffers.assign(static_cast<std::size_t>(read), std::vector<float>(static_cast<std::size_t>(n), 0.0f));
            std::uint64_t done = 0;
            bool stopped = false;
            while (done < n) {
                const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kDecodeChunk, n - done));
                float* ptrs[2] = {buffers[0].data() + done, read > 1 ? buffers[1].data() + done : nullptr};
                const stream::TailReadResult r = reader.read(index, done, count, ptrs, read);
                if (r.frames == 0)
                    break;
                // The clamp to count keeps done at or below n, so the write pointers stay inside
                // the buffers. The status is tested afterwards, so frames delivered along with a
                // status other than Ok still count.
                done += std::min<std::uint64_t>(r.frames, count);
                if (r.status != stream::TailReadStatus::Ok)
                    break;
                // Closing the editor waits for at most one read.
                const std::lock_guard lock(shared.mutex);
                if (shared.stop) {
                    stopped = true;
                    break;
                }
            }
            // Cuts off the zeros that were allocated but never read, which would otherwise appear
            // as silence at the end.
            for (auto& b : buffers)
                b.resize(static_cast<std::size_t>(done));
            if (stopped) {
                reader.unpin();
                return nullptr;
            }
        }
        reader.unpin();
    }
    auto peaks = std::make_shared<ReplacementPeaks>();
    peaks->framesPerBin = 16;
    peaks->sampleRate = rate;
    if (!buffers.empty() && !buffers.front().empty()) {
        const std::size_t m = std::min<std::size_t>(buffers.front().size(), static_cast<std::size_t>(limit));
        peaks->framePeaks.assign(m, 0.0f);
        for (const auto& b : buffers)
            for (std::size_t i = 0; i < std::min(b.size(), m); ++i)
                peaks->framePeaks[i] = std::max(std::fabs(b[i]), peaks->framePeaks[i]);
        // Rounds up so a partial last bin is kept: 40 frames give 55 / 16 = 3 bins, the last
        // covering frames 32 to 39.
        peaks->binPeaks.assign((m + 15) / 16, 0.0f);
        for (std::size_t i = 0; i < m; ++i)
            peaks->binPeaks[i / 16] = std::max(peaks->binPeaks[i / 16], peaks->framePeaks[i]);
    }
    return peaks;
}

void SessionBackend::decodeLoop(DecodeShared& shared, SessionBackend* backend)
{
    platform::setCurrentThreadName("kv6-t22");
    for (;;) {
        DecodeRequest request;
        {
            std::unique_lock lock(shared.mutex);
            shared.wake.wait(lock, [&] { return shared.stop || !shared.requests.empty(); });
            // Stop is tested before the queue, so requests still waiting at shutdown are dropped,
            // not decoded.
            if (shared.stop)
                return;
            request = std::move(shared.requests.front());
            shared.requests.pop_front();
        }
        auto peaks = decodePeaks(shared, request);
        // Lets go of the reader before the result is published, so this thread doesn't keep it
        // alive during the post.
        request.source.reset();
        std::function<void(std::function<void()>)> post;
        {
            const std::lock_guard lock(shared.mutex);
            if (shared.stop || !peaks)
                return;
            shared.done.push_back({std::move(request.key), std::move(request.readerName), std::move(peaks)});
            if (!shared.post || shared.postPending)
                continue;
            // One outstanding post serves several results, because the pump takes the whole done
            // list. With no post function, results wait in done for the next pump.
            shared.postPending = true;
            // Copied so that the call is made without the lock; a post that ran its argument at
            // once would otherwise lock the same mutex twice.
            post = shared.post;
        }
        // The completion holds the shared record; it reaches the backend only after
        // seeing `alive` under the lock, on the thread that destroys the backend.
        post([keep = shared.shared_from_this(), backend] {
            DecodeShared* raw = keep.get();
            bool alive = false;
            {
                const std::lock_guard lock(raw->mutex);
                // Cleared before the pump, so a result finished after the pump has emptied the
                // list gets a post of its own.
                raw->postPending = false;
                alive = raw->alive;
            }
            if (!alive)
                return;
            backend->pumpDecodeResults();
            if (backend->onAsyncChange)
                backend->onAsyncChange();
        });
    }
}

bool SessionBackend::readerInUse(const std::string& name) const
{
    return std::any_of(laneReaders.begin(), laneReaders.end(), [&](const LaneReader& r) { return r.readerName == name; });
}

// The index entry goes first, since the key used to find it lives in the list node.
void SessionBackend::eraseEntry(std::list<PeakEntry>::iterator it)
{
    peakBytesUsed -= it->cost;
    peakIndex.erase(it->key);
    peakLru.erase(it);
}

void SessionBackend::purgeReaderPeaks(const std::string& name)
{
    for (auto it = peakLru.begin(); it != peakLru.end();) {
        const std::string& key = it->key;
        // Requiring '#' straight after the name stops "reader1" from matching "reader12#3", which
        // has '2' at that position.
        const bool match = key.size() > name.size() && key[name.size()] == '#' && key.compare(0, name.size(), name) == 0;
        auto next = std::next(it);
        if (match)
            eraseEntry(it);
        it = next;
    }
}

void SessionBackend::pumpDecodeResults()
{
    std::array<const Instrument*, map::kLaneCount> insts{};
    std::array<std::shared_ptr<stream::TailReader>, map::kLaneCount> sources;
    bool stale = false;
    for (std::uint8_t lane = 0; lane < map::kLaneCount; ++lane) {
        insts[lane] = peakInstrument(lane, sources[lane]);
        const LaneReader& r = laneReaders[lane];
        if (insts[lane] == nullptr)
            stale = stale || !r.readerName.empty();
        else
            stale = stale || r.kitPath != insts[lane]->name || !sameOwner(r.source, sources[lane]);
    }
    if (stale) {
        std::array<LaneReader, map::kLaneCount> fresh{};
        for (std::uint8_t lane = 0; lane < map::kLaneCount; ++lane) {
            if (insts[lane] == nullptr)
                continue;
            const auto same = [&](const LaneReader& r) {
                return !r.readerName.empty() && r.kitPath == insts[lane]->name && sameOwner(r.source, sources[lane]);
            };
            // Lanes with the same name and reader share one readerName and so share cached peaks.
            // Old lanes are searched first, then the lanes already filled in this pass. Otherwise
            // the raised serial gives a new name, so late results of an earlier reader can't match
            // it.
            if (const auto old = std::find_if(laneReaders.begin(), laneReaders.end(), same); old != laneReaders.end())
                fresh[lane] = *old;
            else if (const auto made = std::find_if(fresh.begin(), fresh.begin() + lane, same); made != fresh.begin() + lane)
                fresh[lane] = *made;
            else
                fresh[lane] = {insts[lane]->name, "reader" + std::to_string(++readerSerial), sources[lane]};
        }
        // The new table must be in place before purging, because readerInUse looks in laneReaders.
        const auto old = std::exchange(laneReaders, fresh);
        for (const LaneReader& r : old)
            if (!r.readerName.empty() && !readerInUse(r.readerName))
                purgeReaderPeaks(r.readerName);
    }
    if (!decodeShared)
        return;
    std::vector<DecodeResult> done;
    {
        const std::lock_guard lock(decodeShared->mutex);
        decodeShared->post = postToMessageThread;
        done.swap(decodeShared->done);
    }
    for (DecodeResult& result : done) {
        // Released even when the result is dropped below, otherwise this key could never be
        // requested again.
        pendingKeys.erase(result.key);
        if (!readerInUse(result.readerName))
            continue;
        if (const auto it = peakIndex.find(result.key); it != peakIndex.end())
            eraseEntry(it->second);
        // Worked out before the peaks are moved away below. For 132300 frames there are 8269 bins,
        // so the cost is 56 + 4 * 140569 = 562332.
        const std::uint64_t cost =
            kEntryOverhead + 4 * (result.peaks->binPeaks.size() + result.peaks->framePeaks.size());
        peakLru.push_back({result.key, std::move(result.peaks), cost});
        peakIndex[peakLru.back().key] = std::prev(peakLru.end());
        peakBytesUsed += cost;
        // Evicts from the least recently used end. The newest entry stays even if it exceeds the
        // budget alone; without that, it would be decoded again after each miss.
        while (peakBytesUsed > peakBudgetBytes && peakLru.size() > 1)
            eraseEntry(peakLru.begin());
    }
}

// The flags are set under the lock so the loop can't miss them between its test and its sleep, and
// before the join, which would otherwise wait on a sleeping thread. Clearing alive makes
// completions already posted return without touching the backend.
void SessionBackend::stopDecodeThread()
{
    if (decodeShared) {
        {
            const std::lock_guard lock(decodeShared->mutex);
            decodeShared->stop = true;
            decodeShared->alive = false;
        }
        decodeShared->wake.notify_all();
    }
    if (decodeThread.joinable())
        decodeThread.join();
}

}  // namespace kv6::ui::edit
