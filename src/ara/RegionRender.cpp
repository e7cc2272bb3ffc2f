/*
 * Mixes the playback regions that overlap a block into an output buffer, reading each source
 * through its reader and resampling where the rates differ. renderPlaybackRegions does the mixing,
 * while readRegionAudio only asks the readers for upcoming positions; both place regions with
 * regionSampleRange and skip stretched ones. The renderer and reader table methods wrap these two
 * in a read hold on the controller's model gate and give up at once when a writer has it.
 * AraPlaybackRenderer6::prepareToPlay sets the rate, block size and scratch space that its
 * rendering and fillRendererReaders rely on, so it comes first.
 */
#include "ara/RegionRender.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::ara {

namespace {

// Tabulates a 16-tap sinc under a Kaiser window with beta 9, at 513 phases from 0 to 1 in steps of
// 1/512. The extra last row stands for a full frame, so a phase that rounds up to 1 needs no carry
// into the frame index.
RegionKernel buildKernel() noexcept
{
    // Power series of the modified Bessel function I0. Each term comes from the one before it, and
    // the sum stops once a term is negligible beside it.
    const auto bessel0 = [](double x) {
        const double y = x * x;
        double sum = 1.0;
        double term = 1.0;
        for (int i = 1; i <= 31; ++i) {
            term *= y / (4.0 * i * i);
            sum += term;
            if (term < 1e-12 * sum)
                break;
        }
        return sum;
    };
    const double i0Beta = bessel0(9.0);
    RegionKernel k{};
    for (int p = 0; p <= 512; ++p) {
        const double f = p / 512.0;
        double w[16];
        double total = 0.0;
        for (int tap = 0; tap < 16; ++tap) {
            // Tap 7 is the frame at or before the read position: for f = 0.25 it lies at x = -0.25
            // and tap 8 at x = 0.75.
            const double x = (tap - 7) - f;
            const double t = x / 8.0;
            const double sinc = x == 0.0 ? 1.0 : std::sin(juce::MathConstants<double>::pi * x)
                                                     / (juce::MathConstants<double>::pi * x);
            // The outermost taps can reach x = -8 or 8, where t is -1 or 1; the test gives them
            // weight zero and keeps the square root's argument positive.
            const double window = std::abs(t) < 1.0 ? bessel0(9.0 * std::sqrt(1.0 - t * t)) / i0Beta : 0.0;
            w[tap] = sinc * window;
            total += w[tap];
        }
        // Dividing by the row's sum makes the taps add up to one, so a constant signal keeps its
        // level at every phase.
        for (int tap = 0; tap < 16; ++tap)
            k[static_cast<std::size_t>(p)][static_cast<std::size_t>(tap)] = static_cast<float>(w[tap] / total);
    }
    return k;
}

// Built at program start, so no render waits on a first-use guard.
const RegionKernel kernelTable = buildKernel();

// The overlap of a region with [from, to), in timeline samples.
struct Overlap {
    std::int64_t s0 = 0;
    std::int64_t s1 = 0;
};

bool regionSpan(const AraPlaybackRegion6& r, double rate, Overlap& o) noexcept
{
    return regionSampleRange(r, rate, o.s0, o.s1);
}

// Adds n frames resampled from src (count frames) into dst: frame j reads
// around base + j x ratio through the kernel row of its phase rounded to
// 1/512. Positions step in 32.32 fixed point (an error below 1e-6 frames over
// any block), so the loop needs no floor; four partial sums keep the taps'
// additions from waiting on each other.
void addResampled(const float* src, std::int64_t count, float* dst, int n, double base, double ratio) noexcept
{
    constexpr double kOne = 4294967296.0;
    // The negated comparisons also reject NaN. The upper bound keeps each whole-frame index within
    // 31 bits, so the 32.32 positions cannot overflow.
    if (n <= 0 || !(base >= 0.0) || !(ratio > 0.0) || base + n * ratio >= 2147483647.0)
        return;
    // A ratio of 1.5 becomes 6442450944: 1 in the upper 32 bits and one half in the lower.
    const auto step = static_cast<std::uint64_t>(ratio * kOne + 0.5);
    const auto first = static_cast<std::uint64_t>(base * kOne + 0.5);
    // A fraction of one half is 2^31; adding half a row step, 2^22, and shifting by 23 gives row
    // 256.
    const auto rowOf = [](std::uint64_t at) noexcept {
        // The fraction's top bits, rounded to nearest: 0..512.
        return static_cast<std::size_t>(((at & 0xFFFFFFFFu) + (std::uint64_t{1} << 22)) >> 23);
    };
    const auto lastIndex = static_cast<std::int64_t>((first + step * static_cast<std::uint64_t>(n - 1)) >> 32);
    // A frame at index i uses taps i - 7 to i + 8. Positions only rise, so checking the first
    // frame's lower end and the last frame's upper end covers all those between.
    const bool inside = static_cast<std::int64_t>(first >> 32) >= 7 && lastIndex + 8 < count;
    std::uint64_t at = first;
    if (inside) {
        // All 16 taps of every frame inside the read: no per-tap clamp.
        for (int j = 0; j < n; ++j, at += step) {
            const float* s = src + (static_cast<std::int64_t>(at >> 32) - 7);
            const float* w = kernelTable[rowOf(at)].data();
            float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
            for (int k = 0; k < 16; k += 4) {
                a0 += s[k] * w[k];
                a1 += s[k + 1] * w[k + 1];
                a2 += s[k + 2] * w[k + 2];
                a3 += s[k + 3] * w[k + 3];
            }
            dst[j] += (a0 + a1) + (a2 + a3);
        }
        return;
    }
    // Near the ends of the read, a tap that falls outside repeats the first or last frame, so
    // nothing is read out of bounds.
    for (int j = 0; j < n; ++j, at += step) {
        const auto i = static_cast<std::int64_t>(at >> 32);
        const auto& w = kernelTable[rowOf(at)];
        float value = 0.0f;
        for (int k = 0; k < 16; ++k)
            value += src[std::clamp<std::int64_t>(i - 7 + k, 0, count - 1)] * w[static_cast<std::size_t>(k)];
        dst[j] += value;
    }
}

}  // namespace

