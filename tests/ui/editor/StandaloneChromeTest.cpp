// The standalone title bar's files and transport without a display: the choosers'
// titles, patterns, start folders and proposed names, the load and export refusals
// in the order the real processor gives them, the folders remembered, the export's
// outcome notices, and the transport hooks over the play word (nothing moves while
// an export runs; return to zero still resets the views). In a plug-in host the
// file chrome and the seek hook stay absent.
#include "EditorFixture.h"

#include "audio/standalone/StandaloneTransport.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"
#include "support/ScriptedChooser.h"
#include "support/TestEnv.h"
#include "ui/editor/hooks/EditPageAdapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace kv6::test {
namespace {

// An 8-bit PCM WAV that claims `frames` frames: the header, then a hole as long as
// the samples would be (a sparse file: nothing is written, the size holds).
juce::File writeWavHeader(const juce::File& file, std::uint32_t frames, int channels)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream m;
    // The samples take one byte each, so the data size is frames times channels. The product is
    // formed in 64 bits before it is narrowed; the largest file made here, 201326593 frames of six
    // channels, gives 1207959558 bytes, which still fits the signed 32-bit writes below.
    const auto dataBytes = static_cast<std::uint32_t>(frames * static_cast<std::uint64_t>(channels));
    m.write("RIFF", 4);
    // The RIFF size leaves out its own eight bytes: a header of 44 bytes less 8 is 36, plus the
    // data.
    m.writeInt(static_cast<int>(36 + dataBytes));
    m.write("WAVEfmt ", 8);
    m.writeInt(16);
    m.writeShort(1);
    m.writeShort(static_cast<short>(channels));
    m.writeInt(48000);
    // With one byte per sample, the byte rate is the rate times the channels, and the block size
    // two lines on is just the channel count.
    m.writeInt(48000 * channels);
    m.writeShort(static_cast<short>(channels));
    m.writeShort(8);
    m.write("data", 4);
    m.writeInt(static_cast<int>(dataBytes));
    file.replaceWithData(m.getData(), m.getDataSize());
    // The file's length must agree with the length the data chunk claims. The mono case ends up at
    // 44 + 402653185 = 402653229 bytes.
    std::filesystem::resize_file(file.getFullPathName().toStdString(), 44 + static_cast<std::uintmax_t>(dataBytes));
    return file;
}

// Looked up anew at each call, so a test that changes HOME sees the folder move with it.
juce::File musicFolder() { return juce::File::getSpecialLocation(juce::File::userMusicDirectory); }

TEST(StandaloneChoosers, ThePatternAndTheProposedNames)
{
    EXPECT_EQ(standaloneAudioPattern(), "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    // Only the last extension goes ("room.mics.flac" keeps "room.mics"), both kinds of slash end a
    // folder, and a name with nothing left before the dot or after the slash becomes "Untitled".
    // The paths are plain strings here; none of these files has to exist.
    const std::pair<const char*, const char*> names[] = {
        {"Snare Take 3.aif", "Snare Take 3 (Kolvaren).wav"},
        {"kick", "kick (Kolvaren).wav"},
        {".wav", "Untitled (Kolvaren).wav"},
        {"", "Untitled (Kolvaren).wav"},
        {"/home/me/Takes/room.mics.flac", "room.mics (Kolvaren).wav"},
        {"C:\\Takes\\Tom 2.wav", "Tom 2 (Kolvaren).wav"},
        {"Takes/", "Untitled (Kolvaren).wav"},
        {"take.", "take (Kolvaren).wav"},
    };
    for (const auto& [loaded, proposed] : names)
        EXPECT_EQ(proposedExportName(loaded), proposed) << loaded;
}

// --- the real processor as the standalone application, headless --------------------------

class StandaloneChooser : public WidgetTest {
protected:
    // Declared before the editor, so that even without TearDown the editor would be destroyed
    // first, as an AudioProcessorEditor must be gone before its processor.
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    // The same object as `made`, seen as its real type; it owns nothing and dangles once `made` is
    // reset.
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    // Owned by the editor from the end of make() on. The test keeps this pointer to queue answers
    // and read the launches, and may use it only while that editor lives.
    ScriptedChooser* chooser = nullptr;
    juce::File dir;

    // Builds no processor: each test calls make() itself, so that it can pick the wrapper type and
    // change HOME before the processor exists.
    void SetUp() override
    {
        WidgetTest::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("standalone-chrome");
        // Clears what an earlier run or test left, since several tests check that a file or folder
        // is not there.
        dir.deleteRecursively();
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override
    {
        // The editor goes before the processor it was made from.
        made.reset();
        if (processor != nullptr) {
            // Tests set these flags by hand with no job behind them, so no job would ever clear
            // them; they are put back before the processor is released.
            room().sfExportRunning = false;
            room().sfAnalysisRunning = false;
            processor->releaseResources();
        }
        processor.reset();
        WidgetTest::TearDown();
    }
    // Makes the processor as the given wrapper type, prepares it, puts it in Drum mode, opens its
    // editor and swaps in the scripted chooser. It can be called again in one test once the editor
    // and then the processor have been reset.
    void make(juce::AudioProcessor::WrapperType type)
    {
        // JUCE reads this type in the AudioProcessor constructor, so it has to be set before the
        // processor is made. It goes back to undefined right after, so that no later processor
        // inherits it.
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        // This is the device rate the export checks compare with: a file loaded at 44100 is
        // refused because the processor runs at 48000.
        processor->prepareToPlay(48000.0, 256);
        auto* mode = processor->parameterRoom().parameters.getParameter("input.mode");
        // The host-side setter takes a normalised value, so the plain mode number 1 is converted
        // first.
        mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));  // Drum
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
    }
    standalone::StandaloneWorkflow& room() { return processor->standaloneWorkflow(); }
    ui::shell::ShellEditor& shell() { return *editor->getShell(); }
    // A key with nothing stored reads as an empty string, which is how the tests tell that no
    // folder was remembered.
    juce::String setting(const char* key) { return shell().viewState.getText(key); }
    // Empty when no notice is shown, so that a comparison fails with a readable message where a
    // missing notice would otherwise be a null dereference.
    juce::String noticeTitle() { return editor->getNotice() != nullptr ? editor->getNotice()->title : juce::String(); }
    juce::String noticeText() { return editor->getNotice() != nullptr ? editor->getNotice()->text : juce::String(); }
};

