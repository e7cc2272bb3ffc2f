// The model-1 header reader: the blob's head, the key searches, the configuration checks,
// the role table and the tensor data, every failure with its code.
#include "analysis/kitsense/ErrorCodes.h"
#include "analysis/kitsense/ModelBank.h"
#include "support/KitModelWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kv6::kitsense;
namespace km = kv6::test::kitmodel;
namespace fmt = kv6::kitsense::format;
using Bytes = std::vector<std::uint8_t>;


// Reads the blob into a fresh bank, so no state passes from one case to the next, and returns the
// code of the failure. 0 means that the blob was accepted.
int readCode(const Bytes& b)
{
    ModelBank bank;
    return km::thrownCode([&] { readModelBlob(bank, b.data(), b.size()); });
}

// Three stages and two layers as the defaults have, at small widths.
km::Model1Config smallConfig()
{
    km::Model1Config c;
    // Later cases spell out shapes that follow from these widths: the first tensor is 4, 8, 3, 3
    // (4 outputs from 8 input channels), the second is 4 and the third is 6, 4, 3, 3. Change them
    // together.
    c.convChannels = {4, 6, 4};
    c.projectionWidth = 8;
    c.recurrentWidth = 5;
    return c;
}

std::string name(int role)
{
    return fmt::roleName(role);
}

TEST(ModelBankRead, TheDefaultModelReadsWithItsShapes)
{
    const km::Model1 written = km::model1(km::Model1Config{}, 7);
    const Bytes blob = km::bytes(written);
    ModelBank bank;
    readModelBlob(bank, blob.data(), blob.size());
    EXPECT_EQ(bank.inputChannels, 8);
    EXPECT_EQ(bank.inputBins, 84);
    // Each of the three stages halves the bins and rounds up: 84, 42, 21, 11.
    EXPECT_EQ(bank.finalBins, 11);
    EXPECT_TRUE(bank.streaming);
    EXPECT_EQ(bank.convStageChannels, (std::vector<std::int32_t>{48, 96, 96}));
    EXPECT_EQ(bank.convStageLookahead, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(bank.featureOffsets, std::vector<float>(8, 0.0f));
    EXPECT_EQ(bank.featureScales, std::vector<float>(8, 1.0f));
    // The projection's input is the last stage flattened: 96 channels x 11 bins = 1056.
    EXPECT_EQ(bank.tensors[fmt::kRoleProjectionWeight].shape, (std::vector<std::int32_t>{384, 1056}));
    // The first dimension is three times the recurrent width, 3 x 288 = 864. Layer 0 takes the 384
    // projection outputs, while layer 1 takes the 288 outputs of layer 0.
    EXPECT_EQ(bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(0, 0))].shape, (std::vector<std::int32_t>{864, 384}));
    EXPECT_EQ(bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(1, 0))].shape, (std::vector<std::int32_t>{864, 288}));
    EXPECT_EQ(bank.tensors[static_cast<std::size_t>(fmt::roleRecurrent(1, 1))].shape, (std::vector<std::int32_t>{864, 288}));
    std::size_t parameters = 0;
    for (const km::Tensor& t : written.tensors) {
        int role = -1;
        for (int r = 0; r < fmt::kRoleCount; ++r)
            if (fmt::roleName(r) == t.name)
                role = r;
        // A written name that is not in the role table leaves role at -1, so the test must stop
        // here before role is used as an index.
        ASSERT_GE(role, 0);
        EXPECT_EQ(bank.tensors[static_cast<std::size_t>(role)].data, t.data) << t.name;
        parameters += t.data.size();
    }
    EXPECT_EQ(parameters, 1621508u);
    // The names are blanked in the stored text; the keys are still found.
    EXPECT_EQ(bank.text().find("conv0.weight"), std::string_view::npos);
    EXPECT_EQ(findIntKey(bank.text(), fmt::kKeyProjectionWidth, 0), 384);
    // The stored text ends with an extra zero byte. The threshold test below adds the same byte to
    // the text it builds by hand.
    EXPECT_EQ(bank.headerText.back(), '\0');
}

