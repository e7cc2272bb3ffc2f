/*
 * Drives whole processor instances through the calls a host makes, from construction and layout
 * queries through preparation, blocks and release, and checks the public answers together with
 * internal state reached through Access. Control usually runs one way: make an instance for a
 * wrapper type, change something on the message thread, play a block, then read counters,
 * published records or event lines. The event log is emptied before each test, so line counts are
 * exact. The crash hook slot, the editor factory, the environment and the map cache ids belong to
 * the process, so tests set them themselves or compare relative values.
 */
#include "processor/Kolvaren6AudioProcessor.h"

#include "audio/LogLines.h"
#include "processor/ProcessorFixture.h"
#include "audio/params/ParamLayout.h"
#include "midi/VirtualMidiOutputPort.h"
#include "processor/shared/ProcessServices.h"
#include "services/telemetry/CrashHooks.h"
#include "services/telemetry/TelemetryService6.h"
#include "support/TestEnv.h"
#include "processor/EditorFactory.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "audio/Diag.h"

#include "support/ProcessorAccess.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "support/MessagePump.h"

using Access = kv6::test::ProcessorAccess;

using kv6::Kolvaren6AudioProcessor;
using kv6::test::eventLines;

namespace {

// Adds nothing to the fixture. The local name gives the suite its own title in the test report.
class ProcessorTest : public kv6::test::ProcessorFixture {};

// List order becomes bus index. An empty list gives a direction without buses, which differs from
// one bus holding a disabled set: the layout cases below use both and expect a refusal for each.
juce::AudioProcessor::BusesLayout layout(std::vector<juce::AudioChannelSet> ins, std::vector<juce::AudioChannelSet> outs)
{
    juce::AudioProcessor::BusesLayout l;
    for (auto& s : ins)
        l.inputBuses.add(s);
    for (auto& s : outs)
        l.outputBuses.add(s);
    return l;
}

// The main set comes first and auxCount copies follow. The default of 6 gives the seven output
// buses the processor declares, while 5 gives six buses, which serves as a wrong bus count.
std::vector<juce::AudioChannelSet> mainAndAux(juce::AudioChannelSet main, juce::AudioChannelSet aux, int auxCount = 6)
{
    std::vector<juce::AudioChannelSet> v{main};
    for (int i = 0; i < auxCount; ++i)
        v.push_back(aux);
    return v;
}

TEST_F(ProcessorTest, AnswersTheHostAfterConstruction)
{
    auto p = make();
    EXPECT_EQ(p->getName(), "Kolvaren 6");
    EXPECT_EQ(p->getLatencySamples(), 3528);
    EXPECT_EQ(p->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p->acceptsMidi());
    EXPECT_TRUE(p->producesMidi());
    EXPECT_FALSE(p->isMidiEffect());
    EXPECT_TRUE(p->hasEditor());
    EXPECT_EQ(p->getNumPrograms(), 1);
    // Program numbers are not range checked by the caller here. Index 5 lies outside the single
    // program and still answers with its name, and selecting program 3 leaves the current one at
    // 0.
    EXPECT_EQ(p->getProgramName(5), "Default");
    p->setCurrentProgram(3);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_TRUE(p->isTimerRunning());
    EXPECT_EQ(p->getTimerInterval(), 33);
    EXPECT_FALSE(Access::engine(*p).constructionFailed);

    // The construction wrote its latency once, with reason 0.
    const auto latency = eventLines(kv6::audio::event::latencyReported);
    // An ASSERT, because the next line indexes the vector. With an empty log an EXPECT would carry
    // on and read past its end.
    ASSERT_EQ(latency.size(), 1u);
    // The fields after the event code begin with the new latency and the one before it, and the
    // reason comes last. Here 3528 replaces 0 for reason 0.
    EXPECT_EQ(latency[0], "D 0x0102 3528 0 0 0");
    EXPECT_EQ(eventLines(kv6::audio::event::constructed).size(), 1u);
}

TEST_F(ProcessorTest, BusesAreInputMainMixAndSixActiveLaneOutputs)
{
    for (auto type : {juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3,
             juce::AudioProcessor::wrapperType_AAX}) {
        // The wrapper type is picked up while the processor is constructed, so each type needs a
        // fresh instance.
        auto p = make(type);
        // The bus counts are asserted before the buses are fetched, since getBus gives a null
        // pointer for an index that does not exist and the calls below go straight through it.
        ASSERT_EQ(p->getBusCount(true), 1);
        EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
        ASSERT_EQ(p->getBusCount(false), 7);
        const char* names[] = {"Main Mix", "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(p->getBus(false, i)->getName(), names[i]);
            EXPECT_TRUE(p->getBus(false, i)->isEnabled());
            EXPECT_EQ(p->getBus(false, i)->getNumberOfChannels(), 2);
        }
    }
}

TEST_F(ProcessorTest, AcceptsOnlyTheLayoutsOfTheRules)
{
    using S = juce::AudioChannelSet;
    // Holds the layout by value, so the table stays valid after the temporaries that built it are
    // gone. The text appears only when a row fails.
    struct Case {
        const char* what;
        juce::AudioProcessor::BusesLayout l;
        bool ok;
    };
    // Neighbouring rows differ in little, so a failure points at one rule. Mono in with a stereo
    // main passes while stereo in with a mono main does not. The six lanes may be disabled
    // together, but one mono lane is enough for a refusal.
    const Case cases[] = {
        {"stereo in, stereo main, six disabled", layout({S::stereo()}, mainAndAux(S::stereo(), S::disabled())), true},
        {"stereo in, mono main", layout({S::stereo()}, mainAndAux(S::mono(), S::disabled())), false},
        {"mono in, mono main", layout({S::mono()}, mainAndAux(S::mono(), S::disabled())), true},
        {"mono in, stereo main, stereo lanes", layout({S::mono()}, mainAndAux(S::stereo(), S::stereo())), true},
        {"no input", layout({}, mainAndAux(S::stereo(), S::stereo())), false},
        {"two inputs", layout({S::stereo(), S::stereo()}, mainAndAux(S::stereo(), S::stereo())), false},
        {"six outputs", layout({S::stereo()}, mainAndAux(S::stereo(), S::stereo(), 5)), false},
        {"a mono lane", layout({S::stereo()}, {S::stereo(), S::mono(), S::stereo(), S::stereo(), S::stereo(), S::stereo(), S::stereo()}), false},
        {"quad input", layout({S::quadraphonic()}, mainAndAux(S::stereo(), S::stereo())), false},
        {"disabled input", layout({S::disabled()}, mainAndAux(S::stereo(), S::stereo())), false},
    };
    // One instance can answer for the whole table, because asking whether a layout is supported
    // does not apply it.
    auto p = make();
    for (const Case& c : cases)
        EXPECT_EQ(p->checkBusesLayoutSupported(c.l), c.ok) << c.what;
    // Outside VST3 refusals are not logged.
    EXPECT_TRUE(eventLines(kv6::audio::event::layoutRefused).empty());
}

TEST_F(ProcessorTest, Vst3LogsAtMostFourRefusals)
{
    using S = juce::AudioChannelSet;
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    // Mixes the lane classes so that the logged counts differ. The six lanes are mono, stereo,
    // disabled, stereo, stereo and quad, which makes three stereo, one disabled and two others,
    // the "3 1 2" that ends the line.
    const auto refused = layout({S::stereo()}, {S::stereo(), S::mono(), S::stereo(), S::disabled(), S::stereo(), S::stereo(), S::quadraphonic()});
    // Six refusals against a limit of four lines. The answer must stay false after logging has
    // stopped, so the limit may touch the log but not the decision.
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(p->checkBusesLayoutSupported(refused));
    const auto lines = eventLines(kv6::audio::event::layoutRefused);
    ASSERT_EQ(lines.size(), 4u);
    // inputs, input class, outputs, main class, stereo aux, disabled aux, other aux
    EXPECT_EQ(lines[0], "D 0x0105 1 2 7 2 3 1 2");
}

TEST_F(ProcessorTest, ReportedLatencyLogsOnlyChanges)
{
    auto p = make();
    // Repeats the value that construction reported, so the single line counted next is still the
    // one from construction, although the reason differs.
    p->setReportedLatency(3528, 1);
    EXPECT_EQ(eventLines(kv6::audio::event::latencyReported).size(), 1u);
    p->setReportedLatency(1024, 1);
    EXPECT_EQ(p->getLatencySamples(), 1024);
    // The new latency goes to two places, the value the host reads and the atomic in the host
    // state. They must agree after a report.
    EXPECT_EQ(Access::host(*p).audioLatency.load(), 1024);
    const auto lines = eventLines(kv6::audio::event::latencyReported);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "D 0x0102 1024 3528 0 1");
}

