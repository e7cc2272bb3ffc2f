// The library file scan on real folders: kits written by the format layer (some
// measured with their fingerprint table, one signed by an unknown publisher),
// WAV files written with JUCE's writer and measured through a test callback that
// writes real row files, links, hidden entries and a FIFO.
#include "library/scan/ScanCore.h"

#include "Folders.h"
#include "Pcm16Tone.h"
#include "ResamplerInstalled.h"
#include "SnareKit.h"
#include "TestSigner.h"
#include "format/Reader.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "format/instruments/Legacy.h"
#include "library/core/IndexFile.h"
#include "library/scan/KitMeasure.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "support/DrumWav.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace kv6::lib {
namespace {

using core::pathJoin;

using test::library::pcm16;
using test::library::ResamplerInstalled;
using test::library::snareKit;
using test::library::writeBytes;
using test::library::writeKit;

// A measurement callback that writes one row file per audio file under rows/ and
// counts its calls.
struct RowMeasure {
    // The folder must lie outside the scanned library, or a later walk could meet the row files as
    // well.
    std::string rows;
    // Counts the calls and also numbers the row files: two measurements of kick.wav write
    // kick1.kvm and then kick2.kvm, so a new measurement never overwrites the row an older record
    // points to.
    int calls = 0;
    // Optional hook, run after the call is counted and before the row file is written. It lets a
    // test act in the middle of a measurement, as the stop test does.
    std::function<void(const std::string&)> during;

