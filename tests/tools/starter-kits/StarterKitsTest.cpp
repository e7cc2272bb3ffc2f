#include "StarterKits.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "audio/sources/AudioFileCache.h"
#include "format/KitSampleSource.h"
#include "format/PcmConversion.h"
#include "format/Reader.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "support/TestEnv.h"

namespace kv6::kits {
namespace {

namespace fs = std::filesystem;

// A decaying tone with a different phase per channel, so left and right differ.
void writeAudio(const std::string& path, bool flac, double rate, int channels, int bits, float peak, int frames)
{
    juce::File file(juce::String::fromUTF8(path.c_str()));
    // An output stream on an existing file appends to it, so the old file must go first; the cases
    // that change a sample write over an existing one.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto stream = file.createOutputStream();
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
    // carries on.
    ASSERT_NE(stream, nullptr) << path;
    // createWriterFor takes the stream only when it succeeds, so the unique_ptr keeps it until the
    // null check has passed; releasing it earlier would leak it on failure.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << path;
    stream.release();  // the writer owns it now
    juce::AudioBuffer<float> buffer(channels, frames);
    // The level falls to e^-4, about 2 % of the peak, by the last frame. At frame 0 the first
    // channel stands at cos(0) = 1 and the second at cos(1.3), about 0.27, so swapped or doubled
    // channels show at once.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, peak * std::exp(-4.0f * static_cast<float>(i) / static_cast<float>(frames))
                                       * std::cos(0.05f * static_cast<float>(i) + 1.3f * static_cast<float>(c)));
    // The file is complete only when the writer is destroyed at the end of this function, since
    // that is when the header gets its final sizes.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
}

// Names go into the XML unescaped, so they must not hold characters such as & or <. std::to_string
// gives six decimals: 0.7 becomes 0.700000.
std::string layerXml(const std::string& file, double lo, double hi)
{
    return "<layer><filename>" + file + "</filename><min>" + std::to_string(lo) + "</min><max>" +
           std::to_string(hi) + "</max><gain>1</gain></layer>";
}
// `inner` is either a run of layer elements or one bare filename element, the one-file form. Every
// instrument carries id 0, so the tests tell instruments apart by name alone.
std::string instrumentXml(const std::string& name, const std::string& inner)
{
    return "<instrument><id>0</id><name>" + name + "</name><volume>1</volume>" + inner + "</instrument>";
}
std::string drumkitXml(const std::string& name, const std::string& instruments, const std::string& licence)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">"
           "<name>" + name + "</name><author>A. Tester</author><info>made by the test</info>" + licence +
           "<instrumentList>" + instruments + "</instrumentList></drumkit_info>\n";
}

// The two Files paragraphs cover both layouts, names on continuation lines and names on the
// field's own line, and both wildcards. CC0 has its text in a paragraph of its own, while GPL-2
// has only a reference. No pattern matches "Unlicensed", which one case relies on.
const char* const kCopyright =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: test-drumkits\n"
    "\n"
    "Files:\n"
    " drumkits/Other.h2drumkit\n"
    " drumkits/Test?Kit.h2drumkit\n"
    "Copyright: A. Tester\n"
    "License: CC0\n"
    "Comment:\n"
    " Made by the test.\n"
    "\n"
    "Files: drumkits/Empty.h2drumkit drumkits/Bro*.h2drumkit drumkits/NotADrumkit.h2drumkit\n"
    "Copyright: Nobody\n"
    "License: GPL-2\n"
    "\n"
    "License: GPL-2\n"
    "License-Reference: /usr/share/common-licenses/GPL-2\n"
    "\n"
    "License: CC0\n"
    " The whole CC0 text of the test.\n";

