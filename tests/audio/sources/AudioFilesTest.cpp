/*
 * Checks the helpers that classify a path by its extension, read file facts and decode audio into
 * interleaved 32-bit float. The decoding tests write a file with known samples, either through
 * makeWav or through a JUCE writer, then read it back with readAudioFile and compare values
 * through floatAt. Tolerances follow the resolution of the stored format, since integer and lossy
 * files can't return the exact input. The last test fixes the wording and the code of each
 * refusal.
 */
#include "audio/sources/AudioFiles.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "support/TestEnv.h"
#include "WavWriter.h"

namespace kv6::core {
namespace {

TEST(LowerExtension, Table)
{
    // Only the last path component counts, so the dot in "a.b/c" is ignored, and only the text
    // after its last dot, so "x.tar.GZ" gives "gz". A name that starts with its only dot still has
    // an extension: ".wav" gives "wav".
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"a/b.WAV", "wav"},   {"a.b/c", ""},      {"x.", ""},          {".wav", "wav"},
        {"kick.Aiff", "aiff"}, {"dir.d/x.tar.GZ", "gz"}, {"noext", ""}, {"", ""},
        {"a\\b.FLAC", "flac"}, {"/abs/path/s.Mp3", "mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowerExtension(c.path), c.ext) << c.path;
}

TEST(IsAudioFileExtension, KnownNamesAnyCase)
{
    for (const char* ext : {"wav", "aif", "mp3", "ogg", "m4a", "aac", "caf", "wave", "aiff", "aifc", "flac"}) {
        EXPECT_TRUE(isAudioFileExtension(ext)) << ext;
        std::string upper(ext);
        // toupper is defined only for unsigned char values and EOF, so a plain char, which may be
        // negative, is cast first.
        for (auto& ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(isAudioFileExtension(upper.c_str(), upper.size())) << upper;
    }
    // The whole name has to match: a shortened "wa", a longer "wavv" and a leading dot are all
    // refused.
    for (const char* ext : {"zem", "", "wa", "wavv", ".wav", "mp4", "morph"})
        EXPECT_FALSE(isAudioFileExtension(ext)) << ext;
    // A null pointer is refused even when the length claims that there is text.
    EXPECT_FALSE(isAudioFileExtension(nullptr, 3));
    // A length shorter than the text takes only its prefix.
    EXPECT_TRUE(isAudioFileExtension("wavx", 3));
}

TEST(FileInfo, FileDirectoryAndMissing)
{
    const auto dir = kv6::test::makeTempDir();
    const auto file = dir + "/f.bin";
    kv6::test::writeFile(file, std::string(1234, 'x'));
    // The first element is the access time and the second the modification time; the checks below
    // read the second, down to the nanosecond.
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto f = fileInfo(file);
    EXPECT_TRUE(f.exists);
    EXPECT_FALSE(f.isDirectory);
    EXPECT_EQ(f.size, 1234u);
    EXPECT_EQ(f.mtimeSeconds, 1700000000);
    EXPECT_EQ(f.mtimeNanoseconds, 123456789);

    const auto d = fileInfo(dir);
    EXPECT_TRUE(d.exists);
    EXPECT_TRUE(d.isDirectory);

    EXPECT_FALSE(fileInfo(dir + "/missing").exists);
}

// Reads one float from the decoded bytes. The index counts interleaved samples, so channel ch of
// frame f is at f * channels + ch. There is no bounds check; callers must stay below bytes.size()
// / 4.
float floatAt(const lib::WavData& w, std::size_t index)
{
    float v;
    // The data is a plain byte buffer, so the value is copied out rather than read through a float
    // pointer, which would break the aliasing rules.
    std::memcpy(&v, w.bytes.data() + index * 4, 4);
    return v;
}

TEST(ReadAudioFile, WavFormatsDecodeToFloat)
{
    const auto dir = kv6::test::makeTempDir();
    // Covers 16 and 24 bit integer and 32 bit float input, in mono and stereo. The tolerance is
    // about one step of the stored format.
    const struct {
        kv6::test::WavSpec spec;
        double tolerance;
    } cases[] = {
        {{1, 1, 44100, 16}, 1.0 / 32767},
        {{1, 2, 48000, 16}, 1.0 / 32767},
        {{1, 1, 96000, 24}, 1.0 / 8388607},
        {{1, 2, 44100, 24}, 1.0 / 8388607},
        {{3, 1, 22050, 32}, 1e-7},
        {{3, 2, 44100, 32}, 1e-7},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::uint32_t frames = 300;
        std::vector<double> samples;
        for (std::uint32_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.spec.channels; ++ch)
                samples.push_back(0.8 * std::sin(0.05 * i + ch));
        // n is raised here already, so the failure message below counts the cases from 1.
        const auto path = dir + "/f" + std::to_string(n++) + ".wav";
        kv6::test::writeFile(path, kv6::test::makeWav(c.spec, samples));

        const auto r = readAudioFile(path);
        ASSERT_TRUE(r.ok()) << r.message();
        // The output is 32-bit float whatever the file holds, which is why the byte count below
        // uses 4 per sample: 300 stereo frames take 2400 bytes.
        EXPECT_EQ(r->bitsPerSample, 32u);
        EXPECT_EQ(r->channels, c.spec.channels);
        EXPECT_EQ(r->sampleRate, c.spec.sampleRate);
        EXPECT_EQ(r->frames, frames);
        ASSERT_EQ(r->bytes.size(), static_cast<std::size_t>(frames) * c.spec.channels * 4);
        // Writing and reading may each round, so the margin is 2.5 steps; for 16 bit that is about
        // 0.000076.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(floatAt(*r, i), samples[i], c.tolerance * 2.5) << "case " << n << " index " << i;
    }
}

TEST(ReadAudioFile, MoreThanTwoChannelsKeepsTheFirstTwo)
{
    const auto dir = kv6::test::makeTempDir();
    std::vector<double> samples;
    for (int i = 0; i < 10; ++i)
        for (int ch = 0; ch < 3; ++ch)
            samples.push_back(0.1 * (ch + 1));
    const auto path = dir + "/three.wav";
    kv6::test::writeFile(path, kv6::test::makeWav({1, 3, 44100, 16}, samples));
    // Goes through the juce::File overload, where the tests above pass a string.
    const auto r = readAudioFile(juce::File(path));
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_EQ(r->channels, 2u);
    EXPECT_NEAR(floatAt(*r, 0), 0.1, 1e-4);
    EXPECT_NEAR(floatAt(*r, 1), 0.2, 1e-4);
}

TEST(ReadAudioFile, CapsAtOneHundredTwentySeconds)
{
    const auto dir = kv6::test::makeTempDir();
    // The limit is in seconds, so a very low rate reaches it with a small file. At 120 seconds
    // that is 12000 frames; the file has 12057 and the last 57 must be dropped.
    const std::uint32_t rate = 100;
    std::vector<double> samples(rate * kMaxAudioFileSeconds + 57, 0.25);
    const auto path = dir + "/long.wav";
    kv6::test::writeFile(path, kv6::test::makeWav({1, 1, rate, 16}, samples));
    const auto r = readAudioFile(path);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->frames, static_cast<std::uint64_t>(rate) * kMaxAudioFileSeconds);
    EXPECT_EQ(r->bytes.size(), r->frames * 4);
}

// Encodes a clip with JUCE's own writer for each format and decodes it again, which covers the
// formats that makeWav doesn't produce.
TEST(ReadAudioFile, OtherFormatsThroughJuceReaders)
{
    const auto dir = kv6::test::makeTempDir();
    const struct {
        const char* ext;
        int bits;
        double tolerance;
    } cases[] = {{"aiff", 16, 1.0 / 32767}, {"flac", 24, 1.0 / 8388607}, {"ogg", 16, 0.05}};
    for (const auto& c : cases) {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The manager owns the format, so it has to stay in scope while the pointer is used.
        auto* format = formats.findFormatForFileExtension(c.ext);
        ASSERT_NE(format, nullptr) << c.ext;
        const juce::File file(dir + "/clip." + c.ext);
        {
            // The inner block ends before the file is read, so that the writer is destroyed first
            // and has flushed and completed the file.
            auto stream = file.createOutputStream();
            ASSERT_NE(stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format->createWriterFor(stream.get(), 44100.0, 2, c.bits, {}, 0));
            ASSERT_NE(writer, nullptr) << c.ext;
            // A writer that was created owns the stream, so the unique_ptr must let go or it would
            // be deleted twice. This comes after the null check because on failure the stream
            // still belongs to the caller.
            stream.release();
            juce::AudioBuffer<float> buffer(2, 4410);
            for (int i = 0; i < 4410; ++i) {
                buffer.setSample(0, i, 0.5f * std::sin(0.03f * i));
                buffer.setSample(1, i, -0.25f);
            }
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 4410));
        }
        const auto r = readAudioFile(file);
        ASSERT_TRUE(r.ok()) << c.ext << ": " << r.message();
        EXPECT_EQ(r->channels, 2u);
        EXPECT_EQ(r->sampleRate, 44100u);
        EXPECT_GE(r->frames, 4410u) << c.ext;  // lossy codecs may pad
        // Index 2001 is the right channel of frame 1000. That channel is constant, so a few frames
        // of codec padding don't change the expected value.
        EXPECT_NEAR(floatAt(*r, 2 * 1000 + 1), -0.25, c.tolerance) << c.ext;
    }
}

