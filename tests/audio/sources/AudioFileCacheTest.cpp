/*
 * Checks how audio files become cached kit files and how those are found, loaded, rebuilt and
 * retired. A cache entry's name carries a hash of the source's path, size, modification time and
 * trim settings, so the tests fix these values with real files and compare the resulting names.
 * The retire tests build a cache folder and a list of hash and source path, then look at what a
 * pass leaves on disk. The cache folder and the list have fixed places under the app data folder,
 * and a pass keeps state between calls, so tests that call retire() depend on starting fresh. The
 * acquire tests load kits and WAV files through acquireSource and check the instrument, the kit
 * info and the failure fields together.
 */
#include "audio/sources/AudioFileCache.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "KitFixtures.h"
#include "WavWriter.h"
#include "audio/sources/AudioFiles.h"
#include "runtime/AppDataFolder.h"

namespace kv6::core {
namespace {

using test::KitRow;
using test::KitSpec;
using test::toneAudio;

// Sets the access and modification times alike, to the nanosecond. The ASSERT returns from this
// helper only, so after a failure the calling test is marked failed but carries on.
void setMtime(const std::string& path, std::int64_t sec, long nsec)
{
    const timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST(CacheNaming, KeysSuffixesAndHashes)
{
    // The suffix is part of the key, so each pair of thresholds gets its own conversion. With
    // trimming off it is empty, and the thresholds then have no effect on the name.
    EXPECT_EQ(AudioFileCache::trimSuffix(true, -60, -90), "|trim|s-60|e-90");
    EXPECT_EQ(AudioFileCache::trimSuffix(false, -60, -90), "");
    EXPECT_EQ(AudioFileCache::entryKey("/a/b.wav", 10, 20, ""), "3|/a/b.wav|10|20");
    // h = h * 101 + code point, modulo 2^64 (worked out by hand).
    EXPECT_EQ(AudioFileCache::keyHash("3|/a/b.wav|10|20"), "d6c5b7c316dabcd7");
    EXPECT_EQ(AudioFileCache::keyHash("3|/x/caf\xC3\xA9.wav|1234|1700000000123456789|trim|s-60|e-90"),
              "150b045ffa6747e4");
    // Worked: 'a' is 97, 97 * 101 + 65533 = 75330, and 75330 * 101 + 98 = 7608428, which is
    // 0x74186c. The literal is split because "\xFFb" would be read as one hex escape.
    EXPECT_EQ(AudioFileCache::keyHash("a\xFF" "b"), "74186c");  // a malformed byte counts as U+FFFD
    EXPECT_EQ(AudioFileCache::keyHash(""), "0");
    // The start threshold sits in the high 32 bits and the end threshold in the low 32. The mask
    // and the cast back to a signed type recover negative values: -90 is stored as 0xFFFFFFA6.
    const auto packed = AudioFileCache::packThresholds(-60, -90);
    EXPECT_EQ(static_cast<std::int32_t>(packed >> 32), -60);
    EXPECT_EQ(static_cast<std::int32_t>(packed & 0xFFFFFFFFu), -90);
}

TEST(CacheNaming, EntryPathOfAnAudioFile)
{
    const auto dir = test::makeTempDir();
    const auto wav = dir + "/caf\xC3\xA9.wav";
    test::writeFile(wav, std::string(1234, 'x'));
    // Pinning the time lets the key be written out by hand: 1700000000 s and 123456789 ns join
    // into 1700000000123456789.
    setMtime(wav, 1700000000, 123456789);
    const auto key = AudioFileCache::entryKey(wav, 1234, 1700000000123456789ULL, "|trim|s-60|e-90");
    EXPECT_EQ(AudioFileCache::cacheEntryPath(wav, true, -60, -90),
              AudioFileCache::cacheFolder() + "/caf\xC3\xA9-" + AudioFileCache::keyHash(key) + ".zem");
    // The overload taking packed thresholds must name the same file, or one conversion would exist
    // under two names.
    EXPECT_EQ(AudioFileCache::cacheEntryPath(wav, true, AudioFileCache::packThresholds(-60, -90)),
              AudioFileCache::cacheEntryPath(wav, true, -60, -90));
    EXPECT_NE(AudioFileCache::cacheEntryPath(wav, false, -60, -90), AudioFileCache::cacheEntryPath(wav, true, -60, -90));
    // Without a regular file there is no size and time to build a key from, so a missing path and
    // a directory both give an empty string.
    EXPECT_EQ(AudioFileCache::cacheEntryPath(dir + "/missing.wav", true, -60, -90), "");
    EXPECT_EQ(AudioFileCache::cacheEntryPath(dir, true, -60, -90), "");
    EXPECT_EQ(AudioFileCache::cacheFolder(), appDataFolder().getFullPathName().toStdString() + "/Audio Cache");

    // Illegal characters go; a long stem is cut to 128 code points keeping an extension-like tail.
    const std::string longName = std::string(140, 'a') + ".x";
    const auto longWav = dir + "/" + longName + ".wav";
    test::writeFile(longWav, "y");
    // The stem here is 140 letters plus ".x", 142 in all. Cutting to 128 keeps the two characters
    // of ".x" and leaves 126 letters.
    const auto entry = AudioFileCache::cacheEntryPath(longWav, false, 0, 0);
    const auto stem = std::filesystem::path(entry).stem().string();
    // The hash is hexadecimal and holds no dash, so the last dash is where the readable stem ends,
    // even if the stem has dashes of its own.
    EXPECT_EQ(stem.substr(0, stem.rfind('-')), std::string(126, 'a') + ".x");
    const auto odd = dir + "/a#b@c,d.wav";
    test::writeFile(odd, "z");
    const auto oddStem = std::filesystem::path(AudioFileCache::cacheEntryPath(odd, false, 0, 0)).stem().string();
    EXPECT_EQ(oddStem.substr(0, oddStem.rfind('-')), "abcd");
}

TEST(RetiredList, ReadSkipsLinesWithoutAHash)
{
    const auto path = test::makeTempDir() + "/Retired Audio Cache.txt";
    // Of the four lines the second has no TAB and the third has nothing before its TAB, so two
    // remain.
    test::writeFile(path, "abc\t/music/a.wav\nno tab here\n\t/leading/tab.wav\nff\t/x\ty.wav\n");
    const auto list = AudioFileCache::readRetiredList(path);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at("abc"), "/music/a.wav");
    EXPECT_EQ(list.at("ff"), "/x\ty.wav");  // split at the first TAB only
    EXPECT_TRUE(AudioFileCache::readRetiredList(path + ".missing").empty());
    EXPECT_FALSE(AudioFileCache::retire());
}

// Each file differs from a deletable conversion in one respect, so a survivor points to the rule
// that kept it. Only the two "kick" entries meet all the conditions: listed, old enough, without a
// .keep file, and still the name their source gives.
TEST(RetirePass, DeletesOnlyOldConversionsItsSourcesStillName)
{
    const auto dir = test::makeTempDir();
    std::filesystem::create_directories(AudioFileCache::cacheFolder());
    const auto old = std::time(nullptr) - 2 * 3600;
    std::string list;
    std::map<std::string, std::string> lines;
    // A source audio file, its conversion under a trim setting, in the list and two hours old.
    const auto convert = [&](const std::string& name, bool trim) {
        const auto wav = dir + "/" + name + ".wav";
        // "kick" is converted twice. Writing its source again would change the modification time,
        // and with it the hash, so the first entry would no longer match its source.
        if (!std::filesystem::exists(wav))
            test::writeFile(wav, name);
        const auto entry = AudioFileCache::cacheEntryPath(wav, trim, -60, -90);
        test::writeFile(entry, "a converted kit");
        // The age is set last, because writing the entry stamps it with the current time.
        setMtime(entry, old, 0);
        const auto stem = std::filesystem::path(entry).stem().string();
        // Keyed by hash, so the two conversions of "kick" give two list lines with the same source
        // path.
        lines[stem.substr(stem.rfind('-') + 1)] = wav;
        return entry;
    };
    const auto plain = convert("kick", false);
    const auto trimmed = convert("kick", true);
    const auto kept = convert("snare", false);
    // A file with the entry's full name plus ".keep" protects that entry, and the pass leaves the
    // marker in place too.
    test::writeFile(kept + ".keep", "");
    const auto young = convert("hat", false);
    // Replaces the two hours set by convert with one minute, which is too recent to be retired.
    setMtime(young, std::time(nullptr) - 60, 0);
    const auto changed = convert("tom", false);
    // The size goes from 3 to 26 bytes, so the key computed now no longer gives the listed hash.
    test::writeFile(dir + "/tom.wav", "the tom was recorded again");  // new size: another name
    const auto gone = convert("ride", false);
    // With the source gone, cacheEntryPath gives an empty string, so nothing confirms the listed
    // entry.
    std::filesystem::remove(dir + "/ride.wav");
    const auto unlisted = AudioFileCache::cacheFolder() + "/clap-1234.zem";
    test::writeFile(unlisted, "not in the list");
    setMtime(unlisted, old, 0);
    const auto other = AudioFileCache::cacheFolder() + "/notes.txt";
    test::writeFile(other, "x");
    for (const auto& [hash, wav] : lines)
        list += hash + "\t" + wav + "\n";
    // The list must be on disk before retire() runs, since the pass takes its candidates from
    // there.
    test::writeFile(AudioFileCache::retiredListPath(), list);

    EXPECT_FALSE(AudioFileCache::retire());  // fewer than 25: one step ends the pass
    EXPECT_FALSE(std::filesystem::exists(plain));
    EXPECT_FALSE(std::filesystem::exists(trimmed));
    for (const auto& stays : {kept, young, changed, gone, unlisted, other})
        EXPECT_TRUE(std::filesystem::exists(stays)) << stays;
    EXPECT_TRUE(std::filesystem::exists(kept + ".keep"));
}

// A pass is split into steps of 25 deletions. True means that more is left and retire() should be
// called again; false means that the pass has ended.
TEST(RetirePass, TakesTwentyFiveKitsAStep)
{
    const auto dir = test::makeTempDir();
    std::filesystem::create_directories(AudioFileCache::cacheFolder());
    std::string list;
    // Thirty entries need a full step and a partial one: 25, then 5. Each has its own source path
    // and so its own hash.
    for (int i = 0; i < 30; ++i) {
        const auto wav = dir + "/hit " + std::to_string(i) + ".wav";
        test::writeFile(wav, std::to_string(i));
        const auto entry = AudioFileCache::cacheEntryPath(wav, false, -60, -90);
        test::writeFile(entry, "a converted kit");
        setMtime(entry, std::time(nullptr) - 7200, 0);
        const auto stem = std::filesystem::path(entry).stem().string();
        list += stem.substr(stem.rfind('-') + 1) + "\t" + wav + "\n";
    }
    test::writeFile(AudioFileCache::retiredListPath(), list);
    // Counts everything in the cache folder, not just kits, so the folder must start out empty.
    // Reaching 0 also shows that the list file is kept outside it.
    const auto left = [] {
        return std::distance(std::filesystem::directory_iterator(AudioFileCache::cacheFolder()),
                             std::filesystem::directory_iterator());
    };
    EXPECT_TRUE(AudioFileCache::retire());
    EXPECT_EQ(left(), 5);
    EXPECT_FALSE(AudioFileCache::retire());
    EXPECT_EQ(left(), 0);
    // The pass is done; no new one starts within the hour.
    EXPECT_FALSE(AudioFileCache::retire());
}

// Gives each test its own temporary folder and a way to write small kits there. kit() returns the
// full path of the file it wrote.
class AcquireTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test::makeTempDir(); }
    std::string kit(const std::string& name, int rows = 2)
    {
        KitSpec spec;
        // Row i holds 2000 + 100 * i frames, so the samples of a kit differ in length.
        // RebuildAtRate relies on the 2000 of the first row.
        for (int i = 0; i < rows; ++i)
            spec.rows.push_back({1, 1, 1, toneAudio(2000 + 100 * static_cast<std::uint64_t>(i), 1, 0.5)});
        return test::writeKit(spec, dir + "/" + name);
    }
    std::string dir;
};

