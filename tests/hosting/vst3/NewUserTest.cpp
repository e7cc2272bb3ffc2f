// What a new user does with the plug-in in a DAW (run under xvfb-run): the built VST3
// loaded through JUCE's VST3 hosting, its editor in a host window on a 1600 x 1000 display.
// The host plays a drum take (tests/acceptance/make-fixture.sh: eight planted snares) with
// its transport running in Drum mode and stops; the snare lane then shows the hits. The
// snare lane gets a starter kit through the editor's own chooser, driven with xdotool; the
// host plays again and keeps the plug-in's output as a WAV, which the standalone path's
// export checks read back with sox, and its MIDI output as a file python3-mido reads back.
// Where to click and look comes from tests/acceptance/geometry.txt; the checks listed in
// tests/acceptance/known-failures.txt report as known failures, as the standalone path does.
// The pictures and the files go to the build folder.
#include "HostHarness.h"
#include "support/TestEnv.h"

#include "support/WindowShots.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::hosting {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFixtureFrames = 480000;
// The kick lane gets its kit as new-user.sh's step 5 gives it: in the Kit view a click on
// the lane overview's kick row shows the kick lane, whose card then takes the kit.
constexpr bool kKickLaneSelectable = true;

const juce::File acceptance(KV6_ACCEPTANCE_DIR);

juce::Colour darkRole(int role) { return juce::Colour(ui::Theme::darkPalette[static_cast<std::size_t>(role)]); }

// A program run to its end while the host's messages keep running; its output (at most a
// pipe's worth, read once it has ended), and whether it ended with status 0.
struct Ran {
    juce::String out;
    bool ok = false;
};
Ran run(const juce::StringArray& args, int timeoutMs = 60000)
{
    juce::ChildProcess p;
    if (!p.start(args))
        return {"cannot start " + args[0], false};
    // isRunning reaps the process once it has ended: asked again, it forgets the status.
    const bool ended = pumpUntil([&] { return !p.isRunning(); }, timeoutMs);
    if (!ended)
        p.kill();
    const bool ok = ended && p.getExitCode() == 0;
    return {p.readAllProcessOutput(), ok};
}
Ran shell(const juce::String& command) { return run({"bash", "-c", command}); }

// The programs the path needs, each with the Debian package that brings it.
std::vector<std::string> missingPackages()
{
    const std::pair<const char*, const char*> tools[] = {
        {"xdotool", "xdotool"}, {"Xvfb", "xvfb"}, {"sox", "sox"}, {"soxi", "sox"}, {"import", "imagemagick"},
        {"convert", "imagemagick"}};
    std::vector<std::string> missing;
    for (const auto& [program, package] : tools)
        if (!shell(juce::String("command -v ") + program).ok)
            missing.push_back(std::string(program) + " is missing: install the Debian package " + package +
                              " (scripts/setup.sh does)");
    if (!run({KV6_DEBIAN_PYTHON, "-c", "import mido"}).ok)
        missing.push_back(std::string(KV6_DEBIAN_PYTHON) +
                          " cannot import mido: install the Debian package python3-mido (scripts/setup.sh does)");
    return missing;
}

// --- geometry.txt --------------------------------------------------------------------------

struct Row {
    double x = 0, y = 0, w = 0, h = 0;
};
std::map<std::string, Row> readGeometry()
{
    std::map<std::string, Row> rows;
    std::istringstream in(acceptance.getChildFile("geometry.txt").loadFileAsString().toStdString());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, name;
        Row r;
        if (words >> kind >> name >> r.x >> r.y >> r.w >> r.h && kind[0] != '#')
            rows[name] = r;
    }
    return rows;
}

// known-failures.txt: check id -> why; a "~" line fails only now and then.
struct Known {
    std::map<std::string, std::string> why;
    std::set<std::string> intermittent;
};
Known readKnownFailures()
{
    Known k;
    for (auto line : juce::StringArray::fromLines(acceptance.getChildFile("known-failures.txt").loadFileAsString())) {
        line = line.trim();
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        juce::String id = line.upToFirstOccurrenceOf(" ", false, false);
        if (id.startsWithChar('~')) {
            id = id.substring(1);
            k.intermittent.insert(id.toStdString());
        }
        k.why[id.toStdString()] = line.fromFirstOccurrenceOf(" ", false, false).trim().toStdString();
    }
    return k;
}

