/*
 * Keeps a row of channel strips and the master column in step with the view's model, and scales
 * them to fit the viewport. Model and shell changes end in refresh(), which updates the strips in
 * place, or calls rebuildStrips() when the set of lanes differs. Parameter changes take the same
 * path, but asynchronously on the message thread. Both routes finish in layoutConsole() when sizes
 * or the stage may have changed. The visualisation tick runs apart from this and moves only the
 * view and the master meters.
 */
#include "ui/mix/MixConsolePage.h"

#include "ui/mix/StripLanes.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kv6::ui::mix {

namespace {

constexpr int kConsoleMargin = 6;
constexpr int kStripGap = 9;
constexpr int kDesignStripWidth = 374;
constexpr int kNoStripHeight = 845;
// Lane -1 with stage 0 stands for no preview, the same pair that is sent to the backend to clear
// one.
constexpr std::pair<std::int32_t, std::int32_t> kNoPreview{-1, 0};

}  // namespace

// For ".phase" the first and last dot must coincide, so "a.phase" matches and "a.b.phase" does
// not. The view points into the string's own storage and must not be kept beyond the call.
bool mixPageListens(const juce::String& id)
{
    // On the UTF-8 bytes: every page scans all of the processor's parameters, and the
    // names matched are ASCII.
    const std::string_view s(id.toRawUTF8());
    // The phase chip and the hosting captions follow undo and host changes too.
    if (s == "master.plugin.on" || (s.ends_with(".phase") && s.find('.') == s.rfind('.')))
        return true;
    const auto has = [s](std::string_view part) { return s.find(part) != std::string_view::npos; };
    return has(".eq.") || has(".preeq.") || has(".preshaper.");
}

void MixConsolePage::Console::paint(juce::Graphics& g)
{
    const juce::Rectangle<int> clip = g.getClipBounds();
    constexpr float corner = 16.0f;
    widgets::CacheKey key;
    for (int k = 0; k < 2; ++k) {
        const juce::Rectangle<int> block = k == 0 ? laneBlock : masterBlock;
        // The lane block is empty while there are no strips, and a repaint wholly inside a block
        // leaves its shadow alone.
        if (block.getWidth() <= 0 || block.getHeight() <= 0 || block.contains(clip))
            continue;
        if (!clip.intersects(block.expanded(6)))
            continue;
        const auto& theme = Theme::get();
        // The key holds everything the shadow depends on here: geometry, two theme colours and the
        // theme generation. It is shared by both passes, so it has to be cleared first.
        key.clear();
        key.add(block.getX()).add(block.getY()).add(block.getWidth()).add(block.getHeight());
        key.add(theme.colour(30)).add(theme.colour(31)).add(widgets::themeGeneration());
        const juce::Rectangle<float> area = block.toFloat();
        shadows[k].paint(g, key, widgets::softShadowReach(area, corner),
                         [area](juce::Graphics& sg) { widgets::paintSoftShadow(sg, area, corner); });
    }
}