TEST_F(AcquireTest, Zem6KitAtTheSessionRate)
{
    const auto path = kit("kit.zem");
    auto b = AudioFileCache::acquireSource(48000.0, path);
    ASSERT_EQ(b.error, "");
    ASSERT_NE(b.instrument, nullptr);
    EXPECT_EQ(b.failureSource, 0);
    EXPECT_EQ(b.instrument->name, path);
    // The instrument is built for the session rate, while tailSource keeps the 44100 Hz of the kit
    // itself.
    EXPECT_TRUE(b.instrument->builtFor(48000));
    EXPECT_EQ(b.instrument->tailSource.sourceRate, 44100u);
    EXPECT_EQ(b.kitInfo.sampleCount, 2);
    EXPECT_EQ(b.kitInfo.instrumentName, "Fixture");
    EXPECT_EQ(b.kitInfo.drumType, "snare");
    EXPECT_EQ(b.kitInfo.status, 0);
    EXPECT_EQ(b.reportValue, 2);
    // A session rate of 0 falls back to the rate of the kit.
    EXPECT_EQ(AudioFileCache::acquireSource(0.0, path).instrument->playbackRate, 44100);  // not prepared yet
}

// Runs acquireSource on inputs that must fail and checks that the result says which reader refused
// and whether there was a file at all. An instrument loaded beforehand must come through
// unchanged.
TEST_F(AcquireTest, FailuresNameTheirReader)
{
    const auto good = kit("good.zem");
    auto first = AudioFileCache::acquireSource(44100.0, good);
    ASSERT_NE(first.instrument, nullptr);
    // A copy, not a reference, so the comparison at the end would notice a write to the loaded
    // samples.
    const std::vector<float> before = first.instrument->samples[0].resident[0];

    // A damaged copy of the kit: the reader's error, nothing else touched.
    auto bytes = test::readFile(good);
    // Flipping one bit guarantees a changed byte, whatever its value, and keeps the file length
    // the same.
    bytes[bytes.size() / 2] ^= 0x40;
    test::writeFile(dir + "/damaged.zem", bytes);
    test::writeFile(dir + "/legacy.zem", "Zem_v3.2" + std::string(64, '\0'));
    test::writeFile(dir + "/noise.wav", "definitely not audio");
    // For a path without a file the extension still picks the source: missing.wav is reported
    // under AudioDecode, missing.zem under KitReader. A directory counts as no file, although it
    // exists.
    const struct {
        std::string path;
        std::int32_t source;
        bool noFile;
        std::string prefix;
    } cases[] = {
        {dir + "/damaged.zem", AudioFileCache::KitReader, false, ""},
        {dir + "/legacy.zem", AudioFileCache::LegacyReader, false, "legacy read refused: the layout of Zem_v3.2"},
        {dir + "/noise.wav", AudioFileCache::AudioDecode, false, "unsupported or unreadable audio file: "},
        {dir + "/missing.zem", AudioFileCache::KitReader, true, "kit file not found: "},
        {dir + "/missing.wav", AudioFileCache::AudioDecode, true, "kit file not found: "},
        {dir, AudioFileCache::KitReader, true, "kit file not found: "},
        {"", AudioFileCache::KitReader, true, "no kit path given"},
    };
    for (const auto& c : cases) {
        const auto b = AudioFileCache::acquireSource(44100.0, c.path);
        EXPECT_EQ(b.instrument, nullptr) << c.path;
        EXPECT_EQ(b.failureSource, c.source) << c.path << ": " << b.error;
        EXPECT_EQ(b.noFile, c.noFile) << c.path;
        EXPECT_FALSE(b.error.empty()) << c.path;
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the message may vary.
        EXPECT_EQ(b.error.rfind(c.prefix, 0), 0u) << b.error;
        EXPECT_NE(b.failureCode, 0) << c.path;
    }
    EXPECT_EQ(first.instrument->samples[0].resident[0], before);
    EXPECT_TRUE(std::filesystem::exists(good));
}

