// Sharing a kit: the cleaning of public texts, the kit check, the public upload copy,
// the progress throttle and the share pipeline against the loopback community service,
// ending in one real share whose uploaded bytes are read back by the kit reader. Every
// test proves the user's kit byte-identical afterwards.
#include "CommunityServer.h"
#include "ShareKit.h"

#include "format/Cbor.h"
#include "format/CommunityRecord.h"
#include "format/Container.h"
#include "format/Metadata.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/Pcm16Tone.h"
#include "runtime/AppDataFolder.h"
#include "services/community/CommunityHost.h"
#include "services/community/SharePipeline.h"
#include "services/community/ShareRead.h"
#include "services/community/UploadCopy.h"
#include "services/store/InstallPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

namespace kv6::core::store::community {
namespace {

namespace fs = std::filesystem;
using Kind = CommunityStatus::Kind;
using Notes = std::vector<CleaningNote>;
using Edit = std::function<void(fmt::Zem6Model&)>;

constexpr const char* kPrivateSample = "C:\\Users\\someone\\Kits\\Snare 01.wav";

fmt::Bytes textItem(const std::string& text) { return fmt::encodeTextItem(text); }

void writeKit(const fs::path& path, const Edit& edit = {}) { test::writeShareKit(path, edit); }

std::string digest(const fs::path& path) { return sha256FileHex(path.string(), nullptr); }

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t filesIn(const fs::path& folder)
{
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// The copy's audio chunks are the kit's, byte for byte, and nothing else is audio.
void expectSameAudio(const fs::path& kit, const fs::path& copy)
{
    auto a = fmt::Zem6File::open(kit.string());
    auto b = fmt::Zem6File::open(copy.string());
    ASSERT_TRUE(a.ok()) << a.message();
    ASSERT_TRUE(b.ok()) << b.message();
    std::size_t audio = 0;
    for (const fmt::DirEntry& e : a.value().directory) {
        if (e.type != fmt::chunk::AUDI && e.type != fmt::chunk::AUDT)
            continue;
        ++audio;
        const fmt::DirEntry* other = b.value().findChunk(e.type, e.uid);
        ASSERT_NE(other, nullptr) << e.uid;
        EXPECT_EQ(a.value().readChunk(e).value(), b.value().readChunk(*other).value()) << e.uid;
    }
    std::size_t copied = 0;
    for (const fmt::DirEntry& e : b.value().directory)
        copied += e.type == fmt::chunk::AUDI || e.type == fmt::chunk::AUDT ? 1 : 0;
    EXPECT_EQ(copied, audio);
    EXPECT_GT(audio, 0u);
}

fmt::community::CommunityRecord recordOf(const std::string& id, std::uint64_t version = 1)
{
    fmt::community::CommunityRecord r;
    r.id = id;
    r.handle = "tester";
    r.version = version;
    r.sharedAt = 1700000000;
    return r;
}

// ---- cleaning ----

TEST(ShareCleaning, TextsLoseTheirPathsUserNamesAndAddresses)
{
    struct Row {
        std::string in;
        const char* label;
        bool nameLike;
        std::string out;
        Notes notes;
    };
    const std::vector<Row> rows{
        {kPrivateSample, "sample name", true, "Snare 01.wav", {{"sample name", 0}}},
        {"~/kits/snare.wav", "sample name", true, "snare.wav", {{"sample name", 0}}},
        {"AC/DC kick", "instrument name", true, "AC/DC kick", {}},
        {"/Volumes/Drums/", "collection", true, "", {{"collection", 0}}},
        {"D:/kits/Snare.wav", "tag", true, "Snare.wav", {{"tag", 0}}},
        {"Mail me at some.one+kits@mail.example.com for more", "description", false, "Mail me at for more",
         {{"description", 1}}},
        {"kept in /home/someone/kits", "description", false, "kept in /home/USER/kits", {{"description", 0}}},
        {"C:\\Users\\someone\\x", "description", false, "C:\\Users\\USER\\x", {{"description", 0}}},
        {"a@b.c and x@localhost and @example.com", "description", false, "a@b.c and x@localhost and @example.com", {}},
        {"  me@a.example.org  and  you@b.example.net\tend ", "description", false, "and \tend", {{"description", 1}}},
        {"/home/someone/me@example.com", "layer name", true, "", {{"layer name", 0}, {"layer name", 1}}},
    };
    for (const Row& row : rows) {
        Notes notes;
        std::string text = row.in;
        cleanText(notes, text, row.label, row.nameLike);
        EXPECT_EQ(text, row.out) << row.in;
        EXPECT_EQ(notes, row.notes) << row.in;
    }
    Notes twice;
    addCleaningNote(twice, "tag", 0);
    addCleaningNote(twice, "tag", 0);
    addCleaningNote(twice, "tag", 1);
    EXPECT_EQ(twice, (Notes{{"tag", 0}, {"tag", 1}}));
}

TEST(ShareCleaning, EveryTextAreaIsCleanedInOrderAndBinaryAreasRefuseInOrder)
{
    // A home path of the current user in every text area.
    const char* user = std::getenv("USER");
    const std::string home = "/home/" + std::string(user != nullptr && *user ? user : "someone") + "/Kits/x.wav";
    fmt::Zem6Model m;
    m.mtad.instrument_name = home;
    m.mtad.collection = home;
    m.mtad.description = "from " + home;
    m.mtad.authoring_tool = home;
    m.mtad.drum_type = home;
    m.mtad.tags = {home, "me@example.com", "ok"};
    m.mtad.layers.push_back({});
    m.mtad.layers[0].name = home;
    m.mtad.articulations.push_back({});
    m.mtad.articulations[0].name = home;
    m.mtad.dynamics.push_back({});
    m.mtad.dynamics[0].name = home;
    m.samples.push_back({});
    m.samples[0].name = home;
    m.lgcy = fmt::LgcyRecord{};
    m.lgcy->notes = {"imported by me@example.com"};
    m.lgcy->source_header = {1, 2, 3};
    m.mtad.kept_keys.push_back({27, textItem("/home/x/ is fine under the record key")});
    Notes notes;
    std::string area;
    ASSERT_TRUE(cleanForSharing(m, notes, area)) << area;
    EXPECT_EQ(notes, (Notes{{"instrument name", 0}, {"collection", 0}, {"description", 0}, {"authoring tool", 0},
                            {"drum type", 0}, {"tag", 0}, {"tag", 1}, {"layer name", 0}, {"articulation name", 0},
                            {"dynamic group name", 0}, {"sample name", 0}, {"legacy import details", 2}}));
    EXPECT_EQ(*m.mtad.instrument_name, "x.wav");
    EXPECT_EQ(*m.mtad.description, "from /home/USER/Kits/x.wav");
    EXPECT_EQ(m.mtad.tags, (std::vector<std::string>{"x.wav", "ok"}));  // the emptied tag is gone
    EXPECT_TRUE(m.lgcy->notes.empty());
    EXPECT_TRUE(m.lgcy->source_header.empty());

    // The binary areas, each alone holding a private path, in the order they are checked;
    // with all of them at once the first one is named.
    const fmt::KeptKeys bad{{40, textItem("C:\\Users\\someone\\cache")}};
    const std::vector<std::pair<std::string, Edit>> areas{
        {"ZEM details", [&](fmt::Zem6Model& x) { x.mtad.kept_keys = bad; }},
        {"layer details", [&](fmt::Zem6Model& x) { x.mtad.layers[0].kept_keys = bad; }},
        {"articulation details", [&](fmt::Zem6Model& x) { x.mtad.articulations[0].kept_keys = bad; }},
        {"dynamic group details", [&](fmt::Zem6Model& x) { x.mtad.dynamics[0].kept_keys = bad; }},
        {"sample details", [&](fmt::Zem6Model& x) { x.samples[0].kept_keys = bad; }},
        {"legacy import details", [&](fmt::Zem6Model& x) { x.lgcy->kept_keys = bad; }},
        {"extra data in the ZEM",
         [&](fmt::Zem6Model& x) { x.preserved_chunks.push_back({0x58585858u, 0, 0, 9, {'D', 'o', 'c', 'u', 'm', 'e', 'n', 't', 's', ' ', 'a', 'n', 'd', ' ', 'S', 'e', 't', 't', 'i', 'n', 'g', 's'}, false}); }},
    };
    fmt::Zem6Model all = m;
    for (auto it = areas.rbegin(); it != areas.rend(); ++it) {
        fmt::Zem6Model one = m;
        it->second(one);
        it->second(all);
        Notes n;
        std::string where;
        EXPECT_FALSE(cleanForSharing(one, n, where)) << it->first;
        EXPECT_EQ(where, it->first);
    }
    Notes n;
    std::string where;
    EXPECT_FALSE(cleanForSharing(all, n, where));
    EXPECT_EQ(where, "ZEM details");
}

TEST(ShareCleaning, CountsDrumWordsAndAddresses)
{
    const std::vector<std::pair<std::optional<std::string>, std::string>> words{
        {"kick", "kick"}, {"snare", "snare"}, {"hh", "hh"}, {"hi-hat", "hh"}, {"tom", "tom"},
        {"cymbal", "cymbal"}, {"Kick", "other"}, {"", "other"}, {std::nullopt, "other"}};
    for (const auto& [type, word] : words)
        EXPECT_EQ(drumWordFor(type), word) << type.value_or("(none)");

    fmt::Zem6Model m;
    m.mtad.dynamics.resize(2);
    m.mtad.layers = {{}, {}};
    m.mtad.layers[0].id = 1;  // no kind: counts
    m.mtad.layers[1].id = 2;
    m.mtad.layers[1].room_channel = 2;  // a room layer: does not count
    m.mtad.articulations.push_back({});
    m.mtad.articulations[0].id = 3;
    m.mtad.articulations[0].name = "rim";
    const auto row = [](std::optional<std::uint64_t> art, std::optional<std::uint64_t> band,
                        std::optional<std::uint64_t> layer, bool excluded) {
        fmt::SmplEntry e;
        e.articulation = art;
        e.band = band;
        e.layer = layer;
        if (excluded)
            e.aux17 = true;
        return e;
    };
    m.samples = {row(1, 1, 1, false), row(1, 1, std::nullopt, false), row(1, 2, 9, false), row(3, 2, 1, false),
                 row(1, 1, 2, false), row(1, 1, 1, true), row(17, 1, 1, false), row(1, 3, 1, false),
                 row(std::nullopt, 1, 1, false)};
    const ShareSummary s = summarizeForShare(m);
    EXPECT_EQ(s.sampleRows, 9u);
    EXPECT_EQ(s.countedSamples, 4u);
    EXPECT_EQ(s.articulationCount, 2u);
    EXPECT_EQ(s.mostGroups, 2u);
    EXPECT_EQ(s.mostInOneGroup, 2u);
    EXPECT_EQ(s.articulations, (std::vector<ArticulationFacts>{{1, "", 2, 2, 3}, {3, "rim", 1, 1, 1}}));
    m.mtad.dynamics.clear();
    EXPECT_EQ(summarizeForShare(m).countedSamples, 0u);

    const std::string text = "x @ a@b.co, ..@.. me.too@sub.example.org.";
    std::size_t start = 0, end = 0;
    ASSERT_TRUE(findEmailAddress(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), start, end));
    EXPECT_EQ(text.substr(start, end - start), "a@b.co");
    const std::string tail = text.substr(end);
    ASSERT_TRUE(findEmailAddress(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size(), start, end));
    EXPECT_EQ(tail.substr(start, end - start), "me.too@sub.example.org");
    EXPECT_TRUE(containsPrivatePath(std::string("x DOCUMENTS AND SETTINGS y")));
    EXPECT_TRUE(containsPrivatePath(std::string("\\USERS\\")));
    EXPECT_FALSE(containsPrivatePath(std::string("/users\\ documents  and settings /homes/")));
}

// ---- the kit check ----

class ShareFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) / ("share-" + std::to_string(::getpid()) + "-"
                                                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ShareFiles, TheKitCheckAnswersItsStatusAndLeavesTheKitAsItWas)
{
    const fs::path good = dir / "Good Kit.ZEM";
    writeKit(good, [](fmt::Zem6Model& m) {
        m.mtad.instrument_name.reset();
        m.mtad.kept_keys.push_back({27, fmt::community::encodeRecord(recordOf("Old1", 3)).value()});
    });
    const std::string kitBytes = readAll(good);

    struct Row {
        std::string name;
        std::function<fs::path()> make;
        ShareReadStatus status;
        std::string area;
    };
    const std::vector<Row> rows{
        {"a kit", [&] { return good; }, ShareReadStatus::Ready, ""},
        {"missing", [&] { return dir / "none.zem"; }, ShareReadStatus::NotAFile, ""},
        {"a folder", [&] { return dir; }, ShareReadStatus::NotAFile, ""},
        {"a link to the kit",
         [&] {
             fs::create_symlink(good, dir / "link.zem");
             return dir / "link.zem";
         },
         ShareReadStatus::NotAFile, ""},
        {"three bytes",
         [&] {
             std::ofstream(dir / "short.zem") << "Zem";
             return dir / "short.zem";
         },
         ShareReadStatus::NotAKit, ""},
        {"text",
         [&] {
             std::ofstream(dir / "text.zem") << std::string(200, 't');
             return dir / "text.zem";
         },
         ShareReadStatus::NotAKit, ""},
        {"an older format",
         [&] {
             std::ofstream(dir / "old.zem") << "Zem_v5" << std::string(10, '\0');
             return dir / "old.zem";
         },
         ShareReadStatus::OlderFormat, ""},
        {"a truncated chunk",
         [&] {
             std::ofstream(dir / "cut.zem", std::ios::binary) << kitBytes.substr(0, kitBytes.size() * 2 / 3);
             return dir / "cut.zem";
         },
         ShareReadStatus::NotAKit, ""},
        {"2^31 bytes",
         [&] {
             std::ofstream(dir / "big.zem", std::ios::binary) << kitBytes;
             fs::resize_file(dir / "big.zem", 2147483648ULL);
             return dir / "big.zem";
         },
         ShareReadStatus::NotAKit, ""},
        {"2^31 + 1 bytes",
         [&] {
             std::ofstream(dir / "bigger.zem", std::ios::binary) << kitBytes;
             fs::resize_file(dir / "bigger.zem", 2147483649ULL);
             return dir / "bigger.zem";
         },
         ShareReadStatus::TooLarge, ""},
        {"every sample excluded",
         [&] {
             writeKit(dir / "quiet.zem", [](fmt::Zem6Model& m) {
                 for (auto& s : m.samples)
                     s.aux17 = true;
             });
             return dir / "quiet.zem";
         },
         ShareReadStatus::NoPlayableSamples, ""},
        {"private data in the kit's details",
         [&] {
             writeKit(dir / "private.zem",
                      [](fmt::Zem6Model& m) { m.mtad.kept_keys.push_back({40, textItem("/home/someone/cache")}); });
             return dir / "private.zem";
         },
         ShareReadStatus::PrivateDataLeft, "ZEM details"},
    };
    for (const Row& row : rows) {
        const fs::path path = row.make();
        struct stat st {};
        const bool isFile = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const bool small = isFile && st.st_size < (1 << 20);
        const std::string before = small ? digest(path) : std::string();
        const ShareRead r = readForShare(path.string(), nullptr);
        EXPECT_EQ(int(r.status), int(row.status)) << row.name;
        EXPECT_EQ(r.uncleanedArea, row.area) << row.name;
        if (small) {
            EXPECT_EQ(digest(path), before) << row.name;
        }
        if (isFile) {
            EXPECT_EQ(fs::file_size(path), std::uint64_t(st.st_size)) << row.name;
        }
        if (!small && isFile)
            fs::remove(path);
    }

    const ShareRead r = readForShare(good.string(), nullptr);
    ASSERT_EQ(int(r.status), 0);
    EXPECT_EQ(r.name, "Good Kit");  // the file's name, its extension dropped in any case
    EXPECT_EQ(r.drumWord, "snare");
    EXPECT_EQ(r.fileBytes, kitBytes.size());
    EXPECT_EQ(r.sha256, digest(good));
    EXPECT_EQ(r.summary.countedSamples, 3u);
    ASSERT_TRUE(r.communityRecord);
    EXPECT_EQ(r.communityRecord->id, "Old1");
    EXPECT_EQ(readAll(good), kitBytes);

    // A cancel during the hash: unreadable, the kit untouched.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(int(readForShare(good.string(), &cancel).status), int(ShareReadStatus::Unreadable));
    if (::geteuid() != 0) {
        fs::permissions(good, fs::perms::none);
        EXPECT_EQ(int(readForShare(good.string(), nullptr).status), int(ShareReadStatus::Unreadable));
        fs::permissions(good, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(readAll(good), kitBytes);
}

// ---- the upload copy ----

TEST_F(ShareFiles, TheCopyIsCleanedRecordedAndCarriesTheKitsAudio)
{
    const fs::path kit = dir / "kit.zem";
    const fs::path staging = dir / "Community Uploads";
    struct Row {
        std::string name;
        std::optional<fmt::community::CommunityRecord> earlier;
    };
    const std::vector<Row> rows{{"no record: key 27 is inserted between 22 and 30", std::nullopt},
                                {"an earlier share's record is replaced", recordOf("Old1", 2)}};
    for (const Row& row : rows) {
        writeKit(kit, [&](fmt::Zem6Model& m) {
            m.samples[0].name = kPrivateSample;
            m.mtad.kept_keys.push_back({15, textItem("publisher certificate")});
            m.mtad.kept_keys.push_back({22, textItem("below")});
            if (row.earlier)
                m.mtad.kept_keys.push_back({27, fmt::community::encodeRecord(*row.earlier).value()});
            m.mtad.kept_keys.push_back({30, textItem("above")});
        });
        const std::string before = digest(kit);
        StagedUpload staged;
        ASSERT_EQ(writeUploadCopy(kit.string(), staging.string(), recordOf("Zn1", 4), staged, nullptr), 0) << row.name;
        EXPECT_EQ(staged.path, (staging / "Zn1-v4.zem").string());
        EXPECT_EQ(staged.size, fs::file_size(staged.path));
        EXPECT_EQ(staged.sha256, digest(staged.path));
        EXPECT_EQ(staged.notes, (Notes{{"sample name", 0}}));
        EXPECT_EQ(digest(kit), before) << row.name;

        auto copy = fmt::Zem6File::open(staged.path);
        ASSERT_TRUE(copy.ok()) << copy.message();
        const fmt::Zem6Model& m = copy.value().model;
        // The writer owns head_bytes: the offset of the copy's first audio chunk.
        const auto firstAudio = std::find_if(copy.value().directory.begin(), copy.value().directory.end(),
                                             [](const fmt::DirEntry& e) { return e.type == fmt::chunk::AUDI; });
        ASSERT_NE(firstAudio, copy.value().directory.end());
        EXPECT_EQ(m.mtad.head_bytes, firstAudio->offset) << row.name;
        std::vector<std::uint64_t> keys;
        for (const auto& e : m.mtad.kept_keys)
            keys.push_back(e.key);
        EXPECT_EQ(keys, (std::vector<std::uint64_t>{22, 27, 30})) << row.name;
        auto record = fmt::community::decodeRecord(m.mtad.kept_keys);
        ASSERT_TRUE(record.ok() && record.value());
        EXPECT_EQ(*record.value(), recordOf("Zn1", 4));
        EXPECT_EQ(*m.samples[0].name, "Snare 01.wav");
        expectSameAudio(kit, staged.path);

        // The next pass deletes this copy before writing its own.
        const std::string first = staged.path;
        ASSERT_EQ(writeUploadCopy(kit.string(), staging.string(), recordOf("Zn1", 5), staged, nullptr), 0);
        EXPECT_FALSE(fs::exists(first));
        EXPECT_EQ(filesIn(staging), 1u);
        fs::remove(staged.path);
    }
}

TEST_F(ShareFiles, TheMetadataCapIs65444Bytes)
{
    const fs::path kit = dir / "kit.zem";
    const fs::path staging = dir / "up";
    const auto copySize = [&](std::size_t pad) {
        writeKit(kit, [&](fmt::Zem6Model& m) { m.mtad.kept_keys.push_back({40, textItem(std::string(pad, 'p'))}); });
        auto opened = fmt::Zem6File::open(kit.string());
        EXPECT_TRUE(opened.ok());
        fmt::Zem6Model m = opened.value().model;
        removePublisherCertificate(m);
        Notes n;
        std::string area;
        cleanForSharing(m, n, area);
        fmt::putKeptKey(m.mtad.kept_keys, {27, fmt::community::encodeRecord(recordOf("Zcap1")).value()});
        m.mtad.head_bytes = std::max<std::uint64_t>(m.mtad.head_bytes, 65536);
        return fmt::encodeMtad(m.mtad).value().size();
    };
    const std::size_t probe = 60000;
    const std::size_t at = probe + (65444 - copySize(probe));
    for (const auto& [size, reason] : std::vector<std::pair<std::size_t, int>>{{65444, 0}, {65445, 9}}) {
        ASSERT_EQ(copySize(at + size - 65444), size);
        const std::string before = digest(kit);
        StagedUpload staged;
        EXPECT_EQ(writeUploadCopy(kit.string(), staging.string(), recordOf("Zcap1"), staged, nullptr), reason) << size;
        EXPECT_EQ(digest(kit), before);
        EXPECT_EQ(filesIn(staging), reason == 0 ? 1u : 0u) << size;
        if (reason == 0)
            expectSameAudio(kit, staged.path);
        else
            EXPECT_TRUE(staged.path.empty());
        fs::remove_all(staging);
    }
}

TEST_F(ShareFiles, TheCopyRefusesWhatWouldHarmTheKitAndLeavesNothingBehind)
{
    const fs::path staging = dir / "Community Uploads";
    fs::create_directories(staging);
    const fs::path kit = dir / "kit.zem";
    writeKit(kit);
    const std::string before = digest(kit);
    const auto record = recordOf("Zs1");
    const fs::path target = staging / "Zs1-v1.zem";

    struct Row {
        std::string name;
        std::function<std::string()> prepare;  // the kit path to copy
        std::function<void(std::atomic<bool>&)> arm;
        std::uint64_t limit;
        int reason;
    };
    const std::vector<Row> rows{
        {"a link at the staged path",
         [&] {
             fs::create_symlink(kit, target);
             return kit.string();
         },
         {}, kLargestShareFile, 9},
        {"the kit at the staged path",
         [&] {
             fs::copy_file(kit, target);
             return target.string();
         },
         {}, kLargestShareFile, 9},
        {"the kit at the staged path through \"..\"",
         [&] {
             fs::copy_file(kit, target);
             return (staging / ".." / "Community Uploads" / "Zs1-v1.zem").string();
         },
         {}, kLargestShareFile, 9},
        {"the kit at the staged path through a doubled \"/\"",
         [&] {
             fs::copy_file(kit, target);
             return staging.string() + "//Zs1-v1.zem";
         },
         {}, kLargestShareFile, 9},
        {"the kit at the staged path through a linked folder",
         [&] {
             fs::copy_file(kit, target);
             fs::create_directory_symlink(staging, dir / "linked");
             return (dir / "linked" / "Zs1-v1.zem").string();
         },
         {}, kLargestShareFile, 9},
        {"a cancel during the rewrite", [&] { return kit.string(); },
         [](std::atomic<bool>& c) { c = true; }, kLargestShareFile, 9},
        {"a copy over the size limit", [&] { return kit.string(); }, {}, 1000, 5},
        {"private data left",
         [&] {
             writeKit(dir / "private.zem", [](fmt::Zem6Model& m) {
                 m.samples[1].kept_keys.push_back({40, textItem("/Users/someone/")});
             });
             return (dir / "private.zem").string();
         },
         {}, kLargestShareFile, 7},
        {"a kit that is no kit",
         [&] {
             std::ofstream(dir / "text.zem") << std::string(300, 'x');
             return (dir / "text.zem").string();
         },
         {}, kLargestShareFile, 9},
    };
    for (const Row& row : rows) {
        const std::string source = row.prepare();
        const std::string sourceBefore = digest(source);
        std::atomic<bool> cancel{false};
        if (row.arm)
            row.arm(cancel);
        StagedUpload staged;
        staged.path = (staging / "earlier-v1.zem").string();
        std::ofstream(staged.path) << "an earlier pass";
        EXPECT_EQ(writeUploadCopy(source, staging.string(), record, staged, &cancel, row.limit), row.reason) << row.name;
        EXPECT_TRUE(staged.path.empty() && staged.sha256.empty() && staged.size == 0) << row.name;
        EXPECT_FALSE(fs::exists(staging / "earlier-v1.zem")) << row.name;
        EXPECT_EQ(digest(source), sourceBefore) << row.name;
        EXPECT_EQ(digest(kit), before) << row.name;
        std::error_code ec;
        const bool linkLeft = fs::is_symlink(target, ec);
        EXPECT_EQ(linkLeft, row.name == "a link at the staged path") << row.name;
        const bool kitLeft = row.name.rfind("the kit at the staged path", 0) == 0;
        EXPECT_EQ(fs::exists(fs::symlink_status(target)), linkLeft || kitLeft) << row.name;
        // Nothing else, not even a temporary file, is left in the folder.
        EXPECT_EQ(filesIn(staging), linkLeft || kitLeft ? 1u : 0u) << row.name;
        fs::remove(target, ec);
        fs::remove(dir / "linked", ec);
    }
    EXPECT_EQ(writeUploadCopy(kit.string(), "", record, *std::make_unique<StagedUpload>(), nullptr), 9);
    fs::create_directory_symlink(staging, dir / "staging link");
    StagedUpload staged;
    EXPECT_EQ(writeUploadCopy(kit.string(), (dir / "staging link").string(), record, staged, nullptr), 9);
    EXPECT_EQ(filesIn(staging), 0u);
}

// ---- the progress throttle ----

TEST(ShareThrottle, OneReportPerStagePer100MsButChangesAndEndsAlwaysPass)
{
    for (const std::uint32_t start : {5000u, 300u}) {  // 300: the first "last time" wraps
        std::uint32_t now = start;
        std::vector<ShareProgress> passed;
        std::atomic<bool> cancel{false};
        ShareProgressThrottle throttle([&] { return now; }, [&](const ShareProgress& p) { passed.push_back(p); }, &cancel);
        const std::vector<std::pair<std::uint32_t, ShareProgress>> reports{
            {0, {ShareStep::Failed, 1, 2}},    // the last stage starts as 8, 1000 ms ago: passes
            {1, {ShareStep::Failed, 1, 2}},    // same stage 1 ms later: dropped
            {2, {ShareStep::Uploading, 0, 9}}, // a stage change
            {50, {ShareStep::Uploading, 3, 9}},
            {101, {ShareStep::Uploading, 4, 9}},  // 99 ms after the last pass: dropped
            {102, {ShareStep::Uploading, 5, 9}},
            {103, {ShareStep::Uploading, 9, 9}},  // done equals total
            {104, {ShareStep::Completing, 0, 0}},
            {105, {ShareStep::Completing, 0, 0}},
        };
        for (const auto& [at, report] : reports) {
            now = start + at;
            throttle(report);
        }
        EXPECT_EQ(passed, (std::vector<ShareProgress>{{ShareStep::Failed, 1, 2},
                                                      {ShareStep::Uploading, 0, 9},
                                                      {ShareStep::Uploading, 5, 9},
                                                      {ShareStep::Uploading, 9, 9},
                                                      {ShareStep::Completing, 0, 0},
                                                      {ShareStep::Completing, 0, 0}}))
            << start;
        cancel = true;
        now += 500;
        throttle({ShareStep::Live, 0, 0});
        EXPECT_EQ(passed.size(), 6u);  // nothing reaches the message thread once cancelled
    }
}

// ---- the pipeline against the loopback community ----

std::string opName(const test::LoggedRequest& r)
{
    const std::string api = "/api/k6/community/";
    if (r.method == "PUT")
        return "PUT";
    return r.target.rfind(api, 0) == 0 ? r.target.substr(api.size()) : r.target;
}

class SharePipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        store.setIdentity({"sys-1", "t@example.test", "sig-test"});
        dir = fs::path(server.folder) / "share";
        staging = dir / "Community Uploads";
        kit = dir / "Kits" / "Snare.zem";
        writeKit(kit, [](fmt::Zem6Model& m) { m.samples[0].name = kPrivateSample; });
        kitDigest = digest(kit);
    }

    std::vector<std::string> ops()
    {
        std::vector<std::string> out;
        for (const auto& r : server.log())
            out.push_back(opName(r));
        return out;
    }

    test::CommunityServer server;
    JuceStoreTransport transport{"https://store.test", server.options()};
    HttpStoreBackend store{transport, test::CommunityServer::addresses()};
    HttpCommunityBackend backend{transport, store};
    const SharePolicy fast{3, 5, 1, 1};
    fs::path dir, staging, kit;
    std::string kitDigest;
};

std::string failure(int status, const std::string& message)
{
    return "{\"status\":" + std::to_string(status) + ",\"body\":" + jsonQuote("{\"message\":\"" + message + "\"}")
           + "}";
}

TEST_F(SharePipelineTest, EveryServiceAnswerEndsInItsOutcomeWithNoCopyLeft)
{
    const std::string complete = "/api/k6/community/upload-complete", status = "/api/k6/community/status",
                      ticket = "/api/k6/community/upload-ticket", reserve = "/api/k6/community/upload-reserve";
    const std::string put = "/community/incoming/";
    struct Row {
        std::string name;
        std::function<void(ShareJob&)> script;
        ShareStep kind;
        Kind statusKind;
        int code;
        std::vector<std::string> ops;
    };
    // The server numbers its upload ids, so a PUT is scripted for every upload address.
    const std::vector<Row> rows{
        {"offline, then ok",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("PUT", put + "*", R"({"status":503,"times":1})")); },
         ShareStep::Live, Kind::Ok, 0, {"upload-reserve", "upload-ticket", "PUT", "PUT", "upload-complete", "status"}},
        {"offline three times",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("PUT", put + "*", R"({"status":503,"times":3})")); },
         ShareStep::Failed, Kind::Offline, 503, {"upload-reserve", "upload-ticket", "PUT", "PUT", "PUT"}},
        {"a 403 gets one new ticket",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("PUT", put + "*", R"({"status":403,"times":1})")); },
         ShareStep::Live, Kind::Ok, 0,
         {"upload-reserve", "upload-ticket", "PUT", "upload-ticket", "PUT", "upload-complete", "status"}},
        {"a second 403 ends it",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("PUT", put + "*", R"({"status":403,"times":2})")); },
         ShareStep::Failed, Kind::Refused, 403, {"upload-reserve", "upload-ticket", "PUT", "upload-ticket", "PUT"}},
        {"an expired reservation once",
         [&](ShareJob&) {
             ASSERT_TRUE(server.answer("POST", ticket, failure(409, "reservation expired").insert(1, "\"times\":1,")));
         },
         ShareStep::Live, Kind::Ok, 0,
         {"upload-reserve", "upload-ticket", "upload-reserve", "upload-ticket", "PUT", "upload-complete", "status"}},
        {"an expired reservation twice",
         [&](ShareJob&) {
             ASSERT_TRUE(server.answer("POST", ticket, failure(409, "reservation expired").insert(1, "\"times\":2,")));
         },
         ShareStep::Failed, Kind::ReservationExpired, 409,
         {"upload-reserve", "upload-ticket", "upload-reserve", "upload-ticket"}},
        {"live at once",
         [&](ShareJob& job) {
             job.zemId = "Zlive1";
             ASSERT_TRUE(server.answerJson("POST", complete,
                                           R"({"status":"success","zem_id":"Zlive1","version":1,"state":"live"})"));
         },
         ShareStep::Live, Kind::Ok, 0, {"upload-reserve", "upload-ticket", "PUT", "upload-complete"}},
        {"processing, then live after three polls", [&](ShareJob&) { ASSERT_TRUE(server.polls(3)); }, ShareStep::Live,
         Kind::Ok, 0, {"upload-reserve", "upload-ticket", "PUT", "upload-complete", "status", "status", "status", "status"}},
        {"processing through every poll", [&](ShareJob&) { ASSERT_TRUE(server.polls(100)); }, ShareStep::Processing,
         Kind::Ok, 0,
         {"upload-reserve", "upload-ticket", "PUT", "upload-complete", "status", "status", "status", "status", "status"}},
        {"an offline poll is polled again",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("POST", status, R"({"status":503,"times":1})")); }, ShareStep::Live,
         Kind::Ok, 0, {"upload-reserve", "upload-ticket", "PUT", "upload-complete", "status", "status"}},
        {"refused",
         [&](ShareJob& job) {
             job.zemId = "Zref1";
             ASSERT_TRUE(server.answerJson(
                 "POST", status,
                 R"({"status":"success","zem_id":"Zref1","state":"refused","version":1,"live_version":0,)"
                 R"("refusal":{"code":"duplicate","detail":"same audio","original":{"id":"Zorig1","handle":"first"}}})"));
         },
         ShareStep::Refused, Kind::Ok, 0, {"upload-reserve", "upload-ticket", "PUT", "upload-complete", "status"}},
        {"an expired reservation whose renewal is refused leaves no copy of the first pass",
         [&](ShareJob&) {
             const std::string first = R"({"status":"success","upload_id":"0123456789abcdef0123456789abcdef",)"
                                       R"("zem_id":"Zpass0","handle":"tester","version":1})";
             ASSERT_TRUE(server.answer("POST", reserve, "{\"times\":1,\"status\":200,\"body\":" + jsonQuote(first) + "}"));
             ASSERT_TRUE(server.answer("POST", reserve, failure(409, "upload closed")));
             ASSERT_TRUE(server.answer("POST", ticket, failure(409, "reservation expired")));
         },
         ShareStep::Failed, Kind::UploadClosed, 409, {"upload-reserve", "upload-ticket", "upload-reserve"}},
        {"the reservation refused",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("POST", reserve, failure(409, "upload closed"))); },
         ShareStep::Failed, Kind::UploadClosed, 409, {"upload-reserve"}},
        {"the completion refused",
         [&](ShareJob&) { ASSERT_TRUE(server.answer("POST", complete, failure(409, "not ticketed"))); },
         ShareStep::Failed, Kind::NotTicketed, 409, {"upload-reserve", "upload-ticket", "PUT", "upload-complete"}},
        {"a poll that fails", [&](ShareJob&) { ASSERT_TRUE(server.answer("POST", status, failure(404, "not found"))); },
         ShareStep::Failed, Kind::NotFound, 404, {"upload-reserve", "upload-ticket", "PUT", "upload-complete", "status"}},
        {"a bad digest is not retried",
         [&](ShareJob&) {
             ASSERT_TRUE(server.answer("PUT", put + "*", R"({"status":400,"body":"<Code>BadDigest</Code>"})"));
         },
         ShareStep::Failed, Kind::Integrity, 400, {"upload-reserve", "upload-ticket", "PUT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.polls(0));
        ShareJob job;
        job.kitPath = kit.string();
        job.sharedAt = 1700000000;
        row.script(job);
        std::vector<ShareProgress> progress;
        const ShareOutcome out = SharePipeline::run(
            backend, job, staging.string(), [&](const ShareProgress& p) { progress.push_back(p); }, nullptr, fast);
        EXPECT_EQ(int(out.kind), int(row.kind));
        EXPECT_EQ(kindName(out.status.kind), std::string(kindName(row.statusKind))) << out.status.text;
        EXPECT_EQ(out.status.httpCode, row.statusKind == Kind::Ok ? 0 : row.code);
        EXPECT_EQ(out.reason, 0);
        EXPECT_EQ(ops(), row.ops);
        EXPECT_EQ(filesIn(staging), 0u);
        EXPECT_EQ(digest(kit), kitDigest);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), (ShareProgress{ShareStep::Preparing, 0, 0}));
        EXPECT_EQ(progress.back(), (ShareProgress{row.kind, 0, 0}));
        EXPECT_EQ(out.zemId.empty(), row.ops.size() == 1);  // set once a reservation succeeded
        EXPECT_EQ(out.notes, (Notes{{"sample name", 0}}));
        if (row.kind == ShareStep::Refused) {
            ASSERT_TRUE(out.refusal);
            EXPECT_EQ(out.refusal->verdict, "duplicate");
            EXPECT_EQ(out.refusal->originalId, "Zorig1");
        } else {
            EXPECT_FALSE(out.refusal);
        }
        if (row.name == "offline, then ok") {
            std::size_t starts = 0;
            for (const auto& p : progress)
                starts += p.stage == ShareStep::Uploading && p.done == 0 ? 1 : 0;
            EXPECT_GE(starts, 2u);  // one before each attempt, and the transport's own
        }
    }
}

