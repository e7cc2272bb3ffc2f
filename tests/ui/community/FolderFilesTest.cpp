// A shared folder's files without a service: the sample decoder on generated files, the
// walk and its natural order, the rows a listing gives, the state file's bytes and its
// reader's accept and refuse table, the member texts and the status pill.
#include "format/Result.h"
#include "library/core/DirList.h"
#include "services/store/StoreJson.h"
#include "ui/community/FolderFiles.h"
#include "ui/community/FolderState.h"
#include "ui/community/logic/SharePill.h"
#include "ui/community/logic/ShareRules.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace kv6::test {
namespace folder_files_test {

namespace fs = std::filesystem;
namespace uc = ui::community;
using Kind = core::store::community::CommunityStatus::Kind;

// The process id keeps test runs at the same time apart, and the name does so for the tests within
// one run. An empty TMPDIR counts as unset, or the path would become relative to the working
// directory. The folder is returned empty, and each test removes it at its end.
fs::path scratch(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / ("kv6-folder-" + std::to_string(::getpid())) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Lowest byte first, as RIFF wants it: 44100 is 0xAC44 and gives 44 AC 00 00.
void put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string& s, std::uint16_t v)
{
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

// Builds one RIFF chunk: id, size, body. A non-zero claimed size is written in place of the real
// one to make a header that lies. The id must have four characters, since four bytes are read from
// it.
std::string chunk(const char* id, const std::string& body, std::uint32_t claimed = 0)
{
    std::string s(id, 4);
    put32(s, claimed != 0 ? claimed : static_cast<std::uint32_t>(body.size()));
    s += body;
    // An odd body gets a padding byte that the size does not count: 2205 bytes are announced as
    // 2205 and take up 2206.
    if (body.size() % 2 != 0)
        s.push_back('\0');
    return s;
}

// A format chunk: 16 bytes, 18 with an empty extension, 40 for extensible with a sub-format.
std::string fmtChunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                     int size = 16, std::uint16_t subTag = 1)
{
    std::string b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    // The bytes per second, then below it the bytes per frame: 44100 Hz stereo 16-bit gives 176400
    // and 4.
    put32(b, rate * channels * bits / 8);
    put16(b, static_cast<std::uint16_t>(channels * bits / 8));
    put16(b, bits);
    // The length of the extension that follows: 0 for a size of 18, 22 for 40.
    if (size >= 18)
        put16(b, static_cast<std::uint16_t>(size - 18));
    // The 22 bytes of the extension: 2 for the valid bits, 4 for the channel mask, 4 for the
    // sub-format's tag and 12 for its rest.
    if (size == 40) {
        put16(b, bits);
        put32(b, 0);
        put32(b, subTag);
        // The length must be given, because the bytes start with a zero and the string would
        // otherwise come out empty.
        b += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }
    return chunk("fmt ", b);
}

// Sample bytes that differ from place to place but are the same in every run, so a shifted or
// shortened read shows up in a comparison.
std::string ramp(std::size_t bytes)
{
    std::string s(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
        s[i] = static_cast<char>((i * 7919u) >> 3);
    return s;
}

// `after`: bytes of the last chunk's body that the caller writes after these.
std::string riff(const std::string& chunks, std::uint64_t after = 0)
{
    std::string s = "RIFF";
    // The RIFF size counts everything after itself: the 4 bytes of WAVE, the chunks and the bytes
    // still to come. A 16-byte format chunk and 96 data bytes give 4 + 24 + 104 = 132.
    put32(s, static_cast<std::uint32_t>(4 + chunks.size() + after));
    return s + "WAVE" + chunks;
}

void writeFile(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string bytesOf(const lib::WavData& w) { return std::string(w.bytes.begin(), w.bytes.end()); }

// Each row is written as a real file and decoded. Rows that can be read state the exact format and
// frame count, and the others must fail with a message.
TEST(FolderShareDecode, EachFileTakesItsReaderAndGivesItsFrames)
{
    const fs::path dir = scratch("decode");
    // Three seconds: 132300 frames at 44100 Hz, 4 bytes each.
    const std::string stereo3s = ramp(132300 * 4);
    struct Row {
        const char* name;
        std::string bytes;
        bool ok;
        std::uint32_t bits, channels, rate;
        std::uint64_t frames;
        std::string data;  // when not empty: the exact sample bytes
    };
    const std::string pcm24 = ramp(3000 * 3);
    std::string manyHeaders;
    // 2^20 + 1 empty chunks of 8 bytes, 8,388,616 bytes in all, placed after the sample data. The
    // file must still give its 480 frames.
    for (int i = 0; i < 1048577; ++i)
        manyHeaders += std::string("junk", 4) + std::string(4, '\0');
    // The decoded format can differ from the stored one: 8-bit samples come back as 32-bit, and
    // six channels come back as two. Such rows leave the bytes empty, and only their size is
    // checked. The format chunk may also follow the data, and chunks behind the data do not count
    // as samples.
    const std::vector<Row> rows{
        {"stereo.wav", riff(fmtChunk(1, 2, 44100, 16) + chunk("data", stereo3s)), true, 16, 2, 44100, 132300, stereo3s},
        {"capital.WAV", riff(fmtChunk(1, 2, 44100, 16) + chunk("data", stereo3s)), true, 16, 2, 44100, 132300, stereo3s},
        {"data-first.wav", riff(chunk("data", pcm24) + fmtChunk(1, 1, 48000, 24)), true, 24, 1, 48000, 3000, pcm24},
        {"list-after.wav", riff(fmtChunk(1, 1, 48000, 24) + chunk("data", pcm24) + chunk("LIST", "INFOabcd")), true, 24, 1,
         48000, 3000, pcm24},
        {"extensible40.wav", riff(fmtChunk(0xFFFE, 1, 48000, 24, 40) + chunk("data", pcm24)), true, 24, 1, 48000, 3000, pcm24},
        {"float.wav", riff(fmtChunk(3, 1, 48000, 32) + chunk("data", std::string(400 * 4, '\0'))), true, 32, 1, 48000, 400, ""},
        {"eight-bit.wav", riff(fmtChunk(1, 1, 22050, 8) + chunk("data", ramp(2205))), true, 32, 1, 22050, 2205, ""},
        {"six.wav", riff(fmtChunk(1, 6, 48000, 16) + chunk("data", ramp(480 * 12))), true, 16, 2, 48000, 480, ""},
        {"many-headers.wav", riff(fmtChunk(1, 1, 48000, 16) + chunk("data", ramp(960)) + manyHeaders), true, 16, 1, 48000,
         480, ""},
        {"truncated.wav", std::string("RIFF\x10\x00\x00\x00WA", 10), false, 0, 0, 0, 0, ""},
        {"empty.wav", "", false, 0, 0, 0, 0, ""},
        {"not-riff.wav", std::string(64, 'x'), false, 0, 0, 0, 0, ""},
        {"text.aif", "hello", false, 0, 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        writeFile(dir / row.name, row.bytes);
        auto got = uc::readWavForShare((dir / row.name).string());
        // An ASSERT, because value() below needs a result that holds one.
        ASSERT_EQ(got.ok(), row.ok) << row.name << ": " << got.message();
        if (!row.ok) {
            EXPECT_FALSE(got.message().empty()) << row.name;
            continue;
        }
        EXPECT_EQ(got.value().bitsPerSample, row.bits) << row.name;
        EXPECT_EQ(got.value().channels, row.channels) << row.name;
        EXPECT_EQ(got.value().sampleRate, row.rate) << row.name;
        EXPECT_EQ(got.value().frames, row.frames) << row.name;
        // The samples are packed without padding: 3000 mono frames of 24 bits are 9000 bytes, and
        // the 480 six-channel frames shrink to 480 * 2 * 2 = 1920.
        EXPECT_EQ(got.value().bytes.size(), row.frames * row.channels * row.bits / 8) << row.name;
        if (!row.data.empty()) {
            // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both strings of
            // 529,200 bytes on a failure.
            EXPECT_TRUE(bytesOf(got.value()) == row.data) << row.name;
        }
    }
    // Rates outside 8,000..384,000 and 18-byte extensible formats are not read directly:
    // whatever the general readers make of them, the decode ends (no hang, no crash).
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"rate-low.wav", riff(fmtChunk(1, 1, 7999, 16) + chunk("data", ramp(800)))},
             {"rate-high.wav", riff(fmtChunk(1, 1, 384001, 16) + chunk("data", ramp(800)))},
             {"extensible18.wav", riff(fmtChunk(0xFFFE, 1, 48000, 24, 18) + chunk("data", pcm24))},
             {"claims-more.wav", riff(fmtChunk(1, 1, 48000, 16) + chunk("data", ramp(800), 4000000))}}) {
        writeFile(dir / name, bytes);
        auto got = uc::readWavForShare((dir / name).string());
        // claims-more.wav announces 4,000,000 data bytes and holds 800. Success and failure are
        // both accepted here, but a result may have no more than two channels.
        if (got) {
            EXPECT_LE(got.value().channels, 2u) << name;
        }
    }
    fs::remove_all(dir);
}

// There are two ways to read a file: directly in full, or through the general readers, which stop
// after 120 seconds. The frame counts show which one was taken.
TEST(FolderShareDecode, LongFilesReadDirectlyInFullAndThroughTheGeneralReadersCut)
{
    const fs::path dir = scratch("long");
    // Five minutes of 48 kHz stereo 16-bit: read directly, not capped.
    {
        const std::uint32_t frames = 14400000;
        // The data header is written by hand, because chunk() would need the 57.6 MB body in
        // memory. riff() gets the missing length as its second argument so that the outer size is
        // right.
        std::string data = "data";
        put32(data, frames * 4);
        const std::string head = riff(fmtChunk(1, 2, 48000, 16) + data, std::uint64_t(frames) * 4);
        std::ofstream out(dir / "five.wav", std::ios::binary);
        out << head;
        // Writing only the last byte gives the file its full length, and the gap before it reads
        // as zeros. As that byte is 1, finding it at the end of the result proves that the read
        // reached the end of the file.
        out.seekp(static_cast<std::streamoff>(head.size() + std::uint64_t(frames) * 4 - 1));
        out.put('\x01');
    }
    auto five = uc::readWavForShare((dir / "five.wav").string());
    ASSERT_TRUE(five.ok()) << five.message();
    EXPECT_EQ(five.value().frames, 14400000u);
    EXPECT_EQ(five.value().bytes.back(), 1);
    // Assigning an error drops the decoded samples, so they do not stay in memory beside the next
    // long file.
    five = fmt::makeError(fmt::ErrorCode::ReadIo, "");
    fs::remove(dir / "five.wav");

    // Ten minutes of 192 kHz mono 24-bit is past the direct limit: cut to 120 s.
    {
        // 600 s at 192000 Hz. At 3 bytes a frame that is 345,600,000 bytes, which still fits the
        // 32-bit size field.
        const std::uint64_t frames = 115200000;
        std::string data = "data";
        put32(data, static_cast<std::uint32_t>(frames * 3));
        const std::string head = riff(fmtChunk(1, 1, 192000, 24) + data, frames * 3);
        std::ofstream out(dir / "ten.wav", std::ios::binary);
        out << head;
        out.seekp(static_cast<std::streamoff>(head.size() + frames * 3 - 1));
        out.put('\0');
    }
    auto ten = uc::readWavForShare((dir / "ten.wav").string());
    ASSERT_TRUE(ten.ok()) << ten.message();
    // 120 s * 192000 = 23,040,000 frames, a fifth of the file.
    EXPECT_EQ(ten.value().frames, 23040000u);
    EXPECT_EQ(ten.value().bitsPerSample, 24u);
    ten = fmt::makeError(fmt::ErrorCode::ReadIo, "");
    fs::remove(dir / "ten.wav");

    // Five minutes of AIFF: the general readers' 120 s.
    {
        juce::AiffAudioFormat aiff;
        auto stream = std::make_unique<juce::FileOutputStream>(juce::File((dir / "five.aiff").string()));
        ASSERT_TRUE(stream->openedOk());
        // The writer takes over the stream, hence the release(). It must be destroyed at the end
        // of this block before the file is read, as that completes and closes it.
        std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream.release(), 48000, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> block(1, 48000);
        for (int i = 0; i < 48000; ++i)
            block.setSample(0, i, 0.25f * std::sin(i * 0.05f));
        // One second per round, 300 in all. The read is expected to return 120 * 48000 = 5,760,000
        // frames.
        for (int s = 0; s < 300; ++s)
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(block, 0, 48000));
    }
    auto aif = uc::readWavForShare((dir / "five.aiff").string());
    ASSERT_TRUE(aif.ok()) << aif.message();
    EXPECT_EQ(aif.value().frames, 5760000u);
    EXPECT_EQ(aif.value().bitsPerSample, 16u);
    fs::remove_all(dir);
}

