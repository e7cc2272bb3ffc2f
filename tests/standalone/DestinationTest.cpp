/*
 * Exercises the last step of an export: a finished 32-bit float render is turned into the 24-bit
 * WAV at the destination path, through a temporary file in the same folder. A typical test
 * synthesises a render with writeWorkingFile, calls writeDestinationWav through the fixture's run,
 * then checks both the returned result and the disk. Successful runs are read back and compared
 * with the formulas that made the render. Failed or cancelled runs must leave the old destination
 * byte for byte and no extra name in its folder. The working file therefore has to be written
 * before each run that is meant to succeed.
 */
#include "standalone/Destination.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace kv6::standalone;

namespace {

const std::string kOldBytes = "the destination as it was before the export";

// Takes seconds and peaks at 0.5, while the right side peaks at 0.25 with another frequency and
// phase. Swapped, merged or delayed channels therefore can't pass a sample comparison.
double leftAt(double t) { return 0.5 * std::sin(2.0 * M_PI * 441.0 * t); }
double rightAt(double t) { return 0.25 * std::sin(2.0 * M_PI * 1000.0 * t + 0.3); }

// The working file as the render writes it: stereo 32-bit float at the render rate.
void writeWorkingFile(const juce::File& file, double rate, std::int64_t frames, int channels = 2, float gain = 1.0f)
{
    file.deleteFile();  // a FileOutputStream appends to what is there
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // A failed ASSERT returns from this helper only, which is why it returns void. The calling
    // test goes on and fails later on the missing or incomplete file.
    ASSERT_TRUE(stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    // The writer owns the stream once createWriterFor has succeeded, so the unique_ptr gives it up
    // only after the null check. Releasing earlier would leak the stream on failure, and not
    // releasing would delete it twice.
    stream.release();
    juce::AudioBuffer<float> block(channels, static_cast<int>(frames));
    for (int i = 0; i < frames; ++i) {
        block.setSample(0, i, gain * static_cast<float>(leftAt(i / rate)));
        if (channels > 1)
            block.setSample(1, i, gain * static_cast<float>(rightAt(i / rate)));
    }
    // The whole render goes out as one block. The WAV header gets its final length when the writer
    // is destroyed on return, so the file is complete only after this function has ended.
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(block, 0, static_cast<int>(frames)));
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to let tests compare
    // against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The RIFF chunk ids of a WAV file, in order.
std::vector<std::string> chunkIds(const std::string& path)
{
    const std::string bytes = kv6::test::readFile(path);
    std::vector<std::string> ids;
    // Chunks start after the 12 bytes of RIFF, total size and WAVE. The loop ends when fewer than
    // the 8 bytes of a chunk header are left.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        ids.push_back(bytes.substr(at, 4));
        // The size is little-endian. Each byte goes through unsigned char first, since a plain
        // char of 0x80 or more could sign-extend and set all the higher bits.
        const auto size = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 4]))
                        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 5])) << 8
                        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 6])) << 16
                        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 7])) << 24;
        // Chunk data is padded to an even length and the pad byte is not part of the size: a size
        // of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return ids;
}

}  // namespace

// GoogleTest builds a new fixture for each test, so the folders, the cancel flag and the files
// start fresh. The working file lives in a different folder from the destination, so a listing of
// the destination's folder shows only what the export and the test put there. The member order
// matters: destination is built from folder.
class ExportDestination : public ::testing::Test {
protected:
    std::string folder = kv6::test::makeTempDir("export");
    juce::File working = juce::File(juce::String(kv6::test::makeTempDir("job"))).getChildFile("export.f32.wav");
    juce::File destination = juce::File(juce::String(folder)).getChildFile("Take 3.wav");
    std::atomic<bool> cancel{false};