    // The returned function captures this, so the RowMeasure must stay in place and outlive each
    // scan that uses the callback. The counter is shared by all functions taken from one object.
    ScanCore::MeasureAudio callback()
    {
        return [this](std::string path, std::array<std::uint8_t, 16>) -> fmt::Result<ScanCore::AudioMeasured> {
            ++calls;
            if (during)
                during(path);
            ScanCore::AudioMeasured m;
            m.rowPath = pathJoin(rows, core::pathStem(path) + std::to_string(calls) + ".kvm");
            // The row has to exist on disk, because a scan refuses a measurement whose row file is
            // missing (see "row missing" in FailureTexts).
            test::writeFile(m.rowPath, "row of " + path);
            m.record.label = "USER";
            m.record.drumType = DrumType::Kick;
            m.record.provenance = 3;
            return m;
        };
    }
};

// Returns the paths in the store's own order, which is by bytes: "Snare.zem" comes before
// "kick.wav", and that before "sub/Deep Snare.zem", since 'S' < 'k' < 's'.
std::vector<std::string> storedPaths(IndexStore& store)
{
    // Upserts and scans may leave changes that sortedRecords does not show yet, so it is read only
    // after consolidating. The helper therefore alters the store, and later direct reads of
    // sortedRecords rely on that.
    store.consolidate();
    std::vector<std::string> out;
    for (const auto& r : store.sortedRecords)
        out.push_back(r.path);
    return out;
}

// Sets access and modification time to the same value. A failed ASSERT in here returns from this
// helper only; the calling test is marked failed but runs on.
void setMtime(const std::string& path, std::int64_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ScanCore, WindowsByDrumType)
{
    const std::pair<DrumType, int> rows[] = {{DrumType::Kick, 700},  {DrumType::Snare, 500}, {DrumType::Hat, 1300},
                                             {DrumType::Tom, 700},   {DrumType::Cymbal, 1300}, {DrumType::None, 500},
                                             {static_cast<DrumType>(9), 500}};
    // The value 9 has no name among the rows above; it must get the same 500 ms as None instead of
    // an undefined window.
    for (const auto& [type, ms] : rows)
        EXPECT_EQ(kMeasureWindowMs(type), ms) << static_cast<int>(type);
}

TEST(ScanCore, AMissingFolderAbortsWithoutProgress)
{
    IndexStore store;
    int calls = 0;
    // The temporary folder is new and "nope" is never created in it, so the path is certain to be
    // missing. Both the measurement and the stop function are empty here.
    const auto report = ScanCore::visitPath(pathJoin(test::makeTempDir("lib"), "nope"), store,
                                            [&](const ScanProgress&) { ++calls; }, true, {}, {});
    EXPECT_TRUE(report.aborted);
    EXPECT_EQ(report.found, 0u);
    EXPECT_EQ(calls, 0);
}

TEST(ScanCore, TheWalkCollectsRegularLibraryFilesOnly)
{
    const ResamplerInstalled resampler;
    // Three separate folders: row files in rows cannot be picked up by the walk, and the kit in
    // away can be reached only through the link.
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows"), away = test::makeTempDir("away");
    const BuiltKit kit = snareKit(2);
    const std::string top = writeKit(pathJoin(lib, "Snare.zem"), kit);
    ASSERT_TRUE(core::makeDirectory(pathJoin(lib, "sub")));
    const std::string nested = writeKit(pathJoin(lib, "sub/Deep Snare.zem"), kit);
    const std::string audio =
        test::writeDrumWav(juce::File(pathJoin(lib, "kick.wav")), 4800, 1, 48000.0).getFullPathName().toStdString();
    writeKit(pathJoin(lib, ".hidden.zem"), kit);
    ASSERT_TRUE(core::makeDirectory(pathJoin(lib, ".cache")));
    writeKit(pathJoin(lib, ".cache/c.zem"), kit);
    writeKit(pathJoin(away, "Linked.zem"), kit);
    // The link leads to a folder with a valid kit, so a walk that followed it would find four
    // files instead of three.
    ASSERT_EQ(::symlink(away.c_str(), pathJoin(lib, "linked folder").c_str()), 0);
    // The name ends in .wav on purpose: only the file type can keep the FIFO out, not the
    // extension.
    ASSERT_EQ(::mkfifo(pathJoin(lib, "x.wav").c_str(), 0600), 0);
    test::writeFile(pathJoin(lib, "notes.txt"), "n");

    RowMeasure measure{rows};
    IndexStore store;
    std::vector<ScanProgress> steps;
    // A FIFO would block the first read for good: the walk must end on its own.
    auto walk = std::async(std::launch::async, [&] {
        return ScanCore::visitPath(lib, store, [&](const ScanProgress& p) { steps.push_back(p); }, true,
                                   measure.callback(), {});
    });
    // The walk runs on another thread and writes steps and store. Neither is touched here until
    // get() has returned, so they need no lock.
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto report = walk.get();
    EXPECT_FALSE(report.aborted);
    // The three are Snare.zem, kick.wav and sub/Deep Snare.zem. The hidden kit, the one in the
    // hidden folder, the linked one, the FIFO and the text file are not counted, not even as
    // failures.
    EXPECT_EQ(report.found, 3u);
    EXPECT_EQ(report.indexed, 3u);
    EXPECT_EQ(report.failed, 0u) << (report.failures.empty() ? "" : report.failures[0].message);
    EXPECT_EQ(storedPaths(store), (std::vector<std::string>{top, audio, nested}));
    // Three files give four progress reports, and the last carries the full count together with
    // the finished flag.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps.back().filesVisited, 3u);
    EXPECT_TRUE(steps.back().finished);
    for (const auto& r : store.sortedRecords) {
        EXPECT_EQ(checkIndexRecord(r), IndexRecordFault::None) << r.path;
    }
    // Every record survives the index file.
    const auto image = encodeIndex(store.sortedRecords.data(), store.sortedRecords.size());
    // The image was made from sortedRecords, which is up to date because storedPaths consolidated
    // the store above. Comparing whole records catches a field lost or changed by encoding.
    auto decoded = decodeIndex(image.data(), image.size());
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_TRUE(*decoded == store.sortedRecords);

    // The nested kit goes away: a flat scan leaves its record, a recursive one drops it.
    ASSERT_EQ(std::remove(nested.c_str()), 0);
    // Two files are found but three records stay: a flat walk never enters sub, so it cannot tell
    // that the nested kit is gone.
    auto flat = ScanCore::visitPath(lib, store, {}, false, measure.callback(), {});
    EXPECT_EQ(flat.found, 2u);
    EXPECT_EQ(storedPaths(store).size(), 3u);
    // Taken after the flat pass, so the difference checked below belongs to the recursive pass
    // alone: dropping one record raises the count by exactly one, and unchanged files add nothing.
    const auto count = store.modificationCount;
    auto deep = ScanCore::visitPath(lib, store, {}, true, measure.callback(), {});
    EXPECT_EQ(deep.unchanged, 2u);
    EXPECT_EQ(storedPaths(store), (std::vector<std::string>{top, audio}));
    EXPECT_EQ(store.modificationCount, count + 1);
    // A second pass measures nothing and reads no payload.
    const int calls = measure.calls;
    // Nothing on disk has changed since the previous pass, so both files must be recognised by
    // their records without a decode or a call to the callback.
    auto again = ScanCore::visitPath(lib, store, {}, true, measure.callback(), {});
    EXPECT_EQ(again.unchanged, 2u);
    EXPECT_EQ(again.payloadBytes, 0u);
    EXPECT_EQ(measure.calls, calls);
}

TEST(ScanCore, WhatCountsAsUnchanged)
{
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    // A kit well over 64 KiB, so bytes past the quick digest can change.
    const ResamplerInstalled resampler;
    BuiltKit kit = snareKit(2, 48000, true);
    const std::string kitPath = writeKit(pathJoin(lib, "Big Snare.zem"), kit);
    // More than 131072 bytes guarantees that the byte changed later, 100 before the end, lies far
    // outside the first 65536 that the digest covers.
    ASSERT_GT(test::readFile(kitPath).size(), 2u * 65536u);
    const std::string audio =
        test::writeDrumWav(juce::File(pathJoin(lib, "kick.wav")), 4800, 1, 48000.0).getFullPathName().toStdString();
    // Fixed times make the next steps independent of the clock: going from 100 to 900 nanoseconds
    // changes the time while the second stays the same.
    setMtime(kitPath, 1700000000, 100);
    setMtime(audio, 1700000000, 100);
    RowMeasure measure{rows};
    IndexStore store;
    // Two files are indexed but the callback runs once: only the audio file goes through it, kits
    // are read by the scan itself.
    ASSERT_EQ(ScanCore::visitPath(lib, store, {}, true, measure.callback(), {}).indexed, 2u);
    ASSERT_EQ(measure.calls, 1);

    // Nanoseconds alone: the audio file is measured again, the kit is not.
    setMtime(kitPath, 1700000000, 900);
    setMtime(audio, 1700000000, 900);
    auto ns = ScanCore::visitPath(lib, store, {}, true, measure.callback(), {});
    // The one indexed file is kick.wav, and the one unchanged is the kit, whose whole seconds
    // still match its record.
    EXPECT_EQ(ns.indexed, 1u);
    EXPECT_EQ(ns.unchanged, 1u);
    EXPECT_EQ(measure.calls, 2);

    // The kit's tail bytes change with its time, size and first 64 KiB kept: unchanged, new time.
    std::string bytes = test::readFile(kitPath);
    // XOR with a non-zero value is sure to change the byte, and the file keeps its length.
    bytes[bytes.size() - 100] ^= 0x5a;
    test::writeFile(kitPath, bytes);
    // Must follow the write, which itself sets the modification time to now. The whole second
    // differs this time, so the kit can no longer pass on its time alone.
    setMtime(kitPath, 1700000500, 0);
    auto touched = ScanCore::visitPath(lib, store, {}, true, measure.callback(), {});
    EXPECT_EQ(touched.unchanged, 2u);
    // Exactly one digest of 64 KiB was read, the kit's. The audio file still matched its record by
    // time and cost no digest.
    EXPECT_EQ(touched.digestBytes, 65536u);
    store.consolidate();
    const auto it = std::find_if(store.sortedRecords.begin(), store.sortedRecords.end(),
                                 [&](const IndexRecord& r) { return r.path == kitPath; });
    ASSERT_NE(it, store.sortedRecords.end());
    // The record takes the new time although the file counts as unchanged.
    EXPECT_EQ(it->mtimeSeconds, 1700000500);

    // A record of unknown type is scanned again once the path's words name one.
    const std::string typed = writeKit(pathJoin(lib, "Untitled.zem"), kit);
    // This pass only creates a valid record for Untitled.zem, which serves as the template below.
    ScanCore::visitPath(lib, store, {}, true, measure.callback(), {});
    const std::string kickPath = pathJoin(lib, "kick one.zem");
    // Renaming keeps size, time and content, so a copy of the old record fits the file under its
    // new name. The unknown type is then the only reason left to scan it again.
    ASSERT_EQ(std::rename(typed.c_str(), kickPath.c_str()), 0);
    store.consolidate();
    // A copy, not a reference: the upsert below changes the store this record comes from.
    IndexRecord unknown = *std::find_if(store.sortedRecords.begin(), store.sortedRecords.end(),
                                        [&](const IndexRecord& r) { return r.path == typed; });
    unknown.path = kickPath;
    unknown.drumType = DrumType::None;
    store.upsert(unknown);
    auto retyped = ScanCore::visitPath(lib, store, {}, true, measure.callback(), {});
    // Only "kick one.zem" is indexed again; the other kit and the audio file still match their
    // records.
    EXPECT_EQ(retyped.indexed, 1u);
}

TEST(ScanCore, AStopDuringAFileStoresNothingOfIt)
{
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    test::writeDrumWav(juce::File(pathJoin(lib, "a.wav")), 4800, 1, 48000.0);
    test::writeDrumWav(juce::File(pathJoin(lib, "b.wav")), 4800, 1, 48000.0);
    bool stopNow = false;
    RowMeasure measure{rows};
    // The flag is raised inside the first measurement, which still completes and returns a good
    // result. The scan must therefore ask again after measuring and before storing, or that file
    // would be indexed.
    measure.during = [&](const std::string&) { stopNow = true; };
    IndexStore store;
    std::vector<ScanProgress> steps;
    const auto report = ScanCore::visitPath(lib, store, [&](const ScanProgress& p) { steps.push_back(p); }, true,
                                            measure.callback(), [&] { return stopNow; });
    EXPECT_TRUE(report.aborted);
    EXPECT_EQ(report.indexed, 0u);
    EXPECT_TRUE(storedPaths(store).empty());
    ASSERT_FALSE(steps.empty());
    // Progress was reported before the stop, but an aborted scan must not end with a finished
    // report.
    EXPECT_FALSE(steps.back().finished);
}

TEST(ScanCore, FailureTexts)
{
    const std::string lib = test::makeTempDir("lib"), rows = test::makeTempDir("rows");
    const std::string audio =
        test::writeDrumWav(juce::File(pathJoin(lib, "kick.wav")), 4800, 1, 48000.0).getFullPathName().toStdString();
    const std::string foreign = pathJoin(lib, "foreign.zem");
    test::writeFile(foreign, std::string(100, 'q'));
    // Builds a callback that claims the given row path whether or not it is usable. The hook runs
    // before it returns, so a test can change the audio file while the scan waits for the result.
    const auto measureReturning = [&](std::string row, std::function<void()> during = {}) {
        return ScanCore::MeasureAudio([row, during](std::string, std::array<std::uint8_t, 16>)
                                          -> fmt::Result<ScanCore::AudioMeasured> {
            if (during)
                during();
            ScanCore::AudioMeasured m;
            m.rowPath = row;
            return m;
        });
    };
    const std::string row = pathJoin(rows, "r.kvm");
    // This row really exists, so the cases that use it cannot fail for a missing row and must
    // reach the check they are named for.
    test::writeFile(row, "row");
    struct Row {
        const char* what;
        std::string path;
        ScanCore::MeasureAudio measure;
        fmt::ErrorCode code;
        std::string text;
    };
    // The order counts: "changed while measured" really appends to kick.wav, so no later row may
    // need the original file. Neither r.wav nor none.kvm exists, yet they fail differently: a row
    // with an audio name is refused as ModelInvalid before its existence matters, while a
    // plausible name that is missing gives ReadIo.
    const std::vector<Row> table{
        {"no callback", audio, {}, fmt::ErrorCode::ModelInvalid, "audio indexing requires the audio decoder"},
        {"missing audio", pathJoin(lib, "gone.wav"), measureReturning(row), fmt::ErrorCode::ReadIo,
         "cannot stat '" + pathJoin(lib, "gone.wav") + "'"},
        {"row is the file", audio, measureReturning(audio), fmt::ErrorCode::ModelInvalid,
         "audio decoder did not return a measurement"},
        {"row is audio", audio, measureReturning(pathJoin(rows, "r.wav")), fmt::ErrorCode::ModelInvalid,
         "audio decoder did not return a measurement"},
        {"row missing", audio, measureReturning(pathJoin(rows, "none.kvm")), fmt::ErrorCode::ReadIo,
         "audio measurement missing; rescan required"},
        {"changed while measured", audio,
         measureReturning(row, [&] { test::writeFile(audio, test::readFile(audio) + "more"); }), fmt::ErrorCode::ReadIo,
         "audio file changed during indexing; rescan required"},
        {"missing kit", pathJoin(lib, "gone.zem"), {}, fmt::ErrorCode::ReadIo,
         "cannot stat '" + pathJoin(lib, "gone.zem") + "'"},
    };
    for (const Row& r : table) {
        // A null tally is allowed; the scan then runs without counting its reads.
        auto scanned = ScanCore::scanFile(r.path, nullptr, r.measure);
        ASSERT_FALSE(scanned.ok()) << r.what;
        EXPECT_EQ(scanned.code(), r.code) << r.what;
        EXPECT_EQ(scanned.message(), r.text) << r.what;
    }
    auto legacy = ScanCore::scanFile(foreign, nullptr, {});
    ASSERT_FALSE(legacy.ok());
    EXPECT_EQ(legacy.code(), fmt::ErrorCode::ModelInvalid);
    // Only the prefix is compared, since the rest of the text is the reader's own reason for
    // refusing the 100 bytes of 'q'.
    EXPECT_EQ(legacy.message().rfind("legacy read refused: ", 0), 0u) << legacy.message();

    // In a folder a failed audio file loses its record; a failed kit keeps its own.
    IndexStore store;
    IndexRecord oldAudio;
    oldAudio.path = audio;
    oldAudio.sourceKind = 3;
    // The row is never created, so this record cannot let the audio file pass as unchanged. It has
    // to be measured again, which fails because the scan below gets no callback.
    oldAudio.measurementPath = pathJoin(rows, "gone.kvm");
    IndexRecord oldKit;
    oldKit.path = foreign;
    store.upsert(oldAudio);
    store.upsert(oldKit);
    const auto report = ScanCore::visitPath(lib, store, {}, false, {}, {});
    EXPECT_EQ(report.failed, 2u);
    ASSERT_EQ(report.failures.size(), 2u);
    // foreign.zem is the first failure and kick.wav the second. In a folder report the error name
    // is put before the text, while scanFile returns the text alone.
    EXPECT_EQ(report.failures[1].message, std::string(fmt::errorName(fmt::ErrorCode::ModelInvalid))
                                              + ": audio indexing requires the audio decoder");
    EXPECT_EQ(storedPaths(store), std::vector<std::string>{foreign});
}

TEST(ScanCore, KitRecordsFromTheirSummaryOrTheirSamples)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    // Measured: the fingerprint table gives the articulations and the descriptor.
    const std::string measured = writeKit(pathJoin(lib, "Measured Snare.zem"), snareKit(3));
    // Must run before the scan, as it adds the table to the file. Without it this kit would take
    // the path of the plain one below.
    ASSERT_TRUE(measureZemFile(measured, DrumType::Snare).ok());
    ScanCore::ReadTally tally;
    auto a = ScanCore::scanFile(measured, &tally, {});
    ASSERT_TRUE(a.ok()) << a.message();
    EXPECT_EQ(a->sourceKind, 2);
    EXPECT_EQ(a->label, "USER");
    EXPECT_EQ(a->name, "Snare Kit");
    EXPECT_EQ(a->drumType, DrumType::Snare);
    ASSERT_EQ(a->articulations.size(), 1u);
    EXPECT_TRUE(a->hasDescriptor);
    // With a single articulation the kit's descriptor has nothing to combine and must equal that
    // articulation's exactly.
    EXPECT_EQ(a->descriptor, a->articulations[0].descriptor);
    EXPECT_EQ(tally.payloadBytes, 0u);  // no sample was decoded
    EXPECT_EQ(checkIndexRecord(*a), IndexRecordFault::None);

