// The edit page's frame tick: what follows the engine while audio plays (flashes, the
// slot glow, the playhead and the view following it, status texts, diagnostics) and
// the live capture poll and panel time scale it shares with the lane's callbacks.
#include "ui/edit/view/EditView.h"

#include "midi/NoteMap.h"
#include "runtime/DiagLog.h"
#include "ui/edit/view/ViewTexts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace kv6::ui::edit {

namespace {

// Seconds since the hit: the flash rises for 0.02 and fades over the remaining 0.5, which is why
// flashLevel multiplies the fading time by 2.
constexpr double kFlashRise = 0.02, kFlashEnd = 0.52;

// Eases from 0 to 1 with a flat slope at both ends; 0.25 gives about 0.156 and 0.5 gives 0.5.
// Input outside the range is clamped first.
float smoothStep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return static_cast<float>(u * u * (3.0 - 2.0 * u));
}

// Serves as the time source when clockMicrosHook is absent or returns nothing positive.
std::int64_t steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

float EditView::flashLevel(double x, float start)
{
    // Negative and NaN ages give 0, as does any age from kFlashEnd on.
    if (!(x >= 0.0) || x >= kFlashEnd)
        return 0.0f;
    if (x < kFlashRise)
        return start + (1.0f - start) * smoothStep(x / kFlashRise);
    return 1.0f - smoothStep((x - kFlashRise) * 2.0);
}

// Takes milliseconds: up over 70, full until 350, then down over 480 until 830. At 590 the level
// is 1 - 240 / 480 = 0.5.
float EditView::glowLevel(double d)
{
    if (!(d >= 0.0))
        return 0.0f;
    if (d < 70.0)
        return static_cast<float>(d / 70.0);
    if (d < 350.0)
        return 1.0f;
    if (d < 830.0)
        return static_cast<float>(1.0 - (d - 350.0) / 480.0);
    return 0.0f;
}

// Leaves the old service before joining the new one, so the view is a client of one at a time.
// Passing null just detaches, and passing the current service does not register the view twice.
void EditView::setFrameService(viz::K6VizService* service)
{
    if (service == frameService)
        return;
    if (frameService != nullptr)
        frameService->removeClient(this);
    frameService = service;
    if (frameService != nullptr)
        frameService->addClient(this);
}

// Tells whether a tick would have something to do, without changing any state. It compares the
// backend with what the last tick stored in frame, so those fields must hold the raw values the
// tick saw.
bool EditView::wantsFrames() const
{
    // A hidden parent hides the view as well, so the whole chain is checked.
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    // A similar-hit scan advances on the tick, so it wakes a resting service too.
    if (!frame.started || frame.moving || frame.statsEnabled || frame.heldHit.valid || thresholdOverlay.dragging() ||
        similarScan != nullptr)
        return true;
    EditBackend& backend = *model.backend;
    if (backend.isPlaying())
        return true;
    const bool live = model.viewMode == 2;
    const std::int64_t position = live ? backend.liveNowPosition() : backend.playheadPosition();
    // In live mode any valid position asks for frames; otherwise only a position that differs from
    // the last tick's does.
    if ((live && position >= 0) || position != frame.lastSeenPosition)
        return true;
    // A capture that stands still (the transport stopped) moves nothing: only newly
    // captured audio, or the tick's playing state to change (a capture started or ended).
    const bool capturing = backend.isLiveCapture();
    if (capturing && backend.captureToken() != liveTokenHandled)
        return true;
    // A mismatch means tickPlayhead has yet to see the start or stop, and it needs one more tick
    // to update the driver and the overview.
    if ((position >= 0 && capturing) != frame.playing)
        return true;
    const ZemCard& card = *zemCard;
    // Only lanes 2 and 3 have a glow in tickSlotGlow, so triggers on other lanes need no frame. An
    // id of 0 means no trigger so far.
    if ((card.lane == 2 || card.lane == 3) && card.lastTriggerHook) {
        const ZemCard::LastTrigger t = card.lastTriggerHook();
        if (t.id != 0 && t.id != card.glow.lastId)
            return true;
    }
    return false;
}

// Lists what must go on after the current tick even if the engine is idle: fades, a running scan,
// adds waiting to be flushed and a held seek. The result is kept in frame.moving, which
// wantsFrames reads.
bool EditView::stillMoving() const
{
    return frame.flashShown || zemCard->glow.wasOn || similarScan != nullptr ||
           !model.pendingAdds.empty() || seekHoldDeadline != 0.0;
}

