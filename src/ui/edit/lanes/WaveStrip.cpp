/*
 * Turns stored peaks into a drawn waveform and keeps rendered pictures of it cheap to redraw.
 * Peaks are binned to one level per column, raised to pixel heights, given a decaying tail and
 * traced as a mirrored outline. A finished image is cut into overlapping tiles: rebuild must lay
 * them out before refreshColumns or drawTo has anything to work on, and the dirty flags and
 * content version tell drawTo what changed. The rest paints cards with rounded corners, by a plan
 * computed first and then painted through, and an accent box.
 */
#include "ui/edit/lanes/WaveStrip.h"

#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::ui::edit {

// Maps an opacity to a byte with both ends saturated; 0.5 gives 127.5, which rounds to the even
// 128.
std::uint8_t alphaByte(float a) noexcept
{
    // Written as a negated comparison so that NaN also ends up as 0 rather than reaching the cast.
    if (!(a > 0.0f))
        return 0;
    if (a >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(std::nearbyint(a * 255.0f));  // default rounding: halves to even
}

// Takes the highest peak under each column of the sample range [start, end). Columns that touch no
// stored block keep their default entry, so a caller can tell missing data from silence. With 256
// samples per peak, the range 0 to 1024 in 2 columns has a span of 512: column 0 reads blocks 0
// and 1, column 1 reads blocks 2 and 3.
std::vector<PeakColumn> binPeakColumns(const float* peaks, std::size_t peakCount, int samplesPerPeak,
                                       std::int64_t start, std::int64_t end, int columns)
{
    std::vector<PeakColumn> out(static_cast<std::size_t>(std::max(columns, 0)));
    if (start >= end || peaks == nullptr || peakCount == 0 || columns <= 0)
        return out;
    const double spp = samplesPerPeak < 1 ? 256.0 : samplesPerPeak;
    const double span = static_cast<double>(end - start) / columns;
    for (int i = 0; i < columns; ++i) {
        const double s = static_cast<double>(start) + i * span;
        // Columns wholly before sample 0 have no data; one that straddles 0 goes on, with its
        // first block clamped to 0.
        if (s + span <= 0.0)
            continue;
        const double first = std::max(std::floor(s / spp), 0.0);
        // A block that begins inside a column belongs to the next one, except past the
        // last column: there the block holding the final sample is read, so a view
        // ending inside a block still shows it.
        const double through = i == columns - 1 ? std::floor((static_cast<double>(end) - 1.0) / spp) + 1.0
                                                 : std::floor((s + span) / spp);
        // At least one block is read even when a column is narrower than a block, so at 64 samples
        // per column four neighbours repeat the same 256-sample block. The cap at peakCount leaves
        // columns beyond the data with an empty loop and read still false.
        const double last = std::min(std::max(through, first + 1.0), static_cast<double>(peakCount));
        float level = 0.0f;
        bool read = false;
        for (auto k = static_cast<std::size_t>(first); k < static_cast<std::size_t>(std::max(last, first)); ++k) {
            // Starting from 0 with the level as first argument drops negative and NaN peaks, since
            // neither compares as greater.
            level = std::max(level, peaks[k]);
            read = true;
        }
        out[static_cast<std::size_t>(i)] = {std::clamp(level, 0.0f, 1.0f), read};
    }
    return out;
}

// Lets each height decay to the right: a column takes the largest of its own height and the
// weighted heights before it. The first weight is 1, so no column gets lower. The input is
// returned unchanged when a column spans the whole window or more, or when samplesPerColumn is not
// positive.
std::vector<float> smoothPeakTail(const float* heights, std::size_t count, std::int64_t windowSamples,
                                  double samplesPerColumn)
{
    std::vector<float> out(heights, heights + count);
    const double window = static_cast<double>(std::max<std::int64_t>(windowSamples, 1));
    if (!(samplesPerColumn > 0.0) || !(samplesPerColumn < window))
        return out;
    // The window in columns. Weights stay at 1 for a quarter of it, then fall in a straight line
    // to 0 at 2.25 windows. A window of 1024 at 256 samples per column gives d = 4 and 9 taps: 1,
    // 1, 0.875 and so on down to 0.125.
    const double d = static_cast<double>(windowSamples) / samplesPerColumn;
    const auto taps = static_cast<std::size_t>(std::ceil(2.25 * d));
    std::vector<float> weight(taps);
    for (std::size_t k = 0; k < taps; ++k)
        weight[k] = static_cast<float>(1.0 - std::max(static_cast<double>(k) - 0.25 * d, 0.0) / (2.0 * d));
    for (std::size_t i = 0; i < count; ++i) {
        // Empty columns stay empty, so a tail never spills into a gap. It does pass across one,
        // because the loop below looks back by distance alone.
        if (!(heights[i] > 0.0f))
            continue;
        float best = 0.0f;
        // Reads the untouched input, not out; reading out would feed tails into further tails and
        // stretch the decay.
        for (std::size_t k = 0; k < std::min(i + 1, taps); ++k)
            best = std::max(best, heights[i - k] * weight[k]);
        out[i] = best;
    }
    return out;
}

// Picks the power of two nearest, on a log scale, to five columns' worth of samples, so the window
// changes in steps as the zoom moves. At 100 samples per column, log2(500) is about 8.97, which
// rounds to 9 and gives 512.
std::int64_t tailWindowSamples(double spp) noexcept
{
    const double v = std::log2(std::max(5.0 * spp, 1.0));
    // Infinite or NaN zooms take the top level; 62 is the largest shift that stays positive in a
    // signed 64-bit value.
    const int lvl = std::isfinite(v) ? std::clamp(static_cast<int>(std::round(v)), 0, 62) : 62;
    return std::int64_t{1} << lvl;
}

// Describes n columns by their n + 1 boundaries: stepLow holds the height of the column on the
// left, stepHigh the larger of both neighbours. Heights 1, 3, 2 give stepHigh 1, 3, 3, 2 and
// stepLow 1, 1, 3, 2.
void buildStepArrays(const float* h, std::size_t n, std::vector<float>& stepHigh, std::vector<float>& stepLow)
{
    stepHigh.assign(n + 1, 0.0f);
    stepLow.assign(n + 1, 0.0f);
    if (n == 0)
        return;
    stepHigh[0] = h[0];
    stepLow[0] = h[0];
    for (std::size_t i = 1; i < n; ++i)
        stepHigh[i] = std::max(h[i - 1], h[i]);
    stepHigh[n] = h[n - 1];
    for (std::size_t i = 1; i <= n; ++i)
        stepLow[i] = h[i - 1];
}

// Adds one edge of the envelope between two boundaries. A rise becomes a vertical step, while a
// fall becomes a slope across the lower column: heights 1, 3, 2 run (0,1), (1,1), (1,3), (2,3),
// (3,2).
void traceEnvelopeEdge(const float* stepLow, const float* stepHigh, int from, int to, bool backward, EdgeTrace& t)
{
    if (to < from)
        return;
    const auto point = [&](int i, float value) {
        const float x = *t.xOrigin + *t.columnOffset + static_cast<float>(i);
        const float y = *t.centreY + *t.sign * value;
        // The flag is shared through a pointer, so a second edge traced with the same flag
        // continues the sub-path instead of opening another.
        if (*t.startNewSubPath) {
            t.path->startNewSubPath(x, y);
            *t.startNewSubPath = false;
        } else {
            t.path->lineTo(x, y);
        }
    };
    if (!backward) {
        point(from, stepHigh[from]);
        for (int i = from + 1; i <= to - 1; ++i) {
            point(i, stepLow[i]);
            if (stepHigh[i] != stepLow[i])
                point(i, stepHigh[i]);
        }
        point(to, stepLow[to]);
    } else {
        // The same points in reverse order, so that this edge starts where the forward one ended
        // and the two close into one shape.
        point(to, stepLow[to]);
        for (int i = to - 1; i >= from + 1; --i) {
            point(i, stepHigh[i]);
            if (stepLow[i] != stepHigh[i])
                point(i, stepLow[i]);
        }
        point(from, stepHigh[from]);
    }
}

// Paints the columns as a band mirrored about centreY. A firstDirty below 1 with a negative
// lastDirty means everything; otherwise only the dirty span plus a margin is traced, and a
// negative lastDirty alone extends it to the last column.
void paintPeakEnvelope(juce::Graphics& g, const PeakColumn* columns, int count, std::uint32_t laneColour,
                       int firstDirty, float gain, float exponent, float xOrigin, float centreY, float halfHeight,
                       float alpha, double spp, int lastDirty)
{
    if (count <= 0 || columns == nullptr)
        return;
    const std::int64_t window = tailWindowSamples(spp);
    int from = 0, to = count, hFrom = 0, hTo = count;
    if (!(firstDirty < 1 && lastDirty < 0)) {
        const double s = std::max(spp, 1e-9);
        // w widens the traced span, because a changed column also alters the tails to its right. c
        // widens the span of heights read, so the first traced column sees its full tail history.
        // At 100 samples per column the window is 512, w is 11 and c is 16: firstDirty 200 traces
        // from 183 and reads from 165, while the tail looks back only 11 columns.
        const int w = static_cast<int>(std::min(std::ceil(2.0 * static_cast<double>(window) / s), 1e9));
        const int c = static_cast<int>(std::min(std::ceil(3.0 * static_cast<double>(window) / s), 1e9));
        from = std::clamp(firstDirty - w - 6, 0, count);
        to = lastDirty < 0 ? count : std::clamp(lastDirty + w + 6, from, count);
        hFrom = std::max(from - c - 2, 0);
        hTo = std::min(to + c + 2, count);
    }
    std::vector<float> h(static_cast<std::size_t>(hTo - hFrom));
    for (int i = hFrom; i < hTo; ++i) {
        const PeakColumn& col = columns[i];
        float v = col.level > 0.0f ? std::min(1.0f, std::pow(std::min(1.0f, col.level * gain), exponent)) * halfHeight : 0.0f;
        // Columns with data are at least half a pixel high on each side, so silence shows as a
        // thin line and only columns without data can stay at 0.
        if (col.valid)
            v = std::max(v, 0.5f);
        h[static_cast<std::size_t>(i - hFrom)] = v;
    }
    const std::vector<float> smooth = smoothPeakTail(h.data(), h.size(), window, spp);
    std::vector<float> high, low;
    buildStepArrays(smooth.data(), smooth.size(), high, low);
    // Step arrays are indexed from hFrom; the trace offsets its x by that.
    const float offset = static_cast<float>(hFrom);
    const int a = from - hFrom, b = to - hFrom;
    const auto trace = [&](juce::Path& path, int lo, int hi) {
        bool fresh = true;
        float up = -1.0f, down = 1.0f;
        // Screen y grows downwards, so the sign -1 draws the upper edge; both edges share fresh
        // and form one closed sub-path.
        EdgeTrace top{&xOrigin, &offset, &centreY, &up, &fresh, &path};
        traceEnvelopeEdge(low.data(), high.data(), lo, hi, false, top);
        EdgeTrace bottom{&xOrigin, &offset, &centreY, &down, &fresh, &path};
        traceEnvelopeEdge(low.data(), high.data(), lo, hi, true, bottom);
        path.closeSubPath();
    };
    // One closed shape per run of valid columns, so the stroke draws no line through gaps.
    juce::Path outline;
    for (int i = a; i < b;) {
        if (!columns[hFrom + i].valid) {
            ++i;
            continue;
        }
        int j = i;
        while (j < b && columns[hFrom + j].valid)
            ++j;
        trace(outline, i, j);
        i = j;
    }
    const auto& theme = Theme::get();
    const juce::Colour lane(laneColour);
    const bool clipEmpty = g.getClipBounds().isEmpty();
    const juce::PathStrokeType stroke(1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    if (!theme.isLight() && !clipEmpty) {
        // withAlpha takes either a float from 0 to 1 or a byte. This call uses the float form,
        // after rounding alpha to a whole 255th; the fill and stroke below use the byte form
        // through alphaByte.
        g.setColour(lane.withAlpha(static_cast<float>(std::round(255.0f * alpha) / 255.0f * 0.25f)));
        g.strokePath(outline, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                     juce::AffineTransform::translation(2.0f, 0.0f));
    }
    // The fill is a single shape over the whole span. Across gaps its height is 0 and it collapses
    // onto the centre line, so it needs no splitting into runs.
    juce::Path body;
    if (b > a)
        trace(body, a, b);
    g.setColour(lane.interpolatedWith(theme.colour(plotBg), 0.15f).withAlpha(alphaByte(alpha)));
    g.fillPath(body);
    g.setColour(lane.withAlpha(alphaByte(alpha)));
    g.strokePath(outline, stroke, juce::AffineTransform::translation(0.5f, 0.0f));
}

// --- tiled strip ------------------------------------------------------------------------

void copyImageColumns(const juce::Image& source, juce::Image& target, int x, int width, int height)
{
    if (!source.isValid() || !target.isValid())
        return;
    // Clipping to both images keeps the row copies in bounds; the 4 bytes per pixel below require
    // both to be 32-bit formats.
    auto area = juce::Rectangle<int>(x, 0, width, height).getIntersection(source.getBounds()).getIntersection(target.getBounds());
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData from(source, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    juce::Image::BitmapData to(target, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<std::size_t>(area.getWidth()) * 4);
}

// Copies source columns [x, x + w) into one tile's image, shifted by overlapStart because that
// source column is the image's column 0. Anything outside the source or the tile is cut off.
void TiledStrip::uploadTile(const juce::Image& source, int x, int w, int h, std::size_t index)
{
    if (index >= tiles.size() || index >= images.size() || w <= 0 || h <= 0 || !source.isValid())
        return;
    const StripTile& t = tiles[index];
    juce::Image& img = images[index];
    auto area = juce::Rectangle<int>(x, 0, w, h).getIntersection(source.getBounds());
    area = area.getIntersection({t.overlapStart, 0, img.getWidth(), img.getHeight()});
    if (!area.isEmpty()) {
        const juce::Image::BitmapData from(source, area.getX(), 0, area.getWidth(), area.getHeight());
        juce::Image::BitmapData to(img, area.getX() - t.overlapStart, 0, area.getWidth(), area.getHeight(),
                                   juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<std::size_t>(area.getWidth()) * 4);
    }
    // Marks the tile for upload counting and makes the composite stale. This happens even if
    // clipping left nothing to copy.
    dirty[index] = 1;
    ++contentVersion;
    if (stats != nullptr)
        stats->copyBytes += static_cast<double>(w) * 4.0 * h;
}

// Lays the source out as tiles and refills them all. With a width of 1000 and a split at 400, the
// tiles are 0-400, 400-600, 600-800 and 800-1000; the third one's image holds columns 592 to 808.
void TiledStrip::rebuild(const juce::Image& source, int split)
{
    const int w = source.isValid() ? std::max(source.getWidth(), 1) : 1;
    const int h = source.isValid() ? source.getHeight() : 0;
    std::vector<StripTile> layout;
    const auto overlapped = [w](int start, int end) {
        // Eight extra columns on each side, limited to the image, give scaled drawing real
        // neighbours at a seam instead of the image's edge.
        return StripTile{start, end, start < 9 ? 0 : start - 8, std::min(end + 8, w)};
    };
    if (tilingEnabled != 0 && split < w) {
        if (split >= 1)
            layout.push_back({0, split, 0, std::min(split + 8, w)});
        const int base = std::max(split, 0);
        const int length = w - base;
        // Up to three tiles after the split, each at least 64 columns wide unless the whole
        // remainder is narrower.
        const int n = length < 64 ? 1 : (length < 192 ? length / 64 : 3);
        // Each end uses the same expression as the next start, so rounding leaves neither gap nor
        // overlap; the 64-bit product cannot overflow.
        for (int k = 0; k < n; ++k)
            layout.push_back(overlapped(base + static_cast<int>(static_cast<std::int64_t>(k) * length / n),
                                        base + static_cast<int>(static_cast<std::int64_t>(k + 1) * length / n)));
    } else {
        layout.push_back({0, w, 0, w});
    }
    const auto same = [](const StripTile& a, const StripTile& b) {
        return a.start == b.start && a.end == b.end && a.overlapStart == b.overlapStart && a.overlapEnd == b.overlapEnd;
    };
    // An unchanged layout keeps its images and only their pixels are replaced.
    if (tiles.empty() || w != width || h != height || layout.size() != tiles.size() ||
        !std::equal(layout.begin(), layout.end(), tiles.begin(), same)) {
        tiles = layout;
        width = w;
        height = h;
        images.clear();
        // The images are created uncleared and rely on the uploads below for their content.
        for (const StripTile& t : tiles)
            images.emplace_back(juce::Image::ARGB, std::max(t.overlapEnd - t.overlapStart, 1), std::max(h, 1), false);
        dirty.assign(tiles.size(), 1);
    }
    for (std::size_t i = 0; i < tiles.size(); ++i)
        uploadTile(source, tiles[i].overlapStart, tiles[i].overlapEnd - tiles[i].overlapStart, h, i);
}

void TiledStrip::refreshColumns(const juce::Image& source, int x, int w, int h)
{
    const int from = std::max(x, 0), to = std::min(x + w, width);
    h = std::min(h, height);
    if (to <= from || h <= 0 || tiles.empty())
        return;
    // A column near a seam lies in two images and must go to both. In the 400-split example,
    // columns 596 to 606 go to the tiles starting at 400 and at 600.
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const int a = std::max(from, tiles[i].overlapStart), b = std::min(to, tiles[i].overlapEnd);
        if (a < b)
            uploadTile(source, a, b - a, h, i);
    }
}

namespace {

// The context's physical scale with the scaling of the owner's and its ancestors' transforms
// divided out. The root of the determinant is the mean scale, so a transform that doubles both
// axes divides by 2.
double deviceScaleOf(juce::Graphics& g, const juce::Component& owner)
{
    double f = g.getInternalContext().getPhysicalPixelScaleFactor();
    for (const juce::Component* c = &owner; c != nullptr; c = c->getParentComponent())
        if (c->isTransformed()) {
            const auto t = c->getTransform();
            f /= std::sqrt(std::abs(static_cast<double>(t.mat00) * t.mat11 - static_cast<double>(t.mat01) * t.mat10));
        }
    return f;
}

void countUpload(TiledStrip::UploadStats* stats, const juce::Image& img)
{
    if (stats == nullptr)
        return;
    ++stats->uploads;
    stats->uploadBytes += static_cast<double>(img.getWidth()) * 4.0 * img.getHeight();
}

}  // namespace

// Draws the strip stretched over dest in one of three ways: a lone tile directly, several tiles
// clipped side by side at whole device scales, or one stitched image at other scales. A tile's
// flag is cleared once its upload has been counted.
void TiledStrip::drawTo(juce::Graphics& g, const juce::Component& owner, juce::Rectangle<float> dest)
{
    if (tiles.empty())
        return;
    const bool clipEmpty = g.getClipBounds().isEmpty();
    if (tiles.size() == 1) {
        const juce::Image& img = images.front();
        if (!clipEmpty)
            g.drawImageTransformed(img, juce::AffineTransform::scale(dest.getWidth() / static_cast<float>(img.getWidth()),
                                                                     dest.getHeight() / static_cast<float>(img.getHeight()))
                                            .translated(dest.getX(), dest.getY()));
        if (dirty.front() != 0) {
            dirty.front() = 0;
            countUpload(stats, img);
        }
        return;
    }
    const double f = deviceScaleOf(g, owner);
    const double scale = static_cast<double>(dest.getWidth()) / width;
    const double yScale = static_cast<double>(dest.getHeight()) / height;
    // Scales such as 1, 2 or 3 pass; 1.5 goes to the composite path.
    if (f >= 0.5 && std::abs(f - std::round(f)) <= 1e-6) {
        // Boundaries fall on whole device pixels, so neighbouring tiles meet exactly.
        const auto deviceX = [&](int column) {
            // Rounds in device pixels, and the caller divides back. At f = 2, scale 1 and dest.x
            // 0.3, column 10 lands on 20.6, becomes 21 and returns as 10.5.
            return static_cast<double>(std::llround((column * scale + dest.getX()) * f));
        };
        const auto clipBounds = g.getClipBounds();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            // The outer tiles are unbounded, so rounding cannot shave the strip's ends. The limits
            // to the clip below bring these huge values into range before they are cast to int.
            const double left = i == 0 ? -1e18 : deviceX(tiles[i].start) / f;
            const double right = i + 1 == tiles.size() ? 1e18 : deviceX(tiles[i].end) / f;
            // A skipped tile keeps its dirty flag and is counted when it first comes into view.
            if (right <= clipBounds.getX() || left >= clipBounds.getRight())
                continue;
            juce::Graphics::ScopedSaveState save(g);
            const double l = std::max(left, static_cast<double>(clipBounds.getX()) - 1.0);
            const double r = std::min(right, static_cast<double>(clipBounds.getRight()) + 1.0);
            const double top = clipBounds.getY() - 1.0, bottom = clipBounds.getBottom() + 1.0;
            const auto whole = [](double v) { return std::abs(v - std::round(v)) <= 1e-9; };
            // Whole logical edges can use an integer rectangle; others, such as 10.5 at scale 2,
            // need a path to keep the fraction.
            if (whole(l) && whole(r)) {
                g.reduceClipRegion(juce::Rectangle<int>(static_cast<int>(std::round(l)), static_cast<int>(top),
                                                        static_cast<int>(std::round(r - l)), static_cast<int>(bottom - top)));
            } else {
                juce::Path p;
                p.addRectangle(static_cast<float>(l), static_cast<float>(top), static_cast<float>(r - l),
                               static_cast<float>(bottom - top));
                g.reduceClipRegion(p);
            }
            if (!g.getClipBounds().isEmpty())
                g.drawImageTransformed(images[i], juce::AffineTransform::scale(static_cast<float>(scale), static_cast<float>(yScale))
                                                      .translated(static_cast<float>(tiles[i].overlapStart * scale + dest.getX()),
                                                                  dest.getY()));
            if (dirty[i] != 0) {
                dirty[i] = 0;
                countUpload(stats, images[i]);
            }
        }
        return;
    }
    if (!composite.isValid() || composite.getWidth() != width || composite.getHeight() != height) {
        composite = juce::Image(juce::Image::ARGB, width, std::max(height, 1), true);
        compositeVersion = -1;
    }
    // Stitches the tiles again only after an upload has changed them, taking just their own
    // columns without the overlaps.
    if (compositeVersion != contentVersion) {
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const StripTile& t = tiles[i];
            const juce::Image::BitmapData from(images[i], t.start - t.overlapStart, 0, t.end - t.start, height);
            juce::Image::BitmapData to(composite, t.start, 0, t.end - t.start, height, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < height; ++y)
                std::memcpy(to.getLinePointer(y), from.getLinePointer(y), static_cast<std::size_t>(t.end - t.start) * 4);
            dirty[i] = 0;
        }
        compositeVersion = contentVersion;
        countUpload(stats, composite);
    }
    if (!clipEmpty)
        g.drawImageTransformed(composite, juce::AffineTransform::scale(static_cast<float>(scale), static_cast<float>(yScale))
                                              .translated(dest.getX(), dest.getY()));
}