TEST(ModelBankRead, TheExpectedRolesFollowStreaming)
{
    // Streaming: roles 0-5, 16-21, 26-29 and 82-91. Otherwise the reverse directions
    // 22-25 and 30-33 join them and the heads take 2H inputs.
    for (const bool streaming : {true, false}) {
        km::Model1Config c = smallConfig();
        // Set before the model is built, so that the writer's tensors and keys agree with the
        // mode. Changing just the key afterwards leaves the lookahead list in place and gives
        // 7345, as a Configuration case shows.
        c.streaming = streaming;
        const km::Model1 m = km::model1(c, 3);
        // Streaming has 6 stage, 2 projection, 8 recurrent and 10 head tensors, 26 in all. The
        // reverse directions add 4 for each of the two layers, which makes 34.
        EXPECT_EQ(m.tensors.size(), streaming ? 26u : 34u);
        const Bytes blob = km::bytes(m);
        ModelBank bank;
        readModelBlob(bank, blob.data(), blob.size());
        std::vector<int> filled;
        for (int r = 0; r < fmt::kRoleCount; ++r)
            if (!bank.tensors[static_cast<std::size_t>(r)].empty())
                filled.push_back(r);
        std::vector<int> want;
        const auto span = [&want](int from, int to) {
            for (int r = from; r <= to; ++r)
                want.push_back(r);
        };
        span(0, 5);
        if (streaming) {
            span(16, 21);
            span(26, 29);
        } else {
            // With the reverse roles present, 16 to 33 has no gaps, so one span covers the
            // projection and both layers.
            span(16, 33);
        }
        span(82, 91);
        EXPECT_EQ(filled, want) << "streaming " << streaming;
        // The head's input is the recurrent width of 5, or 2 x 5 = 10 when the two directions are
        // joined.
        EXPECT_EQ(bank.tensors[82].shape, (std::vector<std::int32_t>{6, streaming ? 5 : 10}));
    }
}

// One way to spoil a valid model and the code it must give. Either function may be null, which
// skips that step; code 0 marks a change that the reader must accept.
struct Damage {
    const char* what;
    std::function<void(km::Model1&)> edit;   // on the description
    std::function<void(Bytes&)> bytes;        // then on the bytes
    int code;
};

class DamagedModelOne : public ::testing::TestWithParam<Damage> {};

// The description is edited before it is written out, so the header length still fits the edited
// text. Byte edits come afterwards and can therefore break the layout itself, such as the length
// field or the size of the tensor data.
TEST_P(DamagedModelOne, GivesItsCode)
{
    const Damage& d = GetParam();
    km::Model1 m = km::model1(smallConfig(), 11);
    if (d.edit)
        d.edit(m);
    Bytes b = km::bytes(m);
    if (d.bytes)
        d.bytes(b);
    EXPECT_EQ(readCode(b), d.code) << d.what;
}

// Overwrites the little-endian length in bytes 4 to 7, after the magic. The text itself is neither
// moved nor resized, which lets the Head cases declare a length that does not match.
void setHeaderLength(Bytes& b, std::uint32_t l)
{
    km::putU32(b, 4, l);
}

std::uint32_t headerLength(const Bytes& b)
{
    // The top byte is widened to unsigned before its shift: as an int, a value of 128 or more
    // would be shifted into the sign bit.
    return b[4] | (b[5] << 8) | (b[6] << 16) | (std::uint32_t(b[7]) << 24);
}

// Returns a copy of the header text. Position i in it is byte 8 + i of the blob, the offset the
// edits below rely on.
std::string textOf(const Bytes& b)
{
    return std::string(b.begin() + 8, b.begin() + 8 + headerLength(b));
}

