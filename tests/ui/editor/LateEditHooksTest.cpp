// The editor's last hooks into the shell and the hit editor: the model worker's
// status code, Kit-mode readiness, the ARA and capture queries, the log lines, the
// preview-hits gate and the hit audition played through the preview player; over the
// real processor, a kit dragged onto a lane and the status queries.
#include "EditorFixture.h"
#include "RealEditorFixture.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/block/DrumTrackRig.h"
#include "support/FakeEditBackend.h"
#include "support/TableProcessor.h"
#include "ui/editor/LateEditHooks.h"
#include "ui/editor/hooks/EditPageAdapter.h"

#include <cmath>

namespace kv6::test {
namespace {

using editor::workerStatusCode;

constexpr std::uint64_t bit(int n) { return std::uint64_t{1} << n; }

TEST(WorkerStatusCode, TheFirstRuleThatHolds)
{
    const std::uint64_t base = bit(0) | bit(8) | bit(16);
    struct Row {
        std::uint64_t w, s;
        int code;
    };
    const Row rows[] = {
        {0, 0, 0},
        {bit(24) | bit(32), 0, 0},             // no worker: nothing else counts
        {bit(0) | bit(24) | bit(32), 0, 5},    // standalone with nothing loaded first
        {bit(0) | bit(32), 0, 3},
        {bit(0) | bit(8) | bit(48), 0, 0},     // bit 16 clear
        {bit(0) | bit(16) | bit(48), 0, 0},    // bit 8 clear
        {base, 0, 0},
        {base | bit(48), 0, 6},
        {base | bit(40), bit(8), 7},
        {base | bit(40) | bit(56), bit(8) | bit(0), 7},  // the overload wins
        {base | bit(40), 0, 6},
        {base | bit(40) | bit(56), 0, 6},       // s bit 0 clear
        {base | bit(40), bit(0), 6},            // w bit 56 clear
        {base | bit(40) | bit(56), bit(0), 2},
        {base | bit(48), bit(8), 6},            // the overload needs bit 40
    };
    for (const Row& r : rows)
        EXPECT_EQ(workerStatusCode(r.w, r.s), r.code) << std::hex << r.w << " " << r.s;
}

TEST(LateEditHooks, SmallRecords)
{
    // Kit mode ready only with the worker (bit 0) in its running state (bit 32).
    EXPECT_TRUE(editor::kitModeWorkerReady(true, bit(0) | bit(32)));
    EXPECT_FALSE(editor::kitModeWorkerReady(false, bit(0) | bit(32)));
    EXPECT_FALSE(editor::kitModeWorkerReady(true, bit(32)));
    EXPECT_FALSE(editor::kitModeWorkerReady(true, bit(0)));

    // The capture state takes the workflow's first, third and second flag.
    standalone::StandaloneWorkflowStatus status;
    status.ready = true;
    EXPECT_EQ(editor::captureStateOf(status), (ui::edit::StandaloneCaptureState{false, false, true}));
    status.ready = false;
    status.analysisRunning = true;
    EXPECT_EQ(editor::captureStateOf(status), (ui::edit::StandaloneCaptureState{false, true, false}));

    // A drag's articulation counts only above 0; the rest of the row is at rest.
    ui::library::logic::ZemDrag drag{"/kits/snare.zem", 0, 1, "Snare"};
    ui::library::ZemEntry entry = editor::kitDragEntry(drag);
    EXPECT_EQ(entry.path, "/kits/snare.zem");
    EXPECT_EQ(entry.name, "Snare");
    EXPECT_FALSE(entry.hasArticulation);
    EXPECT_EQ(entry.score, -1.0);
    EXPECT_EQ(entry.matchPercent, -1);
    drag.name.clear();
    EXPECT_EQ(editor::kitDragEntry(drag).name, "snare");  // the file's name
    drag.art = -2;
    EXPECT_FALSE(editor::kitDragEntry(drag).hasArticulation);
    drag.art = 3;
    entry = editor::kitDragEntry(drag);
    EXPECT_TRUE(entry.hasArticulation);
    EXPECT_EQ(entry.articulation, 3u);

    // Hit previews are on unless the setting says otherwise.
    juce::PropertySet settings;
    EXPECT_TRUE(editor::previewHitsEnabled(nullptr));
    EXPECT_TRUE(editor::previewHitsEnabled(&settings));
    settings.setValue("ui.previewHits", false);
    EXPECT_FALSE(editor::previewHitsEnabled(&settings));
}

// Every play and stop the audition asks of the player.
class RecordingPlayer final : public lib::PreviewService {
public:
    struct Buffer {
        std::vector<float> samples;
        int channels = 0, rate = 0;
    };
    std::vector<Buffer> buffers;
    int stops = 0;
    bool play(const std::string&, int) override { return false; }
    void stopAll() override { ++stops; }
    bool playBuffer(const float* data, std::size_t count, int channels, int rate) override
    {
        buffers.push_back({{data, data + count}, channels, rate});
        return true;
    }
    bool playCached(const std::string&) override { return false; }
    bool playBuffer(const std::string&, const float*, std::size_t, unsigned, unsigned) override { return false; }
    void setLevel(float) override {}
    float level() const override { return 1.0f; }
};

// The track under the hits: a constant 0.25 on one channel.
class TrackBackend final : public FakeEditBackend {
public:
    int reads = 0;
    ui::edit::AudioWindow audioWindow(std::uint8_t, std::int64_t, std::int64_t count) override
    {
        ++reads;
        return {std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.25f), 1};
    }
};

// The editor's own pages over a table processor, its status words, workflow, ARA
// binding, span record and preview clips the test's.
class LateHooks : public WidgetTest {
protected:
    TableProcessor processor;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    EditPageAdapter* page = nullptr;
    TrackBackend backend;
    RecordingPlayer player;
    FakeProcessorState fake;
    bool settled = false;
    // The clip every sample gives: a decaying 1 kHz tone of 0.1 s at 48 kHz, mono.
    std::vector<float> clip;
    std::vector<std::pair<std::string, int>> clipLookups;
    juce::PropertySet* settings = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        diag::testhooks::reset();
        for (int i = 0; i < 4800; ++i)
            clip.push_back(static_cast<float>(std::exp(-i / 600.0) * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 48000.0)));
    }
    void TearDown() override
    {
        editor.reset();
        WidgetTest::TearDown();
    }
    void make(bool standalone)
    {
        EditorLinks links;
        links.parameters = &processor.state;
        auto store = std::make_unique<juce::PropertySet>();
        settings = store.get();
        links.settings = std::move(store);
        links.standalone = standalone;
        auto* f = &fake;
        links.workerStatus = [f] { return f->words; };
        links.workflowStatus = [f] { return f->status; };
        links.araDocument = [f] { return f->document; };
        links.spansSettled = [this] { return settled; };
        links.previewClip = [this](const std::string& path, int uid) -> std::optional<editor::PreviewClip> {
            clipLookups.emplace_back(path, uid);
            return editor::PreviewClip{clip, 1, 48000};
        };
        links.previewRate = [] { return 48000; };
        links.auditionPlayer = &player;
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        page->view.model.attachBackend(&backend);
    }
    ui::edit::EditBackend::HitAuditionFacts facts(float mix, bool withTrack) const
    {
        ui::edit::EditBackend::HitAuditionFacts f;
        f.found = true;
        f.kitName = "/kits/snare.zem";
        f.sampleNumber = 2;
        f.lane = 1;
        f.offset = 1000;
        f.gain = 1.0f;
        f.blend = mix;
        f.hasAudio = withTrack;
        f.sampleRate = 48000;
        return f;
    }
};