// --- the editor on the screen --------------------------------------------------------------

// The host's window around the plug-in's view, as the X server places it; the editor's
// 1480 x 920 layout fills it, scaled by its width / 1480.
struct Screen {
    juce::String wid;
    int x = 0, y = 0, width = 0;

    // A layout rectangle in window pixels, rounded as new-user.sh rounds it.
    juce::Rectangle<int> inWindow(const Row& r) const
    {
        auto s = [&](double v) { return static_cast<int>(std::floor((v * width + 740.0) / 1480.0)); };
        return {s(r.x), s(r.y), s(r.w), s(r.h)};
    }
    bool click(const Row& r) const
    {
        const auto c = inWindow(r).getCentre();
        return run({"xdotool", "mousemove", juce::String(x + c.x), juce::String(y + c.y), "click", "1"}).ok;
    }
};

std::map<std::string, int> windowGeometry(const juce::String& wid)
{
    std::map<std::string, int> g;
    for (const auto& line : juce::StringArray::fromLines(run({"xdotool", "getwindowgeometry", "--shell", wid}).out))
        if (line.contains("="))
            g[line.upToFirstOccurrenceOf("=", false, false).toStdString()] = line.fromFirstOccurrenceOf("=", false, false).getIntValue();
    return g;
}
juce::String windowNamed(const juce::String& title)
{
    return run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).out.trim().upToFirstOccurrenceOf("\n", false, false);
}

// Columns (window x) holding a hit marker's colour in a rectangle of a shot (screen.py).
std::vector<double> markerColumns(const juce::File& shot, juce::Rectangle<int> r)
{
    const Ran got = run({KV6_DEBIAN_PYTHON, acceptance.getChildFile("screen.py").getFullPathName(), "markers",
                         shot.getFullPathName(), juce::String(r.getX()), juce::String(r.getY()), juce::String(r.getWidth()),
                         juce::String(r.getHeight())});
    std::vector<double> columns;
    for (const auto& word : juce::StringArray::fromTokens(got.out, " \n", ""))
        if (word.isNotEmpty())
            columns.push_back(word.getDoubleValue());
    return columns;
}

// Every wanted column has a marker within 2 px, and no marker is farther than 3 px from them all.
bool markersMatch(const std::vector<double>& found, const std::vector<double>& want)
{
    if (found.empty())
        return false;
    for (const double w : want)
        if (std::none_of(found.begin(), found.end(), [&](double f) { return std::abs(f - w) <= 2.0; }))
            return false;
    for (const double f : found)
        if (std::all_of(want.begin(), want.end(), [&](double w) { return std::abs(f - w) > 3.0; }))
            return false;
    return true;
}

std::string columnList(const std::vector<double>& c)
{
    std::ostringstream s;
    for (const double v : c)
        s << v << ' ';
    return s.str();
}

// --- the host's transport and playback -----------------------------------------------------

struct Transport : juce::AudioPlayHead {
    std::atomic<std::int64_t> position{0};
    std::atomic<bool> playing{false};
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const std::int64_t at = position.load();
        info.setTimeInSamples(at);
        info.setTimeInSeconds(static_cast<double>(at) / kRate);
        info.setIsPlaying(playing.load());
        info.setBpm(120.0);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
        return info;
    }
};

struct Playback {
    juce::AudioBuffer<float> out;                         // the main pair, run frame 0 on
    std::vector<std::pair<std::int64_t, juce::MidiMessage>> midi;  // with their run frames
};