// Appends to the header text (and its length), before the tensor data.
void appendToText(Bytes& b, const std::string& more)
{
    // The old length gives the insertion point, so it is read before the bytes go in and the field
    // is updated last.
    const std::uint32_t l = headerLength(b);
    b.insert(b.begin() + 8 + l, more.begin(), more.end());
    setHeaderLength(b, l + static_cast<std::uint32_t>(more.size()));
}

// The listed tensor data starts after the header text.
void putFirstFloat(Bytes& b, float v)
{
    km::putF32(b, 8 + headerLength(b), v);
}

// These cases follow the order of the head checks: magic (7316), a complete length field (7317), a
// length from 2 to 16 MiB (7318), then text that fits in the blob (7319). A length of size - 7 is
// one more than the size - 8 bytes that follow the head. The length 2^32 - 1 matters because
// adding 8 to it in 32 bits would wrap to 7 and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Head, DamagedModelOne,
    ::testing::Values(
        Damage{"3 bytes", nullptr, [](Bytes& b) { b.resize(3); }, 7316},
        Damage{"another magic", nullptr, [](Bytes& b) { b[0] ^= 1; }, 7316},
        Damage{"magic only", nullptr, [](Bytes& b) { b.resize(4); }, 7317},
        Damage{"7 bytes", nullptr, [](Bytes& b) { b.resize(7); }, 7317},
        Damage{"header length 0", nullptr, [](Bytes& b) { setHeaderLength(b, 0); }, 7318},
        Damage{"header length 1", nullptr, [](Bytes& b) { setHeaderLength(b, 1); }, 7318},
        Damage{"header length 16 MiB + 1", nullptr, [](Bytes& b) { setHeaderLength(b, 16777217); }, 7318},
        Damage{"header length 2^32 - 1", nullptr, [](Bytes& b) { setHeaderLength(b, 0xffffffffu); }, 7318},
        Damage{"header length 16 MiB, blob far shorter", nullptr, [](Bytes& b) { setHeaderLength(b, 16777216); }, 7319},
        Damage{"header one byte past the blob", nullptr,
               [](Bytes& b) { setHeaderLength(b, static_cast<std::uint32_t>(b.size() - 7)); }, 7319},
        Damage{"blob cut inside the header", nullptr, [](Bytes& b) { b.resize(20); }, 7319}));

// The damage is done to the last entry, so that no later entry can supply the missing quote, key
// or bracket. The scan for openers runs to the end of the text: an opener appended after the list
// counts as a broken entry, while other trailing text is ignored.
INSTANTIATE_TEST_SUITE_P(
    TensorList, DamagedModelOne,
    ::testing::Values(
        Damage{"no quote after the last opener", nullptr,
               [](Bytes& b) {
                   const std::string text = textOf(b);
                   const std::size_t last = text.rfind(std::string(fmt::kTensorOpener)) + fmt::kTensorOpener.size();
                   // Replaces the quotes from the last opener to the end of the text, since one
                   // left over could pass for the start of the name.
                   for (std::size_t i = last; i < text.size(); ++i)
                       if (b[8 + i] == '"')
                           b[8 + i] = '\'';
               },
               7320},
        Damage{"no shape key after the last name", nullptr,
               [](Bytes& b) { b[8 + textOf(b).rfind(std::string(fmt::kShapeKey)) + 1] = 'D'; }, 7320},
        Damage{"no opening bracket after the last shape key", nullptr,
               [](Bytes& b) { b[8 + textOf(b).rfind('[')] = '('; }, 7320},
        Damage{"no closing bracket after the last shape", nullptr,
               [](Bytes& b) {
                   const std::string text = textOf(b);
                   const std::size_t last = text.rfind(']');
                   b[8 + last] = ')';
                   // The last bracket closes the tensor list and the one before it closes the last
                   // shape. Both must go, or the list's bracket would end the shape.
                   b[8 + text.rfind(']', last - 1)] = ')';
               },
               7320},
        Damage{"an opener as the text's last bytes", nullptr,
               [](Bytes& b) { appendToText(b, std::string(fmt::kTensorOpener)); }, 7320},
        Damage{"an opener and a space as the text's last bytes", nullptr,
               [](Bytes& b) { appendToText(b, std::string(fmt::kTensorOpener) + " "); }, 7320},
        Damage{"text after the list without an opener", nullptr,
               [](Bytes& b) { appendToText(b, " {\"other\": 1}"); }, 0}));

