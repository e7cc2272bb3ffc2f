// The MIDI page's hook record as the editor builds it over the real processor:
// in the standalone application it can set the tempo (one undo step, clamped)
// and the page shows its tempo label; inside a host it cannot, the label stays
// hidden and the tempo follows the host's. The change token and the focused
// lane read the processor.
#include "processor/Kolvaren6AudioProcessor.h"
#include "support/ProcessorAccess.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/MidiPageHooks.h"
#include "ui/midiview/MidiViewHooks.h"
#include "audio/settings/AppSettings.h"
#include "ui/shell/UndoHost.h"
#include "audio/voices/LaneInstruments.h"
#include "midi/VirtualMidiOutputPort.h"
#include "processor/shared/SharedServices.h"
#include "audio/pass/LanePass.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace kv6::test {
namespace {

using Access = ProcessorAccess;

std::unique_ptr<Kolvaren6AudioProcessor> makeProcessor(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto p = std::make_unique<Kolvaren6AudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

void setMode(Kolvaren6AudioProcessor& p, float mode)
{
    auto* param = p.parameterRoom().parameters.getParameter("input.mode");
    param->setValueNotifyingHost(param->convertTo0to1(mode));
}

// The processor's editor and its MIDI page (null when either is missing).
struct EditorPage {
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Kolvaren6AudioProcessorEditor* kv = nullptr;
    ui::midiview::MidiView* page = nullptr;
};

EditorPage openPage(Kolvaren6AudioProcessor& p)
{
    EditorPage e;
    e.editor.reset(createKolvarenEditor(p));
    e.kv = dynamic_cast<Kolvaren6AudioProcessorEditor*>(e.editor.get());
    if (e.kv != nullptr)
        e.page = dynamic_cast<ui::midiview::MidiView*>(e.kv->getShell()->workspace.midiView.get());
    return e;
}

class MidiPageHooksTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

// The page's own controls over the real processor, in both wrappers: SD3, a lane note,
// the CC switch and the clip form are each one "MIDI map" step of the shell's history,
// undone byte for byte and redone; "Trigger from MIDI" is a step of its own.
TEST_F(MidiPageHooksTest, ThePagesControlsEditTheProcessorsMapAsUndoSteps)
{
    const auto bytes = [](const midi::NoteMapState& s) {
        std::vector<std::uint8_t> out;
        midi::appendNoteMapPayload(out, s.map, s.map.revision, s.map.switchC, true);
        out.push_back(s.oneTrack ? 1 : 0);
        return out;
    };
    for (const auto type : {juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3}) {
        SCOPED_TRACE(type == juce::AudioProcessor::wrapperType_Standalone ? "standalone" : "VST3");
        auto p = makeProcessor(type);
        EditorPage opened = openPage(*p);
        ASSERT_NE(opened.page, nullptr);
        auto* kv = opened.kv;
        auto* page = opened.page;
        auto& undo = kv->getShell()->undoHost;
        const auto& hooks = page->hooks();
        ASSERT_TRUE(hooks.readNoteMap && hooks.applyNoteMap);
        const std::vector<std::function<void()>> edits = {
            [page] { page->presetGroup.pick(1); },
            [page] { page->setLaneNote(1, 40); },
            [page] {
                page->ccToggle->setToggleState(false, juce::dontSendNotification);
                page->ccToggle->onClick();
            },
            [page] { page->clipGroup.pick(0); },
        };
        for (std::size_t i = 0; i < edits.size(); ++i) {
            SCOPED_TRACE(i);
            const auto before = bytes(hooks.readNoteMap());
            edits[i]();
            const auto after = bytes(hooks.readNoteMap());
            ASSERT_NE(after, before);
            EXPECT_EQ(undo.history.getUndoDescription(), "MIDI map");
            EXPECT_EQ(page->noteMap, hooks.readNoteMap().map);  // the page synced after its edit
            undo.step(false);
            EXPECT_EQ(bytes(hooks.readNoteMap()), before);
            undo.step(true);
            EXPECT_EQ(bytes(hooks.readNoteMap()), after);
        }
        EXPECT_EQ(hooks.readNoteMap().map.mode, 3);
        EXPECT_EQ(hooks.readNoteMap().map.laneNotes[1].note, 40);
        EXPECT_TRUE(hooks.readNoteMap().oneTrack);

        auto* trigger = p->parameterRoom().parameters.getRawParameterValue("input.midiTrigger");
        ASSERT_NE(trigger, nullptr);
        page->triggerToggle->setToggleState(true, juce::dontSendNotification);
        page->triggerToggle->onClick();
        EXPECT_EQ(trigger->load(), 1.0f);
        EXPECT_EQ(undo.history.getUndoDescription(), "Trigger from MIDI");
        undo.step(false);
        EXPECT_EQ(trigger->load(), 0.0f);
    }
}

// The editor hands its page the record; only the standalone record sets the tempo.
TEST_F(MidiPageHooksTest, TheEditorsPageGetsTheRecordOfItsWrapper)
{
    for (const auto type : {juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3}) {
        const bool standalone = type == juce::AudioProcessor::wrapperType_Standalone;
        SCOPED_TRACE(standalone ? "standalone" : "VST3");
        auto p = makeProcessor(type);
        EditorPage opened = openPage(*p);
        ASSERT_NE(opened.page, nullptr);
        auto* kv = opened.kv;
        auto* page = opened.page;
        EXPECT_EQ(static_cast<bool>(page->hooks().setTempo), standalone);
        EXPECT_EQ(page->tempoLabelShown(), standalone);
        EXPECT_TRUE(page->hooks().midiDragFile && page->hooks().hasExportableHits && page->hooks().readNoteMap);
        ASSERT_TRUE(page->hooks().showOverlay && page->hooks().dismissOverlay);
        auto& overlays = kv->getShell()->overlayHost;
        page->hooks().showOverlay(std::make_unique<juce::Component>(), 4);
        EXPECT_EQ(overlays.kind, 4);
        page->hooks().dismissOverlay();
        EXPECT_EQ(overlays.modal, nullptr);
        EXPECT_FALSE(page->hooks().hasExportableHits());
        EXPECT_EQ(page->hooks().midiDragFile(1), juce::File());
        opened.editor.reset();
    }
}

// Standalone: each accepted change is one "Change tempo" step, clamped to 20..300;
// values that are not finite or that clamp to the current tempo record nothing.
TEST_F(MidiPageHooksTest, TheStandaloneTempoIsOneUndoStepClamped)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    ui::shell::UndoHost undo;
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, &undo, nullptr);
    ASSERT_TRUE(h.setTempo);
    EXPECT_EQ(h.tempo(), 120.0);
    struct Case {
        double set;
        double shown;
        bool step;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    int steps = 0;
    for (const Case c : {Case{1000.0, 300.0, true}, Case{301.0, 300.0, false}, Case{299.0, 299.0, true},
                         Case{10.0, 20.0, true}, Case{19.0, 20.0, false}, Case{21.0, 21.0, true}, Case{nan, 21.0, false},
                         Case{inf, 21.0, false}, Case{0.0, 20.0, true}}) {
        SCOPED_TRACE(c.set);
        undo.history.clearUndoHistory();
        h.setTempo(c.set);
        EXPECT_EQ(h.tempo(), c.shown);
        EXPECT_EQ(p->midiExportRoom().standaloneBpm.load(), c.shown);
        EXPECT_EQ(undo.history.canUndo(), c.step);
        if (c.step) {
            EXPECT_EQ(undo.history.getUndoDescription(), "Change tempo");
        }
        steps += c.step ? 1 : 0;
    }
    EXPECT_EQ(steps, 5);
    // Undo puts the tempo before the last step back, redo the step again.
    undo.step(false);
    EXPECT_EQ(h.tempo(), 21.0);
    undo.step(true);
    EXPECT_EQ(h.tempo(), 20.0);
}

// Inside a host the tempo is the host's: none (0) reads 120, 1000 reads 300.
TEST_F(MidiPageHooksTest, AHostsTempoIsShownClamped)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    EXPECT_FALSE(h.setTempo);
    auto& bpm = Access::blockState(*p).transport.published.bpm;
    for (const auto& [host, shown] : {std::pair{0.0, 120.0}, {-5.0, 120.0}, {1000.0, 300.0}, {300.0, 300.0}, {12.0, 20.0}}) {
        bpm.store(host);
        EXPECT_EQ(h.tempo(), shown) << host;
    }
}