const RegionKernel& regionInterpKernel = kernelTable;
std::atomic<double> lastAraRenderMs{0.0};

bool roundedSample(double x, std::int64_t& out) noexcept
{
    // 2^62: positions stay far from int64's end, also after adding block lengths.
    constexpr double kLimit = 4.611686018427387904e18;
    if (!std::isfinite(x))
        return false;
    // Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2. Rounding thus shifts
    // evenly when a position moves by whole samples.
    const double r = std::floor(x + 0.5);
    if (r >= kLimit || r <= -kLimit)
        return false;
    out = static_cast<std::int64_t>(r);
    return true;
}

bool regionSampleRange(const AraPlaybackRegion6& r, double rate, std::int64_t& s0, std::int64_t& s1) noexcept
{
    if (!std::isfinite(rate) || rate <= 0.0 || !std::isfinite(r.startInPlaybackTime)
        || !std::isfinite(r.durationInPlaybackTime) || !std::isfinite(r.startInModificationTime)
        || !std::isfinite(r.durationInModificationTime))
        return false;
    std::int64_t a = 0;
    std::int64_t b = 0;
    // The end is rounded from start plus duration, not added as a rounded length, so a region
    // starting where another ends shares its boundary sample. At a rate of 1000, start 0.0004 and
    // duration 0.0004 give samples 0 to 1, though the length alone would round to 0. A negative
    // duration collapses to an empty range.
    if (!roundedSample(r.startInPlaybackTime * rate, a)
        || !roundedSample(std::max(r.startInPlaybackTime + r.durationInPlaybackTime, r.startInPlaybackTime) * rate, b))
        return false;
    s0 = a;
    s1 = std::max(a, b);
    return true;
}

bool regionUnstretched(const AraPlaybackRegion6& r) noexcept
{
    const double mod = r.durationInModificationTime;
    // One part in a million, but at least a microsecond: a 10 s modification may differ from its
    // playback length by 10 microseconds, one of 0.5 s by one.
    const double tolerance = std::abs(mod) > 1.0 ? std::abs(mod) * 1e-6 : 1e-6;
    return std::abs(r.durationInPlaybackTime - mod) <= tolerance;
}