// A value that is not a number reads as 0, so it fails the same check as a literal 0 instead of
// falling back to a default. Final bins of 4097 give 7342 and not 7347, so ranges are checked
// before the halving 84, 42, 21, 11 is compared. The stage widths 1e300 and NaN need their range
// check while still doubles, because converting them to an integer first would be undefined
// behaviour.
INSTANTIATE_TEST_SUITE_P(
    Configuration, DamagedModelOne,
    ::testing::Values(
        Damage{"7 input channels", [](km::Model1& m) { m.set("input_channels", "7"); }, nullptr, 7341},
        Damage{"9 input channels", [](km::Model1& m) { m.set("input_channels", "9"); }, nullptr, 7341},
        Damage{"input channels not a number", [](km::Model1& m) { m.set("input_channels", "\"eight\""); }, nullptr, 7341},
        Damage{"0 input bins", [](km::Model1& m) { m.set("input_bins", "0"); }, nullptr, 7342},
        Damage{"4097 input bins", [](km::Model1& m) { m.set("input_bins", "4097"); }, nullptr, 7342},
        Damage{"input bins not a number", [](km::Model1& m) { m.set("input_bins", "x"); }, nullptr, 7342},
        Damage{"projection 16385", [](km::Model1& m) { m.set("projection_width", "16385"); }, nullptr, 7342},
        Damage{"recurrent width 0", [](km::Model1& m) { m.set("recurrent_width", "0"); }, nullptr, 7342},
        Damage{"9 recurrent layers", [](km::Model1& m) { m.set("recurrent_layers", "9"); }, nullptr, 7342},
        Damage{"0 recurrent layers", [](km::Model1& m) { m.set("recurrent_layers", "0"); }, nullptr, 7342},
        Damage{"final bins 4097", [](km::Model1& m) { m.set("final_bins", "4097"); }, nullptr, 7342},
        Damage{"9 stages", [](km::Model1& m) { m.set("conv_channels", "[4, 4, 4, 4, 4, 4, 4, 4, 4]"); }, nullptr, 7342},
        Damage{"a stage of 4097 channels", [](km::Model1& m) { m.set("conv_channels", "[4, 4097, 4]"); }, nullptr, 7343},
        Damage{"a stage of 0 channels", [](km::Model1& m) { m.set("conv_channels", "[4, 0, 4]"); }, nullptr, 7343},
        Damage{"a stage of 1e300 channels", [](km::Model1& m) { m.set("conv_channels", "[4, 1e300, 4]"); }, nullptr, 7343},
        Damage{"a stage of NaN channels", [](km::Model1& m) { m.set("conv_channels", "[4, nan, 4]"); }, nullptr, 7343},
        Damage{"7 feature offsets", [](km::Model1& m) { m.set("feature_offsets", "[0, 0, 0, 0, 0, 0, 0]"); }, nullptr, 7344},
        Damage{"9 feature scales", [](km::Model1& m) { m.set("feature_scales", "[1, 1, 1, 1, 1, 1, 1, 1, 1]"); }, nullptr, 7344},
        Damage{"2 lookaheads for 3 stages", [](km::Model1& m) { m.set("conv_lookahead", "[0, 0]"); }, nullptr, 7345},
        Damage{"lookaheads while not streaming",
               [](km::Model1& m) { m.set("streaming", "false"); }, nullptr, 7345},
        Damage{"a lookahead of 2", [](km::Model1& m) { m.set("conv_lookahead", "[0, 2, 0]"); }, nullptr, 7346},
        Damage{"a lookahead of -1", [](km::Model1& m) { m.set("conv_lookahead", "[0, -1, 0]"); }, nullptr, 7346},
        Damage{"final bins 10", [](km::Model1& m) { m.set("final_bins", "10"); }, nullptr, 7347},
        Damage{"final bins 12", [](km::Model1& m) { m.set("final_bins", "12"); }, nullptr, 7347}));