TEST_F(StandaloneChooser, TitlesPatternsFlagsAndStartFolders)
{
    make(juce::AudioProcessor::wrapperType_Standalone);
    auto& bar = shell().titleBar;
    ASSERT_NE(bar.loadAudioButton, nullptr);
    ASSERT_TRUE(bar.onLoadAudio && bar.onExport && bar.onPlay && bar.onReturnToZero);

    // Nothing remembered and a home without a music folder: home, and the export proposes
    // "Untitled" there.
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    ASSERT_TRUE(home.isDirectory());
    // A precondition on the machine: with a music folder already at home, the first two launches
    // would start there and the fallback to home would go untested.
    ASSERT_FALSE(musicFolder().exists());
    // No answer is queued, so the scripted chooser records the launch and reports a cancel. The
    // launches pile up over the whole test: even indexes are loads, odd ones exports.
    bar.onLoadAudio();
    bar.onExport();
    ASSERT_EQ(chooser->launches.size(), 2u);
    EXPECT_EQ(chooser->launches[0].title, "Load an audio file");
    EXPECT_EQ(chooser->launches[0].patterns, "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf");
    EXPECT_EQ(chooser->launches[0].flags, ui::shell::kOpenFileFlags);
    EXPECT_EQ(chooser->launches[0].start, home);
    EXPECT_EQ(chooser->launches[1].title, "Export the finished file");
    EXPECT_EQ(chooser->launches[1].patterns, "*.wav");
    EXPECT_EQ(chooser->launches[1].flags, ui::shell::kSaveFileFlags);
    // The load chooser starts at a folder, the save chooser at a file: the start folder with the
    // proposed name joined on.
    EXPECT_EQ(chooser->launches[1].start, home.getChildFile("Untitled (Kolvaren).wav"));
    EXPECT_FALSE(musicFolder().exists()) << "nothing made by a proposal";
    // Cancelled both times: no setting written, no notice.
    EXPECT_EQ(setting("ui.standalone.loadDir"), "");
    EXPECT_EQ(setting("ui.standalone.exportDir"), "");
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_TRUE(shell().forceFocus) << "a cancelled load still takes the focus back";

    // Once the music folder is there, both start in it.
    ASSERT_TRUE(musicFolder().createDirectory());
    bar.onLoadAudio();
    bar.onExport();
    ASSERT_EQ(chooser->launches.size(), 4u);
    EXPECT_EQ(chooser->launches[2].start, musicFolder());
    EXPECT_EQ(chooser->launches[3].start, musicFolder().getChildFile("Untitled (Kolvaren).wav"));

    // Remembered folders that exist; the loaded file's name proposes the export's.
    const juce::File takes = dir.getChildFile("Takes"), mixes = dir.getChildFile("Mixes");
    ASSERT_TRUE(takes.createDirectory() && mixes.createDirectory());
    shell().viewState.setValue("ui.standalone.loadDir", takes.getFullPathName());
    shell().viewState.setValue("ui.standalone.exportDir", mixes.getFullPathName());
    // The proposal reads only the loaded name, so no audio is needed for it.
    room().sfLoadedName = "Snare Take 3.aif";
    bar.onLoadAudio();
    bar.onExport();
    EXPECT_EQ(chooser->launches[4].start, takes);
    EXPECT_EQ(chooser->launches[5].start, mixes.getChildFile("Snare Take 3 (Kolvaren).wav"));

    // Folders that are gone fall back to the music folder; the stale values stay.
    mixes.deleteRecursively();
    takes.deleteRecursively();
    room().sfLoadedName = "kick";
    bar.onLoadAudio();
    bar.onExport();
    EXPECT_EQ(chooser->launches[6].start, musicFolder());
    EXPECT_EQ(chooser->launches[7].start, musicFolder().getChildFile("kick (Kolvaren).wav"));
    // The fallback picks a start folder for this launch only and is not written back over the
    // setting.
    EXPECT_EQ(setting("ui.standalone.exportDir"), mixes.getFullPathName());
    EXPECT_EQ(setting("ui.standalone.loadDir"), takes.getFullPathName());
}

