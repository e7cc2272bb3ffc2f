// The settings page's engine record over the host parameters: the getter's ranges, the
// setter's clamps, its writes (each a gesture, only when it changes), the processor's
// derived automatic hi-hat pair and the lanes' refresh once the processor is prepared.
#include "ui/shell/EngineFixture.h"

#include "audio/params/ParamSlots.h"
#include "audio/settings/GlobalSettings.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/hooks/EngineSettingsHooks.h"

#include <cmath>
#include <limits>
#include <map>

namespace {

// Checks how an engine settings record travels into the host parameters and back. Most tests read
// a record with readGlobalSettings, change some fields, pass it to a writer and compare what the
// parameters then hold. The first fixture exercises writeEngineSettings on a parameter state
// alone, covering limits, gestures and absent parameters. The second runs applyEngineSettings on
// the real processor, where the derived hi-hat values and the lane rebuild counter must react as
// well.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class EngineSettingsHooks : public kv6::test::WidgetTest {
protected:
    kv6::test::FullParamProcessor processor;
};

// The setter's clamps, as read back through the parameters (whose own ranges apply last).
TEST_F(EngineSettingsHooks, TheSetterClampsEachFieldBeforeItWrites)
{
    using S = kv6::settings::EngineSettings;
    // The setters capture nothing, so they convert to plain function pointers; kNaN needs no
    // capture because it is a namespace constant.
    struct Case {
        const char* what;
        void (*set)(S&);
        const char* id;
        float want;
    };
    // Limits differ between similar fields: 0.005 is raised to 0.01 as a threshold but stays 0.005
    // as a choke. NaN mostly lands on the field's lower limit, for example -60 for the duck level.
    const Case cases[] = {
        {"duck group 7", [](S& s) { s.duckGroup = 7; }, "duck.group", 3.0f},
        {"duck group -2", [](S& s) { s.duckGroup = -2; }, "duck.group", 0.0f},
        {"duck level NaN", [](S& s) { s.duckLevelDb = kNaN; }, "duck.level", -60.0f},
        {"duck level -400", [](S& s) { s.duckLevelDb = -400.0f; }, "duck.level", -60.0f},
        {"hand timing 1500", [](S& s) { s.handTimingMs = 1500.0f; }, "global.handtiming", 1000.0f},
        {"hand timing 1000", [](S& s) { s.handTimingMs = 1000.0f; }, "global.handtiming", 1000.0f},
        {"hand timing NaN", [](S& s) { s.handTimingMs = kNaN; }, "global.handtiming", 0.0f},
        {"stealth level 2", [](S& s) { s.stealthLevel = 2.0f; }, "global.stealth.level", 1.0f},
        {"stealth level -1", [](S& s) { s.stealthLevel = -1.0f; }, "global.stealth.level", 0.0f},
        {"stealth fade NaN (the parameter starts at 0.1)", [](S& s) { s.stealthCrossfadeMs = kNaN; }, "global.stealth.fade", 0.1f},
        {"stealth fade 80", [](S& s) { s.stealthCrossfadeMs = 80.0f; }, "global.stealth.fade", 45.0f},
        {"threshold 0.005", [](S& s) { s.autohhThreshold = 0.005f; }, "global.autohh.threshold", 0.01f},
        {"threshold 1", [](S& s) { s.autohhThreshold = 1.0f; }, "global.autohh.threshold", 1.0f},
        {"threshold NaN", [](S& s) { s.autohhThreshold = kNaN; }, "global.autohh.threshold", 0.01f},
        {"choke 0.005", [](S& s) { s.autohhChoke = 0.005f; }, "global.autohh.choke", 0.005f},
        {"choke NaN", [](S& s) { s.autohhChoke = kNaN; }, "global.autohh.choke", 0.0f},
        {"quality 2", [](S& s) { s.resamplerQuality = 2; }, "global.resamplerquality", 1.0f},
        {"quality 1", [](S& s) { s.resamplerQuality = 1; }, "global.resamplerquality", 1.0f},
        {"quality -1", [](S& s) { s.resamplerQuality = -1; }, "global.resamplerquality", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new processor for each row keeps rows independent. With a shared one, "hand timing
        // 1000" would find 1000 already left there by the 1500 row and pass without a write.
        kv6::test::FullParamProcessor fresh;
        S s = kv6::settings::readGlobalSettings(fresh.state);
        c.set(s);
        kv6::writeEngineSettings(fresh.state, s);
        // The tolerance leaves room for rounding when a value passes through the parameter's
        // normalised 0 to 1 form.
        EXPECT_NEAR(fresh.raw(c.id), c.want, 1.0e-4f);
    }
}

// Each changed field is one gesture the host sees; an unchanged record writes nothing.
TEST_F(EngineSettingsHooks, OnlyChangedFieldsAreWrittenEachAsOneGesture)
{
    // Counts callbacks by parameter index. An index gets an entry only when a callback arrives, so
    // comparing whole maps also shows that no other parameter was touched.
    struct Gestures final : juce::AudioProcessorListener {
        std::map<int, int> begun, ended, changed;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { ++changed[index]; }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { ++begun[index]; }
        void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ++ended[index]; }
    } host;
    auto& p = processor.state;
    processor.addListener(&host);
    kv6::writeEngineSettings(p, kv6::settings::readGlobalSettings(p));
    EXPECT_TRUE(host.begun.empty()) << "the current record changes nothing";
    auto s = kv6::settings::readGlobalSettings(p);
    s.duckGroup = 2;
    s.resamplerQuality = 1;
    kv6::writeEngineSettings(p, s);
    // The listener callbacks identify a parameter by index, not by ID, so the expected keys are
    // looked up here.
    const int group = p.getParameter("duck.group")->getParameterIndex();
    const int quality = p.getParameter("global.resamplerquality")->getParameterIndex();
    EXPECT_EQ(host.begun, (std::map<int, int>{{group, 1}, {quality, 1}}));
    EXPECT_EQ(host.ended, host.begun);
    EXPECT_EQ(host.changed, host.begun);
    // The listener is a local and the processor belongs to the fixture, so it must be detached
    // before it goes out of scope.
    processor.removeListener(&host);
}

