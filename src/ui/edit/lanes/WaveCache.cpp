/*
 * Turns a lane's cached levels into one height per pixel column and paints them into tile images.
 * The column builder picks the coarsest data that still suits the zoom and falls back to fine
 * levels or peaks where raw samples are absent. The tile renderer takes those columns, scales them
 * and draws a smooth curve when zoomed in, steps otherwise; the tile extender repaints a column
 * range of an existing tile through a scratch image. Columns are reused while origin, count, zoom
 * and generation match, so a change to the level data must come with a new generation.
 */
#include "ui/edit/lanes/WaveCache.h"

#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace kv6::ui::edit {

namespace {

constexpr std::uint32_t kFixedWaveColour = 0xFFF2C14E;

double sinc(double t)
{
    // The limit at 0, where the quotient below would be 0/0 and give NaN.
    if (t == 0.0)
        return 1.0;
    const double x = juce::MathConstants<double>::pi * t;
    return std::sin(x) / x;
}

}  // namespace

// Row p holds the 32 weights that estimate the signal p/8 of a sample after sample i; weight k
// belongs to sample i - 15 + k. They are a sinc under a wider sinc window reaching zero 16 samples
// out. In row 0 the weight at k = 15 is 1 and the rest are practically 0, so raw samples are
// reproduced. Built once, on the first call.
const std::array<std::array<float, 32>, 8>& oversampleTaps()
{
    static const std::array<std::array<float, 32>, 8> taps = [] {
        std::array<std::array<float, 32>, 8> t{};
        for (int p = 0; p < 8; ++p) {
            std::array<double, 32> w{};
            double sum = 0.0;
            for (int k = 0; k < 32; ++k) {
                const double x = p / 8.0 - (k - 15);
                w[static_cast<std::size_t>(k)] = x == 0.0 ? 1.0 : (std::abs(x) >= 16.0 ? 0.0 : sinc(x) * sinc(x / 16.0));
                sum += w[static_cast<std::size_t>(k)];
            }
            // Dividing by the sum makes each row add up to 1, so a constant signal keeps its level
            // at all eight positions.
            if (sum != 0.0)
                for (int k = 0; k < 32; ++k)
                    t[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] =
                        static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
        }
        return t;
    }();
    return taps;
}

// Largest peak over samples [start, end). The last bin is excluded but at least one is read: with
// 256 samples per peak, 300..800 reads bins 1 and 2, and 300..400 still reads bin 1. A range past
// the data gives 0.
float WaveCache::peakLevel(double start, double end) const
{
    const double spp = samplesPerPeak;
    const double a = std::max(0.0, std::floor(start / spp));
    const double b = std::min(static_cast<double>(peaks.size()), std::max(std::floor(end / spp), a + 1.0));
    float level = 0.0f;
    for (double k = a; k < b; k += 1.0)
        level = std::max(level, peaks[static_cast<std::size_t>(k)]);
    return level;
}

float WaveCache::fineLevel(double start, double end) const
{
    const double bin = samplesPerPeak * 0.0625;
    const double a = std::max(0.0, std::floor(start / bin));
    const double b = std::min(static_cast<double>(fineLevels.size()), std::max(std::floor(end / bin), a + 1.0));
    float level = 0.0f;
    for (double k = a; k < b; k += 1.0)
        level = std::max(level, fineLevels[static_cast<std::size_t>(k)] / 65535.0f);
    return level;
}

float WaveCache::fallbackLevel(double start, double end) const
{
    return fineLevels.empty() ? peakLevel(start, end) : fineLevel(start, end);
}

// Fills eight points per raw sample; index i * 8 + p stands for position i + p/8. Neighbours
// beyond either end count as 0. Once the flag is set buildColumns does not call this again, so
// replacing rawSamples requires clearing oversampledValid.
void WaveCache::oversample()
{
    const auto& taps = oversampleTaps();
    const auto n = static_cast<std::ptrdiff_t>(rawSamples.size());
    oversampled.assign(rawSamples.size() * 8, 0.0f);
    for (std::ptrdiff_t i = 0; i < n; ++i)
        for (int p = 0; p < 8; ++p) {
            float sum = 0.0f;
            for (int k = 0; k < 32; ++k) {
                const std::ptrdiff_t at = i - 15 + k;
                if (at >= 0 && at < n)
                    sum += rawSamples[static_cast<std::size_t>(at)] * taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)];
            }
            oversampled[static_cast<std::size_t>(i * 8 + p)] = sum;  // a NaN read stays NaN
        }
    oversampledValid = 1;
}