MixConsolePage::MixConsolePage(juce::AudioProcessorValueTreeState* parameters, bool deferStrips)
    : view(parameters, nullptr, *this), stripsDeferred(deferStrips)
{
    setName("MIX view");
    setTitle("MIX view");
    stageTabs = std::make_unique<StageTabs>(juce::StringArray{"PRE-TRIGGER", "POST-TRIGGER"}, 0, "Stage tabs");
    stageTabs->setTooltip("Pre-trigger processes the input feeding detection; post-trigger the lane output");
    stageTabs->onChange = [this](int i) { stageClicked(i); };
    addAndMakeVisible(*stageTabs);
    viewport.setName("Console viewport");
    viewport.setScrollBarsShown(false, true);
    viewport.setViewedComponent(&consoleHolder, false);
    consoleHolder.addAndMakeVisible(console);
    addAndMakeVisible(viewport);

    // The master must exist before the first rebuildStrips(), which brings it to the front and
    // lays it out without a null test.
    master = std::make_unique<MasterStrip>(view.model, view.feed, parameters);
    master->onOutputMix = [this] {
        if (onOpenOutputMix)
            onOpenOutputMix();
        else if (onOpenPmix)
            onOpenPmix();
    };
    master->onPickPlugin = [this] {
        if (view.pickPlugin)
            view.pickPlugin();
    };
    master->onEjectPlugin = [this] {
        if (view.ejectPlugin)
            view.ejectPlugin();
    };
    master->onOpenPluginEditor = [this] {
        if (view.openPluginEditor)
            view.openPluginEditor();
    };
    master->installUndoCapture(&view.undo);
    console.addAndMakeVisible(*master);

    view.rebuild = [this] { rebuildStrips(); };
    view.syncHosted = [this] { syncHostedPlugin(); };
    view.zoom = [this](int lane, logic::SectionKind kind) { openZoom(lane, kind); };
    view.model.onChanged = [this] { refresh(); };
    onFocusChanged = [this] { followShell(); };
    // The shell's preview rules write the section focus, which is the model's preview:
    // what they clear reaches the backend here.
    setSectionFocus = [this](int lane, int stage) { view.model.backend->setPreview(lane, stage); };
    backendFlag = [this] { return view.model.backend->isAraMode(); };
    onChange = [this] {
        // The flag goes into the model before refresh(), so that the strips are refreshed against
        // the new value.
        view.model.araMode = backendFlagCopy;
        refresh();
    };

    if (parameters != nullptr) {
        for (auto* p : parameters->processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
                if (mixPageListens(ranged->paramID))
                    listenedParams.push_back(ranged);
        for (auto* p : listenedParams)
            p->addListener(this);
    }
    rebuildStrips();
}

MixConsolePage::~MixConsolePage()
{
    // Teardown order matters. Listeners go first so that no new update can be queued, then the
    // pending one is cancelled and the ticks stop. Only then are the hooks cleared and the
    // children destroyed, while the view they were built on still exists.
    for (auto* p : listenedParams)
        p->removeListener(this);
    cancelPendingUpdate();
    if (service != nullptr)
        service->removeClient(this);
    view.rebuild = nullptr;
    view.syncHosted = nullptr;
    view.zoom = nullptr;
    view.model.onChanged = nullptr;
    // Callbacks queued by closeZoom() hold this weakly; once it is reset their lock() fails and
    // they do not touch the destroyed page.
    alive.reset();
    zoom.reset();
    master.reset();
    for (auto i = strips.size(); i-- > 0;)
        strips[i].reset();
    strips.clear();
}

void MixConsolePage::setVizService(viz::K6VizService* s, bool rebuildNow)
{
    if (s == service)
        return;
    if (service != nullptr)
        service->removeClient(this);
    service = s;
    view.vizService = s;
    if (service != nullptr)
        service->addClient(this);
    // Strips receive the service when they are built, so without rebuildNow the present ones keep
    // the previous service until the next rebuild.
    if (rebuildNow)
        rebuildStrips();
}

// A parameter can change on any thread, so the work is handed to the message thread. Several
// changes before it runs collapse into one refresh.
void MixConsolePage::parameterValueChanged(int, float) { triggerAsyncUpdate(); }

void MixConsolePage::handleAsyncUpdate()
{
    syncHostedPlugin();
    refresh();
}

void MixConsolePage::followShell() { refresh(); }

// The click path: it changes the model and leaves the strips to refresh(), which notices that
// their stage differs. The two callbacks run even when the selected tab is clicked again.
void MixConsolePage::stageClicked(int index)
{
    const bool pre = index == 0;
    if (view.model.stagePre != pre) {
        view.model.stagePre = pre;
        // A preview belongs to the pre-trigger stage, so leaving that stage clears it in both the
        // model and the backend.
        if (!pre && view.model.preview != kNoPreview) {
            view.model.preview = kNoPreview;
            view.model.backend->setPreview(-1, 0);
        }
        view.model.changed();
    }
    if (onStageChanged)
        onStageChanged(view.model.stagePre);
    if (onStageSettingChanged)
        onStageSettingChanged(view.model.stagePre);
}

// The programmatic path: it updates tabs, strips and layout directly and runs neither stage
// callback, so a caller reacting to those is not called back.
void MixConsolePage::setStagePre(bool pre)
{
    if (view.model.stagePre != pre) {
        view.model.stagePre = pre;
        if (!pre && view.model.preview != kNoPreview) {
            view.model.preview = kNoPreview;
            view.model.backend->setPreview(-1, 0);
        }
    }
    stageTabs->selected = pre ? 0 : 1;
    stageTabs->repaint();
    closeZoom();
    for (auto& s : strips)
        s->setPreStage(pre);
    layoutConsole();
    repaint();
}

void MixConsolePage::setWideLayout(bool wide)
{
    if (wide == wideLayout)
        return;
    wideLayout = wide;
    for (auto& s : strips)
        s->setWide(wide);
    master->setWideLayout(wide);
    // The page margin depends on the layout too, so the tabs and viewport are placed anew, not
    // just the console.
    resized();
    repaint();
}

void MixConsolePage::setRoomLayout(bool on)
{
    roomLayout = on;
    setWideLayout(on);
}

void MixConsolePage::setPaused(bool p) { view.paused = p; }

void MixConsolePage::rebuildStrips()
{
    closeZoom();
    const auto lanes = stripLanesFor(view.model.mode == 2 ? 2 : 0, view.model.lane);
    for (auto i = strips.size(); i-- > 0;)
        strips[i].reset();
    strips.clear();
    stripLanes.fill(-1);
    // Without parameters, or while strips are deferred, the console shows the master column alone.
    if (view.parameters == nullptr || stripsDeferred) {
        layoutConsole();
        return;
    }
    // A strip needs a service by reference, so the page's own idle one stands in until a real one
    // is set.
    viz::K6VizService& meters = service != nullptr ? *service : idleViz;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i] < 0)
            continue;
        auto strip = std::make_unique<ChannelStrip>(view.adapter, lanes[i], view.model.stagePre, meters);
        strip->setWide(wideLayout);
        strip->setHighlighted(lanes[i] == clampLane(view.model.lane));
        console.addAndMakeVisible(*strip);
        // Lanes are stored by strip position, not by loop index, because negative entries are
        // skipped.
        stripLanes[strips.size()] = lanes[i];
        strips.push_back(std::move(strip));
    }
    // New strips were added above the master; this restores its place on top without taking the
    // keyboard focus.
    master->toFront(false);
    layoutConsole();
    repaint();
}

