// The detail lane's paint body into software images: the tile cache's reuse and
// rebuilds, the waveform's opacity under outlines, merged retrigger windows, the
// playhead and end bar, statistics once per repaint, the replacement outlines'
// length, floor, cull, gain and drag shift, and the marker heads and halos.
#include "ui/edit/DetailLaneScene.h"

#include "ui/edit/lanes/WaveStrip.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class DetailLanePaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        lane.setBounds(0, 0, 1000, 170);
        lanescene::fill(lane);
    }
    void TearDown() override
    {
        ui::Theme::get().setThemeIndex(0);
        ui::Theme::get().setColourSafe(false);
    }
    juce::Image render(float scale = 1.0f)
    {
        juce::Image img(juce::Image::ARGB, static_cast<int>(1000 * scale), static_cast<int>(170 * scale), true,
                        juce::SoftwareImageType());
        juce::Graphics g(img);
        g.addTransform(juce::AffineTransform::scale(scale));
        lane.paint(g);
        return img;
    }
    void expectLayerMatchesDirect(std::uint8_t& enabled, const std::uint64_t& renders);
    edit::DetailLane lane;
};

TEST_F(DetailLanePaint, TheTileIsReusedWithinItsMarginAndRebuiltBeyondOrOnATheme)
{
    lane.state.setViewWindow(44100.0, 0.0);
    render();
    EXPECT_EQ(lane.tileRebuilds, 1u);
    const double spp = lane.state.samplesPerPixel();
    lane.state.setViewWindow(44100.0, 499.0 * spp);  // under half a view
    render();
    EXPECT_EQ(lane.tileRebuilds, 1u);
    lane.state.setViewWindow(44100.0, 1001.0 * spp);  // past the margin
    render();
    EXPECT_EQ(lane.tileRebuilds, 2u);
    render();
    EXPECT_EQ(lane.tileRebuilds, 2u);
    ui::Theme::get().setThemeIndex(1);
    render();
    EXPECT_EQ(lane.tileRebuilds, 3u);
    ui::Theme::get().setThemeIndex(0);
    ui::Theme::get().setColourSafe(true);
    render();
    EXPECT_EQ(lane.tileRebuilds, 4u);
    // New peaks at 16 samples a pixel or more extend the tile instead.
    ui::Theme::get().setColourSafe(false);
    render();
    auto& p = lane.state.peaks;
    p.rowA.back() = 0.9f;
    ++p.updateCounter;
    p.ring[p.updateCounter % 16] = {p.updateCounter, p.rowA.size() - 1};
    const auto rebuilds = lane.tileRebuilds;
    render();
    EXPECT_EQ(lane.tileRebuilds, rebuilds);
    EXPECT_EQ(lane.tiles.tileExtends, 0u);  // the changed peak lies right of the tile
    p.rowA[300] = 0.9f;
    ++p.updateCounter;
    p.ring[p.updateCounter % 16] = {p.updateCounter, 300};
    render();
    EXPECT_EQ(lane.tileRebuilds, rebuilds);
    EXPECT_EQ(lane.tiles.tileExtends, 1u);
    // A change log that was overrun rebuilds.
    p.updateCounter += 17;
    render();
    EXPECT_EQ(lane.tileRebuilds, rebuilds + 1);
}

TEST_F(DetailLanePaint, TheWaveformDimsUnderOutlinesAndForAnInactiveLane)
{
    const auto bg = ui::Theme::get().colour(ui::plotBg);
    lane.triggerMarks.clear();
    const auto plain = render().getPixelAt(30, 150);
    ASSERT_NE(plain, bg);
    lane.triggerMarks = {edit::DetailLane::LaneTriggerMark{}};
    lane.triggerMarks[0].frame = -10000000;  // culled: only the opacity changes
    for (const auto& [active, opacity] : std::vector<std::pair<int, float>>{{1, 0.62f}, {0, 0.217f}}) {
        lane.laneActive = static_cast<std::uint8_t>(active);
        const auto dim = render().getPixelAt(30, 150);
        const auto want = bg.interpolatedWith(plain, opacity);
        EXPECT_NEAR(dim.getRed(), want.getRed(), 2) << opacity;
        EXPECT_NEAR(dim.getGreen(), want.getGreen(), 2) << opacity;
        EXPECT_NEAR(dim.getBlue(), want.getBlue(), 2) << opacity;
    }
}

