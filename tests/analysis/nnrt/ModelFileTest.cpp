// The stem-model file: a round trip to the same separator output, and a table of damaged
// files, each with its code.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/nnrt/StemModelFile.h"
#include "nnrt/NnrtTestUtil.h"
#include "runtime/Bytes.h"
#include "support/StemModelBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

using namespace kv6::nnrt;
using kv6::test::describe;
using kv6::test::hannStream;
using kv6::test::ModelShape;
using kv6::test::StemModelBuilder;
using kv6::test::nn::noise;
using kv6::test::nn::sameBits;

// Reduces a read to one number: 0 when readStemModel returns, otherwise the code codeFromError
// finds in the exception. The model is discarded, so 0 says that the file was accepted, not that
// its contents are right. An exception not derived from std::exception would escape into the test.
int readCode(const std::vector<std::uint8_t>& bytes)
{
    try {
        readStemModel(bytes);
    } catch (const std::exception& e) {
        return kv6::kitsense::codeFromError(e);
    }
    return 0;
}

// A model small enough to cut at every byte.
StemModelBuilder tinyModel()
{
    // The truncation test parses this file once for each byte of its length, so its cost grows
    // with the square of the size. The damage table relies on a layer 0, a band 1 and at least six
    // tensors, so a smaller shape must still provide them.
    ModelShape s;
    s.channels = 1;
    s.frameLength = 8;
    s.modelDim = 4;
    s.heads = 2;
    s.ffnMultiplier = 1;
    s.binHidden = 1;
    s.bands = 2;
    s.sources = 1;
    s.window = 2;
    return StemModelBuilder::random(describe(s), hannStream(8, 4, 0, 1), 3);
}

// Byte offsets of the file's fields (see StemModelFile.h).
constexpr std::size_t kScalars = 8;
// Thirteen 32-bit scalars follow 8 bytes of magic and version, so index runs from 0 to 12. The
// band count, scalar 11, lies at 8 + 44 = byte 52.
std::size_t scalarAt(int index) { return kScalars + 4 * static_cast<std::size_t>(index); }
// Each band adds 8 bytes after the 52 of scalars: with two bands the stream block starts at 8 + 52
// + 16 = 76. The band count comes from the description in memory, which must still match the bytes
// being edited.
std::size_t streamAt(const ModelDescription& d) { return kScalars + 52 + 8 * static_cast<std::size_t>(d.bandCount); }
std::size_t tensorsAt(const StemModelBuilder& b)
{
    // Five 32-bit stream fields, two float windows of frameLength samples and one 32-bit entry per
    // source lie ahead of the tensor count. For tinyModel that gives 76 + 20 + 64 + 4 = 164.
    return streamAt(b.description) + 20 + 8 * static_cast<std::size_t>(b.stream.frameLength)
           + 4 * static_cast<std::size_t>(b.description.sourceCount);
}

// Overwrites four bytes in place with no bounds check, so at + 4 must not pass the end of the
// vector. A negative value goes in as two's complement: -1 becomes four FF bytes, 4294967295 to
// anything that reads them as unsigned.
void putI32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t v)
{
    kv6::core::writeLe32(bytes.data() + at, static_cast<std::uint32_t>(v));
}

TEST(StemModelFile, RoundTripGivesTheSameModelAndTheSameOutput)
{
    // Taps, gains, lookahead and three sources are all switched on, so that the optional parts of
    // the model go through the file too.
    ModelShape shape;
    shape.frameLength = 128;
    shape.taps = 2;
    shape.gains = 1;
    shape.lookahead = 1;
    shape.sources = 3;
    const ModelDescription d = describe(shape);
    auto stream = hannStream(128, 32, 1, 3);
    // The order skips 2, so a reader that filled in 0, 1, 2 by itself would fail the comparison
    // below.
    stream.sourceOrder = {0, 1, 3};
    const auto builder = StemModelBuilder::random(d, stream, 4);

    StemModel read = readStemModel(builder.bytes());
    EXPECT_EQ(read.description.bandWidths, d.bandWidths);
    EXPECT_EQ(read.description.bandStarts, d.bandStarts);
    EXPECT_EQ(read.description.filterLookahead, 1);
    EXPECT_EQ(read.stream.hop, 32);
    EXPECT_EQ(read.stream.delayFrames, 1);
    EXPECT_EQ(read.stream.sourceOrder, stream.sourceOrder);
    EXPECT_TRUE(sameBits(read.stream.window, stream.window));
    EXPECT_EQ(read.store.tensors.size(), builder.tensors.size());
    for (const auto& t : builder.tensors) {
        const TensorView& v = read.store.find(t.id);
        EXPECT_EQ(v.shape, t.shape);
        // An ASSERT, because the memcmp below would read past the shorter buffer if the counts
        // differed.
        ASSERT_EQ(v.count, t.values.size());
        EXPECT_EQ(std::memcmp(v.data, t.values.data(), 4 * t.values.size()), 0);
    }

    TensorStore memory = builder.store();
    StemSeparator fromMemory(d, memory, stream, {.workers = 0});
    // Description, tensors and stream all come from the file here, so a field lost in any of the
    // three can show up as a difference in the output.
    StemSeparator fromFile(read.description, read.store, read.stream, {.workers = 0});
    const auto in = noise(2 * 3000, 5);
    fromMemory.process(in.data(), 3000);
    fromFile.process(in.data(), 3000);
    // Two empty outputs would compare equal, so the run must first prove that it produced samples.
    ASSERT_GT(fromMemory.outputCount, 2000);
    EXPECT_TRUE(sameBits(fromFile.output, fromMemory.output));
}