TEST_F(SharePipelineTest, AFailedKitReadSendsNothing)
{
    const std::vector<std::tuple<std::string, std::function<void()>, int, std::string>> rows{
        {"a missing kit", [&] { fs::remove(kit); }, 1, ""},
        {"private data that cannot be cleaned",
         [&] { writeKit(kit, [](fmt::Zem6Model& m) { m.mtad.layers[0].kept_keys.push_back({40, textItem("/home/me/")}); }); },
         7, "layer details"},
    };
    for (const auto& [name, prepare, reason, detail] : rows) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(server.clear());
        prepare();
        ShareJob job;
        job.kitPath = kit.string();
        const ShareOutcome out = SharePipeline::run(backend, job, staging.string(), {}, nullptr, fast);
        EXPECT_EQ(int(out.kind), int(ShareStep::Failed));
        EXPECT_EQ(out.reason, reason);
        EXPECT_EQ(out.detail, detail);
        EXPECT_TRUE(out.status.ok());
        EXPECT_TRUE(ops().empty());
    }
}

TEST_F(SharePipelineTest, TheCancelFlagEndsTheJobAtEveryCheckpoint)
{
    for (const ShareStep at : {ShareStep::Preparing, ShareStep::Reserving, ShareStep::Copying, ShareStep::Uploading,
                               ShareStep::Completing, ShareStep::Processing}) {
        SCOPED_TRACE(int(at));
        ASSERT_TRUE(server.clear());
        ASSERT_TRUE(server.polls(5));
        std::atomic<bool> cancel{false};
        ShareJob job;
        job.kitPath = kit.string();
        std::vector<ShareProgress> progress;
        const ShareOutcome out = SharePipeline::run(
            backend, job, staging.string(),
            [&](const ShareProgress& p) {
                progress.push_back(p);
                if (p.stage == at)
                    cancel = true;
            },
            &cancel, fast);
        EXPECT_EQ(int(out.kind), int(ShareStep::Cancelled));
        EXPECT_EQ(progress.back(), (ShareProgress{ShareStep::Cancelled, 0, 0}));
        EXPECT_EQ(filesIn(staging), 0u);
        EXPECT_EQ(digest(kit), kitDigest);
        std::size_t puts = 0;
        for (const auto& op : ops())
            puts += op == "PUT" ? 1 : 0;
        EXPECT_EQ(puts, at >= ShareStep::Completing ? 1u : 0u);
    }
}