TEST_F(AcquireTest, AudioFilesAreConvertedOnceIntoTheCache)
{
    std::vector<double> samples;
    for (int i = 0; i < 4410; ++i)
        samples.push_back(0.5 * std::sin(0.05 * i));
    const auto wav = dir + "/Snare 01.wav";
    test::writeFile(wav, test::makeWav({1, 1, 44100, 16}, samples));
    // acquireSource is given no trim settings, so the expected entry has to be computed from the
    // current ones or its hash would differ.
    const auto trim = AudioFileCache::trimSettings();
    const auto entry = AudioFileCache::cacheEntryPath(wav, trim.on, trim.startDb, trim.endDb);

    auto b = AudioFileCache::acquireSource(44100.0, wav);
    ASSERT_EQ(b.error, "");
    ASSERT_NE(b.instrument, nullptr);
    EXPECT_EQ(b.instrument->name, wav);
    // The instrument keeps the name of the audio file the user chose, while alternatePath and
    // kitPath point to the conversion that was read.
    EXPECT_EQ(b.instrument->alternatePath, entry);
    EXPECT_EQ(b.kitInfo.kitPath, entry);
    EXPECT_EQ(b.kitInfo.converted, 1);
    EXPECT_EQ(b.instrument->drumClass, 1);  // from the file name
    ASSERT_TRUE(std::filesystem::exists(entry));
    // Taken after the first load; a second conversion would rewrite the entry and move this time.
    const auto made = std::filesystem::last_write_time(entry);

    auto again = AudioFileCache::acquireSource(44100.0, wav);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(std::filesystem::last_write_time(entry), made);  // reused, not rewritten
    EXPECT_EQ(again.instrument->samples[0].resident[0], b.instrument->samples[0].resident[0]);
}

