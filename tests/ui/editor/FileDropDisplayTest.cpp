// Files dropped on the real standalone editor from another X client: a small drag
// source (DragSourceHelper) offers files by XDND, xdotool presses on it, moves the
// pointer onto the editor and releases. Three WAVs show "DROP 3 FILES — NEW ZEM" in
// the overlay's pill and build a kit in the instance's "Unsaved" folder; two broken
// WAVs give the "Cannot import samples" notice. Screenshots go to build/screenshots.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "audio/LogLines.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/AppDataFolder.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/widgets/Fonts.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"
#include <X11/Xutil.h>

namespace kv6::test {
namespace {

juce::File writeTone(const juce::File& file, int channels)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio(channels, 9600);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 9600; ++i)
            audio.setSample(c, i, (c == 0 ? 0.6f : 0.3f) * std::exp(-static_cast<float>(i) / 900.0f)
                                      * std::sin(0.07f * static_cast<float>(i)));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> out(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), 48000.0, static_cast<unsigned>(channels), 24, {}, 0));
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, 9600);
    return file;
}

juce::String windowIdOf(juce::Component& c)
{
    return juce::String(static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(c.getPeer()->getNativeHandle())));
}

// Runs one xdotool command, then lets the editor's message loop work.
void xdo(const juce::StringArray& args, int pumpMs = 80)
{
    juce::StringArray all{"xdotool"};
    all.addArray(args);
    runCommand(all);
    pumpFor(pumpMs);
}

class FileDropDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::shell::ShellEditor* shell = nullptr;
    juce::ChildProcess helper;
    juce::File files;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->prepareToPlay(48000.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        shell = editor->getShell();
        // What the editor's construction will make and wire.
        editor->wireUnsavedLoadGate();
        editor->dropAffordance = std::make_unique<Kolvaren6AudioProcessorEditor::DropAffordance>();
        shell->addChildComponent(*editor->dropAffordance);
        editor->dropAffordance->setBounds(0, 0, ui::shell::kDesignWidth, ui::shell::kDesignHeight);
        editor->dropImportPool = std::make_unique<juce::ThreadPool>(1);
        showOnDesktop(*editor);
        pumpFor(300);
        files = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("dropped");
        files.deleteRecursively();
    }
    void TearDown() override
    {
        if (helper.isRunning())
            helper.kill();
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }

    juce::File unsavedFolder() { return appDataFolder().getChildFile("Unsaved").getChildFile(processor->instanceId()); }

    // Starts the drag source with the files, presses on it and moves onto the editor's
    // point; the button stays down. Fails when the source never starts its drag.
    void dragOnto(const juce::StringArray& paths, juce::Point<int> target)
    {
        juce::StringArray args{KV6_DRAG_HELPER, "1600", "100"};
        args.addArray(paths);
        ASSERT_TRUE(helper.start(args, juce::ChildProcess::wantStdOut));
        juce::String wid;
        for (int i = 0; i < 100 && wid.isEmpty(); ++i) {
            wid = runCommand({"xdotool", "search", "--name", "^Kv6 drag source$"}).trim();
            if (wid.isEmpty())
                pumpFor(100);
        }
        ASSERT_TRUE(wid.isNotEmpty()) << "the drag source's window never appeared";
        // A loaded machine maps the source's window before its first frame and input are ready.
        pumpFor(500);
        xdo({"mousemove", "1720", "180"}, 200);
        xdo({"mousedown", "1"}, 300);
        // Move in steps: the target asks for the file list on the first position and
        // reports the drag once the list has arrived.
        const juce::Point<int> from(1720, 180);
        for (int step = 1; step <= 12; ++step) {
            const auto p = from + (target - from) * step / 12;
            xdo({"mousemove", juce::String(p.x), juce::String(p.y)}, 120);
        }
        // Each new position is another round of the protocol; keep offering them until
        // the editor shows what the drop would do (at most about 8 s).
        for (int wiggle = 0; wiggle < 50 && !editor->dropAffordance->isVisible(); ++wiggle)
            xdo({"mousemove", juce::String(target.x + (wiggle % 2)), juce::String(target.y + (wiggle % 3))}, 150);
    }
    void release() { xdo({"mouseup", "1"}, 300); }
    // A whole drag, offered again (a new source, a new press) while the editor has not
    // seen it: JUCE's XDND source sometimes waits for a status its own window never
    // sends. Every attempt is a real XDND drag; the number of attempts is reported.
    bool offerUntilSeen(const juce::StringArray& paths, juce::Point<int> target, int& attempts)
    {
        for (attempts = 1; attempts <= 5; ++attempts) {
            dragOnto(paths, target);
            if (pumpUntil([&] { return editor->dropAffordance->isVisible(); }, 4000))
                return true;
            release();
            if (helper.isRunning())
                helper.kill();
            helper.waitForProcessToFinish(5000);
            pumpFor(300);
        }
        return false;
    }
    // Releases over the editor and waits for the drop to start its import (event 1909);
    // a drop that got lost on the way is offered again, as above.
    bool dropUntilLanded(const juce::StringArray& paths, juce::Point<int> target, int& attempts)
    {
        for (int tries = 0; tries < 5; ++tries) {
            if (tries > 0 && !offerUntilSeen(paths, target, attempts))
                return false;
            const auto before = eventLines(0x0775).size();
            release();
            if (pumpUntil([&] { return eventLines(0x0775).size() > before; }, 3000))
                return true;
            if (helper.isRunning())
                helper.kill();
            helper.waitForProcessToFinish(5000);
            pumpFor(300);
        }
        return false;
    }
    // What the drag source said, for a failure message.
    juce::String helperSaid()
    {
        helper.kill();
        return helper.readAllProcessOutput().trim();
    }
    // The editor's window as the X server holds it, read on a connection of our own
    // (an outside screenshot tool would get in the way of the drag's pointer grab).
    juce::File screenshot(const char* name)
    {
        const juce::File shot = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
        shot.deleteFile();
        ::Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return shot;
        const auto window = static_cast<::Window>(windowIdOf(*editor).getLargeIntValue());
        const int w = editor->getWidth(), h = editor->getHeight();
        XImage* x = XGetImage(display, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (x != nullptr) {
            juce::Image image(juce::Image::RGB, w, h, false);
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    const unsigned long p = XGetPixel(x, xx, yy);
                    image.setPixelAt(xx, yy, juce::Colour(static_cast<juce::uint8>((p >> 16) & 0xff),
                                                          static_cast<juce::uint8>((p >> 8) & 0xff),
                                                          static_cast<juce::uint8>(p & 0xff)));
                }
            XDestroyImage(x);
            juce::PNGImageFormat png;
            juce::FileOutputStream out(shot);
            if (out.openedOk())
                png.writeImageToStream(image, out);
        }
        XCloseDisplay(display);
#ifdef KV6_SCREENSHOT_DIR
        shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(name));
#endif
        return shot;
    }
};

