/*
 * Follows parameter values from the live atomics to the record a reader gets. snapshotParameters
 * reads every input and fills the working record. snapshotIfChanged first packs the inputs into a
 * signature and takes a snapshot only if a word moved, while snapshotIfNoted does not even build
 * the signature unless a change was noted or a stack word moved. Results are published through a
 * three-slot exchange, and lane serials tell which parts a slot or a copy still lacks. The later
 * tests hold these shorter roads against full snapshots of the same inputs.
 */
#include "audio/snapshot/ParamSnapshot.h"
#include "audio/snapshot/SettingsSignature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace kv6;
using namespace kv6::render;

namespace {

// A snapshot wired to live values of its own, as the processor wires it to its parameters.
struct Wired {
    std::unique_ptr<ParamSnapshot> snap = std::make_unique<ParamSnapshot>();
    // rawValues points into this array. It sits on the heap, so the addresses hold even if the
    // Wired is moved, but it has to outlive any run of the snapshot.
    std::unique_ptr<std::array<std::atomic<float>, params::kParamCount>> live =
        std::make_unique<std::array<std::atomic<float>, params::kParamCount>>();

    Wired()
    {
        const auto rows = params::paramTable();
        for (int r = 0; r < params::kParamCount; ++r) {
            (*live)[r].store(rows[r].defaultValue);
            // The snapshot gets the address, not the value, so a later store is seen by the next
            // run without rewiring.
            snap->rawValues[r] = &(*live)[r];
        }
        params::buildSlotCache(snap->slots);
        // Set last, once the pointers and the slot cache are in place, because the signature steps
        // do nothing while it is 0.
        snap->ready = 1;
    }
    // Stores the value and leaves no note, so snapshotIfNoted does not learn of it; tests of that
    // step add the note themselves.
    void set(const char* id, float v)
    {
        const int r = params::findRow(id);
        ASSERT_GE(r, 0) << id;
        (*live)[r].store(v);
    }
    const LaneSettingsRecord& lane(int l) const { return snap->working.lanes[l]; }
    const SnapshotGlobals& globals() const { return snap->working.globals; }
    // Goes straight to the full snapshot: no signature is compared and nothing is published.
    void run() { snapshotParameters(*snap); }
};

// A host write of one parameter, by id.
struct Write {
    const char* id;
    float value;
};

}  // namespace

TEST(Snapshot, ANullPointerReadsTheRowDefault)
{
    Wired w;
    const int row = params::findRow("snare.gate.release");
    // The live value is still written below, but the snapshot has no way to it and must use the
    // table's default of 140.
    w.snap->rawValues[row] = nullptr;
    w.set("snare.gate.release", 1.0f);
    w.run();
    EXPECT_EQ(w.snap->values[row], 140.0f);
    EXPECT_EQ(w.lane(1).effects.gateReleaseMs, 140.0f);
}

TEST(Snapshot, DetectionOverridesAndKitControls)
{
    Wired w;
    w.snap->autoFloor = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
    // 0 is a real override here; only the default of -1 lets the automatic floor through, as lane
    // 0 shows.
    w.set("snare.det.floor", 0.0f);
    w.set("kick.det.detail", 1.0f);
    w.set("snare.det.detail", 0.0f);
    w.set("kick.kit.threshold", -96.0f);
    w.set("snare.kit.threshold", -6.0f);
    w.set("kick.kit.detail", 100.0f);
    w.set("snare.kit.detail", 0.0f);
    w.set("hat.kit.detail", 50.0f);
    w.run();
    EXPECT_FLOAT_EQ(w.lane(0).detection.detectOverrides[0], 0.3f);  // -1 keeps the automatic floor
    EXPECT_FLOAT_EQ(w.lane(1).detection.detectOverrides[0], 0.0f);
    // The two ends of the detail control: 1 gives 2.36 and 0 gives 0.5.
    EXPECT_FLOAT_EQ(w.lane(0).detection.detectOverrides[2], 2.36f);
    EXPECT_FLOAT_EQ(w.lane(1).detection.detectOverrides[2], 0.5f);
    // At -96 dB the gain is exactly 0, not the tiny factor the decibel formula would give; -6 dB
    // follows the formula, 10^(-6/20) = 0.501.
    EXPECT_EQ(w.lane(0).detection.kitThresholdGain, 0.0f);
    EXPECT_NEAR(w.lane(1).detection.kitThresholdGain, 0.501187f, 1e-5f);
    // The factor falls as the control rises: 100 gives 0, 50 gives 0.5, 0 gives 1.
    EXPECT_EQ(w.lane(0).detection.kitDetailFactor, 0.0f);
    EXPECT_EQ(w.lane(1).detection.kitDetailFactor, 1.0f);
    EXPECT_FLOAT_EQ(w.lane(2).detection.kitDetailFactor, 0.5f);
}

