// The trigger-range card's live feed: the tick drains the lane's engine tap, turns
// the tom lane's audio into spectrogram columns (4096-point frames, 1024 apart) and
// the hi-hat's into peak levels (512-sample blocks), keeps the last 256 hits, and
// repaints the plot only when what it shows changed. Everything here runs on the
// message thread and allocates nothing but the song refresh.
#include "ui/midiview/TriggerRangeOverlay.h"

#include "analysis/dsp/RealFft.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KV6_FEED_AVX2 1
#endif

namespace kv6::ui::midiview {

namespace {

constexpr int kSongPollTicks = 15;
constexpr double kFreshSeconds = 0.45;
constexpr std::int64_t kDrainChunk = 2048;
constexpr std::int64_t kEventChunk = 16;
constexpr int kLevelSteps = 1024;
constexpr int kHalf = TriggerRangeOverlay::kFftSize / 2;

constexpr float kDbPerLog2 = 6.0205999f;  // 20 log10(2)

// log2 of a positive normal float to about 1e-6: the exponent, and the mantissa m in
// [1, 2) through 2/ln2 atanh((m - 1)/(m + 1)). 512 rows a frame make std::log10 the
// column's largest cost.
float log2Of(float x) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const auto exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xFFu) - 127);
    bits = (bits & 0x7FFFFFu) | 0x3F800000u;
    float m = 1.0f;
    std::memcpy(&m, &bits, sizeof m);
    const float y = (m - 1.0f) / (m + 1.0f);
    const float y2 = y * y;
    const float series = y * (1.0f + y2 * (1.0f / 3.0f + y2 * (1.0f / 5.0f + y2 * (1.0f / 7.0f + y2 * (1.0f / 9.0f)))));
    return exponent + 2.8853901f * series;  // 2 / ln 2
}

// The level step 0..1023 of a row's magnitude: clamp((20 log10(max(m, 1e-9)) + 78) / 72, 0, 1),
// rounded to a step.
int levelStep(float m) noexcept
{
    // min and max, not clamp: no branch per row.
    const float level = std::min(std::max((kDbPerLog2 * log2Of(std::max(m, 1e-9f)) + 78.0f) / 72.0f, 0.0f), 1.0f);
    return static_cast<int>(level * (kLevelSteps - 1) + 0.5f);
}

// A row's magnitude: bins i and i + 1 (i at most 2046) blended by the row's weight,
// over half the transform size.
float rowMagnitude(const float* magnitude, int i, float t) noexcept
{
    return (magnitude[i] * (1.0f - t) + magnitude[std::min(i, kHalf - 2) + 1] * t) /
           static_cast<float>(kHalf);
}