// Does the light polling while no frames run and returns whether they should start again. The step
// numbers are those of tick, so a logged failure names the same step from either place.
bool EditView::watchWhileResting()
{
    if (wantsFrames())
        return true;
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    tickStep(1, [&] { updateStemButtons(); });
    tickStep(3, [&] { updateTrackingAmount(); });
    tickStep(4, [&] {
        // The flash's own poll takes the readings: one kept here reaches the next frame
        // aged by the wait.
        if (!velocityMap.isVisible())
            return;
        const MonitorReading hit = model.backend->pollMonitor();
        if (hit.valid) {
            // A held hit makes wantsFrames return true. The time is stored with it so that
            // tickVelocityFlash can add the wait to the hit's age.
            frame.heldHit = hit;
            frame.heldHitMs = clockMs();
        }
    });
    tickStep(7, [&] { watchBusy(); });
    tickStep(8, [&] { watchLocks(); });
    tickStep(11, [&] { tickNoteMap(); });
    tickStep(12, [&] { watchWaveStatus(); });
    // Asked again because the steps above may have changed the answer, for instance by holding a
    // hit.
    return wantsFrames();
}

void EditView::watchBusy()
{
    const bool busy = model.backend->analysisBusy().busy;
    if (busy != frame.lastBusy) {
        // The flag is set before the text is built, so updateStatusText already sees the new
        // state.
        frame.lastBusy = busy;
        recalculatingHitPoints = busy;
        updateStatusText();
    }
}

// Leaves the overlay alone during a drag, so the lock state cannot change under the user's hand.
void EditView::watchLocks()
{
    if (thresholdOverlay.dragging())
        return;
    const std::uint8_t mask = model.detection.locks();
    // Bit 1 belongs to view mode 2, bit 0 to mode 1, and the lanes follow from bit 2 on. With lane
    // 1 selected in another mode, bit 3 decides; a lane out of range is treated as lane 0.
    const int bit = model.viewMode == 2 ? 1
                    : model.viewMode == 1
                        ? 0
                        : 2 + (model.selectedLane >= 0 && model.selectedLane < kEditLanes ? model.selectedLane : 0);
    thresholdOverlay.setLocked(((mask >> bit) & 1) != 0);
}

// Keeps its own last value, apart from the captureStatusSeen of pollLiveCapture, because this one
// also runs while the view rests.
void EditView::watchWaveStatus()
{
    if (model.viewMode != 2)
        return;
    const std::uint8_t status = model.backend->waveStatusByte();
    if (status != frame.lastWaveStatus) {
        frame.lastWaveStatus = status;
        updateWaveStatus();
    }
}

// Clearing started makes wantsFrames ask for a frame once the view is shown again, and
// tickPlayhead then sets up the frame driver anew.
void EditView::visibilityChanged()
{
    if (!isVisible() && frame.started) {
        frame.started = false;
        detailLane.state.driver.stats.frames = 0;
        detailLane.state.updateFrameDriver();
    }
}

void EditView::logTick(std::uint16_t code, const diag::EventValues& values)
{
    // Without a log sink the event is not even formatted, which keeps frequent calls cheap.
    if (model.appendLogLine)
        model.appendLogLine(diag::formatEvent(code, values));
}

// Runs one step and contains its failure: an exception is counted and logged with the step's
// number, and the following steps still run.
template <typename F>
void EditView::tickStep(int step, F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        ++frame.lastTickFailures;
        logTick(0x0822, diag::EventValues{}.add(step));
        juce::ignoreUnused(e);
    } catch (...) {
        ++frame.lastTickFailures;
        logTick(0x0822, diag::EventValues{}.add(step));
    }
}

