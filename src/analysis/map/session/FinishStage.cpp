/*
 * Scans one segment of captured audio and packs the hits found there with a profile each.
 * runFinishStage first asks the job's cache; on a miss it reads through a StretchSource, which
 * loads stereo blocks on demand, while progress goes to the job's meters. Failed reads yield
 * silence rather than an error, so the source's failure flag has to be checked before a scan is
 * believed. A result counts only once complete is set, and only such results enter the cache.
 */
#include "analysis/map/session/FinishStage.h"

#include "analysis/map/records/Saturating.h"
#include "analysis/map/session/MapRuns.h"
#include "analysis/map/session/PreChainSource.h"
#include "analysis/map/session/ProfileStore.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kv6::map::finish {

double Fwk6::now() const
{
    if (clock)
        return clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Fwk6::report(int meter, std::int64_t frames, double at) noexcept
{
    const auto m = static_cast<std::size_t>(meter == 0 ? 0 : 1);
    // A clock reading earlier than the last one adds no busy time instead of lowering the total.
    busy[m] += std::max(0.0, at - lastClock[m]);
    lastClock[m] = at;
    done[m].fetch_add(frames);
    if (firstTaken[m] == 0) {
        firstDone[m] = done[m].load();
        firstBusy[m] = busy[m];
        firstTaken[m] = 1;
    }
}

StretchSource::StretchSource(const Fsa6* mapSource, std::int64_t stretchStart, std::int64_t stretchEnd,
                             const std::atomic<bool>* cancel) noexcept
    : mapSource_(mapSource),
      stretchStart_(stretchStart),
      length_(std::max<std::int64_t>(0, sat::sub(stretchEnd, stretchStart))),
      cancel_(cancel)
{
}

bool StretchSource::load(std::int64_t g)
{
    // No block counts as held until the load has finished, so a failure halfway cannot leave a
    // partial block passing for a whole one.
    blockIndex_ = -1;
    std::int64_t want = length_ - g * kBlockFrames;
    if (want <= 0 || mapSource_ == nullptr || !mapSource_->readCaptured)
        return false;
    block_.clear();
    want = std::min(want, kBlockFrames);
    ++loads_;
    // One answer may bring fewer frames than asked, so reading goes on from the frames already
    // held; any surplus is cut off below.
    while (static_cast<std::int64_t>(block_.size() / 2) < want) {
        const std::int64_t held = static_cast<std::int64_t>(block_.size() / 2);
        scratch_.clear();
        const int answer = mapSource_->readCaptured(stretchStart_ + g * kBlockFrames + held, want - held, scratch_, cancel_);
        // Only whole stereo frames count, and at least one of them.
        if (answer != 1 || scratch_.size() < 2 || scratch_.size() % 2 != 0)
            return false;
        const auto frames = std::min(static_cast<std::int64_t>(scratch_.size() / 2), want - held);
        block_.insert(block_.end(), scratch_.begin(), scratch_.begin() + frames * 2);
    }
    blockIndex_ = g;
    return true;
}

void StretchSource::read(int channel, std::int64_t start, std::int64_t count, float* dst)
{
    if (count <= 0 || dst == nullptr)
        return;
    if (channel < 0 || channel > 1) {
        std::fill(dst, dst + count, 0.0f);
        return;
    }
    for (std::int64_t i = 0; i < count;) {
        const std::int64_t e = sat::add(start, i);
        // Frames outside the stretch read as silence and are no failure, whereas a failed load
        // sticks: from then on reads return only zeros.
        if (failed_ || e < 0 || e >= length_) {
            dst[i++] = 0.0f;
            continue;
        }
        const std::int64_t g = e / kBlockFrames;
        if (g != blockIndex_ && !load(g)) {
            failed_ = true;
            dst[i++] = 0.0f;
            continue;
        }
        const std::int64_t offset = e - g * kBlockFrames;
        const std::int64_t held = static_cast<std::int64_t>(block_.size() / 2);
        const std::int64_t n = std::min(held - offset, count - i);
        if (n <= 0) {
            failed_ = true;
            dst[i++] = 0.0f;
            continue;
        }
        const float* from = block_.data() + offset * 2 + channel;
        for (std::int64_t k = 0; k < n; ++k)
            dst[i + k] = from[2 * k];
        i += n;
    }
}

std::int64_t guardLength(const detect::DetectorConfig& config) noexcept
{
    std::int64_t w = kProfileLength;
    if (config.decimate != 1)
        return w;
    // A rate of 96000 halves once to 48000, giving 4608 frames for a 2304-frame profile; 192000
    // halves twice, giving 9216.
    double rate = config.rate;
    for (int doublings = 0; doublings < 3 && rate > 50000.0; ++doublings) {
        w *= 2;
        rate /= 2.0;
    }
    return w;
}

std::shared_ptr<const Fst6> runFinishStage(const MapJob& job, const SourceSegment& segment)
{
    const std::uint64_t sourceId = job.source != nullptr ? job.source->captureGeneration : 0;
    if (job.cache != nullptr) {
        if (const auto cached = job.cache->find(job.sourceKey, job.lane, job.settingsHash, sourceId, segment)) {
            // Cached results are shared, so the flag goes on a copy.
            auto copy = std::make_shared<Fst6>(*cached);
            copy->fromCache = 1;
            return copy;
        }
    }
    auto out = std::make_shared<Fst6>();
    out->segment = segment;
    if (segment.start < 0 || segment.end <= segment.start || job.source == nullptr)
        return out;

    LaneScanSettings settings = job.settings;
    settings.hitList.reset();
    settings.startFrame = segment.start;
    settings.seedSilence = 0;
    settings.profilePositions.clear();
    settings.skipProfiles = 0;
    settings.collectTails = 0;
    settings.snapshotOnsets = 0;
    settings.alignFrontEnd = 1;
    settings.tailRefs.reset();

    StretchSource source(job.source.get(), segment.start, segment.end, job.cancel.get());
    ProfileStore store(ProfileStore::kSessionCapacity);
    const std::int64_t length = segment.end - segment.start;
    std::int64_t reported = 0;
    Fwk6* progress = job.progress.get();
    const auto account = [&](std::int64_t done) {
        // Progress counts only forward: with 250 of 1000 frames reported, a fraction of 0.2 adds
        // nothing and 0.4 adds 150.
        if (done > reported && progress != nullptr) {
            progress->report(1, done - reported, progress->now());
            reported = done;
        }
    };
    const ScanProgress stageProgress = [&](double fraction) {
        const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        account(std::min(length, static_cast<std::int64_t>(static_cast<double>(length) * f)));
        return !(source.failed() || job.cancelled());
    };
    // Restarts the meter's clock so that time spent before the scan is not booked as busy.
    if (progress != nullptr)
        progress->lastClock[1] = progress->now();

    LaneScanResult scan;
    scanWithPreChain(scan, source, job.lane, settings, &store, stageProgress);
    if (scan.cancelled == 1 || source.failed() || scan.refused != nullptr)
        return out;
    account(length);

    const std::int64_t w = guardLength(settings.detector);
    const double rate = settings.detector.rate > 0.0f ? settings.detector.rate : 44100.0;
    float head[2][4] = {};
    source.read(0, 0, 4, head[0]);
    source.read(1, 0, 4, head[1]);
    float loudest = 0.0f;
    for (const auto& channel : head)
        for (float v : channel)
            loudest = std::max(loudest, std::fabs(v));
    // Sound already present in the first four frames marks the start of the stretch as unsettled.
    // At 44100 Hz with a 2304-frame guard the mark is start + 35280, since 0.8 s outlasts the
    // guard.
    if (loudest > 0.01f * std::max(job.minLevel, 0.0f))
        out->unsettledUntil = std::max(sat::add(segment.start, w), sat::add(segment.start, static_cast<std::int64_t>(0.8 * rate)));

    for (const MapHit& hit : scan.hits) {
        // A hit inside the unsettled stretch pushes its end on: with the end at 35280 and a guard
        // of 2304, a hit at 35000 moves it to 37304, and then one at 37000 to 39304. This runs
        // before the segment test, so hits outside the segment count too.
        if (out->unsettledUntil >= 0 && hit.frame < out->unsettledUntil)
            out->unsettledUntil = std::max(out->unsettledUntil, sat::add(hit.frame, w));
        if (hit.frame < segment.start || hit.frame >= segment.end)
            continue;
        const float* profile = store.samplesOf(hit.profileId, job.lane, hit.frame);
        if (profile == nullptr)
            return out;  // incomplete
        MapHit copy = hit;
        // The profile id refers to the local store, which dies with this call; the samples are
        // copied out instead, so hit i owns the i-th run of kProfileLength values.
        copy.revision = 0;
        copy.profileId = 0;
        out->hits.push_back(copy);
        out->profiles.insert(out->profiles.end(), profile, profile + kProfileLength);
    }
    out->complete = 1;
    if (job.cache != nullptr)
        job.cache->insert(job.sourceKey, job.generation, job.lane, job.settingsHash, sourceId, segment, out);
    return out;
}

}  // namespace kv6::map::finish