void MixConsolePage::refresh()
{
    ++refreshes;
    const auto lanes = stripLanesFor(view.model.mode == 2 ? 2 : 0, view.model.lane);
    const std::size_t expected = static_cast<std::size_t>(std::count_if(lanes.begin(), lanes.end(), [](int l) { return l >= 0; }));
    // Without parameters no strips are ever built, so a differing count must not trigger a
    // rebuild.
    bool same = expected == strips.size() || view.parameters == nullptr;
    for (std::size_t i = 0; same && i < strips.size(); ++i)
        same = stripLanes[i] == lanes[i];
    if (!same) {
        rebuildStrips();
        return;
    }
    bool stageDiffers = false;
    for (auto& s : strips) {
        s->setHighlighted(s->lane == clampLane(view.model.lane));
        s->refreshUnavailableReasons();
        s->refreshHostValues();
        stageDiffers = stageDiffers || s->preStage != view.model.stagePre;
        for (StripSection* section : s->visibleSections())
            section->repaint();
        s->panFader->phaseChip.repaint();
    }
    if (zoom != nullptr) {
        zoom->refreshBlockReason();
        zoom->refreshHostValues();
    }
    // Done after the loop so that tabs, zoom and layout change once, however many strips lag
    // behind the model.
    if (stageDiffers) {
        stageTabs->selected = view.model.stagePre ? 0 : 1;
        stageTabs->repaint();
        closeZoom();
        for (auto& s : strips)
            s->setPreStage(view.model.stagePre);
        layoutConsole();
        repaint();
    }
    console.repaint();
}