TEST_F(StandaloneChooser, LoadRefusalsInOrderKeepTheFolder)
{
    make(juce::AudioProcessor::wrapperType_Standalone);
    // A file that loads without trouble, so in the first case the running export is the one reason
    // left to refuse it.
    const juce::File good = writeDrumWav(dir.getChildFile("good.wav"), 4800, 2, 48000.0);
    const juce::File text = dir.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("these are words, not audio\n"));
    // A valid header with no frames, so the file can be opened and is refused for its length,
    // unlike the text file.
    const juce::File empty = writeDrumWav(dir.getChildFile("Empty/empty.wav"), 0, 1, 48000.0);
    const juce::File folder = dir.getChildFile("Folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    // The limit is 1536 MB of decoded audio: 1536 * 1048576 = 1610612736 bytes, or 402653184
    // samples of four bytes. One channel of 402653185 is one sample over.
    const juce::File monoLong = writeWavHeader(dir.getChildFile("Long/mono.wav"), 402653185u, 1);
    // Two channels share the limit, which leaves 201326592 frames; this is one frame more.
    const juce::File stereoLong = writeWavHeader(dir.getChildFile("Long/stereo.wav"), 201326593u, 2);
    const juce::File sixLong = writeWavHeader(dir.getChildFile("Long/six.wav"), 201326593u, 6);
    const juce::File gone = dir.getChildFile("Gone/gone.wav");
    // Only the parent folder is made. The chosen file is missing, yet the folder the load
    // remembers does exist.
    ASSERT_TRUE(gone.getParentDirectory().createDirectory());
    const auto path = [](const juce::File& f) { return f.getFullPathName(); };
    // The sentences past "gone" name the file, not its folders.
    const auto name = [](const juce::File& f) { return f.getFileName(); };
    struct Case {
        const char* name;
        juce::File chosen;
        bool exporting;
        juce::String text;
    };
    const Case cases[] = {
        {"a load while exporting", good, true, "An export is running. Wait for it to finish, then load."},
        {"a file deleted after choosing", gone, false, "That file is gone: " + path(gone)},
        {"a folder", folder, false, "That file is gone: " + path(folder)},
        {"a text file named .wav", text, false, "Kolvaren cannot read " + name(text) + "."},
        {"a zero-length WAV", empty, false, name(empty) + " has no audio in it."},
        {"mono at 402653185 samples", monoLong, false,
         name(monoLong) + " is too long for the standalone (over 1536 MB of audio)."},
        {"stereo at 201326593 samples", stereoLong, false,
         name(stereoLong) + " is too long for the standalone (over 1536 MB of audio)."},
        {"six channels count as two", sixLong, false,
         name(sixLong) + " is too long for the standalone (over 1536 MB of audio)."},
    };
    auto& bar = shell().titleBar;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        room().sfExportRunning = c.exporting;
        // Lowered before each case, so that finding it raised afterwards shows this refused load
        // took the focus back.
        shell().forceFocus = false;
        chooser->answers.push_back(c.chosen);
        bar.onLoadAudio();
        // Dropped straight after the call, so that a failed check cannot carry a running export
        // into the next case.
        room().sfExportRunning = false;
        EXPECT_EQ(noticeTitle(), "Cannot load that file");
        EXPECT_EQ(noticeText(), c.text);
        // The folder is stored before the file is judged. For the case that chooses Folder.wav
        // itself, that is its parent and not the folder chosen.
        EXPECT_EQ(setting("ui.standalone.loadDir"), path(c.chosen.getParentDirectory())) << "remembered all the same";
        EXPECT_TRUE(shell().forceFocus);
        // Nothing was loaded or started.
        EXPECT_EQ(room().sfLoadedFile, "");
        EXPECT_FALSE(room().sfAnalysisRunning.load());
        EXPECT_EQ(room().sfLoadedAudio, nullptr);
    }
}

