#pragma once
// What ties the six-lane pass to the lanes: each lane's inline layer engine and
// the voice view of the instrument its cell holds, the lane chains, the output
// assembly and the live analysis feed, all sized for the rate and largest block
// by the engine rebuild. The block render reads the routing and the silent and
// sanitised input pairs kept here; nothing here allocates on the audio thread.
#include "audio/feed/AnalysisFeed.h"
#include "audio/feed/MapRingFeed.h"
#include "audio/pass/LaneMeasures.h"
#include "audio/pass/MapEvents.h"
#include "audio/hits/HandoverState.h"
#include "audio/voices/LayerEngine.h"
#include "format/instruments/Instrument.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kv6::render {
class RenderEngine;
struct RenderWorkerContext;
}

namespace kv6::voices {
struct LaneInstruments;
}

namespace kv6::prepare {

struct PublishedMap;

inline constexpr int kWiredLanes = 6;
inline constexpr int kStackedEntries = render::kHandoverSlots;

// What the voices read of an instrument, with its own copy of the selection
// table.
struct VoiceView {
    render::VoiceInstrument instrument;
    SelectionTable selection;
};

// One lane's inline layer engine with the voice view of its bound instrument.
// The view before the current one is kept until the next bind, so a block that
// began with it never reads a freed view.
struct LaneVoices {
    std::unique_ptr<render::LayerEngine> engine;
    std::unique_ptr<VoiceView> view;
    std::unique_ptr<VoiceView> previousView;
    const Instrument* boundTo = nullptr;
    // Per kit sample the frames before its sound begins: a hit's voice starts
    // that much early, so the attack lands on the hit.
    std::vector<std::int32_t> leads;
    std::uint64_t wiredFor = 0;  // the wiring (PassWiring::wirings) the engine was made for
};

struct PassWiring {
    std::array<LaneVoices, kWiredLanes> lanes;
    // An engine that only detects (no kit, no voices): the input lane's
    // detection for the capture while it has no kit, made for that lane's
    // detector by each wiring and again when the input lane moves. The one
    // before is kept until the next bind, as the voice views are.
    std::unique_ptr<render::LayerEngine> kitlessDetector;
    std::unique_ptr<render::LayerEngine> previousKitlessDetector;
    std::int32_t kitlessDetectorLane = -1;
    std::uint64_t kitlessDetectorWiring = 0;  // the wiring (wirings) it was made for
    render::AnalysisFeed feed;
    // What moves the feed's records on to the map session's rings.
    render::MapRingFeed mapRings;

    // Which lanes take the block's input: the input lane, or every lane while
    // a full kit is routed. Written by the message thread, read per block.
    std::atomic<std::int32_t> inputLane{1};
    std::atomic<std::uint8_t> everyLane{0};

    // The block's input as the lanes take it: non-finite samples become 0 and
    // are counted; lanes without input read silence.
    std::array<std::vector<float>, 2> laneInput;
    std::vector<float> silence;
    std::atomic<std::uint64_t> nonFiniteInput{0};

    // The hat and tom measures of the pass, for the rate the rebuild set.
    map::HitMeasure measure{};
    float hatThreshold = 0.15f;  // the auto-hat threshold the measure was configured with
    render::LaneMeasureHost measureHost{};
    // The committed map bound to the pass and the one bound before it.
    std::shared_ptr<const PublishedMap> map;
    std::shared_ptr<const PublishedMap> previousMap;
    // The transport events of a segment that looks nothing ahead: none.
    std::array<render::TransportEvent, 1> noTransport{};

    // Per lane the engines of its stack entries, which its hand-over slots point
    // to: made the first time an entry holds a kit while the pass is wired, made
    // again by each wiring, kept while the entry is empty. With them the slot mode
    // each entry plays in (0 stacked, 1 tom class, 2 hi-hat class) and the engines
    // made ahead, outside the callback lock, for the next bind to take.
    std::array<std::array<LaneVoices, kStackedEntries>, kWiredLanes> stacked;
    std::array<std::array<std::uint8_t, kStackedEntries>, kWiredLanes> stackedModes{};
    std::array<std::array<LaneVoices, kStackedEntries>, kWiredLanes> stackedAhead;