TEST_F(LateHooks, StatusQueriesFollowTheProcessor)
{
    make(true);
    auto& p = *editor->getShell()->workspace.editView;
    ASSERT_TRUE(p.analysisSettled && p.workerStatusCode && p.araBound && p.standaloneCaptureState);
    // Settled spans count only inside an ARA document.
    settled = true;
    EXPECT_FALSE(p.analysisSettled());
    EXPECT_FALSE(p.araBound());
    fake.document = true;
    EXPECT_TRUE(p.analysisSettled());
    EXPECT_TRUE(p.araBound());
    settled = false;
    EXPECT_FALSE(p.analysisSettled());

    fake.words = {bit(0) | bit(8) | bit(16) | bit(48), 0};
    EXPECT_EQ(p.workerStatusCode(), 6);
    fake.status.fileLoaded = true;
    fake.status.analysisRunning = true;
    EXPECT_EQ(p.standaloneCaptureState(), (ui::edit::StandaloneCaptureState{true, true, false}));

    // The shell's Kit-mode query: Kit mode with the worker running.
    auto& shell = *editor->getShell();
    ASSERT_TRUE(shell.kitModeQuery);
    auto* mode = processor.state.getParameter("input.mode");
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));
    fake.words = {bit(0) | bit(32), 0};
    EXPECT_TRUE(shell.kitModeQuery());
    fake.words = {bit(0), 0};
    EXPECT_FALSE(shell.kitModeQuery());
    mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));
    fake.words = {bit(0) | bit(32), 0};
    EXPECT_FALSE(shell.kitModeQuery());
    ASSERT_TRUE(shell.pendingFlagQuery);
    EXPECT_FALSE(shell.pendingFlagQuery());

    // Both log lines reach the diagnostic log as written.
    p.logLine(juce::String::fromUTF8("D 0x0819 \xC3\xA9t\xC3\xA9"));
    ASSERT_TRUE(page->view.uiLogHook);
    page->view.uiLogHook("D 0x0813 7");
    EXPECT_EQ(logLinesWith("D 0x0819 \xC3\xA9t\xC3\xA9").size(), 1u);
    EXPECT_EQ(logLinesWith("D 0x0813 7").size(), 1u);

    // The sample pane's drum type: a kit by its words without a library feed.
    ASSERT_TRUE(p.drumTypeOf);
    EXPECT_EQ(p.drumTypeOf("/kits/Big Kick.zem"), 0);
    EXPECT_EQ(p.drumTypeOf("/samples/Big Kick 01.wav"), 5);  // audio files only through the feed
}