TEST(Snapshot, MasterGainAndLevels)
{
    const struct {
        float level, gain;
    } cases[] = {{0.00005f, 1.0f}, {-60.0f, 0.0f}, {-6.0f, 0.501187f}, {6.0f, 1.995262f}};
    // A level this close to 0 dB counts as 0 dB and gives a gain of exactly 1, -60 is silence, and
    // the others are 10^(level/20).
    for (const auto& c : cases) {
        Wired w;
        w.set("master.level", c.level);
        w.set("kick.level", 0.00005f);
        w.run();
        EXPECT_NEAR(w.globals().masterGain, c.gain, 1e-5f) << c.level;
        EXPECT_EQ(w.lane(0).effects.levelDb, 0.0f);
    }
}

TEST(Snapshot, RoundsChoicesAndCountsHalvesAwayFromZero)
{
    Wired w;
    w.set("kick.art.sel", 2.5f);
    w.set("snare.art.sel", 16.0f);
    // The percent is rounded before it is scaled: 49.5 becomes 50, then 0.5.
    w.set("kick.stack1.level", 49.5f);
    w.set("kick.stack2.lo", 10.4f);
    w.set("input.midiChannel", 9.6f);
    // One packed word holds a slot: the level percent in the low byte, then the lowest velocity,
    // the highest velocity and the group bits in the bytes above.
    w.snap->layerSlotPacked[0][0] = 77u | (5u << 8) | (99u << 16);
    // Out of range on purpose: level 250 is held to 100 percent and velocity 200 to 127, while the
    // low bound 3 and the group bits 3 pass unchanged.
    w.snap->layerSlotPacked[0][2] = 250u | (3u << 8) | (200u << 16) | (0x3u << 24);
    w.run();
    EXPECT_EQ(w.lane(0).front.articulation, 3);
    EXPECT_EQ(w.lane(1).front.articulation, 16);
    // Stacks 1 and 2 take level and range from their parameters, whatever is packed.
    EXPECT_FLOAT_EQ(w.lane(0).layers.slotLevels[0], 0.5f);
    EXPECT_EQ(w.lane(0).layers.slotVelLo[0], 0);
    EXPECT_EQ(w.lane(0).layers.slotVelHi[0], 127);
    EXPECT_EQ(w.lane(0).layers.slotVelLo[1], 10);
    // Slot 2 keeps its packed values, limited.
    EXPECT_FLOAT_EQ(w.lane(0).layers.slotLevels[2], 1.0f);
    EXPECT_EQ(w.lane(0).layers.slotVelLo[2], 3);
    EXPECT_EQ(w.lane(0).layers.slotVelHi[2], 127);
    EXPECT_EQ(w.lane(0).layers.slotGroups[2], 3);
    EXPECT_EQ(w.globals().midiChannel, 10);
}

TEST(Snapshot, LayerMixSoloMuteAndTrim)
{
    Wired w;
    // The mix looks only at the first layerCount layers, so the count must be set for solo and
    // mute to have an effect.
    w.snap->layerCount[0] = 2;
    w.set("kick.layer2.solo", 1.0f);
    w.snap->layerCount[1] = 3;
    w.set("snare.layer1.level", 50.0f);
    w.set("snare.layer1.trim", -6.0f);
    w.set("snare.layer2.mute", 1.0f);
    w.run();
    const auto& kick = w.lane(0).detection.channelGains;
    EXPECT_EQ(kick[0], 0.0f);
    EXPECT_EQ(kick[1], 1.0f);
    // Solo silences the other counted layer only; gains past the count of 2 stay at 1.
    for (int k = 2; k < 13; ++k)
        EXPECT_EQ(kick[k], 1.0f) << k;
    const auto& snare = w.lane(1).detection.channelGains;
    // Level and trim multiply: 50 percent times -6 dB is 0.5 * 0.501 = 0.2506.
    EXPECT_NEAR(snare[0], 0.5f * 0.501187f, 1e-5f);
    // Mute gives 0 and the third layer keeps its gain of 1, since no solo is set in this lane.
    EXPECT_EQ(snare[1], 0.0f);
    EXPECT_EQ(snare[2], 1.0f);
    EXPECT_EQ(w.lane(2).detection.channelGains[0], 1.0f);  // no layers: unity
    EXPECT_EQ(w.lane(1).detection.kitLayerGainsAbsent, 1);
}

