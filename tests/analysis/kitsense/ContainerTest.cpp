// The kit model container: classifying and splitting a buffer, and reading container and
// bare model-1 files from the models folder, every failure with its code.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/KitModelContainer.h"
#include "analysis/kitsense/ModelBank.h"
#include "support/KitModelWriter.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;
using Bytes = std::vector<std::uint8_t>;


// Just the 24 header bytes: magic and version of 4 bytes each, then a and b, the lengths of the
// two blobs, of 8 bytes each.
Bytes header(std::uint32_t version, std::uint64_t a, std::uint64_t b)
{
    return km::containerHeader(format::kContainerMagic, version, a, b);
}

// Cuts as well as pads: 7 leaves the magic and 3 bytes of the version, while 26 adds two filler
// bytes after the header.
Bytes resized(Bytes b, std::size_t n)
{
    b.resize(n, 0x11);
    return b;
}

// A code of 0 stands for a split that throws nothing.
struct SplitCase {
    const char* what;
    Bytes bytes;
    int code;
};

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, GiveTheirCode)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(km::thrownCode([&] { splitKitModel(c.bytes.data(), c.bytes.size()); }), c.code) << c.what;
}

// The codes show the order of the checks. Under 8 bytes there is no version to read: 7410. A
// version other than 1 gives 7411 even when the header is cut short, as at 12 bytes. Then a header
// under 24 bytes gives 7410, and lengths that are zero or do not add up to the size give 7412.
// With A = 1 and B = 1 the total is 24 + 1 + 1 = 26, so 27 bytes are refused.
INSTANTIATE_TEST_SUITE_P(
    Container, SplitCases,
    ::testing::Values(
        SplitCase{"the magic and 3 bytes", resized(header(1, 0, 0), 7), 7410},
        SplitCase{"version 2 at 8 bytes", resized(header(2, 0, 0), 8), 7411},
        SplitCase{"version 2 at 12 bytes", resized(header(2, 0, 0), 12), 7411},
        SplitCase{"version 2 at 30 bytes", resized(header(2, 1, 5), 30), 7411},
        SplitCase{"version 0", resized(header(0, 1, 1), 26), 7411},
        SplitCase{"version 1, 20 bytes", resized(header(1, 0, 0), 20), 7410},
        SplitCase{"version 1, 23 bytes", resized(header(1, 0, 0), 23), 7410},
        SplitCase{"version 1, 24 bytes, nothing in it", resized(header(1, 0, 0), 24), 7412},
        SplitCase{"A = 0 with the total right", resized(header(1, 0, 2), 26), 7412},
        SplitCase{"B = 0 with the total right", resized(header(1, 2, 0), 26), 7412},
        SplitCase{"one trailing byte", resized(header(1, 1, 1), 27), 7412},
        SplitCase{"one byte short", resized(header(1, 2, 1), 26), 7412},
        SplitCase{"A equal to the total", resized(header(1, 26, 1), 26), 7412},
        SplitCase{"lengths near 2^64 that wrap to the total", resized(header(1, ~std::uint64_t{0} - 23, 2), 26), 7412},
        SplitCase{"lengths near 2^63", resized(header(1, std::uint64_t{1} << 63, std::uint64_t{1} << 63), 26), 7412},
        SplitCase{"lengths near 2^32", resized(header(1, std::uint64_t{1} << 32, 1), 26), 7412},
        SplitCase{"A = 1 and B = 1: the smallest container", resized(header(1, 1, 1), 26), 0},
        SplitCase{"3 bytes: a bare blob", Bytes{0xb3, 0x27, 0x5e}, 0},
        SplitCase{"another first word: a bare blob", resized(km::containerHeader(0x9c5e27b4, 1, 0, 0), 10), 0}));

TEST(ContainerSplit, ViewsTheTwoBlobsInPlace)
{
    const Bytes one{1, 2, 3};
    const Bytes two{4, 5};
    const Bytes c = km::container(one, two);
    // The parts point into c and own nothing, so the buffer has to outlive them. Model 2 starts at
    // 24 + 3 = 27.
    const KitModelParts parts = splitKitModel(c.data(), c.size());
    ASSERT_EQ(parts.model1, c.data() + 24);
    ASSERT_EQ(parts.model1Size, 3u);
    ASSERT_EQ(parts.model2, c.data() + 27);
    ASSERT_EQ(parts.model2Size, 2u);
    EXPECT_EQ(Bytes(parts.model2, parts.model2 + 2), two);
}