// Each case sets up a state that must be refused and checks the sentence shown. The two busy cases
// also have nothing loaded, so their answers prove that the busy checks come before "Load a file
// first."
TEST_F(StandaloneChooser, ExportRefusalsInOrderAsNotices)
{
    make(juce::AudioProcessor::wrapperType_Standalone);
    auto& r = room();
    const auto audio = std::make_shared<juce::AudioBuffer<float>>(2, 4800);
    audio->clear();
    struct Case {
        const char* name;
        // Runs after the loop has reset the room, so a case states only what differs from an empty
        // one.
        std::function<void()> setUp;
        juce::String text;
    };
    // Fills the room as a finished load and analysis would. A case calls it and then spoils one
    // field, which leaves that field as the only reason to refuse. At 44100 the rate itself is the
    // reason, against the 48000 that make() prepared.
    const auto loaded = [&r, audio](double loadRate) {
        r.sfLoadedAudio = audio;
        r.sfLoadedFrames = 4800;
        r.sfLoadedRate = loadRate;
        r.sfLoadedName = "take.wav";
        r.sfMapCommitted = true;
        r.sfFileRate = 48000.0;
        r.sfFileChannels = 2;
    };
    const Case cases[] = {
        {"an export already running", [&] { r.sfExportRunning = true; }, "An export is already running."},
        {"still analysing", [&] { r.sfAnalysisRunning = true; }, "The file is still being analyzed."},
        {"the rate changed since the load", [&] { loaded(44100.0); },
         "The audio device is running at 48000 Hz now, and take.wav was loaded at 44100 Hz. Load it again, then "
         "export."},
        {"nothing loaded", [] {}, "Load a file first."},
        {"loaded but not analysed", [&] {
             loaded(48000.0);
             // Audio is present but its analysis is not committed, which gets the same sentence as
             // no file at all.
             r.sfMapCommitted = false;
         },
         "Load a file first."},
        {"the audio is missing", [&] {
             loaded(48000.0);
             // The buffer pointer is set but holds no samples, while the frame count still says
             // 4800; the check has to look into the buffer and not just at the pointer.
             r.sfLoadedAudio = std::make_shared<juce::AudioBuffer<float>>(2, 0);
         },
         "Nothing is loaded."},
        {"the file's format unknown", [&] {
             loaded(48000.0);
             // A rate of zero stands for a source format that is not known, while the loaded rate
             // is still fine.
             r.sfFileRate = 0.0;
         },
         "The loaded file's format could not be read back."},
    };
    const juce::File out = dir.getChildFile("Out");
    ASSERT_TRUE(out.createDirectory());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an idle, empty room, whatever the one before it left.
        r.sfExportRunning = false;
        r.sfAnalysisRunning = false;
        r.sfLoadedAudio = nullptr;
        r.sfLoadedFrames = 0;
        r.sfLoadedRate = 0.0;
        r.sfMapCommitted = false;
        c.setUp();
        editor->exportCancelRequested = true;  // a stop asked for before belongs to no export
        // Chosen as .aiff while the check below looks for mix.wav, because an export writes under
        // the .wav extension whatever was typed.
        chooser->answers.push_back(out.getChildFile("mix.aiff"));
        shell().titleBar.onExport();
        EXPECT_EQ(noticeTitle(), "Export failed");
        EXPECT_EQ(noticeText(), c.text);
        // As with a load, a refused export still remembers the chosen folder.
        EXPECT_EQ(setting("ui.standalone.exportDir"), out.getFullPathName());
        EXPECT_FALSE(editor->exportCancelRequested);
        EXPECT_FALSE(out.getChildFile("mix.wav").exists());
    }
    // The last case leaves a loaded state behind, so the room is emptied before TearDown releases
    // the processor.
    r.sfExportRunning = false;
    r.sfAnalysisRunning = false;
    r.sfLoadedAudio = nullptr;
    r.sfLoadedFrames = 0;
}