TEST(Snapshot, CurveLinkAndEnvelopes)
{
    Wired w;
    // Both lanes get the same attacks, first layer -1 and the others 7, so the differences below
    // come from the link and the envelope switch alone.
    w.snap->layerAttack[0] = {-1, 7, 7, 7, 7, 7};
    w.snap->layerAttack[1] = {-1, 7, 7, 7, 7, 7};
    w.set("kick.curvelink", 1.0f);
    w.set("kick.layer3.vcurve", 3.0f);
    w.set("kick.layer1.vcurve", 2.0f);
    w.set("snare.layer3.vcurve", 3.0f);
    w.set("snare.env.on", 1.0f);
    w.set("snare.env.attack", 5.0f);
    w.run();
    // With the link on, layer 3 follows layer 1: its own curve 3 gives way to 2, and its attack of
    // 7 to layer 1's -1. The snare has no link and keeps the 3.
    EXPECT_EQ(w.lane(0).detection.layerCurves[2], 2.0f);
    EXPECT_EQ(w.lane(0).detection.layerAttack[2], -1.0f);
    EXPECT_EQ(w.lane(1).detection.layerCurves[2], 3.0f);
    EXPECT_EQ(w.lane(1).detection.layerAttack[0], 5.0f);  // layer 1 from the "env." parameters
    EXPECT_EQ(w.lane(1).detection.layerAttack[2], 7.0f);  // later layers keep their own
    EXPECT_EQ(w.lane(1).detection.envelopeValid, 1);
}

TEST(Snapshot, LaneSoloCountsOnlyInKitMode)
{
    Wired w;
    w.set("toms.solo", 1.0f);
    w.set("toms.mute", 1.0f);
    w.run();
    // Solo is held back until the input mode is 2, whereas mute counts in either mode. The second
    // run uses the same snapshot, so the flag has to follow the mode and not stay as first read.
    EXPECT_EQ(w.globals().laneSolo[3], 0);  // "Drum" by default
    EXPECT_EQ(w.globals().laneMute[3], 1);
    w.set("input.mode", 2.0f);
    w.run();
    EXPECT_EQ(w.globals().laneSolo[3], 1);
}

TEST(Snapshot, AraBindingSwitchesTheInputStagesOff)
{
    Wired w;
    w.set("kick.gate.on", 1.0f);
    w.set("kick.preeq.on", 1.0f);
    w.set("kick.eq.on", 1.0f);
    // Binding overrides the gate and pre EQ switches although both parameters are on; the post EQ
    // keeps its parameter.
    w.snap->araBound = 1;
    w.run();
    EXPECT_EQ(w.lane(0).effects.gateOn, 0);
    EXPECT_EQ(w.lane(0).effects.preEqOn, 0);
    EXPECT_EQ(w.lane(0).effects.eqOn, 1);
}

TEST(Snapshot, ClassicEqControlsDriveTheFirstPostBands)
{
    Wired w;
    w.set("ride.eq.low", 3.0f);
    w.set("ride.eq.freq", 1200.0f);
    w.set("ride.eq.mid", -4.0f);
    w.set("ride.eq.high", 5.0f);
    // The band's own frequency still counts: the classic low control sets only the first band's
    // gain, while freq and mid together drive the second band and high sets the gain of the third.
    w.set("ride.eq.post.b1.freq", 90.0f);
    w.set("ride.eq.pre.b2.type", 4.4f);
    w.run();
    const auto& post = w.lane(4).effects.postBands;
    EXPECT_EQ(post[0].gain, 3.0f);
    EXPECT_EQ(post[0].freq, 90.0f);
    EXPECT_EQ(post[1].freq, 1200.0f);
    EXPECT_EQ(post[1].gain, -4.0f);
    EXPECT_EQ(post[2].gain, 5.0f);
    EXPECT_EQ(post[2].type, 2);
    EXPECT_FLOAT_EQ(post[0].q, 0.70710677f);
    // Band types are rounded to the nearest whole number, here 4.4 to 4.
    EXPECT_EQ(w.lane(4).effects.preBands[1].type, 4);
}