TEST(ContainerSplit, AContainerCutAtAnyOffsetIsRefused)
{
    const Bytes c = km::container(Bytes(5, 1), Bytes(3, 2));
    // Starts at 4 because fewer bytes cannot hold the magic and would count as a bare blob. The
    // container has 24 + 5 + 3 = 32 bytes: cuts at 4 to 23 break the header, cuts at 24 to 31 the
    // lengths.
    for (std::size_t n = 4; n < c.size(); ++n) {
        const int code = km::thrownCode([&] { splitKitModel(c.data(), n); });
        ASSERT_EQ(code, n < 8 || (n >= 8 && n < 24) ? 7410 : 7412) << n;
    }
}

TEST(ContainerSplit, ABareBufferIsModelOneWhole)
{
    // 3 bytes are a bare blob, and the model-1 reader refuses them on its magic.
    const Bytes three{0xb3, 0x27, 0x5e};
    const KitModelParts parts = splitKitModel(three.data(), three.size());
    EXPECT_EQ(parts.model1Size, 3u);
    EXPECT_EQ(parts.model2, nullptr);
    ModelBank bank;
    EXPECT_EQ(km::thrownCode([&] { buildModelBank(bank, parts.model1, parts.model1Size); }), 7316);
}

// ---- Files ----

class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override { folder = kv6::test::makeTempDir("models"); }
    // The replaced calls are global, so they are put back here, which also runs after a failed
    // assertion; otherwise the next test would inherit them.
    void TearDown() override { setModelFileCallsForTests(nullptr); }

    std::string path(const std::string& name) const { return (folder / name).string(); }
    void write(const std::string& name, const Bytes& b) const
    {
        kv6::test::writeFile(path(name), std::string(b.begin(), b.end()));
    }
    // A sparse file of size bytes that starts with head.
    void writeSparse(const std::string& name, const Bytes& head, off_t size) const
    {
        const int fd = ::open(path(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // Growing the file this way writes no data: the rest reads as zeros, and a file past 1 GiB
        // takes almost no disk space.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    // Returns the thrown code, or 0 with the result in last. After a throw, last still holds the
    // earlier result, so check the code first. Empty handed bytes mean that the file named by
    // identity is read.
    int codeOfTake(Bytes handed, const std::string& identity)
    {
        return km::thrownCode([&] { last = takeKitModelBytes(std::move(handed), identity, folder); });
    }

    std::filesystem::path folder;
    KitModelBytes last;
};

TEST_F(ModelFiles, AMissingFileGivesE7311)
{
    EXPECT_EQ(codeOfTake({}, "kit.model"), 7311);
}

TEST_F(ModelFiles, NamesThatLeaveTheFolderAreRefused)
{
    // A file that exists outside the models folder, reachable by each name if it were used.
    const std::filesystem::path outside = folder.parent_path() / "outside.model";
    kv6::test::writeFile(outside.string(), std::string(16, 'x'));
    // The absolute name matters because joining a folder with an absolute path yields that path
    // alone. The last name needs its length of 11 spelled out: without it the string would end at
    // the null character and be a plain kit.model.
    for (const std::string& name : {std::string("../outside.model"), outside.string(), std::string("a/b"),
                                   std::string("..\\outside.model"), std::string(".."), std::string(""),
                                   std::string("kit.model\0x", 11)})
        EXPECT_EQ(codeOfTake({}, name), 7311) << name;
}

TEST_F(ModelFiles, BytesHandedOverWinOverAnExistingFile)
{
    // The file would fail (3 bytes); the handed-over bytes are taken and it is never opened.
    write("kit.model", Bytes{1, 2, 3});
    const Bytes handed{9, 8, 7, 6};
    ASSERT_EQ(codeOfTake(handed, "kit.model"), 0);
    // The bytes come back unparsed: four arbitrary ones are accepted here, and a bad model would
    // be noticed later.
    EXPECT_EQ(last.bytes, handed);
    EXPECT_FALSE(last.bareFile);
}

TEST_F(ModelFiles, BareFileLimits)
{
    struct Case {
        off_t size;
        int code;
    };
    // A bare file starts with anything but the container magic. (A file of exactly 1 GiB
    // would be read whole into memory, too much for a test: the upper side is checked one
    // byte past the limit only.)
    for (const Case c : {Case{3, 7313}, Case{7, 7313}, Case{8, 0}, Case{9, 0}, Case{1073741825, 7313}}) {
        SCOPED_TRACE(c.size);
        // The size past 1 GiB is made as a sparse file; it is refused by its size, before its
        // content matters.
        if (c.size > 64)
            writeSparse("m1", Bytes{'K', 'V'}, c.size);
        else
            write("m1", Bytes(static_cast<std::size_t>(c.size), 0x42));
        ASSERT_EQ(codeOfTake({}, "m1"), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(last.bareFile);
            EXPECT_EQ(last.bytes.size(), static_cast<std::size_t>(c.size));
            const KitModelParts parts = last.parts();
            EXPECT_EQ(parts.model1Size, static_cast<std::uint64_t>(c.size));
            EXPECT_EQ(parts.model2, nullptr);
        }
    }
}

TEST_F(ModelFiles, AContainerFileOfExactly64MiBIsReadAndOneByteMoreIsRefused)
{
    const off_t limit = 67108864;
    // The lengths must add up for the split below: 24 for the header, limit - 25 for model 1 and 1
    // for model 2 give exactly the limit.
    writeSparse("kit.model", header(1, static_cast<std::uint64_t>(limit) - 25, 1), limit);
    ASSERT_EQ(codeOfTake({}, "kit.model"), 0);
    EXPECT_FALSE(last.bareFile);
    ASSERT_EQ(last.bytes.size(), static_cast<std::size_t>(limit));
    const KitModelParts parts = last.parts();
    EXPECT_EQ(parts.model1Size, static_cast<std::uint64_t>(limit) - 25);
    EXPECT_EQ(parts.model2Size, 1u);
    // Lets go of the 64 MiB before the next file is tried.
    last = {};

    // Model 1 grows by one byte along with the file, so the header stays consistent and the size
    // limit is the one thing left to refuse.
    writeSparse("kit.model", header(1, static_cast<std::uint64_t>(limit) - 24, 1), limit + 1);
    EXPECT_EQ(codeOfTake({}, "kit.model"), 7427);
}

TEST_F(ModelFiles, AContainerFileIsSplitLikeABuffer)
{
    // Read whole, then classified: a damaged header fails as it would in memory.
    write("kit.model", km::container(Bytes{1, 2}, Bytes{3}));
    ASSERT_EQ(codeOfTake({}, "kit.model"), 0);
    EXPECT_EQ(last.parts().model2Size, 1u);
    // The header promises 24 + 2 + 1 = 27 bytes and the file has 28. Taking it still succeeds,
    // because the lengths are checked when parts is called.
    write("kit.model", resized(header(1, 2, 1), 28));
    ASSERT_EQ(codeOfTake({}, "kit.model"), 0);
    EXPECT_EQ(km::thrownCode([&] { last.parts(); }), 7412);
}

TEST_F(ModelFiles, AnUnreadableFileGivesE7311)
{
    // Root may read a file whatever its mode, so the failure could not be produced.
    KV6_SKIP_IF_ROOT();
    write("kit.model", km::container(Bytes{1}, Bytes{2}));
    ASSERT_EQ(::chmod(path("kit.model").c_str(), 0), 0);
    EXPECT_EQ(codeOfTake({}, "kit.model"), 7311);
}

// Each failure of a stdio call, through calls that fail the n-th use of one of them.
struct Failing {
    // The members are static because the call table holds plain function pointers, which cannot
    // carry an object.
    static inline int failOpen = 0;  // fail this open (1 the first), 0 never
    static inline int failBuffering = 0;
    static inline int failSeek = 0;
    static inline bool failTell = false;
    static inline bool shortRead = false;  // the whole-file read comes back short
    static inline bool streamError = false;
    static inline int opens = 0, bufferings = 0, seeks = 0;

    // The counters and switches outlive a test, so each case has to start from here.
    static void reset()
    {
        failOpen = failBuffering = failSeek = 0;
        failTell = shortRead = streamError = false;
        opens = bufferings = seeks = 0;
    }
    static std::FILE* open(const char* p, const char* m)
    {
        // The counter moves before the comparison, so the first call is number 1 and a setting of
        // 0 never matches. With failOpen at 2, the first open works and the second returns null.
        return ++opens == failOpen ? nullptr : std::fopen(p, m);
    }
    static int setBuffering(std::FILE* f, char* b, int mode, std::size_t n)
    {
        return ++bufferings == failBuffering ? -1 : std::setvbuf(f, b, mode, n);
    }
    static int seek(std::FILE* f, off_t o, int w)
    {
        return ++seeks == failSeek ? -1 : fseeko(f, o, w);
    }
    static off_t tell(std::FILE* f) { return failTell ? -1 : ftello(f); }
    static std::size_t read(void* to, std::size_t size, std::size_t count, std::FILE* f)
    {
        const std::size_t got = std::fread(to, size, count, f);
        // Reads of up to 4 items pass unchanged, which spares the sniff at the start of the file;
        // the whole-file read loses one byte.
        return shortRead && count > 4 ? got - 1 : got;
    }
    static int error(std::FILE* f) { return streamError ? 1 : std::ferror(f); }
};
// The entries are matched by position, so their order has to follow the struct.
const ModelFileCalls kFailing{&Failing::open, &Failing::setBuffering, &Failing::seek,
                              &Failing::tell, &Failing::read,         &Failing::error};

struct FailureCase {
    const char* what;
    bool containerFile;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*arrange)();
    int code;
};

class FileFailures : public ModelFiles, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileFailures, GiveTheirCode)
{
    const FailureCase& c = GetParam();
    // The container has 24 + 16 + 8 = 48 bytes and the bare file 40, both above the 8-byte minimum
    // for a bare file.
    write("kit.model", c.containerFile ? km::container(Bytes(16, 1), Bytes(8, 2)) : Bytes(40, 0x33));
    Failing::reset();
    // Comes after the reset, which would wipe it out, and before the calls are swapped in.
    c.arrange();
    setModelFileCallsForTests(&kFailing);
    EXPECT_EQ(codeOfTake({}, "kit.model"), c.code) << c.what;
}

