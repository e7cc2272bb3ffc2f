/*
 * Supplies the map session with material for finishing from one of three places: the ARA document,
 * the file loaded in the standalone program, or audio captured live. The installed hooks call back
 * into the host, where makeFinishSource picks the place and fills in the calls that list, analyse
 * or read spans. A span's key is hashed from its source, and a start request whose key no longer
 * matches is refused. Analyses run as queued jobs; their results are checked against the host's
 * current state, turned into hits and passed to the job's sink. A separate kernel measures hi-hat
 * hits from cached audio.
 */
#include "audio/finish/MapFinishing.h"

#include "analysis/detect/Decimator.h"
#include "runtime/Fnv1a.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kv6::finishing {

namespace {

using map::finish::Fsa6;
using map::finish::Fst6;
using map::finish::KeyedSpan;
using map::finish::SpanJob;

// The source keys' FNV-1a starts here, not at the usual basis.
constexpr std::uint64_t kFnvStart = 0x14650fb0739d0383ull;
constexpr std::int64_t kPassFrameLimit = 0x4000000;

// Folds a hash of 0 onto 1, so that no key built here is ever 0.
std::uint64_t nonZero(std::uint64_t h) noexcept
{
    return h == 0 ? 1 : h;
}

// trunc(x + 0.5).
std::int64_t rnd(double x) noexcept
{
    return static_cast<std::int64_t>(std::trunc(x + 0.5));
}

// A NaN mode fails both comparisons and counts as outside drum mode.
bool inDrumMode(float mode) noexcept
{
    return mode >= 0.5f && mode < 1.5f;
}

std::uint64_t identityOf(const void* p) noexcept
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Names the span and leaves everything else at its default. buildFinishHits is what later sets
// complete, so a sink that receives this result untouched learns that the span was answered
// without a usable analysis.
Fst6 unfilled(std::int64_t start, std::int64_t end, std::uint64_t key)
{
    Fst6 r;
    r.segment = {start, end, key};
    return r;
}

// The span's Fst6 to its sink, if there is one.
void deliver(const std::function<void(std::shared_ptr<const Fst6>)>& sink, Fst6&& result)
{
    if (sink)
        sink(std::make_shared<const Fst6>(std::move(result)));
}

// --- Standalone ---

struct StandaloneDelivery {
    // Weak, so that a queued job does not keep the host's handle alive. The job and the delivery
    // each lock it anew and give up when it has expired.
    std::weak_ptr<FinishHost*> host;
    std::uint64_t loadGeneration = 0;
    SpanJob job;
    AnalysisRunResult result;
    bool ok = false;
};

// Runs on the message thread after standaloneSpanJob. As long as the host's handle is held, the
// sink gets a result even when the pass failed or never ran, so the requester is not left waiting.
void deliverStandaloneSpan(StandaloneDelivery& d)
{
    const auto held = d.host.lock();
    if (held == nullptr)
        return;  // the sink goes with the job
    FinishHost& host = **held;
    Fst6 out = unfilled(d.job.start, d.job.end, d.job.key);
    // A file loaded while the pass ran raises the generation. The old file's hits are then left
    // out and the bare span is delivered.
    if (d.ok && d.loadGeneration == host.standaloneTrack().loadGeneration)
        buildFinishHits(d.result.hits, d.result.profiles.get(), d.job.lane, d.job.start, d.job.end, out);
    deliver(d.job.sink, std::move(out));
}

// The progress of one pass, reported into the job's progress record.
class SpanProgress {
public:
    // Keeps the record as a plain pointer: the job must hold its progress record for as long as
    // this object is called. A null record turns every call into a no-op.
    SpanProgress(map::finish::Fwk6* record, std::int64_t total) noexcept : record_(record), total_(total) {}