// --- rounded cards -------------------------------------------------------------------

CornerClipPlan planCornerClip(juce::Rectangle<int> clip, bool enabled, juce::Rectangle<float> box, float radius)
{
    CornerClipPlan plan;
    if (!enabled || !(radius > 0.0f) || clip.isEmpty())
        return plan;
    const juce::Rectangle<float> squares[4] = {
        {box.getX(), box.getY(), radius, radius},
        {box.getRight() - radius, box.getY(), radius, radius},
        {box.getX(), box.getBottom() - radius, radius, radius},
        {box.getRight() - radius, box.getBottom() - radius, radius, radius},
    };
    const auto clipF = clip.toFloat();
    if (std::none_of(std::begin(squares), std::end(squares), [&](const auto& s) { return s.intersects(clipF); }))
        return plan;
    const auto whole = [](float v) { return v == std::floor(v); };
    // Splitting into integer rectangles needs whole edges and room for both radii; otherwise mode
    // 1 clips everything by the rounded path.
    if (!whole(box.getX()) || !whole(box.getY()) || !whole(box.getWidth()) || !whole(box.getHeight()) ||
        box.getWidth() < 2.0f * radius || box.getHeight() < 2.0f * radius) {
        plan.mode = 1;
        return plan;
    }
    plan.mode = 2;
    const auto b = box.toNearestInt();
    plan.bounds = b.getIntersection(clip);
    // Rounded up so that the square covers the entire arc: a radius of 7.5 takes 8 pixels.
    const int side = static_cast<int>(std::ceil(radius));
    const juce::Rectangle<int> c[4] = {
        {b.getX(), b.getY(), side, side},
        {b.getRight() - side, b.getY(), side, side},
        {b.getX(), b.getBottom() - side, side, side},
        {b.getRight() - side, b.getBottom() - side, side, side},
    };
    for (int i = 0; i < 4; ++i) {
        plan.corners[i] = c[i].getIntersection(plan.bounds);
        plan.cornerCount += plan.corners[i].isEmpty() ? 0 : 1;
    }
    return plan;
}