TEST_F(EngineSettingsHooks, MissingParametersKeepDefaults)
{
    // This state is built without a parameter layout, so every ID lookup in it finds nothing.
    juce::AudioProcessorValueTreeState empty(processor, nullptr);
    const auto s = kv6::settings::readGlobalSettings(empty);
    EXPECT_FLOAT_EQ(s.handTimingMs, 670.0f);
    EXPECT_FLOAT_EQ(s.duckLevelDb, -12.0f);
    kv6::writeEngineSettings(empty, s);  // nothing to write, nothing fails
}

// On the real processor: the derived pair follows the written values, and the lanes are
// refreshed only once the processor is prepared.
class EngineSettingsProcessor : public kv6::test::WidgetTest {
protected:
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> processor;
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Must come before the processor is built, so that JUCE code which checks for the message
        // thread accepts this one.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        processor = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    }
    void TearDown() override
    {
        processor->releaseResources();
        // The processor is destroyed before the base fixture is torn down, the reverse of the
        // order in SetUp.
        processor.reset();
        WidgetTest::TearDown();
    }
    kv6::settings::EngineSettings current() { return kv6::settings::readGlobalSettings(processor->parameterRoom().parameters); }
    void setPlain(const std::string& id, float plain)
    {
        auto* p = processor->parameterRoom().parameters.getParameter(id);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }
};

TEST_F(EngineSettingsProcessor, TheDerivedHiHatPairFollowsTheWrittenValues)
{
    struct Case {
        float threshold, choke;
        float derivedThreshold, derivedChoke;
    };
    // The rows from 0.01 up fit 0.1 + 3 x choke: 0.5 gives 1.6 and 1.0 gives 3.1. The derived
    // threshold stays within 0.01 to 0.99, although the parameter itself accepts 1.0.
    const Case cases[] = {
        {0.005f, 0.005f, 0.01f, 0.1f},  // a choke below 0.01 counts as none
        {0.01f, 0.01f, 0.01f, 0.13f},
        {0.99f, 0.5f, 0.99f, 1.6f},
        {1.0f, 1.0f, 0.99f, 3.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << " / " << c.choke);
        auto s = current();
        s.autohhThreshold = c.threshold;
        s.autohhChoke = c.choke;
        kv6::applyEngineSettings(*processor, s);
        EXPECT_FLOAT_EQ(processor->parameterRoom().autoHiHatThreshold, c.derivedThreshold);
        EXPECT_FLOAT_EQ(processor->parameterRoom().autoHiHatChoke, c.derivedChoke);
        EXPECT_NEAR(current().autohhChoke, c.choke, 1.0e-6f) << "the parameter keeps the choke as given";
    }
}

TEST_F(EngineSettingsProcessor, LanesAreRefreshedOnlyOnceTheProcessorIsPrepared)
{
    kv6::map::MapSession& session = *processor->mapSession();
    // The first and the last lane's hand switch changed behind the poll's back.
    auto changeLanes = [this](float v) {
        // Writes the parameters directly, without applyEngineSettings, so the lanes are still to
        // be refreshed when it is called.
        setPlain(kv6::params::laneParamId(0, "hand"), v);
        setPlain(kv6::params::laneParamId(5, "hand"), v);
    };
    changeLanes(0.0f);
    const std::uint64_t before = session.engineRebuildRequests;
    kv6::applyEngineSettings(*processor, current());
    EXPECT_EQ(session.engineRebuildRequests, before) << "not prepared: no lane rebuilt";
    EXPECT_FLOAT_EQ(current().handTimingMs, 670.0f);

    processor->prepareToPlay(48000.0, 256);
    // The switches were set to 0 above, so 1 is a real change for both lanes.
    changeLanes(1.0f);
    // Read after prepareToPlay and the switch change, so that requests made by either are not
    // credited to the call below.
    const std::uint64_t prepared = session.engineRebuildRequests;
    kv6::applyEngineSettings(*processor, current());
    // Only an increase is required; the number of requests for two changed lanes is left open.
    EXPECT_GT(session.engineRebuildRequests, prepared) << "prepared: the changed lanes are rebuilt";
    const std::uint64_t after = session.engineRebuildRequests;
    kv6::applyEngineSettings(*processor, current());
    EXPECT_EQ(session.engineRebuildRequests, after) << "a second call with nothing changed rebuilds nothing";
}

}  // namespace