// The change token mixes the pass counter and the map revision; Kit mode has no focused lane.
TEST_F(MidiPageHooksTest, TheTokenAndTheFocusedLaneReadTheProcessor)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    p->midiExportRoom().passCounter = 3;
    Access::services(*p).trackMap.commitCounter = 7;
    EXPECT_EQ(h.changeToken(), (3u * 0x9E3779B9u) ^ 7u);
    EXPECT_EQ(h.dragChangeToken(), h.changeToken());
    setMode(*p, 2.0f);
    EXPECT_EQ(h.focusedLane(), -1);
    setMode(*p, 1.0f);
    EXPECT_EQ(h.focusedLane(), p->focusLane());
}

// The class taps' rate: 48000 before any preparation; the session rate; divided by the
// smallest of 2, 4 and 8 that reaches 50 kHz only while the kit's detection says so.
TEST_F(MidiPageHooksTest, TheAnalysisRateFollowsTheKitsDecimation)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(h.detectionRate(), 48000.0);
    p->setRateAndBufferSizeDetails(192000.0, 512);  // as a host does before preparing
    p->prepareToPlay(192000.0, 512);
    EXPECT_DOUBLE_EQ(h.detectionRate(), 192000.0);
    EngineCore& core = p->engineRoom();
    if (core.renderEngine.kitCells == nullptr) {
        p->releaseResources();
        GTEST_SKIP() << "the engine built no kit cells";
    }
    struct Case {
        std::uint8_t decimate;
        float input;
        double expected;
    };
    for (const Case c : {Case{1, 192000.0f, 48000.0}, Case{1, 100000.0f, 96000.0}, Case{1, 100001.0f, 48000.0},
                         Case{1, 50000.0f, 192000.0}, Case{1, 50001.0f, 96000.0}, Case{0, 192000.0f, 192000.0}}) {
        {
            const std::lock_guard<std::mutex> lock(core.engineMutex);
            core.renderEngine.kitCells->detectors[0].key.decimateHighRates = c.decimate;
            core.renderEngine.kitCells->detectors[0].key.inputRate = c.input;
        }
        EXPECT_DOUBLE_EQ(h.detectionRate(), c.expected) << int(c.decimate) << " " << c.input;
    }
    p->releaseResources();
}

