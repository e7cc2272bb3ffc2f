/*
 * Covers the path from stored settings to the values the engine works with, along with the ids and
 * folders kept beside them. Settings are read from a property set, then limited and converted by
 * deriveGlobals; readGlobalSettings does similar work from a live parameter tree. Missing values
 * take defaults, while NaN and values out of range are replaced by rule. The file tests work on
 * the real settings path below XDG_CONFIG_HOME, so that variable must be set and the file is
 * shared between them.
 */
#include "audio/params/ParamLayout.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/GlobalSettings.h"
#include "audio/settings/Identity.h"
#include "support/StubProcessor.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace kv6;

TEST(AppSettings, TheFileLivesUnderXdgConfigNotJucesHomeDefault)
{
    const juce::File want = juce::File(juce::String(std::getenv("XDG_CONFIG_HOME"))).getChildFile("QuilloryLabs/Kolvaren6/Kolvaren6.settings");
    EXPECT_EQ(settings::settingsFile(), want);
    const auto o = settings::makeSettingsOptions();
    EXPECT_EQ(o.applicationName, "Kolvaren6");
    EXPECT_EQ(o.filenameSuffix, "settings");
    // The folder name has two levels, which is why the expected path above contains both.
    EXPECT_EQ(o.folderName, "QuilloryLabs/Kolvaren6");
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE(o.commonToAllUsers);
}

TEST(AppSettings, MissingKeysTakeTheirDefaults)
{
    // An empty set makes every read fall back to its default.
    const juce::PropertySet empty;
    const auto s = settings::readProcessingSettings(empty);
    const auto g = settings::deriveGlobals(s);
    EXPECT_EQ(g.handTiming, 670.0f);
    EXPECT_EQ(g.stealthLevel, 0.030517f);
    EXPECT_EQ(g.stealthFade, 34.0136f);
    EXPECT_EQ(g.autoHhThreshold, 0.15f);
    EXPECT_EQ(g.duckLevel, -12.0f);
    // Five values that default to 0 are added up in one check.
    EXPECT_EQ(g.duckMode + g.duckGroup + g.bleedMode + g.autoHhChoke + g.resamplerQuality, 0.0f);
    EXPECT_TRUE(settings::readVirtualMidiOutput(empty));
    const auto trim = settings::readAutoTrimSettings(empty);
    EXPECT_TRUE(trim.trimOnImport);
    EXPECT_EQ(trim.startDb, -60);
    EXPECT_EQ(trim.endDb, -90);
    const auto list = g.parameterList();
    // Must hold before front and back are used, which need a list that is not empty.
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().first, "global.handtiming");
    EXPECT_EQ(list.back().first, "bleed.mode");
}

TEST(AppSettings, ModesAndGroupsFromText)
{
    EXPECT_EQ(settings::modeFromText("send"), 1);
    EXPECT_EQ(settings::modeFromText("receive"), 2);
    // The words are case-sensitive, and anything but the two known ones means off.
    EXPECT_EQ(settings::modeFromText("Send"), 0);
    EXPECT_EQ(settings::modeFromText("off"), 0);
    // The results match the first character's code minus that of "A", limited to 0 to 3: "Q" gives
    // 16 and so 3, "@" gives -1 and so 0. Lower case letters lie higher and end at 3, and empty
    // text gives 0.
    const struct {
        const char* text;
        int group;
    } groups[] = {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"Q", 3}, {"", 0}, {"a", 3}, {"@", 0}, {"Z", 3}, {"\xC3\x84", 3}};
    for (const auto& c : groups)
        EXPECT_EQ(settings::groupFromText(juce::String::fromUTF8(c.text)), c.group) << c.text;
}

TEST(AppSettings, ValuesAreLimitedAndNanReplaced)
{
    settings::ProcessingSettings s;
    s.handTimingMs = 5000;
    s.stealthCrossfadeMs = -3;
    s.autoHhThreshold = 1.0;
    s.autoHhChoke = 1.0;
    // NaN passes ordinary comparisons unnoticed, so it needs a rule of its own. It ends at the
    // lower limit, -60 dB here, and not at the default of -12.
    s.duckDepthDb = std::numeric_limits<double>::quiet_NaN();
    s.stealthLevel = std::numeric_limits<double>::quiet_NaN();
    s.resamplerQuality = -4;
    auto g = settings::deriveGlobals(s);
    EXPECT_EQ(g.handTiming, 1000.0f);
    EXPECT_EQ(g.stealthFade, 0.0f);
    EXPECT_EQ(g.autoHhThreshold, 1.0f);
    // One input feeds two results with different limits: the parameter value may reach 1, while
    // the detector's threshold stops at 0.99.
    EXPECT_FLOAT_EQ(g.autoHiHatThreshold, 0.99f);
    EXPECT_FLOAT_EQ(g.autoHiHatChoke, 3.1f);
    EXPECT_EQ(g.duckLevel, -60.0f);
    EXPECT_EQ(g.stealthLevel, 0.0f);
    EXPECT_EQ(g.resamplerQuality, 0.0f);
    s.autoHhThreshold = std::numeric_limits<double>::quiet_NaN();
    g = settings::deriveGlobals(s);
    EXPECT_FLOAT_EQ(g.autoHhThreshold, 0.01f);
    EXPECT_FLOAT_EQ(g.autoHiHatThreshold, 0.01f);
}