    // Turns a fraction of the pass into the number of newly finished frames. With a total of 1000,
    // fractions 0.25, 0.2 and 1.2 report 250, nothing and 750, so the reported sum never falls and
    // never exceeds the total.
    void operator()(double fraction)
    {
        if (record_ == nullptr || !std::isfinite(fraction))
            return;
        const double scaled = static_cast<double>(total_) * std::max(fraction, 0.0);
        // The comparison is made in double before the cast, so a huge fraction cannot overflow the
        // integer.
        const std::int64_t done =
            scaled >= static_cast<double>(total_) ? total_ : static_cast<std::int64_t>(std::trunc(scaled));
        if (done <= reported_)
            return;
        record_->report(1, done - reported_, record_->now());
        reported_ = done;
    }

private:
    map::finish::Fwk6* record_;
    std::int64_t total_;
    std::int64_t reported_ = 0;
};

// The queued part of a standalone analysis. It holds its own share of the buffer, so a newly
// loaded file does not take the samples away during the pass. Without a cancel flag, or with the
// flag already set, no pass runs, but a delivery is still posted with ok false.
void standaloneSpanJob(std::weak_ptr<FinishHost*> weak, std::uint64_t loadGeneration, SpanJob job,
                       std::shared_ptr<juce::AudioBuffer<float>> buffer)
{
    auto delivery = std::make_shared<StandaloneDelivery>();
    delivery->host = weak;
    delivery->loadGeneration = loadGeneration;
    const auto held = weak.lock();
    if (held == nullptr)
        return;
    FinishHost& host = **held;
    if (job.progress != nullptr)
        job.progress->lastClock[1] = job.progress->now();
    if (job.cancel != nullptr && !job.cancel->load() && buffer != nullptr) {
        const std::int64_t n = buffer->getNumSamples();
        // A mono file has no second channel pointer; the source is then given null for it.
        const float* second = buffer->getNumChannels() >= 2 ? buffer->getReadPointer(1) : nullptr;
        map::BufferPcmSource source(buffer->getReadPointer(0), second, n);
        SpanProgress progress(job.progress.get(), n);
        const std::function<void(double)> report = [&progress](double f) { progress(f); };
        delivery->ok = host.runAnalysisPass(source, job.lane, job.settings, 0, kPassFrameLimit, job.cancel.get(),
                                            delivery->result, report);
        if (job.cancel->load())
            delivery->result.cancelled = true;
    }
    // The job moves only now: the pass above still used its settings, cancel flag and progress
    // record. The posted lambda then holds just a shared pointer to job and result.
    delivery->job = std::move(job);
    host.postToMessageThread([delivery] { deliverStandaloneSpan(*delivery); });
}

// --- ARA ---

struct AraSpanFound {
    // The source index is valid only together with the sources vector that the same araLaneSpans
    // call filled.
    AraSpanEntry entry;
    std::size_t source = 0;
    std::uint64_t key = 0;
};

// Every current span of the lane with its key; with `wanted` only the span of that job.
std::vector<AraSpanFound> araLaneSpans(FinishHost& host, std::uint8_t lane, std::vector<AraSource>& sources)
{
    // Sources and spans are collected anew on each call, so the keys describe the document as it
    // is now. The caller gets the sources too, because the spans found refer to them by index.
    sources = host.araCollectSources();
    std::vector<AraSpanFound> found;
    for (const AraSpanEntry& e : host.araDocumentSpans(sources, host.laneActiveFlags())) {
        // Entries of other lanes, entries without a valid source and, below, spans of no length
        // are left out, so an index in the result can be used unchecked.
        if (e.lane != lane || e.sourceIndex < 0 || static_cast<std::size_t>(e.sourceIndex) >= sources.size())
            continue;
        const AraSource& source = sources[static_cast<std::size_t>(e.sourceIndex)];
        if (source.handle == nullptr || e.start >= e.end)
            continue;
        found.push_back({e, static_cast<std::size_t>(e.sourceIndex), araSpanKey(host, e, source)});
    }
    return found;
}

// The counterpart of deliverStandaloneSpan for a document read. The descriptor was taken when the
// read was queued; if the span has changed since, its hits no longer fit and the sink gets the
// bare span.
void deliverAraSpan(const std::weak_ptr<FinishHost*>& weak, const AraSpanDescriptor& descriptor, std::uint8_t lane,
                    std::int64_t start, std::int64_t end, std::uint64_t key,
                    const std::function<void(std::shared_ptr<const Fst6>)>& sink, const AraAnalysisResult& result)
{
    const auto held = weak.lock();
    if (held == nullptr)
        return;
    FinishHost& host = **held;
    // A requested rerun is raised whether or not the result is usable, and before the sink is
    // called.
    if (result.rerun == 1)
        host.raiseAraRerun();
    Fst6 out = unfilled(start, end, key);
    if (result.ok && host.araSpanStillCurrent(descriptor))
        buildFinishHits(result.body.hits, result.body.profiles.get(), lane, start, end, out);
    deliver(sink, std::move(out));
}

// --- The hi-hat measure ---

// The window's two channels decimated by L into one mono signal (sample 0 is
// 0, sample k the mean of both channels' sample k - 1, clamped to -1..1), and
// the decimated index of its first sample.
bool decimateStereoWindow(const std::vector<float>& frames, std::int64_t count, std::int64_t windowStart,
                          std::int32_t factor, std::int32_t rate, std::vector<float>& mono, std::int64_t& first)
{
    // The decimator takes separate channels. This reads frames up to index 2 * count - 1, so the
    // caller checks the size first.
    std::vector<float> left(static_cast<std::size_t>(count));
    std::vector<float> right(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        left[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(2 * i)];
        right[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(2 * i + 1)];
    }
    detect::Decimator decimator;
    if (!decimator.prepare(factor, static_cast<std::uint64_t>(count), static_cast<float>(rate > 0 ? rate : 44100)))
        return false;
    // Restarting at the window's absolute position ties block.start to the recording's clock; the
    // caller subtracts it to find the hit within the window.
    decimator.restart(windowStart);
    const detect::Decimator::Block block =
        decimator.push(left.data(), static_cast<std::uint64_t>(count), right.data(), static_cast<std::uint64_t>(count));
    const std::uint64_t n = std::min(block.countA, block.countB);
    mono.assign(static_cast<std::size_t>(n), 0.0f);
    // Starting at 1 leaves sample 0 at zero and delays the signal by one decimated sample. The
    // last decimated sample is therefore not used.
    for (std::uint64_t k = 1; k < n; ++k) {
        const float a = std::clamp(block.a[k - 1], -1.0f, 1.0f);
        const float b = std::clamp(block.b[k - 1], -1.0f, 1.0f);
        mono[static_cast<std::size_t>(k)] = 0.5f * (a + b);
    }
    first = block.start;
    return true;
}

}  // namespace