#if defined(KV6_FEED_AVX2)
// Whether the processor and the system run AVX2, found once when the library is loaded.
const bool kAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The level steps of the rows from `row` on, eight at a time while eight are left; returns
// the largest and leaves `row` at the first not done. The scalar form's operations in its
// order, so the steps are its own bit for bit (the scale by 1/2048 is exact, as the
// division is); AVX2 without FMA rounds every product and sum on its own.
__attribute__((target("avx2"))) std::int32_t columnStepsAvx2(const float* magnitude, const int* rowBin,
                                                              const float* rowWeight, std::int32_t* steps,
                                                              int count, int& row) noexcept
{
    const __m256 floor = _mm256_set1_ps(1e-9f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256i exponentMask = _mm256_set1_epi32(0xFF), bias = _mm256_set1_epi32(127);
    const __m256i mantissaMask = _mm256_set1_epi32(0x7FFFFF), unitExponent = _mm256_set1_epi32(0x3F800000);
    const __m256i lastPair = _mm256_set1_epi32(kHalf - 2), step = _mm256_set1_epi32(1);
    __m256 highest = zero;
    for (; row + 8 <= count; row += 8) {
        const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowBin + row));
        const __m256i next = _mm256_add_epi32(_mm256_min_epi32(i, lastPair), step);
        __m256 lo, hi;
        // Rows fall in frequency: eight of them mostly read within eight bins from the
        // last one's, picked out of one load (gathers are slow on some processors).
        const int base = rowBin[row + 7];
        if (rowBin[row] + 1 - base <= 7 && base + 8 <= kHalf + 1) {
            const __m256 near = _mm256_loadu_ps(magnitude + base);
            const __m256i from = _mm256_set1_epi32(base);
            lo = _mm256_permutevar8x32_ps(near, _mm256_sub_epi32(i, from));
            hi = _mm256_permutevar8x32_ps(near, _mm256_sub_epi32(next, from));
        } else {
            lo = _mm256_i32gather_ps(magnitude, i, 4);
            hi = _mm256_i32gather_ps(magnitude, next, 4);
        }
        const __m256 t = _mm256_loadu_ps(rowWeight + row);
        const __m256 m = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(lo, _mm256_sub_ps(one, t)), _mm256_mul_ps(hi, t)),
                                       _mm256_set1_ps(1.0f / static_cast<float>(kHalf)));
        const __m256 x = _mm256_max_ps(floor, m);
        const __m256i bits = _mm256_castps_si256(x);
        const __m256 exponent =
            _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), exponentMask), bias));
        const __m256 mant = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, mantissaMask), unitExponent));
        const __m256 y = _mm256_div_ps(_mm256_sub_ps(mant, one), _mm256_add_ps(mant, one));
        const __m256 y2 = _mm256_mul_ps(y, y);
        __m256 series = _mm256_mul_ps(y2, _mm256_set1_ps(1.0f / 9.0f));
        series = _mm256_mul_ps(y2, _mm256_add_ps(_mm256_set1_ps(1.0f / 7.0f), series));
        series = _mm256_mul_ps(y2, _mm256_add_ps(_mm256_set1_ps(1.0f / 5.0f), series));
        series = _mm256_mul_ps(y2, _mm256_add_ps(_mm256_set1_ps(1.0f / 3.0f), series));
        series = _mm256_mul_ps(y, _mm256_add_ps(one, series));
        const __m256 log2 = _mm256_add_ps(exponent, _mm256_mul_ps(_mm256_set1_ps(2.8853901f), series));
        __m256 level = _mm256_div_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kDbPerLog2), log2), _mm256_set1_ps(78.0f)), _mm256_set1_ps(72.0f));
        level = _mm256_min_ps(one, _mm256_max_ps(zero, level));
        const __m256 scaled = _mm256_add_ps(
            _mm256_mul_ps(level, _mm256_set1_ps(static_cast<float>(kLevelSteps - 1))), _mm256_set1_ps(0.5f));
        highest = _mm256_max_ps(highest, scaled);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + row), _mm256_cvttps_epi32(scaled));
    }
    __m128 h = _mm_max_ps(_mm256_castps256_ps128(highest), _mm256_extractf128_ps(highest, 1));
    h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(1, 0, 3, 2)));
    h = _mm_max_ps(h, _mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvttss_si32(h);  // truncation keeps the order: the largest step
}
#endif

// The level steps of `count` rows into `steps`, eight at a time where the processor runs
// AVX2; returns the largest.
std::int32_t columnSteps(const float* magnitude, const int* rowBin, const float* rowWeight, std::int32_t* steps,
                         int count) noexcept
{
    int row = 0;
    std::int32_t top = 0;
#if defined(KV6_FEED_AVX2)
    if (kAvx2)
        top = columnStepsAvx2(magnitude, rowBin, rowWeight, steps, count, row);
#endif
    for (; row < count; ++row) {
        steps[row] = levelStep(rowMagnitude(magnitude, rowBin[row], rowWeight[row]));
        top = std::max(top, steps[row]);
    }
    return top;
}

// The next run of at most `chunk` unread items of a ring of `size` (its first count in
// `from`), or 0 when none waits. With `skip` the run is passed over at once; the caller
// otherwise advances the read count once it has copied the run. Counts no writer leaves
// (more unread than the ring holds) discard everything: the slots are not what they claim.
std::int64_t nextRun(std::atomic<std::int64_t>& read, const std::atomic<std::int64_t>& write, std::int64_t size,
                     std::int64_t chunk, std::int64_t& from, bool skip = false)
{
    const std::int64_t w = write.load(std::memory_order_acquire);
    from = read.load(std::memory_order_relaxed);
    if (from >= w)
        return 0;
    if (w - from > size) {
        read.store(w, std::memory_order_release);
        return 0;
    }
    const std::int64_t n = std::min(w - from, chunk);
    if (skip)
        read.store(from + n, std::memory_order_release);
    return n;
}

bool sameSong(const tomranges::Song& a, const tomranges::Song& b)
{
    return a.pitches == b.pitches && a.positions == b.positions && a.splitsEnabled == b.splitsEnabled &&
           a.liveMode == b.liveMode && a.fitValid == b.fitValid && a.fitGroups == b.fitGroups &&
           std::equal(std::begin(a.splits), std::end(a.splits), std::begin(b.splits));
}

}  // namespace