void renderPlaybackRegions(const std::vector<const AraPlaybackRegion6*>& regions, SourceReaderMap& readers,
                           juce::AudioBuffer<float>& out, std::int64_t blockStart, int numSamples, bool realtime,
                           double sampleRate, juce::AudioBuffer<float>& scratch, const AraAudioSource6* skipSource,
                           bool useWarmReaders) noexcept
{
    const std::int64_t blockEnd = blockStart + std::max(numSamples, 0);
    // Stored before the early return, so a call with no regions still counts as a render.
    lastAraRenderMs.exchange(araNowMs());
    if (regions.empty() || numSamples <= 0 || numSamples > out.getNumSamples())
        return;
    // A realtime render takes what the reader has ready; otherwise a read may wait up to 1000 ms
    // for its data.
    const int timeout = realtime ? 0 : 1000;
    const int capacity = scratch.getNumSamples();
    const int outChannels = out.getNumChannels();
    for (const AraPlaybackRegion6* region : regions) {
        if (region == nullptr)
            continue;
        Overlap o;
        if (!regionSpan(*region, sampleRate, o))
            continue;
        const std::int64_t from = std::max(o.s0, blockStart);
        // Held at from or above, so a region outside the block gives an empty span instead of a
        // negative one.
        const std::int64_t to = std::max(from, std::min(o.s1, blockEnd));
        if (from >= to || !regionUnstretched(*region))
            continue;
        const AraAudioSource6* source = region->source();
        // The source is only a key here: its reader knows its format.
        if (source == nullptr || (skipSource != nullptr && source == skipSource))
            continue;
        const auto found = readers.find(source);
        if (found == readers.end())
            continue;
        SourceReaderEntry& entry = found->second;
        if (!std::isfinite(entry.sourceSampleRate) || entry.sourceSampleRate <= 0.0)
            continue;
        // Set for each region on every call, since the same reader can serve realtime and offline
        // renders. Warm readers keep their own setting.
        if (!useWarmReaders && entry.reader != nullptr)
            entry.reader->setReadTimeout(timeout);
        // Moves the first output sample from timeline to source time. With from at 3 s, a region
        // placed at 2 s and starting 10 s into its modification reads from 11 s.
        const double sourceTime = static_cast<double>(from) / sampleRate - region->startInPlaybackTime
                                  + region->startInModificationTime;
        int n = static_cast<int>(to - from);
        const int destOffset = static_cast<int>(from - blockStart);
        juce::AudioFormatReader* reader = nullptr;
        if (useWarmReaders) {
            if (entry.warm == nullptr || n <= 0 || entry.warm->reader == nullptr)
                continue;
            araReadStats().calls.fetch_add(1);
            reader = entry.warm->reader.get();
        } else {
            if (n <= 0 || entry.reader == nullptr)
                continue;
            reader = entry.reader.get();
        }
        // Source frames per output frame: a 96 kHz source in a 48 kHz render gives 2.
        const double ratio = entry.sourceSampleRate / sampleRate;
        const double srcPos = sourceTime * entry.sourceSampleRate;
        if (reader->numChannels < 1 || reader->numChannels > 2)
            continue;
        const int readerChannels = static_cast<int>(reader->numChannels);
        bool ok = false;
        // At equal rates the position is rounded to a whole frame and the samples are added
        // unfiltered.
        if (std::abs(ratio - 1.0) < 1e-9) {
            // This path shortens a span that does not fit the scratch buffer, while the resampling
            // path below skips the region.
            n = std::min(n, capacity);
            std::int64_t first = 0;
            if (n <= 0 || !roundedSample(srcPos, first))
                continue;
            // The read writes every frame (zeros where it misses): no clear first.
            ok = reader->read(&scratch, 0, n, first, true, true);
            // A mono source goes to every output channel. A stereo one alternates, so four outputs
            // take source channels 0, 1, 0, 1.
            if (ok && outChannels > 0)
                for (int c = 0; c < outChannels; ++c)
                    out.addFrom(c, destOffset, scratch, (c % readerChannels) % scratch.getNumChannels(), 0, n);
        } else {
            const double end = srcPos + n * ratio;
            const double loD = std::floor(std::min(srcPos, end));
            const double hiD = std::ceil(std::max(srcPos, end));
            // Must come before the casts below, as converting an out-of-range double to an integer
            // is undefined.
            if (!std::isfinite(loD) || !std::isfinite(hiD) || std::abs(loD) > 4.0e18 || std::abs(hiD) > 4.0e18)
                continue;
            const std::int64_t lo = static_cast<std::int64_t>(loD);
            // Room for the kernel on both sides. With srcPos 100.25, n = 4 and ratio 2, end is
            // 108.25, lo 100 and the upper bound 109, so count is 26 and the read covers frames 92
            // to 117. The last output frame sits at 106.25 and its taps reach 114.
            const std::int64_t count = static_cast<std::int64_t>(hiD) - lo + 17;
            if (count <= 0 || count > capacity)
                continue;
            const int frames = static_cast<int>(count);
            ok = reader->read(&scratch, 0, frames, lo - 8, true, true);
            if (ok) {
                // The position within the scratch buffer: 100.25 less a read start of 92 gives
                // 8.25, which leaves the 7 earlier taps inside.
                const double base = srcPos - static_cast<double>(lo - 8);
                for (int c = 0; c < outChannels; ++c)
                    addResampled(scratch.getReadPointer((c % readerChannels) % scratch.getNumChannels()), count,
                                 out.getWritePointer(c, destOffset), n, base, ratio);
            }
        }
        // Only warm reads are counted. The count on the warm reader is what warmReadersStale later
        // looks at; the other goes to the overall statistics.
        if (!ok && useWarmReaders) {
            if (entry.warm != nullptr)
                entry.warm->failures.fetch_add(1);
            araReadStats().failures.fetch_add(1);
        }
    }
}