// A preview hit is one request word the audio thread takes, stamped before it is
// published; a second request replaces one not yet taken.
TEST_F(MidiPageHooksTest, AuditionPostsOneStampedRequestWord)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    ASSERT_TRUE(h.auditionHit);
    auto& out = Access::blockState(*p).midiOut;
    struct Case {
        int lane;
        float velocity;
        int articulation;
        std::uint32_t word;
    };
    for (const Case c : {Case{-1, 0.0f, -1, 0x8001u}, Case{9, 2.0f, 2, 0x3857Fu}, Case{0, 1.0f, 0, 0x1807Fu},
                         Case{5, 0.5f, 6, 0x78540u}, Case{6, -1.0f, 7, 0x8501u}, Case{4, 1.0f / 127.0f, -2, 0x8401u}}) {
        SCOPED_TRACE(c.lane);
        out.auditionTimeNs.store(0);
        h.auditionHit(c.lane, c.velocity, c.articulation);
        EXPECT_EQ(out.auditionRequest.exchange(0), c.word);
        EXPECT_GT(out.auditionTimeNs.load(), 0);
    }
    h.auditionHit(1, 1.0f, -1);
    h.auditionHit(2, 1.0f, -1);
    EXPECT_EQ((out.auditionRequest.load() >> 8) & 7u, 2u);
}

