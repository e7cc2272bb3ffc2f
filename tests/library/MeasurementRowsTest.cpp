// Measurement rows on real audio files written with JUCE's writers and read with
// the audio layer's reader: a row is written once per file state and trim
// setting, read back to the same record, and any damaged row is measured again.
#include "library/scan/MeasurementRows.h"

#include "Folders.h"
#include "Hex.h"
#include "Pcm16Tone.h"
#include "ResamplerInstalled.h"
#include "TestSigner.h"
#include "audio/sources/AudioFiles.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/scan/KitMeasure.h"
#include "library/core/FileDigests.h"
#include "library/core/IndexFile.h"
#include "runtime/Checksums.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "support/TestEnv.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <limits>

namespace kv6::lib {
namespace {

using core::pathJoin;

using ResamplerOn = test::library::ResamplerInstalled;

// A snare-like hit, the right side quieter than the left, written by the format's writer.
std::string writeAudio(const std::string& path, juce::AudioFormat& format, double rate, int channels, int bits,
                       int frames = 9600)
{
    juce::File file(path);
    file.getParentDirectory().createDirectory();
    // A juce::FileOutputStream on an existing file starts writing at its end, so a leftover file
    // has to go first or the new audio would be appended to the old bytes.
    file.deleteFile();
    juce::AudioBuffer<float> audio(channels, frames);
    // The seed is set afresh on each call and stepped with wrapping 32-bit arithmetic, so equal
    // arguments give equal samples. The pinned digests further down rest on this; a random seed,
    // or one carried over between calls, would change them on every run.
    std::uint32_t seed = 99;
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The shift drops the low 8 bits, leaving 0 to 16777215, which a float holds exactly.
        // Dividing by 2^24 gives 0 up to just under 1, and the noise ends up between -0.5 and 0.5.
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        // The level falls by a factor of e every 900 frames. With the default 9600 frames the last
        // ones are near 0.00002 of the start, about -93 dB, so the tail reaches below the -90 that
        // the default trim key carries.
        const float env = std::exp(-static_cast<float>(i) / 900.0f);
        // The sum stays within 0.5 + 0.4 * 0.5 = 0.7 of full scale, so integer sample formats do
        // not clip.
        const float v = env * (0.5f * std::sin(0.06f * static_cast<float>(i)) + 0.4f * noise);
        for (int c = 0; c < channels; ++c)
            audio.setSample(c, i, c == 0 ? v : 0.6f * v);
    }
    auto out = std::make_unique<juce::FileOutputStream>(file);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(out.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
    // The stream is still owned by the unique_ptr here. If the format refuses the rate, width or
    // depth, the early return frees the stream and the caller gets an empty path besides the
    // recorded failure.
    EXPECT_NE(writer, nullptr) << path;
    if (writer == nullptr)
        return {};
    // A writer that was created owns the stream and deletes it, so the unique_ptr must let go or
    // the stream would be freed twice.
    out.release();
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
    // The writer is destroyed on return, which finishes the header and closes the file. The caller
    // therefore gets the path of a complete file and may digest or decode it at once.
    return file.getFullPathName().toStdString();
}

// Counts decodes, which is how the tests tell a row that was read back from one that was measured
// anew: a hit leaves the count alone, a measurement adds one.
struct CountingReader {
    int calls = 0;
    AudioReader reader()
    {
        // The lambda holds a pointer to this object, so the counter must outlive every reader it
        // hands out. The count goes up before the file is read, so failed reads count as well.
        return [this](const std::string& path) {
            ++calls;
            return core::readAudioFile(path);
        };
    }
};

// On failure the test is marked failed and a zero digest is returned in place of dereferencing an
// empty result, so the caller can run on.
fmt::Hash16 digestOf(const std::string& path)
{
    auto d = quickFileDigest(path);
    EXPECT_TRUE(d.ok()) << d.message();
    return d ? *d : fmt::Hash16{};
}

TEST(MeasurementRows, KeysAndNames)
{
    AudioMeasureOptions off;
    // With trimming off the key ends after its fourth field. The trim levels stay out of it, so
    // changing them while trimming is off does not lead to another row.
    off.autoTrim = false;
    EXPECT_EQ(measurementRowKey("/lib/a.wav", 1234, 1700000000123456789ull, off), "1|/lib/a.wav|1234|1700000000123456789");
    AudioMeasureOptions on;
    // The default trim levels, -60 for the start and -90 for the end, are spelled out in the key.
    // Changing a default moves every trimmed row to a new name, and this line fails first.
    EXPECT_EQ(measurementRowKey("/lib/a.wav", 1234, 5, on), "1|/lib/a.wav|1234|5|trim|s-60|e-90");
    const std::string name = measurementRowName("1|/lib/a.wav|1234|5");
    ASSERT_EQ(name.size(), 36u);
    EXPECT_EQ(name.substr(32), ".kvm");
    // The first character outside the lowercase hex digits is the dot at index 32, which proves
    // that the whole stem is hex. With the suffix that makes 32 + 4 = 36 characters.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_NE(measurementRowName(measurementRowKey("/lib/a.wav", 1234, 5, on)), name);
}

TEST(MeasurementRows, AFileIsMeasuredOncePerStateAndTrimSetting)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    juce::WavAudioFormat wav;
    const std::string audio = writeAudio(pathJoin(lib, "snare one.wav"), wav, 48000, 2, 24);
    CountingReader reader;
    AudioMeasureOptions options;
    auto first = loadMeasurementRow(audio, digestOf(audio), rows, reader.reader(), options);
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(reader.calls, 1);
    EXPECT_EQ(first->record.path, audio);
    EXPECT_EQ(first->record.drumType, DrumType::Snare);
    EXPECT_EQ(checkIndexRecord(first->record), IndexRecordFault::None);
    ASSERT_EQ(first->record.articulations.size(), 1u);
    EXPECT_TRUE(first->record.hasDescriptor);
    // The record of an audio file carries the size of its row file, not of the audio, hence the
    // stat on rowPath. A row whose record disagrees with its own length is refused, as the size
    // field case of the damage test shows.
    struct stat st {};
    ASSERT_EQ(::stat(first->rowPath.c_str(), &st), 0);
    EXPECT_EQ(first->record.fileSize, static_cast<std::uint64_t>(st.st_size));
    // The fingerprint lies at its offset in the row.
    EXPECT_GE(first->record.articulations[0].fingerprintOffset, kRowHeadBytes);