// ------------------------------------------------------------------------------------------------

void installMapFinishHooks(map::MapSession& session, FinishHost& host)
{
    // The hooks keep a plain pointer to the host, so the host must outlive the session's use of
    // them.
    FinishHost* h = &host;
    session.laneKernelProvider = [h] { return makeHatMeasure(*h); };
    session.finishingStageProvider = [h](unsigned char lane) { return makeFinishSource(*h, lane); };
    session.finishingStageInstalled = 1;
    session.predicate = [h] { return liveMapCaptureAllowed(*h); };
    session.predicateInstalled = 1;
}

// Live capture serves only the plug-in without ARA. In the other two cases makeFinishSource takes
// the audio from the document or the loaded file.
bool liveMapCaptureAllowed(const FinishHost& host)
{
    return !host.boundToAra() && !host.standaloneWrapper();
}

// Interleaved stereo frames [start, start + count) of a loaded file, zeros past its end:
// 1 read, 0 refused.
static int readTrackFrames(const juce::AudioBuffer<float>& buffer, std::int64_t start, std::int64_t count, std::vector<float>& out)
{
    out.clear();
    const int channels = buffer.getNumChannels();
    // The upper bound is 16777216 frames, which keeps the allocation below at no more than
    // 33554432 floats.
    if (start < 0 || count < 1 || count > (std::int64_t{1} << 24) || channels < 1)
        return 0;
    out.assign(static_cast<std::size_t>(2 * count), 0.0f);
    // For a file of 1000 samples, start 900 and count 200 copy 100 frames and leave 100 as zeros.
    // A start past the end copies nothing and still returns 1. A mono file fills both output
    // channels from channel 0.
    const std::int64_t end = std::min<std::int64_t>(start + count, buffer.getNumSamples());
    for (std::int64_t f = start; f < end; ++f) {
        const auto i = static_cast<std::size_t>(2 * (f - start));
        out[i] = buffer.getSample(0, static_cast<int>(f));
        out[i + 1] = buffer.getSample(channels > 1 ? 1 : 0, static_cast<int>(f));
    }
    return 1;
}