// One kick with three layers (listed out of velocity order, one FLAC), a stereo
// 24-bit snare, a hat whose first instrument lacks its sample, a tom with layers at
// two rates, a tom and a ride in the one-file form, a crash that does not decode.
void makeTestKit(const std::string& folder)
{
    fs::create_directories(folder);
    auto at = [&](const char* f) { return folder + "/" + f; };
    // The kick layers differ in length (900, 1100 and 1300 frames) as well as in peak, so a kit
    // with its layers in the wrong order cannot pass the frame checks.
    writeAudio(at("kick_soft.wav"), false, 44100, 1, 16, 0.2f, 900);
    writeAudio(at("kick_med.flac"), true, 44100, 1, 16, 0.5f, 1100);
    writeAudio(at("kick_hard.wav"), false, 44100, 1, 16, 0.9f, 1300);
    writeAudio(at("snare_soft.wav"), false, 44100, 2, 24, 0.3f, 700);
    writeAudio(at("snare_hard.wav"), false, 44100, 2, 24, 0.8f, 800);
    writeAudio(at("hh_open.wav"), false, 44100, 2, 16, 0.6f, 1500);
    // The two layers of Tom Low differ in sample rate only to get that instrument refused; making
    // them equal would change the expected counts.
    writeAudio(at("tom_a.wav"), false, 44100, 1, 16, 0.4f, 600);
    writeAudio(at("tom_b.wav"), false, 48000, 1, 16, 0.8f, 600);
    writeAudio(at("tom_hi.wav"), false, 48000, 1, 24, 0.7f, 650);
    writeAudio(at("ride.flac"), true, 44100, 2, 24, 0.5f, 2000);
    test::writeFile(at("crash.wav"), "this is not audio");
    // Nine instruments go in. Cowbell is none of the wanted drums, Closed HH, Tom Low and Crash
    // are refused, and the other five become kits: the 5 written and 3 refused that the tests
    // expect. hh_missing.wav is deliberately never written.
    const std::string instruments =
        instrumentXml("Kick", layerXml("kick_hard.wav", 0.7, 1.0) + layerXml("kick_soft.wav", 0.0, 0.3) +
                                  layerXml("kick_med.flac", 0.3, 0.7)) +
        instrumentXml("Snare", layerXml("snare_soft.wav", 0.0, 0.5) + layerXml("snare_hard.wav", 0.5, 1.0)) +
        instrumentXml("Cowbell", "<filename>hh_open.wav</filename>") +
        instrumentXml("Closed HH", "<filename>hh_missing.wav</filename>") +
        instrumentXml("Open HH", "<filename>hh_open.wav</filename>") +
        instrumentXml("Tom Low", layerXml("tom_a.wav", 0.0, 0.5) + layerXml("tom_b.wav", 0.5, 1.0)) +
        instrumentXml("Tom Hi", "<filename>tom_hi.wav</filename>") +
        instrumentXml("Ride", "<filename>ride.flac</filename>") +
        instrumentXml("Crash", "<filename>crash.wav</filename>");
    test::writeFile(at("drumkit.xml"), drumkitXml("Test Kit", instruments, "<license>CC0 test</license>"));
}

// One kit that a full run must produce. Adding or removing an entry also means changing the
// literal counts of 5 in the cases.
struct ExpectedKit {
    std::string file;
    std::vector<std::string> sources;  // velocity order
    // The type stored in the kit's metadata, which is not always the drum's name: the hat is "hh"
    // and the ride is "cymbal".
    std::string drumType;
};

const std::vector<ExpectedKit>& expectedKits()
{
    static const std::vector<ExpectedKit> kits {
        {"Test Kit Kick.zem", {"kick_soft.wav", "kick_med.flac", "kick_hard.wav"}, "kick"},
        {"Test Kit Snare.zem", {"snare_soft.wav", "snare_hard.wav"}, "snare"},
        {"Test Kit Open HH.zem", {"hh_open.wav"}, "hh"},
        {"Test Kit Tom Hi.zem", {"tom_hi.wav"}, "tom"},
        {"Test Kit Ride.zem", {"ride.flac"}, "cymbal"},
    };
    return kits;
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    // With the error_code, a folder that is missing or cannot be opened gives an empty set instead
    // of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// Identifies one writing of a file. A file replaced by renaming a new one over it shows in the
// inode, and one rewritten in place shows in the modification time.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp stampOf(const std::string& path)
{
    struct stat st {};
    // A missing file gives the all-zero stamp, so two missing files compare equal; compare stamps
    // only for names known to exist.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns give 2000000005, and two
    // writes within the same second can still be told apart.
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class StarterKitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = test::makeTempDir("drumkits");
        // Only the parent is created. The folder "Zem Files" itself is left to the builder, which
        // lets cases check that a run with nothing to write does not make it.
        dest = test::makeTempDir("zem") + "/Zem Files";
        copyright = test::makeTempDir("doc") + "/copyright";
        test::writeFile(copyright, kCopyright);
        makeTestKit(source + "/Test Kit");
    }

    StarterKitSummary run(bool dryRun = false)
    {
        StarterKitOptions o;
        o.source = source;
        o.dest = dest;
        o.copyright = copyright;
        o.dryRun = dryRun;
        // Cleared on every run, so `lines` holds the report of the latest run only. Cases that
        // call buildStarterKits() directly have to clear it themselves.
        lines.clear();
        return buildStarterKits(o, [this](const std::string& l) { lines.push_back(l); });
    }

    bool saidLine(const std::string& start) const
    {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0)
                return true;
        return false;
    }
    std::string allLines() const
    {
        std::string s;
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    }
    std::string kitFolder() const { return dest + "/Starter kits/Test Kit"; }

    std::string source, dest, copyright;
    std::vector<std::string> lines;
};

