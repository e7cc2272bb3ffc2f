// The synth editor in the real editor window on the virtual display: opened for the
// snare through the shell's hook, shot at 1480 x 844 and at 1900 x 1000 in the three
// palettes (the animated pad masked in the kept pictures), every card, knob and
// chevron at its laid-out rectangle. Then the real mouse through xdotool: a DECAY drag
// and Undo in the title bar (which closes the page, as chrome clicks do), a recipe from the chip's pop-up, copy to ALL LANES, each
// one step; the processor's next block hands the lane's engine the same settings the
// preview rendered, and the lane's own voice renders the preview's samples.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "support/RunningApp.h"
#include "support/TestEnv.h"
#include "support/WindowShots.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/ChannelStrip.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/shell/Shell.h"
#include "ui/synthed/SynthEditOverlay.h"
#include "ui/widgets/IconPaths.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using ui::synthed::SynthEditOverlay;
using Access = ProcessorAccess;

// Fixture for driving the real editor window. Geometry goes through inWindow() into editor pixels,
// which the screenshots and xdotool's --window coordinates share. The test pumps the message loop
// itself, so nothing posted to it arrives between pumps.
class SynthEditorDisplay : public WidgetTest {
protected:
    // Declared before the editor, so implicit destruction, which runs in reverse order, would also
    // take the editor down before the processor it was created from.
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    // The same object as made, already cast; it owns nothing and stays null when SetUp skips.
    Kolvaren6AudioProcessorEditor* editor = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does,
        // with made and processor empty.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        // Xlib's default error handler ends the process, which would take the remaining tests with
        // it.
        XSetErrorHandler(xserver::reportXError);
        // JUCE reads this type while an AudioProcessor is constructed, so it must be set before
        // the constructor runs. It is put back straight afterwards so that processors created
        // later do not count as VST3 too.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(48000.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        // A fatal failure in SetUp also keeps the test body from running, so the tests use editor
        // without checking it.
        ASSERT_NE(editor, nullptr);
        // The window must be on the desktop before windowId() is called, since that reads the
        // native handle from the editor's peer.
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        // The theme is one object shared by the whole program. Resetting it here covers tests that
        // stopped at an ASSERT while in the light or colour-safe palette.
        ui::Theme::get().setColourSafe(false);
        ui::Theme::get().setThemeIndex(0);
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }
    juce::String windowId() const
    {
        // On X11 the native handle is the window's id carried in a pointer; going through an
        // integer gives the decimal number that xdotool accepts.
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
    ui::shell::ShellEditor& shell() { return *editor->getShell(); }
    SynthEditOverlay* open(int lane)
    {
        // The overlay host owns the page, so the returned pointer is good only until that page
        // closes. After a click on the title bar, call open() again. The result is null if the
        // page shown is of another type.
        shell().openSynthEditor(lane);
        pumpFor(200);
        return dynamic_cast<SynthEditOverlay*>(shell().overlayHost.page.get());
    }
    float value(const char* id)
    {
        auto* p = processor->parameterRoom().parameters.getParameter(id);
        // getValue() is normalised to 0..1; the conversion gives the parameter's own units, so the
        // snare's default decay reads 180 and a switch reads 0 or 1. The id must exist, as the
        // pointer is used unchecked.
        return p->convertFrom0to1(p->getValue());
    }
    // getLocalArea follows every parent's position and transform, so the result is right even
    // while the shell is scaled inside the window.
    juce::Rectangle<int> inWindow(juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); }
    void xdo(const juce::StringArray& args)
    {
        juce::StringArray all{"xdotool"};
        all.addArray(args);
        runCommand(all);
        // The pointer events come back through the X server, so the loop has to run before the
        // caller looks at their effect.
        pumpFor(80);
    }
    void click(juce::Point<int> p)
    {
        xdo({"mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y), "click", "1"});
    }
    // Newest first. Tests clear the history beforehand so that they can compare the whole list.
    juce::StringArray steps() { return shell().undoHost.history.getUndoDescriptions(); }

    // Every card, chevron and knob where the layout puts it, in window pixels.
    void expectLayout(SynthEditOverlay& o, int W, int H)
    {
        ASSERT_EQ(o.getWidth(), W);
        ASSERT_EQ(o.getHeight(), H);
        const auto L = ui::synthed::logic::overlayLayout(W, H);
        // Only an offset is added to the layout's rectangles, so these comparisons need the
        // overlay drawn at scale 1; a scaled shell would fail them even with a correct layout.
        const juce::Point<int> origin = inWindow(o).getPosition();
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(inWindow(*o.cards[i]), L.cards[i] + origin) << "card " << i;
        // Chevrons are plain rectangles in overlay coordinates, not components, so no origin is
        // added.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(o.chevrons[i], L.chevrons[i]) << "chevron " << i;
        EXPECT_EQ(inWindow(o.heroScope), L.scope + origin);
        EXPECT_EQ(inWindow(o.heroSpectrum), L.spectrum + origin);
        EXPECT_EQ(inWindow(*o.closeButton), L.close + origin);
        EXPECT_EQ(inWindow(o.recipeChip), L.recipe + origin);
        EXPECT_EQ(inWindow(o.copyChip), L.copyTo + origin);
        // Knob rows: n knobs share the row band, each 76 x 62 centred in its cell.
        const auto row = [&](std::size_t card, std::vector<juce::Component*> knobs) {
            const auto c = inWindow(*o.cards[card]);
            const int top = c.getY() + (card == 6 ? c.getHeight() - 92 : c.getHeight() - 130);
            // Whole-pixel cells; the remainder stays at the right. With two knobs on a card 250 px
            // wide, a cell is (250 - 16) / 2 = 117, the first knob starts at 8 + (117 - 76) / 2 =
            // 28 and the second at 28 + 117 = 145.
            const int cell = (c.getWidth() - 16) / static_cast<int>(knobs.size());
            for (std::size_t i = 0; i < knobs.size(); ++i)
                EXPECT_EQ(inWindow(*knobs[i]),
                          juce::Rectangle<int>(c.getX() + 8 + (cell - 76) / 2 + static_cast<int>(i) * cell, top, 76, 62))
                    << "card " << card << " knob " << i;
        };
        row(1, {&o.recordKnobs[0], &o.recordKnobs[1]});
        row(2, {&o.voiceKnobs[3], &o.voiceKnobs[4]});
        row(3, {&o.filterKnobs[0], &o.filterKnobs[1], &o.filterKnobs[2]});
        row(4, {&o.voiceKnobs[2], &o.recordKnobs[3]});
        row(5, {&o.recordKnobs[7], &o.recordKnobs[10]});
        row(6, {&o.mixKnob, &o.recordKnobs[11], &o.recordKnobs[12]});
        // The small knobs of the mini rows, 60 x 52 centred in their columns.
        for (std::size_t card = 0; card < 6; ++card) {
            const auto c = inWindow(*o.cards[card]);
            const auto cols = o.cards[card]->miniColumns();
            int x = c.getX() + 8;
            for (std::size_t i = 0; i < o.cards[card]->miniRow.size(); ++i) {
                const auto& entry = o.cards[card]->miniRow[i];
                // Captioned entries are not measured here, but their column still moves x on
                // below; otherwise the knobs after them would be expected too far left.
                if (!entry.captioned) {
                    EXPECT_EQ(inWindow(*entry.component),
                              juce::Rectangle<int>(x + (cols[i] - 60) / 2, c.getBottom() - 62 + 1, 60, 52))
                        << "card " << card << " small knob " << i;
                }
                x += cols[i];
            }
        }
        const auto tone = inWindow(*o.cards[0]);
        // What is left beside the two 84 px columns is split evenly. On a card 272 px wide, m is
        // (272 - 16 - 168) / 2 = 44, which puts the knob's left edge 52 px into the card.
        const int m = (tone.getWidth() - 16 - 84 - 84) / 2;
        EXPECT_EQ(inWindow(o.voiceKnobs[0]), juce::Rectangle<int>(tone.getX() + 8 + m, tone.getBottom() - 130, 76, 62));
        const auto morph = inWindow(*o.cards[7]);
        EXPECT_EQ(inWindow(o.pad), juce::Rectangle<int>(morph.getX() + 8, morph.getY() + 64, 128, 128));
    }

    // A shot of the window; the kept copy has the animated pad masked.
    juce::Image shoot(SynthEditOverlay& o, const juce::String& name)
    {
        o.repaint();
        pumpFor(250);
        const juce::File file = dumpFolder().getChildFile(name + ".png");
        juce::Image picture = shootWindow(windowId(), file);
        // The invalid image is handed back so that the caller's own check fails at the place that
        // asked for the shot.
        if (!picture.isValid())
            return picture;
        // Copying a juce::Image only shares its pixels; without createCopy() the black square
        // would also land in the picture returned for pixel checks.
        juce::Image masked = picture.createCopy();
        {
            // The block ends the Graphics object, and with it any pending drawing, before the
            // image is encoded.
            juce::Graphics g(masked);
            g.setColour(juce::Colours::black);
            g.fillRect(inWindow(o.pad));
        }
#ifdef KV6_SCREENSHOT_DIR
        juce::File dir(KV6_SCREENSHOT_DIR);
        dir.createDirectory();
        juce::FileOutputStream out(dir.getChildFile(name + ".png"));
        if (out.openedOk()) {
            // A FileOutputStream on an existing file starts at its end. Without the rewind and the
            // truncate, a second run would append to the old PNG or leave its tail behind.
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(masked, out);
        }
#endif
        return picture;
    }
};

TEST_F(SynthEditorDisplay, OpensForTheSnareInBothLayoutsAndThreePalettes)
{
    SynthEditOverlay* o = open(1);
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->isShowing());
    EXPECT_EQ(shell().overlayHost.kind, 6);
    EXPECT_EQ(o->lane, 1);
    // The bytes are a UTF-8 em dash; fromUTF8 is needed because juce::String's plain char
    // constructor expects ASCII.
    EXPECT_EQ(o->titleLabel.getText(), juce::String::fromUTF8("Snare \xe2\x80\x94 Synth"));
    expectLayout(*o, 1480, 844);
    const char* palettes[] = {"dark", "light", "colour-safe"};
    for (int p = 0; p < 3; ++p) {
        // Colour-safe is a flag beside the theme index, so both are set each time: p 0 is index 0,
        // p 1 is index 1, and p 2 is index 0 with the flag on.
        ui::Theme::get().setColourSafe(p == 2);
        ui::Theme::get().setThemeIndex(p == 1 ? 1 : 0);
        const juce::Image shot = shoot(*o, juce::String("synth-editor-1480x844-") + palettes[p]);
        ASSERT_TRUE(shot.isValid());
        EXPECT_EQ(o->titleLabel.findColour(juce::Label::textColourId), ui::Theme::get().colour(ui::textBright)) << palettes[p];
        // The card panels in the palette's panel colour, each chevron inked.
        const juce::Colour panel = ui::Theme::get().colour(ui::bgPanel);
        const auto filter = inWindow(*o->cards[3]);
        EXPECT_TRUE(nearColour(shot.getPixelAt(filter.getX() + 20, filter.getY() + 29), panel, 4)) << palettes[p];
        const auto origin = inWindow(*o).getPosition();
        for (const auto& c : o->chevrons) {
            const auto r = c + origin;
            // Counts pixels near the ink colour instead of testing one point: the thin strokes are
            // anti-aliased, so the tolerance is a wide 60 and more than 4 matching pixels are
            // enough.
            int inked = 0;
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    inked += nearColour(shot.getPixelAt(x, y), ui::Theme::get().colour(ui::textMuted), 60) ? 1 : 0;
            EXPECT_GT(inked, 4) << palettes[p];
        }
    }
    ui::Theme::get().setColourSafe(false);
    ui::Theme::get().setThemeIndex(0);

    // Wide: the shell at 1900 px, the overlay 1900 x 1000 below the title bar.
    editor->setSize(1900, 1181);
    pumpFor(200);
    // Done after the window has taken its new size, so that a layout run by that resize cannot
    // undo it. The identity transform gives the 1:1 scale that expectLayout needs, and a shell
    // 1076 px high leaves the overlay 1000.
    shell().setTransform({});
    shell().setBounds(0, 0, 1900, 1076);
    pumpFor(200);
    expectLayout(*o, 1900, 1000);
    for (int p = 0; p < 3; ++p) {
        ui::Theme::get().setColourSafe(p == 2);
        ui::Theme::get().setThemeIndex(p == 1 ? 1 : 0);
        EXPECT_TRUE(shoot(*o, juce::String("synth-editor-1900x1000-") + palettes[p]).isValid());
    }
    // The MORPH card's contents keep card pixels: at 182 px the variations are clipped.
    EXPECT_GT(o->variations.getRight(), o->cards[7]->getWidth());
}