// The returned reference is to the member vector, so the next rebuild overwrites what the caller
// holds.
const std::vector<float>& WaveCache::buildColumns(std::int64_t origin, int count, double samplesPerColumn)
{
    const int n = std::max(count, 0);
    // The zoom is compared as passed in, not as corrected below; a NaN zoom equals nothing and
    // therefore rebuilds on every call.
    if (columnsValid != 0 && columnsOrigin == origin && columnsSpp == samplesPerColumn && columnsCount == n &&
        columnsGeneration == generation)
        return columns;
    ++columnRebuilds;
    columns.assign(static_cast<std::size_t>(n), 0.0f);
    const double s = samplesPerColumn > 0.0 ? samplesPerColumn : 1.0;  // NaN reads as 1 too
    enum class Source { Oversampled, Raw, Fine, Peaks };
    Source source = Source::Peaks;
    // Finer data as the zoom grows: 1 sample per column reads oversampled points, 4 reads raw
    // samples, 100 reads fine levels, or peaks if there are none, and 512 or more reads peaks.
    if (s < 2.0) {
        source = Source::Oversampled;
        if (oversampledValid == 0)
            oversample();
    } else if (s < 16.0) {
        source = Source::Raw;
    } else if (s < 512.0 && !fineLevels.empty()) {
        source = Source::Fine;
    }
    const double raw0 = static_cast<double>(rawStart);
    for (int j = 0; j < n; ++j) {
        ++columnsComputed;
        const double start = static_cast<double>(origin) + j * s, end = start + s;
        // A column wholly before sample 0 keeps the 0 from assign; one that straddles it is still
        // computed.
        if (end <= 0.0)
            continue;
        float level = 0.0f;
        bool fallback = false;
        switch (source) {
        case Source::Peaks:
            level = peakLevel(start, end);
            break;
        case Source::Fine:
            level = fineLevel(start, end);
            break;
        case Source::Raw: {
            // Positions relative to the raw window. A column not fully inside it falls back as a
            // whole: with rawStart 1000 and 4 samples per column, start 1002 reads raw indices
            // 2..5, while start 998 gives u = -2 and falls back.
            const double u = start - raw0, v = end - raw0;
            if (u < 0.0) {
                fallback = true;
                break;
            }
            const double a = std::floor(u), b = std::max(std::floor(v), a + 1.0);
            if (b > static_cast<double>(rawSamples.size())) {
                fallback = true;
                break;
            }
            for (auto k = static_cast<std::size_t>(a); k < static_cast<std::size_t>(b) && !fallback; ++k) {
                const float x = rawSamples[k];
                if (std::isnan(x))
                    fallback = true;
                else
                    level = std::max(level, std::fabs(x));
            }
            break;
        }
        case Source::Oversampled: {
            const double u = start - raw0, v = end - raw0;
            // The level starts from the curve interpolated at the column's middle, then takes in
            // the points the column spans. For u = 10, v = 10.5 the middle is point 82 and the
            // scan covers points 80..83. Here the middle decides on the fallback, so u may be
            // slightly negative, hence the clamp of a.
            const double mid = (u + v) / 2.0;
            const double size = static_cast<double>(oversampled.size());
            if (mid < 0.0) {
                fallback = true;
                break;
            }
            const double m = 8.0 * mid, i = std::floor(m);
            // Interpolation reads points i and i + 1, so both must exist.
            if (!(i + 1.0 < size)) {
                fallback = true;
                break;
            }
            const float o0 = oversampled[static_cast<std::size_t>(i)], o1 = oversampled[static_cast<std::size_t>(i) + 1];
            const float c = o0 + (o1 - o0) * static_cast<float>(m - i);
            if (std::isnan(c)) {
                fallback = true;
                break;
            }
            level = std::fabs(c);
            const double a = std::max(0.0, std::floor(8.0 * u));
            const double b = std::min(size, std::max(std::floor(8.0 * v), std::floor(8.0 * u) + 1.0));
            for (double k = a; k < b && !fallback; k += 1.0) {
                const float x = oversampled[static_cast<std::size_t>(k)];
                if (std::isnan(x))
                    fallback = true;
                else
                    level = std::max(level, std::fabs(x));
            }
            break;
        }
        }
        // A fallback discards any level gathered before the NaN was met.
        columns[static_cast<std::size_t>(j)] = fallback ? fallbackLevel(start, end) : level;
    }
    columnsValid = 1;
    columnsOrigin = origin;
    columnsSpp = samplesPerColumn;
    columnsCount = n;
    columnsGeneration = generation;
    return columns;
}

float WaveCache::levelHeight(float v, float maxHeight) const
{
    // Written as a negation so that NaN also gives height 0.
    if (!(v > 0.0f))
        return 0.0f;
    // Gain first, capped at 1, then the exponent: level 0.125 with gain 2 and exponent 0.5 gives
    // 0.5, half of maxHeight.
    return std::clamp(std::pow(std::min(1.0f, v * displayGain), displayCurve), 0.0f, 1.0f) * maxHeight;
}