// Each refusal has to give its exact message, the reason followed by the full path, along with the
// error code.
TEST(ReadAudioFile, Refusals)
{
    const auto dir = kv6::test::makeTempDir();
    kv6::test::writeFile(dir + "/text.wav", "not audio at all, just words");
    // A well-formed header with no frames gets its own message, apart from files that can't be
    // decoded.
    kv6::test::writeFile(dir + "/empty.wav", kv6::test::makeWav({1, 1, 44100, 16}, {}));
    const struct {
        std::string path;
        const char* prefix;
        fmt::ErrorCode code;
    } cases[] = {
        {dir + "/text.wav", "unsupported or unreadable audio file: ", fmt::ErrorCode::ModelInvalid},
        {dir + "/missing.wav", "unsupported or unreadable audio file: ", fmt::ErrorCode::ModelInvalid},
        {dir, "unsupported or unreadable audio file: ", fmt::ErrorCode::ModelInvalid},
        {dir + "/empty.wav", "empty audio file: ", fmt::ErrorCode::ModelInvalid},
    };
    for (const auto& c : cases) {
        const auto r = readAudioFile(c.path);
        // Stops the test on an unexpected success, since message() and code() are only of interest
        // for a failure.
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.message(), c.prefix + c.path);
        EXPECT_EQ(r.code(), c.code);
    }
}

}  // namespace
}  // namespace kv6::core
