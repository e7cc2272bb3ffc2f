// The restore's rules on values: derived parameters, the room-mix mode, the
// input mode, REAPER's render-ahead, path repair, the byte checks of the step
// points and hit features, and curve level expansion.
#include "state/restore/RestoreRules.h"
#include "audio/params/ParamTable.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>

namespace kv6::state {
namespace {

std::unique_ptr<PluginStateModel> modelWith(std::vector<ParamValue> params)
{
    auto m = makeStateRecord();
    m->params = std::move(params);
    return m;
}

float tomsFit(const PluginStateModel& m)
{
    // The start value -1 can match neither 0 nor 1, so a list without the entry cannot pass by
    // chance.
    float v = -1.0f;
    int count = 0;
    for (const ParamValue& p : restoreParameterList(m))
        if (p.id == "toms.art.fit") {
            v = p.value;
            ++count;
        }
    // The restored list must hold the parameter once, whether it was derived or saved. A derived
    // entry added beside a saved one would give 2.
    EXPECT_EQ(count, 1);
    return v;
}

TEST(RestoreRules, TomsArticulationFitFollowsTheThreeSplits)
{
    struct Case {
        std::array<float, 3> noteMapSplits;
        std::vector<ParamValue> params;
        float expected;
    };
    // The fit is 1 when all three splits lie close to 115, 155 and 210 Hz. The first row is off by
    // 0.2 and passes, the second by 0.3 and fails, and the third fails on 210.26 alone.
    const Case cases[] = {
        {{115.2f, 154.9f, 210.0f}, {}, 1.0f},
        {{115.3f, 154.9f, 210.0f}, {}, 0.0f},
        {{115.0f, 155.0f, 210.26f}, {}, 0.0f},
        // The split parameters win over the note map; the last finite entry counts.
        {{300.0f, 155.0f, 210.0f}, {{"toms.split1", 115.1f}}, 1.0f},
        {{115.0f, 155.0f, 210.0f}, {{"toms.split2", 150.0f}, {"toms.split2", 155.0f}}, 1.0f},
        {{115.0f, 155.0f, 210.0f}, {{"toms.split2", 155.0f}, {"toms.split2", NAN}}, 1.0f},
        {{115.0f, 155.0f, 210.0f}, {{"toms.split3", 250.0f}}, 0.0f},
        // A saved value is kept as it is.
        {{300.0f, 300.0f, 300.0f}, {{"toms.art.fit", 1.0f}}, 1.0f},
    };
    for (const Case& c : cases) {
        auto m = modelWith(c.params);
        // The note map supplies the splits for which the parameters have no finite value, so it
        // has to be filled in every case, even where a parameter overrides it.
        m->noteMap.tomSplitsHz = c.noteMapSplits;
        EXPECT_EQ(tomsFit(*m), c.expected) << c.noteMapSplits[0] << " " << c.noteMapSplits[2];
    }
}

TEST(RestoreRules, InputModeFromTheLastFiniteSavedValue)
{
    struct Case {
        std::vector<ParamValue> params;
        float current;
        int expected;
    };
    // Halves round up: 1.5 gives 2, 0.5 gives 1 and 0.49 gives 0. A NaN is passed over, so an
    // earlier finite 0 still counts, and the current mode answers when no finite value was saved.
    const Case cases[] = {
        {{{"input.mode", 1.4f}}, 2.0f, 1},
        {{{"input.mode", 1.5f}}, 0.0f, 2},
        {{{"input.mode", 0.49f}}, 2.0f, 0},
        {{{"input.mode", 0.5f}}, 2.0f, 1},
        {{{"input.mode", 0.0f}, {"input.mode", NAN}}, 2.0f, 0},
        {{{"input.mode", NAN}}, 1.0f, 1},
        {{}, 2.0f, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restoreInputMode(*modelWith(c.params), c.current), c.expected);
}

TEST(RestoreRules, RoomMixModeResolvesFromTheSavedLayerValues)
{
    // Mode 2 asks for a decision: the result is 0 when the saved layer values agree with the
    // panel, 1 when they differ, and 2 again when there is nothing to judge by. Any mode already
    // decided is handed back untouched.
    struct Case {
        const char* name;
        std::uint8_t mode;
        bool loaded;
        float panelLevel;
        std::vector<ParamValue> params;
        std::uint8_t expected;
        // The lane comes last and has a default, so rows for lane 0 can leave it out.
        int lane = 0;
    };
    // A level may differ by up to 0.5 and is clamped to 100 before comparing, so 130 agrees with
    // 100. A trim may differ by up to 0.001, and a mute counts as on from 0.5. Without a finite
    // saved level the mode stays 2, as the trim-only row shows. Among duplicates the first entry
    // wins here, unlike the input mode, where the last finite one does.
    const Case cases[] = {
        {"within half a percent", 2, true, 80.0f, {{"kick.layer1.level", 80.4f}}, 0},
        {"beyond half a percent", 2, true, 80.0f, {{"kick.layer1.level", 80.6f}}, 1},
        {"clamped to 100 first", 2, true, 100.0f, {{"kick.layer1.level", 130.0f}}, 0},
        {"no level saved", 2, true, 80.0f, {{"kick.layer1.trim", 3.0f}}, 2},
        {"no kit loaded", 2, false, 80.0f, {{"kick.layer1.level", 10.0f}}, 2},
        {"a set mode passes", 1, true, 80.0f, {}, 1},
        {"mute differs", 2, true, 80.0f, {{"kick.layer1.level", 80.0f}, {"kick.layer2.mute", 1.0f}}, 1},
        {"trim differs", 2, true, 80.0f, {{"kick.layer1.level", 80.0f}, {"kick.layer1.trim", 0.01f}}, 1},
        {"first entry wins", 2, true, 80.0f, {{"kick.layer1.level", 80.0f}, {"kick.layer1.level", 10.0f}}, 0},
        {"not finite is unseen", 2, true, 80.0f, {{"kick.layer1.level", NAN}}, 2},
        // The sixth layer alone (its panel level is 100): seen, and each of its values decides.
        {"sixth level alone is seen", 2, true, 80.0f, {{"kick.layer6.level", 100.0f}}, 0},
        {"sixth level half a percent off", 2, true, 80.0f, {{"kick.layer6.level", 99.5f}}, 0},
        {"sixth level differs", 2, true, 80.0f, {{"kick.layer6.level", 99.4f}}, 1},
        {"sixth mute differs", 2, true, 80.0f, {{"kick.layer6.level", 100.0f}, {"kick.layer6.mute", 0.5f}}, 1},
        {"sixth mute below a half", 2, true, 80.0f, {{"kick.layer6.level", 100.0f}, {"kick.layer6.mute", 0.49f}}, 0},
        {"sixth solo differs", 2, true, 80.0f, {{"kick.layer1.level", 80.0f}, {"kick.layer6.solo", 1.0f}}, 1},
        {"sixth trim at the tolerance", 2, true, 80.0f, {{"kick.layer1.level", 80.0f}, {"kick.layer6.trim", 0.001f}}, 0},
        {"sixth trim differs", 2, true, 80.0f, {{"kick.layer1.level", 80.0f}, {"kick.layer6.trim", 0.002f}}, 1},
        {"last lane, sixth layer", 2, true, 80.0f, {{"crash.layer6.level", 100.0f}, {"crash.layer6.solo", 1.0f}}, 1, 5},
        {"last lane, sixth level alone", 2, true, 80.0f, {{"crash.layer6.level", 100.0f}}, 0, 5},
    };
    for (const Case& c : cases) {
        auto m = modelWith(c.params);
        const auto l = static_cast<std::size_t>(c.lane);
        EditPanelLane& lane = m->editPanel.lanes[l];
        lane.roomMixMode = c.mode;
        // Layer 1 takes the panel level of the case. The sixth layer is left at its initial 100,
        // which is what the rows for layer 6 compare against.
        lane.layers[0].levelPercent = c.panelLevel;
        m->zemLanes[l].loaded = c.loaded ? 1 : 0;
        m->zemLanes[l].path = "/k/lane.zem";
        EXPECT_EQ(resolveRoomMixMode(*m, c.lane), c.expected) << c.name;
    }
    // Lane and layer indices count from 0 while the layer number in the id counts from 1, so index
    // 5 becomes layer6.
    EXPECT_EQ(layerParamId(3, 5, "solo"), "toms.layer6.solo");
}

TEST(RestoreRules, RenderAheadFromReaperIni)
{
    struct Case {
        const char* text;
        int expected;
    };
    // The first line with the key and an equals sign in the REAPER section decides, even if its
    // value is bad, and a bad or empty value gives the default 200. Up to nine digits are read and
    // then limited to 5000, so 123456789 gives 5000 while ten digits give 200. The section name
    // ignores case, and blanks and carriage returns around the line are dropped.
    const Case cases[] = {
        {"[REAPER]\nrenderaheadlen=7000\n", 5000},
        {"[REAPER]\nrenderaheadlen=0\n", 0},
        {"[REAPER]\nrenderaheadlen=12a\n", 200},
        {"[REAPER]\nrenderaheadlen=1234567890\n", 200},
        {"[REAPER]\nrenderaheadlen=123456789\n", 5000},
        {"[reaper]\r\n  \trenderaheadlen=350 \t\r\n", 350},
        {"[other]\nrenderaheadlen=350\n", 200},
        {"[REAPER]\n[audio]\nrenderaheadlen=350\n", 200},
        {"renderaheadlen=350\n", 200},
        {"[REAPER]\nrenderaheadlen\nrenderaheadlen=90\n", 90},  // 14 characters do not decide
        {"[REAPER]\nrenderaheadlen=\nrenderaheadlen=90\n", 200},
        {"[REAPER]\nrenderaheadlen=40\nrenderaheadlen=90\n", 40},
        {"", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRenderAhead(c.text), c.expected) << c.text;

    const std::string dir = kv6::test::makeTempDir("reaperini");
    const std::string ini = dir + "/reaper.ini";
    // A file that cannot be read is not an error for the restore; it gives the same 200 as a file
    // without the key.
    EXPECT_EQ(readRenderAhead(ini), 200);  // missing
    EXPECT_EQ(readRenderAhead(dir), 200);  // a folder
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next line reads the file.
    std::ofstream(ini) << "[REAPER]\nrenderaheadlen=7000\n";
    EXPECT_EQ(readRenderAhead(ini), 5000);
    // What comes before this part depends on the user's home folder, so the test looks for the
    // fixed part alone.
    EXPECT_NE(defaultReaperIniPath().find("/.config/REAPER/reaper.ini"), std::string::npos);
}

TEST(RestoreRules, KitPathRepairAsksTheCacheForKitPathsOnly)
{
    // The paths are spread over the lanes, the stacks and their single-mode counterparts, so a
    // place the repair forgets to visit shows up as a missing entry in the lists below.
    auto m = makeStateRecord();
    m->zemLanes[0].path = "/k/old.zem";
    m->zemLanes[1].path = "/audio/SNARE.WAV";      // capitals: an audio path all the same
    m->zemLanes[2].path = "/my.kits/kick";         // the only dot is in a folder
    m->stacks.stackLanes[3][7].path = "/audio/hat.flac";
    m->modeZems.singlePath = "/k/single.zem";
    m->modeStacks.singleStack.entries[63].path = "/k/last.zem";

    std::vector<std::string> asked;
    std::vector<std::string> audioSeen;
    // The callback gets one kit path at a time together with the audio paths of the state. The
    // list is overwritten on each call, so the check below sees the one from the last call.
    const int replaced = repairKitPaths(*m, [&](const std::string& kit, const std::vector<std::string>& audio) {
        asked.push_back(kit);
        audioSeen = audio;
        // An empty answer means that the cache knows nothing better, and the old path stays. One
        // of the four questions gets a new path, so the count of replacements is 1.
        return kit == "/k/old.zem" ? std::string("/cache/new.zem") : std::string();
    });
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(m->zemLanes[0].path, "/cache/new.zem");
    EXPECT_EQ(m->zemLanes[1].path, "/audio/SNARE.WAV");
    // The order is part of the check: lanes first, then the single kit, then the single stack.
    // "/my.kits/kick" is asked about because a dot in a folder name does not make an extension,
    // and lanes without a path are not asked about at all.
    EXPECT_EQ(asked, (std::vector<std::string>{"/k/old.zem", "/my.kits/kick", "/k/single.zem", "/k/last.zem"}));
    EXPECT_EQ(audioSeen, (std::vector<std::string>{"/audio/SNARE.WAV", "/audio/hat.flac"}));
}

TEST(RestoreRules, LevelBytesExpandBySquare)
{
    // The result is x * x * 65535 / (255 * 255), rounded to the nearest. For 128 that is 16512.50
    // and gives 16513, for 64 it is 4128.13 and gives 4128, and 255 reaches the full 65535.
    const std::pair<int, int> cases[] = {{255, 65535}, {128, 16513}, {0, 0}, {1, 1}, {64, 4128}};
    for (const auto& [x, expected] : cases)
        EXPECT_EQ(expandLevelByte(static_cast<std::uint8_t>(x)), expected) << x;
}

TEST(RestoreRules, DecimationFactorOfARate)
{
    // The factor doubles until the divided rate is no more than 50000: 192000 / 4 is 48000 and
    // 200000 / 4 is exactly 50000, but 200004 / 4 is 50001 and so needs 8.
    const std::pair<std::int64_t, int> cases[] = {{44100, 1}, {50000, 1}, {50001, 2}, {96000, 2}, {192000, 4}, {200000, 4}, {200004, 8}, {384000, 8}};
    for (const auto& [rate, f] : cases)
        EXPECT_EQ(decimationFactorOf(rate), f) << rate;
    // With the second argument false the factor is 1 even for a rate that would otherwise be
    // halved.
    EXPECT_EQ(decimationFactorOf(96000, false), 1);
}

TEST(RestoreRules, VarintsOfAtMostTenBytes)
{
    struct Case {
        Bytes bytes;
        bool ok;
        std::uint64_t value;
        std::size_t used;
    };
    // Each byte carries seven bits, lowest group first, and its top bit says that more follow:
    // 0xac 0x02 is 44 + 2 * 128 = 300. Nine full bytes give 63 bits, and the tenth adds the last
    // one. A lone 0x80 breaks off too early, and an eleventh byte is refused even if it adds
    // nothing.
    const Case cases[] = {
        {{0x00}, true, 0, 1},
        {{0x7f}, true, 127, 1},
        {{0x80, 0x01}, true, 128, 2},
        {{0xac, 0x02}, true, 300, 2},
        {{0x80}, false, 0, 0},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, std::numeric_limits<std::uint64_t>::max(), 10},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::size_t pos = 0;
        std::uint64_t v = 0;
        EXPECT_EQ(readVarint(c.bytes.data(), c.bytes.size(), pos, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(pos, c.used);
        } else {
            // A failed read must leave the position where it was, so a caller never continues from
            // the middle of a number.
            EXPECT_EQ(pos, 0u);
        }
    }
}

// ---- Step points ----

void putU16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xff); b.push_back(v >> 8); }
// Low byte first, whatever the byte order of the machine, since the readers under test expect the
// saved layout.
void putU32(Bytes& b, std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff); }
void putU64(Bytes& b, std::uint64_t v) { putU32(b, static_cast<std::uint32_t>(v)); putU32(b, static_cast<std::uint32_t>(v >> 32)); }
// The float's bits are copied, not its value converted, so a NaN or an infinity also reaches the
// reader.
void putF32(Bytes& b, float f) { std::uint32_t u; std::memcpy(&u, &f, 4); putU32(b, u); }

struct Hits {
    std::vector<std::int64_t> frames;
    std::array<std::uint32_t, 2> words(std::size_t i) const
    {
        // The frame becomes unsigned before it is split, so the shift below has no sign bit to
        // drag along. The low word comes first, which matters because the fingerprint depends on
        // the order of the words.
        const auto f = static_cast<std::uint64_t>(frames[i]);
        return {static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(f >> 32)};
    }
};

Bytes stepBlob(std::uint16_t version, std::uint32_t rate, std::uint8_t decimation, std::uint8_t lane, std::uint64_t hitIndex,
               std::uint32_t fingerprint, std::uint16_t value = 500)
{
    Bytes b;
    putU16(b, version);
    putU16(b, 0);
    putU32(b, rate);
    b.push_back(decimation);
    b.push_back(0);
    b.push_back(1);
    b.push_back(lane);
    putU32(b, 1);
    // This holds for an index below 128; a larger one would need a second byte, and the cast would
    // write something else.
    b.push_back(static_cast<std::uint8_t>(hitIndex));  // one-byte varint
    putU16(b, value);
    putF32(b, 0.5f);
    putU32(b, fingerprint);
    b.push_back(1);  // span
    return b;
}

TEST(RestoreRules, StepPointsKeepOnlyWhatStillMatchesTheSession)
{
    const Hits hits{{100, 200, 300, 400, 500}};
    std::array<std::size_t, kLanes> counts{};
    // Lane 2 alone has hits, five of them, so a point in any other lane would have nothing to
    // refer to.
    counts[2] = hits.frames.size();
    const auto words = [&](int lane, std::size_t i) {
        // The reader has to ask for the hits of the lane named in the blob; another lane number
        // here would compare against the wrong hits.
        EXPECT_EQ(lane, 2);
        return hits.words(i);
    };
    // The range 0 to 3 surrounds hit 1, which the points below refer to. A point therefore stays
    // valid only while the hits near its own are unchanged.
    const std::uint32_t good = stepFingerprint(hits.frames.size(), [&](std::size_t i) { return hits.words(i); }, 0, 3);

    struct Case {
        const char* name;
        Bytes blob;
        std::int64_t sessionRate;
        int outcome;
    };
    // Outcome 0 is a match, 1 malformed data, 2 another rate, 3 changed hits and 4 another
    // version. The 96 kHz row decimates to 48 kHz and is still refused, because the rates
    // themselves are compared. With decimation 1 the same rate counts as malformed, since 96000
    // calls for 2.
    const Case cases[] = {
        {"matches", stepBlob(1, 48000, 1, 2, 1, good), 48000, 0},
        {"96 kHz with decimation 2 against 48 kHz", stepBlob(1, 96000, 2, 2, 1, good), 48000, 2},
        {"decimation not the rate's", stepBlob(1, 96000, 1, 2, 1, good), 96000, 1},
        {"wrong version", stepBlob(2, 48000, 1, 2, 1, good), 48000, 4},
        {"value out of range", stepBlob(1, 48000, 1, 2, 1, good, 377), 48000, 1},
        {"lane out of range", stepBlob(1, 48000, 1, 6, 1, good), 48000, 1},
        {"fingerprint of other hits", stepBlob(1, 48000, 1, 2, 1, good ^ 1), 48000, 3},
    };
    for (const Case& c : cases) {
        const StepPointResult r = readStepPoints(c.blob, c.sessionRate, counts, words);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        if (c.outcome == 0) {
            ASSERT_EQ(r.lanes[2].size(), 1u);
            EXPECT_EQ(r.lanes[2][0].hitIndex, 1u);
        } else {
            // A refusal leaves nothing behind in any lane, so callers never see points that were
            // read before the fault was found.
            for (const auto& lane : r.lanes)
                EXPECT_TRUE(lane.empty()) << c.name;
        }
    }
    Bytes trailing = stepBlob(1, 48000, 1, 2, 1, good);
    // The reader has to end exactly at the last byte; one byte too many makes the whole blob
    // malformed, although the points before it are good.
    trailing.push_back(0);
    EXPECT_EQ(readStepPoints(trailing, 48000, counts, words).outcome, 1);

    // The hash over 32-bit words: hits (1,2),(3,4) and an empty range.
    const std::array<std::array<std::uint32_t, 2>, 2> pairs{{{1, 2}, {3, 4}}};
    // The value is fixed because fingerprints are stored in saved states. If the hash changed,
    // points saved earlier would no longer match and would be turned away with outcome 3.
    EXPECT_EQ(stepFingerprint(2, [&](std::size_t i) { return pairs[i]; }, 0, 1), 0x5734a87du);
}

// ---- Hit features ----

Bytes featureBlob(std::uint32_t count, float feature = 0.25f)
{
    // The header takes 12 bytes. In each record the lane is at offset 0, the rate at 2, the hit
    // position at 6 and the window start at 14, followed by the features. The tests below patch
    // single bytes by these offsets, so a change of layout must be carried over to them.
    Bytes b;
    putU32(b, 1);
    putU32(b, 1726);
    putU32(b, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The remainder keeps the lane within 0 to 5 however many records are written, so a blob
        // with a large count is refused for its count and not for a lane.
        b.push_back(static_cast<std::uint8_t>(i % 6));
        b.push_back(0);
        putU32(b, 48000);
        putU64(b, 10000 + i);
        putU64(b, 9000 + i);
        for (std::size_t k = 0; k < kSavedFeatureCount; ++k)
            putF32(b, feature);
    }
    return b;
}

TEST(RestoreRules, HitFeaturesReadOnlyWhenEveryByteIsRight)
{
    const auto two = readHitFeatures(featureBlob(2));
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    // The second record is checked because it is found only if the first was read at its full
    // size.
    EXPECT_EQ((*two)[1].lane, 1);
    EXPECT_EQ((*two)[1].hitPosition, 10001);
    EXPECT_EQ((*two)[1].features.size(), kSavedFeatureCount);

    Bytes oneTooMany = featureBlob(2);
    oneTooMany.push_back(0);
    Bytes windowTooLong = featureBlob(1);
    // The start 9000 is 0x2328, so clearing its two low bytes makes it 0, and the window then
    // reaches 10,000 frames back and not 1000.
    windowTooLong[12 + 14] = 0;  // window start far before the hit
    windowTooLong[12 + 15] = 0;
    // Eleven bytes are one short of the header. The other rows are complete blobs with one wrong
    // detail each, and that detail refuses the whole block, not just its record.
    const Bytes cases[] = {oneTooMany, featureBlob(1, NAN), featureBlob(1, INFINITY), Bytes(11, 0), windowTooLong};
    for (const Bytes& b : cases)
        EXPECT_FALSE(readHitFeatures(b).has_value()) << b.size();
}

// A lane above 5, or one record more than the analysis cache holds, and the
// whole block is refused; a key whose window starts after its hit as well.
TEST(RestoreRules, HitFeaturesBeyondTheLanesOrTheCacheAreRefused)
{
    Bytes lane6 = featureBlob(1);
    lane6[12] = 6;
    Bytes windowAfterHit = featureBlob(1);
    windowAfterHit[12 + 14] = 0x20;  // window start 10,016 for the hit at 10,000
    windowAfterHit[12 + 15] = 0x27;
    for (const Bytes* b : {&lane6, &windowAfterHit})
        EXPECT_FALSE(readHitFeatures(*b).has_value()) << b->size();
    // Each record in this blob is valid by itself, so the count is the one reason left to refuse
    // it.
    EXPECT_FALSE(readHitFeatures(featureBlob(kSavedFeatureMaxRecords + 1)).has_value());
}

TEST(RestoreRules, ValueLogLinesPerLaneAndUsedStackSlot)
{
    // The kick line takes up the saved kick.layer1.level, but kick.dyn.hi belongs to no layer and
    // must not appear in it.
    auto m = modelWith({{"kick.layer1.level", 80.5f}, {"snare.layer1.level", 3.0f}, {"kick.dyn.hi", 1.0f}});
    m->editPanel.lanes[0].layers[0].levelPercent = 80.0f;
    m->editPanel.lanes[0].layers[0].mute = 1;
    m->stacks.stackLanes[2][5].used = 1;
    m->stacks.stackLanes[2][5].level = 70;
    const std::vector<std::string> lines = valueLogLines(42, 1, *m);
    // Six lanes give one line each, and the one used stack slot adds the seventh.
    ASSERT_EQ(lines.size(), 7u);
    // This is the text of a layer left at its initial values. It follows five times after the
    // changed first layer of the kick and six times in the stack slot.
    const std::string layer = " 100 0 0 0 1 -1 -1 -1";
    std::string kick = "D 0x0A27 42 1 0 0 2 6 80 0 1 0 1 -1 -1 -1";
    for (int i = 0; i < 5; ++i)
        kick += layer;
    // Saved layer parameters close the line as pairs of table row and value. The row is looked up
    // and not written as a number, so the test survives rows being added to the table.
    kick += " " + std::to_string(params::findRow("kick.layer1.level")) + " 80.5";
    EXPECT_EQ(lines[0], kick);
    // A search backwards from position 0 succeeds just when the line starts with this text; the
    // rest of the line is left open.
    EXPECT_EQ(lines[1].rfind("D 0x0A27 42 1 1 0 2 6", 0), 0u);
    std::string slot = "D 0x0A25 42 1 2 5 70 0 2 6";
    for (int i = 0; i < 6; ++i)
        slot += layer;
    EXPECT_EQ(lines[3], slot);
}

// Only references that can become selections again are kept, each a valid
// profile of its own hit.
TEST(RestoreRules, SimilarityReferencesKeptOnlyWhenUsable)
{
    SimilarRef good;
    good.lane = 3;
    good.hitId = 4410;
    good.selectionValue = 7;
    good.selectionLevel = 0.5f;
    good.profileRate = 48000;
    good.profileKind = 2;
    // 2304 is the shortest profile that is accepted, so dropping a single value in the cases below
    // is enough to lose the reference.
    good.profile.assign(2304, 0.25f);
    struct Case {
        const char* name;
        std::function<void(SimilarRef&)> change;
        bool kept;
    };
    // The rows stand on both sides of the limits: rates up to 768000, profiles from 2304 to 12288
    // values, kinds up to 2, lanes up to 5. Negative zero passes as a level because it does not
    // compare as less than zero.
    const Case cases[] = {
        {"as it is", [](SimilarRef&) {}, true},
        {"lane 6", [](SimilarRef& r) { r.lane = 6; }, false},
        {"hit id -1", [](SimilarRef& r) { r.hitId = -1; }, false},
        {"rate 7999", [](SimilarRef& r) { r.profileRate = 7999; }, false},
        {"rate 768000", [](SimilarRef& r) { r.profileRate = 768000; }, true},
        {"rate 768001", [](SimilarRef& r) { r.profileRate = 768001; }, false},
        {"profile kind 3", [](SimilarRef& r) { r.profileKind = 3; }, false},
        {"2303 values", [](SimilarRef& r) { r.profile.resize(2303); }, false},
        {"12288 values", [](SimilarRef& r) { r.profile.resize(12288, 0.0f); }, true},
        {"12289 values", [](SimilarRef& r) { r.profile.resize(12289, 0.0f); }, false},
        {"a NaN value", [](SimilarRef& r) { r.profile[100] = NAN; }, false},
        {"level NaN", [](SimilarRef& r) { r.selectionLevel = NAN; }, false},
        {"level -1", [](SimilarRef& r) { r.selectionLevel = -1.0f; }, false},
        {"level -0", [](SimilarRef& r) { r.selectionLevel = -0.0f; }, true},
    };
    // Each case changes a fresh copy of the good reference in one field, so a refusal can be
    // traced to that field.
    for (const Case& c : cases) {
        SimilarRefSet set;
        set.refs.push_back(good);
        c.change(set.refs[0]);
        const std::vector<SimilarityProfile> kept = buildSimilarityList(set, 0);
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.name;
    }
    SimilarRefSet set;
    set.refs = {good};
    const std::vector<SimilarityProfile> kept = buildSimilarityList(set, 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].valid, 1);
    EXPECT_EQ(kept[0].hitId, 4410);
    EXPECT_EQ(kept[0].lane, 3);
    // This 1 is the second argument of buildSimilarityList and not a field of the saved reference;
    // the reference's own profileKind, 2, is carried separately.
    EXPECT_EQ(kept[0].kind, 1);
    EXPECT_EQ(kept[0].selectionValue, 7);
    EXPECT_EQ(kept[0].rate, 48000);
    EXPECT_EQ(kept[0].profileKind, 2);
    EXPECT_EQ(kept[0].values, good.profile);
}

}  // namespace
}  // namespace kv6::state