    // Read back: the same record, no decode.
    auto again = loadMeasurementRow(audio, digestOf(audio), rows, reader.reader(), options);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(reader.calls, 1);
    EXPECT_EQ(again->rowPath, first->rowPath);
    // The whole record is compared, so a field that the row encoding dropped or rounded would show
    // here even though the reader was not called.
    EXPECT_TRUE(again->record == first->record);

    // Another trim setting: another row, measured again; trim off has its own too.
    options.trimStartDb = -48;
    auto trimmed = loadMeasurementRow(audio, digestOf(audio), rows, reader.reader(), options);
    ASSERT_TRUE(trimmed.ok());
    EXPECT_NE(trimmed->rowPath, first->rowPath);
    // trimStartDb is still -48 here, but with trimming off it plays no part in the key. This is
    // the third distinct row, after the default levels and the -48 start.
    options.autoTrim = false;
    auto plain = loadMeasurementRow(audio, digestOf(audio), rows, reader.reader(), options);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(reader.calls, 3);
    EXPECT_EQ(test::library::listFolder(rows).size(), 3u);  // no temporary left

    // A changed digest under the same key (a file rewritten in place at the same time) measures again.
    fmt::Hash16 other = digestOf(audio);
    // One flipped bit stands in for changed content while path, size and time stay the same.
    other[0] ^= 1;
    auto changed = loadMeasurementRow(audio, other, rows, reader.reader(), options);
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(reader.calls, 4);
    // The digest is checked against the stored row and is no part of its name, so the new
    // measurement lands on the same path as the row it replaces.
    EXPECT_EQ(changed->rowPath, plain->rowPath);
}

// The measured bytes of generated files are pinned, so that work on the
// measurement's speed cannot move a fingerprint or a record value unnoticed. Each
// file is measured under a fixed path (its name gives the drum class), and the
// row's bytes are compared through their BLAKE2b-128. A change here means every
// stored row and kit table differs from a fresh one; record new digests only
// when that is intended.
TEST(MeasurementRows, MeasuredBytesOfGeneratedFilesRepeat)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib");
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    struct Case {
        const char* name;
        juce::AudioFormat* format;
        double rate;
        int channels, bits, frames;
        bool autoTrim;
        const char* digest;
    };
    const Case cases[] = {
        {"snare a.wav", &wav, 44100, 1, 16, 9600, true, "e8109da3b32ad8eb1cc596e1440fc4cd"},
        {"kick b.wav", &wav, 48000, 2, 24, 30000, true, "e149aec983022ae942d8350ad840e1a3"},
        {"tom c.aif", &aiff, 96000, 1, 24, 200000, true, "421099b86dcb8edb40d59816d7dfbf01"},
        {"hat d.flac", &flac, 48000, 2, 16, 4000, true, "116d939779b9c31a042169332facfd1e"},
        {"snare e.flac", &flac, 44100, 2, 24, 150000, false, "5d1360331345b4dbbe9b7527646d028d"},
        {"crash f.wav", &wav, 96000, 2, 32, 96000, true, "5d28ee00ca23384c7bc972eebb07b375"},
    };
    for (const Case& c : cases) {
        const std::string file = writeAudio(pathJoin(lib, c.name), *c.format, c.rate, c.channels, c.bits, c.frames);
        // The samples are decoded from the written file rather than taken from the generator, so
        // the rounding to each bit depth and the decoders themselves are covered by the digests
        // too.
        auto audio = core::readAudioFile(file);
        ASSERT_TRUE(audio.ok()) << c.name << ": " << audio.message();
        AudioMeasureOptions options;
        options.autoTrim = c.autoTrim;
        // The record stores the path it is given, and the temporary folder differs between runs. A
        // fixed path keeps the row bytes repeatable, and its file name still supplies the drum
        // class. kRowHeadBytes tells the measurement where the table will start, so that
        // fingerprint offsets count from the start of the row.
        auto measured = measureAudioInMemory(std::move(*audio), std::string("/library/") + c.name, options, kRowHeadBytes);
        ASSERT_TRUE(measured.ok()) << c.name << ": " << measured.message();
        ASSERT_TRUE(measured->record.hasDescriptor) << c.name;
        const fmt::Bytes row = encodeMeasurementRow(measured->table, measured->record);
        EXPECT_EQ(test::library::hex(fmt::blake2b128(row.data(), row.size())), c.digest) << c.name;
    }
}