// ---- one real share ----

TEST_F(SharePipelineTest, ARealShareUploadsAPublicCopyWithoutPrivateData)
{
    const fs::path mine = dir / "Kits" / "Private.zem";
    writeKit(mine, [](fmt::Zem6Model& m) {
        m.mtad.instrument_name = "/home/someone/Kits/My Snare";
        m.mtad.collection = "C:\\Users\\someone\\Documents\\Kits";
        m.mtad.description = "Mail me at someone@example.com for more. Made in /home/someone/studio";
        m.mtad.authoring_tool = "someone@example.com's tool";
        m.mtad.tags = {"snappy", "someone@example.com", "/Users/someone/tags/dry"};
        m.samples[0].name = kPrivateSample;
        m.samples[1].name = "/home/someone/Samples/Snare 02.wav";
        m.samples[2].name = "~/Samples/Snare 03.wav";
        m.mtad.kept_keys.push_back({15, textItem("publisher certificate of someone")});
        m.mtad.kept_keys.push_back({27, fmt::community::encodeRecord(recordOf("Old1", 2)).value()});
    });
    const std::string before = digest(mine);
    const fs::path kept = dir / "received";
    fs::create_directories(kept);
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.keep(kept.string()));
    ASSERT_TRUE(server.polls(1));

    // Through the host: its pool, its throttle and its message-thread posts.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> posted;
    CommunityHost host(transport, store, {}, [&](std::function<void()> call) {
        const std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(call));
        changed.notify_all();
    });
    host.sharePolicy = fast;
    ShareJob job;
    job.kitPath = mine.string();
    job.description = "Dry snare";
    job.tags = {"snappy"};
    job.sharedAt = 1700000123;
    std::optional<ShareOutcome> outcome;
    std::vector<ShareProgress> progress;
    EXPECT_EQ(host.share(job, [&](ShareProgress p) { progress.push_back(p); }, [&](ShareOutcome o) { outcome = o; }),
              1u);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!outcome) {
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return !posted.empty(); }));
            auto call = std::move(posted.front());
            posted.pop_front();
            lock.unlock();
            call();
            lock.lock();
        }
    }
    ASSERT_EQ(int(outcome->kind), int(ShareStep::Live)) << outcome->status.text;
    EXPECT_EQ(outcome->zemId, "Old1");
    EXPECT_EQ(progress.back(), (ShareProgress{ShareStep::Live, 0, 0}));
    EXPECT_EQ(digest(mine), before);
    EXPECT_EQ(filesIn(appDataFolder().getChildFile("Community Uploads").getFullPathName().toStdString()), 0u);

    const auto log = server.log();
    std::vector<std::string> names;
    for (const auto& r : log)
        names.push_back(opName(r));
    ASSERT_EQ(names, (std::vector<std::string>{"upload-reserve", "upload-ticket", "PUT", "upload-complete", "status",
                                               "status"}));
    EXPECT_NE(log[0].body.find(R"("zem_id":"Old1")"), std::string::npos) << log[0].body;  // the kit's own record
    EXPECT_NE(log[3].body.find(R"("name":"My Snare","drum":"snare")"), std::string::npos) << log[3].body;

    // The uploaded bytes, read back by the kit reader.
    const fs::path uploaded = kept / (log[2].target.substr(std::string("/community/incoming/").size()));
    ASSERT_TRUE(fs::exists(uploaded));
    EXPECT_EQ(digest(uploaded), log[2].sha256);
    const std::string bytes = readAll(uploaded);
    for (const char* secret : {"someone", "example.com", "/Users/"})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    auto copy = fmt::Zem6File::open(uploaded.string());
    ASSERT_TRUE(copy.ok()) << copy.message();
    const fmt::Zem6Model& m = copy.value().model;
    for (const auto& e : m.mtad.kept_keys)
        EXPECT_NE(e.key, 15u);
    auto record = fmt::community::decodeRecord(m.mtad.kept_keys);
    ASSERT_TRUE(record.ok() && record.value());
    EXPECT_EQ(record.value()->id, "Old1");
    EXPECT_EQ(record.value()->handle, "tester");
    EXPECT_EQ(record.value()->sharedAt, 1700000123u);
    EXPECT_EQ(*m.mtad.instrument_name, "My Snare");
    EXPECT_EQ(*m.mtad.description, "Mail me at for more. Made in /home/USER/studio");
    EXPECT_EQ(m.mtad.tags, (std::vector<std::string>{"snappy", "dry"}));
    EXPECT_EQ(*m.samples[0].name, "Snare 01.wav");
    EXPECT_EQ(*m.samples[1].name, "Snare 02.wav");
    EXPECT_EQ(*m.samples[2].name, "Snare 03.wav");
    expectSameAudio(mine, uploaded);
    auto original = fmt::Zem6File::open(mine.string());
    ASSERT_TRUE(original.ok());
    EXPECT_EQ(*original.value().model.mtad.instrument_name, "/home/someone/Kits/My Snare");
}