TEST_F(AcquireTest, RebuildAtRate)
{
    const auto path = kit("rebuild.zem");
    auto b = AudioFileCache::acquireSource(44100.0, path);
    ASSERT_NE(b.instrument, nullptr);
    // Refers into b, which must stay alive for as long as old is used.
    const auto& old = *b.instrument;
    int code = -1;
    auto rebuilt = AudioFileCache::rebuildAtRate(old, 96000, code);
    ASSERT_EQ(code, AudioFileCache::RebuildOk);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt.instrument->builtFor(96000));
    EXPECT_FALSE(rebuilt.instrument->builtFor(44100));
    EXPECT_NE(rebuilt.instrument->serial, old.serial);
    EXPECT_EQ(rebuilt.instrument->name, old.name);
    // The length is scaled in whole numbers, rounded down, plus one: 2000 * 96000 / 44100 is 4353,
    // so 4354 frames.
    EXPECT_EQ(rebuilt.instrument->samples[0].frames, 2000u * 96000 / 44100 + 1);
    EXPECT_TRUE(old.builtFor(44100));  // the old instrument is unchanged

    // A second rebuild at the same rate is not due: both rate fields already match.
    EXPECT_TRUE(rebuilt.instrument->builtFor(96000));

    EXPECT_FALSE(AudioFileCache::rebuildAtRate(old, 0, code));
    EXPECT_EQ(code, AudioFileCache::RebuildInvalidRate);
    // A default instrument has no reader to fetch its samples from again, so even a valid rate is
    // refused.
    Instrument bare;
    EXPECT_FALSE(AudioFileCache::rebuildAtRate(bare, 48000, code));
    EXPECT_EQ(code, AudioFileCache::RebuildNoReader);

    // Only the time changes here, not the bytes, and that is enough to refuse. It comes last
    // because old can no longer be rebuilt from this file afterwards.
    setMtime(path, 1600000000, 5);  // the kit changed since it was loaded
    EXPECT_FALSE(AudioFileCache::rebuildAtRate(old, 48000, code));
    EXPECT_EQ(code, AudioFileCache::RebuildSourceChanged);
}