// Reads a single frame per source at the earliest position the range needs and throws the samples
// away; the request itself is the point. Up to 32 sources are kept, sorted by timeline position,
// so the soonest are asked for first.
void readRegionAudio(const std::vector<const AraPlaybackRegion6*>& regions, SourceReaderMap& readers,
                     std::int64_t rangeStart, std::int64_t rangeEnd, const AraAudioSource6* skipSource,
                     double sampleRate) noexcept
{
    if (rangeStart >= rangeEnd || regions.empty())
        return;
    struct Pick {
        const AraPlaybackRegion6* region;
        std::int64_t position;
        const AraAudioSource6* source;
    };
    constexpr int kMax = 32;
    std::array<Pick, kMax> list{};
    int used = 0;
    // Shifts later picks up by one and puts the new one behind those at the same position. The
    // caller makes sure that a slot is free.
    const auto insert = [&](const Pick& p) {
        int at = used;
        while (at > 0 && list[static_cast<std::size_t>(at - 1)].position > p.position)
            --at;
        for (int i = used; i > at; --i)
            list[static_cast<std::size_t>(i)] = list[static_cast<std::size_t>(i - 1)];
        list[static_cast<std::size_t>(at)] = p;
        ++used;
    };
    for (const AraPlaybackRegion6* region : regions) {
        if (region == nullptr)
            continue;
        Overlap o;
        if (!regionSpan(*region, sampleRate, o) || o.s0 >= rangeEnd || o.s1 <= rangeStart || !regionUnstretched(*region))
            continue;
        const Pick p{region, std::max(o.s0, rangeStart), region->source()};
        // The list holds at most one pick per source, because an earlier position replaces the old
        // pick instead of joining it.
        int same = -1;
        for (int i = 0; i < used; ++i)
            if (list[static_cast<std::size_t>(i)].source == p.source)
                same = i;
        if (same >= 0) {
            if (list[static_cast<std::size_t>(same)].position <= p.position)
                continue;
            // Closes the gap left by the later pick; insert then puts the new one at its own
            // place.
            for (int i = same; i + 1 < used; ++i)
                list[static_cast<std::size_t>(i)] = list[static_cast<std::size_t>(i + 1)];
            --used;
        } else if (used == kMax) {
            // The last pick is the latest one. A full list gives it up for an earlier position and
            // otherwise ignores the new region.
            if (list[kMax - 1].position <= p.position)
                continue;
            --used;
        }
        insert(p);
    }
    for (int i = 0; i < used; ++i) {
        const Pick& p = list[static_cast<std::size_t>(i)];
        if (p.source == nullptr || (skipSource != nullptr && p.source == skipSource))
            continue;
        const auto found = readers.find(p.source);
        if (found == readers.end() || found->second.reader == nullptr)
            continue;
        const SourceReaderEntry& entry = found->second;
        const double pos = (static_cast<double>(p.position) / sampleRate - p.region->startInPlaybackTime
                            + p.region->startInModificationTime)
                           * entry.sourceSampleRate;
        if (!std::isfinite(pos))
            continue;
        // A region that begins before its source does gives a negative position, which becomes
        // frame 0. The upper limit keeps the cast below in range.
        const double srcPos = std::clamp(pos, 0.0, 4.0e18);
        // No waiting here, as the samples are not used.
        entry.reader->setReadTimeout(0);
        float left = 0.0f;
        float right = 0.0f;
        float* frame[2] = {&left, &right};
        const bool sameRate = std::abs(entry.sourceSampleRate / sampleRate - 1.0) < 1e-9;
        const auto start = static_cast<std::int64_t>(srcPos);
        // Resampling starts its read 8 frames before the position, so the request does too, but
        // not below frame 0.
        entry.reader->read(frame, 2, sameRate ? start : std::max<std::int64_t>(0, start - 8), 1);
    }
}

