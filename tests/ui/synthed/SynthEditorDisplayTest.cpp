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
#include "support/WindowShots.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/shell/Shell.h"
#include "ui/synthed/SynthEditOverlay.h"
#include "ui/widgets/IconPaths.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using ui::synthed::SynthEditOverlay;
using Access = ProcessorAccess;

class SynthEditorDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(48000.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        ui::Theme::get().setColourSafe(false);
        ui::Theme::get().setThemeIndex(0);
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }
    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
    ui::shell::ShellEditor& shell() { return *editor->getShell(); }
    SynthEditOverlay* open(int lane)
    {
        shell().openSynthEditor(lane);
        pumpFor(200);
        return dynamic_cast<SynthEditOverlay*>(shell().overlayHost.page.get());
    }
    float value(const char* id)
    {
        auto* p = processor->parameterRoom().parameters.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    juce::Rectangle<int> inWindow(juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); }
    void xdo(const juce::StringArray& args)
    {
        juce::StringArray all{"xdotool"};
        all.addArray(args);
        runCommand(all);
        pumpFor(80);
    }
    void click(juce::Point<int> p)
    {
        xdo({"mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y), "click", "1"});
    }
    juce::StringArray steps() { return shell().undoHost.history.getUndoDescriptions(); }

    // Every card, chevron and knob where the layout puts it, in window pixels.
    void expectLayout(SynthEditOverlay& o, int W, int H)
    {
        ASSERT_EQ(o.getWidth(), W);
        ASSERT_EQ(o.getHeight(), H);
        const auto L = ui::synthed::logic::overlayLayout(W, H);
        const juce::Point<int> origin = inWindow(o).getPosition();
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(inWindow(*o.cards[i]), L.cards[i] + origin) << "card " << i;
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
                if (!entry.captioned)
                    EXPECT_EQ(inWindow(*entry.component),
                              juce::Rectangle<int>(x + (cols[i] - 60) / 2, c.getBottom() - 62 + 1, 60, 52))
                        << "card " << card << " small knob " << i;
                x += cols[i];
            }
        }
        const auto tone = inWindow(*o.cards[0]);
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
        if (!picture.isValid())
            return picture;
        juce::Image masked = picture.createCopy();
        {
            juce::Graphics g(masked);
            g.setColour(juce::Colours::black);
            g.fillRect(inWindow(o.pad));
        }
#ifdef KV6_SCREENSHOT_DIR
        juce::File dir(KV6_SCREENSHOT_DIR);
        dir.createDirectory();
        juce::FileOutputStream out(dir.getChildFile(name + ".png"));
        if (out.openedOk()) {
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
    EXPECT_EQ(o->titleLabel.getText(), juce::String::fromUTF8("Snare \xe2\x80\x94 Synth"));
    expectLayout(*o, 1480, 844);
    const char* palettes[] = {"dark", "light", "colour-safe"};
    for (int p = 0; p < 3; ++p) {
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
    xdo({"mousemove", "--window", windowId(), juce::String(knob.x), juce::String(knob.y), "mousedown", "1"});
    for (int dy = 10; dy <= 60; dy += 10)
        xdo({"mousemove", "--window", windowId(), juce::String(knob.x), juce::String(knob.y - dy)});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !o->gestureActive; }, 3000));
    const float dragged = value("snare.synth.decay");
    EXPECT_GT(dragged, 180.0f);
    EXPECT_EQ(steps(), juce::StringArray("Synth edit"));
    EXPECT_EQ(value("snare.synth.on"), 1.0f);

    // The next block gives the snare lane's engine exactly the settings the preview
    // rendered with, and the lane's own voice renders the preview's samples.
    juce::AudioBuffer<float> block(std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    block.clear();
    for (int ch = 0; ch < processor->getTotalNumInputChannels(); ++ch)
        for (int i = 0; i < 200; ++i)  // a generated snare hit: a decaying noise burst
            block.setSample(ch, 100 + i, 0.8f * std::exp(-i / 40.0f) * ((i * 7919 % 13) / 6.0f - 1.0f));
    processor->processBlock(block, midi);
    auto& lane = Access::engine(*processor).renderEngine.lanes[1];
    EXPECT_FLOAT_EQ(lane.appliedSettings.voice.synth.decay, dragged);
    EXPECT_TRUE(lane.appliedSettings.voice.synth == o->twin.voiceParams);
    EXPECT_EQ(lane.synth.seed, o->twin.seed);
    {
        std::vector<float> left(static_cast<std::size_t>(o->twin.frames)), right(left.size());
        auto voice = std::make_unique<synth::SynthVoice>();
        voice->setRateAndSeed(lane.synth.seed, lane.synth.rate);
        voice->prepare(lane.appliedSettings.voice.synth);
        voice->queueEvent(0, 1.0f);
        render::synthVoice(*voice, left.data(), o->twin.frames, right.data(), o->twin.frames);
        int differing = 0;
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
    for (int i = 0; i < 6; ++i)
        xdo({"key", "Down"});
    xdo({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return value("crash.synth.decay") == 480.0f; }, 3000));
    for (const char* id : {"kick.synth.decay", "hat.synth.decay", "toms.synth.decay", "ride.synth.decay"})
        EXPECT_FLOAT_EQ(value(id), 480.0f) << id;
    EXPECT_EQ(value("kick.synth.on"), 0.0f);
    EXPECT_EQ(steps(), juce::StringArray("Copy synth", "Synth edit"));  // the latest first
    EXPECT_EQ(o->copyChip.getText(), "COPY TO");
    shoot(*o, "synth-editor-after-recipe");
}

}  // namespace
}  // namespace kv6::test
