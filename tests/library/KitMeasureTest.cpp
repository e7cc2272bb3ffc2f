// The fingerprint table written into real kit files by measureZemFile (one table
// however often it runs, the kit still verifies, a kit without samples untouched,
// a refused move keeps the old kit), and the measurement audio prefix of one
// sample row over payloads laid out as a kit stores them (head, tail, bounds).
#include "library/scan/KitMeasure.h"

#include "Folders.h"
#include "KitImage.h"
#include "Pcm16Tone.h"
#include "ResamplerInstalled.h"
#include "SnareKit.h"
#include "format/Cbor.h"
#include "format/FlacStreamCursor.h"
#include "format/Metadata.h"
#include "format/Payload.h"
#include "format/Reader.h"
#include "format/Writer.h"
#include "format/instruments/KitsFromSamples.h"
#include "library/scan/KitMeasureAudio.h"
#include "runtime/Paths.h"
#include "support/FolderWatch.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <memory>

namespace kv6::lib {
namespace {

using core::pathJoin;
using test::library::pcm16;
using test::library::ResamplerInstalled;

// Tones of 9,600 frames, long enough to fingerprint.
BuiltKit embedKit(int samples) { return test::library::snareKit(samples, 9600); }

int countChunks(const fmt::Zem6File& kit, std::uint32_t type)
{
    int n = 0;
    for (const auto& e : kit.directory)
        n += e.type == type ? 1 : 0;
    return n;
}

// The kit's immutable attribute: the kit stays readable and its folder writable,
// but nothing can be moved over it. False where the file system or the
// process's rights do not allow it.
bool setKitImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

TEST(KitMeasure, OneTableHoweverOftenTheKitIsMeasured)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    const BuiltKit kit = embedKit(3);
    const std::string path = test::library::writeKit(pathJoin(lib, "Snare.zem"), kit);

    ASSERT_TRUE(measureZemFile(path, DrumType::Snare).ok());
    auto once = fmt::Zem6File::open(path);
    ASSERT_TRUE(once.ok()) << once.message();
    EXPECT_EQ(countChunks(*once, fmt::chunk::PHDM), 1);
    EXPECT_TRUE(verifyZemFile(path).ok());
    const fmt::Bytes firstSummary = fmt::encodeSumm(once->model.summ).value();
    once->close();

    ASSERT_TRUE(measureZemFile(path, DrumType::Snare).ok());
    auto twice = fmt::Zem6File::open(path);
    ASSERT_TRUE(twice.ok()) << twice.message();
    EXPECT_EQ(countChunks(*twice, fmt::chunk::PHDM), 1);
    EXPECT_TRUE(verifyZemFile(path).ok());
    EXPECT_EQ(fmt::encodeSumm(twice->model.summ).value(), firstSummary);
    // The samples and their audio came through the rewrite unchanged.
    EXPECT_EQ(twice->model.samples.size(), kit.model.samples.size());
    EXPECT_EQ(countChunks(*twice, fmt::chunk::AUDI), static_cast<int>(kit.model.samples.size()));
    // No temporary beside the kit.
    EXPECT_EQ(test::library::listFolder(lib), std::vector<std::string>{"Snare.zem"});
}

// A measure killed while it rewrites the kit (SIGKILL of a child process) leaves its
// temporaries beside the kit; the next save's sweep removes those of processes that no
// longer run, and nothing of a running process or of another naming.
TEST(KitMeasure, WhatAKilledMeasureLeftGoesWithTheNextSave)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    const std::string path = test::library::writeKit(pathJoin(lib, "Snare.zem"), embedKit(24));
    test::FolderWatch watch(lib, IN_MODIFY);
    ASSERT_TRUE(watch.ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(measureZemFile(path, DrumType::Snare).ok() ? 0 : 1);
    // Killed at the first write of its temporary.
    const bool writing =
        watch.waitFor(IN_MODIFY, [](const std::string& name) { return name.rfind(".kv6w-", 0) == 0; });
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(writing) << "the measure never wrote";
    EXPECT_TRUE(verifyZemFile(path).ok()) << "the kit is never half written";

    // Beside what the killed measure left: the same names for a running process (this one,
    // and pid 1) and names of other makings; a folder of the name stays too.
    const std::string dead = std::to_string(child), self = std::to_string(::getpid());
    const std::vector<std::string> planted = {".kv6w-" + dead + "-991.tmp", "Snare.zem.kv6tmp.physical-" + dead + "-992"};
    const std::vector<std::string> kept = {".kv6w-" + self + "-1.tmp", ".kv6w-1-1.tmp", "Snare.zem.physical-1-4",
                                           ".kv6w-12x-1.tmp", "x.kv6w-" + dead + "-1.tmp", "notes.txt"};
    for (const auto& name : planted)
        test::writeFile(pathJoin(lib, name), "t");
    for (const auto& name : kept)
        test::writeFile(pathJoin(lib, name), "t");
    ASSERT_EQ(::mkdir(pathJoin(lib, ".kv6w-" + dead + "-993.tmp").c_str(), 0700), 0);
    removeDeadSaveTemps(lib);
    std::vector<std::string> want = kept;
    want.push_back("Snare.zem");
    want.push_back(".kv6w-" + dead + "-993.tmp");
    std::sort(want.begin(), want.end());
    std::vector<std::string> left = test::library::listFolder(lib);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, want);
}