TEST_F(StarterKitsTest, BuildsOneKitPerDrumThatTheProductReadsBack)
{
    const auto summary = run();
    EXPECT_EQ(summary.written, 5) << allLines();
    EXPECT_EQ(summary.kept, 0);
    EXPECT_EQ(summary.refused, 3);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.exitCode, 0);
    // A refused instrument does not cost the drumkit its kit for that drum: the open hat still
    // gives a hat kit, and Tom Hi gives a tom kit after Tom Low is refused.
    EXPECT_TRUE(saidLine("refused Test Kit Closed HH: missing sample hh_missing.wav")) << allLines();
    EXPECT_TRUE(saidLine("refused Test Kit Tom Low: its samples differ in sample rate (44100 Hz in tom_a.wav, "
                         "48000 Hz in tom_b.wav)")) << allLines();
    EXPECT_TRUE(saidLine("refused Test Kit Crash: cannot decode " + source + "/Test Kit/crash.wav")) << allLines();
    EXPECT_TRUE(saidLine("wrote " + kitFolder() + "/Test Kit Kick.zem (3 layers)")) << allLines();
    EXPECT_EQ(lines.back(), "5 kits in " + dest);

    // The two text files are expected beside the kits. Comparing the whole set also catches
    // leftovers, which checking for single files would miss.
    std::set<std::string> want {"LICENSE.txt", "SOURCES.txt"};
    for (const auto& k : expectedKits())
        want.insert(k.file);
    EXPECT_EQ(namesIn(kitFolder()), want);  // no temporary file left, nothing else
    EXPECT_EQ(namesIn(dest + "/Starter kits"), (std::set<std::string> {"Test Kit"}));

    for (const auto& k : expectedKits()) {
        SCOPED_TRACE(k.file);
        const std::string path = kitFolder() + "/" + k.file;
        ASSERT_TRUE(lib::verifyZemFile(path).ok());
        auto file = fmt::Zem6File::open(path);
        ASSERT_TRUE(file.ok()) << file.message();
        const auto& m = file->model;
        // Dropping the four characters of ".zem" leaves the instrument name, so "Test Kit
        // Ride.zem" must hold "Test Kit Ride".
        EXPECT_EQ(m.mtad.instrument_name.value_or(""), k.file.substr(0, k.file.size() - 4));
        EXPECT_EQ(m.mtad.drum_type.value_or(""), k.drumType);
        ASSERT_EQ(m.samples.size(), k.sources.size());
        EXPECT_EQ(m.mtad.dynamics.size(), k.sources.size());  // a group per layer (at most 8)
        auto reader = fmt::Zem6SampleSource::make(path, fmt::Zem6ReaderPolicy {});
        ASSERT_TRUE(reader.ok()) << reader.message();
        // The expected sources are in velocity order, so index i is at once the sample's row, its
        // place in the list and, plus one, its group.
        for (std::size_t i = 0; i < k.sources.size(); ++i) {
            SCOPED_TRACE(k.sources[i]);
            const auto& row = m.samples[i];
            EXPECT_EQ(row.name.value_or(""), k.sources[i]);
            EXPECT_EQ(row.band.value_or(0), i + 1);  // softest in group 1, loudest last
            // The source file is decoded afresh and serves as the reference for the row's format
            // fields and for the audio itself.
            auto wav = decodeSample(source + "/Test Kit/" + k.sources[i]);
            ASSERT_TRUE(wav.ok()) << wav.message();
            EXPECT_EQ(row.rate.value_or(0), wav->sampleRate);
            EXPECT_EQ(row.bits.value_or(0), wav->bitsPerSample);
            EXPECT_EQ(row.channels.value_or(0), wav->channels);
            EXPECT_EQ(row.frames.value_or(0), wav->frames);
            EXPECT_EQ(row.codec.value_or(0), 1u);  // FLAC: every fixture sample is 16- or 24-bit

            // The kit holds the source's samples unchanged.
            const auto channels = static_cast<int>(wav->channels);
            // The reference is interleaved: channel c of frame f sits at f * channels + c, so
            // frame 3 of a stereo sample is at 6 and 7. The reader fills one buffer per channel
            // instead.
            std::vector<float> expected(static_cast<std::size_t>(wav->frames) * wav->channels);
            fmt::packedPcmToFloat(wav->bytes.data(), wav->bytes.size(), wav->bitsPerSample, expected.size(),
                                  expected.data());
            std::vector<float> left(wav->frames), right(wav->frames);
            float* out[2] = {left.data(), right.data()};
            // The whole sample is asked for in one read and must come back complete; a short read
            // would leave zeros in the tail of the buffers. For a mono sample the second buffer is
            // passed but not checked.
            ASSERT_EQ((*reader)->read(static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(wav->frames), out,
                                      channels).frames,
                      wav->frames);
            for (std::uint64_t f = 0; f < wav->frames; ++f) {
                // Compared exactly, since a lossless copy leaves nothing to tolerate. ASSERT stops
                // at the first wrong frame, where EXPECT could print thousands of failures.
                ASSERT_EQ(left[f], expected[f * wav->channels]) << "frame " << f;
                if (channels == 2) {
                    ASSERT_EQ(right[f], expected[f * 2 + 1]) << "frame " << f;
                }
            }
        }
        // The kit loads as a lane's instrument does.
        const auto built = core::AudioFileCache::acquireSource(48000.0, path);
        // The load was asked for at 48000 Hz although four of the five kits hold 44100 Hz samples,
        // so a kit must load whatever its own rate is.
        ASSERT_NE(built.instrument, nullptr) << built.error;
        EXPECT_EQ(built.kitInfo.sampleCount, static_cast<std::int32_t>(k.sources.size()));
    }

    // The source depths are kept: 16-bit stays 16, 24-bit stays 24, FLAC as its depth.
    for (const auto& [file, bits, channels] : {std::tuple {"kick_med.flac", 16u, 1u}, std::tuple {"snare_hard.wav", 24u, 2u},
                                               std::tuple {"tom_hi.wav", 24u, 1u}, std::tuple {"ride.flac", 24u, 2u}}) {
        // The loop above compares the kits with decodeSample(), so a wrong depth from that
        // function would agree with itself there. Here its answers are held against the depths and
        // channel counts the fixture wrote.
        auto wav = decodeSample(source + "/Test Kit/" + file);
        ASSERT_TRUE(wav.ok()) << file;
        EXPECT_EQ(wav->bitsPerSample, bits) << file;
        EXPECT_EQ(wav->channels, channels) << file;
    }

    const std::string licence = test::readFile(kitFolder() + "/LICENSE.txt");
    for (const char* part : {"Test Kit\n", "Author: A. Tester\n", "Licence in drumkit.xml: CC0 test\n",
                             "Files:\n drumkits/Other.h2drumkit\n drumkits/Test?Kit.h2drumkit\n",
                             "License: CC0\n The whole CC0 text of the test.\n"})
        EXPECT_NE(licence.find(part), std::string::npos) << part << "\n---\n" << licence;
    // The GPL-2 paragraphs belong to other drumkits and must not be copied along.
    EXPECT_EQ(licence.find("GPL"), std::string::npos);

    const std::string sources = test::readFile(kitFolder() + "/SOURCES.txt");
    auto size = [&](const char* f) { return std::to_string(fs::file_size(source + "/Test Kit/" + f)); };
    // One line per kit, separated by tabs: the kit's file name, then the name and byte size of
    // each source in velocity order.
    EXPECT_NE(sources.find("Test Kit Kick.zem\tkick_soft.wav\t" + size("kick_soft.wav") + "\tkick_med.flac\t" +
                           size("kick_med.flac") + "\tkick_hard.wav\t" + size("kick_hard.wav") + "\n"),
              std::string::npos)
        << sources;
}