// Returns null when the ARA or standalone side is not ready, the lane is above 5 or the mode does
// not fit; the live branch has no such conditions. The ARA binding is tested first. The returned
// calls hold the host or its cache by plain pointer, so they must not be used after the host is
// gone.
std::shared_ptr<const Fsa6> makeFinishSource(FinishHost& host, std::uint8_t lane)
{
    FinishHost* h = &host;
    const float mode = host.inputModeValue();
    if (host.boundToAra()) {
        if (!host.araReady() || lane > 5 || !host.prepared() || !inDrumMode(mode) || !host.araHasDocument())
            return {};
        auto s = std::make_shared<Fsa6>();
        s->sourceKind = 1;
        host.snapshotLaneSettings(lane, s->laneSnapshot);
        s->listSpans = [h, lane](std::vector<KeyedSpan>& out, const map::MapJob&, std::uint8_t) {
            return listAraSpans(*h, lane, out);
        };
        s->analyseSpan = [h](SpanJob&& job) { return startAraSpanAnalysis(*h, std::move(job)); };
        return s;
    }
    if (host.standaloneWrapper()) {
        // A copy of the track as it is now. The span listed below keeps this track's key, so after
        // another load startStandaloneSpanAnalysis finds a different key and refuses it.
        const StandaloneTrack track = host.standaloneTrack();
        if (!host.prepared() || track.buffer == nullptr || !track.fileReady || lane > 5 ||
            track.buffer->getNumSamples() < 1 || !(mode < 1.5f))
            return {};
        auto s = std::make_shared<Fsa6>();
        s->sourceKind = 2;
        host.snapshotLaneSettings(lane, s->laneSnapshot);
        const KeyedSpan whole{0, track.buffer->getNumSamples(), standaloneSourceKey(track)};
        s->listSpans = [whole](std::vector<KeyedSpan>& out, const map::MapJob&, std::uint8_t) {
            out.push_back(whole);
            return true;
        };
        s->analyseSpan = [h](SpanJob&& job) { return startStandaloneSpanAnalysis(*h, std::move(job)); };
        // The hit classifier reads a hit's audio from the loaded file (interleaved stereo,
        // zeros past its end), when the file plays at the session's rate.
        const bool rateFits = !(track.fileRate > 0.0) || std::abs(track.fileRate - host.sessionRate()) <= 1e-6;
        if (rateFits)
            s->readCaptured = [buffer = track.buffer](std::int64_t start, std::int64_t count, std::vector<float>& out,
                                                      const std::atomic<bool>*) { return readTrackFrames(*buffer, start, count, out); };
        return s;
    }

    map::LaneScanSettings settings;
    host.snapshotLaneSettings(lane, settings);
    auto s = std::make_shared<Fsa6>();
    s->sourceKind = 0;
    OriginalAuditionCache* cache = &host.auditionCache();
    const std::uint64_t generation = cache->generation();
    s->captureGeneration = generation;
    s->filterSettings = settings.filter;
    const float t = settings.measureThreshold;
    // std::clamp would pass a NaN through, since both of its comparisons fail, hence the separate
    // test.
    s->autoHatThreshold = std::isnan(t) ? 0.01f : std::clamp(t, 0.01f, 0.99f);
    // Bound to the recording it was made for: once recording restarts its reads fail.
    s->capturedSpans = [cache, generation](const map::FrameSpan& range, std::vector<KeyedSpan>& out,
                                           const std::atomic<bool>* cancel) {
        return cache->generation() == generation &&
               audition::listCapturedSpans(*cache, OriginalAuditionCache::kLiveStream, range, out, cancel);
    };
    s->readCaptured = [cache, generation](std::int64_t start, std::int64_t count, std::vector<float>& out,
                                          const std::atomic<bool>* cancel) {
        if (cache->generation() != generation) {
            out.clear();
            return 0;
        }
        return audition::readCapturedFrames(*cache, OriginalAuditionCache::kLiveStream, start, count, out, cancel);
    };
    return s;
}

// Mixes the three words in a fixed order, so swapping them would change every key. The buffer's
// address alone would not do, as a later file may be loaded at the same address with the same
// length; the load generation tells the two apart.
std::uint64_t standaloneSourceKey(std::uint64_t loadGeneration, std::uint64_t sampleCount,
                                  std::uint64_t bufferIdentity) noexcept
{
    std::uint64_t h = kFnvStart;
    for (const std::uint64_t w : {loadGeneration, sampleCount, bufferIdentity})
        h = rt::fnv1a64Mix(h, w);
    return nonZero(h);
}