TEST_F(SynthEditorDisplay, TheRealMouseEditsUndoesPicksARecipeAndCopies)
{
    SynthEditOverlay* o = open(1);
    ASSERT_NE(o, nullptr);
    ASSERT_FLOAT_EQ(value("snare.synth.decay"), 180.0f);
    shell().undoHost.history.clearUndoHistory();

    // A DECAY drag upwards with the real pointer.
    const auto knob = inWindow(o->voiceKnobs[2]).getCentre();
    // The button stays down across separate xdotool runs until the mouseup. Moving in 10 px steps
    // produces a series of drag events, as a hand would, instead of one jump.
    xdo({"mousemove", "--window", windowId(), juce::String(knob.x), juce::String(knob.y), "mousedown", "1"});
    for (int dy = 10; dy <= 60; dy += 10)
        xdo({"mousemove", "--window", windowId(), juce::String(knob.x), juce::String(knob.y - dy)});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !o->gestureActive; }, 3000));
    const float dragged = value("snare.synth.decay");
    EXPECT_GT(dragged, 180.0f);
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
    // The drag also switched the lane's synth on, within the same undo step; the single Undo below
    // must therefore bring back both the decay and the switch.
    EXPECT_EQ(value("snare.synth.on"), 1.0f);

    // The next block gives the snare lane's engine exactly the settings the preview
    // rendered with, and the lane's own voice renders the preview's samples.
    juce::AudioBuffer<float> block(std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    block.clear();
    // Repeatable noise without a random generator: i * 7919 % 13 runs over 0..12, which maps to
    // -1..1. For i = 1 the remainder is 2, giving 2 / 6 - 1 = -0.67 before the decay and the 0.8
    // gain.
    for (int ch = 0; ch < processor->getTotalNumInputChannels(); ++ch)
        for (int i = 0; i < 200; ++i)  // a generated snare hit: a decaying noise burst
            block.setSample(ch, 100 + i, 0.8f * std::exp(-i / 40.0f) * ((i * 7919 % 13) / 6.0f - 1.0f));
    processor->processBlock(block, midi);
    auto& lane = Access::engine(*processor).renderEngine.lanes[1];
    EXPECT_FLOAT_EQ(lane.appliedSettings.voice.synth.decay, dragged);
    EXPECT_TRUE(lane.appliedSettings.voice.synth == o->twin.voiceParams);
    // The seeds must agree as well as the settings, or the sample comparison below could not be
    // exact.
    EXPECT_EQ(lane.synth.seed, o->twin.seed);
    {
        std::vector<float> left(static_cast<std::size_t>(o->twin.frames)), right(left.size());
        auto voice = std::make_unique<synth::SynthVoice>();
        // The voice takes the lane's seed and rate first, then its settings, and then one hit at
        // sample 0 with velocity 1.
        voice->setRateAndSeed(lane.synth.seed, lane.synth.rate);
        voice->prepare(lane.appliedSettings.voice.synth);
        voice->queueEvent(0, 1.0f);
        render::synthVoice(*voice, left.data(), o->twin.frames, right.data(), o->twin.frames);
        int differing = 0;
        // Compared without tolerance, since both sides should run the same arithmetic. Differences
        // are counted so that a mismatch gives one number instead of thousands of failures.
        for (std::size_t i = 0; i < left.size(); ++i)
            differing += left[i] != o->twin.solidLeft[i] || right[i] != o->twin.solidRight[i] ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }

    // Undo in the title bar. A click on the title bar's chrome closes a docked page and
    // passes the click on (the shell's rule), so the value is read from the parameter and
    // from the overlay opened again.
    click(inWindow(*shell().titleBar.undoButton).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return value("snare.synth.decay") == 180.0f; }, 3000));
    EXPECT_EQ(value("snare.synth.on"), 0.0f);
    pumpFor(100);
    // The old pointer belonged to the page that the click closed, so it must be fetched again.
    o = open(1);
    ASSERT_NE(o, nullptr);
    EXPECT_DOUBLE_EQ(o->voiceKnobs[2].getValue(), 180.0);

    // A recipe from the chip's pop-up: the first item under KICK.
    shell().undoHost.history.clearUndoHistory();
    click(inWindow(o->recipeChip).getCentre());
    pumpFor(300);
    xdo({"key", "Down"});
    xdo({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return o->recipeIndex == 0; }, 3000));
    EXPECT_EQ(o->recipeChip.getText(), "808 KICK");
    EXPECT_FLOAT_EQ(value("snare.synth.decay"), 480.0f);
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));

    // Copy to ALL LANES: the last item.
    click(inWindow(o->copyChip).getCentre());
    pumpFor(300);
    // The number of presses depends on the menu's length: six reach the last item, so a change in
    // its entries needs a change here.
    for (int i = 0; i < 6; ++i)
        xdo({"key", "Down"});
    xdo({"key", "Return"});
    // Waits on one target lane, then checks the other four directly.
    ASSERT_TRUE(pumpUntil([&] { return value("crash.synth.decay") == 480.0f; }, 3000));
    for (const char* id : {"kick.synth.decay", "hat.synth.decay", "toms.synth.decay", "ride.synth.decay"})
        EXPECT_FLOAT_EQ(value(id), 480.0f) << id;
    // The copy carries the sound but does not switch the target lane on.
    EXPECT_EQ(value("kick.synth.on"), 0.0f);
    // The history was cleared before the recipe, so these two entries show that the recipe and the
    // copy to five lanes took one step each.
    EXPECT_EQ(steps(), juce::StringArray("Copy synth", "Synth edit"));  // the latest first
    EXPECT_EQ(o->copyChip.getText(), "COPY TO");
    shoot(*o, "synth-editor-after-recipe");
}

