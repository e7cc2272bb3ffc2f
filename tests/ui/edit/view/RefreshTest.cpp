// The page's refresh walk: the light path during playback, the edit lock, view mode 2,
// the threshold lines, the hit bar's window and restore button, the velocity map and
// envelope values, the detail lane's selection and the seek hold, the retrigger-suppressed
// markers, and a refresh that throws.
#include "PageFixture.h"

#include "runtime/DiagLog.h"

#include <cmath>
#include <stdexcept>

namespace kv6::test {
namespace {

class RefreshTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        fake.loadKit(1, "Maple Snare", {"Center", "Rim"});
        fake.laneFrameData[1] = frames(2000);
        for (int i = 0; i < 40; ++i)
            detected(1, 10000 + i * 12000, 0.3f + 0.01f * static_cast<float>(i));
        viewMode(1);
    }
};

TEST_F(RefreshTest, PollDuringPlaybackTakesTheLightPath)
{
    fake.playing = true;
    fake.playhead = 24000;
    refresh();
    const auto light = page->lightRefreshes, full = page->fullRefreshes;
    recordRepaints();

    // The poll saw new peaks and a new playhead: only the lane repaints what moved.
    for (int i = 0; i < 8; ++i)
        fake.laneFrameData[1].push_back(frames(1, 0.8f).front());
    ++fake.contentRev;
    fake.playhead = 30000;
    page->dataProgress = true;
    refresh();
    page->dataProgress = false;
    EXPECT_EQ(page->lightRefreshes, light + 1);
    EXPECT_EQ(page->fullRefreshes, full);
    EXPECT_FALSE(laneRepaints.areas.empty());
    for (const juce::Component* c : std::initializer_list<const juce::Component*>{
             page->zemCard.get(), page->stackPanel.get(), page->layersPanel.get(), &page->envelopePanel,
             &page->velocityMap, page.get(), &page->hitBar})
        EXPECT_FALSE(wasRepainted(*c)) << c->getName();

    // A new hit during playback: the dots are handed over and repainted, nothing else.
    detected(1, 500000, 0.9f);
    page->dataProgress = true;
    refresh();
    page->dataProgress = false;
    EXPECT_EQ(page->lightRefreshes, light + 2);
    EXPECT_TRUE(wasRepainted(page->velocityMap));
    EXPECT_FALSE(wasRepainted(*page->zemCard));
    EXPECT_EQ(page->velocityMap.markers.size(), 41u);

    // A user's change (no data progress) always takes the full path.
    repainted.clear();
    model().selectHit(edit::HitKey{1, 10000});
    EXPECT_EQ(page->lightRefreshes, light + 2);
    EXPECT_EQ(page->fullRefreshes, full + 1);
    EXPECT_TRUE(wasRepainted(*page));

    // Stopped transport: full again, even with data progress.
    fake.playing = false;
    page->dataProgress = true;
    refresh();
    EXPECT_EQ(page->fullRefreshes, full + 2);
}

TEST_F(RefreshTest, EditLockHidesTheHitBarAndClearsTheSelection)
{
    bool locked = false;
    model().isEditLocked = [&locked] { return locked; };
    model().selectHit(edit::HitKey{1, 10000});
    model().rangeSelection = {edit::HitKey{1, 22000}};
    page->similarScan = std::make_unique<edit::SimilarScanJob>(page->model, edit::HitKey{}, nullptr);
    page->similarScanProgress = std::make_unique<edit::SimilarProgressBox>();
    ASSERT_TRUE(model().selection.has_value());
    locked = true;
    refresh();
    for (auto* b : page->hitBar.buttons())
        EXPECT_FALSE(b->isVisible()) << b->getName();
    EXPECT_FALSE(page->waveLegend.isVisible());
    EXPECT_FALSE(model().selection.has_value());
    EXPECT_TRUE(model().rangeSelection.empty());
    EXPECT_EQ(page->similarScan, nullptr);
    EXPECT_EQ(page->similarScanProgress, nullptr);
    EXPECT_FALSE(lane().hitsInteractive);
    EXPECT_TRUE(page->samplePane->editLock);
    EXPECT_FALSE(page->samplePane->content.isVisible());

    locked = false;
    refresh();
    for (auto* b : page->hitBar.buttons())
        EXPECT_TRUE(b->isVisible()) << b->getName();
    EXPECT_TRUE(page->waveLegend.isVisible());
    EXPECT_TRUE(lane().hitsInteractive);
    EXPECT_FALSE(model().selection.has_value());  // not given back
}