TEST(KitMeasure, AKitWithoutSamplesIsLeftAsItIs)
{
    fmt::MtadRecord mtad;
    mtad.description = "no samples";
    fmt::SummRecord summ;
    summ.present = true;
    const fmt::Bytes bytes = fmt::testing::finishKit(fmt::testing::layOut(
        {{fmt::chunk::MTAD, 0, 0, fmt::encodeMtad(mtad).value()},
         {fmt::chunk::SMPL, 0, 0, fmt::encodeSmpl({}).value()},
         {fmt::chunk::SUMM, 0, 0, fmt::encodeSumm(summ).value()}}));
    const std::string lib = test::makeTempDir("lib");
    const std::string path = test::library::writeBytes(pathJoin(lib, "Empty.zem"), bytes);
    {
        auto opened = fmt::Zem6File::open(path);
        ASSERT_TRUE(opened.ok()) << opened.message();
    }
    EXPECT_TRUE(measureZemFile(path, DrumType::Kick).ok());
    EXPECT_EQ(test::readFile(path), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(test::library::listFolder(lib), std::vector<std::string>{"Empty.zem"});
}

TEST(KitMeasure, AKitThatCannotBeReplacedStaysByteForByte)
{
    const ResamplerInstalled resampler;
    const std::string lib = test::makeTempDir("lib");
    const BuiltKit kit = embedKit(2);
    const std::string path = test::library::writeKit(pathJoin(lib, "Kept.zem"), kit);
    const std::string before = test::readFile(path);
    if (!setKitImmutable(path, true))
        GTEST_SKIP() << "the file system refuses the immutable attribute here";
    auto r = measureZemFile(path, DrumType::Snare);
    ASSERT_TRUE(setKitImmutable(path, false));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.code(), fmt::ErrorCode::WriteIo);
    EXPECT_EQ(r.message(), "E8251");
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(test::library::listFolder(lib), std::vector<std::string>{"Kept.zem"});
}

// One stored payload: its 64-byte head and raw PCM frames of a rising ramp.
struct StoredPayload {
    fmt::PayloadHead head;
    fmt::Bytes bytes;
};

StoredPayload rampPayload(std::uint32_t rate, std::uint16_t channels, std::uint64_t firstFrame, std::uint64_t frames,
                   std::uint16_t codec = 0)
{
    StoredPayload p;
    p.head.codec = codec;
    p.head.bits = 16;
    p.head.sample_rate = rate;
    p.head.channels = channels;
    p.head.role = firstFrame > 0 ? 2 : 0;  // a tail starts past frame 0
    p.head.first_frame = firstFrame;
    p.head.frames = frames;
    p.head.plain_bytes = frames * channels * 2;
    const auto head = fmt::PayloadHead::write(p.head);
    p.bytes.assign(head.begin(), head.end());
    for (std::uint64_t f = 0; f < frames * channels; ++f) {
        const auto v = static_cast<std::int16_t>(static_cast<std::int64_t>((firstFrame * channels + f) % 20000) - 10000);
        p.bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
        p.bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    }
    return p;
}

