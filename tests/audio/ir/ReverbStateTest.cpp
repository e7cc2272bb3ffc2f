/*
 * Checks how impulse responses get from a WAV file into a lane's reverb. The first tests take the
 * stages one by one: reading, resampling, staging, selecting, shaping and energy scaling. The
 * IrSlotsTest cases then join them over a temporary Media/IR Files folder, where a ReverbSlots
 * holds the library and the lanes while the test owns the reverbs it points to. File and lane
 * errors come back as message strings, an empty string meaning success, and a refused load must
 * leave the lane as it was. The irChanges counter of a reverb is how the tests see whether a new
 * impulse was really handed over.
 */
#include "audio/ir/ReverbState.h"
#include "audio/chain/ConvolutionReverb.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>

#include "../sources/WavWriter.h"
#include "support/TestEnv.h"

namespace kv6::reverb {
namespace {

using kv6::test::makeWav;
using kv6::test::WavSpec;

// Channel 0 falls from 0.5 and the others rise from -0.25 towards zero, so the sign alone tells
// which channel a sample came from. With zero frames the result is empty, which the empty-file
// case relies on.
std::vector<double> interleavedRamp(int frames, int channels)
{
    std::vector<double> v;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back((c == 0 ? 0.5 : -0.25) * (1.0 - static_cast<double>(i) / frames));
    return v;
}

// Returns the path so that a table of cases can write its file and name it in one expression. The
// ramp takes its channel count from the spec, so header and samples agree.
std::string writeIr(const std::string& dir, const std::string& name, const WavSpec& spec, int frames)
{
    const auto path = dir + "/" + name;
    kv6::test::writeFile(path, makeWav(spec, interleavedRamp(frames, spec.channels)));
    return path;
}

TEST(ReadIrWav, AcceptedFormats)
{
    const auto dir = kv6::test::makeTempDir();
    // A spec reads format tag, channels, sample rate, bits. The tolerance follows the sample
    // format: one 16-bit step is 1/32768, so 1/16000 allows about two steps, while the 32-bit rows
    // are held to 1e-7.
    const struct {
        WavSpec spec;
        double tolerance;
    } cases[] = {
        {{1, 1, 44100, 16}, 1.0 / 16000}, {{1, 2, 48000, 16}, 1.0 / 16000}, {{1, 1, 44100, 24}, 1e-6},
        {{1, 2, 44100, 24}, 1e-6},         {{1, 2, 44100, 32}, 1e-7},        {{3, 1, 96000, 32}, 1e-7},
        {{3, 2, 44100, 32}, 1e-7},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = writeIr(dir, "ir" + std::to_string(n++) + ".wav", c.spec, 500);
        const auto r = readIrWav(path);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.wav.channels, c.spec.channels);
        EXPECT_EQ(r.wav.sampleRate, static_cast<int>(c.spec.sampleRate));
        // The size has to be asserted, not just expected, because sample 100 is read below.
        ASSERT_EQ(r.wav.left.size(), 500u);
        // A mono file leaves the right side empty; repeating the left one is done later, by
        // resampleIrPair.
        EXPECT_EQ(r.wav.right.size(), c.spec.channels == 2 ? 500u : 0u);
        // Frame 100 of 500 has the ramp factor 1 - 100/500 = 0.8, so left is 0.4 and right is
        // -0.2.
        EXPECT_NEAR(r.wav.left[100], 0.5 * 0.8, c.tolerance);
        if (c.spec.channels == 2) {
            EXPECT_NEAR(r.wav.right[100], -0.25 * 0.8, c.tolerance);
        }
    }
}

TEST(ReadIrWav, Refusals)
{
    const auto dir = kv6::test::makeTempDir();
    kv6::test::writeFile(dir + "/text.wav", "hello, not a RIFF file");
    // One mono 16-bit sample is two bytes behind an eight-byte chunk header, which gives the ten
    // bytes cut off below.
    auto noData = makeWav({1, 1, 44100, 16}, {0.1});
    noData.resize(noData.size() - 10);  // drops the data chunk header and body
    kv6::test::writeFile(dir + "/nodata.wav", noData);
    // Messages are compared in full, so a change of wording in readIrWav shows up here. Those
    // about the file as a whole end with its path; those about its format do not.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {writeIr(dir, "three.wav", {1, 3, 44100, 16}, 10), "IR files must be mono or stereo (found 3 channels)"},
        {writeIr(dir, "double.wav", {3, 1, 44100, 64}, 10), "float WAV must be 32-bit"},
        {writeIr(dir, "adpcm.wav", {2, 1, 44100, 16}, 10), "unsupported WAV format tag 2"},
        {writeIr(dir, "eight.wav", {1, 1, 44100, 8}, 10), "unsupported PCM bit depth 8"},
        {writeIr(dir, "empty.wav", {1, 1, 44100, 16}, 0), "IR file has no samples: " + dir + "/empty.wav"},
        {dir + "/text.wav", "not a WAV file: " + dir + "/text.wav"},
        {dir + "/missing.wav", "cannot open IR file: " + dir + "/missing.wav"},
        {dir + "/nodata.wav", "WAV has no data chunk: " + dir + "/nodata.wav"},
    };
    for (const auto& c : cases) {
        const auto r = readIrWav(c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(ResampleIrPair, MonoRepeatsLeftAndRatesConvert)
{
    std::vector<float> left(441, 0.5f), right(200, -0.5f);
    // The same object receives both results, so the second call has to replace the 480 samples of
    // the first, not add to them.
    ResampledIr out;
    resampleIrPair(out, left.data(), left.size(), nullptr, 0, 44100, 48000);
    // 441 samples at 44.1 kHz last 10 ms, which is 480 samples at 48 kHz. A null right channel of
    // length 0 yields a copy of the left one.
    EXPECT_EQ(out.left.size(), 480u);
    EXPECT_EQ(out.right, out.left);
    resampleIrPair(out, left.data(), left.size(), right.data(), right.size(), 44100, 44100);
    // Equal rates give the samples back bit for bit, and the channels keep their different lengths
    // of 441 and 200. Evening them out is left to staging.
    EXPECT_EQ(out.left, left);
    EXPECT_EQ(out.right, right);
}

class LaneIrTest : public ::testing::Test {
protected:
    // The failure counter outlives a single test. Setting it to zero here, which also happens
    // after a failed ASSERT, keeps an unused failure from hitting the next test.
    void TearDown() override { core::commitFailureInjection().store(0); }
    // The right channel carries the negated value, so swapped channels would be noticed. The two
    // lengths are independent, to allow uneven pairs.
    static std::shared_ptr<const ResampledIr> ir(std::size_t l, std::size_t r, float v = 0.5f)
    {
        auto p = std::make_shared<ResampledIr>();
        p->left.assign(l, v);
        p->right.assign(r, -v);
        return p;
    }
};

// An instance whose staging takes `samples` per channel at 48 kHz.
std::unique_ptr<render::ConvolutionReverb> instance(std::int32_t samples)
{
    auto r = std::make_unique<render::ConvolutionReverb>();
    // The capacity is passed in seconds: 1000 samples become 1000 / 48000.0 s. The divisor must be
    // a double, or the integer division would give 0.
    r->prepareLaneConvolver(48000.0, samples / 48000.0, 0);
    return r;
}

TEST_F(LaneIrTest, StagingPadsCapsAndCountsFailures)
{
    auto r = instance(1000);
    LaneIrInputs& in = r->irInputs;
    ASSERT_TRUE(stageLaneIr(*r, ir(300, 200)));
    // The common length is that of the longer channel, while leftLength and rightLength keep what
    // each one really brought.
    EXPECT_EQ(in.length, 300);
    EXPECT_EQ(in.leftLength, 300);
    EXPECT_EQ(in.rightLength, 200);
    EXPECT_EQ(in.right.data()[199], -0.5f);
    EXPECT_EQ(in.right.data()[200], 0.0f);  // the shorter channel is zero-padded
    EXPECT_EQ(in.irChanges.load(), 1u);

    ASSERT_TRUE(stageLaneIr(*r, ir(5000, 5000)));
    EXPECT_EQ(in.length, 1000);  // capped by the staging size

    // One failure is armed. The first staging uses it up and leaves a length of 0 with the failure
    // recorded; the second succeeds without anything being reset by hand.
    core::commitFailureInjection().store(1);
    auto f = instance(1000);
    LaneIrInputs& fresh = f->irInputs;
    EXPECT_FALSE(stageLaneIr(*f, ir(100, 100)));
    EXPECT_EQ(fresh.length, 0);
    EXPECT_EQ(fresh.failed, 1);
    EXPECT_EQ(fresh.failureNotice, 1);
    EXPECT_EQ(fresh.failureCount.load(), 1);
    ASSERT_TRUE(stageLaneIr(*f, ir(100, 100)));
    // This flag describes the latest attempt, so a staging that works clears it.
    EXPECT_EQ(fresh.failed, 0);
    EXPECT_EQ(fresh.length, 100);
}

TEST_F(LaneIrTest, SelectIsANoOpWhenUnchangedUnlessForced)
{
    auto r = instance(1000);
    LaneIrInputs& in = r->irInputs;
    // The two entries differ in length, so in.length shows which one was staged.
    in.irList = {ir(10, 10, 0.1f), ir(20, 20, 0.2f)};
    in.selection = 1;
    selectLaneIr(*r, false);
    EXPECT_EQ(in.length, 20);
    EXPECT_EQ(in.irChanges.load(), 1u);
    // Repeating the call with the same selection must not count as a change, whereas the forced
    // call after it stages the same entry again and raises the counter to 2.
    selectLaneIr(*r, false);
    EXPECT_EQ(in.irChanges.load(), 1u);
    selectLaneIr(*r, true);
    EXPECT_EQ(in.irChanges.load(), 2u);

    in.selection = 5;  // outside the list: none
    selectLaneIr(*r, false);
    EXPECT_EQ(in.length, 0);
    EXPECT_EQ(in.staged, nullptr);

    // Position 0 is valid, but a disabled IR wins over both the selection and the force flag. The
    // out-of-range call and this one together raise the counter by just one, from 2 to 3.
    in.irEnabled = 0;
    in.selection = 0;
    selectLaneIr(*r, true);
    EXPECT_EQ(in.length, 0);
    EXPECT_EQ(in.irChanges.load(), 3u);
}

TEST(PlanIrShape, KeepsAtLeastAQuarterSecondAndFadesOnlyWhenShortened)
{
    // The first row works from 44100 samples, not from the longer 50000: half of them is 22050,
    // above the quarter-second floor of 11025. A fraction over 1 counts as 1. The last row turns
    // 0.999 into 99 percent, and 48000 x 99 / 100 is 47520.
    const struct {
        std::int32_t left, right;
        float fraction;
        double rate;
        std::int32_t usable, percent;
        bool shortened, fade;
    } cases[] = {
        {44100, 50000, 0.5f, 44100, 22050, 50, true, true},
        {44100, 44100, 0.1f, 44100, 11025, 25, true, true},    // 10 % keeps 0.1 s: raised to 25 %
        {44100, 44100, 0.0f, 44100, 11025, 25, true, true},
        {5000, 5000, 0.3f, 44100, 5000, 100, false, false},    // shorter than 0.25 s: kept whole
        {44100, 44100, 1.0f, 44100, 44100, 100, false, false},
        {44100, 44100, 1.7f, 44100, 44100, 100, false, false},
        {300, 300, 0.5f, 100, 150, 50, true, false},            // shortened, but 256 samples or less
        {48000, 48000, 0.999f, 48000, 47520, 99, true, true},  // whole percent, truncated
    };
    for (const auto& c : cases) {
        const auto s = planIrShape(c.left, c.right, c.fraction, c.rate);
        EXPECT_EQ(s.usableLength, c.usable) << c.left << " " << c.fraction;
        EXPECT_EQ(s.percent, c.percent) << c.left << " " << c.fraction;
        EXPECT_EQ(s.shortened, c.shortened) << c.left << " " << c.fraction;
        EXPECT_EQ(s.fadeTail, c.fade) << c.left << " " << c.fraction;
    }
}

TEST(ShapeIrChannel, GainAndLinearFade)
{
    std::vector<float> in(1000, 1.0f), out(1000);
    // A default IrShape has no fade, as the last call of this test shows, so the flag has to be
    // set for the tail to be ramped down.
    IrShape fade;
    fade.fadeTail = true;
    // The fade covers the last 256 samples: sample i is scaled by (1000 - i) / 256 on top of the
    // gain, so index 744 is the first one inside it and still at full gain.
    shapeIrChannel(out.data(), in.data(), 1000, 0.5f, fade);
    EXPECT_EQ(out[743], 0.5f);
    EXPECT_EQ(out[744], 0.5f);            // 256/256
    EXPECT_FLOAT_EQ(out[999], 0.5f / 256);  // 1/256
    shapeIrChannel(out.data(), in.data(), 1000, 2.0f, IrShape {});
    EXPECT_EQ(out[999], 2.0f);
}

class IrSlotsTest : public ::testing::Test {
protected:
    // Builds the library folder afresh for each test. The WAV files are written out of
    // alphabetical order so that sorting is really put to work, and the text file and the dot file
    // are there to be skipped by the scan.
    void SetUp() override
    {
        dir = kv6::test::makeTempDir();
        juce::File(dir + "/Media/IR Files").createDirectory();
        lib = dir + "/Media/IR Files";
        writeIr(lib, "Snare Plate.wav", {1, 2, 48000, 16}, 480);
        writeIr(lib, "Alive Hall.wav", {1, 1, 44100, 16}, 441);
        writeIr(lib, "Drum Room.wav", {3, 2, 44100, 32}, 100);
        kv6::test::writeFile(lib + "/notes.txt", "not an IR");
        kv6::test::writeFile(lib + "/.hidden.wav", "x");
        // Loaded IRs are converted to this rate, so the 441-frame file at 44.1 kHz ends up as long
        // as the 480-frame one at 48 kHz.
        slots.irSampleRate = 48000.0f;
    }
    std::string dir, lib;
    ReverbSlots slots;
};

TEST_F(IrSlotsTest, ScanListsWavFilesSortedByName)
{
    IrLibrary::scanFolder(slots, lib);
    ASSERT_EQ(slots.library.size(), 3u);
    EXPECT_EQ(slots.library[0].name, "Alive Hall");
    EXPECT_EQ(slots.library[1].name, "Drum Room");
    EXPECT_EQ(slots.library[2].name, "Snare Plate");
    // The stored index must equal the position after sorting, since a lane's irIndex picks its
    // entry by that position.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(slots.library[static_cast<std::size_t>(i)].index, i);
    // A lane's default is looked up by name in the scanned list. If the name is absent the first
    // entry stands in, and an empty list gives -1.
    EXPECT_EQ(IrLibrary::defaultIndex(slots, 1), 2);  // "Snare Plate"
    EXPECT_EQ(IrLibrary::defaultIndex(slots, 2), 0);  // no "Drum Ambience": the first entry
    EXPECT_EQ(IrLibrary::defaultName(5), "Alive Hall");
    EXPECT_EQ(IrLibrary::defaultName(6), "");

    ReverbSlots none;
    EXPECT_EQ(IrLibrary::defaultIndex(none, 0), -1);
}

TEST_F(IrSlotsTest, MediaFolderIsFoundWalkingUp)
{
    const auto deep = dir + "/a/b/c";
    juce::File(deep).createDirectory();
    // The last path component does not exist and need not: the search climbs from there through c,
    // b and a to the folder that holds Media.
    EXPECT_EQ(findMediaFolder(deep + "/program", "IR Files"), lib);
    EXPECT_EQ(findMediaFolder(deep, "Morph Files"), "");
    std::string far = dir;
    for (int i = 0; i < 12; ++i)
        far += "/d";
    juce::File(far).createDirectory();
    EXPECT_EQ(findMediaFolder(far, "IR Files"), "");  // 12 steps stop short of it
}

TEST_F(IrSlotsTest, UserAndFactoryIrsLoadAtTheIrRate)
{
    auto reverb = std::make_unique<render::ConvolutionReverb>();
    // Twelve seconds at 48 kHz leave room for 576000 samples, so the staged length of 480 is the
    // file's own and not a cap.
    reverb->prepareLaneConvolver(48000.0, 12.0, 0);
    const LaneIrInputs& inputs = reverb->irInputs;
    // The slots take a plain pointer; ownership stays with the unique_ptr of the test.
    slots.laneReverbs[1] = reverb.get();

    EXPECT_EQ(loadIrFile(slots, 1, lib + "/Alive Hall.wav"), "");
    ASSERT_NE(slots.lanes[1].ir, nullptr);
    EXPECT_EQ(slots.lanes[1].ir->left.size(), 480u);  // 441 frames at 44.1 kHz -> 48 kHz
    EXPECT_EQ(inputs.length, 480);
    // Holding the pointer lets the refused load below be checked for the very same object, not
    // merely for equal samples.
    const auto loaded = slots.lanes[1].ir;
    // Used at unit energy, whatever the file's own loudness: the louder channel's squares
    // add up to 1, the other keeps its share.
    const auto energy = [](const std::vector<float>& x) {
        double e = 0.0;
        for (float v : x)
            e += static_cast<double>(v) * v;
        return e;
    };
    EXPECT_NEAR(std::max(energy(loaded->left), energy(loaded->right)), 1.0, 1e-4);

    EXPECT_EQ(loadIrFile(slots, 1, lib + "/notes.txt"), "not a WAV file: " + lib + "/notes.txt");
    EXPECT_EQ(slots.lanes[1].ir, loaded);  // a refused file changes nothing
    EXPECT_EQ(loadIrFile(slots, 7, lib + "/Alive Hall.wav"), "lane 7 is outside 0..5");

    IrLibrary::scanFolder(slots, lib);
    slots.libraryScanned = true;
    // The default is resolved for lane 1, whose name is "Snare Plate", the entry at position 2.
    slots.lanes[1].irIndex = kIrDefault;
    EXPECT_EQ(setupLaneReverb(slots, 1), "");
    EXPECT_EQ(slots.lanes[1].ir->left.size(), 480u);  // "Snare Plate", already at 48 kHz
    // The right ramp of a stereo file starts negative. A copy of the left channel would be
    // positive here.
    EXPECT_LT(slots.lanes[1].ir->right[0], 0.0f);  // its own right channel

    slots.lanes[1].irIndex = 1;
    EXPECT_EQ(setupLaneReverb(slots, 1), "");
    EXPECT_EQ(slots.lanes[1].irName, "Drum Room");
    slots.lanes[1].irIndex = 9;
    EXPECT_EQ(setupLaneReverb(slots, 1), "IR select: no factory IR at position 9");

    // With this value setupLaneReverb reads the file named by irPath and does not use a library
    // position.
    slots.lanes[1].irIndex = kIrUserFile;
    slots.lanes[1].irPath = lib + "/Alive Hall.wav";
    EXPECT_EQ(setupLaneReverb(slots, 1), "");
    EXPECT_EQ(slots.lanes[1].ir->left.size(), 480u);

    ReverbSlots empty;
    // An empty library is reported as a missing folder, unlike the list of three above, where only
    // the position was wrong.
    empty.libraryScanned = true;
    EXPECT_EQ(setupLaneReverb(empty, 0),
              "IR select: no factory IR directory (installed IR Files / Media/IR Files not found)");
}

TEST(NormaliseIrEnergy, TheLouderChannelAtUnitEnergyAndSilenceLeftAlone)
{
    // A decaying IR peaking at 0.8 (left) over a quieter right side, as a user's file may be.
    ResampledIr ir;
    // The squares of the left channel add up to roughly 0.64 x 4500 = 2880, so the gain must go
    // well down. The sign pattern of period 7 does not affect the energy.
    for (int i = 0; i < 48000; ++i) {
        const float v = 0.8f * std::exp(-static_cast<float>(i) / 9000.0f) * (i % 7 < 3 ? 1.0f : -1.0f);
        ir.left.push_back(v);
        ir.right.push_back(0.5f * v);
    }
    double before = 0.0;
    for (float v : ir.left)
        before += static_cast<double>(v) * v;
    ASSERT_GT(before, 100.0) << "far louder than unit energy";
    normaliseIrEnergy(ir);
    double left = 0.0, right = 0.0;
    for (std::size_t i = 0; i < ir.left.size(); ++i) {
        left += static_cast<double>(ir.left[i]) * ir.left[i];
        right += static_cast<double>(ir.right[i]) * ir.right[i];
    }
    EXPECT_NEAR(left, 1.0, 1e-4);
    // Both channels share one gain. The right side has half the amplitude, hence a quarter of the
    // energy, and that ratio must survive.
    EXPECT_NEAR(right, 0.25, 1e-4);

    ResampledIr silent;
    silent.left.assign(100, 0.0f);
    silent.right.assign(100, 0.0f);
    // Silence has no energy to divide by. Scaling it anyway would turn the zeros into NaN, which
    // would fail the comparison below.
    normaliseIrEnergy(silent);
    EXPECT_EQ(silent.left, std::vector<float>(100, 0.0f));
}

TEST_F(IrSlotsTest, MorphBanksAreRecognisedButRefused)
{
    auto& lane = slots.lanes[2];
    lane.morphBank = std::make_shared<MorphBank>();
    lane.morphTexts = {"a", "b"};
    // An empty path is a request to clear: it drops the bank and its texts and is not an error.
    EXPECT_EQ(loadMorphBank(slots, 2, ""), "");
    EXPECT_EQ(lane.morphBank, nullptr);
    EXPECT_EQ(lane.morphTexts[0], "");

    // The explicit length copies the whole signature array, even if it holds zero bytes, where a
    // plain C string would end early.
    std::string container(kBlobSignature, sizeof kBlobSignature);
    container += std::string(200, '\0');
    kv6::test::writeFile(dir + "/bank.morph", container);
    // This file and the short one begin with the four readable letters only, which is not enough
    // to pass as the container signature.
    kv6::test::writeFile(dir + "/other.morph", "KV6Bxxxxxxxxxxxx");
    kv6::test::writeFile(dir + "/short.morph", "KV6B");
    juce::File(dir + "/folder.morph").createDirectory();
    const struct {
        std::string path, message;
    } cases[] = {
        {dir + "/bank.morph",
         "morph bank refused: the layout of its MRPH content is not supported in this build: " + dir + "/bank.morph"},
        {dir + "/other.morph", "not a morph bank (no KV6B container signature): " + dir + "/other.morph"},
        {dir + "/short.morph", "not a morph bank (no KV6B container signature): " + dir + "/short.morph"},
        {dir + "/none.morph", "cannot open morph bank: " + dir + "/none.morph"},
        {dir + "/folder.morph", "not a morph bank (no KV6B container signature): " + dir + "/folder.morph"},
    };
    // A refused bank leaves the lane exactly as it was: the same bank object, its texts
    // and the path kept for the state; the other lanes are untouched too.
    for (const bool hadBank : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            // The lane is set up anew for each case, with and without a bank, so a change made by
            // one refusal cannot hide behind an earlier one. The pointers are compared, so even an
            // equal new bank would be noticed.
            const std::shared_ptr<const MorphBank> before = hadBank ? std::make_shared<MorphBank>() : nullptr;
            lane.morphBank = before;
            lane.morphTexts = {"Kit bank", "loaded"};
            lane.morphBankPath = "/earlier/Kit.morph";
            const auto neighbour = std::make_shared<MorphBank>();
            slots.lanes[3].morphBank = neighbour;
            EXPECT_EQ(loadMorphBank(slots, 2, c.path), c.message);
            EXPECT_EQ(lane.morphBank, before);
            EXPECT_EQ(lane.morphTexts, (std::array<std::string, 2>{"Kit bank", "loaded"}));
            EXPECT_EQ(lane.morphBankPath, "/earlier/Kit.morph");
            EXPECT_EQ(slots.lanes[3].morphBank, neighbour);
        }
    }
    // The lane number is checked before the path: neither the clearing request here nor the
    // existing bank file for lane 6 gets any further.
    EXPECT_EQ(loadMorphBank(slots, -1, ""), "lane -1 is outside 0..5");
    EXPECT_EQ(loadMorphBank(slots, 6, dir + "/bank.morph"), "lane 6 is outside 0..5");
}

// With the lane reverb in place, only a change of the lane's bank makes it take its
// impulse again; a refused bank leaves the reverb alone.
TEST_F(IrSlotsTest, OnlyAChangedBankReachesTheLaneReverb)
{
    auto reverb = std::make_unique<render::ConvolutionReverb>();
    slots.laneReverbs[4] = reverb.get();
    auto& lane = slots.lanes[4];
    const auto kept = std::make_shared<MorphBank>();
    lane.morphBank = kept;
    // Reads the counter anew on each call, so the checks below compare against the value from
    // before the loads.
    const auto changes = [&] { return reverb->irInputs.irChanges.load(); };

    std::string container(kBlobSignature, sizeof kBlobSignature);
    kv6::test::writeFile(dir + "/bank.morph", container + "MRPH");
    const auto before = changes();
    EXPECT_NE(loadMorphBank(slots, 4, dir + "/bank.morph"), "");
    EXPECT_NE(loadMorphBank(slots, 4, dir + "/none.morph"), "");
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(lane.morphBank, kept);

    EXPECT_EQ(loadMorphBank(slots, 4, ""), "");  // clearing is a change
    EXPECT_EQ(lane.morphBank, nullptr);
    // Clearing a bank that was there makes the reverb take its impulse again exactly once.
    EXPECT_EQ(changes(), before + 1);
    EXPECT_EQ(loadMorphBank(slots, 4, ""), "");  // clearing nothing is none
    EXPECT_EQ(changes(), before + 1);
}

}  // namespace
}  // namespace kv6::reverb