TEST(AutoTrim, SnapsToTheNearestStepTiesToTheHigher)
{
    // -27 lies midway between the steps -24 and -30 and goes up to -24; -31 is nearer to -30.
    // Values beyond the steps take the outermost one, so a start of -100 becomes -72 and an end of
    // -200 becomes -120.
    const struct {
        int start, end, wantStart, wantEnd;
    } cases[] = {{-27, -63, -24, -60}, {-100, -200, -72, -120}, {0, -90, -24, -90}, {-60, -93, -60, -90}, {-31, -96, -30, -96}};
    for (const auto& c : cases) {
        // Both thresholds are set together and read back one by one, so every case replaces what
        // the last one left.
        lib::setAutoTrimThresholds(c.start, c.end);
        EXPECT_EQ(lib::autoTrimStartDb(), c.wantStart) << c.start;
        EXPECT_EQ(lib::autoTrimEndDb(), c.wantEnd) << c.end;
    }
}

TEST(Identity, InstallIdIsKeptOrReplaced)
{
    // The inner folder is not created here; the function has to make it before it can write the
    // id.
    const juce::File folder(juce::String(kv6::test::makeTempDir("telemetry")) + "/telemetry");
    // Missing: a new id, written.
    const juce::String made = telem::loadOrCreateInstallId(folder);
    ASSERT_EQ(made.length(), 32);
    EXPECT_TRUE(made.containsOnly("0123456789abcdef"));
    // The id has the form of a random UUID without dashes: character 12 is the version digit 4,
    // and character 16 carries the variant, one of 8, 9, a or b.
    EXPECT_EQ(made[12], '4');
    EXPECT_TRUE(juce::String("89ab").containsChar(made[16]));
    EXPECT_EQ(folder.getChildFile("install-id").loadFileAsString(), made);
    // A second call has to return the stored id instead of making another.
    EXPECT_EQ(telem::loadOrCreateInstallId(folder), made);

    // Exactly 32 characters are kept, whatever they are.
    const juce::String odd = "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ";
    // Only the length decides, so even characters that are not hex digits are kept.
    folder.getChildFile("install-id").replaceWithText(odd);
    EXPECT_EQ(telem::loadOrCreateInstallId(folder), odd);
    // 33 characters (a line end after the digits) or an empty file: replaced.
    folder.getChildFile("install-id").replaceWithText(made + "\n");
    // The line end counts as a character: 32 + 1 = 33, so the old id is given up although its
    // digits are intact.
    const juce::String again = telem::loadOrCreateInstallId(folder);
    EXPECT_EQ(again.length(), 32);
    EXPECT_NE(again, made);
    folder.getChildFile("install-id").replaceWithText("");
    EXPECT_EQ(telem::loadOrCreateInstallId(folder).length(), 32);
}

TEST(Identity, SessionIdIsTimeDashEightHexDigits)
{
    const juce::String id = telem::newSessionId();
    const juce::String t = id.upToFirstOccurrenceOf("-", false, false);
    const juce::String r = id.fromFirstOccurrenceOf("-", false, false);
    EXPECT_TRUE(t.containsOnly("0123456789"));
    // The number before the dash stays below 2^24 = 16777216.
    EXPECT_LT(t.getLargeIntValue(), 1ll << 24);
    // One to eight digits are accepted, since a number written without leading zeros can be
    // shorter than eight.
    EXPECT_LE(r.length(), 8);
    EXPECT_GE(r.length(), 1);
    EXPECT_TRUE(r.containsOnly("0123456789abcdef"));
}

TEST(Identity, SupportFolderIsCreatedBesideTheSettings)
{
    const juce::File f = appSupportFolder();
    // Asking for the folder is enough to have it created.
    EXPECT_TRUE(f.isDirectory());
    EXPECT_EQ(f, juce::File(juce::String(std::getenv("XDG_CONFIG_HOME"))).getChildFile("QuilloryLabs/Kolvaren6"));
    EXPECT_EQ(f, settings::settingsFile().getParentDirectory());
}