// HOME pointed at a fresh folder for one test, put back when it ends; the music
// folder follows it (no user-dirs file names another).
class OwnHome {
public:
    explicit OwnHome(const juce::File& home)
    {
        // The value is copied before setenv, because the pointer getenv returns may not survive a
        // change of the variable.
        if (const char* was = std::getenv("HOME"))
            saved = was;
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~OwnHome()
    {
        // A HOME that was unset is removed again and not left as an empty string; the optional
        // keeps those two apart.
        if (saved)
            ::setenv("HOME", saved->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    // A copy would put HOME back a second time, at the end of its own life.
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    // Empty when HOME was not set at all.
    std::optional<std::string> saved;
};

// The real export of a loaded, analysed file: what the load leaves in the room.
class StandaloneExportPlace : public StandaloneChooser {
protected:
    // The feed holds only a raw pointer to this buffer, so the fixture keeps a share until the
    // feed is cleared.
    std::shared_ptr<juce::AudioBuffer<float>> audio;

    // Leaves the room as if take.wav had been read and analysed at the device's own rate, without
    // running either job. It needs make() first.
    void load()
    {
        audio = std::make_shared<juce::AudioBuffer<float>>(2, 4800);
        audio->clear();
        // A short pulse, samples 100 to 599, with a different level and sign in each channel; the
        // rest is silence.
        for (int i = 100; i < 600; ++i) {
            audio->setSample(0, i, 0.5f);
            audio->setSample(1, i, -0.25f);
        }
        auto& r = room();
        r.sfLoadedAudio = audio;
        r.sfLoadedFrames = 4800;
        r.sfLoadedRate = 48000.0;
        r.sfFileRate = 48000.0;
        r.sfFileChannels = 2;
        r.sfLoadedName = "take.wav";
        r.sfLoadedFile = "take.wav";
        r.sfMapCommitted = true;
        processor->standaloneFeed().file.store(audio.get());
    }
    // Exports to what the chooser proposes, taken as it is; waits for the outcome.
    juce::File exportTheProposal()
    {
        // Counted first, since earlier launches stay in the list; the call must add exactly one.
        const std::size_t before = chooser->launches.size();
        // Holding the answer keeps the chooser open, so its proposed file can be read and then
        // given back as the choice. An answer queued beforehand would have to guess the proposal.
        chooser->holdAnswers = true;
        shell().titleBar.onExport();
        chooser->holdAnswers = false;
        EXPECT_EQ(chooser->launches.size(), before + 1);
        // This function returns a value, so it cannot use the ASSERT macros; it leaves by hand,
        // because back() on an empty list would be undefined.
        if (chooser->launches.size() != before + 1)
            return {};
        const juce::File proposed = chooser->launches.back().start;
        chooser->answers.push_back(proposed);
        EXPECT_TRUE(chooser->answer());
        // The export ends later than the chooser's answer, so messages are pumped until the
        // running flag falls. Callers read the notice and the file only after that.
        EXPECT_TRUE(pumpUntil([this] { return !room().sfExportRunning.load(); }));
        return proposed;
    }
    void TearDown() override
    {
        // The feed lets go of the raw pointer before the processor and the buffer are destroyed.
        // The processor is null if the test stopped before make().
        if (processor != nullptr)
            processor->standaloneFeed().file.store(nullptr);
        StandaloneChooser::TearDown();
    }
};

TEST_F(StandaloneExportPlace, AHomeWithoutAMusicFolderTakesTheProposal)
{
    const juce::File home = dir.getChildFile("fresh home");
    ASSERT_TRUE(home.createDirectory());
    // Set before make(), so the processor and editor start with the new home. It is a local of the
    // test, so the old HOME is back before TearDown runs.
    OwnHome own(home);
    const juce::File music = home.getChildFile("Music");
    // Checks that the music folder really follows HOME here; otherwise the rest would test some
    // other folder.
    ASSERT_EQ(musicFolder(), music);
    make(juce::AudioProcessor::wrapperType_Standalone);
    load();

    // The proposal lies at home, which is there; a cancel makes nothing.
    shell().titleBar.onExport();
    EXPECT_EQ(chooser->launches.back().start, home.getChildFile("take (Kolvaren).wav"));

    const juce::File proposed = exportTheProposal();
    EXPECT_EQ(proposed, home.getChildFile("take (Kolvaren).wav"));
    EXPECT_EQ(editor->getNotice(), nullptr) << noticeText();
    EXPECT_FALSE(music.exists());
    EXPECT_EQ(setting("ui.standalone.exportDir"), home.getFullPathName());
    juce::WavAudioFormat wav;
    // The reader owns the stream once it is made, and the `true` has the stream deleted if opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(proposed), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    // At least the 4800 samples loaded; a longer file is accepted.
    EXPECT_GE(reader->lengthInSamples, 4800);

    // Again: the remembered folder, the file replaced.
    EXPECT_EQ(exportTheProposal(), home.getChildFile("take (Kolvaren).wav"));
    EXPECT_EQ(editor->getNotice(), nullptr) << noticeText();
    EXPECT_TRUE(proposed.existsAsFile());
}

// A place the user may not write to still says so: a closed home without a music
// folder, or a music folder that is there and closed.
TEST_F(StandaloneExportPlace, AFolderThatCannotBeWrittenSaysPermission)
{
    // Root may write to a folder whatever its permission bits say, so the refusal would not
    // happen.
    KV6_SKIP_IF_ROOT();
    struct Case {
        const char* name;
        bool musicThere;
    };
    const Case cases[] = {{"a read-only home without a music folder", false},
                          {"a read-only music folder", true}};
    // Gives each case a home of its own, "home 1" and "home 2", so that no folder made or closed
    // by one is met by the other.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File home = dir.getChildFile("home " + juce::String(++n));
        const juce::File music = home.getChildFile("Music");
        // Creating Music also creates the home above it, so both cases end up with a home.
        ASSERT_TRUE(c.musicThere ? music.createDirectory() : home.createDirectory());
        // The folder the proposal will fall in: the music folder when there is one, otherwise
        // home.
        const juce::File closed = c.musicThere ? music : home;
        // 0555 lets the folder be listed and entered but takes away writing, so the proposal can
        // be formed and only the export fails.
        ASSERT_EQ(::chmod(closed.getFullPathName().toRawUTF8(), 0555), 0);
        {
            OwnHome own(home);
            // The processor has to be made again under this case's HOME, and the old editor must
            // go before the old processor. On the first pass both are still null.
            made.reset();
            processor.reset();
            make(juce::AudioProcessor::wrapperType_Standalone);
            // The case before left its closed folder remembered (a failed export keeps
            // it); this case starts from nothing remembered.
            shell().viewState.setValue("ui.standalone.exportDir", juce::String());
            load();
            exportTheProposal();
            EXPECT_EQ(noticeTitle(), "Export failed");
            EXPECT_EQ(noticeText(),
                      "Could not write to " + closed.getFullPathName() + " (permission denied, or the disk is full).");
            // A failed export must not create the music folder as a way round the closed home.
            EXPECT_EQ(music.isDirectory(), c.musicThere);
            EXPECT_FALSE(music.getChildFile("take (Kolvaren).wav").exists());
            // The next case destroys this processor inside the loop without passing through
            // TearDown, so the feed is detached here.
            processor->standaloneFeed().file.store(nullptr);
        }
        ::chmod(closed.getFullPathName().toRawUTF8(), 0755);
    }
}

// The edit page's click-to-seek reaches the play word and holds the position
// shown; return to zero brings the view back; an emptied hook ends the hold.
TEST_F(StandaloneChooser, ClickToSeekAndReturnToZeroOnTheRealEditPage)
{
    make(juce::AudioProcessor::wrapperType_Standalone);
    auto* page = dynamic_cast<EditPageAdapter*>(shell().workspace.editView.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(static_cast<bool>(page->view.seekHook)) << "the page's hook reaches the view";
    EXPECT_TRUE(page->view.detailLane.state.auditionOnClick);
    room().sfLoadedAudio = std::make_shared<juce::AudioBuffer<float>>(2, 48000);
    room().sfLoadedFrames = 48000;
    auto& feed = processor->standaloneFeed();
    // The upper 32 bits of the play word count its changes. The test compares against the count
    // found here, because the real processor may already have changed the word.
    const std::uint32_t before = static_cast<std::uint32_t>(feed.word.load() >> 32);

    // A click at 4800 stores that position, leaves the transport stopped and raises the count by
    // one.
    page->view.detailLane.onSeek(4800);
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(4800, false, before + 1));
    EXPECT_EQ(page->view.seekHeldSample, 4800);
    // A deadline other than zero means the hold is on; emptying the hook below sets it back to
    // zero.
    EXPECT_NE(page->view.seekHoldDeadline, 0u);
    // A position before the start becomes 0. It is still a change, so the count goes up again.
    page->view.detailLane.onSeek(-5);
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, false, before + 2));