TEST(Snapshot, SynthSettingsAndGlobals)
{
    Wired w;
    w.set("hat.synth.vellevel", 150.0f);
    w.set("hat.synth.level", 80.0f);
    w.set("hat.synth.morphon", 1.0f);
    w.set("hat.synth.morphhue", 0.7f);
    w.set("hat.synth.osc2ratio", 3.6f);
    w.set("duck.mode", 1.0f);
    w.set("duck.group", 2.0f);
    w.set("duck.level", -20.0f);
    w.set("bleed.mode", 2.0f);
    w.set("global.handtiming", 400.0f);
    w.run();
    const auto& v = w.lane(2).voice;
    // Both come in as percents and are divided by 100; the velocity amount may exceed 1, so 150
    // gives 1.5.
    EXPECT_FLOAT_EQ(v.synth.velToLevel, 1.5f);
    EXPECT_FLOAT_EQ(v.synth.level, 0.8f);
    // The ratio is a choice and is rounded, 3.6 to 4. The wave was not set and shows its default.
    EXPECT_EQ(v.synth.osc2Ratio, 4);
    EXPECT_EQ(v.synth.wave, 2);
    EXPECT_EQ(v.morphOn, 1);
    EXPECT_FLOAT_EQ(v.morphHue, 0.7f);
    // A global parameter that ends up in the lane's front settings, replacing the default of 670.
    EXPECT_EQ(w.lane(0).front.handTimingMs, 400.0f);
    const auto& g = w.globals();
    // The duck parameters are not per lane: lanes 0 and 5 both show them.
    EXPECT_EQ(g.duck[5].send, 1);
    EXPECT_EQ(g.duck[5].group, 2);
    // The level as an amplitude factor: 10^(-20/20) = 0.1.
    EXPECT_NEAR(g.duck[0].depthGain, 0.1f, 1e-6f);
    // Mode 1 only sends, so the duck's receive flag stays 0; bleed mode 2 sets its receive flag.
    EXPECT_EQ(g.sendActive, 1);
    EXPECT_EQ(g.duckReceive, 0);
    EXPECT_EQ(g.bleedReceive, 1);
    EXPECT_EQ(g.globalsValid, 1);
}

TEST(Snapshot, TriggerSettingsComeFromTheExchange)
{
    Wired w;
    TriggerSettings t{};
    t.positionMode = 2;
    t.threshold1 = 100.0f;
    // Trigger settings are not parameters. They reach the snapshot through an exchange of their
    // own, which has to be published to before the run.
    w.snap->triggerExchange[3].publish(t);
    w.run();
    EXPECT_EQ(w.lane(3).front.triggerSettings.positionMode, 2);
    EXPECT_EQ(w.lane(3).front.triggerSettings.threshold1, 100.0f);
    // -1 means no slot is held, so the snapshot has let go of the one it read.
    EXPECT_EQ(w.snap->triggerExchange[3].inUse.load(), -1);
}

TEST(Snapshot, EnabledLayerSlotsCarryTheirRecord)
{
    Wired w;
    LayerSlotRecord& r = w.snap->layerSlots[1][5];
    r.enabled = 1;
    // Any value but 0 should count as on, so this 3 arrives as 1 in the entry.
    r.secondFlag = 3;
    r.pitchSwitch = 1;
    r.pitchSemitones = 12.0f;
    r.speedSemitones = -12.0f;
    r.lastBytes = {7, 9};
    r.gains[0] = 0.25f;
    LayerSlotRecord& s = w.snap->layerSlots[1][6];
    // Copied after r is filled in, so slot 6 differs from slot 5 only in the flag set next.
    s = r;
    s.speedFollowsPitch = 1;
    w.run();
    const LayerSlotEntry& e = w.lane(1).layers.slots[5];
    EXPECT_EQ(e.enabled, 1);
    EXPECT_EQ(e.secondFlag, 1);
    EXPECT_EQ(e.bytes[1], 9);
    EXPECT_EQ(e.gains[0], 0.25f);
    // Semitones become ratios as 2^(n/12): 12 up gives 2, 12 down gives 0.5.
    EXPECT_DOUBLE_EQ(e.pitchRatio, 2.0);
    EXPECT_DOUBLE_EQ(e.speedRatio, 0.5);
    // With speedFollowsPitch set, the slot's own -12 is ignored and the speed takes the pitch
    // ratio of 2.
    EXPECT_DOUBLE_EQ(w.lane(1).layers.slots[6].speedRatio, 2.0);
    // A slot that is not enabled leaves a default entry behind, not a partly filled one.
    EXPECT_EQ(w.lane(1).layers.slots[4], LayerSlotEntry{});
}

// ---- Signature and publication -----------------------------------------------------------------