TEST(MeasurementRows, ADamagedRowIsMeasuredAgain)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    juce::WavAudioFormat wav;
    const std::string audio = writeAudio(pathJoin(lib, "kick.wav"), wav, 44100, 1, 16);
    const AudioMeasureOptions options;
    CountingReader reader;
    auto fresh = loadMeasurementRow(audio, digestOf(audio), rows, reader.reader(), options);
    ASSERT_TRUE(fresh.ok()) << fresh.message();
    // These bytes are the yardstick for the rest of the test: each damage is made from them, and
    // each new measurement has to reproduce them exactly.
    const std::string good = test::readFile(fresh->rowPath);
    IndexRecord elsewhere = fresh->record;
    elsewhere.path = pathJoin(lib, "other.wav");
    // A row is a 64-byte head, the fingerprint table and the record encoded as an index of one.
    // Encoding the record again gives its length, so with a record of R bytes the table is the
    // size - 64 - R bytes that follow the head. A change to the row layout has to be followed
    // here.
    const auto table = fmt::Bytes(good.begin() + 64, good.begin() + 64
                                  + static_cast<std::ptrdiff_t>(good.size() - 64 - encodeIndex(&fresh->record, 1).size()));
    struct Damage {
        const char* what;
        // The functions capture the locals by reference and return nothing; the ASSERT used in one
        // of them compiles only in a function returning void. Each one writes the whole file, so
        // no damage carries over into the next case.
        std::function<void(const std::string&)> apply;
        bool readable = false;  // a whole row, but of another file
    };
    const std::vector<Damage> damages{
        {"crc", [&](const std::string& p) { std::string b = good; b[b.size() - 3] ^= 0x10; test::writeFile(p, b); }},
        {"cut record", [&](const std::string& p) { test::writeFile(p, good.substr(0, good.size() - 7)); }},
        {"another path",
         [&](const std::string& p) {
             // The record must hold the length of the row that contains it. The first encoding,
             // with a provisional value, yields that length; the second stores it. This works
             // because the length does not depend on the value, and without it the row would be
             // refused for its size and not reach the path comparison.
             elsewhere.fileSize = kRowMaxBytes;
             elsewhere.fileSize = encodeMeasurementRow(table, elsewhere).size();
             const auto b = encodeMeasurementRow(table, elsewhere);
             test::writeFile(p, std::string(b.begin(), b.end()));
         },
         true},
        {"63 bytes", [&](const std::string& p) { test::writeFile(p, good.substr(0, 63)); }},
        {"over 32 MiB",
         [&](const std::string& p) {
             test::writeFile(p, good);
             // truncate lengthens the file here, filling it with zeros to one byte past the limit,
             // mostly without taking disk space. The valid row at the front shows that the length
             // alone is enough for a refusal.
             ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kRowMaxBytes + 1)), 0);
         }},
        {"size field", [&](const std::string& p) {
             IndexRecord r = fresh->record;
             // The row is encoded with a matching checksum but claims one byte more than it has,
             // so only the comparison with the real length can refuse it.
             r.fileSize += 1;
             const auto b = encodeMeasurementRow(table, r);
             test::writeFile(p, std::string(b.begin(), b.end()));
         }},
        {"a record the index refuses", [&](const std::string& p) {
             IndexRecord r = fresh->record;
             // Everything about this row is consistent except the value itself, so the refusal
             // must come from the check of the decoded record.
             r.mapX = std::numeric_limits<double>::quiet_NaN();
             const auto b = encodeMeasurementRow(table, r);
             test::writeFile(p, std::string(b.begin(), b.end()));
         }},
    };
    // Shows that the untouched row reads, so the refusals below come from the damage.
    ASSERT_TRUE(readMeasurementRow(fresh->rowPath).has_value());
    for (const Damage& d : damages) {
        d.apply(fresh->rowPath);
        // The row of another path is the one case that reads. It must still be measured again
        // below, because loadMeasurementRow also compares the stored path with the one asked for.
        EXPECT_EQ(readMeasurementRow(fresh->rowPath).has_value(), d.readable) << d.what;
        const int before = reader.calls;
        auto remade = loadMeasurementRow(audio, digestOf(audio), rows, reader.reader(), options);
        ASSERT_TRUE(remade.ok()) << d.what << ": " << remade.message();
        EXPECT_EQ(reader.calls, before + 1) << d.what;
        // Besides proving the repair, this puts the good row back on disk before the next damage.
        EXPECT_TRUE(test::readFile(fresh->rowPath) == good) << d.what;
    }

    // Every truncation and a flip of every byte of a valid row: refused, never a crash.
    const fmt::Bytes bytes(good.begin(), good.end());
    ASSERT_TRUE(parseMeasurementRow(bytes).has_value());
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(parseMeasurementRow(fmt::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))))
            << n;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        fmt::Bytes b = bytes;
        // XOR with a nonzero value changes the byte whatever it held, so no step of this loop
        // tests an unchanged row.
        b[i] ^= 0x41;
        const auto r = parseMeasurementRow(b);
        if (r) {
            EXPECT_EQ(checkIndexRecord(*r), IndexRecordFault::None) << i;
        }
        // Only the unchecked head bytes may change and still read.
        EXPECT_TRUE(!r || (i >= 12 && i < 16) || (i >= 52 && i < 64)) << i;
    }
}