TEST(KitMeasure, MeasurementPrefixOfARow)
{
    struct Case {
        const char* what;
        std::vector<StoredPayload> parts;  // head, then the tail when there is one
        bool namesTail;
        std::optional<std::uint64_t> start, end;
        std::size_t values;  // when ok
        const char* error;   // empty: ok
    };
    const StoredPayload head3s = rampPayload(48000, 2, 0, 144000);
    const StoredPayload tail4s = rampPayload(48000, 2, 144000, 192000);
    StoredPayload shortHead;
    shortHead.bytes.assign(40, 0);
    const std::vector<Case> cases = {
        {"3 s stereo head and 4 s tail", {head3s, tail4s}, true, {}, {}, 240000, ""},
        {"bounds 1000 to 5000", {head3s, tail4s}, true, 1000, 5000, 4000, ""},
        {"head alone", {head3s}, false, {}, {}, 144000, ""},
        {"tail at another rate", {head3s, rampPayload(44100, 2, 144000, 1000)}, true, {}, {}, 0,
         "measurement tail geometry mismatch"},
        {"tail not where the head ends", {head3s, rampPayload(48000, 2, 144001, 1000)}, true, {}, {}, 0,
         "measurement tail geometry mismatch"},
        {"named tail missing after a full head", {rampPayload(48000, 1, 0, 300000)}, true, {}, {}, 0,
         "missing measurement audio chunk"},
        {"codec 2", {rampPayload(48000, 1, 0, 1000, 2)}, false, {}, {}, 0,
         "payload head declares codec 2 (known: 0 raw packed PCM, 1 FLAC)"},
        {"head under 64 bytes", {shortHead}, false, {}, {}, 0, "measurement audio head truncated"},
        {"body cut short", {[] {
             StoredPayload p = rampPayload(48000, 1, 0, 1000);
             p.bytes.resize(p.bytes.size() - 2);
             return p;
         }()},
         false, {}, {}, 0, "measurement PCM prefix truncated"},
    };
    for (const Case& c : cases) {
        fmt::SmplEntry row;
        row.audi_uid = 1;
        if (c.namesTail)
            row.audt_uid = 2;
        row.playback_start = c.start;
        row.playback_end = c.end;
        const auto supply = [&](bool isHead) -> fmt::Result<std::unique_ptr<fmt::FlacPayloadSource>> {
            const std::size_t i = isHead ? 0 : 1;
            if (i >= c.parts.size())
                return fmt::Error(fmt::ErrorCode::ModelInvalid, "missing measurement audio chunk");
            return std::unique_ptr<fmt::FlacPayloadSource>(
                std::make_unique<fmt::MemoryFlacSource>(fmt::ByteView(c.parts[i].bytes.data(), c.parts[i].bytes.size())));
        };
        auto audio = fmt::readBrowseSampleWith(true, row, supply);
        if (*c.error) {
            ASSERT_FALSE(audio.ok()) << c.what;
            EXPECT_EQ(audio.message(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(audio.ok()) << c.what << ": " << audio.message();
        EXPECT_EQ(audio->rate, 48000u) << c.what;
        ASSERT_EQ(audio->samples.size(), c.values) << c.what;
        // The first value is the mean of the first frame's two channels.
        const std::uint64_t first = c.start.value_or(0);
        const double l = (static_cast<double>((first * 2) % 20000) - 10000.0) / 32768.0;
        const double r = (static_cast<double>((first * 2 + 1) % 20000) - 10000.0) / 32768.0;
        EXPECT_NEAR(audio->samples.front(), (l + r) / 2, 1e-4) << c.what;
    }
}

}  // namespace
}  // namespace kv6::lib
