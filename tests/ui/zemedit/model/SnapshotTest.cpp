// Unsaved-work snapshots written from kits the kit writer made: the series names,
// each kind's file read back chunk by chunk against its source, the error texts, and
// a cancelled job that leaves neither a temporary file nor a changed target.
#include "../../../audio/sources/KitFixtures.h"
#include "format/Container.h"
#include "format/Reader.h"
#include "format/Save.h"
#include "runtime/Checksums.h"
#include "ui/zemedit/model/Snapshot.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

namespace logic = ui::zemedit::logic;

TEST(SnapshotNames, TheSeriesNumberOfTheResumedFileCarriesOn)
{
    const std::string hex = "0123456789abcdef";
    struct Row {
        std::string resumed;
        std::uint64_t edits;
        std::string expected;
    } rows[] = {
        {hex + "-41.zem", 3, "p-44.zem"},
        {hex.substr(1) + "-41.zem", 3, "p-3.zem"},                // 15 hex digits: K 0
        {"0123456789ABCDEF-41.zem", 3, "p-3.zem"},                // upper case is no series
        {hex + "-.zem", 2, "p-2.zem"},                            // no digits
        {hex + "-4x1.zem", 2, "p-2.zem"},
        {hex + "-41.zem.bak", 2, "p-2.zem"},
        {hex + "-99999999999999999999999.zem", 5, "p-5.zem"},     // too long to count
        {"", 0, "p-0.zem"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(logic::snapshotFileName("p", r.resumed, r.edits), r.expected) << r.resumed;
    EXPECT_EQ(logic::snapshotSeriesId(hex + "-7.zem"), hex);
    EXPECT_EQ(logic::snapshotSeriesId("kick-7.zem"), "");
}

class SnapshotWrite : public ::testing::Test {
protected:
    juce::File folder;
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("snapshot-write");
        folder.deleteRecursively();
        folder.createDirectory();
    }
    std::string at(const char* name) const { return folder.getChildFile(name).getFullPathName().toStdString(); }
    static KitSpec spec(int rows)
    {
        KitSpec s;
        for (int i = 0; i < rows; ++i)
            s.rows.push_back(KitRow{1, 1, 1, toneAudio(1500 + 100 * static_cast<std::uint64_t>(i), 1, 0.4, 44100,
                                                        static_cast<std::uint32_t>(i + 3))});
        return s;
    }
    // Every audio chunk of the file: (type, uid) -> bytes.
    static std::map<std::pair<std::uint32_t, std::uint64_t>, fmt::Bytes> audioChunks(const std::string& path)
    {
        std::map<std::pair<std::uint32_t, std::uint64_t>, fmt::Bytes> out;
        auto file = fmt::Zem6File::open(path);
        EXPECT_TRUE(file.ok()) << path;
        if (!file)
            return out;
        for (const auto& e : file->directory)
            if (e.type == fmt::chunk::AUDI || e.type == fmt::chunk::AUDT) {
                auto bytes = file->readChunk(e);
                EXPECT_TRUE(bytes.ok());
                if (bytes)
                    out[{e.type, e.uid}] = bytes.value();
            }
        return out;
    }
    // The source's audio chunks as payload blobs, in file order.
    static std::vector<fmt::PayloadBlob> blobsOf(const std::string& path)
    {
        std::vector<fmt::PayloadBlob> blobs;
        auto file = fmt::Zem6File::open(path);
        EXPECT_TRUE(file.ok()) << path;
        if (file)
            for (const auto& e : file->directory)
                if (e.type == fmt::chunk::AUDI || e.type == fmt::chunk::AUDT)
                    blobs.push_back({e.uid, e.type, file->readChunk(e).value()});
        return blobs;
    }
    // A snapshot of the kit in the file source, with the model as read from it.
    logic::SnapshotJob fromFile(const std::string& source, const char* target) const
    {
        logic::SnapshotJob job;
        job.kind = 1;
        job.sourcePath = source;
        job.model = modelAt(source);
        job.sourceSampleCount = job.model.samples.size();
        job.targetPath = at(target);
        return job;
    }
    // Four rows, the last split into a head and a tail, written with the legacy mark.
    std::string markedSource(const char* name) const
    {
        KitSpec s = spec(4);
        s.rows.back().headFrames = 600;
        std::vector<fmt::PayloadBlob> blobs;
        const auto model = modelOf(s, blobs);
        const std::string path = at(name);
        EXPECT_TRUE(fmt::writeZem6(path, model, blobs, {true}).ok());
        return path;
    }
    static std::string contents(const std::string& path)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE(juce::File(path).loadFileAsData(block)) << path;
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }
    static fmt::Zem6Model modelAt(const std::string& path)
    {
        auto file = fmt::Zem6File::open(path);
        EXPECT_TRUE(file.ok()) << path;
        return file ? file->model : fmt::Zem6Model{};
    }
};