// Open 1 and buffering 1 belong to the sniff, number 2 to the whole-file read. The sniff does not
// seek, so seek 1 goes to the end and seek 2 back. The same failure has a different code on each
// path: a short read gives 7436 for a container and 7314 for a bare file.
INSTANTIATE_TEST_SUITE_P(
    ModelFiles, FileFailures,
    ::testing::Values(
        // The sniff fails quietly: the file is then read as a bare model-1 file.
        FailureCase{"sniff cannot open: read as bare", true, [] { Failing::failOpen = 1; }, 0},
        FailureCase{"sniff buffering fails: read as bare", true, [] { Failing::failBuffering = 1; }, 0},
        FailureCase{"container reopen fails", true, [] { Failing::failOpen = 2; }, 7426},
        FailureCase{"container buffering fails", true, [] { Failing::failBuffering = 2; }, 7435},
        FailureCase{"container seek to the end fails", true, [] { Failing::failSeek = 1; }, 7435},
        FailureCase{"container size negative", true, [] { Failing::failTell = true; }, 7435},
        FailureCase{"container seek back fails", true, [] { Failing::failSeek = 2; }, 7435},
        FailureCase{"container short read", true, [] { Failing::shortRead = true; }, 7436},
        FailureCase{"container stream error", true, [] { Failing::streamError = true; }, 7436},
        FailureCase{"bare open fails", false, [] { Failing::failOpen = 2; }, 7311},
        FailureCase{"bare seek to the end fails", false, [] { Failing::failSeek = 1; }, 7312},
        FailureCase{"bare size negative", false, [] { Failing::failTell = true; }, 7313},
        FailureCase{"bare seek back fails", false, [] { Failing::failSeek = 2; }, 7313},
        FailureCase{"bare short read", false, [] { Failing::shortRead = true; }, 7314}));

}  // namespace