TEST_F(RefreshTest, LiveViewTurnsTheEditControlsOff)
{
    model().selectHit(edit::HitKey{1, 10000});
    EXPECT_EQ(edit::transparencyOf(page->hitBar.retriggerSlider), 0);
    viewMode(2);
    auto& bar = page->hitBar;
    for (juce::Component* b : std::initializer_list<juce::Component*>{&bar.previousHit, &bar.nextHit, &bar.removeHit,
                                                                      &bar.addHit, &bar.removeSimilar, &bar.keepSimilar,
                                                                      &bar.resetButton, &bar.retriggerSlider}) {
        EXPECT_EQ(edit::transparencyOf(*b), 115) << b->getName();
        bool self = true, children = true;
        b->getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self) << b->getName();
    }
    EXPECT_EQ(edit::transparencyOf(page->thresholdOverlay.lineB), 115);
    EXPECT_EQ(edit::transparencyOf(page->thresholdOverlay.lineA), 0);
    EXPECT_TRUE(page->thresholdOverlay.caption.isEmpty());
    EXPECT_TRUE(lane().hits.empty());
    EXPECT_EQ(lane().pressedHit, -1);
    bool self = true, children = true;
    bar.retriggerHotspot.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);

    viewMode(1);
    EXPECT_EQ(edit::transparencyOf(page->thresholdOverlay.lineB), 0);
    EXPECT_EQ(edit::transparencyOf(bar.retriggerSlider), 0);
    EXPECT_EQ(lane().hits.size(), 40u);
}

TEST_F(RefreshTest, ThresholdLinesFollowTheViewMode)
{
    auto& o = page->thresholdOverlay;
    EXPECT_DOUBLE_EQ(o.lineA.slider.getDoubleClickReturnValue(), -14.520169883042035);
    // Outside kit view the gains come from the analysed map's detection values.
    EXPECT_FLOAT_EQ(o.gainA, fake.banks[0].detection.mapThreshold);
    model().selectLane(2);
    viewMode(0);
    EXPECT_EQ(o.caption, "HI-HAT");
    EXPECT_EQ(o.lineA.laneName, "HI-HAT");
    EXPECT_DOUBLE_EQ(o.lineA.slider.getDoubleClickReturnValue(), -96.0);
    // The initial engine fields (-96, 100): both gains 0.
    EXPECT_EQ(o.gainA, 0.0f);
    EXPECT_EQ(o.gainB, 0.0f);

    struct Case {
        float threshold, detail, gainA, gainB;
    };
    for (const Case c : {Case{-6.0f, 25.0f, std::pow(10.0f, -0.3f), 0.75f}, Case{3.0f, -10.0f, 1.0f, 1.0f},
                         Case{-95.9f, 99.9f, std::pow(10.0f, -95.9f / 20.0f), 0.001f}, Case{-96.0f, 100.0f, 0.0f, 0.0f},
                         Case{NAN, NAN, 0.0f, 0.0f}}) {
        model().laneEngine[2].kitThreshold = c.threshold;
        model().laneEngine[2].kitDetail = c.detail;
        refresh();
        EXPECT_FLOAT_EQ(o.gainA, c.gainA) << c.threshold;
        EXPECT_NEAR(o.gainB, c.gainB, 1e-6f) << c.detail;
        EXPECT_TRUE(std::isfinite(o.lineA.slider.getValue()));
    }
    // The lock bit of lane 2 in kit view is bit 4 of the view flags.
    model().readViewFlags = [] { return static_cast<std::uint8_t>(1u << 4); };
    refresh();
    EXPECT_TRUE(o.lockedA);
    model().selectLane(5);
    refresh();
    EXPECT_FALSE(o.lockedA);
    EXPECT_EQ(o.caption, "CRASH");
    model().readViewFlags = [] { return static_cast<std::uint8_t>(1u << 7); };
    refresh();
    EXPECT_TRUE(o.lockedA);
}