void AraPlaybackRenderer6::prepareToPlay(double rate_, int maximumSamplesPerBlock, int numChannels,
                                         juce::AudioProcessor::ProcessingPrecision precision)
{
    AraRenderer::prepareToPlay(rate_, maximumSamplesPerBlock, numChannels, precision);
    sampleRate = rate_;
    maxBlockSize = std::max(maximumSamplesPerBlock, 0);
    // Up to four source frames per output frame plus the kernel's reach.
    scratch.setSize(2, std::max(1, maxBlockSize) * 4 + 64, false, true, false);
    scratch.clear();
}

void AraPlaybackRenderer6::releaseResources()
{
    AraRenderer::releaseResources();
}

namespace {

// Holds the model gate as reader for a scope, when there is a controller.
struct GateRead {
    explicit GateRead(AraDocumentController6* c) noexcept : controller(c)
    {
        // Without a controller there is no gate to pass, so the scope counts as entered.
        entered = controller == nullptr || controller->modelGate.enterRead();
    }
    ~GateRead()
    {
        // A failed enterRead has already taken its count back; leaving again would push the reader
        // count below zero.
        if (controller != nullptr && entered)
            controller->modelGate.leaveRead();
    }
    AraDocumentController6* controller;
    bool entered = false;
};

}  // namespace

void AraPlaybackRenderer6::renderRegions(juce::AudioBuffer<float>& out, std::int64_t blockStart, int numSamples,
                                         bool realtime, bool skipAnalysingSource, bool useWarmReaders) noexcept
{
    if (!prepared)
        return;
    // When a writer has the gate, out is left as it was and the caller gets no sign of it.
    const GateRead gate(documentController);
    if (!gate.entered)
        return;
    busy.store(true, std::memory_order_relaxed);
    renderPlaybackRegions(regions, readers, out, blockStart, numSamples, realtime, sampleRate, scratch,
                          skipAnalysingSource ? analysedSource() : nullptr, useWarmReaders);
    busy.store(false, std::memory_order_relaxed);
}

void AraPlaybackRenderer6::renderRegions(float* const* channels, int numChannels, int numSamples,
                                         std::int64_t blockStart, bool realtime, bool skipAnalysingSource,
                                         bool useWarmReaders) noexcept
{
    if (!prepared || channels == nullptr || numChannels <= 0 || numSamples <= 0)
        return;
    // A buffer referring to 32 channels or more allocates its pointer table:
    // wider views render in groups of 30, an even count, so that every channel
    // keeps its side of a stereo source.
    constexpr int group = 30;
    // 64 channels render as 30, 30 and 4. Each group enters the gate anew, so a writer may get in
    // between and leave a later group without its regions.
    for (int first = 0; first < numChannels; first += group) {
        juce::AudioBuffer<float> view(channels + first, std::min(group, numChannels - first), numSamples);
        renderRegions(view, blockStart, numSamples, realtime, skipAnalysingSource, useWarmReaders);
    }
}