// A track without a buffer is hashed with length 0 and address 0, so it still has a key.
std::uint64_t standaloneSourceKey(const StandaloneTrack& track) noexcept
{
    const auto n = track.buffer != nullptr ? static_cast<std::uint64_t>(track.buffer->getNumSamples()) : 0;
    return standaloneSourceKey(track.loadGeneration, n, identityOf(track.buffer.get()));
}

// Hashes what identifies a span's audio and placement, so an edit to a hashed field gives the span
// a new key. Listing and starting both come through here and must hash the same fields in the same
// order, or no started span would be found again.
std::uint64_t araSpanKey(const AraSpanDescriptor& d, const AraSpanEntry& entry, const std::string& identifier,
                         std::optional<std::uint64_t> changeCounter) noexcept
{
    rt::Fnv1a64 f{kFnvStart};
    f.bytes(d.identifier.data(), d.identifier.size());
    f.i64(d.placement[0]);
    f.i64(d.placement[1]);
    f.i64(d.start);
    f.u64(d.changeStamp);
    f.i64(d.sourceField);
    f.i64(d.end);
    f.u64(d.identity);
    f.i64(d.sourceValue);
    f.f64(d.rate);
    // The lane goes into the top byte, for instance 0x0500000000000000 for lane 5, so lanes that
    // share a span get different keys. The bytes hashed afterwards spread the difference.
    f.state ^= static_cast<std::uint64_t>(entry.lane) << 56;
    f.bytes(entry.afterEnd.data(), entry.afterEnd.size());
    f.bytes(entry.flags.data(), entry.flags.size());
    f.bytes(entry.middle.data(), entry.middle.size());
    f.bytes(entry.closing.data(), entry.closing.size());
    f.bytes(identifier.data(), identifier.size());
    // A missing counter adds nothing to the hash, which differs from a counter of 0, whose eight
    // bytes are mixed in.
    if (changeCounter.has_value())
        f.u64(*changeCounter);
    return nonZero(f.state);
}

std::uint64_t araSpanKey(FinishHost& host, const AraSpanEntry& entry, const AraSource& source)
{
    return araSpanKey(host.araSpanDescriptor(entry, source), entry, source.identifier, host.araChangeCounter(source));
}

// Describes the track at the time of the call, unlike the listing in makeFinishSource, which keeps
// the span it was created with. Without a buffer it appends the empty span 0 to 0.
bool listStandaloneSpan(FinishHost& host, std::vector<KeyedSpan>& out)
{
    const StandaloneTrack track = host.standaloneTrack();
    const std::int64_t n = track.buffer != nullptr ? track.buffer->getNumSamples() : 0;
    out.push_back({0, n, standaloneSourceKey(track)});
    return true;
}

// Returns true once the pass is queued; the result comes later through the job's sink. On false
// nothing was queued and the sink is not called.
bool startStandaloneSpanAnalysis(FinishHost& host, SpanJob&& job)
{
    const StandaloneTrack track = host.standaloneTrack();
    if (track.buffer == nullptr)
        return false;
    const std::int64_t n = track.buffer->getNumSamples();
    // Only the whole current file can be analysed: a span listed before another load fails on the
    // key, a partial span on its bounds.
    if (job.key != standaloneSourceKey(track) || job.start != 0 || job.end != n)
        return false;
    const std::int32_t sessionRate = host.sessionRate();
    // The pass runs at the file's own rate, not the session's. The session rate stands in when the
    // file's is unknown, and 44100 when neither is positive.
    job.settings.detector.rate = static_cast<float>(track.fileRate > 0.0 ? track.fileRate
                                                    : sessionRate > 0       ? sessionRate
                                                                            : 44100);
    host.addStandaloneJob([weak = host.handle(), generation = track.loadGeneration, job = std::move(job),
                           buffer = track.buffer]() mutable {
        standaloneSpanJob(std::move(weak), generation, std::move(job), std::move(buffer));
    });
    return true;
}