// Runs the steps of one frame in a fixed order; clock is in seconds, while clockMs() is a separate
// time in milliseconds. State the next frame relies on is stored last, after the steps have had
// their effect.
void EditView::tick(double clock)
{
    tickStep(1, [&] { updateStemButtons(); });
    tickStep(2, [&] { flushReadyAdds(clockMs()); });
    tickStep(3, [&] { updateTrackingAmount(); });
    tickStep(4, [&] { tickVelocityFlash(clock); });
    tickStep(5, [&] {
        if (similarScan != nullptr)
            advanceSimilarScan();
    });
    tickStep(6, [&] {
        // One pulse lasts 1.4 seconds, so clock 3.5 gives 0.7 / 1.4 = 0.5. A negative clock gives
        // 0, and so does one that is not finite.
        const double phase = std::fmod(clock, 1.4) / 1.4;
        detailLane.pulsePhase = std::isfinite(phase) ? std::clamp(phase, 0.0, 1.0) : 0.0;
    });
    tickStep(7, [&] { watchBusy(); });
    tickStep(8, [&] { watchLocks(); });
    // 9: the live window follows the engine inside step 13's poll (it moves the view by
    // what the capture dropped from its front).
    tickStep(10, [&] { tickSlotGlow(); });
    tickStep(11, [&] { tickNoteMap(); });
    tickStep(12, [&] { watchWaveStatus(); });
    // Must come before the playhead step: the poll shifts the view and the stored positions when
    // the capture drops audio, and the playhead is then placed against the shifted view.
    tickStep(13, [&] { viewState.pollAnalysisProgress(); });
    tickStep(14, [&] { tickPlayhead(clock); });
    tickStep(22, [&] { pollLiveCapture(); });
    frame.previousClock = clock;
    // Computed after the steps, so a fade or scan that ended in this tick no longer asks for
    // frames.
    frame.moving = stillMoving();
}

// --- 4. the velocity map's flash ------------------------------------------------------------

void EditView::tickVelocityFlash(double clock)
{
    EditBackend& backend = *model.backend;
    const int lane = model.selectedLane;
    const int layer = model.selectedChannel;
    // Identifies what the flash is watching. The handle and the kit generation are part of it, so
    // replacing a layer's content restarts the watch even if the selected indices stay the same.
    const FlashWatchKey key{lane,
                            layer,
                            model.selectedSlot,
                            kitGenerationHook ? kitGenerationHook(lane) : 0,
                            lane >= 0 && lane < kEditLanes ? backend.layerHandle(static_cast<std::uint8_t>(lane), layer)
                                                           : nullptr,
                            model.viewMode};
    auto& map = velocityMap;
    // A watch also expires if more than 0.2 seconds passed since the last tick, if the clock ran
    // backwards, or if it was never started (negative clock).
    const bool stale = frame.flashKeyClock < 0.0 || clock - frame.flashKeyClock > 0.2 || clock < frame.flashKeyClock;
    // The key holds the view mode, so a mode change restarts the watch too.
    if (!(key == frame.flashKey) || !map.isVisible() || stale) {
        // Resets the monitor target and drops the flash being shown, so that a hit of the former
        // selection does not light the new one. A visible map gets its target set again below.
        backend.setMonitorTarget(255, -1);
        map.flashValid = false;
        map.flashStartLevel = 0.0f;
        repaintPart(map);
    }
    frame.flashKey = key;
    frame.flashKeyClock = clock;
    if (!map.isVisible())
        return;
    if (lane >= 0 && lane < kEditLanes)
        backend.setMonitorTarget(static_cast<std::uint8_t>(lane), layer);
    MonitorReading hit = backend.pollMonitor();
    // A hit kept while the view rested is used only if this poll brought none. Its age grows by
    // the time it waited; the maximum stops a clock that steps back from making it younger.
    if (frame.heldHit.valid && !hit.valid) {
        hit = frame.heldHit;
        hit.ageSeconds += std::max(0.0, clockMs() - frame.heldHitMs) * 0.001;
    }
    // Cleared whether it was used or not, since it would otherwise keep wantsFrames true and be
    // shown again.
    frame.heldHit = {};
    if (hit.valid && std::isfinite(hit.level) && std::isfinite(hit.ageSeconds) && hit.ageSeconds >= 0.0 &&
        hit.ageSeconds < kFlashEnd) {
        // Turns the age into a start time on the tick's clock: at clock 10.0, a hit 0.05 seconds
        // old began at 9.95. A hit that began earlier than the current flash, or at the same time
        // within 1e-9, does not restart it.
        const double at = clock - hit.ageSeconds;
        const bool older = map.flashValid && at < map.flashTime;
        const bool sameHit = map.flashValid && std::fabs(at - map.flashTime) < 1e-9;
        // The trigger's sample is its dynamic group; it lights only a group with a
        // visible band (any group within the sample range when it names none).
        const int group = std::max(hit.sampleNumber, 0);
        const auto window = map.flashWindow(group);
        if (!older && !sameHit && window && window->second > window->first) {
            // Starts from the brightness the old flash had at the new hit's time, which avoids a
            // visible jump. If the old one began 0.27 seconds earlier, the new one rises from 0.5.
            const float from = map.flashValid ? flashLevel(at - map.flashTime, map.flashStartLevel) : 0.0f;
            map.flashTime = at;
            map.flashStartLevel = from;
            map.flashVelocity = std::clamp(hit.level, 0.0f, 1.0f);
            map.flashValid = true;
            map.flashGroup = group;
        }
    }
    map.now = clock;
    const float level = map.flashValid ? flashLevel(clock - map.flashTime, map.flashStartLevel) : 0.0f;
    // flashShown still holds the last tick's state here, so one more repaint follows after the
    // level reaches 0 and wipes the last faint flash.
    if (level > 0.0f || frame.flashShown)
        repaintPart(map);
    frame.flashShown = level > 0.0f;
}