// Stages count from 0, so a stage 3 tensor belongs to a fourth stage: its name is known but not
// expected, which gives 7349 like an unknown name. A shapeText changes the written shape and
// leaves the data alone. The data size must match exactly, hence 7321 for one float more, one less
// or a single missing byte. Weights are tested for being finite, not for their magnitude, so the
// largest float passes, and the case on the last weight shows that the test reaches the end.
INSTANTIATE_TEST_SUITE_P(
    Roles, DamagedModelOne,
    ::testing::Values(
        Damage{"a stage 3 tensor with three stages",
               [](km::Model1& m) { m.tensors.push_back(km::Tensor{name(6), {4, 4, 3, 3}, std::vector<float>(144), ""}); },
               nullptr, 7349},
        Damage{"a reverse tensor while streaming",
               [](km::Model1& m) { m.tensors.push_back(km::Tensor{name(fmt::roleRecurrent(0, 2, true)), {15}, std::vector<float>(15), ""}); },
               nullptr, 7349},
        Damage{"a name of another case", [](km::Model1& m) { m.tensors[0].name = "Conv0.weight"; }, nullptr, 7349},
        Damage{"a name one letter longer", [](km::Model1& m) { m.tensors[0].name += "s"; }, nullptr, 7349},
        Damage{"a tensor listed twice", [](km::Model1& m) { m.tensors.push_back(m.tensors[1]); }, nullptr, 7348},
        Damage{"a rank too many", [](km::Model1& m) { m.tensors[1].shapeText = "4, 1"; }, nullptr, 7350},
        Damage{"a dimension one off", [](km::Model1& m) { m.tensors[0].shapeText = "4, 8, 3, 4"; }, nullptr, 7350},
        Damage{"a semicolon in a shape", [](km::Model1& m) { m.tensors[0].shapeText = "4; 8, 3, 3"; }, nullptr, 7350},
        Damage{"a tensor missing", [](km::Model1& m) { m.tensors.erase(m.tensors.begin() + 3); }, nullptr, 7352},
        Damage{"one float too many", nullptr, [](Bytes& b) { km::appendF32(b, 1.0f); }, 7321},
        Damage{"one float too few", nullptr, [](Bytes& b) { b.resize(b.size() - 4); }, 7321},
        Damage{"one byte too few", nullptr, [](Bytes& b) { b.resize(b.size() - 1); }, 7321},
        Damage{"a NaN weight", nullptr, [](Bytes& b) { putFirstFloat(b, std::numeric_limits<float>::quiet_NaN()); }, 7353},
        Damage{"an infinite weight", nullptr, [](Bytes& b) { putFirstFloat(b, -std::numeric_limits<float>::infinity()); }, 7353},
        Damage{"an infinite last weight", nullptr,
               [](Bytes& b) { km::putF32(b, b.size() - 4, std::numeric_limits<float>::infinity()); }, 7353},
        Damage{"the largest finite weight", nullptr,
               [](Bytes& b) { putFirstFloat(b, std::numeric_limits<float>::max()); }, 0}));