// Appends to out without clearing it, and returns true even when the lane has no spans.
bool listAraSpans(FinishHost& host, std::uint8_t lane, std::vector<KeyedSpan>& out)
{
    std::vector<AraSource> sources;
    for (const AraSpanFound& f : araLaneSpans(host, lane, sources))
        out.push_back({f.entry.start, f.entry.end, f.key});
    return true;
}

bool startAraSpanAnalysis(FinishHost& host, SpanJob&& job)
{
    if (!host.araReady() || !host.prepared())
        return false;
    std::vector<AraSource> sources;
    const std::vector<AraSpanFound> spans = araLaneSpans(host, job.lane, sources);
    // The document may have changed since the span was listed, so it is searched again and must
    // match in both bounds and in the key. A span edited in between is not found and the start is
    // refused.
    const auto found = std::find_if(spans.begin(), spans.end(), [&job](const AraSpanFound& f) {
        return f.entry.start == job.start && f.entry.end == job.end && f.key == job.key;
    });
    if (found == spans.end())
        return false;
    const AraSource& source = sources[found->source];

    AraReadJob read;
    read.entry = found->entry;
    read.sessionRate = host.sessionRate();
    read.settings = job.settings;
    if (host.hostIsCubaseOrNuendo()) {
        if (std::atomic<const void*>* slot = host.araReadSourceSlot()) {
            const void* reading = source.handle;
            // The slot holds the source's handle while the read is switched on and null otherwise.
            // The lambda keeps the handle by value, since the sources vector ends with this
            // function.
            read.publishSource = [slot, reading](bool on) { slot->exchange(on ? reading : nullptr); };
        }
    }
    const std::int32_t c = found->entry.companionIndex;
    // A companion index outside the list, negative ones included, means no companion and gives
    // null.
    const AraSource* companion =
        c >= 0 && static_cast<std::size_t>(c) < sources.size() ? &sources[static_cast<std::size_t>(c)] : nullptr;
    if (!host.araPrepareRead(read, source, companion))
        return false;

    // Taken at queueing time and carried along by value, so that deliverAraSpan can compare it
    // with the document once the read is done.
    const AraSpanDescriptor descriptor = host.araSpanDescriptor(found->entry, source);
    host.araEnqueue(
        std::move(read),
        [weak = host.handle(), descriptor, lane = job.lane, start = job.start, end = job.end, key = job.key,
         sink = job.sink](AraAnalysisResult result) {
            deliverAraSpan(weak, descriptor, lane, start, end, key, sink, result);
        },
        true);
    return true;
}

// Copies the hits within start to end, end excluded, together with their profile samples. The
// pass's profile ids mean nothing outside its own store, so id and revision are cleared and the
// samples travel in out instead. A null store is treated as one without any profile.
void buildFinishHits(const std::vector<map::MapHit>& hits, const map::ProfileStore* store, std::uint8_t lane,
                     std::int64_t start, std::int64_t end, Fst6& out)
{
    bool anyMissing = false;
    for (const map::MapHit& hit : hits) {
        if (hit.frame < start || hit.frame >= end)
            continue;
        map::MapHit h = hit;
        h.lane = lane;
        h.profileId = 0;
        h.revision = 0;
        const std::int32_t p = hit.profileId;
        const float* samples = nullptr;
        if (p != 0 && store != nullptr) {
            const map::ProfileStore::Entry* e = store->entryOf(p);
            // An entry counts only when it still carries the id asked for; otherwise the profile
            // is treated as missing.
            if (e != nullptr && e->id == p)
                samples = store->samplesOf(p, e->lane, e->frame);
        }
        if (samples != nullptr) {
            out.profiles.insert(out.profiles.end(), samples, samples + map::kProfileLength);
            out.deferProfile.push_back(0);
        } else {
            // A hit that never had a profile (id 0) is only deferred; one whose profile could not
            // be found is marked stale as well.
            if (p != 0)
                h.flags = static_cast<std::uint8_t>(h.flags | map::kHitProfileStale);
            // Zeros keep the arrays parallel: the samples of hit i begin at i * kProfileLength
            // whether or not it has a profile.
            out.profiles.insert(out.profiles.end(), static_cast<std::size_t>(map::kProfileLength), 0.0f);
            out.deferProfile.push_back(1);
            anyMissing = true;
        }
        out.hits.push_back(h);
    }
    // An empty deferProfile says that every hit has its samples. With three hits of which the
    // second lacks a profile it stays as 0, 1, 0.
    if (!anyMissing)
        out.deferProfile.clear();
    // Set even when no hit fell inside the span, which tells an analysed span without hits from
    // one that got no analysis.
    out.complete = 1;
}