    // Fills a spec that passes validation and leaves the bit depth at its default. Tests of
    // refusals start from this and spoil one field.
    static logic::ExportSpec spec(double fileRate, int channels, double renderRate)
    {
        logic::ExportSpec s;
        s.sampleRate = fileRate;
        s.numChannels = channels;
        s.renderRate = renderRate;
        s.valid = true;
        return s;
    }
    ExportWriteResult run(const logic::ExportSpec& s, std::int64_t written, const std::function<void(double)>& progress = {})
    {
        return writeDestinationWav(destination, s, working, written, cancel, progress);
    }
    void writeOldDestination() { kv6::test::writeFile(destination.getFullPathName().toStdString(), kOldBytes); }
    std::string destinationBytes() const { return kv6::test::readFile(destination.getFullPathName().toStdString()); }
    // The reader takes ownership of the stream, and the true argument deletes the stream if no
    // reader can be made. The result is null for anything that isn't a readable WAV.
    std::unique_ptr<juce::AudioFormatReader> openDestination() const
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(new juce::FileInputStream(destination), true));
    }
};

TEST_F(ExportDestination, TheTemporaryNameSitsBesideTheDestination)
{
    // The suffix replaces an existing extension and is simply added to a name that has none, as
    // with Mix.
    EXPECT_EQ(tempDestinationFile(destination).getFileName(), "Take 3.kv6export.tmp");
    EXPECT_EQ(tempDestinationFile(destination).getParentDirectory(), destination.getParentDirectory());
    EXPECT_EQ(tempDestinationFile(destination.getSiblingFile("Mix")).getFileName(), "Mix.kv6export.tmp");

    // A file an earlier crash left there is cleared; a link there is never touched.
    const std::string temp = tempDestinationFile(destination).getFullPathName().toStdString();
    kv6::test::writeFile(temp, "left by a crash");
    discardTempDestination(destination);
    EXPECT_FALSE(tempDestinationFile(destination).exists());
    // The link's target doesn't exist, so a check that follows links would report nothing there.
    // lstat looks at the link itself.
    ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), temp.c_str()), 0);
    discardTempDestination(destination);
    struct stat st {};
    EXPECT_EQ(lstat(temp.c_str(), &st), 0);
}

TEST_F(ExportDestination, SameRateCopiesEveryFrameAs24BitPcm)
{
    writeWorkingFile(working, 44100.0, 30000);
    writeOldDestination();
    std::vector<double> fractions;
    const ExportWriteResult r = run(spec(44100.0, 2, 44100.0), 30000, [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.framesWritten, 30000);
    EXPECT_EQ(r.clippedSamples, 0);
    EXPECT_TRUE(clippedExportWarning(r.clippedSamples).isEmpty());
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Take 3.wav"});  // only the destination remains
    // Progress has to start at exactly 0, end at exactly 1 and never go back. Equal neighbours are
    // allowed.
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

    const auto reader = openDestination();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_FALSE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, 30000);
    // No metadata: JUCE's writer puts only a pad chunk before the format and the data.
    EXPECT_EQ(chunkIds(destination.getFullPathName().toStdString()), (std::vector<std::string>{"JUNK", "fmt ", "data"}));

    juce::AudioBuffer<float> back(2, 30000);
    reader->read(&back, 0, 30000, 0, true, true);
    // One step of a 24-bit sample. The tolerance of 1.5 steps, about 1.8e-7, covers rounding,
    // whereas a shift by one frame would move the left side by about 0.03 near frame 0.
    const double lsb = 1.0 / 8388607.0;
    // Both ends of the file and the frames around 16384 are sampled, so a gap, a repeat or a lost
    // tail shows up.
    for (const int i : {0, 1, 16383, 16384, 16385, 29999}) {
        EXPECT_NEAR(back.getSample(0, i), static_cast<float>(leftAt(i / 44100.0)), 1.5 * lsb) << i;
        EXPECT_NEAR(back.getSample(1, i), static_cast<float>(rightAt(i / 44100.0)), 1.5 * lsb) << i;
    }
}

TEST_F(ExportDestination, SamplesPastFullScaleAreCountedAndTheWarningSaysHowMany)
{
    // Left peaks at 1.25 (past full scale), right at 0.625: only the left clips.
    writeWorkingFile(working, 48000.0, 20000, 2, 2.5f);
    // Counts with the same float arithmetic that wrote the render, so the totals can be compared
    // exactly. A sample at exactly 1.0 is not over.
    std::int64_t over = 0;
    for (int i = 0; i < 20000; ++i)
        over += std::fabs(2.5f * static_cast<float>(leftAt(i / 48000.0))) > 1.0f ? 1 : 0;
    // Without at least one sample over full scale the comparisons below would prove nothing.
    ASSERT_GT(over, 0);
    const ExportWriteResult r = run(spec(48000.0, 2, 48000.0), 20000);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.clippedSamples, over);
    EXPECT_TRUE(clippedExportWarning(r.clippedSamples).startsWith(juce::String(over) + " samples went past 0 dBFS"));
    EXPECT_TRUE(clippedExportWarning(1).startsWith("1 sample went past 0 dBFS"));
    // The file keeps the render's samples, clipped by the 24-bit writer at full scale.
    const auto reader = openDestination();
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> back(2, 20000);
    reader->read(&back, 0, 20000, 0, true, true);
    EXPECT_NEAR(back.getMagnitude(0, 0, 20000), 1.0f, 1e-6f);
}

