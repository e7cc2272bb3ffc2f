/*
 * Answers the hit editor's questions from public fields, with no detection, engine or audio behind
 * them. Edits pass through one private step that logs the attempt, then adds an event to the bank
 * currentBank() picks and raises `serial`; a bank bound with bindBank therefore takes the reads
 * through hitMap and the edits alike until it is unbound. Events are never applied to the detected
 * hits: a removed hit stays in the bank's hits, with a remove event beside it. No method raises
 * the content, analysis, live, layer or engine counters, so a test that changes such data raises
 * them itself. Nothing is locked, so fields and calls belong on one thread.
 */
#pragma once
// A scriptable hit-editor backend: two banks of hit maps with their edit logs and a
// serial, the bank and mode bindings, analysis frames, stack slots, layer settings,
// room channels, articulations and playheads as plain fields the test sets; every
// write is appended to `log`. Lanes above 5 and slots outside 0..63 answer empty.
#include "ui/edit/model/EditBackend.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv6::test {

// Fields may be changed between any two calls, and the next read shows the new value. Getters that
// return a span or a reference look straight into these fields, so what they return lasts only
// until the test resizes or replaces the field behind it.
class FakeEditBackend : public ui::edit::EditBackend {
public:
    using HitMap = ui::edit::HitMap;
    using AnalysisFrame = ui::edit::AnalysisFrame;