    // Scrolls the view away and switches following off, so that return to zero has something to
    // undo in both.
    page->view.detailLane.state.viewStart = 1000.0;
    page->view.viewState.follow = false;
    shell().titleBar.onReturnToZero();
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, false, before + 3));
    EXPECT_EQ(page->view.detailLane.state.viewStartSample, 0);
    EXPECT_TRUE(page->view.viewState.follow);

    page->setSeekHook(nullptr);
    EXPECT_FALSE(static_cast<bool>(page->view.seekHook));
    EXPECT_EQ(page->view.seekHoldDeadline, 0u);
    EXPECT_FALSE(page->view.detailLane.state.auditionOnClick);
    room().sfLoadedAudio = nullptr;
    room().sfLoadedFrames = 0;
}

TEST_F(StandaloneChooser, InAPluginHostNoFileChromeAndNoSeek)
{
    make(juce::AudioProcessor::wrapperType_VST3);
    auto& bar = shell().titleBar;
    EXPECT_EQ(bar.loadAudioButton, nullptr);
    EXPECT_EQ(bar.exportButton, nullptr);
    EXPECT_EQ(bar.returnToZeroButton, nullptr);
    EXPECT_EQ(bar.playButton, nullptr);
    // One hook that is set makes the whole expression true, so this shows that all four are empty.
    EXPECT_FALSE(bar.onLoadAudio || bar.onExport || bar.onPlay || bar.onReturnToZero);
    EXPECT_FALSE(static_cast<bool>(shell().workspace.editView->seekHook));
    EXPECT_FALSE(shell().workspace.editView->seekEnabled);
    // Called anyway, the choosers ask nothing and the transport stays.
    const std::uint64_t word = processor->standaloneFeed().word.load();
    editor->chooseStandaloneAudioFile();
    editor->chooseStandaloneExportFile();
    editor->standalonePlayOrStop();
    editor->standaloneSeek(100);
    EXPECT_TRUE(chooser->launches.empty());
    EXPECT_EQ(processor->standaloneFeed().word.load(), word);
    // No x.wav was ever made in this folder, so the sentence also shows that the wrapper is
    // checked before the file is looked at.
    EXPECT_EQ(processor->standaloneLoadFile(dir.getChildFile("x.wav")),
              "The file workflow belongs to the standalone app.");
}