// The hi-hat and tom lanes decode the block's last-hit words; the other lanes,
// lane 0 and lane 5 among them, answer that there is none.
TEST_F(MidiPageHooksTest, LastArticulationReadsTheHatAndTomWordsOnly)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    auto& out = Access::blockState(*p).midiOut;
    out.lastArticulationValue[0].store(0.75f);
    out.articulationStatus[0].store((7u << 8) | 0x80u | 0x40u | (1u << 3) | 2u);
    out.lastArticulationValue[1].store(142.0f);
    out.articulationStatus[1].store((3u << 8) | 1u);
    const ui::midiview::LastArticulationInfo hat = h.lastArticulation(2);
    EXPECT_EQ(hat, (ui::midiview::LastArticulationInfo{7, 2, true, 0.75f, 1}));
    const ui::midiview::LastArticulationInfo tom = h.lastArticulation(3);
    EXPECT_EQ(tom, (ui::midiview::LastArticulationInfo{3, 1, false, 142.0f, -1}));
    for (const int lane : {-1, 0, 1, 4, 5, 6}) {
        const ui::midiview::LastArticulationInfo none = h.lastArticulation(lane);
        EXPECT_EQ(none, (ui::midiview::LastArticulationInfo{0, 0, false, -1.0f, -1})) << lane;
    }
    EXPECT_EQ(h.classVizTap(4), nullptr);
}

// The trigger-range card's taps are the engine's own, one per articulated lane, and the
// editor goes before the processor: closing it with the card open leaves the tap inactive.
TEST_F(MidiPageHooksTest, TheTapsAreTheEnginesAndTheEditorsCloseClearsThem)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    auto& pass = *p->engineRoom().renderEngine.engineRecord;
    EXPECT_EQ(h.classVizTap(2), &pass.vizTaps[0]);
    EXPECT_EQ(h.classVizTap(3), &pass.vizTaps[1]);
    for (const int lane : {-1, 0, 1, 4, 5, 6, 9})
        EXPECT_EQ(h.classVizTap(lane), nullptr) << lane;
    EXPECT_EQ(pass.vizTaps[1].audio.size(), 32768u);

    EditorPage e = openPage(*p);
    ASSERT_NE(e.page, nullptr);
    e.page->openTriggerRanges(3);
    ASSERT_TRUE(pass.vizTaps[1].active.load()) << "the open card holds its lane's tap";
    EXPECT_FALSE(pass.vizTaps[0].active.load());
    e.editor.reset();
    EXPECT_FALSE(pass.vizTaps[1].active.load());
    p.reset();
}

// With the splits fitted to the song, a map write of new splits from the page (the
// trigger-range card's FIT TO SONG or a line the fit moved) moves the processor's split
// mirror with it, so the parameter sync does not take it for a hand move; a real hand
// move of a split parameter still switches the fit off.
TEST_F(MidiPageHooksTest, AMapWriteOfSplitsIsNoHandMoveButAParameterMoveIs)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    map::MapHit tom;
    tom.frame = 4800;
    tom.lane = 3;
    tom.measure = 150.0f;
    Access::services(*p).trackMap.mapStates[0].lanes[3].hits = {tom};
    ASSERT_TRUE(Access::services(*p).trackMap.tomsLaneAnalysis());
    EditorPage e = openPage(*p);
    ASSERT_NE(e.page, nullptr);
    const auto& h = e.page->hooks();
    ASSERT_TRUE(h.readNoteMap && h.applyNoteMap && h.tomFitEnabled);
    ASSERT_TRUE(h.tomFitEnabled());
    const auto sync = [&] {
        const juce::ScopedLock lock(p->getCallbackLock());
        p->preparationRoom().syncLaneArticulation(false);
    };
    sync();
    midi::NoteMapState s = h.readNoteMap();
    s.map.tomSplitsHz = {100.0f, 140.0f, 230.0f};
    h.applyNoteMap(s);
    sync();
    auto* split2 = p->parameterRoom().parameters.getRawParameterValue("toms.split2");
    EXPECT_FLOAT_EQ(split2->load(), 140.0f);
    EXPECT_TRUE(h.tomFitEnabled()) << "the page's write is not a hand move";

    auto* param = p->parameterRoom().parameters.getParameter("toms.split2");
    param->setValueNotifyingHost(param->convertTo0to1(150.0f));
    sync();
    EXPECT_FALSE(h.tomFitEnabled()) << "a split moved by hand switches the fit off";
}