    // Index 0 is the bank audioMap reads whatever is bound; index 1 is the kit bank. Both
    // activeBank and boundBank index this array unchecked, so they must stay within 0..1, or be
    // negative for boundBank.
    std::array<HitMap, 2> banks;
    int activeBank = 0;  // 1 in the KIT input mode
    // Any negative value means nothing is bound and activeBank decides.
    int boundBank = -1;
    bool hasSession = true;  // false: no mode family (currentModeScope -1)
    int naturalMode = 0;
    // -1 follows naturalMode. bindModeScope stores only a scope that differs from the natural one,
    // so this is never equal to naturalMode through that call, though a test that changes
    // naturalMode afterwards can make them equal.
    int boundMode = -1;
    // One counter for both banks: a change in either raises it. A test that writes into `banks`
    // directly has to raise it too, or a reader comparing serials sees no change.
    std::uint64_t serial = 1;
    std::uint32_t rate = 48000;
    std::int32_t decimation = 1;
    // Makes the adding edits return 0 and leave the bank and serial as they were, while the
    // attempt still reaches the log. removeEdit and reassignEventId do not look at it.
    bool refuseEdits = false;
    // Set by the test, not worked out from the remove events in the banks.
    std::array<std::vector<std::int64_t>, 6> suppressed;
    std::array<std::vector<AnalysisFrame>, 6> laneFrameData, kitFrameData;
    std::vector<AnalysisFrame> liveFrameData;
    std::array<std::vector<StackSlotInfo>, 6> stacks;
    std::map<std::pair<int, int>, state::LayerBlock> layers;  // (lane, slot)
    // Opaque pointers, handed out and never dereferenced here, so any distinct address will do.
    std::map<std::pair<int, int>, const void*> handles;       // (lane, slot)
    std::uint64_t layerSerialValue = 0;
    std::array<std::vector<std::string>, 6> channelNames;
    std::array<std::vector<bool>, 6> channelFlags;
    std::map<std::pair<int, int>, std::vector<std::string>> slotChannelNames;
    std::map<std::pair<int, int>, std::vector<bool>> slotChannelFlags;
    std::array<std::vector<std::string>, 6> articulations;
    std::array<std::int32_t, 6> articulation{1, 1, 1, 1, 1, 1};
    std::array<float, 6> measure{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    ui::edit::HitSampleName played;
    std::int64_t playhead = -1, liveNow = -1, liveAge = 0;
    // --- peaks, detections and the live window
    std::array<std::vector<std::uint16_t>, 6> laneMarkData, kitMarkData;
    std::vector<std::uint16_t> liveMarkData;
    std::int64_t contentRev = 0, analysisRev = 0, liveRev = 0, liveStart = 0;
    // The frames' own revisions; -1 (the default) keeps none, and the view compares frames.
    std::array<std::int64_t, 6> laneFramesRev{-1, -1, -1, -1, -1, -1}, kitFramesRev{-1, -1, -1, -1, -1, -1};
    std::int64_t liveFramesRev = -1;
    // The frames the last raise of a revision left as they were.
    std::array<std::size_t, 6> laneFramesSame{}, kitFramesSame{};
    // Counts frames from the start of the list that the step from liveFramesRev - 1 to
    // liveFramesRev did not alter; framesSince caps it at the list's size.
    std::size_t liveFramesSame = 0;
    std::uint32_t liveGen = 0;
    bool liveReady = false, playing = false;
    bool capturing = false;        // isLiveCapture
    HitAuditionFacts auditionFacts;  // what every hit plays
    std::array<std::vector<ui::edit::CoverageSpan>, 6> coverage, kitCoverage;
    std::array<std::vector<ui::edit::CandidateMark>, 6> candidates;
    std::array<std::vector<ui::edit::LiveHitMark>, 6> laneLive;
    std::vector<ui::edit::LiveHitMark> liveMarks;
    // Kept apart from `log`, and filled for lanes above 5 as well, so a test can count every read
    // and check its range.
    std::vector<std::pair<int, std::pair<std::int64_t, std::int64_t>>> rawReads;  // lane, (first, count)
    // --- articulations
    std::array<ui::edit::LaneDetectionView, 6> detectionViews{};
    std::array<std::vector<ui::edit::ClassifiedHit>, 6> classified;
    std::map<std::pair<int, int>, ClassSlotInfo> classSlots;  // (lane, band)
    std::array<std::vector<bool>, 6> presence;                // empty: every articulation in use
    std::array<std::vector<float>, 6> tomPitches, hatOpenness;
    std::array<int, 6> claimed{-1, -1, -1, -1, -1, -1};       // -1: from the names
    // --- kits, captions and the lane card
    std::array<ui::edit::ZemCaption, 6> captions{};
    std::array<const void*, 6> zemModels{};
    std::array<ui::edit::LanePitch, 6> pitches{};
    std::map<std::pair<int, int>, ui::edit::LayerWaveform> waveforms;             // (lane, layer)
    std::map<std::pair<int, int>, std::vector<std::pair<std::int32_t, float>>> levels;  // (lane, layer)
    std::array<std::vector<ui::edit::ReplacementRow>, 6> replacementRows;
    std::array<std::vector<ui::edit::TriggerMark>, 6> triggers;
    std::uint64_t engineSerial = 0;
    // Above 0 while a batch is open; nested batches only change this count.
    int batchDepth = 0;
    int batchesRun = 0;  // outermost batches closed
    std::function<void()> onBatchClosed;  // runs as the outermost batch closes
    // Holds more than writes: hitSampleName, hitSampleFacts, laneReplacementRows and laneTriggers
    // also add a line, so a test can count how often they are asked. Compare the lines of one call
    // with writes() when other calls may come between.
    std::vector<std::string> log;

    // --- hit maps
    const HitMap& hitMap() override { return banks[static_cast<std::size_t>(currentBank())]; }
    const HitMap& audioMap() override { return banks[0]; }
    std::uint32_t sampleRate() override { return rate; }
    std::int32_t analysisDecimation() override { return decimation; }
    std::int32_t currentBank() override { return boundBank >= 0 ? boundBank : activeBank; }
    // Without a session the bound mode is ignored, not cleared, so it applies again once
    // hasSession is true.
    std::int32_t currentModeScope() override { return hasSession ? (boundMode >= 0 ? boundMode : naturalMode) : -1; }
    // Returns the earlier binding, not the earlier effective mode, so passing the result back
    // restores the state. With naturalMode 0 and nothing bound, bindModeScope(1) returns -1 and
    // currentModeScope() becomes 1; bindModeScope(-1) then returns 1 and the mode is 0 again.
    std::int32_t bindModeScope(std::int32_t scope) override
    {
        // Leaves before the log line, so a call without a session leaves no trace.
        if (!hasSession)
            return -1;
        const int previous = boundMode;
        // The natural scope, a negative one and one above 1 all store -1, which keeps following
        // naturalMode if the test changes it later.
        boundMode = scope == naturalMode || scope < 0 || scope > 1 ? -1 : scope;
        log.push_back("bindModeScope " + std::to_string(scope));
        return previous;
    }
    // Returns the earlier binding so that a caller can put it back, and nested bindings unwind in
    // reverse order. The call is not logged; the edit and removeEdit lines carry the bank instead.
    std::int32_t bindBank(std::int32_t bank) override
    {
        const int previous = boundBank;
        boundBank = bank;
        return previous;
    }
    // Only logged: activeBank and boundBank stay as they are, so a test that wants the bank to
    // follow the view sets activeBank itself.
    void setViewMode(bool kitView, bool kitBank) override
    {
        log.push_back(std::string("setViewMode ") + (kitView ? "1 " : "0 ") + (kitBank ? "1" : "0"));
    }

    // --- edits
    std::uint32_t removeHit(std::uint8_t lane, std::int64_t frame) override { return append(0, lane, frame, 0, 0.0f, 255, -1.0f); }
    // Differs from removeHit only in the event's kind, 6 in place of 0; no hit is looked up in
    // either case.
    std::uint32_t removeHitExact(std::uint8_t lane, std::int64_t frame) override
    {
        return append(6, lane, frame, 0, 0.0f, 255, -1.0f);
    }
    std::uint32_t addHit(std::uint8_t lane, std::int64_t frame, std::int64_t length, float velocity) override
    {
        return append(1, lane, frame, length, velocity, 255, -1.0f);
    }
    std::uint32_t addHitFull(std::uint8_t lane, std::int64_t frame, std::int64_t length, std::int32_t tier, float velocity,
                             float m) override
    {
        // Tiers 0 to 3 are kept and the rest become 255, the value that edits without a tier
        // carry: tier 2 stays 2, while -1 and 4 both give 255.
        return append(1, lane, frame, length, velocity, tier >= 0 && tier <= 3 ? static_cast<std::uint8_t>(tier) : 255, m);
    }
    std::uint32_t moveHit(std::uint8_t lane, std::int64_t frame, std::int64_t offset) override
    {
        // The event keeps the hit's old frame and puts the offset in `value`. Moving a hit at 1000
        // by -50 logs frame 1000 and value -50, not frame 950.
        return append(2, lane, frame, offset, 0.0f, 255, -1.0f);
    }
    std::uint32_t setHitVelocity(std::uint8_t lane, std::int64_t frame, float velocity) override
    {
        return append(3, lane, frame, 0, velocity, 255, -1.0f);
    }
    std::uint32_t setHitDrum(std::uint8_t lane, std::int64_t frame, std::int32_t drum) override
    {
        // The drum travels in the event's `value`, and the event's lane stays the one the hit was
        // on.
        return append(4, lane, frame, drum, 0.0f, 255, -1.0f);
    }
    std::uint32_t setHitDrumTier(std::uint8_t lane, std::int64_t frame, std::int32_t drum, std::int32_t tier) override
    {
        return append(4, lane, frame, drum, 0.0f, tier >= 0 && tier <= 3 ? static_cast<std::uint8_t>(tier) : 255, -1.0f);
    }
    std::uint32_t setNoteLength(std::uint8_t lane, std::int64_t frame, std::int64_t length) override
    {
        return append(5, lane, frame, length, 0.0f, 255, -1.0f);
    }
    // Refuses an id in use, like the session.
    bool reassignEventId(std::uint32_t oldId, std::uint32_t newId) override
    {
        auto& events = banks[static_cast<std::size_t>(currentBank())].events;
        log.push_back("reassignEventId " + std::to_string(oldId) + " " + std::to_string(newId));
        // 0 is never accepted as an id, as the edit calls return it for a refused edit. The check
        // covers the whole current bank, so giving an event its own id again also returns false.
        if (newId == 0 || std::any_of(events.begin(), events.end(), [newId](const auto& e) { return e.id == newId; }))
            return false;
        for (auto& e : events)
            if (e.id == oldId) {
                e.id = newId;
                ++serial;
                return true;
            }
        return false;
    }
    bool removeEdit(std::uint32_t id) override
    {
        // Searches the current bank only; an event of the other bank is not found until that bank
        // is bound.
        auto& events = banks[static_cast<std::size_t>(currentBank())].events;
        const auto it = std::find_if(events.begin(), events.end(), [id](const auto& e) { return e.id == id; });
        log.push_back("removeEdit " + std::to_string(id) + " bank " + std::to_string(currentBank()));
        if (it == events.end())
            return false;
        // Takes the event out of the log for good, with no counter-event, and nextEventId does not
        // go back, so the freed id is not handed out again by later edits.
        events.erase(it);
        ++serial;
        return true;
    }
    void beginBatch() override
    {
        // Tests the depth before raising it, so just the outermost call is logged. Three nested
        // begins give one "beginBatch" line and depth 3.
        if (batchDepth++ == 0)
            log.push_back("beginBatch");
    }
    void endBatch() override
    {
        // An end without a begin is ignored, which keeps the depth from going negative and the
        // next beginBatch from being missed.
        if (batchDepth == 0)
            return;
        // The depth is already 0 and the log line written when the callback runs, so a callback
        // that reads the log sees the closed batch, and one that opens a batch starts a new
        // outermost one.
        if (--batchDepth == 0) {
            ++batchesRun;
            log.push_back("endBatch");
            if (onBatchClosed)
                onBatchClosed();
        }
    }
    std::vector<std::int64_t> laneSuppressedFrames(std::uint8_t lane) override
    {
        return lane < 6 ? suppressed[lane] : std::vector<std::int64_t>{};
    }
    std::uint64_t hitMapSerial() override { return serial; }
    std::span<const AnalysisFrame> laneFrames(std::uint8_t lane) override
    {
        return lane < 6 ? std::span<const AnalysisFrame>(laneFrameData[lane]) : std::span<const AnalysisFrame>{};
    }
    std::span<const AnalysisFrame> kitLaneFrames(std::uint8_t lane) override
    {
        return lane < 6 ? std::span<const AnalysisFrame>(kitFrameData[lane]) : std::span<const AnalysisFrame>{};
    }
    std::span<const AnalysisFrame> liveFrames() override { return liveFrameData; }
    std::int64_t laneFramesRevision(std::uint8_t lane, bool kitBank) override
    {
        // -1, for an unknown lane or by default, tells the caller that no revision is kept and the
        // frames themselves must be compared.
        return lane < 6 ? (kitBank ? kitFramesRev : laneFramesRev)[lane] : -1;
    }
    std::int64_t liveFramesRevision() override { return liveFramesRev; }
    // How many leading frames a reader that last saw revision `since` may keep. With rev 5, 100
    // frames and same = 80: since 5 gives 100, since 4 gives 80, and since 3 gives 0, as only the
    // last step is recorded. A `same` of 120 would be cut to 100, so the count never passes the
    // end of the list. A negative rev gives 0.
    static std::size_t framesSince(std::int64_t rev, std::int64_t since, std::size_t size, std::size_t same)
    {
        return rev < 0 ? 0 : since == rev ? size : since == rev - 1 ? std::min(same, size) : 0;
    }
    std::size_t laneFramesUnchanged(std::uint8_t lane, bool kitBank, std::int64_t since) override
    {
        if (lane >= 6)
            return 0;
        // Each bank has its own revision, frames and count; all three must come from the same bank
        // for the answer to hold.
        return kitBank ? framesSince(kitFramesRev[lane], since, kitFrameData[lane].size(), kitFramesSame[lane])
                       : framesSince(laneFramesRev[lane], since, laneFrameData[lane].size(), laneFramesSame[lane]);
    }
    std::size_t liveFramesUnchanged(std::int64_t since) override
    {
        return framesSince(liveFramesRev, since, liveFrameData.size(), liveFramesSame);
    }
    // The frame is ignored: every position on a lane measures the same. -1 is also the fields'
    // starting value.
    float measureHitAt(std::uint8_t lane, std::int64_t) override { return lane < 6 ? measure[lane] : -1.0f; }
    // Gives `played` for every key, so the log line is what shows which hit and trigger frame were
    // asked for.
    ui::edit::HitSampleName hitSampleName(const ui::edit::HitKey& key, std::int64_t triggerFrame) override
    {
        log.push_back("hitSampleName " + std::to_string(key.lane) + " " + std::to_string(key.frame) + " " +
                      std::to_string(triggerFrame));
        return played;
    }

    // --- kits, layers, stacks
    std::vector<std::string> laneChannelNames(std::uint8_t lane) override { return lane < 6 ? channelNames[lane] : std::vector<std::string>{}; }
    std::vector<bool> laneChannelPresence(std::uint8_t lane) override { return lane < 6 ? channelFlags[lane] : std::vector<bool>{}; }
    std::vector<std::string> stackChannelNames(std::uint8_t lane, std::int32_t slot) override
    {
        // A plain lookup by (lane, slot): a pair the test did not enter answers empty, even if the
        // lane's stack has that slot.
        const auto it = slotChannelNames.find({lane, slot});
        return it != slotChannelNames.end() ? it->second : std::vector<std::string>{};
    }
    std::vector<bool> stackChannelPresence(std::uint8_t lane, std::int32_t slot) override
    {
        const auto it = slotChannelFlags.find({lane, slot});
        return it != slotChannelFlags.end() ? it->second : std::vector<bool>{};
    }
    const void* layerHandle(std::uint8_t lane, std::int32_t layer) override
    {
        const auto it = handles.find({lane, layer});
        return it != handles.end() ? it->second : nullptr;
    }
    std::uint64_t layerSerial() override { return layerSerialValue; }
    std::vector<StackSlotInfo> stackSlots(std::uint8_t lane) override
    {
        return lane < 6 ? stacks[lane] : std::vector<StackSlotInfo>{};
    }
    state::LayerBlock layerBlock(std::uint8_t lane, std::int32_t layer) override
    {
        const auto it = layers.find({lane, layer});
        return it != layers.end() ? it->second : state::LayerBlock{};
    }
    void setLayerBlock(std::uint8_t lane, std::int32_t layer, const state::LayerBlock& block) override
    {
        log.push_back("setLayerBlock " + std::to_string(lane) + " " + std::to_string(layer));
        // Stores the block for later layerBlock reads but leaves layerSerialValue alone; raise it
        // in the test when a reader has to notice the change.
        layers[{lane, layer}] = block;
    }
    std::vector<std::string> articulationNames(std::uint8_t lane) override
    {
        return lane < 6 ? articulations[lane] : std::vector<std::string>{};
    }
    // A lane above 5 answers 1, the same as the starting value of the known lanes.
    std::int32_t currentArticulation(std::uint8_t lane) override { return lane < 6 ? articulation[lane] : 1; }
    void setCurrentArticulation(std::uint8_t lane, std::int32_t a) override
    {
        log.push_back("setCurrentArticulation " + std::to_string(lane) + " " + std::to_string(a));
        if (lane < 6)
            articulation[lane] = a;
    }
    void removeStackSlot(std::uint8_t lane, std::int32_t slot) override
    {
        // Records the request only. The slot remains in `stacks`, so a test that needs it gone
        // erases it there.
        log.push_back("removeStackSlot " + std::to_string(lane) + " " + std::to_string(slot));
    }
    void setStackLevel(std::uint8_t lane, std::int32_t slot, std::int32_t level) override
    {
        log.push_back("setStackLevel " + std::to_string(lane) + " " + std::to_string(slot) + " " + std::to_string(level));
        // The write is logged whether or not the slot exists; a slot that is not found changes
        // nothing.
        if (auto* s = slotAt(lane, slot))
            s->level = level;
    }
    void setStackRange(std::uint8_t lane, std::int32_t slot, std::int32_t low, std::int32_t high) override
    {
        // Logged without touching the slot, unlike setStackLevel and setStackFlag, so a following
        // stackSlots still returns the old range.
        log.push_back("setStackRange " + std::to_string(lane) + " " + std::to_string(slot) + " " + std::to_string(low) +
                      " " + std::to_string(high));
    }
    void setStackFlag(std::uint8_t lane, std::int32_t slot, std::uint8_t value) override
    {
        log.push_back("setStackFlag " + std::to_string(lane) + " " + std::to_string(slot) + " " + std::to_string(value));
        if (auto* s = slotAt(lane, slot))
            s->byteSetting = value;
    }
    void setStackMix(std::uint8_t lane, std::int32_t slot, bool ownTune, float pitch, float speed, bool locked) override
    {
        // std::to_string writes floats with six decimals and bools as 0 or 1, so a pitch of 1.5
        // appears as "1.500000"; expected lines must be spelled that way. The slot itself is not
        // changed.
        log.push_back("setStackMix " + std::to_string(lane) + " " + std::to_string(slot) + " " + std::to_string(ownTune) +
                      " " + std::to_string(pitch) + " " + std::to_string(speed) + " " + std::to_string(locked));
    }

    // --- peaks, detections and the live window
    std::span<const std::uint16_t> laneFrameMarks(std::uint8_t lane) override
    {
        return lane < 6 ? std::span<const std::uint16_t>(laneMarkData[lane]) : std::span<const std::uint16_t>{};
    }
    std::span<const std::uint16_t> kitLaneFrameMarks(std::uint8_t lane) override
    {
        return lane < 6 ? std::span<const std::uint16_t>(kitMarkData[lane]) : std::span<const std::uint16_t>{};
    }
    std::span<const std::uint16_t> liveFrameMarks() override { return liveMarkData; }
    std::int64_t contentRevision() override { return contentRev; }
    std::int64_t analysisRevision() override { return analysisRev; }
    std::int64_t liveRevision() override { return liveRev; }
    std::int64_t liveWindowStart() override { return liveStart; }
    std::uint32_t liveGeneration() override { return liveGen; }
    bool liveCaptureFlag() override { return liveReady; }
    bool isPlaying() override { return playing; }
    bool isLiveCapture() override { return capturing; }
    HitAuditionFacts hitSampleFacts(const ui::edit::HitKey& key, std::int64_t triggerFrame) override
    {
        log.push_back("hitSampleFacts " + std::to_string(key.lane) + " " + std::to_string(key.frame) + " " +
                      std::to_string(triggerFrame));
        return auditionFacts;
    }
    std::vector<ui::edit::CoverageSpan> laneCoverage(std::uint8_t lane, bool kitBank) override
    {
        // Coverage is held per bank and chosen by the argument, not by currentBank().
        return lane < 6 ? (kitBank ? kitCoverage[lane] : coverage[lane]) : std::vector<ui::edit::CoverageSpan>{};
    }
    std::vector<ui::edit::CandidateMark> detectCandidates(std::uint8_t lane) override
    {
        return lane < 6 ? candidates[lane] : std::vector<ui::edit::CandidateMark>{};
    }
    std::vector<ui::edit::LiveHitMark> laneLiveHits(std::uint8_t lane) override
    {
        return lane < 6 ? laneLive[lane] : std::vector<ui::edit::LiveHitMark>{};
    }
    std::vector<ui::edit::LiveHitMark> liveHits() override { return liveMarks; }
    // count samples: the sample index as a value, so reads can be checked.
    std::vector<float> rawWindow(std::uint8_t lane, std::int64_t first, std::int64_t count) override
    {
        // Recorded before the lane is checked, so a read of an unknown lane shows up here though
        // it returns nothing.
        rawReads.push_back({lane, {first, count}});
        std::vector<float> out;
        // The lane test sits in the loop condition, so a lane above 5, like a count of 0 or less,
        // gives an empty vector. For first 100 and count 3 the result is 100, 101, 102. A float
        // holds whole numbers exactly up to 16777216; beyond that neighbouring indices can read
        // the same.
        for (std::int64_t i = 0; lane < 6 && i < count; ++i)
            out.push_back(static_cast<float>(first + i));
        return out;
    }

    // --- articulations
    ui::edit::LaneDetectionView laneDetectionView(std::uint8_t lane) override { return detectionViews[lane < 6 ? lane : 0]; }
    std::vector<ui::edit::ClassifiedHit> laneClassifiedHits(std::uint8_t lane) override
    {
        return lane < 6 ? classified[lane] : std::vector<ui::edit::ClassifiedHit>{};
    }
    ClassSlotInfo classSlot(std::uint8_t lane, std::int32_t band) override
    {
        const auto it = classSlots.find({lane, band});
        return it != classSlots.end() ? it->second : ClassSlotInfo{};
    }
    std::vector<bool> articulationPresence(std::uint8_t lane) override
    {
        // An empty list means the test set nothing, and the base class's own answer is used; a
        // list with every entry false is a real answer and is returned.
        if (lane < 6 && !presence[lane].empty())
            return presence[lane];
        return EditBackend::articulationPresence(lane);
    }
    std::uint16_t pedalArticulationMask(std::uint8_t lane) override
    {
        // 0 is a set value and claims no articulation; only a negative one falls through to the
        // base class.
        if (lane < 6 && claimed[lane] >= 0)
            return static_cast<std::uint16_t>(claimed[lane]);
        return EditBackend::pedalArticulationMask(lane);
    }
    std::vector<float> tomArticulationPitches(std::uint8_t lane) override
    {
        return lane < 6 ? tomPitches[lane] : std::vector<float>{};
    }
    std::vector<float> hatArticulationOpenness(std::uint8_t lane) override
    {
        return lane < 6 ? hatOpenness[lane] : std::vector<float>{};
    }

    // --- transport
    std::int64_t playPosition() override { return playhead; }
    std::int64_t liveNowPosition() override { return liveNow; }
    // The age is given only for the exact current live position; any other position counts as 0 ms
    // old.
    std::int64_t liveNowAgeMs(std::int64_t position) override { return position == liveNow ? liveAge : 0; }

    ui::edit::ZemCaption laneZemCaption(std::uint8_t lane) override { return lane < 6 ? captions[lane] : ui::edit::ZemCaption{}; }
    const void* laneZemModel(std::uint8_t lane) override { return lane < 6 ? zemModels[lane] : nullptr; }
    ui::edit::LanePitch lanePitch(std::uint8_t lane) override { return lane < 6 ? pitches[lane] : ui::edit::LanePitch{}; }
    ui::edit::LayerWaveform layerWaveform(std::uint8_t lane, std::int32_t layer) override
    {
        const auto it = waveforms.find({lane, layer});
        return it != waveforms.end() ? it->second : ui::edit::LayerWaveform{};
    }
    std::vector<std::pair<std::int32_t, float>> articulationSampleLevels(std::uint8_t lane, std::int32_t layer) override
    {
        const auto it = levels.find({lane, layer});
        return it != levels.end() ? it->second : std::vector<std::pair<std::int32_t, float>>{};
    }
    std::vector<ui::edit::ReplacementRow> laneReplacementRows(std::uint8_t lane) override
    {
        log.push_back("laneReplacementRows " + std::to_string(lane));
        return lane < 6 ? replacementRows[lane] : std::vector<ui::edit::ReplacementRow>{};
    }
    std::vector<ui::edit::TriggerMark> laneTriggers(std::uint8_t lane) override
    {
        log.push_back("laneTriggers " + std::to_string(lane));
        return lane < 6 ? triggers[lane] : std::vector<ui::edit::TriggerMark>{};
    }
    std::uint64_t laneEngineSerial() override { return engineSerial; }
    void addStackSlot(std::uint8_t lane) override { log.push_back("addStackSlot " + std::to_string(lane)); }

    // --- helpers for tests
    // A detected hit of a bank, kept in frame order.
    void insertHit(int lane, std::int64_t frame, float velocity, std::uint32_t offset, std::uint8_t flags,
                   float level, int bank)
    {
        // The bank and lane index straight into the arrays and must exist. Only `serial` is
        // raised, not contentRev or analysisRev.
        auto& hits = banks[static_cast<std::size_t>(bank)].hits[static_cast<std::size_t>(lane)].hits;
        // lower_bound finds the first hit not before `frame`, which keeps the list sorted as long
        // as it was sorted already. With hits at 100 and 300, a hit at 200 goes between them; a
        // second hit at 300 goes in front of the first, as duplicates are allowed.
        const auto at = std::lower_bound(hits.begin(), hits.end(), frame,
                                         [](const ui::edit::DetectedHit& h, std::int64_t f) { return h.frame < f; });
        // The struct's order is not the parameters' order: flags and level come before offset
        // here.
        hits.insert(at, ui::edit::DetectedHit{frame, velocity, flags, level, offset});
        ++serial;
    }
    // An edit of a bank's log, made behind the model's back.
    ui::edit::HitEvent& logEvent(std::uint8_t kind, int lane, std::int64_t frame, std::int64_t value, int bank)
    {
        auto& map = banks[static_cast<std::size_t>(bank)];
        ui::edit::HitEvent e;
        // Draws on the same per-bank counter as append, so ids from both stay distinct. Unlike
        // append, this writes no log line, ignores refuseEdits and leaves velocity, tier, measure
        // and originalFrame at the event's defaults.
        e.id = static_cast<std::uint32_t>(map.nextEventId++);
        e.kind = kind;
        e.lane = static_cast<std::uint8_t>(lane);
        e.frame = frame;
        e.value = value;
        map.events.push_back(e);
        ++serial;
        // The reference lets a test fill in the remaining fields; use it before the bank's events
        // change again.
        return map.events.back();
    }
    // A kit on a lane: its caption and sample names.
    void loadKit(int lane, const std::string& name, std::vector<std::string> samples)
    {
        // Reads samples.size() before the next line moves the vector away; in the other order the
        // caption would count an emptied list. Three samples give "3 samples".
        captions[static_cast<std::size_t>(lane)] = {true, name, std::to_string(samples.size()) + " samples", "ZEM 6"};
        articulations[static_cast<std::size_t>(lane)] = std::move(samples);
        // The caption's address serves as the model pointer: non-null and different for each lane.
        // A second kit on the same lane keeps the same pointer, so a test that needs a new
        // identity sets zemModels itself.
        zemModels[static_cast<std::size_t>(lane)] = &captions[static_cast<std::size_t>(lane)];
    }
    // Moves a stacked kit by its key into another lane's stack under a new slot index.
    void moveSlot(std::uint64_t key, int toLane, int toSlot)
    {
        // Looks through every lane and moves the first slot with the key; an unknown key changes
        // nothing.
        for (auto& lane : stacks)
            for (auto it = lane.begin(); it != lane.end(); ++it)
                if (it->key == key) {
                    // Copied first, because erase ends the life of the element `it` points to.
                    StackSlotInfo s = *it;
                    lane.erase(it);
                    s.slot = toSlot;
                    // Goes to the end of the target stack, whatever its slot number, and may be
                    // the same stack it came from.
                    stacks[static_cast<std::size_t>(toLane)].push_back(s);
                    // Leaves at once: the erase, and a push into the same stack, make the loops'
                    // iterators invalid.
                    return;
                }
    }
    // The events of a bank's log on a lane, of one kind (-1: every kind), in log order.
    std::vector<ui::edit::HitEvent> eventsOn(int lane, int kind = -1, int bank = 0) const
    {
        std::vector<ui::edit::HitEvent> out;
        // Reads the given bank directly, so a bound bank has no effect, and returns copies that
        // later edits do not change.
        for (const auto& e : banks[static_cast<std::size_t>(bank)].events)
            if (e.lane == lane && (kind < 0 || e.kind == kind))
                out.push_back(e);
        return out;
    }
    // The writes of the log that start with the prefix.
    std::vector<std::string> writes(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

private:
    // The common end of the add, remove, move, velocity, drum and length edits; `kind` tells them
    // apart, and `value` holds a length, an offset or a drum according to it. Returns the new
    // event's id, or 0 when refused.
    std::uint32_t append(std::uint8_t kind, std::uint8_t lane, std::int64_t frame, std::int64_t value, float velocity,
                         std::uint8_t tier, float m)
    {
        // Logged before the refusal check, so refused edits and unknown lanes are seen too. The
        // line carries kind, lane, frame and bank but not value, velocity or tier; read those from
        // eventsOn.
        log.push_back("edit " + std::to_string(kind) + " " + std::to_string(lane) + " " + std::to_string(frame) + " bank " +
                      std::to_string(currentBank()));
        if (refuseEdits || lane > 5)
            return 0;
        auto& map = banks[static_cast<std::size_t>(currentBank())];
        ui::edit::HitEvent e;
        // The id is taken only after the refusal check, so refused edits leave no gaps in the
        // numbering.
        e.id = static_cast<std::uint32_t>(map.nextEventId++);
        e.kind = kind;
        e.lane = lane;
        e.frame = frame;
        e.value = value;
        e.velocity = velocity;
        e.tier = tier;
        e.measure = m;
        e.originalFrame = frame;
        map.events.push_back(e);
        ++serial;
        return e.id;
    }
    StackSlotInfo* slotAt(std::uint8_t lane, std::int32_t slot)
    {
        if (lane > 5)
            return nullptr;
        // Matches the slot's own number, not its place in the list, since a stack can have gaps or
        // be out of order after moveSlot. The pointer is for use at once, before the stack
        // changes.
        for (auto& s : stacks[lane])
            if (s.slot == slot)
                return &s;
        return nullptr;
    }
};

}  // namespace kv6::test