// --- 10. the lane card's slot glow ----------------------------------------------------------

void EditView::tickSlotGlow()
{
    ZemCard& card = *zemCard;
    const int lane = card.lane;
    const bool hat = lane == 2, toms = lane == 3;
    if ((!hat && !toms) || !card.lastTriggerHook)
        return;
    const double now = clockMs();
    const ZemCard::LastTrigger t = card.lastTriggerHook();
    auto& glow = card.glow;
    // A trigger is recognised by its id alone, so the same one read again on later ticks does not
    // restart the glow.
    if (t.id != 0 && t.id != glow.lastId) {
        glow.lastId = t.id;
        glow.triggerMs = now;
        // Toms light the row of their index, the hat that of its articulation. Without one the row
        // is -1, which keeps the level at 0 below.
        glow.row = toms ? t.tomIndex : (t.articulation ? *t.articulation : -1);
        glow.value = t.value ? *t.value : -1.0f;
        if (card.logHook)
            card.logHook(diag::formatEvent(hat ? 0x0821 : 0x0820,
                                           diag::EventValues{}
                                               .addReal(glow.value)
                                               .add(t.articulation ? *t.articulation : -1)
                                               .add(t.value ? 1 : 0)));
    }
    const float level = glow.lastId != 0 && glow.row >= 0 ? glowLevel(now - glow.triggerMs) : 0.0f;
    // As with the flash, wasOn gives one final repaint at level 0. Just the slot rows are
    // repainted, 60 pixels high for the hat and 80 for the toms.
    if (level > 0.0f || glow.wasOn) {
        const juce::Rectangle<int> rows(0, card.slotAreaTop, card.getWidth(), hat ? 60 : 80);
        if (repaintProbe)
            repaintProbe(card);
        card.repaint(rows);
    }
    glow.wasOn = level > 0.0f;
    glow.level = level;
    // Called on each tick while the hat lane is shown, also at level 0, so the pedal display
    // returns to rest. The value is -1 when the trigger had none.
    if (hat)
        card.setPedalPosition(glow.value, level);
}

// --- 11. the note-map check -----------------------------------------------------------------

void EditView::tickNoteMap()
{
    // Checks the map on every eighth call. The counter is shared by tick and watchWhileResting, so
    // the spacing in time depends on which of them is running.
    if (++frame.ticks % 8 != 0)
        return;
    // Read as the card reads it, so a stored map with bad bytes does not look changed
    // at every check.
    const midi::NoteMap fresh = validNoteMap(noteMapHook ? noteMapHook().map : midi::NoteMap{});
    const auto& now = zemCard->noteMap;
    // These are references, and now refers to the card's own map, so the comparison has to be
    // finished before the card is given the new one.
    const auto& next = fresh;
    if (next.tomsAuto == now.tomsAuto && next.hatAuto == now.hatAuto && next.hatSplits == now.hatSplits)
        return;
    // The new map must be in place first, because the pitch, widgets and layout that follow are
    // brought up to date with it.
    zemCard->noteMap = fresh;
    zemCard->attachLanePitch();
    stackPanel->rowsView.ensureWidgets(static_cast<int>(stackPanel->shownSlots.size()));
    resized();
    repaint();
}

// --- 14-21. the playhead and the follower ---------------------------------------------------

std::int64_t EditView::heldPlayhead(std::int64_t position)
{
    if (seekHoldDeadline == 0.0)
        return position;
    const std::int64_t quarter = static_cast<std::int64_t>(model.backend->sampleRate()) / 4;
    const bool passed = clockMs() > seekHoldDeadline;
    // A quarter of a second counts as arrived, which is 12000 samples at 48000 Hz. A negative
    // position is not an arrival, so then only the deadline ends the hold.
    const bool arrived = position >= 0 && std::llabs(seekHeldSample - position) <= quarter;
    if (passed || arrived) {
        // Ending the hold here lets later positions through unchanged, and stillMoving no longer
        // counts it.
        seekHoldDeadline = 0.0;
        return position;
    }
    return seekHeldSample;
}