// A saved state may name a conversion that no longer exists. The hash in that name leads through
// the retired list to the source audio file, and from there to the entry that exists now.
TEST_F(AcquireTest, RetiredSourceFindsTheConversionOfAStateAudioFile)
{
    std::vector<double> samples(2000, 0.25);
    const auto wav = dir + "/tom.wav";
    test::writeFile(wav, test::makeWav({1, 1, 44100, 16}, samples));
    const auto entry = AudioFileCache::cacheEntryPath(wav, false, -60, -90);
    std::filesystem::create_directories(AudioFileCache::cacheFolder());
    // The content is not a real kit; for this lookup it is enough that the file exists.
    test::writeFile(entry, "a converted kit");
    // The state names a conversion that is gone, with the same hash as the entry.
    const auto stem = std::filesystem::path(entry).stem().string();
    const auto hash = stem.substr(stem.rfind('-') + 1);
    // The stem differs from the entry's, so only the hash can connect the two.
    const auto gone = AudioFileCache::cacheFolder() + "/old name-" + hash + ".zem";
    test::writeFile(AudioFileCache::retiredListPath(), hash + "\t" + wav + "\n");

    EXPECT_EQ(AudioFileCache::retiredSource(gone, {wav}), entry);
    // The list names tom.wav for this hash, so a state that holds a different audio file gets no
    // match.
    EXPECT_EQ(AudioFileCache::retiredSource(gone, {dir + "/other.wav"}), "");
    EXPECT_EQ(AudioFileCache::retiredSource(entry, {wav}), "");  // still exists: nothing to replace
    EXPECT_EQ(AudioFileCache::retiredSource(dir + "/old name-" + hash + ".zem", {wav}), "");  // not in the cache
}

}  // namespace
}  // namespace kv6::core