TEST(Signature, TakesTheFirstSnapshotThenOnlyOnChanges)
{
    Wired w;
    auto sig = std::make_unique<SettingsSignature>();
    auto ex = std::make_unique<SnapshotExchange>();
    EXPECT_TRUE(snapshotIfChanged(*sig, *w.snap, *ex));
    // 2324 words while no layer slot is enabled. The length is not fixed: enabled slots add to it,
    // so a new input in the signature changes this sum.
    EXPECT_EQ(sig->wordCount, 1254u + 2 + 6 * (5 + 13 + 18 + 64 * 2 + 14));
    EXPECT_FALSE(snapshotIfChanged(*sig, *w.snap, *ex));
    EXPECT_EQ(sig->skips, 1u);

    w.set("crash.pan", 0.0f);  // unchanged value: still skipped
    EXPECT_FALSE(snapshotIfChanged(*sig, *w.snap, *ex));
    // The signature compares bits, not values. 0.0 and -0.0 are equal as floats but their words
    // differ, so a snapshot is taken; the check on pan holds for either sign.
    w.set("crash.pan", -0.0f);  // another bit pattern
    EXPECT_TRUE(snapshotIfChanged(*sig, *w.snap, *ex));
    EXPECT_EQ(w.lane(5).effects.pan, 0.0f);

    const std::uint64_t before = sig->wordCount;
    w.snap->layerSlots[2][10].enabled = 1;
    EXPECT_TRUE(snapshotIfChanged(*sig, *w.snap, *ex));
    // Enabling one slot lengthens the signature by 52 words, so the change shows in the length as
    // well as in the content.
    EXPECT_EQ(sig->wordCount, before + 52);
    // The first call, the pan and the slot make three; each snapshot is also one publication.
    EXPECT_EQ(sig->snapshots, 3u);
    EXPECT_EQ(ex->publications.load(), 3u);
    EXPECT_EQ(ex->readCopy().lanes[2].layers.slots[10].enabled, 1);
}

TEST(Signature, EveryLayerSlotEnabledFillsTheWholeSignature)
{
    Wired w;
    // The longest case: with all slots enabled the word count must equal kSignatureWords exactly,
    // so a field added to a slot needs that constant to grow with it.
    for (auto& lane : w.snap->layerSlots)
        for (auto& slot : lane)
            slot.enabled = 1;
    auto sig = std::make_unique<SettingsSignature>();
    auto ex = std::make_unique<SnapshotExchange>();
    EXPECT_TRUE(snapshotIfChanged(*sig, *w.snap, *ex));
    EXPECT_EQ(sig->wordCount, static_cast<std::uint64_t>(kSignatureWords));
    EXPECT_EQ(sig->complete, 1);
    // The comparison must also hold over the full length: equal inputs are still recognised.
    EXPECT_FALSE(snapshotIfChanged(*sig, *w.snap, *ex));
}

TEST(Signature, NothingHappensBeforeTheSnapshotIsReady)
{
    Wired w;
    w.snap->ready = 0;
    auto sig = std::make_unique<SettingsSignature>();
    auto ex = std::make_unique<SnapshotExchange>();
    EXPECT_FALSE(snapshotIfChanged(*sig, *w.snap, *ex));
    // Neither counter moves, so the call leaves before it compares anything.
    EXPECT_EQ(sig->snapshots + sig->skips, 0u);
}

// The block's step trusts the change count: a write it was not told of stays
// unread until a note comes, while the stack words, published without notes,
// are compared on every block.
TEST(Signature, TheBlockStepReadsTheInputsOnlyAfterANoteOrAMovedStackWord)
{
    Wired w;
    auto words = std::make_unique<std::array<std::atomic<std::uint32_t>, kLayerSlots>>();
    // Lane 4's stack words are read through this pointer, the way parameters are read through
    // rawValues.
    w.snap->layerSlotWords[4] = words.get();
    auto sig = std::make_unique<SettingsSignature>();
    auto ex = std::make_unique<SnapshotExchange>();
    // The very first call takes a snapshot without any note, since nothing has been published yet.
    EXPECT_TRUE(snapshotIfNoted(*sig, *w.snap, *ex));
    EXPECT_FALSE(snapshotIfNoted(*sig, *w.snap, *ex));
    // Counts the calls that returned without building the signature, the cheapest way through the
    // step.
    EXPECT_EQ(sig->unbuilt, 1u);

    w.set("kick.pan", 12.0f);
    EXPECT_FALSE(snapshotIfNoted(*sig, *w.snap, *ex)) << "a write without a note is not read";
    EXPECT_EQ(sig->unbuilt, 2u);
    noteSettingsChange(*w.snap);
    EXPECT_TRUE(snapshotIfNoted(*sig, *w.snap, *ex));
    EXPECT_EQ(w.lane(0).effects.pan, 12.0f);

    noteSettingsChange(*w.snap);  // a note without a change builds the signature and finds nothing
    EXPECT_FALSE(snapshotIfNoted(*sig, *w.snap, *ex));
    // Still 2, because the note made the step build the signature, even though it then matched.
    EXPECT_EQ(sig->unbuilt, 2u);

    (*words)[7].store(0x10203u);
    EXPECT_TRUE(snapshotIfNoted(*sig, *w.snap, *ex));
    // The step copies a moved word into layerSlotPacked, which is where the snapshot reads it.
    EXPECT_EQ(w.snap->layerSlotPacked[4][7], 0x10203u);
    EXPECT_FALSE(snapshotIfNoted(*sig, *w.snap, *ex));
    // The first call, the noted pan and the stack word; the note without a change adds none.
    EXPECT_EQ(sig->snapshots, 3u);
    EXPECT_EQ(ex->publications.load(), 3u);

    w.snap->ready = 0;
    noteSettingsChange(*w.snap);
    EXPECT_FALSE(snapshotIfNoted(*sig, *w.snap, *ex)) << "nothing before the snapshot is ready";
    EXPECT_EQ(sig->snapshots, 3u);
}