// Plays `frames` of `in` (silence past its end) through the plug-in from timeline 0, block by
// block at the pace of the audio, the host's messages running between blocks.
Playback play(juce::AudioPluginInstance& plugin, Transport& transport, const juce::AudioBuffer<float>& in, int frames,
              bool playing)
{
    Playback p;
    p.out.setSize(2, frames);
    p.out.clear();
    juce::AudioBuffer<float> buffer(std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    transport.playing = playing;
    for (int at = 0; at + kBlock <= frames; at += kBlock) {
        transport.position = playing ? at : 0;
        buffer.clear();
        midi.clear();
        const int n = std::clamp(in.getNumSamples() - at, 0, kBlock);
        for (int ch = 0; ch < 2 && n > 0; ++ch)
            buffer.copyFrom(ch, 0, in, ch, at, n);
        plugin.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            p.out.copyFrom(ch, at, buffer, ch, 0, kBlock);
        for (const juce::MidiMessageMetadata m : midi)
            p.midi.emplace_back(at + m.samplePosition, m.getMessage());
        // The next block is due when this one has played.
        const double due = start + 1000.0 * (at + kBlock) / kRate;
        pumpUntil([&] { return juce::Time::getMillisecondCounterHiRes() >= due; }, 1000);
    }
    return p;
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, int from, int frames)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream().release());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, from, frames);
}

// --- the path ------------------------------------------------------------------------------

class NewUser : public HostFixture {
protected:
    std::map<std::string, Row> geo = readGeometry();
    Known known = readKnownFailures();
    juce::File work, shots;
    bool failedKnown = false;

    void SetUp() override
    {
        HostFixture::SetUp();
#ifdef KV6_SCREENSHOT_DIR
        shots = juce::File(KV6_SCREENSHOT_DIR).getChildFile("new-user-vst3");
#else
        shots = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("new-user-vst3");
#endif
        shots.deleteRecursively();
        shots.createDirectory();
        work = juce::File(kv6::test::makeTempDir("new-user"));
    }
    // The plug-in's log beside the pictures: the test's home goes with the test.
    void TearDown() override { PluginLog::file().copyFileTo(shots.getChildFile("kolvaren.log")); }

    // A check's verdict, read against known-failures.txt as new-user.sh reads it: a listed
    // check that fails is a known failure, one that passes fails the run (its line goes).
    void verdict(const std::string& id, bool pass, const std::string& text)
    {
        const auto k = known.why.find(id);
        if (k == known.why.end()) {
            EXPECT_TRUE(pass) << id << ": " << text;
            std::cout << "new-user-vst3: " << id << (pass ? " PASS: " : " FAIL: ") << text << std::endl;
            return;
        }
        if (pass) {
            if (known.intermittent.count(id) == 0)
                ADD_FAILURE() << id << " UNEXPECTED PASS (remove its line from known-failures.txt): " << text;
            std::cout << "new-user-vst3: " << id << " PASS: " << text << std::endl;
        } else {
            std::cout << "new-user-vst3: " << id << " KNOWN FAILURE: " << text << "\nnew-user-vst3:   known: "
                      << k->second << std::endl;
        }
    }

    juce::Image shoot(const Screen& s, const juce::String& name)
    {
        return test::shootWindow(s.wid, shots.getChildFile(name + ".png"));
    }

    // JUCE's own file chooser: the full path into its file box, then Return (the first may
    // only take the browser to the file's folder, or be lost while the dialog takes the
    // keyboard: then the dialog gets the focus and one more Return, unless it has closed).
    bool answerChooser(const juce::String& title, const juce::String& path)
    {
        juce::String dialog;
        if (!pumpUntil([&] { return (dialog = windowNamed(title)).isNotEmpty(); }, 10000))
            return false;
        auto d = windowGeometry(dialog);
        const Row& box = geo.at("chooser.file");
        const int y = box.y < 0 ? d["HEIGHT"] + static_cast<int>(box.y) : static_cast<int>(box.y);
        run({"xdotool", "mousemove", juce::String(d["X"] + static_cast<int>(box.x)), juce::String(d["Y"] + y), "click", "1"});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
        run({"xdotool", "type", "--delay", "1", "--", path});
        run({"xdotool", "key", "Return"});
        auto gone = [&] { return windowNamed(title).isEmpty(); };
        if (pumpUntil(gone, 2000))
            return true;
        if (run({"xdotool", "windowfocus", dialog}).ok && !gone()) {
            std::cout << "new-user-vst3: \"" << title << "\" still open: one more Return" << std::endl;
            run({"xdotool", "key", "Return"});
        }
        return pumpUntil(gone, 10000);
    }
};