TEST_F(ExportDestination, MonoIsTheMeanOfBothSides)
{
    writeWorkingFile(working, 48000.0, 20000);
    const ExportWriteResult r = run(spec(48000.0, 1, 48000.0), 20000);
    ASSERT_TRUE(r.ok) << r.message;
    const auto reader = openDestination();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 1u);
    juce::AudioBuffer<float> back(1, 20000);
    reader->read(&back, 0, 20000, 0, true, false);
    for (const int i : {0, 7, 16384, 19999}) {
        const float want = (static_cast<float>(leftAt(i / 48000.0)) + static_cast<float>(rightAt(i / 48000.0))) * 0.5f;
        EXPECT_NEAR(back.getSample(0, i), want, 1.5 / 8388607.0) << i;
    }

    // These values and their means are exact in binary floating point, so plain equality works:
    // (0.25 + 0.75) * 0.5 is 0.5, and opposite sides cancel to 0.
    std::vector<float> l = {1.0f, -0.5f, 0.25f}, r2 = {0.0f, 0.5f, 0.75f}, out(3);
    mixToMono(l.data(), r2.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.0f, 0.5f}));
}

TEST_F(ExportDestination, ADifferentRenderRateIsConvertedBackToTheFilesRate)
{
    struct Case {
        double render, file;
        std::int64_t written;
    };
    // Covers a conversion down, one up and one by a ratio above 4. The expected lengths are 44100,
    // 48000 and 96000 / (192000 / 44100) = 22050 frames.
    for (const Case c : {Case{48000.0, 44100.0, 48000}, Case{44100.0, 48000.0, 44100}, Case{192000.0, 44100.0, 96000}}) {
        SCOPED_TRACE(testing::Message() << c.render << " -> " << c.file);
        writeWorkingFile(working, c.render, c.written);
        const ExportWriteResult r = run(spec(c.file, 2, c.render), c.written);
        ASSERT_TRUE(r.ok) << r.message;
        const std::int64_t want = std::llround(static_cast<double>(c.written) / (c.render / c.file));
        EXPECT_EQ(r.framesWritten, want);
        const auto reader = openDestination();
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->lengthInSamples, want);
        EXPECT_EQ(reader->sampleRate, c.file);
        juce::AudioBuffer<float> back(2, static_cast<int>(want));
        reader->read(&back, 0, static_cast<int>(want), 0, true, true);
        double signal = 0.0, error = 0.0;
        // Leaves out 2000 frames at each end, where a converter lacks neighbouring input on one
        // side. Even the shortest case still compares 18050 frames.
        for (std::int64_t k = 2000; k < want - 2000; ++k) {
            const double w = rightAt(static_cast<double>(k) / c.file);
            signal += w * w;
            error += std::pow(back.getSample(1, static_cast<int>(k)) - w, 2.0);
        }
        // 90 dB means the error power is under a billionth of the signal's. This also pins the
        // timing: at 44100 Hz a delay of a single frame on this 1000 Hz tone would give only about
        // 17 dB.
        EXPECT_GT(10.0 * std::log10(signal / error), 90.0);
    }
    // Rates within the tolerance are the same rate: no conversion.
    writeWorkingFile(working, 44100.0, 1000);
    const ExportWriteResult same = run(spec(44100.0000001, 2, 44100.0), 1000);
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.framesWritten, 1000);
}