TEST_F(LateHooks, InsideAHostTheCaptureStateStaysEmpty)
{
    make(false);
    auto& p = *editor->getShell()->workspace.editView;
    EXPECT_FALSE(p.standaloneCaptureState);
    EXPECT_TRUE(p.analysisSettled && p.workerStatusCode && p.araBound && p.logLine && p.drumTypeOf);
    EXPECT_TRUE(page->view.auditionHook && page->view.auditionGate && page->view.onZemDroppedOnLane &&
                page->view.onZemDroppedOnSlot);
}

TEST_F(LateHooks, TheAuditionPlaysThroughThePreviewPlayer)
{
    make(false);
    auto& view = page->view;
    ASSERT_TRUE(view.auditionHook);
    // The clip alone: the preview clip of the hit's sample, trimmed, in stereo.
    view.auditionHook(facts(1.0f, true));
    ASSERT_EQ(clipLookups.size(), 1u);
    EXPECT_EQ(clipLookups[0], (std::pair<std::string, int>{"/kits/snare.zem", 2}));
    ASSERT_EQ(player.buffers.size(), 1u);
    EXPECT_EQ(player.buffers[0].channels, 2);
    EXPECT_EQ(player.buffers[0].rate, 48000);
    EXPECT_GT(player.buffers[0].samples.size(), 0u);
    EXPECT_LE(player.buffers[0].samples.size(), 2 * clip.size());
    EXPECT_FLOAT_EQ(player.buffers[0].samples[2], clip[1]);
    EXPECT_FLOAT_EQ(player.buffers[0].samples[3], clip[1]);
    EXPECT_EQ(backend.reads, 0);
    EXPECT_EQ(logLinesWith("D 0x0731 48000 1 1000 -1 0 0 0 4800 0 48000").size(), 1u);

    // Half and half over the track, read from the hit on.
    view.auditionHook(facts(0.5f, true));
    EXPECT_EQ(backend.reads, 1);
    ASSERT_EQ(player.buffers.size(), 2u);
    EXPECT_NEAR(player.buffers[1].samples[0], 0.5f * clip[0] + 0.5f * 0.25f, 1e-6f);
    EXPECT_TRUE(logLinesWith("D 0x0730").empty());

    // A mix below 1 that finds no track audio is logged once per editor.
    view.auditionHook(facts(0.5f, false));
    view.auditionHook(facts(0.25f, false));
    EXPECT_EQ(logLinesWith("D 0x0730").size(), 1u);
    EXPECT_EQ(logLinesWith("D 0x0730 0.5 1").size(), 1u);

    // The track alone with none to read is silence: the previews stop.
    EXPECT_EQ(player.stops, 0);
    view.auditionHook(facts(0.0f, false));
    EXPECT_EQ(player.stops, 1);
    EXPECT_EQ(player.buffers.size(), 4u);

    // No preview uid: no clip is asked for, nothing is logged or played.
    const auto logged = logLinesWith("D 0x0731").size();
    auto none = facts(1.0f, true);
    none.sampleNumber = 0;
    view.auditionHook(none);
    EXPECT_EQ(clipLookups.size(), 5u);
    EXPECT_EQ(logLinesWith("D 0x0731").size(), logged);
    EXPECT_EQ(player.buffers.size(), 4u);
    EXPECT_EQ(player.stops, 1);
}