    // Unmeasured: the representative samples are read, the window only.
    const std::string plain = writeKit(pathJoin(lib, "Plain Snare.zem"), snareKit(3));
    ScanCore::ReadTally plainTally;
    auto b = ScanCore::scanFile(plain, &plainTally, {});
    ASSERT_TRUE(b.ok()) << b.message();
    // A descriptor alone does not show that a kit was measured: this one has a descriptor but no
    // articulations, since those come from the table.
    EXPECT_TRUE(b->articulations.empty());
    EXPECT_TRUE(b->hasDescriptor);
    EXPECT_GT(plainTally.payloadBytes, 0u);
    EXPECT_EQ(checkIndexRecord(*b), IndexRecordFault::None);

    // Signed by a publisher the built-in root does not know.
    BuiltKit kit = snareKit(2);
    // Seeds make the keys the same on each run. The root belongs to this test, so the certificate
    // it issues leads to no root the scan knows.
    const auto root = fmt::testing::seededKey(1), publisher = fmt::testing::seededKey(2);
    // The certificate has to be in the model before the kit is written and signed below, because
    // the signing step works on the finished bytes.
    fmt::putKeptKey(kit.model.mtad.kept_keys,
                    {fmt::kCertificateKey,
                     fmt::testing::encodeCert(fmt::testing::makeCert(root, publisher, "com.example", "Example"))});
    const std::string signedKit = writeBytes(
        pathJoin(lib, "Signed.zem"),
        fmt::testing::signKit(fmt::writeZem6ToBytes(kit.model, kit.blobs, {true}).value(), publisher, "com.example"));
    auto c = ScanCore::scanFile(signedKit, nullptr, {});
    ASSERT_TRUE(c.ok()) << c.message();
    // An unknown publisher is no scan error: the kit is still indexed, but with this label and
    // provenance 4.
    EXPECT_EQ(c->label, "⚠ MODIFIED");
    EXPECT_EQ(c->provenance, 4);
}