TEST_F(SnapshotWrite, ANewKitIsWrittenFromItsModelAndStagedAudio)
{
    logic::SnapshotJob job;
    job.kind = 0;
    job.model = modelOf(spec(3), job.staged);
    job.targetPath = at("0123456789abcdef-1.zem");
    auto written = logic::writeSnapshot(job);
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(written.value(), job.targetPath);
    EXPECT_EQ(modelAt(job.targetPath).samples.size(), 3u);
    const auto chunks = audioChunks(job.targetPath);
    EXPECT_EQ(chunks.size(), job.staged.size());
    for (const auto& blob : job.staged) {
        const auto it = chunks.find({blob.type, blob.uid});
        ASSERT_NE(it, chunks.end());
        EXPECT_EQ(it->second, blob.bytes);
    }
    EXPECT_FALSE(juce::File(job.targetPath + ".kv6tmp").exists());
}

TEST_F(SnapshotWrite, AKitFromAFileKeepsItsAudioChunks)
{
    const std::string source = writeKit(spec(4), at("Source.zem"));
    const fmt::Zem6Model model = modelAt(source);
    const auto sourceChunks = audioChunks(source);
    ASSERT_EQ(model.samples.size(), 4u);

    // Only the name changed: the metadata is rewritten over the source's chunks.
    logic::SnapshotJob job;
    job.kind = 1;
    job.sourcePath = source;
    job.model = model;
    job.model.mtad.instrument_name = "Renamed";
    job.sourceSampleCount = 4;
    job.targetPath = at("meta-1.zem");
    ASSERT_TRUE(logic::writeSnapshot(job).ok());
    EXPECT_EQ(modelAt(job.targetPath).mtad.instrument_name, "Renamed");
    EXPECT_EQ(audioChunks(job.targetPath), sourceChunks);

    // The audio changed (nothing replaced): a full write, every chunk in use read from
    // the source and written again as it was.
    job.model = model;
    job.payloadsChanged = true;
    job.targetPath = at("full-2.zem");
    const auto full = logic::writeSnapshot(job);
    ASSERT_TRUE(full.ok()) << full.message();
    EXPECT_EQ(audioChunks(job.targetPath), sourceChunks);
    EXPECT_EQ(modelAt(job.targetPath).samples.size(), 4u);

    // The copied chunks keep the hashes their read checked instead of being hashed again:
    // the file is byte for byte what the writer makes of the same chunks hashing them itself.
    const std::vector<fmt::PayloadBlob> blobs = blobsOf(source);
    const std::string reference = at("reference.zem");
    ASSERT_TRUE(fmt::writeZem6(reference, model, blobs).ok());
    juce::MemoryBlock written, expected;
    ASSERT_TRUE(juce::File(job.targetPath).loadFileAsData(written));
    ASSERT_TRUE(juce::File(reference).loadFileAsData(expected));
    EXPECT_TRUE(written == expected);
}

TEST_F(SnapshotWrite, EachCopyIsTheFileTheWriterMakesOfTheSameChunks)
{
    const std::string source = markedSource("Marked.zem");
    const fmt::Zem6Model model = modelAt(source);
    ASSERT_TRUE(fmt::Zem6File::open(source).value().superblock.flags & fmt::kSuperblockLegacyMark);
    const std::vector<fmt::PayloadBlob> sourceBlobs = blobsOf(source);
    ASSERT_EQ(sourceBlobs.size(), 5u);

    // Only the name changed: what a metadata rewrite of the source makes, legacy mark and all.
    logic::SnapshotJob meta = fromFile(source, "meta-1.zem");
    meta.model.mtad.instrument_name = "Renamed";
    ASSERT_TRUE(logic::writeSnapshot(meta).ok());
    ASSERT_TRUE(fmt::rewriteZem6(source, at("meta-expected.zem"), meta.model).ok());
    EXPECT_TRUE(contents(meta.targetPath) == contents(at("meta-expected.zem")));

    // The second sample's audio replaced by a staged payload: the source's other chunks in
    // their order, then the staged one, under the model's own legacy flag.
    logic::SnapshotJob full = fromFile(source, "full-2.zem");
    full.payloadsChanged = true;
    const std::uint64_t replaced = model.samples[1].audi_uid;
    full.replacedUids = {replaced};
    fmt::PayloadBlob staged = *std::find_if(sourceBlobs.begin(), sourceBlobs.end(),
                                            [&](const fmt::PayloadBlob& b) { return b.uid == replaced; });
    staged.bytes.back() ^= 0x55;
    full.staged = {staged};
    const auto written = logic::writeSnapshot(full);
    ASSERT_TRUE(written.ok()) << written.message();
    std::vector<fmt::PayloadBlob> expected;
    for (const auto& b : sourceBlobs)
        if (b.uid != replaced)
            expected.push_back(b);
    expected.push_back(staged);
    ASSERT_TRUE(fmt::writeZem6(at("full-expected.zem"), model, expected).ok());
    EXPECT_TRUE(contents(full.targetPath) == contents(at("full-expected.zem")));
    EXPECT_EQ(audioChunks(full.targetPath).at({fmt::chunk::AUDI, replaced}), staged.bytes);
}