TEST_F(LateHooks, TheGateFollowsThePreviewHitsSetting)
{
    make(false);
    auto& view = page->view;
    ASSERT_TRUE(view.auditionGate);
    EXPECT_TRUE(view.auditionGate());
    settings->setValue("ui.previewHits", false);
    EXPECT_FALSE(view.auditionGate());
}

// A kit dragged onto a lane of the real editor loads into the lane like a library
// row, without asking for an articulation.
class LateHooksReal : public RealEditorFixture {};

TEST_F(LateHooksReal, AKitDraggedOntoALaneLoadsIt)
{
    openEditor(drumrig::kRate, 64, true);
    ASSERT_NE(editor, nullptr);
    auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->view.onZemDroppedOnLane);
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("drag-kits");
    ASSERT_TRUE(folder.createDirectory());
    const std::string kit = drumrig::writeKit(folder.getFullPathName().toStdString());
    page->view.onZemDroppedOnLane(1, ui::library::logic::ZemDrag{kit, 0, 1, "drums"});
    ASSERT_TRUE(pumpUntil([&] { return lanePath(1) == kit; }));
    EXPECT_EQ(editor->getNotice(), nullptr);

    // The processor's own status queries: no ARA document, so nothing counts as settled.
    auto& p = *editor->getShell()->workspace.editView;
    EXPECT_FALSE(p.araBound());
    EXPECT_FALSE(p.analysisSettled());
    EXPECT_FALSE(p.standaloneCaptureState);
}

TEST_F(LateHooksReal, TheStandalonePollAppliesTheInputModeAtOnce)
{
    openEditor(drumrig::kRate, 64, true, juce::AudioProcessor::wrapperType_Standalone);
    ASSERT_NE(editor, nullptr);
    auto& shell = *editor->getShell();
    ASSERT_TRUE(shell.refreshStandalone);
    const std::int32_t before = processor->preparationRoom().inputMode.appliedInputMode;
    const int wanted = before == 2 ? 1 : 2;
    setInputMode(wanted);
    // No processor tick runs in between: the shell's refresh after a mode change does it.
    shell.refreshStandalone();
    EXPECT_EQ(processor->preparationRoom().inputMode.appliedInputMode, wanted);
}

}  // namespace
}  // namespace kv6::test