TEST_F(RefreshTest, RetriggerWindowAndRestoreCount)
{
    struct Case {
        float stored;
        double shown;
    };
    for (const Case c : {Case{500.0f, 400.0}, Case{400.0f, 400.0}, Case{-3.0f, 0.0}, Case{42.0f, 42.0}, Case{NAN, 0.0}}) {
        fake.banks[0].detection.retriggerMs = c.stored;
        refresh();
        EXPECT_EQ(page->hitBar.retriggerSlider.getValue(), c.shown) << c.stored;
    }
    auto& reset = page->hitBar.resetButton;
    EXPECT_EQ(page->hitBar.restoreCount, 0);
    EXPECT_EQ(edit::transparencyOf(reset), 115);
    for (std::uint8_t kind = 0; kind <= 6; ++kind)
        event(kind, 1, 10000 + kind);
    event(0, 2, 10000);  // another lane
    refresh();
    EXPECT_EQ(page->hitBar.restoreCount, 4);  // kinds 0, 2, 3 and 6 of the selected lane
    EXPECT_EQ(edit::transparencyOf(reset), 0);
    EXPECT_TRUE(reset.getTooltip().endsWith(" (4)"));
}

TEST_F(RefreshTest, VelocityMapAndEnvelopeValues)
{
    auto& map = page->velocityMap;
    auto& lane1 = model().panels.lanes[1];
    struct Range {
        std::uint8_t lo, hi;
        int low, high;
    };
    for (const Range r : {Range{10, 3, 0, 4}, Range{200, 200, 123, 127}, Range{60, 62, 58, 62}, Range{0, 4, 0, 4},
                          Range{0, 5, 0, 5}, Range{127, 127, 123, 127}}) {
        lane1.dynLo = r.lo;
        lane1.dynHi = r.hi;
        lane1.dynInputLo = r.lo;
        lane1.dynInputHi = r.hi;
        refresh();
        EXPECT_EQ(map.rangeLow, r.low) << int(r.lo) << " " << int(r.hi);
        EXPECT_EQ(map.rangeHigh, r.high) << int(r.lo) << " " << int(r.hi);
        EXPECT_EQ(map.spreadLow, r.low);
        EXPECT_EQ(map.spreadHigh, r.high);
    }
    struct Spread {
        float stored;
        double shown;
    };
    for (const Spread s : {Spread{NAN, 1.0}, Spread{0.1f, 0.25}, Spread{10.0f, 4.0}, Spread{0.25f, 0.25},
                           Spread{4.0f, 4.0}, Spread{2.0f, 2.0}}) {
        lane1.layers[0].velocityCurve = s.stored;
        refresh();
        EXPECT_DOUBLE_EQ(map.curve, s.shown) << s.stored;
        EXPECT_DOUBLE_EQ(map.bandCurve, s.shown);
    }
    auto& env = page->envelopePanel;
    struct Env {
        float start, b, c;
        bool set;
        double e2, e3, e4;
    };
    for (const Env e : {Env{-1.0f, 10.0f, 10.0f, false, 0.0, 0.0, 1.0}, Env{5000.0f, -5.0f, 0.5f, true, 1000.0, 0.0, 1.0},
                        Env{20.0f, 20000.0f, 30000.0f, true, 20.0, 10000.0, 10000.0},
                        Env{NAN, 1.0f, 1.0f, false, 0.0, 0.0, 1.0}}) {
        lane1.layers[0].curveA = e.start;
        lane1.layers[0].curveB = e.b;
        lane1.layers[0].curveC = e.c;
        refresh();
        EXPECT_EQ(env.envelopeSet, e.set) << e.start;
        EXPECT_DOUBLE_EQ(env.attackMs, e.e2) << e.start;
        EXPECT_DOUBLE_EQ(env.holdMs, e.e3) << e.start;
        EXPECT_DOUBLE_EQ(env.releaseMs, e.e4) << e.start;
    }
    // The link flag makes every channel show channel 0's values.
    lane1.laneOption = 1;
    lane1.layers[0].curveA = 30.0f;
    lane1.layers[2].curveA = 70.0f;
    model().selectedChannel = 2;
    refresh();
    EXPECT_DOUBLE_EQ(env.attackMs, 30.0);
    // The curve and its peak from the layer's waveform; groups sorted by level.
    fake.waveforms[{1, -1}] = {{0.2f, NAN, 0.9f, 0.4f}, 12.0};
    fake.levels[{1, -1}] = {{3, 0.5f}, {1, 0.5f}, {2, 0.1f}};
    refresh();
    EXPECT_DOUBLE_EQ(env.peakLevel, 0.9f);
    EXPECT_DOUBLE_EQ(env.sampleLength, 12.0);
    const std::vector<edit::VelocityMap::GroupLevel> sorted{{2, 0.1f}, {1, 0.5f}, {3, 0.5f}};
    EXPECT_EQ(map.groupLevels, sorted);
    // A selected stack slot shows its own kit; one that gives no waveform (a parked set's
    // slot that is not what plays) shows the lane's kit, not "NO ZEM LOADED".
    fake.stacks[1] = {{.slot = 4, .name = "Layer", .key = 9}};
    refresh();
    ASSERT_EQ(model().selectedSlot, 4);
    EXPECT_EQ(env.levels.size(), 4u);
    EXPECT_DOUBLE_EQ(env.sampleLength, 12.0);
    fake.waveforms[{1, 4}] = {{0.3f, 0.6f}, 2.0};
    refresh();
    EXPECT_DOUBLE_EQ(env.sampleLength, 2.0);
    // A lane with no kit at all still has no levels.
    fake.waveforms.clear();
    refresh();
    EXPECT_TRUE(env.levels.empty());
    fake.stacks[1].clear();
}

