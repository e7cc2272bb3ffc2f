// The library's side of the audio cache in the test's own "Audio Cache" folder,
// with the cache's real naming and list reader: keep markers, the retired list,
// and the retirement checks.
#include "library/core/CacheReconcile.h"
#include "library/core/FloatEntry.h"

#include "Folders.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/sources/AudioFiles.h"
#include "format/instruments/KitsFromSamples.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "support/DrumWav.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>

namespace kv6::core {
namespace {

using test::library::listFolder;

// Forwards to the cache's own functions, so the names the tests expect and the names the library
// looks up come from one place. Only the two thresholds are the test's: they go into the entry
// path, and a test changes them to make the library look for other converted files.
AudioCacheNaming realNaming(int startDb = -60, int endDb = -90)
{
    AudioCacheNaming n;
    n.cacheDir = AudioFileCache::cacheFolder();
    n.retiredListPath = AudioFileCache::retiredListPath();
    n.kitPath = [](const std::string& audio, bool trim, int s, int e) {
        return AudioFileCache::cacheEntryPath(audio, trim, s, e);
    };
    n.readList = [](const std::string& list) { return AudioFileCache::readRetiredList(list); };
    // Captures by value because the callback runs after this function has returned.
    n.thresholds = [startDb, endDb](int& s, int& e) {
        s = startDb;
        e = endDb;
    };
    n.isAudioExtension = [](const std::string& ext) { return isAudioFileExtension(ext); };
    return n;
}

// Modification time in nanoseconds, or -1 when stat fails. Two failed reads compare equal, so the
// file must be known to exist before times are compared.
std::int64_t mtimeNs(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(CacheReconcile, MarksTheCacheKitsTheLibraryHolds)
{
    const std::string cache = AudioFileCache::cacheFolder();
    ASSERT_TRUE(juce::File(cache).createDirectory().wasOk());
    const std::string kit = pathJoin(cache, "Snare-1f.zem");
    test::writeFile(kit, "kit");
    // A kit one folder down is in the list too, but gets no marker: just the kits directly in the
    // cache folder do.
    juce::File(pathJoin(cache, "sub")).createDirectory();
    const std::string nested = pathJoin(cache, "sub/Deep-2.zem");
    test::writeFile(nested, "kit");
    const std::string markedBefore = pathJoin(cache, "Old-3.zem");
    test::writeFile(markedBefore, "kit");
    // The text shows whether an existing marker is rewritten.
    test::writeFile(markedBefore + ".keep", "left as it is");

    // Case and "\" variants of the path still name the kit; the marker takes its real name.
    std::string shouted = kit;
    // The whole path is raised, folders included, so the folder has to match without regard to
    // case as well. The marker must still be "Snare-1f.zem.keep", not "SNARE-1F.ZEM.keep".
    for (char& c : shouted)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const std::string clap = pathJoin(cache, "Clap-6.zem");
    test::writeFile(clap, "kit");
    std::string backslashed = clap;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // The leading separator goes back to "/", so the path stays absolute while the others remain
    // backslashes.
    backslashed = "/" + backslashed.substr(1);
    reconcileAudioCacheWithLibrary({shouted, backslashed, nested, markedBefore, "", "/elsewhere/x.zem"}, realNaming());
    EXPECT_EQ(listFolder(cache), (std::vector<std::string>{"Clap-6.zem", "Clap-6.zem.keep", "Old-3.zem",
                                                           "Old-3.zem.keep", "Snare-1f.zem", "Snare-1f.zem.keep",
                                                           "sub"}));
    EXPECT_EQ(listFolder(pathJoin(cache, "sub")), std::vector<std::string>{"Deep-2.zem"});
    EXPECT_EQ(test::readFile(markedBefore + ".keep"), "left as it is");

    // One kit at a time, as the kit editor and the retirement pass mark them.
    const std::string other = pathJoin(cache, "Tom-4.zem");
    test::writeFile(other, "kit");
    markKeptCacheKit(cache, pathJoin(cache, "Tom-4.txt"));
    // No such kit exists, and a marker without its kit must not appear.
    markKeptCacheKit(cache, pathJoin(cache, "Gone-5.zem"));
    // A trailing slash on the cache folder must not keep the kit from being recognised as lying in
    // it.
    markKeptCacheKit(cache + "/", other);
    EXPECT_TRUE(juce::File(other + ".keep").existsAsFile());
    EXPECT_FALSE(juce::File(pathJoin(cache, "Gone-5.zem.keep")).exists());
}

TEST(CacheReconcile, ConvertedKitsOfLibraryAudioEnterTheRetiredList)
{
    const std::string lib = test::makeTempDir("lib");
    const std::string cache = AudioFileCache::cacheFolder();
    juce::File(cache).createDirectory();
    const std::string list = AudioFileCache::retiredListPath();
    const std::string a =
        test::writeDrumWav(juce::File(pathJoin(lib, "a.wav")), 4800, 1, 48000.0).getFullPathName().toStdString();
    const std::string b =
        test::writeDrumWav(juce::File(pathJoin(lib, "b.wav")), 4800, 1, 48000.0).getFullPathName().toStdString();
    // a converted trimmed at the defaults and untrimmed; b at thresholds set later.
    const std::string aTrim = AudioFileCache::cacheEntryPath(a, true, -60, -90);
    const std::string aPlain = AudioFileCache::cacheEntryPath(a, false, -60, -90);
    // The file for b exists just under the -48/-96 name, so a pass at the default thresholds finds
    // nothing converted for b.
    const std::string bLater = AudioFileCache::cacheEntryPath(b, true, -48, -96);
    // The content is no real kit: these checks depend on the files' names and presence.
    for (const auto& k : {aTrim, aPlain, bLater})
        test::writeFile(k, "converted");
    // Takes the text between the last "-" and a four-character extension; the 5 is that dash plus
    // ".zem". For "Snare-1f.zem", 12 characters with the dash at 5, it takes 12 - 5 - 5 = 2
    // characters from position 6: "1f".
    const auto hashOf = [](const std::string& kit) {
        const std::string name = pathFileName(kit);
        return name.substr(name.find_last_of('-') + 1, name.size() - name.find_last_of('-') - 5);
    };

    // Nothing to do: nothing written.
    reconcileAudioCacheWithLibrary({}, realNaming());
    reconcileAudioCacheWithLibrary({pathJoin(lib, "notes.txt")}, realNaming());
    // Not even an empty list may be created when there is nothing to retire.
    EXPECT_FALSE(juce::File(list).exists());

    // One source can give two entries: a has both a trimmed and an untrimmed file, each with its
    // own hash, and both map back to a.
    reconcileAudioCacheWithLibrary({a, b}, realNaming());
    auto entries = AudioFileCache::readRetiredList(list);
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{hashOf(aTrim), a}, {hashOf(aPlain), a}}));
    // Entries from earlier passes stay when the thresholds change; the two of a are joined by the
    // one of b, which makes three.
    reconcileAudioCacheWithLibrary({a, b}, realNaming(-48, -96));
    entries = AudioFileCache::readRetiredList(list);
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[hashOf(bLater)], b);

    // A known hash keeps its old source, and the list is not rewritten.
    test::writeFile(list, hashOf(aTrim) + "\t/old/source.wav\n" + hashOf(aPlain) + "\t" + a + "\n" + hashOf(bLater)
                              + "\t" + b + "\n");
    // Rewriting the same text would pass a content check, so the time is compared too. The first
    // row names "/old/source.wav" although its hash now belongs to a, which shows that a known
    // hash isn't updated.
    const auto before = mtimeNs(list);
    const std::string text = test::readFile(list);
    reconcileAudioCacheWithLibrary({a, b}, realNaming(-48, -96));
    EXPECT_EQ(test::readFile(list), text);
    EXPECT_EQ(mtimeNs(list), before);
    for (const auto& name : listFolder(juce::File(list).getParentDirectory().getFullPathName().toStdString()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(CacheReconcile, RetirementChecks)
{
    fmt::LayerEntry row;
    row.id = 3;
    row.name = "Close";
    row.room_channel = 1;
    row.level = 0.5;
    // The baseline, in which everything agrees. The four checks after it change one argument each:
    // id, name (case counts), room channel and level.
    EXPECT_TRUE(channelRowMatches(0.5, row, 3, "Close", 1));
    EXPECT_FALSE(channelRowMatches(0.5, row, 4, "Close", 1));
    EXPECT_FALSE(channelRowMatches(0.5, row, 3, "close", 1));
    EXPECT_FALSE(channelRowMatches(0.5, row, 3, "Close", 2));
    EXPECT_FALSE(channelRowMatches(0.25, row, 3, "Close", 1));
    fmt::LayerEntry bare;
    bare.id = 3;
    bare.level = 0.5;
    EXPECT_TRUE(channelRowMatches(0.5, bare, 3, "", 99));  // no name reads as empty, no kind as 99
    // A row without a level matches no level, not even the one it had before.
    bare.level.reset();
    EXPECT_FALSE(channelRowMatches(0.5, bare, 3, "", 99));
    bare.level = std::numeric_limits<double>::quiet_NaN();
    // NaN never equals itself, so such a row can't match even when compared with its own level.
    EXPECT_FALSE(channelRowMatches(bare.level.value(), bare, 3, "", 99));
    bare.level = 0.5;
    // Id, name and level still agree here, but a set aux5 alone is enough to refuse the row.
    bare.aux5 = true;
    EXPECT_FALSE(channelRowMatches(0.5, bare, 3, "", 99));
    // Put back, so that the next refusal comes from the kept key alone.
    bare.aux5 = false;
    bare.kept_keys.push_back({9, {0x01}});
    EXPECT_FALSE(channelRowMatches(0.5, bare, 3, "", 99));

    EXPECT_FALSE(optionalTextDiffers(std::nullopt, std::nullopt));
    EXPECT_FALSE(optionalTextDiffers(std::string("a"), std::string("a")));
    EXPECT_TRUE(optionalTextDiffers(std::string("a"), std::nullopt));
    // An empty text and an absent one count as different, unlike the name in channelRowMatches,
    // where absent reads as empty.
    EXPECT_TRUE(optionalTextDiffers(std::string(""), std::nullopt));
    EXPECT_TRUE(optionalTextDiffers(std::string("a"), std::string("b")));

    // Key 5 read as one whole canonical float: the first key 5 decides.
    struct Kept {
        const char* name;
        fmt::KeptKeys keys;
        bool found;
        double value;
    };
    // Canonical means the shortest width that holds the value exactly. 1.0 fits a half, so the
    // same value written as a double is refused, while 0x3FC00001 needs its lowest bit and has to
    // stay a single. The value must also fill its bytes: one too many or too few is refused. A bad
    // first key 5 isn't rescued by a good second one.
    const std::vector<Kept> kept = {
        {"half", {{5, {0xF9, 0x3C, 0x00}}}, true, 1.0},
        {"single", {{5, {0xFA, 0x3F, 0xC0, 0x00, 0x01}}}, true, static_cast<double>(std::bit_cast<float>(0x3FC00001u))},
        {"double", {{5, {0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}}}, true, 0.1},
        {"after other keys", {{2, {0x01}}, {5, {0xF9, 0xC0, 0x00}}}, true, -2.0},
        {"an integer", {{5, {0x05}}}, false, 0.0},
        {"a byte after the float", {{5, {0xF9, 0x3C, 0x00, 0x00}}}, false, 0.0},
        {"a cut float", {{5, {0xFA, 0x3F, 0xC0}}}, false, 0.0},
        {"a double that fits a half", {{5, {0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}}}, false, 0.0},
        {"an empty value", {{5, {}}}, false, 0.0},
        {"a bad first key 5", {{5, {0x01}}, {5, {0xF9, 0x3C, 0x00}}}, false, 0.0},
        {"no key 5", {{4, {0xF9, 0x3C, 0x00}}, {6, {0xF9, 0x3C, 0x00}}}, false, 0.0},
        {"no keys", {}, false, 0.0},
    };
    for (const Kept& k : kept) {
        const fmt::FoundFloat found = fmt::findFloatEntry(k.keys);
        EXPECT_EQ(found.found, k.found) << k.name;
        // Exact comparison is right here because the bits are decoded without rounding; a value
        // that isn't found must read as 0.0.
        EXPECT_EQ(found.value, k.value) << k.name;
    }

    // One loud frame k at 48 kHz keeps [k, k + 481), clipped to the frames.
    struct Span {
        // Here loud is the index of the one loud frame, not a level.
        std::uint64_t frames, loud;
        std::uint64_t start, end;
    };
    // The 481 frames are the loud one and the 480 after it, 10 ms at 48 kHz. With 1200 frames,
    // 1000 + 481 = 1481 runs past the end and is cut to 1200.
    for (const Span s : {Span{48000, 1000, 1000, 1481}, Span{1200, 1000, 1000, 1200}, Span{48000, 0, 0, 481}}) {
        std::vector<float> audio(static_cast<std::size_t>(s.frames * 2), 0.0f);
        // Samples are interleaved, so frame 1000 has its right sample at 1000 * 2 + 1 = 2001. A
        // negative value in one channel must count as loud: the size matters, not the sign, and
        // one channel is enough.
        audio[static_cast<std::size_t>(s.loud * 2 + 1)] = -0.5f;  // the right channel only
        const TrimSpan span = autoTrimSpan(audio.data(), s.frames, 2, 48000.0, -60, -90);
        EXPECT_EQ(span.start, s.start) << s.loud;
        EXPECT_EQ(span.end, s.end) << s.loud;
    }
    std::vector<float> silence(4800, 0.0f);
    // With nothing above the threshold the span is the whole file, not an empty one, so silent
    // audio isn't trimmed away to nothing.
    const TrimSpan whole = autoTrimSpan(silence.data(), 4800, 1, 48000.0, -60, -90);
    EXPECT_EQ(whole.start, 0u);
    EXPECT_EQ(whole.end, 4800u);
}

}  // namespace
}  // namespace kv6::core