TEST_F(ProcessorTest, LatencyAfterAMapChangeAndTheTotalLatency)
{
    auto p = make();
    // The expected value is the session latency, taken as at least 0, plus the extra: 3528 + 1024
    // = 4552. Either flag, ownsTimeline or lightMode, overrides the sum with 0.
    struct Case {
        std::int64_t session;
        std::int32_t extra;
        bool ownsTimeline;
        std::uint8_t lightMode;
        int want;
    };
    const Case cases[] = {
        {3528, 1024, false, 0, 4552},
        {-5, 0, false, 0, 0},  // a negative session latency counts as 0
        {0, 1, false, 0, 1},
        {3528, 1024, true, 0, 0},  // ARA rendering drives the timeline
        {3528, 1024, false, 1, 0},  // the light road
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.session << " + " << c.extra);
        // The same instance serves the five rows, so every row writes the four inputs. A row that
        // left one out would inherit it from the row before, for example a set ownsTimeline.
        Access::services(*p).trackMap.mapLookAhead = c.session;
        Access::preparation(*p).kitRoutingLatency = c.extra;
        Access::host(*p).araOwnsTimeline = c.ownsTimeline;
        Access::host(*p).araLightMode = c.lightMode;
        p->araReportLatency();
        EXPECT_EQ(p->getLatencySamples(), c.want);
    }

    // The total: the largest enabled stage latency, plus the classifier's while it counts.
    auto& table = Access::engine(*p).renderEngine.latencyTable;
    // Emptied first, so that stages filled in by construction cannot take part in the maximum.
    table.fill({});
    // Entries are an enabled flag and a latency in samples. Among 300, 900 and 512 the 900 is
    // switched off, so the largest that counts is 512.
    table[2] = {1, 300};
    table[5] = {0, 900};  // not enabled
    table[7] = {1, 512};
    auto& prep = Access::preparation(*p);
    // On top of the stage maximum of 512, a classifier latency of 2048 is ignored while inactive
    // and gives 2560 while active. A negative one adds nothing rather than shortening the total.
    const struct {
        std::uint8_t active;
        std::int64_t classifier;
        std::int64_t want;
    } totals[] = {{0, 2048, 512}, {1, 2048, 2560}, {1, -40, 512}};
    for (const auto& t : totals) {
        prep.renderKitRoutingEngaged = t.active;
        prep.renderKitModelLatency = t.classifier;
        // The flag is cast to int because a uint8_t would be streamed as a character and leave the
        // failure message unreadable.
        EXPECT_EQ(p->totalLatencySamples(), t.want) << int(t.active) << " " << t.classifier;
    }
}

TEST_F(ProcessorTest, HostLoopKeepsOnlyUsableRanges)
{
    auto p = make();
    struct Case {
        bool enabled;
        std::int64_t start, end, wantStart, wantEnd;
    };
    // The order of the rows matters, as they share one processor. The first stores 10 to 20, so
    // the empty range after it shows that an unusable range clears the stored loop to -1, -1
    // instead of leaving the old one in place.
    const Case cases[] = {{true, 10, 20, 10, 20}, {true, 0, 0, -1, -1}, {true, -1, 100, -1, -1}, {false, 10, 20, -1, -1}};
    for (const Case& c : cases) {
        p->hostLoopChanged(c.enabled, c.start, c.end);
        EXPECT_EQ(p->hostLoop(), std::make_pair(c.wantStart, c.wantEnd));
    }
}

TEST_F(ProcessorTest, RenderGateOpensForAPendingRestoreInRealtimeOnly)
{
    auto p = make();
    EXPECT_FALSE(p->isRenderGateOpen());
    Access::host(*p).restorePending.store(1);
    EXPECT_TRUE(p->isRenderGateOpen());
    // The restore is still pending at this point. Switching to offline rendering alone closes the
    // gate, so the flag and the realtime mode are both part of the answer.
    p->setNonRealtime(true);
    EXPECT_FALSE(p->isRenderGateOpen());
    // Two calls give a count of 2: deferred restores are counted one by one and not folded into a
    // flag.
    p->noteDeferredRestore();
    p->noteDeferredRestore();
    EXPECT_EQ(Access::host(*p).deferredRestoreCount.load(), 2);
}