TEST_F(DetailLanePaint, OverlappingRetriggerWindowsShadeOnce)
{
    lane.triggerMarks.clear();
    lane.state.peaks.rowA.assign(lane.state.peaks.rowA.size(), 0.0f);
    ++lane.state.peaks.updateCounter;
    lane.state.setHits({});
    const double spp = lane.state.samplesPerPixel();
    lane.state.showRetrigger = true;
    lane.state.retriggerAlpha = 1.0f;
    lane.retriggerWindowMs = 10.0f;  // drawn as 20 ms: 882 samples, 4 px
    lane.state.retriggerTimes = {{1, static_cast<std::int64_t>(100 * spp)}, {1, static_cast<std::int64_t>(102 * spp)},
                                  {1, static_cast<std::int64_t>(300 * spp)}};
    const auto img = render();
    EXPECT_EQ(img.getPixelAt(101, 80), img.getPixelAt(103, 80));  // overlap not darker
    EXPECT_EQ(img.getPixelAt(101, 80), img.getPixelAt(301, 80));
    EXPECT_NE(img.getPixelAt(101, 80), img.getPixelAt(200, 80));
    EXPECT_EQ(img.getPixelAt(307, 80), img.getPixelAt(200, 80));  // 4 px wide
    EXPECT_EQ(img.getPixelAt(101, 2), img.getPixelAt(200, 2));    // starts 4 s below the top
}

TEST_F(DetailLanePaint, TheLiveSampleWinsAndTheEndBarShowsOnlyInTheLiveView)
{
    lane.triggerMarks.clear();
    const double spp = lane.state.samplesPerPixel();
    const auto good = ui::Theme::get().colour(ui::good);
    const auto isLine = [&](const juce::Image& img, int x) {
        const auto p = img.getPixelAt(x, 1);
        return std::abs(p.getGreen() - good.getGreen()) < 60 && p.getGreen() > 150 && p.getGreen() > p.getRed() + 50;
    };
    lane.state.displayed = static_cast<std::int64_t>(200.5 * spp);
    lane.state.liveEdge = static_cast<std::int64_t>(700.5 * spp);
    auto img = render();
    EXPECT_TRUE(isLine(img, 700));
    EXPECT_FALSE(isLine(img, 200));
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        lane.state.viewMode = mode;
        lane.state.displayed = -1;
        img = render();
        EXPECT_EQ(isLine(img, 999), mode == 2) << int{mode} << " " << img.getPixelAt(999, 1).toString();
        lane.state.displayed = 5;
        img = render();
        EXPECT_FALSE(isLine(img, 999)) << int{mode};
    }
}

TEST_F(DetailLanePaint, StatisticsGoOutOncePerRepaintThroughFiveCardPasses)
{
    int calls = 0;
    edit::DetailLane::OverlayPaintStats last;
    lane.onOverlayPaintStats = [&](const edit::DetailLane::OverlayPaintStats& s) {
        ++calls;
        last = s;
    };
    lane.card.box = {0.0f, 0.0f, 1000.0f, 170.0f};
    lane.card.radius = 10.0f;
    lane.card.enabled = true;
    lane.card.path.addRoundedRectangle(lane.card.box, 10.0f);
    ASSERT_EQ(edit::planCornerClip({0, 0, 1000, 170}, true, lane.card.box, 10.0f).cornerCount, 4);
    render();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.markCount, 40u);
    EXPECT_EQ(last.fetched, last.inView);  // first paint: every mark in view fetched
    render();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(last.fetched, 0u);  // kept in the cache
    // Without a hook every mark in view is unavailable.
    lane.overlayCache.clear();
    lane.replacementPeaks = nullptr;
    render();
    EXPECT_EQ(last.unavailable, last.inView);
    EXPECT_EQ(last.withPeaks, 0u);
}