// The names all end in .wav, so the decision has to come from what the path really is.
TEST(FolderShareDecode, OnlyRegularFilesAreRead)
{
    const fs::path dir = scratch("special");
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.wav");
    writeFile(dir / "real.wav", riff(fmtChunk(1, 1, 48000, 16) + chunk("data", ramp(96))));
    // A link to a regular file is followed: its 96 bytes are 48 frames of 16-bit mono.
    fs::create_symlink(dir / "real.wav", dir / "link.wav");
    EXPECT_FALSE(uc::readWavForShare((dir / "pipe.wav").string()).ok());  // and does not block
    EXPECT_FALSE(uc::readWavForShare((dir / "folder.wav").string()).ok());
    EXPECT_FALSE(uc::readWavForShare((dir / "missing.wav").string()).ok());
    auto linked = uc::readWavForShare((dir / "link.wav").string());
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(linked.value().frames, 48u);
    fs::remove_all(dir);
}

core::DirEntry entry(const std::string& name) { return {name, false, false}; }

// First the name comparison alone, then the walk that uses the file tree, with hidden names, links
// and nested folders.
TEST(FolderShareListing, NaturalOrderOwnFilesFirstAndTheDepthLimit)
{
    std::vector<core::DirEntry> names{entry("Kick 10.wav"), entry("Kick_1.wav"), entry("Kick 2.wav"), entry("kick 1.WAV")};
    std::sort(names.begin(), names.end(), uc::naturalNameLess);
    std::vector<std::string> order;
    for (const auto& e : names)
        order.push_back(e.name);
    // Case is ignored and digits compare as a number, so 2 comes before 10. The underscore sorts
    // after the space, which puts Kick_1 last.
    EXPECT_EQ(order, (std::vector<std::string>{"kick 1.WAV", "Kick 2.wav", "Kick 10.wav", "Kick_1.wav"}));
    // The number is the same in both names, so the one with the leading zero goes first.
    EXPECT_TRUE(uc::naturalNameLess(entry("snare_01.wav"), entry("snare_1.wav")));
    // Both names have the key kick. The tie is broken by the capital letter, although .aif would
    // come before .wav, so the order does not depend on how the folder was read.
    EXPECT_TRUE(uc::naturalNameLess(entry("Kick.wav"), entry("kick.aif")));
    EXPECT_TRUE(uc::naturalNameLess(entry("tom.wav"), entry("tom2.wav")));
    // A dot at the start does not begin an extension, and of several dots only the last one does.
    EXPECT_EQ(uc::nameSortKey(entry(".Hidden")), ".hidden");
    EXPECT_EQ(uc::nameSortKey(entry("A.B.Wav")), "a.b");

    // Strict weak ordering over random names: irreflexive, asymmetric, transitive, and
    // incomparability transitive.
    std::mt19937 random(161);
    // Few characters, with both cases, zeros and separators, so that short names often have equal
    // keys or equal numbers, where an ordering breaks most easily. The constant seed gives the
    // same names in every run.
    const std::string alphabet = "aA0129 _.-k";
    std::vector<core::DirEntry> pool;
    for (int i = 0; i < 120; ++i) {
        std::string name;
        // Counts down to 0 inclusive, so a name has 1 to 7 characters.
        for (int n = static_cast<int>(random() % 7); n >= 0; --n)
            name.push_back(alphabet[random() % alphabet.size()]);
        pool.push_back(entry(name));
    }
    const auto less = uc::naturalNameLess;
    // std::sort has undefined behaviour if its comparison breaks one of these rules. All 120 * 120
    // * 120 triples are tried.
    for (const auto& a : pool) {
        EXPECT_FALSE(less(a, a)) << a.name;
        for (const auto& b : pool) {
            if (less(a, b)) {
                EXPECT_FALSE(less(b, a)) << a.name << " / " << b.name;
            }
            for (const auto& c : pool) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a.name << " / " << b.name << " / " << c.name;
                }
                // Neither before the other means equal in order. That relation must carry over
                // from a to c as well, which the check on less alone does not show.
                const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a)) << a.name << " / " << b.name << " / " << c.name;
                }
            }
        }
    }

    const fs::path dir = scratch("walk");
    fs::create_directories(dir / "A" / "B");
    // The files are empty, because the walk goes by names and does not read samples.
    writeFile(dir / "A" / "x.wav", "");
    writeFile(dir / "b.wav", "");
    writeFile(dir / "A" / "B" / "y.wav", "");
    writeFile(dir / ".hidden.wav", "");
    fs::create_directories(dir / ".cache");
    writeFile(dir / ".cache" / "c.wav", "");
    fs::create_directory_symlink(dir / "A", dir / "Link");  // a file row, never entered
    // This link leads back to the top, so a walk that entered links would go round in a circle.
    fs::create_directory_symlink(dir, dir / "A" / "Loop");
    fs::path deep = dir / "D";
    // Nine nested folders, each with one file, one more than the walk goes down.
    for (int level = 1; level <= 9; ++level) {
        fs::create_directories(deep);
        writeFile(deep / ("level" + std::to_string(level) + ".wav"), "");
        deep /= "D";
    }
    writeFile(dir / "\xE9t\xE9.wav", "");  // Latin-1 bytes
    std::vector<uc::ListedFile> files;
    // The empty prefix and depth 0 are the starting values for the top folder, and the flag turns
    // subfolders on.
    uc::walkFolderFiles(dir.string(), "", 0, true, files);
    std::vector<std::string> rels;
    for (const auto& f : files)
        rels.push_back(f.rel);
    // In each folder the files come first, then its subfolders. Hidden files and folders are
    // missing, both links are plain rows, and the name that is not valid UTF-8 keeps its bytes.
    // level8.wav, eight folders down, is the last one, and level9.wav is cut off.
    EXPECT_EQ(rels, (std::vector<std::string>{"b.wav", "Link", "\xE9t\xE9.wav", "A/Loop", "A/x.wav", "A/B/y.wav",
                                              "D/level1.wav", "D/D/level2.wav", "D/D/D/level3.wav",
                                              "D/D/D/D/level4.wav", "D/D/D/D/D/level5.wav", "D/D/D/D/D/D/level6.wav",
                                              "D/D/D/D/D/D/D/level7.wav", "D/D/D/D/D/D/D/D/level8.wav"}));
    EXPECT_EQ(files[0].path, (dir / "b.wav").string());
    files.clear();
    uc::walkFolderFiles(dir.string(), "", 0, false, files);
    // Without subfolders only the top level is left: b.wav, Link and the Latin-1 name.
    EXPECT_EQ(files.size(), 3u);
    files.clear();
    // A folder that is gone gives no rows and no exception.
    uc::walkFolderFiles((dir / "gone").string(), "", 0, true, files);
    EXPECT_TRUE(files.empty());
    fs::remove_all(dir);
}