TEST_F(ExportDestination, RefusalsLeaveTheDestinationAsItWas)
{
    writeWorkingFile(working, 48000.0, 4000);
    const juce::File mono = working.getSiblingFile("mono.wav");
    writeWorkingFile(mono, 48000.0, 4000, 1);
    const juce::String missingFolder = juce::String(folder) + "/missing";
    // One refused call: its label for the failure trace, the arguments, and the exact message
    // expected.
    struct Case {
        const char* what;
        logic::ExportSpec spec;
        juce::File working;
        std::int64_t written;
        juce::File destination;
        juce::String message;
    };
    logic::ExportSpec invalid = spec(48000.0, 2, 48000.0);
    invalid.valid = false;
    logic::ExportSpec twentyBits = spec(48000.0, 2, 48000.0);
    twentyBits.bitsPerSample = 20;
    const juce::File dest = destination;
    // Each row spoils one aspect of a call that would otherwise succeed, so the message identifies
    // the check that refused it. The row with 4001 frames asks for one more than the working file
    // holds, and the 4194047 ratio is one past the widest accepted.
    const Case cases[] = {
        {"not filled", invalid, working, 4000, dest, "The loaded file's format could not be read back."},
        {"no channels", spec(48000.0, 0, 48000.0), working, 4000, dest, "The loaded file's format could not be read back."},
        {"no rate", spec(0.0, 2, 48000.0), working, 4000, dest, "The loaded file's format could not be read back."},
        {"no working file", spec(48000.0, 2, 48000.0), working.getSiblingFile("none.wav"), 4000, dest,
         "The export's working file could not be read back."},
        {"one channel", spec(48000.0, 2, 48000.0), mono, 4000, dest, "The export's working file could not be read back."},
        {"shorter than written", spec(48000.0, 2, 48000.0), working, 4001, dest,
         "The export's working file could not be read back."},
        {"too far", spec(1.0, 2, 4194047.0), working, 4000, dest,
         "That file's sample rate is too far from the session's to convert."},
        {"missing folder", spec(48000.0, 2, 48000.0), working, 4000, juce::File(missingFolder + "/Take 3.wav"),
         "Could not write to " + missingFolder + " (permission denied, or the disk is full)."},
        {"no writer", twentyBits, working, 4000, dest, "Could not start a 24-bit WAV writer for that destination."},
    };
    // Written once for all rows, so a refusal that damaged it would also fail the rows after it.
    writeOldDestination();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExportWriteResult r = writeDestinationWav(c.destination, c.spec, c.working, c.written, cancel, {});
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(destinationBytes(), kOldBytes);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Take 3.wav"});
    }

    // The largest ratio still converts.
    writeWorkingFile(working, 4194046.0, 8);
    const ExportWriteResult widest = run(spec(1.0, 2, 4194046.0), 8);
    EXPECT_TRUE(widest.ok) << widest.message;
    // 8 / 4194046 would round to 0 frames, but the export still yields one.
    EXPECT_EQ(widest.framesWritten, 1);
}

TEST_F(ExportDestination, ThingsInTheWayOfTheNames)
{
    writeWorkingFile(working, 48000.0, 4000);
    const std::string temp = tempDestinationFile(destination).getFullPathName().toStdString();

    // A link at the temporary name: a unique sibling is written instead, the link
    // and what it points at stay as they were.
    const std::string victim = folder + "/victim.txt";
    // The link points at a real file in the same folder, so writing through it would visibly
    // change these bytes.
    kv6::test::writeFile(victim, "never written through");
    ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
    ExportWriteResult r = run(spec(48000.0, 2, 48000.0), 4000);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(kv6::test::readFile(victim), "never written through");
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(openDestination()->lengthInSamples, 4000);
    // Removes the link only. victim.txt stays and appears in the folder listings below.
    ASSERT_EQ(unlink(temp.c_str()), 0);

    // A folder at the temporary name is left alone the same way.
    ASSERT_TRUE(juce::File(juce::String(temp)).createDirectory());
    r = run(spec(48000.0, 2, 48000.0), 4000);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(juce::File(juce::String(temp)).isDirectory());
    ASSERT_TRUE(juce::File(juce::String(temp)).deleteRecursively());

    // A leftover temporary file of a crashed export is replaced and gone afterwards.
    kv6::test::writeFile(temp, "left by a crash");
    r = run(spec(48000.0, 2, 48000.0), 4000);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"Take 3.wav", "victim.txt"}));

    // A folder at the destination: the finished file cannot be put there.
    const juce::File blocked = juce::File(juce::String(folder)).getChildFile("Blocked.wav");
    // The inner folder makes the obstacle non-empty and shows afterwards that its contents were
    // not cleared to make room.
    ASSERT_TRUE(blocked.getChildFile("inside").createDirectory());
    r = writeDestinationWav(blocked, spec(48000.0, 2, 48000.0), working, 4000, cancel, {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not put the finished file at " + blocked.getFullPathName() + ".");
    EXPECT_TRUE(blocked.getChildFile("inside").isDirectory());
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"Blocked.wav", "Take 3.wav", "victim.txt"}));
}