void MixConsolePage::syncHostedPlugin()
{
    if (master != nullptr)
        master->syncHostedPlugin();
}

ChannelStrip* MixConsolePage::stripOf(int lane) const
{
    for (const auto& s : strips)
        if (s->lane == lane)
            return s.get();
    return nullptr;
}

// Works in unscaled console units and lets one transform shrink the result, never enlarge it. The
// 12 added to widths and heights is the 6 pixel margin on both sides. Sizes are floored at 1 so
// that an empty viewport cannot give a zero scale.
void MixConsolePage::layoutConsole()
{
    const int W = std::max(viewport.getWidth(), 1), H = std::max(viewport.getHeight(), 1);
    const int n = static_cast<int>(strips.size());
    const int cols = n + 1;
    const bool allLanes = n > 1;
    const int h = std::max(n > 0 ? strips.front()->preferredHeight() : kNoStripHeight, 1);
    int stripW = 0, left0 = 0, rowH = 0;
    float s = 1.0f;
    if (wideLayout) {
        // Wide layout fits every column without scrolling. With 6 strips the design width is 7 *
        // 374 + 6 * 9 + 12 = 2684, so a viewport 1342 wide gives 0.5, unless the height demands
        // less.
        const float sx = std::min(1.0f, static_cast<float>(W) / static_cast<float>(cols * kDesignStripWidth + n * kStripGap + 12));
        const float sy = static_cast<float>(H) / static_cast<float>(h + 12);
        s = std::min(sx, sy);
        const int Wv = static_cast<int>(std::floor(static_cast<float>(W) / s));
        const int Hv = std::max(static_cast<int>(std::floor(static_cast<float>(H) / s)) - 12, h);
        stripW = std::clamp((Wv - n * kStripGap - 12) / cols, kDesignStripWidth, 550);
        const int contentW = cols * stripW + n * kStripGap + 12;
        const int extra = Wv - contentW;
        console.setTransform(juce::AffineTransform::scale(s));
        console.setBounds(0, 0, std::max(contentW, Wv), Hv + 12);
        consoleHolder.setSize(W, H);
        left0 = std::max(extra / 2, 0) + kConsoleMargin;
        rowH = Hv;
    } else {
        // Here only the height sets the scale. With no strips and a 800 by 600 viewport it is 600
        // / 857, Wv is 1143, the column is capped at 320 and left0 becomes 405 + 6 = 411.
        s = std::min(1.0f, static_cast<float>(H) / static_cast<float>(h + 12));
        const int Wv = static_cast<int>(std::ceil(static_cast<float>(W) / s));
        stripW = (Wv - n * kStripGap - 12) / cols;
        stripW = stripW < 150 ? 150 : std::min(stripW, allLanes ? 238 : 320);
        const int contentW = cols * stripW + n * kStripGap + 12;
        const int consoleW = std::max(contentW, Wv);
        console.setTransform(juce::AffineTransform::scale(s));
        console.setBounds(0, 0, consoleW, h + 12);
        const int scaledW = static_cast<int>(std::ceil(s * static_cast<float>(contentW)));
        // The holder outgrows the viewport only when columns at their minimum do not fit. Six
        // strips at scale 1 in 700 pixels stay 150 wide, need 1116, and so scroll horizontally.
        consoleHolder.setSize(Wv < contentW && scaledW >= W ? scaledW : W, H);
        left0 = allLanes ? kConsoleMargin : std::max((consoleW - contentW) / 2, 0) + kConsoleMargin;
        rowH = h;
    }
    int x = left0;
    for (auto& strip : strips) {
        strip->setBounds(x, kConsoleMargin, stripW, rowH);
        x += stripW + kStripGap;
    }
    master->setBounds(x, kConsoleMargin, stripW, rowH);
    // After the loop x includes a gap behind the last strip, which is taken off so that the shadow
    // ends at the strip's edge.
    const juce::Rectangle<int> band = n > 0 ? juce::Rectangle<int>(left0, kConsoleMargin, x - left0 - kStripGap, rowH)
                                            : juce::Rectangle<int>();
    if (band == console.laneBlock && master->getBounds() == console.masterBlock)
        return;
    console.laneBlock = band;
    console.masterBlock = master->getBounds();
    console.repaint();
}