// applyFolderListing turns the walked files into rows, guesses names and drums, and marks what
// can't be shared with a skip number.
TEST(FolderShareListing, RowsNamesDrumsAndTheFileLimit)
{
    uc::logic::FolderShareModel model;
    std::vector<uc::ListedFile> files{{"/s/Tom Toms/__My__Snare__01.WAV", "__My__Snare__01.WAV"},
                                      {"/s/Tom Toms/___.wav", "___.wav"},
                                      {"/s/Tom Toms/notes.txt", "notes.txt"},
                                      {"/s/Tom Toms/hat open.aifc", "hat open.aifc"}};
    uc::applyFolderListing(model, "/s/Tom Toms", files, false);
    EXPECT_EQ(model.name, "Tom Toms");
    // The folder's name gives the drum of the whole share, while each row is guessed from its own
    // file name: row 0 is a snare inside a tom folder.
    EXPECT_EQ(model.drum, "tom");
    ASSERT_EQ(model.rows.size(), 4u);
    // Underscores become single spaces, with none left at the ends, and the extension goes.
    EXPECT_EQ(model.rows[0].name, "My Snare 01");
    EXPECT_EQ(model.rows[0].guessedDrum, "snare");
    // Nothing is left of ___ after that, so a general name stands in for the empty one.
    EXPECT_EQ(model.rows[1].name, "Sample");
    // A file that isn't audio stays visible as a row with skip 1. It gets no drum and is not among
    // the rows waiting to be read.
    EXPECT_EQ(model.rows[2].skip, 1);
    EXPECT_FALSE(model.rows[2].audio);
    EXPECT_EQ(model.rows[2].guessedDrum, "");
    EXPECT_EQ(model.rows[3].guessedDrum, "hh");
    EXPECT_EQ(model.rows[0].sameAs, uc::kNoRow);
    EXPECT_EQ(model.pendingRows(), (std::vector<std::size_t>{0, 1, 3}));

    // The user's name and drum, and a file's chosen drum, survive a listing of the same folder.
    model.name = "Mine";
    model.drum = "cymbal";
    model.rows[3].drum = "tom";
    model.rows[3].read = true;
    uc::applyFolderListing(model, "/s/Tom Toms", files, true);
    EXPECT_EQ(model.name, "Mine");
    EXPECT_EQ(model.drum, "cymbal");
    EXPECT_EQ(model.rows[3].drum, "tom");
    // The read mark does not survive: after a new listing the file must be read again.
    EXPECT_FALSE(model.rows[3].read);
    EXPECT_TRUE(model.includeSubfolders);

    uc::applyFolderListing(model, "/s/Misc", {}, false);
    // Another folder replaces the name and drum that were kept above, and a name without a drum in
    // it gives other.
    EXPECT_EQ(model.name, "Misc");
    EXPECT_EQ(model.drum, "other");
    uc::applyFolderListing(model, "/s/Misc/", {}, false);
    // The name is the text after the last slash, which is empty here.
    EXPECT_EQ(model.name, "");

    std::vector<uc::ListedFile> many;
    for (int i = 0; i < 600; ++i)
        many.push_back({"/f/k" + std::to_string(i) + ".wav", "k" + std::to_string(i) + ".wav"});
    for (int i = 0; i < 10; ++i)
        many.push_back({"/f/t" + std::to_string(i) + ".txt", "t" + std::to_string(i) + ".txt"});
    uc::applyFolderListing(model, "/f", many, false);
    // The first 500 audio files wait to be read, and the 100 after them get skip 4. The text files
    // behind the limit still get 1, so the reason shown is that they are not audio.
    EXPECT_EQ(model.pendingRows().size(), 500u);
    EXPECT_EQ(std::count_if(model.rows.begin(), model.rows.end(), [](const auto& r) { return r.skip == 4; }), 100);
    EXPECT_EQ(std::count_if(model.rows.begin(), model.rows.end(), [](const auto& r) { return r.skip == 1; }), 10);
    EXPECT_EQ(model.rows[499].skip, 0);
    EXPECT_EQ(model.rows[500].skip, 4);
}