TEST_F(FileDropDisplay, ThreeWavsByXdndBuildANewKit)
{
    ASSERT_TRUE(editor->isShowing());
    ASSERT_EQ(editor->getWidth(), 1480);  // scale 1 on the 1920 x 1200 screen
    const juce::StringArray wavs{writeTone(files.getChildFile("Toms/tom 1.wav"), 2).getFullPathName(),
                                 writeTone(files.getChildFile("Toms/tom 2.wav"), 1).getFullPathName(),
                                 writeTone(files.getChildFile("Toms/tom 10.wav"), 1).getFullPathName()};
    const juce::String expected = juce::String::fromUTF8("DROP 3 FILES \xe2\x80\x94 NEW ZEM");
    int attempts = 0;
    const bool seen = offerUntilSeen(wavs, {740, 600}, attempts);
    std::printf("XDND drag seen after %d attempt(s)\n", attempts);
    auto& overlay = *editor->dropAffordance;
    ASSERT_TRUE(seen) << "XDND between the drag source and the editor did not complete under Xvfb in 5 attempts";
    const bool shown = pumpUntil([&] { return overlay.isVisible() && overlay.text == expected; }, 5000);
    ASSERT_TRUE(shown) << "XDND between the drag source and the editor did not complete under Xvfb: the editor "
                          "saw no drag (overlay \""
                       << overlay.text << "\", visible " << overlay.isVisible() << "); the source said: " << helperSaid();
    // The pill sits centred, sized by the bold 16 px text width.
    const auto size = ui::widgets::textWidth(ui::widgets::makeFont({16.0f, 700, 0.0f}), expected.toRawUTF8());
    const float w = static_cast<float>(overlay.getWidth()), h = static_cast<float>(overlay.getHeight());
    const juce::Rectangle<float> pill(w / 2.0f - (size.width + 48.0f) / 2.0f, h / 2.0f - (size.height + 24.0f) / 2.0f,
                                      size.width + 48.0f, size.height + 24.0f);
    EXPECT_EQ(overlay.pillFor(overlay.getWidth(), overlay.getHeight()), pill);
    EXPECT_EQ(overlay.getBounds(), juce::Rectangle<int>(0, 0, 1480, 920));
    pumpFor(200);
    const juce::File shot = screenshot("file-drop-overlay-xvfb.png");
    const juce::Image image = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(image.isValid());
    // Inside the pill, left of the text: the pill's fill; the frame's outline 9 px in.
    const auto inPill = pill.getPosition().toInt() + juce::Point<int>(8, static_cast<int>(pill.getHeight() / 2));
    EXPECT_EQ(image.getPixelAt(inPill.x, inPill.y).withAlpha(1.0f), dark(ui::bgPanel));
    EXPECT_EQ(image.getPixelAt(8, 460).withAlpha(1.0f), dark(ui::accent));

    ASSERT_TRUE(dropUntilLanded(wavs, {740, 600}, attempts)) << "the XDND drop never arrived in 5 attempts";
    EXPECT_FALSE(overlay.isVisible());
    ASSERT_TRUE(pumpUntil(
        [&] {
            return editor->dropImportsPending == std::array<int, 6>{}
                   && unsavedFolder().findChildFiles(juce::File::findFiles, false, "*.zem").size() >= 1;
        },
        20000))
        << "no kit was built in " << unsavedFolder().getFullPathName();
    EXPECT_EQ(editor->getNotice(), nullptr);
    if (helper.isRunning())
        helper.kill();
    helper.waitForProcessToFinish(5000);

    // Then two broken WAVs on the same window (JUCE keeps its drop state per window).
    const juce::File a = files.getChildFile("bad 1.wav"), b = files.getChildFile("bad 2.wav");
    files.createDirectory();
    a.replaceWithText("RIFF but no audio");
    b.create();
    ASSERT_TRUE(offerUntilSeen({a.getFullPathName(), b.getFullPathName()}, {740, 600}, attempts))
        << "XDND between the drag source and the editor did not complete under Xvfb in 5 attempts";
    std::printf("XDND drag seen after %d attempt(s)\n", attempts);
    ASSERT_TRUE(dropUntilLanded({a.getFullPathName(), b.getFullPathName()}, {740, 600}, attempts))
        << "the XDND drop never arrived in 5 attempts";
    ASSERT_TRUE(pumpUntil([&] { return editor->getNotice() != nullptr; }, 20000)) << "no notice";
    EXPECT_EQ(editor->getNotice()->title, "Cannot import samples");
    EXPECT_TRUE(editor->getNotice()->text.endsWith("(Error 411)"));
    pumpFor(300);
    ASSERT_TRUE(screenshot("file-drop-notice-xvfb.png").existsAsFile());
}

}  // namespace
}  // namespace kv6::test