TEST(MeasurementRows, AMissingFolderFailsTheWrite)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib");
    juce::WavAudioFormat wav;
    const std::string audio = writeAudio(pathJoin(lib, "hat.wav"), wav, 44100, 1, 16);
    CountingReader reader;
    // The file is decoded and measured before the write is tried, so the count below is 1 although
    // no row comes out of it. The measured result is not returned without its row.
    auto r = loadMeasurementRow(audio, digestOf(audio), pathJoin(lib, "no such folder"), reader.reader(), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), fmt::ErrorCode::WriteIo);
    EXPECT_EQ(r.message(), "audio measurement could not be written");
    EXPECT_EQ(reader.calls, 1);
    auto gone = loadMeasurementRow(pathJoin(lib, "gone.wav"), {}, lib, reader.reader(), {});
    EXPECT_EQ(gone.message(), "audio file not found");
    // An empty reader is reported as an error of its own and is not called. The audio file does
    // exist here, so the message cannot stem from a missing file.
    auto noReader = loadMeasurementRow(audio, digestOf(audio), lib, {}, {});
    EXPECT_EQ(noReader.message(), "audio indexing requires the audio decoder");
}

TEST(MeasurementRows, AGeneratedLibraryScansIntoTheStoreAndAgainMeasuresNothing)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    struct Kind {
        juce::AudioFormat* format;
        const char* ext;
        int bits;
    };
    // Five kinds, three rates and two widths make 30 files.
    const Kind kinds[] = {{&wav, "wav", 16}, {&wav, "wav", 24}, {&wav, "wav", 32}, {&aiff, "aif", 16}, {&flac, "flac", 24}};
    const double rates[] = {44100, 48000, 96000};
    std::vector<std::string> audio;
    int n = 0;
    for (const Kind& k : kinds)
        for (const double rate : rates)
            for (int channels = 1; channels <= 2; ++channels) {
                // Spreads the files over four folders and puts every third one a level deeper: n =
                // 0 goes to "set 0/deep", n = 5 to "set 1". The walk has to descend into both
                // levels to find them.
                const std::string folder = pathJoin(lib, std::string("set ") + std::to_string(n % 4) + (n % 3 == 0 ? "/deep" : ""));
                audio.push_back(writeAudio(pathJoin(folder, "tom " + std::to_string(n) + "." + k.ext), *k.format, rate,
                                           channels, k.bits, 4800));
                ++n;
            }
    CountingReader reader;
    const AudioMeasureOptions options;
    // The scan knows nothing of rows; it hands over a path and a digest, and this function binds
    // the folder, the reader and the options. All of them are captured by reference and must
    // outlive both scans.
    const ScanCore::MeasureAudio measure = [&](std::string path, std::array<std::uint8_t, 16> digest) {
        return loadMeasurementRow(path, digest, rows, reader.reader(), options);
    };
    IndexStore store;
    const auto report = ScanCore::visitPath(lib, store, {}, true, measure, {});
    EXPECT_EQ(report.found, audio.size());
    EXPECT_EQ(report.indexed, audio.size());
    EXPECT_EQ(report.failed, 0u) << (report.failures.empty() ? "" : report.failures[0].path + " " + report.failures[0].message);
    store.consolidate();
    for (const auto& r : store.sortedRecords) {
        EXPECT_EQ(checkIndexRecord(r), IndexRecordFault::None) << r.path;
        EXPECT_EQ(r.sourceKind, 3);
        EXPECT_EQ(r.drumType, DrumType::Tom) << r.path;
    }
    // The index is encoded from sortedRecords, so consolidate has to come first. Decoding must
    // give back equal records in equal order.
    const auto image = encodeIndex(store.sortedRecords.data(), store.sortedRecords.size());
    auto decoded = decodeIndex(image.data(), image.size());
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(*decoded == store.sortedRecords);

    // Nothing changed: no decode, no payload, no row rewritten.
    std::vector<std::pair<std::string, std::int64_t>> rowTimes;
    for (const auto& name : test::library::listFolder(rows)) {
        struct stat st {};
        ::stat(pathJoin(rows, name).c_str(), &st);
        // The time is kept in nanoseconds, since a rewrite within the same second would not show
        // in tv_sec alone.
        rowTimes.push_back({name, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    const int calls = reader.calls;
    // The same store goes in again; its records are what let the scan count each file as unchanged
    // and skip it.
    const auto second = ScanCore::visitPath(lib, store, {}, true, measure, {});
    EXPECT_EQ(second.unchanged, audio.size());
    EXPECT_EQ(second.payloadBytes, 0u);
    EXPECT_EQ(reader.calls, calls);
    for (const auto& [name, ns] : rowTimes) {
        struct stat st {};
        ::stat(pathJoin(rows, name).c_str(), &st);
        EXPECT_EQ(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, ns) << name;
    }
}

// A library as a user keeps one: 40 audio files of every writer, depth, rate and
// width in nested folders, and 6 kits (measured and not, one signed by a publisher
// the built-in root does not know, one file that only bears the kit extension),
// walked into a store through the real measurement rows.
TEST(MeasurementRows, AMixedLibraryOfAudioAndKitsWalksIntoTheStoreOnce)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    struct Kind {
        juce::AudioFormat* format;
        const char* ext;
        int bits;
    };
    const Kind kinds[] = {{&wav, "wav", 16}, {&wav, "wav", 24}, {&wav, "wav", 32}, {&aiff, "aiff", 24}, {&flac, "flac", 16}};
    const double rates[] = {44100, 48000, 96000};
    const char* classes[] = {"kick", "snare", "hat", "tom", "crash"};
    std::vector<std::string> audio;
    for (int n = 0; n < 40; ++n) {
        // The kind and the drum class share the index n % 5, while rate and width run on other
        // periods, so the first 30 files already cover every mix of kind, rate and width. For
        // example n = 7 is a 32-bit "hat 7.wav" in drums/hat/close/room at 48000, with two
        // channels and 2400 frames.
        const Kind& k = kinds[n % 5];
        const std::string folder = pathJoin(lib, std::string("drums/") + classes[n % 5] + (n % 2 ? "/close/room" : ""));
        audio.push_back(writeAudio(pathJoin(folder, std::string(classes[n % 5]) + " " + std::to_string(n) + "." + k.ext),
                                   *k.format, rates[n % 3], 1 + (n / 5) % 2, k.bits, 2400 + 600 * (n % 7)));
        ASSERT_FALSE(audio.back().empty());
    }
    const auto kitOf = [](const std::string& name, int drumClass, int samples) {
        std::vector<NamedRecording> recs;
        for (int s = 0; s < samples; ++s)
            recs.push_back({test::library::pcm16(48000, 4800, 0.3 + 0.1 * s), "hit " + std::to_string(s)});
        ImportOptions options;
        options.kitName = name;
        options.drumClass = drumClass;
        auto kit = buildZemFromSamples(recs, options);
        EXPECT_TRUE(kit.ok()) << kit.message();
        return std::move(kit).value();
    };
    const auto writeKitBytes = [&](const std::string& relative, const fmt::Bytes& bytes) {
        const std::string path = pathJoin(lib, relative);
        juce::File(path).getParentDirectory().createDirectory();
        test::writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    };
    // The order matters below: 0 and 1 are the measured kits, 2 and 3 the unmeasured ones, 4 the
    // signed one. The foreign file is kept apart because it gets no record.
    std::vector<std::string> kits;
    for (int i = 0; i < 4; ++i) {
        const BuiltKit kit = kitOf("Snare " + std::to_string(i), 1, 2 + i);
        kits.push_back(writeKitBytes("kits/" + std::string(i % 2 ? "more/" : "") + "Snare " + std::to_string(i) + ".zem",
                                     fmt::writeZem6ToBytes(kit.model, kit.blobs).value()));
        if (i < 2) {
            // Measured after writing, since measureZemFile works on the file at that path. The
            // scan then finds one articulation in each of these two kits and none in the others.
            ASSERT_TRUE(measureZemFile(kits.back(), DrumType::Snare).ok());
        }
    }
    BuiltKit signedKit = kitOf("Signed Kick", 0, 2);
    const auto root = fmt::testing::seededKey(3), publisher = fmt::testing::seededKey(4);
    // The certificate must be in the model before the kit is written, because signKit takes the
    // finished bytes; adding it later would change what was signed.
    fmt::putKeptKey(signedKit.model.mtad.kept_keys,
                    {fmt::kCertificateKey,
                     fmt::testing::encodeCert(fmt::testing::makeCert(root, publisher, "com.example", "Example"))});
    kits.push_back(writeKitBytes(
        "kits/Signed Kick.zem",
        fmt::testing::signKit(fmt::writeZem6ToBytes(signedKit.model, signedKit.blobs, {true}).value(), publisher,
                              "com.example")));
    const std::string foreign = writeKitBytes("kits/more/Foreign.zem", fmt::Bytes(300, 'F'));

    CountingReader reader;
    const AudioMeasureOptions options;
    const ScanCore::MeasureAudio measure = [&](std::string path, std::array<std::uint8_t, 16> digest) {
        return loadMeasurementRow(path, digest, rows, reader.reader(), options);
    };
    IndexStore store;
    const auto report = ScanCore::visitPath(lib, store, {}, true, measure, {});
    EXPECT_FALSE(report.aborted);
    // 40 audio files, four snare kits, the signed kit and the foreign file make 46; only the
    // foreign one fails, which leaves 45.
    EXPECT_EQ(report.found, 46u);
    EXPECT_EQ(report.indexed, 45u);
    ASSERT_EQ(report.failed, 1u);
    EXPECT_EQ(report.failures[0].path, foreign);
    EXPECT_EQ(report.failures[0].message, "ModelInvalid: legacy read refused: " + foreign
                                              + " does not start with a known legacy format tag");
    // Kits do not pass through the audio reader, so the count equals the number of audio files.
    EXPECT_EQ(reader.calls, 40);
    EXPECT_GT(report.payloadBytes, 0u);  // the two unmeasured kits' samples
    store.consolidate();
    ASSERT_EQ(store.sortedRecords.size(), 45u);
    for (const auto& r : store.sortedRecords) {
        EXPECT_EQ(checkIndexRecord(r), IndexRecordFault::None) << r.path;
        // The reader refuses to open a kit whose signature fails, so an unmeasured
        // signed kit of an unknown publisher has no descriptor.
        EXPECT_EQ(r.hasDescriptor, r.path != kits[4]) << r.path;
        const bool isKit = core::pathExtension(r.path) == ".zem";
        EXPECT_EQ(r.sourceKind, isKit ? 2 : 3) << r.path;
        if (r.path == kits[4]) {
            // The escaped bytes are the UTF-8 form of the warning sign U+26A0.
            EXPECT_EQ(r.label, "\xE2\x9A\xA0 MODIFIED");
            EXPECT_EQ(r.provenance, 4);
        } else {
            EXPECT_EQ(r.label, "USER") << r.path;
        }
        if (isKit) {
            EXPECT_EQ(r.articulations.size(), r.path == kits[0] || r.path == kits[1] ? 1u : 0u) << r.path;
        }
    }
    const auto image = encodeIndex(store.sortedRecords.data(), store.sortedRecords.size());
    auto decoded = decodeIndex(image.data(), image.size());
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_TRUE(*decoded == store.sortedRecords);

    // Nothing changed: no decode, no payload, no row rewritten; the foreign file fails again.
    const auto rowTimes = [&] {
        // Gathers name and time of each row in the order listFolder returns them. Comparing two
        // such lists catches added and removed rows as well as rewritten ones.
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& name : test::library::listFolder(rows)) {
            struct stat st {};
            ::stat(pathJoin(rows, name).c_str(), &st);
            out.push_back({name, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
        }
        return out;
    };
    const auto before = rowTimes();
    EXPECT_EQ(before.size(), 40u);
    const auto second = ScanCore::visitPath(lib, store, {}, true, measure, {});
    // The foreign file left no record in the store, so the second scan has nothing to match it
    // with and tries it again, while the 45 recorded files are passed over.
    EXPECT_EQ(second.unchanged, 45u);
    EXPECT_EQ(second.failed, 1u);
    EXPECT_EQ(second.payloadBytes, 0u);
    EXPECT_EQ(reader.calls, 40);
    EXPECT_EQ(rowTimes(), before);
}

// Files the audio reader cannot read fail with its text on every scan, and a
// stale record of such a file leaves the store; the good file beside them is kept.
TEST(MeasurementRows, UnreadableAudioFailsWithTheReaderTextOnEveryScan)
{
    const ResamplerOn resampler;
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    juce::WavAudioFormat wav;
    const std::string good = writeAudio(pathJoin(lib, "snare.wav"), wav, 48000, 1, 16);
    const std::string broken = pathJoin(lib, "broken.wav");
    test::writeFile(broken, "RIFF but not a wave file at all");
    const std::string m4a = pathJoin(lib, "clip.m4a");
    test::writeFile(m4a, "not decodable on this system");
    CountingReader reader;
    const AudioMeasureOptions options;
    const ScanCore::MeasureAudio measure = [&](std::string path, std::array<std::uint8_t, 16> digest) {
        return loadMeasurementRow(path, digest, rows, reader.reader(), options);
    };
    IndexStore store;
    // Stands for a file that was indexed once and has since become unreadable. Its measurementPath
    // names a row that does not exist.
    IndexRecord stale;
    stale.path = broken;
    stale.sourceKind = 3;
    stale.measurementPath = pathJoin(rows, "old.kvm");
    store.upsert(stale);
    for (int pass = 1; pass <= 2; ++pass) {
        const auto report = ScanCore::visitPath(lib, store, {}, false, measure, {});
        EXPECT_EQ(report.found, 3u) << pass;
        ASSERT_EQ(report.failed, 2u) << pass;
        // Keyed by path, so the test does not depend on the order in which the scan meets the two
        // files.
        std::map<std::string, std::string> texts;
        for (const auto& f : report.failures)
            texts[f.path] = f.message;
        EXPECT_EQ(texts[broken], "ModelInvalid: unsupported or unreadable audio file: " + broken) << pass;
        EXPECT_EQ(texts[m4a], "ModelInvalid: unsupported or unreadable audio file: " + m4a) << pass;
        // No row is written for a failed read, so nothing spares the next attempt: 1 + 2 = 3 calls
        // after the first pass and 1 + 4 = 5 after the second.
        EXPECT_EQ(reader.calls, 1 + 2 * pass) << pass;  // the good file once, the others on every scan
        store.consolidate();
        // The stale record is already gone after the first pass, and the second does not bring it
        // back.
        ASSERT_EQ(store.sortedRecords.size(), 1u) << pass;
        EXPECT_EQ(store.sortedRecords[0].path, good);
    }
}

}  // namespace
}  // namespace kv6::lib