TEST(ScanCore, RepresentativeSamplesFollowTheDynamicLevels)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    BuiltKit kit = snareKit(10);
    // Without any dynamics there would be no valid levels for 99 to fall outside of, and the
    // fallback would not be tested.
    ASSERT_FALSE(kit.model.mtad.dynamics.empty());
    // No row holds a valid level: the first 8 rows are measured.
    for (auto& row : kit.model.samples)
        row.band = 99;
    const std::string path = writeKit(pathJoin(lib, "Ten.zem"), kit);
    PrefixTally tally;
    auto m = ScanCore::measureKitSamples(path, DrumType::Snare, tally);
    ASSERT_TRUE(m.ok()) << m.message();
    std::vector<std::uint64_t> first8;
    for (int i = 0; i < 8; ++i)
        first8.push_back(kit.model.samples[static_cast<std::size_t>(i)].uid);
    // The ids must also come in row order; rows 8 and 9 of the ten are left out.
    EXPECT_EQ(m->sampleIds, first8);
    EXPECT_TRUE(m->hasDescriptor);
    EXPECT_TRUE(m->warnings.empty());
    // 500 ms of each 100 ms sample at most: every frame of eight samples, nothing more.
    EXPECT_EQ(tally.reads, 8u);

    // The rows at the lower median of the levels are chosen: 2 of 1, 1, 2, 2, 2
    // and 1 (not 2) of 1, 1, 2, 2.
    const struct {
        std::vector<std::uint64_t> levels;
        std::vector<std::size_t> chosen;
    } cases[] = {{{1, 1, 2, 2, 2}, {2, 3, 4}}, {{1, 1, 2, 2}, {0, 1}}};
    for (const auto& c : cases) {
        // One sample per listed level, so index i in levels is row i of the kit, and chosen holds
        // row numbers that are turned into uids below.
        BuiltKit levelled = snareKit(static_cast<int>(c.levels.size()));
        for (std::size_t i = 0; i < c.levels.size(); ++i)
            levelled.model.samples[i].band = c.levels[i];
        // The file name uses the number of levels, giving Levels5.zem and Levels4.zem, so each
        // case needs a different count to keep its own file.
        const std::string levelledPath = writeKit(pathJoin(lib, "Levels" + std::to_string(c.levels.size()) + ".zem"), levelled);
        PrefixTally t;
        auto chosen = ScanCore::measureKitSamples(levelledPath, DrumType::Snare, t);
        ASSERT_TRUE(chosen.ok()) << chosen.message();
        std::vector<std::uint64_t> want;
        for (const std::size_t i : c.chosen)
            want.push_back(levelled.model.samples[i].uid);
        EXPECT_EQ(chosen->sampleIds, want) << c.levels.size() << " levels";
    }
}