// Runs body once or, in mode 2, up to five times, so it must draw the same thing on every call.
// The path must describe the box the plan was made for.
void paintThroughPlan(juce::Graphics& g, const CornerClipPlan& plan, const juce::Path& rounded,
                      const std::function<void()>& body)
{
    // No clip is added here, so body itself must stay inside the box.
    if (plan.mode == 0) {
        body();
        return;
    }
    if (plan.mode == 1) {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(rounded);
        if (!g.getClipBounds().isEmpty())
            body();
        return;
    }
    {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(plan.bounds);
        // Leaves the corner squares to the passes below; otherwise translucent paint would be laid
        // there twice.
        for (const auto& c : plan.corners)
            if (!c.isEmpty())
                g.excludeClipRegion(c);
        if (!g.getClipBounds().isEmpty())
            body();
    }
    for (const auto& c : plan.corners) {
        if (c.isEmpty())
            continue;
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(c);
        // Only these small squares pay for clipping by a path.
        g.reduceClipRegion(rounded);
        if (!g.getClipBounds().isEmpty())
            body();
    }
}

void paintAccentBox(juce::Graphics& g, juce::Rectangle<float> box, float cornerRadius)
{
    const auto& theme = Theme::get();
    g.setColour(theme.colour(accentSoft));
    g.fillRoundedRectangle(box, cornerRadius);
    // Inset by half the 1.5 stroke, so its outer side meets the box edge: a width of 100 gives
    // 98.5, plus 0.75 on each side. Boxes thinner than the stroke stop at 0 instead of going
    // negative.
    const auto inner = juce::Rectangle<float>(box.getX() + 0.75f, box.getY() + 0.75f, std::max(0.0f, box.getWidth() - 1.5f),
                                              std::max(0.0f, box.getHeight() - 1.5f));
    g.setColour(theme.colour(accent));
    g.drawRoundedRectangle(inner, cornerRadius, 1.5f);
}

}  // namespace kv6::ui::edit