    std::int32_t maxBlock = 0;
    double rate = 44100.0;
    std::uint8_t wiredMode = 0xff;  // the engine mode the delays were sized for
    // Samples between a hit's sound position and its output at the main pair.
    std::int64_t laneLatency = 0;
    std::uint64_t wirings = 0;
};

// Sizes and connects the pass for the engine's current rate and block: per lane
// the inline layer engine (hit production with the lane's onset detector, voice
// windows, the render worker as its stream pool), its voice view, the chain's
// delays and buffers, the lane hand-over; then the output assembly, the pass
// record (engines, lane engines, output pairs, direct outs, history, hop peaks),
// the input lane's kit-free detector and the analysis feed with its hit
// captures. Message thread, under the callback lock and the engine mutex (the
// engine rebuild); allocates.
void wirePass(render::RenderEngine& engine);

// Makes the kit-free detector for `lane` (hit production with the lane's onset
// detector at the wiring's rate and block, nothing to play) unless the one the
// pass holds was made for that lane by the current wiring; the pass runs it
// while the lane takes the input without a kit. Nothing without a wiring or
// outside lane 0..5. Message thread, under the callback lock; allocates.
void bindKitlessDetector(render::RenderEngine& engine, int lane);

// Binds the lane's inline layer engine to the instrument the lane's cell holds
// now (none: the lane plays nothing); true when the binding changed. Message
// thread, under the callback lock; allocates.
bool bindLaneVoices(render::RenderEngine& engine, int lane);

// Builds the voice view of an instrument: its samples' lengths and resident
// heads, tail source, linked-slot table, gains, references, tags, selection
// table (sample numbers from 1, as the instrument holds them) and layers.
// Any thread; allocates.
std::unique_ptr<VoiceView> makeVoiceView(const Instrument& instrument);

// What a stack entry's engine is made from: the current wiring's rate, block,
// look-ahead and stream pool, copied so the making takes no lock.
struct StackedSource {
    float rate = 44100.0f;
    std::int32_t block = 1;
    std::int64_t lookAhead = 0;
    render::RenderWorkerContext* pool = nullptr;
    std::uint64_t wiring = 0;
};

// The source for the engine's current wiring; none before the first wiring.
// Message thread, under the engine mutex; allocates nothing.
std::optional<StackedSource> stackedSource(render::RenderEngine& engine) noexcept;

// A stack entry's engine for the source, bound to no kit: voices, windows and
// interpolation tables, the stream pool, the look-ahead of its pending queue.
// Any thread, takes no lock; allocates, throws std::bad_alloc.
LaneVoices makeStackedVoices(const StackedSource& from);

// The slot mode entry `entry` of the lane plays in from its next bind: 0 a
// stacked kit, 1 a tom class slot, 2 a hi-hat class slot (others count as 0).
// Message thread, under the callback lock and the engine mutex; wait-free.
void setStackedMode(render::RenderEngine& engine, int lane, int entry, std::uint8_t mode) noexcept;

// Leaves an engine made ahead for the entry's next bind, which takes it when it
// was made for the wiring then in force; what was left before goes back.
// Message thread, under the callback lock and the engine mutex; wait-free.
LaneVoices offerStackedVoices(render::RenderEngine& engine, int lane, int entry, LaneVoices made) noexcept;

// Binds stack entry `entry` of the lane to the instrument its cell holds now
// and points the lane's hand-over slot at the entry's engine with its slot
// mode: an engine is made (or the one offered ahead taken) when the entry has a
// kit and no engine of this wiring, the voice view follows the instrument (the
// one before it is kept until the next bind), and the lane's stack switch is on
// while any entry engine has a kit. An empty entry keeps its engine, bound to
// nothing. Nothing without a wiring or outside lane 0..5 / entry 0..63.
// Message thread, under the callback lock and the engine mutex; allocates.
void bindStackedVoices(render::RenderEngine& engine, int lane, int entry);

// An entry whose cell no longer holds the instrument its engine's view was
// made from stops reading the view at once (the old instrument may be freed
// once the render worker moves on); the message thread binds the new one.
// Audio thread, wait-free.
void dropStaleStackedViews(const voices::LaneInstruments& cells, PassWiring& wiring) noexcept;

// Routes the block's input to the lanes: the input lane alone, or every lane.
// Message thread; no lock.
void routeLaneInput(render::RenderEngine& engine, std::int32_t inputLane, bool everyLane) noexcept;

}  // namespace kv6::prepare