void MixConsolePage::closeZoom()
{
    if (zoom == nullptr)
        return;
    zoom->setVisible(false);
    std::weak_ptr<MixConsolePage*> weak = alive;
    // The zoom's own close callback leads here, so deleting it now would destroy the object whose
    // code is still running. It is hidden at once and freed from the message queue.
    juce::MessageManager::callAsync([weak] {
        if (auto page = weak.lock()) {
            MixConsolePage& p = **page;
            if (p.zoom != nullptr) {
                p.removeChildComponent(p.zoom.get());
                p.zoom.reset();
            }
        }
    });
}

void MixConsolePage::openZoom(int lane, logic::SectionKind kind)
{
    if (view.parameters == nullptr)
        return;
    if (zoom != nullptr) {
        removeChildComponent(zoom.get());
        zoom.reset();
    }
    zoom = std::make_unique<SectionZoom>(view.adapter, lane, kind, [this] { closeZoom(); });
    addAndMakeVisible(*zoom);
    zoom->setBounds(viewport.getBounds());
    // JUCE expects a component to be on screen before it takes the keyboard focus.
    if (isShowing())
        zoom->grabKeyboardFocus();
}

void MixConsolePage::tick(double)
{
    // The view gets a millisecond clock of its own instead of the tick's argument, and runs before
    // the meters are updated.
    view.tick(juce::Time::getMillisecondCounterHiRes());
    master->updateMeters();
}

bool MixConsolePage::isActive() { return isShowing() && !view.paused; }

void MixConsolePage::visibilityChanged()
{
    view.showing = isShowing();
    // Tests the page's own visible flag, so a hidden parent updates view.showing but does not
    // clear the preview.
    if (isVisible())
        return;
    if (view.model.preview != kNoPreview) {
        view.model.preview = kNoPreview;
        view.model.backend->setPreview(-1, 0);
        view.model.changed();
    }
}

void MixConsolePage::paint(juce::Graphics& g)
{
    // The strips' panels replace every pixel inside their corners: the background is
    // filled round what of them the viewport shows.
    const auto exclude = [&](const juce::Component& strip, juce::Rectangle<int> inside) {
        excludePaintedOver(g, *this, strip, inside);
    };
    if (fillRoundStrips) {
        for (const auto& s : strips)
            exclude(*s, s->opaqueInterior());
        if (master != nullptr)
            exclude(*master, master->opaqueInterior());
    }
    // The fill respects the clip region, so the excluded panel interiors are not painted twice.
    g.fillAll(Theme::get().colour(bgDeep));
}

void MixConsolePage::resized()
{
    const int m = wideLayout ? 10 : 18;
    const int aw = std::max(0, getWidth() - 2 * m), ah = std::max(0, getHeight() - 2 * m);
    // At 1000 by 700 in the normal layout the tabs sit at (340, 19), 320 by 28, and the viewport
    // at (18, 48), 964 by 634. On a very low page the tab row takes the height first and the
    // viewport shrinks to zero.
    const int t = std::min(30, ah);
    const int sw = std::min(aw, 320), sh = std::min(28, t);
    stageTabs->setBounds(m + (aw - sw) / 2, m + (t - sh) / 2, sw, sh);
    viewport.setBounds(m, m + t, aw, ah - t);
    if (zoom != nullptr)
        zoom->setBounds(viewport.getBounds());
    layoutConsole();
}

}  // namespace kv6::ui::mix