TEST(ModelBankRead, ABlobCutAtAnyOffsetIsRefused)
{
    km::Model1Config c = smallConfig();
    // One stage and one layer keep the blob small, because the loop below copies and reads a
    // prefix for each of its lengths.
    c.convChannels = {2};
    c.lookahead = {0};
    c.recurrentLayers = 1;
    const Bytes b = km::bytes(km::model1(c, 4));
    ASSERT_EQ(readCode(b), 0);
    for (std::size_t n = 0; n < b.size(); ++n) {
        const Bytes cut(b.begin(), b.begin() + static_cast<long>(n));
        const int code = readCode(cut);
        // As n grows, the code moves from 7315 through 7316 and 7317 to 7319, and to 7321 once the
        // header text is whole. 7318 cannot occur, as a length field that is present is intact,
        // nor can 7320, as the text is not searched until it is complete.
        ASSERT_NE(code, 0) << n;
        // (An empty buffer has no data pointer: E7315.)
        ASSERT_TRUE(code == 7315 || code == 7316 || code == 7317 || code == 7319 || code == 7321) << n << ": " << code;
    }
}

TEST(ModelBankRead, ElementCountsAreComputedIn64Bits)
{
    // [16384, 4096 x 2048] is 2^37 elements: in 32 bits it would wrap to 0 and pass. The
    // projection is listed first, so the count fails before anything else is sized.
    km::Model1 m;
    // These sizes sit on the accepted limits, and 4096 bins halved by one stage give the 2048
    // final bins, so the configuration passes and the tensor list is reached. There is no
    // conv_lookahead key, which a streaming model may leave out.
    m.set("input_bins", "4096");
    m.set("projection_width", "16384");
    m.set("recurrent_width", "8");
    m.set("recurrent_layers", "1");
    m.set("final_bins", "2048");
    m.set("streaming", "true");
    m.set("conv_channels", "[4096]");
    m.set("feature_offsets", "[0, 0, 0, 0, 0, 0, 0, 0]");
    m.set("feature_scales", "[1, 1, 1, 1, 1, 1, 1, 1]");
    // The shape is declared without any data: 16384 x 8388608 is 2^14 x 2^23. The expected 7351
    // also shows that the count is checked before missing tensors (7352) and the data size (7321).
    m.tensors.push_back(km::Tensor{name(fmt::kRoleProjectionWeight), {16384, 8388608}, {}, ""});
    EXPECT_EQ(readCode(km::bytes(m)), 7351);
}

TEST(ModelBankRead, AHeaderWithoutKeysFailsOnlyOnTheFeatureLists)
{
    km::Model1 m;
    // Absent integer keys take defaults that pass their checks. The feature lists have no such
    // default: an absent list has 0 entries where 8 are needed.
    EXPECT_EQ(readCode(km::bytes(m)), 7344);
    // The shortest header, "{}", likewise.
    Bytes b;
    km::appendU32(b, fmt::kModel1Magic);
    // 2 is the smallest header length accepted; 1 gives 7318.
    km::appendU32(b, 2);
    b.push_back('{');
    b.push_back('}');
    EXPECT_EQ(readCode(b), 7344);
}

TEST(ModelBankRead, NoTensorIsCopiedBeforeTheDataSizeIsChecked)
{
    km::Model1 m = km::model1(smallConfig(), 5);
    Bytes b = km::bytes(m);
    b.resize(b.size() - 4);
    ModelBank bank;
    EXPECT_EQ(km::thrownCode([&] { readModelBlob(bank, b.data(), b.size()); }), 7321);
    // The header of this blob is valid, so the reader gets as far as the size check, and the slots
    // must still be empty when it throws.
    for (const TensorSlot& slot : bank.tensors)
        EXPECT_TRUE(slot.empty());
}