// --- over fake processor links: the outcome notices and the transport's checks ------------

class StandaloneChromeLinks : public EditorFixture {
protected:
    block::StandaloneFeed feed;
    // The transport reads these through a link that returns them anew, so a test changes the
    // fields between calls. The 48000 is the length that seeks are limited to.
    StandaloneTransportFacts facts{48000, true, false};
    // The fake export only stores its callback here. Nothing finishes until the test calls it, so
    // the test picks both the outcome and the moment.
    std::function<void(int, juce::String)> exportDone;
    juce::File exportedTo;

    void makeStandalone()
    {
        // Set before make(true), so that the links are in place when the editor is built with
        // them.
        addLinks = [this](EditorLinks& l) {
            l.standaloneFeed = &feed;
            l.transportFacts = [this] { return facts; };
            l.exportStandalone = [this](const juce::File& destination, std::function<void(int, juce::String)> done) {
                exportedTo = destination;
                exportDone = std::move(done);
            };
        };
        make(true);
        editor->setChooserLauncher(std::make_unique<ScriptedChooser>());
    }
    // The cast relies on makeStandalone() having installed a ScriptedChooser.
    ScriptedChooser& chooser() { return static_cast<ScriptedChooser&>(editor->chooserLauncher()); }
    juce::String noticeTitle() { return editor->getNotice() != nullptr ? editor->getNotice()->title : juce::String(); }
    std::uint32_t changes() const { return static_cast<std::uint32_t>(feed.word.load() >> 32); }
};