TEST(Exchange, AReaderNeverSeesAHalfWrittenRecord)
{
    struct Record {
        // The writer puts the same number into all 64 words, so two different words in one read
        // mean the record was written while it was being read.
        std::array<std::uint64_t, 64> words{};
    };
    auto ex = std::make_unique<rt::ThreeSlotExchange<Record>>();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // Equal numbers are allowed, as the reader may see one publication many times; only a step
        // back counts as an error.
        std::uint64_t last = 0;
        while (!done.load()) {
            ex->read([&](const Record& r) {
                for (const auto w : r.words)
                    if (w != r.words[0])
                        torn.fetch_add(1);
                if (r.words[0] < last)
                    torn.fetch_add(1);  // publications arrive in order
                last = r.words[0];
            });
        }
    });
    for (std::uint64_t i = 1; i <= 20000; ++i) {
        // beginWrite hands out a slot that is neither published nor being read, and endWrite makes
        // it the published one. The whole slot is filled in between.
        Record& slot = ex->beginWrite();
        slot.words.fill(i);
        ex->endWrite(slot);
    }
    done.store(true);
    // The reader must have ended before the counter is judged and the exchange goes out of scope.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(ex->publications.load(), 20000u);
}

// Notes that name their row let the block reread only those rows and rebuild
// only the parts that read them. Whatever mix of rows moves, the published
// snapshot must equal a full one of the same values; a note without a row
// (an input that is not a parameter) takes the full road.
TEST(Signature, RowNotesRebuildOnlyWhatReadsTheRowsAndMatchAFullSnapshot)
{
    struct Case {
        const char* name;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"a lane's level", {{"kick.level", -3.0f}}},
        {"two lanes and the master", {{"snare.level", -6.0f}, {"hat.pan", 0.25f}, {"master.level", -2.0f}}},
        {"a global the lane records take", {{"global.handtiming", 3.0f}}},
        {"the input mode, read by every lane's solo", {{"crash.solo", 1.0f}, {"input.mode", 2.0f}}},
        {"the stealth globals", {{"global.stealth.level", 0.5f}, {"global.stealth.fade", 20.0f}}},
        {"the duck and bleed modes", {{"duck.mode", 1.0f}, {"bleed.mode", 2.0f}}},
        {"a synth and a filter band", {{"kick.synth.level", 0.4f}, {"toms.preeq.on", 1.0f}}},
        {"the same value again", {{"kick.level", -3.0f}}},
    };
    // One snapshot serves all the cases, so values carry over and their order matters: the last
    // case writes the level the first one left and must find nothing to do.
    Wired w;
    auto sig = std::make_unique<SettingsSignature>();
    auto ex = std::make_unique<SnapshotExchange>();
    // The first snapshot is a full one; rebuilding by rows needs a complete record to start from.
    noteSettingsChange(*w.snap);
    ASSERT_TRUE(snapshotIfNoted(*sig, *w.snap, *ex));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool moved = false;
        for (const Write& write : c.writes) {
            const int r = params::findRow(write.id);
            ASSERT_GE(r, 0) << write.id;
            // Worked out before the store below, while the old value is still there to compare
            // with.
            moved = moved || (*w.live)[r].load() != write.value;
            (*w.live)[r].store(write.value);
            // The note follows the store. The other way round, a block running in between could
            // use up the note and still read the old value.
            noteRowChange(*w.snap, r);
        }
        const std::uint64_t rowSnapshots = sig->rowSnapshots;
        EXPECT_EQ(snapshotIfNoted(*sig, *w.snap, *ex), moved);
        EXPECT_EQ(sig->rowSnapshots, rowSnapshots + (moved ? 1 : 0));
        // A copy of the published record, taken before the full snapshot on the next line rebuilds
        // the working record from the same values.
        const SnapshotWorking published = ex->readCopy();
        snapshotParameters(*w.snap);
        for (int l = 0; l < 6; ++l)
            EXPECT_TRUE(published.lanes[l] == w.lane(l)) << "lane " << l;
        EXPECT_TRUE(published.globals == w.globals());
    }

    // A row note beside a note without a row: the full road hears both.
    const int kickLevel = params::findRow("kick.level");
    (*w.live)[kickLevel].store(-9.0f);
    noteRowChange(*w.snap, kickLevel);
    // The automatic floor has no row, so no row note can announce it; the plain note sends the
    // whole step down the full road.
    w.snap->autoFloor[3] = 0.2f;
    noteSettingsChange(*w.snap);
    const std::uint64_t rowSnapshots = sig->rowSnapshots;
    EXPECT_TRUE(snapshotIfNoted(*sig, *w.snap, *ex));
    // A snapshot was taken but not by rows, so this count stands still.
    EXPECT_EQ(sig->rowSnapshots, rowSnapshots);
    EXPECT_FLOAT_EQ(ex->readCopy().lanes[3].detection.detectOverrides[0], 0.2f);
    snapshotParameters(*w.snap);
    EXPECT_TRUE(ex->readCopy().lanes[0] == w.lane(0));
}