// Carries the engine's position to the lane, the overview and the follower. The following step
// comes last, so it judges the view with the cursor already updated.
void EditView::tickPlayhead(double clock)
{
    EditBackend& backend = *model.backend;
    auto& lane = detailLane.state;
    const bool live = model.viewMode == 2;
    // Stores the engine's own position, not the held one, because wantsFrames compares it with the
    // engine's next reading.
    frame.lastSeenPosition = live ? backend.liveNowPosition() : backend.playheadPosition();
    const std::int64_t position = heldPlayhead(frame.lastSeenPosition);
    const bool direct = !live && directCursorHook && directCursorHook();

    if (!frame.started) {
        frame.started = true;
        lane.updateFrameDriver();
    }

    const double rate = std::max<double>(backend.sampleRate(), 1.0);
    const bool playing = position >= 0 && (live ? backend.liveNowPosition() >= 0 : backend.isLiveCapture() ||
                                                                                       backend.isPlaying());
    lane.playbackRate = rate;
    if (playing != frame.playing) {
        frame.playing = playing;
        if (playing) {
            // A new session starts with fresh counters and a new generation number, which is
            // passed on to the overview with each playhead update.
            lane.playheadCounters = {};
            ++frame.playbackGeneration;
            lane.newPlaySession = true;
            lane.updateFrameDriver();
        } else {
            lane.updateFrameDriver();
            if (frame.restingCursor >= 0)
                detailLane.setCursorSample(frame.restingCursor, true, 0.0);
            repaintLane();
        }
    }

    double seconds = 0.0;
    if (position >= 0) {
        // The age of the position in milliseconds, handed to the lane in seconds. A value that is
        // not finite becomes 0, so it cannot spoil the cursor.
        const double ms = live ? static_cast<double>(backend.liveNowAgeMs(position))
                               : (positionTimeHook ? positionTimeHook(position) : 0.0);
        seconds = std::isfinite(ms) ? ms * 0.001 : 0.0;
    }
    ++frame.cursorTicks;
    detailLane.setCursorSample(position, direct, seconds);
    if (!playing && position >= 0)
        frame.restingCursor = position;
    laneOverview.state.setPlayhead(playing && position >= 0, position, frame.playbackGeneration);
    lane.driver.follow = frame.following;

    // Logs at most once per second while playing, since the tick itself runs far more often.
    if (playing && clock - frame.lastTransportEvent >= 1.0) {
        frame.lastTransportEvent = clock;
        const double total = static_cast<double>(lane.totalSamples);
        logTick(0x0812, diag::EventValues{}
                            .add(model.viewMode)
                            .add(frame.following ? 1 : 0)
                            .add(position)
                            .add(lane.displayed)
                            .addReal(lane.viewStart)
                            .addReal(lane.visibleSamples)
                            .add(lane.totalSamples)
                            .addReal(total > 0.0 ? lane.visibleSamples / total : 0.0)
                            .add(model.timelineLength())
                            .addReal(lane.samplesPerPixel())
                            .add(static_cast<std::int64_t>(lane.waveGeneration))
                            .add(static_cast<std::int64_t>(lane.rawSamples.size()))
                            .add(lane.rawFirst)
                            .add(lane.rawValid ? 1 : 0)
                            .add(static_cast<std::int64_t>(lane.peaks.extent())));
    }
    tickStatistics();
    // Without a valid position there is nothing to follow, and the follower's memory of the last
    // position is left untouched.
    if (position >= 0)
        tickFollow(clock, position, playing, rate);
}