TEST_F(ProcessorTest, ExposesTheTableInHostOrder)
{
    auto p = make();
    const auto& all = p->getParameters();
    // The total follows from the groups checked below: 202 + 202 + 205 + 207 + 202 + 202 = 1220
    // lane rows, then 34 rows outside the lanes. The first of those has index 1220 and the last
    // 1253. Asserted, since the ids are looked up by fixed index.
    ASSERT_EQ(all.size(), 1254);
    EXPECT_EQ(Access::params(*p).parameters.state.getType().toString(), "KV6PARAMS");

    // The host list holds base class pointers, and paramID belongs to the derived class, hence the
    // cast.
    const auto id = [&](int i) { return dynamic_cast<juce::AudioProcessorParameterWithID*>(all[i])->paramID; };
    EXPECT_EQ(id(0), "kick.blend");
    EXPECT_EQ(id(201), "kick.synth.noisewidth");
    EXPECT_EQ(id(202), "snare.blend");
    // The hat group ends with its three own rows, the toms group with its five.
    EXPECT_EQ(id(404 + 204), "hat.split2");
    // The hat group starts at 404, after two groups of 202. Its shared rows are 0 to 201, so its
    // own start at 202 and end at 204. The toms group starts at 404 + 205 = 609, and 206 is its
    // last row.
    EXPECT_EQ(id(404 + 202), "hat.art.auto");
    EXPECT_EQ(id(609 + 206), "toms.art.fit");
    EXPECT_EQ(id(1220), "master.level");
    EXPECT_EQ(id(1253), "bleed.mode");

    const auto& tree = p->getParameterTree();
    // Passing false keeps the search to direct children, so nested groups would not be counted.
    // The same argument on the root below yields just the 34 parameters that belong to no lane.
    const auto groups = tree.getSubgroups(false);
    ASSERT_EQ(groups.size(), 6);
    const char* ids[] = {"lane.kick", "lane.snare", "lane.hat", "lane.toms", "lane.ride", "lane.crash"};
    const char* names[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
    const int sizes[] = {202, 202, 205, 207, 202, 202};
    for (int g = 0; g < 6; ++g) {
        EXPECT_EQ(groups[g]->getID(), ids[g]);
        EXPECT_EQ(groups[g]->getName(), names[g]);
        EXPECT_EQ(groups[g]->getSeparator(), "|");
        EXPECT_EQ(groups[g]->getParameters(false).size(), sizes[g]);
    }
    EXPECT_EQ(tree.getParameters(false).size(), 34);

    // Every table row is wired to the audio side, and the slot cache is whole.
    for (const auto* v : Access::engine(*p).paramSnapshot.rawValues)
        ASSERT_NE(v, nullptr);
    // The audio side reads through cached pointers, so a parameter id that found no match would
    // show up here as a null or an incomplete cache and not later during a block.
    EXPECT_TRUE(Access::engine(*p).paramSnapshot.slots.complete);
    EXPECT_NE(Access::params(*p).inputModeValue, nullptr);
    EXPECT_NE(Access::params(*p).pluginOnValue, nullptr);
    EXPECT_NE(Access::params(*p).xfadeValue, nullptr);
}

TEST_F(ProcessorTest, SettingsSeedTheGlobalsWithDefaultsWhenNoFileExists)
{
    auto p = make();
    // Reads the plain value in the parameter's own unit, such as milliseconds or decibels, not the
    // 0 to 1 value a host sees.
    const auto value = [&](const char* id) { return Access::params(*p).parameters.getRawParameterValue(id)->load(); };
    EXPECT_FLOAT_EQ(value("global.handtiming"), 670.0f);
    EXPECT_FLOAT_EQ(value("global.stealth.level"), 0.030517f);
    EXPECT_FLOAT_EQ(value("global.stealth.fade"), 34.0136f);
    EXPECT_FLOAT_EQ(value("global.autohh.threshold"), 0.15f);
    EXPECT_FLOAT_EQ(value("duck.level"), -12.0f);
    for (const char* id : {"duck.mode", "duck.group", "bleed.mode", "global.autohh.choke", "global.resamplerquality"})
        EXPECT_EQ(value(id), 0.0f) << id;
    // These two fields are derived from the parameters and need not equal them. The choke
    // parameter is 0 here while its field holds 0.1, and with the parameter at 1 the next test
    // finds 3.1.
    EXPECT_FLOAT_EQ(Access::params(*p).autoHiHatThreshold, 0.15f);
    EXPECT_FLOAT_EQ(Access::params(*p).autoHiHatChoke, 0.1f);
    EXPECT_TRUE(Access::services(*p).midiPort->enabled);
}

TEST_F(ProcessorTest, SettingsFileUnderXdgConfigSeedsAndIsLimited)
{
    // The settings are read during construction, so the file has to be complete on disk before
    // make() is called.
    const juce::File file = juce::File(juce::String(std::getenv("XDG_CONFIG_HOME"))).getChildFile("QuilloryLabs/Kolvaren6/Kolvaren6.settings");
    {
        // Most numbers lie outside their parameter's range on purpose, to show the limiting: 5000
        // ms ends at 1000, -80 dB at -60 and a quality of 2 at 1.
        juce::PropertiesFile props(file, juce::PropertiesFile::Options());
        props.setValue("duck.mode", "receive");
        props.setValue("duck.group", "B");
        props.setValue("bleed.mode", "Send");
        props.setValue("trigger.handTimingMs", 5000);
        props.setValue("stealth.crossfadeMs", -3);
        props.setValue("autohh.threshold", 1.0);
        props.setValue("autohh.choke", 1);
        props.setValue("audio.resamplerQuality", 2);
        props.setValue("virtualMidiOutput", false);
        props.setValue("duck.depthDb", -80);
        // Saved explicitly, so that a failed write ends the test here and is not mistaken for
        // defaults being seeded.
        ASSERT_TRUE(props.saveIfNeeded());
    }
    auto p = make();
    const auto value = [&](const char* id) { return Access::params(*p).parameters.getRawParameterValue(id)->load(); };
    // Words in the file become choice indices: "receive" gives 2 and "B" gives 1. "Send" with a
    // capital matches no choice and leaves the mode at 0.
    EXPECT_EQ(value("duck.mode"), 2.0f);
    EXPECT_EQ(value("duck.group"), 1.0f);
    EXPECT_EQ(value("bleed.mode"), 0.0f);  // the comparison is exact
    EXPECT_EQ(value("global.handtiming"), 1000.0f);
    // The seed is 0 ms; the parameter's own range starts at 0.1 ms.
    EXPECT_FLOAT_EQ(value("global.stealth.fade"), 0.1f);
    EXPECT_EQ(value("global.autohh.threshold"), 1.0f);
    // The parameter itself keeps 1.0. The limit of 0.99 applies to the derived field alone, so the
    // two differ at the top of the range.
    EXPECT_FLOAT_EQ(Access::params(*p).autoHiHatThreshold, 0.99f);
    EXPECT_FLOAT_EQ(Access::params(*p).autoHiHatChoke, 3.1f);
    EXPECT_EQ(value("global.resamplerquality"), 1.0f);
    EXPECT_EQ(value("duck.level"), -60.0f);
    EXPECT_FALSE(Access::services(*p).midiPort->enabled);
    EXPECT_FALSE(Access::services(*p).midiPort->isOpen());
}

TEST_F(ProcessorTest, TwoProcessorsShareTheProcessWideServices)
{
    auto a = make();
    auto b = make();
    // Comparing the pointers proves that both processors hold the same objects and not merely
    // equal ones.
    EXPECT_EQ(Access::services(*a).telemetry, Access::services(*b).telemetry);
    EXPECT_EQ(Access::services(*a).telemetry, Access::services(*a).noticeTelemetry);
    EXPECT_EQ(Access::services(*a).sharedBus, Access::services(*b).sharedBus);
    EXPECT_EQ(Access::services(*a).midiPort, Access::services(*b).midiPort);
    EXPECT_EQ(Access::services(*a).araReader, Access::services(*b).araReader);
    EXPECT_EQ(Access::services(*a).mapCache, Access::services(*b).mapCache);
    EXPECT_EQ(Access::services(*a).importRunner, Access::services(*b).importRunner);
    EXPECT_EQ(Access::services(*a).libraryHub, Access::services(*b).libraryHub);
    // Owner ids count up from 1 in a fresh process.
    EXPECT_GE(Access::services(*a).mapCacheClientId, 1u);
    // Relies on a being made directly before b. Ids are handed out in order of construction, so a
    // processor made between the two would break the step of one.
    EXPECT_EQ(Access::services(*b).mapCacheClientId, Access::services(*a).mapCacheClientId + 1);
    // The port counts the processors that use it, apart from the shared ownership of the object,
    // and the count must fall again when one of them goes.
    EXPECT_EQ(Access::services(*a).midiPort->users, 2);
    EXPECT_TRUE(Access::services(*a).araReader->isThreadRunning());
    EXPECT_FALSE(Access::services(*a).telemetry->isThreadRunning());

    const std::uint64_t firstId = Access::services(*a).mapCacheClientId;
    // Weak pointers watch the services without keeping them alive. A shared_ptr held here would
    // make the expiry checks below fail.
    std::weak_ptr<kv6::telem::TelemetryService6> oldTelemetry = Access::services(*a).telemetry;
    std::weak_ptr<kv6::KvSharedBus> oldBus = Access::services(*a).sharedBus;
    std::weak_ptr<kv6::VirtualMidiOutputPort> oldPort = Access::services(*a).midiPort;
    std::weak_ptr<kv6::ara::SharedTimeSliceThread6> oldReader = Access::services(*a).araReader;
    // The processors go one at a time. After the first the bus must survive, because a still holds
    // it. After the second the last owner is gone and the four watched services must be destroyed.
    b.reset();
    EXPECT_EQ(Access::services(*a).midiPort->users, 1);
    EXPECT_FALSE(oldBus.expired());
    a.reset();
    EXPECT_TRUE(oldTelemetry.expired());
    EXPECT_TRUE(oldBus.expired());
    EXPECT_TRUE(oldPort.expired());
    EXPECT_TRUE(oldReader.expired());

    // A new processor makes fresh services; the map cache lives on with the next id.
    auto c = make();
    EXPECT_NE(Access::services(*c).telemetry, nullptr);
    EXPECT_NE(Access::services(*c).sharedBus, nullptr);
    EXPECT_EQ(Access::services(*c).midiPort->users, 1);
    EXPECT_TRUE(Access::services(*c).araReader->isThreadRunning());
    // The two earlier processors took firstId and firstId + 1. The counter did not start again
    // when the other services were rebuilt, so the third gets firstId + 2.
    EXPECT_EQ(Access::services(*c).mapCacheClientId, firstId + 2);
}

TEST_F(ProcessorTest, MidiExportInstanceIdIsAVersion4Uuid)
{
    auto p = make();
    const juce::String id(Access::services(*p).midiExportCache.instanceId);
    ASSERT_EQ(id.length(), 32);
    EXPECT_TRUE(id.containsOnly("0123456789abcdef"));
    // In the dashed form of a UUID the groups have 8, 4, 4, 4 and 12 digits. Without dashes the
    // third group starts at index 12, where the version digit stands, and the fourth at 16, whose
    // digit carries the variant.
    EXPECT_EQ(id[12], '4');
    EXPECT_TRUE(juce::String("89ab").containsChar(id[16]));
    // The second processor is a temporary that lives until the end of this statement. It shows
    // that the id belongs to the instance and is not shared by the process.
    EXPECT_NE(juce::String(Access::services(*make()).midiExportCache.instanceId), id);
}

TEST_F(ProcessorTest, DirectOutputsFollowTheOutputBuses)
{
    using DO = kv6::host::HostAdapters::DirectOut;
    // The argument lists the channel count of each output bus, main first, so lane k is bus k + 1.
    // With stereo buses throughout, lane 0 starts at channel 2 and lane 5 at 2 + 2 * 5 = 12.
    const auto all = kv6::host::HostAdapters::mapDirectOuts({2, 2, 2, 2, 2, 2, 2});
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(all[k].enabled);
        EXPECT_EQ(all[k].channelOffset, 2 + 2 * k);
    }
    for (const DO& d : kv6::host::HostAdapters::mapDirectOuts({2}))
        EXPECT_FALSE(d.enabled);
    // Lane 0 has a stereo bus, lane 1 has a mono one and the rest have none. A lane bus must be
    // stereo to be used, and a lane that is not enabled carries the offset -1.
    const auto three = kv6::host::HostAdapters::mapDirectOuts({2, 2, 1});
    EXPECT_TRUE(three[0].enabled);
    EXPECT_EQ(three[0].channelOffset, 2);
    for (int k = 1; k < 6; ++k) {
        EXPECT_FALSE(three[k].enabled);
        EXPECT_EQ(three[k].channelOffset, -1);
    }
    // A disabled lane bus in the middle: later lanes still count the channels before them.
    const auto gap = kv6::host::HostAdapters::mapDirectOuts({2, 0, 2, 2, 2, 2, 2});
    EXPECT_FALSE(gap[0].enabled);
    EXPECT_EQ(gap[1].channelOffset, 2);

    auto p = make();
    // Construction leaves the offsets unset. They are filled in by prepareToPlay, so code that
    // reads them has to run after a preparation.
    for (const auto& d : Access::host(*p).laneDirectOuts)
        EXPECT_EQ(d.channelOffset, -1);
    p->prepareToPlay(48000.0, 256);
    EXPECT_EQ(Access::host(*p).laneDirectOuts[5].channelOffset, 12);
}