// The drumkits folder Debian's hydrogen-drumkits installs.
juce::File drumkits()
{
    return juce::File(shell("dpkg -L hydrogen-drumkits 2>/dev/null | grep -m 1 '/drumkits$'").out.trim());
}

// A starter kit's source samples, as its drumkit's SOURCES.txt lists them (kit file name,
// then file and size pairs, tab-separated), as paths in the drumkit's folder.
juce::StringArray kitSources(const juce::File& zem, const juce::File& drumkit)
{
    juce::StringArray sources;
    for (const auto& line : juce::StringArray::fromLines(zem.getSiblingFile("SOURCES.txt").loadFileAsString())) {
        const auto fields = juce::StringArray::fromTokens(line, "\t", "");
        if (fields.size() < 2 || fields[0] != zem.getFileName())
            continue;
        for (int i = 1; i < fields.size(); i += 2)
            sources.add(drumkit.getChildFile(fields[i]).getFullPathName());
    }
    return sources;
}

TEST_F(NewUser, PlaysATakeSeesItsHitsGivesTheSnareLaneAKitAndGetsItsAudioAndMidi)
{
    for (const auto& line : missingPackages())
        ADD_FAILURE() << line;
    ASSERT_FALSE(HasFailure());
    if (!kv6::test::displayGiven())
        GTEST_SKIP() << "no display: run this program under xvfb-run";
    XSetErrorHandler(test::xserver::reportXError);

    // The starter kits, into this test's own kit folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const juce::File kitFolder = juce::File(data).getChildFile("QuilloryLabs/Kolvaren6/Zem Files");
    const Ran built = run({KV6_STARTER_KITS, "--dest", kitFolder.getFullPathName()}, 120000);
    ASSERT_TRUE(built.ok) << built.out;
    const juce::File starter = kitFolder.getChildFile("Starter kits");
    const juce::File snareKit = starter.getChildFile("The Black Pearl 1.0/The Black Pearl 1.0 Pearl Snare.zem");
    const juce::File kickKit = starter.getChildFile("Audiophob/Audiophob Kick.zem");
    ASSERT_TRUE(snareKit.existsAsFile() && kickKit.existsAsFile()) << built.out;

    // The take, as new-user.sh makes it.
    const juce::File source = drumkits().getChildFile("Millo_MultiLayered2/jsnare_05.flac");
    const juce::File fixtureFolder = work.getChildFile("fixture");
    const Ran made = run({"bash", acceptance.getChildFile("make-fixture.sh").getFullPathName(), source.getFullPathName(),
                          fixtureFolder.getFullPathName()});
    ASSERT_TRUE(made.ok) << made.out;
    const juce::File fixture = fixtureFolder.getChildFile("Snare Take.wav");
    std::vector<int> frames;
    for (const auto& line : juce::StringArray::fromLines(fixtureFolder.getChildFile("planted.txt").loadFileAsString()))
        if (line.isNotEmpty() && !line.startsWithChar('#'))
            frames.push_back(line.getIntValue());
    ASSERT_EQ(frames.size(), 8u);
    juce::AudioBuffer<float> take;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(fixture.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->lengthInSamples, kFixtureFrames);
        take.setSize(2, kFixtureFrames);
        reader->read(&take, 0, kFixtureFrames, 0, true, true);
    }

    // The plug-in in Drum mode, its editor in the host's window.
    Transport transport;  // outlives the plug-in, which keeps a pointer to it
    Host host;
    auto plugin = host.instantiate(kRate, kBlock);
    ASSERT_NE(plugin, nullptr);
    juce::AudioProcessorParameter* mode = inputModeParameter(*plugin);
    ASSERT_NE(mode, nullptr);
    mode->setValueNotifyingHost(0.5f);  // Live, Drum, Kit
    plugin->setPlayHead(&transport);
    plugin->prepareToPlay(kRate, kBlock);
    // Closed (below, as a host closes it) before the plug-in goes.
    auto window = std::make_unique<HostWindow>(*plugin);
    juce::AudioProcessorEditor* view = window->view();
    ASSERT_NE(view, nullptr);
    Screen screen;
    screen.wid = window->id();
    ASSERT_TRUE(screen.wid.isNotEmpty());
    screen.width = view->getWidth();
    const float scale = static_cast<float>(screen.width) / 1480.0f;
    const juce::Colour line = darkRole(ui::border);
    juce::Image image;
    ASSERT_TRUE(pumpUntil([&] {
        image = shoot(screen, "01-opened");
        return image.isValid() && test::findShellWithLine(image, line, scale, 40).y >= 0;
    }, 20000)) << "the editor never showed its shell";
    pumpMessages(500);
    auto g = windowGeometry(screen.wid);
    screen.x = g["X"];
    screen.y = g["Y"];
    image = shoot(screen, "01-opened");
    const juce::Point<int> at = test::findShellWithLine(image, line, scale, 40);
    EXPECT_EQ(at, juce::Point<int>(0, 0)) << "the editor does not fill the host's window";
    shots.getChildFile("geometry.txt")
        .replaceWithText("window " + screen.wid + " at " + juce::String(screen.x) + ", " + juce::String(screen.y) + " size " +
                         juce::String(view->getWidth()) + " x " + juce::String(view->getHeight()) + " scale " +
                         juce::String(screen.width) + "/1480\n");

    // No file chrome in a host: the band of the standalone's file buttons is title-bar background.
    {
        const auto band = screen.inWindow({412, 12, 342, 32});
        EXPECT_EQ(test::pixelsOffBackground(image, band, screen.inWindow({400, 0, 0, 0}).getX()), 0)
            << "file chrome in a plug-in host";
    }

    // The take plays with the transport running, then the host stops: the map commits and
    // the snare lane shows a marker at every planted hit.
    const int latency = plugin->getLatencySamples();
    const int played = (kFixtureFrames + latency + kBlock) / kBlock * kBlock;
    play(*plugin, transport, take, played, true);
    play(*plugin, transport, {}, 24 * kBlock, false);
    const Row& span = geo.at("detail.window");  // the view's start and width in seconds
    const auto detail = screen.inWindow(geo.at("detail"));
    std::vector<double> want;
    for (const int f : frames) {
        const double c = (f / kRate - span.x) / span.y;
        if (c >= 0.0 && c <= 1.0)
            want.push_back(detail.getX() + c * detail.getWidth());
    }
    // The lane's markers against the planted columns (new-user.sh's step 4), polled while the
    // host stays stopped, as a person would look a moment later.
    const auto marks = screen.inWindow(geo.at("detail.marks"));
    auto laneShowsTheHits = [&](const std::string& id, const juce::String& name, const std::string& when) {
        std::vector<double> found;
        const bool shown = pumpUntil([&] {
            play(*plugin, transport, {}, 4 * kBlock, false);
            image = shoot(screen, name);
            found = markerColumns(shots.getChildFile(name + ".png"), marks);
            return markersMatch(found, want);
        }, 20000);
        shots.getChildFile(name + ".columns.txt")
            .replaceWithText("hit markers at columns " + columnList(found) + "; planted columns " + columnList(want) + "\n");
        verdict(id, shown, when + ": a marker within 2 px of every planted column, none farther than 3 px (markers at " +
                               (found.empty() ? std::string("no column") : columnList(found)) + ")");
    };
    laneShowsTheHits("vst3.4.columns", "04-hits", "after the first stop");

    // Kits through the lanes' card: its chooser ("Choose a zem") takes the kit's path, and the
    // load's event 0x0708 names the lane and the kit. The snare lane (1) is the current one.
    const std::string kitEvent = "0x0708";
    auto chooseKit = [&](const std::string& id, int lane, const juce::File& kit, const juce::String& name) {
        const std::size_t before = PluginLog::lines(kitEvent).size();
        const std::string loaded = "D " + kitEvent + " " + std::to_string(lane) + " 0 0 0 | " + kit.getFileName().toStdString();
        // A click lost while the window is busy opens no chooser: the card is clicked once more.
        auto chooserOpen = [&] { return pumpUntil([&] { return windowNamed("Choose a zem").isNotEmpty(); }, 10000); };
        const bool opened = screen.click(geo.at("zemcard")) && (chooserOpen() || (screen.click(geo.at("zemcard")) && chooserOpen()));
        const bool ok = opened && answerChooser("Choose a zem", kit.getFullPathName()) &&
                        pumpUntil([&] {
                            const auto l = PluginLog::lines(kitEvent);
                            return l.size() > before && l.back() == loaded;
                        }, 30000);
        // The page as it is once the chooser has gone (no second chooser opened by a Return
        // that reached the editor).
        const bool closed = pumpUntil([&] { return windowNamed("Choose a zem").isEmpty(); }, 10000);
        EXPECT_TRUE(closed) << "a \"Choose a zem\" chooser stays open after the load";
        shoot(screen, name);
        const auto l = PluginLog::lines(kitEvent);
        verdict(id, ok, "lane " + std::to_string(lane) + " took " + kit.getFileName().toStdString() + " (last event 0x0708: " +
                            (l.empty() ? std::string("none") : l.back()) + ")");
    };
    chooseKit("5.snare", 1, snareKit, "05-snare-kit");
    // The kick lane (0): the TRIGGER page selects a lane in the Kit view, by a click on its
    // row of the lane overview (the row's bar lights in the accent). The kick's card takes
    // the kick kit; then the snare row again, and Drum mode, as new-user.sh's step 5 does.
    auto accentIn = [&](const char* rowName) {
        const auto r = screen.inWindow(geo.at(rowName));
        shoot(screen, "poll");
        const Ran got = run({KV6_DEBIAN_PYTHON, acceptance.getChildFile("screen.py").getFullPathName(), "accent",
                             shots.getChildFile("poll.png").getFullPathName(), juce::String(r.getX()), juce::String(r.getY()),
                             juce::String(r.getWidth()), juce::String(r.getHeight())});
        return got.out.trim().getIntValue();
    };
    // A click that lands while the window is busy can be lost: one more when nothing changed.
    // A row click that lands while the window is busy can be lost; the sanitizer build on a
    // loaded machine once needed more than two 10 s rounds.
    auto clickUntil = [&](const char* rowName, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            screen.click(geo.at(rowName));
            if (pumpUntil([&] {
                    play(*plugin, transport, {}, 2 * kBlock, false);
                    return done();
                }, 15000))
                return true;
        }
        return false;
    };
    auto kickShown = [&] { return accentIn("overview.kickbar") > 0; };
    mode->setValueNotifyingHost(1.0f);
    play(*plugin, transport, {}, 8 * kBlock, false);
    const bool kickRow = clickUntil("overview.kick", kickShown);
    shoot(screen, "05-kit-view");
    if (!kickRow) {
        verdict("5.kick", false, "a click on the Kit view's kick row did not show the kick lane (no bar in its colour at the "
                                 "row's left edge)");
    } else {
        chooseKit("5.kick", 0, kickKit, "05-kick-kit");
    }
    EXPECT_TRUE(clickUntil("overview.snare", [&] { return !kickShown(); })) << "the snare row did not show the snare lane";
    mode->setValueNotifyingHost(0.5f);
    play(*plugin, transport, {}, 8 * kBlock, false);

    // The second playback: the output, delayed by the reported latency as the host
    // compensates it, is the finished take.
    ASSERT_TRUE(hostLearnsLatency(*plugin, plugin->getLatencySamples()));
    const int lag = plugin->getLatencySamples();
    const Playback second = play(*plugin, transport, take, (kFixtureFrames + lag + kBlock) / kBlock * kBlock, true);
    play(*plugin, transport, {}, 8 * kBlock, false);
    laneShowsTheHits("vst3.9.columns", "09-hits", "after the second stop, the lane with its kit");
    const juce::File wav = shots.getChildFile("Snare Take (Kolvaren).wav");
    ASSERT_TRUE(writeWav(wav, second.out, lag, kFixtureFrames));
    juce::StringArray frameList;
    for (const int f : frames)
        frameList.add(juce::String(f));
    // The take's hits were found live: each one's window, which the lane's match
    // reads, ends 1024 frames (at 48 kHz) after the attack its detector heard,
    // where the hit's note goes out (delayed by the latency like the audio).
    constexpr std::int64_t kLiveWindowEnd = 1024;
    juce::StringArray windowEnds;
    for (const int f : frames) {
        std::int64_t best = -1;
        for (const auto& [frame, m] : second.midi)
            if (m.isNoteOn() && std::llabs(frame - lag - f) < kRate / 100 &&
                (best < 0 || std::llabs(frame - lag - f) < std::llabs(best - lag - f)))
                best = frame;
        if (best >= 0)
            windowEnds.add(juce::String(best - lag - f + kLiveWindowEnd + 1));
    }
    const juce::File drumkitFolder = drumkits();
    juce::StringArray checkArgs{KV6_DEBIAN_PYTHON, acceptance.getChildFile("export_check.py").getFullPathName(), "--export",
                                wav.getFullPathName(), "--frames", frameList.joinIntoString(","), "--length",
                                juce::String(kFixtureFrames), "--expect", snareKit.getFileNameWithoutExtension(),
                                "--expect-sources",
                                kitSources(snareKit, drumkitFolder.getChildFile("The Black Pearl 1.0")).joinIntoString(","),
                                "--other-sources", kitSources(kickKit, drumkitFolder.getChildFile("Audiophob")).joinIntoString(","),
                                "--fixture-sample", source.getFullPathName()};
    // A missing note leaves the offline grid in place; the MIDI check below names it.
    if (windowEnds.size() == static_cast<int>(frames.size()))
        checkArgs.addArray(juce::StringArray{"--window-ends", windowEnds.joinIntoString(",")});
    const Ran checked = run(checkArgs, 300000);
    shots.getChildFile("09-export-check.txt").replaceWithText(checked.out);
    std::cout << checked.out << std::flush;
    for (const char* c : {"format", "replaced", "dry", "silence", "other"}) {
        juce::String verdictLine;
        for (const auto& l : juce::StringArray::fromLines(checked.out))
            if (l.startsWith(juce::String("RESULT ") + c + " "))
                verdictLine = l;
        const auto words = juce::StringArray::fromTokens(verdictLine, " ", "");
        const bool pass = words.size() > 2 && words[2] == "PASS";
        const std::string text = verdictLine.isEmpty() ? std::string("export_check.py gave no verdict")
                                                       : verdictLine.fromFirstOccurrenceOf(words[2] + " ", false, false).toStdString();
        if (std::string(c) == "other" && !kKickLaneSelectable)
            std::cout << "new-user-vst3: vst3.9.other SKIP: the kick kit is on no lane (5.kick): " << text << std::endl;
        else
            // The battery's own ids: its take is played live, the standalone path's export from the map.
            verdict(std::string("vst3.9.") + c, pass, text);
    }

    // The MIDI the plug-in sent meanwhile, as a file at 120 bpm that mido reads back.
    juce::MidiMessageSequence notes;
    constexpr int kTicksPerBeat = 960;
    auto ticks = [](std::int64_t frame) { return std::round(static_cast<double>(frame) / kRate * 2.0 * kTicksPerBeat); };
    notes.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0);
    for (const auto& [frame, m] : second.midi) {
        juce::MidiMessage copy(m);
        copy.setTimeStamp(ticks(frame));
        notes.addEvent(copy);
    }
    notes.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(kTicksPerBeat);
    file.addTrack(notes);
    const juce::File mid = shots.getChildFile("Snare Take (Kolvaren).mid");
    mid.deleteFile();
    {
        juce::FileOutputStream out(mid);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(file.writeTo(out));
    }
    const Ran read = run({KV6_DEBIAN_PYTHON, KV6_NEW_USER_MIDI_CHECK, mid.getFullPathName(), "--frames",
                          frameList.joinIntoString(","), "--latency", juce::String(lag), "--fixture-sample", source.getFullPathName()});
    shots.getChildFile("midi-check.txt").replaceWithText(read.out);
    std::cout << read.out << std::flush;
    verdict("vst3.midi", read.ok, "one note per planted hit at its onset delayed by the latency " + std::to_string(lag) + " (" +
                                 juce::StringArray::fromLines(read.out.trim()).strings.getLast().toStdString() + ")");

    window.reset();
    plugin->setPlayHead(nullptr);
    plugin->releaseResources();
    pumpMessages(200);
}

}  // namespace
}  // namespace kv6::hosting