TEST_F(RefreshTest, DetailLaneKeepsOrLosesItsSelection)
{
    refresh();
    ASSERT_EQ(lane().hits.size(), 40u);
    lane().pressedHit = 3;
    lane().selectionAnchor = 7;
    // Only the hit's level changed: still selected.
    fake.banks[0].hits[1].hits[3].level = 0.9f;
    ++fake.serial;
    refresh();
    EXPECT_EQ(lane().pressedHit, 3);
    EXPECT_EQ(lane().selectionAnchor, 7);
    // A hit added before it: selected at its new index.
    detected(1, 5000);
    refresh();
    EXPECT_EQ(lane().pressedHit, 4);
    // Its velocity changed: the selection is lost.
    fake.banks[0].hits[1].hits[4].velocity = 0.99f;
    ++fake.serial;
    refresh();
    EXPECT_EQ(lane().pressedHit, -1);
    EXPECT_EQ(lane().selectionAnchor, 0);
    // Two hits at one start keep their list order in the draw order.
    std::vector<std::int32_t> order;
    for (const auto& d : lane().drawOrder)
        order.push_back(d.index);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // The model's selection reaches the lane.
    model().selectHit(edit::HitKey{1, 22000});
    ASSERT_TRUE(lane().selection.has_value());
    EXPECT_EQ(lane().selection->frame, 22000);
}

TEST_F(RefreshTest, SeekHoldKeepsThePlayheadUntilTheSessionArrives)
{
    fake.playhead = 1000;
    page->seekHeldSample = 96000;
    page->seekHoldDeadline = juce::Time::getMillisecondCounter() + 60000;
    refresh();
    EXPECT_EQ(lane().lastReported, 96000);
    EXPECT_NE(page->seekHoldDeadline, 0u);
    // Within a quarter second (48000 / 4 samples) of the held sample: the hold ends.
    fake.playhead = 96000 + 12000;
    refresh();
    EXPECT_EQ(page->seekHoldDeadline, 0u);
    EXPECT_EQ(lane().lastReported, 108000);
    // One sample further away it would have held.
    page->seekHoldDeadline = juce::Time::getMillisecondCounter() + 60000;
    fake.playhead = 96000 + 12001;
    refresh();
    EXPECT_EQ(lane().lastReported, 96000);
    // A deadline that has passed ends it too.
    page->seekHoldDeadline = juce::Time::getMillisecondCounter() - 10;
    refresh();
    EXPECT_EQ(page->seekHoldDeadline, 0u);
    EXPECT_EQ(lane().lastReported, 108001);
    // The seek hook makes the lane clickable, outside view mode 2.
    page->seekHook = [](long long) {};
    refresh();
    EXPECT_TRUE(lane().auditionOnClick);
    viewMode(2);
    EXPECT_FALSE(lane().auditionOnClick);
}