TEST_F(ProcessorTest, DeviceStateIsCountedInTheStandaloneOnly)
{
    auto plugin = make(juce::AudioProcessor::wrapperType_VST3);
    // Called directly, since the point is that the method itself ignores the report when the
    // wrapper is not the standalone.
    plugin->noteDeviceState(true, 512, 48000.0);
    EXPECT_EQ(Access::host(*plugin).deviceState.startCount.load(), 0);
    EXPECT_TRUE(eventLines(kv6::audio::event::deviceState).empty());

    auto app = make(juce::AudioProcessor::wrapperType_Standalone);
    // Nothing calls noteDeviceState here: preparing and releasing are themselves counted as one
    // start and one stop.
    app->prepareToPlay(48000.0, 512);
    app->releaseResources();
    EXPECT_EQ(Access::host(*app).deviceState.startCount.load(), 1);
    EXPECT_EQ(Access::host(*app).deviceState.stopCount.load(), 1);
    // The rate and block of the last start are kept after the stop, although the line logged for
    // the stop carries 0 for both.
    EXPECT_EQ(Access::host(*app).deviceState.rate, 48000.0);
    EXPECT_EQ(Access::host(*app).deviceState.block, 512);
    const auto lines = eventLines(kv6::audio::event::deviceState);
    ASSERT_EQ(lines.size(), 2u);
    // The fields begin with whether the device runs, the starts and the stops, followed by rate
    // and block. The start gives 1 1 0 and the stop 0 1 1.
    EXPECT_EQ(lines[0], "D 0x0A08 1 1 0 48000 512 0 0");
    EXPECT_EQ(lines[1], "D 0x0A08 0 1 1 0 0 0 0");
}

