// Files dropped on the real standalone editor from another X client: a drag source on
// the test's own X connection speaks XDND to the editor's window the way a file manager
// does (enter, positions, drop, the file list through the XdndSelection). Three WAVs show
// "DROP 3 FILES — NEW ZEM" in the overlay's pill and build a kit in the instance's
// "Unsaved" folder; two broken WAVs give the "Cannot import samples" notice. Screenshots
// go to build/screenshots.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/MessagePump.h"
#include "audio/LogLines.h"
#include "../../audio/sources/KitFixtures.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/AppDataFolder.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/widgets/Fonts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"
#include <X11/Xutil.h>
#include "support/XdndSource.h"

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

class FileDropDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::shell::ShellEditor* shell = nullptr;
    XdndSource source;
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
        ASSERT_TRUE(source.ok()) << "the drag source found no X display";
        files = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("dropped");
        files.deleteRecursively();
    }
    void TearDown() override
    {
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }

    juce::File unsavedFolder() { return appDataFolder().getChildFile("Unsaved").getChildFile(processor->instanceId()); }
    ::Window editorWindow() { return static_cast<::Window>(windowIdOf(*editor).getLargeIntValue()); }
    // The editor's point on the root window, in the display's pixels.
    juce::Point<int> onRoot(juce::Point<int> local) { return editor->localPointToGlobal(local); }
    // The lane a lane load dropped at the editor's point goes to: the lane row under it,
    // else the selected lane.
    int dropLaneAt(juce::Point<int> local)
    {
        auto& view = *shell->workspace.editView;
        const auto spot = view.laneAt(view.getLocalPoint(editor, local));
        return spot.kind == ui::edit::DropSpot::LaneRow && spot.lane >= 0 ? spot.lane : view.model().selectedLane;
    }

    // Offers the files over the editor's point until the overlay shows what the drop
    // would do.
    bool offer(const juce::StringArray& paths, juce::Point<int> local)
    {
        return source.enter(editorWindow(), paths, onRoot(local), [&] { return editor->dropAffordance->isVisible(); });
    }
    // Drops and waits for the target to finish and the import to start (event 1909).
    bool dropAndLand()
    {
        const auto before = eventLines(0x0775).size();
        source.drop();
        for (int i = 0; i < 1000; ++i) {
            source.serveFor(20);
            if (i % 5 == 4)
                source.wake();
            if (source.finished && eventLines(0x0775).size() > before)
                return true;
        }
        return false;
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
    auto& overlay = *editor->dropAffordance;
    ASSERT_TRUE(offer(wavs, {740, 600})) << "the editor showed no drag (status answered " << source.statusSeen
                                         << ", accepted " << source.accepted << ")";
    EXPECT_TRUE(source.accepted);
    EXPECT_EQ(overlay.text, expected);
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

    ASSERT_TRUE(dropAndLand()) << "the drop started no import (the target finished: " << source.finished << ")";
    EXPECT_FALSE(overlay.isVisible());
    ASSERT_TRUE(pumpUntil(
        [&] {
            return editor->dropImportsPending == std::array<int, 6>{}
                   && unsavedFolder().findChildFiles(juce::File::findFiles, false, "*.zem").size() >= 1;
        },
        20000))
        << "no kit was built in " << unsavedFolder().getFullPathName();
    EXPECT_EQ(editor->getNotice(), nullptr);
    // The new kit goes onto the lane the drop chose, through the library's list load.
    const int lane = dropLaneAt({740, 600});
    auto& road = *processor->kitLoadRoad();
    ASSERT_TRUE(pumpUntil([&] {
        return road.laneKit(lane).hasPath
               && juce::File(juce::String(road.laneKit(lane).path)).getParentDirectory() == unsavedFolder();
    }, 20000)) << "lane " << lane << " holds " << road.laneKit(lane).path;

    // Then two broken WAVs on the same window (JUCE keeps its drop state per window). The
    // lane now holds that unsaved kit: the import waits for the save question, answered
    // DON'T SAVE.
    const juce::File a = files.getChildFile("bad 1.wav"), b = files.getChildFile("bad 2.wav");
    files.createDirectory();
    a.replaceWithText("RIFF but no audio");
    b.create();
    ASSERT_TRUE(offer({a.getFullPathName(), b.getFullPathName()}, {740, 600})) << "the editor showed no second drag";
    source.drop();
    for (int i = 0; i < 500 && editor->loadGate.pendingToken == 0; ++i) {
        source.serveFor(20);
        if (i % 5 == 4)
            source.wake();
    }
    ASSERT_NE(editor->loadGate.pendingToken, 0u) << "the second drop asked nothing";
    editor->loadGate.resolve(editor->loadGate.pendingToken, ui::shell::unsavedload::Answer::DontSave, {});
    ASSERT_TRUE(pumpUntil([&] { return editor->getNotice() != nullptr; }, 20000)) << "no notice";
    EXPECT_EQ(editor->getNotice()->title, "Cannot import samples");
    EXPECT_TRUE(editor->getNotice()->text.endsWith("(Error 411)"));
    pumpFor(300);
    ASSERT_TRUE(screenshot("file-drop-notice-xvfb.png").existsAsFile());
}

// A kit dragged in from outside by XDND: the overlay offers the load, and the drop puts
// the kit into the lane under the pointer (else the selected lane) through the library's
// list load.
TEST_F(FileDropDisplay, AZemByXdndLoadsIntoTheLane)
{
    ASSERT_TRUE(editor->isShowing());
    ASSERT_TRUE(files.createDirectory());
    KitSpec spec;
    spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, 0.5)});
    const std::string kit = writeKit(spec, files.getChildFile("Dropped.zem").getFullPathName().toStdString());
    ASSERT_FALSE(kit.empty());
    const juce::Point<int> at{740, 600};
    ASSERT_TRUE(offer({juce::String(kit)}, at)) << "the editor showed no drag";
    EXPECT_EQ(editor->dropAffordance->text, "DROP TO LOAD SAMPLE");
    const int lane = dropLaneAt(at);
    auto& road = *processor->kitLoadRoad();
    source.drop();
    bool loaded = false;
    for (int i = 0; i < 500 && !loaded; ++i) {
        source.serveFor(20);
        if (i % 5 == 4)
            source.wake();
        loaded = road.laneKit(lane).hasPath && road.laneKit(lane).path == kit;
    }
    ASSERT_TRUE(loaded) << "lane " << lane << " holds " << road.laneKit(lane).path;
    for (int other = 0; other < 6; ++other)
        if (other != lane) {
            EXPECT_NE(road.laneKit(other).path, kit) << other;
        }
    EXPECT_FALSE(editor->dropAffordance->isVisible());
    ASSERT_TRUE(screenshot("file-drop-zem-loaded-xvfb.png").existsAsFile());
}

}  // namespace
}  // namespace kv6::test