TEST_F(DetailLanePaint, PaintsWhileFramesRunCountTheirTimeAndMoveTheLatencyEstimate)
{
    struct NoFrames final : edit::FrameSource {};
    double now = 100.0;
    lane.state.clock = [&] { return now; };
    auto& d = lane.state.driver;
    // Without the frame driver a pending request is dropped and nothing is counted.
    d.repaintRequestedAt = 90.0;
    render();
    EXPECT_EQ(d.repaintRequestedAt, -1.0);
    EXPECT_EQ(d.paintCount, 0u);
    EXPECT_EQ(d.latencyCount, 0u);

    d.attachment = std::make_unique<NoFrames>();
    struct Step {
        bool requested;
        double latency, estimate, jitter;
    };
    // Each paint (1 ms on the clock) moves the estimate at most 0.05 ms towards the
    // latency and the jitter at most 0.05 ms towards the latency's distance from the
    // new estimate; an equal latency leaves the estimate; a paint without a request
    // counts its time only.
    for (const Step k : {Step{true, 3.0, 1.05, 0.05}, Step{true, 1.0, 1.0, 0.0}, Step{true, 1.0, 1.0, 0.0},
                         Step{false, 0.0, 1.0, 0.0}, Step{true, 0.5, 0.95, 0.05}}) {
        SCOPED_TRACE(k.latency);
        const auto before = d.latencyCount;
        d.repaintRequestedAt = k.requested ? now - k.latency : -1.0;
        lane.state.clock = [&, first = true]() mutable {
            const double t = first ? now - 1.0 : now;
            first = false;
            return t;
        };
        render();
        EXPECT_EQ(d.repaintRequestedAt, -1.0);
        EXPECT_EQ(d.latencyCount, before + (k.requested ? 1u : 0u));
        EXPECT_NEAR(d.latencyEstimateMs, k.estimate, 1e-9);
        EXPECT_NEAR(d.latencyJitterMs, k.jitter, 1e-9);
    }
    EXPECT_EQ(d.paintCount, 5u);
    EXPECT_NEAR(d.paintMsTotal, 5.0, 1e-9);
    EXPECT_NEAR(d.paintMsMax, 1.0, 1e-9);
    EXPECT_NEAR(d.latencyMsMax, 3.0, 1e-9);
    EXPECT_NEAR(d.latencyMsTotal, 5.5, 1e-9);
    // The estimate stays within two frame periods, the jitter within one.
    d.latencyEstimateMs = 2.0 * d.framePeriodMs;
    d.latencyJitterMs = d.framePeriodMs;
    d.repaintRequestedAt = now - 500.0;
    render();
    EXPECT_EQ(d.latencyEstimateMs, 2.0 * d.framePeriodMs);
    EXPECT_EQ(d.latencyJitterMs, d.framePeriodMs);
    d.attachment.reset();
}

TEST_F(DetailLanePaint, OutlinesFollowTheReplacementsDurationGainAndDrag)
{
    lane.state.setViewWindow(1000.0, 0.0);  // one sample a pixel: tile origin 0
    lane.triggerMarks.resize(1);
    auto& mark = lane.triggerMarks[0];
    mark.frame = 600;
    mark.gain = 0.5f;
    lane.replacementPeaks = [](int) { return lanescene::replacement(4800, 48000); };
    render();
    ASSERT_EQ(lane.overlayCache.size(), 1u);
    const auto& e = lane.overlayCache[0];
    EXPECT_EQ(e.firstColumn, 600);
    // 4800 frames at 48 kHz span 4410 session samples, cut at the tile's 2000 columns.
    EXPECT_EQ(e.stepHigh.size(), std::size_t{2000 - 600 + 1});
    lane.state.setViewWindow(20000.0, 0.0);  // 20 samples a pixel: the full length fits
    render();
    EXPECT_EQ(lane.overlayCache[0].stepHigh.size(), std::size_t{(600 + 4410 + 19) / 20 - 600 / 20 + 1});
    const auto positive = lane.overlayCache[0].stepHigh;
    mark.gain = -0.5f;
    render();
    EXPECT_EQ(lane.overlayCache[0].stepHigh, positive);
    // Silence draws as a 1 px floor.
    lane.overlayCache.clear();
    lane.replacementPeaks = [](int) {
        auto p = std::make_shared<edit::EditBackend::ReplacementPeaks>();
        p->framePeaks.assign(4800, 0.0f);
        p->binPeaks.assign(300, 0.0f);
        p->sampleRate = 44100;
        return std::shared_ptr<const edit::EditBackend::ReplacementPeaks>(p);
    };
    render();
    for (const float h : lane.overlayCache[0].stepHigh)
        ASSERT_EQ(h, 1.0f);
    // The drag preview of the mark's hit moves the outline; a stale press index does not.
    lane.state.setHits({edit::LaneHit{{1, 600}, 600, 0.5f}});
    mark.key = {1, 600};
    mark.keyValid = 1;
    lane.state.previewActive = true;
    lane.state.pressedHit = 0;
    lane.previewX = 100.0;  // sample 2000
    render();
    EXPECT_EQ(lane.overlayCache[0].frame, 2000);
    lane.state.pressedHit = 5;
    render();
    EXPECT_EQ(lane.overlayCache[0].frame, 600);
    mark.keyValid = 0;
    lane.state.pressedHit = 0;
    render();
    EXPECT_EQ(lane.overlayCache[0].frame, 600);
    // A mark starting more than 3 s before the tile is culled.
    lane.state.previewActive = false;
    lane.state.setViewWindow(20000.0, 400000.0);
    std::uint64_t inView = 99;
    lane.onOverlayPaintStats = [&](const edit::DetailLane::OverlayPaintStats& s) { inView = s.inView; };
    mark.frame = 400000 - 10000 - 3 * 44100 - 1;
    render();
    EXPECT_EQ(inView, 0u);
}