double TriggerRangeOverlay::rowFrequency(int row) noexcept
{
    return 60.0 * std::pow(17.0 / 3.0, 1.0 - static_cast<double>(row) / 511.0);
}

const TriggerRangeOverlay::LiveHit& TriggerRangeOverlay::hitAt(int i) const
{
    return hits[static_cast<std::size_t>(((hitHead - hitCount + i) % kHitRing + kHitRing) % kHitRing)];
}

float TriggerRangeOverlay::frameX(double frame) const
{
    return historyRect.getRight() - static_cast<float>(static_cast<double>(frameCounter) - frame);
}

void TriggerRangeOverlay::openTap()
{
    window.resize(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * i / (kFftSize - 1)));
    fftInput.assign(kFftSize, 0.0f);
    fftBins.assign(kFftSize + 2, 0.0f);
    magnitude.assign(kFftSize / 2 + 1, 0.0f);
    pending.assign(kPendingSize, 0.0f);
    drainBuffer.assign(static_cast<std::size_t>(kDrainChunk), 0.0f);
    peaks.assign(kHistoryFrames, 0.0f);
    if (isToms) {
        fft = dsp::RealFftPlan::shared(12);
        // Stored transposed, one line per frame: a frame writes 2 KB in a row instead of
        // touching 512 cache lines, and the painter draws it through a transposing transform.
        spectrogram = juce::Image(juce::Image::ARGB, kSpectrumRows, kHistoryFrames, true);
        {
            // The cleared 2 MB comes from calloc, whose pages fault in one by one on the
            // ticks' first pass (a fault every other frame for 22 s); written here once.
            const juce::Image::BitmapData bits(spectrogram, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < bits.height; ++y)
                std::memset(bits.getLinePointer(y), 0, static_cast<std::size_t>(bits.width * bits.pixelStride));
        }
        // A lane rate below 8 kHz maps its bins as 8 kHz would.
        const double binWidth = std::max(std::isfinite(deps.sampleRate) ? deps.sampleRate : 0.0, 8000.0) / kFftSize;
        rowBin.resize(kSpectrumRows);
        rowWeight.resize(kSpectrumRows);
        for (int row = 0; row < kSpectrumRows; ++row) {
            const double b = rowFrequency(row) / binWidth;
            const int i = std::clamp(static_cast<int>(b), 0, kFftSize / 2 - 1);
            rowBin[static_cast<std::size_t>(row)] = i;
            rowWeight[static_cast<std::size_t>(row)] = static_cast<float>(std::clamp(b - i, 0.0, 1.0));
        }
        binLo = rowBin.back();
        binHi = std::min(rowBin.front(), kFftSize / 2 - 2) + 1;
        const auto& theme = Theme::get();
        const juce::Colour low = theme.colour(accent), high = theme.colour(textBright);
        levelPixels.resize(kLevelSteps);
        for (int k = 0; k < kLevelSteps; ++k) {
            const double level = static_cast<double>(k) / (kLevelSteps - 1);
            const auto alpha = static_cast<std::uint8_t>(std::lround(std::pow(level, 0.8) * 255.0));
            const juce::Colour c = low.interpolatedWith(high, static_cast<float>(std::clamp((level - 0.72) * 3.0, 0.0, 1.0)));
            juce::PixelARGB px = c.withAlpha(alpha).getPixelARGB();  // premultiplied
            if (alpha == 0)
                px = juce::PixelARGB(0, 0, 0, 0);
            levelPixels[static_cast<std::size_t>(k)] = px;
        }
    }
    ClassVizTap* tap = deps.tap;
    if (tap == nullptr)
        return;
    tap->active.store(true, std::memory_order_release);
    // What waited before the card opened is not shown.
    std::int64_t from = 0;
    while (nextRun(tap->audioRead, tap->audioWrite, ClassVizTap::kAudioSize, kDrainChunk / 2, from, true) > 0) {
    }
    while (nextRun(tap->eventRead, tap->eventWrite, ClassVizTap::kEventSize, kEventChunk, from, true) > 0) {
    }
    tapStart = tap->sampleCount.load(std::memory_order_acquire);
}