TEST(ModelBankRead, AFailedBuildLeavesTheBankAsItWas)
{
    const Bytes good = km::bytes(km::model1(smallConfig(), 5));
    ModelBank bank;
    // Unlike readModelBlob, which can leave a partly filled bank when it throws, buildModelBank
    // must change the bank only on success. The bank is filled first so that there is something to
    // lose.
    buildModelBank(bank, good.data(), good.size());
    const std::vector<float> before = bank.tensors[0].data;
    km::Model1 bad = km::model1(smallConfig(), 6);
    // 84 bins through three stages need 11, so this model fails in the configuration checks, after
    // its header has been read.
    bad.set("final_bins", "10");
    const Bytes badBytes = km::bytes(bad);
    EXPECT_EQ(km::thrownCode([&] { buildModelBank(bank, badBytes.data(), badBytes.size()); }), 7347);
    EXPECT_EQ(bank.tensors[0].data, before);
    EXPECT_EQ(bank.finalBins, 11);
    // A null pointer is refused with 7315 even though the size is not 0.
    EXPECT_EQ(km::thrownCode([&] { buildModelBank(bank, nullptr, 100); }), 7315);
}

TEST(ModelBankKeys, StreamingReadsTheFirstFourLetters)
{
    struct Case {
        const char* value;
        bool streaming;
    };
    // Leading blanks are skipped and then four letters are compared, case-sensitively. So trueX
    // counts as true, while a quoted value, True and 1 do not.
    for (const Case c : {Case{"true", true}, Case{"trueX", true}, Case{" \t true", true}, Case{"\"true\"", false},
                         Case{"false", false}, Case{"True", false}, Case{"1", false}}) {
        km::Model1 m = km::model1(smallConfig(), 2);
        m.set("streaming", c.value);
        // The model is written with three lookaheads, and a value that reads as not streaming
        // would be refused for them with 7345.
        m.erase("conv_lookahead");
        const Bytes b = km::bytes(m);
        ModelBank bank;
        // Not streaming gives reverse roles the list lacks; only the switch matters here.
        km::thrownCode([&] { readModelBlob(bank, b.data(), b.size()); });
        // This relies on readModelBlob leaving the keys it has already read in the bank when it
        // throws.
        EXPECT_EQ(bank.streaming, c.streaming) << c.value;
    }
    // At the very end of the text, with fewer than four letters left.
    const std::string text = "{\"streaming\": tru";
    ModelBank bank;
    Bytes b;
    km::appendU32(b, fmt::kModel1Magic);
    km::appendU32(b, static_cast<std::uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    km::thrownCode([&] { readModelBlob(bank, b.data(), b.size()); });
    EXPECT_FALSE(bank.streaming);
}

TEST(ModelBankKeys, ShapesWithSpacesOrCommasReadAlike)
{
    km::Model1 m = km::model1(smallConfig(), 2);
    // Spaces alone separate numbers as well as commas do, and blanks around a comma are ignored. A
    // semicolon is no separator: the Roles cases expect 7350 for it.
    m.tensors[0].shapeText = "4 8 3 3";
    m.tensors[2].shapeText = "6 ,4,3 ,  3";
    EXPECT_EQ(readCode(km::bytes(m)), 0);
}

TEST(ModelBankKeys, IntegerKeys)
{
    const std::string_view text =
        R"({"a": 12, "b": "x", "c":-7, "d": 4294967297, "a": 99, "e":  +5x, "f"  : 3})";
    EXPECT_EQ(findIntKey(text, "a", -1), 12);  // the first occurrence wins
    // A key that is present without a number gives 0, not the fallback. That is why input_bins set
    // to x is refused with 7342 instead of quietly becoming the default.
    EXPECT_EQ(findIntKey(text, "b", -1), 0);   // present, no number
    EXPECT_EQ(findIntKey(text, "c", -1), -7);
    // 4294967297 is 2^32 + 1, so its low 32 bits hold 1.
    EXPECT_EQ(findIntKey(text, "d", -1), 1);  // truncated to 32 bits
    EXPECT_EQ(findIntKey(text, "e", -1), 5);
    EXPECT_EQ(findIntKey(text, "f", -1), -1);  // no colon right after the quote
    EXPECT_EQ(findIntKey(text, "g", -1), -1);
    // A key at the very end of a view without its colon, and one cut after the colon.
    EXPECT_EQ(findIntKey(R"({"a")", "a", -1), -1);
    // With the colon there, the key counts as found, so the result is 0 and not the fallback,
    // though no digit follows.
    EXPECT_EQ(findIntKey(R"({"a":)", "a", -1), 0);
}

TEST(ModelBankKeys, NumberLists)
{
    // The hex escape in the value of c ends at the bracket, which is not a hex digit, so the text
    // holds one control byte and then [1]. Unlike the newline, tab and space before the list of b,
    // that byte is not skipped.
    const std::string_view text = "{\"a\": [1, 2.5,3 ,-4e1], \"b\":\n\t [ 7 ], \"c\": \x01[1], \"d\": 5, \"e\": [1, 2";
    EXPECT_EQ(findNumberList(text, "a"), (std::vector<double>{1, 2.5, 3, -40}));
    EXPECT_EQ(findNumberList(text, "b"), (std::vector<double>{7}));
    EXPECT_TRUE(findNumberList(text, "c").empty());  // another control character first
    EXPECT_TRUE(findNumberList(text, "d").empty());  // no bracket
    // Without its closing bracket the whole list is dropped, even though 1 and 2 could be read.
    EXPECT_TRUE(findNumberList(text, "e").empty());  // no closing bracket
    EXPECT_TRUE(findNumberList(text, "z").empty());
    // Reading stops at the first entry that is not a number and keeps what came before, so the 2
    // is lost too. Callers notice this through the list's length.
    EXPECT_EQ(findNumberList("{\"a\": [1, x, 2]}", "a"), (std::vector<double>{1}));
    EXPECT_TRUE(findNumberList("{\"a\": []}", "a").empty());
}

TEST(ModelBankKeys, ThresholdsAreLookedUpInTheirSectionOnly)
{
    // The search section runs from the thresholds key to the tensors key. kick and ride lie on
    // either side of it, so a search of the whole text would wrongly return 0.1 and 0.2.
    const std::string text = R"({"kick": 0.1, "thresholds": {"snare": 0.4, "hh": "x", "toms":0.91}, )"
                             R"("tensors": [], "ride": 0.2})";
    ModelBank bank;
    bank.headerText.assign(text.begin(), text.end());
    bank.headerText.push_back('\0');
    EXPECT_DOUBLE_EQ(lookupThreshold(bank, "snare", 0.65), 0.4);
    EXPECT_DOUBLE_EQ(lookupThreshold(bank, "toms", 0.7), 0.91);
    // As with integer keys, a threshold that is present but not a number gives 0, not the
    // fallback.
    EXPECT_DOUBLE_EQ(lookupThreshold(bank, "hh", 0.65), 0.0);    // not a number
    EXPECT_DOUBLE_EQ(lookupThreshold(bank, "kick", 0.7), 0.7);   // before the section
    EXPECT_DOUBLE_EQ(lookupThreshold(bank, "ride", 0.7), 0.7);   // after the tensors key
    EXPECT_DOUBLE_EQ(lookupThreshold(bank, "crash", 0.7), 0.7);  // absent
    // A bank that has read nothing has no header text, and the lookup must still return the
    // fallback.
    ModelBank none;
    EXPECT_DOUBLE_EQ(lookupThreshold(none, "kick", 0.7), 0.7);
    // The writer's own thresholds come back from a read model.
    const Bytes b = km::bytes(km::model1(smallConfig(), 1));
    ModelBank read;
    readModelBlob(read, b.data(), b.size());
    // The fallback is 0.0 here, so 0.65 and 0.7 can come only from the text that was read.
    EXPECT_DOUBLE_EQ(lookupThreshold(read, "hh", 0.0), 0.65);
    EXPECT_DOUBLE_EQ(lookupThreshold(read, "crash", 0.0), 0.7);
}

}  // namespace