// The extent of pixels near a colour in a box.
juce::Rectangle<int> extentOf(const juce::Image& img, juce::Colour c, juce::Rectangle<int> box)
{
    int l = 1 << 30, r = -1, t = 1 << 30, b = -1;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x) {
            const auto p = img.getPixelAt(x, y);
            if (p.getAlpha() > 100 && std::abs(p.getRed() - c.getRed()) < 12 && std::abs(p.getGreen() - c.getGreen()) < 12 &&
                std::abs(p.getBlue() - c.getBlue()) < 12) {
                l = std::min(l, x);
                r = std::max(r, x);
                t = std::min(t, y);
                b = std::max(b, y);
            }
        }
    return r < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(l, t, r - l + 1, b - t + 1);
}

// The largest channel difference between two pictures.
int largestDifference(const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            worst = std::max({worst, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha())});
        }
    return worst;
}

// A layer's pictures at scales 1, 2 and 1.5 against drawing without it: whole scales
// composite the layer, drawn once each (the blend's rounding only); 1.5 draws directly.
void DetailLanePaint::expectLayerMatchesDirect(std::uint8_t& enabled, const std::uint64_t& renders)
{
    for (const float scale : {1.0f, 2.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        enabled = 0;
        const auto direct = render(scale);
        enabled = 1;
        const auto before = renders;
        const auto layered = render(scale);
        EXPECT_EQ(renders, before + (scale == 1.5f ? 0u : 1u));
        EXPECT_LE(largestDifference(direct, layered), 2);
    }
}

TEST_F(DetailLanePaint, TheOutlineLayerMatchesDirectFillsAndIsRefilledOnlyWhenAnOutlineOrTheViewChanges)
{
    // Overlapping outlines: 40 marks 0.3 s long, one every 125 ms.
    ASSERT_EQ(lane.triggerMarks.size(), 40u);
    expectLayerMatchesDirect(lane.overlayLayerEnabled, lane.overlayLayerRenders);
    // A moving playhead and new markers reuse the layer, through all card passes.
    render();
    const auto settled = lane.overlayLayerRenders;
    for (int step = 0; step < 3; ++step) {
        lane.state.displayed = 1000 + step * 300;
        lane.state.markerLayoutValid = false;
        render();
    }
    EXPECT_EQ(lane.overlayLayerRenders, settled);
    // A scroll, a changed gain and a dropped mark refill it.
    const double spp = lane.state.samplesPerPixel();
    lane.state.setViewWindow(lane.state.visibleSamples, 10.0 * spp);
    render();
    EXPECT_EQ(lane.overlayLayerRenders, settled + 1);
    lane.triggerMarks[39].gain = 0.25f;
    render();
    EXPECT_EQ(lane.overlayLayerRenders, settled + 2);
    lane.overlayLayerEnabled = 0;
    const auto direct = render();
    lane.overlayLayerEnabled = 1;
    lane.triggerMarks.pop_back();
    const auto dropped = render();
    EXPECT_EQ(lane.overlayLayerRenders, settled + 3);
    EXPECT_GT(largestDifference(direct, dropped), 2);
}

TEST_F(DetailLanePaint, TheMarkerLayerMatchesDirectDrawingAndIsRedrawnOnlyWhenTheMarkersChange)
{
    const auto h = lane.state.hits[3];
    lane.state.selection = h.key;
    lane.state.markerLayoutValid = false;
    expectLayerMatchesDirect(lane.markerLayerEnabled, lane.markerLayerRenders);
    // A moving playhead reuses the layer; a drag preview, a theme or a new marker list
    // redraw it.
    render();
    const auto settled = lane.markerLayerRenders;
    for (int step = 0; step < 5; ++step) {
        lane.state.displayed = 1000 + step * 300;
        render();
    }
    EXPECT_EQ(lane.markerLayerRenders, settled);
    lane.state.pressedHit = 3;
    lane.previewHit = 3;
    lane.previewX = 500.0;
    lane.previewVelocity = 0.5f;
    lane.state.previewActive = true;
    render();
    EXPECT_EQ(lane.markerLayerRenders, settled + 1);
    lane.previewX = 510.0;
    render();
    EXPECT_EQ(lane.markerLayerRenders, settled + 2);
    lane.state.previewActive = false;
    ui::Theme::get().setThemeIndex(1);
    render();
    EXPECT_EQ(lane.markerLayerRenders, settled + 3);
    lane.state.markerLayoutValid = false;
    render();
    EXPECT_EQ(lane.markerLayerRenders, settled + 4);
}

TEST_F(DetailLanePaint, MarkerHeadsHalosAndGlyphs)
{
    const auto& theme = ui::Theme::get();
    const auto laneColour = theme.colour(ui::laneSnare);
    const auto draw = [&](float velocity, std::uint8_t flag, std::uint8_t selected) {
        juce::Image img(juce::Image::ARGB, 100, 170, true, juce::SoftwareImageType());
        juce::Graphics g(img);
        edit::logic::LaneMarker m;
        m.x = 50.0;
        m.velocity = velocity;
        m.markerFlag = flag;
        m.selected = selected;
        lane.velocityDisplayGain = 1.0f;
        lane.velocityDisplayCurve = 1.0f;
        lane.paintHitMarker(g, m, laneColour.getARGB(), 4.0, 1.0, 170.0f, 0.65f);
        return img;
    };
    // At sx 4 a quiet head is 24 px wide, a loud one 33.6.
    const auto quiet = extentOf(draw(0.31f, 0, 0), laneColour.withAlpha(1.0f), {0, 0, 100, 170});
    const auto loud = extentOf(draw(0.32f, 0, 0), laneColour.withAlpha(1.0f), {0, 0, 100, 170});
    EXPECT_NEAR(quiet.getWidth(), 20, 4);
    EXPECT_NEAR(loud.getWidth(), 30, 4);
    EXPECT_GT(loud.getHeight(), quiet.getHeight());
    const auto halo = theme.colour(ui::textBright);
    EXPECT_FALSE(extentOf(draw(0.5f, 0, 1), halo, {0, 0, 100, 170}).isEmpty());
    EXPECT_TRUE(extentOf(draw(0.5f, 1, 1), halo, {0, 0, 100, 170}).isEmpty());  // an X head: no halo
    // The red X is the user's removal only: a candidate the retrigger dropped is a stem in
    // the lane's colour, so an unedited take shows no "removed" mark.
    const auto bad = theme.colour(ui::bad).withAlpha(1.0f);
    EXPECT_FALSE(extentOf(draw(0.5f, 1, 0), bad, {0, 0, 100, 170}).isEmpty());
    const auto stemOnly = draw(0.5f, edit::logic::kSuppressedMarker, 0);
    EXPECT_TRUE(extentOf(stemOnly, bad, {0, 0, 100, 170}).isEmpty());
    EXPECT_GT(stemOnly.getPixelAt(50, 160).getAlpha(), 0) << "its stem is drawn";
    ui::Theme::get().setColourSafe(true);
    const auto safeLane = ui::Theme::get().colour(ui::laneSnare);
    const auto withGlyph = [&](std::uint8_t mode, std::uint8_t flag) {
        lane.state.viewMode = mode;
        juce::Image img(juce::Image::ARGB, 100, 170, true, juce::SoftwareImageType());
        juce::Graphics g(img);
        edit::logic::LaneMarker m;
        m.x = 30.0;
        m.velocity = 0.5f;
        m.markerFlag = flag;
        lane.paintHitMarker(g, m, safeLane.getARGB(), 1.0, 1.0, 170.0f, 0.65f);
        // The glyph sits right of the head: x = 30 + 4.2 + 4 +- 3.
        return !extentOf(img, safeLane, {36, 0, 10, 170}).isEmpty();
    };
    EXPECT_TRUE(withGlyph(0, 0));
    EXPECT_FALSE(withGlyph(1, 0));
    EXPECT_FALSE(withGlyph(2, 0));
    EXPECT_FALSE(withGlyph(0, 1));
}

TEST_F(DetailLanePaint, BadGeometryPaintsWithoutFault)
{
    for (const double span : {0.0, -1.0, 1e18, static_cast<double>(std::numeric_limits<float>::quiet_NaN())})
        for (const int w : {1, 2, 1000}) {
            lane.setBounds(0, 0, w, 170);
            lane.state.setViewWindow(span, 0.0);
            juce::Image img(juce::Image::ARGB, w, 170, true, juce::SoftwareImageType());
            juce::Graphics g(img);
            g.addTransform(juce::AffineTransform::scale(1.25f));
            lane.paint(g);
        }
    lane.state.lane = 6;
    std::vector<edit::LaneHit> many(100000);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = {{5, static_cast<std::int64_t>(i * 4)}, static_cast<std::int64_t>(i * 4), 0.5f};
    lane.state.setHits(many);
    lane.setBounds(0, 0, 1000, 170);
    render(2.0f);
    SUCCEED();
}

}  // namespace
}  // namespace kv6::test