TEST_F(StandaloneChromeLinks, OutcomeNotices)
{
    makeStandalone();
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("outcomes");
    ASSERT_TRUE(folder.createDirectory());
    struct Case {
        const char* name;
        // 0 is written, 1 is cancelled and 2 is failed; the message passed with it is shown only
        // for a failure.
        int outcome;
        bool stopPressed;
        juce::String title, text;
    };
    const juce::String written = folder.getChildFile("mix.wav").getFullPathName();
    const Case cases[] = {
        {"written", 0, false, "", ""},
        {"written after a stop", 0, true, "The export had already finished",
         written + " was written in full before Cancel reached the render. It is complete; delete it if you did "
                   "not want it."},
        {"cancelled", 1, true, "", ""},
        {"failed", 2, false, "Export failed", "The disk is full."},
        {"failed after a stop", 2, true, "Export failed", "The disk is full."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts up a notice to be kept or replaced. A case with an empty title must leave "before"
        // standing, which tells silence apart from a notice that was shown and cleared.
        editor->showEditorNotice("before", "", juce::StringPairArray(false));
        chooser().answers.push_back(folder.getChildFile("mix.aiff"));
        shell().titleBar.onExport();
        ASSERT_TRUE(static_cast<bool>(exportDone));
        EXPECT_EQ(exportedTo.getFullPathName(), written) << "the extension replaced";
        // Set only after onExport, because starting an export clears an older stop request. Set
        // earlier, it would be lost and the cases after a stop would test nothing.
        editor->exportCancelRequested = c.stopPressed;  // the progress box's stop, while it runs
        auto done = std::move(exportDone);
        done(c.outcome, c.outcome == 2 ? juce::String("The disk is full.") : juce::String());
        EXPECT_EQ(noticeTitle(), c.title.isEmpty() ? juce::String("before") : c.title);
        if (c.title.isNotEmpty()) {
            EXPECT_EQ(editor->getNotice()->text, c.text);
        }
        // The end of an export uses up the stop request, so it cannot reach the next one.
        EXPECT_FALSE(editor->exportCancelRequested);
    }
    // An editor closed while the export runs hears nothing of its end.
    chooser().answers.push_back(folder.getChildFile("late.wav"));
    shell().titleBar.onExport();
    auto done = std::move(exportDone);
    // The callback is now the only thing left of the export. Calling it must not touch the
    // destroyed editor.
    editor.reset();
    done(2, "too late");
    folder.deleteRecursively();
}

TEST_F(StandaloneChromeLinks, TheTransportHooksAndTheirChecks)
{
    makeStandalone();
    auto& bar = shell().titleBar;
    auto& page = *shell().workspace.editView;
    ASSERT_TRUE(static_cast<bool>(page.seekHook));
    EXPECT_TRUE(page.seekEnabled);

    // The fake feed starts at zero, so the first action has count 1; each later one that takes
    // effect adds one, and the packed words below spell out position, playing and count.
    bar.onPlay();
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, true, 1));
    page.seekHook(-5);
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, true, 2));
    // Any position past the end becomes the length, 48000. The largest value also shows that the
    // limit is applied before the position is narrowed to fit the word.
    page.seekHook(std::numeric_limits<long long>::max());
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(48000, true, 3));
    // The same button stops a running transport and keeps the position, here the 48000 the seek
    // left.
    bar.onPlay();
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(48000, false, 4));
    bar.onReturnToZero();
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, false, 5));

    // While an export runs nothing moves; return to zero still resets the views.
    facts.exportRunning = true;
    // A position and a count that none of the calls below would produce, so that any store by them
    // shows up.
    feed.word.store(block::StandaloneFeed::pack(700, false, 9));
    bar.onPlay();
    page.seekHook(100);
    // Cleared after play and seek, so the lists hold only what return to zero does.
    fakes.edit->calls.clear();
    fakes.midi->rollReturns.clear();
    bar.onReturnToZero();
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(700, false, 9));
    EXPECT_EQ(fakes.edit->calls, (std::vector<std::string>{"returnToStart", "announceZoom"}));
    // False here because another page is shown: the piano roll returns without telling its scroll
    // hook.
    EXPECT_EQ(fakes.midi->rollReturns, std::vector<bool>{false});

    // On the MIDI page the piano roll returns first and tells its scroll hook; no zoom.
    facts.exportRunning = false;
    shell().showView(2);
    ASSERT_EQ(shell().currentView, 2);
    fakes.edit->calls.clear();
    fakes.midi->rollReturns.clear();
    bar.onReturnToZero();
    // The stored word had count 9, and the refused calls added nothing, so the first one that
    // takes effect gives 10.
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, false, 10));
    EXPECT_EQ(fakes.midi->rollReturns, std::vector<bool>{true});
    EXPECT_EQ(fakes.edit->calls, std::vector<std::string>{"returnToStart"});

    // Nothing loaded: play does nothing.
    facts = {0, false, false};
    bar.onPlay();
    // The count stays at 10, which shows that the word was not stored again with the same
    // position.
    EXPECT_EQ(feed.word.load(), block::StandaloneFeed::pack(0, false, 10));
}

TEST_F(StandaloneChromeLinks, TheSeekHookSetter)
{
    makeStandalone();
    auto& page = *shell().workspace.editView;
    ASSERT_TRUE(page.seekEnabled);
    // Live view (mode 2): a hook, but no click-to-seek.
    page.model().viewMode = 2;
    // The setter decides from the view mode whether clicks may seek, so the test sets the hook
    // again after each change of mode.
    page.setSeekHook([](long long) {});
    EXPECT_FALSE(page.seekEnabled);
    page.model().viewMode = 0;
    page.setSeekHook([](long long) {});
    EXPECT_TRUE(page.seekEnabled);
    // Emptied: off, and the seek hold ended.
    fakes.edit->pollCalls.clear();
    // An empty hook turns seeking off even in a mode that allows it.
    page.setSeekHook(nullptr);
    EXPECT_FALSE(page.seekEnabled);
    EXPECT_FALSE(static_cast<bool>(page.seekHook));
    // The hold is cleared before the waveform is repainted, so the repaint no longer shows the
    // held position.
    EXPECT_EQ(fakes.edit->pollCalls, (std::vector<std::string>{"clearSeek", "repaintWaveform"}));
}

}  // namespace
}  // namespace kv6::test