// The crash-reporting kit starts through the slot the application's main fills:
// once per process however many standalone processors it makes, never inside a
// host; an empty slot is noted once (event 0x0A01) and nothing is called.
TEST_F(ProcessorTest, CrashReportingStartsOncePerProcessThroughTheSlot)
{
    // Static, so that the table's lambdas can reach the counters without capturing anything.
    static std::atomic<int> inits{0};
    static std::atomic<int> shutdowns{0};
    // The entries are start, shutdown, running query and tag writer. The start counts first and
    // judges its options afterwards, so a call with a wrong database path would still show in the
    // count.
    static const kv6::telem::CrashSdkHookTable counting{
        [](const kv6::telem::CrashSdkOptions* o) { return ++inits, o != nullptr && o->databasePath.endsWith("SentryDB"); },
        [] { ++shutdowns; }, nullptr, nullptr};
    struct Case {
        const char* name;
        const kv6::telem::CrashSdkHookTable* slot;
        juce::AudioProcessor::WrapperType type;
        int inits, shutdowns;
        std::size_t noTableEvents;
    };
    // Two processors are made per row. With a filled slot the standalone gives one start but two
    // shutdowns, and with an empty slot one event and no calls. Inside a host the filled slot is
    // left alone and nothing is logged.
    const Case cases[] = {
        {"standalone with the table", &counting, juce::AudioProcessor::wrapperType_Standalone, 1, 2, 0},
        {"standalone with an empty slot", nullptr, juce::AudioProcessor::wrapperType_Standalone, 0, 0, 1},
        {"inside a host", &counting, juce::AudioProcessor::wrapperType_VST3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture clears the log once per test and not per row. The remembered start must be
        // forgotten too, or later rows would reuse the first row's answer.
        kv6::diag::testhooks::reset();
        kv6::telem::testhooks::resetCrashReportingStart();
        inits = 0;
        shutdowns = 0;
        // Filled before the processors are made, because the start happens in their construction.
        kv6::telem::crashSdkHooks.store(c.slot);
        {
            // Both live at the same time and go at the closing brace, so the shutdowns are
            // complete before the counters are read. The slot is emptied only after that and stays
            // filled for their whole lives.
            auto first = make(c.type);
            auto second = make(c.type);
        }
        kv6::telem::crashSdkHooks.store(nullptr);
        EXPECT_EQ(inits.load(), c.inits);
        EXPECT_EQ(shutdowns.load(), c.shutdowns) << "each standalone processor closes the kit as it goes";
        const auto lines = eventLines(kv6::telem::kNoCrashHooksEvent);
        EXPECT_EQ(lines.size(), c.noTableEvents);
        for (const auto& line : lines)
            EXPECT_EQ(line, "D 0x0A01");
    }
    // The first start's answer stands for every later caller, without a call.
    kv6::telem::testhooks::resetCrashReportingStart();
    inits = 0;
    kv6::telem::crashSdkHooks.store(&counting);
    // The options come from a callable, so they need not be built when no start takes place. The
    // second call below passes an empty one and still answers true, with the start count left at
    // 1.
    const auto options = [] { return kv6::telem::CrashSdkOptions{"", "x/SentryDB"}; };
    EXPECT_TRUE(kv6::telem::startCrashReportingOnce(options));
    EXPECT_TRUE(kv6::telem::startCrashReportingOnce({}));
    EXPECT_EQ(inits.load(), 1);
    // The slot and the remembered start outlive this test, so both are put back before anything
    // else uses them.
    kv6::telem::crashSdkHooks.store(nullptr);
    kv6::telem::testhooks::resetCrashReportingStart();

    // Tags go through the slot only while its kit answers that it runs.
    static std::string tags;
    static const kv6::telem::CrashSdkHookTable tagging{nullptr, nullptr, [] { return true; },
                                                   [](const char* n, const char* v) { tags += std::string(n) + "=" + v + ";"; }};
    // Three states in turn: an empty slot, a table without a running query, and one that answers
    // true. The tags 1 and 2 are dropped rather than kept for later, so the string ends with the
    // third alone.
    EXPECT_FALSE(kv6::telem::crashReportingActive());
    kv6::telem::setCrashTag("mode", "1");
    kv6::telem::crashSdkHooks.store(&counting);
    EXPECT_FALSE(kv6::telem::crashReportingActive()) << "no isActive entry";
    kv6::telem::setCrashTag("mode", "2");
    kv6::telem::crashSdkHooks.store(&tagging);
    EXPECT_TRUE(kv6::telem::crashReportingActive());
    kv6::telem::setCrashTag("mode", "3");
    kv6::telem::crashSdkHooks.store(nullptr);
    EXPECT_EQ(tags, "mode=3;");
}

TEST_F(ProcessorTest, BlocksPassTheInputThroughAndSilenceTheLanes)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(44100.0, 64);
    // Fourteen channels are the seven stereo output buses. Processing is in place: the input
    // arrives in channels 0 and 1, which are also the main mix.
    juce::AudioBuffer<float> buffer(14, 64);
    // Gives the channels nonzero levels, from 0.25 on the first to 3.5 on the last, so a lane
    // channel that the block failed to clear cannot pass as silence.
    for (int ch = 0; ch < 14; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample(ch, i, 0.25f * static_cast<float>(ch + 1));
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    for (int ch = 2; ch < 14; ++ch)
        EXPECT_EQ(buffer.getMagnitude(ch, 0, 64), 0.0f) << ch;

    // The first block after preparation found the snapshot already taken.
    EXPECT_EQ(Access::engine(*p).settingsSignature.snapshots, 1u);
    // Preparation took snapshot number 1, and the block found its inputs unchanged and skipped.
    // The parameter write that follows makes the next block take and publish number 2.
    EXPECT_EQ(Access::engine(*p).settingsSignature.skips, 1u);
    Access::params(*p).parameters.getParameter("kick.level")->setValueNotifyingHost(0.25f);
    p->processBlock(buffer, midi);
    EXPECT_EQ(Access::engine(*p).settingsSignature.snapshots, 2u);
    EXPECT_EQ(Access::engine(*p).renderEngine.snapshotExchange.publications.load(), 2u);

    // Without a kit the input comes out after the latency the processor reports
    // (the second block's input was the first one's output).
    const std::int64_t latency = p->totalLatencySamples();
    ASSERT_GT(latency, 0);
    // Two blocks of 64 have been played, hence the start at 128. The loop ends with at least
    // latency + 192 samples fed, so the last output sample is input sample 191 or later, well
    // inside the constant part.
    for (std::int64_t done = 128; done < latency + 192; done += 64) {
        // Refilled for each block, because the previous one wrote its output over the input.
        for (int i = 0; i < 64; ++i) {
            buffer.setSample(0, i, 0.25f);
            buffer.setSample(1, i, 0.5f);
        }
        p->processBlock(buffer, midi);
    }
    EXPECT_EQ(buffer.getSample(0, 63), 0.25f);
    EXPECT_EQ(buffer.getSample(1, 63), 0.5f);
}

// An instance prepared at 44.1 kHz in 64-frame blocks, one block played.
struct SnapshotRig {
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    // Takes ownership of the instance and plays one block, so that what the first block after a
    // preparation does is over before a test reads its counters.
    explicit SnapshotRig(std::unique_ptr<Kolvaren6AudioProcessor> made) : p(std::move(made))
    {
        p->prepareToPlay(44100.0, 64);
        // In-place processing needs a buffer as wide as the larger of the input and output channel
        // counts. The floor of 2 keeps it stereo at least.
        buffer.setSize(std::max({2, p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()}), 64);
        p->processBlock(buffer, midi);
    }
};

// Every road that changes what the block's snapshot reads is heard by the next
// block, and a block after it reads nothing: the host's writes (the editor's
// and a plug-in wrapper's), the trigger settings, the layer gains and a stack
// entry's published word.
TEST_F(ProcessorTest, EveryWriterOfTheSnapshotInputsIsHeardByTheNextBlock)
{
    SnapshotRig rig(make(juce::AudioProcessor::wrapperType_VST3));
    auto& p = rig.p;
    auto& buffer = rig.buffer;
    auto& midi = rig.midi;
    auto& tree = Access::params(*p).parameters;
    const struct {
        const char* name;
        std::function<void()> change;
    } roads[] = {
        {"host automation", [&] { tree.getParameter("kick.level")->setValueNotifyingHost(0.25f); }},
        {"a wrapper's write",
         [&] {
             // Sets the value and notifies the listeners in two separate calls, without passing
             // through setValueNotifyingHost as the first road does.
             juce::RangedAudioParameter* pan = tree.getParameter("snare.pan");
             pan->setValue(0.8f);
             pan->sendValueChangedMessageToListeners(0.8f);
         }},
        {"hat split, then its trigger settings",
         [&] {
             // The split is itself a host write that the next block would pick up. A block is
             // played inside the change to use that up, so the snapshot counted afterwards can
             // come only from syncLaneParameters.
             tree.getParameter("hat.split1")->setValueNotifyingHost(0.2f);
             p->processBlock(buffer, midi);
             Access::params(*p).syncLaneParameters(2);
         }},
        {"layer gains",
         [&] {
             // The layer state is edited directly, which notifies nobody. The refresh for the same
             // lane carries the new envelope to where the block reads it.
             Access::preparation(*p).laneLayerState[3].layers[2].envelope = {4.0f, 5.0f, 6.0f};
             Access::preparation(*p).refreshLaneLayerGains(3);
         }},
        {"a stack entry's word",
         [&] { Access::engine(*p).renderEngine.kitCells->stackViews[1].gates[5].store(0x0101u); }},
    };
    const auto& sig = Access::engine(*p).settingsSignature;
    for (const auto& road : roads) {
        road.change();
        // Read after the change and not before, because the hat split road plays a block of its
        // own.
        const std::uint64_t snapshots = sig.snapshots;
        const std::uint64_t unbuilt = sig.unbuilt;
        // The first block must take exactly one snapshot. The second finds nothing new: the
        // snapshot count stands still, and the block is counted as one that built no signature.
        p->processBlock(buffer, midi);
        EXPECT_EQ(sig.snapshots, snapshots + 1) << road.name;
        p->processBlock(buffer, midi);
        EXPECT_EQ(sig.snapshots, snapshots + 1) << road.name;
        EXPECT_EQ(sig.unbuilt, unbuilt + 1) << road.name << ": the quiet block builds no signature";
    }
    // Lane 1 is the snare. Its pan was written two-stage in the second round and must still be in
    // the published copy after the later rounds, converted from 0.8 to the plain value.
    EXPECT_EQ(Access::engine(*p).renderEngine.snapshotExchange.readCopy().lanes[1].effects.pan,
              tree.getParameter("snare.pan")->convertFrom0to1(0.8f));
}

// A host write applies again only the lanes whose records it rebuilt; the
// others keep the settings they hold without an apply, and every lane's layer
// gains, slot windows and stack picks follow its record's layer slots. A
// change noted without a row may have moved more than the records, so every
// lane applies.
TEST_F(ProcessorTest, AHostWriteAppliesOnlyTheLanesWhoseRecordsItRebuilt)
{
    SnapshotRig rig(make(juce::AudioProcessor::wrapperType_VST3));
    auto& lanes = Access::engine(*rig.p).renderEngine.lanes;
    auto& tree = Access::params(*rig.p).parameters;
    const auto write = [&tree](const char* id, float value) { tree.getParameter(id)->setValueNotifyingHost(value); };
    using Lanes = std::array<bool, 6>;
    constexpr Lanes all{true, true, true, true, true, true};
    // The flags in applied are in lane order: kick, snare, hat, toms, ride, crash. An empty list
    // means that no lane applies, as for the master alone.
    const struct {
        const char* name;
        std::function<void()> change;
        Lanes applied;
    } cases[] = {
        {"a lane's level", [&] { write("kick.level", 0.25f); }, {true, false, false, false, false, false}},
        {"two lanes and the master",
         [&] {
             write("snare.pan", 0.8f);
             write("toms.synth.level", 0.4f);
             write("master.level", 0.3f);
         },
         {false, true, false, true, false, false}},
        {"the master alone", [&] { write("master.level", 0.6f); }, {}},
        {"a stack slot's level and velocity window",
         [&] {
             write("ride.stack1.level", 0.5f);
             write("ride.stack2.lo", 0.25f);
             write("ride.stack2.hi", 0.75f);
         },
         {false, false, false, false, true, false}},
        {"a global the lanes take", [&] { write("global.handtiming", 0.7f); }, all},
        {"a change without a row", [&] { kv6::render::noteSettingsChange(Access::engine(*rig.p).paramSnapshot); }, all},
    };
    for (const auto& c : cases) {
        // The counts are taken before the change, so the comparison sees whatever the write and
        // the following block do together.
        std::array<std::uint64_t, 6> before{};
        for (std::size_t k = 0; k < 6; ++k)
            before[k] = lanes[k].settingsApplies;
        c.change();
        rig.p->processBlock(rig.buffer, rig.midi);
        // A copy, so the checks below work on one consistent record.
        const kv6::render::SnapshotWorking published = Access::engine(*rig.p).renderEngine.snapshotExchange.readCopy();
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(lanes[k].settingsApplies != before[k], c.applied[k]) << c.name << ", lane " << k;
            // What every lane plays with is the published record (the choke word aside).
            kv6::render::LaneSettingsRecord expected = published.lanes[k];
            // The word is taken over from the lane itself, which lets the comparison cover the
            // rest of the record without failing on this field.
            expected.detection.reservedWord = lanes[k].appliedSettings.detection.reservedWord;
            EXPECT_TRUE(lanes[k].appliedSettings == expected) << c.name << ", lane " << k;
            // And so is what the lane derives from its layer slots.
            const kv6::render::LayerSlotSettings& layers = published.lanes[k].layers;
            // Both layer slots are checked in the three places that keep their own copy: the level
            // ramps, the handover and the stack choice. If one missed an update, the lane would
            // mix old and new windows.
            for (std::size_t j = 0; j < 2; ++j) {
                EXPECT_EQ(lanes[k].layerRamps[j].target, layers.slotLevels[j]) << c.name << ", lane " << k << ", slot " << j;
                EXPECT_EQ(lanes[k].handover.slots[j].velocityLow, layers.slotVelLo[j]) << c.name << ", lane " << k;
                EXPECT_EQ(lanes[k].handover.slots[j].velocityHigh, layers.slotVelHi[j]) << c.name << ", lane " << k;
                EXPECT_EQ(lanes[k].chain.stackSelect[j].velocityLow, layers.slotVelLo[j]) << c.name << ", lane " << k;
                EXPECT_EQ(lanes[k].chain.stackSelect[j].velocityHigh, layers.slotVelHi[j]) << c.name << ", lane " << k;
            }
        }
    }
}