void TriggerRangeOverlay::tomFrame(const float* samples)
{
    juce::FloatVectorOperations::multiply(fftInput.data(), samples, window.data(), kFftSize);
    fft->forwardBins(fftInput.data(), fftBins.data());
    // Only the bins the rows read (about 30 of 2049 at 48 kHz).
    for (int k = binLo; k <= binHi; ++k) {
        const float re = fftBins[static_cast<std::size_t>(2 * k)];
        const float im = fftBins[static_cast<std::size_t>(2 * k + 1)];
        magnitude[static_cast<std::size_t>(k)] = std::sqrt(re * re + im * im);
    }
    std::array<std::int32_t, kSpectrumRows> steps;
    const std::int32_t top = columnSteps(magnitude.data(), rowBin.data(), rowWeight.data(), steps.data(), kSpectrumRows);
    const int column = static_cast<int>(frameCounter % kHistoryFrames);
    const juce::Image::BitmapData bits(spectrogram, 0, column, kSpectrumRows, 1, juce::Image::BitmapData::writeOnly);
    auto* line = reinterpret_cast<juce::PixelARGB*>(bits.getLinePointer(0));
    for (int row = 0; row < kSpectrumRows; ++row)
        line[row] = levelPixels[static_cast<std::size_t>(steps[static_cast<std::size_t>(row)])];
    // Alpha grows with the step: the column is lit when its brightest row is.
    const bool lit = levelPixels[static_cast<std::size_t>(top)].getAlpha() != 0;
    if (lit)
        lastActiveFrame = frameCounter;
    ++frameCounter;
}

void TriggerRangeOverlay::hatFrame(const float* samples)
{
    float peak = 0.0f;
    for (int i = 0; i < kHatBlock; ++i)
        peak = std::max(peak, std::isfinite(samples[i]) ? std::abs(samples[i]) : 0.0f);
    peaks[static_cast<std::size_t>(frameCounter % kHistoryFrames)] = peak;
    if (peak > 1e-4f)
        lastActiveFrame = frameCounter;
    ++frameCounter;
}

void TriggerRangeOverlay::analyseFrames()
{
    int used = 0;
    if (isToms) {
        while (pendingCount - used >= kFftSize) {
            tomFrame(pending.data() + used);
            used += kTomHop;
        }
    } else {
        while (pendingCount - used >= kHatBlock) {
            hatFrame(pending.data() + used);
            used += kHatBlock;
        }
    }
    if (used > 0) {
        std::memmove(pending.data(), pending.data() + used, sizeof(float) * static_cast<std::size_t>(pendingCount - used));
        pendingCount -= used;
    }
}

void TriggerRangeOverlay::drainTap()
{
    ClassVizTap* tap = deps.tap;
    if (tap == nullptr || tap->audio.size() != static_cast<std::size_t>(ClassVizTap::kAudioSize))
        return;
    std::int64_t read = 0, n = 0;
    while ((n = nextRun(tap->audioRead, tap->audioWrite, ClassVizTap::kAudioSize, kDrainChunk, read)) > 0) {
        // The ring's size is a power of two: two runs, no division per sample.
        const std::int64_t at = read & (ClassVizTap::kAudioSize - 1);
        const std::int64_t first = std::min(n, ClassVizTap::kAudioSize - at);
        std::copy_n(tap->audio.data() + at, first, drainBuffer.data());
        std::copy_n(tap->audio.data(), n - first, drainBuffer.data() + first);
        tap->audioRead.store(read + n, std::memory_order_release);
        std::int64_t taken = 0;
        while (taken < n) {
            const auto room = static_cast<std::int64_t>(kPendingSize - pendingCount);
            const std::int64_t part = std::min(room, n - taken);
            std::copy(drainBuffer.begin() + taken, drainBuffer.begin() + taken + part, pending.begin() + pendingCount);
            pendingCount += static_cast<int>(part);
            taken += part;
            analyseFrames();
        }
    }
    const double perFrame = isToms ? kTomHop : kHatBlock;
    while ((n = nextRun(tap->eventRead, tap->eventWrite, ClassVizTap::kEventSize, kEventChunk, read)) > 0) {
        for (std::int64_t i = 0; i < n; ++i)
            eventBuffer[static_cast<std::size_t>(i)] = tap->events[static_cast<std::size_t>((read + i) % ClassVizTap::kEventSize)];
        tap->eventRead.store(read + n, std::memory_order_release);
        for (std::int64_t i = 0; i < n; ++i) {
            const ClassVizTap::Event& e = eventBuffer[static_cast<std::size_t>(i)];
            if (e.position < tapStart)
                continue;
            LiveHit& h = hits[static_cast<std::size_t>(hitHead)];
            h.frame = (static_cast<double>(e.position) - static_cast<double>(tapStart)) / perFrame;
            h.value = std::isfinite(e.value) ? e.value : 0.0f;
            h.range = e.range;
            h.spare = e.spare;
            h.strength = std::isfinite(e.strength) ? std::clamp(e.strength, 0.0f, 1.0f) : 0.0f;
            h.seenAt = now;
            hitHead = (hitHead + 1) % kHitRing;
            hitCount = std::min(hitCount + 1, kHitRing);
        }
    }
}