TEST_F(RefreshTest, TriggerMarksKeepTheirOutlinesWhileTheirSampleStays)
{
    model().showReplacementRows = true;
    edit::TriggerMark t;
    t.offset = 1000;
    t.sampleNumber = 3;
    t.shift = -12.5f;
    t.gain = 0.7f;
    t.lane = 1;
    t.key = 990;
    t.keyValid = true;
    fake.triggers[1] = {t, t};
    fake.triggers[1][1].sampleNumber = 4;
    refresh();
    auto& marks = page->detailLane.triggerMarks;
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].frame, 1000);
    EXPECT_EQ(marks[0].offset, -12.5f);
    EXPECT_EQ(marks[0].sampleNumber, 3);
    EXPECT_EQ(marks[0].key, (edit::HitKey{1, 990}));
    EXPECT_EQ(marks[0].keyValid, 1);
    EXPECT_EQ(page->detailLane.overlayRate, 48000);
    ASSERT_EQ(page->detailLane.overlayCache.size(), 2u);
    auto peaks = std::make_shared<const edit::EditBackend::ReplacementPeaks>();
    page->detailLane.overlayCache[0].peaks = peaks;
    page->detailLane.overlayCache[1].peaks = peaks;
    // Mark 0 keeps its sample and its outline; mark 1 plays another sample now.
    fake.triggers[1][1].sampleNumber = 5;
    ++fake.engineSerial;
    refresh();
    EXPECT_EQ(page->detailLane.overlayCache[0].peaks, peaks);
    EXPECT_EQ(page->detailLane.overlayCache[1].peaks, nullptr);
    // An unchanged key fetches nothing again.
    const auto reads = fake.writes("laneTriggers").size();
    refresh();
    EXPECT_EQ(fake.writes("laneTriggers").size(), reads);
    // View mode 2 shows no outlines.
    viewMode(2);
    EXPECT_TRUE(page->detailLane.triggerMarks.empty());
}

// The hits the retrigger window suppresses reach the lane as X-headed markers at their
// frames, on the first and the last lane, and only in view mode 1.
TEST_F(RefreshTest, RetriggerSuppressedHitsAreMarkedAtTheirFrames)
{
    fake.banks[0].length = 48000 * 10;
    // Each lane its own frames, so the last lane cannot show the first one's.
    fake.retriggered[0] = {{30000, 0.25f}, {90000, 0.8f}};
    fake.retriggered[5] = {{31000, 0.25f}, {150000, 0.8f}};
    for (const int l : {0, 5}) {
        SCOPED_TRACE(l);
        const auto& want = fake.retriggered[static_cast<std::size_t>(l)];
        model().selectLane(l);
        refresh();
        ASSERT_EQ(lane().lane, l);
        ASSERT_EQ(lane().suppressedHits.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(lane().suppressedHits[i], (edit::OverlayHit{want[i].frame, want[i].velocity, 0}));
        const auto layout = lane().markerLayout();
        ASSERT_EQ(layout.suppressedMarkers.size(), 2u);
        const double spp = lane().samplesPerPixel();
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& m = layout.suppressedMarkers[i];
            EXPECT_DOUBLE_EQ(m.x, (static_cast<double>(lane().suppressedHits[i].time) - lane().viewStart) / spp);
            EXPECT_EQ(m.markerFlag, edit::logic::kSuppressedMarker);
            EXPECT_EQ(m.hitIndex, 0);
            EXPECT_EQ(m.selected, 0);
            EXPECT_EQ(m.velocity, lane().suppressedHits[i].value);
        }
        EXPECT_EQ(layout.suppressedMarkers[0].quiet, 1);
        EXPECT_EQ(layout.suppressedMarkers[1].quiet, 0);
    }
    for (const int mode : {0, 2}) {
        viewMode(mode);
        EXPECT_TRUE(lane().suppressedHits.empty()) << mode;
        EXPECT_TRUE(lane().markerLayout().suppressedMarkers.empty()) << mode;
    }
}