// The host's writes name their parameter: the block rereads those rows only
// and publishes what a full snapshot of the same values gives.
TEST_F(ProcessorTest, HostWritesNameTheirRowsAndPublishAFullSnapshotsRecords)
{
    SnapshotRig rig(make(juce::AudioProcessor::wrapperType_VST3));
    const struct {
        const char* name;
        // The values are on the host's 0 to 1 scale, not in plain units.
        std::vector<std::pair<const char*, float>> writes;
    } cases[] = {
        {"a lane's level", {{"kick.level", 0.25f}}},
        {"two lanes, the master and a global the lanes take",
         {{"snare.pan", 0.8f}, {"toms.synth.level", 0.4f}, {"master.level", 0.3f}, {"global.handtiming", 0.7f}}},
    };
    const auto& sig = Access::engine(*rig.p).settingsSignature;
    auto& snap = Access::engine(*rig.p).paramSnapshot;
    for (const auto& c : cases) {
        // The writes of a case are made before the single block, so four writes must still give
        // one row snapshot and not four.
        for (const auto& [id, value] : c.writes) {
            juce::RangedAudioParameter* param = Access::params(*rig.p).parameters.getParameter(id);
            ASSERT_NE(param, nullptr) << id;
            param->setValueNotifyingHost(value);
        }
        const std::uint64_t rows = sig.rowSnapshots;
        rig.p->processBlock(rig.buffer, rig.midi);
        EXPECT_EQ(sig.rowSnapshots, rows + 1) << c.name;
        // Copied before the full snapshot is taken, because that one rebuilds the working records
        // the copy is compared with. The block's partial result is thereby held against a complete
        // reading of the same values.
        const kv6::render::SnapshotWorking published = Access::engine(*rig.p).renderEngine.snapshotExchange.readCopy();
        kv6::render::snapshotParameters(snap);
        for (int l = 0; l < 6; ++l)
            EXPECT_TRUE(published.lanes[static_cast<std::size_t>(l)] == snap.working.lanes[static_cast<std::size_t>(l)])
                << c.name << ", lane " << l;
        EXPECT_TRUE(published.globals == snap.working.globals) << c.name;
    }
}