// ---- The views inside the overlay ----------------------------------------------------------

template <typename T>
T* findChild(juce::Component& root)
{
    // Depth first: a child is tested before its own subtree, and that subtree before the next
    // sibling. The root itself is not tested, and null means no match.
    for (juce::Component* c : root.getChildren()) {
        if (auto* hit = dynamic_cast<T*>(c))
            return hit;
        if (auto* deeper = findChild<T>(*c))
            return deeper;
    }
    return nullptr;
}

// Keeps the drawing order, which the check of the scope's first text relies on.
juce::StringArray runTexts(const RecordingContext& rec)
{
    juce::StringArray out;
    for (const auto* op : rec.textRuns())
        out.add(op->text);
    return out;
}

TEST_F(SynthEditorDisplay, OpensFromTheMixersSnareStripAndEveryViewSitsAndLabelsItself)
{
    shell().switchTab(1);  // MIX
    pumpFor(200);
    auto* page = dynamic_cast<ui::mix::MixConsolePage*>(shell().workspace.mixView.get());
    ASSERT_NE(page, nullptr);
    page->setStagePre(false);  // the SYNTH section is a post-trigger one
    pumpFor(200);
    // Looked up after the stage switch has settled, so that a strip rebuilt by it would not leave
    // a stale pointer.
    ui::mix::ChannelStrip* snare = page->stripOf(1);
    ASSERT_NE(snare, nullptr);
    auto* chip = findChild<ui::mix::SynthSection::GlyphChip>(*snare);
    ASSERT_NE(chip, nullptr);
    ASSERT_TRUE(chip->isShowing()) << inWindow(*chip).toString();
    click(inWindow(*chip).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return shell().overlayHost.kind == 6; }, 3000));
    auto* o = dynamic_cast<SynthEditOverlay*>(shell().overlayHost.page.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->lane, 1);
    // The size reached from the mixer is only noted in the test report, not checked; the layout
    // checks start after the page is opened again at the design size.
    RecordProperty("fromMixer", (juce::String(o->getWidth()) + "x" + juce::String(o->getHeight())).toStdString());

    // The pictures at the design size, as the other tests open it.
    if (o->deps.onClose)
        o->deps.onClose();
    pumpFor(100);
    shell().switchTab(0);
    pumpFor(200);
    o = open(1);
    ASSERT_NE(o, nullptr);
    const char* palettes[] = {"dark", "light", "colour-safe"};
    // o is captured by reference, so the lambda follows the page opened last. An ASSERT inside it
    // leaves the lambda only, and the test carries on.
    const auto checkViews = [&](int W, int H) {
        ASSERT_EQ(o->getWidth(), W);
        ASSERT_EQ(o->getHeight(), H);
        const std::pair<juce::Component*, int> views[] = {{&o->waveCycle, 0}, {&o->pitchCurve, 1},   {&o->noiseShape, 2},
                                                          {&o->filterShape, 3}, {&o->envClick, 4},   {&o->velocityCurve, 5},
                                                          {&o->blendTimeline, 6}};
        // In overlay pixels (the window may scale the shell).
        for (auto [view, card] : views) {
            const auto c = o->cards[static_cast<std::size_t>(card)]->getBounds();
            // The well ends 8 px above the knob row, whose top is 130 px from the bottom, or 92 on
            // card 6. On a card 300 px high with index 0 to 5, B is 162: the view spans y 32 to
            // 162 and the knobs start at 170.
            const int B = card <= 5 ? c.getHeight() - 138 : c.getHeight() - 100;
            EXPECT_EQ(o->getLocalArea(view, view->getLocalBounds()),
                      juce::Rectangle<int>(c.getX() + 8, c.getY() + 32, c.getWidth() - 16, B - 32))
                << W << " view " << card;
        }
        const auto L = ui::synthed::logic::overlayLayout(W, H);
        EXPECT_EQ(o->heroScope.getBounds(), L.scope);
        EXPECT_EQ(o->heroSpectrum.getBounds(), L.spectrum);
        // The label texts from the drawing record.
        // A narrow well cuts its label short (the wide layout's TONE card), so a cut label
        // counts when it is the start of the full one.
        const auto labelled = [](const RecordingContext& rec, const juce::String& full) {
            // The six-character minimum keeps a scrap from passing: "ONECYC" counts for the wave
            // label, "ONE" does not.
            for (const auto* op : rec.textRuns())
                if (op->text.length() >= 6 && full.startsWith(op->text))
                    return true;
            return false;
        };
        const auto wave = record(o->waveCycle);
        // Expected texts are written as the drawing record holds them, without spaces; the wording
        // seen on screen would not match.
        EXPECT_TRUE(labelled(wave, "ONECYCLE?174Hz")) << W << "\n" << wave.dump();
        const auto filter = record(o->filterShape);
        EXPECT_TRUE(labelled(filter, "LP@3.8kHz?sweep?2.7k")) << W << "\n" << filter.dump();
        const auto noise = record(o->noiseShape);
        EXPECT_NE(noise.findText("HP@3.5kHz"), nullptr);
        for (const char* t : {"0dB", "100", "1k", "10k", "Hz"})
            EXPECT_NE(noise.findText(t), nullptr) << t;
        const auto pitch = runTexts(record(o->pitchCurve));
        for (const char* t : {"+48", "100", "250", "500", "ms"})
            EXPECT_TRUE(pitch.contains(t)) << t;
        const auto velocity = runTexts(record(o->velocityCurve));
        EXPECT_TRUE(velocity.contains("level"));
        EXPECT_TRUE(velocity.contains("100%"));
        const auto env = runTexts(record(o->envClick));
        EXPECT_TRUE(env.contains("DECAY"));
        const auto blend = runTexts(record(o->blendTimeline));
        EXPECT_TRUE(blend.contains("HIT"));
        EXPECT_TRUE(blend.contains("synth(offset0.0ms)"));
        const auto spectrum = recordWith([&](juce::Graphics& g) { o->heroSpectrum.drawView(g); });
        EXPECT_NE(spectrum.findText("SPECTRUM?8192HANN?0dBFS=full-scalesine"), nullptr);
        EXPECT_NE(spectrum.findText("CUTOFF"), nullptr);
        const auto scope = recordWith([&](juce::Graphics& g) { o->heroScope.drawView(g); });
        EXPECT_TRUE(runTexts(scope).contains("ms"));
        // An empty record fails here without crashing, because StringArray returns an empty string
        // for an index out of range.
        EXPECT_TRUE(runTexts(scope)[0].startsWith("ONEHIT"));
        for (int p = 0; p < 3; ++p) {
            ui::Theme::get().setColourSafe(p == 2);
            ui::Theme::get().setThemeIndex(p == 1 ? 1 : 0);
            EXPECT_TRUE(shoot(*o, juce::String("synth-views-") + juce::String(W) + "x" + juce::String(H) + "-" + palettes[p]).isValid());
            // Read after the shot, by which time the view has been repainted in the new palette.
            EXPECT_EQ(o->heroSpectrum.paletteId, p == 1 ? 1 : p == 2 ? 2 : 0);
        }
        ui::Theme::get().setColourSafe(false);
        ui::Theme::get().setThemeIndex(0);
    };
    checkViews(1480, 844);
    editor->setSize(1900, 1181);
    pumpFor(200);
    shell().setTransform({});
    shell().setBounds(0, 0, 1900, 1076);
    pumpFor(200);
    checkViews(1900, 1000);
}