TEST_F(ExportDestination, ACancelKeepsTheOldDestination)
{
    writeWorkingFile(working, 48000.0, 60000);
    writeOldDestination();
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "before the phase" : "during the copy");
        // Also resets the flag that the previous pass left set.
        cancel.store(early);
        int reports = 0;
        const ExportWriteResult r = run(spec(44100.0, 2, 48000.0), 60000, [&](double f) {
            // The first report above 0 raises the flag in the middle of the copy. The count must
            // then stay at 1, so no progress may follow a cancel. A report of 0 doesn't count, as
            // it marks the start.
            if (f > 0.0 && ++reports == 1)
                cancel.store(true);
        });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.cancelled);
        EXPECT_TRUE(r.message.isEmpty());
        EXPECT_EQ(reports, early ? 0 : 1);
        EXPECT_EQ(destinationBytes(), kOldBytes);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Take 3.wav"});
    }
}

TEST_F(ExportDestination, AShortFileIsNeverPlaced)
{
    writeOldDestination();
    const juce::File temp = tempDestinationFile(destination);
    // 50 frames of 2 channels at 3 bytes need 300 bytes, so 299 is one short. The refusal must
    // also delete the temporary file.
    kv6::test::writeFile(temp.getFullPathName().toStdString(), std::string(299, 'x'));
    const ExportWriteResult r = placeFinishedFile(destination, 50, 24, 2, temp);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "The export stopped part way (the disk is probably full). Nothing was written.");
    EXPECT_FALSE(temp.exists());
    EXPECT_EQ(destinationBytes(), kOldBytes);

    // Exactly 300 bytes are accepted although they are no WAV: placement judges the size and
    // doesn't parse the content.
    kv6::test::writeFile(temp.getFullPathName().toStdString(), std::string(300, 'x'));
    EXPECT_TRUE(placeFinishedFile(destination, 50, 24, 2, temp).ok);
    EXPECT_EQ(destinationBytes(), std::string(300, 'x'));
    EXPECT_FALSE(temp.exists());
}

TEST_F(ExportDestination, AFullDiskStopsTheCopy)
{
    // A child process whose files may not grow past 64 KiB stands in for a full disk.
    writeWorkingFile(working, 48000.0, 60000);
    writeOldDestination();
    // The working file takes about 480000 bytes, so it is written before the fork, outside the
    // limit. The limit is set in the child alone and leaves the test process able to write.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write past the limit fail
        // with an error, which the export then has to report. The finished file would need 360000
        // bytes, well over 65536.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        const ExportWriteResult r = run(spec(48000.0, 2, 48000.0), 60000);
        const bool right = !r.ok && !r.cancelled
                        && r.message == "The export stopped part way (the disk is probably full). Nothing was written.";
        // A failed expectation in the child would not reach the parent, so the verdict travels as
        // the exit status. _exit skips the exit handlers and buffers inherited from the test
        // runner.
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(destinationBytes(), kOldBytes);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Take 3.wav"});
}

TEST_F(ExportDestination, AFolderWithoutWritePermission)
{
    // Root ignores permission bits, so the write would succeed and the test would mean nothing.
    KV6_SKIP_IF_ROOT();
    writeWorkingFile(working, 48000.0, 4000);
    writeOldDestination();
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const ExportWriteResult r = run(spec(48000.0, 2, 48000.0), 4000);
    // Restored straight after the run, before any check, so that a failure can't leave a folder
    // that nobody can clear.
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not write to " + juce::String(folder) + " (permission denied, or the disk is full).");
    EXPECT_EQ(destinationBytes(), kOldBytes);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Take 3.wav"});
}