// A second preparation at the same rate finds the parameters as they were;
// the records the next host write publishes still hold every lane's settings.
TEST_F(ProcessorTest, AHostWriteAfterASecondPreparationPublishesEveryLanesRecords)
{
    SnapshotRig rig(make(juce::AudioProcessor::wrapperType_VST3));
    auto& tree = Access::params(*rig.p).parameters;
    // Puts values other than the defaults into lanes 1 and 2 before the second preparation, so a
    // loss of their records would be visible.
    tree.getParameter("snare.pan")->setValueNotifyingHost(0.8f);
    tree.getParameter("hat.stack1.level")->setValueNotifyingHost(0.3f);
    rig.p->processBlock(rig.buffer, rig.midi);
    rig.p->prepareToPlay(44100.0, 64);
    rig.p->processBlock(rig.buffer, rig.midi);
    // Writes to the kick alone, so the block has a reason to reread just that lane's rows. The
    // other records must come from what was kept across the preparation.
    tree.getParameter("kick.level")->setValueNotifyingHost(0.25f);
    rig.p->processBlock(rig.buffer, rig.midi);
    auto& snap = Access::engine(*rig.p).paramSnapshot;
    const kv6::render::SnapshotWorking published = Access::engine(*rig.p).renderEngine.snapshotExchange.readCopy();
    kv6::render::snapshotParameters(snap);
    for (int l = 0; l < 6; ++l)
        EXPECT_TRUE(published.lanes[static_cast<std::size_t>(l)] == snap.working.lanes[static_cast<std::size_t>(l)]) << "lane " << l;
    EXPECT_TRUE(published.globals == snap.working.globals);
    // Compared with the value written, since the two snapshots above would also agree if both had
    // fallen back to the default.
    EXPECT_EQ(published.lanes[1].effects.pan, tree.getParameter("snare.pan")->convertFrom0to1(0.8f));
}

TEST_F(ProcessorTest, WithoutASequencerTheMidiPortStaysClosedAndBlocksGoOn)
{
    if (::access("/dev/snd/seq", R_OK | W_OK) == 0)
        GTEST_SKIP() << "an ALSA sequencer is present";
    // Said once per process: an earlier case of this process may have said it already.
    kv6::virtualMidiUnavailableSaid().store(false);
    ::testing::internal::CaptureStderr();
    // The port is opened during construction, so the capture of stderr has to be running already.
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[midi-port] virtual MIDI output unavailable on this system\n"), std::string::npos) << err;
    const auto& port = Access::services(*p).midiPort;
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->isOpen());
    // A closed port still counts its user, and the block state still points at it. The audio side
    // therefore holds a valid pointer and learns from the port itself that it is not open.
    EXPECT_EQ(port->users, 1);
    EXPECT_EQ(Access::blockState(*p).virtualMidiPort, port.get());

    p->prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(14, 64);
    buffer.clear();
    for (int i = 0; i < 64; ++i)
        buffer.setSample(0, i, 0.5f);
    juce::MidiBuffer midi;
    // Blocks go on: the input comes out after the latency the processor reports.
    const std::int64_t latency = p->totalLatencySamples();
    // Feeds at least latency + 64 samples, so the last block lies wholly behind the latency and
    // its last sample must be the constant input.
    for (std::int64_t done = 0; done < latency + 64; done += 64) {
        for (int i = 0; i < 64; ++i)
            buffer.setSample(0, i, 0.5f);
        p->processBlock(buffer, midi);
    }
    EXPECT_EQ(buffer.getSample(0, 63), 0.5f);
}

TEST_F(ProcessorTest, EditorIsCreatedWithoutADisplay)
{
    auto p = make();
    // Before the application registers the editor library, a generic editor stands in.
    kv6::setEditorFactory(nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
    EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor*>(editor.get()), nullptr);
    // Deleted before the next one is created. In editor.reset(p->createEditor()) the new editor is
    // built first, so two would otherwise exist at once for one processor.
    editor.reset();

    kv6::setEditorFactory(&kv6::createKolvarenEditor);
    editor.reset(p->createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(dynamic_cast<kv6::Kolvaren6AudioProcessorEditor*>(editor.get()), nullptr);
    editor.reset();

    // A full preparation is not redone for the editor.
    p->prepareToPlay(48000.0, 128);
    editor.reset(p->createEditor());
    EXPECT_TRUE(eventLines(kv6::audio::event::lightPrepared).empty());
    editor.reset();

    // After a light preparation (a playback-only ARA instance) the editor prepares again,
    // in full, at the same rate and host block.
    auto light = make();
    kv6::ara::AraRenderer renderer;
    // Binds a playback renderer and no other role, and the role is then set to 1. Both are in
    // place before prepareToPlay, which settles there whether the light preparation is used.
    light->bindToARA(nullptr, &renderer, nullptr, false);
    Access::host(*light).araRole = 1;
    light->prepareToPlay(44100.0, 8);
    ASSERT_TRUE(Access::preparation(*light).lightPrepared);
    editor.reset(light->createEditor());
    const auto lines = eventLines(kv6::audio::event::lightPrepared);
    // The first line comes from the light preparation and the second from the full one the editor
    // asked for. The second names the rate 44100 and the block 8 unchanged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" 44100 8 1 1"), std::string::npos);
    EXPECT_FALSE(Access::preparation(*light).lightPrepared);
    // The editor variable was declared before light, so at the end of the test light would be
    // destroyed first. The editor has to be deleted by hand while its processor still exists.
    editor.reset();
}

TEST_F(ProcessorTest, CollectLaneSettingsReadsTheFrontGroup)
{
    auto p = make();
    // Converts a plain value to the host's 0 to 1 scale, so the tests below can use the
    // parameter's own unit.
    const auto set = [&](const char* id, float v) {
        auto* param = Access::params(*p).parameters.getParameter(id);
        param->setValueNotifyingHost(param->convertTo0to1(v));
    };
    kv6::render::TriggerFrontEnd f;
    // Halves go to the even neighbour, so 2.5 gives 2 while 3.5 gives 4. 15.6 rounds up to 16 in
    // the ordinary way.
    const struct {
        float artSel;
        int want;
    } arts[] = {{1.0f, 1}, {16.0f, 16}, {2.5f, 2}, {3.5f, 4}, {15.6f, 16}};
    for (const auto& c : arts) {
        set("kick.art.sel", c.artSel);
        Access::params(*p).collectLaneSettings(f, 0);
        EXPECT_EQ(f.articulation, c.want) << c.artSel;  // ties to even here
    }
    set("snare.dyn.hi", 63.5f);
    set("snare.hand", 0.0f);
    set("global.handtiming", 300.0f);
    Access::params(*p).collectLaneSettings(f, 1);
    // The upper level is scaled from 127 to 1, so 63.5 becomes 0.5.
    EXPECT_FLOAT_EQ(f.levelHi, 63.5f / 127.0f);
    EXPECT_EQ(f.handAlternate, 0);
    EXPECT_EQ(f.handTimingMs, 300.0f);
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.curvePower, 1.0f);
    EXPECT_EQ(f.triggerSettings.positionMode, 0);

    // Lane 6 has no parameters: the defaults of the front group, except where missing means on.
    Access::params(*p).collectLaneSettings(f, 6);
    // The same record is reused after the snare call, which left handAlternate at 0 and levelHi at
    // 0.5. Seeing 1 for both proves that the defaults are written over the old contents.
    EXPECT_EQ(f.handAlternate, 1);
    EXPECT_EQ(f.curvePower, 1.0f);
    EXPECT_EQ(f.levelLo, 0.0f);
    EXPECT_EQ(f.levelHi, 1.0f);
    EXPECT_EQ(f.handTimingMs, 300.0f);

    Access::params(*p).collectLaneSettings(f, 2);
    EXPECT_EQ(f.triggerSettings.positionMode, 1);
    EXPECT_FLOAT_EQ(f.triggerSettings.threshold1, 0.465f);
}

