// The edit page's hit intents: selecting and stepping, adding and removing, moving
// hits and setting their velocities. Each change goes through the model's runner.
#include "ui/edit/view/EditView.h"
#include "ui/edit/model/Commands.h"
#include "ui/edit/model/HitMapCommands.h"
#include "ui/edit/model/HitSelection.h"

#include "runtime/DiagLog.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace kv6::ui::edit {

namespace {

// How long a click on the lane is remembered as a place for addAtPlayhead to add a hit.
constexpr double kClickMemoryMs = 1200.0;
constexpr double kAuditionGapMs = 140.0;
// The longest a queued add waits for its analysis frames; after that it is run without them.
constexpr double kAddDeadlineMs = 1000.0;
constexpr double kVelocityJoinMs = 400.0;
// Half of one 1/127 step. Smaller velocity changes are dropped, so float rounding doesn't produce
// an edit.
constexpr float kVelocityEpsilon = 0.5f / 127.0f;
// Marks gestures counted by velocityCounter. Nudges keep this bit clear, so the two counters can
// share lastGesture without meeting on the same number.
constexpr std::uint32_t kVelocityGestureBit = 0x80000000u;

// The floor of 0.06 lies between 7/127 and 8/127, so typed values 1 to 7 all end up at the same
// velocity.
float clampVelocity(float v) { return std::clamp(v, 0.06f, 1.0f); }

bool hasKey(const std::vector<HitKey>& keys, const HitKey& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A decimal integer as the velocity field reads it: leading spaces, a sign, digits;
// anything else reads 0. Saturates far outside 1..127.
long readInteger(const juce::String& text)
{
    // Digits are read up to the first other character, so "12abc" gives 12 and "-5" gives -5.
    const std::string s = text.toStdString();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long n = 0;
    // Capping after each digit keeps n * 10 from overflowing, however long the text is.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0; ++i)
        n = std::min<long>(n * 10 + (s[i] - '0'), 1000000);
    return negative ? -n : n;
}

// Callers pass kind 1 to add a hit, 2 to remove one that was added and 0 to remove one that was
// not.
std::unique_ptr<EditCmdBase> simpleEdit(std::uint8_t kind, const HitKey& key, float velocity = 0.0f)
{
    return std::make_unique<cmds::SimpleEditCmd>(kind, key.lane, key.frame, velocity);
}

}  // namespace

// --- wiring -------------------------------------------------------------------------------

void EditView::wireHitIntents()
{
    detailLane.onSelectHit = [this](HitKey key) { selectOneHit(key); };
    detailLane.onToggleHit = [this](HitKey key) { toggleHit(key); };
    detailLane.onAddToSelection = [this](const std::vector<HitKey>& keys) { addToSelection(keys); };
    detailLane.onClearSelection = [this] { clearHitSelection(); };
    detailLane.onStepHit = [this](int direction) { stepHit(direction); };
    detailLane.onAddHitAt = [this](long long position) { addHitAt(position); };
    detailLane.onAddAtPlayhead = [this] { addAtPlayhead(); };
    detailLane.onRemoveSelected = [this] { removeSelection(); };
    detailLane.onHitDragCommit = [this](HitKey key, long long delta, std::optional<float> velocity) {
        dragHit(key, delta, velocity);
    };
    detailLane.onNudgeHit = [this](HitKey key, long long delta, float velocityDelta, unsigned repeatId) {
        keyboardNudge(key, delta, velocityDelta, repeatId);
    };
    detailLane.onSeek = [this](long long sample) {
        // The click is remembered before the seek, so an add pressed while the playhead is still
        // elsewhere can land on the clicked place.
        cursorClick(sample);
        seekFromLane(sample);
    };
    detailLane.onViewGesture = [this](double ratio, long long start, bool scrollOnly) {
        viewChanged(ratio, start, scrollOnly);
    };
    // Queued adds land on the lane's frames as well as on the next request.
    detailLane.state.onFramePoll = [this] {
        flushReadyAdds(clockMs());
        // Inside the lane's frame: a failing poll is logged, the frame goes on.
        try {
            pollLiveCapture();
        } catch (...) {
            logTick(0x0822, diag::EventValues{}.add(22));
        }
    };
    detailLane.onZoomChanged = [this](double) {
        frame.zoomedIn = true;
        panelTimeScale();
    };
    detailLane.onOverlayPaintStats = [this](const DetailLane::OverlayPaintStats& stats) { paintLog(stats); };
    detailLane.onZoomDiagnostic = [this](const juce::String& line) {
        if (uiLogHook)
            uiLogHook(line.toStdString());
    };
    // Copies the handler assigned just above, so this line has to come after it.
    detailLane.onFadeDiagnostic = detailLane.onZoomDiagnostic;
    laneOverview.onWheel = [this](std::int64_t anchor, double fraction, float dx, float dy) {
        overviewWheel(anchor, fraction, dx, dy);
    };
    model.viewListeners.push_back([this](const std::int32_t& value) { reapplyView(value); });

    hitBar.onStepHit = [this](int direction) { stepHit(direction); };
    hitBar.onRemoveSelected = [this] { removeSelection(); };
    hitBar.onAddAtPlayhead = [this] { addAtPlayhead(); };
    hitBar.onKeepSimilar = [this] { beginSimilarScan(true); };
    drumChip->onClick = [this] { showDrumMenu(); };
    sampleChip->onClick = [this] { openSampleChooser(); };
    hitBar.onRemoveSimilar = [this] { beginSimilarScan(false); };

    zoomInButton->onClick = [this] { zoomBy(2.0); };
    zoomOutButton->onClick = [this] { zoomBy(0.5); };
    velocityDownButton->onClick = [this] { velocityStep(-1); };
    velocityUpButton->onClick = [this] { velocityStep(1); };
    // Typing just marks the field as pending. Return and focus loss both commit, and the commit
    // clears the mark, so doing one after the other applies the text once.
    velocityField.onTextChange = [this] { velocityTarget.pending = 1; };
    velocityField.onReturnKey = [this] { commitTypedVelocity(); };
    velocityField.onFocusLost = [this] { commitTypedVelocity(); };
}

// --- selection ----------------------------------------------------------------------------

void EditView::selectOneHit(const HitKey& key)
{
    if (!hitIntentsBusy())
        selectOnly(model, key);
}

// The selection is one primary hit plus a list of extras, and a key sits in one or the other.
// Toggling the primary promotes an extra, toggling an extra drops it, and toggling another hit
// makes that hit the primary.
void EditView::toggleHit(const HitKey& key)
{
    if (hitIntentsBusy() || model.findHit(key) == nullptr)
        return;
    auto& extra = model.rangeSelection;
    if (model.selection && *model.selection == key) {
        std::optional<HitKey> next;
        // Searches from the back for the latest extra whose hit still exists. With primary C and
        // extras A, B, toggling C leaves B as primary and A as the extra.
        for (std::size_t i = extra.size(); i-- > 0;)
            if (model.findHit(extra[i]) != nullptr) {
                next = extra[i];
                break;
            }
        model.selection = next;
        // The promoted key must leave the extras, or the same hit would be selected twice.
        if (next)
            std::erase(extra, *next);
    } else if (hasKey(extra, key)) {
        std::erase(extra, key);
    } else {
        if (model.selection)
            extra.push_back(*model.selection);
        model.selection = key;
    }
    model.notifyChanged();
}

// Unlike toggleHit, this leaves an existing primary in place and puts new keys behind it. With no
// primary, the first usable key takes that role. Keys without a hit and keys already selected are
// passed over.
void EditView::addToSelection(const std::vector<HitKey>& keys)
{
    if (hitIntentsBusy())
        return;
    auto& extra = model.rangeSelection;
    for (const auto& key : keys) {
        if (model.findHit(key) == nullptr || (model.selection && *model.selection == key) || hasKey(extra, key))
            continue;
        if (model.selection)
            extra.push_back(key);
        else
            model.selection = key;
    }
    model.notifyChanged();
}

void EditView::clearHitSelection()
{
    if (hitIntentsBusy())
        return;
    model.selection.reset();
    model.deferredSelectionPending = false;
    model.deferredSelection.reset();
    model.rangeSelection.clear();
    model.notifyChanged();
}

void EditView::stepHit(int direction)
{
    // The typed velocity is committed before the selection moves, while it still belongs to the
    // hit it was typed for.
    if (velocityTarget.pending != 0)
        commitTypedVelocity();
    if (hitIntentsBusy())
        return;
    const auto target = stepTarget(model, selectedLaneClamped(), direction);
    if (!target)
        return;
    const LaneHit hit = *target;
    selectOnly(model, hit.key);
    const std::int64_t t = currentHitTime(hit);
    // Without a usable time the hit stays selected, but the view, the cursor and the audition are
    // left alone.
    if (t < 0) {
        refreshSafely();
        return;
    }
    auto& s = detailLane.state;
    if (uiLogHook)
        uiLogHook(diag::formatEvent(0x0819, diag::EventValues{}.add(t)));
    if (s.logHook)
        s.logHook(diag::formatEvent(0x0805, diag::EventValues{}.add(t).addReal(s.viewStart)));
    const double span = s.visibleSamples;
    const double total = static_cast<double>(s.totalSamples);
    // Centres the hit and stops at the timeline's ends. With span 1000 and total 10000, a hit at
    // 200 gives start 0 and one at 9800 gives 9000. The inner max keeps the upper bound from
    // falling below the lower one when the span exceeds the total, which std::clamp requires.
    const double start = std::clamp(static_cast<double>(t) - span / 2.0, 0.0, std::max(0.0, total - span));
    s.setViewWindow(span, start);
    // The last argument marks the gesture as a scroll, since the span is unchanged.
    if (detailLane.onViewGesture)
        detailLane.onViewGesture(total / span, s.viewStartSample, true);
    if (cursorHook)
        cursorHook(t);
    refreshSafely();
    auditionSelectedHit();
    // Focus is taken just when neither the lane nor a child of it has it already.
    if (detailLane.isShowing() && !detailLane.hasKeyboardFocus(true))
        detailLane.grabKeyboardFocus();
}

void EditView::cursorClick(std::int64_t position)
{
    clickedPosition = position;
    clickExpiryMs = clockMs() + kClickMemoryMs;
    if (cursorHook)
        cursorHook(position);
}

void EditView::auditionSelectedHit()
{
    if (!auditionHook || hitIntentsBusy() || (auditionGate && !auditionGate()))
        return;
    const double now = clockMs();
    // Zero means that nothing has sounded yet. A request inside the gap is dropped, not queued, so
    // quick stepping doesn't pile up sounds.
    if (lastAuditionMs != 0.0 && now - lastAuditionMs < kAuditionGapMs)
        return;
    if (!model.selection)
        return;
    const LaneHit* hit = model.findHit(*model.selection);
    if (hit == nullptr)
        return;
    const HitKey key = hit->key;
    const auto facts = model.backend->hitSampleFacts(key, key.frame);
    if (!facts.found || facts.sampleNumber <= 0 || facts.kitName.empty())
        return;
    // Set after every check has passed, so an attempt that made no sound doesn't hold back the
    // next one.
    lastAuditionMs = now;
    auditionHook(facts);
}

// --- adding and removing ------------------------------------------------------------------

void EditView::addHitAt(std::int64_t position)
{
    if (hitIntentsBusy())
        return;
    const auto lane = static_cast<std::uint8_t>(selectedLaneClamped());
    const float velocity = model.velocityForNewHit(lane, position).velocity;
    auto command = simpleEdit(1, HitKey{lane, position}, velocity);
    model.run(command, true, "Add hit");
}

// Chooses between the playhead, or the live position in view mode 2, and the last clicked place.
// The click counts until it expires or the position is found near it.
void EditView::addAtPlayhead()
{
    const double now = clockMs();
    EditBackend& b = *model.backend;
    std::int64_t position = model.viewMode == 2 ? b.liveNowPosition() : b.playheadPosition();
    if (clickExpiryMs != 0.0) {
        if (now > clickExpiryMs) {
            clickExpiryMs = 0.0;
        } else {
            // A quarter second at 48000 is 12000 samples. After a click at 100000, a playhead at
            // 105000 is near, so its own position is used and the click is forgotten. At 130000 it
            // is far, so the hit goes to 100000, and the click stays remembered for another press
            // until it expires.
            const auto quarter = static_cast<std::int64_t>(b.sampleRate() / 4);
            const bool far = position < 0 || position > clickedPosition + quarter || position < clickedPosition - quarter;
            if (far)
                position = clickedPosition;
            else
                clickExpiryMs = 0.0;
        }
    }
    requestAdd(now, position);
}

void EditView::requestAdd(double nowMs, std::int64_t position)
{
    if (hitIntentsBusy() || model.viewMode == 2)
        return;
    const bool live = model.backend->isLiveCapture();
    // During live capture the caller's position is replaced by the live one, so a remembered click
    // has no effect there.
    if (live)
        position = model.backend->liveNowPosition();
    if (position < 0 || position >= model.timelineLength())
        return;
    if (!live) {
        addHitAt(position);
        return;
    }
    // The second value is the deadline on the same clock as nowMs. Flushing at once lets an add
    // whose frames are already there, or whose frame is covered, run without waiting for the next
    // poll.
    model.pendingAdds.push_back({position, std::llround(nowMs + kAddDeadlineMs)});
    flushReadyAdds(nowMs);
}

// Runs the queued adds whose stretch of audio has been analysed, so the velocity chosen for the
// new hit can draw on those frames. An add past its deadline runs regardless.
void EditView::flushReadyAdds(double nowMs)
{
    if (model.pendingAdds.empty())
        return;
    const auto lane = static_cast<std::uint8_t>(selectedLaneClamped());
    EditBackend& b = *model.backend;
    const auto frames = static_cast<std::int64_t>(model.shownFrames(lane).size());
    const std::int64_t rate = b.sampleRate();
    // At least 1, because it is used as a divisor below.
    const std::int64_t k = std::max<std::int32_t>(1, b.analysisDecimation());
    const std::int64_t lead = std::llround(static_cast<double>(rate) / static_cast<double>(k) * 0.01);
    std::vector<std::int64_t> ready;
    std::vector<EditViewModel::PendingAdd> waiting;
    for (const auto& request : model.pendingAdds) {
        if (hitIntentsBusy())
            continue;
        bool covered = false;
        if (request.frame >= 0) {
            // Brings the position to the decimated rate and steps back 10 ms. For frame 48000 at
            // rate 48000 with k = 1, the lead is 480 and t is 47520; (47520 + 2303) / 256 = 194,
            // so at least 195 frames must exist.
            const std::int64_t t = (k > 1 ? request.frame / k : request.frame) - lead;
            // The lower bound keeps the sum from being negative. Integer division rounds towards
            // zero, so t = -2400 would otherwise pass as frame 0.
            covered = t >= -2303 && (t + 2303) / 256 < frames;
        }
        if (covered || nowMs >= static_cast<double>(request.extra))
            ready.push_back(request.frame);
        else
            waiting.push_back(request);
    }
    // The queue is replaced before the edits run, so a ready request is no longer in it if a run
    // leads back here.
    model.pendingAdds = std::move(waiting);
    for (const std::int64_t position : ready) {
        auto command = simpleEdit(1, HitKey{lane, position}, model.velocityForNewHit(lane, position).velocity);
        model.run(command, true, "Add hit");
    }
}

// One selected hit becomes a plain edit; two or more become parts of a single batch command, run
// once.
void EditView::removeSelection()
{
    if (hitIntentsBusy() || !model.selection)
        return;
    const HitKey primary = *model.selection;
    const std::vector<HitKey> keys = model.selectedHits();
    if (keys.size() < 2) {
        // A key whose hit vanished removes nothing: a removal by time would take the
        // nearest neighbour instead.
        const LaneHit* hit = model.findHit(primary);
        if (hit == nullptr || hit->removed)
            return;
        auto command = simpleEdit(hit->added ? 2 : 0, primary);
        model.run(command, true, "Remove hit");
        return;
    }
    auto batch = std::make_unique<cmds::HitBatchCmd>("Remove hits");
    // The batch carries the full selection, including keys whose hits are skipped below as
    // vanished or already removed.
    batch->selectionKeys = keys;
    for (const auto& key : keys) {
        const LaneHit* hit = model.findHit(key);
        if (hit != nullptr && !hit->removed)
            batch->parts.push_back(simpleEdit(hit->added ? 2 : 0, key));
    }
    if (batch->parts.empty())
        return;
    std::unique_ptr<EditCmdBase> command = std::move(batch);
    model.run(command, true, "Remove hits");
}

void EditView::restoreRemoved()
{
    if (hitIntentsBusy())
        return;
    std::unique_ptr<EditCmdBase> command =
        std::make_unique<cmds::RestoreRemovedCmd>(static_cast<std::uint8_t>(selectedLaneClamped()));
    model.run(command, true, "Restore removed");
}

// --- moving and velocities ----------------------------------------------------------------

std::int64_t EditView::firstFreeTime(int lane, std::int64_t t, const HitKey& key)
{
    // Finds the first time from t onwards that no other hit of the lane holds. With others at 100,
    // 101 and 103, a request for 100 gives 102. The moved hit's own time isn't counted, so it may
    // stay where it is.
    std::vector<std::int64_t> taken;
    for (const auto& h : model.hitsOf(lane))
        if (!(h.key == key))
            taken.push_back(h.key.frame);
    std::sort(taken.begin(), taken.end());
    auto it = std::lower_bound(taken.begin(), taken.end(), t);
    // The limit check keeps ++t from overflowing at the largest 64-bit value.
    while (it != taken.end() && *it == t && t < std::numeric_limits<std::int64_t>::max()) {
        ++t;
        ++it;
    }
    return t;
}

// An added hit is replaced by one with the final time and velocity, so collisions and the zero
// limit are settled here. Other hits keep their key, and the command records the distance moved.
void EditView::dragHit(const HitKey& key, std::int64_t delta, std::optional<float> velocity)
{
    if (hitIntentsBusy() || (delta == 0 && !velocity))
        return;
    // A drag whose hit went (the hits were refreshed under it) records nothing.
    const LaneHit* found = model.findHit(key);
    if (found == nullptr)
        return;
    // Works on a copy, so the facts don't depend on the model's own entry while hitsOf is called
    // again below.
    const LaneHit hit = *found;
    std::unique_ptr<EditCmdBase> command;
    if (hit.added) {
        const std::int64_t target = std::max<std::int64_t>(0, key.frame + delta);
        const std::int64_t time = firstFreeTime(key.lane, target, key);
        const float v = velocity ? clampVelocity(*velocity) : hit.velocity;
        // A drag that ends on the old time and velocity records nothing.
        if (time == key.frame && v == hit.velocity)
            return;
        command = std::make_unique<cmds::ReplaceAddedCmd>(key, HitKey{key.lane, time}, v, "Drag hit");
    } else {
        std::optional<float> v;
        if (velocity)
            v = clampVelocity(*velocity);
        command = std::make_unique<cmds::DragCmd>(key, delta, v);
    }
    model.run(command, true, "Drag hit");
}

void EditView::keyboardNudge(const HitKey& key, std::int64_t delta, float velocityDelta, std::uint32_t repeatId)
{
    if (hitIntentsBusy())
        return;
    // A held key sends the same repeatId and so keeps the same nudgeCounter; nudgeHit then treats
    // the repeats as one gesture. A new id, or the very first nudge, starts another.
    if (repeatId != lastRepeatId || nudgeCounter == 0) {
        lastRepeatId = repeatId;
        // Masking keeps nudges out of the velocity range: 0x7FFFFFFF + 1 becomes 0, which is then
        // raised to 1 because 0 stands for no nudge yet.
        nudgeCounter = (nudgeCounter + 1) & ~kVelocityGestureBit;
        if (nudgeCounter == 0)
            nudgeCounter = 1;
    }
    nudgeHit(key, delta, nudgeCounter, velocityDelta);
    // A key contains the hit's frame, so a moved hit may have a new key. The lane's focus and
    // selection are brought up to date here, so that the next key press starts from the moved hit.
    if (model.selection && model.selection->lane == key.lane && model.selection->frame != key.frame) {
        auto& s = detailLane.state;
        if (s.hasFocusKey && s.focusKey == key)
            s.focusKey = *model.selection;
        s.selection = model.selection;
        detailLane.repaint();
    }
    auditionSelectedHit();
}

void EditView::nudgeHit(const HitKey& key, std::int64_t delta, std::uint32_t gesture, float velocityDelta)
{
    const std::uint32_t previous = lastGesture;
    lastGesture = gesture;
    // The first edit of a gesture reaches the model's runner as fresh; later ones with the same
    // number don't, which marks them as its continuation.
    const bool fresh = gesture != previous;
    const LaneHit* found = model.findHit(key);
    if (found == nullptr)
        return;
    const LaneHit hit = *found;
    std::unique_ptr<EditCmdBase> command;
    // A time change takes precedence: with a nonzero delta, velocityDelta is ignored.
    const char* name = delta != 0 ? "Nudge hit" : "Nudge velocity";
    if (hit.added) {
        if (delta != 0) {
            const std::int64_t time = firstFreeTime(key.lane, std::max<std::int64_t>(0, key.frame + delta), key);
            if (time == key.frame)
                return;
            command = std::make_unique<cmds::ReplaceAddedCmd>(key, HitKey{key.lane, time}, hit.velocity, name);
        } else {
            // A NaN or infinite change must not reach the velocity, since clamping NaN would still
            // give NaN.
            if (velocityDelta == 0.0f || !std::isfinite(velocityDelta))
                return;
            const float v = clampVelocity(hit.velocity + velocityDelta);
            if (v == hit.velocity)
                return;
            command = std::make_unique<cmds::ReplaceAddedCmd>(key, key, v, name);
        }
    } else if (delta != 0) {
        const std::int64_t t = currentHitTime(hit);
        // Shortens a step that would pass the start: at 50, a delta of -200 becomes -50. At 0
        // there is nowhere left to go. With a negative t, the delta is passed on as it is.
        if (t >= 0 && t + delta < 0) {
            if (t == 0)
                return;
            delta = -t;
        }
        auto fold = std::make_unique<cmds::FoldEditCmd>(static_cast<std::uint8_t>(HitEventKind::move), key);
        fold->delta = delta;
        command = std::move(fold);
    } else {
        if (velocityDelta == 0.0f || !std::isfinite(velocityDelta))
            return;
        auto fold = std::make_unique<cmds::FoldEditCmd>(static_cast<std::uint8_t>(HitEventKind::velocity), key);
        fold->velocityDelta = velocityDelta;
        command = std::move(fold);
    }
    model.run(command, fresh, name);
}

// Takes a target velocity and hands nudgeHit the difference. If the hit is the primary of a
// selection of two or more, every selected hit is set to the value instead.
void EditView::setOneHitVelocity(const HitKey& key, std::uint32_t gesture, float value)
{
    const LaneHit* found = model.findHit(key);
    if (found == nullptr)
        return;
    const float current = found->velocity;
    if (model.selection && *model.selection == key && model.selectedHits().size() >= 2) {
        setSelectionVelocity(true, gesture, value);
        return;
    }
    const float change = clampVelocity(value) - current;
    // Written as a negated comparison so that NaN, which fails every comparison, is rejected too.
    if (!(std::fabs(change) >= kVelocityEpsilon))
        return;
    nudgeHit(key, 0, gesture, change);
}

// In absolute mode each selected hit gets the same value. Otherwise the first key is the anchor
// and the rest move by the same amount.
void EditView::setSelectionVelocity(bool absolute, std::uint32_t gesture, float value)
{
    const std::vector<HitKey> keys = model.selectedHits();
    if (keys.empty())
        return;
    const LaneHit* anchor = model.findHit(keys.front());
    if (anchor == nullptr)
        return;
    const float a = anchor->velocity;
    auto batch = std::make_unique<cmds::HitBatchCmd>("Hit velocity");
    batch->selectionKeys = keys;
    for (const auto& key : keys) {
        const LaneHit* hit = model.findHit(key);
        if (hit == nullptr)
            continue;
        const float w = hit->velocity;
        // With the anchor at 0.5 and a value of 0.6, a hit at 0.3 goes to 0.4. One at 0.95 stops
        // at 1.0, so hits pushed against a limit lose their distance to the others.
        const float target = clampVelocity(absolute ? value : clampVelocity(value) - a + w);
        if (!(std::fabs(target - w) >= kVelocityEpsilon))
            continue;
        if (hit->added) {
            batch->parts.push_back(std::make_unique<cmds::ReplaceAddedCmd>(key, key, target, "Hit velocity"));
        } else {
            auto fold = std::make_unique<cmds::FoldEditCmd>(static_cast<std::uint8_t>(HitEventKind::velocity), key);
            // A hit that wasn't added takes a relative change, while an added one is replaced with
            // the target itself.
            fold->velocityDelta = target - w;
            batch->parts.push_back(std::move(fold));
        }
    }
    if (batch->parts.empty())
        return;
    // The gesture is taken over once there is something to run, so a call that changes nothing
    // doesn't begin one.
    const std::uint32_t previous = lastGesture;
    lastGesture = gesture;
    std::unique_ptr<EditCmdBase> command = std::move(batch);
    model.run(command, gesture != previous, "Hit velocity");
}

void EditView::commitTypedVelocity()
{
    // While the intents are busy, the pending mark stays set, so a later commit can still apply
    // the text.
    if (velocityTarget.pending == 0 || hitIntentsBusy())
        return;
    velocityTarget.pending = 0;
    const long n = readInteger(velocityField.getText());
    // Text outside 1 to 127, or a field without a valid target, edits nothing. The chip is still
    // updated afterwards.
    if (n >= 1 && n <= 127 && velocityTarget.valid) {
        ++velocityCounter;
        const std::uint32_t gesture = (velocityCounter & ~kVelocityGestureBit) | kVelocityGestureBit;
        setOneHitVelocity(velocityTarget.key, gesture, static_cast<float>(n) / 127.0f);
    }
    updateSampleChip();
}

void EditView::velocityStep(int direction)
{
    if (hitIntentsBusy() || !model.selection)
        return;
    const HitKey primary = *model.selection;
    const LaneHit* hit = model.findHit(primary);
    if (hit == nullptr)
        return;
    // Steps on the 1 to 127 scale from the nearest whole value: 0.5 is 63.5, rounds to 64, and one
    // step up gives 65/127.
    const long value = std::clamp<long>(std::lround(hit->velocity * 127.0f) + direction, 1, 127);
    const double now = clockMs();
    // Measured from the previous press, not the first, so presses at 1000, 1300 and 1600 ms in one
    // direction share a gesture. Turning round or pausing beyond 400 ms starts a new one.
    const bool joined = direction == lastVelocityDirection && lastVelocityPressMs != 0.0 &&
                        now - lastVelocityPressMs <= kVelocityJoinMs;
    if (!joined)
        ++velocityCounter;
    lastVelocityDirection = direction;
    lastVelocityPressMs = now;
    const std::uint32_t gesture = (velocityCounter & ~kVelocityGestureBit) | kVelocityGestureBit;
    const float v = static_cast<float>(value) / 127.0f;
    // With several hits selected, the primary's new value is passed in relative mode, so the hits
    // keep their differences.
    if (model.selectedHits().size() <= 1)
        setOneHitVelocity(primary, gesture, v);
    else
        setSelectionVelocity(false, gesture, v);
}

}  // namespace kv6::ui::edit