void TriggerRangeOverlay::repaintPlotIfChanged()
{
    const float width = isToms ? historyRect.getWidth() : plot.getWidth();
    const std::int64_t reach =
        std::min<std::int64_t>({static_cast<std::int64_t>(std::ceil(std::max(width, 0.0f))), frameCounter, kHistoryFrames});
    const bool signal = lastActiveFrame >= 0 && lastActiveFrame >= frameCounter - reach;
    bool inView = false, fresh = false;
    for (int i = 0; i < hitCount; ++i) {
        const LiveHit& h = hitAt(i);
        const float x = frameX(h.frame);
        if (!(x >= plot.getX() - 8.0f && x <= historyRect.getRight() + 8.0f))
            continue;
        inView = true;
        const double age = now - h.seenAt;
        fresh = fresh || (age >= 0.0 && age <= kFreshSeconds);
    }
    const bool toggle = fitToggle.getToggleState();
    const bool same = painted.valid && painted.map == map && sameSong(painted.song, song) && painted.zoomLo == zoomLo &&
                      painted.zoomHi == zoomHi && painted.dragMode == dragMode && painted.toggle == toggle;
    const bool still = painted.frame == frameCounter ||
                       (!signal && !inView && !painted.signalInView && !painted.hitsInView);
    if (same && !fresh && !painted.fresh && still)
        return;
    painted.valid = true;
    painted.frame = frameCounter;
    painted.signalInView = signal;
    painted.hitsInView = inView;
    painted.fresh = fresh;
    if (painted.map != map)
        painted.map = map;
    if (!sameSong(painted.song, song))
        painted.song = song;
    painted.zoomLo = zoomLo;
    painted.zoomHi = zoomHi;
    painted.dragMode = dragMode;
    painted.toggle = toggle;
    ++repaintCount;
    repaint(plotBox.getSmallestIntegerContainer().getIntersection(getLocalBounds()));
}

void TriggerRangeOverlay::tick(double clockSeconds)
{
    now = clockSeconds;
    const auto autoFlag = [this] { return isToms ? map.tomsAuto : map.hatAuto; };
    const auto fitSignature = [this] {
        if (!isToms || !hasFitHooks())
            return 0;
        return (fitToggle.getToggleState() ? 1 : 0) + 2 * (song.fitValid ? 1 : 0) + 4 * (song.liveMode ? 1 : 0) +
               8 * song.fitGroups;
    };
    const auto flagBefore = autoFlag();
    const int signatureBefore = fitSignature();
    // With fit on the processor may move the lines; a drag owns them while it lasts.
    if (deps.getNoteMap && dragMode != 1) {
        auto read = deps.getNoteMap();
        sanitiseSplits(read);
        if (read != map)
            map = std::move(read);
    }
    if (isToms && hasFitHooks() && dragMode != 1)
        fitToggle.setToggleState(deps.isFitToSong(), juce::dontSendNotification);
    if (isToms && deps.song && ++songPollTicks >= kSongPollTicks) {
        songPollTicks = 0;
        auto fresh = deps.song();
        if (!sameSong(fresh, song))
            song = std::move(fresh);
    }
    drainTap();
    repaintPlotIfChanged();
    if (autoFlag() != flagBefore || fitSignature() != signatureBefore) {
        ++footerRepaints;
        repaint(footerRow.getSmallestIntegerContainer().getIntersection(getLocalBounds()));
        // The explanation under the title follows the fit state too.
        repaint(juce::Rectangle<float>(panel.getX() + 18.0f, panel.getY() + 27.0f, explainWidth, 18.0f)
                    .getSmallestIntegerContainer()
                    .getIntersection(getLocalBounds()));
    }
}

}  // namespace kv6::ui::midiview