// The playhead lies in the capture while it, less the latency (at least 0.094 s inside
// a host), is before the capture's end.
TEST(MidiPagePlayhead, InCaptureTable)
{
    struct Row {
        bool captured;
        std::int64_t playhead, end;
        int latency;
        bool standalone;
        double rate;
        bool want;
    };
    const Row rows[] = {
        {false, 100, 48000, 0, true, 48000.0, false},          // nothing captured
        {true, -1, 48000, 0, true, 48000.0, false},            // no playhead
        {true, 47999, 48000, 0, true, 48000.0, true},          // standalone: the latency alone
        {true, 48000, 48000, 0, true, 48000.0, false},
        {true, 48000 + 4511, 48000, 0, false, 48000.0, true},  // host: 0.094 s = 4512 samples
        {true, 48000 + 4512, 48000, 0, false, 48000.0, false},
        {true, 48000 + 9999, 48000, 10000, false, 48000.0, true},
        {true, 48000 + 4145, 48000, -5, false, 0.0, true},     // no rate: 4145.4 samples
        {true, 48000 + 4146, 48000, 0, false, std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(editorhooks::playheadInCapture(r.captured, r.playhead, r.end, r.latency, r.standalone, r.rate), r.want)
            << r.playhead << " " << r.latency << " " << r.standalone;
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    ASSERT_TRUE(h.isPlayheadInCapture);
    EXPECT_FALSE(h.isPlayheadInCapture()) << "a new processor has captured nothing";
}

// A sequencer that opens the port, or a system without one.
class FakeMidiSink final : public midi::VirtualMidiSink {
public:
    explicit FakeMidiSink(bool opens) : opens_(opens) {}
    bool open(const std::string&) override { return opens_; }
    void send(const std::uint8_t*, int) override {}
    void close() override {}

private:
    bool opens_;
};

// The toggle reads back what the port did with the switch: on only while the port is
// open, so on a system whose sequencer cannot open it the toggle stays off. The switch
// is kept in the settings either way.
TEST_F(MidiPageHooksTest, TheVirtualPortToggleReadsBackThePortsState)
{
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "the port opens" : "the port cannot open");
        // The process's port, made here before the processor takes it.
        VirtualMidiOutputPort::Options options;
        options.makeSink = [opens] { return std::make_unique<FakeMidiSink>(opens); };
        options.writeLine = [](const std::string&) {};
        const auto port = VirtualMidiOutputPort::acquire(options);
        auto p = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        ASSERT_EQ(p->sharedServices().midiPort, port);
        const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
        ASSERT_TRUE(h.virtualMidiOutputEnabled && h.setVirtualMidiOutputEnabled);
        EXPECT_TRUE(h.virtualMidiOutputAvailable());
        for (const bool on : {false, true, false}) {
            h.setVirtualMidiOutputEnabled(on);
            EXPECT_EQ(h.virtualMidiOutputEnabled(), on && opens) << on;
            auto file = settings::openSettings();
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->getBoolValue("virtualMidiOutput", !on), on);
        }
    }
}

// The tom ranges are empty with the default splits in LIVE mode and with the tom
// splits off; with no tom hits yet the song has no records and no fit.
TEST_F(MidiPageHooksTest, TomRangesSongFollowsTheModeAndTheSplitSwitch)
{
    auto p = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    const ui::midiview::MidiView::Hooks h = editorhooks::makeMidiViewHooks(*p, nullptr, nullptr);
    ASSERT_TRUE(h.tomRangesSong);
    auto* splits = p->parameterRoom().parameters.getParameter("toms.art.auto");
    ASSERT_NE(splits, nullptr);
    struct Case {
        float mode;
        bool splitsOn;
        bool live;
        bool enabled;
    };
    for (const Case c : {Case{0.0f, true, true, true}, Case{1.0f, true, false, true}, Case{2.0f, false, false, false},
                         Case{2.0f, true, false, true}}) {
        SCOPED_TRACE(c.mode);
        setMode(*p, c.mode);
        splits->setValueNotifyingHost(c.splitsOn ? 1.0f : 0.0f);
        const ui::midiview::tomranges::Song song = h.tomRangesSong();
        EXPECT_EQ(song.liveMode, c.live);
        EXPECT_EQ(song.splitsEnabled, c.enabled);
        EXPECT_TRUE(song.pitches.empty());
        EXPECT_EQ(song.pitches.size(), song.positions.size());
        EXPECT_FALSE(song.fitValid);
        EXPECT_EQ(song.fitGroups, 0);
        EXPECT_EQ(song.splits[0], 115.0f);
        EXPECT_EQ(song.splits[1], 155.0f);
        EXPECT_EQ(song.splits[2], 210.0f);
    }
}

}  // namespace
}  // namespace kv6::test