TEST_F(StarterKitsTest, ASecondRunRebuildsNothingAndAChangedSampleRebuildsItsKit)
{
    ASSERT_EQ(run().written, 5);
    std::map<std::string, FileStamp> before;
    // The stamps cover LICENSE.txt and SOURCES.txt too, so rewriting those with the same content
    // would also count as a change.
    for (const auto& name : namesIn(kitFolder()))
        before[name] = stampOf(kitFolder() + "/" + name);

    const auto again = run();
    EXPECT_EQ(again.written, 0) << allLines();
    EXPECT_EQ(again.kept, 5);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(saidLine("kept " + kitFolder() + "/Test Kit Snare.zem (up to date)")) << allLines();
    EXPECT_EQ(lines.back(), "5 kits in " + dest);
    for (const auto& [name, stamp] : before)
        EXPECT_EQ(stampOf(kitFolder() + "/" + name), stamp) << name << " was rewritten";

    // A sample of another size: only its kit is built again.
    writeAudio(source + "/Test Kit/snare_hard.wav", false, 44100, 2, 24, 0.8f, 950);
    const auto third = run();
    // The snare's loud layer went from 800 to 950 frames, so one kit is built and the other four
    // are kept.
    EXPECT_EQ(third.written, 1) << allLines();
    EXPECT_EQ(third.kept, 4);
    EXPECT_TRUE(saidLine("wrote " + kitFolder() + "/Test Kit Snare.zem (2 layers)")) << allLines();
    auto file = fmt::Zem6File::open(kitFolder() + "/Test Kit Snare.zem");
    ASSERT_TRUE(file.ok());
    // Row 1 is the loud layer, as the kit stores its samples softest first.
    EXPECT_EQ(file->model.samples.at(1).frames.value_or(0), 950u);
    // The untouched kick kit and the licence must be the very same files as before. SOURCES.txt is
    // left out of this check because it lists the snare sample's size, which has changed.
    EXPECT_EQ(stampOf(kitFolder() + "/Test Kit Kick.zem"), before["Test Kit Kick.zem"]);
    EXPECT_EQ(stampOf(kitFolder() + "/LICENSE.txt"), before["LICENSE.txt"]);
}