// Always leaves out the source under analysis, where renderRegions lets the caller choose.
void AraPlaybackRenderer6::primeAhead(std::int64_t rangeStart, std::int64_t rangeEnd) noexcept
{
    if (!prepared)
        return;
    const GateRead gate(documentController);
    if (gate.entered)
        readRegionAudio(regions, readers, rangeStart, rangeEnd, analysedSource(), sampleRate);
}

// False means that the gate was refused and out is untouched. True says only that the render ran,
// even if no region overlapped the block. This path uses the ordinary readers, not the warm ones.
bool AraReaderTable::render(AraDocumentController6& controller, juce::AudioBuffer<float>& out,
                            std::int64_t blockStart, int numSamples, bool realtime, double sampleRate) noexcept
{
    const GateRead gate(&controller);
    if (!gate.entered)
        return false;
    renderPlaybackRegions(araReaderRegions, araSourceReaders, out, blockStart, numSamples, realtime, sampleRate,
                          scratch, static_cast<const AraAudioSource6*>(controller.analysingSource.load()), false);
    return true;
}

bool AraReaderTable::prime(AraDocumentController6& controller, std::int64_t rangeStart, std::int64_t rangeEnd,
                           double sampleRate) noexcept
{
    const GateRead gate(&controller);
    if (!gate.entered)
        return false;
    readRegionAudio(araReaderRegions, araSourceReaders, rangeStart, rangeEnd,
                    static_cast<const AraAudioSource6*>(controller.analysingSource.load()),
                    sampleRate);
    return true;
}

// Tells whether the warm readers need to be made again. Having nothing to play is not stale, but
// regions with no readers at all are.
bool AraPlaybackRenderer6::warmReadersStale() const
{
    if (!prepared || regions.empty())
        return false;
    if (readers.empty())
        return true;
    const double now = araNowMs();
    for (const AraPlaybackRegion6* region : regions) {
        if (region == nullptr)
            continue;
        const auto found = readers.find(region->source());
        if (found == readers.end() || found->second.warm == nullptr)
            return true;
        const WarmSourceReader& w = *found->second.warm;
        // A new reader gets 500 ms before a missing, invalid or failing state counts: one made 200
        // ms ago with a failed read is left alone, and at 600 ms it is stale.
        if ((w.reader == nullptr || !w.reader->isValid() || w.failures.load() > 0) && now - w.createdMs > 500.0)
            return true;
    }
    return false;
}

// Adds readers only for sources that lack one. An entry already present keeps the block size and
// rate it was made with, so a changed setup reaches it only if the entry is removed first.
void fillRendererReaders(AraPlaybackRenderer6& renderer, juce::TimeSliceThread& thread)
{
    for (const AraPlaybackRegion6* region : renderer.regions) {
        const AraAudioSource6* source = region != nullptr ? region->source() : nullptr;
        if (source == nullptr || renderer.readers.count(source) != 0)
            continue;
        SourceReaderEntry entry;
        makeSourceReader(entry, *source, thread, renderer.maxBlockSize, 0, renderer.sampleRate);
        renderer.readers.emplace(source, std::move(entry));
    }
}

SharedTimeSliceThread6& araReaderThread()
{
    // JUCE keeps its current-thread holder in a function-local static that the first thread
    // to ask makes. Asked here first, the holder is made before this thread's static and so
    // goes after it at exit: the thread is stopped before the holder is destroyed under it.
    [[maybe_unused]] static const bool holderFirst = (juce::Thread::getCurrentThread(), true);
    static SharedTimeSliceThread6 thread;
    // Checked on every call, so a thread that was stopped in the meantime starts again for the
    // next user.
    if (!thread.isThreadRunning())
        thread.startThread();
    return thread;
}

}  // namespace kv6::ara