TEST_F(ProcessorTest, TriggerSettingsArePublishedOnlyWhenTheyChange)
{
    auto p = make();
    auto& hat = Access::engine(*p).paramSnapshot.triggerExchange[2];
    auto& kick = Access::engine(*p).paramSnapshot.triggerExchange[0];
    // Each lane is synchronised twice without a change between, and its count must end at 1. Lane
    // 6 lies past the last lane and may disturb neither count.
    Access::params(*p).syncLaneParameters(2);
    Access::params(*p).syncLaneParameters(2);
    Access::params(*p).syncLaneParameters(0);
    Access::params(*p).syncLaneParameters(0);
    Access::params(*p).syncLaneParameters(6);
    EXPECT_EQ(hat.publications.load(), 1u);
    EXPECT_EQ(kick.publications.load(), 1u);
    EXPECT_EQ(kick.readCopy().positionMode, 0);

    auto* s1 = Access::params(*p).parameters.getParameter("hat.split1");
    auto* s2 = Access::params(*p).parameters.getParameter("hat.split2");
    // The two splits are set crosswise, 0.9 and 0.2. One sync then gives one publication, not one
    // per parameter, with the thresholds in ascending order.
    s1->setValueNotifyingHost(0.9f);
    s2->setValueNotifyingHost(0.2f);
    Access::params(*p).syncLaneParameters(2);
    EXPECT_EQ(hat.publications.load(), 2u);
    const auto t = hat.readCopy();
    EXPECT_FLOAT_EQ(t.threshold1, 0.2f);
    EXPECT_FLOAT_EQ(t.threshold2, 0.9f);
    EXPECT_EQ(t.enabled, 1);

    auto* split = Access::params(*p).parameters.getParameter("toms.split1");
    // The first toms split is moved above the other two, which stand at 155 and 210. Sorting makes
    // it the third threshold.
    split->setValueNotifyingHost(split->convertTo0to1(300.0f));
    Access::params(*p).syncLaneParameters(3);
    const auto toms = Access::engine(*p).paramSnapshot.triggerExchange[3].readCopy();
    EXPECT_EQ(toms.threshold1, 155.0f);
    EXPECT_EQ(toms.threshold2, 210.0f);
    EXPECT_EQ(toms.threshold3, 300.0f);
}

TEST_F(ProcessorTest, ConstructionCleansTheUsersTemporaryMidiFolder)
{
    // The variable is set before the processor is made, because the sweep runs during construction
    // and looks for the folder there.
    const std::string runtime = kv6::test::makeTempDir("runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string root = runtime + "/QuilloryLabs/Kolvaren6/Kolvaren6Midi";
    // The sweep's folders are named like instance ids: 32 lowercase hex digits.
    const juce::File old(juce::String(root + "/" + std::string(32, 'a')));
    const juce::File young(juce::String(root + "/" + std::string(32, 'b')));
    ASSERT_TRUE(old.createDirectory());
    ASSERT_TRUE(young.createDirectory());
    // The ages lie on either side of the limit, 25 and 23 hours, so the test shows that the sweep
    // goes by age and not by name or content.
    ASSERT_TRUE(old.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(25)));
    ASSERT_TRUE(young.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(23)));
    auto p = make();
    EXPECT_FALSE(old.exists());
    EXPECT_TRUE(young.exists());
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(ProcessorTest, BlocksRunWhileTheMessageThreadChangesSettings)
{
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    p->prepareToPlay(48000.0, 64);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(14, 64);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            buffer.clear();
            // The block runs under the processor's callback lock, taken anew for each block, which
            // leaves gaps in which the message thread can get it.
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
    });
    auto* split = Access::params(*p).parameters.getParameter("hat.split1");
    auto* level = Access::params(*p).parameters.getParameter("snare.level");
    // The last round has i = 299, which leaves the split at 0.99 and the level at 0.98. The checks
    // after the join depend on that last split value.
    for (int i = 0; i < 300; ++i) {
        split->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
        level->setValueNotifyingHost(static_cast<float>(i % 50) / 50.0f);
        Access::params(*p).syncLaneParameters(2);
        p->hostLoopChanged(true, i, i + 10);
    }
    stop.store(true);
    // The thread must have ended before this thread plays blocks itself, since two threads may not
    // be in processBlock together.
    audio.join();
    // However the threads were scheduled, the next block sees the last change.
    juce::AudioBuffer<float> buffer(14, 64);
    juce::MidiBuffer midi;
    const std::uint64_t before = Access::engine(*p).settingsSignature.snapshots;
    p->processBlock(buffer, midi);
    p->processBlock(buffer, midi);
    // Whether the audio thread had already heard the last change depends on timing, so the two
    // blocks may add one snapshot or none, but not two.
    EXPECT_LE(Access::engine(*p).settingsSignature.snapshots, before + 1);
    EXPECT_GE(Access::engine(*p).settingsSignature.snapshots, 2u);
    // The last split (0.99) lies above split 2 (0.798): the published pair is ordered.
    const auto published = Access::engine(*p).renderEngine.snapshotExchange.readCopy().lanes[2].front.triggerSettings;
    EXPECT_FLOAT_EQ(published.threshold1, 0.798f);
    EXPECT_FLOAT_EQ(published.threshold2, 0.99f);
    EXPECT_EQ(Access::engine(*p).paramSnapshot.triggerExchange[2].inUse.load(), -1);
    EXPECT_EQ(Access::engine(*p).audioExceptions.load(), 0u);
}

// A host that deactivates the processor from its audio thread while holding its own process
// lock, and answers a latency change by taking that lock (Ardour 7.3 does both). The message thread's poll reports the latency of each input-mode switch while it
// holds hostCallMutex, which the host's release and preparation wait for: the host hears
// of the change only after the poll lets go, so the two never wait on each other for good.
TEST_F(ProcessorTest, ALatencyChangeReachesTheHostAfterTheProcessorsLocks)
{
    // The latency poll runs on the message thread, and this thread pumps the messages further
    // down, so it has to be that thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    struct BlockingHost : juce::AudioProcessorListener {
        // A plain recursive mutex taken with try_lock until a deadline: gcc 12's
        // ThreadSanitizer does not see the lock of a timed mutex's try_lock_for.
        std::recursive_mutex processLock;
        std::atomic<int> latencyNews{0};
        std::atomic<int> stuck{0};  // news that could not get the host's lock for 2 s
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Other changes are ignored, so the counters rise for latency news alone.
            if (!details.latencyChanged)
                return;
            // The deadline turns a deadlock into a counted failure. Waiting without limit would
            // hang the whole test run instead of reporting the fault.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!processLock.try_lock()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ++stuck;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++latencyNews;
            processLock.unlock();
        }
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    } host;
    // News from the preparation that follows is counted too. This does no harm, as each switch
    // below compares with the count taken just before it.
    p->addListener(&host);
    p->prepareToPlay(48000.0, 256);

    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread audio([&] {
        while (!stop.load()) {
            {
                // The audio thread holds the host's lock first and then waits for the processor's
                // inside releaseResources. A poll that held the processor's lock while calling the
                // host would take the two in the opposite order.
                const std::lock_guard<std::recursive_mutex> lock(host.processLock);
                p->releaseResources();
                ++cycles;
            }
            // Yields outside the lock, to give the message thread a chance to take it in the
            // callback.
            std::this_thread::yield();
        }
    });
    // Live, Drum, Live, ...: each switch moves the latency between 287 and 3840 samples.
    auto* mode = Access::params(*p).parameters.getParameter("input.mode");
    for (int i = 0; i < 12; ++i) {
        // The sum covers both outcomes, so the pump ends as soon as the host was told, whether or
        // not it got its lock.
        const int before = host.latencyNews.load() + host.stuck.load();
        mode->setValueNotifyingHost(i % 2 == 0 ? 0.0f : 0.5f);
        EXPECT_TRUE(kv6::test::pumpUntil([&] { return host.latencyNews.load() + host.stuck.load() > before; }, 20000));
    }
    stop = true;
    audio.join();
    EXPECT_EQ(host.stuck.load(), 0) << "the poll told the host while holding what the host's audio thread waited for";
    EXPECT_GT(cycles.load(), 0);
    // The listener was declared after the processor and is destroyed before it, so it is taken off
    // while both still exist.
    p->removeListener(&host);
    p->releaseResources();
}

}  // namespace