void EditView::tickStatistics()
{
    auto& d = detailLane.state.driver;
    // Resetting the start to -1 makes the next activation begin with a new baseline instead of a
    // window that includes the time it was off.
    if (!frame.statsEnabled) {
        frame.statsStartMs = -1.0;
        return;
    }
    const double now = clockMs();
    if (frame.statsStartMs < 0.0) {
        frame.statsStartMs = now;
        frame.statsPaints = d.paintCount;
        frame.statsPaintMs = d.paintMsTotal;
        return;
    }
    // One window lasts at least 2000 ms; its real length is logged, since the tick that closes it
    // may come later.
    if (now - frame.statsStartMs < 2000.0)
        return;
    const double window = now - frame.statsStartMs;
    // Paint counts and times are differences from the start of the window, while the other figures
    // are logged as the driver holds them. With 240 paints taking 360 ms the mean is 1.5 ms, and
    // no paints give 0.
    const auto paints = static_cast<std::int64_t>(d.paintCount - frame.statsPaints);
    const double paintMs = d.paintMsTotal - frame.statsPaintMs;
    const double mean = paints > 0 ? paintMs / static_cast<double>(paints) : 0.0;
    const auto& st = d.stats;
    diag::EventValues a;
    a.addReal(window)
        .add(paints)
        .addReal(mean)
        .addReal(d.paintMsMax)
        .add(static_cast<std::int64_t>(d.latencyCount))
        .addReal(d.latencyCount > 0 ? d.latencyMsTotal / static_cast<double>(d.latencyCount) : 0.0)
        .addReal(d.latencyMsMax)
        .add(static_cast<std::int64_t>(st.frames))
        .add(static_cast<std::int64_t>(st.changedFrames))
        .add(static_cast<std::int64_t>(st.lateFrames))
        .addReal(st.frames > 0 ? st.totalLateness / static_cast<double>(st.frames) : 0.0)
        .add(static_cast<std::int64_t>(st.callbacks))
        .addReal(st.callbacks > 0 ? st.totalCallbackMs / static_cast<double>(st.callbacks) : 0.0)
        .addReal(st.maxCallbackMs);
    logTick(0x081B, a);
    diag::EventValues b;
    b.add(static_cast<std::int64_t>(st.frames))
        .add(static_cast<std::int64_t>(st.changedFrames))
        .add(static_cast<std::int64_t>(st.lateFrames))
        .addReal(st.maxLateness)
        .add(static_cast<std::int64_t>(st.repaintStreaks))
        .add(static_cast<std::int64_t>(st.pastExtentFrames))
        .addReal(d.framePeriodMs)
        .addReal(d.latencyEstimateMs)
        .addReal(d.latencyJitterMs)
        .add(d.clockSynced ? 1 : 0)
        .addReal(d.clockOffset)
        .add(static_cast<std::int64_t>(detailLane.state.waveGeneration))
        .add(static_cast<std::int64_t>(detailLane.state.rawSamples.size()))
        .add(detailLane.state.rawFirst)
        .add(detailLane.state.rawValid ? 1 : 0)
        .add(static_cast<std::int64_t>(detailLane.state.peaks.extent()))
        .add(static_cast<std::int64_t>(detailLane.state.playheadCounters.reports));
    // Without the hook twelve zeros are logged, so the event has the same number of values either
    // way.
    const std::array<double, 12> extra = statisticsHook ? statisticsHook() : std::array<double, 12>{};
    for (double v : extra)
        b.addReal(v);
    logTick(0x081C, b);
    frame.statsStartMs = now;
    frame.statsPaints = d.paintCount;
    frame.statsPaintMs = d.paintMsTotal;
}

// Keeps a view target among the hits: with starts from 48000 to 480000, position 600000 becomes
// 480000. The selected lane decides; if it is empty, the first lane with hits does, and with no
// hits at all the position is returned as it is.
std::int64_t EditView::clampIntoHitSpan(std::int64_t position)
{
    const auto spanOf = [this](int lane) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        const auto& hits = model.hitsOf(lane);
        if (hits.empty())
            return std::nullopt;
        // Looks at each hit instead of taking the first and last, so the result does not depend on
        // their order.
        std::int64_t lo = hits.front().start, hi = hits.front().start;
        for (const auto& h : hits) {
            lo = std::min(lo, h.start);
            hi = std::max(hi, h.start);
        }
        return std::pair{lo, hi};
    };
    auto span = spanOf(selectedLaneClamped());
    for (int l = 0; l < kEditLanes && !span; ++l)
        span = spanOf(l);
    return span ? std::clamp(position, span->first, span->second) : position;
}