TEST_F(SynthEditorDisplay, RealDragsOnTheViewsEachUndoneInTheTitleBar)
{
    SynthEditOverlay* o = open(1);
    ASSERT_NE(o, nullptr);
    // The view is a function of the overlay and not a stored reference, because every Undo click
    // closes the page and the next drag works on a newly opened one.
    struct Drag {
        const char* name;
        std::function<juce::Component&(SynthEditOverlay&)> view;
        juce::Point<float> from, to;  // fractions of the view
        std::vector<std::pair<const char*, float>> ids;  // parameters and their values before
    };
    const Drag drags[] = {
        {"pitch", [](SynthEditOverlay& s) -> juce::Component& { return s.pitchCurve; }, {0.5f, 0.5f}, {0.8f, 0.1f},
         {{"snare.synth.pitchenv", 0.0f}, {"snare.synth.pitchtime", 60.0f}}},
        {"filter", [](SynthEditOverlay& s) -> juce::Component& { return s.filterShape; }, {0.4f, 0.5f}, {0.7f, 0.2f},
         {{"snare.synth.cutoff", 3800.0f}, {"snare.synth.reso", 15.0f}}},
        {"velocity", [](SynthEditOverlay& s) -> juce::Component& { return s.velocityCurve; }, {0.5f, 0.3f}, {0.5f, 0.1f},
         {{"snare.synth.vellevel", 100.0f}}},
        {"envelope", [](SynthEditOverlay& s) -> juce::Component& { return s.envClick; }, {0.3f, 0.5f}, {0.6f, 0.5f},
         {{"snare.synth.decay", 180.0f}}},
        {"blend", [](SynthEditOverlay& s) -> juce::Component& { return s.blendTimeline; }, {0.4f, 0.5f}, {0.5f, 0.5f},
         {{"snare.synth.offset", 0.0f}}},
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        o = open(1);
        ASSERT_NE(o, nullptr);
        shell().undoHost.history.clearUndoHistory();
        juce::Component& view = d.view(*o);
        const auto r = inWindow(view);
        const auto at = [&](juce::Point<float> f) {
            return juce::Point<int>(r.getX() + juce::roundToInt(f.x * r.getWidth()), r.getY() + juce::roundToInt(f.y * r.getHeight()));
        };
        const auto a = at(d.from), b = at(d.to);
        xdo({"mousemove", "--window", windowId(), juce::String(a.x), juce::String(a.y), "mousedown", "1"});
        // Multiplying before dividing makes the last step land exactly on b. From x 250 to 340 the
        // stops are 272, 295, 317 and 340.
        for (int k = 1; k <= 4; ++k)
            xdo({"mousemove", "--window", windowId(), juce::String(a.x + (b.x - a.x) * k / 4), juce::String(a.y + (b.y - a.y) * k / 4)});
        xdo({"mouseup", "1"});
        ASSERT_TRUE(pumpUntil([&] { return !o->gestureActive; }, 3000));
        EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
        bool moved = false;
        // One changed parameter is enough for a drag that controls two.
        for (auto [id, before] : d.ids)
            moved = moved || value(id) != before;
        EXPECT_TRUE(moved);
        click(inWindow(*shell().titleBar.undoButton).getCentre());
        // Polled, because the click takes effect through the message loop, and with a small
        // tolerance, because the value passes through the normalised 0..1 form.
        for (auto [id, before] : d.ids)
            EXPECT_TRUE(pumpUntil([&] { return std::abs(value(id) - before) < 1e-3f; }, 3000)) << id << " " << value(id);
        // An empty history after one Undo shows that the whole drag, with all its moves, was a
        // single step.
        EXPECT_TRUE(shell().undoHost.history.getUndoDescriptions().isEmpty());
        pumpFor(100);
    }
}