TEST_F(StarterKitsTest, DrumkitsWithoutLicenceOrWithBrokenXmlWriteNothingAndTheRestIsBuilt)
{
    // One drumkit that must be skipped: its folder under the source, the content of its
    // drumkit.xml, and the start of the report line it must cause.
    struct Bad {
        const char* folder;
        std::string xml;
        std::string said;
    };
    const std::string one = instrumentXml("Kick", "<filename>k.wav</filename>");
    // Each entry has a single thing wrong with it. Unlicensed names a licence in its XML but
    // appears in no Files paragraph, and that alone must skip it. The other three are covered by
    // the second paragraph, Broken through Bro*, so a licence is not what stops them.
    const std::vector<Bad> bad {
        {"Unlicensed", drumkitXml("Unlicensed", one, "<license>GPL</license>"),
         "skipped drumkit Unlicensed: no licence found (no \"Files: drumkits/Unlicensed.h2drumkit\" paragraph in " +
             copyright + ")"},
        {"Broken", "<drumkit_info><name>Broken</name><instrumentList>", "skipped drumkit Broken: " + source +
                                                                         "/Broken/drumkit.xml is not XML"},
        {"NotADrumkit", "<song><name>x</name></song>",
         "skipped drumkit NotADrumkit: " + source + "/NotADrumkit/drumkit.xml is not a hydrogen drumkit"},
        {"Empty", drumkitXml("Empty", instrumentXml("Cowbell", "<filename>k.wav</filename>"), ""),
         "skipped drumkit Empty: no kick, snare, hat, tom, ride or crash instrument"},
    };
    for (const auto& b : bad) {
        fs::create_directories(source + "/" + b.folder);
        // Every bad drumkit gets a real sample, so a missing file cannot be the reason it yields
        // nothing.
        writeAudio(source + "/" + b.folder + "/k.wav", false, 44100, 1, 16, 0.5f, 500);
        test::writeFile(source + "/" + b.folder + "/drumkit.xml", b.xml);
    }
    const auto summary = run();
    EXPECT_EQ(summary.written, 5) << allLines();
    // Skipped drumkits do not make the run a failure as long as others give kits.
    EXPECT_EQ(summary.exitCode, 0);
    for (const auto& b : bad)
        EXPECT_TRUE(saidLine(b.said)) << b.said << "\n---\n" << allLines();
    EXPECT_EQ(namesIn(dest + "/Starter kits"), (std::set<std::string> {"Test Kit"}));

    // Asked for by name, the others are left alone; an unknown name is said.
    StarterKitOptions o {source, dest, copyright, {"Unlicensed", "Nowhere"}, false};
    lines.clear();
    const auto picked = buildStarterKits(o, [this](const std::string& l) { lines.push_back(l); });
    // Neither name can give a kit: Unlicensed has no licence paragraph and Nowhere has no folder.
    EXPECT_EQ(picked.exitCode, 1);
    EXPECT_TRUE(saidLine("skipped drumkit Nowhere: not in " + source)) << allLines();
    // Test Kit was built by the run above and would be reported as kept if it were visited, so the
    // absence of such a line shows that the selection was honoured.
    EXPECT_FALSE(saidLine("kept")) << allLines();
}