// A kit of one 48 kHz sample: its loudness and waveform are those of its audio
// measured at 48 kHz, not at the 44.1 kHz a collector starts from.
TEST(ScanCore, AKitsLevelsAreMeasuredAtItsSamplesRate)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    // 4800 frames at 48 kHz last 100 ms, well inside the 500 ms window for a snare, so the kit's
    // measurement covers the whole recording and can be compared with it.
    const WavData wav = pcm16(48000, 4800, 0.6);
    std::vector<lib::NamedRecording> recs{{wav, "hit"}};
    lib::ImportOptions options;
    options.kitName = "One";
    options.drumClass = 1;
    auto built = lib::buildZemFromSamples(recs, options);
    ASSERT_TRUE(built.ok()) << built.message();
    ASSERT_EQ(built->model.samples.size(), 1u);
    // A sample without a rate yields 0 and fails here, instead of letting the test go on with an
    // assumed rate.
    ASSERT_EQ(built->model.samples[0].rate.value_or(0), 48000u);
    const std::string path = writeKit(pathJoin(lib, "One.zem"), *built);
    PrefixTally tally;
    auto m = ScanCore::measureKitSamples(path, DrumType::Snare, tally);
    ASSERT_TRUE(m.ok()) << m.message();
    // The expected values come from the original bytes, not from the kit file. The exact
    // comparisons below therefore also need the stored sample to decode to the same audio.
    const std::vector<float> audio = downmixToMono(wav.bytes.data(), wav.bytes.size(), 16, 1);
    ASSERT_TRUE(m->hasDescriptor);
    KitLevelMeasurement at48, at44;
    // Both measurements share descriptor and audio and differ only in the rate, so any difference
    // between them is due to the rate.
    measureKitLevels(at48, {m->descriptor}, audio, 48000);
    measureKitLevels(at44, {m->descriptor}, audio, 44100);
    ASSERT_TRUE(m->hasWaveform);
    EXPECT_EQ(m->loudness, at48.loudness);
    EXPECT_EQ(m->peakLevel, at48.peakLevel);
    EXPECT_EQ(m->waveform, at48.waveform);
    EXPECT_NE(at48.waveform, at44.waveform) << "the rate must matter for this check to mean anything";
}