// A readable file is read and takes pending changes on close; a file that
// exists but cannot be read gives every default and is never written over.
TEST(AppSettings, AnUnreadableFileGivesDefaultsAndStaysAsItWas)
{
    const juce::File file = settings::settingsFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // Removes what an earlier test may have stored, so that the first opening finds no file.
    file.deleteFile();
    {
        settings::OpenedSettings s;
        settings::openAppSettings(s);
        EXPECT_FALSE(s.inMemory());
        s.values().setValue("ui.window.w", 1600);
        // The change is still pending at this point, and closing has to write it; the next block
        // opens the file again to prove that.
        settings::closeAppSettings(s);
    }
    {
        settings::OpenedSettings s;
        settings::openAppSettings(s);
        // The fallback of 1480 differs from the stored 1600, so a lost value would show.
        EXPECT_EQ(s.values().getIntValue("ui.window.w", 1480), 1600);
        settings::closeAppSettings(s);
    }
    // Text that is not valid XML makes the file exist but fail to load.
    ASSERT_TRUE(file.replaceWithText("<damaged"));
    {
        settings::OpenedSettings s;
        settings::openAppSettings(s);
        EXPECT_TRUE(s.inMemory());
        EXPECT_EQ(s.values().getIntValue("ui.window.w", 1480), 1480);
        // The settings now live in memory only, so this change has to vanish on closing and not
        // reach the damaged file.
        s.values().setValue("ui.window.w", 1700);
        settings::closeAppSettings(s);
    }
    EXPECT_EQ(file.loadFileAsString(), "<damaged");
    // Leaves no damaged file behind for other tests that open the same path.
    file.deleteFile();
}

namespace {

// A stub processor that owns a parameter tree, with either the full layout or no parameters at
// all. The base class is built first, as the tree needs a processor to attach to.
struct GlobalSettingsHolder : test::StubProcessor<> {
    explicit GlobalSettingsHolder(bool withParameters)
        : tree(*this, nullptr, params::kParamTreeType,
               withParameters ? params::makeParameterLayout() : juce::AudioProcessorValueTreeState::ParameterLayout{})
    {
    }
    // raw needs the full layout, because an unknown id gives a null pointer in JUCE.
    juce::AudioProcessorValueTreeState tree;

    // Stores a plain value straight into the parameter's value, as a host or a
    // restore may leave it (NaN included).
    void raw(const char* id, float value) { tree.getRawParameterValue(id)->store(value); }
};

}  // namespace

TEST(EngineSettings, ReadFromTheParameterTree)
{
    const settings::EngineSettings defaults{0, 0, -12.0f, 0, 670.0f, 0.030517f, 34.0136f, 0.15f, 0.0f, false};
    GlobalSettingsHolder empty(false);
    // Without parameters, reading gives the same values as a full tree left at its defaults.
    EXPECT_EQ(settings::readGlobalSettings(empty.tree), defaults);
    GlobalSettingsHolder full(true);
    EXPECT_EQ(settings::readGlobalSettings(full.tree), defaults);

    struct Case {
        const char* id;
        float value;
        settings::EngineSettings want;
    };
    // Copies the defaults and changes one field, so each case also demands that the other fields
    // stay as they were.
    const auto with = [&defaults](auto change) {
        settings::EngineSettings s = defaults;
        change(s);
        return s;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Whole-number settings are rounded and limited: 1.5 becomes 2, 0.4 becomes 0, and group 7
    // becomes 3. NaN takes the lowest value, which is the default only where that is 0 or off; for
    // duck.level it gives -60 instead of -12.
    const Case cases[] = {
        {"duck.group", 7.0f, with([](auto& s) { s.duckGroup = 3; })},
        {"duck.mode", 1.5f, with([](auto& s) { s.duckMode = 2; })},
        {"bleed.mode", nan, defaults},
        {"duck.level", nan, with([](auto& s) { s.duckLevelDb = -60.0f; })},
        {"global.autohh.threshold", 0.0f, with([](auto& s) { s.autohhThreshold = 0.01f; })},
        {"global.handtiming", nan, with([](auto& s) { s.handTimingMs = 0.0f; })},
        {"global.stealth.fade", 80.0f, with([](auto& s) { s.stealthCrossfadeMs = 45.0f; })},
        {"global.autohh.choke", -0.5f, defaults},
        {"global.autohh.choke", nan, defaults},
        {"global.resamplerquality", 0.4f, defaults},
        {"global.resamplerquality", 0.6f, with([](auto& s) { s.resamplerQuality = 1; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " = " << c.value);
        // A new tree for each case keeps the previous case's value from carrying over.
        GlobalSettingsHolder h(true);
        h.raw(c.id, c.value);
        EXPECT_EQ(settings::readGlobalSettings(h.tree), c.want);
    }
}
