// The processor's ARA side driven as a host would: a document controller the
// test builds, renderers it hands over, other instances as fake links.
#include "processor/ara/AraFakes.h"
#include "processor/ara/AraTrackState.h"

#include "audio/Diag.h"
#include "processor/ProcessorFixture.h"
#include "processor/host/HostIdentity.h"
#include "state/MapBlob.h"
#include "state/StateBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using kv6::Kolvaren6AudioProcessor;
using kv6::test::eventLines;
using kv6::test::eventText;
using kv6::test::eventValues;
using kv6::test::FakeLink;
using kv6::test::ScriptedController;
using kv6::test::StepClock;
namespace ara = kv6::ara;
namespace araside = kv6::araside;

namespace {

const char* reaper6() { return "6.83/linux-x86_64"; }
const char* reaper7() { return "7.0"; }

std::string asText(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// A document of two tracks: "Drums" (order 3) plays the modification "Kit",
// "Bass" plays "Bass DI".
struct TwoTrackDocument {
    ara::AraRegionSequence6 drums, bass;
    ara::AraPlaybackRegion6 drumRegion{0.0, 4.0, 0.0, 4.0, nullptr, &drums};
    ara::AraPlaybackRegion6 bassRegion{0.0, 4.0, 0.0, 4.0, nullptr, &bass};
    ara::AraAudioModification6 kit{"Kit", {&drumRegion}};
    ara::AraAudioModification6 bassDi{"Bass DI", {&bassRegion}};
    ara::AraAudioSource6 drumSource{{&kit}};
    ara::AraAudioSource6 bassSource{{&bassDi}};

    TwoTrackDocument()
    {
        drums.name = "Drums";
        drums.orderIndex = 3;
        bass.name = "Bass";
        bass.orderIndex = 4;
    }
    void install(ara::AraDocumentController6& c)
    {
        c.audioSources = {&drumSource, &bassSource};
        c.regionSequences = {&drums, &bass};
    }
};

class AraInstance : public kv6::test::ProcessorFixture {
protected:
    ScriptedController controller;
    ara::AraRenderer playback, editor;
    TwoTrackDocument doc;

    void TearDown() override
    {
        kv6::host::setHostIdentityOverride(std::nullopt);
        ara::setAraHostTypeProvider(nullptr);
    }

    // The host as the log names it and as the ARA side's host type provider answers.
    static inline ara::AraHostType hostType{};
    static void host(const char* description, bool reaper = false)
    {
        kv6::host::setHostIdentityOverride(kv6::host::HostIdentity{description, "/opt/host/bin/host", reaper});
        const juce::String name(description);
        hostType = ara::AraHostType{};
        hostType.cubaseOrNuendo = name.startsWith("Steinberg Cubase") || name.startsWith("Steinberg Nuendo");
        hostType.studioOne = name == "Studio One";
        hostType.reaper = reaper;
        ara::setAraHostTypeProvider([] { return hostType; });
    }

    // A processor bound as an editor renderer of the drums track in a host
    // that is not track-bound: the editor of its track without a view.
    std::unique_ptr<Kolvaren6AudioProcessor> drumsEditor()
    {
        host("Unknown");
        doc.install(controller);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        p->bindToARA(&controller, nullptr, &editor, false);
        auto& a = Access::araSide(*p);
        a.boundTrack = &doc.drums;
        a.araTracks = {{&doc.drums, 3}};
        return p;
    }
};

TEST_F(AraInstance, BindingFixesRoleFlagsRunnerAndLogsTheHost)
{
    const struct {
        const char* host;
        bool reaper;
        const char* (*appVersion)();
        juce::AudioProcessor::WrapperType wrapper;
        bool p, e, v, work;
        int role;
        bool gate, trackBound, pair, align, runner;
        const char* text;
    } cases[] = {
        {"Studio One", false, nullptr, juce::AudioProcessor::wrapperType_VST3, true, false, true, false, 3, false, true,
         true, true, true, "Studio One"},
        {"Reaper", true, &reaper6, juce::AudioProcessor::wrapperType_VST3, false, true, false, true, 2, true, false,
         false, false, true, "Reaper 6.83/linux-x86_64"},
        {"Reaper", true, &reaper7, juce::AudioProcessor::wrapperType_VST3, false, true, false, true, 0, false, false,
         false, false, true, "Reaper 7.0"},
        // A pure playback renderer, never shown and without engines: no runner.
        {"Unknown", false, nullptr, juce::AudioProcessor::wrapperType_VST3, true, false, false, false, 1, false, false,
         false, false, false, "Unknown"},
        {"Unknown", false, nullptr, juce::AudioProcessor::wrapperType_VST3, true, false, true, false, 1, false, false,
         false, false, true, "Unknown"},
        // The AAX wrapper gives every host a track-bound binding.
        {"Reaper", true, &reaper6, juce::AudioProcessor::wrapperType_AAX, false, true, false, true, 4, true, true, false,
         false, true, "Reaper 6.83/linux-x86_64"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        kv6::diag::testhooks::reset();
        host(c.host, c.reaper);
        ScriptedController ctl;
        ara::AraAudioSource6 source;  // the whole document is the scope: one source is work
        if (c.work)
            ctl.audioSources.push_back(&source);
        ara::AraRenderer pr, er;
        auto p = make(c.wrapper);
        Access::host(*p).reaperFunctions.getAppVersion.store(c.appVersion);
        p->bindToARA(&ctl, c.p ? &pr : nullptr, c.e ? &er : nullptr, c.v);
        auto& a = Access::araSide(*p);
        EXPECT_TRUE(Access::host(*p).araBound);
        EXPECT_EQ(Access::host(*p).araRole, c.role);
        EXPECT_EQ(Access::blockState(*p).araRole, c.role);
        EXPECT_EQ(a.oldReaperGate, c.gate);
        EXPECT_EQ(Access::host(*p).trackBoundHost, c.trackBound);
        EXPECT_EQ(ctl.trackBoundHost, c.trackBound);
        EXPECT_EQ(Access::blockState(*p).editorPair, c.pair);
        EXPECT_EQ(Access::blockState(*p).alignEnabled, c.align);
        EXPECT_EQ(a.araJobRunner != nullptr, c.runner);
        EXPECT_EQ(ctl.instances, (std::vector<ara::AraInstanceLink*>{p.get()}));

        const auto lines = eventLines(araside::event::bound);
        ASSERT_EQ(lines.size(), 1u);
        const int version = c.appVersion != nullptr ? kv6::araside::leadingVersion(c.appVersion()) : -1;
        const bool renders = c.p || (c.trackBound && c.e);
        EXPECT_EQ(eventValues(lines[0]),
                  (std::vector<std::string>{asText(p.get()), c.p ? "1" : "0", c.e ? "1" : "0", c.v ? "1" : "0",
                                            c.gate ? "1" : "0", renders ? "1" : "0", std::to_string(version),
                                            c.trackBound ? "1" : "0", c.align ? "1" : "0"}));
        EXPECT_EQ(eventText(lines[0]), c.text);
        p.reset();
        EXPECT_TRUE(ctl.instances.empty());  // teardown unregisters
    }
}

TEST_F(AraInstance, BindingRegistersOnceReportsZeroLatencyAndSwitchesToWholeTracks)
{
    host("Unknown");
    // The peer outlives the processor: its teardown still walks the registry.
    FakeLink earlier;
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    const int before = Access::host(*p).reportedLatency;
    ASSERT_NE(before, 0);
    auto& b = Access::blockState(*p);
    b.role4Position = 5000;
    b.role4Playing = true;
    controller.registerInstance(&earlier);
    kv6::diag::testhooks::reset();

    p->bindToARA(&controller, &playback, nullptr, false);
    EXPECT_EQ(controller.registrationNumbers.at(p.get()), 1u);
    EXPECT_EQ(Access::host(*p).reportedLatency, 0);
    EXPECT_EQ(p->getLatencySamples(), 0);
    const auto latency = eventLines(kv6::audio::event::latencyReported);
    ASSERT_EQ(latency.size(), 1u);
    const auto values = eventValues(latency[0]);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], "0");
    EXPECT_EQ(values[1], std::to_string(before));
    EXPECT_EQ(values[3], "2");
    EXPECT_EQ(b.role4Position, -1);
    EXPECT_FALSE(b.role4Playing);
    EXPECT_EQ(b.araController, &controller);
    EXPECT_EQ(b.playbackRenderer, &playback);
    EXPECT_EQ(Access::services(*p).trackMap.wholeTrack, 1);
    EXPECT_TRUE(Access::araSide(*p).wholeTrackRender);
    for (const auto& lane : Access::engine(*p).renderEngine.lanes)
        EXPECT_EQ(lane.laneInputFlag, 0);

    // A second notification keeps the place and the number.
    p->didBindToARA();
    EXPECT_EQ(controller.instances, (std::vector<ara::AraInstanceLink*>{&earlier, p.get()}));
    EXPECT_EQ(controller.registrationNumbers.at(p.get()), 1u);
    EXPECT_EQ(controller.registrationCounter, 2u);
    EXPECT_EQ(eventLines(kv6::audio::event::latencyReported).size(), 1u);  // already 0

    // Without a controller the instance stays unbound.
    auto q = make(juce::AudioProcessor::wrapperType_VST3);
    q->bindToARA(nullptr, &playback, nullptr, false);
    EXPECT_FALSE(Access::host(*q).araBound);
    EXPECT_EQ(Access::araSide(*q).araJobRunner, nullptr);
    EXPECT_NE(Access::host(*q).reportedLatency, 0);
    EXPECT_EQ(eventLines(araside::event::bound).size(), 2u);  // both of p's notifications
}

TEST_F(AraInstance, MapStateBlobIsEmptyWithoutHitsElseFramesTheMapSnapshot)
{
    auto p = make();
    EXPECT_TRUE(p->mapStateBlob().empty());

    auto& session = Access::services(*p).trackMap;
    kv6::map::MapHit hit;
    hit.frame = 48000;
    hit.level = 0.5f;
    hit.lane = 2;
    session.mapStates[1].lanes[2].hits.push_back(hit);
    const std::vector<std::uint8_t> blob = p->mapStateBlob();
    ASSERT_GT(blob.size(), 16u);
    EXPECT_EQ(std::memcmp(blob.data(), "KV6S", 4), 0);
    std::uint32_t version = 0;
    std::uint64_t length = 0;
    std::memcpy(&version, blob.data() + 4, 4);
    std::memcpy(&length, blob.data() + 8, 8);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(length, blob.size() - 16);

    // The payload is the map snapshot: one whole HMAP chunk that reads back.
    kv6::state::MapChunkResult result;
    kv6::state::MapBlobRecord main, second;
    kv6::state::MapSpanLists first, secondSpans;
    kv6::state::MapAuxRecord aux;
    kv6::state::readMapChunk(result, blob.data() + 16, blob.size() - 16, main, first, aux, &second, &secondSpans);
    ASSERT_EQ(result.ok, 1) << result.message;
    ASSERT_EQ(second.map.lanes[2].hits.size(), 1u);
    EXPECT_EQ(second.map.lanes[2].hits[0].frame, 48000);
    EXPECT_TRUE(main.map.lanes[2].hits.empty());
}

TEST_F(AraInstance, LinkAnswersFromTracksRolesAndTheController)
{
    auto p = drumsEditor();
    auto& a = Access::araSide(*p);
    EXPECT_EQ(p->boundTrack(), &doc.drums);
    EXPECT_EQ(p->firstTrackOrder(), 3);
    EXPECT_EQ(p->mapSession(), &Access::services(*p).trackMap);
    EXPECT_EQ(p->processor(), p.get());

    // The name comes from the editor renderer's tracks, else the document's.
    EXPECT_EQ(p->boundTrackName(), "Drums");
    controller.regionSequences = {&doc.bass};
    EXPECT_EQ(p->boundTrackName(), "");  // a track the document no longer lists has no name
    editor.sequences = {&doc.drums};
    EXPECT_EQ(p->boundTrackName(), "Drums");
    doc.install(controller);

    // Rendered sources: by the instance's tracks, or by the region filter when set.
    EXPECT_EQ(p->renderedSourceNames(), (std::vector<std::string>{"Kit"}));
    a.araTracks.push_back({&doc.bass, 4});
    EXPECT_EQ(p->renderedSourceNames(), (std::vector<std::string>{"Kit", "Bass DI"}));
    a.regionFilterSet = true;
    a.araRegionFilter = {&doc.bassRegion};
    EXPECT_EQ(p->renderedSourceNames(), (std::vector<std::string>{"Bass DI"}));
    a.regionFilterSet = false;
    a.araTracks = {{&doc.drums, 3}};
    doc.kit.name.clear();
    EXPECT_TRUE(p->renderedSourceNames().empty());  // unnamed modifications are skipped
    doc.kit.name = "Kit";

    // Not track-bound: the editor renderer role decides.
    EXPECT_TRUE(p->isTrackEditor());
    EXPECT_TRUE(p->isTrackEditorWithoutView());
    EXPECT_TRUE(p->hasTrackRole());
    EXPECT_EQ(p->editorRoles(), std::make_pair(true, true));
    EXPECT_FALSE(p->isTrackEditorOnly());

    // Track-bound: the first-registered instance with a track role on the track edits it.
    Access::host(*p).trackBoundHost = true;
    EXPECT_FALSE(p->hasTrackRole());  // no playback renderer
    EXPECT_FALSE(p->isTrackEditor());
    EXPECT_TRUE(p->isTrackEditorOnly());

    ara::AraRenderer qPlayback;
    auto q = make(juce::AudioProcessor::wrapperType_VST3);
    q->bindToARA(&controller, &qPlayback, nullptr, true);
    Access::host(*q).trackBoundHost = true;
    Access::araSide(*q).boundTrack = &doc.drums;
    FakeLink first;
    first.track = &doc.drums;
    first.trackRole = true;
    EXPECT_TRUE(q->isTrackEditor());
    EXPECT_FALSE(q->isTrackEditorWithoutView());  // it has a view
    kv6::diag::testhooks::reset();
    std::thread([&] { q->araKeepDepartedTrack(1); }).join();  // off the message thread with a view: nothing
    EXPECT_TRUE(eventLines(araside::event::departedTrack).empty());
    controller.instances.insert(controller.instances.begin(), &first);
    controller.registrationNumbers[&first] = 0;  // registered before both
    EXPECT_FALSE(q->isTrackEditor());
    first.track = &doc.bass;
    EXPECT_TRUE(q->isTrackEditor());
    Access::araSide(*q).pendingRecord = true;  // the planner still has a record pending
    EXPECT_FALSE(q->isTrackEditor());
    controller.unregisterInstance(&first);
}

TEST_F(AraInstance, KeepingADepartedTrackEndsInOneOfItsOutcomes)
{
    FakeLink peer;  // outlives the processor, whose teardown asks it again
    auto p = drumsEditor();
    auto& a = Access::araSide(*p);
    controller.registerInstance(&peer);
    const std::string self = asText(p.get());
    const auto keep = [&](int reason) {
        kv6::diag::testhooks::reset();
        p->araKeepDepartedTrack(reason);
        const auto lines = eventLines(araside::event::departedTrack);
        return lines.empty() ? std::vector<std::string>{} : eventValues(lines.back());
    };
    using V = std::vector<std::string>;

    // 1: kept, with the state, the identity and where the track was.
    EXPECT_EQ(keep(1), (V{self, "1", "1", "1", "3", "1", "0", "0"}));
    ASSERT_EQ(controller.departed.size(), 1u);
    EXPECT_FALSE(controller.departed[0].stateBlock.empty());
    EXPECT_EQ(controller.departed[0].name, "Drums");
    EXPECT_EQ(controller.departed[0].modificationIds, (std::vector<std::string>{"Kit"}));
    EXPECT_EQ(controller.departed[0].orderIndex, 3);
    EXPECT_TRUE(controller.departedInfo[0].reserved);
    EXPECT_EQ(controller.departedInfo[0].reservedTrack, &doc.drums);
    EXPECT_EQ(controller.departedInfo[0].minOrder, 2u);
    EXPECT_EQ(controller.departedInfo[0].refusedTracks, (std::vector<const ara::AraRegionSequence6*>{&doc.bass}));
    EXPECT_EQ(controller.departedOpen, 1u);
    EXPECT_EQ(controller.departedGeneration, 1u);
    ASSERT_EQ(eventLines(araside::event::stateBlob).size(), 1u);  // taken through stateBlob()

    // 0: a stored entry matches; the matching saw the identity.
    std::string matchedName;
    controller.match = [&](const std::string& name, const std::vector<std::string>&, std::int64_t order) {
        matchedName = name + "@" + std::to_string(order);
        return true;
    };
    EXPECT_EQ(keep(0), (V{self, "0", "0", "0", "3", "1", "0", "0"}));
    EXPECT_EQ(matchedName, "Drums@3");
    EXPECT_EQ(controller.departed.size(), 1u);
    // ... unless the instance keeps without matching; a track gone from the document is kept without it.
    a.keepWithoutMatch = true;
    controller.regionSequences = {&doc.bass};
    editor.sequences = {&doc.drums};
    const int calls = controller.matchCalls;
    EXPECT_EQ(keep(1), (V{self, "1", "1", "2", "3", "1", "0", "0"}));
    EXPECT_EQ(controller.matchCalls, calls);
    EXPECT_EQ(controller.departedInfo[1].reservedTrack, nullptr);
    a.keepWithoutMatch = false;
    controller.match = nullptr;
    doc.install(controller);

    // 2: another instance still edits the track; its track role counts as a peer.
    peer.track = &doc.drums;
    peer.trackRole = true;
    peer.trackEditor = peer.trackEditorWithoutView = true;
    EXPECT_EQ(keep(1), (V{self, "1", "2", "0", "3", "1", "1", "0"}));
    peer.trackEditorWithoutView = false;  // an editor with a view does not keep it
    EXPECT_EQ(keep(1)[2], "1");
    peer = FakeLink{};

    // 3: no name to match by; from memory when the remembered track is this one.
    doc.kit.name.clear();
    EXPECT_EQ(keep(1), (V{self, "1", "3", "0", "3", "0", "0", "0"}));
    a.rememberedTrack = &doc.drums;
    a.rememberedNames = {"Old kit"};
    EXPECT_EQ(keep(1), (V{self, "1", "1", "4", "3", "1", "0", "1"}));
    EXPECT_EQ(controller.departed.back().modificationIds, (std::vector<std::string>{"Old kit"}));
    doc.kit.name = "Kit";
    a.rememberedTrack = nullptr;

    // 6: no audio source with a modification.
    ara::AraAudioSource6 empty;
    controller.audioSources = {&empty};
    EXPECT_EQ(keep(1), (V{self, "1", "6", "0", "3", "0", "0", "0"}));  // no modification: no names either
    doc.install(controller);

    // 7: a failure inside ends it, nothing stored.
    controller.match = [](const std::string&, const std::vector<std::string>&, std::int64_t) -> bool {
        throw std::runtime_error("matching failed");
    };
    EXPECT_EQ(keep(0), (V{self, "0", "7", "0", "3", "0", "0", "0"}));
    controller.match = nullptr;

    // 5: off the message thread only the outcome, and only without an editor view.
    const std::size_t stored = controller.departed.size();
    std::thread([&] { p->araKeepDepartedTrack(1); }).join();
    EXPECT_EQ(eventValues(eventLines(araside::event::departedTrack).back()), (V{self, "1", "5", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(controller.departed.size(), stored);

    // Silent: an instance that is not its track's editor, or has no track.
    a.boundTrack = nullptr;
    EXPECT_TRUE(keep(0).empty());
    a.boundTrack = &doc.drums;
    Access::host(*p).trackBoundHost = true;
    EXPECT_TRUE(keep(0).empty());
    Access::host(*p).trackBoundHost = false;

    // 4: the state comes back empty (a parked empty restore block).
    Access::stateRoom(*p).pending.park(nullptr, 0);
    EXPECT_EQ(keep(0), (V{self, "0", "4", "0", "3", "1", "0", "0"}));
    EXPECT_EQ(controller.departed.size(), stored);
    Access::stateRoom(*p).pending.supersede();
}

TEST_F(AraInstance, APeerThatLeavesTakesItsRecordsAndThePreviewDelegate)
{
    auto p = drumsEditor();
    auto& a = Access::araSide(*p);
    FakeLink peer, other;
    a.araPeers[&peer] = {true, 7, 100};
    a.araPeers[&other] = {true, 8, 200};
    a.araSourceInstance = &peer;
    kv6::lib::PreviewPlayer peerPlayer;
    ASSERT_TRUE(Access::services(*p).previewPlayer.setInnerPlayer(&peerPlayer));
    kv6::diag::testhooks::reset();

    p->araPeerGoingAway(&other);
    EXPECT_EQ(a.araPeers.count(&other), 0u);
    EXPECT_EQ(a.araSourceInstance, &peer);
    EXPECT_TRUE(eventLines(araside::event::sourceInstanceGone).empty());

    p->araPeerGoingAway(&peer);
    EXPECT_TRUE(a.araPeers.empty());
    EXPECT_EQ(a.araSourceInstance, nullptr);
    EXPECT_EQ(Access::services(*p).previewPlayer.innerPlayer(), nullptr);
    const auto lines = eventLines(araside::event::sourceInstanceGone);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(eventValues(lines[0]), (std::vector<std::string>{asText(p.get()), "0", "3", "1", "0", "0"}));
}

TEST_F(AraInstance, TeardownKeepsTheTrackLogsAndLeavesEveryPeerOnce)
{
    FakeLink before, after;
    controller.registerInstance(&before);
    auto p = drumsEditor();
    controller.registerInstance(&after);
    ara::AraInstanceLink* link = p.get();
    Access::blockState(*p).araStats.waits = 2;
    kv6::diag::testhooks::reset();

    p.reset();
    EXPECT_EQ(controller.instances, (std::vector<ara::AraInstanceLink*>{&before, &after}));
    EXPECT_EQ(controller.registrationNumbers.count(link), 0u);
    EXPECT_EQ(controller.registrationNumbers.at(&after), 2u);
    EXPECT_EQ(before.goneAway, (std::vector<ara::AraInstanceLink*>{link}));
    EXPECT_EQ(after.goneAway, (std::vector<ara::AraInstanceLink*>{link}));
    ASSERT_EQ(controller.departed.size(), 1u);  // kept with reason 0
    const auto kept = eventLines(araside::event::departedTrack);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(eventValues(kept[0])[1], "0");
    EXPECT_EQ(eventLines(araside::event::renderWaits).size(), 1u);
}

TEST_F(AraInstance, TheReportRateLimitsItsGroupsAndDrainsTheTransportNotes)
{
    host("Studio One");
    StepClock clock;  // outlives the processor: its teardown writes a last report
    auto p = make(juce::AudioProcessor::wrapperType_VST3);
    Access::engine(*p).sessionRate = 8000.0;
    p->bindToARA(&controller, &playback, nullptr, true);  // track-bound, playback renderer, view: alignment on
    auto& a = Access::araSide(*p);
    ASSERT_TRUE(a.roles.alignEnabled);
    a.useClock(&clock);
    auto& b = Access::blockState(*p);
    kv6::diag::testhooks::reset();

    // Nothing counted yet: nothing written.
    p->araReport();
    p->araLogRenderWaits();
    EXPECT_TRUE(eventLines(araside::event::aheadCounters).empty());
    EXPECT_TRUE(eventLines(araside::event::renderCounters).empty());
    EXPECT_TRUE(eventLines(araside::event::renderWaits).empty());

    // The timed group fires at once, then not again within 1000 ms; the render counters whenever they move.
    b.araStats.normalBlocks = 5;
    b.araStats.rendererBlocks = 5;
    b.araStats.waits = 1;
    p->araReport();
    p->araLogRenderWaits();
    b.araStats.normalBlocks = 6;
    b.araStats.rendererBlocks = 6;
    clock.ms += 999.0;
    p->araReport();
    p->araLogRenderWaits();
    EXPECT_EQ(eventLines(araside::event::aheadCounters).size(), 1u);
    EXPECT_EQ(eventLines(araside::event::renderCounters).size(), 2u);
    EXPECT_EQ(eventLines(araside::event::renderWaits).size(), 1u);
    clock.ms += 1.0;
    p->araReport();
    const auto ahead = eventLines(araside::event::aheadCounters);
    ASSERT_EQ(ahead.size(), 2u);
    EXPECT_EQ(eventValues(ahead[1]).size(), 7u);
    EXPECT_EQ(eventValues(ahead[1])[1], "6");
    EXPECT_EQ(eventValues(eventLines(araside::event::renderCounters)[0]).size(), 11u);

    // Two agreeing alignment runs, 500 ms apart: the offset settles and is published.
    const auto feed = [&](int lag) {
        for (int i = 0; i < 211; ++i) {
            const std::int64_t block = static_cast<std::int64_t>(b.liveAlignment.blocks.load());
            const auto level = [](std::int64_t k) { return static_cast<float>((k * 37 + 11) % 101) / 100.0f; };
            b.liveAlignment.push(block * 64, level(block - lag), level(block));
        }
    };
    feed(10);
    clock.ms += 500.0;
    p->araReport();
    feed(11);
    clock.ms += 500.0;
    p->araReport();
    const auto aligned = eventLines(araside::event::alignment);
    ASSERT_EQ(aligned.size(), 1u);
    const auto values = eventValues(aligned[0]);
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1], "704");
    EXPECT_EQ(values[2], "1");
    EXPECT_EQ(b.liveAlignment.publishedOffset(), 704);

    // A verdict class: 16,000 frames (2 s) with verdict 2 in 90 %.
    b.verdicts.compared = 16000;
    b.verdicts.verdict2 = 14400;
    p->araReport();
    const auto verdict = eventLines(araside::event::verdictClass);
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(eventValues(verdict[0]), (std::vector<std::string>{asText(p.get()), "2", "16000", "0", "14400"}));
    EXPECT_EQ(b.verdicts.class2.load(), 1);

    // More than 256 pending transport notes: the newest 256, in order.
    for (int i = 0; i < 300; ++i) {
        const std::uint32_t w = b.transportNoteWrite.load();
        b.transportNotes[w & 255u] = kv6::block::TransportNote{i, 1u, 64, 0, -1, -1};
        b.transportNoteWrite = w + 1;
    }
    const std::size_t notesBefore = eventLines(araside::event::transportNote).size();
    p->araReport();
    const auto notes = eventLines(araside::event::transportNote);
    ASSERT_EQ(notes.size() - notesBefore, 256u);
    EXPECT_EQ(eventValues(notes[notesBefore])[1], "44");
    EXPECT_EQ(eventValues(notes.back())[1], "299");
}

// Whether the document gives the instance work: any source for the whole
// document; in a track or region scope only a region in scope counts.
TEST_F(AraInstance, TheDocumentHasWorkWhereItsScopeHasARegion)
{
    auto p = drumsEditor();
    auto& a = Access::araSide(*p);
    const ara::AraRegionSequence6 empty;
    const struct {
        const char* name;
        bool sources;
        std::vector<const ara::AraRegionSequence6*> tracks;
        bool focus;
        std::vector<const ara::AraPlaybackRegion6*> regions;
        bool work;
    } rows[] = {
        {"whole document, no source", false, {}, false, {}, false},
        {"whole document", true, {}, false, {}, true},
        {"the drums track", true, {&doc.drums}, false, {}, true},
        {"a track without regions", true, {&empty}, false, {}, false},
        {"a focus on the bass region", true, {&doc.drums}, true, {&doc.bassRegion}, true},
        {"an empty focus", true, {&doc.drums}, true, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sources)
            doc.install(controller);
        else
            controller.audioSources.clear();
        a.araTracks.clear();
        for (const ara::AraRegionSequence6* t : row.tracks)
            a.araTracks.push_back({t, 0});
        a.regionFilterSet = row.focus;
        a.araRegionFilter = row.regions;
        EXPECT_EQ(a.araHasDocument(), row.work);
        // The map finishing's document question is the same one.
        EXPECT_EQ(Access::preparation(*p).finishBinding.araHasDocument(), row.work);
    }
    a.araController = nullptr;
    EXPECT_FALSE(a.araHasDocument());
    a.araController = &controller;
}

namespace {

// A map-state block of one committed hit at `frame` on the snare lane.
std::vector<std::uint8_t> oneHitBlock(Kolvaren6AudioProcessor& p, std::int64_t frame)
{
    auto& session = Access::services(p).trackMap;
    kv6::map::MapHit hit;
    hit.frame = frame;
    hit.level = 0.5f;
    hit.lane = 2;
    session.mapStates[1].lanes[2].hits = {hit};
    return p.mapStateBlob();
}

std::vector<std::int64_t> snareFrames(Kolvaren6AudioProcessor& p)
{
    std::vector<std::int64_t> frames;
    for (const auto& h : Access::services(p).trackMap.mapStates[1].lanes[2].hits)
        frames.push_back(h.frame);
    return frames;
}

}  // namespace

// A per-track block from the host's project is checked before its payload
// reaches the map-state apply: the header's four refusals with their texts,
// a payload length shorter than the rest applies only that many bytes, and a
// refused block leaves the session as it was.
TEST_F(AraInstance, TheStateHeaderIsCheckedBeforeItsPayloadApplies)
{
    auto p = make();
    const std::vector<std::uint8_t> good = oneHitBlock(*p, 48000);
    ASSERT_GT(good.size(), 16u);
    const auto withU32 = [&](std::size_t at, std::uint32_t v) {
        auto b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    auto longer = good;
    const std::uint64_t tooLong = good.size() - 16 + 1;
    std::memcpy(longer.data() + 8, &tooLong, 8);
    auto magic = good;
    magic[3] = 'T';
    auto trailing = good;  // bytes after the payload are ignored
    trailing.insert(trailing.end(), {1, 2, 3});
    const struct {
        const char* name;
        std::vector<std::uint8_t> block;
        int code;
        const char* text;
    } rows[] = {
        {"15 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 15), 1, "state shorter than its header"},
        {"magic", magic, 2, "not a KV6S state block"},
        {"version 3", withU32(4, 3), 3, "KV6S version 3"},
        {"version 4294967295", withU32(4, 0xffffffffu), 3, "KV6S version 4294967295"},
        {"payload one byte longer", longer, 4, "payload length exceeds the block"},
        {"trailing bytes", trailing, 0, ""},
    };
    auto& session = Access::services(*p).trackMap;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        session.mapStates[1].lanes[2].hits.clear();
        araside::StateHeaderResult result;
        araside::checkStateHeader(result, session, row.block.data(), row.block.size());
        EXPECT_EQ(result.ok, row.code == 0);
        EXPECT_EQ(result.code, row.code);
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(snareFrames(*p), row.code == 0 ? std::vector<std::int64_t>{48000} : std::vector<std::int64_t>{});
    }
    // A payload length shorter than the rest: only that many bytes reach the
    // apply, here a truncated chunk it refuses with its own code.
    auto shorter = good;
    const std::uint64_t less = good.size() - 16 - 1;
    std::memcpy(shorter.data() + 8, &less, 8);
    shorter.push_back(0);
    session.mapStates[1].lanes[2].hits.clear();
    araside::StateHeaderResult result;
    araside::checkStateHeader(result, session, shorter.data(), shorter.size());
    EXPECT_FALSE(result.ok);
    EXPECT_GT(result.code, 4);
    EXPECT_FALSE(result.text.empty());
    EXPECT_TRUE(snareFrames(*p).empty());
}

// Fuzzed blocks through the header check and the map-state apply together:
// each is refused with a code and text or applied whole, never half.
TEST_F(AraInstance, FuzzedStateBlocksAreRefusedOrAppliedWhole)
{
    auto p = make();
    const std::vector<std::uint8_t> good = oneHitBlock(*p, 96000);
    auto& session = Access::services(*p).trackMap;
    juce::Random random(1481);
    for (int i = 0; i < 400; ++i) {
        auto b = good;
        const int edits = 1 + random.nextInt(4);
        for (int e = 0; e < edits; ++e) {
            const int at = random.nextInt(static_cast<int>(b.size()));
            switch (random.nextInt(3)) {
            case 0: b[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(random.nextInt(256)); break;
            case 1: b.resize(static_cast<std::size_t>(at)); break;
            default: b.insert(b.begin() + at, static_cast<std::uint8_t>(random.nextInt(256))); break;
            }
            if (b.empty())
                break;
        }
        session.mapStates[1].lanes[2].hits.clear();
        araside::StateHeaderResult result;
        araside::checkStateHeader(result, session, b.data(), b.size());
        if (result.ok) {
            EXPECT_EQ(result.code, 0);
        } else {
            EXPECT_NE(result.code, 0);
            EXPECT_FALSE(result.text.empty());
            EXPECT_TRUE(snareFrames(*p).empty()) << "case " << i << " applied part of a refused block";
        }
    }
}

// Two instances on the drums track: what one publishes the other restores
// into its session, once; the publisher never takes its own block back; a
// refused block logs 0x0402 with its code and changes nothing.
TEST_F(AraInstance, ASecondInstanceRestoresThePublishedTrackState)
{
    auto first = drumsEditor();
    auto second = drumsEditor();
    auto& a = Access::araSide(*first);
    auto& b = Access::araSide(*second);
    EXPECT_EQ(a.araTrackKey(), &doc.drums);
    oneHitBlock(*first, 48000);
    ASSERT_TRUE(a.araPublishTrackState());
    EXPECT_FALSE(a.araPublishTrackState()) << "equal bytes publish once";
    EXPECT_TRUE(a.araPublishTrackState(true));

    a.araRestoreTrackState();
    EXPECT_EQ(snareFrames(*first), std::vector<std::int64_t>{48000});
    b.araRestoreTrackState();
    EXPECT_EQ(snareFrames(*second), std::vector<std::int64_t>{48000});
    Access::services(*second).trackMap.mapStates[1].lanes[2].hits.clear();
    b.araRestoreTrackState();
    EXPECT_TRUE(snareFrames(*second).empty()) << "a revision is restored once";

    // A damaged block from the project: refused with its code, nothing applied.
    auto damaged = first->mapStateBlob();
    damaged[4] = 7;
    ara::publishTrackState(controller, &doc.drums, a.araStateCursor, std::move(damaged), true);
    const auto before = eventLines(araside::event::stateRefused).size();
    b.araRestoreTrackState();
    const auto lines = eventLines(araside::event::stateRefused);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(eventValues(lines.back()).back(), "3");
    EXPECT_TRUE(snareFrames(*second).empty());

    // Prepared, the restore applies the input mode and reports the map's latency again.
    second->prepareToPlay(48000.0, 256);
    const std::int64_t lookAhead = Access::services(*second).trackMap.mapLookAhead;
    ASSERT_GT(lookAhead, 0);
    Access::host(*second).setReportedLatency(777, 1, 0);
    oneHitBlock(*first, 96000);
    ASSERT_TRUE(a.araPublishTrackState(true));
    b.araRestoreTrackState();
    // The block's 44.1 kHz frame at the prepared rate.
    EXPECT_EQ(snareFrames(*second), std::vector<std::int64_t>{std::llround(96000.0 * 48000.0 / 44100.0)});
    EXPECT_EQ(Access::host(*second).reportedLatency,
              lookAhead + Access::preparation(*second).kitRoutingLatency);
    second->releaseResources();

    // No track, no store.
    b.boundTrack = nullptr;
    EXPECT_EQ(b.araTrackKey(), nullptr);
    EXPECT_FALSE(b.araPublishTrackState());
}

// The archived full state of the followed track: revision 0 and the revision
// already handled are never applied; a block that differs from the last one
// handled only in parameter values restores through those values (event
// value 1); one that does not parse is not applied but counts as handled.
TEST_F(AraInstance, ArchivedStatesRestoreOnceAndThroughValuesWhenOnlyTheyDiffer)
{
    auto source = drumsEditor();
    auto follower = drumsEditor();
    auto& f = Access::araSide(*follower);
    f.araFollowKey = &doc.drums;
    const auto blend = [](Kolvaren6AudioProcessor& p) {
        auto* param = Access::params(p).parameters.getParameter("kick.blend");
        return param->convertFrom0to1(param->getValue());
    };
    const auto archive = [&](float value, std::int64_t revision) {
        setParameter(*source, "kick.blend", value);
        auto& slot = controller.archivedStates[&doc.drums];
        slot.block = Access::araSide(*source).stateBytes();
        slot.revision = revision;
    };
    const auto restored = [&] { return eventLines(araside::event::archiveRestored); };
    // The whole restore is the host's entry point, asynchronous: counted here.
    int wholeRestores = 0;
    f.restoreStateBytes = [&wholeRestores](const std::vector<std::uint8_t>&) { ++wholeRestores; };

    archive(0.25f, 0);
    f.araRestoreTrackState();
    EXPECT_TRUE(restored().empty()) << "revision 0 is nothing stored";

    archive(0.25f, 1);
    f.araRestoredSingleLane = 4;
    f.araRestoreTrackState();
    ASSERT_EQ(restored().size(), 1u);
    EXPECT_EQ(f.araRestoredLaneMask, 0) << "no lane of the source has a kit";
    EXPECT_EQ(f.araRestoredKitPathMask, 0);
    EXPECT_EQ(f.araRestoredSingleLane, -1);
    EXPECT_EQ(eventValues(restored()[0])[2], "0") << "the first block restores whole";
    EXPECT_EQ(wholeRestores, 1);
    EXPECT_EQ(f.araArchiveRevisionApplied, 1);
    f.araRestoreTrackState();
    EXPECT_EQ(restored().size(), 1u) << "a handled revision is not applied again";

    archive(0.75f, 2);
    const std::uint64_t hashBefore = f.araStateHash;
    f.araRestoreTrackState();
    ASSERT_EQ(restored().size(), 2u);
    EXPECT_EQ(eventValues(restored()[1])[2], "1") << "only parameter values differ";
    EXPECT_EQ(wholeRestores, 1);
    EXPECT_FLOAT_EQ(blend(*follower), 0.75f);
    EXPECT_NE(f.araStateHash, hashBefore);

    // A followed state that names kits: the lanes with a kit record, those
    // with a kit path and the single kit's lane; it restores whole.
    {
        kv6::state::PluginStateModel m;
        kv6::state::StateReadResult read;
        const auto bytes = Access::araSide(*source).stateBytes();
        kv6::state::readStateBlock(read, bytes.data(), bytes.size(), m);
        ASSERT_EQ(read.ok, 1) << read.text;
        m.zemLanes[0].loaded = 1;
        m.zemLanes[0].path = "/kits/kick.zem";
        m.zemLanes[3].loaded = 1;
        m.zemLanes[3].path = "/kits/tom.zem";
        m.modeZems.present = 1;
        m.modeZems.kitPaths[1] = "/kits/snare.zem";
        m.modeZems.singleLane = 2;
        m.modeZems.singlePath = "/kits/one.zem";
        kv6::state::Bytes out;
        kv6::state::writeStateBlock(out, m);
        auto& kits = controller.archivedStates[&doc.drums];
        kits.block.assign(out.begin(), out.end());
        kits.revision = 5;
        f.araRestoreTrackState();
        EXPECT_EQ(f.araRestoredLaneMask, 0b1001);
        EXPECT_EQ(f.araRestoredKitPathMask, 0b10);
        EXPECT_EQ(f.araRestoredSingleLane, 2);
        EXPECT_EQ(wholeRestores, 2);
    }

    auto& slot = controller.archivedStates[&doc.drums];
    slot.block = {1, 2, 3};
    slot.revision = 3;
    f.araRestoreTrackState();
    ASSERT_EQ(restored().size(), 4u);
    EXPECT_EQ(eventValues(restored()[3])[2], "0");
    EXPECT_EQ(wholeRestores, 2) << "a block that does not parse is not restored";
    EXPECT_EQ(f.araArchiveRevisionApplied, 3);
    EXPECT_EQ(f.araArchiveBlockApplied, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FLOAT_EQ(blend(*follower), 0.75f) << "a block that does not parse changes nothing";
    f.araRestoreTrackState();
    EXPECT_EQ(restored().size(), 4u);
}