TEST(ScanCore, LegacyRecordsFromAParsedKit)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    // The parse of a legacy file is made here (no layout of those files exists);
    // its raw payloads lie at their offsets in a real file.
    const WavData a = pcm16(44100, 44100, 0.5), b = pcm16(44100, 44100, 0.3);
    // The file is a 64-byte head followed by two payloads of 44100 * 2 = 88200 bytes, so the
    // second starts at 88264.
    std::string file(64, 'h');
    file += std::string(a.bytes.begin(), a.bytes.end());
    file += std::string(b.bytes.begin(), b.bytes.end());
    // The parsed kit below is given neither a name nor a drum type, so the expected "Old Kick" and
    // Kick have to come from this path.
    const std::string path = pathJoin(lib, "Old Kick.zem");
    test::writeFile(path, file);
    zem::LegacyZem kit;
    kit.v4Layout = true;
    kit.dynamicCount = 2;
    kit.fileSize = file.size();
    for (int i = 0; i < 2; ++i) {
        zem::LegacySample s;
        // One stride serves both samples because the payloads have equal size: the offsets are 64
        // and 88264.
        s.payloadOffset = 64 + static_cast<std::uint64_t>(i) * a.bytes.size();
        s.payloadSize = a.bytes.size();
        // The numbers are 3 and 4. The record must report 4 articulations, so the count follows
        // the highest number and not the two distinct values.
        s.articulation = 3 + i;
        s.take = 2;
        s.dynamicGroup = 1;
        kit.samples.push_back(s);
    }
    IndexRecord record;
    ScanCore::ReadTally tally;
    ScanCore::fillLegacyRecord(record, kit, path, tally);
    EXPECT_EQ(record.sourceKind, 1);
    EXPECT_EQ(record.provenance, 3);
    EXPECT_EQ(record.label, "USER");
    EXPECT_EQ(record.name, "Old Kick");
    EXPECT_EQ(record.drumType, DrumType::Kick);
    EXPECT_EQ(record.dynamicCount, 2);
    EXPECT_EQ(record.articulationCount, 4);
    EXPECT_EQ(record.roundRobinCount, 2);
    EXPECT_TRUE(record.hasDescriptor);
    // The header ends where the first payload starts, at 64. Of each payload only 0.7 * 44100 =
    // 30870 frames are read, 61740 of its 88200 bytes.
    EXPECT_EQ(tally.headerBytes, 64u);
    // 700 ms of each kick at 16-bit mono.
    EXPECT_EQ(tally.payloadBytes, 2u * 30870u * 2u);
    EXPECT_EQ(tally.reads, 4u);  // the head, two payloads and the file

    // No samples: the whole file counts as header and nothing is measured.
    zem::LegacyZem empty;
    // The file on disk is the same as before; only the parsed kit lacks samples, so there is no
    // payload offset to end the header.
    empty.fileSize = file.size();
    IndexRecord none;
    ScanCore::ReadTally emptyTally;
    ScanCore::fillLegacyRecord(none, empty, path, emptyTally);
    EXPECT_FALSE(none.hasDescriptor);
    EXPECT_EQ(emptyTally.headerBytes, file.size());
    // The kind stays at its default 0, where the filled kit above gave 1, so a kit without samples
    // is not marked as a legacy source.
    EXPECT_EQ(none.sourceKind, 0);
}

}  // namespace
}  // namespace kv6::lib