// Returns an empty kernel while there is no model or it is not ready. Threshold, rate and
// decimation are read once here, so a later change takes effect only in a newly made kernel. The
// kernel shares ownership of the model but holds the cache by plain pointer.
map::MapSession::LaneKernel makeHatMeasure(FinishHost& host)
{
    std::shared_ptr<HatModelRecord> model = host.hatModel();
    if (model == nullptr)
        return {};
    {
        const std::lock_guard<std::mutex> held(model->mutex);
        if (model->ready == 0)
            return {};
    }
    HatMeasureParams params;
    params.threshold = host.autoHatThreshold();
    params.rate = host.sessionRate();
    params.decimation = std::max<std::int32_t>(1, host.decimationFactor());
    OriginalAuditionCache* cache = &host.auditionCache();
    return [cache, model, params](const std::vector<long long>& positions, std::vector<float>& values,
                                  const std::atomic<bool>& cancel) {
        measureHatHits(*cache, *model, params, positions, values, cancel);
    };
}

void measureHatHits(OriginalAuditionCache& cache, const HatModelRecord& model, const HatMeasureParams& params,
                    const std::vector<long long>& positions, std::vector<float>& values,
                    const std::atomic<bool>& cancel)
{
    // -1 marks a hit as not measured. Each early exit, skipped position or cancellation leaves it
    // in place, so values has one entry per position in every case.
    values.assign(positions.size(), -1.0f);
    const std::int64_t L = std::max<std::int32_t>(1, params.decimation);
    double d = static_cast<double>(params.rate) / static_cast<double>(L);
    if (!(d > 0.0))
        d = 44100.0;
    // Declared before measure, so it is destroyed after the object that is given its pointer. If
    // the allocation fails, all values stay at -1.
    const std::unique_ptr<map::HitMeasureSetup> setup(new (std::nothrow) map::HitMeasureSetup());
    if (setup == nullptr)
        return;
    setup->prepare(d);
    map::HitMeasure measure;
    const float threshold = std::isnan(params.threshold) ? 0.01f : std::clamp(params.threshold, 0.01f, 0.99f);
    measure.configure(d, threshold, setup.get(), model.hatTrees);

    // B is 20 ms before the hit and D 270 ms after it, in decimated samples; r is the lead in
    // full-rate frames, with 512 extra decimated samples. At rate 96000 and L = 2, d is 48000, B
    // 960, D 12960 and r 2944.
    const std::int64_t B = rnd(0.02 * d);
    const std::int64_t D = rnd(0.27 * d);
    const std::int64_t r = (B + 512) * L;
    std::vector<float> frames;
    std::vector<float> mono;
    for (std::size_t i = 0; i < positions.size() && !cancel.load(); ++i) {
        const std::int64_t m = positions[i];
        if (m < 0)
            continue;
        const std::int64_t t = std::max<std::int64_t>(0, m - r);
        // The length shrinks when the lead is cut off at the recording's start. With the numbers
        // above, m = 100000 reads 29888 frames from 97056, while m = 1000 reads 27944 from 0.
        const std::int64_t o = L * (D + 512) + std::min(m, r);
        // Without a cancel flag: at most one wait slice per read.
        if (audition::readCachedAudio(cache, 2, t, o, frames, nullptr) != 0 ||
            static_cast<std::int64_t>(frames.size()) < 2 * o)
            continue;
        std::int64_t F = 0;
        if (!decimateStereoWindow(frames, o, t, static_cast<std::int32_t>(L), params.rate, mono, F))
            continue;
        const std::int64_t u = m / L;
        const auto held = static_cast<std::int64_t>(mono.size());
        // The measure needs B samples before the hit and D from it on, all inside mono. A hit too
        // close to the start of the recording fails the first test and stays at -1.
        if (u - F - B >= 0 && held >= u + D - F)
            values[i] = measure.measure(2, mono.data() + (u - F - B), B + D, B);
    }
}

}  // namespace kv6::finishing