TEST_F(SharePipelineTest, ClosingTheHostDuringTheUploadEndsTheJobSilentlyAndRemovesItsCopy)
{
    ASSERT_TRUE(server.clear());
    ASSERT_TRUE(server.answer("PUT", "/community/incoming/*", R"({"hold":true})"));
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    CommunityHost host(transport, store, {}, [&](std::function<void()> call) {
        const std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(call));
    });
    host.sharePolicy = fast;
    ShareJob job;
    job.kitPath = kit.string();
    bool finished = false;
    std::vector<ShareProgress> progress;
    host.share(job, [&](ShareProgress p) { progress.push_back(p); }, [&](ShareOutcome) { finished = true; });
    ASSERT_TRUE(server.waitForRequests(3, 30));  // reserve, ticket, and the held PUT
    host.shutdown();  // returns once the job has ended
    for (auto& call : posted)
        call();
    EXPECT_FALSE(finished);
    for (const auto& p : progress)
        EXPECT_NE(int(p.stage), int(ShareStep::Cancelled));
    EXPECT_EQ(filesIn(appDataFolder().getChildFile("Community Uploads").getFullPathName().toStdString()), 0u);
    EXPECT_EQ(digest(kit), kitDigest);
}

}  // namespace
}  // namespace kv6::core::store::community