// A backend that fails when asked for the trigger marks, as an allocation would.
class ThrowingBackend : public FakeEditBackend {
public:
    bool fail = false;
    std::vector<edit::TriggerMark> laneTriggers(std::uint8_t lane) override
    {
        if (fail)
            throw std::runtime_error("rows unavailable");
        return FakeEditBackend::laneTriggers(lane);
    }
};

// Attaching a backend the page owns: the model's change callbacks fire for both
// switches (away from the old backend, to the new one), and the page refreshes once,
// over the new backend, on the full path; the backend's change hook is filled.
TEST_F(RefreshTest, AttachingABackendRefreshesOnceOverIt)
{
    auto owned = std::make_unique<SuppressingBackend>();
    owned->loadKit(1, "Birch Snare", {"Center"});
    owned->laneFrameData[1] = frames(2000);
    for (int i = 0; i < 3; ++i)
        owned->insertHit(1, 20000 + i * 30000, 0.6f, 0xffffffffu, 0, 0.25f, 0);
    SuppressingBackend* const attached = owned.get();
    int midiChanges = 0;
    model().onMidiChanged = [&] { ++midiChanges; };
    const auto changes = model().changeCounter;
    const int before = refreshes;
    const auto full = page->fullRefreshes, light = page->lightRefreshes;
    ASSERT_EQ(page->velocityMap.markers.size(), 40u);

    page->attachBackend(std::move(owned));
    EXPECT_EQ(model().backend, attached);
    EXPECT_EQ(model().changeCounter, changes + 2);
    EXPECT_EQ(midiChanges, 2);
    EXPECT_EQ(refreshes, before + 1);
    EXPECT_EQ(page->fullRefreshes, full + 1);
    EXPECT_EQ(page->lightRefreshes, light);
    EXPECT_FALSE(page->refreshing);
    EXPECT_EQ(page->velocityMap.markers.size(), 3u);
    EXPECT_TRUE(static_cast<bool>(attached->onAsyncChange));

    // Later changes refresh through the model's hook as before.
    model().notifyChanged();
    EXPECT_EQ(refreshes, before + 2);

    // None: the model falls back on its empty backend, again with one refresh.
    page->attachBackend(nullptr);
    EXPECT_EQ(model().backend, &model().emptyBackend);
    EXPECT_EQ(refreshes, before + 3);
    EXPECT_TRUE(page->velocityMap.markers.empty());
    model().onMidiChanged = nullptr;
}

TEST_F(RefreshTest, ARefreshThatThrowsDoesNotFreezeThePage)
{
    diag::testhooks::reset();
    ThrowingBackend failing;
    model().showReplacementRows = true;
    model().attachBackend(&failing);
    failing.fail = true;
    ++failing.engineSerial;
    EXPECT_THROW(refresh(), std::runtime_error);
    EXPECT_FALSE(page->refreshing);
    // Through the model's change hook the failure is caught and logged once.
    const int before = refreshes;
    ++failing.engineSerial;
    model().notifyChanged();
    ++failing.engineSerial;
    model().notifyChanged();
    EXPECT_FALSE(page->refreshing);
    int lines = 0;
    {
        auto& store = diag::logStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        for (const auto& e : store.recent)
            lines += e.text.find("edit view: refresh failed: rows unavailable") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 1);
    // Once the backend answers again, the next change refreshes the page.
    failing.fail = false;
    ++failing.engineSerial;
    model().notifyChanged();
    EXPECT_EQ(refreshes, before + 1);
    model().attachBackend(&fake);
}

}  // namespace
}  // namespace kv6::test