TEST(StemModelFile, EveryTruncationIsE7205)
{
    const auto bytes = tinyModel().bytes();
    // If the whole file did not read, every cut would fail for that reason and the loop would
    // prove nothing.
    ASSERT_EQ(readCode(bytes), 0);
    ASSERT_LT(bytes.size(), 8000u);
    // Starts with the empty file and ends one byte short of the full one.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        ASSERT_EQ(readCode(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))),
                  kErrorMalformedFile)
            << "cut at " << n << " of " << bytes.size();
}

// One row of the table. apply gets the builder and the bytes it wrote, but only the bytes are read
// afterwards: a change to the builder counts only once the lambda writes the file again. A code of
// 0 means that the file must still read.
struct Damage {
    const char* name;
    std::function<void(StemModelBuilder&, std::vector<std::uint8_t>&)> apply;
    int code;
};

TEST(StemModelFile, DamagedFilesGetTheirCodes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Edits to the builder rewrite the file; edits to the bytes change the file as written.
    auto rebuild = [](StemModelBuilder& b, std::vector<std::uint8_t>& bytes) { bytes = b.bytes(); };
    const std::vector<Damage> damages = {
        {"intact", [](StemModelBuilder&, std::vector<std::uint8_t>&) {}, 0},
        {"empty", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { f.clear(); }, kErrorMalformedFile},
        {"other magic", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { f[3] = 'X'; }, kErrorMalformedFile},
        {"version 2", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, 4, 2); }, kErrorMalformedFile},
        {"version 0", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, 4, 0); }, kErrorMalformedFile},
        {"a byte after the last tensor", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { f.push_back(0); },
         kErrorMalformedFile},
        {"a tensor count far beyond the file",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, tensorsAt(b), -1); }, kErrorMalformedFile},
        {"one tensor more than written",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // The records themselves are untouched; only the count promises one more than the
             // file holds.
             putI32(f, tensorsAt(b), static_cast<std::int32_t>(b.tensors.size() + 1));
         },
         kErrorMalformedFile},
        {"a tensor longer than the file",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, tensorsAt(b) + 12, 1 << 30); },
         kErrorMalformedFile},
        {"dimensions whose product overflows",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // The product is 2^120, which is 0 modulo 2^64: a plain 64-bit multiplication would
             // take this for an empty tensor.
             b.tensors[0].shape = {1 << 30, 1 << 30, 1 << 30, 1 << 30};
             f = b.bytes();
         },
         kErrorMalformedFile},
        {"rank 5",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // The product of the dimensions still equals the number of values, so the rank is the
             // only thing wrong. The next case does the same with four dimensions and reads, which
             // puts the limit at four.
             b.tensors[0].shape = {1, 1, 1, 1, static_cast<std::int32_t>(b.tensors[0].values.size())};
             f = b.bytes();
         },
         kErrorMalformedFile},
        {"rank 4",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             b.tensors[0].shape = {1, 1, 1, static_cast<std::int32_t>(b.tensors[0].values.size())};
             f = b.bytes();
         },
         0},
        {"negative dimension",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // Two negative dimensions multiply to the correct positive count, so a check of the
             // product alone would miss them; each dimension's sign has to be looked at.
             b.tensors[0].shape = {-1, -static_cast<std::int32_t>(b.tensors[0].values.size())};
             f = b.bytes();
         },
         kErrorMalformedFile},
        {"duplicate id",
         [rebuild](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // The copy is a complete record and the count is rewritten with it, leaving the
             // repeated id as the only damage.
             b.tensors.push_back(b.tensors[3]);
             rebuild(b, f);
         },
         kErrorMalformedFile},
        {"missing id",
         [rebuild](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // What remains is a well-formed file with one tensor fewer, hence a code of its own
             // rather than the malformed one.
             b.remove(tensorid::layer(0, 30));
             rebuild(b, f);
         },
         kErrorMissingTensor},
        {"wrong element count",
         [rebuild](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             auto& t = b.tensor(tensorid::band(1, tensorid::kInWeights));
             t.values.pop_back();
             // The shape shrinks along with the values, so the record agrees with itself and
             // differs only from the count that the description calls for.
             t.shape = {static_cast<std::int32_t>(t.values.size())};
             rebuild(b, f);
         },
         kErrorTensorCount},
        {"NaN weight",
         [rebuild, nan](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // The very last value of the last tensor, which a scan that stops early would miss.
             b.tensors.back().values.back() = nan;
             rebuild(b, f);
         },
         kErrorMalformedFile},
        {"infinite weight",
         [rebuild, inf](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             b.tensors[5].values[0] = -inf;
             rebuild(b, f);
         },
         kErrorMalformedFile},
        {"NaN in the window",
         [rebuild, nan](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             b.stream.normWindow[2] = nan;
             rebuild(b, f);
         },
         kErrorMalformedFile},
        {"no head", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(4), 0); },
         kErrorBadDescription},
        {"seven taps", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(8), 7); },
         kErrorBadDescription},
        {"negative band count", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(11), -1); },
         kErrorBadDescription},
        {"257 bands", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(11), 257); },
         kErrorBadDescription},
        {"bands that leave a gap",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, streamAt(b.description) - 4, 3); },
         kErrorBadDescription},
        // Each buffer alone fits, but caches, rotary rows and every thread's scores together
        // would take gigabytes from a 2 KiB file.
        {"a window of 2^25 frames", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(7), 1 << 25); },
         kErrorBadDescription},
        {"a window of 2^20 frames", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(7), 1 << 20); },
         0},
        {"a width of 2^30 bins", [](StemModelBuilder&, std::vector<std::uint8_t>& f) { putI32(f, scalarAt(2), 1 << 30); },
         kErrorBadDescription},
        {"frame not a power of two",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, streamAt(b.description), 6); },
         kErrorBadDescription},
        {"negative frame length",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, streamAt(b.description), -8); },
         kErrorBadDescription},
        {"hop 0", [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, streamAt(b.description) + 4, 0); },
         kErrorBadDescription},
        // The stream's spans hold 32 hops, a frame and 4096 samples more: 2^28 at most.
        {"hop 8388479, the largest whose spans fit",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // 32 * 8388479 + 8 + 4096 = 268435432, which is 24 below 2^28 = 268435456. One more
             // hop sample adds 32 and goes over.
             putI32(f, streamAt(b.description) + 4, 8388479);
             putI32(f, streamAt(b.description) + 8, 1 << 23);
         },
         0},
        {"hop 8388480",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) {
             // 32 * 8388480 + 8 + 4096 = 268435464, 8 past the limit. The field after the hop
             // holds the same value as in the case before, so the hop alone decides the result.
             putI32(f, streamAt(b.description) + 4, 8388480);
             putI32(f, streamAt(b.description) + 8, 1 << 23);
         },
         kErrorBadDescription},
        {"a frame length the file cannot hold",
         [](StemModelBuilder& b, std::vector<std::uint8_t>& f) { putI32(f, streamAt(b.description), 1 << 26); },
         kErrorMalformedFile},
    };
    for (const Damage& damage : damages) {
        // Built anew for each row, because the lambdas change both the builder and the bytes.
        StemModelBuilder b = tinyModel();
        std::vector<std::uint8_t> bytes = b.bytes();
        damage.apply(b, bytes);
        // An EXPECT with the row's name, so that one wrong code does not hide the rows after it.
        EXPECT_EQ(readCode(bytes), damage.code) << damage.name;
    }
}

}  // namespace

namespace {

// Random damage anywhere: the reader either reads the file or names one of its codes, and
// never reads outside the bytes (the sanitizer builds run this too).
TEST(StemModelFile, RandomDamageGivesAModelOrACode)
{
    const auto intact = tinyModel().bytes();
    // A fixed seed, so a failing round number can be reproduced with the same standard library.
    std::mt19937 rng(77);
    std::uniform_int_distribution<std::size_t> where(0, intact.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        auto bytes = intact;
        // One to four writes per round. Positions may repeat and a drawn byte may equal the old
        // one, so a round can change fewer bytes than flips, or none.
        const int flips = 1 + round % 4;
        for (int f = 0; f < flips; ++f)
            bytes[where(rng)] = static_cast<std::uint8_t>(byte(rng));
        const int code = readCode(bytes);
        // Zero and these four codes are the only results allowed; any other code stops the test
        // and reports its round.
        ASSERT_TRUE(code == 0 || code == kErrorMalformedFile || code == kErrorBadDescription
                    || code == kErrorMissingTensor || code == kErrorTensorCount)
            << "round " << round << " code " << code;
        parsed += code == 0 ? 1 : 0;
    }
    EXPECT_GT(parsed, 0);  // damage to weights alone still reads
}

}  // namespace
