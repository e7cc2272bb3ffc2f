// The import job on real drops: WAV files written with JUCE's writer and kits
// written by the format layer, read through the audio layer's reader, and every
// kit it makes opened again with the kit reader.
#include "library/scan/ImportJob.h"

#include "TestSigner.h"
#include "audio/sources/AudioFiles.h"
#include "format/Container.h"
#include "format/Reader.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "Folders.h"
#include "runtime/FileOps.h"
#include "runtime/Paths.h"
#include "state/kitload/DropKit.h"
#include "support/DrumWav.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>

namespace kv6::lib::libimport {
namespace {

using core::pathJoin;
using test::library::listFolder;

struct Done {
    core::ImportOutcome outcome;
    RunOutcome raw;
    std::vector<std::vector<std::string>> batches;
};

JobIo realIo(std::vector<std::vector<std::string>>* batches)
{
    JobIo io;
    io.readAudio = [](const std::string& path) { return core::readAudioFile(path); };
    io.convertRate = [](WavData& wav, unsigned rate) { core::resampleDecoded(wav, static_cast<std::int32_t>(rate)); };
    io.filesCreated = [batches](std::vector<std::string> paths) { batches->push_back(std::move(paths)); };
    io.nowMs = [] { return std::int64_t{1000}; };
    return io;
}

// Runs one job to its end on this thread, as the runner would.
Done runImport(const std::vector<std::string>& paths, const std::string& destination, JobIo io = {},
               bool defaultIo = true)
{
    Done done;
    if (defaultIo)
        io = realIo(&done.batches);
    ImportState<Done> state;
    state.running = state.scanning = true;
    runJob(state, paths, destination, ImportOptions{}, io, [&](RunOutcome&& raw) {
        Done d;
        d.raw = raw;
        d.outcome = core::importSummary(std::move(raw));
        return d;
    });
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.scanning);
    EXPECT_TRUE(state.outcome.has_value());
    done.outcome = std::move(state.outcome->outcome);
    done.raw = std::move(state.outcome->raw);
    return done;
}

std::string wav(const std::string& path, double rate = 48000.0, int channels = 1, int frames = 4800)
{
    return test::writeDrumWav(juce::File(path), frames, channels, rate).getFullPathName().toStdString();
}

// A kit of `count` samples made by the format layer's builder, unmeasured.
BuiltKit builtKit(const std::string& stem, int count)
{
    std::vector<NamedRecording> samples;
    for (int s = 0; s < count; ++s) {
        WavData w;
        w.bitsPerSample = 16;
        w.channels = 1;
        w.sampleRate = 48000;
        w.frames = 4800;
        w.bytes.resize(w.frames * 2);
        for (std::uint64_t i = 0; i < w.frames; ++i) {
            const double v = std::exp(-static_cast<double>(i) / 300.0) * std::sin(0.05 * static_cast<double>(i))
                           * (0.3 + 0.2 * s);
            const auto q = static_cast<std::int16_t>(std::lround(v * 32767.0));
            w.bytes[2 * i] = static_cast<std::uint8_t>(q & 0xff);
            w.bytes[2 * i + 1] = static_cast<std::uint8_t>((q >> 8) & 0xff);
        }
        samples.push_back({std::move(w), "hit " + std::to_string(s)});
    }
    ImportOptions options;
    options.kitName = stem;
    options.drumClass = 1;
    auto kit = buildZemFromSamples(samples, options);
    EXPECT_TRUE(kit.ok()) << kit.message();
    return std::move(kit).value();
}

std::string writeKitFile(const std::string& folder, const std::string& stem, int count = 2, bool sign = false)
{
    BuiltKit kit = builtKit(stem, count);
    EXPECT_TRUE(core::makeDirectory(folder));
    fmt::Bytes bytes;
    if (sign) {
        // Signed by a publisher whose root is not the built-in one.
        const auto root = fmt::testing::seededKey(1), publisher = fmt::testing::seededKey(2);
        fmt::putKeptKey(kit.model.mtad.kept_keys,
                        {fmt::kCertificateKey,
                         fmt::testing::encodeCert(fmt::testing::makeCert(root, publisher, "com.example", "Example"))});
        bytes = fmt::testing::signKit(fmt::writeZem6ToBytes(kit.model, kit.blobs, {true}).value(), publisher,
                                      "com.example");
    } else {
        bytes = fmt::writeZem6ToBytes(kit.model, kit.blobs).value();
    }
    const std::string path = pathJoin(folder, stem + ".zem");
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

int chunksOf(const fmt::Zem6File& kit, std::uint32_t type)
{
    int n = 0;
    for (const auto& e : kit.directory)
        n += e.type == type ? 1 : 0;
    return n;
}

// Opens the kit with the reader and checks its audio; the number of its PHDM chunks.
int openedPhdm(const std::string& path)
{
    auto kit = fmt::Zem6File::open(path);
    EXPECT_TRUE(kit.ok()) << path << ": " << kit.message();
    if (!kit)
        return -1;
    EXPECT_TRUE(verifyZemFile(path).ok()) << path;
    return chunksOf(*kit, fmt::chunk::PHDM);
}

std::uint32_t kitRate(const std::string& path)
{
    auto kit = fmt::Zem6File::open(path);
    if (!kit || kit->model.samples.empty())
        return 0;
    return static_cast<std::uint32_t>(kit->model.samples.front().rate.value_or(0));
}

TEST(ImportJob, SampleFoldersBecomeKitsMirroringTheDrop)
{
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    // Drums holds its samples directly; Kicks has them one and two levels down too.
    wav(pathJoin(in, "Drums/kick.wav"));
    wav(pathJoin(in, "Drums/snare.wav"));
    wav(pathJoin(in, "Kicks/top.wav"));
    wav(pathJoin(in, "Kicks/Deep/a.wav"));
    wav(pathJoin(in, "Kicks/Deep/Soft/b.wav"), 44100.0, 2);
    wav(pathJoin(in, "Kicks/Deep/Soft/c.wav"), 48000.0, 2);
    // Hidden entries are neither imported nor counted; a text file is counted.
    wav(pathJoin(in, "Kicks/.hidden.wav"));
    wav(pathJoin(in, "Kicks/.cache/x.wav"));
    test::writeFile(pathJoin(in, "Kicks/notes.txt"), "not audio");

    Done first = runImport({pathJoin(in, "Drums"), pathJoin(in, "Kicks")}, lib);
    EXPECT_EQ(first.raw.failed, 0);
    EXPECT_EQ(first.raw.notAudio, 1);
    EXPECT_EQ(first.raw.audioImported, 6);
    EXPECT_EQ(first.raw.total, 4u);
    const std::vector<std::string> kits{pathJoin(lib, "Drums.zem"), pathJoin(lib, "Kicks.zem"),
                                        pathJoin(lib, "Kicks/Deep.zem"), pathJoin(lib, "Kicks/Deep/Soft.zem")};
    EXPECT_EQ(first.raw.created, kits);
    EXPECT_EQ(listFolder(lib), (std::vector<std::string>{"Drums.zem", "Kicks", "Kicks.zem"}));
    EXPECT_EQ(listFolder(pathJoin(lib, "Kicks")), (std::vector<std::string>{"Deep", "Deep.zem"}));
    for (const auto& kit : kits)
        EXPECT_EQ(openedPhdm(kit), 1) << kit;
    // 44.1 and 48 kHz samples of one folder make one kit at 48 kHz.
    EXPECT_EQ(kitRate(pathJoin(lib, "Kicks/Deep/Soft.zem")), 48000u);
    // New kits reach the hubs in one batch at the end when the clock stands still.
    ASSERT_EQ(first.batches.size(), 1u);
    EXPECT_EQ(first.batches.front(), kits);
    EXPECT_EQ(first.outcome.title, "Samples imported");
    EXPECT_EQ(first.outcome.message, "Imported 4 zems. Skipped 1 file that isn't audio.");

    // The same folder again: a numbered kit beside the first, nothing replaced.
    const std::string before = test::readFile(kits.front());
    Done again = runImport({pathJoin(in, "Drums")}, lib);
    EXPECT_EQ(again.raw.created, (std::vector<std::string>{pathJoin(lib, "Drums 2.zem")}));
    EXPECT_EQ(test::readFile(kits.front()), before);
    EXPECT_EQ(again.outcome.title, "");
}

TEST(ImportJob, LooseFilesFromTwoFoldersMakeOneKitNamedByTheirCommonStart)
{
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    const std::string a = wav(pathJoin(in, "a/kick 01.wav")), b = wav(pathJoin(in, "b/kick 02.wav"));
    Done done = runImport({b, a, pathJoin(in, "missing.wav")}, lib);
    EXPECT_EQ(done.raw.created, (std::vector<std::string>{pathJoin(lib, "kick.zem")}));
    EXPECT_EQ(done.raw.notAudio, 1);  // the missing path
    EXPECT_EQ(done.raw.sources, (std::vector<std::string>{a, b}));
    EXPECT_EQ(openedPhdm(pathJoin(lib, "kick.zem")), 1);
}

TEST(ImportJob, KitFilesAreCopiedAndMeasured)
{
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    const std::string plain = writeKitFile(in, "Plain Snare");
    const std::string plainBytes = test::readFile(plain);
    // Signed under a root other than the built-in one: the default reader refuses it.
    const std::string signedKit = writeKitFile(pathJoin(in, "s"), "Signed", 2, true);
    const auto refused = fmt::Zem6File::open(signedKit);
    ASSERT_FALSE(refused.ok());
    // Neither a current nor a legacy kit.
    const std::string foreign = pathJoin(in, "Foreign.zem");
    test::writeFile(foreign, std::string(4096, 'x'));

    Done done = runImport({plain, signedKit, foreign}, lib);
    const std::string copied = pathJoin(lib, "Plain Snare.zem");
    EXPECT_EQ(done.raw.created, std::vector<std::string>{copied});
    EXPECT_EQ(openedPhdm(copied), 1);
    EXPECT_TRUE(test::readFile(plain) == plainBytes);  // the source is only read
    ASSERT_EQ(done.raw.items.size(), 3u);
    EXPECT_EQ(done.raw.items[1].failure, 3);
    EXPECT_EQ(done.raw.items[1].message, refused.message());
    EXPECT_EQ(done.raw.items[2].failure, 3);
    EXPECT_EQ(done.raw.items[2].message.rfind("legacy read refused: ", 0), 0u) << done.raw.items[2].message;
    EXPECT_EQ(done.raw.reason, 3);
    EXPECT_EQ(done.raw.reasonCount, 2);
    EXPECT_EQ(done.outcome.title, "Some samples were not imported");
    // No temporary is left beside the kits.
    EXPECT_EQ(listFolder(lib), std::vector<std::string>{"Plain Snare.zem"});

    // A measured kit imported again is measured again: still one table, the same summary.
    Done again = runImport({copied}, lib);
    const std::string second = pathJoin(lib, "Plain Snare 2.zem");
    ASSERT_EQ(again.raw.created, std::vector<std::string>{second});
    EXPECT_EQ(openedPhdm(second), 1);
    auto a = fmt::Zem6File::open(copied), b = fmt::Zem6File::open(second);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a->model.summ == b->model.summ);
}

TEST(ImportJob, DropsThatGiveNothingSayWhy)
{
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    test::writeFile(pathJoin(in, "a.txt"), "a");
    test::writeFile(pathJoin(in, "b.pdf"), "b");
    // A FIFO named like a sample is never opened (a read would block for good).
    ASSERT_EQ(::mkfifo(pathJoin(in, "pipe.wav").c_str(), 0600), 0);
    Done none = runImport({pathJoin(in, "a.txt"), pathJoin(in, "b.pdf"), pathJoin(in, "pipe.wav")}, lib);
    EXPECT_TRUE(none.raw.items.empty());
    EXPECT_EQ(none.raw.notAudio, 3);
    EXPECT_EQ(none.raw.reason, 1);
    EXPECT_EQ(none.outcome.title, "Cannot import samples");
    EXPECT_EQ(none.outcome.code, 410);

    // Every file of the set unreadable: kind 2, all of them counted.
    const std::string bad = pathJoin(in, "Bad");
    ASSERT_TRUE(core::makeDirectory(bad));
    test::writeFile(pathJoin(bad, "one.wav"), "RIFF but not really");
    test::writeFile(pathJoin(bad, "two.wav"), "");
    Done unreadable = runImport({bad}, lib);
    ASSERT_EQ(unreadable.raw.items.size(), 1u);
    EXPECT_EQ(unreadable.raw.items[0].failure, 2);
    EXPECT_EQ(unreadable.raw.unreadable, 2);
    EXPECT_EQ(unreadable.outcome.code, 411);
    EXPECT_TRUE(listFolder(lib).empty());

    // Without a reader every file fails with "no decoder".
    const std::string good = pathJoin(in, "Good");
    wav(pathJoin(good, "k.wav"));
    Done noReader = runImport({good}, lib, JobIo{}, false);
    ASSERT_EQ(noReader.raw.items.size(), 1u);
    EXPECT_EQ(noReader.raw.items[0].message, "no decoder");
    EXPECT_EQ(noReader.raw.items[0].code, 38);
}

TEST(ImportJob, SanitisedFolderNamesStayInsideTheLibrary)
{
    struct Row {
        const char* dropped;
        const char* kit;
    };
    const Row rows[] = {{"CON", "CON-.zem"}, {"a:b", "a-b.zem"}, {"..name..", "name.zem"}, {"...", "Imported Samples.zem"}};
    for (const Row& row : rows) {
        const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
        wav(pathJoin(pathJoin(in, row.dropped), "k.wav"));
        Done done = runImport({pathJoin(in, row.dropped)}, lib);
        EXPECT_EQ(listFolder(lib), std::vector<std::string>{row.kit}) << row.dropped;
        EXPECT_EQ(listFolder(in).size(), 1u) << row.dropped;  // nothing written beside the drop
    }
}

TEST(ImportJob, AStopWhileScanningImportsNothing)
{
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    wav(pathJoin(in, "Set/a/k.wav"));
    wav(pathJoin(in, "Set/b/k.wav"));
    std::vector<std::vector<std::string>> batches;
    JobIo io = realIo(&batches);
    int checks = 0;
    io.shouldStop = [&checks] { return ++checks >= 3; };  // inside the folder walk
    Done done = runImport({pathJoin(in, "Set")}, lib, io, false);
    EXPECT_TRUE(done.raw.stopped);
    EXPECT_EQ(done.raw.total, 0u);
    EXPECT_TRUE(done.raw.items.empty());
    EXPECT_EQ(done.outcome.title, "Import stopped");
    EXPECT_TRUE(listFolder(lib).empty());

    // Between a kit's steps: after the copy, the temporary goes and nothing is installed.
    const std::string kit = writeKitFile(in, "Kit");
    int kitChecks = 0;
    io.shouldStop = [&kitChecks] { return ++kitChecks >= 3; };  // scan, unit, then after the copy
    Done between = runImport({kit}, lib, io, false);
    EXPECT_TRUE(between.raw.stopped);
    EXPECT_EQ(between.raw.total, 1u);
    EXPECT_TRUE(between.raw.items.empty());
    EXPECT_TRUE(listFolder(lib).empty());
}

TEST(ImportJob, NewKitsReachTheHubsInBatchesOfFiveSeconds)
{
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    std::vector<std::string> kits;
    for (int k = 0; k < 3; ++k)
        kits.push_back(writeKitFile(in, "Kit " + std::to_string(k), 1));
    std::vector<std::vector<std::string>> batches;
    JobIo io = realIo(&batches);
    std::int64_t clock = 0;
    io.nowMs = [&clock] { return clock += 2500; };
    runImport(kits, lib, io, false);
    // First path at 2500, checked at 5000 and 7500 (flushed), the third alone at the end.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), 2u);
    EXPECT_EQ(batches[1], std::vector<std::string>{pathJoin(lib, "Kit 2.zem")});
}

TEST(ImportJob, AReadOnlyLibraryFailsTheWriteAndKeepsWhatIsThere)
{
    KV6_SKIP_IF_ROOT();
    const std::string in = test::makeTempDir("in"), lib = test::makeTempDir("lib");
    wav(pathJoin(in, "k.wav"));
    wav(pathJoin(in, "Set/Sub/k.wav"));
    const std::string kit = writeKitFile(in, "Old");
    const std::string existing = pathJoin(lib, "Old.zem");
    test::writeFile(existing, "the user's kit");
    ASSERT_EQ(::chmod(lib.c_str(), 0555), 0);
    Done done = runImport({pathJoin(in, "k.wav"), kit, pathJoin(in, "Set")}, lib);
    ::chmod(lib.c_str(), 0755);
    EXPECT_TRUE(done.raw.created.empty());
    ASSERT_EQ(done.raw.items.size(), 3u);
    for (const auto& item : done.raw.items) {
        EXPECT_EQ(item.failure, 4) << item.message;
        EXPECT_EQ(item.ioError.errorNumber, EACCES) << item.message;
    }
    EXPECT_EQ(done.raw.items[1].message, "E8402");  // the copy's temporary cannot be made
    EXPECT_EQ(done.raw.items[2].message, "E8401");  // the folder Set cannot be made
    EXPECT_EQ(done.outcome.code, 413);
    EXPECT_EQ(test::readFile(existing), "the user's kit");
    EXPECT_EQ(listFolder(lib), std::vector<std::string>{"Old.zem"});
}

}  // namespace
}  // namespace kv6::lib::libimport