// A publication copies into the exchange's free slot only the parts built
// since that slot was written, and a block rebuilds a lane's layer slots only
// when a stack row moved. Whatever mix of writes comes between, and whichever
// slot a held read leaves free, the published record must be the one a full
// snapshot of the same inputs, copied whole, gives.
TEST(Signature, APartialPublicationHoldsWhatAWholeCopyOfAFullSnapshotHolds)
{
    // One round of input changes. Rows are noted by number; other reaches inputs that are not
    // parameters.
    struct Step {
        const char* name;
        std::vector<Write> rows;                      // each noted by its row
        void (*other)(ParamSnapshot&, std::atomic<std::uint32_t>*);  // an input beside the rows, or null
        bool held;  // a read taken before this step's publication lasts through the next one
    };
    // The order matters, as each step builds on the slots the earlier ones left behind. Rows,
    // other inputs and held reads alternate, so a slot may lack parts from several earlier
    // publications when its turn comes.
    const Step steps[] = {
        {"a lane's level", {{"kick.level", -3.0f}}, nullptr, false},
        {"a stack slot's level", {{"kick.stack1.level", 40.0f}}, nullptr, false},
        {"another lane's level, read meanwhile", {{"snare.level", -6.0f}}, nullptr, true},
        {"two stack ranges and a pan", {{"hat.stack2.lo", 20.0f}, {"hat.stack1.hi", 90.0f}, {"ride.pan", -0.5f}}, nullptr, false},
        {"a global every lane head takes", {{"global.handtiming", 4.0f}}, nullptr, true},
        {"the master and a synth level", {{"master.level", -2.0f}, {"kick.synth.level", 0.4f}}, nullptr, false},
        {"a layer record, noted without a row",
         {},
         [](ParamSnapshot& s, std::atomic<std::uint32_t>*) { s.layerSlots[3][5].enabled = 1; },
         false},
        {"a toms level after the full road", {{"toms.level", -1.0f}}, nullptr, true},
        {"a stack word, published without a note",
         {},
         [](ParamSnapshot&, std::atomic<std::uint32_t>* words) { words[9].store(0x30201u); },
         false},
        {"a stack level of the lane whose word moved", {{"crash.stack2.level", 10.0f}}, nullptr, false},
        {"the kick again, read meanwhile", {{"kick.level", -4.0f}, {"kick.stack2.hi", 100.0f}}, nullptr, true},
        {"the same value again", {{"kick.level", -4.0f}}, nullptr, false},
        {"every lane's solo through the input mode", {{"input.mode", 2.0f}, {"crash.solo", 1.0f}}, nullptr, false},
    };
    // `w` takes the block's road; `ref` the same inputs through full snapshots.
    Wired w;
    Wired ref;
    std::vector<std::unique_ptr<std::array<std::atomic<std::uint32_t>, kLayerSlots>>> words;
    for (Wired* x : {&w, &ref}) {
        // Each side gets its own words, so nothing one side does to them can show in the other.
        words.push_back(std::make_unique<std::array<std::atomic<std::uint32_t>, kLayerSlots>>());
        x->snap->layerSlotWords[5] = words.back().get();
    }
    auto sig = std::make_unique<SettingsSignature>();
    auto ex = std::make_unique<SnapshotExchange>();
    ASSERT_TRUE(snapshotIfNoted(*sig, *w.snap, *ex));
    // Publications per exchange slot, counted from the steps alone and without the first full one.
    std::array<int, 3> written{};
    std::int32_t held = -1;
    int heldPublications = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.held && held < 0) {
            // Holding the currently published slot takes it out of the rotation, so the writer has
            // to alternate between the other two, whose contents differ in age.
            held = ex->acquire();
            heldPublications = 0;
        }
        for (Wired* x : {&w, &ref}) {
            for (const Write& write : step.rows) {
                const int r = params::findRow(write.id);
                ASSERT_GE(r, 0) << write.id;
                (*x->live)[r].store(write.value);
                noteRowChange(*x->snap, r);
            }
            if (step.other != nullptr) {
                step.other(*x->snap, x == &w ? words[0]->data() : words[1]->data());
                noteSettingsChange(*x->snap);
            }
        }
        const std::uint64_t publications = ex->publications.load();
        snapshotIfNoted(*sig, *w.snap, *ex);
        // The count is compared instead of assuming a publication, because a step that writes the
        // same value again publishes nothing.
        if (ex->publications.load() != publications) {
            ++written[static_cast<std::size_t>(ex->published.load())];
            if (held >= 0) {
                EXPECT_NE(ex->published.load(), held) << "the held slot is not written";
                // The read is let go after the second publication, which gives the held slot time
                // to fall behind by more than one build.
                if (++heldPublications == 2) {
                    ex->release();
                    held = -1;
                }
            }
        }
        // snapshotParameters reads the packed copy and not the words. snapshotIfNoted refreshes it
        // for w, so here it has to be done by hand for ref.
        for (std::size_t j = 0; j < kLayerSlots; ++j)
            ref.snap->layerSlotPacked[5][j] = (*words[1])[j].load();
        snapshotParameters(*ref.snap);
        // Looks into the published slot itself, so a part the partial copy left out shows up as
        // stale. Everything runs on this thread and the slot cannot change meanwhile.
        const SnapshotWorking& published = ex->slots[static_cast<std::size_t>(ex->published.load())];
        {
            for (int l = 0; l < 6; ++l) {
                // The parts are compared one by one, so a failure names the part that was not
                // rebuilt or not copied.
                EXPECT_TRUE(published.lanes[l].front == ref.lane(l).front) << "lane " << l;
                EXPECT_TRUE(published.lanes[l].detection == ref.lane(l).detection) << "lane " << l;
                EXPECT_TRUE(published.lanes[l].voice == ref.lane(l).voice) << "lane " << l;
                EXPECT_TRUE(published.lanes[l].effects == ref.lane(l).effects) << "lane " << l;
                EXPECT_TRUE(published.lanes[l].layers == ref.lane(l).layers) << "lane " << l;
                // Equal serials mean that the slot records the same builds as the working record.
                // A serial left behind would make the next publication copy too much, one too far
                // ahead too little.
                EXPECT_EQ(published.serials[l].head, w.snap->working.serials[l].head) << "lane " << l;
                EXPECT_EQ(published.serials[l].layers, w.snap->working.serials[l].layers) << "lane " << l;
            }
            EXPECT_TRUE(published.globals == ref.globals());
        }
    }
    EXPECT_GT(sig->rowSnapshots, 6u) << "the steps must take the rows' road";
    // A slot written only once would not show whether parts missed over several publications are
    // caught up.
    for (int s = 0; s < 3; ++s)
        EXPECT_GE(written[static_cast<std::size_t>(s)], 2) << "every slot takes several partial publications, slot " << s;
}