// Moves the view to start while keeping its length. With grow set on an open-ended lane the
// timeline is extended to fit; otherwise start is held within the existing timeline.
void EditView::applyFollowStart(double start, bool grow)
{
    auto& lane = detailLane.state;
    const double length = lane.visibleSamples;
    const double total = static_cast<double>(lane.totalSamples);
    if (grow && lane.openEnded) {
        start = std::max(start, 0.0);
        if (start + length > total) {
            // With start 90000, length 48000 and a total of 120000, the timeline grows to 138000.
            // This precedes setViewWindow so that the new window lies inside it.
            const auto grown = static_cast<std::int64_t>(std::ceil(start + length));
            logTick(0x0818, diag::EventValues{}.addReal(start).add(lane.totalSamples).add(grown));
            const std::uint32_t r = model.backend->sampleRate();
            lane.clampWindow(std::max<std::int64_t>(grown, 1), static_cast<std::int32_t>(r == 0 ? 44100 : r));
            repaintLane();
        }
    } else {
        // The inner maximum gives 0 for a view longer than the timeline, which keeps the clamp's
        // bounds in order.
        start = std::clamp(start, 0.0, std::max(total - length, 0.0));
    }
    if (start != lane.viewStart) {
        if (!grow)
            logTick(0x0818, diag::EventValues{}.addReal(start).add(lane.totalSamples).add(lane.totalSamples));
        lane.setViewWindow(length, start);
        viewState.updateFocusWindow();
    } else if (start != frame.lastAppliedStart) {
        viewState.updateFocusWindow();
    }
    frame.lastAppliedStart = start;
}

// Decides whether the view should move. The first part turns following on for a new playback, a
// playhead near the right edge or a jump; the second moves the view if following is on.
void EditView::tickFollow(double clock, std::int64_t position, bool playing, double rate)
{
    auto& lane = detailLane.state;
    const double p = static_cast<double>(position);
    const double start = lane.viewStart, length = lane.visibleSamples;
    const bool inside = p >= start && p < start + length;

    if (playing && !frame.wasPlaying) {
        frame.following = true;
        // The next 30 ticks each log one event with the time since playback began, so the start
        // can be traced closely.
        frame.startEvents = 30;
        const std::int64_t micros = clockMicrosHook ? clockMicrosHook() : 0;
        frame.playbackStartMs = static_cast<double>(micros > 0 ? micros : steadyMicros()) * 0.001;
        frame.startEventTicks = frame.cursorTicks;
    }
    if (frame.startEvents > 0) {
        const std::int64_t micros = clockMicrosHook ? clockMicrosHook() : 0;
        const double nowMs = static_cast<double>(micros > 0 ? micros : steadyMicros()) * 0.001;
        logTick(0x0811, diag::EventValues{}
                            .addReal(nowMs - frame.playbackStartMs)
                            .add(position)
                            .add(lane.displayed)
                            .add(directCursorHook && directCursorHook() ? 1 : 0)
                            .add(static_cast<std::int64_t>(frame.cursorTicks - frame.startEventTicks)));
        frame.startEventTicks = frame.cursorTicks;
        --frame.startEvents;
    }
    // A user who scrolled away is picked up again once the playhead reaches the last 7.5 percent
    // of the view, such as 92500 to 100000 in a view of 0 to 100000.
    if (!frame.following && playing && p >= start + 0.925 * length && p <= start + length)
        frame.following = true;
    if (frame.lastPosition >= 0) {
        const double previous = static_cast<double>(frame.lastPosition);
        // A jump must be more than half a second from both the last position and the expected one.
        // At 48000 Hz, a stopped playhead stays near the first and normal playback near the
        // second, even after a long gap between ticks; a leap of 120000 samples in one frame is
        // near neither.
        const double expected = previous + (clock - frame.lastPositionClock) * rate;
        const double half = rate * 0.5;
        if (std::fabs(p - previous) > half && std::fabs(p - expected) > half)
            frame.following = true;
    }
    // Stored before the returns below, so the next tick compares with this one even when following
    // is off.
    frame.wasPlaying = playing;
    frame.lastPosition = position;
    frame.lastPositionClock = clock;

    if (!frame.following)
        return;
    // Applies once after a zoom. For a playhead at 200000 and a length of 100000, the start is
    // 101500 in live mode, 200000 when left anchored and 150000 when centred.
    if (frame.zoomedIn) {
        frame.zoomedIn = false;
        const double at = playing ? p : static_cast<double>(clampIntoHitSpan(position));
        double s = 0.0;
        if (model.viewMode == 2)
            s = at - 0.985 * length;
        else
            s = leftAnchoredFollow ? at : at - 0.5 * length;
        logTick(0x0817, diag::EventValues{}.add(position).addReal(s));
        applyFollowStart(s, true);
        return;
    }
    if (playing) {
        if (inside)
            return;
        // Past the right edge the playhead is put at 98.5 percent of the view, so playback scrolls
        // in small steps; left of the view it is centred. The timeline is not extended here.
        applyFollowStart(p >= start + length ? p - 0.985 * length : p - 0.5 * length, false);
        return;
    }
    if (inside) {
        frame.lastStoppedInside = position;
        return;
    }
    // While stopped, the view moves only for a position not handled before. The user can therefore
    // scroll away from a resting playhead without being pulled back.
    if (position != frame.lastStoppedInside) {
        frame.lastStoppedInside = position;
        applyFollowStart(static_cast<double>(clampIntoHitSpan(position)) - 0.5 * length, true);
    }
}