TEST_F(SnapshotWrite, ADamagedSourceChunkEndsTheSnapshotWithTheReadersError)
{
    struct Row {
        const char* name;
        bool metadataOnly;
        bool fixTrailer;  // the CRC made right again, so only the content hash can tell
        const char* failure;
    } rows[] = {
        {"metadata, payload byte", true, false, "fails its crc32c trailer"},
        {"metadata, payload byte and trailer", true, true, "fails its DIRC BLAKE2b-128 content hash"},
        {"full, payload byte", false, false, "fails its crc32c trailer"},
        {"full, payload byte and trailer", false, true, "fails its DIRC BLAKE2b-128 content hash"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string source = writeKit(spec(3), at(("Damaged" + std::to_string(++n) + ".zem").c_str()));
        // The last chunk, so the others are already in the temporary file when it fails.
        fmt::DirEntry victim;
        {
            auto file = fmt::Zem6File::open(source);
            ASSERT_TRUE(file.ok());
            for (const auto& e : file->directory)
                if (e.type == fmt::chunk::AUDI)
                    victim = e;
        }
        juce::MemoryBlock bytes;
        ASSERT_TRUE(juce::File(source).loadFileAsData(bytes));
        auto* data = static_cast<std::uint8_t*>(bytes.getData());
        data[victim.offset + fmt::kChunkHeaderBytes + 100] ^= 0x08;
        if (row.fixTrailer)
            fmt::writeLe32(data + victim.offset + fmt::kChunkHeaderBytes + victim.length,
                           fmt::crc32c(data + victim.offset, fmt::kChunkHeaderBytes + victim.length));
        ASSERT_TRUE(juce::File(source).replaceWithData(bytes.getData(), bytes.getSize()));

        logic::SnapshotJob job = fromFile(source, "kept-1.zem");
        const std::string target = job.targetPath;
        ASSERT_TRUE(juce::File(target).replaceWithText("before"));
        job.payloadsChanged = !row.metadataOnly;
        const auto r = logic::writeSnapshot(job);
        ASSERT_FALSE(r.ok()) << row.name;
        EXPECT_EQ(r.message(), "chunk 'AUDI' uid " + std::to_string(victim.uid) + " " + row.failure) << row.name;
        EXPECT_EQ(juce::File(target).loadFileAsString(), "before") << row.name;
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                  n + 1)
            << row.name;
        EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, ".*").size(), 0) << row.name;
    }
}

TEST_F(SnapshotWrite, FailuresLeaveNoTemporaryFileAndTheTargetAsItWas)
{
    logic::SnapshotJob none;
    auto empty = logic::writeSnapshot(none);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().code, fmt::ErrorCode::ModelInvalid);
    EXPECT_EQ(empty.message(), "snapshot has no destination");

    const std::string target = at("kept-1.zem");
    ASSERT_TRUE(juce::File(target).replaceWithText("before"));
    // A source that is not there.
    logic::SnapshotJob missing;
    missing.kind = 1;
    missing.sourcePath = at("Missing.zem");
    missing.targetPath = target;
    EXPECT_FALSE(logic::writeSnapshot(missing).ok());
    EXPECT_EQ(juce::File(target).loadFileAsString(), "before");
    EXPECT_FALSE(juce::File(target + ".kv6tmp").exists());

    // Cancelled between chunks.
    const std::string source = writeKit(spec(3), at("Cancelled.zem"));
    logic::SnapshotJob job;
    job.kind = 1;
    job.sourcePath = source;
    job.model = modelAt(source);
    job.payloadsChanged = true;
    job.targetPath = target;
    auto cancelled = logic::writeSnapshot(job, [] { return true; });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.message(), "snapshot cancelled");
    EXPECT_EQ(juce::File(target).loadFileAsString(), "before");
    EXPECT_FALSE(juce::File(target + ".kv6tmp").exists());
}

}  // namespace
}  // namespace kv6::test