TEST_F(SynthEditorDisplay, TheMorphBrowserOpensClosesAndLoadsThroughTheHook)
{
    SynthEditOverlay* o = open(1);
    ASSERT_NE(o, nullptr);
    const juce::File folder(juce::String(makeTempDir("morph")));
    // Empty files are enough: the browser is tested on their names, and the load hook is replaced
    // below.
    for (const char* name : {"Hall.morph", "Room.morph"})
        writeFile(folder.getChildFile(name).getFullPathName().toStdString(), "");
    std::vector<std::string> asked;
    // The hooks go in before the first click, so the browser lists just this folder's two files;
    // the library hook supplies no folder.
    o->deps.appMorphFolder = [folder] { return folder; };
    o->deps.libraryMorphFolder = [] { return juce::File(); };
    // asked is captured by reference and lives in the test body, so the hook may run only while
    // this test does.
    o->deps.selectMorphFile = [&asked](int, const std::string& path) {
        asked.push_back(path);
        return std::string();
    };
    auto& br = o->morphBrowser;
    click(inWindow(o->selectButton).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return br.isShowing(); }, 3000));
    ASSERT_EQ(br.items.size(), 2u);
    // An outside press closes it.
    click(inWindow(o->heroScope).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return !br.isVisible(); }, 3000));
    click(inWindow(o->selectButton).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return br.isShowing(); }, 3000));
    shoot(*o, "synth-morph-browser");
    // The point is 4 px of top edge, one 20 px row and half of the next: y 34, the middle of the
    // second row.
    const auto row = inWindow(br).getPosition() + juce::Point<int>(40, 4 + 20 + 10);  // "Room"
    // Both presses come from one xdotool run, 80 ms apart, so they count as a double click; two
    // click() calls would add a process start and a pump between them.
    xdo({"mousemove", "--window", windowId(), juce::String(row.x), juce::String(row.y), "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !asked.empty(); }, 3000));
    EXPECT_EQ(asked[0], folder.getChildFile("Room.morph").getFullPathName().toStdString());
    EXPECT_TRUE(pumpUntil([&] { return !br.isVisible(); }, 3000));
}

}  // namespace
}  // namespace kv6::test