TEST_F(StarterKitsTest, AFolderWithoutSamplesIsRefusedAndNothingIsWritten)
{
    // A licensed drumkit whose samples are all missing, and a source with no drumkit.
    fs::remove_all(source + "/Test Kit");
    fs::create_directories(source + "/Empty");
    test::writeFile(source + "/Empty/drumkit.xml",
                    drumkitXml("Empty", instrumentXml("Kick", layerXml("gone.wav", 0, 1)) +
                                            instrumentXml("Snare", "<filename>gone2.flac</filename>"), ""));
    const auto summary = run();
    EXPECT_EQ(summary.written, 0);
    EXPECT_EQ(summary.exitCode, 1);
    EXPECT_TRUE(saidLine("refused Empty Kick: missing sample gone.wav")) << allLines();
    EXPECT_TRUE(saidLine("no starter kits: no drumkit in " + source + " gave a kit")) << allLines();
    EXPECT_FALSE(fs::exists(dest)) << "the kit folder was made for nothing";

    const std::string empty = test::makeTempDir("none");
    StarterKitOptions o {empty, dest, copyright, {}, false};
    lines.clear();
    EXPECT_EQ(buildStarterKits(o, [this](const std::string& l) { lines.push_back(l); }).exitCode, 1);
    EXPECT_TRUE(saidLine("no drumkit folder (one holding drumkit.xml) in " + empty)) << allLines();
    o.source = empty + "/missing";
    lines.clear();
    EXPECT_EQ(buildStarterKits(o, [this](const std::string& l) { lines.push_back(l); }).exitCode, 1);
    EXPECT_TRUE(saidLine("no starter kits: the drumkit folder " + o.source + " does not exist")) << allLines();
    o.source = source;
    o.copyright = copyright + ".gone";
    lines.clear();
    EXPECT_EQ(buildStarterKits(o, [this](const std::string& l) { lines.push_back(l); }).exitCode, 1);
    EXPECT_TRUE(saidLine("no starter kits: cannot read the copyright file " + o.copyright)) << allLines();
    // `dest` is the same path in all four calls, so this covers the three since the last check.
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(StarterKitsTest, AFailedWriteKeepsTheOldKitAndLeavesNoPartialFile)
{
    ASSERT_EQ(run().written, 5);
    const std::string kick = kitFolder() + "/Test Kit Kick.zem";
    const std::string oldBytes = test::readFile(kick);
    // The loud kick grows from 1300 to 1400 frames, which makes its kit out of date. Without this
    // the kit would simply be kept and no write would be attempted.
    writeAudio(source + "/Test Kit/kick_hard.wav", false, 44100, 1, 16, 0.9f, 1400);

    // Starting from the system's operations and replacing one leaves the others working, so only
    // syncing a descriptor fails.
    core::testhooks::SyncOps ops = core::testhooks::systemSyncOps();
    // Behaves like a failing system call: errno is set and -1 returned.
    ops.syncDescriptor = [](int) {
        errno = EIO;
        return -1;
    };
    // The hook applies to the whole process, so the previous operations go back right after the
    // run and before any check; left in place, it would make later writes fail too.
    const auto previous = core::testhooks::setSyncOps(ops);
    const auto failed = run();
    core::testhooks::setSyncOps(previous);

    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_GE(failed.failed, 1);
    EXPECT_TRUE(saidLine("failed: " + kick + ": E8407")) << allLines();
    // The old kit must survive byte for byte, so a new one may take its place only after it has
    // been written in full.
    EXPECT_EQ(test::readFile(kick), oldBytes);
    std::set<std::string> want {"LICENSE.txt", "SOURCES.txt"};
    for (const auto& k : expectedKits())
        want.insert(k.file);
    // A temporary file left behind by the failed write would appear here as an extra name.
    EXPECT_EQ(namesIn(kitFolder()), want);

    // The next run builds it.
    const auto mended = run();
    EXPECT_EQ(mended.exitCode, 0) << allLines();
    // The failed attempt must not have been recorded as done: the kick kit still counts as out of
    // date and is the only one built.
    EXPECT_EQ(mended.written, 1);
    EXPECT_NE(test::readFile(kick), oldBytes);
}

TEST_F(StarterKitsTest, AReadOnlyKitFolderFailsWithItsPath)
{
    KV6_SKIP_IF_ROOT();
    // The destination is made beforehand, so what fails is creating the folder inside it. Mode
    // 0555 allows listing and entering but no new entries.
    fs::create_directories(dest);
    ASSERT_EQ(::chmod(dest.c_str(), 0555), 0);
    const auto summary = run();
    ::chmod(dest.c_str(), 0755);
    EXPECT_EQ(summary.exitCode, 1);
    EXPECT_EQ(summary.written, 0);
    EXPECT_TRUE(saidLine("failed: cannot create the folder " + dest + "/Starter kits: Permission denied"))
        << allLines();
    EXPECT_TRUE(namesIn(dest).empty());
}

TEST_F(StarterKitsTest, ADryRunSaysWhatItWouldWriteAndWritesNothing)
{
    const auto summary = run(true);
    // In a dry run `written` counts the kits that would be written.
    EXPECT_EQ(summary.written, 5) << allLines();
    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_TRUE(saidLine("would write " + kitFolder() + "/Test Kit Kick.zem (3 layers)")) << allLines();
    EXPECT_EQ(lines.back(), "5 kits in " + dest + " (dry run: nothing written)");
    EXPECT_FALSE(fs::exists(dest));
}

TEST(StarterDrums, InstrumentNamesMapToTheSixLanes)
{
    // Where a name holds two drums, the one mentioned first is expected: "ride-crash20inch" is a
    // ride and "Crash/Ride Bell" a crash. A cymbal that is named neither ride nor crash, such as
    // the China, belongs to no lane.
    const std::vector<std::pair<std::string, StarterDrum>> cases {
        {"Pearl Kick", StarterDrum::Kick},         {"BassDrum", StarterDrum::Kick},
        {"c3 - bass drum 1", StarterDrum::Kick},   {"Snare Jazz", StarterDrum::Snare},
        {"Hi-Hat Closed", StarterDrum::Hat},       {"Closed HH", StarterDrum::Hat},
        {"Pearl Tom Floor", StarterDrum::Tom},     {"Tom Hi", StarterDrum::Tom},
        {"Ride Bell", StarterDrum::Ride},          {"ride-crash20inch", StarterDrum::Ride},
        {"Crash/Ride Bell", StarterDrum::Crash},   {"Sabian Crash", StarterDrum::Crash},
        {"China (Paiste Alpha 18\")", StarterDrum::None}, {"d#4 - cymbal 1", StarterDrum::None},
        {"Cowbell", StarterDrum::None},            {"", StarterDrum::None},
    };
    for (const auto& [name, drum] : cases)
        EXPECT_EQ(starterDrumName(starterDrumOf(name)), std::string(starterDrumName(drum))) << name;
}

TEST(StarterDrums, CopyrightParagraphsAreFoundByTheDrumkitsNames)
{
    const std::string text = kCopyright;
    struct Case {
        // Alternative names of one drumkit; a match on any of them is enough, as "folder" and
        // "Other" show. The list must not be empty, because the trace below prints its last entry.
        std::vector<std::string> names;
        const char* starts;  // nullptr: none
        // Whether the licence's full text must come with the paragraph. It does for CC0, while
        // GPL-2 has only its reference line to give.
        bool withLicenceText;
    };
    // Names are given without the file extension, so "Other.h2drumkit" finds nothing. "TestXKit"
    // matches because '?' stands for the X, "Test  Kit" fails on its second space, and in "Broken
    // v2" the '*' covers "ken v2".
    const std::vector<Case> cases {
        {{"Test Kit"}, "Files:\n drumkits/Other.h2drumkit\n", true},
        {{"TestXKit"}, "Files:\n drumkits/Other.h2drumkit\n", true},
        {{"Test  Kit"}, nullptr, false},  // '?' is one byte
        {{"folder", "Other"}, "Files:\n drumkits/Other.h2drumkit\n", true},
        {{"Broken v2"}, "Files: drumkits/Empty.h2drumkit", false},  // '*'
        {{"Other.h2drumkit"}, nullptr, false},
        {{""}, nullptr, false},
    };
    for (const auto& c : cases) {
        const auto found = copyrightStanza(text, c.names);
        SCOPED_TRACE(c.names.back());
        if (c.starts == nullptr) {
            EXPECT_FALSE(found.has_value());
            // The optional is empty here, and the checks below dereference it.
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->rfind(c.starts, 0), 0u) << *found;
        EXPECT_EQ(found->find("The whole CC0 text") != std::string::npos, c.withLicenceText) << *found;
        if (!c.withLicenceText) {
            EXPECT_NE(found->find("License-Reference: /usr/share/common-licenses/GPL-2"), std::string::npos) << *found;
        }
    }
}

TEST(StarterDrums, ThePackageListingNamesTheDrumkitFolderAndTheCopyright)
{
    const std::string listing = "/.\n/usr\n/usr/share/doc/hydrogen-drumkits\n/usr/share/doc/hydrogen-drumkits/copyright\n"
                                "/usr/share/hydrogen/data\n/usr/share/hydrogen/data/drumkits\n"
                                "/usr/share/hydrogen/data/drumkits/Kit A\n"
                                "/usr/share/hydrogen/data/drumkits/Kit A/kick.wav\n"
                                "/usr/share/hydrogen/data/drumkits/Kit A/drumkit.xml\n";
    const auto files = packageFilesFromListing(listing);
    // The folder is found by going up two levels from a drumkit.xml: from drumkits/Kit
    // A/drumkit.xml to drumkits.
    EXPECT_EQ(files.drumkits, "/usr/share/hydrogen/data/drumkits");
    EXPECT_EQ(files.copyright, "/usr/share/doc/hydrogen-drumkits/copyright");
    // An empty listing is not an error; both paths just come back empty.
    const auto none = packageFilesFromListing("");
    EXPECT_TRUE(none.drumkits.empty());
    EXPECT_TRUE(none.copyright.empty());
    // A drumkit.xml not two levels below a "drumkits" folder does not count.
    EXPECT_TRUE(packageFilesFromListing("/x/kits/A/drumkit.xml\n/drumkit.xml\n").drumkits.empty());
}

// The built program, as scripts/run.sh runs it: its default kit folder is the user's.
TEST_F(StarterKitsTest, TheProgramWritesIntoTheUsersKitFolderByDefault)
{
    // Returns the program's exit code, or -1 when it could not be started, which none of the
    // expected codes 0, 1 and 2 can be mistaken for. `out` receives standard output and error
    // together.
    auto runTool = [&](const juce::StringArray& args, juce::String& out) {
        juce::ChildProcess p;
        juce::StringArray all {KV6_STARTER_KITS_TOOL};
        all.addArray(args);
        if (!p.start(all, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;
        // Reads until the program closes its output and only then waits for it to end; waiting
        // first could hang on a full pipe.
        out = p.readAllProcessOutput();
        p.waitForProcessToFinish(60000);
        return static_cast<int>(p.getExitCode());
    };
    const juce::String src = juce::String::fromUTF8(source.c_str()), doc = juce::String::fromUTF8(copyright.c_str());
    // The child inherits this process's redirected HOME and XDG variables, so the folder worked
    // out here is the one its default has to match, and the user's own kits stay out of reach.
    const std::string userKits = core::pathJoin(core::dataFolder(), "Zem Files");
    juce::String out;
    EXPECT_EQ(runTool({"--source", src, "--copyright", doc}, out), 0) << out;
    EXPECT_TRUE(out.contains("wrote " + juce::String::fromUTF8((userKits + "/Starter kits/Test Kit/Test Kit Kick.zem").c_str())))
        << out;
    EXPECT_TRUE(out.trimEnd().endsWith("5 kits in " + juce::String::fromUTF8(userKits.c_str()))) << out;
    EXPECT_TRUE(fs::exists(userKits + "/Starter kits/Test Kit/LICENSE.txt"));

    // The kits exist by now, so picking the drumkit by name must report them as kept.
    EXPECT_EQ(runTool({"--source", src, "--copyright", doc, "--kit", "Test Kit"}, out), 0) << out;
    EXPECT_TRUE(out.contains("kept ")) << out;
    EXPECT_EQ(runTool({"--source", src + "/nowhere", "--copyright", doc}, out), 1) << out;
    // Exit code 2 stands for a wrong command line, here an option without its value and an unknown
    // option, as against 1 for a run that could not give kits.
    EXPECT_EQ(runTool({"--dest"}, out), 2) << out;
    EXPECT_EQ(runTool({"--bogus"}, out), 2) << out;
}

}  // namespace
}  // namespace kv6::kits