// --- the live capture poll and the panels' time scale --------------------------------------

void EditView::pollLiveCapture()
{
    EditBackend& backend = *model.backend;
    if (model.viewMode == 2) {
        const std::uint8_t status = backend.waveStatusByte();
        if (status != captureStatusSeen) {
            captureStatusSeen = status;
            updateWaveStatus();
        }
        // Drops at the front are followed first, so the peak rows below are refreshed against
        // shifted positions. If step 13 already did so in this tick, the call finds nothing left
        // to shift.
        viewState.pollAnalysisProgress();
        if (backend.liveNowPosition() < 0)
            return;
    } else if (!backend.isLiveCapture()) {
        return;
    }
    const std::uint64_t token = backend.captureToken();
    if (token == liveTokenHandled)
        return;
    const bool wasRefreshing = refreshing;
    // Marks a refresh in progress during the updates. The old value is restored rather than
    // cleared, on the exception path too, so that an outer refresh keeps its mark.
    refreshing = true;
    liveTokenHandled = token;
    const std::uint64_t changesBefore = model.changeCounter;
    try {
        refreshPeakRows();
        viewState.updateWaveStatus();
        if (laneOverview.isVisible())
            viewState.updateFocusWindow();
    } catch (...) {
        refreshing = wasRefreshing;
        throw;
    }
    refreshing = wasRefreshing;
    // If the updates changed the model, a full refresh follows, but not inside another refresh.
    if (model.changeCounter != changesBefore && !wasRefreshing)
        refreshFromModel();
}

// Expresses the visible length in seconds for a lane 856 pixels wide, the reverse of the scaling
// in refreshViewWindow: 768000 samples at 48000 Hz on 1712 pixels give 8. A view of the whole
// timeline gives 0 instead.
void EditView::panelTimeScale()
{
    auto& lane = detailLane.state;
    const double r = std::max<double>(model.backend->sampleRate(), 1.0);
    const double W = lane.widthPx;
    const double u = viewState.widthScaling && W > 0.0 ? W / 856.0 : 1.0;
    const double length = lane.visibleSamples;
    const float s = length == static_cast<double>(lane.totalSamples) ? 0.0f : static_cast<float>(length / u / r);
    // Fetched even if the scale is unchanged, because the panel state also depends on the selected
    // lane.
    if (panelStateHook)
        scaledPanelState = panelStateHook(selectedLaneClamped(), s);
    if (s == lastPanelTimeScale)
        return;
    const float before = lastPanelTimeScale;
    // Stored before the hooks run, so a call back into this method from one of them finds the
    // scale unchanged and returns.
    lastPanelTimeScale = s;
    if (velocityScaleHook)
        velocityScaleHook(scaledPanelState, before, s);
    if (envelopeScaleHook)
        envelopeScaleHook(scaledPanelState, before, s);
}

void EditView::setWideLayout(bool wide)
{
    if (wide == wideLayout)
        return;
    wideLayout = wide;
    // Both lanes must know the layout before resized() runs. For the overview, compact also
    // selects the fixed inset in updateFocusWindow.
    detailLane.state.wideLayout = wide;
    laneOverview.state.compact = wide;
    resized();
    repaint();
}

// frame.following has to be cleared along with the driver's flag, since tickPlayhead copies it
// into the driver on each tick and would turn following back on.
void EditView::stopFollowAnimation()
{
    frame.following = false;
    viewState.follow = false;
    detailLane.state.driver.follow = false;
}

// Returns the playhead to no position and ends a held seek. With lastPosition at -1, tickFollow
// does not take the next position for a jump.
void EditView::clearPlayheadMarks()
{
    seekHoldDeadline = 0.0;
    seekHeldSample = -1;
    frame.lastPosition = -1;
    frame.restingCursor = -1;
    detailLane.setCursorSample(-1, true, 0.0);
    laneOverview.state.setPlayhead(false, -1, frame.playbackGeneration);
}

}  // namespace kv6::ui::edit