// What a lane record's take copies: the parts whose builds differ, and every
// part a build did not make (serial 0).
TEST(LaneRecordTake, CopiesThePartsWhoseBuildsDifferAndWhatNoBuildMade)
{
    struct Case {
        const char* name;
        // The builds the copy already has, followed by the builds the source offers, each as head
        // then layers.
        LaneSerials held;
        LaneSerials from;
        bool headCopied;
        bool layersCopied;
    };
    // Two serials of 0 are equal and still force a copy, since 0 says no build made the part and
    // nothing is known about its content.
    const Case cases[] = {
        {"the same builds", {4, 7}, {4, 7}, false, false},
        {"a new head", {4, 7}, {5, 7}, true, false},
        {"new layer slots", {4, 7}, {4, 8}, false, true},
        {"both new", {4, 7}, {9, 10}, true, true},
        {"a record no build made", {0, 0}, {0, 0}, true, true},
        {"into a copy no build made", {0, 0}, {4, 7}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto from = std::make_unique<LaneSettingsRecord>();
        // One marker in each part: pan belongs to the head and the slot level to the layers, so
        // each shows whether its part was copied.
        from->effects.pan = 0.25f;
        from->layers.slotLevels[3] = 0.5f;
        auto to = std::make_unique<LaneSettingsRecord>();
        LaneSerials held = c.held;
        takeLaneRecord(*to, held, *from, c.from);
        EXPECT_EQ(to->effects.pan == 0.25f, c.headCopied);
        EXPECT_EQ(to->layers.slotLevels[3] == 0.5f, c.layersCopied);
        // The held serials end up equal to the source's in every case, so taking the same build
        // again copies nothing.
        EXPECT_EQ(held.head, c.from.head);
        EXPECT_EQ(held.layers, c.from.layers);
    }
}