TEST(FolderShareListing, ReadsMarkUnreadableFilesAndRepeatsTheFirstKeeps)
{
    uc::logic::FolderShareModel model;
    uc::applyFolderListing(model, "/f", {{"/f/a.wav", "a.wav"}, {"/f/b.wav", "b.wav"}, {"/f/c.wav", "c.wav"}, {"/f/n.txt", "n.txt"}},
                           false);
    // Filling the digest with one byte makes equal numbers stand for equal file contents.
    const auto outcome = [](std::uint64_t row, bool ok, std::uint8_t digest) {
        uc::ReadOutcome o;
        o.row = row;
        o.ok = ok;
        o.seconds = 0.5;
        o.digest.fill(digest);
        return o;
    };
    // Row 1 is read before row 0 with the same content. The lower row keeps its place whatever the
    // order of the reads, so row 1, shareable until then, turns into the repeat.
    EXPECT_TRUE(uc::applyReadOutcome(model, outcome(1, true, 7)));
    EXPECT_TRUE(uc::applyReadOutcome(model, outcome(0, true, 7)));
    EXPECT_TRUE(uc::applyReadOutcome(model, outcome(2, false, 9)));
    // false means that the outcome was ignored and the model did not change.
    EXPECT_FALSE(uc::applyReadOutcome(model, outcome(3, true, 1)));   // not audio
    EXPECT_FALSE(uc::applyReadOutcome(model, outcome(40, true, 1)));  // past the rows
    EXPECT_EQ(model.rows[0].skip, 0);
    EXPECT_EQ(model.rows[1].skip, 3);
    EXPECT_EQ(model.rows[1].sameAs, 0u);
    EXPECT_EQ(model.rows[2].skip, 2);
    // The outcome of the failed read carried 0.5 seconds and a digest, and neither may reach the
    // row, or a later file could be taken for a repeat of it.
    EXPECT_EQ(model.rows[2].seconds, 0.0);
    EXPECT_EQ(model.rows[2].contentHash, (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(model.shareableCount(), 1u);
    // The first file gone: listed again, the other one becomes shareable.
    uc::applyFolderListing(model, "/f", {{"/f/b.wav", "b.wav"}}, false);
    // After the new listing b.wav is row 0, and digest 7 has no earlier owner.
    EXPECT_TRUE(uc::applyReadOutcome(model, outcome(0, true, 7)));
    EXPECT_EQ(model.rows[0].skip, 0);
    EXPECT_EQ(model.shareableCount(), 1u);
}

// A share under way: one member being sent, one live. The quotes, line break, tab and outer spaces
// are there for the state file's escaping and trimming.
uc::logic::FolderShareModel runningModel()
{
    uc::logic::FolderShareModel m;
    m.folder = "/home/u/Hits";
    m.name = "My \"Hits\"\nTwo";
    m.description = "  Fresh hits  ";
    m.drum = "kick";
    m.handle = "tester";
    m.handleState = 2;
    m.collectionId = "C1";
    m.tags = {"dry", "punchy"};
    m.phase = 1;
    uc::logic::FolderShareRow a;
    a.path = "/home/u/Hits/Kick 1.wav";
    a.rel = "Kick 1.wav";
    a.name = "Kick 1";
    a.guessedDrum = "kick";
    a.audio = a.read = true;
    a.state = 2;
    // b starts as a copy of a, so fields not set below, such as audio and read, are the same in
    // both.
    uc::logic::FolderShareRow b = a;
    b.path = "/home/u/Hits/sub/Snare\t2.wav";
    b.rel = "sub/Snare\t2.wav";
    b.name = "Snare 2";
    // With no guess, only the drum chosen by the user can supply a value, while a has only its
    // guess.
    b.guessedDrum = "";
    b.drum = "snare";
    b.state = 3;
    b.zemId = "Z7";
    m.rows = {a, b};
    // Members are indexes into rows, not rows themselves.
    m.members = {0, 1};
    return m;
}

TEST(FolderShareStateFile, TheWritersExactBytesReadBack)
{
    const auto model = runningModel();
    const std::string text = uc::folderShareStateText(model);
    // The comparison covers the order of the keys as well. The description is written trimmed,
    // states are written as words, and a member's drum is the chosen one or else the guess.
    EXPECT_EQ(text,
              "{\"v\":1,\"folder\":\"/home/u/Hits\",\"name\":\"My \\\"Hits\\\"\\nTwo\",\"description\":\"Fresh hits\","
              "\"drum\":\"kick\",\"handle\":\"tester\",\"collection_id\":\"C1\",\"stopped\":false,\"tags\":[\"dry\","
              "\"punchy\"],\"members\":[{\"path\":\"/home/u/Hits/Kick 1.wav\",\"rel\":\"Kick 1.wav\",\"name\":\"Kick 1\","
              "\"drum\":\"kick\",\"state\":\"sending\",\"zem_id\":\"\",\"reason\":\"\"},{\"path\":\"/home/u/Hits/sub/"
              "Snare\\t2.wav\",\"rel\":\"sub/Snare\\t2.wav\",\"name\":\"Snare 2\",\"drum\":\"snare\",\"state\":\"live\","
              "\"zem_id\":\"Z7\",\"reason\":\"\"}]}");
    const auto back = uc::readFolderShareState(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, model.name);
    EXPECT_EQ(back->description, "Fresh hits");
    // A stored handle comes back as state 2, the same as in the model that was written.
    EXPECT_EQ(back->handleState, 2);
    EXPECT_EQ(back->members, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(back->rows[0].state, 0);  // sending starts again
    EXPECT_EQ(back->rows[1].state, 3);
    EXPECT_EQ(back->rows[1].path, model.rows[1].path);
    EXPECT_EQ(back->rows[1].drum, "snare");
    EXPECT_EQ(back->rows[0].drum, "kick");
    // The file has no field for this. A share that was under way is read back as already
    // confirmed.
    EXPECT_TRUE(back->rightsConfirmed);
    EXPECT_EQ(back->phase, 1);
    EXPECT_TRUE(back->rows[0].shareable());
}

TEST(FolderShareStateFile, TheReaderAcceptsAndRefusesByTheTable)
{
    const std::string good = uc::folderShareStateText(runningModel());
    // Replaces only the first match. A pattern must therefore reach far enough to hit its target:
    // the drum of the first member needs the state key behind it, as the folder's own drum comes
    // earlier in the text.
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        const std::size_t at = s.find(from);
        // Without this check a pattern that no longer matches would leave the text unchanged, and
        // the row would test nothing.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string member = "{\"path\":\"/home/u/Hits/k.wav\",\"name\":\"k\",\"drum\":\"hh\",\"state\":\"waiting\","
                               "\"zem_id\":\"\",\"reason\":\"\"}";
    const auto members = [&](int n) {
        std::string list;
        for (int i = 0; i < n; ++i)
            list += (i ? "," : "") + member;
        // members is the last field, so everything from it to the end is cut off and written anew
        // with n equal members.
        return with(good.substr(good.find("\"members\":[")), "\"members\":[" + list + "]}");
    };
    // Padded with spaces to the exact limit. As white space at the end is accepted, the size alone
    // decides between this text and the one a byte longer.
    std::string big = good + std::string(uc::kMostStateFileBytes - good.size(), ' ');
    struct Row {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The version is compared as a number, so 1.0 passes and the text "1" does not. Some fields
    // are forgiving: tags and rel may be missing, and a stopped that isn't a boolean is accepted.
    // A member without zem_id or reason refuses the whole file. A path must lie inside the folder
    // once .. is resolved, and /home/u/Hits2 shares only the first letters, so it is outside.
    const std::vector<Row> rows{
        {"as written", good, true},
        {"v 1.0", with("\"v\":1", "\"v\":1.0"), true},
        {"v 2", with("\"v\":1", "\"v\":2"), false},
        {"v as text", with("\"v\":1", "\"v\":\"1\""), false},
        {"duplicate v: the first counts", with("\"v\":1", "\"v\":1,\"v\":2"), true},
        {"duplicate v the other way", with("\"v\":1", "\"v\":2,\"v\":1"), false},
        {"trailing white space", good + " \r\n\t", true},
        {"trailing garbage", good + " x", false},
        {"8 MiB exactly", big, true},
        {"a byte more", big + " ", false},
        {"not an object", "[" + good + "]", false},
        {"no folder", with("\"folder\":\"/home/u/Hits\",", ""), false},
        {"handle a number", with("\"handle\":\"tester\"", "\"handle\":3"), false},
        {"collection id with a hyphen", with("\"C1\"", "\"C-1\""), false},
        {"empty collection id", with("\"C1\"", "\"\""), true},
        {"stopped not a boolean", with("\"stopped\":false", "\"stopped\":1"), true},
        {"no tags", with("\"tags\":[\"dry\",\"punchy\"],", ""), true},
        {"500 members", members(500), true},
        {"501 members", members(501), false},
        {"no members", with(good.substr(good.find("\"members\":[")), "\"members\":[]}"), true},
        {"member not an object", with("[{\"path\"", "[3,{\"path\""), false},
        {"drum hat", with("\"drum\":\"kick\",\"state\"", "\"drum\":\"hat\",\"state\""), false},
        {"no zem_id", with("\"zem_id\":\"\",", ""), false},
        {"no reason", with(",\"reason\":\"\"}", "}"), false},
        {"no rel", with("\"rel\":\"Kick 1.wav\",", ""), true},
        {"empty path", with("\"/home/u/Hits/Kick 1.wav\"", "\"\""), false},
        {"path outside the folder", with("\"/home/u/Hits/Kick 1.wav\"", "\"/home/u/Hits/../.ssh/id.wav\""), false},
        {"path not audio", with("\"/home/u/Hits/Kick 1.wav\"", "\"/home/u/Hits/notes.txt\""), false},
        {"path of a neighbouring folder", with("\"/home/u/Hits/Kick 1.wav\"", "\"/home/u/Hits2/k.wav\""), false},
        {"torn", good.substr(0, good.size() / 2), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(uc::readFolderShareState(row.text).has_value(), row.accepted) << row.what;

    // The stored flag changes how an unfinished member comes back, while the live one stays live.
    const auto stopped = uc::readFolderShareState(with("\"stopped\":false", "\"stopped\":true"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->rows[0].state, 5);  // sending in a stopped run: stopped
    EXPECT_EQ(stopped->rows[1].state, 3);
    const auto tags = uc::readFolderShareState(
        with("[\"dry\",\"punchy\"]", "[\"t1\",\"a!\",3,\"t2\",\"t3\",\"t4\",\"t5\",\"t6\",\"t7\",\"t8\",\"t9\",\"t10\"]"));
    ASSERT_TRUE(tags);
    // The tag with an exclamation mark and the number are dropped without refusing the file, and
    // the ten that are left are cut to eight.
    EXPECT_EQ(tags->tags, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}));
    const auto empty = uc::readFolderShareState(with(good.substr(good.find("\"members\":[")), "\"members\":[]}"));
    ASSERT_TRUE(empty);
    // Without members nothing is left to send, so the run comes back as finished, phase 2, and not
    // as running, phase 1.
    EXPECT_EQ(empty->phase, 2);
    const auto unknownHandle = uc::readFolderShareState(with("\"handle\":\"tester\"", "\"handle\":\"\""));
    ASSERT_TRUE(unknownHandle);
    // An empty handle is accepted but comes back as state 0, not as the 2 of a stored one.
    EXPECT_EQ(unknownHandle->handleState, 0);
}

TEST(FolderShareStateFile, AFailedWriteLeavesThePreviousFileWhole)
{
    const fs::path dir = scratch("state");
    const std::string path = (dir / "folder-share.json").string();
    ASSERT_TRUE(uc::writeFolderShareStateText(path, "{\"v\":1}"));
    // The writer's lock file cannot be made: the write fails before the file is touched.
    fs::remove(path + ".lock");
    // A folder can't be opened as a file for writing. This makes the failure certain even for a
    // user whose rights override file permissions.
    fs::create_directory(path + ".lock");
    EXPECT_FALSE(uc::writeFolderShareStateText(path, std::string(4096, 'x')));
    std::ifstream in(path, std::ios::binary);
    // The 4096 new bytes must not have reached the file, not even in part.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"v\":1}");
    fs::remove_all(dir);
}

TEST(FolderShareTexts, StemsPercentsReasonsAndPills)
{
    // The stem joins the member's index and the second number in hex: 500000 is 0x7a120.
    EXPECT_EQ(uc::memberStem(12, 500000), "member-12-7a120");
    EXPECT_EQ(uc::memberStem(3, 0x1f), "member-3-1f");
    EXPECT_EQ(uc::memberPercent(512, 1024), 50);
    // A total of 0 gives no percent at all, which also avoids a division by zero. More bytes than
    // the total stay at 100.
    EXPECT_EQ(uc::memberPercent(0, 0), std::nullopt);
    EXPECT_EQ(uc::memberPercent(2048, 1024), 100);

    // Shared reasons are numbered from 1 and their error codes start at 440: reason 4 shows as 443
    // and reason 10 as 449.
    const auto coded = [](int code) { return core::withErrorCode(uc::shareReasonText(code), code + 439); };
    struct Refusal {
        const char* code;
        const char* handle;
        std::string reason;
    };
    // A duplicate names the other user only when the handle is known. The unknown code odd falls
    // to the general reason 10.
    for (const Refusal& r : std::vector<Refusal>{{"duplicate", "ann", "same as a ZEM by ann"},
                                                 {"duplicate", "", "same as a ZEM already shared"},
                                                 {"too_large", "", coded(4)},
                                                 {"empty", "", coded(5)},
                                                 {"removed", "", coded(9)},
                                                 {"invalid", "", coded(8)},
                                                 {"odd", "", coded(10)}})
        EXPECT_EQ(uc::memberRefusalReason(r.code, r.handle), r.reason) << r.code;
    // The expected texts above come from the same functions as the tested ones, so two are spelled
    // out here to pin the wording and the number.
    EXPECT_EQ(coded(4), "That ZEM is larger than the 2 GB limit for a shared ZEM. (Error 443)");
    EXPECT_EQ(coded(10), "The Community didn't take the share. Try again later, or write to support. (Error 449)");
    // Several stages share a reason: 1 and 2 give error 440, 8 and 9 give 446, and 4 and 10 end in
    // the general 449.
    const std::vector<std::pair<unsigned, std::string>> stages{{1, coded(1)}, {2, coded(1)}, {3, coded(2)}, {4, coded(10)},
                                                               {5, coded(4)}, {6, coded(5)}, {7, coded(6)}, {8, coded(7)},
                                                               {9, coded(7)}, {10, coded(10)}};
    for (const auto& [stage, reason] : stages)
        EXPECT_EQ(uc::memberStageReason(stage, Kind::Ok), reason) << stage;
    // Stage 0 means that nothing failed, so there is no text.
    EXPECT_EQ(uc::memberStageReason(0, Kind::Ok), "");
    // Offline and unavailable are passing conditions and carry no error number, unlike the kinds
    // below.
    EXPECT_EQ(uc::memberStatusReason(Kind::Offline), "You're offline. Nothing was shared. Try again when you're connected.");
    EXPECT_EQ(uc::memberStatusReason(Kind::Unavailable), "The Community isn't available right now. Nothing was shared.");
    EXPECT_EQ(uc::memberStatusReason(Kind::TooLarge), coded(4));
    EXPECT_EQ(uc::memberStatusReason(Kind::Removed), coded(9));
    EXPECT_EQ(uc::memberStatusReason(Kind::Integrity), coded(8));
    EXPECT_EQ(uc::memberStatusReason(Kind::BadRequest), coded(10));
    EXPECT_EQ(core::withErrorCode(uc::shareReasonText(11), 450), "That file couldn't be read as audio. (Error 450)");

    // The pill captions.
    const std::string dot = " \xC2\xB7 ";
    uc::logic::ShareSheetModel s;
    s.state = 2;
    s.phase = 3;
    // No total yet: the pill shows 0% and nothing is divided by zero.
    s.bytesTotal = 0;
    EXPECT_EQ(uc::logic::sessionPill(s), (uc::logic::ShareStatusPill{1, "SHARING" + dot + "0%"}));
    s.bytesTotal = 10;
    // 30 of 10 bytes is held at 100%.
    s.bytesSent = 30;
    EXPECT_EQ(uc::logic::sessionPill(s).text, "SHARING" + dot + "100%");
    s.bytesSent = 5;
    EXPECT_EQ(uc::logic::sessionPill(s).text, "SHARING" + dot + "50%");
    s.phase = 5;
    EXPECT_EQ(uc::logic::sessionPill(s).text, "SHARING" + dot + "ALMOST LIVE");
    s.phase = 1;
    // The slow mark brings the same caption while the phase is 1, although the byte counts still
    // say 50%.
    s.slow = true;
    EXPECT_EQ(uc::logic::sessionPill(s).text, "SHARING" + dot + "ALMOST LIVE");
    s.state = 3;
    EXPECT_EQ(uc::logic::sessionPill(s), (uc::logic::ShareStatusPill{2, "IT'S LIVE"}));
    s.state = 5;
    EXPECT_EQ(uc::logic::sessionPill(s), (uc::logic::ShareStatusPill{3, "NOT SHARED"}));
    s.state = 1;
    // Kind 0 is no pill.
    EXPECT_EQ(uc::logic::sessionPill(s).kind, 0);

    auto m = runningModel();
    m.rows.push_back(m.rows[0]);
    // The third row is a copy of the first, set back to waiting. With one row sending, one live
    // and one waiting, only the live one counts: 1 OF 3.
    m.members = {0, 1, 2};
    m.rows[2].state = 0;
    EXPECT_EQ(uc::logic::folderPill(m), (uc::logic::ShareStatusPill{1, "SHARING FOLDER" + dot + "1 OF 3"}));
    // State 6 counts as live beside state 3, so the three rows give 3 LIVE.
    m.rows[0].state = 6;
    m.rows[2].state = 3;
    EXPECT_EQ(uc::logic::folderPill(m), (uc::logic::ShareStatusPill{2, "FOLDER SHARED" + dot + "3 LIVE"}));
    // Each member has ended and none is live, which makes the whole folder count as not shared.
    m.rows[0].state = 4;
    m.rows[1].state = 5;
    m.rows[2].state = 4;
    EXPECT_EQ(uc::logic::folderPill(m), (uc::logic::ShareStatusPill{3, "FOLDER NOT SHARED"}));
    // With phase 0 there is no run, so the rows' states no longer matter and no pill is shown.
    m.phase = 0;
    EXPECT_EQ(uc::logic::folderPill(m).kind, 0);
}

}  // namespace folder_files_test
}  // namespace kv6::test