// `from` and `to` limit the stepped drawing to a column range, a negative `to` meaning the tile's
// end. Heights are still computed for the full width, so smoothing sees the same input as in a
// full render. The curve drawn below 2 samples per column ignores both and relies on the caller's
// clip.
void WaveCache::renderTile(juce::Graphics& g, int laneIndex, std::int64_t origin, int tileWidth, int from, double spp,
                           int to, std::uint8_t viewMode, int height)
{
    const std::vector<float>& cols = buildColumns(origin, tileWidth, spp);
    const int n = static_cast<int>(cols.size());
    if (n <= 0)
        return;
    const auto& theme = Theme::get();
    // Lane indices above 5 share the sixth lane colour.
    const juce::Colour lane = viewMode != 0 || laneIndex < 0 ? juce::Colour(kFixedWaveColour)
                                                              : theme.colour(laneKick + std::min(laneIndex, 5));
    const juce::Colour bg = theme.colour(plotBg);
    const juce::Colour bodyColour = lane.interpolatedWith(bg, 0.18f).withAlpha(static_cast<juce::uint8>(0xFF));
    const juce::Colour dotColour = lane.interpolatedWith(theme.colour(textBright), 0.35f);
    // Heights are in units of 170 or 300, scaled to the tile, with 4 units left free at the top:
    // height 150 in a nonzero view mode gives s = 0.5, baseline 150 and maxH 148.
    const float R = viewMode == 0 ? 170.0f : 300.0f;
    const float s = static_cast<float>(height) / R;
    const float Y = R * s, maxH = (R - 4.0f) * s;
    const double total = static_cast<double>(peaks.size()) * samplesPerPeak;
    const double o = static_cast<double>(origin);
    // The columns that hold data: [F, L].
    int F = n;
    // F is the first column ending after sample 0: with origin -10 and 4 samples per column,
    // column 2 ends at 2, so F = 2. With no such column F stays n and L stays -1.
    for (int i = 0; i < n; ++i)
        if (o + (i + 1) * spp > 0.0) {
            F = i;
            break;
        }
    int L = -1;
    for (int i = F; i < n; ++i)
        if (o + i * spp < total)
            L = i;
    std::vector<float> h(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        h[static_cast<std::size_t>(i)] = levelHeight(cols[static_cast<std::size_t>(i)], maxH);
    for (int i = F; i <= L; ++i)
        h[static_cast<std::size_t>(i)] = std::max(h[static_cast<std::size_t>(i)], 1.0f);
    const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (spp < 2.0) {
        juce::Path line;
        line.startNewSubPath(0.0f, Y - h[0]);
        for (int i = 0; i < n; ++i)
            line.lineTo(static_cast<float>(i) + 0.5f, Y - h[static_cast<std::size_t>(i)]);
        line.lineTo(static_cast<float>(n), Y - h[static_cast<std::size_t>(n - 1)]);
        // Copied before closing, so the stroke follows the curve and not the tile's sides or
        // baseline.
        juce::Path area(line);
        area.lineTo(static_cast<float>(n), Y);
        area.lineTo(0.0f, Y);
        area.closeSubPath();
        g.setColour(bodyColour);
        g.fillPath(area);
        g.setColour(lane);
        g.strokePath(line, stroke);
        // Sample dots appear once neighbouring samples lie at least 2 columns apart.
        if (spp > 0.0 && 1.0 / spp >= 2.0) {
            g.setColour(dotColour);
            const std::int64_t rawEnd = rawStart + static_cast<std::int64_t>(rawSamples.size());
            const auto last = static_cast<std::int64_t>(std::ceil(o + n * spp));
            for (std::int64_t k = std::max(origin, rawStart); k <= last && k < rawEnd; ++k) {
                const float x = rawSamples[static_cast<std::size_t>(k - rawStart)];
                if (std::isnan(x))
                    continue;
                const float hd = x == 0.0f ? 0.0f : levelHeight(std::fabs(x), maxH);
                const auto cx = static_cast<float>(static_cast<double>(k - origin) / spp);
                g.fillEllipse(cx - 1.5f, Y - hd - 1.5f, 3.0f, 3.0f);
            }
        }
        return;
    }
    const std::vector<float> sm = smoothPeakTail(h.data(), h.size(), tailWindowSamples(spp), spp);
    std::vector<float> high, low;
    // Both arrays are indexed by column edge, up to n inclusive, so they must hold at least n + 1
    // entries.
    buildStepArrays(sm.data(), sm.size(), high, low);
    // Starts 4 columns early, so the shape's left edge lies outside the requested range; `to` gets
    // no such margin here, and extendTile adds its own.
    const int a = from < 4 ? 0 : std::min(n, from - 4);
    const int b = to < 0 ? n : std::max(a, std::min(n, to));
    // One stair: across to the low value at edge i, then up to the high one if they differ.
    const auto step = [&](juce::Path& p, int i) {
        p.lineTo(static_cast<float>(i), Y - low[static_cast<std::size_t>(i)]);
        if (high[static_cast<std::size_t>(i)] != low[static_cast<std::size_t>(i)])
            p.lineTo(static_cast<float>(i), Y - high[static_cast<std::size_t>(i)]);
    };
    juce::Path body;
    body.startNewSubPath(static_cast<float>(a), Y);
    body.lineTo(static_cast<float>(a), Y - high[static_cast<std::size_t>(a)]);
    for (int i = a + 1; i <= b - 1; ++i)
        step(body, i);
    if (b > a)
        body.lineTo(static_cast<float>(b), Y - low[static_cast<std::size_t>(b)]);
    body.lineTo(static_cast<float>(b), Y);
    body.closeSubPath();
    g.setColour(bodyColour);
    g.fillPath(body);
    if (L < 0)
        return;
    const int E = L + 1;
    // Unlike the body, the outline covers data columns alone and runs to the data's end whatever
    // `to` says. L >= F here, so E is at least F + 1 and t stays within F..E.
    const int t = from - 4 < F ? F : std::min(from - 4, E);
    juce::Path outline;
    outline.startNewSubPath(static_cast<float>(t), Y - high[static_cast<std::size_t>(t)]);
    for (int i = t + 1; i <= E - 1; ++i)
        step(outline, i);
    if (E > t)
        outline.lineTo(static_cast<float>(E), Y - low[static_cast<std::size_t>(E)]);
    g.setColour(lane);
    g.strokePath(outline, stroke);
}

void WaveTiles::extendTile(WaveCache& wave, float scale, int laneIndex, std::int64_t origin, double spp, int tileWidth,
                           int firstColumn, std::uint8_t viewMode, int height)
{
    ++tileExtends;
    // Keeps the divisions below finite for a zero or negative zoom.
    const double s = std::max(spp, 1e-9);
    const auto tail = static_cast<std::int64_t>(std::ceil(2.0 * static_cast<double>(tailWindowSamples(spp)) / s));
    const double total = static_cast<double>(wave.peaks.size()) * wave.samplesPerPeak;
    // Repaints past the data's end by two smoothing windows plus 8 columns, since the smoothed
    // tail can reach there. If 80 columns hold data and the tail is 20, the end is 108. The clamp
    // keeps the integer cast in range.
    const double endD = std::ceil((total - static_cast<double>(origin)) / s) + static_cast<double>(tail) + 8.0;
    std::int64_t end = static_cast<std::int64_t>(std::clamp(endD, -1e9, 1e9));
    end = end < firstColumn ? firstColumn : std::min<std::int64_t>(end, tileWidth + 1);
    const int W = tileImage.isValid() ? tileImage.getWidth() : 0;
    const int H = tileImage.isValid() ? tileImage.getHeight() : 0;
    // Columns to image pixels, rounded outwards: at scale 1.5, columns 11..20 become pixels
    // 16..30.
    const int x0 = std::clamp(static_cast<int>(std::floor(firstColumn * scale)), 0, W);
    const int x1 = std::max(x0, std::min(W, static_cast<int>(std::ceil(static_cast<double>(end) * scale))));
    if (!tileImage.isValid() || H <= 0 || x1 <= x0)
        return;
    // Up to 8 extra pixels are drawn on the left but not copied, so line starts and joins there do
    // not leave a seam at x0.
    const int xs = x0 >= 9 ? x0 - 8 : 0;
    const juce::Rectangle<int> work(xs, 0, x1 - xs, H);
    if (!tileScratch.isValid() || tileScratch.getBounds() != tileImage.getBounds())
        tileScratch = juce::Image(juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
    // Pixels outside the work area keep old content, so nothing beyond it may be copied.
    tileScratch.clear(work);
    {
        juce::Graphics g(tileScratch);
        // The clip is in pixels and must be set before the scale, which would otherwise stretch
        // it.
        g.reduceClipRegion(work);
        g.addTransform(juce::AffineTransform::scale(scale));
        wave.renderTile(g, laneIndex, origin, tileWidth,
                        std::max(0, firstColumn - static_cast<int>(std::ceil(8.0f / scale))), spp,
                        static_cast<int>(end) + 4, viewMode, height);
    }
    // Runs after the Graphics has gone out of scope, so drawing is finished. The tile and its
    // strip take the same columns from the scratch image and stay in step.
    copyImageColumns(tileScratch, tileImage, x0, x1 - x0, H);
    tileStrip.refreshColumns(tileScratch, x0, x1 - x0, H);
}

}  // namespace kv6::ui::edit
